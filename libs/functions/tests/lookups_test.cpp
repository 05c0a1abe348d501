/*
 * Checks the lookup functions at two levels: the search routines called directly on a Line, which
 * give zero-based positions, and the worksheet functions run by name through tables of arguments
 * and expected results, where positions start at 1. The search tests pin down which of several
 * equal cells wins, how blanks and mixed kinds are treated, and that a Memo index never changes an
 * answer. The function tests cover argument defaults, error order and result shapes. The last two
 * use very large tables to check the work bound and the wildcard matcher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "functions/lookups/lookups.h"
#include "value_cases.h"

namespace lookups_test {
namespace {

using namespace value_cases;
using CE = CellError;
namespace lk = quarn_functions::lookups;

// {1,'a';2,'b';3,'c'}
Value table3() { return arr(3, 2, {num(1), txt("a"), num(2), txt("b"), num(3), txt("c")}); }

TEST(LookupTable, Rows) {
  const auto rows = lk::specs();
  // Without this the category loop below would pass on an empty table.
  ASSERT_FALSE(rows.empty());
  for (std::string_view name : {"VLOOKUP", "XMATCH", "ADDRESS"})
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const auto& r) { return r.name == name; })) << name;
  // The category must hold for every row in the table, not just for the three names looked up
  // above.
  for (const auto& r : rows) EXPECT_EQ(r.category, quarn_functions::Category::Lookup) << r.name;
}

TEST(LookupSearch, ApproximateSearchSeesOnlyTheValuesKind) {
  const Value mixed = arr(5, 1, {num(1), txt("x"), num(3), txt("y"), num(5)});
  // Cells of other kinds are passed over but keep their positions: among the numbers 1, 3 and 5
  // the last one not above 4 is 3, at index 2.
  EXPECT_EQ(lk::bsearch_last(num(4), lk::Line::column(mixed, 0), false), 2u);
  EXPECT_EQ(lk::bsearch_last(txt("x"), lk::Line::column(mixed, 0), false), 1u);
  EXPECT_EQ(lk::bsearch_last(boolean(true), lk::Line::column(mixed, 0), false), std::nullopt);
  const Value runs = col({1, 2, 2, 2, 3});
  // Lands on the last of the equal cells, index 3, where the binary mode of xsearch finds the
  // first.
  EXPECT_EQ(lk::bsearch_last(num(2), lk::Line::column(runs, 0), false), 3u);
  EXPECT_EQ(lk::bsearch_last(num(0.5), lk::Line::column(runs, 0), false), std::nullopt);
  const Value desc = col({10, 8, 5, 3});
  // The flag means descending order, so the answer is the last cell not below 6, which is 8 at
  // index 1.
  EXPECT_EQ(lk::bsearch_last(num(6), lk::Line::column(desc, 0), true), 1u);
}

TEST(LookupSearch, BinaryModesPutBlanksLast) {
  const Value asc = arr(5, 1, {num(1), num(3), num(5), empty(), empty()});
  const lk::Line up = lk::Line::column(asc, 0);
  EXPECT_EQ(lk::binary_order(empty(), num(1e300), false), lk::Order::Greater);
  // The blank is Greater in descending order too, so it sorts behind the cells there as well and
  // the trailing blanks do not upset the halving.
  EXPECT_EQ(lk::binary_order(empty(), num(-1e300), true), lk::Order::Greater);
  // The last two arguments are the match mode (1 next larger, -1 next smaller, 0 exact) and the
  // search mode (2 ascending, -2 descending, both binary). For 4 among 1, 3, 5 these two calls
  // give the 5 at index 2 and the 3 at index 1.
  EXPECT_EQ(*lk::xsearch(num(4), up, 1, 2), 2u);
  EXPECT_EQ(*lk::xsearch(num(4), up, -1, 2), 1u);
  // Blanks count as greater than everything: the next larger item is one.
  EXPECT_EQ(*lk::xsearch(num(9), up, 1, 2), 3u);
  // Two layers: the outer one carries a failure, the inner one is empty when nothing matches.
  EXPECT_EQ(*lk::xsearch(num(9), up, 0, 2), std::nullopt);
  EXPECT_EQ(*lk::xsearch(num(5), up, 0, 2), 2u);
  const Value desc = arr(4, 1, {num(5), num(3), num(1), empty()});
  const lk::Line down = lk::Line::column(desc, 0);
  EXPECT_EQ(*lk::xsearch(num(4), down, -1, -2), 1u);
  EXPECT_EQ(*lk::xsearch(num(4), down, 1, -2), 0u);
  EXPECT_EQ(*lk::xsearch(num(3), down, 0, -2), 1u);
  const Value dup = col({1, 2, 2, 2, 3});
  EXPECT_EQ(*lk::xsearch(num(2), lk::Line::column(dup, 0), 0, 2), 1u);
}

TEST(LookupSearch, MemoIndexAnswersAsTheScanDoes) {
  // Mixed kinds, case variants, -0 and repeats; every query is answered
  // once unindexed and twice through the memo (the second search indexes).
  const std::vector<Value> pool = {num(0),       num(-0.0),          num(1),  num(2.5), txt("abc"),
                                   txt("ABC"),   txt("\xC3\x89t\xC3\xA9"), txt("\xC3\xA9T\xC3\x89"),
                                   boolean(true), boolean(false),  err(CellError::NA), empty(), txt("")};
  std::vector<Value> cells;
  // A fixed seed gives the same cells on every run, so a mismatch can be repeated. Unsigned
  // arithmetic wraps by definition.
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245 + 12345;
    // Uses the upper bits, because the low bits of such a generator repeat after a short cycle.
    cells.push_back(pool[(seed >> 16) % pool.size()]);
  }
  const Value table = arr(100, 2, cells);
  lk::Memo memo;
  for (const Value& q : pool) {
    for (std::size_t c : {0u, 1u}) {
      const lk::Line line = lk::Line::column(table, c);
      // The answer without a memo is the reference for both indexed calls.
      const auto plain = lk::find_exact(q, line);
      EXPECT_EQ(lk::find_exact(q, line, &memo), plain);
      EXPECT_EQ(lk::find_exact(q, line, &memo), plain);
      // Runs from the first cell and from the last, since with repeats the two directions give
      // different positions and the index must serve both.
      for (int64_t sm : {1, -1}) {
        const auto scan = lk::xsearch(q, line, 0, sm);
        EXPECT_EQ(lk::xsearch(q, line, 0, sm, &memo), scan);
      }
    }
  }
  EXPECT_NE(memo.index(lk::Line::column(table, 0)), nullptr);
  EXPECT_EQ(memo.index(lk::Line::column(col({1, 2}), 0)), nullptr);  // too short to index

  // Many numbers, repeated, among a few texts: whole numbers (whose low
  // bits are all zero), halves, negatives, -0 and values met once, looked
  // up first and last among lines of several lengths, and numbers absent.
  std::size_t numbers = 0;
  for (std::size_t n : {40u, 333u, 2048u}) {
    std::vector<Value> line;
    for (std::size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245 + 12345;
      // r runs from 0 to 999. Taking it modulo n / 2 below forces repeats: with n = 40, r = 25 and
      // r = 45 both leave 5 and give -5120 and 2560.
      const uint32_t r = (seed >> 8) % 1000;
      line.push_back(r % 17 == 0 ? txt("k" + std::to_string(r % 5))
                     : r % 11 == 0 ? num(-0.0)
                                   : num(static_cast<double>(r % (n / 2)) * (r % 3 == 0 ? 0.5 : -1.0) * 1024));
      if (line.back().is_number()) ++numbers;
    }
    const Value column = arr(n, 1, line);
    const lk::Line l = lk::Line::column(column, 0);
    lk::Memo fresh;
    (void)lk::find_exact(num(0), l, &fresh);  // the first search indexes nothing
    // Counts as the second request for this line, so the index must exist now; otherwise the
    // comparisons below would only set one scan against another.
    ASSERT_NE(fresh.index(l), nullptr);
    std::vector<Value> queries = line;
    // The finite ones cannot occur in the line: its numbers are multiples of 512 and stay below
    // 1,024,000 in size.
    for (double x : {0.25, 1e300, -7.0 * 1024 * 1024, std::nan("")}) queries.push_back(num(x));
    for (const Value& q : queries)
      for (int64_t sm : {1, -1})
        EXPECT_EQ(lk::xsearch(q, l, 0, sm, &fresh), lk::xsearch(q, l, 0, sm)) << q.display() << " of " << n;
  }
  // The three lines have 2,421 cells together. This fails if a change to the generator leaves too
  // few numbers to test the index with.
  EXPECT_GT(numbers, 2000u);
}

TEST(Lookup, VlookupHlookup) {
  const Value t3 = table3();
  // In exact mode B* is a pattern and finds Banana whatever the case. In approximate mode it is
  // plain text that sorts between the two keys, so the row of apple answers.
  const Value wild = arr(2, 2, {txt("apple"), num(1), txt("Banana"), num(2)});
  // A blank cell found as the result reads as 0, not as an empty value.
  const Value with_blank = arr(2, 2, {num(1), empty(), num(2), txt("b")});
  const Value h = arr(2, 3, {num(1), num(2), num(3), txt("a"), txt("b"), txt("c")});
  // Leaving out the fourth argument means approximate, but writing it empty means exact, so 2.5
  // gives b in one case and #N/A in the other. The column number is cut to 2 from 2.9; 0 gives
  // #VALUE! and a column past the table #REF!. A blank lookup cell matches 0, while the text 1
  // does not match the number 1.
  run({
      {"VLOOKUP", {a(2), ref(t3), a(2), b(false)}, t("b")},
      {"VLOOKUP", {a(2.5), ref(t3), a(2), b(true)}, t("b")},
      {"VLOOKUP", {a(2.5), ref(t3), a(2)}, t("b")},
      {"VLOOKUP", {a(2.5), ref(t3), a(2), omitted()}, e(CE::NA)},
      {"VLOOKUP", {a(0.5), ref(t3), a(2), b(true)}, e(CE::NA)},
      {"VLOOKUP", {a(2), ref(t3), a(3), b(false)}, e(CE::Ref)},
      {"VLOOKUP", {a(2), ref(t3), a(0), b(false)}, e(CE::Value)},
      {"VLOOKUP", {a(2), ref(t3), a(2.9), b(false)}, t("b")},
      {"VLOOKUP", {a(2), ref(t3), a(2), s("maybe")}, e(CE::Value)},
      {"VLOOKUP", {er(CE::Div0), ref(t3), a(2)}, e(CE::Div0)},
      {"VLOOKUP", {a(1), er(CE::Ref), a(2)}, e(CE::Ref)},
      {"VLOOKUP", {s("B*"), ref(wild), a(2), b(false)}, n(2)},
      {"VLOOKUP", {s("b?nana"), ref(wild), a(2), b(false)}, n(2)},
      {"VLOOKUP", {s("BANANA"), ref(wild), a(2), b(false)}, n(2)},
      {"VLOOKUP", {s("B*"), ref(wild), a(2), b(true)}, n(1)},
      {"VLOOKUP", {a(1), ref(with_blank), a(2), b(false)}, n(0)},
      {"VLOOKUP", {blank_cell(), ref(arr(2, 2, {num(0), txt("zero"), num(1), txt("one")})), a(2), b(false)},
       t("zero")},
      {"VLOOKUP", {s("1"), ref(t3), a(2), b(false)}, e(CE::NA)},
      {"HLOOKUP", {a(2), ref(h), a(2), b(false)}, t("b")},
      {"HLOOKUP", {a(2), ref(h), a(3), b(false)}, e(CE::Ref)},
      {"VLOOKUP", {v(row({1, 3})), ref(t3), a(2), b(false)}, arr(1, 2, {txt("a"), txt("c")})},
  });
}

TEST(Lookup, LookupAndMatch) {
  // Wider than tall, so LOOKUP searches the first row and answers from the last: 2 stands above 5.
  // The tall table below is searched by its first column instead.
  const Value wide = arr(2, 3, {num(1), num(2), num(3), num(4), num(5), num(6)});
  const Value tall = arr(3, 2, {num(1), num(10), num(2), num(20), num(3), num(30)});
  // An error in LOOKUP's result argument shows only once a match is found: 0 finds nothing and
  // gives #N/A, 1 finds a cell and gives #REF!. A position past a shorter result vector is #N/A.
  // MATCH does not cut its type to an integer: 0.5 acts as ascending, where 0 would find no 6.
  run({
      {"LOOKUP", {a(2), v(wide)}, n(5)},
      {"LOOKUP", {a(2), v(tall)}, n(20)},
      {"LOOKUP", {a(2.5), v(col({1, 2, 3})), v(row({7, 8, 9}))}, n(8)},
      {"LOOKUP", {a(3), v(col({1, 2, 3})), v(row({7, 8}))}, e(CE::NA)},
      {"LOOKUP", {a(2), v(col({1, 2, 3})), v(arr(2, 2, {num(1), num(2), num(3), num(4)}))}, e(CE::NA)},
      {"LOOKUP", {a(0), v(col({1, 2, 3})), er(CE::Ref)}, e(CE::NA)},
      {"LOOKUP", {a(1), v(col({1, 2, 3})), er(CE::Ref)}, e(CE::Ref)},
      {"MATCH", {a(6), v(row({10, 8, 5, 3})), a(-1)}, n(2)},
      {"MATCH", {a(6), v(row({1, 3, 5, 7}))}, n(3)},
      {"MATCH", {s("b"), v(arr(1, 2, {txt("A"), txt("B")})), a(0)}, n(2)},
      {"MATCH", {a(1), v(arr(2, 2, {num(1), num(2), num(3), num(4)})), a(0)}, e(CE::NA)},
      {"MATCH", {a(6), v(row({1, 3, 5, 7})), a(0.5)}, n(3)},
      {"MATCH", {a(1), v(row({1})), er(CE::Num)}, e(CE::Num)},
  });
}

TEST(Lookup, XmatchModes) {
  // The next larger or smaller item needs no sorted data unless a binary search mode is asked for:
  // 2 in {1,3,3,1} gives the first 3. Wildcards work only in match mode 2 and not together with
  // binary search. An unknown mode gives #VALUE!, but 1e300, which fits no integer, gives #NUM!.
  run({
      {"XMATCH", {a(4), v(row({5, 3, 1})), a(-1)}, n(2)},
      {"XMATCH", {a(4), v(row({5, 3, 1})), a(1)}, n(1)},
      {"XMATCH", {a(4), v(row({1, 3, 5})), a(1), a(2)}, n(3)},
      {"XMATCH", {a(4), v(row({1, 3, 5})), a(0), a(2)}, e(CE::NA)},
      {"XMATCH", {a(3), v(row({3, 1, 3})), a(0), a(-1)}, n(3)},
      {"XMATCH", {a(2), v(row({1, 3, 3, 1})), a(1)}, n(2)},
      {"XMATCH", {s("a?c"), v(arr(1, 1, {txt("abc")})), a(2)}, n(1)},
      {"XMATCH", {s("a?c"), v(arr(1, 1, {txt("abc")})), a(2), a(2)}, e(CE::NA)},
      {"XMATCH", {s("a?c"), v(arr(1, 1, {txt("abc")})), a(0)}, e(CE::NA)},
      {"XMATCH", {a(1), v(row({1})), a(3)}, e(CE::Value)},
      {"XMATCH", {a(1), v(row({1})), a(0), a(0)}, e(CE::Value)},
      {"XMATCH", {a(1), v(row({1})), a(1e300)}, e(CE::Num)},
      {"XMATCH", {a(1), v(row({1})), omitted(), a(-1)}, n(1)},
      {"XMATCH", {a(1), v(arr(2, 2, {num(1), num(2), num(3), num(4)}))}, e(CE::Value)},
      {"XMATCH", {s("b"), v(arr(1, 3, {txt("a"), txt("c"), txt("b")})), a(-1)}, n(3)},
      {"XMATCH", {s("bb"), v(arr(1, 3, {txt("a"), txt("c"), txt("b")})), a(-1)}, n(3)},
  });
}

TEST(Lookup, XlookupShapes) {
  // The match picks a whole row of the return array, so two columns give {20,21}. With a single
  // lookup cell, a return row or column comes back entire, while a 2 x 2 is refused. The not-found
  // argument may be an array; written empty it counts as absent and #N/A stays. Of several errors
  // the first argument's wins.
  run({
      {"XLOOKUP", {a(2), v(col({1, 2, 3})), v(arr(3, 2, {num(10), num(11), num(20), num(21), num(30), num(31)}))},
       row({20, 21})},
      {"XLOOKUP", {a(2), v(row({1, 2, 3})), v(row({10, 20, 30}))}, n(20)},
      {"XLOOKUP", {a(9), v(col({1, 2})), v(col({1, 2})), s("none")}, t("none")},
      {"XLOOKUP", {a(9), v(col({1, 2})), v(col({1, 2}))}, e(CE::NA)},
      {"XLOOKUP", {a(9), v(col({1, 2})), v(col({1, 2})), omitted()}, e(CE::NA)},
      {"XLOOKUP", {a(9), v(col({1, 2})), v(col({1, 2})), v(row({7, 8}))}, row({7, 8})},
      {"XLOOKUP", {a(1), v(col({1, 2})), v(col({1, 2, 3}))}, e(CE::Value)},
      {"XLOOKUP", {a(1), a(1), v(row({5, 6}))}, row({5, 6})},
      {"XLOOKUP", {a(1), a(1), v(col({5, 6}))}, col({5, 6})},
      {"XLOOKUP", {a(1), a(1), v(arr(2, 2, {num(1), num(2), num(3), num(4)}))}, e(CE::Value)},
      {"XLOOKUP", {a(2), v(col({1, 2})), v(arr(2, 1, {num(1), empty()}))}, n(0)},
      {"XLOOKUP", {er(CE::Div0), er(CE::Ref), er(CE::NA)}, e(CE::Div0)},
      {"XLOOKUP", {a(1), v(col({1, 2})), er(CE::NA)}, e(CE::NA)},
      {"XLOOKUP", {a(4), v(col({1, 3, 5})), v(col({10, 30, 50})), omitted(), a(1), a(2)}, n(50)},
      {"XLOOKUP", {a(4), v(col({1, 3, 5})), v(col({10, 30, 50})), omitted(), a(7)}, e(CE::Value)},
  });
}

TEST(Lookup, IndexRowsColumnsTranspose) {
  const Value m = arr(2, 3, {num(1), num(2), num(3), num(4), num(5), num(6)});
  // Index 0 takes the whole row or column. A lone index into a one-row array counts along it, so 2
  // gives 20; once the column is written, even empty, 2 means the second row and gives #REF!.
  // Fractions are cut, 1.9 to 1 and 2.5 to 2. A huge index gives #REF! here, not #NUM!.
  run({
      {"INDEX", {v(m), a(2), a(3)}, n(6)},
      {"INDEX", {v(m), a(2)}, row({4, 5, 6})},
      {"INDEX", {v(m), a(0), a(2)}, col({2, 5})},
      {"INDEX", {v(m), a(0), a(0)}, m},
      {"INDEX", {v(m), a(3), a(1)}, e(CE::Ref)},
      {"INDEX", {v(m), a(-1), a(1)}, e(CE::Value)},
      {"INDEX", {v(row({10, 20, 30})), a(2)}, n(20)},
      {"INDEX", {v(row({10, 20, 30})), a(2), omitted()}, e(CE::Ref)},
      {"INDEX", {v(col({10, 20, 30})), a(2)}, n(20)},
      {"INDEX", {a(5), a(1), a(1)}, n(5)},
      {"INDEX", {v(row({1, 2})), a(1), a(1), a(2)}, e(CE::Ref)},
      {"INDEX", {v(row({1, 2})), a(1.9), a(2.5)}, n(2)},
      {"INDEX", {v(row({1, 2})), a(1), a(1e300)}, e(CE::Ref)},
      {"INDEX", {er(CE::Name), a(1)}, e(CE::Name)},
      {"ROWS", {v(arr(3, 2, {num(1), num(2), num(3), num(4), num(5), num(6)}))}, n(3)},
      {"COLUMNS", {s("x")}, n(1)},
      {"ROWS", {er(CE::NA)}, e(CE::NA)},
      {"TRANSPOSE", {v(row({1, 2, 3}))}, col({1, 2, 3})},
      {"TRANSPOSE", {a(7)}, n(7)},
  });
}

TEST(Lookup, Address) {
  // The sheet name is quoted when it has a space or an apostrophe, and inner apostrophes are
  // doubled; brackets alone need no quotes, and when needed they go round book and sheet together.
  // Row 0 is refused before the bad sheet argument is looked at, hence #VALUE! and not #REF!. In
  // the R1C1 style relative parts stand in brackets. An empty style argument keeps the A1 style.
  run({
      {"ADDRESS", {a(2), a(3)}, t("$C$2")},
      {"ADDRESS", {a(2), a(3), a(2)}, t("C$2")},
      {"ADDRESS", {a(2), a(3), a(3)}, t("$C2")},
      {"ADDRESS", {a(2), a(3), a(4)}, t("C2")},
      {"ADDRESS", {a(2), a(3), a(1), b(false)}, t("R2C3")},
      {"ADDRESS", {a(2), a(3), a(2), b(false)}, t("R2C[3]")},
      {"ADDRESS", {a(2), a(3), a(4), b(false)}, t("R[2]C[3]")},
      {"ADDRESS", {a(1), a(27)}, t("$AA$1")},
      {"ADDRESS", {a(1048576), a(16384)}, t("$XFD$1048576")},
      {"ADDRESS", {a(1048577), a(1)}, e(CE::Value)},
      {"ADDRESS", {a(1), a(1), a(5)}, e(CE::Value)},
      {"ADDRESS", {a(1), a(1), a(1e300)}, e(CE::Num)},
      {"ADDRESS", {a(0), a(1), a(1), b(true), er(CE::Ref)}, e(CE::Value)},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("Data")}, t("Data!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("")}, t("!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), b(true)}, t("TRUE!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("[Book1]Data")}, t("[Book1]Data!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("My Sheet")}, t("'My Sheet'!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("O'Brien")}, t("'O''Brien'!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("[My Book]Data")}, t("'[My Book]Data'!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), b(true), s("[Book1]My Data")}, t("'[Book1]My Data'!$A$1")},
      {"ADDRESS", {a(1), a(1), a(1), omitted(), s("Data")}, t("Data!$A$1")},
  });
}

TEST(Lookup, LiftedCallsOverHugeTablesAreRefused) {
  // 1,000 lookup values times a 1,000,000-row table passes the work bound.
  std::vector<Value> keys(1000, num(1));
  // Every key equals the first table cell, so a real search would end at once. The refusal
  // therefore comes from the sizes, 1,000,000,000 possible comparisons, and not from work already
  // done.
  std::vector<Value> table(1'000'000, num(1));
  run({{"MATCH", {v(arr(1000, 1, std::move(keys))), v(arr(1'000'000, 1, std::move(table))), a(0)}, e(CE::Num)}});
}

}  // namespace

namespace {

TEST(Lookup, WildcardOfManyStarsOverAWholeColumnEndsInLinearTime) {
  // A full column of equal texts, with the one different cell last, makes a search for that cell
  // visit every row.
  std::vector<Value> cells(1'048'576, txt("aaaaaaaaaa"));
  cells.back() = txt("aab");
  // Taken before the move, since cells may no longer have its size once it is handed over.
  const std::size_t rows = cells.size();
  const Value column = arr(rows, 1, std::move(cells));
  // A matcher that tried every way of sharing the letters among 255 stars would not finish in
  // practical time. There is no timer here, so such a change shows as a test that hangs.
  const std::string stars(255, '*');
  // The first pattern needs a final b and fits only the last cell, the second fits none, and stars
  // alone fit the first cell at once.
  run({
      {"MATCH", {s(stars + "b"), ref(column), a(0)}, n(1'048'576)},
      {"XMATCH", {s("a" + stars + "c"), ref(column), a(2)}, e(CellError::NA)},
      {"VLOOKUP", {s(stars), ref(column), a(1), b(false)}, t("aaaaaaaaaa")},
  });
}

}  // namespace
}  // namespace lookups_test
