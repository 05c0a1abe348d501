// Data labels as a file's kept data-labels elements give them: which series
// show labels, what their text holds and where a label stands.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/resolve.h"
#include "chart/tests/chart_test_support.h"
#include "model/workbook.h"

namespace quarn_chart {
namespace labels_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::Value;
using test_support::all;
using test_support::HalfMeasure;
using test_support::texts;
using P = LabelSpec::Pos;

std::string dlbls(std::string_view body) { return "<c:dLbls xmlns:c=\"urn:c\">" + std::string(body) + "</c:dLbls>"; }

TEST(ChartLabels, ElementsToTexts) {
  struct Case {
    std::string_view body;
    std::optional<std::string> text;  // of series "S", category "c", value "7"; none: no labels
    std::optional<std::string> format = std::nullopt;
    P pos = P::Auto;
  };
  const Case cases[] = {
      {R"(<c:showVal val="1"/>)", "7"},
      {R"(<c:showVal/>)", "7"},
      {R"(<c:showVal val="0"/><c:showCatName val="0"/>)", std::nullopt},
      {R"(<c:delete val="1"/>)", std::nullopt},
      {R"(<c:delete val="1"/><c:showVal val="1"/>)", std::nullopt},
      {R"(<c:showVal val="1"/><c:showCatName val="1"/><c:showSerName val="1"/>)", "S, c, 7"},
      {R"(<c:showCatName val="true"/><c:showVal val="1"/><c:separator>; </c:separator>)", "c; 7"},
      {R"(<c:showSerName val="1"/><c:separator>&lt;&amp;&gt;</c:separator><c:showVal val="1"/>)", "S<&>7"},
      {R"(<c:numFmt formatCode="0.00" sourceLinked="0"/><c:showVal val="1"/>)", "7", "0.00"},
      {R"(<c:numFmt formatCode="0.00" sourceLinked="1"/><c:showVal val="1"/>)", "7"},
      {R"(<c:numFmt formatCode="&quot;x&quot;0" sourceLinked="0"/><c:showVal val="1"/>)", "7", "\"x\"0"},
      {R"(<c:dLblPos val="inBase"/><c:showVal val="1"/>)", "7", std::nullopt, P::InBase},
      // Read as XML: either quote mark, character references, white space
      // of any kind between attributes, any prefix, comments skipped.
      {R"(<c:numFmt formatCode='&#36;0.0' sourceLinked='0'/><c:showVal val='1'/>)", "7", "$0.0"},
      {"<c:dLblPos\n\tval=\"inBase\"/><c:showVal val=\"1\"/>", "7", std::nullopt, P::InBase},
      {R"(<x:showVal xmlns:x="urn:c" val="1"/>)", "7"},
      {R"(<!-- <c:showVal val="1"/> --><c:showVal val="0"/>)", std::nullopt},
      {R"(<!-- <c:delete val="1"/> --><c:showVal val="1"/>)", "7"},
      {R"(<c:dLblPos val="outEnd"/><c:showVal val="1"/>)", "7", std::nullopt, P::OutEnd},
      {R"(<c:dLblPos val="r"/><c:showVal val="1"/>)", "7", std::nullopt, P::Right},
      {R"(<c:dLblPos val="bestFit"/><c:showVal val="1"/>)", "7", std::nullopt, P::Auto},
      // A single point's settings are not the series'.
      {R"(<c:dLbl><c:idx val="0"/><c:dLblPos val="b"/><c:showCatName val="1"/><c:showVal val="1"/></c:dLbl><c:showVal val="1"/>)",
       "7"},
      {R"(<c:dLbl><c:idx val="0"/><c:showVal val="1"/></c:dLbl><c:showVal val="0"/>)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto spec = resolve::label_spec(dlbls(c.body));
    ASSERT_EQ(spec.has_value(), c.text.has_value()) << c.body;
    if (!spec) continue;
    EXPECT_EQ(resolve::label_text(*spec, "S", "c", "7"), *c.text) << c.body;
    EXPECT_EQ(spec->format, c.format) << c.body;
    EXPECT_EQ(spec->pos, c.pos) << c.body;
  }
}

// A1:A3 hold 1, 2, 3; B1:B3 hold 10, 20, 30.
quarn_model::workbook::Workbook two_columns() {
  quarn_model::workbook::Workbook wb;
  for (std::uint32_t r = 0; r < 3; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(r + 1.0));
    wb.sheet_mut(0)->set_value(r, 1, Value::number(10 * (r + 1.0)));
  }
  return wb;
}

f::Chart two_series(f::ChartKind kind, std::vector<f::ChartLookPiece> pieces) {
  f::Chart c;
  c.kind = kind;
  c.legend = f::LegendPos::None;
  c.data_labels = true;
  for (const char* values : {"Sheet1!$A$1:$A$3", "Sheet1!$B$1:$B$3"}) {
    f::Series s;
    s.values = values;
    c.series.push_back(s);
  }
  c.look.pieces = std::make_shared<std::vector<f::ChartLookPiece>>(std::move(pieces));
  return c;
}

std::vector<std::string> drawn_labels(const f::Chart& chart) {
  const HalfMeasure m;
  std::vector<std::string> out;
  for (std::string& t : texts(render::render(chart, resolve::resolve(chart, two_columns(), 0), 400, 300, m)))
    if (t.find('.') != std::string::npos || t.find(':') != std::string::npos || t.starts_with("L")) out.push_back(t);
  std::ranges::sort(out);
  return out;
}

// chart_data_labels22.xlsx: labels on some series only, each as its own
// element says; the whole chart's flag still draws plain labels everywhere
// when no element was kept, and a flag changed since the read drops them.
TEST(ChartLabels, OnlyTheSeriesTheFileLabels) {
  const std::string a = "ser/Sheet1!$A$1:$A$3/dLbls", b = "ser/Sheet1!$B$1:$B$3/dLbls";
  const std::string two_places = dlbls(R"(<c:numFmt formatCode="0.00" sourceLinked="0"/><c:showVal val="1"/>)");
  const std::string named = dlbls(
      R"(<c:numFmt formatCode="&quot;L&quot;0" sourceLinked="0"/><c:showVal val="1"/><c:showCatName val="1"/><c:separator>: </c:separator>)");
  struct Case {
    std::vector<f::ChartLookPiece> pieces;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{{a, "1", two_places}}, {"1.00", "2.00", "3.00"}},
      {{{b, "1", two_places}}, {"10.00", "20.00", "30.00"}},
      {{{a, "1", dlbls(R"(<c:delete val="1"/>)")}, {b, "1", named}}, {"1: L10", "2: L20", "3: L30"}},
      // The group's element stands for the series without one of their own.
      {{{"grp.dLbls", "1", two_places}, {b, "1", dlbls(R"(<c:showVal val="0"/>)")}}, {"1.00", "2.00", "3.00"}},
      {{{"grp.dLbls", "1", named}}, {"1: L1", "1: L10", "2: L2", "2: L20", "3: L3", "3: L30"}},
  };
  for (const f::ChartKind kind : {f::ChartKind::ColumnClustered, f::ChartKind::Line, f::ChartKind::BarClustered}) {
    for (std::size_t k = 0; k < cases.size(); ++k)
      EXPECT_EQ(drawn_labels(two_series(kind, cases[k].pieces)), cases[k].want) << f::name(kind) << " " << k;
    // Labels by the flag alone: every series' plain values.
    const HalfMeasure m;
    const f::Chart plain = two_series(kind, {});
    std::vector<std::string> got = texts(render::render(plain, resolve::resolve(plain, two_columns(), 0), 400, 300, m));
    for (const char* v : {"1", "2", "3", "10", "20", "30"})
      EXPECT_NE(std::ranges::find(got, v), got.end()) << f::name(kind) << " " << v;
    f::Chart turned_off = two_series(kind, {{a, "1", two_places}});
    turned_off.data_labels = false;
    EXPECT_TRUE(drawn_labels(turned_off).empty()) << f::name(kind);
  }
}

