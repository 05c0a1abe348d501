/*
 * Checks the core value type from the bottom up: error kinds, then arrays, then conversions on
 * values, then the comparisons. Small builders turn literals into values, and most tests run a
 * table of inputs and wanted results through one function. The comparisons build on each other:
 * numbers and text are compared alone first, then across kinds, then through the two orders used
 * for sorting. Those two orders are also run over seeded random mixes, by brute force on triples
 * and by the standard sort algorithms. The tests share no mutable state, so they can run in any
 * sequence.
 */
#include "core/value.h"

#include "core/numtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace value_test {
namespace {

using namespace quarn_core::value;
using W = std::weak_ordering;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Short builders that keep the tables below readable; each one wraps a single factory call of
// Value.
Value num(double d) { return Value::number(d); }
Value txt(std::string_view s) { return Value::text(s); }
Value err(CellError e) { return Value::error(e); }
// The result of make is dereferenced unchecked, so d must hold exactly r * c values and at least
// one. Shapes that break this rule have to go through Array::unchecked instead.
Value arr(std::size_t r, std::size_t c, std::vector<Value> d) { return Value::array(*Array::make(r, c, std::move(d))); }

// --- Error kinds -----------------------------------------------------------

TEST(CellErrorTest, Table) {
  struct Row {
    CellError e;
    const char* text;
    const char* name;
    int type;
  };
  // Rows stand in enumerator order, because the loop compares each row's index with the
  // enumerator's value. The type numbers follow another sequence: Blocked is the last enumerator,
  // at index 14, but has type number 11.
  const Row rows[] = {
      {CellError::Null, "#NULL!", "Null", 1},
      {CellError::Div0, "#DIV/0!", "Div0", 2},
      {CellError::Value, "#VALUE!", "Value", 3},
      {CellError::Ref, "#REF!", "Ref", 4},
      {CellError::Name, "#NAME?", "Name", 5},
      {CellError::Num, "#NUM!", "Num", 6},
      {CellError::NA, "#N/A", "NA", 7},
      {CellError::GettingData, "#GETTING_DATA", "GettingData", 8},
      {CellError::Spill, "#SPILL!", "Spill", 9},
      {CellError::Calc, "#CALC!", "Calc", 14},
      {CellError::Circ, "#CIRC!", "Circ", 15},
      {CellError::Python, "#PYTHON!", "Python", 19},
      {CellError::Busy, "#BUSY!", "Busy", 20},
      {CellError::Timeout, "#TIMEOUT!", "Timeout", 21},
      {CellError::Blocked, "#BLOCKED!", "Blocked", 11},
  };
  // An error kind added without a row here fails at once, before the loop can pass on a table that
  // is incomplete.
  ASSERT_EQ(std::size(rows), kCellErrorCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(r.e), i);
    EXPECT_EQ(error_text(r.e), r.text);
    EXPECT_EQ(error_name(r.e), r.name);
    EXPECT_EQ(error_type_number(r.e), r.type);
    // Text and name must both lead back to the same enumerator, so no two kinds can share either
    // of them.
    EXPECT_EQ(parse_error(r.text), r.e);
    EXPECT_EQ(error_from_name(r.name), r.e);
  }
}

TEST(CellErrorTest, Parse) {
  EXPECT_EQ(parse_error("#n/a"), CellError::NA);
  EXPECT_EQ(parse_error("#N/a"), CellError::NA);
  EXPECT_EQ(parse_error("#div/0!"), CellError::Div0);
  EXPECT_EQ(parse_error("#getting_data"), CellError::GettingData);
  EXPECT_EQ(parse_error("#Value!"), CellError::Value);
  // Only letter case is forgiven. Surrounding spaces, a missing or extra final mark and a
  // full-width letter are all rejected rather than matched loosely.
  for (const char* s : {"#N/A ", " #N/A", "#NULL", "#N/A!", "#VALUE", "", "#", "N/A", "#ＮULL!"})
    EXPECT_EQ(parse_error(s), std::nullopt) << s;
  // Names, unlike the displayed texts, are matched with their case, and the two spellings are not
  // interchangeable.
  EXPECT_EQ(error_from_name("div0"), std::nullopt);
  EXPECT_EQ(error_from_name("#DIV/0!"), std::nullopt);
}

// --- Arrays ----------------------------------------------------------------

