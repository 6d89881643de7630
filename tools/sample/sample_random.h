// The pseudo-random source of sample installations: SplitMix64, the same
// numbers on every platform and standard library for the same seed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zoz::sample {

class SampleRandom {
 public:
  explicit SampleRandom(std::uint64_t seed) : state_(seed) {}
  // A stream of its own for one part of the sample (a club, the merger),
  // so that the parts do not depend on each other's draws.
  SampleRandom Fork(std::uint64_t stream) const {
    SampleRandom forked(state_ ^ (stream * 0xD6E8FEB86659FD93ull));
    forked.Next();
    return forked;
  }

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in 0 ... n - 1 (0 when n is 0).
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // Uniform in lo ... hi.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo) + 1));
  }
  // True with the given chance in percent.
  bool Percent(int chance) { return static_cast<int>(Below(100)) < chance; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) { return items[Below(items.size())]; }

 private:
  std::uint64_t state_;
};

}  // namespace zoz::sample
