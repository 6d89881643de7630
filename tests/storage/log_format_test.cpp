// The save-mode log's records: their bytes, the reader, and the checks that
// refuse a record before anything of the log is written.
#include "storage/log_format.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

using detail::LogReader;
using detail::LogRecord;
using detail::LogShape;

// Two keys: key 1 of length 3 (page size 750), key 2 of length 5 (874).
LogShape Shape() {
  // Shape mirrors the images the tests build: RecLen 24 and two keys, as in every DataHeaderRecord
  // below, because the reader refuses data images with another RecLen or NumKeys. keys is indexed
  // by key number from 1. The middle value of each key is its MaxItems, 62, which is why a page
  // record holding 63 items is refused.
  LogShape s;
  s.num_keys = 2;
  s.rec_len = 24;
  s.keys[1] = {3, 62, format::PageSize(3)};
  s.keys[2] = {5, 62, format::PageSize(5)};
  // row_size is the sum of both keys' page sizes.
  s.row_size = format::PageSize(3) + format::PageSize(5);
  return s;
}

// Builds the 36-byte data header record: tag 1000, structure 0, five 32-bit fields, 8 zero bytes
// and the restore link (2+2+20+8+4 = 36). The tests rely on this size when they cut the log's last
// record.
std::string DataHeaderRecord(std::int32_t first_free, std::int32_t num_free, std::int32_t num_rec,
                             std::int32_t rec_len, std::int32_t num_keys, std::int32_t link) {
  return Le16(1000) + Le16(0) + Le32(first_free) + Le32(num_free) + Le32(num_rec) + Le32(rec_len) +
         Le32(num_keys) + std::string(8, '\0') + Le32(link);
}

// Builds a key header record. The structure field carries the key number, and the total is also 36
// bytes: 2+2+20+2+4+2+4.
std::string KeyHeaderRecord(int key, std::int32_t first_free, std::int32_t num_free,
                            std::int32_t pages, std::int32_t page_size, std::int32_t root,
                            std::int32_t entries, std::int32_t link) {
  return Le16(1000) + Le16(static_cast<std::uint16_t>(key)) + Le32(first_free) + Le32(num_free) +
         Le32(pages) + Le32(page_size) + Le32(root) + std::string(2, '\0') + Le32(entries) +
         Le16(62) + Le32(link);
}

// A page record of key 1 (key length 3) with the given keys, refs 10, 20, ...
std::string PageRecord(int key, int key_len, std::int32_t page_no, std::int32_t left,
                       const std::vector<std::string>& keys) {
  // The leading 16-bit item count sits where header records have their tag. So 0 or 63 items reads
  // as tag 0 or tag 63, and the reader refuses both.
  std::string r = Le16(static_cast<std::uint16_t>(keys.size())) +
                  Le16(static_cast<std::uint16_t>(key)) + Le16(0);
  std::int32_t ref = 10;
  for (const std::string& k : keys) {
    // Each item is a 4-byte ref, 4 zero bytes, a length byte and key_len key bytes. With key_len 3
    // that is 12 bytes, so two items plus the 6-byte head and 8-byte tail give 12*2+14 = 38 bytes.
    std::string slot(static_cast<std::size_t>(key_len) + 1, '\0');
    slot[0] = static_cast<char>(k.size());
    // The key is cut to key_len, but the length byte keeps the uncut size, so an overlong key
    // makes a record the reader must refuse.
    slot.replace(1, std::min(k.size(), static_cast<std::size_t>(key_len)), k.substr(0, static_cast<std::size_t>(key_len)));
    r += Le32(ref) + Le32(0) + slot;
    ref += 10;
  }
  return r + Le32(page_no) + Le32(left);
}

// end is how reading stopped; what holds the reader's message, which is expected to be non-empty
// on kInvalid.
struct Parsed {
  std::vector<LogRecord> records;
  LogReader::Next end;
  std::string what;
};

