// zozaziror export-connections --bank-code B[,B...] [--bic X[,X...]] --out FILE.csv
//                              [DATA_DIR] [QVP02<path>] [--client-code C] [--branch-code B]
//
// Lists every distinct bank connection of the installation whose bank code
// or BIC is one of those given (connection_export.h), read-only, for the
// club's bank before a merger: bank code, account, BIC, IBAN and in how many
// members, bookkeeping records and club accounts of which clubs it occurs.
// Exit code 0: written; 1: written, but some files or records could not be
// read (listed on standard error); 2: nothing written.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/connection_export.h"
#include "common/cp1252.h"
#include "hostdata/club_data.h"
#include "storage/engine.h"
#include "ui/console/command.h"
#include "ui/console/installation_args.h"

namespace zoz::console {
namespace {

struct ExportOptions {
  InstallationArgs installation;
  std::vector<std::string> bank_codes;
  std::vector<std::string> bics;
  std::string out;
};

int RunExport(const ExportOptions& options) {
  platform::Env& env = *platform::Env::Default();
  hostdata::HostEnvironment host;
  hostdata::InstallationCodes codes;
  if (!ResolveInstallation(env, options.installation, &host, &codes)) return 2;
  std::set<std::int32_t> bank_codes;
  for (const std::string& code : options.bank_codes) {
    bank_codes.insert(static_cast<std::int32_t>(TextToInt(TrimText(code))));
  }
  std::set<Text> bics;
  for (const std::string& bic : options.bics) bics.insert(app::FullBic(Utf8ToCp1252(bic)));

  storage::Storage engine(env);
  if (!hostdata::OpenHostStorage(engine, host.network_mode)) {
    std::fputs("zozaziror: the storage engine cannot be started\n", stderr);
    return 2;
  }
  app::InstallationConnections all;
  {
    hostdata::ClubDataSet clubs(env, engine, host, codes);
    clubs.SetReadOnly(true);
    all = app::CollectConnections(env, clubs, hostdata::InstallationPrefix(codes));
  }
  hostdata::CloseHostStorage(engine);
  std::vector<app::ConnectionUse> chosen;
  for (const app::ConnectionUse& c : all.connections) {
    if (app::AtBanks(c, bank_codes, bics)) chosen.push_back(c);
  }
  Text error;
  if (!app::ConnectionsCsv(chosen).Write(env, Utf8ToCp1252(options.out), &error)) {
    std::fprintf(stderr, "zozaziror: %s\n", Cp1252ToUtf8(error).c_str());
    return 2;
  }
  for (const Text& failure : all.failures) std::fprintf(stderr, "zozaziror: %s\n", Cp1252ToUtf8(failure).c_str());
  std::fputs((std::to_string(chosen.size()) + " bank connections of " + std::to_string(all.clubs) +
              " clubs written to " + options.out + "\n").c_str(),
             stdout);
  return all.failures.empty() ? 0 : 1;
}

void SetupExport(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* sub = app.add_subcommand(
      "export-connections",
      "list the installation's bank connections at the given banks for the bank (read-only)");
  sub->add_option("--bank-code", options->bank_codes, "bank codes of the merging banks")
      ->delimiter(',')
      ->required();
  sub->add_option("--bic", options->bics, "BICs of the merging banks")->delimiter(',');
  sub->add_option("--out", options->out, "the list to write (UTF-8, semicolons)")->required();
  AddInstallationOptions(sub, options->installation);
  sub->callback([options, &exit_code] { exit_code = RunExport(*options); });
}

const CommandRegistration kExportRegistration("export-connections", SetupExport);

}  // namespace
}  // namespace zoz::console
