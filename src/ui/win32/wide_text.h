// Windows-1252 texts to the wide-character window API and back, through the
// code page's one table (common/cp1252.h). Every text of the window passes
// here: no window function sees an ANSI string.
#pragma once

#include <string>
#include <string_view>

#include "common/cp1252.h"
#include "common/text.h"

namespace zoz::win32ui {

inline std::wstring Wide(std::string_view cp1252) {
  std::wstring wide;
  wide.reserve(cp1252.size());
  for (char c : cp1252) wide += static_cast<wchar_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return wide;
}

// A character the code page lacks becomes '?'.
inline Text Narrow(std::wstring_view wide) {
  Text text;
  text.reserve(wide.size());
  for (wchar_t c : wide) {
    const int byte = Utf8ToCp1252Char(static_cast<char32_t>(c));
    text += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return text;
}

}  // namespace zoz::win32ui
