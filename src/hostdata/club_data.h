// PC-CLB's club data set: the storage engine started for PC-CLB's files,
// the files of the selected club, the four fileblocks the conversion
// touches, and the reading and writing of their records.
//
// A ClubDataSet is held by its caller (the conversion run, the sample
// builder, tests); it keeps the current club's file names, one handle per
// open fileblock and the user name stamped into written records. It works
// on an engine started with OpenHostStorage and never owns it (the mapping
// database shares the engine).
//
// Reads. A record is read into the fixed buffer of its record type, cleared
// first, and unscrambled; the file's read fixes follow. A read reports
// kOk only when the engine read succeeded and the record can be written
// back whole: a record longer than the stored length of its kind, or a
// bookkeeping record whose packed tail is inconsistent, reads with a
// failure of its own, so that a conversion skips it rather than cutting it.
//
// Writes. A record is written back as a whole from the record as read (old)
// and the changed copy (new): new is stamped, scrambled, stored over its
// reference and unscrambled; every key whose text differs between old and
// new is moved from the old text to the new one (when the new entry cannot
// be added, the old one is put back, so a record never drops out of an
// index); the fileblock is flushed. In network mode every write holds the
// fileblock lock (BeginWrite/EndWrite). Every write leaves the engine's
// status pair as it was before the call, as PC-CLB's callers expect, and
// returns whether every step succeeded. New records are added with all
// their keys, or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "hostdata/accounting.h"
#include "hostdata/bank_codes.h"
#include "hostdata/bank_details.h"
#include "hostdata/club_account.h"
#include "hostdata/club_files.h"
#include "hostdata/host_environment.h"
#include "hostdata/member.h"
#include "platform/env.h"
#include "storage/engine.h"

namespace zoz::hostdata {

// Page buffers the engine is started with.
inline constexpr int kHostPageBuffers = 100;
// Size of the club settings file read by ReadClubSettings.
inline constexpr std::size_t kClubSettingsSize = 52706;
// The change file written when a club's item fileblock is created.
inline constexpr std::size_t kChangeFileSize = 177;
inline constexpr std::int32_t kChangeFileSeed = 1538260;

// Starts engine for PC-CLB's files: lock mode kNetwork when network_mode,
// else kSingleUser, 100 page buffers, data and index extension "clb". True
// only when the engine reports exactly 100 buffers and StoreError() is 0.
bool OpenHostStorage(storage::Storage& engine, bool network_mode);
// ReleaseVarRecBuffer, then ExitStorage.
void CloseHostStorage(storage::Storage& engine);

// The outcome of a record read.
enum class ReadStatus {
  kOk,
  kFailed,   // the engine read failed; the buffer holds the unscrambled remains
  kTooLong,  // longer than the buffer or than the stored length of its kind
  kDamaged,  // bookkeeping: inconsistent packed tail (buffer not unpacked)
};

// What RefreshPrivateBankCode did.
enum class BankCodeRefresh { kNothing, kUpdated, kAdded, kFailed };

class ClubDataSet {
 public:
  // Takes data directory, network and save mode and the change-file values
  // from host, the installation prefix from codes. env and engine must
  // outlive the data set. No club is selected (SelectClub).
  ClubDataSet(platform::Env& env, storage::Storage& engine, const HostEnvironment& host,
              const InstallationCodes& codes);
  // Closes the fileblocks still open.
  ~ClubDataSet();
  ClubDataSet(const ClubDataSet&) = delete;
  ClubDataSet& operator=(const ClubDataSet&) = delete;

  // Takes the environment of a new resolution; open fileblocks stay open.
  void SetEnvironment(const HostEnvironment& host, const InstallationCodes& codes);
  // The user name stamped as ChangedBy into written members and bookkeeping
  // records: the 10-character name of the authorised user.
  void SetUserName(std::string_view user_name);
  const Text& user_name() const { return user_name_; }

  // Read-only: fileblocks are opened for reading only and a missing one is
  // not created (its open fails with 9903). For looking at a data set
  // without changing it; writes then fail.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  storage::Storage& engine() { return engine_; }
  const Text& data_directory() const { return data_directory_; }
  bool network_mode() const { return network_mode_; }

