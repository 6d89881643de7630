/*
 * Carries out each FileIo primitive with one Env call, turning the platform's failure kinds into
 * engine codes through the Map helpers and keeping the first failure of a status period in first_
 * via Fail or Record. Each FileRec carries its own write-behind run and unflushed flag. WriteAt
 * may gather bytes into the run instead of calling the platform. ReadAt, Size, Truncate, Flush and
 * Close send the run out through WriteBehind before they act on the file. WriteNow is the only
 * path by which data bytes reach the platform, and Flush uses the unflushed flag to skip calls
 * that would force nothing.
 */
#include "storage/file_io.h"

#include <algorithm>
#include <cstring>

#include "storage/data_format.h"

namespace zoz::storage::detail {

namespace {

using platform::IoError;
using platform::IoStatus;

std::int32_t MapOpen(IoError kind) {
  switch (kind) {
    case IoError::kFileNotFound: return err::kFileNotFound;
    case IoError::kPathNotFound: return err::kPathNotFound;
    case IoError::kTooManyOpenFiles: return err::kTooManyOpenFiles;
    case IoError::kNoMemory: return err::kInvalidAccess;
    default: return err::kIoError;
  }
}

std::int32_t MapCreate(IoError kind) {
  switch (kind) {
    case IoError::kPathNotFound: return err::kPathNotFound;
    case IoError::kTooManyOpenFiles: return err::kTooManyOpenFiles;
    default: return err::kIoError;
  }
}

std::int32_t MapDelete(IoError kind) {
  switch (kind) {
    case IoError::kFileNotFound: return err::kFileNotFound;
    case IoError::kPathNotFound: return err::kPathNotFound;
    default: return err::kIoError;
  }
}

std::int32_t MapTransfer(IoError kind) {
  return kind == IoError::kInvalidHandle ? err::kBadFileHandle : err::kIoError;
}

// Whether [pos, pos + n) lies within the addressable part of a file.
bool Addressable(std::int64_t pos, std::int64_t n) {
  // The test is written as pos <= limit + 1 - n rather than pos + n - 1 <= limit, so no sum can
  // overflow: a transfer of n bytes may start at limit + 1 - n at the latest, with its last byte
  // landing on the limit.
  return pos >= 0 && n >= 0 && pos <= format::kMaxFilePosition + 1 - n;
}

// The longest run of writes kept back.
constexpr std::size_t kBehindRun = 64 * 1024;

}  // namespace

Status FileIo::Fail(IoPrimitive primitive, const IoStatus& s, std::int32_t code) {
  // Only the first failure since ResetDiagnosis is kept; later failures still return their code
  // but leave the diagnosis alone.
  if (first_.primitive == IoPrimitive::kNone) {
    first_.primitive = primitive;
    first_.kind = s.kind();
    first_.os_error = s.os_error();
  }
  return Status(code);
}

Status FileIo::Record(IoPrimitive primitive, std::int32_t code) {
  // Used for failures the engine detects itself (closed handle, short transfer, position out of
  // range), with kind kNone and error number 0, since the platform reported nothing.
  return Fail(primitive, IoStatus(IoError::kNone, 0), code);
}

Status FileIo::Open(FileRec& f, platform::Access access, platform::Share share) {
  // Any earlier handle is dropped first, and a failed open leaves the FileRec closed, so open()
  // never reports a handle from before.
  f.file.reset();
  // What an earlier handle wrote may not be on the disk yet.
  f.unflushed = true;
  IoStatus s = env_.OpenFile(f.name, access, share, &f.file);
  if (!s.ok()) {
    f.file.reset();
    return Fail(IoPrimitive::kOpen, s, MapOpen(s.kind()));
  }
  return Status::Ok();
}

Status FileIo::Create(FileRec& f) {
  f.file.reset();
  IoStatus s = env_.CreateFile(f.name, &f.file);
  if (!s.ok()) {
    f.file.reset();
    return Fail(IoPrimitive::kCreate, s, MapCreate(s.kind()));
  }
  f.unflushed = true;  // at least its directory entry
  return Status::Ok();
}

Status FileIo::Delete(const std::string& name) {
  IoStatus s = env_.DeleteFile(name);
  if (!s.ok()) return Fail(IoPrimitive::kDelete, s, MapDelete(s.kind()));
  return Status::Ok();
}

Status FileIo::ReadAt(FileRec& f, std::int64_t pos, void* buf, std::size_t n) {
  if (!f.open()) return Record(IoPrimitive::kRead, err::kBadFileHandle);
  if (!Addressable(pos, static_cast<std::int64_t>(n))) {
    return Record(IoPrimitive::kRead, err::kReadBeyondEnd);
  }
  // A read sends the run out first only when its range overlaps the run; a read elsewhere leaves
  // the run kept back, since the file there already holds the latest bytes.
  if (!f.behind.empty() && pos < f.behind_pos + static_cast<std::int64_t>(f.behind.size()) &&
      f.behind_pos < pos + static_cast<std::int64_t>(n)) {
    ZOZ_TRY(WriteBehind(f));
  }
  std::size_t got = 0;
  IoStatus s = f.file->ReadAt(static_cast<std::uint64_t>(pos), buf, n, &got);
  if (!s.ok()) return Fail(IoPrimitive::kRead, s, MapTransfer(s.kind()));
  if (got != n) return Record(IoPrimitive::kRead, err::kReadBeyondEnd);
  return Status::Ok();
}

Status FileIo::WriteAt(FileRec& f, std::int64_t pos, const void* buf, std::size_t n) {
  if (!f.open()) return Record(IoPrimitive::kWrite, err::kBadFileHandle);
  if (!Addressable(pos, static_cast<std::int64_t>(n))) {
    return Record(IoPrimitive::kWrite, err::kWriteShort);
  }
  if (!f.write_behind) return WriteNow(f, pos, buf, n);
  // A write longer than a run may hold goes straight to the file, after the run, so the two keep
  // their order.
  if (n > kBehindRun) {
    ZOZ_TRY(WriteBehind(f));
    return WriteNow(f, pos, buf, n);
  }
  const auto run_end = f.behind_pos + static_cast<std::int64_t>(f.behind.size());
  // A write joins when it starts inside the run or right at its end and the run would still fit
  // kBehindRun. For example, with a run at 1000 of 512 bytes, a write of 100 bytes at 1512 joins
  // and the run grows to 612 bytes, while a write at 900 starts a new run after the old one is
  // written.
  const bool joins = !f.behind.empty() && pos >= f.behind_pos && pos <= run_end &&
                     pos + static_cast<std::int64_t>(n) - f.behind_pos <= static_cast<std::int64_t>(kBehindRun);
  if (!joins) {
    ZOZ_TRY(WriteBehind(f));
    f.behind_pos = pos;
  }
  const auto at = static_cast<std::size_t>(pos - f.behind_pos);
  // Overlapping writes overwrite the run's bytes in place; the run grows only when a write reaches
  // past its end.
  if (at + n > f.behind.size()) f.behind.resize(at + n);
  std::memcpy(f.behind.data() + at, buf, n);
  return Status::Ok();
}

Status FileIo::WriteBehind(FileRec& f) {
  if (f.behind.empty()) return Status::Ok();
  // The run is gone whatever the write does: a failed one is reported here,
  // once, as a failed direct write would have been.
  Status s = WriteNow(f, f.behind_pos, f.behind.data(), f.behind.size());
  f.behind.clear();
  return s;
}

Status FileIo::SetWriteBehind(FileRec& f, bool on) {
  // The run goes out before the mode changes, and the mode changes even when that write failed;
  // its failure is what is returned.
  Status s = WriteBehind(f);
  f.write_behind = on;
  // Reserving a full run spares reallocations while writes are joined; turning write-behind off
  // gives that memory back.
  if (on) {
    f.behind.reserve(kBehindRun);
  } else {
    f.behind.shrink_to_fit();
  }
  return s;
}

Status FileIo::WriteNow(FileRec& f, std::int64_t pos, const void* buf, std::size_t n) {
  f.unflushed = true;  // also when the write fails: part of it may be in the file
  std::size_t put = 0;
  IoStatus s = f.file->WriteAt(static_cast<std::uint64_t>(pos), buf, n, &put);
  if (!s.ok()) return Fail(IoPrimitive::kWrite, s, MapTransfer(s.kind()));
  if (put != n) return Record(IoPrimitive::kWrite, err::kWriteShort);
  return Status::Ok();
}

Status FileIo::WriteZeros(FileRec& f, std::int64_t pos, std::int64_t n) {
  static constexpr std::size_t kChunk = 16384;
  static const std::uint8_t kZeros[kChunk] = {};
  if (!Addressable(pos, n)) return Record(IoPrimitive::kWrite, err::kWriteShort);
  // Zeros go through WriteAt in 16384-byte pieces, so they may join the write-behind run; n =
  // 40000 writes 16384, 16384 and 7232 bytes. A failed piece stops the loop with the earlier
  // pieces already written or kept back.
  while (n > 0) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(n, kChunk));
    ZOZ_TRY(WriteAt(f, pos, kZeros, part));
    pos += static_cast<std::int64_t>(part);
    n -= static_cast<std::int64_t>(part);
  }
  return Status::Ok();
}

