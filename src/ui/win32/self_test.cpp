/*
 * Drives the main window from a script of one-line commands, read in the constructor with blank
 * lines and '#' lines skipped. Start arms a thread timer whose callback reaches the running
 * SelfTest through g_running. Each tick either answers the dialog the window announced through
 * DialogOpening or, when the window is idle and no wait is pending, runs the next command.
 * Commands act at once (clicks, keys, pictures, reports) or queue answers for message boxes,
 * password and file dialogs that appear later, consumed in order. Everything goes to standard
 * output, and ExitCode is 0 only when every command ran without a failure.
 */
#include "ui/win32/self_test.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "app/window_layout.h"
#include "common/cp1252.h"
#include "ui/win32/dpi.h"
#include "ui/win32/password_dialog.h"
#include "ui/win32/screenshot.h"
#include "ui/win32/wide_text.h"

namespace zoz::win32ui {
namespace {

using app::MainButton;

SelfTest* g_running = nullptr;  // the thread timer's callback has no context
// Ticks come every 40 ms, so any wait lasts at least until the next tick.
constexpr UINT kTickMs = 40;

constexpr std::array<std::pair<std::string_view, MainButton>, 4> kButtonNames = {{
    {"convert", MainButton::kConvert},
    {"import", MainButton::kImport},
    {"cancel", MainButton::kCancel},
    {"help", MainButton::kHelp},
}};

// Output is UTF-8: wide window text is narrowed to cp1252 first, then converted.
std::string Utf8(const std::wstring& wide) { return Cp1252ToUtf8(Narrow(wide)); }

std::wstring WideFromUtf8(const std::string& utf8) {
  // Empty input returns early; otherwise the first call measures the length and the second
  // converts.
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::wstring TextOf(HWND window) {
  // Window text beyond 4095 characters is cut off.
  wchar_t buffer[4096] = {};
  GetWindowTextW(window, buffer, 4096);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[128] = {};
  GetClassNameW(window, buffer, 128);
  return buffer;
}

// Lines of a text as a control shows them (CR LF, LF or CR end a line).
std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') {
      lines.push_back(line);
      line.clear();
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else {
      line += text[i];
    }
  }
  // A last line without a terminator is kept only if it is non-empty, so "a\r\nb\n" gives {"a",
  // "b"} while "a\n\nb" gives {"a", "", "b"}.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// The visible, enabled top-level window of the class on this thread,
// other than skip: the dialog in front.
HWND FindDialog(const wchar_t* window_class, HWND skip) {
  struct Search {
    const wchar_t* window_class;
    HWND skip;
    HWND found;
  } search{window_class, skip, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) {
        auto* s = reinterpret_cast<Search*>(data);
        if (window != s->skip && IsWindowVisible(window) && IsWindowEnabled(window) &&
            ClassOf(window) == s->window_class) {
          s->found = window;
          // Returning FALSE stops the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  const int dpi = DpiOfWindow(window);
  // Client size converted back to 96 dpi, followed by the window's actual density, so the figures
  // can be compared with the layout.
  return std::to_string(app::UnscaleFromDpi(client.right, dpi)) + " x " +
         std::to_string(app::UnscaleFromDpi(client.bottom, dpi)) + " at 96 dpi (" +
         std::to_string(dpi) + " dpi)";
}

void PostKey(HWND target, WPARAM key) {
  // Posted rather than sent, so the keys pass through the target's message loop and dialog manager
  // like keyboard input. The key-up lParam carries repeat count 1 plus the previous-state and
  // transition bits (30 and 31), as a real release does.
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

}  // namespace

SelfTest::SelfTest(FusionWindow& window, SelfTestOptions options)
    : window_(window), options_(std::move(options)) {
  HANDLE file = CreateFileW(options_.script.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // An unreadable script marks the test failed at once and leaves commands_ empty.
    Fail("the script cannot be read");
    return;
  }
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    commands_.push_back(line.substr(start));
  }
}

SelfTest::~SelfTest() {
  if (timer_ != 0) KillTimer(nullptr, timer_);
  if (g_running == this) g_running = nullptr;
}

void SelfTest::Start() {
  g_running = this;
  // The deadline is in milliseconds: a timeout of 30 seconds gives now + 30000.
  deadline_ = GetTickCount64() + static_cast<ULONGLONG>(options_.timeout_seconds) * 1000;
  // A thread timer: it fires in every message loop of the thread, those of
  // the modal dialogs included.
  timer_ = SetTimer(nullptr, 0, kTickMs, Tick);
}

int SelfTest::ExitCode() const {
  if (failed_) return 1;
  // A script that stopped before its end, for example because the window closed, also yields 1.
  return next_ >= commands_.size() ? 0 : 1;
}

void CALLBACK SelfTest::Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (g_running != nullptr) g_running->Step();
}

void SelfTest::Print(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  // Without a console or redirected output, lines are dropped.
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  }
}

void SelfTest::Fail(const std::string& why) {
  failed_ = true;
  Print("self-test failed: " + why);
}

std::wstring SelfTest::ShotPath(const std::string& name) const {
  std::wstring path = options_.shots_directory;
  // A separator is added only for a non-empty directory; an empty one gives the relative name
  // "name.bmp".
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + WideFromUtf8(name) + L".bmp";
}

void SelfTest::DialogOpening(DialogKind kind) {
  // The counter tracks open dialogs, but only the kind of the latest one is remembered.
  ++open_dialogs_;
  open_kind_ = kind;
}

void SelfTest::DialogClosed(DialogKind) {
  if (open_dialogs_ > 0) --open_dialogs_;
  // Clearing answered_ lets the next dialog be answered even if it gets the same handle.
  answered_ = nullptr;
}

void SelfTest::Event(const std::string& line) {
  Print(line);
  // A window that closes before the script is done counts as a failure.
  if (line == "window closed" && next_ < commands_.size()) {
    Fail("the window closed with " + std::to_string(commands_.size() - next_) +
         " commands of the script left");
  }
}

void SelfTest::Step() {
  // Running out of time ends the process with exit code 2 on the spot, even inside a modal loop.
  if (GetTickCount64() > deadline_) {
    Print("self-test failed: the time ran out at command " + std::to_string(next_) + " (" +
          (next_ > 0 ? commands_[next_ - 1] : std::string("start")) + ")");
    ExitProcess(2);
  }
  // Dialogs are answered before the idle check, since they appear while the window is working.
  if (open_dialogs_ > 0) {
    AnswerOpenDialog();
    return;
  }
  // Nothing new while the window works or closes: its handlers let pending
  // messages (this timer's too) through.
  if (in_command_ || finished_ || window_.handle() == nullptr || window_.Working()) return;
  if (wait_ready_) {
    // wait-ready holds until the window's start-up timer has fired and no job is running.
    if (window_.TimerArmed() || window_.Working()) return;
    wait_ready_ = false;
  }
  if (wait_until_ != 0) {
    if (GetTickCount64() < wait_until_) return;
    wait_until_ = 0;
  }
  if (next_ >= commands_.size()) {
    // finished_ makes sure the close is requested once.
    finished_ = true;
    Print("script ended");
    window_.RequestClose();
    return;
  }
  // in_command_ blocks re-entry when a command's sent message runs a nested message loop that
  // fires this timer again.
  in_command_ = true;
  RunCommand(commands_[next_++]);
  in_command_ = false;
}

void SelfTest::RunCommand(const std::string& line) {
  // The verb comes before the first space and the rest after it: "click import" gives verb "click"
  // and rest "import".
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  const auto button_of = [](const std::string& name, MainButton* button) {
    for (const auto& [known, which] : kButtonNames) {
      if (name == known) {
        *button = which;
        return true;
      }
    }
    return false;
  };
  if (verb == "wait-ready") {
    wait_ready_ = true;
  } else if (verb == "wait") {
    // Milliseconds; atoi gives 0 for non-numeric text, and negative values are raised to 0.
    wait_until_ = GetTickCount64() + static_cast<ULONGLONG>(std::max(0, std::atoi(rest.c_str())));
  } else if (verb == "click") {
    MainButton button;
    if (!button_of(rest, &button)) return Fail("no button " + rest);
    // A click on a hidden or disabled button is reported, not counted as a failure.
    if (!window_.ButtonVisible(button) || !window_.ButtonEnabled(button)) {
      Print("click " + rest + ": the button takes no click");
      return;
    }
    HWND handle = window_.ButtonHandle(button);
    Print("click " + rest);
    // Sent, so the click handler runs within this command while in_command_ is still set.
    SendMessageW(window_.handle(), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(handle), BN_CLICKED), reinterpret_cast<LPARAM>(handle));
  } else if (verb == "key") {
    const std::size_t cut = rest.find(' ');
    const std::string key = rest.substr(0, cut);
    const std::string target_name = cut == std::string::npos ? "window" : rest.substr(cut + 1);
    // Only esc, f1 and enter are known, and the target defaults to the window; anything else
    // leaves code 0 or target null and fails.
    const WPARAM code = key == "esc" ? VK_ESCAPE : key == "f1" ? VK_F1 : key == "enter" ? VK_RETURN : 0;
    HWND target = target_name == "hint"  ? window_.HintHandle()
                  : target_name == "log" ? window_.LogHandle()
                  : target_name == "window" ? window_.handle()
                                            : nullptr;
    if (code == 0 || target == nullptr) return Fail("no key " + rest);
    Print("key " + rest);
    SetFocus(target);
    PostKey(target, code);
  } else if (verb == "box") {
    // box, password and file queue answers that the next dialogs of that kind take in first-in,
    // first-out order.
    boxes_.push_back({rest, {}, {}});
  } else if (verb == "password") {
    passwords_.push_back({"type", rest, next_password_shot_});
    next_password_shot_.clear();
  } else if (verb == "password-cancel") {
    passwords_.push_back({"cancel", {}, next_password_shot_});
    next_password_shot_.clear();
  } else if (verb == "password-shot") {
    // The picture name applies only to the next queued password answer, which takes it and clears
    // it.
    next_password_shot_ = rest;
  } else if (verb == "file") {
    files_.push_back({"name", rest, {}});
  } else if (verb == "file-cancel") {
    files_.push_back({"cancel", {}, {}});
  } else if (verb == "then-close") {
    // After the next dialog is answered, WM_CLOSE is posted to the main window.
    close_after_answer_ = true;
  } else if (verb == "shot") {
    const bool saved = SaveWindowPicture(window_.handle(), ShotPath(rest));
    Print(saved ? "picture " + rest : "picture " + rest + " could not be taken");
  } else if (verb == "report") {
    Report();
  } else if (verb == "echo") {
    Print(rest);
  } else if (verb == "close") {
    Print("close");
    // Posted, so the close is handled after this command has returned.
    PostMessageW(window_.handle(), WM_CLOSE, 0, 0);
  } else {
    Fail("unknown command: " + line);
  }
}

