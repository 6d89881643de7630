/*
 * Runs the tool's import or convert job without a window. It converts the UTF-8 options to
 * Windows-1252 tool options and joins a ConsoleView and ToolServices in a MainWindow. It then
 * calls the window's handlers in order: creation, set-up, the armed start timer, one job button,
 * cancel, and the close query followed by the close. The exit code comes from the job's outcome
 * and rises to kExitFailures when the CSV report cannot be written. After a convert it prints a
 * per-club summary and, after a dry run, every record that would change.
 */
#include "ui/console/tool_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "app/change_report.h"
#include "app/main_window.h"
#include "app/tool_services.h"
#include "common/cp1252.h"
#include "platform/env.h"

namespace zoz::console {
namespace {

// kNone and kRefused leave the switch and fall to the final return, so an outcome that was never
// set also counts as refused.
int ExitCode(app::JobOutcome outcome) {
  switch (outcome) {
    case app::JobOutcome::kCompleted: return kExitCompleted;
    case app::JobOutcome::kCompletedWithFailures: return kExitFailures;
    case app::JobOutcome::kNone:
    case app::JobOutcome::kRefused: break;
  }
  return kExitRefused;
}

// One row of the summary: club, file and number in aligned columns.
void PrintRow(const std::string& club, const std::string& file, const std::string& number,
              const char* note = "") {
  std::string row = "  " + club;
  // Each column is padded to a minimum width and always ends with at least one space. For club
  // "12", file "Daten" and number "123": "  12" is padded to 11 characters, "Daten" brings the row
  // to 16, which is padded to 18, then "123" is right-aligned in 8 as five spaces plus "123".
  row.resize(std::max<std::size_t>(row.size() + 1, 11), ' ');
  row += file;
  row.resize(std::max<std::size_t>(row.size() + 1, 18), ' ');
  row += std::string(number.size() < 8 ? 8 - number.size() : 0, ' ') + number + note + "\n";
  std::fputs(row.c_str(), stdout);
}

void PrintSummary(const app::RunResult& run) {
  if (run.clubs.empty()) return;
  std::fputs("\nRecords written back per club and file:\n", stdout);
  PrintRow("club", "file", "records");
  for (const auto& [club, counts] : run.clubs) {
    const std::string name = Cp1252ToUtf8(club);
    const std::pair<const char*, std::int64_t> rows[] = {
        {"Daten", counts.members},
        {"Fibu", counts.bookkeeping},
        {"Item", counts.club_accounts}};
    for (const auto& [file, records] : rows) PrintRow(name, file, std::to_string(records));
    // The failed row appears only for a club with at least one failure.
    if (counts.failures > 0) PrintRow(name, "failed", std::to_string(counts.failures));
  }
  std::fflush(stdout);
}

// One line per record that would change, after a dry run.
void PrintChanges(const app::ChangeReport& report) {
  std::fputs(("\nRecords that would change (" + std::to_string(report.rows().size()) + "):\n").c_str(), stdout);
  for (const app::RecordChange& c : report.rows()) {
    // Both sides of a change use the same layout: trimmed bank code, account, BIC and IBAN, then
    // the bank name in quotes.
    const auto side = [](const app::BankFields& f) {
      return TrimText(f.bank_code) + " " + TrimText(f.account) + " " + TrimText(f.bic) + " " + TrimText(f.iban) +
             " \"" + TrimText(f.bank_name) + "\"";
    };
    const Text line = c.club + " " + c.file + " " + std::to_string(c.kind) + " " + c.key + ": " + side(c.before) +
                      " -> " + side(c.after) + " (" + app::BasisText(c.basis) + ")";
    std::fputs(("  " + Cp1252ToUtf8(line) + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
}

}  // namespace

void AddToolOptions(CLI::App* sub, ToolRunOptions& options) {
  sub->add_flag("--yes", options.view.yes, "answer Yes to every question of the tool");
  sub->add_option("--client-code", options.client_code,
                  "client code of the installation prefix (up to 6 characters)");
  sub->add_option("--branch-code", options.branch_code,
                  "branch code of the installation prefix (up to 4 characters)");
}

int RunTool(const ToolRunOptions& options) {
  platform::Env& env = *platform::Env::Default();
  app::ToolOptions tool;
  for (const std::string& arg : options.args) tool.args.push_back(Utf8ToCp1252(arg));
  tool.codes = {Utf8ToCp1252(options.client_code), Utf8ToCp1252(options.branch_code)};

  ConsoleView view(options.view);
  app::ToolServices services(env, std::move(tool));
  // The changed records are kept only for what shows them: a run's memory
  // must not grow with the installation.
  app::ChangeReport report;
  // The report is attached as observer only when a dry run or a CSV report needs it; otherwise no
  // changed record is kept.
  if (options.dry_run || !options.report.empty()) services.SetRunObserver(&report);
  services.SetDryRun(options.dry_run);
  app::MainWindow window(env, view, services);
  window.FormCreate();
  window.SetUp();
  // ConsoleView::ArmTimer only sets a flag, so the timer that set-up may arm is fired here at
  // once.
  if (view.timer_armed()) window.TimerTimer();

  int code = kExitRefused;
  if (window.state() != app::MainWindow::State::kReady) {
    std::fputs("zozaziror: the start-up checks failed; nothing was done\n", stderr);
  } else if (options.job == ToolJob::kImport && !window.settings().ImportModeOn()) {
    std::fputs("zozaziror: the import is offered only in import mode (ALT_NEU_LESEN=1 in "
               "section [FUSION] of ZOZAziror.ini in the current directory)\n", stderr);
  } else {
    if (options.job == ToolJob::kImport) {
      window.BDataBaseClick();
    } else {
      window.BOKClick();
    }
    code = ExitCode(window.last_outcome());
    // The progress line is ended before the summary so the summary starts on a fresh line. The
    // call at the end covers the paths that never reach this point.
    view.FinishProgress();
    if (options.job == ToolJob::kConvert) {
      PrintSummary(services.last_run());
      if (options.dry_run) PrintChanges(report);
      Text error;
      // No report is written for a refused job. A failed write lifts the code to at least
      // kExitFailures through max, so a code of kExitRefused stays as it is.
      if (!options.report.empty() && window.last_outcome() != app::JobOutcome::kRefused &&
          !report.ToCsv().Write(env, Utf8ToCp1252(options.report), &error)) {
        std::fprintf(stderr, "zozaziror: %s\n", Cp1252ToUtf8(error).c_str());
        code = std::max(code, kExitFailures);
      }
    }
  }
  view.FinishProgress();
  // Closing follows the window's own path: cancel first, then FormClose only when FormCloseQuery
  // allows it.
  window.BAbbruchClick();
  if (window.FormCloseQuery()) window.FormClose();
  return code;
}

}  // namespace zoz::console