Parsed Parse(const std::string& log, const LogShape& shape = Shape()) {
  // The one byte put in front makes the log's records start at file offset 1, as the offset check
  // on the first record expects.
  const std::string file = std::string(1, '\x5A') + log;
  LogReader reader(shape, static_cast<std::int64_t>(file.size()),
                   [&](std::int64_t pos, void* buf, std::size_t n) {
                     // Any read past the end of the file fails the test. This shows that a cut
                     // record is noticed from the file size and not by reading beyond it.
                     EXPECT_LE(static_cast<std::size_t>(pos) + n, file.size());
                     std::memcpy(buf, file.data() + pos, n);
                     return detail::Status::Ok();
                   });
  Parsed p;
  LogRecord rec;
  // Read is called until it returns anything other than kRecord; that value is kept as the reason
  // reading stopped.
  for (;;) {
    p.end = reader.Read(&rec);
    if (p.end != LogReader::Next::kRecord) break;
    p.records.push_back(rec);
  }
  p.what = reader.what();
  return p;
}

TEST(LogFormatTest, EncodedRecordsHaveTheirBytes) {
  format::DataHeader h;
  h.first_free = 7;
  h.num_free = 2;
  h.num_rec = 9;
  h.rec_len = 24;
  h.num_keys = 2;
  format::LogHeader lh;
  lh.structure = 0;
  format::EncodeDataImage(h, lh.image);
  lh.restore_link = 5;
  // 36 bytes is the fixed size of a header record.
  std::uint8_t out[36];
  format::EncodeLogHeader(lh, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 36), DataHeaderRecord(7, 2, 9, 24, 2, 5));

  format::Page page{};
  page.count = 2;
  page.left_child = 4;
  page.items[0] = {10, 0, {2, 'A', 'B'}};
  page.items[1] = {20, 0, {3, 'C', 'D', 'E'}};
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(format::LogPageRecordSize(3, 2)));
  ASSERT_EQ(format::EncodeLogPage(1, 6, page, 3, buf.data()), buf.size());
  // 12 bytes per item with key length 3, times 2 items, plus 14 bytes of page head and tail.
  EXPECT_EQ(buf.size(), 12u * 2 + 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), buf.size()),
            PageRecord(1, 3, 6, 4, {"AB", "CDE"}));
}

TEST(LogFormatTest, ReaderDeliversRecordsAndIgnoresACutLastOne) {
  const std::string log = KeyHeaderRecord(2, -1, 0, 3, format::PageSize(5), 1, 70, -2) +
                          PageRecord(1, 3, 2, 0, {"A", "B", "C"}) +
                          DataHeaderRecord(3, 1, 5, 24, 2, -1);
  Parsed p = Parse(log);
  ASSERT_EQ(p.end, LogReader::Next::kEnd) << p.what;
  ASSERT_EQ(p.records.size(), 3u);
  EXPECT_EQ(p.records[0].kind, LogRecord::kHeader);
  EXPECT_EQ(p.records[0].header.structure, 2);
  EXPECT_EQ(p.records[0].offset, 1);
  EXPECT_EQ(format::DecodeKeyHeader(p.records[0].header.image).num_entries, 70);
  EXPECT_EQ(p.records[1].kind, LogRecord::kPage);
  EXPECT_EQ(p.records[1].key, 1);
  EXPECT_EQ(p.records[1].page_no, 2);
  EXPECT_EQ(p.records[1].page.count, 3);
  EXPECT_EQ(p.records[1].page.items[2].ref, 30);
  EXPECT_EQ(p.records[1].page.items[2].key[1], 'C');
  EXPECT_EQ(p.records[2].header.restore_link, -1);

  // Every cut inside the last record leaves the records before it.
  const std::size_t last = log.size() - 36;
  // The last record is the 36-byte data header. Every cut from one byte into it up to one byte
  // short of its end must still end with kEnd and deliver the first two records.
  for (std::size_t cut = last + 1; cut < log.size(); ++cut) {
    Parsed q = Parse(log.substr(0, cut));
    EXPECT_EQ(q.end, LogReader::Next::kEnd) << cut;
    EXPECT_EQ(q.records.size(), 2u) << cut;
  }
  // A station table, or a tag 2000 after records, stops the reading.
  EXPECT_EQ(Parse(Le16(2000) + std::string(6, '\xFF')).end, LogReader::Next::kStationTable);
  // The copy of the log after the tag 2000 is never read, so only the three records before it
  // arrive.
  Parsed t = Parse(log + Le16(2000) + log);
  EXPECT_EQ(t.end, LogReader::Next::kStationTable);
  EXPECT_EQ(t.records.size(), 3u);
  EXPECT_EQ(Parse("").end, LogReader::Next::kEnd);
}

