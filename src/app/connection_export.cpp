/*
 * Surveys every club of an installation for the bank connections used by its members, bookkeeping
 * records and club accounts, and checks an old/new mapping file against that survey.
 * CollectConnections finds clubs through their settings files. A Collector walks each club's three
 * files, counting every distinct trimmed tuple of code, account, BIC and IBAN per family and
 * noting the clubs that use it. CheckOldNewFile indexes the file's valid lines by old account and
 * old IBAN, then marks the lines that some used connection hits. It also reports used connections
 * at the file's banks that no line covers.
 */
#include "app/connection_export.h"

#include <map>
#include <memory>
#include <tuple>

#include "app/conversion_run.h"
#include "app/old_new_import.h"
#include "common/cp1252.h"
#include "common/text_lines.h"
#include "hostdata/bank_details.h"
#include "storage/engine.h"

namespace zoz::app {
namespace {

using hostdata::ReadStatus;

constexpr int kWalkKey = 1;
constexpr std::size_t kBicLength = 11;
constexpr std::size_t kBicBankPart = 8;
constexpr std::string_view kNoBranch = "XXX";

constexpr std::string_view kHeader[] = {"BLZ"_cp,       "Konto"_cp,     "BIC"_cp,           "IBAN"_cp,
                                        "Mitglieder"_cp, "Buchungen"_cp, "Vereinskonten"_cp, "Vereine"_cp};

enum class Family { kMember, kBookkeeping, kClubAccount };

class Collector {
 public:
  Collector(hostdata::ClubDataSet& clubs, InstallationConnections& out) : clubs_(clubs), out_(out) {}

  void Club(const Text& club) {
    club_ = club;
    clubs_.SelectClub(club);
    Members();
    Bookkeeping();
    ClubAccounts();
  }

  // The map is ordered by its four-field key, so the connections come out sorted by code, then
  // account, BIC and IBAN.
  void Finish() {
    for (auto& [key, use] : uses_) out_.connections.push_back(std::move(use));
  }

 private:
  void Add(Family family, std::string_view code, std::string_view account, std::string_view bic,
           std::string_view iban) {
    ConnectionUse c;
    c.bank_code = TrimText(code);
    c.account = TrimText(account);
    c.bic = TrimText(bic);
    c.iban = TrimText(iban);
    // A record with neither bank code nor IBAN is not counted, so records without bank details
    // form no empty entry.
    if (c.bank_code.empty() && c.iban.empty()) return;
    // try_emplace keeps the first copy for a tuple; later records with the same four trimmed
    // fields only raise the counters and add their club.
    ConnectionUse& use = uses_.try_emplace(std::tie(c.bank_code, c.account, c.bic, c.iban), c).first->second;
    switch (family) {
      case Family::kMember: ++use.members; break;
      case Family::kBookkeeping: ++use.bookkeeping; break;
      case Family::kClubAccount: ++use.club_accounts; break;
    }
    use.clubs.insert(club_);
  }

  void NotOpened(const char* file) {
    out_.failures.push_back(Text("Die Datei "_cp) + file + Text(" des Vereins "_cp) + club_ +
                            Text(" konnte nicht geöffnet werden (Fehler "_cp) +
                            std::to_string(clubs_.engine().StoreError()) + ")");
  }
  void NotRead(const char* what, std::int32_t ref) {
    out_.failures.push_back(Text(what) + Text(" (Satz "_cp) + std::to_string(ref) + Text(") des Vereins "_cp) +
                            club_ + Text(" konnte nicht gelesen werden"_cp));
  }

  // Walks key 1 of fb over the entries whose first byte lies in [low, high].
  template <typename Visit>
  void Walk(storage::FileBlock* fb, std::uint8_t low, std::uint8_t high, Visit visit) {
    storage::Storage& engine = clubs_.engine();
    std::int32_t ref = 0;
    storage::Key key;
    engine.ClearKey(fb, kWalkKey);
    // The walk ends at the first nonzero StoreError, whatever its cause, and writes no failure
    // line for it.
    for (engine.NextKey(fb, kWalkKey, ref, key); engine.StoreError() == 0; engine.NextKey(fb, kWalkKey, ref, key)) {
      const std::uint8_t kind = key.empty() ? 0 : static_cast<std::uint8_t>(key[0]);
      // Keys arrive in order, so entries below low are skipped and the first above high ends the
      // walk.
      if (kind < low) continue;
      if (kind > high) break;
      visit(kind, ref);
      // visit reads records through the same engine, so the key position is looked up again from
      // the current key and reference before NextKey continues from it.
      engine.FindKeyAndRef(fb, kWalkKey, ref, key);
    }
  }

