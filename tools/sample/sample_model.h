// The sample installation in memory: what the builder draws before it
// writes anything, and what the expected changes are computed from.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "banking/check_digits.h"
#include "common/text.h"
#include "sample/bank_list.h"
#include "sample/expected.h"
#include "sample/old_new.h"
#include "sample/people.h"
#include "sample/sample_random.h"

namespace zoz::sample {

// A bank connection with the four bytes a BankDetails block carries.
struct StoredConnection {
  Connection fields;
  std::array<std::uint8_t, 4> carried{};
};

struct MemberData {
  Text number;  // ten digits
  Person person;
  StoredConnection bank;
  StoredConnection collection;  // copy of one of the club's kind-32 accounts
  std::uint8_t status_code = 1;
  bool upgraded = true;  // UpgradeMark 237
  Text key4_number, key7_number;
};

// A record of the member file's second kind.
struct MemberListData {
  std::int32_t number = 0;
  Text member_number;
  Text name, second_name;
  std::int32_t sort1 = 0, sort2 = 0;
};

struct BookingData {
  std::uint8_t kind = 6;  // 6, 8, 9; other kinds carry no bank connection
  std::int32_t entry_number = 0;
  StoredConnection party;
  Text voucher;         // key 3 (short string at 39)
  Text name;            // key 2 (short string at 55)
  Text account_prefix;  // key 4 (short strings at 187 and 192)
  Text account_number;
  Text text;            // key 5 (short string at 198)
  std::array<Text, 10> lines;
  Text free_text;
  std::int32_t amount_cents = 0;
  std::int32_t date = 0;  // DayNumber
};

struct ItemData {
  std::uint8_t kind = 32;  // 2 and 32: club accounts; others: club items
  StoredConnection account;
  Text title;  // other kinds
};

struct ClubData {
  Text number;  // six digits
  Text name;
  std::vector<MemberData> members;
  std::vector<MemberListData> member_lists;
  std::vector<BookingData> bookings;   // every kind, in the order added
  std::vector<ItemData> items;         // every kind, in the order added
};

struct PrivateBankCode {
  Text code, name;
  std::uint8_t kind = 30;
};

struct MergerData {
  const BankEntry* into = nullptr;
  std::vector<const BankEntry*> from;
  std::vector<bool> renumbers;  // per bank of `from`
};

// What the sample holds beyond its clubs.
struct SampleModel {
  MergerData merger;
  MergerSettings settings;
  std::vector<PrivateBankCode> private_codes;
  std::vector<OldNewEntry> old_new;  // one per old connection, in order
};

// Whether old-new entry `index` is given to the bank's files as a damaged
// line only, so that its connection stays unconverted.
bool DamagedEntry(std::size_t index);

struct ModelOptions {
  int clubs = 0, members = 0, bookings = 0;
  std::uint64_t seed = 0;
};

// Draws the sample club by club (a club needs the old-new entries of the
// clubs before it, not their records). Needs the merger chosen and the
// derivation working over the sample's bank directory.
class SampleDrawer {
 public:
  SampleDrawer(const ModelOptions& options, const std::vector<BankEntry>& banks,
               Derivation& derivation, SampleModel* model);
  ~SampleDrawer();
  SampleDrawer(const SampleDrawer&) = delete;
  SampleDrawer& operator=(const SampleDrawer&) = delete;

  // Chooses the banks of the members and the private bank codes. False with
  // a reason when a bank of the merger admits no account the drawer finds.
  bool Prepare(Text* error);
  // Club index (from 1); appends the club's new old-new entries to the model.
  bool DrawClub(int index, ClubData* club, Text* error);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The merger of real banks used when the caller names none.
inline constexpr const char* kDefaultMergeInto = "60060396";
inline constexpr std::array<const char*, 2> kDefaultMergeFrom = {"60069206", "60069378"};

// The club model the expected changes are computed from.
ClubModel ModelOfClub(const ClubData& club);

}  // namespace zoz::sample
