// The engine's file layer: one platform call per primitive, with the
// platform's failures mapped to engine codes.
//
// Every primitive calls the Env once. On failure it records, until the next
// status reset, the first failing primitive with the platform's failure kind
// and raw error number (for diagnosis), and maps the failure by meaning:
//
//   primitive            failure kind -> engine code
//   open existing        FileNotFound 9903, PathNotFound 9900,
//                        TooManyOpenFiles 9901, NoMemory 9908, other 10140
//   create               PathNotFound 9900, TooManyOpenFiles 9901, other 10140
//   delete               FileNotFound 9903, PathNotFound 9900, other 10140
//   read, write, size,   InvalidHandle 9904, other 10140
//   truncate, close
//   flush                TooManyOpenFiles: close and reopen read/write,
//                        exclusive, instead (refused with 10150 where the
//                        file may not be reopened); InvalidHandle 9904,
//                        other 10140
//
// A read that delivers fewer bytes than asked fails with 10070, a write that
// stores fewer with 10075. Positions are 64-bit; the format addresses at most
// 2^31 - 1 bytes, so a transfer that would reach beyond that fails with
// 10070 (read) or 10075 (write) without touching the file.
//
// Write-behind (only for files whose writes neither a crash nor another
// station may see in order: outside save and network mode): writes that
// continue or overlap the run kept back are added to it, and the run goes to
// the file in one write when a write lands elsewhere, when the run is full,
// before a read, size or truncate that it concerns, and at flush and close.
// A failure of such a write is reported by the call that wrote the run.
//
// A flush of a file that this handle neither wrote nor truncated since its
// last flush does not reach the platform: it would force nothing. The first
// flush after an open or a create always does (what an earlier handle wrote,
// a new file's directory entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "storage/engine.h"
#include "storage/status.h"

namespace zoz::storage::detail {

// One file of a fileblock: its handle (null when not open) and its name.
struct FileRec {
  std::unique_ptr<platform::File> file;
  std::string name;
  // Writes kept back (FileIo::SetWriteBehind): one run of contiguous bytes
  // starting at behind_pos, not yet in the file.
  bool write_behind = false;
  std::int64_t behind_pos = 0;
  std::vector<std::uint8_t> behind;
  // Opened, written or truncated since the last flush that succeeded: a
  // flush of a file nothing changed forces nothing and is left out.
  bool unflushed = false;
  bool open() const { return file != nullptr; }
};

class FileIo {
 public:
  explicit FileIo(platform::Env& env) : env_(env) {}

  platform::Env& env() { return env_; }
  void ResetDiagnosis() { first_ = IoFailure{}; }
  const IoFailure& diagnosis() const { return first_; }

  Status Open(FileRec& f, platform::Access access, platform::Share share);
  // Creates (replacing an existing file), read/write, exclusive.
  Status Create(FileRec& f);
  Status Delete(const std::string& name);
  Status ReadAt(FileRec& f, std::int64_t pos, void* buf, std::size_t n);
  Status WriteAt(FileRec& f, std::int64_t pos, const void* buf, std::size_t n);
  Status WriteZeros(FileRec& f, std::int64_t pos, std::int64_t n);
  Status Size(FileRec& f, std::int64_t* size);
  Status Truncate(FileRec& f, std::int64_t pos);
  // may_reopen: whether the close-and-reopen fallback is allowed. Writes
  // kept back go to the file first.
  Status Flush(FileRec& f, bool may_reopen);
  // Keeps writes to f back from now on (on) or writes the run and stops.
  Status SetWriteBehind(FileRec& f, bool on);
  // Writes the run kept back, when there is one.
  Status WriteBehind(FileRec& f);
  // Closes the handle; the FileRec is closed afterwards even on failure.
  Status Close(FileRec& f);

 private:
  Status Fail(IoPrimitive primitive, const platform::IoStatus& s, std::int32_t code);
  Status Record(IoPrimitive primitive, std::int32_t code);
  Status WriteNow(FileRec& f, std::int64_t pos, const void* buf, std::size_t n);

  platform::Env& env_;
  IoFailure first_;
};

}  // namespace zoz::storage::detail
