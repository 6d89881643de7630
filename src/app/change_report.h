// The list of the records a conversion run changes (or, in a dry run, would
// change): the run's observer collects them; the list goes to a file for
// spreadsheet programs (csv_format.h), one line per record:
//
//   Verein; Datei; Art; Satz; Schlüssel;
//   BLZ alt; BLZ neu; Konto alt; Konto neu; Bankname alt; Bankname neu;
//   BIC alt; BIC neu; IBAN alt; IBAN neu; Grundlage
//
// Datei is "Daten", "Fibu" or "Item"; Art the record's kind afterwards;
// Satz its reference; Schlüssel as RecordChange::key; the bank fields
// trimmed; Grundlage what decided it (BasisText).
#pragma once

#include <vector>

#include "app/csv_file.h"
#include "app/run_report.h"

namespace zoz::app {

class ChangeReport : public RunObserver {
 public:
  void RecordChanged(const RecordChange& change) override { rows_.push_back(change); }
  const std::vector<RecordChange>& rows() const { return rows_; }
  void Clear() { rows_.clear(); }
  // The list with its header line.
  CsvFile ToCsv() const;

 private:
  std::vector<RecordChange> rows_;
};

// "Zuordnung über IBAN", "Zuordnung über Konto", "Bankname-Regel" or
// "Einzugskonto"; a derivation adds ", IBAN berechnet (Status 0x…)" and a
// mapping also changing the name ", Bankname-Regel".
Text BasisText(const ConnectionBasis& basis);

}  // namespace zoz::app
