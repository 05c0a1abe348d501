// Charts resolved against their workbook (names, values, categories and
// their levels, colours, kinds) and the primitive list's clean-up.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chart/render.h"
#include "chart/resolve.h"
#include "core/unicode.h"
#include "model/features/chart_colors.h"
#include "model/workbook.h"

namespace quarn_chart {
namespace resolve_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

// Name and categories stay unset unless given, so a bare call such as series("{1,2,3}") makes
// resolve fall back to its own names ("Series1") and labels ("1", "2", "3").
f::Series series(std::string values, std::optional<std::string> name = {}, std::optional<std::string> cats = {}) {
  f::Series s;
  s.values = std::move(values);
  s.name = std::move(name);
  s.categories = std::move(cats);
  return s;
}

// Rows and columns count from zero, so set_value(1, 1, ...) fills B2. B2:B5 hold 1, the text "7",
// 3 and 4; the text is there to show that a digit string is not plotted as a number. C1 stays
// blank for the joined name of C1:E1, and several tests add cells of their own further out.
Workbook book() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 1, Value::text("Sales"));
  s.set_value(1, 1, Value::number(1));
  s.set_value(2, 1, Value::text("7"));
  s.set_value(3, 1, Value::number(3));
  s.set_value(4, 1, Value::number(4));
  s.set_value(0, 3, Value::text("North"));
  s.set_value(0, 4, Value::number(2024));
  s.set_value(0, 5, Value::error(quarn_core::CellError::Div0));
  // The name points at the cell holding "Sales", so both "Head" and "Sheet1!Head" must give that
  // text.
  wb.names.push_back(quarn_model::workbook::DefinedName{"Head", std::nullopt, "Sheet1!$B$1", "", false});
  return wb;
}

// Builds i + 1 series and gives the text to the last one alone; the unnamed ones before it serve
// to move it to position i. With i = 2 and no text the expected default is therefore "Series3".
std::string name_of(const Workbook& wb, std::optional<std::string> text, std::size_t i = 0) {
  f::Chart c;
  for (std::size_t k = 0; k <= i; ++k) c.series.push_back(series("Sheet1!$B$2:$B$5", k == i ? text : std::nullopt));
  return resolve::resolve(c, wb, 0).series[i].name;
}

TEST(ChartResolve, SeriesNames) {
  const Workbook wb = book();
  struct Case {
    std::optional<std::string> text;
    std::string name;
  };
  // A leading "=" or a sheet name decides how the text is read: "B1" stays as typed, while "=B1"
  // and "Sheet1!B1" fetch the cell. A quoted string loses its quotes and has its doubled ones
  // halved. C1:E1 joins the filled cells with a space and skips the blank C1. Text that cannot be
  // resolved is kept when it has no "=", hence "Missing!A1".
  for (const Case& c : std::vector<Case>{{std::nullopt, "Series1"},
                                         {"  ", "Series1"},
                                         {"B1", "B1"},
                                         {"=B1", "Sales"},
                                         {"Sheet1!B1", "Sales"},
                                         {"Head", "Sales"},
                                         {"Sheet1!Head", "Sales"},
                                         {"\"Say \"\"hi\"\"\"", "Say \"hi\""},
                                         {"=Sheet1!C1:E1", "North 2024"},
                                         {"=F1", "#DIV/0!"},
                                         {"Missing!A1", "Missing!A1"}})
    EXPECT_EQ(name_of(wb, c.text), c.name) << c.text.value_or("(none)");
  // With the "=" the missing sheet gives an error text instead; the test checks its first
  // character and leaves the exact error open.
  EXPECT_EQ(name_of(wb, "=Missing!A1").front(), '#');
  EXPECT_EQ(name_of(wb, std::nullopt, 2), "Series3");
}

