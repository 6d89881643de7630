/*
 * Computes, apart from the conversion itself, which records of a club a conversion must change and
 * what they must then hold. MappingModel stores imported old-new lines in a vector, indexed by old
 * bank code and account and, for long lines, by an old BIC+IBAN key. ConvertConnection looks a
 * connection up by IBAN first, then by account, and copies the new fields. When the new BIC is not
 * 11 characters, it derives BIC and IBAN afresh through the Derivation; the settings' name rule
 * may then rename the bank. ExpectClub runs this over bookings, members and kind-2 club accounts,
 * turning each changed record into an ExpectedRow that ExpectedLine writes as one tab-separated
 * line.
 */
#include "sample/expected.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "common/cp1252.h"

namespace zoz::sample {
namespace {

// Keeps at most n characters; shorter text is returned whole.
Text Cut(std::string_view text, std::size_t n) { return Text(text.substr(0, n)); }

// The text behind the mapping database's IBAN key: BIC and IBAN upper-cased
// and trimmed, an 8-character BIC completed with XXX; 33 characters count.
Text IbanKeyText(std::string_view bic, std::string_view iban) {
  // Example: BIC " abcdefgh" becomes "ABCDEFGH", then "ABCDEFGHXXX"; a 22-character IBAN then
  // gives a 33-character key, and anything past 33 is cut.
  Text b = TrimText(UpperText(bic.substr(0, 15)));
  if (b.size() == 8) b += "XXX";
  const Text i = TrimText(UpperText(iban.substr(0, 30)));
  return Cut(b + i, 33);
}

Text NameForComparison(std::string_view name) {
  // Trimmed first, then umlauts spelled out, then upper-cased, so "Müller " and "MUELLER" compare
  // equal.
  return UpperText(TransliterateUmlauts(TrimText(name)));
}

// The bank's name rule: a record of the new bank (by code or BIC) gets its
// name unless the name it carries differs only in case, umlauts spelled
// out or blanks at the ends.
bool ApplyNameRule(Connection& c, const MergerSettings& settings) {
  // A match on either the bank code or the BIC selects the record; both sides are compared
  // trimmed.
  if (TrimText(c.bank_code) != TrimText(settings.bank_code) &&
      TrimText(c.bic) != TrimText(settings.bic)) {
    return false;
  }
  if (NameForComparison(c.bank_name) == NameForComparison(settings.name)) return false;
  // The settings keep up to 30 characters of the name, but the record gets only 27.
  c.bank_name = Cut(settings.name, 27);
  return true;
}

// Derives a member's BIC and IBAN afresh from bank code and account; if any of the five failure
// bits is set, both stay empty.
void RefreshMember(Connection& c, Derivation& derivation) {
  c.bic.clear();
  c.iban.clear();
  const Text account = AccountDigits10(TrimText(c.account));
  // The bank code is right-aligned in eight places and its blanks made zeros before the derivation
  // sees it.
  const Text code = BlanksToZeros(FitText(TrimText(c.bank_code), 8, 'R'));
  const Derived d = derivation.Derive(code, account);
  if ((d.status & (kUnknownBank | kNoIban | kInvalidAccount | kAmbiguousAccount | kBadBic)) != 0) {
    return;
  }
  // Only a code above 10000000 and an account of at least 10 take the derived values; otherwise
  // both stay cleared, even when the derivation succeeded.
  if (TextToInt(code) > 10000000 && TextToInt(account) >= 10) {
    c.bic = d.bic;
    c.iban = d.iban;
  }
}

// Unlike RefreshMember, this also replaces the bank name from the directory and keeps a BIC even
// when the IBAN is refused; a code up to 1 or an account below 10 returns with the fields as they
// came in.
void RefreshDetails(Connection& c, Derivation& derivation) {
  if (TextToInt(c.bank_code) <= 1 || TextToInt(c.account) < 10) return;
  const Derived d = derivation.Derive(c.bank_code, c.account);
  c.bic = d.bic;
  c.iban = d.iban;
  // An empty bank_code_out blanks the name; otherwise the directory's name is cut to 27
  // characters.
  c.bank_name = TrimText(d.bank_code_out).empty() ? Text() : Cut(derivation.BankNameOf(d.bank_code_out), 27);
  // No IBAN of an unknown bank (it would carry the bank code 00000000), nor
  // of an account that is invalid or ambiguous.
  if ((d.status & (kInvalidAccount | kAmbiguousAccount | kUnknownBank | kNoIban)) != 0) {
    c.iban.clear();
  }
  if ((d.status & kBadBic) != 0) c.bic.clear();
}

// All five fields are trimmed; field tells whether the row shows the record's own connection
// ("bank") or a member's collection account.
ExpectedRow Row(const Text& form, const Text& club, const char* file, int kind, const Text& key,
                const Connection& c, const char* field = "bank") {
  ExpectedRow row;
  row.form = form;
  row.club = club;
  row.file = file;
  row.kind = kind;
  row.key = key;
  row.bank_code = TrimText(c.bank_code);
  row.account = TrimText(c.account);
  row.bank_name = TrimText(c.bank_name);
  row.bic = TrimText(c.bic);
  row.iban = TrimText(c.iban);
  row.field = field;
  return row;
}

}  // namespace

// An 8-character BIC is completed with XXX; a BIC of 9 or 10 characters stays as cut.
MergerSettings MergerSettings::FromIniValues(const Text& code, const Text& bic,
                                             const Text& name) {
  MergerSettings settings;
  settings.bank_code = Cut(code, 8);
  settings.bic = Cut(bic, 11);
  if (settings.bic.size() == 8) settings.bic += "XXX";
  settings.name = Cut(name, 30);
  return settings;
}

// Lookup order: an entry with the same old bank code and account is replaced; failing that, a long
// line may replace the entry with the same old BIC+IBAN key. A short line that finds nothing by
// account always adds a new entry.
void MappingModel::Import(const Text& line) {
  {
    const ParsedOldNewLine parsed = ParseOldNewLine(line);
    if (!parsed.valid) return;
    Entry entry;
    entry.old_code = parsed.old_code;
    entry.new_code = parsed.new_code;
    entry.old_account = parsed.old_account;
    entry.new_account = parsed.new_account;
    entry.old_bic = parsed.old_bic;
    entry.new_bic = parsed.new_bic;
    entry.old_iban = parsed.old_iban;
    entry.new_iban = parsed.new_iban;

    const std::pair<std::int32_t, Text> account_key{entry.old_code, entry.old_account};
    const Text iban_key = IbanKeyText(entry.old_bic, entry.old_iban);
    auto found = by_account_.find(account_key);
    std::size_t index = 0;
    bool hit = found != by_account_.end();
    if (hit) {
      index = found->second;
    } else if (parsed.long_form) {
      auto by_iban = by_iban_.find(iban_key);
      hit = by_iban != by_iban_.end();
      if (hit) index = by_iban->second;
    }
    // When a hit replaces an entry, the new line's own keys are not indexed, so the entry is still
    // found only by the keys of the line that created it.
    if (hit) {
      entries_[index] = entry;  // overwritten in place, its index entries stay
      return;
    }
    entries_.push_back(entry);
    by_account_.emplace(account_key, entries_.size() - 1);
    // A short line gets no IBAN index entry, so FindByIban never reaches it.
    if (parsed.long_form) by_iban_.emplace(iban_key, entries_.size() - 1);
  }
}

const MappingModel::Entry* MappingModel::FindByIban(const Text& bic, const Text& iban) const {
  // The BIC is cut to 15 and the IBAN to 35 before the key is built, and the key itself keeps only
  // 33 characters.
  auto found = by_iban_.find(IbanKeyText(Cut(bic, 15), Cut(iban, 35)));
  return found == by_iban_.end() ? nullptr : &entries_[found->second];
}

const MappingModel::Entry* MappingModel::FindByAccount(const Text& bank_code,
                                                       const Text& account) const {
  const auto code = static_cast<std::int32_t>(TextToInt(Cut(bank_code, 8)));
  // The account is normalised like the import's: cut to 10, trimmed, then AccountDigits10; the
  // bank code is read as a number, so leading zeros do not matter.
  auto found = by_account_.find({code, AccountDigits10(TrimText(Cut(account, 10)))});
  return found == by_account_.end() ? nullptr : &entries_[found->second];
}

bool ConvertConnection(Family family, Connection& c, const MappingModel& mapping,
                       const MergerSettings& settings, Derivation& derivation) {
  bool changed = false;
  // The IBAN lookup comes first; the account lookup is only a fallback.
  const MappingModel::Entry* hit = mapping.FindByIban(c.bic, c.iban);
  if (hit == nullptr) hit = mapping.FindByAccount(c.bank_code, c.account);
  if (hit != nullptr) {
    // The new code is formatted in eight places and any blanks become zeros.
    c.bank_code = BlanksToZeros(FormatNumber(hit->new_code, 8, false));
    c.account = hit->new_account;
    c.bic = hit->new_bic;
    c.iban = hit->new_iban;
    // Only club accounts take the merger's name from a mapping hit; members and bookings keep
    // theirs unless the name rule below changes it.
    if (family == Family::kClubAccount) c.bank_name = Cut(settings.name, 27);
    // A new BIC of other than 11 characters (for example empty, from a short line) makes BIC and
    // IBAN be derived afresh.
    if (hit->new_bic.size() != 11) {
      c.bic.clear();
      c.iban.clear();
      if (family == Family::kMember) {
        RefreshMember(c, derivation);
      } else {
        RefreshDetails(c, derivation);
      }
    }
    changed = true;
  }
  // The name rule runs whether or not the mapping matched, so a record already at the new bank is
  // still written when only its name differs.
  if (ApplyNameRule(c, settings)) changed = true;
  return changed;
}

Text ClubAccountKeyText(const Text& bic, const Text& iban) {
  // The BIC is padded or cut to 11 and the IBAN to 29, left-aligned, then upper-cased; unlike
  // IbanKeyText, nothing is trimmed and no XXX is added.
  return UpperText(FitText(Cut(bic, 15), 11, 'L') + FitText(Cut(iban, 30), 29, 'L'));
}

void ExpectClub(const Text& form, const ClubModel& club, const MappingModel& mapping,
                const MergerSettings& settings, Derivation& derivation,
                std::vector<ExpectedRow>* rows) {
  // Each booking is converted on a copy, so the model stays unchanged; only changed records give a
  // row, keyed by entry number.
  for (const BookingModel& booking : club.bookings) {
    Connection c = booking.party;
    if (ConvertConnection(Family::kBookkeeping, c, mapping, settings, derivation)) {
      rows->push_back(Row(form, club.number, "Fibu", booking.kind,
                          std::to_string(booking.entry_number), c));
    }
  }

  // The club-account pass walks the kind-2 accounts in key-1 order (bank
  // code, then account, as numbers) and writes each converted one into the
  // first kind-32 account that has its old BIC and IBAN, or adds one.
  std::vector<std::size_t> kind2;
  for (std::size_t i = 0; i < club.accounts.size(); ++i) {
    if (club.accounts[i].kind == 2) kind2.push_back(i);
  }
  auto key_of = [&](std::size_t i) {
    const Connection& a = club.accounts[i].account;
    // The key-1 bank code is cut to 10, trimmed, right-aligned in 8 and read as a number; the
    // index i breaks ties, so the order is total.
    const auto code = static_cast<std::int32_t>(
        TextToInt(FitText(TrimText(Cut(a.bank_code, 10)), 8, 'R')));
    const std::int64_t account = TextToInt(AccountDigits10(Cut(a.account, 10)));
    return std::make_tuple(code, account, i);
  };
  std::sort(kind2.begin(), kind2.end(),
            [&](std::size_t x, std::size_t y) { return key_of(x) < key_of(y); });

  // A member's collection account names a kind-32 account by BIC and IBAN;
  // when the kind-2 account of that BIC and IBAN (the first in key-1 order)
  // changes, the collection account takes its new five fields.
  std::map<Text, Connection> moving;
  // emplace keeps the first value for each old key, so when two kind-2 accounts share a BIC+IBAN,
  // the first in key-1 order decides where collection accounts move.
  for (std::size_t i : kind2) {
    Connection c = club.accounts[i].account;
    if (!ConvertConnection(Family::kClubAccount, c, mapping, settings, derivation)) continue;
    const Connection& old = club.accounts[i].account;
    moving.emplace(ClubAccountKeyText(old.bic, old.iban), c);
  }
  for (const MemberModel& member : club.members) {
    Connection c = member.bank;
    if (ConvertConnection(Family::kMember, c, mapping, settings, derivation)) {
      rows->push_back(Row(form, club.number, "Daten", 1, member.number, c));
    }
    const Connection& collection = member.collection;
    if (TrimText(collection.iban).empty()) continue;
    const auto found = moving.find(ClubAccountKeyText(collection.bic, collection.iban));
    // A collection account already equal to the converted account in all five fields gives no row.
    if (found != moving.end() && !(found->second == collection)) {
      rows->push_back(
          Row(form, club.number, "Daten", 1, member.number, found->second, "collection"));
    }
  }

  // Works on copies so that each overwrite is seen by the kind-2 accounts that follow: a slot
  // rewritten to a new BIC+IBAN no longer matches a later account's old key.
  std::vector<Connection> kind32;
  for (const ClubAccountModel& a : club.accounts) {
    if (a.kind == 32) kind32.push_back(a.account);
  }
  std::vector<std::size_t> written;  // kind-32 accounts, in the order first written
  for (std::size_t i : kind2) {
    const Connection old = club.accounts[i].account;
    Connection c = old;
    if (!ConvertConnection(Family::kClubAccount, c, mapping, settings, derivation)) continue;
    const Text old_key = ClubAccountKeyText(old.bic, old.iban);
    // kind32.size() stands for no match, in which case the converted account is appended as a new
    // kind-32 account.
    std::size_t target = kind32.size();
    for (std::size_t k = 0; k < kind32.size(); ++k) {
      if (ClubAccountKeyText(kind32[k].bic, kind32[k].iban) == old_key) {
        target = k;
        break;
      }
    }
    if (target == kind32.size()) {
      kind32.push_back(c);
    } else {
      kind32[target] = c;
    }
    // A slot written twice is listed once, in the place of its first write, and its row shows the
    // last value written.
    if (std::find(written.begin(), written.end(), target) == written.end()) {
      written.push_back(target);
    }
  }
  for (std::size_t k : written) {
    const Connection& c = kind32[k];
    // The row key is the trimmed BIC and IBAN joined by a slash.
    rows->push_back(
        Row(form, club.number, "Item", 32, TrimText(c.bic) + "/" + TrimText(c.iban), c));
  }
}

std::string ExpectedHeaderLine() {
  return "form\tclub\tfile\tkind\tkey\tbank_code\taccount\tbank_name\tbic\tiban\tfield\n";
}

std::string ExpectedLine(const ExpectedRow& r) {
  // Eleven fields in the header's order, with kind written as a decimal number.
  return r.form + "\t" + r.club + "\t" + r.file + "\t" + std::to_string(r.kind) + "\t" + r.key +
         "\t" + r.bank_code + "\t" + r.account + "\t" + r.bank_name + "\t" + r.bic + "\t" +
         r.iban + "\t" + r.field + "\n";
}

}  // namespace zoz::sample
