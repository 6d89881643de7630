// The old-new import against SQLite doing the same work, in one run, and
// the import's peak memory at two sizes.
//
//   import_vs_sqlite            sizes from ZOZ_BENCH_IMPORT_LINES (default
//                               1000000) and ZOZ_BENCH_IMPORT_SMALL (10000)
//
// An old-new file of long lines (the sample library's line format: two old
// banks merging into a third, unique old accounts, every 100th line a repeat
// of an earlier connection with a new account, so that it overwrites) is
// imported by the console program (`zozaziror import --yes`) in a sample
// installation of one club, into a new mapping database beside the program:
// the tool's own start-up and engine settings (100 page buffers, no save
// mode), timed from start to exit.
//
// SQLite in this process, the same work on the same file: every line read
// and cut into its record (the same 100 bytes and the same two keys), then
// looked up by the account key and, when not found and the old IBAN is not
// blank, by the IBAN key; found: the record overwritten, else inserted with
// both keys. Table m(id INTEGER PRIMARY KEY, rec BLOB, k1 BLOB, k2 BLOB) with
// an index on k1 and one on k2; one transaction; synchronous=OFF, no
// journal; cache size 100 pages of the engine's larger index page (2114
// bytes). Each side runs R times (ZOZ_BENCH_REPEAT, default 2), alternating;
// the fastest counts.
//
// Output:
//   workload=import lines=N ours_s=… sqlite_s=… ratio=…
//   workload=import_cpu lines=N ours_s=… sqlite_s=… ratio=…  (user and system
//       time of the same runs: what other load on the machine distorts less)
//   workload=import_memory lines_small=… small_kb=… lines_large=… large_kb=… ratio=…
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mapping_database.h"
#include "app/mapping_format.h"
#include "common/text.h"
#include "job_runner.h"
#include "sample/old_new.h"

