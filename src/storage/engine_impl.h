// The engine behind Storage: its state and the operations, each returning
// an internal Status that Storage turns into the public status pair.
//
// Every public operation runs the entry check first and the exit check last:
//
//   entry  1. engine started, else 10455
//          2. operations naming a fileblock: the handle is one of this
//             engine's open fileblocks (looked up, never dereferenced
//             before), else 10445
//          3. modify: not read-only, else 10065
//          4. lock: network fileblocks need this station's fileblock lock,
//             else 10398
//          5. key: key number in 1 ... NumKeys, else 10164
//          6. refresh: network fileblocks (unless locked or NoLocks) take a
//             temporary read lock and refresh their cached state; an I/O
//             failure there is 10399
//   exit   1. 10140 on a read-only or network fileblock is reported as 10397
//          2. a temporary read lock is released, else 10341
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "storage/engine.h"
#include "storage/file_io.h"
#include "storage/fileblock.h"
#include "storage/net_locks.h"
#include "storage/page_cache.h"
#include "storage/save_log.h"
#include "storage/status.h"

namespace zoz::storage {

// A set of slot numbers, for catching a chain that comes back to a slot.
class SlotSet {
 public:
  void Clear();
  // false when slot was already in the set.
  bool Insert(std::int32_t slot);

 private:
  void Grow();
  std::vector<std::int32_t> table_;
  std::size_t used_ = 0;
};

class Storage::Impl {
 public:
  explicit Impl(platform::Env& env) : io(env), cache(io) { cache.SetSaveLog(&save_log); }
  ~Impl();

  // Entry-check flags.
  enum : unsigned {
    kHandle = 1u << 0,
    kModify = 1u << 1,
    kLock = 1u << 2,
    kKey = 1u << 3,
    kRefresh = 1u << 4,
  };
  detail::Status Enter(const FileBlock* fb, unsigned flags, int key_nr = 0);
  detail::Status Leave(FileBlock* fb, detail::Status s);
  bool IsOpen(const FileBlock* fb) const;

  // ---- engine ----
  int InitStorage(std::uint8_t net_mode, int page_buffers, detail::Status* s);
  detail::Status ExitStorage();
  void CloseAllQuietly();

  // ---- fileblocks ----
  detail::Status Create(std::string_view name, std::int32_t rec_len, int num_keys,
                        const KeyDescriptions& keys);
  detail::Status Open(FileBlock*& fb, std::string_view name, const OpenMode& mode);
  detail::Status Close(FileBlock*& fb);
  detail::Status Flush(FileBlock* fb);
  detail::Status Info(FileBlock* fb, FileBlockInfo* info);
  detail::Status SetHook(FileBlock* fb, RecordHook hook, std::uint32_t user_word);

  // ---- records ----
  detail::Status GetRecord(FileBlock* fb, std::int32_t ref, void* rec, std::size_t size,
                           bool no_refresh, bool locked_ok);
  detail::Status AddRecord(FileBlock* fb, std::int32_t& ref, const void* rec, std::size_t size);
  detail::Status PutRecord(FileBlock* fb, std::int32_t ref, const void* rec, std::size_t size,
                           bool no_lock_needed);
  detail::Status AddVariableRecord(FileBlock* fb, std::int32_t& ref, const void* rec,
                                   std::size_t len);
  detail::Status PutVariableRecord(FileBlock* fb, std::int32_t ref, const void* rec,
                                   std::size_t len);
  detail::Status GetVariableRecord(FileBlock* fb, std::int32_t ref, void* rec,
                                   std::size_t capacity, std::size_t& len);
  detail::Status DeleteVariableRecord(FileBlock* fb, std::int32_t ref);
  detail::Status ReleaseVarRecBuffer();

