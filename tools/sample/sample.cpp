#include "sample/sample.h"

namespace zoz::sample {

Text DefaultBankDataDirectory() { return ZOZ_BANK_DATA_DIR; }

SampleReport BuildSample(platform::Env&, const SampleOptions&) {
  SampleReport report;
  report.error = "not built yet";
  return report;
}

bool ReadExpectedFile(platform::Env&, const Text&, std::vector<ExpectedRow>*) { return false; }

}  // namespace zoz::sample
