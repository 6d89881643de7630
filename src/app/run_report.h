// What a conversion run reports besides its log: every record it changes
// (or, in a dry run, would change) and the backup it makes. The run calls a
// RunObserver; the change report (change_report.h) collects the rows for a
// file, and front ends may show them. Nothing here knows a window.
#pragma once

#include <cstdint>

#include "app/bank_connection.h"
#include "common/text.h"

namespace zoz::app {

// The family of a changed record, by the fileblock that holds it.
inline constexpr std::string_view kMemberFile = "Daten";
inline constexpr std::string_view kBookkeepingFile = "Fibu";
inline constexpr std::string_view kItemFile = "Item";

// One record the run changes.
struct RecordChange {
  Text club;            // six digits
  Text file;            // kMemberFile, kBookkeepingFile or kItemFile
  int kind = 0;         // the record's kind afterwards (1; 6, 8, 9; 32)
  std::int32_t reference = 0;  // the record's reference in its fileblock
  // How to find the record afterwards: a member's number as the ten digits
  // of its key 1; a bookkeeping record's entry number; a club account's
  // new BIC and IBAN, trimmed, joined by "/".
  Text key;
  BankFields before;
  BankFields after;
  ConnectionBasis basis;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A record was written back (in a dry run: would be).
  virtual void RecordChanged(const RecordChange& change) = 0;
};

}  // namespace zoz::app
