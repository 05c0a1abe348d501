/*
 * Checks the engineering function table, the conversions between number bases, the bit operations
 * and the delta, step and error functions. The first test reads the rows directly and then through
 * the registry. Most others pass tables of name, arguments and expected value to run, so a new
 * case is one more line. The tables also pin which argument's error is reported when several are
 * bad, which depends on the order in which a function checks them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "functions/engineering/engineering.h"
#include "value_cases.h"

namespace engineering_bases_test {
namespace {

using namespace value_cases;
using CE = CellError;
namespace eng = quarn_functions::engineering;

TEST(EngTable, RowsWithTheirShapes) {
  const auto rows = eng::specs();
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    // insert reports false in second when the name is already there, so a duplicate row fails
    // here.
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_EQ(r.category, quarn_functions::Category::Engineering) << r.name;
    EXPECT_FALSE(r.is_volatile) << r.name;
    EXPECT_TRUE(r.signature.starts_with(std::string(r.name) + "(")) << r.name;
    // IMSUM and IMPRODUCT take whole arguments in unlimited number. The checks work in both
    // directions: another row with kAnyArgs, or one of these two with a fixed maximum, fails.
    const bool folds = r.name == "IMSUM" || r.name == "IMPRODUCT";
    EXPECT_EQ(r.kind_at(0), folds ? quarn_functions::kWhole : quarn_functions::kLift) << r.name;
    EXPECT_EQ(r.max_args == quarn_functions::kAnyArgs, folds) << r.name;
  }
  for (std::string_view name : {"BIN2DEC", "CONVERT", "COMPLEX", "BESSELK"})
    EXPECT_TRUE(names.contains(name)) << name;
  // The registry holds the rows, so the catalogue and the evaluator see them.
  const auto* convert = quarn_functions::lookup("_xlfn.CONVERT");
  // Must be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(convert, nullptr);
  EXPECT_EQ(convert->min_args, 3u);
  // A call with too few arguments gives #VALUE! as its result.
  EXPECT_EQ(call_fn("BIN2DEC", {}).as_error(), CE::Value);
}

// Negative results are ten-digit two's complement: in binary -1 is 1024 - 1, ten ones, and the
// range is -512 to 511. The places argument doesn't pad or shorten a negative result, yet it must
// still lie in 1 to 10, so 3 is accepted while 0 and 11 give #NUM!. Fractions are cut, 9.9 to 9
// and 10.9 places to 10. An omitted places argument means no padding, but a blank cell counts as 0
// and fails. Both arguments are converted before the range check, so 512 with #N/A gives #N/A.
TEST(EngBases, FromDecimal) {
  run({
      {"DEC2BIN", {a(9), a(8)}, t("00001001")},
      {"DEC2BIN", {a(9), a(3)}, e(CE::Num)},
      {"DEC2BIN", {a(-1)}, t("1111111111")},
      {"DEC2BIN", {a(-1), a(3)}, t("1111111111")},
      {"DEC2BIN", {a(-1), a(11)}, e(CE::Num)},
      {"DEC2BIN", {a(-1), a(0)}, e(CE::Num)},
      {"DEC2BIN", {a(511)}, t("111111111")},
      {"DEC2BIN", {a(-512)}, t("1000000000")},
      {"DEC2BIN", {a(512)}, e(CE::Num)},
      {"DEC2BIN", {a(-513)}, e(CE::Num)},
      {"DEC2BIN", {b(true)}, e(CE::Value)},
      {"DEC2BIN", {s(" 5 ")}, t("101")},
      {"DEC2BIN", {s("five")}, e(CE::Value)},
      {"DEC2BIN", {omitted()}, t("0")},
      {"DEC2BIN", {a(9.9)}, t("1001")},
      {"DEC2BIN", {a(-0.5)}, t("0")},
      {"DEC2BIN", {a(5), b(true)}, e(CE::Value)},
      {"DEC2BIN", {a(5), omitted()}, t("101")},
      {"DEC2BIN", {a(5), blank_cell()}, e(CE::Num)},
      {"DEC2BIN", {a(5), a(10.9)}, t("0000000101")},
      {"DEC2BIN", {er(CE::Ref), er(CE::NA)}, e(CE::Ref)},
      {"DEC2BIN", {a(512), er(CE::NA)}, e(CE::NA)},
      {"DEC2HEX", {a(255)}, t("FF")},
      {"DEC2HEX", {a(-1)}, t("FFFFFFFFFF")},
      {"DEC2HEX", {a(549755813887.0)}, t("7FFFFFFFFF")},
      {"DEC2HEX", {a(-549755813888.0)}, t("8000000000")},
      {"DEC2HEX", {a(549755813888.0)}, e(CE::Num)},
      {"DEC2HEX", {a(1e15)}, e(CE::Num)},
      {"DEC2HEX", {a(2e15)}, e(CE::Num)},
      {"DEC2OCT", {a(-1)}, t("7777777777")},
      {"DEC2OCT", {a(536870911)}, t("3777777777")},
      {"DEC2OCT", {a(-536870912)}, t("4000000000")},
      {"DEC2OCT", {a(536870912)}, e(CE::Num)},
      {"DEC2OCT", {a(8), a(4)}, t("0010")},
  });
}

// The input is read as digits, so the number 1010 is binary ten. Ten digits with the top bit set
// are negative: 1000000000 is 512 - 1024 = -512, while 0FFFFFFFFF stays positive at 68719476735.
// Signs, spaces and an eleventh digit give #NUM!. Between bases the value must fit the target: hex
// FFFFFFFE00 is -512 and fits binary, FFFFFFFDFF is -513 and doesn't. The digits are checked
// before the places, so x with TRUE gives #NUM! where F with TRUE gives #VALUE!.
TEST(EngBases, BetweenRadixes) {
  run({
      {"BIN2DEC", {s("1111111111")}, n(-1)},
      {"BIN2DEC", {s("111111111")}, n(511)},
      {"BIN2DEC", {s("1000000000")}, n(-512)},
      {"BIN2DEC", {a(1010)}, n(10)},
      {"BIN2DEC", {s("")}, n(0)},
      {"BIN2DEC", {omitted()}, n(0)},
      {"BIN2DEC", {s("12")}, e(CE::Num)},
      {"BIN2DEC", {s("-1")}, e(CE::Num)},
      {"BIN2DEC", {s("+1")}, e(CE::Num)},
      {"BIN2DEC", {s(" 1")}, e(CE::Num)},
      {"BIN2DEC", {s("11111111111")}, e(CE::Num)},
      {"BIN2DEC", {a(-1)}, e(CE::Num)},
      {"BIN2DEC", {a(1.5)}, e(CE::Num)},
      {"BIN2DEC", {a(11111111111.0)}, e(CE::Num)},
      {"BIN2DEC", {b(true)}, e(CE::Value)},
      {"BIN2DEC", {er(CE::Div0)}, e(CE::Div0)},
      {"HEX2DEC", {s("ff")}, n(255)},
      {"HEX2DEC", {s("FFFFFFFFFF")}, n(-1)},
      {"HEX2DEC", {s("8000000000")}, n(-549755813888.0)},
      {"HEX2DEC", {s("7FFFFFFFFF")}, n(549755813887.0)},
      {"HEX2DEC", {s("0FFFFFFFFF")}, n(68719476735.0)},
      {"HEX2DEC", {s("G")}, e(CE::Num)},
      {"HEX2BIN", {s("1FF")}, t("111111111")},
      {"HEX2BIN", {s("200")}, e(CE::Num)},
      {"HEX2BIN", {s("FFFFFFFE00")}, t("1000000000")},
      {"HEX2BIN", {s("FFFFFFFDFF")}, e(CE::Num)},
      {"HEX2BIN", {s("F"), a(8)}, t("00001111")},
      {"HEX2BIN", {s("F"), a(0)}, e(CE::Num)},
      {"HEX2BIN", {s("F"), omitted()}, t("1111")},
      {"HEX2BIN", {s("F"), blank_cell()}, e(CE::Num)},
      {"HEX2BIN", {s("F"), b(true)}, e(CE::Value)},
      {"HEX2BIN", {s("F"), s("x")}, e(CE::Value)},
      {"HEX2BIN", {s("x"), b(true)}, e(CE::Num)},
      {"HEX2OCT", {s("FFFFFFFFFF")}, t("7777777777")},
      {"HEX2OCT", {s("FFE0000000")}, t("4000000000")},
      {"HEX2OCT", {s("FFDFFFFFFF")}, e(CE::Num)},
      {"OCT2HEX", {s("7777777777")}, t("FFFFFFFFFF")},
      {"OCT2HEX", {s("17"), a(4)}, t("000F")},
      {"OCT2DEC", {s("4000000000")}, n(-536870912)},
      {"OCT2DEC", {s("8")}, e(CE::Num)},
      {"OCT2BIN", {s("777")}, t("111111111")},
      {"OCT2BIN", {s("1000")}, e(CE::Num)},
      {"OCT2BIN", {s("7777777000")}, t("1000000000")},
      {"OCT2BIN", {a(17)}, t("1111")},
  });
}

// 3054 is 11 * 256 + 14 * 16 + 14, hence BEE.
TEST(EngBases, FormatHelpers) {
  EXPECT_EQ(eng::to_radix(0, 16), "0");
  EXPECT_EQ(eng::to_radix(3054, 16), "BEE");
  EXPECT_EQ(*eng::format_base(-1, 2, 5.0), "1111111111");
  // 0.5 places is refused even for -1, whose ten digits need no padding.
  EXPECT_EQ(eng::format_base(-1, 2, 0.5).error(), CE::Num);
  EXPECT_EQ(*eng::format_base(7, 8, std::nullopt), "7");
}

// Operands are whole numbers from 0 to 2^48 - 1, and results must stay in that range: 1 shifted
// left by 47 is accepted, by 48 gives #NUM!. 13 is 01101 and 25 is 11001, so AND gives 01001 = 9,
// OR 11101 = 29 and XOR 10100 = 20. A negative shift reverses direction. Shifts beyond 53 places
// fail even where the result would be 0, as 5 by -54 shows, but a zero operand gives 0 for a shift
// of 100. Operands are checked one after the other, so -1 with #N/A gives #NUM!, unlike DEC2BIN.
TEST(EngBits, OperandsAndShifts) {
  run({
      {"BITAND", {a(13), a(25)}, n(9)},
      {"BITOR", {a(13), a(25)}, n(29)},
      {"BITXOR", {a(13), a(25)}, n(20)},
      {"BITAND", {a(1.5), a(1)}, e(CE::Num)},
      {"BITAND", {a(-1), a(1)}, e(CE::Num)},
      {"BITAND", {a(281474976710656.0), a(1)}, e(CE::Num)},
      {"BITOR", {a(281474976710655.0), a(0)}, n(281474976710655.0)},
      {"BITAND", {a(-1), er(CE::NA)}, e(CE::Num)},
      {"BITAND", {s("12"), b(true)}, n(0)},
      {"BITXOR", {s("x"), a(1)}, e(CE::Value)},
      {"BITLSHIFT", {a(4), a(2)}, n(16)},
      {"BITLSHIFT", {a(4), a(-2)}, n(1)},
      {"BITLSHIFT", {a(4), a(2.9)}, n(16)},
      {"BITLSHIFT", {a(0), a(100)}, n(0)},
      {"BITLSHIFT", {a(1), a(54)}, e(CE::Num)},
      {"BITLSHIFT", {a(1), a(48)}, e(CE::Num)},
      {"BITLSHIFT", {a(1), a(47)}, n(140737488355328.0)},
      {"BITLSHIFT", {a(281474976710655.0), a(53)}, e(CE::Num)},
      {"BITLSHIFT", {a(281474976710655.0), a(-53)}, n(0)},
      {"BITLSHIFT", {a(5), a(-54)}, e(CE::Num)},
      {"BITRSHIFT", {a(13), a(2)}, n(3)},
      {"BITRSHIFT", {a(13), a(-2)}, n(52)},
      {"BITRSHIFT", {a(1), a(-48)}, e(CE::Num)},
      {"BITRSHIFT", {a(1), a(0)}, n(1)},
  });
}

// DELTA compares exactly, so 0.1 + 0.2 and 0.3 differ. ERF with two bounds is erf(upper) -
// erf(lower). An omitted second bound selects the one-argument form, but a blank cell is a bound
// of 0, so ERF(1, blank) is 0 - 0.8427 and negative. ERFC can't be formed as 1 - ERF for large
// arguments: at 10 ERF rounds to 1 and the difference would be 0 instead of about 2.09e-45.
TEST(EngDeltaGestepErf, Cases) {
  run({
      {"DELTA", {a(5)}, n(0)},
      {"DELTA", {a(0)}, n(1)},
      {"DELTA", {a(0.1 + 0.2), a(0.3)}, n(0)},
      {"DELTA", {a(3), s("3")}, n(1)},
      {"DELTA", {a(1), b(true)}, n(1)},
      {"DELTA", {s("x")}, e(CE::Value)},
      {"GESTEP", {a(-1)}, n(0)},
      {"GESTEP", {a(5), a(5)}, n(1)},
      {"GESTEP", {a(0)}, n(1)},
      {"GESTEP", {a(4.99), a(5)}, n(0)},
      {"GESTEP", {er(CE::NA), a(5)}, e(CE::NA)},
      {"ERF", {a(0)}, n(0)},
      {"ERF", {a(1)}, n(0.8427007929497149)},
      {"ERF", {a(0), a(1)}, n(0.8427007929497149)},
      {"ERF", {a(1), a(0)}, n(-0.8427007929497149)},
      {"ERF", {a(1), omitted()}, n(0.8427007929497149)},
      {"ERF", {a(1), blank_cell()}, n(-0.8427007929497149)},
      {"ERF", {a(0.3)}, n(0.32862675945912743)},
      {"ERF", {a(-2)}, n(-0.9953222650189527)},
      {"ERF", {a(30)}, n(1)},
      {"ERF", {s("x")}, e(CE::Value)},
      {"ERF.PRECISE", {a(-0.25)}, n(-0.2763263901682369)},
      {"ERF.PRECISE", {a(0.25)}, n(0.2763263901682369)},
      {"ERFC", {a(0)}, n(1)},
      {"ERFC", {a(-1)}, n(1.8427007929497148)},
      {"ERFC", {a(0.3)}, n(0.67137324054087257)},
      {"ERFC", {a(3)}, n(2.209049699858544e-05)},
      {"ERFC.PRECISE", {a(1)}, n(0.15729920705028513)},
      {"ERFC.PRECISE", {er(CE::Num)}, e(CE::Num)},
  });
  // Far out in the tail the value keeps its relative precision.
  EXPECT_NEAR(call_fn("ERFC", {a(10)}).as_number() / 2.0884875837625448e-45, 1, 1e-13);
}

}  // namespace
}  // namespace engineering_bases_test
