// The bank and SEPA directories of a sample, built by the directories' own
// builders from the real bank data.
#include "banking/directory_builder.h"
#include "common/cp1252.h"
#include "sample/sample_parts.h"

namespace zoz::sample {
namespace {

bool Report(const banking::DirectoryBuild& build, const char* what, Text* error) {
  if (build.ok) return true;
  *error = Text("cannot build the ") + what;
  if (!build.errors.empty()) *error += ": " + Utf8ToCp1252(build.errors.front());
  return false;
}

}  // namespace

bool BuildBankDirectories(platform::Env& env, const Text& bank_data_directory,
                          const Text& app_data_directory, Text* error) {
  return Report(banking::BuildBankDirectory(env, AddBackslash(bank_data_directory) + "blz_20230904.txt",
                                            app_data_directory),
                "bank directory", error) &&
         Report(banking::BuildSepaDirectory(env, AddBackslash(bank_data_directory) + "sepa_rules.tsv",
                                            app_data_directory),
                "SEPA directory", error);
}

}  // namespace zoz::sample
