// The banks of the Bundesbank's bank code file, as the sample draws its
// bank connections from them.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"
#include "platform/env.h"

namespace zoz::sample {

struct BankEntry {
  Text code;         // 8 digits
  bool main = false; // main entry (1) or secondary (2)
  Text name;         // trimmed, Windows-1252
  Text bic;          // trimmed; empty for many secondary entries
  Text method;       // check-digit method code, e.g. "13"
  char marker = ' '; // change marker: A, D, U, M
  bool deletion_announced = false;
  Text successor;    // 8 digits, "00000000" when none
  Text rule;         // IBAN rule and version, 6 digits
};

// Reads the extended bank code file (174 columns a line, ISO-8859-1, whose
// letters are those of Windows-1252). Lines of another length are skipped.
// False when the file cannot be read.
bool ReadBankCodeFile(platform::Env& env, const Text& path, std::vector<BankEntry>* banks);

// The main entry of code; nullptr when there is none.
const BankEntry* FindMainEntry(const std::vector<BankEntry>& banks, std::string_view code);

// Whether the sample may give its members accounts at this bank: a main
// entry, not deleted, without successor, with a BIC, under the standard
// IBAN rule.
bool UsableForMembers(const BankEntry& bank);

}  // namespace zoz::sample
