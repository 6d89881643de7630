#include "platform/posix/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/posix/posix_paths.h"

#ifndef F_OFD_SETLK
#error "byte-range locks need open-file-description locks (F_OFD_SETLK, Linux 3.15 and later)"
#endif

namespace zoz::platform::posix {
namespace {

// Takes (F_WRLCK) or releases (F_UNLCK) an open-file-description lock on
// [offset, offset + length) without waiting; 0 or -1 with errno, as fcntl.
int SetRangeLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, Access access, std::string native_path)
      : fd_(fd), access_(access), native_path_(std::move(native_path)) {}
  ~PosixFile() override { Close(); }

  IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (fd_ < 0) return Closed();
    if (pos > kMaxOffset) return {IoError::kOther, EINVAL};
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const ssize_t r = ::pread(fd_, p + *got, n - *got, static_cast<off_t>(pos + *got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno);
      }
      if (r == 0) break;  // end of file
      *got += static_cast<std::size_t>(r);
    }
    return IoStatus::Ok();
  }

  IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
    *put = 0;
    if (fd_ < 0) return Closed();
    if (access_ != Access::kReadWrite) return {IoError::kAccessDenied, EBADF};
    if (pos > kMaxOffset || n > kMaxOffset - pos) return {IoError::kOther, EINVAL};
    const auto* p = static_cast<const char*>(buf);
    while (*put < n) {
      const ssize_t r = ::pwrite(fd_, p + *put, n - *put, static_cast<off_t>(pos + *put));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno);
      }
      if (r == 0) return {IoError::kDiskFull, ENOSPC};
      *put += static_cast<std::size_t>(r);
    }
    return IoStatus::Ok();
  }

  IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (fd_ < 0) return Closed();
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const ssize_t r = ::read(fd_, p + *got, n - *got);
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno);
      }
      if (r == 0) break;
      *got += static_cast<std::size_t>(r);
    }
    return IoStatus::Ok();
  }

  IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
    *put = 0;
    if (fd_ < 0) return Closed();
    if (access_ != Access::kReadWrite) return {IoError::kAccessDenied, EBADF};
    const auto* p = static_cast<const char*>(buf);
    while (*put < n) {
      const ssize_t r = ::write(fd_, p + *put, n - *put);
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno);
      }
      if (r == 0) return {IoError::kDiskFull, ENOSPC};
      *put += static_cast<std::size_t>(r);
    }
    return IoStatus::Ok();
  }

  IoStatus Seek(std::uint64_t pos) override {
    if (fd_ < 0) return Closed();
    if (pos > kMaxOffset) return {IoError::kOther, EINVAL};
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return ErrnoStatus(errno);
    return IoStatus::Ok();
  }

  IoStatus Tell(std::uint64_t* pos) override {
    *pos = 0;
    if (fd_ < 0) return Closed();
    const off_t r = ::lseek(fd_, 0, SEEK_CUR);
    if (r < 0) return ErrnoStatus(errno);
    *pos = static_cast<std::uint64_t>(r);
    return IoStatus::Ok();
  }

  IoStatus Size(std::uint64_t* size) override {
    *size = 0;
    if (fd_ < 0) return Closed();
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ErrnoStatus(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return IoStatus::Ok();
  }

  IoStatus Truncate(std::uint64_t pos) override {
    if (fd_ < 0) return Closed();
    if (access_ != Access::kReadWrite) return {IoError::kAccessDenied, EBADF};
    if (pos > kMaxOffset) return {IoError::kOther, EINVAL};
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(pos));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return ErrnoStatus(errno);
    return IoStatus::Ok();
  }

  IoStatus Flush() override {
    if (fd_ < 0) return Closed();
    int rc;
    do {
      rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return ErrnoStatus(errno);
    // A new file's directory entry is not durable with the file's data:
    // the first flush of a created file also flushes its directory.
    if (new_entry_) {
      IoStatus s = SyncDirectoryOf(native_path_);
      if (!s.ok()) return s;
      new_entry_ = false;
    }
    return IoStatus::Ok();
  }

  void MarkNewEntry() { new_entry_ = true; }

  IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
    if (fd_ < 0) return Closed();
    if (length == 0 || offset > kMaxOffset || length > kMaxOffset - offset) {
      return {IoError::kOther, EINVAL};
    }
    // Locks do not stack: a range overlapping one this handle holds fails as
    // it would for another handle (the kernel would silently merge them).
    for (const auto& [start, len] : locks_) {
      if (offset < start + len && start < offset + length) return {IoError::kLockViolation, EAGAIN};
    }
    int fd = -1;
    IoStatus s = LockDescriptor(&fd);
    if (!s.ok()) return s;
    if (SetRangeLock(fd, F_WRLCK, offset, length) != 0) {
      if (errno == EAGAIN || errno == EACCES) return {IoError::kLockViolation, errno};
      return ErrnoStatus(errno);
    }
    locks_.emplace_back(offset, length);
    return IoStatus::Ok();
  }

  IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
    if (fd_ < 0) return Closed();
    // Only a range locked by this handle, with the same offset and length.
    auto it = locks_.begin();
    while (it != locks_.end() && !(it->first == offset && it->second == length)) ++it;
    if (it == locks_.end()) return {IoError::kOther, EINVAL};
    IoStatus s = ReleaseRange(offset, length);
    if (!s.ok()) return s;
    locks_.erase(it);
    return IoStatus::Ok();
  }

  IoStatus Close() override {
    if (fd_ < 0) return Closed();
    // Release the ranges and the share lock explicitly: a descriptor that a
    // forked child inherited keeps the open file description, and with it
    // its locks, alive after our close.
    for (const auto& [start, len] : locks_) ReleaseRange(start, len);
    locks_.clear();
    FlockRetry(fd_, LOCK_UN);
    IoStatus result;
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
    }
    if (::close(fd_) != 0 && errno != EINTR) result = ErrnoStatus(errno);
    fd_ = -1;
    return result;
  }

 private:
  static IoStatus Closed() { return {IoError::kInvalidHandle, EBADF}; }

  IoStatus ReleaseRange(std::uint64_t offset, std::uint64_t length) {
    const int fd = lock_fd_ >= 0 ? lock_fd_ : fd_;
    return SetRangeLock(fd, F_UNLCK, offset, length) == 0 ? IoStatus::Ok() : ErrnoStatus(errno);
  }

  // The descriptor that carries this handle's byte-range locks.
  //
  // Trap: an exclusive (F_WRLCK) lock needs a descriptor open for writing,
  // but exclusive locks are taken on read-only handles too (a station that
  // opens a fileblock read-only still locks ranges of its dialog file). A
  // read-only handle therefore opens, at its first Lock, a second descriptor
  // of the same file for reading and writing, used for nothing but locks and
  // kept until the handle closes. It is a separate open file description, so
  // its locks conflict with every other handle exactly like those of the
  // main one; it takes no share lock and no data passes through it. It is
  // opened through /proc/self/fd, which names the very file this handle has
  // open even after a rename; without /proc, the path is opened and checked
  // to be the same file. Where the process may not write the file (read-only
  // permissions, a read-only mount) no such descriptor exists and Lock fails
  // with kAccessDenied: a shared lock in its place would let two such
  // handles "hold" the same range at once.
  IoStatus LockDescriptor(int* fd) {
    if (access_ == Access::kReadWrite) {
      *fd = fd_;
      return IoStatus::Ok();
    }
    if (lock_fd_ < 0) {
      const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      int lfd = OpenRetry(proc.c_str(), flags);
      if (lfd < 0 && errno == ENOENT) lfd = OpenRetry(native_path_.c_str(), flags);
      if (lfd < 0) return ErrnoStatus(errno);
      struct stat mine, other;
      if (::fstat(fd_, &mine) != 0 || ::fstat(lfd, &other) != 0 || mine.st_dev != other.st_dev ||
          mine.st_ino != other.st_ino) {
        ::close(lfd);
        return {IoError::kOther, ESTALE};
      }
      lock_fd_ = lfd;
    }
    *fd = lock_fd_;
    return IoStatus::Ok();
  }

  int fd_;
  int lock_fd_ = -1;
  Access access_;
  std::string native_path_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> locks_;  // (offset, length) held
  bool new_entry_ = false;
};

