// Reading INI files with the rules of the Windows reader.
//
// The text is a sequence of lines (ended by CR, LF or CR LF). Blanks and tabs
// around a line are ignored. A line "[name]" begins a section (the name is
// everything between '[' and the last ']', taken as it stands); a line
// "key=value" is a value of the current section (key and value without the
// blanks around them); a line beginning with ';' is a comment; any other
// line is a key without value. Lines before the first section belong to a
// section with the empty name. There are no comments after a value: in
// "A=1 ; x" the value is "1 ; x".
//
// Lookup: section and key names compare case-insensitively (Windows-1252).
// Only the first section of a name is searched, and in it the first line of
// the key wins; a key without value, like a missing file, section or key,
// gives the default. One pair of equal quotes (" or ') around the value is
// removed.
//
// Texts are Windows-1252. A file beginning with a UTF-8 or UTF-16LE byte
// order mark is converted to Windows-1252 first.
#pragma once

#include <string>
#include <string_view>

namespace zoz::platform {

std::string IniLookup(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view def);

}  // namespace zoz::platform
