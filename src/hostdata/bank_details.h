// One bank connection as PC-CLB stores it inside club accounts, bookkeeping
// records and members: a block of 132 bytes (layout in host_record_format.h).
//
// A BankDetails holds the block's bytes; the accessors read and write its
// five fields, and every other byte of the block is carried unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text.h"

namespace zoz::hostdata {

class BankDetails {
 public:
  static constexpr std::size_t kSize = 132;

  // All 132 bytes zero: every field empty.
  BankDetails() { bytes_.fill(0); }
  // The block that begins at block (132 bytes are read).
  static BankDetails FromBytes(const std::uint8_t* block);
  // Writes the 132 bytes to block.
  void CopyTo(std::uint8_t* block) const;

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }

  // The fields, each its stored text (at most its capacity: 8, 10, 27, 11
  // and 35 characters; a stored length byte above the capacity reads as the
  // capacity).
  Text BankCode() const;
  Text AccountNumber() const;
  Text BankName() const;
  Text Bic() const;
  Text Iban() const;

  // Store text cut to the field's capacity; the field's unused bytes become
  // zero.
  void SetBankCode(std::string_view text);
  void SetAccountNumber(std::string_view text);
  void SetBankName(std::string_view text);
  void SetBic(std::string_view text);
  void SetIban(std::string_view text);

  friend bool operator==(const BankDetails&, const BankDetails&) = default;

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace zoz::hostdata
