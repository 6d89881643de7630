/*
 * Builds and runs the modal password dialog from an in-memory template that has no controls, then
 * creates the controls itself in pixels on WM_INITDIALOG and lays them out again whenever the
 * window's density changes. The DialogState on RunPasswordDialog's stack reaches the dialog
 * procedure through the init parameter and is kept in DWLP_USER. It carries the entered text out
 * and holds the current font, which the caller deletes once the dialog has ended. The entry field
 * is subclassed so that typed letters arrive upper-cased.
 */
#include "ui/win32/password_dialog.h"

#include <commctrl.h>

#include <cstring>
#include <utility>
#include <vector>

#include "app/window_layout.h"
#include "common/cp1252.h"
#include "ui/win32/dpi.h"
#include "ui/win32/wide_text.h"

namespace zoz::win32ui {
namespace {

using namespace zoz::literals;

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// entered is set only on OK; font is the one font given to every control, replaced on each layout.
struct DialogState {
  Text entered;
  HFONT font = nullptr;
};

// Letters become capitals as they are typed, by the tool's own rule.
LRESULT CALLBACK EntryProc(HWND entry, UINT message, WPARAM wparam, LPARAM lparam,
                           UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  if (message == WM_CHAR) {
    // The character is first mapped to its cp1252 byte. Anything below 0x20, whether a control
    // character or a code point Utf8ToCp1252Char does not map there, passes through unchanged.
    const int byte = Utf8ToCp1252Char(static_cast<char32_t>(wparam));
    if (byte >= 0x20) {
      const Text upper = UpperText(Text(1, static_cast<char>(byte)));
      // Only a one-byte upper-case result replaces the character; a letter whose capital would be
      // longer is typed as it is.
      if (upper.size() == 1) {
        wparam = static_cast<WPARAM>(Cp1252ToCodePoint(static_cast<unsigned char>(upper[0])));
      }
    }
  }
  // WM_NCDESTROY is the last message the entry receives, so the subclass is removed there before
  // default processing.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(entry, EntryProc, 0);
  return DefSubclassProc(entry, message, wparam, lparam);
}

// Identifiers of the controls besides the entry, OK and Abbrechen.
constexpr int kGroupId = 110;
constexpr int kLine1Id = 111;
constexpr int kLine2Id = 112;
constexpr int kLabelId = 113;

// Every control where the layout puts it at the dialog's density, in the
// message font of that density.
void LayoutControls(HWND dialog, DialogState& state) {
  const int dpi = DpiOfWindow(dialog);
  // The previous font is kept until every control has been switched to the new one.
  HFONT old_font = state.font;
  LOGFONTW font = MessageFont(dpi);
  state.font = CreateFontIndirectW(&font);
  const app::PasswordDialogLayout layout = app::PasswordLayout();
  // Each control id paired with its rectangle at 96 dpi; ScaleToDpi converts each rectangle to the
  // dialog's density inside the loop.
  const std::pair<int, app::LayoutRect> placed[] = {
      {kGroupId, layout.group}, {kLine1Id, layout.line1},        {kLine2Id, layout.line2},
      {kLabelId, layout.label}, {kPasswordEntryId, layout.entry}, {IDOK, layout.ok},
      {IDCANCEL, layout.cancel}};
  for (const auto& [id, rect] : placed) {
    HWND control = GetDlgItem(dialog, id);
    const app::LayoutRect at = app::ScaleToDpi(rect, dpi);
    SetWindowPos(control, nullptr, at.left, at.top, at.width, at.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
  }
  // Deleted only after all controls were handed the new font, so none still refers to the old one.
  if (old_font != nullptr) DeleteObject(old_font);
}

void CreateControls(HWND dialog, DialogState& state) {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  // Every control is created at 0,0 with a size of 10 x 10; LayoutControls at the end gives each
  // one its real place and font.
  const auto child = [&](const wchar_t* window_class, std::string_view text, DWORD style,
                         DWORD ex_style, int id) {
    return CreateWindowExW(ex_style, window_class, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                           0, 0, 10, 10, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           instance, nullptr);
  };
  child(L"BUTTON", "", BS_GROUPBOX, 0, kGroupId);
  child(L"STATIC", "Um die Daten aktualisieren zu können, ist die Angabe des"_cp,
        SS_LEFT | SS_NOPREFIX, 0, kLine1Id);
  child(L"STATIC", "Administrator-Kennwortes von PC-CLB erforderlich."_cp, SS_LEFT | SS_NOPREFIX,
        0, kLine2Id);
  child(L"STATIC", "Administrator-Kennwort"_cp, SS_LEFT | SS_NOPREFIX, 0, kLabelId);
  HWND entry = child(L"EDIT", "", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                     kPasswordEntryId);
  // The edit accepts at most kPasswordMaxLength characters from typing.
  SendMessageW(entry, EM_SETLIMITTEXT, app::kPasswordMaxLength, 0);
  // Subclass id 0, the same id EntryProc uses to remove itself.
  SetWindowSubclass(entry, EntryProc, 0, 0);
  child(L"BUTTON", "OK"_cp, WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK);
  child(L"BUTTON", "Abbrechen"_cp, WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL);
  LayoutControls(dialog, state);
}

// The dialog's window size for the client area of the layout at dpi.
SIZE FrameSize(HWND dialog, int dpi) {
  // The styles are read from the window itself, so the frame is computed for the kStyle and
  // kExStyle the template set.
  const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE));
  const RECT frame = WindowRectForClient(app::ScaleToDpi(app::kPasswordClientWidth, dpi),
                                         app::ScaleToDpi(app::kPasswordClientHeight, dpi), style,
                                         ex_style, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// Client area of the layout at the dialog's density, centred over the
// owner and kept on the owner's monitor.
void SizeAndCentre(HWND dialog) {
  const SIZE size = FrameSize(dialog, DpiOfWindow(dialog));
  const int width = size.cx;
  const int height = size.cy;
  // Without an owner, or when its rectangle cannot be read, the dialog is centred on the work area
  // of the primary monitor instead.
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT over{};
  if (owner == nullptr || !GetWindowRect(owner, &over)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
  }
  // Centre over the owner: an owner spanning x 100..900 and a dialog 400 wide give left = (100 +
  // 900 - 400) / 2 = 300, so the dialog spans 300..700.
  int left = (over.left + over.right - width) / 2;
  int top = (over.top + over.bottom - height) / 2;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // Right and bottom are clamped first, then left and top, so a dialog larger than the work area
  // is pinned to the work area's top-left corner.
  if (GetMonitorInfoW(MonitorFromRect(&over, MONITOR_DEFAULTTONEAREST), &info)) {
    if (left + width > info.rcWork.right) left = info.rcWork.right - width;
    if (top + height > info.rcWork.bottom) top = info.rcWork.bottom - height;
    if (left < info.rcWork.left) left = info.rcWork.left;
    if (top < info.rcWork.top) top = info.rcWork.top;
  }
  SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // state is null until WM_INITDIALOG stores it; the cases that dereference it follow that
  // message.
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      state = reinterpret_cast<DialogState*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      SetWindowTextW(dialog, Wide("Administrator-Kennwort"_cp).c_str());
      CreateControls(dialog, *state);
      SizeAndCentre(dialog);
      SetFocus(GetDlgItem(dialog, kPasswordEntryId));
      return FALSE;  // the focus is set
    case WM_DPICHANGED: {
      // Moved to a monitor of another density: the same layout, scaled, at
      // the place the system suggests.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // HIWORD(wparam) is the new dpi. The suggested rectangle supplies only the position; the
      // size is recomputed from the layout.
      const SIZE size = FrameSize(dialog, HIWORD(wparam));
      SetWindowPos(dialog, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayoutControls(dialog, *state);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        HWND entry = GetDlgItem(dialog, kPasswordEntryId);
        // Reads at most 63 characters, which are then narrowed, trimmed and cut to
        // kPasswordMaxLength, so "  ABC " is stored as "ABC".
        wchar_t text[64] = {};
        GetWindowTextW(entry, text, 64);
        state->entered = TrimText(Narrow(text)).substr(0, app::kPasswordMaxLength);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Esc and the close box also arrive here as IDCANCEL; each button ends the dialog with its
      // own id, which RunPasswordDialog checks.
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  // Unhandled messages return FALSE, so the default dialog procedure deals with them.
  return FALSE;
}

// Writes the string as 16-bit words, terminating zero included, which is how strings follow a
// DLGTEMPLATE; L"" adds exactly one zero word.
void Append(std::vector<WORD>& words, const wchar_t* text) {
  do {
    words.push_back(static_cast<WORD>(*text));
  } while (*text++ != L'\0');
}

// A template without controls: the dialog creates them in pixels itself,
// since dialog units would tie the fixed layout to the font.
std::vector<WORD> EmptyTemplate() {
  // The header fills the first sizeof(DLGTEMPLATE) / 2 words. cdit stays 0, so no items follow,
  // and the cx and cy in dialog units are overwritten by SizeAndCentre.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  DLGTEMPLATE header{};
  header.style = kStyle;
  header.dwExtendedStyle = kExStyle;
  header.cx = 200;
  header.cy = 100;
  std::memcpy(words.data(), &header, sizeof(header));
  words.push_back(0);  // no menu
  // Naming the class makes the dialog window use the class registered below, under the name the
  // self test looks for.
  Append(words, kPasswordDialogClass);
  Append(words, L"");  // the title, set at WM_INITDIALOG
  // Pads to an even number of words, keeping the template a whole number of DWORDs.
  if (words.size() % 2 != 0) words.push_back(0);
  return words;
}

bool RegisterDialogClass(HINSTANCE instance) {
  // The static is initialised once per process, with the instance of the first call. DefDlgProcW
  // together with DLGWINDOWEXTRA lets the dialog manager run a window of this class.
  static const ATOM atom = [instance] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefDlgProcW;
    window_class.cbWndExtra = DLGWINDOWEXTRA;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kPasswordDialogClass;
    return RegisterClassExW(&window_class);
  }();
  return atom != 0;
}

}  // namespace

// Also returns false when the class cannot be registered; entered is left untouched unless OK was
// pressed.
bool RunPasswordDialog(HINSTANCE instance, HWND owner, Text& entered) {
  if (!RegisterDialogClass(instance)) return false;
  const std::vector<WORD> dialog_template = EmptyTemplate();
  DialogState state;
  const INT_PTR result = DialogBoxIndirectParamW(
      instance, reinterpret_cast<const DLGTEMPLATE*>(dialog_template.data()), owner, DialogProc,
      reinterpret_cast<LPARAM>(&state));
  // The last font LayoutControls created outlives the controls, so it is deleted here after the
  // modal loop has returned.
  if (state.font != nullptr) DeleteObject(state.font);
  if (result != IDOK) return false;
  entered = state.entered;
  return true;
}

}  // namespace zoz::win32ui