  // ---- club selection ----
  // Normalises club_number (NormaliseClubNumber) and fills files() for it.
  void SelectClub(std::string_view club_number);
  const ClubFiles& files() const { return files_; }
  // Reads the club settings file (shared, up to 52706 bytes into a buffer
  // cleared first), unscrambles the bytes read (seed 0). True when the file
  // opened and the read raised no error; a shorter file is fine.
  bool ReadClubSettings();
  const std::vector<std::uint8_t>& club_settings() const { return club_settings_; }
  std::size_t club_settings_read() const { return club_settings_read_; }

  // ---- fileblocks ----
  // True at once when open. Otherwise opens the fileblock of files() in the
  // data directory for reading and writing (network and save mode as
  // resolved); when it does not exist (9903) it is created empty and
  // opened again. OpenItemFile then writes the change file when
  // write_change_file is set. The result is StoreOk() after the last engine
  // call.
  bool OpenMemberFile();
  bool OpenItemFile(bool write_change_file);
  bool OpenBookkeepingFile();
  bool OpenGlobalFile();
  // Releases this station's locks and closes; a closed fileblock is left
  // alone. The handle is cleared in any case.
  // Each false when the fileblock was open and its close failed.
  bool CloseMemberFile();
  bool CloseItemFile();
  bool CloseBookkeepingFile();
  // False when the fileblock was open and its close failed (what it held
  // unwritten may be lost).
  bool CloseGlobalFile();
  // The handles; null while closed.
  storage::FileBlock* member_file() const { return member_; }
  storage::FileBlock* item_file() const { return item_; }
  storage::FileBlock* bookkeeping_file() const { return bookkeeping_; }
  storage::FileBlock* global_file() const { return global_; }

  // ---- network locking around a write ----
  // In network mode, for an open fileblock: whether this station held the
  // fileblock lock already (returned as was_locked), and takes it when not.
  // Outside network mode both do nothing. EndWrite releases the lock only
  // when was_locked is false.
  bool BeginWrite(storage::FileBlock* fb);
  void EndWrite(storage::FileBlock* fb, bool was_locked);

  // Clears buffer, reads the variable-length record reference of fb into
  // it (at most its size), unscrambles the bytes delivered and sets
  // Scrambled to 0. No read fixes (the per-file reads below add them).
  // kTooLong when the record does not fit the buffer.
  ReadStatus ReadHostRecord(storage::FileBlock* fb, std::int32_t reference, HostRecord& buffer);
  // Bytes delivered by the last record read.
  std::size_t last_read_length() const { return last_read_length_; }

  // ---- members ----
  // Reads member reference. Kind 1 gets the read fixes: status codes 243,
  // 251, 253, 254 read as 1; CollectionAccount is refreshed from the item
  // fileblock (opened when needed; the kind-32 account with its BIC and
  // IBAN, else the first kind-32 account; status pair kept); bytes 2075 to
  // 2236 cleared; the upgrade mark set. Scrambled is 0 afterwards.
  ReadStatus ReadMember(MemberRecord& buffer, std::int32_t reference);
  // Writes new_record back over reference. Kind 1 gets ChangedBy := the
  // user name and bytes 2075 to 2236 cleared. Keys maintained after the
  // store: kind 1 keys 2, 4, 5, 6, 7; kind 200 keys 3 to 7; others 2 to 7.
  // new_record holds the stamped record afterwards.
  bool WriteMember(const MemberRecord& old_record, MemberRecord& new_record, std::int32_t reference);

  // Adds a member with all its keys (1 to 7), stamped like a write-back;
  // undone when a key cannot be added. For building data sets: the
  // conversion never adds members. reference := the new record's.
  bool AddMember(MemberRecord& record, std::int32_t* reference);

  // ---- club accounts ----
  // Reads item reference (no read fixes).
  ReadStatus ReadItem(ClubAccountRecord& buffer, std::int32_t reference);
  // Writes the club account whose details were old_account with the
  // details new_account, as kind 32 (as_kind32) or 2: the account already
  // indexed under new_account is updated in place, else the one indexed
  // under old_account (its key entry moves to the new key), else a new
  // account of 167 bytes is added. Opens the item fileblock (with the
  // change file) when needed; false when it cannot.
  bool WriteClubAccount(bool as_kind32, const BankDetails& new_account, const BankDetails& old_account);

