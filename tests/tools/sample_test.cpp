// Sample installations built in memory: the environment resolves them, every
// fileblock is sound, and the records, the old-new files and the expected
// changes agree with each other.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/settings.h"
#include "common/system.h"
#include "hostdata/club_data.h"
#include "hostdata/host_environment.h"
#include "hostdata/scramble.h"
#include "platform/mem_env.h"
#include "sample/sample.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace zoz::sample {
namespace {

// Mount point of the bank data inside the memory env; Options points every build at it, so
// CopyBankData must have filled it before any BuildSample call.
constexpr char kBankData[] = "/bank";

// Copies the real bank data into env; false when the build found none.
bool CopyBankData(platform::MemEnv& env) {
  // An empty source means the build knows of no bank data; SetUpTestSuite then leaves report_ null
  // and every test skips.
  const Text source = DefaultBankDataDirectory();
  if (source.empty()) return false;
  // Both files are needed: a failure on either one returns false, and the sample is never built.
  for (const char* name : {"blz_20230904.txt", "sepa_rules.tsv"}) {
    std::unique_ptr<platform::File> file;
    if (!platform::Env::Default()
             ->OpenFile(AddBackslash(source) + name, platform::Access::kReadOnly,
                        platform::Share::kShared, &file)
             .ok()) {
      return false;
    }
    std::uint64_t size = 0;
    // The buffer is sized from the reported size and filled in a single read starting at offset 0.
    file->Size(&size);
    std::string bytes(size, '\0');
    std::size_t got = 0;
    file->ReadAt(0, bytes.data(), bytes.size(), &got);
    if (!env.SetFileBytes(std::string(kBankData) + "/" + name, bytes)) return false;
  }
  return true;
}

// Three clubs, 40 members and 30 bookings, with no seed, force or merge set, so two builds from
// these options into different directories should give the same files.
SampleOptions Options(const char* directory) {
  SampleOptions options;
  options.directory = directory;
  options.clubs = 3;
  options.members = 40;
  options.bookings = 30;
  options.bank_data_directory = kBankData;
  return options;
}

// A missing file fails the current test but still returns an empty string, so the caller goes on
// and compares against nothing.
std::string Bytes(platform::MemEnv& env, const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(env.GetFileBytes(path, &bytes)) << path;
  return bytes;
}

// The bank's long old-new lines as a treasurer reads them: valid lines only.
struct BankLine {
  Text old_code, old_account, new_code, new_account, old_iban, new_iban, old_bic, new_bic;
};
// Splits text at CRLF and keeps only lines of exactly 130 characters. Fields by column: old
// account 0-9, new account 10-19, old code 22-29, new code 32-39, old IBAN 40-73, new IBAN 74-107,
// old BIC 108-118, new BIC 119-129; the 34+34+11+11 characters from column 40 reach exactly 130.
std::vector<BankLine> ValidLongLines(const std::string& text) {
  std::vector<BankLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    bool valid = line.size() == 130;
    for (std::size_t i = 0; valid && i < line.size(); ++i) {
      const char c = line[i];
      // Columns 0 to 34 must be digits, including the gaps at 20-21 and 30-31; from column 35 on,
      // uppercase letters and spaces are also allowed, which the IBAN and BIC fields need.
      valid = (c >= '0' && c <= '9') || (i >= 35 && ((c >= 'A' && c <= 'Z') || c == ' '));
    }
    if (!valid) continue;
    // The IBAN and BIC fields are trimmed because they are padded with spaces to their fixed
    // widths; the codes and accounts are kept at their full width.
    lines.push_back({line.substr(22, 8), line.substr(0, 10), line.substr(32, 8), line.substr(10, 10),
                     TrimText(line.substr(40, 34)), TrimText(line.substr(74, 34)),
                     TrimText(line.substr(108, 11)), TrimText(line.substr(119, 11))});
  }
  return lines;
}

