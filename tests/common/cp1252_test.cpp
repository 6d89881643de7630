#include "common/cp1252.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace zoz {
namespace {

using namespace zoz::literals;

std::string AllBytes() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  return all;
}

TEST(Cp1252Test, EveryByteSurvivesTheRoundTrip) {
  const std::string all = AllBytes();
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  // ASCII takes one byte, A0-FF and the five undefined bytes two; of the
  // 27 characters of 80-9F, ten lie below U+0800 and take two, 17 three.
  EXPECT_EQ(utf8.size(), 128u + 96u * 2 + 5u * 2 + 10u * 2 + 17u * 3);
}

TEST(Cp1252Test, KnownCharacters) {
  const struct {
    std::string cp1252, utf8;
  } cases[] = {
      {"\x80", "\xE2\x82\xAC"},          // €
      {"\xE4\xF6\xFC\xDF", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},  // äöüß
      {"\x84\x93", "\xE2\x80\x9E\xE2\x80\x9C"},  // „“
      {"\x9F", "\xC5\xB8"},              // Ÿ
      {"\x81\x9D", "\xC2\x81\xC2\x9D"},  // undefined bytes: C1 controls
      {std::string("A\0B", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(Cp1252Test, WhatTheCodePageLacksBecomesQuestionMarks) {
  const struct {
    std::string utf8, cp1252;
  } cases[] = {
      {"\xC5\x81x", "?x"},                // Ł
      {"\xF0\x9F\x98\x80!", "?!"},        // a character above U+FFFF
      {"\xC3", "?"},                      // sequence cut short
      {"\xC3(", "?("},                    // continuation byte missing
      {"\xC0\xAF", "??"},                 // overlong form of '/'
      {"\xED\xA0\x80", "???"},            // a surrogate
      {"\xF4\x90\x80\x80", "????"},       // above U+10FFFF
      {"\x80\xBF", "??"},                 // lone continuation bytes
      {"\xFF", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

TEST(Cp1252LiteralTest, ConvertsAtCompileTime) {
  constexpr std::string_view title = "Fusionsprogramm für die PC-CLB"_cp;
  static_assert(title.size() == 30);
  static_assert(title.substr(16, 3) == "f\xFCr");
  static_assert(""_cp.empty());
  static_assert("€"_cp == "\x80");
  EXPECT_EQ(title, Utf8ToCp1252("Fusionsprogramm für die PC-CLB"));
  // Static storage, one copy per text, NUL after the last byte.
  EXPECT_EQ("Daten umsetzen"_cp.data(), "Daten umsetzen"_cp.data());
  EXPECT_EQ(title.data()[title.size()], '\0');
}

TEST(Cp1252LiteralTest, AgreesWithTheRuntimeConversionOnEveryCharacter) {
  constexpr std::string_view printable =
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
      "`abcdefghijklmnopqrstuvwxyz{|}~€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ ¡¢£¤¥¦§¨©ª«¬­®¯°±"
      "²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ"_cp;
  static_assert(printable.size() == 95 + 27 + 96);
  const std::string all = AllBytes();
  std::string expected;
  for (char c : all) {
    const auto b = static_cast<unsigned char>(c);
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (b >= 0x20 && b != 0x7F && !undefined) expected.push_back(c);
  }
  EXPECT_EQ(printable, expected);
}

// A text with a character outside the code page, or with broken UTF-8, does
// not form a _cp literal.
template <cp1252_detail::FixedUtf8 S>
concept ConvertsToCp1252 = requires {
  typename std::integral_constant<std::size_t, cp1252_detail::LiteralLength<S>()>;
};
static_assert(ConvertsToCp1252<"Grüße">);
static_assert(!ConvertsToCp1252<"Łódź">);
static_assert(!ConvertsToCp1252<"\xE4">);  // Latin-1 byte, no UTF-8

}  // namespace
}  // namespace zoz
