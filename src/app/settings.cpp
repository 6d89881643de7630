/*
 * Reads the tool's INI settings and its hint file from the current directory, and builds the
 * window's header text. ReadSettings builds the settings path once and reads each key of one
 * section through the Env, with an empty default. It then cuts each value to its field length.
 * ShowHintText reads the hint file whole and feeds its lines to the sink. Both paths come from the
 * current directory at the moment of the call, so a caller that changes directory in between reads
 * other files.
 */
#include "app/settings.h"

#include <memory>
#include <string>
#include <string_view>

#include "common/cp1252.h"
#include "common/system.h"

namespace zoz::app {
namespace {

constexpr std::string_view kSettingsFileName = "ZOZAziror.ini"_cp;
constexpr std::string_view kSettingsSection = "FUSION"_cp;
constexpr std::string_view kImportModeKey = "ALT_NEU_LESEN"_cp;
constexpr std::string_view kBankCodeKey = "BANK_BLZ"_cp;
constexpr std::string_view kBankBicKey = "BANK_BIC"_cp;
constexpr std::string_view kBankNameKey = "BANK_NAME"_cp;
constexpr std::string_view kBicBranchFiller = "XXX"_cp;
constexpr std::size_t kBicWithoutBranchLength = 8;

constexpr std::string_view kHintFileName = "ZOZAzirorHinweis.txt"_cp;
constexpr std::string_view kHeaderStart = "Umsetzen der Kontodaten nach der Ridedi der "_cp;

// substr clamps n to the text's length, so shorter text comes back whole; a 10-character value cut
// to 8 keeps its first 8.
Text Cut(std::string_view text, std::size_t n) { return Text(text.substr(0, n)); }

// name in the current directory, as a full path (of any length, so that a
// deep current directory never yields the name of another file).
std::string InCurrentDirectory(platform::Env& env, std::string_view name) {
  std::string path = env.GetCurrentDirectory();
  // No separator is added when the directory already ends in one, so none is doubled; an empty
  // directory yields the bare name.
  if (!path.empty() && !platform::IsPathSeparator(path.back())) path += platform::kPathSeparator;
  path.append(name);
  return path;
}

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(platform::Env& env, const std::string& path, std::string* content) {
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(path, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) {
    return false;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size).ok()) return false;
  // The buffer is sized to the reported size and then shrunk to the bytes actually read, so a
  // short read gives fewer bytes rather than trailing zeros.
  content->assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (!file->ReadAt(0, content->data(), content->size(), &got).ok()) return false;
  content->resize(got);
  return true;
}

}  // namespace

Settings ReadSettings(platform::Env& env) {
  Settings settings;
  const std::string path = InCurrentDirectory(env, kSettingsFileName);
  const auto value = [&](std::string_view key) {
    return env.ReadIniString(path, std::string(kSettingsSection), std::string(key), "");
  };
  // Only the low byte is kept: 257 gives 1 (on), 256 gives 0 (off).
  settings.import_mode = static_cast<std::uint8_t>(TextToInt(value(kImportModeKey)) & 0xFF);
  settings.new_bank_code = Cut(value(kBankCodeKey), kBankCodeLength);
  settings.new_bank_bic = Cut(value(kBankBicKey), kBankBicLength);
  // Padding happens after the cut, so an 8-character BIC becomes 11, which is kBankBicLength; a 9-
  // or 10-character value stays as it is.
  if (settings.new_bank_bic.size() == kBicWithoutBranchLength) {
    settings.new_bank_bic.append(kBicBranchFiller);
  }
  settings.new_bank_name = Cut(value(kBankNameKey), kBankNameLength);
  return settings;
}

void ShowHintText(platform::Env& env, LineSink& area) {
  area.Clear();
  const std::string path = InCurrentDirectory(env, kHintFileName);
  std::string content;
  // The area was cleared first, so any early return here leaves it empty.
  if (!FileExists(env, path) || !ReadWholeFile(env, path, &content)) return;
  // Lines end in CR LF, LF or CR; a break at the very end opens no line.
  std::size_t start = 0;
  while (start < content.size()) {
    // Trace: "a\n\nb" gives "a", "", "b"; "a\r\nb\r" gives "a", "b", with no empty line after the
    // final break.
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) end = content.size();
    area.AddLine(content.substr(start, end - start));
    start = end;
    if (start < content.size()) {
      const bool crlf = content[start] == '\r' && start + 1 < content.size() &&
                        content[start + 1] == '\n';
      start += crlf ? 2 : 1;
    }
  }
  area.ScrollToTop();
}

Text HeaderText(const Settings& settings) {
  // The cut applies to prefix and name together: the 44-character prefix plus a full 30-character
  // name is exactly 74.
  return Cut(std::string(kHeaderStart) + settings.new_bank_name, kHeaderLength);
}

}  // namespace zoz::app
