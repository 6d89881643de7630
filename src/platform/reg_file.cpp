/*
 * Splits the export text into lines kept verbatim and writes them back, adding the header only
 * when the first line has none. Get and Set both rely on Find, which scans every line, remembers
 * whether the current section's normalized key is the wanted one, and records where the last
 * matching section ends and which line holds the last matching value. Set then overwrites that
 * value line, inserts after that section's last non-blank line, or appends a new section. Names
 * and values are converted between Windows-1252 and UTF-8 only at this boundary.
 */
#include "platform/reg_file.h"

#include "platform/cp1252_names.h"

namespace zoz::platform {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// A key path as compared: Windows-1252, upper case, no separators at the
// ends, the short root names spelled out.
std::string NormalizeKey(std::string_view cp1252_key) {
  while (!cp1252_key.empty() && cp1252_key.front() == '\\') cp1252_key.remove_prefix(1);
  while (!cp1252_key.empty() && cp1252_key.back() == '\\') cp1252_key.remove_suffix(1);
  // Upper-casing first lets "hkcu" match as well: "\hkcu\Software\" trims to "HKCU\SOFTWARE",
  // splits into "HKCU" and "\SOFTWARE", and becomes "HKEY_CURRENT_USER\SOFTWARE".
  std::string key = UpperCp1252(cp1252_key);
  const std::size_t cut = key.find('\\');
  const std::string first = key.substr(0, cut);
  const std::string rest = cut == std::string::npos ? std::string() : key.substr(cut);
  if (first == "HKLM") return "HKEY_LOCAL_MACHINE" + rest;
  if (first == "HKCU") return "HKEY_CURRENT_USER" + rest;
  return key;
}

std::string FullKey(RegistryRoot root, std::string_view key) {
  std::string full = RegistryRootName(root);
  full += '\\';
  full += key;
  // The wanted key goes through the same normalization as each section header, so both sides
  // compare alike.
  return NormalizeKey(full);
}

// Parses a quoted string at text[*pos] (the opening quote); on success
// *pos is just past the closing quote.
bool ParseQuoted(std::string_view text, std::size_t* pos, std::string* out) {
  if (*pos >= text.size() || text[*pos] != '"') return false;
  out->clear();
  for (std::size_t i = *pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    // Only a doubled backslash and a backslash before a quote are escapes; a backslash before
    // anything else is kept as it stands.
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      out->push_back(text[++i]);
    } else {
      out->push_back(c);
    }
  }
  // An unterminated quote makes the whole line no string value.
  return false;
}

std::string Quote(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The key of a section line "[...]" (UTF-8), or false.
bool SectionOf(std::string_view line, std::string* key) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] != '[') return false;
  // The last ']' closes the header, so a ']' inside the key stays part of it.
  const std::size_t end = line.rfind(']');
  if (end == std::string_view::npos || end < start) return false;
  *key = std::string(line.substr(start + 1, end - start - 1));
  return true;
}

// A line `"name"="value"` (UTF-8); false for anything else.
bool StringValueOf(std::string_view line, std::string* name, std::string* value) {
  std::size_t pos = line.find_first_not_of(" \t");
  if (pos == std::string_view::npos || !ParseQuoted(line, &pos, name)) return false;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return ParseQuoted(line, &pos, value);
}

bool Storable(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; without it the literal would end before the
  // NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

const char* RegistryRootName(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

RegFile RegFile::Parse(std::string_view utf8_text) {
  RegFile file;
  if (utf8_text.substr(0, 3) == "\xEF\xBB\xBF") utf8_text.remove_prefix(3);
  std::size_t pos = 0;
  while (pos < utf8_text.size()) {
    std::size_t end = utf8_text.find('\n', pos);
    if (end == std::string_view::npos) end = utf8_text.size();
    std::string_view line = utf8_text.substr(pos, end - pos);
    // Lines ending in CR LF parse like LF ones, and Serialize writes LF only.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    file.lines_.emplace_back(line);
    // A final line end adds no empty line: "a\n" gives one line, "a\n\n" two.
    pos = end + 1;
  }
  return file;
}

std::string RegFile::Serialize() const {
  std::string out;
  // A "REGEDIT4" first line also counts as a header and is kept as it is.
  const bool has_header =
      !lines_.empty() && (lines_.front() == kHeader || lines_.front() == "REGEDIT4");
  if (!has_header) {
    out += kHeader;
    out += "\n\n";
  }
  for (const std::string& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

RegFile::Found RegFile::Find(RegistryRoot root, std::string_view key, std::string_view name,
                             std::string* value) const {
  const std::string wanted_key = FullKey(root, key);
  Found found;
  bool in_key = false;
  std::string section, line_name, line_value;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (SectionOf(line, &section)) {
      // Each later header of the same key resets section_end, so the result refers to the last
      // such section; any other header ends in_key.
      in_key = NormalizeKey(NameFromUtf8(section)) == wanted_key;
      if (in_key) {
        found.section = true;
        found.section_end = i + 1;
      }
      continue;
    }
    if (!in_key) continue;
    // Blank lines do not advance section_end, so an insertion lands before the blank line that
    // separates sections.
    if (!IsBlankLine(line)) found.section_end = i + 1;
    if (StringValueOf(line, &line_name, &line_value) &&
        EqualNoCase(NameFromUtf8(line_name), name)) {
      found.value = true;
      found.value_line = i;
      // Each later match overwrites the earlier one, which makes the last value of a name count.
      if (value != nullptr) *value = NameFromUtf8(line_value);
    }
  }
  return found;
}

bool RegFile::Get(RegistryRoot root, std::string_view key, std::string_view name,
                  std::string* value) const {
  std::string found_value;
  // Going through a local keeps *value untouched when the value is missing.
  if (!Find(root, key, name, &found_value).value) return false;
  *value = found_value;
  return true;
}

bool RegFile::Set(RegistryRoot root, std::string_view key, std::string_view name,
                  std::string_view value) {
  // Checked before anything changes, so a false return leaves lines_ as it was.
  if (!Storable(name) || !Storable(value) || !Storable(key)) return false;
  const std::string line = Quote(NameToUtf8(name)) + "=" + Quote(NameToUtf8(value));
  const Found found = Find(root, key, name, nullptr);
  if (found.value) {
    lines_[found.value_line] = line;
  } else if (found.section) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(found.section_end), line);
  } else {
    // A new file gets the header and a blank line; otherwise a blank line is added before the new
    // section unless one is already there.
    if (lines_.empty()) {
      lines_.emplace_back(kHeader);
      lines_.emplace_back();
    } else if (!IsBlankLine(lines_.back())) {
      lines_.emplace_back();
    }
    std::string k(key);
    while (!k.empty() && k.front() == '\\') k.erase(0, 1);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    // The new header spells out the long root name and keeps the key's own case.
    lines_.push_back("[" + std::string(RegistryRootName(root)) + "\\" + NameToUtf8(k) + "]");
    lines_.push_back(line);
  }
  return true;
}

}  // namespace zoz::platform
