/*
 * Checks the functions for discounted securities, treasury bills and bonds, including bonds with
 * an odd first or last period. Most rows pair raw date serials and rates with an expected number
 * or error through run_cases. Where a yield function inverts a price function, the test instead
 * feeds the computed price back with otherwise equal arguments and expects the starting yield.
 * Rows that expect any_number() only require that a limiting or long-running input still gives a
 * number.
 */
#include <gtest/gtest.h>

#include <vector>

#include "math_calls.h"

namespace financial_securities_test {
namespace {

using namespace math_test;
using CE = CellError;

// Stands for a par argument that is given but empty. It is read as 0 and rejected, whereas
// omitted() selects the default par of 1000.
Arg blank_cell() { return ref(empty()); }

// The rates are simple interest over the year fraction. DISC gives 0.02025 * 365 / 141 = 0.05242,
// relative to redemption, while YIELDDISC divides the gain by the price paid. RECEIVED is 1000000
// / (1 - 0.0575 * 90 / 360); a discount of 4 makes that divisor exactly zero, which is an error.
// Date fractions are dropped, and the text price is reported before the bad basis.
TEST(FinancialSecurities, Discounted) {
  run_cases({
      {"DISC", {a(39107), a(39248), a(97.975), a(100), a(1)}, n(0.05242021276595771)},
      {"PRICEDISC", {a(39494), a(39508), a(0.0525), a(100), a(2)}, n(99.79583333333333)},
      {"YIELDDISC", {a(39494), a(39508), a(99.795), a(100), a(2)}, n(0.052822571986860085)},
      {"INTRATE", {a(39493), a(39583), a(1000000), a(1014420), a(2)}, n(0.05768)},
      {"RECEIVED", {a(39493), a(39583), a(1000000), a(0.0575), a(2)}, n(1014584.6544071021)},
      {"RECEIVED", {a(39493), a(39583), a(1000000), a(4), a(2)}, e(CE::Num)},
      {"DISC", {a(39107), a(39107), a(97.975), a(100)}, e(CE::Num)},
      {"DISC", {a(39107), a(39248), a(0), a(100)}, e(CE::Num)},
      {"DISC", {a(39107), a(39248), a(97.975), a(100), a(5)}, e(CE::Num)},
      {"DISC", {a(39107.9), a(39248.2), a(97.975), a(100), a(1)}, n(0.05242021276595771)},
      {"DISC", {a(39107), a(39248), s("x"), a(100), a(5)}, e(CE::Value)},
  });
}

// Bills count actual days over 360: 100 * (1 - 0.09 * 62 / 360) = 98.45, and a discount of 6 fails
// because the price would be negative. TBILLEQ uses 365 * 0.0914 / (360 - 0.0914 * 62) for the
// 62-day bill. For 335 days that formula would give 0.05317; the expected 0.05254 comes from
// half-yearly compounding over a 365-day year.
TEST(FinancialSecurities, TreasuryBills) {
  run_cases({
      {"TBILLPRICE", {a(39538), a(39600), a(0.09)}, n(98.45)},
      {"TBILLYIELD", {a(39538), a(39600), a(98.45)}, n(0.09141696292534264)},
      {"TBILLEQ", {a(39538), a(39600), a(0.0914)}, n(0.09415149356594302)},
      {"TBILLEQ", {a(39448), a(39783), a(0.05)}, n(0.052539934540441584)},
      // At most a year: from 29 February 2008 to 28 February 2009.
      {"TBILLPRICE", {a(39507), a(39872), a(0.01)}, any_number()},
      {"TBILLPRICE", {a(39507), a(39873), a(0.01)}, e(CE::Num)},
      {"TBILLPRICE", {a(39522), a(39887), a(0.01)}, any_number()},
      {"TBILLPRICE", {a(39522), a(39888), a(0.01)}, e(CE::Num)},
      {"TBILLPRICE", {a(39538), a(39600), a(0)}, e(CE::Num)},
      {"TBILLPRICE", {a(39538), a(39600), a(6)}, e(CE::Num)},
      {"TBILLYIELD", {a(39600), a(39538), a(98.45)}, e(CE::Num)},
  });
}

// PRICEMAT discounts par plus all interest from issue, then takes off the interest accrued by
// settlement. In the first row the 30/360 counts are 152, 58 and 94 days: 102.5756 / (1 + 0.061 *
// 58 / 360) - 1.5928 = 99.9845. ACCRINTM earns 100 a year here, so 75 / 365 gives 20.548, and
// without a basis the 30/360 count of 74 days applies.
TEST(FinancialSecurities, InterestAtMaturity) {
  run_cases({
      {"PRICEMAT", {a(39493), a(39551), a(39397), a(0.061), a(0.061), a(0)}, n(99.98449887555694)},
      {"YIELDMAT", {a(39522), a(39755), a(39394), a(0.0625), a(100.0123), a(0)}, n(0.06095433369153868)},
      {"PRICEMAT", {a(39493), a(39551), a(39493), a(0.061), a(0.061), a(0)}, e(CE::Num)},
      {"YIELDMAT", {a(39522), a(39755), a(39394), a(0.0625), a(0), a(0)}, e(CE::Num)},
      {"ACCRINTM", {a(39539), a(39614), a(0.1), a(1000), a(3)}, n(20.54794520547945)},
      {"ACCRINTM", {a(39539), a(39614), a(0.1), omitted(), a(3)}, n(20.54794520547945)},
      {"ACCRINTM", {a(39539), a(39614), a(0.1), blank_cell(), a(3)}, e(CE::Num)},
      {"ACCRINTM", {a(39539), a(39614), a(0.1)}, n(100 * (74.0 / 360))},
      {"ACCRINTM", {a(39614), a(39539), a(0.1)}, e(CE::Num)},
  });
}

TEST(FinancialSecurities, CouponBonds) {
  run_cases({
      {"PRICE", {a(39493), a(43054), a(0.0575), a(0.065), a(100), a(2), a(0)}, n(94.63436162132213)},
      {"YIELD", {a(39493), a(42689), a(0.0575), a(95.04287), a(100), a(2), a(0)}, n(0.0650000068807548)},
      {"YIELD", {a(39493), a(39583), a(0.0575), a(99.5), a(100), a(2), a(0)}, n(0.0767801857585145)},
      {"DURATION", {a(43282), a(54058), a(0.08), a(0.09), a(2), a(1)}, n(10.919145281591925)},
      {"MDURATION", {a(39448), a(42370), a(0.08), a(0.09), a(2), a(1)}, n(5.735669813918838)},
      {"PRICE", {a(39493), a(39493), a(0.0575), a(0.065), a(100), a(2)}, e(CE::Num)},
      {"PRICE", {a(39493), a(43054), a(0.0575), a(0.065), a(100), a(3)}, e(CE::Num)},
      {"PRICE", {a(39493), a(43054), a(0.0575), a(0.065), a(0), a(2)}, e(CE::Num)},
      {"PRICE", {a(39493), a(43054), a(-0.01), a(0.065), a(100), a(2)}, e(CE::Num)},
      {"YIELD", {a(39493), a(43054), a(0.0575), a(0), a(100), a(2)}, e(CE::Num)},
      // A price above what any yield above -100% can give: no bracket.
      {"YIELD", {a(39493), a(43054), a(0.0575), a(1e300), a(100), a(2)}, e(CE::Num)},
      {"DURATION", {a(43282), a(54058), a(-0.08), a(0.09), a(2), a(1)}, e(CE::Num)},
  });
  // Every basis prices, and YIELD inverts PRICE under each.
  for (double basis = 0; basis <= 4; ++basis) {
    // Both calls must share dates, rate, frequency and basis, or the yield would not come back.
    const Value p = call_fn("PRICE", {a(39493), a(43054), a(0.0575), a(0.065), a(100), a(4), a(basis)});
    // ASSERT stops the test before as_number() is used on an error value.
    ASSERT_TRUE(p.is_number()) << basis;
    const Value y = call_fn("YIELD", {a(39493), a(43054), a(0.0575), a(p.as_number()), a(100), a(4), a(basis)});
    ASSERT_TRUE(y.is_number()) << basis;
    EXPECT_NEAR(y.as_number(), 0.065, 1e-9) << basis;
  }
}

// The rows with basis 1 settle after the first interest date, where the last flag matters. Each
// half-year pays 50. With false only the days since the coupon of 28 February 2009 count: 50 * 62
// / 184 = 16.85. With true accrual starts at issue and adds 50 * 183 / 184 for the first period
// and 50 for the second, giving 116.58. Before the first interest date false changes nothing.
TEST(FinancialSecurities, AccruedInterest) {
  run_cases({
      {"ACCRINT", {a(39508), a(39691), a(39569), a(0.1), a(1000), a(2), a(0)}, n(16.666666666666664)},
      {"ACCRINT", {a(39512), a(39691), a(39569), a(0.1), a(1000), a(2), a(0)}, n(15.555555555555555)},
      {"ACCRINT", {a(39512), a(39691), a(39569), a(0.1), a(1000), a(2), a(0), b(false)}, n(15.555555555555555)},
      {"ACCRINT", {a(39508), a(39691), a(39934), a(0.1), a(1000), a(2), a(1), b(false)}, n(16.847826086956523)},
      {"ACCRINT", {a(39508), a(39691), a(39934), a(0.1), a(1000), a(2), a(1), b(true)}, n(116.57608695652173)},
      {"ACCRINT", {a(39508), a(39691), a(39569), a(0.1), omitted(), a(2), a(0)}, n(16.666666666666664)},
      {"ACCRINT", {a(39508), a(39691), a(39569), a(0.1), blank_cell(), a(2), a(0)}, e(CE::Num)},
      {"ACCRINT", {a(39569), a(39691), a(39508), a(0.1), a(1000), a(2), a(0)}, e(CE::Num)},
      {"ACCRINT", {a(39508), a(39691), a(39569), a(0), a(1000), a(2), a(0)}, e(CE::Num)},
      // Decades of accrual from an issue long before settlement.
      {"ACCRINT", {a(1000), a(1400), a(2958000), a(0.1), a(1000), a(4), a(1)}, any_number()},
      // A coupon calendar that would reach back before 1900 fails.
      {"ACCRINT", {a(1), a(400), a(2958000), a(0.1), a(1000), a(4), a(1)}, e(CE::Num)},
  });
}

// An odd first period needs issue < settlement < first coupon < maturity. Three error rows each
// make one neighbouring pair equal, so the comparisons have to stay strict. An odd last period
// likewise needs the last interest date before settlement.
TEST(FinancialSecurities, OddPeriods) {
  run_cases({
      {"ODDFPRICE", {a(39763), a(44256), a(39736), a(39873), a(0.0785), a(0.0625), a(100), a(2), a(1)},
       n(113.59771747407883)},
      {"ODDLPRICE", {a(39485), a(39614), a(39370), a(0.0375), a(0.0405), a(100), a(2), a(0)}, n(99.87828601472134)},
      {"ODDLYIELD", {a(39558), a(39614), a(39440), a(0.0375), a(99.875), a(100), a(2), a(0)},
       n(0.04519223562916916)},
      {"ODDFPRICE", {a(39763), a(44256), a(39763), a(39873), a(0.0785), a(0.0625), a(100), a(2), a(1)}, e(CE::Num)},
      {"ODDFPRICE", {a(39763), a(44256), a(39736), a(39763), a(0.0785), a(0.0625), a(100), a(2), a(1)}, e(CE::Num)},
      {"ODDFPRICE", {a(39763), a(39873), a(39736), a(39873), a(0.0785), a(0.0625), a(100), a(2), a(1)}, e(CE::Num)},
      {"ODDFPRICE", {a(39763), a(44256), a(39736), a(39873), a(0.0785), a(-0.01), a(100), a(2), a(1)}, e(CE::Num)},
      {"ODDFPRICE", {a(39763), a(44256), a(39736), a(39873), a(0.0785), a(0.0625), a(100), a(12), a(1)},
       e(CE::Num)},
      {"ODDFYIELD", {a(39763), a(44256), a(39736), a(39873), a(0.0575), a(0), a(100), a(2), a(0)}, e(CE::Num)},
      {"ODDLPRICE", {a(39485), a(39614), a(39485), a(0.0375), a(0.0405), a(100), a(2), a(0)}, e(CE::Num)},
      {"ODDLYIELD", {a(39558), a(39614), a(39440), a(0.0375), a(0), a(100), a(2), a(0)}, e(CE::Num)},
      // An issue long before the first coupon walks many quasi-periods.
      {"ODDFPRICE", {a(39763), a(44256), a(3000), a(39873), a(0.0785), a(0.0625), a(100), a(4), a(1)},
       any_number()},
  });
  // The expected yield is written to ten decimals, so it is compared with a matching tolerance.
  const Value y = call_fn("ODDFYIELD", {a(39763), a(44256), a(39736), a(39873), a(0.0575), a(84.5), a(100), a(2), a(0)});
  ASSERT_TRUE(y.is_number());
  EXPECT_NEAR(y.as_number(), 0.0772455416, 1e-10);
  // ODDFYIELD inverts ODDFPRICE under every basis.
  for (double basis = 0; basis <= 4; ++basis) {
    // Unlike the call above, this one starts from a computed price, which lets the yield be held
    // to 1e-12, tighter than the 1e-9 used for PRICE and YIELD.
    const Value p =
        call_fn("ODDFPRICE", {a(39763), a(44256), a(39736), a(39873), a(0.0785), a(0.0625), a(100), a(2), a(basis)});
    ASSERT_TRUE(p.is_number()) << basis;
    const Value r = call_fn("ODDFYIELD",
                            {a(39763), a(44256), a(39736), a(39873), a(0.0785), a(p.as_number()), a(100), a(2), a(basis)});
    ASSERT_TRUE(r.is_number()) << basis;
    EXPECT_NEAR(r.as_number(), 0.0625, 1e-12) << basis;
  }
}

}  // namespace
}  // namespace financial_securities_test
