/*
 * Holds the SEPA directory's four indexes in memory and answers prefix scans from there. Impl
 * loads each index's entries in key order, reading each record once into a deque that the entries
 * point at. It then groups entries sharing a key prefix into runs for indexes 1, 2 and 4. The
 * typed scans reach a run through a hash table (bank codes) or a binary search over run values,
 * and Scan searches one index's sorted keys. Every scan returns empty until Open has loaded the
 * data.
 */
#include "banking/sepa_directory.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <vector>

#include "banking/directory_format.h"
#include "banking/key_table.h"
#include "banking/loaded_directory.h"
#include "common/text.h"
#include "storage/engine.h"

namespace zoz::banking {
namespace {

constexpr std::string_view kSepaFileBlock = "Sepa";
constexpr std::string_view kSepaOpenExtensionData = "dat";
constexpr std::string_view kSepaOpenExtensionIndex = "idx";
// What the engine's extensions read after an open attempt.
constexpr std::string_view kSepaLeftExtension = "spa";
// Codes below this get no index-1 key; from here up to 99 999 999 a code has exactly eight digits.
constexpr std::int32_t kMinKeyedBankCode = 10'000'000;
constexpr std::size_t kBankPatternKeyLength = 9;
constexpr std::size_t kMinBankPatternLength = 8;


// A record with only bank_code set, so that IbanRuleKey can build a bank code's key.
IbanRuleRecord RecordWith(std::int32_t bank_code) {
  IbanRuleRecord rec;
  rec.bank_code = bank_code;
  return rec;
}

}  // namespace

storage::Key IbanRuleKey(const IbanRuleRecord& rec, int index) {
  const storage::Key type(1, static_cast<char>(kIbanRuleRecordType));
  switch (index) {
    case 1:
      if (rec.bank_code < kMinKeyedBankCode) return {};
      return type + FormatNumber(rec.bank_code, 8, false);
    case 2:
      return type + rec.method_code.substr(0, format::kMethodCodeCapacity);
    case 3:
      if (TrimText(rec.bank_code_pattern).size() < kMinBankPatternLength) return {};
      return type + rec.bank_code_pattern.substr(0, kBankPatternKeyLength);
    case 4:
      if (rec.iban_rule <= 1) return {};
      return type + storage::WordToKey(static_cast<std::uint16_t>(rec.iban_rule));
    default:
      return {};
  }
}

struct SepaDirectory::Impl : LoadedDirectory {
  std::deque<IbanRuleRecord> records;  // stable addresses for the entries
  // One entry list per index, kept in the key order NextKey delivers; Prefixed's binary search
  // depends on that order.
  std::array<std::vector<Entry>, kIndexes> indexes;
  // Runs of entries sharing a key prefix, by the prefix's value: index 1
  // by bank code (9 bytes), 2 by method code and 4 by rule (3 bytes each).
  struct Run {
    std::uint32_t value;
    // The half-open range [first, last) of the run's entries in its index's list.
    std::uint32_t first, last;
  };
  std::vector<Run> by_bank_code, by_method, by_rule;
  // Bank code -> index of its run in by_bank_code.
  KeyTable bank_code_runs;
  // A view into indexes[2]; it stays valid until Clear empties that vector.
  std::span<const Entry> patterns;
  std::vector<Entry> circles;

  Impl(storage::Storage& e, Text n)
      : LoadedDirectory(e, std::move(n), {kSepaOpenExtensionData, kSepaOpenExtensionIndex},
                        LoadedDirectory::Extensions{kSepaLeftExtension, kSepaLeftExtension}) {}

  bool Read(std::int32_t ref, IbanRuleRecord& rec) {
    // The buffer starts cleared, so bytes past a shorter record decode as zeros.
    format::RuleRecordBytes bytes{};
    std::size_t len = 0;
    engine.GetVariableRecord(fb, ref, bytes.data(), bytes.size(), len);
    if (!ReadSucceeded(engine)) return false;
    rec = format::DecodeRuleRecord(bytes);
    return true;
  }

  // by_bank_code and bank_code_runs are emptied together, because the table holds positions in
  // that vector.
  void Clear() override {
    records.clear();
    for (auto& index : indexes) index.clear();
    by_bank_code.clear();
    bank_code_runs.Clear();
    by_method.clear();
    by_rule.clear();
    patterns = {};
    circles.clear();
  }

