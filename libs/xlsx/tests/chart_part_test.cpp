// Chart parts and extended chart parts: the element layout written, the
// kinds, series and settings read back, data references with their caches
// and literal lists, and trendline elements both ways.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/style/theme.h"
#include "model/workbook.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/chart_write.h"
#include "xlsx/drawing/chartex.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace chart_part_test {
namespace {

namespace f = quarn_model::features;
using K = f::ChartKind;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }
// The search resumes one character after the start of each hit, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Builds the workbook the tests refer into. Column A holds 1, the text x and 3, so number and text
// caches of the same range differ at A2. Column B holds 0 to 9 in rows 1 to 10, so B1:B3 is 0, 1,
// 2 and the whole column has ten used cells. Changing these values changes the expected caches
// further down.
Workbook book() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::number(1));
  s.set_value(1, 0, Value::text("x"));
  s.set_value(2, 0, Value::number(3));
  for (std::uint32_t r = 0; r < 10; ++r) s.set_value(r, 1, Value::number(r));
  return wb;
}

// All series share one range, which is enough for layout checks. A test that must tell series
// apart has to overwrite their values. Everything else stays at the model's defaults, and the
// tests lean on those, for example on a combo series without a kind of its own.
f::Chart chart_of(K kind, std::size_t n) {
  f::Chart c;
  c.kind = kind;
  for (std::size_t i = 0; i < n; ++i) {
    f::Series s;
    s.values = "Sheet1!$B$1:$B$3";
    c.series.push_back(s);
  }
  return c;
}

// Writes the chart and reads it back without a theme. The result is empty both when the written
// text does not parse and when read_chart refuses it, so a failed assertion on it can mean either.
std::optional<f::Chart> reread(const Workbook& wb, const f::Chart& c) {
  auto el = xml::parse(chart::write_chart(wb, 0, c, "book.xlsx"));
  if (!el) return std::nullopt;
  return chart::read_chart(*el);
}

TEST(ChartPartWrite, GroupsAxesAndSettingsByKind) {
  const Workbook wb = book();
  // Each call writes the chart afresh from its current state. The checks below change one chart
  // step by step, so settings made earlier stay in force for later checks.
  const auto w = [&](const f::Chart& c) { return chart::write_chart(wb, 0, c, "Report.xlsx"); };
  f::Chart c = chart_of(K::ColumnClustered, 1);
  // Both neighbours of the accepted range are tried: 0 and 49 write no style element, while 48 is
  // the highest value that does.
  c.style = 0;
  EXPECT_FALSE(has(w(c), "<c:style "));
  c.style = 49;
  EXPECT_FALSE(has(w(c), "<c:style "));
  c.style = 48;
  EXPECT_TRUE(has(w(c), R"(<c:style val="48"/>)"));
  // Clustered columns carry no overlap; stacked ones, checked further down, need 100 so that their
  // segments sit on one another.
  EXPECT_FALSE(has(w(c), "<c:overlap"));
  // The book name in brackets is replaced by the file name handed to write_chart, so a chart saved
  // under a new name points at its own book and not at old.xlsx.
  c.pivot = "[old.xlsx]Sheet1!PivotTable1";
  EXPECT_TRUE(has(w(c), "<c:pivotSource><c:name>[Report.xlsx]Sheet1!PivotTable1</c:name>"));
  // An empty title is not the same as an unset one: it marks the title as deleted, so the flag is
  // written and the title element is left out.
  c.title = "";
  EXPECT_TRUE(has(w(c), R"(<c:autoTitleDeleted val="1"/>)"));
  EXPECT_FALSE(has(w(c), "<c:title>"));
  // A line break splits the title into paragraphs. The count is taken before an axis title is set,
  // so both paragraphs belong to the chart title.
  c.title = "a\nb";
  EXPECT_EQ(count(w(c), "<a:p>"), 2u);
  // Unlike an empty chart title, an empty axis title still writes its element. The long expected
  // text also pins the order of the axis children, with the title coming after the position.
  c.x_title = "";
  EXPECT_TRUE(has(w(c), "<c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
                        "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:title>"));

  EXPECT_TRUE(has(w(chart_of(K::ColumnStacked, 1)), R"(<c:overlap val="100"/>)"));
  // Horizontal bars keep the category axis as axis 1 but move it to the left side, where column
  // charts have it at the bottom.
  const std::string bar = w(chart_of(K::BarClustered, 1));
  EXPECT_TRUE(has(bar, R"(<c:catAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/><c:axPos val="l"/>)"));
  // Two series are too few for a stock group, so they are written as plain lines; four get the
  // real stock element.
  EXPECT_TRUE(has(w(chart_of(K::Stock, 2)), "<c:lineChart>"));
  EXPECT_TRUE(has(w(chart_of(K::Stock, 4)), "<c:stockChart>"));
  const std::string pie = w(chart_of(K::Pie, 1));
  EXPECT_FALSE(has(pie, "<c:axId"));

  // With no kinds set on the series, the first becomes a column and the rest become lines. Indexes
  // run on across the groups, so the line group starts at 1 and not at 0.
  f::Chart combo = chart_of(K::Combo, 3);
  const std::string cx = w(combo);
  EXPECT_TRUE(has(cx, R"(<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:varyColors val="0"/><c:ser><c:idx val="0"/>)"));
  EXPECT_TRUE(has(cx, R"(<c:lineChart><c:grouping val="standard"/><c:varyColors val="0"/><c:ser><c:idx val="1"/>)"));
  // The only series sits on the secondary axes. No empty column group may appear, and the line
  // group refers to axes 3 and 4. The four axis positions show that the primary pair is written as
  // well, and the secondary value axis crosses at the far end.
  f::Chart only_secondary = chart_of(K::Combo, 1);
  only_secondary.series[0].secondary = true;
  const std::string sx = w(only_secondary);
  EXPECT_FALSE(has(sx, "<c:barChart>"));
  EXPECT_EQ(count(sx, "<c:lineChart>"), 1u);
  EXPECT_TRUE(has(sx, R"(<c:axId val="3"/><c:axId val="4"/>)"));
  EXPECT_EQ(count(sx, "<c:axPos "), 4u);
  EXPECT_TRUE(has(sx, R"(<c:crosses val="max"/>)"));

  f::Chart named = chart_of(K::Line, 2);
  // A name that reads as a cell reference is written as a reference with the cell's text cached,
  // here x from A2. Other names are written as literal text.
  named.series[0].name = "Sales";
  named.series[1].name = "Sheet1!$A$2";
  const std::string nx = w(named);
  EXPECT_TRUE(has(nx, "<c:tx><c:v>Sales</c:v></c:tx>"));
  EXPECT_TRUE(has(nx, R"(<c:tx><c:strRef><c:f>Sheet1!$A$2</c:f><c:strCache><c:ptCount val="1"/><c:pt idx="0"><c:v>x</c:v></c:pt></c:strCache></c:strRef></c:tx>)"));
}

