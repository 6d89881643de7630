/*
 * Makes building the bank directories and writing the fileblocks fail, with the reason in error,
 * and makes opening the derivation return null.
 */
#include "sample/sample_parts.h"

namespace zoz::sample {

bool BuildBankDirectories(platform::Env&, const Text&, const Text&, Text* error) {
  *error = "bank directories not available yet";
  return false;
}

// Returns null for any directory, so a caller never gets a derivation here.
std::unique_ptr<Derivation> OpenDerivation(platform::Env&, const Text&) { return nullptr; }

bool WriteFileblocks(platform::Env&, const Text&, const SampleModel&, const FileblockOptions&,
                     Text* error) {
  *error = "fileblocks not available yet";
  return false;
}

}  // namespace zoz::sample
