// The bank's old-new files: one line per bank connection that the merger
// changes, in the short form of 40 columns and the long form of 130.
//
//   columns  width  field
//    1- 10    10    old account number, ten digits
//   11- 20    10    new account number, ten digits
//   21- 30    10    old bank code, "00" and eight digits
//   31- 40    10    new bank code, "00" and eight digits
//   41- 74    34    old IBAN, left-aligned          (long form only)
//   75-108    34    new IBAN, left-aligned          (long form only)
//  109-119    11    old BIC                         (long form only)
//  120-130    11    new BIC                         (long form only)
//
// Lines end in CR LF. A line is read only when its first 35 characters are
// digits and every character is a digit, a capital letter or a blank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace zoz::sample {

struct OldNewEntry {
  Text old_account, new_account;  // ten digits
  Text old_code, new_code;        // eight digits
  Text old_iban, new_iban;
  Text old_bic, new_bic;          // eleven characters
};

Text ShortOldNewLine(const OldNewEntry& entry);
Text LongOldNewLine(const OldNewEntry& entry);

// Lines a bank's file may hold that are not read: a column header, and
// damaged copies of an entry (a character other than a digit among the
// first 35 columns, a line cut short, a lower-case IBAN).
Text ShortHeaderLine();
Text LongHeaderLine();
Text DamagedShortLine(const OldNewEntry& entry, int how);
Text DamagedLongLine(const OldNewEntry& entry, int how);
inline constexpr int kDamageKinds = 3;

// One line as the import takes it: the first 255 characters, trimmed; long
// when its trimmed length exceeds 50.
struct ParsedOldNewLine {
  bool valid = false;
  bool long_form = false;
  std::int32_t old_code = 0, new_code = 0;
  Text old_account, new_account;  // ten digits
  Text old_iban, new_iban, old_bic, new_bic;  // empty for the short form
};
ParsedOldNewLine ParseOldNewLine(std::string_view line);

// The lines of a file's text (CR LF or LF), the last one also without a
// line end.
std::vector<Text> SplitLines(std::string_view text);

}  // namespace zoz::sample
