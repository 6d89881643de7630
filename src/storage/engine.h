// The storage engine: fileblocks of fixed-length records with B-tree keys.
//
// A fileblock is a data file of fixed-length record slots (with a chain of
// deleted slots) plus, when it has keys, one index file holding a B-tree for
// each of its up to 20 keys, plus an optional dialog file. PC-CLB writes the
// same files with its own copy of this engine; the layouts are in
// data_format.h, index_format.h, varrec_format.h, log_format.h and
// station_table_format.h.
//
// One `Storage` object is one engine: its open fileblocks, its page cache,
// its status pair and its settings. Engines are independent of each other
// (two engines in one process behave like two programs). Not thread-safe;
// every call runs to completion.
//
// Status: every operation first resets the status pair and leaves it
// describing its outcome: StoreOk() true and StoreError() 0 on success,
// otherwise StoreOk() false and one of the codes of errors.h. Callers test
// the pair right after each call; failures are never thrown.
//
// Names: a fileblock is named by a Windows-1252 text. Text before the first
// semicolon names the data file, text after it the index file (a second
// semicolon and what follows are ignored); without a semicolon both use the
// whole name. Each file's extension is forced: when the name's last dot is
// followed by text without a path separator ('\' or '/'), that text is
// replaced, otherwise a dot and the extension are appended. The data and the
// dialog file take the data part, the index file the index part. A forced
// name longer than 125 characters is refused with 9900 (path not found)
// rather than cut, since cutting could drop the extension.
//
// Records: a record reference ("ref") is a slot number from 1. Fixed-length
// records are RecLen bytes; the caller passes its buffer with its size, and
// the engine never reads or writes a caller's buffer beyond that size.
//
// Keys: a key is a byte string of at most 40 characters, compared as
// unsigned bytes (a shorter key first on a common prefix); build them with
// key_encoding.h. Keys passed by value are cut to their first 40 characters.
// Each key of an open fileblock has a position used by NextKey and
// PreviousKey; searches set it, AddKey and DeleteKey on that key make it
// stale, and a stale position is found again from the key and ref passed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "storage/errors.h"
#include "storage/key_encoding.h"

namespace zoz::storage {

// An open fileblock. Callers hold a pointer to it; null means "not open".
struct FileBlock;

inline constexpr int kMaxKeys = 20;
inline constexpr int kMaxKeyLength = 40;
inline constexpr std::int32_t kMinRecordLength = 21;
inline constexpr std::size_t kMaxVariableRecordLength = 65520;
inline constexpr int kMinPageBuffers = 8;
inline constexpr std::size_t kMaxExtensionLength = 3;
inline constexpr std::size_t kMaxFileNameLength = 125;

// InitStorage's lock modes.
inline constexpr std::uint8_t kSingleUser = 0;
inline constexpr std::uint8_t kNetwork = 2;

// How one key of a new fileblock is built.
struct KeyDescription {
  std::uint8_t length = 0;  // 1 ... 40
  bool allow_dups = false;  // several entries may share a key string
};
// Element k - 1 describes key k; only the first NumKeys elements are read.
using KeyDescriptions = std::array<KeyDescription, kMaxKeys>;

// OpenFileBlock's flags. no_locks forces read_only; read_only forces
// save_mode off.
//
// save_mode: every changing operation is atomic against crashes. Before a
// header or index page changes its old image goes to a log in the dialog
// file, forced to disk before the change; the log is emptied when the
// operation's writes are on disk (save_log.h). A failed operation is rolled
// back at once (10001 ... 10004); a log a crash left is replayed by the
// next open that may write (a read-only open fails with 10440 instead).
// Overwriting a record in place (PutRecord, the first section of
// PutVariableRecord) is the one write no log covers: the format keeps no
// images of records.
//
// net: a network fileblock, shared between the stations of an engine in
// network mode (net_locks.h): changing operations need LockFileBlock, reads
// take a short read lock and see the other stations' changes. In
// single-user mode every lock succeeds at once.
//
// write_behind (for a bulk load; no effect in save mode, for network and
// for read-only fileblocks, where what a crash or another station sees must
// not change): the writes of the operations are kept in memory and go to
// the files in runs, at the latest at the next FlushFileBlock or close. A
// write that fails is reported by the operation that wrote its run, which
// may be a later one or the flush.
struct OpenMode {
  bool read_only = false;
  bool no_locks = false;
  bool save_mode = false;
  bool net = false;
  bool write_behind = false;
};

struct StoreStatus {
  bool ok = true;
  std::int32_t error = err::kNone;
};

// The first file primitive that failed since the last status reset, for
// diagnosis (kNone when none failed).
enum class IoPrimitive {
  kNone, kOpen, kCreate, kDelete, kRead, kWrite, kSeek, kTell, kSize, kTruncate, kFlush,
  kClose, kLock, kUnlock,
};
struct IoFailure {
  IoPrimitive primitive = IoPrimitive::kNone;
  platform::IoError kind = platform::IoError::kNone;
  int os_error = 0;
};

// Called with a record: phase 0 before it is written, phase 1 after it was
// written or read. The default hook does nothing (and the phase-1 call after
// a write is skipped while it is installed). A hook observes the record; it
// must not change it.
using RecordHook = void (*)(const void* rec, std::size_t len, int phase, std::uint32_t user_word);

// What an open fileblock holds, as kept in memory (see the format headers).
struct KeyInfo {
  int length = 0;               // key length 1 ... 40
  bool allow_dups = false;
  std::int32_t num_entries = 0;
  std::int32_t num_pages = 0;   // highest page number allocated
  std::int32_t num_free = 0;    // pages in the free chain
  std::int32_t first_free = -1;
  std::int32_t root = 0;        // 0: empty
  int max_items = 0;            // items per page
  std::int32_t page_size = 0;   // bytes per page slot
};
struct FileBlockInfo {
  std::int32_t record_length = 0;
  std::int32_t num_rec = 0;     // highest slot allocated
  std::int32_t num_free = 0;    // slots in the deleted-record chain
  std::int32_t first_free = -1;
  int num_keys = 0;
  std::array<KeyInfo, kMaxKeys> keys{};  // element k - 1: key k
  bool read_only = false;
  bool dirty = false;
  std::string data_file, index_file, dialog_file;  // forced names
  // Network fileblocks: this station's number (0 in single-user mode and
  // for no_locks) and the station table's number of stations.
  int station = 0;
  int stations = 0;
};

class Storage {
 public:
  // The engine uses env for every file access; env must outlive it.
  explicit Storage(platform::Env& env);
  // Closes every fileblock still open (errors ignored) and frees the cache.
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // ---- status ----
  bool StoreOk() const { return status_.ok; }
  std::int32_t StoreError() const { return status_.error; }
  // The status pair as a value, to be put back later with RestoreStatus.
  StoreStatus SaveStatus() const { return status_; }
  // Puts a status remembered earlier back (callers that must not report a
  // failure of their own cleanup).
  void RestoreStatus(StoreStatus status) { status_ = status; }
  // The first failing file primitive since the last status reset.
  IoFailure LastIoFailure() const;

