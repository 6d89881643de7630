/*
 * Opens the tool's help in one of two ways: the compiled help file, shown by HtmlHelpW loaded at
 * run time from hhctrl.ocx, or, when the file is missing or the viewer fails, a window of the
 * tool's own holding a read-only edit control with the built-in page. PageProc finds its
 * HelpWindow through the pointer passed at creation and kept in GWLP_USERDATA. It clears page_ and
 * page_text_ whenever the window is destroyed, by Esc, by the user or by Close. Close shuts both
 * kinds of help and frees the page font; Shown reads page_ and viewer_open_ together.
 */
#include "ui/win32/help_window.h"

#include <string>

#include "app/main_window.h"
#include "common/cp1252.h"
#include "ui/win32/dpi.h"
#include "ui/win32/wide_text.h"

namespace zoz::win32ui {
namespace {

using namespace zoz::literals;

constexpr std::string_view kPageTitle = "ZOZAziror – Hilfe"_cp;
constexpr std::string_view kPageText =
    "Fusionsprogramm für die PC-CLB\r\n"
    "\r\n"
    "Das Programm übernimmt die Bankverbindungen der Vereine in der PC-CLB nach "
    "der Fusion zweier Banken: Mitglieder, Buchungen und die eigenen Bankkonten "
    "der Vereine erhalten die neue Bankleitzahl, die neue Kontonummer, BIC und "
    "IBAN.\r\n"
    "\r\n"
    "Daten umsetzen\r\n"
    "Setzt die Daten aller Vereine um. Die PC-CLB darf dabei nicht laufen; das "
    "Administrator-Kennwort der PC-CLB wird abgefragt. Der Ablauf erscheint im "
    "unteren Textfeld, der Fortschritt im Balken darunter.\r\n"
    "\r\n"
    "Alt-Neu erzeug.\r\n"
    "Liest die Alt-/Neu-Datei der Bank in die Datenbank des Programms ein. Der "
    "Schalter erscheint nur, wenn die Einstellungsdatei ZOZAziror.ini im "
    "Abschnitt [FUSION] den Eintrag ALT_NEU_LESEN=1 enthält.\r\n"
    "\r\n"
    "Abbrechen (Esc)\r\n"
    "Beendet das Programm.\r\n"
    "\r\n"
    "Hilfe (F1)\r\n"
    "Zeigt diese Seite.\r\n"_cp;

constexpr UINT kHelpDisplayToc = 0x0001;  // HH_DISPLAY_TOC
constexpr UINT kHelpCloseAll = 0x0012;    // HH_CLOSE_ALL
using HtmlHelpFunction = HWND(WINAPI*)(HWND, const wchar_t*, UINT, DWORD_PTR);

std::wstring Directory(const std::wstring& path) {
  // Either separator counts, and the separator is kept so a name can be appended directly:
  // "C:\Tool\x.exe" gives "C:\Tool\", while a bare name gives an empty string.
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// The help file beside the program, else in the current directory; empty
// when neither exists.
std::wstring CompiledHelpFile() {
  const std::wstring kName = Wide(app::kHelpFileName);
  wchar_t program[MAX_PATH];
  // On failure length is 0, so the first candidate becomes the bare name and matches the second
  // one.
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The order matters: a file beside the program wins over one in the current directory.
  for (const std::wstring& candidate :
       {Directory(std::wstring(program, length)) + kName, std::wstring(kName)}) {
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    // A directory that has the help file's name is skipped.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      wchar_t full[MAX_PATH];
      const DWORD got = GetFullPathNameW(candidate.c_str(), MAX_PATH, full, nullptr);
      // A full path keeps the viewer independent of later changes to the current directory; if
      // GetFullPathNameW fails or the path does not fit in MAX_PATH, the candidate is returned as
      // found.
      return got > 0 && got < MAX_PATH ? std::wstring(full, got) : candidate;
    }
  }
  return {};
}

}  // namespace

void HelpWindow::Open(HWND owner, int dpi) {
  if (OpenCompiledHelp(owner)) return;
  OpenPage(owner, dpi);
}

bool HelpWindow::OpenCompiledHelp(HWND owner) {
  const std::wstring file = CompiledHelpFile();
  if (file.empty()) return false;
  // The library is loaded once and kept for later Open and Close calls.
  if (viewer_ == nullptr) viewer_ = LoadLibraryW(L"hhctrl.ocx");
  if (viewer_ == nullptr) return false;
  auto html_help = reinterpret_cast<HtmlHelpFunction>(
      reinterpret_cast<void*>(GetProcAddress(viewer_, "HtmlHelpW")));
  // A null window from HtmlHelpW counts as failure, so Open falls back to the built-in page.
  if (html_help == nullptr || html_help(owner, file.c_str(), kHelpDisplayToc, 0) == nullptr) {
    return false;
  }
  // Set only after success, so Close sends the close-all command only when the viewer was actually
  // opened.
  viewer_open_ = true;
  return true;
}

void HelpWindow::OpenPage(HWND owner, int dpi) {
  // A second Open brings the existing page forward instead of creating another window.
  if (page_ != nullptr) {
    ShowWindow(page_, SW_SHOWNORMAL);
    SetForegroundWindow(page_);
    return;
  }
  // The class is registered once per process; if registration fails, 0 is kept and every later
  // call returns without a window.
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = PageProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kHelpWindowClass;
    return RegisterClassExW(&window_class);
  }();
  if (registered == 0) return;
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  // The client area is 460 by 360 at 96 dpi, scaled by density; at 144 dpi it becomes 690 by 540,
  // and WindowRectForClient adds the frame for the style.
  const RECT frame = WindowRectForClient(MulDiv(460, dpi, 96), MulDiv(360, dpi, 96), kStyle, 0, dpi);
  RECT owner_rect{};
  GetWindowRect(owner, &owner_rect);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // The window is offset 40 logical pixels from the owner's top-left corner; passing this lets
  // PageProc store the object at WM_NCCREATE.
  page_ = CreateWindowExW(0, kHelpWindowClass, Wide(kPageTitle).c_str(), kStyle,
                          owner_rect.left + MulDiv(40, dpi, 96), owner_rect.top + MulDiv(40, dpi, 96),
                          width, height, owner, nullptr, GetModuleHandleW(nullptr), this);
  if (page_ == nullptr) return;
  RECT client{};
  GetClientRect(page_, &client);
  // The edit control fills the client area, and WM_SIZE keeps it that way.
  page_text_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", Wide(kPageText).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY,
                               0, 0, client.right, client.bottom, page_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  LOGFONTW font = MessageFont(dpi);
  // The font is owned here and freed by Close; it keeps the density the page had when it opened.
  font_ = CreateFontIndirectW(&font);
  SendMessageW(page_text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  ShowWindow(page_, SW_SHOWNORMAL);
}

void HelpWindow::Close() {
  if (viewer_open_ && viewer_ != nullptr) {
    auto html_help = reinterpret_cast<HtmlHelpFunction>(
        reinterpret_cast<void*>(GetProcAddress(viewer_, "HtmlHelpW")));
    if (html_help != nullptr) html_help(nullptr, nullptr, kHelpCloseAll, 0);
    viewer_open_ = false;
  }
  // DestroyWindow runs WM_NCDESTROY in PageProc before it returns, so page_ and page_text_ are
  // already null afterwards.
  if (page_ != nullptr) DestroyWindow(page_);  // clears page_ in WM_NCDESTROY
  if (font_ != nullptr) {
    DeleteObject(font_);
    font_ = nullptr;
  }
}

LRESULT CALLBACK HelpWindow::PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message that carries the creation parameter; messages before it see
  // self as null, which is why the handlers check for it.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<HelpWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (self != nullptr && self->page_text_ != nullptr) {
        // The low and high words of WM_SIZE's lparam are the new client width and height.
        MoveWindow(self->page_text_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      }
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE) DestroyWindow(window);
      return 0;
    case WM_NCDESTROY:
      if (self != nullptr) {
        // Clearing the handles here means Open and Shown see the page as gone however it was
        // closed, and Close does not destroy it twice.
        self->page_ = nullptr;
        self->page_text_ = nullptr;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zoz::win32ui
