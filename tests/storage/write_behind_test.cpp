// Write-behind: a fileblock whose writes are kept back and whose evicted
// pages are kept in memory must read, walk and end on disk as one written
// through, also when the kept pages overflow and go out on the way.
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/check.h"
#include "storage/engine.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

// Record length of both fileblocks and the size of every read buffer; Add and Put are handed
// strings of exactly this length.
constexpr int kWriteBehindRecLen = 40;
// Key length; Text40 yields strings of this length, and the key 2 values built in the test (32
// letters plus an 8-digit number) are 40 long too.
constexpr int kKeyLen = 40;

// Records and the entries of both keys, in order, read through the engine.
struct Contents {
  // One record per ref, starting at ref 1; the defaulted operator== compares records and both
  // walks member by member, so any difference in content or order fails.
  std::vector<std::string> records;
  std::vector<std::pair<std::string, std::int32_t>> key1, key2;
  bool operator==(const Contents&) const = default;
};

// One engine with one fileblock. The test gives two Sides the same calls, one writing through and
// one writing behind, and compares what they read back.
class Side {
 public:
  Side(const std::string& name, bool write_behind) : name_(name) {
    // Both engines get the same, smallest pool of page buffers.
    EXPECT_EQ(st_.InitStorage(kSingleUser, kMinPageBuffers), kMinPageBuffers);
    st_.CreateFileBlock(name_, kWriteBehindRecLen, 2, Keys({{kKeyLen, true}, {kKeyLen, false}}));
    EXPECT_TRUE(st_.StoreOk());
    st_.OpenFileBlock(fb_, name_, OpenMode{.write_behind = write_behind});
    EXPECT_TRUE(st_.StoreOk());
  }

  // Returns the ref that AddRecord assigned; the test requires both sides to assign the same ref,
  // so later Put and Remove calls by ref reach the same record on each.
  std::int32_t Add(const std::string& rec, const std::string& k1, const std::string& k2) {
    std::int32_t ref = 0;
    st_.AddRecord(fb_, ref, rec.data(), rec.size());
    st_.AddKey(fb_, 1, ref, k1);
    st_.AddKey(fb_, 2, ref, k2);
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    return ref;
  }
  void Put(std::int32_t ref, const std::string& rec) {
    st_.PutRecord(fb_, ref, rec.data(), rec.size());
    EXPECT_TRUE(st_.StoreOk());
  }
  // Deletes only the record's two key entries; the record stays readable, so Read still covers
  // every ref.
  void Remove(std::int32_t ref, const std::string& k1, const std::string& k2) {
    st_.DeleteKey(fb_, 1, ref, k1);
    st_.DeleteKey(fb_, 2, ref, k2);
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
  }

  // Reads refs 1 to `records`, then walks each key from its start until NextKey fails, and
  // requires that failure to be the end of the index rather than any other error.
  Contents Read(std::int32_t records) {
    Contents c;
    std::string rec(kWriteBehindRecLen, '\0');
    for (std::int32_t ref = 1; ref <= records; ++ref) {
      st_.GetRecord(fb_, ref, rec.data(), rec.size());
      c.records.push_back(rec);
    }
    for (int k = 1; k <= 2; ++k) {
      auto& out = k == 1 ? c.key1 : c.key2;
      st_.ClearKey(fb_, k);
      std::int32_t ref = 0;
      Key key;
      for (;;) {
        st_.NextKey(fb_, k, ref, key);
        if (!st_.StoreOk()) break;
        out.emplace_back(key, ref);
      }
      EXPECT_EQ(st_.StoreError(), err::kEndOfIndex);
    }
    return c;
  }

  void Close() {
    st_.CloseFileBlock(fb_);
    EXPECT_TRUE(st_.StoreOk());
    st_.ExitStorage();
  }

 private:
  // Each Side has its own Storage, so the two engines share no page buffers.
  Storage st_{*NativeTestEnv()};
  std::string name_;
  FileBlock* fb_ = nullptr;
};

