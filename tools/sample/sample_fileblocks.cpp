// The fileblocks of a sample installation, written with the club data
// set's own procedures; the record kinds the conversion never touches (and
// which the data set therefore cannot add) are added here with the same
// steps: stamped header, scrambled from offset 6, keys after the record.
//
// Bytes the sample sets that PC-CLB keeps in fields this system does not
// name (all carried unchanged by the tool):
//
//   member (kind 1)         1000  str[40]  street and house number
//                           1041  str[5]   postcode
//                           1047  str[40]  town
//   bookkeeping (6, 8, 9)    250  int32    amount in cents
//                            254  int32    booking date (DayNumber)
//   item, other kinds         35  str[60]  title; key 1: kind, the first
//                                          34 characters of the title in
//                                          capitals; stored length 96
//   bookkeeping, other kinds       the fields of the keys as for kinds 6,
//                                  8 and 9, the date at 254; stored length
//                                  300
//   global, kind 31           35  str[8]   a bank code; no key; stored 75
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "hostdata/club_data.h"
#include "hostdata/global_settings_format.h"
#include "hostdata/scramble.h"
#include "sample/sample_parts.h"

namespace zoz::sample {
namespace {

using hostdata::AccountingRecord;
using hostdata::BankDetails;
using hostdata::ClubDataSet;
using hostdata::HostRecord;

// Byte offsets and sizes inside the unscrambled records, matching the table at the top of the
// file. Setters with explicit positions write at these offsets.
constexpr std::size_t kStreet = 1000;
constexpr std::size_t kPostcode = 1041;
constexpr std::size_t kTown = 1047;
constexpr std::size_t kAmount = 250;
constexpr std::size_t kDate = 254;
constexpr std::size_t kItemTitle = 35;
constexpr std::size_t kItemTitleCapacity = 60;
constexpr std::size_t kItemLength = 96;
constexpr std::size_t kOtherBookingLength = 300;

// Files held in memory while the sample's fileblocks are written, and
// written out whole when their last handle closes: a sample is written once
// into a fresh directory, and the engine's flush after every single write
// (index pages, headers, the operating system's buffers) would otherwise
// dominate the time of a large build. Handles of one path share one
// buffer; share modes and locks are those of the real files underneath.
struct FileBuffer {
  // The whole file content. It starts as the real file's bytes and grows through writes past its
  // end.
  std::string bytes;
  // Set by writes and truncation. Close writes the buffer back only while this is set.
  bool dirty = false;
};

// A handle that reads and writes the shared buffer instead of the real file. Only Close and the
// lock calls reach the real file.
class BufferedFile : public platform::File {
 public:
  BufferedFile(std::unique_ptr<platform::File> file, std::shared_ptr<FileBuffer> buffer)
      : file_(std::move(file)), buffer_(std::move(buffer)) {}
  ~BufferedFile() override { Close(); }

