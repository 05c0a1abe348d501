/*
 * Builds the XML of chart parts as strings, in two independent halves. For classic charts,
 * write_chart wraps the output of plot_xml, which sorts the chart's kind into a family and joins
 * the series, the plot element and, where the family has them, the axes. For the extended kinds,
 * write_chartex puts generated names in the XML and hands the real formulas back through the
 * caller's vector, so the caller must define those names. Elements are emitted in the sequence the
 * chart schemas expect, so the order of the appends matters. Caller text goes through xml::esc
 * before it enters the markup.
 */
#include "xlsx/chart_write.h"

#include <fmt/format.h>

#include "xlsx/write.h"
#include "xlsx/xml.h"

namespace quarn_xlsx::chart {
namespace {

namespace f = quarn_model::features;
using K = f::ChartKind;

// Readers match namespace URIs character by character, so these must stay exactly as they are.
constexpr std::string_view kCNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kANs = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Formula elements hold a reference without its leading "=", so "=Data!B1" becomes "Data!B1". The
// result is a view into the argument and must not outlive it.
std::string_view bare(std::string_view ref) {
  while (ref.starts_with('=')) ref.remove_prefix(1);
  return ref;
}

// A reference (it names a sheet) or a text of its own.
std::string tx_xml(const std::string& name) {
  if (name.find('!') != std::string::npos)
    return fmt::format("<c:tx><c:strRef><c:f>{}</c:f></c:strRef></c:tx>", xml::esc(bare(name)));
  return fmt::format("<c:tx><c:v>{}</c:v></c:tx>", xml::esc(name));
}

// Serves both the chart title and the axis titles. Overlay 0 makes the title take its own room
// instead of lying over the plot.
std::string rich_title(const std::string& text) {
  return fmt::format(
      R"(<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>{}</a:t></a:r></a:p></c:rich></c:tx><c:overlay val="0"/></c:title>)",
      xml::esc(text));
}

// One enumerator for each plot element that plot_xml can write; variants such as stacking or
// direction are read from the chart kind again later.
enum class Family { Bar, Line, Pie, Doughnut, Area, Scatter, Bubble, Radar };

// The default takes the column and bar kinds, and also any kind not listed: a Histogram passed to
// write_chart would come out as clustered columns. A new kind with its own plot element needs a
// case here.
Family family(K k) {
  switch (k) {
    case K::Line:
    case K::LineMarkers:
    case K::LineStacked:
    case K::Stock: return Family::Line;
    case K::Pie: return Family::Pie;
    case K::Doughnut: return Family::Doughnut;
    case K::Area:
    case K::AreaStacked:
    case K::AreaStacked100: return Family::Area;
    case K::Scatter:
    case K::ScatterLines: return Family::Scatter;
    case K::Bubble: return Family::Bubble;
    case K::Radar: return Family::Radar;
    default: return Family::Bar;
  }
}

// Asked only for the bar, line and area families. "clustered" is a value for bar charts alone, so
// a new line or area kind must be listed here and not fall to the default.
std::string_view grouping(K k) {
  switch (k) {
    case K::ColumnStacked:
    case K::BarStacked:
    case K::LineStacked:
    case K::AreaStacked: return "stacked";
    case K::ColumnStacked100:
    case K::BarStacked100:
    case K::AreaStacked100: return "percentStacked";
    case K::Line:
    case K::LineMarkers:
    case K::Area:
    case K::Stock: return "standard";
    default: return "clustered";
  }
}

// Writes the series in their stored order, with the position as both index and drawing order. The
// children follow the schema's sequence: name, marker, categories or x values, values, then
// smooth.
std::string series_xml(const f::Chart& chart, Family fam) {
  std::string out;
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const f::Series& s = chart.series[i];
    out += fmt::format("<c:ser><c:idx val=\"{0}\"/><c:order val=\"{0}\"/>", i);
    if (s.name) out += tx_xml(*s.name);
    // Without this, a reader gives the line its automatic markers. LineMarkers leaves the element
    // out to get just those, while plain, stacked and stock lines are drawn bare.
    if (fam == Family::Line && chart.kind != K::LineMarkers) out += R"(<c:marker><c:symbol val="none"/></c:marker>)";
    // These two families plot against numbers, so the categories become numeric x values here and
    // string categories in the other branch. If there are none, the element is left out and the
    // reader numbers the points itself.
    if (fam == Family::Scatter || fam == Family::Bubble) {
      if (s.categories) out += fmt::format("<c:xVal><c:numRef><c:f>{}</c:f></c:numRef></c:xVal>", xml::esc(bare(*s.categories)));
      out += fmt::format("<c:yVal><c:numRef><c:f>{}</c:f></c:numRef></c:yVal>", xml::esc(bare(s.values)));
      if (fam == Family::Bubble && s.bubble_sizes)
        out += fmt::format("<c:bubbleSize><c:numRef><c:f>{}</c:f></c:numRef></c:bubbleSize>",
                           xml::esc(bare(*s.bubble_sizes)));
      // Smoothing is written even when it is off, so the result doesn't hang on what a reader
      // assumes when the element is absent.
      if (fam == Family::Scatter) out += fmt::format(R"(<c:smooth val="{}"/>)", s.smooth ? 1 : 0);
    } else {
      if (s.categories) out += fmt::format("<c:cat><c:strRef><c:f>{}</c:f></c:strRef></c:cat>", xml::esc(bare(*s.categories)));
      out += fmt::format("<c:val><c:numRef><c:f>{}</c:f></c:numRef></c:val>", xml::esc(bare(s.values)));
      if (fam == Family::Line) out += fmt::format(R"(<c:smooth val="{}"/>)", s.smooth ? 1 : 0);
    }
    out += "</c:ser>";
  }
  return out;
}

// The plot element names its axes by these ids, and axes_xml repeats the same two numbers in its
// axis and crossing elements. Change them in both places together, or the plot points to axes that
// don't exist.
constexpr std::string_view kAxIds = R"(<c:axId val="500000001"/><c:axId val="500000002"/>)";

// Writes the pair of axes, each naming the other as the one it crosses. The first is a category
// axis, or a value axis for scatter and bubble, where x is numeric too.
std::string axes_xml(const f::Chart& chart, Family fam) {
  const bool horizontal = chart.kind == K::BarClustered || chart.kind == K::BarStacked || chart.kind == K::BarStacked100;
  const std::string grid = chart.gridlines ? "<c:majorGridlines/>" : "";
  const auto title = [](const std::optional<std::string>& t) { return t ? rich_title(*t) : std::string(); };
  const std::string_view first = fam == Family::Scatter || fam == Family::Bubble ? "valAx" : "catAx";
  // Horizontal bars swap the sides: the category axis goes left and the value axis to the bottom.
  // Titles stay with their axis, so x_title then stands at the left. Gridlines belong to the value
  // axis and must come before its title.
  return fmt::format(
      R"(<c:{0}><c:axId val="500000001"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/><c:axPos val="{1}"/>{2}<c:crossAx val="500000002"/></c:{0}>)"
      R"(<c:valAx><c:axId val="500000002"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/><c:axPos val="{3}"/>{4}{5}<c:crossAx val="500000001"/></c:valAx>)",
      first, horizontal ? "l" : "b", title(chart.x_title), horizontal ? "b" : "l", grid, title(chart.y_title));
}

// Returns the plot element followed by its axes as siblings, ready to go inside the plot area.
std::string plot_xml(const f::Chart& chart) {
  const Family fam = family(chart.kind);
  const std::string ser = series_xml(chart, fam);
  switch (fam) {
    case Family::Bar: {
      const bool horizontal =
          chart.kind == K::BarClustered || chart.kind == K::BarStacked || chart.kind == K::BarStacked100;
      // Stacked bars need an overlap of 100, or the segments of one category would stand side by
      // side. ColumnStacked100, for example, gives "percentStacked" with the overlap;
      // ColumnClustered gives "clustered" without it.
      const std::string_view g = grouping(chart.kind);
      return fmt::format(R"(<c:barChart><c:barDir val="{}"/><c:grouping val="{}"/><c:varyColors val="0"/>{}{}{}</c:barChart>)",
                         horizontal ? "bar" : "col", g, ser, g == "clustered" ? "" : R"(<c:overlap val="100"/>)", kAxIds) +
             axes_xml(chart, fam);
    }
    // The marker flag here is for the whole chart; series_xml still turns markers off series by
    // series.
    case Family::Line:
      return fmt::format(R"(<c:lineChart><c:grouping val="{}"/><c:varyColors val="0"/>{}<c:marker val="1"/>{}</c:lineChart>)",
                         grouping(chart.kind), ser, kAxIds) +
             axes_xml(chart, fam);
    case Family::Area:
      return fmt::format(R"(<c:areaChart><c:grouping val="{}"/><c:varyColors val="0"/>{}{}</c:areaChart>)",
                         grouping(chart.kind), ser, kAxIds) +
             axes_xml(chart, fam);
    // Pie and doughnut have no axes, so they carry neither axis ids nor axis elements. Colours
    // vary by point, because the slices of one series must be told apart.
    case Family::Pie: return fmt::format(R"(<c:pieChart><c:varyColors val="1"/>{}<c:firstSliceAng val="0"/></c:pieChart>)", ser);
    case Family::Doughnut:
      return fmt::format(
          R"(<c:doughnutChart><c:varyColors val="1"/>{}<c:firstSliceAng val="0"/><c:holeSize val="50"/></c:doughnutChart>)", ser);
    case Family::Scatter:
      return fmt::format(R"(<c:scatterChart><c:scatterStyle val="{}"/><c:varyColors val="0"/>{}{}</c:scatterChart>)",
                         chart.kind == K::Scatter ? "lineMarker" : "line", ser, kAxIds) +
             axes_xml(chart, fam);
    case Family::Bubble:
      return fmt::format(R"(<c:bubbleChart><c:varyColors val="0"/>{}{}</c:bubbleChart>)", ser, kAxIds) + axes_xml(chart, fam);
    case Family::Radar:
      return fmt::format(R"(<c:radarChart><c:radarStyle val="marker"/><c:varyColors val="0"/>{}{}</c:radarChart>)", ser,
                         kAxIds) +
             axes_xml(chart, fam);
  }
  // Each family returns above; a new one without a case would end up here with an empty plot.
  return {};
}

std::string_view legend_pos(f::LegendPos p) {
  switch (p) {
    case f::LegendPos::Bottom: return "b";
    case f::LegendPos::Top: return "t";
    case f::LegendPos::Left: return "l";
    default: return "r";
  }
}

}  // namespace

