// Key builders: numbers big-endian with the sign bit inverted, strings
// complemented or packed 4 or 6 bits a character.
#include "storage/key_encoding.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace zoz::storage {
namespace {

constexpr std::size_t kMaxKeyLength = 255;

char ByteOf(unsigned value) { return static_cast<char>(value & 0xFF); }

// ( ) + - . 0-9 -> 1 .. 15; everything else 0.
unsigned NumericCode(unsigned char c) {
  switch (c) {
    case '(': return 1;
    case ')': return 2;
    case '+': return 3;
    case '-': return 4;
    case '.': return 5;
    default: return c >= '0' && c <= '9' ? c - '0' + 6u : 0u;
  }
}

// '!' .. '_' -> 1 .. 63, a-z as A-Z; everything else (the blank too) 0.
unsigned UpperCode(unsigned char c) {
  if (c >= 0x21 && c <= 0x5F) return c - 0x20u;
  if (c >= 'a' && c <= 'z') return c - 0x40u;
  return 0;
}

// 0-9 -> 1 .. 10, A-Z -> 11 .. 36, a-z -> 37 .. 62; everything else 0.
unsigned AlnumCode(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0' + 1u;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 11u;
  if (c >= 'a' && c <= 'z') return c - 'a' + 37u;
  return 0;
}

// Appends the b-bit code of each character, most significant bit first, to
// a bit stream and cuts it into n bytes. Characters are taken while fewer
// than n bytes are complete, so the last one may give only its top bits;
// a partly filled byte is completed with zero bits, missing bytes are 0.
template <typename CodeOf>
Key Pack(std::string_view s, std::uint8_t n, unsigned bits, CodeOf code_of) {
  Key key;
  key.reserve(n);
  unsigned stream = 0;  // at most 7 + 6 pending bits
  unsigned pending = 0;
  for (char c : s.substr(0, std::min(s.size(), kMaxKeyLength))) {
    if (key.size() >= n) break;
    stream = (stream << bits) | code_of(static_cast<unsigned char>(c));
    pending += bits;
    if (pending >= 8) {
      pending -= 8;
      key.push_back(ByteOf(stream >> pending));
      stream &= (1u << pending) - 1;
    }
  }
  if (pending > 0 && key.size() < n) key.push_back(ByteOf(stream << (8 - pending)));
  key.resize(n, '\0');
  return key;
}

}  // namespace

Key IntToKey(std::int16_t value) {
  const unsigned v = static_cast<std::uint16_t>(value) ^ 0x8000u;
  return Key{ByteOf(v >> 8), ByteOf(v)};
}

Key WordToKey(std::uint16_t value) { return Key{ByteOf(value >> 8u), ByteOf(value)}; }

Key LongToKey(std::int32_t value) {
  const std::uint32_t v = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  return Key{ByteOf(v >> 24), ByteOf(v >> 16), ByteOf(v >> 8), ByteOf(v)};
}

Key DescendingKey(std::string_view s, std::uint8_t n) {
  Key key;
  for (char c : s.substr(0, std::min(s.size(), kMaxKeyLength))) {
    key.push_back(ByteOf(255u - static_cast<unsigned char>(c)));
  }
  if (key.size() < n) key.resize(n, ByteOf(0xFF));
  return key;
}

Key PackNumericKey(std::string_view s, std::uint8_t n) { return Pack(s, n, 4, NumericCode); }

Key PackUpperKey(std::string_view s, std::uint8_t n) { return Pack(s, n, 6, UpperCode); }

Key PackAlnumKey(std::string_view s, std::uint8_t n) { return Pack(s, n, 6, AlnumCode); }

}  // namespace zoz::storage
