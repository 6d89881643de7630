/*
 * Converts text between Windows-1252 and UTF-16, prepares paths for the wide file API, and maps
 * Windows error numbers onto the platform layer's IoError and IoStatus. Widen and Narrow work
 * through the input in pieces of 1 Mi units so that every length handed to the API fits an int.
 * WidePath builds on Widen, and ApiPath builds on WidePath by adding the long-path prefix that
 * WithoutLongPrefix removes again. Failure and LastFailure both go through ErrorKind.
 */
#include "platform/win32/win32_support.h"

#include "platform/win32/windows_api.h"

namespace zoz::platform::win32 {

namespace {
constexpr UINT kCodePage = 1252;
}  // namespace

std::wstring Widen(std::string_view cp1252) {
  std::wstring wide;
  // Convert in pieces so that the lengths always fit an int.
  constexpr std::size_t kPiece = 1u << 20;
  // Each piece is sized once with a null buffer and then converted into the newly grown tail of
  // wide. Code page 1252 is single-byte, so a piece can end at any byte without splitting a
  // character.
  for (std::size_t at = 0; at < cp1252.size(); at += kPiece) {
    std::string_view piece = cp1252.substr(at, kPiece);
    int in = static_cast<int>(piece.size());
    int out = MultiByteToWideChar(kCodePage, 0, piece.data(), in, nullptr, 0);
    if (out <= 0) continue;  // cannot happen for code page 1252
    std::size_t old = wide.size();
    wide.resize(old + static_cast<std::size_t>(out));
    MultiByteToWideChar(kCodePage, 0, piece.data(), in, wide.data() + old, out);
  }
  return wide;
}

std::string Narrow(std::wstring_view wide, bool* exact) {
  std::string text;
  bool all_exact = true;
  constexpr std::size_t kPiece = 1u << 20;
  for (std::size_t at = 0; at < wide.size(); at += kPiece) {
    std::wstring_view piece = wide.substr(at, kPiece);
    // Do not split a surrogate pair between two pieces.
    if (piece.size() == kPiece && piece.back() >= 0xD800 && piece.back() <= 0xDBFF) {
      piece.remove_suffix(1);
      // Stepping at back by one makes the held-back high surrogate the first unit of the next
      // piece. Only a full piece is trimmed, because the last piece has nothing after it to pair
      // with.
      at -= 1;
    }
    int in = static_cast<int>(piece.size());
    BOOL used_default = FALSE;
    int out = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, piece.data(), in, nullptr, 0,
                                  "?", &used_default);
    // A piece that cannot be converted is left out of the text, and the whole result is then
    // reported as not exact.
    if (out <= 0) {
      all_exact = false;
      continue;
    }
    std::size_t old = text.size();
    text.resize(old + static_cast<std::size_t>(out));
    WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, piece.data(), in, text.data() + old, out,
                        "?", &used_default);
    // used_default is set when any unit of this piece had to become '?'.
    if (used_default) all_exact = false;
  }
  if (exact != nullptr) *exact = all_exact;
  return text;
}

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

std::wstring ApiPath(std::string_view path) {
  std::wstring wide = WidePath(path);
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0 ||
      wide.rfind(L"\\\\.\\", 0) == 0) {
    return wide;
  }
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // If the second call fails, or reports a length that does not fit the buffer, the path is
  // returned without a prefix.
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  // A UNC path such as \\srv\share\x loses its two leading backslashes and becomes
  // \\?\UNC\srv\share\x.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring WithoutLongPrefix(std::wstring path) {
  // The UNC form is tested first because it also starts with \\?\. Its 8 prefix units are replaced
  // by \\.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

IoError ErrorKind(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS:
      return IoError::kNone;
    case ERROR_FILE_NOT_FOUND:  // 2
      return IoError::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:  // 3
    case ERROR_INVALID_DRIVE:   // 15
    case ERROR_BAD_NETPATH:     // 53
    case ERROR_BAD_NET_NAME:    // 67
    case ERROR_BAD_PATHNAME:    // 161
      return IoError::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:  // 4
      return IoError::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:  // 5
      return IoError::kAccessDenied;
    case ERROR_INVALID_HANDLE:  // 6
      return IoError::kInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:  // 8
    case ERROR_INVALID_ACCESS:     // 12
    case ERROR_OUTOFMEMORY:        // 14
      return IoError::kNoMemory;
    case ERROR_SHARING_VIOLATION:  // 32
      return IoError::kSharingViolation;
    case ERROR_LOCK_VIOLATION:  // 33
      return IoError::kLockViolation;
    case ERROR_HANDLE_DISK_FULL:  // 39
    case ERROR_DISK_FULL:         // 112
      return IoError::kDiskFull;
    default:
      return IoError::kOther;
  }
}

IoStatus Failure(unsigned long code) {
  IoError kind = ErrorKind(code);
  // ERROR_SUCCESS maps to kNone, which is replaced by kOther so that the status is still a
  // failure. The raw code is kept as the status number.
  if (kind == IoError::kNone) kind = IoError::kOther;
  return IoStatus(kind, static_cast<int>(code));
}

IoStatus LastFailure() { return Failure(GetLastError()); }

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zoz::platform::win32
