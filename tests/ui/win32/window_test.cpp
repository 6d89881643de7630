// The native window end to end: ZOZAziror.exe drives itself from a script
// (its self-test mode), answers its own dialogs and reports what the window
// showed; these tests check that report.
#ifdef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ui/win32/window_fixture.h"

namespace zoz::win32ui::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The log line with which the program invites the run; tests expect it when an installation exists
// and its absence in import mode.
const std::string kInvitation = "Bitte klicken Sie auf den Schalter \"Daten umsetzen.\"";
// The only header line the first test expects. It ends with the same bank name that SetUp writes
// as BANK_NAME.
const std::string kHeader =
    "Umsetzen der Kontodaten nach der Ridedi der Volksbank Nordeifel-Süd eG";

// registry_ is declared before fixture_, so it is built first and destroyed last, after the
// temporary directory is gone.
class WindowTest : public ::testing::Test {
 protected:
  // Every test starts in import mode 0 with a two-line hint whose umlauts, ß and € check the
  // Windows-1252 round trip from file to report. Tests that need import mode rewrite the settings
  // before Run.
  void SetUp() override {
    fixture_.WriteSettings(0, "Volksbank Nordeifel-Süd eG");
    fixture_.WriteHint({"Vor der Umsetzung: Datensicherung anlegen!", "Umlaute: äöüß ÄÖÜ €"});
  }
  // An installation of PC-CLB (3.28.00 unless given) with the
  // administrator password; false (the test skipped) where PC-CLB's
  // registry keys exist already.
  bool Install(const std::string& password, const std::wstring& version = L"32800") {
    if (!registry_.usable()) {
      // GTEST_SKIP returns from the function it stands in, here the lambda, so Install can still
      // return false. The caller must then return from its test body itself.
      [] { GTEST_SKIP() << "PC-CLB's registry keys exist on this machine"; }();
      return false;
    }
    fixture_.InstallPcClb(registry_, version, password);
    // ASSERTs inside InstallPcClb leave only that function, so their fatal failure is picked up
    // here and turned into false.
    return !HasFatalFailure();
  }

  // A sample installation as the start directory; false (the test
  // skipped) where PC-CLB's registry keys exist already.
  bool Sample(int clubs, int members) {
    if (!registry_.usable()) {
      [] { GTEST_SKIP() << "PC-CLB's registry keys exist on this machine"; }();
      return false;
    }
    // A failed build has already recorded an EXPECT failure; false lets the test stop.
    return fixture_.BuildSample(registry_, clubs, members);
  }

  PcClbRegistry registry_;
  WindowFixture fixture_;
};

