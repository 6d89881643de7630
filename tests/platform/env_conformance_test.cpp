// The rules every Env with a file system keeps, run against the native Env
// (in a fresh temporary directory) and against MemEnv.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1252_names.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#ifdef _WIN32
#include "platform/win32/win32_support.h"
#include "platform/win32/windows_api.h"
#include "win32_temp_dir.h"
#else
#include "posix_temp_dir.h"
#endif

namespace zoz::platform {
namespace {

// An Env and an empty directory to work in.
class Harness {
 public:
  // Owns the Env under test and its working directory for one test; it is destroyed through the
  // base pointer held by EnvConformanceTest, hence the virtual destructor.
  virtual ~Harness() = default;
  virtual Env* env() = 0;
  // Absolute path of the empty working directory; every test path is built below it.
  virtual std::string root() = 0;
  // Makes an entry whose name begins with a dot hidden where the dot alone
  // does not (Windows).
  virtual void Hide(const std::string& /*relative*/) {}
};

// Runs the rules against an in-memory MemEnv, with /work created at construction as the working
// directory; the Env lives and dies with the harness.
class MemHarness : public Harness {
 public:
  MemHarness() { EXPECT_TRUE(env_.CreateDirectories("/work").ok()); }
  Env* env() override { return &env_; }
  std::string root() override { return "/work"; }

