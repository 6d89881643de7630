// The club data set: engine start, club files, open and close, club
// settings, the read fixes of members and the write-back with key
// maintenance.
#include "hostdata/club_data.h"

#include <gtest/gtest.h>

#include <string>

#include "club_data_fixture.h"
#include "hostdata/member_format.h"
#include "storage/errors.h"

namespace zoz::hostdata {
namespace {

using testing::Bank;
using testing::ClubDataTest;

// The engine start helper refuses to start an engine that is already running. After
// CloseHostStorage the engine reports not started, and it can be started again with the other flag
// value. Both the data and index extensions come out as "clb".
TEST(HostStorage, StartsOnceWithHundredBuffersAndClbExtensions) {
  platform::MemEnv env;
  storage::Storage engine(env);
  ASSERT_TRUE(OpenHostStorage(engine, false));
  EXPECT_EQ(engine.DataExtension(), "clb");
  EXPECT_EQ(engine.IndexExtension(), "clb");
  EXPECT_FALSE(OpenHostStorage(engine, false));  // already started
  CloseHostStorage(engine);
  EXPECT_FALSE(engine.Started());
  ASSERT_TRUE(OpenHostStorage(engine, true));
  CloseHostStorage(engine);
}

TEST_F(ClubDataTest, OpeningAMissingItemFileCreatesItAndTheChangeFile) {
  HostEnvironment host = testing::TestHost();
  std::uint8_t* settings = host.global_settings.data();
  // The three global settings bytes get distinct values so the test can see where each one lands
  // in the change file: 8236 goes to offset 0, 8239 to offset 3 and 8240 to offset 4.
  settings[8236] = 0x11;
  settings[8239] = 0x22;
  settings[8240] = 0x33;
  // The environment is set before the open, and the change file is written from these settings.
  data_->SetEnvironment(host, {});
  // A first open with true on an empty directory creates the item data and index files. It gives
  // them 256-byte records and one 35-byte key that allows duplicates, and it also writes a
  // 177-byte change file.
  ASSERT_TRUE(data_->OpenItemFile(true));
  EXPECT_TRUE(mem_.FileExists("/daten/000000_0000_000001_Item_Dat.clb"));
  EXPECT_TRUE(mem_.FileExists("/daten/000000_0000_000001_Item_Idx.clb"));
  storage::FileBlockInfo info;
  engine_.GetFileBlockInfo(data_->item_file(), &info);
  EXPECT_EQ(info.record_length, 256);
  ASSERT_EQ(info.num_keys, 1);
  EXPECT_EQ(info.keys[0].length, 35);
  EXPECT_TRUE(info.keys[0].allow_dups);

  std::string change;
  ASSERT_TRUE(mem_.GetFileBytes("/daten/000000_0000_000001_Change.CLB", &change));
  ASSERT_EQ(change.size(), 177u);
  // ScrambleBuffer is applied to the stored bytes with 1538260 to get their plain form back. The
  // expected content is the three settings bytes at offsets 0, 3 and 4, with zero everywhere else.
  ScrambleBuffer(change.data(), 177, 1538260);
  std::string want(177, '\0');
  want[0] = 0x11;
  want[3] = 0x22;
  want[4] = 0x33;
  EXPECT_EQ(change, want);

  // Open already: nothing is written again.
  ASSERT_TRUE(mem_.DeleteFile("/daten/000000_0000_000001_Change.CLB").ok());
  // An open while the item fileblock is already open still succeeds.
  EXPECT_TRUE(data_->OpenItemFile(true));
  data_->CloseItemFile();
  // Existing now: opened, not created, no change file.
  EXPECT_TRUE(data_->OpenItemFile(true));
  // The reopen after the close found both files already there, so it opened them and wrote no
  // change file.
  EXPECT_FALSE(mem_.FileExists("/daten/000000_0000_000001_Change.CLB"));
}

// Opening the member, bookkeeping and global fileblocks on an empty directory creates each with
// the record length and keys listed below. In all three, key 1 is unique and every later key
// allows duplicates. The global files are named under club number 000000, not under the selected
// club.
TEST_F(ClubDataTest, CreationParametersOfTheOtherFileBlocks) {
  // Expected shape of one fileblock: its record length, then for each key, in key order, the key
  // length and whether duplicates are allowed.
  struct Expect {
    storage::FileBlock* fb;
    std::int32_t record_length;
    std::vector<std::pair<int, bool>> keys;
  };
  ASSERT_TRUE(data_->OpenMemberFile());
  ASSERT_TRUE(data_->OpenBookkeepingFile());
  ASSERT_TRUE(data_->OpenGlobalFile());
  EXPECT_TRUE(mem_.FileExists("/daten/000000_0000_000001_Daten_Dat.clb"));
  EXPECT_TRUE(mem_.FileExists("/daten/000000_0000_000000_Global_Idx.clb"));
  const Expect expects[] = {
      {data_->member_file(), 768, {{11, false}, {15, true}, {11, true}, {11, true}, {35, true}, {12, true}, {15, true}}},
      {data_->bookkeeping_file(), 256, {{20, false}, {15, true}, {15, true}, {15, true}, {15, true}}},
      {data_->global_file(), 128, {{10, false}}},
  };
  for (const Expect& e : expects) {
    storage::FileBlockInfo info;
    engine_.GetFileBlockInfo(e.fb, &info);
    EXPECT_EQ(info.record_length, e.record_length);
    // The ASSERT on num_keys stops the test before the inner loop reads keys past the count the
    // engine reported.
    ASSERT_EQ(info.num_keys, static_cast<int>(e.keys.size()));
    for (std::size_t k = 0; k < e.keys.size(); ++k) {
      EXPECT_EQ(info.keys[k].length, e.keys[k].first) << k;
      EXPECT_EQ(info.keys[k].allow_dups, e.keys[k].second) << k;
    }
  }
  // Closing twice, or a fileblock never opened, is harmless.
  data_->CloseMemberFile();
  // A second close, and a close of the never-opened item fileblock, must both go through without
  // effect.
  data_->CloseMemberFile();
  data_->CloseItemFile();
  // After a close, member_file() returns nullptr, which is how callers tell that a fileblock is
  // not open.
  EXPECT_EQ(data_->member_file(), nullptr);
}

TEST_F(ClubDataTest, AnOpenThatFailsOtherwiseCreatesNothing) {
  // The index file is missing: not "file not found" of the data file.
  ASSERT_TRUE(data_->OpenMemberFile());
  data_->CloseMemberFile();
  ASSERT_TRUE(mem_.DeleteFile("/daten/000000_0000_000001_Daten_Idx.clb").ok());
  // Here the data file exists and only its index is gone, so the open does not go on to create the
  // fileblock. It fails, leaves member_file() null and does not bring the index file back.
  EXPECT_FALSE(data_->OpenMemberFile());
  EXPECT_EQ(data_->member_file(), nullptr);
  EXPECT_FALSE(mem_.FileExists("/daten/000000_0000_000001_Daten_Idx.clb"));
  // The data file left without its index is removed.
  ASSERT_TRUE(mem_.DeleteFile("/daten/000000_0000_000001_Daten_Dat.clb").ok());
}

TEST_F(ClubDataTest, ClubSettingsAreReadUnscrambledAsFarAsTheFileGoes) {
  // ReadClubSettings returns false while the settings file does not exist.
  EXPECT_FALSE(data_->ReadClubSettings());
  std::string bytes(100, 'a');
  // The file is kept scrambled, so 100 bytes of 'a' are scrambled with 0 before being stored. A
  // correct read must turn them back into 'a'.
  ScrambleBuffer(bytes.data(), 100, 0);
  ASSERT_TRUE(mem_.SetFileBytes("/daten/000000_0000_000001_Verein.CLB", bytes));
  ASSERT_TRUE(data_->ReadClubSettings());
  // The read unscrambles only as many bytes as the file holds and reports that count. The buffer
  // stays 52706 bytes, with zero after the end of the file: bytes 0 to 99 are 'a' and byte 100 is
  // 0.
  EXPECT_EQ(data_->club_settings_read(), 100u);
  ASSERT_EQ(data_->club_settings().size(), 52706u);
  EXPECT_EQ(data_->club_settings()[0], 'a');
  EXPECT_EQ(data_->club_settings()[99], 'a');
  EXPECT_EQ(data_->club_settings()[100], 0);
}

// ---- members ----

class MemberTest : public ClubDataTest {
 protected:
  // Every member test starts with both the item and member fileblocks open. A member read looks up
  // club accounts in the item fileblock.
  void SetUp() override {
    ClubDataTest::SetUp();
    ASSERT_TRUE(data_->OpenItemFile(true));
    ASSERT_TRUE(data_->OpenMemberFile());
  }

