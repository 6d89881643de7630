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

constexpr std::string_view kExtension = "clb"_cp;
constexpr std::size_t kUserNameLength = 10;

// Creation parameters: data section length, keys (length / duplicates).
struct Layout {
  std::int32_t record_length;
  int num_keys;
  KeyDescriptions keys;
};

KeyDescriptions Keys(std::initializer_list<KeyDescription> list) {
  KeyDescriptions keys{};
  std::size_t i = 0;
  for (const KeyDescription& k : list) keys[i++] = k;
  return keys;
}

const Layout& MemberLayout() {
  static const Layout layout{768, 7,
                             Keys({{11, false}, {15, true}, {11, true}, {11, true}, {35, true}, {12, true},
                                   {15, true}})};
  return layout;
}
const Layout& ItemLayout() {
  static const Layout layout{256, 1, Keys({{35, true}})};
  return layout;
}
const Layout& BookkeepingLayout() {
  static const Layout layout{256, 5, Keys({{20, false}, {15, true}, {15, true}, {15, true}, {15, true}})};
  return layout;
}
const Layout& GlobalLayout() {
  static const Layout layout{128, 1, Keys({{10, false}})};
  return layout;
}

void PutLe32(std::uint8_t* at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

bool OpenHostStorage(storage::Storage& engine, bool network_mode) {
  const int buffers = engine.InitStorage(network_mode ? storage::kNetwork : storage::kSingleUser,
                                         kHostPageBuffers);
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
  user_name_ = Text(user_name.substr(0, kUserNameLength));
}

// ---- club selection ----

void ClubDataSet::SelectClub(std::string_view club_number) { files_ = MakeClubFiles(prefix_, club_number); }

bool ClubDataSet::ReadClubSettings() {
  std::fill(club_settings_.begin(), club_settings_.end(), std::uint8_t{0});
  club_settings_read_ = 0;
  std::unique_ptr<platform::File> file;
  const std::string path = data_directory_ + files_.club_settings;
  if (!env_.OpenFile(path, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) return false;
  std::size_t got = 0;
  const bool ok = file->ReadAt(0, club_settings_.data(), club_settings_.size(), &got).ok();
  got = std::min(got, club_settings_.size());
  ScrambleBuffer(club_settings_.data(), static_cast<std::int64_t>(got), 0);
  club_settings_read_ = got;
  static_cast<void>(file->Close());
  return ok;
}

// ---- fileblocks ----

bool ClubDataSet::OpenFile(FileBlock*& fb, const Text& data_name, const Text& index_name,
                           std::int32_t record_length, int num_keys, const KeyDescriptions& keys,
                           bool* created) {
  if (created != nullptr) *created = false;
  if (fb != nullptr) return true;
  engine_.SetDataExtension(kExtension);
  engine_.SetIndexExtension(kExtension);
  const Text name = FileBlockName(data_directory_, data_name, index_name);
  storage::OpenMode mode;
  mode.net = network_mode_;
  mode.save_mode = save_mode_;
  mode.read_only = read_only_;
  engine_.OpenFileBlock(fb, name, mode);
  if (!read_only_ && !engine_.StoreOk() && engine_.StoreError() == storage::err::kFileNotFound) {
    engine_.CreateFileBlock(name, record_length, num_keys, keys);
    if (engine_.StoreOk()) {
      if (created != nullptr) *created = true;
      engine_.OpenFileBlock(fb, name, mode);
    }
  }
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
  PutLe32(record, change_value1_);
  PutLe32(record + 4, change_value2_);
  ScrambleBuffer(record, kChangeFileSize, kChangeFileSeed);
  std::unique_ptr<platform::File> file;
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
  if (!network_mode_ || fb == nullptr || !engine_.FileBlockOpen(fb)) return true;
  *was_locked = engine_.FileBlockLocked(fb);
  if (*was_locked) return true;
  engine_.LockFileBlock(fb);
  return engine_.StoreOk();
}

void ClubDataSet::EndWrite(FileBlock* fb, bool was_locked) {
  if (!network_mode_ || fb == nullptr || was_locked) return;
  engine_.UnlockFileBlock(fb);
}

// ---- shared read, write-back and add ----

ReadStatus ClubDataSet::ReadHostRecord(FileBlock* fb, std::int32_t reference, HostRecord& buffer) {
  buffer.Clear();
  std::size_t length = 0;
  engine_.GetVariableRecord(fb, reference, buffer.data(), std::min(buffer.size(), fmt::kMaxRead), length);
  const bool ok = engine_.StoreOk();
  const bool too_long = engine_.StoreError() == storage::err::kRecordSize;
  length = std::min(length, buffer.size());
  ScrambleRecord(buffer.data(), static_cast<std::int64_t>(length));
  buffer.SetScrambled(false);
  last_read_length_ = length;
  if (ok) return ReadStatus::kOk;
  return too_long ? ReadStatus::kTooLong : ReadStatus::kFailed;
}

bool ClubDataSet::MaintainKeys(FileBlock* fb, std::int32_t reference, const std::vector<KeyChange>& keys) {
  bool ok = true;
  for (const KeyChange& k : keys) {
    if (k.old_key == k.new_key) continue;
    if (!k.old_key.empty()) {
      engine_.DeleteKey(fb, k.key_number, reference, k.old_key);
      if (!engine_.StoreOk()) {
        // The old entry stays; no second entry for the record.
        ok = false;
        continue;
      }
    }
    if (k.new_key.empty()) continue;
    engine_.AddKey(fb, k.key_number, reference, k.new_key);
    if (!engine_.StoreOk()) {
      ok = false;
      // Put the old entry back, so that the record stays reachable.
      if (!k.old_key.empty()) engine_.AddKey(fb, k.key_number, reference, k.old_key);
    }
  }
  return ok;
}

bool ClubDataSet::WriteBack(FileBlock* fb, HostRecord& record, std::int32_t reference, std::size_t length,
                            const std::vector<KeyChange>& keys, bool keys_first) {
  const storage::StoreStatus status = engine_.SaveStatus();
  bool was_locked = false;
  bool ok = LockForWrite(fb, &was_locked);
  if (ok) {
    if (keys_first) ok = MaintainKeys(fb, reference, keys);
    record.SetScrambled(true);
    ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
    engine_.PutVariableRecord(fb, reference, record.data(), length);
    const bool stored = engine_.StoreOk();
    ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
    record.SetScrambled(false);
    ok = ok && stored;
    if (!keys_first && !MaintainKeys(fb, reference, keys)) ok = false;
    engine_.FlushFileBlock(fb);
    ok = ok && engine_.StoreOk();
  }
  EndWrite(fb, was_locked);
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
        added.push_back(&k);
      }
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