class SampleBuild : public ::testing::Test {
 protected:
  // Builds the sample once for the whole suite. Every test shares env_, so later tests can build
  // more installations (/again, /refused, /net) beside /inst in the same memory env.
  static void SetUpTestSuite() {
    env_ = new platform::MemEnv();
    // report_ stays null here, and that null is what SetUp turns into a skip.
    if (!CopyBankData(*env_)) return;
    report_ = new SampleReport(BuildSample(*env_, Options("/inst")));
  }
  static void TearDownTestSuite() {
    delete report_;
    delete env_;
    report_ = nullptr;
    env_ = nullptr;
  }
  void SetUp() override {
    if (report_ == nullptr) GTEST_SKIP() << "no bank data beside the source tree";
    // A build that ran but failed stops each test here, with the builder's error shown.
    ASSERT_TRUE(report_->ok) << report_->error;
  }

  static platform::MemEnv* env_;
  static SampleReport* report_;
};
platform::MemEnv* SampleBuild::env_ = nullptr;
SampleReport* SampleBuild::report_ = nullptr;

TEST_F(SampleBuild, EnvironmentResolvesTheInstallation) {
  platform::MemEnv& env = *env_;
  // The host environment is resolved from env alone, with empty arguments; it has to find the
  // installation the build registered.
  const hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env, {}, {});
  const Text inst = AddBackslash("/inst");
  EXPECT_EQ(report_->data_directory, AddBackslash(inst + "Daten"));
  EXPECT_EQ(report_->app_data_directory, AddBackslash(inst + "AppData"));
  EXPECT_EQ(host.data_directory, report_->data_directory);
  EXPECT_EQ(host.app_data_directory, report_->app_data_directory);
  EXPECT_TRUE(host.global_settings_read);
  EXPECT_FALSE(host.network_mode);
  // The build stamps the global settings with today's date and a time no later than now, both
  // taken from env's own clock.
  EXPECT_EQ(host.global_settings.StampDate(), Today(env));
  EXPECT_LE(host.global_settings.StampTime(), SecondsOfDay(env));
  EXPECT_TRUE(FileExists(env, AddBackslash(hostdata::ReadProgPath(env)) + "pc-clb.exe"));
  EXPECT_GE(hostdata::ReadHostVersion(env), 327);
  EXPECT_TRUE(env.FileExists("/inst/AppData/BLZ.DAT"));
  EXPECT_TRUE(env.FileExists("/inst/AppData/Sepa.idx"));

  // ReadSettings is given no path, so the current directory is switched to the installation first.
  ASSERT_TRUE(env.SetCurrentDirectory("/inst").ok());
  const app::Settings settings = app::ReadSettings(env);
  EXPECT_TRUE(settings.ImportModeOn());
  EXPECT_EQ(settings.new_bank_code, report_->new_bank_code);
  EXPECT_EQ(settings.new_bank_bic, report_->new_bank_bic);
  EXPECT_EQ(settings.new_bank_name, report_->new_bank_name);
}

TEST_F(SampleBuild, EveryFileblockIsSound) {
  // One global fileblock plus three per club, ten in all, each checked as a data/index pair with
  // the clb extensions.
  std::vector<std::string> names = {"000000_Global"};
  for (const char* club : {"000001", "000002", "000003"}) {
    for (const char* file : {"_Daten", "_Item", "_Fibu"}) names.push_back(std::string(club) + file);
  }
  storage::CheckOptions options;
  // Records are checked as well as the index structure.
  options.records = true;
  for (const std::string& name : names) {
    const std::string base = "/inst/Daten/000000_0000_" + name;
    const auto problems =
        storage::CheckFileBlock(*env_, base + "_Dat;" + base + "_Idx", {"clb", "clb"}, options);
    // The streamed message is only evaluated when the check fails, so front() only runs when
    // problems is not empty.
    EXPECT_TRUE(problems.empty()) << name << ": " << problems.front().Line();
  }
}

