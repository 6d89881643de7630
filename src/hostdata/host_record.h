// A record of one of PC-CLB's club fileblocks, held in a buffer of fixed
// size as read from the fileblock (MemberRecord, ClubAccountRecord,
// AccountingRecord and BankCodeRecord derive from it).
//
// The buffer is zero when made and cleared before each read. The record is
// handled as a whole: a write-back takes the record as read and the changed
// copy. The accessors of the derived types read and write named fields;
// every byte that no accessor names is carried unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "hostdata/bank_details.h"
#include "hostdata/scramble.h"

namespace zoz::hostdata {

class HostRecord {
 public:
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  // Sets every byte to zero.
  void Clear();

  std::uint8_t Kind() const { return bytes_[6]; }
  void SetKind(std::uint8_t kind) { bytes_[6] = kind; }
  // Whether the buffer holds the scrambled bytes (header byte 5 is 1).
  bool Scrambled() const { return bytes_[5] != 0; }
  void SetScrambled(bool scrambled) { bytes_[5] = scrambled ? 1 : 0; }

  // ---- raw field access, bounded by the buffer ----
  // The short string at offset: its length byte, cut to capacity and to
  // the end of the buffer, and that many bytes.
  Text ShortStringAt(std::size_t offset, std::size_t capacity = kMaxTextLength) const;
  // Writes text cut to capacity at offset (length byte and characters);
  // the rest of the field (capacity + 1 bytes in all) becomes zero.
  // REQUIRES: offset + 1 + capacity <= size().
  void SetShortStringAt(std::size_t offset, std::size_t capacity, std::string_view text);
  std::int32_t Int32At(std::size_t offset) const;
  void SetInt32At(std::size_t offset, std::int32_t value);
  std::uint16_t Uint16At(std::size_t offset) const;
  void SetUint16At(std::size_t offset, std::uint16_t value);
  BankDetails BankDetailsAt(std::size_t offset) const;
  void SetBankDetailsAt(std::size_t offset, const BankDetails& details);

  friend bool operator==(const HostRecord&, const HostRecord&) = default;

 protected:
  explicit HostRecord(std::size_t size) : bytes_(size, 0) {}

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes the common header of the item, bookkeeping and global files:
// 0 := 0 (32-bit), 4 := 99, 15 := 1, 16 := 0, 17 := 328 (16-bit).
void StampHeader(HostRecord& record);
// The member file's header: 0 := 0, 4 := 99, 16 := 1, 17 := 0, 18 := 328.
void StampMemberHeader(HostRecord& record);

// A copy of record with `length` bytes from offset 6 unscrambled (all when
// length exceeds the buffer), for building keys of a record that is held
// scrambled.
template <typename Record>
Record UnscrambledCopy(const Record& record, std::size_t length) {
  Record copy = record;
  const std::size_t n = length < copy.size() ? length : copy.size();
  ScrambleRecord(copy.data(), static_cast<std::int64_t>(n));
  copy.SetScrambled(false);
  return copy;
}

}  // namespace zoz::hostdata
