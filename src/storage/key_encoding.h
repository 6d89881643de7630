// Builders of index keys from numbers and strings.
//
// Keys compare byte by byte as unsigned bytes, a shorter key first on a
// common prefix. Numbers are stored big-endian with the sign bit inverted,
// so that byte order equals numeric order; the packers store a fixed number
// of bytes, 4 or 6 bits a character. Every result is a short string of at
// most 255 bytes (the length byte is the std::string's size).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zoz::storage {

using Key = std::string;

Key IntToKey(std::int16_t value);    // 2 bytes: value ^ 0x8000, high byte first
Key WordToKey(std::uint16_t value);  // 2 bytes, high byte first
Key LongToKey(std::int32_t value);   // 4 bytes: value ^ 0x80000000, high first
// Every byte complemented, then 0xFF up to length n.
Key DescendingKey(std::string_view s, std::uint8_t n);
// n bytes, 4 bits a character: ( ) + - . 0-9 -> 1..15, others 0.
Key PackNumericKey(std::string_view s, std::uint8_t n);
// n bytes, 6 bits a character: '!'..'_' -> 1..63, letters folded to upper.
Key PackUpperKey(std::string_view s, std::uint8_t n);
// n bytes, 6 bits a character: 0-9 -> 1..10, A-Z -> 11..36, a-z -> 37..62.
Key PackAlnumKey(std::string_view s, std::uint8_t n);

}  // namespace zoz::storage
