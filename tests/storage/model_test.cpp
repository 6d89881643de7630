// Model-based randomised test of the engine: long random sequences of record
// and key operations run against the engine and against an in-memory model,
// with a cache of only 8 page buffers (so pages are evicted everywhere),
// flushes, and closing and reopening midway. Every result is compared with
// the model as it happens; after each flush now and then, and after every
// sequence, the checker must find nothing, and full walks forwards and
// backwards must equal the model.
//
// Reproducible: sequence i runs with seed ZOZ_MODEL_SEED + i. A failure
// prints its seed and the last operations. Larger runs:
//   ZOZ_MODEL_SEQUENCES=200 ZOZ_MODEL_OPS=20000 storage_tests --gtest_filter='EngineModel*'
// and one sequence again: ZOZ_MODEL_SEED=<seed> ZOZ_MODEL_SEQUENCES=1.
// ZOZ_MODEL_KEEP_DIR=<directory> writes each sequence's fileblock files there
// at its end (or when it fails), for `zozaziror fileblock check` and `dump`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace zoz::storage {
namespace {

// An unset or empty variable gives def. strtoull reads decimal digits and gives 0 for text that
// starts with none.
std::uint64_t EnvNumber(const char* name, std::uint64_t def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : def;
}

struct Entry {
  std::string key;
  std::int32_t ref = 0;
};

// The engine's key order: unsigned bytes, the shorter key first on a common
// prefix (std::string compares so); refs (signed) only with duplicates.
struct EntryLess {
  // Without duplicates, two entries with the same key compare equal whatever their refs. The set
  // then holds one entry per key, and find, count and lower_bound ignore the ref, just as AddKey
  // and DeleteKey expect.
  bool dups = false;
  bool operator()(const Entry& a, const Entry& b) const {
    const int c = a.key.compare(b.key);
    if (c != 0) return c < 0;
    return dups && a.ref < b.ref;
  }
};

// What the position of a key is known to be.
enum class Pos {
  kUnknown,  // not predictable from the outside (after open, a failed search)
  kBefore,   // before the first entry: next gives the first, previous the last
  kAt,       // at entry `at`
  kStale,    // was at `at`; an insert or delete on the key made it stale
};

// The expected content of one index and the expected position of its cursor. len is the index's
// key length, against which overlong keys are judged.
struct KeyModel {
  int len = 0;
  bool dups = false;
  std::set<Entry, EntryLess> entries;
  Pos pos = Pos::kUnknown;
  Entry at;

  explicit KeyModel(int l, bool d) : len(l), dups(d), entries(EntryLess{d}) {}
  // A known position turns stale, so Step still predicts relative to the old entry. Any other
  // position, including kBefore, becomes unknown, which makes the next Step clear the key first.
  void Touched() { pos = pos == Pos::kAt || pos == Pos::kStale ? Pos::kStale : Pos::kUnknown; }
};

class Sequence {
 public:
  // env_ is declared before storage_, so it exists when storage_ is built on it.
  Sequence(std::uint64_t seed, int ops) : seed_(seed), ops_(ops), rng_(seed), storage_(env_) {}

  void Run();

 private:
  // ---- randomness ----
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  std::string RandomBytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(Rand(0, 255));
    return s;
  }
  std::string RandomKey(const KeyModel& k);
  // Half of the key operations go to one main key, so that its tree grows
  // deep.
  int RandomKeyNr() { return Chance(0.5) ? main_key_ : Rand(1, static_cast<int>(keys_.size())); }
  std::int32_t RandomLiveRef();  // 0 when there is no record
  void SetRecord(std::int32_t ref, std::string content);
  void EraseRecord(std::int32_t ref);
  const Entry* RandomEntry(const KeyModel& k);
  std::string RandomRecord();

  // ---- engine calls compared with the model ----
  bool Expect(std::int32_t code, const char* what);
  void Open();
  void Close();
  void Reopen();
  void Flush(bool check);
  void AddVariable();
  void AddFixed();
  void PutVariable();
  void DeleteRecord();
  void ReadRecord();
  void AddKey();
  void DeleteKey();
  void Step(bool forward);
  void FindKey();
  void SearchKey();
  void FindKeyAndRef();
  void KeyExists();
  void VerifyAll();
  void CheckFiles(const char* when);
  void KeepFiles();

  void Log(std::string line) {
    log_.push_back(std::move(line));
    if (log_.size() > 30) log_.pop_front();
  }
  std::string LogText() const {
    std::string out;
    for (const std::string& l : log_) out += "  " + l + "\n";
    return out;
  }

