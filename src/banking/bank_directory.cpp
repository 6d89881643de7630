/*
 * Loads the bank directory's file block from the storage engine into memory and answers bank-code
 * lookups from it. Load walks index 1 once and decodes the first record of each key, padding
 * 8-character BICs. by_key maps the key value (bank code * 10 + entry kind) to the record's
 * position. A key whose record cannot be read maps to -1: it counts as present but yields no
 * record. After loading, out_routes pairs each record with the code its IBAN goes to and that
 * code's main entry, using the successor when it is an eight-digit code. The Open-suffixed lookups
 * use only what is loaded; FindMainEntry and BankNameOf call impl_->Open first, inside a
 * KeepEngineStatus guard.
 */
#include "banking/bank_directory.h"

#include <algorithm>
#include <vector>

#include "banking/digit_text.h"
#include "banking/directory_format.h"
#include "banking/key_table.h"
#include "banking/loaded_directory.h"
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
  // Only keys of the expected length with the German country byte are accepted.
  if (key.size() != static_cast<std::size_t>(format::kBankKeyLength) || key[0] != format::kCountryGermany) {
    return false;
  }
  std::uint32_t v = 0;
  for (std::size_t i = 1; i < key.size(); ++i) v = (v << 8) | static_cast<unsigned char>(key[i]);
  // The remaining bytes are read most significant first, and the top bit is flipped back: bytes 80
  // 00 00 05 give 0x80000005 ^ 0x80000000 = 5.
  value = static_cast<std::int32_t>(v ^ 0x80000000U);
  return true;
}

}  // namespace

bool ReadSucceeded(const storage::Storage& engine) {
  // A record whose first bytes another station locks is delivered all the
  // same; a stored record longer than the buffer is delivered up to its end.
  return engine.StoreOk() || engine.StoreError() == storage::err::kRecordLocked ||
         engine.StoreError() == storage::err::kRecordSize;
}