  // ---- engine ----
  // Starts the engine with page_buffers page buffers (at least 8) in lock
  // mode net_mode (kSingleUser or kNetwork). Returns the number of buffers
  // obtained, 0 on failure: 10450 already started, 10451 fewer than 8
  // requested, 10310 bad mode, 10000 fewer than 8 could be allocated.
  int InitStorage(std::uint8_t net_mode, int page_buffers);
  // Closes every open fileblock and stops the engine. 10455 when not
  // started; when a close fails its code is reported and the engine stays
  // started.
  void ExitStorage();
  bool Started() const;

  // Extensions forced onto the file names (at most 3 characters, longer
  // values are cut); defaults "DAT", "IX", "DIA". They apply to the next
  // create or open.
  void SetDataExtension(std::string_view ext);
  void SetIndexExtension(std::string_view ext);
  void SetDialogExtension(std::string_view ext);
  const std::string& DataExtension() const;
  const std::string& IndexExtension() const;
  // The Env every file access goes through.
  platform::Env& env();
  const std::string& DialogExtension() const;

  // ---- fileblocks ----
  // Creates the data file (and the index file when num_keys > 0), replacing
  // existing files, forces them to disk and closes them. Every argument is checked before any
  // file is touched: 10020 rec_len < 21, 10050 num_keys > 20, 10055 a key
  // length outside 1 ... 40; a forced file name above 125 characters fails
  // with 9900. A failed create leaves no file behind.
  void CreateFileBlock(std::string_view name, std::int32_t rec_len, int num_keys,
                       const KeyDescriptions& keys);
  // Opens an existing fileblock; on success fb points to it, on failure fb
  // is unchanged. 9903 data file missing; 10010 index file missing, InUse
  // set, or impossible header values; 10060, 10120, 10121, 10122 bad stored
  // key headers.
  void OpenFileBlock(FileBlock*& fb, std::string_view name, const OpenMode& mode);
  // Writes back what is changed, closes the files and sets fb to null. The
  // fileblock is closed even when the write-back fails (10160).
  // Outside save and network mode, after a change that failed half-way
  // (an I/O failure; not a refusal, nor damage met in the files, nor an
  // append whose slot went back) nothing is written back: the close fails
  // with 10160 and the fileblock stays marked in use.
  void CloseFileBlock(FileBlock*& fb);
  // Writes back changed index pages and headers, clears InUse on disk and
  // flushes the operating system's buffers. After a change that failed
  // half-way (see CloseFileBlock) it writes nothing and fails with 10140.
  void FlushFileBlock(FileBlock* fb);
  // Whether fb is one of this engine's open fileblocks (never dereferences
  // fb). FileBlockOpenKeepStatus restores the preceding status afterwards
  // when the engine is started.
  bool FileBlockOpen(const FileBlock* fb);
  bool FileBlockOpenKeepStatus(const FileBlock* fb);
  void GetFileBlockInfo(FileBlock* fb, FileBlockInfo* info);
  void SetRecordHook(FileBlock* fb, RecordHook hook, std::uint32_t user_word);