TEST_F(SampleBuild, PasswordFileHoldsTheAdministratorAfterOtherEntries) {
  const std::string file = Bytes(*env_, "/inst/Daten/000000_0000_215793_DKLXowpu.QXA");
  std::vector<std::string> seen;
  std::string admin_password;
  // The file is a chain of entries, each a 52-byte header followed by a data block. The loop stops
  // when fewer than 52 bytes remain; for example, an entry whose block length is 20 moves pos on
  // by 72.
  for (std::size_t pos = 0; pos + 52 <= file.size();) {
    std::string header = file.substr(pos, 52);
    // The header is descrambled on its own copy, with 0 as the last argument; the block below is
    // descrambled in the same way.
    hostdata::ScrambleBuffer(header.data(), 52, 0);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(header[i]); };
    // Every header has to begin with the same little-endian 32-bit value, so a misaligned walk
    // fails at once.
    ASSERT_EQ(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, 991718949u);
    // Block length is the little-endian 16-bit value at header bytes 25 and 26.
    const std::size_t length = byte(25) | byte(26) << 8;
    std::string block = file.substr(pos + 52, length);
    hostdata::ScrambleBuffer(block.data(), static_cast<std::int64_t>(block.size()), 0);
    // The user name starts at byte 7, and byte 6 holds its length.
    const std::string name = header.substr(7, byte(6));
    seen.push_back(name + "/" + std::to_string(byte(4)) + "/" + std::to_string(byte(27)));
    // Only the first ADMIN entry with byte 4 equal to 1 and byte 27 equal to 0 is used; its block
    // begins with a length byte followed by the password.
    if (name == "ADMIN" && byte(4) == 1 && byte(27) == 0 && admin_password.empty()) {
      admin_password = block.substr(1, static_cast<unsigned char>(block[0]));
    }
    pos += 52 + length;
  }
  EXPECT_EQ(admin_password, "GEHEIM");
  // The search has to pass another user and an ADMIN entry no longer in use.
  ASSERT_GE(seen.size(), 3u);
  // The expected order shows the administrator's usable entry lies past a KASSIERER entry and an
  // ADMIN entry whose byte 27 is 1.
  EXPECT_EQ(seen[0], "KASSIERER/2/0");
  EXPECT_EQ(seen[1], "ADMIN/1/1");
}

// Walks key 1 of fb from its start while the key begins with one of kinds.
template <typename Visit>
void WalkKeyOne(storage::Storage& engine, storage::FileBlock* fb, const std::string& kinds,
                Visit visit) {
  // Resets key 1 so that the first NextKey returns the first entry.
  engine.ClearKey(fb, 1);
  for (;;) {
    std::int32_t ref = 0;
    storage::Key key;
    engine.NextKey(fb, 1, ref, key);
    // StoreOk turns false at the end of the key or on any error, and either case ends the walk.
    if (!engine.StoreOk()) break;
    // The whole key is walked; entries whose first byte is not in kinds are simply passed over,
    // and empty keys are skipped.
    if (!key.empty() && kinds.find(key[0]) != std::string::npos) visit(ref);
  }
}

