// What the benchmarks of the two jobs share: the console program run as a
// child process in a sample installation of its own, timed, with its peak
// resident memory; sizes from the environment. POSIX only, like the
// benchmarks.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zoz::bench {

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // the child's user and system time
  long peak_rss_kb = 0;    // the child's own peak resident memory
};

inline double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The user and system time of this process so far.
inline double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// Runs argv[0] with argv in directory cwd, with the environment variables
// `env` ("NAME=value") added, standard input from stdin_file (or /dev/null)
// and standard output and error into out_file. Wall time from fork to exit.
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env, const std::string& stdin_file,
                         const std::string& out_file) {
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int in = open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_rss_kb = usage.ru_maxrss;
  run.cpu_seconds = CpuSeconds(usage);
  return run;
}

// A positive number from the environment, or the default.
inline long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const long n = std::strtol(v, nullptr, 10);
  return n > 0 ? n : fallback;
}

// A sample installation in dir (replaced), built by the console program, and
// the program with its message texts copied into dir/ZOZAziror, so that its
// mapping database lies there too. Returns the copied program's path, empty
// when the build failed (its output is in dir.log).
inline std::string MakeInstallation(const std::string& console, const std::string& dir, int clubs,
                                    int members, int bookings, bool save_mode) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove(dir + ".reg", ec);
  std::vector<std::string> argv = {console,         "sample",      dir, "--clubs", std::to_string(clubs),
                                   "--members",     std::to_string(members), "--bookings",
                                   std::to_string(bookings)};
  if (save_mode) argv.push_back("--save-mode");
  const ChildRun built = RunChild(argv, fs::temp_directory_path().string(),
                                  {"ZOZAZIROR_REGISTRY=" + dir + ".reg"}, "", dir + ".log");
  if (built.exit_code != 0) return {};
  const fs::path tool_dir = fs::path(dir) / "ZOZAziror";
  fs::create_directories(tool_dir, ec);
  const fs::path program = tool_dir / "zozaziror";
  fs::copy_file(console, program, fs::copy_options::overwrite_existing, ec);
  if (ec) return {};
  fs::copy_file(fs::path(console).parent_path() / "ZOZAziror.txt", tool_dir / "ZOZAziror.txt",
                fs::copy_options::overwrite_existing, ec);
  fs::copy_file(fs::path(console).parent_path() / "ZOZAziror.txt", fs::path(dir) / "ZOZAziror.txt",
                fs::copy_options::overwrite_existing, ec);
  if (ec) return {};
  return program.string();
}

// A scratch directory for the benchmark: $ZOZ_BENCH_DIR, else one in the
// system's temporary directory.
inline std::string ScratchDirectory(const char* name) {
  const char* base = std::getenv("ZOZ_BENCH_DIR");
  const std::filesystem::path dir =
      (base != nullptr && *base != '\0') ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return (dir / name).string();
}

}  // namespace zoz::bench