void SelfTest::Report() {
  Print("header: " + Cp1252ToUtf8(window_.HeaderShown()));
  for (const Text& line : window_.HintLines()) Print("hint: " + Cp1252ToUtf8(line));
  for (const Text& line : window_.LogLines()) Print("log: " + Cp1252ToUtf8(line));
  Print("progress: " + std::to_string(window_.ProgressShown()));
  for (const auto& [name, button] : kButtonNames) {
    Print("button " + std::string(name) + ": " + Utf8(TextOf(window_.ButtonHandle(button))) + ", " +
          (window_.ButtonEnabled(button) ? "enabled" : "disabled") + ", " +
          (window_.ButtonVisible(button) ? "shown" : "hidden") + " at " +
          std::to_string(window_.ButtonLeft(button)));
  }
  // Where the controls really are, in pixels of the screen's density.
  Print("client: " + ClientSize(window_.handle()));
  for (const auto& [name, button] : kButtonNames) {
    RECT rect{};
    HWND handle = window_.ButtonHandle(button);
    GetWindowRect(handle, &rect);
    // Converts the button's screen rectangle into client coordinates of the main window.
    MapWindowPoints(nullptr, window_.handle(), reinterpret_cast<POINT*>(&rect), 2);
    Print("pixels " + std::string(name) + ": " + std::to_string(rect.left) + "," +
          std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) + "x" +
          std::to_string(rect.bottom - rect.top));
  }
  Print("cursor: " + std::string(window_.Busy() ? "busy" : "normal"));
  Print("help: " + std::string(window_.HelpShown() ? "open" : "closed"));
}

