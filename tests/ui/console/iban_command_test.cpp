// `zozaziror bankdir build`, `sepadir build` and `iban` as processes on
// POSIX: directories built from small source files, derivations single and
// batch, bad source lines that leave the old directory in place.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;
using testing::WriteFileBytes;

// One 174-character line of the bank code file.
std::string BankLine(std::string_view code, char kind, std::string_view name, std::string_view bic,
                     std::string_view method, std::string_view successor = "00000000",
                     std::string_view rule = "000000") {
  // Cuts s to width and pads it with spaces on the right: a 9-character name in the 58-wide field
  // gets 49 spaces.
  auto field = [](std::string_view s, std::size_t width) {
    std::string f(s.substr(0, width));
    f.resize(width, ' ');
    return f;
  };
  // The widths 8+1+58+5+35+27+5+11+2, the literal six, one and one, and 8 sum to 168. The
  // six-character rule makes 174 before CR LF. The rule is appended unpadded, so a rule of another
  // length changes the line length.
  return field(code, 8) + kind + field(name, 58) + field("10115", 5) + field("Berlin", 35) + field(name, 27) +
         field("", 5) + field(bic, 11) + field(method, 2) + "000001" + "U" + "0" + field(successor, 8) +
         std::string(rule) + "\r\n";
}

// Names 17 tab-separated columns. sepadir build checks each row's field count against it.
const char kRuleHeader[] =
    "record_type\tmethod_code\tbank_code\treplacement_bank_code\treplacement_bic\tfirst_account\t"
    "last_account\tflags\tmin_digits\tmax_digits\trequired_digits\tbank_code_pattern\taccount_pattern\t"
    "replacement_account\tsecond_method_code\tiban_rule\tnote\n";

class IbanCommand : public ::testing::Test {
 protected:
  // Before every test, both directories are built into the same temporary directory that later
  // runs name with --appdata.
  void SetUp() override {
    // 10020030 names 37040044 as its successor. 10020031 gets rules from rules.tsv, and its BIC
    // has only eight characters.
    WriteFileBytes(dir_ / "blz.txt",
                   BankLine("37040044", '1', "Commerzbank", "COBADEFFXXX", "13") +
                       BankLine("10020030", '1', "Alte Bank", "ALTEDEFF", "09", "37040044") +
                       BankLine("10020031", '1', "Regelbank", "REGLDEFF", "09"));
    // Two rules for 10020031: the single account 135 is replaced by 0990021440, and accounts 500
    // to 599 carry flags 0x1.
    WriteFileBytes(dir_ / "rules.tsv", std::string(kRuleHeader) +
                                           "5\t\t10020031\t0\t\t135\t135\t0x10004\t0\t0\t0\t\t\t0990021440\t\t0\tr\n"
                                           "5\t\t10020031\t0\t\t500\t599\t0x1\t0\t0\t0\t\t\t\t\t0\tr\n");
    // bankdir build writes its records into dir_.path(), where the last test later reads BLZ.DAT.
    const testing::ConsoleRun banks = RunConsole({"bankdir", "build", dir_ / "blz.txt", dir_.path()});
    ASSERT_EQ(banks.exit_code, 0) << Shown(banks);
    EXPECT_EQ(banks.out, "3 records written\n");
    const testing::ConsoleRun rules = RunConsole({"sepadir", "build", dir_ / "rules.tsv", dir_.path()});
    ASSERT_EQ(rules.exit_code, 0) << Shown(rules);
    EXPECT_EQ(rules.out, "2 records written\n");
  }

  platform::testing::TempDir dir_;
};

TEST_F(IbanCommand, SingleDerivationPrintsEveryField) {
  // The nine-digit account is shown left-padded to ten digits, 0532013000, both in and out.
  const testing::ConsoleRun run = RunConsole({"iban", "37040044", "532013000", "--appdata", dir_.path()});
  EXPECT_EQ(run.exit_code, 0) << Shown(run);
  EXPECT_EQ(run.out,
            "bank code:      37040044\n"
            "account:        0532013000\n"
            "bank code out:  37040044\n"
            "account out:    0532013000\n"
            "BIC:            COBADEFFXXX\n"
            "IBAN:           DE89370400440532013000\n"
            "status:         0x0\n"
            "code:           00\n"
            "method:         13\n"
            "extended:       no\n");

  // 766972 becomes 0076697200, which is more than left-padding; the status and extended lines
  // report this.
  const testing::ConsoleRun extended = RunConsole({"iban", "37040044", "766972", "--appdata", dir_.path()});
  EXPECT_NE(extended.out.find("account out:    0076697200\n"), std::string::npos) << Shown(extended);
  EXPECT_NE(extended.out.find("status:         0x200 (account-extended)\n"), std::string::npos);
  EXPECT_NE(extended.out.find("extended:       yes\n"), std::string::npos);
}

