// The bank and SEPA directories: the builders, the lookups over what they
// wrote, records read within their buffers, and the engine state the
// lookups leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "banking/directory_format.h"
#include "banking/directory_fixture.h"

namespace zoz::banking {
namespace {

using testing::Bank;
using testing::Directories;
using testing::kAppData;
using testing::Rule;

// One line of the bank code file; rule empty gives the 168-character form.
std::string BankLine(std::string_view code, char kind, std::string_view name, std::string_view bic,
                     std::string_view method, char marker = 'U', char deletion = '0',
                     std::string_view successor = "00000000", std::string_view rule = "000000") {
  // Cuts s to width and pads it with blanks on the right, so every field has a fixed width.
  auto field = [](std::string_view s, std::size_t width) {
    std::string f(s.substr(0, width));
    f.resize(width, ' ');
    return f;
  };
  // Widths 8+1+58+5+35+27+5+11+2+6+1+1+8 give 168 characters, and the default six-character rule
  // field makes 174, the two lengths the parser accepts.
  std::string line = field(code, 8) + kind + field(name, 58) + field("10115", 5) + field("Berlin", 35) +
                     field(name, 27) + field("", 5) + field(bic, 11) + field(method, 2) + "000001" + marker +
                     deletion + field(successor, 8) + std::string(rule);
  // The error for a line with one character erased reads "length 173", so the parser counts the
  // length without this CRLF.
  return line + "\r\n";
}

TEST(BankDirectory, LookupsOverABuiltFile) {
  Directories d;
  // Covers a main entry with its branch, a deletion-announced bank with successor and rule field,
  // a bank with only a secondary entry in the 168-wide form, and a name longer than 30 characters.
  const std::string file = BankLine("10020030", '1', "Bank Eins", "BANKDEFF", "13") +
                           BankLine("10020030", '2', "Bank Eins Filiale", "", "13") +
                           BankLine("20030040", '1', "Bank Zwei", "ZWEIDEFFXXX", "A0", 'D', '1', "10020030", "000101") +
                           BankLine("30040050", '2', "Nur Filiale", "", "06", 'U', '0', "00000000", "") +  // 168 wide
                           BankLine("40050060", '1', "Sehr langer Name einer Bank die mehr als dreissig hat",
                                    "LANGDEFF123", "09");
  std::vector<BankDirectoryEntry> entries;
  std::vector<std::string> errors;
  // errors[0] is only evaluated when the parse fails, so it is not read from an empty vector on
  // success.
  ASSERT_TRUE(ParseBankCodeFile(file, entries, errors)) << errors[0];
  ASSERT_EQ(entries.size(), 5u);
  d.WriteBanks(entries);

  BankDirectoryRecord rec;
  ASSERT_TRUE(d.banks.FindBank("10020030", rec));
  EXPECT_EQ(rec.bank_code, 10020030);
  EXPECT_EQ(rec.bic, "BANKDEFFXXX");  // 8 characters: XXX appended
  EXPECT_EQ(rec.method_code, "13");
  EXPECT_EQ(rec.method_number, 13);
  EXPECT_EQ(rec.name, "Bank Eins");
  EXPECT_EQ(rec.iban_rule, 0);

  // Blanks around the code are trimmed before the lookup.
  ASSERT_TRUE(d.banks.FindBank(" 20030040 ", rec));  // trimmed
  EXPECT_EQ(rec.bic, "ZWEIDEFFXXX");  // 11 characters unchanged
  // Method code "A0" maps to number 100.
  EXPECT_EQ(rec.method_number, 100);
  EXPECT_EQ(rec.change_marker, 'D');
  EXPECT_EQ(rec.deletion_announced, 1);
  EXPECT_EQ(rec.successor, 10020030);
  // The rule field "000101" comes out as IBAN rule 1.
  EXPECT_EQ(rec.iban_rule, 1);

  // Only a secondary entry: no bank for FindBank, a name for BankNameOf.
  EXPECT_FALSE(d.banks.FindBank("30040050", rec));
  // A failed FindBank resets rec: the values of the previous successful lookup are gone.
  EXPECT_EQ(rec.bank_code, 0);
  EXPECT_EQ(rec.bic, "");
  EXPECT_EQ(d.banks.BankNameOf("30040050"), "Nur Filiale");
  EXPECT_EQ(d.banks.BankNameOf("10020030"), "Bank Eins");
  // Names are read up to 30 characters.
  EXPECT_EQ(d.banks.BankNameOf("40050060"), "Sehr langer Name einer Bank di");
  // Missing and malformed codes find nothing.
  for (const char* code : {"99999999", "", "1002003x", "abc"}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(d.banks.FindBank(code, rec));
    EXPECT_EQ(d.banks.BankNameOf(code), "");
  }
}

// BankCodeValue gives 0 for any non-digit inside; '/' and ':' are the characters just below '0'
// and just above '9', and "\xB9" is a byte above 0x7F, negative where char is signed.
TEST(BankDirectory, BankCodeValuesAndTexts) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"10020030", 10020030}, {"99999999", 99999999}, {"00000001", 1}, {"01234567", 1234567},
      {" 10020030 ", 10020030}, {"1234", 1234}, {"", 0}, {"1002003x", 0}, {"1002/030", 0},
      {"1002:030", 0}, {"\xB9" "1002030", 0}, {"1002 030", 0}, {"100200301", 10020030},  // at most 8 read
  };
  // "100200301" gives 10020030: only the first 8 characters are read.
  for (const auto& c : cases) EXPECT_EQ(BankCodeValue(c.text), c.value) << c.text;
  EXPECT_EQ(FormatBankCode(10020030), "10020030");
  // FormatBankCode right-aligns the value in 8 characters, padding with blanks.
  EXPECT_EQ(FormatBankCode(1234), "    1234");
  EXPECT_EQ(FormatBankCode(0), "       0");
}