  std::uint64_t seed_;
  int ops_;
  std::mt19937_64 rng_;
  platform::MemEnv env_;
  Storage storage_;
  FileBlock* fb_ = nullptr;
  std::string name_;
  std::int32_t rec_len_ = 0;
  std::vector<KeyModel> keys_;  // keys_[k - 1]
  std::map<std::int32_t, std::string> records_;     // live records by ref
  std::vector<std::int32_t> live_;                  // their refs, for a fair random pick
  std::map<std::int32_t, std::size_t> live_index_;  // ref -> index in live_
  std::string alphabet_;
  std::deque<std::string> log_;
  std::size_t max_entries_ = 0;
  int main_key_ = 1;
  std::map<int, int> add_results_;
};

// Of 100 draws, 3 give a key longer than len, 2 an empty key, and the rest a length from len/2 (at
// least 1) up to len. For len 1 that range is just 1. Every byte comes from alphabet_.
std::string Sequence::RandomKey(const KeyModel& k) {
  std::size_t n;
  const int shape = Rand(0, 99);
  if (shape < 3) {
    n = static_cast<std::size_t>(Rand(k.len + 1, 45));  // too long (or cut to 40)
  } else if (shape < 5) {
    n = 0;
  } else {
    n = static_cast<std::size_t>(Rand(std::max(1, k.len / 2), k.len));
  }
  std::string s(n, '\0');
  for (char& c : s) c = alphabet_[static_cast<std::size_t>(Rand(0, static_cast<int>(alphabet_.size()) - 1))];
  return s;
}

// A uniform pick among the live refs, which is why live_ is kept next to the records_ map.
std::int32_t Sequence::RandomLiveRef() {
  if (live_.empty()) return 0;
  return live_[static_cast<std::size_t>(Rand(0, static_cast<int>(live_.size()) - 1))];
}

// Only a ref not yet live is appended to live_ and indexed; for a live one only the content is
// replaced. This keeps records_, live_ and live_index_ in step.
void Sequence::SetRecord(std::int32_t ref, std::string content) {
  if (records_.count(ref) == 0) {
    live_index_[ref] = live_.size();
    live_.push_back(ref);
  }
  records_[ref] = std::move(content);
}

// Swap-remove: the last ref moves into slot i and its index is updated before pop_back. If ref
// itself is last, it is briefly written over itself and then erased, so the order stays correct.
// ref must be live, or at throws.
void Sequence::EraseRecord(std::int32_t ref) {
  const std::size_t i = live_index_.at(ref);
  live_[i] = live_.back();
  live_index_[live_[i]] = i;
  live_.pop_back();
  live_index_.erase(ref);
  records_.erase(ref);
}

const Entry* Sequence::RandomEntry(const KeyModel& k) {
  if (k.entries.empty()) return nullptr;
  // A random entry near a random key (the set has no random access).
  Entry probe{RandomKey(k), Rand(-5, 1000)};
  // lower_bound from a random probe, wrapping to the first entry past the end. The pick is not
  // uniform, since entries after large gaps come up more often.
  auto it = k.entries.lower_bound(probe);
  if (it == k.entries.end()) it = k.entries.begin();
  return &*it;
}

// Sizes: 10% are 0 to 2 bytes, 70% up to three record lengths, 18% up to 2000, and 2% from 20000
// to 65520. The largest matches the 65520-byte read buffers.
std::string Sequence::RandomRecord() {
  const int shape = Rand(0, 99);
  std::size_t n;
  if (shape < 10) {
    n = static_cast<std::size_t>(Rand(0, 2));
  } else if (shape < 80) {
    n = static_cast<std::size_t>(Rand(0, 3 * rec_len_));
  } else if (shape < 98) {
    n = static_cast<std::size_t>(Rand(0, 2000));
  } else {
    n = static_cast<std::size_t>(Rand(20000, 65520));
  }
  return RandomBytes(n);
}

bool Sequence::Expect(std::int32_t code, const char* what) {
  // Checks both the error code and that StoreOk agrees with it. The bool lets callers skip the
  // model update when the engine did something else, so one failure does not cascade.
  EXPECT_EQ(storage_.StoreError(), code) << what << " (" << StoreErrorText(storage_.StoreError())
                                         << ")\nlast operations:\n" << LogText();
  EXPECT_EQ(storage_.StoreOk(), code == err::kNone) << what;
  return storage_.StoreError() == code;
}

void Sequence::Open() {
  storage_.OpenFileBlock(fb_, name_, OpenMode{});
  Expect(err::kNone, "OpenFileBlock");
  // After opening, no key position can be predicted.
  for (KeyModel& k : keys_) k.pos = Pos::kUnknown;
}