std::string write_chart(const quarn_model::workbook::Workbook& /*workbook*/, std::size_t /*sheet*/,
                        const f::Chart& chart, std::string_view /*file_name*/) {
  std::string out(write::kXmlDecl);
  out += fmt::format(R"(<c:chartSpace xmlns:c="{}" xmlns:a="{}" xmlns:r="{}"><c:roundedCorners val="0"/><c:chart>)", kCNs,
                     kANs, write::kOfficeRelNs);
  if (chart.title) out += rich_title(*chart.title);
  // With no title set, the flag is 1, which keeps a reader from making up a title, as from the
  // name of a lone series.
  out += fmt::format(R"(<c:autoTitleDeleted val="{}"/><c:plotArea><c:layout/>)", chart.title ? 0 : 1);
  out += plot_xml(chart);
  out += "</c:plotArea>";
  // A chart without a legend has no legend element at all, so None never reaches legend_pos, whose
  // default is the right side.
  if (chart.legend != f::LegendPos::None)
    out += fmt::format(R"(<c:legend><c:legendPos val="{}"/><c:overlay val="0"/></c:legend>)", legend_pos(chart.legend));
  out += R"(<c:plotVisOnly val="1"/></c:chart></c:chartSpace>)";
  return out;
}

}  // namespace quarn_xlsx::chart

