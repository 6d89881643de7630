// Builders of the bank directory and the SEPA directory, for tests, sample
// installations and administrators without directories of their own.
//
// The bank directory comes from the Bundesbank's bank code file (fixed
// width, 168 or 174 characters a line, ISO-8859-1; the 174-character form
// adds the IBAN rule). Columns, 1-based: 1-8 bank code, 9 main entry (1) or
// secondary entry (2), 10-67 name, 140-150 BIC, 151-152 check-digit method,
// 159 change marker (A, D, U, M), 160 deletion announced (0/1), 161-168
// successor bank code (0 = none), 169-172 IBAN rule number, 173-174 its
// version.
//
// The SEPA directory comes from a tab-separated list of IBAN rule records,
// UTF-8, whose first line names the columns: record_type, method_code,
// bank_code, replacement_bank_code, replacement_bic, first_account,
// last_account, flags (hexadecimal, "0x" optional), min_digits,
// max_digits, required_digits, bank_code_pattern, account_pattern,
// replacement_account, second_method_code, iban_rule, and optionally note
// (ignored). Columns may come in any order; an empty number is 0.
//
// A build writes nothing when any line is bad. It writes the new fileblock
// beside the old one under a name of its own and then renames its files
// over the old ones, so a failed build leaves the old directory in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "banking/bank_directory.h"
#include "banking/sepa_directory.h"
#include "platform/env.h"

namespace zoz::banking {

// One entry of the bank code file.
struct BankDirectoryEntry {
  BankDirectoryRecord record;  // record.name: up to 30 characters as read back
  Text full_name;              // stored (up to 58 characters)
  int k = kMainEntry;          // kMainEntry or kSecondaryEntry
};

struct DirectoryBuild {
  bool ok = false;
  std::size_t records = 0;          // records written
  std::vector<std::string> errors;  // "line N: ..." or a file error, UTF-8
};

// Parses a bank code file's bytes. Appends to entries and errors; true
// when no line was bad. Empty lines are skipped.
bool ParseBankCodeFile(std::string_view bytes, std::vector<BankDirectoryEntry>& entries,
                       std::vector<std::string>& errors);
// Parses a rule list's bytes (UTF-8; texts are stored in Windows-1252).
bool ParseSepaRules(std::string_view bytes, std::vector<IbanRuleRecord>& records,
                    std::vector<std::string>& errors);

// Writes BLZ.DAT / BLZ.IDX into app_data_directory (Windows-1252 path) from
// entries, replacing an existing directory only when the whole one is
// written. app_data_directory must exist.
DirectoryBuild WriteBankDirectory(platform::Env& env, std::string_view app_data_directory,
                                  const std::vector<BankDirectoryEntry>& entries);
// Writes Sepa.dat / Sepa.idx likewise; type-5 records get their keys.
DirectoryBuild WriteSepaDirectory(platform::Env& env, std::string_view app_data_directory,
                                  const std::vector<IbanRuleRecord>& records);

// Reads the file at source_path (Windows-1252 path) and writes the directory.
DirectoryBuild BuildBankDirectory(platform::Env& env, std::string_view source_path,
                                  std::string_view app_data_directory);
DirectoryBuild BuildSepaDirectory(platform::Env& env, std::string_view source_path,
                                  std::string_view app_data_directory);

}  // namespace zoz::banking
