// A list for spreadsheet programs (layout: csv_format.h), built in memory
// from Windows-1252 fields and written in one go.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"
#include "platform/env.h"

namespace zoz::app {

class CsvFile {
 public:
  CsvFile();
  // One line of fields (Windows-1252; turned into UTF-8 here).
  void AddRow(const std::vector<Text>& fields);
  // The bytes of the file so far, byte order mark first.
  const std::string& bytes() const { return bytes_; }
  // Creates (replaces) the file at path and writes the bytes, flushed;
  // false and *error (Windows-1252) on failure, the file then removed.
  bool Write(platform::Env& env, const Text& path, Text* error) const;

 private:
  std::string bytes_;
};

// One field as the file holds it (UTF-8, quoted where needed).
std::string CsvField(std::string_view cp1252_text);

}  // namespace zoz::app
