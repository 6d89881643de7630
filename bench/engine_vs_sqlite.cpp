// The storage engine against SQLite on the same work, in one run.
//
//   engine_vs_sqlite [--n N]... [--buffers B] [--repeat R] [--dir DIR] [--only engine|sqlite]
//
// For each N (default 100000 and 1000000): N random 10-byte keys, each with
// a 100-byte record, are inserted; then N point look-ups (key to record),
// one full walk in key order, and deleting half of the keys with their
// records. The same keys, records and orders serve both sides.
//
// Engine: one fileblock with one key of length 10 (no duplicates). A record
// is a 106-byte slot laid out as a one-section variable-length record (100
// bytes, count, no continuation), so that DeleteVariableRecord releases it.
// Insert = AddRecord + AddKey, look-up = FindKey + GetRecord, walk =
// ClearKey + NextKey to the end, delete = DeleteKey + DeleteVariableRecord
// (with the ref the insert returned). Each workload ends with
// FlushFileBlock, which writes every changed page back.
//
// SQLite: table t(id INTEGER PRIMARY KEY, k BLOB, v BLOB) with a unique index
// on k, the same two structures (key index to record). Insert = INSERT,
// look-up = SELECT v WHERE k = ?, walk = SELECT k, id ORDER BY k (from the
// index), delete = DELETE WHERE k = ?. Each workload is one transaction.
//
// Equal footing: the engine's page buffers times its page size (1184 bytes
// for 10-byte keys) equal SQLite's cache size in bytes; neither side syncs
// (synchronous=OFF; the engine's files ignore the flush to the disk), no
// rollback journal on either side (the engine's save mode is off), both hold
// their files exclusively.
//
// Each side runs R times (default 3), alternating, and every workload
// reports its fastest run, so that other load on the machine disturbs the
// figures less.
//
// Output: one line per workload and N,
//   workload=<name> n=<N> engine_s=<seconds> sqlite_s=<seconds> ratio=<engine/sqlite>
// and at the end the peak resident memory of the process.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/env.h"
#include "storage/engine.h"
#include "storage/index_format.h"

namespace {

using zoz::platform::Env;
using zoz::platform::File;
using zoz::platform::IoStatus;
namespace storage = zoz::storage;

constexpr int kKeyLen = 10;
constexpr int kRecordLen = 100;
constexpr int kSlotLen = kRecordLen + 6;  // count and link of a one-section record

// Forwards every file call except the flush to the disk.
class NoSyncFile : public File {
 public:
  explicit NoSyncFile(std::unique_ptr<File> f) : f_(std::move(f)) {}
  IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    return f_->ReadAt(pos, buf, n, got);
  }
  IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
    return f_->WriteAt(pos, buf, n, put);
  }
  IoStatus Read(void* buf, std::size_t n, std::size_t* got) override { return f_->Read(buf, n, got); }
  IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override { return f_->Write(buf, n, put); }
  IoStatus Seek(std::uint64_t pos) override { return f_->Seek(pos); }
  IoStatus Tell(std::uint64_t* pos) override { return f_->Tell(pos); }
  IoStatus Size(std::uint64_t* size) override { return f_->Size(size); }
  IoStatus Truncate(std::uint64_t pos) override { return f_->Truncate(pos); }
  IoStatus Flush() override { return IoStatus::Ok(); }
  IoStatus Lock(std::uint64_t o, std::uint64_t l) override { return f_->Lock(o, l); }
  IoStatus Unlock(std::uint64_t o, std::uint64_t l) override { return f_->Unlock(o, l); }
  IoStatus Close() override { return f_->Close(); }

 private:
  std::unique_ptr<File> f_;
};

class NoSyncEnv : public zoz::platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  IoStatus OpenFile(const std::string& path, zoz::platform::Access access, zoz::platform::Share share,
                    std::unique_ptr<File>* file) override {
    std::unique_ptr<File> f;
    IoStatus st = target()->OpenFile(path, access, share, &f);
    if (st.ok()) *file = std::make_unique<NoSyncFile>(std::move(f));
    return st;
  }
  IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> f;
    IoStatus st = target()->CreateFile(path, &f);
    if (st.ok()) *file = std::make_unique<NoSyncFile>(std::move(f));
    return st;
  }
};

struct Data {
  std::vector<std::string> keys;     // distinct, 10 bytes
  std::vector<std::string> records;  // 100 bytes each
  std::vector<std::uint32_t> lookup_order;
  std::vector<std::uint32_t> delete_order;  // the first half of a permutation
};