TEST(ChartPartRead, EveryClassicKindComesBack) {
  const Workbook wb = book();
  // Combo is left out here because it depends on kinds per series and is covered by the next test.
  for (K kind : {K::ColumnClustered, K::ColumnStacked, K::ColumnStacked100, K::BarClustered, K::BarStacked,
                 K::BarStacked100, K::Line, K::LineMarkers, K::LineStacked, K::Pie, K::Doughnut, K::Area,
                 K::AreaStacked, K::AreaStacked100, K::Scatter, K::ScatterLines, K::Bubble, K::Radar, K::Stock}) {
    // Three series are used because a stock chart with only two is written as a line chart and
    // could not come back as Stock.
    f::Chart c = chart_of(kind, 3);
    // Colour, categories and values are checked on three different series, so a setting that lands
    // on the wrong series shows up.
    c.series[0].color = quarn_model::style::Color::rgb(0xABCDEF);
    c.series[1].categories = "Sheet1!$A$1:$A$3";
    c.data_labels = true;
    c.gridlines = true;
    c.legend = f::LegendPos::Left;
    // The flags alternate so that a swap of neighbouring fields on either side would break the
    // comparison.
    c.data_table = f::ChartDataTable{true, false, true, false};
    auto back = reread(wb, c);
    ASSERT_TRUE(back) << f::name(kind);
    EXPECT_EQ(back->kind, kind) << f::name(kind);
    ASSERT_EQ(back->series.size(), 3u);
    EXPECT_EQ(back->series[0].color, c.series[0].color) << f::name(kind);
    EXPECT_EQ(back->series[1].categories, c.series[1].categories) << f::name(kind);
    EXPECT_EQ(back->series[2].values, "Sheet1!$B$1:$B$3");
    EXPECT_TRUE(back->data_labels);
    EXPECT_EQ(back->legend, f::LegendPos::Left);
    EXPECT_EQ(back->data_table, c.data_table);
    // Pie and doughnut charts have no axes, so there is nowhere to store gridlines and the setting
    // cannot survive the trip.
    if (kind != K::Pie && kind != K::Doughnut) {
      EXPECT_TRUE(back->gridlines) << f::name(kind);
    }
  }
}

