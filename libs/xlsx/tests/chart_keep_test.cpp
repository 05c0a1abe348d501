// Charts read from a file and saved again: a chart no command changed goes
// back as it was read (its cached points taken anew), and a changed chart
// keeps each group's kind, direction, axes, 3-D setting and label options
// that the change does not touch.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/workbook.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/chart_look.h"
#include "xlsx/drawing/chart_write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace chart_keep_test {
namespace {

namespace f = quarn_model::features;
using K = f::ChartKind;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

Workbook book() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 5; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) s.set_value(r, c, Value::number(static_cast<double>(r * 10 + c + 1)));
  return wb;
}

std::string ref(std::string_view col, std::string_view cache = {}) {
  return fmt::format("<c:numRef><c:f>Sheet1!${0}$1:${0}$5</c:f>{1}</c:numRef>", col, cache);
}

// A chart part as a file has it, around the plot area's groups and axes.
std::string part(std::string_view plot, std::string_view chart_head = {}) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\n"
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><c:lang val="en-US"/><c:chart>{}<c:plotArea><c:layout/>{}</c:plotArea><c:legend><c:legendPos val="r"/><c:layout/></c:legend><c:plotVisOnly val="1"/></c:chart><c:printSettings><c:headerFooter/><c:pageMargins b="0.75" l="0.7" r="0.7" t="0.75" header="0.3" footer="0.3"/><c:pageSetup/></c:printSettings></c:chartSpace>)",
      chart_head, plot);
}

// Horizontal bars on the primary axes, a line on the secondary ones
// (xlsxwriter's chart_combined05).
const std::string kBarsAndLine = part(
    R"(<c:barChart><c:barDir val="bar"/><c:grouping val="clustered"/><c:ser><c:idx val="0"/><c:order val="0"/><c:val>)" +
    ref("A") +
    R"(</c:val></c:ser><c:axId val="60914304"/><c:axId val="78899072"/></c:barChart><c:lineChart><c:grouping val="standard"/><c:ser><c:idx val="1"/><c:order val="1"/><c:marker><c:symbol val="none"/></c:marker><c:val>)" +
    ref("B") +
    R"(</c:val></c:ser><c:marker val="1"/><c:axId val="85542016"/><c:axId val="85183872"/></c:lineChart><c:catAx><c:axId val="60914304"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/><c:tickLblPos val="nextTo"/><c:crossAx val="78899072"/><c:crosses val="autoZero"/><c:auto val="1"/><c:lblAlgn val="ctr"/><c:lblOffset val="100"/></c:catAx><c:valAx><c:axId val="78899072"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="b"/><c:majorGridlines/><c:numFmt formatCode="General" sourceLinked="1"/><c:tickLblPos val="nextTo"/><c:crossAx val="60914304"/><c:crosses val="autoZero"/><c:crossBetween val="between"/></c:valAx><c:valAx><c:axId val="85183872"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="r"/><c:numFmt formatCode="General" sourceLinked="1"/><c:tickLblPos val="nextTo"/><c:crossAx val="85542016"/><c:crosses val="max"/><c:crossBetween val="between"/></c:valAx><c:catAx><c:axId val="85542016"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="1"/><c:axPos val="b"/><c:tickLblPos val="nextTo"/><c:crossAx val="85183872"/><c:auto val="1"/><c:lblAlgn val="ctr"/><c:lblOffset val="100"/></c:catAx>)");

// Reads a part as the drawing reader does: the model, then the look.
f::Chart read(const std::string& text) {
  auto el = xml::parse(text);
  EXPECT_TRUE(el);
  auto chart = chart::read_chart(*el);
  EXPECT_TRUE(chart);
  chart_look::keep(*chart, *el, text);
  chart->id = 7;  // what the drawing reader gives it
  chart->anchor.width = 300;
  return *chart;
}

TEST(ChartKeep, AnUnchangedChartIsWrittenAsItWasRead) {
  const Workbook wb = book();
  const f::Chart chart = read(kBarsAndLine);
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  // Everything as read, what a missing element means spelled out; the
  // cached points (there were none) left as they were.
  EXPECT_EQ(saved, chart_look::explicit_defaults(kBarsAndLine));
  EXPECT_TRUE(has(saved, R"(<c:val>)" + ref("B") + R"(</c:val><c:smooth val="0"/></c:ser>)")) << saved;
}

