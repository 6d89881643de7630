// The club data set: engine start, club selection, the four fileblocks,
// and the read, write-back and add procedures the record families share.
#include "hostdata/club_data.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/cp1252.h"
#include "hostdata/host_record_format.h"
#include "hostdata/scramble.h"
#include "storage/errors.h"

namespace zoz::hostdata {
namespace {

namespace fmt = host_record_format;
using storage::FileBlock;
using storage::KeyDescription;
using storage::KeyDescriptions;

// Used as the extension of both data and index files, here and again before every fileblock open.
constexpr std::string_view kExtension = "clb"_cp;
constexpr std::size_t kUserNameLength = 10;

// Creation parameters: data section length, keys (length / duplicates).
struct Layout {
  // Passed to CreateFileBlock as the record length when a fileblock is created.
  std::int32_t record_length;
  int num_keys;
  KeyDescriptions keys;
};

// Fills the fixed key array from index 0; slots past the list stay value-initialized.
KeyDescriptions Keys(std::initializer_list<KeyDescription> list) {
  KeyDescriptions keys{};
  std::size_t i = 0;
  for (const KeyDescription& k : list) keys[i++] = k;
  return keys;
}

// Members: seven keys, of which only key 1 (11 bytes) allows no duplicates.
const Layout& MemberLayout() {
  static const Layout layout{768, 7,
                             Keys({{11, false}, {15, true}, {11, true}, {11, true}, {35, true}, {12, true},
                                   {15, true}})};
  return layout;
}
const Layout& ItemLayout() {
  // Items: one 35-byte key with duplicates, room for the 13- and 31-byte club-account keys.
  static const Layout layout{256, 1, Keys({{35, true}})};
  return layout;
}
const Layout& BookkeepingLayout() {
  // Bookkeeping: key 1 allows no duplicates; keys 2 to 5 are 15 bytes, the kind byte plus 14
  // characters.
  static const Layout layout{256, 5, Keys({{20, false}, {15, true}, {15, true}, {15, true}, {15, true}})};
  return layout;
}
const Layout& GlobalLayout() {
  // Global: one 10-byte key without duplicates, enough for the 9-byte bank-code key.
  static const Layout layout{128, 1, Keys({{10, false}})};
  return layout;
}

void PutLe32(std::uint8_t* at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

bool OpenHostStorage(storage::Storage& engine, bool network_mode) {
  const int buffers = engine.InitStorage(network_mode ? storage::kNetwork : storage::kSingleUser,
                                         kHostPageBuffers);
  // Success needs exactly the requested number of page buffers and no engine error; the extensions
  // are set either way.
  const bool ok = buffers == kHostPageBuffers && engine.StoreError() == storage::err::kNone;
  engine.SetDataExtension(kExtension);
  engine.SetIndexExtension(kExtension);
  return ok;
}

void CloseHostStorage(storage::Storage& engine) {
  engine.ReleaseVarRecBuffer();
  engine.ExitStorage();
}

ClubDataSet::ClubDataSet(platform::Env& env, storage::Storage& engine, const HostEnvironment& host,
                         const InstallationCodes& codes)
    : env_(env), engine_(engine), club_settings_(kClubSettingsSize, 0) {
  SetEnvironment(host, codes);
}

ClubDataSet::~ClubDataSet() {
  // Each close also accepts a fileblock that was never opened.
  CloseMemberFile();
  CloseItemFile();
  CloseBookkeepingFile();
  CloseGlobalFile();
}

void ClubDataSet::SetEnvironment(const HostEnvironment& host, const InstallationCodes& codes) {
  prefix_ = InstallationPrefix(codes);
  data_directory_ = host.data_directory;
  network_mode_ = host.network_mode;
  save_mode_ = host.save_mode;
  change_value1_ = host.global_settings.ChangeFileValue1();
  change_value2_ = host.global_settings.ChangeFileValue2();
}

void ClubDataSet::SetUserName(std::string_view user_name) {
  // Names longer than 10 characters are cut.
  user_name_ = Text(user_name.substr(0, kUserNameLength));
}

// ---- club selection ----

void ClubDataSet::SelectClub(std::string_view club_number) { files_ = MakeClubFiles(prefix_, club_number); }

bool ClubDataSet::ReadClubSettings() {
  std::fill(club_settings_.begin(), club_settings_.end(), std::uint8_t{0});
  // Cleared first, so a failed open leaves zeros and a count of 0.
  club_settings_read_ = 0;
  std::unique_ptr<platform::File> file;
  const std::string path = data_directory_ + files_.club_settings;
  if (!env_.OpenFile(path, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) return false;
  std::size_t got = 0;
  const bool ok = file->ReadAt(0, club_settings_.data(), club_settings_.size(), &got).ok();
  // A short file fills only the front of the buffer; got is clamped to the buffer, and only those
  // bytes go through ScrambleBuffer with seed 0, even when the read reported failure.
  got = std::min(got, club_settings_.size());
  ScrambleBuffer(club_settings_.data(), static_cast<std::int64_t>(got), 0);
  club_settings_read_ = got;
  // A close failure is ignored; the result reflects the read only.
  static_cast<void>(file->Close());
  return ok;
}

// ---- fileblocks ----

bool ClubDataSet::OpenFile(FileBlock*& fb, const Text& data_name, const Text& index_name,
                           std::int32_t record_length, int num_keys, const KeyDescriptions& keys,
                           bool* created) {
  if (created != nullptr) *created = false;
  // A fileblock that is already open is left as it is and reported as success, with created false.
  if (fb != nullptr) return true;
  engine_.SetDataExtension(kExtension);
  engine_.SetIndexExtension(kExtension);
  const Text name = FileBlockName(data_directory_, data_name, index_name);
  storage::OpenMode mode;
  mode.net = network_mode_;
  mode.save_mode = save_mode_;
  mode.read_only = read_only_;
  engine_.OpenFileBlock(fb, name, mode);
  // Only a writable data set creates a missing fileblock, and only when the open failed with
  // file-not-found; the new fileblock is then opened with the same mode.
  if (!read_only_ && !engine_.StoreOk() && engine_.StoreError() == storage::err::kFileNotFound) {
    engine_.CreateFileBlock(name, record_length, num_keys, keys);
    if (engine_.StoreOk()) {
      if (created != nullptr) *created = true;
      engine_.OpenFileBlock(fb, name, mode);
    }
  }
  // Any failure leaves fb null, so a later call tries to open it again.
  if (!engine_.StoreOk()) fb = nullptr;
  return engine_.StoreOk();
}

bool ClubDataSet::OpenMemberFile() {
  const Layout& l = MemberLayout();
  return OpenFile(member_, files_.member_data, files_.member_index, l.record_length, l.num_keys, l.keys,
                  nullptr);
}

bool ClubDataSet::OpenItemFile(bool write_change_file) {
  const Layout& l = ItemLayout();
  bool created = false;
  const bool ok =
      OpenFile(item_, files_.item_data, files_.item_index, l.record_length, l.num_keys, l.keys, &created);
  // The change file is written only for a newly created item fileblock; the engine status is saved
  // around it so the caller still sees the open's status.
  if (created && write_change_file) {
    const storage::StoreStatus status = engine_.SaveStatus();
    WriteChangeFile();
    engine_.RestoreStatus(status);
  }
  return ok;
}

bool ClubDataSet::OpenBookkeepingFile() {
  const Layout& l = BookkeepingLayout();
  return OpenFile(bookkeeping_, files_.bookkeeping_data, files_.bookkeeping_index, l.record_length,
                  l.num_keys, l.keys, nullptr);
}

bool ClubDataSet::OpenGlobalFile() {
  const Layout& l = GlobalLayout();
  return OpenFile(global_, files_.global_data, files_.global_index, l.record_length, l.num_keys, l.keys,
                  nullptr);
}

bool ClubDataSet::CloseFile(FileBlock*& fb) {
  bool ok = true;
  // Records and the fileblock are unlocked before closing; fb becomes null even when it was not
  // open.
  if (fb != nullptr && engine_.FileBlockOpen(fb)) {
    engine_.UnlockAllRecords(fb);
    engine_.UnlockFileBlock(fb);
    engine_.CloseFileBlock(fb);
    ok = engine_.StoreOk();
  }
  fb = nullptr;
  return ok;
}

bool ClubDataSet::CloseMemberFile() { return CloseFile(member_); }
bool ClubDataSet::CloseItemFile() { return CloseFile(item_); }
bool ClubDataSet::CloseBookkeepingFile() { return CloseFile(bookkeeping_); }
bool ClubDataSet::CloseGlobalFile() { return CloseFile(global_); }

void ClubDataSet::WriteChangeFile() {
  std::uint8_t record[kChangeFileSize] = {};
  // Value 1 goes to byte 0 and value 2 to byte 4, little-endian, the rest stays zero, and the
  // whole record is then scrambled.
  PutLe32(record, change_value1_);
  PutLe32(record + 4, change_value2_);
  ScrambleBuffer(record, kChangeFileSize, kChangeFileSeed);
  std::unique_ptr<platform::File> file;
  // If the file cannot be created, nothing is written and no error reaches the caller; the write
  // and close results are ignored too.
  if (!env_.CreateFile(data_directory_ + files_.change_file, &file).ok()) return;
  std::size_t put = 0;
  static_cast<void>(file->WriteAt(0, record, kChangeFileSize, &put));
  static_cast<void>(file->Close());
}

// ---- network locking ----

bool ClubDataSet::BeginWrite(FileBlock* fb) {
  bool was_locked = false;
  LockForWrite(fb, &was_locked);
  return was_locked;
}

bool ClubDataSet::LockForWrite(FileBlock* fb, bool* was_locked) {
  *was_locked = false;
  // Outside network mode, or without an open fileblock, there is nothing to lock and the call
  // succeeds.
  if (!network_mode_ || fb == nullptr || !engine_.FileBlockOpen(fb)) return true;
  *was_locked = engine_.FileBlockLocked(fb);
  // A lock the caller already holds is kept, and EndWrite later leaves it in place.
  if (*was_locked) return true;
  engine_.LockFileBlock(fb);
  return engine_.StoreOk();
}

void ClubDataSet::EndWrite(FileBlock* fb, bool was_locked) {
  // Unlocks only a lock that LockForWrite took itself.
  if (!network_mode_ || fb == nullptr || was_locked) return;
  engine_.UnlockFileBlock(fb);
}

// ---- shared read, write-back and add ----

ReadStatus ClubDataSet::ReadHostRecord(FileBlock* fb, std::int32_t reference, HostRecord& buffer) {
  // Cleared so bytes beyond the read length are zero.
  buffer.Clear();
  std::size_t length = 0;
  // At most kMaxRead bytes are read, even into a larger buffer.
  engine_.GetVariableRecord(fb, reference, buffer.data(), std::min(buffer.size(), fmt::kMaxRead), length);
  const bool ok = engine_.StoreOk();
  // A record too long for the read ends as kTooLong, yet the bytes that did arrive are unscrambled
  // and kept.
  const bool too_long = engine_.StoreError() == storage::err::kRecordSize;
  length = std::min(length, buffer.size());
  ScrambleRecord(buffer.data(), static_cast<std::int64_t>(length));
  buffer.SetScrambled(false);
  last_read_length_ = length;
  if (ok) return ReadStatus::kOk;
  return too_long ? ReadStatus::kTooLong : ReadStatus::kFailed;
}

ClubDataSet::KeysMoved ClubDataSet::MaintainKeys(FileBlock* fb, std::int32_t reference,
                                                 const std::vector<KeyChange>& keys,
                                                 std::vector<KeyChange>* moved) {
  moved->clear();
  bool ok = true;
  // Whether key_number holds the entry (text, reference).
  auto holds = [&](int key_number, const storage::Key& text) {
    std::int32_t found = reference;
    storage::Key key = text;
    engine_.FindKeyAndRef(fb, key_number, found, key);
    // The search starts at (text, reference) and counts only if the engine lands on exactly that
    // pair.
    return engine_.StoreOk() && found == reference && key == text;
  };
  // An I/O failure at change k: an operation that failed may have done its
  // part or not, so k and every key moved before it are put back by what
  // they hold.
  auto move_back = [&](const KeyChange& k) {
    moved->push_back(k);
    // Walked newest first, so entries are restored in the reverse of the order in which they were
    // moved.
    for (auto it = moved->rbegin(); it != moved->rend(); ++it) {
      if (!it->new_key.empty() && holds(it->key_number, it->new_key)) {
        engine_.DeleteKey(fb, it->key_number, reference, it->new_key);
      }
      if (!it->old_key.empty() && !holds(it->key_number, it->old_key)) {
        engine_.AddKey(fb, it->key_number, reference, it->old_key);
      }
    }
    moved->clear();
    // After a rollback no key counts as moved.
    return KeysMoved::kNone;
  };
  for (const KeyChange& k : keys) {
    // Unchanged keys are skipped and not recorded in moved.
    if (k.old_key == k.new_key) continue;
    if (!k.old_key.empty()) {
      engine_.DeleteKey(fb, k.key_number, reference, k.old_key);
      if (engine_.StoreError() == storage::err::kDeleteNotFound) {
        // The old entry was missing; no second entry for the record.
        ok = false;
        continue;
      }
      if (!engine_.StoreOk()) return move_back(k);
    }
    if (!k.new_key.empty()) {
      engine_.AddKey(fb, k.key_number, reference, k.new_key);
      if (!engine_.StoreOk()) {
        // kKeyPresent means another record holds the new key: this change is given up with kSome,
        // while any other failure rolls every key back.
        const bool taken = engine_.StoreError() == storage::err::kKeyPresent;
        // Put the old entry back, so that the record stays reachable.
        if (!k.old_key.empty()) engine_.AddKey(fb, k.key_number, reference, k.old_key);
        if (!taken) return move_back(k);
        ok = false;
        continue;
      }
    }
    moved->push_back(k);
  }
  // Example: three changes where one old entry was missing give kSome, with the other two in
  // moved.
  return ok ? KeysMoved::kAll : KeysMoved::kSome;
}

bool ClubDataSet::StoredBytes(FileBlock* fb, std::int32_t reference, std::string* bytes) {
  // The bytes are left as stored, still scrambled, so WriteBack can compare them with its
  // scrambled buffer and write them back unchanged.
  bytes->resize(fmt::kMaxRead);
  std::size_t length = 0;
  engine_.GetVariableRecord(fb, reference, bytes->data(), bytes->size(), length);
  bytes->resize(std::min(length, bytes->size()));
  return engine_.StoreOk();
}

bool ClubDataSet::WriteBack(FileBlock* fb, HostRecord& record, std::int32_t reference, std::size_t length,
                            const std::vector<KeyChange>& keys, bool keys_first) {
  // The engine status is restored at the end; the outcome is reported only by the return value.
  const storage::StoreStatus status = engine_.SaveStatus();
  bool was_locked = false;
  bool ok = LockForWrite(fb, &was_locked);
  if (ok) {
    // The record as stored, put back when it or its keys cannot be written.
    std::string before;
    // before is the scrambled stored form, ready to be written back as it is.
    const bool have_before = StoredBytes(fb, reference, &before);
    std::vector<KeyChange> moved;
    KeysMoved keys_moved = KeysMoved::kAll;
    if (keys_first) {
      // With keys first, kSome still writes the record but reports failure; kNone (keys rolled
      // back) skips the write.
      keys_moved = MaintainKeys(fb, reference, keys, &moved);
      ok = keys_moved == KeysMoved::kAll;
    }
    if (keys_moved != KeysMoved::kNone) {
      record.SetScrambled(true);
      // Scrambled in place for the write and unscrambled again below, so the caller's buffer ends
      // as it began.
      ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
      engine_.PutVariableRecord(fb, reference, record.data(), length);
      ok = ok && engine_.StoreOk();
      // A write that failed after the record was in place (while releasing
      // its old sections) stored it all the same.
      std::string after;
      // The comparison must run while the buffer is still scrambled, as the stored bytes are.
      const bool stored =
          engine_.StoreOk() ||
          (StoredBytes(fb, reference, &after) &&
           after == std::string_view(reinterpret_cast<const char*>(record.data()), length));
      ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
      record.SetScrambled(false);
      // A write cut short may have left a record that is neither: the old
      // one goes back.
      if (!stored && have_before && after != before) {
        engine_.PutVariableRecord(fb, reference, before.data(), before.size());
      }
      if (!stored && keys_first) {
        std::vector<KeyChange> back;
        // Each moved change is reversed by swapping its old and new key.
        for (const KeyChange& k : moved) back.push_back({k.key_number, k.new_key, k.old_key});
        static_cast<void>(MaintainKeys(fb, reference, back, &moved));
      }
      if (stored && !keys_first) {
        keys_moved = MaintainKeys(fb, reference, keys, &moved);
        if (keys_moved != KeysMoved::kAll) ok = false;
        // The keys were moved after the write but then rolled back, so the old record goes back to
        // match its old keys again.
        if (keys_moved == KeysMoved::kNone && have_before) {
          engine_.PutVariableRecord(fb, reference, before.data(), before.size());
        }
      }
    }
    // Flushed on every path once the lock was obtained.
    engine_.FlushFileBlock(fb);
    ok = ok && engine_.StoreOk();
  }
  EndWrite(fb, was_locked);
  // When this call took the lock, the unlock's status also decides the result.
  if (network_mode_ && !was_locked) ok = ok && engine_.StoreOk();
  engine_.RestoreStatus(status);
  return ok;
}

bool ClubDataSet::AddHostRecord(FileBlock* fb, HostRecord& record, std::size_t length,
                                const std::vector<NewKey>& keys, bool undo, std::int32_t* reference) {
  const storage::StoreStatus status = engine_.SaveStatus();
  *reference = 0;
  bool was_locked = false;
  bool ok = LockForWrite(fb, &was_locked);
  if (ok) {
    record.SetScrambled(true);
    // Scrambled for the add and unscrambled right after, whatever the outcome.
    ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
    engine_.AddVariableRecord(fb, *reference, record.data(), length);
    ok = engine_.StoreOk();
    ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
    record.SetScrambled(false);
    if (ok) {
      std::vector<const NewKey*> added;
      for (const NewKey& k : keys) {
        if (k.key.empty()) continue;
        engine_.AddKey(fb, k.key_number, *reference, k.key);
        if (!engine_.StoreOk()) {
          ok = false;
          break;
        }
        // Added keys are remembered so that an undo removes exactly those.
        added.push_back(&k);
      }
      // With undo, the added keys are deleted newest first, then the record, and reference returns
      // to 0; without undo the record stays with the keys added so far and only the failure is
      // reported.
      if (!ok && undo) {
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
          engine_.DeleteKey(fb, (*it)->key_number, *reference, (*it)->key);
        }
        engine_.DeleteVariableRecord(fb, *reference);
        *reference = 0;
      }
    }
    engine_.FlushFileBlock(fb);
    ok = ok && engine_.StoreOk();
  }
  EndWrite(fb, was_locked);
  if (network_mode_ && !was_locked) ok = ok && engine_.StoreOk();
  engine_.RestoreStatus(status);
  return ok;
}

}  // namespace zoz::hostdata
