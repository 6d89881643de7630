// An in-memory file system behind the Env interface, for tests.
//
// Files, directories, share modes and byte-range locks follow the rules of
// the native Env (see env.h): names compare case-insensitively (Windows-1252),
// '/' and '\' both separate components, a path beginning with a separator or
// with a drive ("C:") is absolute and every drive exists, other paths are
// relative to the current directory (initially the root). Two handles of one
// file conflict exactly as two handles of the native Env do: an exclusive
// handle excludes every other open, a shared one excludes exclusive opens;
// byte-range locks are exclusive, do not stack and belong to their handle; a
// file that is open cannot be deleted, renamed or replaced.
//
// The registry is in memory too (the registry file format of reg_file.h, so
// names compare as in the native one). Clock, sleeping and process facts are
// forwarded to the target Env; derive and override to change them.
//
// For tests of failure handling:
// - the raw bytes of every file can be read and set;
// - the whole file system can be snapshot and restored;
// - every write, truncate and flush of every file is an event that a fault
//   hook sees, counted per kind; the hook lets it proceed, makes it fail with
//   a chosen status, or crashes the machine at that point;
// - a crash fixes what survives: the file system as of the crash, where
//   each file keeps what was flushed and, of what was written since, all
//   (kKeepUnflushed: only the process died), nothing (kDropUnflushed: power
//   loss with nothing written back), or a random part (kTearUnflushed: each
//   unflushed write independently survives whole, not at all or cut short,
//   each truncate survives or not). Directory changes (create, delete,
//   rename, new directories) are durable at once. The code under test runs
//   on unaware: its I/O keeps working, but nothing after the crash survives.
//   Restart() then brings up the surviving file system as a new process
//   would find it.
//
// Not thread-safe: one thread at a time, like the system itself. Handles stay
// valid (failing with kInvalidHandle) when the env is destroyed first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace zoz::platform {

class MemEnv : public EnvWrapper {
 public:
  // Calls that are not about files or the registry go to target.
  explicit MemEnv(Env* target = Env::Default());
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  // ---- Env ----
  IoStatus OpenFile(const std::string& path, Access access, Share share,
                    std::unique_ptr<File>* file) override;
  IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) override;
  IoStatus DeleteFile(const std::string& path) override;
  IoStatus RenameFile(const std::string& from, const std::string& to) override;
  std::vector<DirEntry> FindFiles(const std::string& pattern, unsigned kinds) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  IoStatus GetFileSize(const std::string& path, std::uint64_t* size) override;
  IoStatus CreateDirectories(const std::string& path) override;
  // The current directory with kPathSeparator ("/" for the root).
  std::string GetCurrentDirectory() override;
  IoStatus SetCurrentDirectory(const std::string& path) override;
  // Capacity minus the bytes of all files (see SetCapacity).
  IoStatus FreeSpace(const std::string& path, std::uint64_t* bytes) override;
  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& def) override;
  bool ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                          std::string* value) override;
  bool WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                           const std::string& value) override;

  // ---- raw access ----
  // The bytes of a file as the running code sees them; false when there is
  // no such file.
  bool GetFileBytes(const std::string& path, std::string* bytes) const;
  // Creates or replaces a file with these bytes, creating missing
  // directories; the bytes count as flushed. No fault event. False when the
  // file is open or a directory is in the way.
  bool SetFileBytes(const std::string& path, std::string_view bytes);
  // The registry as its file would hold it (UTF-8), and setting it.
  std::string RegistryText() const;
  void SetRegistryText(std::string_view utf8_text);
  // Total bytes that files may occupy; a write or truncate that would grow
  // the files beyond it fails with kDiskFull and changes nothing. 0: no
  // limit (FreeSpace then reports 1 TiB).
  void SetCapacity(std::uint64_t bytes);

  // ---- snapshots ----
  class Snapshot;
  // Files (with their flushed and unflushed state), directories, registry
  // and current directory.
  std::shared_ptr<const Snapshot> TakeSnapshot() const;
  // Puts the snapshot's state in place. Every handle open before becomes
  // invalid (kInvalidHandle); its share modes and locks are gone.
  void RestoreSnapshot(const Snapshot& snapshot);

  // ---- fault injection ----
  enum class IoOp { kWrite, kTruncate, kFlush };
  struct IoEvent {
    IoOp op = IoOp::kWrite;
    std::string path;             // as the file was opened or created
    std::uint64_t offset = 0;     // write: first byte; truncate: the new size
    std::uint64_t length = 0;     // write: number of bytes
    std::uint64_t number = 0;     // 1 for the first event of this op, and so on
  };
  enum class CrashMode { kKeepUnflushed, kDropUnflushed, kTearUnflushed };
  struct FaultAction {
    enum Kind { kProceed, kFail, kCrash };
    Kind kind = kProceed;
    IoStatus status;              // kFail: what the call returns
    std::uint64_t partial = 0;    // kFail of a write: bytes written before failing
    CrashMode crash_mode = CrashMode::kDropUnflushed;
    std::uint32_t seed = 0;       // kTearUnflushed: which parts survive
    static FaultAction Proceed() { return {}; }
    static FaultAction Fail(IoStatus s, std::uint64_t partial_bytes = 0) {
      FaultAction a;
      a.kind = kFail;
      a.status = s;
      a.partial = partial_bytes;
      return a;
    }
    static FaultAction Crash(CrashMode mode, std::uint32_t tear_seed = 0) {
      FaultAction a;
      a.kind = kCrash;
      a.crash_mode = mode;
      a.seed = tear_seed;
      return a;
    }
  };
  using FaultHook = std::function<FaultAction(const IoEvent&)>;

  // Sees every event before it happens (not after a crash); nullptr: none.
  void SetFaultHook(FaultHook hook);
  // Shorthands that install a hook: the nth event of op (counted from now)
  // fails with status, a write after writing `partial` of its bytes; or
  // crashes the machine before it takes effect (in kTearUnflushed mode the
  // crashing write itself may survive in part).
  void FailNth(IoOp op, std::uint64_t n, IoStatus status, std::uint64_t partial = 0);
  void CrashAtNth(IoOp op, std::uint64_t n, CrashMode mode, std::uint32_t tear_seed = 0);
  // Events of op seen so far; ResetEventCounts starts counting anew.
  std::uint64_t EventCount(IoOp op) const;
  void ResetEventCounts();

  // Whether a crash happened since the last Restart.
  bool crashed() const;
  // A new process starts: every handle open before becomes invalid; after a
  // crash, the file system is the one the crash left behind.
  void Restart();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zoz::platform
