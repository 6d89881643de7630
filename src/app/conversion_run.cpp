/*
 * Carries out one conversion run: DatenUmsetzen builds a Run, and Run::Go checks that the host
 * program is not running, authorises the user and deals with an interrupted earlier run. It then
 * opens the mapping database, refreshes the private bank-code list and converts each club whose
 * settings file it finds. For each club, ConvertClub backs up and marks the step, then runs the
 * member pass, the bookkeeping pass and the club-account pass in that order, closing each pass's
 * fileblocks before the next pass. The counters, the failure totals and the step mark are kept in
 * Run and shared by all passes; in a dry run, Write never calls its write-back.
 */
#include "app/conversion_run.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/backup.h"
#include "app/bank_connection.h"
#include "app/run_guard.h"
#include "common/text.h"
#include "hostdata/key_texts.h"
#include "storage/engine.h"

namespace zoz::app {
namespace {

using hostdata::BankDetails;
using hostdata::ClubDataSet;
using hostdata::ReadStatus;

// Logged when the host program's main window class is found at the start; Go then returns result_
// with its default outcome, kRefused.
constexpr std::string_view kHostRunning =
    "Bitte beenden Sie vor der Datenumsetzung das Vereinsprogramm PC-CLB!"_cp;
// When the mapping database does not open, this line is logged first, then the database's error
// number, then kNoMapping2 and, after a paragraph, kNoMapping3 as a plain line rather than a
// failure.
constexpr std::string_view kNoMapping1 =
    "Die Datenbank für die Alt-Neu Datei konnte nicht geöffnet werden!"_cp;
constexpr std::string_view kNoMapping2 = "Eine weitere Bearbeitung ist nicht möglich!"_cp;
constexpr std::string_view kNoMapping3 = "Klicken Sie bite auf den Schalter Abbrechen."_cp;
// RefreshPrivateBankCode picks one of these three lines by the result of the refresh; kNothing
// logs nothing.
constexpr std::string_view kBankCodeUpdated = "Die private BLZ-Datenbank wurde aktualisiert."_cp;
constexpr std::string_view kBankCodeAdded =
    "Die neue Bankverbindung wurde in die privaten BLZ-Datenbank hinzugefügt."_cp;
constexpr std::string_view kBankCodeFailed =
    "Die private BLZ-Datenbank konnte nicht aktualisiert werden!"_cp;
constexpr std::string_view kRunDone = "Die Umsetzung der Daten wurde erfolgreich beendet!"_cp;
// In a dry run, this line opens the log once the mapping database is open, kDryRunBankCode stands
// in for the bank-code refresh, and kDryRunDone ends a dry run without failures.
constexpr std::string_view kDryRunStart =
    "Vorschau: die Daten werden nur gelesen, es wird nichts geschrieben."_cp;
constexpr std::string_view kDryRunBankCode =
    "Vorschau: die private BLZ-Datenbank würde aktualisiert."_cp;
constexpr std::string_view kDryRunDone = "Die Vorschau wurde beendet; es wurde nichts geschrieben."_cp;

// Width of the dash line that closes each club's block in the log.
constexpr int kSeparatorWidth = 110;
// Count formats into this width and then trims, so the padding never reaches the log line.
constexpr int kCountWidth = 15;
constexpr std::size_t kBankCodeDigits = 8;

// The first byte of a key-1 entry gives its kind. Kind 1 marks members in the member fileblock and
// kind 2 club accounts in the item fileblock. 32 is the kind reported to the observer for a club
// account, and 9 is the highest kind the bookkeeping walk reads before it stops.
constexpr std::uint8_t kMemberKind = 1;
constexpr std::uint8_t kClubAccountKind = 2;
constexpr int kKind32Account = 32;
constexpr std::uint8_t kLastBookkeepingKind = 9;
// Every pass and FindMovingAccounts walk index number 1 of their fileblock.
constexpr int kWalkKey = 1;

Text Count(std::int64_t n) { return TrimText(FormatNumber(n, kCountWidth, true)); }

Text Number(std::int64_t n) { return std::to_string(n); }

// FieldsOf and SetFields copy the five bank fields to and from BankFields, so
// ConvertBankConnection works on one shape for members, bookkeeping parties and club accounts.
BankFields FieldsOf(const hostdata::MemberRecord& m) {
  return {m.BankCode(), m.AccountNumber(), m.BankName(), m.Bic(), m.Iban()};
}

void SetFields(hostdata::MemberRecord& m, const BankFields& f) {
  m.SetBankCode(f.bank_code);
  m.SetAccountNumber(f.account);
  m.SetBankName(f.bank_name);
  m.SetBic(f.bic);
  m.SetIban(f.iban);
}

BankFields FieldsOf(const BankDetails& d) {
  return {d.BankCode(), d.AccountNumber(), d.BankName(), d.Bic(), d.Iban()};
}

void SetFields(BankDetails& d, const BankFields& f) {
  d.SetBankCode(f.bank_code);
  d.SetAccountNumber(f.account);
  d.SetBankName(f.bank_name);
  d.SetBic(f.bic);
  d.SetIban(f.iban);
}

// The bookkeeping walk reads only these three kinds; entries of kinds 0 to 5 and 7 are passed
// over.
bool IsBookkeepingKind(std::uint8_t kind) { return kind == 6 || kind == 8 || kind == 9; }

// Eight decimal digits, the first not 0.
bool IsFullBankCode(std::string_view code) {
  // Example: " 10020030 " trims to eight digits and passes; "01234567" fails on its leading zero,
  // and "1002003" fails on its length.
  const Text trimmed = TrimText(code);
  if (trimmed.size() != kBankCodeDigits || trimmed[0] == '0') return false;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One run: the state of the walk and what it reports.
class Run {
 public:
  // Only references to the context and the resources are held, so both must outlive the Run.
  // backup_ uses the same env and data set that the passes use.
  Run(JobContext& context, RunResources& r)
      : view_(context.view), log_(context.log), settings_(context.settings), r_(r),
        clubs_(r.clubs), engine_(r.clubs.engine()), backup_(r.env, r.clubs) {}

  RunResult Go();

 private:
  // Every failure line goes through here, so result_.failures counts log lines; Go checks it
  // against zero to choose the closing line and the outcome.
  void Failure(const Text& line) {
    log_.AddFailure(line);
    ++result_.failures;
  }
  // Used for a single record: it counts in the run's records_failed and in the current club, so
  // counts_ must already point at a club, which ConvertClub sets.
  void RecordFailure(const Text& line) {
    Failure(line);
    ++result_.records_failed;
    ++counts_->failures;
  }
  // The engine's last store error goes into the line. The skipped pass counts for the club but not
  // as a failed record.
  void PassSkipped(const Text& file, const Text& what) {
    Failure(Text("Die Datei "_cp) + file + Text(" des Vereins "_cp) + club_ +
            Text(" konnte nicht geöffnet werden (Fehler "_cp) + Number(engine_.StoreError()) +
            Text("); "_cp) + what + Text(" wurden nicht umgesetzt!"_cp));
    ++counts_->failures;
  }
  // kTooLong and kDamaged get their own wording; any other status that is not kOk gets the general
  // "could not be read" text.
  void ReadFailed(const Text& what, std::int32_t ref, ReadStatus status) {
    const std::string_view why = status == ReadStatus::kTooLong  ? "ist zu lang"_cp
                                 : status == ReadStatus::kDamaged ? "ist beschädigt"_cp
                                                                  : "konnte nicht gelesen werden"_cp;
    RecordFailure(what + Text(" (Satz "_cp) + Number(ref) + Text(") des Vereins "_cp) + club_ + " " +
                  Text(why) + Text(" und wurde übersprungen!"_cp));
  }
  void WriteFailed(const Text& what) {
    // A write that failed half-way may have left the fileblock damaged: the
    // step keeps its mark, so that the next run checks it.
    step_ok_ = false;
    RecordFailure(what + Text(" des Vereins "_cp) + club_ +
                  Text(" konnte nicht zurückgeschrieben werden!"_cp));
  }

  // The data set read-only for the length of a dry run.
  struct ReadOnlyScope {
    // Go keeps this as a local for its whole body, so the data set becomes writable again on every
    // return, the early refusals included.
    ReadOnlyScope(ClubDataSet& c, bool on) : clubs(c), active(on) {
      if (active) clubs.SetReadOnly(true);
    }
    ~ReadOnlyScope() {
      if (active) clubs.SetReadOnly(false);
    }
    ClubDataSet& clubs;
    bool active;
  };

  // Closes the club's fileblocks, then backs them up.
  bool BackUpClub() {
    // Both fileblocks are closed before the copy; ConvertClub opens them again only when BackUp
    // returns true.
    clubs_.CloseItemFile();
    clubs_.CloseMemberFile();
    return BackUp(true);
  }
  // The backup before a write, then the mark of the step (run_guard.h);
  // false (with a failure line) when either failed.
  bool BackUp(bool club);
  bool MarkStep(bool club, Text* error);
  // The step's files are closed (ok: every write and close succeeded): its
  // mark goes, or says that the step failed.
  void EndStep(bool ok);
  // Deals with an interrupted earlier run; false when this run must not
  // start.
  bool RecoverEarlierRun();
  // Reports a record written (or, in a dry run, that would be).
  void Report(std::string_view file, int kind, std::int32_t ref, const Text& key, const BankFields& before,
              const BankFields& after, ConnectionBasis basis);
  // A write-back, or in a dry run none.
  template <typename WriteBack>
  bool Write(WriteBack write) {
    // In a dry run the write-back is never called and the record counts as written, so counts and
    // reports show what a real run would change.
    return r_.dry_run || write();
  }

  // A pass's fileblock that did not close: what it still held may not have
  // reached the disk, so the records counted are not sure to be stored.
  void CloseAfterPass(bool closed, const Text& file) {
    if (closed) return;
    // Clearing step_ok_ makes EndStep leave the club's mark as failed, so the next run checks
    // these files.
    step_ok_ = false;
    Failure(Text("Die Datei "_cp) + file + Text(" des Vereins "_cp) + club_ +
            Text(" konnte nicht geschlossen werden (Fehler "_cp) + Number(engine_.StoreError()) +
            Text("); ihre Änderungen sind nicht sicher gespeichert!"_cp));
    ++counts_->failures;
  }
  IbanRefresh DetailsRefresh();
  void RefreshPrivateBankCode();
  void ConvertClub(const Text& file_name, std::size_t prefix_length);
  void MemberPass();
  void BookkeepingPass();
  void ClubAccountPass();
  // The club accounts the club-account pass will move: key of the kind-32
  // account (its old BIC and IBAN) -> its new details.
  void FindMovingAccounts();
  // Puts the walk of key 1 back on (key, ref).
  void KeepPlace(storage::FileBlock* fb, std::int32_t ref, storage::Key& key) {
    // Repositions key 1 on the entry just handled, so the next NextKey continues after it even
    // when the write moved index entries.
    engine_.FindKeyAndRef(fb, kWalkKey, ref, key);
  }

  MainView& view_;
  RunLog& log_;
  const Settings& settings_;
  RunResources& r_;
  ClubDataSet& clubs_;
  storage::Storage& engine_;
  RunResult result_;
  Text club_;
  // Points into result_.clubs. std::map does not move its elements when others are inserted, so
  // the pointer stays valid while later clubs are added.
  ClubCounts* counts_ = nullptr;
  // Records converted in the current section; ConvertClub resets it before the member and
  // bookkeeping passes and again before the club-account pass.
  std::int64_t count_ = 0;
  // Set by the first refresh that fails, so the directory failure line appears once per run, not
  // once per record.
  bool refresh_failed_ = false;
  std::map<storage::Key, BankDetails> moving_accounts_;
  RunBackup backup_;
  // True only between a successful MarkStep and the next EndStep; EndStep touches step_ only while
  // this is set.
  bool marked_ = false;
  RunStep step_;  // the step marked
  // Every write and close of the club's step succeeded.
  bool step_ok_ = true;
};

RunResult Run::Go() {
  result_.dry_run = r_.dry_run;
  const ReadOnlyScope read_only(clubs_, r_.dry_run);
  log_.Clear();
  if (r_.env.TopLevelWindowPresent(std::string(kHostWindowClass))) {
    log_.AddFailure(Text(kHostRunning));
    return result_;
  }
  clubs_.SelectClub("0");
  const hostdata::HostEnvironment& host = r_.resolve();
  const Text prefix = hostdata::InstallationPrefix(r_.codes);
  if (!Authorise(r_.env, view_, r_.messages, host.data_directory, prefix, host.global_settings,
                 r_.current_user)) {
    return result_;
  }
  clubs_.SetUserName(r_.current_user.UserName());
  view_.ProcessPendingEvents();
  log_.Clear();
  view_.ProcessPendingEvents();
  // Recovery comes before the mapping database and any backup. When it refuses, the convert button
  // is disabled and the run ends refused.
  if (!RecoverEarlierRun()) {
    view_.SetButtonEnabled(MainButton::kConvert, false);
    return result_;
  }

  // A dry run opens the mapping database with kMappingLookOnly, a real run with kMappingReadOnly.
  // The recovery line is logged whether or not the database opened.
  const bool mapping_open = r_.mapping.OpenMappingDatabase(r_.dry_run ? kMappingLookOnly : kMappingReadOnly);
  if (!r_.mapping.RecoveryLine().empty()) log_.AddLine(r_.mapping.RecoveryLine());
  if (!mapping_open) {
    log_.AddFailure(Text(kNoMapping1));
    log_.AddFailure(Text("Fehler der Datenbank: "_cp) + Number(r_.mapping.OpenError()));
    log_.AddFailure(Text(kNoMapping2));
    log_.Paragraph();
    log_.AddLine(Text(kNoMapping3));
    view_.SetButtonEnabled(MainButton::kConvert, false);
    return result_;
  }
  // Both buttons stay disabled for the walk; Cancel is enabled again only after the last club.
  view_.SetButtonEnabled(MainButton::kConvert, false);
  view_.SetButtonEnabled(MainButton::kCancel, false);
  if (r_.dry_run) {
    log_.AddLine(Text(kDryRunStart));
    log_.Paragraph();
  }

  // Runs once, before any club, with its own backup and step for the global fileblock.
  RefreshPrivateBankCode();

  const std::string pattern = AddBackslash(clubs_.data_directory()) + prefix + Text(kClubSettingsPattern);
  // This count is used only for the progress bar; the loop lists the files again.
  const std::size_t club_total = r_.env.FindFiles(pattern, platform::kFiles).size();
  // A directory without clubs is a failure line, so the run ends as completed with failures.
  if (club_total == 0) {
    Failure(Text("Im Datenverzeichnis "_cp) + clubs_.data_directory() +
            Text(" wurden keine Vereine gefunden!"_cp));
  }
  std::size_t clubs_done = 0;
  for (const platform::DirEntry& entry : r_.env.FindFiles(pattern, platform::kFiles)) {
    ConvertClub(entry.name, prefix.size());
    ++clubs_done;
    if (club_total > 0) {
      // Rounds to the nearest percent: with 3 clubs, (100+1)/3 = 33, (200+1)/3 = 67 and (300+1)/3
      // = 100. The min keeps the value at 100 when the second listing is longer than the first.
      const std::int64_t percent =
          (static_cast<std::int64_t>(clubs_done) * 100 + static_cast<std::int64_t>(club_total) / 2) /
          static_cast<std::int64_t>(club_total);
      view_.SetProgress(static_cast<int>(std::min<std::int64_t>(percent, 100)));
    }
    view_.ProcessPendingEvents();
  }

  r_.mapping.CloseMappingDatabase();
  view_.SetButtonEnabled(MainButton::kCancel, true);
  result_.backup_folder = backup_.folder();
  // A dry run ends here with no message box; its outcome depends only on whether failure lines
  // were written.
  if (r_.dry_run) {
    if (result_.failures > 0) {
      log_.AddFailure(Text("Die Vorschau wurde mit Fehlern beendet; es wurde nichts geschrieben."_cp));
    } else {
      log_.AddLine(Text(kDryRunDone));
    }
    result_.outcome = result_.failures == 0 ? JobOutcome::kCompleted : JobOutcome::kCompletedWithFailures;
    return result_;
  }
  if (result_.failures == 0) {
    log_.AddLine(Text(kRunDone));
    r_.messages.ShowMessageNo(view_, kRunDoneMessage);
    result_.outcome = JobOutcome::kCompleted;
  } else {
    // When no record failed, the failures came from settings, backups, skipped passes, closes or
    // the refresh, so the general wording is used.
    if (result_.records_failed > 0) {
      log_.AddFailure(Text("Die Umsetzung der Daten wurde mit Fehlern beendet: "_cp) +
                      Count(result_.records_failed) +
                      Text(" Datensätze konnten nicht umgesetzt werden!"_cp));
    } else {
      log_.AddFailure(Text("Die Umsetzung der Daten wurde mit Fehlern beendet: nicht alle Daten "
                           "konnten umgesetzt werden!"_cp));
    }
    result_.outcome = JobOutcome::kCompletedWithFailures;
  }
  return result_;
}

// Example: a new bank code " 12030000" with a name is trimmed and refreshed. A code "0120300" or
// an empty name skips the whole step, with no backup and no log line.
void Run::RefreshPrivateBankCode() {
  // Only a real bank code with a name goes into PC-CLB's own list.
  if (!IsFullBankCode(settings_.new_bank_code) || TrimText(settings_.new_bank_name).empty()) return;
  if (r_.dry_run) {
    log_.AddLine(Text(kDryRunBankCode));
    log_.Paragraph();
    return;
  }
  // BackUp(false) copies the global fileblock and marks the global step; when it fails, it has
  // already logged the failure and the refresh is not tried.
  if (!BackUp(false)) return;
  const hostdata::BankCodeRefresh refresh =
      clubs_.RefreshPrivateBankCode(TrimText(settings_.new_bank_code), settings_.new_bank_name);
  // The step ends before its line is logged. Only kFailed leaves the mark as failed; kNothing
  // clears it like a success.
  EndStep(refresh != hostdata::BankCodeRefresh::kFailed);
  switch (refresh) {
    case hostdata::BankCodeRefresh::kUpdated:
      log_.AddLine(Text(kBankCodeUpdated));
      log_.Paragraph();
      break;
    case hostdata::BankCodeRefresh::kAdded:
      log_.AddLine(Text(kBankCodeAdded));
      log_.Paragraph();
      break;
    case hostdata::BankCodeRefresh::kFailed:
      Failure(Text(kBankCodeFailed));
      log_.Paragraph();
      break;
    case hostdata::BankCodeRefresh::kNothing:
      break;
  }
}

void Run::ConvertClub(const Text& file_name, std::size_t prefix_length) {
  // Takes up to six characters after the prefix: with a prefix of length 3, "ABC123456_Verein.CLB"
  // gives "123456". A name no longer than the prefix gives an empty club number.
  club_ = file_name.size() > prefix_length ? file_name.substr(prefix_length, 6) : Text();
  clubs_.SelectClub(club_);
  // operator[] creates the entry, so each club found appears in result_.clubs, even one that is
  // skipped.
  counts_ = &result_.clubs[club_];
  count_ = 0;
  // A club whose settings cannot be read gets no backup and no passes.
  if (!clubs_.ReadClubSettings()) {
    Failure(Text("Die Einstellungen des Vereins "_cp) + club_ +
            Text(" konnten nicht gelesen werden; der Verein wurde übersprungen!"_cp));
    ++counts_->failures;
  } else if (!BackUpClub()) {
    ++counts_->failures;
  } else {
    // Reset for each club, so a failed write in one club does not mark the next club's step as
    // failed.
    step_ok_ = true;
    log_.Bound();
    // The member pass needs the item fileblock too, because FindMovingAccounts reads the club
    // accounts from it; if either file does not open, the pass is skipped.
    const bool item_open = clubs_.OpenItemFile(true);
    if (!item_open) {
      PassSkipped(Text("Item"_cp), Text("die Mitgliedsdaten"_cp));
    } else if (!clubs_.OpenMemberFile()) {
      PassSkipped(Text("Daten"_cp), Text("die Mitgliedsdaten"_cp));
    } else {
      log_.AddLine(Text("Die Mitgliedsdaten des Vereins "_cp) + club_ + Text(" werden umgesetzt."_cp));
      MemberPass();
    }
    // Closed whether or not the pass ran; a failed close counts against the step.
    CloseAfterPass(clubs_.CloseItemFile(), Text("Item"_cp));
    CloseAfterPass(clubs_.CloseMemberFile(), Text("Daten"_cp));
    if (clubs_.OpenBookkeepingFile()) {
      BookkeepingPass();
    } else {
      PassSkipped(Text("Fibu"_cp), Text("die Buchungen"_cp));
    }
    CloseAfterPass(clubs_.CloseBookkeepingFile(), Text("Fibu"_cp));
    // This total covers the member and bookkeeping passes together.
    log_.AddLine(Text("Es wurden insgesamt "_cp) + Count(count_) + Text(" Datensätze umgesetzt."_cp));
    log_.Paragraph();

    count_ = 0;
    // This pass runs after the member pass, which has already moved collection accounts to the new
    // details that this pass now writes.
    if (clubs_.OpenItemFile(true)) {
      log_.AddLine(Text("Die Bankdaten des Vereins "_cp) + club_ + Text(" werden umgesetzt."_cp));
      ClubAccountPass();
    } else {
      PassSkipped(Text("Item"_cp), Text("die Bankdaten des Vereins"_cp));
    }
    CloseAfterPass(clubs_.CloseItemFile(), Text("Item"_cp));
    // The club's mark is cleared only when every write and close of this club succeeded.
    EndStep(step_ok_);
  }
  // Logged for every club; for a skipped club, count_ is still 0 from the reset.
  log_.AddLine(Text("Es wurden insgesamt "_cp) + Count(count_) + Text(" Datensätze umgesetzt."_cp));
  log_.Paragraph();
  log_.AddLine(RepeatChar(kSeparatorWidth, '-'));
}

bool Run::BackUp(bool club) {
  // A dry run makes no backup and no mark.
  if (r_.dry_run) return true;
  bool ok = club ? backup_.BackUpClub() : backup_.BackUpGlobal();
  // The folder line is logged when backup_ reports the folder as made. The mark is tried only
  // after a successful backup, and the failure line carries backup_'s error text or the text
  // MarkStep puts in.
  if (backup_.folder_made()) {
    log_.AddLine(Text("Die Daten werden vor der Umsetzung gesichert in "_cp) + backup_.folder());
    log_.Paragraph();
  }
  Text error = backup_.error();
  ok = ok && MarkStep(club, &error);
  if (!ok) {
    Failure(club ? Text("Die Sicherung des Vereins "_cp) + club_ +
                       Text(" ist fehlgeschlagen; der Verein wurde nicht umgesetzt! "_cp) + error
                 : Text("Die Sicherung der privaten BLZ-Datenbank ist fehlgeschlagen; sie wurde nicht "
                        "aktualisiert! "_cp) + error);
  }
  return ok;
}

bool Run::MarkStep(bool club, Text* error) {
  // In network mode nothing is put back at the next start: other stations
  // may have written since.
  if (clubs_.network_mode()) return true;
  const hostdata::ClubFiles& f = clubs_.files();
  RunStep step;
  if (club) {
    // A club step names the club's three fileblocks as (data, index) pairs; the global step names
    // only the global pair, under the normalised empty club number.
    step.clubs = {club_};
    step.blocks = {{f.member_data, f.member_index}, {f.item_data, f.item_index},
                   {f.bookkeeping_data, f.bookkeeping_index}};
  } else {
    step.clubs = {hostdata::NormaliseClubNumber("")};
    step.blocks = {{f.global_data, f.global_index}};
  }
  step.files = backup_.step_files();
  marked_ = MarkRunStep(r_.env, backup_.folder(), step, error);
  // step_ takes the step only when the mark was written, so EndStep clears or fails exactly what
  // was marked.
  if (marked_) step_ = std::move(step);
  return marked_;
}

void Run::EndStep(bool ok) {
  // A step whose write or close failed keeps its mark, as failed: the next
  // run puts its files back from the backup before converting them again.
  if (marked_ && ok) static_cast<void>(ClearRunStep(r_.env, backup_.folder(), step_));
  if (marked_ && !ok) static_cast<void>(MarkRunStepFailed(r_.env, backup_.folder(), step_));
  // Resetting marked_ makes a second EndStep for the same step do nothing; the results of clearing
  // or failing the mark are not checked.
  marked_ = false;
}

bool Run::RecoverEarlierRun() {
  // In network mode nothing is restored; a dry run only reports that a run was interrupted and
  // never restores.
  if (clubs_.network_mode()) return true;
  if (r_.dry_run) {
    if (RunInterrupted(r_.env, clubs_.data_directory())) {
      log_.AddLine(Text("Die letzte Umsetzung wurde unterbrochen; die nächste Umsetzung prüft ihre Dateien "
                        "und stellt beschädigte aus der Sicherung wieder her."_cp));
      log_.Paragraph();
    }
    return true;
  }
  const RunRecovery recovery = RecoverInterruptedRun(
      r_.env, clubs_.data_directory(), storage::FileBlockExtensions{engine_.DataExtension(), engine_.IndexExtension()});
  for (std::size_t i = 0; i < recovery.lines.size(); ++i) {
    // When recovery failed, its last line is logged as a failure and the lines before it as plain
    // lines.
    if (!recovery.ok && i + 1 == recovery.lines.size()) {
      log_.AddFailure(recovery.lines[i]);
    } else {
      log_.AddLine(recovery.lines[i]);
    }
  }
  if (!recovery.lines.empty()) log_.Paragraph();
  return recovery.ok;
}

void Run::Report(std::string_view file, int kind, std::int32_t ref, const Text& key, const BankFields& before,
                 const BankFields& after, ConnectionBasis basis) {
  if (r_.observer == nullptr) return;
  // derive_status is asked only for records whose BIC and IBAN were derived, and only when it is
  // set; it gets the new bank code and account.
  if (basis.iban_derived && r_.derive_status) basis.derive_status = r_.derive_status(after.bank_code, after.account);
  r_.observer->RecordChanged(RecordChange{club_, Text(file), kind, ref, key, before, after, basis});
}

IbanRefresh Run::DetailsRefresh() {
  // The returned closure captures this, so it must not outlive the Run. It runs fields through a
  // BankDetails and refresh_details and copies the result back; without refresh_details the fields
  // return unchanged.
  return [this](BankFields& fields) {
    BankDetails details;
    SetFields(details, fields);
    if (r_.refresh_details && !r_.refresh_details(details) && !refresh_failed_) {
      refresh_failed_ = true;
      Failure(Text("Das Bankenverzeichnis oder das SEPA-Verzeichnis von PC-CLB konnte nicht "
                   "geöffnet werden; BIC und IBAN wurden nicht berechnet!"_cp));
    }
    fields = FieldsOf(details);
  };
}

void Run::FindMovingAccounts() {
  // Walks the item fileblock with the same filter and conversion as ClubAccountPass but writes
  // nothing, so the map holds what that pass will write. Records that cannot be read are passed
  // over silently here and reported by the club-account pass. emplace keeps the first entry when
  // two accounts share a key.
  moving_accounts_.clear();
  storage::FileBlock* fb = clubs_.item_file();
  const IbanRefresh refresh = DetailsRefresh();
  hostdata::ClubAccountRecord record;
  std::int32_t ref = 0;
  storage::Key key;
  engine_.ClearKey(fb, kWalkKey);
  for (engine_.NextKey(fb, kWalkKey, ref, key); engine_.StoreError() == 0;
       engine_.NextKey(fb, kWalkKey, ref, key)) {
    if (key.empty() || static_cast<std::uint8_t>(key[0]) != kClubAccountKind) continue;
    if (clubs_.ReadItem(record, ref) != ReadStatus::kOk || record.Kind() != kClubAccountKind) continue;
    const BankDetails old_account = record.Account();
    BankFields fields = FieldsOf(old_account);
    if (!ConvertBankConnection(r_.mapping, settings_, fields, refresh, true)) continue;
    BankDetails new_account = old_account;
    SetFields(new_account, fields);
    moving_accounts_.emplace(hostdata::PackedBicIbanKey(old_account.Bic(), old_account.Iban()), new_account);
  }
}

void Run::MemberPass() {
  // Must come before the member walk, because each member's collection account is looked up in
  // moving_accounts_.
  FindMovingAccounts();
  storage::FileBlock* fb = clubs_.member_file();
  hostdata::MemberRecord record;
  hostdata::MemberRecord work;
  // Refreshes through work, so refresh_member sees the whole member record; the lambda captures
  // work by reference.
  const IbanRefresh member_refresh = [this, &work](BankFields& fields) {
    SetFields(work, fields);
    if (r_.refresh_member && !r_.refresh_member(work) && !refresh_failed_) {
      refresh_failed_ = true;
      Failure(Text("Das Bankenverzeichnis oder das SEPA-Verzeichnis von PC-CLB konnte nicht "
                   "geöffnet werden; BIC und IBAN wurden nicht berechnet!"_cp));
    }
    fields = FieldsOf(work);
  };
  std::int32_t ref = 0;
  storage::Key key;
  engine_.ClearKey(fb, kWalkKey);
  for (;;) {
    engine_.NextKey(fb, kWalkKey, ref, key);
    if (engine_.StoreError() != 0) break;
    // Entries below kind 1 (or empty) come before the members: passed over.
    if (key.empty() || static_cast<std::uint8_t>(key[0]) < kMemberKind) continue;
    // The walk stops at the first entry above kind 1.
    if (static_cast<std::uint8_t>(key[0]) > kMemberKind) break;
    const ReadStatus status = clubs_.ReadMember(record, ref);
    if (status != ReadStatus::kOk) {
      ReadFailed(Text("Ein Mitglied"_cp), ref, status);
      KeepPlace(fb, ref, key);
      continue;
    }
    // record stays the before-image for WriteMember and Report; only work is changed.
    work = record;
    BankFields fields = FieldsOf(work);
    ConnectionBasis basis;
    const bool own_changed =
        ConvertBankConnection(r_.mapping, settings_, fields, member_refresh, false, &basis);
    // collection_account tells the observer that the member was written only for its collection
    // account.
    basis.collection_account = !own_changed;
    bool changed = own_changed;
    SetFields(work, fields);
    // The collection account names one of the club's kind-32 accounts by its
    // BIC and IBAN. When the club-account pass moves that account to new
    // details, the collection account moves along; otherwise PC-CLB would
    // find it no more and take the club's first kind-32 account.
    BankDetails collection = work.CollectionAccount();
    const auto moving =
        moving_accounts_.find(hostdata::PackedBicIbanKey(collection.Bic(), collection.Iban()));
    // A collection account with an empty IBAN is never moved, even when a matching key exists.
    if (!TrimText(collection.Iban()).empty() && moving != moving_accounts_.end()) {
      const BankFields before = FieldsOf(collection);
      SetFields(collection, FieldsOf(moving->second));
      // Written only when the moved details differ from the current ones, so a collection account
      // already on the new details is not counted.
      if (!(FieldsOf(collection) == before)) {
        work.SetCollectionAccount(collection);
        changed = true;
      }
    }
    if (changed) {
      if (Write([&] { return clubs_.WriteMember(record, work, ref); })) {
        ++count_;
        ++counts_->members;
        if (!own_changed) ++counts_->collection_only;
        Report(kMemberFile, kMemberKind, ref, hostdata::Number10(record.MemberNumber()), FieldsOf(record),
               FieldsOf(work), basis);
      } else {
        WriteFailed(Text("Das Mitglied "_cp) + TrimText(record.MemberNumber()));
      }
    }
    // Done after every member, changed or not, and after read failures too.
    KeepPlace(fb, ref, key);
  }
}

void Run::BookkeepingPass() {
  storage::FileBlock* fb = clubs_.bookkeeping_file();
  hostdata::AccountingRecord record;
  const IbanRefresh refresh = DetailsRefresh();
  std::int32_t ref = 0;
  storage::Key key;
  engine_.ClearKey(fb, kWalkKey);
  for (;;) {
    engine_.NextKey(fb, kWalkKey, ref, key);
    if (engine_.StoreError() != 0) break;
    // An empty key counts as kind 0, which is passed over.
    const std::uint8_t kind = key.empty() ? 0 : static_cast<std::uint8_t>(key[0]);
    if (kind > kLastBookkeepingKind) break;
    if (!IsBookkeepingKind(kind)) continue;
    const ReadStatus status = clubs_.ReadAccountingRecord(record, ref);
    if (status != ReadStatus::kOk) {
      ReadFailed(Text("Eine Buchung"_cp), ref, status);
      KeepPlace(fb, ref, key);
      continue;
    }
    hostdata::AccountingRecord work = record;
    BankDetails party = work.Party();
    BankFields fields = FieldsOf(party);
    ConnectionBasis basis;
    if (ConvertBankConnection(r_.mapping, settings_, fields, refresh, false, &basis)) {
      SetFields(party, fields);
      work.SetParty(party);
      if (Write([&] { return clubs_.WriteAccountingRecord(kind, record, work, ref); })) {
        ++count_;
        ++counts_->bookkeeping;
        // The converted fields serve as the after-image, and the record's original party serves as
        // the before-image.
        Report(kBookkeepingFile, kind, ref, Number(record.EntryNumber()), FieldsOf(record.Party()), fields,
               basis);
      } else {
        WriteFailed(Text("Die Buchung "_cp) + Number(record.EntryNumber()));
      }
    }
    KeepPlace(fb, ref, key);
  }
}

void Run::ClubAccountPass() {
  storage::FileBlock* fb = clubs_.item_file();
  hostdata::ClubAccountRecord record;
  const IbanRefresh refresh = DetailsRefresh();
  std::int32_t ref = 0;
  storage::Key key;
  engine_.ClearKey(fb, kWalkKey);
  for (;;) {
    engine_.NextKey(fb, kWalkKey, ref, key);
    if (engine_.StoreError() != 0) break;
    // Entries of other kinds are passed over rather than ending the walk.
    if (key.empty() || static_cast<std::uint8_t>(key[0]) != kClubAccountKind) continue;
    const ReadStatus status = clubs_.ReadItem(record, ref);
    if (status != ReadStatus::kOk) {
      ReadFailed(Text("Eine Bankverbindung des Vereins"_cp), ref, status);
      KeepPlace(fb, ref, key);
      continue;
    }
    if (record.Kind() != kClubAccountKind) continue;
    const BankDetails old_account = record.Account();
    BankFields fields = FieldsOf(old_account);
    ConnectionBasis basis;
    // Converted with the same arguments FindMovingAccounts used, so members moved their collection
    // accounts to these same details.
    if (!ConvertBankConnection(r_.mapping, settings_, fields, refresh, true, &basis)) continue;
    BankDetails new_account = old_account;
    SetFields(new_account, fields);
    if (Write([&] { return clubs_.WriteClubAccount(true, new_account, old_account); })) {
      ++count_;
      ++counts_->club_accounts;
      // Reported under kind 32, with the new BIC and IBAN joined by "/" as its key.
      Report(kItemFile, kKind32Account, ref, TrimText(fields.bic) + "/" + TrimText(fields.iban),
             FieldsOf(old_account), fields, basis);
    } else {
      WriteFailed(Text("Die Bankverbindung "_cp) + TrimText(old_account.Iban()));
    }
    KeepPlace(fb, ref, key);
  }
}

}  // namespace

// A new Run for each call, so no counts, mark or moving accounts carry over between runs.
RunResult DatenUmsetzen(JobContext& context, RunResources& resources) {
  Run run(context, resources);
  return run.Go();
}

}  // namespace zoz::app
