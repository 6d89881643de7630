// ZOZAziror.exe run in its self-test mode from a test: a start directory of
// its own with a copy of the program (so the mapping database beside it is
// the test's), the shipped message texts, settings and hint file, PC-CLB's
// registry values where a test wants an installation, and the program's
// report caught from its standard output.
#pragma once
#ifdef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32_temp_dir.h"
#include "platform/win32/windows_api.h"

namespace zoz::win32ui::testing {

struct WindowRun {
  int exit_code = -1;
  std::string output;               // UTF-8, as printed
  std::vector<std::string> lines;   // output split into lines
};

// The program and its message texts in the build tree (beside this test
// program, ZOZ_WINDOW_PROGRAM relative to it).
std::wstring WindowProgram();

std::string Utf8(const std::wstring& wide);
std::wstring WideFromUtf8(const std::string& utf8);

// Writes bytes into the file (created or replaced); false on failure.
bool WriteBytes(const std::wstring& path, const std::string& bytes);

// PC-CLB's registry keys, removed again at the end of the test; tests that
// use them skip on a machine where they exist already.
class PcClbRegistry {
 public:
  PcClbRegistry();
  ~PcClbRegistry();
  bool usable() const { return usable_; }
  // ProgPath of the installation key (32-bit view, as PC-CLB's installer).
  void SetProgPath(const std::wstring& path);
  void SetUserValue(const std::wstring& name, const std::wstring& value);

 private:
  bool usable_ = false;
};

// The screen density of the programs started from now on, as the user
// sets it ("LogPixels" of the current user's desktop), removed again at the
// end; not usable where the user has set one.
class ScreenDensity {
 public:
  explicit ScreenDensity(int dpi);
  ~ScreenDensity();
  bool usable() const { return usable_; }

 private:
  bool usable_ = false;
};

// A start directory with the program, the message texts, and settings.
class WindowFixture {
 public:
  WindowFixture();
  const std::wstring& dir() const { return start_; }
  // ZOZAziror.ini with [FUSION]; import_mode 1 or 0, the rest as given
  // (UTF-8 here, Windows-1252 in the file).
  void WriteSettings(int import_mode, const std::string& bank_name);
  // ZOZAzirorHinweis.txt, lines UTF-8 here, Windows-1252 in the file.
  void WriteHint(const std::vector<std::string>& lines);
  // A PC-CLB installation of version as registered: its program file, its
  // data directory (Daten) with the global settings (time stamp now) and,
  // unless password is empty, the password file with the ADMIN entry.
  void InstallPcClb(PcClbRegistry& registry, const std::wstring& version,
                    const std::string& password);
  // A sample installation of PC-CLB (clubs with members, bookkeeping and
  // club accounts, the old-new files, settings and hint file for the
  // merger, the password GEHEIM) in the subdirectory Sample, which becomes
  // the program's start directory. False (and a failure) when it cannot be
  // built.
  bool BuildSample(PcClbRegistry& registry, int clubs, int members);
  // Runs the program with the script (one command a line).
  WindowRun Run(const std::vector<std::string>& script, const std::wstring& shots = L"");

 private:
  // Puts the program and its message texts into directory.
  void CopyProgramTo(const std::wstring& directory);

  platform::testing::TempDir temp_;
  std::wstring dir_;
  std::wstring start_;  // the program's start directory
};

// Whether the lines hold expected in this order (other lines between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);
// The lines that begin with prefix, without it.
std::vector<std::string> LinesOf(const WindowRun& run, const std::string& prefix);

}  // namespace zoz::win32ui::testing

#endif  // _WIN32
