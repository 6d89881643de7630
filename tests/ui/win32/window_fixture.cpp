/*
 * Sets up and runs the window program in its self-test mode for tests. WindowFixture copies the
 * program and its message texts into a temporary start directory, writes the settings and hint
 * files there in Windows-1252, and can lay out a fake installation or a built sample. Run writes a
 * script, starts the copy with --self-test and splits what it prints into lines, which InOrder and
 * LinesOf then inspect. PcClbRegistry and ScreenDensity only write registry keys or values that
 * were absent when they were constructed, and they remove them again in their destructors.
 * BuildSample moves the start directory, so files written afterwards, and Run itself, go to the
 * sample.
 */
#ifdef _WIN32
#include "ui/win32/window_fixture.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/cp1252.h"
#include "common/dates.h"
#include "hostdata/global_settings_format.h"
#include "hostdata/host_environment.h"
#include "hostdata/scramble.h"
#include "platform/env.h"
#include "sample/sample.h"
#include "support/win32_process.h"
#include "ui/win32/wide_text.h"

namespace zoz::win32ui::testing {
namespace {

// The installer of PC-CLB is a 32-bit program; the tool looks there first.
constexpr REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

// An open failure of any kind, including missing access, counts as "absent". The handle is closed
// again at once because only the open result matters.
bool KeyExists(HKEY root, const std::wstring& key, REGSAM view) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Splits the key at its last backslash, so "Software\\A\\B" becomes parent "Software\\A" and leaf
// "B". It opens the parent in the given view and removes the leaf together with all its subkeys
// and values.
void DeleteKey(HKEY root, const std::wstring& key, REGSAM view) {
  const std::size_t cut = key.find_last_of(L'\\');
  HKEY parent = nullptr;
  if (RegOpenKeyExW(root, key.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS | view, &parent) !=
      ERROR_SUCCESS) {
    // A parent that cannot be opened means there is nothing to delete, so this returns silently,
    // as the destructor needs.
    return;
  }
  RegDeleteTreeW(parent, key.substr(cut + 1).c_str());
  RegCloseKey(parent);
}

// Creates the key if it is missing. Because ASSERT_EQ sits in a void function, a failure records a
// fatal failure and leaves only this function.
void SetValue(HKEY root, const std::wstring& key, REGSAM view, const std::wstring& name,
              const std::wstring& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating null: "32800" is (5 + 1) * 2 = 12 bytes.
  RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

std::wstring InstallationKey() { return Wide(hostdata::kInstallationKey); }
std::wstring UserKey() { return Wide(hostdata::kUserKey); }

// Drops everything from the last backslash on, so "C:\\b\\t.exe" gives "C:\\b", without a trailing
// backslash.
std::wstring Directory(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// Writes value little-endian into size bytes starting at at: 0x01020304 with size 4 gives 04 03 02
// 01. The caller keeps at + size within bytes, since operator[] does not check.
void PutInt(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Takes its own copy, scrambles it in place starting from 0, and returns it. Each call therefore
// starts afresh, whatever came before.
std::string Scrambled(std::string bytes) {
  hostdata::ScrambleBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0);
  return bytes;
}

}  // namespace

// Goes through Windows-1252: wide to narrow, then Narrow's output is treated as Windows-1252 and
// converted to UTF-8.
std::string Utf8(const std::wstring& wide) { return Cp1252ToUtf8(Narrow(wide)); }

std::wstring WideFromUtf8(const std::string& utf8) { return Wide(Utf8ToCp1252(utf8)); }

// Starts from the directory of this test executable and appends ZOZ_WINDOW_PROGRAM character by
// character, turning '/' into '\\'.
std::wstring WindowProgram() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = Directory(std::wstring(self, length)) + L"\\";
  for (char c : std::string(ZOZ_WINDOW_PROGRAM)) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  wchar_t full[MAX_PATH];
  length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return std::wstring(full, length);
}

// CREATE_ALWAYS replaces an existing file. Share mode 0 keeps other openers out while it writes.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  // The handle is closed even after a failed write. The result is true only if every byte went out
  // and the close succeeded.
  return CloseHandle(file) && ok;
}

// Looks at both hives in both views. A single existing key leaves usable_ false, so the destructor
// never deletes keys this object did not create.
PcClbRegistry::PcClbRegistry() {
  for (REGSAM view : kViews) {
    if (KeyExists(HKEY_CURRENT_USER, UserKey(), view) ||
        KeyExists(HKEY_LOCAL_MACHINE, InstallationKey(), view)) {
      return;  // never touch the values of a PC-CLB installed here
    }
  }
  usable_ = true;
}

// Deletes both keys in both views, whichever ones a test actually wrote, because SetProgPath fixes
// the 32-bit view while SetUserValue passes no view flag.
PcClbRegistry::~PcClbRegistry() {
  if (!usable_) return;
  for (REGSAM view : kViews) {
    DeleteKey(HKEY_CURRENT_USER, UserKey(), view);
    DeleteKey(HKEY_LOCAL_MACHINE, InstallationKey(), view);
  }
}

void PcClbRegistry::SetProgPath(const std::wstring& path) {
  SetValue(HKEY_LOCAL_MACHINE, InstallationKey(), KEY_WOW64_32KEY, L"ProgPath", path);
}

void PcClbRegistry::SetUserValue(const std::wstring& name, const std::wstring& value) {
  SetValue(HKEY_CURRENT_USER, UserKey(), 0, name, value);
}

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

// Writes dpi as a REG_DWORD only when LogPixels is absent. usable_ becomes true only if that write
// succeeds, so an existing user setting makes the object unusable and is never overwritten or
// removed.
ScreenDensity::ScreenDensity(int dpi) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  // Null buffers make this a plain existence check of the value.
  if (RegQueryValueExW(key, L"LogPixels", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    const DWORD value = static_cast<DWORD>(dpi);
    usable_ = RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
}

// Removes only the value this object wrote; the key itself stays.
ScreenDensity::~ScreenDensity() {
  if (!usable_) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, L"LogPixels");
    RegCloseKey(key);
  }
}

