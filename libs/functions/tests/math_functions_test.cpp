/*
 * Checks the math functions against hand-worked values, mostly as tables that run_cases sends
 * through the registry by name. MOD is also compared bit for bit with a small model built on
 * std::fmod, over pseudo-random pairs. The random functions run with a context that returns a
 * chosen number, which makes their results exact. The last tests cover arrays passed where single
 * values are expected, and the rounding helper round_dir called directly.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "functions/math/math.h"
#include "functions/util.h"
#include "math_calls.h"

namespace math_functions_test {
namespace {

using namespace math_test;
using CE = CellError;
// Expected values such as kPi / 6 are rounded doubles themselves; the relative tolerance of 1e-15
// in matches leaves room for that last-bit difference.
constexpr double kPi = std::numbers::pi;

TEST(MathSums, AggregatesOverArgumentsAndRanges) {
  // How a value arrives decides whether it counts: the text "3" and TRUE given directly add up to
  // 4, but behind references both are ignored. With several errors the first argument's wins.
  // PRODUCT over no numbers is 0, not the 1 a running product would start from. MULTINOMIAL of 2,
  // 3, 4 is 9! / (2! * 3! * 4!) = 362880 / 288 = 1260.
  run_cases({
      {"SUM", {a(1), a(2), a(3)}, n(6)},
      {"SUM", {ref(arr(1, 2, {empty(), txt("a")}))}, n(0)},
      {"SUM", {s("3"), b(true)}, n(4)},
      {"SUM", {ref(txt("3")), ref(boolean(true)), a(1)}, n(1)},
      {"SUM", {s("x")}, e(CE::Value)},
      {"SUM", {a(1), er(CE::NA), er(CE::Div0)}, e(CE::NA)},
      {"SUM", {a(1e308), a(1e308)}, e(CE::Num)},
      {"SUMSQ", {a(3), a(4)}, n(25)},
      {"SUMSQ", {ref(arr(1, 1, {txt("a")}))}, n(0)},
      {"PRODUCT", {a(2), a(3), ra({4, 0.5})}, n(12)},
      {"PRODUCT", {ref(txt("a"))}, n(0)},
      {"PERCENTOF", {ra({1, 2}), ra({1, 2, 3, 4})}, n(0.3)},
      {"PERCENTOF", {a(1), a(0)}, e(CE::Div0)},
      {"PERCENTOF", {er(CE::Ref), er(CE::NA)}, e(CE::Ref)},
      {"MULTINOMIAL", {a(2), a(3), a(4)}, n(1260)},
      {"MULTINOMIAL", {ref(empty())}, n(1)},
      {"MULTINOMIAL", {a(2), a(-1)}, e(CE::Num)},
      {"MULTINOMIAL", {a(1000), a(1000)}, e(CE::Num)},
  });
}

TEST(MathSums, SumproductAndPairSums) {
  // m22 and c4 hold the same four numbers in different shapes. SUMPRODUCT refuses that pair with
  // #VALUE!, while SUMX2MY2 pairs them in reading order and gets 0.
  const Value m22 = arr(2, 2, {num(1), num(2), num(3), num(4)});
  const Value m22b = arr(2, 2, {num(5), num(6), num(7), num(8)});
  const Value c4 = col({1, 2, 3, 4});
  // SUMPRODUCT takes text and TRUE inside an array as 0, so {1, "a"} by {2, 3} gives 2. The SUMX
  // functions instead drop a pair when either side is not a number, and give #DIV/0! if no pair is
  // left. Errors are found pair by pair, first array before second: #N/A in the first pair beats
  // #REF! in the second, and within one pair the first array's #REF! wins.
  run_cases({
      {"SUMPRODUCT", {ref(m22), ref(m22b)}, n(70)},
      {"SUMPRODUCT", {ref(m22), ref(c4)}, e(CE::Value)},
      {"SUMPRODUCT", {ref(arr(1, 2, {num(1), txt("a")})), ra({2, 3})}, n(2)},
      {"SUMPRODUCT", {ref(arr(1, 2, {num(1), boolean(true)})), ra({2, 3})}, n(2)},
      {"SUMPRODUCT", {s("a")}, e(CE::Value)},
      {"SUMPRODUCT", {ref(txt("2"))}, e(CE::Value)},
      {"SUMPRODUCT", {a(3)}, n(3)},
      {"SUMPRODUCT", {ref(arr(1, 2, {num(1), err(CE::NA)})), ra({0, 1})}, e(CE::NA)},
      {"SUMPRODUCT", {ra({1e308, 1e308})}, e(CE::Num)},
      {"SUMX2MY2", {ref(m22), ref(c4)}, n(0)},
      {"SUMX2MY2", {ra({2, 3}), ra({1, 2})}, n(8)},
      {"SUMX2PY2", {ra({2, 3}), ra({1, 2})}, n(18)},
      {"SUMXMY2", {ra({2, 3}), ra({1, 5})}, n(5)},
      {"SUMXMY2", {ra({2, 3}), ra({1, 2, 3})}, e(CE::NA)},
      {"SUMXMY2", {ref(arr(1, 2, {num(1), txt("a")})), ref(arr(1, 2, {txt("b"), num(2)}))}, e(CE::Div0)},
      {"SUMXMY2", {ref(arr(1, 2, {num(1), err(CE::Ref)})), ref(arr(1, 2, {err(CE::NA), num(2)}))},
       e(CE::NA)},
      {"SUMX2PY2", {ref(arr(1, 2, {num(1), err(CE::Ref)})), ref(arr(1, 2, {num(1), err(CE::NA)}))},
       e(CE::Ref)},
  });
}

TEST(MathRounding, DigitsAndMultiples) {
  // Ties go away from zero, so -2.5 becomes -3, and 2.675 gives 2.68 although its double lies just
  // below the tie. A fractional digit count is cut: 2.9 acts as 2. Results that vanish, such as
  // -0.4 rounded to 0 digits, must be +0, because matches rejects a negative zero. MROUND of 1.3
  // by 0.2 has the quotient 6.5, which goes up to 7 and gives 1.4. EVEN and ODD also move away
  // from zero, so -2 becomes -3 under ODD.
  run_cases({
      {"ROUND", {a(2.675), a(2)}, n(2.68)},
      {"ROUND", {a(-2.5), a(0)}, n(-3)},
      {"ROUND", {a(234.5), a(-2)}, n(200)},
      {"ROUND", {a(1.005), a(2.9)}, n(1.01)},
      {"ROUND", {a(-0.4), a(0)}, n(0)},
      // Decided on the 15 digits shown: 1.05 * 0.033 - 0.0284 lands just
      // below 0.00625, and 0.1 + 0.2 just above 0.3.
      {"ROUND", {a(1.05 * (0.0284 + 0.0046) - 0.0284), a(4)}, n(0.0063)},
      {"ROUND", {a(-(1.05 * (0.0284 + 0.0046) - 0.0284)), a(4)}, n(-0.0063)},
      {"ROUND", {a(0.1 + 0.2), a(16)}, n(0.1 + 0.2)},
      {"ROUND", {a(0.1 + 0.2), a(2)}, n(0.3)},
      {"ROUND", {a(5), a(std::numeric_limits<double>::quiet_NaN())}, n(5)},
      {"ROUNDUP", {a(0.1 + 0.2), a(1)}, n(0.3)},
      {"ROUNDUP", {a(3.2), a(0)}, n(4)},
      {"ROUNDUP", {a(-3.2), a(0)}, n(-4)},
      {"ROUNDUP", {a(31415.92654), a(-2)}, n(31500)},
      {"ROUNDUP", {a(5), a(-308)}, n(1e308)},
      {"ROUNDUP", {a(5), a(-400)}, e(CE::Num)},
      {"ROUNDUP", {a(1.5), a(400)}, n(1.5)},
      {"ROUNDDOWN", {a(-250), a(-2)}, n(-200)},
      {"ROUNDDOWN", {a(3.14159), a(3)}, n(3.141)},
      {"ROUNDDOWN", {a(5), a(-400)}, n(0)},
      {"ROUNDDOWN", {a(1e20), a(2)}, n(1e20)},
      {"TRUNC", {a(-7.9)}, n(-7)},
      {"TRUNC", {a(3.14159), a(2)}, n(3.14)},
      {"TRUNC", {a(-0.5)}, n(0)},
      {"MROUND", {a(10), a(3)}, n(9)},
      {"MROUND", {a(-10), a(-3)}, n(-9)},
      {"MROUND", {a(1.3), a(0.2)}, n(1.4)},
      {"MROUND", {a(5), a(-2)}, e(CE::Num)},
      {"MROUND", {a(0), a(7)}, n(0)},
      {"MROUND", {a(7), a(0)}, n(0)},
      {"INT", {a(-2.5)}, n(-3)},
      {"INT", {a(8.9)}, n(8)},
      {"EVEN", {a(1.5)}, n(2)},
      {"EVEN", {a(3)}, n(4)},
      {"EVEN", {a(-0.5)}, n(-2)},
      {"EVEN", {a(0)}, n(0)},
      {"ODD", {a(0)}, n(1)},
      {"ODD", {a(1.5)}, n(3)},
      {"ODD", {a(-2)}, n(-3)},
      {"ODD", {a(3)}, n(3)},
  });
}

TEST(MathRounding, CeilingAndFloor) {
  // The sign rules differ by function. CEILING and FLOOR refuse a positive number with a negative
  // step, whereas ISO.CEILING ignores the step's sign and takes 4.3 by -2 to 6. A zero step gives
  // 0 in CEILING but #DIV/0! in FLOOR, unless the number is 0 too. An omitted step means 1, so 2.5
  // becomes 3, but a reference to a blank cell means a step of 0 and gives 0.
  run_cases({
      {"CEILING", {a(2.5), a(1)}, n(3)},
      {"CEILING", {a(2.5), a(-1)}, e(CE::Num)},
      {"CEILING", {a(-2.5), a(1)}, n(-2)},
      {"CEILING", {a(-2.5), a(-1)}, n(-3)},
      {"CEILING", {a(3), a(0)}, n(0)},
      {"CEILING", {a(4.42), a(0.05)}, n(4.45)},
      {"ECMA.CEILING", {a(-2.5), a(-1)}, n(-3)},
      {"FLOOR", {a(3), a(0)}, e(CE::Div0)},
      {"FLOOR", {a(0), a(0)}, n(0)},
      {"FLOOR", {a(2.5), a(1)}, n(2)},
      {"FLOOR", {a(-2.5), a(-1)}, n(-2)},
      {"FLOOR", {a(-2.5), a(1)}, n(-3)},
      {"FLOOR", {a(2.5), a(-1)}, e(CE::Num)},
      {"FLOOR", {a(4.42), a(0.05)}, n(4.4)},
      {"CEILING.MATH", {a(-2.5)}, n(-2)},
      {"CEILING.MATH", {a(-2.5), a(1), a(1)}, n(-3)},
      {"CEILING.MATH", {a(6.7), a(-2)}, n(8)},
      {"CEILING.MATH", {a(2.5), omitted(), a(1)}, n(3)},
      {"CEILING.MATH", {a(2.5), ref(empty())}, n(0)},
      {"FLOOR.MATH", {a(-2.5), a(1), a(1)}, n(-2)},
      {"FLOOR.MATH", {a(-2.5)}, n(-3)},
      {"FLOOR.MATH", {a(24.3), a(5)}, n(20)},
      {"CEILING.PRECISE", {a(-4.3), a(2)}, n(-4)},
      {"CEILING.PRECISE", {a(4.3)}, n(5)},
      {"ISO.CEILING", {a(4.3), a(-2)}, n(6)},
      {"ISO.CEILING", {a(4.3), ref(empty())}, n(0)},
      {"FLOOR.PRECISE", {a(-3.2), a(-1)}, n(-4)},
      {"FLOOR.PRECISE", {a(3.2)}, n(3)},
      {"FLOOR.PRECISE", {a(0), a(0)}, n(0)},
  });
}

TEST(MathDivision, ModQuotientAbsSign) {
  // MOD takes the divisor's sign, so -3 by 2 is 1, while QUOTIENT cuts toward zero and -10 by 3 is
  // -3. MOD of 1e13 by 3 fails because the quotient is too large, not because either number is.
  // QUOTIENT accepts a reference to one cell but answers #VALUE! for a range of two.
  run_cases({
      {"MOD", {a(-3), a(2)}, n(1)},
      {"MOD", {a(3), a(-2)}, n(-1)},
      {"MOD", {a(5.5), a(2)}, n(1.5)},
      {"MOD", {a(1e13), a(3)}, e(CE::Num)},
      {"MOD", {a(5), a(0)}, e(CE::Div0)},
      {"MOD", {a(6), a(3)}, n(0)},
      {"QUOTIENT", {a(5), a(2)}, n(2)},
      {"QUOTIENT", {a(-10), a(3)}, n(-3)},
      {"QUOTIENT", {a(1), a(0)}, e(CE::Div0)},
      {"QUOTIENT", {ref(col({4, 6})), a(2)}, e(CE::Value)},
      {"QUOTIENT", {ref(num(4)), a(2)}, n(2)},
      {"ABS", {a(-2)}, n(2)},
      {"SIGN", {a(-3)}, n(-1)},
      {"SIGN", {a(0)}, n(0)},
      {"SIGN", {s("4")}, n(1)},
      {"SIGN", {s("four")}, e(CE::Value)},
  });
}

// MOD of whole numbers divides in integers; fractions, and numbers past 2^53,
// go through the library's remainder. Both must give the remainder's bits
// as that remainder gives them, signs of zeros included.
TEST(MathDivision, ModMatchesTheLibraryRemainder) {
  const auto reference = [](double x, double d) -> Value {
    // This has to come first: dividing by zero below would give infinity and report #NUM! instead
    // of #DIV/0!.
    if (d == 0) return err(CE::Div0);
    if (std::fabs(x / d) >= 1.1259e12) return err(CE::Num);
    double r = std::fmod(x, d);
    // std::fmod keeps the sign of x, so a remainder whose sign differs from the divisor's is moved
    // up by one d: fmod(-3, 2) is -1, and adding 2 gives 1.
    if (r != 0 && ((r < 0) != (d < 0))) r += d;
    // A tiny remainder of the opposite sign can vanish when d is added, leaving d itself. A
    // remainder must be smaller than its divisor, so that case becomes 0.
    if (std::fabs(r) >= std::fabs(d)) r = 0.0;
    r = quarn_functions::util::to_sig_digits(r, 15);
    // Negative zero compares equal to 0, so this test turns it into +0. The bitwise comparison
    // below would otherwise tell the two apart.
    return std::isfinite(r) ? num(r == 0 ? 0.0 : r) : err(CE::Num);
  };
  // The fixed seed repeats the same pairs on each run, so the x and d printed by a failure can be
  // tried again.
  std::mt19937_64 rng(20261217);
  const auto pick = [&](int kind) -> double {
    const double sign = (rng() & 1) ? -1.0 : 1.0;
    switch (kind) {
      case 0: return sign * static_cast<double>(rng() % 1000);
      case 1: return sign * static_cast<double>(rng() % 4'000'000'000'000ULL);
      case 2: return sign * static_cast<double>(rng() % 1000) / 8.0;
      // Up to 1023 * 2^55, well past 2^53, where doubles no longer hold every whole number.
      case 3: return sign * std::ldexp(static_cast<double>(rng() % 1024), 44 + static_cast<int>(rng() % 12));
      // Thousandths mostly have no exact binary form, unlike the eighths of kind 2, so they bring
      // in rounding residue.
      default: return sign * static_cast<double>(rng() % 100'000) * 0.001;
    }
  };
  for (int i = 0; i < 20'000; ++i) {
    // The kinds of x and d are drawn separately, so whole numbers also meet fractions and huge
    // values meet small ones.
    const double x = pick(static_cast<int>(rng() % 5));
    const double d = pick(static_cast<int>(rng() % 5));
    const Value got = call_fn("MOD", {a(x), a(d)});
    const Value want = reference(x, d);
    // The kinds must agree before either value is read as a number or an error. ASSERT ends the
    // test at the first bad pair instead of reporting thousands.
    ASSERT_EQ(got.kind(), want.kind()) << x << " " << d;
    if (want.is_number())
      ASSERT_EQ(std::bit_cast<uint64_t>(got.as_number()), std::bit_cast<uint64_t>(want.as_number())) << x << " " << d;
    else
      ASSERT_EQ(got.as_error(), want.as_error()) << x << " " << d;
  }
}

TEST(MathPowers, PowersRootsLogs) {
  // Zero to the power 0 is #NUM!, but zero to a negative power is a division by zero. LOG checks
  // its number before its base: 8 in base 1 gives #DIV/0!, as the logarithm of 1 is 0, while -1 in
  // base 1 already fails with #NUM!.
  run_cases({
      {"POWER", {a(2), a(10)}, n(1024)},
      {"POWER", {a(-8), a(3)}, n(-512)},
      {"POWER", {a(4), a(0.5)}, n(2)},
      {"POWER", {a(0), a(0)}, e(CE::Num)},
      {"POWER", {a(0), a(-1)}, e(CE::Div0)},
      {"POWER", {a(0), a(3)}, n(0)},
      {"POWER", {a(-8), a(1.0 / 3)}, e(CE::Num)},
      {"POWER", {a(10), a(400)}, e(CE::Num)},
      {"SQRT", {a(16)}, n(4)},
      {"SQRT", {a(-1)}, e(CE::Num)},
      {"SQRTPI", {a(1)}, n(1.7724538509055159)},
      {"SQRTPI", {a(-1)}, e(CE::Num)},
      {"EXP", {a(1)}, n(2.718281828459045)},
      {"EXP", {a(1000)}, e(CE::Num)},
      {"LN", {a(10)}, n(2.302585092994046)},
      {"LN", {a(0)}, e(CE::Num)},
      {"LOG10", {a(1000)}, n(3)},
      {"LOG10", {a(-1)}, e(CE::Num)},
      {"LOG", {a(100)}, n(2)},
      {"LOG", {a(8), a(2)}, n(3)},
      {"LOG", {a(27), a(3)}, n(3)},
      {"LOG", {a(8), a(1)}, e(CE::Div0)},
      {"LOG", {a(-1), a(1)}, e(CE::Num)},
      {"LOG", {a(8), a(-2)}, e(CE::Num)},
      {"LOG", {a(8), er(CE::NA)}, e(CE::NA)},
      {"PI", {}, n(3.141592653589793)},
  });
}

TEST(MathTrig, CircularAndHyperbolic) {
  // The first magnitude that SIN and COS refuse; one less is still accepted. That case asks for
  // any number, as it tests the bound and not the digits.
  const double big = 134217728.0;  // 2^27
  // ATAN2 takes x before y, so (-1, 0) is pi and (0, -2) is -pi/2. ACOT of -1 is 3 pi/4, an angle
  // between 0 and pi, not -pi/4. ATANH of 1e-10 should be x + x^3/3, barely above x; computing it
  // through the logarithm of 1 + x would lose most of the digits. CSCH far out on the negative
  // side must still give +0.
  run_cases({
      {"SIN", {a(1)}, n(0.8414709848078965)},
      {"COS", {a(1)}, n(0.5403023058681398)},
      {"TAN", {a(1)}, n(1.5574077246549023)},
      {"SIN", {a(big)}, e(CE::Num)},
      {"SIN", {a(big - 1)}, any_number()},
      {"COS", {a(-big)}, e(CE::Num)},
      {"SEC", {a(1)}, n(1.8508157176809255)},
      {"CSC", {a(1)}, n(1.1883951057781212)},
      {"COT", {a(1)}, n(0.6420926159343306)},
      {"CSC", {a(0)}, e(CE::Div0)},
      {"COT", {a(0)}, e(CE::Div0)},
      {"SECH", {a(1)}, n(0.6480542736638855)},
      {"CSCH", {a(1)}, n(0.8509181282393216)},
      {"COTH", {a(1)}, n(1.3130352854993312)},
      {"COTH", {a(0)}, e(CE::Div0)},
      {"CSCH", {a(0)}, e(CE::Div0)},
      // No period to lose, so no bound: far out they settle at their limits.
      {"SECH", {a(big)}, n(0)},
      {"SECH", {a(-1e13)}, n(0)},
      {"CSCH", {a(1e13)}, n(0)},
      {"CSCH", {a(-1e300)}, n(0)},
      {"COTH", {a(1e13)}, n(1)},
      {"COTH", {a(-big)}, n(-1)},
      {"ASIN", {a(0.5)}, n(kPi / 6)},
      {"ACOS", {a(0.5)}, n(kPi / 3)},
      {"ASIN", {a(1.5)}, e(CE::Num)},
      {"ACOS", {a(-1.01)}, e(CE::Num)},
      {"ATAN", {a(1)}, n(kPi / 4)},
      {"ATAN2", {a(1), a(1)}, n(kPi / 4)},
      {"ATAN2", {a(-1), a(0)}, n(kPi)},
      {"ATAN2", {a(0), a(-2)}, n(-kPi / 2)},
      {"ATAN2", {a(0), a(0)}, e(CE::Div0)},
      {"SINH", {a(1)}, n(1.1752011936438014)},
      {"COSH", {a(1)}, n(1.5430806348152437)},
      {"TANH", {a(0.5)}, n(0.46211715726000974)},
      {"SINH", {a(1000)}, e(CE::Num)},
      {"ASINH", {a(1)}, n(0.881373587019543)},
      {"ACOSH", {a(2)}, n(1.3169578969248166)},
      {"ACOSH", {a(0.5)}, e(CE::Num)},
      {"ATANH", {a(0.5)}, n(0.5493061443340549)},
      {"ATANH", {a(1e-10)}, n(1.0000000000000000333e-10)},
      {"ATANH", {a(1)}, e(CE::Num)},
      {"ACOT", {a(0)}, n(kPi / 2)},
      {"ACOT", {a(-1)}, n(3 * kPi / 4)},
      {"ACOTH", {a(2)}, n(0.5493061443340549)},
      {"ACOTH", {a(1)}, e(CE::Num)},
      {"ACOTH", {a(0.5)}, e(CE::Num)},
      {"DEGREES", {a(kPi)}, n(180)},
      {"RADIANS", {a(180)}, n(kPi)},
  });
}

TEST(MathCounting, FactorialsCombinationsDivisors) {
  // 2^53, the first whole number GCD refuses.
  const double two53 = 9007199254740992.0;
  // Fractions are cut first, so FACT of 170.9 is 170! and still fits a double, while 171 does not.
  // COMBINA of 4 and 3 equals COMBIN of 6 and 3, which is 20. In GCD a later #N/A outranks the
  // #NUM! that the earlier -1 would cause. The last LCM row is 2^32 * (2^21 - 1) = 2^53 - 2^32, a
  // large result that is still accepted, whereas 2^53 - 1 with 2^53 - 2 goes far beyond.
  run_cases({
      {"FACT", {a(5)}, n(120)},
      {"FACT", {a(0)}, n(1)},
      {"FACT", {a(170.9)}, n(7.257415615307994e306)},
      {"FACT", {a(171)}, e(CE::Num)},
      {"FACT", {a(-1)}, e(CE::Num)},
      {"FACTDOUBLE", {a(7)}, n(105)},
      {"FACTDOUBLE", {a(8)}, n(384)},
      {"FACTDOUBLE", {a(-1)}, n(1)},
      {"FACTDOUBLE", {a(0)}, n(1)},
      {"FACTDOUBLE", {a(-2)}, e(CE::Num)},
      {"FACTDOUBLE", {a(301)}, e(CE::Num)},
      {"COMBIN", {a(5), a(2)}, n(10)},
      {"COMBIN", {a(60), a(30)}, n(118264581564861424.0)},
      {"COMBIN", {a(1e9), a(2)}, n(499999999500000000.0)},
      {"COMBIN", {a(20000000), a(19999999)}, n(20000000)},
      {"COMBIN", {a(5), a(6)}, e(CE::Num)},
      {"COMBIN", {a(-1), a(0)}, e(CE::Num)},
      {"COMBIN", {a(3e7), a(1.5e7)}, e(CE::Num)},
      {"COMBIN", {a(1e300), a(5e299)}, e(CE::Num)},
      {"COMBINA", {a(4), a(3)}, n(20)},
      {"COMBINA", {a(0), a(0)}, n(1)},
      {"COMBINA", {a(0), a(1)}, e(CE::Num)},
      {"COMBINA", {a(3), a(-1)}, e(CE::Num)},
      {"PERMUT", {a(5), a(2)}, n(20)},
      {"PERMUT", {a(3), a(5)}, e(CE::Num)},
      {"PERMUT", {a(1e300), a(1e300)}, e(CE::Num)},
      {"PERMUT", {a(4), a(0)}, n(1)},
      {"PERMUTATIONA", {a(3), a(2)}, n(9)},
      {"PERMUTATIONA", {a(0), a(0)}, n(1)},
      {"PERMUTATIONA", {a(-1), a(2)}, e(CE::Num)},
      {"GCD", {a(12), a(18)}, n(6)},
      {"GCD", {a(12.9), ra({18, 30})}, n(6)},
      {"GCD", {ref(empty())}, n(0)},
      {"GCD", {a(-1)}, e(CE::Num)},
      {"GCD", {a(two53)}, e(CE::Num)},
      {"GCD", {a(4), a(-1), er(CE::NA)}, e(CE::NA)},
      {"LCM", {a(4), a(6)}, n(12)},
      {"LCM", {a(0), a(5)}, n(0)},
      {"LCM", {ref(empty())}, n(1)},
      {"LCM", {a(two53 - 1), a(two53 - 2)}, e(CE::Num)},
      {"LCM", {a(4294967296.0), a(2097151)}, n(4294967296.0 * 2097151)},
  });
}

TEST(MathSeries, Seriessum) {
  // The first row is 1 * 2 + 2 * 4 + 3 * 8 = 34: the power starts at the second argument and grows
  // by the third with each coefficient. Powers of zero fail as they do in POWER, with #NUM! for
  // exponent 0 and #DIV/0! for a negative one. Text among the coefficients is an error here, not
  // skipped as in SUM.
  run_cases({
      {"SERIESSUM", {a(2), a(1), a(1), ra({1, 2, 3})}, n(34)},
      {"SERIESSUM", {a(-2), a(1), a(1), ra({1, 1})}, n(2)},
      {"SERIESSUM", {a(0), a(0), a(1), ra({1, 2})}, e(CE::Num)},
      {"SERIESSUM", {a(0), a(1), a(1), ra({1, 2})}, n(0)},
      {"SERIESSUM", {a(0), a(-1), a(1), ra({1})}, e(CE::Div0)},
      {"SERIESSUM", {a(-2), a(0.5), a(1), ra({1})}, e(CE::Num)},
      {"SERIESSUM", {a(2), a(1), a(1), ref(arr(1, 2, {num(1), txt("a")}))}, e(CE::Value)},
      {"SERIESSUM", {a(2), a(1), a(1), ref(arr(1, 2, {num(1), err(CE::Ref)}))}, e(CE::Ref)},
      {"SERIESSUM", {a(10), a(400), a(1), ra({1})}, e(CE::Num)},
      {"SERIESSUM", {ref(col({1, 2})), a(1), a(1), ra({1})}, e(CE::Value)},
  });
}

// Replaces just the random source of the fixed test context. Repeated draws return the same
// number, so a result depends on the value given and not on how many draws a function makes.
class RandomCtx : public fn_test::FixedCtx {
 public:
  explicit RandomCtx(double r) : r_(r) {}
  double random() override { return r_; }

 private:
  double r_;
};

TEST(MathRandom, UsesTheCallersRandomNumbers) {
  const auto run = [](double r, std::string_view name, std::vector<Arg> args) {
    RandomCtx ctx(r);
    // The result of lookup is dereferenced unchecked, so name must be one the registry knows.
    return quarn_functions::call(*quarn_functions::lookup(name), args, ctx);
  };
  EXPECT_TRUE(matches(run(0.25, "RAND", {}), n(0.25)));
  EXPECT_TRUE(matches(run(std::numeric_limits<double>::quiet_NaN(), "RAND", {}), e(CE::Num)));
  // Ten whole numbers lie between 1 and 10, so 0.5 gives 1 + floor(0.5 * 10) = 6. A draw of 1.0
  // would lead to 11 by the same sum, and the cases below require it to be held at the upper
  // bound.
  EXPECT_TRUE(matches(run(0.5, "RANDBETWEEN", {a(1), a(10)}), n(6)));
  EXPECT_TRUE(matches(run(0, "RANDBETWEEN", {a(1), a(10)}), n(1)));
  EXPECT_TRUE(matches(run(1.0, "RANDBETWEEN", {a(1), a(10)}), n(10)));
  EXPECT_TRUE(matches(run(5.0, "RANDBETWEEN", {a(1), a(10)}), n(10)));
  EXPECT_TRUE(matches(run(0.9, "RANDBETWEEN", {a(1), a(1)}), n(1)));
  // The bounds are drawn inward to whole numbers: 1.2 rises to 2 and 1.8 falls to 1, which leaves
  // nothing to choose. Below, -3.5 and -1.5 become -3 and -2, and a draw of 0.5 picks the second.
  EXPECT_TRUE(matches(run(0.5, "RANDBETWEEN", {a(1.2), a(1.8)}), e(CE::Num)));
  EXPECT_TRUE(matches(run(0.5, "RANDBETWEEN", {a(-3.5), a(-1.5)}), n(-2)));
}

TEST(MathLifting, SingleValueRowsMapOverArrays) {
  const Value r = call_fn("ABS", {val(arr(2, 2, {num(-1), num(2), num(-3), num(4)}))});
  ASSERT_TRUE(r.is_array());
  EXPECT_EQ(r, arr(2, 2, {num(1), num(2), num(3), num(4)}));
  EXPECT_TRUE(matches(call_fn("ABS", {val(arr(1, 1, {num(-1)}))}), n(1)));
  // A row of two numbers and a column of two digit counts spread into a 2x2 result. Its first row
  // rounds to 0 digits (1 and 3), its second to 1 digit (1.3 and 2.5).
  const Value rounded = call_fn("ROUND", {val(row({1.25, 2.5})), val(col({0, 1}))});
  EXPECT_EQ(rounded, arr(2, 2, {num(1), num(3), num(1.3), num(2.5)}));
}

TEST(MathRoundDir, HelperKeepsTheSignAndHugeNumbers) {
  namespace math = quarn_functions::math;
  // The last argument chooses the direction: true rounds away from zero, false toward it. The pair
  // -1.3 and -1.2 shows that direction is measured from zero, not up or down the number line.
  EXPECT_EQ(math::round_dir(-1.25, 1, true), -1.3);
  EXPECT_EQ(math::round_dir(-1.25, 1, false), -1.2);
  EXPECT_EQ(math::round_dir(1e300, 5, false), 1e300);
  // NaN never equals itself, so it needs isnan where the lines above use EXPECT_EQ.
  EXPECT_TRUE(std::isnan(math::round_dir(std::numeric_limits<double>::quiet_NaN(), 1, true)));
}

}  // namespace
}  // namespace math_functions_test
