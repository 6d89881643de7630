// The registry as a text file in the registry editor's export format, where
// no system registry exists (and in memory for tests):
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\PC-CLB]
//   "DataPath"="C:\\PC-CLB\\Daten"
//
// The file is UTF-8; names and values cross the Env interface in
// Windows-1252 and are converted here. In quoted names and values `\\`
// stands for a backslash and `\"` for a quote. Key and value names compare
// case-insensitively. When a key appears more than once, the last value of a
// name counts, as it would after importing the file. Lines that are no
// string value (other value types, comments, anything unknown) are kept as
// they stand and otherwise ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace zoz::platform {

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
const char* RegistryRootName(RegistryRoot root);

class RegFile {
 public:
  // An empty text gives an empty registry.
  static RegFile Parse(std::string_view utf8_text);
  std::string Serialize() const;

  // key is the path below the root ("Software\PC-CLB"); all texts Windows-1252.
  bool Get(RegistryRoot root, std::string_view key, std::string_view name, std::string* value) const;
  // Replaces the value or adds it (and the key). False, and nothing changes,
  // when the name or value holds a line break or a NUL, which the format
  // cannot carry.
  bool Set(RegistryRoot root, std::string_view key, std::string_view name, std::string_view value);

 private:
  struct Found {
    std::size_t section_end = 0;  // line after the last line of the last matching section
    std::size_t value_line = 0;   // line of the last matching value
    bool section = false, value = false;
  };
  Found Find(RegistryRoot root, std::string_view key, std::string_view name,
             std::string* value) const;

  std::vector<std::string> lines_;  // UTF-8, without line ends
};

}  // namespace zoz::platform
