// The conversion against what the disk forces it to cost, in one run, and
// its peak memory at two sizes.
//
//   convert_floor     sizes from ZOZ_BENCH_CLUBS (default 100),
//                     ZOZ_BENCH_MEMBERS (1000), ZOZ_BENCH_BOOKINGS (100),
//                     ZOZ_BENCH_CLUBS_SMALL (10), ZOZ_BENCH_CLUBS_LARGE (1000)
//                     and ZOZ_BENCH_MEMORY_MEMBERS (100 members and a tenth
//                     of that in bookings a club, in the two memory runs:
//                     clubs large enough that what grows with the records
//                     changed shows)
//
// A sample installation (clubs with members, club accounts and bookkeeping
// records) is built by the console program, its long old-new file imported,
// and the clubs converted by `zozaziror convert --yes --password-stdin`,
// timed from start to exit. Every write ends with a flush, so the floor is
//
//   flushes * (one write and flush of one record on a file beside the data)
//   + one plain read of every file of the data directory,
//
// both measured in the same run (the flush as the mean of flushes sampled
// while the conversion runs, see FlushProbe). The flushes (fsync and fdatasync of the process) are
// counted by strace in the timed run itself; it stops the program at those
// calls only (seccomp filter), a few microseconds against milliseconds of
// each flush. Without strace the count is 0 and the ratio meaningless.
//
// Two installations: one whose PC-CLB runs without save mode and one built
// with `sample --save-mode`, whose PC-CLB opens its files in save mode. The
// tool resolves the save mode to off for every installation and converts
// both alike (the second one's backup also copies the dialog files); the
// line says so with the save mode `zozaziror env` resolves there.
//
// Output:
//   workload=convert mode=plain|save_setting save_mode=off|on records=… changed=… flushes=… ours_s=… floor_s=… ratio=…
//       flush_ms=… ours_flush_ms=… ratio_own_flushes=… peak_kb=…
// (on one line): flush_ms is the probe's write and flush, ours_flush_ms the
// mean wait of the conversion's own flushes (strace -w), ratio_own_flushes
// the run's time over its own waits in flushes plus the read, peak_kb its
// peak resident memory (of the traced run: strace's own is smaller). The
// probe's flush and the conversion's can differ by several times on a disk
// shared with other load: a flush that must commit the file system's
// journal (as a record rewritten after a pause does, for its new
// modification time) waits for it, while flushes following each other
// closely mostly do not. Both ratios together bound the conversion's own
// cost.
//   workload=convert_memory clubs_small=… small_kb=… clubs_large=… large_kb=… members=… ratio=…
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// The conversion, with its flushes counted into trace_file.
ChildRun Convert(const Installation& in, const std::string& trace_file) {
  const std::vector<std::string> argv = {"/usr/bin/strace", "-f", "--seccomp-bpf", "-c", "-w", "-e",
                                         "trace=fsync,fdatasync", "-o", trace_file, in.program,
                                         "convert", "--yes", "--password-stdin"};
  return zoz::bench::RunChild(argv, in.dir, {"ZOZAZIROR_REGISTRY=" + in.dir + ".reg"}, in.dir + ".password",
                              in.dir + ".convert.log");
}

// The save mode the tool resolves in the installation ("on", "off", "?").
std::string ResolvedSaveMode(const Installation& in) {
  const std::string out = in.dir + ".env.log";
  if (zoz::bench::RunChild({in.program, "env"}, in.dir, {"ZOZAZIROR_REGISTRY=" + in.dir + ".reg"}, "", out)
          .exit_code != 0) {
    return "?";
  }
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("save mode:", 0) != 0) continue;
    std::istringstream words(line.substr(10));
    std::string value;
    words >> value;
    return value;
  }
  return "?";
}

// The fsync and fdatasync calls in an strace summary (-c -w): how many, and
// the seconds the program waited in them.
struct Flushes {
  long count = 0;
  double seconds = 0;
};

Flushes CountFlushes(const std::string& trace_file) {
  std::ifstream in(trace_file);
  std::string line;
  Flushes total;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync")) {
      total.count += std::stol(w[3]);
      total.seconds += std::stod(w[1]);
    }
  }
  return total;
}

