// The Win32 Env against the real Windows API: error numbers, share modes,
// byte-range locks between handles and between processes, the registry,
// directory search with attribute filters, INI files, free space, the
// command line, top-level windows.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/win32/win32_support.h"
#include "platform/win32/windows_api.h"
#include "win32_temp_dir.h"

#include <shellapi.h>  // CommandLineToArgvW

namespace zoz::platform {
namespace {

using win32::Narrow;
using win32::Widen;

// ---- a second process: this test program started again in a child mode ----
//
// "<exe> --zoz-child <mode> ..." does one thing and exits before GoogleTest
// starts. Exit code 0 is success, 33 a lock violation, 1 anything else.
//   lock <file> <offset> <length>        try the lock, release it, exit
//   lock-and-exit <file> <offset> <length>  take the lock and exit holding it
//   args <expected>...                   compare Env::CommandLineArgs()

int ChildLock(const std::vector<std::string>& args, bool release) {
  // Exactly three arguments are needed: file, offset and length. Any other count exits with the
  // generic 1.
  if (args.size() != 3) return 1;
  std::unique_ptr<File> file;
  // The file is opened shared and read-write so the child can open it while the parent's handle is
  // open; only the byte-range lock is meant to conflict.
  if (!Env::Default()->OpenFile(args[0], Access::kReadWrite, Share::kShared, &file).ok()) return 1;
  // Offset and length arrive as decimal text written by Number in the parent.
  std::uint64_t offset = std::stoull(args[1]);
  std::uint64_t length = std::stoull(args[2]);
  IoStatus status = file->Lock(offset, length);
  // A lock conflict exits with 33, the same number the lock-violation status carries in these
  // tests, so the parent can tell a conflict from any other failure.
  if (!status.ok()) return status.kind() == IoError::kLockViolation ? 33 : 1;
  // In lock mode the range is released before returning. In lock-and-exit mode it stays held, so
  // the parent can see it dropped when the process ends.
  if (release && !file->Unlock(offset, length).ok()) return 1;
  return 0;
}

// Example: RunChild({L"args", L"one"}) starts the child with --zoz-child, args and one after the
// program path, and expected holds just "one". So CommandLineArgs must give exactly three entries,
// with "one" at index 2.
int ChildArgs(const std::vector<std::string>& expected) {
  std::vector<std::string> args = Env::Default()->CommandLineArgs();
  // The child's own switches come first.
  if (args.size() != expected.size() + 2) return 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (args[i + 2] != expected[i]) return 1;
  }
  return 0;
}

// Its constructor runs while the global below is initialized, before main and so before GoogleTest
// starts. In child mode it ends the process there; otherwise it returns and the normal test run
// goes on.
struct ChildMode {
  ChildMode() {
    int count = 0;
    // This reads the wide command line, not the narrow argv, so arguments outside the code page
    // arrive intact. The array is freed with LocalFree on every path that got one.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return;
    // Fewer than three entries cannot hold program, switch and mode.
    if (count < 3 || std::wstring_view(argv[1]) != L"--zoz-child") {
      LocalFree(argv);
      return;
    }
    std::string mode = Narrow(argv[2]);
    std::vector<std::string> rest;
    for (int i = 3; i < count; ++i) rest.push_back(Narrow(argv[i]));
    LocalFree(argv);
    // An unknown mode keeps the code 1.
    int code = 1;
    if (mode == "lock") code = ChildLock(rest, true);
    if (mode == "lock-and-exit") code = ChildLock(rest, false);
    if (mode == "args") code = ChildArgs(rest);
    // ExitProcess ends the child without returning to main, so no test ever runs inside a child.
    ExitProcess(static_cast<UINT>(code));
  }
};
// The object exists only for its constructor's effect.
const ChildMode child_mode;

std::wstring Quote(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  // A trailing backslash would escape the closing quote.
  if (!arg.empty() && arg.back() == L'\\') quoted += L'\\';
  return quoted + L"\"";
}

// Runs this program with --zoz-child and the arguments; its exit code, or -1.
int RunChild(const std::vector<std::wstring>& args) {
  // GetModuleFileNameW returns the buffer size when it truncates, so a length of MAX_PATH or more
  // is treated as failure.
  wchar_t exe[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return -1;
  // The program path is quoted too, because it is also the first token of the command line.
  std::wstring command = Quote(exe) + L" --zoz-child";
  for (const std::wstring& arg : args) command += L" " + Quote(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // command.data() is passed as a writable buffer because CreateProcessW may modify the command
  // line. Handles are not inherited, so the child opens the file on its own.
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  // The wait ends after 60 seconds at most, and the exit code is read afterwards whether or not
  // the child has finished.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 1;
  // If the exit code cannot be read, -1 is returned, the same as when the process cannot be
  // started.
  if (!GetExitCodeProcess(process.hProcess, &code)) code = static_cast<DWORD>(-1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Gives the decimal text that ChildLock reads back with std::stoull.
std::wstring Number(std::uint64_t n) { return std::to_wstring(n); }

// ---- a scratch directory ----

class Win32EnvTest : public ::testing::Test {
 protected:
  // An empty path fails the test here, before any file is touched.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    wide_dir_ = temp_.wide_path();
  }

  // This joins with a backslash. Callers may pass names that contain further backslashes or
  // forward slashes.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  std::wstring WidePath(const std::wstring& name) const { return wide_dir_ + L"\\" + name; }

  // The file is created through Env and closed again before the helper returns. A failed ASSERT
  // here returns from this helper only, not from the calling test.
  void WriteFileBytes(const std::string& name, const std::string& bytes) {
    std::unique_ptr<File> file;
    ASSERT_TRUE(env_->CreateFile(Path(name), &file).ok());
    std::size_t put = 0;
    ASSERT_TRUE(file->Write(bytes.data(), bytes.size(), &put).ok());
    ASSERT_TRUE(file->Close().ok());
  }

  // On failure this records a non-fatal failure naming the error kind and Windows number, then
  // returns null; callers check for null themselves.
  std::unique_ptr<File> Open(const std::string& name, Access access, Share share) {
    std::unique_ptr<File> file;
    IoStatus status = env_->OpenFile(Path(name), access, share, &file);
    EXPECT_TRUE(status.ok()) << IoErrorName(status.kind()) << " " << status.os_error();
    return file;
  }

  Env* env_ = Env::Default();
  // SetUp copies its narrow and wide paths into dir_ and wide_dir_.
  testing::TempDir temp_;
  std::wstring wide_dir_;
  std::string dir_;
};

// ---- errors ----

TEST(Win32ErrorsTest, WindowsErrorNumbersMapToKinds) {
  struct Case {
    unsigned long code;
    IoError kind;
  };
  // Some numbers share a kind: 8 and 12 both give kNoMemory, and 53 gives kPathNotFound like 3. 87
  // has no kind of its own and yields kOther.
  const Case cases[] = {
      {2, IoError::kFileNotFound},      {3, IoError::kPathNotFound},
      {4, IoError::kTooManyOpenFiles},  {5, IoError::kAccessDenied},
      {6, IoError::kInvalidHandle},     {8, IoError::kNoMemory},
      {12, IoError::kNoMemory},         {32, IoError::kSharingViolation},
      {33, IoError::kLockViolation},    {53, IoError::kPathNotFound},
      {112, IoError::kDiskFull},        {87, IoError::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::ErrorKind(c.code), c.kind) << c.code;
    // Failure keeps the raw Windows number in os_error next to the mapped kind.
    IoStatus status = win32::Failure(c.code);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.os_error(), static_cast<int>(c.code));
  }
  // A failure never reads as success, even when the API left no number.
  EXPECT_FALSE(win32::Failure(0).ok());
}

// A missing file and a file in a missing directory give different numbers, 2 and 3, and in both
// cases the out pointer stays null.
TEST_F(Win32EnvTest, OpenReportsWindowsErrorNumbers) {
  std::unique_ptr<File> file;
  IoStatus status = env_->OpenFile(Path("missing.dat"), Access::kReadOnly, Share::kShared, &file);
  EXPECT_EQ(status.kind(), IoError::kFileNotFound);
  EXPECT_EQ(status.os_error(), 2);
  EXPECT_EQ(file, nullptr);
  status = env_->OpenFile(Path("no-dir\\missing.dat"), Access::kReadOnly, Share::kShared, &file);
  EXPECT_EQ(status.kind(), IoError::kPathNotFound);
  EXPECT_EQ(status.os_error(), 3);
}

// ---- texts through code page 1252 ----

TEST(Win32TextTest, Cp1252CrossesTheWideApiThroughTheCodePage) {
  // ü, €, the undefined 0x81, and the C1/G1 bytes around them.
  const std::string cp1252 = "M\xFC" "ller \x80 \x81 \x9F \xA0 \xFF";
  // These are the characters that the Windows-1252 code page maps each byte to. The undefined 0x81
  // crosses as U+0081 in both directions, so the round trip stays exact.
  const std::wstring wide = L"M\u00FCller \u20AC \u0081 \u0178 \u00A0 \u00FF";
  EXPECT_EQ(Widen(cp1252), wide);
  // exact reports whether every wide character had a byte of its own.
  bool exact = false;
  EXPECT_EQ(Narrow(wide, &exact), cp1252);
  EXPECT_TRUE(exact);
  // Outside the code page: '?', never a look-alike letter.
  EXPECT_EQ(Narrow(L"\u0141\u00F3d\u017A", &exact), "?\xF3" "d?");
  EXPECT_FALSE(exact);
  // WidePath also turns forward slashes into backslashes.
  EXPECT_EQ(win32::WidePath("C:/Daten/M\xFC"), L"C:\\Daten\\M\u00FC");
}

TEST_F(Win32EnvTest, FileNamesInCp1252) {
  const std::string name = "M\xFCller \x80.txt";
  WriteFileBytes(name, "x");
  // A look through the wide API shows the name was stored in its Unicode form, not as the raw
  // bytes.
  EXPECT_NE(GetFileAttributesW(WidePath(L"M\u00FCller \u20AC.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
  // The pattern differs in case from the stored name, including the non-ASCII letter, and the
  // search returns the name as stored, in Windows-1252.
  std::vector<DirEntry> found = env_->FindFiles(Path("m\xDCLLER*"), kFiles);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, name);
  EXPECT_TRUE(env_->FileExists(Path(name)));
}

TEST_F(Win32EnvTest, NameOutsideTheCodePageIsFoundUnderANameThatOpens) {
  HANDLE handle = CreateFileW(WidePath(L"\u0141\u00F3d\u017A-long-file-name.txt").c_str(),
                              GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  std::vector<DirEntry> found = env_->FindFiles(Path("*.txt"), kFiles);
  ASSERT_EQ(found.size(), 1u);
  // A '?' means the long name was narrowed with a loss and no short name took its place, so the
  // open below could not work; the test is skipped in that case.
  if (found[0].name.find('?') != std::string::npos) {
    GTEST_SKIP() << "the file system gives no short names";
  }
  std::unique_ptr<File> file;
  EXPECT_TRUE(env_->OpenFile(Path(found[0].name), Access::kReadOnly, Share::kShared, &file).ok())
      << found[0].name;
}

// ---- files ----

TEST_F(Win32EnvTest, PositionedTransfersLeaveTheCurrentPositionAlone) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_->CreateFile(Path("pos.dat"), &file).ok());
  std::size_t n = 0;
  ASSERT_TRUE(file->Write("abcdef", 6, &n).ok());
  char buf[8] = {};
  // ReadAt reads at an offset without moving the current position, which stays at 6 after the
  // write.
  ASSERT_TRUE(file->ReadAt(1, buf, 3, &n).ok());
  EXPECT_EQ(std::string(buf, n), "bcd");
  ASSERT_TRUE(file->WriteAt(0, "A", 1, &n).ok());
  // Truncating to 3 bytes leaves the position at 6, beyond the new end.
  ASSERT_TRUE(file->Truncate(3).ok());
  std::uint64_t pos = 0;
  ASSERT_TRUE(file->Tell(&pos).ok());
  EXPECT_EQ(pos, 6u);
  // Writing at the current position, past the end, fills the gap with zeros.
  ASSERT_TRUE(file->Write("Z", 1, &n).ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size).ok());
  // Position 6 plus one byte gives a size of 7: "Abc", three zero bytes, then "Z".
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(file->ReadAt(0, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), std::string("Abc\0\0\0Z", 7));
  // Reading at the end succeeds with zero bytes instead of failing.
  ASSERT_TRUE(file->ReadAt(7, buf, 4, &n).ok());
  EXPECT_EQ(n, 0u);
  // Seek sets the position Read uses. From 2 it reads "c" and the first zero byte.
  ASSERT_TRUE(file->Seek(2).ok());
  ASSERT_TRUE(file->Read(buf, 2, &n).ok());
  EXPECT_EQ(std::string(buf, n), "c" + std::string(1, '\0'));
  ASSERT_TRUE(file->Flush().ok());
  ASSERT_TRUE(file->Close().ok());
  // After Close the object still accepts calls, but each one reports invalid handle, error 6, and
  // so does a second Close.
  IoStatus status = file->ReadAt(0, buf, 1, &n);
  EXPECT_EQ(status.kind(), IoError::kInvalidHandle);
  EXPECT_EQ(status.os_error(), 6);
  EXPECT_EQ(file->Close().kind(), IoError::kInvalidHandle);
}

TEST_F(Win32EnvTest, ShareModesDecideWhetherASecondOpenSucceeds) {
  WriteFileBytes("shared.dat", "0123456789");
  struct Case {
    Access first_access;
    Share first_share;
    Access second_access;
    Share second_share;
    bool second_opens;
  };
  // The second open fails whenever either side asks for exclusive use, whatever the access. Two
  // shared opens succeed even when both write.
  const Case cases[] = {
      {Access::kReadWrite, Share::kShared, Access::kReadWrite, Share::kShared, true},
      {Access::kReadOnly, Share::kShared, Access::kReadWrite, Share::kShared, true},
      {Access::kReadWrite, Share::kExclusive, Access::kReadOnly, Share::kShared, false},
      {Access::kReadOnly, Share::kExclusive, Access::kReadOnly, Share::kExclusive, false},
      {Access::kReadWrite, Share::kShared, Access::kReadOnly, Share::kExclusive, false},
      {Access::kReadOnly, Share::kShared, Access::kReadWrite, Share::kExclusive, false},
  };
  for (const Case& c : cases) {
    // first and second go out of scope at the end of each pass, so their handles are closed before
    // the next case opens the file.
    std::unique_ptr<File> first = Open("shared.dat", c.first_access, c.first_share);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<File> second;
    IoStatus status = env_->OpenFile(Path("shared.dat"), c.second_access, c.second_share, &second);
    // &c - cases prints the index of the failing case.
    EXPECT_EQ(status.ok(), c.second_opens) << &c - cases;
    if (!c.second_opens) {
      EXPECT_EQ(status.kind(), IoError::kSharingViolation) << &c - cases;
      EXPECT_EQ(status.os_error(), 32) << &c - cases;
      EXPECT_EQ(second, nullptr);
    }
  }
}

TEST_F(Win32EnvTest, AnOpenFileCannotBeReplacedDeletedOrRenamed) {
  WriteFileBytes("open.dat", "data");
  std::unique_ptr<File> file = Open("open.dat", Access::kReadWrite, Share::kShared);
  ASSERT_NE(file, nullptr);
  std::unique_ptr<File> created;
  // While a handle is open, creating over the file, deleting it and renaming it all fail with a
  // sharing violation.
  EXPECT_EQ(env_->CreateFile(Path("open.dat"), &created).kind(), IoError::kSharingViolation);
  EXPECT_EQ(env_->DeleteFile(Path("open.dat")).kind(), IoError::kSharingViolation);
  EXPECT_EQ(env_->RenameFile(Path("open.dat"), Path("moved.dat")).kind(),
            IoError::kSharingViolation);
  ASSERT_TRUE(file->Close().ok());
  // After Close, the same rename and delete succeed.
  EXPECT_TRUE(env_->RenameFile(Path("open.dat"), Path("moved.dat")).ok());
  EXPECT_TRUE(env_->DeleteFile(Path("moved.dat")).ok());
  EXPECT_FALSE(env_->FileExists(Path("moved.dat")));
}

// ---- byte-range locks ----

TEST_F(Win32EnvTest, LocksConflictBetweenTwoHandles) {
  WriteFileBytes("dialog.dat", std::string(100, 'x'));
  std::unique_ptr<File> a = Open("dialog.dat", Access::kReadWrite, Share::kShared);
  std::unique_ptr<File> b = Open("dialog.dat", Access::kReadWrite, Share::kShared);
  ASSERT_TRUE(a && b);
  // a holds bytes 3 to 12, since 3 + 10 = 13. So byte 12 is refused to b with error 33, while 13
  // to 17 start right after it.
  ASSERT_TRUE(a->Lock(3, 10).ok());
  IoStatus status = b->Lock(12, 1);
  EXPECT_EQ(status.kind(), IoError::kLockViolation);
  EXPECT_EQ(status.os_error(), 33);
  EXPECT_TRUE(b->Lock(13, 5).ok());  // adjacent, no overlap
  // Station marks just below 2^31 - 1 against the activity probe.
  ASSERT_TRUE(a->Lock(2147483647 - 7, 1).ok());
  // The probe covers bytes 2147418113 to 2147483647, because 2147418113 + 65535 = 2^31. That range
  // includes a's byte 2147483640, so the probe conflicts.
  EXPECT_EQ(b->Lock(2147418113, 65535).kind(), IoError::kLockViolation);
  // The byte just below a's lock is free.
  EXPECT_TRUE(b->Lock(2147483647 - 8, 1).ok());
  // Unlocking and closing release a handle's locks, and only its own.
  ASSERT_TRUE(a->Unlock(3, 10).ok());
  // Unlock frees 3 to 12 for b, which still holds 13 to 17 right next to it.
  EXPECT_TRUE(b->Lock(3, 10).ok());
  ASSERT_TRUE(a->Close().ok());
  // Closing a released its last lock, so b can now take that byte.
  EXPECT_TRUE(b->Lock(2147483647 - 7, 1).ok());
  std::unique_ptr<File> c = Open("dialog.dat", Access::kReadWrite, Share::kShared);
  ASSERT_NE(c, nullptr);
  // A new handle of the same process is still refused by b's lock on 13 to 17, so locks belong to
  // handles, not to processes.
  EXPECT_EQ(c->Lock(13, 1).kind(), IoError::kLockViolation);
}

TEST_F(Win32EnvTest, LocksConflictBetweenProcesses) {
  WriteFileBytes("dialog.dat", std::string(100, 'x'));
  std::unique_ptr<File> file = Open("dialog.dat", Access::kReadWrite, Share::kShared);
  ASSERT_NE(file, nullptr);
  const std::wstring path = Widen(Path("dialog.dat"));
  // The parent holds byte 2147483644, inside the probe range, so the child's probe exits with 33,
  // while the byte below it is free.
  ASSERT_TRUE(file->Lock(2147483647 - 3, 1).ok());
  EXPECT_EQ(RunChild({L"lock", path, Number(2147418113), Number(65535)}), 33);
  EXPECT_EQ(RunChild({L"lock", path, Number(2147483647 - 4), Number(1)}), 0);
  ASSERT_TRUE(file->Unlock(2147483647 - 3, 1).ok());
  // Once the parent has released its byte, the same probe succeeds.
  EXPECT_EQ(RunChild({L"lock", path, Number(2147418113), Number(65535)}), 0);
  // A process that ends while holding a lock loses it.
  EXPECT_EQ(RunChild({L"lock-and-exit", path, Number(3), Number(20)}), 0);
  // The child held bytes 3 to 22 when it exited. RunChild has already waited for that exit, so the
  // parent can lock the same range.
  EXPECT_TRUE(file->Lock(3, 20).ok());
}

TEST_F(Win32EnvTest, LockedBytesCannotBeReadOrWrittenThroughAnotherHandle) {
  if (win32::RunningUnderWine()) {
    GTEST_SKIP() << "wine does not enforce byte-range locks against ReadFile and WriteFile";
  }
  WriteFileBytes("data.dat", std::string(100, 'x'));
  std::unique_ptr<File> a = Open("data.dat", Access::kReadWrite, Share::kShared);
  std::unique_ptr<File> b = Open("data.dat", Access::kReadWrite, Share::kShared);
  ASSERT_TRUE(a && b);
  // a holds bytes 10 to 19. b's read of 12 to 15 and write of 18 to 19 overlap that range and are
  // refused with error 33; a read starting at 20 lies outside, and a's own read passes.
  ASSERT_TRUE(a->Lock(10, 10).ok());
  char buf[4];
  std::size_t n = 0;
  IoStatus status = b->ReadAt(12, buf, sizeof buf, &n);
  EXPECT_EQ(status.kind(), IoError::kLockViolation);
  EXPECT_EQ(status.os_error(), 33);
  EXPECT_EQ(b->WriteAt(18, "yy", 2, &n).kind(), IoError::kLockViolation);
  EXPECT_TRUE(b->ReadAt(20, buf, sizeof buf, &n).ok());
  EXPECT_TRUE(a->ReadAt(12, buf, sizeof buf, &n).ok());  // the holder itself may
}

// ---- directory search ----

TEST_F(Win32EnvTest, SearchSkipsHiddenAndSystemEntries) {
  // Each file's length differs, so the sizes in the results show which entries came back.
  WriteFileBytes("a.CLB", "1");
  WriteFileBytes("b.CLB", "22");
  WriteFileBytes("c.CLB", "333");
  WriteFileBytes("d.clb", "4444");
  WriteFileBytes("e.txt", "55555");
  ASSERT_TRUE(SetFileAttributesW(WidePath(L"b.CLB").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(WidePath(L"c.CLB").c_str(), FILE_ATTRIBUTE_SYSTEM));
  // Read-only together with archive does not hide d.clb, unlike the hidden b, the system c and the
  // hidden directory g.
  ASSERT_TRUE(SetFileAttributesW(WidePath(L"d.clb").c_str(),
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(env_->CreateDirectories(Path("f.CLB")).ok());
  ASSERT_TRUE(env_->CreateDirectories(Path("g.CLB")).ok());
  ASSERT_TRUE(SetFileAttributesW(WidePath(L"g.CLB").c_str(),
                                 FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

  // Files print as name:size and directories as name/, so one set compares names, kinds and sizes
  // at once.
  auto names = [&](unsigned kinds) {
    std::set<std::string> result;
    // The lower-case pattern matches both .CLB and .clb names.
    for (const DirEntry& entry : env_->FindFiles(Path("*.clb"), kinds)) {
      result.insert(entry.name + (entry.is_directory ? "/" : ":" + std::to_string(entry.size)));
    }
    return result;
  };
  EXPECT_EQ(names(kFiles), (std::set<std::string>{"a.CLB:1", "d.clb:4"}));
  EXPECT_EQ(names(kDirectories), (std::set<std::string>{"f.CLB/"}));
  EXPECT_EQ(names(kFiles | kDirectories), (std::set<std::string>{"a.CLB:1", "d.clb:4", "f.CLB/"}));
  // Searching every name for directories finds only f.CLB, because the hidden g.CLB is left out.
  std::vector<DirEntry> all = env_->FindFiles(Path("*"), kDirectories);
  EXPECT_EQ(all.size(), 1u);  // neither "." nor ".."
  // A search in a missing directory gives an empty list, not an error.
  EXPECT_TRUE(env_->FindFiles(Path("nowhere\\*"), kFiles | kDirectories).empty());
}

TEST_F(Win32EnvTest, CreateDirectoriesMakesAllMissingParents) {
  // Mixed separators and a trailing backslash are accepted.
  const std::string deep = Path("one\\two/three\\");
  ASSERT_TRUE(env_->CreateDirectories(deep).ok());
  EXPECT_TRUE(env_->DirectoryExists(Path("one\\two\\three")));
  EXPECT_TRUE(env_->CreateDirectories(deep).ok());  // exists already
  WriteFileBytes("plain", "x");
  // A plain file in the way makes it fail, both at the path itself and as a parent.
  EXPECT_FALSE(env_->CreateDirectories(Path("plain")).ok());
  EXPECT_FALSE(env_->CreateDirectories(Path("plain\\sub")).ok());
  std::uint64_t size = 0;
  // GetFileSize refuses a directory.
  EXPECT_FALSE(env_->GetFileSize(Path("one"), &size).ok());
  ASSERT_TRUE(env_->GetFileSize(Path("plain"), &size).ok());
  EXPECT_EQ(size, 1u);
}

TEST_F(Win32EnvTest, CurrentDirectoryRoundTrip) {
  const std::string before = env_->GetCurrentDirectory();
  // The trailing backslash given here does not come back from GetCurrentDirectory. The comparison
  // is made in wide form against wide_dir_.
  ASSERT_TRUE(env_->SetCurrentDirectory(dir_ + "\\").ok());
  EXPECT_EQ(win32::Widen(env_->GetCurrentDirectory()), std::wstring(wide_dir_));
  ASSERT_TRUE(env_->SetCurrentDirectory(before).ok());
  // A missing directory reports kFileNotFound, not kPathNotFound.
  EXPECT_EQ(env_->SetCurrentDirectory(Path("missing")).kind(), IoError::kFileNotFound);
}

TEST_F(Win32EnvTest, PathsLongerThanTheClassicLimit) {
  // 120 + 120 + 40 characters plus separators and the temporary base make the path longer than 300
  // characters, past MAX_PATH of 260.
  const std::string deep = Path(std::string(120, 'a') + "\\" + std::string(120, 'b') + "/" +
                                std::string(40, 'c'));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(env_->CreateDirectories(deep).ok());
  EXPECT_TRUE(env_->DirectoryExists(deep));
  const std::string ini = deep + "\\ZOZAziror.ini";
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_->CreateFile(ini, &file).ok());
  const std::string text = "[FUSION]\r\nBANK_BLZ = 12345678 \r\nBANK_NAME='M\xFCritz'\r\n";
  std::size_t n = 0;
  ASSERT_TRUE(file->Write(text.data(), text.size(), &n).ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(env_->FileExists(ini));
  std::uint64_t size = 0;
  ASSERT_TRUE(env_->GetFileSize(ini, &size).ok());
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(env_->FindFiles(deep + "\\*.INI", kFiles).size(), 1u);
  // Section and key match without regard to case, and the spaces around the value are trimmed.
  EXPECT_EQ(env_->ReadIniString(ini, "fusion", "bank_blz", "-"), "12345678");
  // The single quotes around the value are removed, and the ü byte stays as it is.
  EXPECT_EQ(env_->ReadIniString(ini, "FUSION", "BANK_NAME", "-"), "M\xFCritz");
  EXPECT_EQ(env_->ReadIniString(ini, "FUSION", "NONE", " d "), " d ");
  std::uint64_t bytes = 0;
  EXPECT_TRUE(env_->FreeSpace(deep, &bytes).ok());

  const std::string before = env_->GetCurrentDirectory();
  // If the current directory cannot be set to such a long path, this part is skipped. Otherwise a
  // bare INI name must be resolved against it.
  if (env_->SetCurrentDirectory(deep).ok()) {
    const std::string current = env_->GetCurrentDirectory();
    EXPECT_EQ(env_->ReadIniString("ZOZAziror.ini", "FUSION", "BANK_BLZ", "-"), "12345678");
    ASSERT_TRUE(env_->SetCurrentDirectory(before).ok());
    EXPECT_EQ(current.substr(0, 4), dir_.substr(0, 4));  // no "\\?\" in front
  }
  ASSERT_TRUE(env_->RenameFile(ini, deep + "\\moved.ini").ok());
  EXPECT_TRUE(env_->DeleteFile(deep + "\\moved.ini").ok());
  EXPECT_FALSE(env_->FileExists(deep + "\\moved.ini"));
}

// ---- free space ----

TEST_F(Win32EnvTest, FreeSpaceOfDirectoriesFilesAndMissingDrives) {
  WriteFileBytes("file.dat", "x");
  // Each path, including a file, a directory not yet created and the empty string, is expected to
  // give success and more than zero bytes.
  for (const std::string& path :
       {dir_, dir_ + "\\", Path("file.dat"), Path("not\\yet\\there"), std::string()}) {
    std::uint64_t bytes = 0;
    IoStatus status = env_->FreeSpace(path, &bytes);
    EXPECT_TRUE(status.ok()) << path << ": " << status.os_error();
    EXPECT_GT(bytes, 0u) << path;
  }
  // Bit 0 of the mask stands for A:, so letter - 'A' picks each letter's bit. The first unused
  // letter from Q to Y serves as the missing drive.
  DWORD drives = GetLogicalDrives();
  char missing = 0;
  for (char letter = 'Q'; letter <= 'Y' && missing == 0; ++letter) {
    if (!(drives & (1u << (letter - 'A')))) missing = letter;
  }
  ASSERT_NE(missing, 0);
  std::uint64_t bytes = 0;
  // A missing drive fails both at its root and below it.
  EXPECT_FALSE(env_->FreeSpace(std::string(1, missing) + ":\\", &bytes).ok());
  EXPECT_FALSE(env_->FreeSpace(std::string(1, missing) + ":\\Daten\\", &bytes).ok());
}

// ---- INI files ----

TEST_F(Win32EnvTest, IniFilesRelativeToTheCurrentDirectory) {
  WriteFileBytes("settings.ini",
                 "[FUSION]\r\nBANK_NAME =  Sparkasse M\xFCller  \r\nQUOTED=\"a b \"\r\n"
                 "[Other]\r\nBANK_NAME=other\r\n");
  const std::string before = env_->GetCurrentDirectory();
  ASSERT_TRUE(env_->SetCurrentDirectory(dir_).ok());
  // All four reads happen while the current directory is dir_, and it is restored before the
  // results are checked.
  std::string name = env_->ReadIniString("settings.ini", "fusion", "bank_name", "-");
  std::string quoted = env_->ReadIniString("settings.ini", "FUSION", "QUOTED", "-");
  std::string missing_key = env_->ReadIniString("settings.ini", "FUSION", "NONE", " def ");
  std::string missing_file = env_->ReadIniString("absent.ini", "FUSION", "BANK_NAME", "d");
  ASSERT_TRUE(env_->SetCurrentDirectory(before).ok());
  // The ü byte is only checked where the ANSI code page is 1252; elsewhere only the ASCII prefix
  // is compared.
  if (GetACP() == 1252) {
    EXPECT_EQ(name, "Sparkasse M\xFCller");
  } else {
    EXPECT_EQ(name.substr(0, 11), "Sparkasse M");
  }
  // The double quotes are removed, but the space inside them stays.
  EXPECT_EQ(quoted, "a b ");
  EXPECT_EQ(missing_key, " def ");  // exactly as given
  EXPECT_EQ(missing_file, "d");
}

// ---- the registry ----

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id gives each run its own key.
    key_ = "Software\\ZOZAziror-Test-" + std::to_string(GetCurrentProcessId());
  }
  // This deletes the test key in both roots and both registry views, because a write can land in
  // either view. key_.substr(9) drops the 9 characters of "Software\". Errors are ignored because
  // the key may be absent in any of these places.
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY software = nullptr;
        if (RegOpenKeyExW(root, L"Software", 0, KEY_ALL_ACCESS | view, &software) ==
            ERROR_SUCCESS) {
          RegDeleteTreeW(software, Widen(key_.substr(9)).c_str());
          RegCloseKey(software);
        }
      }
    }
  }

  // Writes with the registry API itself, in the given view.
  void SetValue(HKEY root, REGSAM view, const std::wstring& name, const std::wstring& text,
                DWORD type = REG_SZ) {
    HKEY key = nullptr;
    // With view 0 the key is created in the default view of this build.
    ASSERT_EQ(RegCreateKeyExW(root, Widen(key_).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminating null: a five-character string takes (5 + 1) * 2 = 12
    // bytes.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  bool GetValue(HKEY root, const std::wstring& name, std::wstring* text) {
    wchar_t buf[512];
    DWORD size = sizeof buf;
    DWORD type = 0;
    // RRF_RT_REG_SZ limits the read to REG_SZ values. size is given in bytes, so buf holds up to
    // 511 characters plus the null.
    if (RegGetValueW(root, Widen(key_).c_str(), name.c_str(), RRF_RT_REG_SZ, &type, buf, &size) !=
        ERROR_SUCCESS) {
      return false;
    }
    *text = buf;
    return true;
  }

  Env* env_ = Env::Default();
  std::string key_;
};

TEST_F(Win32RegistryTest, ValuesWrittenByTheRegistryApiAreRead) {
  SetValue(HKEY_CURRENT_USER, 0, L"Version_Nummer", L"32700");
  SetValue(HKEY_CURRENT_USER, 0, L"DataPath", L"C:\\Vereine\\M\u00FCller \u20AC\\");
  SetValue(HKEY_CURRENT_USER, 0, L"Expand", L"%APPDATA%\\PC-CLB", REG_EXPAND_SZ);
  SetValue(HKEY_CURRENT_USER, 0, L"Empty", L"");
  std::string value;
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_, "Version_Nummer", &value));
  EXPECT_EQ(value, "32700");
  // The value name matches without regard to case, and the wide ü and euro sign come back as
  // Windows-1252 bytes.
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_, "datapath", &value));
  EXPECT_EQ(value, "C:\\Vereine\\M\xFCller \x80\\");
  // A REG_EXPAND_SZ value comes back as stored, with %APPDATA% not expanded.
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_, "Expand", &value));
  EXPECT_EQ(value, "%APPDATA%\\PC-CLB");
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_, "Empty", &value));
  EXPECT_EQ(value, "");

  // The output keeps "unchanged" through all three misses: a missing value, a missing subkey and
  // the wrong root.
  value = "unchanged";
  EXPECT_FALSE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_, "Missing", &value));
  EXPECT_FALSE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_ + "\\Sub", "X", &value));
  EXPECT_FALSE(env_->ReadRegistryString(RegistryRoot::kLocalMachine, key_, "DataPath", &value));
  EXPECT_EQ(value, "unchanged");

  // A number is no string.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Widen(key_).c_str(), 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  DWORD number = 327;
  RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  RegCloseKey(key);
  // A REG_DWORD value is not returned as text.
  EXPECT_FALSE(env_->ReadRegistryString(RegistryRoot::kCurrentUser, key_, "Number", &value));
}

