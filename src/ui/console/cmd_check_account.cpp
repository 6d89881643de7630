// zozaziror check-account METHOD ACCOUNT [--bank-code CODE]
// zozaziror check-account --batch  (lines METHOD<TAB>ACCOUNT<TAB>BANKCODE on
// standard input)
//
// Tests account numbers against a check-digit method and prints the result
// code (-1 invalid, 0 valid, 3 valid only extended, 50 valid in both forms)
// and the account as the check returned it (normalised, shifted or
// extended).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "banking/check_digits.h"
#include "common/cp1252.h"
#include "common/text.h"
#include "ui/console/batch_input.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

struct CheckAccountOptions {
  std::string method;
  std::string account;
  std::string bank_code;
  bool batch = false;
};

// The method number of a code typed by the user ("06", "c7"); -1 if none.
int MethodOfArgument(std::string_view code) {
  std::string upper(code);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return banking::MethodNumber(upper);
}

struct Outcome {
  int result;
  std::string account;  // UTF-8 (the returned account is ten digits)
};

Outcome Check(banking::AccountChecker& checker, int method, std::string_view account_utf8,
              std::string_view bank_code_utf8) {
  Text account = Utf8ToCp1252(account_utf8);
  const int result = checker.CheckAccountNumber(method, Utf8ToCp1252(bank_code_utf8), account);
  return {result, Cp1252ToUtf8(account)};
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

// Reads METHOD<TAB>ACCOUNT<TAB>BANKCODE lines (the bank code may be empty
// or missing) and writes each with <TAB>RESULT<TAB>ACCOUNT_OUT appended.
// A line with an unknown method code is reported on standard error and
// left out; the exit code is then 1.
int RunBatch() {
  banking::AccountChecker checker;
  int exit_code = 0;
  ForEachInputLine([&](long line_number, std::string_view line) {
    const std::vector<std::string_view> fields = SplitTabs(line);
    const std::string_view method_code = fields[0];
    const std::string_view account = fields.size() > 1 ? fields[1] : std::string_view();
    const std::string_view bank_code = fields.size() > 2 ? fields[2] : std::string_view();
    const int method = MethodOfArgument(method_code);
    if (method < 0) {
      std::fprintf(stderr, "line %ld: unknown method code \"%.*s\"\n", line_number,
                   static_cast<int>(method_code.size()), method_code.data());
      exit_code = 1;
      return;
    }
    const Outcome out = Check(checker, method, account, bank_code);
    std::printf("%.*s\t%.*s\t%.*s\t%d\t%s\n", static_cast<int>(method_code.size()), method_code.data(),
                static_cast<int>(account.size()), account.data(), static_cast<int>(bank_code.size()),
                bank_code.data(), out.result, out.account.c_str());
  });
  return exit_code;
}

void SetupCheckAccount(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<CheckAccountOptions>();
  CLI::App* cmd = app.add_subcommand(
      "check-account",
      "Test an account number against a check-digit method; prints the result code (-1 invalid, "
      "0 valid, 3 valid only extended, 50 valid as given and extended) and the account as returned");
  cmd->add_option("METHOD", options->method, "check-digit method code, e.g. 06 or C7");
  cmd->add_option("ACCOUNT", options->account, "account number");
  cmd->add_option("--bank-code", options->bank_code, "bank code (used by methods 13, 52, 53, B6, C0)");
  cmd->add_flag("--batch", options->batch,
                "read lines METHOD<TAB>ACCOUNT<TAB>BANKCODE from standard input and write "
                "METHOD<TAB>ACCOUNT<TAB>BANKCODE<TAB>RESULT<TAB>ACCOUNT_OUT");
  cmd->callback([options, &exit_code, cmd] {
    if (options->batch) {
      if (!options->method.empty() || !options->account.empty() || !options->bank_code.empty()) {
        std::fputs("check-account: --batch takes no METHOD, ACCOUNT or --bank-code\n", stderr);
        exit_code = 2;
        return;
      }
      exit_code = RunBatch();
      return;
    }
    if (cmd->count("METHOD") == 0 || cmd->count("ACCOUNT") == 0) {
      std::fputs("check-account: METHOD and ACCOUNT are required (or --batch)\n", stderr);
      exit_code = 2;
      return;
    }
    const int method = MethodOfArgument(options->method);
    if (method < 0) {
      std::fprintf(stderr, "check-account: unknown method code \"%s\"\n", options->method.c_str());
      exit_code = 2;
      return;
    }
    banking::AccountChecker checker;
    const Outcome out = Check(checker, method, options->account, options->bank_code);
    std::printf("%d\t%s\n", out.result, out.account.c_str());
    exit_code = 0;
  });
}

const CommandRegistration kCheckAccountRegistration("check-account", SetupCheckAccount);

}  // namespace
}  // namespace zoz::console
