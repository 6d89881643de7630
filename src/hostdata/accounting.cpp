/*
 * Reads and writes the bookkeeping record's fields at fixed offsets, converts the lines and free
 * text between their fixed unpacked places and the packed tail that is stored, and builds the
 * record's five index keys. The key-field setters use capacities worked out from where the next
 * field begins. UnpackAccountingTail checks the whole tail in a copy before it touches the record.
 * PackAccountingTail rebuilds the tail from Line and FreeText, so it works on the unpacked form.
 * AccountingKey reads a scrambled record through an unscrambled copy.
 */
#include "hostdata/accounting.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "hostdata/host_record_format.h"
#include "hostdata/key_texts.h"

namespace zoz::hostdata {
namespace {

namespace fmt = accounting_format;
using storage::Key;

// Bytes unscrambled to build the key of a record held scrambled.
constexpr std::size_t kKeyBytes = 256;
constexpr std::size_t kMaxKey = 40;

// Capacities of the key fields, up to the next field.
constexpr std::size_t kKey3Capacity = fmt::kKey2Name - fmt::kKey3Number - 1;
// One byte of each span holds the length: key 2 gets 187 - 55 - 1 = 131 characters, key 3 gets 55
// - 39 - 1 = 15, and key 4's two parts get 4 and 5.
constexpr std::size_t kKey2Capacity = fmt::kKey4Prefix - fmt::kKey2Name - 1;
constexpr std::size_t kKey4PrefixCapacity = fmt::kKey4Number - fmt::kKey4Prefix - 1;
constexpr std::size_t kKey4NumberCapacity = fmt::kKey5Text - fmt::kKey4Number - 1;

// Zeroes bytes 971 to 1793, which hold the lines and the free text; TextLength at 969 lies before
// this area and is kept.
void ClearTailArea(AccountingRecord& record) {
  std::memset(record.data() + fmt::kTail, 0, fmt::kBufferSize - fmt::kTail);
}

}  // namespace

Text AccountingRecord::ChangedBy() const {
  return ShortStringAt(host_record_format::kChangedBy, host_record_format::kChangedByCapacity);
}
void AccountingRecord::SetChangedBy(std::string_view user_name) {
  SetShortStringAt(host_record_format::kChangedBy, host_record_format::kChangedByCapacity, user_name);
}
std::int32_t AccountingRecord::EntryNumber() const { return Int32At(fmt::kEntryNumber); }
void AccountingRecord::SetEntryNumber(std::int32_t number) { SetInt32At(fmt::kEntryNumber, number); }
BankDetails AccountingRecord::Party() const { return BankDetailsAt(fmt::kParty); }
void AccountingRecord::SetParty(const BankDetails& party) { SetBankDetailsAt(fmt::kParty, party); }

Text AccountingRecord::Key2Name() const { return ShortStringAt(fmt::kKey2Name); }
void AccountingRecord::SetKey2Name(std::string_view text) { SetShortStringAt(fmt::kKey2Name, kKey2Capacity, text); }
Text AccountingRecord::Key3Number() const { return ShortStringAt(fmt::kKey3Number); }
void AccountingRecord::SetKey3Number(std::string_view text) {
  SetShortStringAt(fmt::kKey3Number, kKey3Capacity, text);
}
Text AccountingRecord::Key4Prefix() const { return ShortStringAt(fmt::kKey4Prefix); }
void AccountingRecord::SetKey4Prefix(std::string_view text) {
  SetShortStringAt(fmt::kKey4Prefix, kKey4PrefixCapacity, text);
}
Text AccountingRecord::Key4Number() const { return ShortStringAt(fmt::kKey4Number); }
void AccountingRecord::SetKey4Number(std::string_view text) {
  SetShortStringAt(fmt::kKey4Number, kKey4NumberCapacity, text);
}
Text AccountingRecord::Key5Text() const { return ShortStringAt(fmt::kKey5Text); }
void AccountingRecord::SetKey5Text(std::string_view text) {
  SetShortStringAt(fmt::kKey5Text, kMaxTextLength, text);
}

Text AccountingRecord::Line(std::size_t index) const {
  if (index >= fmt::kLineCount) return {};
  // Line j starts at 971 + j * 31, so index 9 ends at 1280, just before the free text.
  return ShortStringAt(fmt::kLines + index * fmt::kLineSize, fmt::kLineCapacity);
}
void AccountingRecord::SetLine(std::size_t index, std::string_view text) {
  if (index >= fmt::kLineCount) return;
  SetShortStringAt(fmt::kLines + index * fmt::kLineSize, fmt::kLineCapacity, text);
}

Text AccountingRecord::FreeText() const {
  const auto* begin = reinterpret_cast<const char*>(data() + fmt::kFreeText);
  // The scan stops after 512 bytes, so a missing ending zero still yields at most 512 characters.
  const char* end = std::find(begin, begin + fmt::kMaxTextLength, '\0');
  return Text(begin, end);
}
void AccountingRecord::SetFreeText(std::string_view text) {
  const std::size_t length = std::min(text.size(), fmt::kMaxTextLength);
  // All 513 bytes are cleared first, so the byte after the copied text is its ending zero even
  // when the text was cut.
  std::memset(data() + fmt::kFreeText, 0, fmt::kFreeTextSize);
  std::memcpy(data() + fmt::kFreeText, text.data(), length);
}
std::uint16_t AccountingRecord::TextLength() const { return Uint16At(fmt::kTextLength); }

bool IsPackedAccountingKind(std::uint8_t kind) {
  return std::find(std::begin(fmt::kPackedKinds), std::end(fmt::kPackedKinds), kind) !=
         std::end(fmt::kPackedKinds);
}

TailCheck UnpackAccountingTail(AccountingRecord& record, std::size_t length) {
  // The count byte must be there; the engine never delivers more than the
  // buffer holds.
  if (length <= fmt::kTail || length > record.size()) return TailCheck::kInconsistent;
  // The tail is copied out because the record's own tail area is cleared and refilled below from
  // these bytes.
  const std::vector<std::uint8_t> tail(record.data() + fmt::kTail, record.data() + length);
  const std::size_t count = tail[0];
  if (count > fmt::kLineCount) return TailCheck::kInconsistent;
  std::vector<std::string_view> lines;
  std::size_t pos = 1;
  for (std::size_t j = 0; j < count; ++j) {
    if (pos >= tail.size()) return TailCheck::kInconsistent;
    const std::size_t line_length = tail[pos];
    // Example: a length byte of 5 at pos 1 needs tail bytes up to index 6, so tail.size() must be
    // at least 7.
    if (line_length > fmt::kLineCapacity || pos + 1 + line_length > tail.size()) {
      return TailCheck::kInconsistent;
    }
    lines.emplace_back(reinterpret_cast<const char*>(tail.data() + pos + 1), line_length);
    pos += 1 + line_length;
  }
  const std::size_t text_length = record.TextLength();
  if (text_length > fmt::kMaxTextLength || pos + text_length > tail.size()) return TailCheck::kInconsistent;
  // Example: one line "AB" leaves pos at 4; with TextLength 3 the tail must be exactly 7 bytes
  // (stored length 978): fewer is kInconsistent, more is kTrailing.
  if (pos + text_length < tail.size()) return TailCheck::kTrailing;

  // The record changes only from here on, after every check has passed; the lines are views into
  // the copy, not into the area being cleared.
  ClearTailArea(record);
  for (std::size_t j = 0; j < lines.size(); ++j) record.SetLine(j, lines[j]);
  std::memcpy(record.data() + fmt::kFreeText, tail.data() + pos, text_length);
  return TailCheck::kOk;
}

std::size_t PackAccountingTail(AccountingRecord& record) {
  std::vector<std::uint8_t> tail(1, 0);
  for (std::size_t j = 0; j < fmt::kLineCount; ++j) {
    const Text line = record.Line(j);
    // Lines that TrimText leaves empty are dropped; the others are stored untrimmed with their own
    // length.
    if (TrimText(line).empty()) continue;
    tail.push_back(static_cast<std::uint8_t>(line.size()));
    tail.insert(tail.end(), line.begin(), line.end());
    ++tail[0];
  }
  const Text text = record.FreeText();
  // TextLength at 969 lies outside the tail area, so it survives ClearTailArea below.
  record.SetUint16At(fmt::kTextLength, static_cast<std::uint16_t>(text.size()));
  tail.insert(tail.end(), text.begin(), text.end());
  ClearTailArea(record);
  // The largest tail is 1 + 10 * 31 + 512 = 823 bytes, which fills the area from 971 to the end of
  // the buffer exactly.
  std::memcpy(record.data() + fmt::kTail, tail.data(), tail.size());
  // An empty record packs to the single count byte 0, giving 972.
  return fmt::kTail + tail.size();
}

storage::Key AccountingKey(const AccountingRecord& record, int key_number) {
  // The key is built from an unscrambled copy of the record's first 256 bytes.
  if (record.Scrambled()) return AccountingKey(UnscrambledCopy(record, kKeyBytes), key_number);
  const Key kind(1, static_cast<char>(record.Kind()));
  Key key;
  switch (key_number) {
    case 1:
      key = kind + storage::LongToKey(record.EntryNumber());
      break;
    case 2:
      key = kind + UpperText(TransliterateUmlauts(TrimText(record.Key2Name()))).substr(0, 14);
      break;
    case 3:
      key = kind + Number10(record.Key3Number());
      break;
    case 4:
      key = kind + FitText(TrimText(record.Key4Prefix()), 2, 'R') +
            BlanksToZeros(FitText(record.Key4Number(), 5, 'R'));
      break;
    case 5:
      key = kind + UpperText(TransliterateUmlauts(record.Key5Text())).substr(0, 14);
      break;
    default:
      return {};
  }
  // Every key starts with the kind byte; a key above 40 bytes is cut to 40.
  if (key.size() > kMaxKey) key.resize(kMaxKey);
  return key;
}

}  // namespace zoz::hostdata