TEST(ChartPartRead, GroupRulesCombosAndSettings) {
  // The extra text goes before c:chart, as a direct child of the chart space, which is where style
  // and pivot source belong; plot text goes inside the plot area.
  const auto read = [](std::string_view plot, std::string_view extra = "") {
    auto el = xml::parse(fmt::format(R"(<c:chartSpace xmlns:c="urn:c">{}<c:chart><c:plotArea>{}</c:plotArea></c:chart></c:chartSpace>)",
                                     extra, plot));
    return el ? chart::read_chart(*el) : std::nullopt;
  };
  // Markers are assumed when nothing is said. They are turned off either by the group's own marker
  // flag or by a series whose symbol is none.
  EXPECT_EQ(read("<c:lineChart><c:ser/></c:lineChart>")->kind, K::LineMarkers);
  EXPECT_EQ(read(R"(<c:lineChart><c:ser/><c:marker val="0"/></c:lineChart>)")->kind, K::Line);
  EXPECT_EQ(read(R"(<c:lineChart><c:ser><c:marker><c:symbol val="none"/></c:marker></c:ser></c:lineChart>)")->kind,
            K::Line);
  // The scatter style is the same in both cases, so the series decide: when the line of every
  // series is hidden the chart is points only, and one series with a visible line makes it
  // ScatterLines.
  const std::string hidden = "<c:ser><c:spPr><c:ln><c:noFill/></c:ln></c:spPr></c:ser>";
  EXPECT_EQ(read(R"(<c:scatterChart><c:scatterStyle val="lineMarker"/>)" + hidden + "</c:scatterChart>")->kind, K::Scatter);
  EXPECT_EQ(read(R"(<c:scatterChart><c:scatterStyle val="lineMarker"/>)" + hidden + "<c:ser/></c:scatterChart>")->kind,
            K::ScatterLines);
  // A surface plot alone reads as lines; beside another group it is left out.
  EXPECT_EQ(read("<c:surfaceChart><c:ser/></c:surfaceChart>")->kind, K::Line);
  EXPECT_EQ(read("<c:surface3DChart/>")->kind, K::Line);
  EXPECT_EQ(read("<c:surfaceChart/><c:barChart><c:ser/></c:barChart>")->kind, K::ColumnClustered);
  // A plot area with no known group gives no chart at all, not a chart of some default kind.
  EXPECT_FALSE(read("<c:contourChart/>"));

  // The groups differ in kind, which makes a combo. The second group names another pair of axes, 3
  // and 4, and that is what marks its series as secondary.
  const auto combo = read(R"(<c:barChart><c:ser/><c:axId val="1"/><c:axId val="2"/></c:barChart><c:lineChart><c:ser/><c:axId val="3"/><c:axId val="4"/></c:lineChart>)");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->kind, K::Combo);
  EXPECT_EQ(combo->series[0].kind, K::ColumnClustered);
  EXPECT_FALSE(combo->series[0].secondary);
  EXPECT_EQ(combo->series[1].kind, K::LineMarkers);
  EXPECT_TRUE(combo->series[1].secondary);

  // Series come back in their plotting order, whatever group holds them;
  // without a full, distinct set of c:order values, in document order.
  const auto values_of = [](const f::Chart& c) {
    std::vector<std::string> out;
    for (const f::Series& s : c.series) out.push_back(s.values);
    return out;
  };
  const auto ser = [](int order, std::string_view ref) {
    return fmt::format(R"(<c:ser><c:order val="{}"/><c:val><c:numRef><c:f>{}</c:f></c:numRef></c:val></c:ser>)", order, ref);
  };
  // The document order is A, C, B, Z with orders 1, 3, 2, 0, so sorting gives Z, A, B, C. The kind
  // travels with the series: Z comes from the bar group and is therefore a column in first place.
  const auto mixed = read("<c:lineChart>" + ser(1, "A") + ser(3, "C") + "</c:lineChart><c:barChart>" + ser(2, "B") +
                          ser(0, "Z") + "</c:barChart>");
  EXPECT_EQ(values_of(*mixed), (std::vector<std::string>{"Z", "A", "B", "C"}));
  EXPECT_EQ(mixed->series[0].kind, K::ColumnClustered);
  // Both series claim order 1, so the values cannot rank them and the document order A, B stands.
  const auto shared = read("<c:lineChart>" + ser(1, "A") + "</c:lineChart><c:barChart>" + ser(1, "B") + "</c:barChart>");
  EXPECT_EQ(values_of(*shared), (std::vector<std::string>{"A", "B"}));
  // Lines and columns alternate, but the file must collect them by kind: series 0 and 2 in one
  // group, 1 and 3 in the other. Only the written order values allow the original sequence to be
  // restored.
  f::Chart saved = chart_of(K::Combo, 4);
  for (std::size_t i = 0; i < 4; ++i) {
    saved.series[i].values = fmt::format("Sheet1!$B${}:$B$3", i + 1);
    saved.series[i].kind = i % 2 ? K::ColumnClustered : K::Line;
  }
  const auto back = reread(book(), saved);
  ASSERT_TRUE(back);
  EXPECT_EQ(values_of(*back), values_of(saved));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(back->series[i].kind, saved.series[i].kind) << i;

  // A leading plus sign is accepted in numbers, and a style that is not a number falls back to 2.
  EXPECT_EQ(read("<c:pieChart/>", R"(<c:style val="+12"/>)")->style, 12u);
  EXPECT_EQ(read("<c:pieChart/>", R"(<c:style val="abc"/>)")->style, 2u);
  // The book name in brackets is dropped on reading, the counterpart of the writer putting in the
  // current file name.
  EXPECT_EQ(read("<c:pieChart/>", "<c:pivotSource><c:name>[Book1.xlsx]Sheet1!PivotTable1</c:name></c:pivotSource>")->pivot,
            "Sheet1!PivotTable1");
  // The top right position has no match of its own and is read as Right. A chart without a legend
  // element has no legend, so absence must not turn into a default position.
  auto legend = xml::parse(R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:pieChart/></c:plotArea><c:legend><c:legendPos val="tr"/></c:legend></c:chart></c:chartSpace>)");
  EXPECT_EQ(chart::read_chart(*legend)->legend, f::LegendPos::Right);
  EXPECT_EQ(read("<c:pieChart/>")->legend, f::LegendPos::None);
  // A title linked to a cell yields the cached text, not the reference.
  auto cached = xml::parse(R"(<c:title><c:tx><c:strRef><c:f>S!$A$1</c:f><c:strCache><c:pt idx="0"><c:v>Total</c:v></c:pt></c:strCache></c:strRef></c:tx></c:title>)");
  EXPECT_EQ(chart::rich_title(*cached), "Total");
}