// For every member, bookkeeping record and club account: when a valid line
// of the bank's file names its connection, the expected change carries the
// line's new connection in both forms; when none does, only the bank's own
// customers under a name of another spelling change.
TEST_F(SampleBuild, RecordsOldNewLinesAndExpectedChangesAgree) {
  platform::MemEnv& env = *env_;
  std::vector<ExpectedRow> rows;
  ASSERT_TRUE(ReadExpectedFile(env, "/inst/EXPECTED.tsv", &rows));
  std::map<std::string, ExpectedRow> expected;  // form club file kind key -> row
  for (const ExpectedRow& row : rows) {
    if (row.field == "collection") continue;  // checked on their own below
    EXPECT_EQ(row.field, "bank");
    const std::string where =
        row.form + " " + row.club + " " + row.file + " " + std::to_string(row.kind) + " " + row.key;
    // Each form, club, file, kind and key combination may appear only once; a duplicate fails
    // here.
    EXPECT_TRUE(expected.emplace(where, row).second) << where;
  }
  const std::vector<BankLine> lines = ValidLongLines(Bytes(env, "/inst/AltNeu_lang.txt"));
  ASSERT_FALSE(lines.empty());
  // The short file is searched as raw text only, for bank codes of merging banks.
  const Text damaged_lines = Bytes(env, "/inst/AltNeu_kurz.txt");
  const Text new_name_key = UpperText(TransliterateUmlauts(report_->new_bank_name));

  std::size_t matched = 0, renamed = 0, unchanged_at_merging_bank = 0, checked_rows = 0;
  auto check = [&](const Text& club, const char* file, int kind, const Text& key, const Text& code,
                   const Text& account, const Text& name, const Text& bic, const Text& iban) {
    // Takes the first valid line that matches either by old IBAN and BIC, when the record has an
    // IBAN, or by old bank code and account in the 10-digit form the line's field uses.
    const BankLine* line = nullptr;
    for (const BankLine& l : lines) {
      if ((!iban.empty() && l.old_iban == iban && l.old_bic == bic) ||
          (l.old_code == code && l.old_account == AccountDigits10(account))) {
        line = &l;
        break;
      }
    }
    for (const char* form : {"short", "long"}) {
      const std::string where =
          std::string(form) + " " + club + " " + file + " " + std::to_string(kind) + " " + key;
      SCOPED_TRACE(where);
      auto row = expected.find(where);
      if (line != nullptr) {
        ASSERT_NE(row, expected.end());
        EXPECT_EQ(row->second.bank_code, line->new_code);
        EXPECT_EQ(row->second.account, line->new_account);
        EXPECT_EQ(row->second.bic, line->new_bic);
        EXPECT_EQ(row->second.iban, line->new_iban);
        ++checked_rows;
      } else if (code == report_->new_bank_code &&
                 UpperText(TransliterateUmlauts(TrimText(name))) != new_name_key) {
        ASSERT_NE(row, expected.end());
        EXPECT_EQ(row->second.bank_name, report_->new_bank_name.substr(0, 27));
        EXPECT_EQ(row->second.account, account);
        ++checked_rows;
      } else if (code != report_->new_bank_code) {
        EXPECT_EQ(row, expected.end());
      }
    }
    // These counters go up once per record, while checked_rows goes up once per form.
    if (line != nullptr) ++matched;
    if (line == nullptr && code == report_->new_bank_code) ++renamed;
    if (line == nullptr && std::find(report_->merging_bank_codes.begin(),
                                     report_->merging_bank_codes.end(),
                                     code) != report_->merging_bank_codes.end()) {
      // Only a damaged line of the bank's file names it.
      EXPECT_NE(damaged_lines.find(code), std::string::npos);
      ++unchanged_at_merging_bank;
    }
  };

  storage::Storage engine(env);
  // The host storage is opened before ClubDataSet uses the engine; the braces below end data's
  // life before CloseHostStorage runs.
  ASSERT_TRUE(hostdata::OpenHostStorage(engine, false));
  hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env, {}, {});
  {
    hostdata::ClubDataSet data(env, engine, host, {});
    for (const char* club : {"000001", "000002", "000003"}) {
      data.SelectClub(club);
      ASSERT_TRUE(data.ReadClubSettings());
      ASSERT_TRUE(data.OpenMemberFile() && data.OpenItemFile(true));
      WalkKeyOne(engine, data.member_file(), "\x01", [&](std::int32_t ref) {
        hostdata::MemberRecord m;
        ASSERT_EQ(data.ReadMember(m, ref), hostdata::ReadStatus::kOk);
        check(club, "Daten", 1, m.MemberNumber(), m.BankCode(), m.AccountNumber(), m.BankName(),
              m.Bic(), m.Iban());
      });
      // The member file is closed before the item walk, and the item file after it; the
      // bookkeeping file is opened only then.
      data.CloseMemberFile();
      WalkKeyOne(engine, data.item_file(), "\x02", [&](std::int32_t ref) {
        hostdata::ClubAccountRecord a;
        ASSERT_EQ(data.ReadItem(a, ref), hostdata::ReadStatus::kOk);
        const hostdata::BankDetails d = a.Account();
        // The converted account is found under its new BIC and IBAN.
        for (const BankLine& l : lines) {
          if (l.old_code == d.BankCode() && l.old_account == AccountDigits10(d.AccountNumber())) {
            // A converted kind-32 item row is keyed by the new BIC and IBAN joined by a slash; it
            // is looked up only in the long form, and matched rises once for each line naming the
            // account.
            EXPECT_EQ(expected.count("long " + std::string(club) + " Item 32 " + l.new_bic + "/" + l.new_iban), 1u);
            ++matched;
          }
        }
      });
      data.CloseItemFile();
      ASSERT_TRUE(data.OpenBookkeepingFile());
      WalkKeyOne(engine, data.bookkeeping_file(), "\x06\x08\x09", [&](std::int32_t ref) {
        hostdata::AccountingRecord b;
        ASSERT_EQ(data.ReadAccountingRecord(b, ref), hostdata::ReadStatus::kOk);
        const hostdata::BankDetails p = b.Party();
        // A bookkeeping record's kind and entry number make up its key in the expected rows, and
        // its party's connection is checked.
        check(club, "Fibu", b.Kind(), std::to_string(b.EntryNumber()), p.BankCode(), p.AccountNumber(),
              p.BankName(), p.Bic(), p.Iban());
      });
      data.CloseBookkeepingFile();
    }
  }
  hostdata::CloseHostStorage(engine);
  // The sample holds every case: converted records, the new bank's own
  // customers, and connections the damaged lines leave alone.
  EXPECT_GT(matched, 20u);
  EXPECT_GT(renamed, 3u);
  EXPECT_GT(unchanged_at_merging_bank, 0u);
  // The report's counts of short and long rows together must equal every row in EXPECTED.tsv,
  // collection rows included.
  EXPECT_EQ(report_->expected_short + report_->expected_long, static_cast<std::int64_t>(rows.size()));
  EXPECT_GT(checked_rows, 0u);
}