// What a missing element of a kept chart means is written out: every flag
// of its data labels (a flag the file left out as off, a point's label as
// its series' labels say), a series' smoothing, an axis' tick marks; so
// readers that take another default for it show what this program shows.
TEST(ChartKeep, MissingElementsAreWrittenAsReadHere) {
  const auto flags = [](std::string_view values) {
    std::string out;
    const char* names[] = {"showLegendKey", "showVal", "showCatName", "showSerName", "showPercent", "showBubbleSize"};
    for (std::size_t i = 0; i < 6; ++i) out += fmt::format(R"(<c:{} val="{}"/>)", names[i], values[i]);
    return out;
  };
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {R"(<c:dLbls><c:showVal val="1"/></c:dLbls>)", "<c:dLbls>" + flags("010000") + "</c:dLbls>"},
      {"<c:dLbls/>", "<c:dLbls>" + flags("000000") + "</c:dLbls>"},
      // In their places among the other settings; a flag without a value is on.
      {R"(<c:dLbls><c:numFmt formatCode="0%" sourceLinked="0"/><c:showPercent/><c:separator>; </c:separator>)"
       R"(<c:showLeaderLines val="1"/></c:dLbls>)",
       R"(<c:dLbls><c:numFmt formatCode="0%" sourceLinked="0"/><c:showLegendKey val="0"/><c:showVal val="0"/>)"
       R"(<c:showCatName val="0"/><c:showSerName val="0"/><c:showPercent/><c:showBubbleSize val="0"/>)"
       R"(<c:separator>; </c:separator><c:showLeaderLines val="1"/></c:dLbls>)"},
      {R"(<c:dLbls><c:dLbl><c:idx val="0"/><c:spPr/></c:dLbl><c:dLbl><c:idx val="2"/><c:delete val="1"/></c:dLbl>)"
       R"(<c:showVal val="1"/><c:showCatName val="true"/></c:dLbls>)",
       R"(<c:dLbls><c:dLbl><c:idx val="0"/><c:spPr/>)" + flags("011000") +
           R"(</c:dLbl><c:dLbl><c:idx val="2"/><c:delete val="1"/></c:dLbl><c:showLegendKey val="0"/>)"
           R"(<c:showVal val="1"/><c:showCatName val="true"/><c:showSerName val="0"/><c:showPercent val="0"/>)"
           R"(<c:showBubbleSize val="0"/></c:dLbls>)"},
      {R"(<dLbls xmlns="urn:c"><showVal val="0"/><showSerName val="1"/><extLst/></dLbls>)",
       R"(<dLbls xmlns="urn:c"><showLegendKey val="0"/><showVal val="0"/><showCatName val="0"/><showSerName val="1"/>)"
       R"(<showPercent val="0"/><showBubbleSize val="0"/><extLst/></dLbls>)"},
      // Deleted labels, children the format does not list and damaged text
      // stay as they are.
      {R"(<c:dLbls><c:delete val="1"/></c:dLbls>)", R"(<c:dLbls><c:delete val="1"/></c:dLbls>)"},
      {R"(<c:dLbls><c:showVal val="1"/><x:odd/></c:dLbls>)", R"(<c:dLbls><c:showVal val="1"/><x:odd/></c:dLbls>)"},
      {R"(<c:dLbls><c:showVal val="1"/>)", R"(<c:dLbls><c:showVal val="1"/>)"},
      // A line or scatter series is not smoothed; an axis has its major
      // tick marks outside and no minor ones.
      {R"(<c:lineChart><c:ser><c:idx val="0"/><c:val/><c:extLst/></c:ser></c:lineChart>)",
       R"(<c:lineChart><c:ser><c:idx val="0"/><c:val/><c:smooth val="0"/><c:extLst/></c:ser></c:lineChart>)"},
      {R"(<c:scatterChart><c:ser><c:yVal/><c:smooth/></c:ser></c:scatterChart><c:barChart><c:ser><c:val/></c:ser></c:barChart>)",
       R"(<c:scatterChart><c:ser><c:yVal/><c:smooth/></c:ser></c:scatterChart><c:barChart><c:ser><c:val/></c:ser></c:barChart>)"},
      {R"(<c:plotArea><c:valAx><c:axId val="1"/><c:numFmt formatCode="0"/><c:minorTickMark val="in"/><c:crossAx val="2"/></c:valAx></c:plotArea>)",
       R"(<c:plotArea><c:valAx><c:axId val="1"/><c:numFmt formatCode="0"/><c:majorTickMark val="out"/><c:minorTickMark val="in"/><c:crossAx val="2"/></c:valAx></c:plotArea>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(chart_look::explicit_defaults(c.in), c.want) << c.in;

  // A chart written back as read gives them.
  const std::string text = part(R"(<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:ser><c:idx val="0"/>)"
                                R"(<c:order val="0"/><c:dLbls><c:showVal val="1"/></c:dLbls><c:val>)" +
                                ref("A") + R"(</c:val></c:ser><c:axId val="1"/><c:axId val="2"/></c:barChart>)");
  const std::string saved = chart::write_chart(book(), 0, read(text), "book.xlsx");
  EXPECT_TRUE(has(saved, "<c:dLbls>" + flags("010000") + "</c:dLbls>")) << saved;
}

TEST(ChartKeep, ASurfacePlotIsKeptAsItWasRead) {
  const Workbook wb = book();
  const std::string text = part(
      R"(<c:surface3DChart><c:wireframe val="0"/><c:ser><c:idx val="0"/><c:order val="0"/><c:val>)" + ref("A") +
      R"(</c:val></c:ser><c:ser><c:idx val="1"/><c:order val="1"/><c:val>)" + ref("B") +
      R"(</c:val></c:ser><c:axId val="1"/><c:axId val="2"/><c:axId val="3"/></c:surface3DChart><c:catAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="b"/><c:crossAx val="2"/></c:catAx><c:valAx><c:axId val="2"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/><c:crossAx val="1"/></c:valAx><c:serAx><c:axId val="3"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="b"/><c:crossAx val="2"/></c:serAx>)");
  f::Chart chart = read(text);
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[1].values, "Sheet1!$B$1:$B$5");
  EXPECT_EQ(chart::write_chart(wb, 0, chart, "book.xlsx"), chart_look::explicit_defaults(text));
  // Changed, it is written as the lines it was read as.
  chart.title = "Heights";
  const std::string changed = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_TRUE(has(changed, "<c:lineChart>")) << changed;
  EXPECT_TRUE(has(changed, "Heights"));
}

