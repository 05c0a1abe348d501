/*
 * Checks the conversions between numbers and text: ROMAN with ARABIC, and BASE with DECIMAL.
 * Tables of cases pin down results, limits and errors, and one test looks directly at the token
 * lists that roman_tokens returns for each form. The last two tests feed the text of one function
 * into its counterpart and expect the starting number back, which covers far more values than the
 * tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "functions/math/roman_base.h"
#include "math_calls.h"

namespace math_roman_base_test {
namespace {

using namespace math_test;
using CE = CellError;

TEST(MathRoman, FormsAndLimits) {
  // Higher forms allow wider subtractions. For 499, form 1 writes LD VL IV = 450 + 45 + 4, form 2
  // XD IX = 490 + 9, form 3 VD IV = 495 + 4 and form 4 just ID. FALSE acts as form 4 and TRUE as
  // form 0, fractions are cut off, and an error in the number wins over a form out of range.
  run_cases({
      {"ROMAN", {a(499)}, t("CDXCIX")},
      {"ROMAN", {a(499), a(1)}, t("LDVLIV")},
      {"ROMAN", {a(499), a(2)}, t("XDIX")},
      {"ROMAN", {a(499), a(3)}, t("VDIV")},
      {"ROMAN", {a(499), a(4)}, t("ID")},
      {"ROMAN", {a(499), b(false)}, t("ID")},
      {"ROMAN", {a(499), b(true)}, t("CDXCIX")},
      {"ROMAN", {a(1999), a(4)}, t("MIM")},
      {"ROMAN", {a(1999)}, t("MCMXCIX")},
      {"ROMAN", {a(3999)}, t("MMMCMXCIX")},
      {"ROMAN", {a(14.9)}, t("XIV")},
      {"ROMAN", {a(0)}, t("")},
      {"ROMAN", {a(4000)}, e(CE::Value)},
      {"ROMAN", {a(-1)}, e(CE::Value)},
      {"ROMAN", {a(10), a(5)}, e(CE::Value)},
      {"ROMAN", {a(10), a(-1)}, e(CE::Value)},
      {"ROMAN", {a(999), a(4.9)}, t("IM")},
      {"ROMAN", {s("x")}, e(CE::Value)},
      {"ROMAN", {er(CE::NA), a(9)}, e(CE::NA)},
      {"ROMAN", {a(5), s("x")}, e(CE::Value)},
  });
}

TEST(MathRoman, TokenTablesAreOrderedAndFree) {
  namespace rb = quarn_functions::math::roman_base;
  // Classic numerals need seven letters and six subtractive pairs (CM, CD, XC, XL, IX, IV), which
  // makes 13.
  const auto toks = rb::roman_tokens(0);
  ASSERT_EQ(toks.size(), 13u);
  EXPECT_EQ(toks.front().text, "M");
  EXPECT_EQ(toks.back().text, "I");
  for (int form = 0; form <= 4; ++form) {
    for (const auto& tk : rb::roman_tokens(form)) {
      // These pairs would stand for 5, 50 and 500, which V, L and D already write with one letter.
      EXPECT_NE(tk.text, "VX");
      EXPECT_NE(tk.text, "LC");
      EXPECT_NE(tk.text, "DM");
    }
  }
  // The widest form has 25 tokens, the classic 13 and 12 further pairs.
  EXPECT_EQ(rb::roman_tokens(4).size(), 13u + 4 + 4 + 2 + 2);
}

TEST(MathRoman, Arabic) {
  // Case and outer spaces don't matter, but a space inside is refused. Numerals needn't be in
  // their shortest form, so IIII is 4. The text may have up to 255 characters: 255 times M is
  // 255,000, and one more is #VALUE!.
  run_cases({
      {"ARABIC", {s("mcmxcix")}, n(1999)},
      {"ARABIC", {s(" -XIV ")}, n(-14)},
      {"ARABIC", {s("IIII")}, n(4)},
      {"ARABIC", {s("IM")}, n(999)},
      {"ARABIC", {s("MMMMM")}, n(5000)},
      {"ARABIC", {s("")}, n(0)},
      {"ARABIC", {s("-")}, n(0)},
      {"ARABIC", {s("X I")}, e(CE::Value)},
      {"ARABIC", {s("XA")}, e(CE::Value)},
      {"ARABIC", {val(txt(std::string(256, 'M')))}, e(CE::Value)},
      {"ARABIC", {val(txt(std::string(255, 'M')))}, n(255000)},
      {"ARABIC", {a(5)}, e(CE::Value)},
      {"ARABIC", {er(CE::Ref)}, e(CE::Ref)},
  });
}

TEST(MathBase, BaseAndDecimal) {
  // The largest number either way is 2^53 - 1, which is 53 ones in binary; 2^53, a one and 53
  // zeros, is #NUM!. The third argument of BASE pads with zeros but never cuts, so FF survives a
  // length of 1. In DECIMAL zz is 35*36 + 35 = 1295.
  run_cases({
      {"BASE", {a(255), a(16)}, t("FF")},
      {"BASE", {a(5), a(2), a(8)}, t("00000101")},
      {"BASE", {a(0), a(36)}, t("0")},
      {"BASE", {a(35.9), a(36)}, t("Z")},
      {"BASE", {a(9007199254740991.0), a(2)}, t(std::string(53, '1'))},
      {"BASE", {a(255), a(16), a(1)}, t("FF")},
      {"BASE", {a(-1), a(2)}, e(CE::Num)},
      {"BASE", {a(10), a(37)}, e(CE::Num)},
      {"BASE", {a(10), a(1)}, e(CE::Num)},
      {"BASE", {a(1), a(2), a(256)}, e(CE::Num)},
      {"BASE", {a(9007199254740992.0), a(2)}, e(CE::Num)},
      {"BASE", {s("x"), a(2)}, e(CE::Value)},
      {"DECIMAL", {s("ff"), a(16)}, n(255)},
      {"DECIMAL", {s(" 101 "), a(2)}, n(5)},
      {"DECIMAL", {s(""), a(2)}, n(0)},
      {"DECIMAL", {s("zz"), a(36)}, n(1295)},
      {"DECIMAL", {s("12"), a(2)}, e(CE::Num)},
      {"DECIMAL", {s("-1"), a(10)}, e(CE::Num)},
      {"DECIMAL", {s("1.5"), a(10)}, e(CE::Num)},
      {"DECIMAL", {s("1"), a(37)}, e(CE::Num)},
      {"DECIMAL", {val(txt(std::string(256, '1'))), a(2)}, e(CE::Num)},
      {"DECIMAL", {val(txt(std::string(53, '1'))), a(2)}, n(9007199254740991.0)},
      {"DECIMAL", {val(txt("1" + std::string(53, '0'))), a(2)}, e(CE::Num)},
      {"DECIMAL", {s("10"), er(CE::NA)}, e(CE::NA)},
  });
}

}  // namespace

namespace {

// Every number in every form reads back: the forms only choose among
// subtractive pairs, all of which ARABIC understands.
TEST(MathRoman, EveryNumberReadsBackInEveryForm) {
  // An ASSERT ends the test at the first mismatch, which keeps a broken token from being reported
  // thousands of times.
  for (int form = 0; form <= 4; ++form) {
    for (int k = 0; k <= 3999; ++k) {
      const Value r = call_fn("ROMAN", {a(k), a(form)});
      ASSERT_TRUE(r.is_text()) << k << " form " << form;
      const Value back = call_fn("ARABIC", {val(r)});
      ASSERT_TRUE(matches(back, n(k))) << k << " form " << form << " " << show(r);
    }
  }
}

TEST(MathBase, EveryRadixReadsBack) {
  // 35 and 36 lie on either side of the step to two digits in radix 36, 1295 is the largest
  // two-digit number there, and the last one fills 53 binary digits.
  const std::vector<double> numbers = {0, 1, 35, 36, 1295, 123456789, 9007199254740991.0};
  for (int radix = 2; radix <= 36; ++radix) {
    for (double x : numbers) {
      const Value text = call_fn("BASE", {a(x), a(radix)});
      ASSERT_TRUE(text.is_text());
      EXPECT_TRUE(matches(call_fn("DECIMAL", {val(text), a(radix)}), n(x))) << x << " radix " << radix;
    }
  }
}

}  // namespace
}  // namespace math_roman_base_test
