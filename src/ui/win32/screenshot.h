// A picture of a window as the screen shows it, frame included, written as
// a 24-bit BMP file.
#pragma once

#include <string>

#include "platform/win32/windows_api.h"

namespace zoz::win32ui {

// Repaints window and everything in it, then copies its rectangle from the
// screen into path. False when the copy or the file fails.
bool SaveWindowPicture(HWND window, const std::wstring& path);

}  // namespace zoz::win32ui