std::vector<Value> nums(std::initializer_list<double> l) {
  std::vector<Value> v;
  for (double d : l) v.push_back(num(d));
  return v;
}

TEST(ArrayTest, Make) {
  auto a = Array::make(2, 3, nums({1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rows(), 2u);
  EXPECT_EQ(a->cols(), 3u);
  // Cells are stored row by row: (1, 2) in three columns is index 1 * 3 + 2 = 5, which holds 6.
  EXPECT_EQ(a->at(1, 2)->as_number(), 6);
  EXPECT_EQ(a->at(0, 1)->as_number(), 2);
  // Each index is checked against its own dimension. Position (0, 3) would be flat index 3, which
  // exists in the data, but column 3 does not, so the result is null.
  EXPECT_EQ(a->at(2, 0), nullptr);
  EXPECT_EQ(a->at(0, 3), nullptr);
  EXPECT_FALSE(Array::make(0, 0, {}));
  EXPECT_FALSE(Array::make(0, 3, {}));
  EXPECT_FALSE(Array::make(2, 3, nums({1, 2, 3, 4, 5})));
  EXPECT_FALSE(Array::make(2, 3, nums({1, 2, 3, 4, 5, 6, 7})));
  // With a 64-bit size, 2^33 * 2^33 is 2^66 and wraps to 0, which would equal the size of the
  // empty data. The product therefore needs an overflow check before it is compared.
  const std::size_t big = std::size_t{1} << 33;
  EXPECT_FALSE(Array::make(big, big, {}));
  EXPECT_FALSE(Array::make(SIZE_MAX, 2, nums({1, 2})));
}

TEST(ArrayTest, RowColumnScalar) {
  auto r = Array::row(nums({1, 2, 3}));
  EXPECT_EQ(r.rows(), 1u);
  EXPECT_EQ(r.cols(), 3u);
  auto c = Array::column(nums({1, 2}));
  EXPECT_EQ(c.rows(), 2u);
  EXPECT_EQ(c.cols(), 1u);
  // An array built from no values still has one cell, holding the Calc error, so code that reads
  // the first cell of a row or column finds something there.
  for (const Array& e : {Array::row({}), Array::column({})}) {
    EXPECT_EQ(e.rows(), 1u);
    EXPECT_EQ(e.cols(), 1u);
    ASSERT_EQ(e.data().size(), 1u);
    EXPECT_TRUE(e.data()[0].eq(err(CellError::Calc)));
  }
  auto s = Array::scalar(txt("x"));
  EXPECT_EQ(s.rows(), 1u);
  EXPECT_EQ(s.cols(), 1u);
  EXPECT_EQ(s.data()[0].as_text(), "x");
}

TEST(ArrayTest, Broadcast) {
  auto row = Array::row(nums({1, 2, 3}));
  // A dimension of size one repeats: row 5 falls back to the only row, and column 2 holds 3. A
  // dimension longer than one does not repeat, so column 3 below gives NA.
  EXPECT_EQ(row.get_broadcast(5, 2).as_number(), 3);
  EXPECT_TRUE(row.get_broadcast(0, 3).eq(err(CellError::NA)));
  auto col = Array::column(nums({1, 2, 3}));
  EXPECT_EQ(col.get_broadcast(1, 7).as_number(), 2);
  auto sq = *Array::make(2, 2, nums({1, 2, 3, 4}));
  EXPECT_TRUE(sq.get_broadcast(2, 0).eq(err(CellError::NA)));
  EXPECT_EQ(sq.get_broadcast(1, 1).as_number(), 4);
  auto one = Array::scalar(num(9));
  EXPECT_EQ(one.get_broadcast(100, 100).as_number(), 9);
  // Read as written: the data is shorter than the shape.
  auto short_data = Array::unchecked(2, 2, nums({1, 2, 3}));
  // Position (1, 0) is index 2 and still has a value; (1, 1) is index 3, past the three stored.
  // Broadcasting reports that gap as NA, while at reports it as null.
  EXPECT_EQ(short_data.get_broadcast(1, 0).as_number(), 3);
  EXPECT_TRUE(short_data.get_broadcast(1, 1).eq(err(CellError::NA)));
  EXPECT_EQ(short_data.at(1, 1), nullptr);
  // A claimed shape whose positions overflow.
  auto huge = Array::unchecked(SIZE_MAX, SIZE_MAX, nums({1}));
  // Computed with wrapping, (SIZE_MAX - 1) * SIZE_MAX + (SIZE_MAX - 1) comes to 0 and would return
  // the stored 1. Getting NA shows that the overflow is noticed.
  EXPECT_TRUE(huge.get_broadcast(SIZE_MAX - 1, SIZE_MAX - 1).eq(err(CellError::NA)));
  EXPECT_EQ(huge.get_broadcast(0, 0).as_number(), 1);
  auto none = Array::unchecked(0, 0, {});
  EXPECT_TRUE(none.get_broadcast(0, 0).eq(err(CellError::NA)));
}

TEST(ArrayTest, Transpose) {
  auto a = *Array::make(2, 3, nums({1, 2, 3, 4, 5, 6}));
  auto t = a.transpose();
  EXPECT_EQ(t.rows(), 3u);
  EXPECT_EQ(t.cols(), 2u);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 2; ++j) EXPECT_TRUE(t.at(i, j)->eq(*a.at(j, i)));
  // Transposing twice restores the array. Comparing with the single transpose fails, since 3 by 2
  // and 2 by 3 are different shapes.
  EXPECT_TRUE(t.transpose().eq(a));
  EXPECT_FALSE(t.eq(a));
  // Missing source positions read as empty.
  auto s = Array::unchecked(2, 2, nums({1, 2, 3})).transpose();
  // The source lacks only (1, 1), which stays (1, 1) after the swap and comes last, so the result
  // also holds three values instead of a padded fourth: 1, 3, 2.
  ASSERT_EQ(s.data().size(), 3u);
  EXPECT_EQ(s.at(0, 0)->as_number(), 1);
  EXPECT_EQ(s.at(0, 1)->as_number(), 3);
  EXPECT_EQ(s.at(1, 0)->as_number(), 2);
  // A claimed shape far beyond the data allocates nothing extra.
  auto h = Array::unchecked(SIZE_MAX, 3, nums({1, 2})).transpose();
  // The shape is swapped as claimed, but the storage stays at the two values given. Sizing it from
  // the shape would ask for 3 * SIZE_MAX cells.
  EXPECT_EQ(h.rows(), 3u);
  EXPECT_EQ(h.cols(), SIZE_MAX);
  EXPECT_EQ(h.data().size(), 2u);
  EXPECT_TRUE(Array::unchecked(0, 5, {}).transpose().data().empty());
  EXPECT_TRUE(Array::unchecked(5, 0, nums({1})).transpose().data().empty());
}

// --- Values: conversions ---------------------------------------------------

TEST(ValueTest, Layout) {
  // Containers hold values by the thousand, so a growth in size is caught at compile time.
  static_assert(sizeof(Value) == 16);
  Value a = txt("shared");
  Value b = a;
  // Copying text shares one block instead of duplicating the characters; same_block is how the
  // tests observe that.
  EXPECT_TRUE(a.same_block(b));
  EXPECT_EQ(b.as_text(), "shared");
  Value c = std::move(b);
  // A moved-from value is a usable empty value, not an unspecified one, and the block passes to
  // the target without being copied.
  EXPECT_TRUE(b.is_empty());
  EXPECT_TRUE(c.same_block(a));
  auto many = Value::from_elem(a, 3);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_TRUE(many[2].same_block(a));
  Value arr1 = arr(1, 2, nums({1, 2}));
  Value arr2 = arr1;
  EXPECT_TRUE(arr1.same_block(arr2));
  // Reassigning one holder must release only its own share. The other holder still reads both
  // cells.
  arr2 = num(3);
  EXPECT_EQ(arr1.as_array().data().size(), 2u);
  EXPECT_EQ(Value::text("").as_text(), "");
  // The length is given because the constructor taking only a pointer would stop at the zero byte
  // and leave just "a".
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(Value::text(with_nul).as_text(), with_nul);
}

TEST(ValueTest, Scalar) {
  auto a = arr(2, 2, nums({1, 2, 3, 4}));
  // The scalar of an array is its top-left cell.
  EXPECT_EQ(a.scalar().as_number(), 1);
  auto inner = arr(1, 1, {num(7)});
  auto outer = arr(1, 2, {inner, num(2)});
  // Only one level is unwrapped: when the first cell is itself an array, that array comes back,
  // sharing its block with the original.
  EXPECT_TRUE(outer.scalar().is_array());
  EXPECT_TRUE(outer.scalar().same_block(inner));
  // An array with no cells yields an empty value, which the conversions below turn into false and
  // "".
  EXPECT_TRUE(Value::array(Array::unchecked(0, 0, {})).scalar().is_empty());
  EXPECT_TRUE(txt("x").scalar().eq(txt("x")));
}

TEST(ValueTest, ToBool) {
  struct Case {
    Value v;
    std::expected<bool, CellError> want;
  };
  // Numbers are true unless zero, so NaN is true and -0.0 is false. Text must be exactly "true" or
  // "false" in any case, with no trimming and no reading of "1" as a number. An error passes
  // through as itself, and an array is judged by its first cell alone.
  const Case cases[] = {
      {Value(), false},
      {num(0), false},
      {num(-0.0), false},
      {num(2), true},
      {num(kNaN), true},
      {txt("True"), true},
      {txt("TRUE"), true},
      {txt("fAlSe"), false},
      {txt(" true"), std::unexpected(CellError::Value)},
      {txt("1"), std::unexpected(CellError::Value)},
      {txt(""), std::unexpected(CellError::Value)},
      {txt("truee"), std::unexpected(CellError::Value)},
      {txt("tru\xD0\xB5"), std::unexpected(CellError::Value)},  // Cyrillic ie
      {Value::boolean(true), true},
      {err(CellError::Ref), std::unexpected(CellError::Ref)},
      {arr(1, 2, {txt("false"), num(1)}), false},
      {arr(1, 1, {err(CellError::NA)}), std::unexpected(CellError::NA)},
      {Value::array(Array::unchecked(0, 0, {})), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_bool(), c.want) << c.v.display();
}

TEST(ValueTest, ToTextAndDisplay) {
  EXPECT_EQ(Value::boolean(true).to_text(), "TRUE");
  EXPECT_EQ(Value::boolean(false).to_text(), "FALSE");
  EXPECT_EQ(Value().to_text(), "");
  // The sum is really 0.30000000000000004; text is made from 15 significant digits, which drops
  // the tail.
  EXPECT_EQ(num(0.1 + 0.2).to_text(), "0.3");
  EXPECT_EQ(num(1e15).to_text(), "1E+15");
  EXPECT_EQ(txt("AbC").to_text(), "AbC");
  EXPECT_EQ(err(CellError::NA).to_text(), std::unexpected(CellError::NA));
  EXPECT_EQ(arr(1, 2, {num(5), num(6)}).to_text(), "5");
  EXPECT_EQ(arr(1, 1, {err(CellError::Div0)}).to_text(), std::unexpected(CellError::Div0));
  EXPECT_EQ(Value::array(Array::unchecked(0, 0, {})).to_text(), "");

  // Display cannot fail: where to_text returns the error as a failure, display prints its text.
  // That applies to a value that is itself an error; one found inside an array shows as an empty
  // string.
  EXPECT_EQ(err(CellError::NA).display(), "#N/A");
  EXPECT_EQ(err(CellError::Div0).display(), "#DIV/0!");
  EXPECT_EQ(arr(1, 1, {err(CellError::NA)}).display(), "");
  EXPECT_EQ(num(-1234.5).display(), "-1234.5");
  EXPECT_EQ(Value().display(), "");
  EXPECT_EQ(arr(1, 1, {arr(1, 1, {Value::boolean(true)})}).display(), "TRUE");
}

TEST(ValueTest, AsF64) {
  // No conversion takes place here: a boolean, a numeric text and an empty value all give nothing,
  // although other operations treat them as 1 or 0.
  EXPECT_EQ(num(2.5).as_f64(), 2.5);
  EXPECT_EQ(Value::boolean(true).as_f64(), std::nullopt);
  EXPECT_EQ(txt("1").as_f64(), std::nullopt);
  EXPECT_EQ(Value().as_f64(), std::nullopt);
}

TEST(ValueTest, DeepNestingIsIterative) {
  Value v = num(1);
  // Each pass moves the previous value into a new one-cell array, giving 5000 levels. The
  // conversions must reach the innermost 1 without using a stack frame per level, and the
  // destructor then has the same depth to release.
  for (int i = 0; i < 5000; ++i) v = Value::array(Array::scalar(std::move(v)));
  EXPECT_EQ(v.to_text(), "1");
  EXPECT_EQ(v.to_bool(), true);
  EXPECT_EQ(v.display(), "1");
}

// --- Values: equality ------------------------------------------------------

TEST(ValueTest, Eq) {
  EXPECT_FALSE(txt("abc").eq(txt("ABC")));
  EXPECT_TRUE(txt("abc").eq(txt("abc")));
  // Equality is exact, unlike the ordering functions, which treat these two numbers as equivalent.
  // Text is likewise compared with its case here.
  EXPECT_FALSE(num(0.1 + 0.2).eq(num(0.3)));
  EXPECT_TRUE(num(0.0).eq(num(-0.0)));
  EXPECT_FALSE(num(kNaN).eq(num(kNaN)));
  EXPECT_TRUE(Value().eq(Value()));
  // An empty value equals only another empty value, although compare treats it as equivalent to 0
  // and to "".
  EXPECT_FALSE(Value().eq(num(0)));
  EXPECT_FALSE(Value().eq(txt("")));
  EXPECT_FALSE(num(1).eq(Value::boolean(true)));
  EXPECT_TRUE(err(CellError::NA).eq(err(CellError::NA)));
  EXPECT_FALSE(err(CellError::NA).eq(err(CellError::Div0)));
  EXPECT_TRUE(arr(1, 2, nums({1, 2})).eq(arr(1, 2, nums({1, 2}))));
  EXPECT_FALSE(arr(1, 2, nums({1, 2})).eq(arr(2, 1, nums({1, 2}))));
  EXPECT_FALSE(arr(1, 2, nums({1, 2})).eq(arr(1, 2, nums({1, 3}))));
  Value with_nan = arr(1, 1, nums({kNaN}));
  Value same = with_nan;
  // Both names refer to one block, so a shortcut that calls shared blocks equal would give the
  // wrong answer: the NaN inside is unequal to itself.
  EXPECT_FALSE(with_nan.eq(same));
  // Both claim one row and two columns but store one and two values, so the data lengths have to
  // be compared as well as the shapes.
  EXPECT_FALSE(Value::array(Array::unchecked(1, 2, nums({1}))).eq(Value::array(Array::unchecked(1, 2, nums({1, 2})))));
  EXPECT_TRUE(txt("x") == txt("x"));

  const std::vector<Value> a{num(1), txt("a")}, b{num(1), txt("a")}, c{num(1), txt("A")};
  EXPECT_TRUE(equal_same_length(a, b));
  EXPECT_FALSE(equal_same_length(a, c));
  // A length mismatch gives false even though the common first element matches.
  EXPECT_FALSE(equal_same_length(a, std::span<const Value>(b).first(1)));
}

// --- Order -----------------------------------------------------------------

TEST(CompareNumbers, Tolerance) {
  struct Case {
    double a, b;
    W want;
  };
  // Numbers are equivalent when they agree at 15 significant digits. 1.000000000000001 needs 16
  // and rounds to 1, while 1.00000000000001 needs 15 and stays apart. The tolerance is relative:
  // 16384 vanishes next to 1e20, yet 1e-14 and 2e-14 differ. NaN is equivalent to everything here,
  // which is why the sorting functions must treat it separately.
  const Case cases[] = {
      {0.1 + 0.2, 0.3, W::equivalent},
      {1, 1.000000000000001, W::equivalent},
      {1, 1.00000000000001, W::less},
      {1, 1.0000000000002, W::less},
      {1e20, 1e20 + 16384, W::equivalent},
      {1e-14, 2e-14, W::less},
      {2, 1, W::greater},
      {-1, 1, W::less},
      {0, -0.0, W::equivalent},
      {kNaN, 1, W::equivalent},
      {1, kNaN, W::equivalent},
      {kInf, 1e308, W::greater},
      {-kInf, kInf, W::less},
      {5e-324, 1e-323, W::less},
      // The largest finite number rounds to infinity at 15 digits.
      {std::numeric_limits<double>::max(), kInf, W::equivalent},
      {1.7976931348623e308, kInf, W::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_numbers(c.a, c.b), c.want) << c.a << " " << c.b;
    // Comparing 0 with an ordering reverses it, so less becomes greater and equivalent stays.
    // Swapping the operands must do exactly that.
    EXPECT_EQ(compare_numbers(c.b, c.a), 0 <=> c.want) << c.b << " " << c.a;
  }
}

// Equal under the tolerance exactly when round15 agrees, and otherwise
// ordered like the rounded numbers: so the tolerance is an equivalence.
TEST(CompareNumbers, MatchesRoundedOrder) {
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.5, 10.0);
  std::uniform_int_distribution<int> ulps(-40, 40), scale(-300, 300);
  for (int i = 0; i < 50000; ++i) {
    const double a = unit(rng) * std::pow(10.0, scale(rng));
    double b = a;
    const int n = ulps(rng);
    // Steps b through neighbouring doubles, up to 40 * 100 = 4000 of them, towards zero or
    // infinity by the sign of n. When n is 0, b stays equal to a. Counting steps rather than
    // adding an amount keeps the distance meaningful at every scale from 1e-300 to 1e300.
    for (int k = 0; k < std::abs(n) * 100; ++k) b = std::nextafter(b, n < 0 ? 0.0 : kInf);
    const double ra = quarn_core::numtext::round15(a), rb = quarn_core::numtext::round15(b);
    const W want = ra < rb ? W::less : (ra > rb ? W::greater : W::equivalent);
    ASSERT_EQ(compare_numbers(a, b), want) << a << " " << b;
  }
}

TEST(CompareText, Cases) {
  EXPECT_EQ(compare_text("abc", "ABC"), W::equivalent);
  // By raw bytes "Z" would come before "a"; folding the case first puts z after a.
  EXPECT_EQ(compare_text("Zebra", "apple"), W::greater);
  EXPECT_EQ(compare_text("app", "apple"), W::less);
  // This pins folding to lower case: the underscore (0x5F) lies below "a" (0x61) but above "A"
  // (0x41), so folding to upper case would reverse the result.
  EXPECT_EQ(compare_text("_", "a"), W::less);
  EXPECT_EQ(compare_text("9", "A"), W::less);
  EXPECT_EQ(compare_text("", ""), W::equivalent);
  EXPECT_EQ(compare_text("", "a"), W::less);
  EXPECT_EQ(compare_text("ÄRGER", "ärger"), W::equivalent);
  EXPECT_EQ(compare_text("ΣΟΦΙΑ", "σοφια"), W::equivalent);
  // U+0130 lower-cases to "i" and a combining dot above (U+0307).
  EXPECT_EQ(compare_text("\xC4\xB0", "i\xCC\x87"), W::equivalent);
  // One character becomes two when folded, so the left side is the longer one and "i" is its
  // prefix. In the next check the expanded parts match and x against y decides.
  EXPECT_EQ(compare_text("\xC4\xB0", "i"), W::greater);
  EXPECT_EQ(compare_text("\xC4\xB0x", "i\xCC\x87y"), W::less);
  // Code point order, not bytes of a locale collation.
  EXPECT_EQ(compare_text("z", "é"), W::less);
  // Ill-formed bytes read as U+FFFD.
  EXPECT_EQ(compare_text("\xFF", "\xEF\xBF\xBD"), W::equivalent);
}

TEST(Compare, KindsAndRules) {
  const Value e;
  struct Case {
    Value a, b;
    W want;
  };
  // An empty operand takes on the other side's kind, as 0, "" or FALSE. Otherwise kinds rank
  // number, text, boolean, error, array, and any two arrays are equivalent. This is no order for
  // sorting: NA is above TRUE and TRUE above empty, yet NA is below empty; and empty matches both
  // a zero and "", though numbers rank below text.
  const Case cases[] = {
      {num(0), e, W::equivalent},
      {e, txt(""), W::equivalent},
      {Value::boolean(false), e, W::equivalent},
      {Value::boolean(true), e, W::greater},
      {e, num(3), W::less},
      {e, num(-3), W::greater},
      {e, txt("a"), W::less},
      {e, e, W::equivalent},
      {txt("10"), num(9), W::greater},
      {Value::boolean(true), txt("zzz"), W::greater},
      {err(CellError::NA), Value::boolean(true), W::greater},
      {err(CellError::NA), e, W::less},
      {e, arr(1, 1, nums({1})), W::less},
      {txt("x"), arr(1, 1, nums({1})), W::less},
      {err(CellError::Timeout), arr(1, 1, nums({1})), W::less},
      {arr(1, 1, nums({1})), arr(1, 2, {txt("a"), txt("b")}), W::equivalent},
      {err(CellError::Blocked), err(CellError::Calc), W::less},
      {err(CellError::NA), err(CellError::Spill), W::less},
      {err(CellError::Null), err(CellError::Div0), W::less},
      {Value::boolean(false), Value::boolean(true), W::less},
      {txt("abc"), txt("ABC"), W::equivalent},
      {num(0.1 + 0.2), num(0.3), W::equivalent},
      {num(1e300), txt(""), W::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.want) << c.a.display() << " vs " << c.b.display();
    EXPECT_EQ(compare(c.b, c.a), 0 <=> c.want) << c.b.display() << " vs " << c.a.display();
  }
  // Errors in type-number order.
  const CellError order[] = {CellError::Null, CellError::Div0,    CellError::Value,       CellError::Ref,
                             CellError::Name, CellError::Num,     CellError::NA,          CellError::GettingData,
                             CellError::Spill, CellError::Blocked, CellError::Calc,       CellError::Circ,
                             CellError::Python, CellError::Busy,  CellError::Timeout};
  // Checks neighbouring pairs only. Blocked, with 11, belongs between Spill with 9 and Calc with
  // 14, so comparing enumerator values would fail here.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    EXPECT_EQ(compare(err(order[i]), err(order[i + 1])), W::less) << i;
}

TEST(SortCompare, Cases) {
  const Value e;
  // Empty values sort behind everything else, including errors and arrays.
  EXPECT_EQ(sort_compare(e, num(5)), W::greater);
  EXPECT_EQ(sort_compare(num(5), e), W::less);
  EXPECT_EQ(sort_compare(e, e), W::equivalent);
  EXPECT_EQ(sort_compare(e, err(CellError::NA)), W::greater);
  EXPECT_EQ(sort_compare(e, arr(1, 1, nums({1}))), W::greater);
  // Errors of different kinds tie here, so a stable sort leaves them in their original sequence;
  // compare ranks them by type number.
  EXPECT_EQ(sort_compare(err(CellError::Div0), err(CellError::NA)), W::equivalent);
  EXPECT_EQ(sort_compare(err(CellError::NA), num(5)), W::greater);
  EXPECT_EQ(sort_compare(txt("a"), txt("B")), W::less);
  EXPECT_EQ(sort_compare(num(kNaN), num(kNaN)), W::equivalent);
  // NaN gets a fixed place, after infinity and before any text, and ties with itself. Being
  // equivalent to every number, as in compare_numbers, would break a sort.
  EXPECT_EQ(sort_compare(num(kNaN), num(kInf)), W::greater);
  EXPECT_EQ(sort_compare(num(kNaN), txt("")), W::less);
}

TEST(CompareLess, RefinesCompare) {
  const Value e;
  // An empty value still ties with 0 and sits between -1 and 1, but no longer ties with "" or
  // FALSE. Giving it the single position of zero removes the contradictions that compare allows.
  EXPECT_FALSE(compare_less(e, num(0)));
  EXPECT_FALSE(compare_less(num(0), e));
  EXPECT_TRUE(compare_less(e, txt("")));
  EXPECT_TRUE(compare_less(e, Value::boolean(false)));
  EXPECT_TRUE(compare_less(e, err(CellError::Null)));
  EXPECT_TRUE(compare_less(num(-1), e));
  EXPECT_TRUE(compare_less(e, num(1)));
  EXPECT_TRUE(compare_less(num(1e308), num(kNaN)));
  EXPECT_TRUE(compare_less(num(kInf), num(kNaN)));
  EXPECT_TRUE(compare_less(num(kNaN), txt("")));
  EXPECT_FALSE(compare_less(num(kNaN), num(kNaN)));
  // The 15-digit tolerance is kept: neither number is less than the other.
  EXPECT_FALSE(compare_less(num(0.1 + 0.2), num(0.3)));
  EXPECT_FALSE(compare_less(num(0.3), num(0.1 + 0.2)));
  EXPECT_TRUE(compare_less(err(CellError::Blocked), err(CellError::Calc)));
}

// Draws values from a seeded generator so that kinds which conflict under compare meet often: NaN,
// empty, text that ties after folding, booleans, errors, arrays and numbers.
std::vector<Value> mixed_values(std::size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> kind(0, 9), small(0, 6);
  const char* texts[] = {"", "a", "A", "b", "apple", "Zebra", "\xC4\xB0", "i\xCC\x87", "10"};
  std::vector<Value> v;
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind(rng)) {
      case 0:
        v.push_back(num(kNaN));
        break;
      case 1:
        v.push_back(Value());
        break;
      case 2:
        v.push_back(txt(texts[static_cast<std::size_t>(small(rng))]));
        break;
      case 3:
        v.push_back(Value::boolean(small(rng) % 2 == 0));
        break;
      case 4:
        // Doubling 0 to 6 gives 0 to 12, which stays inside the 15 error kinds while spreading
        // over them.
        v.push_back(err(static_cast<CellError>(small(rng) * 2)));
        break;
      case 5:
        v.push_back(arr(1, 1, nums({1})));
        break;
      case 6: {
        // Clusters of near-equal numbers around bucket edges.
        double x = 1.0 + (small(rng) - 3) * 3e-16;
        v.push_back(num(x));
        break;
      }
      default:
        // Whole numbers from -3 to 3 make ties common, zero meets the empty values, and about one
        // draw in seven becomes infinity.
        v.push_back(num(static_cast<double>(small(rng)) - 3.0 + (small(rng) == 0 ? kInf : 0.0)));
        break;
    }
  }
  return v;
}

