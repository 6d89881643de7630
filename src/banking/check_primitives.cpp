#include "banking/check_primitives.h"

namespace zoz::banking {
namespace {

// The four rows of the transform, value for digit 0 first, after a row of
// zeros for the positions without a weight.
constexpr std::uint8_t kTransformRows[5][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 5, 9, 3, 7, 4, 8, 2, 6},
    {0, 1, 7, 6, 9, 8, 3, 2, 5, 4},
    {0, 1, 8, 4, 6, 2, 9, 5, 7, 3},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
};

}  // namespace

int SumOfTransforms(const DigitArray& d, const Spread& s) {
  int sum = 0;
  for (int p = 1; p <= s.last; ++p) sum += kTransformRows[s.w[p]][d[p]];
  return sum;
}

int ComputeCheckDigit(Calc calc, const DigitArray& d, const Spread& lay) {
  switch (calc) {
    case Calc::kMod10CrossSum: return Mod10CheckDigit(SumOfCrossSums(d, lay));
    case Calc::kMod10Plain: return Mod10CheckDigit(SumOfProducts(d, lay));
    case Calc::kMod11: return Mod11CheckDigit(SumOfProducts(d, lay));
    case Calc::kMod11Strict: return Mod11StrictCheckDigit(SumOfProducts(d, lay));
    case Calc::kMod7: return Mod7CheckDigit(SumOfProducts(d, lay));
    case Calc::kTransformSum: return Mod10CheckDigit(SumOfTransforms(d, lay));
  }
  return kNoCheckDigit;
}

}  // namespace zoz::banking
