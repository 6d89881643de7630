// The account check-digit methods, by method number (private to banking).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "banking/check_primitives.h"
#include "banking/digit_text.h"

namespace zoz::banking {

// Results of one method run.
inline constexpr int kRunInvalid = -1;
inline constexpr int kRunValid = 0;
inline constexpr int kRunUntestable = 1;     // cannot be tested: counts as correct
inline constexpr int kRunNotImplemented = 2;  // the method number has no row

// The digits are read and written as words, byte 0 lowest.
static_assert(std::endian::native == std::endian::little);

// The ten digits of an account, d1..d10.
struct Account {
  DigitArray d{};

  // dpos..dpos+len-1 (len 1 to 10) read as a decimal number. The field is
  // cut out of the sixteen digits as one word and converted eight digits at a
  // time in three multiplications: no loop over its digits, whose end the
  // fields of every length would mispredict.
  [[gnu::always_inline]] constexpr std::int64_t Number(int pos, int len) const {
    if (std::is_constant_evaluated()) {
      std::int64_t n = 0;
      for (int i = 0; i < len; ++i) n = n * 10 + d[pos + i];
      return n;
    }
    unsigned __int128 all;
    std::memcpy(&all, d.data(), sizeof all);
    // The field from byte 0 up, its first digit there; zeros above it.
    const unsigned __int128 field = (all >> (8 * pos)) & ((static_cast<unsigned __int128>(1) << (8 * len)) - 1);
    // Up to eight digits of the last ones in `tail`, the others in `head`,
    // each moved up to end at byte 7, so that zeros lead.
    const int head_len = len > 8 ? len - 8 : 0;
    const auto head_bytes = static_cast<std::uint64_t>(field) & ((std::uint64_t{1} << (8 * head_len)) - 1);
    const auto tail = static_cast<std::uint64_t>(field >> (8 * head_len)) << (8 * (8 - (len - head_len)));
    const std::uint64_t head = (head_bytes << (8 * (7 - head_len))) << 8;
    return static_cast<std::int64_t>(EightDigits(head) * 100'000'000 + EightDigits(tail));
  }
  // The value of the account: its ten digits as one number.
  constexpr std::int64_t Value() const { return Number(1, 10); }
  // Deletes d1..dk and appends k zeros.
  constexpr Account ShiftedLeft(int k) const {
    Account a;
    for (int i = 1; i + k <= 10; ++i) a.d[i] = d[i + k];
    return a;
  }
  // Number of leading zero digits (10 for the account 0).
  constexpr int LeadingZeros() const {
    int n = 0;
    while (n < 10 && d[n + 1] == 0) ++n;
    return n;
  }
};

// What a method run sees besides the account, and what it leaves behind.
struct MethodState {
  explicit MethodState(std::string_view code = {}) : bank_code(code) {}

  // b1..b8: the bank code's digits right-aligned in eight places with
  // leading zeros (its first eight digits when there are more). Read on
  // first use: few methods look at the bank code.
  const DigitArray& Bank() {
    if (!bank_read) ReadBank();
    return bank;
  }

  std::string_view bank_code;
  bool valid_as_given = false;  // set by 13, 50, 63, 76, C7
  std::uint8_t c7_bits = 0;     // bits 1, 2, 4 set by C7

 private:
  void ReadBank() {
    bank_read = true;
    bank = DigitArray{};
    // Nearly always eight digits: all at once.
    if (bank_code.size() == 8) {
      std::uint64_t v;
      std::memcpy(&v, bank_code.data(), sizeof v);
      if (AllDigitBytes(v)) {
        v -= 0x3030303030303030ULL;
        std::memcpy(&bank[1], &v, sizeof v);
        return;
      }
    }
    int count = 0;
    std::uint8_t found[8] = {};
    for (char c : bank_code) {
      if (c >= '0' && c <= '9' && count < 8) found[count++] = static_cast<std::uint8_t>(c - '0');
    }
    for (int i = 0; i < count; ++i) bank[8 - count + 1 + i] = found[i];
  }

  DigitArray bank;  // set by ReadBank: a check that never reads it never clears it
  bool bank_read = false;
};

// Runs method `number` on the account. Only method 26 changes the account
// (its own shift by two); every other method works on copies.
int RunMethod(int number, Account& account, MethodState& state);
// The same, reading the method's row step by step: slower, and the reference
// that RunMethod is tested against.
int RunMethodStepwise(int number, Account& account, MethodState& state);
// True when the method number has a row (31 has one: "not implemented").
bool HasMethodRow(int number);

// The number of a method code: "00".."99" are 0..99, a letter and a digit
// 100 + 36 * (letter - 'A') + digit. -1 for anything else.
constexpr int MethodNumberOf(char c1, char c2) {
  if (c2 < '0' || c2 > '9') return -1;
  if (c1 >= '0' && c1 <= '9') return (c1 - '0') * 10 + (c2 - '0');
  if (c1 >= 'A' && c1 <= 'Z') return 100 + 36 * (c1 - 'A') + (c2 - '0');
  return -1;
}

}  // namespace zoz::banking
