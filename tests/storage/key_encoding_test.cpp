#include "storage/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::storage {
namespace {

// Keys compare byte by byte as unsigned bytes, a shorter key first on a
// common prefix.
int CompareKeys(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int Sign(int v) { return (v > 0) - (v < 0); }

Key Bytes(std::initializer_list<unsigned> bytes) {
  Key key;
  for (unsigned b : bytes) key.push_back(static_cast<char>(b));
  return key;
}

TEST(NumberKeyTest, BytesAndOrder) {
  EXPECT_EQ(IntToKey(0), Bytes({0x80, 0x00}));
  EXPECT_EQ(IntToKey(-1), Bytes({0x7F, 0xFF}));
  EXPECT_EQ(IntToKey(1), Bytes({0x80, 0x01}));
  EXPECT_EQ(IntToKey(INT16_MIN), Bytes({0x00, 0x00}));
  EXPECT_EQ(IntToKey(INT16_MAX), Bytes({0xFF, 0xFF}));
  EXPECT_EQ(WordToKey(0x1234), Bytes({0x12, 0x34}));
  EXPECT_EQ(WordToKey(0xFFFF), Bytes({0xFF, 0xFF}));
  EXPECT_EQ(LongToKey(0), Bytes({0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(LongToKey(-2), Bytes({0x7F, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(LongToKey(258), Bytes({0x80, 0x00, 0x01, 0x02}));
  EXPECT_EQ(LongToKey(INT32_MIN), Bytes({0x00, 0x00, 0x00, 0x00}));

  const std::int32_t values[] = {INT32_MIN, -70000, -258, -1, 0, 1, 255, 256, 70000, INT32_MAX};
  for (std::int32_t a : values) {
    for (std::int32_t b : values) {
      EXPECT_EQ(Sign(CompareKeys(LongToKey(a), LongToKey(b))), (a > b) - (a < b)) << a << ' ' << b;
      const auto sa = static_cast<std::int16_t>(std::clamp(a, -32768, 32767));
      const auto sb = static_cast<std::int16_t>(std::clamp(b, -32768, 32767));
      EXPECT_EQ(Sign(CompareKeys(IntToKey(sa), IntToKey(sb))), (sa > sb) - (sa < sb));
    }
  }
}

TEST(DescendingKeyTest, BytesAndOrder) {
  EXPECT_EQ(DescendingKey("AB", 4), Bytes({0xBE, 0xBD, 0xFF, 0xFF}));
  EXPECT_EQ(DescendingKey("ABCDE", 3), Bytes({0xBE, 0xBD, 0xBC, 0xBB, 0xBA}));
  EXPECT_EQ(DescendingKey("", 3), Bytes({0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(DescendingKey(std::string("\xFF\x00", 2), 0), Bytes({0x00, 0xFF}));
  EXPECT_EQ(DescendingKey(std::string(300, 'a'), 10).size(), 255u);  // cut at 255

  // Ascending keys deliver the strings in descending order; a string that
  // extends another sorts before it.
  const std::vector<std::string> descending = {"B", "AB", "AAB", "AA", "A", ""};
  for (std::size_t i = 0; i + 1 < descending.size(); ++i) {
    EXPECT_LT(CompareKeys(DescendingKey(descending[i], 4), DescendingKey(descending[i + 1], 4)), 0)
        << descending[i] << " before " << descending[i + 1];
  }
}

TEST(PackKeyTest, Bytes) {
  const struct {
    Key got, expected;
  } cases[] = {
      {PackNumericKey("12", 2), Bytes({0x78, 0x00})},
      {PackNumericKey("0123456789", 5), Bytes({0x67, 0x89, 0xAB, 0xCD, 0xEF})},
      {PackNumericKey("12345", 2), Bytes({0x78, 0x9A})},
      {PackNumericKey("1.5", 2), Bytes({0x75, 0xB0})},
      {PackNumericKey("()+-.", 3), Bytes({0x12, 0x34, 0x50})},
      {PackNumericKey("1*,/ 2", 3), Bytes({0x70, 0x00, 0x08})},
      {PackUpperKey("ABC", 3), Bytes({0x86, 0x28, 0xC0})},
      {PackUpperKey("abc", 3), Bytes({0x86, 0x28, 0xC0})},
      {PackUpperKey("A B", 3), Bytes({0x84, 0x08, 0x80})},   // the blank has code 0
      {PackUpperKey("!_`\xE4", 3), Bytes({0x07, 0xF0, 0x00})},  // '!' 1, '_' 63, others 0
      {PackAlnumKey("ABC", 3), Bytes({0x2C, 0xC3, 0x40})},
      {PackAlnumKey("abc", 3), Bytes({0x96, 0x69, 0xC0})},
      {PackAlnumKey("09Zz-", 4), Bytes({0x04, 0xA9, 0x3E, 0x00})},
      // a further character gives its top bits to the last byte
      {PackUpperKey("ABC", 2), Bytes({0x86, 0x28})},
      {PackUpperKey("ABD", 2), Bytes({0x86, 0x29})},
      {PackUpperKey("A0", 1), Bytes({0x85})},
      {PackNumericKey("123", 1), Bytes({0x78})},
      // nothing to pack: n zero bytes
      {PackNumericKey("", 3), Bytes({0, 0, 0})},
      {PackUpperKey("", 2), Bytes({0, 0})},
      {PackAlnumKey("", 1), Bytes({0})},
      {PackAlnumKey("abc", 0), Key()},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << i;
  EXPECT_EQ(PackUpperKey(std::string(400, 'A'), 255).size(), 255u);
}

// Packed keys of inputs of equal length, short enough that every character
// counts, sort as the sequences of their codes.
struct Packer {
  const char* name;
  Key (*pack)(std::string_view, std::uint8_t);
  std::string alphabet;  // in ascending code order; the first has code 0
  std::uint8_t n;
  std::size_t length;    // characters that fit completely
};

TEST(PackKeyTest, OrderFollowsTheCodeTable) {
  const Packer packers[] = {
      {"numeric", PackNumericKey, "*()+-.0123456789", 6, 12},
      {"upper", PackUpperKey, " !09AZ[_", 9, 12},
      {"alnum", PackAlnumKey, " 09AZaz", 9, 12},
  };
  std::mt19937 rng(1252);
  for (const Packer& p : packers) {
    std::uniform_int_distribution<std::size_t> pick(0, p.alphabet.size() - 1);
    std::vector<std::pair<std::vector<std::size_t>, Key>> keys;
    for (int i = 0; i < 300; ++i) {
      std::vector<std::size_t> codes;
      std::string s;
      for (std::size_t j = 0; j < p.length; ++j) {
        // Mostly the same few characters, so that long common prefixes occur.
        codes.push_back(i % 3 == 0 ? pick(rng) : std::min<std::size_t>(pick(rng) % 3, j % 2));
        s.push_back(p.alphabet[codes.back()]);
      }
      keys.emplace_back(codes, p.pack(s, p.n));
    }
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      const auto& a = keys[i];
      const auto& b = keys[i + 1];
      EXPECT_EQ(Sign(CompareKeys(a.second, b.second)), (a.first > b.first) - (a.first < b.first))
          << p.name;
    }
  }
  // Case is folded for the upper-case packer only, and alphanumeric keys put
  // digits before upper case before lower case.
  EXPECT_EQ(PackUpperKey("Meier", 4), PackUpperKey("MEIER", 4));
  EXPECT_LT(CompareKeys(PackAlnumKey("9", 1), PackAlnumKey("A", 1)), 0);
  EXPECT_LT(CompareKeys(PackAlnumKey("Z", 1), PackAlnumKey("a", 1)), 0);
  // A shorter input sorts as if padded with code 0.
  EXPECT_EQ(PackNumericKey("12", 3), PackNumericKey("12*", 3));
  EXPECT_EQ(PackUpperKey("AB", 3), PackUpperKey("AB ", 3));
}

}  // namespace
}  // namespace zoz::storage
