// Windows-1252 texts at the edge of the platform layer: file names, registry
// and INI texts. The platform library sits below every other one, so it
// carries its own small conversion.
#pragma once

#include <string>
#include <string_view>

namespace zoz::platform {

// Windows-1252 to UTF-8; the five undefined bytes 81 8D 8F 90 9D become the
// C1 controls of the same value.
std::string NameToUtf8(std::string_view cp1252);
// UTF-8 to Windows-1252. A character outside the code page, and every byte
// that is no valid UTF-8, becomes '?'.
std::string NameFromUtf8(std::string_view utf8);
// Upper case of one Windows-1252 character as file systems and the INI
// reader compare names: a-z, the accented letters E0-FE (not F7), and
// š œ ž ÿ; ß and µ stay.
char UpperCp1252(char c);
std::string UpperCp1252(std::string_view text);
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace zoz::platform

namespace zoz::platform {

// Whether name matches a directory-search pattern: '*' stands for any run of
// characters, '?' for exactly one; letters compare case-insensitively; the
// pattern "*.*" matches every name, with or without a dot.
bool MatchWildcard(std::string_view pattern, std::string_view name);

}  // namespace zoz::platform
