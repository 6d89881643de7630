/*
 * Builds an in-memory sample installation from a seed: the banks members use, private bank codes,
 * and clubs with items, members, member lists and bookings. Prepare must run first; it checks the
 * merger's banks, fills the bank pool and sets which merging bank renumbers. DrawClub then draws
 * clubs one at a time, and each call appends the club's new old-new entries to the shared
 * SampleModel. The drawer remembers old connections and the merged bank's accounts across clubs,
 * so later clubs reuse earlier entries and never reuse a new account. ModelOfClub reduces a drawn
 * club to the parts the expected changes are computed from.
 */
#include "sample/sample_model.h"

#include <algorithm>
#include <optional>

#include "common/cp1252.h"
#include "common/dates.h"

namespace zoz::sample {
namespace {

// Upper bound on the numbers AccountMaker::Draw tries before it reports that a bank admits no
// account.
constexpr int kAccountAttempts = 400;
// Prepare stops adding banks to the pool at this size, or earlier when no candidates remain.
constexpr int kBankPoolSize = 40;
// One old-new entry in this many is given to the bank's file as a damaged
// line only, so that its connection stays unconverted.
constexpr std::size_t kDamagedEvery = 29;

// Keeps at most the first n characters; shorter text passes through unchanged.
Text Cut(std::string_view text, std::size_t n) { return Text(text.substr(0, n)); }

// A derivation counts as usable only when none of the listed error bits is set and it produced an
// IBAN.
bool Clean(const Derived& d) {
  return (d.status & (kNoIban | kUnknownBank | kBadBic | kInvalidAccount | kAmbiguousAccount)) == 0 &&
         !d.iban.empty();
}

// Draws accounts, valid for their bank's check-digit method (valid as
// passed, so that the IBAN carries the account unchanged).
class AccountMaker {
 public:
  // Picks a length of 6 to 10 digits and a number with exactly that many digits; for 6 digits, low
  // is 100000 and the range is 100000 to 999999. The checker may rewrite `checked`, so the draw is
  // kept only if the result is valid and equals AccountDigits10 of the drawn number.
  std::optional<Text> Draw(const BankEntry& bank, SampleRandom& random) {
    const int method = banking::MethodNumber(bank.method);
    for (int attempt = 0; attempt < kAccountAttempts; ++attempt) {
      const int digits = static_cast<int>(random.Between(6, 10));
      std::int64_t low = 1;
      for (int i = 1; i < digits; ++i) low *= 10;
      Text account = std::to_string(random.Between(low, low * 10 - 1));
      Text checked = account;
      if (checker_.CheckAccountNumber(method, bank.code, checked) == banking::kAccountValid &&
          checked == AccountDigits10(account)) {
        return checked;
      }
    }
    return std::nullopt;
  }
  // Unlike Draw, this accepts the account only if the checker leaves it exactly as given.
  // MergingConnection uses it to decide whether an old account can keep its number at the merged
  // bank.
  bool Valid(const BankEntry& bank, const Text& account) {
    Text checked = account;
    return checker_.CheckAccountNumber(banking::MethodNumber(bank.method), bank.code, checked) ==
               banking::kAccountValid &&
           checked == account;
  }

 private:
  banking::AccountChecker checker_;
};

// Bank names a treasurer may have typed for a bank: as the directory has
// it, in capitals, with umlauts spelled out, or both.
Text NameVariant(const Text& name, int which) {
  // The variant index is taken modulo 4; for example, 85 gives 1, the capitalised name. Each
  // variant is cut to 27 characters.
  switch (which % 4) {
    case 0: return Cut(name, 27);
    case 1: return Cut(UpperText(name), 27);
    case 2: return Cut(TransliterateUmlauts(name), 27);
    default: return Cut(UpperText(TransliterateUmlauts(name)), 27);
  }
}

}  // namespace

// Holds references to the options, bank list and derivation, so those must outlive the drawer. All
// randomness comes from root_, which is seeded from options.seed.
class SampleDrawer::Impl {
 public:
  Impl(const ModelOptions& options, const std::vector<BankEntry>& banks, Derivation& derivation,
       SampleModel* model)
      : options_(options), banks_(banks), derivation_(derivation), model_(model),
        root_(options.seed) {}