  void Members() {
    if (!clubs_.OpenMemberFile()) {
      NotOpened("Daten");
      return;
    }
    hostdata::MemberRecord m;
    Walk(clubs_.member_file(), 1, 1, [&](std::uint8_t, std::int32_t ref) {
      if (clubs_.ReadMember(m, ref) != ReadStatus::kOk) return NotRead("Ein Mitglied", ref);
      Add(Family::kMember, m.BankCode(), m.AccountNumber(), m.Bic(), m.Iban());
    });
    clubs_.CloseMemberFile();
    clubs_.CloseItemFile();
  }

  void Bookkeeping() {
    if (!clubs_.OpenBookkeepingFile()) {
      NotOpened("Fibu");
      return;
    }
    hostdata::AccountingRecord r;
    Walk(clubs_.bookkeeping_file(), 6, 9, [&](std::uint8_t kind, std::int32_t ref) {
      // Within kinds 6 to 9, kind 7 is skipped; only kinds 6, 8 and 9 are read.
      if (kind == 7) return;
      if (clubs_.ReadAccountingRecord(r, ref) != ReadStatus::kOk) return NotRead("Eine Buchung", ref);
      const hostdata::BankDetails p = r.Party();
      Add(Family::kBookkeeping, p.BankCode(), p.AccountNumber(), p.Bic(), p.Iban());
    });
    clubs_.CloseBookkeepingFile();
  }

  void ClubAccounts() {
    if (!clubs_.OpenItemFile(false)) {
      NotOpened("Item");
      return;
    }
    hostdata::ClubAccountRecord r;
    Walk(clubs_.item_file(), 2, 32, [&](std::uint8_t kind, std::int32_t ref) {
      // The walk spans kinds 2 to 32, but only 2 and 32 are read; the record's own kind is checked
      // again after reading, so a record whose key and kind disagree is skipped.
      if (kind != 2 && kind != 32) return;
      if (clubs_.ReadItem(r, ref) != ReadStatus::kOk) return NotRead("Eine Bankverbindung", ref);
      if (r.Kind() != 2 && r.Kind() != 32) return;
      const hostdata::BankDetails a = r.Account();
      Add(Family::kClubAccount, a.BankCode(), a.AccountNumber(), a.Bic(), a.Iban());
    });
    clubs_.CloseItemFile();
  }