// Where a label stands against its column or its line point.
TEST(ChartLabels, Positions) {
  const HalfMeasure m;
  struct Case {
    f::ChartKind kind;
    std::string_view pos;
    // The label's place against the point: -1 before it (above, left), 0
    // on it, 1 after it, along y for columns and in both for lines.
    int dx, dy;
  };
  const Case cases[] = {
      {f::ChartKind::ColumnClustered, "", 0, -1},     {f::ChartKind::ColumnClustered, "outEnd", 0, -1},
      {f::ChartKind::ColumnClustered, "inEnd", 0, 1}, {f::ChartKind::ColumnClustered, "ctr", 0, 1},
      {f::ChartKind::ColumnClustered, "inBase", 0, 1}, {f::ChartKind::Line, "", 0, -1},
      {f::ChartKind::Line, "t", 0, -1},               {f::ChartKind::Line, "b", 0, 1},
      {f::ChartKind::Line, "l", -1, 0},               {f::ChartKind::Line, "r", 1, 0},
      {f::ChartKind::Line, "ctr", 0, 0},
  };
  for (const Case& c : cases) {
    std::string body = R"(<c:numFmt formatCode="0.0" sourceLinked="0"/><c:showVal val="1"/>)";
    if (!c.pos.empty()) body += "<c:dLblPos val=\"" + std::string(c.pos) + "\"/>";
    const f::Chart chart = two_series(c.kind, {{"grp.dLbls", "1", dlbls(body)}});
    const auto prims = render::render(chart, resolve::resolve(chart, two_columns(), 0), 400, 300, m);
    const auto labels = all<prim::Text>(prims);
    const auto top = std::ranges::find(labels, "30.0", &prim::Text::text);
    ASSERT_NE(top, labels.end()) << c.pos;
    float px = 0, py = 0, bottom = 0;
    if (c.kind == f::ChartKind::ColumnClustered) {
      // The tallest column, among the narrow rectangles (not the chart's
      // or the plot's).
      std::vector<prim::Rect> rects = all<prim::Rect>(prims);
      std::erase_if(rects, [](const prim::Rect& r) { return r.w > 60; });
      ASSERT_FALSE(rects.empty());
      const prim::Rect& r = *std::ranges::max_element(rects, {}, &prim::Rect::h);
      px = r.x + r.w / 2, py = r.y, bottom = r.y + r.h;
      EXPECT_NEAR(top->x, px, 0.01) << c.pos;
      const float from_top = top->y - r.y, from_bottom = bottom - top->y;
      if (c.pos == "inEnd") {
        EXPECT_LT(from_top, 5) << c.pos;
      }
      if (c.pos == "inBase") {
        EXPECT_LT(from_bottom, 5) << c.pos;
      }
      if (c.pos == "ctr") {
        EXPECT_NEAR(from_top, from_bottom, 0.01) << c.pos;
      }
    } else {
      const auto lines = all<prim::Polyline>(prims);
      ASSERT_FALSE(lines.empty());
      float best = 1e9f;
      for (const auto& l : lines)
        for (const auto& p : l.points)
          if (const float d = std::abs(p[0] - top->x) + std::abs(p[1] - top->y); d < best) best = d, px = p[0], py = p[1];
    }
    const auto side = [](float d) { return d < -0.5f ? -1 : d > 0.5f ? 1 : 0; };
    EXPECT_EQ(side(top->x - px), c.dx) << c.pos;
    EXPECT_EQ(side(top->y - py), c.dy) << c.pos;
  }
}

}  // namespace
}  // namespace labels_test
}  // namespace quarn_chart