// Only regular files are opened: a pipe or a device would block a read or
// never end. The descriptor was opened without blocking (a pipe without a
// writer would hold the open itself); a regular file gets blocking I/O back.
IoStatus RejectNonRegular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrnoStatus(errno);
  if (S_ISDIR(st.st_mode)) return {IoError::kAccessDenied, EISDIR};
  if (!S_ISREG(st.st_mode)) return {IoError::kNotAFile, ENODEV};
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return ErrnoStatus(errno);
  return IoStatus::Ok();
}

}  // namespace

IoStatus OpenPosixFile(const std::string& native_path, Access access, Share share,
                       std::unique_ptr<File>* file) {
  file->reset();
  const int flags =
      (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = OpenRetry(native_path.c_str(), flags);
  if (fd < 0) return ErrnoStatus(errno, native_path);
  IoStatus s = RejectNonRegular(fd);
  if (s.ok() && FlockRetry(fd, (share == Share::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    s = errno == EWOULDBLOCK ? IoStatus(IoError::kSharingViolation, errno) : ErrnoStatus(errno);
  }
  if (!s.ok()) {
    ::close(fd);
    return s;
  }
  *file = std::make_unique<PosixFile>(fd, access, native_path);
  return IoStatus::Ok();
}

IoStatus CreatePosixFile(const std::string& native_path, std::unique_ptr<File>* file) {
  file->reset();
  const int fd =
      OpenRetry(native_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int err = errno;
    // Creating, a missing entry can only be a missing directory.
    if (err == ENOENT) return {IoError::kPathNotFound, err};
    // A pipe without a reader refuses a non-blocking open for writing.
    if (err == ENXIO) return {IoError::kNotAFile, err};
    return ErrnoStatus(err);
  }
  IoStatus s = RejectNonRegular(fd);
  if (s.ok() && FlockRetry(fd, LOCK_EX | LOCK_NB) != 0) {
    s = errno == EWOULDBLOCK ? IoStatus(IoError::kSharingViolation, errno) : ErrnoStatus(errno);
  }
  if (s.ok() && ::ftruncate(fd, 0) != 0) s = ErrnoStatus(errno);
  if (!s.ok()) {
    ::close(fd);
    return s;
  }
  auto created = std::make_unique<PosixFile>(fd, Access::kReadWrite, native_path);
  created->MarkNewEntry();
  *file = std::move(created);
  return IoStatus::Ok();
}

IoStatus SyncDirectoryOf(const std::string& native_path) {
  const std::string dir = DirectoryOf(native_path);
  const int fd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus(errno, dir);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; nothing is lost by that.
  if (rc != 0 && err != EINVAL && err != EROFS) return ErrnoStatus(err);
  return IoStatus::Ok();
}

bool FileHeldOpen(const std::string& native_path) {
  int fd = OpenRetry(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fd = OpenRetry(native_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;  // cannot tell; let the operation itself decide
  const bool held = FlockRetry(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace zoz::platform::posix
