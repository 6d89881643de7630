// The bank directory: PC-CLB's fileblock "BLZ" (BLZ.DAT / BLZ.IDX) in the
// application-data directory, one record per German bank code with name,
// BIC, check-digit method, successor and IBAN rule number.
//
// A `BankDirectory` is an object its caller holds over the caller's storage
// engine. It opens the fileblock on first use (read-only, without locks),
// reads it once into memory and answers every lookup from there; the
// fileblock stays open in the engine until the object is destroyed or the
// engine is stopped (the next lookup then opens it again). Nothing is ever
// written to it.
//
// Engine side effects, kept because other code of the engine's owner may
// rely on them: every Open sets the engine's data and index extensions to
// "DAT" and "IDX" (also when already open), and every lookup leaves the
// engine's status pair as it found it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/text.h"

namespace zoz::storage {
class Storage;
}

namespace zoz::banking {

// One entry of the bank directory as read (see directory_format.h).
struct BankDirectoryRecord {
  std::int32_t bank_code = 0;
  Text name;                          // at most 30 characters
  std::int16_t method_number = 0;     // check-digit method (check_digits.h)
  Text method_code;                   // e.g. "13" or "A0"
  Text bic;                           // trimmed; an 8-character BIC has "XXX" appended
  std::uint8_t deletion_announced = 0;  // not 0: the deletion has been announced
  std::int32_t successor = 0;         // successor bank code, 0 = none
  char change_marker = 0;             // 'D': the bank code is deleted
  std::int16_t iban_rule = 0;         // IBAN rule number
};

// Main entries have k = 1, secondary entries k = 2 in the key.
inline constexpr int kMainEntry = 1;
inline constexpr int kSecondaryEntry = 2;

// The bank code text read as a decimal number: trimmed, at most 8
// characters read; 0 when it is not a number.
std::int32_t BankCodeValue(std::string_view bank_code);
// The bank code as decimal text right-aligned in 8 places (blanks in front).
Text FormatBankCode(std::int32_t bank_code);

class BankDirectory {
 public:
  // app_data_directory: PC-CLB's application-data directory (Windows-1252);
  // cut to 200 characters, and with 2 characters or fewer the bare name
  // "BLZ" is used. engine must be started and outlive this object.
  BankDirectory(storage::Storage& engine, std::string_view app_data_directory);
  ~BankDirectory();
  BankDirectory(const BankDirectory&) = delete;
  BankDirectory& operator=(const BankDirectory&) = delete;

  // True when the directory is open (and loaded). A failed open is not
  // remembered: the next call tries again.
  bool Open();

  // The main entry of bank_code. On success rec is filled and the result is
  // true; otherwise (directory not openable, no main entry) rec is cleared
  // and the result is false.
  bool FindBank(std::string_view bank_code, BankDirectoryRecord& rec);
  // As FindBank without a copy: the main entry, or null. The pointer stays
  // valid until the directory is opened anew (after the engine was stopped).
  const BankDirectoryRecord* FindMainEntry(std::string_view bank_code);
  // As FindMainEntry once Open() has answered true, without touching the
  // engine (no reopening, no extension or status change): for callers that
  // make many lookups in one step and open the directory themselves.
  const BankDirectoryRecord* FindMainEntryOpen(std::string_view bank_code) const;
  // For a directory Open() has opened: the main entry of bank_code, the
  // code an IBAN of it carries (its successor when the entry names one of
  // 10 000 000 or more, else its own) as FormatBankCode text, and that
  // code's main entry. All null when bank_code has no main entry; out_entry
  // null when the successor has none.
  struct Route {
    const BankDirectoryRecord* entry = nullptr;
    const Text* out_code = nullptr;
    const BankDirectoryRecord* out_entry = nullptr;
  };
  Route FindRouteOpen(std::string_view bank_code) const;
  // The name of the main entry, else of the first secondary entry; empty
  // when neither exists or the directory cannot be opened.
  Text BankNameOf(std::string_view bank_code);

  // The engine the directory is opened in.
  storage::Storage& Engine() const;
  // The fileblock name used ("<dir>BLZ").
  const Text& FileBlockName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoz::banking
