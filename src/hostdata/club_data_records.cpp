// The club data set's record families: members, club accounts,
// bookkeeping records and private bank codes.
#include <cstring>
#include <limits>

#include "hostdata/club_data.h"
#include "hostdata/member_format.h"
#include "storage/errors.h"

namespace zoz::hostdata {
namespace {

using storage::FileBlock;
using storage::Key;

constexpr std::uint8_t kMemberKind = member_format::kMemberKind;
constexpr std::uint8_t kSecondMemberKind = member_format::kSecondKind;
constexpr std::uint8_t kIbanAccountKind = club_account_format::kIbanAccountKind;
constexpr std::uint8_t kAccountKind = club_account_format::kAccountKind;
constexpr std::uint8_t kBankCodeKind = bank_code_format::kBankCodeKind;
// RefreshPrivateBankCode skips any code whose number is below this; "12345678" reads as 12345678
// and qualifies, while a number up to 9999999 does not.
constexpr std::int64_t kSmallestFullBankCode = 10000000;

// A read that succeeded but delivered more than a write-back would store.
ReadStatus CheckLength(ReadStatus status, std::size_t length, std::size_t stored_length) {
  // A stored length of 0 means no length check for that kind. Failed reads keep their own status;
  // e.g. 170 bytes delivered for a kind stored as 167 gives kTooLong.
  if (status == ReadStatus::kOk && stored_length > 0 && length > stored_length) return ReadStatus::kTooLong;
  return status;
}

}  // namespace

// ---- members ----

ReadStatus ClubDataSet::ReadMember(MemberRecord& buffer, std::int32_t reference) {
  ReadStatus status = ReadHostRecord(member_, reference, buffer);
  // Kept because the refresh reads item records, which overwrite last_read_length_; restored below
  // so callers see the member's own length.
  const std::size_t length = last_read_length_;
  if (buffer.Kind() == kMemberKind) {
    RefreshCollectionAccount(buffer);
    ApplyMemberReadFixes(buffer);
  }
  buffer.SetScrambled(false);
  last_read_length_ = length;
  // The length is checked against the kind as it stands after the fixes.
  return CheckLength(status, length, MemberStoredLength(buffer.Kind()));
}

void ClubDataSet::RefreshCollectionAccount(MemberRecord& member) {
  // The item fileblock open and key look-ups change the engine's status pair; it is put back at
  // the end so the member read reports only its own outcome.
  const storage::StoreStatus status = engine_.SaveStatus();
  const std::size_t length = last_read_length_;
  // When the item fileblock cannot be opened, the member keeps the account it was read with.
  if (OpenItemFile(true)) {
    ClubAccountRecord probe;
    probe.SetKind(kIbanAccountKind);
    probe.SetAccount(member.CollectionAccount());
    std::int32_t reference = 0;
    bool done = false;
    // Exact look-up of the kind-32 account holding the member's own account details.
    engine_.FindKey(item_, 1, reference, ClubAccountKey(probe));
    if (engine_.StoreOk()) {
      ClubAccountRecord item;
      if (ReadItem(item, reference) == ReadStatus::kOk) {
        member.SetCollectionAccount(item.Account());
        done = true;
      } else {
        // Found but unreadable: the account is cleared, and the fallback below may still fill it.
        member.SetCollectionAccount(BankDetails());
      }
    }
    if (!done) {
      // A one-byte key holding just the kind, so the search lands on the first kind-32 entry of
      // key 1.
      Key key(1, static_cast<char>(kIbanAccountKind));
      engine_.SearchKey(item_, 1, reference, key);
      // The found key must start with the kind byte; otherwise the search ran past the kind-32
      // entries and nothing is taken.
      if (engine_.StoreOk() && !key.empty() && static_cast<std::uint8_t>(key[0]) == kIbanAccountKind) {
        ClubAccountRecord item;
        if (ReadItem(item, reference) == ReadStatus::kOk) member.SetCollectionAccount(item.Account());
      }
    }
  }
  last_read_length_ = length;
  engine_.RestoreStatus(status);
}

namespace {

// Shared by AddMember and WriteMember, so added and written-back members are stamped alike.
void PrepareMemberWrite(MemberRecord& record, const Text& user_name) {
  StampMemberHeader(record);
  if (record.Kind() == kMemberKind) {
    record.SetChangedBy(user_name);
    // The range is inclusive, hence the +1; for 2075 to 2236 that clears 162 bytes.
    std::memset(record.data() + member_format::kClearedFrom, 0,
                member_format::kClearedTo - member_format::kClearedFrom + 1);
  }
}

}  // namespace

bool ClubDataSet::AddMember(MemberRecord& record, std::int32_t* reference) {
  PrepareMemberWrite(record, user_name_);
  std::vector<NewKey> keys;
  // Keys are taken from the stamped record. With undo set, a key that cannot be added removes the
  // record and the keys added before it.
  for (int k = 1; k <= 7; ++k) keys.push_back({k, MemberKey(record, k)});
  return AddHostRecord(member_, record, MemberStoredLength(record.Kind()), keys, true, reference);
}

bool ClubDataSet::WriteMember(const MemberRecord& old_record, MemberRecord& new_record, std::int32_t reference) {
  PrepareMemberWrite(new_record, user_name_);
  const std::size_t length = MemberStoredLength(new_record.Kind());
  std::vector<int> numbers;
  if (new_record.Kind() == kMemberKind) {
    // Key 3 is left out for kind 1 and key 2 for the second kind; the keys listed here are the
    // only ones a write-back moves.
    numbers = {2, 4, 5, 6, 7};
  } else if (new_record.Kind() == kSecondMemberKind) {
    numbers = {3, 4, 5, 6, 7};
  } else {
    numbers = {2, 3, 4, 5, 6, 7};
  }
  std::vector<KeyChange> keys;
  for (int k : numbers) keys.push_back({k, MemberKey(old_record, k), MemberKey(new_record, k)});
  // keys_first false: the record is stored first, then every key whose old and new text differ is
  // moved.
  return WriteBack(member_, new_record, reference, length, keys, false);
}

// ---- club accounts ----

ReadStatus ClubDataSet::ReadItem(ClubAccountRecord& buffer, std::int32_t reference) {
  const ReadStatus status = ReadHostRecord(item_, reference, buffer);
  buffer.SetScrambled(false);
  // Club accounts get no read fixes, only the length check.
  return CheckLength(status, last_read_length_, ItemStoredLength(buffer.Kind()));
}

bool ClubDataSet::WriteClubAccount(bool as_kind32, const BankDetails& new_account,
                                   const BankDetails& old_account) {
  // Saved so the caller's status pair survives the open, the look-ups and the write.
  const storage::StoreStatus status = engine_.SaveStatus();
  if (!OpenItemFile(true)) {
    engine_.RestoreStatus(status);
    return false;
  }
  const std::uint8_t kind = as_kind32 ? kIbanAccountKind : kAccountKind;
  ClubAccountRecord new_record;
  new_record.SetKind(kind);
  new_record.SetAccount(new_account);
  ClubAccountRecord old_record;
  old_record.SetKind(kind);
  old_record.SetAccount(old_account);
  const Key new_key = ClubAccountKey(new_record);
  const Key old_key = ClubAccountKey(old_record);

  // The lock covers the look-up and the write, so that no other station
  // adds the same account in between.
  bool was_locked = false;
  // When the lock cannot be taken, nothing is looked up or written and false is returned.
  bool ok = LockForWrite(item_, &was_locked);
  if (ok) {
    StampHeader(new_record);
    const std::size_t length = ItemStoredLength(kind);
    // The account converted already (a run repeated) is updated, not
    // added a second time.
    std::int32_t reference = 0;
    // Trying the new details first means a repeated run finds the account it converted before; old
    // and new key are then equal and no key moves.
    engine_.FindKey(item_, 1, reference, new_key);
    Key found_key = new_key;
    if (!engine_.StoreOk()) {
      // Only when the new key is not found is the entry under the old details used; found_key
      // records which entry the write-back moves.
      engine_.FindKey(item_, 1, reference, old_key);
      found_key = old_key;
    }
    if (engine_.StoreOk()) {
      ok = WriteBack(item_, new_record, reference, length, {{1, found_key, new_key}}, false);
    } else {
      // Neither key found: a new account is added under key 1, and it is removed again if the key
      // cannot be added.
      ok = AddHostRecord(item_, new_record, length, {{1, new_key}}, true, &reference);
    }
  }
  EndWrite(item_, was_locked);
  // When this call took the lock, a failed release also makes the write count as failed.
  if (network_mode_ && !was_locked) ok = ok && engine_.StoreOk();
  engine_.RestoreStatus(status);
  return ok;
}

// ---- bookkeeping ----

ReadStatus ClubDataSet::ReadAccountingRecord(AccountingRecord& buffer, std::int32_t reference) {
  ReadStatus status = ReadHostRecord(bookkeeping_, reference, buffer);
  // Unpacking runs only after a successful read of kind 6, 8 or 9; a kDamaged buffer stays packed.
  if (status == ReadStatus::kOk && IsPackedAccountingKind(buffer.Kind())) {
    switch (UnpackAccountingTail(buffer, last_read_length_)) {
      case TailCheck::kOk:
        break;
      case TailCheck::kInconsistent:
        status = ReadStatus::kDamaged;
        break;
      case TailCheck::kTrailing:
        status = ReadStatus::kTooLong;
        break;
    }
  }
  buffer.SetScrambled(false);
  return status;
}

bool ClubDataSet::WriteAccountingRecord(std::uint8_t kind, const AccountingRecord& old_record,
                                        AccountingRecord& new_record, std::int32_t reference) {
  if (!IsPackedAccountingKind(kind)) return false;
  new_record.SetKind(kind);
  const std::size_t length = PackAccountingTail(new_record);
  // Numbering comes after packing. NextEntryNumber keeps the status pair, and it yields 0 when no
  // number is found.
  if (new_record.EntryNumber() == 0) new_record.SetEntryNumber(NextEntryNumber(kind));
  StampHeader(new_record);
  new_record.SetChangedBy(user_name_);
  // A reference above 0 means an update; 0 or less adds a new record.
  if (reference > 0) {
    // Key 1 changes only when the record was numbered just now; it moves
    // with the number, so that the index keeps finding the record.
    std::vector<KeyChange> keys;
    for (int k = 1; k <= 5; ++k) keys.push_back({k, AccountingKey(old_record, k), AccountingKey(new_record, k)});
    // keys_first true: the keys are moved before the record is stored.
    return WriteBack(bookkeeping_, new_record, reference, length, keys, true);
  }
  std::vector<NewKey> keys;
  for (int k = 1; k <= 5; ++k) keys.push_back({k, AccountingKey(new_record, k)});
  std::int32_t added = 0;
  return AddHostRecord(bookkeeping_, new_record, length, keys, true, &added);
}

std::int32_t ClubDataSet::NextEntryNumber(std::uint8_t kind) {
  const storage::StoreStatus status = engine_.SaveStatus();
  std::int32_t result = 0;
  if (OpenBookkeepingFile()) {
    const Key prefix(1, static_cast<char>(kind));
    // E.g. entries kind+1 and kind+2 exist but not kind+3: the result is 3. The check below stops
    // before ++i would overflow.
    for (std::int32_t i = 1; i > 0; ++i) {
      if (!engine_.KeyExists(bookkeeping_, 1, 0, prefix + storage::LongToKey(i))) {
        result = i;
        break;
      }
      if (i == std::numeric_limits<std::int32_t>::max()) break;
    }
  }
  engine_.RestoreStatus(status);
  return result;
}

// ---- private bank codes ----

ReadStatus ClubDataSet::ReadBankCode(BankCodeRecord& buffer, std::int32_t reference) {
  const ReadStatus status = ReadHostRecord(global_, reference, buffer);
  buffer.SetScrambled(false);
  return CheckLength(status, last_read_length_, GlobalStoredLength(buffer.Kind()));
}

bool ClubDataSet::UpdateBankCode(BankCodeRecord& record, std::int32_t reference) {
  const std::size_t length = GlobalStoredLength(record.Kind());
  // A kind without a stored length is refused before anything is stamped.
  if (length == 0) return false;
  StampHeader(record);
  // The key list is empty: an update keeps the record's key 1 entry as it is.
  return WriteBack(global_, record, reference, length, {}, false);
}

bool ClubDataSet::AddBankCode(BankCodeRecord& record) {
  const std::size_t length = GlobalStoredLength(record.Kind());
  if (length == 0) return false;
  StampHeader(record);
  std::int32_t reference = 0;
  return AddHostRecord(global_, record, length, {{1, BankCodeKey(record)}}, true, &reference);
}

BankCodeRefresh ClubDataSet::RefreshPrivateBankCode(std::string_view new_bank_code,
                                                    std::string_view new_bank_name) {
  BankCodeRefresh outcome = BankCodeRefresh::kNothing;
  // Short-circuit: the global fileblock is opened only for a qualifying code.
  if (TextToInt(new_bank_code) >= kSmallestFullBankCode && OpenGlobalFile()) {
    BankCodeRecord probe;
    probe.SetKind(kBankCodeKind);
    probe.SetBankCode(new_bank_code);
    std::int32_t reference = 0;
    engine_.FindKey(global_, 1, reference, BankCodeKey(probe));
    if (engine_.StoreOk()) {
      BankCodeRecord record;
      // An entry that is found but cannot be read leaves the outcome at kNothing.
      if (ReadBankCode(record, reference) == ReadStatus::kOk) {
        record.SetBankCode(new_bank_code);
        record.SetBankName(new_bank_name);
        outcome = UpdateBankCode(record, reference) ? BankCodeRefresh::kUpdated : BankCodeRefresh::kFailed;
      }
    } else {
      BankCodeRecord record;
      record.SetKind(kBankCodeKind);
      record.SetBankCode(new_bank_code);
      record.SetBankName(new_bank_name);
      outcome = AddBankCode(record) ? BankCodeRefresh::kAdded : BankCodeRefresh::kFailed;
    }
  }
  // Runs on every path. A fileblock that was never opened is left alone, so kNothing stays.
  if (!CloseGlobalFile()) outcome = BankCodeRefresh::kFailed;
  return outcome;
}

}  // namespace zoz::hostdata
