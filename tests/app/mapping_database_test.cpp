/*
 * Tests MappingDatabase, which stores old-to-new bank code, account, BIC and IBAN mappings as
 * 100-byte records in a file block with two keys that both allow duplicates. One key comes from
 * bank code and account, the other from BIC and IBAN. Records are scrambled on disk and
 * unscrambled on lookup, and lookups normalise their text arguments into the same key forms
 * AddMapping writes. Opening a missing database creates a writable one whatever mode was asked,
 * while any other open failure leaves the files as they were. Fixture tests share storage_ and
 * verify the files with CheckFileBlock afterwards.
 */
#include "app/mapping_database.h"

#include <gtest/gtest.h>

#include <string>

#include "hostdata/scramble.h"
#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/errors.h"
#include "storage/key_encoding.h"

namespace zoz::app {
namespace {

// Path without extension; the block's files get .dat and .idx beside it.
constexpr char kName[] = "/prog/ZOZAziror";

// Fills the old side from the arguments and the new side with fixed values, so records differ only
// in their old fields.
MappingRecord Sample(std::int32_t old_code, std::string_view old_account, std::string_view old_bic,
                     std::string_view old_iban) {
  MappingRecord record;
  record.SetOldCode(old_code);
  record.SetNewCode(60050101);
  record.SetOldAccount(old_account);
  record.SetNewAccount("0007654321");
  record.SetOldBic(old_bic);
  record.SetNewBic("SOLADEST600");
  record.SetOldIban(old_iban);
  record.SetNewIban("DE29600501010007654321");
  return record;
}

class MappingDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Storage must accept the 100 asked for; the mapping records are 100 bytes long.
    ASSERT_EQ(storage_.InitStorage(storage::kSingleUser, 100), 100);
    ASSERT_TRUE(env_.CreateDirectories("/prog").ok());
  }

  storage::FileBlockInfo Info() {
    storage::FileBlockInfo info;
    storage_.GetFileBlockInfo(database_.file_block(), &info);
    return info;
  }
  // Reports each problem CheckFileBlock finds as its own failure, without stopping the test.
  void ExpectSoundFileBlock() {
    for (const storage::Problem& problem :
         storage::CheckFileBlock(env_, kName, storage::FileBlockExtensions{"dat", "idx"})) {
      ADD_FAILURE() << problem.Line();
    }
  }

  platform::MemEnv env_;
  storage::Storage storage_{env_};
  MappingDatabase database_{storage_, kName};
};

TEST(MappingKeysTest, AccountKeyFollowsTheTenDigitAccount) {
  // The bank code contributes 4 bytes and the ten account digits packed into 5 add the rest,
  // giving 9 bytes. The account is right-aligned and zero-filled to ten digits, so trimmed or
  // shorter forms give the same key.
  const storage::Key key = storage::LongToKey(50010060) + storage::PackNumericKey("0000012345", 5);
  ASSERT_EQ(key.size(), 9u);
  for (const char* same : {"12345", "0000012345", " 12345  ", "000012345"}) {
    EXPECT_EQ(AccountKey(50010060, same), key) << same;
  }
  // An inner blank becomes a zero digit: "12 345" is 0000120345.
  EXPECT_EQ(AccountKey(50010060, "12 345"), AccountKey(50010060, "120345"));
  EXPECT_NE(AccountKey(50010060, "12 345"), key);
  EXPECT_NE(AccountKey(50010061, "12345"), key);
}

TEST(MappingKeysTest, IbanKeyNormalisesBicAndIban) {
  // The key is the BIC and IBAN joined, 11 + 22 = 33 characters, packed into 25 bytes.
  const storage::Key key = IbanKey("BYLADEM1001", "DE02120300000000202051");
  EXPECT_EQ(key.size(), 25u);
  EXPECT_EQ(key, storage::PackAlnumKey("BYLADEM1001DE02120300000000202051", 25));
  // An eight-character BIC is completed with XXX before the key is built.
  EXPECT_EQ(IbanKey("COBADEFF", "DE89370400440532013000"),
            IbanKey("COBADEFFXXX", "DE89370400440532013000"));
  // Blanks are trimmed and letters upper-cased in both parts.
  EXPECT_EQ(IbanKey(" byladem1001 ", " de02120300000000202051"), key);
  // Only the first 15 characters of the BIC count.
  EXPECT_EQ(IbanKey("BYLADEM1001    X", "DE02120300000000202051"), key);
}

