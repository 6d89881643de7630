// The derivation a sample is drawn and checked with: the system's own IBAN
// derivation over the sample's directories, on an engine of its own.
#include <memory>

#include "banking/iban.h"
#include "sample/sample_parts.h"
#include "storage/engine.h"

namespace zoz::sample {
namespace {

class DirectoryDerivation : public Derivation {
 public:
  DirectoryDerivation(platform::Env& env, const Text& app_data_directory)
      : engine_(env), started_(engine_.InitStorage(storage::kSingleUser, 64) > 0),
        deriver_(engine_, app_data_directory) {}

  bool Ready() { return started_ && deriver_.Banks().Open(); }

  Derived Derive(const Text& bank_code, const Text& account) override {
    deriver_.IbanFromAccount(bank_code, account, result_);
    Derived d;
    d.bank_code_out = result_.bank_code_out;
    d.bic = result_.bic_out;
    d.iban = result_.iban;
    d.status = result_.status;
    return d;
  }
  Text BankNameOf(const Text& bank_code) override { return deriver_.Banks().BankNameOf(bank_code); }

 private:
  storage::Storage engine_;
  bool started_;
  banking::IbanDeriver deriver_;
  banking::IbanResult result_;
};

}  // namespace

std::unique_ptr<Derivation> OpenDerivation(platform::Env& env, const Text& app_data_directory) {
  auto derivation = std::make_unique<DirectoryDerivation>(env, app_data_directory);
  if (!derivation->Ready()) return nullptr;
  return derivation;
}

}  // namespace zoz::sample