// Irreflexive, transitive, with transitive incomparability: checked over
// every triple of a small sample, then exercised by std::sort (whose checks
// under _GLIBCXX_ASSERTIONS catch inconsistent comparators).
template <typename Less>
void expect_strict_weak(const std::vector<Value>& v, Less less) {
  // The work grows with the cube of the size: 90 values already make 729,000 triples, so the large
  // samples go only to the sort algorithms.
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_FALSE(less(v[i], v[i]));
    for (std::size_t j = 0; j < n; ++j) {
      const bool ij = less(v[i], v[j]), ji = less(v[j], v[i]);
      ASSERT_FALSE(ij && ji);
      for (std::size_t k = 0; k < n; ++k) {
        const bool jk = less(v[j], v[k]);
        if (ij && jk) {
          ASSERT_TRUE(less(v[i], v[k])) << i << " " << j << " " << k;
        }
        // Two values are incomparable when neither is less. If i ties with j and j with k, then i
        // must tie with k; a tolerance based on plain distance would fail this, since small gaps
        // add up.
        const bool eq_ij = !ij && !ji;
        const bool eq_jk = !jk && !less(v[k], v[j]);
        if (eq_ij && eq_jk) {
          ASSERT_TRUE(!less(v[i], v[k]) && !less(v[k], v[i])) << i << " " << j << " " << k;
        }
      }
    }
  }
}