  // A position at or past the end yields zero bytes with an Ok status. For example, reading 10
  // bytes at position 8 of a 12-byte buffer returns 4.
  platform::IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
    if (!open_) return Invalid();
    const std::string& bytes = buffer_->bytes;
    const std::size_t from = pos < bytes.size() ? static_cast<std::size_t>(pos) : bytes.size();
    *got = n < bytes.size() - from ? n : bytes.size() - from;
    std::memcpy(buf, bytes.data() + from, *got);
    return platform::IoStatus::Ok();
  }
  platform::IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n,
                             std::size_t* put) override {
    if (!open_) return Invalid();
    std::string& bytes = buffer_->bytes;
    // Writing past the end fills the gap with zero bytes before copying. For example, 3 bytes at
    // position 10 of a 4-byte buffer grow it to 13.
    if (bytes.size() < pos + n) bytes.resize(static_cast<std::size_t>(pos + n), '\0');
    std::memcpy(bytes.data() + pos, buf, n);
    *put = n;
    buffer_->dirty = true;
    return platform::IoStatus::Ok();
  }
  // Read and Write advance the handle's own position, which is not shared with other handles of
  // the same path.
  platform::IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
    platform::IoStatus status = ReadAt(position_, buf, n, got);
    if (status.ok()) position_ += *got;
    return status;
  }
  platform::IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
    platform::IoStatus status = WriteAt(position_, buf, n, put);
    if (status.ok()) position_ += *put;
    return status;
  }
  platform::IoStatus Seek(std::uint64_t pos) override {
    position_ = pos;
    return open_ ? platform::IoStatus::Ok() : Invalid();
  }
  platform::IoStatus Tell(std::uint64_t* pos) override {
    *pos = position_;
    return open_ ? platform::IoStatus::Ok() : Invalid();
  }
  platform::IoStatus Size(std::uint64_t* size) override {
    *size = buffer_->bytes.size();
    return open_ ? platform::IoStatus::Ok() : Invalid();
  }
  platform::IoStatus Truncate(std::uint64_t pos) override {
    if (!open_) return Invalid();
    buffer_->bytes.resize(static_cast<std::size_t>(pos), '\0');
    buffer_->dirty = true;
    return platform::IoStatus::Ok();
  }
  // Does nothing beyond the open check, because nothing reaches the real file before Close.
  platform::IoStatus Flush() override { return open_ ? platform::IoStatus::Ok() : Invalid(); }
  platform::IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
    return file_->Lock(offset, length);
  }
  platform::IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
    return file_->Unlock(offset, length);
  }
  // Closing a dirty buffer writes all of it at offset 0, then truncates the real file to the
  // buffer's length so no leftover bytes remain. The buffer becomes clean only if both steps
  // succeed. A write error is reported ahead of the close status, and a second Close returns
  // Invalid.
  platform::IoStatus Close() override {
    if (!open_) return Invalid();
    open_ = false;
    platform::IoStatus status = platform::IoStatus::Ok();
    if (buffer_->dirty) {
      std::size_t put = 0;
      status = file_->WriteAt(0, buffer_->bytes.data(), buffer_->bytes.size(), &put);
      if (status.ok()) status = file_->Truncate(buffer_->bytes.size());
      if (status.ok()) buffer_->dirty = false;
    }
    platform::IoStatus closed = file_->Close();
    // Once every handle of a path has dropped its pointer, the buffer is freed and the map's weak
    // entry expires. The next OpenFile then rereads the real file.
    buffer_.reset();  // the last handle frees the buffer
    return status.ok() ? closed : status;
  }

 private:
  static platform::IoStatus Invalid() {
    return platform::IoStatus(platform::IoError::kInvalidHandle, 0);
  }

  std::unique_ptr<platform::File> file_;
  std::shared_ptr<FileBuffer> buffer_;
  std::uint64_t position_ = 0;
  bool open_ = true;
};

// Wraps another Env so that files opened or created through it are buffered in memory. All other
// calls pass through to the target.
class BufferedEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  platform::IoStatus OpenFile(const std::string& path, platform::Access access,
                              platform::Share share, std::unique_ptr<platform::File>* file) override {
    // The real file is opened for reading and writing so that the buffer
    // can be written back through it.
    std::unique_ptr<platform::File> real;
    // Tries read-write first. A read-only request that is refused for writing falls back to
    // read-only, and then a write-back on close would fail at the real file.
    platform::IoStatus status = target()->OpenFile(path, platform::Access::kReadWrite, share, &real);
    if (!status.ok() && access == platform::Access::kReadOnly) {
      status = target()->OpenFile(path, access, share, &real);
    }
    if (!status.ok()) return status;
    // Reuses the buffer of a handle still open on the same path, so all handles see each other's
    // writes.
    std::shared_ptr<FileBuffer> buffer = buffers_[path].lock();
    if (buffer == nullptr) {
      buffer = std::make_shared<FileBuffer>();
      buffers_[path] = buffer;
      std::uint64_t size = 0;
      status = real->Size(&size);
      // The buffer is loaded only when no live buffer exists. A failed size or read returns the
      // error, and the partly filled buffer is dropped with the local pointer.
      buffer->bytes.resize(static_cast<std::size_t>(size));
      std::size_t got = 0;
      if (status.ok()) status = real->ReadAt(0, buffer->bytes.data(), buffer->bytes.size(), &got);
      if (!status.ok()) return status;
    }
    *file = std::make_unique<BufferedFile>(std::move(real), buffer);
    return platform::IoStatus::Ok();
  }
  platform::IoStatus CreateFile(const std::string& path,
                                std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> real;
    platform::IoStatus status = target()->CreateFile(path, &real);
    if (!status.ok()) return status;
    // A created file starts with an empty buffer that replaces any previous map entry. Handles
    // still open on the old buffer keep it.
    auto buffer = std::make_shared<FileBuffer>();
    buffers_[path] = buffer;
    *file = std::make_unique<BufferedFile>(std::move(real), buffer);
    return platform::IoStatus::Ok();
  }

 private:
  // The buffers of the files open now; a buffer lives as long as a handle.
  std::map<std::string, std::weak_ptr<FileBuffer>> buffers_;
};

