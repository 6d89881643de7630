// The engine: start and stop, entry and exit checks, fileblocks (create,
// open, flush, close), fixed-length records and key operations.
#include "storage/engine_impl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/data_format.h"
#include "storage/dialog_format.h"
#include "storage/file_names.h"
#include "storage/index_format.h"
#include "storage/key_index.h"

namespace zoz::storage {

using detail::Status;

namespace {

void DefaultHook(const void*, std::size_t, int, std::uint32_t) {}

std::string_view CutKey(std::string_view key) {
  return key.size() > static_cast<std::size_t>(kMaxKeyLength) ? key.substr(0, kMaxKeyLength) : key;
}

bool InSearchRange(std::int32_t code) { return code == err::kNone || (code >= 10200 && code <= 10299); }

// Whether [0, end) stays within the positions the format can address.
bool Addressable(std::int64_t end) { return end >= 0 && end <= format::kMaxFilePosition + 1; }

// The share mode of a fileblock's files: network fileblocks of an engine in
// network mode share them with the other stations; every other file is
// opened exclusively.
platform::Share ShareFor(const FileBlock& fb, std::uint8_t net_mode) {
  return fb.net && net_mode == kNetwork ? platform::Share::kShared : platform::Share::kExclusive;
}

platform::Access AccessFor(const FileBlock& fb) {
  return fb.read_only ? platform::Access::kReadOnly : platform::Access::kReadWrite;
}

}  // namespace

// ---------------------------------------------------------------- SlotSet

void SlotSet::Clear() {
  if (table_.size() != 64 || used_ != 0) table_.assign(64, 0);
  used_ = 0;
}

void SlotSet::Grow() {
  std::vector<std::int32_t> old;
  old.swap(table_);
  table_.assign(old.size() * 2, 0);
  used_ = 0;
  for (std::int32_t s : old) {
    if (s != 0) Insert(s);
  }
}

bool SlotSet::Insert(std::int32_t slot) {
  if (table_.empty()) table_.assign(64, 0);
  if ((used_ + 1) * 2 > table_.size()) Grow();
  const std::size_t mask = table_.size() - 1;
  std::size_t i = (static_cast<std::uint32_t>(slot) * 2654435761u) & mask;
  while (table_[i] != 0) {
    if (table_[i] == slot) return false;
    i = (i + 1) & mask;
  }
  table_[i] = slot;
  ++used_;
  return true;
}

// ---------------------------------------------------------------- checks

Storage::Impl::~Impl() { CloseAllQuietly(); }

bool Storage::Impl::IsOpen(const FileBlock* fb) const {
  if (fb == nullptr) return false;
  for (const auto& p : open_list) {
    if (p.get() == fb) return true;
  }
  return false;
}

Status Storage::Impl::Enter(const FileBlock* fb, unsigned flags, int key_nr) {
  io.ResetDiagnosis();
  if (!started) return Status(err::kNotStarted);
  if ((flags & kHandle) == 0) return Status::Ok();
  // The handle is looked up before it is used: a stale or foreign pointer
  // is never dereferenced.
  if (!IsOpen(fb) || fb->mark != detail::kValidMark) return Status(err::kInvalidHandle);
  if ((flags & kModify) != 0 && fb->read_only) return Status(err::kReadOnly);
  // kLock: a network fileblock needs the fileblock lock of this station.
  if ((flags & kLock) != 0 && fb->network && !fb->network->locked) return Status(err::kNotLocked);
  if ((flags & kKey) != 0 && (key_nr < 1 || key_nr > fb->num_keys)) {
    return Status(err::kBadKeyNumber);
  }
  // kRefresh: a network fileblock takes a temporary read lock and refreshes
  // its cached headers and pages (the fileblock is one of this engine's).
  return NetEnter(*const_cast<FileBlock*>(fb), flags);
}

Status Storage::Impl::Leave(FileBlock* fb, Status s) {
  if (s.Is(err::kIoError) && (fb->read_only || fb->net)) s = Status(err::kSharedIoError);
  // A temporary read lock taken by the entry check is released here.
  const Status u = NetLeave(*fb);
  return s.ok() ? u : s;
}

void Storage::Impl::CallHook(FileBlock& fb, const void* rec, std::size_t len, int phase) {
  fb.hook(rec, len, phase, fb.user_word);
}

// ---------------------------------------------------------------- engine

int Storage::Impl::InitStorage(std::uint8_t mode, int page_buffers, Status* s) {
  if (started) {
    *s = Status(err::kAlreadyStarted);
    return 0;
  }
  if (page_buffers < kMinPageBuffers) {
    *s = Status(err::kTooFewBuffersRequested);
    return 0;
  }
  io.ResetDiagnosis();
  open_list.clear();
  if (mode != kSingleUser && mode != kNetwork) {
    *s = Status(err::kBadLockMode);
    return 0;
  }
  net_mode = mode;
  locks.SetReal(mode == kNetwork);
  const int n = cache.Start(page_buffers);
  if (n < kMinPageBuffers) {
    cache.Stop();
    *s = Status(err::kNoPageBuffers);
    return 0;
  }
  started = true;
  *s = Status::Ok();
  return n;
}

Status Storage::Impl::ExitStorage() {
  io.ResetDiagnosis();
  if (!started) return Status(err::kNotStarted);
  Status first;
  while (!open_list.empty()) {
    FileBlock* fb = open_list.front().get();
    Status s = Close(fb);
    if (!s.ok() && first.ok()) first = s;
    if (fb != nullptr) break;  // could not be closed
  }
  if (!first.ok()) return first;
  started = false;
  cache.Stop();
  var_buf_.clear();
  var_buf_.shrink_to_fit();
  return Status::Ok();
}

void Storage::Impl::CloseAllQuietly() {
  while (started && !open_list.empty()) {
    FileBlock* fb = open_list.front().get();
    static_cast<void>(Close(fb));
    if (fb != nullptr) break;
  }
  started = false;
  cache.Stop();
}

// ---------------------------------------------------------------- create

Status Storage::Impl::Create(std::string_view name, std::int32_t rec_len, int num_keys,
                             const KeyDescriptions& keys) {
  ZOZ_TRY(Enter(nullptr, 0));
  // Every argument is checked before anything on disk changes; a later
  // failing check overrides an earlier one.
  Status check;
  if (rec_len < format::kMinRecLen) check = Status(err::kRecLenTooSmall);
  if (num_keys < 0 || num_keys > kMaxKeys) check = Status(err::kTooManyKeys);
  if (!check.ok()) return check;
  for (int k = 1; k <= num_keys; ++k) {
    const int len = keys[static_cast<std::size_t>(k - 1)].length;
    if (len < 1 || len > format::kMaxKeyLen) return Status(err::kBadKeyLength);
  }
  detail::FileNames names;
  ZOZ_TRY(MakeFileNames(name, data_ext, index_ext, dialog_ext, &names));

  static_cast<void>(io.Delete(names.index));
  static_cast<void>(io.Delete(names.dialog));
  static_cast<void>(io.Delete(names.data));
  io.ResetDiagnosis();

  detail::FileRec data;
  data.name = names.data;
  ZOZ_TRY(io.Create(data));
  auto fail = [&](Status s, detail::FileRec* index) {
    static_cast<void>(io.Close(data));
    static_cast<void>(io.Delete(data.name));
    if (index != nullptr) {
      static_cast<void>(io.Close(*index));
      static_cast<void>(io.Delete(index->name));
    }
    return s;
  };

  format::DataHeader dh;
  dh.first_free = format::kChainEnd;
  dh.num_free = 0;
  dh.num_rec = 0;
  dh.rec_len = rec_len;
  dh.num_keys = num_keys;
  dh.in_use = 0;
  std::uint8_t dh_bytes[format::kDataHeaderSize];
  format::EncodeDataHeader(dh, dh_bytes);
  if (Status s = io.WriteZeros(data, 0, rec_len); !s.ok()) return fail(s, nullptr);
  if (Status s = io.WriteAt(data, 0, dh_bytes, sizeof dh_bytes); !s.ok()) return fail(s, nullptr);
  // The new files are forced to disk: a save-mode operation forces only
  // what it changes, and after a power loss in the first one its log would
  // meet empty files.
  if (Status s = io.Flush(data, false); !s.ok()) return fail(s, nullptr);
  if (Status s = io.Close(data); !s.ok()) return fail(s, nullptr);

  if (num_keys > 0) {
    detail::FileRec index;
    index.name = names.index;
    if (Status s = io.Create(index); !s.ok()) return fail(s, nullptr);
    std::int32_t row_size = 0;
    for (int k = 1; k <= num_keys; ++k) {
      row_size += format::PageSize(keys[static_cast<std::size_t>(k - 1)].length);
    }
    if (Status s = io.WriteZeros(index, 0, row_size); !s.ok()) return fail(s, &index);
    std::int32_t pos = 0;
    for (int k = 1; k <= num_keys; ++k) {
      const KeyDescription& kd = keys[static_cast<std::size_t>(k - 1)];
      format::KeyHeader kh;
      kh.first_free = format::kChainEnd;
      kh.num_free = 0;
      kh.num_pages = 0;
      kh.page_size = format::PageSize(kd.length);
      kh.root = 0;
      kh.allow_dups = kd.allow_dups ? 1 : 0;
      kh.num_entries = 0;
      kh.max_items = format::kMaxItems;
      std::uint8_t kh_bytes[format::kKeyHeaderSize];
      format::EncodeKeyHeader(kh, kh_bytes);
      if (Status s = io.WriteAt(index, pos, kh_bytes, sizeof kh_bytes); !s.ok()) {
        return fail(s, &index);
      }
      pos += kh.page_size;
    }
    if (Status s = io.Flush(index, false); !s.ok()) return fail(s, &index);
    if (Status s = io.Close(index); !s.ok()) return fail(s, &index);
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- open

namespace {

// Impossible values in a data header. Every slot up to NumRec was written
// when it was taken (an append whose write fails gives its slot back) and a
// deleted slot when it was freed, so the file holds slots 1 ... NumRec
// complete. A NumRec beyond them is damage: the next append would write
// far beyond the end of the file.
bool SoundDataHeader(const format::DataHeader& h, std::int64_t file_size) {
  if (h.rec_len < format::kMinRecLen || h.num_rec < 0 || h.num_free < 0) return false;
  if (h.first_free < format::kChainEnd || h.first_free == 0 || h.first_free > h.num_rec) {
    return false;
  }
  if ((h.first_free == format::kChainEnd) != (h.num_free == 0)) return false;
  if (h.num_free > h.num_rec) return false;
  const std::int64_t slots_in_file = std::max<std::int64_t>(file_size / h.rec_len - 1, 0);
  return h.num_rec <= slots_in_file &&
         Addressable((static_cast<std::int64_t>(h.num_rec) + 1) * h.rec_len);
}

bool SoundKeyChains(const detail::StructDesc& d) {
  if (d.num_rec < 0 || d.num_free < 0 || d.num_free > d.num_rec) return false;
  if (d.first_free < format::kChainEnd || d.first_free == 0 || d.first_free > d.num_rec) {
    return false;
  }
  if ((d.first_free == format::kChainEnd) != (d.num_free == 0)) return false;
  return d.root >= 0 && d.root <= d.num_rec &&
         format::PossibleEntryCount(d.root, d.num_entries, d.num_rec, d.num_free, d.max_items);
}

}  // namespace

Status Storage::Impl::Open(FileBlock*& out, std::string_view name, const OpenMode& mode) {
  ZOZ_TRY(Enter(nullptr, 0));
  detail::FileNames names;
  ZOZ_TRY(MakeFileNames(name, data_ext, index_ext, dialog_ext, &names));

  std::unique_ptr<FileBlock> fb(new (std::nothrow) FileBlock());
  if (!fb) return Status(err::kNoMemoryDescriptors);
  fb->no_locks = mode.no_locks;
  fb->read_only = mode.read_only || mode.no_locks;
  fb->save_mode = mode.save_mode && !fb->read_only;
  fb->net = mode.net;
  fb->data.name = names.data;
  fb->index.name = names.index;
  fb->dialog.name = names.dialog;
  const bool need_dialog = fb->net ? !fb->no_locks : fb->save_mode;

  bool dialog_existed = false;
  bool dialog_created = false;
  auto fail = [&](Status s) {
    // An I/O error while a network fileblock opens is reported as such.
    if (s.Is(err::kIoError) && NetShared(*fb)) s = Status(err::kOpenGuardFailed);
    if (fb->network) NetOpenFailed(*fb);
    cache.Drop(*fb);
    static_cast<void>(io.Close(fb->index));
    static_cast<void>(io.Close(fb->data));
    static_cast<void>(io.Close(fb->dialog));
    // Other stations may use a shared dialog file already.
    if (dialog_created && !NetShared(*fb)) static_cast<void>(io.Delete(fb->dialog.name));
    return s;
  };

  // The dialog file: needed by network fileblocks that take locks and by
  // save-mode fileblocks. Stations opening a network fileblock at the same
  // time may find it held or half made by another that creates it: they try
  // again for as long as they would wait for the open guard.
  const bool shared = ShareFor(*fb, net_mode) == platform::Share::kShared;
  for (int waited = 0;; waited += detail::kRetryDelayMs) {
    Status s = io.Open(fb->dialog, AccessFor(*fb), ShareFor(*fb, net_mode));
    if (s.ok()) {
      dialog_existed = true;
      break;
    }
    if (s.Is(err::kFileNotFound)) {
      io.ResetDiagnosis();
      if (!need_dialog) break;
      if (fb->read_only) return fail(Status(err::kDialogNeedsRecovery));
      s = io.Create(fb->dialog);
      if (s.ok()) {
        dialog_created = true;
        const std::uint8_t zero = 0;
        s = io.WriteAt(fb->dialog, 0, &zero, 1);
        if (s.ok()) s = io.Close(fb->dialog);
        if (s.ok()) s = io.Open(fb->dialog, AccessFor(*fb), ShareFor(*fb, net_mode));
        if (s.ok()) break;
        static_cast<void>(io.Close(fb->dialog));
      }
    }
    // Only a file held by another handle (10140) is worth a second try.
    if (!shared || !s.Is(err::kIoError) || waited >= detail::kOpenGuardLimitMs) return fail(s);
    io.env().SleepMs(detail::kRetryDelayMs);
  }
  // Network fileblocks take the open guard lock here.
  if (fb->net) {
    if (Status s = NetOpenBegin(*fb); !s.ok()) return fail(s);
  }

  // The data file and its header.
  if (Status s = io.Open(fb->data, AccessFor(*fb), ShareFor(*fb, net_mode)); !s.ok()) return fail(s);
  std::uint8_t dh_bytes[format::kDataHeaderSize];
  if (Status s = io.ReadAt(fb->data, 0, dh_bytes, sizeof dh_bytes); !s.ok()) return fail(s);
  const format::DataHeader dh = format::DecodeDataHeader(dh_bytes);
  std::int64_t data_size = 0;
  if (Status s = io.Size(fb->data, &data_size); !s.ok()) return fail(s);
  if (dh.num_keys > kMaxKeys) return fail(Status(err::kStoredTooManyKeys));
  if (dh.rec_len < format::kMinRecLen) return fail(Status(err::kNotClosedProperly));
  // Impossible chain values fail the open, but only after a save-mode log
  // has had its chance: a crash may have torn the header write that the log
  // undoes.
  bool sound = SoundDataHeader(dh, data_size);
  fb->num_keys = static_cast<std::uint8_t>(dh.num_keys);
  detail::StructDesc& d0 = fb->sd[0];
  detail::TakeHeaderFigures(d0, dh);
  d0.section_len = dh.rec_len;

  // The index file and its key headers.
  if (fb->num_keys > 0) {
    if (Status s = io.Open(fb->index, AccessFor(*fb), ShareFor(*fb, net_mode)); !s.ok()) {
      return fail(s.Is(err::kTooManyOpenFiles) ? s : Status(err::kNotClosedProperly));
    }
  }
  for (int k = 1; k <= fb->num_keys; ++k) {
    detail::StructDesc& d = fb->sd[k];
    d.header_pos = fb->row_size;
    std::uint8_t kh_bytes[format::kKeyHeaderSize];
    if (Status s = io.ReadAt(fb->index, d.header_pos, kh_bytes, sizeof kh_bytes); !s.ok()) {
      return fail(s);
    }
    const format::KeyHeader kh = format::DecodeKeyHeader(kh_bytes);
    const int max_items = kh.max_items == 0 ? format::kMaxItems : kh.max_items;
    // A capacity of 1 cannot be split into two non-empty pages.
    if (max_items > format::kMaxItems || max_items < format::kMinItems) {
      return fail(Status(err::kBadPageCapacity));
    }
    if (kh.page_size < format::kPageHeaderSize ||
        (kh.page_size - format::kPageHeaderSize) % max_items != 0) {
      return fail(Status(err::kBadPageSize));
    }
    const int key_len = (kh.page_size - format::kPageHeaderSize) / max_items - format::kItemFixedSize;
    if (key_len < 1 || key_len > format::kMaxKeyLen) return fail(Status(err::kBadStoredKeyLength));
    TakeHeaderFigures(d, kh);
    d.section_len = kh.page_size;
    d.allow_dups = kh.allow_dups;
    d.max_items = static_cast<std::uint16_t>(max_items);
    d.key_len = static_cast<std::uint8_t>(key_len);
    d.depth = 0;
    d.header_dirty = false;
    d.reused_free = false;
    d.pos_valid = false;
    if (!SoundKeyChains(d)) sound = false;
    fb->row_size += kh.page_size;
    fb->rows = std::max(fb->rows, kh.num_pages);
  }
  if (fb->num_keys > 0 &&
      !Addressable((static_cast<std::int64_t>(fb->rows) + 1) * fb->row_size)) {
    sound = false;
  }
  if (dh.in_use != 0) return fail(Status(err::kNotClosedProperly));

  fb->dirty = false;
  fb->hook = DefaultHook;
  fb->user_word = 0;
  fb->default_hook = true;

  // The dialog file: a network fileblock checks or writes its station table
  // and takes a station number (network.cpp); a save-mode log left by an
  // interrupted run is replayed (save_ops.cpp). A dialog file that is not
  // needed is closed, and deleted when it was there before and the
  // fileblock is not read-only.
  if (fb->net) {
    if (Status s = NetPrepare(*fb); !s.ok()) return fail(s);
  } else if (fb->dialog.open()) {
    if (Status s = PrepareSaveDialog(*fb); !s.ok()) return fail(s);
  }
  if (!sound) {
    // As the log (if any) left the headers.
    fb->rows = 0;
    for (int k = 1; k <= fb->num_keys; ++k) {
      if (!SoundKeyChains(fb->sd[k])) return fail(Status(err::kNotClosedProperly));
      fb->rows = std::max(fb->rows, fb->sd[k].num_rec);
    }
    if (!io.Size(fb->data, &data_size).ok() ||
        !SoundDataHeader(detail::DataHeaderOf(*fb, 0), data_size) ||
        (fb->num_keys > 0 &&
         !Addressable((static_cast<std::int64_t>(fb->rows) + 1) * fb->row_size))) {
      return fail(Status(err::kNotClosedProperly));
    }
  }
  if (fb->dialog.open() && !need_dialog) {
    if (Status s = io.Close(fb->dialog); !s.ok()) return fail(s);
    if (dialog_existed && !fb->read_only) static_cast<void>(io.Delete(fb->dialog.name));
    io.ResetDiagnosis();
  }
  if (fb->net) {
    if (Status s = NetOpenEnd(*fb); !s.ok()) return fail(s);
  }

  try {
    open_list.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return fail(Status(err::kNoMemoryOpen));
  }
  // Outside save and network mode the order of the writes is seen neither
  // by a crash (the fileblock is marked in use until its write-back) nor by
  // another station.
  if (mode.write_behind && !fb->read_only && !fb->save_mode && !fb->net) {
    static_cast<void>(io.SetWriteBehind(fb->data, true));
    static_cast<void>(io.SetWriteBehind(fb->index, true));
  }
  fb->mark = detail::kValidMark;
  out = fb.get();
  open_list.back() = std::move(fb);
  return Status::Ok();
}

// ---------------------------------------------------------------- close, flush

Status Storage::Impl::CloseFiles(FileBlock& fb) {
  Status first;
  for (detail::FileRec* f : {&fb.dialog, &fb.index, &fb.data}) {
    // Closing a file releases every byte-range lock held on it.
    if (f->open()) locks.ReleaseAll(f->file.get());
    Status s = io.Close(*f);
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
}

Status Storage::Impl::Close(FileBlock*& fb) {
  ZOZ_TRY(Enter(fb, kHandle));
  // Network fileblocks holding the fileblock lock release it first (with
  // their changes published); when that fails the fileblock stays open.
  if (fb->network && fb->network->locked && !Unlock(*fb).ok()) return Status(err::kCloseUnlockFailed);
  bool failed = false;
  // Save-mode fileblocks wrote everything at each operation; network
  // fileblocks of several stations at their unlock.
  if (fb->broken) failed = true;
  if (!fb->read_only && !fb->save_mode && !NetShared(*fb) && !fb->broken) {
    if (fb->num_keys > 0) {
      if (!cache.WriteBackAll(*fb, true).ok()) failed = true;
      if (!detail::WriteDirtyKeyHeaders(io, *fb).ok()) failed = true;
      // The index reaches the disk before InUse is cleared there.
      if (fb->dirty && !failed && !io.Flush(fb->index, true).ok()) failed = true;
    }
    if (!failed && !detail::WriteDataHeader(io, *fb, 0).ok()) failed = true;
  }
  if (fb->network && !NetClose(*fb).ok()) failed = true;
  cache.Drop(*fb);
  if (!CloseFiles(*fb).ok()) failed = true;
  fb->mark = 0;
  auto it = std::find_if(open_list.begin(), open_list.end(),
                         [&](const std::unique_ptr<FileBlock>& p) { return p.get() == fb; });
  open_list.erase(it);
  fb = nullptr;
  return failed ? Status(err::kCloseFailed) : Status::Ok();
}

Status Storage::Impl::Flush(FileBlock* fb) {
  ZOZ_TRY(Enter(fb, kHandle));
  // Save-mode fileblocks wrote everything at each operation; a network
  // fileblock writes only while this station holds its lock.
  if (fb->read_only || fb->save_mode) return Status::Ok();
  if (fb->network && !fb->network->locked) return Status::Ok();
  // A broken fileblock keeps InUse set: nothing is written back.
  if (fb->broken) return Status(err::kIoError);
  Status s = [&]() -> Status {
    if (fb->network) {
      const bool dirty = fb->dirty;
      if (dirty) ZOZ_TRY(Publish(*fb));
      ZOZ_TRY(io.Flush(fb->data, !NetShared(*fb)));
      if (dirty) ZOZ_TRY(io.Flush(fb->dialog, !NetShared(*fb)));
      if (dirty && fb->num_keys > 0) ZOZ_TRY(io.Flush(fb->index, !NetShared(*fb)));
      fb->dirty = false;
      return Status::Ok();
    }
    if (fb->dirty && fb->num_keys > 0) {
      ZOZ_TRY(cache.WriteBackAll(*fb, false));
      ZOZ_TRY(detail::WriteDirtyKeyHeaders(io, *fb));
      // The index reaches the disk before InUse is cleared there.
      ZOZ_TRY(io.Flush(fb->index, true));
    }
    ZOZ_TRY(detail::WriteDataHeader(io, *fb, 0));
    // The header now says InUse 0: the next change must mark the fileblock
    // in use again, even when the flush below fails.
    fb->dirty = false;
    return io.Flush(fb->data, true);
  }();
  return Leave(fb, s);
}

Status Storage::Impl::Info(FileBlock* fb, FileBlockInfo* info) {
  ZOZ_TRY(Enter(fb, kHandle));
  *info = FileBlockInfo{};
  const detail::StructDesc& d0 = fb->sd[0];
  info->record_length = d0.section_len;
  info->num_rec = d0.num_rec;
  info->num_free = d0.num_free;
  info->first_free = d0.first_free;
  info->num_keys = fb->num_keys;
  for (int k = 1; k <= fb->num_keys; ++k) {
    const detail::StructDesc& d = fb->sd[k];
    KeyInfo& ki = info->keys[static_cast<std::size_t>(k - 1)];
    ki.length = d.key_len;
    ki.allow_dups = d.allow_dups != 0;
    ki.num_entries = d.num_entries;
    ki.num_pages = d.num_rec;
    ki.num_free = d.num_free;
    ki.first_free = d.first_free;
    ki.root = d.root;
    ki.max_items = d.max_items;
    ki.page_size = d.section_len;
  }
  info->read_only = fb->read_only;
  info->dirty = fb->dirty;
  info->data_file = fb->data.name;
  info->index_file = fb->index.name;
  info->dialog_file = fb->dialog.name;
  if (fb->network) {
    info->station = fb->network->station;
    info->stations = fb->network->stations;
  }
  return Status::Ok();
}

Status Storage::Impl::SetHook(FileBlock* fb, RecordHook hook, std::uint32_t user_word) {
  ZOZ_TRY(Enter(fb, kHandle));
  fb->hook = hook != nullptr ? hook : DefaultHook;
  fb->default_hook = hook == nullptr;
  fb->user_word = user_word;
  return Status::Ok();
}

// ---------------------------------------------------------------- records

Status Storage::Impl::ReadSlot(FileBlock& fb, std::int32_t ref, std::uint8_t* buf, std::size_t n,
                               bool locked_ok, bool* locked) {
  if (ref < 1) return Status(err::kRefOutOfRange);
  if (ref > fb.sd[0].num_rec) return Status(err::kReadBeyondEnd);
  const std::int64_t pos = detail::SlotPosition(fb, 0, ref);
  Status s = io.ReadAt(fb.data, pos, buf, n);
  if (s.Is(err::kIoError) && locked_ok && n > format::kFreeLinkSize) {
    // Another station's byte-range lock on the first 4 bytes: the rest of
    // the record is still readable.
    ZOZ_TRY(io.ReadAt(fb.data, pos + format::kFreeLinkSize, buf + format::kFreeLinkSize,
                      n - format::kFreeLinkSize));
    *locked = true;
    return Status::Ok();
  }
  return s;
}

Status Storage::Impl::GetRecord(FileBlock* fb, std::int32_t ref, void* rec, std::size_t size,
                                bool no_refresh, bool locked_ok) {
  ZOZ_TRY(Enter(fb, kHandle | (no_refresh ? 0u : kRefresh)));
  const auto rec_len = static_cast<std::size_t>(fb->rec_len());
  const std::size_t n = std::min(size, rec_len);
  bool locked = false;
  Status s = ReadSlot(*fb, ref, static_cast<std::uint8_t*>(rec), n, locked_ok, &locked);
  if (s.ok()) {
    CallHook(*fb, rec, n, 1);
    if (n < rec_len) s = Status(err::kRecordSize);
    else if (locked) s = Status(err::kRecordLocked);
  }
  return Leave(fb, s);
}

namespace {

// Failures that refuse a change before anything was changed, or that meet
// damage in the files (a page or slot beyond the end, a bad chain or page):
// those files are damaged already and reported as such, and holding their
// header back would only add to it.
bool LeavesNothingHalfDone(std::int32_t code) {
  switch (code) {
    case err::kKeyPresent:
    case err::kDeleteNotFound:
    case err::kKeyTooLong:
    case err::kRecordSize:
    case err::kRefOutOfRange:
    case err::kPutRefZero:
    case err::kFreeChainCorrupt:
    case err::kNoMemoryVarRecBuffer:
    case err::kDamaged:
    case err::kReadBeyondEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

Status Storage::Impl::Changed(FileBlock& fb, Status s) {
  if (!s.ok() && !fb.save_mode && !fb.net && !fb.clean_failure && !LeavesNothingHalfDone(s.code())) {
    fb.broken = true;
  }
  fb.clean_failure = false;
  return s;
}

Status Storage::Impl::AddSlot(FileBlock& fb, const std::uint8_t* buf, std::int32_t* slot) {
  ZOZ_TRY(detail::MarkChanged(io, fb));
  const detail::StructDesc before = fb.sd[0];
  std::int32_t taken = 0;
  ZOZ_TRY(detail::AllocateSlot(io, fb, 0, &taken));
  // A slot that could not be written (a full disk) is given back: the
  // header never counts a slot beyond the end of the file, and a slot of
  // the free chain stays free.
  if (Status s = io.WriteAt(fb.data, detail::SlotPosition(fb, 0, taken), buf,
                            static_cast<std::size_t>(fb.rec_len()));
      !s.ok()) {
    detail::GiveBackSlot(io, fb, 0, taken, before);
    fb.clean_failure = true;
    return s;
  }
  *slot = taken;
  return Status::Ok();
}

Status Storage::Impl::DeleteSlot(FileBlock& fb, std::int32_t ref) {
  if (ref < 1 || ref > fb.sd[0].num_rec) return Status(err::kRefOutOfRange);
  ZOZ_TRY(detail::MarkChanged(io, fb));
  return detail::ReleaseSlot(io, fb, 0, ref);
}

Status Storage::Impl::AddRecord(FileBlock* fb, std::int32_t& ref, const void* rec,
                                std::size_t size) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | kLock));
  Status s = [&]() -> Status {
    if (size < static_cast<std::size_t>(fb->rec_len())) return Status(err::kRecordSize);
    CallHook(*fb, rec, static_cast<std::size_t>(fb->rec_len()), 0);
    std::int32_t slot = 0;
    if (fb->save_mode) {
      ZOZ_TRY(SaveAddRecord(*fb, static_cast<const std::uint8_t*>(rec), &slot));
    } else {
      ZOZ_TRY(Changed(*fb, AddSlot(*fb, static_cast<const std::uint8_t*>(rec), &slot)));
    }
    ref = slot;
    if (!fb->default_hook) CallHook(*fb, rec, static_cast<std::size_t>(fb->rec_len()), 1);
    return Status::Ok();
  }();
  return Leave(fb, s);
}

Status Storage::Impl::PutRecord(FileBlock* fb, std::int32_t ref, const void* rec, std::size_t size,
                                bool no_lock_needed) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | (no_lock_needed ? 0u : kLock)));
  Status s = [&]() -> Status {
    // A damaged index must never make a write land in the header slot or
    // beyond the allocated slots.
    if (ref == 0) return Status(err::kPutRefZero);
    if (ref < 0 || ref > fb->sd[0].num_rec) return Status(err::kRefOutOfRange);
    if (size < static_cast<std::size_t>(fb->rec_len())) return Status(err::kRecordSize);
    CallHook(*fb, rec, static_cast<std::size_t>(fb->rec_len()), 0);
    ZOZ_TRY(io.WriteAt(fb->data, detail::SlotPosition(*fb, 0, ref), rec,
                       static_cast<std::size_t>(fb->rec_len())));
    // Save mode: no log (records have no before-images), the write is forced.
    if (fb->save_mode && ForceWrites(*fb)) ZOZ_TRY(io.Flush(fb->data, true));
    if (!fb->default_hook) CallHook(*fb, rec, static_cast<std::size_t>(fb->rec_len()), 1);
    return Status::Ok();
  }();
  return Leave(fb, s);
}

// ---------------------------------------------------------------- keys

Status Storage::Impl::ClearKey(FileBlock* fb, int key_nr) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  detail::KeyIndex(cache, io, *fb, key_nr).ClearPosition();
  return Leave(fb, Status::Ok());
}

