// `zozaziror fileblock check` and `dump` as a process on POSIX, on a
// fileblock the engine wrote and on copies with one damaged byte.
#ifndef _WIN32

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "storage/check.h"
#include "storage/engine.h"
#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::ConsoleRun;
using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;
using testing::WriteFileBytes;

// The slot size of the data file. Records longer than one slot continue in further slots.
constexpr std::int32_t kRecLen = 40;
// 70 unique key-1 entries cannot fit on one page, so the key-1 tree gets a root above its leaves,
// which the damage test needs.
constexpr int kRecords = 70;  // more than one page of 62 items: two-level trees

// Zero-padded to five digits, so text order matches numeric order. For example, 7 gives "K00007",
// six characters within the 8-byte key.
std::string Name1(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%05d", i);
  return buf;
}

// Reads four bytes as a little-endian value, building it from the byte at at+3 down to at. The
// bytes 01 02 00 00 give 0x201 = 513. at() throws if the bytes run past the end.
std::int32_t Le32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  return static_cast<std::int32_t>(v);
}
// The inverse of Le32At, storing the low byte first.
void SetLe32At(std::string& bytes, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// A fileblock of variable-length records (every fifth one spans three
// slots) with key 1 (8 bytes, unique) and key 2 (4 bytes, duplicates over
// seven key texts), written by the engine in a shuffled order and closed.
class ConsoleFileBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Env& env = *platform::Env::Default();
    storage::Storage st(env);
    // InitStorage must return a positive value for the engine to be usable.
    ASSERT_GT(st.InitStorage(storage::kSingleUser, 32), 0);
    storage::KeyDescriptions keys{};
    keys[0] = {8, false};
    keys[1] = {4, true};
    st.CreateFileBlock(name_, kRecLen, 2, keys);
    ASSERT_TRUE(st.StoreOk()) << st.StoreError();
    storage::FileBlock* fb = nullptr;
    st.OpenFileBlock(fb, name_, {});
    ASSERT_TRUE(st.StoreOk()) << st.StoreError();
    for (int n = 0; n < kRecords; ++n) {
      // 37 and 70 share no factor, so as n runs from 0 to 69, i takes every value in 0..69 exactly
      // once, in the order 0, 37, 4, 41, 8 and so on.
      const int i = n * 37 % kRecords;
      // When i is a multiple of 5, the record is 90 bytes long. Otherwise it is 20. Each record is
      // filled with one letter chosen by i.
      const std::string rec(i % 5 == 0 ? 90 : 20, static_cast<char>('a' + i % 26));
      std::int32_t ref = 0;
      st.AddVariableRecord(fb, ref, rec.data(), rec.size());
      ASSERT_TRUE(st.StoreOk()) << st.StoreError();
      st.AddKey(fb, 1, ref, Name1(i));
      // Key 2 holds "G0" to "G6", so each text is shared by ten records.
      st.AddKey(fb, 2, ref, std::string("G") + static_cast<char>('0' + i % 7));
      ASSERT_TRUE(st.StoreOk()) << st.StoreError();
      // The expected entries are recorded with their refs. Sorting the pairs orders them by text,
      // then by ref, which is the order the dump must print.
      key1_.emplace_back(Name1(i), ref);
      key2_.emplace_back(std::string("G") + static_cast<char>('0' + i % 7), ref);
      // i = 0 is a multiple of 5, so this is a long record. Its chain is damaged later.
      if (i == 0) long_record_ = ref;
    }
    // The fileblock is closed and storage is shut down before any test runs, so the console
    // program reads finished files.
    st.CloseFileBlock(fb);
    ASSERT_TRUE(st.StoreOk()) << st.StoreError();
    st.ExitStorage();
    // Sorting takes place after the loop, since the ASSERTs above may end SetUp early.
    std::sort(key1_.begin(), key1_.end());
    std::sort(key2_.begin(), key2_.end());
  }

  // The lines dump prints for the entries, in key order.
  static std::string EntryLines(int key, const std::vector<std::pair<std::string, std::int32_t>>& entries) {
    // One line per entry, with the ref and the quoted key text, each indented by two spaces.
    std::string lines = "entries of key " + std::to_string(key) + " (ref, key):\n";
    for (const auto& [text, ref] : entries) lines += "  " + std::to_string(ref) + "  \"" + text + "\"\n";
    return lines;
  }

  platform::testing::TempDir temp_;
  // The base name has no extension. The data and index files add .DAT and .IX.
  const std::string name_ = temp_ / "M001";
  const std::string data_ = name_ + ".DAT";
  const std::string index_ = name_ + ".IX";
  std::vector<std::pair<std::string, std::int32_t>> key1_, key2_;
  std::int32_t long_record_ = 0;
};

