/*
 * Stores registry values in one text file that RegFile parses and serializes. Reads take no lock
 * and parse the whole file. A write creates the missing directories, then holds an exclusive flock
 * on the containing directory while it reads, changes and serializes the file. It writes the
 * result to a temporary file beside the original, flushes it and renames it over the original, so
 * a reader sees either the old file or the new one whole.
 */
#include "platform/posix/posix_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/posix_paths.h"
#include "platform/reg_file.h"

namespace zoz::platform::posix {
namespace {

// The whole file; false when it cannot be read. A missing file is empty.
bool ReadText(const std::string& path, std::string* text) {
  text->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  // A missing file counts as empty, so the first write can create it; any other open failure is an
  // error.
  if (fd < 0) return errno == ENOENT;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool MakeDirectories(const std::string& dir) {
  struct stat st;
  // An existing path succeeds only if it is a directory. For "a/b/c" with only "a" present, the
  // recursion reaches "a", then makes "a/b" and "a/b/c".
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return !dir.empty() && S_ISDIR(st.st_mode);
  const std::string parent = DirectoryOf(dir);
  if (parent != dir && parent != "." && !MakeDirectories(parent)) return false;
  // EEXIST is tolerated, since another process may create the same directory concurrently.
  return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

// Holds an exclusive flock on a directory while it lives.
class DirectoryLock {
 public:
  // The lock is on the directory, not the file, because the rename replaces the file's inode and a
  // lock on it would not cover its successor.
  explicit DirectoryLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  int fd() const { return fd_; }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace

std::string RegistryFilePath() {
  if (const char* path = std::getenv("ZOZAZIROR_REGISTRY"); path != nullptr && *path != '\0') {
    return path;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      // Without HOME or a passwd entry, home is "", and the path becomes
      // "/.config/zozaziror/registry.reg".
      const passwd* pw = ::getpwuid(::getuid());
      home = pw != nullptr ? pw->pw_dir : "";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/zozaziror/registry.reg";
}

bool ReadRegistryValue(const std::string& file, RegistryRoot root, const std::string& key,
                       const std::string& name, std::string* value) {
  std::string text;
  if (!ReadText(file, &text)) return false;
  return RegFile::Parse(text).Get(root, key, name, value);
}

bool WriteRegistryValue(const std::string& file, RegistryRoot root, const std::string& key,
                        const std::string& name, const std::string& value) {
  const std::string dir = DirectoryOf(file);
  if (!MakeDirectories(dir)) return false;
  const DirectoryLock lock(dir);
  if (!lock.locked()) return false;

  std::string text;
  if (!ReadText(file, &text)) return false;
  RegFile reg = RegFile::Parse(text);
  if (!reg.Set(root, key, name, value)) return false;
  const std::string new_text = reg.Serialize();

  // The temporary file sits in the same directory, so the rename stays on one file system.
  std::string temp = file + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old_st;
  bool ok = true;
  // The replacement keeps the old file's permissions; a first file keeps the 0600 that mkostemp
  // gives.
  if (::stat(file.c_str(), &old_st) == 0) ok = ::fchmod(fd, old_st.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, new_text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  ::fsync(lock.fd());  // make the rename itself durable
  return true;
}

}  // namespace zoz::platform::posix