Data MakeData(std::size_t n, std::uint64_t seed) {
  Data d;
  std::mt19937_64 rng(seed);
  std::unordered_set<std::string> seen;
  d.keys.reserve(n);
  while (d.keys.size() < n) {
    std::string k(kKeyLen, '\0');
    for (char& c : k) c = static_cast<char>(rng());
    if (seen.insert(k).second) d.keys.push_back(std::move(k));
  }
  d.records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string r(kRecordLen, '\0');
    for (char& c : r) c = static_cast<char>('a' + rng() % 26);
    d.records.push_back(std::move(r));
  }
  d.lookup_order.resize(n);
  for (std::size_t i = 0; i < n; ++i) d.lookup_order[i] = static_cast<std::uint32_t>(i);
  std::shuffle(d.lookup_order.begin(), d.lookup_order.end(), rng);
  d.delete_order = d.lookup_order;
  std::shuffle(d.delete_order.begin(), d.delete_order.end(), rng);
  d.delete_order.resize(n / 2);
  return d;
}

struct Times {
  double insert = 0, lookup = 0, walk = 0, remove = 0;
};

Times Fastest(const Times& a, const Times& b) {
  return {std::min(a.insert, b.insert), std::min(a.lookup, b.lookup), std::min(a.walk, b.walk),
          std::min(a.remove, b.remove)};
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine_vs_sqlite: %s\n", what.c_str());
  std::exit(2);
}

Times RunEngine(const Data& d, int buffers, const std::string& dir) {
  NoSyncEnv env(Env::Default());
  storage::Storage st(env);
  if (st.InitStorage(storage::kSingleUser, buffers) != buffers) Fail("InitStorage");
  const std::string name = dir + "/bench";
  storage::KeyDescriptions keys{};
  keys[0] = {kKeyLen, false};
  st.CreateFileBlock(name, kSlotLen, 1, keys);
  storage::FileBlock* fb = nullptr;
  st.OpenFileBlock(fb, name, {});
  if (!st.StoreOk()) Fail("open: " + std::to_string(st.StoreError()));
  const std::size_t n = d.keys.size();
  std::vector<std::int32_t> refs(n);
  Times t;

  auto start = Clock::now();
  std::string slot(kSlotLen, '\0');
  slot[kRecordLen] = static_cast<char>(kRecordLen);  // count; link 0
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(slot.data(), d.records[i].data(), kRecordLen);
    st.AddRecord(fb, refs[i], slot.data(), slot.size());
    st.AddKey(fb, 1, refs[i], d.keys[i]);
    if (!st.StoreOk()) Fail("insert: " + std::to_string(st.StoreError()));
  }
  st.FlushFileBlock(fb);
  t.insert = Seconds(start);

  start = Clock::now();
  std::string buf(kSlotLen, '\0');
  for (std::uint32_t i : d.lookup_order) {
    std::int32_t ref = 0;
    st.FindKey(fb, 1, ref, d.keys[i]);
    st.GetRecord(fb, ref, buf.data(), buf.size());
    if (!st.StoreOk() || std::memcmp(buf.data(), d.records[i].data(), kRecordLen) != 0) Fail("look-up");
  }
  t.lookup = Seconds(start);

  start = Clock::now();
  std::size_t walked = 0;
  st.ClearKey(fb, 1);
  std::int32_t ref = 0;
  storage::Key key;
  for (;;) {
    st.NextKey(fb, 1, ref, key);
    if (!st.StoreOk()) break;
    ++walked;
  }
  t.walk = Seconds(start);
  if (st.StoreError() != storage::err::kEndOfIndex || walked != n) Fail("walk");

  start = Clock::now();
  for (std::uint32_t i : d.delete_order) {
    st.DeleteKey(fb, 1, refs[i], d.keys[i]);
    st.DeleteVariableRecord(fb, refs[i]);
    if (!st.StoreOk()) Fail("delete: " + std::to_string(st.StoreError()));
  }
  st.FlushFileBlock(fb);
  t.remove = Seconds(start);

  st.CloseFileBlock(fb);
  st.ExitStorage();
  env.DeleteFile(name + ".DAT");
  env.DeleteFile(name + ".IX");
  return t;
}

void Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : "?";
    sqlite3_free(msg);
    Fail(std::string(sql) + ": " + m);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  return s;
}

