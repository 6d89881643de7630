/*
 * Writes and reads the bank's old-new lines. It builds short and long lines and damaged copies of
 * them for the sample, parses a line as the import does, and splits file text into lines. Writers
 * and parser share one column layout, so a line built from an entry of the stated widths parses
 * back to that entry's values.
 */
#include "sample/old_new.h"

namespace zoz::sample {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Columns first ... first + width - 1 (counted from 1) of line, the part
// that lies within the line.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t width) {
  // first is 1-based; a start past the end gives empty text, and substr shortens the width at the
  // end, so a short line yields a shorter field instead of throwing.
  if (first - 1 >= line.size()) return {};
  return line.substr(first - 1, width);
}

std::int32_t BankCodeColumns(std::string_view line, std::size_t first) {
  // The first two columns of the ten are ignored.
  const Text code = FitText(TrimText(Columns(line, first + 2, 8)), 8, 'R');
  return static_cast<std::int32_t>(TextToInt(code));
}

}  // namespace

Text ShortOldNewLine(const OldNewEntry& entry) {
  // Each bank code gets "00" in front to fill its ten columns; accounts and codes must already be
  // 10 and 8 digits.
  return entry.old_account + entry.new_account + "00" + entry.old_code + "00" + entry.new_code;
}

Text LongOldNewLine(const OldNewEntry& entry) {
  return ShortOldNewLine(entry) + FitText(entry.old_iban, 34, 'L') +
         FitText(entry.new_iban, 34, 'L') + FitText(entry.old_bic, 11, 'L') +
         FitText(entry.new_bic, 11, 'L');
}

Text ShortHeaderLine() { return "ALTKONTO  NEUKONTO  ALTBLZ    NEUBLZ"; }

Text LongHeaderLine() {
  return FitText(ShortHeaderLine(), 40, 'L') + FitText("ALTIBAN", 34, 'L') +
         FitText("NEUIBAN", 34, 'L') + FitText("ALTBIC", 11, 'L') + "NEUBIC";
}

Text DamagedShortLine(const OldNewEntry& entry, int how) {
  Text line = ShortOldNewLine(entry);
  // how is reduced modulo kDamageKinds, so any counter picks a kind; a negative remainder falls to
  // the default case.
  switch (how % kDamageKinds) {
    case 0: line[3] = '-'; break;         // a hyphen in the old account
    case 1: line.resize(30); break;       // cut short before the new bank code
    default: line[24] = 'O'; break;       // the letter O for a zero in the old bank code
  }
  return line;
}

Text DamagedLongLine(const OldNewEntry& entry, int how) {
  Text line = LongOldNewLine(entry);
  switch (how % kDamageKinds) {
    case 0: line[3] = '-'; break;
    case 1:                               // IBAN in lower case
      // Offsets 40 and 41 are columns 41 and 42, the old IBAN's first two letters.
      line[40] = 'd';
      line[41] = 'e';
      break;
    default: line[24] = 'O'; break;
  }
  return line;
}

ParsedOldNewLine ParseOldNewLine(std::string_view raw) {
  ParsedOldNewLine parsed;
  const Text line = TrimText(raw.substr(0, 255));
  // The trimmed line needs 35 characters; one of 35 to 39 still parses, its new bank code taken
  // from the columns present.
  if (line.size() < 35) return parsed;
  for (std::size_t i = 0; i < 35; ++i) {
    if (!IsDigit(line[i])) return parsed;
  }
  for (char c : line) {
    // Lower-case letters fail here, which is what rejects a line with a lower-case IBAN.
    if (!IsDigit(c) && !(c >= 'A' && c <= 'Z') && c != ' ') return parsed;
  }
  parsed.valid = true;
  // More than 50 trimmed characters make a long line; its IBANs are cut to 22 characters.
  parsed.long_form = line.size() > 50;
  parsed.old_account = AccountDigits10(TrimText(Columns(line, 1, 10)));
  parsed.new_account = AccountDigits10(TrimText(Columns(line, 11, 10)));
  parsed.old_code = BankCodeColumns(line, 21);
  parsed.new_code = BankCodeColumns(line, 31);
  if (parsed.long_form) {
    parsed.old_iban = TrimText(Columns(line, 41, 34)).substr(0, 22);
    parsed.new_iban = TrimText(Columns(line, 75, 34)).substr(0, 22);
    parsed.old_bic = TrimText(Columns(line, 109, 11));
    parsed.new_bic = TrimText(Columns(line, 120, 11));
  }
  return parsed;
}

std::vector<Text> SplitLines(std::string_view text) {
  std::vector<Text> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line in the middle is kept, but text ending in LF gives no empty last line.
    lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

}  // namespace zoz::sample
