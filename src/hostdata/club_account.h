// PC-CLB's club bank account (item kinds 2 and 32) and key 1 of the item
// fileblock (layout in club_account_format.h). Reading items and writing
// club accounts are operations of the club data set (club_data.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdata/club_account_format.h"
#include "hostdata/host_record.h"
#include "storage/key_encoding.h"

namespace zoz::hostdata {

// An item record; only kinds 2 and 32 are club accounts.
class ClubAccountRecord : public HostRecord {
 public:
  static constexpr std::size_t kBufferSize = 64047;
  ClubAccountRecord() : HostRecord(kBufferSize) {}

  BankDetails Account() const;
  void SetAccount(const BankDetails& account);
};

// The stored length of an item record of this kind: 167 for kinds 2 and
// 32, 0 (unknown; never written) for any other.
std::size_t ItemStoredLength(std::uint8_t kind);

// Key 1 of a club account:
//   kind 2:  2, LongToKey(TextToInt(B)), then the 64-bit number
//            TextToInt(AccountDigits10(AccountNumber)) big-endian: 13 bytes;
//            B = FitText(TrimText(BankCode), 8, 'R'), blanks kept
//   kind 32: 32, PackUpperKey to 30 bytes of FitText(Bic, 11, 'L') followed
//            by FitText(Iban, 29, 'L'): 31 bytes
// Empty for any other kind. A record held scrambled is read through an
// unscrambled copy of its first 256 bytes.
storage::Key ClubAccountKey(const ClubAccountRecord& record);

}  // namespace zoz::hostdata