TEST(ChartKeep, AnUnchangedChartTakesItsCachedPointsAnew) {
  Workbook wb = book();
  const std::string stale = R"(<c:numCache><c:formatCode>0.0</c:formatCode><c:ptCount val="1"/><c:pt idx="0"><c:v>99</c:v></c:pt></c:numCache>)";
  const std::string text = part(
      R"(<c:pieChart><c:varyColors val="1"/><c:ser><c:idx val="0"/><c:order val="0"/><c:val>)" + ref("A", stale) +
      R"(</c:val></c:ser><c:firstSliceAng val="90"/></c:pieChart>)");
  const f::Chart chart = read(text);
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_TRUE(has(saved, R"(<c:firstSliceAng val="90"/><c:printSettings>)") ||
              has(saved, R"(<c:firstSliceAng val="90"/></c:pieChart>)"));
  EXPECT_TRUE(has(saved, R"(<c:numCache><c:formatCode>0.0</c:formatCode><c:ptCount val="5"/><c:pt idx="0"><c:v>1</c:v></c:pt>)"))
      << saved;
  EXPECT_FALSE(has(saved, "<c:v>99</c:v>"));
  EXPECT_TRUE(has(saved, "<c:lang val=\"en-US\"/>"));
}

TEST(ChartKeep, ExternalDataAndUserShapesAreLeftOutAndPictureFillsRebuild) {
  const Workbook wb = book();
  const std::string plot =
      R"(<c:pieChart><c:varyColors val="1"/><c:ser><c:idx val="0"/><c:order val="0"/><c:val>)" + ref("A") +
      R"(</c:val></c:ser></c:pieChart>)";
  std::string with_links = part(plot);
  with_links.replace(with_links.find("</c:chartSpace>"), 0,
                     R"(<c:externalData r:id="rId1"><c:autoUpdate val="0"/></c:externalData><c:userShapes r:id="rId2"/>)");
  const std::string saved = chart::write_chart(wb, 0, read(with_links), "book.xlsx");
  EXPECT_TRUE(has(saved, "<c:lang val=\"en-US\"/>"));
  EXPECT_FALSE(has(saved, "externalData"));
  EXPECT_FALSE(has(saved, "userShapes"));
  EXPECT_FALSE(has(saved, "r:id"));
  std::string printed = part(plot);
  printed.replace(printed.find("<c:pageSetup/>") + 14, 0, R"(<c:legacyDrawingHF r:id="rId4"/>)");
  const std::string kept_print = chart::write_chart(wb, 0, read(printed), "book.xlsx");
  EXPECT_TRUE(has(kept_print, "<c:lang val=\"en-US\"/>"));
  EXPECT_TRUE(has(kept_print, "<c:pageSetup/></c:printSettings>"));
  // A picture fill names a relationship the writer does not make: the
  // part is rebuilt.
  std::string pictured = part(plot);
  pictured.replace(pictured.find("<c:plotVisOnly"), 0, "");
  pictured.replace(pictured.find("</c:chart>") + 10, 0,
                   R"(<c:spPr><a:blipFill><a:blip r:embed="rId3"/></a:blipFill></c:spPr>)");
  const std::string rebuilt = chart::write_chart(wb, 0, read(pictured), "book.xlsx");
  EXPECT_FALSE(has(rebuilt, "<c:lang"));
  EXPECT_TRUE(has(rebuilt, "<c:pieChart>"));
}