TEST(CompareLess, StrictWeakOrderWithNaN) {
  // The full check comes first, because std::sort has undefined behaviour when its comparator is
  // not a strict weak order.
  expect_strict_weak(mixed_values(90, 1), compare_less);
  auto big = mixed_values(20000, 2);
  std::sort(big.begin(), big.end(), compare_less);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end(), compare_less));
  std::stable_sort(big.begin(), big.end(), compare_less);
  // NaNs gather after the other numbers, before the texts.
  bool seen_nan = false;
  for (const Value& x : big) {
    if (x.is_number() && std::isnan(x.as_number())) {
      // Once a NaN has been passed, no ordinary number may follow. Empty values count as numbers
      // here because compare_less places them at zero.
      seen_nan = true;
    } else if (x.is_number() || x.is_empty()) {
      EXPECT_FALSE(seen_nan);
    }
  }
}

TEST(SortCompare, StrictWeakOrderWithNaN) {
  // Turns the three-way result into the less-than form that the sort algorithms expect.
  auto less = [](const Value& a, const Value& b) { return sort_compare(a, b) < 0; };
  expect_strict_weak(mixed_values(90, 3), less);
  auto big = mixed_values(20000, 4);
  std::sort(big.begin(), big.end(), less);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end(), less));
  // About one value in ten is empty, so a sample of 20,000 has many, and they must end up last.
  EXPECT_TRUE(big.back().is_empty());
}

}  // namespace
}  // namespace value_test
