// The native Env on Windows: the wide-character Win32 API, with every text
// crossing it converted through code page 1252 (win32_support.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp1252_names.h"
#include "platform/env.h"
#include "platform/ini_parser.h"
#include "platform/process_facts.h"
#include "platform/win32/win32_support.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>  // CommandLineToArgvW

namespace zoz::platform {
namespace {

using win32::Failure;
using win32::LastFailure;
using win32::Narrow;
using win32::Widen;
using win32::ApiPath;
using win32::WidePath;

// ReadFile and WriteFile move at most this many bytes per call.
constexpr std::size_t kMaxTransfer = 1u << 30;

IoStatus ClosedHandle() { return IoStatus(IoError::kInvalidHandle, ERROR_INVALID_HANDLE); }

OVERLAPPED At(std::uint64_t pos) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return ov;
}

// A file handle opened for synchronous access. Every transfer names its
// position in an OVERLAPPED block; the current position of Read, Write,
// Seek and Tell is kept here, so that ReadAt and WriteAt leave it alone.
class Win32File final : public File {
 public:
  Win32File(HANDLE handle, bool writable) : handle_(handle), writable_(writable) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    std::size_t done = 0;
    IoStatus status = Transfer(false, pos, buf, n, &done);
    if (got != nullptr) *got = done;
    return status;
  }

  IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
    std::size_t done = 0;
    IoStatus status = Transfer(true, pos, const_cast<void*>(buf), n, &done);
    if (put != nullptr) *put = done;
    return status;
  }

  IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
    std::size_t done = 0;
    IoStatus status = Transfer(false, pos_, buf, n, &done);
    pos_ += done;
    if (got != nullptr) *got = done;
    return status;
  }

  IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
    std::size_t done = 0;
    IoStatus status = Transfer(true, pos_, const_cast<void*>(buf), n, &done);
    pos_ += done;
    if (put != nullptr) *put = done;
    return status;
  }

  IoStatus Seek(std::uint64_t pos) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    pos_ = pos;
    return IoStatus::Ok();
  }

  IoStatus Tell(std::uint64_t* pos) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    *pos = pos_;
    return IoStatus::Ok();
  }

  IoStatus Size(std::uint64_t* size) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handle_, &value)) return LastFailure();
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return IoStatus::Ok();
  }

  IoStatus Truncate(std::uint64_t pos) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    // What Windows answers for a handle without write access (wine answers
    // otherwise).
    if (!writable_) return IoStatus(IoError::kAccessDenied, ERROR_ACCESS_DENIED);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    // The handle's own file pointer serves only SetEndOfFile; transfers
    // name their positions.
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return LastFailure();
    if (!SetEndOfFile(handle_)) return LastFailure();
    return IoStatus::Ok();
  }

  IoStatus Flush() override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    if (!FlushFileBuffers(handle_)) return LastFailure();
    return IoStatus::Ok();
  }

  IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    // Windows grants an empty range and it would guard nothing.
    if (length == 0) return IoStatus(IoError::kOther, ERROR_INVALID_PARAMETER);
    OVERLAPPED ov = At(offset);
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &ov)) {
      return LastFailure();
    }
    return IoStatus::Ok();
  }

  IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    OVERLAPPED ov = At(offset);
    if (!UnlockFileEx(handle_, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &ov)) {
      // A range this handle does not hold (Windows says 158, wine 33): no
      // lock of anybody else is in the way, so never a lock violation.
      return IoStatus(IoError::kOther, static_cast<int>(GetLastError()));
    }
    return IoStatus::Ok();
  }

  IoStatus Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) return LastFailure();
    return IoStatus::Ok();
  }

 private:
  // Reads or writes n bytes at pos in pieces the API can take. A read stops
  // early only at the end of the file.
  IoStatus Transfer(bool write, std::uint64_t pos, void* buf, std::size_t n, std::size_t* done) {
    if (handle_ == INVALID_HANDLE_VALUE) return ClosedHandle();
    auto* bytes = static_cast<unsigned char*>(buf);
    while (*done < n) {
      DWORD piece = static_cast<DWORD>(std::min(n - *done, kMaxTransfer));
      OVERLAPPED ov = At(pos + *done);
      DWORD moved = 0;
      BOOL ok = write ? WriteFile(handle_, bytes + *done, piece, &moved, &ov)
                      : ReadFile(handle_, bytes + *done, piece, &moved, &ov);
      if (!ok) {
        DWORD error = GetLastError();
        if (!write && error == ERROR_HANDLE_EOF) break;
        return Failure(error);
      }
      if (moved == 0) {
        if (write) return IoStatus(IoError::kDiskFull, ERROR_DISK_FULL);
        break;
      }
      *done += moved;
    }
    return IoStatus::Ok();
  }

  HANDLE handle_;
  bool writable_;
  std::uint64_t pos_ = 0;
};

