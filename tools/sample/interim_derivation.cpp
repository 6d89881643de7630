/*
 * Provides a Derivation that looks banks up in the bank directory and builds DE IBANs itself;
 * OpenDerivation returns it only when storage started and the directory opened, otherwise nullptr.
 */
#include <memory>
#include "banking/bank_directory.h"
#include "banking/check_digits.h"
#include "sample/sample_parts.h"
#include "storage/engine.h"
namespace zoz::sample {
namespace {
class Interim : public Derivation {
 public:
  Interim(platform::Env& env, const Text& dir) : engine_(env), started_(engine_.InitStorage(0, 64) > 0), banks_(engine_, dir) {}
  bool Ready() { return started_ && banks_.Open(); }
  Derived Derive(const Text& code, const Text& account) override {
    Derived d;
    banking::BankDirectoryRecord rec;
    // A missing bank sets 0x28, kUnknownBank together with kBadBic, and leaves BIC and
    // bank_code_out empty.
    if (!banks_.FindBank(TrimText(code), rec)) { d.status = 0x28; }
    else { d.bic = rec.bic; d.bank_code_out = banking::FormatBankCode(rec.bank_code); }
    Text acc = account;
    // A negative check result returns with kInvalidAccount and no IBAN.
    if (checker_.CheckAccountNumber(rec.method_number, code, acc) < 0) { d.status |= 0x100; return d; }
    const Text bban = BlanksToZeros(FitText(TrimText(code), 8, 'R')) + AccountDigits10(acc);
    // The remainder mod 97 is taken digit by digit, so the running value never exceeds 969; check
    // digits below 10 get a leading zero.
    int r = 0; for (char c : bban + "131400") r = (r * 10 + (c - '0')) % 97;
    const int check = 98 - r;
    d.iban = "DE" + Text(check < 10 ? "0" : "") + std::to_string(check) + bban;
    return d;
  }
  Text BankNameOf(const Text& code) override { return banks_.BankNameOf(code); }
 private:
  storage::Storage engine_; bool started_; banking::BankDirectory banks_; banking::AccountChecker checker_;
};
}
std::unique_ptr<Derivation> OpenDerivation(platform::Env& env, const Text& dir) {
  auto d = std::make_unique<Interim>(env, dir); if (!d->Ready()) return nullptr; return d;
}
}