  // ---- keys ----
  detail::Status ClearKey(FileBlock* fb, int key_nr);
  detail::Status NextKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  detail::Status PreviousKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  detail::Status FindKey(FileBlock* fb, int key_nr, std::int32_t& ref, std::string_view key);
  detail::Status SearchKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  detail::Status FindKeyAndRef(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key);
  detail::Status KeyExists(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key,
                           bool* exists);
  detail::Status AddKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key);
  detail::Status DeleteKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key);

  // ---- network mode (network.cpp) ----
  detail::Status LockFileBlock(FileBlock* fb);
  detail::Status UnlockFileBlock(FileBlock* fb);
  detail::Status FileBlockLocked(FileBlock* fb, bool* locked);
  detail::Status UnlockAllRecords(FileBlock* fb);
  detail::Status RecordLocked(FileBlock* fb, std::int32_t ref, bool* locked);

  detail::FileIo io;
  detail::PageCache cache;
  detail::SaveLog save_log{io, cache};
  detail::LockTable locks;
  bool started = false;
  std::uint8_t net_mode = kSingleUser;
  std::vector<std::unique_ptr<FileBlock>> open_list;
  std::string data_ext = "DAT";
  std::string index_ext = "IX";
  std::string dialog_ext = "DIA";

 private:
  // Records below the entry check.
  detail::Status ReadSlot(FileBlock& fb, std::int32_t ref, std::uint8_t* buf, std::size_t n,
                          bool locked_ok, bool* locked);
  // The end of a changing operation outside save mode: a failure that may
  // have left part of the change behind breaks the fileblock (FileBlock).
  detail::Status Changed(FileBlock& fb, detail::Status s);
  // A new slot holding RecLen bytes of buf (allocation and write).
  detail::Status AddSlot(FileBlock& fb, const std::uint8_t* buf, std::int32_t* slot);
  // Record deletion: ref must lie in 1 ... NumRec (10135).
  detail::Status DeleteSlot(FileBlock& fb, std::int32_t ref);
  detail::Status EnsureVarBuffer(std::int32_t rec_len);
  // Writes rec[0, n) as continuation sections, last chunk first; *head :=
  // the first section of the chain.
  detail::Status WriteContinuations(FileBlock& fb, const std::uint8_t* rec, std::size_t n,
                                    std::int32_t* head);
  // Collects the chain that starts at slot (checked: 1 ... NumRec, no slot
  // twice), following links at L - 4, into chain_.
  detail::Status CollectChain(FileBlock& fb, std::int32_t slot);
  detail::Status CloseFiles(FileBlock& fb);
  void CallHook(FileBlock& fb, const void* rec, std::size_t len, int phase);

  // ---- save mode (save_ops.cpp) ----
  // Whether fb's writes are forced to disk (all but network fileblocks in
  // network mode).
  bool ForceWrites(const FileBlock& fb) const;
  // The dialog file at open: recovery of a left log, an empty log for the
  // operations to come.
  detail::Status PrepareSaveDialog(FileBlock& fb);
  detail::Status SaveKeyOperation(FileBlock& fb, int key_nr, std::int32_t ref, std::string_view key,
                                  bool insert);
  // Takes n data slots for new records (the first from the free chain,
  // see save_log.h), logs them and forces the log. The slots are in
  // allocation order.
  detail::Status SaveTakeSlots(FileBlock& fb, std::size_t n, std::int32_t* slots);
  // Ends a data operation whose slots are written: data header, force,
  // commit; or, when s failed, the rollback reported as `rolled_back`.
  detail::Status SaveFinishData(FileBlock& fb, detail::Status s, std::int32_t rolled_back);
  // Frees the slots (checked by the caller) in one logged operation.
  detail::Status SaveFreeSlots(FileBlock& fb, const std::vector<std::int32_t>& slots);
  detail::Status SaveAddRecord(FileBlock& fb, const std::uint8_t* rec, std::int32_t* ref);
  detail::Status SaveWriteContinuations(FileBlock& fb, const std::uint8_t* rec, std::size_t n,
                                        const std::int32_t* slots, std::int32_t* head);
  detail::Status SaveAddVariable(FileBlock& fb, const std::uint8_t* rec, std::size_t len,
                                 std::int32_t* ref);
  detail::Status SavePutVariable(FileBlock& fb, std::int32_t ref, const std::uint8_t* rec,
                                 std::size_t len);

  // ---- network mode (network.cpp) ----
  bool NetShared(const FileBlock& fb) const;
  // Open: the network record and the open guard (after the dialog file is
  // open); the dialog file's examination (station table, recovery, station
  // number); the end of the open; the undoing of a failed open.
  detail::Status NetOpenBegin(FileBlock& fb);
  detail::Status NetPrepare(FileBlock& fb);
  detail::Status NetOpenEnd(FileBlock& fb);
  void NetOpenFailed(FileBlock& fb);
  // Close: releases the station mark and frees the network record.
  detail::Status NetClose(FileBlock& fb);
  // Entry and exit checks.
  detail::Status NetEnter(FileBlock& fb, unsigned flags);
  detail::Status NetLeave(FileBlock& fb);
  detail::Status Refresh(FileBlock& fb, bool read_lock);
  detail::Status RereadHeader(FileBlock& fb, int k);
  detail::Status Publish(FileBlock& fb);
  detail::Status WriteNewTable(FileBlock& fb);
  detail::Status Unlock(FileBlock& fb);

  std::vector<std::uint8_t> var_buf_;
  std::vector<std::uint8_t> table_buf_;
  std::vector<std::int32_t> slots_;
  std::uint32_t random_state_ = 0;
  Key scratch_key_;
  std::vector<std::int32_t> chain_;
  SlotSet seen_;
};

}  // namespace zoz::storage
