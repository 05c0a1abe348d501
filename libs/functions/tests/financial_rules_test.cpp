/*
 * Checks the rules around the financial functions: how their table is registered, how euro amounts
 * are converted and rounded, and how days, year fractions and coupon dates are counted. The day
 * count code is called directly through dc, where a failure shows as a result without a value, and
 * the COUP functions are then run by name on similar dates. Expected dates are built with serial()
 * rather than written as raw numbers. The last test calls the functions itself instead of using
 * run_cases, because it needs a context with the 1904 date system.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "functions/financial/day_count.h"
#include "functions/financial/financial.h"
#include "math_calls.h"

namespace financial_rules_test {
namespace {

using namespace math_test;
using CE = CellError;
using quarn_core::DateSystem;
namespace dc = quarn_functions::financial::day_count;

// The conversion result is dereferenced unchecked, so pass only dates that exist in the chosen
// date system.
double serial(int y, int m, int d, DateSystem ds = DateSystem::D1900) {
  return *quarn_core::date::serial_from_ymd(ds, y, m, d);
}
Arg dt(int y, int m, int d) { return a(serial(y, m, d)); }
// A reference to an empty cell is not the same as omitted(): EUROCONVERT falls back to its default
// for an omitted precision but reads a blank one as 0.
Arg blank_cell() { return ref(empty()); }

TEST(FinancialTable, Rows) {
  const auto rows = quarn_functions::financial::specs();
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    // insert() reports false in second when the name is already in the set, which is how a
    // duplicate row is caught.
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    EXPECT_EQ(r.category, r.name == "EUROCONVERT" ? quarn_functions::Category::AddIn
                                                  : quarn_functions::Category::Financial)
        << r.name;
    EXPECT_FALSE(r.is_volatile) << r.name;
    EXPECT_TRUE(r.signature.starts_with(std::string(r.name) + "(")) << r.name;
    // The registry serves the row under its name.
    EXPECT_EQ(quarn_functions::lookup(r.name)->handler, r.handler) << r.name;
  }
  // The loop above would pass on an empty table, so a few names are required outright.
  for (std::string_view name : {"PMT", "XIRR", "VDB", "ODDLYIELD", "EUROCONVERT"})
    EXPECT_TRUE(names.contains(name)) << name;
  // The kinds are compared as whole vectors, so both their order and their length matter.
  const auto kinds = [](std::string_view name) { return quarn_functions::lookup(name)->kinds; };
  EXPECT_EQ(kinds("NPV"), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(kinds("XIRR"), (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(kinds("MIRR"), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(quarn_functions::lookup("NPV")->max_args, quarn_functions::kAnyArgs);
}

// The amount goes through the euro and is then rounded to the target currency's decimals: 1 DEM is
// 0.51129 EUR, shown as 0.51, and ITL has none, hence 1936. Precision rounds the euro step to
// significant digits: 100 FRF is 15.2449 EUR, cut to 15.2 at precision 3, and 15.2 * 1.95583 gives
// 29.73 instead of 29.82. Converting a currency to itself returns the amount unrounded. Codes
// ignore case and outer spaces.
TEST(FinancialEuro, Euroconvert) {
  run_cases({
      {"EUROCONVERT", {a(1), s("DEM"), s("DEM")}, n(1)},
      {"EUROCONVERT", {a(1.23456), s("dem"), s("DEM")}, n(1.23456)},
      {"EUROCONVERT", {a(1), s("dem"), s("EUR")}, n(0.51)},
      {"EUROCONVERT", {a(1), s("dem"), s("EUR"), b(true)}, n(0.5112918811962185)},
      {"EUROCONVERT", {a(1), s("  dem "), s("EUR")}, n(0.51)},
      {"EUROCONVERT", {a(1), s("EUR"), s("ITL")}, n(1936)},
      {"EUROCONVERT", {a(100), s("FRF"), s("DEM"), b(false), a(3)}, n(29.73)},
      {"EUROCONVERT", {a(100), s("FRF"), s("DEM")}, n(29.82)},
      {"EUROCONVERT", {a(100), s("FRF"), s("DEM"), b(false), a(2)}, e(CE::Value)},
      {"EUROCONVERT", {a(100), s("FRF"), s("DEM"), b(false), a(20)}, n(29.82)},
      {"EUROCONVERT", {a(100), s("FRF"), s("DEM"), b(false), a(17.9)}, n(29.82)},
      {"EUROCONVERT", {a(1), s("DEM"), s("FRF"), b(false), omitted()}, n(3.35)},
      // A blank cell counts as given: precision 0 is below 3.
      {"EUROCONVERT", {a(1), s("DEM"), s("FRF"), b(false), blank_cell()}, e(CE::Value)},
      // Triangulation rounds only amounts that leave a national currency.
      {"EUROCONVERT", {a(1), s("EUR"), s("DEM"), b(true), a(3)}, n(1.95583)},
      {"EUROCONVERT", {a(1), s("USD"), s("EUR")}, e(CE::Value)},
      {"EUROCONVERT", {a(1), a(1), s("EUR")}, e(CE::Value)},
      {"EUROCONVERT", {a(1), s("EUR"), er(CE::NA)}, e(CE::NA)},
      {"EUROCONVERT", {a(1), s("EUR"), s("DEM"), s("maybe")}, e(CE::Value)},
      {"EUROCONVERT", {a(1e308), s("EUR"), s("ITL")}, e(CE::Num)},
  });
}

// The US rule turns a start on the last day of February into day 30, so 28 February to 31 March
// 2011 is 30 days. The European rule keeps day 28 and cuts 31 to 30, giving 32. An end on the 31st
// is cut under the US rule only when the start is on day 30 or later, so 29 January to 31 March is
// 62. Swapping those dates gives -61, not -62, because the 31st is now the start and becomes 30.
TEST(FinancialDayCount, Days360) {
  const DateSystem ds = DateSystem::D1900;
  struct C {
    double from, to;
    bool us;
    double want;
  };
  const std::vector<C> cases = {
      {serial(2011, 2, 28), serial(2011, 3, 31), true, 30},
      {serial(2011, 2, 28), serial(2011, 3, 31), false, 32},
      {serial(2012, 2, 29), serial(2013, 2, 28), true, 360},
      {serial(2011, 1, 31), serial(2011, 3, 31), true, 60},
      {serial(2011, 1, 30), serial(2011, 3, 31), true, 60},
      {serial(2011, 1, 29), serial(2011, 3, 31), true, 62},
      {serial(2011, 3, 31), serial(2011, 1, 29), true, -61},
      // Both 28 and 29 February 1900 are the last day of that February.
      {59, 60, true, 0},
      // Serial 0 (day 0 of January 1900) counts as 1 January.
      {0, 1, true, 0},
  };
  for (const C& c : cases) {
    const auto got = dc::days360(ds, c.from, c.to, c.us);
    // ASSERT leaves the test here on failure, so the dereference below never sees a missing value.
    ASSERT_TRUE(got.has_value()) << c.from;
    EXPECT_EQ(*got, c.want) << c.from << " " << c.to << " " << c.us;
  }
  EXPECT_FALSE(dc::days360(ds, -1, 5, true).has_value());
}

// Basis 1 divides the actual days by a year length that depends on the span. Up to a year it is
// 366 if both dates share a leap year or the span includes 29 February: 1 March 2011 to 29
// February 2012 is 365 / 366, while ending a day earlier gives 364 / 365. Longer spans use the
// mean length of the calendar years touched, so 2010 to 2013 gives (365 + 365 + 366 + 365) / 4 =
// 365.25.
TEST(FinancialDayCount, YearFractionActualActual) {
  const DateSystem ds = DateSystem::D1900;
  struct C {
    double from, to, want;
  };
  const std::vector<C> cases = {
      {serial(2012, 1, 1), serial(2012, 7, 30), 211.0 / 366},
      {serial(2011, 3, 1), serial(2012, 2, 29), 365.0 / 366},
      {serial(2011, 3, 1), serial(2012, 2, 28), 364.0 / 365},
      {serial(2012, 2, 29), serial(2013, 2, 28), 365.0 / 366},
      {serial(2010, 6, 15), serial(2013, 6, 15), 1096.0 / 365.25},
  };
  for (const C& c : cases) {
    EXPECT_DOUBLE_EQ(*dc::year_frac(ds, c.from, c.to, 1), c.want) << c.from;
    EXPECT_DOUBLE_EQ(*dc::year_frac(ds, c.to, c.from, 1), c.want) << c.from;  // either order
  }
  // A span ending in 9999 counts the missing 1 January 10000 as the end of
  // the date range.
  const double y9998 = serial(9998, 1, 1);
  const double end1900 = quarn_core::date::kMaxSerial1900;
  // The years 9998 and 9999 have 730 days together, so the divisor is 365.
  EXPECT_DOUBLE_EQ(*dc::year_frac(ds, y9998, end1900, 1), (end1900 - y9998) / ((2958466 - y9998) / 2));
  const DateSystem d4 = DateSystem::D1904;
  const double s9998 = serial(9998, 1, 1, d4);
  const double end1904 = quarn_core::date::kMaxSerial1904;
  EXPECT_DOUBLE_EQ(*dc::year_frac(d4, s9998, end1904, 1), (end1904 - s9998) / ((2957004 - s9998) / 2));
  // The other bases.
  EXPECT_DOUBLE_EQ(*dc::year_frac(ds, serial(2011, 1, 31), serial(2011, 3, 31), 0), 60.0 / 360);
  // Bases 2 and 3 share the actual count of 59 days and differ only in the divisor, 360 or 365.
  EXPECT_DOUBLE_EQ(*dc::year_frac(ds, serial(2011, 1, 1), serial(2011, 3, 1), 2), 59.0 / 360);
  EXPECT_DOUBLE_EQ(*dc::year_frac(ds, serial(2011, 1, 1), serial(2011, 3, 1), 3), 59.0 / 365);
  EXPECT_DOUBLE_EQ(*dc::year_frac(ds, serial(2011, 2, 28), serial(2011, 3, 31), 4), 32.0 / 360);
}

TEST(FinancialDayCount, CouponSchedules) {
  const DateSystem ds = DateSystem::D1900;
  // End of month: maturity on 29 February keeps every coupon on a month's end.
  auto c = dc::coupons(ds, serial(2010, 12, 31), serial(2012, 2, 29), 4);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->pcd, serial(2010, 11, 30));
  EXPECT_EQ(c->ncd, serial(2011, 2, 28));
  // Five coupons follow settlement: 28 February, 31 May, 31 August and 30 November 2011, then 29
  // February 2012 itself.
  EXPECT_EQ(c->n, 5);
  // 30 May is not a month's end: the coupons keep day 30, cut in February.
  c = dc::coupons(ds, serial(2011, 2, 1), serial(2012, 5, 30), 4);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->pcd, serial(2010, 11, 30));
  EXPECT_EQ(c->ncd, serial(2011, 2, 28));
  c = dc::coupons(ds, serial(2012, 1, 1), serial(2012, 5, 30), 4);
  EXPECT_EQ(c->ncd, serial(2012, 2, 29));
  // Day 30 returns on the far side of February because each date keeps the maturity's day.
  // Stepping back from the cut date would give 29 November.
  EXPECT_EQ(c->pcd, serial(2011, 11, 30));
  // 30 April is a month's end: semi-annual coupons fall on 31 October.
  c = dc::coupons(ds, serial(2011, 1, 1), serial(2012, 4, 30), 2);
  EXPECT_EQ(c->pcd, serial(2010, 10, 31));
  EXPECT_EQ(c->ncd, serial(2011, 4, 30));
  EXPECT_EQ(c->n, 3);
  // A schedule that walks back before 1900 fails.
  EXPECT_EQ(dc::coupons(ds, 1, serial(1900, 3, 1), 1).error(), CE::Num);
  EXPECT_EQ(dc::coupons(ds, 10, 10, 1).error(), CE::Num);
}

TEST(FinancialDayCount, CoupFunctions) {
  // The coupon period around this settlement runs from 15 November 2010 to 15 May 2011. It has 71
  // + 110 = 181 actual days, or 70 + 110 = 180 in 30/360. Basis 2 takes 360 / 2 = 180 and basis 3
  // takes 365 / 2 = 182.5 whatever the dates.
  const Arg st = dt(2011, 1, 25);
  const Arg mt = dt(2011, 11, 15);
  // A settlement on a coupon date counts as the start of the new period, so the previous coupon is
  // that same day. The last rows fix the order of checks: an error value in a date wins over a bad
  // frequency, and a bad settlement wins over an error in maturity.
  run_cases({
      {"COUPPCD", {st, mt, a(2)}, n(serial(2010, 11, 15))},
      {"COUPNCD", {st, mt, a(2)}, n(serial(2011, 5, 15))},
      {"COUPNUM", {st, mt, a(2)}, n(2)},
      {"COUPDAYS", {st, mt, a(2), a(1)}, n(181)},
      {"COUPDAYBS", {st, mt, a(2), a(1)}, n(71)},
      {"COUPDAYSNC", {st, mt, a(2), a(1)}, n(110)},
      {"COUPDAYS", {st, mt, a(2), a(0)}, n(180)},
      {"COUPDAYBS", {st, mt, a(2), a(0)}, n(70)},
      {"COUPDAYSNC", {st, mt, a(2), a(0)}, n(110)},
      {"COUPDAYS", {st, mt, a(2), a(2)}, n(180)},
      {"COUPDAYS", {st, mt, a(2), a(3)}, n(182.5)},
      {"COUPDAYBS", {st, mt, a(2), a(4)}, n(70)},
      // Settlement on a coupon date.
      {"COUPPCD", {dt(2011, 3, 30), dt(2021, 3, 30), a(1)}, n(serial(2011, 3, 30))},
      {"COUPNCD", {dt(2011, 3, 30), dt(2021, 3, 30), a(1)}, n(serial(2012, 3, 30))},
      {"COUPNUM", {dt(2011, 3, 30), dt(2021, 3, 30), a(1)}, n(10)},
      {"COUPDAYBS", {dt(2011, 3, 30), dt(2021, 3, 30), a(1)}, n(0)},
      // End-of-month schedule with February 29.
      {"COUPDAYBS", {dt(2010, 12, 31), dt(2012, 2, 29), a(4), a(0)}, n(30)},
      {"COUPNUM", {dt(2010, 12, 31), dt(2012, 2, 29), a(4)}, n(5)},
      // Argument rules: order, truncation and ranges.
      {"COUPNUM", {st, st, a(2)}, e(CE::Num)},
      {"COUPNUM", {mt, st, a(2)}, e(CE::Num)},
      {"COUPNUM", {st, mt, a(3)}, e(CE::Num)},
      {"COUPNUM", {st, mt, a(2.9)}, n(2)},
      {"COUPNUM", {st, mt, a(2), a(5)}, e(CE::Num)},
      {"COUPNUM", {st, mt, a(2), a(-1)}, e(CE::Num)},
      {"COUPDAYS", {st, mt, a(2), a(4.7)}, n(180)},
      {"COUPNUM", {st, mt, a(2), omitted()}, n(2)},
      {"COUPNUM", {st, a(2958466), a(2)}, e(CE::Num)},
      {"COUPNUM", {a(-1), mt, a(2)}, e(CE::Num)},
      {"COUPNUM", {st, a(2958465.9), a(1)}, any_number()},
      {"COUPNUM", {st, mt, s("x")}, e(CE::Value)},
      {"COUPNUM", {er(CE::NA), mt, a(9)}, e(CE::NA)},
      {"COUPNUM", {st, er(CE::Ref), a(9)}, e(CE::Ref)},
      {"COUPNUM", {a(-5), er(CE::Ref), a(9)}, e(CE::Num)},
  });
}

// The same serials mean other dates in the 1904 system.
TEST(FinancialDayCount, DateSystem1904) {
  // Only the date system is replaced; everything else comes from FixedCtx.
  class Ctx1904 : public fn_test::FixedCtx {
   public:
    DateSystem date_system() override { return DateSystem::D1904; }
  } ctx;
  const double st = serial(2011, 1, 25, DateSystem::D1904);
  const double mt = serial(2011, 11, 15, DateSystem::D1904);
  const std::vector<Arg> args = {a(st), a(mt), a(2), a(1)};
  const Value pcd = quarn_functions::call(*quarn_functions::lookup("COUPPCD"), args, ctx);
  EXPECT_TRUE(matches(pcd, n(serial(2010, 11, 15, DateSystem::D1904))));
  // The length matches the 1900 result because a difference of two serials does not depend on the
  // epoch.
  const Value days = quarn_functions::call(*quarn_functions::lookup("COUPDAYS"), args, ctx);
  EXPECT_TRUE(matches(days, n(181)));
}

}  // namespace
}  // namespace financial_rules_test
