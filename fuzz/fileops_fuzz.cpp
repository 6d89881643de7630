// Fuzz target: a script of engine operations on a fresh fileblock, with a
// model of what each one did; the checker must read back exactly the model.
//
// Byte 0 shapes the fileblock: bit 0 variable-length records (chains of
// 60-byte slots), bit 1 save mode, bits 2-3 its keys (one unique key of 4
// bytes; plus a duplicate key of 1 byte; one duplicate key of 40 bytes; a
// unique key of 6 and a duplicate key of 2 bytes). Then operations of two
// bytes, an operation and an argument:
//   op % 8  0   add a record (variable: 4 * argument + 1 bytes long)
//           1   overwrite a live record (variable: with a new length)
//           2   add a key entry for a live record (key from the argument)
//           3   delete a key entry
//           4   delete a live variable record (its key entries first)
//           5   close and open again
//           6   save mode: the machine dies at the argument's write of the
//               next operation (after a flush; no unflushed write survives),
//               a new process opens the fileblock, replaying its log; else
//               a flush. (Writes cut short are left out: the in-place write
//               of a variable record's first section has no before-image,
//               so a torn one damages that record.)
//           7   walk, search and read through the engine
// op / 8 picks the key (modulo the number of keys) and, with the argument,
// the record an operation works on.
//
// What must hold: no sanitizer report, no hang; every operation the model
// allows succeeds, the refused ones (an entry already present) fail with
// their code; at the end (and after every replay) the checker finds the
// fileblock sound and reads exactly the model's key entries, and the engine
// reads exactly the model's records. After a crash the fileblock holds the
// state before or after the interrupted operation, nothing in between.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace {

using zoz::platform::MemEnv;
namespace st = zoz::storage;

constexpr char kName[] = "/f/F";
constexpr std::int32_t kRecLen = 60;

