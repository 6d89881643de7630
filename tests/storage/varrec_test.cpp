// Variable-length records: section arithmetic and bytes, replacing,
// deleting, and the caller's buffer as the limit of a read.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/engine.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

// The repeating a–z run makes a chunk placed at the wrong offset show up as a mismatch.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class VarRecTest : public StorageTest {
 protected:
  static constexpr std::int32_t L = 100;

  void SetUp() override {
    StorageTest::SetUp();
    fb_ = CreateOpen("V", L, {});
  }
  void TearDown() override {
    if (fb_ != nullptr) st_.CloseFileBlock(fb_);
  }

  // Slot k starts at k * L; slot 0 is the file's header.
  std::string Slot(const std::string& data, std::int32_t slot) {
    return data.substr(static_cast<std::size_t>(slot * L), L);
  }
  std::string Get(std::int32_t ref) {
    // Larger than the 65520-byte record accepted below, so a read here never stops at capacity.
    std::vector<char> buf(70000);
    std::size_t len = 0;
    st_.GetVariableRecord(fb_, ref, buf.data(), buf.size(), len);
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    return std::string(buf.data(), len);
  }

  FileBlock* fb_ = nullptr;
};

// With L = 100: first sections hold 94 bytes, continuations 93.
TEST_F(VarRecTest, SectionsOfRecordLengths) {
  // A slot's last 6 bytes hold a 16-bit length and a 32-bit link; continuations also spend byte 0
  // on a marker. 281 = 94 + 93 + 93 + 1 takes four slots, 280 exactly three, and an empty record
  // still takes one.
  struct Case {
    std::size_t len;
    std::vector<int> counts;  // first section, then the chain in order
  };
  const Case cases[] = {
      {0, {0}},
      {94, {94}},
      {95, {94, 1}},
      {281, {94, 93, 93, 1}},
      {280, {94, 93, 93}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    const std::string rec = Pattern(c.len);
    std::int32_t ref = 0;
    const std::int32_t before = Info(fb_).num_rec;
    st_.AddVariableRecord(fb_, ref, rec.data(), rec.size());
    ASSERT_TRUE(st_.StoreOk());
    // NumRec grows by one for each section used.
    EXPECT_EQ(Info(fb_).num_rec - before, static_cast<std::int32_t>(c.counts.size()));
    EXPECT_EQ(Get(ref), rec);

    // Flushed so the raw bytes read next match the engine's state.
    st_.FlushFileBlock(fb_);
    const std::string data = Bytes("V.DAT");
    std::int32_t slot = ref;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      const std::string s = Slot(data, slot);
      EXPECT_EQ(GetLe16(s, L - 6), c.counts[i]);
      const std::size_t data_at = i == 0 ? 0 : 1;
      if (i > 0) {
        EXPECT_EQ(s[0], 1);
      }
      EXPECT_EQ(s.substr(data_at, static_cast<std::size_t>(c.counts[i])),
                rec.substr(offset, static_cast<std::size_t>(c.counts[i])));
      offset += static_cast<std::size_t>(c.counts[i]);
      // The link at L - 4 leads to the next section; the last section's link is 0.
      slot = GetLe32(s, L - 4);
    }
    EXPECT_EQ(slot, 0);
  }
}

// The chain is written last chunk first: the first continuation has the
// highest slot, and the first section comes after them.
TEST_F(VarRecTest, ChainBytesOfThreeContinuations) {
  const std::string rec = Pattern(281);
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, rec.data(), rec.size());
  // On the empty fileblock the three continuations take slots 1–3 and the first section slot 4, so
  // ref is 4.
  EXPECT_EQ(ref, 4);
  st_.FlushFileBlock(fb_);
  const std::string data = Bytes("V.DAT");
  // The header slot plus four sections.
  ASSERT_EQ(data.size(), 5u * L);
  auto section = [&](bool first, const std::string& part, std::int32_t link) {
    std::string s = first ? part : std::string(1, '\1') + part;
    s.resize(L - 6, '\0');
    return s + Le16(static_cast<std::uint16_t>(part.size())) + Le32(link);
  };
  EXPECT_EQ(Slot(data, 1), section(false, rec.substr(280, 1), 0));
  EXPECT_EQ(Slot(data, 2), section(false, rec.substr(187, 93), 1));
  EXPECT_EQ(Slot(data, 3), section(false, rec.substr(94, 93), 2));
  EXPECT_EQ(Slot(data, 4), section(true, rec.substr(0, 94), 3));
}

