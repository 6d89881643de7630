#include "banking/sepa_directory.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <vector>

#include "banking/directory_format.h"
#include "common/text.h"
#include "storage/engine.h"

namespace zoz::banking {
namespace {

constexpr std::string_view kSepaFileBlock = "Sepa";
constexpr std::string_view kSepaOpenExtensionData = "dat";
constexpr std::string_view kSepaOpenExtensionIndex = "idx";
// What the engine's extensions read after an open attempt.
constexpr std::string_view kSepaLeftExtension = "spa";
constexpr std::int32_t kMinKeyedBankCode = 10'000'000;
constexpr std::size_t kBankPatternKeyLength = 9;
constexpr std::size_t kMinBankPatternLength = 8;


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

struct SepaDirectory::Impl {
  storage::Storage& engine;
  Text name;
  storage::FileBlock* fb = nullptr;
  bool loaded = false;
  std::deque<IbanRuleRecord> records;  // stable addresses for the entries
  std::array<std::vector<Entry>, kIndexes> indexes;

  Impl(storage::Storage& e, Text n) : engine(e), name(std::move(n)) {}

  bool Read(std::int32_t ref, IbanRuleRecord& rec) {
    format::RuleRecordBytes bytes{};
    std::size_t len = 0;
    engine.GetVariableRecord(fb, ref, bytes.data(), bytes.size(), len);
    if (!ReadSucceeded(engine)) return false;
    rec = format::DecodeRuleRecord(bytes);
    return true;
  }

  bool Open() {
    engine.SetDataExtension(kSepaOpenExtensionData);
    engine.SetIndexExtension(kSepaOpenExtensionIndex);
    if (fb != nullptr && engine.FileBlockOpenKeepStatus(fb)) {
      if (loaded) return true;
      engine.CloseFileBlock(fb);
    }
    fb = nullptr;
    loaded = false;
    records.clear();
    for (auto& index : indexes) index.clear();
    storage::OpenMode mode;
    mode.read_only = true;
    mode.no_locks = true;
    engine.OpenFileBlock(fb, name, mode);
    const bool opened = engine.StoreOk() && fb != nullptr;
    engine.SetDataExtension(kSepaLeftExtension);
    engine.SetIndexExtension(kSepaLeftExtension);
    if (!opened) {
      fb = nullptr;
      return false;
    }
    Load();
    loaded = true;
    return true;
  }

  // Every entry of every index in key order, each record read once.
  void Load() {
    storage::FileBlockInfo info;
    engine.GetFileBlockInfo(fb, &info);
    const int keys = std::min(info.num_keys, kIndexes);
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
  }
};

SepaDirectory::SepaDirectory(storage::Storage& engine, std::string_view app_data_directory)
    : impl_(std::make_unique<Impl>(engine, format::DirectoryFileBlockName(app_data_directory, kSepaFileBlock))) {}

SepaDirectory::~SepaDirectory() {
  KeepEngineStatus keep(impl_->engine);
  if (impl_->fb != nullptr && impl_->engine.FileBlockOpenKeepStatus(impl_->fb)) {
    impl_->engine.CloseFileBlock(impl_->fb);
  }
}

bool SepaDirectory::Open() {
  KeepEngineStatus keep(impl_->engine);
  return impl_->Open();
}

bool SepaDirectory::ReadIbanRule(std::int32_t ref, IbanRuleRecord& rec) {
  KeepEngineStatus keep(impl_->engine);
  rec = IbanRuleRecord{};
  if (!impl_->Open()) return false;
  return impl_->Read(ref, rec);
}

std::span<const SepaDirectory::Entry> SepaDirectory::Scan(int index, std::string_view prefix) const {
  if (prefix.empty() || index < 1 || index > kIndexes || !impl_->loaded) return {};
  const std::vector<Entry>& entries = impl_->indexes[static_cast<std::size_t>(index - 1)];
  // Keys compare as unsigned bytes, as std::string's comparison does.
  const auto first = std::lower_bound(entries.begin(), entries.end(), prefix,
                                      [](const Entry& e, std::string_view p) { return e.key < p; });
  auto last = first;
  while (last != entries.end() && std::string_view(last->key).substr(0, prefix.size()) == prefix) ++last;
  return {first, last};
}

const Text& SepaDirectory::FileBlockName() const { return impl_->name; }

}  // namespace zoz::banking
