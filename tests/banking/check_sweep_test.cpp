// Sweeps over generated accounts for every method number.
//
// The compiled rows against the rows read step by step, account by account;
// and the whole check (normalisation, the method, the shifts and extensions,
// the state it leaves) against digests of what it returned before the
// methods were compiled, so that no rework of the checks changes a result
// unnoticed. ZOZ_CHECK_SWEEP=n runs n accounts per method through the
// comparison of the compiled rows (default 20000).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "banking/check_digits.h"
#include "banking/check_methods.h"

namespace zoz::banking {
namespace {

// xorshift64: the same accounts on every run and platform.
class Generator {
 public:
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 88172645463325252ULL;
};

// FNV-1a over the values fed in.
class Digest {
 public:
  void Add(std::uint64_t v) { value_ = (value_ ^ v) * 1099511628211ULL; }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 1469598103934665603ULL;
};

// Bank codes of every shape the checks may meet: plain, short, long, with a
// blank, empty; the methods 13, 52, 53, B6 and C0 read their digits.
const char* const kBankCodes[] = {"13051172", "10040000", "20041111", "37040044", "", "1234", "860555 92", "123456789"};

// A text of 1 to 12 characters for CheckAccountNumber: mostly digits, often
// with leading zeros, now and then blanks in front or other characters.
Text AccountText(Generator& gen, const char*& bank_code) {
  const std::uint64_t r = gen.Next();
  const int length = 1 + static_cast<int>(r % 12);
  const int mode = static_cast<int>((r >> 8) % 16);
  Text text;
  for (int k = 0; k < length; ++k) {
    const std::uint64_t x = gen.Next();
    char c = static_cast<char>('0' + x % 10);
    if (mode < 6 && k < static_cast<int>((x >> 8) % 5)) c = '0';
    if (mode == 15 && (x >> 16) % 7 == 0) c = " -x/"[(x >> 20) % 4];
    text.push_back(c);
  }
  if (mode == 14) text = "   " + text;
  bank_code = kBankCodes[(r >> 16) % 8];
  return text;
}

// Per method with a row: the digest of CheckAccountNumber over 10000 texts
// (result, account as returned, its length, the three state accessors), as
// the checks gave them when every row was still read step by step.
struct PinnedDigest {
  const char* method;
  std::uint64_t digest;
};
// clang-format off
const PinnedDigest kPinned[] = {
#include "check_sweep_digests.inc"
};
// clang-format on

TEST(CheckSweep, EveryMethodGivesTheResultsPinnedBeforeTheRowsWereCompiled) {
  constexpr int kTextsPerMethod = 10000;
  Generator gen;
  AccountChecker checker;
  std::size_t pinned = 0;
  for (int method = 0; method < 256; ++method) {
    Digest digest;
    for (int i = 0; i < kTextsPerMethod; ++i) {
      const char* bank_code = nullptr;
      Text account = AccountText(gen, bank_code);
      const int result = checker.CheckAccountNumber(method, bank_code, account);
      digest.Add(static_cast<std::uint64_t>(result + 1000));
      for (char c : account) digest.Add(static_cast<unsigned char>(c));
      digest.Add(account.size());
      digest.Add(checker.ValidAsGiven() * 7 + checker.C7Bits() * 11 + checker.LastCheckFlags() * 13);
    }
    if (!HasMethodRow(method)) continue;
    ASSERT_LT(pinned, std::size(kPinned));
    const PinnedDigest& expected = kPinned[pinned++];
    EXPECT_EQ(MethodNumber(expected.method), method);
    EXPECT_EQ(digest.value(), expected.digest) << "method " << MethodCode(method);
  }
  EXPECT_EQ(pinned, std::size(kPinned));
}

TEST(CheckSweep, CompiledRowsDecideAsTheRowsReadStepByStep) {
  int per_method = 20000;
  if (const char* v = std::getenv("ZOZ_CHECK_SWEEP")) per_method = std::atoi(v);
  Generator gen;
  for (int method = -1; method <= 256; ++method) {
    int mismatches = 0;
    for (int i = 0; i < per_method && mismatches < 5; ++i) {
      // Ten digits, the first k of them zero (k = 0..10, small k often).
      Account account;
      const std::uint64_t r = gen.Next();
      const int zeros = static_cast<int>(r % 16 < 11 ? r % 16 : r % 4);
      std::uint64_t digits = gen.Next();
      for (int p = 1; p <= 10; ++p, digits /= 10) account.d[p] = p <= zeros ? 0 : static_cast<std::uint8_t>(digits % 10);
      const char* bank_code = kBankCodes[(r >> 8) % 8];

      Account compiled = account;
      MethodState compiled_state(bank_code);
      const int compiled_result = RunMethod(method, compiled, compiled_state);
      Account stepwise = account;
      MethodState stepwise_state(bank_code);
      const int stepwise_result = RunMethodStepwise(method, stepwise, stepwise_state);

      const bool same = compiled_result == stepwise_result && compiled.d == stepwise.d &&
                        compiled_state.valid_as_given == stepwise_state.valid_as_given &&
                        compiled_state.c7_bits == stepwise_state.c7_bits;
      if (!same) {
        ++mismatches;
        std::string text;
        for (int p = 1; p <= 10; ++p) text.push_back(static_cast<char>('0' + account.d[p]));
        ADD_FAILURE() << "method " << method << " account " << text << " bank code \"" << bank_code
                      << "\": compiled " << compiled_result << ", step by step " << stepwise_result;
      }
    }
  }
}

}  // namespace
}  // namespace zoz::banking
