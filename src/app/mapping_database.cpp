// The mapping database: its record, its keys and its fileblock.
#include "app/mapping_database.h"

#include <algorithm>
#include <cstring>

#include "app/import_guard.h"
#include "hostdata/scramble.h"
#include "storage/errors.h"
#include "storage/key_encoding.h"
#include "storage/le_bytes.h"

namespace zoz::app {
namespace {

namespace fmt = mapping_format;

constexpr std::string_view kLookInterrupted =
    "Das letzte Einlesen der Alt-Neu Datei wurde unterbrochen; die Datenbank ZOZAziror wird beim nächsten "
    "Einlesen oder der nächsten Umsetzung auf ihren Stand davor zurückgesetzt."_cp;
constexpr std::string_view kGuardFailed =
    "Die Datenbank ZOZAziror konnte vor dem Einlesen nicht gesichert werden: "_cp;

Text ShortStringAt(const std::uint8_t* field, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(field[0], capacity);
  return Text(reinterpret_cast<const char*>(field + 1), length);
}

void SetShortStringAt(std::uint8_t* field, std::size_t capacity, std::string_view text) {
  const std::size_t length = std::min(text.size(), capacity);
  std::memset(field, 0, capacity + 1);
  field[0] = static_cast<std::uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

// The first n characters of text.
std::string_view Head(std::string_view text, std::size_t n) { return text.substr(0, n); }

// The IBAN part of the IBAN key: the first 30 characters, upper-cased and
// trimmed.
Text IbanKeyPart(std::string_view iban) { return TrimText(UpperText(Head(iban, 30))); }

}  // namespace

std::int32_t MappingRecord::OldCode() const { return storage::LoadI32(&bytes_[fmt::kOldCode]); }
std::int32_t MappingRecord::NewCode() const { return storage::LoadI32(&bytes_[fmt::kNewCode]); }
Text MappingRecord::OldAccount() const {
  return ShortStringAt(&bytes_[fmt::kOldAccount], fmt::kAccountCapacity);
}
Text MappingRecord::NewAccount() const {
  return ShortStringAt(&bytes_[fmt::kNewAccount], fmt::kAccountCapacity);
}
Text MappingRecord::OldBic() const { return ShortStringAt(&bytes_[fmt::kOldBic], fmt::kBicCapacity); }
Text MappingRecord::NewBic() const { return ShortStringAt(&bytes_[fmt::kNewBic], fmt::kBicCapacity); }
Text MappingRecord::OldIban() const {
  return ShortStringAt(&bytes_[fmt::kOldIban], fmt::kIbanCapacity);
}
Text MappingRecord::NewIban() const {
  return ShortStringAt(&bytes_[fmt::kNewIban], fmt::kIbanCapacity);
}

void MappingRecord::SetOldCode(std::int32_t code) { storage::StoreI32(&bytes_[fmt::kOldCode], code); }
void MappingRecord::SetNewCode(std::int32_t code) { storage::StoreI32(&bytes_[fmt::kNewCode], code); }
void MappingRecord::SetOldAccount(std::string_view account) {
  SetShortStringAt(&bytes_[fmt::kOldAccount], fmt::kAccountCapacity, account);
}
void MappingRecord::SetNewAccount(std::string_view account) {
  SetShortStringAt(&bytes_[fmt::kNewAccount], fmt::kAccountCapacity, account);
}
void MappingRecord::SetOldBic(std::string_view bic) {
  SetShortStringAt(&bytes_[fmt::kOldBic], fmt::kBicCapacity, bic);
}
void MappingRecord::SetNewBic(std::string_view bic) {
  SetShortStringAt(&bytes_[fmt::kNewBic], fmt::kBicCapacity, bic);
}
void MappingRecord::SetOldIban(std::string_view iban) {
  SetShortStringAt(&bytes_[fmt::kOldIban], fmt::kIbanCapacity, iban);
}
void MappingRecord::SetNewIban(std::string_view iban) {
  SetShortStringAt(&bytes_[fmt::kNewIban], fmt::kIbanCapacity, iban);
}

storage::Key AccountKey(std::int32_t bank_code, std::string_view account) {
  return storage::LongToKey(bank_code) +
         storage::PackNumericKey(AccountDigits10(TrimText(account)), fmt::kPackedAccountLength);
}

storage::Key IbanKey(std::string_view bic, std::string_view iban) {
  Text bic_part = TrimText(UpperText(Head(bic, 15)));
  if (bic_part.size() == 8) bic_part += "XXX";
  return storage::PackAlnumKey(bic_part + IbanKeyPart(iban), fmt::kIbanKeyLength);
}

Text MappingDatabaseName(platform::Env& env) {
  const std::string program = env.ExecutablePath();
  std::size_t cut = program.size();
  while (cut > 0 && !platform::IsPathSeparator(program[cut - 1])) --cut;
  return AddBackslash(program.substr(0, cut)) + Text(kMappingFileBlockName);
}

MappingDatabase::MappingDatabase(storage::Storage& storage, Text name)
    : storage_(storage), name_(std::move(name)) {}

MappingDatabase::~MappingDatabase() { CloseMappingDatabase(); }

bool MappingDatabase::IsOpen() {
  if (fb_ != nullptr && !storage_.FileBlockOpenKeepStatus(fb_)) fb_ = nullptr;
  return fb_ != nullptr;
}

bool MappingDatabase::OpenMappingDatabase(int mode) {
  if (IsOpen()) return true;
  recovery_line_.clear();
  platform::Env& env = storage_.env();
  if (mode == kMappingLookOnly && ImportInterrupted(env, name_)) {
    // A look changes nothing; the next import or run puts the database back.
    recovery_line_ = Text(kLookInterrupted);
    open_error_ = storage::err::kNotClosedProperly;
    return false;
  }
  if (mode != kMappingLookOnly) {
    const ImportRecovery recovery = RecoverInterruptedImport(env, name_);
    recovery_line_ = recovery.line;
    Text error;
    if (recovery.outcome == ImportRecovery::Outcome::kFailed ||
        (mode == kMappingReadWrite && !BeginImportGuard(env, name_, &error))) {
      if (!error.empty()) recovery_line_ = Text(kGuardFailed) + error;
      open_error_ = storage::err::kIoError;
      return false;
    }
    guarded_ = mode == kMappingReadWrite;
  }
  // The engine's extensions belong to whoever opens next; they are put back.
  const std::string data_extension = storage_.DataExtension();
  const std::string index_extension = storage_.IndexExtension();
  storage_.SetDataExtension(kMappingDataExtension);
  storage_.SetIndexExtension(kMappingIndexExtension);

  // The import writes without a flush between its lines: its writes go out
  // in runs.
  storage::OpenMode open_mode;
  open_mode.write_behind = true;
  if (mode == kMappingReadOnly || mode == kMappingLookOnly) {
    open_mode.read_only = true;
    open_mode.no_locks = true;
  }
  storage_.OpenFileBlock(fb_, name_, open_mode);
  // Only a database that does not exist is created. Any other failure (a
  // database left in use, a damaged header, a missing index file) must not
  // replace an imported mapping with an empty one.
  if (storage_.StoreError() == storage::err::kFileNotFound && mode != kMappingLookOnly) {
    storage::KeyDescriptions keys{};
    keys[fmt::kAccountKey - 1] = {fmt::kAccountKeyLength, true};
    keys[fmt::kIbanKey - 1] = {fmt::kIbanKeyLength, true};
    storage_.CreateFileBlock(name_, static_cast<std::int32_t>(fmt::kRecordSize), fmt::kKeyCount,
                             keys);
    if (storage_.StoreOk()) storage_.OpenFileBlock(fb_, name_, storage::OpenMode{.write_behind = true});
  }
  const storage::StoreStatus status = storage_.SaveStatus();
  open_error_ = status.error;
  storage_.SetDataExtension(data_extension);
  storage_.SetIndexExtension(index_extension);
  storage_.RestoreStatus(status);
  if (status.error != storage::err::kNone) EndGuard();
  return status.error == storage::err::kNone;
}

void MappingDatabase::EndGuard() {
  // Nothing was written when the open failed, or everything is on disk
  // after a successful close.
  if (guarded_) static_cast<void>(EndImportGuard(storage_.env(), name_));
  guarded_ = false;
}

bool MappingDatabase::CloseMappingDatabase() {
  bool ok = true;
  if (IsOpen()) {
    storage_.CloseFileBlock(fb_);
    ok = storage_.StoreOk();
  }
  fb_ = nullptr;
  // A failed close keeps the import's mark: the next open puts the
  // database back as it was before the import.
  if (ok) EndGuard();
  guarded_ = false;
  return ok;
}

int MappingDatabase::ReadFound(std::int32_t ref, MappingRecord& out) {
  storage_.GetRecord(fb_, ref, out.data(), out.size());
  hostdata::ScrambleBuffer(out.data(), static_cast<std::int64_t>(out.size()), 0);
  return storage_.StoreError() == storage::err::kNone ? kMappingFound : kMappingNotFound;
}

int MappingDatabase::FindByAccount(std::string_view bank_code, std::string_view account,
                                   MappingRecord& out) {
  out.Clear();
  const auto code = static_cast<std::int32_t>(TextToInt(Head(bank_code, 8)));
  const std::int32_t ref = FindRef(fmt::kAccountKey, AccountKey(code, Head(account, 10)));
  return ref == 0 ? kMappingNotFound : ReadFound(ref, out);
}

int MappingDatabase::FindByIban(std::string_view bic, std::string_view iban, MappingRecord& out) {
  out.Clear();
  // Records without an IBAN have no key-2 entry; an empty IBAN must not
  // find the one record whose old-new line left its IBAN columns blank.
  if (IbanKeyPart(Head(iban, 35)).empty()) return kMappingNotFound;
  const std::int32_t ref = FindRef(fmt::kIbanKey, IbanKey(Head(bic, 15), Head(iban, 35)));
  return ref == 0 ? kMappingNotFound : ReadFound(ref, out);
}

std::int32_t MappingDatabase::FindRef(int key_nr, std::string_view key) {
  std::int32_t ref = 0;
  storage_.FindKey(fb_, key_nr, ref, key);
  return storage_.StoreOk() ? ref : 0;
}

bool MappingDatabase::PutMapping(std::int32_t ref, const MappingRecord& record) {
  MappingRecord stored = record;
  hostdata::ScrambleBuffer(stored.data(), static_cast<std::int64_t>(stored.size()), 0);
  storage_.PutRecord(fb_, ref, stored.data(), stored.size());
  return storage_.StoreOk();
}

bool MappingDatabase::AddMapping(const MappingRecord& record) {
  MappingRecord stored = record;
  hostdata::ScrambleBuffer(stored.data(), static_cast<std::int64_t>(stored.size()), 0);
  std::int32_t ref = 0;
  storage_.AddRecord(fb_, ref, stored.data(), stored.size());
  if (!storage_.StoreOk()) return false;

  storage_.AddKey(fb_, fmt::kAccountKey, ref, AccountKey(record.OldCode(), record.OldAccount()));
  if (!storage_.StoreOk()) {
    // A record that no key finds is lost space at best; take it back. The
    // slot is released as a one-section chain, so its link (the last four
    // bytes) is cleared first. The key's failure stays the reported one.
    const storage::StoreStatus failure = storage_.SaveStatus();
    const MappingRecord empty;
    storage_.PutRecord(fb_, ref, empty.data(), empty.size());
    if (storage_.StoreOk()) storage_.DeleteVariableRecord(fb_, ref);
    storage_.RestoreStatus(failure);
    return false;
  }
  if (!TrimText(record.OldIban()).empty()) {
    storage_.AddKey(fb_, fmt::kIbanKey, ref, IbanKey(record.OldBic(), record.OldIban()));
  }
  return storage_.StoreOk();
}

}  // namespace zoz::app