  // ---- bookkeeping ----
  // Reads bookkeeping record reference; kinds 6, 8 and 9 are unpacked.
  ReadStatus ReadAccountingRecord(AccountingRecord& buffer, std::int32_t reference);
  // Sets new_record's kind, packs it (new_record holds the packed form
  // afterwards), numbers it when EntryNumber is 0, stamps header and
  // ChangedBy; then updates record reference (reference > 0; keys 1 to 5
  // whose text changed are moved before the store) or adds it (keys 1 to
  // 5; undone when a key cannot be added). Only kinds 6, 8 and 9 are
  // written; other kinds return false and change nothing.
  bool WriteAccountingRecord(std::uint8_t kind, const AccountingRecord& old_record,
                             AccountingRecord& new_record, std::int32_t reference);
  // The smallest number i from 1 for which key 1 holds no entry kind +
  // LongToKey(i) (KeyExists; key positions untouched); 0 when the
  // bookkeeping fileblock cannot be opened or no number is left.
  std::int32_t NextEntryNumber(std::uint8_t kind);

  // ---- private bank codes (global fileblock) ----
  ReadStatus ReadBankCode(BankCodeRecord& buffer, std::int32_t reference);
  // Stores record (75 bytes for kind 30) over reference; no key changes.
  bool UpdateBankCode(BankCodeRecord& record, std::int32_t reference);
  // Adds record with key 1; undone when the key cannot be added.
  bool AddBankCode(BankCodeRecord& record);
  // Makes the private bank-code database know new_bank_code with
  // new_bank_name (cut to 30): updates the entry found by key 1 (keeping
  // its reference) or adds one. Nothing for a code whose number is not
  // above 9999999 (the database is then not even opened), nor when the
  // global fileblock cannot be opened or the found entry cannot be read.
  // Closes the global fileblock at the end. kFailed when the entry could
  // not be written or the fileblock not closed.
  BankCodeRefresh RefreshPrivateBankCode(std::string_view new_bank_code, std::string_view new_bank_name);

 private:
  struct KeyChange {
    int key_number;
    storage::Key old_key;
    storage::Key new_key;
  };
  struct NewKey {
    int key_number;
    storage::Key key;
  };

  bool OpenFile(storage::FileBlock*& fb, const Text& data_name, const Text& index_name,
                std::int32_t record_length, int num_keys, const storage::KeyDescriptions& keys,
                bool* created);
  bool CloseFile(storage::FileBlock*& fb);
  void WriteChangeFile();
  bool LockForWrite(storage::FileBlock* fb, bool* was_locked);
  void RefreshCollectionAccount(MemberRecord& member);
  // Moves every changed key. A key whose old entry is missing, or whose new
  // text another record holds, keeps its old entry and the others move on
  // (kSome). Any other failure (I/O) moves the keys moved so far back
  // (kNone). *moved: the changes made.
  enum class KeysMoved { kAll, kSome, kNone };
  KeysMoved MaintainKeys(storage::FileBlock* fb, std::int32_t reference, const std::vector<KeyChange>& keys,
                         std::vector<KeyChange>* moved);
  // The stored (scrambled) bytes of the record at reference; false when it
  // cannot be read.
  bool StoredBytes(storage::FileBlock* fb, std::int32_t reference, std::string* bytes);
  // The write-back of an update, from the stamped new record on. The record
  // and its keys change together: when an I/O failure stops one of them,
  // the other is put back as it was (as far as the files let it).
  bool WriteBack(storage::FileBlock* fb, HostRecord& record, std::int32_t reference, std::size_t length,
                 const std::vector<KeyChange>& keys, bool keys_first);
  // Adds record and its keys; with undo, a failing key removes what was
  // added. reference := the new record's reference (0 when none is left).
  bool AddHostRecord(storage::FileBlock* fb, HostRecord& record, std::size_t length,
                     const std::vector<NewKey>& keys, bool undo, std::int32_t* reference);

  platform::Env& env_;
  storage::Storage& engine_;
  Text prefix_;
  Text data_directory_;
  bool network_mode_ = false;
  bool save_mode_ = false;
  bool read_only_ = false;
  std::int32_t change_value1_ = 0;
  std::int32_t change_value2_ = 0;
  Text user_name_;
  ClubFiles files_;
  std::vector<std::uint8_t> club_settings_;
  std::size_t club_settings_read_ = 0;
  std::size_t last_read_length_ = 0;
  storage::FileBlock* member_ = nullptr;
  storage::FileBlock* item_ = nullptr;
  storage::FileBlock* bookkeeping_ = nullptr;
  storage::FileBlock* global_ = nullptr;
};

}  // namespace zoz::hostdata
