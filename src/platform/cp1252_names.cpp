/*
 * Converts names between Windows-1252 bytes and UTF-8, uppercases Windows-1252 text, and matches
 * names against '*' and '?' wildcard patterns regardless of case. Bytes 80-9F go through a
 * 32-entry code point table; every other byte is its own code point. While decoding UTF-8, each
 * malformed, overlong or surrogate sequence costs one byte and yields one '?'. Any code point
 * without a Windows-1252 byte also becomes '?'.
 */
#include "platform/cp1252_names.h"

#include <cstdint>

namespace zoz::platform {
namespace {

// Code points of the bytes 80-9F; the undefined ones map to themselves.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Bytes 00-7F and A0-FF equal their Latin-1 code points, e.g. 0xE9 gives U+00E9.
char32_t CodePointOf(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
  return b;
}

// '?' when the code point has no byte in Windows-1252.
char ByteOf(char32_t cp) {
  // Direct for the ranges equal to their byte, else a linear table scan, so U+0081 returns 0x81 as
  // well.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Three bytes suffice because CodePointOf never exceeds U+FFFF; U+20AC gives E2 82 AC.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string NameToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char c : cp1252) AppendUtf8(&out, CodePointOf(static_cast<unsigned char>(c)));
  return out;
}

std::string NameFromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      // A stray continuation byte (80-BF) or a byte F8-FF gives one '?'.
      out.push_back('?');
      ++i;
      continue;
    }
    // False when the sequence would run past the end, so a truncated sequence at the end yields
    // '?'.
    bool valid = i + static_cast<std::size_t>(extra) < utf8.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(utf8[i + k]);
      if ((t & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (t & 0x3F);
      }
    }
    // Overlong forms and surrogates are no valid UTF-8.
    if (valid && ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
                  (extra == 3 && cp < 0x10000) || (cp >= 0xD800 && cp < 0xE000))) {
      valid = false;
    }
    if (!valid) {
      out.push_back('?');
      ++i;
      continue;
    }
    // Four-byte sequences decode but have no Windows-1252 byte, so ByteOf makes them '?'.
    out.push_back(ByteOf(cp));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Folds a-z and E0-FE except F7 (the division sign) down by 0x20, plus four lowercase letters of
// 80-9F; ß at DF stays.
char UpperCp1252(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A: return static_cast<char>(0x8A);  // š
    case 0x9C: return static_cast<char>(0x8C);  // œ
    case 0x9E: return static_cast<char>(0x8E);  // ž
    case 0xFF: return static_cast<char>(0x9F);  // ÿ
    default: return c;
  }
}

std::string UpperCp1252(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperCp1252(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Folding is byte for byte, so differing lengths never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCp1252(a[i]) != UpperCp1252(b[i])) return false;
  }
  return true;
}

}  // namespace zoz::platform

namespace zoz::platform {

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  // Matches every name, including one without a dot.
  if (pattern == "*.*") return true;
  // Greedy matching with one backtrack point: the last '*' seen.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and its name position so a later mismatch can retry with the star
      // taking one more character.
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperCp1252(pattern[p]) == UpperCp1252(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // E.g. "a*c" against "abcc": the first 'c' match leaves "c" over, so the star grows by one
      // and the final "c" matches.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zoz::platform
