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

}  // namespace zoz::banking
