// CheckAccountNumber around the methods: normalisation, the refusal of
// one-digit accounts, the shifts of 26 and the extension methods with their
// results 3 and 50 and the state they leave, and junk input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "banking/check_digits.h"
#include "banking/check_methods.h"
#include "common/text.h"

namespace zoz::banking {
namespace {

struct Checked {
  int result;
  Text account;
  std::uint8_t flags;
  std::uint8_t c7_bits;
};

Checked Check(const char* method, const char* account, const char* bank_code = "") {
  AccountChecker checker;
  Text text = account;
  const int result = checker.CheckAccountNumber(MethodNumber(method), bank_code, text);
  return {result, text, checker.LastCheckFlags(), checker.C7Bits()};
}

TEST(MethodCodes, MapToNumbersAndBack) {
  const struct {
    const char* code;
    int number;
  } kCodes[] = {{"00", 0}, {"09", 9}, {"99", 99}, {"A0", 100}, {"A9", 109}, {"B0", 136},
                {"B9", 145}, {"C0", 172}, {"C7", 179}, {"D0", 208}, {"E0", 244}, {"E2", 246}};
  for (const auto& c : kCodes) {
    EXPECT_EQ(MethodNumber(c.code), c.number) << c.code;
    EXPECT_EQ(MethodCode(c.number), c.code) << c.number;
  }
  for (const char* bad : {"", "0", "A", "AA", "1A", "a0", "000", " 0", "#1"}) {
    EXPECT_EQ(MethodNumber(bad), -1) << '"' << bad << '"';
  }
  // Between the letters lie numbers that are no code (digit 10..35).
  for (int number : {-1, 110, 135, 1036}) EXPECT_EQ(MethodCode(number), "") << number;
  for (int number = 0; number < 1100; ++number) {
    const Text code = MethodCode(number);
    if (!code.empty()) {
      EXPECT_EQ(MethodNumber(code), number) << code;
    }
  }
}

TEST(CheckAccountNumber, NormalisesTheAccountInPlace) {
  const struct {
    const char* given;
    const char* normalised;
  } kForms[] = {
      {"12345", "0000012345"},      {" 12345 ", "0000012345"}, {"12345\r\n", "0000012345"},
      {"12 45", "0000012045"},      {"1a3", "0000000103"},     {"12345678901", "1234567890"},
      {"", "0000000000"},           {"\t12345", "0000000000"},  // a leading control character empties it
      {"0000012345", "0000012345"},
  };
  for (const auto& f : kForms) {
    EXPECT_EQ(Check("00", f.given).account, f.normalised) << '"' << f.given << '"';
  }
  // 9290701 under 00: S = 0+7+0+9+4+9+0+0+0 = 29, P = 1 = d10.
  EXPECT_EQ(Check("00", "9290701").result, kAccountValid);
  EXPECT_EQ(Check("00", "  9290701").result, kAccountValid);
}

TEST(CheckAccountNumber, AccountsOfOneDigitAreInvalidExceptUnder09) {
  for (int number = 0; number < 256; ++number) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      AccountChecker checker;
      Text account(1, digit);
      const int expected = number == 9 && digit != '0' ? kAccountValid : kAccountInvalid;
      EXPECT_EQ(checker.CheckAccountNumber(number, "", account), expected) << number << ' ' << digit;
    }
  }
  // 26 shifts 0000000004 to 0000000400 and again to 0000040000, which its
  // computation accepts (S = 3*4 = 12, r = 1, P = 0); the one-digit rule
  // looks at the account as passed in.
  EXPECT_EQ(Check("26", "4").result, kAccountInvalid);
}

TEST(CheckAccountNumber, MethodsWithoutRowAcceptEveryAccount) {
  // 9290702 fails 00; methods without a row do not look at it.
  for (int number : {31, 110, 247, 255, 300, -1}) {
    AccountChecker checker;
    Text account = "9290702";
    EXPECT_EQ(checker.CheckAccountNumber(number, "", account), kAccountValid) << number;
    EXPECT_EQ(account, "0009290702");
  }
  Account a;
  MethodState state;
  EXPECT_EQ(RunMethod(MethodNumber("31"), a, state), kRunNotImplemented);
  EXPECT_EQ(RunMethod(247, a, state), kRunNotImplemented);
}