TEST(LogFormatTest, RecordsThatCannotBeReplayedAreRefused) {
  const std::int32_t ps1 = format::PageSize(3);
  struct Case {
    const char* name;
    std::string record;
  };
  // Byte 14 is the first item's length byte: 6 bytes of page head, then 4 of ref and 4 of zeros.
  std::string long_key = PageRecord(1, 3, 2, 0, {"ABC"});
  long_key[6 + 8] = 4;  // key length byte 4 > KeyLen 3
  const Case cases[] = {
      {"tag 0", Le16(0) + std::string(40, '\0')},
      {"tag 63", PageRecord(1, 3, 2, 0, std::vector<std::string>(63, "A"))},
      {"tag 999", Le16(999) + std::string(40, '\0')},
      {"structure 3 of 2 keys", KeyHeaderRecord(3, -1, 0, 1, ps1, 1, 1, -2)},
      {"data image with another RecLen", DataHeaderRecord(-1, 0, 5, 25, 2, -2)},
      {"data image with other NumKeys", DataHeaderRecord(-1, 0, 5, 24, 3, -2)},
      {"data image with NumFree above NumRec", DataHeaderRecord(3, 6, 5, 24, 2, -2)},
      {"data image with FirstFree 0", DataHeaderRecord(0, 1, 5, 24, 2, -2)},
      {"data image with FirstFree beyond NumRec", DataHeaderRecord(6, 1, 5, 24, 2, -2)},
      {"data image with an empty chain but NumFree", DataHeaderRecord(-1, 1, 5, 24, 2, -2)},
      {"data image beyond 2 GiB", DataHeaderRecord(-1, 0, 0x7FFFFFF0, 24, 2, -2)},
      {"restore link 0", DataHeaderRecord(3, 1, 5, 24, 2, 0)},
      {"restore link beyond NumRec", DataHeaderRecord(3, 1, 5, 24, 2, 6)},
      {"restore link without a slot", DataHeaderRecord(-1, 0, 5, 24, 2, 3)},
      {"key image with another page size", KeyHeaderRecord(1, -1, 0, 1, ps1 + 62, 1, 1, -2)},
      {"key image with its root beyond NumPages", KeyHeaderRecord(1, -1, 0, 1, ps1, 2, 1, -2)},
      {"key image with negative NumEntries", KeyHeaderRecord(1, -1, 0, 1, ps1, 1, -1, -2)},
      {"page of key 0", PageRecord(0, 3, 2, 0, {"A"})},
      {"page of key 3", PageRecord(3, 3, 2, 0, {"A"})},
      {"page number 0", PageRecord(1, 3, 0, 0, {"A"})},
      {"page number beyond 2 GiB", PageRecord(1, 3, 0x7FFFFFFF, 0, {"A"})},
      {"key longer than KeyLen", long_key},
  };
  // Each bad record sits between two valid data images. Exactly one delivered record shows the
  // reader stops at the bad one instead of skipping it.
  const std::string good = DataHeaderRecord(-1, 0, 5, 24, 2, -2);
  for (const Case& c : cases) {
    Parsed p = Parse(good + c.record + good);
    EXPECT_EQ(p.end, LogReader::Next::kInvalid) << c.name;
    EXPECT_EQ(p.records.size(), 1u) << c.name;
    EXPECT_FALSE(p.what.empty()) << c.name;
  }
  // MaxItems of a key below 62 limits the page records of that key.
  LogShape small = Shape();
  // With MaxItems 2 for key 1, two items are accepted and three are refused.
  small.keys[1].max_items = 2;
  EXPECT_EQ(Parse(PageRecord(1, 3, 2, 0, {"A", "B"}), small).end, LogReader::Next::kEnd);
  EXPECT_EQ(Parse(PageRecord(1, 3, 2, 0, {"A", "B", "C"}), small).end, LogReader::Next::kInvalid);
}

}  // namespace
}  // namespace zoz::storage::testing