// Only files on a disk are opened: a pipe or a device ("CON.DAT" names the
// console) would block a read or never end. Closes the handle when refused.
IoStatus RejectNonDisk(HANDLE handle) {
  if (GetFileType(handle) == FILE_TYPE_DISK) return IoStatus::Ok();
  CloseHandle(handle);
  return IoStatus(IoError::kNotAFile, ERROR_BAD_FILE_TYPE);
}

class Win32Env final : public Env {
 public:
  IoStatus OpenFile(const std::string& path, Access access, Share share,
                    std::unique_ptr<File>* file) override {
    file->reset();
    DWORD desired = access == Access::kReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD sharing = share == Share::kShared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    HANDLE handle = CreateFileW(ApiPath(path).c_str(), desired, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastFailure();
    if (IoStatus s = RejectNonDisk(handle); !s.ok()) return s;
    *file = std::make_unique<Win32File>(handle, access == Access::kReadWrite);
    return IoStatus::Ok();
  }

  IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) override {
    file->reset();
    HANDLE handle = CreateFileW(ApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastFailure();
    if (IoStatus s = RejectNonDisk(handle); !s.ok()) return s;
    *file = std::make_unique<Win32File>(handle, true);
    return IoStatus::Ok();
  }

  IoStatus DeleteFile(const std::string& path) override {
    if (!DeleteFileW(ApiPath(path).c_str())) return LastFailure();
    return IoStatus::Ok();
  }

  IoStatus RenameFile(const std::string& from, const std::string& to) override {
    std::wstring source = ApiPath(from);
    std::wstring target = ApiPath(to);
    if (from != to && EqualNoCase(from, to)) return ChangeSpelling(source, target);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return IoStatus::Ok();
    }
    DWORD error = GetLastError();
    // A target that another handle holds open cannot be replaced; Windows
    // calls that "access denied", which it is not.
    if (error == ERROR_ACCESS_DENIED && HeldOpen(target)) {
      return Failure(ERROR_SHARING_VIOLATION);
    }
    return Failure(error);
  }

  std::vector<DirEntry> FindFiles(const std::string& pattern, unsigned kinds) override {
    std::vector<DirEntry> entries;
    // Windows also matches the short 8.3 names ("*.CLB" finds "x.CLBAK")
    // and reads '?' as "at most one" before a dot; every match is checked
    // again against the pattern as this system reads it.
    std::string_view name_pattern = pattern;
    std::size_t separator = name_pattern.find_last_of("\\/:");
    if (separator != std::string_view::npos) name_pattern.remove_prefix(separator + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(ApiPath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      DWORD attributes = found.dwFileAttributes;
      if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) {
        continue;
      }
      bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (directory ? !(kinds & kDirectories) : !(kinds & kFiles)) continue;
      std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      DirEntry entry;
      bool exact = true;
      entry.name = Narrow(name, &exact);
      bool matches = MatchWildcard(name_pattern, entry.name);
      // A long name with characters outside the code page cannot be opened
      // under its converted name; its short name can.
      if (!exact && found.cAlternateFileName[0] != L'\0') {
        entry.name = Narrow(found.cAlternateFileName);
        matches = matches || MatchWildcard(name_pattern, entry.name);
      }
      if (!matches) continue;
      entry.is_directory = directory;
      entry.size = directory ? 0
                             : (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                   found.nFileSizeLow;
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // In the order of the upper-cased names, whatever the file system's.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
      std::string upper_a = UpperCp1252(a.name);
      std::string upper_b = UpperCp1252(b.name);
      return upper_a != upper_b ? upper_a < upper_b : a.name < b.name;
    });
    return entries;
  }

