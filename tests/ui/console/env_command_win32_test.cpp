// `zozaziror.exe env` end to end on Windows: PC-CLB's values are written into
// the real registry with the registry API, the console program runs as a
// process of its own, and its output and the values it registers are
// checked.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "platform/win32_temp_dir.h"

namespace zoz::console {
namespace {

// Both paths are relative to their root. The user key is read under HKEY_CURRENT_USER and the
// installation key under HKEY_LOCAL_MACHINE.
constexpr wchar_t kUserKey[] = L"Software\\PC-CLB";
constexpr wchar_t kInstallationKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PC-CLB_N.exe";

// Converts in two calls: the first, with no buffer, returns the byte count, and the second fills a
// string of that size. The length is passed explicitly, so no terminating NUL is converted.
std::string Utf8(const std::wstring& wide) {
  // Returns early because an empty input would make the size call fail and return 0.
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// Any failure to open, including denied access, counts as the key not existing in that view.
bool KeyExists(HKEY root, const wchar_t* key, REGSAM view) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Splits the path at its last backslash, opens the parent in the given view, and deletes the last
// component with all its subkeys. For kUserKey the parent is "Software" and the deleted key is
// "PC-CLB". The parent itself is left in place, and if it cannot be opened, nothing happens.
void DeleteKey(HKEY root, const wchar_t* key, REGSAM view) {
  std::wstring path = key;
  std::size_t cut = path.find_last_of(L'\\');
  HKEY parent = nullptr;
  if (RegOpenKeyExW(root, path.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS | view, &parent) !=
      ERROR_SUCCESS) {
    return;
  }
  // The result is ignored, because TearDown calls this for views in which the key may never have
  // been created.
  RegDeleteTreeW(parent, path.substr(cut + 1).c_str());
  RegCloseKey(parent);
}

// Creates the key and any missing parents in the chosen view, then stores text as REG_SZ. In this
// void function, a failed ASSERT returns early and does not set the value.
void SetValue(HKEY root, const wchar_t* key, REGSAM view, const wchar_t* name,
              const std::wstring& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating NUL, as REG_SZ data requires.
  ASSERT_EQ(RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

// The value, or "<missing>".
std::wstring UserValue(const wchar_t* name) {
  // The value is read from the user key in the default view, and only REG_SZ is accepted.
  wchar_t buf[1024];
  // RegGetValueW takes the buffer size in bytes, not characters. A value that does not fit, or any
  // other failure, also gives "<missing>".
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kUserKey, name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS) {
    return L"<missing>";
  }
  return buf;
}

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The console program beside this test program in the build tree.
std::wstring ConsoleProgram() {
  // Builds the path from this test program's directory plus ZOZ_CONSOLE_PROGRAM, with '/' changed
  // to '\\'. Each char is widened on its own, so the relative path must be ASCII. GetFullPathNameW
  // then resolves any "." or ".." parts. Paths are limited to MAX_PATH.
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  path.resize(path.find_last_of(L'\\') + 1);
  std::string relative = ZOZ_CONSOLE_PROGRAM;
  for (char c : relative) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  wchar_t full[MAX_PATH];
  length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return std::wstring(full, length);
}

struct ConsoleRun {
  int exit_code = -1;
  // Standard output and standard error share one pipe, so their text is interleaved here.
  std::string output;                        // UTF-8, as printed
  std::map<std::string, std::string> lines;  // "label:" -> value
};

// Runs the console program with the arguments, its output caught in a pipe.
ConsoleRun RunConsole(const std::vector<std::wstring>& args) {
  ConsoleRun run;
  std::wstring program = ConsoleProgram();
  // Each argument is wrapped in double quotes so that paths with spaces stay one argument.
  // Embedded quotes are not escaped.
  std::wstring command = L"\"" + program + L"\"";
  for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";

  // The pipe handles are made inheritable so the child can receive the write end as its standard
  // output and error.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  // The read end stays in this process only, so the child holds nothing but the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  // This process's copy of the write end is closed at once, so ReadFile sees end of file when the
  // child exits. Otherwise the read loop below would wait forever.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return run;
  }
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  CloseHandle(read_end);
  // Waits at most 60 seconds. If the child is still running, GetExitCodeProcess reports
  // STILL_ACTIVE, and that value becomes the exit code.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exit_code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // Parses the output the way the POSIX Fields does, but first strips the '\r' of CRLF line ends.
  std::size_t at = 0;
  while (at < run.output.size()) {
    std::size_t end = run.output.find('\n', at);
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The label runs from the first non-space through the first colon. That first colon is the
    // label's own, so drive letters in values do not split the line.
    std::string label = line.substr(line.find_first_not_of(' '), colon + 1 - line.find_first_not_of(' '));
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    run.lines[label] = value == std::string::npos ? std::string() : line.substr(value);
  }
  return run;
}

class ConsoleEnvCommandTest : public ::testing::Test {
 protected:
  // Checks both registry views of both keys. If any of them exists, the test is skipped, so a real
  // installation's values are never overwritten or deleted.
  void SetUp() override {
    // Never touch the values of a PC-CLB installed on this machine.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      if (KeyExists(HKEY_CURRENT_USER, kUserKey, view) ||
          KeyExists(HKEY_LOCAL_MACHINE, kInstallationKey, view)) {
        GTEST_SKIP() << "PC-CLB's registry keys exist on this machine; they are left alone";
      }
    }
    // Set only after the check, so TearDown deletes only keys this test may have created.
    owns_keys_ = true;
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.wide_path();
  }
  // Deletes in both views, which covers the 32-bit view used for the installation key and the
  // default view used for the user key.
  void TearDown() override {
    if (!owns_keys_) return;
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      DeleteKey(HKEY_CURRENT_USER, kUserKey, view);
      DeleteKey(HKEY_LOCAL_MACHINE, kInstallationKey, view);
    }
  }