// The time of one write of a record and its flush, on a file beside the
// data, sampled while the conversion runs: the disk is shared, and what one
// flush costs changes by several times with the load of others on it. The
// probe flushes 50 times at once, then every 200 ms until Stop (rarely
// enough not to slow the conversion's own flushes).
class FlushProbe {
 public:
  explicit FlushProbe(const std::string& dir) : path_(dir + "/flush_probe.bin") {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < 50 && fd_ >= 0; ++i) Sample();
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        Sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  FlushProbe(const FlushProbe&) = delete;
  FlushProbe& operator=(const FlushProbe&) = delete;
  ~FlushProbe() { Stop(); }

  // Stops sampling; the mean seconds of one write and flush (0: failed).
  double Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
      std::error_code ec;
      fs::remove(path_, ec);
    }
    return failed_ || samples_ == 0 ? 0 : seconds_ / static_cast<double>(samples_);
  }

 private:
  void Sample() {
    if (fd_ < 0 || failed_) return;
    record_[0] = static_cast<char>(samples_);
    const auto start = std::chrono::steady_clock::now();
    if (pwrite(fd_, record_, sizeof record_, 0) != static_cast<ssize_t>(sizeof record_) || fsync(fd_) != 0) {
      failed_ = true;
      return;
    }
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++samples_;
  }

  std::string path_;
  int fd_ = -1;
  char record_[512] = {};
  double seconds_ = 0;
  long samples_ = 0;
  bool failed_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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

bool RunMode(bool save_setting, int clubs, int members, int bookings) {
  Installation in;
  if (!Prepare(zoz::bench::ScratchDirectory(save_setting ? "zoz_bench_convert_save" : "zoz_bench_convert"), clubs,
               members, bookings, save_setting, &in)) {
    return false;
  }
  const std::string data_dir = in.dir + "/Daten";
  const double read_s = ReadAll(data_dir);
  const std::string trace = in.dir + ".strace";
  FlushProbe probe(in.dir);
  const ChildRun run = Convert(in, trace);
  const double flush_s = probe.Stop();
  if (run.exit_code != 0) {
    std::fprintf(stderr, "zozaziror convert ended with %d (see %s.convert.log)\n", run.exit_code, in.dir.c_str());
    return false;
  }
  const Flushes flushes = CountFlushes(trace);
  const long records = static_cast<long>(clubs) * (members + bookings);
  const double floor_s = static_cast<double>(flushes.count) * flush_s + read_s;
  const double own_floor_s = flushes.seconds + read_s;
  std::printf(
      "workload=convert mode=%s save_mode=%s records=%ld changed=%ld flushes=%ld ours_s=%.3f floor_s=%.3f "
      "ratio=%.2f flush_ms=%.2f ours_flush_ms=%.2f ratio_own_flushes=%.2f peak_kb=%ld\n",
      save_setting ? "save_setting" : "plain", ResolvedSaveMode(in).c_str(), records, ExpectedChanges(in.dir),
      flushes.count, run.seconds, floor_s, floor_s > 0 ? run.seconds / floor_s : 0.0, flush_s * 1000,
      flushes.count > 0 ? flushes.seconds * 1000 / static_cast<double>(flushes.count) : 0.0,
      own_floor_s > 0 ? run.seconds / own_floor_s : 0.0, run.peak_rss_kb);
  std::fflush(stdout);
  return true;
}

// Peak resident memory of the conversion alone (not traced), in KiB.
long PeakOfConversion(int clubs, int members, int bookings) {
  Installation in;
  if (!Prepare(zoz::bench::ScratchDirectory("zoz_bench_convert_memory"), clubs, members, bookings, false, &in)) {
    return -1;
  }
  const ChildRun run = zoz::bench::RunChild({in.program, "convert", "--yes", "--password-stdin"}, in.dir,
                                            {"ZOZAZIROR_REGISTRY=" + in.dir + ".reg"}, in.dir + ".password",
                                            in.dir + ".convert.log");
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
  const int memory_members = static_cast<int>(zoz::bench::EnvNumber("ZOZ_BENCH_MEMORY_MEMBERS", 100));
  const int memory_bookings = std::max(1, memory_members / 10);
  const long small_kb = PeakOfConversion(small_clubs, memory_members, memory_bookings);
  const long large_kb = PeakOfConversion(large_clubs, memory_members, memory_bookings);
  if (small_kb <= 0 || large_kb <= 0) return 1;
  std::printf("workload=convert_memory clubs_small=%d small_kb=%ld clubs_large=%d large_kb=%ld members=%d ratio=%.2f\n",
              small_clubs, small_kb, large_clubs, large_kb, memory_members,
              static_cast<double>(large_kb) / static_cast<double>(small_kb));
  return 0;
}