// A 12-byte record fits in the first section alone, so its three continuations are released.
TEST_F(VarRecTest, PutShrinksAndFreesTheOldChain) {
  const std::string big = Pattern(281);
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, big.data(), big.size());
  const std::string small = "short record";
  st_.PutVariableRecord(fb_, ref, small.data(), small.size());
  ASSERT_TRUE(st_.StoreOk());
  EXPECT_EQ(Get(ref), small);
  FileBlockInfo info = Info(fb_);
  EXPECT_EQ(info.num_free, 3);
  // Freed in chain order: the last continuation heads the free chain.
  EXPECT_EQ(info.first_free, 1);
  st_.FlushFileBlock(fb_);
  const std::string data = Bytes("V.DAT");
  EXPECT_EQ(GetLe32(Slot(data, 4), L - 4), 0);
  // Each free slot's first 4 bytes link to the next one: 1 → 2 → 3, with -1 at the end.
  EXPECT_EQ(GetLe32(Slot(data, 1), 0), 2);
  EXPECT_EQ(GetLe32(Slot(data, 2), 0), 3);
  EXPECT_EQ(GetLe32(Slot(data, 3), 0), -1);

  // Growing again takes the freed slots; the record keeps its first slot.
  st_.PutVariableRecord(fb_, ref, big.data(), big.size());
  EXPECT_EQ(Get(ref), big);
  // The three continuations reuse the freed slots, so NumRec stays 4.
  EXPECT_EQ(Info(fb_).num_rec, 4);
  EXPECT_EQ(Info(fb_).num_free, 0);

  st_.PutVariableRecord(fb_, 0, small.data(), small.size());
  EXPECT_EQ(st_.StoreError(), err::kPutRefZero);
  st_.PutVariableRecord(fb_, 5, small.data(), small.size());
  EXPECT_EQ(st_.StoreError(), err::kRefOutOfRange);
  // The rejected puts added no slots.
  EXPECT_EQ(Info(fb_).num_rec, 4);
}

TEST_F(VarRecTest, DeleteFreesEverySection) {
  // 200 = 94 + 93 + 13 bytes, three sections, all freed by the delete, while the other record
  // stays readable.
  const std::string rec = Pattern(200);
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, rec.data(), rec.size());
  std::int32_t other = 0;
  st_.AddVariableRecord(fb_, other, rec.data(), 10);
  st_.DeleteVariableRecord(fb_, ref);
  ASSERT_TRUE(st_.StoreOk());
  EXPECT_EQ(Info(fb_).num_free, 3);
  EXPECT_EQ(Get(other), rec.substr(0, 10));
  st_.DeleteVariableRecord(fb_, 0);
  EXPECT_EQ(st_.StoreError(), err::kRefOutOfRange);
  st_.DeleteVariableRecord(fb_, 5);
  EXPECT_EQ(st_.StoreError(), err::kRefOutOfRange);
}