TEST(BankDirectory, BadLinesAreReportedAndTheOldDirectoryStays) {
  Directories d;
  d.WriteBanks({Bank(10020030, "13", "BANKDEFF")});
  std::string before;
  // The current data file is kept so the test can show a failed build leaves it byte for byte
  // unchanged.
  ASSERT_TRUE(d.env.GetFileBytes("/appdata/BLZ.DAT", &before));

  const std::string good = BankLine("20030040", '1', "Gut", "GUTDEFFXXX", "06");
  std::string bad_length = BankLine("20030041", '1', "Kurz", "", "06");
  // Erasing one character turns the 174-character line into 173.
  bad_length.erase(20, 1);
  const std::string file = good + bad_length + BankLine("2003004x", '1', "X", "", "06") +
                           BankLine("20030042", '3', "X", "", "06") + BankLine("20030043", '1', "X", "", "?1") +
                           BankLine("20030044", '1', "X", "", "06", 'Q') + "\n" + good;
  d.env.SetFileBytes("/appdata/blz.txt", file);
  const DirectoryBuild build = BuildBankDirectory(d.env, "/appdata/blz.txt", kAppData);
  EXPECT_FALSE(build.ok);
  // All bad lines are reported in one run, not just the first.
  EXPECT_EQ(build.errors, (std::vector<std::string>{
                              "line 2: length 173, not 168 or 174", "line 3: bad bank code",
                              "line 4: bad main-entry mark", "line 5: bad check-digit method",
                              "line 6: bad change marker", "line 8: second main entry"}));
  std::string after;
  ASSERT_TRUE(d.env.GetFileBytes("/appdata/BLZ.DAT", &after));
  EXPECT_EQ(after, before);
  BankDirectoryRecord rec;
  EXPECT_TRUE(d.banks.FindBank("10020030", rec));
  // No half-written replacement file is left behind after the failed build.
  EXPECT_FALSE(d.env.FileExists("/appdata/BLZ-new.DAT"));

  // A missing source file is an error of its own.
  EXPECT_FALSE(BuildBankDirectory(d.env, "/appdata/none.txt", kAppData).ok);
}