Status Storage::Impl::NextKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  detail::KeyIndex index(cache, io, *fb, key_nr);
  if (fb->sd[key_nr].depth == 0) index.ClearPosition();
  return Leave(fb, index.Next(&ref, &key));
}

Status Storage::Impl::PreviousKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  detail::KeyIndex index(cache, io, *fb, key_nr);
  if (fb->sd[key_nr].depth == 0) index.ClearPosition();
  return Leave(fb, index.Previous(&ref, &key));
}

Status Storage::Impl::FindKey(FileBlock* fb, int key_nr, std::int32_t& ref, std::string_view key) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  key = CutKey(key);
  detail::KeyIndex index(cache, io, *fb, key_nr);
  ref = 0;
  bool found = false;
  std::int32_t found_ref = 0;
  Status s = index.Search(key, 0, &found, &found_ref);
  if (s.ok() && found) {
    ref = found_ref;
  } else if (s.ok() && fb->sd[key_nr].allow_dups != 0) {
    // Refs are at least 1: the first entry with this key follows the place
    // of (key, 0).
    std::int32_t next_ref = 0;
    scratch_key_.assign(key);
    s = index.Next(&next_ref, &scratch_key_);
    if (s.ok() && scratch_key_ == key) {
      ref = next_ref;
      found = true;
    }
  }
  if (!found && InSearchRange(s.code())) s = Status(err::kKeyNotFound);
  return Leave(fb, s);
}

