// The conversion run ("Daten umsetzen"): authorises the administrator, brings
// PC-CLB's private bank-code database up to date with the new bank, then
// walks every club of the data directory and, in three passes, converts the
// bank connections of its members, its bookkeeping records and its own bank
// accounts with the mapping database, writing back every changed record.
//
// Passes (each walks key 1 of its fileblock from the start):
//   member pass       member fileblock, entries of kind 1; the member's bank
//                     connection, and its collection account when that names
//                     a kind-32 account the club-account pass will move (it
//                     follows the account, so PC-CLB still finds it)
//   bookkeeping pass  bookkeeping fileblock, entries of kinds 6, 8 and 9; the
//                     walk ends at the first entry above kind 9
//   club-account pass item fileblock, entries of kind 2 whose record is of
//                     kind 2; written as the kind-32 account
// After every record the walk is put back on its entry (FindKeyAndRef), so
// that a write that moved index entries does not lose the place.
//
// Only records whose write-back succeeded are counted. Every record that
// could not be read or written, every pass whose fileblock did not open,
// a club whose settings could not be read and a data directory without clubs
// get one failure line in the log; a run with failures ends with the number
// of records it could not convert instead of the success line, and without
// message 2.
//
// Backup: before the private bank-code refresh writes the global fileblock,
// and before a club's fileblocks are opened for its passes, the run copies
// them (backup.h) into one dated folder per run and logs the folder once. A
// club whose backup fails is not converted (a failure line); a global
// fileblock whose backup fails is not refreshed. In single-user and save
// mode each step (the global fileblock, each club) is marked in the backup
// folder while it writes (run_guard.h); a run first deals with the marks an
// interrupted or failed earlier run left, restoring what they name when
// needed, and does not start when such a restore is refused.
//
// Dry run: the same walk, authorisation and lookups, but nothing is written,
// created or backed up: fileblocks open read-only, a missing mapping database
// is not created, the private bank-code refresh is only announced, and the
// records that would change are counted and reported as if written.
//
// Every record written (in a dry run: that would be) goes to the observer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "app/main_window.h"
#include "app/mapping_database.h"
#include "app/password_check.h"
#include "app/run_report.h"
#include "common/cp1252.h"
#include "common/messages.h"
#include "hostdata/bank_details.h"
#include "hostdata/club_data.h"
#include "hostdata/host_environment.h"
#include "hostdata/member.h"
#include "platform/env.h"

namespace zoz::app {

// The window class of PC-CLB's main window: while it exists the run refuses.
inline constexpr std::string_view kHostWindowClass = "TVerMain"_cp;
// The club settings files, after the installation prefix.
inline constexpr std::string_view kClubSettingsPattern = "??????_Verein.CLB"_cp;
// Shown at the end of a run without failures.
inline constexpr int kRunDoneMessage = 2;

// Records written back, per club (six digits) and file.
struct ClubCounts {
  std::int64_t members = 0;
  // Of those, members whose own bank connection stayed: written only for
  // their collection account, which follows a moved kind-32 account.
  std::int64_t collection_only = 0;
  std::int64_t bookkeeping = 0;
  std::int64_t club_accounts = 0;
  std::int64_t failures = 0;  // records not converted, passes skipped
};

struct RunResult {
  JobOutcome outcome = JobOutcome::kRefused;
  std::map<Text, ClubCounts> clubs;
  std::int64_t records_failed = 0;  // records that could not be read or written
  std::int64_t failures = 0;        // failure lines written
  bool dry_run = false;
  Text backup_folder;  // the run's backup (with separator); empty when none
};

// What the run works with; all of it belongs to the tool and outlives the
// run.
struct RunResources {
  platform::Env& env;
  Messages& messages;
  MappingDatabase& mapping;
  hostdata::ClubDataSet& clubs;
  hostdata::InstallationCodes codes;
  // Resolves PC-CLB's environment again and hands it to clubs.
  std::function<const hostdata::HostEnvironment&()> resolve;
  CurrentUser& current_user;
  // The IBAN refresh of a member and of a bank details block (BIC, IBAN and
  // the details' bank name from the new bank code and account); false when
  // the refresh could not work (a directory missing).
  std::function<bool(hostdata::MemberRecord&)> refresh_member;
  std::function<bool(hostdata::BankDetails&)> refresh_details;
  // The derivation's status bits for a bank code and account, for the
  // observer's rows of records whose BIC and IBAN were derived; may be
  // empty.
  std::function<std::uint64_t(const Text& bank_code, const Text& account)> derive_status;
  // Receives every changed record; may be null.
  RunObserver* observer = nullptr;
  bool dry_run = false;
};

RunResult DatenUmsetzen(JobContext& context, RunResources& resources);

}  // namespace zoz::app
