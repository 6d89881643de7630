// Stored layouts of the bank directory and of the IBAN rule records of the
// SEPA directory, shared by their readers and the builders.
//
// Short strings are a length byte followed by their capacity in characters.
// A reader takes at most the capacity, whatever the length byte says, and
// never reads past the record buffer. Bytes not listed are written as 0 and
// never read.
//
// Bank directory record (fixed length 132, fileblock "BLZ", files BLZ.DAT
// and BLZ.IDX):
//
//   offset  type       field
//   4       int32      bank code as a number
//   8       str[58]    bank name (read up to 30 characters)
//   104     int16      check-digit method number
//   107     str[2]     check-digit method code
//   110     str[11]    BIC
//   122     byte       not 0: deletion announced
//   123     int32      successor bank code, 0 = none
//   128     char       change marker ('D' deleted)
//   129     int16      IBAN rule number
//
// Key 1 (the only one, 5 bytes, duplicates allowed since a bank code has
// many secondary entries): byte 0 (country Germany) followed by
// LongToKey(bank code * 10 + k), k = 1 main entry, 2 secondary entry.
//
// IBAN rule record (variable-length record of the fileblock "Sepa", files
// Sepa.dat and Sepa.idx, read into a 185-byte buffer):
//
//   offset  type       field
//   6       byte       record type (5)
//   15      str[2]     check-digit method code (index 2)
//   18      int32      bank code (index 1)
//   22      int32      replacement bank code
//   26      str[11]    replacement BIC
//   38      int64      first account number of the range
//   46      int64      last account number of the range
//   54      int64      rule flags
//   62      byte       minimum significant digits
//   63      byte       maximum significant digits
//   64      byte       required significant digits (length rules)
//   65      str[9]     bank-code pattern (index 3)
//   75      str[10]    account-number pattern
//   86      str[10]    replacement account number
//   97      str[2]     second check-digit method code
//   100     int16      IBAN rule number (index 4)
//
// Keys (all with duplicates): index 1 of 9 bytes, 2 of 3, 3 of 10, 4 of 3;
// see IbanRuleKey in sepa_directory.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "banking/bank_directory.h"
#include "banking/sepa_directory.h"
#include "storage/engine.h"

namespace zoz::banking::format {

inline constexpr std::size_t kBankRecordLength = 132;
inline constexpr std::size_t kBankCodeOffset = 4;
inline constexpr std::size_t kBankNameOffset = 8;
inline constexpr std::size_t kBankNameCapacity = 58;
inline constexpr std::size_t kBankNameReadLength = 30;
inline constexpr std::size_t kMethodNumberOffset = 104;
inline constexpr std::size_t kMethodCodeOffset = 107;
inline constexpr std::size_t kMethodCodeCapacity = 2;
inline constexpr std::size_t kBicOffset = 110;
inline constexpr std::size_t kBicCapacity = 11;
inline constexpr std::size_t kDeletionOffset = 122;
inline constexpr std::size_t kSuccessorOffset = 123;
inline constexpr std::size_t kChangeMarkerOffset = 128;
inline constexpr std::size_t kIbanRuleOffset = 129;
inline constexpr int kBankKeyLength = 5;
inline constexpr char kCountryGermany = 0;

using BankRecordBytes = std::array<std::uint8_t, kBankRecordLength>;

inline constexpr std::size_t kRuleRecordLength = 185;
inline constexpr std::size_t kRuleTypeOffset = 6;
inline constexpr std::size_t kRuleMethodCodeOffset = 15;
inline constexpr std::size_t kRuleBankCodeOffset = 18;
inline constexpr std::size_t kRuleReplacementBankOffset = 22;
inline constexpr std::size_t kRuleBicOffset = 26;
inline constexpr std::size_t kRuleFirstAccountOffset = 38;
inline constexpr std::size_t kRuleLastAccountOffset = 46;
inline constexpr std::size_t kRuleFlagsOffset = 54;
inline constexpr std::size_t kRuleMinDigitsOffset = 62;
inline constexpr std::size_t kRuleMaxDigitsOffset = 63;
inline constexpr std::size_t kRuleRequiredDigitsOffset = 64;
inline constexpr std::size_t kRuleBankPatternOffset = 65;
inline constexpr std::size_t kRuleBankPatternCapacity = 9;
inline constexpr std::size_t kRuleAccountPatternOffset = 75;
inline constexpr std::size_t kRuleAccountCapacity = 10;
inline constexpr std::size_t kRuleReplacementAccountOffset = 86;
inline constexpr std::size_t kRuleSecondMethodOffset = 97;
inline constexpr std::size_t kRuleIbanRuleOffset = 100;
// Slot length of the SEPA fileblock's data file: a whole rule record fits
// the first section of a variable-length record (slot length - 6 bytes).
inline constexpr std::int32_t kSepaSlotLength = kRuleRecordLength + 6;
inline constexpr std::array<int, SepaDirectory::kIndexes> kSepaKeyLengths = {9, 3, 10, 3};

using RuleRecordBytes = std::array<std::uint8_t, kRuleRecordLength>;

// Decoding takes every field from the buffer (short strings cut to their
// capacity); the bank record's BIC comes back as stored, untrimmed.
BankDirectoryRecord DecodeBankRecord(const BankRecordBytes& bytes);
// name is stored up to kBankNameCapacity characters (the record keeps only
// 30, so it is passed apart).
BankRecordBytes EncodeBankRecord(const BankDirectoryRecord& rec, std::string_view name);
// The key of a bank code's entry; k = kMainEntry or kSecondaryEntry.
storage::Key BankKey(std::int32_t bank_code, int k);

IbanRuleRecord DecodeRuleRecord(const RuleRecordBytes& bytes);
RuleRecordBytes EncodeRuleRecord(const IbanRuleRecord& rec);

// The fileblock name of a directory: dir cut to 200 characters, a separator
// added; with dir of 2 characters or fewer the bare name.
Text DirectoryFileBlockName(std::string_view app_data_directory, std::string_view name);

}  // namespace zoz::banking::format

namespace zoz::banking {
// Whether the engine's last record read delivered the record: also when
// another station locks its first bytes (10205) and when the stored record
// is longer than the buffer (10176: the buffer holds its first bytes).
bool ReadSucceeded(const storage::Storage& engine);

// Puts the engine's status pair back on every way out of a lookup.
class KeepEngineStatus {
 public:
  explicit KeepEngineStatus(storage::Storage& engine) : engine_(engine), saved_(engine.SaveStatus()) {}
  ~KeepEngineStatus() { engine_.RestoreStatus(saved_); }
  KeepEngineStatus(const KeepEngineStatus&) = delete;
  KeepEngineStatus& operator=(const KeepEngineStatus&) = delete;

 private:
  storage::Storage& engine_;
  storage::StoreStatus saved_;
};
}  // namespace zoz::banking
