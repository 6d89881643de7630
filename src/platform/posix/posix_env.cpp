// Env::Default() on POSIX systems.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/cp1252_names.h"
#include "platform/env.h"
#include "platform/ini_parser.h"
#include "platform/posix/posix_file.h"
#include "platform/posix/posix_paths.h"
#include "platform/posix/posix_registry.h"
#include "platform/process_facts.h"

namespace zoz::platform {
namespace posix {
namespace {

// Uses stat, which follows symbolic links, so a link counts by its target and a dangling link
// counts as missing. On false, errno still holds the reason, and callers pass it to ErrnoStatus.
bool StatPath(const std::string& native, struct stat* st) { return ::stat(native.c_str(), st) == 0; }

// The empty path names nothing.
IoStatus NoPath(std::unique_ptr<File>* file = nullptr) {
  // Clears the out-handle first, so a caller never keeps a stale File after a failed open or
  // create. Callers use this when ResolvePath yields an empty native path.
  if (file != nullptr) file->reset();
  return {IoError::kPathNotFound, ENOENT};
}

// The last component of a Windows-1252 path, as native name.
std::string LastComponent(const std::string& cp1252_path) {
  // Trailing separators are skipped before the name is cut out. For "logs\old\" end stops at 8 and
  // start at 5, giving "old"; for "a.txt" the whole string is taken.
  std::size_t end = cp1252_path.size();
  while (end > 0 && IsPathSeparator(cp1252_path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsPathSeparator(cp1252_path[start - 1])) --start;
  return NameToUtf8(cp1252_path.substr(start, end - start));
}

// Swaps only the text after the last '/': "/data/FILE.TXT" with "File.txt" gives "/data/File.txt".
// With no slash, the name alone is the result.
std::string WithLastComponent(const std::string& native, const std::string& name) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return name;
  return native.substr(0, slash + 1) + name;
}

// Reads in binary mode, so bytes come back unchanged. An empty file yields empty content and true;
// false means it could not be opened or a read error set badbit.
bool ReadWholeFile(const std::string& native, std::string* content) {
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  *content = buf.str();
  return !in.bad();
}

// Each call takes a Windows-1252 path and resolves it to a native path with ResolvePath before any
// POSIX call. Names go back to Windows-1252 on the way out.
class PosixEnv final : public Env {
 public:
  IoStatus OpenFile(const std::string& path, Access access, Share share,
                    std::unique_ptr<File>* file) override {
    const NativePath native = ResolvePath(path);
    if (native.path.empty()) return NoPath(file);
    return OpenPosixFile(native.path, access, share, file);
  }

  IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) override {
    const NativePath native = ResolvePath(path);
    if (native.path.empty()) return NoPath(file);
    const IoStatus status = CreatePosixFile(native.path, file);
    // NoteCreated is called only when the entry did not exist before the call; replacing an
    // existing file does not report it again.
    if (status.ok() && !native.exists) NoteCreated(native.path);
    return status;
  }

  IoStatus DeleteFile(const std::string& path) override {
    const NativePath native = ResolvePath(path);
    if (native.path.empty()) return NoPath();
    struct stat st;
    // lstat inspects a symbolic link itself rather than its target, so deleting a link removes the
    // link.
    if (::lstat(native.path.c_str(), &st) != 0) return ErrnoStatus(errno, native.path);
    if (S_ISDIR(st.st_mode)) return {IoError::kAccessDenied, EISDIR};
    // The sharing check comes after the existence and directory checks, so a missing file reports
    // its errno and a directory reports EISDIR first.
    if (FileHeldOpen(native.path)) return {IoError::kSharingViolation, EWOULDBLOCK};
    if (::unlink(native.path.c_str()) != 0) return ErrnoStatus(errno, native.path);
    return IoStatus::Ok();
  }

