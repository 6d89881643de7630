/*
 * Answers questions about screen density through functions in user32 and shcore that are looked up
 * by name at run time. Each answer falls back to an older call or to the system-wide density read
 * from the screen device context, which is 96 when that read fails. BecomeDpiAware sets the
 * process's awareness. The other functions give the density of a window or of a point, the frame
 * rectangle for a given client size, and the message font at a given density.
 */
#include "ui/win32/dpi.h"

namespace zoz::win32ui {
namespace {

template <typename F>
F User32Function(const char* name) {
  // GetModuleHandleW does not load the module. The handle is taken once per function type F; if it
  // is null, every lookup of that type yields nullptr.
  static HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // A zero or negative capability value also falls back to 96.
  return dpi > 0 ? dpi : 96;
}

}  // namespace

void BecomeDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // The two awareness contexts are tried in order. When both are refused or the function is
  // missing, the oldest call, SetProcessDPIAware, is used if present.
  if (auto set = User32Function<SetContext>("SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and, before Windows 10
    // 1703, the first version.
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set = User32Function<SetAware>("SetProcessDPIAware")) set();
}

int DpiOfWindow(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  if (auto get = User32Function<GetDpi>("GetDpiForWindow")) {
    const UINT dpi = get(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

int DpiOfPoint(POINT point) {
  // GetDpiForMonitor lives in shcore.dll; a window-less question goes to
  // the monitor through a temporary look at the system density otherwise.
  using GetForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // shcore.dll is loaded once on the first call and kept for the process's lifetime.
  static HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (shcore != nullptr) {
    auto get = reinterpret_cast<GetForMonitor>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT x = 0, y = 0;
    // Only the horizontal density is used. A failed call or a zero value falls back to the system
    // density.
    if (get != nullptr && SUCCEEDED(get(MonitorFromPoint(point, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y)) &&
        x > 0) {
      return static_cast<int>(x);
    }
  }
  return SystemDpi();
}

RECT WindowRectForClient(int width, int height, DWORD style, DWORD ex_style, int dpi) {
  RECT rect{0, 0, width, height};
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  // When the per-density function is missing or fails, AdjustWindowRectEx computes the frame
  // without a density argument.
  if (auto adjust = User32Function<Adjust>("AdjustWindowRectExForDpi")) {
    if (adjust(&rect, style, FALSE, ex_style, static_cast<UINT>(dpi))) return rect;
  }
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return rect;
}

LOGFONTW MessageFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  using ForDpi = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  if (auto get = User32Function<ForDpi>("SystemParametersInfoForDpi")) {
    if (get(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, static_cast<UINT>(dpi))) {
      return metrics.lfMessageFont;
    }
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    LOGFONTW font = metrics.lfMessageFont;
    // The font is scaled from the system density to dpi. For example, lfHeight -12 at a system
    // density of 96 becomes -18 at 144.
    font.lfHeight = MulDiv(font.lfHeight, dpi, SystemDpi());
    return font;
  }
  LOGFONTW font{};
  // As a last resort an 8-point font is used: at 96 dpi, -MulDiv(8, 96, 72) rounds 10.67 to -11.
  font.lfHeight = -MulDiv(8, dpi, 72);
  lstrcpyW(font.lfFaceName, L"MS Shell Dlg 2");
  return font;
}

}  // namespace zoz::win32ui