TEST(BankDirectory, ADirectoryThatCannotBeOpenedAnswersNothing) {
  Directories d;  // nothing written
  BankDirectoryRecord rec;
  // Set beforehand so the test can show the failed lookup clears it.
  rec.bank_code = 5;
  EXPECT_FALSE(d.banks.Open());
  EXPECT_FALSE(d.banks.FindBank("10020030", rec));
  EXPECT_EQ(rec.bank_code, 0);
  EXPECT_EQ(d.banks.BankNameOf("10020030"), "");
  IbanRuleRecord rule;
  EXPECT_FALSE(d.rules.ReadIbanRule(1, rule));
  // An unopenable SEPA directory also answers nothing, both by record reference and by scan.
  EXPECT_TRUE(d.rules.Scan(2, "\x05" "13").empty());

  // Written later, it is opened by the next lookup.
  d.WriteBanks({Bank(10020030, "13", "BANKDEFF")});
  // A failed open is not remembered: the next lookup tries again and finds the newly written file.
  EXPECT_TRUE(d.banks.FindBank("10020030", rec));
}

TEST(BankDirectory, LookupsKeepTheEngineStatusAndSetTheExtensions) {
  Directories d;
  d.WriteBanks({Bank(10020030, "13", "BANKDEFF")});
  d.WriteRules({Rule(10020030, 0x4)});
  // The caller's status, not ok with error 10200, is put into the engine first; lookups that
  // succeed and ones that fail must both leave it as it was.
  const storage::StoreStatus caller{false, 10200};
  BankDirectoryRecord rec;
  IbanRuleRecord rule;

  d.engine.RestoreStatus(caller);
  EXPECT_TRUE(d.banks.FindBank("10020030", rec));
  EXPECT_EQ(d.engine.StoreError(), 10200);
  EXPECT_FALSE(d.banks.FindBank("99999999", rec));
  EXPECT_EQ(d.engine.StoreError(), 10200);
  // After a bank lookup the engine is left on the bank directory's upper-case extensions.
  EXPECT_EQ(d.engine.DataExtension(), "DAT");
  EXPECT_EQ(d.engine.IndexExtension(), "IDX");

  // The SEPA directory's first open leaves "spa" behind, later calls "dat"/"idx".
  EXPECT_TRUE(d.rules.Open());
  EXPECT_EQ(d.engine.DataExtension(), "spa");
  EXPECT_EQ(d.engine.IndexExtension(), "spa");
  EXPECT_TRUE(d.rules.Open());
  EXPECT_EQ(d.engine.DataExtension(), "dat");
  EXPECT_EQ(d.engine.IndexExtension(), "idx");
  // Scan kind 1 matches on the bank code key; the reference of the first hit is what ReadIbanRule
  // takes.
  EXPECT_TRUE(d.rules.ReadIbanRule(d.rules.Scan(1, "\x05" "10020030")[0].ref, rule));
  EXPECT_EQ(d.engine.StoreError(), 10200);
  EXPECT_FALSE(d.engine.StoreOk());
  // A bank lookup after SEPA calls switches the extensions back to the bank directory's.
  d.banks.BankNameOf("10020030");
  EXPECT_EQ(d.engine.DataExtension(), "DAT");
  EXPECT_EQ(d.engine.StoreError(), 10200);

  // A failed open leaves "spa" as well.
  Directories empty;
  EXPECT_FALSE(empty.rules.Open());
  EXPECT_EQ(empty.engine.DataExtension(), "spa");
  EXPECT_EQ(empty.engine.IndexExtension(), "spa");

  // After the engine was stopped and started again, the directories open anew.
  d.engine.ExitStorage();
  ASSERT_GT(d.engine.InitStorage(storage::kSingleUser, 16), 0);
  EXPECT_TRUE(d.banks.FindBank("10020030", rec));
  EXPECT_TRUE(d.rules.Open());
  EXPECT_EQ(d.rules.Scan(1, "\x05" "10020030").size(), 1u);
}

