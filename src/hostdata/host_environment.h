// Where PC-CLB is installed and keeps its data.
//
// PC-CLB's installation, version and data directory come from the registry,
// from the location of the running program, from one optional command-line
// switch and from PC-CLB's global settings file. `ResolveHostEnvironment`
// puts them together into a `HostEnvironment`; on the way it registers
// PC-CLB's standard directories where the user key lacks them, creates
// them, and leaves the process's current directory at the program
// directory.
//
// Registry (all values strings; a missing key or value reads as empty):
//   installation key           local machine  kInstallationKey
//     "ProgPath"  PC-CLB's program directory (start-up check only)
//     "DataPath"  the machine's data base directory
//     "IDEPath"   a separate installation; overrides program and data
//                 directories when set
//   fallback installation key  local machine  kFallbackInstallationKey
//     "ProgPath", "DataPath" when the installation key gives none
//   user key                   current user   kUserKey
//     "Version_Nummer"  the installed version, first three characters read
//                       as a number (327 is version 3.27.00)
//     "Netz"            1 switches network mode on
//     the standard directories below, written where missing
//
// Command line: an argument whose first five characters, upper-cased, are
// "QVP02" carries in its rest the override path, which replaces the data
// base directory; the last such argument wins.
//
// Paths: "backslash" means the platform's separator throughout
// (AddBackslash / RemoveBackslash of common/text.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/cp1252.h"
#include "common/text.h"
#include "platform/env.h"

namespace zoz::hostdata {

inline constexpr std::string_view kInstallationKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PC-CLB_N.exe"_cp;
inline constexpr std::string_view kFallbackInstallationKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PC-CLB.exe"_cp;
inline constexpr std::string_view kUserKey = "Software\\PC-CLB"_cp;

// The command-line switch that carries the override path.
inline constexpr std::string_view kOverrideSwitch = "QVP02"_cp;

// ---- installation prefix ----

// The two codes that identify an installation inside a shared data
// directory: a client code of up to 6 and a branch code of up to 4
// characters. Empty when unknown.
struct InstallationCodes {
  Text client_code;
  Text branch_code;
};

// The text that begins the name of every file of this installation in the
// data directory: each code trimmed, right-aligned in its width with zeros
// and followed by "_". Both codes empty give "000000_0000_"; the codes 12345
// and 7 give "012345_0007_".
Text InstallationPrefix(const InstallationCodes& codes);

// Name of the global settings file in the data directory: the prefix
// followed by "000000_ASDaten.CLB", cut to 35 characters.
Text GlobalSettingsFileName(const InstallationCodes& codes);

// ---- standard directories ----

// PC-CLB's standard directories, in the order in which they are resolved.
enum class StandardDirectory {
  kDta,
  kData,
  kTemplates,
  kSave,
  kTemp,
  kOnlineCopy,
  kOnlineLoad,
  kMail,
  kAppData,
  kBackground,
  kBackup,
};
inline constexpr std::size_t kStandardDirectoryCount = 11;

struct StandardDirectoryInfo {
  StandardDirectory which;
  std::string_view registry_value;        // value name under the user key
  std::string_view default_subdirectory;  // under the machine's data path
  std::string_view separate_subdirectory; // under "IDEPath" or the override
};

// The table of standard directories, in resolution order.
const std::array<StandardDirectoryInfo, kStandardDirectoryCount>& StandardDirectories();

// ---- global settings ----

// PC-CLB's installation-wide settings: a record of 16643 bytes, stored
// scrambled (ScrambleBuffer, seed 0) in the global settings file. Only the
// fields below are named; every other byte is kept as read.
class GlobalSettings {
 public:
  static constexpr std::size_t kSize = 16643;

  GlobalSettings() { Clear(); }
  void Clear() { bytes_.fill(0); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }

  // A standard directory's path field (short string of capacity 255).
  Text Directory(StandardDirectory which) const;
  // Stores path, cut to 255 characters; the field's unused bytes become 0.
  void SetDirectory(StandardDirectory which, std::string_view path);

  bool SaveMode() const;     // byte 1796
  bool NetworkMode() const;  // byte 1797
  void SetModes(bool save_mode, bool network_mode);
  // Byte 12031: not zero switches network mode on.
  bool NetworkFlag() const;
  // The two values copied into a new change file (bytes 8236 and 8240).
  std::int32_t ChangeFileValue1() const;
  std::int32_t ChangeFileValue2() const;
  // The time stamp tested by the administrator check: a DayNumber (8250)
  // and seconds since midnight (8254).
  std::int32_t StampDate() const;
  std::int32_t StampTime() const;