// Converts a stored connection into BankDetails. The carried bytes are copied from offset 112 on
// after the named fields are set, one byte per carried byte.
BankDetails DetailsOf(const StoredConnection& c) {
  BankDetails details;
  details.SetBankCode(c.fields.bank_code);
  details.SetAccountNumber(c.fields.account);
  details.SetBankName(c.fields.bank_name);
  details.SetBic(c.fields.bic);
  details.SetIban(c.fields.iban);
  for (std::size_t i = 0; i < c.carried.size(); ++i) details.data()[112 + i] = c.carried[i];
  return details;
}

// Adds a record of a kind the data set does not write, with its keys.
bool AddOtherRecord(ClubDataSet& data, storage::FileBlock* fb, HostRecord& record,
                    std::size_t length, const std::vector<std::pair<int, storage::Key>>& keys) {
  // BeginWrite reports whether the file was already locked, and EndWrite gets that answer back so
  // it restores the same state. EndWrite runs on every path.
  storage::Storage& engine = data.engine();
  const bool was_locked = data.BeginWrite(fb);
  // The record is stored scrambled. The second ScrambleRecord call below restores the plain bytes,
  // so the caller's record stays readable for building keys.
  hostdata::ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
  record.SetScrambled(true);
  std::int32_t reference = 0;
  engine.AddVariableRecord(fb, reference, record.data(), length);
  bool ok = engine.StoreOk();
  hostdata::ScrambleRecord(record.data(), static_cast<std::int64_t>(length));
  record.SetScrambled(false);
  // Each key points at the reference just stored. Empty keys are skipped, and after the first
  // failure no further keys are added.
  for (const auto& [number, key] : keys) {
    if (!ok || key.empty()) continue;
    engine.AddKey(fb, number, reference, key);
    ok = engine.StoreOk();
  }
  data.EndWrite(fb, was_locked);
  return ok;
}

// The global file belongs to club "0". Kind-30 codes go through the data set's own AddBankCode;
// any other kind is stamped and stored raw, without keys, at that kind's stored length.
bool WriteGlobal(ClubDataSet& data, const std::vector<PrivateBankCode>& codes) {
  data.SelectClub("0");
  if (!data.OpenGlobalFile()) return false;
  bool ok = true;
  for (const PrivateBankCode& entry : codes) {
    hostdata::BankCodeRecord record;
    record.SetKind(entry.kind);
    record.SetBankCode(entry.code);
    if (entry.kind == 30) {
      record.SetBankName(entry.name);
      // The ok && form skips all later writes after the first failure, but the loop still runs to
      // the end and the file is always closed.
      ok = ok && data.AddBankCode(record);
    } else {
      hostdata::StampHeader(record);
      ok = ok && AddOtherRecord(data, data.global_file(), record,
                                hostdata::GlobalStoredLength(entry.kind), {});
    }
  }
  data.CloseGlobalFile();
  return ok;
}

