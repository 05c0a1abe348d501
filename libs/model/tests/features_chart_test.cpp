/*
 * Checks how charts, series and trendlines are read from JSON, written back, compared and rendered
 * as debug text. Most cases start as literal JSON, go through json::from_text, and are then
 * compared by field, by output text or by error message. chart_text supplies one valid minimal
 * chart, and the chart cases either add members to it or replace an exact piece of its text, so
 * its spacing is part of what they rely on. error_of turns a failed read into its message. The
 * tests keep no state between them, and the last one hands a fuller chart to the shared mangling
 * helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/debug.h"
#include "core/json.h"
#include "mangle_support.h"
#include "model/features/chart.h"

namespace features_chart_test {
namespace {

namespace json = quarn_core::json;
using quarn_model::features::Chart;
using quarn_model::features::ChartDataTable;
using quarn_model::features::ChartKind;
using quarn_model::features::LegendPos;
using quarn_model::features::LineDash;
using quarn_model::features::QuartileMethod;
using quarn_model::features::Series;
using quarn_model::features::Trendline;
using quarn_model::features::TrendlineKind;
using quarn_model::style::Color;

// Shared by the object form in chart_text and by the array form in ChartReadingRules. The reading
// rules also swap the piece "width": 480 by exact text, so a change of spacing or value here must
// be matched there.
constexpr const char* kAnchor =
    R"({"cell": {"row": 1, "col": 2}, "dx": 0, "dy": 0, "width": 480, "height": 288, "mode": "MoveAndSize"})";

// A chart object with only its required keys.
std::string chart_text(const std::string& extra = "") {
  // Later tests find pieces such as "style": 1 or "id": 7 in this text and replace them, so the
  // spaces after the colons matter. Keep it readable as it stands: each refusal case counts on its
  // own edit being the sole reason for the error.
  std::string t = std::string(R"({"id": 7, "kind": "ColumnClustered", "anchor": )") + kAnchor +
                  R"(, "series": [{"values": "Sheet1!B2:B7", "secondary": false}], "legend": "None",
                  "data_labels": false, "gridlines": true, "style": 1, "by_rows": false)";
  // The extra members go in raw after by_rows, without braces or a leading comma. An empty string
  // adds nothing, which avoids a dangling comma.
  if (!extra.empty()) t += ", " + extra;
  return t + "}";
}

// Gives "(read)" when the text is accepted, so an unexpected success shows up as a readable
// mismatch instead of a look at an error that is not there.
template <class T>
std::string error_of(const std::string& text) {
  auto r = json::from_text<T>(text);
  if (r) return "(read)";
  return r.error().message;
}

TEST(FeaturesChart, SeriesWithRequiredKeysOnly) {
  // The key extra is unknown to Series and holds a nested value, so the reader has to skip a whole
  // subtree and still finish the record.
  auto s = json::from_text<Series>(R"({"values": "=Sheet1!B2:B7", "secondary": true, "extra": {"x": [1]}})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE(s->name || s->categories || s->bubble_sizes || s->color || s->kind);
  EXPECT_TRUE(s->secondary);
  EXPECT_FALSE(s->smooth);
  EXPECT_EQ(s->quartiles, QuartileMethod::Exclusive);
  EXPECT_TRUE(s->trendlines.empty());
  // Absent optionals are written as null, with index as the exception: it is unset here and its
  // key does not appear at all. The keys come in a fixed order, which this exact comparison pins
  // down.
  EXPECT_EQ(json::to_text(*s, json::Layout::Compact),
            R"({"name":null,"categories":null,"values":"=Sheet1!B2:B7","bubble_sizes":null,"color":null,)"
            R"("secondary":true,"kind":null,"smooth":false,"quartiles":"Exclusive","trendlines":[]})");
}

TEST(FeaturesChart, FullSeriesRoundTripsInBothWriters) {
  Series s;
  s.name = "Sheet1!B1";
  s.categories = "Sheet1!A2:A7";
  s.values = "Sheet1!B2:B7";
  s.color = Color::rgb(16711680);
  s.kind = ChartKind::Line;
  s.smooth = true;
  s.quartiles = QuartileMethod::Inclusive;
  s.index = 7;  // the file's own number for it
  Trendline t;
  t.kind = TrendlineKind::polynomial(3);
  t.name = "Fit";
  t.forward = 1.5;
  t.intercept = 0.0;
  t.display_equation = true;
  t.color = Color::theme(4, -250);
  // 0.1f is not exactly 0.1; widened to double it would print as 0.10000000149011612. The check on
  // the text below expects 0.1, so the writer must format the value as a float.
  t.width = 0.1f;
  t.dash = LineDash::SysDashDotDot;
  s.trendlines.push_back(t);
  // A default trendline follows the filled one, so the list has two unlike elements and their
  // order counts in the comparison.
  s.trendlines.push_back(Trendline{});

  const std::string text = json::to_text(s, json::Layout::Compact);
  EXPECT_NE(text.find(R"("kind":{"Polynomial":3})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("width":0.1,"dash":"SysDashDotDot")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("color":{"Theme":[4,-250]})"), std::string::npos) << text;
  // With a value set, index does appear in the text, unlike in the test above where it is unset.
  EXPECT_NE(text.find(R"("index":7)"), std::string::npos) << text;
  auto back = json::from_text<Series>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);

  // The second writer builds a tree instead of text. Its object keys are sorted, so reading back
  // from it also shows that the reader does not depend on the declared key order.
  const nlohmann::json tree = json::to_tree(s);
  EXPECT_EQ(tree.begin().key(), "bubble_sizes");  // keys sorted by name
  auto from_tree = json::from_tree<Series>(tree);
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, s);
}

TEST(FeaturesChart, TrendlineKinds) {
  struct Case {
    const char* text;
    TrendlineKind kind;
  };
  // A kind without a number may be a bare string or an object holding null, as in {"Power": null}.
  // The two large numbers are the upper limits: 255 for Polynomial and 4294967295, the largest
  // 32-bit unsigned value, for MovingAverage.
  const Case good[] = {
      {R"("Linear")", TrendlineKind::linear()},
      {R"({"Power": null})", TrendlineKind::power()},
      {R"({"Polynomial": 2})", TrendlineKind::polynomial(2)},
      {R"({"Polynomial": 255})", TrendlineKind::polynomial(255)},
      {R"({"MovingAverage": 4294967295})", TrendlineKind::moving_average(4294967295u)},
      {R"("Logarithmic")", TrendlineKind::logarithmic()},
  };
  for (const auto& c : good) {
    auto k = json::from_text<TrendlineKind>(c.text);
    ASSERT_TRUE(k) << c.text << ": " << k.error().text();
    EXPECT_EQ(*k, c.kind) << c.text;
  }
  EXPECT_EQ(json::to_text(TrendlineKind::polynomial(2), json::Layout::Compact), R"({"Polynomial":2})");
  EXPECT_EQ(json::to_text(TrendlineKind::exponential(), json::Layout::Compact), R"("Exponential")");
  EXPECT_NE(TrendlineKind::polynomial(2), TrendlineKind::polynomial(3));
  // Both hold the number 2, so equality has to look at the kind as well as at the number.
  EXPECT_NE(TrendlineKind::polynomial(2), TrendlineKind::moving_average(2));

  // The refused forms are 256, one past the Polynomial limit, a fraction, a kind lacking its
  // number, a negative count, a name in the wrong case, a number given to Linear, and a bare
  // number.
  for (const char* bad : {R"({"Polynomial": 256})", R"({"Polynomial": 2.5})", R"("Polynomial")",
                          R"({"MovingAverage": -1})", R"("linear")", R"({"Linear": 1})", R"(3)"}) {
    EXPECT_FALSE(json::from_text<TrendlineKind>(bad)) << bad;
  }
  EXPECT_NE(error_of<TrendlineKind>(R"("linear")").find("unknown variant `linear`"), std::string::npos);
}

TEST(FeaturesChart, DebugTexts) {
  EXPECT_EQ(debug_repr(ChartKind::BoxWhisker), "BoxWhisker");
  EXPECT_EQ(debug_repr(TrendlineKind::polynomial(3)), "Polynomial(3)");
  EXPECT_EQ(debug_repr(TrendlineKind::moving_average(12)), "MovingAverage(12)");
  EXPECT_EQ(debug_repr(TrendlineKind::linear()), "Linear");
  // The cast needs the ChartKind enumerators to run from 0 without gaps and the name table to have
  // one entry for each. Reading the debug name back as JSON then ties the two spellings together:
  // both must use the same word for a kind.
  for (std::size_t i = 0; i < quarn_model::features::kChartKindNames.size(); ++i) {
    const auto k = static_cast<ChartKind>(i);
    const std::string n = debug_repr(k);
    EXPECT_EQ(json::from_text<ChartKind>("\"" + n + "\"").value(), k);
    // These six names are the full set for which is_extended must be true; the loop also checks
    // that it is false for the other kinds in the table.
    const bool extended = n == "Histogram" || n == "Waterfall" || n == "Funnel" || n == "Treemap" ||
                          n == "Sunburst" || n == "BoxWhisker";
    EXPECT_EQ(is_extended(k), extended) << n;
  }
  Series s;
  s.values = "A1:A3";
  // The debug form shows index even when it is None, while the JSON form leaves it out.
  EXPECT_EQ(debug_repr(s),
            "Series { name: None, categories: None, values: \"A1:A3\", bubble_sizes: None, color: None, "
            "secondary: false, kind: None, smooth: false, quartiles: Exclusive, trendlines: [], index: None }");
}

TEST(FeaturesChart, MissingAndBadSeriesAndTrendlineKeys) {
  const std::string trend_ok = R"({"kind": "Linear", "forward": 0, "backward": 0, "display_equation": false,
                                   "display_r_squared": false})";
  auto t = json::from_text<Trendline>(trend_ok);
  ASSERT_TRUE(t) << t.error().text();
  // These five may be missing from an object and then read as empty. The keys present in trend_ok
  // are the required ones.
  EXPECT_FALSE(t->name || t->intercept || t->color || t->width || t->dash);

  // Just the start of the message is compared: "missing field `secondary`" is 25 characters long,
  // and the cut drops whatever the reader adds after it. The other lengths below are counted the
  // same way.
  EXPECT_EQ(error_of<Series>(R"({"values": "A1:A3"})").substr(0, 25), "missing field `secondary`");
  EXPECT_EQ(error_of<Series>(R"({"secondary": true})").substr(0, 22), "missing field `values`");
  EXPECT_EQ(error_of<Trendline>(R"({"kind": "Linear", "forward": 0, "backward": 0, "display_equation": false})")
                .substr(0, 33),
            "missing field `display_r_squared`");
  // Several required keys are missing here, and the message must name kind, the first of them in
  // declared order.
  EXPECT_EQ(error_of<Trendline>(R"({"forward": 0})").substr(0, 20), "missing field `kind`");

  struct Case {
    const char* text;
    const char* message;
  };
  // A default stands in for a missing key, not for a null: smooth may be left out, yet "smooth":
  // null is refused. A repeated known key is an error although unknown keys are skipped, and an
  // error inside a trendline comes out through the Series read.
  const Case cases[] = {
      {R"({"values": "A", "secondary": false, "kind": "line"})", "unknown variant `line`"},
      {R"({"values": "A", "secondary": false, "smooth": null})", "invalid type: null"},
      {R"({"values": null, "secondary": false})", "invalid type: null"},
      {R"({"values": "A", "values": "B", "secondary": false})", "duplicate field `values`"},
      {R"({"values": "A", "secondary": false, "quartiles": "exclusive"})", "unknown variant"},
      {R"({"values": "A", "secondary": false, "trendlines": [{"kind": "Linear"}]})", "missing field `forward`"},
      {R"({"values": "A", "secondary": false, "color": "auto"})", "unknown variant"},
      {R"("A1:A3")", "expected struct Series"},
  };
  for (const auto& c : cases) {
    const std::string m = error_of<Series>(c.text);
    EXPECT_NE(m.find(c.message), std::string::npos) << c.text << " -> " << m;
  }
  // 1e39 is a valid double but lies above the largest float, about 3.4e38, so the read of width
  // must fail instead of giving infinity.
  EXPECT_NE(error_of<Trendline>(R"({"kind": "Linear", "forward": 0, "backward": 0, "display_equation": false,
                                    "display_r_squared": false, "width": 1e39})")
                .find("invalid value"),
            std::string::npos);
}

TEST(FeaturesChart, RecordArrayForms) {
  // Series: the first seven values are needed, the last three default.
  auto s = json::from_text<Series>(R"([null, null, "A1:A3", null, "Auto", false, "Pie"])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->kind, ChartKind::Pie);
  EXPECT_EQ(s->color, Color::automatic());
  EXPECT_TRUE(s->trendlines.empty());
  // Six values stop just before kind. Although kind may be null, its place in the array has to be
  // filled; the message reports the number found and the full count of 11, which includes index.
  EXPECT_EQ(error_of<Series>(R"([null, null, "A1:A3", null, null, false])"),
            "invalid length 6, expected struct Series with 11 elements");
  // Twelve values are one too many: 3 fills index, the eleventh place, and the closing 1 is left
  // over.
  EXPECT_NE(error_of<Series>(R"([null, null, "A", null, null, false, null, false, "Exclusive", [], 3, 1])")
                .find("trailing characters"),
            std::string::npos);
  // Trendline: all ten.
  auto t = json::from_text<Trendline>(R"([{"MovingAverage": 3}, null, 0, 0, null, false, true, null, 2, "Dot"])");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->kind, TrendlineKind::moving_average(3));
  EXPECT_EQ(t->width, 2.0f);
  // The missing tenth value is dash. An object may omit that key, but an array must spell it out
  // as a value or null.
  EXPECT_EQ(error_of<Trendline>(R"([{"MovingAverage": 3}, null, 0, 0, null, false, true, null, 2])"),
            "invalid length 9, expected struct Trendline with 10 elements");
}

TEST(FeaturesChart, EqualityIsFieldByField) {
  Series a;
  a.values = "Sheet1!A1:A3";
  Series b = a;
  EXPECT_EQ(a, b);
  b.values = "sheet1!A1:A3";
  EXPECT_NE(a, b);  // texts compare byte for byte

  // Equality follows the floating-point rules, so one NaN deep inside a trendline makes the whole
  // series unequal to its own copy. Code that uses equality to detect changes would see such a
  // series as changed.
  Trendline nan;
  nan.forward = std::numeric_limits<double>::quiet_NaN();
  a.trendlines.push_back(nan);
  const Series copy = a;
  EXPECT_NE(a, copy);  // NaN is unequal to itself

  // Negative and positive zero compare equal, so two equal trendlines can still differ in their
  // bits.
  Trendline zero, neg;
  neg.backward = -0.0;
  EXPECT_EQ(zero, neg);

  Series auto_colour = b, no_colour = b;
  auto_colour.color = Color::automatic();
  EXPECT_NE(auto_colour, no_colour);  // Some(Auto) is not None
}

TEST(FeaturesChart, ChartWithRequiredKeysOnly) {
  // The unknown key is skipped, and the tree check below shows that it is not carried into the
  // output.
  auto c = json::from_text<Chart>(chart_text(R"("unknown": [true])"));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->id, 7u);
  EXPECT_EQ(c->legend, LegendPos::None);
  EXPECT_FALSE(c->title || c->data_table || c->x_title || c->y_title || c->source || c->pivot);
  ASSERT_EQ(c->series.size(), 1u);
  const nlohmann::json tree = json::to_tree(*c);
  // The fifteen keys include the six null ones. The optional y_log_base is unset here and is not
  // among them, so an empty optional is not written as null in every case.
  EXPECT_EQ(tree.size(), 15u);
  for (const char* k : {"title", "data_table", "x_title", "y_title", "source", "pivot"})
    EXPECT_TRUE(tree[k].is_null()) << k;
  const std::string text = json::to_text(*c, json::Layout::Compact);
  // The first 36 characters fix the order of the leading keys. The next check includes the closing
  // brace, so pivot must be the last key written when the log base is unset.
  EXPECT_EQ(text.substr(0, 36), R"({"id":7,"kind":"ColumnClustered","an)");
  EXPECT_NE(text.find(R"("by_rows":false,"pivot":null})"), std::string::npos);
  auto back = json::from_text<Chart>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *c);
}

TEST(FeaturesChart, ChartReadingRules) {
  // The checks are lambdas without captures, so they convert to plain function pointers. An ASSERT
  // inside one returns from that lambda alone, and the loop goes on with the next case.
  struct Good {
    std::string extra;
    void (*check)(const Chart&);
  };
  // An empty object gives a table with its defaults, while null gives no table. In the short array
  // [false] the single value goes to the first field, show_keys, and outline keeps its default of
  // true. The title of two spaces must come back untrimmed.
  const Good good[] = {
      {R"("data_table": {})",
       [](const Chart& c) { EXPECT_EQ(c.data_table, ChartDataTable{}); }},
      {R"("data_table": {"outline": false})",
       [](const Chart& c) {
         ASSERT_TRUE(c.data_table);
         EXPECT_TRUE(c.data_table->show_keys && c.data_table->horizontal_border && c.data_table->vertical_border);
         EXPECT_FALSE(c.data_table->outline);
       }},
      {R"("data_table": [false])",
       [](const Chart& c) {
         ASSERT_TRUE(c.data_table);
         EXPECT_FALSE(c.data_table->show_keys);
         EXPECT_TRUE(c.data_table->outline);
       }},
      {R"("data_table": null)", [](const Chart& c) { EXPECT_FALSE(c.data_table); }},
      {R"("title": "  ", "pivot": "'My Sheet'!PivotTable1")",
       [](const Chart& c) {
         EXPECT_EQ(c.title, "  ");
         EXPECT_EQ(c.pivot, "'My Sheet'!PivotTable1");
       }},
  };
  for (const auto& g : good) {
    std::string t = chart_text(g.extra);
    auto c = json::from_text<Chart>(t);
    ASSERT_TRUE(c) << g.extra << ": " << c.error().text();
    g.check(*c);
  }

  // Style numbers are kept as read.
  for (const char* style : {"0", "100", "4294967295"}) {
    std::string t = chart_text();
    // The length 10 covers "style": 1 exactly, digit included, so the new number takes the place
    // of the old one and the comma after it stays.
    t.replace(t.find("\"style\": 1"), 10, std::string("\"style\": ") + style);
    auto c = json::from_text<Chart>(t);
    ASSERT_TRUE(c) << style;
    EXPECT_EQ(std::to_string(c->style), style);
  }

  struct Bad {
    const char* from;
    const char* to;
    const char* message;
  };
  // Each row makes one edit to a valid chart. A fraction for style is a wrong type, while -1 and
  // an id of 4294967296, one past the 32-bit limit, are numbers out of range. The string "None" is
  // a real legend value, so null cannot stand in for it.
  const Bad bad[] = {
      {"\"style\": 1", "\"style\": 1.5", "invalid type"},
      {"\"style\": 1", "\"style\": -1", "invalid value"},
      {"\"style\": 1,", "", "missing field `style`"},
      {", \"by_rows\": false", "", "missing field `by_rows`"},
      {"\"legend\": \"None\"", "\"legend\": null", "expected value"},
      {"\"legend\": \"None\"", "\"legend\": \"none\"", "unknown variant `none`"},
      {"\"kind\": \"ColumnClustered\"", "\"kind\": \"columnClustered\"", "unknown variant"},
      {"\"id\": 7", "\"id\": 4294967296", "invalid value"},
      {"\"data_labels\": false", "\"data_labels\": 0", "invalid type"},
      {"\"width\": 480", "\"width\": \"480\"", "invalid type"},
  };
  for (const auto& b : bad) {
    std::string t = chart_text();
    const auto at = t.find(b.from);
    // Without this check, a piece no longer found in the chart text would make replace throw
    // std::out_of_range and hide which row is stale.
    ASSERT_NE(at, std::string::npos) << b.from;
    t.replace(at, std::string_view(b.from).size(), b.to);
    const std::string m = error_of<Chart>(t);
    EXPECT_NE(m.find(b.message), std::string::npos) << t << " -> " << m;
  }

  // The array form takes all fifteen values.
  const std::string arr = std::string(R"([3, "Pie", )") + kAnchor +
                          R"(, null, [], "Bottom", true, null, false, 2, null, null, null, false, null])";
  auto c = json::from_text<Chart>(arr);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->kind, ChartKind::Pie);
  EXPECT_EQ(c->legend, LegendPos::Bottom);
  std::string short_arr = arr;
  // Removes the six characters of the last ", null" and keeps the bracket, leaving fourteen
  // values.
  short_arr.erase(short_arr.rfind(", null]"), 6);
  // The log base is the one field an array may leave out.
  EXPECT_EQ(error_of<Chart>(short_arr), "invalid length 14, expected struct Chart with 17 elements");
  EXPECT_EQ(c->y_log_base, std::nullopt);
  std::string with_base = arr;
  // Inserting before the closing bracket makes 10 the sixteenth value, which is the place of
  // y_log_base.
  with_base.insert(with_base.size() - 1, ", 10");
  c = json::from_text<Chart>(with_base);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->y_log_base, 10.0);
}

TEST(FeaturesChart, SupportsDataTable) {
  // Builds the chart directly in memory, one series for each listed kind; an empty entry means a
  // series that has no kind of its own.
  auto with_kind = [](ChartKind k, std::vector<std::optional<ChartKind>> series = {}) {
    Chart c;
    c.kind = k;
    for (auto sk : series) {
      Series s;
      s.kind = sk;
      c.series.push_back(s);
    }
    return c.supports_data_table();
  };
  for (std::size_t i = 0; i < quarn_model::features::kChartKindNames.size(); ++i) {
    const auto k = static_cast<ChartKind>(i);
    // The comparison with LineStacked uses the order of the enumerators, so a kind inserted before
    // it is expected to support a data table. Each chart in this loop has no series, and an empty
    // combo counts as supporting one.
    const bool expected = (k <= ChartKind::LineStacked) || k == ChartKind::Area || k == ChartKind::AreaStacked ||
                          k == ChartKind::AreaStacked100 || k == ChartKind::Combo;
    EXPECT_EQ(with_kind(k), expected) << name(k);
  }
  // In a combo chart a series without a kind does not stand in the way, but a single Pie does, and
  // so does a series that is itself marked Combo.
  EXPECT_TRUE(with_kind(ChartKind::Combo, {std::nullopt, ChartKind::Line}));
  EXPECT_FALSE(with_kind(ChartKind::Combo, {ChartKind::ColumnClustered, ChartKind::Pie}));
  EXPECT_FALSE(with_kind(ChartKind::Combo, {ChartKind::Combo}));
  // A series' own kind only matters in a combo chart.
  EXPECT_TRUE(with_kind(ChartKind::Line, {ChartKind::Pie}));
  EXPECT_FALSE(with_kind(ChartKind::Pie, {ChartKind::Line}));
}

TEST(FeaturesChart, ChartEquality) {
  auto c = json::from_text<Chart>(chart_text(R"("title": "Sales")"));
  ASSERT_TRUE(c);
  Chart wider = *c;
  EXPECT_EQ(wider, *c);
  // Each copy below differs from the chart in one respect: a value nested in the anchor, the
  // letter case of the title, then the presence of a data table.
  wider.anchor.width += 1;
  EXPECT_NE(wider, *c);
  Chart lower = *c;
  lower.title = "sales";
  EXPECT_NE(lower, *c);
  Chart table = *c;
  table.data_table = ChartDataTable{};
  EXPECT_NE(table, *c);
  Chart table2 = table;
  // Both charts now have a table, so the difference lies in one flag inside the optional and not
  // in its presence.
  table2.data_table->vertical_border = false;
  EXPECT_NE(table, table2);
}

}  // namespace

namespace {


TEST(FeaturesChart, MangledChartsAreRefusedOrRoundTrip) {
  std::string valid = chart_text(R"("title": "T", "data_table": {"outline": false}, "source": "Sheet1!A1:C4")");
  // The length 18 covers "secondary": false, and the longer text repeats that key before adding a
  // kind, a colour and a trendline. The mangled input thus starts from nested records, enums with
  // values and fractions. The line breaks fall between JSON tokens, where they are plain
  // whitespace.
  valid.replace(valid.find(R"("secondary": false)"), 18,
                R"("secondary": false, "kind": "Line", "color": {"Theme": [2, 100]}, "trendlines": [{"kind":
                {"Polynomial": 2}, "forward": 1, "backward": 0.5, "display_equation": true, "display_r_squared":
                false, "width": 1.25, "dash": "Dash"}])");
  // The unchanged text has to read first; otherwise refusals of the mangled copies would say
  // nothing about the mangling. The second read runs just on failure, to supply the message.
  ASSERT_TRUE(json::from_text<Chart>(valid)) << json::from_text<Chart>(valid).error().text();
  quarn_model::testing::read_mangled<Chart>(valid, 7, 1500);
}

}  // namespace
}  // namespace features_chart_test
