// Windows-1252, the code page of every text inside the system.
//
// Source files are UTF-8. Every quoted text of the system is written as a
// UTF-8 literal with the suffix _cp, which converts it to Windows-1252 at
// compile time through Utf8ToCp1252Char below: the one conversion that
// every stored, compared or shown byte comes from. Conversion at run time
// happens only at the edges (terminal, window, file names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zoz {

// Windows-1252 to UTF-8 (the five undefined bytes 81 8D 8F 90 9D map to the
// C1 controls of the same value).
std::string Cp1252ToUtf8(std::string_view text);
// UTF-8 to Windows-1252; a character outside the code page becomes '?'.
std::string Utf8ToCp1252(std::string_view text);


}  // namespace zoz
