/*
 * Tests the helpers that build the club's file names. Club numbers are trimmed of blanks, padded
 * with zeros to six digits, or cut to their first six. Each name joins the installation prefix,
 * that number and a fixed suffix, cut to 35 characters.
 */
#include "hostdata/club_files.h"

#include <gtest/gtest.h>

#include "hostdata/host_environment.h"

namespace zoz::hostdata {
namespace {

TEST(ClubFiles, ClubNumbersAreNormalisedToSixDigits) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {{"1", "000001"}, {"1234567", "123456"}, {"", "000000"}, {"  42 ", "000042"},
               {"0", "000000"}, {"12345678901", "123456"}};
  // For example, "  42 " loses its blanks and becomes 000042, "1234567" keeps its first six
  // digits, and an empty number becomes 000000.
  for (const auto& c : cases) EXPECT_EQ(NormaliseClubNumber(c.in), c.want) << c.in;
}

TEST(ClubFiles, NamesUnderTheInstallationPrefix) {
  const ClubFiles f = MakeClubFiles(InstallationPrefix({}), "1");
  EXPECT_EQ(f.member_data, "000000_0000_000001_Daten_Dat");
  EXPECT_EQ(f.member_index, "000000_0000_000001_Daten_Idx");
  EXPECT_EQ(f.item_data, "000000_0000_000001_Item_Dat");
  EXPECT_EQ(f.bookkeeping_index, "000000_0000_000001_Fibu_Idx");
  EXPECT_EQ(f.club_settings, "000000_0000_000001_Verein.CLB");
  EXPECT_EQ(f.change_file, "000000_0000_000001_Change.CLB");
  EXPECT_EQ(f.global_data, "000000_0000_000000_Global_Dat");
  EXPECT_EQ(f.global_settings, "000000_0000_000000_ASDaten.CLB");
  EXPECT_EQ(f.password_file, "000000_0000_215793_DKLXowpu.QXA");
  // FileBlockName joins the directory plus data name and the directory plus index name with a
  // semicolon. This is the form the engine's CreateFileBlock is given elsewhere in these tests.
  EXPECT_EQ(FileBlockName("/d/", f.member_data, f.member_index),
            "/d/000000_0000_000001_Daten_Dat;/d/000000_0000_000001_Daten_Idx");
  // Cut to 35 characters.
  EXPECT_EQ(MakeClubFiles("PREFIXPREFIXPREFIX_", "7").club_settings, "PREFIXPREFIXPREFIX_000007_Verein.CL");
}

}  // namespace
}  // namespace zoz::hostdata
