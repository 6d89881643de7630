// Conversions of texts and numbers used throughout the system.
//
// A Text is a short string of Windows-1252 bytes, at most 255 characters;
// every function returns a new text cut to 255 characters and never changes
// its arguments. Where a function reads only the first n characters of its
// argument (80 for numbers, for instance), longer input is cut first.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace zoz {

using Text = std::string;
inline constexpr std::size_t kMaxTextLength = 255;

// A set of byte values.
class CharSet {
 public:
  CharSet() = default;
  CharSet(std::string_view members) { for (char c : members) Add(c); }
  CharSet& Add(char c) { bits_.set(static_cast<unsigned char>(c)); return *this; }
  CharSet& AddRange(char first, char last);
  bool Contains(char c) const { return bits_.test(static_cast<unsigned char>(c)); }

 private:
  std::bitset<256> bits_;
};

// Without leading and trailing white space (0, 9-13, 32). A text that
// compares less than or equal to as many blanks as it has characters
// (blanks only, or a control character before the first non-blank) is empty.
Text TrimText(std::string_view text);
// ä ö ü to Ä Ö Ü; otherwise Windows-1252 single-character upper-casing.
Text UpperText(std::string_view text);
// Umlauts and ß (Windows-1252 and code page 850) spelled out: ae, Oe, ss …
Text TransliterateUmlauts(std::string_view text);
// First 80 characters, every blank replaced by '0'.
Text BlanksToZeros(std::string_view text);
Text ReplaceChar(std::string_view text, char old_char, char new_char);
Text RemoveChars(std::string_view text, const CharSet& set);
// Exactly width (1..255) characters: cut, then padded. Mode 'R' right-aligned,
// 'C' or 'Z' centred ((width - length) / 2 blanks in front), anything else
// left-aligned; mode compared upper-cased. A width outside 0..255 is taken
// as the nearer bound (0 gives the empty text).
Text FitText(std::string_view text, int width, char mode);
// count copies of c; count is taken within 0..255.
Text RepeatChar(int count, char c);
Text Blanks(int count);
// Leading blanks, optional sign, decimal digits or '$'/'x'/'0x' and hex
// digits, nothing after. 0 for anything else, or outside 64 bits.
std::int64_t TextToInt(std::string_view text);
// Decimal, with '-' when negative, right-aligned in exactly width (0..255)
// characters; grouping puts '.' between digits every three from the right;
// a result longer than width is width dollar signs.
Text FormatNumber(std::int64_t value, int width, bool grouping);
// Ten (eleven) digits: trimmed, right-aligned, every non-digit becomes '0'.
Text AccountDigits10(std::string_view text);
Text AccountDigits11(std::string_view text);
// Leading characters other than 1-9 removed; a rest of 3 or 4 characters is
// right-aligned in 5 with zeros.
Text NormalizeBankCode(std::string_view text);

// Path helpers. "Backslash" is the platform's path separator; both '/' and
// '\' count as separators when a path is examined.
// Appends a separator unless TrimText(path) is empty or path ends in one.
Text AddBackslash(std::string_view path);
// Removes a trailing separator from a path of at least 4 characters.
Text RemoveBackslash(std::string_view path);

}  // namespace zoz
