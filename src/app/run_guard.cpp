/*
 * Marks each step of a conversion run in its backup folder while the step writes and, at the next
 * start, reads those markers back to decide per step whether to just drop the marker or restore
 * the step's files. MarkRunStep, MarkRunStepFailed and ClearRunStep serve the running step.
 * RunInterrupted and RecoverInterruptedRun serve the start, and both look only at backups of the
 * same data directory whose folder still holds a marker. A marker is written whole through a
 * temporary name and read back as tab-separated lines. Before any restore it is rewritten to the
 * restoring state, so that a restore cut short is repeated.
 */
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

// The marker name of a step without clubs, and the club that WhatOf reports as the global
// fileblock.
constexpr std::string_view kGlobalClub = "000000";

struct Marker {
  enum class State { kWriting, kFailed, kRestoring };
  State state = State::kWriting;
  RunStep step;
};

// kRestoring falls through to the final return, which also covers any value outside the first two
// cases.
std::string_view StateName(Marker::State state) {
  switch (state) {
    case Marker::State::kWriting: return rf::kRunWriting;
    case Marker::State::kFailed: return rf::kRunFailed;
    case Marker::State::kRestoring: break;
  }
  return rf::kRunRestoring;
}

// The marker of a step: named by its (first) club.
Text MarkerPath(std::string_view folder, const RunStep& step) {
  // Only the first club names the marker, so steps whose first club is the same share one marker
  // path.
  const Text club = step.clubs.empty() ? Text(kGlobalClub) : step.clubs.front();
  return Text(folder) + Text(rf::kRunMarkerPrefix) + club + Text(rf::kRunMarkerExtension);
}

Text TemporaryPath(const Text& marker) {
  // Cuts at the last '.', so ".../ZOZAziror-Umsetzung_000001.txt" becomes
  // ".../ZOZAziror-Umsetzung_000001.neu".
  return marker.substr(0, marker.find_last_of('.')) + Text(rf::kTemporaryExtension);
}

// The markers in a backup folder (full paths), in name order.
std::vector<Text> MarkersIn(platform::Env& env, std::string_view folder) {
  std::vector<Text> markers;
  const Text pattern = Text(folder) + Text(rf::kRunMarkerPrefix) + "*" + Text(rf::kRunMarkerExtension);
  // FindFiles yields bare names, so the folder is put in front. Sorting the full paths sorts by
  // the six digits, which puts "000000" first.
  for (const platform::DirEntry& e : env.FindFiles(pattern, platform::kFiles)) markers.push_back(Text(folder) + e.name);
  std::sort(markers.begin(), markers.end());
  return markers;
}

bool WriteMarker(platform::Env& env, const Text& path, const Marker& marker, Text* error) {
  // The state line comes first, then clubs, blocks and files in that order; ReadMarker accepts the
  // later lines in any order.
  std::vector<std::vector<Text>> lines = {
      {Text(rf::kRunTag), Text(StateName(marker.state))}};
  for (const Text& club : marker.step.clubs) lines.push_back({Text(rf::kClubTag), club});
  for (const auto& [data, index] : marker.step.blocks) lines.push_back({Text(rf::kBlockTag), data, index});
  for (const Text& file : marker.step.files) lines.push_back({Text(rf::kFileTag), file});
  // The marker is written under the temporary name and then takes the marker's place, so a reader
  // finds either the old marker or the new one whole.
  const platform::IoStatus s = WriteFileAtomically(env, path, TemporaryPath(path), JoinTabLines(lines));
  if (!s.ok()) {
    *error = path + Text(" konnte nicht geschrieben werden: "_cp) + IoWhy(s);
    return false;
  }
  return true;
}

bool ReadMarker(platform::Env& env, const Text& path, Marker* marker) {
  std::string text;
  if (!ReadWholeFile(env, path, &text)) return false;
  const std::vector<std::vector<Text>> lines = TabLines(text);
  // The first line must be exactly the run tag and one state; anything else makes the marker
  // unreadable.
  if (lines.empty() || lines[0].size() != 2 || lines[0][0] != rf::kRunTag) return false;
  // A state text that is neither restoring nor failed is read as writing, so such a marker is
  // checked rather than restored outright.
  marker->state = lines[0][1] == rf::kRunRestoring ? Marker::State::kRestoring
                  : lines[0][1] == rf::kRunFailed  ? Marker::State::kFailed
                                                   : Marker::State::kWriting;
  // Any later line with an unknown tag or the wrong field count rejects the whole marker.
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
  // For example "C:\Daten\CLB" becomes "c:/daten/clb/", so spelling and a trailing separator do
  // not keep two names of one directory apart.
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
  // Drops backups of other data directories and those with no marker left; the remaining backups
  // keep the order ListBackups gave them.
  std::erase_if(backups, [&](const BackupInfo& b) {
    return Comparable(b.data_directory) != ours || MarkersIn(env, b.folder).empty();
  });
  return backups;
}

// "des Vereins 000001" or, for the global fileblock, its German name.
Text WhatOf(const RunStep& step) {
  // For example the clubs "000000" and "000001" give "der privaten BLZ-Datenbank, des Vereins
  // 000001"; no clubs give "unbekannter Dateien".
  Text what;
  for (const Text& club : step.clubs) {
    if (!what.empty()) what += ", ";
    what += club == kGlobalClub ? Text("der privaten BLZ-Datenbank"_cp) : Text("des Vereins "_cp) + club;
  }
  return what.empty() ? Text("unbekannter Dateien"_cp) : what;
}

