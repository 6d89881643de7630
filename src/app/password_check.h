// The administrator's authorisation before the conversion run, against
// PC-CLB's password file and the time stamp in PC-CLB's global settings.
//
// Password file: <data directory><installation prefix>215793_DKLXowpu.QXA,
// read only, a sequence of entries, each a 52-byte header followed by a data
// block of the length the header gives. Header and data block are scrambled
// each on its own (ScrambleBuffer, seed 0). Header, little-endian:
//
//   offset  size  content
//   ------  ----  ------------------------------------------------------
//        0     4  marker, 991718949 (bytes 25 6E 1C 3B in file order)
//        4     2  entry kind, int16 (1: the administrator entry)
//        6    19  user name, str[18], compared upper-cased
//       25     2  length L of the data block, uint16
//       27     1  0 for an entry in use
//       28    24  not used here
//
// Data block: L bytes holding the password as a short string. The matching
// entry's block must fit into 72 bytes and hold its password within itself.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/main_view.h"
#include "common/cp1252.h"
#include "common/messages.h"
#include "common/text.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"

namespace zoz::app {

namespace password_format {
inline constexpr std::size_t kHeaderSize = 52;
inline constexpr std::size_t kMarker = 0;
inline constexpr std::size_t kKind = 4;
inline constexpr std::size_t kUserName = 6;
inline constexpr std::size_t kUserNameCapacity = 18;
inline constexpr std::size_t kDataLength = 25;
inline constexpr std::size_t kInUse = 27;
inline constexpr std::uint32_t kMarkerValue = 991718949;  // 0x3B1C6E25
// Room for the matching entry's data block.
inline constexpr std::size_t kPasswordRoom = 72;
}  // namespace password_format

inline constexpr std::string_view kPasswordFileStem = "215793_DKLXowpu.QXA"_cp;
inline constexpr std::string_view kAdministratorName = "ADMIN"_cp;
inline constexpr std::int16_t kAdministratorKind = 1;
inline constexpr std::size_t kPasswordEntryLength = 10;

// Messages of the check.
inline constexpr int kConfirmRunMessage = 1;
inline constexpr int kNoStampMessage = 4;
inline constexpr int kStaleStampMessage = 5;
// The stamp may lie this many seconds back on the same day.
inline constexpr std::int32_t kStampMaxAgeSeconds = 3600;

// A header of the password file, unscrambled.
class PasswordHeader {
 public:
  PasswordHeader() { bytes_.fill(0); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return password_format::kHeaderSize; }

  std::uint32_t Marker() const;
  std::int16_t Kind() const;
  Text UserName() const;
  std::uint16_t DataLength() const;
  std::uint8_t InUseByte() const;

 private:
  std::array<std::uint8_t, password_format::kHeaderSize> bytes_;
};

// The header of the entry that matched; its user name signs the records
// that the run writes back.
using CurrentUser = PasswordHeader;

struct PasswordEntry {
  bool found = false;
  PasswordHeader header;
  Text password;  // the caller wipes it after use (WipeText)
};

// The full name of the password file.
Text PasswordFileName(std::string_view data_directory, std::string_view installation_prefix);

// Searches the password file in directory (with AddBackslash) for the first
// entry whose marker is right, whose kind is kind, whose user name equals
// user_name upper-cased, and whose in-use byte is 0; other entries are
// skipped by their data length. found only when the matching entry's data
// block fits its room, holds its password within itself and could be read;
// a header that cannot be read, or a block that cannot be skipped, ends the
// search with not found.
PasswordEntry ReadPasswordEntry(platform::Env& env, std::string_view user_name, std::int16_t kind,
                                std::string_view directory, std::string_view installation_prefix);

// The password dialog with view as owner: true and the entered text
// (trimmed, letters in capitals, at most 10 characters) on OK, false on
// Cancel.
bool AskPassword(MainView& view, Text& entered);

// Overwrites the text's bytes before emptying it.
void WipeText(Text& text);

// The whole check before the run; nothing on disk changes. Reads the
// administrator's entry (log line "Die Kennwort-Datei von PC-CLB konnte
// nicht gelesen werden!" and refused when not found), keeps its header in
// current_user, asks message 1 (refused unless Yes), tests the stamp of
// global_settings (message 4 for no valid date, message 5 with its date and
// time when older than an hour or of an earlier day: refused), then beeps
// and asks for the password until it matches (granted) or the user cancels
// (refused). The password is never written anywhere and not kept after the
// check.
bool Authorise(platform::Env& env, MainView& view, Messages& messages,
               std::string_view data_directory, std::string_view installation_prefix,
               const hostdata::GlobalSettings& global_settings, CurrentUser& current_user);

}  // namespace zoz::app
