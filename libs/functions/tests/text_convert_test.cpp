/*
 * Checks the number and text conversions by calling the spreadsheet functions by name from tables
 * of arguments and whole expected values. The `value_cases` helpers build the arguments, and `run`
 * compares the results. One test looks VALUE up itself because it needs a context with another
 * date system, and the Thai test also calls the digits-to-words routine directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "functions/text/convert.h"
#include "value_cases.h"

namespace text_convert_test {
namespace {

using namespace value_cases;
using CE = CellError;

class Ctx1904 : public FixedCtx {
 public:
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1904; }
};

// A blank cell reads as 0 in VALUE while the empty text is #VALUE!; NUMBERVALUE takes the empty
// text as 0. Its "%" row fails because no digits remain once the sign is stripped, and "1,5" with
// just a decimal separator fails because that comma equals the default group separator.
TEST(TextConvert, ValueAndNumbervalue) {
  run({
      {"VALUE", {s(" 1,234.5 ")}, n(1234.5)},
      {"VALUE", {s("12%")}, n(0.12)},
      {"VALUE", {s("(5)")}, n(-5)},
      {"VALUE", {b(true)}, e(CE::Value)},
      {"VALUE", {blank_cell()}, n(0)},
      {"VALUE", {s("abc")}, e(CE::Value)},
      {"VALUE", {s("")}, e(CE::Value)},
      {"VALUE", {s("2024-01-05")}, n(45296)},
      {"NUMBERVALUE", {s("1.234,5"), s(","), s(".")}, n(1234.5)},
      {"NUMBERVALUE", {s("1 234 567")}, n(1234567)},
      {"NUMBERVALUE", {s("12%%")}, n(0.0012)},
      {"NUMBERVALUE", {s("")}, n(0)},
      {"NUMBERVALUE", {s("%")}, e(CE::Value)},
      {"NUMBERVALUE", {s("1,5"), s(",")}, e(CE::Value)},
      {"NUMBERVALUE", {s("1.2.3")}, e(CE::Value)},
      {"NUMBERVALUE", {s("1.5,3")}, e(CE::Value)},
      {"NUMBERVALUE", {s("1;5"), s(";"), s(".")}, n(1.5)},
      {"NUMBERVALUE", {s("1"), s("")}, e(CE::Value)},
      {"NUMBERVALUE", {s("1"), er(CE::Ref)}, e(CE::Ref)},
  });
}

TEST(TextConvert, ValueReadsDatesInTheWorkbooksSystem) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup("VALUE");
  ASSERT_NE(spec, nullptr);
  Ctx1904 ctx;
  const std::vector<Arg> args = {s("2024-01-05")};
  // 45296 is the serial of 2024-01-05 in the 1900 system. The 1904 system starts 1462 days later,
  // so the same date is 43834 there.
  EXPECT_EQ(quarn_functions::call(*spec, args, ctx), num(45296 - 1462));
}

// 1e299 stays under the cap on the number but yields 300 digits, too long a text, so it is
// #VALUE!; 1e300 hits the cap and is #NUM!. For -0.001 FIXED drops the sign with the rounded zero,
// while DOLLAR keeps the parentheses.
TEST(TextConvert, FixedAndDollar) {
  run({
      {"FIXED", {a(1234.567)}, t("1,234.57")},
      {"FIXED", {a(1234.567), a(-1)}, t("1,230")},
      {"FIXED", {a(-1234.567), a(1), b(true)}, t("-1234.6")},
      {"FIXED", {a(2.5), a(0)}, t("3")},
      {"FIXED", {a(-2.5), a(0)}, t("-3")},
      {"FIXED", {a(-0.001)}, t("0.00")},
      {"FIXED", {a(0.5), a(3)}, t("0.500")},
      {"FIXED", {a(1), a(128)}, e(CE::Value)},
      {"FIXED", {a(1e299), a(0)}, e(CE::Value)},
      {"FIXED", {a(1e300)}, e(CE::Num)},
      {"FIXED", {a(1e21), a(0)}, t("1,000,000,000,000,000,000,000")},
      {"FIXED", {s("x")}, e(CE::Value)},
      {"DOLLAR", {a(1234.567)}, t("$1,234.57")},
      {"DOLLAR", {a(-1234.567)}, t("($1,234.57)")},
      {"DOLLAR", {a(-0.001)}, t("($0.00)")},
      {"DOLLAR", {a(1234.5), a(0)}, t("$1,235")},
      {"DOLLAR", {a(1250), a(-2)}, t("$1,300")},
      {"USDOLLAR", {a(1), a(1)}, t("$1.0")},
  });
}

// An error given as the value is written out as text, but a bad format argument makes the call
// itself fail.
TEST(TextConvert, ValueAndArrayTexts) {
  run({
      {"VALUETOTEXT", {s("say \"hi\""), a(1)}, t("\"say \"\"hi\"\"\"")},
      {"VALUETOTEXT", {s("x")}, t("x")},
      {"VALUETOTEXT", {a(5), a(1)}, t("5")},
      {"VALUETOTEXT", {er(CE::NA)}, t("#N/A")},
      {"VALUETOTEXT", {a(1), a(2)}, e(CE::Value)},
      {"VALUETOTEXT", {a(1), a(0.5)}, t("1")},
      {"VALUETOTEXT", {a(1), a(1e300)}, e(CE::Num)},
      {"ARRAYTOTEXT", {v(arr(2, 2, {num(1), num(2), txt("a"), boolean(true)}))}, t("1, 2, a, TRUE")},
      {"ARRAYTOTEXT", {v(arr(2, 2, {num(1), num(2), txt("a"), boolean(true)})), a(1)}, t("{1,2;\"a\",TRUE}")},
      {"ARRAYTOTEXT", {a(5)}, t("5")},
      {"ARRAYTOTEXT", {v(arr(1, 2, {err(CE::Div0), empty()}))}, t("#DIV/0!, ")},
      {"ARRAYTOTEXT", {v(arr(1, 2, {txt(std::string(20000, 'a')), txt(std::string(20000, 'b'))}))}, e(CE::Value)},
  });
}

// 0.005 rounds away from zero to one satang, while 0.004 rounds to zero and is written as zero
// baht. 1e12 needs the million word twice.
TEST(TextConvert, BahtText) {
  run({
      {"BAHTTEXT", {a(0)}, t("ศูนย์บาทถ้วน")},
      {"BAHTTEXT", {a(1)}, t("หนึ่งบาทถ้วน")},
      {"BAHTTEXT", {a(11)}, t("สิบเอ็ดบาทถ้วน")},
      {"BAHTTEXT", {a(21)}, t("ยี่สิบเอ็ดบาทถ้วน")},
      {"BAHTTEXT", {a(20)}, t("ยี่สิบบาทถ้วน")},
      {"BAHTTEXT", {a(101)}, t("หนึ่งร้อยเอ็ดบาทถ้วน")},
      {"BAHTTEXT", {a(1000000)}, t("หนึ่งล้านบาทถ้วน")},
      {"BAHTTEXT", {a(1000001)}, t("หนึ่งล้านเอ็ดบาทถ้วน")},
      {"BAHTTEXT", {a(1e12)}, t("หนึ่งล้านล้านบาทถ้วน")},
      {"BAHTTEXT", {a(0.5)}, t("ห้าสิบสตางค์")},
      {"BAHTTEXT", {a(0.01)}, t("หนึ่งสตางค์")},
      {"BAHTTEXT", {a(1.25)}, t("หนึ่งบาทยี่สิบห้าสตางค์")},
      {"BAHTTEXT", {a(-1.5)}, t("ลบหนึ่งบาทห้าสิบสตางค์")},
      {"BAHTTEXT", {a(-0.5)}, t("ลบห้าสิบสตางค์")},
      {"BAHTTEXT", {a(0.004)}, t("ศูนย์บาทถ้วน")},
      {"BAHTTEXT", {a(0.005)}, t("หนึ่งสตางค์")},
      {"BAHTTEXT", {s("12")}, t("สิบสองบาทถ้วน")},
      {"BAHTTEXT", {s("x")}, e(CE::Value)},
  });
  EXPECT_EQ(quarn_functions::text::convert::thai_number("0030"), "สามสิบ");
}

}  // namespace
}  // namespace text_convert_test