TEST_F(Win32RegistryTest, ValuesWrittenThroughEnvAreSeenByTheRegistryApi) {
  for (RegistryRoot root : {RegistryRoot::kCurrentUser, RegistryRoot::kLocalMachine}) {
    HKEY hkey = root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // The write creates the missing Deeper subkey.
    ASSERT_TRUE(env_->WriteRegistryString(root, key_ + "\\Deeper", "DTAPath", "D:\\DTA\xE4\\"));
    // key_ now points at the subkey, so GetValue and the reads below use it.
    key_ += "\\Deeper";
    std::wstring text;
    // HKCU\Software is one for 32-bit and 64-bit programs alike; in HKLM
    // the value lands where 32-bit programs look.
    if (root == RegistryRoot::kCurrentUser) {
      ASSERT_TRUE(GetValue(hkey, L"DTAPath", &text));
    } else {
      wchar_t buf[64];
      DWORD size = sizeof buf;
      // RRF_SUBKEY_WOW6432KEY reads the 32-bit view, whatever the bitness of this test program.
      ASSERT_EQ(RegGetValueW(hkey, Widen(key_).c_str(), L"DTAPath",
                             RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, buf, &size),
                ERROR_SUCCESS);
      text = buf;
    }
    EXPECT_EQ(text, L"D:\\DTA\u00E4\\");
    std::string value;
    ASSERT_TRUE(env_->ReadRegistryString(root, key_, "DTAPath", &value));
    EXPECT_EQ(value, "D:\\DTA\xE4\\");
    // An empty string is written and read back as empty, not as missing.
    ASSERT_TRUE(env_->WriteRegistryString(root, key_, "DTAPath", ""));
    ASSERT_TRUE(env_->ReadRegistryString(root, key_, "DTAPath", &value));
    EXPECT_EQ(value, "");
    // This removes the 7 characters of "\Deeper", so the next root starts again from the base key.
    key_.resize(key_.size() - 7);
  }
}

