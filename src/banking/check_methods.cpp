// The account check-digit methods "00" to "E2".
//
// Every method is a row of the table at the end of this file: a chain of
// steps tried in order until one accepts the account ("as 00; else as 10").
// A step is one of the six computations laid on the account, a reference to
// another method's row ("as 06"), a fixed result ("valid without
// computation"), or a small named function for the methods whose rule is no
// plain computation. A step may carry a condition on digits of the account
// ("d3 = 9: ..."); a step whose condition fails is skipped. A Split row
// tries its first chain when the condition holds and its second otherwise.
// Then-steps come last and replace the result so far when their condition
// holds ("Then a value from ... : result 1").
//
// Weights are written as the rules state them, w1 first. Without From they lie
// from d9 leftwards with the check digit d10; From(j) puts w1 on dj;
// LeftToRight(j) puts w1 on dj and the following weights rightwards;
// CheckDigit(k) names the check position.
#include "banking/check_methods.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace zoz::banking {
namespace {

// ---------------------------------------------------------------------------
// Conditions on the digits of an account.

// dpos..dpos+len-1 read as a number lies in [lo, hi]; for a single digit the
// set is a bit mask.
struct DigitTest {
  std::uint8_t pos = 0;  // 0: no test (holds)
  std::uint8_t len = 0;
  std::uint16_t mask = 0;
  std::int64_t lo = 0;
  std::int64_t hi = 0;

  constexpr bool Holds(const Account& a) const {
    if (len == 1) return (mask >> a.d[pos]) & 1U;
    const std::int64_t n = a.Number(pos, len);
    return n >= lo && n <= hi;
  }
};

// One test, or two joined by "or"; negate turns "d3 = 9" into "d3 not 9".
struct Cond {
  DigitTest first;
  DigitTest second;
  bool negate = false;

  constexpr bool Holds(const Account& a) const {
    if (first.pos == 0) return !negate;
    const bool held = first.Holds(a) || (second.pos != 0 && second.Holds(a));
    return held != negate;
  }
  constexpr Cond Or(Cond other) const {
    if (second.pos != 0 || other.second.pos != 0 || negate || other.negate) throw "Or of two tests only";
    Cond c = *this;
    c.second = other.first;
    return c;
  }
};

constexpr Cond Not(Cond c) {
  c.negate = !c.negate;
  return c;
}

// The digits dfirst..dlast, to be compared.
struct Field {
  int pos;
  int len;

