// Conversions of texts and numbers. Every text is a Windows-1252 byte string
// of at most 255 characters; results are cut at 255.
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace zoz {
namespace {

constexpr std::size_t kNumberInputLength = 80;     // TextToInt, BlanksToZeros
constexpr std::size_t kBankCodeInputLength = 35;   // NormalizeBankCode
constexpr std::size_t kUmlautScanLimit = 250;      // TransliterateUmlauts

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

std::string_view Head(std::string_view text, std::size_t limit) {
  return text.substr(0, std::min(text.size(), limit));
}

Text Cut(Text text) {
  if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
  return text;
}

int ClampWidth(int width) { return std::clamp(width, 0, static_cast<int>(kMaxTextLength)); }

// White space that TrimText removes at both ends.
bool IsTrimSpace(char c) {
  switch (Byte(c)) {
    case 0: case 9: case 10: case 11: case 12: case 13: case 32:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Upper-casing of one Windows-1252 byte: a-z, à-þ except ÷, and š œ ž ÿ.
char UpperChar(char c) {
  const unsigned char b = Byte(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A: return static_cast<char>(0x8A);  // š -> Š
    case 0x9C: return static_cast<char>(0x8C);  // œ -> Œ
    case 0x9E: return static_cast<char>(0x8E);  // ž -> Ž
    case 0xFF: return static_cast<char>(0x9F);  // ÿ -> Ÿ
    default: return c;
  }
}

// The spelling of an umlaut or ß given by its byte in Windows-1252 or in
// code page 850; nullptr for every other byte.
const char* UmlautSpelling(char c) {
  switch (Byte(c)) {
    case 228: case 132: return "ae";
    case 196: case 142: return "Ae";
    case 246: case 148: return "oe";
    case 214: case 153: return "Oe";
    case 252: case 129: return "ue";
    case 220: case 154: return "Ue";
    case 223: case 225: return "ss";
    default: return nullptr;
  }
}

// Ten or eleven digits of an account number.
Text AccountDigits(std::string_view text, int width) {
  Text fitted = FitText(TrimText(Head(text, static_cast<std::size_t>(width))), width, 'R');
  for (char& c : fitted) {
    if (!IsDigit(c)) c = '0';
  }
  return fitted;
}

}  // namespace

CharSet& CharSet::AddRange(char first, char last) {
  for (unsigned b = Byte(first); b <= Byte(last); ++b) bits_.set(b);
  return *this;
}

Text TrimText(std::string_view text) {
  // A text not greater than as many blanks as it has characters trims to
  // nothing: the first character other than a blank decides.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos || Byte(text[first]) < Byte(' ')) return Text();
  // Here every leading white-space character is a blank, and the character
  // at `first` is not white space, so the rest is never empty.
  std::size_t last = text.size();
  while (last > first && IsTrimSpace(text[last - 1])) --last;
  return Cut(Text(text.substr(first, last - first)));
}

Text UpperText(std::string_view text) {
  Text result(Head(text, kMaxTextLength));
  for (char& c : result) c = UpperChar(c);
  return result;
}

Text TransliterateUmlauts(std::string_view text) {
  Text result(Head(text, kMaxTextLength));
  // The text grows by one with each replacement; the scan covers the first
  // 250 positions of the growing text and skips the letter it inserted.
  std::size_t i = 0;
  while (i < kUmlautScanLimit && i < result.size()) {
    if (const char* spelling = UmlautSpelling(result[i])) {
      result.replace(i, 1, spelling, 2);
      i += 2;
    } else {
      ++i;
    }
  }
  return Cut(std::move(result));
}

Text BlanksToZeros(std::string_view text) {
  return ReplaceChar(Head(text, kNumberInputLength), ' ', '0');
}

Text ReplaceChar(std::string_view text, char old_char, char new_char) {
  Text result(Head(text, kMaxTextLength));
  std::replace(result.begin(), result.end(), old_char, new_char);
  return result;
}

Text RemoveChars(std::string_view text, const CharSet& set) {
  Text result;
  for (char c : text) {
    if (!set.Contains(c)) result.push_back(c);
  }
  return Cut(std::move(result));
}

Text FitText(std::string_view text, int width, char mode) {
  const std::size_t n = static_cast<std::size_t>(ClampWidth(width));
  const std::string_view head = Head(text, n);
  const std::size_t pad = n - head.size();
  std::size_t front = 0;
  switch (UpperChar(mode)) {
    case 'R': front = pad; break;
    case 'C': case 'Z': front = pad / 2; break;
    default: front = 0; break;
  }
  Text result(front, ' ');
  result.append(head);
  result.append(pad - front, ' ');
  return result;
}

Text RepeatChar(int count, char c) {
  return Text(static_cast<std::size_t>(ClampWidth(count)), c);
}

Text Blanks(int count) { return RepeatChar(count, ' '); }

std::int64_t TextToInt(std::string_view text) {
  const std::string_view s = Head(text, kNumberInputLength);
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    i += 1;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == s.size()) return 0;  // no digits at all

  // The magnitude may reach 2^63 for the most negative value.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int digit = base == 16 ? HexValue(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
    if (digit < 0) return 0;
    if (magnitude > (kLimit - static_cast<unsigned>(digit)) / base) return 0;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
  }
  if (negative) {
    // -2^63 is representable; the negation runs in unsigned arithmetic.
    return static_cast<std::int64_t>(~magnitude + 1);
  }
  if (magnitude == kLimit) return 0;
  return static_cast<std::int64_t>(magnitude);
}

Text FormatNumber(std::int64_t value, int width, bool grouping) {
  const std::size_t w = static_cast<std::size_t>(ClampWidth(width));
  std::uint64_t magnitude = value < 0 ? ~static_cast<std::uint64_t>(value) + 1
                                      : static_cast<std::uint64_t>(value);
  // Digits from the right, with a full stop before every third one.
  Text reversed;
  int digits = 0;
  do {
    if (grouping && digits > 0 && digits % 3 == 0) reversed.push_back('.');
    reversed.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  if (value < 0) reversed.push_back('-');
  if (reversed.size() > w) return Text(w, '$');
  Text result(w - reversed.size(), ' ');
  result.append(reversed.rbegin(), reversed.rend());
  return result;
}

Text AccountDigits10(std::string_view text) { return AccountDigits(text, 10); }

Text AccountDigits11(std::string_view text) { return AccountDigits(text, 11); }

Text NormalizeBankCode(std::string_view text) {
  const Text trimmed = TrimText(Head(text, kBankCodeInputLength));
  std::string_view rest = trimmed;
  while (!rest.empty() && !(rest.front() >= '1' && rest.front() <= '9')) rest.remove_prefix(1);
  if (rest.size() == 3 || rest.size() == 4) return ReplaceChar(FitText(rest, 5, 'R'), ' ', '0');
  return Text(rest);
}

Text AddBackslash(std::string_view path) {
  if (TrimText(path).empty() || platform::IsPathSeparator(path.back())) {
    return Cut(Text(path));
  }
  Text result(path);
  result.push_back(platform::kPathSeparator);
  return Cut(std::move(result));
}

Text RemoveBackslash(std::string_view path) {
  if (path.size() >= 4 && platform::IsPathSeparator(path.back())) path.remove_suffix(1);
  return Cut(Text(path));
}

}  // namespace zoz