  IoStatus RenameFile(const std::string& from, const std::string& to) override {
    const NativePath source = ResolvePath(from);
    NativePath target = ResolvePath(to);
    if (source.path.empty() || target.path.empty()) return NoPath();
    struct stat src_st;
    if (::lstat(source.path.c_str(), &src_st) != 0) return ErrnoStatus(errno, source.path);
    struct stat dst_st;
    if (target.exists && ::lstat(target.path.c_str(), &dst_st) == 0) {
      // Same device and inode means both names resolve to one entry, as when only the letter case
      // differs. The rename then goes ahead to change the spelling instead of failing as a sharing
      // violation.
      if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
        // The same entry under another spelling: the new name is spelled as given.
        target.path = WithLastComponent(target.path, LastComponent(to));
      } else if (!S_ISDIR(dst_st.st_mode) && FileHeldOpen(target.path)) {
        return {IoError::kSharingViolation, EWOULDBLOCK};
      }
    }
    // A source held open cannot be renamed, just as it cannot be deleted; directories skip this
    // check.
    if (!S_ISDIR(src_st.st_mode) && FileHeldOpen(source.path)) {
      return {IoError::kSharingViolation, EWOULDBLOCK};
    }
    if (::rename(source.path.c_str(), target.path.c_str()) != 0) {
      const int err = errno;
      // The source exists, so a missing entry is a missing target directory.
      if (err == ENOENT) return {IoError::kPathNotFound, err};
      return ErrnoStatus(err, target.path);
    }
    // The rename is done; making it durable is best effort.
    SyncDirectoryOf(target.path);
    // A second directory sync is needed only when the entry moved between directories.
    if (DirectoryOf(source.path) != DirectoryOf(target.path)) SyncDirectoryOf(source.path);
    return IoStatus::Ok();
  }

