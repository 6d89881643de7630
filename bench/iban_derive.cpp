// IbanFromAccount over accounts of every bank of the real bank code file,
// with the bank and SEPA directories built from the real data into a
// directory of their own and an engine of 100 page buffers, as the tool
// runs; against the check-digit check alone on the same inputs in the same
// run. Prints ns per derivation and per check and their ratio, and ends
// with the line
//   workload=iban_derive n=... derive_ns=... check_ns=... ratio=...
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "banking/directory_builder.h"
#include "banking/iban.h"
#include "platform/env.h"
#include "storage/engine.h"

namespace {

using zoz::Text;
namespace banking = zoz::banking;

// Page buffers that InitStorage receives for the single engine through which the deriver reads
// both directories.
constexpr int kPageBuffers = 100;
// Each main entry of the bank code file yields this many inputs, so the n of the summary line is
// four times the number of main entries.
constexpr int kAccountsPerBank = 4;

// The formatted bank code and the account go to IbanFromAccount. The method number of the bank's
// entry is used only by the check-digit benchmark, so both benchmarks see the same bank and
// account.
struct Input {
  Text bank_code;
  int method;
  Text account;
};

// The directories and the deriver over them, for the whole run.
struct Setup {
  std::filesystem::path dir;
  std::vector<Input> inputs;
  std::unique_ptr<zoz::storage::Storage> engine;
  std::unique_ptr<banking::IbanDeriver> deriver;

  // The directories are built under a path named with the process id. If either build fails, the
  // process exits with code 1 before any benchmark runs.
  Setup() {
    const std::string data = ZOZ_BANK_DATA_DIR;
    zoz::platform::Env& env = *zoz::platform::Env::Default();
    dir = std::filesystem::temp_directory_path() / ("zoz_iban_derive_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string appdata = dir.string() + "/";
    const auto bank_build = banking::BuildBankDirectory(env, data + "/blz_20230904.txt", appdata);
    const auto rule_build = banking::BuildSepaDirectory(env, data + "/sepa_rules.tsv", appdata);
    if (!bank_build.ok || !rule_build.ok) {
      std::fprintf(stderr, "cannot build the directories from %s\n", data.c_str());
      std::exit(1);
    }
    engine = std::make_unique<zoz::storage::Storage>(env);
    engine->InitStorage(zoz::storage::kSingleUser, kPageBuffers);
    // The deriver gets the engine and the same path, with its trailing slash, that the two
    // builders wrote into.
    deriver = std::make_unique<banking::IbanDeriver>(*engine, appdata);

    // Every main entry of the file, each with accounts of 6 to 10 digits.
    std::ifstream in(data + "/blz_20230904.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<banking::BankDirectoryEntry> entries;
    std::vector<std::string> errors;
    banking::ParseBankCodeFile(bytes, entries, errors);
    // The same linear congruential generator as the check benchmark, with a fixed seed, so every
    // run derives the same accounts. Each step yields the state's bits 16 to 30, a value from 0 to
    // 32767.
    std::uint32_t seed = 4711;
    auto next = [&seed] {
      seed = seed * 1103515245U + 12345U;
      return (seed >> 16) & 0x7FFF;
    };
    for (const banking::BankDirectoryEntry& e : entries) {
      if (e.k != banking::kMainEntry) continue;
      for (int i = 0; i < kAccountsPerBank; ++i) {
        // The length is 6 to 10: for example, next() giving 13 makes 6 + 13 % 5 = 9. The first
        // digit is 1 to 9, so no account starts with a zero.
        const int length = 6 + static_cast<int>(next() % 5);
        Text account(1, static_cast<char>('1' + next() % 9));
        while (static_cast<int>(account.size()) < length) account.push_back(static_cast<char>('0' + next() % 10));
        inputs.push_back({banking::FormatBankCode(e.record.bank_code), e.record.method_number, account});
      }
    }
  }
  // The deriver is released before the engine it was built on, and the engine before the directory
  // is removed. Errors of the removal are ignored.
  ~Setup() {
    deriver.reset();
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call and destroyed at exit.
Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Counts n operations per iteration. kIsRate with kInvert turns this into seconds per operation:
// 1000 iterations of 20000 inputs in 2 s gives 1e-7 s, which the reporter scales to 100 ns.
void Report(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IbanFromAccount(benchmark::State& state) {
  Setup& s = TheSetup();
  banking::IbanResult result;
  for (auto _ : state) {
    for (const Input& in : s.inputs) {
      // The returned value is not used. DoNotOptimize on result keeps the call from being dropped.
      s.deriver->IbanFromAccount(in.bank_code, in.account, result);
      benchmark::DoNotOptimize(result);
    }
  }
  Report(state, s.inputs.size());
}
BENCHMARK(BM_IbanFromAccount);

void BM_CheckAccountNumber(benchmark::State& state) {
  Setup& s = TheSetup();
  banking::AccountChecker checker;
  for (auto _ : state) {
    for (const Input& in : s.inputs) {
      // The account is copied for every call because CheckAccountNumber takes it as a modifiable
      // argument, so each check starts from the stored text.
      Text account = in.account;
      benchmark::DoNotOptimize(checker.CheckAccountNumber(in.method, in.bank_code, account));
      benchmark::DoNotOptimize(account);
    }
  }
  Report(state, s.inputs.size());
}
BENCHMARK(BM_CheckAccountNumber);

// Prints the usual console output and also keeps each run's ns_per_op, scaled from seconds to
// nanoseconds and keyed by benchmark name.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("ns_per_op");
      if (it != run.counters.end()) ns_per_op[run.benchmark_name()] = it->second.value * 1e9;
    }
  }
  std::map<std::string, double> ns_per_op;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Calling TheSetup here builds the directories before the benchmarks start, so their build time
  // stays out of the first benchmark's timing.
  const std::size_t n = TheSetup().inputs.size();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto derive = reporter.ns_per_op.find("BM_IbanFromAccount");
  const auto check = reporter.ns_per_op.find("BM_CheckAccountNumber");
  // The line is printed only when both benchmarks reported and the check time is positive, so the
  // ratio never divides by zero.
  if (derive != reporter.ns_per_op.end() && check != reporter.ns_per_op.end() && check->second > 0) {
    std::printf("workload=iban_derive n=%zu derive_ns=%.1f check_ns=%.1f ratio=%.2f\n", n, derive->second,
                check->second, derive->second / check->second);
  }
  benchmark::Shutdown();
  return 0;
}
