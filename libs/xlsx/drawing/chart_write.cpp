/*
 * Turns a chart of the model into the XML text of a chart part. write_chart first asks chart_look
 * for the part as it was read and builds a new one when that comes back empty. It then numbers the
 * series once for the whole chart, has plan_for turn a chart kind into a group and axis layout,
 * and goes down through group_xml and series_xml, collecting the axes to write after the groups.
 * Along the way the pieces kept in chart.look take the place of the writer's own defaults, many of
 * them tied to a basis that must still match the model. Elements are appended in the order the
 * chart schema asks for, so the order of the appends matters as much as their content. Groups and
 * axes refer to each other through fixed ids: 1, 2 and 5 for the primary set, 3, 4 and 6 for the
 * secondary one.
 */
#include "xlsx/drawing/chart_write.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/unicode.h"
#include "formula/parser.h"
#include "model/features/chart_colors.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/chart_look.h"
#include "xlsx/parts/write_context.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::chart {
namespace {

namespace f = quarn_model::features;
namespace uc = quarn_core::unicode;
using K = f::ChartKind;
using quarn_model::style::Color;

constexpr std::string_view kCNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kANs = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Gives a ready colour element, so red 255, green 0, blue 128 becomes FF0080. The result is empty
// when there is no colour or it does not resolve against the theme; look_xml takes that as a
// series without a colour.
std::string srgb(const std::optional<Color>& c, const Workbook& wb) {
  if (!c) return {};
  const auto rgb = c->resolve(wb.theme);
  if (!rgb) return {};
  return fmt::format(R"(<a:srgbClr val="{:02X}{:02X}{:02X}"/>)", rgb->r, rgb->g, rgb->b);
}

// How the series are numbered and coloured when they name no colour: the
// c:idx of each by position (the one read while no other series has it,
// else the lowest number free), and the chart's style over the places
// those take up.
struct Numbering {
  std::vector<std::size_t> idx;
  // One more than the highest number in idx, not the count of series: numbers 0 and 4 make 5
  // places.
  std::size_t places = 0;
  std::uint32_t style = f::kDefaultChartStyle;
};

// Works in two passes, so that a number read from a file is claimed before a free one is handed
// out. Read indices 2, none, 2 become 2, 0, 1: the first 2 is held, the repeated one counts as
// unnumbered, and the gaps are filled from 0. That gives 3 places.
Numbering numbering(const f::Chart& chart) {
  Numbering out;
  out.style = chart.style;
  // SIZE_MAX marks a series that has no number yet; the second pass replaces each such mark.
  std::vector<std::size_t> read(chart.series.size(), SIZE_MAX);
  for (std::size_t i = 0; i < chart.series.size(); ++i)
    if (chart.series[i].index && std::ranges::find(read, *chart.series[i].index) == read.end())
      read[i] = *chart.series[i].index;
  // It can go on from where it stopped, since each number below it is already taken.
  std::size_t next = 0;
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i] == SIZE_MAX) {
      while (std::ranges::find(read, next) != read.end()) ++next;
      read[i] = next++;
    }
  for (const std::size_t k : read) out.places = std::max(out.places, k + 1);
  out.idx = std::move(read);
  return out;
}

// The colour the renderer gives place `index` of `count` when the series
// or point names none. Written out, so a chart looks the same in programs
// that would colour it otherwise.
std::string palette_srgb(const Workbook& wb, std::uint32_t style, std::size_t index, std::size_t count) {
  const auto rgb = f::default_series_rgb(wb.theme, style, index, count);
  return fmt::format(R"(<a:srgbClr val="{:02X}{:02X}{:02X}"/>)", rgb.r, rgb.g, rgb.b);
}

// The most points of a pie given a colour each.
constexpr std::size_t kMaxColouredPoints = 1024;

// Halves go away from zero, 2.5 to 3 and -2.5 to -3. The value must be finite and fit the integer,
// since the cast is undefined otherwise; test it before the call.
std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

// The kind's group and axis layout.
struct Plan {
  ChartGroup group;
  bool horizontal_bars = false;  // category axis at the left
  bool value_axes = false;       // scatter and bubble: two value axes
  // False for pies and doughnuts, for which no axis elements or axis ids are written.
  bool axes = true;
};