void Sequence::Close() {
  storage_.CloseFileBlock(fb_);
  Expect(err::kNone, "CloseFileBlock");
}

void Sequence::Reopen() {
  Log("reopen");
  Close();
  if (Chance(0.3)) CheckFiles("after close");
  Open();
}

void Sequence::Flush(bool check) {
  Log("flush");
  storage_.FlushFileBlock(fb_);
  if (Expect(err::kNone, "FlushFileBlock") && check) CheckFiles("after flush");
}

// The checker cannot open files the engine holds exclusively: while the
// fileblock is open it checks a copy of the files.
void Sequence::CheckFiles(const char* when) {
  platform::MemEnv copy;
  platform::MemEnv* files = &env_;
  if (fb_ != nullptr) {
    // Only the .DAT and .IX files are copied; a file missing from env_ is left out of the copy.
    for (const char* ext : {".DAT", ".IX"}) {
      std::string bytes;
      if (env_.GetFileBytes(name_ + ext, &bytes)) copy.SetFileBytes(name_ + ext, bytes);
    }
    files = &copy;
  }
  const std::vector<Problem> problems = CheckFileBlock(*files, name_, {}, {.records = true});
  std::string lines;
  // All problems are joined and compared with "", so a failure lists every one of them.
  for (const Problem& p : problems) lines += p.Line() + "\n";
  EXPECT_EQ(lines, "") << "checker " << when << "\nlast operations:\n" << LogText();
}

void Sequence::AddVariable() {
  std::string rec = RandomRecord();
  std::int32_t ref = 0;
  storage_.AddVariableRecord(fb_, ref, rec.data(), rec.size());
  Log("AddVariableRecord len " + std::to_string(rec.size()) + " -> " + std::to_string(ref));
  if (!Expect(err::kNone, "AddVariableRecord")) return;
  EXPECT_GE(ref, 1);
  // A ref already live means the engine reused an occupied slot.
  EXPECT_EQ(records_.count(ref), 0u) << "slot " << ref << " handed out twice";
  SetRecord(ref, std::move(rec));
}

// A fixed-length record laid out as a one-section variable record, so that
// the record operations can treat every record alike.
void Sequence::AddFixed() {
  // room is RecLen minus 6. The data goes first, its length follows as two little-endian bytes at
  // room and room+1, and the last 4 bytes stay zero. Example: RecLen 24 gives room 18, data of 0
  // to 18 bytes, the length at bytes 18 and 19, and zeros at 20 to 23. The model keeps only the
  // data, which is what a variable read of the record must give back.
  const std::size_t room = static_cast<std::size_t>(rec_len_ - 6);
  std::string data = RandomBytes(static_cast<std::size_t>(Rand(0, static_cast<int>(room))));
  std::string slot = data;
  slot.resize(static_cast<std::size_t>(rec_len_), '\0');
  slot[room] = static_cast<char>(data.size() & 0xFF);
  slot[room + 1] = static_cast<char>(data.size() >> 8);
  std::int32_t ref = 0;
  if (Chance(0.5)) {
    storage_.AddRecord(fb_, ref, slot.data(), slot.size());
    Log("AddRecord -> " + std::to_string(ref));
    if (!Expect(err::kNone, "AddRecord")) return;
    EXPECT_EQ(records_.count(ref), 0u) << "slot " << ref << " handed out twice";
    SetRecord(ref, data);
  } else {
    ref = RandomLiveRef();
    if (ref == 0 || records_[ref].size() > room) return;  // PutRecord would orphan continuations
    storage_.PutRecord(fb_, ref, slot.data(), slot.size());
    Log("PutRecord " + std::to_string(ref));
    if (!Expect(err::kNone, "PutRecord")) return;
    SetRecord(ref, data);
  }
}

void Sequence::PutVariable() {
  const std::int32_t ref = RandomLiveRef();
  if (ref == 0) return;
  std::string rec = RandomRecord();
  storage_.PutVariableRecord(fb_, ref, rec.data(), rec.size());
  Log("PutVariableRecord " + std::to_string(ref) + " len " + std::to_string(rec.size()));
  if (!Expect(err::kNone, "PutVariableRecord")) return;
  SetRecord(ref, std::move(rec));
}

