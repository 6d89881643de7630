// Where a conversion's backup lies and the list of its files.
//
// Folder: beside PC-CLB's data directory, one per run,
//
//   <parent of the data directory>/ZOZAziror-Sicherung/<YYYY-MM-DD_HH-MM-SS>/
//
// (a second run within the same second adds "_2", "_3", ...). The files are
// copied flat under their own names: per club the data, index and dialog
// files of its member, item and bookkeeping fileblocks and its change file,
// once per run the installation-wide global fileblock. Dialog files of
// network fileblocks are not copied: they hold the stations and their
// locks, not data.
//
// The list "ZOZAziror-Sicherung.txt" in the folder, Windows-1252 text,
// lines ended by CR LF, fields separated by a tab:
//
//   line                          meaning
//   "Daten" TAB <directory>       the data directory the files came from
//                                 (with its trailing separator); first line
//   "Datei" TAB <name> TAB <size> a file copied, its size in bytes
//   "Fehlt" TAB <name>            a file that did not exist when the backup
//                                 was taken (a restore removes it again)
//
// The list is rewritten after every club, under a temporary name that is
// then renamed over it, so that it only ever names files completely copied.
#pragma once

#include <string_view>

#include "common/cp1252.h"

namespace zoz::app::backup_format {

inline constexpr std::string_view kRootFolder = "ZOZAziror-Sicherung"_cp;
inline constexpr std::string_view kListName = "ZOZAziror-Sicherung.txt"_cp;
inline constexpr std::string_view kListTemporary = "ZOZAziror-Sicherung.neu"_cp;
inline constexpr std::string_view kDataTag = "Daten"_cp;
inline constexpr std::string_view kFileTag = "Datei"_cp;
inline constexpr std::string_view kMissingTag = "Fehlt"_cp;
inline constexpr char kFieldSeparator = '\t';
inline constexpr std::string_view kLineEnd = "\r\n";
// Copies go through a buffer of this size.
inline constexpr std::size_t kCopyChunk = 64 * 1024;

}  // namespace zoz::app::backup_format
