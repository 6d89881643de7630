// Helpers of the Win32 platform layer that its tests use as well.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace zoz::platform::win32 {

// Windows-1252 to UTF-16 through the code page's own table
// (MultiByteToWideChar with code page 1252). The five bytes the code page
// leaves undefined (81 8D 8F 90 9D) become U+0081 ... U+009D.
std::wstring Widen(std::string_view cp1252);
// UTF-16 to Windows-1252 (WideCharToMultiByte with code page 1252, no
// best-fit mapping): a character outside the code page becomes '?', and
// *exact (when given) tells whether that happened nowhere.
std::string Narrow(std::wstring_view wide, bool* exact = nullptr);
// A path for the wide file API: widened, every '/' turned into '\'.
std::wstring WidePath(std::string_view path);
// WidePath, and a path too long for the classic limit of the file API
// (MAX_PATH, less room for an 8.3 name) made absolute with the prefix
// "\\?\" (or "\\?\UNC\" for a network path), which lifts the limit.
std::wstring ApiPath(std::string_view path);
// Removes such a prefix again: "\\?\C:\x" is "C:\x", "\\?\UNC\s\x" is "\\s\x".
std::wstring WithoutLongPrefix(std::wstring path);

// The kind of failure a Windows error number (GetLastError) stands for.
IoError ErrorKind(unsigned long code);
// A failed status for a Windows error number; never ok, even for 0.
IoStatus Failure(unsigned long code);
// Failure(GetLastError()).
IoStatus LastFailure();

// True inside wine, which shows itself by the export wine_get_version of
// ntdll.dll. Tests use it to skip what wine does differently from Windows.
bool RunningUnderWine();

}  // namespace zoz::platform::win32