// Deletes a record with every key entry that refers to it, as callers do.
void Sequence::DeleteRecord() {
  const std::int32_t ref = RandomLiveRef();
  if (ref == 0) return;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    KeyModel& km = keys_[k];
    for (auto it = km.entries.begin(); it != km.entries.end();) {
      if (it->ref != ref) {
        ++it;
        continue;
      }
      storage_.DeleteKey(fb_, static_cast<int>(k + 1), ref, it->key);
      Log("DeleteKey " + std::to_string(k + 1) + " (\"" + EscapeBytes(it->key) + "\", " + std::to_string(ref) + ")");
      km.Touched();
      if (!Expect(err::kNone, "DeleteKey of a deleted record")) return;
      it = km.entries.erase(it);
    }
  }
  storage_.DeleteVariableRecord(fb_, ref);
  Log("DeleteVariableRecord " + std::to_string(ref));
  if (!Expect(err::kNone, "DeleteVariableRecord")) return;
  EraseRecord(ref);
}

void Sequence::ReadRecord() {
  const std::int32_t ref = RandomLiveRef();
  if (ref == 0) return;
  std::string buf(65520, '\0');
  std::size_t len = 0;
  storage_.GetVariableRecord(fb_, ref, buf.data(), buf.size(), len);
  Log("GetVariableRecord " + std::to_string(ref));
  if (!Expect(err::kNone, "GetVariableRecord")) return;
  // Only the len bytes actually read are compared.
  buf.resize(len);
  EXPECT_TRUE(buf == records_[ref]) << "record " << ref << " differs: " << len << " bytes read, "
                                    << records_[ref].size() << " written\nlast operations:\n" << LogText();
}

void Sequence::AddKey() {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  std::int32_t ref = RandomLiveRef();
  if (ref == 0) return;
  std::string key;
  // A reused text can come from another index. In 20% of those cases its ref is reused too, so an
  // exact (key, ref) pair already present is tried, which must give kKeyPresent. Without
  // duplicates, any equal key must give it.
  if (Chance(0.25)) {
    // An existing key text (of any key): equal keys for duplicates, refused
    // ones without.
    const KeyModel& other = keys_[static_cast<std::size_t>(Rand(0, static_cast<int>(keys_.size()) - 1))];
    const Entry* e = RandomEntry(other);
    key = e ? e->key : RandomKey(km);
    if (e && Chance(0.2)) ref = e->ref;
  } else {
    key = RandomKey(km);
  }
  storage_.AddKey(fb_, k, ref, key);
  Log("AddKey " + std::to_string(k) + " (\"" + EscapeBytes(key) + "\", " + std::to_string(ref) + ")");
  km.Touched();
  // The text is cut to 40 bytes for the prediction. Only a text still longer than the index's
  // length is expected to give kKeyTooLong.
  if (key.size() > 40) key.resize(40);
  std::int32_t expected = err::kNone;
  if (static_cast<int>(key.size()) > km.len) {
    expected = err::kKeyTooLong;
  } else if (km.entries.count(Entry{key, ref}) != 0) {
    expected = err::kKeyPresent;
  }
  if (Expect(expected, "AddKey") && expected == err::kNone) km.entries.insert(Entry{key, ref});
  // Counts outcomes by expected code, printed with ZOZ_MODEL_VERBOSE.
  ++add_results_[expected];
}

void Sequence::DeleteKey() {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  Entry target;
  const Entry* e = Chance(0.8) ? RandomEntry(km) : nullptr;
  if (e) {
    target = *e;
    // Without duplicates the ref plays no part.
    if (!km.dups && Chance(0.3)) target.ref = RandomLiveRef();
  } else {
    target = Entry{RandomKey(km), RandomLiveRef()};
  }
  storage_.DeleteKey(fb_, k, target.ref, target.key);
  Log("DeleteKey " + std::to_string(k) + " (\"" + EscapeBytes(target.key) + "\", " + std::to_string(target.ref) + ")");
  km.Touched();
  if (target.key.size() > 40) target.key.resize(40);
  auto it = km.entries.find(target);
  if (it == km.entries.end()) {
    // A key longer than the index's cannot be there; whether that is told
    // as "too long" or as "not present" is the engine's choice.
    if (static_cast<int>(target.key.size()) > km.len && storage_.StoreError() == err::kKeyTooLong) return;
    Expect(err::kDeleteNotFound, "DeleteKey of a missing entry");
    return;
  }
  if (Expect(err::kNone, "DeleteKey")) km.entries.erase(it);
}

