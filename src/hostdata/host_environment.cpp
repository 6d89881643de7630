/*
 * Works out where the host program keeps its data and fills a HostEnvironment.
 * ResolveHostEnvironment reads registry values through platform::Env, the command-line override
 * and the scrambled global settings record, then writes each resolved standard directory into that
 * record's path fields. The helpers in the anonymous namespace keep every text within
 * kMaxTextLength (Cut, Join) and treat a failed registry read as the empty text, so each lookup
 * falls back to something else rather than failing. kStandardDirectories and kDirectoryOffsets are
 * both indexed by StandardDirectory. GlobalSettings reads and writes fixed offsets of its
 * 16643-byte buffer and assembles integers little-endian.
 */
#include "hostdata/host_environment.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/system.h"
#include "hostdata/global_settings_format.h"
#include "hostdata/scramble.h"

namespace zoz::hostdata {
namespace {

namespace fmt = global_settings_format;
using platform::RegistryRoot;

// Registry value names. "DataPath" is read under the installation key, the fallback key and the
// user key; "ProgPath" under both installation keys; the others under one key each.
constexpr std::string_view kProgPathValue = "ProgPath"_cp;
constexpr std::string_view kDataPathValue = "DataPath"_cp;
constexpr std::string_view kIdePathValue = "IDEPath"_cp;
constexpr std::string_view kVersionValue = "Version_Nummer"_cp;
constexpr std::string_view kNetworkValue = "Netz"_cp;

constexpr std::string_view kCodeSeparator = "_"_cp;
constexpr std::string_view kGlobalSettingsName = "000000_ASDaten.CLB"_cp;
constexpr std::string_view kDataSubdirectory = "Daten"_cp;

// Both codes are right-aligned in these widths and their leading blanks become zeros, so the codes
// 12345 and 7 fill exactly 6 and 4 characters.
constexpr int kClientCodeWidth = 6;
constexpr int kBranchCodeWidth = 4;
// With a 12-character prefix such as "012345_0007_", the 18 characters of "000000_ASDaten.CLB" fit
// whole: 12 + 18 = 30, which is within 35.
constexpr std::size_t kFileNameLength = 35;         // name after the directory
// Applied in step 14 after the backslash is added, so a path longer than 200 characters also loses
// its trailing separator.
constexpr std::size_t kAppDataPathLength = 200;
// Only the first three characters are read, so "327" and "3271" both give 327.
constexpr std::size_t kVersionDigits = 3;

// Registry value, default subdirectory, subdirectory under "IDEPath" or the
// override path; in resolution order.
constexpr std::array<StandardDirectoryInfo, kStandardDirectoryCount> kStandardDirectories = {{
    {StandardDirectory::kDta, "DTAPath"_cp, "DTA"_cp, "DTA"_cp},
    {StandardDirectory::kData, "DataPath"_cp, "Daten"_cp, "Daten"_cp},
    {StandardDirectory::kTemplates, "VorlagenPath"_cp, "Vorlagen"_cp, "Vorlagen"_cp},
    {StandardDirectory::kSave, "SavePath"_cp, "Save"_cp, "Save"_cp},
    {StandardDirectory::kTemp, "TempPath"_cp, "Temp"_cp, "Temp"_cp},
    {StandardDirectory::kOnlineCopy, "OnlCopyPath"_cp, "OnlCopy"_cp, "ONLCopy"_cp},
    {StandardDirectory::kOnlineLoad, "OnlLoadPath"_cp, "OnlLoad"_cp, "ONLLoad"_cp},
    {StandardDirectory::kMail, "MailPath"_cp, "Mails"_cp, "Mails"_cp},
    {StandardDirectory::kAppData, "AppDataPath"_cp, "AppData"_cp, "AppData"_cp},
    {StandardDirectory::kBackground, "BackGroundPath"_cp, "BackGround"_cp, "BackGround"_cp},
    {StandardDirectory::kBackup, "BackUpPath"_cp, "BackUp"_cp, "BackUp"_cp},
}};

// Offset of each standard directory's field, indexed by StandardDirectory.
constexpr std::array<std::size_t, kStandardDirectoryCount> kDirectoryOffsets = {
    fmt::kDtaDirectory,        fmt::kDataDirectory,       fmt::kTemplatesDirectory,
    fmt::kSaveDirectory,       fmt::kTempDirectory,       fmt::kOnlineCopyDirectory,
    fmt::kOnlineLoadDirectory, fmt::kMailDirectory,       fmt::kAppDataDirectory,
    fmt::kBackgroundDirectory, fmt::kBackupDirectory,
};

// Directory and SetDirectory index bytes_ with operator[], so every field must lie inside the
// record. The last path field ends at 6426 + 1 + 255 = 6682, which is at most 16643.
static_assert(GlobalSettings::kSize == fmt::kRecordSize);
static_assert(fmt::kBackupDirectory + 1 + fmt::kPathCapacity <= fmt::kRecordSize);
static_assert(fmt::kNetworkFlag < fmt::kRecordSize);

// Evaluated at compile time. It makes iteration over kStandardDirectories follow enum order, which
// is the order kDirectoryOffsets is written in.
constexpr bool TableInOrder() {
  for (std::size_t i = 0; i < kStandardDirectoryCount; ++i) {
    if (static_cast<std::size_t>(kStandardDirectories[i].which) != i) return false;
  }
  return true;
}
static_assert(TableInOrder());

// Depends on the enumerators having the values 0 to 10 in kDirectoryOffsets' order. A new
// enumerator needs its offset in the same position.
std::size_t OffsetOf(StandardDirectory which) {
  return kDirectoryOffsets[static_cast<std::size_t>(which)];
}

// The first n characters of text.
Text Cut(std::string_view text, std::size_t n) { return Text(text.substr(0, n)); }

// a followed by b, as a short string of capacity 255.
Text Join(std::string_view a, std::string_view b) {
  // Appends first and cuts afterwards, so the end of b is lost first. For example, a of 250
  // characters and b of 10 give a followed by the first 5 characters of b.
  Text joined(a);
  joined.append(b);
  return Cut(joined, kMaxTextLength);
}

// A registry value, empty when the key or value is missing.
Text ReadValue(platform::Env& env, RegistryRoot root, std::string_view key,
               std::string_view name) {
  std::string value;
  // A failed read returns before value is used, so a missing key and a missing value both read as
  // empty, and callers treat empty as "not set".
  if (!env.ReadRegistryString(root, std::string(key), std::string(name), &value)) return {};
  return Cut(value, kMaxTextLength);
}

// The directory part of a file path, with its trailing separator; empty
// when the path holds no separator.
Text DirectoryOf(std::string_view path) {
  // Searches from the end for the last separator. rend() - pos counts the characters up to and
  // including it, so C:\Prog\app.exe gives C:\Prog\.
  const auto pos = std::find_if(path.rbegin(), path.rend(), platform::IsPathSeparator);
  if (pos == path.rend()) return {};
  return Cut(path.substr(0, static_cast<std::size_t>(path.rend() - pos)), kMaxTextLength);
}

// Creates the directory with all missing parents; failures are ignored.
void CreateDirectory(platform::Env& env, std::string_view path) {
  // A blank path creates nothing. The result of CreateDirectories is dropped, so the resolution
  // goes on whether or not the directory exists.
  if (TrimText(path).empty()) return;
  (void)env.CreateDirectories(RemoveBackslash(path));
}

// Reads up to 16643 bytes of the file into settings and unscrambles the
// bytes read. True when the file opened and the read raised no error;
// otherwise settings are untouched.
bool ReadGlobalSettings(platform::Env& env, const Text& path, GlobalSettings* settings) {
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(path, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) {
    return false;
  }
  // Reads into a separate buffer, so a failed read leaves settings exactly as they were.
  auto buffer = std::make_unique<std::uint8_t[]>(GlobalSettings::kSize);
  std::size_t got = 0;
  const bool ok = file->ReadAt(0, buffer.get(), GlobalSettings::kSize, &got).ok();
  (void)file->Close();
  if (!ok) return false;
  // A short file fills only its first got bytes. The rest keeps what settings held before, which
  // includes the preliminary data directory stored in step 9.
  got = std::min(got, GlobalSettings::kSize);
  std::memcpy(settings->data(), buffer.get(), got);
  // Only the bytes actually read are unscrambled, with seed 0, because the record is stored
  // scrambled as a whole.
  ScrambleBuffer(settings->data(), static_cast<std::int64_t>(got), 0);
  return true;
}

}  // namespace

// ---- installation prefix ----

Text InstallationPrefix(const InstallationCodes& codes) {
  // Trims, right-aligns in 6 with blanks, then turns blanks into zeros: "12345" becomes " 12345"
  // and then "012345".
  Text prefix = BlanksToZeros(FitText(TrimText(codes.client_code), kClientCodeWidth, 'R'));
  prefix.append(kCodeSeparator);
  prefix.append(BlanksToZeros(FitText(TrimText(codes.branch_code), kBranchCodeWidth, 'R')));
  prefix.append(kCodeSeparator);
  return prefix;
}

Text GlobalSettingsFileName(const InstallationCodes& codes) {
  // Join cuts at kMaxTextLength first; the result is then cut to the 35 characters a name may have
  // after the directory.
  return Cut(Join(InstallationPrefix(codes), kGlobalSettingsName), kFileNameLength);
}

const std::array<StandardDirectoryInfo, kStandardDirectoryCount>& StandardDirectories() {
  return kStandardDirectories;
}

// ---- global settings ----

Text GlobalSettings::Directory(StandardDirectory which) const {
  const std::size_t offset = OffsetOf(which);
  // The field's first byte is the length and the text follows it. A field starting 5, 'C', ':',
  // '\', 'X', '\' gives C:\X\.
  const std::size_t length = std::min<std::size_t>(bytes_[offset], fmt::kPathCapacity);
  return Text(reinterpret_cast<const char*>(&bytes_[offset + 1]), length);
}

void GlobalSettings::SetDirectory(StandardDirectory which, std::string_view path) {
  const std::size_t offset = OffsetOf(which);
  // A longer path is cut to 255 characters. The unused tail of the field is zeroed so no bytes of
  // a longer earlier path remain in the record.
  const std::size_t length = std::min(path.size(), fmt::kPathCapacity);
  bytes_[offset] = static_cast<std::uint8_t>(length);
  std::memcpy(&bytes_[offset + 1], path.data(), length);
  std::memset(&bytes_[offset + 1 + length], 0, fmt::kPathCapacity - length);
}

bool GlobalSettings::SaveMode() const { return bytes_[fmt::kSaveMode] != 0; }
bool GlobalSettings::NetworkMode() const { return bytes_[fmt::kNetworkMode] != 0; }

void GlobalSettings::SetModes(bool save_mode, bool network_mode) {
  // Stored as exactly 0 or 1, although SaveMode and NetworkMode read any non-zero byte as true.
  bytes_[fmt::kSaveMode] = save_mode ? 1 : 0;
  bytes_[fmt::kNetworkMode] = network_mode ? 1 : 0;
}

bool GlobalSettings::NetworkFlag() const { return bytes_[fmt::kNetworkFlag] != 0; }

std::int32_t GlobalSettings::ChangeFileValue1() const { return Int32At(fmt::kChangeFileValue1); }
std::int32_t GlobalSettings::ChangeFileValue2() const { return Int32At(fmt::kChangeFileValue2); }
std::int32_t GlobalSettings::StampDate() const { return Int32At(fmt::kStampDate); }
std::int32_t GlobalSettings::StampTime() const { return Int32At(fmt::kStampTime); }

std::int32_t GlobalSettings::Int32At(std::size_t offset) const {
  // Little-endian: the bytes 01 02 00 00 give 0x201 = 513. The cast keeps the bit pattern, so FF
  // FF FF FF gives -1.
  const std::uint32_t value = std::uint32_t{bytes_[offset]} |
                              std::uint32_t{bytes_[offset + 1]} << 8 |
                              std::uint32_t{bytes_[offset + 2]} << 16 |
                              std::uint32_t{bytes_[offset + 3]} << 24;
  return static_cast<std::int32_t>(value);
}

// ---- the resolution ----

Text OverridePathFromArgs(const std::vector<Text>& args) {
  Text path;
  for (const Text& arg : args) {
    // The length is checked before the prefix is taken, so shorter arguments never match. Each
    // match overwrites path, so the last matching argument wins.
    if (arg.size() >= kOverrideSwitch.size() &&
        UpperText(arg.substr(0, kOverrideSwitch.size())) == kOverrideSwitch) {
      path = Cut(std::string_view(arg).substr(kOverrideSwitch.size()), kMaxTextLength);
    }
  }
  // Trimmed after the loop. An argument that holds only the switch gives the empty text, which
  // means no override.
  path = TrimText(path);
  return path.empty() ? path : AddBackslash(path);
}

HostEnvironment ResolveHostEnvironment(platform::Env& env, const std::vector<Text>& args,
                                       const InstallationCodes& codes) {
  HostEnvironment host;
  GlobalSettings& settings = host.global_settings;

  // 1. The override path of the command line.
  const Text override_path = OverridePathFromArgs(args);
  const bool has_override = !override_path.empty();
  host.override_path = override_path;

  // 2. The global settings file's name.
  const Text settings_name = GlobalSettingsFileName(codes);

  // 3.
  settings.Clear();

  // 4. Machine data path, program directory, separate installation.
  Text machine_data_path =
      ReadValue(env, RegistryRoot::kLocalMachine, kInstallationKey, kDataPathValue);
  // An override replaces the registered machine data path outright, even when the registry holds
  // one.
  if (has_override) machine_data_path = override_path;
  Text program_directory = RemoveBackslash(DirectoryOf(env.ExecutablePath()));
  Text ide_path = ReadValue(env, RegistryRoot::kLocalMachine, kInstallationKey, kIdePathValue);

  // 5.
  machine_data_path = TrimText(machine_data_path);
  // The fallback key is consulted only when the installation key's value is blank after trimming.
  if (machine_data_path.empty()) {
    machine_data_path = TrimText(
        ReadValue(env, RegistryRoot::kLocalMachine, kFallbackInstallationKey, kDataPathValue));
  }

  // 6.
  ide_path = RemoveBackslash(ide_path);
  // An override beats a separate installation. Clearing ide_path here keeps steps 8, 12 and the
  // program directory from using it.
  if (has_override) ide_path.clear();
  if (!ide_path.empty()) program_directory = ide_path;
  // Order matters here: program_directory may already be ide_path, so with no data path registered
  // the separate installation's directory becomes the machine data path.
  if (machine_data_path.empty()) machine_data_path = program_directory;
  program_directory = RemoveBackslash(program_directory);
  (void)env.SetCurrentDirectory(program_directory);

  // 7. The user's network switch.
  const bool user_network =
      TextToInt(ReadValue(env, RegistryRoot::kCurrentUser, kUserKey, kNetworkValue)) == 1;

  // 8. Preliminary data directory.
  Text data_directory = ReadValue(env, RegistryRoot::kCurrentUser, kUserKey, kDataPathValue);
  if (has_override) {
    // Not cut short (PC-CLB cuts this text at 133 characters): a long
    // override path would otherwise create and read another directory than
    // the data directory the resolution reports.
    data_directory = Join(override_path, kDataSubdirectory);
  }
  // Also reached when an override was given but Join produced nothing, though that cannot happen
  // because the override is non-empty.
  if (data_directory.empty()) {
    data_directory = Join(AddBackslash(machine_data_path), kDataSubdirectory);
  }
  // Created before the IDEPath branch replaces data_directory, so this creates the registry or
  // override directory, not "IDEPath" plus "Daten".
  CreateDirectory(env, data_directory);
  if (!ide_path.empty()) {
    (void)env.SetCurrentDirectory(ide_path);
    data_directory = AddBackslash(Join(AddBackslash(ide_path), kDataSubdirectory));
  }

  // 9. The global settings, over the preliminary data directory.
  settings.SetDirectory(StandardDirectory::kData, data_directory);
  // The file is looked for in the preliminary data directory, not in any data directory the file
  // itself may name.
  host.global_settings_file = Join(AddBackslash(data_directory), settings_name);
  host.global_settings_read = ReadGlobalSettings(env, host.global_settings_file, &settings);

  // 10.
  machine_data_path = AddBackslash(machine_data_path);

  // 11. Standard directories: registered where missing, and created.
  if (!has_override) {
    for (const StandardDirectoryInfo& row : kStandardDirectories) {
      const Text stored = settings.Directory(row.which);
      // A usable stored DTA directory is kept as it is, neither registered nor created. Every
      // other directory always goes through ResolvePathSetting.
      if (row.which == StandardDirectory::kDta && DirectoryUsable(env, stored)) continue;
      const Text path = ResolvePathSetting(env, row.registry_value, stored,
                                           Join(machine_data_path, row.default_subdirectory));
      settings.SetDirectory(row.which, path);
      CreateDirectory(env, path);
    }
  }

  // 12. A separate installation or the override path replaces them all;
  // nothing of this is registered.
  Text base;
  if (has_override) {
    base = override_path;
  } else if (!ide_path.empty()) {
    base = AddBackslash(ide_path);
    program_directory = ide_path;
  }
  if (!base.empty()) {
    for (const StandardDirectoryInfo& row : kStandardDirectories) {
      if (row.which == StandardDirectory::kDta &&
          DirectoryUsable(env, settings.Directory(row.which))) {
        continue;
      }
      settings.SetDirectory(row.which, Join(base, row.separate_subdirectory));
    }
  }

  // 13. Modes.
  host.save_mode = false;
  // Settings start cleared, so a missing or short file leaves byte 12031 at 0, and only the user's
  // switch can then turn network mode on.
  host.network_mode = user_network || settings.NetworkFlag();
  // Written back to bytes 1796 and 1797 so the record carries the resolved modes.
  settings.SetModes(host.save_mode, host.network_mode);

  // 14.
  for (const StandardDirectoryInfo& row : kStandardDirectories) {
    // Done last so that paths from every step, including paths kept as read from the file, get
    // their backslash before anything is reported.
    settings.SetDirectory(row.which, AddBackslash(settings.Directory(row.which)));
  }
  host.program_directory = program_directory;
  host.data_directory = settings.Directory(StandardDirectory::kData);
  host.app_data_directory = Cut(settings.Directory(StandardDirectory::kAppData), kAppDataPathLength);
  return host;
}

// ---- single values ----

Text ReadProgPath(platform::Env& env) {
  Text path = ReadValue(env, RegistryRoot::kLocalMachine, kInstallationKey, kProgPathValue);
  if (path.empty()) {
    // Unlike "DataPath" in step 5, the value is not trimmed, so a value of only blanks does not
    // trigger the fallback.
    path = ReadValue(env, RegistryRoot::kLocalMachine, kFallbackInstallationKey, kProgPathValue);
  }
  return path;
}

int ReadHostVersion(platform::Env& env) {
  const Text version = ReadValue(env, RegistryRoot::kCurrentUser, kUserKey, kVersionValue);
  return static_cast<int>(TextToInt(Cut(version, kVersionDigits)));
}

bool DirectoryUsable(platform::Env& env, std::string_view path) {
  // Short-circuits: a blank path is never checked for its drive, and DriveReady is asked before
  // DirectoryExists.
  return !TrimText(path).empty() && DriveReady(env, path) &&
         env.DirectoryExists(RemoveBackslash(path));
}

Text ResolvePathSetting(platform::Env& env, std::string_view value_name,
                        std::string_view current_path, std::string_view default_path) {
  Text path = ReadValue(env, RegistryRoot::kCurrentUser, kUserKey, value_name);
  // A registered value is used as read and never rewritten.
  if (path.empty()) {
    path = TrimText(current_path).empty() ? Cut(default_path, kMaxTextLength)
                                          : RemoveBackslash(current_path);
    // Only the fallback is written, so an existing registry value is never overwritten. An empty
    // default with a blank current_path writes nothing and returns the empty text.
    if (!path.empty()) {
      (void)env.WriteRegistryString(RegistryRoot::kCurrentUser, std::string(kUserKey),
                                    std::string(value_name), path);
    }
  }
  return path.empty() ? path : AddBackslash(path);
}

}  // namespace zoz::hostdata