TEST(ChartResolve, ValuesUnionsAndCategories) {
  Workbook wb = book();
  auto& s = *wb.sheet_mut(0);
  // Fills A11:C14 with the column's letter and the row's offset, so a label tells where it came
  // from: "b2" is column B, third row.
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) s.set_value(10 + r, c, Value::text(fmt::format("{}{}", "abc"[c], r)));
  f::Chart c;
  // Three spellings of the same four cells: one range, a union of two ranges, and nested unions
  // without a sheet name, which are read on sheet 0, the one passed to resolve. The single loop
  // below expects equal values from them.
  c.series.push_back(series("=Sheet1!B2:B5", std::nullopt, "Sheet1!A11:C14"));
  c.series.push_back(series("(Sheet1!B2:B3,Sheet1!B4:B5)"));
  c.series.push_back(series("((B2,B3),(B4,B5))"));
  const ChartData d = resolve::resolve(c, wb, 0);
  // B3 holds the text "7", so its place is a gap and not 7; the gap keeps 3 and 4 in line with the
  // third and fourth categories.
  const Values expected = {1, std::nullopt, 3, 4};
  for (const SeriesData& sd : d.series) EXPECT_EQ(sd.values, expected);
  // The rightmost column, nearest the values, gives the categories; the outer columns follow as
  // levels from the inside out, first b and then a.
  EXPECT_EQ(d.categories, (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
  ASSERT_EQ(d.levels.size(), 2u);
  EXPECT_EQ(d.levels[0], (std::vector<std::string>{"b0", "b1", "b2", "b3"}));
  EXPECT_EQ(d.levels[1], (std::vector<std::string>{"a0", "a1", "a2", "a3"}));
  // One palette colour for each of the four points; the bare chart below has five for its longest
  // series.
  EXPECT_EQ(d.palette.size(), 4u);
  EXPECT_EQ(d.series[0].number_format, "General");

  // Without categories: "1" … the longest series; no series: nothing.
  f::Chart bare;
  bare.series.push_back(series("{1,2,3}"));
  bare.series.push_back(series("{1,2,3,4,5}"));
  const ChartData b = resolve::resolve(bare, wb, 0);
  EXPECT_EQ(b.categories, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(b.palette.size(), 5u);
  // An empty chart must equal a default ChartData in full, so a default added to resolve that also
  // applies without series would show up here.
  EXPECT_EQ(resolve::resolve(f::Chart{}, wb, 0), ChartData{});
}

// A filtered or hidden row is left out of the plot, with its category,
// while the chart plots visible cells only; a series whose column is hidden
// is left out whole.
TEST(ChartResolve, HiddenRowsAndColumnsAreNotPlotted) {
  Workbook wb = book();
  auto& s = *wb.sheet_mut(0);
  // Labels q1 to q4 go into A2:A5 and the numbers 10 to 40 into C2:C5, next to the values book()
  // put into column B.
  for (std::uint32_t r = 1; r <= 4; ++r) {
    s.set_value(r, 0, Value::text(fmt::format("q{}", r)));
    s.set_value(r, 2, Value::number(10 * r));
  }
  // Index 2 is the third sheet row, which holds q2 and the text "7"; for columns, index 2 is C,
  // the source of the second series.
  s.rows.edit(2)->hidden = true;
  s.cols.edit(2)->hidden = true;
  f::Chart c;
  c.series.push_back(series("Sheet1!$B$2:$B$5", std::nullopt, "Sheet1!$A$2:$A$5"));
  c.series.push_back(series("Sheet1!$C$2:$C$5"));
  const ChartData d = resolve::resolve(c, wb, 0);
  ASSERT_EQ(d.series.size(), 1u);
  // The hidden row is removed and not turned into a gap, so three values remain and q2 goes with
  // it. Were it a gap, the list would hold four entries, as it does below.
  EXPECT_EQ(d.series[0].values, (Values{1, 3, 4}));
  EXPECT_EQ(d.categories, (std::vector<std::string>{"q1", "q3", "q4"}));
  // The same chart with the switch off brings back the second series, the fourth category and the
  // gap left by the text in B3.
  c.plot_visible_only = false;
  const ChartData all = resolve::resolve(c, wb, 0);
  ASSERT_EQ(all.series.size(), 2u);
  EXPECT_EQ(all.series[0].values, (Values{1, std::nullopt, 3, 4}));
  EXPECT_EQ(all.categories.size(), 4u);
}

TEST(ChartResolve, NumberFormatsAndDates) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  quarn_model::style::Style date;
  date.num_fmt = quarn_model::style::NumFmt("yyyy-mm-dd");
  const auto id = wb.styles.intern(date);
  // Both columns get the date style: A holds the serials 45000 and 45001 used as categories, B the
  // small numbers 0 and 1 used as values.
  for (std::uint32_t r = 0; r < 2; ++r) {
    s.set_value(r, 0, Value::number(45000 + r));
    s.set_style(r, 0, id);
    s.set_value(r, 1, Value::number(r));
    s.set_style(r, 1, id);
  }
  f::Chart c;
  c.series.push_back(series("Sheet1!B1:B2", std::nullopt, "Sheet1!A1:A2"));
  const ChartData d = resolve::resolve(c, wb, 0);
  // Category cells are written through their own number format, so serial 45000 reads as a date;
  // the series takes its number format from its value cells.
  EXPECT_EQ(d.categories, (std::vector<std::string>{"2023-03-15", "2023-03-16"}));
  EXPECT_EQ(d.series[0].number_format, "yyyy-mm-dd");
  f::Chart formula;
  // Constants in an array have no cell and so no format to borrow; the same serials come out as
  // plain digits.
  formula.series.push_back(series("{1,2}", std::nullopt, "{45000,45001}"));
  EXPECT_EQ(resolve::resolve(formula, wb, 0).categories, (std::vector<std::string>{"45000", "45001"}));
}

TEST(ChartResolve, KindsColoursScatterAndTrendlines) {
  const Workbook wb = book();
  f::Chart combo;
  combo.kind = f::ChartKind::Combo;
  for (int i = 0; i < 40; ++i) combo.series.push_back(series("{1,2}"));
  // Only the third series names its kind. The first two show what a combo chart falls back to:
  // columns for the first series and a line for the second.
  combo.series[2].kind = f::ChartKind::Area;
  combo.series[3].color = quarn_model::style::Color::rgb(0x102030);
  f::Trendline t;
  // push_back copies t, so colouring t afterwards leaves the first trendline without a colour.
  // That one must take the colour of its series, and the second keeps its own red.
  combo.series[3].trendlines.push_back(t);
  t.color = quarn_model::style::Color::rgb(0xFF0000);
  combo.series[3].trendlines.push_back(t);
  const ChartData d = resolve::resolve(combo, wb, 0);
  EXPECT_EQ(d.series[0].kind, f::ChartKind::ColumnClustered);
  EXPECT_EQ(d.series[1].kind, f::ChartKind::Line);
  EXPECT_EQ(d.series[2].kind, f::ChartKind::Area);
  EXPECT_EQ(d.series[3].color, (Rgba{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(d.series[3].trendlines[0].color, d.series[3].color);
  EXPECT_EQ(d.series[3].trendlines[1].color, (Rgba{255, 0, 0, 255}));
  // Forty series of the default style: seven rounds of the six accents,
  // from darker to lighter; the same accent never twice.
  const auto rgba = [](quarn_model::style::Rgb c) { return Rgba{c.r, c.g, c.b, 255}; };
  EXPECT_EQ(d.series[0].color, rgba(f::default_series_rgb(wb.theme, 2, 0, 40)));
  EXPECT_EQ(d.series[6].color, rgba(f::default_series_rgb(wb.theme, 2, 6, 40)));
  // Indices 0, 6 and 36 are multiples of six and so share the first accent, in the first, second
  // and seventh round. The green channel stands in for lightness and has to grow from round to
  // round.
  EXPECT_LT(d.series[0].color.g, d.series[6].color.g);
  EXPECT_LT(d.series[6].color.g, d.series[36].color.g);

  f::Chart scatter;
  scatter.kind = f::ChartKind::Scatter;
  // One text among the x values makes the series lose them as a whole, while blank cells merely
  // leave gaps: B4:B7 gives 3, 4 and two empty places. The x list keeps its four entries although
  // the series has three values.
  scatter.series.push_back(series("{1,2,3}", std::nullopt, "{1,\"a\",3}"));
  scatter.series.push_back(series("{1,2,3}", std::nullopt, "Sheet1!B4:B7"));
  const ChartData sc = resolve::resolve(scatter, wb, 0);
  EXPECT_FALSE(sc.series[0].x_values);
  ASSERT_TRUE(sc.series[1].x_values);
  EXPECT_EQ(*sc.series[1].x_values, (Values{3, 4, std::nullopt, std::nullopt}));

  // Of 300 series 255 are kept, so code that walks the result must not expect as many series as
  // the chart lists.
  f::Chart many;
  for (int i = 0; i < 300; ++i) many.series.push_back(series("{1}"));
  EXPECT_EQ(resolve::resolve(many, wb, 0).series.size(), 255u);
}

// A series without a colour takes the one its chart's style gives its
// index, the number its file gave it: 47813.xlsx numbers its two bars 1 and
// 2 under style 18 and shows them in the second and third accents; style 1
// is greyscale, style 3 shades of the first accent from darker to lighter.
TEST(ChartResolve, DefaultColoursFollowTheStyleAndTheSeriesIndex) {
  const Workbook wb = book();
  const auto& accents = wb.theme.colors;
  // Unpacks 0xRRGGBB into an opaque colour: the shifts bring each channel to the low byte and the
  // cast cuts off the rest.
  const auto rgba = [](std::uint32_t v) {
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
  };
  // Makes one series per entry and returns their colours in chart order; an empty entry leaves the
  // index unset, which sends the series back to its position.
  const auto colours = [&](std::uint32_t style, std::vector<std::optional<std::uint32_t>> indices) {
    f::Chart c;
    c.style = style;
    for (const auto& i : indices) {
      c.series.push_back(series("{1,2}"));
      c.series.back().index = i;
    }
    std::vector<Rgba> out;
    for (const SeriesData& s : resolve::resolve(c, wb, 0).series) out.push_back(s.color);
    return out;
  };
  // Entry 4 of the theme's colours is the first accent and entry 9 the sixth, so index 1 maps to
  // accents[5].
  EXPECT_EQ(colours(18, {1, 2}), (std::vector<Rgba>{rgba(accents[5]), rgba(accents[6])}));
  // The indices run against the positions, so a colour taken from the position would come out the
  // wrong way round.
  EXPECT_EQ(colours(2, {1, 0}), (std::vector<Rgba>{rgba(accents[5]), rgba(accents[4])}));
  // No index read: the position.
  EXPECT_EQ(colours(2, {std::nullopt, std::nullopt, std::nullopt}),
            (std::vector<Rgba>{rgba(accents[4]), rgba(accents[5]), rgba(accents[6])}));
  // Styles 8 and 48: the sixth accent alone, the middle of three plain.
  for (const std::uint32_t style : {8u, 48u}) {
    // The sum of the three channels serves as brightness: index 0 must be darker than the plain
    // accent and index 2 lighter.
    const auto mono = colours(style, {0, 1, 2});
    EXPECT_EQ(mono[1], rgba(accents[9])) << style;
    EXPECT_LT(mono[0].r + mono[0].g + mono[0].b, mono[1].r + mono[1].g + mono[1].b) << style;
    EXPECT_GT(mono[2].r + mono[2].g + mono[2].b, mono[1].r + mono[1].g + mono[1].b) << style;
  }
  // Style 1: three different greys.
  const auto grey = colours(1, {0, 1, 2});
  for (const Rgba& g : grey) {
    EXPECT_EQ(g.r, g.g);
    EXPECT_EQ(g.g, g.b);
  }
  EXPECT_NE(grey[0], grey[1]);
  EXPECT_NE(grey[1], grey[2]);
  EXPECT_NE(grey[0], grey[2]);
  // The shades spread over the places the indices take up: index 9 of a
  // chart that has only three series is the lightest of ten.
  EXPECT_EQ(colours(3, {0, 4, 9})[2], colours(3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})[9]);
  // A number outside 1 to 48 is the default style.
  EXPECT_EQ(colours(0, {0, 1}), colours(2, {0, 1}));
  EXPECT_EQ(colours(49, {0, 1}), colours(2, {0, 1}));
}

// Gives text a predictable width: half the size for each character, counted as code points, so "…"
// counts once. At size 2 a character is 1 wide, and the widths passed to fit read as character
// counts.
struct Fixed final : Measure {
  float text_width(std::string_view text, float size, bool) const override {
    return static_cast<float>(quarn_core::unicode::length(text)) * size * 0.5f;
  }
};

TEST(ChartPrimitives, FitAndFinalize) {
  std::vector<Prim> prims;
  const Fixed measure;
  render::Canvas ctx{prims, measure};
  // Six characters fill a width of 6 exactly and stay whole. At 5 the ellipsis takes one place and
  // leaves four letters; at 0.5 not even the ellipsis fits, so nothing is left.
  EXPECT_EQ(ctx.fit("abcdef", 2, 6), "abcdef");
  EXPECT_EQ(ctx.fit("abcdef", 2, 5), "abcd…");
  EXPECT_EQ(ctx.fit("ab", 2, 0.5f), "");
  EXPECT_EQ(ctx.fit(std::string(1000, 'x'), 2, 400), std::string(399, 'x') + "…");
  // A line of one point and an empty text draw nothing, so the canvas must not add them to the
  // list.
  ctx.line({{1, 1}}, {}, 1);
  ctx.text(0, 0, "", 10, {}, TextAnchor::Start, TextBaseline::Top);
  EXPECT_TRUE(prims.empty());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto rect = [](float x, float w, float h, float radius) {
    prim::Rect r;
    r.x = x;
    r.y = 10;
    r.w = w;
    r.h = h;
    r.radius = radius;
    return r;
  };
  // Negative width means the rectangle runs leftwards from x: 50 and -20 become x = 30 and w = 20.
  // The radius of 100 shrinks to half the shorter side, 5, and a stroke of zero width is taken
  // off.
  prim::Rect flipped_in = rect(50, -20, 10, 100);
  flipped_in.stroke = Stroke{{}, 0};
  prim::Polyline one_point, clamped;
  one_point.points = {{1, 1}};
  clamped.points = {{-5, 1}, {200, 300}};
  clamped.width = 0;
  prim::Polygon two_points;
  two_points.points = {{1, 1}, {2, 2}};
  prim::Text far, unsized;
  far.text = unsized.text = "t";
  far.x = -20;
  far.size = 500;
  unsized.size = nan;
  prim::Circle dot;
  prim::Wedge wedge_in;
  wedge_in.cx = 5;
  wedge_in.cy = 50;
  wedge_in.r = 50;
  wedge_in.inner = 80;
  wedge_in.stroke = Stroke{{}, 80};
  // Ten primitives go in and five come out in their old order. Dropped are the rectangle starting
  // at 150 on a canvas 100 wide, the one-point line, the two-point polygon, the text whose size is
  // NaN and the default circle.
  prims = {flipped_in, rect(150, 20, 10, 0), rect(10, 10, 4, 100), one_point, clamped, two_points, far, unsized, dot,
           wedge_in};
  render::finalize(prims, 100, 100);
  ASSERT_EQ(prims.size(), 5u);
  const auto& flipped = std::get<prim::Rect>(prims[0]);
  EXPECT_EQ(flipped.x, 30);
  EXPECT_EQ(flipped.w, 20);
  EXPECT_FALSE(flipped.stroke);
  EXPECT_EQ(flipped.radius, 5);
  EXPECT_EQ(std::get<prim::Rect>(prims[1]).radius, 2);
  const auto& line = std::get<prim::Polyline>(prims[2]);
  EXPECT_EQ(line.width, 0.1f);
  // Points outside the canvas are pulled to its edge one coordinate at a time: (-5, 1) becomes (0,
  // 1) and (200, 300) becomes (100, 100). The zero width is raised to 0.1.
  EXPECT_EQ(line.points[0], (Point{0, 1}));
  EXPECT_EQ(line.points[1], (Point{100, 100}));
  EXPECT_EQ(std::get<prim::Text>(prims[3]).x, 0);
  EXPECT_EQ(std::get<prim::Text>(prims[3]).size, 200);
  const auto& wedge = std::get<prim::Wedge>(prims[4]);
  // The centre is 5 from the left edge, so the radius of 50 comes down to 5; the inner radius of
  // 80 may not exceed it and follows.
  EXPECT_EQ(wedge.r, 5);
  EXPECT_EQ(wedge.inner, 5);
  EXPECT_EQ(wedge.stroke->width, 50);

  // Huge finite numbers are cut to 1e300, while infinity becomes a gap like a missing value.
  EXPECT_EQ(render::sanitize_vals({1e308, std::numeric_limits<double>::infinity(), std::nullopt, -2}),
            (Values{1e300, std::nullopt, std::nullopt, -2}));
}

}  // namespace
}  // namespace resolve_test
}  // namespace quarn_chart
