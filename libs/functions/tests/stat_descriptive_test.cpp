// Descriptive statistics through the statistical table's rows (count checks
// and lifting included), and the SUBTOTAL / AGGREGATE arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "fn_test_support.h"
#include "functions/registry.h"
#include "functions/stat/descriptive.h"
#include "functions/stat/stat.h"

namespace stat_descriptive_test {

using namespace fn_test;
namespace qf = quarn_functions;
namespace ds = quarn_functions::stat::descriptive;
namespace {

// Same kind and payload; numbers within a relative tolerance; arrays by
// shape and element.
::testing::AssertionResult same(const Value& got, const Value& want, double tol) {
  // The kinds are compared first because the later branches test only got's kind and then read
  // want through the same accessor.
  if (got.kind() != want.kind()) return ::testing::AssertionFailure() << "got " << got.display() << ", want " << want.display();
  if (got.is_number()) {
    const double g = got.as_number(), w = want.as_number();
    // The equality test comes first so that equal infinities pass, whose difference would be NaN.
    // The tolerance scales with want, so a wanted 0 has to be met exactly, whatever tol is.
    if (g == w || std::fabs(g - w) <= tol * std::fabs(w)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << g << ", want " << w;
  }
  if (got.is_array()) {
    const Array& a = got.as_array();
    const Array& b = want.as_array();
    // The shapes must match before the loop, which indexes b by a's element count.
    if (a.rows() != b.rows() || a.cols() != b.cols())
      return ::testing::AssertionFailure() << "shape " << a.rows() << "x" << a.cols() << ", want " << b.rows() << "x" << b.cols();
    for (std::size_t i = 0; i < a.data().size(); ++i) {
      // Elements go through the same comparison, so the tolerance reaches numbers inside an array.
      // The first mismatch ends the walk and its index is added to the message.
      auto r = same(a.data()[i], b.data()[i], tol);
      if (!r) return r << " at element " << i;
    }
    return ::testing::AssertionSuccess();
  }
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.display() << ", want " << want.display();
}

// One call and its expected result. A row that leaves out tol asks for an exactly equal number.
struct Case {
  std::string_view name;
  std::vector<Arg> args;
  Value want;
  double tol = 0;
};

// Checks every row even after a failure, since EXPECT_TRUE does not stop the loop. The index in
// the message counts from 0 and tells apart rows that call the same function.
void run(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(same(call_stat(c.name, c.args), c.want, c.tol)) << c.name << " (case " << i << ")";
  }
}

const Value kDiv0 = err(CellError::Div0);
const Value kNum = err(CellError::Num);
const Value kNA = err(CellError::NA);
const Value kVal = err(CellError::Value);

// Builds a one-row array of mixed kinds. The size is read before the call because the order in
// which arguments are evaluated is not fixed, and v might already be moved from.
Value mixed(std::vector<Value> v) {
  const std::size_t n = v.size();
  return arr(1, n, std::move(v));
}


TEST(StatCounting, CountCountaCountblank) {
  // How a value arrives decides whether it counts. COUNT takes the direct 1, "2" and TRUE, giving
  // 3, but skips text and booleans that come by reference or inside an array. COUNTA counts errors
  // and a directly passed empty, yet not an empty reference. COUNTBLANK counts empties and "", but
  // neither 0 nor a single space.
  run({
      {"COUNT", {val(num(1)), val(txt("2")), val(txt("x")), val(boolean(true)), val(err(CellError::Div0))}, num(3)},
      {"COUNT", {ref(txt("2"))}, num(0)},
      {"COUNT", {ref(boolean(true)), ref(num(4))}, num(1)},
      {"COUNT", {val(mixed({num(1), txt("2"), boolean(true), empty(), num(5)}))}, num(2)},
      {"COUNTA", {val(num(1)), val(empty()), val(txt(""))}, num(3)},
      {"COUNTA", {ref(empty())}, num(0)},
      {"COUNTA", {val(err(CellError::NA)), val(mixed({empty(), err(CellError::Ref), txt("a")}))}, num(3)},
      {"COUNTBLANK", {val(mixed({empty(), txt(""), num(0), txt(" ")}))}, num(2)},
      {"COUNTBLANK", {ref(err(CellError::Div0))}, num(0)},
      {"COUNTBLANK", {ref(empty())}, num(1)},
  });
}

TEST(StatMeans, MeansMedianAndModes) {
  // AVERAGE reads the direct "3" as a number and skips the referenced "100", so (1 + 3) / 2 = 2;
  // of two errors the first is returned. AVERAGEA counts text as 0 and TRUE as 1: (4 + 0 + 1) / 3.
  // TRIMMEAN with 0.4 of five values drops two, one at each end, leaving 2, 3 and 4. The MODE
  // family rejects any direct text, even "1", and MODE rejects an empty too, while referenced text
  // is ignored.
  run({
      {"AVERAGE", {val(num(1)), val(txt("3")), ref(txt("100"))}, num(2)},
      {"AVERAGE", {ref(txt("x"))}, kDiv0},
      {"AVERAGE", {val(num(1)), val(err(CellError::Ref)), val(err(CellError::NA))}, err(CellError::Ref)},
      {"AVERAGE", {val(txt("abc"))}, kVal},
      {"AVERAGEA", {val(mixed({num(4), txt("x"), boolean(true), empty()}))}, num(5.0 / 3)},
      {"MEDIAN", {val(num(1)), val(num(2)), val(num(3)), val(num(4))}, num(2.5)},
      {"MEDIAN", {val(row({5, 1, 3}))}, num(3)},
      {"MEDIAN", {val(mixed({txt("a")}))}, kNum},
      // Halves before adding where the sum would overflow.
      {"MEDIAN", {val(row({1e308, 1.5e308}))}, num(1.25e308)},
      {"GEOMEAN", {val(num(2)), val(num(8))}, num(4), 1e-15},
      {"GEOMEAN", {val(num(1)), val(num(0))}, kNum},
      {"GEOMEAN", {val(mixed({txt("a"), txt("b")}))}, kNum},
      {"HARMEAN", {val(row({1, 2, 4}))}, num(12.0 / 7), 1e-15},
      {"HARMEAN", {val(mixed({txt("a"), txt("b")}))}, kNA},
      {"HARMEAN", {val(row({1, -2}))}, kNum},
      {"TRIMMEAN", {val(row({1, 2, 3, 4, 100})), val(num(0.4))}, num(3)},
      {"TRIMMEAN", {val(row({1, 2, 3, 4, 100})), val(num(1))}, kNum},
      {"TRIMMEAN", {val(row({1, 2, 3, 4, 100})), val(num(-0.1))}, kNum},
      {"MODE", {val(num(1)), val(num(2)), val(num(2)), val(num(3)), val(num(3))}, num(2)},
      {"MODE.SNGL", {val(num(1)), val(num(2)), val(num(3))}, kNA},
      {"MODE", {val(num(1)), val(empty())}, kVal},
      {"MODE", {val(num(1)), ref(empty())}, kVal},
      {"MODE", {val(num(1)), val(num(1)), val(txt("1"))}, kVal},
      {"MODE", {val(txt("1")), val(num(1)), val(err(CellError::Div0)), val(num(2))}, kVal},
      {"MODE.SNGL", {val(num(2)), val(num(2)), val(txt("x"))}, kVal},
      {"MODE.MULT", {val(num(2)), val(num(2)), val(txt("2"))}, kVal},
      {"MODE", {val(num(1)), val(num(1)), ref(txt("1"))}, num(1)},
      {"MODE", {val(mixed({num(0), num(-0.0), num(3)}))}, num(0)},
      {"MODE.MULT", {val(num(1)), val(num(2)), val(num(2)), val(num(3)), val(num(3))}, col({2, 3})},
      {"MODE.MULT", {val(row({4, 5}))}, kNA},
  });
}

TEST(StatSpread, VariancesDeviationsAndShape) {
  // For {1, 2, 3, 10} the mean is 4 and the squared deviations are 9 + 4 + 1 + 36 = 50, hence 50/3
  // for the sample variance, 12.5 for the population one and (3 + 2 + 1 + 6) / 4 = 3 for AVEDEV.
  // The cubes add to -27 - 8 - 1 + 216 = 180, the figure in both skewness rows. With no numbers at
  // all, MIN and MAX give 0, but DEVSQ and AVEDEV give an error. In the last STANDARDIZE row the
  // unreadable text wins over the later reference error.
  run({
      {"STDEV.S", {val(num(1))}, kDiv0},
      {"VAR.S", {val(num(1))}, kDiv0},
      {"STDEV.P", {val(num(1))}, num(0)},
      {"VAR.P", {ref(txt("x"))}, kDiv0},
      {"VAR", {val(row({1, 2, 3, 10}))}, num(50.0 / 3), 1e-15},
      {"VARP", {val(row({1, 2, 3, 10}))}, num(12.5)},
      {"STDEV", {val(row({1, 2, 3, 10}))}, num(4.08248290463863), 1e-14},
      {"STDEVA", {val(mixed({num(1), boolean(true), txt("z")}))}, num(std::sqrt(1.0 / 3)), 1e-15},
      {"STDEVPA", {val(mixed({num(2), boolean(false)}))}, num(1)},
      {"VARA", {val(mixed({num(2), boolean(false)}))}, num(2)},
      {"VARPA", {val(mixed({num(2), boolean(false)}))}, num(1)},
      {"DEVSQ", {val(mixed({txt("a")}))}, kNum},
      {"DEVSQ", {val(row({1, 2, 3, 10}))}, num(50)},
      {"AVEDEV", {val(mixed({txt("a")}))}, kNum},
      {"AVEDEV", {val(row({1, 2, 3, 10}))}, num(3)},
      {"MIN", {val(mixed({txt("a")}))}, num(0)},
      {"MAX", {val(mixed({txt("a")}))}, num(0)},
      {"MIN", {val(row({3, -2, 7}))}, num(-2)},
      {"MAXA", {val(mixed({num(-3), boolean(true)}))}, num(1)},
      {"MINA", {val(mixed({num(3), txt("x")}))}, num(0)},
      {"SKEW", {val(row({1, 2}))}, kDiv0},
      {"SKEW", {val(row({1, 1, 1}))}, kDiv0},
      {"KURT", {val(row({1, 2, 3}))}, kDiv0},
      {"SKEW.P", {val(row({4, 4}))}, kDiv0},
      // Exact values: deviations -3, -2, -1, 6 around the mean 4.
      {"SKEW", {val(row({1, 2, 3, 10}))}, num((4.0 / 6) * 180 / std::pow(50.0 / 3, 1.5)), 1e-14},
      {"SKEW.P", {val(row({1, 2, 3, 10}))}, num(180 / std::pow(12.5, 1.5) / 4), 1e-14},
      {"KURT", {val(row({1, 2, 3, 10}))}, num(3.228), 1e-13},
      {"STANDARDIZE", {val(num(5)), val(num(3)), val(num(0))}, kNum},
      {"STANDARDIZE", {val(num(5)), val(num(3)), val(num(2))}, num(1)},
      {"STANDARDIZE", {val(txt("q")), val(err(CellError::Ref)), val(num(0))}, kVal},
  });
}

TEST(StatOrder, LargeSmallPercentilesQuartiles) {
  // The values are out of order, so the rows below also depend on sorting: taken as they stand,
  // the percentile at 1 would be 1 and not 4.
  const Value v1234 = row({4, 2, 3, 1});
  // A fractional k for LARGE rounds up, so 1.2 picks the second largest, whereas a quart is
  // truncated: 4.9 acts as 4 and -0.5 as 0. The inclusive quartile 1 sits 0.25 * 3 = 0.75 steps
  // above the least value, giving 1.75. The exclusive percentile 0.25 sits at position 0.25 * 5 =
  // 1.25, and 0.1 fails because position 0.5 lies before the first value. RANK counts from the
  // largest unless order is nonzero, and PERCENTRANK cuts 1/3 to three digits by default.
  run({
      {"LARGE", {val(row({3, 1, 2})), val(num(1.2))}, num(2)},
      {"SMALL", {val(row({3, 1, 2})), val(num(0))}, kNum},
      {"SMALL", {val(row({3, 1, 2})), val(num(4))}, kNum},
      {"SMALL", {val(row({3, 1, 2})), val(num(3))}, num(3)},
      {"LARGE", {val(mixed({num(3), err(CellError::Ref)})), val(txt("x"))}, err(CellError::Ref)},
      {"PERCENTILE.INC", {val(v1234), val(num(0.5))}, num(2.5)},
      {"PERCENTILE", {val(v1234), val(num(1))}, num(4)},
      {"PERCENTILE.INC", {val(v1234), val(num(1.01))}, kNum},
      {"PERCENTILE.EXC", {val(v1234), val(num(0.1))}, kNum},
      {"PERCENTILE.EXC", {val(v1234), val(num(0.25))}, num(1.25)},
      {"PERCENTILE.EXC", {val(v1234), val(num(0))}, kNum},
      {"QUARTILE.INC", {val(v1234), val(num(4.9))}, num(4)},
      {"QUARTILE", {val(v1234), val(num(1))}, num(1.75)},
      {"QUARTILE.INC", {val(v1234), val(num(-0.5))}, num(1)},
      {"QUARTILE.EXC", {val(v1234), val(num(4))}, kNum},
      {"QUARTILE.EXC", {val(v1234), val(num(2))}, num(2.5)},
      {"RANK", {val(num(2)), val(row({1, 2, 2, 3}))}, num(2)},
      {"RANK.EQ", {val(num(2)), val(row({1, 2, 2, 3})), val(num(1))}, num(2)},
      {"RANK.AVG", {val(num(2)), val(row({1, 2, 2, 3}))}, num(2.5)},
      {"RANK", {val(num(5)), val(row({1, 2}))}, kNA},
      {"RANK", {val(num(3)), val(row({1, 2, 3})), val(num(-1))}, num(3)},
      {"RANK", {val(num(3)), val(mixed({txt("a")}))}, kNA},
      {"PERCENTRANK.INC", {val(v1234), val(num(2))}, num(0.333)},
      {"PERCENTRANK.EXC", {val(v1234), val(num(2))}, num(0.4)},
      {"PERCENTRANK.INC", {val(v1234), val(num(2.5))}, num(0.5)},
      {"PERCENTRANK.INC", {val(v1234), val(num(5))}, kNA},
      {"PERCENTRANK.INC", {val(v1234), val(num(2)), val(num(0))}, kNum},
      {"PERCENTRANK.INC", {val(v1234), val(num(2)), val(num(309))}, kDiv0},
      {"PERCENTRANK.INC", {val(v1234), val(num(2)), val(num(20))}, num(0.333333333333333)},
      {"PERCENTRANK.INC", {val(row({7})), val(num(7))}, num(1)},
      {"PERCENTRANK.INC", {val(mixed({txt("a")})), val(num(7))}, kNum},
  });
}

TEST(StatBins, FrequencyAndProb) {
  // FREQUENCY returns one slot more than there are bins, for values above them all, and keeps the
  // bins' given order: with {3, 1} the value 1 falls in the second slot, and 2 and 3 in the first.
  // For PROB a direct empty upper limit means none was given, while a referenced empty reads as 0,
  // so the range from -1 to 0 picks up the 0.2 at x = 0. Probabilities must be above 0 and add up
  // to 1.
  run({
      {"FREQUENCY", {val(row({1, 2, 3, 4, 5})), val(row({2, 4}))}, col({2, 2, 1})},
      {"FREQUENCY", {val(row({1, 2, 3})), val(row({3, 1}))}, col({2, 1, 0})},
      {"FREQUENCY", {val(row({1, 2, 3})), ref(empty())}, arr(1, 1, {num(3)})},
      // Of two equal bins the first takes the counts.
      {"FREQUENCY", {val(row({1, 2, 2})), val(row({2, 2}))}, col({3, 0, 0})},
      {"PROB", {val(row({1, 2, 3})), val(row({0.2, 0.3, 0.5})), val(num(2))}, num(0.3)},
      {"PROB", {val(row({1, 2, 3})), val(row({0.2, 0.3, 0.5})), val(num(2)), val(num(3))}, num(0.8)},
      {"PROB", {val(row({1, 2, 3})), val(row({0.2, 0.3, 0.5})), val(num(3)), val(num(2))}, num(0)},
      {"PROB", {val(row({1, 2, 3})), val(row({0.2, 0.3, 0.5})), val(num(2)), val(empty())}, num(0.3)},
      {"PROB", {val(row({0, 2, 3})), val(row({0.2, 0.3, 0.5})), val(num(2)), ref(empty())}, num(0)},
      {"PROB", {val(row({0, 2, 3})), val(row({0.2, 0.3, 0.5})), val(num(-1)), ref(empty())}, num(0.2)},
      {"PROB", {val(row({1, 2, 3})), val(row({0.2, 0.3, 0.4})), val(num(2))}, kNum},
      {"PROB", {val(row({1, 2, 3})), val(row({0, 0.5, 0.5})), val(num(2))}, kNum},
      {"PROB", {val(row({1, 2, 3})), val(row({0.5, 0.5})), val(num(2))}, kNA},
      {"PROB", {val(mixed({txt("a")})), val(row({1})), val(num(2))}, kNum},
  });
}

TEST(StatPairs, CorrelationSlopeIntercept) {
  // CORREL, SLOPE and INTERCEPT pair elements by position. Different counts give NA, but a row
  // pairs with a column of the same length. When no pair or only one is left, the slope has no
  // spread in x to divide by and gives Div0.
  run({
      {"CORREL", {val(row({1, 2, 3})), val(row({2, 4, 6}))}, num(1), 1e-15},
      {"PEARSON", {val(row({1, 2, 3})), val(row({6, 4, 2}))}, num(-1), 1e-15},
      {"CORREL", {val(row({1, 1, 1})), val(row({1, 2, 3}))}, kDiv0},
      // A text on either side drops the pair and keeps the rest aligned.
      {"CORREL", {val(mixed({num(1), txt("x"), num(3), num(4)})), val(row({2, 100, 6, 8}))}, num(1), 1e-15},
      {"CORREL", {val(row({1, 2})), val(mixed({num(1), err(CellError::NA)}))}, kNA},
      {"CORREL", {val(row({1, 2, 3})), val(col({1, 2}))}, kNA},
      {"RSQ", {val(row({1, 2, 4})), val(row({1, 2, 3}))}, num(0.9642857142857143), 1e-14},
      {"SLOPE", {val(row({2, 4, 6})), val(row({1, 2, 3}))}, num(2)},
      {"INTERCEPT", {val(row({2, 4, 6})), val(row({1, 2, 3}))}, num(0)},
      {"INTERCEPT", {val(row({3, 5, 7})), val(col({1, 2, 3}))}, num(1)},
      {"SLOPE", {val(row({2})), val(row({1}))}, kDiv0},
      {"SLOPE", {val(mixed({txt("a")})), val(mixed({txt("b")}))}, kDiv0},
  });
  // A 2x3 and a 3x2 array still pair up, because only the number of elements has to agree; the
  // elements are matched in storage order, 1 with 6 first.
  auto p = ds::arg_pairs(std::vector<Arg>{val(arr(2, 3, {num(1), num(2), num(3), num(4), num(5), num(6)})),
                                          val(arr(3, 2, {num(6), num(5), num(4), num(3), num(2), num(1)}))},
                         0, 1);
  // Stops here on an error, since the next lines dereference p.
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->first.size(), 6u);
  EXPECT_EQ(p->second.front(), 6);
  // Index 1 names an argument that was not passed, which comes back as an error instead of being
  // read out of bounds.
  EXPECT_EQ(ds::arg_pairs(std::vector<Arg>{val(num(1))}, 0, 1).error(), CellError::Value);
}

TEST(StatAggregate, FunctionNumbers) {
  const std::vector<Value> none{txt("a"), boolean(true), empty()};
  // The numbers here are 3, 1, 4 and 1: count 4, sum 9, mean 2.25, product 12, squared deviations
  // 6.75. Function 3 gives 6 because it also counts "x" and FALSE, but not the empty value.
  const std::vector<Value> some{num(3), mixed({num(1), txt("x"), num(4)}), boolean(false), empty(), num(1)};
  struct AggCase {
    uint32_t f;
    // Points at one of the vectors above, which must outlive the table.
    const std::vector<Value>* values;
    // Unset means that no k was passed at all. This differs from a k that holds an empty value,
    // which reads as 0.
    std::optional<Value> k;
    Value want;
  };
  // Functions 101, 105 and 108 act as 1, 5 and 8, but 112 is refused although 12 works. Function
  // 14 without a k is a Value error. A k may be numeric text or a boolean, and an array supplies
  // its first element, so {1, 9} asks for the largest value, 4. Function 17 truncates 4.7 to
  // quartile 4.
  const AggCase cases[] = {
      {9, &none, {}, num(0)},
      {1, &none, {}, kDiv0},
      {12, &none, {}, kNum},
      {13, &some, {}, num(1)},
      {13, &none, {}, kNA},
      {2, &some, {}, num(4)},
      {3, &some, {}, num(6)},
      {101, &some, {}, num(9.0 / 4)},
      {4, &some, {}, num(4)},
      {105, &some, {}, num(1)},
      {6, &some, {}, num(12)},
      {6, &none, {}, num(0)},
      {7, &some, {}, num(std::sqrt(2.25))},
      {108, &none, {}, kDiv0},
      {10, &some, {}, num(2.25)},
      {11, &some, {}, num(1.6875)},
      {112, &some, {}, kVal},
      {20, &some, {}, kVal},
      {0, &some, {}, kVal},
      {14, &some, {}, kVal},
      {14, &some, num(2), num(3)},
      {15, &some, txt("2"), num(1)},
      {15, &some, boolean(true), num(1)},
      {14, &some, row({1, 9}), num(4)},
      {14, &some, err(CellError::Ref), err(CellError::Ref)},
      {14, &some, txt("two"), kVal},
      {15, &some, empty(), kNum},
      {16, &some, num(0.5), num(2)},
      {17, &some, num(4.7), num(4)},
      {17, &some, num(5), kNum},
      {18, &some, num(0.5), num(2)},
      {19, &some, num(0.5), kNum},
      {19, &some, num(2), num(2)},
  };
  for (const AggCase& c : cases) {
    // The k overload is chosen by whether k is set, not by the function number, so function 14 can
    // be tried without one.
    const Value got = c.k ? ds::aggregate_values_k(c.f, *c.values, *c.k) : ds::aggregate_values(c.f, *c.values);
    EXPECT_TRUE(same(got, c.want, 1e-15)) << "function " << c.f;
  }
  // An error among the values wins whatever the function number or k.
  const std::vector<Value> bad{num(1), mixed({num(2), err(CellError::NA)}), err(CellError::Div0)};
  // The values are read in order and into nested arrays, so the NA inside the second value is met
  // before the Div0 after it. Function 200 is not a valid number, yet the error still comes first.
  for (uint32_t f : {1u, 3u, 14u, 200u}) EXPECT_EQ(ds::aggregate_values(f, bad), kNA) << f;
  EXPECT_EQ(ds::aggregate_values_k(14, bad, err(CellError::Ref)), kNA);
  // Sums start from -0 but finish as +0.
  const Value z = ds::aggregate_values(9, std::vector<Value>{num(-0.0)});
  // The sign bit is checked directly because -0 and +0 compare equal.
  EXPECT_FALSE(std::signbit(z.as_number()));
}

TEST(StatOrder, RandomListsAgreeAcrossOperations) {
  // The fixed seed makes a failing list come back on the next run with the same standard library.
  std::mt19937_64 rng(1215);
  std::uniform_int_distribution<int> len(1, 40), small_int(-5, 5);
  std::normal_distribution<double> gauss(0, 100);
  for (int t = 0; t < 300; ++t) {
    // The length is at least 1, so front, back and the unchecked dereferences below have a value
    // to read.
    std::vector<double> xs(static_cast<std::size_t>(len(rng)));
    // Half the lists hold small whole numbers, so that ties and modes occur.
    for (double& x : xs) x = t % 2 == 0 ? small_int(rng) : gauss(rng);
    // Sorting a copy leaves xs in its random order for the functions under test.
    std::vector<double> s = xs;
    std::sort(s.begin(), s.end());
    const std::size_t n = xs.size();
    ASSERT_EQ(*ds::percentile_inc(xs, 0), s.front());
    ASSERT_EQ(*ds::percentile_inc(xs, 1), s.back());
    // Median and interpolation round differently; they agree to rounding.
    const double med = *ds::median(xs);
    // The added 1 keeps the tolerance from shrinking to nothing when the median is at or near 0.
    ASSERT_NEAR(med, *ds::percentile_inc(xs, 0.5), 1e-13 * (1 + std::fabs(med)));
    ASSERT_EQ(*ds::kth(xs, 1, true), ds::max_of(xs));
    ASSERT_EQ(*ds::kth(xs, 1, false), ds::min_of(xs));
    // The n-th largest of n values is the smallest, so this tries the upper end of k's range.
    ASSERT_EQ(*ds::kth(xs, static_cast<double>(n), true), s.front());
    ASSERT_EQ(*ds::quartile_inc(xs, 2), *ds::percentile_inc(xs, 0.5));
    double prev = s.front();
    // A quantile may not fall as p grows; ties make equal neighbours valid. The strict bound keeps
    // the accumulated steps from passing 1, where the percentile would be an error.
    for (double p = 0.05; p < 1; p += 0.05) {
      const double q = *ds::percentile_inc(xs, p);
      ASSERT_GE(q, prev);
      prev = q;
    }
    // The sample variance divides by n - 1, so a single value has none to compare.
    if (n >= 2) {
      ASSERT_NEAR(*ds::var_s(xs) * static_cast<double>(n - 1), ds::devsq(xs), 1e-9 * (1 + ds::devsq(xs)));
    }
    // Every mode occurs at least as often as any other value.
    for (double m : ds::modes(xs)) {
      // Counting by exact equality suits both kinds of list, since tied values are the very same
      // doubles.
      const auto cm = std::count(xs.begin(), xs.end(), m);
      for (double x : xs) ASSERT_GE(cm, std::count(xs.begin(), xs.end(), x));
    }
  }
}

}  // namespace
}  // namespace stat_descriptive_test
