// The SEPA directory: PC-CLB's fileblock "Sepa" (Sepa.dat / Sepa.idx) in the
// application-data directory, whose records of type 5 are the IBAN rule
// records (their effect on a derivation is in iban_rules.h).
//
// Records are variable-length records read into a cleared 185-byte buffer;
// a longer stored record is read up to its first 185 bytes. Four indexes
// hold, for every type-5 record that has the field, a key beginning with
// the type byte 5 (see IbanRuleKey).
//
// A `SepaDirectory` is an object its caller holds over the caller's storage
// engine, opened on first use (read-only, without locks) and then held in
// memory: the four indexes as sorted key lists over the records read once.
//
// Engine side effects, kept because other code of the engine's owner may
// rely on them: every Open first sets the engine's data and index
// extensions to "dat" and "idx"; when the fileblock is already open the call
// ends there; otherwise, after the open attempt, successful or not, both
// are left at "spa". Code that creates or opens another fileblock later
// must set its extensions itself. Every lookup leaves the engine's status
// pair as it found it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/text.h"
#include "storage/key_encoding.h"

namespace zoz::storage {
class Storage;
}

namespace zoz::banking {

inline constexpr std::uint8_t kIbanRuleRecordType = 5;

// One IBAN rule record as read (see directory_format.h for the bytes).
struct IbanRuleRecord {
  std::uint8_t record_type = 0;
  Text method_code;                  // check-digit method the record applies to (index 2)
  std::int32_t bank_code = 0;        // bank code the record applies to (index 1)
  std::int32_t replacement_bank_code = 0;
  Text replacement_bic;
  std::int64_t first_account = 0;    // inclusive range of account numbers
  std::int64_t last_account = 0;
  std::uint64_t flags = 0;           // rule flags (iban_rules.h)
  std::uint8_t min_digits = 0;       // significant account digits, 0: no limit
  std::uint8_t max_digits = 0;
  std::uint8_t required_digits = 0;  // for the length rules
  Text bank_code_pattern;            // leading character, then 8 of digit or '?' (index 3)
  Text account_pattern;              // 10 of digit or '?'
  Text replacement_account;
  Text second_method_code;           // compared with the bank's own method code
  std::int16_t iban_rule = 0;        // IBAN rule number the record applies to (index 4)
};

// The key of rec on index 1 ... 4; empty when rec has no such key (bank
// code below 10 000 000, pattern shorter than 8 characters when trimmed,
// rule number 1 or less, or an index outside 1 ... 4).
//   1: chr(5) + bank code as 8 digits     2: chr(5) + method code
//   3: chr(5) + first 9 pattern characters  4: chr(5) + WordToKey(rule)
storage::Key IbanRuleKey(const IbanRuleRecord& rec, int index);

class SepaDirectory {
 public:
  static constexpr int kIndexes = 4;

  // One entry of an index: its key, the record's reference, the record.
  struct Entry {
    storage::Key key;
    std::int32_t ref = 0;
    const IbanRuleRecord* record = nullptr;
  };

  // As BankDirectory: app_data_directory cut to 200 characters, with 2 or
  // fewer the bare name "Sepa". engine must be started and outlive this.
  SepaDirectory(storage::Storage& engine, std::string_view app_data_directory);
  ~SepaDirectory();
  SepaDirectory(const SepaDirectory&) = delete;
  SepaDirectory& operator=(const SepaDirectory&) = delete;

  // True when the directory is open (and loaded); a failed open is tried
  // again by the next call. Extension side effects as described above.
  bool Open();

  // Reads record ref from the fileblock (opening it if needed) into rec,
  // cleared first. True when the read succeeded.
  bool ReadIbanRule(std::int32_t ref, IbanRuleRecord& rec);

  // The entries of index 1 ... 4 whose key begins with prefix, in index
  // order: what a SearchKey from prefix followed by NextKey while the key
  // begins with prefix delivers. Empty when prefix is empty, the index does
  // not exist or the directory is not open. Valid until the next Open that
  // has to open the fileblock anew.
  std::span<const Entry> Scan(int index, std::string_view prefix) const;

  // Scan with the key IbanRuleKey builds from a record holding only the one
  // field, found without building keys: index 1 for a bank code, index 2
  // for a method code, index 4 for an IBAN rule number; and index 3 from
  // chr(5) "?", the records with a bank-code pattern.
  std::span<const Entry> ScanBankCode(std::int32_t bank_code) const;
  std::span<const Entry> ScanMethodCode(std::string_view method_code) const;
  std::span<const Entry> ScanIbanRule(int rule) const;
  std::span<const Entry> ScanBankCodePatterns() const;

  const Text& FileBlockName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoz::banking
