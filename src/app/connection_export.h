// The bank connections an installation holds, read-only: for the bank before
// a merger (which connections must the old-new file cover?) and for checking
// an old-new file against the installation before it is imported.
//
// A connection is the bank code, account, BIC and IBAN of a member (kind 1,
// its own connection), of a bookkeeping record's counterparty (kinds 6, 8
// and 9) or of a club account (kinds 2 and 32), trimmed; connections with
// neither bank code nor IBAN are left out. Equal connections are one, with
// the number of records of each family and the clubs they occur in.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "app/csv_file.h"
#include "app/mapping_database.h"
#include "common/text.h"
#include "hostdata/club_data.h"
#include "platform/env.h"

namespace zoz::app {

struct ConnectionUse {
  Text bank_code, account, bic, iban;
  std::int64_t members = 0;
  std::int64_t bookkeeping = 0;
  std::int64_t club_accounts = 0;
  std::set<Text> clubs;  // six-digit numbers
};

struct InstallationConnections {
  std::vector<ConnectionUse> connections;  // ordered by bank code, account, BIC, IBAN
  std::vector<Text> failures;  // fileblocks that did not open, records not read
  int clubs = 0;
};

// Every club of clubs' data directory (its settings files under prefix).
// clubs must be read-only (SetReadOnly), so that nothing is created or
// written; its open fileblocks are closed afterwards.
InstallationConnections CollectConnections(platform::Env& env, hostdata::ClubDataSet& clubs,
                                           std::string_view prefix);

// An 8-character BIC with "XXX", upper case, trimmed: the form BICs compare in.
Text FullBic(std::string_view bic);

// Whether a connection is at one of the banks: its bank code (as a number)
// among bank_codes or its BIC (FullBic) among bics; a BIC of the bank
// alone (8 characters, or 11 ending in "XXX") names all its branches.
bool AtBanks(const ConnectionUse& c, const std::set<std::int32_t>& bank_codes, const std::set<Text>& bics);

// The export for the bank: BLZ; Konto; BIC; IBAN; Mitglieder; Buchungen;
// Vereinskonten; Vereine (club numbers joined by ", ").
CsvFile ConnectionsCsv(const std::vector<ConnectionUse>& connections);

// An old-new file against an installation.
struct OldNewCheck {
  bool read = false;  // false: the file could not be read to its end
  struct Line {
    std::int64_t number = 0;
    Text text;  // trimmed
  };
  std::vector<Line> invalid;    // lines the import skips (blank ones not counted)
  std::vector<Line> unmatched;  // valid lines no connection of the installation matches
  // Connections at the merging banks (the old bank codes and BICs of the
  // file's valid lines) that no line covers.
  std::vector<ConnectionUse> uncovered;
  std::int64_t lines = 0;
  std::int64_t valid = 0;
};
// A line covers a connection the way the run finds it: by BIC and IBAN
// first, else by bank code and account (mapping_database.h keys).
OldNewCheck CheckOldNewFile(platform::Env& env, const Text& file, const InstallationConnections& installation);

}  // namespace zoz::app
