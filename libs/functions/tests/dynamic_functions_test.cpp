/*
 * Checks the dynamic array functions mostly through tables of cases, each giving a function name,
 * its arguments and the expected result as rendered text. In that text commas separate columns,
 * semicolons separate rows, and an empty cell leaves nothing between them. The function table, the
 * row keys and the row assembly are tested directly, below the level of a function call. Cases
 * that need a chosen random source or very large inputs call the function singly and render its
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "dynamic_support.h"
#include "functions/dynamic/dynamic.h"

namespace dynamic_functions_test {
namespace {

using namespace dynamic_test;
using CE = CellError;

// These checks run over whatever the table holds, so a newly added function must meet them too.
TEST(DynamicTable, Rows) {
  const auto rows = quarn_functions::dynamic::specs();
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // row is caught.
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    EXPECT_EQ(r.kinds, std::vector<uint8_t>{quarn_functions::kWhole}) << r.name;
    // Two names are expected under MathTrig and all others under Lookup, so a new function in any
    // other category needs this condition extended.
    const bool math = r.name == "SEQUENCE" || r.name == "RANDARRAY";
    EXPECT_EQ(r.category, math ? quarn_functions::Category::MathTrig : quarn_functions::Category::Lookup) << r.name;
    EXPECT_EQ(r.is_volatile, r.name == "RANDARRAY") << r.name;
  }
  // The loop above sees just the rows that exist, so a handful of names is looked up here to
  // notice a missing one.
  for (std::string_view name : {"FILTER", "SEQUENCE", "RANDARRAY", "GROUPBY", "PIVOTBY"})
    EXPECT_TRUE(names.contains(name)) << name;
}

TEST(DynamicShared, RowKeysAndFromRows) {
  using quarn_functions::dynamic::row_key;
  // The two rows differ in letter case and in the sign of zero, and both differences must vanish
  // in the key.
  const std::vector<Value> a = {txt("Ab"), num(-0.0), empty()};
  const std::vector<Value> b = {txt("aB"), num(0), empty()};
  EXPECT_EQ(row_key(a), row_key(b));
  // The number before the colon is the length of the piece: "tx" is a type letter plus the text,
  // two characters. By this scheme ("a", "b") gives "2:ta2:tb" and ("ab") gives "3:tab".
  EXPECT_EQ(row_key(std::vector<Value>{txt("x")}), "2:tx");
  // Pieces cannot run into each other: ("a", "b") differs from ("ab").
  EXPECT_NE(row_key(std::vector<Value>{txt("a"), txt("b")}), row_key(std::vector<Value>{txt("ab")}));
  // 1 + 0x1p-52 is the next double above 1, so a key made from rounded decimal text would wrongly
  // merge the two.
  EXPECT_NE(row_key(std::vector<Value>{num(1)}), row_key(std::vector<Value>{num(1 + 0x1p-52)}));
  // Zero, empty, empty text and FALSE must keep separate keys although they are easily converted
  // into one another.
  EXPECT_NE(row_key(std::vector<Value>{num(0)}), row_key(std::vector<Value>{empty()}));
  EXPECT_NE(row_key(std::vector<Value>{txt("")}), row_key(std::vector<Value>{empty()}));
  EXPECT_NE(row_key(std::vector<Value>{boolean(false)}), row_key(std::vector<Value>{num(0)}));
  EXPECT_EQ(row_key(std::vector<Value>{err(CE::Blocked)}), "3:x11");
  // An array inside a row counts as its first element, here "Q", which then folds to "q".
  EXPECT_EQ(row_key(std::vector<Value>{arr(1, 2, {txt("Q"), num(1)})}), row_key(std::vector<Value>{txt("q")}));

  quarn_functions::dynamic::RowList rows;
  // With no rows there is no array to build, so the outcome is the Calc error instead of an empty
  // result.
  EXPECT_EQ(quarn_functions::dynamic::from_rows(rows, Value()).error(), CE::Calc);
  rows.add(std::vector<Value>{num(1), num(2)});
  rows.add(std::vector<Value>{num(3)});
  // Rows may differ in length. The second row has one cell and the widest has two, so the second
  // argument fills the gap.
  const auto out = quarn_functions::dynamic::from_rows(rows, err(CE::NA));
  ASSERT_TRUE(out);
  EXPECT_EQ(render(*out), "{1,2;3,#N/A}");
  quarn_functions::dynamic::RowList empty_rows;
  // This closes a row that received no cells. One row of zero width still has no cells, so it ends
  // in the same error as no rows.
  empty_rows.end_row();
  EXPECT_EQ(quarn_functions::dynamic::from_rows(empty_rows, Value()).error(), CE::Calc);
}

// The shape of the second argument picks the axis: three entries against a 3x2 array select rows,
// and a 1x2 selects columns, so {0,1} keeps {2;4;6}. Any other length is #VALUE!.
TEST(DynamicFilter, RowsColumnsAndEmptyResults) {
  const Arg a32 = nums(3, 2, {1, 2, 3, 4, 5, 6});
  // Errors follow argument order, and within the condition the first unusable cell decides:
  // #DIV/0! ahead of text gives #DIV/0!. Text is refused even when it reads "TRUE", and a blank
  // counts as false. When nothing is kept, an omitted third argument gives #CALC!, while a blank
  // one is returned as an empty value.
  run_cases({
      {"FILTER", {a32, val(arr(3, 1, {boolean(true), boolean(false), num(1)}))}, "{1,2;5,6}"},
      {"FILTER", {a32, nums(1, 2, {0, 1})}, "{2;4;6}"},
      {"FILTER", {a32, val(arr(3, 1, {txt("TRUE"), boolean(true), boolean(true)}))}, "#VALUE!"},
      {"FILTER", {a32, val(arr(3, 1, {boolean(true), err(CE::Div0), txt("x")}))}, "#DIV/0!"},
      {"FILTER", {a32, nums(2, 1, {1, 1})}, "#VALUE!"},
      {"FILTER", {a32, er(CE::Ref)}, "#REF!"},
      {"FILTER", {er(CE::NA), er(CE::Ref)}, "#N/A"},
      {"FILTER", {a(7), blank()}, "#CALC!"},
      {"FILTER", {a(7), b(true)}, "{7}"},
      {"FILTER", {nums(1, 3, {1, 2, 3}), a(1)}, "{1,2,3}"},
      {"FILTER", {nums(3, 1, {1, 2, 3}), a(0)}, "#CALC!"},
      {"FILTER", {nums(3, 1, {1, 2, 3}), a(1)}, "{1;2;3}"},
      {"FILTER", {nums(1, 1, {1}), a(1)}, "{1}"},
      {"FILTER", {nums(3, 1, {1, 2, 3}), nums(3, 1, {0, 0, 0})}, "#CALC!"},
      {"FILTER", {nums(3, 1, {1, 2, 3}), nums(3, 1, {0, 0, 0}), omitted()}, "#CALC!"},
      {"FILTER", {nums(3, 1, {1, 2, 3}), nums(3, 1, {0, 0, 0}), s("")}, "\"\""},
      {"FILTER", {nums(3, 1, {1, 2, 3}), nums(3, 1, {0, 0, 0}), blank()}, ""},
      {"FILTER", {nums(3, 1, {1, 2, 3}), nums(3, 1, {0, 0, 0}), nums(1, 2, {1, 2})}, "{1,2}"},
      {"FILTER", {nums(3, 1, {1, 2, 3}), nums(3, 1, {0, 0, 0}), er(CE::NA)}, "#N/A"},
  });
}

TEST(DynamicSort, OrdersKeysAndChecks) {
  // Ascending order is numbers, text, booleans, errors, then empties. Descending reverses all of
  // these except the empty cell, which stays last.
  const Arg mixed = cells(7, 1, {num(3), txt("b"), boolean(true), err(CE::NA), empty(), txt("A"), num(1)});
  // Sorting on columns {2,1} with orders {-1,1} puts 7 first, then settles the tie on 5 by column
  // 1, giving {2,7;1,5;3,5}. A single order applies to both keys, so -1 turns that tie round.
  const Arg a32 = nums(3, 2, {1, 5, 2, 7, 3, 5});
  // Different errors compare as equal and keep their input order. So do 1 + 0x1p-52 and 1,
  // although row_key tells those apart. An omitted index means the first column, but a blank one
  // counts as 0 and is refused. With the last argument TRUE the index names a row, so 3 is out of
  // range for two rows.
  run_cases({
      {"SORT", {mixed}, "{1;3;\"A\";\"b\";TRUE;#N/A;}"},
      {"SORT", {mixed, a(1), a(-1)}, "{#N/A;TRUE;\"b\";\"A\";3;1;}"},
      {"SORT", {cells(3, 2, {err(CE::Div0), num(1), err(CE::NA), num(2), err(CE::Ref), num(3)})},
       "{#DIV/0!,1;#N/A,2;#REF!,3}"},
      {"SORT", {val(arr(2, 2, {num(1 + 0x1p-52), txt("first"), num(1), txt("second")}))},
       "{1,\"first\";1,\"second\"}"},
      {"SORT", {a32, nums(1, 2, {2, 1}), nums(1, 2, {-1, 1})}, "{2,7;1,5;3,5}"},
      {"SORT", {a32, nums(1, 2, {2, 1}), a(-1)}, "{2,7;3,5;1,5}"},
      {"SORT", {a32, nums(1, 2, {2, 1}), nums(1, 3, {1, -1, 1})}, "#VALUE!"},
      {"SORT", {a32, a(0)}, "#VALUE!"},
      {"SORT", {a32, a(3)}, "#VALUE!"},
      {"SORT", {a32, a(1), a(0)}, "#VALUE!"},
      {"SORT", {a32, a(1), a(2)}, "#VALUE!"},
      {"SORT", {a32, omitted(), a(-1)}, "{3,5;2,7;1,5}"},
      {"SORT", {a32, blank()}, "#VALUE!"},
      {"SORT", {a32, s("x")}, "#VALUE!"},
      {"SORT", {a32, a(1e16)}, "#VALUE!"},
      {"SORT", {a32, er(CE::NA)}, "#N/A"},
      {"SORT", {a32, a(1), a(1), s("maybe")}, "#VALUE!"},
      {"SORT", {nums(2, 3, {3, 1, 2, 30, 10, 20}), a(2), a(1), b(true)}, "{1,2,3;10,20,30}"},
      {"SORT", {nums(2, 3, {3, 1, 2, 30, 10, 20}), a(3), a(1), b(true)}, "#VALUE!"},
      {"SORT", {er(CE::Null)}, "#NULL!"},
      {"SORT", {a(5)}, "{5}"},
  });
}

TEST(DynamicSort, Sortby) {
  const Arg a4 = nums(4, 1, {10, 20, 30, 40});
  // Keys 3,1,4,2 belong to 10,20,30,40, so ascending order gives {20;40;10;30}. An order is cut to
  // a whole number and must then be 1 or -1: -1.5 works, 2 does not, and TRUE counts as 1. A key
  // must lie in the same direction as the data, so a 1x4 key cannot sort a 4x1 array. An error in
  // a key wins over a bad order that follows it.
  run_cases({
      {"SORTBY", {a4, nums(4, 1, {3, 1, 4, 2})}, "{20;40;10;30}"},
      {"SORTBY", {a4, nums(4, 1, {3, 1, 4, 2}), a(-1.5)}, "{30;10;40;20}"},
      {"SORTBY", {a4, nums(4, 1, {1, 1, 2, 2}), a(-1), nums(4, 1, {1, 2, 3, 4}), a(-1)}, "{40;30;20;10}"},
      {"SORTBY", {a4, nums(4, 1, {1, 1, 2, 2}), a(1), nums(4, 1, {1, 2, 3, 4})}, "{10;20;30;40}"},
      {"SORTBY", {a4, nums(3, 1, {3, 1, 4})}, "#VALUE!"},
      {"SORTBY", {a4, nums(4, 1, {3, 1, 4, 2}), a(2)}, "#VALUE!"},
      {"SORTBY", {a4, nums(4, 1, {3, 1, 4, 2}), b(true)}, "{20;40;10;30}"},
      {"SORTBY", {a4, nums(4, 1, {3, 1, 4, 2}), a(1), nums(1, 4, {1, 2, 3, 4})}, "#VALUE!"},
      {"SORTBY", {a4, er(CE::NA), a(9)}, "#N/A"},
      {"SORTBY", {a4, nums(4, 1, {3, 1, 4, 2}), s("x")}, "#VALUE!"},
      {"SORTBY", {nums(1, 4, {10, 20, 30, 40}), nums(1, 4, {3, 1, 4, 2})}, "{20,40,10,30}"},
      {"SORTBY", {nums(1, 4, {10, 20, 30, 40}), nums(4, 1, {3, 1, 4, 2})}, "#VALUE!"},
  });
}

TEST(DynamicUnique, DistinctRows) {
  // Equality here agrees with row_key: "a" and "A" merge and the first spelling is kept, while 1
  // and 1 + 0x1p-52 stay apart. TRUE as third argument keeps the rows that occur exactly once, so
  // {1;1} leaves nothing and gives #CALC!. TRUE as second argument compares columns instead of
  // rows.
  run_cases({
      {"UNIQUE", {val(arr(3, 1, {txt("a"), txt("A"), txt("b")}))}, "{\"a\";\"b\"}"},
      {"UNIQUE", {nums(2, 1, {1, 1})}, "{1}"},
      {"UNIQUE", {val(arr(2, 1, {num(1), num(1 + 0x1p-52)}))}, "{1;1}"},
      {"UNIQUE", {cells(4, 1, {num(0), txt(""), boolean(false), empty()})}, "{0;\"\";FALSE;}"},
      {"UNIQUE", {val(arr(2, 1, {num(0), num(-0.0)}))}, "{0}"},
      {"UNIQUE", {nums(2, 1, {1, 1}), omitted(), b(true)}, "#CALC!"},
      {"UNIQUE", {nums(3, 2, {1, 2, 1, 2, 1, 3}), omitted(), b(true)}, "{1,3}"},
      {"UNIQUE", {nums(3, 2, {1, 2, 1, 2, 1, 3})}, "{1,2;1,3}"},
      {"UNIQUE", {nums(1, 3, {1, 1, 2}), b(true)}, "{1,2}"},
      {"UNIQUE", {nums(1, 3, {1, 1, 2}), s("x")}, "#VALUE!"},
      {"UNIQUE", {nums(1, 3, {1, 1, 2}), b(false), er(CE::NA)}, "#N/A"},
      {"UNIQUE", {er(CE::Spill)}, "#SPILL!"},
  });
}

// A context whose random source answers a fixed value.
class RandomCtx : public FixedCtx {
 public:
  explicit RandomCtx(double r) : r_(r) {}
  double random() override {
    ++calls;
    return r_;
  }
  // Counts the draws, so a test can prove how many random numbers a call consumed, including none.
  int calls = 0;

 private:
  double r_;
};

TEST(DynamicGenerate, SequenceAndRandarray) {
  // Sizes are cut to whole numbers, so 0.9 becomes 0 and gives #CALC!. A negative size gives
  // #VALUE! and wins over a zero in either position. The limits are 1048576 rows, 16384 columns
  // and ten million cells: 5000 x 2001 is 10,005,000. A term that overflows, such as 1e308 +
  // 1e308, turns into #NUM! in its own cell and leaves the others intact. RANDARRAY refuses a
  // minimum above the maximum, and whole-number bounds with no integer between them, such as 1.2
  // and 1.8.
  run_cases({
      {"SEQUENCE", {a(3)}, "{1;2;3}"},
      {"SEQUENCE", {a(2), a(3)}, "{1,2,3;4,5,6}"},
      {"SEQUENCE", {a(2), a(2), a(10), a(-5)}, "{10,5;0,-5}"},
      {"SEQUENCE", {omitted(), a(3)}, "{1,2,3}"},
      {"SEQUENCE", {omitted(), omitted()}, "{1}"},
      {"SEQUENCE", {a(0)}, "#CALC!"},
      {"SEQUENCE", {a(-1)}, "#VALUE!"},
      {"SEQUENCE", {a(0.9)}, "#CALC!"},
      {"SEQUENCE", {a(0), a(-1)}, "#VALUE!"},
      {"SEQUENCE", {a(-1), a(0)}, "#VALUE!"},
      {"SEQUENCE", {a(1048577)}, "#NUM!"},
      {"SEQUENCE", {a(1), a(16385)}, "#NUM!"},
      {"SEQUENCE", {a(5000), a(2001)}, "#NUM!"},
      {"SEQUENCE", {blank()}, "#CALC!"},
      {"SEQUENCE", {s("x")}, "#VALUE!"},
      {"SEQUENCE", {a(2), er(CE::NA)}, "#N/A"},
      {"SEQUENCE", {a(1), a(3), a(1e308), a(1e308)}, "{1E+308,#NUM!,#NUM!}"},
      {"SEQUENCE", {a(2), a(1), a(-1), a(1)}, "{-1;0}"},
      {"RANDARRAY", {a(2), a(2), a(5), a(1)}, "#VALUE!"},
      {"RANDARRAY", {a(1), a(1), a(2)}, "#VALUE!"},
      {"RANDARRAY", {a(3), a(1), a(1.2), a(1.8), b(true)}, "#VALUE!"},
      {"RANDARRAY", {a(1), a(1), a(1), a(3), b(true)}, "{2}"},
      {"RANDARRAY", {a(1), a(1), a(10), a(20)}, "{15}"},
      {"RANDARRAY", {}, "{0.5}"},
      {"RANDARRAY", {a(1), a(1), omitted(), omitted(), s("x")}, "#VALUE!"},
      {"RANDARRAY", {a(0)}, "#CALC!"},
  });
  // A draw just under 1 must land on the upper bound 3 and not on 4.
  RandomCtx high(0.999999);
  EXPECT_EQ(render(call_with(high, "RANDARRAY", {a(2), a(3), a(1), a(3), b(true)})), "{3,3,3;3,3,3}");
  // A 2x3 result takes one draw per cell.
  EXPECT_EQ(high.calls, 6);
  // A draw of 0 gives the smallest integer inside the bounds: -1.5 is rounded up to -1, not down
  // to -2.
  RandomCtx low(0);
  EXPECT_EQ(render(call_with(low, "RANDARRAY", {a(1), a(2), a(-1.5), a(3.5), b(true)})), "{-1,-1}");
  // The size is checked before anything is drawn, so a refused call leaves the random source
  // untouched.
  RandomCtx never(0.5);
  EXPECT_EQ(render(call_with(never, "RANDARRAY", {a(5000), a(2001)})), "#NUM!");
  EXPECT_EQ(never.calls, 0);
}

TEST(DynamicGenerate, StacksAndExpand) {
  // Stacking pads the shorter pieces with #N/A, and an argument that is itself an error ends the
  // call. EXPAND treats its pad differently: an error there fills the new cells, and an array
  // supplies its first element, so {7,8} pads with 7. A target smaller than the source is #VALUE!.
  run_cases({
      {"VSTACK", {nums(1, 2, {1, 2}), nums(1, 1, {3})}, "{1,2;3,#N/A}"},
      {"VSTACK", {a(5)}, "{5}"},
      {"VSTACK", {cells(2, 2, {num(1), num(2), num(3), num(4)}), er(CE::Div0)}, "#DIV/0!"},
      {"VSTACK", {blank(), s("x")}, "{;\"x\"}"},
      {"HSTACK", {nums(2, 1, {1, 2}), nums(1, 1, {3})}, "{1,3;2,#N/A}"},
      {"HSTACK", {nums(1, 1, {1}), nums(2, 1, {2, 3})}, "{1,2;#N/A,3}"},
      {"HSTACK", {nums(1, 2, {1, 2}), nums(2, 1, {3, 4})}, "{1,2,3;#N/A,#N/A,4}"},
      {"HSTACK", {a(1), er(CE::Ref)}, "#REF!"},
      {"EXPAND", {nums(1, 2, {1, 2}), a(2)}, "{1,2;#N/A,#N/A}"},
      {"EXPAND", {nums(1, 2, {1, 2}), a(2), a(3), a(0)}, "{1,2,0;0,0,0}"},
      {"EXPAND", {nums(1, 2, {1, 2}), omitted(), a(3), s("")}, "{1,2,\"\"}"},
      {"EXPAND", {nums(2, 2, {1, 2, 3, 4}), a(1)}, "#VALUE!"},
      {"EXPAND", {nums(1, 2, {1, 2}), a(1), a(1)}, "#VALUE!"},
      {"EXPAND", {nums(1, 1, {1}), a(1048577)}, "#NUM!"},
      {"EXPAND", {nums(1, 1, {1}), a(1e16)}, "#NUM!"},
      {"EXPAND", {nums(1, 1, {1}), a(5000), a(2001)}, "#NUM!"},
      {"EXPAND", {nums(1, 1, {1}), a(2), a(2), nums(1, 2, {7, 8})}, "{1,7;7,7}"},
      {"EXPAND", {nums(1, 1, {1}), a(1), a(2), er(CE::Div0)}, "{1,#DIV/0!}"},
      {"EXPAND", {nums(1, 1, {1}), er(CE::NA)}, "#N/A"},
  });
  // More than ten million source cells stop at the argument that crosses the limit.
  const Value big = arr(5'000'001, 1, std::vector<Value>(5'000'001, num(1)));
  // Two blocks of 5,000,001 cells make 10,000,002, so the second argument crosses the limit and
  // #NUM! is returned before the #N/A in the third is reached.
  EXPECT_EQ(render(call_fn("VSTACK", {val(big), val(big), er(CE::NA)})), "#NUM!");
  EXPECT_EQ(render(call_fn("HSTACK", {val(big), val(big), er(CE::NA)})), "#NUM!");
}

TEST(DynamicReshape, FlattenAndWrap) {
  // One number, one empty cell, one error and one empty text. Mode 1 drops the empty cell, mode 2
  // the error and mode 3 both, while the empty text survives each mode.
  const Arg with_gaps = cells(2, 2, {num(1), empty(), err(CE::NA), txt("")});
  // A wrap count larger than the input does not widen the result, so three values wrapped at 5
  // stay {1,2,3} without padding. A count of 0.5 is cut to 0 and gives #NUM!. The wrapped input
  // must be a single row or column, which is why the 2x2 array is refused.
  run_cases({
      {"TOCOL", {nums(2, 2, {1, 2, 3, 4})}, "{1;2;3;4}"},
      {"TOCOL", {nums(2, 2, {1, 2, 3, 4}), a(0), b(true)}, "{1;3;2;4}"},
      {"TOROW", {with_gaps}, "{1,,#N/A,\"\"}"},
      {"TOROW", {with_gaps, a(1)}, "{1,#N/A,\"\"}"},
      {"TOROW", {with_gaps, a(2)}, "{1,,\"\"}"},
      {"TOROW", {with_gaps, a(3)}, "{1,\"\"}"},
      {"TOROW", {with_gaps, a(3.9)}, "{1,\"\"}"},
      {"TOROW", {blank(), a(1)}, "#CALC!"},
      {"TOROW", {with_gaps, a(4)}, "#VALUE!"},
      {"TOROW", {with_gaps, a(-1)}, "#VALUE!"},
      {"TOROW", {with_gaps, a(0), s("x")}, "#VALUE!"},
      {"WRAPROWS", {nums(1, 5, {1, 2, 3, 4, 5}), a(2)}, "{1,2;3,4;5,#N/A}"},
      {"WRAPCOLS", {nums(1, 5, {1, 2, 3, 4, 5}), a(2)}, "{1,3,5;2,4,#N/A}"},
      {"WRAPROWS", {nums(1, 5, {1, 2, 3, 4, 5}), a(2), a(0)}, "{1,2;3,4;5,0}"},
      {"WRAPROWS", {nums(5, 1, {1, 2, 3, 4, 5}), a(3)}, "{1,2,3;4,5,#N/A}"},
      {"WRAPROWS", {nums(1, 3, {1, 2, 3}), a(5)}, "{1,2,3}"},
      {"WRAPROWS", {nums(1, 3, {1, 2, 3}), a(1e300)}, "{1,2,3}"},
      {"WRAPROWS", {nums(1, 3, {1, 2, 3}), a(0.5)}, "#NUM!"},
      {"WRAPROWS", {nums(2, 2, {1, 2, 3, 4}), a(2)}, "#VALUE!"},
      {"WRAPROWS", {nums(1, 3, {1, 2, 3}), er(CE::NA)}, "#N/A"},
  });
}

TEST(DynamicReshape, TakeDropChoose) {
  const Arg c3 = nums(3, 1, {1, 2, 3});
  const Arg a23 = nums(2, 3, {1, 2, 3, 4, 5, 6});
  // Negative counts work from the end. A blank counts as 0, which for TAKE leaves nothing and
  // gives #CALC!, but for DROP removes nothing; an omitted count keeps the whole axis. TAKE
  // settles a zero row count before it looks at the error in the column argument. CHOOSEROWS
  // accepts repeats and negative positions, so 3, 1, -1 on three rows gives {3;1;3}, while 0 and
  // positions past either end are #VALUE!.
  run_cases({
      {"TAKE", {c3, a(2)}, "{1;2}"},
      {"TAKE", {c3, a(-2)}, "{2;3}"},
      {"TAKE", {c3, a(5)}, "{1;2;3}"},
      {"TAKE", {c3, a(0)}, "#CALC!"},
      {"TAKE", {c3, blank()}, "#CALC!"},
      {"TAKE", {a23, omitted(), a(1)}, "{1;4}"},
      {"TAKE", {a23, a(-1), a(-2)}, "{5,6}"},
      {"TAKE", {c3, a(1e16)}, "#NUM!"},
      {"TAKE", {c3, a(0), er(CE::NA)}, "#CALC!"},
      {"DROP", {c3, a(1)}, "{2;3}"},
      {"DROP", {c3, a(-1)}, "{1;2}"},
      {"DROP", {c3, a(0)}, "{1;2;3}"},
      {"DROP", {c3, blank()}, "{1;2;3}"},
      {"DROP", {c3, a(3)}, "#CALC!"},
      {"DROP", {c3, a(-4)}, "#CALC!"},
      {"DROP", {a23, a(1), a(1)}, "{5,6}"},
      {"DROP", {a23, omitted(), a(3)}, "#CALC!"},
      {"CHOOSEROWS", {c3, a(3), a(1), a(-1)}, "{3;1;3}"},
      {"CHOOSEROWS", {c3, nums(1, 2, {2, 1})}, "{2;1}"},
      {"CHOOSEROWS", {c3, a(0)}, "#VALUE!"},
      {"CHOOSEROWS", {c3, a(4)}, "#VALUE!"},
      {"CHOOSEROWS", {c3, a(-4)}, "#VALUE!"},
      {"CHOOSEROWS", {c3, s("x")}, "#VALUE!"},
      {"CHOOSEROWS", {c3, a(1), er(CE::Div0)}, "#DIV/0!"},
      {"CHOOSECOLS", {nums(1, 3, {1, 2, 3}), a(-1)}, "{3}"},
      {"CHOOSECOLS", {a23, a(3), a(1)}, "{3,1;6,4}"},
  });
  // Picking the one line of a wide row over and over stops at the cell limit.
  const Value wide = arr(1, 16384, std::vector<Value>(16384, num(1)));
  std::vector<Arg> picks = {val(wide)};
  // Each array picks row 1 four times, 800 picks in all. At 16384 cells a pick that would be
  // 13,107,200 cells, and the ten million mark is passed at pick 611.
  for (int i = 0; i < 200; ++i) picks.push_back(val(arr(1, 4, {num(1), num(1), num(1), num(1)})));
  EXPECT_EQ(render(call_fn("CHOOSEROWS", picks)), "#NUM!");
}

}  // namespace
}  // namespace dynamic_functions_test
