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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "storage/engine.h"
#include "storage/status.h"

namespace zoz::storage::detail {

// One file of a fileblock: its handle (null when not open) and its name.
struct FileRec {
  std::unique_ptr<platform::File> file;
  std::string name;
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
  // may_reopen: whether the close-and-reopen fallback is allowed.
  Status Flush(FileRec& f, bool may_reopen);
  // Closes the handle; the FileRec is closed afterwards even on failure.
  Status Close(FileRec& f);

 private:
  Status Fail(IoPrimitive primitive, const platform::IoStatus& s, std::int32_t code);
  Status Record(IoPrimitive primitive, std::int32_t code);

  platform::Env& env_;
  IoFailure first_;
};

}  // namespace zoz::storage::detail