TEST_F(ConsoleFileBlockTest, SoundFileBlockIsCheckedAndDumpedInKeyOrder) {
  // The fileblock is given three ways: by its base name, by its base name with the record chains
  // checked, and as both files named explicitly with lower-case extensions plus an --ext list.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fileblock", "check", name_},
        {"fileblock", "check", name_, "--records"},
        {"fileblock", "check", name_ + ".dat;" + name_ + ".ix", "--ext", "DAT,IX"}}) {
    const ConsoleRun run = RunConsole(args);
    EXPECT_EQ(run.exit_code, 0) << Shown(run);
    EXPECT_EQ(run.out, "no problems found\n") << Shown(run);
  }

  ConsoleRun run = RunConsole({"fileblock", "dump", name_, "--key", "1"});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  // NumRec is 70 + 2 * 14 = 98, because each of the 14 long records takes two slots beyond its
  // first. Nothing was deleted, so there are no free slots.
  EXPECT_NE(run.out.find("RecLen 40  NumRec " + std::to_string(kRecords + 2 * (kRecords / 5)) +
                         "  FirstFree -1  NumFree 0  NumKeys 2  InUse 0\n"),
            std::string::npos)
      << Shown(run);
  EXPECT_NE(run.out.find("key 1: KeyLen 8  AllowDups 0"), std::string::npos) << Shown(run);
  EXPECT_NE(run.out.find("key 2: KeyLen 4  AllowDups 1"), std::string::npos) << Shown(run);
  // Key 1 has one entry per record.
  EXPECT_NE(run.out.find("NumEntries 70\n"), std::string::npos) << Shown(run);
  const std::size_t entries = run.out.find("entries of key");
  ASSERT_NE(entries, std::string::npos) << Shown(run);
  // Everything from the entries heading to the end of the output must match exactly.
  EXPECT_EQ(run.out.substr(entries), EntryLines(1, key1_));

  // Equal keys in ref order.
  run = RunConsole({"fileblock", "dump", name_, "--key", "2"});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  EXPECT_EQ(run.out.substr(run.out.find("entries of key")), EntryLines(2, key2_));
}

