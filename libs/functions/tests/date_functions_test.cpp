/*
 * Checks the spreadsheet date and time functions by calling them by name through the registry and
 * comparing the results with tables of expected numbers and errors. Tables that need no particular
 * date system or clock go to run_cases; the others go through run_in, which hands each row to
 * call_in with a DateCtx. A few helpers in quarn_functions::date are also called directly, where a
 * cell result would hide their mask layout, ordering or range rules. Dates are day serials, so the
 * rows hold raw numbers: 45292 is 1 January 2024 in the 1900 system.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "functions/date/date.h"
#include "functions/date/differences.h"
#include "functions/date/workdays.h"
#include "math_calls.h"

namespace date_functions_test {
namespace {

using namespace math_test;
using CE = CellError;
using quarn_core::DateSystem;

// A context with a chosen date system and clock.
class DateCtx : public quarn_functions::CallContext {
 public:
  DateCtx(DateSystem ds, double now) : ds_(ds), now_(now) {}
  DateSystem date_system() override { return ds_; }
  double now_serial() override { return now_; }
  double random() override { return 0.5; }

 private:
  DateSystem ds_;
  // Counted in 1900-system serials whatever ds_ says. Under D1904 the rows expect NOW to have
  // taken off the 1462 days between the two systems.
  double now_;
};

// An unknown name is reported with EXPECT_NE because a fatal assertion can't be used in a function
// that returns a value. The null check then keeps spec from being dereferenced and hands back a
// default Value.
Value call_in(quarn_functions::CallContext& ctx, std::string_view name, std::vector<Arg> args) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
  EXPECT_NE(spec, nullptr) << name;
  if (spec == nullptr) return Value();
  return quarn_functions::call(*spec, args, ctx);
}

// The row number in a failure message is the distance from the start of the vector to c, so c has
// to stay a reference; the address of a copy would give a meaningless index. A failed row doesn't
// stop the ones after it.
void run_in(quarn_functions::CallContext& ctx, const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_TRUE(matches(call_in(ctx, c.name, c.args), c.want)) << c.name << " case " << (&c - cases.data());
}

const double kInf = std::numeric_limits<double>::infinity();

TEST(DateTable, Rows) {
  const auto rows = quarn_functions::date::specs();
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    // insert sets second to false when the name is already in the set, so a function registered
    // twice fails here.
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    EXPECT_EQ(r.category, quarn_functions::Category::DateTime) << r.name;
    // Comparing two booleans catches both mistakes: NOW or TODAY not marked volatile, and another
    // function marked so.
    EXPECT_EQ(r.is_volatile, r.name == "NOW" || r.name == "TODAY") << r.name;
    EXPECT_TRUE(r.signature.starts_with(std::string(r.name) + "(")) << r.name;
    const bool holidays_whole = r.name.starts_with("NETWORKDAYS") || r.name.starts_with("WORKDAY");
    // Position 3 is the holiday list in the .INTL forms. The shorter forms take that list at
    // position 2, yet kind_at(3) must still answer kWhole for them.
    EXPECT_EQ(r.kind_at(3), holidays_whole ? quarn_functions::kWhole : quarn_functions::kLift) << r.name;
    EXPECT_EQ(r.kind_at(0), quarn_functions::kLift) << r.name;
  }
  for (std::string_view name : {"DATE", "NOW", "TODAY", "DATEVALUE", "NETWORKDAYS.INTL", "YEARFRAC"})
    EXPECT_TRUE(names.contains(name)) << name;
  EXPECT_EQ(quarn_functions::lookup("NETWORKDAYS")->kind_at(2), quarn_functions::kWhole);
  // Here position 2 is the weekend code, a single value that lifts over an array, while
  // NETWORKDAYS has its holiday list there and needs the range whole.
  EXPECT_EQ(quarn_functions::lookup("NETWORKDAYS.INTL")->kind_at(2), quarn_functions::kLift);
}

TEST(DateBuild, DateAndTime) {
  // Serial 60 is 29 February 1900, a day the 1900 system counts although it never existed, so day
  // 0 of March is 60 and 1 March is 61. Parts are truncated and may overflow: month 14 of 2024 is
  // February 2025, and day -1 of January is 30 December 2023. TIME adds its parts in seconds, so
  // -30 minutes plus 3600 seconds is 1800, and whole days drop out, which turns 25 hours into 1.
  run_cases({
      {"DATE", {a(1900), a(2), a(29)}, n(60)},
      {"DATE", {a(1900), a(3), a(0)}, n(60)},
      {"DATE", {a(1900), a(3), a(1)}, n(61)},
      {"DATE", {a(1900), a(1), a(0)}, n(0)},
      {"DATE", {a(99), a(1), a(1)}, n(36161)},
      {"DATE", {a(2024), a(14), a(1)}, n(45689)},
      {"DATE", {a(2024), a(1), a(-1)}, n(45290)},
      {"DATE", {a(2024.9), a(1.7), a(31.2)}, n(45322)},
      {"DATE", {a(-1), a(1), a(1)}, e(CE::Num)},
      {"DATE", {a(10000), a(1), a(1)}, e(CE::Num)},
      {"DATE", {a(9999), a(13), a(1)}, e(CE::Num)},
      {"DATE", {a(2024), a(1'000'001), a(1)}, e(CE::Num)},
      {"DATE", {a(2024), a(1), a(100'000'001)}, e(CE::Num)},
      {"DATE", {a(2024), a(1), a(1e300)}, e(CE::Num)},
      {"DATE", {a(1e300), er(CE::NA), a(1)}, e(CE::Num)},  // each read is checked before the next
      {"DATE", {er(CE::Ref), er(CE::NA), a(1)}, e(CE::Ref)},
      {"DATE", {s("x"), a(1), a(1)}, e(CE::Value)},
      {"TIME", {a(0), a(-30), a(3600)}, n(1800.0 / 86400)},
      {"TIME", {a(-1), a(0), a(0)}, e(CE::Num)},
      {"TIME", {a(25), a(0), a(0)}, n(1.0 / 24)},
      {"TIME", {a(24), a(0), a(0)}, n(0)},
      {"TIME", {a(40000), a(0), a(0)}, e(CE::Num)},
      {"TIME", {a(12), a(30.9), a(0)}, n(0.5 + 30.0 / 1440)},
      {"TIME", {a(1), er(CE::Div0), a(0)}, e(CE::Div0)},
  });
}

TEST(DateParts, FieldsClockAndReaders) {
  // Serial 0 reads as day 0 of January 1900. Clock fields are rounded to the nearest second before
  // they are split: 0.99999999 of a day is 86399.999 seconds, which becomes 86400 and wraps to
  // hour 0, and 1.5 seconds reads as 2.
  run_cases({
      {"YEAR", {a(-1)}, e(CE::Num)},
      {"YEAR", {a(2958466)}, e(CE::Num)},
      {"YEAR", {a(2958465.9)}, n(9999)},
      {"YEAR", {s("2024-05-06")}, n(2024)},
      {"MONTH", {s(" 3/31/2024 10:30 ")}, n(3)},
      {"DAY", {s("31-Mar-24")}, n(31)},
      {"YEAR", {s("not a date")}, e(CE::Value)},
      {"YEAR", {b(true)}, n(1900)},
      {"YEAR", {a(0)}, n(1900)},
      {"MONTH", {a(0)}, n(1)},
      {"DAY", {a(0)}, n(0)},
      {"DAY", {a(60)}, n(29)},
      {"MONTH", {a(60)}, n(2)},
      {"DAY", {a(45351.99)}, n(29)},
      {"YEAR", {ref(empty())}, n(1900)},
      {"YEAR", {er(CE::NA)}, e(CE::NA)},
      {"YEAR", {a(kInf)}, e(CE::Num)},
      {"HOUR", {a(0.99999999)}, n(0)},
      {"SECOND", {a(1.5 / 86400)}, n(2)},
      {"HOUR", {a(45000.75)}, n(18)},
      {"MINUTE", {s("10:45")}, n(45)},
      {"SECOND", {a(45000 + (3600.0 + 2 * 60 + 3) / 86400)}, n(3)},
      {"HOUR", {a(-0.5)}, e(CE::Num)},
  });
}

TEST(DateParts, NowTodayAndBothSystems) {
  DateCtx c1900(DateSystem::D1900, 45292.75);
  DateCtx c1904(DateSystem::D1904, 45292.75);
  run_in(c1900, {{"NOW", {}, n(45292.75)}, {"TODAY", {}, n(45292)}});
  // The last date, 2958465 in the 1900 system, is 2957003 here. One day later YEAR fails but HOUR
  // still works, since it needs the fraction and no calendar date. Moving back a month from serial
  // 0 lands in 1903, before the system begins.
  run_in(c1904, {
                    {"NOW", {}, n(45292.75 - 1462)},
                    {"TODAY", {}, n(45292 - 1462)},
                    {"DATE", {a(1904), a(1), a(1)}, n(0)},
                    {"DATE", {a(1903), a(12), a(31)}, e(CE::Num)},
                    {"YEAR", {a(0)}, n(1904)},
                    {"YEAR", {a(2957003)}, n(9999)},
                    {"YEAR", {a(2957004)}, e(CE::Num)},  // an accepted argument without a calendar date
                    {"HOUR", {a(2957004.5)}, n(12)},
                    {"YEAR", {s("2024-01-01")}, n(2024)},
                    {"WEEKDAY", {a(0)}, n(6)},  // 1 January 1904 was a Friday
                    {"ISOWEEKNUM", {a(0)}, n(53)},
                    {"DATEVALUE", {s("2024-01-01")}, n(45292 - 1462)},
                    {"EDATE", {a(0), a(-1)}, e(CE::Num)},
                    {"EDATE", {a(0), a(1)}, n(31)},
                });
  // A clock that isn't finite has to come out as a Num error and not as a number in the cell.
  DateCtx broken(DateSystem::D1900, kInf);
  run_in(broken, {{"NOW", {}, e(CE::Num)}, {"TODAY", {}, e(CE::Num)}});
  // A nested array reads through its first element, text in the workbook's system.
  const std::vector<Arg> nested = {val(arr(1, 2, {arr(1, 1, {txt("1904-01-02")}), txt("x")}))};
  EXPECT_EQ(quarn_functions::date::serial_arg(nested, 0, DateSystem::D1904), 1.0);
  EXPECT_EQ(quarn_functions::date::serial_arg(nested, 1, DateSystem::D1904), std::unexpected(CE::Value));
  // Index 0 is Sunday, the day the 1900 system gives to serial 1. Serials below 1 must wrap to 6
  // and 5, where a bare C++ remainder would turn negative.
  EXPECT_EQ(quarn_functions::date::weekday_index(1, DateSystem::D1900), 0);
  EXPECT_EQ(quarn_functions::date::weekday_index(0, DateSystem::D1900), 6);
  EXPECT_EQ(quarn_functions::date::weekday_index(-1, DateSystem::D1900), 5);
}

TEST(DateWeeks, WeekdayWeeknumIso) {
  const double sat = 45451;  // 8 June 2024
  // The second argument picks the first day of the week and the number it gets. For this Saturday,
  // type 2 counts Monday as 1 and gives 6, type 3 counts Monday as 0 and gives 5, and type 16
  // starts on Saturday and gives 1. ISO weeks can belong to a neighbouring year: 1 January 2021 is
  // in week 53 and 31 December 2024 in week 1.
  run_cases({
      {"WEEKDAY", {a(1)}, n(1)},
      {"WEEKDAY", {a(0)}, n(7)},
      {"WEEKDAY", {a(sat)}, n(7)},
      {"WEEKDAY", {a(sat), a(2)}, n(6)},
      {"WEEKDAY", {a(sat), a(11)}, n(6)},
      {"WEEKDAY", {a(sat), a(3)}, n(5)},
      {"WEEKDAY", {a(sat + 1), a(2)}, n(7)},
      {"WEEKDAY", {a(sat + 1), a(3)}, n(6)},
      {"WEEKDAY", {a(sat), a(12)}, n(5)},  // weeks from Tuesday
      {"WEEKDAY", {a(sat), a(16)}, n(1)},
      {"WEEKDAY", {a(sat), a(17)}, n(7)},
      {"WEEKDAY", {a(sat), a(4)}, e(CE::Num)},
      {"WEEKDAY", {a(sat), a(1e20)}, e(CE::Num)},
      {"WEEKDAY", {a(sat), omitted()}, e(CE::Num)},  // an empty argument reads 0
      {"WEEKDAY", {er(CE::NA), er(CE::Ref)}, e(CE::NA)},
      {"WEEKNUM", {a(45292)}, n(1)},
      {"WEEKNUM", {a(44927)}, n(1)},
      {"WEEKNUM", {a(44927), a(2)}, n(1)},
      {"WEEKNUM", {a(44928), a(2)}, n(2)},  // Monday 2 January 2023 starts week 2
      {"WEEKNUM", {a(44928), a(1)}, n(1)},
      {"WEEKNUM", {a(45657)}, n(53)},
      {"WEEKNUM", {a(45657), a(21)}, n(1)},
      {"WEEKNUM", {a(0)}, n(0)},
      {"WEEKNUM", {a(45292), a(3)}, e(CE::Num)},
      {"ISOWEEKNUM", {a(44197)}, n(53)},
      {"ISOWEEKNUM", {a(45657)}, n(1)},
      {"ISOWEEKNUM", {a(1)}, n(52)},
      {"ISOWEEKNUM", {a(45292)}, n(1)},
  });
}

TEST(DateShift, EdateEomonth) {
  // A day the target month lacks is pulled back to its last day: 31 January 2024 (45322) plus one
  // month is 29 February (45351), and plus two is 31 March (45382). Both arguments are truncated
  // first. Shifts beyond 200000 months either way are refused, as are results outside the
  // calendar.
  run_cases({
      {"EDATE", {a(45322), a(1)}, n(45351)},
      {"EDATE", {a(45322.7), a(2.9)}, n(45382)},
      {"EDATE", {a(45322), a(-1)}, n(45291)},
      {"EOMONTH", {a(44941), a(1)}, n(44985)},
      {"EOMONTH", {a(44941), a(0)}, n(44957)},
      {"EOMONTH", {a(45), a(0)}, n(59)},  // February 1900 has 28 days here
      {"EDATE", {a(45322), a(200001)}, e(CE::Num)},
      {"EDATE", {a(45322), a(-200001)}, e(CE::Num)},
      {"EDATE", {a(2958465), a(1)}, e(CE::Num)},
      {"EDATE", {a(31), a(-1)}, e(CE::Num)},  // December 1899
      {"EDATE", {a(45322), s("x")}, e(CE::Value)},
      {"EDATE", {a(-5), er(CE::NA)}, e(CE::Num)},
  });
}

TEST(DateText, DatevalueTimevalue) {
  // Only text is accepted, so the number 45000 and the text "45000" both fail. DATEVALUE drops a
  // time of day but needs a date, while TIMEVALUE gives 0 for a date without a time.
  run_cases({
      {"DATEVALUE", {s("2024-01-05")}, n(45296)},
      {"DATEVALUE", {s("3/31/2024 18:00")}, n(45382)},
      {"DATEVALUE", {s("2020-FEB-01")}, n(43862)},
      {"DATEVALUE", {s("2020-february-01")}, n(43862)},
      {"DATEVALUE", {s("2020-Feb-30")}, e(CE::Value)},
      {"DATEVALUE", {s("10:30")}, e(CE::Value)},
      {"DATEVALUE", {a(45000)}, e(CE::Value)},
      {"DATEVALUE", {s("45000")}, e(CE::Value)},
      {"DATEVALUE", {s("12%")}, e(CE::Value)},
      {"DATEVALUE", {ref(empty())}, e(CE::Value)},
      {"DATEVALUE", {er(CE::Name)}, e(CE::Name)},
      {"TIMEVALUE", {s("2024-01-05")}, n(0)},
      {"TIMEVALUE", {s("3/31/2024 18:00")}, n(0.75)},
      {"TIMEVALUE", {s("6:00 PM")}, n(0.75)},
      {"TIMEVALUE", {s("hello")}, e(CE::Value)},
      {"TIMEVALUE", {b(true)}, e(CE::Value)},
  });
}

TEST(Workdays, CountsWithWeekendsAndHolidays) {
  const double mon = 45446, sun = 45452, sat = 45451;  // June 2024
  // Both ends count, and a reversed range gives a negative count. A holiday takes off one day
  // however often it is listed, and nothing when it falls on a weekend or outside the range: of
  // the four entries in the first list only mon + 1 matters, leaving 4. Weekend strings start at
  // Monday, so "1000000" leaves 6 of 7 days. An omitted weekend means Saturday and Sunday, but a
  // reference to an empty cell reads 0 and fails.
  run_cases({
      {"NETWORKDAYS", {a(mon), a(sun)}, n(5)},
      {"NETWORKDAYS", {a(sun), a(mon)}, n(-5)},
      {"NETWORKDAYS", {a(sat), a(sat)}, n(0)},
      {"NETWORKDAYS", {a(mon), a(mon + 27)}, n(20)},
      {"NETWORKDAYS", {a(mon), a(sun), val(col({mon + 1, mon + 1, sun, mon + 30}))}, n(4)},
      {"NETWORKDAYS", {a(mon), a(sun), ref(arr(3, 1, {empty(), txt("6/5/2024"), empty()}))}, n(4)},
      {"NETWORKDAYS", {a(mon), a(sun), ref(arr(2, 1, {num(mon), err(CE::NA)}))}, e(CE::NA)},
      {"NETWORKDAYS", {a(mon), a(sun), val(txt("x"))}, e(CE::Value)},
      {"NETWORKDAYS", {a(mon), a(sun), a(-1)}, e(CE::Num)},
      {"NETWORKDAYS", {er(CE::Div0), er(CE::NA)}, e(CE::Div0)},
      {"NETWORKDAYS", {a(-1), a(sun)}, e(CE::Num)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("0000000")}, n(7)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("1111111")}, n(0)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("0000011")}, n(5)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("1000000")}, n(6)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("000001")}, e(CE::Value)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("0000021")}, e(CE::Value)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), s("1")}, e(CE::Value)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), a(8)}, e(CE::Num)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), a(0)}, e(CE::Num)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), ref(empty())}, e(CE::Num)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), omitted()}, n(5)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), a(7)}, n(5)},   // Friday and Saturday off
      {"NETWORKDAYS.INTL", {a(mon), a(sun), a(11)}, n(6)},  // Sunday only
      {"NETWORKDAYS.INTL", {a(mon), a(sun), a(17.9)}, n(6)},
      {"NETWORKDAYS.INTL", {a(mon), a(sun), a(2), a(sun)}, n(5)},  // a holiday on a weekend day
      {"NETWORKDAYS.INTL", {er(CE::Ref), a(sun), er(CE::NA)}, e(CE::NA)},  // the weekend is read first
  });
}

TEST(Workdays, StepsOverWeekendsAndHolidays) {
  const double thu = 45449, fri = 45450, sat = 45451, mon = 45453, tue = 45454;
  // The start day is never counted and needn't be a workday: zero steps from a Saturday stay
  // there. From Thursday with Friday off and a Sunday-only weekend, three steps land on Saturday,
  // Monday and Tuesday. A week with no workday is an error here, since no step could ever finish.
  run_cases({
      {"WORKDAY", {a(fri), a(1)}, n(mon)},
      {"WORKDAY", {a(mon), a(-1)}, n(fri)},
      {"WORKDAY", {a(sat), a(0)}, n(sat)},
      {"WORKDAY", {a(sat), a(1)}, n(mon)},
      {"WORKDAY", {a(thu), a(1), a(fri)}, n(mon)},
      {"WORKDAY", {a(thu), a(1), ra({fri, mon})}, n(tue)},
      {"WORKDAY", {a(tue), a(-1), ra({fri, mon})}, n(thu)},
      {"WORKDAY", {a(45446), a(20)}, n(45446 + 28)},
      {"WORKDAY", {a(45446), a(5.9)}, n(45453)},
      {"WORKDAY", {a(45446), a(10'000'001)}, e(CE::Num)},
      {"WORKDAY", {a(2958465), a(1)}, e(CE::Num)},
      {"WORKDAY", {a(1), a(-1)}, e(CE::Num)},
      {"WORKDAY", {a(45446), a(1), val(txt("x"))}, e(CE::Value)},
      {"WORKDAY.INTL", {a(fri), a(1), s("1111111")}, e(CE::Value)},
      {"WORKDAY.INTL", {a(fri), a(1), s("0000000")}, n(sat)},
      {"WORKDAY.INTL", {a(fri), a(1), a(7)}, n(45452)},  // Friday and Saturday off: Sunday
      {"WORKDAY.INTL", {a(thu), a(3), a(11), ra({fri})}, n(mon + 1)},
  });
}

TEST(Workdays, ReadersDirectly) {
  using quarn_functions::date::holidays;
  using quarn_functions::date::weekend_mask;
  const auto all = weekend_mask(nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, quarn_functions::date::kSaturdaySunday);
  const Arg monday_only = s("1000000");
  const auto m = weekend_mask(&monday_only);
  ASSERT_TRUE(m);
  // The string begins at Monday but the mask is indexed from Sunday as 0, so the first character
  // lands at index 1.
  EXPECT_TRUE((*m)[1]);
  EXPECT_FALSE((*m)[0]);
  const Value list = col({5, 3.7, 5, 4});
  const auto hs = holidays(&list, DateSystem::D1900);
  ASSERT_TRUE(hs);
  // Entries are truncated, sorted and stripped of duplicates, so 3.7 becomes 3 and the two fives
  // become one.
  EXPECT_EQ(*hs, (std::vector<int64_t>{3, 4, 5}));
}

TEST(DateDifferences, DatedifDays) {
  // M counts complete months, so 31 January to 29 February 2024 is 0. MD borrows the length of the
  // month before the end date: 31 January to 1 March 2015 is 1 - 31 + 28 = -2, and the negative
  // result is expected. For YD, 29 February 2024 to 1 March 2025 is 1, as if the end lay in the
  // start's year.
  run_cases({
      {"DATEDIF", {a(45322), a(45351), s("M")}, n(0)},
      {"DATEDIF", {a(45322), a(45351), s("d")}, n(29)},
      {"DATEDIF", {a(45322), a(45351), s("md")}, n(29)},
      {"DATEDIF", {a(45322), a(45351), s("Y")}, n(0)},
      {"DATEDIF", {a(45322), a(45351), s("YM ")}, e(CE::Num)},
      {"DATEDIF", {a(45351), a(45322), s("D")}, e(CE::Num)},
      {"DATEDIF", {a(42035), a(42064), s("MD")}, n(-2)},
      {"DATEDIF", {a(45351), a(45716), s("YD")}, n(365)},
      {"DATEDIF", {a(45351), a(45717), s("YD")}, n(1)},
      {"DATEDIF", {a(43831), a(45717), s("Y")}, n(5)},
      {"DATEDIF", {a(43831), a(45717), s("YM")}, n(2)},
      {"DATEDIF", {a(43831), a(45717), s("M")}, n(62)},
      {"DATEDIF", {a(43831), a(45717), s("x")}, e(CE::Num)},
      {"DATEDIF", {a(1), a(2), er(CE::NA)}, e(CE::NA)},
      {"DAYS", {a(45352), a(45323)}, n(29)},
      {"DAYS", {a(45323), a(45352)}, n(-29)},
      {"DAYS", {a(45352.9), a(45323.1)}, n(29)},
      {"DAYS", {s("2024-03-01"), s("2024-02-01")}, n(29)},
      {"DAYS", {a(3e6), a(1)}, e(CE::Num)},
  });
}

TEST(DateDifferences, Days360Yearfrac) {
  // From 28 February to 31 March 2023, DAYS360 by default moves both ends to day 30 and gives 30,
  // while the European method leaves the 28th and gives 32. YEARFRAC basis 0 keeps the 31st in
  // this case, hence 31 / 360, and ignores the order of the dates. Basis 1 divides by the mean
  // length of the years touched: 731 days over 2020 to 2022 use 1096 / 3.
  run_cases({
      {"DAYS360", {a(45322), a(45352)}, n(31)},
      {"DAYS360", {a(45322), a(45352), b(true)}, n(31)},
      {"DAYS360", {a(44985), a(45016)}, n(30)},
      {"DAYS360", {a(44985), a(45016), b(true)}, n(32)},
      {"DAYS360", {a(45016), a(44985)}, n(-32)},
      {"DAYS360", {a(44985), a(45016), s("x")}, e(CE::Value)},
      {"DAYS360", {a(44985), a(45016), s("true")}, n(32)},
      {"YEARFRAC", {a(44985), a(45016)}, n(31.0 / 360)},
      {"YEARFRAC", {a(45016), a(44985), a(0)}, n(31.0 / 360)},
      {"YEARFRAC", {a(45292), a(45658), a(1)}, n(1)},
      {"YEARFRAC", {a(44927), a(45292), a(1)}, n(1)},
      {"YEARFRAC", {a(43831), a(44562), a(1)}, n(731.0 / (1096.0 / 3))},
      {"YEARFRAC", {a(45292), a(45382), a(1)}, n(90.0 / 366)},
      {"YEARFRAC", {a(45292), a(45382), a(2)}, n(90.0 / 360)},
      {"YEARFRAC", {a(45292), a(45382), a(3)}, n(90.0 / 365)},
      {"YEARFRAC", {a(44985), a(45016), a(4)}, n(32.0 / 360)},
      {"YEARFRAC", {a(45292), a(45382), a(5)}, e(CE::Num)},
      {"YEARFRAC", {a(45292), a(45382), a(-1)}, e(CE::Num)},
      {"YEARFRAC", {a(45292), a(45382), ref(empty())}, n(90.0 / 360)},
      {"YEARFRAC", {a(45292), a(45382), omitted()}, n(90.0 / 360)},
      {"YEARFRAC", {a(45292), a(45382), s("x")}, e(CE::Value)},
      {"YEARFRAC", {a(1), a(2958465), a(1)}, any_number()},
      {"YEARFRAC", {er(CE::NA), a(2), a(9)}, e(CE::NA)},
  });
  // Both ends are inclusive, so a range of just 29 February 2024 (45351) counts. Starting one day
  // later misses it, and a first year after the last leaves nothing to search.
  EXPECT_TRUE(quarn_functions::date::feb29_between(DateSystem::D1900, 45351, 45351, 2024, 2024));
  EXPECT_FALSE(quarn_functions::date::feb29_between(DateSystem::D1900, 45352, 45700, 2024, 2025));
  EXPECT_FALSE(quarn_functions::date::feb29_between(DateSystem::D1900, 0, 3e6, 2025, 2024));
}

}  // namespace
}  // namespace date_functions_test