  bool Prepare(Text* error);
  bool DrawClub(int index, ClubData* club, Text* error);

 private:
  std::optional<StoredConnection> ConnectionAt(const BankEntry& bank, SampleRandom& random,
                                               bool with_iban);
  // A connection at one of the merging banks, registered for the old-new
  // files.
  std::optional<StoredConnection> MergingConnection(std::size_t from, SampleRandom& random,
                                                    bool with_iban);
  StoredConnection DrawConnection(SampleRandom& random, int merging_percent, int into_percent,
                                  int with_iban_percent);
  Text IntoName(SampleRandom& random);

  const ModelOptions& options_;
  const std::vector<BankEntry>& banks_;
  Derivation& derivation_;
  SampleModel* model_;
  SampleRandom root_;
  AccountMaker accounts_;
  // Banks other than the merger's that yielded a usable connection in Prepare; ordinary
  // connections are drawn from here.
  std::vector<const BankEntry*> pool_;
  // Maps (old bank code, old account) to the entry's position in model_->old_new, so an old
  // connection drawn again adds no second entry.
  std::map<std::pair<Text, Text>, std::size_t> old_new_index_;
  // Accounts already taken at the merged bank, both new accounts from the old-new entries and
  // direct connections there. This keeps a renumbered account from colliding with either.
  std::set<Text> into_accounts_;
};

// Tries up to 20 accounts and gives up as soon as Draw fails, since that means the bank yields
// none. Unusable derivations only skip to the next try.
std::optional<StoredConnection> SampleDrawer::Impl::ConnectionAt(const BankEntry& bank, SampleRandom& random,
                                                     bool with_iban) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::optional<Text> account = accounts_.Draw(bank, random);
    if (!account) return std::nullopt;
    const Derived d = derivation_.Derive(bank.code, *account);
    if (!Clean(d)) continue;
    StoredConnection c;
    c.fields.bank_code = bank.code;
    c.fields.account = *account;
    c.fields.bank_name = Cut(bank.name, 27);
    if (with_iban) {
      c.fields.bic = d.bic;
      c.fields.iban = d.iban;
    }
    return c;
  }
  return std::nullopt;
}