Status FileIo::Size(FileRec& f, std::int64_t* size) {
  if (!f.open()) return Record(IoPrimitive::kSize, err::kBadFileHandle);
  // The run may extend the file, so it goes out before the size is asked.
  ZOZ_TRY(WriteBehind(f));
  std::uint64_t s64 = 0;
  IoStatus s = f.file->Size(&s64);
  if (!s.ok()) return Fail(IoPrimitive::kSize, s, MapTransfer(s.kind()));
  *size = s64 > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(s64);
  return Status::Ok();
}

Status FileIo::Truncate(FileRec& f, std::int64_t pos) {
  if (!f.open()) return Record(IoPrimitive::kTruncate, err::kBadFileHandle);
  ZOZ_TRY(WriteBehind(f));
  // This is set before the call, so even a truncate that fails still sends the next Flush to the
  // platform.
  f.unflushed = true;
  IoStatus s = f.file->Truncate(static_cast<std::uint64_t>(pos));
  if (!s.ok()) return Fail(IoPrimitive::kTruncate, s, MapTransfer(s.kind()));
  return Status::Ok();
}

Status FileIo::Flush(FileRec& f, bool may_reopen) {
  if (!f.open()) return Record(IoPrimitive::kFlush, err::kBadFileHandle);
  ZOZ_TRY(WriteBehind(f));
  // Nothing was opened, written or truncated since the last successful flush, so the platform call
  // is skipped.
  if (!f.unflushed) return Status::Ok();
  IoStatus s = f.file->Flush();
  if (s.ok()) {
    f.unflushed = false;
    return Status::Ok();
  }
  if (s.kind() == IoError::kTooManyOpenFiles) {
    // The platform could not flush for want of handles: closing the file
    // writes its buffers as well; then it is opened again as before.
    if (!may_reopen) return Fail(IoPrimitive::kFlush, s, err::kFlushReopenRefused);
    // This failure is recorded for diagnosis only and its status is dropped. The result is
    // whatever Close and the reopen return, and the reopened handle counts as unflushed again.
    static_cast<void>(Fail(IoPrimitive::kFlush, s, err::kIoError));
    ZOZ_TRY(Close(f));
    return Open(f, platform::Access::kReadWrite, platform::Share::kExclusive);
  }
  return Fail(IoPrimitive::kFlush, s, MapTransfer(s.kind()));
}

Status FileIo::Close(FileRec& f) {
  if (!f.open()) return Status::Ok();
  // The run's status is kept aside so that the handle is closed and the FileRec reset even when
  // the run could not be written; a failed close takes precedence over it in the result.
  const Status behind = WriteBehind(f);
  f.write_behind = false;
  f.behind = {};
  IoStatus s = f.file->Close();
  f.file.reset();
  if (!s.ok()) return Fail(IoPrimitive::kClose, s, MapTransfer(s.kind()));
  return behind;
}

}  // namespace zoz::storage::detail
