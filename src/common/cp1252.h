// Windows-1252, the code page of every text inside the system.
//
// Source files are UTF-8. Every quoted text of the system is written as a
// UTF-8 literal with the suffix _cp, which converts it to Windows-1252 at
// compile time through Utf8ToCp1252Char below: the one conversion that
// every stored, compared or shown byte comes from. Conversion at run time
// happens only at the edges (terminal, window, file names), with the same
// table.
//
//   using namespace zoz::literals;            // (inside namespace zoz: implied)
//   constexpr std::string_view kTitle = "Fusionsprogramm für die PC-CLB"_cp;
//
// A _cp literal holding a character that Windows-1252 lacks, or bytes that
// are no UTF-8, does not compile. Its bytes have static storage and are
// followed by a NUL that the view does not include.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zoz {

// The characters of the bytes 0x80 .. 0x9F. The five bytes that Windows-1252
// leaves undefined (81 8D 8F 90 9D) stand for the C1 control characters of
// the same value, so that every byte has a character and back.
inline constexpr std::array<char32_t, 32> kCp1252HighCharacters = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The Unicode character of a Windows-1252 byte.
constexpr char32_t Cp1252ToCodePoint(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kCp1252HighCharacters[byte - 0x80] : char32_t{byte};
}

// The Windows-1252 byte (0..255) of a Unicode character; -1 when the code
// page has none.
constexpr int Utf8ToCp1252Char(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<int>(code_point);
  }
  for (std::size_t i = 0; i < kCp1252HighCharacters.size(); ++i) {
    if (kCp1252HighCharacters[i] == code_point) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Decodes the UTF-8 character that starts at text[*pos] and advances *pos
// past it. Overlong forms, surrogates, values above U+10FFFF and broken
// sequences give kInvalidUtf8 and advance by one byte.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;
constexpr char32_t DecodeUtf8(std::string_view text, std::size_t* pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t start = *pos;
  const unsigned char lead = byte(start);
  *pos = start + 1;
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kInvalidUtf8;
  }
  if (text.size() - start - 1 < extra) return kInvalidUtf8;
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char next = byte(start + i);
    if ((next & 0xC0) != 0x80) return kInvalidUtf8;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalidUtf8;
  *pos = start + 1 + extra;
  return cp;
}

// Windows-1252 to UTF-8.
std::string Cp1252ToUtf8(std::string_view text);
// UTF-8 to Windows-1252; a character outside the code page, and each byte
// of a broken UTF-8 sequence, becomes '?'.
std::string Utf8ToCp1252(std::string_view text);

namespace cp1252_detail {

// A string literal as a template argument.
template <std::size_t N>
struct FixedUtf8 {
  char bytes[N] = {};
  consteval FixedUtf8(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = literal[i];
  }
  constexpr std::string_view view() const { return {bytes, N - 1}; }
};

// Deliberately not constexpr: a _cp literal that reaches one of these does
// not compile, and the compiler names the function in its message.
void CharacterOutsideWindows1252InLiteral();
void InvalidUtf8InLiteral();

constexpr int LiteralByte(std::string_view text, std::size_t* pos) {
  const char32_t cp = DecodeUtf8(text, pos);
  if (cp == kInvalidUtf8) InvalidUtf8InLiteral();
  const int b = Utf8ToCp1252Char(cp);
  if (b < 0) CharacterOutsideWindows1252InLiteral();
  return b;
}

template <FixedUtf8 S>
consteval std::size_t LiteralLength() {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < S.view().size(); ++count) LiteralByte(S.view(), &pos);
  return count;
}

template <FixedUtf8 S>
consteval std::array<char, LiteralLength<S>() + 1> ConvertLiteral() {
  std::array<char, LiteralLength<S>() + 1> out{};
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < S.view().size();) {
    out[n++] = static_cast<char>(LiteralByte(S.view(), &pos));
  }
  return out;  // out[n] is the terminating NUL
}

template <FixedUtf8 S>
inline constexpr std::array<char, LiteralLength<S>() + 1> kLiteral = ConvertLiteral<S>();

}  // namespace cp1252_detail

inline namespace literals {

// "…"_cp: the Windows-1252 bytes of a UTF-8 literal, converted at compile time.
template <cp1252_detail::FixedUtf8 S>
consteval std::string_view operator""_cp() {
  return {cp1252_detail::kLiteral<S>.data(), cp1252_detail::kLiteral<S>.size() - 1};
}

}  // namespace literals
}  // namespace zoz
