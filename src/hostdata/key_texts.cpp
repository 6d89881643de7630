/*
 * Shared key pieces: ten-character zero-padded numbers and packed BIC-plus-IBAN keys.
 */
#include "hostdata/key_texts.h"

namespace zoz::hostdata {

Text Number10(std::string_view text) { return BlanksToZeros(FitText(TrimText(text), 10, 'R')); }

storage::Key PackedBicIbanKey(std::string_view bic, std::string_view iban) {
  // 11 plus 29 gives the 40 characters that PackUpperKey packs into 30 bytes.
  const Text joined = FitText(bic.substr(0, 15), 11, 'L') + FitText(iban.substr(0, 30), 29, 'L');
  return storage::PackUpperKey(joined, 30);
}

}  // namespace zoz::hostdata