// temp_, dir_ and start_ are declared in that order, so dir_ reads an already built temp_. start_
// begins equal to dir_.
WindowFixture::WindowFixture() : dir_(temp_.wide_path()), start_(dir_) { CopyProgramTo(start_); }

// Both copies overwrite existing files (FALSE). They are EXPECTs, so a failed copy is recorded
// while the test goes on; the first one reports the source path in UTF-8.
void WindowFixture::CopyProgramTo(const std::wstring& directory) {
  const std::wstring program = WindowProgram();
  EXPECT_TRUE(CopyFileW(program.c_str(), (directory + L"\\ZOZAziror.exe").c_str(), FALSE))
      << Utf8(program);
  EXPECT_TRUE(CopyFileW((Directory(program) + L"\\ZOZAziror.txt").c_str(),
                        (directory + L"\\ZOZAziror.txt").c_str(), FALSE));
}

// Builds the sample under dir_\\Sample with as many bookings as members. It refuses, returning
// false without a failure, when the registry keys could not be claimed.
bool WindowFixture::BuildSample(PcClbRegistry& registry, int clubs, int members) {
  if (!registry.usable()) return false;
  sample::SampleOptions options;
  options.directory = Narrow(dir_ + L"\\Sample");
  options.clubs = clubs;
  options.members = members;
  options.bookings = members;
  // The build found the bank data at a path of the machine that built it;
  // wine shows that machine's root as drive Z.
  Text bank_data = sample::DefaultBankDataDirectory();
  // Converts an absolute POSIX path: "/home/b/bank" becomes "Z:\\home\\b\\bank". An empty or
  // already Windows-style path is passed on unchanged.
  if (!bank_data.empty() && bank_data[0] == '/') {
    for (char& c : bank_data) c = c == '/' ? '\\' : c;
    bank_data = "Z:" + bank_data;
  }
  options.bank_data_directory = bank_data;
  const sample::SampleReport report = sample::BuildSample(*platform::Env::Default(), options);
  EXPECT_TRUE(report.ok) << report.error;
  if (!report.ok) return false;
  // start_ moves only after a successful build, and the program is copied again so that the next
  // Run starts inside the sample.
  start_ = dir_ + L"\\Sample";
  CopyProgramTo(start_);
  return true;
}

// Writes CRLF lines with the import mode as given (1 gives "ALT_NEU_LESEN=1"), fixed bank code and
// BIC values, and the bank name converted to Windows-1252.
void WindowFixture::WriteSettings(int import_mode, const std::string& bank_name) {
  const std::string text = "[FUSION]\r\nALT_NEU_LESEN=" + std::to_string(import_mode) +
                           "\r\nBANK_BLZ=76069559\r\nBANK_BIC=GENODEF1NEA\r\nBANK_NAME=" +
                           Utf8ToCp1252(bank_name) + "\r\n";
  ASSERT_TRUE(WriteBytes(start_ + L"\\ZOZAziror.ini", text));
}

// Every line, the last one included, ends in CRLF; an empty vector writes an empty file.
void WindowFixture::WriteHint(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += Utf8ToCp1252(line) + "\r\n";
  ASSERT_TRUE(WriteBytes(start_ + L"\\ZOZAzirorHinweis.txt", text));
}

