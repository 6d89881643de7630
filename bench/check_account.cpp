// CheckAccountNumber over a mix of every method with valid and invalid
// accounts, against a baseline measured in the same run: copying the same
// account texts and summing their digits. Prints ns per check for both and
// their ratio. The inputs come in a shuffled order of methods.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "banking/check_digits.h"
#include "banking/check_methods.h"

namespace {

using zoz::Text;
using zoz::banking::AccountChecker;

struct Input {
  int method;
  Text bank_code;
  Text account;
};

// Deterministic pseudo-random accounts of 6 to 10 digits: for every method
// with a row, up to 8 it accepts and 8 it refuses.
std::vector<Input> MakeInputs() {
  std::vector<Input> inputs;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFF;
  };
  AccountChecker checker;
  for (int method = 0; method < 256; ++method) {
    if (!zoz::banking::HasMethodRow(method)) continue;
    int valid = 0;
    int invalid = 0;
    for (int attempt = 0; attempt < 20000 && (valid < 8 || invalid < 8); ++attempt) {
      const int length = 6 + static_cast<int>(next() % 5);
      Text account(1, static_cast<char>('1' + next() % 9));
      while (static_cast<int>(account.size()) < length) account.push_back(static_cast<char>('0' + next() % 10));
      const Text bank_code = "13051172";
      Text probe = account;
      const bool ok = checker.CheckAccountNumber(method, bank_code, probe) >= 0;
      if (ok && valid < 8) {
        ++valid;
      } else if (!ok && invalid < 8) {
        ++invalid;
      } else {
        continue;
      }
      inputs.push_back({method, bank_code, account});
    }
  }
  // Shuffle (Fisher-Yates, fixed seed): the conversion meets the methods of
  // its bank codes in no order, so consecutive checks rarely share one.
  for (std::size_t i = inputs.size(); i > 1; --i) {
    const std::size_t j = ((static_cast<std::size_t>(next()) << 15) | next()) % i;
    std::swap(inputs[i - 1], inputs[j]);
  }
  return inputs;
}

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = MakeInputs();
  return inputs;
}

void BM_CheckAccountNumber(benchmark::State& state) {
  const std::vector<Input>& inputs = Inputs();
  AccountChecker checker;
  for (auto _ : state) {
    for (const Input& in : inputs) {
      Text account = in.account;
      benchmark::DoNotOptimize(checker.CheckAccountNumber(in.method, in.bank_code, account));
      benchmark::DoNotOptimize(account);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.counters["ns_per_check"] = benchmark::Counter(
      static_cast<double>(state.iterations() * inputs.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckAccountNumber);

// Baseline: the same copies, and a sum of the digits instead of the check.
void BM_DigitSumBaseline(benchmark::State& state) {
  const std::vector<Input>& inputs = Inputs();
  for (auto _ : state) {
    for (const Input& in : inputs) {
      Text account = in.account;
      int sum = in.method;
      for (char c : account) sum += c - '0';
      benchmark::DoNotOptimize(sum);
      benchmark::DoNotOptimize(account);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.counters["ns_per_check"] = benchmark::Counter(
      static_cast<double>(state.iterations() * inputs.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DigitSumBaseline);

// Keeps the ns per check of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("ns_per_check");
      if (it != run.counters.end()) ns_per_check[run.benchmark_name()] = it->second.value * 1e9;
    }
  }
  std::map<std::string, double> ns_per_check;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("%zu checks per iteration over every method\n", Inputs().size());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto check = reporter.ns_per_check.find("BM_CheckAccountNumber");
  const auto base = reporter.ns_per_check.find("BM_DigitSumBaseline");
  if (check != reporter.ns_per_check.end() && base != reporter.ns_per_check.end() && base->second > 0) {
    std::printf("workload=check_account checks=%zu ours_ns=%.1f digit_sum_ns=%.1f ratio=%.2f\n", Inputs().size(),
                check->second, base->second, check->second / base->second);
  }
  benchmark::Shutdown();
  return 0;
}