Status Storage::Impl::SearchKey(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  if (key.size() > static_cast<std::size_t>(kMaxKeyLength)) key.resize(kMaxKeyLength);
  detail::KeyIndex index(cache, io, *fb, key_nr);
  ref = 0;
  bool found = false;
  std::int32_t found_ref = 0;
  Status s = index.Search(key, 0, &found, &found_ref);
  if (s.ok() && found) {
    ref = found_ref;
  } else if (s.ok()) {
    s = index.Next(&ref, &key);
    if (!s.ok() && InSearchRange(s.code())) s = Status(err::kNoEntryAtOrAfter);
  }
  return Leave(fb, s);
}

Status Storage::Impl::FindKeyAndRef(FileBlock* fb, int key_nr, std::int32_t& ref, Key& key) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  if (key.size() > static_cast<std::size_t>(kMaxKeyLength)) key.resize(kMaxKeyLength);
  detail::KeyIndex index(cache, io, *fb, key_nr);
  bool found = false;
  std::int32_t found_ref = 0;
  Status s = index.Search(key, ref, &found, &found_ref);
  if (s.ok() && found) {
    ref = found_ref;
  } else if (s.ok()) {
    s = index.Next(&ref, &key);
    // Past the last entry the position is before the first one, from
    // where previous gives the last entry.
    if (s.Is(err::kEndOfIndex)) s = index.Previous(&ref, &key);
  }
  return Leave(fb, s);
}