std::optional<StoredConnection> SampleDrawer::Impl::MergingConnection(std::size_t from, SampleRandom& random,
                                                          bool with_iban) {
  // Needs Prepare to have sized merger.renumbers to match merger.from.
  const BankEntry& old_bank = *model_->merger.from[from];
  const BankEntry& into = *model_->merger.into;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Always drawn with BIC and IBAN, so the connection is checked in full; they are cleared below
    // when not wanted.
    std::optional<StoredConnection> c = ConnectionAt(old_bank, random, true);
    if (!c) return std::nullopt;
    const auto key = std::make_pair(old_bank.code, c->fields.account);
    // Only the first sighting of an old connection creates its entry. Later sightings return the
    // same connection with no new entry.
    if (old_new_index_.count(key) == 0) {
      const Derived old_d = derivation_.Derive(old_bank.code, c->fields.account);
      OldNewEntry entry;
      entry.old_account = c->fields.account;
      entry.old_code = old_bank.code;
      entry.old_iban = old_d.iban;
      entry.old_bic = old_d.bic;
      entry.new_code = into.code;
      Text new_account = c->fields.account;
      // The old number is kept at the merged bank unless this bank renumbers, the number is not
      // valid there unchanged, or it is already taken.
      bool renumber = model_->merger.renumbers[from] || !accounts_.Valid(into, new_account) ||
                      into_accounts_.count(new_account) != 0;
      std::optional<Derived> new_d;
      // Up to 20 tries. An unusable derivation switches to renumbering, and a drawn number that is
      // already taken uses up a try.
      for (int tries = 0; tries < 20 && !new_d; ++tries) {
        if (renumber) {
          std::optional<Text> drawn = accounts_.Draw(into, random);
          if (!drawn) return std::nullopt;
          new_account = *drawn;
          if (into_accounts_.count(new_account) != 0) continue;
        }
        const Derived d = derivation_.Derive(into.code, new_account);
        if (Clean(d)) {
          new_d = d;
        } else {
          renumber = true;
        }
      }
      // No usable new account was found, so this old account is dropped without an entry and the
      // outer loop draws another.
      if (!new_d) continue;
      into_accounts_.insert(new_account);
      entry.new_account = new_account;
      entry.new_iban = new_d->iban;
      entry.new_bic = new_d->bic;
      // The index recorded is the entry's position after the push below.
      old_new_index_.emplace(key, model_->old_new.size());
      model_->old_new.push_back(entry);
    }
    if (!with_iban) {
      c->fields.bic.clear();
      c->fields.iban.clear();
    }
    // Most treasurers typed the bank's own name; some already the name of
    // the bank it merges into, in one spelling or another.
    const std::uint64_t name_choice = random.Below(100);
    // Values 0 to 69 (70%) keep the directory name set by ConnectionAt. Values 70 to 84 use a
    // variant of the merged bank's name, and 85 to 99 a variant of the old bank's name, chosen by
    // the value modulo 4.
    if (name_choice >= 70 && name_choice < 85) {
      c->fields.bank_name = NameVariant(into.name, static_cast<int>(name_choice));
    } else if (name_choice >= 85) {
      c->fields.bank_name = NameVariant(old_bank.name, static_cast<int>(name_choice));
    }
    return c;
  }
  return std::nullopt;
}

Text SampleDrawer::Impl::IntoName(SampleRandom& random) {
  const Text& name = model_->merger.into->name;
  // Values 0 and 1 give the renamed forms, one in six each. Otherwise one of the four kept
  // spellings is used. "VB " plus 24 characters stays within 27.
  switch (random.Below(6)) {
    case 0: return "VB " + Cut(name, 24);                    // abbreviated: renamed
    case 1: return Cut(name, 20);                            // cut short: renamed
    default: return NameVariant(name, static_cast<int>(random.Below(4)));  // kept
  }
}

// with_iban and the category are drawn once, so all 50 attempts stay in the same category. Only
// the merging bank or pool bank is drawn again. For example, 35 and 10 send choices 0 to 34 to a
// merging bank, 35 to 44 to the merged bank, and the rest to the pool.
StoredConnection SampleDrawer::Impl::DrawConnection(SampleRandom& random, int merging_percent, int into_percent,
                                        int with_iban_percent) {
  const bool with_iban = random.Percent(with_iban_percent);
  const std::uint64_t choice = random.Below(100);
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::optional<StoredConnection> c;
    if (choice < static_cast<std::uint64_t>(merging_percent)) {
      c = MergingConnection(random.Below(model_->merger.from.size()), random, with_iban);
    } else if (choice < static_cast<std::uint64_t>(merging_percent + into_percent)) {
      c = ConnectionAt(*model_->merger.into, random, with_iban);
      if (c) {
        // Reserved so that no later renumbering hands this account out again.
        into_accounts_.insert(c->fields.account);
        c->fields.bank_name = IntoName(random);
      }
    } else {
      c = ConnectionAt(*random.Pick(pool_), random, with_iban);
    }
    if (c) {
      // Each of the four carried bytes gets a value drawn with Below(3).
      for (std::uint8_t& b : c->carried) b = static_cast<std::uint8_t>(random.Below(3));
      return *c;
    }
  }
  // Every bank of the pool admits accounts (checked when it was chosen).
  return *ConnectionAt(*pool_.front(), random, with_iban);
}