// Six series in shades of one accent, as chart styles write them: each gets
// its own colour. Shades a cell format can spell stay theme colours.
TEST(ChartPartRead, SeriesShadesOfOneAccentKeepTheirShades) {
  // The modifiers are nested inside the accent colour, so each series differs from the others only
  // in its shade.
  const auto ser = [](std::string_view mods) {
    return fmt::format(R"(<c:ser><c:spPr><a:solidFill><a:schemeClr val="accent1">{}</a:schemeClr></a:solidFill></c:spPr>)"
                       R"(<c:val><c:numRef><c:f>Sheet1!$B$1:$B$3</c:f></c:numRef></c:val></c:ser>)",
                       mods);
  };
  const std::string plot = ser("") + ser(R"(<a:lumMod val="75000"/>)") +
                           ser(R"(<a:lumMod val="60000"/><a:lumOff val="40000"/>)") + ser(R"(<a:shade val="50000"/>)") +
                           ser(R"(<a:tint val="50000"/>)") + R"(<c:ser><c:spPr><a:solidFill><a:srgbClr val="FFFFFF"><a:lumMod val="85000"/></a:srgbClr></a:solidFill></c:spPr></c:ser>)";
  auto el = xml::parse(fmt::format(
      R"(<c:chartSpace xmlns:c="urn:c" xmlns:a="urn:a"><c:chart><c:plotArea><c:barChart>{}</c:barChart></c:plotArea></c:chart></c:chartSpace>)",
      plot));
  ASSERT_TRUE(el);
  // Shades that cannot be expressed as a theme colour with a tint are resolved to fixed RGB
  // values, and this theme supplies the accent they start from. Other accent values would change
  // the expected colours below.
  const quarn_model::style::Theme theme;
  const auto chart = chart::read_chart(*el, &theme);
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->series.size(), 6u);
  using quarn_model::style::Color;
  EXPECT_EQ(chart->series[0].color, Color::theme(4, 0));
  // The tint is in thousandths: keeping 75 percent of the luminance is 25 percent darker, hence
  // -250. In the next series, 60 percent kept plus 40 percent added is 40 percent lighter, hence
  // 400.
  EXPECT_EQ(chart->series[1].color, Color::theme(4, -250));
  EXPECT_EQ(chart->series[2].color, Color::theme(4, 400));
  EXPECT_EQ(chart->series[3].color, Color::rgb(0x0C445E));
  EXPECT_EQ(chart->series[4].color, Color::rgb(0xBCC5CD));
  // White at 85 percent is 255 × 0.85 = 216.75, rounded to 217, which is D9 in each channel.
  EXPECT_EQ(chart->series[5].color, Color::rgb(0xD9D9D9));
  // Without a theme to resolve under, a shade falls back to its accent.
  EXPECT_EQ(chart::read_chart(*el)->series[3].color, Color::theme(4, 0));
}