  platform::testing::TempDir temp_;
  std::wstring dir_;
  bool owns_keys_ = false;
};

TEST_F(ConsoleEnvCommandTest, FindsPcClbInTheRegistry) {
  // As PC-CLB's installer (a 32-bit program) and PC-CLB itself leave them.
  SetValue(HKEY_LOCAL_MACHINE, kInstallationKey, KEY_WOW64_32KEY, L"DataPath", dir_ + L"\\Machine");
  // The trailing backslash is written into the registry, and the same text is expected back
  // unchanged.
  const std::wstring data = dir_ + L"\\Vereine M\u00FCller\\";
  SetValue(HKEY_CURRENT_USER, kUserKey, 0, L"DataPath", data);
  SetValue(HKEY_CURRENT_USER, kUserKey, 0, L"Netz", L"1");
  SetValue(HKEY_CURRENT_USER, kUserKey, 0, L"Version_Nummer", L"32700");

  ConsoleRun run = RunConsole({L"env"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The shown data directory is the registry text converted to UTF-8, so the U+00FC character must
  // survive the round trip.
  EXPECT_EQ(run.lines["data directory:"], Utf8(data)) << run.output;
  EXPECT_EQ(run.lines["network mode:"], "on") << run.output;
  EXPECT_EQ(run.lines["application-data directory:"], Utf8(dir_ + L"\\Machine\\AppData\\"))
      << run.output;
  std::wstring program_directory = ConsoleProgram();
  // The program directory is compared without its trailing backslash and case-insensitively, since
  // Windows may return the path in a different letter case.
  program_directory.resize(program_directory.find_last_of(L'\\'));
  EXPECT_EQ(_stricmp(run.lines["program directory:"].c_str(), Utf8(program_directory).c_str()), 0)
      << run.output;

  // The command only shows: nothing is registered and no directory made.
  EXPECT_EQ(UserValue(L"DataPath"), data);
  // The application-data and DTA paths are resolved for display but never registered.
  EXPECT_EQ(UserValue(L"AppDataPath"), L"<missing>");
  EXPECT_EQ(UserValue(L"DTAPath"), L"<missing>");
  EXPECT_FALSE(IsDirectory(dir_ + L"\\Machine\\AppData"));
  EXPECT_FALSE(IsDirectory(data));

  // A second run prints the same.
  ConsoleRun again = RunConsole({L"env"});
  EXPECT_EQ(again.output, run.output);
}

TEST_F(ConsoleEnvCommandTest, TheOverrideSwitchWritesNothing) {
  SetValue(HKEY_CURRENT_USER, kUserKey, 0, L"Version_Nummer", L"32700");
  // The base holds U+00DC and is glued to "qvp02" as a single argument.
  const std::wstring base = dir_ + L"\\\u00DCbersicht";
  ConsoleRun run = RunConsole({L"env", L"qvp02" + base});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.lines["data directory:"], Utf8(base + L"\\Daten\\")) << run.output;
  EXPECT_EQ(run.lines["application-data directory:"], Utf8(base + L"\\AppData\\")) << run.output;
  // With no "Netz" value, network mode is off.
  EXPECT_EQ(run.lines["network mode:"], "off") << run.output;
  // The override resolved a data directory, yet DataPath stays unwritten.
  EXPECT_EQ(UserValue(L"DataPath"), L"<missing>");
  EXPECT_EQ(UserValue(L"AppDataPath"), L"<missing>");
  EXPECT_FALSE(IsDirectory(base));
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