// Creates Programm and Daten under dir_, not start_. CreateDirectoryW fails on an existing
// directory, so a second call in the same fixture stops at the first ASSERT. It does not check
// registry.usable(); WindowTest::Install does that first.
void WindowFixture::InstallPcClb(PcClbRegistry& registry, const std::wstring& version,
                                 const std::string& password) {
  const std::wstring program_dir = dir_ + L"\\Programm";
  const std::wstring data_dir = dir_ + L"\\Daten";
  ASSERT_TRUE(CreateDirectoryW(program_dir.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(data_dir.c_str(), nullptr));
  // The program file holds only the two-byte MZ signature, enough for a file to exist at the
  // registered program path.
  ASSERT_TRUE(WriteBytes(program_dir + L"\\pc-clb.exe", "MZ"));
  registry.SetProgPath(program_dir);
  registry.SetUserValue(L"Version_Nummer", version);
  registry.SetUserValue(L"DataPath", data_dir + L"\\");
  for (const wchar_t* name : {L"AppDataPath", L"DTAPath", L"VorlagenPath", L"SavePath",
                              L"TempPath", L"OnlCopyPath", L"OnlLoadPath", L"MailPath",
                              L"BackGroundPath", L"BackUpPath"}) {
    registry.SetUserValue(name, dir_ + L"\\Daten\\");
  }

  // The global settings with a time stamp of now: the administrator check
  // accepts a stamp of at most an hour ago.
  const hostdata::InstallationCodes codes;
  // A zero-filled record of kRecordSize bytes in which only the date and time stamps are set.
  std::string settings(hostdata::global_settings_format::kRecordSize, '\0');
  SYSTEMTIME now;
  GetLocalTime(&now);
  const DayNumber today = DateToDayNumber(now.wDay, now.wMonth, now.wYear);
  PutInt(settings, hostdata::global_settings_format::kStampDate, static_cast<std::uint32_t>(today), 4);
  // Seconds since midnight, as local time: 14:05:30 gives 14 * 3600 + 5 * 60 + 30 = 50730.
  PutInt(settings, hostdata::global_settings_format::kStampTime,
         static_cast<std::uint32_t>(now.wHour * 3600 + now.wMinute * 60 + now.wSecond), 4);
  ASSERT_TRUE(WriteBytes(data_dir + L"\\" + Wide(hostdata::GlobalSettingsFileName(codes)),
                         Scrambled(settings)));
  // With an empty password no password file is written, which is the case
  // AMissingPasswordFileIsLoggedWithoutADialog relies on.
  if (password.empty()) return;

  // The password file: one entry of another user, then ADMIN's (kind 1),
  // each a scrambled header of 52 bytes and a scrambled data block.
  std::string file;
  // Each block is a length byte followed by the secret, so "GEHEIM1" gives 8 bytes starting with
  // 7. In the header, the user name's length sits at offset 6 and the name itself from 7, and the
  // block length takes 2 bytes at 25. That leaves room for names of up to 18 bytes.
  for (const auto& [user, secret] : {std::pair<std::string, std::string>{"KASSE", "ANDERS"},
                                     {"admin", password}}) {
    std::string block(1, static_cast<char>(secret.size()));
    block += secret;
    std::string header(52, '\0');
    PutInt(header, 0, 991718949, 4);
    PutInt(header, 4, 1, 2);
    header[6] = static_cast<char>(user.size());
    std::memcpy(header.data() + 7, user.data(), user.size());
    PutInt(header, 25, block.size(), 2);
    // Header and block are scrambled separately, each starting from 0, and then appended.
    file += Scrambled(header) + Scrambled(block);
  }
  ASSERT_TRUE(WriteBytes(data_dir + L"\\" + Wide(hostdata::InstallationPrefix(codes)) +
                             L"215793_DKLXowpu.QXA",
                         file));
}

// If the script cannot be written, the default run is returned: exit code -1, no output and no
// lines.
WindowRun WindowFixture::Run(const std::vector<std::string>& script, const std::wstring& shots) {
  WindowRun run;
  std::string text;
  for (const std::string& line : script) text += line + "\r\n";
  const std::wstring script_file = dir_ + L"\\script.txt";
  if (!WriteBytes(script_file, text)) return run;

  const std::wstring program = start_ + L"\\ZOZAziror.exe";
  // Both paths are quoted so that spaces survive. --shots is added only when a directory is given,
  // and the process starts in start_.
  std::wstring command = L"\"" + program + L"\" --self-test \"" + script_file + L"\"";
  if (!shots.empty()) command += L" --shots \"" + shots + L"\"";
  const zoz::testing::ProcessRun process = zoz::testing::RunProcess(program, command, start_);
  run.exit_code = process.exit_code;
  run.output = process.output;
  // Splits at '\n' and strips one trailing '\r', so "a\r\nb\r\n" gives "a" and "b". A final
  // newline adds no empty line, but "a\n\nb" keeps an empty middle line.
  std::size_t at = 0;
  while (at < run.output.size()) {
    std::size_t end = run.output.find('\n', at);
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(line);
    at = end + 1;
  }
  return run;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
  // Greedy subsequence match: each line moves on by at most one expected entry. For lines {a, x,
  // b}, expected {a, b} succeeds, while expected {b, a} stops at index 1 and reports "a". An empty
  // expected list always succeeds.
  std::size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected.size() && line == expected[next]) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing in order: \"" << expected[next] << "\"";
}

std::vector<std::string> LinesOf(const WindowRun& run, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : run.lines) {
    // rfind(prefix, 0) == 0 is a starts-with test, and the prefix is cut off: with "log: ", "log:
    // Hallo" gives "Hallo". An empty prefix returns every line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

}  // namespace zoz::win32ui::testing
#endif  // _WIN32
