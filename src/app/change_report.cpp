/*
 * Turns the collected record changes into spreadsheet rows. A fixed header comes first, then one
 * row per change. Each row holds the club, file, kind, reference and key, the trimmed before and
 * after bank fields, and a German text naming what decided the change.
 */
#include "app/change_report.h"

#include <cstdio>
#include <string>

#include "common/cp1252.h"

namespace zoz::app {
namespace {

constexpr std::string_view kHeader[] = {
    "Verein"_cp,   "Datei"_cp,    "Art"_cp,          "Satz"_cp,         "Schlüssel"_cp,  "BLZ alt"_cp,
    "BLZ neu"_cp,  "Konto alt"_cp, "Konto neu"_cp,   "Bankname alt"_cp, "Bankname neu"_cp, "BIC alt"_cp,
    "BIC neu"_cp,  "IBAN alt"_cp, "IBAN neu"_cp,     "Grundlage"_cp};

// Formats the derivation status as upper-case hex with a 0x prefix; the largest 64-bit value needs
// 18 characters plus the terminator, well within 24.
Text Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

Text BasisText(const ConnectionBasis& basis) {
  Text text;
  switch (basis.mapping) {
    case MappingMatch::kByIban: text = Text("Zuordnung über IBAN"_cp); break;
    case MappingMatch::kByAccount: text = Text("Zuordnung über Konto"_cp); break;
    // Without a mapping hit, the basis is the name rule when it fired, otherwise the
    // "Einzugskonto" text.
    case MappingMatch::kNone:
      text = basis.bank_name_rule ? Text("Bankname-Regel"_cp) : Text("Einzugskonto"_cp);
      break;
  }
  if (basis.iban_derived) text += Text(", IBAN berechnet (Status "_cp) + Hex(basis.derive_status) + ")";
  // The name rule is appended only after a mapping text, because without a mapping it is already
  // the main text and would otherwise appear twice.
  if (basis.mapping != MappingMatch::kNone && basis.bank_name_rule) text += Text(", Bankname-Regel"_cp);
  return text;
}

CsvFile ChangeReport::ToCsv() const {
  CsvFile csv;
  csv.AddRow(std::vector<Text>(std::begin(kHeader), std::end(kHeader)));
  for (const RecordChange& c : rows_) {
    csv.AddRow({c.club, c.file, std::to_string(c.kind), std::to_string(c.reference), c.key,
                TrimText(c.before.bank_code), TrimText(c.after.bank_code), TrimText(c.before.account),
                TrimText(c.after.account), TrimText(c.before.bank_name), TrimText(c.after.bank_name),
                TrimText(c.before.bic), TrimText(c.after.bic), TrimText(c.before.iban), TrimText(c.after.iban),
                BasisText(c.basis)});
  }
  return csv;
}

}  // namespace zoz::app
