// Behaviour that only the POSIX Env has: what lies on the disk, locks
// between processes, the registry file.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/posix/posix_paths.h"
#include "platform/posix/posix_registry.h"
#include "posix_temp_dir.h"

namespace zoz::platform {
namespace {

using testing::TempDir;

// Reads a host file's bytes directly, bypassing Env; a file that cannot be opened gives an empty
// string.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes host bytes directly and replaces any previous contents, so tests can set up files the Env
// did not create.
void WriteNative(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns everything before the last '/'; a path without '/' comes back whole, since rfind then
// gives npos.
std::string DirectoryOfFile(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Names cross the Env in Windows-1252 and are stored on disk as UTF-8. The file created with the
// single-byte name is found by stat under its UTF-8 spelling, found again through Env in upper
// case, and listed by FindFiles in Windows-1252. A backslash before the name is accepted as a
// separator.
TEST(PosixEnvTest, FileNamesAreWindows1252OnTheEdgeAndUtf8OnDisk) {
  TempDir dir;
  Env* env = Env::Default();
  std::unique_ptr<File> f;
  // "Müller.dat" in Windows-1252.
  ASSERT_TRUE(env->CreateFile(dir.path() + "\\M\xFCller.dat", &f).ok());
  ASSERT_TRUE(f->Close().ok());
  struct stat st;
  EXPECT_EQ(::stat((dir / "M\xC3\xBCller.dat").c_str(), &st), 0);
  // Found again in upper case, umlaut included.
  EXPECT_TRUE(env->FileExists(dir.path() + "/M\xDCLLER.DAT"));
  const auto found = env->FindFiles(dir.path() + "/*.dat", kFiles);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "M\xFCller.dat");
}

// A pipe (or device) in a file's place is refused at once: opened as a file
// it would hold the open or a read until some other process writes to it.
TEST(PosixEnvTest, OnlyRegularFilesAreOpened) {
  TempDir dir;
  Env* env = Env::Default();
  ASSERT_EQ(::mkfifo((dir / "pipe.dat").c_str(), 0600), 0);
  std::unique_ptr<File> f;
  // Every combination of access and share must fail with kNotAFile and leave f null.
  for (Access access : {Access::kReadOnly, Access::kReadWrite}) {
    for (Share share : {Share::kShared, Share::kExclusive}) {
      const IoStatus s = env->OpenFile(dir / "pipe.dat", access, share, &f);
      EXPECT_EQ(s.kind(), IoError::kNotAFile);
      EXPECT_EQ(f, nullptr);
    }
  }
  EXPECT_EQ(env->CreateFile(dir / "pipe.dat", &f).kind(), IoError::kNotAFile);
  // /dev/null is a character device and is refused the same way as the pipe.
  EXPECT_EQ(env->OpenFile("/dev/null", Access::kReadOnly, Share::kShared, &f).kind(), IoError::kNotAFile);
  // A regular file still reads and writes as before (blocking I/O).
  ASSERT_TRUE(env->CreateFile(dir / "plain.dat", &f).ok());
  std::size_t n = 0;
  ASSERT_TRUE(f->WriteAt(0, "abc", 3, &n).ok());
  ASSERT_TRUE(f->Close().ok());
  ASSERT_TRUE(env->OpenFile(dir / "plain.dat", Access::kReadOnly, Share::kShared, &f).ok());
  char buf[3];
  ASSERT_TRUE(f->ReadAt(0, buf, 3, &n).ok());
  EXPECT_EQ(std::string(buf, n), "abc");
}

// The three spellings can only coexist on a case-sensitive file system. In byte order "M.DAT"
// comes before "M.dat" and "m.dat", because 'D' (0x44) sorts before 'd' (0x64) and 'M' before 'm'.
TEST(PosixEnvTest, AnExactNameWinsOverCaseVariants) {
  TempDir dir;
  Env* env = Env::Default();
  WriteNative(dir / "m.dat", "lower");
  WriteNative(dir / "M.DAT", "upper");
  WriteNative(dir / "M.dat", "mixed");
  // Returns the file's first bytes, or "?" when the open fails, so a failed open shows up as a
  // mismatch rather than a crash.
  const auto read = [&](const std::string& name) {
    std::unique_ptr<File> f;
    if (!env->OpenFile(dir / name, Access::kReadOnly, Share::kShared, &f).ok()) return std::string("?");
    char buf[8];
    std::size_t n = 0;
    f->ReadAt(0, buf, sizeof buf, &n);
    return std::string(buf, n);
  };
  EXPECT_EQ(read("m.dat"), "lower");
  EXPECT_EQ(read("M.dat"), "mixed");
  EXPECT_EQ(read("m.DAT"), "upper");  // no exact match: the first in byte order
}

// Lookups without regard to case keep a listing of the directory; it must
// see what others change in the directory and what this process creates.
TEST(PosixEnvTest, CaseInsensitiveLookupsFollowChangesOfTheDirectory) {
  TempDir dir;
  Env* env = Env::Default();
  EXPECT_FALSE(env->FileExists(dir / "OTHER.DAT"));  // the directory is listed
  WriteNative(dir / "Other.dat", "theirs");          // created outside the Env
  EXPECT_TRUE(env->FileExists(dir / "OTHER.DAT"));

  std::unique_ptr<File> f;
  ASSERT_TRUE(env->CreateFile(dir / "Mine.dat", &f).ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_TRUE(env->FileExists(dir / "MINE.DAT"));
  // A create under another spelling replaces the file and keeps its name.
  ASSERT_TRUE(env->CreateFile(dir / "mine.DAT", &f).ok());
  ASSERT_TRUE(f->Close().ok());
  const auto found = env->FindFiles(dir / "m*", kFiles);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Mine.dat");

  ASSERT_EQ(::unlink((dir / "Other.dat").c_str()), 0);  // removed outside the Env
  EXPECT_FALSE(env->FileExists(dir / "OTHER.DAT"));
  // DeleteFile resolves yet another spelling to the single remaining file, Mine.dat.
  ASSERT_TRUE(env->DeleteFile(dir / "MINE.dat").ok());
  EXPECT_FALSE(env->FileExists(dir / "mine.dat"));
  // The directories are created with the given spelling and found again under a different one.
  ASSERT_TRUE(env->CreateDirectories(dir / "Sub/Deeper").ok());
  EXPECT_TRUE(env->DirectoryExists(dir / "SUB/deeper"));
}

// SetCurrentDirectory accepts backslashes, a trailing separator and a different case.
// GetCurrentDirectory reports the resolved path, so the expected side goes through realpath, since
// the temporary directory may lie under a symbolic link. The saved directory is restored because
// the current directory belongs to the whole process and would affect later tests.
TEST(PosixEnvTest, CurrentDirectoryAndExecutablePath) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string saved = env->GetCurrentDirectory();
  ASSERT_TRUE(env->CreateDirectories(dir.path() + "/Daten").ok());
  ASSERT_TRUE(env->SetCurrentDirectory(dir.path() + "\\DATEN\\").ok());
  char real[4096];
  ASSERT_NE(::realpath((dir / "Daten").c_str(), real), nullptr);
  EXPECT_EQ(env->GetCurrentDirectory(), std::string(real));
  // A directory that does not exist gives kFileNotFound.
  EXPECT_EQ(env->SetCurrentDirectory(dir.path() + "/nix").kind(), IoError::kFileNotFound);
  ASSERT_TRUE(env->SetCurrentDirectory("/").ok());
  EXPECT_EQ(env->GetCurrentDirectory(), "/");
  ASSERT_TRUE(env->SetCurrentDirectory(saved).ok());

  // ExecutablePath must be absolute and name an existing file.
  const std::string exe = env->ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(env->FileExists(exe));
}

// Creating, which truncates, over a file that another handle holds open fails with
// kSharingViolation and leaves its bytes alone. After Close, a create under another case truncates
// that same file.
TEST(PosixEnvTest, CreateOverAnOpenFileFailsAndKeepsItsBytes) {
  TempDir dir;
  Env* env = Env::Default();
  WriteNative(dir / "a.dat", "precious");
  std::unique_ptr<File> shared, created;
  ASSERT_TRUE(env->OpenFile(dir / "a.dat", Access::kReadOnly, Share::kShared, &shared).ok());
  EXPECT_EQ(env->CreateFile(dir / "A.DAT", &created).kind(), IoError::kSharingViolation);
  EXPECT_EQ(ReadNative(dir / "a.dat"), "precious");
  ASSERT_TRUE(shared->Close().ok());
  ASSERT_TRUE(env->CreateFile(dir / "A.DAT", &created).ok());
  EXPECT_EQ(ReadNative(dir / "a.dat"), "");  // the existing file was replaced, not a second one made
}

// Runs body in a child process and returns its exit code (or -1). The child
// leaves with _exit: running destructors there would release locks of the
// parent's open file descriptions, which the child shares.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal each give -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// WEXITSTATUS keeps only the low 8 bits, so a kind sent back as an exit code survives only if its
// value is below 256.
int KindCode(const IoStatus& s) { return static_cast<int>(s.kind()); }
constexpr int Code(IoError e) { return static_cast<int>(e); }

// Locks near the top of the signed 32-bit range conflict between processes: the child cannot take
// the parent's byte but can take the one before it. An exclusive open fails while the parent's
// shared handle is open.
TEST(PosixEnvTest, LocksAndShareModesConflictBetweenProcesses) {
  TempDir dir;
  Env* env = Env::Default();
  WriteNative(dir / "net.dia", "1");
  std::unique_ptr<File> parent;
  ASSERT_TRUE(env->OpenFile(dir / "net.dia", Access::kReadOnly, Share::kShared, &parent).ok());
  ASSERT_TRUE(parent->Lock(2147483647 - 5, 1).ok());

  EXPECT_EQ(InChild([&] {
              std::unique_ptr<File> mine;
              if (!env->OpenFile(dir / "net.dia", Access::kReadOnly, Share::kShared, &mine).ok()) {
                return 100;
              }
              if (mine->Lock(2147483647 - 5, 1).kind() != IoError::kLockViolation) return 101;
              if (!mine->Lock(2147483647 - 6, 1).ok()) return 102;
              std::unique_ptr<File> excl;
              return KindCode(env->OpenFile(dir / "net.dia", Access::kReadWrite,
                                            Share::kExclusive, &excl));
            }),
            Code(IoError::kSharingViolation));

  // A lock held by a child blocks the parent until the child ends.
  int to_parent[2], to_child[2];
  // Two pipes order the steps. The child reports its lock result through to_parent, then blocks
  // reading to_child, so it holds the lock while the parent probes; it exits once the parent
  // writes.
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::unique_ptr<File> mine;
    char c = 0;
    const bool ok =
        env->OpenFile(dir / "net.dia", Access::kReadWrite, Share::kShared, &mine).ok() &&
        mine->Lock(3, 10).ok();
    c = ok ? 'y' : 'n';
    if (::write(to_parent[1], &c, 1) != 1 || ::read(to_child[0], &c, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  // The child locked 10 bytes from 3, which is bytes 3 to 12: byte 12 conflicts and byte 13 is
  // free.
  EXPECT_EQ(parent->Lock(12, 1).kind(), IoError::kLockViolation);
  EXPECT_TRUE(parent->Lock(13, 1).ok());
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Once waitpid has returned, the child and its locks are gone, so bytes 3 to 11 can be locked.
  EXPECT_TRUE(parent->Lock(3, 9).ok());
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// A lock follows the open file, not its name. After the rename, a's lock on byte 7 conflicts with
// a handle opened under the new name, while the new file now at the old name is unaffected.
TEST(PosixEnvTest, LockOfARenamedReadOnlyHandleStaysOnItsFile) {
  TempDir dir;
  Env* env = Env::Default();
  WriteNative(dir / "old.dia", "1");
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(env->OpenFile(dir / "old.dia", Access::kReadOnly, Share::kShared, &a).ok());
  ASSERT_EQ(::rename((dir / "old.dia").c_str(), (dir / "new.dia").c_str()), 0);
  WriteNative(dir / "old.dia", "another file");
  ASSERT_TRUE(a->Lock(7, 1).ok());
  ASSERT_TRUE(env->OpenFile(dir / "new.dia", Access::kReadOnly, Share::kShared, &b).ok());
  EXPECT_EQ(b->Lock(7, 1).kind(), IoError::kLockViolation);
  ASSERT_TRUE(env->OpenFile(dir / "old.dia", Access::kReadOnly, Share::kShared, &b).ok());
  EXPECT_TRUE(b->Lock(7, 1).ok());
}

// The file is made 0444 and the directory 0755, so that only the file's own permission withholds
// writing and the unprivileged user of the root branch can reach it. check expects both the lock
// and a read-write open to give kAccessDenied.
TEST(PosixEnvTest, ExclusiveLockNeedsWritePermission) {
  TempDir dir;
  WriteNative(dir / "ro.dia", "1");
  ASSERT_EQ(::chmod((dir / "ro.dia").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto check = [&] {
    std::unique_ptr<File> f;
    if (!Env::Default()->OpenFile(dir / "ro.dia", Access::kReadOnly, Share::kShared, &f).ok()) {
      return 100;
    }
    // No write permission, no exclusive lock: refused rather than weakened.
    const IoStatus lock = f->Lock(0, 1);
    std::unique_ptr<File> w;
    const IoStatus open_rw =
        Env::Default()->OpenFile(dir / "ro.dia", Access::kReadWrite, Share::kShared, &w);
    return lock.kind() == IoError::kAccessDenied && open_rw.kind() == IoError::kAccessDenied ? 0
                                                                                           : 101;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  // Permissions do not bind root: check as an unprivileged user.
  EXPECT_EQ(InChild([&] {
              // setgid comes before setuid, because once the user id is no longer root the group
              // can no longer be changed.
              if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 102;
              return check();
            }),
            0);
}

TEST(PosixEnvTest, TooManyOpenFiles) {
  TempDir dir;
  WriteNative(dir / "f", "");
  EXPECT_EQ(InChild([&] {
              // The limit of 16 descriptors applies to the child only, so 32 opens must run out;
              // exit code 101 means the limit was never hit.
              struct rlimit limit = {16, 16};
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 100;
              std::vector<std::unique_ptr<File>> files;
              for (int i = 0; i < 32; ++i) {
                std::unique_ptr<File> f;
                const IoStatus s =
                    Env::Default()->OpenFile(dir / "f", Access::kReadOnly, Share::kShared, &f);
                if (!s.ok()) {
                  // Left open: _exit follows, and the sanitizers' checks in
                  // destructors need descriptors that are used up here.
                  for (auto& open : files) open.release();
                  return KindCode(s);
                }
                files.push_back(std::move(f));
              }
              return 101;
            }),
            Code(IoError::kTooManyOpenFiles));
}

// ErrnoStatus maps an errno to an IoError kind and keeps the raw errno as os_error. For ENOENT the
// path decides: a missing last component gives kFileNotFound, while a missing or non-directory
// parent gives kPathNotFound.
TEST(PosixEnvTest, ErrnoMapping) {
  TempDir dir;
  WriteNative(dir / "file", "");
  struct Case {
    int err;
    std::string path;
    IoError kind;
  };
  const Case cases[] = {
      {ENOENT, dir / "missing", IoError::kFileNotFound},
      {ENOENT, dir / "nodir/missing", IoError::kPathNotFound},
      {ENOENT, dir / "file/missing", IoError::kPathNotFound},
      {ENOTDIR, "", IoError::kPathNotFound},
      {EMFILE, "", IoError::kTooManyOpenFiles},
      {ENFILE, "", IoError::kTooManyOpenFiles},
      {EACCES, "", IoError::kAccessDenied},
      {EPERM, "", IoError::kAccessDenied},
      {EROFS, "", IoError::kAccessDenied},
      {EBADF, "", IoError::kInvalidHandle},
      {ENOSPC, "", IoError::kDiskFull},
      {EDQUOT, "", IoError::kDiskFull},
      {ENOMEM, "", IoError::kNoMemory},
      {EIO, "", IoError::kOther},
  };
  for (const Case& c : cases) {
    const IoStatus s = posix::ErrnoStatus(c.err, c.path);
    EXPECT_EQ(s.kind(), c.kind) << "errno " << c.err << " " << c.path;
    EXPECT_EQ(s.os_error(), c.err);
  }
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnvVar {
 public:
  // Saves the old value, if there is one, before setting the variable or, for nullptr, removing
  // it; the destructor puts back exactly that state.
  ScopedEnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Stored without a copy, so the name must outlive the object; every use passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Precedence is: the explicit registry variable; else XDG_CONFIG_HOME; else HOME plus .config,
// each followed by a program subdirectory and registry.reg. The variable is unset first so that
// the caller's environment cannot mask the first two cases.
TEST(PosixRegistryTest, WhereTheFileLies) {
  ScopedEnvVar registry("ZOZAZIROR_REGISTRY", nullptr);
  {
    ScopedEnvVar xdg("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(posix::RegistryFilePath(), "/x/config/zozaziror/registry.reg");
  }
  {
    ScopedEnvVar xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnvVar home("HOME", "/home/kassierer");
    EXPECT_EQ(posix::RegistryFilePath(), "/home/kassierer/.config/zozaziror/registry.reg");
  }
  ScopedEnvVar set("ZOZAZIROR_REGISTRY", "/y/r.reg");
  EXPECT_EQ(posix::RegistryFilePath(), "/y/r.reg");
}

// Lists entry names other than "." and ".."; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// A read of a missing file fails and creates nothing. The first write creates the missing parent
// directories. The file uses .reg text with backslashes and quotes escaped, the Windows-1252 value
// stored as UTF-8, and a blank line between sections. The value is read back under differently
// cased names.
TEST(PosixRegistryTest, ValuesRoundTripThroughTheFile) {
  TempDir dir;
  const std::string file = dir / "cfg/zozaziror/registry.reg";
  ScopedEnvVar registry("ZOZAZIROR_REGISTRY", file.c_str());
  Env* env = Env::Default();
  std::string value;
  EXPECT_FALSE(env->ReadRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB", "DataPath",
                                       &value));
  EXPECT_TRUE(DirectoryNames(dir.path()).empty());  // reading creates nothing

  // "D:\Vereine\Müller "Ost"" in Windows-1252.
  const std::string path = "D:\\Vereine\\M\xFCller \"Ost\"";
  ASSERT_TRUE(env->WriteRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB", "DataPath",
                                       path));
  ASSERT_TRUE(env->WriteRegistryString(RegistryRoot::kLocalMachine,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\App "
                                       "Paths\\PC-CLB.exe",
                                       "DataPath", "C:\\PC-CLB"));
  ASSERT_TRUE(env->ReadRegistryString(RegistryRoot::kCurrentUser, "SOFTWARE\\pc-clb", "datapath",
                                      &value));
  EXPECT_EQ(value, path);
  EXPECT_EQ(ReadNative(file),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\PC-CLB]\n"
            "\"DataPath\"=\"D:\\\\Vereine\\\\M\xC3\xBCller \\\"Ost\\\"\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
            "Paths\\PC-CLB.exe]\n"
            "\"DataPath\"=\"C:\\\\PC-CLB\"\n");
  // The rewrite went through a temporary file that is gone again.
  EXPECT_EQ(DirectoryNames(DirectoryOfFile(file)), std::vector<std::string>{"registry.reg"});
}

// The existing file has CRLF line ends and a dword value. After the rewrite the dword line is
// kept, lines end in LF, the new value is appended to its section, and mode 0640 carries over to
// the new inode.
TEST(PosixRegistryTest, RewriteReplacesTheFileAtomicallyAndKeepsForeignLines) {
  TempDir dir;
  const std::string file = dir / "registry.reg";
  ScopedEnvVar registry("ZOZAZIROR_REGISTRY", file.c_str());
  WriteNative(file,
              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\PC-CLB]\r\n"
              "\"Netz\"=\"1\"\r\n\"Mode\"=dword:00000001\r\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // A reader holding the old file keeps seeing the old bytes.
  std::ifstream old_reader(file, std::ios::binary);

  ASSERT_TRUE(Env::Default()->WriteRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB",
                                                  "TempPath", "C:\\Temp"));
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file was renamed into place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadNative(file),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\PC-CLB]\n"
            "\"Netz\"=\"1\"\n\"Mode\"=dword:00000001\n\"TempPath\"=\"C:\\\\Temp\"\n");
  // Only the header start is compared, which the old and new contents share; the check shows that
  // the stream opened before the rename still reads.
  std::ostringstream old_bytes;
  old_bytes << old_reader.rdbuf();
  EXPECT_EQ(old_bytes.str().substr(0, 10), "Windows Re");

  // A value the format cannot carry is refused and the file stays as it is.
  EXPECT_FALSE(Env::Default()->WriteRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB",
                                                   "Netz", "1\n2"));
  // Reading Netz back still gives 1, so the refused write changed nothing.
  std::string value;
  ASSERT_TRUE(Env::Default()->ReadRegistryString(RegistryRoot::kCurrentUser, "Software\\PC-CLB",
                                                 "Netz", &value));
  EXPECT_EQ(value, "1");
}

// Command-line arguments and the window probe are process-wide settings, so each is reset
// afterwards, to an empty list and a nullptr probe. With no probe set, TopLevelWindowPresent
// reports false.
TEST(PosixEnvTest, ProcessFacts) {
  Env* env = Env::Default();
  SetCommandLineArgs({"QVP02C:\\Vereine", "x"});
  EXPECT_EQ(env->CommandLineArgs(), (std::vector<std::string>{"QVP02C:\\Vereine", "x"}));
  SetCommandLineArgs({});
  EXPECT_TRUE(env->CommandLineArgs().empty());

  EXPECT_FALSE(env->TopLevelWindowPresent("TVerMain"));
  SetWindowProbe([](const std::string& cls) { return cls == "TVerMain"; });
  EXPECT_TRUE(env->TopLevelWindowPresent("TVerMain"));
  EXPECT_FALSE(env->TopLevelWindowPresent("Other"));
  SetWindowProbe(nullptr);
  EXPECT_FALSE(env->TopLevelWindowPresent("TVerMain"));

  // Only the year is compared with localtime taken just before Now, so the check holds unless a
  // year ends in between; the other fields get range checks only.
  const std::time_t before = std::time(nullptr);
  const LocalTime now = env->Now();
  struct tm tm;
  ::localtime_r(&before, &tm);
  EXPECT_EQ(now.year, tm.tm_year + 1900);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.day, 31);
}

}  // namespace
}  // namespace zoz::platform

#endif  // _WIN32
