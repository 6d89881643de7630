// The save-mode log in the dialog file: its records, their encoding, and the
// checks every record read from a log must pass before anything is written.
//
// All integers little-endian; LongInt = signed 32-bit. Byte 0 of the dialog
// file is not significant; a file of exactly 1 byte is an empty log. From
// offset 1 the records follow one another to the end of the file, each
// starting with a 16-bit tag:
//
//   tag        record
//   1 ... 62   page record of a page holding that many items
//   1000       header record
//   2000       (at offset 1) the file is a station table, not a log; a
//              reader stops at any tag 2000
//
// Header record (tag 1000), 36 bytes:
//
//   offset width    content
//   0      16-bit   1000
//   2      16-bit   structure: 0 = data file, k = key k
//   4      28 bytes header image: for a key the key header (index_format.h);
//                   for the data file FirstFree, NumFree, NumRec, RecLen,
//                   NumKeys (LongInt each) and 8 zero bytes
//   32     LongInt  restore link: -2 for none, else the value that goes back
//                   into the first 4 bytes of the slot named by the image's
//                   FirstFree
//
// Page record (tag n), (KeyLen + 9) * n + 14 bytes:
//
//   offset                width             content
//   0                     16-bit            n, the page's ItemCount
//   2                     16-bit            key number
//   4                     2 bytes           not significant (written as 0)
//   6                     (KeyLen + 9) * n  the items, compacted as on disk
//   6 + (KeyLen + 9) * n  LongInt           page number
//   10 + (KeyLen + 9) * n LongInt           the page's LeftChild
//
// Replaying a header record (image I, restore link L): when L is not -2,
// the structure's FirstFree becomes L and slot I.FirstFree is released onto
// the chain, which writes L into its first 4 bytes; then the structure's
// header becomes I. Replaying a page record writes the page to its place.
// Records are replayed in the order they stand; a record cut short by the
// end of the file is ignored.
//
// Checks (any failure makes the whole log unreplayable, 10180, before a
// byte is written):
// - the tag is 1 ... 62, 1000 or 2000;
// - header record: structure 0 ... NumKeys; the image's RecLen and NumKeys
//   (data) or page size and MaxItems (key) equal the fileblock's; the
//   image is a possible header (NumRec >= 0, 0 <= NumFree <= NumRec,
//   FirstFree -1 exactly when NumFree is 0, else in 1 ... NumRec, Root in
//   0 ... NumPages, NumEntries >= 0, every position addressable); a restore
//   link other than -2 is -1 or in 1 ... NumRec of the image, and then the
//   image's FirstFree names a slot;
// - page record: key 1 ... NumKeys, n <= MaxItems of the key, page number
//   >= 1, every key length byte <= KeyLen, the page's position addressable;
//   the image is a page of a sound tree: its items strictly ascending in key
//   order (with AllowDups, equal keys by ascending Ref), a leaf (LeftChild
//   0) with no item linking to a page, an inner page with every item
//   linking to one, and no link below 0;
// - against the files (where their sizes are known): a page number, a link
//   and a key image's NumPages within the pages the index file holds, a
//   data image's NumRec within the slots the data file holds (the images
//   are taken before the operation appends anything; every logged page and
//   slot existed when it began);
//   a key image's NumEntries possible for its root and pages;
// - the log as a whole (log_verify.h): at most kMaxLoggedPages pages, and
//   every key's tree, as the replay would leave it, is sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "storage/data_format.h"
#include "storage/dialog_format.h"
#include "storage/index_format.h"
#include "storage/status.h"

