// The console program run as a process of its own on POSIX: arguments,
// standard input and the registry file are given, exit code, standard output
// and standard error are caught.
#pragma once
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_temp_dir.h"

extern char** environ;

namespace zoz::console::testing {

// The console program as built; ZOZ_CONSOLE_PROGRAM is relative to the
// directory of this test program in the build tree.
inline std::string BuiltConsoleProgram() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ZOZ_CONSOLE_PROGRAM;
  std::string dir(self, static_cast<std::size_t>(n));
  dir.resize(dir.find_last_of('/') + 1);
  return dir + ZOZ_CONSOLE_PROGRAM;
}

// The console program, started from a directory of this test process's own
// (a hard link, or a copy, beside a copy of its message text). The program
// keeps its mapping database beside itself, so tests that run at the same
// time would otherwise import into, and convert from, one shared database.
inline std::string ConsoleProgram() {
  static platform::testing::TempDir dir;
  static const std::string program = [] {
    namespace fs = std::filesystem;
    const fs::path built = BuiltConsoleProgram();
    const fs::path own = fs::path(dir.path()) / built.filename();
    std::error_code ec;
    fs::create_hard_link(built, own, ec);
    if (ec) fs::copy_file(built, own, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "cannot place " << built << " in " << dir.path() << ": " << ec.message();
    const fs::path text = built.parent_path() / "ZOZAziror.txt";
    if (fs::exists(text)) fs::copy_file(text, own.parent_path() / text.filename(), ec);
    EXPECT_FALSE(ec) << "cannot copy " << text << ": " << ec.message();
    return own.string();
  }();
  return program;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

struct ConsoleRun {
  int exit_code = -1;  // 128 + signal when the program was killed
  std::string out;     // UTF-8, as printed
  std::string err;
};

// registry names the registry file ($ZOZAZIROR_REGISTRY); empty: a file of
// the run's own that does not exist, so a run never touches the user's
// registry. cwd: the program's current directory (empty: this one's).
// kill_after_us >= 0: the program is killed with SIGKILL that many
// microseconds after its start unless it ended before.
inline ConsoleRun RunConsole(const std::vector<std::string>& args, const std::string& stdin_text = "",
                             const std::string& registry = "", const std::string& cwd = "",
                             long kill_after_us = -1) {
  ConsoleRun run;
  platform::testing::TempDir files;
  const std::string in_path = files / "stdin";
  const std::string out_path = files / "stdout";
  const std::string err_path = files / "stderr";
  WriteFileBytes(in_path, stdin_text);

  const std::string program = ConsoleProgram();
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string registry_var = "ZOZAZIROR_REGISTRY=";
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind(registry_var, 0) != 0) env_text.push_back(*e);
  }
  env_text.push_back(registry_var +
                     (registry.empty() ? files / "no-registry.reg" : registry));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  if (rc != 0) return run;
  if (kill_after_us >= 0) {
    // The child stays a zombie until waited for, so its pid is not reused.
    ::usleep(static_cast<useconds_t>(kill_after_us));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid failed";
      return run;
    }
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFileBytes(out_path);
  run.err = ReadFileBytes(err_path);
  return run;
}

// For failure messages.
inline std::string Shown(const ConsoleRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout:\n" + run.out + "--- stderr:\n" + run.err;
}

}  // namespace zoz::console::testing

#endif  // _WIN32
