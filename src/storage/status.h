// The engine's internal status: a cheap value holding one code of errors.h
// (0 = ok). Internal functions return it and callers return early on
// failure; the public status pair is set from it in one place, at the end
// of each public operation.
#pragma once

#include <cstdint>

#include "storage/errors.h"

namespace zoz::storage::detail {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(std::int32_t code) : code_(code) {}
  static constexpr Status Ok() { return Status(); }

  constexpr bool ok() const { return code_ == err::kNone; }
  constexpr std::int32_t code() const { return code_; }
  constexpr bool Is(std::int32_t code) const { return code_ == code; }

 private:
  std::int32_t code_ = err::kNone;
};

}  // namespace zoz::storage::detail

#define ZOZ_TRY(expr)                                          \
  do {                                                         \
    const ::zoz::storage::detail::Status zoz_try_s_ = (expr);  \
    if (!zoz_try_s_.ok()) return zoz_try_s_;                   \
  } while (false)
