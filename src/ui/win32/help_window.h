// The tool's help: the compiled help file "ZOZAziror.chm" opened at its
// table of contents by the system's help viewer where the file exists
// (beside the program file, or in the current directory), otherwise a
// short help page of the tool's own in a window of class "ZOZAzirorHilfe".
#pragma once

#include "platform/win32/windows_api.h"

namespace zoz::win32ui {

inline constexpr wchar_t kHelpWindowClass[] = L"ZOZAzirorHilfe";

class HelpWindow {
 public:
  HelpWindow() = default;
  ~HelpWindow() { Close(); }
  HelpWindow(const HelpWindow&) = delete;
  HelpWindow& operator=(const HelpWindow&) = delete;

  // Opens the help at its contents, in front of owner; a help page that is
  // open already comes to the front.
  void Open(HWND owner, int dpi);
  // Closes every help window that Open opened.
  void Close();
  bool Shown() const { return page_ != nullptr || viewer_open_; }
  HWND page() const { return page_; }

 private:
  static LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool OpenCompiledHelp(HWND owner);
  void OpenPage(HWND owner, int dpi);

  HWND page_ = nullptr;
  HWND page_text_ = nullptr;
  HFONT font_ = nullptr;
  HMODULE viewer_ = nullptr;
  bool viewer_open_ = false;
};

}  // namespace zoz::win32ui