namespace {

using zoz::Text;
namespace fs = std::filesystem;

constexpr int kPageBuffers = 100;
constexpr int kLargestPage = (zoz::app::mapping_format::kIbanKeyLength + 9) * 62 + 6;

Text Digits(std::uint64_t value, int width) {
  Text s(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value /= 10) s[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  return s;
}

// A German IBAN with its check digits.
Text Iban(const Text& code, const Text& account) {
  const Text digits = code + account + "131400";
  int r = 0;
  for (char c : digits) r = (r * 10 + (c - '0')) % 97;
  return "DE" + Digits(static_cast<std::uint64_t>(98 - r), 2) + code + account;
}

zoz::sample::OldNewEntry Entry(std::uint64_t i, std::uint64_t new_salt) {
  static const Text kOld[2] = {"60069206", "60069378"};
  static const Text kOldBic[2] = {"ZOZADES1ALT", "ZOZADES1ALU"};
  zoz::sample::OldNewEntry e;
  // Odd multiplier not divisible by 5: a permutation of the ten-digit numbers.
  const std::uint64_t old_number = (i * 7'654'321ULL + 1'000'000'000ULL) % 10'000'000'000ULL;
  const std::uint64_t new_number = (old_number * 3 + new_salt) % 10'000'000'000ULL;
  e.old_code = kOld[i % 2];
  e.new_code = "60060396";
  e.old_account = Digits(old_number, 10);
  e.new_account = Digits(new_number, 10);
  e.old_iban = Iban(e.old_code, e.old_account);
  e.new_iban = Iban(e.new_code, e.new_account);
  e.old_bic = kOldBic[i % 2];
  e.new_bic = "ZOZADES1NEU";
  return e;
}

void WriteOldNewFile(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary);
  std::uint64_t next = 0;
  for (long n = 0; n < lines; ++n) {
    if (n % 100 == 99 && next > 50) {
      out << zoz::sample::LongOldNewLine(Entry(next - 50, static_cast<std::uint64_t>(n))) << "\r\n";
    } else {
      out << zoz::sample::LongOldNewLine(Entry(next++, 0)) << "\r\n";
    }
  }
}

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

struct Timing {
  double seconds = -1;  // wall time; negative: failed
  double cpu_seconds = 0;
};

// The import's work done by SQLite.
Timing SqliteImport(const std::string& file, const std::string& db_path) {
  std::error_code ec;
  fs::remove(db_path, ec);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = zoz::bench::OwnCpuSeconds();
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return {};
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(kPageBuffers * kLargestPage / 1024);
  bool ok = Exec(db, "PRAGMA journal_mode=OFF") && Exec(db, "PRAGMA synchronous=OFF") &&
            Exec(db, "PRAGMA locking_mode=EXCLUSIVE") && Exec(db, cache.c_str()) &&
            Exec(db, "CREATE TABLE m(id INTEGER PRIMARY KEY, rec BLOB, k1 BLOB, k2 BLOB)") &&
            Exec(db, "CREATE INDEX m1 ON m(k1)") && Exec(db, "CREATE INDEX m2 ON m(k2)") &&
            Exec(db, "BEGIN");
  sqlite3_stmt* by_account = nullptr;
  sqlite3_stmt* by_iban = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "SELECT id FROM m WHERE k1 = ? LIMIT 1", -1, &by_account, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "SELECT id FROM m WHERE k2 = ? LIMIT 1", -1, &by_iban, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "UPDATE m SET rec = ? WHERE id = ?", -1, &update, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO m(rec, k1, k2) VALUES(?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  auto find = [](sqlite3_stmt* stmt, const std::string& key) -> sqlite3_int64 {
    sqlite3_bind_blob(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const sqlite3_int64 id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_reset(stmt);
    return id;
  };
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (ok && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const zoz::sample::ParsedOldNewLine parsed = zoz::sample::ParseOldNewLine(line);
    if (!parsed.valid) continue;
    zoz::app::MappingRecord record;
    record.SetOldAccount(parsed.old_account);
    record.SetNewAccount(parsed.new_account);
    record.SetOldCode(parsed.old_code);
    record.SetNewCode(parsed.new_code);
    record.SetOldIban(parsed.old_iban);
    record.SetNewIban(parsed.new_iban);
    record.SetOldBic(parsed.old_bic);
    record.SetNewBic(parsed.new_bic);
    const std::string k1 = zoz::app::AccountKey(parsed.old_code, parsed.old_account);
    const std::string k2 = zoz::app::IbanKey(parsed.old_bic, parsed.old_iban);
    sqlite3_int64 id = find(by_account, k1);
    if (id == 0 && !zoz::TrimText(parsed.old_iban).empty()) id = find(by_iban, k2);
    sqlite3_stmt* stmt = id != 0 ? update : insert;
    sqlite3_bind_blob(stmt, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    if (id != 0) {
      sqlite3_bind_int64(stmt, 2, id);
    } else {
      sqlite3_bind_blob(stmt, 2, k1.data(), static_cast<int>(k1.size()), SQLITE_STATIC);
      sqlite3_bind_blob(stmt, 3, k2.data(), static_cast<int>(k2.size()), SQLITE_STATIC);
    }
    ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
  }
  for (sqlite3_stmt* s : {by_account, by_iban, update, insert}) sqlite3_finalize(s);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  if (!ok) return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          zoz::bench::OwnCpuSeconds() - cpu_start};
}

// One import by the tool into a new mapping database.
zoz::bench::ChildRun OurImport(const std::string& dir, const std::string& program, const std::string& file) {
  std::error_code ec;
  for (const char* ext : {"dat", "idx"}) fs::remove(fs::path(program).parent_path() / (std::string("ZOZAziror.") + ext), ec);
  return zoz::bench::RunChild({program, "import", "--yes", file}, dir, {"ZOZAZIROR_REGISTRY=" + dir + ".reg"}, "",
                              dir + ".import.log");
}

}  // namespace

int main() {
  const long lines = zoz::bench::EnvNumber("ZOZ_BENCH_IMPORT_LINES", 1'000'000);
  const long small_lines = zoz::bench::EnvNumber("ZOZ_BENCH_IMPORT_SMALL", 10'000);
  const long repeat = zoz::bench::EnvNumber("ZOZ_BENCH_REPEAT", 2);
  const std::string dir = zoz::bench::ScratchDirectory("zoz_bench_import");
  const std::string program = zoz::bench::MakeInstallation(ZOZ_CONSOLE_PROGRAM, dir, 1, 5, 2, false);
  if (program.empty()) {
    std::fprintf(stderr, "the sample installation could not be built (see %s.log)\n", dir.c_str());
    return 1;
  }
  const std::string large_file = dir + "/AltNeu_bench.txt";
  const std::string small_file = dir + "/AltNeu_bench_small.txt";
  WriteOldNewFile(large_file, lines);
  WriteOldNewFile(small_file, small_lines);

  double ours = 1e30;
  double sqlite = 1e30;
  double ours_cpu = 1e30;
  double sqlite_cpu = 1e30;
  long large_kb = 0;
  for (long r = 0; r < repeat; ++r) {
    const zoz::bench::ChildRun run = OurImport(dir, program, large_file);
    if (run.exit_code != 0) {
      std::fprintf(stderr, "zozaziror import ended with %d (see %s.import.log)\n", run.exit_code, dir.c_str());
      return 1;
    }
    ours = std::min(ours, run.seconds);
    ours_cpu = std::min(ours_cpu, run.cpu_seconds);
    large_kb = std::max(large_kb, run.peak_rss_kb);
    const Timing s = SqliteImport(large_file, dir + "/bench.sqlite");
    if (s.seconds < 0) return 1;
    sqlite = std::min(sqlite, s.seconds);
    sqlite_cpu = std::min(sqlite_cpu, s.cpu_seconds);
  }
  std::printf("workload=import lines=%ld ours_s=%.3f sqlite_s=%.3f ratio=%.2f\n", lines, ours, sqlite, ours / sqlite);
  std::printf("workload=import_cpu lines=%ld ours_s=%.3f sqlite_s=%.3f ratio=%.2f\n", lines, ours_cpu, sqlite_cpu,
              ours_cpu / sqlite_cpu);

  const zoz::bench::ChildRun small = OurImport(dir, program, small_file);
  if (small.exit_code != 0) return 1;
  std::printf("workload=import_memory lines_small=%ld small_kb=%ld lines_large=%ld large_kb=%ld ratio=%.2f\n",
              small_lines, small.peak_rss_kb, lines, large_kb,
              static_cast<double>(large_kb) / static_cast<double>(small.peak_rss_kb));
  std::fflush(stdout);
  return 0;
}
