/*
 * Turns a model chart of six kinds into extended chart XML and back, with one layout table serving
 * both directions. On writing, each series yields a data block and a series element that share its
 * index as their id, and the two strings are joined with axes, title and legend at the end. Every
 * reference goes through one helper that appends it to the caller's list, so one list must be
 * passed through all calls that number into it. On reading, data blocks are gathered first and
 * then matched to series by that id. Two further functions return fixed style and colour parts.
 */
#include "xlsx/drawing/chartex.h"

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/sheet.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/parts/write_context.h"

namespace quarn_xlsx::chartex {
namespace {

namespace f = quarn_model::features;
namespace uc = quarn_core::unicode;
using K = f::ChartKind;

constexpr std::string_view kCxNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";
constexpr std::string_view kCsNs = "http://schemas.microsoft.com/office/drawing/2012/chartStyle";
constexpr std::string_view kANs = "http://schemas.openxmlformats.org/drawingml/2006/main";
// With a black text colour this gives luminance 0 * 0.25 + 0.75, a light grey. It is a scheme
// colour, so it follows the theme.
constexpr std::string_view kGrey =
    R"(<a:solidFill><a:schemeClr val="tx1"><a:lumMod val="25000"/><a:lumOff val="75000"/></a:schemeClr></a:solidFill>)";

// The writer looks rows up by kind and the reader by id, so a new row takes effect in both. The
// gap is written only with the category axis, so rows with no axes leave it empty.
struct Layout {
  K kind;
  std::string_view id;
  std::string_view values;  // values dimension type
  int axes;                 // 0 none, 1 category only, 2 both
  std::string_view gap;
};
constexpr Layout kLayouts[] = {
    {K::Histogram, "clusteredColumn", "val", 2, "0"}, {K::Waterfall, "waterfall", "val", 2, "0.5"},
    {K::Funnel, "funnel", "val", 1, "0.06"},          {K::Treemap, "treemap", "size", 0, ""},
    {K::Sunburst, "sunburst", "size", 0, ""},         {K::BoxWhisker, "boxWhisker", "val", 2, "1"},
};

// A kind that is not in the table gets the first row, so the returned reference is valid for any
// argument.
const Layout& layout_of(K k) {
  for (const Layout& l : kLayouts)
    if (l.kind == k) return l;
  return kLayouts[0];
}

// Cycles through six accents from a zero-based index: 0 gives accent1, 5 gives accent6 and 6 gives
// accent1 again.
std::string accent(std::size_t i) { return fmt::format(R"(<a:schemeClr val="accent{}"/>)", i % 6 + 1); }

// A trimmed caption of two or more characters in double quotes loses them.
std::string_view caption(std::string_view name) {
  // The trim serves the quote test alone: a padded "Sales" in quotes becomes Sales, but a padded
  // name without quotes is returned with its blanks. The size check keeps a lone quote from
  // counting as both ends.
  const std::string_view t = uc::trim(name);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return name;
}

// Empty when the colour does not resolve, which the caller takes as a sign to use the accent
// instead. Two digits per channel keep leading zeros: 0, 128, 255 gives 0080FF.
std::string srgb(const quarn_model::style::Color& c, const quarn_model::style::Theme& theme) {
  const auto rgb = c.resolve(theme);
  if (!rgb) return {};
  return fmt::format(R"(<a:srgbClr val="{:02X}{:02X}{:02X}"/>)", rgb->r, rgb->g, rgb->b);
}

// The bare cx:tx is what a series takes as its name; chart and axis titles need a cx:title put
// around it by the caller.
std::string title_text(std::string_view text) {
  return "<cx:tx><cx:txData><cx:v>" + xml::esc(text) + "</cx:v></cx:txData></cx:tx>";
}

}  // namespace

std::string f_xml(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::string_view text,
                  std::vector<std::string>& formulas) {
  // Taken before the append, so it is the index of the new entry: with three formulas listed, this
  // one becomes _xlchart.v1.3. Equal texts are not merged; each call adds an entry.
  const std::size_t n = formulas.size();
  formulas.emplace_back(text);
  bool row = false;
  if (auto t = chart::ref_target(workbook, sheet, text))
    row = t->range.start.row == t->range.end.row && t->range.end.col > t->range.start.col;
  return fmt::format(R"(<cx:f{}>_xlchart.v1.{}</cx:f>)", row ? R"( dir="row")" : "", n);
}

// The colour is a whole element such as accent() or srgb() returns, not a hex value, and it is
// inserted unescaped.
std::string fill_xml(std::string_view color, bool outline) {
  std::string out = fmt::format("<cx:spPr><a:solidFill>{}</a:solidFill>", color);
  if (outline) out += fmt::format(R"(<a:ln w="9525"><a:solidFill>{}</a:solidFill></a:ln>)", color);
  return out + "</cx:spPr>";
}

std::string write_chartex(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const f::Chart& chart,
                          std::vector<std::string>& formulas) {
  const Layout& lay = layout_of(chart.kind);
  std::string data, series;
  // The formula numbers follow the order of the f_xml calls: categories, values, then name. With
  // an empty list, a first series that has all three as references takes 0, 1 and 2.
  for (std::size_t r = 0; r < chart.series.size(); ++r) {
    const f::Series& s = chart.series[r];
    data += fmt::format(R"(<cx:data id="{}">)", r);
    // A histogram groups its values into bins, so its categories are left out even when the series
    // has them.
    if (chart.kind != K::Histogram && s.categories)
      data += R"(<cx:strDim type="cat">)" + f_xml(workbook, sheet, *s.categories, formulas) + "</cx:strDim>";
    data += fmt::format(R"(<cx:numDim type="{}">)", lay.values) + f_xml(workbook, sheet, s.values, formulas) +
            "</cx:numDim></cx:data>";

    // The last group of the id is the chart id in eight hex digits and the series index in four,
    // so chart 5, series 1 ends in 000000050001. The mask keeps that group at twelve digits.
    series += fmt::format(R"(<cx:series layoutId="{}" uniqueId="{{00000000-0000-0000-0000-{:08X}{:04X}}}">)", lay.id,
                          chart.id, r & 0xFFFF);
    if (s.name) {
      // A name that is a reference is written as a formula together with the text of its first
      // cell as the cached value. An error cell gives its error text; an empty cell or no values
      // gives an empty string.
      if (chart::ref_target(workbook, sheet, *s.name)) {
        const auto values = chart::ref_values(workbook, sheet, *s.name);
        std::string first;
        if (values && !values->empty()) {
          const quarn_core::Value& v = values->front();
          if (v.is_error()) {
            first = quarn_core::value::error_text(v.as_error());
          } else if (!v.is_empty()) {
            first = v.to_text().value_or("");
          }
        }
        series += "<cx:tx><cx:txData>" + f_xml(workbook, sheet, *s.name, formulas) + "<cx:v>" + xml::esc(first) +
                  "</cx:v></cx:txData></cx:tx>";
      } else {
        series += title_text(caption(*s.name));
      }
    }
    // A colour that is set but does not resolve falls back to the series' accent, like one that is
    // not set.
    const std::string own = s.color ? srgb(*s.color, workbook.theme) : std::string();
    series += fill_xml(own.empty() ? accent(r) : own, chart.kind == K::BoxWhisker);
    // Some kinds colour single points over the series fill. A treemap or sunburst does so only
    // without a colour of its own, since the point fills would hide it.
    if (chart.kind == K::Waterfall || ((chart.kind == K::Treemap || chart.kind == K::Sunburst) && !s.color)) {
      if (auto values = chart::ref_values(workbook, sheet, s.values)) {
        // Bounds the output for references to very long ranges; points past the cap keep the
        // series fill.
        const std::size_t n = std::min<std::size_t>(values->size(), 10'000);
        for (std::size_t i = 0; i < n; ++i) {
          if (chart.kind == K::Waterfall) {
            const auto& v = (*values)[i];
            // Only falls are overridden, with the next accent. For a first series of 10, -4, 7,
            // just point 1 gets an element, in accent2, while the rest stay accent1. The negated
            // test also skips NaN.
            if (!v.is_number() || !(v.as_number() < 0)) continue;
            series += fmt::format(R"(<cx:dataPt idx="{}">{}</cx:dataPt>)", i, fill_xml(accent(r + 1), false));
          } else {
            series += fmt::format(R"(<cx:dataPt idx="{}">{}</cx:dataPt>)", i, fill_xml(accent(i), false));
          }
        }
      }
    }
    if (chart.data_labels)
      series += R"(<cx:dataLabels><cx:visibility seriesName="0" categoryName="0" value="1"/></cx:dataLabels>)";
    // Must equal the id of the cx:data block written above, as this is the only tie between a
    // series and its data.
    series += fmt::format(R"(<cx:dataId val="{}"/>)", r);
    if (chart.kind == K::Histogram) {
      series += R"(<cx:layoutPr><cx:binning intervalClosed="r"/></cx:layoutPr>)";
    } else if (chart.kind == K::Treemap) {
      series += R"(<cx:layoutPr><cx:parentLabelLayout val="overlapping"/></cx:layoutPr>)";
    } else if (chart.kind == K::BoxWhisker) {
      series += fmt::format(
          R"(<cx:layoutPr><cx:visibility meanLine="0" meanMarker="1" nonoutliers="0" outliers="1"/><cx:statistics quartileMethod="{}"/></cx:layoutPr>)",
          s.quartiles == f::QuartileMethod::Inclusive ? "inclusive" : "exclusive");
    }
    series += "</cx:series>";
  }

  std::string axes;
  // Treemap and sunburst get no axes and a funnel only the category axis. Ids 0 and 1 are what
  // read_chartex uses to tell the x title from the y title.
  if (lay.axes > 0) {
    axes += fmt::format(R"(<cx:axis id="0"><cx:catScaling gapWidth="{}"/>)", lay.gap);
    if (chart.x_title && !chart.x_title->empty()) axes += "<cx:title>" + title_text(*chart.x_title) + "</cx:title>";
    axes += "<cx:tickLabels/></cx:axis>";
    if (lay.axes > 1) {
      axes += R"(<cx:axis id="1"><cx:valScaling/>)";
      if (chart.y_title && !chart.y_title->empty()) axes += "<cx:title>" + title_text(*chart.y_title) + "</cx:title>";
      if (chart.gridlines)
        axes += fmt::format(R"(<cx:majorGridlines><cx:spPr><a:ln w="9525">{}</a:ln></cx:spPr></cx:majorGridlines>)",
                            kGrey);
      axes += "<cx:tickLabels/></cx:axis>";
    }
  }

  std::string out(write::kXmlDecl);
  out += fmt::format(R"(<cx:chartSpace xmlns:a="{}" xmlns:r="{}" xmlns:cx="{}"><cx:chartData>{}</cx:chartData><cx:chart>)",
                     kANs, write::kOfficeRelNs, kCxNs, data);
  if (chart.title && !chart.title->empty())
    out += R"(<cx:title pos="t" align="ctr" overlay="0">)" + title_text(*chart.title) + "</cx:title>";
  out += "<cx:plotArea><cx:plotAreaRegion>" + series + "</cx:plotAreaRegion>" + axes + "</cx:plotArea>";
  if (chart.legend != f::LegendPos::None) {
    out += fmt::format(R"(<cx:legend pos="{}" align="ctr" overlay="0"/>)", chart::legend_letters(chart.legend));
  }
  out += fmt::format(
      R"(</cx:chart><cx:spPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill><a:ln w="9525">{}</a:ln></cx:spPr></cx:chartSpace>)",
      kGrey);
  return out;
}

std::string style_xml() {
  static constexpr std::string_view kEntries[] = {
      "axisTitle",     "categoryAxis",  "chartArea",          "dataLabel", "dataLabelCallout", "dataPoint",
      "dataPoint3D",   "dataPointLine", "dataPointMarker",    "dataPointMarkerLayout", "dataPointWireframe",
      "dataTable",     "downBar",       "dropLine",           "errorBar",  "floor",           "gridlineMajor",
      "gridlineMinor", "hiLoLine",      "leaderLine",         "legend",    "plotArea",        "plotArea3D",
      "seriesAxis",    "seriesLine",    "title",              "trendline", "trendlineLabel",  "upBar",
      "valueAxis",     "wall"};
  std::string out(write::kXmlDecl);
  out += fmt::format(R"(<cs:chartStyle xmlns:cs="{}" xmlns:a="{}" id="201">)", kCsNs, kANs);
  for (std::string_view e : kEntries) {
    // This entry carries a marker symbol and size as attributes, not the line, fill, effect and
    // font references that the others share.
    if (e == "dataPointMarkerLayout") {
      out += R"(<cs:dataPointMarkerLayout symbol="circle" size="5"/>)";
      continue;
    }
    out += fmt::format(
        R"(<cs:{0}><cs:lnRef idx="0"/><cs:fillRef idx="0"/><cs:effectRef idx="0"/><cs:fontRef idx="minor"><a:schemeClr val="tx1"/></cs:fontRef></cs:{0}>)",
        e);
  }
  return out + "</cs:chartStyle>";
}

// Lists the same six accents, in the same order, that accent() cycles through.
std::string colors_xml() {
  std::string out(write::kXmlDecl);
  out += fmt::format(
      R"(<cs:colorStyle xmlns:cs="{}" xmlns:a="{}" meth="cycle" id="10"><a:schemeClr val="accent1"/><a:schemeClr val="accent2"/><a:schemeClr val="accent3"/><a:schemeClr val="accent4"/><a:schemeClr val="accent5"/><a:schemeClr val="accent6"/><cs:variation/></cs:colorStyle>)",
      kCsNs, kANs);
  return out;
}

// ---- reading ----

std::optional<std::string> formula(const xml::El& dimension) {
  // None when there is no f element; read_chartex then leaves the categories unset or the values
  // text empty.
  const xml::El* fe = dimension.child("f");
  if (!fe) return std::nullopt;
  return fmla::from_file(chart::chart_ref_from_file(fe->text));
}

std::optional<std::string> text(const xml::El& tx) {
  if (const xml::El* data = tx.child("txData")) {
    // The formula is tried before the value because a referenced name is stored with both, and
    // taking the cached text first would turn the reference into a fixed caption.
    if (const xml::El* fe = data->child("f")) return chart::chart_ref_from_file(fe->text);
    if (const xml::El* v = data->child("v")) return v->text;
    return std::nullopt;
  }
  if (const xml::El* rich = tx.child("rich")) {
    std::string out = drawing::body_text(*rich);
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<f::Chart> read_chartex(const xml::El& root, const quarn_model::style::Theme* theme) {
  const xml::El* region = root.path({"chart", "plotArea", "plotAreaRegion"});
  if (!region) return std::nullopt;
  // Both exist, since the region was found by a path through them.
  const xml::El& chart_el = *root.child("chart");
  const xml::El& plot = *chart_el.child("plotArea");

  struct Data {
    std::string id;
    std::optional<std::string> categories, values;
  };
  std::vector<Data> data;
  if (const xml::El* cd = root.child("chartData"))
    for (const xml::El& d : cd->kids("data")) {
      Data x;
      x.id = std::string(d.attr("id").value_or(""));
      // Returns the first element in document order with any of the wanted types, so the order of
      // the type list gives no preference. Elements without a type are passed over.
      const auto dim = [&](std::string_view name, std::initializer_list<std::string_view> types) -> const xml::El* {
        for (const xml::El& e : d.kids(name)) {
          const auto t = e.attr("type");
          if (!t) continue;
          for (std::string_view want : types)
            if (*t == want) return &e;
        }
        return nullptr;
      };
      // String categories win over numeric ones when a block has both.
      const xml::El* cat = dim("strDim", {"cat", "x"});
      if (!cat) cat = dim("numDim", {"cat", "x"});
      if (cat) x.categories = formula(*cat);
      if (const xml::El* val = dim("numDim", {"val", "y", "size"})) x.values = formula(*val);
      data.push_back(std::move(x));
    }

  f::Chart chart;
  bool kind_set = false;
  for (const xml::El& s : region->kids("series")) {
    const std::string_view layout = s.attr("layoutId").value_or("");
    // Skipped before the table lookup, where its unlisted layout would reject the whole chart. It
    // also takes no position, so the default colours of later series do not shift.
    if (layout == "paretoLine") continue;
    const Layout* found = nullptr;
    for (const Layout& l : kLayouts)
      if (l.id == layout) found = &l;
    // One series of an unlisted layout gives up the whole chart, not just that series.
    if (!found) return std::nullopt;
    // The first series kept decides the kind; later ones are added under it whatever their own
    // listed layout.
    if (!kind_set) {
      chart.kind = found->kind;
      kind_set = true;
    }
    f::Series series;
    const std::string_view id = s.child_val("dataId").value_or("");
    bool matched = false;
    // The first block with the id wins. A missing id reads as empty on both sides, so a series and
    // a block that both lack one still match.
    for (const Data& d : data)
      if (d.id == id) {
        series.categories = d.categories;
        series.values = d.values.value_or("");
        matched = true;
        break;
      }
    if (!matched) series.values.clear();
    if (const xml::El* tx = s.child("tx")) series.name = text(*tx);
    if (const xml::El* fill = s.path({"spPr", "solidFill"})) {
      const auto c = drawing::dml_color(*fill, theme);
      const std::size_t position = chart.series.size();
      // Theme index 4 is accent1, so this recognises the untinted accent the writer gives by
      // default: position 7 expects 4 + 7 % 6 = 5, accent2. Leaving the colour unset then keeps it
      // a default, which for a treemap or sunburst also keeps the per-point colours on the next
      // write.
      if (!(c && c->is_theme() && c->tint() == 0 && c->theme_index() == 4 + position % 6)) series.color = c;
    }
    if (const xml::El* st = s.path({"layoutPr", "statistics"});
        st && st->attr("quartileMethod") == std::optional<std::string_view>("inclusive"))
      series.quartiles = f::QuartileMethod::Inclusive;
    // The model has one flag for the chart, so a single series showing values turns labels on for
    // all when written again.
    if (const xml::El* vis = s.path({"dataLabels", "visibility"}); vis && vis->attr_bool("value").value_or(false))
      chart.data_labels = true;
    chart.series.push_back(std::move(series));
  }
  // Reached when the region has no series or only skipped Pareto lines.
  if (chart.series.empty()) return std::nullopt;

  if (const xml::El* legend = chart_el.child("legend")) {
    chart.legend = chart::legend_from_letters(legend->attr("pos").value_or(""));
  } else {
    chart.legend = f::LegendPos::None;
  }
  if (const xml::El* tx = chart_el.path({"title", "tx"})) chart.title = text(*tx);
  // The first axis with each id settles that title, even when it has none; a repeat is ignored.
  // Gridlines are taken from any axis, though the writer puts them on the value axis alone.
  bool x_seen = false, y_seen = false;
  for (const xml::El& axis : plot.kids("axis")) {
    if (axis.child("majorGridlines")) chart.gridlines = true;
    const std::string_view id = axis.attr("id").value_or("");
    const xml::El* tx = axis.path({"title", "tx"});
    if (id == "0" && !x_seen) {
      x_seen = true;
      if (tx) chart.x_title = text(*tx);
    } else if (id == "1" && !y_seen) {
      y_seen = true;
      if (tx) chart.y_title = text(*tx);
    }
  }
  chart.style = 2;
  return chart;
}

}  // namespace quarn_xlsx::chartex