// Starts from the default ChartGroup and changes what the kind needs. Line groups carry their
// stacking in `stacked`, while bars and areas carry it in `grouping`; group_xml reads the one that
// fits the group, so a new kind has to set the right one.
Plan plan_for(K kind, std::size_t series) {
  Plan p;
  ChartGroup& g = p.group;
  switch (kind) {
    case K::ColumnStacked: g.grouping = "stacked"; break;
    case K::ColumnStacked100: g.grouping = "percentStacked"; break;
    case K::BarClustered:
    case K::BarStacked:
    case K::BarStacked100:
      g.horizontal = true;
      p.horizontal_bars = true;
      g.grouping = kind == K::BarStacked ? "stacked" : kind == K::BarStacked100 ? "percentStacked" : "clustered";
      break;
    case K::Line:
    case K::LineMarkers:
    case K::LineStacked:
      g.kind = ChartGroup::Kind::Line;
      g.stacked = kind == K::LineStacked;
      g.markers = kind == K::LineMarkers;
      break;
    case K::Pie:
      g.kind = ChartGroup::Kind::Pie;
      p.axes = false;
      break;
    case K::Doughnut:
      g.kind = ChartGroup::Kind::Doughnut;
      p.axes = false;
      break;
    case K::Area:
    case K::AreaStacked:
    case K::AreaStacked100:
      g.kind = ChartGroup::Kind::Area;
      // Areas name "standard" outright, because "clustered" is a grouping of bar charts and not
      // allowed in an area chart.
      g.grouping = kind == K::AreaStacked ? "stacked" : kind == K::AreaStacked100 ? "percentStacked" : "standard";
      break;
    case K::Scatter:
    case K::ScatterLines:
      g.kind = ChartGroup::Kind::Scatter;
      g.lines = kind == K::ScatterLines;
      p.value_axes = true;
      break;
    case K::Bubble:
      g.kind = ChartGroup::Kind::Bubble;
      p.value_axes = true;
      break;
    case K::Radar: g.kind = ChartGroup::Kind::Radar; break;
    case K::Stock:
      // The format allows a stock chart three or four series. With any other count the group is
      // written as a line chart instead, which takes any number.
      if (series == 3 || series == 4)
        g.kind = ChartGroup::Kind::Stock;
      else
        g.kind = ChartGroup::Kind::Line;
      break;
    default: break;  // clustered columns, also for the extended kinds
  }
  return p;
}

// The children follow the schema: name, shape, type, order or period, forward, backward,
// intercept, the two display flags, label.
std::string trendline_xml(const f::Trendline& t, const Workbook& wb) {
  std::string out = "<c:trendline>";
  if (t.name) out += "<c:name>" + xml::esc(*t.name) + "</c:name>";
  const bool colored = t.color && !t.color->is_auto();
  // The shape element is written when at least one of colour, width and dash is given; without it
  // the reader picks the line's look.
  if (colored || t.width || t.dash) {
    out += "<c:spPr><a:ln";
    // Widths are in points in the model and in EMU in the file, 12700 to the point: 2.25 points
    // become 28575. The upper bound 20116800 is 1584 points, the widest line the format takes. A
    // width that is not finite leaves the attribute out.
    if (t.width && std::isfinite(*t.width))
      out += fmt::format(R"( w="{}")", std::clamp<std::int64_t>(round_half_away(*t.width * 12700.0), 0, 20'116'800));
    out += R"( cap="rnd">)";
    if (colored) out += "<a:solidFill>" + srgb(t.color, wb) + "</a:solidFill>";
    if (t.dash) {
      std::string name(f::name(*t.dash));
      // The file's dash names begin with a small letter, so a name like SysDash has to become
      // sysDash; the rest keeps its case.
      name[0] = uc::ascii_lower(name[0]);
      out += fmt::format(R"(<a:prstDash val="{}"/>)", name);
    }
    out += "</a:ln></c:spPr>";
  }
  using T = f::TrendlineKind::Type;
  const T type = t.kind.type();
  // A type not tested for here falls through to the moving average, so a new type needs its own
  // branch.
  const std::string_view file = type == T::Linear        ? "linear"
                                : type == T::Exponential ? "exp"
                                : type == T::Logarithmic ? "log"
                                : type == T::Polynomial  ? "poly"
                                : type == T::Power       ? "power"
                                                         : "movingAvg";
  out += fmt::format(R"(<c:trendlineType val="{}"/>)", file);
  // Period and order are read for the type they belong to and brought into the format's range: a
  // period of 1 is written as 2, an order of 9 as 6.
  if (type == T::MovingAverage)
    out += fmt::format(R"(<c:period val="{}"/>)", std::clamp<std::uint32_t>(t.kind.period(), 2, 255));
  if (type == T::Polynomial)
    out += fmt::format(R"(<c:order val="{}"/>)", std::clamp<std::uint32_t>(t.kind.order(), 2, 6));
  // Zero, negative and non-finite extensions are left out. The intercept below is tested for being
  // finite alone, because 0 and negative values are real settings there.
  if (std::isfinite(t.forward) && t.forward > 0) out += R"(<c:forward val=")" + xml::num(t.forward) + R"("/>)";
  if (std::isfinite(t.backward) && t.backward > 0) out += R"(<c:backward val=")" + xml::num(t.backward) + R"("/>)";
  if (t.intercept && std::isfinite(*t.intercept)) out += R"(<c:intercept val=")" + xml::num(*t.intercept) + R"("/>)";
  out += fmt::format(R"(<c:dispRSqr val="{}"/><c:dispEq val="{}"/>)", t.display_r_squared ? 1 : 0,
                     t.display_equation ? 1 : 0);
  if (t.display_equation || t.display_r_squared)
    out += R"(<c:trendlineLbl><c:numFmt formatCode="General" sourceLinked="0"/></c:trendlineLbl>)";
  return out + "</c:trendline>";
}

// Whether a series name is a reference (or a defined name) to cache.
bool name_is_reference(const Workbook& wb, std::size_t sheet, std::string_view name) {
  // Two tests: the trimmed text parses as a plain reference, or chart_name finds what the name
  // stands for. A name that was recognised but not found counts as literal text.
  auto expr = quarn_formula::parser::parse_top(uc::trim(name), false, false);
  if (expr && expr->is(quarn_formula::ExprKind::Ref)) return true;
  const ChartName n = chart_name(wb, sheet, name);
  return n.kind != ChartName::Kind::None && n.found != nullptr;
}

