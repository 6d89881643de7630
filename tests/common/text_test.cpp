/*
 * Tests the text helpers through tables of inputs and expected results. Most results are cut at
 * 255 bytes. TextToInt reads only the first 80 characters and NormalizeBankCode only the first 35,
 * while BlanksToZeros cuts its result at 80.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/cp1252.h"
#include "platform/env.h"

namespace zoz {
namespace {

using namespace std::string_literals;

// One input and the expected result of a helper taking a single text.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(TrimTextTest, Table) {
  const TextCase cases[] = {
      {"", ""},
      {"   ", ""},
      {" A ", "A"},
      {"\tABC", ""},            // a control character before the first non-blank
      {"  \x01X", ""},
      {"AB\r\n", "AB"},
      {"A\0\t\v\f "s, "A"},     // every trailing white-space character goes
      {"  A  B  ", "A  B"},     // inner blanks stay
      {"\xE4 ", "\xE4"},        // bytes above 127 are no white space
      {"x\x1F", "x\x1F"},       // other control characters are kept at the end
  };
  for (const auto& c : cases) EXPECT_EQ(TrimText(c.input), c.expected) << '"' << c.input << '"';
}

TEST(TrimTextTest, ResultIsCutAt255) {
  // One leading blank is removed and the remaining 300 characters are cut to 255.
  EXPECT_EQ(TrimText(" " + std::string(300, 'x')), std::string(255, 'x'));
}

TEST(UpperTextTest, EveryByteFollowsTheWindows1252Rule) {
  // The lower-case letters of the code page and their capitals, written as
  // characters: a-z, à-þ without ÷, and š œ ž ÿ. ß and µ have none.
  constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyzàáâãäåæçèéêëìíîïðñòóôõöøùúûüýþšœžÿ"_cp;
  constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŠŒŽŸ"_cp;
  static_assert(lower.size() == upper.size());
  std::string all;
  // All 256 byte values in order, so index and byte value agree in expected.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string expected = all;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    expected[static_cast<unsigned char>(lower[i])] = upper[i];
  }
  const std::string got = UpperText(all);
  ASSERT_EQ(got.size(), 255u);  // the 256th byte is cut, as every result
  for (int b = 0; b < 255; ++b) EXPECT_EQ(got[b], expected[b]) << "byte " << b;
  // ÿ, the byte cut off above, becomes Ÿ when given alone.
  EXPECT_EQ(UpperText("\xFF"), "\x9F");
  // ß stays as it is, having no capital in the code page.
  EXPECT_EQ(UpperText("Stra\xDF" "e"), "STRA\xDF" "E");
}

TEST(TransliterateUmlautsTest, BothCodePages) {
  const TextCase cases[] = {
      // Windows-1252
      {"\xE4\xC4\xF6\xD6\xFC\xDC\xDF", "aeAeoeOeueUess"},
      {"M\xFCller", "Mueller"},
      {"Stra\xDF" "e", "Strasse"},
      {"\xE1", "ss"},  // á has the code of ß in code page 850
      // code page 850
      {"\x84\x8E\x94\x99\x81\x9A\xE1", "aeAeoeOeueUess"},
      {"K\x94ln", "Koeln"},
      // everything else stays
      {"\xE9\xC9\xE0\x80", "\xE9\xC9\xE0\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TransliterateUmlauts(c.input), c.expected) << c.input;
}

TEST(TransliterateUmlautsTest, ScanStopsAtPosition250OfTheGrowingText) {
  // The umlaut at position 250 is replaced, the one after it is not.
  EXPECT_EQ(TransliterateUmlauts(std::string(249, 'a') + "\xE4\xE4"),
            std::string(249, 'a') + "ae\xE4");
  // 125 replacements fill the first 250 positions; the rest stays and the
  // result is cut at 255.
  std::string expected;
  for (int i = 0; i < 125; ++i) expected += "ae";
  expected += std::string(5, '\xE4');
  // Of 255 ä, 125 become "ae" and fill 250 positions, 130 remain, and the 380 characters are cut
  // to 255, leaving 5 ä.
  EXPECT_EQ(TransliterateUmlauts(std::string(255, '\xE4')), expected);
}

TEST(FitTextTest, Table) {
  struct Case {
    std::string text;
    int width;
    char mode;
    std::string expected;
  };
  // Text that is too long keeps its first width characters in every mode; R and r align right, C,
  // z and Z centre with the odd blank on the right, and any other letter, x here, aligns left.
  const Case cases[] = {
      {"ABCDE", 3, 'R', "ABC"}, {"ABCDE", 3, 'C', "ABC"}, {"ABCDE", 3, 'L', "ABC"},
      {"AB", 5, 'R', "   AB"}, {"AB", 5, 'r', "   AB"},
      {"AB", 5, 'C', " AB  "}, {"AB", 5, 'z', " AB  "}, {"AB", 6, 'Z', "  AB  "},
      {"AB", 5, 'L', "AB   "}, {"AB", 5, 'x', "AB   "},
      {"", 3, 'R', "   "},
      {"AB", 0, 'R', ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitText(c.text, c.width, c.mode), c.expected)
        << c.text << ' ' << c.width << ' ' << c.mode;
  }
  // Width is capped at 255, so "A" gets 254 blanks.
  EXPECT_EQ(FitText("A", 300, 'R'), std::string(254, ' ') + "A");
}

TEST(RepeatCharTest, CountsAreKeptWithin0To255) {
  EXPECT_EQ(RepeatChar(3, '*'), "***");
  EXPECT_EQ(RepeatChar(0, '*'), "");
  EXPECT_EQ(RepeatChar(-4, '*'), "");
  // Negative counts give the empty text and counts above 255 are capped.
  EXPECT_EQ(RepeatChar(1000, '*').size(), 255u);
  EXPECT_EQ(Blanks(2), "  ");
}

TEST(CharacterEditsTest, BlanksToZerosReplaceCharRemoveChars) {
  EXPECT_EQ(BlanksToZeros(" 1 2 "), "01020");
  // Blanks become zeros and the result is cut at 80 characters.
  EXPECT_EQ(BlanksToZeros(std::string(100, ' ')), std::string(80, '0'));
  EXPECT_EQ(ReplaceChar("a-b-c", '-', '/'), "a/b/c");
  CharSet digits;
  digits.AddRange('0', '9');
  // Every character in the set is removed: digits here, blank and hyphen in the next line.
  EXPECT_EQ(RemoveChars("DE12 3456-7", digits), "DE -");
  EXPECT_EQ(RemoveChars("DE12 3456-7", CharSet(" -")), "DE1234567");
  CharSet high;
  high.AddRange('\xF0', '\xFF');  // a range reaching the last byte value
  // The range includes 0xFF, while 0xEF just below it survives.
  EXPECT_EQ(RemoveChars("a\xF0\xFF" "b\xEF", high), "ab\xEF");
}

TEST(TextToIntTest, Table) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Leading blanks and one sign are allowed; any other character, a trailing blank or tab
  // included, gives 0; hex needs $, x or 0x after the sign; values outside int64 give 0, though
  // the minimum is reached through the minus sign; 79 blanks then "12" read as "1", and 78 blanks
  // then "12x" read as "12".
  const struct {
    std::string text;
    std::int64_t expected;
  } cases[] = {
      {"327", 327}, {" 12", 12}, {"12 ", 0}, {"3.2", 0}, {"1e3", 0}, {"12a", 0},
      {"+5", 5}, {"-5", -5}, {"- 5", 0}, {"\t5", 0}, {"-", 0}, {"", 0}, {"   ", 0},
      {"007", 7}, {"0", 0},
      {"$1F", 31}, {"$1f", 31}, {"x1F", 31}, {"X1f", 31}, {"0x1F", 31}, {"0X1f", 31},
      {"-$10", -16}, {"+0x10", 16}, {"$", 0}, {"0x", 0}, {"x", 0}, {"$1G", 0}, {"$ 1", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", 0},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
      {"00000000000000000000000000001", 1},
      {"$7FFFFFFFFFFFFFFF", kMax},
      {"$8000000000000000", 0},
      {"-$8000000000000000", kMin},
      {"$10000000000000000", 0},
      // only the first 80 characters count
      {std::string(79, ' ') + "12", 1},
      {std::string(78, ' ') + "12x", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FormatNumberTest, Table) {
  // A result wider than width becomes width dollar signs; grouping dots count towards width, so
  // 1234567 needs 9 places and overflows at 8; width 0 gives the empty text.
  const struct {
    std::int64_t value;
    int width;
    bool grouping;
    std::string expected;
  } cases[] = {
      {1234, 15, true, std::string(10, ' ') + "1.234"},
      {123456, 5, false, "$$$$$"},
      {1234567, 9, true, "1.234.567"},
      {1234567, 8, true, "$$$$$$$$"},
      {-1234, 6, true, "-1.234"},
      {-1234, 5, true, "$$$$$"},
      {-123456, 8, true, "-123.456"},
      {123, 3, true, "123"},
      {0, 3, false, "  0"},
      {-7, 2, false, "-7"},
      {1234, 4, false, "1234"},
      {std::numeric_limits<std::int64_t>::min(), 26, true, "-9.223.372.036.854.775.808"},
      {std::numeric_limits<std::int64_t>::max(), 19, false, "9223372036854775807"},
      {5, 0, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.width, c.grouping), c.expected) << c.value << ' ' << c.width;
  }
}

TEST(AccountDigitsTest, Table) {
  // AccountDigits10 trims, takes the first ten characters, turns blanks and other non-digits into
  // zeros and pads with zeros on the left: "12-34/5" gives 1203405 behind three zeros.
  const TextCase ten[] = {
      {"", "0000000000"},
      {"12345", "0000012345"},
      {"12 34", "0000012034"},
      {"12345678901", "1234567890"},   // only the first ten characters
      {"  123  ", "0000000123"},
      {"12-34/5", "0001203405"},
      {"abc", "0000000000"},
      {"\t123", "0000000000"},         // trims to the empty text
  };
  for (const auto& c : ten) EXPECT_EQ(AccountDigits10(c.input), c.expected) << c.input;
  // AccountDigits11 works the same way with eleven places.
  EXPECT_EQ(AccountDigits11("12345"), "00000012345");
  EXPECT_EQ(AccountDigits11("123456789012"), "12345678901");
}

TEST(NormalizeBankCodeTest, Table) {
  // Only digits count: "BLZ 37040044" keeps its eight digits, "1234" gains a leading zero,
  // "0012345678" loses two, and "0" gives the empty text.
  const TextCase cases[] = {
      {"00123", "00123"},
      {"0012345678", "12345678"},
      {"abc", ""},
      {"0", ""},
      {"12", "12"},
      {"1234", "01234"},
      {"12345", "12345"},
      {" 0 1234 ", "01234"},
      {"BLZ 37040044", "37040044"},
      {std::string(30, ' ') + "123456789", "12345"},  // the first 35 characters
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeBankCode(c.input), c.expected) << c.input;
}

TEST(BackslashTest, AddAndRemove) {
  // The platform separator is appended unless the path already ends in / or \; empty, blank and
  // 255-character paths stay as they are.
  const std::string sep(1, platform::kPathSeparator);
  EXPECT_EQ(AddBackslash("C:\\Daten"), "C:\\Daten" + sep);
  EXPECT_EQ(AddBackslash("C:\\Daten\\"), "C:\\Daten\\");
  EXPECT_EQ(AddBackslash("/home/clb/"), "/home/clb/");  // either separator ends a path
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("  "), "  ");
  EXPECT_EQ(AddBackslash(" a "), " a " + sep);  // the path itself is never trimmed
  EXPECT_EQ(AddBackslash(std::string(255, 'a')), std::string(255, 'a'));

  // The separator is kept in the three-character paths "C:\" and "ab\" but dropped from
  // "C:\Daten\" and "/srv/"; a path without one comes back unchanged.
  EXPECT_EQ(RemoveBackslash("C:\\"), "C:\\");
  EXPECT_EQ(RemoveBackslash("C:\\Daten\\"), "C:\\Daten");
  EXPECT_EQ(RemoveBackslash("/srv/"), "/srv");
  EXPECT_EQ(RemoveBackslash("C:\\Daten"), "C:\\Daten");
  EXPECT_EQ(RemoveBackslash("ab\\"), "ab\\");
  EXPECT_EQ(RemoveBackslash(""), "");
}

}  // namespace
}  // namespace zoz