  bool FileExists(const std::string& path) override {
    return GetFileAttributesW(ApiPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool DirectoryExists(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(ApiPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  IoStatus GetFileSize(const std::string& path, std::uint64_t* size) override {
    *size = 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ApiPath(path).c_str(), GetFileExInfoStandard, &data)) {
      return LastFailure();
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return IoStatus(IoError::kAccessDenied, ERROR_ACCESS_DENIED);
    }
    *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return IoStatus::Ok();
  }

  IoStatus CreateDirectories(const std::string& path) override {
    std::wstring wide = ApiPath(path);
    while (wide.size() > 1 && wide.back() == L'\\') wide.pop_back();
    if (wide.empty() || IsDirectory(wide)) return IoStatus::Ok();
    // Every parent in turn; failures on the way (a drive root, the server
    // and share of a network path, a parent that exists) show in the last
    // step.
    for (std::size_t at = wide.find(L'\\'); at != std::wstring::npos;
         at = wide.find(L'\\', at + 1)) {
      if (at == 0 || wide[at - 1] == L'\\' || wide[at - 1] == L':') continue;
      CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
    }
    if (CreateDirectoryW(wide.c_str(), nullptr)) return IoStatus::Ok();
    DWORD error = GetLastError();
    if (IsDirectory(wide)) return IoStatus::Ok();
    return Failure(error);
  }

  std::string GetCurrentDirectory() override {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring wide;
    while (size > 0) {
      wide.resize(size);
      DWORD length = GetCurrentDirectoryW(size, wide.data());
      if (length < size) {
        wide.resize(length);
        break;
      }
      size = length;  // it grew in between
    }
    // "C:\" keeps its backslash: "C:" would name the drive's current
    // directory instead of its root.
    wide = win32::WithoutLongPrefix(wide);
    if (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
    return Narrow(wide);
  }

  IoStatus SetCurrentDirectory(const std::string& path) override {
    if (!SetCurrentDirectoryW(ApiPath(path).c_str())) return LastFailure();
    return IoStatus::Ok();
  }

  IoStatus FreeSpace(const std::string& path, std::uint64_t* bytes) override {
    std::wstring wide = WidePath(path);
    // No "insert a disk" or "drive not ready" box, whatever the query touches.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    IoStatus status = QueryFreeSpace(wide, bytes);
    SetErrorMode(previous);
    return status;
  }

  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& def) override {
    // A name without a directory would be looked up in the Windows
    // directory; the file meant is the one relative to the current one.
    std::wstring file = FullPath(WidePath(path));
    // The reader of the system takes no longer names; this system's own
    // reader with the same rules takes over.
    if (file.size() >= MAX_PATH) return ReadLongIniString(path, section, key, def);
    std::wstring wide_section = Widen(section);
    std::wstring wide_key = Widen(key);
    // The reader trims the default it hands back; a marker that cannot
    // occur in a file's value tells a missing value apart, and def is then
    // returned exactly as given.
    static constexpr wchar_t kMissing[] = L"\x1F\x01zoz-missing\x01\x1F";
    std::wstring value(256, L'\0');
    for (;;) {
      DWORD length = GetPrivateProfileStringW(wide_section.c_str(), wide_key.c_str(), kMissing,
                                              value.data(), static_cast<DWORD>(value.size()),
                                              file.c_str());
      if (length + 1 < value.size() || value.size() >= (1u << 20)) {
        value.resize(length);
        break;
      }
      value.resize(value.size() * 2);
    }
    if (value == kMissing) return def;
    return Narrow(value);
  }

  bool ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                          std::string* value) override {
    std::wstring wide_key = Widen(key);
    std::wstring wide_name = Widen(name);
    // First the view of 32-bit programs, in which PC-CLB and its installer
    // keep their keys on 64-bit Windows, then the native one.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      std::wstring text;
      if (QueryRegistryString(RootKey(root), wide_key, wide_name, view, &text)) {
        *value = Narrow(text);
        return true;
      }
    }
    return false;
  }