// A reference goes out with its cached text, anything else as a literal. Quotes around a literal
// are dropped along with the spaces next to them, so "Sales" in quotes is written as Sales; an
// unquoted literal keeps its spaces.
std::string name_xml(const Workbook& wb, std::size_t sheet, const std::string& name, std::string_view cache = {}) {
  if (name_is_reference(wb, sheet, name)) return str_data("tx", name, wb, sheet, cache);
  std::string_view shown = name;
  const std::string_view t = uc::trim(name);
  // The length test matters for a lone quote, which is both first and last character: size minus 2
  // would wrap round.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') shown = uc::trim(t.substr(1, t.size() - 2));
  return "<c:tx><c:v>" + xml::esc(shown) + "</c:v></c:tx>";
}

// The braces take a whole colour element from srgb or palette_srgb, not a bare hex value. 28575
// EMU is 2.25 points.
constexpr std::string_view kLineLook = R"(<c:spPr><a:ln w="28575" cap="rnd"><a:solidFill>{}</a:solidFill><a:round/></a:ln></c:spPr>)";
constexpr std::string_view kFillLook = R"(<c:spPr><a:solidFill>{}</a:solidFill></c:spPr>)";
// The line is hidden outright, since a scatter series that says nothing about its line may be
// drawn with its points joined.
constexpr std::string_view kHiddenLine = R"(<c:spPr><a:ln w="19050"><a:noFill/></a:ln></c:spPr>)";
constexpr std::string_view kNoMarker = R"(<c:marker><c:symbol val="none"/></c:marker>)";

// A series' own look: its shape properties, then what follows them in its
// element (the negative-bar flag, the marker).
struct SeriesLook {
  std::string sp;
  // Kept apart from `sp` because series_xml replaces the two from different kept pieces and then
  // adds the points and labels here.
  std::string after;
};

// `c` is a finished colour element or empty. When empty, the colour-dependent parts are left out
// or swapped for a hidden line, but flags such as the hidden marker are still written.
SeriesLook look_xml(const ChartGroup& g, const std::string& c) {
  using G = ChartGroup::Kind;
  const bool has = !c.empty();
  const auto line = [&] { return has ? fmt::format(fmt::runtime(kLineLook), c) : std::string(); };
  const auto fill = [&] { return has ? fmt::format(fmt::runtime(kFillLook), c) : std::string(); };
  switch (g.kind) {
    case G::Bar:
    case G::Bubble: return {fill(), R"(<c:invertIfNegative val="0"/>)"};
    // With markers on nothing is written here, which leaves the symbol to the reader; the group's
    // own marker flag is set in group_xml.
    case G::Line: return {line(), g.markers ? std::string() : std::string(kNoMarker)};
    case G::Pie:
    case G::Doughnut:
    case G::Area: return {fill(), {}};
    case G::Radar: return {line(), {}};
    case G::Scatter:
      if (g.lines) return {line(), std::string(kNoMarker)};
      if (!has) return {std::string(kHiddenLine), {}};
      // Points without lines show their colour in the marker, since the line that would carry it
      // is hidden.
      return {std::string(kHiddenLine),
              fmt::format(R"(<c:marker><c:symbol val="circle"/><c:size val="5"/><c:spPr><a:solidFill>{}</a:solidFill></c:spPr></c:marker>)",
                          c)};
    case G::Stock: return {has ? fill() : std::string(kHiddenLine), std::string(kNoMarker)};
  }
  return {};
}

// The series axis of a 3-D group kept, with what the file gave it.
std::string series_axis_xml(std::uint32_t id, std::uint32_t cross, const f::ChartLook& look) {
  // The series axis has its pieces under "z." and with no basis, as the writer has no model value
  // to compare them with. Required elements get a default; optional ones fall back to nothing.
  const auto kept = [&](std::string_view name, std::string own) {
    return chart_look::piece_or(look, fmt::format("z.{}", name), {}, std::move(own));
  };
  std::string out = fmt::format(R"(<c:serAx><c:axId val="{}"/>)", id);
  out += kept("scaling", R"(<c:scaling><c:orientation val="minMax"/></c:scaling>)");
  out += kept("delete", R"(<c:delete val="0"/>)") + R"(<c:axPos val="b"/>)";
  out += kept("majorGridlines", "") + kept("minorGridlines", "") + kept("title", "") + kept("numFmt", "");
  out += kept("majorTickMark", R"(<c:majorTickMark val="out"/>)") + kept("minorTickMark", R"(<c:minorTickMark val="none"/>)");
  out += kept("tickLblPos", R"(<c:tickLblPos val="nextTo"/>)") + kept("spPr", "") + kept("txPr", "");
  return out + fmt::format(R"(<c:crossAx val="{}"/><c:crosses val="autoZero"/></c:serAx>)", cross);
}

}  // namespace