TEST(CheckAccountNumber, Method26ShiftsAnAccountBeginning0000Twice) {
  // 0000123456 -> 0012345600 -> 1234560000; Mod11 2,3,4,5,6,7,2 from d7:
  // S = 0+18+20+20+18+14+2 = 92, r = 4, P = 7, d8 = 0: invalid, and the
  // account comes back as tested.
  Checked c = Check("26", "0000123456");
  EXPECT_EQ(c.result, kAccountInvalid);
  EXPECT_EQ(c.account, "1234560000");
  // 498259 -> 4982590000: S = 0+27+20+10+48+63+8 = 176, r = 0, P = 0 = d8.
  c = Check("26", "498259");
  EXPECT_EQ(c.result, kAccountValid);
  EXPECT_EQ(c.account, "4982590000");
  // 0520309001 begins 05: no shift; S = 18+0+12+0+12+35+0 = 77, r = 0, P = 0 = d8.
  c = Check("26", "0520309001");
  EXPECT_EQ(c.account, "0520309001");
  EXPECT_EQ(c.result, kAccountValid);
  EXPECT_EQ(c.flags, 0);
}

// The extension methods: result, account as returned and LastCheckFlags.
struct ExtensionCase {
  const char* method;
  const char* account;
  int result;
  const char* account_out;
  std::uint8_t flags;
  std::uint8_t c7_bits;
};

const ExtensionCase kExtensionCases[] = {
    // 13 (Mod10CrossSum 2,1,2,1,2,1 from d7, check digit d8):
    // 0000766972 as given: S = 3+6+5+0+0+0 = 14, P = 6, d8 = 9; extended
    // 0076697200: S = 5+9+3+6+5+0 = 28, P = 2 = d8.
    {"13", "766972", kAccountExtended, "0076697200", kCheckedExtended, 0},
    // 0000986091: S = 3+8+9 = 20, P = 0 = d8; 0098609100: S = 9+0+3+8+9 = 29, P = 1 = d8.
    {"13", "986091", kAccountValidBoth, "0000986091", kCheckedAsGiven | kCheckedExtended, 0},
    // 0000698190: S = 7+9+3 = 19, P = 1 = d8; 0069819000: S = 29, P = 1, d8 = 0,
    // and shifted again 6981900000: S = 26, P = 4, d8 = 0.
    {"13", "698190", kAccountValid, "0000698190", kCheckedAsGiven, 0},
    // 5100606376 (not below 100 000 000): S = 3+0+3+0+0+1 = 7, P = 3 = d8.
    {"13", "5100606376", kAccountValid, "5100606376", kCheckedAsGiven, 0},
    // 63: 0076781400: S = 2+8+5+6+5+0 = 26, P = 4 = d8 (as given 0000767814: P = 4, d8 = 8).
    {"63", "767814", kAccountExtended, "0076781400", kCheckedExtended, 0},
    // 0000716175: S = 3+1+5 = 9, P = 1 = d8; 0071617500: S = 15, P = 5 = d8.
    {"63", "716175", kAccountValidBoth, "0000716175", kCheckedAsGiven | kCheckedExtended, 0},
    // 8 digits: the extended form begins with d3 = 5, not 0: only as given.
    {"63", "50069453", kAccountValid, "0050069453", kCheckedAsGiven, 0},
    // 76: 0000231150: S = 19, r = 8, d8 = 1; 0023115000: S = 44, r = 0 = d8.
    {"76", "231150", kAccountExtended, "0023115000", kCheckedExtended, 0},
    // 0000502200: S = 24, r = 2 = d8; 0050220000: S = 44, r = 0 = d8.
    {"76", "502200", kAccountValidBoth, "0000502200", kCheckedAsGiven | kCheckedExtended, 0},
    // 0083709437: r = 10, invalid; 8370943700: S = 117, r = 7 = d8, kind 8.
    {"76", "83709437", kAccountExtended, "8370943700", kCheckedExtended, 0},
    // 50 (Mod11 7,6,5,4,3,2 over d1..d6, check digit d7), shift by three:
    // 0000028410: S = 4, r = 4, P = 7, d7 = 8; 0028410000: S = 56, r = 1, P = 0 = d7.
    {"50", "28410", kAccountExtended, "0028410000", kCheckedExtended, 0},
    // 0000019275: S = 2, P = 9 = d7; 0019275000: S = 61, r = 6, P = 5 = d7.
    {"50", "19275", kAccountValidBoth, "0000019275", kCheckedAsGiven | kCheckedExtended, 0},
    // 0003673081 (7 digits, no extension): as given S = 44, P = 0, d7 = 3;
    // the method's own shift 3673081000: S = 120, r = 10, P = 1 = d7. Valid,
    // and the account comes back as passed in.
    {"50", "3673081", kAccountValid, "0003673081", 0, 0},
    // C7 first variant shifted (C7Bits 2), then the extension as given (1):
    // 0000718643: S = 7+1+5 = 13, P = 7, d8 = 6; 0071864300: S = 27, P = 3 = d8.
    {"C7", "718643", kAccountExtended, "0071864300", kCheckedExtended, kC7FirstAsGiven | kC7FirstShifted},
    // 0000830091: S = 10, P = 0 = d8; 0083009100: S = 19, P = 1 = d8.
    {"C7", "830091", kAccountValidBoth, "0000830091", kCheckedAsGiven | kCheckedExtended, kC7FirstAsGiven},
    // 3762902400: first variant above 999 999 999; as 06: S = 133, r = 1, P = 0 = d10.
    {"C7", "3762902400", kAccountValid, "3762902400", kCheckedAsGiven | kCheckedC7Second, kC7Second},
    // 0086831015: first variant S = 25, P = 5, d8 = 0; shifted above 999 999 999;
    // as 06: S = 127, r = 6, P = 5 = d10. The extended 8683101500 fails all,
    // but the second variant counts as given.
    {"C7", "86831015", kAccountValid, "0086831015", kCheckedAsGiven | kCheckedC7Second, kC7Second},
};