TEST_F(ConsoleFileBlockTest, DamageIsReportedWithExitCode1) {
  std::vector<storage::Problem> problems;
  // The figures of the sound files locate the key-1 pages that the damages below change.
  const storage::FileBlockFigures figures = storage::ReadFileBlockFigures(*platform::Env::Default(), name_, {}, &problems);
  ASSERT_TRUE(problems.empty());
  ASSERT_EQ(figures.keys.size(), 2u);
  const storage::KeyFigures& k1 = figures.keys[0];
  // One row of the index file holds one page of each key, side by side. Page n of key 1 therefore
  // starts at header_pos + n * row. If both pages were 512 bytes, for example, page 3 would start
  // at header_pos + 3072.
  const std::size_t row = static_cast<std::size_t>(figures.keys[0].page_size + figures.keys[1].page_size);
  const auto page = [&](std::int32_t n) { return static_cast<std::size_t>(n) * row + static_cast<std::size_t>(k1.header_pos); };
  const std::string index = ReadFileBytes(index_);
  const std::string data = ReadFileBytes(data_);
  // The root must point to a leaf page, so page 0 cannot be the answer.
  const std::int32_t first_leaf = Le32At(index, page(k1.root) + 2);  // the root's LeftChild
  ASSERT_GT(first_leaf, 0) << "key 1 is a two-level tree";

  struct Damage {
    const char* name;
    std::function<void(std::string& index, std::string& data)> apply;
    bool records;
    const char* expected;  // part of a problem line
  };
  const Damage damages[] = {
      {"child link out of range",
       [&](std::string& ix, std::string&) { SetLe32At(ix, page(k1.root) + 2, k1.num_pages + 5); }, false,
       "LeftChild: link to page"},
      {"item order",  // the first key of the first leaf becomes "Z0000..."
       [&](std::string& ix, std::string&) { ix.at(page(first_leaf) + 6 + 9) = 'Z'; }, false,
       "key \"K00001\" does not follow key \"Z00000\""},
      {"continuation section not marked",
       [&](std::string&, std::string& dat) {
         // The last four bytes of the long record's first slot hold the slot number where it
         // continues. The first byte of that slot is set to 0.
         const std::int32_t cont = Le32At(dat, static_cast<std::size_t>((long_record_ + 1) * kRecLen - 4));
         dat.at(static_cast<std::size_t>(cont * kRecLen)) = 0;
       },
       true, "continuation section starts with 0, not 1"},
  };
  // Each damage is applied to fresh copies of the original bytes, so damages never add up.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string ix = index;
    std::string dat = data;
    d.apply(ix, dat);
    WriteFileBytes(index_, ix);
    WriteFileBytes(data_, dat);
    std::vector<std::string> args = {"fileblock", "check", name_};
    // A record-chain damage must go unnoticed without --records and must be reported with it.
    if (d.records) {
      // Without --records the record chains are not looked at.
      const ConsoleRun plain = RunConsole(args);
      EXPECT_EQ(plain.exit_code, 0) << Shown(plain);
      args.push_back("--records");
    }
    const ConsoleRun run = RunConsole(args);
    EXPECT_EQ(run.exit_code, 1) << Shown(run);
    EXPECT_NE(run.out.find(d.expected), std::string::npos) << Shown(run);
    // dump reports only damage in the index, so it runs only for the two index cases.
    if (!d.records) {
      // dump lists what it can reach and names the fault on standard error.
      const ConsoleRun dump = RunConsole({"fileblock", "dump", name_, "--key", "1"});
      EXPECT_EQ(dump.exit_code, 1) << Shown(dump);
      // The fault is tagged with the key whose tree holds it.
      EXPECT_NE(dump.err.find(std::string("problem: ") + "key 1"), std::string::npos) << Shown(dump);
      EXPECT_NE(dump.err.find(d.expected), std::string::npos) << Shown(dump);
    }
    EXPECT_EQ(run.out.find("no problems found"), std::string::npos) << Shown(run);
  }
  // The sound files are written back for any later use of this fixture's files.
  WriteFileBytes(index_, index);
  WriteFileBytes(data_, data);
}

// A pipe in place of the data file is reported, not waited on.
TEST_F(ConsoleFileBlockTest, APipeInPlaceOfAFileIsReported) {
  // A read-only open of a FIFO would block until something writes to it, so the check must refuse
  // it before waiting.
  const std::string data = ReadFileBytes(data_);
  ASSERT_EQ(std::remove(data_.c_str()), 0);
  ASSERT_EQ(::mkfifo(data_.c_str(), 0600), 0);
  const ConsoleRun run = RunConsole({"fileblock", "check", name_});
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  EXPECT_NE(run.out.find("cannot open " + data_ + ": not a regular file"), std::string::npos) << Shown(run);
  ASSERT_EQ(std::remove(data_.c_str()), 0);
  // The FIFO is removed and the data file restored.
  WriteFileBytes(data_, data);
}