 private:
  std::int32_t Int32At(std::size_t offset) const;

  std::array<std::uint8_t, kSize> bytes_;
};

// ---- the resolution ----

// The result of a resolution, held until the next one.
struct HostEnvironment {
  // Directory of the running program, or "IDEPath" when set; no trailing
  // backslash (except for a root).
  Text program_directory;
  // PC-CLB's data directory, ending in a backslash.
  Text data_directory;
  bool network_mode = false;
  bool save_mode = false;  // always false
  // The application-data directory (with its backslash) cut to 200
  // characters.
  Text app_data_directory;
  // As read, with the resolved standard directories (each ending in a
  // backslash) and modes stored in it.
  GlobalSettings global_settings;

  // What the resolution did, for diagnosis.
  Text override_path;         // from the switch, with backslash; empty if none
  Text global_settings_file;  // full name of the global settings file
  bool global_settings_read = false;  // opened and read without error

  // A resolved standard directory, ending in a backslash.
  Text Directory(StandardDirectory which) const { return global_settings.Directory(which); }
};

// The override path of the command line: the rest of the last argument
// that begins with "QVP02" (compared upper-cased), trimmed; a backslash is
// added when it is not empty.
Text OverridePathFromArgs(const std::vector<Text>& args);

// Runs the resolution:
//  1. override path from args;
//  2. installation prefix and global settings file name from codes;
//  3. global settings cleared;
//  4. machine data path: installation key "DataPath", replaced by the
//     override path when given; program directory: the running program's;
//     "IDEPath" from the installation key;
//  5. machine data path trimmed, else the fallback key's "DataPath" trimmed;
//  6. "IDEPath" without backslash, emptied by an override; when set it
//     replaces the program directory; an empty machine data path becomes the
//     program directory; the current directory becomes the program
//     directory;
//  7. "Netz" = 1 in the user key sets the user's network switch;
//  8. preliminary data directory: the user's "DataPath"; with an override
//     the override followed by "Daten" (cut to 133); when empty the machine
//     data path followed by "Daten"; it is created; with "IDEPath" the
//     current directory becomes "IDEPath" and the preliminary data
//     directory "IDEPath" followed by "Daten" and a backslash;
//  9. the global settings file in the preliminary data directory is read
//     (up to 16643 bytes, unscrambled); the data directory field holds the
//     preliminary data directory unless the file gives one;
// 10. a backslash is added to the machine data path;
// 11. without an override: the DTA directory, when not DirectoryUsable, and
//     every other standard directory are resolved with ResolvePathSetting
//     against the machine data path and created;
// 12. with "IDEPath" (and no override) every standard directory becomes
//     "IDEPath" followed by its separate subdirectory, and so does the
//     program directory; with an override every standard directory becomes
//     the override followed by its separate subdirectory; the DTA directory
//     only when it is not DirectoryUsable; nothing of this is registered;
// 13. save mode off; network mode from the user's switch or byte 12031;
// 14. a backslash is added to every standard directory; the
//     application-data directory is cut to 200 characters.
// No failure is reported; every failure takes its fallback. Side effects:
// user-key values written where missing (step 11), directories created
// (steps 8 and 11), current directory changed (steps 6 and 8).
HostEnvironment ResolveHostEnvironment(platform::Env& env, const std::vector<Text>& args,
                                       const InstallationCodes& codes);

// "ProgPath" of the installation key, or of the fallback installation key
// when the first gives the empty text.
Text ReadProgPath(platform::Env& env);

// "Version_Nummer" of the user key, its first three characters as a number
// (TextToInt: 0 for anything that is no integer, "3.2" included).
int ReadHostVersion(platform::Env& env);

// True when the trimmed path is not empty, its drive is ready (DriveReady)
// and RemoveBackslash(path) names an existing directory.
bool DirectoryUsable(platform::Env& env, std::string_view path);

// value_name from the user key; when that is empty, RemoveBackslash of
// current_path if that is not blank, else default_path, and a non-empty
// result of this fallback is written to the user key under value_name.
// Failing reads and writes are ignored. A non-empty result gets a backslash.
Text ResolvePathSetting(platform::Env& env, std::string_view value_name,
                        std::string_view current_path, std::string_view default_path);

}  // namespace zoz::hostdata