  // Every entry of every index in key order, each record read once.
  void Load() override {
    storage::FileBlockInfo info;
    engine.GetFileBlockInfo(fb, &info);
    // Indexes beyond the fileblock's own key count stay empty.
    const int keys = std::min(info.num_keys, kIndexes);
    // A record keyed in several indexes is read only once. Entries with the same reference share
    // one record pointer, and a failed read is kept as null so it is not tried again.
    std::unordered_map<std::int32_t, const IbanRuleRecord*> by_ref;
    for (int k = 1; k <= keys; ++k) {
      engine.ClearKey(fb, k);
      for (;;) {
        Entry entry;
        engine.NextKey(fb, k, entry.ref, entry.key);
        if (!engine.StoreOk()) break;
        auto it = by_ref.find(entry.ref);
        if (it == by_ref.end()) {
          IbanRuleRecord rec;
          const bool read = Read(entry.ref, rec);
          if (read) records.push_back(std::move(rec));
          it = by_ref.emplace(entry.ref, read ? &records.back() : nullptr).first;
        }
        // An entry whose record cannot be read is kept out of the scans, as
        // a scan reading it would find nothing to apply.
        if (it->second == nullptr) continue;
        entry.record = it->second;
        indexes[static_cast<std::size_t>(k - 1)].push_back(std::move(entry));
      }
    }
    // This runs only after every index is read, because the runs hold positions into the finished
    // lists.
    GroupRuns();
  }