bool SampleDrawer::Impl::Prepare(Text* error) {
  // Bank choices use their own stream, Fork(1), apart from the club streams Fork(1000 + index).
  // Drawing a club then leaves the pool unaffected.
  SampleRandom banks_random = root_.Fork(1);
  // The merging banks must admit accounts; the merged bank renumbers the
  // accounts of the first of them.
  for (const BankEntry* bank : model_->merger.from) {
    if (!accounts_.Draw(*bank, banks_random)) {
      *error = "no valid account found for bank " + bank->code;
      return false;
    }
  }
  if (!accounts_.Draw(*model_->merger.into, banks_random)) {
    *error = "no valid account found for bank " + model_->merger.into->code;
    return false;
  }
  // Indexing element 0 below requires at least one merging bank.
  model_->merger.renumbers.assign(model_->merger.from.size(), false);
  model_->merger.renumbers[0] = true;

  std::vector<const BankEntry*> candidates;
  for (const BankEntry& bank : banks_) {
    // The merged bank and every merging bank are kept out of the pool, so pool connections never
    // take part in the merger.
    if (!UsableForMembers(bank) || bank.code == model_->merger.into->code) continue;
    if (std::any_of(model_->merger.from.begin(), model_->merger.from.end(),
                    [&](const BankEntry* b) { return b->code == bank.code; })) {
      continue;
    }
    candidates.push_back(&bank);
  }
  while (pool_.size() < kBankPoolSize && !candidates.empty()) {
    const std::size_t i = banks_random.Below(candidates.size());
    const BankEntry* bank = candidates[i];
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
    // A candidate joins the pool only if a full connection with BIC and IBAN can be drawn there.
    // This is what the fallback in DrawConnection relies on.
    if (ConnectionAt(*bank, banks_random, true)) pool_.push_back(bank);
  }
  if (pool_.empty()) {
    *error = "no bank of the bank data admits sample accounts";
    return false;
  }

  // Includes the merged bank's own code again, under its name plus " (alt)" cut to 30 characters.
  // The last entry is the only one of kind 31 and has an empty name.
  model_->private_codes = {
      {model_->merger.into->code, Cut(model_->merger.into->name + " (alt)", 30), 30},
      {"99912345", Text("Vereinskasse bar"_cp), 30},
      {"99900001", Text("Sparbuch Jugendabteilung"_cp), 30},
      {"00000000", "", 31},
  };
  return true;
}