// Each line of the text becomes a paragraph of its own: two lines separated by one newline give
// two paragraphs. The loop writes before it tests for the end, so empty text still yields one
// empty paragraph, and a newline at the end adds one more.
std::string title_xml(std::string_view text) {
  std::string out = "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/>";
  while (true) {
    const auto nl = text.find('\n');
    out += "<a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>";
    xml::push_esc(out, text.substr(0, nl));
    out += "</a:t></a:r></a:p>";
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out + R"(</c:rich></c:tx><c:overlay val="0"/></c:title>)";
}

// `which` is the key prefix, so "y" and "numFmt" look up "y.numFmt". With no look or an empty
// prefix, each element is the writer's own.
std::string axis_xml(const AxisSpec& a, const f::ChartLook* look, std::string_view which) {
  const auto kept = [&](std::string_view name, std::string own, std::string_view basis = {}) {
    if (!look || which.empty()) return own;
    return chart_look::piece_or(*look, fmt::format("{}.{}", which, name), basis, std::move(own));
  };
  const std::string_view tag = a.category ? "c:catAx" : "c:valAx";
  std::string out = fmt::format(R"(<{}><c:axId val="{}"/>)", tag, a.id);
  out += kept("scaling", a.log_base ? fmt::format(R"(<c:scaling><c:logBase val="{}"/><c:orientation val="minMax"/></c:scaling>)",
                                                  xml::num(*a.log_base))
                                    : std::string(R"(<c:scaling><c:orientation val="minMax"/></c:scaling>)"));
  out += fmt::format(R"(<c:delete val="{}"/><c:axPos val="{}"/>)", a.deleted ? 1 : 0, a.position);
  // With the flag on, the kept gridlines are used if they were read under the same flag. With it
  // off, they can still come back on the x axis, because write_chart feeds the model's flag to the
  // y axis alone; on y, off means none.
  if (a.gridlines)
    out += kept("majorGridlines", "<c:majorGridlines/>", chart_look::flag_basis(true));
  else if (which == "x")
    out += kept("majorGridlines", "");
  out += kept("minorGridlines", "");
  // The text is the basis, so a title whose wording changed loses its kept formatting and is
  // written plain.
  if (a.title)
    out += kept("title", title_xml(*a.title), *a.title);
  else if (which == "x2" || which == "y2")
    out += kept("title", "");  // the model holds no titles of the secondary axes
  out += kept("numFmt", R"(<c:numFmt formatCode="General" sourceLinked="1"/>)");
  out += kept("majorTickMark", R"(<c:majorTickMark val="out"/>)");
  out += kept("minorTickMark", R"(<c:minorTickMark val="none"/>)");
  out += kept("tickLblPos", R"(<c:tickLblPos val="nextTo"/>)");
  out += kept("spPr", "") + kept("txPr", "");
  // "max" puts this axis at the far end of the axis it crosses; write_chart asks for it on the
  // secondary value axis.
  out += fmt::format(R"(<c:crossAx val="{}"/><c:crosses val="{}"/>)", a.cross, a.crosses_max ? "max" : "autoZero");
  if (a.category)
    out += R"(<c:auto val="1"/><c:lblAlgn val="ctr"/><c:lblOffset val="100"/><c:noMultiLvlLbl val="0"/>)";
  else
    out += kept("crossBetween", R"(<c:crossBetween val="between"/>)") + kept("majorUnit", "") + kept("minorUnit", "");
  return out + fmt::format("</{}>", tag);
}

// c:idx and c:order differ on purpose: the order is the place in the chart, while the idx also
// picks the palette colour. So a series read with idx 4 keeps the colour of place 4 even if it now
// stands first.
std::string series_xml(std::size_t position, const f::Series& s, const ChartGroup& g, const Workbook& wb,
                       std::size_t sheet, const f::ChartLook* look, bool data_labels, const Numbering& numbers) {
  using G = ChartGroup::Kind;
  const std::size_t idx = position < numbers.idx.size() ? numbers.idx[position] : position;
  std::string out = fmt::format(R"(<c:ser><c:idx val="{}"/><c:order val="{}"/>)", idx, position);
  // The caches the file held, for references the writer cannot follow.
  const auto kept = [&](std::string_view element, std::string_view ref, std::string_view kind) {
    // The series' values and the reference both have to match, so a series pointed at other cells
    // does not get the old points.
    return chart_look::cache(look, s.values, element, ref, kind);
  };
  if (s.name) out += name_xml(wb, sheet, *s.name, kept("tx", *s.name, "strCache"));
  // A pie's points vary in colour by themselves; other series without a
  // colour of their own take the renderer's.
  const bool own = s.color && !s.color->is_auto();
  // For these kinds a series without its own colour gets no fill of its own; the points are
  // coloured one by one further down.
  const bool varied = g.kind == G::Pie || g.kind == G::Doughnut;
  SeriesLook looks = look_xml(g, own ? srgb(s.color, wb) : varied ? std::string() : palette_srgb(wb, numbers.style, idx, numbers.places));
  std::string points, labels;
  if (look) {
    // What the file held for this series, while its colour is the model's.
    const std::string key = "ser/" + s.values + "/";
    const std::string colour = chart_look::color_basis(s);
    looks.sp = chart_look::piece_or(*look, key + "spPr", colour, std::move(looks.sp));
    // A line group without markers does not ask for the kept marker. Otherwise a chart switched to
    // plain lines would get its old symbols back over the hidden one from look_xml.
    const bool marked = g.kind == G::Line || g.kind == G::Scatter || g.kind == G::Radar || g.kind == G::Stock;
    if (marked && (g.kind != G::Line || g.markers))
      looks.after = chart_look::piece_or(*look, key + "marker", colour, std::move(looks.after));
    // look_xml leaves this field empty for pies and doughnuts, so nothing is lost by assigning
    // over it.
    if (varied) looks.after = chart_look::piece(*look, key + "explosion");
    points = chart_look::piece(*look, key + "dPt");
    // Tied to the chart's label flag: once labels are switched on or off, the kept ones no longer
    // match and the group's labels decide.
    labels = chart_look::piece(*look, key + "dLbls", chart_look::flag_basis(data_labels));
  }
  // A pie's points take the renderer's colours one by one.
  if (varied && !own && points.empty())
    if (const auto values = ref_values(wb, sheet, s.values)) {
      // The capped count is also the count the palette is spread over: 5 values take places 0 to 4
      // of 5, and 3000 values take places 0 to 1023 of 1024, with the rest left to the reader.
      const std::size_t n = std::min<std::size_t>(values->size(), kMaxColouredPoints);
      for (std::size_t i = 0; i < n; ++i)
        points += fmt::format(R"(<c:dPt><c:idx val="{}"/><c:bubble3D val="0"/><c:spPr><a:solidFill>{}</a:solidFill></c:spPr></c:dPt>)",
                              i, palette_srgb(wb, numbers.style, i, n));
    }
  // The marker, negative flag or explosion comes first, then the points, then the labels, as the
  // schema orders them.
  looks.after += points + labels;
  out += looks.sp + looks.after;
  // The schema has no trendlines or error bars in pie, doughnut and radar series, so they are left
  // out even if the model has some.
  if (g.kind != G::Pie && g.kind != G::Doughnut && g.kind != G::Radar) {
    for (const f::Trendline& t : s.trendlines) out += trendline_xml(t, wb);
    // The file's error bars, after the trendlines as the schema orders them.
    if (look) out += chart_look::piece(*look, "ser/" + s.values + "/errBars");
  }
  // These two kinds plot numbers against numbers and use xVal and yVal; the other kinds use cat
  // and val.
  if (g.kind == G::Scatter || g.kind == G::Bubble) {
    if (s.categories) out += num_data("xVal", *s.categories, wb, sheet, kept("xVal", *s.categories, "numCache"));
    out += num_data("yVal", s.values, wb, sheet, kept("yVal", s.values, "numCache"));
    if (g.kind == G::Bubble) {
      // Without sizes of their own the bubbles are sized by the values they plot.
      out += num_data("bubbleSize", s.bubble_sizes ? *s.bubble_sizes : s.values, wb, sheet);
      out += R"(<c:bubble3D val="0"/>)";
    } else {
      out += fmt::format(R"(<c:smooth val="{}"/>)", s.smooth ? 1 : 0);
    }
  } else {
    if (s.categories) {
      std::optional<std::string> multi;
      if (auto t = ref_target(wb, sheet, *s.categories)) {
        // A range over all columns, such as 1:3, or over all rows, such as A:B, is not tried as
        // multi-level categories and goes to the plain text form below. So does a range for which
        // multi_level_cat gives nothing.
        const bool whole_rows = t->range.start.col == 0 && t->range.end.col == quarn_core::addr::kMaxCols - 1;
        const bool whole_cols = t->range.start.row == 0 && t->range.end.row == quarn_core::addr::kMaxRows - 1;
        if (!whole_rows && !whole_cols) multi = multi_level_cat(*s.categories, *t, s.values, wb, sheet);
      }
      out += multi ? *multi : str_data("cat", *s.categories, wb, sheet, kept("cat", *s.categories, "strCache"));
    }
    out += num_data("val", s.values, wb, sheet, kept("val", s.values, "numCache"));
    if (g.kind == G::Line) out += fmt::format(R"(<c:smooth val="{}"/>)", s.smooth ? 1 : 0);
  }
  out += "</c:ser>";
  return out;
}

// Has two routes. If the look holds a frame for this group, the new series go between the frame's
// kept head and tail; otherwise the element is built from `g`. In both routes the series
// themselves come from series_xml, so changed values still reach the file.
std::string group_xml(const ChartGroup& g, std::span<const std::pair<std::size_t, const f::Series*>> series,
                      bool data_labels, std::uint32_t ax1, std::uint32_t ax2, const Workbook& wb, std::size_t sheet,
                      const f::ChartLook* look, const f::ChartLook* group_look, std::string_view frame,
                      std::uint32_t series_axis, const Numbering& numbers) {
  using G = ChartGroup::Kind;
  // The group's own element as the file held it, around the model's series.
  if (look && !frame.empty())
    if (const f::ChartLookPiece* name = look->find(fmt::format("group/{}/name", frame))) {
      const std::string key = fmt::format("group/{}/", frame);
      // The element name comes from the file, so a 3-D group goes back as one even though plan_for
      // has no 3-D layout.
      std::string out = "<c:" + name->xml + ">" + chart_look::piece(*look, key + "head");
      for (const auto& [pos, s] : series) out += series_xml(pos, *s, g, wb, sheet, look, data_labels, numbers);
      // find is used here and not piece, because a null result, meaning no labels kept under this
      // flag, has to be told apart from a kept piece that is empty.
      const f::ChartLookPiece* kept_labels = look->find(key + "dLbls", chart_look::flag_basis(data_labels));
      out += kept_labels
                 ? kept_labels->xml
                 : fmt::format(
                       R"(<c:dLbls><c:showLegendKey val="0"/><c:showVal val="{}"/><c:showCatName val="0"/><c:showSerName val="0"/><c:showPercent val="0"/><c:showBubbleSize val="0"/></c:dLbls>)",
                       data_labels ? 1 : 0);
      out += chart_look::piece(*look, key + "tail");
      // The count is compared as text: "0" writes no ids, "1" and "2" write the pair, and "3" adds
      // the series axis, whose element write_chart then puts in the plot area.
      const std::string axes = chart_look::piece(*look, key + "axes");
      if (axes != "0") {
        out += fmt::format(R"(<c:axId val="{}"/><c:axId val="{}"/>)", ax1, ax2);
        if (axes != "1" && axes != "2" && series_axis != 0) out += fmt::format(R"(<c:axId val="{}"/>)", series_axis);
      }
      return out + "</c:" + name->xml + ">";
    }
  // The group's settings the file held, or the writer's own.
  const auto kept = [&](std::string_view name, std::string own, std::string_view basis = {}) {
    // group_look is null for a combination, since the "grp." settings belong to a plot of one
    // group and could not be told apart among several.
    return group_look ? chart_look::piece_or(*group_look, fmt::format("grp.{}", name), basis, std::move(own)) : own;
  };
  // All the flags are written, including those that are off, because readers differ in what they
  // take a missing one to mean.
  const std::string labels = kept(
      "dLbls",
      fmt::format(
          R"(<c:dLbls><c:showLegendKey val="0"/><c:showVal val="{}"/><c:showCatName val="0"/><c:showSerName val="0"/><c:showPercent val="0"/><c:showBubbleSize val="0"/></c:dLbls>)",
          data_labels ? 1 : 0),
      chart_look::flag_basis(data_labels));
  const std::string ids = fmt::format(R"(<c:axId val="{}"/><c:axId val="{}"/>)", ax1, ax2);
  // The series go between a head and a tail, appended in place: a group's
  // cached points can run to megabytes.
  std::string out, tail;
  switch (g.kind) {
    case G::Bar:
      out = fmt::format(R"(<c:barChart><c:barDir val="{}"/><c:grouping val="{}"/><c:varyColors val="0"/>)",
                        g.horizontal ? "bar" : "col", g.grouping);
      // Stacked bars need an overlap of 100 to stand on top of each other; at the default of 0 the
      // parts of a stack would be drawn side by side.
      tail = labels + kept("gapWidth", R"(<c:gapWidth val="150"/>)") +
             kept("overlap", g.grouping != "clustered" ? R"(<c:overlap val="100"/>)" : "") + ids + "</c:barChart>";
      break;
    case G::Line:
      out = fmt::format(R"(<c:lineChart><c:grouping val="{}"/><c:varyColors val="0"/>)", g.stacked ? "stacked" : "standard");
      // This flag allows markers for the whole group; series that should have none say so
      // themselves.
      tail = fmt::format(R"({}<c:marker val="1"/>{}</c:lineChart>)", labels, ids);
      break;
    case G::Pie:
      out = R"(<c:pieChart><c:varyColors val="1"/>)";
      tail = labels + kept("firstSliceAng", R"(<c:firstSliceAng val="0"/>)") + "</c:pieChart>";
      break;
    case G::Doughnut:
      out = R"(<c:doughnutChart><c:varyColors val="1"/>)";
      tail = labels + kept("firstSliceAng", R"(<c:firstSliceAng val="0"/>)") +
             kept("holeSize", R"(<c:holeSize val="50"/>)") + "</c:doughnutChart>";
      break;
    case G::Area:
      out = fmt::format(R"(<c:areaChart><c:grouping val="{}"/><c:varyColors val="0"/>)", g.grouping);
      tail = labels + ids + "</c:areaChart>";
      break;
    case G::Scatter:
      out = R"(<c:scatterChart><c:scatterStyle val="lineMarker"/><c:varyColors val="0"/>)";
      tail = labels + ids + "</c:scatterChart>";
      break;
    case G::Bubble:
      out = R"(<c:bubbleChart><c:varyColors val="0"/>)";
      tail = labels + R"(<c:bubbleScale val="100"/><c:showNegBubbles val="0"/>)" + ids + "</c:bubbleChart>";
      break;
    case G::Radar:
      out = R"(<c:radarChart><c:radarStyle val="marker"/><c:varyColors val="0"/>)";
      tail = labels + ids + "</c:radarChart>";
      break;
    case G::Stock:
      // A stock chart has no varyColors element in the schema, unlike the other groups here. The
      // high-low lines join the series at each category.
      out = "<c:stockChart>";
      tail = labels + "<c:hiLowLines/>" + ids + "</c:stockChart>";
      break;
  }
  // `pos` is the place in the whole chart, not in this group, which keeps c:idx and c:order unique
  // across the groups of a combination.
  for (const auto& [pos, s] : series) out += series_xml(pos, *s, g, wb, sheet, look, data_labels, numbers);
  out += tail;
  return out;
}

std::string write_chart(const Workbook& workbook, std::size_t sheet, const f::Chart& chart,
                        std::string_view file_name) {
  // A chart no command changed goes back as it was read.
  if (std::string kept = chart_look::kept_part(chart, workbook, sheet, file_name); !kept.empty()) return kept;
  std::string out(write::kXmlDecl);
  out += fmt::format(R"(<c:chartSpace xmlns:c="{}" xmlns:a="{}" xmlns:r="{}"><c:roundedCorners val="0"/>)", kCNs, kANs,
                     write::kOfficeRelNs);
  // The format knows styles 1 to 48; a style outside that range is left out, though it still goes
  // into the palette colours.
  if (chart.style >= 1 && chart.style <= 48) out += fmt::format(R"(<c:style val="{}"/>)", chart.style);
  if (chart.pivot) {
    // The book in front of the link is replaced by the name being saved: [Old.xlsx]Sheet1!Pivot
    // saved as New.xlsx becomes [New.xlsx]Sheet1!Pivot. A bracket that is not closed stays part of
    // the link, and a blank link writes no pivot source.
    std::string_view link = uc::trim(*chart.pivot);
    if (!link.empty()) {
      if (link.starts_with('['))
        if (const auto close = link.find(']'); close != std::string_view::npos) link.remove_prefix(close + 1);
      out += "<c:pivotSource><c:name>[" + xml::esc(file_name) + "]" + xml::esc(link) +
             R"(</c:name><c:fmtId val="0"/></c:pivotSource>)";
    }
  }
  out += "<c:chart>";
  // No title of its own leaves the automatic one (the only series' name)
  // in place; an empty title is a deleted one.
  if (chart.title && !chart.title->empty())
    out += chart_look::piece_or(chart.look, "title", *chart.title, title_xml(*chart.title)) +
           R"(<c:autoTitleDeleted val="0"/>)";
  else
    out += chart.title ? R"(<c:autoTitleDeleted val="1"/>)" : R"(<c:autoTitleDeleted val="0"/>)";
  // Built apart from `out`, because the 3-D view, floor and walls have to stand before the plot
  // area, yet whether they are needed is known after the groups have been emitted.
  std::string plot = "<c:plotArea><c:layout/>";
  std::vector<AxisSpec> axes;
  bool three_d = false;
  std::vector<std::uint32_t> series_axes;  // of the 3-D groups kept, by the axes they stand on
  using Refs = std::vector<std::pair<std::size_t, const f::Series*>>;
  // Numbered over the whole chart and not per group, so two groups cannot hand out the same c:idx
  // or palette place.
  const Numbering numbers = numbering(chart);
  // One group of series: in the element the file held for it while the
  // model's kind, axes and series of it are unchanged.
  const auto emit = [&](const ChartGroup& g, const Refs& members, K kind, bool secondary) {
    // The values go into the basis in series order, so adding, removing, reordering or repointing
    // a series makes the frame lookup miss and the group is written anew.
    std::vector<std::string> values;
    for (const auto& m : members) values.push_back(m.second->values);
    const std::string frame = chart_look::group_basis(kind, secondary, values);
    // These ids have to agree with the AxisSpec entries below and with the id tests that choose
    // the key prefix and the crossing axis.
    const std::uint32_t ax1 = secondary ? 3 : 1, ax2 = secondary ? 4 : 2, ser_ax = secondary ? 6 : 5;
    const f::ChartLookPiece* name = chart.look.find(fmt::format("group/{}/name", frame));
    const bool single = chart.kind != K::Combo;
    plot += group_xml(g, members, chart.data_labels, ax1, ax2, workbook, sheet, &chart.look,
                      single ? &chart.look : nullptr, frame, ser_ax, numbers);
    if (name && name->xml.find("3D") != std::string::npos) three_d = true;
    // Two groups on the same pair share one series axis, so its id is listed once.
    if (name && chart_look::piece(chart.look, fmt::format("group/{}/axes", frame)) == "3" &&
        std::ranges::find(series_axes, ser_ax) == series_axes.end())
      series_axes.push_back(ser_ax);
  };
  const auto primary_axes = [&](bool horizontal_bars, bool value_axes) {
    // Horizontal bars swap the sides: the category axis goes to the left and the value axis to the
    // bottom. The ids stay as they are, so the kept "x." pieces still go to the category axis.
    AxisSpec x{chart.x_title, horizontal_bars ? "l" : "b", 1, 2, !value_axes, false, false, false, {}};
    AxisSpec y{chart.y_title, horizontal_bars ? "b" : "l", 2, 1, false, false, chart.gridlines, false, {}};
    y.log_base = chart.y_log_base;
    axes.push_back(std::move(x));
    axes.push_back(std::move(y));
  };
  if (chart.kind == K::Combo) {
    // Each kind on each axis pair keeps a group of its own, in the order
    // the series first show it.
    struct Out {
      ChartGroup g;
      // The kind of the series that opened the group. It goes into the group's basis, even where a
      // later member has another kind with the same layout.
      K kind;
      bool secondary;
      Plan plan;
      Refs members;
    };
    std::vector<Out> groups;
    for (std::size_t i = 0; i < chart.series.size(); ++i) {
      const f::Series& s = chart.series[i];
      // No kind of its own: the first primary series a column, the rest lines.
      const K kind = s.kind && *s.kind != K::Combo ? *s.kind : i == 0 && !s.secondary ? K::ColumnClustered : K::Line;
      // A stock group of a combination stays one, whatever its count.
      const Plan plan = plan_for(kind, kind == K::Stock ? 4 : 1);
      // Compares layouts, not kinds, so kinds that plan_for maps alike share a group, such as a
      // clustered column and a kind left to its default. The axis pair has to match as well.
      const auto same = [&](const Out& o) {
        return o.secondary == s.secondary && o.g.kind == plan.group.kind && o.g.horizontal == plan.group.horizontal &&
               o.g.stacked == plan.group.stacked && o.g.lines == plan.group.lines &&
               o.g.markers == plan.group.markers && o.g.grouping == plan.group.grouping;
      };
      auto at = std::ranges::find_if(groups, same);
      if (at == groups.end()) at = groups.insert(groups.end(), Out{plan.group, kind, s.secondary, plan, {}});
      at->members.emplace_back(i, &s);
    }
    // A combination without series still gets an empty column group, so the plot area has a chart
    // element and a pair of axes.
    if (groups.empty()) groups.push_back(Out{ChartGroup{}, K::ColumnClustered, false, plan_for(K::ColumnClustered, 0), {}});
    for (const Out& o : groups) emit(o.g, o.members, o.kind, o.secondary);
    // Passes over pies and doughnuts, which have no axes, so a pie listed first does not decide
    // the layout for the columns after it.
    const auto first_with_axes = [&](bool secondary) -> const Out* {
      for (const Out& o : groups)
        if (o.secondary == secondary && o.plan.axes) return &o;
      return nullptr;
    };
    const Out* primary = first_with_axes(false);
    const Out* second = first_with_axes(true);
    // The primary pair is written even when all the groups with axes are secondary; it then takes
    // the plain layout, categories at the bottom and values at the left.
    if (primary || second) primary_axes(primary && primary->plan.horizontal_bars, primary && primary->plan.value_axes);
    if (second) {
      const bool bars = second->plan.horizontal_bars, values = second->plan.value_axes;
      // The secondary category axis is marked deleted, so it is not drawn, but it has to exist
      // because axis 4 crosses it and the groups name its id.
      axes.push_back(AxisSpec{std::nullopt, bars ? "l" : "b", 3, 4, !values, true, false, false, {}});
      // Crossing at the maximum puts this axis opposite the primary one: at the right, or at the
      // top for horizontal bars.
      axes.push_back(AxisSpec{std::nullopt, bars ? "t" : "r", 4, 3, false, false, false, true, {}});
    }
  } else {
    const Plan plan = plan_for(chart.kind, chart.series.size());
    Refs all;
    all.reserve(chart.series.size());
    for (std::size_t i = 0; i < chart.series.size(); ++i) all.emplace_back(i, &chart.series[i]);
    emit(plan.group, all, chart.kind, false);
    if (plan.axes) primary_axes(plan.horizontal_bars, plan.value_axes);
  }
  for (const AxisSpec& a : axes)
    plot += axis_xml(a, &chart.look, a.id == 1 ? "x" : a.id == 2 ? "y" : a.id == 3 ? "x2" : "y2");
  // Each series axis crosses the value axis of its own pair: 5 crosses 2, and 6 crosses 4.
  for (std::uint32_t id : series_axes) plot += series_axis_xml(id, id == 5 ? 2 : 4, chart.look);
  // The schema places the data table after the axes and before the plot area's own shape, so it
  // cannot move past the next append.
  if (chart.data_table) {
    const auto& t = *chart.data_table;
    plot += fmt::format(
        R"(<c:dTable><c:showHorzBorder val="{}"/><c:showVertBorder val="{}"/><c:showOutline val="{}"/><c:showKeys val="{}"/></c:dTable>)",
        t.horizontal_border ? 1 : 0, t.vertical_border ? 1 : 0, t.outline ? 1 : 0, t.show_keys ? 1 : 0);
  }
  plot += chart_look::piece(chart.look, "plot.spPr") + "</c:plotArea>";
  // The 3-D view, floor and walls go with a 3-D group kept.
  if (three_d)
    for (std::string_view key : {"view3D", "floor", "sideWall", "backWall"}) out += chart_look::piece(chart.look, key);
  out += plot;
  // The position is the basis: a legend moved to another side drops its kept look and is written
  // plain, and one set to None is left out with its look.
  if (chart.legend != f::LegendPos::None) {
    out += chart_look::piece_or(chart.look, "legend", f::name(chart.legend),
                                fmt::format(R"(<c:legend><c:legendPos val="{}"/><c:overlay val="0"/></c:legend>)",
                                            chart::legend_letters(chart.legend)));
  }
  out += fmt::format(R"(<c:plotVisOnly val="{}"/>)", chart.plot_visible_only ? 1 : 0);
  out += chart_look::piece_or(chart.look, "dispBlanksAs", {}, R"(<c:dispBlanksAs val="gap"/>)") + "</c:chart>";
  // These belong to the chart space, not the chart, and so come after the closing chart tag.
  out += chart_look::piece(chart.look, "space.spPr") + chart_look::piece(chart.look, "space.txPr");
  out += "</c:chartSpace>";
  return out;
}

}  // namespace quarn_xlsx::chart