TEST_F(VarRecTest, ReadsStopAtTheCallersCapacity) {
  const std::string rec = Pattern(281);
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, rec.data(), rec.size());
  // The capacities lie on section boundaries (94, and 187 = 94 + 93) and around them, each below
  // 281. Each read fills exactly capacity bytes, reports kRecordSize, and leaves the 8 '#' guard
  // bytes after it untouched.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{50}, std::size_t{94}, std::size_t{187},
                               std::size_t{280}}) {
    std::vector<char> buf(capacity + 8, '#');
    std::size_t len = 12345;
    st_.GetVariableRecord(fb_, ref, buf.data(), capacity, len);
    EXPECT_EQ(st_.StoreError(), err::kRecordSize) << capacity;
    EXPECT_EQ(len, capacity);
    EXPECT_EQ(std::string(buf.data(), capacity), rec.substr(0, capacity));
    EXPECT_EQ(std::string(buf.data() + capacity, 8), std::string(8, '#'));
  }
  std::vector<char> exact(281);
  std::size_t len = 0;
  st_.GetVariableRecord(fb_, ref, exact.data(), exact.size(), len);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(len, 281u);

  // 65520 bytes is accepted; one more is refused by both Add and Put.
  const std::string too_long(65521, 'x');
  st_.AddVariableRecord(fb_, ref, too_long.data(), too_long.size());
  EXPECT_EQ(st_.StoreError(), err::kRecordSize);
  st_.PutVariableRecord(fb_, ref, too_long.data(), too_long.size());
  EXPECT_EQ(st_.StoreError(), err::kRecordSize);
  st_.AddVariableRecord(fb_, ref, too_long.data(), 65520);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(Get(ref).size(), 65520u);
  // The whole record is still returned after ReleaseVarRecBuffer.
  st_.ReleaseVarRecBuffer();
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(Get(ref).size(), 65520u);
}

// Another station's byte-range lock on a record's first 4 bytes fails the
// read with 10140; the lock-tolerant reads deliver the rest and say 10205.
TEST_F(VarRecTest, LockedFirstBytesAreSkipped) {
  const std::string rec = Pattern(200);
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, rec.data(), rec.size());
  std::vector<char> buf(300, '#');
  std::size_t len = 0;
  // The next ReadAt on any path fails with a lock violation. The read goes on: the first 4 bytes
  // stay '#', and len still counts all 200 bytes.
  env_.FailAt(FaultEnv::kRead, 1, IoError::kLockViolation);
  st_.GetVariableRecord(fb_, ref, buf.data(), buf.size(), len);
  EXPECT_EQ(st_.StoreError(), err::kRecordLocked);
  EXPECT_EQ(len, 200u);
  EXPECT_EQ(std::string(buf.data(), 4), "####");
  EXPECT_EQ(std::string(buf.data() + 4, 196), rec.substr(4));

  env_.FailAt(FaultEnv::kRead, 1, IoError::kLockViolation);
  // The same injected lock is kRecordLocked for the lock-tolerant read and kIoError for GetRecord.
  st_.GetRecordLockedOk(fb_, ref, buf.data(), L);
  EXPECT_EQ(st_.StoreError(), err::kRecordLocked);
  env_.FailAt(FaultEnv::kRead, 1, IoError::kLockViolation);
  st_.GetRecord(fb_, ref, buf.data(), L);
  EXPECT_EQ(st_.StoreError(), err::kIoError);
}

TEST_F(VarRecTest, FailedChainWriteLeavesTheOldRecord) {
  const std::string old_rec = Pattern(150);
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, old_rec.data(), old_rec.size());
  // 300 = 94 + 93 + 93 + 20 bytes, a chain of four sections.
  const std::string new_rec(300, 'N');
  // The third write of the new chain fails.
  env_.FailAt(FaultEnv::kWrite, 3, IoError::kDiskFull, false, ".DAT");
  st_.PutVariableRecord(fb_, ref, new_rec.data(), new_rec.size());
  EXPECT_EQ(st_.StoreError(), err::kIoError);
  env_.Heal();
  EXPECT_EQ(Get(ref), old_rec);
  // The first section written, the release of the old chain failing: the
  // record is the new one.
  env_.FailAt(FaultEnv::kWrite, 5, IoError::kDiskFull, false, ".DAT");
  st_.PutVariableRecord(fb_, ref, new_rec.data(), new_rec.size());
  EXPECT_EQ(st_.StoreError(), err::kIoError);
  env_.Heal();
  EXPECT_EQ(Get(ref), new_rec);
}

}  // namespace
}  // namespace zoz::storage::testing
