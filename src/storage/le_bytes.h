// Little-endian integers in byte buffers, as every on-disk structure of the
// engine stores them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zoz::storage {

// On a little-endian host the bytes are the value: one unaligned move.
inline std::uint16_t LoadU16(const std::uint8_t* p) {
  // The branch is chosen at compile time, so each host builds only one of the two paths.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    // The value is assembled byte by byte, low byte first, so both hosts decode the same buffer to
    // the same number.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
}
inline std::int32_t LoadI32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    // Each byte is widened to uint32 before shifting, so the shift by 24 stays in unsigned range;
    // only then is the result converted to the signed type.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                     (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
  }
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
}
inline void StoreI32(std::uint8_t* p, std::int32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    // Shifting an unsigned copy avoids shifting a negative value; each cast keeps only the low 8
    // bits of its shift.
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
  }
}

}  // namespace zoz::storage