TEST(ChartKeep, AChangedComboKeepsEachGroupsDirectionAndAxes) {
  const Workbook wb = book();
  f::Chart chart = read(kBarsAndLine);
  ASSERT_EQ(chart.kind, K::Combo);
  chart.title = "Changed";
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_TRUE(has(saved, "<c:title>"));
  // The bars stay horizontal, on the primary axes with their category axis
  // at the left; the line keeps the secondary axes.
  EXPECT_TRUE(has(saved, R"(<c:barChart><c:barDir val="bar"/>)")) << saved;
  EXPECT_TRUE(has(saved, R"(<c:axId val="1"/><c:axId val="2"/></c:barChart>)"));
  EXPECT_TRUE(has(saved, R"(<c:axId val="3"/><c:axId val="4"/></c:lineChart>)"));
  EXPECT_TRUE(has(saved, R"(<c:catAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/><c:axPos val="l"/>)"));
  EXPECT_TRUE(has(saved, R"(<c:axPos val="r"/>)"));
  const auto back = chart::read_chart(*xml::parse(saved));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->series.size(), 2u);
  EXPECT_EQ(back->series[0].kind, K::BarClustered);
  EXPECT_FALSE(back->series[0].secondary);
  EXPECT_EQ(back->series[1].kind, K::Line);
  EXPECT_TRUE(back->series[1].secondary);
}

