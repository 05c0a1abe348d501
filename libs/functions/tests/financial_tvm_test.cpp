/*
 * Runs the financial worksheet functions by name and checks their results. Most tests are tables
 * of a function name, its arguments and the expected number or error, handed to run_cases; the
 * rest use call_fn and inspect the value themselves. Closed formulas and well-behaved solver runs
 * are pinned to many digits, awkward solver starts are checked to 1e-9, and extreme arguments only
 * for ending in a finite number or an error. Signs follow cash flow: money received is positive,
 * money paid is negative.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "math_calls.h"

namespace financial_tvm_test {
namespace {

using namespace math_test;
using CE = CellError;

TEST(FinancialTvm, Annuities) {
  // Rate 0 needs its own limit, 1000 / 10 = 100, and 1e-300 must reach it too, because 1 + 1e-300
  // rounds to 1 and a plain power form would divide zero by zero. IPMT accepts periods from 1 to
  // the term, so 0.5 and 4 of 3 fail. NPER has no answer when interest outruns the payment: 10% of
  // 2000 is 200 against 100 paid.
  run_cases({
      {"PMT", {a(0.08 / 12), a(10), a(10000)}, n(-1037.0320893591522)},
      {"PMT", {a(0), a(10), a(1000)}, n(-100)},
      {"PMT", {a(0.1), a(10), a(1000), a(0), a(1)}, n(-147.95035898410146)},
      {"PMT", {a(0.1), a(10), a(1000), omitted(), a(1)}, n(-147.95035898410146)},
      {"PMT", {a(0.1), a(10), a(1000), a(0), a(2)}, n(-147.95035898410146)},
      {"PMT", {a(0.1), a(10), a(1000), a(0), a(-1)}, n(-147.95035898410146)},
      {"PMT", {a(0.1), a(0), a(1000)}, e(CE::Num)},
      {"PMT", {a(-1), a(10), a(1000)}, e(CE::Num)},
      {"PMT", {a(-2), a(10), a(1000)}, e(CE::Num)},
      // A rate just above -1: the annuity factor is tiny, the payment finite.
      {"PMT", {a(-0.999), a(2), a(1000)}, any_number()},
      {"PMT", {a(1e-300), a(10), a(1000)}, n(-100)},
      {"PMT", {s("10%"), a(10), a(1000), a(0), a(1)}, n(-147.95035898410146)},
      {"PMT", {s("ten"), a(10), a(1000)}, e(CE::Value)},
      {"PMT", {a(0.1), er(CE::NA), a(1000)}, e(CE::NA)},
      {"IPMT", {a(0.1 / 12), a(1), a(36), a(8000)}, n(-66.66666666666667)},
      // Here and below, figures within a unit in the last place of the exact
      // value on these doubles (the plain power forms were a few units off).
      {"IPMT", {a(0.1), a(3), a(3), a(8000)}, n(-292.4471299093656)},
      {"IPMT", {a(0.1), a(1), a(3), a(8000), a(0), a(1)}, n(0)},
      {"IPMT", {a(0), a(2), a(3), a(8000)}, n(0)},
      {"IPMT", {a(0.1), a(0.5), a(3), a(8000)}, e(CE::Num)},
      {"IPMT", {a(0.1), a(4), a(3), a(8000)}, e(CE::Num)},
      {"IPMT", {a(0.1), a(1.5), a(3), a(8000)}, any_number()},
      {"IPMT", {a(0.1), a(1), a(0), a(8000)}, e(CE::Num)},
      {"PPMT", {a(0.1 / 12), a(1), a(24), a(2000)}, n(-75.62318600836635)},
      {"PV", {a(0.08 / 12), a(240), a(500)}, n(-59777.14585118803)},
      {"PV", {a(0), a(10), a(-100)}, n(1000)},
      {"PV", {a(-1), a(10), a(100)}, e(CE::Num)},
      // The exact value on these doubles; the plain power form gave
      // 2581.4033740601362.
      {"FV", {a(0.06 / 12), a(10), a(-200), a(-500), a(1)}, n(2581.403374060179)},
      {"FV", {a(0), a(10), a(-100), a(-1000)}, n(2000)},
      {"FV", {a(0.1), a(1e6), a(-1)}, e(CE::Num)},
      {"NPER", {a(0.01), a(-100), a(1000)}, n(10.58864445942323)},
      {"NPER", {a(0), a(0), a(1000)}, e(CE::Num)},
      {"NPER", {a(0.1), a(-100), a(2000)}, e(CE::Num)},
      {"NPER", {a(0), a(-100), a(1000)}, n(10)},
      {"NPER", {a(-1), a(-100), a(1000)}, e(CE::Num)},
      {"ISPMT", {a(0.1 / 12), a(1), a(36), a(8000000)}, n(-64814.81481481482)},
      {"ISPMT", {a(0.1), a(1), a(0), a(100)}, e(CE::Div0)},
  });
}

TEST(FinancialTvm, Rate) {
  // The first two results differ only near the sixteenth decimal, because the iteration stops at a
  // slightly different point for each starting guess. Changing the default guess or the stopping
  // rule can therefore move these digits. The last case has a closed form to check against: 100
  // doubling in 10 periods gives 2^(1/10) - 1 = 0.07177.
  run_cases({
      {"RATE", {a(48), a(-200), a(8000)}, n(0.0077014724882022685)},
      {"RATE", {a(48), a(-200), a(8000), a(0), a(0), a(0)}, n(0.007701472488202069)},
      // An empty guess reads as 0, not as the default 0.1.
      {"RATE", {a(48), a(-200), a(8000), omitted(), omitted(), omitted()}, n(0.007701472488202069)},
      {"RATE", {a(0), a(-200), a(8000)}, e(CE::Num)},
      {"RATE", {a(10), a(100), a(1000)}, e(CE::Num)},
      {"RATE", {a(10), a(0), a(-100), a(200)}, n(0.07177346253629313)},
  });
}

TEST(FinancialTvm, CumulativeAndConversions) {
  // The monthly rate is 0.0075, so the first month's interest on 125000 is 937.5, the figure
  // expected for periods 1 to 1.
  const Arg r = a(0.09 / 12);
  // Counts are truncated before use: 360.9 acts as 360, 4.9 as 4, and a DOLLARDE fraction of 0.5
  // becomes 0 and gives #DIV/0!. Unlike PMT, CUMIPMT refuses a payment type of 2. DOLLARDE reads
  // as many decimals as the fraction needs, so 1.1 over 32 means 1 + 10/32 = 1.3125. A blank in a
  // FVSCHEDULE array is a rate of 0: 1.09 * 1 * 1.1 = 1.199.
  run_cases({
      {"CUMIPMT", {r, a(360), a(125000), a(13), a(24), a(0)}, n(-11135.232130750841)},
      {"CUMPRINC", {r, a(360), a(125000), a(13), a(24), a(0)}, n(-934.1071234208981)},
      {"CUMIPMT", {r, a(360), a(125000), a(1), a(1), a(0)}, n(-937.5)},
      {"CUMIPMT", {r, a(360.9), a(125000), a(13), a(24), a(0)}, n(-11135.232130750841)},
      {"CUMIPMT", {r, a(360), a(125000), a(13), a(24), a(2)}, e(CE::Num)},
      {"CUMIPMT", {r, a(360), a(125000), a(0), a(24), a(0)}, e(CE::Num)},
      {"CUMIPMT", {r, a(360), a(125000), a(13), a(361), a(0)}, e(CE::Num)},
      {"CUMIPMT", {a(0), a(360), a(125000), a(13), a(24), a(0)}, e(CE::Num)},
      {"CUMIPMT", {r, a(2e7), a(125000), a(1), a(1.5e7), a(0)}, e(CE::Num)},
      {"CUMIPMT", {r, a(2e15), a(125000), a(1), a(2), a(0)}, e(CE::Num)},
      {"EFFECT", {a(0.0525), a(4)}, n(0.05354266737075805)},
      {"EFFECT", {a(0.0525), a(4.9)}, n(0.05354266737075805)},
      {"EFFECT", {a(0.0525), a(0.5)}, e(CE::Num)},
      {"EFFECT", {a(0), a(4)}, e(CE::Num)},
      {"NOMINAL", {a(0.053543), a(4)}, n(0.05250031986835587)},
      {"PDURATION", {a(0.025), a(2000), a(2200)}, n(3.8598661626226454)},
      {"PDURATION", {a(0), a(2000), a(2200)}, e(CE::Num)},
      // The exact value on these doubles; the plain power form gave
      // 0.0009933073762913303.
      {"RRI", {a(96), a(10000), a(11000)}, n(0.0009933073762913949)},
      {"RRI", {a(2), a(-1), a(4)}, e(CE::Num)},
      {"RRI", {a(96), a(0), a(11000)}, e(CE::Num)},
      {"DOLLARDE", {a(1.02), a(16)}, n(1.125)},
      {"DOLLARDE", {a(-1.02), a(16)}, n(-1.125)},
      {"DOLLARDE", {a(1.1), a(32)}, n(1.3125000000000002)},
      {"DOLLARFR", {a(1.125), a(16)}, n(1.02)},
      {"DOLLARFR", {a(1.125), a(32)}, n(1.04)},
      {"DOLLARDE", {a(1.1), a(0.5)}, e(CE::Div0)},
      {"DOLLARDE", {a(1.1), a(-0.5)}, e(CE::Div0)},
      {"DOLLARDE", {a(1.1), a(-1)}, e(CE::Num)},
      {"DOLLARDE", {a(1.5), a(10)}, n(1.5)},
      {"DOLLARDE", {a(1.5), a(1)}, n(1.5)},
      {"FVSCHEDULE", {a(1), ra({0.09, 0.11, 0.1})}, n(1.3308900000000004)},
      {"FVSCHEDULE", {a(1), val(arr(1, 3, {num(0.09), empty(), num(0.1)}))}, n(1.199)},
      {"FVSCHEDULE", {a(1), val(arr(1, 2, {num(0.09), txt("x")}))}, e(CE::Value)},
      {"FVSCHEDULE", {a(1), val(arr(1, 2, {num(0.09), err(CE::NA)}))}, e(CE::NA)},
      {"FVSCHEDULE", {a(100), a(0.5)}, n(150)},
  });
}

// A rate lifted over an array gives an array of payments.
TEST(FinancialTvm, LiftsOverArrays) {
  const Value got = call_fn("PMT", {ra({0, 0.1}), a(10), a(1000)});
  ASSERT_TRUE(got.is_array());
  // The size has to be settled first, since elements 0 and 1 are read below.
  ASSERT_EQ(got.as_array().data().size(), 2u);
  EXPECT_TRUE(matches(got.as_array().data()[0], n(-100)));
  ASSERT_TRUE(got.as_array().data()[1].is_number());
  // This is the end-of-period payment; dividing it by 1.1 gives the start-of-period figure in the
  // Annuities table.
  EXPECT_NEAR(got.as_array().data()[1].as_number(), -162.745394882513, 1e-9);
  // PMT takes three to five arguments. Two or six give #VALUE! as a result.
  EXPECT_TRUE(matches(call_fn("PMT", {a(0.1), a(10)}), e(CE::Value)));
  EXPECT_TRUE(matches(call_fn("PMT", {a(0.1), a(10), a(1), a(0), a(0), a(0)}), e(CE::Value)));
}

TEST(FinancialCashFlows, PeriodicFlows) {
  // NPV discounts its first flow by a whole period, so a lone 110 at 10% is worth 100. An array is
  // spliced into the sequence in place, text in a range is skipped, and text given directly is an
  // error. IRR needs flows of both signs. MIRR without income has a final value of 0 and so
  // returns -1, while without an outlay it would divide by zero.
  run_cases({
      {"NPV", {a(0.1), a(-10000), a(3000), a(4200), a(6800)}, n(1188.4434123352207)},
      {"NPV", {a(0.1), ra({-10000, 3000}), a(4200), a(6800)}, n(1188.4434123352207)},
      {"NPV", {a(-1), a(100)}, e(CE::Div0)},
      {"NPV", {a(0.1), a(100), s("abc")}, e(CE::Value)},
      {"NPV", {a(0.1), ref(arr(1, 2, {num(110), txt("abc")}))}, n(100)},
      {"NPV", {a(0.1), ref(arr(1, 2, {num(110), err(CE::Div0)}))}, e(CE::Div0)},
      {"IRR", {ra({-70000, 12000, 15000, 18000, 21000, 26000})}, n(0.08663094803653167)},
      {"IRR", {ra({-70000, 12000, 15000, 18000, 21000})}, n(-0.021244848273410933)},
      {"IRR", {ra({-70000, 12000, 15000}), a(-0.1)}, n(-0.44350694133474056)},
      {"IRR", {ra({-1, -2})}, e(CE::Num)},
      {"IRR", {ra({1, 2})}, e(CE::Num)},
      {"IRR", {ra({0, 0})}, e(CE::Num)},
      {"IRR", {val(arr(1, 2, {num(-100), err(CE::NA)}))}, e(CE::NA)},
      {"MIRR", {ra({-120000, 39000, 30000, 21000, 37000, 46000}), a(0.1), a(0.12)}, n(0.1260941303659051)},
      {"MIRR", {ra({-1, -2}), a(0.1), a(0.1)}, n(-1)},
      {"MIRR", {ra({1, 2}), a(0.1), a(0.1)}, e(CE::Div0)},
      {"MIRR", {ra({5}), a(0.1), a(0.1)}, e(CE::Div0)},
  });
}

// Rates found to the solvers' tolerance rather than to the last digit.
TEST(FinancialCashFlows, SolverTolerance) {
  struct C {
    std::string_view name;
    std::vector<Arg> args;
    double want;
  };
  // Each expected rate can be worked out by hand. Skipped text takes up no period: -100 and 110
  // stay one period apart and give 0.1, where a gap would give about 0.0488. The single-period
  // RATE case solves 100 * (1 + r) = 0.1, hence -0.999. For the last one, 8000 * 0.025 = 200 is
  // exactly the payment.
  const std::vector<C> cases = {
      {"IRR", {val(arr(1, 3, {num(-100), txt("x"), num(110)}))}, 0.1},
      // A guess at or beyond -1 falls through to the other starting points.
      {"IRR", {ra({-100, 110}), a(-1)}, 0.1},
      {"IRR", {ra({-100, 110}), a(-5)}, 0.1},
      // A rate near -1: almost everything is lost.
      {"IRR", {ra({-100, 0.001})}, -0.99999},
      {"XIRR", {ra({-100, 110}), ra({0, 365})}, 0.1},
      {"XIRR", {ra({-100, 110}), ra({0, 365}), a(-0.999)}, 0.1},
      {"RATE", {a(1), a(0), a(-100), a(0.1)}, -0.999},
      // Newton steps from the guess crowd against -1, where the payments
      // are still 200 short; the interest-only rate is the answer.
      {"RATE", {a(3300), a(-200), a(8000)}, 0.025},
  };
  // The loop must bind by reference, because the messages compute the case index from the
  // element's address.
  for (const C& c : cases) {
    const Value got = call_fn(c.name, c.args);
    // A result that is not a number ends the whole test here, before as_number is called on it.
    ASSERT_TRUE(got.is_number()) << c.name << " case " << (&c - cases.data()) << ": " << show(got);
    EXPECT_NEAR(got.as_number(), c.want, 1e-9) << c.name << " case " << (&c - cases.data());
  }
}

TEST(FinancialCashFlows, DatedFlows) {
  const Arg flows = ra({-10000, 2750, 4250, 3250, 2750});
  // The first date is the base for discounting and no later one may precede it, which is why 39447
  // fails below. Exponents are days / 365.
  const Arg dates = ra({39448, 39508, 39751, 39859, 39904});
  // Dates lose their fraction, so 39448.7 counts as 39448, and text that reads as a date is
  // converted. The dates 39448 and 39813 lie 365 days apart, so two flows of 100 at 10% give 100 +
  // 100 / 1.1 = 190.909.
  run_cases({
      {"XNPV", {a(0.09), flows, dates}, n(2086.6476020315354)},
      {"XIRR", {flows, dates}, n(0.37336253351883125)},
      {"XNPV", {a(0.09), flows, ra({39448.7, 39508, 39751, 39859, 39904})}, n(2086.6476020315354)},
      {"XNPV", {a(0.09), flows, val(arr(1, 5, {txt("1/1/2008"), num(39508), num(39751), num(39859), num(39904)}))},
       n(2086.6476020315354)},
      {"XNPV", {a(0.09), flows, val(arr(1, 5, {txt("soon"), num(39508), num(39751), num(39859), num(39904)}))},
       e(CE::Value)},
      {"XNPV", {a(0.09), flows, ra({39448, 39508, 39751, 39859})}, e(CE::Num)},
      {"XNPV", {a(0.09), flows, ra({39448, 39508, 39447, 39859, 39904})}, e(CE::Num)},
      // Later dates need not be in order.
      {"XNPV", {a(0.09), ra({-10000, 2750, 4250}), ra({39448, 39751, 39508})}, any_number()},
      {"XNPV", {a(0.09), val(arr(1, 2, {num(-10), empty()})), ra({39448, 39508})}, e(CE::Value)},
      {"XNPV", {a(0.09), val(arr(1, 2, {num(-10), err(CE::Ref)})), ra({39448, 39508})}, e(CE::Ref)},
      {"XNPV", {a(-1), flows, dates}, e(CE::Num)},
      // XNPV takes flows of one sign, XIRR does not.
      {"XNPV", {a(0.1), ra({100, 100}), ra({39448, 39813})}, n(190.9090909090909)},
      {"XIRR", {ra({100, 100}), ra({39448, 39813})}, e(CE::Num)},
      {"XIRR", {ra({-100, 110}), ra({-1, 365})}, e(CE::Num)},
  });
}

// Extreme arguments end in a number or an error value, never in a hang or
// undefined behaviour.
TEST(FinancialRobustness, HugeAndNegativeArguments) {
  // No expected values are listed, because only the kind of result is checked. A new entry needs
  // just a name and its arguments.
  const std::vector<std::pair<std::string_view, std::vector<Arg>>> calls = {
      {"PMT", {a(1e-20), a(1e20), a(1000)}},
      {"PMT", {a(1e300), a(1e300), a(1e300)}},
      {"PV", {a(-0.999999), a(1e6), a(1)}},
      {"FV", {a(1e10), a(-1e10), a(1)}},
      {"NPER", {a(-0.5), a(-1), a(1e300)}},
      {"RATE", {a(1e10), a(-1), a(1000)}},
      {"RATE", {a(0.5), a(-1e300), a(1e300), a(1e300), a(1), a(-7)}},
      {"IRR", {ra({-1e300, 1e300, -1e300, 1e300})}},
      {"XIRR", {ra({-1, 1e300}), ra({0, 2958465})}},
      {"XIRR", {ra({-1e-300, 1}), ra({0, 1})}},
      {"CUMIPMT", {a(0.01), a(1e15), a(1), a(1e15 - 5), a(1e15), a(0)}},
      {"DB", {a(1e300), a(1), a(1e7), a(1e7)}},
      {"VDB", {a(1e300), a(0), a(1e7), a(0), a(1e7), a(1e-300)}},
      {"AMORDEGRC", {a(1e300), a(0), a(2958465), a(0), a(1e6), a(1e-9), a(1)}},
      {"DOLLARDE", {a(-1e300), a(1e300)}},
      {"EUROCONVERT", {a(-1e300), s("EUR"), s("ITL"), b(false), a(1e300)}},
      {"PRICE", {a(0), a(2958465), a(1e300), a(1e300), a(1e300), a(4), a(1)}},
      {"YIELD", {a(0), a(2958465), a(0), a(1e-300), a(1e300), a(4), a(1)}},
      {"ACCRINT", {a(0), a(2958465), a(2958465), a(1e300), a(1e300), a(1), a(1), b(false)}},
      {"ODDFYIELD", {a(1000), a(2958465), a(1), a(2000), a(1e300), a(1e-300), a(1e300), a(4), a(1)}},
      {"ODDLYIELD", {a(2958000), a(2958465), a(1), a(0), a(1e300), a(1e300), a(1), a(3)}},
      {"COUPNUM", {a(0), a(2958465), a(4), a(1)}},
  };
  for (const auto& [name, args] : calls) {
    const Value got = call_fn(name, args);
    // A failed expectation lets the loop go on, so one run reports every call that misbehaves.
    EXPECT_TRUE(got.is_number() || got.is_error()) << name << ": " << show(got);
    if (got.is_number()) {
      // An overflow inside a formula has to surface as an error value; infinity or NaN would still
      // pass as a number above.
      EXPECT_TRUE(std::isfinite(got.as_number())) << name;
    }
  }
}

}  // namespace
}  // namespace financial_tvm_test