// Both sides get the same strings, because each one is drawn once and passed to both.
std::string Text40(std::mt19937& rng) {
  std::string s(kKeyLen, ' ');
  for (char& c : s) c = static_cast<char>('A' + rng() % 26);
  return s;
}

// Enough entries for the pages kept back to overflow (each key's pages are
// 3044 bytes), with every kind of change mixed in.
TEST(WriteBehindTest, ReadsWalksAndFilesEqualThoseWrittenThrough) {
  TempDir dir;
  Side through(dir / "T", false);
  Side behind(dir / "B", true);
  // A fixed seed makes every run make the same changes.
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> keys;
  const int n = 80000;
  for (int i = 0; i < n; ++i) {
    char num[16];
    std::snprintf(num, sizeof num, "%08d", i);
    const std::string k1 = Text40(rng).substr(0, 10);  // duplicates on key 1
    const std::string k2 = Text40(rng).substr(0, 32) + num;
    const std::string rec = (std::string(num) + Text40(rng)).substr(0, kWriteBehindRecLen);
    const std::int32_t a = through.Add(rec, k1, k2);
    ASSERT_EQ(behind.Add(rec, k1, k2), a);
    keys.emplace_back(k1, k2);
    if (i % 7 == 3) {
      const std::string put = (Text40(rng) + num).substr(0, kWriteBehindRecLen);
      // Picks a ref from 1 to i+1, where i+1 is the record just added; with i=3 that is one of
      // refs 1 to 4.
      const auto ref = static_cast<std::int32_t>(rng() % static_cast<unsigned>(i + 1)) + 1;
      through.Put(ref, put);
      behind.Put(ref, put);
    }
    if (i % 5 == 4) {
      const auto ref = static_cast<std::int32_t>(rng() % static_cast<unsigned>(i + 1)) + 1;
      auto& [k1_of, k2_of] = keys[static_cast<std::size_t>(ref - 1)];
      // A cleared key 1 marks a ref whose keys are already deleted, so they are not deleted twice;
      // a live key 1 is never empty because it is 10 letters.
      if (!k1_of.empty()) {
        through.Remove(ref, k1_of, k2_of);
        behind.Remove(ref, k1_of, k2_of);
        k1_of.clear();
      }
    }
    // Halfway check over the 40001 records added so far, while the write-behind side still has
    // pages kept back.
    if (i == n / 2) {
      ASSERT_TRUE(behind.Read(i + 1) == through.Read(i + 1));
    }
  }
  const Contents expected = through.Read(n);
  ASSERT_TRUE(behind.Read(n) == expected);
  through.Close();
  behind.Close();

  EXPECT_TRUE(CheckFileBlock(*NativeTestEnv(), dir / "B", {}, {.records = false}).empty());
  // A new engine opens B with the default mode, so everything it reads comes from the files as the
  // close left them.
  Storage st(*NativeTestEnv());
  ASSERT_EQ(st.InitStorage(kSingleUser, kMinPageBuffers), kMinPageBuffers);
  FileBlock* fb = nullptr;
  st.OpenFileBlock(fb, dir / "B", OpenMode{});
  ASSERT_TRUE(st.StoreOk()) << st.StoreError();
  std::string rec(kWriteBehindRecLen, '\0');
  for (std::int32_t ref = 1; ref <= n; ++ref) {
    st.GetRecord(fb, ref, rec.data(), rec.size());
    ASSERT_EQ(rec, expected.records[static_cast<std::size_t>(ref - 1)]);
  }
  // Only key 2 is walked again and compared, entry by entry, with the walk through the
  // write-through side.
  std::vector<std::pair<std::string, std::int32_t>> walk;
  st.ClearKey(fb, 2);
  for (std::int32_t ref = 0;;) {
    Key key;
    st.NextKey(fb, 2, ref, key);
    if (!st.StoreOk()) break;
    walk.emplace_back(key, ref);
  }
  EXPECT_EQ(walk, expected.key2);
  st.CloseFileBlock(fb);
  st.ExitStorage();
}

}  // namespace
}  // namespace zoz::storage::testing
