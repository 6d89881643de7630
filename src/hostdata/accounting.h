// PC-CLB's bookkeeping record (kinds 6, 8 and 9), the packing of its text
// lines and free text, and the five keys of the bookkeeping fileblock
// (layout in accounting_format.h). Reading and writing are operations of
// the club data set (club_data.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostdata/accounting_format.h"
#include "hostdata/host_record.h"
#include "storage/key_encoding.h"

namespace zoz::hostdata {

class AccountingRecord : public HostRecord {
 public:
  static constexpr std::size_t kBufferSize = 1794;
  AccountingRecord() : HostRecord(kBufferSize) {}

  Text ChangedBy() const;
  void SetChangedBy(std::string_view user_name);
  std::int32_t EntryNumber() const;
  void SetEntryNumber(std::int32_t number);
  // The counterparty's bank connection.
  BankDetails Party() const;
  void SetParty(const BankDetails& party);

  // The short strings indexed by keys 2 to 5.
  Text Key2Name() const;
  void SetKey2Name(std::string_view text);
  Text Key3Number() const;
  void SetKey3Number(std::string_view text);
  Text Key4Prefix() const;
  void SetKey4Prefix(std::string_view text);
  Text Key4Number() const;
  void SetKey4Number(std::string_view text);
  Text Key5Text() const;
  void SetKey5Text(std::string_view text);

  // Unpacked form only.
  // Text line index (0 to 9), at most 30 characters.
  Text Line(std::size_t index) const;
  void SetLine(std::size_t index, std::string_view text);
  // The free text up to its ending zero (at most 512 characters).
  Text FreeText() const;
  // Stores text cut to 512 characters with its ending zero; the rest of the
  // area becomes zero. TextLength is set when the record is packed.
  void SetFreeText(std::string_view text);
  std::uint16_t TextLength() const;
};

// Whether records of this kind carry a counterparty and a packed tail.
bool IsPackedAccountingKind(std::uint8_t kind);

// How a packed tail read from the fileblock turned out.
enum class TailCheck {
  kOk,
  kInconsistent,  // a count above 10, a line above 30, a text above 512, or
                  // a tail that ends before its text does
  kTrailing,      // bytes after the free text that a write would drop
};

// Unpacks the tail of a record of `length` stored bytes in place: lines
// and free text move to their fixed places, TextLength is kept. Nothing is
// changed unless the result is kOk; nothing outside the buffer is read.
TailCheck UnpackAccountingTail(AccountingRecord& record, std::size_t length);

// Packs the lines and free text in place: the non-blank lines in their
// order, then FreeText up to its ending zero (TextLength := its length).
// Returns the stored length, 971 plus the packed tail.
std::size_t PackAccountingTail(AccountingRecord& record);

// The key texts of the bookkeeping fileblock (keys 1 to 5; empty for other
// numbers):
//   1  kind, LongToKey(EntryNumber)
//   2  kind, 14 of UpperText(TransliterateUmlauts(TrimText(key-2 name)))
//   3  kind, Number10(key-3 number)
//   4  kind, FitText(TrimText(prefix), 2, 'R'),
//      BlanksToZeros(FitText(number, 5, 'R'))
//   5  kind, 14 of UpperText(TransliterateUmlauts(key-5 text)), untrimmed
// A record held scrambled is read through an unscrambled copy of its first
// 256 bytes.
storage::Key AccountingKey(const AccountingRecord& record, int key_number);

}  // namespace zoz::hostdata
