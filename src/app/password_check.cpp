// The administrator's authorisation: password file, time stamp, dialog.
#include "app/password_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/dates.h"
#include "common/system.h"
#include "hostdata/scramble.h"
#include "storage/le_bytes.h"

namespace zoz::app {
namespace {

namespace fmt = password_format;

// Wipes a buffer so that a password does not outlive its check in memory.
void WipeBytes(void* bytes, std::size_t n) {
  // The stores go through a volatile pointer so that the compiler cannot drop them as dead, even
  // when the buffer is freed or leaves scope right after.
  volatile auto* p = static_cast<volatile std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}

// All four must hold: the marker value, the exact kind, user names equal after upper-casing both,
// and an in-use byte of 0.
bool Matches(const PasswordHeader& header, std::string_view user_name, std::int16_t kind) {
  return header.Marker() == fmt::kMarkerValue && header.Kind() == kind &&
         UpperText(header.UserName()) == UpperText(user_name) && header.InUseByte() == 0;
}

}  // namespace

std::uint32_t PasswordHeader::Marker() const {
  return static_cast<std::uint32_t>(storage::LoadI32(&bytes_[fmt::kMarker]));
}
std::int16_t PasswordHeader::Kind() const {
  return static_cast<std::int16_t>(storage::LoadU16(&bytes_[fmt::kKind]));
}
Text PasswordHeader::UserName() const {
  // The name is length-prefixed. The byte at kUserName gives its length, capped at 18, so a length
  // byte of 200 still reads only the 18 bytes after it.
  const std::size_t length = std::min<std::size_t>(bytes_[fmt::kUserName], fmt::kUserNameCapacity);
  return Text(reinterpret_cast<const char*>(&bytes_[fmt::kUserName + 1]), length);
}
std::uint16_t PasswordHeader::DataLength() const { return storage::LoadU16(&bytes_[fmt::kDataLength]); }
std::uint8_t PasswordHeader::InUseByte() const { return bytes_[fmt::kInUse]; }

Text PasswordFileName(std::string_view data_directory, std::string_view installation_prefix) {
  return AddBackslash(data_directory) + Text(installation_prefix) + Text(kPasswordFileStem);
}

void WipeText(Text& text) {
  WipeBytes(text.data(), text.size());
  text.clear();
}

PasswordEntry ReadPasswordEntry(platform::Env& env, std::string_view user_name, std::int16_t kind,
                                std::string_view directory, std::string_view installation_prefix) {
  PasswordEntry entry;
  std::unique_ptr<platform::File> file;
  std::uint64_t size = 0;
  // A file that cannot be opened or sized gives an entry with found false.
  if (!env.OpenFile(PasswordFileName(directory, installation_prefix), platform::Access::kReadOnly,
                    platform::Share::kShared, &file)
           .ok() ||
      !file->Size(&size).ok()) {
    return entry;
  }
  std::uint64_t pos = 0;
  while (pos < size) {
    PasswordHeader header;
    std::size_t got = 0;
    // A header that cannot be read ends the search.
    if (!file->ReadAt(pos, header.data(), header.size(), &got).ok()) break;
    // pos moves past the header first, so it points at that header's data block both for skipping
    // and for reading.
    pos += header.size();
    // Header and block are unscrambled separately, each from seed 0; the length and match tests
    // read the unscrambled bytes.
    hostdata::ScrambleBuffer(header.data(), static_cast<std::int64_t>(header.size()), 0);
    const std::size_t length = header.DataLength();
    if (!Matches(header, user_name, kind)) {
      // Skipped by its length; a block beyond the end ends the search.
      pos += length;
      continue;
    }
    // The matching entry's block must fit its room, be read whole and hold
    // its password within itself; anything else counts as not found.
    std::uint8_t block[fmt::kPasswordRoom] = {};
    // A block length of 80 exceeds the 72-byte room and gives not found. A length of 0 is refused
    // too, since the block must hold at least its length byte.
    if (length >= 1 && length <= sizeof block &&
        file->ReadAt(pos, block, length, &got).ok() && got == length) {
      hostdata::ScrambleBuffer(block, static_cast<std::int64_t>(length), 0);
      const std::size_t password_length = block[0];
      // block[0] is the password's length. With a block length of 11, a value of 10 fits in bytes
      // 1 to 10; a value of 11 would need 12 bytes and counts as not found.
      if (password_length + 1 <= length) {
        entry.found = true;
        entry.header = header;
        entry.password.assign(reinterpret_cast<const char*>(block + 1), password_length);
      }
    }
    // The search ends at the first matching header whether or not its block was usable; later
    // entries are never tried.
    WipeBytes(block, sizeof block);
    break;
  }
  file->Close();
  return entry;
}

bool AskPassword(MainView& view, Text& entered) {
  Text typed;
  // Every intermediate copy of the typed text is wiped whether or not the dialog returned OK; only
  // entered keeps the result.
  const bool ok = view.AskPassword(typed);
  if (ok) {
    Text upper = UpperText(typed);
    entered = TrimText(upper);
    // For example, 12 typed characters keep the first 10.
    if (entered.size() > kPasswordEntryLength) entered.resize(kPasswordEntryLength);
    WipeText(upper);
  }
  WipeText(typed);
  return ok;
}

bool Authorise(platform::Env& env, MainView& view, Messages& messages,
               std::string_view data_directory, std::string_view installation_prefix,
               const hostdata::GlobalSettings& global_settings, CurrentUser& current_user) {
  PasswordEntry entry = ReadPasswordEntry(env, kAdministratorName, kAdministratorKind,
                                          data_directory, installation_prefix);
  if (!entry.found) {
    view.Log().AddLine(Text("Die Kennwort-Datei von PC-CLB konnte nicht gelesen werden!"_cp));
    return false;
  }
  // current_user is set before any prompt, so it holds the administrator's header even when the
  // check is later refused.
  current_user = entry.header;
  Text stored = TrimText(entry.password);
  WipeText(entry.password);
  // Every refusal below returns through this, so the stored password is wiped on each way out.
  const auto refuse = [&stored] {
    WipeText(stored);
    return false;
  };

  if (messages.ShowMessageNo(view, kConfirmRunMessage) != kBoxYes) return refuse();

  const DayNumber date = global_settings.StampDate();
  const std::int32_t time = global_settings.StampTime();
  if (!IsValidDate(date)) {
    messages.ShowMessageNo(view, kNoStampMessage);
    return refuse();
  }
  const DayNumber today = Today(env);
  // A stamp of an earlier day is stale, and on the same day it may be at most an hour old. At
  // 10:00 (36000 seconds), a stamp of 32399 is refused and one of 32400 accepted; a stamp dated
  // after today passes.
  if (date < today || (date == today && time < SecondsOfDay(env) - kStampMaxAgeSeconds)) {
    messages.SetPlaceholder(1, DateToText(date));
    messages.SetPlaceholder(2, TimeToText(time));
    messages.ShowMessageNo(view, kStaleStampMessage);
    return refuse();
  }

  // Asks again after each wrong password, with a beep each time; only Cancel ends the loop with a
  // refusal.
  for (;;) {
    view.Beep();
    Text entered;
    if (!AskPassword(view, entered)) return refuse();
    Text typed = TrimText(entered);
    WipeText(entered);
    // The result is kept in a local so that typed can be wiped before either return.
    const bool equal = typed == stored;
    WipeText(typed);
    if (equal) {
      WipeText(stored);
      return true;
    }
  }
}

}  // namespace zoz::app
