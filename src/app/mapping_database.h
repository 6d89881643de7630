// The mapping database: old bank connections and their new ones, filled by
// the old-new import and read by the conversion run. Layout, keys and
// scrambling are in mapping_format.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/mapping_format.h"
#include "common/cp1252.h"
#include "common/text.h"
#include "platform/env.h"
#include "storage/engine.h"

namespace zoz::app {

// One record, plain (as in memory). A new record is 100 zero bytes.
class MappingRecord {
 public:
  static constexpr std::size_t kSize = mapping_format::kRecordSize;

  MappingRecord() { Clear(); }
  void Clear() { bytes_.fill(0); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  bool operator==(const MappingRecord& other) const { return bytes_ == other.bytes_; }

  std::int32_t OldCode() const;
  std::int32_t NewCode() const;
  Text OldAccount() const;
  Text NewAccount() const;
  Text OldBic() const;
  Text NewBic() const;
  Text OldIban() const;
  Text NewIban() const;

  // Texts are cut to their field's capacity; the field's unused bytes
  // become 0.
  void SetOldCode(std::int32_t code);
  void SetNewCode(std::int32_t code);
  void SetOldAccount(std::string_view account);
  void SetNewAccount(std::string_view account);
  void SetOldBic(std::string_view bic);
  void SetNewBic(std::string_view bic);
  void SetOldIban(std::string_view iban);
  void SetNewIban(std::string_view iban);

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// Key 1: LongToKey(bank_code) followed by the packed AccountDigits10 of the
// trimmed account: 9 bytes.
storage::Key AccountKey(std::int32_t bank_code, std::string_view account);
// Key 2: BIC and IBAN upper-cased and trimmed (an 8-character BIC with
// "XXX"), packed into 25 bytes.
storage::Key IbanKey(std::string_view bic, std::string_view iban);

// Results of the lookups.
inline constexpr int kMappingNotFound = 0;
inline constexpr int kMappingFound = 2;

// Modes of OpenMappingDatabase.
inline constexpr int kMappingReadWrite = 0;  // the import
inline constexpr int kMappingReadOnly = 1;   // the conversion run
inline constexpr int kMappingLookOnly = 2;   // a dry run: read-only, never created

inline constexpr std::string_view kMappingFileBlockName = "ZOZAziror"_cp;
inline constexpr std::string_view kMappingDataExtension = "dat"_cp;
inline constexpr std::string_view kMappingIndexExtension = "idx"_cp;

// The fileblock name beside the running program: the directory of
// env.ExecutablePath() with a backslash, then "ZOZAziror".
Text MappingDatabaseName(platform::Env& env);

// The one handle of the mapping database in a process, on a started engine
// that must outlive it. Destroying it closes the fileblock.
class MappingDatabase {
 public:
  // name: the fileblock's name (see MappingDatabaseName).
  MappingDatabase(storage::Storage& storage, Text name);
  ~MappingDatabase();
  MappingDatabase(const MappingDatabase&) = delete;
  MappingDatabase& operator=(const MappingDatabase&) = delete;

  // Opens the fileblock with the extensions "dat" and "idx" (the engine's
  // extensions are put back afterwards). When it is open already, true at
  // once whatever its mode. kMappingReadOnly opens read-only without locks,
  // kMappingReadWrite for reading and writing; neither in save or network
  // mode. Only when the data file does not exist (9903) is the fileblock
  // created empty, with its two keys, and opened for reading and writing
  // (in either of the first two modes; kMappingLookOnly then fails with
  // 9903 and creates nothing). Any other failure (a fileblock still marked in use,
  // a damaged header, a missing index file) leaves the files alone and
  // returns false; OpenError() then holds the engine's code.
  //
  // Interrupted imports (import_guard.h): before kMappingReadOnly and
  // kMappingReadWrite open, a database left by an interrupted import is put
  // back as it was before that import; RecoveryLine() then tells so (when
  // that is refused, the open fails with 10140 and the line says why).
  // kMappingLookOnly changes nothing: with an interrupted import it fails
  // with 10010 and the line. kMappingReadWrite then copies the database's
  // files and marks the import as running before anything is written
  // (a failure there fails the open with 10140); a successful close ends
  // the mark, a failed one keeps it for the next open.
  bool OpenMappingDatabase(int mode);
  // Closes the fileblock when it is open; false when writing it back or
  // closing failed (StoreError() of the engine tells why).
  bool CloseMappingDatabase();
  // What the last open found of an interrupted import, one log line
  // (Windows-1252); empty when nothing.
  const Text& RecoveryLine() const { return recovery_line_; }
  bool IsOpen();
  // The engine's code of the last failed open (0 after a successful one).
  std::int32_t OpenError() const { return open_error_; }

  // Looks up key 1 with AccountKey(TextToInt of the bank code's first 8
  // characters, the account's first 10 characters). out is cleared first;
  // kMappingFound with the unscrambled record, else kMappingNotFound (out
  // must not be used then).
  int FindByAccount(std::string_view bank_code, std::string_view account, MappingRecord& out);
  // The same on key 2 with IbanKey(the BIC's first 15, the IBAN's first 35
  // characters). An IBAN that is empty after trimming finds nothing: records
  // without IBAN never share a key-2 entry.
  int FindByIban(std::string_view bic, std::string_view iban, MappingRecord& out);

  // ---- for the import (the database open for writing) ----
  // The ref of the first entry of key_nr equal to key, 0 when none.
  std::int32_t FindRef(int key_nr, std::string_view key);
  // Overwrites the record at ref in place (scrambled); its index entries
  // stay. True when StoreOk.
  bool PutMapping(std::int32_t ref, const MappingRecord& record);
  // Adds record with its key-1 entry and, when its old IBAN is not empty,
  // its key-2 entry. When the key-1 entry cannot be added the record is
  // removed again; a failing key-2 entry leaves the record found by key 1.
  // True when the record and all its entries were added; StoreError() of
  // the engine then tells the failure.
  bool AddMapping(const MappingRecord& record);

  storage::Storage& storage() { return storage_; }
  storage::FileBlock* file_block() { return fb_; }

 private:
  int ReadFound(std::int32_t ref, MappingRecord& out);
  // Ends the import's mark when this open set one.
  void EndGuard();

  storage::Storage& storage_;
  Text name_;
  storage::FileBlock* fb_ = nullptr;
  std::int32_t open_error_ = 0;
  Text recovery_line_;
  // The open is guarded as an import (marker written).
  bool guarded_ = false;
};

}  // namespace zoz::app