TEST(ChartKeep, AChangedChartKeepsItsThreeDGroupAndLabelOptions) {
  const Workbook wb = book();
  const std::string text = part(
      R"(<c:bar3DChart><c:barDir val="col"/><c:grouping val="standard"/><c:varyColors val="0"/><c:ser><c:idx val="0"/><c:order val="0"/><c:val>)" +
          ref("A") +
          R"(</c:val><c:shape val="cylinder"/></c:ser><c:dLbls><c:showLegendKey val="0"/><c:showVal val="1"/><c:showCatName val="1"/><c:showSerName val="0"/><c:showPercent val="0"/><c:showBubbleSize val="0"/></c:dLbls><c:gapWidth val="80"/><c:gapDepth val="120"/><c:shape val="box"/><c:axId val="11"/><c:axId val="12"/><c:axId val="13"/></c:bar3DChart><c:catAx><c:axId val="11"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/><c:axPos val="b"/><c:crossAx val="12"/></c:catAx><c:valAx><c:axId val="12"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/><c:axPos val="l"/><c:crossAx val="11"/></c:valAx><c:serAx><c:axId val="13"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="1"/><c:axPos val="b"/><c:crossAx val="12"/></c:serAx>)",
      R"(<c:view3D><c:rotX val="15"/><c:rotY val="20"/><c:rAngAx val="0"/></c:view3D><c:floor><c:thickness val="0"/></c:floor>)");
  f::Chart chart = read(text);
  ASSERT_EQ(chart.kind, K::ColumnClustered);
  ASSERT_TRUE(chart.data_labels);
  chart.title = "Changed";
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_FALSE(has(saved, "<c:lang"));  // rebuilt
  EXPECT_TRUE(has(saved, R"(<c:bar3DChart><c:barDir val="col"/><c:grouping val="standard"/><c:varyColors val="0"/><c:ser>)"))
      << saved;
  EXPECT_TRUE(has(saved, R"(<c:showCatName val="1"/>)"));
  EXPECT_TRUE(has(saved, R"(<c:gapDepth val="120"/><c:shape val="box"/><c:axId val="1"/><c:axId val="2"/><c:axId val="5"/></c:bar3DChart>)"));
  EXPECT_TRUE(has(saved, R"(<c:serAx><c:axId val="5"/>)"));
  EXPECT_TRUE(has(saved, R"(<c:delete val="1"/><c:axPos val="b"/>)"));
  EXPECT_TRUE(has(saved, R"(<c:view3D><c:rotX val="15"/>)"));
  EXPECT_LT(saved.find("<c:view3D>"), saved.find("<c:plotArea>"));
  EXPECT_TRUE(has(saved, "<c:floor>"));
  ASSERT_TRUE(xml::parse(saved));
  // Data labels turned off: the group's labels are the writer's own.
  chart.data_labels = false;
  const std::string unlabelled = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_FALSE(has(unlabelled, R"(<c:showCatName val="1"/>)"));
  EXPECT_TRUE(has(unlabelled, "<c:bar3DChart>"));
  // Another kind: no 3-D group, view or series axis is left.
  chart.kind = K::Line;
  const std::string line = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_FALSE(has(line, "3D"));
  EXPECT_FALSE(has(line, "serAx"));
  EXPECT_EQ(count(line, "<c:axId"), 4u);  // two in the group, one in each axis
}

TEST(ChartKeep, AChangedScatterKeepsItsLabelsMarkersAndCrossing) {
  // xlsxwriter's chart_data_labels10: labels on the series only, no
  // markers of their own, axes crossing between categories at midCat.
  const Workbook wb = book();
  const std::string text = part(
      R"(<c:scatterChart><c:scatterStyle val="lineMarker"/><c:ser><c:idx val="0"/><c:order val="0"/><c:spPr><a:ln w="28575"><a:noFill/></a:ln></c:spPr><c:dLbls><c:dLblPos val="l"/><c:showVal val="1"/></c:dLbls><c:xVal>)" +
      ref("A") + "</c:xVal><c:yVal>" + ref("B") +
      R"(</c:yVal></c:ser><c:axId val="45740416"/><c:axId val="45705856"/></c:scatterChart><c:valAx><c:axId val="45740416"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="b"/><c:numFmt formatCode="General" sourceLinked="1"/><c:tickLblPos val="nextTo"/><c:crossAx val="45705856"/><c:crosses val="autoZero"/><c:crossBetween val="midCat"/></c:valAx><c:valAx><c:axId val="45705856"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/><c:majorGridlines/><c:numFmt formatCode="General" sourceLinked="1"/><c:tickLblPos val="nextTo"/><c:crossAx val="45740416"/><c:crosses val="autoZero"/><c:crossBetween val="midCat"/></c:valAx>)");
  f::Chart chart = read(text);
  // As read, what it left out written out.
  EXPECT_EQ(chart::write_chart(wb, 0, chart, "book.xlsx"), chart_look::explicit_defaults(text));
  chart.title = "Changed";
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_EQ(count(saved, "<c:dLbls>"), 1u) << saved;  // the series' own, no group labels
  EXPECT_TRUE(has(saved, R"(<c:dLblPos val="l"/>)"));
  EXPECT_FALSE(has(saved, "<c:marker>"));
  EXPECT_EQ(count(saved, R"(<c:crossBetween val="midCat"/>)"), 2u);
  EXPECT_FALSE(has(saved, R"(<c:crossBetween val="between"/>)"));
}