// Items of kind 2 or 32 are written as club accounts with the same details as old and new values.
// Every other kind is stored here with a title and key 1.
bool WriteItems(ClubDataSet& data, const ClubData& club) {
  if (!data.OpenItemFile(true)) return false;
  bool ok = true;
  for (const ItemData& item : club.items) {
    if (item.kind == 2 || item.kind == 32) {
      const BankDetails details = DetailsOf(item.account);
      ok = ok && data.WriteClubAccount(item.kind == 32, details, details);
      continue;
    }
    hostdata::ClubAccountRecord record;
    record.SetKind(item.kind);
    hostdata::StampHeader(record);
    record.SetShortStringAt(kItemTitle, kItemTitleCapacity, item.title);
    // Key 1 is the kind as one byte, followed by at most 34 capitals of the title. For example, a
    // title "Beitrag" gives the kind byte plus "BEITRAG".
    const storage::Key key =
        Text(1, static_cast<char>(item.kind)) + UpperText(item.title).substr(0, 34);
    ok = ok && AddOtherRecord(data, data.item_file(), record, kItemLength, {{1, key}});
  }
  data.CloseItemFile();
  return ok;
}

// Kind-1 members go through AddMember. Kind-200 member lists are stored here with keys 3 to 7,
// which are built from the finished record.
bool WriteMembers(ClubDataSet& data, const ClubData& club) {
  if (!data.OpenMemberFile()) return false;
  bool ok = true;
  for (const MemberData& member : club.members) {
    hostdata::MemberRecord record;
    record.SetKind(1);
    record.SetMemberNumber(member.number);
    // The stored name is "surname, first name", for example "Müller, Jörg".
    record.SetName(member.person.surname + ", " + member.person.first_name);
    record.SetBankCode(member.bank.fields.bank_code);
    record.SetAccountNumber(member.bank.fields.account);
    record.SetBankName(member.bank.fields.bank_name);
    record.SetBic(member.bank.fields.bic);
    record.SetIban(member.bank.fields.iban);
    record.SetCollectionAccount(DetailsOf(member.collection));
    record.SetStatusCode(member.status_code);
    record.SetKey4Number(member.key4_number);
    record.SetKey7Number(member.key7_number);
    // The address fields go into bytes the data set does not name, at fixed offsets with fixed
    // capacities: 40, 5 and 40.
    record.SetShortStringAt(kStreet, 40, member.person.street);
    record.SetShortStringAt(kPostcode, 5, member.person.postcode);
    record.SetShortStringAt(kTown, 40, member.person.town);
    if (member.upgraded) {
      record.data()[hostdata::member_format::kUpgradeMark] = hostdata::member_format::kUpgradeMarkValue;
    }
    std::int32_t reference = 0;
    ok = ok && data.AddMember(record, &reference);
  }
  for (const MemberListData& list : club.member_lists) {
    hostdata::MemberRecord record;
    record.SetKind(200);
    hostdata::StampMemberHeader(record);
    record.SetKind200Number(list.number);
    record.SetMemberNumber(list.member_number);
    record.SetName(list.name);
    record.SetSecondName(list.second_name);
    record.SetSortValues(list.sort1, list.sort2);
    std::vector<std::pair<int, storage::Key>> keys;
    for (int k = 3; k <= 7; ++k) keys.emplace_back(k, hostdata::MemberKey(record, k));
    ok = ok && AddOtherRecord(data, data.member_file(), record,
                              hostdata::MemberStoredLength(200), keys);
  }
  data.CloseMemberFile();
  return ok;
}

// Kinds that IsPackedAccountingKind accepts are written through WriteAccountingRecord. All others
// are stamped, marked with the user name, and stored here with keys 1 to 5.
bool WriteBookings(ClubDataSet& data, const ClubData& club) {
  if (!data.OpenBookkeepingFile()) return false;
  bool ok = true;
  for (const BookingData& booking : club.bookings) {
    AccountingRecord record;
    record.SetKind(booking.kind);
    record.SetEntryNumber(booking.entry_number);
    record.SetKey2Name(booking.name);
    record.SetKey3Number(booking.voucher);
    record.SetKey4Prefix(booking.account_prefix);
    record.SetKey4Number(booking.account_number);
    record.SetKey5Text(booking.text);
    // The date is set before the branch, so both paths store it at kDate.
    record.SetInt32At(kDate, booking.date);
    if (hostdata::IsPackedAccountingKind(booking.kind)) {
      record.SetParty(DetailsOf(booking.party));
      record.SetInt32At(kAmount, booking.amount_cents);
      for (std::size_t l = 0; l < booking.lines.size(); ++l) record.SetLine(l, booking.lines[l]);
      record.SetFreeText(booking.free_text);
      // old is a copy of the finished record, so the data set receives identical old and new
      // values.
      const AccountingRecord old = record;
      ok = ok && data.WriteAccountingRecord(booking.kind, old, record, 0);
      continue;
    }
    hostdata::StampHeader(record);
    record.SetChangedBy(data.user_name());
    std::vector<std::pair<int, storage::Key>> keys;
    for (int k = 1; k <= 5; ++k) keys.emplace_back(k, hostdata::AccountingKey(record, k));
    ok = ok && AddOtherRecord(data, data.bookkeeping_file(), record, kOtherBookingLength, keys);
  }
  data.CloseBookkeepingFile();
  return ok;
}

