// The conversion against what the disk forces it to cost, in one run, and
// its peak memory at two sizes.
//
//   convert_floor     sizes from ZOZ_BENCH_CLUBS (default 100),
//                     ZOZ_BENCH_MEMBERS (1000), ZOZ_BENCH_BOOKINGS (100),
//                     ZOZ_BENCH_CLUBS_SMALL (10), ZOZ_BENCH_CLUBS_LARGE (1000,
//                     with 10 members and bookings a club, for memory only)
//
// A sample installation (clubs with members, club accounts and bookkeeping
// records) is built by the console program, its long old-new file imported,
// and the clubs converted by `zozaziror convert --yes --password-stdin`, in
// save mode and without, timed from start to exit. Every write ends with a
// flush, so the floor is
//
//   flushes * (one write and flush of one record on a file beside the data)
//   + one plain read of every file of the data directory,
//
// both measured in the same run (the flush as the mean of a loop of 200).
// The flushes are counted in a second, untimed conversion of a fresh copy
// under strace (fsync and fdatasync of the process); without strace the
// count is 0 and the ratio meaningless.
//
// Output:
//   workload=convert mode=plain|save records=… changed=… flushes=… ours_s=… floor_s=… ratio=…
//   workload=convert_memory clubs_small=… small_kb=… clubs_large=… large_kb=… ratio=…
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "job_runner.h"

namespace {

namespace fs = std::filesystem;
using zoz::bench::ChildRun;

struct Installation {
  std::string dir;
  std::string program;
};

// Builds the installation and imports its long old-new file.
bool Prepare(const std::string& dir, int clubs, int members, int bookings, bool save_mode, Installation* out) {
  out->dir = dir;
  out->program = zoz::bench::MakeInstallation(ZOZ_CONSOLE_PROGRAM, dir, clubs, members, bookings, save_mode);
  if (out->program.empty()) {
    std::fprintf(stderr, "the sample installation could not be built (see %s.log)\n", dir.c_str());
    return false;
  }
  const ChildRun import = zoz::bench::RunChild({out->program, "import", "--yes", "AltNeu_lang.txt"}, dir,
                                               {"ZOZAZIROR_REGISTRY=" + dir + ".reg"}, "", dir + ".import.log");
  if (import.exit_code != 0) {
    std::fprintf(stderr, "the import failed (see %s.import.log)\n", dir.c_str());
    return false;
  }
  std::ofstream(dir + ".password") << "GEHEIM\n";
  return true;
}

std::vector<std::string> ConvertArgs(const Installation& in, bool traced, const std::string& trace_file) {
  std::vector<std::string> argv;
  if (traced) argv = {"/usr/bin/strace", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o", trace_file};
  argv.insert(argv.end(), {in.program, "convert", "--yes", "--password-stdin"});
  return argv;
}

ChildRun Convert(const Installation& in, bool traced = false, const std::string& trace_file = "") {
  return zoz::bench::RunChild(ConvertArgs(in, traced, trace_file), in.dir, {"ZOZAZIROR_REGISTRY=" + in.dir + ".reg"},
                              in.dir + ".password", in.dir + ".convert.log");
}

// fsync and fdatasync calls in an strace summary.
long CountFlushes(const std::string& trace_file) {
  std::ifstream in(trace_file);
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync")) total += std::stol(w[3]);
  }
  return total;
}

// Seconds of one write of a record and its flush, on a file in dir.
double OneFlush(const std::string& dir) {
  const std::string path = dir + "/flush_probe.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  char record[512] = {};
  constexpr int kLoops = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLoops; ++i) {
    record[0] = static_cast<char>(i);
    if (pwrite(fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) || fsync(fd) != 0) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  fs::remove(path);
  return seconds / kLoops;
}

// Seconds of one plain read of every file under dir.
double ReadAll(const std::string& dir) {
  std::vector<char> buf(1 << 16);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lines of EXPECTED.tsv for the long old-new file: the records the
// conversion must change.
long ExpectedChanges(const std::string& dir) {
  std::ifstream in(dir + "/EXPECTED.tsv");
  std::string line;
  long n = 0;
  while (std::getline(in, line)) n += line.rfind("long\t", 0) == 0;
  return n;
}

bool RunMode(bool save_mode, int clubs, int members, int bookings) {
  const char* mode = save_mode ? "save" : "plain";
  Installation timed;
  Installation counted;
  if (!Prepare(zoz::bench::ScratchDirectory(save_mode ? "zoz_bench_convert_save" : "zoz_bench_convert"), clubs,
               members, bookings, save_mode, &timed) ||
      !Prepare(timed.dir + "_counted", clubs, members, bookings, save_mode, &counted)) {
    return false;
  }
  const std::string data_dir = timed.dir + "/Daten";
  const double read_s = ReadAll(data_dir);
  const double flush_s = OneFlush(data_dir);
  const ChildRun run = Convert(timed);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "zozaziror convert ended with %d (see %s.convert.log)\n", run.exit_code, timed.dir.c_str());
    return false;
  }
  const std::string trace = counted.dir + ".strace";
  const long flushes = Convert(counted, true, trace).exit_code == 0 ? CountFlushes(trace) : 0;
  const long records = static_cast<long>(clubs) * (members + bookings);
  const double floor_s = static_cast<double>(flushes) * flush_s + read_s;
  std::printf("workload=convert mode=%s records=%ld changed=%ld flushes=%ld ours_s=%.3f floor_s=%.3f ratio=%.2f\n",
              mode, records, ExpectedChanges(timed.dir), flushes, run.seconds, floor_s,
              floor_s > 0 ? run.seconds / floor_s : 0.0);
  std::fflush(stdout);
  return true;
}

long PeakOfConversion(int clubs, int members, int bookings) {
  Installation in;
  if (!Prepare(zoz::bench::ScratchDirectory("zoz_bench_convert_memory"), clubs, members, bookings, false, &in)) {
    return -1;
  }
  const ChildRun run = Convert(in);
  return run.exit_code == 0 ? run.peak_rss_kb : -1;
}

}  // namespace

int main() {
  const int clubs = static_cast<int>(zoz::bench::EnvNumber("ZOZ_BENCH_CLUBS", 100));
  const int members = static_cast<int>(zoz::bench::EnvNumber("ZOZ_BENCH_MEMBERS", 1000));
  const int bookings = static_cast<int>(zoz::bench::EnvNumber("ZOZ_BENCH_BOOKINGS", 100));
  if (!RunMode(false, clubs, members, bookings) || !RunMode(true, clubs, members, bookings)) return 1;

  const int small_clubs = static_cast<int>(zoz::bench::EnvNumber("ZOZ_BENCH_CLUBS_SMALL", 10));
  const int large_clubs = static_cast<int>(zoz::bench::EnvNumber("ZOZ_BENCH_CLUBS_LARGE", 1000));
  const long small_kb = PeakOfConversion(small_clubs, 10, 10);
  const long large_kb = PeakOfConversion(large_clubs, 10, 10);
  if (small_kb <= 0 || large_kb <= 0) return 1;
  std::printf("workload=convert_memory clubs_small=%d small_kb=%ld clubs_large=%d large_kb=%ld ratio=%.2f\n",
              small_clubs, small_kb, large_clubs, large_kb,
              static_cast<double>(large_kb) / static_cast<double>(small_kb));
  return 0;
}
