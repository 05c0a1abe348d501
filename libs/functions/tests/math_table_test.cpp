/*
 * Checks the table of function descriptions itself, not the arithmetic behind it. The first test
 * goes through the rows of the math table and compares their order with the registry's. The second
 * runs the handler of each row that carries a plain number function against that function and
 * wants identical results. The third looks rows up by name and pins their argument counts, kind
 * codes and texts, along with the reference refusals that the registry adds.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "functions/math/math.h"
#include "functions/registry.h"
#include "functions/util.h"
#include "fn_test_support.h"

namespace math_table_test {
namespace {

using quarn_functions::Category;
using quarn_functions::FnSpec;
using quarn_functions::kAnyArgs;

// Every row of the table is well formed, the registry serves it under its
// name and reads the math table first; the rows whose category or
// volatility is not the family's own are named.
TEST(MathTable, RowsWithCategoriesAndVolatility) {
  const std::vector<FnSpec> rows = quarn_functions::math::specs();
  ASSERT_FALSE(rows.empty());
  // A row named in neither set must be MathTrig, so a new row of another category has to be
  // entered here too.
  const std::set<std::string_view> compat = {"CEILING", "ECMA.CEILING", "FLOOR"};
  const std::set<std::string_view> stat = {"PERMUT",   "PERMUTATIONA", "COUNTIF", "COUNTIFS",
                                           "AVERAGEIF", "AVERAGEIFS",  "MAXIFS",  "MINIFS"};
  std::set<std::string_view> names;
  for (const FnSpec& r : rows) {
    // insert reports false in second when the name is already there, which is how duplicates are
    // caught.
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    const Category want = compat.contains(r.name) ? Category::Compatibility
                          : stat.contains(r.name) ? Category::Statistical
                                                  : Category::MathTrig;
    EXPECT_EQ(r.category, want) << r.name;
    // The comparison works both ways: these two rows must be volatile, and no other may be.
    EXPECT_EQ(r.is_volatile, r.name == "RAND" || r.name == "RANDBETWEEN") << r.name;
    EXPECT_NE(r.handler, nullptr) << r.name;
    // Even a function without arguments needs a code; PI has one.
    EXPECT_FALSE(r.kinds.empty()) << r.name;
    // The refusals stay empty at this stage because the registry fills them in; the last test sees
    // them through lookup.
    EXPECT_TRUE(r.reject_refs.empty()) << r.name;
    EXPECT_LE(r.min_args, r.max_args) << r.name;
    // The parenthesis is part of the comparison so that a row named SUM cannot pass with a
    // signature that starts with SUMIF.
    EXPECT_TRUE(r.signature.starts_with(std::string(r.name) + "(")) << r.name;
    EXPECT_TRUE(r.description.ends_with(".")) << r.name;
  }
  for (std::string_view name : {"SUM", "MINVERSE", "SUMIFS", "RAND", "FLOOR", "COUNTIF"})
    EXPECT_TRUE(names.contains(name)) << name;
  // The registry reads the math table first.
  const auto all = quarn_functions::all();
  // This has to stop the test on failure, since the loop below indexes all by the positions of
  // rows.
  ASSERT_GE(all.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(all[i].name, rows[i].name);
}

TEST(MathTable, NumberRowsGiveWhatTheirHandlersGive) {
  // The rows of one number carry their function for callers holding a
  // plain number (the recalculation's compiled steps): calling it and
  // finishing gives the handler's value bit for bit, errors alike.
  const std::set<std::string_view> want = {
      "INT",   "ABS",   "SIGN",  "SQRT",  "SQRTPI", "EXP",   "LN",    "LOG10", "FACT",  "FACTDOUBLE", "EVEN", "ODD",
      "SIN",   "COS",   "TAN",   "ASIN",  "ACOS",   "ATAN",  "SINH",  "COSH",  "TANH",  "ASINH",      "ACOSH", "ATANH",
      "COT",   "COTH",  "CSC",   "CSCH",  "SEC",    "SECH",  "ACOT",  "ACOTH", "DEGREES", "RADIANS"};
  // The values sit around edges: both zeros, the ends of the domains at 1 and -1, 170 and 171 on
  // either side of where a factorial overflows a double, and 700 and 710 on either side of where
  // exp does.
  const std::vector<double> xs = {0,   -0.0, 1,      -1,         0.5,  -0.75, 3.7,   -12.25, 170,    171,
                                  1e-300, -1e-300, 134217727.0, 134217728.0, 1e308, -1e308, 700, 710, 2.5e-8};
  std::set<std::string_view> seen;
  fn_test::FixedCtx ctx;
  // The loop covers the whole registry, so a number function on a row from another family would
  // also end up in seen.
  for (const FnSpec& r : quarn_functions::all()) {
    if (r.number == nullptr) continue;
    seen.insert(r.name);
    EXPECT_EQ(r.min_args, 1u) << r.name;
    EXPECT_EQ(r.max_args, 1u) << r.name;
    for (double x : xs)
      for (const bool from_ref : {false, true}) {
        // Each value is passed both as a reference and as a direct value, and the handler must
        // agree with the plain function in either case.
        const quarn_functions::Arg a = from_ref ? quarn_functions::Arg::ref(quarn_core::Value::number(x))
                                                : quarn_functions::Arg::val(quarn_core::Value::number(x));
        const quarn_core::Value by_handler = r.handler(std::span<const quarn_functions::Arg>(&a, 1), ctx);
        const quarn_core::Value by_number = quarn_functions::util::finish(r.number(x));
        // The kinds must match before as_number() is called on both.
        ASSERT_EQ(by_handler.kind(), by_number.kind()) << r.name << "(" << x << ")";
        // Comparing bits tells 0.0 from -0.0, which == would treat as equal.
        if (by_handler.is_number())
          EXPECT_EQ(std::bit_cast<std::uint64_t>(by_handler.as_number()), std::bit_cast<std::uint64_t>(by_number.as_number()))
              << r.name << "(" << x << ")";
        else
          EXPECT_TRUE(by_handler == by_number) << r.name << "(" << x << ")";
      }
  }
  // Equality of the sets catches a listed function that lost its number function as well as an
  // unlisted one that gained it.
  EXPECT_EQ(seen, want);
}

TEST(MathTable, CountsKindsAndTexts) {
  const auto row = [](std::string_view name) { return quarn_functions::lookup(name); };
  // lo and hi are the argument counts. The list of kinds can be shorter than hi: CEILING.MATH
  // takes up to three arguments but has a single code, while SERIESSUM spells out four.
  struct Want {
    std::string_view name;
    std::size_t lo, hi;
    std::vector<uint8_t> kinds;
  };
  const std::vector<Want> wants = {
      {"SUM", 1, kAnyArgs, {0}},        {"PI", 0, 0, {1}},           {"CEILING.MATH", 1, 3, {1}},
      {"TRUNC", 1, 2, {1}},             {"ROUNDDOWN", 2, 2, {1}},    {"SERIESSUM", 4, 4, {1, 1, 1, 0}},
      {"SUMIF", 2, 3, {0, 1, 0}},       {"COUNTIF", 2, 2, {0, 1}},   {"BASE", 2, 3, {1}},
      {"MMULT", 2, 2, {0}},             {"MUNIT", 1, 1, {1}},        {"MULTINOMIAL", 1, kAnyArgs, {0}},
  };
  for (const Want& w : wants) {
    // A missing row must end the test here, because the checks below dereference the pointer.
    const FnSpec* r = row(w.name);
    ASSERT_NE(r, nullptr) << w.name;
    EXPECT_EQ(r->min_args, w.lo) << w.name;
    EXPECT_EQ(r->max_args, w.hi) << w.name;
    EXPECT_EQ(r->kinds, w.kinds) << w.name;
  }
  // The IFS rows: a code per possible position, criteria lifted.
  for (std::string_view name : {"SUMIFS", "AVERAGEIFS", "MAXIFS", "MINIFS"}) {
    const FnSpec* r = row(name);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->kinds.size(), 256u) << name;
    EXPECT_EQ(r->min_args, 3u);
    EXPECT_EQ(r->max_args, kAnyArgs);
    // Position 0 is the range to aggregate, then ranges and criteria alternate, so criteria fall
    // on 2, 4 and so on up to 254, and the ranges on odd positions have code 0.
    for (std::size_t i = 0; i < 256; ++i)
      EXPECT_EQ(r->kinds[i], (i >= 2 && i % 2 == 0 && i < 255) ? 1 : 0) << name << " " << i;
  }
  const FnSpec* countifs = row("COUNTIFS");
  ASSERT_EQ(countifs->kinds.size(), 256u);
  // COUNTIFS has no leading range, so the pairs start at 0 and the criteria fall on the odd
  // positions.
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(countifs->kinds[i], i % 2) << i;
  // Signatures and descriptions are compared in full, so rewording one of these three means
  // changing it here too.
  EXPECT_EQ(row("SUMIFS")->signature, "SUMIFS(sum_range, criteria_range1, criteria1, ...)");
  EXPECT_EQ(row("ROUND")->description, "Rounds a number to a given number of digits, halves away from zero.");
  EXPECT_EQ(row("ACOT")->description, "Arccotangent in radians (0 to pi).");
  // The registry gives these rows their reference refusal.
  EXPECT_EQ(row("SERIESSUM")->reject_refs, (std::vector<uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(row("QUOTIENT")->reject_refs, (std::vector<uint8_t>{1}));
}

}  // namespace
}  // namespace math_table_test