  bool WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                           const std::string& value) override {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(RootKey(root), Widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    std::wstring data = Widen(value);
    LONG result = RegSetValueExW(handle, Widen(name).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
  }

  LocalTime Now() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime time;
    time.year = now.wYear;
    time.month = now.wMonth;
    time.day = now.wDay;
    time.hour = now.wHour;
    time.minute = now.wMinute;
    time.second = now.wSecond;
    time.millisecond = now.wMilliseconds;
    return time;
  }

  void SleepMs(int milliseconds) override { Sleep(milliseconds > 0 ? milliseconds : 0); }

  std::vector<std::string> CommandLineArgs() override {
    bool stored = false;
    std::vector<std::string> args = StoredCommandLineArgs(&stored);
    if (stored) return args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(argv[i]));
    LocalFree(argv);
    return args;
  }

  std::string ExecutablePath() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return std::string();
      if (length < path.size()) {
        path.resize(length);
        return Narrow(path);
      }
      path.resize(path.size() * 2);  // truncated
    }
  }

  bool TopLevelWindowPresent(const std::string& window_class) override {
    if (WindowProbe probe = StoredWindowProbe()) return probe(window_class);
    return FindWindowW(Widen(window_class).c_str(), nullptr) != nullptr;
  }

 private:
  static HKEY RootKey(RegistryRoot root) {
    return root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  }

  std::string ReadLongIniString(const std::string& path, const std::string& section,
                                const std::string& key, const std::string& def) {
    constexpr std::uint64_t kMaxIniSize = 16u << 20;
    std::unique_ptr<File> file;
    std::uint64_t size = 0;
    if (!OpenFile(path, Access::kReadOnly, Share::kShared, &file).ok() ||
        !file->Size(&size).ok() || size > kMaxIniSize) {
      return def;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (!file->ReadAt(0, content.data(), content.size(), &got).ok()) return def;
    content.resize(got);
    return IniLookup(content, section, key, def);
  }

  // Whether some handle holds the file open, so that it cannot be opened
  // exclusively (a missing file is not held).
  static bool HeldOpen(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }

  // A rename that changes only the case of letters. Some file systems (FAT,
  // many network shares) accept it and keep the old spelling; going through
  // a name of its own in the same directory changes it everywhere.
  static IoStatus ChangeSpelling(const std::wstring& source, const std::wstring& target) {
    std::wstring temporary = source;
    std::size_t separator = temporary.find_last_of(L"\\:");
    temporary.resize(separator == std::wstring::npos ? 0 : separator + 1);
    temporary += L"~zoz-rename-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    if (!MoveFileExW(source.c_str(), temporary.c_str(), 0)) return LastFailure();
    if (!MoveFileExW(temporary.c_str(), target.c_str(), 0)) {
      DWORD error = GetLastError();
      MoveFileExW(temporary.c_str(), source.c_str(), 0);
      return Failure(error);
    }
    return IoStatus::Ok();
  }

  static bool IsDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  static std::wstring FullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
  }

  // The query wants a directory; for a path that names a file or does not
  // exist (yet), the nearest directory above it answers for its volume.
  static IoStatus QueryFreeSpace(std::wstring path, std::uint64_t* bytes) {
    for (;;) {
      std::wstring directory = path;
      if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
      ULARGE_INTEGER available;
      if (GetDiskFreeSpaceExW(directory.empty() ? nullptr : directory.c_str(), &available, nullptr,
                              nullptr)) {
        *bytes = available.QuadPart;
        return IoStatus::Ok();
      }
      DWORD error = GetLastError();
      bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                     error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME ||
                     error == ERROR_FILENAME_EXCED_RANGE;
      if (!missing || !ParentDirectory(&path)) return Failure(error);
    }
  }

  // Replaces path by the directory that holds it; false for a drive, the
  // root, a network share and the current directory, which have none.
  static bool ParentDirectory(std::wstring* path) {
    std::wstring p = *path;
    while (p.size() > 1 && p.back() == L'\\') p.pop_back();
    if (p.empty() || p == L"\\" || (p.size() == 2 && p[1] == L':')) return false;
    if (p.rfind(L"\\\\", 0) == 0 && p.find(L'\\', 2) == std::wstring::npos) return false;
    std::size_t cut = p.find_last_of(L'\\');
    std::wstring parent;
    if (cut == std::wstring::npos) {
      parent = p.size() > 2 && p[1] == L':' ? p.substr(0, 2) : std::wstring();  // "X:name", "name"
    } else if (cut == 0) {
      parent = L"\\";  // "\name": the root of the current drive
    } else {
      parent = p.substr(0, cut);
      // "\\server\share" has no parent: "\\server" is no directory.
      if (parent.rfind(L"\\\\", 0) == 0 && parent.find(L'\\', 2) == std::wstring::npos) {
        return false;
      }
    }
    if (parent == *path) return false;
    *path = parent;
    return true;
  }

  static bool QueryRegistryString(HKEY root, const std::wstring& key, const std::wstring& name,
                                  REGSAM view, std::wstring* text) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &handle) != ERROR_SUCCESS) {
      return false;
    }
    bool found = false;
    std::vector<wchar_t> data(128);
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      LONG result = RegQueryValueExW(handle, name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.data()), &size);
      if (result == ERROR_MORE_DATA) {
        data.resize(size / sizeof(wchar_t) + 2);
        continue;
      }
      if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The stored text need not end in a NUL; it ends at the first one.
        std::size_t count = size / sizeof(wchar_t);
        std::wstring_view stored(data.data(), count);
        *text = std::wstring(stored.substr(0, stored.find(L'\0')));
        found = true;
      }
      break;
    }
    RegCloseKey(handle);
    return found;
  }
};

}  // namespace

Env* Env::Default() {
  static Env* env = new Win32Env;  // never destroyed: used up to the process's end
  return env;
}

}  // namespace zoz::platform