TEST(CheckAccountNumber, ExtensionMethodsReturnResultFormAndFlags) {
  for (const ExtensionCase& e : kExtensionCases) {
    const std::string account(e.account);
    for (const std::string& given : {account, std::string(10 - account.size(), '0') + account}) {
      const Checked c = Check(e.method, given.c_str());
      EXPECT_EQ(c.result, e.result) << e.method << ' ' << given;
      EXPECT_EQ(c.account, e.account_out) << e.method << ' ' << given;
      EXPECT_EQ(c.flags, e.flags) << e.method << ' ' << given;
      EXPECT_EQ(c.c7_bits, e.c7_bits) << e.method << ' ' << given;
    }
  }
}

TEST(CheckAccountNumber, Method13RefusesAnAccountNotBeginningWith0WhenB4Is4) {
  // 5100606376 passes the computation; with bank code 12345678 (b4 = 4) only
  // an account beginning with 0 may pass.
  EXPECT_EQ(Check("13", "5100606376", "12345678").result, kAccountInvalid);
  EXPECT_EQ(Check("13", "0100606376", "12345678").result, kAccountValid);
  EXPECT_EQ(Check("13", "5100606376", "12335678").result, kAccountValid);
}

TEST(CheckAccountNumber, StateIsResetByTheNextCheck) {
  AccountChecker checker;
  Text account = "3762902400";
  EXPECT_EQ(checker.CheckAccountNumber(MethodNumber("C7"), "", account), kAccountValid);
  EXPECT_EQ(checker.C7Bits(), kC7Second);
  EXPECT_EQ(checker.LastCheckFlags(), kCheckedAsGiven | kCheckedC7Second);
  account = "9290701";
  EXPECT_EQ(checker.CheckAccountNumber(MethodNumber("00"), "", account), kAccountValid);
  EXPECT_EQ(checker.C7Bits(), 0);
  EXPECT_EQ(checker.LastCheckFlags(), 0);
  EXPECT_FALSE(checker.ValidAsGiven());
  // Two checkers do not share state.
  AccountChecker other;
  account = "766972";
  EXPECT_EQ(other.CheckAccountNumber(13, "", account), kAccountExtended);
  EXPECT_EQ(other.LastCheckFlags(), kCheckedExtended);
  EXPECT_EQ(checker.LastCheckFlags(), 0);
}

