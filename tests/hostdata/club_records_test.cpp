// Club accounts, bookkeeping records and private bank codes in their
// fileblocks; network-mode writes between two stations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "club_data_fixture.h"
#include "hostdata/club_data.h"
#include "storage/errors.h"

namespace zoz::hostdata {
namespace {

using testing::Bank;
using testing::ClubDataTest;

// ---- club accounts ----

class ClubAccountTest : public ClubDataTest {
 protected:
  // Club accounts live in the item fileblock, so every test in this group starts with it open.
  void SetUp() override {
    ClubDataTest::SetUp();
    ASSERT_TRUE(data_->OpenItemFile(true));
  }
  // Builds the key 1 text that a club account of the given kind and details gets, using
  // ClubAccountKey from the code under test.
  static storage::Key KeyOf(int kind, const BankDetails& account) {
    ClubAccountRecord r;
    r.SetKind(static_cast<std::uint8_t>(kind));
    r.SetAccount(account);
    return ClubAccountKey(r);
  }
  // Returns the number of entries in the item fileblock's first key, which these tests use as the
  // count of item records.
  std::int32_t Records() {
    storage::FileBlockInfo info;
    engine_.GetFileBlockInfo(data_->item_file(), &info);
    return info.keys[0].num_entries;
  }

  // The two accounts share their BIC and differ in bank code, account number, IBAN and bank name.
  const BankDetails old_ = Bank("37040044", "532013000", "COBADEFFXXX", "DE89370400440532013000", "Alt");
  const BankDetails new_ = Bank("50040000", "1234567", "COBADEFFXXX", "DE12500400000001234567", "Neu");
};

// With no account stored under the old details, WriteClubAccount with true adds a kind-32 record
// of 167 bytes: a 35-byte header followed by the 132 bytes of the new account. With false, it adds
// a kind-2 record whose key is 13 bytes long.
TEST_F(ClubAccountTest, AnAccountThatIsNotThereIsAdded) {
  SetFailedStatus();
  EXPECT_TRUE(data_->WriteClubAccount(true, new_, old_));
  ExpectFailedStatus();
  const std::int32_t ref = Find(data_->item_file(), 1, KeyOf(32, new_));
  ASSERT_NE(ref, 0);
  EXPECT_EQ(Records(), 1);
  const std::string plain = Plain(data_->item_file(), ref);
  ASSERT_EQ(plain.size(), 167u);
  EXPECT_EQ(plain.substr(0, 35), std::string("\0\0\0\0\x63\x01\x20\0\0\0\0\0\0\0\0\x01\0\x48\x01", 19) +
                                     std::string(16, '\0'));
  EXPECT_EQ(plain.substr(35), std::string(reinterpret_cast<const char*>(new_.data()), 132));

  // As kind 2: keyed by bank code and account number.
  EXPECT_TRUE(data_->WriteClubAccount(false, old_, old_));
  EXPECT_NE(Find(data_->item_file(), 1, KeyOf(2, old_)), 0);
  EXPECT_EQ(KeyOf(2, old_).size(), 13u);
}

// A kind-32 account stored under the old details is rewritten under the same reference. Its key 1
// entry moves from the old text to the new, and no record is added. Header bytes the rewrite does
// not keep come back as zero.
TEST_F(ClubAccountTest, TheAccountWithTheOldDetailsIsRewrittenInPlace) {
  // Stored with bytes beyond the account that the rewrite does not keep.
  ClubAccountRecord stored;
  stored.SetKind(32);
  stored.SetAccount(old_);
  StampHeader(stored);
  // Byte 20 lies in the first 35 bytes, ahead of the account data that starts at offset 35.
  stored.data()[20] = 'x';
  const std::int32_t ref = AddRaw(data_->item_file(), std::string(reinterpret_cast<const char*>(stored.data()), 167));
  engine_.AddKey(data_->item_file(), 1, ref, KeyOf(32, old_));
  ASSERT_TRUE(engine_.StoreOk());

  EXPECT_TRUE(data_->WriteClubAccount(true, new_, old_));
  EXPECT_EQ(Find(data_->item_file(), 1, KeyOf(32, new_)), ref);
  EXPECT_EQ(Find(data_->item_file(), 1, KeyOf(32, old_)), 0);
  EXPECT_EQ(Records(), 1);
  ClubAccountRecord read;
  ASSERT_EQ(data_->ReadItem(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.Account(), new_);
  EXPECT_EQ(read.data()[20], 0);
  EXPECT_EQ(data_->last_read_length(), 167u);
}

TEST_F(ClubAccountTest, OfTwoEqualAccountsTheFirstInKeyOrderIsRewritten) {
  // The first account is added with old details that match no stored account, so it is created
  // new.
  EXPECT_TRUE(data_->WriteClubAccount(true, old_, Bank("1", "1")));
  ClubAccountRecord twin;
  twin.SetKind(32);
  twin.SetAccount(old_);
  StampHeader(twin);
  const std::int32_t second = AddRaw(data_->item_file(), std::string(reinterpret_cast<const char*>(twin.data()), 167));
  engine_.AddKey(data_->item_file(), 1, second, KeyOf(32, old_));
  const std::int32_t first = Find(data_->item_file(), 1, KeyOf(32, old_));
  ASSERT_NE(first, 0);
  // If the raw twin comes first in key order, the record added first is taken to have reference 1.
  const std::int32_t other = first == second ? 1 : second;

  // Only the account found first under the old key moves to the new key. The other keeps its old
  // entry, and there are still two records.
  EXPECT_TRUE(data_->WriteClubAccount(true, new_, old_));
  EXPECT_EQ(Find(data_->item_file(), 1, KeyOf(32, new_)), first);
  EXPECT_EQ(Find(data_->item_file(), 1, KeyOf(32, old_)), other);
  EXPECT_EQ(Records(), 2);
}

// A second conversion from the same old details updates the account the first conversion added.
// The record count stays 1 and the new bank name is read back.
TEST_F(ClubAccountTest, ARepeatedConversionUpdatesTheAccountItAddedBefore) {
  EXPECT_TRUE(data_->WriteClubAccount(true, new_, old_));
  const std::int32_t ref = Find(data_->item_file(), 1, KeyOf(32, new_));
  BankDetails renamed = new_;
  renamed.SetBankName("Neuer Name");
  EXPECT_TRUE(data_->WriteClubAccount(true, renamed, old_));
  EXPECT_EQ(Records(), 1);
  ClubAccountRecord read;
  ASSERT_EQ(data_->ReadItem(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.Account().BankName(), "Neuer Name");
}

// ReadItem returns kTooLong for a kind-2 account stored at 200 bytes. A kind-40 item stored at
// 5000 bytes reads kOk.
TEST_F(ClubAccountTest, AnItemAccountLongerThanItsKindIsNotForConversion) {
  ClubAccountRecord r;
  r.SetKind(2);
  const std::int32_t ref = AddRaw(data_->item_file(), std::string(reinterpret_cast<const char*>(r.data()), 200));
  EXPECT_EQ(data_->ReadItem(r, ref), ReadStatus::kTooLong);
  // Other item kinds are longer by nature.
  r.Clear();
  r.SetKind(40);
  const std::int32_t other = AddRaw(data_->item_file(), std::string(reinterpret_cast<const char*>(r.data()), 5000));
  EXPECT_EQ(data_->ReadItem(r, other), ReadStatus::kOk);
  engine_.DeleteVariableRecord(data_->item_file(), ref);
  engine_.DeleteVariableRecord(data_->item_file(), other);
}

// ---- bookkeeping ----

class BookkeepingTest : public ClubDataTest {
 protected:
  void SetUp() override {
    ClubDataTest::SetUp();
    ASSERT_TRUE(data_->OpenBookkeepingFile());
  }
  // Builds a kind-6 record with texts for keys 2 to 5 and a party account. With number 0, the
  // write assigns the number.
  AccountingRecord Entry(int number = 0) {
    AccountingRecord r;
    r.SetKind(6);
    r.SetEntryNumber(number);
    r.SetKey2Name("Beitrag");
    r.SetKey3Number("815");
    r.SetKey4Prefix("A");
    r.SetKey4Number("12");
    r.SetKey5Text("Mitglied");
    r.SetParty(Bank("37040044", "532013000", "COBADEFFXXX", "DE89370400440532013000"));
    return r;
  }
  std::int32_t Add(AccountingRecord&& r) { return Add(r); }
  // Empty old data and reference 0 make WriteAccountingRecord add a new record. The lookup uses
  // key 1 of the record as the write left it, including any number it assigned.
  std::int32_t Add(AccountingRecord& r) {
    EXPECT_TRUE(data_->WriteAccountingRecord(6, AccountingRecord(), r, 0));
    return Find(data_->bookkeeping_file(), 1, AccountingKey(r, 1));
  }
  // Counts the record slots in use: all slots minus the free ones.
  std::int32_t Slots() {
    storage::FileBlockInfo info;
    engine_.GetFileBlockInfo(data_->bookkeeping_file(), &info);
    return info.num_rec - info.num_free;
  }
};

// Numbering takes the smallest free number for the kind. With 1 and 3 taken, the next number is 2
// and then 4, while kind 8 still starts at 1. Keys 2 to 5 each gain one entry per record.
TEST_F(BookkeepingTest, NewRecordsAreNumberedWithTheSmallestFreeNumber) {
  EXPECT_EQ(data_->NextEntryNumber(6), 1);
  AccountingRecord a = Entry();
  const std::int32_t first = Add(a);
  EXPECT_NE(first, 0);
  EXPECT_EQ(Find(data_->bookkeeping_file(), 1, std::string("\x06\x80\0\0\x01", 5)), first);
  Add(Entry(3));
  EXPECT_EQ(data_->NextEntryNumber(6), 2);
  EXPECT_EQ(data_->NextEntryNumber(8), 1);
  AccountingRecord b = Entry();
  Add(b);
  EXPECT_EQ(b.EntryNumber(), 2);
  EXPECT_EQ(data_->NextEntryNumber(6), 4);
  for (int k = 2; k <= 5; ++k) EXPECT_EQ(Entries(data_->bookkeeping_file(), k), 3) << k;
}

// Lines are packed after the 971-byte fixed part as a count byte, then a length byte and the text
// of each non-blank line, then the free text. Here the stored size is 971 + 1 + 11 + 11 + 512. A
// read gives the two lines back in order and leaves the third empty.
TEST_F(BookkeepingTest, LinesAndFreeTextRoundTripPacked) {
  AccountingRecord r = Entry();
  r.SetLine(0, "Zeile eins");
  r.SetLine(1, "  ");
  r.SetLine(2, "Zeile drei");
  r.SetFreeText(std::string(512, 'f'));
  const std::int32_t ref = Add(r);
  // The caller's buffer holds the packed form.
  EXPECT_EQ(r.data()[971], 2);
  const std::string plain = Plain(data_->bookkeeping_file(), ref);
  ASSERT_EQ(plain.size(), 971u + 1 + 11 + 11 + 512);
  EXPECT_EQ(plain.substr(971, 23), "\x02\x0AZeile eins\x0AZeile drei");
  EXPECT_EQ(plain.back(), 'f');
  // ChangedBy is stored at offset 19 as a length byte followed by its text.
  EXPECT_EQ(plain.substr(19, 10), "\x09Kassierer");

  AccountingRecord read;
  ASSERT_EQ(data_->ReadAccountingRecord(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.Line(0), "Zeile eins");
  EXPECT_EQ(read.Line(1), "Zeile drei");
  EXPECT_EQ(read.Line(2), "");
  EXPECT_EQ(read.FreeText(), std::string(512, 'f'));

  // With no lines and no free text, only the fixed part and the count byte remain, which gives 972
  // bytes.
  AccountingRecord empty = Entry();
  EXPECT_EQ(Plain(data_->bookkeeping_file(), Add(empty)).size(), 972u);
}

// Changing only the party rewrites the record with the user name as ChangedBy. All five keys keep
// their single entry under the old texts. A changed key 2 name then moves that key's entry to the
// new text.
TEST_F(BookkeepingTest, AConvertedPartyRewritesTheRecordAndNoKey) {
  const std::int32_t ref = Add(Entry());
  AccountingRecord old_record;
  ASSERT_EQ(data_->ReadAccountingRecord(old_record, ref), ReadStatus::kOk);
  AccountingRecord new_record = old_record;
  new_record.SetParty(Bank("50040000", "1234567", "COBADEFFXXX", "DE12500400000001234567"));
  data_->SetUserName("Pr\xFC" "fer");
  SetFailedStatus();
  EXPECT_TRUE(data_->WriteAccountingRecord(6, old_record, new_record, ref));
  ExpectFailedStatus();
  AccountingRecord read;
  ASSERT_EQ(data_->ReadAccountingRecord(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.Party().BankCode(), "50040000");
  EXPECT_EQ(read.ChangedBy(), "Pr\xFC" "fer");
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(Find(data_->bookkeeping_file(), k, AccountingKey(old_record, k)), ref) << k;
    EXPECT_EQ(Entries(data_->bookkeeping_file(), k), 1) << k;
  }
  // A changed key text moves its entry.
  AccountingRecord renamed = read;
  renamed.SetKey2Name("Spende");
  EXPECT_TRUE(data_->WriteAccountingRecord(6, read, renamed, ref));
  EXPECT_EQ(Find(data_->bookkeeping_file(), 2, AccountingKey(renamed, 2)), ref);
  EXPECT_EQ(Find(data_->bookkeeping_file(), 2, AccountingKey(read, 2)), 0);
  // Kinds without a known layout are not written.
  EXPECT_FALSE(data_->WriteAccountingRecord(7, read, renamed, ref));
}

// Writing back a record with number 0 assigns the smallest free number, 1 here, into the caller's
// record. It also moves the key 1 entry from number 5 to number 1.
TEST_F(BookkeepingTest, ARecordNumberedOnItsUpdateMovesItsFirstKey) {
  const std::int32_t ref = Add(Entry(5));
  AccountingRecord old_record;
  ASSERT_EQ(data_->ReadAccountingRecord(old_record, ref), ReadStatus::kOk);
  AccountingRecord zero = old_record;
  zero.SetEntryNumber(0);
  EXPECT_TRUE(data_->WriteAccountingRecord(6, old_record, zero, ref));
  EXPECT_EQ(zero.EntryNumber(), 1);
  EXPECT_EQ(Find(data_->bookkeeping_file(), 1, AccountingKey(zero, 1)), ref);
  EXPECT_EQ(Find(data_->bookkeeping_file(), 1, AccountingKey(old_record, 1)), 0);
}

// A number already taken makes the unique key 1 refuse the add after the old entry has been
// deleted. The write returns false and the old entry is put back, so both records stay findable
// and key 1 has two entries.
TEST_F(BookkeepingTest, WhenTheNewKeyCannotBeAddedTheOldEntryIsPutBack) {
  const std::int32_t taken = Add(Entry(1));
  const std::int32_t ref = Add(Entry(2));
  AccountingRecord old_record;
  ASSERT_EQ(data_->ReadAccountingRecord(old_record, ref), ReadStatus::kOk);
  AccountingRecord clash = old_record;
  clash.SetEntryNumber(1);  // key 1 is unique: the add fails after the delete
  EXPECT_FALSE(data_->WriteAccountingRecord(6, old_record, clash, ref));
  EXPECT_EQ(Find(data_->bookkeeping_file(), 1, AccountingKey(old_record, 1)), ref);
  EXPECT_EQ(Find(data_->bookkeeping_file(), 1, AccountingKey(clash, 1)), taken);
  EXPECT_EQ(Entries(data_->bookkeeping_file(), 1), 2);
}

// An add with a number already in use fails on key 1. It gives back the record slot and leaves
// every key with only the first record's entry.
TEST_F(BookkeepingTest, AnAddWhoseKeyFailsIsUndone) {
  Add(Entry(1));
  const std::int32_t slots = Slots();
  AccountingRecord clash = Entry(1);
  EXPECT_FALSE(data_->WriteAccountingRecord(6, AccountingRecord(), clash, 0));
  EXPECT_EQ(Slots(), slots);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Entries(data_->bookkeeping_file(), k), 1) << k;
}

TEST_F(BookkeepingTest, AnAddWhoseLaterKeyFailsTakesBackTheKeysBefore) {
  // A bookkeeping fileblock whose key 3 is too short for its key texts.
  data_->CloseBookkeepingFile();
  storage::KeyDescriptions keys{};
  // Every key but key 1 allows duplicates. Key 3 is only 5 bytes long and the others 15, and key 1
  // is then set to 20.
  for (int k = 0; k < 5; ++k) keys[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>(k == 2 ? 5 : 15), k != 0};
  keys[0].length = 20;
  // The fileblock is created through the engine directly before the open, so OpenBookkeepingFile
  // opens it and does not create its own.
  engine_.CreateFileBlock("/daten/000000_0000_000001_Fibu_Dat;/daten/000000_0000_000001_Fibu_Idx", 256, 5, keys);
  ASSERT_TRUE(engine_.StoreOk());
  ASSERT_TRUE(data_->OpenBookkeepingFile());
  AccountingRecord r = Entry();
  // The add fails at key 3 and takes back the entries already made for keys 1 and 2, along with
  // the record slot.
  EXPECT_FALSE(data_->WriteAccountingRecord(6, AccountingRecord(), r, 0));
  EXPECT_EQ(Slots(), 0);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Entries(data_->bookkeeping_file(), k), 0) << k;
}

// Save mode, a write failing at each point of an add in turn: the record
// is added with all five keys or not at all.
TEST_F(BookkeepingTest, AnAddFailingAtAnyWriteIsAllOrNothing) {
  data_->CloseBookkeepingFile();
  HostEnvironment host = testing::TestHost();
  host.save_mode = true;
  data_->SetEnvironment(host, {});
  ASSERT_TRUE(data_->OpenBookkeepingFile());
  Add(Entry());
  bool fired = true;
  int n = 1;
  // Each round makes the n-th write of one add fail. Afterwards the entry counts of keys 1 to 5
  // and the used slots must all have grown together, or all stayed the same. The result is true
  // exactly when no fault fired.
  for (; fired && n < 200; ++n) {
    SCOPED_TRACE(n);
    const std::int32_t slots = Slots();
    const std::int32_t entries = Entries(data_->bookkeeping_file(), 1);
    fired = false;
    int seen = 0;
    mem_.SetFaultHook([&](const platform::MemEnv::IoEvent& e) {
      if (e.op == platform::MemEnv::IoOp::kWrite && ++seen == n) {
        fired = true;
        return platform::MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5));
      }
      return platform::MemEnv::FaultAction::Proceed();
    });
    AccountingRecord r = Entry();
    const bool ok = data_->WriteAccountingRecord(6, AccountingRecord(), r, 0);
    mem_.SetFaultHook(nullptr);
    EXPECT_EQ(ok, !fired);
    const bool added = Entries(data_->bookkeeping_file(), 1) == entries + 1;
    for (int k = 2; k <= 5; ++k) {
      EXPECT_EQ(Entries(data_->bookkeeping_file(), k), added ? entries + 1 : entries) << k;
    }
    EXPECT_EQ(Slots() > slots, added);
    if (added) {
      AccountingRecord read;
      EXPECT_EQ(data_->ReadAccountingRecord(read, Find(data_->bookkeeping_file(), 1, AccountingKey(r, 1))),
                ReadStatus::kOk);
    }
  }
  EXPECT_FALSE(fired) << "more writes than expected";
  // n ends two past the last round that fired, so n > 10 means at least nine rounds fired and one
  // add wrote at least nine times.
  EXPECT_GT(n, 10);  // the add writes at many points
}

// Each tail follows the 971-byte fixed part. A lone count byte of 0x0B, and a line whose length
// byte is 0x1F, both give kDamaged. A zero count followed by three bytes gives kTooLong, and a
// single 3-byte line reads kOk.
TEST_F(BookkeepingTest, InconsistentOrOverlongTailsAreRefused) {
  AccountingRecord r = Entry(9);
  StampHeader(r);
  std::string fixed(reinterpret_cast<const char*>(r.data()), 971);
  const struct {
    std::string tail;
    ReadStatus want;
  } cases[] = {
      {std::string(1, '\x0B'), ReadStatus::kDamaged},
      {"\x01\x1F" + std::string(31, 'a'), ReadStatus::kDamaged},
      {std::string("\x00", 1) + "abc", ReadStatus::kTooLong},
      {std::string("\x01\x03", 2) + "abc", ReadStatus::kOk},
  };
  for (const auto& c : cases) {
    const std::int32_t ref = AddRaw(data_->bookkeeping_file(), fixed + c.tail);
    AccountingRecord read;
    EXPECT_EQ(data_->ReadAccountingRecord(read, ref), c.want) << ref;
    // Each case's record is deleted after its read, so the next case is added on its own.
    engine_.DeleteVariableRecord(data_->bookkeeping_file(), ref);
  }
}

// ---- private bank codes ----

class BankCodeTest : public ClubDataTest {
 protected:
  // Opens the global fileblock and returns the reference stored under key 1 for the given bank
  // code, or 0 if there is none.
  std::int32_t FindCode(const char* code) {
    EXPECT_TRUE(data_->OpenGlobalFile());
    BankCodeRecord probe;
    probe.SetBankCode(code);
    const std::int32_t ref = Find(data_->global_file(), 1, BankCodeKey(probe));
    return ref;
  }
};

// A seven-digit code and an empty code both give kNothing, and neither creates the global data
// file.
TEST_F(BankCodeTest, SevenDigitsLeaveTheDatabaseAlone) {
  EXPECT_EQ(data_->RefreshPrivateBankCode("9999999", "Bank"), BankCodeRefresh::kNothing);
  EXPECT_EQ(data_->RefreshPrivateBankCode("", "Bank"), BankCodeRefresh::kNothing);
  EXPECT_FALSE(mem_.FileExists("/daten/000000_0000_000000_Global_Dat.clb"));
}

// An eight-digit code is first added as a 75-byte record whose byte 6 holds 30. A second refresh
// reports kUpdated on the same reference, cuts the 40-character name to 30 and leaves one key
// entry.
TEST_F(BankCodeTest, AnEntryIsAddedOnceAndThenUpdated) {
  EXPECT_EQ(data_->RefreshPrivateBankCode("50040000", "Neue Bank"), BankCodeRefresh::kAdded);
  // RefreshPrivateBankCode leaves the global fileblock closed after it returns.
  EXPECT_EQ(data_->global_file(), nullptr);
  const std::int32_t ref = FindCode("50040000");
  ASSERT_NE(ref, 0);
  const std::string plain = Plain(data_->global_file(), ref);
  ASSERT_EQ(plain.size(), 75u);
  // Code and name are each stored as a length byte followed by their text: 0x08 plus eight digits,
  // then 0x09 plus "Neue Bank".
  EXPECT_EQ(plain.substr(35, 19), "\x08" "50040000\x09Neue Bank");
  EXPECT_EQ(plain[6], 30);
  data_->CloseGlobalFile();

  const std::string long_name(40, 'L');
  EXPECT_EQ(data_->RefreshPrivateBankCode("50040000", long_name), BankCodeRefresh::kUpdated);
  EXPECT_EQ(FindCode("50040000"), ref);
  BankCodeRecord read;
  ASSERT_EQ(data_->ReadBankCode(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.BankName(), std::string(30, 'L'));
  storage::FileBlockInfo info;
  engine_.GetFileBlockInfo(data_->global_file(), &info);
  EXPECT_EQ(info.keys[0].num_entries, 1);
  data_->CloseGlobalFile();
}

// With a kind-30 entry for "1234567" already stored, refreshing "12345670" reports kAdded. A
// lookup of "01234567" still finds the earlier entry, named "Privat".
TEST_F(BankCodeTest, OtherEntriesKeepTheirPlace) {
  ASSERT_TRUE(data_->OpenGlobalFile());
  BankCodeRecord other;
  other.SetKind(30);
  other.SetBankCode("1234567");
  other.SetBankName("Privat");
  EXPECT_TRUE(data_->AddBankCode(other));
  data_->CloseGlobalFile();
  EXPECT_EQ(data_->RefreshPrivateBankCode("12345670", "Neu"), BankCodeRefresh::kAdded);
  const std::int32_t ref = FindCode("01234567");
  ASSERT_NE(ref, 0);
  BankCodeRecord read;
  ASSERT_EQ(data_->ReadBankCode(read, ref), ReadStatus::kOk);
  EXPECT_EQ(read.BankName(), "Privat");
  data_->CloseGlobalFile();
}

// ---- network mode ----

class NetworkTest : public ::testing::Test {
 protected:
  // Each station has its own environment wrapper, engine and data set, all over the one shared
  // MemEnv, so both stations see the same files.
  struct Station {
    explicit Station(platform::MemEnv& files) : env(&files), engine(env) {}
    testing::QuickEnv env;
    storage::Storage engine;
    std::unique_ptr<ClubDataSet> data;
  };

  // Both stations start their engines with true, select club 1 under their own user name and open
  // the item and member fileblocks.
  void SetUp() override {
    ASSERT_TRUE(mem_.CreateDirectories("/daten").ok());
    for (auto* s : {&a_, &b_}) {
      ASSERT_TRUE(OpenHostStorage(s->engine, true));
      s->data = std::make_unique<ClubDataSet>(s->env, s->engine, testing::TestHost(true), InstallationCodes{});
      s->data->SelectClub("1");
      s->data->SetUserName("Station");
      ASSERT_TRUE(s->data->OpenItemFile(true));
      ASSERT_TRUE(s->data->OpenMemberFile());
    }
  }
  // Each data set is destroyed before its engine is closed. CheckFileBlock must then report
  // nothing for either shared fileblock, records included.
  void TearDown() override {
    for (auto* s : {&a_, &b_}) {
      s->data.reset();
      CloseHostStorage(s->engine);
    }
    for (const char* stem : {"000000_0000_000001_Daten", "000000_0000_000001_Item"}) {
      const std::string name = std::string("/daten/") + stem + "_Dat;/daten/" + stem + "_Idx";
      EXPECT_TRUE(storage::CheckFileBlock(mem_, name, {"clb", "clb"}, {.records = true}).empty()) << stem;
    }
  }

  platform::MemEnv mem_;
  Station a_{mem_};
  Station b_{mem_};
};

// A write holds the fileblock lock only for its own duration unless the caller already holds it.
// While the other station holds the lock, a write fails and changes nothing. One station's writes
// are seen by the other station's reads, key lookups and club account writes.
TEST_F(NetworkTest, WritesHoldTheFileBlockLockAndTheOtherStationSeesThem) {
  MemberRecord m;
  m.SetKind(1);
  m.SetMemberNumber("42");
  m.SetBankCode("37040044");
  std::int32_t ref = 0;
  ASSERT_TRUE(a_.data->AddMember(m, &ref));
  EXPECT_FALSE(a_.engine.FileBlockLocked(a_.data->member_file()));

  MemberRecord seen;
  ASSERT_EQ(b_.data->ReadMember(seen, ref), ReadStatus::kOk);
  EXPECT_EQ(seen.BankCode(), "37040044");

  // While B holds the lock, A cannot write; nothing changes.
  MemberRecord changed = seen;
  changed.SetBankCode("50040000");
  // BeginWrite returns false here yet leaves the lock held. Its result is handed back to EndWrite,
  // which releases the lock.
  const bool b_locked = b_.data->BeginWrite(b_.data->member_file());
  EXPECT_FALSE(b_locked);
  EXPECT_TRUE(b_.engine.FileBlockLocked(b_.data->member_file()));
  EXPECT_FALSE(a_.data->WriteMember(seen, changed, ref));
  // A's environment recorded at least one sleep during the refused write.
  EXPECT_GT(a_.env.sleeps, 0);
  b_.data->EndWrite(b_.data->member_file(), b_locked);
  EXPECT_FALSE(b_.engine.FileBlockLocked(b_.data->member_file()));

  // A caller holding the lock keeps it across the write.
  const bool a_locked = a_.data->BeginWrite(a_.data->member_file());
  EXPECT_TRUE(a_.data->WriteMember(seen, changed, ref));
  EXPECT_TRUE(a_.engine.FileBlockLocked(a_.data->member_file()));
  a_.data->EndWrite(a_.data->member_file(), a_locked);
  EXPECT_FALSE(a_.engine.FileBlockLocked(a_.data->member_file()));

  ASSERT_EQ(b_.data->ReadMember(seen, ref), ReadStatus::kOk);
  EXPECT_EQ(seen.BankCode(), "50040000");
  std::int32_t found = 0;
  b_.engine.FindKey(b_.data->member_file(), 6, found, MemberKey(changed, 6));
  EXPECT_EQ(found, ref);

  // A club account written by A is found by B's next write: no second one.
  const BankDetails account = Bank("50040000", "1", "COBADEFFXXX", "DE12500400000000000001");
  EXPECT_TRUE(a_.data->WriteClubAccount(true, account, account));
  // B's write of the same details finds the account A wrote, so the item fileblock still holds one
  // entry.
  EXPECT_TRUE(b_.data->WriteClubAccount(true, account, account));
  storage::FileBlockInfo info;
  b_.engine.GetFileBlockInfo(b_.data->item_file(), &info);
  EXPECT_EQ(info.keys[0].num_entries, 1);
}

}  // namespace
}  // namespace zoz::hostdata
