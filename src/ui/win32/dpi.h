// Screen density for a per-monitor DPI aware program. The functions of
// newer Windows versions are looked up at run time; where one is missing,
// the program falls back to the system-wide density, so it still runs
// (unscaled per monitor) on older systems.
#pragma once

#include "platform/win32/windows_api.h"

namespace zoz::win32ui {

// Declares the process per-monitor DPI aware (version 2 where available).
// Must run before the first window is created.
void BecomeDpiAware();
// The density of the monitor the window is on (96 when unknown).
int DpiOfWindow(HWND window);
// The density of the monitor that holds point.
int DpiOfPoint(POINT point);
// The window rectangle that gives a client area of width x height at dpi.
RECT WindowRectForClient(int width, int height, DWORD style, DWORD ex_style, int dpi);
// The system's message font at dpi.
LOGFONTW MessageFont(int dpi);

}  // namespace zoz::win32ui
