#include "banking/check_digits.h"

#include <bit>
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

// The digits of text[0..n) right-aligned into d1..d10 (d0 and d11..d15
// zero), when n is at most ten and every byte is a digit; false otherwise.
// The bytes are tested and converted as two words instead of in a loop over
// the bytes, whose exit the varying lengths keep mispredicting.
bool LoadDigits(const Text& account, Account& a) {
  const char* const text = account.data();
  const std::size_t n = account.size();
  if (n > 10) return false;
  // text[0..n) as a little-endian number. A text whose storage holds sixteen
  // bytes (every short text: the string keeps it inside itself) is read as
  // one word and cut to its length, without a branch on the length; any other
  // from overlapping loads of fixed size.
  unsigned __int128 x = 0;
  if (account.capacity() >= 15) {
    std::memcpy(&x, text, 16);
    x &= (static_cast<unsigned __int128>(1) << (8 * n)) - 1;
  } else if (n >= 8) {
    std::uint64_t first;
    std::uint64_t last;
    std::memcpy(&first, text, 8);
    std::memcpy(&last, text + n - 8, 8);
    x = first | static_cast<unsigned __int128>((last >> (8 * (15 - n))) >> 8) << 64;  // text[8..n)
  } else if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, text, 4);
    std::memcpy(&last, text + n - 4, 4);
    x = first | static_cast<std::uint64_t>((last >> (8 * (7 - n))) >> 8) << 32;  // text[4..n)
  } else {
    for (std::size_t k = 0; k < n; ++k) x |= static_cast<unsigned __int128>(static_cast<std::uint8_t>(text[k])) << (8 * k);
  }
  // Byte k becomes dk: the text goes to bytes 11 - n .. 10, '0' everywhere else.
  const unsigned shift = static_cast<unsigned>(8 * (11 - n));
  const unsigned __int128 field = ((static_cast<unsigned __int128>(1) << (8 * n)) - 1) << shift;
  constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
  constexpr unsigned __int128 kAllZeros = static_cast<unsigned __int128>(kZeros) << 64 | kZeros;
  const unsigned __int128 padded = (x << shift) | (kAllZeros & ~field);
  std::uint64_t w[2] = {static_cast<std::uint64_t>(padded), static_cast<std::uint64_t>(padded >> 64)};
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  for (std::uint64_t& word : w) {
    // Every byte 0x30..0x39: its high nibble is 3 and adding 6 keeps it 3.
    if (((word & kHigh) | (((word + 0x0606060606060606ULL) & kHigh) >> 4)) != 0x3333333333333333ULL) return false;
    word -= kZeros;
  }
  std::memcpy(a.d.data(), w, sizeof w);
  return true;
}

// The number of leading zero digits of d1..d10 (10 for the account 0), from
// the digits as two words.
int LeadingZeros(const Account& a) {
  std::uint64_t w[2];
  std::memcpy(w, a.d.data(), sizeof w);
  const unsigned __int128 digits = (static_cast<unsigned __int128>(w[1]) << 64 | w[0]) >> 8;  // d1 in byte 0
  const auto ten = static_cast<unsigned __int128>(digits & ((static_cast<unsigned __int128>(1) << 80) - 1));
  if (ten == 0) return 10;
  const auto low = static_cast<std::uint64_t>(ten);
  if (low != 0) return std::countr_zero(low) / 8;
  return 8 + std::countr_zero(static_cast<std::uint64_t>(ten >> 64)) / 8;
}

// The same for any text: byte by byte, whatever the bytes are.
void LoadDigitsSlowly(const char* text, std::size_t n, Account& a) {
  a = Account{};
  if (n > 10) return;
  for (std::size_t k = 0; k < n; ++k) a.d[10 - n + 1 + k] = static_cast<std::uint8_t>(text[k] - '0');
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
  if (!LoadDigits(account, a)) {
    account = AccountDigits10(account);
    LoadDigitsSlowly(account.data(), account.size(), a);
  }
  // Facts of the value the account has as passed in, from its leading zeros.
  const int given_zeros = LeadingZeros(a);
  // The normalised text is written when the check returns (by then with the
  // shift of 26 in it): the digit stores have long retired when they are
  // read back as words.
  const bool store = account.size() != 10 || method == kMethod26;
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
  if ((method == kMethod09 && given_zeros == 10) || (method != kMethod09 && given_zeros >= 9)) {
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
  // Below 1 000 000 (50) or 100 000 000: at least four or two leading zeros.
  const int zeros_below_limit = method == kMethod50 ? 4 : 2;
  bool as_given = state.valid_as_given;
  bool extended = false;
  if (given_zeros >= zeros_below_limit) {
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
