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
// at most timeout_ms.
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
  // Reads while the program runs and what is left once it ended: a helper
  // process that wine starts on the way may inherit the pipe and keep it
  // open, so its end is no sign of the program's end.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  char buf[4096];
  for (bool ended = false;;) {
    DWORD available = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD got = 0;
      if (!ReadFile(read_end, buf, sizeof buf, &got, nullptr) || got == 0) break;
      run.output.append(buf, got);
    }
    if (ended || GetTickCount64() > deadline) break;
    ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
  }
  CloseHandle(read_end);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exit_code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace zoz::testing

#endif  // _WIN32
