/*
 * Checks IniLookup, which takes the whole text of an INI file, a section, a key and a default,
 * against a table of cases. Each row names the rule it checks, and the loop prints that name when
 * the returned string differs. The default passed is always "<def>", so a row expecting "<def>"
 * means no value was found, while a row expecting "" means an empty value was found. The rows
 * cover name matching, trimming of blanks and quotes, duplicates, comments, malformed headers and
 * three input encodings.
 */
#include "platform/ini_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace zoz::platform {
namespace {

// One row of the table: a label for failure output, the file content, and the lookup arguments.
// The content is a std::string so that the NUL bytes of the UTF-16 row survive.
struct IniCase {
  const char* what;
  std::string content;
  const char* section;
  const char* key;
  const char* expected;  // the default is "<def>"
};

TEST(IniParserTest, RulesOfTheWindowsReader) {
  // The UTF-16LE row passes an explicit length of 16 because its bytes contain NULs, and a
  // constructor taking only a char pointer would stop at the first of them.
  const IniCase cases[] = {
      {"plain value", "[FUSION]\nBANK_BLZ=12345678\n", "FUSION", "BANK_BLZ", "12345678"},
      {"names compare case-insensitively", "[Fusion]\nbank_blz=1\n", "FUSION", "BANK_BLZ", "1"},
      {"umlauts compare case-insensitively", "[\xC4nderung]\n\xFC=1\n", "\xE4NDERUNG", "\xDC", "1"},
      {"blanks around key and value go", "[FUSION]\n  BANK_BLZ  =  12 34 \t\n", "FUSION",
       "BANK_BLZ", "12 34"},
      {"blanks around the line go", "  [FUSION]  \n\tBANK_BLZ=1\n", "FUSION", "BANK_BLZ", "1"},
      {"CR LF line ends", "[FUSION]\r\nBANK_BLZ=1\r\nBANK_BIC=X\r\n", "FUSION", "BANK_BIC", "X"},
      {"no line end at the end", "[FUSION]\nBANK_BLZ=1", "FUSION", "BANK_BLZ", "1"},
      {"double quotes removed once", "[S]\nK=\"\"a b\"\"\n", "S", "K", "\"a b\""},
      {"single quotes removed", "[S]\nK= 'a b' \n", "S", "K", "a b"},
      {"blanks inside quotes kept", "[S]\nK=\" a \"\n", "S", "K", " a "},
      {"unequal quotes kept", "[S]\nK=\"a'\n", "S", "K", "\"a'"},
      {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
      {"empty value is not the default", "[S]\nK=\n", "S", "K", ""},
      {"key without '=' gives the default", "[S]\nK\n", "S", "K", "<def>"},
      {"first of duplicate keys wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
      {"only the first section of a name counts", "[S]\nA=1\n[T]\n[s]\nK=2\n", "S", "K",
       "<def>"},
      {"the first section of a name wins", "[S]\nK=1\n[S]\nK=2\n", "S", "K", "1"},
      {"comment lines are skipped", "[S]\n;K=1\n  ; K=2\nK=3\n", "S", "K", "3"},
      {"no comments after a value", "[S]\nK=1 ; one\n", "S", "K", "1 ; one"},
      {"'=' in the value", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"key of another section", "[S]\nK=1\n[T]\n", "T", "K", "<def>"},
      {"missing section", "[S]\nK=1\n", "X", "K", "<def>"},
      {"missing key", "[S]\nK=1\n", "S", "L", "<def>"},
      {"empty file", "", "S", "K", "<def>"},
      {"values before any section are not in it", "K=1\n[S]\n", "S", "K", "<def>"},
      {"header without ']' is ignored", "[S]\n[T\nK=1\n", "S", "K", "1"},
      {"text after ']' is ignored", "[S] x\nK=1\n", "S", "K", "1"},
      {"blanks inside brackets belong to the name", "[ S ]\nK=1\n", "S", "K", "<def>"},
      {"Windows-1252 bytes pass unchanged", "[S]\nK=M\xFCller\n", "S", "K", "M\xFCller"},
      {"UTF-8 with byte order mark is converted", "\xEF\xBB\xBF[S]\nK=M\xC3\xBCller\n", "S", "K",
       "M\xFCller"},
      {"UTF-16LE with byte order mark is converted",
       std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0\xFC\0", 16), "S", "K", "\xFC"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets the loop go on, so one run reports every failing row by
  // its label.
  for (const IniCase& c : cases) {
    EXPECT_EQ(IniLookup(c.content, c.section, c.key, "<def>"), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zoz::platform