Status Storage::Impl::KeyExists(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key,
                                bool* exists) {
  ZOZ_TRY(Enter(fb, kHandle | kKey | kRefresh, key_nr));
  return Leave(fb, detail::KeyIndex(cache, io, *fb, key_nr).Exists(CutKey(key), ref, exists));
}

Status Storage::Impl::AddKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | kKey | kLock, key_nr));
  key = CutKey(key);
  Status s = [&]() -> Status {
    if (key.size() > fb->sd[key_nr].key_len) return Status(err::kKeyTooLong);
    if (fb->save_mode) return SaveKeyOperation(*fb, key_nr, ref, key, true);
    bool inserted = false;
    const Status change = Changed(*fb, [&]() -> Status {
      ZOZ_TRY(detail::MarkChanged(io, *fb));
      return detail::KeyIndex(cache, io, *fb, key_nr).Insert(key, ref, &inserted);
    }());
    ZOZ_TRY(change);
    return inserted ? Status::Ok() : Status(err::kKeyPresent);
  }();
  return Leave(fb, s);
}

Status Storage::Impl::DeleteKey(FileBlock* fb, int key_nr, std::int32_t ref, std::string_view key) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | kKey | kLock, key_nr));
  key = CutKey(key);
  Status s = [&]() -> Status {
    if (fb->save_mode) return SaveKeyOperation(*fb, key_nr, ref, key, false);
    bool deleted = false;
    const Status change = Changed(*fb, [&]() -> Status {
      ZOZ_TRY(detail::MarkChanged(io, *fb));
      return detail::KeyIndex(cache, io, *fb, key_nr).Delete(key, ref, &deleted);
    }());
    ZOZ_TRY(change);
    return deleted ? Status::Ok() : Status(err::kDeleteNotFound);
  }();
  return Leave(fb, s);
}

}  // namespace zoz::storage