TEST(BankDirectory, OverlongFieldsAreCutToTheirCapacity) {
  Directories d;
  d.WriteBanks({Bank(10020030, "13", "BANKDEFF")});
  // Length bytes above their capacities: BIC 200, method code 9, name 255.
  std::string bytes;
  ASSERT_TRUE(d.env.GetFileBytes("/appdata/BLZ.DAT", &bytes));
  const std::size_t at = bytes.find("BANKDEFF");
  ASSERT_NE(at, std::string::npos);
  // The byte before the BIC text is its length byte at kBicOffset, so stepping back one byte and
  // then the offset gives the start of the record.
  const std::size_t record = at - 1 - format::kBicOffset;
  bytes[record + format::kBicOffset] = static_cast<char>(200);
  bytes[record + format::kMethodCodeOffset] = 9;
  bytes[record + format::kBankNameOffset] = static_cast<char>(255);
  d.env.SetFileBytes("/appdata/BLZ.DAT", bytes);
  BankDirectoryRecord rec;
  ASSERT_TRUE(d.banks.FindBank("10020030", rec));
  // The BIC length is clamped to 11 characters; only the first 8 are the stored text.
  EXPECT_EQ(rec.bic.size(), 11u);
  EXPECT_EQ(rec.bic.substr(0, 8), "BANKDEFF");
  // A method code length of 9 still yields the two stored characters.
  EXPECT_EQ(rec.method_code, "13");
  // A name length of 255 is clamped to 30 characters.
  EXPECT_EQ(rec.name.size(), 30u);
}

TEST(SepaDirectory, KeysScansAndRecordsLongerThanTheBuffer) {
  IbanRuleRecord r = Rule(10020030, 0x4);
  r.method_code = "13";
  r.bank_code_pattern = "?100?0030";
  r.iban_rule = 36;
  // Every key starts with the byte \x05; kind 1 adds the bank code, kind 2 the method code, kind 3
  // the pattern as written.
  EXPECT_EQ(IbanRuleKey(r, 1), "\x05" "10020030");
  EXPECT_EQ(IbanRuleKey(r, 2), "\x05" "13");
  EXPECT_EQ(IbanRuleKey(r, 3), "\x05?100?0030");
  // Kind 4 holds the rule number as two bytes, high byte first: 36 is 0x00 0x24.
  EXPECT_EQ(IbanRuleKey(r, 4), std::string("\x05\x00\x24", 3));
  IbanRuleRecord absent = Rule(9'999'999, 0);
  absent.bank_code_pattern = " ?1234  ";
  absent.iban_rule = 1;
  // For this record, kinds 1, 3 and 4 and the out-of-range kinds 0 and 5 give no key, while kind 2
  // with an empty method code gives the bare prefix byte.
  for (int k : {1, 3, 4, 0, 5}) EXPECT_EQ(IbanRuleKey(absent, k), "") << k;
  EXPECT_EQ(IbanRuleKey(absent, 2), "\x05");

  // Records as stored: duplicates in order, records of another type keyless.
  Directories d;
  IbanRuleRecord other = r;
  other.record_type = 7;
  IbanRuleRecord second = Rule(10020030, 0x1, 5, 9);
  d.WriteRules({r, other, second, Rule(10020031, 0x1)});
  ASSERT_TRUE(d.rules.Open());
  // Both records for 10020030 come back in the order they were written; the record of type 7 is
  // not among them.
  const auto bank = d.rules.Scan(1, "\x05" "10020030");
  ASSERT_EQ(bank.size(), 2u);
  EXPECT_EQ(bank[0].record->flags, 0x4u);
  EXPECT_EQ(bank[1].record->flags, 0x1u);
  EXPECT_EQ(bank[1].record->first_account, 5);
  // Scans match by key prefix: "1002003" also takes in 10020031, two plus one records.
  EXPECT_EQ(d.rules.Scan(1, "\x05" "1002003").size(), 3u);
  EXPECT_EQ(d.rules.Scan(2, "\x05" "13").size(), 1u);
  EXPECT_EQ(d.rules.Scan(3, "\x05?").size(), 1u);
  EXPECT_EQ(d.rules.Scan(4, IbanRuleKey(r, 4)).size(), 1u);
  // An empty key finds nothing, not everything.
  EXPECT_TRUE(d.rules.Scan(1, "").empty());

  // A stored record of 300 bytes is read up to its first 185.
  Directories fresh;
  fresh.WriteRules({});
  storage::FileBlock* fb = nullptr;
  storage::Storage& e = fresh.engine;
  // The extensions are set by hand because the engine's current extensions decide which files
  // OpenFileBlock opens.
  e.SetDataExtension("dat");
  e.SetIndexExtension("idx");
  e.OpenFileBlock(fb, "/appdata/Sepa", {});
  ASSERT_TRUE(e.StoreOk());
  // The encoded rule sits at the front, and filler bytes fill the rest of the 300-byte record.
  std::string big(300, '\x7f');
  const format::RuleRecordBytes bytes = format::EncodeRuleRecord(Rule(20030040, 0x10004, 1, 2));
  std::memcpy(big.data(), bytes.data(), bytes.size());
  std::int32_t ref = 0;
  e.AddVariableRecord(fb, ref, big.data(), big.size());
  ASSERT_TRUE(e.StoreOk());
  e.CloseFileBlock(fb);
  testing::ExpectSoundFileBlocks(fresh.env);
  IbanRuleRecord read;
  // Only the leading part of the record is decoded, so the filler after it does not change the
  // result.
  EXPECT_TRUE(fresh.rules.ReadIbanRule(ref, read));
  EXPECT_EQ(read.bank_code, 20030040);
  EXPECT_EQ(read.flags, 0x10004u);
  EXPECT_EQ(read.last_account, 2);
}