void Sequence::Step(bool forward) {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  // An unknown position, and 3% of the others, start from ClearKey. This exercises stepping from
  // before the first entry.
  if (km.pos == Pos::kUnknown || Chance(0.03)) {
    storage_.ClearKey(fb_, k);
    Log("ClearKey " + std::to_string(k));
    if (!Expect(err::kNone, "ClearKey")) return;
    km.pos = Pos::kBefore;
  }
  // Expected entry.
  auto it = km.entries.end();
  if (km.pos == Pos::kBefore) {
    if (!km.entries.empty()) it = forward ? km.entries.begin() : std::prev(km.entries.end());
  } else if (forward) {
    // upper_bound and lower_bound work from the old entry even when it was deleted (kStale).
    // Forward gives the first entry after it, and backward the last entry before it.
    it = km.entries.upper_bound(km.at);
  } else {
    it = km.entries.lower_bound(km.at);
    it = it == km.entries.begin() ? km.entries.end() : std::prev(it);
  }
  // The model's last entry is passed in as the starting key and ref; the engine writes its result
  // into the same variables.
  std::int32_t ref = km.at.ref;
  Key key = km.at.key;
  if (forward) {
    storage_.NextKey(fb_, k, ref, key);
  } else {
    storage_.PreviousKey(fb_, k, ref, key);
  }
  Log(std::string(forward ? "NextKey " : "PreviousKey ") + std::to_string(k) + " -> (\"" +
      EscapeBytes(key) + "\", " + std::to_string(ref) + ")");
  if (it == km.entries.end()) {
    Expect(forward ? err::kEndOfIndex : err::kNoPrevious, forward ? "NextKey at the end" : "PreviousKey at the start");
    // After running off either end the model assumes the kBefore position, so the next step in
    // either direction starts over from that end.
    km.pos = Pos::kBefore;
    return;
  }
  if (!Expect(err::kNone, forward ? "NextKey" : "PreviousKey")) return;
  EXPECT_TRUE(key == it->key && ref == it->ref)
      << "key " << k << " stepped to (\"" << EscapeBytes(key) << "\", " << ref << "), expected (\""
      << EscapeBytes(it->key) << "\", " << it->ref << ")\nlast operations:\n" << LogText();
  km.pos = Pos::kAt;
  km.at = *it;
}

void Sequence::FindKey() {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  const Entry* e = Chance(0.7) ? RandomEntry(km) : nullptr;
  std::string key = e ? e->key : RandomKey(km);
  // -77 is never a record's ref, so a ref left unchanged on success shows up as a mismatch.
  std::int32_t ref = -77;
  storage_.FindKey(fb_, k, ref, key);
  Log("FindKey " + std::to_string(k) + " \"" + EscapeBytes(key) + "\" -> " + std::to_string(ref));
  if (key.size() > 40) key.resize(40);
  // The first entry with this key (refs of records are positive).
  auto it = km.entries.lower_bound(Entry{key, INT32_MIN});
  if (it == km.entries.end() || it->key != key) {
    Expect(err::kKeyNotFound, "FindKey of a missing key");
    // A failed search leaves the position unknown.
    km.pos = Pos::kUnknown;
    return;
  }
  if (!Expect(err::kNone, "FindKey")) return;
  EXPECT_EQ(ref, it->ref) << "FindKey \"" << EscapeBytes(key) << "\"\nlast operations:\n" << LogText();
  km.pos = Pos::kAt;
  km.at = *it;
}

void Sequence::SearchKey() {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  const Entry* e = Chance(0.3) ? RandomEntry(km) : nullptr;
  Key key = e ? e->key : RandomKey(km);
  // Unlike FindKey, the text is cut before the call, so the engine gets at most 40 bytes.
  if (key.size() > 40) key.resize(40);
  const Entry probe{key, INT32_MIN};
  std::int32_t ref = -77;
  storage_.SearchKey(fb_, k, ref, key);
  Log("SearchKey " + std::to_string(k) + " \"" + EscapeBytes(probe.key) + "\" -> (\"" + EscapeBytes(key) +
      "\", " + std::to_string(ref) + ")");
  // The expected result is the first entry at or after the key, reported back in key and ref.
  auto it = km.entries.lower_bound(probe);
  if (it == km.entries.end()) {
    Expect(err::kNoEntryAtOrAfter, "SearchKey beyond the last entry");
    km.pos = Pos::kUnknown;
    return;
  }
  if (!Expect(err::kNone, "SearchKey")) return;
  EXPECT_TRUE(key == it->key && ref == it->ref)
      << "SearchKey \"" << EscapeBytes(probe.key) << "\" gave (\"" << EscapeBytes(key) << "\", " << ref
      << "), expected (\"" << EscapeBytes(it->key) << "\", " << it->ref << ")\nlast operations:\n" << LogText();
  km.pos = Pos::kAt;
  km.at = *it;
}

