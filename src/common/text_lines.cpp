/*
 * Reads a file's lines through one 64 KiB buffer: Fill reloads it only once every byte in it has
 * been taken, and ReadLine takes bytes one at a time, ends a line at LF, CR or CR LF, and counts
 * every byte it takes in consumed_.
 */
#include "common/text_lines.h"

namespace zoz {
namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

TextLineReader::TextLineReader(platform::File& file) : file_(file), buffer_(kBufferSize) {}

bool TextLineReader::Fill() {
  if (pos_ < end_) return true;
  if (eof_ || error_) return false;
  std::size_t got = 0;
  if (!file_.Read(buffer_.data(), buffer_.size(), &got).ok()) {
    error_ = true;
    return false;
  }
  pos_ = 0;
  end_ = got;
  if (got == 0) eof_ = true;
  return got > 0;
}

TextLineReader::Result TextLineReader::ReadLine(Text* line) {
  line->clear();
  if (!Fill()) return error_ ? Result::kError : Result::kEnd;
  for (;;) {
    // Data running out in mid-line still gives kLine, so a last line without a line end is
    // delivered.
    if (!Fill()) return error_ ? Result::kError : Result::kLine;
    const char c = buffer_[pos_++];
    ++consumed_;
    if (c == '\n') return Result::kLine;
    if (c == '\r') {
      // CR LF is one line end; a lone CR ends the line too.
      if (!Fill()) return error_ ? Result::kError : Result::kLine;
      if (buffer_[pos_] == '\n') {
        ++pos_;
        ++consumed_;
      }
      return Result::kLine;
    }
    if (line->size() < kMaxTextLength) line->push_back(c);
  }
}

}  // namespace zoz
