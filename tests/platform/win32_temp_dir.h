// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test (the Windows twin of
// posix_temp_dir.h).
#pragma once
#ifdef _WIN32

#include <string>

#include <gtest/gtest.h>

#include "platform/win32/win32_support.h"
#include "platform/win32/windows_api.h"

namespace zoz::platform::testing {

// Removes a directory with everything below it, read-only and hidden
// entries included.
inline void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    EXPECT_GT(length, 0u) << "GetTempPathW failed";
    if (length == 0) return;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::wstring dir = std::wstring(base) + L"zozplat." + std::to_wstring(GetCurrentProcessId()) +
                         L"." + std::to_wstring(++counter);
      if (CreateDirectoryW(dir.c_str(), nullptr)) {
        wide_path_ = dir;
        path_ = win32::Narrow(dir);
      }
    }
    EXPECT_FALSE(path_.empty()) << "no temporary directory";
  }
  ~TempDir() {
    if (!wide_path_.empty()) RemoveTree(wide_path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Native path (Windows-1252).
  const std::string& path() const { return path_; }
  const std::wstring& wide_path() const { return wide_path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
  std::wstring wide_path_;
};

}  // namespace zoz::platform::testing

#endif  // _WIN32
