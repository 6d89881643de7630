/*
 * Classifies a fileblock's dialog file and reports what it holds as check problems.
 * ReadDialogFigures resolves the dialog file's name with the dialog extension in place of the data
 * extension and takes its size. It then reads the fileblock's data and key headers through
 * ReadFileBlockFigures and tells a station table from a log by the tag at offset 1. A log is
 * handed to VerifyLog, together with a shape and a current state built from those headers and with
 * readers over the three files. CheckDialogFile turns the figures into a single Problem for each
 * case a user must act on.
 */
#include "storage/dialog_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "storage/dialog_format.h"
#include "storage/index_format.h"
#include "storage/le_bytes.h"
#include "storage/log_format.h"
#include "storage/log_verify.h"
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
  // The dialog name is resolved like a data file name, so the same "DATA;INDEX" splitting and
  // extension forcing apply; only the data part is used.
  FileBlockExtensions dialog_ext = extensions;
  dialog_ext.data = std::string(dialog_extension);
  d.path = ResolveFileBlockPaths(name, dialog_ext).data;
  std::unique_ptr<platform::File> file;
  // A dialog file that cannot be opened is not a problem: the figures stay at kNone with size 0.
  if (!env.OpenFile(d.path, Access::kReadOnly, Share::kShared, &file).ok()) return d;
  if (!file->Size(&d.size).ok()) {
    problems->push_back({"dialog file", "cannot get the size of " + d.path});
    return d;
  }
  // Set before the size test so that both a 0-byte and a 1-byte file end here as an empty log.
  d.kind = DialogFigures::Kind::kEmptyLog;
  if (d.size <= format::kEmptyDialogSize) return d;

  std::uint8_t head[format::kStationTableHeaderSize] = {};
  std::size_t got = 0;
  // Up to 3 bytes are asked for; got may be smaller for a short file, which the tag test below
  // checks before head is trusted.
  if (!file->ReadAt(0, head, sizeof head, &got).ok()) {
    problems->push_back({"dialog file", "cannot read " + d.path});
    return d;
  }

  // The shape a log or a table must have comes from the headers.
  const FileBlockFigures f = ReadFileBlockFigures(env, name, extensions, problems);
  // Only the low byte of the stored NumKeys counts; e.g. a stored 0x00000103 gives 3 keys.
  const int num_keys = f.data.num_keys & 0xFF;
  // Without a data header, or with a key header missing, there is no shape to read a log in, so
  // the file counts as an unreplayable log without its tag being looked at.
  if (f.data.path.empty() || num_keys > format::kMaxKeys ||
      static_cast<int>(f.keys.size()) != num_keys) {
    d.kind = DialogFigures::Kind::kLog;
    d.replayable = false;
    d.refusal = "the fileblock's headers cannot be read";
    return d;
  }

  if (got == sizeof head && LoadU16(head + format::kDialogTagOffset) == format::kStationTableTag) {
    // The station count follows from the file size and a slot width of (NumKeys + 1) / 8 + 1
    // bytes, so 7 keys give 2-byte slots; a negative result means the size fits no table.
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
  // Key headers the engine refuses give no shape to read a log in (and
  // their page sizes may add up beyond any row).
  std::int64_t row_size = 0;
  for (const KeyFigures& k : f.keys) {
    // key_len 0 means the page size yields no key length, so the first such key stops the reading
    // with a refusal.
    if (k.key_len == 0) {
      d.replayable = false;
      d.refusal = "key " + Num(k.number) + "'s header gives no page layout";
      return d;
    }
    shape.keys[k.number].key_len = k.key_len;
    // The shape gets the effective MaxItems, with a stored 0 replaced by kMaxItems, while the
    // state built below keeps the stored value.
    shape.keys[k.number].max_items = k.max_items == 0 ? format::kMaxItems : k.max_items;
    shape.keys[k.number].page_size = k.page_size;
    shape.keys[k.number].allow_dups = k.allow_dups;
    shape.keys[k.number].header_pos = k.header_pos;
    row_size += k.page_size;
  }
  shape.row_size = static_cast<std::int32_t>(row_size);  // at most 20 * 3044
  // Sizes beyond INT64_MAX are clamped so the signed conversion cannot wrap.
  shape.SetFileSizes(static_cast<std::int64_t>(std::min<std::uint64_t>(f.data.file_size, INT64_MAX)),
                     static_cast<std::int64_t>(std::min<std::uint64_t>(f.index_size, INT64_MAX)));

  // The fileblock as its files hold it, read as the replay would.
  auto reader_of = [](platform::File* f_in) {
    // No file, a negative position, a read error and a short read all become kReadBeyondEnd, so
    // the verifier meets a single kind of read fault.
    return [f_in](std::int64_t pos, void* buf, std::size_t n) {
      std::size_t read = 0;
      if (f_in == nullptr || pos < 0 || !f_in->ReadAt(static_cast<std::uint64_t>(pos), buf, n, &read).ok() ||
          read != n) {
        return detail::Status(err::kReadBeyondEnd);
      }
      return detail::Status::Ok();
    };
  };
  std::unique_ptr<platform::File> data_file;
  std::unique_ptr<platform::File> index_file;
  // Open failures are ignored here: a missing file leaves a null pointer, and its reader then
  // fails every read.
  static_cast<void>(env.OpenFile(f.data.path, Access::kReadOnly, Share::kShared, &data_file));
  // With no keys no index file is opened, so read_index fails every read.
  if (num_keys > 0) static_cast<void>(env.OpenFile(f.index_path, Access::kReadOnly, Share::kShared, &index_file));
  // The current state mirrors the headers as stored, so the log is judged against the fileblock as
  // it lies on disk.
  detail::LogState now;
  now.data.first_free = f.data.first_free;
  now.data.num_free = f.data.num_free;
  now.data.num_rec = f.data.num_rec;
  now.data.rec_len = f.data.rec_len;
  now.data.num_keys = num_keys;
  for (const KeyFigures& k : f.keys) {
    format::KeyHeader& h = now.keys[k.number];
    h.first_free = k.first_free;
    h.num_free = k.num_free;
    h.num_pages = k.num_pages;
    h.page_size = k.page_size;
    h.root = k.root;
    h.allow_dups = k.allow_dups;
    h.num_entries = k.num_entries;
    h.max_items = static_cast<std::uint16_t>(k.max_items);
  }
  now.read_data = reader_of(data_file.get());
  now.read_index = reader_of(index_file.get());

  const detail::LogVerdict v = detail::VerifyLog(
      shape, now, static_cast<std::int64_t>(std::min<std::uint64_t>(d.size, INT64_MAX)), reader_of(file.get()),
      /*whole=*/true);
  d.log_records = v.records;
  if (v.kind != detail::LogVerdict::Kind::kReplayable) {
    d.replayable = false;
    // An offset below 0 means the verdict names no record, so no offset is appended.
    d.refusal = v.offset < 0 ? v.what : v.what + " at offset " + Num(v.offset);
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
  // Missing, empty and valid-table dialog files give no problem; only a pending log, an
  // unreplayable log and an invalid table are reported.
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
