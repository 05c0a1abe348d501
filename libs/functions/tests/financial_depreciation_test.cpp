/*
 * Checks the spreadsheet depreciation functions by name, each row pairing a list of arguments with
 * the number or error expected. The rows go to run_cases from math_calls.h, either as a braced
 * list or, for the declining balance group, as a vector filled first. No state passes between the
 * tests, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include <vector>

#include "math_calls.h"

namespace financial_depreciation_test {
namespace {

using namespace math_test;
using CE = CellError;

// SLN is (cost - salvage) / life with no sign check on life: (1 - 5) / -2 gives 2, and a zero life
// is a division error. SYD weights by the years left: 22500 * 10 / 55 = 4090.91 in period 1 and
// 22500 * 1 / 55 = 409.09 in period 10.
TEST(FinancialDepreciation, StraightLineAndDigits) {
  run_cases({
      {"SLN", {a(30000), a(7500), a(10)}, n(2250)},
      {"SLN", {a(1), a(0), a(0)}, e(CE::Div0)},
      {"SLN", {a(1), a(5), a(-2)}, n(2)},
      {"SYD", {a(30000), a(7500), a(10), a(1)}, n(4090.909090909091)},
      {"SYD", {a(30000), a(7500), a(10), a(10)}, n(409.09090909090907)},
      {"SYD", {a(30000), a(7500), a(10), a(11)}, e(CE::Num)},
      {"SYD", {a(30000), a(-1), a(10), a(1)}, e(CE::Num)},
      {"SYD", {a(30000), a(7500), a(10), a(0)}, e(CE::Num)},
  });
}

TEST(FinancialDepreciation, DecliningBalance) {
  // The rate is 1 - 0.1^(1/6) rounded to three decimals, 0.319. Seven months in the first year
  // give 1000000 * 0.319 * 7 / 12 = 186083.33, and the life of 6 spills into a seventh period that
  // holds the other 5 months.
  const std::vector<double> db7 = {186083.33333333334, 259639.41666666666, 176814.44275000002, 120410.63551274998,
                                   81999.64278418274,  55841.75673602846,  15845.098473848071};
  std::vector<Case> cases;
  for (std::size_t p = 0; p < db7.size(); ++p)
    cases.push_back({"DB", {a(1000000), a(100000), a(6), a(static_cast<double>(p + 1)), a(7)}, n(db7[p])});
  cases.push_back({"DB", {a(1000000), a(100000), a(6), a(8), a(7)}, e(CE::Num)});
  // Without a month argument the first year is a full one, so there is no seventh period.
  cases.push_back({"DB", {a(1000000), a(100000), a(6), a(7)}, e(CE::Num)});
  // Period and month are truncated, here to 1 and 7.
  cases.push_back({"DB", {a(1000000), a(100000), a(6), a(1.9), a(7.5)}, n(db7[0])});
  cases.push_back({"DB", {a(0), a(0), a(5), a(1)}, n(0)});
  cases.push_back({"DB", {a(1000), a(100), a(5), a(1), a(0)}, e(CE::Num)});
  cases.push_back({"DB", {a(1000), a(100), a(5), a(1), a(13)}, e(CE::Num)});
  cases.push_back({"DB", {a(1000), a(100), a(5), a(2e7)}, e(CE::Num)});
  cases.push_back({"DDB", {a(2400), a(300), a(3650), a(1)}, n(1.3150684931506476)});
  cases.push_back({"DDB", {a(2400), a(300), a(120), a(1), a(2)}, n(40)});
  cases.push_back({"DDB", {a(2400), a(300), a(10), a(1), a(2)}, n(480)});
  cases.push_back({"DDB", {a(2400), a(300), a(10), a(2), a(1.5)}, n(306.0000000000002)});
  // Book value before period 10 is 2400 * 0.8^9 = 322.12, so the charge is cut to 22.12 to stop at
  // the salvage of 300.
  cases.push_back({"DDB", {a(2400), a(300), a(10), a(10)}, n(22.122547200000156)});
  cases.push_back({"DDB", {a(2400), a(300), a(1), a(1), a(3)}, n(2100)});
  // A factor above the life takes the whole 2100 in period 1 and leaves nothing for period 2.
  cases.push_back({"DDB", {a(2400), a(300), a(2), a(2), a(3)}, n(0)});
  cases.push_back({"DDB", {a(2400), a(300), a(10), a(11)}, e(CE::Num)});
  cases.push_back({"DDB", {a(2400), a(300), a(10), a(1), a(0)}, e(CE::Num)});
  cases.push_back({"VDB", {a(2400), a(300), a(3650), a(0), a(1)}, n(1.3150684931506849)});
  cases.push_back({"VDB", {a(2400), a(300), a(120), a(6), a(18)}, n(396.3060532647509)});
  cases.push_back({"VDB", {a(2400), a(300), a(120), a(6), a(18), a(1.5)}, n(311.8089366582341)});
  // A fractional end takes that share of the period: 2400 * 0.15 * 0.875 = 315.
  cases.push_back({"VDB", {a(2400), a(300), a(10), a(0), a(0.875), a(1.5)}, n(315)});
  cases.push_back({"VDB", {a(2400), a(300), a(10), a(0), a(10)}, n(2100)});
  // The last flag forbids the switch to straight line, so the total is 2400 * (1 - 0.85^10) =
  // 1927.50. The next row allows the switch and reaches the full 2100.
  cases.push_back({"VDB", {a(2400), a(300), a(10), a(0), a(10), a(1.5), b(true)}, n(1927.5014295822657)});
  cases.push_back({"VDB", {a(2400), a(300), a(10), a(0), a(10), a(1.5)}, n(2100)});
  cases.push_back({"VDB", {a(2400), a(300), a(10), a(5), a(4)}, e(CE::Num)});
  cases.push_back({"VDB", {a(2400), a(300), a(10), a(0), a(11)}, e(CE::Num)});
  // The end lies inside the life here, so the error comes from the size of the inputs, not their
  // order.
  cases.push_back({"VDB", {a(2400), a(300), a(2e7), a(0), a(1.5e7)}, e(CE::Num)});
  run_cases(cases);
}

// AMORDEGRC raises the rate 0.15 by a coefficient of 2.5 to 0.375 and rounds to whole units: 900 *
// 134 / 366 gives 330 in period 0, then (2400 - 330) * 0.375 gives 776. AMORLINC stays at 2400 *
// 0.15 = 360. Period 1000000 is still accepted and yields 0, one more is an error.
TEST(FinancialDepreciation, French) {
  run_cases({
      {"AMORLINC", {a(2400), a(39679), a(39813), a(300), a(1), a(0.15), a(1)}, n(360)},
      {"AMORDEGRC", {a(2400), a(39679), a(39813), a(300), a(1), a(0.15), a(1)}, n(776)},
      {"AMORDEGRC", {a(2400), a(39679), a(39813), a(300), a(0), a(0.15), a(1)}, n(330)},
      {"AMORLINC", {a(2400), a(39679), a(39813), a(300), a(1), a(0), a(1)}, e(CE::Num)},
      {"AMORDEGRC", {a(2400), a(39679), a(39813), a(300), a(1), a(0), a(1)}, e(CE::Num)},
      {"AMORDEGRC", {a(2400), a(39679), a(39813), a(300), a(1000001), a(0.15), a(1)}, e(CE::Num)},
      {"AMORDEGRC", {a(2400), a(39679), a(39813), a(300), a(1000000), a(0.15), a(1)}, n(0)},
      {"AMORLINC", {a(2400), a(39813), a(39679), a(300), a(1), a(0.15), a(1)}, e(CE::Num)},
      {"AMORLINC", {a(2400), a(39679), a(39813), a(300), a(1), a(0.15), a(5)}, e(CE::Num)},
      {"AMORLINC", {a(2400), a(-1), a(39813), a(300), a(1), a(0.15), a(1)}, e(CE::Num)},
  });
}

}  // namespace
}  // namespace financial_depreciation_test
