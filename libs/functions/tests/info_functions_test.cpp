/*
 * Pins down the logical, selection, information, link and web functions through tables of name,
 * arguments and expected value, after a check of the function table itself. Much of the behaviour
 * depends on how an argument arrives: text typed directly, text in a range, a blank cell, an
 * omitted argument and an array can each lead to a different result, so similar-looking cases are
 * not duplicates.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "functions/info/info.h"
#include "value_cases.h"

namespace info_functions_test {
namespace {

using namespace value_cases;
using CE = CellError;

TEST(InfoTable, RowsWithTheirCategories) {
  const auto rows = quarn_functions::info::specs();
  ASSERT_FALSE(rows.empty());
  for (std::string_view name : {"ISBLANK", "AND", "CUBEVALUE"})
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const auto& r) { return r.name == name; })) << name;
  // One table feeds several categories, so each is looked up through the full registry.
  EXPECT_EQ(quarn_functions::lookup("CHOOSE")->category, quarn_functions::Category::Lookup);
  EXPECT_EQ(quarn_functions::lookup("IF")->category, quarn_functions::Category::Logical);
  EXPECT_EQ(quarn_functions::lookup("ENCODEURL")->category, quarn_functions::Category::Web);
  for (const auto& r : rows) EXPECT_FALSE(r.is_volatile) << r.name;
}

TEST(Logical, AndOrXorGatherLogicals) {
  const Value text_and_blank = arr(1, 2, {txt("a"), empty()});
  // Text given directly must read as a logical, while text and blanks in a range are skipped; AND
  // with nothing left gives #VALUE!. A blank cell is skipped too, but an omitted argument counts
  // as FALSE. An error wins even after a FALSE, so evaluation must not stop early. XOR is true for
  // an odd number of TRUE values.
  run({
      {"AND", {b(true), s("true")}, tf(true)},
      {"AND", {b(true), s("yes")}, e(CE::Value)},
      {"AND", {ref(text_and_blank)}, e(CE::Value)},
      {"AND", {b(true), blank_cell()}, tf(true)},
      {"AND", {b(true), omitted()}, tf(false)},
      {"AND", {ref(arr(1, 2, {boolean(false), err(CE::Div0)}))}, e(CE::Div0)},
      {"OR", {v(row({0, 0, 2}))}, tf(true)},
      {"OR", {a(0), ref(txt("x"))}, tf(false)},
      {"XOR", {b(true), b(true), b(true)}, tf(true)},
      {"XOR", {b(true), b(true)}, tf(false)},
      {"NOT", {a(0)}, tf(true)},
      {"NOT", {s("FALSE")}, tf(true)},
      {"NOT", {s("x")}, e(CE::Value)},
      {"TRUE", {}, tf(true)},
      {"FALSE", {}, tf(false)},
  });
}

TEST(Logical, ConditionalsBroadcastTheirDecidingArgument) {
  // The condition sets the shape of the result and branches are read by position. Three conditions
  // over the two values 1, 2 give 1, 0 and #N/A, since the third TRUE finds no value. A missing
  // else gives FALSE, but an omitted then gives 0. IFS rejects an unpaired condition even when an
  // earlier pair matched.
  run({
      {"IF", {b(false), a(1)}, tf(false)},
      {"IF", {b(true), a(1)}, n(1)},
      {"IF", {b(true), omitted(), a(1)}, n(0)},
      {"IF", {s("x"), a(1)}, e(CE::Value)},
      {"IF", {v(arr(1, 2, {boolean(true), boolean(false)})), v(row({1, 2})), v(row({3, 4}))}, row({1, 4})},
      {"IF", {v(arr(2, 1, {boolean(true), boolean(false)})), a(1), a(0)}, col({1, 0})},
      {"IF",
       {v(arr(1, 3, {boolean(true), boolean(false), boolean(true)})), v(row({1, 2})), a(0)},
       arr(1, 3, {num(1), num(0), err(CE::NA)})},
      {"IF", {v(arr(1, 2, {boolean(true), boolean(false)})), s("a")}, arr(1, 2, {txt("a"), boolean(false)})},
      // A range value chosen without broadcast comes back whole.
      {"IF", {b(true), ref(row({1, 2}))}, row({1, 2})},
      {"IFS", {b(false), a(1), b(true), a(2)}, n(2)},
      {"IFS", {b(false), a(1)}, e(CE::NA)},
      {"IFS", {b(true), a(1), b(false)}, e(CE::NA)},
      {"IFS", {s("x"), a(1)}, e(CE::Value)},
      {"IFS", {v(arr(1, 2, {boolean(false), boolean(true)})), v(row({1, 2}))}, arr(1, 2, {err(CE::NA), num(2)})},
      {"IFERROR", {er(CE::Div0), a(0)}, n(0)},
      {"IFNA", {er(CE::Div0), a(0)}, e(CE::Div0)},
      {"IFNA", {er(CE::NA), s("none")}, t("none")},
      {"IFERROR", {blank_cell(), a(1)}, n(0)},
      {"IFERROR", {v(arr(1, 2, {num(1), err(CE::Ref)})), a(9)}, row({1, 9})},
  });
}

TEST(Logical, SwitchAndChoose) {
  // Cases are tried in order, so an error among them is returned if it is met before a match. A
  // trailing value without a partner is the default. CHOOSE truncates its index, 2.9 to 2, and the
  // range check has to hold for 1e300 as well.
  run({
      {"SWITCH", {a(2), a(1), s("a"), a(2), s("b")}, t("b")},
      {"SWITCH", {s("B"), s("b"), a(1)}, n(1)},
      {"SWITCH", {a(3), a(1), s("a"), s("other")}, t("other")},
      {"SWITCH", {a(3), a(1), s("a")}, e(CE::NA)},
      {"SWITCH", {a(3), er(CE::NA), s("a"), a(3), s("b")}, e(CE::NA)},
      {"SWITCH", {a(0), s(""), s("empty")}, e(CE::NA)},
      {"SWITCH", {blank_cell(), a(0), s("zero")}, t("zero")},
      {"SWITCH", {er(CE::Ref), a(1), a(2)}, e(CE::Ref)},
      {"SWITCH", {v(row({1, 2})), a(2), s("two"), s("else")}, arr(1, 2, {txt("else"), txt("two")})},
      {"CHOOSE", {a(2.9), s("a"), s("b"), s("c")}, t("b")},
      {"CHOOSE", {s("3"), s("a"), s("b"), s("c")}, t("c")},
      {"CHOOSE", {b(true), s("a"), s("b")}, t("a")},
      {"CHOOSE", {a(0), s("a")}, e(CE::Value)},
      {"CHOOSE", {a(3), s("a"), s("b")}, e(CE::Value)},
      {"CHOOSE", {a(1e300), s("a")}, e(CE::Value)},
      {"CHOOSE", {v(row({1, 2})), s("a"), s("b")}, arr(1, 2, {txt("a"), txt("b")})},
  });
}

TEST(Information, KindTestsAndCodes) {
  // ISEVEN truncates toward zero, so -2.5 counts as -2. It takes numeric text but refuses TRUE,
  // and it gives #NUM! for 2^53 + 2. TYPE gives 64 for an array value even of one element, whereas
  // a one-cell range reports the type of its content.
  run({
      {"ISBLANK", {blank_cell()}, tf(true)},
      {"ISBLANK", {s("")}, tf(false)},
      {"ISBLANK", {ref(arr(2, 1, {empty(), num(1)}))}, arr(2, 1, {boolean(true), boolean(false)})},
      {"ISERR", {er(CE::NA)}, tf(false)},
      {"ISERR", {er(CE::Ref)}, tf(true)},
      {"ISNA", {er(CE::NA)}, tf(true)},
      {"ISERROR", {er(CE::Div0)}, tf(true)},
      {"ISNONTEXT", {blank_cell()}, tf(true)},
      {"ISTEXT", {s("")}, tf(true)},
      {"ISNUMBER", {s("1")}, tf(false)},
      {"ISLOGICAL", {b(false)}, tf(true)},
      {"ISEVEN", {a(-2.5)}, tf(true)},
      {"ISODD", {a(-3)}, tf(true)},
      {"ISEVEN", {s("4")}, tf(true)},
      {"ISEVEN", {b(true)}, e(CE::Value)},
      {"ISEVEN", {blank_cell()}, tf(true)},
      {"ISEVEN", {a(9007199254740994.0)}, e(CE::Num)},
      {"ISEVEN", {ref(row({1, 2}))}, e(CE::Value)},
      {"TYPE", {ref(arr(2, 2, {num(1), num(2), num(3), num(4)}))}, n(64)},
      {"TYPE", {v(arr(1, 1, {num(1)}))}, n(64)},
      {"TYPE", {ref(arr(1, 1, {txt("x")}))}, n(2)},
      {"TYPE", {ref(txt("x"))}, n(2)},
      {"TYPE", {blank_cell()}, n(1)},
      {"TYPE", {er(CE::Div0)}, n(16)},
      {"ERROR.TYPE", {er(CE::NA)}, n(7)},
      {"ERROR.TYPE", {er(CE::Calc)}, n(14)},
      {"ERROR.TYPE", {er(CE::Blocked)}, n(11)},
      {"ERROR.TYPE", {a(1)}, e(CE::NA)},
      {"NA", {}, e(CE::NA)},
  });
}

TEST(Information, NInfoLinksAndStandIns) {
  // N works through an array element by element but takes only the first cell of a range, 5 out of
  // 5, 6, 7. HYPERLINK shows 0 for a blank friendly name and the link itself for an omitted one.
  // INFO ignores case but not a leading space.
  run({
      {"N", {b(true)}, n(1)},
      {"N", {s("7")}, n(0)},
      {"N", {er(CE::Value)}, e(CE::Value)},
      {"N", {v(arr(1, 3, {num(1), txt("a"), boolean(true)}))}, row({1, 0, 1})},
      {"N", {v(arr(1, 2, {err(CE::Ref), num(2)}))}, arr(1, 2, {err(CE::Ref), num(2)})},
      {"N", {ref(col({5, 6, 7}))}, n(5)},
      {"INFO", {s("OSVERSION")}, t("Quarn")},
      {"INFO", {s("numfile")}, n(1)},
      {"INFO", {s(" system")}, e(CE::Value)},
      {"INFO", {er(CE::Ref)}, e(CE::Ref)},
      {"HYPERLINK", {s("a/b")}, t("a/b")},
      {"HYPERLINK", {s("a/b"), a(5)}, n(5)},
      {"HYPERLINK", {s("a/b"), blank_cell()}, n(0)},
      {"HYPERLINK", {s("a/b"), omitted()}, t("a/b")},
      {"HYPERLINK", {s("a/b"), er(CE::Div0)}, e(CE::Div0)},
      {"ENCODEURL", {s("a b&c")}, t("a%20b%26c")},
      {"ENCODEURL", {s("~x-y_z.")}, t("~x-y_z.")},
      {"ENCODEURL", {s("\xC3\xA9")}, t("%C3%A9")},
      {"ENCODEURL", {a(12)}, t("12")},
      {"CUBEVALUE", {s("x")}, e(CE::NA)},
      {"CUBESET", {s("x"), s("y")}, e(CE::NA)},
      {"WEBSERVICE", {s("x")}, e(CE::Value)},
      {"FILTERXML", {s("<a/>"), s("//a")}, e(CE::Value)},
  });
}

TEST(Information, EncodeurlRespectsTheTextLimit) {
  // Every byte of "é" takes three characters, so 6,000 of them overflow.
  std::string long_text;
  // This makes 12,000 bytes of input and 36,000 characters of output, so the limit has to be
  // checked against the encoded length.
  for (int i = 0; i < 6000; ++i) long_text += "\xC3\xA9";
  run({{"ENCODEURL", {s(long_text)}, e(CE::Value)}});
}

}  // namespace
}  // namespace info_functions_test
