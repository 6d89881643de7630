#include "hostdata/scramble.h"

namespace zoz::hostdata {
namespace {

constexpr std::uint32_t kMultiplier = 446342370u;

std::uint8_t StreamByte(std::uint32_t base, std::int64_t position) {
  // The nearest integer to 5i/3: 5i mod 3 is 0, 1 or 2, so it is never
  // half-way, and adding 1 before the division rounds 2/3 up and 1/3 down.
  const auto step = static_cast<std::uint32_t>((5 * position + 1) / 3);
  const std::uint32_t state = (base + step) * kMultiplier + 1u;
  const auto byte = static_cast<std::uint8_t>(state >> 24);
  return byte == 0 ? 1 : byte;
}

}  // namespace

void ScrambleBuffer(void* buffer, std::int64_t length, std::int32_t seed) {
  if (length < 1 || length > kMaxScrambleLength) return;
  std::int32_t base = seed;
  if (seed == 0) {
    base = kStandardSeedBase;
  } else if (seed < kMinSeed) {
    base = kMinSeed;
  } else if (seed > kMaxSeed) {
    base = kMaxSeed;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const auto ubase = static_cast<std::uint32_t>(base);
  for (std::int64_t i = 0; i < length; ++i) bytes[i] ^= StreamByte(ubase, i);
}

void ScrambleRecord(void* record, std::int64_t length) {
  if (length <= kRecordScrambleOffset) return;
  ScrambleBuffer(static_cast<std::uint8_t*>(record) + kRecordScrambleOffset,
                 length - kRecordScrambleOffset, 0);
}

}  // namespace zoz::hostdata
