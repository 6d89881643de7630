// The operating system behind one interface.
//
// Everything the system needs from the machine it runs on (files with share
// modes and byte-range locks, the directory tree, the registry, INI files, the
// clock, facts about the running process) goes through `Env`. `Env::Default()`
// is the native implementation chosen by the build (posix/ or win32/); tests
// substitute their own, usually an `EnvWrapper` that overrides a few calls
// (see mem_env.h for an in-memory file system).
//
// Texts: every path, registry name and value, INI section, key and value that
// crosses this interface is a Windows-1252 byte string, as everywhere inside
// the system. The implementations convert to the platform's own encoding at
// the edge (UTF-8 file names on POSIX, UTF-16 on Windows).
//
// Paths: both '/' and '\' separate path components on every platform;
// `kPathSeparator` is the one the platform writes. Names compare
// case-insensitively on every platform (Windows-1252 upper case): on POSIX a
// name that does not exist exactly is looked up component by component, so
// "DATEN/m001.DAT" finds "Daten/M001.dat" in every call that takes a path.
// Entries whose name begins with a dot are hidden on POSIX.
//
// Failures are values: every call that can fail returns an `IoStatus` holding
// the kind of failure and the raw operating-system error number (errno on
// POSIX, GetLastError() on Windows) for diagnosis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline constexpr bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

enum class IoError {
  kNone = 0,
  kFileNotFound,      // Windows 2
  kPathNotFound,      // Windows 3 (and 53, network path not found)
  kTooManyOpenFiles,  // Windows 4
  kAccessDenied,      // Windows 5
  kInvalidHandle,     // Windows 6
  kNoMemory,          // Windows 8 / 12 (invalid access code on open)
  kSharingViolation,  // Windows 32
  kLockViolation,     // Windows 33
  kDiskFull,          // Windows 112
  kNotAFile,          // neither a file nor a directory: a pipe, device or socket
  kOther,
};

// Result of a platform call: ok, or a kind with the raw OS error number.
class IoStatus {
 public:
  IoStatus() = default;
  IoStatus(IoError kind, int os_error) : kind_(kind), os_error_(os_error) {}
  static IoStatus Ok() { return {}; }

  bool ok() const { return kind_ == IoError::kNone; }
  IoError kind() const { return kind_; }
  int os_error() const { return os_error_; }

 private:
  IoError kind_ = IoError::kNone;
  int os_error_ = 0;
};

const char* IoErrorName(IoError kind);

enum class Access { kReadOnly, kReadWrite };

// Whether other handles (of this or another process) may open the file while
// this handle is open. kExclusive: no other handle may open it at all.
// kShared: others may open it for reading and writing, but not exclusively.
enum class Share { kExclusive, kShared };

// An open file. Not thread-safe. Destroying it closes it (ignoring errors);
// call Close() to learn of a failing close.
class File {
 public:
  virtual ~File() = default;

  // Reads up to n bytes at byte offset pos; *got receives the number read
  // (fewer than n only at the end of the file). Does not move the current
  // position.
  virtual IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) = 0;
  // Writes n bytes at byte offset pos, extending the file as needed; *put
  // receives the number written. Does not move the current position.
  // Writing (and truncating) through a read-only handle fails with
  // kAccessDenied. Offsets and ends up to 2^63 - 1.
  virtual IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) = 0;

  // The same at the current position, which then advances.
  virtual IoStatus Read(void* buf, std::size_t n, std::size_t* got) = 0;
  virtual IoStatus Write(const void* buf, std::size_t n, std::size_t* put) = 0;
  virtual IoStatus Seek(std::uint64_t pos) = 0;
  virtual IoStatus Tell(std::uint64_t* pos) = 0;

  virtual IoStatus Size(std::uint64_t* size) = 0;
  // Sets the end of file at pos (shorter or longer).
  virtual IoStatus Truncate(std::uint64_t pos) = 0;
  // Forces the operating system's buffers of this file to the disk (the
  // first flush of a created file also its directory entry).
  virtual IoStatus Flush() = 0;

  // Byte-range lock, exclusive and non-blocking: fails at once with
  // kLockViolation when any other handle, of this process or another, holds
  // a lock overlapping [offset, offset + length). Locks belong to this
  // handle; closing it releases them and never affects another handle's.
  // Read-only handles take exclusive locks too. Locks do not stack: a range
  // overlapping one that this same handle holds fails with kLockViolation as
  // well. length must be at least 1 (else kOther). The range may lie
  // anywhere below 2^63, far beyond the end of the file. Other handles'
  // reads and writes are not blocked by a lock on POSIX (they are on
  // Windows); callers never rely on either.
  virtual IoStatus Lock(std::uint64_t offset, std::uint64_t length) = 0;
  // Releases a range this handle locked, with the same offset and length;
  // anything else fails with kOther.
  virtual IoStatus Unlock(std::uint64_t offset, std::uint64_t length) = 0;

  // Closes the handle. Further calls fail with kInvalidHandle.
  virtual IoStatus Close() = 0;
};

enum EntryKind : unsigned {
  kFiles = 1u << 0,        // ordinary files (also read-only and archive files)
  kDirectories = 1u << 1,  // directories (never "." and "..")
};

struct DirEntry {
  std::string name;  // the name alone, without the directory
  bool is_directory = false;
  std::uint64_t size = 0;
};

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

enum class RegistryRoot { kLocalMachine, kCurrentUser };

class Env {
 public:
  virtual ~Env() = default;

  // The native implementation; lives as long as the process.
  static Env* Default();