[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

struct Model {
  std::map<std::int32_t, std::string> records;                   // live records by ref
  std::vector<std::set<std::pair<std::string, std::int32_t>>> keys;  // entries per key
  bool operator==(const Model& o) const { return records == o.records && keys == o.keys; }
};

struct Shape {
  bool variable = false;
  bool save_mode = false;
  std::vector<st::KeyDescription> keys;
};

Shape ShapeOf(std::uint8_t b) {
  static const std::vector<st::KeyDescription> kKeys[4] = {
      {{4, false}}, {{4, false}, {1, true}}, {{40, true}}, {{6, false}, {2, true}}};
  return {(b & 1) != 0, (b & 2) != 0, kKeys[b >> 2 & 3]};
}

// A key of exactly the key's length from a small alphabet, so that
// scripts meet the same keys again; bytes above 0x7F check the order.
std::string KeyOf(std::uint8_t arg, std::size_t length) {
  static constexpr char kAlphabet[] = {'0', '5', 'A', 'Z', 'a', '\x80', '\xC4', '\xFF'};
  std::string key(length, 'k');
  unsigned v = arg;
  for (std::size_t i = length >= 3 ? length - 3 : 0; i < length; ++i, v /= 8) key[i] = kAlphabet[v % 8];
  return key;
}

std::string RecordOf(std::uint8_t arg, std::size_t length, int serial) {
  std::string rec(length, static_cast<char>(arg));
  for (std::size_t i = 0; i < rec.size(); i += 7) rec[i] = static_cast<char>(serial + i);
  return rec;
}

class Run {
 public:
  explicit Run(const Shape& shape) : shape_(shape) {
    if (!env_.CreateDirectories("/f").ok()) Fail("directory");
    model_.keys.resize(shape.keys.size());
    StartEngine();
    st::KeyDescriptions kd{};
    std::copy(shape.keys.begin(), shape.keys.end(), kd.begin());
    engine_->CreateFileBlock(kName, kRecLen, static_cast<int>(shape.keys.size()), kd);
    if (!engine_->StoreOk()) Fail("create", engine_->StoreError());
    Open();
  }

  void Step(std::uint8_t op, std::uint8_t arg) {
    if (op % 8 == 6) {
      if (!shape_.save_mode) {
        engine_->FlushFileBlock(fb_);
        Expect(true, "flush");
        return;
      }
      crash_at_ = 1 + arg % 12;
      return;
    }
    if (crash_at_ == 0) {
      Do(op, arg);
      return;
    }
    // The next operation is interrupted by the machine's death (the key
    // entries of a record to delete go first: each is an operation of its
    // own).
    if (op % 8 == 4) DeleteKeysOf(PickRecord(op, arg));
    engine_->FlushFileBlock(fb_);
    Expect(true, "flush before a crash");
    const Model before = model_;
    env_.CrashAtNth(MemEnv::IoOp::kWrite, crash_at_, MemEnv::CrashMode::kDropUnflushed);
    crash_at_ = 0;
    Do(op, arg);
    env_.SetFaultHook(nullptr);
    if (!env_.crashed()) return;
    env_.Restart();
    fb_ = nullptr;
    StartEngine();
    Open();
    engine_->CloseFileBlock(fb_);
    Expect(true, "close after the replay");
    if (!Matches(model_)) {
      if (!Matches(before)) Fail("a replay left neither the state before nor after the operation", op % 8);
      model_ = before;
    }
    Open();
  }

  void Finish() {
    engine_->CloseFileBlock(fb_);
    Expect(true, "close");
    if (!Matches(model_)) Fail("the fileblock differs from what the engine did");
    engine_->ExitStorage();
  }

 private:
  void StartEngine() {
    engine_ = std::make_unique<st::Storage>(env_);
    if (engine_->InitStorage(st::kSingleUser, 8) == 0) Fail("init");
  }

  void Open() {
    st::OpenMode mode;
    mode.save_mode = shape_.save_mode;
    engine_->OpenFileBlock(fb_, kName, mode);
    if (fb_ == nullptr && !env_.crashed()) Fail("open", engine_->StoreError());
  }

  // ok: the operation must have succeeded; else it must have failed with
  // `error`.
  void Expect(bool ok, const char* what, std::int32_t error = 0) {
    if (env_.crashed()) return;  // what a dying process sees does not count
    if (ok && !engine_->StoreOk()) Fail(what, engine_->StoreError());
    if (!ok && (engine_->StoreOk() || engine_->StoreError() != error)) Fail(what, engine_->StoreError(), error);
  }

  int num_keys() const { return static_cast<int>(shape_.keys.size()); }

  std::int32_t PickRecord(std::uint8_t op, std::uint8_t arg) const {
    if (model_.records.empty()) return 0;
    auto it = model_.records.begin();
    std::advance(it, static_cast<std::size_t>(op / 8 + arg) % model_.records.size());
    return it->first;
  }

  void Do(std::uint8_t op, std::uint8_t arg) {
    const int k = op / 8 % num_keys();
    const std::size_t key_len = shape_.keys[static_cast<std::size_t>(k)].length;
    const bool dups = shape_.keys[static_cast<std::size_t>(k)].allow_dups;
    auto& entries = model_.keys[static_cast<std::size_t>(k)];
    switch (op % 8) {
      case 0: {
        std::int32_t ref = 0;
        const std::string rec = RecordOf(arg, shape_.variable ? 4u * arg + 1 : kRecLen, ++serial_);
        if (shape_.variable) {
          engine_->AddVariableRecord(fb_, ref, rec.data(), rec.size());
        } else {
          engine_->AddRecord(fb_, ref, rec.data(), rec.size());
        }
        Expect(true, "add record");
        if (engine_->StoreOk() && model_.records.count(ref) != 0) Fail("a live slot given out again", ref);
        model_.records[ref] = rec;
        break;
      }
      case 1: {
        const std::int32_t ref = PickRecord(op, arg);
        if (ref == 0) break;
        const std::string rec = RecordOf(arg, shape_.variable ? 3u * arg + 1 : kRecLen, ++serial_);
        if (shape_.variable) {
          engine_->PutVariableRecord(fb_, ref, rec.data(), rec.size());
        } else {
          engine_->PutRecord(fb_, ref, rec.data(), rec.size());
        }
        Expect(true, "put record");
        model_.records[ref] = rec;
        break;
      }
      case 2: {
        const std::int32_t ref = PickRecord(op, arg);
        if (ref == 0) break;
        const std::string key = KeyOf(arg, key_len);
        const bool present = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
          return e.first == key && (!dups || e.second == ref);
        });
        engine_->AddKey(fb_, k + 1, ref, key);
        Expect(!present, "add key", st::err::kKeyPresent);
        if (!present) entries.emplace(key, ref);
        break;
      }
      case 3: {
        if (entries.empty()) break;
        auto it = entries.begin();
        std::advance(it, arg % entries.size());
        const auto entry = *it;
        engine_->DeleteKey(fb_, k + 1, entry.second, entry.first);
        Expect(true, "delete key");
        entries.erase(entry);
        break;
      }
      case 4: {
        const std::int32_t ref = PickRecord(op, arg);
        if (ref == 0 || !shape_.variable) break;
        DeleteKeysOf(ref);
        engine_->DeleteVariableRecord(fb_, ref);
        Expect(true, "delete record");
        model_.records.erase(ref);
        break;
      }
      case 5:
        engine_->CloseFileBlock(fb_);
        Expect(true, "close");
        Open();
        break;
      case 7:
        Walk();
        break;
      default:
        break;
    }
  }

  void DeleteKeysOf(std::int32_t ref) {
    if (ref == 0 || !shape_.variable) return;
    for (int key = 0; key < num_keys(); ++key) {
      auto& of_key = model_.keys[static_cast<std::size_t>(key)];
      for (auto e = of_key.begin(); e != of_key.end();) {
        if (e->second != ref) {
          ++e;
          continue;
        }
        engine_->DeleteKey(fb_, key + 1, ref, e->first);
        Expect(true, "delete key of a record");
        e = of_key.erase(e);
      }
    }
  }

  // The engine's walks and reads against the model, on the open fileblock.
  void Walk() {
    for (int k = 1; k <= num_keys(); ++k) {
      const auto& want = model_.keys[static_cast<std::size_t>(k - 1)];
      std::vector<std::pair<std::string, std::int32_t>> got;
      std::int32_t ref = 0;
      st::Key key;
      engine_->ClearKey(fb_, k);
      for (std::size_t i = 0; i <= want.size(); ++i) {
        engine_->NextKey(fb_, k, ref, key);
        if (!engine_->StoreOk()) break;
        got.emplace_back(key, ref);
      }
      if (engine_->StoreError() != st::err::kEndOfIndex) Fail("walk ends with", engine_->StoreError());
      if (!std::equal(got.begin(), got.end(), want.begin(), want.end())) {
        Fail("the engine's walk differs from what it did", k, static_cast<long>(got.size()));
      }
    }
    if (!RecordsAre(model_.records)) Fail("a record differs from what was written");
  }

  // Whether the open fileblock's records read as `records` says.
  bool RecordsAre(const std::map<std::int32_t, std::string>& records) {
    std::vector<char> buf(70000);
    for (const auto& [ref, rec] : records) {
      std::size_t len = rec.size();
      if (shape_.variable) {
        engine_->GetVariableRecord(fb_, ref, buf.data(), buf.size(), len);
      } else {
        engine_->GetRecord(fb_, ref, buf.data(), buf.size());
      }
      if (!engine_->StoreOk() || std::string(buf.data(), len) != rec) return false;
    }
    return true;
  }

  // Whether the closed fileblock holds what m says: the checker's entries
  // and the records the engine reads. It must be sound in any case.
  bool Matches(const Model& m) {
    bool sound = true;
    for (const st::Problem& p : st::CheckFileBlock(env_, kName, {}, {.records = shape_.variable})) {
      std::fprintf(stderr, "  %s\n", p.Line().c_str());
      sound = false;
    }
    if (!sound) Fail("the engine left an unsound fileblock");
    for (int k = 1; k <= num_keys(); ++k) {
      std::vector<st::Problem> problems;
      const std::vector<st::KeyEntry> read = st::ReadKeyEntries(env_, kName, {}, k, &problems);
      const auto& want = m.keys[static_cast<std::size_t>(k - 1)];
      if (read.size() != want.size()) return false;
      auto w = want.begin();
      for (const st::KeyEntry& e : read) {
        if (e.key != w->first || e.ref != w->second) return false;
        ++w;
      }
    }
    Open();
    const bool same = RecordsAre(m.records);
    engine_->CloseFileBlock(fb_);
    Expect(true, "close after reading");
    return same;
  }

  Shape shape_;
  MemEnv env_;
  std::unique_ptr<st::Storage> engine_;
  st::FileBlock* fb_ = nullptr;
  Model model_;
  std::uint64_t crash_at_ = 0;
  int serial_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2000) return 0;
  Run run(ShapeOf(data[0]));
  for (std::size_t pos = 1; pos + 1 < size; pos += 2) run.Step(data[pos], data[pos + 1]);
  run.Finish();
  return 0;
}
