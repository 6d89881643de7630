// Save mode: the before-image log of one changing operation, its commit,
// rollback and replay (the log's records are in log_format.h).
//
// A fileblock opened in save mode makes every changing operation atomic
// against crashes. The operation collects log records in memory while it
// works; before the first byte of the data or index file changes, they are
// appended to the dialog file with one write and forced to disk (the
// write-ahead rule); when the operation's writes have reached the disk, the
// dialog file is truncated to 1 byte and forced again (the commit). A
// failed operation is rolled back from the log at once; a log left behind by
// a crash is replayed by the next open.
//
// Why one write per batch: a power loss keeps, drops or cuts short each
// write not yet forced. The records of a batch go to the file in one write,
// so what survives of them is a prefix, which the replay reads up to the
// last complete record; and no page or header they protect has changed on
// disk before they were forced.
//
// What the records say, per kind of operation:
// - Keys (AddKey, DeleteKey): the before-image of every page changed, taken
//   before its first change in the operation (pages allocated by the
//   operation need none), and the key header as it was when the operation
//   started. Only the first page an operation allocates may come from the
//   key's free chain (its link is the header record's restore link); further
//   pages are appended, so the free chain is never cut where the log cannot
//   mend it.
// - Adding data slots (AddRecord, the sections of variable records): per
//   slot taken from the free chain one header record whose image is the
//   data header just before the slot was taken and whose restore link is the
//   slot's link, written newest first, so that the replay puts the slots
//   back onto the chain one by one and ends with the header as it was
//   before the operation. Appended slots need no record (the replayed
//   NumRec forgets them); when no slot comes from the chain, one record with
//   the old header and no restore link.
// - Freeing data slots (record deletion, the sections of a variable record):
//   per slot one header record whose image is the data header just after
//   the slot was freed and whose restore link is the old head of the chain,
//   in the order they are freed. Replaying them frees the slots again: the
//   log completes the deletion instead of undoing it, because freeing a slot
//   overwrites its first 4 bytes, which no record can restore. An
//   interrupted deletion therefore ends with the slots freed (or, when the
//   log never reached the disk, untouched), never with a damaged record.
//
// Replay first reads and checks every record of the log (log_format.h) and
// writes nothing unless all pass (10180 otherwise); then it writes the pages
// and headers, forces the data and index files, and commits.
//
// Network fileblocks in network mode (several stations) write the log the
// same way but force nothing; their dialog file is the log only while the
// station holds the fileblock lock (see net_locks.h).
#pragma once

#include <cstdint>
#include <vector>

#include "storage/fileblock.h"
#include "storage/file_io.h"
#include "storage/log_format.h"
#include "storage/page_cache.h"
#include "storage/status.h"

namespace zoz::storage::detail {

class SaveLog {
 public:
  // At most this many pages are logged in one operation; one more fails
  // the operation (which is then rolled back).
  static constexpr int kMaxLoggedPages = format::kMaxLoggedPages;

  SaveLog(FileIo& io, PageCache& cache) : io_(io), cache_(cache) {}

  // Starts an operation on fb that changes structure k (0: the data file).
  // force: the log and the files are forced to disk (not for a network
  // fileblock in network mode). redo: the operation frees data slots and
  // its records complete it (see above). A log left behind by an earlier
  // operation whose commit or rollback failed is rolled back first.
  Status Begin(FileBlock& fb, int k, bool force, bool redo = false);
  // Ends the operation (after its commit or rollback).
  void End();
  bool Active(const FileBlock& fb) const { return fb_ == &fb; }

  // ---- records (collected until the next Flush) ----
  // A header record of structure k.
  void LogHeader(int k, const std::uint8_t* image, std::int32_t restore_link);
  // The operation's structure's header as it was at Begin, once.
  void LogStartHeader(std::int32_t restore_link);
  bool start_header_logged() const { return start_logged_; }
  // The image of a data header (InUse aside).
  static void DataImage(const FileBlock& fb, std::uint8_t* image);

  // ---- the page cache's seams ----
  // Before page buf of the operation's fileblock changes: logs its
  // before-image once per operation (not for pages allocated by the
  // operation). Fails when the set of logged pages is full.
  Status BeforeChange(PageBuffer* buf);
  // After a page of key k was allocated for the operation: the key's start
  // header is logged with the page's free-chain successor as restore link
  // (when it came from the chain), and no further page of this operation is
  // taken from the chain.
  void AfterAllocate(FileBlock& fb, int k, std::int32_t page_no);
  // Before anything of fb is written to its data or index file: the
  // collected records go to the log first (write-ahead).
  Status BeforeWrite(FileBlock& fb);

  // ---- the operation's end ----
  // Appends the collected records to the dialog file and forces it.
  Status Flush();
  // Truncates the dialog file to 1 byte and forces it.
  Status Commit();
  // Undoes the operation: the collected records go to the log (or, when
  // they cannot, are dropped: nothing they protect reached the disk), the
  // log is replayed and committed, and the operation's structure is put
  // back as it was at Begin. For a redo operation whose records reached the
  // log, the replay completes the operation instead; *completed tells so.
  Status Rollback(bool* completed = nullptr);

  // Replays the dialog file of fb as a log (recovery at open, rollback, and
  // the network refresh). 10430 for a read-only fileblock, 10180 when the
  // log fails its checks or cannot be written back. Ends with the commit.
  // recovery: a log a crash left, found at open; the log as a whole is
  // checked too (log_verify.h), since nothing vouches for its bytes.
  Status Replay(FileBlock& fb, bool force, bool recovery = false);
  // Truncates fb's dialog file to 1 byte (and forces it).
  Status CommitFile(FileBlock& fb, bool force);

 private:
  struct PageId {
    int key;
    std::int32_t page_no;
  };
  static bool Contains(const std::vector<PageId>& set, int key, std::int32_t page_no);
  // Puts the operation's structure's descriptor back to its start image
  // (in memory only).
  void RestoreStart();

  FileIo& io_;
  PageCache& cache_;
  FileBlock* fb_ = nullptr;
  int structure_ = 0;
  bool force_ = true;
  bool redo_ = false;
  std::int64_t log_end_ = 0;            // where the next records go; 0: not known yet
  std::uint8_t start_image_[format::kLogImageSize] = {};
  bool start_logged_ = false;
  std::vector<std::uint8_t> pending_;   // records not yet in the file
  bool unforced_ = false;               // records in the file, not yet forced
  std::vector<PageId> logged_;          // pages logged in this operation
  std::vector<PageId> fresh_;           // pages allocated by this operation
  std::vector<PageBuffer*> flagged_;    // buffers whose logged flag is set
  std::vector<std::uint8_t> page_buf_;  // one page record
};

// The log's shape as fb requires it.
LogShape ShapeOf(const FileBlock& fb);

}  // namespace zoz::storage::detail