TEST(SepaDirectory, RuleListParsing) {
  const std::string header =
      "record_type\tmethod_code\tbank_code\treplacement_bank_code\treplacement_bic\tfirst_account\t"
      "last_account\tflags\tmin_digits\tmax_digits\trequired_digits\tbank_code_pattern\taccount_pattern\t"
      "replacement_account\tsecond_method_code\tiban_rule\tnote\n";
  const std::string text = header +
                           "5\t\t10020200\t50020200\tBHFBDEFF500\t0\t9999999999\t0x10004\t0\t0\t0\t\t\t0012345678\t\t0\tnote\n"
                           "5\t13\t0\t0\t\t1\t2\tzz\t0\t0\t0\t\t\t\t\t0\tbad flags\n"
                           "5\t\t0\t0\t\t1\n"
                           "5\t\t0\t0\t\t9\t2\t1\t0\t0\t0\t\t\t\t\t0\trange backwards\n"
                           "5\t\t0\t0\t\t0\t2\t21\t0\t11\t0\t\t\t\t\t0\ttoo many digits\n";
  std::vector<IbanRuleRecord> records;
  std::vector<std::string> errors;
  // The parse fails overall but keeps the good record; every bad line is reported, not only the
  // first.
  EXPECT_FALSE(ParseSepaRules(text, records, errors));
  EXPECT_EQ(errors, (std::vector<std::string>{"line 3: bad flags", "line 4: 6 fields, the header names 17",
                                              "line 5: first_account above last_account",
                                              "line 6: bad max_digits"}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].flags, 0x10004u);
  EXPECT_EQ(records[0].replacement_bank_code, 50020200);
  EXPECT_EQ(records[0].replacement_bic, "BHFBDEFF500");
  EXPECT_EQ(records[0].replacement_account, "0012345678");
  EXPECT_EQ(records[0].last_account, 9'999'999'999);

  errors.clear();
  EXPECT_FALSE(ParseSepaRules("record_type\tbank_code\n5\t1\n", records, errors));
  EXPECT_EQ(errors.front(), "line 1: no column method_code");
}

}  // namespace
}  // namespace zoz::banking