TEST(CheckAccountNumber, EdgeCasesWithoutComputation) {
  // 17 and C1 (d1 not 5) with d2..d7 all zero: S = 0, S - 1 wraps to 65535,
  // r = 8, P = 2 in d8.
  EXPECT_EQ(Check("17", "200").result, kAccountValid);
  EXPECT_EQ(Check("17", "100").result, kAccountInvalid);
  EXPECT_EQ(Check("C1", "200").result, kAccountValid);
  // C1 with d1 = 5 counts d1 itself: 5000000006 has S = 5, r = 4, P = 6.
  EXPECT_EQ(Check("C1", "5000000006").result, kAccountValid);
  EXPECT_EQ(Check("C1", "5000000007").result, kAccountInvalid);
  // 78: eight or more significant digits pass without computation
  // (19921177 fails 00); 5649384 is computed: S = 31, P = 9, d10 = 4.
  EXPECT_EQ(Check("00", "19921177").result, kAccountInvalid);
  EXPECT_EQ(Check("78", "19921177").result, kAccountValid);
  EXPECT_EQ(Check("78", "5649384").result, kAccountInvalid);
  // 08: below 60 000 without computation; 60000 as 00: S = 6, P = 4, d10 = 0.
  EXPECT_EQ(Check("08", "59999").result, kAccountValid);
  EXPECT_EQ(Check("08", "60000").result, kAccountInvalid);
  // E1 weighs the character codes: 0134211909 gives
  // S = 9*48+10*49+11*51+6*52+5*50+4*49+3*49+2*57+1*48 = 2550, P = 2550 mod 11 = 9;
  // with the digit values S = 102 and P would be 3.
  EXPECT_EQ(Check("E1", "0134211909").result, kAccountValid);
  EXPECT_EQ(Check("E1", "0134211903").result, kAccountInvalid);
}

TEST(CheckAccountNumber, EserCheckWithD5ToD10AllZero) {
  // 52, bank 13051172: old number b5 b6 b7 b8 d3 d4 = 117289, six characters
  // weighted 9,10,5,8,4,2; the 6th (weight 2) is the check digit:
  // S = 9*1+10*1+5*7+8*2+4*8 = 102, r = 3, 2x + 3 = 10 (mod 11) for x = 9 = d4.
  EXPECT_EQ(Check("52", "0089000000", "13051172").result, kAccountValid);
  // 117230: S = 9+10+35+16+12 = 82, r = 5, 2x + 5 = 10 (mod 11) for x = 8, not 0.
  EXPECT_EQ(Check("52", "0030000000", "13051172").result, kAccountInvalid);
  // 53, bank 16052072: b5 b6 d3 b8 d2 d4 = 207284:
  // S = 9*2+10*0+5*7+8*2+4*8 = 101, r = 2, 2x + 2 = 10 (mod 11) for x = 4 = d4.
  EXPECT_EQ(Check("53", "0874000000", "16052072").result, kAccountValid);
}

TEST(CheckAccountNumber, JunkGivesOnlyTheFourResults) {
  const char* const kJunk[] = {"",           " ",           "abcdefghij", "12 34",      "9999999999",
                               "99999999999", "\t12345",    "\x81\xff",   "-123",       "0000000000",
                               "1",          "1234567890123456789012345", "0x1F",        "ÄÖÜ"};
  const char* const kBanks[] = {"", "abc", "123456789012", "99999999", " 1 2 "};
  for (int number = -1; number <= 256; ++number) {
    for (const char* junk : kJunk) {
      for (const char* bank : kBanks) {
        AccountChecker checker;
        Text account = junk;
        const int result = checker.CheckAccountNumber(number, bank, account);
        EXPECT_TRUE(result == -1 || result == 0 || result == 3 || result == 50)
            << number << " \"" << junk << "\" " << result;
        ASSERT_EQ(account.size(), 10U);
        EXPECT_EQ(account.find_first_not_of("0123456789"), Text::npos);
        // Without a shift the account comes back as AccountDigits10 makes it.
        if (number == 0) {
          EXPECT_EQ(account, AccountDigits10(junk)) << '"' << junk << '"';
        }
      }
    }
  }
}

}  // namespace
}  // namespace zoz::banking
