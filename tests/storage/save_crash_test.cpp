// Crash safety of the save mode, proven by fault injection: every kind of
// changing operation is crashed at every write and flush in turn, with what
// was not flushed kept, dropped or torn; the next open must recover a sound
// fileblock whose keys and records equal the state before the operation, or
// the state after it once the operation may have reached it.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/check.h"
#include "storage/engine.h"
#include "storage_test_util.h"
#include "support/crash_env.h"
#include "tree_check.h"

namespace zoz::storage::testing {
namespace {

using zoz::testing::CrashEnv;

constexpr char kCrashName[] = "/fb/S";
constexpr char kData[] = "/fb/S.DAT";
constexpr char kIndex[] = "/fb/S.IX";
constexpr char kDialog[] = "/fb/S.DIA";
constexpr std::int32_t kCrashRecLen = 64;  // slots never straddle a 512-byte sector
constexpr int kBuffers = 8;

KeyDescriptions TestKeys() { return Keys({{8, false}, {4, true}}); }

std::string CrashKey(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%07d", i);
  return b;
}

std::string Bytes(int seed, std::size_t len) {
  std::string s(len, '\0');
  for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>((seed * 131 + static_cast<int>(i) * 7) & 0xFF);
  return s;
}

// A fixed record whose last 4 bytes (where a variable record keeps its link)
// are 0, so that the record can be freed as a one-section record.
std::string FixedRecord(int seed) {
  std::string s = Bytes(seed, kCrashRecLen);
  s.replace(kCrashRecLen - 6, 6, std::string(6, '\0'));
  return s;
}

// What a test knows of the fileblock: the records it wrote, by ref.
using Live = std::map<std::int32_t, std::string>;

struct Context {
  Storage& st;
  FileBlock* fb;
  Live& live;
  bool variable;

  std::int32_t Add(const std::string& rec) {
    std::int32_t ref = 0;
    if (variable) {
      st.AddVariableRecord(fb, ref, rec.data(), rec.size());
    } else {
      st.AddRecord(fb, ref, rec.data(), rec.size());
    }
    EXPECT_TRUE(st.StoreOk()) << st.StoreError();
    live[ref] = rec;
    return ref;
  }
  void AddKey(int key_nr, std::int32_t ref, const std::string& key) {
    st.AddKey(fb, key_nr, ref, key);
    EXPECT_TRUE(st.StoreOk()) << key << " " << st.StoreError();
  }
  void DeleteKey(int key_nr, std::int32_t ref, const std::string& key) {
    st.DeleteKey(fb, key_nr, ref, key);
    EXPECT_TRUE(st.StoreOk()) << key << " " << st.StoreError();
  }
  void Delete(std::int32_t ref) {
    st.DeleteVariableRecord(fb, ref);
    EXPECT_TRUE(st.StoreOk()) << st.StoreError();
    live.erase(ref);
  }
};

// A state of the fileblock as the tests compare it.
struct State {
  std::vector<std::vector<std::pair<std::string, std::int32_t>>> keys;  // per key, in order
  std::set<std::int32_t> allocated;  // data slots neither free nor beyond NumRec
  Live live;                         // records and their contents
};

// The data slots in use, from the data file's bytes.
std::set<std::int32_t> AllocatedSlots(const std::string& data) {
  std::set<std::int32_t> slots;
  if (data.size() < 21) return slots;
  const std::int32_t num_rec = GetLe32(data, 8);
  for (std::int32_t s = 1; s <= num_rec; ++s) slots.insert(s);
  std::int32_t at = GetLe32(data, 0);
  for (std::int32_t guard = 0; at != -1 && guard <= num_rec; ++guard) {
    if (at < 1 || static_cast<std::size_t>(at) * kCrashRecLen + 4 > data.size()) break;
    slots.erase(at);
    at = GetLe32(data, static_cast<std::size_t>(at) * kCrashRecLen);
  }
  return slots;
}

class SaveCrashTest : public ::testing::Test {
 protected:
  struct Scenario {
    std::string name;
    bool variable = false;
    // Tear unflushed writes at 512-byte sectors (0: at any byte). Used where
    // a record is overwritten in place (the first section of a variable
    // record): no log covers that write, since the format keeps no images
    // of records, so it is as atomic as the disk writes a sector; the
    // fixture's slots never straddle one.
    std::size_t sector = 0;
    // When data slots may be left over (allocated, unreferenced) by a
    // crash: never, when the log itself was torn, or whenever the crash
    // comes between the operation's steps.
    enum Leaks { kNever, kWhenTorn, kAlways } leaks = kNever;
    // From which event the state after the operation may show.
    enum After { kAtCommit, kAtLogWrite, kAnywhere } after = kAtCommit;
    std::function<void(Context&)> setup;
    std::function<void(Context&)> op;
    // Checks that the operation took the path the scenario names.
    std::function<void(const TreeShape& before, const TreeShape& after, const KeyInfo& kb,
                       const KeyInfo& ka)>
        shape;
  };

