/*
 * Forces a full repaint of the window and flushes GDI, copies the window's screen rectangle into a
 * memory bitmap, converts it to 24-bit bottom-up DIB rows and writes file header, info header and
 * rows to path. The pixels come from the screen, so anything lying over the window is captured as
 * well.
 */
#include "ui/win32/screenshot.h"

#include <vector>

namespace zoz::win32ui {

bool SaveWindowPicture(HWND window, const std::wstring& path) {
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Flushes batched GDI drawing so the repaint is on the screen before the copy.
  GdiFlush();
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied =
      BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT) != FALSE;
  // The bitmap is selected out again because GetDIBits needs a bitmap that is not selected into a
  // DC.
  SelectObject(memory, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files keep rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows are padded to a multiple of four bytes: a width of 101 gives 303 bytes, rounded up to
  // 304.
  const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
  info.biSizeImage = row * static_cast<DWORD>(height);
  std::vector<BYTE> pixels(info.biSizeImage);
  const bool read = copied && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                        reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!read) return false;

  BITMAPFILEHEADER file_header{};
  file_header.bfType = 0x4D42;  // "BM"
  file_header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file_header.bfSize = file_header.bfOffBits + info.biSizeImage;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, &file_header, sizeof(file_header), &written, nullptr) &&
            WriteFile(file, &info, sizeof(info), &written, nullptr) &&
            WriteFile(file, pixels.data(), info.biSizeImage, &written, nullptr);
  // The handle is closed even after a failed write; the result is true only if every write and the
  // close succeeded.
  ok = CloseHandle(file) && ok;
  return ok;
}

}  // namespace zoz::win32ui