TEST(ChartPartRead, WhetherHiddenCellsArePlottedComesBack) {
  const auto read = [](std::string_view setting) {
    auto el = xml::parse(fmt::format(
        R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:barChart><c:ser/></c:barChart></c:plotArea>{}</c:chart></c:chartSpace>)",
        setting));
    return el ? chart::read_chart(*el) : std::nullopt;
  };
  // An element without a value and a missing element both mean the same as 1; only an explicit 0
  // plots hidden cells.
  EXPECT_TRUE(read(R"(<c:plotVisOnly val="1"/>)")->plot_visible_only);
  EXPECT_TRUE(read(R"(<c:plotVisOnly/>)")->plot_visible_only);
  EXPECT_TRUE(read("")->plot_visible_only);
  const auto all = read(R"(<c:plotVisOnly val="0"/>)");
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->plot_visible_only);
  const Workbook wb = book();
  // The 0 has to be written out, since leaving the element away would read back as true.
  EXPECT_TRUE(has(chart::write_chart(wb, 0, *all, "book.xlsx"), R"(<c:plotVisOnly val="0"/>)"));
  EXPECT_FALSE(reread(wb, *all)->plot_visible_only);
  EXPECT_TRUE(reread(wb, chart_of(K::ColumnClustered, 1))->plot_visible_only);
}

// A title has three states: unset means automatic, empty means deleted, and other text is the
// chart's own title.
TEST(ChartPartRead, ADeletedAutomaticTitleStaysDeleted) {
  struct Case {
    const char* chart;  // what c:chart holds before its plot area
    std::optional<std::string> title;
  };
  // The flag without a value counts as set. In the last case the chart has its own title as well
  // as the flag, and the text wins.
  const Case cases[] = {
      {R"(<c:autoTitleDeleted val="1"/>)", ""},
      {"<c:autoTitleDeleted/>", ""},
      {R"(<c:autoTitleDeleted val="0"/>)", std::nullopt},
      {"", std::nullopt},
      {R"(<c:title><c:tx><c:rich><a:p xmlns:a="urn:a"><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:autoTitleDeleted val="1"/>)",
       "Sales"},
  };
  for (const Case& c : cases) {
    auto el = xml::parse(fmt::format(
        R"(<c:chartSpace xmlns:c="urn:c"><c:chart>{}<c:plotArea><c:pieChart><c:ser/></c:pieChart></c:plotArea></c:chart></c:chartSpace>)",
        c.chart));
    ASSERT_TRUE(el);
    const auto chart = chart::read_chart(*el);
    ASSERT_TRUE(chart) << c.chart;
    // Optionals are compared as a whole, so an unset title and an empty one do not pass for each
    // other.
    EXPECT_EQ(chart->title, c.title) << c.chart;
  }
  // Written and read back: no title of its own stays automatic, an empty
  // one stays deleted.
  for (const std::optional<std::string>& title : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    f::Chart saved = chart_of(K::Pie, 1);
    saved.title = title;
    const auto back = reread(book(), saved);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, title);
  }
}

TEST(ChartPartRead, ALogarithmicValueAxisKeepsItsBase) {
  // The scaling under test goes into the value axis; the category axis has none, so the base can
  // only come from the axis that y_log_base describes.
  const auto read = [](std::string_view scaling) {
    auto el = xml::parse(fmt::format(
        R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:barChart><c:barDir val="col"/><c:ser/></c:barChart><c:catAx><c:axId val="1"/></c:catAx><c:valAx><c:axId val="2"/><c:scaling>{}<c:orientation val="minMax"/></c:scaling></c:valAx></c:plotArea></c:chart></c:chartSpace>)",
        scaling));
    return el ? chart::read_chart(*el) : std::nullopt;
  };
  EXPECT_EQ(read(R"(<c:logBase val="10"/>)")->y_log_base, 10.0);
  EXPECT_EQ(read(R"(<c:logBase val="2"/>)")->y_log_base, 2.0);
  EXPECT_EQ(read(R"(<c:logBase val="1"/>)")->y_log_base, std::nullopt);  // outside 2 … 1,000
  EXPECT_EQ(read("")->y_log_base, std::nullopt);
  f::Chart saved = chart_of(K::ColumnClustered, 1);
  saved.y_log_base = 10;
  const auto back = reread(book(), saved);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->y_log_base, 10.0);
}

