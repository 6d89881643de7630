// Pieces of key texts shared by several of PC-CLB's record kinds.
#pragma once

#include <string_view>

#include "common/text.h"
#include "storage/key_encoding.h"

namespace zoz::hostdata {

// BlanksToZeros(FitText(TrimText(text), 10, 'R')): the trimmed text cut to
// 10 characters, right-aligned, blanks as zeros. "42" gives "0000000042".
Text Number10(std::string_view text);

// PackUpperKey to 30 bytes of the 40 characters FitText(bic cut to 15, 11,
// 'L') followed by FitText(iban cut to 30, 29, 'L'): key 5 of a member and
// key 1 of a kind-32 club account without their kind byte.
storage::Key PackedBicIbanKey(std::string_view bic, std::string_view iban);

}  // namespace zoz::hostdata
