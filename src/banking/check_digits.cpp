#include "banking/check_digits.h"

#include <cstring>

#include "banking/check_methods.h"

namespace zoz::banking {
namespace {

constexpr int kMethod09 = 9;
constexpr int kMethod13 = 13;
constexpr int kMethod26 = 26;
constexpr int kMethod50 = 50;
constexpr int kMethod63 = 63;
constexpr int kMethod76 = 76;
constexpr int kMethodC7 = MethodNumberOf('C', '7');

// Writes the ten digits as the account text in three moves: the digits are
// below 10, so adding '0' to every byte never carries.
void Store(const Account& a, Text& account) {
  std::uint64_t high;
  std::uint16_t low;
  std::memcpy(&high, &a.d[1], 8);
  std::memcpy(&low, &a.d[9], 2);
  high += 0x3030303030303030ULL;
  low = static_cast<std::uint16_t>(low + 0x3030U);
  char text[10];
  std::memcpy(text, &high, 8);
  std::memcpy(text + 8, &low, 2);
  account.assign(text, 10);
}

}  // namespace

int MethodNumber(std::string_view code) {
  if (code.size() != 2) return -1;
  return MethodNumberOf(code[0], code[1]);
}

Text MethodCode(int number) {
  if (number >= 0 && number <= 99) {
    return Text{static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
  }
  if (number < 100) return Text();
  const int letter = (number - 100) / 36;
  const int digit = (number - 100) % 36;
  if (letter >= 26 || digit > 9) return Text();
  return Text{static_cast<char>('A' + letter), static_cast<char>('0' + digit)};
}

int AccountChecker::CheckAccountNumber(int method, std::string_view bank_code, Text& account) {
  // 1. Clear the state; normalise; keep the normalised copy.
  c7_bits_ = 0;
  last_check_flags_ = 0;
  // A text of at most ten digits only needs the zeros in front that
  // AccountDigits10 would give it; anything else goes through AccountDigits10.
  // The digits go right-aligned into the account while they are tested, with
  // the value the account has as passed in.
  Account a;
  std::int64_t given_value = 0;
  std::size_t length = 0;
  auto load = [&]() {
    const char* const text = account.data();
    length = account.size();
    if (length > 10) return false;
    unsigned not_digit = 0;
    for (std::size_t k = 0; k < length; ++k) {
      const auto digit = static_cast<std::uint8_t>(text[k] - '0');
      not_digit |= digit > 9;
      a.d[10 - length + 1 + k] = digit;
      given_value = given_value * 10 + digit;
    }
    return not_digit == 0;
  };
  if (!load()) {
    account = AccountDigits10(account);
    a = Account{};
    given_value = 0;
    load();
  }
  // The normalised text is written when the check returns (by then with the
  // shift of 26 in it): the digit stores have long retired when they are
  // read back as words.
  const bool store = length != 10 || method == kMethod26;
  MethodState state(bank_code);
  auto run = [&] {
    state.valid_as_given = false;
    const int r = RunMethod(method, a, state);
    valid_as_given_ = state.valid_as_given;
    c7_bits_ = state.c7_bits;
    return r;
  };

  // 2. Method 26 shifts an account beginning 00 (the method shifts once more).
  if (method == kMethod26 && a.d[1] == 0 && a.d[2] == 0) a = a.ShiftedLeft(2);
  // 3. Run the method.
  int result = run();
  // 4. Accounts of value 0 to 9 are refused (09 refuses only 0). The value is
  // the one passed in: an account of one digit is refused by method 26 too,
  // although its own shift would make it look longer.
  if ((method == kMethod09 && given_value == 0) || (method != kMethod09 && given_value < 10)) {
    result = kAccountInvalid;
  }
  // 5. Invalid: the account stays as it is (shifted by 26).
  if (result < 0) {
    if (store) Store(a, account);
    return result;
  }
  // 6. Without extension: valid, untestable and not implemented are all 0.
  const bool extends = method == kMethod13 || method == kMethod50 || method == kMethod63 ||
                       method == kMethod76 || method == kMethodC7;
  if (!extends) {
    if (store) Store(a, account);
    return kAccountValid;
  }

  // 7, 8. Try the account extended by the omitted sub-account: 00 (000 for
  // 50) for values below 100 000 000 (1 000 000 for 50). The methods' own
  // shifts work on copies and only decide whether the first run passes; the
  // account is extended here alone, so it never gets the zeros twice.
  const Account given = a;  // only 26 changes the account, and 26 does not extend
  const int shift = method == kMethod50 ? 3 : 2;
  const std::int64_t limit = method == kMethod50 ? 1'000'000 : 100'000'000;
  bool as_given = state.valid_as_given;
  bool extended = false;
  if (given_value < limit) {
    a = a.ShiftedLeft(shift);
    result = run();
    if (result >= 0 && state.valid_as_given) {
      extended = true;
      result = kAccountExtended;
    }
  }
  if (method == kMethodC7 && (state.c7_bits & kC7Second) != 0) {
    as_given = true;
    extended = false;
    last_check_flags_ |= kCheckedC7Second;
  }
  if (as_given) last_check_flags_ |= kCheckedAsGiven;
  if (extended) last_check_flags_ |= kCheckedExtended;
  if (as_given) {
    result = extended ? kAccountValidBoth : kAccountValid;
    a = given;
  }
  // 9. The extended account must pass once more.
  if (result == kAccountExtended) {
    const int again = run();
    if (again != kRunValid) result = again;
  }
  Store(a, account);
  // Inner results never leave the checker.
  if (result == kRunUntestable || result == kRunNotImplemented) result = kAccountValid;
  return result;
}

}  // namespace zoz::banking