 private:
  MemEnv env_;
};

class NativeHarness : public Harness {
 public:
  // Saves the process's current directory because DirectoriesAndCurrentDirectory changes it on the
  // shared default Env.
  NativeHarness() : saved_cwd_(Env::Default()->GetCurrentDirectory()) {}
  // The destructor body runs before the members are destroyed, so the current directory is
  // restored before dir_ goes away.
  ~NativeHarness() override { Env::Default()->SetCurrentDirectory(saved_cwd_); }
  Env* env() override { return Env::Default(); }
  std::string root() override { return dir_.path(); }
#ifdef _WIN32
  // Sets the hidden attribute on Windows, where a leading dot alone does not hide an entry;
  // elsewhere the base no-op is enough.
  void Hide(const std::string& relative) override {
    SetFileAttributesW(win32::WidePath(dir_ / relative).c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
#endif

 private:
  testing::TempDir dir_;
  std::string saved_cwd_;
};

// One parameter of the suite: name becomes the test-name suffix, and make builds a fresh harness
// for each test.
struct EnvKind {
  const char* name;
  std::function<std::unique_ptr<Harness>()> make;
};

class EnvConformanceTest : public ::testing::TestWithParam<EnvKind> {
 protected:
  // Each test gets its own harness, so MemEnv state and native temporary directories never carry
  // over between tests; env_ is borrowed from the harness and is valid only while harness_ lives.
  void SetUp() override {
    harness_ = GetParam().make();
    env_ = harness_->env();
  }

  // Joins with a forward slash; tests that need backslashes or relative paths pass them to env_
  // directly.
  std::string Path(const std::string& relative) { return harness_->root() + "/" + relative; }

  // Creates or replaces the file, writes bytes at offset 0 and returns it still open. If creation
  // fails it records the failure and returns null, so callers can stop without dereferencing.
  std::unique_ptr<File> Create(const std::string& relative, const std::string& bytes = "") {
    std::unique_ptr<File> f;
    EXPECT_TRUE(env_->CreateFile(Path(relative), &f).ok()) << relative;
    if (!f) return f;
    std::size_t put = 0;
    EXPECT_TRUE(f->WriteAt(0, bytes.data(), bytes.size(), &put).ok());
    return f;
  }

  // Like Create, but closes the handle, so the file holds no share mode or locks that later steps
  // would collide with.
  void MakeFile(const std::string& relative, const std::string& bytes = "") {
    std::unique_ptr<File> f = Create(relative, bytes);
    if (f) {
      EXPECT_TRUE(f->Close().ok());
    }
  }

  IoStatus Open(const std::string& relative, Access access, Share share,
                std::unique_ptr<File>* f) {
    return env_->OpenFile(Path(relative), access, share, f);
  }

  // Collects names in the order FindFiles returns them; tests that compare whole vectors depend on
  // that order.
  std::vector<std::string> Names(const std::string& pattern, unsigned kinds) {
    std::vector<std::string> names;
    for (const DirEntry& e : env_->FindFiles(Path(pattern), kinds)) names.push_back(e.name);
    return names;
  }

  std::unique_ptr<Harness> harness_;
  Env* env_ = nullptr;
};

TEST_P(EnvConformanceTest, FileRoundTrip) {
  std::unique_ptr<File> f = Create("data.bin");
  ASSERT_TRUE(f);
  std::size_t n = 0;
  // Writing at offset 4 of an empty file extends it to 8 bytes.
  ASSERT_TRUE(f->WriteAt(4, "WXYZ", 4, &n).ok());
  EXPECT_EQ(n, 4u);
  std::uint64_t size = 0;
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 8u);  // the gap before offset 4 reads as zeros

  char buf[16] = {};
  ASSERT_TRUE(f->ReadAt(0, buf, sizeof buf, &n).ok());
  ASSERT_EQ(n, 8u);  // short only at the end of the file
  EXPECT_EQ(std::string(buf, 8), std::string("\0\0\0\0WXYZ", 8));
  // Reading past the end succeeds with zero bytes rather than failing.
  ASSERT_TRUE(f->ReadAt(100, buf, 4, &n).ok());
  EXPECT_EQ(n, 0u);

  // Positioned transfers leave the current position alone; Read/Write move it.
  std::uint64_t pos = 99;
  // WriteAt and ReadAt above did not move the position, so it is still 0.
  ASSERT_TRUE(f->Tell(&pos).ok());
  EXPECT_EQ(pos, 0u);
  // Write puts "ab" over the first two zero bytes and leaves the position at 2; Seek(6) followed
  // by Read then returns the last two bytes and moves the position to 8.
  ASSERT_TRUE(f->Write("ab", 2, &n).ok());
  ASSERT_TRUE(f->Seek(6).ok());
  ASSERT_TRUE(f->Read(buf, 10, &n).ok());
  EXPECT_EQ(std::string(buf, n), "YZ");
  ASSERT_TRUE(f->Tell(&pos).ok());
  EXPECT_EQ(pos, 8u);

  // Shrinking to 3 keeps "ab\0". Growing back to 5 fills the new bytes with zeros and does not
  // bring back the W that was at offset 4.
  ASSERT_TRUE(f->Truncate(3).ok());
  ASSERT_TRUE(f->Truncate(5).ok());
  ASSERT_TRUE(f->ReadAt(0, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), std::string("ab\0\0\0", 5));
  ASSERT_TRUE(f->Flush().ok());
  ASSERT_TRUE(f->Close().ok());

  // After Close the File object still exists, but every call on it reports kInvalidHandle, a
  // second Close included.
  EXPECT_EQ(f->Close().kind(), IoError::kInvalidHandle);
  EXPECT_EQ(f->ReadAt(0, buf, 1, &n).kind(), IoError::kInvalidHandle);
  EXPECT_EQ(f->WriteAt(0, buf, 1, &n).kind(), IoError::kInvalidHandle);
  EXPECT_EQ(f->Lock(0, 1).kind(), IoError::kInvalidHandle);

  ASSERT_TRUE(env_->GetFileSize(Path("data.bin"), &size).ok());
  EXPECT_EQ(size, 5u);
  // Reopening into the same unique_ptr replaces the closed File. A read-only handle refuses writes
  // and truncation with kAccessDenied.
  ASSERT_TRUE(Open("data.bin", Access::kReadOnly, Share::kShared, &f).ok());
  EXPECT_EQ(f->WriteAt(0, "x", 1, &n).kind(), IoError::kAccessDenied);
  EXPECT_EQ(f->Truncate(0).kind(), IoError::kAccessDenied);
  ASSERT_TRUE(f->ReadAt(0, buf, 2, &n).ok());
  EXPECT_EQ(std::string(buf, n), "ab");
}

TEST_P(EnvConformanceTest, ErrorKinds) {
  MakeFile("plain.dat");
  ASSERT_TRUE(env_->CreateDirectories(Path("dir")).ok());
  std::unique_ptr<File> f;
  std::uint64_t size = 0;
  struct Case {
    const char* what;
    IoStatus status;
    IoError expected;
  };
  // Every call runs, in order, while the array is built and before any result is checked; none may
  // succeed, so f stays null. kFileNotFound means the directory exists but the entry does not.
  // kPathNotFound means a directory on the way is missing or is a file, or that the path is empty.
  const Case cases[] = {
      {"open missing file", Open("missing.dat", Access::kReadOnly, Share::kShared, &f),
       IoError::kFileNotFound},
      {"open in missing directory", Open("nodir/x.dat", Access::kReadWrite, Share::kExclusive, &f),
       IoError::kPathNotFound},
      {"open below a file", Open("plain.dat/x.dat", Access::kReadOnly, Share::kShared, &f),
       IoError::kPathNotFound},
      {"open a directory", Open("dir", Access::kReadOnly, Share::kShared, &f),
       IoError::kAccessDenied},
      {"create in missing directory", env_->CreateFile(Path("nodir/x.dat"), &f),
       IoError::kPathNotFound},
      {"delete missing file", env_->DeleteFile(Path("missing.dat")), IoError::kFileNotFound},
      {"delete in missing directory", env_->DeleteFile(Path("nodir/x.dat")),
       IoError::kPathNotFound},
      {"delete a directory", env_->DeleteFile(Path("dir")), IoError::kAccessDenied},
      {"size of missing file", env_->GetFileSize(Path("missing.dat"), &size),
       IoError::kFileNotFound},
      {"rename missing file", env_->RenameFile(Path("missing.dat"), Path("x.dat")),
       IoError::kFileNotFound},
      {"rename into missing directory", env_->RenameFile(Path("plain.dat"), Path("nodir/x.dat")),
       IoError::kPathNotFound},
      {"current directory missing", env_->SetCurrentDirectory(Path("nodir/deeper")),
       IoError::kPathNotFound},
      {"open the empty path", env_->OpenFile("", Access::kReadOnly, Share::kShared, &f),
       IoError::kPathNotFound},
      {"create the empty path", env_->CreateFile("", &f), IoError::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.kind(), c.expected)
        << c.what << ": got " << IoErrorName(c.status.kind()) << " (os error "
        << c.status.os_error() << ")";
  }
  EXPECT_FALSE(f);
  EXPECT_TRUE(env_->FileExists(Path("plain.dat")));  // nothing above touched it
  // The empty path names neither a file nor a directory.
  EXPECT_FALSE(env_->FileExists(""));
  EXPECT_FALSE(env_->DirectoryExists(""));
}

TEST_P(EnvConformanceTest, NamesAreFoundCaseInsensitively) {
  ASSERT_TRUE(env_->CreateDirectories(Path("Daten")).ok());
  MakeFile("Daten/M001.dat", "12345");

  std::unique_ptr<File> f;
  // The root joined with backslashes and a different case still reaches the file, so both
  // separators are accepted.
  ASSERT_TRUE(env_->OpenFile(harness_->root() + "\\DATEN\\m001.DAT", Access::kReadOnly,
                             Share::kShared, &f)
                  .ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_TRUE(env_->FileExists(Path("daten/M001.DAT")));
  EXPECT_TRUE(env_->DirectoryExists(Path("DATEN")));
  // A trailing separator after a directory name is accepted.
  EXPECT_TRUE(env_->DirectoryExists(Path("DATEN/")));
  EXPECT_FALSE(env_->DirectoryExists(Path("daten/m001.dat")));
  std::uint64_t size = 0;
  ASSERT_TRUE(env_->GetFileSize(Path("DaTeN/m001.dat"), &size).ok());
  EXPECT_EQ(size, 5u);

  // Creating under another spelling replaces the file instead of adding one.
  MakeFile("DATEN/m001.DAT", "ab");
  // The replaced file keeps its first spelling, M001.dat.
  EXPECT_EQ(Names("daten/*", kFiles), std::vector<std::string>{"M001.dat"});
  ASSERT_TRUE(env_->GetFileSize(Path("Daten/M001.dat"), &size).ok());
  EXPECT_EQ(size, 2u);

  // A new directory below an existing one in another spelling goes into it.
  ASSERT_TRUE(env_->CreateDirectories(Path("DATEN/Sub/Deeper")).ok());
  // CreateDirectories reused Daten instead of adding a DATEN beside it.
  EXPECT_EQ(Names("*", kDirectories), std::vector<std::string>{"Daten"});
  EXPECT_TRUE(env_->DirectoryExists(Path("daten/sub/deeper")));

  // Renaming to another spelling of the same name changes the spelling.
  ASSERT_TRUE(env_->RenameFile(Path("daten/m001.dat"), Path("Daten/M001.DAT")).ok());
  // Renaming a file onto another spelling of its own name is not a replace; the single entry just
  // takes the new spelling.
  EXPECT_EQ(Names("daten/*", kFiles), std::vector<std::string>{"M001.DAT"});

  ASSERT_TRUE(env_->DeleteFile(Path("DATEN/M001.dat")).ok());
  EXPECT_FALSE(env_->FileExists(Path("Daten/M001.DAT")));
}

TEST_P(EnvConformanceTest, ShareModesBetweenHandles) {
  MakeFile("s.dat", "x");
  struct Case {
    Access first_access;
    Share first_share;
    Access second_access;
    Share second_share;
    bool second_opens;
  };
  // Two handles coexist only when both ask for shared access. An exclusive request on either side
  // makes the second open fail, whatever the access modes.
  const Case cases[] = {
      {Access::kReadWrite, Share::kShared, Access::kReadWrite, Share::kShared, true},
      {Access::kReadOnly, Share::kShared, Access::kReadWrite, Share::kShared, true},
      {Access::kReadWrite, Share::kShared, Access::kReadOnly, Share::kExclusive, false},
      {Access::kReadOnly, Share::kShared, Access::kReadWrite, Share::kExclusive, false},
      {Access::kReadOnly, Share::kExclusive, Access::kReadOnly, Share::kShared, false},
      {Access::kReadWrite, Share::kExclusive, Access::kReadWrite, Share::kExclusive, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> first, second;
    ASSERT_TRUE(Open("s.dat", c.first_access, c.first_share, &first).ok());
    // Opened under another spelling to show that sharing is tracked per file, not per name.
    const IoStatus s = Open("S.DAT", c.second_access, c.second_share, &second);
    if (c.second_opens) {
      EXPECT_TRUE(s.ok()) << IoErrorName(s.kind());
    } else {
      EXPECT_EQ(s.kind(), IoError::kSharingViolation);
      EXPECT_FALSE(second);
    }
    // Both the refused and the granted second handles are dropped before the first is closed. The
    // next iteration opens s.dat again, so the loop relies on a destroyed File releasing its open.
    second.reset();
    ASSERT_TRUE(first->Close().ok());
    // Once the first handle is closed the second open works.
    ASSERT_TRUE(Open("S.DAT", c.second_access, c.second_share, &second).ok());
  }

  // An open file is neither replaced, deleted nor renamed (over).
  MakeFile("other.dat", "o");
  std::unique_ptr<File> held, created;
  ASSERT_TRUE(Open("s.dat", Access::kReadOnly, Share::kShared, &held).ok());
  // Even a shared read-only handle blocks replacing, deleting and renaming s.dat, whether it is
  // the source or the target, and the file keeps its 1 byte.
  EXPECT_EQ(env_->CreateFile(Path("s.dat"), &created).kind(), IoError::kSharingViolation);
  EXPECT_EQ(env_->DeleteFile(Path("s.dat")).kind(), IoError::kSharingViolation);
  EXPECT_EQ(env_->RenameFile(Path("s.dat"), Path("t.dat")).kind(), IoError::kSharingViolation);
  EXPECT_EQ(env_->RenameFile(Path("other.dat"), Path("s.dat")).kind(),
            IoError::kSharingViolation);
  std::uint64_t size = 0;
  ASSERT_TRUE(env_->GetFileSize(Path("s.dat"), &size).ok());
  EXPECT_EQ(size, 1u);
  ASSERT_TRUE(held->Close().ok());
  // With no handle open, renaming onto an existing file replaces it.
  EXPECT_TRUE(env_->RenameFile(Path("other.dat"), Path("s.dat")).ok());
  EXPECT_FALSE(env_->FileExists(Path("other.dat")));
}

TEST_P(EnvConformanceTest, ByteRangeLocksBelongToTheirHandle) {
  MakeFile("dialog.dia", "1");
  std::unique_ptr<File> a, b, c;
  ASSERT_TRUE(Open("dialog.dia", Access::kReadWrite, Share::kShared, &a).ok());
  ASSERT_TRUE(Open("dialog.dia", Access::kReadWrite, Share::kShared, &b).ok());

  // a holds bytes 10 to 14. b conflicts at 12 and with 0..10, but 15 and 9 only touch the range
  // and do not overlap it.
  ASSERT_TRUE(a->Lock(10, 5).ok());
  EXPECT_EQ(b->Lock(12, 1).kind(), IoError::kLockViolation);
  EXPECT_EQ(b->Lock(0, 11).kind(), IoError::kLockViolation);
  EXPECT_TRUE(b->Lock(15, 1).ok());  // adjacent, not overlapping
  EXPECT_TRUE(b->Lock(9, 1).ok());
  // Locks do not stack, not even on the own handle.
  EXPECT_EQ(a->Lock(14, 2).kind(), IoError::kLockViolation);
  EXPECT_EQ(a->Lock(10, 5).kind(), IoError::kLockViolation);

  // Unlock releases exactly a range the handle holds.
  EXPECT_EQ(a->Unlock(10, 4).kind(), IoError::kOther);
  EXPECT_EQ(b->Unlock(10, 5).kind(), IoError::kOther);
  ASSERT_TRUE(a->Unlock(10, 5).ok());
  EXPECT_EQ(a->Unlock(10, 5).kind(), IoError::kOther);
  EXPECT_TRUE(b->Lock(12, 1).ok());

  EXPECT_EQ(a->Lock(0, 0).kind(), IoError::kOther);  // an empty range is refused

  // Closing one handle releases its locks and never another handle's.
  ASSERT_TRUE(a->Lock(100, 10).ok());
  ASSERT_TRUE(Open("dialog.dia", Access::kReadWrite, Share::kShared, &c).ok());
  ASSERT_TRUE(a->Close().ok());
  EXPECT_TRUE(c->Lock(100, 10).ok());
  EXPECT_EQ(c->Lock(15, 1).kind(), IoError::kLockViolation);
  EXPECT_EQ(c->Lock(12, 1).kind(), IoError::kLockViolation);
}

TEST_P(EnvConformanceTest, ExclusiveLocksOnReadOnlyHandles) {
  MakeFile("dialog.dia", "1");
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(Open("dialog.dia", Access::kReadOnly, Share::kShared, &a).ok());
  ASSERT_TRUE(Open("dialog.dia", Access::kReadOnly, Share::kShared, &b).ok());
  // Locks exclude other handles even when both handles are read-only; the ranges 3..4 and 5 touch
  // without overlapping.
  ASSERT_TRUE(a->Lock(3, 2).ok());
  EXPECT_EQ(b->Lock(4, 1).kind(), IoError::kLockViolation);
  ASSERT_TRUE(b->Lock(5, 1).ok());
  ASSERT_TRUE(a->Unlock(3, 2).ok());
  EXPECT_TRUE(b->Lock(4, 1).ok());
  char c = 0;
  std::size_t n = 0;
  ASSERT_TRUE(a->ReadAt(0, &c, 1, &n).ok());  // still an ordinary read-only handle
  EXPECT_EQ(c, '1');
  EXPECT_EQ(a->WriteAt(0, "2", 1, &n).kind(), IoError::kAccessDenied);
}

TEST_P(EnvConformanceTest, LocksNearAndBeyondTwoGigabytes) {
  MakeFile("dialog.dia", "1");
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(Open("dialog.dia", Access::kReadWrite, Share::kShared, &a).ok());
  ASSERT_TRUE(Open("dialog.dia", Access::kReadOnly, Share::kShared, &b).ok());
  // kLastMark is 2^31 - 1. The probe range starts at 2147418113 and has length 65535, so it spans
  // offsets 2147418113 to 2147483647 and contains both kLastMark and kLastMark - 17.
  constexpr std::uint64_t kLastMark = 2147483647;  // station mark of station 0
  ASSERT_TRUE(a->Lock(kLastMark - 17, 1).ok());
  EXPECT_EQ(b->Lock(kLastMark - 17, 1).kind(), IoError::kLockViolation);
  EXPECT_TRUE(b->Lock(kLastMark - 18, 1).ok());
  EXPECT_TRUE(b->Lock(kLastMark, 1).ok());
  // The activity probe covers all station marks.
  EXPECT_EQ(a->Lock(2147418113, 65535).kind(), IoError::kLockViolation);
  ASSERT_TRUE(b->Unlock(kLastMark - 18, 1).ok());
  ASSERT_TRUE(b->Unlock(kLastMark, 1).ok());
  // After b releases its bytes, the probe still fails on a's byte, and it succeeds only once a
  // unlocks that byte.
  EXPECT_EQ(b->Lock(2147418113, 65535).kind(), IoError::kLockViolation);  // a's mark
  ASSERT_TRUE(a->Unlock(kLastMark - 17, 1).ok());
  EXPECT_TRUE(b->Lock(2147418113, 65535).ok());

  // Past 2^31 and 2^32.
  constexpr std::uint64_t kFar = (std::uint64_t{1} << 32) + 10;
  ASSERT_TRUE(a->Lock(std::uint64_t{1} << 31, 1).ok());
  ASSERT_TRUE(a->Lock(kFar, 4).ok());
  EXPECT_EQ(b->Lock(kFar + 3, 1).kind(), IoError::kLockViolation);
  EXPECT_TRUE(b->Lock(kFar + 4, 1).ok());
  // b locks 10..13 while a holds kFar..kFar+3; this works only if offsets keep their upper bits.
  EXPECT_TRUE(b->Lock(kFar - (std::uint64_t{1} << 32), 4).ok());  // no wrap-around at 2^32
  std::uint64_t size = 0;
  ASSERT_TRUE(a->Size(&size).ok());
  EXPECT_EQ(size, 1u);  // locks beyond the end do not grow the file
}

TEST_P(EnvConformanceTest, FindFilesPatternsKindsAndHiddenEntries) {
  for (const char* name : {"a.DAT", "b.dat", "c.txt", "noext", ".hidden.dat", "123456_Verein.CLB",
                           "12345_Verein.CLB", "654321_verein.clb"}) {
    MakeFile(name, "abc");
  }
  ASSERT_TRUE(env_->CreateDirectories(Path("Sub.dat")).ok());
  ASSERT_TRUE(env_->CreateDirectories(Path(".git")).ok());
  harness_->Hide(".hidden.dat");
  harness_->Hide(".git");

  using V = std::vector<std::string>;
  // Patterns match case-insensitively while names come back in their stored spelling, and kinds
  // selects files, directories or both.
  EXPECT_EQ(Names("*.dat", kFiles), (V{"a.DAT", "b.dat"}));
  EXPECT_EQ(Names("*.dat", kFiles | kDirectories), (V{"a.DAT", "b.dat", "Sub.dat"}));
  EXPECT_EQ(Names("*.dat", kDirectories), (V{"Sub.dat"}));
  // Each ? matches exactly one character, so the five-digit name is left out.
  EXPECT_EQ(Names("??????_Verein.CLB", kFiles), (V{"123456_Verein.CLB", "654321_verein.clb"}));
  EXPECT_EQ(Names("?.*", kFiles), (V{"a.DAT", "b.dat", "c.txt"}));
  // The 8 files made above minus the hidden one give 7, noext among them.
  EXPECT_EQ(Names("*.*", kFiles).size(), 7u);  // names without a dot included
  // The 7 visible files plus Sub.dat; .git is hidden.
  EXPECT_EQ(Names("*", kFiles | kDirectories).size(), 8u);
  EXPECT_EQ(Names("NOEXT", kFiles), (V{"noext"}));
  // Hidden entries stay out of the results even when they are named exactly.
  EXPECT_TRUE(Names(".hidden.dat", kFiles).empty());
  EXPECT_TRUE(Names("*.git", kDirectories).empty());
  // A missing directory yields an empty list, not an error.
  EXPECT_TRUE(Names("missing/*", kFiles | kDirectories).empty());

  const std::vector<DirEntry> entries = env_->FindFiles(Path("A.DAT"), kFiles);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_FALSE(entries[0].is_directory);
}

TEST_P(EnvConformanceTest, DirectoriesAndCurrentDirectory) {
  // Intermediate directories are created as needed. An existing directory is not an error, but a
  // file in the way is.
  ASSERT_TRUE(env_->CreateDirectories(Path("one/two/three")).ok());
  EXPECT_TRUE(env_->DirectoryExists(Path("one/two/three")));
  EXPECT_TRUE(env_->CreateDirectories(Path("one/two")).ok());  // exists already
  MakeFile("one/file");
  EXPECT_FALSE(env_->CreateDirectories(Path("one/file")).ok());
  EXPECT_FALSE(env_->CreateDirectories(Path("one/file/below")).ok());
  // FileExists is true for directories as well.
  EXPECT_TRUE(env_->FileExists(Path("one/two")));  // a directory counts
  EXPECT_FALSE(env_->FileExists(Path("one/nothing")));

  // Backslashes and a different case still resolve to the stored one/two.
  ASSERT_TRUE(env_->SetCurrentDirectory(Path("ONE\\Two")).ok());
  const std::string cwd = env_->GetCurrentDirectory();
  const std::string tail = kPathSeparator + std::string("one") + kPathSeparator + "two";
  ASSERT_GE(cwd.size(), tail.size());
#ifdef _WIN32
  // Windows keeps the spelling it was given.
  EXPECT_TRUE(EqualNoCase(cwd.substr(cwd.size() - tail.size()), tail)) << cwd;
#else
  EXPECT_EQ(cwd.substr(cwd.size() - tail.size()), tail);  // spelled as stored, no separator at the end
#endif
  std::unique_ptr<File> f;
  // Relative paths resolve against the new current directory, .. with a backslash included.
  ASSERT_TRUE(env_->CreateFile("relative.dat", &f).ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_TRUE(env_->FileExists(Path("one/two/relative.dat")));
  EXPECT_TRUE(env_->FileExists("three"));
  EXPECT_TRUE(env_->FileExists("..\\file"));
  // Only relative.dat matches *.dat in one/two.
  EXPECT_EQ(env_->FindFiles("*.dat", kFiles).size(), 1u);

  std::uint64_t free_bytes = 0;
  EXPECT_TRUE(env_->FreeSpace(Path("one"), &free_bytes).ok());
  EXPECT_GT(free_bytes, 0u);
}

TEST_P(EnvConformanceTest, RenameReplacesTheTarget) {
  MakeFile("a.tmp", "new");
  MakeFile("a.dat", "old");
  // The rename replaces a.dat, which is spelled differently, and the remaining entry keeps the
  // target's old spelling, a.dat.
  ASSERT_TRUE(env_->RenameFile(Path("a.tmp"), Path("A.DAT")).ok());
  EXPECT_FALSE(env_->FileExists(Path("a.tmp")));
  std::unique_ptr<File> f;
  ASSERT_TRUE(Open("a.dat", Access::kReadOnly, Share::kShared, &f).ok());
  char buf[8];
  std::size_t n = 0;
  ASSERT_TRUE(f->ReadAt(0, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), "new");
  EXPECT_EQ(Names("*", kFiles), std::vector<std::string>{"a.dat"});
}

TEST_P(EnvConformanceTest, IniFilesThroughTheEnv) {
  // The file name, section and key match case-insensitively. Spaces around a value are dropped,
  // quotes are removed and the Windows-1252 byte is kept unchanged.
  MakeFile("ZOZAziror.ini", "[FUSION]\r\nBANK_BLZ = 12345678 \r\nBANK_NAME=\"Bank \xE4\"\r\n");
  EXPECT_EQ(env_->ReadIniString(Path("zozaziror.INI"), "fusion", "bank_blz", "-"), "12345678");
  EXPECT_EQ(env_->ReadIniString(Path("ZOZAziror.ini"), "FUSION", "BANK_NAME", "-"), "Bank \xE4");
  EXPECT_EQ(env_->ReadIniString(Path("ZOZAziror.ini"), "FUSION", "BANK_BIC", "-"), "-");
  // A missing key or a missing file gives the default.
  EXPECT_EQ(env_->ReadIniString(Path("missing.ini"), "FUSION", "BANK_BLZ", "def"), "def");
}

// Native comes first, then Mem; each lambda builds a new harness whenever a test starts.
std::vector<EnvKind> Kinds() {
  std::vector<EnvKind> kinds;
  kinds.push_back({"Native", [] { return std::unique_ptr<Harness>(new NativeHarness); }});
  kinds.push_back({"Mem", [] { return std::unique_ptr<Harness>(new MemHarness); }});
  return kinds;
}

// Names the instances by EnvKind::name, so each test is reported once with the Native suffix and
// once with the Mem suffix.
INSTANTIATE_TEST_SUITE_P(Envs, EnvConformanceTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<EnvKind>& kind) {
                           return std::string(kind.param.name);
                         });

}  // namespace
}  // namespace zoz::platform