  // Builds a kind-1 member with the given number, a fixed name and fixed bank details. The name
  // has a leading blank and Latin-1 umlauts. The collection account is empty unless one is passed
  // in.
  MemberRecord Member(const char* number, const BankDetails& collection = {}) {
    MemberRecord m;
    m.SetKind(1);
    m.SetMemberNumber(number);
    m.SetName(" M\xFCller, J\xF6rg");
    m.SetBankCode("37040044");
    m.SetAccountNumber("532013000");
    m.SetBic("COBADEFFXXX");
    m.SetIban("DE89370400440532013000");
    m.SetCollectionAccount(collection);
    m.data()[member_format::kUpgradeMark] = 237;
    return m;
  }
  // Adds the member through the data set and returns the reference AddMember reports, 0 if it set
  // none.
  std::int32_t Add(MemberRecord m) {
    std::int32_t ref = 0;
    EXPECT_TRUE(data_->AddMember(m, &ref));
    return ref;
  }
  // Writes the account with true, which stores it as a kind-32 club account, using the same
  // details as old and new. It then returns the reference found under item key 1 for the kind-32
  // key of those details.
  std::int32_t AddAccount(const BankDetails& account) {
    EXPECT_TRUE(data_->WriteClubAccount(true, account, account));
    return Find(data_->item_file(), 1, [&] {
      ClubAccountRecord r;
      r.SetKind(32);
      r.SetAccount(account);
      return ClubAccountKey(r);
    }());
  }
};

// Shows what ReadMember changes on the way in. Status code 251 comes back as 1 and byte 2100 is
// cleared. The record was added with upgrade mark 0 yet reads as 237 with upgrade option 1. The
// buffer is handed back unscrambled, and ChangedBy reads "Kassierer".
TEST_F(MemberTest, ReadFixesOfAMember) {
  MemberRecord m = Member("42");
  m.SetStatusCode(251);
  m.data()[member_format::kUpgradeMark] = 0;
  const std::int32_t ref = Add(m);
  // Bytes that a read clears, set behind the engine's back.
  std::string plain = Plain(data_->member_file(), ref);
  plain[2100] = 'x';
  engine_.PutVariableRecord(data_->member_file(), ref, [&] {
    std::string s = plain;
    ScrambleRecord(s.data(), static_cast<std::int64_t>(s.size()));
    return s;
  }().data(), plain.size());

  MemberRecord read;
  // Byte 5 of the destination is set first to show that ReadMember clears the buffer before
  // filling it.
  read.data()[5] = 0x77;  // cleared before the read
  ASSERT_EQ(data_->ReadMember(read, ref), ReadStatus::kOk);
  EXPECT_TRUE(engine_.StoreOk());
  EXPECT_EQ(read.StatusCode(), 1);
  EXPECT_EQ(read.data()[2100], 0);
  EXPECT_EQ(read.UpgradeMark(), 237);
  EXPECT_EQ(read.UpgradeOption(), 1);
  EXPECT_FALSE(read.Scrambled());
  EXPECT_EQ(read.MemberNumber(), "42");
  EXPECT_EQ(read.ChangedBy(), "Kassierer");
  // last_read_length() reports the length the record was stored with, here 2237 bytes.
  EXPECT_EQ(data_->last_read_length(), 2237u);

  MemberRecord missing;
  // A reference that holds no record gives kFailed, not kOk.
  EXPECT_EQ(data_->ReadMember(missing, 999), ReadStatus::kFailed);
}

// A read replaces the member's collection account from the kind-32 club accounts in the item
// fileblock. With no such account, the stored one is kept. With an account that matches apart from
// the bank name, that account's name is taken. With no match, the first kind-32 account in key
// order is used.
TEST_F(MemberTest, CollectionAccountIsRefreshedFromTheClubAccounts) {
  const BankDetails first = Bank("10000000", "1", "AAAADEFFXXX", "DE01", "First");
  const BankDetails second = Bank("20000000", "2", "BBBBDEFFXXX", "DE02", "Second");
  const BankDetails elsewhere = Bank("30000000", "3", "CCCCDEFFXXX", "DE03", "Gone");

  // No kind-32 account at all: unchanged.
  const std::int32_t lonely = Add(Member("1", elsewhere));
  MemberRecord read;
  ASSERT_EQ(data_->ReadMember(read, lonely), ReadStatus::kOk);
  EXPECT_EQ(read.CollectionAccount(), elsewhere);

  // The accounts are added out of order, so choosing the first in key order cannot depend on which
  // was added first.
  AddAccount(second);
  AddAccount(first);
  BankDetails stale = second;
  stale.SetBankName("Old name");
  // The member carries second's details under an outdated bank name, so its read must show the
  // club account's name "Second".
  const std::int32_t matching = Add(Member("2", stale));
  ASSERT_EQ(data_->ReadMember(read, matching), ReadStatus::kOk);
  EXPECT_EQ(read.CollectionAccount().BankName(), "Second");

  // No match: the first kind-32 account in key order ("AAAA..." < "BBBB...").
  ASSERT_EQ(data_->ReadMember(read, lonely), ReadStatus::kOk);
  EXPECT_EQ(read.CollectionAccount(), first);

  // The item fileblock is opened for the look-up when it is closed, and the
  // status of the member read is kept.
  data_->CloseItemFile();
  // With the item fileblock closed, ReadMember opens it for the look-up, still returns kOk and
  // leaves the engine status good.
  ASSERT_EQ(data_->ReadMember(read, matching), ReadStatus::kOk);
  EXPECT_TRUE(engine_.StoreOk());
  EXPECT_EQ(read.CollectionAccount().BankName(), "Second");
}

// A write-back that only changes the bank name does the following. It stores the record scrambled
// at 2237 bytes, puts the user name in the record, and keeps every non-empty key findable. It
// leaves the entry count of key 5 as it was and hands the caller's record back unscrambled.
TEST_F(MemberTest, WriteBackOfAnUnchangedMemberTouchesNoKey) {
  const std::int32_t ref = Add(Member("42"));
  const std::int32_t entries = Entries(data_->member_file(), 5);
  MemberRecord old_record;
  ASSERT_EQ(data_->ReadMember(old_record, ref), ReadStatus::kOk);
  MemberRecord new_record = old_record;
  new_record.SetBankName("Commerzbank");
  data_->SetUserName("Pr\xFC" "fer12345678");
  SetFailedStatus();
  EXPECT_TRUE(data_->WriteMember(old_record, new_record, ref));
  ExpectFailedStatus();

  const std::string stored = Stored(data_->member_file(), ref);
  ASSERT_EQ(stored.size(), 2237u);
  EXPECT_EQ(stored[5], 1);  // stored as scrambled
  const std::string plain = Plain(data_->member_file(), ref);
  EXPECT_EQ(plain.substr(0, 20), std::string("\0\0\0\0\x63\x01\x01\0\0\0\0\0\0\0\0\0\x01\0\x48\x01", 20));
  // The user name is stored as a length byte followed by at most 10 characters. The 14-character
  // name becomes 0x0A followed by its first 10 characters.
  EXPECT_EQ(plain.substr(1840, 11), "\x0APr\xFC" "fer1234");
  EXPECT_EQ(plain.substr(234, 11), "Commerzbank");
  // For each of keys 1 to 7, an entry exists exactly when the record's key text for that key is
  // non-empty.
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(Find(data_->member_file(), k, MemberKey(new_record, k)) != 0, !MemberKey(new_record, k).empty()) << k;
  EXPECT_EQ(Entries(data_->member_file(), 5), entries);
  EXPECT_FALSE(new_record.Scrambled());
}

// New bank code, account number, BIC and IBAN move this member's key 5 and key 6 entries to the
// new texts. A second member with the same old bank data keeps its entries, so each key still has
// two.
TEST_F(MemberTest, ConvertedBankFieldsMoveKeysFiveAndSix) {
  const std::int32_t other = Add(Member("7"));
  const std::int32_t ref = Add(Member("42"));
  MemberRecord old_record;
  ASSERT_EQ(data_->ReadMember(old_record, ref), ReadStatus::kOk);
  MemberRecord new_record = old_record;
  new_record.SetBankCode("50040000");
  new_record.SetAccountNumber("1234567");
  new_record.SetBic("COBADEFFXXX");
  new_record.SetIban("DE12500400000001234567");
  EXPECT_TRUE(data_->WriteMember(old_record, new_record, ref));
  storage::FileBlock* fb = data_->member_file();
  for (int k : {5, 6}) {
    EXPECT_EQ(Find(fb, k, MemberKey(new_record, k)), ref) << k;
    // The other member keeps its entry under the old text; this one left it.
    EXPECT_EQ(Find(fb, k, MemberKey(old_record, k)), other) << k;
    EXPECT_EQ(Entries(fb, k), 2) << k;
  }
  // Key 1 is never touched by a write-back, even when its text changes.
  new_record.SetMemberNumber("43");
  MemberRecord again = new_record;
  EXPECT_TRUE(data_->WriteMember(new_record, again, ref));
  // After the number changes to 43, key 1 still finds the record under the old number and finds
  // nothing under the new one.
  EXPECT_EQ(Find(fb, 1, MemberKey(old_record, 1)), ref);
  EXPECT_EQ(Find(fb, 1, MemberKey(again, 1)), 0);
}

// When the old entry of a changing key is missing, WriteMember still stores the record but returns
// false. It adds no key 6 entry for the new text, so key 6 ends with no entries.
TEST_F(MemberTest, AKeyWhoseOldEntryIsMissingIsNotAddedAgain) {
  const std::int32_t ref = Add(Member("42"));
  MemberRecord old_record;
  ASSERT_EQ(data_->ReadMember(old_record, ref), ReadStatus::kOk);
  // The key 6 entry is removed through the engine directly, outside the data set.
  engine_.DeleteKey(data_->member_file(), 6, ref, MemberKey(old_record, 6));
  ASSERT_TRUE(engine_.StoreOk());
  MemberRecord new_record = old_record;
  new_record.SetBankCode("50040000");
  SetFailedStatus();
  EXPECT_FALSE(data_->WriteMember(old_record, new_record, ref));
  ExpectFailedStatus();
  EXPECT_EQ(Find(data_->member_file(), 6, MemberKey(new_record, 6)), 0);
  EXPECT_EQ(Entries(data_->member_file(), 6), 0);
  // The record itself is stored.
  MemberRecord read;
  ASSERT_EQ(data_->ReadMember(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.BankCode(), "50040000");
}

// Save mode (each engine operation all or nothing), a write or flush
// failing once at each point of a write-back that moves keys 5 and 6: the
// record and its keys stay old or become new together (else the next run
// would find the record converted and its keys never moved, or the other
// way round), and a write-back left undone is reported.
TEST_F(MemberTest, AWriteBackFailingAtAnyPointKeepsTheRecordAndItsKeysTogether) {
  // The save-mode flag comes with the environment, so the member fileblock is closed, the
  // environment replaced and the fileblock opened again under it.
  data_->CloseMemberFile();
  HostEnvironment host = testing::TestHost();
  host.save_mode = true;
  data_->SetEnvironment(host, {});
  ASSERT_TRUE(data_->OpenMemberFile());
  const std::int32_t ref = Add(Member("42"));
  MemberRecord old_record;
  ASSERT_EQ(data_->ReadMember(old_record, ref), ReadStatus::kOk);
  MemberRecord new_record = old_record;
  new_record.SetBankCode("50040000");
  new_record.SetAccountNumber("1234567");
  new_record.SetIban("DE12500400000001234567");
  storage::FileBlock* fb = data_->member_file();
  const std::string stored_old = Stored(fb, ref);
  // For writes, and then for flushes, each round makes the n-th event of that kind fail, with n
  // counting up from 1. The loop stops after the first round whose write-back never reaches the
  // n-th event.
  for (auto op : {platform::MemEnv::IoOp::kWrite, platform::MemEnv::IoOp::kFlush}) {
    bool fired = true;
    int n = 1;
    for (; fired && n < 100; ++n) {
      SCOPED_TRACE(std::string(op == platform::MemEnv::IoOp::kWrite ? "write " : "flush ") + std::to_string(n));
      fired = false;
      int seen = 0;
      mem_.SetFaultHook([&](const platform::MemEnv::IoEvent& e) {
        if (e.op == op && ++seen == n) {
          fired = true;
          return platform::MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5), e.length / 2);
        }
        return platform::MemEnv::FaultAction::Proceed();
      });
      MemberRecord written = new_record;
      const bool ok = data_->WriteMember(old_record, written, ref);
      mem_.SetFaultHook(nullptr);
      MemberRecord read;
      ASSERT_EQ(data_->ReadMember(read, ref), ReadStatus::kOk);
      // The bank code read back tells which state the record ended in. Keys 5 and 6 must then hold
      // exactly one entry each, under the text of that same state.
      const bool now_new = read.BankCode() == "50040000";
      // (The log may complete a step that failed: success, all new.)
      EXPECT_TRUE(ok ? now_new : fired);
      for (int k : {5, 6}) {
        EXPECT_EQ(Find(fb, k, MemberKey(now_new ? new_record : old_record, k)), ref) << k;
        EXPECT_EQ(Find(fb, k, MemberKey(now_new ? old_record : new_record, k)), 0) << k;
        EXPECT_EQ(Entries(fb, k), 1) << k;
      }
      // If the record stayed old, its stored bytes equal those before the attempt. If it became
      // new, it is written back to the old details so the next round starts from the same state.
      if (!now_new) {
        EXPECT_EQ(Stored(fb, ref), stored_old);
      } else {
        MemberRecord back = old_record;
        ASSERT_TRUE(data_->WriteMember(written, back, ref));
      }
    }
    EXPECT_FALSE(fired) << "more events than expected";
    // n ends two past the last round that fired, so n > 3 means rounds 1 and 2 both fired. The
    // write-back therefore had at least two events of this kind.
    EXPECT_GT(n, 3);
  }
}

// ReadMember returns kTooLong for a kind-1 member stored at 2300 bytes, and for one of 3000 bytes
// that exceeds the read buffer. One stored at exactly 2237 bytes reads kOk.
TEST_F(MemberTest, ARecordLongerThanItsKindIsNotForConversion) {
  MemberRecord m = Member("42");
  StampMemberHeader(m);
  std::string plain(reinterpret_cast<const char*>(m.data()), 2300);
  // The last of the 2300 bytes is set, so the stored record carries data after byte 2237.
  plain[2299] = 'T';  // the tail a write-back would cut
  const std::int32_t ref = AddRaw(data_->member_file(), plain);
  MemberRecord read;
  EXPECT_EQ(data_->ReadMember(read, ref), ReadStatus::kTooLong);
  // Longer than the buffer: the engine delivers what fits.
  std::string huge(3000, 'x');
  huge[6] = 1;
  const std::int32_t big = AddRaw(data_->member_file(), huge);
  EXPECT_EQ(data_->ReadMember(read, big), ReadStatus::kTooLong);
  // Exactly the stored length is fine.
  const std::int32_t exact = AddRaw(data_->member_file(), plain.substr(0, 2237));
  EXPECT_EQ(data_->ReadMember(read, exact), ReadStatus::kOk);
  // The raw records are removed again through the engine.
  for (std::int32_t r : {ref, big, exact}) engine_.DeleteVariableRecord(data_->member_file(), r);
}

}  // namespace
}  // namespace zoz::hostdata