// chart_errorbars04.xlsx: a scatter's two error bars; a changed chart
// written anew keeps them where the schema puts them, and so do the
// drop lines and up-down bars of a line group.
TEST(ChartKeep, AChangedChartKeepsErrorBarsAndLineGroupExtras) {
  const Workbook wb = book();
  const std::string bars =
      R"(<c:errBars><c:errDir val="x"/><c:errBarType val="both"/><c:errValType val="stdDev"/><c:val val="1"/></c:errBars><c:errBars><c:errDir val="y"/><c:errBarType val="minus"/><c:errValType val="fixedVal"/><c:noEndCap val="1"/><c:val val="2"/></c:errBars>)";
  const std::string text = part(
      R"(<c:scatterChart><c:scatterStyle val="lineMarker"/><c:ser><c:idx val="0"/><c:order val="0"/>)" + bars + "<c:xVal>" +
      ref("A") + "</c:xVal><c:yVal>" + ref("B") +
      R"(</c:yVal></c:ser><c:axId val="1"/><c:axId val="2"/></c:scatterChart><c:valAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="b"/><c:crossAx val="2"/></c:valAx><c:valAx><c:axId val="2"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/><c:crossAx val="1"/></c:valAx>)");
  f::Chart chart = read(text);
  chart.title = "Changed";
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_FALSE(has(saved, "<c:lang"));  // rebuilt
  EXPECT_TRUE(has(saved, bars + "<c:xVal>")) << saved;
  ASSERT_TRUE(xml::parse(saved));
  const f::Chart back = read(saved);
  ASSERT_EQ(back.series.size(), 1u);
  const f::ChartLookPiece* kept = back.look.find("ser/" + back.series[0].values + "/errBars");
  ASSERT_TRUE(kept);
  EXPECT_EQ(count(kept->xml, "<c:errBars"), 2u);

  const std::string lines = part(
      R"(<c:lineChart><c:grouping val="standard"/><c:ser><c:idx val="0"/><c:order val="0"/><c:val>)" + ref("A") +
      R"(</c:val></c:ser><c:ser><c:idx val="1"/><c:order val="1"/><c:val>)" + ref("B") +
      R"(</c:val></c:ser><c:dropLines/><c:upDownBars><c:gapWidth val="150"/><c:upBars/><c:downBars/></c:upDownBars><c:marker val="1"/><c:axId val="1"/><c:axId val="2"/></c:lineChart><c:catAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="b"/><c:crossAx val="2"/></c:catAx><c:valAx><c:axId val="2"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/><c:crossAx val="1"/></c:valAx>)");
  f::Chart line = read(lines);
  line.title = "Changed";
  const std::string line_saved = chart::write_chart(wb, 0, line, "book.xlsx");
  EXPECT_FALSE(has(line_saved, "<c:lang"));
  EXPECT_TRUE(has(line_saved, R"(</c:ser><c:dropLines/><c:upDownBars><c:gapWidth val="150"/><c:upBars/><c:downBars/></c:upDownBars>)"))
      << line_saved;
}

// The colour a gradient or pattern fill gives a series, not its outline's
// (the corpus file 123233_charts.xlsx: gradient bars with a black outline).
TEST(ChartFill, GradientsAndPatternsGiveTheSeriesTheirColour) {
  const auto colour = [](std::string_view sp) {
    const std::string text = part(
        fmt::format(R"(<c:barChart><c:barDir val="col"/><c:ser><c:idx val="0"/><c:order val="0"/><c:spPr xmlns:a="urn:a">{}</c:spPr><c:val>)", sp) +
        ref("A") + "</c:val></c:ser></c:barChart>");
    auto el = xml::parse(text);
    auto chart = el ? chart::read_chart(*el) : std::nullopt;
    return chart && !chart->series.empty() ? chart->series[0].color : std::nullopt;
  };
  using quarn_model::style::Color;
  constexpr std::string_view kBlack = R"(<a:ln w="0"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>)";
  EXPECT_EQ(colour(fmt::format(
                R"(<a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="8599D3"/></a:gs><a:gs pos="100000"><a:srgbClr val="5876AE"/></a:gs></a:gsLst><a:lin ang="0"/></a:gradFill>{})",
                kBlack)),
            Color::rgb(0x6F88C1));
  EXPECT_EQ(colour(R"(<a:gradFill><a:gsLst><a:gs pos="0"><a:schemeClr val="accent2"/></a:gs><a:gs pos="100000"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst></a:gradFill>)"),
            Color::theme(5, 0));
  EXPECT_EQ(colour(fmt::format(
                R"(<a:pattFill prst="pct50"><a:fgClr><a:srgbClr val="C0504D"/></a:fgClr><a:bgClr><a:srgbClr val="FFFFFF"/></a:bgClr></a:pattFill>{})",
                kBlack)),
            Color::rgb(0xC0504D));
  EXPECT_EQ(colour(kBlack), Color::rgb(0));  // an outline alone still gives its colour
}