// A member's collection account names a kind-32 account by BIC and IBAN.
// When a valid line of the bank's file names the club's kind-2 account of
// that BIC and IBAN, both forms list the collection account with the line's
// new connection, as the moved kind-32 account holds it; when no kind-2
// account has that BIC and IBAN, the collection account stays.
TEST_F(SampleBuild, CollectionAccountsFollowTheirMovedClubAccount) {
  platform::MemEnv& env = *env_;
  std::vector<ExpectedRow> rows;
  ASSERT_TRUE(ReadExpectedFile(env, "/inst/EXPECTED.tsv", &rows));
  std::map<std::string, ExpectedRow> collection, item;  // form club key -> row
  for (const ExpectedRow& row : rows) {
    const std::string where = row.form + " " + row.club + " " + row.key;
    if (row.field == "collection") {
      EXPECT_EQ(row.file, "Daten") << where;
      EXPECT_TRUE(collection.emplace(where, row).second) << where;
    } else if (row.file == "Item") {
      item.emplace(where, row);
    }
  }
  for (const auto& [where, row] : collection) {
    const auto account = item.find(row.form + " " + row.club + " " + row.bic + "/" + row.iban);
    ASSERT_NE(account, item.end()) << where;
    const ExpectedRow& a = account->second;
    // A collection row must carry the same bank code, account and bank name as the item row of its
    // BIC and IBAN.
    EXPECT_EQ(std::tie(row.bank_code, row.account, row.bank_name),
              std::tie(a.bank_code, a.account, a.bank_name)) << where;
  }

  const std::vector<BankLine> lines = ValidLongLines(Bytes(env, "/inst/AltNeu_lang.txt"));
  std::size_t moved = 0, stayed = 0;
  storage::Storage engine(env);
  ASSERT_TRUE(hostdata::OpenHostStorage(engine, false));
  {
    hostdata::ClubDataSet data(env, engine, hostdata::ResolveHostEnvironment(env, {}, {}), {});
    for (const char* club : {"000001", "000002", "000003"}) {
      data.SelectClub(club);
      ASSERT_TRUE(data.ReadClubSettings());
      ASSERT_TRUE(data.OpenMemberFile() && data.OpenItemFile(true));
      // emplace keeps the first account met for each BIC and IBAN, so a later kind-2 account with
      // the same pair is ignored.
      std::map<std::string, hostdata::BankDetails> kind2;  // "BIC/IBAN" -> first in key order
      WalkKeyOne(engine, data.item_file(), "\x02", [&](std::int32_t ref) {
        hostdata::ClubAccountRecord a;
        ASSERT_EQ(data.ReadItem(a, ref), hostdata::ReadStatus::kOk);
        const hostdata::BankDetails d = a.Account();
        kind2.emplace(TrimText(d.Bic()) + "/" + TrimText(d.Iban()), d);
      });
      WalkKeyOne(engine, data.member_file(), "\x01", [&](std::int32_t ref) {
        hostdata::MemberRecord m;
        ASSERT_EQ(data.ReadMember(m, ref), hostdata::ReadStatus::kOk);
        const hostdata::BankDetails c = m.CollectionAccount();
        // Members without a collection IBAN are skipped and counted neither way.
        if (TrimText(c.Iban()).empty()) return;
        const auto account = kind2.find(TrimText(c.Bic()) + "/" + TrimText(c.Iban()));
        const BankLine* line = nullptr;
        if (account != kind2.end()) {
          const hostdata::BankDetails& d = account->second;
          for (const BankLine& l : lines) {
            // A kind-2 account is matched to a line the same way as in check: by old IBAN and BIC,
            // or by old code and 10-digit account.
            if ((l.old_iban == TrimText(d.Iban()) && l.old_bic == TrimText(d.Bic())) ||
                (l.old_code == d.BankCode() && l.old_account == AccountDigits10(d.AccountNumber()))) {
              line = &l;
              break;
            }
          }
        }
        for (const char* form : {"short", "long"}) {
          const std::string where = std::string(form) + " " + club + " " + m.MemberNumber();
          const auto row = collection.find(where);
          if (line != nullptr) {
            ASSERT_NE(row, collection.end()) << where;
            EXPECT_EQ(std::tie(row->second.bank_code, row->second.account, row->second.bic, row->second.iban),
                      std::tie(line->new_code, line->new_account, line->new_bic, line->new_iban))
                << where;
            ++moved;
          } else if (account == kind2.end()) {
            EXPECT_EQ(row, collection.end()) << where;
            ++stayed;
          }
        }
      });
      data.CloseMemberFile();
      data.CloseItemFile();
    }
  }
  hostdata::CloseHostStorage(engine);
  // The sample holds both: collection accounts that move and ones that stay.
  EXPECT_GT(moved, 0u);
  EXPECT_GT(stayed, 0u);
}

