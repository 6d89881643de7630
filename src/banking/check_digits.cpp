#include "banking/check_digits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "banking/check_methods.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zoz::banking {
namespace {

constexpr int kMethod09 = 9;
constexpr int kMethod13 = 13;
constexpr int kMethod26 = 26;
constexpr int kMethod50 = 50;
constexpr int kMethod63 = 63;
constexpr int kMethod76 = 76;
constexpr int kMethodC7 = MethodNumberOf('C', '7');

// Writes the ten digits as the account text: the digits are below 10, so
// adding '0' to every byte never carries. The text is built apart and moved
// in: a text of ten characters lives inside the string, and the move is then
// two stores and the length, where assign goes through the general
// replacement of a range.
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
  account = Text(text, 10);
}

using Bytes16 = unsigned __int128;

// kField[n]: bytes 0..n-1 set.
constexpr auto kField = [] {
  std::array<Bytes16, 11> masks{};
  for (int n = 1; n <= 10; ++n) masks[n] = (masks[n - 1] << 8) | 0xFF;
  return masks;
}();

constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
constexpr Bytes16 kAllZeros = static_cast<Bytes16>(kZeros) << 64 | kZeros;

// text[0..n) (n at most 10) as a little-endian number, from loads of fixed
// size that overlap in the middle: the pattern of the copy that usually made
// the text just before, so that each load is served from one pending store
// (a load over two of them waits until both have reached the cache, which
// costs more than the branches on the length).
Bytes16 TextBytes(const char* text, std::size_t n) {
  Bytes16 x = 0;
  if (n >= 8) {
    std::uint64_t first;
    std::uint64_t last;
    std::memcpy(&first, text, 8);
    std::memcpy(&last, text + n - 8, 8);
    x = first | static_cast<Bytes16>((last >> (8 * (15 - n))) >> 8) << 64;  // text[8..n)
  } else if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, text, 4);
    std::memcpy(&last, text + n - 4, 4);
    x = first | static_cast<std::uint64_t>((last >> (8 * (7 - n))) >> 8) << 32;  // text[4..n)
  } else {
    for (std::size_t k = 0; k < n; ++k) x |= static_cast<Bytes16>(static_cast<std::uint8_t>(text[k])) << (8 * k);
  }
  return x;
}

// The digits of text[0..n) right-aligned into d1..d10 (d0 and d11..d15
// zero), and the number of leading zero digits of d1..d10 (10 for the
// account 0), when n is at most ten and every byte is a digit; false
// otherwise. The bytes are tested and converted as one vector (or two words
// where there are no vectors), without a loop over the bytes, whose exit the
// varying lengths keep mispredicting.
bool LoadDigits(const Text& account, Account& a, int& leading_zeros) {
  const char* const text = account.data();
  const std::size_t n = account.size();
  if (n > 10) return false;
  const Bytes16 x = TextBytes(text, n);
  // The values of text[0..n), 0 above them, when all are digits.
  Bytes16 digits;
#if defined(__SSE2__)
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(x >> 64), static_cast<long long>(x));
  // A byte below '0' wraps round to a value above 9.
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i values = _mm_and_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kField[n])));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(values, nine), nine)) != 0xFFFF) return false;
  std::memcpy(&digits, &values, sizeof digits);
#else
  // The text's bytes and '0' past its end: all of them must be digits.
  const Bytes16 field = kField[n];
  const Bytes16 padded = (x & field) | (kAllZeros & ~field);
  if (!(AllDigitBytes(static_cast<std::uint64_t>(padded)) & AllDigitBytes(static_cast<std::uint64_t>(padded >> 64)))) {
    return false;
  }
  digits = padded - kAllZeros;
#endif
  // Byte k becomes dk moved up by 11 - n places.
  const Bytes16 aligned = digits << (8 * (11 - n));
  // One store of all sixteen: the methods read them back as one vector, and
  // a load from two recent stores would wait for both to reach the cache.
  using Words = std::uint64_t __attribute__((vector_size(16)));
  const Words words = {static_cast<std::uint64_t>(aligned), static_cast<std::uint64_t>(aligned >> 64)};
  std::memcpy(a.d.data(), &words, sizeof words);
  // The zeros in front of the text and those it begins with: the lowest
  // non-zero byte of its digits, all n when there is none.
  const auto low = static_cast<std::uint64_t>(digits);
  const auto high = static_cast<std::uint64_t>(digits >> 64);
  const int zero_bits = low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(high);
  leading_zeros = static_cast<int>(10 - n) + std::min(zero_bits / 8, static_cast<int>(n));
  return true;
}

// Any other text: through AccountDigits10, then byte by byte. Apart, so
// that the check itself keeps few registers to save.
[[gnu::noinline]] void NormaliseAndLoad(Text& account, Account& a, int& leading_zeros) {
  account = AccountDigits10(account);
  a = Account{};
  const std::size_t n = std::min<std::size_t>(account.size(), 10);
  for (std::size_t k = 0; k < n; ++k) a.d[10 - n + 1 + k] = static_cast<std::uint8_t>(account[k] - '0');
  leading_zeros = a.LeadingZeros();
}

// Method 26, which may shift the account, and the methods that extend it.
constexpr auto kSpecial = [] {
  std::array<bool, 256> special{};
  for (int method : {kMethod13, kMethod26, kMethod50, kMethod63, kMethod76, kMethodC7}) special[method] = true;
  return special;
}();
bool IsSpecial(int method) { return static_cast<unsigned>(method) < kSpecial.size() && kSpecial[method]; }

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
  int given_zeros;  // of the value the account has as passed in
  if (!LoadDigits(account, a, given_zeros)) [[unlikely]] {
    NormaliseAndLoad(account, a, given_zeros);
  }
  MethodState state(bank_code);
  if (IsSpecial(method)) [[unlikely]] {
    return CheckShiftingOrExtending(method, a, given_zeros, state, account);
  }

  // Every other method: its verdict, and the account normalised. Apart from
  // the jump into the method, no branch here depends on the method or on
  // the verdict; little stays live across the jump.
  valid_as_given_ = false;
  const bool refused = given_zeros >= (method == kMethod09 ? 10 : 9);  // step 4 below
  const int result = RunMethod(method, a, state);
  if (account.size() != 10) Store(a, account);
  return result < 0 || refused ? kAccountInvalid : kAccountValid;
}

// Methods 26 and the extension methods: the checks step by step.
int AccountChecker::CheckShiftingOrExtending(int method, Account& a, int given_zeros, MethodState& state,
                                             Text& account) {
  // The normalised text is written when the check returns (by then with the
  // shift of 26 in it).
  const bool store = account.size() != 10 || method == kMethod26;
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
