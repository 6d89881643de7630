/*
 * Shows the main window's output and dialogs on the console. Lines go to stdout as UTF-8, and a
 * progress bar is redrawn in place when stdout is a terminal. Questions, passwords and file names
 * are read from stdin, and their prompts go to stderr. bar_shown_ and percent_ are shared:
 * PrintLine erases the bar, writes its line and redraws the bar, so the bar stays last.
 * FinishProgress closes the bar with a newline, and the destructor calls it.
 */
#include "ui/console/console_view.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "common/cp1252.h"
#include "common/text.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win32/windows_api.h"
// The window system's macro would rename the view's method.
#undef MessageBox
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace zoz::console {
namespace {

// The bar is at most 58 characters: "[" plus 50 plus "] " plus "100 %". EraseBar's 60 blanks cover
// it.
constexpr int kBarWidth = 50;
// Characters the dialog's entry field takes.
constexpr std::size_t kPasswordEntryLength = 10;

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

// Turns the terminal's echo of standard input off for its lifetime.
class EchoOff {
 public:
  // On POSIX, ECHO is switched off but ECHONL stays on, so pressing Enter still ends the line.
  // TCSAFLUSH discards input typed before the switch. When the mode cannot be read or set, active_
  // stays false and the destructor restores nothing.
  EchoOff() {
#ifdef _WIN32
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    active_ = GetConsoleMode(input_, &mode_) != 0 &&
              SetConsoleMode(input_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
#else
    active_ = ::tcgetattr(STDIN_FILENO, &mode_) == 0;
    if (active_) {
      termios quiet = mode_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!active_) return;
#ifdef _WIN32
    SetConsoleMode(input_, mode_);
    // Windows has no ECHONL counterpart, so the line end the hidden Enter would have printed is
    // written here.
    std::fputc('\n', stderr);
#else
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
#endif
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
#ifdef _WIN32
  HANDLE input_ = nullptr;
  DWORD mode_ = 0;
#else
  termios mode_{};
#endif
};

void Wipe(std::string& text) {
  // The characters are overwritten with zeros before clearing, so the string's buffer no longer
  // holds the typed text.
  for (char& c : text) c = '\0';
  text.clear();
}

}  // namespace

// Whether stdout and stdin are terminals is checked once, here, and used for the view's whole
// life.
ConsoleView::ConsoleView(ConsoleViewOptions options)
    : options_(std::move(options)),
      out_is_terminal_(IsTerminal(stdout)),
      in_is_terminal_(IsTerminal(stdin)) {}

ConsoleView::~ConsoleView() { FinishProgress(); }

void ConsoleView::PrintLine(const Text& cp1252_line) {
  EraseBar();
  const std::string line = Cp1252ToUtf8(cp1252_line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  DrawBar();
  std::fflush(stdout);
}

void ConsoleView::SetHeader(const Text& text) {
  PrintLine(text);
  // The underline is as long as the header, capped at kMaxTextLength.
  PrintLine(Text(std::min<std::size_t>(text.size(), kMaxTextLength), '='));
}

void ConsoleView::SetProgress(int percent) {
  // The percentage is stored even when stdout is not a terminal, but the bar is only ever shown on
  // a terminal.
  percent_ = std::clamp(percent, 0, 100);
  if (!out_is_terminal_) return;
  bar_shown_ = true;
  DrawBar();
  std::fflush(stdout);
}

void ConsoleView::DrawBar() {
  if (!bar_shown_) return;
  // Integer division: 37 % gives 37*50/100 = 18 marks and 32 dots.
  const int filled = percent_ * kBarWidth / 100;
  std::string bar = "\r[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  bar += "] " + std::to_string(percent_) + " %";
  std::fputs(bar.c_str(), stdout);
}

void ConsoleView::EraseBar() {
  if (!bar_shown_) return;
  // Blanks over the whole bar: no escape sequences, so every console
  // understands it.
  std::fputs(("\r" + std::string(kBarWidth + 10, ' ') + "\r").c_str(), stdout);
}

void ConsoleView::FinishProgress() {
  if (!bar_shown_) return;
  bar_shown_ = false;
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int ConsoleView::ButtonLeft(app::MainButton button) const {
  // The window's row: 110 pixels a button, 6 between them.
  return 8 + 116 * static_cast<int>(button);
}

int ConsoleView::MessageBox(const Text& caption, const Text& text, BoxKind kind, bool) {
  PrintLine("[" + caption + "]");
  std::size_t start = 0;
  // Splits at CRLF. Because of <=, a trailing CRLF or an empty text prints one empty line.
  // Example: "a\r\nb" prints "a", then "b", and stops once start reaches 6.
  while (start <= text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == Text::npos) end = text.size();
    PrintLine("  " + text.substr(start, end - start));
    start = end + 2;
  }
  if (kind != BoxKind::kQuestion) return app::kBoxOk;
  bool yes = false;
  if (options_.yes) {
    yes = true;
  } else if (in_is_terminal_) {
    EraseBar();
    std::fputs("Yes or no? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    if (ReadInputLine(answer, true)) {
      const Text trimmed = UpperText(TrimText(answer));
      // Trimmed and upper-cased, so "y", " ja " and "Yes" all count as yes. Any other answer, or
      // end of input, counts as no.
      yes = trimmed == "Y" || trimmed == "YES" || trimmed == "J" || trimmed == "JA";
    }
  } else {
    std::fputs("zozaziror: a question needs an answer: run with --yes, or at a terminal\n", stderr);
  }
  PrintLine(yes ? "  -> Ja" : "  -> Nein");
  return yes ? app::kBoxYes : app::kBoxNo;
}

// Reads up to a newline or end of input and drops one trailing CR. The result is false only when
// end of input comes before any character, so an empty line still returns true. Echo is switched
// off only at a terminal.
bool ConsoleView::ReadInputLine(std::string& line, bool echo) {
  line.clear();
  std::optional<EchoOff> quiet;
  if (!echo && in_is_terminal_) quiet.emplace();
  bool any = false;
  for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

bool ConsoleView::AskPassword(Text& entered) {
  if (!options_.password_stdin && !in_is_terminal_) {
    std::fputs("zozaziror: the password is read at a terminal, or from standard input with "
               "--password-stdin\n", stderr);
    return false;
  }
  // With --password-stdin no prompt is written, even at a terminal.
  if (in_is_terminal_ && !options_.password_stdin) {
    EraseBar();
    std::fputs("Administrator-Kennwort: ", stderr);
    std::fflush(stderr);
  }
  std::string utf8;
  if (!ReadInputLine(utf8, false)) {
    Wipe(utf8);
    return false;
  }
  Text typed = Utf8ToCp1252(utf8);
  Wipe(utf8);
  // As the dialog's entry field: at most 10 characters, letters in
  // capitals, blanks at the ends removed.
  typed.resize(std::min(typed.size(), kPasswordEntryLength));
  Text upper = UpperText(typed);
  Wipe(typed);
  // Truncation comes first, so leading blanks count toward the 10 characters. Example: "
  // abcdefghij" keeps "  abcdefgh" and returns "ABCDEFGH".
  entered = TrimText(upper);
  Wipe(upper);
  return true;
}

bool ConsoleView::ChooseFile(const Text& title, const Text&, Text& chosen) {
  // A file given in the options is used without asking. A name entered at the terminal that is
  // blank after trimming returns false.
  if (options_.file) {
    chosen = *options_.file;
    return true;
  }
  if (!in_is_terminal_) return false;
  EraseBar();
  std::fputs((Cp1252ToUtf8(title) + ": ").c_str(), stderr);
  std::fflush(stderr);
  std::string name;
  if (!ReadInputLine(name, true)) return false;
  chosen = TrimText(Utf8ToCp1252(name));
  return !chosen.empty();
}

void ConsoleView::Beep() {
  // The bell is sent only when stderr is a terminal, so redirected output never holds it.
  if (IsTerminal(stderr)) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}

void ConsoleView::OpenHelp() {
  std::fputs("zozaziror: the help is ZOZAziror.chm beside the program\n", stderr);
}

// No events to process on a console; it only flushes stdout so output shows up during long work.
void ConsoleView::ProcessPendingEvents() { std::fflush(stdout); }

}  // namespace zoz::console
