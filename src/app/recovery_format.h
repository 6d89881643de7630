// The markers that let the next start undo an interrupted import or
// conversion run, and the pre-import copy of the mapping database.
//
// Both markers are Windows-1252 text, lines ended by CR LF, fields separated
// by a tab. Each is written whole under a temporary name (the marker's name
// with kTemporaryExtension in place of its own), flushed and then renamed
// over the marker, so that a marker on disk is always complete.
//
// ---- the import ----
// Beside the mapping database (fileblock name N, see mapping_database.h):
//
//   N + "_vor_Import.dat", N + "_vor_Import.idx"   the database's files as
//                                                 they were before the import
//   N + "_Import.txt"                             the import marker
//
//   line                                   meaning
//   "Einlesen" TAB "läuft"                 first line
//   "Datei" TAB <file> TAB <copy> TAB <size>  a database file and its copy
//                                          (full paths), the copy's size
//   "Fehlt" TAB <file>                     a database file that did not
//                                          exist before the import
//
// Order of an import: copies written and flushed, marker written, database
// opened and written, database closed; then marker removed, then copies.
// A marker found at an open means the import did not close its database:
// every listed copy is put back (copied over the database file, which is
// cut to the copy's size), every file listed as missing is removed, then the
// marker and the copies go. The copies are never written while a marker
// names them, so an interrupted restore simply repeats.
//
// ---- the conversion run ----
// In the run's backup folder (backup_format.h), one marker per step,
// "ZOZAziror-Umsetzung_" <six digits of the step's club> ".txt" ("000000":
// the global fileblock):
//
//   line                                   meaning
//   "Umsetzung" TAB <state>                first line; state "läuft" (the
//                                          files below are being written),
//                                          "Fehler" (a write or close of them
//                                          failed) or "Wiederherstellung" (a
//                                          restore of them from this folder
//                                          has begun)
//   "Verein" TAB <six digits>              a club whose files are written
//                                          ("000000": the installation-wide
//                                          global fileblock)
//   "Block" TAB <data> TAB <index>         a fileblock written (names in the
//                                          data directory, as the engine
//                                          takes them: without extension)
//   "Datei" TAB <name>                     a file of the backup's list that
//                                          belongs to the step (copied or
//                                          listed as missing)
//
// Order of a run's step (the global fileblock, then each club): backup of
// the step's files (the list rewritten), marker written, files opened and
// written, files closed; the marker is removed when every write and close
// succeeded, and set to "Fehler" otherwise.
// A marker found at the start of a run (single-user mode) means the step
// was interrupted: when a listed fileblock is marked in use or fails the
// check, or when its state is "Fehler" (a failed write may leave records
// and keys that do not agree, which the check cannot see), the marker is
// first rewritten with the state "Wiederherstellung", then the step's files
// are restored from the folder, then the marker is removed. A marker in
// that state is restored again whatever the check says: a restore cut
// short may leave files that look sound but do not belong together.
#pragma once

#include <string_view>

#include "common/cp1252.h"

namespace zoz::app::recovery_format {

inline constexpr char kFieldSeparator = '\t';
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kTemporaryExtension = ".neu"_cp;

// The import.
inline constexpr std::string_view kImportCopySuffix = "_vor_Import"_cp;
inline constexpr std::string_view kImportMarkerSuffix = "_Import.txt"_cp;
inline constexpr std::string_view kImportTag = "Einlesen"_cp;
inline constexpr std::string_view kImportRunning = "läuft"_cp;
inline constexpr std::string_view kFileTag = "Datei"_cp;
inline constexpr std::string_view kMissingTag = "Fehlt"_cp;

// The conversion run.
inline constexpr std::string_view kRunMarkerPrefix = "ZOZAziror-Umsetzung_"_cp;
inline constexpr std::string_view kRunMarkerExtension = ".txt"_cp;
inline constexpr std::string_view kRunTag = "Umsetzung"_cp;
inline constexpr std::string_view kRunWriting = "läuft"_cp;
inline constexpr std::string_view kRunFailed = "Fehler"_cp;
inline constexpr std::string_view kRunRestoring = "Wiederherstellung"_cp;
inline constexpr std::string_view kClubTag = "Verein"_cp;
inline constexpr std::string_view kBlockTag = "Block"_cp;
// "Datei" as for the import.

}  // namespace zoz::app::recovery_format
