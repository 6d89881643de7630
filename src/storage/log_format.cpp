/*
 * Encodes the save-mode log's header and page records and reads them back through LogReader, which
 * checks each record against the fileblock's shape before handing it out. Read looks at the 2-byte
 * tag first and then reads only as many bytes as that tag's record needs, never past the file size
 * it was given, decoding into a LogRecord. Header images pass through CheckHeader; page images are
 * checked for item counts, key lengths, page numbers, links, leaf or inner shape and key order. A
 * record cut short yields kEnd and a failed check yields kInvalid with its reason kept for what().
 * The bounds against the files come from LogShape::SetFileSizes; while a figure stays -1, Held
 * accepts any count.
 */
#include "storage/log_format.h"

#include <algorithm>
#include <cstring>

namespace zoz::storage {

namespace format {

void EncodeDataImage(const DataHeader& h, std::uint8_t* out) {
  // The whole 28-byte image is zeroed first, so the 8 bytes after NumKeys come out zero as the
  // format requires.
  std::memset(out, 0, kLogImageSize);
  StoreI32(out + kDhFirstFree, h.first_free);
  StoreI32(out + kDhNumFree, h.num_free);
  StoreI32(out + kDhNumRec, h.num_rec);
  StoreI32(out + kDhRecLen, h.rec_len);
  StoreI32(out + kDhNumKeys, h.num_keys);
}

DataHeader DecodeDataImage(const std::uint8_t* in) {
  DataHeader h;
  h.first_free = LoadI32(in + kDhFirstFree);
  h.num_free = LoadI32(in + kDhNumFree);
  h.num_rec = LoadI32(in + kDhNumRec);
  h.rec_len = LoadI32(in + kDhRecLen);
  // Only the byte at kDhNumKeys is taken, the low byte of the stored LongInt in little-endian
  // order; in_use is not in the image and is reset to 0.
  h.num_keys = in[kDhNumKeys];  // only the low byte counts
  h.in_use = 0;
  return h;
}

void EncodeLogHeader(const LogHeader& h, std::uint8_t* out) {
  // The tag is written here, but DecodeLogHeader never reads it back; Read has already matched it
  // before decoding.
  StoreU16(out, kLogHeaderTag);
  StoreU16(out + kLhStructure, static_cast<std::uint16_t>(h.structure));
  std::memcpy(out + kLhImage, h.image, kLogImageSize);
  StoreI32(out + kLhRestoreLink, h.restore_link);
}

LogHeader DecodeLogHeader(const std::uint8_t* in) {
  LogHeader h;
  h.structure = LoadU16(in + kLhStructure);
  std::memcpy(h.image, in + kLhImage, kLogImageSize);
  h.restore_link = LoadI32(in + kLhRestoreLink);
  return h;
}

std::size_t EncodeLogPage(int key, std::int32_t page_no, const Page& page, int key_len,
                          std::uint8_t* out) {
  // The record's tag is the item count itself, which is how Read tells page records (1 ...
  // kMaxItems) apart from tags 1000 and 2000.
  StoreU16(out, page.count);
  StoreU16(out + kLpKey, static_cast<std::uint16_t>(key));
  out[4] = 0;
  out[5] = 0;
  const std::size_t item_size = static_cast<std::size_t>(ItemSize(key_len));
  std::uint8_t* p = out + kLpItems;
  // Items are packed ItemSize(key_len) bytes apart, and each key copies key_len + 1 bytes (length
  // byte plus the full key field) whatever its length byte says. With key_len 40 and 62 items that
  // is 49 * 62 = 3038 bytes, plus 14 fixed bytes, giving 3052.
  for (int i = 0; i < page.count; ++i, p += item_size) {
    const PageItem& item = page.items[i];
    StoreI32(p + kItemRef, item.ref);
    StoreI32(p + kItemChild, item.child);
    std::memcpy(p + kItemKey, item.key, static_cast<std::size_t>(key_len) + 1);
  }
  // After the loop p points just past the last item, where the page number and LeftChild follow.
  StoreI32(p, page_no);
  StoreI32(p + 4, page.left_child);
  return static_cast<std::size_t>(LogPageRecordSize(key_len, page.count));
}

}  // namespace format

namespace detail {

namespace {

// Whether [0, (last + 1) * unit) stays within the positions the format
// addresses.
bool Addressable(std::int64_t last, std::int64_t unit) {
  // Dividing the limit by unit, instead of multiplying (last + 1) * unit, keeps the test from
  // overflowing for large counts.
  return last >= 0 && unit > 0 && (last + 1) <= (format::kMaxFilePosition + 1) / unit;
}

bool PossibleChain(std::int32_t first_free, std::int32_t num_free, std::int32_t num_rec) {
  // The chain end marker is allowed only with no free slots; any free slot needs a first slot in 1
  // ... num_rec, and more free slots than records is impossible.
  if (num_rec < 0 || num_free < 0 || num_free > num_rec) return false;
  if (first_free == format::kChainEnd) return num_free == 0;
  return num_free > 0 && first_free >= 1 && first_free <= num_rec;
}

// Whether [1, n] lies within the first `held` units of a file (held < 0:
// unknown, anything goes).
bool Held(std::int64_t n, std::int64_t held) { return held < 0 || n <= held; }

// Keys compare as unsigned bytes over the shorter length, the shorter first.
int CompareItemKeys(const format::PageItem& a, const format::PageItem& b) {
  // key[0] is the length byte. For "AB" against "ABC", the 2 common bytes compare equal and 2 < 3
  // gives -1; with a zero-length key, memcmp is skipped.
  const int n = std::min(a.key[0], b.key[0]);
  const int c = n == 0 ? 0 : std::memcmp(a.key + 1, b.key + 1, static_cast<std::size_t>(n));
  if (c != 0) return c;
  return a.key[0] == b.key[0] ? 0 : (a.key[0] < b.key[0] ? -1 : 1);
}

}  // namespace

void LogShape::SetFileSizes(std::int64_t data_size, std::int64_t index_size) {
  // Slot n lies at n * rec_len, so a file of size S ends slot S / rec_len - 1. With rec_len 100
  // and S 1050 that is 10 - 1 = 9 slots; rec_len 0 or a tiny file gives 0.
  slots_in_file = rec_len > 0 ? std::max<std::int64_t>(data_size / rec_len - 1, 0) : 0;
  for (int k = 1; k <= num_keys; ++k) {
    KeyShape& ks = keys[k];
    const std::int64_t end = ks.header_pos + ks.page_size;
    // Page n of this key spans n * row_size + header_pos to that plus page_size, so it fits while
    // n <= (index_size - end) / row_size. With row_size 1000, header_pos 200, page_size 300 and
    // index_size 5600, end is 500 and 5100 / 1000 gives 5 pages.
    ks.pages_in_file = index_size < end || row_size <= 0 ? 0 : (index_size - end) / row_size;
  }
}

bool ItemsFollow(const format::PageItem& a, const format::PageItem& b, bool allow_dups) {
  const int c = CompareItemKeys(a, b);
  // Equal keys may follow only when duplicates are allowed and the ref strictly grows; an equal
  // key with an equal ref never follows.
  return c < 0 || (c == 0 && allow_dups && a.ref < b.ref);
}

bool PossibleDataImage(const format::DataHeader& h, const LogShape& shape) {
  return h.rec_len == shape.rec_len && h.num_keys == shape.num_keys &&
         PossibleChain(h.first_free, h.num_free, h.num_rec) && Addressable(h.num_rec, h.rec_len) &&
         Held(h.num_rec, shape.slots_in_file);
}

bool PossibleKeyImage(const format::KeyHeader& h, const LogShape& shape, int key) {
  const LogShape::KeyShape& ks = shape.keys[key];
  // A stored MaxItems of 0 counts as kMaxItems, so such a header matches a key shape at the
  // maximum.
  const int max_items = h.max_items == 0 ? format::kMaxItems : h.max_items;
  return h.page_size == ks.page_size && max_items == ks.max_items &&
         h.allow_dups == ks.allow_dups &&
         PossibleChain(h.first_free, h.num_free, h.num_pages) && h.root >= 0 &&
         h.root <= h.num_pages &&
         format::PossibleEntryCount(h.root, h.num_entries, h.num_pages, h.num_free, max_items) &&
         Addressable(h.num_pages, shape.row_size) && Held(h.num_pages, ks.pages_in_file);
}

LogReader::Next LogReader::CheckHeader(const format::LogHeader& h) {
  // Structure 0 is the data file and 1 ... num_keys the keys, so only values above num_keys are
  // refused here.
  if (h.structure > shape_.num_keys) return Invalid("header record of a structure beyond NumKeys");
  std::int32_t first_free = 0;
  std::int32_t num_rec = 0;
  if (h.structure == 0) {
    const format::DataHeader d = format::DecodeDataImage(h.image);
    if (!PossibleDataImage(d, shape_)) return Invalid("impossible data header image");
    first_free = d.first_free;
    num_rec = d.num_rec;
  } else {
    const format::KeyHeader k = format::DecodeKeyHeader(h.image);
    if (!PossibleKeyImage(k, shape_, h.structure)) return Invalid("impossible key header image");
    first_free = k.first_free;
    num_rec = k.num_pages;
  }
  // A restore link is written into the slot named by FirstFree, so it needs a FirstFree other than
  // the chain end. The link itself may be the chain end or a slot within the image's count.
  if (h.restore_link != format::kNoRestoreLink) {
    if (first_free == format::kChainEnd) return Invalid("restore link without a slot to restore");
    if (h.restore_link != format::kChainEnd && (h.restore_link < 1 || h.restore_link > num_rec)) {
      return Invalid("restore link outside the structure");
    }
  }
  return Next::kRecord;
}

LogReader::Next LogReader::Read(LogRecord* rec) {
  // Fewer than 2 bytes left cannot hold a tag, so this counts as the end of the log.
  if (size_ - pos_ < 2) return Next::kEnd;
  status_ = read_(pos_, buf_, 2);
  if (!status_.ok()) return Next::kReadFailed;
  const int tag = LoadU16(buf_);
  rec->offset = pos_;
  // pos_ is not advanced here, so the position stays on the tag 2000 and any further Read stops at
  // the same place.
  if (tag == format::kStationTableTag) return Next::kStationTable;

  if (tag == format::kLogHeaderTag) {
    // A header record cut short by the end of the file ends the log without advancing.
    if (size_ - pos_ < format::kLogHeaderRecordSize) return Next::kEnd;
    status_ = read_(pos_ + 2, buf_ + 2, format::kLogHeaderRecordSize - 2);
    if (!status_.ok()) return Next::kReadFailed;
    rec->kind = LogRecord::kHeader;
    rec->header = format::DecodeLogHeader(buf_);
    // pos_ moves only after CheckHeader passes, so on kInvalid position() still names the start of
    // the refused record.
    if (Next n = CheckHeader(rec->header); n != Next::kRecord) return n;
    pos_ += format::kLogHeaderRecordSize;
    return Next::kRecord;
  }

  // With 1000 and 2000 already handled, any tag left outside 1 ... kMaxItems is no record at all.
  if (tag < 1 || tag > format::kMaxItems) return Invalid("unknown record tag");
  // The key number comes first: the record's length depends on its key.
  if (size_ - pos_ < format::kLpItems) return Next::kEnd;
  status_ = read_(pos_ + 2, buf_ + 2, format::kLpItems - 2);
  if (!status_.ok()) return Next::kReadFailed;
  const int key = LoadU16(buf_ + format::kLpKey);
  if (key < 1 || key > shape_.num_keys) return Invalid("page record of a key beyond NumKeys");
  const LogShape::KeyShape& ks = shape_.keys[key];
  // The tag is checked against this key's own MaxItems, which may be smaller than kMaxItems.
  if (tag > ks.max_items) return Invalid("page record with more items than the page holds");
  const std::int32_t size = format::LogPageRecordSize(ks.key_len, tag);
  if (size_ - pos_ < size) return Next::kEnd;
  status_ = read_(pos_ + format::kLpItems, buf_ + format::kLpItems,
                  static_cast<std::size_t>(size - format::kLpItems));
  if (!status_.ok()) return Next::kReadFailed;

  rec->kind = LogRecord::kPage;
  rec->key = key;
  format::Page& page = rec->page;
  page.count = static_cast<std::uint16_t>(tag);
  const std::size_t item_size = static_cast<std::size_t>(format::ItemSize(ks.key_len));
  const std::uint8_t* p = buf_ + format::kLpItems;
  for (int i = 0; i < tag; ++i, p += item_size) {
    format::PageItem& item = page.items[i];
    // Each length byte is checked before anything is copied. The memset clears the bytes past
    // key_len + 1, so nothing left over from an earlier record stays in the expanded item.
    if (p[format::kItemKey] > ks.key_len) return Invalid("page record with a key longer than KeyLen");
    item.ref = LoadI32(p + format::kItemRef);
    item.child = LoadI32(p + format::kItemChild);
    std::memset(item.key, 0, sizeof item.key);
    std::memcpy(item.key, p + format::kItemKey, static_cast<std::size_t>(ks.key_len) + 1);
  }
  rec->page_no = LoadI32(p);
  page.left_child = LoadI32(p + 4);
  // Page 0 and negative numbers are refused, and so is any page whose row would lie past the
  // largest file position.
  if (rec->page_no < 1 || !Addressable(rec->page_no, shape_.row_size)) {
    return Invalid("page record with an impossible page number");
  }
  if (!Held(rec->page_no, ks.pages_in_file)) {
    return Invalid("page record of a page beyond the index file");
  }
  // Every logged page was a page of a sound tree.
  if (!format::PossiblePageShape(page)) {
    return Invalid("page record mixing the shapes of a leaf and an inner page");
  }
  // A link of 0 means no child (a leaf), so only negative links are refused here; Held bounds the
  // rest by the index file.
  if (page.left_child < 0 || !Held(page.left_child, ks.pages_in_file)) {
    return Invalid("page record linking to a page outside the index file");
  }
  for (int i = 0; i < tag; ++i) {
    const format::PageItem& item = page.items[i];
    if (item.child < 0 || !Held(item.child, ks.pages_in_file)) {
      return Invalid("page record linking to a page outside the index file");
    }
    // Checking each item against its neighbour is enough to make the whole page strictly
    // ascending.
    if (i > 0 && !ItemsFollow(page.items[i - 1], item, ks.allow_dups != 0)) {
      return Invalid("page record with items out of key order");
    }
  }
  // pos_ advances by the record's full size only once every check has passed.
  pos_ += size;
  return Next::kRecord;
}

}  // namespace detail
}  // namespace zoz::storage