bool SelfTest::AnswerOpenDialog() {
  // Message boxes and common file dialogs both use the class "#32770".
  const wchar_t* window_class = open_kind_ == DialogKind::kPassword ? kPasswordDialogClass : L"#32770";
  HWND dialog = FindDialog(window_class, answered_);
  // A dialog that is not yet visible and enabled yields false, and the next tick tries again.
  if (dialog == nullptr) return false;
  answered_ = dialog;
  switch (open_kind_) {
    case DialogKind::kMessageBox: AnswerMessageBox(dialog); break;
    case DialogKind::kPassword: AnswerPassword(dialog); break;
    case DialogKind::kFile: AnswerFile(dialog); break;
  }
  if (close_after_answer_) {
    close_after_answer_ = false;
    Print("close");
    PostMessageW(window_.handle(), WM_CLOSE, 0, 0);
  }
  return true;
}

void SelfTest::AnswerMessageBox(HWND box) {
  Print("box caption: " + Utf8(TextOf(box)));
  std::string icon = "none";
  struct KnownIcon {
    const wchar_t* id;
    const char* name;
  };
  // Icons are recognised by comparing handles with the shared system icons LoadIconW returns.
  const KnownIcon icons[] = {{IDI_EXCLAMATION, "exclamation"}, {IDI_INFORMATION, "information"},
                             {IDI_QUESTION, "question"},       {IDI_HAND, "stop"}};
  for (HWND child : Children(box)) {
    if (ClassOf(child) != L"Static") continue;
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      const auto shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
      for (const KnownIcon& known : icons) {
        if (shown != nullptr && shown == LoadIconW(nullptr, known.id)) icon = known.name;
      }
      continue;
    }
    for (const std::wstring& line : SplitLines(TextOf(child))) Print("box text: " + Utf8(line));
  }
  std::string buttons;
  const std::pair<int, const char*> ids[] = {{IDOK, "ok"}, {IDYES, "yes"}, {IDNO, "no"}, {IDCANCEL, "cancel"}};
  for (const auto& [id, name] : ids) {
    HWND button = GetDlgItem(box, id);
    // Buttons are listed in the fixed order ok, yes, no, cancel.
    if (button != nullptr && IsWindowVisible(button)) buttons += std::string(buttons.empty() ? "" : " ") + name;
  }
  // The default button is the one that draws itself as such.
  std::string default_name = "none";
  int default_id = IDOK;
  for (const auto& [id, name] : ids) {
    HWND button = GetDlgItem(box, id);
    if (button != nullptr && (SendMessageW(button, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
      default_name = name;
      default_id = id;
    }
  }
  Print("box buttons: " + buttons + ", default " + default_name);
  Print("box icon: " + icon);

  std::string verb = default_name;
  // An unforeseen box counts as a failure but is still answered with its default button, so the
  // window is not left waiting.
  if (boxes_.empty()) {
    Fail("a message box the script did not foresee");
  } else {
    verb = boxes_.front().verb;
    boxes_.pop_front();
  }
  int id = 0;
  for (const auto& [known, name] : ids) {
    if (verb == name) id = known;
  }
  HWND button = id != 0 ? GetDlgItem(box, id) : nullptr;
  // A queued verb the box has no button for also fails and falls back to the default button.
  if (button == nullptr) {
    Fail("the box has no button " + verb);
    id = default_id;
    button = GetDlgItem(box, id);
  }
  Print("box answered: " + verb);
  // Posted, so the box closes in its own modal loop after this tick has returned.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void SelfTest::AnswerPassword(HWND dialog) {
  Print("password dialog: " + Utf8(TextOf(dialog)) + ", client " + ClientSize(dialog));
  for (HWND child : Children(dialog)) {
    if (ClassOf(child) == L"Static") Print("password dialog text: " + Utf8(TextOf(child)));
  }
  // Centred over the main window, within a pixel of rounding.
  RECT over{}, rect{};
  GetWindowRect(window_.handle(), &over);
  GetWindowRect(dialog, &rect);
  // Compares doubled centres, so a difference of 2 is one pixel: a main window spanning 0..800
  // sums to 800, and a dialog spanning 201..601 sums to 802, which still counts as centred.
  const bool centred = std::abs((over.left + over.right) - (rect.left + rect.right)) <= 2 &&
                       std::abs((over.top + over.bottom) - (rect.top + rect.bottom)) <= 2;
  Print(std::string("password dialog centred over the main window: ") + (centred ? "yes" : "no"));
  HWND entry = GetDlgItem(dialog, kPasswordEntryId);
  Print(std::string("password focus in the entry: ") + (GetFocus() == entry ? "yes" : "no"));

  Answer answer{"cancel", {}, {}};
  if (passwords_.empty()) {
    Fail("a password dialog the script did not foresee");
  } else {
    answer = passwords_.front();
    passwords_.pop_front();
  }
  if (answer.verb == "type") {
    // Sent as WM_CHAR, so the characters pass through the entry's upper-casing subclass just as
    // typed ones do.
    for (wchar_t c : WideFromUtf8(answer.text)) SendMessageW(entry, WM_CHAR, c, 1);
    const auto mask = static_cast<wchar_t>(SendMessageW(entry, EM_GETPASSWORDCHAR, 0, 0));
    Print("password entry: " + Utf8(TextOf(entry)) + " (" +
          (mask != 0 ? "masked" : "NOT masked") + ")");
  }
  if (!answer.shot.empty()) {
    // Paints the typed text before the picture is taken.
    UpdateWindow(dialog);
    const bool saved = SaveWindowPicture(dialog, ShotPath(answer.shot));
    Print(saved ? "picture " + answer.shot : "picture " + answer.shot + " could not be taken");
  }
  Print(std::string("password answered: ") + (answer.verb == "type" ? "Enter" : "Esc"));
  // Through the dialog manager, as the keys come from the keyboard.
  PostKey(entry, answer.verb == "type" ? VK_RETURN : VK_ESCAPE);
}

void SelfTest::AnswerFile(HWND dialog) {
  Print("file dialog: " + Utf8(TextOf(dialog)));
  HWND types = GetDlgItem(dialog, 0x470);  // cmb1, the file types
  if (types != nullptr) {
    std::string list;
    const LRESULT count = SendMessageW(types, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t item[512] = {};
      // Items of 511 characters or more are left empty to stay within the buffer.
      if (SendMessageW(types, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 511) {
        SendMessageW(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      }
      list += (i > 0 ? "; " : "") + Utf8(item);
    }
    Print("file dialog types: " + list);
  }
  Answer answer{"cancel", {}, {}};
  if (files_.empty()) {
    Fail("a file dialog the script did not foresee");
  } else {
    answer = files_.front();
    files_.pop_front();
  }
  if (answer.verb == "name") {
    const std::wstring name = WideFromUtf8(answer.text);
    bool named = false;
    // Both the combo box and the edit are tried; the name counts as set if either one accepts it.
    for (int id : {0x47C, 0x480}) {  // cmb13, edt1: the file name
      HWND field = GetDlgItem(dialog, id);
      if (field != nullptr) named = SetWindowTextW(field, name.c_str()) != FALSE || named;
    }
    if (!named) Fail("the file dialog has no field for the file name");
    Print("file answered: " + answer.text);
    // OK is posted even when no field took the name.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  } else {
    Print("file answered: cancel");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
}

}  // namespace zoz::win32ui
