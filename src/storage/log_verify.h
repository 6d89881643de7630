// The whole save-mode log checked before a replay writes anything.
//
// Each record passes the reader's checks (log_format.h). Then, at recovery,
// the log as a whole: it names at most kMaxLoggedPages pages, and for every
// key it touches, the tree as the replay would leave it (the key's last
// header image, else its header on disk, over the pages with the log's
// images put in place) is sound: every page reached once, within NumPages
// and at most 8 levels deep, each in the shape of a leaf or an inner page
// and, but the root, at least half full; all leaves at one depth; the
// entries strictly ascending in key order, each referring to a slot within
// NumRec, and as many as NumEntries; the free chain as long as NumFree, and
// no page lost. The data free chain, when the log touches the data header,
// likewise. A crash leaves logs that pass; a damaged log that passes every
// record check but would leave an unsound fileblock is refused all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/data_format.h"
#include "storage/index_format.h"
#include "storage/log_format.h"
#include "storage/status.h"

namespace zoz::storage::detail {

struct LogVerdict {
  enum class Kind { kReplayable, kInvalid, kReadFailed };
  Kind kind = Kind::kReplayable;
  int records = 0;          // records read before the end or the refusal
  std::int64_t offset = 0;  // of the refused record; -1 when the log as a whole is refused
  std::string what;         // why it is refused (ASCII, one line)
  Status status;            // kReadFailed: how the read failed
};

// Reads n bytes of a file at pos.
using FileReadFn = std::function<Status(std::int64_t pos, void* buf, std::size_t n)>;

// The fileblock as its files hold it now.
struct LogState {
  format::DataHeader data;
  format::KeyHeader keys[format::kMaxKeys + 1];  // element k: key k
  FileReadFn read_data;
  FileReadFn read_index;
};

// Checks every record; with whole, also the log as a whole (see above).
LogVerdict VerifyLog(const LogShape& shape, const LogState& now, std::int64_t log_size,
                     const LogReader::ReadFn& read_log, bool whole);

}  // namespace zoz::storage::detail