TEST(ChartData, ReferencesCachesAndLiteralLists) {
  Workbook wb = book();
  // A name without a sheet scope, so that the reference conversion below can find Sales in the
  // whole workbook.
  wb.names.push_back({"Sales", std::nullopt, "Sheet1!$B$1:$B$3", "", false});
  // The text in A2 is cached as the 0 charts plot for it.
  EXPECT_EQ(chart::num_data("val", "Sheet1!$A$1:$A$3", wb, 0),
            R"(<c:val><c:numRef><c:f>Sheet1!$A$1:$A$3</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val="3"/><c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>0</c:v></c:pt><c:pt idx="2"><c:v>3</c:v></c:pt></c:numCache></c:numRef></c:val>)");
  // The same cells as text: numbers are cached in their written form and x is kept, where the
  // number cache had 0.
  EXPECT_EQ(chart::str_data("cat", "Sheet1!$A$1:$A$3", wb, 0),
            R"(<c:cat><c:strRef><c:f>Sheet1!$A$1:$A$3</c:f><c:strCache><c:ptCount val="3"/><c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>x</c:v></c:pt><c:pt idx="2"><c:v>3</c:v></c:pt></c:strCache></c:strRef></c:cat>)");
  // In a literal list an item that is not a number is left out instead of becoming 0. The count
  // stays 4 and the last point keeps index 3, so the gap remains visible.
  EXPECT_EQ(chart::num_data("val", "{1,2,x,4}", wb, 0),
            R"(<c:val><c:numLit><c:formatCode>General</c:formatCode><c:ptCount val="4"/><c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>2</c:v></c:pt><c:pt idx="3"><c:v>4</c:v></c:pt></c:numLit></c:val>)");
  // Quotes protect a comma, a doubled quote inside them stands for one, and blanks around an
  // unquoted item are trimmed. Empty braces give one empty item, not an empty list.
  EXPECT_EQ(chart::literal_items(R"({"a,b", c ,"say ""hi"""})"), (std::vector<std::string>{"a,b", "c", "say \"hi\""}));
  EXPECT_EQ(chart::literal_items("{}"), std::vector<std::string>{""});
  // A workbook name is stored in the file behind the prefix [0]!. Reading strips it only at the
  // very start, so the same characters later in a text or inside a quoted sheet name are left
  // alone.
  EXPECT_EQ(chart::chart_ref_to_file(wb, 0, "Sales"), "[0]!Sales");
  EXPECT_EQ(chart::chart_ref_from_file("[0]!Sales"), "Sales");
  EXPECT_EQ(chart::chart_ref_from_file("Book[0]!x"), "Book[0]!x");
  EXPECT_EQ(chart::chart_ref_from_file("'a[0]!b'!A1"), "'a[0]!b'!A1");
  // Whole columns are cut to the used range; past the cell bound there is no cache.
  ASSERT_TRUE(chart::ref_values(wb, 0, "Sheet1!$B:$B"));
  // Column B is filled in rows 1 to 10, so ten values remain of the whole column.
  EXPECT_EQ(chart::ref_values(wb, 0, "Sheet1!$B:$B")->size(), 10u);
  EXPECT_FALSE(chart::ref_values(Workbook(), 0, "Sheet1!$B:$B"));
  EXPECT_FALSE(chart::ref_values(wb, 0, "Nowhere!A1"));

  // Data elements read back to the model's texts.
  const auto back = [](std::string_view el) {
    auto e = xml::parse(el);
    return chart::data_ref(e ? &*e : nullptr);
  };
  // Text items come back quoted, with a quote inside them doubled, which is the form literal_items
  // takes apart.
  EXPECT_EQ(back(R"(<c:cat><c:strLit><c:pt idx="0"><c:v>a</c:v></c:pt><c:pt idx="1"><c:v>b"c</c:v></c:pt></c:strLit></c:cat>)"),
            R"({"a","b""c"})");
  // Numbers are trimmed and listed in sequence. The gap between index 0 and 3 is not filled and
  // the point without a value is skipped, so positions are lost here.
  EXPECT_EQ(back(R"(<c:val><c:numLit><c:pt idx="0"><c:v> 1 </c:v></c:pt><c:pt idx="3"><c:v>2.5</c:v></c:pt><c:pt/></c:numLit></c:val>)"),
            "{1,2.5}");
  // The model keeps references without a leading equals sign, so one found in the file is removed.
  EXPECT_EQ(back(R"(<c:val><c:numRef><c:f>=Sheet1!$B$2</c:f></c:numRef></c:val>)"), "Sheet1!$B$2");
}

TEST(ChartData, MultiLevelCategories) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  // Each cell holds its own address, for example row 1 and column 0 give A2. A level taken from
  // the wrong column or row is thus visible in the text.
  for (std::uint32_t r = 1; r <= 6; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) s.set_value(r, c, Value::text(fmt::format("{}{}", char('A' + c), r + 1)));
  auto t = chart::ref_target(wb, 0, "Sheet1!$A$2:$C$7");
  ASSERT_TRUE(t);
  auto xml_text = chart::multi_level_cat("Sheet1!$A$2:$C$7", *t, std::string_view("Sheet1!$D$2:$D$7"), wb, 0);
  ASSERT_TRUE(xml_text);
  SCOPED_TRACE(*xml_text);
  // There is one level per column, and the innermost comes first: column C leads right after the
  // point count of 6, one for each row, and column A follows later.
  EXPECT_EQ(count(*xml_text, "<c:lvl>"), 3u);
  EXPECT_TRUE(has(*xml_text, R"(<c:ptCount val="6"/><c:lvl><c:pt idx="0"><c:v>C2</c:v></c:pt>)"));
  EXPECT_TRUE(has(*xml_text, R"(<c:lvl><c:pt idx="0"><c:v>A2</c:v></c:pt>)"));
  auto one = chart::ref_target(wb, 0, "Sheet1!$A$2:$A$7");
  // A single column has no outer levels, so nothing is returned and the caller has to write
  // ordinary categories.
  EXPECT_FALSE(chart::multi_level_cat("Sheet1!$A$2:$A$7", *one, std::nullopt, wb, 0));
}

TEST(ChartTrendlines, WrittenClampedAndReadBack) {
  const Workbook wb = book();
  f::Chart c = chart_of(K::Line, 1);
  f::Trendline poly;
  // The settings lie outside what the file may hold. In the output the order 9 becomes 6, the
  // period 1000 becomes 255, and the negative backward distance is not written at all.
  poly.kind = f::TrendlineKind::polynomial(9);
  poly.backward = -3;
  f::Trendline avg;
  avg.kind = f::TrendlineKind::moving_average(1000);
  avg.name = "avg";
  c.series[0].trendlines = {poly, avg};
  const std::string x = chart::write_chart(wb, 0, c, "b.xlsx");
  EXPECT_TRUE(has(x, R"(<c:order val="6"/>)"));
  EXPECT_TRUE(has(x, R"(<c:period val="255"/>)"));
  EXPECT_FALSE(has(x, "<c:backward"));
  // Neither trendline asks for a label, so no label element may appear.
  EXPECT_FALSE(has(x, "<c:trendlineLbl>"));
  EXPECT_TRUE(has(x, R"(<c:trendline><c:name>avg</c:name><c:trendlineType val="movingAvg"/>)"));

  const auto read = [](std::string_view kids) {
    auto el = xml::parse(fmt::format(R"(<c:trendline xmlns:c="urn:c" xmlns:a="urn:a">{}</c:trendline>)", kids));
    return chart::read_trendline(*el);
  };
  // Orders are held between 2 and 6, so 1 rises to 2 and 7 drops to 6. The value 300 is not cut to
  // 6 but reads as 2.
  EXPECT_EQ(read(R"(<c:trendlineType val="poly"/><c:order val="1"/>)")->kind.order(), 2);
  EXPECT_EQ(read(R"(<c:trendlineType val="poly"/><c:order val="7"/>)")->kind.order(), 6);
  EXPECT_EQ(read(R"(<c:trendlineType val="poly"/><c:order val="300"/>)")->kind.order(), 2);
  EXPECT_EQ(read(R"(<c:trendlineType val="movingAvg"/><c:period val="+12"/>)")->kind.period(), 12u);
  // An unknown type gives no trendline, whereas the later checks show that a missing type is
  // accepted.
  EXPECT_FALSE(read(R"(<c:trendlineType val="cubic"/>)"));
  // The forward distance is held between 0 and 100000.
  EXPECT_EQ(read(R"(<c:forward val="250000"/>)")->forward, 100000);
  EXPECT_EQ(read(R"(<c:forward val="-5"/>)")->forward, 0);
  EXPECT_TRUE(read("<c:dispEq/>")->display_equation);
  // A negative width is dropped and leaves the width unset. Valid widths are in EMU with 12700 to
  // the point, so 25400 gives 2 points.
  EXPECT_FALSE(read(R"(<c:spPr><a:ln w="-5"/></c:spPr>)")->width);
  EXPECT_EQ(read(R"(<c:spPr><a:ln w="25400"><a:prstDash val="lgDashDot"/></a:ln></c:spPr>)")->width, 2.0f);
  EXPECT_EQ(read(R"(<c:spPr><a:ln><a:prstDash val="lgDashDot"/></a:ln></c:spPr>)")->dash, f::LineDash::LgDashDot);
}

TEST(ChartExtended, WrittenPointsAxesAndFormulasReadBack) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  // The signs alternate so that the negative points, index 1 and 3, can be told from the positive
  // ones.
  const double values[] = {5, -3, 2, -1};
  for (std::uint32_t i = 0; i < 4; ++i) s.set_value(i, 1, Value::number(values[i]));
  f::Chart c = chart_of(K::Waterfall, 1);
  // The id ends up in hexadecimal in the identifier checked below: 26 is 1A.
  c.id = 26;
  c.series[0].values = "Sheet1!$B$1:$B$4";
  c.series[0].categories = "Sheet1!$A$1:$A$4";
  c.x_title = "x";
  // The list is shared between charts and is appended to. A formula is referred to by its position
  // in it, so with one entry already present the categories take 1 and the values take 2, giving
  // _xlchart.v1.2.
  std::vector<std::string> formulas = {"earlier"};
  const std::string w = chartex::write_chartex(wb, 0, c, formulas);
  EXPECT_EQ(formulas, (std::vector<std::string>{"earlier", "Sheet1!$A$1:$A$4", "Sheet1!$B$1:$B$4"}));
  EXPECT_TRUE(has(w, "<cx:f>_xlchart.v1.2</cx:f>"));
  EXPECT_TRUE(has(w, R"(<cx:dataPt idx="1">)"));
  EXPECT_TRUE(has(w, R"(<cx:dataPt idx="3">)"));
  // Only the two negative points get formatting of their own; the others follow the series.
  EXPECT_EQ(count(w, "<cx:dataPt "), 2u);
  EXPECT_TRUE(has(w, "0000001A0000}"));
  EXPECT_EQ(count(w, "<cx:axis "), 2u);

  // A funnel has a single axis. Its values here run across one row, which the formula must state
  // as its direction.
  f::Chart funnel = chart_of(K::Funnel, 1);
  funnel.series[0].values = "Sheet1!$B$1:$E$1";
  EXPECT_EQ(count(chartex::write_chartex(wb, 0, funnel, formulas), "<cx:axis "), 1u);
  EXPECT_TRUE(has(chartex::write_chartex(wb, 0, funnel, formulas), R"(<cx:f dir="row">)"));
  // A treemap without a series colour gets one formatted point for each of its four values. As
  // soon as the series has any colour set, even a default one, the points are left without their
  // own.
  f::Chart tree = chart_of(K::Treemap, 1);
  tree.series[0].values = "Sheet1!$B$1:$B$4";
  EXPECT_EQ(count(chartex::write_chartex(wb, 0, tree, formulas), "<cx:dataPt "), 4u);
  tree.series[0].color = quarn_model::style::Color();
  EXPECT_EQ(count(chartex::write_chartex(wb, 0, tree, formulas), "<cx:dataPt "), 0u);

  auto back = chartex::read_chartex(*xml::parse(w));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, K::Waterfall);
  // The reader is not given the formula list, so the series keeps the name from the file. Turning
  // it back into a range is up to the caller.
  EXPECT_EQ(back->series[0].values, "_xlchart.v1.2");
  EXPECT_FALSE(back->series[0].color);  // its own position's accent
  EXPECT_EQ(back->x_title, "x");
  const auto region = [](std::string_view series) {
    return chartex::read_chartex(*xml::parse(fmt::format(
        R"(<cx:chartSpace xmlns:cx="urn:cx"><cx:chart><cx:plotArea><cx:plotAreaRegion>{}</cx:plotAreaRegion></cx:plotArea></cx:chart></cx:chartSpace>)",
        series)));
  };
  // A map layout is not supported by the reader and gives no chart.
  EXPECT_FALSE(region(R"(<cx:series layoutId="regionMap"/>)"));
  // The Pareto line belongs to the columns before it, so two series elements become one histogram
  // series.
  auto pareto = region(R"(<cx:series layoutId="clusteredColumn"/><cx:series layoutId="paretoLine"/>)");
  ASSERT_TRUE(pareto);
  EXPECT_EQ(pareto->kind, K::Histogram);
  EXPECT_EQ(pareto->series.size(), 1u);
}

}  // namespace
}  // namespace chart_part_test
}  // namespace quarn_xlsx
