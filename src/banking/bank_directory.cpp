#include "banking/bank_directory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "banking/digit_text.h"
#include "banking/directory_format.h"
#include "common/text.h"
#include "storage/engine.h"

namespace zoz::banking {
namespace {

constexpr std::string_view kBankFileBlock = "BLZ";
constexpr std::string_view kBankDataExtension = "DAT";
constexpr std::string_view kBankIndexExtension = "IDX";
constexpr std::size_t kMaxBankCodeLength = 8;
constexpr std::int32_t kMinBankCode = 10'000'000;
constexpr std::size_t kBicShortLength = 8;
constexpr std::size_t kBicFullLength = 11;
constexpr std::string_view kBicBranchFiller = "XXX";


// The numeric part of a key of index 1 (LongToKey undone); false for keys
// of another country or length.
bool KeyValue(const storage::Key& key, std::int32_t& value) {
  if (key.size() != static_cast<std::size_t>(format::kBankKeyLength) || key[0] != format::kCountryGermany) {
    return false;
  }
  std::uint32_t v = 0;
  for (std::size_t i = 1; i < key.size(); ++i) v = (v << 8) | static_cast<unsigned char>(key[i]);
  value = static_cast<std::int32_t>(v ^ 0x80000000U);
  return true;
}

// Key values to record indexes: open addressing over a power-of-two table,
// since every derivation looks up several bank codes.
class KeyTable {
 public:
  void Clear() {
    slots_.assign(16, Slot{});
    size_ = 0;
  }
  void Insert(std::int32_t key, std::int32_t value) {
    if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = Probe(key);
    if (slot.used) return;
    slot = Slot{key, value, true};
    ++size_;
  }
  const std::int32_t* Find(std::int32_t key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = const_cast<KeyTable*>(this)->Probe(key);
    return slot.used ? &slot.value : nullptr;
  }
  bool Contains(std::int32_t key) const { return Find(key) != nullptr; }

 private:
  struct Slot {
    std::int32_t key = 0;
    std::int32_t value = 0;
    bool used = false;
  };
  // The slot of key, or the empty slot where it belongs.
  Slot& Probe(std::int32_t key) {
    const std::size_t mask = slots_.size() - 1;
    // The product's high bits: its low bits follow the key's low bits alone.
    std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) *
                                              0x9E3779B97F4A7C15ULL) >> 40) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return slots_[i];
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) Insert(slot.key, slot.value);
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace

bool ReadSucceeded(const storage::Storage& engine) {
  // A record whose first bytes another station locks is delivered all the
  // same; a stored record longer than the buffer is delivered up to its end.
  return engine.StoreOk() || engine.StoreError() == storage::err::kRecordLocked ||
         engine.StoreError() == storage::err::kRecordSize;
}