  std::vector<DirEntry> FindFiles(const std::string& pattern, unsigned kinds) override {
    std::vector<DirEntry> found;
    // Splits the pattern at its last separator: "logs\*.txt" gives cut 5, directory part "logs\"
    // and name pattern "*.txt". A pattern ending in a separator has no name part and finds
    // nothing.
    std::size_t cut = pattern.size();
    while (cut > 0 && !IsPathSeparator(pattern[cut - 1])) --cut;
    const std::string name_pattern = pattern.substr(cut);
    if (name_pattern.empty()) return found;
    std::string dir = ".";
    if (cut > 0) {
      const std::string dir_part = pattern.substr(0, cut);
      dir = ResolvePath(dir_part).path;
      // A directory part that resolves to nothing falls back to the root.
      if (dir.empty()) dir = "/";
    }
    // The unique_ptr deleter closes the directory stream on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return found;
    while (const dirent* e = ::readdir(d.get())) {
      const std::string native_name = e->d_name;
      // Dropping every dot-leading name removes "." and ".." as well as hidden entries.
      if (native_name.empty() || native_name.front() == '.') continue;  // hidden, "." and ".."
      const std::string name = NameFromUtf8(native_name);
      if (!MatchWildcard(name_pattern, name)) continue;
      struct stat st;
      // Avoids "//" when listing the root.
      const std::string full = dir == "/" ? "/" + native_name : dir + "/" + native_name;
      // Entries that vanish between readdir and stat, or dangling links, are skipped.
      if (!StatPath(full, &st)) continue;
      DirEntry entry;
      entry.name = name;
      if (S_ISDIR(st.st_mode)) {
        if ((kinds & kDirectories) == 0) continue;
        entry.is_directory = true;
      } else if (S_ISREG(st.st_mode)) {
        if ((kinds & kFiles) == 0) continue;
        entry.size = static_cast<std::uint64_t>(st.st_size);
      } else {
        continue;  // devices, pipes, sockets
      }
      found.push_back(std::move(entry));
    }
    // The order of a case-insensitive directory index.
    std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) {
      // The key is the upper-cased name, with raw bytes breaking ties so the order is
      // deterministic. "a.txt" and "A.txt" both map to "A.TXT", and "A.txt" then sorts first.
      const std::string ua = UpperCp1252(a.name), ub = UpperCp1252(b.name);
      return ua != ub ? ua < ub : a.name < b.name;
    });
    return found;
  }

  // True for directories as well as files, since only the stat result is checked.
  bool FileExists(const std::string& path) override {
    struct stat st;
    return StatPath(ResolvePath(path).path, &st);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    return StatPath(ResolvePath(path).path, &st) && S_ISDIR(st.st_mode);
  }

  IoStatus GetFileSize(const std::string& path, std::uint64_t* size) override {
    *size = 0;
    const NativePath native = ResolvePath(path);
    if (native.path.empty()) return NoPath();
    struct stat st;
    if (!StatPath(native.path, &st)) return ErrnoStatus(errno, native.path);
    if (S_ISDIR(st.st_mode)) return {IoError::kAccessDenied, EISDIR};
    *size = static_cast<std::uint64_t>(st.st_size);
    return IoStatus::Ok();
  }

  IoStatus CreateDirectories(const std::string& path) override {
    const NativePath native = ResolvePath(path);
    if (native.path.empty()) return {IoError::kPathNotFound, ENOENT};
    struct stat st;
    if (native.exists) {
      if (StatPath(native.path, &st) && S_ISDIR(st.st_mode)) return IoStatus::Ok();
      // Something other than a directory already holds the full path.
      return {IoError::kOther, EEXIST};
    }
    // Create every component after the part that exists.
    std::size_t pos = native.existing_length;
    // Starts after the part that exists and creates one component per pass. For "/a/b/c" with
    // existing length 2: first "/a/b" is created, then "/a/b/c". Searching from pos+1 skips the
    // separator sitting at pos.
    while (pos < native.path.size()) {
      std::size_t end = native.path.find('/', pos + 1);
      if (end == std::string::npos) end = native.path.size();
      const std::string prefix = native.path.substr(0, end);
      pos = end;
      if (prefix.empty() || prefix == "/") continue;
      if (::mkdir(prefix.c_str(), 0777) != 0) {
        const int err = errno;
        // A directory that appeared meanwhile counts as success; any other EEXIST or error stops
        // the walk.
        if (err == EEXIST && StatPath(prefix, &st) && S_ISDIR(st.st_mode)) continue;
        return ErrnoStatus(err, prefix);
      }
      NoteCreated(prefix);
    }
    return IoStatus::Ok();
  }

  std::string GetCurrentDirectory() override {
    std::string buf(PATH_MAX, '\0');
    // On ERANGE the buffer doubles and getcwd is retried; any other failure returns an empty
    // string.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return std::string();
      buf.resize(buf.size() * 2);
    }
    // Shrinks the buffer to its terminating NUL, then drops trailing slashes while keeping "/"
    // itself.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    while (buf.size() > 1 && buf.back() == '/') buf.pop_back();
    return NameFromUtf8(buf);
  }

  IoStatus SetCurrentDirectory(const std::string& path) override {
    const NativePath native = ResolvePath(path);
    if (native.path.empty()) return {IoError::kPathNotFound, ENOENT};
    if (::chdir(native.path.c_str()) != 0) return ErrnoStatus(errno, native.path);
    return IoStatus::Ok();
  }

  IoStatus FreeSpace(const std::string& path, std::uint64_t* bytes) override {
    *bytes = 0;
    const NativePath native = ResolvePath(path);
    // An unresolvable path measures the file system of the current directory.
    const std::string where = native.path.empty() ? "." : native.path;
    struct statvfs vfs;
    if (::statvfs(where.c_str(), &vfs) != 0) return ErrnoStatus(errno, where);
    *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return IoStatus::Ok();
  }

  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& def) override {
    std::string content;
    const NativePath native = ResolvePath(path);
    struct stat st;
    // A missing file, a non-regular file or a read failure all yield def.
    if (!StatPath(native.path, &st) || !S_ISREG(st.st_mode) || !ReadWholeFile(native.path, &content)) {
      return def;
    }
    return IniLookup(content, section, key, def);
  }

  bool ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                          std::string* value) override {
    // The registry file path is looked up on every call; reads and writes go straight to that
    // file.
    return ReadRegistryValue(RegistryFilePath(), root, key, name, value);
  }

  bool WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                           const std::string& value) override {
    return WriteRegistryValue(RegistryFilePath(), root, key, name, value);
  }

  LocalTime Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    const time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    // tm_sec can reach 60.
    t.second = std::min(tm.tm_sec, 59);  // a leap second shows as :59
    // Nanoseconds are truncated to whole milliseconds, 0 to 999.
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
  }

  void SleepMs(int milliseconds) override {
    if (milliseconds <= 0) return;
    struct timespec rest;
    rest.tv_sec = milliseconds / 1000;
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep stores the time still left in rest, so after a signal (EINTR) the loop sleeps only
    // the remainder.
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }

  std::vector<std::string> CommandLineArgs() override { return StoredCommandLineArgs(nullptr); }

  std::string ExecutablePath() override {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
      // readlink does not add a NUL. A result filling the whole buffer may be cut short, so the
      // buffer doubles and the call repeats until n is smaller than the size.
      const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) return std::string();
      if (static_cast<std::size_t>(n) < buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        return NameFromUtf8(buf);
      }
      buf.resize(buf.size() * 2);
    }
  }

  bool TopLevelWindowPresent(const std::string& window_class) override {
    // No window system here: only a probe handed over by the front end or a
    // test can see such a window.
    const WindowProbe probe = StoredWindowProbe();
    // Without a stored probe, no window is ever reported.
    return probe != nullptr && probe(window_class);
  }
};

}  // namespace
}  // namespace posix

// The function-local static is initialized only on the first call; every later call returns the
// same instance.
Env* Env::Default() {
  static Env* env = new posix::PosixEnv;  // never destroyed: lives as long as the process
  return env;
}

}  // namespace zoz::platform
