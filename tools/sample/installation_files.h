// The files of a sample installation other than fileblocks, and its
// registry values.
//
// Password file (name: prefix, "215793_DKLXowpu.QXA"): a sequence of
// entries, each a 52-byte header and a data block, both scrambled on their
// own (ScrambleBuffer, seed 0):
//
//   header  offset  size  content
//              0      4   marker 991718949 (0x3B1C6E25), little-endian
//              4      2   entry kind, signed; 1 for the administrator
//              6     20   user name, short string of capacity 19
//             25      2   length L of the data block, unsigned
//             27      1   0 for an entry in use
//             28     24   zero
//   data block (L bytes): the password as a short string, then zeros
//
// Club settings file (prefix, club, "_Verein.CLB"): 52706 bytes scrambled
// with seed 0; the sample puts the club's name (short string of capacity
// 60) at offset 0 and its number (six digits, capacity 6) at offset 61.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"

namespace zoz::sample {

// Creates or replaces the file with bytes; false on any failure.
bool WriteWholeFile(platform::Env& env, const Text& path, std::string_view bytes);

inline constexpr std::int32_t kPasswordMarker = 991718949;
inline constexpr std::size_t kPasswordHeaderSize = 52;
inline constexpr std::size_t kPasswordBlockSize = 32;

struct PasswordEntry {
  std::int16_t kind = 1;
  Text user_name;  // at most 19 characters
  Text password;   // at most 71 characters
  bool in_use = true;
};
// The bytes of a password file holding the entries in order. A password
// longer than the standard block gets a block as long as it needs.
std::string PasswordFileBytes(const std::vector<PasswordEntry>& entries);

// The global settings of the sample: standard directories, modes, the two
// change-file values and the administrator's time stamp (date and seconds
// since midnight), returned scrambled as stored.
struct GlobalSettingsValues {
  std::vector<std::pair<hostdata::StandardDirectory, Text>> directories;  // with separator
  bool network_mode = false;
  bool save_mode = false;
  std::int32_t change_value1 = 0, change_value2 = 0;
  std::int32_t stamp_date = 0, stamp_time = 0;
};
std::string GlobalSettingsBytes(const GlobalSettingsValues& values);

std::string ClubSettingsBytes(const Text& club_number, const Text& club_name);

// ZOZAziror.ini with the section [FUSION].
std::string SettingsFileText(const Text& bank_code, const Text& bic, const Text& name);
// ZOZAzirorHinweis.txt.
std::string HintFileText(const Text& bank_name, const std::vector<Text>& merging_names);

}  // namespace zoz::sample