TEST_F(IbanCommand, BatchWritesOneLinePerInputLine) {
  const std::string input =
      "10020030\t532013000\n"  // successor (whose method is reported)
      "10020031\t135\r\n"      // replacement account
      "10020031\t550\n"        // no IBAN
      "99999999\t12345\n"      // unknown bank
      "\n"
      "only-one-field\n"
      "37040044\t986091";
  // Lines come from standard input. The second line's CR is dropped, since 135 appears without it.
  // The empty line is skipped without an error, and the last line needs no newline.
  const testing::ConsoleRun run = RunConsole({"iban", "--batch", "--appdata", dir_.path()}, input);
  // Exit code 1 because one line was malformed, yet every valid line is still written.
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  // Columns: input bank code and account, bank code and account out, BIC, IBAN, code, status,
  // method, extended. The eight-character BIC shows as REGLDEFFXXX. Account 550 gets an empty IBAN
  // with code 12. The unknown bank leaves bank code out, BIC and method empty but still gets an
  // IBAN.
  EXPECT_EQ(run.out,
            "10020030\t532013000\t37040044\t0532013000\tCOBADEFFXXX\tDE89370400440532013000\t13\t0x10\t13\tno\n"
            "10020031\t135\t10020031\t0990021440\tREGLDEFFXXX\tDE32100200310990021440\t01\t0x21000\t09\tno\n"
            "10020031\t550\t10020031\t0000000550\tREGLDEFFXXX\t\t12\t0x1\t09\tno\n"
            "99999999\t12345\t\t0000012345\t\tDE13000000000000012345\t23\t0x28\t\tno\n"
            "37040044\t986091\t37040044\t0000986091\tCOBADEFFXXX\tDE74370400440000986091\t50\t0x800\t13\tno\n")
      << Shown(run);
  EXPECT_EQ(run.err, "line 6: not BANKCODE<TAB>ACCOUNT\n");
}

TEST_F(IbanCommand, BadSourceLinesLeaveTheOldDirectory) {
  // The directory SetUp wrote; both failed builds must leave it byte for byte.
  const std::string before = ReadFileBytes(dir_ / "BLZ.DAT");
  // The second line, "kurz", is 4 characters long, neither of the two lengths BankLine produces.
  WriteFileBytes(dir_ / "bad.txt", BankLine("37040044", '1', "Gut", "COBADEFFXXX", "13") + "kurz\r\n");
  const testing::ConsoleRun banks = RunConsole({"bankdir", "build", dir_ / "bad.txt", dir_.path()});
  EXPECT_EQ(banks.exit_code, 1) << Shown(banks);
  // One bad line refuses the whole file, and nothing is written.
  EXPECT_EQ(banks.err, "bankdir: line 2: length 4, not 168 or 174\nbankdir: nothing written\n");
  EXPECT_EQ(ReadFileBytes(dir_ / "BLZ.DAT"), before);

  // The row splits into 3 fields against the header's 17.
  WriteFileBytes(dir_ / "bad.tsv", std::string(kRuleHeader) + "5\t\tx\n");
  const testing::ConsoleRun rules = RunConsole({"sepadir", "build", dir_ / "bad.tsv", dir_.path()});
  EXPECT_EQ(rules.exit_code, 1) << Shown(rules);
  EXPECT_EQ(rules.err, "sepadir: line 2: 3 fields, the header names 17\nsepadir: nothing written\n");

  // A directory without a bank directory: the derivation refuses to guess.
  platform::testing::TempDir empty;
  // empty holds neither directory, so the run exits 1 with nothing on standard output.
  const testing::ConsoleRun none = RunConsole({"iban", "37040044", "532013000", "--appdata", empty.path()});
  EXPECT_EQ(none.exit_code, 1) << Shown(none);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no bank directory"), std::string::npos);
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