  constexpr Cond Between(std::int64_t lo, std::int64_t hi) const {
    DigitTest t{static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(len), 0, lo, hi};
    if (len == 1) {
      for (std::int64_t v = lo; v <= hi && v <= 9; ++v) t.mask = static_cast<std::uint16_t>(t.mask | (1U << v));
    }
    return Cond{t, {}, false};
  }
  constexpr Cond Is(std::int64_t v) const { return Between(v, v); }
  constexpr Cond IsNot(std::int64_t v) const { return Not(Is(v)); }
  constexpr Cond Below(std::int64_t v) const { return Between(0, v - 1); }
  constexpr Cond AtLeast(std::int64_t v) const { return Between(v, 9'999'999'999); }
  constexpr Cond Above(std::int64_t v) const { return Between(v + 1, 9'999'999'999); }
  // A single digit in a set.
  constexpr Cond In(std::initializer_list<int> digits) const {
    if (len != 1) throw "In is for single digits";
    DigitTest t{static_cast<std::uint8_t>(pos), 1, 0, 0, 0};
    for (int v : digits) t.mask = static_cast<std::uint16_t>(t.mask | (1U << v));
    return Cond{t, {}, false};
  }
};

constexpr Field D(int pos) { return Field{pos, 1}; }
constexpr Field Digits(int first, int last) { return Field{first, last - first + 1}; }
constexpr Field Value() { return Field{1, 10}; }
// Exactly n leading zeros: d1..dn are 0 and dn+1 is not.
constexpr Cond LeadingZeros(int n) { return Digits(1, n + 1).Between(1, 9); }

// ---------------------------------------------------------------------------
// Steps and rows.

using MethodFn = int (*)(Account&, MethodState&);

enum class StepKind : std::uint8_t { kCalc, kAs, kFn, kResult, kThen };

struct Step {
  StepKind kind = StepKind::kResult;
  Calc calc = Calc::kMod10CrossSum;
  std::int8_t result = kRunInvalid;
  std::int16_t method = -1;
  Lay lay{};
  MethodFn fn = nullptr;
  Cond when{};

  constexpr Step From(int pos) const {
    Step s = *this;
    s.lay.from = static_cast<std::int8_t>(pos);
    return s;
  }
  constexpr Step CheckDigit(int pos) const {
    Step s = *this;
    s.lay.check = static_cast<std::int8_t>(pos);
    return s;
  }
  constexpr Step LeftToRight(int first) const {
    Step s = From(first);
    s.lay.left_to_right = true;
    return s;
  }
  constexpr Step When(Cond c) const {
    if (when.first.pos != 0) throw "one condition per step";
    Step s = *this;
    s.when = c;
    return s;
  }
  constexpr Step Unless(Cond c) const { return When(Not(c)); }
};

constexpr Step Computation(Calc calc, Weights w) {
  Step s;
  s.kind = StepKind::kCalc;
  s.calc = calc;
  s.lay.weights = w;
  return s;
}
constexpr Step Mod10CrossSum(Weights w) { return Computation(Calc::kMod10CrossSum, w); }
constexpr Step Mod10Plain(Weights w) { return Computation(Calc::kMod10Plain, w); }
constexpr Step Mod11(Weights w) { return Computation(Calc::kMod11, w); }
constexpr Step Mod11Strict(Weights w) { return Computation(Calc::kMod11Strict, w); }
constexpr Step Mod7(Weights w) { return Computation(Calc::kMod7, w); }
// d9 row 1, d8 row 2, d7 row 3, d6 row 4, d5 row 1, ... d1 row 1.
constexpr Weights kTransformRowsFromD9("1,2,3,4,1,2,3,4,1");
constexpr Step TransformSum() { return Computation(Calc::kTransformSum, kTransformRowsFromD9); }

constexpr Step As(const char (&code)[3]) {
  Step s;
  s.kind = StepKind::kAs;
  s.method = static_cast<std::int16_t>(MethodNumberOf(code[0], code[1]));
  if (s.method < 0) throw "bad method code";
  return s;
}
constexpr Step Fn(MethodFn fn) {
  Step s;
  s.kind = StepKind::kFn;
  s.fn = fn;
  return s;
}
constexpr Step Result(int result) {
  Step s;
  s.kind = StepKind::kResult;
  s.result = static_cast<std::int8_t>(result);
  return s;
}
constexpr Step Valid() { return Result(kRunValid); }  // valid (0) without computation
constexpr Step Invalid() { return Result(kRunInvalid); }
constexpr Step Untestable() { return Result(kRunUntestable); }
constexpr Step NotImplemented() { return Result(kRunNotImplemented); }
constexpr Step Then(int result) {
  Step s = Result(result);
  s.kind = StepKind::kThen;
  return s;
}

constexpr std::size_t kMaxSteps = 7;

struct Row {
  std::int16_t number = -1;
  std::uint8_t count = 0;
  std::array<Step, kMaxSteps> steps{};

  constexpr void Add(const Step& s) {
    if (count >= kMaxSteps) throw "too many steps";
    steps[count++] = s;
  }
};

constexpr Row R(const char (&code)[3], std::initializer_list<Step> steps) {
  Row row;
  row.number = static_cast<std::int16_t>(MethodNumberOf(code[0], code[1]));
  for (const Step& s : steps) row.Add(s);
  return row;
}

// cond: the first chain; otherwise the second; then the common tail.
constexpr Row Split(const char (&code)[3], Cond cond, std::initializer_list<Step> yes,
                    std::initializer_list<Step> no, std::initializer_list<Step> tail = {}) {
  Row row = R(code, {});
  for (const Step& s : yes) row.Add(s.When(cond));
  for (const Step& s : no) row.Add(s.Unless(cond));
  for (const Step& s : tail) row.Add(s);
  return row;
}

// ---------------------------------------------------------------------------
// The named methods.

constexpr int Verdict(bool valid) { return valid ? kRunValid : kRunInvalid; }

bool Accepts(Calc calc, const Account& a, const Spread& lay) { return banking::Accepts(calc, a.d, lay); }

// 11: Mod11 2..10, but remainder 1 gives P = 9.
int Method11(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6,7,8,9,10"}) % 11;
  return Verdict(a.d[10] == (r == 0 ? 0 : r == 1 ? 9 : 11 - r));
}

// 13: Mod10CrossSum 2,1,2,1,2,1 from d7, check digit d8; else shifted by
// two; with b4 = 4 the account as it now stands must begin with 0.
int Method13(Account& a, MethodState& state) {
  constexpr Spread lay = Lay{"2,1,2,1,2,1", 7, 8};
  Account now = a;
  bool valid = Accepts(Calc::kMod10CrossSum, now, lay);
  if (valid) {
    state.valid_as_given = true;
  } else if (now.d[1] == 0 && now.d[2] == 0) {
    now = now.ShiftedLeft(2);
    valid = Accepts(Calc::kMod10CrossSum, now, lay);
  }
  if (state.Bank()[4] == 4 && now.d[1] != 0) valid = false;
  return Verdict(valid);
}

// 16: Mod11 2,3,4,5,6,7,2,3,4; remainder 1: valid when d9 = d10.
int Method16(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6,7,2,3,4"}) % 11;
  if (r == 1) return Verdict(a.d[9] == a.d[10]);
  return Verdict(a.d[10] == (r == 0 ? 0 : 11 - r));
}

// The check digit of 17 and C1: r = (S - 1) mod 11 with S - 1 taken as a
// 16-bit unsigned number (S = 0 gives 65535, r = 8); P = 0 or 10 - r.
int WrappedMod11CheckDigit(int sum) {
  const int r = static_cast<std::uint16_t>(sum - 1) % 11;
  return r == 0 ? 0 : 10 - r;
}

// 17: S = d2 + cs(2*d3) + d4 + cs(2*d5) + d6 + cs(2*d7), check digit d8.
int Method17(Account& a, MethodState&) {
  const int sum = SumOfCrossSums(a.d, Lay{"1,2,1,2,1,2", 2, 8, true});
  return Verdict(WrappedMod11CheckDigit(sum) == a.d[8]);
}

// 21: as 00, but S reduced to one digit by repeated cross sums.
int Method21(Account& a, MethodState&) {
  int sum = SumOfCrossSums(a.d, Lay{"2,1,2,1,2,1,2,1,2"});
  while (sum > 9) sum = CrossSum(sum);
  return Verdict((10 - sum) % 10 == a.d[10]);
}

// 22: Mod10Plain 3,1,3,1,3,1,3,1,3 adding only the units digit of each product.
int Method22(Account& a, MethodState&) {
  constexpr Lay lay{"3,1,3,1,3,1,3,1,3"};
  int sum = 0;
  for (int i = 0; i < lay.weights.count; ++i) sum += lay.weights.w[i] * a.d[lay.Position(i)] % 10;
  return Verdict(Mod10CheckDigit(sum) == a.d[10]);
}

// 23: Mod11 2,3,4,5,6,7 from d6, check digit d7; remainder 1: valid when d6 = d7.
int Method23(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6,7", 6, 7}) % 11;
  if (r == 1) return Verdict(a.d[6] == a.d[7]);
  return Verdict(a.d[7] == (r == 0 ? 0 : 11 - r));
}

// 24: d1 of 3 to 6 counts as 0, d1 = 9 makes d1 d2 d3 count as 0; from the
// first non-zero digit of d1..d9 the weights 1,2,3,1,2,3,... left to right,
// S = sum of (w*d + w) mod 11, P = S mod 10.
int Method24(Account& a, MethodState&) {
  DigitArray d = a.d;
  if (d[1] >= 3 && d[1] <= 6) {
    d[1] = 0;
  } else if (d[1] == 9) {
    d[1] = d[2] = d[3] = 0;
  }
  int i = 1;
  while (i <= 9 && d[i] == 0) ++i;
  int sum = 0;
  for (int w = 1; i <= 9; ++i, w = w % 3 + 1) sum += (w * d[i] + w) % 11;
  return Verdict(sum % 10 == a.d[10]);
}

// 26: d1 d2 = 00 shifts the account itself left by two; then Mod11
// 2,3,4,5,6,7,2 from d7, check digit d8.
int Method26(Account& a, MethodState&) {
  if (a.d[1] == 0 && a.d[2] == 0) a = a.ShiftedLeft(2);
  return Verdict(Accepts(Calc::kMod11, a, Lay{"2,3,4,5,6,7,2", 7, 8}));
}

// The compiled row of a method (below the table).
template <int kNumber>
int CompiledRow(Account& a, MethodState& state);

// 41: d4 = 9 sets d1 d2 d3 to 000; then as 00.
int Method41(Account& a, MethodState& state) {
  Account b = a;
  if (b.d[4] == 9) b.d[1] = b.d[2] = b.d[3] = 0;
  return CompiledRow<0>(b, state);
}

// 50: Mod11 left to right 7,6,5,4,3,2 over d1..d6, check digit d7; else,
// with d1 d2 d3 = 000, shifted left by three.
int Method50(Account& a, MethodState& state) {
  constexpr Spread lay = Lay{"7,6,5,4,3,2", 1, 7, true};
  if (Accepts(Calc::kMod11, a, lay)) {
    state.valid_as_given = true;
    return kRunValid;
  }
  if (a.d[1] == 0 && a.d[2] == 0 && a.d[3] == 0) return Verdict(Accepts(Calc::kMod11, a.ShiftedLeft(3), lay));
  return kRunInvalid;
}

// 51, last variant for d3 not 9: Mod7 2,3,4,5,6; a check digit 7, 8 or 9 is invalid.
int Method51Mod7(Account& a, MethodState&) {
  if (a.d[10] >= 7) return kRunInvalid;
  return Verdict(Accepts(Calc::kMod7, a, Lay{"2,3,4,5,6"}));
}

// 54: Mod11 sum 2,3,4,5,6,7,2; remainder 0 or 10 accepts every check digit,
// remainder 1 is invalid, otherwise P = 11 - r.
int Method54(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6,7,2"}) % 11;
  if (r == 0 || r == 10) return kRunValid;
  if (r == 1) return kRunInvalid;
  return Verdict(a.d[10] == 11 - r);
}

// 56: Mod11 2,3,4,5,6,7,2,3,4; remainder 0: P = 0; remainder 1: invalid,
// but P = 7 when d1 = 9.
int Method56(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6,7,2,3,4"}) % 11;
  int p = 11 - r;
  if (r == 0) p = 0;
  if (r == 1) p = a.d[1] == 9 ? 7 : kNoCheckDigit;
  return Verdict(p == a.d[10]);
}

// 57: by k = d1 d2.
int Method57(Account& a, MethodState&) {
  const int k = static_cast<int>(a.Number(1, 2));
  auto in = [k](std::initializer_list<int> list) {
    for (int v : list) {
      if (v == k) return true;
    }
    return false;
  };
  auto from_to = [k](int lo, int hi) { return k >= lo && k <= hi; };
  bool valid = false;
  if (in({51, 55, 61, 64, 65, 66, 70, 88, 94, 95}) || from_to(73, 82)) {
    valid = Accepts(Calc::kMod10CrossSum, a, Lay{"1,2,1,2,1,2,1,2,1", 1, 10, true}) ||
            a.Number(1, 6) == 777777 || a.Number(1, 6) == 888888;
  }
  if (!valid && (from_to(32, 39) || from_to(41, 49) || in({52, 53, 54}) || from_to(56, 60) ||
                 in({62, 63, 67, 68, 69, 71, 72}) || from_to(83, 87) ||
                 in({89, 90, 92, 93, 96, 97, 98}))) {
    valid = Accepts(Calc::kMod10CrossSum, a, Lay{"1,2,0,1,2,1,2,1,2,1", 1, 3, true});
  }
  if (!valid) {
    if (in({40, 50, 91, 99})) {
      valid = true;
    } else if (from_to(1, 31)) {
      const std::int64_t month = a.Number(3, 2);
      valid = (month >= 1 && month <= 12 && a.Number(7, 3) < 500) || a.Value() == 185125434;
    }
  }
  return Verdict(valid);
}

// 63: Mod10CrossSum 2,1,2,1,2,1 from d7, check digit d8; else, with
// d1 d2 d3 = 000, shifted left by two; an account beginning with other than
// 0 is invalid.
int Method63(Account& a, MethodState& state) {
  constexpr Spread lay = Lay{"2,1,2,1,2,1", 7, 8};
  Account now = a;
  bool valid = Accepts(Calc::kMod10CrossSum, now, lay);
  if (valid) {
    state.valid_as_given = true;
  } else if (now.d[1] == 0 && now.d[2] == 0 && now.d[3] == 0) {
    now = now.ShiftedLeft(2);
    valid = Accepts(Calc::kMod10CrossSum, now, lay);
  }
  if (now.d[1] != 0) valid = false;
  return Verdict(valid);
}

// 66: Mod11 2,3,4,5,6,0,0,7; remainder 0 gives P = 1, remainder 1 gives P = 0.
int Method66(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6,0,0,7"}) % 11;
  return Verdict(a.d[10] == (r == 0 ? 1 : r == 1 ? 0 : 11 - r));
}

// 68, second try for d1 = 0: d3 and d4 set to 0, computed again; then d2 = 4
// gives result 1.
int Method68Again(Account& a, MethodState&) {
  Account b = a;
  b.d[3] = b.d[4] = 0;
  const int result = Verdict(Accepts(Calc::kMod10CrossSum, b, Lay{"2,1,2,1,2,1,2,1,2"}));
  return a.d[2] == 4 ? kRunUntestable : result;
}

// 69.
int Method69(Account& a, MethodState&) {
  const std::int64_t value = a.Value();
  if (value >= 930'000'000 && value <= 939'999'999) return kRunUntestable;
  constexpr Spread lay = Lay{"2,3,4,5,6,7,8", 7, 8};
  bool valid = Accepts(Calc::kMod11, a, lay);
  if (!valid && a.d[1] == 0 && a.d[2] == 0) valid = Accepts(Calc::kMod11, a.ShiftedLeft(2), lay);
  if ((value >= 9'700'000'000 && value <= 9'799'999'999) || !valid) {
    return Verdict(Accepts(Calc::kTransformSum, a, Lay{kTransformRowsFromD9}));
  }
  return kRunValid;
}

// 71: Mod11 left to right 6,5,4,3,2,1 over d2..d7, check digit d10;
// remainder 0 gives P = 0, remainder 1 gives P = 1.
int Method71(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"6,5,4,3,2,1", 2, 10, true}) % 11;
  return Verdict(a.d[10] == (r <= 1 ? r : 11 - r));
}

// 73, last variant for d3 not 9: Mod7 over the cross sums of the products 2,1,2,1,2.
int Method73Mod7(Account& a, MethodState&) {
  return Verdict(Mod7CheckDigit(SumOfCrossSums(a.d, Lay{"2,1,2,1,2"})) == a.d[10]);
}

// 74, second variant: Mod10CrossSum 2,1,2,1,2,1,2,1,2 to the next half decade.
int Method74HalfDecade(Account& a, MethodState&) {
  const int x = SumOfCrossSums(a.d, Lay{"2,1,2,1,2,1,2,1,2"}) % 10;
  return Verdict((x < 5 ? 5 - x : 15 - x) % 10 == a.d[10]);
}

// 75 and C5, first variant: five digits chosen by the number n of
// significant digits (n = 9 when d2 = 9), weights 2,1,2,1,2 left to right,
// Mod10CrossSum.
int FiveDigitVariant(const Account& a, bool c5) {
  int n = 10 - a.LeadingZeros();
  if (a.d[2] == 9) n = 9;
  // 2,1,2,1,2 left to right from d2, d3 or d5, the check digit after them.
  static constexpr Spread kFromD2 = Lay{"2,1,2,1,2", 2, 7, true};
  static constexpr Spread kFromD3 = Lay{"2,1,2,1,2", 3, 8, true};
  static constexpr Spread kFromD5 = Lay{"2,1,2,1,2", 5, 10, true};
  const Spread* lay = &kFromD2;
  if (n == 6 || n == 7) {
    lay = &kFromD5;
  } else if (n == 9) {
    lay = c5 ? &kFromD2 : &kFromD3;
  } else if (c5) {
    return kRunInvalid;
  }
  return Verdict(Accepts(Calc::kMod10CrossSum, a, *lay));
}
int Method75(Account& a, MethodState&) { return FiveDigitVariant(a, false); }
int MethodC5FiveDigits(Account& a, MethodState&) { return FiveDigitVariant(a, true); }

// 76: Mod11 sum from d7 leftwards over d7..d4, d7..d3 or d7..d2 (by d2 d3),
// check digit d8 = r, r = 10 invalid; else shifted left by two; the first
// digit is the account kind and must be 0, 4, 6, 7, 8 or 9.
bool Computation76(const Account& a) {
  int sum;
  if (a.d[2] == 0 && a.d[3] == 0) {
    sum = SumOfProducts(a.d, Lay{"2,3,4,5", 7});
  } else if (a.d[2] == 0) {
    sum = SumOfProducts(a.d, Lay{"2,3,4,5,6", 7});
  } else {
    sum = SumOfProducts(a.d, Lay{"2,3,4,5,6,7", 7});
  }
  const int r = sum % 11;
  return r != 10 && r == a.d[8];
}
int Method76(Account& a, MethodState& state) {
  Account now = a;
  bool valid = Computation76(now);
  if (valid) {
    state.valid_as_given = true;
  } else if (now.d[1] == 0 && now.d[2] == 0) {
    now = now.ShiftedLeft(2);
    valid = Computation76(now);
  }
  const int kind = now.d[1];
  if (kind == 1 || kind == 2 || kind == 3 || kind == 5) {
    valid = false;
    state.valid_as_given = false;
  }
  return Verdict(valid);
}

// 77: shifted left by one, Mod11 sum 1,2,3,4,5 over the new d9..d5, valid
// when (S mod 11) mod 10 = 0; else the same with 5,4,3,4,5.
int Method77(Account& a, MethodState&) {
  const Account b = a.ShiftedLeft(1);
  if (SumOfProducts(b.d, Lay{"1,2,3,4,5"}) % 11 % 10 == 0) return kRunValid;
  return Verdict(SumOfProducts(b.d, Lay{"5,4,3,4,5"}) % 11 % 10 == 0);
}

// 80, second variant for d3 not 9: S = sum of products 2,1,2,1,2,
// P = 7 - ((S mod 10) mod 7).
int Method80Mod7(Account& a, MethodState&) {
  const int sum = SumOfProducts(a.d, Lay{"2,1,2,1,2"});
  return Verdict(7 - sum % 10 % 7 == a.d[10]);
}

// 87A: the first variant of 87 on k4..k10 = d4..d10.
int Method87A(Account& a, MethodState&) {
  constexpr int kT1[5] = {0, 4, 3, 2, 6};
  constexpr int kT2[5] = {7, 1, 5, 9, 8};
  const DigitArray& k = a.d;
  int i = 4;
  while (i < 10 && k[i] == 0) ++i;
  int c = i % 2;
  int e = 0;
  int acc = 0;
  for (; i < 10; ++i) {
    int ki = k[i];
    switch (ki) {
      case 0: ki = 5; break;
      case 1: ki = 6; break;
      case 5: ki = 10; break;
      case 6: ki = 1; break;
      default: break;
    }
    if (c == e) {
      if (ki > 5) {
        if (c == 0 && e == 0) {
          c = e = 1;
          acc += 12 - ki;
        } else {
          c = e = 0;
          acc += ki;
        }
      } else {
        c = (c == 0 && e == 0) ? 1 : 0;
        acc += ki;
      }
    } else {
      if (ki > 5) {
        if (c == 0) {
          c = 1;
          e = 0;
          acc += ki - 12;
        } else {
          c = 0;
          e = 1;
          acc -= ki;
        }
      } else {
        c = 1 - c;
        acc -= ki;
      }
    }
  }
  while (acc < 0) acc += 5;
  while (acc > 4) acc -= 5;
  int p = e == 0 ? kT1[acc] : kT2[acc];
  if (p == k[10]) return kRunValid;
  if (k[4] != 0) return kRunInvalid;
  p = p > 4 ? p - 5 : p + 5;
  return Verdict(p == k[10]);
}

// 89, for accounts outside 10 000 000 .. 999 999 999: Mod11 over the cross
// sums of the products 2,3,4,5,6,7.
int Method89CrossSums(Account& a, MethodState&) {
  return Verdict(Mod11CheckDigit(SumOfCrossSums(a.d, Lay{"2,3,4,5,6,7"})) == a.d[10]);
}

// 90, fourth variant: S with 2,3,4,5,6, r = S mod 9, P = 0 or 9 - r.
int Method90Mod9(Account& a, MethodState&) {
  const int r = SumOfProducts(a.d, Lay{"2,3,4,5,6"}) % 9;
  return Verdict((r == 0 ? 0 : 9 - r) == a.d[10]);
}

// 97: P = (d1..d9 as a number mod 11) mod 10.
int Method97(Account& a, MethodState&) { return Verdict(a.Number(1, 9) % 11 % 10 == a.d[10]); }

// B9: two leading zeros: S = sum of (w*d + w) mod 11 with 1,3,2,1,3,2,1 on
// d9..d3, P = S mod 10; three: S = sum of products 1,2,3,4,5,6 on d9..d4,
// P = (S mod 11) mod 10; P + 5 (mod 10) is tried as well.
int MethodB9(Account& a, MethodState&) {
  int p;
  switch (a.LeadingZeros()) {
    case 2: {
      constexpr Lay lay{"1,3,2,1,3,2,1"};
      int sum = 0;
      for (int i = 0; i < lay.weights.count; ++i) {
        const int w = lay.weights.w[i];
        sum += (w * a.d[lay.Position(i)] + w) % 11;
      }
      p = sum % 10;
      break;
    }
    case 3:
      p = SumOfProducts(a.d, Lay{"1,2,3,4,5,6"}) % 11 % 10;
      break;
    default:
      return kRunInvalid;
  }
  return Verdict(p == a.d[10] || (p + 5) % 10 == a.d[10]);
}

// C1 for d1 = 5: cross sums of the products 1,2,1,2,1,2,1,2,1 with the
// wrapped check digit of 17.
int MethodC1(Account& a, MethodState&) {
  return Verdict(WrappedMod11CheckDigit(SumOfCrossSums(a.d, Lay{"1,2,1,2,1,2,1,2,1"})) == a.d[10]);
}

// C6, D1, D4, E2: Mod10CrossSum with 2,1,2,1,... from the last digit of a
// 15-digit number: a constant followed by the account digits d_first..d9.
int FifteenDigits(const Account& a, const char* constant, int first) {
  DigitArray n{};
  int pos = 1;
  for (const char* c = constant; *c != '\0'; ++c) n[pos++] = static_cast<std::uint8_t>(*c - '0');
  for (int i = first; i <= 9; ++i) n[pos++] = a.d[i];
  const int p = Mod10CheckDigit(SumOfCrossSums(n, Lay{"2,1,2,1,2,1,2,1,2,1,2,1,2,1,2", 15}));
  return Verdict(p == a.d[10]);
}
int MethodC6(Account& a, MethodState&) {
  constexpr const char* kConstants[10] = {"4451970", "4451981", "4451992", "4451993", "4344992",
                                          "4344990", "4344991", "5499570", "4451994", "5499579"};
  return FifteenDigits(a, kConstants[a.d[1]], 2);
}
int MethodD1(Account& a, MethodState&) { return FifteenDigits(a, "436338", 1); }
int MethodD4(Account& a, MethodState&) { return FifteenDigits(a, "428259", 1); }
int MethodE2(Account& a, MethodState&) { return FifteenDigits(a, "438320", 1); }

// C7: the computation of 63 (values above 999 999 999 invalid), as given
// (C7Bits 1) or shifted left by two (2); else as 06 (4).
bool C7FirstVariant(const Account& a) {
  return a.Value() <= 999'999'999 && Accepts(Calc::kMod10CrossSum, a, Lay{"2,1,2,1,2,1", 7, 8});
}
int MethodC7(Account& a, MethodState& state) {
  if (C7FirstVariant(a)) {
    state.valid_as_given = true;
    state.c7_bits |= 1;
    return kRunValid;
  }
  if (a.d[1] == 0 && a.d[2] == 0 && C7FirstVariant(a.ShiftedLeft(2))) {
    state.c7_bits |= 2;
    return kRunValid;
  }
  if (CompiledRow<6>(a, state) == kRunValid) {
    state.valid_as_given = true;
    state.c7_bits |= 4;
    return kRunValid;
  }
  return kRunInvalid;
}

// D7: as 00 but P = S mod 10.
int MethodD7(Account& a, MethodState&) {
  return Verdict(SumOfCrossSums(a.d, Lay{"2,1,2,1,2,1,2,1,2"}) % 10 == a.d[10]);
}

// E0: as 00 but 7 is added to S.
int MethodE0(Account& a, MethodState&) {
  return Verdict(Mod10CheckDigit(SumOfCrossSums(a.d, Lay{"2,1,2,1,2,1,2,1,2"}) + 7) == a.d[10]);
}

// E1: weights 9,10,11,6,5,4,3,2,1 left to right times the character codes
// of d1..d9 ("0" = 48); P = S mod 11, 10 invalid.
int MethodE1(Account& a, MethodState&) {
  constexpr Lay lay{"9,10,11,6,5,4,3,2,1", 1, 10, true};
  int sum = 0;
  for (int i = 0; i < lay.weights.count; ++i) sum += lay.weights.w[i] * ('0' + a.d[lay.Position(i)]);
  const int p = sum % 11;
  return Verdict(p != 10 && p == a.d[10]);
}

// EserCheck (52, 53, B6, C0): the account of the bank's former system,
// b5 b6 b7 b8, a pair holding the check digit, and d5..d10 without leading
// zeros, is tested with 2,4,8,5,10,9,7,3,6,1,2,4 from its last character;
// its 6th character is the check digit: the one digit that makes the sum of
// all products 10 modulo 11 (every weight is prime to 11, so there is one
// from 0 to 10, and 10 matches no digit). The weights run from the end:
// d5..d10 take the first six whatever their leading zeros (a zero adds
// nothing), the six characters in front the next six after the m
// significant digits of d5..d10.
int EserCheck(const Account& a, MethodState& state, bool variant53) {
  const DigitArray& b = state.Bank();
  const std::uint8_t head[6] = {b[5], b[6], variant53 ? a.d[3] : b[7], b[8], variant53 ? a.d[2] : a.d[3], a.d[4]};
  constexpr int kWeights[12] = {2, 4, 8, 5, 10, 9, 7, 3, 6, 1, 2, 4};
  int sum = 0;
  for (int j = 0; j < 6; ++j) sum += kWeights[j] * a.d[10 - j];
  // m from the zero bytes that d5..d10 begin with.
  std::uint64_t tail;
  std::memcpy(&tail, &a.d[5], sizeof tail);
  tail &= 0xFFFF'FFFF'FFFFULL;
  const int m = tail == 0 ? 0 : 6 - std::countr_zero(tail) / 8;
  for (int i = 0; i < 6; ++i) sum += kWeights[m + 5 - i] * head[i];
  return Verdict(sum % 11 == 10);
}
int EserCheck52(Account& a, MethodState& state) { return EserCheck(a, state, false); }
int EserCheck53(Account& a, MethodState& state) { return EserCheck(a, state, true); }

// ---------------------------------------------------------------------------
// Method 93 in halves; A4 uses the second half alone.
constexpr Step k93Mod11FromD5 = Mod11("2,3,4,5,6").From(5).CheckDigit(6).Unless(Digits(1, 4).Is(0));
constexpr Step k93Mod11 = Mod11("2,3,4,5,6").When(Digits(1, 4).Is(0));
constexpr Step k93Mod7FromD5 = Mod7("2,3,4,5,6").From(5).CheckDigit(6).When(Digits(7, 10).Is(0));
constexpr Step k93Mod7 = Mod7("2,3,4,5,6").Unless(Digits(7, 10).Is(0));

// 61 and 65 for d9 = 8 (9): d8 weighs 0 and is the check digit.
constexpr Step kFromD10SkipD8 = Mod10CrossSum("2,1,0,2,1,2,1,2,1,2").From(10).CheckDigit(8);

// The methods. Each row reads as the rule of its code.
constexpr Row kRows[] = {
    R("00", {Mod10CrossSum("2,1,2,1,2,1,2,1,2")}),
    R("01", {Mod10Plain("3,7,1,3,7,1,3,7,1")}),
    R("02", {Mod11Strict("2,3,4,5,6,7,8,9,2")}),
    R("03", {Mod10Plain("2,1,2,1,2,1,2,1,2")}),
    R("04", {Mod11Strict("2,3,4,5,6,7,2,3,4")}),
    R("05", {Mod10Plain("7,3,1,7,3,1,7,3,1")}),
    R("06", {Mod11("2,3,4,5,6,7,2,3,4")}),
    R("07", {Mod11Strict("2,3,4,5,6,7,8,9,10")}),
    R("08", {Valid().When(Value().Below(60'000)), As("00")}),
    R("09", {Untestable()}),
    R("10", {Mod11("2,3,4,5,6,7,8,9,10")}),
    R("11", {Fn(Method11)}),
    R("12", {Mod10Plain("1,3,7,1,3,7,1,3,7")}),
    R("13", {Fn(Method13)}),
    R("14", {Mod11Strict("2,3,4,5,6,7")}),
    R("15", {Mod11("2,3,4,5")}),
    R("16", {Fn(Method16)}),
    R("17", {Fn(Method17)}),
    R("18", {Mod10Plain("3,9,7,1,3,9,7,1,3")}),
    R("19", {Mod11("2,3,4,5,6,7,8,9,1")}),
    R("20", {Mod11("2,3,4,5,6,7,8,9,3")}),
    R("21", {Fn(Method21)}),
    R("22", {Fn(Method22)}),
    R("23", {Fn(Method23)}),
    R("24", {Fn(Method24)}),
    R("25", {Mod11Strict("2,3,4,5,6,7,8,9")}),
    R("26", {Fn(Method26)}),
    Split("27", Value().Below(1'000'000'000), {As("00")}, {TransformSum()}),
    R("28", {Mod11("2,3,4,5,6,7,8").From(7).CheckDigit(8)}),
    R("29", {TransformSum()}),
    R("30", {Mod10Plain("2,0,0,0,0,1,2,1,2").LeftToRight(1)}),
    R("31", {NotImplemented()}),
    R("32", {Mod11("2,3,4,5,6,7")}),
    R("33", {Mod11("2,3,4,5,6")}),
    R("34", {Mod11("2,4,8,5,10,9,7").From(7).CheckDigit(8)}),
    R("35", {Mod11("5,10,9,7,3,6").From(6).CheckDigit(7)}),
    R("36", {Mod11("2,4,8,5")}),
    R("37", {Mod11("2,4,8,5,10")}),
    R("38", {Mod11("2,4,8,5,10,9")}),
    R("39", {Mod11("2,4,8,5,10,9,7")}),
    R("40", {Mod11("2,4,8,5,10,9,7,3,6")}),
    R("41", {Fn(Method41)}),
    R("42", {Mod11("2,3,4,5,6,7,8,9")}),
    R("43", {Mod10Plain("1,2,3,4,5,6,7,8,9")}),
    R("44", {Mod11("2,4,8,5,10,0,0,0")}),
    R("45", {Untestable().When(D(1).Is(0).Or(D(5).Is(1))), As("00")}),
    R("46", {Mod11("2,3,4,5,6").From(7).CheckDigit(8)}),
    R("47", {Mod11("2,3,4,5,6").From(8).CheckDigit(9)}),
    R("48", {Mod11("2,3,4,5,6,7").From(8).CheckDigit(9)}),
    R("49", {As("00"), As("01")}),
    R("50", {Fn(Method50)}),
    Split("51", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")},
          {Mod11("2,3,4,5,6,7"), Mod11("2,3,4,5,6"), Mod10CrossSum("2,1,2,1,2,1"), Fn(Method51Mod7)}),
    Split("52", Value().Above(999'999'999), {As("20")}, {Fn(EserCheck52)}),
    Split("53", Value().Above(999'999'999), {As("20")}, {Fn(EserCheck53)}),
    R("54", {Fn(Method54)}),
    R("55", {Mod11("2,3,4,5,6,7,8,7,8")}),
    R("56", {Fn(Method56)}),
    R("57", {Fn(Method57)}),
    R("58", {Mod11Strict("2,3,4,5,6")}),
    R("59", {Untestable().When(Value().Below(100'000'000)), As("00")}),
    R("60", {Mod10CrossSum("2,1,2,1,2,1,2")}),
    Split("61", D(9).Is(8), {kFromD10SkipD8}, {Mod10CrossSum("2,1,2,1,2,1,2").From(7).CheckDigit(8)}),
    R("62", {Mod10CrossSum("2,1,2,1,2").From(7).CheckDigit(8)}),
    R("63", {Fn(Method63)}),
    R("64", {Mod11("9,10,5,8,4,2").LeftToRight(1).CheckDigit(7)}),
    Split("65", D(9).Is(9), {kFromD10SkipD8}, {Mod10CrossSum("2,1,2,1,2,1,2").From(7).CheckDigit(8)}),
    R("66", {Fn(Method66), Then(kRunValid).When(D(2).Is(9))}),
    R("67", {Mod10CrossSum("2,1,2,1,2,1,2").From(7).CheckDigit(8)}),
    R("68", {Mod10CrossSum("2,1,2,1,2,1,2,1,2").When(D(1).Is(0)),
             Mod10CrossSum("2,1,2,1,2,1").Unless(D(1).Is(0)), Fn(Method68Again).When(D(1).Is(0))}),
    R("69", {Fn(Method69)}),
    Split("70", D(4).Is(5).Or(Digits(4, 5).Is(69)), {Mod11("2,3,4,5,6,7,2,3,4")}, {Mod11("2,3,4,5,6,7")}),
    R("71", {Fn(Method71)}),
    R("72", {Mod10CrossSum("2,1,2,1,2,1")}),
    Split("73", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")},
          {Mod10CrossSum("2,1,2,1,2,1"), Mod10CrossSum("2,1,2,1,2"), Fn(Method73Mod7)}),
    R("74", {As("00"), Fn(Method74HalfDecade).When(Digits(1, 4).Is(0)), As("04")}),
    R("75", {Fn(Method75)}),
    R("76", {Fn(Method76)}),
    R("77", {Fn(Method77)}),
    R("78", {Untestable().When(Value().AtLeast(10'000'000)), As("00")}),
    R("79", {As("00").When(D(1).Between(3, 6)),
             Mod10CrossSum("2,1,2,1,2,1,2,1").From(8).CheckDigit(9).When(D(1).In({1, 2, 9})),
             Invalid().When(D(1).In({0, 7, 8}))}),
    Split("80", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")}, {Mod10CrossSum("2,1,2,1,2"), Fn(Method80Mod7)}),
    Split("81", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")}, {As("32")}),
    Split("82", Digits(3, 4).Is(99), {As("10")}, {As("33")}),
    Split("83", Digits(3, 4).IsNot(99), {As("32"), As("33"), Mod7("2,3,4,5,6,7,8")}, {Mod7("2,3,4,5,6,7,8")}),
    Split("84", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")},
          {As("33"), Mod7("2,3,4,5,6"), Mod10Plain("2,1,2,1,2")}),
    Split("85", Digits(3, 4).Is(99), {Mod11("2,3,4,5,6,7,8")}, {Mod11("2,3,4,5,6,7"), As("33"), Mod7("2,3,4,5,6")}),
    Split("86", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")}, {Mod10CrossSum("2,1,2,1,2,1"), Mod11("2,3,4,5,6,7")}),
    Split("87", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), As("10")},
          {Fn(Method87A), As("33"), Mod7("2,3,4,5,6"), Mod11("2,3,4,5,6,7")}),
    Split("88", D(3).Is(9), {Mod11("2,3,4,5,6,7,8")}, {Mod11("2,3,4,5,6,7")}),
    R("89", {As("10").When(Value().Between(10'000'000, 999'999'999)),
             Fn(Method89CrossSums).Unless(Value().Between(10'000'000, 999'999'999)),
             Then(kRunUntestable).When(Value().Below(100'000).Or(Value().AtLeast(1'000'000'000)))}),
    Split("90", D(3).IsNot(9),
          {As("32"), As("33"), Mod7("2,3,4,5,6"), Fn(Method90Mod9), Mod10Plain("2,1,2,1,2"), Mod7("2,1,2,1,2,1")},
          {Mod11("2,3,4,5,6,7,8")}),
    R("91", {Mod11("2,3,4,5,6,7").From(6).CheckDigit(7), Mod11("7,6,5,4,3,2").From(6).CheckDigit(7),
             Mod11("2,3,4,0,5,6,7,8,9,10").From(10).CheckDigit(7)}),
    R("92", {Mod10Plain("3,7,1,3,7,1")}),
    R("93", {k93Mod11FromD5, k93Mod11, k93Mod7FromD5, k93Mod7}),
    R("94", {Mod10CrossSum("1,2,1,2,1,2,1,2,1")}),
    R("95", {Valid().When(Value().Below(2'000'000)), Valid().When(Value().Between(9'000'000, 25'999'999)),
             Valid().When(Value().Between(396'000'000, 499'999'999)),
             Valid().When(Value().Between(700'000'000, 799'999'999)),
             Valid().When(Value().Between(910'000'000, 989'999'999)), As("06")}),
    R("96", {As("19"), As("00"), Then(kRunUntestable).When(Value().Between(1'300'000, 99'399'999))}),
    R("97", {Fn(Method97)}),
    R("98", {Mod10Plain("3,1,7,3,1,7,3"), As("32")}),
    R("99", {As("06"), Then(kRunValid).When(Value().Between(396'000'000, 499'999'999))}),
    R("A0", {Mod11("2,4,8,5,10"), Then(kRunValid).When(Digits(1, 7).Is(0))}),
    R("A1", {Mod10CrossSum("2,1,2,1,2,1")}),
    R("A2", {As("00"), As("04")}),
    R("A3", {As("00"), As("10")}),
    Split("A4", Digits(3, 4).IsNot(99), {Mod11("2,3,4,5,6,7"), Mod7("2,3,4,5,6,7"), As("93")},
          {As("33"), As("93")}, {k93Mod7FromD5, k93Mod7}),
    R("A5", {As("00"), As("10")}),
    Split("A6", D(1).Is(8), {As("00")}, {As("01")}),
    R("A7", {As("00"), As("03")}),
    Split("A8", D(3).Is(9), {Mod11("2,3,4,5,6,7,8"), Mod10CrossSum("2,1,2,1,2,1")},
          {Mod11("2,3,4,5,6,7"), Mod10CrossSum("2,1,2,1,2,1")}),
    R("A9", {As("01"), As("06")}),
    R("B0", {Invalid().When(D(8).Is(8)), Valid().When(D(8).In({1, 2, 3, 6})), As("06")}),
    R("B1", {As("05"), As("01")}),
    Split("B2", D(1).Between(0, 7), {As("02")}, {As("00")}),
    Split("B3", D(1).Between(0, 8), {As("32")}, {As("06")}),
    R("B4", {As("00"), As("07").Unless(D(1).Is(9))}),
    R("B5", {As("05"), As("00").Unless(D(1).In({8, 9}))}),
    Split("B6", D(1).Between(1, 9).Or(Digits(1, 5).Between(2691, 2699)), {As("20")}, {Fn(EserCheck53)}),
    Split("B7", Value().Between(1'000'000, 5'999'999).Or(Value().Between(700'000'000, 899'999'999)),
          {As("01")}, {Valid()}),
    R("B8", {Valid().When(Digits(1, 2).Between(51, 59)), Valid().When(Digits(1, 3).Between(901, 910)),
             As("20"), TransformSum()}),
    R("B9", {Fn(MethodB9)}),
    R("C0", {Fn(EserCheck52).When(LeadingZeros(2)), As("20")}),
    Split("C1", D(1).Is(5), {Fn(MethodC1)}, {As("17")}),
    R("C2", {As("22"), As("00")}),
    R("C3", {As("00"), As("58")}),
    R("C4", {As("15"), As("58")}),
    R("C5", {Fn(MethodC5FiveDigits)
                 .When(Value().Between(100'000, 899'999).Or(Value().Between(100'000'000, 899'999'999))),
             TransformSum().When(D(1).In({1, 4, 5, 6, 9})), As("00").When(D(1).Is(3)),
             Then(kRunUntestable).When(Digits(1, 3).Between(3, 5)),
             Then(kRunUntestable).When(Digits(1, 2).Is(70).Or(Digits(1, 2).Is(85)))}),
    R("C6", {Fn(MethodC6)}),
    R("C7", {Fn(MethodC7)}),
    R("C8", {As("00"), As("04"), As("07")}),
    R("C9", {As("00"), As("07")}),
    R("D0", {Valid().When(Digits(1, 2).Is(57)), As("20")}),
    R("D1", {Invalid().When(D(1).Is(8)), Fn(MethodD1)}),
    R("D2", {As("06"), As("00"), As("68")}),
    R("D3", {As("00"), TransformSum().When(Value().AtLeast(1'000'000'000))}),
    R("D4", {Invalid().When(D(1).Is(0)), Fn(MethodD4)}),
    Split("D5", Digits(3, 4).Is(99), {Mod11Strict("2,3,4,5,6,7,8")},
          {Mod11("2,3,4,5,6,7"), Mod7("2,3,4,5,6,7"), Mod10Plain("2,3,4,5,6,7")}),
    R("D6", {As("07"), As("03"), As("00")}),
    R("D7", {Fn(MethodD7)}),
    R("D8", {Valid().When(Value().Between(10'000'000, 99'999'999)), As("00")}),
    R("D9", {As("00"), As("10"), As("18")}),
    R("E0", {Fn(MethodE0)}),
    R("E1", {Invalid().Unless(D(1).Is(0)), Fn(MethodE1)}),
    R("E2", {Invalid().When(D(1).Above(5)), Fn(MethodE2)}),
};

constexpr int kNumberLimit = 256;

// 00..99, A0..A9, B0..B9, C0..C9, D0..D9, E0..E2.
static_assert(std::size(kRows) == 143);

// The rows packed for the checks: their steps one after the other, and per
// method number the first step and the count (count 0: no row).
constexpr std::size_t kStepCount = [] {
  std::size_t n = 0;
  for (const Row& row : kRows) n += row.count;
  return n;
}();

// The conditions of the steps that have one.
constexpr std::size_t kCondCount = [] {
  std::size_t n = 0;
  for (const Row& row : kRows) {
    for (int i = 0; i < row.count; ++i) n += row.steps[i].when.first.pos != 0;
  }
  return n;
}();

struct StepSpan {
  std::int16_t first = 0;
  std::uint8_t count = 0;
};

// A step as the checks run it: sixteen bytes, its lay and condition in
// tables of their own, so that the steps of all rows stay in few cache lines.
struct PackedStep {
  StepKind kind = StepKind::kResult;
  Calc calc = Calc::kMod10CrossSum;
  std::int8_t result = kRunInvalid;
  std::uint8_t cond = 0;  // 0: none, else 1 + index into conds
  std::int16_t method = -1;
  MethodFn fn = nullptr;
};

// The steps of the rows one after the other, with their lays spread.
struct PackedRows {
  std::array<PackedStep, kStepCount> steps{};
  std::array<Spread, kStepCount> spreads{};
  std::array<Cond, kCondCount> conds{};
  std::array<StepSpan, kNumberLimit> spans{};
};

constexpr PackedRows kPacked = []() consteval {
  static_assert(kCondCount < 255);
  PackedRows packed;
  std::size_t next = 0;
  std::size_t next_cond = 0;
  for (const Row& row : kRows) {
    if (row.number < 0 || row.number >= kNumberLimit || packed.spans[row.number].count != 0 || row.count == 0) {
      throw "bad or duplicate method";
    }
    packed.spans[row.number] = {static_cast<std::int16_t>(next), row.count};
    for (int i = 0; i < row.count; ++i) {
      const Step& step = row.steps[i];
      PackedStep& out = packed.steps[next];
      out.kind = step.kind;
      out.calc = step.calc;
      out.result = step.result;
      out.method = step.method;
      out.fn = step.fn;
      if (step.when.first.pos != 0) {
        packed.conds[next_cond] = step.when;
        out.cond = static_cast<std::uint8_t>(++next_cond);
      }
      packed.spreads[next++] = step.lay;
    }
  }
  return packed;
}();

bool Holds(const PackedStep& s, const Account& a) { return s.cond == 0 || kPacked.conds[s.cond - 1].Holds(a); }

int RunRow(int number, Account& a, MethodState& state);

int RunSteps(int first, int count, Account& a, MethodState& state) {
  int result = kRunInvalid;
  bool decided = false;
  for (int i = first; i != first + count; ++i) {
    const PackedStep* s = &kPacked.steps[i];
    if (s->kind == StepKind::kThen) {
      if (Holds(*s, a)) result = s->result;
      continue;
    }
    if (decided || !Holds(*s, a)) continue;
    int r = kRunInvalid;
    switch (s->kind) {
      case StepKind::kCalc: r = Verdict(banking::Accepts(s->calc, a.d, kPacked.spreads[i])); break;
      case StepKind::kAs: r = RunRow(s->method, a, state); break;
      case StepKind::kFn: r = s->fn(a, state); break;
      case StepKind::kResult:
        result = s->result;
        decided = true;
        continue;
      case StepKind::kThen: break;
    }
    if (r >= 0) {
      result = r;
      decided = true;
    }
  }
  return result;
}

bool HasRow(int number) { return number >= 0 && number < kNumberLimit && kPacked.spans[number].count != 0; }

int RunRow(int number, Account& a, MethodState& state) {
  if (!HasRow(number)) return kRunNotImplemented;
  const StepSpan span = kPacked.spans[number];
  return RunSteps(span.first, span.count, a, state);
}

// ---------------------------------------------------------------------------
// The rows compiled: one function per method with its steps unrolled, their
// computations, lays and conditions constants to the compiler. A check jumps
// once, by method number, into straight-line code; no step kind, computation
// or weight is looked up while it runs. RunSteps above reads the same rows
// step by step and is what the compiled rows are tested against.

ZOZ_CONSTEVAL int RowIndex(int number) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (kRows[i].number == number) return static_cast<int>(i);
  }
  throw "no row for the method";
}

// Then-steps replace the result of the steps before them, so they must come
// after every other step of their row.
constexpr bool kThenStepsLast = [] {
  for (const Row& row : kRows) {
    bool then_seen = false;
    for (int i = 0; i < row.count; ++i) {
      if (row.steps[i].kind == StepKind::kThen) {
        then_seen = true;
      } else if (then_seen) {
        return false;
      }
    }
  }
  return true;
}();
static_assert(kThenStepsLast);

// A condition known to the compiler: its fields' shifts and masks folded.
template <DigitTest kTest>
bool TestHolds(const Account& a) {
  if constexpr (kTest.len == 1) {
    return (kTest.mask >> a.d[kTest.pos]) & 1U;
  } else {
    const std::int64_t n = a.Number(kTest.pos, kTest.len);
    return n >= kTest.lo && n <= kTest.hi;
  }
}
template <Cond kCond>
bool CondHolds(const Account& a) {
  if constexpr (kCond.first.pos == 0) {
    return !kCond.negate;
  } else if constexpr (kCond.second.pos == 0) {
    return TestHolds<kCond.first>(a) != kCond.negate;
  } else {
    return (TestHolds<kCond.first>(a) || TestHolds<kCond.second>(a)) != kCond.negate;
  }
}

// Steps kStep.. of the row up to its then-steps: the first that decides.
template <int kIndex, int kStep>
int CompiledSteps(Account& a, MethodState& state) {
  constexpr const Row& row = kRows[kIndex];
  if constexpr (kStep == row.count || row.steps[kStep].kind == StepKind::kThen) {
    return kRunInvalid;
  } else {
    constexpr Step step = row.steps[kStep];
    if (CondHolds<step.when>(a)) {
      if constexpr (step.kind == StepKind::kResult) {
        return step.result;
      } else {
        int r;
        if constexpr (step.kind == StepKind::kCalc) {
          static constexpr Spread kSpread = step.lay;
          r = Verdict(banking::Accepts<step.calc>(a.d, kSpread));
        } else if constexpr (step.kind == StepKind::kAs) {
          r = CompiledRow<step.method>(a, state);
        } else {
          static_assert(step.kind == StepKind::kFn);
          constexpr MethodFn fn = step.fn;
          r = fn(a, state);
        }
        if (r >= 0) return r;
      }
    }
    return CompiledSteps<kIndex, kStep + 1>(a, state);
  }
}

// The then-steps kStep.. of the row over the result.
template <int kIndex, int kStep>
int CompiledThenSteps(const Account& a, int result) {
  constexpr const Row& row = kRows[kIndex];
  if constexpr (kStep == row.count) {
    return result;
  } else {
    constexpr Step step = row.steps[kStep];
    if constexpr (step.kind == StepKind::kThen) {
      if (CondHolds<step.when>(a)) result = step.result;
    }
    return CompiledThenSteps<kIndex, kStep + 1>(a, result);
  }
}

template <int kNumber>
int CompiledRow(Account& a, MethodState& state) {
  constexpr int kIndex = RowIndex(kNumber);
  return CompiledThenSteps<kIndex, 0>(a, CompiledSteps<kIndex, 0>(a, state));
}

using RowFn = int (*)(Account&, MethodState&);

int NoRow(Account&, MethodState&) { return kRunNotImplemented; }

// The compiled row of every method number, NoRow where there is none.
constexpr std::array<RowFn, kNumberLimit> kCompiledRows = []<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
  std::array<RowFn, kNumberLimit> rows{};
  rows.fill(&NoRow);
  ((rows[kRows[kIndex].number] = &CompiledRow<kRows[kIndex].number>), ...);
  return rows;
}(std::make_index_sequence<std::size(kRows)>());

}  // namespace

int RunMethod(int number, Account& account, MethodState& state) {
  if (static_cast<unsigned>(number) >= kNumberLimit) return kRunNotImplemented;
  return kCompiledRows[number](account, state);
}

int RunMethodStepwise(int number, Account& account, MethodState& state) { return RunRow(number, account, state); }

bool HasMethodRow(int number) { return HasRow(number); }

}  // namespace zoz::banking