// Each series keeps the index its file gave it (c:idx, which need not be
// its position: 47813.xlsx numbers its two bars 1 and 2), saved as read
// when the chart is written anew, and coloured by it under the chart's
// style when it names no colour; an index two series share is renumbered.
TEST(ChartKeep, SeriesKeepTheirIndexAndItsStyleColour) {
  const Workbook wb = book();
  const auto bars = [](std::string_view first, std::string_view second) {
    std::string text = part(fmt::format(
        R"(<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:ser><c:idx val="{}"/><c:order val="0"/><c:val>{}</c:val></c:ser><c:ser><c:idx val="{}"/><c:order val="1"/><c:val>{}</c:val></c:ser><c:axId val="1"/><c:axId val="2"/></c:barChart>)",
        first, ref("A"), second, ref("B")));
    text.replace(text.find("<c:chart>"), 0, R"(<c:style val="18"/>)");
    return text;
  };
  f::Chart chart = read(bars("1", "2"));
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0].index, 1u);
  EXPECT_EQ(chart.series[1].index, 2u);
  EXPECT_EQ(chart.style, 18u);
  chart.title = "Changed";  // written anew
  const std::string saved = chart::write_chart(wb, 0, chart, "book.xlsx");
  EXPECT_TRUE(has(saved, R"(<c:ser><c:idx val="1"/><c:order val="0"/>)")) << saved;
  EXPECT_TRUE(has(saved, R"(<c:ser><c:idx val="2"/><c:order val="1"/>)")) << saved;
  // The second and third accents of the theme, as the renderer draws them.
  const auto hex = [&](std::size_t slot) { return fmt::format(R"(<a:srgbClr val="{:06X}"/>)", wb.theme.colors[slot]); };
  EXPECT_EQ(count(saved, hex(5)), 1u) << saved;
  EXPECT_EQ(count(saved, hex(6)), 1u) << saved;
  EXPECT_EQ(count(saved, hex(4)), 0u) << saved;
  const f::Chart again = read(saved);
  EXPECT_EQ(again.series[0].index, 1u);
  EXPECT_EQ(again.series[1].index, 2u);

  f::Chart shared = read(bars("1", "1"));
  shared.title = "Changed";
  const std::string renumbered = chart::write_chart(wb, 0, shared, "book.xlsx");
  EXPECT_TRUE(has(renumbered, R"(<c:ser><c:idx val="1"/><c:order val="0"/>)")) << renumbered;
  EXPECT_TRUE(has(renumbered, R"(<c:ser><c:idx val="0"/><c:order val="1"/>)")) << renumbered;
}

// The legend's place is read and written in the same letters, top right
// read as right.
TEST(ChartKeep, LegendPositionLetters) {
  for (const auto pos : {f::LegendPos::Right, f::LegendPos::Left, f::LegendPos::Top, f::LegendPos::Bottom})
    EXPECT_EQ(chart::legend_from_letters(chart::legend_letters(pos)), pos) << f::name(pos);
  EXPECT_EQ(chart::legend_from_letters("tr"), f::LegendPos::Right);
  EXPECT_EQ(chart::legend_from_letters(""), f::LegendPos::Right);
}

}  // namespace
}  // namespace chart_keep_test
}  // namespace quarn_xlsx