bool SampleDrawer::Impl::DrawClub(int index, ClubData* out, Text* error) {
  // Each club draws from a stream forked from its index, so its content depends on the seed and
  // the index, not on how many draws earlier clubs made.
  SampleRandom random = root_.Fork(1000 + static_cast<std::uint64_t>(index));
  ClubData club;
  club.number = BlanksToZeros(FormatNumber(index, 6, false));
  static constexpr std::array kClubKinds = {"Turnverein"_cp, "Sportverein"_cp, "Gesangverein"_cp,
                                            "Schützenverein"_cp, "Förderverein"_cp,
                                            "Musikverein"_cp};
  club.name = Text(kClubKinds[random.Below(kClubKinds.size())]) + " " +
              RandomPerson(random).town + " e.V.";

  // Club items: contribution kinds and a chairman entry the tool leaves
  // alone, then the club's own accounts.
  club.items.push_back({1, {}, Text("Beitrag Erwachsene"_cp)});
  club.items.push_back({1, {}, Text("Beitrag Jugendliche"_cp)});
  club.items.push_back({5, {}, Text("Vorstand: Jörg Müller"_cp)});

  auto add_account = [&](std::uint8_t kind, const StoredConnection& c) {
    ItemData item;
    item.kind = kind;
    item.account = c;
    club.items.push_back(item);
  };
  // Cycles through the merging banks by club; with two banks, clubs 1, 2, 3 use banks 0, 1, 0.
  const std::size_t from = static_cast<std::size_t>(index - 1) % model_->merger.from.size();
  // (a) a converted account with its kind-32 twin;
  std::optional<StoredConnection> main_account = MergingConnection(from, random, true);
  if (!main_account) {
    *error = "no valid account found for bank " + model_->merger.from[from]->code;
    return false;
  }
  add_account(2, *main_account);
  add_account(32, *main_account);
  // (b) an account at another bank, left alone;
  const StoredConnection other = DrawConnection(random, 0, 0, 100);
  add_account(2, other);
  add_account(32, other);
  // (c) every second club: an old account without BIC and IBAN and without
  // twin, whose converted form is added as a new kind-32 account;
  if (index % 2 == 0) {
    if (std::optional<StoredConnection> c = MergingConnection(from, random, false)) {
      add_account(2, *c);
    }
  }
  // (d) every third club: an account at the merged bank itself, under a
  // name that may or may not count as the bank's;
  if (index % 3 == 0) {
    // With into_percent 100 this is always a connection at the merged bank, under a name from
    // IntoName.
    StoredConnection c = DrawConnection(random, 0, 100, 100);
    add_account(2, c);
    add_account(32, c);
  }
  // (e) a kind-32 account at a merging bank without kind-2 account.
  if (std::optional<StoredConnection> c = MergingConnection(from, random, true)) {
    add_account(32, *c);
  }
  // Parts (a) and (b) always add kind-32 items, so the list is never empty and the member draw
  // below always has a choice.
  std::vector<StoredConnection> collection_accounts;
  for (const ItemData& item : club.items) {
    if (item.kind == 32) collection_accounts.push_back(item.account);
  }

  for (int m = 1; m <= options_.members; ++m) {
    MemberData member;
    member.number = BlanksToZeros(FormatNumber(m, 10, false));
    member.person = RandomPerson(random);
    member.bank = DrawConnection(random, 35, 10, 70);
    member.collection = collection_accounts[random.Below(collection_accounts.size())];
    const std::uint64_t status = random.Below(100);
    // Draws 0 to 2 give 251 (3%), 3 to 9 give 2 (7%), and the rest give 1.
    member.status_code = status < 3 ? 251 : (status < 10 ? 2 : 1);
    member.upgraded = random.Percent(90);
    member.key4_number = std::to_string(random.Between(1970, 2023));
    member.key7_number = member.person.postcode;
    club.members.push_back(member);
  }
  for (int l = 1; l <= 2; ++l) {
    MemberListData list;
    list.number = l;
    list.member_number = BlanksToZeros(FormatNumber(l, 10, false));
    list.name = l == 1 ? "Mitgliederliste"_cp : "Ehrungen"_cp;
    list.second_name = l == 1 ? "nach Eintrittsjahr"_cp : "25 und 40 Jahre"_cp;
    list.sort1 = static_cast<std::int32_t>(random.Between(1, 1000));
    list.sort2 = l;
    club.member_lists.push_back(list);
  }

  static constexpr std::array kBookingTexts = {
      "Mitgliedsbeitrag"_cp, "Spende"_cp, "Hallenmiete"_cp, "Übungsleiterpauschale"_cp,
      "Getränke Sommerfest"_cp, "Trikots Jugend"_cp, "Zuschuss Gemeinde"_cp, "Startgebühren"_cp};
  // Indexed by booking kind, which goes up to 12. Entry numbers count from 1 separately for each
  // kind.
  std::array<std::int32_t, 13> next_number{};
  const DayNumber first_day = DateToDayNumber(1, 1, 2023);
  for (int b = 0; b < options_.bookings; ++b) {
    BookingData booking;
    static constexpr std::array<std::uint8_t, 3> kKinds = {6, 8, 9};
    booking.kind = kKinds[random.Below(kKinds.size())];
    booking.entry_number = ++next_number[booking.kind];
    booking.party = DrawConnection(random, 30, 10, 60);
    const Person person = RandomPerson(random);
    booking.name = person.surname + ", " + person.first_name;
    booking.voucher = std::to_string(1000 + b);
    booking.account_prefix = std::to_string(random.Between(1, 9));
    booking.account_number = std::to_string(random.Between(1000, 9999));
    booking.text = Text(kBookingTexts[random.Below(kBookingTexts.size())]) + " 2023";
    // Zero to four of the ten lines are filled, always from the front.
    const int lines = static_cast<int>(random.Below(5));
    for (int l = 0; l < lines; ++l) {
      // Now and then a blank line between filled ones.
      booking.lines[static_cast<std::size_t>(l)] =
          random.Percent(15) ? Text("   ") : Text(kBookingTexts[random.Below(kBookingTexts.size())]) +
                                                   " " + person.town;
    }
    if (random.Percent(40)) {
      booking.free_text = "Vermerk: " + person.first_name + " " + person.surname + ", " +
                          person.street + ", " + person.postcode + " " + person.town;
    }
    booking.amount_cents = static_cast<std::int32_t>(random.Between(100, 500000));
    // Dates fall within the 365 days starting 1 January 2023.
    booking.date = first_day + static_cast<DayNumber>(random.Below(365));
    club.bookings.push_back(booking);
  }
  // Kinds without a bank connection that the tool leaves alone: 7 before
  // the converted kinds end, 12 after them.
  for (std::uint8_t kind : {std::uint8_t{7}, std::uint8_t{7}, std::uint8_t{12}}) {
    BookingData booking;
    booking.kind = kind;
    // Continues each kind's numbering after the random bookings, so the two kind-7 entries follow
    // any earlier ones.
    booking.entry_number = ++next_number[kind];
    booking.name = "Kassenbestand"_cp;
    booking.voucher = std::to_string(9000 + booking.entry_number);
    booking.text = "Jahresabschluss 2023"_cp;
    booking.date = first_day + 364;
    club.bookings.push_back(booking);
  }
  *out = std::move(club);
  return true;
}