TEST_F(MappingDatabaseTest, ReadOnlyOpenOfAMissingDatabaseCreatesAWritableOne) {
  // Read-only is asked for, yet the new block is writable, with key 1 of length 10 and key 2 of
  // length 25, both allowing duplicates.
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
  EXPECT_TRUE(env_.FileExists("/prog/ZOZAziror.dat"));
  EXPECT_TRUE(env_.FileExists("/prog/ZOZAziror.idx"));
  const storage::FileBlockInfo info = Info();
  EXPECT_FALSE(info.read_only);
  EXPECT_EQ(info.record_length, 100);
  ASSERT_EQ(info.num_keys, 2);
  EXPECT_EQ(info.keys[0].length, 10);
  EXPECT_TRUE(info.keys[0].allow_dups);
  EXPECT_EQ(info.keys[1].length, 25);
  EXPECT_TRUE(info.keys[1].allow_dups);
  MappingRecord out;
  EXPECT_EQ(database_.FindByAccount("50010060", "12345", out), kMappingNotFound);
  // The engine's own extensions are back for the next opener.
  EXPECT_EQ(storage_.DataExtension(), "DAT");
  EXPECT_EQ(storage_.IndexExtension(), "IX");
  database_.CloseMappingDatabase();
  ExpectSoundFileBlock();
}

TEST_F(MappingDatabaseTest, OpenWhileOpenAnswersTrueInAnyMode) {
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadWrite));
  // A second open while already open succeeds without reopening, so the read-write mode of the
  // first open stays in force.
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
  EXPECT_FALSE(Info().read_only);
  database_.CloseMappingDatabase();
  EXPECT_FALSE(database_.IsOpen());
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
  EXPECT_TRUE(Info().read_only);
}

TEST_F(MappingDatabaseTest, StoredRecordIsScrambledAndReadsBackByteForByte) {
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadWrite));
  const MappingRecord record = Sample(50010060, "0000012345", "BYLADEM1001", "DE02500100600000012345");
  ASSERT_TRUE(database_.AddMapping(record));

  MappingRecord raw;
  // Slot 1 holds the first record added. Reading it directly skips the unscrambling.
  storage_.GetRecord(database_.file_block(), 1, raw.data(), raw.size());
  ASSERT_TRUE(storage_.StoreOk());
  MappingRecord scrambled = record;
  // ScrambleBuffer over all 100 bytes, with 0 as its last argument, must reproduce exactly the
  // stored bytes.
  hostdata::ScrambleBuffer(scrambled.data(), 100, 0);
  EXPECT_TRUE(raw == scrambled);

  MappingRecord out;
  ASSERT_EQ(database_.FindByAccount("50010060", "12345", out), kMappingFound);
  EXPECT_TRUE(out == record);
  // A lower-case BIC still finds the record, since IbanKey normalises it.
  ASSERT_EQ(database_.FindByIban("byladem1001", "DE02500100600000012345", out), kMappingFound);
  EXPECT_TRUE(out == record);
  EXPECT_EQ(out.OldIban(), "DE02500100600000012345");
  EXPECT_EQ(out.NewBic(), "SOLADEST600");
  database_.CloseMappingDatabase();
  ExpectSoundFileBlock();
}

TEST_F(MappingDatabaseTest, BankCodeTextCountsByItsFirstEightCharacters) {
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadWrite));
  ASSERT_TRUE(database_.AddMapping(Sample(50010060, "0000012345", "", "")));
  // A second record with bank code 0 catches every bank-code text whose first eight characters are
  // not all digits.
  ASSERT_TRUE(database_.AddMapping(Sample(0, "0000012345", "", "")));
  const struct {
    const char* bank_code;
    std::int32_t expected;
  } cases[] = {{"50010060", 50010060}, {"50010060   ", 50010060}, {"500100601", 50010060},
               {"5001006 0", 0},       {"5001006A", 0},          {"", 0}};
  for (const auto& c : cases) {
    MappingRecord out;
    ASSERT_EQ(database_.FindByAccount(c.bank_code, "12345", out), kMappingFound) << c.bank_code;
    EXPECT_EQ(out.OldCode(), c.expected) << c.bank_code;
  }
  MappingRecord out;
  out.SetNewBic("ALT");
  // A miss clears the output record, so a value set before cannot leak out.
  EXPECT_EQ(database_.FindByAccount("50010061", "12345", out), kMappingNotFound);
  EXPECT_TRUE(out == MappingRecord());  // cleared
}

TEST_F(MappingDatabaseTest, EmptyIbanFindsNothing) {
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadWrite));
  // A record without IBAN gets no key-2 entry.
  ASSERT_TRUE(database_.AddMapping(Sample(50010060, "0000012345", "", "")));
  EXPECT_EQ(Info().keys[1].num_entries, 0);
  // A database written before may hold one with blank BIC and IBAN.
  storage_.AddKey(database_.file_block(), 2, 1, IbanKey("", ""));
  ASSERT_TRUE(storage_.StoreOk());
  MappingRecord out;
  for (const char* iban : {"", "   ", "\t"}) {
    EXPECT_EQ(database_.FindByIban("", iban, out), kMappingNotFound) << '"' << iban << '"';
  }
}