  std::unique_ptr<Storage> Start() {
    auto st = std::make_unique<Storage>(env_);
    EXPECT_EQ(st->InitStorage(kSingleUser, kBuffers), kBuffers);
    return st;
  }

  FileBlock* OpenSave(Storage& st) {
    FileBlock* fb = nullptr;
    OpenMode mode;
    mode.save_mode = true;
    st.OpenFileBlock(fb, kCrashName, mode);
    return fb;
  }

  std::string File(const char* path) {
    std::string s;
    env_.mem().GetFileBytes(path, &s);
    return s;
  }

  // Everything on disk counts as flushed.
  void MakeDurable() {
    for (const char* p : {kData, kIndex, kDialog}) {
      std::string s;
      if (env_.mem().GetFileBytes(p, &s)) env_.mem().SetFileBytes(p, s);
    }
  }

  State Capture(Storage& st, FileBlock* fb, const Live& live, bool variable) {
    State s;
    for (int k = 1; k <= 2; ++k) {
      auto& entries = s.keys.emplace_back();
      st.ClearKey(fb, k);
      std::int32_t ref = 0;
      Key key;
      for (int guard = 0; guard < 100000; ++guard) {
        st.NextKey(fb, k, ref, key);
        if (!st.StoreOk()) break;
        entries.emplace_back(key, ref);
      }
    }
    for (const auto& [ref, content] : live) {
      std::string rec(variable ? 4096 : kCrashRecLen, '\0');
      std::size_t len = 0;
      if (variable) {
        st.GetVariableRecord(fb, ref, rec.data(), rec.size(), len);
      } else {
        st.GetRecord(fb, ref, rec.data(), rec.size());
        len = kCrashRecLen;
      }
      s.live[ref] = st.StoreOk() ? rec.substr(0, len) : std::string("<unreadable>");
    }
    return s;
  }

  static bool Matches(const State& got, const State& want, bool leaks) {
    if (got.keys != want.keys || got.live != want.live) return false;
    for (std::int32_t s : want.allocated) {
      if (got.allocated.count(s) == 0) return false;
    }
    return leaks || got.allocated == want.allocated;
  }

  TreeShape Shape1() {
    const std::string index = File(kIndex);
    return TreeReader(index, 0, format::PageSize(8) + format::PageSize(4)).Check();
  }

  void Run(const Scenario& sc);