void Sequence::FindKeyAndRef() {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  const Entry* e = Chance(0.5) ? RandomEntry(km) : nullptr;
  Entry probe = e ? *e : Entry{RandomKey(km), RandomLiveRef()};
  // Shifting the ref by up to 2 makes exact misses common. The expected result is then the next
  // entry in (key, ref) order.
  if (e && Chance(0.3)) probe.ref += Rand(-2, 2);
  if (probe.key.size() > 40) probe.key.resize(40);
  Key key = probe.key;
  std::int32_t ref = probe.ref;
  storage_.FindKeyAndRef(fb_, k, ref, key);
  Log("FindKeyAndRef " + std::to_string(k) + " (\"" + EscapeBytes(probe.key) + "\", " +
      std::to_string(probe.ref) + ") -> (\"" + EscapeBytes(key) + "\", " + std::to_string(ref) + ")");
  if (km.entries.empty()) {
    Expect(err::kNoPrevious, "FindKeyAndRef on an empty index");
    km.pos = Pos::kUnknown;
    return;
  }
  auto it = km.entries.lower_bound(probe);
  // With no entry at or after the probe, the last entry is expected, not an error. An empty index
  // gives kNoPrevious instead.
  if (it == km.entries.end()) it = std::prev(km.entries.end());
  if (!Expect(err::kNone, "FindKeyAndRef")) return;
  EXPECT_TRUE(key == it->key && ref == it->ref)
      << "FindKeyAndRef gave (\"" << EscapeBytes(key) << "\", " << ref << "), expected (\""
      << EscapeBytes(it->key) << "\", " << it->ref << ")\nlast operations:\n" << LogText();
  km.pos = Pos::kAt;
  km.at = *it;
}

void Sequence::KeyExists() {
  const int k = RandomKeyNr();
  KeyModel& km = keys_[static_cast<std::size_t>(k - 1)];
  const Entry* e = Chance(0.5) ? RandomEntry(km) : nullptr;
  Entry probe = e ? *e : Entry{RandomKey(km), RandomLiveRef()};
  // Ref 0 or a ref off by one tests whether the ref is used: only an index with duplicates and a
  // nonzero ref needs the exact pair.
  if (Chance(0.3)) probe.ref = Chance(0.5) ? 0 : probe.ref + 1;
  const bool found = storage_.KeyExists(fb_, k, probe.ref, probe.key);
  Log("KeyExists " + std::to_string(k) + " (\"" + EscapeBytes(probe.key) + "\", " + std::to_string(probe.ref) +
      ") -> " + (found ? "yes" : "no"));
  if (!Expect(err::kNone, "KeyExists")) return;
  if (probe.key.size() > 40) probe.key.resize(40);
  bool expected;
  if (km.dups && probe.ref != 0) {
    expected = km.entries.count(probe) != 0;
  } else {
    auto it = km.entries.lower_bound(Entry{probe.key, INT32_MIN});
    expected = it != km.entries.end() && it->key == probe.key;
  }
  EXPECT_EQ(found, expected) << "KeyExists\nlast operations:\n" << LogText();
  // The position is left alone: the model's stays as it is.
}

void Sequence::VerifyAll() {
  FileBlockInfo info;
  storage_.GetFileBlockInfo(fb_, &info);
  Expect(err::kNone, "GetFileBlockInfo");
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    const KeyModel& km = keys_[k];
    const int key_nr = static_cast<int>(k + 1);
    // The entry count in the header must equal the model's.
    EXPECT_EQ(info.keys[k].num_entries, static_cast<std::int32_t>(km.entries.size())) << "key " << key_nr;
    for (bool forward : {true, false}) {
      storage_.ClearKey(fb_, key_nr);
      std::vector<Entry> walked;
      std::int32_t ref = 0;
      Key key;
      // At most size+1 calls, so an engine that never reports the end cannot loop forever. For 3
      // entries the fourth call must give the end, and any extra entry shows as a size mismatch.
      for (std::size_t guard = 0; guard <= km.entries.size(); ++guard) {
        if (forward) {
          storage_.NextKey(fb_, key_nr, ref, key);
        } else {
          storage_.PreviousKey(fb_, key_nr, ref, key);
        }
        if (!storage_.StoreOk()) break;
        walked.push_back(Entry{key, ref});
      }
      Expect(forward ? err::kEndOfIndex : err::kNoPrevious, "end of a full walk");
      std::vector<Entry> expected(km.entries.begin(), km.entries.end());
      if (!forward) std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(walked.size(), expected.size()) << "key " << key_nr << (forward ? " forwards" : " backwards");
      for (std::size_t i = 0; i < walked.size(); ++i) {
        ASSERT_TRUE(walked[i].key == expected[i].key && walked[i].ref == expected[i].ref)
            << "key " << key_nr << (forward ? " forwards" : " backwards") << " entry " << i << ": (\""
            << EscapeBytes(walked[i].key) << "\", " << walked[i].ref << "), expected (\""
            << EscapeBytes(expected[i].key) << "\", " << expected[i].ref << ")";
      }
    }
    // Each full walk ends with the position before the first entry.
    keys_[k].pos = Pos::kBefore;
  }
  std::string buf(65520, '\0');
  // Every live record is read back after the reopen, so persisted content is checked, not just
  // cached content.
  for (const auto& [ref, rec] : records_) {
    std::size_t len = 0;
    storage_.GetVariableRecord(fb_, ref, buf.data(), buf.size(), len);
    ASSERT_TRUE(Expect(err::kNone, "GetVariableRecord in the final check"));
    ASSERT_TRUE(std::string_view(buf.data(), len) == rec) << "record " << ref;
  }
}

