/*
 * Compares the four Bessel worksheet functions with high-precision reference values and checks
 * their domain limits. Numeric cases go through run_near, which calls the function by name and
 * allows an error scaled to the expected value. Results that must be exact, such as zeros and
 * error codes, are compared separately. The arguments are chosen to reach tiny, huge, near-zero
 * and high-order inputs, where a method can lose digits or overflow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "functions/engineering/bessel.h"
#include "value_cases.h"

namespace engineering_bessel_test {
namespace {

using namespace value_cases;
using CE = CellError;
namespace bessel = quarn_functions::engineering::bessel;

// A reference value (40-digit arithmetic) and how close the result must
// come: relative to the value, or absolute where the function crosses
// zero nearby and only an absolute error is meaningful.
struct Near {
  std::string_view name;
  double x;
  double n;
  double want;
  // Cases that lose more digits, such as large arguments, give a looser value of their own.
  double rel = 1e-13;
  double abs = 0;
};

void run_near(const std::vector<Near>& cases) {
  for (const Near& c : cases) {
    const Value got = call_fn(c.name, {a(c.x), a(c.n)});
    // A result that isn't a number leaves run_near at once, so the remaining cases of that list
    // aren't tried, but the calling test goes on.
    ASSERT_TRUE(got.is_number()) << c.name << "(" << c.x << ", " << c.n << "): " << dump(got);
    const double g = got.as_number();
    // The larger allowance wins. For a wanted 0.0927 with rel 1e-12 and abs 0 the result may be
    // off by about 9.3e-14.
    const double tol = std::fmax(c.rel * std::fabs(c.want), c.abs);
    EXPECT_LE(std::fabs(g - c.want), tol) << c.name << "(" << c.x << ", " << c.n << ") = " << show(got) << ", want "
                                          << c.want;
  }
}

// Odd orders change sign with x, so order 1 at -1.9 is the negative of its value at 1.9. A
// fractional order is cut, so 2.9 gives the same value as 2.
TEST(EngBessel, FirstKind) {
  run_near({
      {"BESSELJ", 1.9, 2, 0.32992572769238724},
      {"BESSELJ", 1.9, 1, 0.58115707271343407},
      {"BESSELJ", -1.9, 1, -0.58115707271343407},
      {"BESSELJ", 1.9, 2.9, 0.32992572769238724},
      {"BESSELJ", 0, 0, 1},
      {"BESSELJ", -3.5, 5, -0.080441986647991782},
      {"BESSELJ", 5, 7, 0.053376410155890715},
      {"BESSELJ", 10, 10, 0.20748610663335886},
      {"BESSELJ", 50, 3, 0.092734804061634432, 1e-12},
      {"BESSELJ", 2500.5, 7, 0.01328168453770492, 1e-10},
      // Far below the order the values are tiny and still exact to the digit.
      {"BESSELJ", 0.2, 10, 2.7532277551302913e-17},
      {"BESSELJ", 1, 30, 3.4828697942514829e-42},
      {"BESSELJ", 7, 30, 5.3172607940100177e-17, 1e-12},
      {"BESSELJ", 100, 150, 2.7229021718820481e-16, 1e-11},
      // Beyond four million points: the asymptotic expansion, and the
      // recurrence from J_0 and J_1 for orders it cannot reach.
      {"BESSELJ", 3e6, 0, -0.00013053162249034237, 1e-9},
      {"BESSELJ", 3e6, 1, -0.00044177834435523118, 1e-9},
      {"BESSELJ", 3e6, 3, 0.00044177851839700181, 1e-9},
      {"BESSELJ", -2e6, 20, 3.9669130838453559e-5, 1e-8},
      {"BESSELJ", 3e6, 5000, -0.00030986115470591284, 1e-7},
  });
  // A wanted 0 would make the relative tolerance 0 as well, so the exact zero is compared as text.
  EXPECT_EQ(show(call_fn("BESSELJ", {a(0), a(3)})), "0.0");
}

// Near zero order 0 follows the logarithm of x while order 1 behaves like -2 / (pi * x), which
// gives about -6.37e59 at 1e-60. These cases catch a series that overflows or cancels there.
TEST(EngBessel, SecondKind) {
  run_near({
      {"BESSELY", 2.5, 1, 0.1459181379667858},
      {"BESSELY", 1, 0, 0.088256964215676958},
      {"BESSELY", 10, 0, 0.055671167283599391, 1e-12},
      {"BESSELY", 1e-5, 0, -7.4031602837019701},
      {"BESSELY", 1e-5, 1, -63661.977275365485},
      {"BESSELY", 1e-60, 0, -88.026076160640016},
      {"BESSELY", 1e-60, 1, -6.3661977236758134e+59},
      {"BESSELY", 25, 0, -0.12724943226800614, 1e-12},
      {"BESSELY", 25.5, 1, -0.1453610587230494, 1e-12},
      {"BESSELY", 30, 40, -33.393668907330314, 1e-12},
      {"BESSELY", 0.5, 10, -121963623349.56963},
      {"BESSELY", 1000, 3, 0.024765269345790949, 1e-12},
  });
}

// The arguments of 700 bring results near both ends of the double range, about 1.5e302 and
// 4.7e-306, without leaving it. For tiny x, BESSELK of order 1 approaches 1 / x, so 1e-10 gives
// 1e10.
TEST(EngBessel, ModifiedKinds) {
  run_near({
      {"BESSELI", 1.5, 1, 0.98166642857790759},
      {"BESSELI", -1.5, 1, -0.98166642857790759},
      {"BESSELI", 0, 0, 1},
      {"BESSELI", 10, 0, 2815.7166284662545},
      {"BESSELI", 700, 0, 1.5295933476718737e+302, 1e-12},
      {"BESSELI", 0.1, 50, 2.9204288716210105e-130, 1e-12},
      {"BESSELI", 30, 5, 512151465476.93497},
      {"BESSELI", -2, 3, -0.21273995923985266},
      {"BESSELK", 1.5, 1, 0.27738780045684382},
      {"BESSELK", 1, 0, 0.42102443824070833},
      {"BESSELK", 1e-10, 1, 10000000000.0},
      {"BESSELK", 0.01, 0, 4.721244730161095},
      {"BESSELK", 100, 2, 4.7502253038886402e-45, 1e-12},
      {"BESSELK", 700, 0, 4.6697764316853769e-306, 1e-12},
      {"BESSELK", 5, 20, 482700052.06214847, 1e-12},
      {"BESSELK", 1e-300, 0, 690.8914594138721},
  });
  EXPECT_EQ(show(call_fn("BESSELI", {a(0), a(2)})), "0.0");
}

// Orders run from 0 to 100000 after the fraction is cut, so -0.5 counts as 0 and is accepted. A
// bad x is reported before a bad order. Results too large for a double give #NUM!, whereas BESSELK
// at 1000 is too small for one and gives 0.
TEST(EngBessel, DomainAndArguments) {
  run({
      {"BESSELY", {a(0), a(0)}, e(CE::Num)},
      {"BESSELY", {a(-1), a(1)}, e(CE::Num)},
      {"BESSELK", {a(0), a(1)}, e(CE::Num)},
      {"BESSELJ", {a(1), a(-1)}, e(CE::Num)},
      {"BESSELJ", {a(1), a(100001)}, e(CE::Num)},
      {"BESSELI", {a(1), a(-0.5)}, n(1.2660658777520082)},
      {"BESSELJ", {s("x"), a(-1)}, e(CE::Value)},
      {"BESSELJ", {a(1), er(CE::NA)}, e(CE::NA)},
      {"BESSELI", {a(1e10), a(0)}, e(CE::Num)},
      {"BESSELK", {a(1e-300), a(2)}, e(CE::Num)},
      {"BESSELY", {a(1e-300), a(3)}, e(CE::Num)},
      {"BESSELK", {a(1000), a(0)}, n(0)},
  });
  // The largest order is taken, and every method ends in bounded time.
  for (const char* fn : {"BESSELJ", "BESSELY", "BESSELI", "BESSELK"}) {
    const Value got = call_fn(fn, {a(3), a(100000)});
    // as_error is reached only when the value isn't a number, so the order of the two conditions
    // matters.
    EXPECT_TRUE(got.is_number() || got.as_error() == CE::Num) << fn;
  }
  EXPECT_EQ(show(call_fn("BESSELJ", {a(3), a(100000)})), "0.0");
  // Calls the function directly with an argument far above the largest order; only a finite result
  // is required.
  EXPECT_TRUE(std::isfinite(bessel::j_n(1.8e6, 100000)));
}

}  // namespace
}  // namespace engineering_bessel_test