  CrashEnv env_;
  int tried_ = 0;
  int recovered_ = 0;
};

void SaveCrashTest::Run(const Scenario& sc) {
  SCOPED_TRACE(sc.name);
  env_.Restart();
  ASSERT_TRUE(env_.CreateDirectories("/fb").ok());

  // The state before: built without save mode, then made durable.
  Live live;
  {
    auto st = Start();
    st->CreateFileBlock(kCrashName, kCrashRecLen, 2, TestKeys());
    ASSERT_TRUE(st->StoreOk()) << st->StoreError();
    // Slots for the keys that refer to no record of the scenario's own.
    if (!sc.variable) ReserveSlots(env_.mem(), "/fb/S.DAT", 2100);
    FileBlock* fb = nullptr;
    st->OpenFileBlock(fb, kCrashName, {});
    ASSERT_TRUE(st->StoreOk());
    Context c{*st, fb, live, sc.variable};
    sc.setup(c);
    st->CloseFileBlock(fb);
    ASSERT_TRUE(st->StoreOk());
    // The dialog file exists from the first save-mode open on.
    fb = OpenSave(*st);
    ASSERT_NE(fb, nullptr);
    st->CloseFileBlock(fb);
  }
  MakeDurable();
  const auto before_files = env_.mem().TakeSnapshot();
  const TreeShape tree_before = Shape1();

  State before;
  KeyInfo kb;
  {
    auto st = Start();
    FileBlock* fb = OpenSave(*st);
    ASSERT_NE(fb, nullptr);
    before = Capture(*st, fb, live, sc.variable);
    FileBlockInfo info;
    st->GetFileBlockInfo(fb, &info);
    kb = info.keys[0];
    st->CloseFileBlock(fb);
  }
  before.allocated = AllocatedSlots(File(kData));

  // The operation without a crash: its events and the state after.
  Live live_after = live;
  std::uint64_t events = 0;
  std::uint64_t after_from = 0;
  std::uint64_t commit_at = 0;  // the last commit's truncate
  {
    auto st = Start();
    FileBlock* fb = OpenSave(*st);
    env_.Trace(true);
    env_.CrashAt(0, CrashEnv::Loss::kKeep);
    Context c{*st, fb, live_after, sc.variable};
    sc.op(c);
    events = env_.events();
    const std::vector<std::string> trace = env_.trace_log();
    env_.Trace(false);
    st->CloseFileBlock(fb);
    ASSERT_TRUE(st->StoreOk());
    // The event from which the state after may be found: the (last)
    // commit's truncate, or the first write of the log; a crash in the
    // middle of that event may have let it happen.
    after_from = 0;
    for (std::uint64_t i = 0; i < trace.size(); ++i) {
      const bool dialog = trace[i].find(".DIA") != std::string::npos;
      if (dialog && trace[i].rfind("truncate", 0) == 0) commit_at = i + 1;
      if (sc.after == Scenario::kAtCommit && dialog && trace[i].rfind("truncate", 0) == 0) {
        after_from = i + 1;
      }
      if (sc.after == Scenario::kAtLogWrite && dialog && trace[i].rfind("write", 0) == 0 &&
          after_from == 0) {
        after_from = i + 1;
      }
    }
    ASSERT_TRUE(sc.after == Scenario::kAnywhere || after_from > 0);
  }
  ASSERT_GT(events, 2u);
  State after;
  KeyInfo ka;
  {
    auto st = Start();
    FileBlock* fb = OpenSave(*st);
    ASSERT_NE(fb, nullptr);
    after = Capture(*st, fb, live_after, sc.variable);
    FileBlockInfo info;
    st->GetFileBlockInfo(fb, &info);
    ka = info.keys[0];
    st->CloseFileBlock(fb);
  }
  after.allocated = AllocatedSlots(File(kData));
  ASSERT_EQ(File(kDialog).size(), 1u) << "the dialog file after a commit";
  ASSERT_TRUE(CheckFileBlock(env_, kCrashName, {}, {.records = sc.variable}).empty());
  if (sc.shape) sc.shape(tree_before, Shape1(), kb, ka);

  struct Loss {
    CrashEnv::Loss loss;
    std::uint32_t seed;
  };
  const Loss losses[] = {{CrashEnv::Loss::kKeep, 0}, {CrashEnv::Loss::kDrop, 0},
                         {CrashEnv::Loss::kTear, 1}, {CrashEnv::Loss::kTear, 2},
                         {CrashEnv::Loss::kTear, 3}, {CrashEnv::Loss::kTear, 4},
                         {CrashEnv::Loss::kTear, 5}, {CrashEnv::Loss::kTear, 6},
                         {CrashEnv::Loss::kTear, 7}, {CrashEnv::Loss::kTear, 8}};
  auto describe = [](const char* what, std::uint64_t n, const Loss& l) {
    return std::string(what) + " crashed at event " + std::to_string(n) + ", loss " +
           std::to_string(static_cast<int>(l.loss)) + " seed " + std::to_string(l.seed);
  };

  // The operation crashes at event n; then, unless m is 0, the recovery at
  // its event m; then the fileblock opens as it was before or after.
  // How the crash points came out: a log to replay, the state before, after.
  int replayed = 0, found_before = 0, found_after = 0;
  auto attempt = [&](std::uint64_t n, const Loss& l, std::uint64_t m, const Loss& lr) {
    ++tried_;
    env_.mem().RestoreSnapshot(*before_files);
    env_.Restart();
    {
      auto st = Start();
      FileBlock* fb = OpenSave(*st);
      ASSERT_NE(fb, nullptr);
      env_.CrashAt(n, l.loss, l.seed, sc.sector);
      Live scratch = live;
      Context c{*st, fb, scratch, sc.variable};
      sc.op(c);
      ASSERT_TRUE(env_.crashed());
    }
    env_.Restart();
    if (File(kDialog).size() > 1) ++replayed;
    if (m != 0) {
      env_.CrashAt(m, lr.loss, lr.seed, sc.sector);
      auto st = Start();
      OpenSave(*st);
      ASSERT_TRUE(env_.crashed());
      st.reset();
      env_.Restart();
    }

    auto st = Start();
    FileBlock* fb = OpenSave(*st);
    if (fb == nullptr) {
      ADD_FAILURE() << "recovery failed: " << st->StoreError();
      return;
    }
    State got = Capture(*st, fb, live, sc.variable);
    State got_after = Capture(*st, fb, live_after, sc.variable);
    st->CloseFileBlock(fb);
    got.allocated = got_after.allocated = AllocatedSlots(File(kData));
    const bool leaks = sc.leaks == Scenario::kAlways ||
                       (sc.leaks == Scenario::kWhenTorn && l.loss == CrashEnv::Loss::kTear);
    const bool is_before = Matches(got, before, leaks);
    const bool is_after =
        Matches(got_after, after, leaks) && (sc.after == Scenario::kAnywhere || n >= after_from);
    const std::vector<Problem> problems = CheckFileBlock(env_, kCrashName, {}, {.records = sc.variable});
    const bool ok = st->StoreOk() && File(kDialog).size() == 1 && problems.empty() &&
                    (is_before || is_after);
    if (ok) {
      ++recovered_;
      found_before += is_before ? 1 : 0;
      found_after += is_before ? 0 : 1;
    } else {
      ADD_FAILURE() << "not recovered: before " << is_before << " after " << is_after
                    << " problems " << problems.size()
                    << (problems.empty() ? std::string() : ": " + problems[0].Line());
    }
  };

  for (std::uint64_t n = 1; n <= events; ++n) {
    for (const Loss& l : losses) {
      SCOPED_TRACE(describe("operation", n, l));
      attempt(n, l, 0, l);
      if (HasFatalFailure()) return;
    }
  }

  // The crash points reach every outcome: a log left to replay, the state
  // before and the state after.
  EXPECT_GT(replayed, 0);
  EXPECT_GT(found_before, 0);
  EXPECT_GT(found_after, 0);

  // A crash in the middle of the recovery: the operation is crashed at its
  // commit with the whole log on disk, the recovery at each of its events.
  const Loss keep{CrashEnv::Loss::kKeep, 0};
  env_.mem().RestoreSnapshot(*before_files);
  env_.Restart();
  {
    auto st = Start();
    FileBlock* fb = OpenSave(*st);
    env_.CrashAt(commit_at, keep.loss);
    Live scratch = live;
    Context c{*st, fb, scratch, sc.variable};
    sc.op(c);
    ASSERT_TRUE(env_.crashed());
  }
  env_.Restart();
  std::uint64_t recovery_events = 0;
  {
    env_.CrashAt(0, keep.loss);
    auto st = Start();
    ASSERT_NE(OpenSave(*st), nullptr);
    recovery_events = env_.events();
  }
  ASSERT_GT(recovery_events, 2u) << "the recovery replays the log";
  for (std::uint64_t m = 1; m <= recovery_events; ++m) {
    for (const Loss& l : losses) {
      SCOPED_TRACE(describe("recovery", m, l));
      attempt(commit_at, keep, m, l);
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------- scenarios

// Keys 0, 10, 20, ... ascending into key 1 (refs 1000 + i): the 63rd
// splits the full root into leaves of 31 and 31.
void Ascending(Context& c, int from, int to) {
  for (int i = from; i < to; ++i) c.AddKey(1, 1000 + i, CrashKey(10 * i));
}

std::vector<int> Leaves(const TreeShape& t) { return t.leaf_counts; }

TEST_F(SaveCrashTest, EveryCrashPointRecovers) {
  std::vector<Scenario> scenarios;

  // ---- fixed records ----
  scenarios.push_back({"AddRecord appended", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) {
                         for (int i = 0; i < 5; ++i) c.AddKey(1, c.Add(FixedRecord(i)), CrashKey(i));
                       },
                       [](Context& c) { c.Add(FixedRecord(99)); },
                       nullptr});
  scenarios.push_back({"AddRecord from the free chain", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) {
                         for (int i = 0; i < 6; ++i) c.Add(FixedRecord(i));
                         c.Delete(2);
                         c.Delete(5);
                       },
                       [](Context& c) { c.Add(FixedRecord(99)); },
                       nullptr});
  scenarios.push_back({"record deletion", false, 0, Scenario::kNever, Scenario::kAtLogWrite,
                       [](Context& c) {
                         for (int i = 0; i < 6; ++i) c.Add(FixedRecord(i));
                         c.Delete(2);
                       },
                       [](Context& c) { c.Delete(4); },
                       nullptr});

  // ---- keys ----
  auto same_pages = [](const TreeShape&, const TreeShape&, const KeyInfo& kb, const KeyInfo& ka) {
    EXPECT_EQ(ka.num_pages, kb.num_pages);
    EXPECT_EQ(ka.num_free, kb.num_free);
  };
  scenarios.push_back({"AddKey plain insert", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) { Ascending(c, 0, 63); },
                       [](Context& c) { c.AddKey(1, 7, CrashKey(3)); },
                       [&](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         same_pages(b, a, kb, ka);
                         EXPECT_EQ(Leaves(a), (std::vector<int>{32, 31}));
                       }});
  scenarios.push_back({"AddKey with rotation", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) { Ascending(c, 0, 94); },
                       [](Context& c) { c.AddKey(1, 7, CrashKey(803)); },
                       [&](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         same_pages(b, a, kb, ka);
                         EXPECT_EQ(Leaves(b), (std::vector<int>{31, 62}));
                         EXPECT_EQ(Leaves(a), (std::vector<int>{47, 47}));
                       }});
  scenarios.push_back({"AddKey with split", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) {
                         Ascending(c, 0, 94);
                         for (int i = 0; i <= 30; ++i) c.AddKey(1, 2000 + i, CrashKey(10 * i + 5));
                       },
                       [](Context& c) { c.AddKey(1, 7, CrashKey(3)); },
                       [](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         EXPECT_EQ(Leaves(b), (std::vector<int>{62, 62}));
                         EXPECT_EQ(a.depth, 2);
                         EXPECT_EQ(ka.num_pages, kb.num_pages + 1);
                       }});
  scenarios.push_back({"AddKey with a new root", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) { Ascending(c, 0, 62); },
                       [](Context& c) { c.AddKey(1, 7, CrashKey(3)); },
                       [](const TreeShape& b, const TreeShape& a, const KeyInfo&, const KeyInfo&) {
                         EXPECT_EQ(b.depth, 1);
                         EXPECT_EQ(a.depth, 2);
                       }});
  scenarios.push_back({"AddKey with a new root from free pages", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) {
                         Ascending(c, 0, 63);
                         c.DeleteKey(1, 1000 + 40, CrashKey(400));  // merge, the root collapses
                       },
                       [](Context& c) { c.AddKey(1, 7, CrashKey(3)); },
                       [](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         EXPECT_EQ(b.depth, 1);
                         EXPECT_EQ(kb.num_free, 2);
                         EXPECT_EQ(a.depth, 2);
                         // One page from the free chain, one appended.
                         EXPECT_EQ(ka.num_free, 1);
                         EXPECT_EQ(ka.num_pages, kb.num_pages + 1);
                       }});
  scenarios.push_back({"DeleteKey plain", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) {
                         Ascending(c, 0, 63);
                         for (int i = 0; i < 5; ++i) c.AddKey(1, 2000 + i, CrashKey(10 * i + 5));
                       },
                       [](Context& c) { c.DeleteKey(1, 1002, CrashKey(20)); },
                       [&](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         same_pages(b, a, kb, ka);
                         EXPECT_EQ(Leaves(a), (std::vector<int>{35, 31}));
                       }});
  scenarios.push_back({"DeleteKey with borrowing", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) { Ascending(c, 0, 72); },
                       [](Context& c) { c.DeleteKey(1, 1002, CrashKey(20)); },
                       [&](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         same_pages(b, a, kb, ka);
                         EXPECT_EQ(Leaves(b), (std::vector<int>{31, 40}));
                         EXPECT_EQ(Leaves(a), (std::vector<int>{35, 35}));
                       }});
  scenarios.push_back({"DeleteKey with merging", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) {
                         Ascending(c, 0, 63);
                         for (int i = 0; i <= 30; ++i) c.AddKey(1, 2000 + i, CrashKey(10 * i + 5));
                         Ascending(c, 63, 95);
                       },
                       [](Context& c) { c.DeleteKey(1, 1040, CrashKey(400)); },
                       [](const TreeShape& b, const TreeShape& a, const KeyInfo& kb, const KeyInfo& ka) {
                         EXPECT_EQ(Leaves(b), (std::vector<int>{62, 31, 31}));
                         EXPECT_EQ(Leaves(a), (std::vector<int>{62, 62}));
                         EXPECT_EQ(ka.num_free, kb.num_free + 1);
                         EXPECT_EQ(ka.root, kb.root);
                       }});
  scenarios.push_back({"DeleteKey with the root collapsing", false, 0, Scenario::kNever, Scenario::kAtCommit,
                       [](Context& c) { Ascending(c, 0, 63); },
                       [](Context& c) { c.DeleteKey(1, 1002, CrashKey(20)); },
                       [](const TreeShape& b, const TreeShape& a, const KeyInfo&, const KeyInfo& ka) {
                         EXPECT_EQ(b.depth, 2);
                         EXPECT_EQ(a.depth, 1);
                         EXPECT_EQ(ka.num_free, 2);
                       }});

  // ---- variable-length records (58 bytes in a first section, 57 in each
  // continuation) ----
  scenarios.push_back({"AddVariableRecord", true, 0, Scenario::kWhenTorn, Scenario::kAtCommit,
                       [](Context& c) {
                         for (int i = 0; i < 4; ++i) c.AddKey(1, c.Add(Bytes(i, 40 + 30 * i)), CrashKey(i));
                         const std::int32_t a = c.Add(Bytes(7, 10));
                         const std::int32_t b = c.Add(Bytes(8, 10));
                         c.Delete(a);
                         c.Delete(b);  // two slots on the free chain
                       },
                       [](Context& c) { c.Add(Bytes(99, 58 + 57 * 3 + 20)); },
                       nullptr});
  scenarios.push_back({"PutVariableRecord growing", true, 512, Scenario::kAlways, Scenario::kAnywhere,
                       [](Context& c) {
                         for (int i = 0; i < 4; ++i) c.AddKey(1, c.Add(Bytes(i, 30)), CrashKey(i));
                         c.Delete(c.Add(Bytes(7, 10)));
                       },
                       [](Context& c) {
                         const std::string rec = Bytes(99, 58 + 57 * 2 + 5);
                         c.st.PutVariableRecord(c.fb, 2, rec.data(), rec.size());
                         c.live[2] = rec;
                       },
                       nullptr});
  scenarios.push_back({"PutVariableRecord shrinking", true, 512, Scenario::kAlways, Scenario::kAnywhere,
                       [](Context& c) {
                         for (int i = 0; i < 4; ++i) c.AddKey(1, c.Add(Bytes(i, 58 + 57 * 3)), CrashKey(i));
                       },
                       [](Context& c) {
                         const std::string rec = Bytes(99, 20);
                         const std::int32_t ref = c.live.rbegin()->first;
                         c.st.PutVariableRecord(c.fb, ref, rec.data(), rec.size());
                         c.live[ref] = rec;
                       },
                       nullptr});
  scenarios.push_back({"DeleteVariableRecord", true, 0, Scenario::kWhenTorn, Scenario::kAtLogWrite,
                       [](Context& c) {
                         for (int i = 0; i < 3; ++i) c.AddKey(1, c.Add(Bytes(i, 58 + 57 * 2)), CrashKey(i));
                         c.Add(Bytes(50, 58 + 57 * 2 + 1));
                       },
                       [](Context& c) { c.Delete(c.live.rbegin()->first); },
                       nullptr});

  for (const Scenario& sc : scenarios) {
    Run(sc);
    if (HasFatalFailure()) return;
  }
  std::printf("crash points tried: %d, recovered: %d\n", tried_, recovered_);
  EXPECT_EQ(recovered_, tried_);
}

}  // namespace
}  // namespace zoz::storage::testing

