/*
 * Checks how complex numbers are read from text, written back, and used by the worksheet
 * functions. cx_of parses a value into a number plus its suffix letter, and fmt_complex does the
 * reverse, so both are tested directly before the functions that take and return such text. The
 * suffix travels with the number, and operands with different suffixes can't be combined. Expected
 * results are exact strings, so a change in the last printed digit or in the order of
 * floating-point steps shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "functions/engineering/complex.h"
#include "value_cases.h"

namespace engineering_complex_test {
namespace {

using namespace value_cases;
using CE = CellError;
namespace cx = quarn_functions::engineering::complex;

TEST(EngComplex, ReadsTheTextForms) {
  struct Read {
    std::string_view text;
    double re;
    double im;
    char suffix;
  };
  // A sign directly after e belongs to the exponent, so 1e+2+3i splits at the second plus into 100
  // and 3. A suffix without digits means 1 or -1. The suffix is 0 when the text has no imaginary
  // part, which lets a real number combine with either letter.
  for (const Read& r : {Read{"3+4i", 3, 4, 'i'}, Read{"-3-4j", -3, -4, 'j'}, Read{"3+i", 3, 1, 'i'},
                        Read{"3-i", 3, -1, 'i'}, Read{"i", 0, 1, 'i'}, Read{"-i", 0, -1, 'i'}, Read{"+j", 0, 1, 'j'},
                        Read{"2.5i", 0, 2.5, 'i'}, Read{"1e-3i", 0, 1e-3, 'i'}, Read{"1e+2+3i", 100, 3, 'i'},
                        Read{"1E-2-1E+2j", 0.01, -100, 'j'}, Read{"5", 5, 0, 0}, Read{"-.5", -0.5, 0, 0},
                        Read{"", 0, 0, 0}, Read{"4.", 4, 0, 0}}) {
    const cx::CxOutcome p = cx::cx_of(txt(r.text));
    ASSERT_TRUE(p) << r.text;
    EXPECT_EQ(p->z.re, r.re) << r.text;
    EXPECT_EQ(p->z.im, r.im) << r.text;
    EXPECT_EQ(p->suffix, r.suffix) << r.text;
  }
  // The parser takes only lower-case i or j, the real part first, and no spaces or repeated signs;
  // 1e400 fails because it overflows a double. The no-break space case is split into two literals
  // because the hex escape would otherwise take in the digit 3.
  for (std::string_view bad : {"3+4I", "3 + 4i", "4i+3", "(3,4)", "3+4ij", "ii", "1,5", "1e400", "+", "3++4i",
                               "1e", "inf", "\xC2\xA0" "3", "3+4i ", "--1"}) {
    const cx::CxOutcome p = cx::cx_of(txt(bad));
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), CE::Num) << bad;
  }
  EXPECT_EQ(cx::cx_of(boolean(true)).error(), CE::Value);
  EXPECT_EQ(cx::cx_of(err(CE::Ref)).error(), CE::Ref);
  EXPECT_EQ(cx::cx_of(num(-2)).value().z.re, -2);
  // An array stands for its first element here, so the 3 beside it has no effect.
  EXPECT_EQ(cx::cx_of(arr(1, 2, {txt("1+i"), num(3)})).value().z.im, 1);
}

// Numbers are written with up to 15 significant digits, so 0.1 + 0.2 becomes 0.3. Zero parts are
// dropped, an imaginary part of 1 or -1 is just the letter with its sign, and two negative zeros
// still give 0.
TEST(EngComplex, WritesResults) {
  struct Write {
    double re;
    double im;
    std::string_view text;
  };
  for (const Write& w : {Write{3, 4, "3+4i"}, Write{3, -4, "3-4i"}, Write{3, 1, "3+i"}, Write{3, -1, "3-i"},
                         Write{0, 1, "i"}, Write{0, -1, "-i"}, Write{0, 2.5, "2.5i"}, Write{5, 0, "5"},
                         Write{0, 0, "0"}, Write{-0.0, -0.0, "0"}, Write{0.1 + 0.2, 1e20, "0.3+1E+20i"},
                         Write{1.2251484549086e-16, 2, "1.2251484549086E-16+2i"}})
    EXPECT_EQ(cx::fmt_complex(w.re, w.im, 'i').value(), w.text) << w.text;
  EXPECT_EQ(cx::fmt_complex(NAN, 1, 'i').error(), CE::Num);
  EXPECT_EQ(cx::fmt_complex(1, INFINITY, 'j').error(), CE::Num);
  // Rounded to 15 digits the largest double becomes 1.79769313486232E+308, which is beyond the
  // double range, and the result is #NUM!.
  EXPECT_EQ(cx::fmt_complex(1.7976931348623157e308, 0, 'i').error(), CE::Num);
}

// A zero imaginary part drops the suffix as well, so COMPLEX(5, 0, j) is plain 5. An omitted or
// blank suffix means i, and the letter is case-sensitive. An error in the first argument is
// reported before an invalid suffix. Zero has no angle, so IMARGUMENT gives #DIV/0!.
TEST(EngComplex, ComplexAndParts) {
  run({
      {"COMPLEX", {a(3), a(4)}, t("3+4i")},
      {"COMPLEX", {a(3), a(4), s("j")}, t("3+4j")},
      {"COMPLEX", {a(0), a(1)}, t("i")},
      {"COMPLEX", {a(0), a(-1)}, t("-i")},
      {"COMPLEX", {a(1.5), a(-1)}, t("1.5-i")},
      {"COMPLEX", {a(0), a(0)}, t("0")},
      {"COMPLEX", {a(5), a(0), s("j")}, t("5")},
      {"COMPLEX", {a(3), a(4), s("I")}, e(CE::Value)},
      {"COMPLEX", {a(3), a(4), s("")}, t("3+4i")},
      {"COMPLEX", {a(3), a(4), omitted()}, t("3+4i")},
      {"COMPLEX", {a(3), a(4), blank_cell()}, t("3+4i")},
      {"COMPLEX", {a(3), s("x")}, e(CE::Value)},
      {"COMPLEX", {er(CE::NA), a(1), s("k")}, e(CE::NA)},
      {"IMABS", {s("5+12i")}, n(13)},
      {"IMABS", {s("")}, n(0)},
      {"IMARGUMENT", {a(0)}, e(CE::Div0)},
      {"IMARGUMENT", {s("i")}, n(std::numbers::pi / 2)},
      {"IMREAL", {s("6-9j")}, n(6)},
      {"IMAGINARY", {s("-j")}, n(-1)},
      {"IMAGINARY", {a(4)}, n(0)},
      {"IMAGINARY", {s("3 + 4i")}, e(CE::Num)},
      {"IMREAL", {b(true)}, e(CE::Value)},
      {"IMCONJUGATE", {s("3+4i")}, t("3-4i")},
      {"IMCONJUGATE", {s("3+4j")}, t("3-4j")},
      {"IMCONJUGATE", {a(7)}, t("7")},
  });
}

TEST(EngComplex, Arithmetic) {
  // An empty element inside an array is skipped, giving 2i * 3 = 6i, but an omitted argument
  // counts as zero and turns the product into 0.
  const Value empty_in_array = arr(1, 3, {txt("2i"), empty(), num(3)});
  // Products multiply out as (3+4i)(5-3i) = 15 - 9i + 20i + 12 = 27+11i. Whole powers come out
  // without rounding residue, i squared being exactly -1, while the power 0.5 of -4 keeps a real
  // part of about 1.22e-16. Zero to the power 0 or below is #NUM!, as is a result too large for a
  // double.
  run({
      {"IMSUM", {s("3+4i"), s("5-3i")}, t("8+i")},
      {"IMPRODUCT", {s("3+4i"), s("5-3i")}, t("27+11i")},
      {"IMSUM", {s("1+i"), a(2)}, t("3+i")},
      {"IMSUM", {s("1+i"), s("1+j")}, e(CE::Value)},
      {"IMSUM", {s("1+j"), a(2), s("j")}, t("3+2j")},
      {"IMSUM", {v(arr(2, 1, {txt("1+i"), txt("x")}))}, e(CE::Num)},
      {"IMPRODUCT", {v(empty_in_array)}, t("6i")},
      {"IMPRODUCT", {v(empty_in_array), omitted()}, t("0")},
      {"IMPRODUCT", {s("i"), s("i")}, t("-1")},
      {"IMPRODUCT", {s("2j"), er(CE::Ref)}, e(CE::Ref)},
      {"IMDIV", {s("-238+240i"), s("10+24i")}, t("5+12i")},
      {"IMDIV", {s("1+i"), a(0)}, e(CE::Num)},
      {"IMDIV", {a(1), s("j")}, t("-j")},
      {"IMSUB", {s("13+4j"), s("5+3i")}, e(CE::Value)},
      {"IMSUB", {s("13+4j"), a(5)}, t("8+4j")},
      {"IMSUB", {a(5), s("1+2j")}, t("4-2j")},
      {"IMPOWER", {s("2+3i"), a(3)}, t("-46+9i")},
      {"IMPOWER", {s("i"), a(2)}, t("-1")},
      {"IMPOWER", {s("2j"), a(-2)}, t("-0.25")},
      {"IMPOWER", {s("1+i"), a(0)}, t("1")},
      {"IMPOWER", {a(0), a(0)}, e(CE::Num)},
      {"IMPOWER", {a(0), a(-1)}, e(CE::Num)},
      {"IMPOWER", {a(0), a(2)}, t("0")},
      {"IMPOWER", {a(4), a(0.5)}, t("2")},
      {"IMPOWER", {a(-4), a(0.5)}, t("1.22464679914735E-16+2i")},
      {"IMPOWER", {s("1+i"), a(1e6)}, e(CE::Num)},
  });
}

// IMSQRT of -4 leaves a different residue from IMPOWER(-4, 0.5) in the test above,
// 1.22514845490862E-16 against 1.22464679914735E-16, so neither can be rewritten through the other
// without changing a result. The root with the positive real part is returned: -3-4j gives 1-2j.
// Poles such as IMCOT at 0 give #NUM!, and so does IMSIN at 1000i, where the hyperbolic factor
// overflows.
TEST(EngComplex, Functions) {
  run({
      {"IMSQRT", {a(4)}, t("2")},
      {"IMSQRT", {a(-4)}, t("1.22514845490862E-16+2i")},
      {"IMSQRT", {s("3+4i")}, t("2+i")},
      {"IMSQRT", {s("-3-4j")}, t("1-2j")},
      {"IMSQRT", {a(0)}, t("0")},
      {"IMLN", {a(0)}, e(CE::Num)},
      {"IMLN", {s("i")}, t("1.5707963267949i")},
      {"IMLOG10", {a(1000)}, t("3")},
      {"IMLOG2", {s("8")}, t("3")},
      {"IMLOG2", {a(0)}, e(CE::Num)},
      {"IMEXP", {a(0)}, t("1")},
      {"IMEXP", {s("1+i")}, t("1.46869393991589+2.28735528717884i")},
      {"IMSIN", {s("1+i")}, t("1.29845758141598+0.634963914784736i")},
      {"IMCOS", {s("1+i")}, t("0.833730025131149-0.988897705762865i")},
      {"IMSINH", {s("1+i")}, t("0.634963914784736+1.29845758141598i")},
      {"IMCOSH", {s("1+i")}, t("0.833730025131149+0.988897705762865i")},
      {"IMTAN", {s("1+i")}, t("0.271752585319512+1.08392332733869i")},
      {"IMCOT", {s("1+i")}, t("0.217621561854403-0.868014142895925i")},
      {"IMSEC", {s("1+i")}, t("0.498337030555187+0.591083841721045i")},
      {"IMCSC", {s("1+i")}, t("0.621518017170428-0.303931001628426i")},
      {"IMSECH", {s("1+i")}, t("0.498337030555187-0.591083841721045i")},
      {"IMCSCH", {s("1+i")}, t("0.303931001628426-0.621518017170428i")},
      {"IMCOT", {a(0)}, e(CE::Num)},
      {"IMCSCH", {s("0j")}, e(CE::Num)},
      {"IMSIN", {s("1000i")}, e(CE::Num)},
      {"IMTAN", {s("j")}, t("0.761594155955765j")},
  });
}

}  // namespace
}  // namespace engineering_complex_test
