// Fuzz target: damaged fileblocks through the engine and the checker.
//
// An input picks one of a few sound fileblocks (built here by the engine at
// the first call: trees of several levels, deleted slots and pages,
// variable-length records, key lengths 1, 4 and 40 with and without
// duplicates, save-mode logs left by crashes) and lists edits of its data,
// index and dialog files: overwritten bytes, cuts and extensions. The
// damaged fileblock is checked, then opened, walked both ways, searched,
// read and written through the engine, closed and checked again.
//
// What must hold:
// - no sanitizer report, no hang: every operation returns;
// - every operation succeeds or fails with a code (never "failed, code 0");
// - when the checker finds the fileblock sound, the engine opens it, its
//   walks in both directions and its searches deliver exactly the entries
//   the checker read, and after the engine's writes and close the checker
//   still finds it sound (outside save mode: unless a write beyond 64 MiB,
//   which fails as on a full disk, broke off an operation);
// - when only the save-mode log was damaged, an open that replays it leaves
//   a sound fileblock (a log that fails the replay's checks is refused).
//
// Input layout: byte 0 picks the fileblock, byte 1 the open mode (bit 0
// save mode, bit 1 read-only), byte 2 seeds the engine's writes; then edits
// of 7 bytes plus data: kind (file = kind % 3: data, index, dialog;
// action = kind / 3 % 4: overwrite, cut, extend, xor), a 32-bit offset
// (taken modulo the file's size plus one), a length byte, and for overwrite
// and xor that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/dialog_check.h"
#include "storage/engine.h"

