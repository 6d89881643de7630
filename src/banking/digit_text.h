// Quick forms of the text conversions the derivation runs on every call,
// for the texts they nearly always get (plain digits); anything else goes
// to the general conversion, so the results are always the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/text.h"

namespace zoz::banking {

inline bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// AccountDigits10 (common/text.h).
inline Text Digits10(std::string_view account) {
  if (account.size() <= 10 && AllDigits(account)) {
    Text out(10 - account.size(), '0');
    out.append(account);
    return out;
  }
  return AccountDigits10(account);
}

// TrimText (common/text.h).
inline Text Trimmed(std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.back()) > ' ') {
    return Text(text.substr(0, kMaxTextLength));
  }
  return TrimText(text.substr(0, std::min(text.size(), kMaxTextLength)));
}

}  // namespace zoz::banking