// Copies the fileblock's files out of the in-memory file system.
void Sequence::KeepFiles() {
  const char* dir = std::getenv("ZOZ_MODEL_KEEP_DIR");
  if (!dir || !*dir) return;
  platform::Env& disk = *platform::Env::Default();
  for (const char* ext : {".DAT", ".IX"}) {
    std::string bytes;
    if (!env_.GetFileBytes(name_ + ext, &bytes)) continue;
    // The file is named after the last path part of name_: "/model/S1000" gives <dir>/S1000.DAT
    // and <dir>/S1000.IX.
    const std::string target = std::string(dir) + "/" + name_.substr(name_.rfind('/') + 1) + ext;
    std::unique_ptr<platform::File> f;
    std::size_t put = 0;
    if (!disk.CreateDirectories(dir).ok() || !disk.CreateFile(target, &f).ok() ||
        !f->WriteAt(0, bytes.data(), bytes.size(), &put).ok() || !f->Close().ok()) {
      ADD_FAILURE() << "cannot write " << target;
      return;
    }
    std::printf("kept %s\n", target.c_str());
  }
}

void Sequence::Run() {
  SCOPED_TRACE("seed " + std::to_string(seed_) + " (ZOZ_MODEL_SEED=" + std::to_string(seed_) +
               " ZOZ_MODEL_SEQUENCES=1 ZOZ_MODEL_OPS=" + std::to_string(ops_) + " reproduces it)");
  // InitStorage returns the number of page buffers it set up, which must be the minimum asked for.
  // Eviction then happens often.
  ASSERT_EQ(storage_.InitStorage(kSingleUser, kMinPageBuffers), kMinPageBuffers);

  // The fileblock: 1 to 3 keys of random lengths; key 1 without duplicates,
  // key 2 with, key 3 either way.
  name_ = "/model/S" + std::to_string(seed_);
  // 20% of fileblocks use the minimum record length; the rest use up to 160.
  rec_len_ = Chance(0.2) ? kMinRecordLength : Rand(kMinRecordLength, 160);
  const int num_keys = Rand(1, 3);
  KeyDescriptions descr{};
  for (int k = 0; k < num_keys; ++k) {
    // 15% of keys get length 1 to 3, 20% of the rest the maximum, and the others any length.
    int len = Chance(0.15) ? Rand(1, 3) : (Chance(0.2) ? kMaxKeyLength : Rand(1, kMaxKeyLength));
    // k counts from 0, so k == 1 is key 2, which always allows duplicates.
    bool dups = k == 1 || (k == 2 && Chance(0.5));
    descr[static_cast<std::size_t>(k)] = KeyDescription{static_cast<std::uint8_t>(len), dups};
    keys_.emplace_back(len, dups);
  }
  // Few distinct bytes give long common prefixes and equal keys; the bytes
  // 0x80 and above test the unsigned order.
  std::string bytes("\x00\x01" "AB" "ab" "\x7f\x80\xe4\xff", 10);
  std::shuffle(bytes.begin(), bytes.end(), rng_);
  main_key_ = Rand(1, num_keys);
  // The first 2 to 10 bytes of the shuffled set; a 2-byte alphabet gives very many equal keys.
  alphabet_ = bytes.substr(0, static_cast<std::size_t>(Rand(2, 10)));
  ASSERT_TRUE(env_.CreateDirectories("/model").ok());
  storage_.CreateFileBlock(name_, rec_len_, num_keys, descr);
  ASSERT_TRUE(Expect(err::kNone, "CreateFileBlock"));
  Open();

  // Three phases of random lengths: growing, churning, shrinking (deleting
  // records takes their key entries along).
  struct Weights {
    int add_key, delete_key, add_var, fixed, put_var, delete_rec, read, step, find, search, find_ref,
        exists, flush, reopen;
  };
  const Weights phases[3] = {
      {160, 8, 12, 4, 4, 1, 4, 14, 5, 4, 4, 4, 1, 1},
      {40, 40, 5, 3, 5, 2, 4, 20, 5, 4, 4, 4, 1, 1},
      {10, 80, 2, 1, 2, 4, 4, 20, 5, 4, 4, 4, 1, 1},
  };
  // Growing ends at 40 to 65% of the operations and churning after a further 15 to 35%. Example:
  // 20000 operations with draws 50 and 20 give 10000 and 14000.
  const int grow_end = ops_ * Rand(40, 65) / 100;
  const int churn_end = grow_end + ops_ * Rand(15, 35) / 100;
  // The loop stops at the first failure, so its log shows the failing operation.
  for (int op = 0; op < ops_ && !::testing::Test::HasFailure(); ++op) {
    for (const KeyModel& k : keys_) max_entries_ = std::max(max_entries_, k.entries.size());
    const Weights& w = phases[op < grow_end ? 0 : op < churn_end ? 1 : 2];
    // r falls in 0 to sum-1 and each test below subtracts one weight. Example in phase 0 (sum
    // 221): r = 165 leaves 5 after add_key and -3 after delete_key, so DeleteKey runs.
    int r = Rand(0, w.add_key + w.delete_key + w.add_var + w.fixed + w.put_var + w.delete_rec +
                        w.read + w.step + w.find + w.search + w.find_ref + w.exists + w.flush +
                        w.reopen - 1);
    // This r passes add_key and delete_key exactly (it reaches 0, not below) and lands on
    // AddVariable. So a few records exist before keys and record operations are drawn.
    if (records_.size() < 4) r = w.add_key + w.delete_key;  // a record first
    if ((r -= w.add_key) < 0) { AddKey(); continue; }
    if ((r -= w.delete_key) < 0) { DeleteKey(); continue; }
    if ((r -= w.add_var) < 0) { AddVariable(); continue; }
    if ((r -= w.fixed) < 0) { AddFixed(); continue; }
    if ((r -= w.put_var) < 0) { PutVariable(); continue; }
    if ((r -= w.delete_rec) < 0) { DeleteRecord(); continue; }
    if ((r -= w.read) < 0) { ReadRecord(); continue; }
    if ((r -= w.step) < 0) { Step(Chance(0.6)); continue; }
    if ((r -= w.find) < 0) { FindKey(); continue; }
    if ((r -= w.search) < 0) { SearchKey(); continue; }
    if ((r -= w.find_ref) < 0) { FindKeyAndRef(); continue; }
    if ((r -= w.exists) < 0) { KeyExists(); continue; }
    if ((r -= w.flush) < 0) { Flush(Chance(0.3)); continue; }
    // What is left of r after every weight is the reopen share.
    Reopen();
  }
  if (::testing::Test::HasFailure()) {
    // The files are kept as they stand after the failure, without the final checks.
    KeepFiles();
    return;
  }

  if (std::getenv("ZOZ_MODEL_VERBOSE")) {
    FileBlockInfo info;
    storage_.GetFileBlockInfo(fb_, &info);
    std::string line = "seed " + std::to_string(seed_) + ": RecLen " + std::to_string(rec_len_) +
                       ", records " + std::to_string(records_.size()) + " (NumRec " +
                       std::to_string(info.num_rec) + ", max entries seen " + std::to_string(max_entries_) + ")";
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      line += "; key " + std::to_string(k + 1) + " len " + std::to_string(keys_[k].len) +
              (keys_[k].dups ? " dups" : "") + ": " + std::to_string(keys_[k].entries.size()) +
              " entries, " + std::to_string(info.keys[k].num_pages) + " pages";
    }
    for (auto [c, n] : add_results_) line += " [" + std::to_string(c) + ":" + std::to_string(n) + "]";
    std::printf("%s\n", line.c_str());
  }
  // The checker sees the closed files, and VerifyAll runs after a fresh open, so both judge only
  // what reached the files.
  Close();
  CheckFiles("at the end");
  KeepFiles();
  Open();
  VerifyAll();
  Close();
  storage_.ExitStorage();
  Expect(err::kNone, "ExitStorage");
}

TEST(EngineModel, RandomSequencesAgreeWithTheModel) {
  const std::uint64_t seed = EnvNumber("ZOZ_MODEL_SEED", 1000);
  const std::uint64_t sequences = EnvNumber("ZOZ_MODEL_SEQUENCES", 10);
  const int ops = static_cast<int>(EnvNumber("ZOZ_MODEL_OPS", 20000));
  // Sequence i uses seed + i; the loop stops after the first failing sequence.
  for (std::uint64_t i = 0; i < sequences && !::testing::Test::HasFailure(); ++i) {
    Sequence(seed + i, ops).Run();
  }
}

}  // namespace
}  // namespace zoz::storage
