/*
 * Looks up one INI value in a whole file held in memory. A leading UTF-8 or UTF-16LE byte order
 * mark is first converted to Windows-1252. The text is then scanned line by line in one pass,
 * tracking whether the current line lies in the wanted section. The scan stops at the first
 * matching key, at the next header after the wanted section, or at the end; in the last two cases
 * it returns the default.
 */
#include "platform/ini_parser.h"

#include "platform/cp1252_names.h"

namespace zoz::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// UTF-16LE (after its byte order mark) to Windows-1252 through UTF-8.
std::string Utf16LeToCp1252(std::string_view bytes) {
  std::string utf8;
  // Each two-byte little-endian unit is one code point; a trailing odd byte is dropped and
  // surrogate halves are not paired, so three UTF-8 bytes always suffice.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = static_cast<unsigned char>(bytes[i]) |
                  (static_cast<char32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    if (cp >= 0xD800 && cp < 0xE000) cp = '?';  // no Windows-1252 character lies beyond
    if (cp < 0x80) {
      utf8.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return NameFromUtf8(utf8);
}

}  // namespace

std::string IniLookup(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view def) {
  // Declared outside the branches so that content still views live bytes after the conversion.
  std::string converted;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") {
    converted = NameFromUtf8(content.substr(3));
    content = converted;
  } else if (content.substr(0, 2) == "\xFF\xFE") {
    converted = Utf16LeToCp1252(content.substr(2));
    content = converted;
  }

  bool in_section = section.empty();  // lines before any header form the section ""
  bool section_seen = in_section;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = TrimBlanks(content.substr(pos, end - pos));
    // A CR LF pair leaves an empty line between its two bytes, which the next check skips:
    // "a=1\r\nb=2" yields "a=1", "", "b=2".
    pos = end + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // no header and no value
      // With the empty section name, any header ends the search.
      if (section_seen) return std::string(def);       // only the first such section counts
      in_section = EqualNoCase(line.substr(1, close - 1), section);
      section_seen = in_section;
      continue;
    }
    if (!in_section) continue;
    const std::size_t eq = line.find('=');
    const std::string_view name = TrimBlanks(line.substr(0, eq));
    if (!EqualNoCase(name, key)) continue;
    // A line without '=' is all name, so a matching key without a value gives the default.
    if (eq == std::string_view::npos) return std::string(def);
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::string(def);
}

}  // namespace zoz::platform
