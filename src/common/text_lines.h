// Reading a Windows-1252 text file line by line, as the tool's text files
// (old-new file, message texts) are read: a line ends at CR LF, LF or CR;
// the last line needs no line end; only the first 255 characters of a line
// are delivered, the rest of a longer line is skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "common/text.h"
#include "platform/env.h"

namespace zoz {

class TextLineReader {
 public:
  enum class Result { kLine, kEnd, kError };

  // Reads file from its current position; file must outlive the reader.
  explicit TextLineReader(platform::File& file);

  // kLine with the next line in *line (without its line end); kEnd after the
  // last line; kError when a read failed (the reader then stays at kError).
  Result ReadLine(Text* line);
  // Bytes taken from the file so far, line ends included.
  std::uint64_t BytesConsumed() const { return consumed_; }

 private:
  bool Fill();  // false at the end of the file or on an error

  platform::File& file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

}  // namespace zoz
