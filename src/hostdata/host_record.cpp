/*
 * Reads and writes fields of two byte-image types at offsets from host_record_format: short
 * strings (a length byte, then up to capacity characters), little-endian 32- and 16-bit integers,
 * and embedded BankDetails blocks. BankDetails copies its kSize bytes in and out whole.
 * HostRecord's string and block accessors return empty or do nothing when a field would not fit
 * its buffer, while the integer accessors use at() and throw std::out_of_range. StampHeader and
 * StampMemberHeader share kZeroWord and kMarker but put the 1, the 0 and the header word at
 * different offsets.
 */
#include "hostdata/host_record.h"

#include <algorithm>
#include <cstring>

#include "hostdata/host_record_format.h"

namespace zoz::hostdata {
namespace {

namespace fmt = host_record_format;

// available includes the length byte, so the text is cut both to capacity and to the bytes that
// follow. A length byte of 200 with capacity 34 and 10 bytes available gives 9 characters.
Text ReadShortString(const std::uint8_t* bytes, std::size_t available, std::size_t capacity) {
  if (available == 0) return {};
  std::size_t length = std::min<std::size_t>(bytes[0], capacity);
  length = std::min(length, available - 1);
  return Text(reinterpret_cast<const char*>(bytes + 1), length);
}

void WriteShortString(std::uint8_t* bytes, std::size_t capacity, std::string_view text) {
  // kMaxTextLength keeps the length within what the single length byte can hold.
  const std::size_t length = std::min({text.size(), capacity, kMaxTextLength});
  // The whole field of capacity + 1 bytes is zeroed first, so no tail of an earlier longer text
  // remains.
  std::memset(bytes, 0, capacity + 1);
  bytes[0] = static_cast<std::uint8_t>(length);
  std::memcpy(bytes + 1, text.data(), length);
}

}  // namespace

// ---- BankDetails ----

BankDetails BankDetails::FromBytes(const std::uint8_t* block) {
  BankDetails details;
  // Copies kSize bytes, so block must provide at least that many.
  std::memcpy(details.bytes_.data(), block, kSize);
  return details;
}

void BankDetails::CopyTo(std::uint8_t* block) const { std::memcpy(block, bytes_.data(), kSize); }

Text BankDetails::BankCode() const {
  return ReadShortString(bytes_.data() + fmt::kBankCode, kSize - fmt::kBankCode, fmt::kBankCodeCapacity);
}
Text BankDetails::AccountNumber() const {
  return ReadShortString(bytes_.data() + fmt::kAccountNumber, kSize - fmt::kAccountNumber,
                         fmt::kAccountNumberCapacity);
}
Text BankDetails::BankName() const {
  return ReadShortString(bytes_.data() + fmt::kBankName, kSize - fmt::kBankName, fmt::kBankNameCapacity);
}
Text BankDetails::Bic() const {
  return ReadShortString(bytes_.data() + fmt::kBic, kSize - fmt::kBic, fmt::kBicCapacity);
}
Text BankDetails::Iban() const {
  return ReadShortString(bytes_.data() + fmt::kIban, kSize - fmt::kIban, fmt::kIbanCapacity);
}
void BankDetails::SetBankCode(std::string_view text) {
  WriteShortString(bytes_.data() + fmt::kBankCode, fmt::kBankCodeCapacity, text);
}
void BankDetails::SetAccountNumber(std::string_view text) {
  WriteShortString(bytes_.data() + fmt::kAccountNumber, fmt::kAccountNumberCapacity, text);
}
void BankDetails::SetBankName(std::string_view text) {
  WriteShortString(bytes_.data() + fmt::kBankName, fmt::kBankNameCapacity, text);
}
void BankDetails::SetBic(std::string_view text) {
  WriteShortString(bytes_.data() + fmt::kBic, fmt::kBicCapacity, text);
}
void BankDetails::SetIban(std::string_view text) {
  WriteShortString(bytes_.data() + fmt::kIban, fmt::kIbanCapacity, text);
}

// ---- HostRecord ----

void HostRecord::Clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

Text HostRecord::ShortStringAt(std::size_t offset, std::size_t capacity) const {
  // An offset past the end gives the empty text; otherwise reading stops at the record's end.
  if (offset >= bytes_.size()) return {};
  return ReadShortString(bytes_.data() + offset, bytes_.size() - offset, capacity);
}

void HostRecord::SetShortStringAt(std::size_t offset, std::size_t capacity, std::string_view text) {
  // A field that would run past the record is not written: offset 10 with capacity 20 needs bytes
  // 10 to 30 and is skipped in a 30-byte record.
  if (offset + 1 + capacity > bytes_.size()) return;
  WriteShortString(bytes_.data() + offset, capacity, text);
}

std::int32_t HostRecord::Int32At(std::size_t offset) const {
  std::uint32_t value = 0;
  // Walks from the highest byte down, shifting left each time, which reads little-endian: 01 00 00
  // 00 gives 1.
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | bytes_.at(offset + i);
  return static_cast<std::int32_t>(value);
}

void HostRecord::SetInt32At(std::size_t offset, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // Writes the low byte first, the reverse of Int32At, so the two round-trip.
  for (std::size_t i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(u >> (8 * i));
}

std::uint16_t HostRecord::Uint16At(std::size_t offset) const {
  return static_cast<std::uint16_t>(bytes_.at(offset) | (bytes_.at(offset + 1) << 8));
}

void HostRecord::SetUint16At(std::size_t offset, std::uint16_t value) {
  bytes_.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
  bytes_.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

BankDetails HostRecord::BankDetailsAt(std::size_t offset) const {
  // A block that would not fit gives a default BankDetails instead of reading past the record.
  if (offset + BankDetails::kSize > bytes_.size()) return {};
  return BankDetails::FromBytes(bytes_.data() + offset);
}

void HostRecord::SetBankDetailsAt(std::size_t offset, const BankDetails& details) {
  if (offset + BankDetails::kSize > bytes_.size()) return;
  details.CopyTo(bytes_.data() + offset);
}

void StampHeader(HostRecord& record) {
  record.SetInt32At(fmt::kZeroWord, 0);
  record.data()[fmt::kMarker] = fmt::kMarkerValue;
  record.data()[fmt::kOne] = 1;
  record.data()[fmt::kZero] = 0;
  record.SetUint16At(fmt::kWord, fmt::kHeaderWordValue);
}

void StampMemberHeader(HostRecord& record) {
  record.SetInt32At(fmt::kZeroWord, 0);
  record.data()[fmt::kMarker] = fmt::kMarkerValue;
  record.data()[fmt::kMemberOne] = 1;
  record.data()[fmt::kMemberZero] = 0;
  record.SetUint16At(fmt::kMemberWord, fmt::kHeaderWordValue);
}

}  // namespace zoz::hostdata