// The global settings with the two values a new change file takes.
hostdata::HostEnvironment HostFor(const Text& data_directory, const FileblockOptions& options) {
  hostdata::HostEnvironment host;
  host.data_directory = data_directory;
  host.network_mode = options.network_mode;
  host.save_mode = options.save_mode;
  std::uint8_t* settings = host.global_settings.data();
  const std::pair<std::size_t, std::int32_t> values[] = {
      {hostdata::global_settings_format::kChangeFileValue1, options.change_value1},
      {hostdata::global_settings_format::kChangeFileValue2, options.change_value2}};
  for (const auto& [offset, value] : values) {
    // Example: 0x01020304 is stored as 04 03 02 01. A negative value is stored in its
    // two's-complement form through the uint32 cast.
    for (int i = 0; i < 4; ++i) {
      settings[offset + i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    }
  }
  return host;
}

}  // namespace

class FileblockWriter::Impl {
 public:
  // Members are built in declaration order: the buffered env, the engine on top of it, then the
  // data set on both. The members must stay in that order.
  Impl(platform::Env& env, const Text& data_directory, const FileblockOptions& options)
      : fast_(&env), engine_(fast_),
        started_(hostdata::OpenHostStorage(engine_, options.network_mode)),
        data_(fast_, engine_, HostFor(data_directory, options), hostdata::InstallationCodes{}) {
    data_.SetUserName(options.user_name);
  }
  // All four data set files are closed before the engine is shut down. The engine shutdown happens
  // only if it started.
  ~Impl() {
    data_.CloseMemberFile();
    data_.CloseItemFile();
    data_.CloseBookkeepingFile();
    data_.CloseGlobalFile();
    if (started_) hostdata::CloseHostStorage(engine_);
  }

  // Every public write checks this first, so a failed engine start turns each write into an error
  // message.
  bool Started(Text* error) {
    if (!started_) *error = "cannot start the storage engine";
    return started_;
  }
  ClubDataSet& data() { return data_; }

 private:
  BufferedEnv fast_;
  storage::Storage engine_;
  bool started_;
  ClubDataSet data_;
};

FileblockWriter::FileblockWriter(platform::Env& env, const Text& data_directory,
                                 const FileblockOptions& options)
    : impl_(std::make_unique<Impl>(env, data_directory, options)) {}
FileblockWriter::~FileblockWriter() = default;

// Writes the private bank codes into the global fileblock; any failure gives one general error
// message.
bool FileblockWriter::WriteGlobal(const std::vector<PrivateBankCode>& codes, Text* error) {
  if (!impl_->Started(error)) return false;
  if (sample::WriteGlobal(impl_->data(), codes)) return true;
  *error = "cannot write the global fileblock";
  return false;
}

bool FileblockWriter::WriteClub(const ClubData& club, Text* error) {
  if (!impl_->Started(error)) return false;
  ClubDataSet& data = impl_->data();
  // Selects the club before its files are opened. Items, members and bookings are then written in
  // that order, stopping at the first failure.
  data.SelectClub(club.number);
  if (WriteItems(data, club) && WriteMembers(data, club) && WriteBookings(data, club)) return true;
  *error = "cannot write the fileblocks of club " + club.number;
  return false;
}

}  // namespace zoz::sample