// There are three tiers. Exactly 8 characters go through EightDigitsValue. Any other 1 to 8
// characters that are all digits are parsed directly. Anything else is trimmed (its first 255
// characters), cut to 8 and must be all digits, or it gives 0. So " 1234567 " gives 1234567,
// "123456789" gives 12345678, and "12A" gives 0.
std::int32_t BankCodeValue(std::string_view bank_code) {
  std::uint32_t eight = 0;
  if (bank_code.size() == kMaxBankCodeLength && EightDigitsValue(bank_code.data(), eight)) {
    return static_cast<std::int32_t>(eight);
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
  // A code in range is right-aligned in 8 spaces: 1234567 gives " 1234567". The do-while writes
  // "0" for zero.
  if (bank_code < 0 || bank_code > 99'999'999) return FormatNumber(bank_code, 8, false);
  Text text(8, ' ');
  std::size_t i = 8;
  do {
    text[--i] = static_cast<char>('0' + bank_code % 10);
    bank_code /= 10;
  } while (bank_code != 0);
  return text;
}

struct BankDirectory::Impl : LoadedDirectory {
  std::vector<BankDirectoryRecord> records;
  // Element i: where an IBAN of records[i] goes (see Route).
  struct OutRoute {
    Text code;
    const BankDirectoryRecord* entry;
  };
  std::vector<OutRoute> out_routes;
  // Key value (bank code * 10 + k) -> index in records of the first entry
  // with that key, -1 when its record could not be read.
  KeyTable by_key;

  Impl(storage::Storage& e, Text n) : LoadedDirectory(e, std::move(n), {kBankDataExtension, kBankIndexExtension}) {}

  void Clear() override {
    records.clear();
    out_routes.clear();
    by_key.Clear();
  }

  // Every entry of index 1 in key order; a key's first entry is the one a
  // FindKey delivers.
  void Load() override {
    engine.ClearKey(fb, 1);
    for (;;) {
      std::int32_t ref = 0;
      storage::Key key;
      engine.NextKey(fb, 1, ref, key);
      // The walk ends at the first NextKey whose status is not ok.
      if (!engine.StoreOk()) break;
      std::int32_t value = 0;
      // Keys that fail KeyValue are skipped, as are later entries of a key already seen.
      if (!KeyValue(key, value) || by_key.Contains(value)) continue;
      format::BankRecordBytes bytes{};
      engine.GetRecordLockedOk(fb, ref, bytes.data(), bytes.size());
      if (!ReadSucceeded(engine)) {
        // -1 marks the key as seen, so its later entries are skipped and HasKey still finds it.
        by_key.Insert(value, -1);
        continue;
      }
      BankDirectoryRecord rec = format::DecodeBankRecord(bytes);
      rec.bic = TrimText(rec.bic);
      // The BIC is trimmed before padding, so "ABCDEFGH  " becomes "ABCDEFGHXXX".
      if (rec.bic.size() == kBicShortLength) rec.bic += kBicBranchFiller;
      by_key.Insert(value, static_cast<std::int32_t>(records.size()));
      records.push_back(std::move(rec));
    }
    // The routes are built only after records has stopped growing, so the pointers into it stay
    // valid.
    for (const BankDirectoryRecord& rec : records) {
      // Only a successor of at least 10,000,000 (eight digits) redirects; a smaller value, such as
      // 0, routes to the bank itself.
      const std::int32_t out = rec.successor >= kMinBankCode ? rec.successor : rec.bank_code;
      const std::int32_t* index = by_key.Find(out * 10 + kMainEntry);
      out_routes.push_back(
          {FormatBankCode(out), index != nullptr && *index >= 0 ? &records[static_cast<std::size_t>(*index)] : nullptr});
    }
  }

  const BankDirectoryRecord* Entry(std::string_view bank_code, int k) const {
    return Entry(BankCodeValue(bank_code), k);
  }
  const BankDirectoryRecord* Entry(std::int32_t bank_code_value, int k) const {
    // Codes up to 99,999,999 times 10 give 999,999,990 at most, which fits in int32.
    const std::int32_t* index = by_key.Find(bank_code_value * 10 + k);
    if (index == nullptr || *index < 0) return nullptr;
    return &records[static_cast<std::size_t>(*index)];
  }
  bool HasKey(std::string_view bank_code, int k) const { return by_key.Contains(BankCodeValue(bank_code) * 10 + k); }
};

BankDirectory::BankDirectory(storage::Storage& engine, std::string_view app_data_directory)
    : impl_(std::make_unique<Impl>(engine, format::DirectoryFileBlockName(app_data_directory, kBankFileBlock))) {}

BankDirectory::~BankDirectory() = default;

bool BankDirectory::Open() { return impl_->OpenKeepStatus(); }

bool BankDirectory::IsLoaded() const { return impl_->IsLoaded(); }

const BankDirectoryRecord* BankDirectory::FindMainEntry(std::string_view bank_code) {
  KeepEngineStatus keep(impl_->engine);
  if (!impl_->Open()) return nullptr;
  return impl_->Entry(bank_code, kMainEntry);
}

const BankDirectoryRecord* BankDirectory::FindMainEntryOpen(std::string_view bank_code) const {
  return impl_->loaded ? impl_->Entry(bank_code, kMainEntry) : nullptr;
}

BankDirectory::Route BankDirectory::FindRouteOpen(std::string_view bank_code) const {
  return FindRouteOpen(BankCodeValue(bank_code));
}

BankDirectory::Route BankDirectory::FindRouteOpen(std::int32_t bank_code_value) const {
  if (!impl_->loaded) return {};
  const BankDirectoryRecord* entry = impl_->Entry(bank_code_value, kMainEntry);
  if (entry == nullptr) return {};
  // The record's position in records is also its position in out_routes, since the two are
  // parallel.
  const auto i = static_cast<std::size_t>(entry - impl_->records.data());
  const Impl::OutRoute& out = impl_->out_routes[i];
  return {entry, &out.code, out.entry};
}

bool BankDirectory::FindBank(std::string_view bank_code, BankDirectoryRecord& rec) {
  const BankDirectoryRecord* found = FindMainEntry(bank_code);
  // A miss leaves rec default-constructed rather than unchanged.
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