TEST_F(Win32RegistryTest, TheViewOf32BitProgramsComesFirst) {
  SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"DataPath", L"C:\\Native\\");
  SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"ProgPath", L"C:\\Native\\Prog");
  std::string value;
  // With the value only in the 64-bit view, Env still finds it there.
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kLocalMachine, key_, "DataPath", &value));
  EXPECT_EQ(value, "C:\\Native\\");
  SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"DataPath", L"C:\\Wow\\");
  // Once the 32-bit view holds DataPath too, its value is returned.
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kLocalMachine, key_, "DataPath", &value));
  EXPECT_EQ(value, "C:\\Wow\\");
  // A value missing in that view is still found in the native one.
  ASSERT_TRUE(env_->ReadRegistryString(RegistryRoot::kLocalMachine, key_, "ProgPath", &value));
  EXPECT_EQ(value, "C:\\Native\\Prog");
}

// ---- the process ----

TEST(Win32ProcessTest, CommandLineArgumentsInCp1252) {
  // The arguments include backslashes, a ü, a space and a euro sign. The child compares their
  // narrowed forms with what CommandLineArgs gives.
  EXPECT_EQ(RunChild({L"args", L"QVP02C:\\Vereine\\M\u00FCller\\", L"two words", L"\u20AC"}), 0);
  // A single argument also checks that the count matches.
  EXPECT_EQ(RunChild({L"args", L"one"}), 0);
}

