// The computations behind the account check-digit methods.
//
// An account is ten digits d1 (leftmost) to d10 (rightmost). A computation
// lays a weight string on some of them and derives a check digit P from the
// weighted sum S; the account is valid when P equals the digit at the check
// position. Positions are 1-based everywhere; digit arrays have room for the
// 15-digit numbers that a few methods build.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Functions that must run while compiling. clang 14 (the fuzz build) wrongly
// rejects some consteval calls inside templates; there they are constexpr,
// which every use still evaluates while compiling, since each initialises a
// constexpr.
#if defined(__clang__) && __clang_major__ < 15
#define ZOZ_CONSTEVAL constexpr
#else
#define ZOZ_CONSTEVAL consteval
#endif

namespace zoz::banking {

// Digits at positions 1..15 (index 0 unused).
using DigitArray = std::array<std::uint8_t, 16>;

// The check digit that no digit matches ("invalid whatever the digit").
inline constexpr int kNoCheckDigit = -1;

// A weight string: w1, w2, ... as written in a method's row ("2,4,8,5,10").
struct Weights {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 15> w{};

  // Parses "2,1,2,1" at compile time; a malformed string does not compile.
  consteval Weights(const char* list) {
    int value = -1;
    for (const char* p = list;; ++p) {
      if (*p >= '0' && *p <= '9') {
        value = (value < 0 ? 0 : value * 10) + (*p - '0');
      } else if (*p == ',' || *p == '\0') {
        if (value < 0 || value > 99 || count >= w.size()) throw "bad weight string";
        w[count++] = static_cast<std::uint8_t>(value);
        value = -1;
        if (*p == '\0') break;
      } else if (*p != ' ') {
        throw "bad weight string";
      }
    }
  }
  constexpr Weights() = default;
};

// Where a weight string lies: w1 multiplies the digit at `from`, the following
// weights go leftwards (or rightwards when left_to_right); the check digit is
// at `check`. The default is w1 on d9, leftwards, check digit d10.
struct Lay {
  Weights weights;
  std::int8_t from = 9;
  std::int8_t check = 10;
  bool left_to_right = false;

  constexpr int Position(int i) const { return left_to_right ? from + i : from - i; }
};

// Cross sum of a number below 100 (tens digit + units digit).
constexpr int CrossSum(int n) { return n / 10 + n % 10; }

// The six computations the methods are built from.
enum class Calc : std::uint8_t {
  kMod10CrossSum,  // S = sum of cross sums of wi*di; P = (10 - S mod 10) mod 10
  kMod10Plain,     // S = sum of wi*di;                P = (10 - S mod 10) mod 10
  kMod11,          // r = S mod 11; r = 0 or 1: P = 0; else P = 11 - r
  kMod11Strict,    // as kMod11, but r = 1: invalid
  kMod7,           // r = S mod 7; r = 0: P = 0; else P = 7 - r
  kTransformSum,   // S = sum of the transform rows' values; P as kMod10Plain
};

// A lay spread over the positions: the weight on each of d0..d15, 0 where
// none lies. The sums run over all sixteen places at once, without the
// position arithmetic of the lay; built when the program is compiled.
struct Spread {
  std::array<std::uint8_t, 16> w{};
  std::int8_t check = 10;
  std::int8_t last = 0;  // the highest position with a weight

