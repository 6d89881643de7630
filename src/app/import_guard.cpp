/*
 * Guards an import against interruption with a marker file beside the mapping database.
 * BeginImportGuard copies each existing data and index file and then writes the marker atomically.
 * For each file the marker lists either its path, copy and size, or that it was missing.
 * RecoverInterruptedImport reads the marker back, hands the listed files to PutBackFiles, and only
 * then calls EndImportGuard, which removes the marker before the copies. FilesOf derives every
 * path from the database name, so all four functions agree on them.
 */
#include "app/import_guard.h"

#include <string>
#include <vector>

#include "app/backup.h"
#include "app/mapping_database.h"
#include "app/recovery_format.h"
#include "app/whole_file.h"
#include "storage/check.h"

namespace zoz::app {
namespace {

namespace rf = recovery_format;

constexpr std::string_view kRestoredLine =
    "Das letzte Einlesen der Alt-Neu Datei wurde unterbrochen; die Datenbank ZOZAziror wurde auf ihren "
    "Stand davor zurückgesetzt."_cp;
constexpr std::string_view kRemovedLine =
    "Das letzte Einlesen der Alt-Neu Datei wurde unterbrochen; die dabei angelegte Datenbank ZOZAziror "
    "wurde wieder entfernt."_cp;
constexpr std::string_view kFailedLine =
    "Das letzte Einlesen der Alt-Neu Datei wurde unterbrochen; die Datenbank ZOZAziror konnte nicht "
    "zurückgesetzt werden: "_cp;

// Index 0 is the data file and index 1 the index file in both arrays. temporary is the second path
// handed to WriteFileAtomically together with the marker.
struct GuardFiles {
  std::string files[2];   // data and index file of the database
  std::string copies[2];  // their copies
  std::string marker;
  std::string temporary;
};

GuardFiles FilesOf(std::string_view database_name) {
  const storage::FileBlockExtensions extensions{std::string(kMappingDataExtension),
                                                std::string(kMappingIndexExtension)};
  const storage::FileBlockPaths files = storage::ResolveFileBlockPaths(database_name, extensions);
  const storage::FileBlockPaths copies =
      storage::ResolveFileBlockPaths(Text(database_name) + Text(rf::kImportCopySuffix), extensions);
  const Text marker = Text(database_name) + Text(rf::kImportMarkerSuffix);
  return {{files.data, files.index},
          {copies.data, copies.index},
          marker,
          marker.substr(0, marker.find_last_of('.')) + Text(rf::kTemporaryExtension)};
}

}  // namespace

bool ImportInterrupted(platform::Env& env, std::string_view database_name) {
  return env.FileExists(FilesOf(database_name).marker);
}

bool BeginImportGuard(platform::Env& env, std::string_view database_name, Text* error) {
  const GuardFiles g = FilesOf(database_name);
  // The first line holds exactly two fields, tag and running state, which recovery checks for.
  std::vector<std::vector<Text>> lines = {{Text(rf::kImportTag), Text(rf::kImportRunning)}};
  for (int i = 0; i < 2; ++i) {
    if (!env.FileExists(g.files[i])) {
      // A missing file is recorded so that recovery removes the file the import creates, instead
      // of restoring it.
      lines.push_back({Text(rf::kMissingTag), g.files[i]});
      continue;
    }
    std::uint64_t size = 0;
    // A failed copy returns before any marker exists, so the next open finds nothing to recover;
    // CopyWholeFile has already set *error.
    if (!CopyWholeFile(env, g.files[i], g.copies[i], &size, error)) return false;
    lines.push_back({Text(rf::kFileTag), g.files[i], g.copies[i], std::to_string(size)});
  }
  const platform::IoStatus s = WriteFileAtomically(env, g.marker, g.temporary, JoinTabLines(lines));
  if (!s.ok()) {
    *error = g.marker + Text(" konnte nicht geschrieben werden: "_cp) + IoWhy(s);
    return false;
  }
  return true;
}

bool EndImportGuard(platform::Env& env, std::string_view database_name) {
  const GuardFiles g = FilesOf(database_name);
  // The marker first: without it the copies are mere leftovers, the next
  // import replaces them.
  if (!env.DeleteFile(g.marker).ok() && env.FileExists(g.marker)) return false;
  // Failures to delete the copies are ignored; with the marker gone they are leftovers that the
  // next import replaces.
  for (const std::string& copy : g.copies) static_cast<void>(env.DeleteFile(copy));
  return true;
}

ImportRecovery RecoverInterruptedImport(platform::Env& env, std::string_view database_name) {
  ImportRecovery result;
  const GuardFiles g = FilesOf(database_name);
  if (!env.FileExists(g.marker)) return result;
  // From here on the outcome stays kFailed unless every step succeeds; kNothing is returned only
  // when there is no marker.
  result.outcome = ImportRecovery::Outcome::kFailed;
  std::string text;
  if (!ReadWholeFile(env, g.marker, &text)) {
    result.line = Text(kFailedLine) + g.marker + Text(" ist nicht lesbar."_cp);
    return result;
  }
  const std::vector<std::vector<Text>> lines = TabLines(text);
  std::vector<PutBackTarget> targets;
  bool well_formed = !lines.empty() && lines[0].size() == 2 && lines[0][0] == rf::kImportTag;
  for (std::size_t i = 1; well_formed && i < lines.size(); ++i) {
    const std::vector<Text>& f = lines[i];
    if (f.size() == 4 && f[0] == rf::kFileTag) {
      // The recorded size goes to PutBackFiles together with the file and copy paths.
      targets.push_back({f[1], f[2], static_cast<std::uint64_t>(TextToInt(f[3]))});
    } else if (f.size() == 2 && f[0] == rf::kMissingTag) {
      // An empty copy path and size 0 mark a file that did not exist before the import.
      targets.push_back({f[1], Text(), 0});
    } else {
      // Any other line shape stops the loop and rejects the whole marker, before any file is
      // touched.
      well_formed = false;
    }
  }
  if (!well_formed) {
    result.line = Text(kFailedLine) + g.marker + Text(" ist beschädigt."_cp);
    return result;
  }
  const RestoreResult put = PutBackFiles(env, targets);
  if (!put.ok) {
    result.line = Text(kFailedLine) + put.error;
    return result;
  }
  // Only now the marker goes, so that a restore cut short repeats.
  if (!EndImportGuard(env, database_name)) {
    result.line = Text(kFailedLine) + g.marker + Text(" konnte nicht entfernt werden."_cp);
    return result;
  }
  // Nothing restored means every target was a missing file, so the database was created by the
  // import and has now been removed. For example, both files missing at the start gives kRemoved.
  result.outcome = put.restored > 0 ? ImportRecovery::Outcome::kRestored : ImportRecovery::Outcome::kRemoved;
  result.line = Text(result.outcome == ImportRecovery::Outcome::kRestored ? kRestoredLine : kRemovedLine);
  return result;
}

}  // namespace zoz::app
