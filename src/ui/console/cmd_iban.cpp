// zozaziror iban BANKCODE ACCOUNT [--appdata DIR]
// zozaziror iban --batch [--appdata DIR]  (lines BANKCODE<TAB>ACCOUNT on
// standard input)
//
// Derives BIC and IBAN as the conversion does, from the bank and SEPA
// directories in PC-CLB's application-data directory (the one `zozaziror
// env` resolves, unless --appdata names another). The single form prints
// one labelled line per field; the batch form one tab-separated line per
// input line:
//   BANKCODE ACCOUNT BANKCODE_OUT ACCOUNT_OUT BIC IBAN CODE STATUS METHOD EXTENDED
// with STATUS in hexadecimal and EXTENDED "yes" or "no".
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "banking/iban.h"
#include "common/cp1252.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"
#include "storage/engine.h"
#include "ui/console/batch_input.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

namespace st = banking::iban_status;

// The derivation's page cache, as the tool runs.
constexpr int kPageBuffers = 100;

// Holds the command line as CLI11 fills it, still in UTF-8. The callback in SetupIban checks the
// combinations: with batch set, bank_code and account must not be given; without it, both are
// required.
struct IbanOptions {
  std::string bank_code;
  std::string account;
  std::string appdata;
  bool batch = false;
};

// Maps each status bit to the word StatusText prints for it. The words appear in table order, not
// bit order. A set bit that has no row appears only in the hexadecimal part.
constexpr struct {
  std::uint64_t bit;
  const char* name;
} kStatusNames[] = {
    {st::kNoIban, "no-iban"},
    {st::kBankCodeReplaced, "bank-code-replaced"},
    {st::kBicFromRule, "bic-from-rule"},
    {st::kBankUnknown, "bank-unknown"},
    {st::kSuccessorUsed, "successor"},
    {st::kBicMissing, "bic-missing"},
    {st::kBankDeleted, "bank-deleted"},
    {st::kAccountInvalid, "account-invalid"},
    {st::kAccountExtended, "account-extended"},
    {st::kAmbiguous, "ambiguous"},
    {st::kReplacementAccount, "replacement-account"},
    {st::kDeletionAnnounced, "deletion-announced"},
    {st::kResolvedExtended, "resolved-extended"},
    {st::kResolvedAsPassed, "resolved-as-passed"},
    {st::kReplacementAccountUsed, "replacement-account-used"},
    {st::kBankCodeChanged, "bank-code-changed"},
};

// "0x" and the bits in hexadecimal.
std::string Hex(std::uint64_t value) {
  // The digits are built from the lowest nibble up, each one inserted in front. The do-while gives
  // zero the digit "0x0", and there are never leading zeros. Example: 416 gives 0 then 26 gives
  // "a0" then 1 gives "1a0", returned as "0x1a0".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

std::string StatusText(std::uint64_t status) {
  std::string text = Hex(status);
  std::string names;
  for (const auto& row : kStatusNames) {
    if ((status & row.bit) == 0) continue;
    names += names.empty() ? "" : " ";
    names += row.name;
  }
  // With no named bit set, only the hexadecimal is printed. Otherwise the names follow in
  // parentheses, separated by blanks.
  return names.empty() ? text : text + " (" + names + ")";
}

void PrintField(const char* label, std::string_view cp1252_value) {
  // The label is left-justified in 15 columns so the values line up. Values come from the
  // derivation in CP1252 and are printed as UTF-8.
  std::printf("%-15s %s\n", label, Cp1252ToUtf8(cp1252_value).c_str());
}

void PrintResult(const banking::IbanResult& r) {
  PrintField("bank code:", r.bank_code_in);
  PrintField("account:", r.account_in);
  PrintField("bank code out:", r.bank_code_out);
  PrintField("account out:", r.account_out);
  PrintField("BIC:", r.bic_out);
  PrintField("IBAN:", r.iban);
  // The single form spells out the named bits after the hexadecimal; BatchLine writes only the
  // hexadecimal.
  std::printf("%-15s %s\n", "status:", StatusText(r.status).c_str());
  PrintField("code:", r.code);
  PrintField("method:", r.method_code);
  // "extended" is read from the kAccountExtended bit of the status, so it always agrees with the
  // status line.
  std::printf("%-15s %s\n", "extended:", (r.status & st::kAccountExtended) != 0 ? "yes" : "no");
}

// Writes the input fields back as they were read, already UTF-8, so they need no conversion. The
// five text results follow, then status, method and extended: ten fields and nine tabs, in the
// order the help text gives.
std::string BatchLine(std::string_view bank_code, std::string_view account, const banking::IbanResult& r) {
  std::string line;
  for (std::string_view field : {bank_code, account}) line.append(field).push_back('\t');
  for (const Text* field : {&r.bank_code_out, &r.account_out, &r.bic_out, &r.iban, &r.code}) {
    line += Cp1252ToUtf8(*field);
    line.push_back('\t');
  }
  line += Hex(r.status);
  line += "\t" + Cp1252ToUtf8(r.method_code) + "\t" + ((r.status & st::kAccountExtended) != 0 ? "yes" : "no");
  return line;
}

int RunBatch(banking::IbanDeriver& deriver) {
  int exit_code = 0;
  // One result object serves every input line and is passed again to IbanFromAccount for each
  // line.
  banking::IbanResult result;
  ForEachInputLine([&](long line_number, std::string_view line) {
    const std::size_t tab = line.find('\t');
    // A line needs exactly one tab. With none, or with a second one, it is reported on stderr with
    // its number and skipped. The run goes on, but the exit code becomes 1.
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
      std::fprintf(stderr, "line %ld: not BANKCODE<TAB>ACCOUNT\n", line_number);
      exit_code = 1;
      return;
    }
    const std::string_view bank_code = line.substr(0, tab);
    const std::string_view account = line.substr(tab + 1);
    // The derivation takes CP1252 text; the echoed input columns keep the original UTF-8.
    deriver.IbanFromAccount(Utf8ToCp1252(bank_code), Utf8ToCp1252(account), result);
    std::printf("%s\n", BatchLine(bank_code, account, result).c_str());
  });
  return exit_code;
}