std::int32_t BankCodeValue(std::string_view bank_code) {
  if constexpr (std::endian::native == std::endian::little) {
    if (bank_code.size() == kMaxBankCodeLength) {
      // Eight characters at once: all of them '0' to '9' (high half 3, and
      // still 3 with 6 added), then the digits paired, quadrupled, joined.
      std::uint64_t v;
      std::memcpy(&v, bank_code.data(), sizeof v);
      if (((v & 0xF0F0F0F0F0F0F0F0ULL) | (((v + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
          0x3333333333333333ULL) {
        v -= 0x3030303030303030ULL;
        v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
        v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
        v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
        return static_cast<std::int32_t>(v);
      }
    }
  }
  if (!bank_code.empty() && bank_code.size() <= kMaxBankCodeLength && AllDigits(bank_code)) {
    std::int32_t value = 0;
    for (char c : bank_code) value = value * 10 + (c - '0');
    return value;
  }
  const Text trimmed = TrimText(bank_code.substr(0, std::min(bank_code.size(), std::size_t{255})));
  const std::string_view code = std::string_view(trimmed).substr(0, kMaxBankCodeLength);
  if (code.empty()) return 0;
  std::int32_t value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

Text FormatBankCode(std::int32_t bank_code) {
  if (bank_code < 0 || bank_code > 99'999'999) return FormatNumber(bank_code, 8, false);
  Text text(8, ' ');
  std::size_t i = 8;
  do {
    text[--i] = static_cast<char>('0' + bank_code % 10);
    bank_code /= 10;
  } while (bank_code != 0);
  return text;
}

struct BankDirectory::Impl {
  storage::Storage& engine;
  Text name;
  storage::FileBlock* fb = nullptr;
  bool loaded = false;
  std::vector<BankDirectoryRecord> records;
  // Element i: where an IBAN of records[i] goes (see Route).
  std::vector<Text> out_codes;
  std::vector<const BankDirectoryRecord*> out_entries;
  // Key value (bank code * 10 + k) -> index in records of the first entry
  // with that key, -1 when its record could not be read.
  KeyTable by_key;

  Impl(storage::Storage& e, Text n) : engine(e), name(std::move(n)) {}

  bool Open() {
    engine.SetDataExtension(kBankDataExtension);
    engine.SetIndexExtension(kBankIndexExtension);
    if (fb != nullptr && loaded && engine.FileBlockOpenKeepStatus(fb)) return true;
    if (fb != nullptr && engine.FileBlockOpenKeepStatus(fb)) engine.CloseFileBlock(fb);
    fb = nullptr;
    loaded = false;
    records.clear();
    out_codes.clear();
    out_entries.clear();
    by_key.Clear();
    storage::OpenMode mode;
    mode.read_only = true;
    mode.no_locks = true;
    engine.OpenFileBlock(fb, name, mode);
    if (!engine.StoreOk() || fb == nullptr) {
      fb = nullptr;
      return false;
    }
    Load();
    loaded = true;
    return true;
  }

  // Every entry of index 1 in key order; a key's first entry is the one a
  // FindKey delivers.
  void Load() {
    engine.ClearKey(fb, 1);
    for (;;) {
      std::int32_t ref = 0;
      storage::Key key;
      engine.NextKey(fb, 1, ref, key);
      if (!engine.StoreOk()) break;
      std::int32_t value = 0;
      if (!KeyValue(key, value) || by_key.Contains(value)) continue;
      format::BankRecordBytes bytes{};
      engine.GetRecordLockedOk(fb, ref, bytes.data(), bytes.size());
      if (!ReadSucceeded(engine)) {
        by_key.Insert(value, -1);
        continue;
      }
      BankDirectoryRecord rec = format::DecodeBankRecord(bytes);
      rec.bic = TrimText(rec.bic);
      if (rec.bic.size() == kBicShortLength) rec.bic += kBicBranchFiller;
      by_key.Insert(value, static_cast<std::int32_t>(records.size()));
      records.push_back(std::move(rec));
    }
    for (const BankDirectoryRecord& rec : records) {
      const std::int32_t out = rec.successor >= kMinBankCode ? rec.successor : rec.bank_code;
      out_codes.push_back(FormatBankCode(out));
      const std::int32_t* index = by_key.Find(out * 10 + kMainEntry);
      out_entries.push_back(index != nullptr && *index >= 0 ? &records[static_cast<std::size_t>(*index)] : nullptr);
    }
  }

  const BankDirectoryRecord* Entry(std::string_view bank_code, int k) const {
    const std::int32_t* index = by_key.Find(BankCodeValue(bank_code) * 10 + k);
    if (index == nullptr || *index < 0) return nullptr;
    return &records[static_cast<std::size_t>(*index)];
  }
  bool HasKey(std::string_view bank_code, int k) const { return by_key.Contains(BankCodeValue(bank_code) * 10 + k); }
};

BankDirectory::BankDirectory(storage::Storage& engine, std::string_view app_data_directory)
    : impl_(std::make_unique<Impl>(engine, format::DirectoryFileBlockName(app_data_directory, kBankFileBlock))) {}

BankDirectory::~BankDirectory() {
  KeepEngineStatus keep(impl_->engine);
  if (impl_->fb != nullptr && impl_->engine.FileBlockOpenKeepStatus(impl_->fb)) {
    impl_->engine.CloseFileBlock(impl_->fb);
  }
}

bool BankDirectory::Open() {
  KeepEngineStatus keep(impl_->engine);
  return impl_->Open();
}

const BankDirectoryRecord* BankDirectory::FindMainEntry(std::string_view bank_code) {
  KeepEngineStatus keep(impl_->engine);
  if (!impl_->Open()) return nullptr;
  return impl_->Entry(bank_code, kMainEntry);
}

const BankDirectoryRecord* BankDirectory::FindMainEntryOpen(std::string_view bank_code) const {
  return impl_->loaded ? impl_->Entry(bank_code, kMainEntry) : nullptr;
}

BankDirectory::Route BankDirectory::FindRouteOpen(std::string_view bank_code) const {
  const BankDirectoryRecord* entry = FindMainEntryOpen(bank_code);
  if (entry == nullptr) return {};
  const auto i = static_cast<std::size_t>(entry - impl_->records.data());
  return {entry, &impl_->out_codes[i], impl_->out_entries[i]};
}

bool BankDirectory::FindBank(std::string_view bank_code, BankDirectoryRecord& rec) {
  const BankDirectoryRecord* found = FindMainEntry(bank_code);
  rec = found != nullptr ? *found : BankDirectoryRecord{};
  return found != nullptr;
}

Text BankDirectory::BankNameOf(std::string_view bank_code) {
  KeepEngineStatus keep(impl_->engine);
  if (!impl_->Open()) return {};
  // The secondary entry only when the main entry's key is missing, not when
  // its record could not be read.
  const int k = impl_->HasKey(bank_code, kMainEntry) ? kMainEntry : kSecondaryEntry;
  const BankDirectoryRecord* found = impl_->Entry(bank_code, k);
  return found != nullptr ? found->name : Text();
}

storage::Storage& BankDirectory::Engine() const { return impl_->engine; }

const Text& BankDirectory::FileBlockName() const { return impl_->name; }

}  // namespace zoz::banking
