#include "app/run_guard.h"

#include <algorithm>
#include <string>

#include "app/backup.h"
#include "app/recovery_format.h"
#include "app/whole_file.h"
#include "common/cp1252.h"
#include "hostdata/club_files.h"

namespace zoz::app {
namespace {

namespace rf = recovery_format;

constexpr std::string_view kGlobalClub = "000000";

struct Marker {
  bool restoring = false;
  RunStep step;
};

Text MarkerPath(std::string_view folder) { return Text(folder) + Text(rf::kRunMarkerName); }

Text TemporaryPath(std::string_view folder) {
  const Text marker = MarkerPath(folder);
  return marker.substr(0, marker.find_last_of('.')) + Text(rf::kTemporaryExtension);
}

bool WriteMarker(platform::Env& env, std::string_view folder, const Marker& marker, Text* error) {
  std::vector<std::vector<Text>> lines = {
      {Text(rf::kRunTag), Text(marker.restoring ? rf::kRunRestoring : rf::kRunWriting)}};
  for (const Text& club : marker.step.clubs) lines.push_back({Text(rf::kClubTag), club});
  for (const auto& [data, index] : marker.step.blocks) lines.push_back({Text(rf::kBlockTag), data, index});
  for (const Text& file : marker.step.files) lines.push_back({Text(rf::kFileTag), file});
  const platform::IoStatus s = WriteFileAtomically(env, MarkerPath(folder), TemporaryPath(folder), JoinTabLines(lines));
  if (!s.ok()) {
    *error = MarkerPath(folder) + Text(" konnte nicht geschrieben werden: "_cp) + IoWhy(s);
    return false;
  }
  return true;
}

bool ReadMarker(platform::Env& env, std::string_view folder, Marker* marker) {
  std::string text;
  if (!ReadWholeFile(env, MarkerPath(folder), &text)) return false;
  const std::vector<std::vector<Text>> lines = TabLines(text);
  if (lines.empty() || lines[0].size() != 2 || lines[0][0] != rf::kRunTag) return false;
  marker->restoring = lines[0][1] == rf::kRunRestoring;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<Text>& f = lines[i];
    if (f.size() == 2 && f[0] == rf::kClubTag) {
      marker->step.clubs.push_back(f[1]);
    } else if (f.size() == 3 && f[0] == rf::kBlockTag) {
      marker->step.blocks.emplace_back(f[1], f[2]);
    } else if (f.size() == 2 && f[0] == rf::kFileTag) {
      marker->step.files.push_back(f[1]);
    } else {
      return false;
    }
  }
  return true;
}

// A directory as compared: '/' for every separator, ASCII letters small.
Text Comparable(std::string_view directory) {
  Text out(directory);
  for (char& c : out) {
    if (platform::IsPathSeparator(c)) c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// Backups of data_directory whose folder holds a marker, oldest first.
std::vector<BackupInfo> MarkedBackups(platform::Env& env, std::string_view data_directory) {
  std::vector<BackupInfo> backups = ListBackups(env, data_directory);
  const Text ours = Comparable(data_directory);
  std::erase_if(backups, [&](const BackupInfo& b) {
    return Comparable(b.data_directory) != ours || !env.FileExists(MarkerPath(b.folder));
  });
  return backups;
}

// "des Vereins 000001" or, for the global fileblock, its German name.
Text WhatOf(const RunStep& step) {
  Text what;
  for (const Text& club : step.clubs) {
    if (!what.empty()) what += ", ";
    what += club == kGlobalClub ? Text("der privaten BLZ-Datenbank"_cp) : Text("des Vereins "_cp) + club;
  }
  return what.empty() ? Text("unbekannter Dateien"_cp) : what;
}

bool StepDamaged(platform::Env& env, std::string_view data_directory, const RunStep& step,
                 const storage::FileBlockExtensions& extensions) {
  for (const auto& [data, index] : step.blocks) {
    const Text name = hostdata::FileBlockName(data_directory, data, index);
    const storage::FileBlockPaths paths = storage::ResolveFileBlockPaths(name, extensions);
    // A fileblock that never came to be is no damage.
    if (!env.FileExists(paths.data) && !env.FileExists(paths.index)) continue;
    if (!storage::CheckFileBlock(env, name, extensions).empty()) return true;
  }
  return false;
}

}  // namespace

bool MarkRunStep(platform::Env& env, std::string_view folder, const RunStep& step, Text* error) {
  return WriteMarker(env, folder, Marker{false, step}, error);
}

bool ClearRunStep(platform::Env& env, std::string_view folder) {
  const Text path = MarkerPath(folder);
  return env.DeleteFile(path).ok() || !env.FileExists(path);
}

bool RunInterrupted(platform::Env& env, std::string_view data_directory) {
  return !MarkedBackups(env, data_directory).empty();
}

RunRecovery RecoverInterruptedRun(platform::Env& env, std::string_view data_directory,
                                  const storage::FileBlockExtensions& extensions) {
  RunRecovery result;
  for (const BackupInfo& backup : MarkedBackups(env, data_directory)) {
    Marker marker;
    const Text start = Text("Die letzte Umsetzung wurde unterbrochen"_cp);
    if (!ReadMarker(env, backup.folder, &marker)) {
      result.ok = false;
      result.lines.push_back(start + Text("; ihre Markierung "_cp) + MarkerPath(backup.folder) +
                             Text(" ist nicht lesbar. Bitte prüfen Sie die Daten und entfernen Sie die "
                                  "Markierung."_cp));
      return result;
    }
    const Text what = WhatOf(marker.step);
    if (!marker.restoring && !StepDamaged(env, data_directory, marker.step, extensions)) {
      static_cast<void>(ClearRunStep(env, backup.folder));
      result.lines.push_back(start + Text("; die Dateien "_cp) + what +
                             Text(" sind unbeschädigt und werden erneut umgesetzt."_cp));
      continue;
    }
    Text error;
    RestoreResult restored;
    if (!marker.restoring) {
      marker.restoring = true;
      if (!WriteMarker(env, backup.folder, marker, &error)) restored.error = error;
    }
    if (restored.error.empty()) restored = RestoreBackup(env, backup.folder, &marker.step.files);
    if (!restored.ok) {
      result.ok = false;
      result.lines.push_back(start + Text("; die Dateien "_cp) + what +
                             Text(" konnten nicht aus der Sicherung "_cp) + backup.folder +
                             Text(" wiederhergestellt werden, die Umsetzung wurde nicht begonnen: "_cp) +
                             restored.error);
      return result;
    }
    result.lines.push_back(start + Text("; die Dateien "_cp) + what + Text(" wurden aus der Sicherung "_cp) +
                           backup.folder + Text(" wiederhergestellt."_cp));
    // A marker left in this state would restore again after the new run
    // and undo it: the run must not start then.
    if (!ClearRunStep(env, backup.folder)) {
      result.ok = false;
      result.lines.push_back(MarkerPath(backup.folder) +
                             Text(" konnte nicht entfernt werden; die Umsetzung wurde nicht begonnen."_cp));
      return result;
    }
  }
  return result;
}

}  // namespace zoz::app