Times RunSqlite(const Data& d, long long cache_bytes, const std::string& dir) {
  const std::string path = dir + "/bench.sqlite";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite3_open");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "PRAGMA journal_mode=OFF");
  Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(cache_bytes / 1024);
  Exec(db, cache.c_str());
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k BLOB NOT NULL, v BLOB NOT NULL)");
  Exec(db, "CREATE UNIQUE INDEX t_k ON t(k)");
  const std::size_t n = d.keys.size();
  Times t;

  auto start = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO t(k, v) VALUES(?, ?)");
  for (std::size_t i = 0; i < n; ++i) {
    sqlite3_bind_blob(ins, 1, d.keys[i].data(), kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, d.records[i].data(), kRecordLen, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  t.insert = Seconds(start);

  start = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* sel = Prepare(db, "SELECT v FROM t WHERE k = ?");
  for (std::uint32_t i : d.lookup_order) {
    sqlite3_bind_blob(sel, 1, d.keys[i].data(), kKeyLen, SQLITE_STATIC);
    if (sqlite3_step(sel) != SQLITE_ROW ||
        std::memcmp(sqlite3_column_blob(sel, 0), d.records[i].data(), kRecordLen) != 0) {
      Fail("sqlite look-up");
    }
    sqlite3_reset(sel);
  }
  sqlite3_finalize(sel);
  Exec(db, "COMMIT");
  t.lookup = Seconds(start);

  start = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* walk = Prepare(db, "SELECT k, id FROM t ORDER BY k");
  std::size_t walked = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    if (sqlite3_column_bytes(walk, 0) != kKeyLen) Fail("sqlite walk");
    ++walked;
  }
  sqlite3_finalize(walk);
  Exec(db, "COMMIT");
  t.walk = Seconds(start);
  if (walked != n) Fail("sqlite walk count");

  start = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* del = Prepare(db, "DELETE FROM t WHERE k = ?");
  for (std::uint32_t i : d.delete_order) {
    sqlite3_bind_blob(del, 1, d.keys[i].data(), kKeyLen, SQLITE_STATIC);
    if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1) Fail("sqlite delete");
    sqlite3_reset(del);
  }
  sqlite3_finalize(del);
  Exec(db, "COMMIT");
  t.remove = Seconds(start);

  sqlite3_close(db);
  std::filesystem::remove(path);
  return t;
}

void PrintLine(const char* workload, std::size_t n, double engine, double sqlite) {
  std::printf("workload=%s n=%zu engine_s=%.3f sqlite_s=%.3f ratio=%.2f\n", workload, n, engine, sqlite,
              sqlite > 0 ? engine / sqlite : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  int buffers = 100;  // what the host data layer asks the engine for
  int repeat = 3;
  std::string dir = std::filesystem::temp_directory_path().string();
  std::string only;  // one side alone, for profiling
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--n" && i + 1 < argc) {
      sizes.push_back(std::strtoull(argv[++i], nullptr, 10));
    } else if (a == "--buffers" && i + 1 < argc) {
      buffers = std::atoi(argv[++i]);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: engine_vs_sqlite [--n N]... [--buffers B] [--repeat R] [--dir DIR] [--only engine|sqlite]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  if (buffers < storage::kMinPageBuffers) buffers = storage::kMinPageBuffers;
  dir += "/engine_vs_sqlite." + std::to_string(::getpid());
  std::filesystem::create_directories(dir);

  const long long page_size = zoz::storage::format::PageSize(kKeyLen);
  const long long cache_bytes = static_cast<long long>(buffers) * page_size;
  std::printf("cache: engine %d buffers x %lld bytes = sqlite cache_size %lld KiB\n", buffers, page_size,
              cache_bytes / 1024);
  for (std::size_t n : sizes) {
    const Data d = MakeData(n, 20240611 + n);
    Times e, s;
    for (int r = 0; r < repeat; ++r) {
      const Times er = only == "sqlite" ? Times{} : RunEngine(d, buffers, dir);
      const Times sr = only == "engine" ? Times{} : RunSqlite(d, cache_bytes, dir);
      e = r == 0 ? er : Fastest(e, er);
      s = r == 0 ? sr : Fastest(s, sr);
    }
    PrintLine("insert", n, e.insert, s.insert);
    PrintLine("lookup", n, e.lookup, s.lookup);
    PrintLine("walk", n, e.walk, s.walk);
    PrintLine("delete_half", n, e.remove, s.remove);
  }
  std::filesystem::remove_all(dir);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak_memory_kb=%ld\n", ru.ru_maxrss);
  return 0;
}
