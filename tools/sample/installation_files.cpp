/*
 * Builds the byte images of the sample installation's password, global settings and club settings
 * files, and the text of its ini and hint files. WriteWholeFile puts any finished buffer on disk.
 * Binary records are laid out in a zeroed buffer with little-endian integers and length-prefixed
 * short strings, then scrambled with seed 0 as the last step, after every field is in place.
 */
#include "sample/installation_files.h"

#include <cstring>
#include <memory>

#include "common/cp1252.h"
#include "hostdata/club_data.h"
#include "hostdata/global_settings_format.h"
#include "hostdata/scramble.h"

namespace zoz::sample {
namespace {

namespace gs = hostdata::global_settings_format;

void PutInt32(std::string& bytes, std::size_t offset, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  // Low byte first, so 0x3B1C6E25 is stored as 25 6E 1C 3B.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutShortString(std::string& bytes, std::size_t offset, std::size_t capacity,
                    std::string_view text) {
  // The length byte at offset holds the kept length, at most capacity; the text follows it, and
  // the rest of the field keeps the buffer's zeros. Offset + 1 + capacity must lie within bytes.
  const std::size_t n = text.size() < capacity ? text.size() : capacity;
  bytes[offset] = static_cast<char>(n);
  std::memcpy(bytes.data() + offset + 1, text.data(), n);
}

void Scramble(std::string& bytes, std::int32_t seed) {
  hostdata::ScrambleBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), seed);
}

}  // namespace

bool WriteWholeFile(platform::Env& env, const Text& path, std::string_view bytes) {
  std::unique_ptr<platform::File> file;
  if (!env.CreateFile(path, &file).ok()) return false;
  std::size_t put = 0;
  // A short write fails just as an error status does; only a successful Close makes the result
  // true.
  if (!file->WriteAt(0, bytes.data(), bytes.size(), &put).ok() || put != bytes.size()) {
    return false;
  }
  return file->Close().ok();
}

std::string PasswordFileBytes(const std::vector<PasswordEntry>& entries) {
  std::string file;
  for (const PasswordEntry& entry : entries) {
    // A password of up to 31 characters uses the 32-byte block; a 40-character one gets 41 bytes,
    // its length byte plus the text.
    const std::size_t block_size =
        entry.password.size() + 1 > kPasswordBlockSize ? entry.password.size() + 1
                                                       : kPasswordBlockSize;
    std::string header(kPasswordHeaderSize, '\0');
    PutInt32(header, 0, kPasswordMarker);
    // The kind is stored as two little-endian bytes, so a negative kind keeps its two's-complement
    // form.
    header[4] = static_cast<char>(entry.kind & 0xFF);
    header[5] = static_cast<char>((entry.kind >> 8) & 0xFF);
    PutShortString(header, 6, 19, entry.user_name);
    header[25] = static_cast<char>(block_size & 0xFF);
    header[26] = static_cast<char>((block_size >> 8) & 0xFF);
    header[27] = entry.in_use ? 0 : 1;
    std::string block(block_size, '\0');
    PutShortString(block, 0, block_size - 1, entry.password);
    // Header and block are each scrambled from seed 0 on their own, so neither depends on the
    // other's bytes.
    Scramble(header, 0);
    Scramble(block, 0);
    file += header;
    file += block;
  }
  return file;
}

std::string GlobalSettingsBytes(const GlobalSettingsValues& values) {
  hostdata::GlobalSettings settings;
  for (const auto& [which, path] : values.directories) settings.SetDirectory(which, path);
  settings.SetModes(values.save_mode, values.network_mode);
  // The settings object's buffer is copied first; the network flag, change values and stamp are
  // then written over it at the format's offsets.
  std::string bytes(reinterpret_cast<const char*>(settings.data()), settings.size());
  bytes[gs::kNetworkFlag] = values.network_mode ? 1 : 0;
  PutInt32(bytes, gs::kChangeFileValue1, values.change_value1);
  PutInt32(bytes, gs::kChangeFileValue2, values.change_value2);
  PutInt32(bytes, gs::kStampDate, values.stamp_date);
  PutInt32(bytes, gs::kStampTime, values.stamp_time);
  Scramble(bytes, 0);
  return bytes;
}

std::string ClubSettingsBytes(const Text& club_number, const Text& club_name) {
  std::string bytes(hostdata::kClubSettingsSize, '\0');
  PutShortString(bytes, 0, 60, club_name);
  // Offset 61 follows the name's length byte and its 60 characters, offsets 0 to 60.
  PutShortString(bytes, 61, 6, club_number);
  Scramble(bytes, 0);
  return bytes;
}

std::string SettingsFileText(const Text& bank_code, const Text& bic, const Text& name) {
  // Lines end in CR LF, and the values are inserted as given, without quoting.
  return "[FUSION]\r\nALT_NEU_LESEN=1\r\nBANK_BLZ=" + bank_code + "\r\nBANK_BIC=" + bic +
         "\r\nBANK_NAME=" + name + "\r\n";
}

std::string HintFileText(const Text& bank_name, const std::vector<Text>& merging_names) {
  // Built by appending: clang 14 crashes on a declaration initialised from
  // a temporary string made of a "_cp" literal.
  std::string text;
  text += "Hinweise zur Umstellung der Bankverbindungen"_cp;
  text += "\r\n\r\n";
  text += Text("Die folgenden Banken sind in der "_cp) + bank_name + Text(" aufgegangen:"_cp) +
          "\r\n";
  // Each merging bank gets an indented dash line, in the given order; an empty list leaves only
  // the blank line that follows.
  for (const Text& name : merging_names) text += "  - " + name + "\r\n";
  text += "\r\n";
  text += Text("Bitte sichern Sie vor der Umstellung die Daten von PC-CLB."_cp) + "\r\n";
  text += Text("Die Umstellung ändert Mitglieder, Buchungen und die Bankkonten der Vereine."_cp) +
          "\r\n";
  return text;
}

}  // namespace zoz::sample
