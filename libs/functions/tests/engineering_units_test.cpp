/*
 * Checks the unit table behind CONVERT and the conversions it yields. resolve turns a unit text
 * into a table entry and a prefix multiplier, trying exact names before prefixed ones, and several
 * tests call it directly. The remaining cases go through the worksheet function, where both units
 * must belong to the same kind of quantity. Most failures to find or match a unit give #N/A, while
 * a result too large for a double gives #NUM!.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "functions/engineering/units.h"
#include "value_cases.h"

namespace engineering_units_test {
namespace {

using namespace value_cases;
using CE = CellError;
namespace units = quarn_functions::engineering::units;

Value convert(double x, std::string_view from, std::string_view to) { return call_fn("CONVERT", {a(x), s(from), s(to)}); }

TEST(EngUnits, TableNamesAreDistinctAndPrefixesFollowTheirClass) {
  const auto table = units::table();
  // The sizes are fixed numbers, so adding a unit or an alias means updating them here: 103
  // entries carry 133 names between them.
  ASSERT_EQ(table.size(), 103u);
  std::set<std::string_view> names;
  for (const units::Unit& u : table)
    for (std::size_t k = 0; k < u.name_count(); ++k) EXPECT_TRUE(names.insert(u.name(k)).second) << u.name(k);
  EXPECT_EQ(names.size(), 133u);
  for (std::string_view n : names) {
    const auto r = units::resolve(n);
    ASSERT_TRUE(r) << n;
    // A multiplier other than 1 would mean that a table name was taken for a prefix plus a shorter
    // name.
    EXPECT_EQ(r->multiplier, 1.0) << n;
  }
  // Every prefix reaches a unit that takes it.
  for (std::string_view p : {"da", "Y", "Z", "E", "P", "T", "G", "M", "k", "h", "e", "d", "c", "m", "u", "n", "p",
                             "f", "a", "z", "y"})
    EXPECT_TRUE(units::resolve(std::string(p) + "J")) << p;
}

// A prefix is raised to the power of its unit, so 1 km^2 is 1000^2 = 1e6 m2 and 1 cm3 is 0.01^3 =
// 1e-6 m3. Binary prefixes step by 1024: a kibyte is 1024 * 8 = 8192 bits, and a Mibit is 1048576
// / 1000 = 1048.576 kbit. cal and c are separate units of 4.1868 and 4.184 J, which the kcal case
// keeps apart.
TEST(EngUnits, Conversions) {
  run({
      {"CONVERT", {a(1), s("lbm"), s("kg")}, n(0.45359237)},
      {"CONVERT", {a(1), s("mi"), s("m")}, n(1609.344)},
      {"CONVERT", {a(1), s("ft"), s("m")}, n(0.3048)},
      {"CONVERT", {a(1), s("in"), s("ft")}, n(1.0 / 12)},
      {"CONVERT", {a(1), s("kibyte"), s("bit")}, n(8192)},
      {"CONVERT", {a(1), s("kbyte"), s("byte")}, n(1000)},
      {"CONVERT", {a(1), s("Gibit"), s("bit")}, n(1073741824)},
      {"CONVERT", {a(1), s("Yibyte"), s("Zibyte")}, n(1024)},
      {"CONVERT", {a(1), s("Mibit"), s("kbit")}, n(1048.576)},
      {"CONVERT", {a(1), s("km^2"), s("m2")}, n(1e6)},
      {"CONVERT", {a(1), s("km2"), s("m^2")}, n(1e6)},
      {"CONVERT", {a(1), s("cm3"), s("m3")}, n(1e-6)},
      {"CONVERT", {a(1), s("cm^3"), s("l")}, n(0.001)},
      {"CONVERT", {a(1), s("ha"), s("m2")}, n(10000)},
      {"CONVERT", {a(1), s("dam"), s("m")}, n(10)},
      {"CONVERT", {a(1), s("hPa"), s("Pa")}, n(100)},
      {"CONVERT", {a(1), s("ms"), s("sec")}, n(0.001)},
      {"CONVERT", {a(1), s("day"), s("min")}, n(1440)},
      {"CONVERT", {a(1), s("yr"), s("day")}, n(365.25)},
      {"CONVERT", {a(1), s("atm"), s("mmHg")}, n(101325.0 / 133.322387415)},
      {"CONVERT", {a(1), s("cal"), s("J")}, n(4.1868)},
      {"CONVERT", {a(1), s("kcal"), s("c")}, n(4186.8 / 4.184)},
      {"CONVERT", {a(1), s("e"), s("J")}, n(1e-7)},
      {"CONVERT", {a(1), s("HP"), s("W")}, n(745.6998715822702)},
      {"CONVERT", {a(1), s("m/h"), s("m/s")}, n(0.0002777777777777778)},
      {"CONVERT", {a(1), s("kn"), s("km/h")}, n(0.5144444444444445 / (1000 * 0.0002777777777777778))},
      {"CONVERT", {a(2.5), s("ft"), s("ft")}, n(2.5)},
      {"CONVERT", {a(-3), s("g"), s("mg")}, n(-3000)},
      {"CONVERT", {s("2"), s("m"), s("cm")}, n(200)},
  });
}

// Scales with an offset can't be converted by a factor alone. 300 K is 26.85 C, and 26.85 * 9 / 5
// + 32 gives the Fahrenheit value. K accepts prefixes, so 1 kK is 1e6 mK, but kC is refused.
TEST(EngUnits, Temperatures) {
  run({
      {"CONVERT", {a(100), s("C"), s("F")}, n(212)},
      {"CONVERT", {a(212), s("F"), s("C")}, n(100)},
      {"CONVERT", {a(0), s("C"), s("K")}, n(273.15)},
      {"CONVERT", {a(50), s("cel"), s("C")}, n(50)},
      {"CONVERT", {a(1), s("kK"), s("K")}, n(1000)},
      {"CONVERT", {a(1), s("kK"), s("mK")}, n(1e6)},
      {"CONVERT", {a(1), s("kC"), s("C")}, e(CE::NA)},
      {"CONVERT", {a(0), s("Rank"), s("K")}, n(0)},
      {"CONVERT", {a(491.67), s("Rank"), s("C")}, n(491.67 * 5 / 9 - 273.15)},
      {"CONVERT", {a(80), s("Reau"), s("C")}, n(80 * 1.25 + 273.15 - 273.15)},
      {"CONVERT", {a(300), s("kel"), s("fah")}, n((300 - 273.15) * 9 / 5 + 32)},
      {"CONVERT", {a(1), s("C"), s("m")}, e(CE::NA)},
  });
}

// Unit texts are case-sensitive and taken as they stand: a leading space or a lone prefix M gives
// #N/A. ft takes no prefix, and binary prefixes don't apply to J. Errors are reported from left to
// right. A number as a unit is looked up like text and not found. From Ym to ym the factor is
// 1e48, so 1e300 overflows and gives #NUM!.
TEST(EngUnits, UnknownUnitsAndArguments) {
  run({
      {"CONVERT", {a(1), s("m"), s("sec")}, e(CE::NA)},
      {"CONVERT", {a(1), s("M"), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s("furlong"), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s(" m"), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s(""), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s("kft"), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s("kibyte"), s("kiJ")}, e(CE::NA)},
      {"CONVERT", {a(1), s("km^4"), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s("m^2m^2m^2m^2m^2m^2m^2m^2m^2"), s("m")}, e(CE::NA)},
      {"CONVERT", {a(1), s("m"), er(CE::Ref)}, e(CE::Ref)},
      {"CONVERT", {er(CE::Div0), er(CE::Ref), s("m")}, e(CE::Div0)},
      {"CONVERT", {s("x"), s("m"), s("m")}, e(CE::Value)},
      {"CONVERT", {b(true), s("m"), s("cm")}, n(100)},
      {"CONVERT", {a(1e300), s("Ym"), s("ym")}, e(CE::Num)},
      {"CONVERT", {a(1), a(1), s("m")}, e(CE::NA)},
  });
  // Exact names win over prefixed readings.
  EXPECT_EQ(units::resolve("mi")->unit->name(0), "mi");
  EXPECT_EQ(units::resolve("Pa")->unit->name(0), "Pa");
  // The first name of an entry is its main spelling, so min is found as an alias of mn and not as
  // a prefixed in.
  EXPECT_EQ(units::resolve("min")->unit->name(0), "mn");
  EXPECT_EQ(units::resolve("c")->multiplier, 1.0);
  const auto dam = units::resolve("dam");
  // The text must split as da + m, giving 10; the ASSERT protects the dereference below.
  ASSERT_TRUE(dam);
  EXPECT_EQ(dam->multiplier, 10.0);
}

// An array of amounts is converted element by element and keeps its shape.
TEST(EngUnits, LiftsOverArrays) {
  const Value got = call_fn("CONVERT", {v(row({1, 2})), s("km"), s("m")});
  ASSERT_TRUE(got.is_array());
  EXPECT_EQ(dump(got), "{1000.0, 2000.0}");
  EXPECT_EQ(show(convert(3, "mm", "m")), "0.003");
}

}  // namespace
}  // namespace engineering_units_test