int RunIban(const IbanOptions& options) {
  platform::Env& env = *platform::Env::Default();
  Text appdata = Utf8ToCp1252(options.appdata);
  // When --appdata is empty, the application-data directory comes from the same host-environment
  // resolution that `env` uses.
  if (appdata.empty()) appdata = hostdata::ResolveHostEnvironment(env, {}, {}).app_data_directory;
  storage::Storage engine(env);
  // InitStorage returning 0 means the engine did not start; StoreError then gives the number
  // printed.
  if (engine.InitStorage(storage::kSingleUser, kPageBuffers) == 0) {
    std::fprintf(stderr, "iban: cannot start the storage engine (%d)\n", static_cast<int>(engine.StoreError()));
    return 1;
  }
  banking::IbanDeriver deriver(engine, appdata);
  if (!deriver.Banks().Open()) {
    std::fprintf(stderr, "iban: no bank directory %s.DAT\n", Cp1252ToUtf8(deriver.Banks().FileBlockName()).c_str());
    return 1;
  }
  // Only the bank directory is required. Without the SEPA directory a warning is printed and
  // derivation goes on without rule records.
  if (!deriver.Rules().Open()) {
    std::fprintf(stderr, "iban: no SEPA directory %s.dat; deriving without rule records\n",
                 Cp1252ToUtf8(deriver.Rules().FileBlockName()).c_str());
  }
  // The single form exits 0 whatever the status bits say. The batch form exits 1 only for
  // malformed lines.
  if (options.batch) return RunBatch(deriver);
  banking::IbanResult result;
  deriver.IbanFromAccount(Utf8ToCp1252(options.bank_code), Utf8ToCp1252(options.account), result);
  PrintResult(result);
  return 0;
}

void SetupIban(CLI::App& app, int& exit_code) {
  // The options live in a shared_ptr so the callback lambda keeps them alive after SetupIban
  // returns.
  auto options = std::make_shared<IbanOptions>();
  CLI::App* cmd = app.add_subcommand(
      "iban", "Derive BIC and IBAN of a German bank code and account as the conversion does");
  cmd->add_option("BANKCODE", options->bank_code, "bank code (8 digits)");
  cmd->add_option("ACCOUNT", options->account, "account number");
  cmd->add_option("--appdata", options->appdata,
                  "directory of BLZ.DAT/BLZ.IDX and Sepa.dat/Sepa.idx (default: PC-CLB's application-data "
                  "directory as `env` resolves it)");
  cmd->add_flag("--batch", options->batch,
                "read lines BANKCODE<TAB>ACCOUNT from standard input and write BANKCODE ACCOUNT BANKCODE_OUT "
                "ACCOUNT_OUT BIC IBAN CODE STATUS METHOD EXTENDED, tab-separated");
  cmd->callback([options, &exit_code, cmd] {
    // Counts are used rather than string emptiness, so an argument given explicitly as an empty
    // string still counts as given.
    const bool args = cmd->count("BANKCODE") != 0 || cmd->count("ACCOUNT") != 0;
    if (options->batch && args) {
      std::fputs("iban: --batch takes no BANKCODE or ACCOUNT\n", stderr);
      exit_code = 2;
      return;
    }
    // Usage errors set exit code 2 and never start the storage engine.
    if (!options->batch && (cmd->count("BANKCODE") == 0 || cmd->count("ACCOUNT") == 0)) {
      std::fputs("iban: BANKCODE and ACCOUNT are required (or --batch)\n", stderr);
      exit_code = 2;
      return;
    }
    exit_code = RunIban(*options);
  });
}

const CommandRegistration kIbanRegistration("iban", SetupIban);

}  // namespace
}  // namespace zoz::console
