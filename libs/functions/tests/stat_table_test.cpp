// The statistical table's rows: names, counts, kinds and categories, and the
// count checks and lifting that the registry applies to them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "fn_test_support.h"
#include "functions/registry.h"
#include "functions/stat/stat.h"

namespace stat_table_test {

using namespace fn_test;
namespace qf = quarn_functions;
namespace {

// Finds a row by name and throws when it is absent, so that a missing row fails its test with the
// name as the message instead of dereferencing null.
const qf::FnSpec& spec(std::string_view name) {
  const qf::FnSpec* s = qf::lookup_in(stat_registry(), name);
  if (s == nullptr) throw std::runtime_error(std::string(name));
  return *s;
}


TEST(StatTable, RowsAreUniqueLabelledAndStable) {
  const std::vector<qf::FnSpec> rows = qf::stat::specs();
  // Adding or removing a row means updating this total and the split by category at the end, where
  // 39 + 98 = 137. It also stops the test before front and back are read from a table of the wrong
  // size.
  ASSERT_EQ(rows.size(), 137u);
  EXPECT_EQ(rows.front().name, "AVERAGE");
  EXPECT_EQ(rows.back().name, "GAUSS");
  // Holds views into the names of rows, which stays alive for the whole test.
  std::set<std::string_view> names;
  std::size_t compat = 0;
  for (const qf::FnSpec& r : rows) {
    SCOPED_TRACE(r.name);
    // The insertion reports false for a name already in the set, which is how a duplicate row
    // shows up.
    EXPECT_TRUE(names.insert(r.name).second);
    EXPECT_FALSE(r.kinds.empty());
    EXPECT_TRUE(r.reject_refs.empty());
    EXPECT_FALSE(r.is_volatile);
    EXPECT_NE(r.handler, nullptr);
    EXPECT_FALSE(r.description.empty());
    // The signature is the name followed by its argument list.
    EXPECT_TRUE(r.signature.starts_with(std::string(r.name) + "("));
    EXPECT_TRUE(r.signature.ends_with(")"));
    EXPECT_LE(r.min_args, r.max_args);
    EXPECT_TRUE(r.category == qf::Category::Statistical || r.category == qf::Category::Compatibility);
    compat += r.category == qf::Category::Compatibility ? 1 : 0;
  }
  EXPECT_EQ(compat, 39u);
  EXPECT_EQ(rows.size() - compat, 98u);
}

TEST(StatTable, SelectedRows) {
  struct Case {
    std::string_view name;
    std::size_t min, max;
    // The list can be shorter than the argument count: BETA.DIST takes up to six arguments with
    // the single entry {1}.
    std::vector<uint8_t> kinds;
    qf::Category cat;
    std::string_view signature;
  };
  const Case cases[] = {
      {"MIN", 0, qf::kAnyArgs, {0}, qf::Category::Statistical, "MIN(number1, [number2], ...)"},
      {"MAX", 1, qf::kAnyArgs, {0}, qf::Category::Statistical, "MAX(number1, [number2], ...)"},
      {"MODE", 1, qf::kAnyArgs, {0}, qf::Category::Compatibility, "MODE(number1, [number2], ...)"},
      {"RANK.AVG", 2, 3, {1, 0, 1}, qf::Category::Statistical, "RANK.AVG(number, ref, [order])"},
      {"FORECAST", 3, 3, {1, 0, 0}, qf::Category::Compatibility, "FORECAST(x, known_ys, known_xs)"},
      {"T.TEST", 4, 4, {0, 0, 1, 1}, qf::Category::Statistical, "T.TEST(array1, array2, tails, type)"},
      {"BETA.DIST", 4, 6, {1}, qf::Category::Statistical, "BETA.DIST(x, alpha, beta, cumulative, [A], [B])"},
      {"NORMSDIST", 1, 1, {1}, qf::Category::Compatibility, "NORMSDIST(z)"},
      {"COUNTBLANK", 1, 1, {0}, qf::Category::Statistical, "COUNTBLANK(range)"},
      {"QUARTILE.INC", 2, 2, {0, 1}, qf::Category::Statistical, "QUARTILE.INC(array, quart)"},
  };
  // The lookup goes through the registry and not through specs(), so these rows also show that the
  // table was registered under the same names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qf::FnSpec& s = spec(c.name);
    EXPECT_EQ(s.min_args, c.min);
    EXPECT_EQ(s.max_args, c.max);
    EXPECT_EQ(s.kinds, c.kinds);
    EXPECT_EQ(s.category, c.cat);
    EXPECT_EQ(s.signature, c.signature);
  }
  EXPECT_EQ(spec("QUARTILE").description, "Quartile (0\u20134) of a data set.");
}

TEST(StatTable, CountChecksAndLifting) {
  // MIN alone of these four has a minimum count of 0, so it runs without arguments and gives 0.
  // The other three are turned away with a Value error, as is NORMSDIST with one argument too
  // many.
  EXPECT_EQ(call_stat("MIN", {}), num(0));
  EXPECT_EQ(call_stat("MAX", {}), err(CellError::Value));
  EXPECT_EQ(call_stat("MINA", {}), err(CellError::Value));
  EXPECT_EQ(call_stat("MAXA", {}), err(CellError::Value));
  EXPECT_EQ(call_stat("NORMSDIST", {val(num(1)), val(boolean(true))}), err(CellError::Value));
  // STDEV takes its argument whole; LARGE lifts its k.
  EXPECT_EQ(call_stat("STDEV", {val(row({1, 2, 3}))}), num(1));
  // Each k in the 1x2 array is looked up by itself, and the result takes the shape of k: the
  // largest value, 3, then the second largest, 2.
  const Value ks = call_stat("LARGE", {val(row({3, 1, 2})), val(row({1, 2}))});
  ASSERT_TRUE(ks.is_array());
  EXPECT_EQ(ks.as_array().rows(), 1u);
  // Has to hold before the two elements are indexed below.
  ASSERT_EQ(ks.as_array().cols(), 2u);
  EXPECT_EQ(ks.as_array().data()[0], num(3));
  EXPECT_EQ(ks.as_array().data()[1], num(2));
  EXPECT_EQ(call_stat("PERCENTRANK", {val(row({1, 2, 3, 4})), val(num(2))}), num(0.333));
  EXPECT_EQ(call_stat("PERCENTRANK.EXC", {val(row({1, 2, 3, 4})), val(num(2))}), num(0.4));
}

// Every row, called with odd arguments at every allowed count, gives a value
// and never a non-finite number.
TEST(StatTable, EveryRowCopesWithOddArguments) {
  const std::vector<Value> samples{
      num(0.5), num(-1), num(0), num(1e308), txt("x"), txt("2"), boolean(true), err(CellError::NA), empty(),
      row({1, 2, 3}), arr(2, 2, {num(1), txt("a"), empty(), err(CellError::Div0)}), col({4, 4, 9, 1e-300}),
  };
  FixedCtx ctx;
  for (const qf::FnSpec& r : qf::stat::specs()) {
    SCOPED_TRACE(r.name);
    // At most two arguments beyond the minimum are tried, which keeps rows without an upper limit
    // finite.
    const std::size_t hi = std::min(r.max_args, r.min_args + 2);
    // Starts at one argument even for rows that accept none.
    for (std::size_t n = std::max<std::size_t>(r.min_args, 1); n <= hi; ++n) {
      for (std::size_t s = 0; s < samples.size(); ++s) {
        std::vector<Arg> args;
        for (std::size_t i = 0; i < n; ++i) {
          // The step of 5 shares no factor with the 12 samples, so the arguments of one call
          // differ: s = 0 takes samples 0, 5, 10 and then 3. As s runs over all samples, each one
          // also gets a turn in every position.
          const Value& v = samples[(s + i * 5) % samples.size()];
          // Direct and referenced arguments alternate, because many functions read the two
          // differently.
          args.push_back(i % 2 == 0 ? val(v) : ref(v));
        }
        const Value got = qf::call(r, args, ctx);
        const auto check = [&](const Value& v) {
          if (v.is_number()) {
            // ASSERT_TRUE returns from the lambda only, so the remaining elements and calls are
            // still checked after a failure.
            ASSERT_TRUE(std::isfinite(v.as_number())) << n << " args, sample " << s;
          }
        };
        // For an array this call does nothing; its elements are checked one by one below.
        check(got);
        if (got.is_array())
          for (const Value& e : got.as_array().data()) check(e);
      }
    }
  }
}

}  // namespace
}  // namespace stat_table_test