namespace quarn_xlsx::chartex {
namespace {

namespace f = quarn_model::features;
constexpr std::string_view kCxNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";
constexpr std::string_view kCsNs = "http://schemas.microsoft.com/office/drawing/2012/chartStyle";
constexpr std::string_view kANs = "http://schemas.openxmlformats.org/drawingml/2006/main";

std::string_view layout_id(f::ChartKind k) {
  switch (k) {
    case f::ChartKind::Histogram: return "clusteredColumn";
    case f::ChartKind::Waterfall: return "waterfall";
    case f::ChartKind::Funnel: return "funnel";
    case f::ChartKind::Treemap: return "treemap";
    case f::ChartKind::Sunburst: return "sunburst";
    default: return "boxWhisker";
  }
}

// Returns a string of its own, unlike its namesake above, because the result is stored in the
// caller's vector.
std::string bare(std::string_view ref) {
  while (ref.starts_with('=')) ref.remove_prefix(1);
  return std::string(ref);
}

}  // namespace

// Each series gets a data block and a plot entry, tied together by the series' position as id.
// They are collected in two strings because all the data must stand before the chart element.
std::string write_chartex(const quarn_model::workbook::Workbook& /*workbook*/, std::size_t /*sheet*/,
                          const f::Chart& chart, std::vector<std::string>& formulas) {
  // Numbering goes on from whatever the vector already holds, so charts sharing one vector get
  // distinct names. Entries must keep their positions afterwards. The formula is stored unescaped,
  // as only the generated name enters this XML.
  const auto name = [&formulas](std::string_view ref) {
    formulas.push_back(bare(ref));
    return fmt::format("_xlchart.v1.{}", formulas.size() - 1);
  };
  std::string data;
  std::string series;
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const f::Series& s = chart.series[i];
    data += fmt::format(R"(<cx:data id="{}">)", i);
    // Categories are named before values. From an empty vector, a series with both takes 0 and 1,
    // and a following one without categories takes 2.
    if (s.categories) data += fmt::format(R"(<cx:strDim type="cat"><cx:f>{}</cx:f></cx:strDim>)", name(*s.categories));
    // Treemap and sunburst draw their numbers as areas, which the format calls "size"; the other
    // layouts take "val".
    data += fmt::format(R"(<cx:numDim type="{}"><cx:f>{}</cx:f></cx:numDim></cx:data>)",
                        chart.kind == f::ChartKind::Treemap || chart.kind == f::ChartKind::Sunburst ? "size" : "val",
                        name(s.values));
    series += fmt::format(R"(<cx:series layoutId="{}"><cx:dataId val="{}"/></cx:series>)", layout_id(chart.kind), i);
  }
  std::string out(write::kXmlDecl);
  out += fmt::format(R"(<cx:chartSpace xmlns:a="{}" xmlns:r="{}" xmlns:cx="{}"><cx:chartData>{}</cx:chartData><cx:chart>)", kANs,
                     write::kOfficeRelNs, kCxNs, data);
  if (chart.title)
    out += fmt::format(
        R"(<cx:title pos="t" align="ctr" overlay="0"><cx:tx><cx:txData><cx:v>{}</cx:v></cx:txData></cx:tx></cx:title>)",
        xml::esc(*chart.title));
  out += fmt::format("<cx:plotArea><cx:plotAreaRegion>{}</cx:plotAreaRegion></cx:plotArea></cx:chart></cx:chartSpace>",
                     series);
  return out;
}