  hostdata::ClubDataSet& clubs_;
  InstallationConnections& out_;
  Text club_;
  std::map<std::tuple<Text, Text, Text, Text>, ConnectionUse> uses_;
};

// Takes the first eight characters as a number, the same numeric form under which the file's old
// codes are indexed and collected.
std::int32_t CodeNumber(std::string_view code) { return static_cast<std::int32_t>(TextToInt(code.substr(0, 8))); }

}  // namespace

// Trims and upper-cases; an 8-character BIC gets the branch XXX, so ABCDDEFF and ABCDDEFFXXX
// compare equal, and longer input is cut to 11.
Text FullBic(std::string_view bic) {
  Text out = UpperText(TrimText(bic));
  if (out.size() == kBicBankPart) out += kNoBranch;
  return out.substr(0, kBicLength);
}

// The bank matches by numeric code or by BIC, the BIC taken whole or by its first eight
// characters; e.g. a used ABCDDEFF123 matches a listed ABCDDEFFXXX through its bank part.
bool AtBanks(const ConnectionUse& c, const std::set<std::int32_t>& bank_codes, const std::set<Text>& bics) {
  return (!c.bank_code.empty() && bank_codes.count(CodeNumber(c.bank_code)) != 0) ||
         (!c.bic.empty() && (bics.count(FullBic(c.bic)) != 0 || bics.count(FullBic(c.bic.substr(0, kBicBankPart))) != 0));
}

InstallationConnections CollectConnections(platform::Env& env, hostdata::ClubDataSet& clubs,
                                           std::string_view prefix) {
  InstallationConnections out;
  Collector collector(clubs, out);
  const std::string pattern = AddBackslash(clubs.data_directory()) + Text(prefix) + Text(kClubSettingsPattern);
  for (const platform::DirEntry& entry : env.FindFiles(pattern, platform::kFiles)) {
    // A name no longer than the prefix holds no club number; otherwise the six characters after
    // the prefix are the club, counted even when its files fail to open.
    if (entry.name.size() <= prefix.size()) continue;
    collector.Club(entry.name.substr(prefix.size(), 6));
    ++out.clubs;
  }
  collector.Finish();
  return out;
}

CsvFile ConnectionsCsv(const std::vector<ConnectionUse>& connections) {
  CsvFile csv;
  csv.AddRow(std::vector<Text>(std::begin(kHeader), std::end(kHeader)));
  for (const ConnectionUse& c : connections) {
    Text clubs;
    // A connection's clubs are joined with ", " into one field.
    for (const Text& club : c.clubs) clubs += (clubs.empty() ? "" : ", ") + club;
    csv.AddRow({c.bank_code, c.account, c.bic, c.iban, std::to_string(c.members), std::to_string(c.bookkeeping),
                std::to_string(c.club_accounts), clubs});
  }
  return csv;
}

OldNewCheck CheckOldNewFile(platform::Env& env, const Text& file, const InstallationConnections& installation) {
  OldNewCheck check;
  std::unique_ptr<platform::File> handle;
  // A file that cannot be opened returns with read still false, which callers can tell apart from
  // a file without valid lines.
  if (!env.OpenFile(file, platform::Access::kReadOnly, platform::Share::kShared, &handle).ok()) return check;
  struct Valid {
    OldNewCheck::Line line;
    bool matched = false;
  };
  std::vector<Valid> valid;
  std::map<storage::Key, std::size_t> by_account;
  std::map<storage::Key, std::size_t> by_iban;
  std::set<std::int32_t> codes;
  std::set<Text> bics;
  TextLineReader reader(*handle);
  Text raw;
  for (;;) {
    const TextLineReader::Result r = reader.ReadLine(&raw);
    // A read error also returns with read false, and no connection is matched against the lines
    // read so far.
    if (r == TextLineReader::Result::kError) return check;
    if (r == TextLineReader::Result::kEnd) break;
    ++check.lines;
    const OldNewCheck::Line line{check.lines, TrimText(raw)};
    MappingRecord record;
    if (!ParseOldNewLine(raw, &record)) {
      // Blank lines are counted in lines but are not listed as invalid.
      if (!line.text.empty()) check.invalid.push_back(line);
      continue;
    }
    ++check.valid;
    // A later line overwrites an earlier one of the same old connection,
    // as the import does; both stay lines of the file.
    by_account[AccountKey(record.OldCode(), record.OldAccount())] = valid.size();
    // A line is reachable by IBAN only when its old IBAN is not blank.
    if (!TrimText(record.OldIban()).empty()) by_iban[IbanKey(record.OldBic(), record.OldIban())] = valid.size();
    codes.insert(record.OldCode());
    if (!TrimText(record.OldBic()).empty()) bics.insert(FullBic(record.OldBic()));
    valid.push_back({line, false});
  }
  static_cast<void>(handle->Close());
  check.read = true;

  for (const ConnectionUse& c : installation.connections) {
    // none is one past the last valid line and means no match.
    const std::size_t none = valid.size();
    std::size_t line = none;
    // The IBAN index is tried first and the account index only when it finds nothing, the same
    // order as the conversion's lookup.
    if (!c.iban.empty()) {
      const auto found = by_iban.find(IbanKey(c.bic, c.iban));
      if (found != by_iban.end()) line = found->second;
    }
    if (line == none) {
      const auto found = by_account.find(AccountKey(CodeNumber(c.bank_code), c.account));
      if (found != by_account.end()) line = found->second;
    }
    if (line != none) {
      valid[line].matched = true;
    } else if (AtBanks(c, codes, bics)) {
      check.uncovered.push_back(c);
    }
  }
  // A line displaced from both maps by later lines of the same old connection can never be
  // matched, so it is listed here as well.
  for (const Valid& v : valid) {
    if (!v.matched) check.unmatched.push_back(v.line);
  }
  return check;
}

}  // namespace zoz::app