namespace zoz::storage::format {

inline constexpr int kLogImageSize = 28;
inline constexpr int kLhStructure = 2;
inline constexpr int kLhImage = 4;
inline constexpr int kLhRestoreLink = 32;
inline constexpr int kLpKey = 2;
inline constexpr int kLpItems = 6;
// An operation changes at most this many pages (a key operation on a tree of
// 8 levels at most 3 per level); a log naming more is not one of an
// operation.
inline constexpr int kMaxLoggedPages = 30;
static_assert(kLogHeaderRecordSize == kLhRestoreLink + 4);
static_assert(kLogImageSize == kKeyHeaderSize);

// Bytes of the page record of a page holding count items.
constexpr std::int32_t LogPageRecordSize(int key_len, int count) {
  return ItemSize(key_len) * count + kLogPageFixedSize;
}
static_assert(LogPageRecordSize(40, 62) == 3052);
// The largest record of any log.
inline constexpr std::int32_t kMaxLogRecordSize = LogPageRecordSize(kMaxKeyLen, kMaxItems);

// The data header as a 28-byte image (InUse is not part of it).
void EncodeDataImage(const DataHeader& h, std::uint8_t* out /*[28]*/);
DataHeader DecodeDataImage(const std::uint8_t* in /*[28]*/);

struct LogHeader {
  int structure = 0;
  std::uint8_t image[kLogImageSize] = {};
  std::int32_t restore_link = kNoRestoreLink;
};
void EncodeLogHeader(const LogHeader& h, std::uint8_t* out /*[36]*/);
LogHeader DecodeLogHeader(const std::uint8_t* in /*[36]*/);

// Writes the page record of page page_no of key `key` into out
// (LogPageRecordSize(key_len, page.count) bytes, which it returns).
// REQUIRES: 1 <= page.count <= 62, every key length byte <= key_len.
std::size_t EncodeLogPage(int key, std::int32_t page_no, const Page& page, int key_len,
                          std::uint8_t* out);

}  // namespace zoz::storage::format

namespace zoz::storage::detail {

// What a log must agree with: the fileblock it is replayed into.
struct LogShape {
  struct KeyShape {
    int key_len = 0;
    int max_items = format::kMaxItems;
    std::int32_t page_size = 0;
    std::uint8_t allow_dups = 0;
    std::int64_t header_pos = 0;      // the key's slot within a row
    std::int64_t pages_in_file = -1;  // pages 1 ... this lie in the index file; -1: unknown
  };
  int num_keys = 0;
  std::int32_t rec_len = 0;
  std::int32_t row_size = 0;  // index row length (sum of the page sizes)
  std::int64_t slots_in_file = -1;  // data slots 1 ... this lie in the data file; -1: unknown
  KeyShape keys[format::kMaxKeys + 1];  // element k: key k

  // Sets the figures that depend on the files' sizes.
  void SetFileSizes(std::int64_t data_size, std::int64_t index_size);
};

struct LogRecord {
  enum Kind { kHeader, kPage };
  Kind kind = kHeader;
  std::int64_t offset = 0;  // where the record starts in the file
  format::LogHeader header;  // kHeader
  int key = 0;               // kPage
  std::int32_t page_no = 0;
  format::Page page{};       // kPage, expanded
};

// Reads the records of a log one after the other, checking each (see the
// checks above). The reader knows the file's size, so it never reads past
// the end: a record the end cuts short ends the log.
class LogReader {
 public:
  // Reads n bytes at pos (pos + n never exceeds the size given).
  using ReadFn = std::function<Status(std::int64_t pos, void* buf, std::size_t n)>;
  enum class Next {
    kRecord,        // *rec holds the next record
    kEnd,           // end of the file, or a last record cut short
    kStationTable,  // a tag 2000: the reading stops here
    kInvalid,       // a record fails the checks (what() tells which)
    kReadFailed,    // the read failed (status() tells how)
  };

  LogReader(const LogShape& shape, std::int64_t file_size, ReadFn read)
      : shape_(shape), size_(file_size), read_(std::move(read)) {}

  Next Read(LogRecord* rec);
  // Position of the next record.
  std::int64_t position() const { return pos_; }
  Status status() const { return status_; }
  // Why the last record was refused (ASCII, one line).
  const char* what() const { return what_; }

 private:
  Next Invalid(const char* what) {
    what_ = what;
    return Next::kInvalid;
  }
  Next CheckHeader(const format::LogHeader& h);

  const LogShape& shape_;
  std::int64_t size_;
  ReadFn read_;
  std::int64_t pos_ = format::kDialogTagOffset;
  Status status_;
  const char* what_ = "";
  std::uint8_t buf_[format::kMaxLogRecordSize];
};

// Whether a data header or a key header holds possible values (the checks
// above; num_keys and rec_len of the fileblock for the data header).
bool PossibleDataImage(const format::DataHeader& h, const LogShape& shape);
// Whether item b may follow item a in a tree of a key with or without
// duplicates.
bool ItemsFollow(const format::PageItem& a, const format::PageItem& b, bool allow_dups);
bool PossibleKeyImage(const format::KeyHeader& h, const LogShape& shape, int key);

}  // namespace zoz::storage::detail
