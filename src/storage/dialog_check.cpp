#include "storage/dialog_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "storage/dialog_format.h"
#include "storage/index_format.h"
#include "storage/le_bytes.h"
#include "storage/log_format.h"
#include "storage/station_table_format.h"

namespace zoz::storage {

namespace {

using platform::Access;
using platform::Share;

std::string Num(std::int64_t v) { return std::to_string(v); }

}  // namespace

DialogFigures ReadDialogFigures(platform::Env& env, std::string_view name,
                                const FileBlockExtensions& extensions,
                                std::string_view dialog_extension, std::vector<Problem>* problems) {
  DialogFigures d;
  FileBlockExtensions dialog_ext = extensions;
  dialog_ext.data = std::string(dialog_extension);
  d.path = ResolveFileBlockPaths(name, dialog_ext).data;
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(d.path, Access::kReadOnly, Share::kShared, &file).ok()) return d;
  if (!file->Size(&d.size).ok()) {
    problems->push_back({"dialog file", "cannot get the size of " + d.path});
    return d;
  }
  d.kind = DialogFigures::Kind::kEmptyLog;
  if (d.size <= format::kEmptyDialogSize) return d;

  std::uint8_t head[format::kStationTableHeaderSize] = {};
  std::size_t got = 0;
  if (!file->ReadAt(0, head, sizeof head, &got).ok()) {
    problems->push_back({"dialog file", "cannot read " + d.path});
    return d;
  }

  // The shape a log or a table must have comes from the headers.
  const FileBlockFigures f = ReadFileBlockFigures(env, name, extensions, problems);
  const int num_keys = f.data.num_keys & 0xFF;
  if (f.data.path.empty() || num_keys > format::kMaxKeys ||
      static_cast<int>(f.keys.size()) != num_keys) {
    d.kind = DialogFigures::Kind::kLog;
    d.replayable = false;
    d.refusal = "the fileblock's headers cannot be read";
    return d;
  }

  if (got == sizeof head && LoadU16(head + format::kDialogTagOffset) == format::kStationTableTag) {
    const int stations =
        format::StationsFromSize(static_cast<std::int64_t>(d.size), format::StationSlotBytes(num_keys));
    d.kind = stations >= 0 ? DialogFigures::Kind::kStationTable : DialogFigures::Kind::kInvalidTable;
    d.stations = std::max(stations, 0);
    return d;
  }

  d.kind = DialogFigures::Kind::kLog;
  detail::LogShape shape;
  shape.num_keys = num_keys;
  shape.rec_len = f.data.rec_len;
  for (const KeyFigures& k : f.keys) {
    shape.keys[k.number].key_len = k.key_len;
    shape.keys[k.number].max_items = k.max_items == 0 ? format::kMaxItems : k.max_items;
    shape.keys[k.number].page_size = k.page_size;
    shape.row_size += k.page_size;
  }
  detail::LogReader reader(shape, static_cast<std::int64_t>(std::min<std::uint64_t>(d.size, INT64_MAX)),
                           [&](std::int64_t pos, void* buf, std::size_t n) {
                             std::size_t read = 0;
                             if (!file->ReadAt(static_cast<std::uint64_t>(pos), buf, n, &read).ok() ||
                                 read != n) {
                               return detail::Status(err::kReadBeyondEnd);
                             }
                             return detail::Status::Ok();
                           });
  detail::LogRecord rec;
  for (;;) {
    const detail::LogReader::Next next = reader.Read(&rec);
    if (next == detail::LogReader::Next::kRecord) {
      ++d.log_records;
      continue;
    }
    if (next == detail::LogReader::Next::kInvalid) {
      d.replayable = false;
      d.refusal = std::string(reader.what()) + " at offset " + Num(reader.position());
    } else if (next == detail::LogReader::Next::kReadFailed) {
      d.replayable = false;
      d.refusal = "cannot read at offset " + Num(reader.position());
    }
    break;
  }
  return d;
}

std::vector<Problem> CheckDialogFile(platform::Env& env, std::string_view name,
                                     const FileBlockExtensions& extensions,
                                     std::string_view dialog_extension) {
  std::vector<Problem> problems;
  std::vector<Problem> reading;
  const DialogFigures d = ReadDialogFigures(env, name, extensions, dialog_extension, &reading);
  const std::string where = "dialog file";
  const std::string size = Num(static_cast<std::int64_t>(d.size)) + " bytes";
  switch (d.kind) {
    case DialogFigures::Kind::kNone:
    case DialogFigures::Kind::kEmptyLog:
    case DialogFigures::Kind::kStationTable:
      break;
    case DialogFigures::Kind::kLog:
      if (d.replayable) {
        problems.push_back({where, d.path + " holds a save-mode log of " + Num(d.log_records) +
                                       " records (" + size +
                                       ") left by an interrupted write; the next open that may "
                                       "write restores the fileblock from it"});
      } else {
        problems.push_back({where, d.path + " holds a save-mode log (" + size +
                                       ") that cannot be replayed: " + d.refusal +
                                       "; every open fails until it is dealt with"});
      }
      break;
    case DialogFigures::Kind::kInvalidTable:
      problems.push_back({where, d.path + " holds an invalid station table (" + size +
                                     "); the next station to open the fileblock alone rebuilds it"});
      break;
  }
  return problems;
}

}  // namespace zoz::storage