TEST_F(MappingDatabaseTest, RecordWhoseAccountEntryFailsIsTakenBack) {
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadWrite));
  const MappingRecord record = Sample(50010060, "0000012345", "BYLADEM1001", "DE02500100600000012345");
  // An entry (key, 1) left behind by a record whose slot was freed: the next
  // record gets slot 1 again, and its key-1 entry is refused as present.
  ASSERT_TRUE(database_.AddMapping(record));
  const MappingRecord empty;
  // Overwriting with an empty record and freeing slot 1 leaves its key-1 entry behind. Removing
  // the key-2 entry then leaves only that stale key-1 entry.
  storage_.PutRecord(database_.file_block(), 1, empty.data(), empty.size());
  storage_.DeleteVariableRecord(database_.file_block(), 1);
  ASSERT_TRUE(storage_.StoreOk());
  storage_.DeleteKey(database_.file_block(), 2, 1, IbanKey(record.OldBic(), record.OldIban()));
  ASSERT_EQ(Info().num_free, 1);

  // AddMapping reuses slot 1, the key-1 insert fails as already present, and the add is taken
  // back: the slot is freed and no key-2 entry remains.
  EXPECT_FALSE(database_.AddMapping(record));
  EXPECT_EQ(storage_.StoreError(), storage::err::kKeyPresent);
  // The slot is free again and no key-2 entry points at it.
  const storage::FileBlockInfo info = Info();
  EXPECT_EQ(info.num_free, 1);
  EXPECT_EQ(info.num_rec, 1);
  EXPECT_EQ(info.keys[1].num_entries, 0);
}

// The database is never replaced by an empty one unless it does not exist.
TEST_F(MappingDatabaseTest, OpenFailureOtherThanMissingKeepsTheFiles) {
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadWrite));
  ASSERT_TRUE(database_.AddMapping(Sample(50010060, "0000012345", "BYLADEM1001", "DE02500100600000012345")));
  database_.CloseMappingDatabase();
  std::string dat, idx;
  ASSERT_TRUE(env_.GetFileBytes("/prog/ZOZAziror.dat", &dat));
  ASSERT_TRUE(env_.GetFileBytes("/prog/ZOZAziror.idx", &idx));

  std::string in_use = dat;
  in_use[20] = 1;  // left in use by an import that was killed
  std::string bad_header = dat;
  bad_header[12] = 3;  // record length below the least
  const struct {
    const char* what;
    std::string dat;
    bool with_index;
  } cases[] = {{"in use", in_use, true}, {"damaged header", bad_header, true},
               {"index missing", dat, false}};
  // Each damaged state is tried in both modes. The open must fail with an error other than file
  // not found, the data file must keep its bytes, and a missing index must not be recreated.
  for (const auto& c : cases) {
    ASSERT_TRUE(env_.SetFileBytes("/prog/ZOZAziror.dat", c.dat));
    if (c.with_index) {
      ASSERT_TRUE(env_.SetFileBytes("/prog/ZOZAziror.idx", idx));
    } else {
      ASSERT_TRUE(env_.DeleteFile("/prog/ZOZAziror.idx").ok());
    }
    for (int mode : {kMappingReadOnly, kMappingReadWrite}) {
      EXPECT_FALSE(database_.OpenMappingDatabase(mode)) << c.what;
      EXPECT_NE(database_.OpenError(), 0) << c.what;
      EXPECT_NE(database_.OpenError(), storage::err::kFileNotFound) << c.what;
      std::string after;
      ASSERT_TRUE(env_.GetFileBytes("/prog/ZOZAziror.dat", &after));
      EXPECT_EQ(after, c.dat) << c.what;
      EXPECT_EQ(env_.FileExists("/prog/ZOZAziror.idx"), c.with_index) << c.what;
    }
  }
}

TEST_F(MappingDatabaseTest, NameLiesBesideTheProgram) {
  class ProgramEnv : public platform::MemEnv {
   public:
    std::string ExecutablePath() override { return "C:\\Programme\\ZOZ\\zozaziror.exe"; }
  } env;
  // The name is the executable's directory plus the fixed base name, without extension and
  // regardless of the executable's own case.
  EXPECT_EQ(MappingDatabaseName(env), "C:\\Programme\\ZOZ\\ZOZAziror");
}

}  // namespace
}  // namespace zoz::app
