// The fileblock check's view of the dialog file.
#include "storage/dialog_check.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "storage/engine.h"
#include "storage/index_format.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

TEST(DialogCheckTest, ReportsLogsAndInvalidTables) {
  platform::MemEnv mem;
  Storage st(mem);
  ASSERT_EQ(st.InitStorage(kSingleUser, 8), 8);
  st.CreateFileBlock("/D", 30, 7, Keys({{6, false}, {6, false}, {6, false}, {6, false}, {6, false},
                                        {6, false}, {6, false}}));
  ASSERT_TRUE(st.StoreOk());
  auto check = [&] { return CheckDialogFile(mem, "/D", {}); };
  auto figures = [&] {
    std::vector<Problem> p;
    return ReadDialogFigures(mem, "/D", {}, "DIA", &p);
  };
  EXPECT_TRUE(check().empty());
  EXPECT_EQ(figures().kind, DialogFigures::Kind::kNone);

  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", std::string(1, '\0')));
  EXPECT_TRUE(check().empty());
  EXPECT_EQ(figures().kind, DialogFigures::Kind::kEmptyLog);

  // A table of 1000 stations with B = 2 is valid; one byte less is not.
  std::string table = std::string(1, '\0') + Le16(2000) + std::string(2002, '\0');
  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", table));
  EXPECT_TRUE(check().empty());
  EXPECT_EQ(figures().stations, 1000);
  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", table.substr(0, table.size() - 1)));
  ASSERT_EQ(check().size(), 1u);
  EXPECT_NE(check()[0].what.find("invalid station table"), std::string::npos);

  // A log of one header record of key 3, and one that cannot be replayed.
  const std::string header = Le16(1000) + Le16(3) + Le32(-1) + Le32(0) + Le32(0) +
                              Le32(format::PageSize(6)) + Le32(0) + Le16(0) + Le32(0) + Le16(62) +
                              Le32(-2);
  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", std::string(1, '\0') + header + header.substr(0, 10)));
  ASSERT_EQ(check().size(), 1u);
  EXPECT_EQ(check()[0].Line(),
            "dialog file: /D.DIA holds a save-mode log of 1 records (47 bytes) left by an "
            "interrupted write; the next open that may write restores the fileblock from it");
  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", std::string(1, '\0') + header + Le16(77) + std::string(9, '\0')));
  ASSERT_EQ(check().size(), 1u);
  EXPECT_NE(check()[0].what.find("cannot be replayed: unknown record tag at offset 37"), std::string::npos)
      << check()[0].what;

  // The engine's recovery leaves nothing to report.
  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", std::string(1, '\0') + header));
  FileBlock* fb = nullptr;
  OpenMode mode;
  mode.save_mode = true;
  st.OpenFileBlock(fb, "/D", mode);
  ASSERT_TRUE(st.StoreOk()) << st.StoreError();
  st.CloseFileBlock(fb);
  EXPECT_TRUE(check().empty());
  EXPECT_TRUE(CheckFileBlock(mem, "/D", {}).empty());
}

// Beside a log, key headers the engine refuses (here page sizes that add up
// beyond 2^31) make the log unreadable; the check says so and goes on.
TEST(DialogCheckTest, ALogBesideKeyHeadersWithoutALayoutIsNotReadable) {
  platform::MemEnv mem;
  Storage st(mem);
  ASSERT_EQ(st.InitStorage(kSingleUser, 8), 8);
  st.CreateFileBlock("/D", 30, 2, Keys({{6, false}, {1, false}}));
  ASSERT_TRUE(st.StoreOk());
  std::string index;
  ASSERT_TRUE(mem.GetFileBytes("/D.IX", &index));
  index.replace(static_cast<std::size_t>(format::PageSize(6)) + 12, 4, Le32(INT32_MAX - 4));
  ASSERT_TRUE(mem.SetFileBytes("/D.IX", index));
  ASSERT_TRUE(mem.SetFileBytes("/D.DIA", std::string(1, '\0') + Le16(1000) + std::string(40, '\7')));

  const std::vector<Problem> problems = CheckDialogFile(mem, "/D", {});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].what.find("cannot be replayed: key 2's header gives no page layout"),
            std::string::npos)
      << problems[0].what;
  EXPECT_FALSE(CheckFileBlock(mem, "/D", {}).empty());
}

}  // namespace
}  // namespace zoz::storage::testing