TEST(Win32ProcessTest, ExecutablePathNamesThisProgram) {
  Env* env = Env::Default();
  std::string path = env->ExecutablePath();
  ASSERT_GT(path.size(), 4u);
  // The last four characters are compared without regard to case.
  EXPECT_EQ(_stricmp(path.substr(path.size() - 4).c_str(), ".exe"), 0) << path;
  EXPECT_TRUE(env->FileExists(path));
  // A backslash shows a full path, not a bare file name.
  EXPECT_TRUE(path.find('\\') != std::string::npos);
}

// Every message goes to the default handler, which is enough for a window that only has to exist.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

bool AlwaysPresent(const std::string&) { return true; }

TEST(Win32ProcessTest, TopLevelWindowByClassName) {
  Env* env = Env::Default();
  EXPECT_FALSE(env->TopLevelWindowPresent("ZozNoSuchWindowClass"));
  // The probe replaces the real lookup, so a class with no window is reported present. Passing
  // nullptr puts the real lookup back for the rest of the test.
  SetWindowProbe(&AlwaysPresent);
  EXPECT_TRUE(env->TopLevelWindowPresent("ZozNoSuchWindowClass"));
  SetWindowProbe(nullptr);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &PlainWindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ZozTestMain";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND window = CreateWindowExW(0, L"ZozTestMain", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, window_class.hInstance, nullptr);
  // If no window can be created, the test is skipped, with the Windows error number in the
  // message.
  if (window == nullptr) GTEST_SKIP() << "no window can be created here (error " << GetLastError() << ")";
  EXPECT_TRUE(env->TopLevelWindowPresent("ZozTestMain"));
  // The class name matches without regard to case.
  EXPECT_TRUE(env->TopLevelWindowPresent("zoztestmain"));
  DestroyWindow(window);
  // After DestroyWindow the same class is reported absent.
  EXPECT_FALSE(env->TopLevelWindowPresent("ZozTestMain"));
}

}  // namespace
}  // namespace zoz::platform

#endif  // _WIN32