// Marks one entry in each run of 29, at offset 14: entries 14, 43, 72 and so on.
bool DamagedEntry(std::size_t index) { return index % kDamagedEvery == kDamagedEvery / 2; }

SampleDrawer::SampleDrawer(const ModelOptions& options, const std::vector<BankEntry>& banks,
                           Derivation& derivation, SampleModel* model)
    : impl_(std::make_unique<Impl>(options, banks, derivation, model)) {}
SampleDrawer::~SampleDrawer() = default;
bool SampleDrawer::Prepare(Text* error) { return impl_->Prepare(error); }
bool SampleDrawer::DrawClub(int index, ClubData* club, Text* error) {
  return impl_->DrawClub(index, club, error);
}

// Keeps members in drawn order, only the bookings of kinds 6, 8 and 9, and only items of kinds 2
// and 32.
ClubModel ModelOfClub(const ClubData& club) {
  ClubModel m;
  m.number = club.number;
  for (const MemberData& member : club.members) {
    m.members.push_back({member.number, member.bank.fields, member.collection.fields});
  }
  for (const BookingData& booking : club.bookings) {
    if (booking.kind == 6 || booking.kind == 8 || booking.kind == 9) {
      m.bookings.push_back({booking.kind, booking.entry_number, booking.party.fields});
    }
  }
  // Orders bookings by kind and then entry number. Being stable, it keeps the drawn order of
  // entries that tie.
  std::stable_sort(m.bookings.begin(), m.bookings.end(), [](const BookingModel& a, const BookingModel& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.entry_number < b.entry_number;
  });
  for (const ItemData& item : club.items) {
    if (item.kind == 2 || item.kind == 32) m.accounts.push_back({item.account.fields, item.kind});
  }
  return m;
}

}  // namespace zoz::sample