  // The runs of each index's entries that share the prefix a typed scan
  // looks for; prefix_value gives the value of a key's prefix, or false
  // when no typed scan can ask for it.
  template <typename PrefixValue>
  static void Runs(const std::vector<Entry>& entries, std::size_t prefix_length, PrefixValue prefix_value,
                   std::vector<Run>& runs) {
    for (std::size_t i = 0; i < entries.size();) {
      std::size_t j = i + 1;
      const std::string_view prefix = std::string_view(entries[i].key).substr(0, prefix_length);
      while (j < entries.size() && std::string_view(entries[j].key).substr(0, prefix_length) == prefix) ++j;
      std::uint32_t value = 0;
      // A key shorter than the prefix, of another record type, or whose prefix has no value is
      // still skipped past but gets no Run, so only Scan can reach it.
      if (prefix.size() == prefix_length && prefix[0] == static_cast<char>(kIbanRuleRecordType) &&
          prefix_value(prefix.substr(1), value)) {
        runs.push_back({value, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      }
      i = j;
    }
    // Keys sort by their bytes, so the values of digits and big-endian
    // words come in order already; sorted anyway for the binary search.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.value < b.value; });
  }

  void GroupRuns() {
    // Nine bytes are the type byte and eight digits. For example, digits "10020030" give 10020030,
    // and any non-digit among them gives no run.
    Runs(indexes[0], 9, [](std::string_view digits, std::uint32_t& v) {
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
      }
      return true;
    }, by_bank_code);
    // This comes after Runs has sorted by_bank_code, so each stored position matches the final
    // order.
    for (std::size_t i = 0; i < by_bank_code.size(); ++i) {
      bank_code_runs.Insert(static_cast<std::int32_t>(by_bank_code[i].value), static_cast<std::int32_t>(i));
    }
    // Two key bytes as an unsigned big-endian word; for example, "09" (0x30 0x39) gives 12345.
    auto word = [](std::string_view two, std::uint32_t& v) {
      v = static_cast<std::uint32_t>(static_cast<unsigned char>(two[0]) << 8 | static_cast<unsigned char>(two[1]));
      return true;
    };
    // A run holds every key beginning with the 3-byte prefix, so a longer method code starting
    // with the same two bytes lands in the same run, as Scan would return it.
    Runs(indexes[1], 3, word, by_method);
    Runs(indexes[3], 3, word, by_rule);
    // The index-3 entries whose pattern begins with '?', computed once for ScanBankCodePatterns.
    patterns = Prefixed(3, std::string_view("\x05?", 2));
    for (const Entry& e : Prefixed(1, std::string_view("\x05", 1))) {
      if ((e.record->flags & kAccountCircleFlag) != 0) circles.push_back(e);
    }
  }

  // Binary search for the one run of that value; no run gives an empty span.
  std::span<const Entry> Find(const std::vector<Run>& runs, const std::vector<Entry>& entries,
                              std::uint32_t value) const {
    const auto it = std::lower_bound(runs.begin(), runs.end(), value,
                                     [](const Run& r, std::uint32_t v) { return r.value < v; });
    if (it == runs.end() || it->value != value) return {};
    return std::span<const Entry>(entries).subspan(it->first, it->last - it->first);
  }

  std::span<const Entry> Prefixed(int index, std::string_view prefix) const {
    const std::vector<Entry>& entries = indexes[static_cast<std::size_t>(index - 1)];
    // Keys compare as unsigned bytes, as std::string's comparison does.
    const auto first = std::lower_bound(entries.begin(), entries.end(), prefix,
                                        [](const Entry& e, std::string_view p) { return e.key < p; });
    // Keys beginning with prefix follow each other from the lower bound, so the walk stops at the
    // first one that does not.
    auto last = first;
    while (last != entries.end() && std::string_view(last->key).substr(0, prefix.size()) == prefix) ++last;
    return {first, last};
  }
};

SepaDirectory::SepaDirectory(storage::Storage& engine, std::string_view app_data_directory)
    : impl_(std::make_unique<Impl>(engine, format::DirectoryFileBlockName(app_data_directory, kSepaFileBlock))) {}

SepaDirectory::~SepaDirectory() = default;

bool SepaDirectory::Open() { return impl_->OpenKeepStatus(); }

bool SepaDirectory::IsLoaded() const { return impl_->IsLoaded(); }

bool SepaDirectory::ReadIbanRule(std::int32_t ref, IbanRuleRecord& rec) {
  // The status is kept for the whole call, so the plain Open is used inside; rec is cleared first
  // so that a failed open leaves it at its defaults.
  KeepEngineStatus keep(impl_->engine);
  rec = IbanRuleRecord{};
  if (!impl_->Open()) return false;
  return impl_->Read(ref, rec);
}

std::span<const SepaDirectory::Entry> SepaDirectory::Scan(int index, std::string_view prefix) const {
  // An empty prefix is refused, because Prefixed would match every entry.
  if (prefix.empty() || index < 1 || index > kIndexes || !impl_->loaded) return {};
  return impl_->Prefixed(index, prefix);
}

std::span<const SepaDirectory::Entry> SepaDirectory::ScanBankCode(std::int32_t bank_code) const {
  if (!impl_->loaded || bank_code < kMinKeyedBankCode) return {};
  // Codes of more than eight digits have a key of another shape.
  if (bank_code > 99'999'999) return Scan(1, IbanRuleKey(RecordWith(bank_code), 1));
  // The hash table replaces the binary search here; a code with no run gives null and an empty
  // result.
  const std::int32_t* run = impl_->bank_code_runs.Find(bank_code);
  if (run == nullptr) return {};
  const Impl::Run& r = impl_->by_bank_code[static_cast<std::size_t>(*run)];
  return std::span<const Entry>(impl_->indexes[0]).subspan(r.first, r.last - r.first);
}

std::span<const SepaDirectory::Entry> SepaDirectory::ScanMethodCode(std::string_view method_code) const {
  if (!impl_->loaded) return {};
  // Other lengths go through the key itself. An empty code gives the one-byte key chr(5), so every
  // index-2 entry beginning with it is returned.
  if (method_code.size() != 2) {
    IbanRuleRecord rec;
    rec.method_code = Text(method_code);
    return Scan(2, IbanRuleKey(rec, 2));
  }
  const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(method_code[0]) << 8 |
                                            static_cast<unsigned char>(method_code[1]));
  return impl_->Find(impl_->by_method, impl_->indexes[1], v);
}

std::span<const SepaDirectory::Entry> SepaDirectory::ScanIbanRule(int rule) const {
  if (!impl_->loaded || rule <= 1) return {};
  // Cast to 16 bits as IbanRuleKey does, so the compared value is the word that the key holds.
  return impl_->Find(impl_->by_rule, impl_->indexes[3], static_cast<std::uint16_t>(rule));
}

std::span<const SepaDirectory::Entry> SepaDirectory::ScanBankCodePatterns() const {
  return impl_->loaded ? impl_->patterns : std::span<const Entry>();
}

std::span<const SepaDirectory::Entry> SepaDirectory::ScanAccountCircles() const {
  return impl_->loaded ? std::span<const Entry>(impl_->circles) : std::span<const Entry>();
}

const Text& SepaDirectory::FileBlockName() const { return impl_->name; }

}  // namespace zoz::banking
