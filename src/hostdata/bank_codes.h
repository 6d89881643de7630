// PC-CLB's private bank-code record (kind 30 of the global fileblock) and
// its key (layout in bank_code_format.h). Finding, reading, updating and
// adding entries are operations of the club data set (club_data.h).
#pragma once

#include <cstddef>
#include <string_view>

#include "hostdata/bank_code_format.h"
#include "hostdata/host_record.h"
#include "storage/key_encoding.h"

namespace zoz::hostdata {

class BankCodeRecord : public HostRecord {
 public:
  static constexpr std::size_t kBufferSize = 23568;
  BankCodeRecord() : HostRecord(kBufferSize) {}

  Text BankCode() const;
  void SetBankCode(std::string_view text);  // cut to 8
  Text BankName() const;
  void SetBankName(std::string_view text);  // cut to 30
};

// The stored length of a global record of this kind: 75 for kind 30, 0
// (unknown; never written) for any other.
std::size_t GlobalStoredLength(std::uint8_t kind);

// Key 1: the byte 30, then BlanksToZeros(FitText(TrimText(BankCode), 8,
// 'R')): 9 bytes. A record held scrambled is read through an unscrambled
// copy of its first 128 bytes.
storage::Key BankCodeKey(const BankCodeRecord& record);

}  // namespace zoz::hostdata
