/*
 * Shows the tool's main window through the Win32 API. One top-level window holds group boxes, a
 * header label, two read-only edit areas that serve as line sinks, a progress bar and four
 * buttons, all placed from the shared layout at the window's density. Input arrives through Run or
 * ProcessPendingEvents and passes through Translate and Handle to the MainWindowEvents object.
 * Each handler runs inside Work, which counts nesting so that a close requested mid-handler is
 * posted again once the outermost handler returns. The MainView methods set texts, progress,
 * buttons, timers and dialogs, and report dialogs, closes and cursor changes to an optional
 * observer.
 */
#include "ui/win32/fusion_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <utility>

#include "app/main_window.h"
#include "app/window_layout.h"
#include "common/cp1252.h"
#include "ui/win32/dpi.h"
#include "ui/win32/password_dialog.h"
#include "ui/win32/wide_text.h"

namespace zoz::win32ui {
namespace {

using namespace zoz::literals;
using app::MainButton;

// Indexed by MainButton like kButtonIds, buttons_ and button_lefts_; all four arrays must keep the
// same order.
constexpr std::array<std::string_view, 4> kButtonTexts = {
    "Daten umsetzen"_cp, "Alt-Neu erzeug."_cp, "Abbrechen"_cp, "&Hilfe"_cp};
// The dialog manager sends Enter as IDOK and Esc as IDCANCEL; the default
// and the cancel button carry those identifiers.
constexpr std::array<int, 4> kButtonIds = {IDOK, 101, IDCANCEL, 102};
constexpr int kHintId = 201;
constexpr int kLogId = 202;
// The only timer this window handles; WM_TIMER with any other identifier goes to DefWindowProcW.
constexpr UINT_PTR kStartTimer = 1;

// Not WS_CLIPCHILDREN: the group boxes are children that cover their whole
// area but paint only their frame; the window itself must paint behind them.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// WS_EX_CONTROLPARENT lets the dialog manager in Translate tab into the children.
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

std::size_t Index(MainButton button) { return static_cast<std::size_t>(button); }

std::wstring ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  // The buffer has room for the terminating NUL. It is cut to the count actually copied, or to
  // empty when nothing was copied.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

void Place(HWND control, const app::LayoutRect& rect, int dpi) {
  // The layout rectangle is scaled to dpi before placing; z-order and activation are left
  // unchanged.
  const app::LayoutRect at = app::ScaleToDpi(rect, dpi);
  SetWindowPos(control, nullptr, at.left, at.top, at.width, at.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// "name|pattern|name|pattern" as the file dialog wants it: NUL between the
// parts and two at the end.
std::wstring DialogFilter(const Text& filter) {
  std::wstring wide = Wide(filter);
  for (wchar_t& c : wide) {
    // Every '|' becomes a NUL, so "Text|*.txt" becomes "Text\0*.txt\0\0".
    if (c == L'|') c = L'\0';
  }
  wide.push_back(L'\0');
  wide.push_back(L'\0');
  return wide;
}

}  // namespace

// ---- the text areas ----

void FusionWindow::TextArea::AddLine(const Text& line) {
  // A CRLF goes before every line except the first, so the text never ends in a line break;
  // Lines() splits on exactly that separator.
  std::wstring text = lines_ > 0 ? L"\r\n" : L"";
  text += Wide(line);
  const int end = GetWindowTextLengthW(edit_);
  // The caret is put at the end with an empty selection, and replacing that selection appends
  // without touching the earlier text.
  SendMessageW(edit_, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // lines_ counts the appended lines. It lets Lines() tell an empty area from one holding a single
  // empty line, and Clear resets it.
  ++lines_;
}

void FusionWindow::TextArea::Clear() {
  SetWindowTextW(edit_, L"");
  lines_ = 0;
}

void FusionWindow::TextArea::ScrollToTop() {
  // The caret goes to the start before scrolling, so a later EM_SCROLLCARET does not jump back to
  // the end.
  SendMessageW(edit_, EM_SETSEL, 0, 0);
  SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
  SendMessageW(edit_, WM_VSCROLL, SB_TOP, 0);
}

std::vector<Text> FusionWindow::TextArea::Lines() const {
  std::vector<Text> lines;
  // With no line added the result is empty; otherwise "a\r\n\r\nb" gives "a", "" and "b".
  if (lines_ == 0) return lines;
  const Text all = Narrow(ControlText(edit_));
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = all.find("\r\n", at);
    lines.push_back(all.substr(at, end == Text::npos ? Text::npos : end - at));
    if (end == Text::npos) break;
    at = end + 2;
  }
  return lines;
}

// ---- the window ----

FusionWindow::FusionWindow(HINSTANCE instance) : instance_(instance) {
  const app::MainWindowLayout layout = app::MainLayout();
  // The buttons start at the layout's left positions; SetButtonLeft may change them later, and
  // Layout reuses them.
  for (std::size_t i = 0; i < 4; ++i) button_lefts_[i] = layout.buttons[i].left;
}

FusionWindow::~FusionWindow() {
  // The window and its children are destroyed before the fonts and the brush they use are deleted.
  if (window_ != nullptr) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
  if (header_font_ != nullptr) DeleteObject(header_font_);
  if (text_background_ != nullptr) DeleteObject(text_background_);
}

bool FusionWindow::Create(MainWindowEvents* events, int show_command) {
  events_ = events;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  if (window_class.hIcon == nullptr) window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kMainWindowClass;
  // Registering fails if the class already exists, so a second Create in one process returns
  // false.
  if (RegisterClassExW(&window_class) == 0) return false;

  // Centred on the screen that holds the cursor's monitor's work area at
  // that screen's density.
  POINT origin{0, 0};
  // The window goes to the centre of the work area of the monitor holding the screen point (0,0),
  // or of the primary monitor. That centre also gives the first density guess.
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(monitor, &info);
  // A work area of 0..1920 by 0..1040 gives the centre (960, 520).
  POINT centre{(info.rcWork.left + info.rcWork.right) / 2, (info.rcWork.top + info.rcWork.bottom) / 2};
  dpi_ = DpiOfPoint(centre);
  const RECT frame = WindowRectForClient(app::ScaleToDpi(app::kMainClientWidth, dpi_),
                                         app::ScaleToDpi(app::kMainClientHeight, dpi_), kStyle,
                                         kExStyle, dpi_);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  window_ = CreateWindowExW(kExStyle, kMainWindowClass, Wide(app::kWindowTitle).c_str(), kStyle,
                            centre.x - width / 2, centre.y - height / 2, width, height, nullptr,
                            nullptr, instance_, this);
  if (window_ == nullptr) return false;
  // The density the window really got (it may differ from the guess).
  const int actual = DpiOfWindow(window_);
  if (actual != dpi_) {
    dpi_ = actual;
    const RECT again = WindowRectForClient(app::ScaleToDpi(app::kMainClientWidth, dpi_),
                                           app::ScaleToDpi(app::kMainClientHeight, dpi_), kStyle,
                                           kExStyle, dpi_);
    // The frame is recomputed for the real density and centred again on the same point.
    SetWindowPos(window_, nullptr, centre.x - (again.right - again.left) / 2,
                 centre.y - (again.bottom - again.top) / 2, again.right - again.left,
                 again.bottom - again.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  CreateControls();
  Layout();
  // FormCreate runs only after the controls exist and are placed, because it may write to them.
  // The window is shown afterwards.
  Work([this] { events_->FormCreate(); });
  ShowWindow(window_, show_command);
  UpdateWindow(window_);
  // set_up_done_ makes SetUp run once, whether it is triggered here or by an earlier WM_ACTIVATE
  // during ShowWindow.
  Activated();  // activation may not be reported where no window manager runs
  return true;
}

void FusionWindow::CreateControls() {
  const auto child = [this](const wchar_t* window_class, const std::wstring& text, DWORD style,
                            DWORD ex_style, int id) {
    // Every child is created at a 10 x 10 placeholder size; Layout gives each its real place. An
    // identifier of -1 marks controls whose commands are not handled.
    return CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                           10, 10, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           instance_, nullptr);
  };
  header_group_ = child(L"BUTTON", L"", BS_GROUPBOX, 0, -1);
  header_ = child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, -1);
  hint_group_ = child(L"BUTTON", Wide("Hinweise"_cp), BS_GROUPBOX, 0, -1);
  log_group_ = child(L"BUTTON", Wide("Ablauf der Datenumsetzung"_cp), BS_GROUPBOX, 0, -1);
  progress_group_ = child(L"BUTTON", Wide("Fortschritt"_cp), BS_GROUPBOX, 0, -1);
  constexpr DWORD kArea = WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
  // Read-only edit controls ask for their colours through WM_CTLCOLORSTATIC, which Handle answers
  // with text_background_.
  hint_.Attach(child(L"EDIT", L"", kArea, WS_EX_CLIENTEDGE, kHintId));
  log_.Attach(child(L"EDIT", L"", kArea, WS_EX_CLIENTEDGE, kLogId));
  // No limit but memory: a long run writes many lines.
  SendMessageW(hint_.handle(), EM_SETLIMITTEXT, 0, 0);
  SendMessageW(log_.handle(), EM_SETLIMITTEXT, 0, 0);
  progress_ = child(PROGRESS_CLASSW, L"", 0, 0, -1);
  // A range of 0 to 100 matches the clamp in SetProgress.
  SendMessageW(progress_, PBM_SETRANGE32, 0, 100);
  for (std::size_t i = 0; i < 4; ++i) {
    const DWORD style = WS_TABSTOP | (i == Index(MainButton::kConvert) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    buttons_[i] = child(L"BUTTON", Wide(kButtonTexts[i]), style, 0, kButtonIds[i]);
  }
  // The brush is owned by the window, deleted in the destructor and returned for both text areas.
  text_background_ = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
}

void FusionWindow::Layout() {
  // Layout runs again on every density change, so the fonts of the previous density are deleted
  // and rebuilt here.
  if (font_ != nullptr) DeleteObject(font_);
  if (header_font_ != nullptr) DeleteObject(header_font_);
  LOGFONTW font = MessageFont(dpi_);
  font_ = CreateFontIndirectW(&font);
  // The header in a larger, bold type of the same face: 10 points, which
  // fits the longest header (74 characters) into the label.
  font.lfHeight = -MulDiv(10, dpi_, 72);
  font.lfWeight = FW_BOLD;
  header_font_ = CreateFontIndirectW(&font);

  const app::MainWindowLayout layout = app::MainLayout();
  const std::pair<HWND, app::LayoutRect> placed[] = {
      {header_group_, layout.header_group}, {header_, layout.header},
      {hint_group_, layout.hint_group},     {hint_.handle(), layout.hint},
      {log_group_, layout.log_group},       {log_.handle(), layout.log},
      {progress_group_, layout.progress_group}, {progress_, layout.progress}};
  for (const auto& [control, rect] : placed) {
    Place(control, rect, dpi_);
    // FALSE skips each control's redraw; the single InvalidateRect at the end repaints everything.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  // The header gets the bold font after the loop has given it the normal one.
  SendMessageW(header_, WM_SETFONT, reinterpret_cast<WPARAM>(header_font_), FALSE);
  for (std::size_t i = 0; i < 4; ++i) {
    app::LayoutRect rect = layout.buttons[i];
    // The stored left replaces the layout's left, so a button moved by SetButtonLeft keeps its
    // place after a density change.
    rect.left = button_lefts_[i];
    Place(buttons_[i], rect, dpi_);
    SendMessageW(buttons_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  InvalidateRect(window_, nullptr, TRUE);
}

void FusionWindow::Activated() {
  if (set_up_done_) return;
  set_up_done_ = true;
  Work([this] { events_->SetUp(); });
}

template <typename F>
void FusionWindow::Work(F&& handler) {
  // handler_depth_ counts nested handlers, such as a handler that pumps messages through
  // ProcessPendingEvents.
  ++handler_depth_;
  std::forward<F>(handler)();
  --handler_depth_;
  // Only the outermost handler posts the deferred close. Posting it means Close runs from the
  // message loop after this handler has returned.
  if (handler_depth_ == 0 && close_pending_ && window_ != nullptr) {
    close_pending_ = false;
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }
}

void FusionWindow::Note(const std::string& line) const {
  if (observer_ != nullptr) observer_->Event(line);
}

int FusionWindow::Run() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    // GetMessageW returns -1 on error, which ends the loop with 1; WM_QUIT ends it with the quit
    // code in wParam.
    if (got == -1) return 1;
    if (Translate(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}

bool FusionWindow::Translate(MSG& message) {
  if (window_ == nullptr) return true;
  const bool ours = message.hwnd == window_ || IsChild(window_, message.hwnd);
  // Messages for other windows, such as the help window or a dialog's own window, pass through
  // untouched.
  if (!ours) return true;
  // Esc and F1 on the window or any child go to FormKeyDown and are never dispatched, so the
  // dialog manager never turns Esc into IDCANCEL.
  if (message.message == WM_KEYDOWN &&
      (message.wParam == kKeyEscape || message.wParam == kKeyF1)) {
    const unsigned key = static_cast<unsigned>(message.wParam);
    Work([this, key] { events_->FormKeyDown(key); });
    return false;
  }
  // When IsDialogMessageW has handled the message (Tab, Enter, Esc and the like), it must not be
  // dispatched again.
  return !IsDialogMessageW(window_, &message);
}

void FusionWindow::ProcessPendingEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // WM_QUIT is posted again so the outer loop in Run also sees it and ends; otherwise this
      // nested pump would swallow it.
      PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that waits for it
      return;
    }
    if (Translate(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

LRESULT CALLBACK FusionWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<FusionWindow*>(create->lpCreateParams);
    // window_ is set here, before CreateWindowExW returns, because Handle passes it to
    // DefWindowProcW.
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FusionWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE find no stored pointer and get the default handling.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT FusionWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      for (std::size_t i = 0; i < 4; ++i) {
        if (id != kButtonIds[i]) continue;
        // The dialog manager sends IDOK and IDCANCEL for Enter and Esc even
        // when the button is disabled or hidden; a click it would not take.
        if (!IsWindowEnabled(buttons_[i]) || !IsWindowVisible(buttons_[i])) return 0;
        const auto button = static_cast<MainButton>(i);
        Work([this, button] { events_->ButtonClick(button); });
        return 0;
      }
      break;
    }
    case WM_TIMER:
      if (wparam == kStartTimer) {
        // The start timer is killed before its handler runs, so it fires only once.
        KillTimer(window_, kStartTimer);
        timer_armed_ = false;
        Work([this] { events_->TimerTimer(); });
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // Any activation that is not a deactivation starts the one-time set-up.
      if (LOWORD(wparam) != WA_INACTIVE) Activated();
      break;
    case WM_SETCURSOR:
      // While busy, every WM_SETCURSOR answers with the wait cursor; otherwise the class's arrow
      // would come back on each mouse move.
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      // The read-only text areas on white, like an editable field.
      const auto control = reinterpret_cast<HWND>(lparam);
      if (control == hint_.handle() || control == log_.handle()) {
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(text_background_);
      }
      break;
    }
    case WM_DPICHANGED: {
      // The new density is in HIWORD. The suggested position is taken, but the size is computed
      // for the exact client area.
      dpi_ = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      const RECT frame = WindowRectForClient(app::ScaleToDpi(app::kMainClientWidth, dpi_),
                                             app::ScaleToDpi(app::kMainClientHeight, dpi_), kStyle,
                                             kExStyle, dpi_);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, frame.right - frame.left,
                   frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);  // "Daten umsetzen"
    case WM_HELP:
      return TRUE;  // F1 is previewed in the message loop
    case WM_CLOSE:
      // WM_CLOSE goes through Close, so the close query and the deferral apply; DefWindowProcW
      // would destroy the window directly.
      Close();
      return 0;
    case WM_DESTROY:
      help_.Close();
      // The quit code 0 becomes Run's return value.
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // After destruction window_ is null, so the destructor, Work and RequestClose leave the
      // window alone.
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void FusionWindow::Close() {
  // closing_ stops a second Close while the query or the close handler is still running.
  if (closing_) return;
  if (handler_depth_ > 0) {
    // Work is running below this message; it finishes first.
    close_pending_ = true;
    Note("close deferred until the work in progress has ended");
    return;
  }
  closing_ = true;
  bool allowed = false;
  Work([this, &allowed] { allowed = events_->FormCloseQuery(); });
  if (!allowed) {
    // A refused query clears closing_, so a later close request asks again.
    closing_ = false;
    return;
  }
  // close_pending_ is cleared so that the Work around FormClose posts no WM_CLOSE to a window
  // about to be destroyed.
  close_pending_ = false;
  Work([this] { events_->FormClose(); });
  Note("window closed");
  DestroyWindow(window_);
}

// ---- MainView ----

HWND FusionWindow::ButtonHandle(MainButton button) const { return buttons_[Index(button)]; }

Text FusionWindow::HeaderShown() const { return Narrow(ControlText(header_)); }

int FusionWindow::ProgressShown() const {
  // The position is read back from the control, after the clamp in SetProgress.
  return static_cast<int>(SendMessageW(progress_, PBM_GETPOS, 0, 0));
}

bool FusionWindow::ButtonEnabled(MainButton button) const {
  return IsWindowEnabled(buttons_[Index(button)]) != FALSE;
}

bool FusionWindow::ButtonVisible(MainButton button) const {
  return (GetWindowLongW(buttons_[Index(button)], GWL_STYLE) & WS_VISIBLE) != 0;
}

void FusionWindow::SetHeader(const Text& text) { SetWindowTextW(header_, Wide(text).c_str()); }

void FusionWindow::SetProgress(int percent) {
  // The value is clamped to the bar's range: 130 becomes 100 and -5 becomes 0.
  SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(percent < 0 ? 0 : percent > 100 ? 100 : percent), 0);
}

void FusionWindow::SetButtonEnabled(MainButton button, bool enabled) {
  EnableWindow(buttons_[Index(button)], enabled ? TRUE : FALSE);
}

void FusionWindow::SetButtonVisible(MainButton button, bool visible) {
  // SW_SHOWNA shows the button without activating it.
  ShowWindow(buttons_[Index(button)], visible ? SW_SHOWNA : SW_HIDE);
}

int FusionWindow::ButtonLeft(MainButton button) const { return button_lefts_[Index(button)]; }

void FusionWindow::SetButtonLeft(MainButton button, int left) {
  button_lefts_[Index(button)] = left;
  // Only this button is moved: its top, width and height come from the layout, and its left from
  // the argument, which is stored so Layout keeps it.
  app::LayoutRect rect = app::MainLayout().buttons[Index(button)];
  rect.left = left;
  Place(buttons_[Index(button)], rect, dpi_);
}

int FusionWindow::MessageBox(const Text& caption, const Text& text, app::BoxKind kind,
                           bool second_default) {
  UINT flags = MB_OK;
  switch (kind) {
    case app::BoxKind::kWarning: flags = MB_OK | MB_ICONEXCLAMATION; break;
    case app::BoxKind::kInformation: flags = MB_OK | MB_ICONINFORMATION; break;
    case app::BoxKind::kQuestion: flags = MB_YESNO | MB_ICONQUESTION; break;
    case app::BoxKind::kStop: flags = MB_OK | MB_ICONSTOP; break;
    case app::BoxKind::kPlain: flags = MB_OK; break;
  }
  // Making the second button the default applies only to questions, the only kind with two
  // buttons.
  if (second_default && kind == app::BoxKind::kQuestion) flags |= MB_DEFBUTTON2;
  // The observer is told before and after each modal dialog; the password and file dialogs do the
  // same.
  if (observer_ != nullptr) observer_->DialogOpening(DialogKind::kMessageBox);
  const int result = MessageBoxW(window_, Wide(text).c_str(), Wide(caption).c_str(), flags);
  if (observer_ != nullptr) observer_->DialogClosed(DialogKind::kMessageBox);
  // A box without a Cancel button closed otherwise reports its only button.
  if (result == IDYES || result == IDNO) return result;
  return (flags & MB_YESNO) ? app::kBoxNo : app::kBoxOk;
}

bool FusionWindow::AskPassword(Text& entered) {
  if (observer_ != nullptr) observer_->DialogOpening(DialogKind::kPassword);
  const bool ok = RunPasswordDialog(instance_, window_, entered);
  if (observer_ != nullptr) observer_->DialogClosed(DialogKind::kPassword);
  return ok;
}

bool FusionWindow::ChooseFile(const Text& title, const Text& filter, Text& chosen) {
  const std::wstring wide_title = Wide(title);
  const std::wstring wide_filter = DialogFilter(filter);
  // The 32768-character buffer admits long paths, and nMaxFile passes its size.
  std::wstring file(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = wide_filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = wide_title.c_str();
  // The dialog starts where the tool was started (the old-new file usually
  // lies there), not in a folder the system remembers from an earlier run.
  std::wstring start(MAX_PATH, L'\0');
  const DWORD start_length = GetCurrentDirectoryW(MAX_PATH, start.data());
  // If the directory does not fit, GetCurrentDirectoryW returns the size it needs, which is
  // MAX_PATH or more; the start is then left empty and the dialog picks its own folder.
  start.resize(start_length < MAX_PATH ? start_length : 0);
  if (!start.empty()) dialog.lpstrInitialDir = start.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (observer_ != nullptr) observer_->DialogOpening(DialogKind::kFile);
  const bool ok = GetOpenFileNameW(&dialog) != FALSE;
  if (observer_ != nullptr) observer_->DialogClosed(DialogKind::kFile);
  if (!ok) return false;
  // The name ends at the first NUL; without multiple selection the buffer holds a single path.
  file.resize(file.find(L'\0'));
  const auto spelled = [](const std::wstring& name) {
    for (wchar_t c : name) {
      // A name is spellable only if Utf8ToCp1252Char maps every UTF-16 unit to a non-negative
      // value.
      if (Utf8ToCp1252Char(static_cast<char32_t>(c)) < 0) return false;
    }
    return true;
  };
  if (!spelled(file)) {
    // The tool names files in Windows-1252; a name beyond it is taken by
    // its short form, which the code page spells, where the volume keeps
    // one.
    std::wstring short_name(32768, L'\0');
    const DWORD length = GetShortPathNameW(file.c_str(), short_name.data(),
                                           static_cast<DWORD>(short_name.size()));
    // A result of zero, or one not smaller than the buffer, means no short name; the file is then
    // refused.
    short_name.resize(length < short_name.size() ? length : 0);
    if (short_name.empty() || !spelled(short_name)) {
      Note("file name outside the code page refused");
      return false;
    }
    file = short_name;
  }
  chosen = Narrow(file);
  return true;
}

void FusionWindow::SetBusyCursor(bool busy) {
  // An unchanged state returns early, so the observer hears only real changes.
  if (busy == busy_) return;
  busy_ = busy;
  // The cursor changes at once; WM_SETCURSOR in Handle keeps it while busy_ is set.
  SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
  Note(busy ? "cursor busy" : "cursor normal");
}

void FusionWindow::Beep() {
  MessageBeep(MB_OK);
  Note("beep");
}

void FusionWindow::OpenHelp() {
  help_.Open(window_, dpi_);
  Note(help_.Shown() ? "help opened" : "help could not be opened");
}

void FusionWindow::CloseHelp() {
  const bool was_shown = help_.Shown();
  help_.Close();
  if (was_shown) Note("help closed");
}

void FusionWindow::ArmTimer(int ms) {
  // A delay of zero or less becomes 1 ms. timer_armed_ follows SetTimer's success, and the same
  // identifier replaces a timer already running.
  timer_armed_ = SetTimer(window_, kStartTimer, static_cast<UINT>(ms > 0 ? ms : 1), nullptr) != 0;
}

void FusionWindow::DisarmTimer() {
  KillTimer(window_, kStartTimer);
  timer_armed_ = false;
}

void FusionWindow::RequestClose() {
  // The close is posted rather than performed, so it runs from the message loop and goes through
  // Close's deferral while work is running.
  if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace zoz::win32ui