TEST_F(SampleBuild, PrivateBankCodesKnowTheNewBank) {
  platform::MemEnv& env = *env_;
  storage::Storage engine(env);
  ASSERT_TRUE(hostdata::OpenHostStorage(engine, false));
  {
    hostdata::ClubDataSet data(env, engine, hostdata::ResolveHostEnvironment(env, {}, {}), {});
    // Selecting club "0" lets OpenGlobalFile reach the global fileblock.
    data.SelectClub("0");
    ASSERT_TRUE(data.OpenGlobalFile());
    hostdata::BankCodeRecord record;
    record.SetKind(30);
    record.SetBankCode(report_->new_bank_code);
    std::int32_t ref = 0;
    // StoreOk after FindKey is true only when key 1 holds a kind-30 bank-code record for the new
    // bank's code.
    engine.FindKey(data.global_file(), 1, ref, hostdata::BankCodeKey(record));
    EXPECT_TRUE(engine.StoreOk());
  }
  hostdata::CloseHostStorage(engine);
}

TEST_F(SampleBuild, SameSeedGivesTheSameFilesAndAFullDirectoryIsRefused) {
  platform::MemEnv& env = *env_;
  // No seed is set in Options, so this build uses the same default seed as /inst and must give
  // byte-for-byte the same files.
  const SampleReport again = BuildSample(env, Options("/again"));
  ASSERT_TRUE(again.ok) << again.error;
  for (const char* name : {"EXPECTED.tsv", "AltNeu_kurz.txt", "AltNeu_lang.txt", "ZOZAziror.ini",
                           "Daten/000000_0000_215793_DKLXowpu.QXA",
                           "Daten/000000_0000_000002_Daten_Dat.clb",
                           "Daten/000000_0000_000002_Fibu_Idx.clb",
                           "Daten/000000_0000_000003_Item_Dat.clb"}) {
    EXPECT_EQ(Bytes(env, std::string("/inst/") + name), Bytes(env, std::string("/again/") + name))
        << name;
  }

  // /again now holds files, so a second build without force is refused, and its error names the
  // directory.
  const SampleReport refused = BuildSample(env, Options("/again"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("/again"), std::string::npos) << refused.error;

  SampleOptions other = Options("/again");
  other.force = true;
  other.seed = 7;
  // With force the full directory is rebuilt; seed 7 makes EXPECTED.tsv differ from the /inst one.
  const SampleReport forced = BuildSample(env, other);
  ASSERT_TRUE(forced.ok) << forced.error;
  EXPECT_NE(Bytes(env, "/inst/EXPECTED.tsv"), Bytes(env, "/again/EXPECTED.tsv"));
}

TEST_F(SampleBuild, RefusesOptionsThatMakeNoSense) {
  struct Case {
    const char* what;
    void (*change)(SampleOptions&);
  };
  // Each lambda captures nothing and so converts to the plain function pointer; the comma in the
  // merge cases sets both fields.
  const Case cases[] = {
      {"no club", [](SampleOptions& o) { o.clubs = 0; }},
      {"negative members", [](SampleOptions& o) { o.members = -1; }},
      {"unknown bank", [](SampleOptions& o) { o.merge_from = {"12345678"}, o.merge_into = "60060396"; }},
      {"bank named twice", [](SampleOptions& o) { o.merge_from = {"60069206", "60069206"}, o.merge_into = "60060396"; }},
      {"merging into itself", [](SampleOptions& o) { o.merge_from = {"60060396"}, o.merge_into = "60060396"; }},
      {"no bank data", [](SampleOptions& o) { o.bank_data_directory = "/nowhere"; }},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh options aimed at /refused, so only one change is tested at a
    // time.
    SampleOptions options = Options("/refused");
    c.change(options);
    const SampleReport report = BuildSample(*env_, options);
    EXPECT_FALSE(report.ok) << c.what;
    EXPECT_FALSE(report.error.empty()) << c.what;
  }
}

TEST_F(SampleBuild, NetworkAndSaveModeReachSettingsAndFileblocks) {
  platform::MemEnv& env = *env_;
  SampleOptions options = Options("/net");
  options.clubs = 1;
  options.members = 5;
  options.bookings = 5;
  options.network_mode = true;
  options.save_mode = true;
  options.merge_from = {"60069378"};
  options.merge_into = "60069206";
  const SampleReport report = BuildSample(env, options);
  ASSERT_TRUE(report.ok) << report.error;
  // The new bank is the merge target, not a default.
  EXPECT_EQ(report.new_bank_code, "60069206");
  // After this build the shared env resolves /net, as the checks below show; the tests that
  // resolve /inst are declared before this one.
  const hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env, {}, {});
  EXPECT_EQ(host.data_directory, AddBackslash(AddBackslash("/net") + "Daten"));
  EXPECT_TRUE(host.network_mode);
  const std::string base = "/net/Daten/000000_0000_000001_Daten";
  EXPECT_TRUE(storage::CheckFileBlock(env, base + "_Dat;" + base + "_Idx", {"clb", "clb"}).empty());
}

}  // namespace
}  // namespace zoz::sample