bool StepDamaged(platform::Env& env, std::string_view data_directory, const RunStep& step,
                 const storage::FileBlockExtensions& extensions) {
  // Returns at the first damaged fileblock. A fileblock with only one of its two files present is
  // still checked.
  for (const auto& [data, index] : step.blocks) {
    const Text name = hostdata::FileBlockName(data_directory, data, index);
    const storage::FileBlockPaths paths = storage::ResolveFileBlockPaths(name, extensions);
    // A fileblock that never came to be is no damage.
    if (!env.FileExists(paths.data) && !env.FileExists(paths.index)) continue;
    // PC-CLB's records are chains of slots: the chains are checked too.
    if (!storage::CheckFileBlock(env, name, extensions, storage::CheckOptions{.records = true}).empty()) return true;
  }
  return false;
}

}  // namespace

bool MarkRunStep(platform::Env& env, std::string_view folder, const RunStep& step, Text* error) {
  return WriteMarker(env, MarkerPath(folder, step), Marker{Marker::State::kWriting, step}, error);
}

bool MarkRunStepFailed(platform::Env& env, std::string_view folder, const RunStep& step) {
  Text error;
  // The error text is dropped; the caller only learns false.
  return WriteMarker(env, MarkerPath(folder, step), Marker{Marker::State::kFailed, step}, &error);
}

namespace {
bool RemoveMarker(platform::Env& env, const Text& path) {
  // Counts as removed when the delete succeeded or the file is gone anyway, for example because it
  // was never written.
  return env.DeleteFile(path).ok() || !env.FileExists(path);
}
}  // namespace

bool ClearRunStep(platform::Env& env, std::string_view folder, const RunStep& step) {
  return RemoveMarker(env, MarkerPath(folder, step));
}

bool RunInterrupted(platform::Env& env, std::string_view data_directory) {
  // Only looks for markers; none of them is read or checked here.
  return !MarkedBackups(env, data_directory).empty();
}

namespace {

// Deals with the marker at path in backup; false when the run must not
// start (the line added says why).
bool RecoverStep(platform::Env& env, const BackupInfo& backup, const Text& path, std::string_view data_directory,
                 const storage::FileBlockExtensions& extensions, RunRecovery* result) {
  // Named first: clang 14 crashes on a declaration initialised from a
  // string made of a "_cp" literal.
  constexpr std::string_view kInterrupted = "Die letzte Umsetzung wurde unterbrochen"_cp;
  const Text start(kInterrupted);
  Marker marker;
  // An unreadable marker stops recovery and stays on disk, because the state of the step's files
  // cannot be known.
  if (!ReadMarker(env, path, &marker)) {
    result->lines.push_back(start + Text("; ihre Markierung "_cp) + path +
                            Text(" ist nicht lesbar. Bitte prüfen Sie die Daten und entfernen Sie die "
                                 "Markierung."_cp));
    return false;
  }
  const Text what = WhatOf(marker.step);
  // Only a writing marker whose fileblocks all pass is just removed. The step's files are left as
  // they are, and a failed removal is ignored.
  if (marker.state == Marker::State::kWriting && !StepDamaged(env, data_directory, marker.step, extensions)) {
    static_cast<void>(RemoveMarker(env, path));
    result->lines.push_back(start + Text("; die Dateien "_cp) + what +
                            Text(" sind unbeschädigt und werden erneut umgesetzt."_cp));
    return true;
  }
  RestoreResult restored;
  // The state is rewritten before the restore, so an interruption during RestoreBackup leaves a
  // restoring marker. A marker already in that state is not rewritten, and a failed rewrite puts
  // its text in restored.error so that RestoreBackup is not called.
  if (marker.state != Marker::State::kRestoring) {
    marker.state = Marker::State::kRestoring;
    Text error;
    if (!WriteMarker(env, path, marker, &error)) restored.error = error;
  }
  // The restore is limited to the files that the marker lists for this step.
  if (restored.error.empty()) restored = RestoreBackup(env, backup.folder, &marker.step.files);
  // On failure the marker stays, so the next start deals with this step again.
  if (!restored.ok) {
    result->lines.push_back(start + Text("; die Dateien "_cp) + what + Text(" konnten nicht aus der Sicherung "_cp) +
                            backup.folder +
                            Text(" wiederhergestellt werden, die Umsetzung wurde nicht begonnen: "_cp) +
                            restored.error);
    return false;
  }
  result->lines.push_back(start + Text("; die Dateien "_cp) + what + Text(" wurden aus der Sicherung "_cp) +
                          backup.folder + Text(" wiederhergestellt."_cp));
  // A marker left in this state would restore again after the new run and
  // undo it: the run must not start then.
  if (!RemoveMarker(env, path)) {
    result->lines.push_back(path + Text(" konnte nicht entfernt werden; die Umsetzung wurde nicht begonnen."_cp));
    return false;
  }
  return true;
}

}  // namespace

RunRecovery RecoverInterruptedRun(platform::Env& env, std::string_view data_directory,
                                  const storage::FileBlockExtensions& extensions) {
  RunRecovery result;
  // Backups are taken in MarkedBackups order and markers in name order. The first step that fails
  // ends everything: later markers stay untouched, and the lines gathered so far stay in result.
  for (const BackupInfo& backup : MarkedBackups(env, data_directory)) {
    for (const Text& path : MarkersIn(env, backup.folder)) {
      if (!RecoverStep(env, backup, path, data_directory, extensions, &result)) {
        result.ok = false;
        return result;
      }
    }
  }
  return result;
}

}  // namespace zoz::app
