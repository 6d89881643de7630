/*
 * Runs one save-mode operation at a time on one fileblock. Begin captures the changing structure's
 * header image and replays any log left behind. The page cache's seams (BeforeChange,
 * AfterAllocate, BeforeWrite) append records to pending_ and flush them to the dialog file ahead
 * of data or index writes. Commit or Rollback finishes the operation, and End then clears its
 * flags. Replay serves both rollback and Begin: it drops fb's cached pages, checks the whole log
 * in a first pass, writes page images and headers in a second, forces the files and truncates the
 * dialog.
 */
#include "storage/save_log.h"

#include <algorithm>
#include <cstring>

#include "storage/data_format.h"
#include "storage/dialog_format.h"
#include "storage/index_format.h"
#include "storage/log_verify.h"

namespace zoz::storage::detail {

// This copies the figures the log reader needs to size and check records. sd[0] is the data
// section, and sd[1] through sd[num_keys] are the keys.
LogShape ShapeOf(const FileBlock& fb) {
  LogShape s;
  s.num_keys = fb.num_keys;
  s.rec_len = fb.sd[0].section_len;
  s.row_size = fb.row_size;
  for (int k = 1; k <= fb.num_keys; ++k) {
    s.keys[k].key_len = fb.sd[k].key_len;
    s.keys[k].max_items = fb.sd[k].max_items;
    s.keys[k].page_size = fb.sd[k].section_len;
    s.keys[k].allow_dups = fb.sd[k].allow_dups;
    s.keys[k].header_pos = fb.sd[k].header_pos;
  }
  return s;
}

void SaveLog::DataImage(const FileBlock& fb, std::uint8_t* image) {
  format::EncodeDataImage(DataHeaderOf(fb, 0), image);
}

bool SaveLog::Contains(const std::vector<PageId>& set, int key, std::int32_t page_no) {
  return std::any_of(set.begin(), set.end(),
                     [&](const PageId& p) { return p.key == key && p.page_no == page_no; });
}

// ---------------------------------------------------------------- operation

Status SaveLog::Begin(FileBlock& fb, int k, bool force, bool redo) {
  // Every per-operation field is reset before the dialog is examined, so a failure below reaches
  // End with no stale sets.
  fb_ = &fb;
  structure_ = k;
  force_ = force;
  redo_ = redo;
  start_logged_ = false;
  pending_.clear();
  unforced_ = false;
  logged_.clear();
  fresh_.clear();
  flagged_.clear();
  if (k == 0) {
    DataImage(fb, start_image_);
  } else {
    format::EncodeKeyHeader(KeyHeaderOf(fb.sd[k]), start_image_);
  }
  std::int64_t size = 0;
  // A dialog longer than the empty size holds an unfinished log. A failed size query skips the
  // replay and fails Begin at the check below.
  Status s = io_.Size(fb.dialog, &size);
  if (s.ok() && size > format::kEmptyDialogSize) {
    // An earlier operation's commit or rollback failed and left its log:
    // that operation is undone before this one starts, so that the log
    // never holds records of two operations.
    s = Replay(fb, force);
  }
  if (!s.ok()) {
    End();
    return s;
  }
  // The replay may have rewritten the header, so the start image is retaken from the replayed
  // figures.
  if (size > format::kEmptyDialogSize) {
    if (k == 0) {
      DataImage(fb, start_image_);
    } else {
      format::EncodeKeyHeader(KeyHeaderOf(fb.sd[k]), start_image_);
    }
  }
  log_end_ = format::kEmptyDialogSize;
  return Status::Ok();
}

void SaveLog::End() {
  if (fb_ != nullptr) {
    // Free chains may be reused again once the operation ends.
    for (int k = 0; k <= fb_->num_keys; ++k) fb_->sd[k].no_reuse = false;
  }
  // This clears every flag set during the operation, including flags for records that were never
  // flushed.
  for (PageBuffer* b : flagged_) b->logged = false;
  flagged_.clear();
  pending_.clear();
  fb_ = nullptr;
}

void SaveLog::LogHeader(int k, const std::uint8_t* image, std::int32_t restore_link) {
  format::LogHeader h;
  h.structure = k;
  std::memcpy(h.image, image, format::kLogImageSize);
  h.restore_link = restore_link;
  // Records are appended in call order; Flush writes them in that order, and the replay follows
  // it.
  const std::size_t at = pending_.size();
  pending_.resize(at + format::kLogHeaderRecordSize);
  format::EncodeLogHeader(h, pending_.data() + at);
}

void SaveLog::LogStartHeader(std::int32_t restore_link) {
  if (start_logged_) return;
  LogHeader(structure_, start_image_, restore_link);
  start_logged_ = true;
}

Status SaveLog::BeforeChange(PageBuffer* buf) {
  if (fb_ == nullptr || buf->fb != fb_) return Status::Ok();
  // A page allocated by this operation has no before-image to keep. A page already logged keeps
  // its first image, taken before the operation touched it.
  if (Contains(fresh_, buf->key, buf->page_no) || Contains(logged_, buf->key, buf->page_no)) {
    return Status::Ok();
  }
  const format::Page& page = *buf->page;
  // A page in use holds 1 ... MaxItems items; no other can be logged.
  if (logged_.size() >= static_cast<std::size_t>(kMaxLoggedPages) || page.count < 1 ||
      page.count > format::kMaxItems) {
    // Once kMaxLoggedPages pages are logged, the next new page fails here instead of growing the
    // set.
    return Status(err::kDamaged);
  }
  const int key_len = fb_->sd[buf->key].key_len;
  const std::size_t at = pending_.size();
  pending_.resize(at + static_cast<std::size_t>(format::LogPageRecordSize(key_len, page.count)));
  format::EncodeLogPage(buf->key, buf->page_no, page, key_len, pending_.data() + at);
  logged_.push_back({buf->key, buf->page_no});
  buf->logged = true;
  flagged_.push_back(buf);
  return Status::Ok();
}

void SaveLog::AfterAllocate(FileBlock& fb, int k, std::int32_t page_no) {
  if (!Active(fb)) return;
  StructDesc& d = fb.sd[k];
  fresh_.push_back({k, page_no});
  // Only an allocation in the operation's own structure logs the start header. d.first_free is
  // read after the allocation, so a slot taken from the chain yields the chain's new head as
  // restore link.
  if (k == structure_) LogStartHeader(d.reused_free ? d.first_free : format::kNoRestoreLink);
  // The log restores the free chain's link of one allocated page only.
  d.no_reuse = true;
}

Status SaveLog::BeforeWrite(FileBlock& fb) {
  if (!Active(fb) || (pending_.empty() && !unforced_)) return Status::Ok();
  return Flush();
}

Status SaveLog::Flush() {
  if (fb_ == nullptr) return Status::Ok();
  if (!pending_.empty()) {
    // One write: what a power loss leaves of it is a prefix.
    ZOZ_TRY(io_.WriteAt(fb_->dialog, log_end_, pending_.data(), pending_.size()));
    // log_end_ moves past the batch, so the next batch appends after it and a rollback truncation
    // keeps it.
    log_end_ += static_cast<std::int64_t>(pending_.size());
    pending_.clear();
    unforced_ = true;
  }
  // Without force_ the records are written but not forced, and unforced_ is still cleared.
  if (unforced_ && force_) ZOZ_TRY(io_.Flush(fb_->dialog, true));
  unforced_ = false;
  for (PageBuffer* b : flagged_) b->logged = false;
  flagged_.clear();
  return Status::Ok();
}

Status SaveLog::Commit() {
  if (fb_ == nullptr) return Status::Ok();
  // Pending records are discarded, not written, since the commit truncates the log anyway.
  pending_.clear();
  unforced_ = false;
  ZOZ_TRY(CommitFile(*fb_, force_));
  log_end_ = format::kEmptyDialogSize;
  return Status::Ok();
}

Status SaveLog::CommitFile(FileBlock& fb, bool force) {
  ZOZ_TRY(io_.Truncate(fb.dialog, format::kEmptyDialogSize));
  if (force) ZOZ_TRY(io_.Flush(fb.dialog, true));
  return Status::Ok();
}

void SaveLog::RestoreStart() {
  StructDesc& d = fb_->sd[structure_];
  if (structure_ == 0) {
    TakeHeaderFigures(d, format::DecodeDataImage(start_image_));
  } else {
    TakeHeaderFigures(d, format::DecodeKeyHeader(start_image_));
  }
  d.header_dirty = false;
}

Status SaveLog::Rollback(bool* completed) {
  if (completed != nullptr) *completed = false;
  if (fb_ == nullptr) return Status::Ok();
  // A plain undo always logs the start header, so the replay returns the structure's header on
  // disk to its Begin state.
  if (!start_logged_ && !redo_) LogStartHeader(format::kNoRestoreLink);
  const bool lost = !Flush().ok();
  if (lost) {
    // The records could not be logged; nothing they protect reached the
    // disk (write-ahead). What a failed write left beyond the log goes.
    pending_.clear();
    unforced_ = false;
    if (!io_.Truncate(fb_->dialog, log_end_).ok()) return Status(err::kLogReplayFailed);
    // A log_end_ still at the empty size means no batch ever reached the dialog file, so neither
    // the data file nor the index file changed.
    if (log_end_ <= format::kEmptyDialogSize) {
      // Nothing reached the disk: what changed is in memory only.
      cache_.Drop(*fb_);
      RestoreStart();
      return Status::Ok();
    }
  }
  ZOZ_TRY(Replay(*fb_, force_));
  log_end_ = format::kEmptyDialogSize;
  // After a lost flush or a plain undo, the descriptor returns to Begin's image. A redo whose
  // records were logged keeps the replayed figures and reports completion.
  if (lost || !redo_) {
    RestoreStart();
  } else if (completed != nullptr) {
    *completed = true;
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- replay

Status SaveLog::Replay(FileBlock& fb, bool force, bool recovery) {
  if (fb.read_only) return Status(err::kReplayReadOnly);
  // Cached pages of fb are dropped unwritten, because pass 2 writes pages straight to the index
  // file and any buffered copy would be stale.
  cache_.Drop(fb);
  const Status failed(err::kLogReplayFailed);
  const std::uint8_t mark = 0;
  if (!io_.WriteAt(fb.dialog, 0, &mark, 1).ok()) return failed;
  std::int64_t size = 0;
  if (!io_.Size(fb.dialog, &size).ok()) return failed;
  LogShape shape = ShapeOf(fb);
  std::int64_t data_size = 0;
  std::int64_t index_size = 0;
  if (!io_.Size(fb.data, &data_size).ok()) return failed;
  if (fb.num_keys > 0 && !io_.Size(fb.index, &index_size).ok()) return failed;
  shape.SetFileSizes(data_size, index_size);
  auto read = [&](std::int64_t pos, void* buf, std::size_t n) {
    return io_.ReadAt(fb.dialog, pos, buf, n);
  };

  // Pass 1: every record is read and checked before anything is written
  // (and at recovery the log as a whole).
  LogState now;
  now.data = DataHeaderOf(fb, 0);
  for (int k = 1; k <= fb.num_keys; ++k) now.keys[k] = KeyHeaderOf(fb.sd[k]);
  now.read_data = [&](std::int64_t pos, void* buf, std::size_t n) { return io_.ReadAt(fb.data, pos, buf, n); };
  now.read_index = [&](std::int64_t pos, void* buf, std::size_t n) {
    return io_.ReadAt(fb.index, pos, buf, n);
  };
  // Nothing is written unless the whole log verifies as replayable.
  if (VerifyLog(shape, now, size, read, recovery).kind != LogVerdict::Kind::kReplayable) return failed;
  // A page record names a page that existed when its operation began: at
  // most the highest NumPages on disk or in the log's images.
  LogRecord rec;
  std::int32_t max_page[format::kMaxKeys + 1] = {};
  std::int32_t max_pages[format::kMaxKeys + 1] = {};
  // If the disk says NumPages 40 and a header image says 42, page records up to 42 pass; a record
  // of page 43 fails the replay.
  for (int k = 1; k <= fb.num_keys; ++k) max_pages[k] = fb.sd[k].num_rec;
  {
    LogReader reader(shape, size, read);
    for (;;) {
      const LogReader::Next next = reader.Read(&rec);
      if (next == LogReader::Next::kEnd || next == LogReader::Next::kStationTable) break;
      if (next != LogReader::Next::kRecord) return failed;
      if (rec.kind == LogRecord::kPage) {
        max_page[rec.key] = std::max(max_page[rec.key], rec.page_no);
      } else if (rec.header.structure > 0) {
        const int k = rec.header.structure;
        max_pages[k] = std::max(max_pages[k], format::DecodeKeyHeader(rec.header.image).num_pages);
      }
    }
  }
  for (int k = 1; k <= fb.num_keys; ++k) {
    if (max_page[k] > max_pages[k]) return failed;
  }

  // Pass 2: the records are written back in their order.
  {
    LogReader reader(shape, size, read);
    for (;;) {
      const LogReader::Next next = reader.Read(&rec);
      if (next == LogReader::Next::kEnd || next == LogReader::Next::kStationTable) break;
      if (next != LogReader::Next::kRecord) return failed;
      if (rec.kind == LogRecord::kPage) {
        // Page images go straight to the index file, bypassing the buffers, and the key's
        // pos_valid is cleared.
        if (!cache_.WritePage(fb, rec.key, rec.page_no, rec.page).ok()) return failed;
        fb.sd[rec.key].pos_valid = false;
        continue;
      }
      const int k = rec.header.structure;
      StructDesc& d = fb.sd[k];
      std::int32_t first_free = 0;
      if (k == 0) {
        first_free = format::DecodeDataImage(rec.header.image).first_free;
      } else {
        first_free = format::DecodeKeyHeader(rec.header.image).first_free;
      }
      if (rec.header.restore_link != format::kNoRestoreLink) {
        // The slot the operation took from the chain gets its link back.
        d.first_free = rec.header.restore_link;
        if (!ReleaseSlot(io_, fb, k, first_free).ok()) return failed;
      }
      if (k == 0) {
        const format::DataHeader h = format::DecodeDataImage(rec.header.image);
        // The image then replaces the descriptor's figures and section length, and the header is
        // written back.
        TakeHeaderFigures(d, h);
        d.section_len = h.rec_len;
        if (!WriteDataHeader(io_, fb, 0).ok()) return failed;
      } else {
        const format::KeyHeader h = format::DecodeKeyHeader(rec.header.image);
        TakeHeaderFigures(d, h);
        d.section_len = h.page_size;
        d.allow_dups = h.allow_dups;
        fb.rows = std::max(fb.rows, h.num_pages);
        if (!WriteKeyHeader(io_, fb, k).ok()) return failed;
      }
    }
  }

  // What was written back reaches the disk before the log goes.
  if (force) {
    if (!io_.Flush(fb.data, true).ok()) return failed;
    if (fb.num_keys > 0 && !io_.Flush(fb.index, true).ok()) return failed;
  }
  // The log is truncated only after the forces above, so a crash before this point leaves the log
  // to be replayed again.
  if (!CommitFile(fb, force).ok()) return failed;
  return Status::Ok();
}

}  // namespace zoz::storage::detail