  // ---- files ----
  // Opens an existing file. Fails with kFileNotFound when it does not exist
  // (kPathNotFound when its directory does not), kAccessDenied for a
  // directory, kSharingViolation when the share modes conflict (see Share).
  virtual IoStatus OpenFile(const std::string& path, Access access, Share share,
                            std::unique_ptr<File>* file) = 0;
  // Creates a file for reading and writing, exclusive; an existing file is
  // replaced (truncated to zero length, keeping the spelling of its name).
  // While another handle holds the file open, fails with kSharingViolation
  // and leaves the file untouched. kPathNotFound when the directory is missing.
  virtual IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Deletes a file (a directory: kAccessDenied). A file that a handle holds
  // open is not deleted (kSharingViolation), as on Windows.
  virtual IoStatus DeleteFile(const std::string& path) = 0;
  // Renames a file or directory, atomically replacing an existing target
  // file, which keeps the spelling of its name. A file that a handle holds
  // open is neither renamed nor replaced (kSharingViolation).
  virtual IoStatus RenameFile(const std::string& from, const std::string& to) = 0;

  // ---- the file system ----
  // Entries matching pattern, a path whose last component may hold '*' and
  // '?' (matched case-insensitively; '?' is exactly one character, "*.*"
  // matches every name), filtered by kinds (EntryKind bits), in the order of
  // their upper-cased names. Hidden entries (and system entries on Windows)
  // are never found. A missing directory gives an empty list.
  virtual std::vector<DirEntry> FindFiles(const std::string& pattern, unsigned kinds) = 0;
  virtual bool FileExists(const std::string& path) = 0;        // a file or a directory
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual IoStatus GetFileSize(const std::string& path, std::uint64_t* size) = 0;
  // Creates the directory and all missing parents; ok when it exists
  // already, an error when a file is in the way.
  virtual IoStatus CreateDirectories(const std::string& path) = 0;
  // Without trailing separator, except for a root. (On POSIX, characters
  // of the native name outside Windows-1252 appear as '?'.)
  virtual std::string GetCurrentDirectory() = 0;
  virtual IoStatus SetCurrentDirectory(const std::string& path) = 0;
  // Free bytes for the caller on the volume that holds path. No dialog of
  // the system ever appears (a drive that is not ready simply fails).
  virtual IoStatus FreeSpace(const std::string& path, std::uint64_t* bytes) = 0;

  // ---- INI files ----
  // The value of key in [section] of the INI file at path, with the rules of
  // the Windows reader: section and key names compare case-insensitively,
  // blanks around the value are removed, and one pair of surrounding quotes
  // (" or ') is removed. A missing file, section or key gives def.
  virtual std::string ReadIniString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& def) = 0;

  // ---- the registry ----
  // Reads a string value; false when the key or value is missing.
  virtual bool ReadRegistryString(RegistryRoot root, const std::string& key,
                                  const std::string& name, std::string* value) = 0;
  // Writes a string value, creating the key; false on failure.
  virtual bool WriteRegistryString(RegistryRoot root, const std::string& key,
                                   const std::string& name, const std::string& value) = 0;

  // ---- time and process ----
  virtual LocalTime Now() = 0;
  virtual void SleepMs(int milliseconds) = 0;
  // The process's arguments after the program name.
  virtual std::vector<std::string> CommandLineArgs() = 0;
  // Full path of the running program file.
  virtual std::string ExecutablePath() = 0;
  // Whether a top-level window of the given class exists on this desktop.
  virtual bool TopLevelWindowPresent(const std::string& window_class) = 0;
};

// Forwards every call to a target Env; derive from it to override a few.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  IoStatus OpenFile(const std::string& path, Access access, Share share,
                    std::unique_ptr<File>* file) override {
    return target_->OpenFile(path, access, share, file);
  }
  IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) override {
    return target_->CreateFile(path, file);
  }
  IoStatus DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  IoStatus RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  std::vector<DirEntry> FindFiles(const std::string& pattern, unsigned kinds) override {
    return target_->FindFiles(pattern, kinds);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return target_->DirectoryExists(path); }
  IoStatus GetFileSize(const std::string& path, std::uint64_t* size) override {
    return target_->GetFileSize(path, size);
  }
  IoStatus CreateDirectories(const std::string& path) override {
    return target_->CreateDirectories(path);
  }
  std::string GetCurrentDirectory() override { return target_->GetCurrentDirectory(); }
  IoStatus SetCurrentDirectory(const std::string& path) override {
    return target_->SetCurrentDirectory(path);
  }
  IoStatus FreeSpace(const std::string& path, std::uint64_t* bytes) override {
    return target_->FreeSpace(path, bytes);
  }
  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& def) override {
    return target_->ReadIniString(path, section, key, def);
  }
  bool ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                          std::string* value) override {
    return target_->ReadRegistryString(root, key, name, value);
  }
  bool WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                           const std::string& value) override {
    return target_->WriteRegistryString(root, key, name, value);
  }
  LocalTime Now() override { return target_->Now(); }
  void SleepMs(int milliseconds) override { target_->SleepMs(milliseconds); }
  std::vector<std::string> CommandLineArgs() override { return target_->CommandLineArgs(); }
  std::string ExecutablePath() override { return target_->ExecutablePath(); }
  bool TopLevelWindowPresent(const std::string& window_class) override {
    return target_->TopLevelWindowPresent(window_class);
  }

 private:
  Env* target_;
};

// Process facts that the native Env cannot learn by itself everywhere: the
// front end hands over its arguments at start, and on platforms without a
// window system the window probe is a seam that tests and front ends set.
void SetCommandLineArgs(std::vector<std::string> args);  // cp1252 texts
using WindowProbe = bool (*)(const std::string& window_class);
void SetWindowProbe(WindowProbe probe);  // nullptr: the platform's own answer

}  // namespace zoz::platform
