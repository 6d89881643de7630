/*
 * Checks RegFile, an in-memory model of the registry editor's text export. Set adds or replaces
 * string values and Serialize writes them in the "Windows Registry Editor Version 5.00" format.
 * Parse reads such text back, and Get looks values up by root, key and name without regard to
 * case. When a Set is applied to parsed text, comments, values of other types and unreadable lines
 * come back from Serialize exactly as they were read.
 */
#include "platform/reg_file.h"

#include <string>

#include <gtest/gtest.h>

namespace zoz::platform {
namespace {

constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;

TEST(RegFileTest, WritesTheEditorFormatAndReadsItBack) {
  RegFile reg;
  // Windows-1252 in: "C:\Vereine\Müller "Ost"".
  ASSERT_TRUE(reg.Set(kUser, "Software\\PC-CLB", "DataPath", "C:\\Vereine\\M\xFCller \"Ost\""));
  ASSERT_TRUE(reg.Set(kMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PC-CLB.exe",
                      "ProgPath", "C:\\PC-CLB\\"));
  ASSERT_TRUE(reg.Set(kUser, "Software\\PC-CLB", "Netz", "1"));
  // Keys appear in the order they were first used, and the values of one key share a single
  // header. Backslashes and quotes are escaped, and the Windows-1252 ü comes out as the two UTF-8
  // bytes C3 BC.
  EXPECT_EQ(reg.Serialize(),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\PC-CLB]\n"
            "\"DataPath\"=\"C:\\\\Vereine\\\\M\xC3\xBCller \\\"Ost\\\"\"\n"
            "\"Netz\"=\"1\"\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
            "Paths\\PC-CLB.exe]\n"
            "\"ProgPath\"=\"C:\\\\PC-CLB\\\\\"\n");

  const RegFile again = RegFile::Parse(reg.Serialize());
  std::string value;
  // Key path and value name match without regard to case, and a trailing backslash on the key path
  // is accepted, as the second lookup shows.
  ASSERT_TRUE(again.Get(kUser, "software\\pc-clb", "DATAPATH", &value));
  EXPECT_EQ(value, "C:\\Vereine\\M\xFCller \"Ost\"");
  ASSERT_TRUE(again.Get(kMachine,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pc-clb.EXE\\",
                        "progpath", &value));
  EXPECT_EQ(value, "C:\\PC-CLB\\");
  EXPECT_FALSE(again.Get(kMachine, "Software\\PC-CLB", "Netz", &value));  // other root
  EXPECT_FALSE(again.Get(kUser, "Software\\PC-CLB", "Version_Nummer", &value));
  // A parent key does not see the values of its subkey.
  EXPECT_FALSE(again.Get(kUser, "Software", "Netz", &value));
}

TEST(RegFileTest, ChangingAValueKeepsEverythingElse) {
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported by hand\r\n"
      "[HKCU\\Software\\PC-CLB]\r\n"
      "\"Version_Nummer\"=\"32700\"\r\n"
      "\"Count\"=dword:00000010\r\n"
      "@=\"default\"\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"DataPath\"=\"x\"\r\n"
      "garbage without meaning\r\n";
  // The input has a byte order mark, CRLF line ends, a comment, the short root name HKCU, a dword
  // value, a default value, a hex value continued on a second line and a line with no meaning.
  RegFile reg = RegFile::Parse(text);
  std::string value;
  ASSERT_TRUE(reg.Get(kUser, "Software\\PC-CLB", "Version_Nummer", &value));
  EXPECT_EQ(value, "32700");
  // Get returns only string values. The dword line is kept, but Get cannot read it.
  EXPECT_FALSE(reg.Get(kUser, "Software\\PC-CLB", "Count", &value));  // no string value

  // This replaces the existing line in place, and the rewritten line takes the name as spelled in
  // this call.
  ASSERT_TRUE(reg.Set(kUser, "Software\\PC-CLB", "version_nummer", "32800"));
  // A new name goes after the last line of its key's section, behind the continued hex lines, not
  // at the end of the file.
  ASSERT_TRUE(reg.Set(kUser, "Software\\PC-CLB", "DataPath", "D:\\Daten"));
  // The byte order mark is dropped and lines end in LF. Every other line, the comment, the HKCU
  // header and the garbage line included, comes back word for word.
  EXPECT_EQ(reg.Serialize(),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "; exported by hand\n"
            "[HKCU\\Software\\PC-CLB]\n"
            "\"version_nummer\"=\"32800\"\n"
            "\"Count\"=dword:00000010\n"
            "@=\"default\"\n"
            "\"Blob\"=hex:01,02,\\\n"
            "  03,04\n"
            "\"DataPath\"=\"D:\\\\Daten\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Other]\n"
            "\"DataPath\"=\"x\"\n"
            "garbage without meaning\n");
}

TEST(RegFileTest, LastValueOfRepeatedKeysCounts) {
  // The key has two sections, and one name repeats inside the first: the last occurrence in file
  // order wins.
  RegFile reg = RegFile::Parse(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\PC-CLB]\n\"Netz\"=\"0\"\n\"Netz\"=\"2\"\n\n"
      "[HKEY_CURRENT_USER\\Software\\PC-CLB]\n\"Netz\"=\"1\"\n");
  std::string value;
  ASSERT_TRUE(reg.Get(kUser, "Software\\PC-CLB", "Netz", &value));
  EXPECT_EQ(value, "1");
  // Set has to change the occurrence that Get reads; otherwise the next Get would still return
  // "1".
  ASSERT_TRUE(reg.Set(kUser, "Software\\PC-CLB", "Netz", "3"));
  ASSERT_TRUE(reg.Get(kUser, "Software\\PC-CLB", "Netz", &value));
  EXPECT_EQ(value, "3");
}

TEST(RegFileTest, LenientWithBrokenLinesAndRefusesLineBreaks) {
  // Fragments such as a lone bracket, a lone quote, a missing value and an unterminated string are
  // skipped, and reading resumes at the next header.
  RegFile reg = RegFile::Parse("[\n\"\n\"a\"=\n\"b\"=\"unterminated\n[HKEY_CURRENT_USER\\K]\n\"c\"=\"ok\"");
  std::string value;
  ASSERT_TRUE(reg.Get(kUser, "K", "c", &value));
  EXPECT_EQ(value, "ok");
  // A CR or LF in a value or a name would split the entry across lines, so Set refuses it, and the
  // old value stays.
  EXPECT_FALSE(reg.Set(kUser, "K", "c", "two\nlines"));
  EXPECT_FALSE(reg.Set(kUser, "K", "d\r", "x"));
  ASSERT_TRUE(reg.Get(kUser, "K", "c", &value));
  EXPECT_EQ(value, "ok");

  // Empty input gives an empty file, not a failure.
  EXPECT_FALSE(RegFile::Parse("").Get(kUser, "K", "c", &value));
}

}  // namespace
}  // namespace zoz::platform