namespace zoz::storage::testing {
namespace {

// Without save mode nothing can be undone, but a crash may never leave a
// damaged fileblock that opens as if it were closed properly: the next open
// either finds a sound fileblock or refuses with 10010 (InUse set).
TEST(PlainModeCrashTest, ADamagedFileBlockNeverOpens) {
  CrashEnv env;
  ASSERT_TRUE(env.CreateDirectories("/fb").ok());
  auto work = [&](bool create) {
    Storage st(env);
    EXPECT_EQ(st.InitStorage(kSingleUser, kBuffers), kBuffers);
    if (create) {
      st.CreateFileBlock(kCrashName, kCrashRecLen, 2, TestKeys());
      ReserveSlots(env.mem(), "/fb/S.DAT", 150);
      return;
    }
    FileBlock* fb = nullptr;
    st.OpenFileBlock(fb, kCrashName, {});
    if (fb == nullptr) return;
    for (int i = 0; i < 150; ++i) {
      st.AddKey(fb, 1, i + 1, CrashKey((i * 37) % 150));
      if (i % 50 == 49) st.FlushFileBlock(fb);
    }
    for (int i = 0; i < 40; ++i) st.DeleteKey(fb, 1, 0, CrashKey(i * 3));
    st.CloseFileBlock(fb);
  };
  work(true);
  for (const char* p : {kData, kIndex}) {
    std::string s;
    env.mem().GetFileBytes(p, &s);
    env.mem().SetFileBytes(p, s);
  }
  const auto start = env.mem().TakeSnapshot();
  env.CrashAt(0, CrashEnv::Loss::kKeep);
  work(false);
  const std::uint64_t events = env.events();
  ASSERT_GT(events, 10u);
  int opened = 0, refused = 0;
  for (std::uint64_t n = 1; n <= events; ++n) {
    for (CrashEnv::Loss loss : {CrashEnv::Loss::kKeep, CrashEnv::Loss::kDrop, CrashEnv::Loss::kTear}) {
      SCOPED_TRACE("crash at event " + std::to_string(n) + ", loss " + std::to_string(static_cast<int>(loss)));
      env.mem().RestoreSnapshot(*start);
      env.Restart();
      env.CrashAt(n, loss, static_cast<std::uint32_t>(n));
      work(false);
      ASSERT_TRUE(env.crashed());
      env.Restart();
      Storage st(env);
      ASSERT_EQ(st.InitStorage(kSingleUser, kBuffers), kBuffers);
      FileBlock* fb = nullptr;
      st.OpenFileBlock(fb, kCrashName, {});
      if (fb == nullptr) {
        EXPECT_EQ(st.StoreError(), err::kNotClosedProperly);
        ++refused;
        continue;
      }
      ++opened;
      st.CloseFileBlock(fb);
      const auto problems = CheckFileBlock(env, kCrashName, {});
      EXPECT_TRUE(problems.empty()) << problems.front().Line();
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zoz::storage::testing