// Gives every chart element the same neutral entry: style index 0 for line, fill and effect, and
// the minor theme font in the text colour. It takes nothing from the chart, so the text is the
// same on each call.
std::string style_xml() {
  static constexpr std::string_view kEntries[] = {
      "axisTitle",       "categoryAxis",  "chartArea",     "dataLabel",         "dataPoint",   "dataPoint3D",
      "dataPointLine",   "dataPointMarker", "dataPointWireframe", "dataTable",  "downBar",     "dropLine",
      "errorBar",        "floor",         "gridlineMajor", "gridlineMinor",     "hiLoLine",    "leaderLine",
      "legend",          "plotArea",      "plotArea3D",    "seriesAxis",        "seriesLine",  "title",
      "trendline",       "trendlineLabel", "upBar",        "valueAxis",         "wall"};
  std::string out(write::kXmlDecl);
  out += fmt::format(R"(<cs:chartStyle xmlns:cs="{}" xmlns:a="{}" id="410">)", kCsNs, kANs);
  for (std::string_view e : kEntries) {
    out += fmt::format(
        R"(<cs:{0}><cs:lnRef idx="0"/><cs:fillRef idx="0"/><cs:effectRef idx="0"/><cs:fontRef idx="minor"><a:schemeClr val="tx1"/></cs:fontRef></cs:{0}>)",
        e);
  }
  return out + "</cs:chartStyle>";
}

// Cycles through the theme's six accent colours, so the chart follows the workbook's theme. The
// single empty variation adds no change of shade.
std::string colors_xml() {
  std::string out(write::kXmlDecl);
  out += fmt::format(
      R"(<cs:colorStyle xmlns:cs="{}" xmlns:a="{}" meth="cycle" id="10"><a:schemeClr val="accent1"/><a:schemeClr val="accent2"/><a:schemeClr val="accent3"/><a:schemeClr val="accent4"/><a:schemeClr val="accent5"/><a:schemeClr val="accent6"/><cs:variation/></cs:colorStyle>)",
      kCsNs, kANs);
  return out;
}

}  // namespace quarn_xlsx::chartex
