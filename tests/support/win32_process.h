// A program of the build run as a process of its own on Windows, its
// standard output and standard error caught in one pipe.
#pragma once
#ifdef _WIN32

#include <string>

#include "platform/win32/windows_api.h"

namespace zoz::testing {

struct ProcessRun {
  bool started = false;
  int exit_code = -1;
  std::string output;  // as the program wrote it
};

// Runs command (the whole command line, the program quoted first) of
// program in directory (the current one when empty) and waits for its end,
// at most timeout_ms after its output closed.
inline ProcessRun RunProcess(const std::wstring& program, std::wstring command,
                             const std::wstring& directory = L"", DWORD timeout_ms = 120000) {
  ProcessRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  run.started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               directory.empty() ? nullptr : directory.c_str(), &startup,
                               &process) != FALSE;
  CloseHandle(write_end);
  if (!run.started) {
    CloseHandle(read_end);
    return run;
  }
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, timeout_ms);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exit_code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace zoz::testing

#endif  // _WIN32