// Script commands run in order. "report" prints the header, hint, log and button lines that the
// checks below read with LinesOf.
TEST_F(WindowTest, WithoutPcClbTheStartUpBlocksTheRunAndEscInTheHintAreaCloses) {
  const WindowRun run =
      fixture_.Run({"wait-ready", "report", "click convert", "click help", "key esc hint"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(LinesOf(run, "header: "), ElementsAre(kHeader));
  EXPECT_THAT(LinesOf(run, "hint: "),
              ElementsAre("Vor der Umsetzung: Datensicherung anlegen!", "Umlaute: äöüß ÄÖÜ €"));
  // The expected texts, the "  " spacer line included, must match what the program prints word for
  // word.
  EXPECT_THAT(LinesOf(run, "log: "),
              ElementsAre("Es wurde keine Installation des Programms PC-CLB gefunden! Eine weitere",
                          "Bearbeitung ist nicht möglich!", "  ",
                          "Klicken Sie bite auf den Schalter Abbruch."));
  // Without import mode the row closes the gap of the hidden import button.
  EXPECT_THAT(LinesOf(run, "button "),
              ElementsAre("convert: Daten umsetzen, disabled, shown at 8",
                          "import: Alt-Neu erzeug., disabled, hidden at 124",
                          "cancel: Abbrechen, enabled, shown at 124",
                          "help: &Hilfe, enabled, shown at 240"));
  // The disabled convert button rejects the click. Esc with the focus in the hint area closes the
  // help and then the window, and exit code 0 follows.
  EXPECT_TRUE(InOrder(run.lines, {"click convert: the button takes no click", "click help",
                                  "help opened", "key esc hint", "help closed", "window closed"}))
      << run.output;
}

TEST_F(WindowTest, WithPcClbTheStartUpInvitesTheRunAndF1InTheLogOpensTheHelp) {
  // Empty-handed returns are needed because a skip inside Install does not end this test body.
  if (!Install("GEHEIM1")) return;
  const WindowRun run =
      fixture_.Run({"wait-ready", "key f1 log", "report", "key esc log", "echo not reached"});
  // The "help: open" line comes from "report", which runs while the help opened by F1 is still
  // showing.
  EXPECT_THAT(run.lines, Contains("help: open"));
  EXPECT_THAT(LinesOf(run, "log: "), ElementsAre(kInvitation)) << run.output;
  EXPECT_THAT(run.lines, Contains("button convert: Daten umsetzen, enabled, shown at 8"));
  EXPECT_TRUE(InOrder(run.lines, {"key f1 log", "help opened", "help: open", "key esc log",
                                  "help closed", "window closed"}))
      << run.output;
  // Esc closed the window before the script's end: reported, exit code 1.
  EXPECT_THAT(run.lines, Not(Contains("not reached")));
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(WindowTest, AnOldVersionOfPcClbIsRefused) {
  // Registers version 32699 without a password file. The test expects the refusal text and a
  // convert button that stays disabled.
  if (!Install("", L"32699")) return;
  const WindowRun run = fixture_.Run({"wait-ready", "report"});
  EXPECT_THAT(LinesOf(run, "log: "),
              ElementsAre("Es wurde keine gültige Version des Programms PC-CLB gefunden!",
                          "Es ist mindestens die Version 3.27.00 der PC-CLB erforderlich.",
                          "Eine weitere Bearbeitung ist nicht möglich!", "  ",
                          "Klicken Sie bite auf den Schalter Abbruch."))
      << run.output;
  EXPECT_THAT(run.lines, Contains("button convert: Daten umsetzen, disabled, shown at 8"));
}

TEST_F(WindowTest, TheImportReadsTheChosenFileAndACancelledDialogIsReported) {
  fixture_.WriteSettings(1, "Volksbank Nordeifel-Süd eG");
  // Two 40-digit lines whose last eight digits repeat the BANK_BLZ that WriteSettings writes.
  ASSERT_TRUE(WriteBytes(fixture_.dir() + L"\\AltNeu.txt",
                         "0000012345000009876500123456780076069559\r\n"
                         "0000012346000009876600123456780076069559\r\n"));
  // A dialog's answer is queued before the action that opens it. "file-cancel" answers the first
  // import's file dialog, and "file AltNeu.txt" with "box ok" answers the second import's dialog
  // and its message box.
  const WindowRun run = fixture_.Run({"wait-ready", "report", "file-cancel", "click import",
                                      "report", "file AltNeu.txt", "box ok", "click import",
                                      "report"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Import mode: all four buttons, no invitation (no PC-CLB needed).
  EXPECT_TRUE(InOrder(run.lines, {
      "button convert: Daten umsetzen, enabled, shown at 8",
      "button import: Alt-Neu erzeug., enabled, shown at 124",
      "button cancel: Abbrechen, enabled, shown at 240",
      "button help: &Hilfe, enabled, shown at 356",
      "click import",
      "file dialog: Einlesen der Alt-/Neu-Datei",
      "file dialog types: Alt-/Neu-Datei (*.txt); Alle Dateien (*.*)",
      "file answered: cancel",
      "log: Die Datenbank mit der Alt-Neu Datei konnte nicht angelegt werden oder der Anwender",
      "log: hat das Einlesen der externen Daten abgebrochen!",
      "click import",
      "file answered: AltNeu.txt",
      "cursor busy",
      "cursor normal",
      "beep",
      "box caption: Alt-Neu Datei eingelesen   ",
      "box buttons: ok, default ok",
      "box icon: information",
      "log: Die Datenbank mit der Alt-Neu Datei wurde erfolgreich aktualisiert!",
      "log: Die Datenbank kann jetzt verwendet werden.",
      "progress: 100",
      "button cancel: Abbrechen, enabled, shown at 240",
  })) << run.output;
  // In import mode the invitation must not appear at all, not merely come later.
  EXPECT_THAT(LinesOf(run, "log: "), Not(Contains(kInvitation)));
}

// A close asked for while the import works (the window's close box) waits
// until the import has stored every line and shown its end.
TEST_F(WindowTest, ACloseDuringTheImportWaitsForItsEnd) {
  fixture_.WriteSettings(1, "Volksbank Nordeifel-Süd eG");
  std::string lines;
  // 400 lines give the import enough work for the close to arrive while it runs.
  for (int i = 0; i < 400; ++i) {
    const std::string account = std::to_string(1000000000 + i);
    // For i = 0 a line reads 1000000000 twice, then the fixed 20-digit tail, 40 digits in all.
    lines += account + account + "00123456780076069559\r\n";
  }
  ASSERT_TRUE(WriteBytes(fixture_.dir() + L"\\AltNeu.txt", lines));
  // "then-close" is queued between the file answer and the click. "echo not reached" must never
  // print, because the deferred close ends the window before it.
  const WindowRun run = fixture_.Run({"wait-ready", "file AltNeu.txt", "then-close", "box ok",
                                      "click import", "echo not reached"});
  EXPECT_TRUE(InOrder(run.lines, {
      "file answered: AltNeu.txt",
      "close",
      "close deferred until the work in progress has ended",
      "box caption: Alt-Neu Datei eingelesen   ",
      "box answered: ok",
      "window closed",
  })) << run.output;
  EXPECT_THAT(run.lines, Not(Contains("not reached")));
}

TEST_F(WindowTest, EnterStartsTheRunWhoseQuestionAnsweredNoLeavesTheButtons) {
  if (!Install("GEHEIM1")) return;
  // "box no" answers the confirmation question that Enter triggers. No password dialog may appear,
  // and the convert button stays enabled.
  const WindowRun run = fixture_.Run({"wait-ready", "box no", "key enter window", "report"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.lines, {
      "key enter window",
      "beep",
      "box caption: Daten umsetzen   ",
      "box text: Sollen die Daten jetzt umgesetzt werden?   ",
      "box buttons: yes no, default no",
      "box icon: question",
      "box answered: no",
      "button convert: Daten umsetzen, enabled, shown at 8",
  })) << run.output;
  EXPECT_THAT(LinesOf(run, "password dialog: "), IsEmpty());
}

TEST_F(WindowTest, AWrongPasswordAsksAgainAndTheRightOneTypedInSmallLettersPasses) {
  if (!Install("GEHEIM1")) return;
  // The entry shows typed text in capitals, so "geheim1" matches the stored GEHEIM1, while
  // "falsch" is refused with a beep and a second dialog.
  const WindowRun run = fixture_.Run(
      {"wait-ready", "box yes", "password falsch", "password geheim1", "click convert", "report"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.lines, {
      "box answered: yes",
      "beep",
      "password dialog: Administrator-Kennwort, client 326 x 165 at 96 dpi (96 dpi)",
      "password dialog text: Um die Daten aktualisieren zu können, ist die Angabe des",
      "password dialog text: Administrator-Kennwortes von PC-CLB erforderlich.",
      "password dialog text: Administrator-Kennwort",
      "password dialog centred over the main window: yes",
      "password focus in the entry: yes",
      "password entry: FALSCH (masked)",
      "password answered: Enter",
      "beep",
      "password entry: GEHEIM1 (masked)",
      "password answered: Enter",
  })) << run.output;
  // Exactly two dialogs: the wrong entry and the right one.
  EXPECT_EQ(LinesOf(run, "password dialog: ").size(), 2u);
}

TEST_F(WindowTest, TheEntryTakesTenCharactersAndACancelledDialogEndsTheRunQuietly) {
  if (!Install("GEHEIM1")) return;
  // Of the 14 letters typed only the first ten are kept. That wrong entry asks again, and
  // "password-cancel" answers the second dialog with Esc.
  const WindowRun run = fixture_.Run({"wait-ready", "box yes", "password abcdefghijklmn",
                                      "password-cancel", "click convert", "report"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.lines, {"password entry: ABCDEFGHIJ (masked)", "password answered: Enter",
                                  "password answered: Esc",
                                  "button convert: Daten umsetzen, enabled, shown at 8",
                                  "button cancel: Abbrechen, enabled, shown at 124"}))
      << run.output;
}

TEST_F(WindowTest, AMissingPasswordFileIsLoggedWithoutADialog) {
  // Install("") writes no password file, so the run must log the read failure and show no message
  // box at all.
  if (!Install("")) return;
  const WindowRun run = fixture_.Run({"wait-ready", "click convert", "report"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(LinesOf(run, "log: "),
              Contains("Die Kennwort-Datei von PC-CLB konnte nicht gelesen werden!"))
      << run.output;
  EXPECT_THAT(LinesOf(run, "box caption: "), IsEmpty());
}

// The road a user takes: the bank's old-new file imported, then the run,
// authorised after a mistyped password, converts every club.
TEST_F(WindowTest, ASampleIsImportedAndConvertedAfterAWrongThenTheRightPassword) {
  // The sample's password is GEHEIM. AltNeu_kurz.txt comes from the sample, which Sample made the
  // start directory.
  if (!Sample(2, 8)) return;
  const WindowRun run = fixture_.Run({"wait-ready", "file AltNeu_kurz.txt", "box ok",
                                      "click import", "box yes", "password falsch",
                                      "password geheim", "box ok", "click convert", "report"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.lines, {
      "file answered: AltNeu_kurz.txt",
      "box caption: Alt-Neu Datei eingelesen   ",
      "click convert",
      "box caption: Daten umsetzen   ",
      "box answered: yes",
      "password entry: FALSCH (masked)",
      "beep",
      "password entry: GEHEIM (masked)",
      "box caption: Umsetzung beendet   ",
      "log: Die Mitgliedsdaten des Vereins 000001 werden umgesetzt.",
      "log: Die Mitgliedsdaten des Vereins 000002 werden umgesetzt.",
      "log: Die Umsetzung der Daten wurde erfolgreich beendet!",
      "progress: 100",
      // A finished run leaves "Daten umsetzen" disabled until the restart.
      "button convert: Daten umsetzen, disabled, shown at 8",
      "button cancel: Abbrechen, enabled, shown at 240",
  })) << run.output;
  // Checks every line, not just an ordered subset, for any self-test failure.
  EXPECT_THAT(run.lines, Not(Contains(::testing::StartsWith("self-test failed"))));
}

// PC-CLB's main window on the desktop: the run refuses before it asks
// anything, and the user may try again.
TEST_F(WindowTest, WhilePcClbRunsTheRunRefuses) {
  if (!Sample(1, 2)) return;
  // A window of class "TVerMain" in this test process stands in for the host program's main
  // window, which the run looks for.
  WNDCLASSW host_class{};
  host_class.lpfnWndProc = DefWindowProcW;
  host_class.hInstance = GetModuleHandleW(nullptr);
  host_class.lpszClassName = L"TVerMain";
  // RegisterClassW returns 0 on failure, for example when the class is still registered.
  ASSERT_NE(RegisterClassW(&host_class), 0);
  HWND host = CreateWindowW(L"TVerMain", L"PC-CLB", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  const WindowRun run = fixture_.Run({"wait-ready", "click convert", "report"});
  // Run waits for the process, so the window is removed only after the run has seen it. It is
  // unregistered so that a later registration does not fail.
  DestroyWindow(host);
  UnregisterClassW(L"TVerMain", GetModuleHandleW(nullptr));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(LinesOf(run, "log: "),
              Contains("Bitte beenden Sie vor der Datenumsetzung das Vereinsprogramm PC-CLB!"))
      << run.output;
  EXPECT_THAT(LinesOf(run, "box caption: "), IsEmpty());
  EXPECT_THAT(run.lines, Contains("button convert: Daten umsetzen, enabled, shown at 8"));
}

// On a screen of 144 dpi the whole layout grows by half: the client area,
// every button and the gaps; the logic still sees the positions of 96 dpi.
TEST_F(WindowTest, OnADenserScreenTheFixedLayoutScalesAsAWhole) {
  if (!Install("GEHEIM1")) return;
  // Must outlive Run: its destructor removes the LogPixels value it set.
  ScreenDensity density(144);
  if (!density.usable()) GTEST_SKIP() << "the screen density is set on this machine";
  const WindowRun run = fixture_.Run({"wait-ready", "report", "box yes", "password-cancel",
                                      "click convert"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Logical positions stay at 96 dpi while pixels grow by 1.5: convert at 8 lands at 12, cancel at
  // 124 at 186, help at 240 at 360, and a width of 110 becomes 165.
  EXPECT_TRUE(InOrder(run.lines, {
      "button convert: Daten umsetzen, enabled, shown at 8",
      "button cancel: Abbrechen, enabled, shown at 124",
      "button help: &Hilfe, enabled, shown at 240",
      "client: 594 x 455 at 96 dpi (144 dpi)",
      "pixels convert: 12,626 165x39",
      "pixels cancel: 186,626 165x39",
      "pixels help: 360,626 165x39",
      "password dialog: Administrator-Kennwort, client 326 x 165 at 96 dpi (144 dpi)",
      "password dialog centred over the main window: yes",
  })) << run.output;
}

// A picture is a BMP of the window's size whose pixels are not all alike
// (a screen that shows nothing gives one colour).
void ExpectPicture(const std::wstring& path, int min_width, int min_height) {
  // Reads at most 1 << 22 bytes (4 MiB), enough for the headers and the start of the pixels that
  // the count needs.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8(path);
  std::string bytes(1 << 22, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  ASSERT_GT(bytes.size(), sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER info;
  std::memcpy(&info, bytes.data() + sizeof(BITMAPFILEHEADER), sizeof(info));
  EXPECT_GE(info.biWidth, min_width);
  EXPECT_GE(info.biHeight, min_height);
  std::set<std::string> colours;
  // Reads the pixels as 3-byte groups straight after the two headers. The scan stops as soon as
  // nine distinct colours are found.
  for (std::size_t at = sizeof(BITMAPFILEHEADER) + sizeof(info); at + 3 <= bytes.size(); at += 3) {
    colours.insert(bytes.substr(at, 3));
    if (colours.size() > 8) break;
  }
  EXPECT_GT(colours.size(), 8u) << Utf8(path) << " shows next to nothing";
}

// Pictures need a screen: the test command sets ZOZ_WINDOW_PICTURES to
// their directory when it runs the window on one.
TEST_F(WindowTest, PicturesOfTheWindowAfterAConversionAndOfThePasswordDialog) {
  wchar_t pictures[MAX_PATH] = {};
  // GetEnvironmentVariableW returns 0 when the variable is unset, so the test is skipped without a
  // screen.
  if (GetEnvironmentVariableW(L"ZOZ_WINDOW_PICTURES", pictures, MAX_PATH) == 0) {
    GTEST_SKIP() << "no screen to take pictures on (ZOZ_WINDOW_PICTURES not set)";
  }
  if (!Sample(3, 12)) return;
  const std::wstring dir = pictures;
  // The result is ignored because the directory may exist already.
  CreateDirectoryW(dir.c_str(), nullptr);
  // The shots directory is passed to Run, which adds it as --shots. "password-shot" names the
  // dialog's picture and "shot main-window" the window's, giving the two .bmp files checked below.
  const WindowRun run = fixture_.Run({"wait-ready", "file AltNeu_lang.txt", "box ok",
                                      "click import", "box yes", "password-shot password-dialog",
                                      "password geheim", "box ok", "click convert", "report",
                                      "shot main-window"},
                                     dir);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.lines, {"picture password-dialog", "picture main-window"})) << run.output;
  // The minimum sizes equal the logical client sizes reported at 96 dpi in the other tests.
  ExpectPicture(dir + L"\\main-window.bmp", 594, 455);
  ExpectPicture(dir + L"\\password-dialog.bmp", 326, 165);
}

}  // namespace
}  // namespace zoz::win32ui::testing

#endif  // _WIN32
