// The dialog file of a fileblock as the fileblock check sees it.
//
// A dialog file is an empty save-mode log (1 byte), a save-mode log that a
// crash left behind (replayed by the next open that may write), or a
// network station table (log_format.h, station_table_format.h). The check
// reads it without the engine and reports what a user must know: a log
// waiting to be replayed (the data and index files may be inconsistent
// until then), a log that cannot be replayed (every open fails with 10180),
// and an invalid station table (rebuilt by the next station that opens the
// fileblock while no other station has it open).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "storage/check.h"

namespace zoz::storage {

struct DialogFigures {
  enum class Kind {
    kNone,          // no dialog file
    kEmptyLog,      // 0 or 1 byte
    kLog,           // save-mode records
    kStationTable,  // a valid station table
    kInvalidTable,  // the tag of a table, but not its size
  };
  Kind kind = Kind::kNone;
  std::string path;
  std::uint64_t size = 0;
  int stations = 0;       // kStationTable: S
  int log_records = 0;    // kLog: complete records before the end or the first refused one
  bool replayable = true;  // kLog: every record passes the replay's checks
  std::string refusal;    // kLog, not replayable: why, with the record's offset
};

// The dialog file's figures; the data and index file's headers are read for
// the shape a log must have. Problems reading those are appended to
// *problems.
DialogFigures ReadDialogFigures(platform::Env& env, std::string_view name,
                                const FileBlockExtensions& extensions,
                                std::string_view dialog_extension, std::vector<Problem>* problems);

// The problems of the dialog file (none for a missing file, an empty log or
// a valid station table).
std::vector<Problem> CheckDialogFile(platform::Env& env, std::string_view name,
                                     const FileBlockExtensions& extensions,
                                     std::string_view dialog_extension = "DIA");

}  // namespace zoz::storage
