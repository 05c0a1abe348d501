/*
 * Tests GROUPBY and PIVOTBY from the inside out. The core tests call the steps directly: parse_agg
 * reads the function argument, prepare settles headers and surviving rows, and aggregate_with
 * reduces one group's values. The later tests run the worksheet functions whole and compare the
 * rendered array as text, where commas part columns, semicolons part rows and an empty slot is an
 * empty cell. Contexts with a lambda attached stand in for a custom aggregate, which is chosen by
 * omitting the function argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dynamic_support.h"
#include "functions/dynamic/dynamic.h"
#include "functions/dynamic/grouping.h"

namespace grouping_functions_test {
namespace {

using namespace dynamic_test;
using CE = CellError;
using quarn_functions::dynamic::AggKind;

// Builds a one-column range of texts, the shape the key arguments take.
Arg texts(std::vector<std::string_view> xs) {
  std::vector<Value> v;
  for (auto x : xs) v.push_back(txt(x));
  // The size is read before the move. Within one call the order of evaluating arguments is
  // unspecified, so v.size() beside std::move(v) could see an emptied vector.
  const std::size_t n = v.size();
  return ref(arr(n, 1, std::move(v)));
}
Arg column(std::vector<double> xs) {
  // Taken first for the same reason: xs is moved from in the next statement.
  const std::size_t n = xs.size();
  return nums(n, 1, std::move(xs));
}

// A lambda that answers the number of values it is given (ROWS).
class RowsLambdaCtx : public FixedCtx {
 public:
  // With a lambda present, an omitted function argument is valid; the plain fixed context gives
  // #VALUE! for it.
  bool has_lambda() override { return true; }
  // The values of a group arrive as one array with a row per value, so the answer is the group's
  // size.
  std::optional<Value> call_lambda(const Value& v) override {
    return Value::number(static_cast<double>(v.as_array().rows()));
  }
};

TEST(GroupingCore, FunctionArgument) {
  using quarn_functions::dynamic::parse_agg;
  // Numbers are truncated, so 12.9 is 12, and 109 means the same as 9. Names are trimmed, matched
  // without regard to case and may carry the _xlfn. prefix. An array stands for its first element.
  const std::vector<std::pair<Value, AggKind>> good = {
      {num(9), AggKind::Sum},           {num(109), AggKind::Sum},          {txt("sum"), AggKind::Sum},
      {txt("  Sum "), AggKind::Sum},    {txt("_xlfn.SUM"), AggKind::Sum},  {txt("STDEV"), AggKind::StdevS},
      {num(7), AggKind::StdevS},        {num(12.9), AggKind::Median},      {txt("varp"), AggKind::VarP},
      {arr(1, 2, {num(1), num(2)}), AggKind::Average},
  };
  for (const auto& [v, kind] : good) {
    const auto k = parse_agg(v);
    // The result may hold an error instead of a kind, so it is tested before being dereferenced.
    ASSERT_TRUE(k) << v.display();
    EXPECT_EQ(*k, kind) << v.display();
  }
  // The numbering has gaps: 12 is accepted but 112 is not. 1e300 has to be refused before any
  // conversion to an integer, which would be undefined for a value that large.
  for (const Value& v : {num(13), num(112), num(0), boolean(true), empty(), txt("TOTAL"), txt("_XLFN."), num(1e300)})
    EXPECT_EQ(parse_agg(v).error(), CE::Value) << v.display();
  // An error given as the function comes back as itself and is not turned into #VALUE!.
  EXPECT_EQ(parse_agg(err(CE::Ref)).error(), CE::Ref);
}

TEST(GroupingCore, Aggregates) {
  using quarn_functions::dynamic::aggregate_with;
  FixedCtx ctx;
  const std::vector<Value> texts_only = {txt("a"), txt("b")};
  const std::vector<Value> with_error = {num(1), err(CE::NA), num(2)};
  const std::vector<Value> one = {num(4)};
  // CountA gives 4 for these five entries: the empty cell is left out, while the error counts like
  // a value.
  const std::vector<Value> mixed = {txt("a"), boolean(true), err(CE::Div0), empty(), txt("")};
  // Rendering lets numbers and errors be compared in one form.
  const auto agg = [&](AggKind k, const std::vector<Value>& v) { return render(aggregate_with(k, v, ctx)); };
  EXPECT_EQ(agg(AggKind::Sum, texts_only), "0");
  EXPECT_EQ(agg(AggKind::Average, texts_only), "#DIV/0!");
  EXPECT_EQ(agg(AggKind::Count, with_error), "2");
  EXPECT_EQ(agg(AggKind::Sum, with_error), "#N/A");
  EXPECT_EQ(agg(AggKind::CountA, mixed), "4");
  EXPECT_EQ(agg(AggKind::Max, texts_only), "0");
  EXPECT_EQ(agg(AggKind::Min, texts_only), "0");
  EXPECT_EQ(agg(AggKind::Median, texts_only), "#NUM!");
  // Sample statistics divide by n - 1, which is 0 for one value. The population forms below divide
  // by n and give 0.
  EXPECT_EQ(agg(AggKind::StdevS, one), "#DIV/0!");
  EXPECT_EQ(agg(AggKind::VarS, one), "#DIV/0!");
  EXPECT_EQ(agg(AggKind::StdevP, one), "0");
  EXPECT_EQ(agg(AggKind::VarP, one), "0");
  // The product would be 1e400, beyond the range of a double, and must not come out as infinity.
  EXPECT_EQ(agg(AggKind::Product, std::vector<Value>{num(1e200), num(1e200)}), "#NUM!");
  // Sorted, the values are 1, 2, 4, 10, and the median is the mean of the middle two, (2 + 4) / 2
  // = 3.
  EXPECT_EQ(agg(AggKind::Median, std::vector<Value>{num(4), num(1), num(2), num(10)}), "3");
  EXPECT_EQ(agg(AggKind::Lambda, one), "#CALC!");  // no lambda attached
}

TEST(GroupingCore, PrepareHeadersAndFilter) {
  using quarn_functions::dynamic::prepare;
  const Value keys = arr(3, 1, {txt("Fruit"), txt("a"), txt("b")});
  const Value vals = arr(3, 1, {txt("Qty"), num(1), num(2)});
  // These are pointers into the key values, so the values must outlive every use of the list.
  const Array* fields[] = {&keys.as_array()};
  // Without a header setting, prepare decides from the data: text above numbers in the values
  // makes row 0 a header.
  auto detected = prepare(fields, vals.as_array(), std::nullopt, nullptr);
  ASSERT_TRUE(detected);
  EXPECT_TRUE(detected->show_headers);
  EXPECT_EQ(render(detected->field_names[0]), "\"Fruit\"");
  EXPECT_EQ(render(detected->value_headers[0]), "\"Qty\"");
  // Rows are zero-based indexes into the source arrays, not copies, so a header shows up as a
  // missing 0.
  EXPECT_EQ(detected->rows, (std::vector<std::size_t>{1, 2}));
  // Setting 0 forces the first row to be data. Field names are then generated, though not shown.
  auto as_data = prepare(fields, vals.as_array(), 0, nullptr);
  ASSERT_TRUE(as_data);
  EXPECT_FALSE(as_data->show_headers);
  EXPECT_EQ(render(as_data->field_names[0]), "\"Field 1\"");
  EXPECT_EQ(as_data->rows, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(prepare(fields, vals.as_array(), 4, nullptr).error(), CE::Value);
  EXPECT_EQ(prepare(fields, vals.as_array(), -1, nullptr).error(), CE::Value);
  // Keys and values must have the same number of rows; here it is 2 against 3.
  const Value short_keys = arr(2, 1, {txt("a"), txt("b")});
  const Array* bad[] = {&short_keys.as_array()};
  EXPECT_EQ(prepare(bad, vals.as_array(), std::nullopt, nullptr).error(), CE::Value);
  // Element 0 stands beside the header row and is not read; a short filter drops the rest.
  const Value filter = arr(2, 1, {txt("ignored"), boolean(true)});
  auto filtered = prepare(fields, vals.as_array(), std::nullopt, &filter.as_array());
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->rows, (std::vector<std::size_t>{1}));
  const Value text_filter = arr(3, 1, {empty(), txt("x"), boolean(true)});
  EXPECT_EQ(prepare(fields, vals.as_array(), 0, &text_filter.as_array()).error(), CE::Value);
  // The error stands before the text and is the one reported.
  const Value error_filter = arr(3, 1, {empty(), err(CE::NA), txt("x")});
  EXPECT_EQ(prepare(fields, vals.as_array(), 0, &error_filter.as_array()).error(), CE::NA);
}

TEST(GroupingCore, DistinctKeysAndOrder) {
  // Text keys ignore case, but numeric keys must match exactly: 1.0000000000000002 is the next
  // double after 1 and forms its own group, even though both are shown as 1.
  run_cases({
      // x, X and x form one group shown as first written.
      {"GROUPBY", {texts({"x", "X", "x"}), column({1, 2, 3}), s("SUM"), a(0)}, "{\"x\",6;\"Total\",6}"},
      {"GROUPBY", {val(arr(2, 1, {num(1), num(1.0000000000000002)})), column({1, 2}), s("SUM"), a(0), a(0)},
       "{1,1;1,2}"},
      // An empty key sorts last in both directions.
      {"GROUPBY", {cells(3, 1, {empty(), num(2), num(1)}), column({1, 2, 3}), a(9), a(0), a(0)}, "{1,3;2,2;,1}"},
      {"GROUPBY", {cells(3, 1, {empty(), num(2), num(1)}), column({1, 2, 3}), a(9), a(0), a(0), a(-1)},
       "{2,2;1,3;,1}"},
  });
}

TEST(Groupby, TotalsSortingAndHeaders) {
  // With values 1, 2, 3 these keys give a = 2, b = 1 + 3 = 4 and a total of 6.
  const Arg keys = texts({"b", "a", "b"});
  const Arg vals = column({1, 2, 3});
  // After the function come headers, totals, sort order, filter and an eighth argument whose error
  // has no effect. A negative total setting puts the total on top, and a sort column beyond the
  // output leaves key order. Totals are computed from source rows, not from group results: the
  // average of 1, 3 and 8 is 4, while averaging the groups' 2 and 8 would give 5.
  run_cases({
      {"GROUPBY", {keys, vals, s("SUM")}, "{\"a\",2;\"b\",4;\"Total\",6}"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), omitted(), a(-1)}, "{\"b\",4;\"a\",2;\"Total\",6}"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), a(-1)}, "{\"Total\",6;\"a\",2;\"b\",4}"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), a(0)}, "{\"a\",2;\"b\",4}"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), a(2)}, "{\"a\",2;\"b\",4;\"Total\",6}"},
      // Sorting by the aggregate column, ties kept in key order.
      {"GROUPBY", {texts({"c", "a", "b", "a"}), column({5, 1, 1, 9}), a(9), a(0), a(0), a(2)},
       "{\"b\",1;\"c\",5;\"a\",10}"},
      {"GROUPBY", {texts({"c", "a", "b", "a"}), column({5, 1, 1, 9}), a(9), a(0), a(0), a(-2)},
       "{\"a\",10;\"c\",5;\"b\",1}"},
      {"GROUPBY", {texts({"c", "a", "b"}), column({1, 1, 0}), a(9), a(0), a(0), a(2)},
       "{\"b\",0;\"a\",1;\"c\",1}"},
      {"GROUPBY", {keys, vals, a(9), a(0), a(0), a(5)}, "{\"a\",2;\"b\",4}"},
      // Two value columns: the total aggregates every surviving row.
      {"GROUPBY", {texts({"a", "a", "b"}), nums(3, 2, {1, 10, 3, 20, 8, 30}), s("AVERAGE"), a(0)},
       "{\"a\",2,15;\"b\",8,30;\"Total\",4,20}"},
      // A text first row over numbers is a shown header row.
      {"GROUPBY", {texts({"Fruit", "b", "a"}), cells(3, 1, {txt("Qty"), num(1), num(2)}), s("SUM")},
       "{\"Fruit\",\"Qty\";\"a\",2;\"b\",1;\"Total\",3}"},
      {"GROUPBY", {texts({"b", "a"}), column({1, 2}), s("SUM"), a(2)},
       "{\"Field 1\",\"Value 1\";\"a\",2;\"b\",1;\"Total\",3}"},
      {"GROUPBY", {texts({"Fruit", "b", "a"}), cells(3, 1, {txt("Qty"), num(1), num(2)}), s("SUM"), a(1)},
       "{\"a\",2;\"b\",1;\"Total\",3}"},
      // A filter that drops every row leaves the header and the total over nothing.
      {"GROUPBY", {keys, vals, s("AVERAGE"), a(2), omitted(), omitted(), column({0, 0, 0})},
       "{\"Field 1\",\"Value 1\";\"Total\",#DIV/0!}"},
      {"GROUPBY", {keys, vals, s("SUM"), a(0), a(0), omitted(), column({0, 0, 0})}, "#CALC!"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), omitted(), omitted(), column({1, 0, 1})},
       "{\"b\",4;\"Total\",4}"},
      {"GROUPBY", {keys, column({1, 0, 3}), s("AVERAGE"), a(0), a(0)}, "{\"a\",0;\"b\",2}"},
      {"GROUPBY", {keys, val(arr(3, 1, {num(1), num(2), err(CE::NA)})), s("SUM"), a(0)},
       "{\"a\",2;\"b\",#N/A;\"Total\",#N/A}"},
      // Argument failures.
      {"GROUPBY", {er(CE::Ref), vals, s("SUM")}, "#REF!"},
      {"GROUPBY", {keys, er(CE::NA), s("SUM")}, "#N/A"},
      {"GROUPBY", {keys, vals, s("TOTAL")}, "#VALUE!"},
      {"GROUPBY", {keys, vals, omitted()}, "#VALUE!"},
      {"GROUPBY", {keys, vals, s("SUM"), a(4)}, "#VALUE!"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), a(1e16)}, "#NUM!"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), er(CE::Div0)}, "#DIV/0!"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), omitted(), omitted(), er(CE::Null)}, "#NULL!"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), omitted(), omitted(), texts({"a", "b", "c"})}, "#VALUE!"},
      {"GROUPBY", {keys, column({1, 2}), s("SUM")}, "#VALUE!"},
      {"GROUPBY", {keys, vals, s("SUM"), omitted(), omitted(), omitted(), omitted(), er(CE::NA)},
       "{\"a\",2;\"b\",4;\"Total\",6}"},
  });
  RowsLambdaCtx lambda;
  // The lambda also runs for the total, over all three rows.
  EXPECT_EQ(render(call_with(lambda, "GROUPBY", {keys, vals, omitted()})), "{\"a\",1;\"b\",2;\"Total\",3}");
}

TEST(Pivotby, CrossTable) {
  // Rows, columns and values pair up by position as (a, x, 1), (a, y, 2), (b, x, 3). Nothing falls
  // on b and y, so that cell stays empty and does not become 0.
  const Arg rows = texts({"a", "a", "b"});
  const Arg cols = texts({"x", "y", "x"});
  const Arg vals = column({1, 2, 3});
  // Optional arguments follow the function as headers, row totals, row sort, column totals, column
  // sort and filter. A column key exists only while a surviving row carries it: the filter 1, 0, 1
  // removes the sole y row and the y column with it. With headers set to 3, the first row leaves
  // the sums, so the grand total is 2 + 3 = 5.
  run_cases({
      {"PIVOTBY", {rows, cols, vals, s("SUM")}, "{,\"x\",\"y\",\"Total\";\"a\",1,2,3;\"b\",3,,3;\"Total\",4,2,6}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), omitted(), omitted(), omitted(), a(-1)},
       "{,\"Total\",\"x\",\"y\";\"a\",3,1,2;\"b\",3,3,;\"Total\",6,4,2}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), omitted(), omitted(), omitted(), a(0)},
       "{,\"x\",\"y\";\"a\",1,2;\"b\",3,;\"Total\",4,2}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), omitted(), a(-1), a(-1), a(0), a(-1)},
       "{,\"y\",\"x\";\"Total\",2,4;\"b\",,3;\"a\",2,1}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), omitted(), a(0), omitted(), a(0)}, "{,\"x\",\"y\";\"a\",1,2;\"b\",3,}"},
      // Two value columns bring a values-header row even without headers.
      {"PIVOTBY", {rows, cols, nums(3, 2, {1, 10, 2, 20, 3, 30}), s("SUM"), omitted(), a(0), omitted(), a(0)},
       "{,\"x\",\"x\",\"y\",\"y\";,\"Value 1\",\"Value 2\",\"Value 1\",\"Value 2\";\"a\",1,10,2,20;\"b\",3,30,,}"},
      // Two column fields: two header rows, the total's label in the first.
      {"PIVOTBY", {rows, cells(3, 2, {txt("x"), num(1), txt("x"), num(2), txt("y"), num(1)}), vals, s("SUM"),
                   omitted(), a(0)},
       "{,\"x\",\"x\",\"y\",\"Total\";,1,2,1,;\"a\",1,2,,3;\"b\",,,3,3}"},
      // The first row as a shown header: (a, x, 1) names the fields and the values.
      {"PIVOTBY", {rows, cols, vals, s("SUM"), a(3)},
       "{,\"x\",\"y\",\"Total\";\"a\",1,1,1;\"a\",,2,2;\"b\",3,,3;\"Total\",3,2,5}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), a(2), a(0), omitted(), a(0)},
       "{,\"x\",\"y\";\"Field 1\",\"Value 1\",\"Value 1\";\"a\",1,2;\"b\",3,}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), omitted(), a(0), omitted(), a(0), omitted(), column({1, 0, 1})},
       "{,\"x\";\"a\",1;\"b\",3}"},
      {"PIVOTBY", {rows, cols, vals, s("SUM"), omitted(), omitted(), omitted(), omitted(), omitted(),
                   omitted(), er(CE::NA)},
       "{,\"x\",\"y\",\"Total\";\"a\",1,2,3;\"b\",3,,3;\"Total\",4,2,6}"},
      {"PIVOTBY", {rows, texts({"x", "y"}), vals, s("SUM")}, "#VALUE!"},
      {"PIVOTBY", {rows, er(CE::Ref), vals, s("SUM")}, "#REF!"},
      {"PIVOTBY", {rows, cols, vals, a(13)}, "#VALUE!"},
  });
}

TEST(Pivotby, SizeCheckedBeforeAggregating) {
  // 4,000 distinct row keys times 4,000 column keys: far past the cell limit.
  const std::size_t n = 4000;
  std::vector<Value> keys(n), vals(n, num(1));
  // Distinct numbers keep the keys from merging. Only 4,000 of the 16 million cells would hold
  // data, but the limit concerns the size of the result.
  for (std::size_t i = 0; i < n; ++i) keys[i] = num(static_cast<double>(i));
  const Arg k = val(arr(n, 1, keys));
  const Arg v = val(arr(n, 1, vals));
  // The lambda makes the omitted function valid, so the #NUM! below comes from the size and not
  // from a bad argument.
  RowsLambdaCtx lambda;
  EXPECT_EQ(render(call_with(lambda, "PIVOTBY", {k, k, v, omitted()})), "#NUM!");
}

}  // namespace
}  // namespace grouping_functions_test
