// German account check-digit methods.
//
// Every bank code names one check-digit method by a two-character code,
// "00" to "99" and "A0" to "E2". An AccountChecker answers whether an account
// number is valid for a method and, for the methods that let customers leave
// off a two- or three-digit sub-account (13, 50, 63, 76, C7), whether the
// account has to be extended. The checker keeps the state of its last check
// for its caller; it is not reentrant, one checker per thread of use.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/text.h"

namespace zoz::banking {

struct Account;
struct MethodState;

// Results of CheckAccountNumber.
inline constexpr int kAccountInvalid = -1;
inline constexpr int kAccountValid = 0;  // also: no check, or no such method
// Valid only extended by the omitted sub-account; the account is replaced
// by the extended form.
inline constexpr int kAccountExtended = 3;
// Valid both as passed in and extended; the account comes back as passed in.
inline constexpr int kAccountValidBoth = 50;

// Bits of LastCheckFlags.
inline constexpr std::uint8_t kCheckedAsGiven = 1;   // the extension method accepted the form passed in
inline constexpr std::uint8_t kCheckedExtended = 2;  // ... and the extended form
inline constexpr std::uint8_t kCheckedC7Second = 4;  // C7 accepted by its second variant
// Bits of C7Bits.
inline constexpr std::uint8_t kC7FirstAsGiven = 1;
inline constexpr std::uint8_t kC7FirstShifted = 2;
inline constexpr std::uint8_t kC7Second = 4;

// The number of a method code: "00".."99" are 0..99, a capital letter and a
// digit 100 + 36 * (letter - 'A') + digit ("A0" 100, "C7" 179, "E2" 246).
// -1 when the text is no such code.
int MethodNumber(std::string_view code);
// The code of a method number; empty when the number is no code.
Text MethodCode(int number);

class AccountChecker {
 public:
  // Normalises the account in place to ten digits (AccountDigits10), runs
  // the method and returns kAccountInvalid, kAccountValid, kAccountExtended
  // or kAccountValidBoth. The bank code's digits, right-aligned in eight
  // places, feed the methods that use them (13, 52, 53, B6, C0). Method 26
  // may return the account shifted left by two or four places; the extension
  // methods return it extended with result 3; every other check returns it
  // normalised. An account of value 0 to 9 is invalid for every method but
  // 09 (which refuses only 0); a method number without a row gives
  // kAccountValid.
  int CheckAccountNumber(int method, std::string_view bank_code, Text& account);

  // State of the last check, readable until the next.
  // Set when the last method run accepted the account before its own shift
  // (13, 50, 63, 76, C7 only).
  bool ValidAsGiven() const { return valid_as_given_; }
  // Method C7: kC7FirstAsGiven, kC7FirstShifted, kC7Second.
  std::uint8_t C7Bits() const { return c7_bits_; }
  // Extension methods: kCheckedAsGiven, kCheckedExtended, kCheckedC7Second;
  // 0 for every other method.
  std::uint8_t LastCheckFlags() const { return last_check_flags_; }

 private:
  int CheckShiftingOrExtending(int method, Account& a, int given_zeros, MethodState& state, Text& account);

  bool valid_as_given_ = false;
  std::uint8_t c7_bits_ = 0;
  std::uint8_t last_check_flags_ = 0;
};

}  // namespace zoz::banking
