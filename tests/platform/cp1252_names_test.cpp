#include "platform/cp1252_names.h"

#include <string>

#include <gtest/gtest.h>

namespace zoz::platform {
namespace {

TEST(Cp1252NamesTest, ConversionBothWays) {
  // Every byte survives the way to UTF-8 and back, the undefined ones too.
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(NameFromUtf8(NameToUtf8(all)), all);

  EXPECT_EQ(NameToUtf8("M\xFCller \x80 \x9F"), "M\xC3\xBCller \xE2\x82\xAC \xC5\xB8");
  EXPECT_EQ(NameFromUtf8("\xC3\x9F\xE2\x80\x9E"), "\xDF\x84");  // ß „
  // Outside the code page, broken, overlong or surrogate: one '?' per bad byte
  // or character.
  EXPECT_EQ(NameFromUtf8("a\xE4\xB8\xAD" "b"), "a?b");        // a CJK character
  EXPECT_EQ(NameFromUtf8("\xF0\x9F\x98\x80"), "?");           // an emoji
  EXPECT_EQ(NameFromUtf8("\xFC" "x"), "?x");                  // Windows-1252, not UTF-8
  EXPECT_EQ(NameFromUtf8("\xC3"), "?");                       // cut short
  EXPECT_EQ(NameFromUtf8("\xC0\xAF"), "??");                  // overlong '/'
  EXPECT_EQ(NameFromUtf8("\xED\xA0\x80"), "???");             // a surrogate
}

TEST(Cp1252NamesTest, UpperCaseAsFileSystemsCompare) {
  EXPECT_EQ(UpperCp1252("abc xyz \xE4\xF6\xFC \xE0\xFE \x9A\x9C\x9E\xFF"),
            "ABC XYZ \xC4\xD6\xDC \xC0\xDE \x8A\x8C\x8E\x9F");
  EXPECT_EQ(UpperCp1252("\xDF\xB5\xF7"), "\xDF\xB5\xF7");  // ß µ ÷ stay
  EXPECT_TRUE(EqualNoCase("Daten\\M\xFCller", "DATEN\\M\xDCLLER"));
  EXPECT_FALSE(EqualNoCase("Daten", "Date"));
}

TEST(Cp1252NamesTest, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*", "anything", true},          {"*.*", "noext", true},
      {"*.DAT", "m001.dat", true},      {"*.DAT", "m001.data", false},
      {"*.DAT", "dat", false},          {"M???.DAT", "M001.DAT", true},
      {"M???.DAT", "M01.DAT", false},   {"M???.DAT", "M0001.DAT", false},
      {"??????_Verein.CLB", "123456_verein.clb", true},
      {"??????_Verein.CLB", "1234567_Verein.CLB", false},
      {"*_Verein.CLB", "_Verein.CLB", true},
      {"a*b*c", "aXbYbZc", true},       {"a*b*c", "aXbYc" "d", false},
      {"\xE4*", "\xC4rger", true},      {"", "", true},
      {"", "a", false},                 {"**", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

}  // namespace
}  // namespace zoz::platform
