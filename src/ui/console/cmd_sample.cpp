// zozaziror sample DIR [--clubs N] [--members M] [--bookings B]
//                      [--merge FROM,...:INTO] [--seed S] [--password P]
//                      [--network] [--save-mode] [--force] [--bank-data D]
//
// Builds a sample PC-CLB installation in DIR from the real bank data (see
// tools/sample/sample.h for what it holds). On POSIX the registry values
// go to the registry file of $ZOZAZIROR_REGISTRY; when that is not set,
// to DIR/registry.reg, which the command then names so that
// `ZOZAZIROR_REGISTRY=DIR/registry.reg zozaziror env` resolves the sample.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "platform/env.h"
#include "sample/sample.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

// Holds the command-line values in UTF-8, with defaults that capture_default_str shows in the
// help. RunSample copies them into sample::SampleOptions, converting the text fields to CP1252.
struct SampleArgs {
  std::string directory;
  int clubs = 3;
  int members = 40;
  int bookings = 30;
  std::string merge;
  std::uint64_t seed = 1;
  std::string password = "GEHEIM";
  bool network = false;
  bool save_mode = false;
  bool force = false;
  std::string bank_data;
};

// "FROM,FROM:INTO"; false when the text has no colon or an empty side.
bool ParseMerge(const std::string& text, sample::SampleOptions* options) {
  // Splits at the first colon, so a later colon stays part of INTO. INTO is the trimmed right
  // side. The left side is split at commas, each piece trimmed and empty pieces dropped. Example:
  // "A, B,:C" gives merge_from {A, B} and merge_into C. The result is false when no FROM or no
  // INTO remains.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  options->merge_into = TrimText(text.substr(colon + 1));
  const std::string from = text.substr(0, colon);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = from.find(',', pos);
    // Passing npos as the length takes the rest of the text for the last piece; the earlier pieces
    // end just before their comma.
    const Text code = TrimText(from.substr(pos, comma == std::string::npos ? comma : comma - pos));
    if (!code.empty()) options->merge_from.push_back(code);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !options->merge_from.empty() && !options->merge_into.empty();
}

#ifndef _WIN32
// Where the registry values go when the caller named no registry file.
std::string ChooseRegistryFile(const std::string& directory) {
  // A set, non-empty ZOZAZIROR_REGISTRY wins; an empty value counts as unset.
  if (const char* named = std::getenv("ZOZAZIROR_REGISTRY"); named != nullptr && *named != '\0') {
    return named;
  }
  std::string dir = directory;
  // A relative DIR is made absolute against the current directory, and trailing slashes are
  // removed except for a lone "/". The file name printed and stored in the variable then stays
  // valid from any directory. Example: "out/" at /tmp gives /tmp/out/registry.reg.
  if (dir.empty() || dir[0] != '/') dir = Cp1252ToUtf8(platform::Env::Default()->GetCurrentDirectory()) + "/" + dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string file = dir + "/registry.reg";
  // Overwrites the variable in this process, so code in this process that reads ZOZAZIROR_REGISTRY
  // afterwards sees this file.
  setenv("ZOZAZIROR_REGISTRY", file.c_str(), 1);
  return file;
}
#endif

int RunSample(const SampleArgs& args) {
  sample::SampleOptions options;
  options.directory = Utf8ToCp1252(args.directory);
  options.clubs = args.clubs;
  options.members = args.members;
  options.bookings = args.bookings;
  options.seed = args.seed;
  options.password = Utf8ToCp1252(args.password);
  options.network_mode = args.network;
  options.save_mode = args.save_mode;
  options.force = args.force;
  options.bank_data_directory = Utf8ToCp1252(args.bank_data);
  // --merge is checked first. A malformed value returns 2 before the registry variable is set or
  // DIR is touched.
  if (!args.merge.empty() && !ParseMerge(Utf8ToCp1252(args.merge), &options)) {
    std::fprintf(stderr, "--merge wants FROM,...:INTO (bank codes)\n");
    return 2;
  }
#ifndef _WIN32
  // Called before BuildSample so the variable is already set while the sample is built.
  const std::string registry = ChooseRegistryFile(args.directory);
#endif

  const sample::SampleReport report = sample::BuildSample(*platform::Env::Default(), options);
  // A failed build returns 1, unlike the usage error's 2.
  if (!report.ok) {
    std::fprintf(stderr, "sample: %s\n", Cp1252ToUtf8(report.error).c_str());
    return 1;
  }
  std::string merging;
  for (const Text& code : report.merging_bank_codes) merging += (merging.empty() ? "" : ", ") + code;
  std::printf("data directory:              %s\n", Cp1252ToUtf8(report.data_directory).c_str());
  std::printf("application-data directory:  %s\n", Cp1252ToUtf8(report.app_data_directory).c_str());
  std::printf("merger:                      %s into %s %s (%s)\n", merging.c_str(),
              report.new_bank_code.c_str(), report.new_bank_bic.c_str(),
              Cp1252ToUtf8(report.new_bank_name).c_str());
  std::printf("clubs:                       %d\n", report.clubs);
  // The counts are cast to long long so they match %lld whatever their declared type.
  std::printf("members:                     %lld\n", static_cast<long long>(report.members));
  std::printf("bookkeeping records:         %lld\n",
              static_cast<long long>(report.bookkeeping_records));
  std::printf("club accounts:               %lld\n", static_cast<long long>(report.club_accounts));
  std::printf("old-new lines (short, long): %lld, %lld\n",
              static_cast<long long>(report.short_lines), static_cast<long long>(report.long_lines));
  std::printf("expected changes (short, long): %lld, %lld\n",
              static_cast<long long>(report.expected_short),
              static_cast<long long>(report.expected_long));
#ifndef _WIN32
  // The registry line exists only on POSIX, where ChooseRegistryFile chose the file.
  std::printf("registry file:               %s\n", registry.c_str());
#endif
  return 0;
}

void SetupSample(CLI::App& app, int& exit_code) {
  // Kept in a shared_ptr because the callback runs after SetupSample has returned.
  auto args = std::make_shared<SampleArgs>();
  CLI::App* sub = app.add_subcommand(
      "sample", "builds a sample PC-CLB installation from real bank data, with old-new files and "
                "the changes a conversion must make (EXPECTED.tsv)");
  // Help text: a DIR that already holds files is refused unless --force is given.
  sub->add_option("DIR", args->directory, "directory to fill (refused when it holds files)")
      ->required();
  sub->add_option("--clubs", args->clubs, "number of clubs")->capture_default_str();
  sub->add_option("--members", args->members, "members per club")->capture_default_str();
  sub->add_option("--bookings", args->bookings, "bookkeeping records per club")
      ->capture_default_str();
  sub->add_option("--merge", args->merge,
                  "the merger as bank codes FROM,...:INTO (default: a merger of real banks)");
  sub->add_option("--seed", args->seed, "seed of the generator")->capture_default_str();
  sub->add_option("--password", args->password, "PC-CLB administrator password")
      ->capture_default_str();
  sub->add_flag("--network", args->network, "network mode");
  sub->add_flag("--save-mode", args->save_mode, "save mode");
  sub->add_flag("--force", args->force, "refill a directory that holds files");
  sub->add_option("--bank-data", args->bank_data,
                  "directory of blz_20230904.txt and sepa_rules.tsv (default: the one the build "
                  "found)");
  sub->callback([args, &exit_code] { exit_code = RunSample(*args); });
}

const CommandRegistration kSampleRegistration("sample", SetupSample);

}  // namespace
}  // namespace zoz::console
