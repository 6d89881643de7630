// Quick forms of the text conversions the derivation runs on every call,
// for the texts they nearly always get (plain digits); anything else goes
// to the general conversion, so the results are always the same.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/text.h"

namespace zoz::banking {

inline bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True when each of the eight bytes of the word is '0' to '9': its high half
// is 3, and adding 6 keeps it 3.
constexpr bool AllDigitBytes(std::uint64_t word) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  return ((word & kHigh) | (((word + 0x0606060606060606ULL) & kHigh) >> 4)) == 0x3333333333333333ULL;
}

// Eight digit values in bytes 0..7, the first the most significant, as one
// number: the digits paired, quadrupled, joined.
constexpr std::uint64_t EightDigits(std::uint64_t v) {
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
}

// Eight characters at p read as a decimal number; false when one of them is
// not '0' to '9'.
inline bool EightDigitsValue(const char* p, std::uint32_t& value) {
  if constexpr (std::endian::native == std::endian::little) {
    // All eight at once.
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if (!AllDigitBytes(v)) return false;
    value = static_cast<std::uint32_t>(EightDigits(v - 0x3030303030303030ULL));
    return true;
  } else {
    if (!AllDigits(std::string_view(p, 8))) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value = value * 10 + static_cast<std::uint32_t>(p[i] - '0');
    return true;
  }
}

// AccountDigits10 (common/text.h).
inline Text Digits10(std::string_view account) {
  if (account.size() <= 10 && AllDigits(account)) {
    Text out(10 - account.size(), '0');
    out.append(account);
    return out;
  }
  return AccountDigits10(account);
}

// TrimText (common/text.h).
inline Text Trimmed(std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.back()) > ' ') {
    return Text(text.substr(0, kMaxTextLength));
  }
  return TrimText(text.substr(0, std::min(text.size(), kMaxTextLength)));
}

// out = text for the short texts of a derivation: appended to the emptied
// text, a cheaper way through std::string than assign for a text that fits.
inline void SetText(Text& out, std::string_view text) {
  out.clear();
  out.append(text);
}

// out = Digits10(account), into out's capacity.
inline void AssignDigits10(std::string_view account, Text& out) {
  if (account.size() <= 10 && AllDigits(account)) {
    char digits[10];
    std::memset(digits, '0', 10 - account.size());
    std::memcpy(digits + 10 - account.size(), account.data(), account.size());
    SetText(out, std::string_view(digits, 10));
    return;
  }
  out = AccountDigits10(account);
}

// out = Trimmed(text), into out's capacity.
inline void AssignTrimmed(std::string_view text, Text& out) {
  if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.back()) > ' ') {
    SetText(out, text.substr(0, kMaxTextLength));
    return;
  }
  out = TrimText(text.substr(0, std::min(text.size(), kMaxTextLength)));
}

// text = Trimmed(text), without a copy when there is nothing to trim.
inline void TrimInPlace(Text& text) {
  if (text.empty()) return;
  if (static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.back()) > ' ') {
    if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
    return;
  }
  text = TrimText(std::string_view(text).substr(0, std::min(text.size(), kMaxTextLength)));
}

}  // namespace zoz::banking
