// A derivation over small directories written in the test, and a search
// for accounts with a given check outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "banking/directory_fixture.h"
#include "banking/iban.h"

namespace zoz::banking::testing {

// The first account of `digits` significant digits, counting up from
// start, for which the check of method at bank gives result and accept
// holds; fails the test when there is none among the next 100 000.
inline Text FindAccount(int method, std::string_view bank, int digits, int result, std::int64_t start = 0,
                        const std::function<bool(const AccountChecker&)>& accept = nullptr) {
  AccountChecker checker;
  std::int64_t low = 1;
  for (int i = 1; i < digits; ++i) low *= 10;
  for (std::int64_t n = low + start; n < low + start + 100'000 && n < low * 10; ++n) {
    Text account = std::to_string(n);
    if (checker.CheckAccountNumber(method, bank, account) == result && (!accept || accept(checker))) {
      return std::to_string(n);
    }
  }
  ADD_FAILURE() << "no account of " << digits << " digits with result " << result << " for method " << method;
  return {};
}

class Derive : public Directories {
 public:
  IbanResult Run(std::string_view bank_code, std::string_view account) {
    IbanResult r;
    deriver.IbanFromAccount(bank_code, account, r);
    return r;
  }
  IbanDeriver deriver{engine, kAppData};
};

}  // namespace zoz::banking::testing