TEST_F(ConsoleFileBlockTest, ADialogFileThatNeedsAttentionIsReported) {
  // A save-mode log an interrupted write left: one header record of key 1.
  std::vector<storage::Problem> problems;
  const storage::FileBlockFigures f = storage::ReadFileBlockFigures(*platform::Env::Default(), name_, {}, &problems);
  ASSERT_EQ(f.keys.size(), 2u);
  const std::string index = ReadFileBytes(index_);
  // The log is one zero byte, a tag and key number of two bytes each, the 28-byte key-1 header and
  // a 4-byte link: 1 + 2 + 2 + 28 + 4 = 37 bytes, as the expected message says.
  std::string log(1, '\0');
  log += std::string("\xE8\x03", 2) + std::string("\x01\x00", 2);  // tag 1000, key 1
  // Copying the header as it already is makes a replay change nothing, so the later check can find
  // no problems.
  log += index.substr(static_cast<std::size_t>(f.keys[0].header_pos), 28);  // its header as it is
  log += std::string("\xFE\xFF\xFF\xFF", 4);  // no restore link
  WriteFileBytes(name_ + ".DIA", log);
  // The .DIA file is part of the check only when its extension is named in --ext.
  ConsoleRun run = RunConsole({"fileblock", "check", name_, "--ext", "DAT,IX,DIA"});
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  EXPECT_NE(run.out.find("dialog file: " + name_ + ".DIA holds a save-mode log of 1 records (37 bytes)"),
            std::string::npos)
      << Shown(run);

  // The next open that may write replays it.
  {
    storage::Storage st(*platform::Env::Default());
    ASSERT_GT(st.InitStorage(storage::kSingleUser, 16), 0);
    storage::FileBlock* fb = nullptr;
    storage::OpenMode mode;
    mode.save_mode = true;
    // Only a save-mode open replays the log.
    st.OpenFileBlock(fb, name_, mode);
    ASSERT_TRUE(st.StoreOk()) << st.StoreError();
    st.CloseFileBlock(fb);
  }
  // After the replay, the default check reports no problems.
  run = RunConsole({"fileblock", "check", name_});
  EXPECT_EQ(run.exit_code, 0) << Shown(run);
  EXPECT_EQ(run.out, "no problems found\n") << Shown(run);

  // A table of more stations than a table may hold (65535, one byte each).
  WriteFileBytes(name_ + ".DIA", std::string("\0\xD0\x07", 3) + std::string(65536, '\0'));
  run = RunConsole({"fileblock", "check", name_});
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  // A dialog file holding an invalid table is reported even without an --ext list.
  EXPECT_NE(run.out.find("holds an invalid station table (65539 bytes)"), std::string::npos) << Shown(run);
}

TEST_F(ConsoleFileBlockTest, MissingFileBlockOrKeyIsAnError) {
  const std::string missing = temp_ / "M999";
  // A fileblock that does not exist is reported on standard output, and the check exits with 1.
  ConsoleRun run = RunConsole({"fileblock", "check", missing});
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  EXPECT_EQ(run.out, "data file: cannot open " + missing + ".DAT: file not found\n") << Shown(run);
  // dump names the same fault on standard error with "problem:" and prints no figures.
  run = RunConsole({"fileblock", "dump", missing, "--key", "1"});
  EXPECT_NE(run.exit_code, 0) << Shown(run);
  EXPECT_NE(run.err.find("problem: data file: cannot open " + missing + ".DAT"), std::string::npos) << Shown(run);
  EXPECT_EQ(run.out, "") << "no figures of a file that is not there\n" << Shown(run);
  // A key the fileblock does not have.
  run = RunConsole({"fileblock", "dump", name_, "--key", "3"});
  // The fileblock has two keys, so key 3 is reported as absent and no entries are listed.
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  EXPECT_NE(run.err.find("problem: key 3: does not exist"), std::string::npos) << Shown(run);
  EXPECT_EQ(run.out.find("entries of key"), std::string::npos) << Shown(run);
  // Only the index file missing.
  ASSERT_EQ(std::remove(index_.c_str()), 0);
  // With the data file present but the index missing, the report names the .IX file.
  run = RunConsole({"fileblock", "check", name_});
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  EXPECT_NE(run.out.find("M001.IX"), std::string::npos) << Shown(run);
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