  ZOZ_CONSTEVAL Spread(const Lay& lay) : check(lay.check) {  // NOLINT: implicit on purpose
    for (int i = 0; i < lay.weights.count; ++i) {
      const int pos = lay.Position(i);
      if (pos < 1 || pos > 15 || w[pos] != 0) throw "weight outside d1..d15 or laid twice";
      if (lay.weights.w[i] > 11) throw "weight above 11: products must stay below 100";
      w[pos] = lay.weights.w[i];
      if (lay.weights.w[i] != 0 && pos > last) last = static_cast<std::int8_t>(pos);
    }
    if (check < 1 || check > 15) throw "check digit outside d1..d15";
  }
  constexpr Spread() = default;
};

// The weighted sums over the laid positions. Every digit is 0 to 9 and
// every weight at most 11, so each product is below 100 and fits a byte.
#if defined(__SSE2__)
// All sixteen places at once: the products in 16-bit lanes, packed back into
// bytes and added up eight at a time.
inline __m128i ProductLanes(const DigitArray& d, const Spread& s, __m128i& high) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data()));
  const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.w.data()));
  high = _mm_mullo_epi16(_mm_unpackhi_epi8(digits, zero), _mm_unpackhi_epi8(weights, zero));
  return _mm_mullo_epi16(_mm_unpacklo_epi8(digits, zero), _mm_unpacklo_epi8(weights, zero));
}
// The cross sum of every lane: n - 9 * (n / 10), n / 10 being (n * 205) >> 11
// for n below 320.
inline __m128i CrossSumLanes(__m128i n) {
  const __m128i tens = _mm_srli_epi16(_mm_mullo_epi16(n, _mm_set1_epi16(205)), 11);
  return _mm_sub_epi16(n, _mm_add_epi16(_mm_slli_epi16(tens, 3), tens));
}
inline int SumOfByteLanes(__m128i low, __m128i high) {
  const __m128i sums = _mm_sad_epu8(_mm_packus_epi16(low, high), _mm_setzero_si128());
  return _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums)));
}
inline int SumOfProducts(const DigitArray& d, const Spread& s) {
  __m128i high;
  const __m128i low = ProductLanes(d, s, high);
  return SumOfByteLanes(low, high);
}
inline int SumOfCrossSums(const DigitArray& d, const Spread& s) {
  __m128i high;
  const __m128i low = ProductLanes(d, s, high);
  return SumOfByteLanes(CrossSumLanes(low), CrossSumLanes(high));
}
#else
inline int SumOfProducts(const DigitArray& d, const Spread& s) {
  int sum = 0;
  for (int p = 0; p < 16; ++p) sum += s.w[p] * d[p];
  return sum;
}
inline int SumOfCrossSums(const DigitArray& d, const Spread& s) {
  int sum = 0;
  for (int p = 0; p < 16; ++p) sum += CrossSum(s.w[p] * d[p]);
  return sum;
}
#endif
// Row i of the transform table for the digit laid under weight i (1..4).
// The weights of a transform are the row numbers: "1,2,3,4,1,2,3,4,1" from
// d9 leftwards.
int SumOfTransforms(const DigitArray& d, const Spread& s);

// P from S (S never negative: the remainders are taken unsigned, which
// saves the compiler the correction for negative numbers).
constexpr int Mod10CheckDigit(int sum) {
  const unsigned r = static_cast<unsigned>(sum) % 10;
  return r == 0 ? 0 : static_cast<int>(10 - r);
}
constexpr int Mod11CheckDigit(int sum) {
  const unsigned r = static_cast<unsigned>(sum) % 11;
  return r <= 1 ? 0 : static_cast<int>(11 - r);
}
constexpr int Mod11StrictCheckDigit(int sum) {
  const unsigned r = static_cast<unsigned>(sum) % 11;
  return r == 0 ? 0 : r == 1 ? kNoCheckDigit : static_cast<int>(11 - r);
}
constexpr int Mod7CheckDigit(int sum) {
  const unsigned r = static_cast<unsigned>(sum) % 7;
  return r == 0 ? 0 : static_cast<int>(7 - r);
}

// The computed check digit P of `calc` laid as `lay` (kNoCheckDigit when the
// computation declares the account invalid). Inline: the checks run it for
// nearly every step, and the call cost as much as the sum.
template <Calc kCalc>
inline int ComputeCheckDigit(const DigitArray& d, const Spread& lay) {
  if constexpr (kCalc == Calc::kMod10CrossSum) return Mod10CheckDigit(SumOfCrossSums(d, lay));
  if constexpr (kCalc == Calc::kMod10Plain) return Mod10CheckDigit(SumOfProducts(d, lay));
  if constexpr (kCalc == Calc::kMod11) return Mod11CheckDigit(SumOfProducts(d, lay));
  if constexpr (kCalc == Calc::kMod11Strict) return Mod11StrictCheckDigit(SumOfProducts(d, lay));
  if constexpr (kCalc == Calc::kMod7) return Mod7CheckDigit(SumOfProducts(d, lay));
  if constexpr (kCalc == Calc::kTransformSum) return Mod10CheckDigit(SumOfTransforms(d, lay));
}
inline int ComputeCheckDigit(Calc calc, const DigitArray& d, const Spread& lay) {
  switch (calc) {
    case Calc::kMod10CrossSum: return ComputeCheckDigit<Calc::kMod10CrossSum>(d, lay);
    case Calc::kMod10Plain: return ComputeCheckDigit<Calc::kMod10Plain>(d, lay);
    case Calc::kMod11: return ComputeCheckDigit<Calc::kMod11>(d, lay);
    case Calc::kMod11Strict: return ComputeCheckDigit<Calc::kMod11Strict>(d, lay);
    case Calc::kMod7: return ComputeCheckDigit<Calc::kMod7>(d, lay);
    case Calc::kTransformSum: return ComputeCheckDigit<Calc::kTransformSum>(d, lay);
  }
  return kNoCheckDigit;
}
// True when P equals the digit at lay.check.
template <Calc kCalc>
inline bool Accepts(const DigitArray& d, const Spread& lay) {
  return ComputeCheckDigit<kCalc>(d, lay) == d[lay.check];
}
inline bool Accepts(Calc calc, const DigitArray& d, const Spread& lay) {
  return ComputeCheckDigit(calc, d, lay) == d[lay.check];
}

}  // namespace zoz::banking