  // ---- fixed-length records ----
  // Reads slot ref into rec (RecLen bytes; at most size bytes are written:
  // a smaller buffer gets what fits and 10176). 10135 ref < 1, 10070 ref
  // beyond NumRec.
  void GetRecord(FileBlock* fb, std::int32_t ref, void* rec, std::size_t size,
                 bool no_refresh = false);
  // As GetRecord; when the read fails with 10140 (a byte-range lock of
  // another station on the record's first 4 bytes), the record without its
  // first 4 bytes is read (rec's first 4 bytes keep their content) and the
  // result is 10205.
  void GetRecordLockedOk(FileBlock* fb, std::int32_t ref, void* rec, std::size_t size);
  // Stores rec (RecLen bytes from a buffer of size >= RecLen, else 10176) in
  // a new slot, from the deleted-record chain first; ref := the slot. When
  // the record cannot be written (a full disk) the slot is given back:
  // NumRec, FirstFree and NumFree are as before the call.
  void AddRecord(FileBlock* fb, std::int32_t& ref, const void* rec, std::size_t size);
  // Overwrites slot ref. 10130 ref = 0, 10135 ref outside 1 ... NumRec.
  void PutRecord(FileBlock* fb, std::int32_t ref, const void* rec, std::size_t size,
                 bool no_lock_needed = false);

  // ---- variable-length records (chains of slots) ----
  // Stores rec[0, len) (len <= 65520, else 10176) as a new chain; ref := its
  // first slot.
  void AddVariableRecord(FileBlock* fb, std::int32_t& ref, const void* rec, std::size_t len);
  // Replaces record ref by rec[0, len); the first slot keeps its number.
  void PutVariableRecord(FileBlock* fb, std::int32_t ref, const void* rec, std::size_t len);
  // Reads record ref into rec, at most capacity bytes (and at most 65520);
  // len := bytes delivered. A longer record delivers what fits and reports
  // 10176. 10205 when the first slot's first 4 bytes are locked (the rest is
  // delivered).
  void GetVariableRecord(FileBlock* fb, std::int32_t ref, void* rec, std::size_t capacity,
                         std::size_t& len);
  // Frees every slot of record ref.
  void DeleteVariableRecord(FileBlock* fb, std::int32_t ref);
  // Frees the engine's work buffer of the variable-record operations.
  void ReleaseVarRecBuffer();

  // ---- keys (key_nr 1 ... NumKeys, else 10164) ----
  // Positions key_nr before its first entry (NextKey then gives the first,
  // PreviousKey the last entry).
  void ClearKey(FileBlock* fb, int key_nr);
  // The entry after the position; ref and key := it. 10250 after the last
  // entry (the next call gives the first entry again).
  void NextKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  // The entry before the position. 10260 before the first entry (the next
  // call gives the last entry).
  void PreviousKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  // Exact search; ref := the entry's ref (with duplicates: the first entry
  // with that key). 10200 not found.
  void FindKey(FileBlock* fb, int key_nr, std::int32_t& ref, std::string_view key);
  // The first entry whose key is >= key; ref and key := it. 10210 none.
  void SearchKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  // The entry (key, ref) if present, else the next greater entry, else the
  // last entry; ref and key := it. 10260 empty index.
  void FindKeyAndRef(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  // Whether key is present (with duplicates allowed and ref != 0: the pair).
  // Leaves the position alone.
  bool KeyExists(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key);
  // Inserts (key, ref). 10125 key longer than the key length, 10230 present.
  void AddKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key);
  // Removes (key, ref) (without duplicates: the entry with that key). 10220
  // not present.
  void DeleteKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key);

  // ---- network fileblocks (opened with net; see net_locks.h) ----
  // Takes the fileblock lock (waiting up to 3072 ms, else 10330) and
  // refreshes what other stations changed; changing operations on a network
  // fileblock need it (10398). Does nothing for other fileblocks, for
  // no_locks ones and when this station holds the lock already. In
  // single-user mode every lock succeeds at once.
  void LockFileBlock(FileBlock* fb);
  // Publishes the changes to the other stations and releases the lock
  // (10340 when the release fails). Does nothing unless locked.
  void UnlockFileBlock(FileBlock* fb);
  // Whether this station holds fb's fileblock lock.
  bool FileBlockLocked(FileBlock* fb);
  // Record locks are never taken: the first does nothing, the second is
  // always false.
  void UnlockAllRecords(FileBlock* fb);
  bool RecordLocked(FileBlock* fb, std::int32_t ref);

  class Impl;

 private:
  StoreStatus status_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoz::storage