namespace {

using zoz::platform::MemEnv;
namespace st = zoz::storage;

constexpr char kName[] = "/f/F";
constexpr const char* kPaths[3] = {"/f/F.DAT", "/f/F.IX", "/f/F.DIA"};

[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

struct Files {
  std::string bytes[3];
  bool present[3] = {false, false, false};
};

using Entry = std::pair<std::string, std::int32_t>;  // key, ref

std::string KeyText(int i, int len) {
  std::string s = std::to_string(100000 + i * 7919 % 99991);
  if (len >= 40) return std::string(34, 'x') + s;
  return s.substr(s.size() - static_cast<std::size_t>(std::min(len, 6)));
}

// The fileblocks every input starts from.
class Bases {
 public:
  Bases() {
    Build(0, 40, {{4, false}, {1, true}, {40, true}}, 700, false, 0);   // three levels in key 2
    Build(1, 60, {{6, false}}, 150, true, 0);                           // variable records
    Build(2, 40, {{4, false}, {1, true}}, 300, false, 1);               // log of an AddKey
    Build(3, 40, {{4, false}, {1, true}}, 300, false, 2);               // log of a DeleteKey
    Build(4, 60, {{6, false}}, 120, true, 3);                           // log of a record deletion
  }
  std::size_t size() const { return files_.size(); }
  const Files& at(std::size_t i) const { return files_[i]; }
  int num_keys(std::size_t i) const { return num_keys_[i]; }
  bool variable(std::size_t i) const { return variable_[i]; }

 private:
  void Build(std::size_t slot, std::int32_t rec_len, std::vector<st::KeyDescription> keys, int n,
             bool variable, int crash) {
    MemEnv env;
    if (!env.CreateDirectories("/f").ok()) Fail("directory");
    st::Storage s(env);
    if (s.InitStorage(st::kSingleUser, 16) == 0) Fail("init");
    st::KeyDescriptions kd{};
    for (std::size_t k = 0; k < keys.size(); ++k) kd[k] = keys[k];
    s.CreateFileBlock(kName, rec_len, static_cast<int>(keys.size()), kd);
    st::FileBlock* fb = nullptr;
    st::OpenMode mode;
    mode.save_mode = crash != 0;
    s.OpenFileBlock(fb, kName, mode);
    if (!s.StoreOk()) Fail("open base", s.StoreError());
    std::vector<std::int32_t> refs;
    for (int i = 0; i < n; ++i) {
      std::int32_t ref = 0;
      std::string rec(static_cast<std::size_t>(variable && i % 4 == 0 ? 150 : 20), static_cast<char>('a' + i % 26));
      if (!variable) rec.resize(static_cast<std::size_t>(rec_len), '.');
      if (variable) {
        s.AddVariableRecord(fb, ref, rec.data(), rec.size());
      } else {
        s.AddRecord(fb, ref, rec.data(), static_cast<std::size_t>(rec_len));
      }
      refs.push_back(ref);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        s.AddKey(fb, static_cast<int>(k) + 1, ref, KeyText(keys[k].allow_dups ? i % 5 : i, keys[k].length));
      }
      if (!s.StoreOk()) Fail("fill base", s.StoreError(), i);
    }
    // Deleted records and their keys: free slots and free pages.
    for (int i = 0; i < n; i += 3) {
      const std::int32_t ref = refs[static_cast<std::size_t>(i)];
      for (std::size_t k = 0; k < keys.size(); ++k) {
        s.DeleteKey(fb, static_cast<int>(k) + 1, ref, KeyText(keys[k].allow_dups ? i % 5 : i, keys[k].length));
      }
      if (variable) s.DeleteVariableRecord(fb, ref);
      if (!s.StoreOk()) Fail("thin base", s.StoreError(), i);
    }
    if (crash != 0) {
      // The machine dies in the middle of one more operation, after its log
      // and a part of its writes reached the disk.
      env.CrashAtNth(MemEnv::IoOp::kWrite, 3, MemEnv::CrashMode::kDropUnflushed);
      if (crash == 1) {
        for (int i = 0; i < 40 && !env.crashed(); ++i) s.AddKey(fb, 1, 9000 + i, "Z" + std::to_string(i));
      } else if (crash == 2) {
        for (int i = 1; i < n && !env.crashed(); i += 3) {
          s.DeleteKey(fb, 1, refs[static_cast<std::size_t>(i)], KeyText(i, keys[0].length));
        }
      } else {
        env.SetFaultHook(nullptr);
        s.DeleteKey(fb, 1, refs[1], KeyText(1, keys[0].length));
        env.CrashAtNth(MemEnv::IoOp::kWrite, 3, MemEnv::CrashMode::kDropUnflushed);
        s.DeleteVariableRecord(fb, refs[1]);
      }
      if (!env.crashed()) Fail("base without a crash", crash);
      env.Restart();
    } else {
      s.CloseFileBlock(fb);
      if (!s.StoreOk()) Fail("close base", s.StoreError());
    }
    Files f;
    for (int i = 0; i < 3; ++i) f.present[i] = env.GetFileBytes(kPaths[i], &f.bytes[i]);
    if (files_.size() <= slot) {
      files_.resize(slot + 1);
      num_keys_.resize(slot + 1);
      variable_.resize(slot + 1);
    }
    variable_[slot] = variable;
    files_[slot] = std::move(f);
    num_keys_[slot] = static_cast<int>(keys.size());
  }

  std::vector<Files> files_;
  std::vector<int> num_keys_;
  std::vector<bool> variable_;
};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Applies the edits; tells which files they touched.
void ApplyEdits(const std::uint8_t* data, std::size_t size, Files* f, bool touched[3]) {
  std::size_t pos = 0;
  while (size - pos >= 6) {
    const int kind = data[pos];
    const int file = kind % 3;
    const int action = kind / 3 % 4;
    std::string& b = f->bytes[file];
    const std::size_t offset = Le32(data + pos + 1) % (b.size() + 1);
    const std::size_t len = data[pos + 5];
    pos += 6;
    touched[file] = true;
    f->present[file] = true;
    if (action == 1) {
      b.resize(offset);
      continue;
    }
    if (action == 2) {
      b.resize(b.size() + len, '\0');
      continue;
    }
    const std::size_t n = std::min(len, size - pos);
    if (b.size() < offset + n) b.resize(offset + n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(data[pos + i]);
      b[offset + i] = action == 0 ? c : static_cast<char>(b[offset + i] ^ c);
    }
    pos += n;
  }
}

void Expect(st::Storage& s, const char* what) {
  if (!s.StoreOk() && s.StoreError() == 0) Fail(what);
  if (s.StoreOk() && s.StoreError() != 0) Fail(what, s.StoreError());
}

// Whether the checker finds nothing (with `records`, in the record chains
// too); with `show`, what it finds goes to standard error (for a broken
// invariant).
bool Sound(MemEnv& env, bool records, bool show = false) {
  std::vector<st::Problem> problems = st::CheckFileBlock(env, kName, {}, {.records = records});
  for (const st::Problem& p : st::CheckDialogFile(env, kName, {})) problems.push_back(p);
  if (show) {
    for (const st::Problem& p : problems) std::fprintf(stderr, "  %s\n", p.Line().c_str());
  }
  return problems.empty();
}

// The entries of every key as the checker reads them.
std::vector<std::vector<Entry>> CheckerEntries(MemEnv& env, int num_keys) {
  std::vector<std::vector<Entry>> out;
  for (int k = 1; k <= num_keys; ++k) {
    std::vector<st::Problem> problems;
    std::vector<Entry> entries;
    for (const st::KeyEntry& e : st::ReadKeyEntries(env, kName, {}, k, &problems)) entries.emplace_back(e.key, e.ref);
    out.push_back(std::move(entries));
  }
  return out;
}

// Walks, searches and reads; with `expected` (a sound fileblock) every
// result must agree with the checker's entries.
void Read(st::Storage& s, st::FileBlock* fb, int num_keys, const std::vector<std::vector<Entry>>* expected) {
  std::int32_t ref = 0;
  st::Key key;
  for (int k = 1; k <= num_keys; ++k) {
    const std::vector<Entry>* want = expected ? &(*expected)[static_cast<std::size_t>(k - 1)] : nullptr;
    std::vector<Entry> forward;
    s.ClearKey(fb, k);
    Expect(s, "clear");
    for (int i = 0; i < 4000; ++i) {
      s.NextKey(fb, k, ref, key);
      Expect(s, "next");
      if (!s.StoreOk()) break;
      forward.emplace_back(key, ref);
    }
    if (want && (s.StoreError() != st::err::kEndOfIndex || forward != *want)) {
      Fail("forward walk differs from the checker", k, static_cast<long>(forward.size()));
    }
    std::vector<Entry> backward;
    s.ClearKey(fb, k);
    for (int i = 0; i < 4000; ++i) {
      s.PreviousKey(fb, k, ref, key);
      Expect(s, "previous");
      if (!s.StoreOk()) break;
      backward.emplace_back(key, ref);
    }
    std::reverse(backward.begin(), backward.end());
    if (want && (s.StoreError() != st::err::kNoPrevious || backward != *want)) {
      Fail("backward walk differs from the checker", k, static_cast<long>(backward.size()));
    }
    const std::vector<Entry>& probe = want ? *want : forward;
    for (std::size_t i = 0; i < probe.size(); i += 1 + probe.size() / 16) {
      const Entry& e = probe[i];
      s.FindKey(fb, k, ref, e.first);
      Expect(s, "find");
      if (want) {
        // The first entry with that key.
        auto first = std::find_if(want->begin(), want->end(), [&](const Entry& x) { return x.first == e.first; });
        if (!s.StoreOk() || ref != first->second) Fail("find differs from the checker", k, s.StoreError());
      }
      key = e.first;
      s.SearchKey(fb, k, ref, key);
      Expect(s, "search");
      ref = e.second;
      key = e.first;
      s.FindKeyAndRef(fb, k, ref, key);
      Expect(s, "find key and ref");
      if (want && (!s.StoreOk() || key != e.first || ref != e.second)) {
        Fail("find key and ref differs from the checker", k, s.StoreError());
      }
      const bool exists = s.KeyExists(fb, k, e.second, e.first);
      Expect(s, "exists");
      if (want && !exists) Fail("an entry the checker read does not exist", k);
      s.NextKey(fb, k, ref, key);
      Expect(s, "next after search");
      s.PreviousKey(fb, k, ref, key);
      Expect(s, "previous after search");
    }
    key = "\xFF";
    s.SearchKey(fb, k, ref, key);
    Expect(s, "search past the end");
  }
  st::FileBlockInfo info;
  s.GetFileBlockInfo(fb, &info);
  std::vector<char> buf(70000);
  for (std::int32_t r = 0; r <= std::min(info.num_rec + 1, 40); ++r) {
    s.GetRecord(fb, r, buf.data(), buf.size());
    Expect(s, "get record");
    // (The engine's work buffer for variable records holds one slot: a
    // damaged RecLen of up to 2 GiB would make the input slow, not wrong.)
    if (info.record_length > (1 << 20)) continue;
    std::size_t len = 0;
    s.GetVariableRecord(fb, r, buf.data(), buf.size(), len);
    Expect(s, "get variable record");
    if (len > buf.size()) Fail("variable record longer than the buffer");
  }
}

// The engine's writes. On a sound fileblock (live: the refs of key 1, which
// holds every live record once; the check of a fileblock of variable records
// follows their chains) they keep to what callers do: records are
// overwritten only while live, keys refer to live records. On a damaged one
// anything goes.
void Write(st::Storage& s, st::FileBlock* fb, int num_keys, bool variable, unsigned seed,
           const std::vector<Entry>* live) {
  st::FileBlockInfo info;
  s.GetFileBlockInfo(fb, &info);
  // No caller holds a record buffer of the length a damaged header may
  // claim (up to 2 GiB); the records of PC-CLB and the tool stay below 64 KiB.
  if (info.record_length > 65536) return;
  std::vector<char> rec(static_cast<std::size_t>(std::max(info.record_length, 21)) + 300, 'w');
  for (int i = 0; i < 24; ++i) {
    const unsigned r = seed * 2654435761u + static_cast<unsigned>(i) * 40503u;
    const int k = 1 + static_cast<int>((r >> 8) % static_cast<unsigned>(std::max(num_keys, 1)));
    const std::string key = "N" + KeyText(static_cast<int>(r >> 12) % 900, 6).substr(0, (r >> 20) % 5);
    std::int32_t ref = static_cast<std::int32_t>(r % 64);
    if (live) ref = live->empty() ? 1 : (*live)[r % live->size()].second;
    const std::size_t var_len = 20 + (r >> 4) % 200;
    switch ((r >> 16) % 8) {
      case 0:
        if (variable) {
          s.AddVariableRecord(fb, ref, rec.data(), var_len);
        } else {
          s.AddRecord(fb, ref, rec.data(), rec.size());
        }
        break;
      case 1:
        // (Which fixed-length slots are free the checker does not tell.)
        if (live && (live->empty() || !variable)) break;
        if (variable) {
          s.PutVariableRecord(fb, ref, rec.data(), var_len);
        } else {
          s.PutRecord(fb, ref, rec.data(), rec.size());
        }
        break;
      case 2:
        if (!live) s.DeleteVariableRecord(fb, ref);
        break;
      case 3:
        if (!live) s.PutRecord(fb, ref, rec.data(), rec.size());
        break;
      case 4:
      case 5:
        if (num_keys > 0 && !(live && live->empty())) s.AddKey(fb, k, ref, key);
        break;
      case 6:
        if (num_keys > 0) s.DeleteKey(fb, k, ref, key);
        break;
      default:
        if (num_keys > 0 && live && !live->empty()) {
          const Entry& e = (*live)[(r >> 3) % live->size()];
          s.DeleteKey(fb, 1, e.second, e.first);
        }
        break;
    }
    Expect(s, "write");
  }
  s.FlushFileBlock(fb);
  Expect(s, "flush");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Bases bases;
  if (size < 3) return 0;
  const std::size_t which = data[0] % bases.size();
  int num_keys = bases.num_keys(which);
  Files f = bases.at(which);
  bool touched[3] = {false, false, false};
  ApplyEdits(data + 3, size - 3, &f, touched);

  MemEnv env;
  // A damaged header can place the next slot or page up to 2 GiB into the
  // file; such a write fails here as on a full disk, instead of the fuzzer
  // spending its time on a zero-filled file. (A failed write outside save
  // mode may leave the fileblock unsound: the slot or page counted, the
  // file shorter.)
  bool disk_full = false;
  env.SetFaultHook([&disk_full](const MemEnv::IoEvent& e) {
    const std::uint64_t end = e.op == MemEnv::IoOp::kWrite ? e.offset + e.length : e.offset;
    if (e.op == MemEnv::IoOp::kFlush || end <= (std::uint64_t{64} << 20)) return MemEnv::FaultAction::Proceed();
    disk_full = true;
    return MemEnv::FaultAction::Fail(zoz::platform::IoStatus(zoz::platform::IoError::kDiskFull, 112));
  });
  if (!env.CreateDirectories("/f").ok()) Fail("directory");
  for (int i = 0; i < 3; ++i) {
    if (f.present[i]) env.SetFileBytes(kPaths[i], f.bytes[i]);
  }
  // A log that only the edits of the dialog file damaged.
  const bool had_log = f.present[2] && f.bytes[2].size() > 1;
  const bool only_log_damaged = !touched[0] && !touched[1] && bases.at(which).bytes[2].size() > 1;
  const bool variable = bases.variable(which);
  const bool sound = Sound(env, variable);
  std::vector<std::vector<Entry>> entries;
  if (sound) {
    // The edits may have changed NumKeys.
    std::vector<st::Problem> problems;
    num_keys = st::ReadFileBlockFigures(env, kName, {}, &problems).data.num_keys & 0xFF;
    entries = CheckerEntries(env, num_keys);
  }

  st::Storage s(env);
  if (s.InitStorage(st::kSingleUser, 8) == 0) Fail("init");
  st::OpenMode mode;
  mode.save_mode = (data[1] & 1) != 0;
  mode.read_only = (data[1] & 2) != 0;
  st::FileBlock* fb = nullptr;
  s.OpenFileBlock(fb, kName, mode);
  Expect(s, "open");
  if (fb == nullptr) {
    if (sound) Fail("the engine refuses a sound fileblock", s.StoreError());
    return 0;
  }
  const bool replayed = had_log && !mode.read_only;
  if (replayed && only_log_damaged) {
    // What the replay left must be sound before anything else changes it.
    s.CloseFileBlock(fb);
    Expect(s, "close after replay");
    // (Record chains aside: a damaged record of a deletion can name a slot
    // of a live record, which nothing in the log or the headers tells.)
    if (!Sound(env, false, true)) Fail("a replayed log left an unsound fileblock");
    s.OpenFileBlock(fb, kName, mode);
    if (fb == nullptr) Fail("the engine refuses the fileblock its replay left", s.StoreError());
  }
  if (!sound) {
    st::FileBlockInfo info;
    s.GetFileBlockInfo(fb, &info);
    num_keys = info.num_keys;
  }
  Read(s, fb, num_keys, sound ? &entries : nullptr);
  const bool wrote = !mode.read_only;
  if (wrote) {
    static const std::vector<Entry> kNoEntries;
    Write(s, fb, num_keys, variable, data[2],
          sound ? (num_keys > 0 ? &entries[0] : &kNoEntries) : nullptr);
  }
  Read(s, fb, num_keys, nullptr);
  s.CloseFileBlock(fb);
  Expect(s, "close");
  if (sound && (!disk_full || mode.save_mode) && !Sound(env, variable, true)) {
    Fail("the engine's writes left an unsound fileblock");
  }
  s.ExitStorage();
  return 0;
}
