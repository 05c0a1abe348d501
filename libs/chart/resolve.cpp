/*
 * Turns a chart model and its workbook into plain drawing data: values, names, colours, labels and
 * axis settings. resolve is the hub and handles one series at a time: it evaluates the references
 * through eval_list_in, drops hidden positions, and lays over the result what the chart's kept XML
 * pieces say. Those pieces are read without building a tree: next_tag finds where a tag starts,
 * element_at cuts out its text, and attr_after or child_val reads a value from it. The views these
 * return point into the piece. Missing or unreadable settings leave defaults in place instead of
 * failing.
 */
#include "chart/resolve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "calc/recalc/evaluate.h"
#include "chart/fill.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "model/features/chart_colors.h"
#include "model/style/scheme.h"
#include "model/workbook.h"
#include "numfmt/format.h"
#include "numfmt/parse_cache.h"
#include "xml/reader.h"
#include "xml/refs.h"

namespace quarn_chart::resolve {
namespace {

namespace f = quarn_model::features;
namespace uc = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::style::Color;
using quarn_model::style::Theme;

// A model colour carries no alpha, so it is set to full here; partial opacity comes from
// color_from.
Rgba opaque(quarn_model::style::Rgb c) { return Rgba{c.r, c.g, c.b, 255}; }

// A model colour, or none for Auto (the caller's default applies).
std::optional<Rgba> color_of(const std::optional<Color>& c, const Theme& theme) {
  // Auto and a colour that does not resolve both give none, so callers add their own default with
  // value_or.
  if (!c || c->is_auto()) return std::nullopt;
  const auto rgb = c->resolve(theme);
  if (!rgb) return std::nullopt;
  return opaque(*rgb);
}

// Null past the last sheet, which is how the functions below notice an index that names no sheet.
const quarn_model::sheet::Sheet* sheet_at(const Workbook& wb, std::size_t i) {
  return i < wb.sheet_count() ? wb.sheet(i) : nullptr;
}

std::optional<std::size_t> sheet_named(const Workbook& wb, std::string_view name) {
  for (std::size_t i = 0; i < wb.sheet_count(); ++i)
    if (uc::eq_ignore_ascii_case(wb.sheet(i)->name, name)) return i;
  return std::nullopt;
}

// The number format code that applies at a cell: its own format, else its
// row's, else its column's.
const std::string& format_at(const Workbook& wb, std::size_t sheet, CellRef cell) {
  // The sheet must exist, since the pointer is used untested. Callers either look it up first or
  // hold values that could only have come from an existing sheet.
  return wb.styles.get(sheet_at(wb, sheet)->style_id(cell.row, cell.col)).num_fmt.code();
}

// Flattens an array into its elements in stored order and silently drops what passes kMaxValues,
// so a huge range cannot grow the list without bound.
void push_capped(std::vector<Value>& out, const Value& v) {
  if (out.size() >= kMaxValues) return;
  if (!v.is_array()) {
    out.push_back(v);
    return;
  }
  for (const Value& e : v.as_array().data()) {
    if (out.size() >= kMaxValues) return;
    out.push_back(e);
  }
}

// The pieces of "(a,b,...)" split at top-level commas outside quotes; none
// when the parentheses do not balance.
std::optional<std::vector<std::string_view>> union_pieces(std::string_view inner) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  bool quoted = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A doubled quote inside a sheet name toggles twice and leaves the state as it was. In
    // A1,'x,y'!B1 the comma between the quotes is skipped, giving the pieces A1 and 'x,y'!B1.
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      // A closing parenthesis with no opening one before it means the outer pair the caller
      // stripped did not belong together, as in (A1)+(B1).
      if (--depth < 0) return std::nullopt;
    } else if (!quoted && depth == 0 && c == ',') {
      pieces.push_back(inner.substr(from, i - from));
      from = i + 1;
    }
  }
  pieces.push_back(inner.substr(from));
  return pieces;
}

std::string series_default_name(std::size_t i) { return fmt::format("Series{}", i + 1); }

// Decides whether a series name is to be evaluated or taken as plain text. A bare reference is not
// enough: it needs a leading equals sign or a sheet prefix, so a series called Q1 keeps its text
// instead of showing that cell. Defined names count too, looked up from this sheet or from the
// sheet that qualifies them.
bool evaluates_as_name(const Workbook& wb, std::size_t sheet, std::string_view t) {
  if (t.starts_with('=')) return true;
  if (t.find('!') != std::string_view::npos && parse_ref(wb, sheet, t)) return true;
  if (wb.name(t, sheet)) return true;
  const auto split = quarn_core::addr::split_sheet(t);
  if (!split.sheet) return false;
  const auto named = sheet_named(wb, *split.sheet);
  return named && wb.name(split.rest, *named);
}

// The name a series gives itself; none when it gives none or an empty one.
std::optional<std::string> series_name(const Workbook& wb, std::size_t sheet, const std::optional<std::string>& text) {
  const std::string_view t = text ? uc::trim(*text) : std::string_view();
  if (t.empty()) return std::nullopt;
  std::string name;
  if (evaluates_as_name(wb, sheet, t)) {
    std::size_t pieces = 0;
    for (const Value& v : eval_list_in(wb, sheet, t, 0)) {
      std::string piece = value_text(v);
      if (piece.empty()) continue;
      // Empty pieces are skipped before the count, so the limit applies to texts that show. Cells
      // holding North, nothing and Sales give North Sales.
      if (pieces++ == kMaxNamePieces) break;
      if (!name.empty()) name.push_back(' ');
      name += piece;
    }
  } else if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    const std::string_view inner = t.substr(1, t.size() - 2);
    // A doubled quote stands for one: the first is copied and the second skipped, so "a""b" gives
    // a"b.
    for (std::size_t k = 0; k < inner.size(); ++k) {
      name.push_back(inner[k]);
      if (inner[k] == '"' && k + 1 < inner.size() && inner[k + 1] == '"') ++k;
    }
  } else {
    name = std::string(t);
  }
  // A name that evaluates to nothing counts as none, and resolve then uses the numbered default.
  if (name.empty()) return std::nullopt;
  return name;
}

bool scatter_like(f::ChartKind k) {
  return k == f::ChartKind::Scatter || k == f::ChartKind::ScatterLines || k == f::ChartKind::Bubble;
}

// labels has one entry per position. levels holds the outer levels from the nearest to the labels
// outward, each as long as labels.
struct Categories {
  std::vector<std::string> labels;
  std::vector<std::vector<std::string>> levels;
};

// The label of the k-th category value of a range: numbers in the format
// of their cell.
std::string label(const Workbook& wb, const std::optional<std::pair<std::size_t, RangeRef>>& r, std::size_t k,
                  const Value& v) {
  if (!r || !v.is_number()) return value_text(v);
  const RangeRef& range = r->second;
  // Values are listed row by row, so k splits into a row and a column: in B2:C4 the width is 2,
  // and k = 3 gives row offset 1 and column offset 1, which is C3.
  const std::uint64_t w = static_cast<std::uint64_t>(range.end.col) - range.start.col + 1;
  const std::uint64_t row = range.start.row + k / w, col = range.start.col + k % w;
  // An index that lands past the sheet's last row or column has no cell to take a format from.
  if (row > quarn_core::addr::kLastRow || col > quarn_core::addr::kLastCol) return value_text(v);
  const std::string& code =
      format_at(wb, r->first, CellRef{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)});
  if (uc::eq_ignore_ascii_case(code, "General")) return value_text(v);
  return quarn_numfmt::format_value(v, quarn_numfmt::parse_cache::get(code), wb.date_system).text;
}

// Splits a category range of several columns or rows into the labels and their outer levels, or
// gives a flat list when it has a single line or its grid is incomplete. s.categories must be set,
// which resolve tests before the call. With A2:B4 beside values in C2:C4, column B gives the
// labels and column A the one outer level.
Categories category_table(const Workbook& wb, std::size_t sheet, const f::Series& s) {
  Categories out;
  const std::vector<Value> values = eval_list_in(wb, sheet, *s.categories, 0);
  const auto r = parse_ref(wb, sheet, *s.categories);
  std::vector<std::string> labels;
  labels.reserve(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) labels.push_back(label(wb, r, k, values[k]));

  std::size_t n = 1;
  bool across = false;  // the values run across a row
  std::uint64_t w = 0, h = 0;
  if (r && !r->second.is_whole_rows() && !r->second.is_whole_cols()) {
    w = static_cast<std::uint64_t>(r->second.end.col) - r->second.start.col + 1;
    h = static_cast<std::uint64_t>(r->second.end.row) - r->second.start.row + 1;
    // The grid is indexed only when all its cells came back. A list cut short by kMaxValues would
    // be read past its end, so it stays flat.
    if (values.size() == w * h) {
      // The values decide the direction: three rows by one column means the positions run down.
      // The shape of the category range itself decides only when the values are not a plain range.
      if (const auto vr = parse_ref(wb, sheet, s.values)) {
        const auto vw = static_cast<std::uint64_t>(vr->second.end.col) - vr->second.start.col + 1;
        const auto vh = static_cast<std::uint64_t>(vr->second.end.row) - vr->second.start.row + 1;
        across = vh < vw;
      } else {
        across = w > h;
      }
      n = static_cast<std::size_t>(across ? h : w);
    }
  }
  if (n < 2) {
    out.labels = std::move(labels);
    return out;
  }
  // Label of level `line` (a column, or a row when across) at position p.
  const auto at = [&](std::uint64_t line, std::uint64_t p) -> std::string& {
    return labels[static_cast<std::size_t>(across ? line * w + p : p * w + line)];
  };
  const std::uint64_t positions = across ? w : h;
  const std::uint64_t last = n - 1;
  out.labels.reserve(static_cast<std::size_t>(positions));
  // Strings are moved out, so a line can be read just once: the labels take the last line and the
  // loop below takes the ones before it.
  for (std::uint64_t p = 0; p < positions; ++p) out.labels.push_back(std::move(at(last, p)));
  // With more than kMaxLevels outer lines, those farthest from the labels are left out.
  const std::uint64_t outer = std::min<std::uint64_t>(n - 1, kMaxLevels);
  for (std::uint64_t k = 1; k <= outer; ++k) {
    std::vector<std::string> level;
    level.reserve(static_cast<std::size_t>(positions));
    for (std::uint64_t p = 0; p < positions; ++p) level.push_back(std::move(at(last - k, p)));
    out.levels.push_back(std::move(level));
  }
  return out;
}

}  // namespace

// Reads a range together with its sheet, ignoring leading equals signs. When the text names no
// sheet, the given index is handed back unchecked, so a caller that needs the sheet has to look it
// up.
std::optional<std::pair<std::size_t, RangeRef>> parse_ref(const Workbook& wb, std::size_t sheet, std::string_view text) {
  std::string_view t = uc::trim(text);
  while (t.starts_with('=')) t.remove_prefix(1);
  t = uc::trim(t);
  std::size_t target = sheet;
  if (const auto split = quarn_core::addr::split_sheet(t); split.sheet) {
    const auto named = sheet_named(wb, *split.sheet);
    // An unknown sheet name fails the whole reference; falling back to the given sheet would read
    // other cells than the text names.
    if (!named) return std::nullopt;
    target = *named;
    t = split.rest;
  }
  const auto range = RangeRef::parse(t);
  if (!range) return std::nullopt;
  return std::pair{target, *range};
}

// Evaluates a reference or formula to a flat list. Blanks and errors keep their places, because
// callers match lists by index. A union such as (A1:A2,C1) is split and its pieces evaluated in
// turn, giving three values; other text goes to the evaluator whole.
std::vector<Value> eval_list_in(const Workbook& wb, std::size_t sheet, std::string_view text, std::size_t depth) {
  const std::string_view t = uc::trim(text);
  std::vector<Value> out;
  if (t.empty()) return out;
  // Pieces may be unions themselves, hence the recursion. Past kMaxUnionDepth the text is no
  // longer split, which bounds the stack for deeply nested input.
  if (depth <= kMaxUnionDepth && t.size() > 1 && t.front() == '(' && t.back() == ')') {
    const auto pieces = union_pieces(t.substr(1, t.size() - 2));
    // One piece is just an expression in parentheses, which the evaluator takes as it stands.
    if (pieces && pieces->size() >= 2) {
      for (std::string_view piece : *pieces) {
        if (out.size() >= kMaxValues) break;
        for (const Value& v : eval_list_in(wb, sheet, piece, depth + 1)) push_capped(out, v);
      }
      return out;
    }
  }
  // With no sheet to evaluate on, the result is an empty list, not an error.
  if (!sheet_at(wb, sheet)) return out;
  push_capped(out, quarn_calc::recalc::evaluate(wb, sheet, 0, 0, t));
  return out;
}

// Text, errors, blanks and numbers that are not finite become empty entries instead of being left
// out, so index k still means position k.
Values nums(const Workbook& wb, std::size_t sheet, std::string_view text) {
  Values out;
  for (const Value& v : eval_list_in(wb, sheet, text, 0))
    out.push_back(v.is_number() && std::isfinite(v.as_number()) ? std::optional<double>(v.as_number()) : std::nullopt);
  return out;
}

std::string value_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty: return {};
    case Value::Kind::Number: return quarn_core::numtext::number_to_text(v.as_number());
    case Value::Kind::Text: return std::string(v.as_text());
    case Value::Kind::Bool: return v.as_bool() ? "TRUE" : "FALSE";
    case Value::Kind::Error: return std::string(quarn_core::value::error_text(v.as_error()));
    case Value::Kind::Array: {
      const auto data = v.as_array().data();
      // An array is shown by its first element; the size is tested first because front needs one.
      if (v.as_array().rows() == 0 || v.as_array().cols() == 0 || data.empty()) return {};
      return value_text(data.front());
    }
  }
  return {};
}

Rgba series_color(const Theme& theme, std::uint32_t style, std::size_t index, std::size_t count) {
  return opaque(f::default_series_rgb(theme, style, index, count));
}

std::vector<Rgba> default_palette(const Theme& theme, std::uint32_t style, std::size_t n) {
  std::vector<Rgba> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(series_color(theme, style, i, n));
  return out;
}

namespace {

// The whole text has to be a number: 12pt gives none, and so does a leading space or plus sign.
// std::from_chars ignores the locale but accepts inf and nan, so callers still test the result for
// being finite or in range.
std::optional<double> parse_f(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

using quarn_xml::Event;

// The next start tag, as the tokenizer reads it: Start or Empty, or Eof
// at the end or at markup it cannot read.
Event next_start(quarn_xml::Reader& r) {
  // A read error ends the scan just like the end of the text, so a damaged piece still yields what
  // stands before the damage.
  for (Event ev = r.next(); ev != Event::Eof && ev != Event::Error; ev = r.next())
    if (ev == Event::Start || ev == Event::Empty) return ev;
  return Event::Eof;
}

// Prefixes are ignored, so c:pt and pt are the same tag to the searches below.
std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The value of the attribute `name` of the tag just read, as written
// between its quotes.
std::optional<std::string_view> attr_of(const quarn_xml::Reader& r, std::string_view name) {
  quarn_xml::RawAttr a;
  // Attribute names are compared whole, prefix included, unlike tag names.
  for (quarn_xml::AttrCursor c = r.attrs(); c.next(a);)
    if (a.name == name) return a.value;
  return std::nullopt;
}

// The value of the attribute `name` in the first tag from `at` on.
std::optional<std::string_view> attr_after(std::string_view xml, std::size_t at, std::string_view name) {
  // The npos of a failed search also ends here, since it lies past any size.
  if (at >= xml.size()) return std::nullopt;
  quarn_xml::Reader r(xml.substr(at));
  return next_start(r) == Event::Eof ? std::nullopt : attr_of(r, name);
}

// Where the next start tag of that local name starts, at `at` or after it
// (comments, CDATA and processing instructions skipped).
std::size_t next_tag(std::string_view xml, std::string_view local, std::size_t at) {
  if (at >= xml.size()) return std::string_view::npos;
  quarn_xml::Reader r(xml.substr(at));
  // The reader counts offsets from the start of the cut text, so at is added back. Callers that
  // search on from at + 1 leave out the opening bracket, which keeps the same tag from being found
  // again.
  while (next_start(r) != Event::Eof)
    if (local_name(r.name()) == local) return at + r.offset();
  return std::string_view::npos;
}

// The text of the element of that local name starting at `at`, up to its
// own end tag (the end of the text if it has none).
std::string_view element_at(std::string_view xml, std::size_t at, std::string_view local) {
  if (at >= xml.size()) return {};
  quarn_xml::Reader r(xml.substr(at));
  // A self-closing tag has no end tag to look for, so the element ends with the tag.
  if (next_start(r) == Event::Empty) return xml.substr(at, r.end());
  for (std::size_t depth = 1;;) {
    const Event ev = r.next();
    if (ev == Event::Eof || ev == Event::Error) return xml.substr(at);
    if (ev != Event::Start && ev != Event::End) continue;
    if (local_name(r.name()) != local) continue;
    // Only tags of the same local name change the depth, so an element nested in one of its own
    // name does not end the outer one early.
    depth = ev == Event::Start ? depth + 1 : depth - 1;
    if (depth == 0) return xml.substr(at, r.end());
  }
}

// The first colour element at `from` or after it (srgbClr, schemeClr,
// prstClr, …), with its transforms, resolved under the theme; callers pass
// the element that holds it.
std::optional<Rgba> color_from(std::string_view xml, std::size_t from, const quarn_model::style::Theme& theme) {
  if (from >= xml.size()) return std::nullopt;
  quarn_xml::Reader r(xml.substr(from));
  while (next_start(r) != Event::Eof) {
    const std::string_view local = local_name(r.name());
    std::vector<quarn_model::style::XmlAttr> attrs;
    quarn_xml::RawAttr a;
    for (quarn_xml::AttrCursor c = r.attrs(); c.next(a);) attrs.emplace_back(local_name(a.name), a.value);
    const auto base = quarn_model::style::dml_base(local, attrs);
    // Elements that are not colours are passed over, so the search goes on into wrappers until
    // dml_base knows one.
    if (!base) continue;
    quarn_model::style::DmlColor color{*base, {}};
    const std::size_t at = from + r.offset();
    quarn_xml::Reader inner(element_at(xml, at, local));
    next_start(inner);  // the colour element itself
    // Nested tags are collected as transforms in file order; a tag that read does not recognise is
    // ignored.
    while (next_start(inner) != Event::Eof)
      if (auto t = quarn_model::style::ColorTransform::read(local_name(inner.name()), attr_of(inner, "val")))
        color.transforms.push_back(*t);
    const auto t = color.resolve(theme);
    // Alpha is a fraction here: 0.5 becomes 127.5, which lround takes to 128.
    return Rgba{t.rgb.r, t.rgb.g, t.rgb.b, static_cast<std::uint8_t>(std::lround(t.alpha * 255))};
  }
  return std::nullopt;
}

std::optional<Rgba> solid_color(std::string_view xml, const quarn_model::style::Theme& theme) {
  const std::size_t fill = next_tag(xml, "solidFill", 0);
  if (fill == std::string_view::npos) return std::nullopt;
  // The search is kept inside the solidFill element, so a colour that belongs to a later element
  // is not taken for the fill.
  return color_from(element_at(xml, fill, "solidFill"), 0, theme);
}

// The shape's outline as a line style; none without an outline element.
std::optional<LineStyle> line_style(std::string_view shape, const quarn_model::style::Theme& theme) {
  const std::size_t ln = next_tag(shape, "ln", 0);
  if (ln == std::string_view::npos) return std::nullopt;
  const std::string_view body = element_at(shape, ln, "ln");
  LineStyle out;
  // Widths are in EMU, 12700 to a point, so 19050 gives 1.5. Zero, negative and unreadable widths
  // leave the default of LineStyle, and 20 points is the most.
  if (const auto w = attr_after(body, 0, "w"))
    if (const auto emu = parse_f(*w); emu && std::isfinite(*emu) && *emu > 0)
      out.width = static_cast<float>(std::min(*emu / 12700.0, 20.0));
  if (const auto c = solid_color(body, theme)) out.color = *c;
  // An outline switched off is returned as a style with zero alpha, so a caller can tell it from a
  // shape that has no outline element.
  if (next_tag(body, "noFill", 0) != std::string_view::npos && next_tag(body, "solidFill", 0) == std::string_view::npos)
    out.color.a = 0;
  if (const std::size_t d = next_tag(body, "prstDash", 0); d != std::string_view::npos)
    if (const auto v = attr_after(body, d, "val")) out.dashed = *v != "solid";
  return out;
}

// What a kept series shape says beyond its colour: the opacity of its own
// fill (what stands before its outline), its outline's colour, or that it
// has none.
void series_shape(std::string_view shape, const Theme& theme, SeriesData& d) {
  // The fill is looked for only in front of ln; otherwise the outline's colour would recolour a
  // series whose shape has no solid fill. Without an ln, npos makes substr take the whole shape.
  const std::size_t ln = next_tag(shape, "ln", 0);
  if (const auto fill = solid_color(shape.substr(0, ln), theme)) d.color = *fill;
  if (ln == std::string_view::npos) return;
  const std::string_view line = element_at(shape, ln, "ln");
  if (const auto c = solid_color(line, theme))
    d.line_color = *c;
  else if (next_tag(line, "noFill", 0) != std::string_view::npos)
    d.line_off = true;
}

// The value of a child element's val attribute, e.g. errValType.
std::optional<std::string_view> child_val(std::string_view xml, std::string_view local) {
  // Looks at any depth, not just at direct children, and takes the first match in document order.
  const std::size_t at = next_tag(xml, local, 0);
  return at == std::string_view::npos ? std::nullopt : attr_after(xml, at, "val");
}

// The points of a literal or cached number list ("<c:pt idx=..><c:v>..").
Values listed_points(std::string_view xml) {
  Values out;
  for (std::size_t at = next_tag(xml, "pt", 0); at != std::string_view::npos; at = next_tag(xml, "pt", at + 1)) {
    const auto idx = attr_after(xml, at, "idx");
    const auto i = idx ? parse_f(*idx) : std::nullopt;
    // Written as !(x >= 0) so that NaN is refused too. The upper bound keeps a stray index from
    // forcing a huge resize.
    if (!i || !(*i >= 0) || *i >= static_cast<double>(kMaxValues)) continue;
    const std::size_t v = next_tag(xml, "v", at);
    // No v from here on means none for the later points either, so the scan stops.
    if (v == std::string_view::npos) break;
    const std::size_t from = xml.find('>', v), to = xml.find('<', v + 1);
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) continue;
    const auto n = parse_f(uc::trim(xml.substr(from + 1, to - from - 1)));
    const auto k = static_cast<std::size_t>(*i);
    // Points may be missing or out of order: indices 0 and 2 give three entries with the middle
    // one empty, and a repeated index overwrites the earlier one.
    if (out.size() <= k) out.resize(k + 1);
    out[k] = n && std::isfinite(*n) ? n : std::nullopt;
  }
  return out;
}

// A custom amount list: the cells its reference names, else what the file
// cached or spelled out.
Values custom_values(std::string_view xml, const Workbook& wb, std::size_t sheet) {
  if (xml.empty()) return {};
  if (const std::size_t f = next_tag(xml, "f", 0); f != std::string_view::npos) {
    const std::size_t from = xml.find('>', f), to = xml.find('<', f + 1);
    if (from != std::string_view::npos && to != std::string_view::npos && to > from) {
      const std::string formula = quarn_xml::decoded(xml.substr(from + 1, to - from - 1));
      // Cells win over the listed points only when the text parses as a reference and yields
      // values; in other cases the cached list below is used.
      if (parse_ref(wb, sheet, formula))
        if (Values own = nums(wb, sheet, formula); !own.empty()) return own;
    }
  }
  return listed_points(xml);
}

// The kept piece of that key, or empty.
std::string_view look_piece(const f::Chart& chart, std::string_view key) {
  // The view points into the chart, so the chart must outlive it. An absent piece and an empty one
  // look the same, which suits the searches, since they find nothing in either.
  if (!chart.look.pieces) return {};
  for (const f::ChartLookPiece& p : *chart.look.pieces)
    if (p.key == key) return p.xml;
  return {};
}

// A number of a child's val attribute, when it is finite.
std::optional<double> child_number(std::string_view xml, std::string_view local) {
  const auto v = child_val(xml, local);
  const auto n = v ? parse_f(*v) : std::nullopt;
  return n && std::isfinite(*n) ? n : std::nullopt;
}

// What the kept pieces of the axis `which` ("x", "y", "y2") fix: its
// bounds and step, and the format of its labels unless that is linked to
// the source cells.
AxisLook axis_look(const f::Chart& chart, std::string_view which) {
  AxisLook out;
  // Keys are the axis name plus the setting, as in y2.scaling or x.numFmt.
  const std::string key(which);
  const std::string_view scaling = look_piece(chart, key + ".scaling");
  out.fixed.min = child_number(scaling, "min");
  out.fixed.max = child_number(scaling, "max");
  out.fixed.major = child_number(look_piece(chart, key + ".majorUnit"), "majorUnit");
  const std::string_view format = look_piece(chart, key + ".numFmt");
  const auto linked = attr_after(format, 0, "sourceLinked");
  const auto code = attr_after(format, 0, "formatCode");
  // A missing sourceLinked counts as not linked, so a format code given alone is used.
  if (code && !code->empty() && !(linked && (*linked == "1" || *linked == "true")))
    out.format = quarn_xml::decoded(*code);
  return out;
}

// The text of a kept title element: a line per paragraph of its rich
// text, the runs' texts joined; else its cached cell text. None when empty.
std::optional<std::string> title_text(std::string_view title) {
  std::string out;
  bool in_text = false, cached = false, any_paragraph = false;
  quarn_xml::Reader r(title);
  for (Event ev = r.next(); ev != Event::Eof && ev != Event::Error; ev = r.next()) {
    const std::string_view local = ev == Event::Start || ev == Event::Empty || ev == Event::End
                                       ? local_name(r.name())
                                       : std::string_view();
    if (ev == Event::Start && local == "p") {
      // The break goes in front of each paragraph but the first, so the paragraphs North and South
      // give two lines with no break after the second.
      if (any_paragraph) out += '\n';
      any_paragraph = true;
    }
    if (ev == Event::Start && local == "strCache") cached = true;
    // A t counts anywhere, a v only once a strCache has opened, so a v outside cached text does
    // not end up in the title.
    if (ev == Event::Start && (local == "t" || (cached && local == "v"))) in_text = true;
    if (ev == Event::End && (local == "t" || local == "v")) {
      in_text = false;
      if (local == "v" && cached) break;  // the first cached point
    }
    if (in_text && (ev == Event::Text || ev == Event::CData)) out += ev == Event::Text ? quarn_xml::decoded(r.content()) : std::string(r.content());
    // The reader hands over an entity as an event of its own with just its name, so it is given
    // back its ampersand and semicolon before decoding. The text on both sides then joins up: A,
    // amp and B give A&B.
    if (in_text && ev == Event::Ref) out += quarn_xml::decoded(fmt::format("&{};", r.name()));
  }
  if (uc::trim(out).empty()) return std::nullopt;
  return out;
}

// A pie's first slice angle, as the kept group settings give it.
float first_slice_angle(const f::Chart& chart) {
  if (!chart.look.pieces) return 0;
  for (const f::ChartLookPiece& p : *chart.look.pieces) {
    // The setting is kept either under a key of its own or in the tail of a group, so both are
    // searched.
    if (p.key != "grp.firstSliceAng" && !(p.key.starts_with("group/") && p.key.ends_with("/tail"))) continue;
    const std::size_t at = next_tag(p.xml, "firstSliceAng", 0);
    if (at == std::string_view::npos) continue;
    const auto v = attr_after(p.xml, at, "val");
    const auto deg = v ? parse_f(*v) : std::nullopt;
    // A value outside 0 to 360 is passed over and the next piece tried; 0 stands when none fits.
    if (deg && std::isfinite(*deg) && *deg >= 0 && *deg <= 360) return static_cast<float>(*deg);
  }
  return 0;
}

}  // namespace

namespace {
// The fill of a kept shape-properties element beyond a flat colour.
Paint paint_of(std::string_view shape, const Theme& theme) {
  // The pattern is read only when there is no gradient, so a Paint made here holds at most one of
  // them.
  Paint out;
  out.gradient = gradient_fill(shape, theme);
  if (!out.gradient) out.pattern = pattern_fill(shape, theme);
  return out;
}
}  // namespace

// Gives one flat colour per dPt that has a usable index and a colour, sorted by index. Other
// points get no entry, so the list has to be looked up by index and not by place.
std::vector<std::pair<std::size_t, Rgba>> point_colors(std::string_view points, const quarn_model::style::Theme& theme) {
  std::vector<std::pair<std::size_t, Rgba>> out;
  for (std::size_t at = next_tag(points, "dPt", 0); at != std::string_view::npos && out.size() < kMaxValues;) {
    const std::size_t next = next_tag(points, "dPt", at + 1);
    // The element's own text: up to the next point.
    std::string_view one = points.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    // Moved on before the checks below, so an element skipped with continue cannot hold the loop
    // in place.
    at = next;
    if (one.size() > 1 && one[1] == '/') continue;
    const std::size_t idx = next_tag(one, "idx", 0);
    const auto v = idx == std::string_view::npos ? std::nullopt : attr_after(one, idx, "val");
    const auto n = v ? parse_f(*v) : std::nullopt;
    if (!n || !(*n >= 0) || *n >= static_cast<double>(kMaxValues)) continue;
    // A gradient or pattern stands as its flat colour.
    if (const std::size_t sp = next_tag(one, "spPr", 0); sp != std::string_view::npos)
      if (const Paint paint = paint_of(element_at(one, sp, "spPr"), theme); !paint.empty()) {
        out.emplace_back(static_cast<std::size_t>(*n), fill::flat(paint, Rgba{}));
        continue;
      }
    if (const auto c = solid_color(one, theme)) out.emplace_back(static_cast<std::size_t>(*n), *c);
  }
  // The sort is stable, so entries with the same index keep their file order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<Gradient> gradient_fill(std::string_view shape, const quarn_model::style::Theme& theme) {
  const std::size_t grad = next_tag(shape, "gradFill", 0);
  const std::size_t solid = next_tag(shape, "solidFill", 0);
  // The first fill in the text counts as the shape's own. A gradFill that follows a solidFill is
  // taken to belong to something later, such as the outline.
  if (grad == std::string_view::npos || (solid != std::string_view::npos && solid < grad)) return std::nullopt;
  Gradient out;
  const std::size_t end = next_tag(shape, "gradFill", grad + 1);
  const std::string_view body = shape.substr(grad, end == std::string_view::npos ? std::string_view::npos : end - grad);
  for (std::size_t at = next_tag(body, "gs", 0); at != std::string_view::npos; at = next_tag(body, "gs", at + 1)) {
    if (at + 1 < body.size() && body[at + 1] == '/') continue;
    const auto pos = attr_after(body, at, "pos");
    const auto p = pos ? parse_f(*pos) : std::nullopt;
    if (!p || !std::isfinite(*p)) continue;
    // A stop's text ends where the next stop starts. It is wrapped in a solidFill below because
    // solid_color reads a colour only inside one.
    const std::size_t close = next_tag(body, "gs", at + 1);
    // A stop's colour, read as a solid fill's.
    const std::string one = "<solidFill>" + std::string(body.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at));
    // Positions are in thousandths of a percent, so 50000 becomes 0.5; those out of range are
    // moved to the nearer end.
    if (const auto c = solid_color(one, theme))
      out.stops.emplace_back(static_cast<float>(std::clamp(*p / 100000.0, 0.0, 1.0)), *c);
    // The limit applies before the sort, so it keeps the first sixteen readable stops in file
    // order.
    if (out.stops.size() >= 16) break;
  }
  // One colour makes no gradient; returning none lets paint_of go on to look for a pattern.
  if (out.stops.size() < 2) return std::nullopt;
  std::stable_sort(out.stops.begin(), out.stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A path gradient spreads from the middle of its fill-to rectangle.
  if (const std::size_t path = next_tag(body, "path", 0); path != std::string_view::npos) {
    out.radial = true;
    const std::size_t rect = next_tag(body, "fillToRect", path);
    const auto inset = [&](std::string_view side) {
      const auto v = rect == std::string_view::npos ? std::nullopt : attr_after(body, rect, side);
      const auto n = v ? parse_f(*v) : std::nullopt;
      return n && std::isfinite(*n) ? std::clamp(*n / 100000.0, -1.0, 2.0) : 0.0;
    };
    // The centre is midway between the left edge l and the right edge 1 - r. Insets of 0.5 and 0.5
    // give 0.5, insets of 1 and 0 give (1 + 1 - 0) / 2 = 1, and a missing rectangle gives the
    // middle.
    out.cx = static_cast<float>(std::clamp((inset("l") + 1 - inset("r")) / 2, 0.0, 1.0));
    out.cy = static_cast<float>(std::clamp((inset("t") + 1 - inset("b")) / 2, 0.0, 1.0));
    return out;
  }
  // Angles come in sixty-thousandths of a degree, so 5400000 gives 90. fmod keeps the sign, so a
  // negative angle stays negative.
  if (const std::size_t lin = next_tag(body, "lin", 0); lin != std::string_view::npos)
    if (const auto ang = attr_after(body, lin, "ang"))
      if (const auto a = parse_f(*ang); a && std::isfinite(*a)) out.angle = static_cast<float>(std::fmod(*a / 60000.0, 360.0));
  return out;
}

std::optional<Pattern> pattern_fill(std::string_view shape, const quarn_model::style::Theme& theme) {
  const std::size_t patt = next_tag(shape, "pattFill", 0);
  if (patt == std::string_view::npos) return std::nullopt;
  // The earliest fill element decides: a pattern after another fill is not taken as the shape's
  // own, while a fill that comes later, such as the outline's, does not matter.
  for (std::string_view other : {"solidFill", "gradFill", "noFill", "blipFill"})
    if (const std::size_t o = next_tag(shape, other, 0); o != std::string_view::npos && o < patt) return std::nullopt;
  const std::string_view body = element_at(shape, patt, "pattFill");
  Pattern out;
  // A missing prst reads as pct5 and a missing or unreadable fgClr as opaque black, while bg keeps
  // the default of Pattern.
  out.preset = std::string(attr_after(body, 0, "prst").value_or("pct5"));
  out.fg = Rgba{0, 0, 0, 255};
  if (const std::size_t fg = next_tag(body, "fgClr", 0); fg != std::string_view::npos)
    if (const auto c = color_from(element_at(body, fg, "fgClr"), 0, theme)) out.fg = *c;
  if (const std::size_t bg = next_tag(body, "bgClr", 0); bg != std::string_view::npos)
    if (const auto c = color_from(element_at(body, bg, "bgClr"), 0, theme)) out.bg = *c;
  return out;
}

// Reads at most two errBars elements, each into its own entry. The workbook is needed because
// custom amounts may name cells and outline colours may come from the theme.
std::vector<ErrorBars> error_bars(std::string_view xml, const Workbook& wb, std::size_t sheet) {
  std::vector<ErrorBars> out;
  const quarn_model::style::Theme& theme = wb.theme;
  for (std::size_t at = next_tag(xml, "errBars", 0); at != std::string_view::npos && out.size() < 2;) {
    const std::string_view one = element_at(xml, at, "errBars");
    // Goes on after the whole element, and by at least one character, so that the same tag cannot
    // come up again.
    at = next_tag(xml, "errBars", at + std::max<std::size_t>(one.size(), 1));
    ErrorBars e;
    e.along_x = child_val(one, "errDir") == std::optional<std::string_view>("x");
    const std::string_view type = child_val(one, "errBarType").value_or("both");
    // Both sides are stated as exclusions, so that both, a missing type and an unknown one all
    // draw the two sides.
    e.plus = type != "minus";
    e.minus = type != "plus";
    const std::string_view kind = child_val(one, "errValType").value_or("fixedVal");
    e.amount = kind == "percentage" ? ErrorBars::Amount::Percent
               : kind == "stdDev"   ? ErrorBars::Amount::StdDev
               : kind == "stdErr"   ? ErrorBars::Amount::StdErr
               : kind == "cust"     ? ErrorBars::Amount::Custom
                                    : ErrorBars::Amount::Fixed;
    e.cap = !(child_val(one, "noEndCap") == std::optional<std::string_view>("1") ||
              child_val(one, "noEndCap") == std::optional<std::string_view>("true"));
    // A negative or unreadable amount leaves the default value, and the cap keeps the number clear
    // of the largest double.
    if (const auto v = child_val(one, "val"))
      if (const auto n = parse_f(*v); n && std::isfinite(*n) && *n >= 0) e.value = std::min(*n, 1e300);
    if (e.amount == ErrorBars::Amount::Custom) {
      // The two sides are read apart, since each may name its own cells; a side without an element
      // gets an empty list.
      const std::size_t p = next_tag(one, "plus", 0), m = next_tag(one, "minus", 0);
      e.plus_values = custom_values(p == std::string_view::npos ? std::string_view() : element_at(one, p, "plus"), wb, sheet);
      e.minus_values = custom_values(m == std::string_view::npos ? std::string_view() : element_at(one, m, "minus"), wb, sheet);
    }
    if (const std::size_t sp = next_tag(one, "spPr", 0); sp != std::string_view::npos)
      if (const auto line = line_style(element_at(one, sp, "spPr"), theme)) {
        e.color = line->color;
        e.width = line->width;
        e.dashed = line->dashed;
      }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<LabelSpec> label_spec(std::string_view xml) {
  // The series-wide settings: what stands outside the single points' dLbl.
  std::string own;
  // Copies only the text between the dLbl elements, so that the searches in own cannot pick up the
  // settings of a single point. If one dLbl has a showVal and the list has another after it, just
  // the second remains.
  for (std::size_t from = 0; from < xml.size();) {
    const std::size_t at = next_tag(xml, "dLbl", from);
    own += xml.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (at == std::string_view::npos) break;
    from = at + std::max<std::size_t>(element_at(xml, at, "dLbl").size(), 1);
  }
  const auto on = [&](std::string_view local) {
    const std::size_t at = next_tag(own, local, 0);
    if (at == std::string_view::npos) return false;
    const auto v = attr_after(own, at, "val");
    // A flag element without a val counts as on, an absent element as off.
    return !v || *v == "1" || *v == "true";
  };
  // delete wins over the show flags, whatever they say.
  if (on("delete")) return std::nullopt;
  LabelSpec out;
  out.value = on("showVal");
  out.category = on("showCatName");
  out.series = on("showSerName");
  // Nothing to show is also none, so a spec that is returned has at least one part switched on.
  if (!out.value && !out.category && !out.series) return std::nullopt;
  if (const std::size_t nf = next_tag(own, "numFmt", 0); nf != std::string_view::npos) {
    const auto linked = attr_after(own, nf, "sourceLinked");
    const auto code = attr_after(own, nf, "formatCode");
    if (code && !code->empty() && !(linked && (*linked == "1" || *linked == "true"))) out.format = quarn_xml::decoded(*code);
  }
  if (const std::size_t sep = next_tag(own, "separator", 0); sep != std::string_view::npos) {
    const std::string_view body = element_at(own, sep, "separator");
    // The text between the tags is taken untrimmed, since a separator can be a space or a line
    // break. rfind looks for the closing tag from the end.
    const std::size_t open = body.find('>'), close = body.rfind("</");
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
      out.separator = quarn_xml::decoded(body.substr(open + 1, close - open - 1));
  }
  // A position that is not in this table leaves the default of LabelSpec.
  static constexpr std::pair<std::string_view, LabelSpec::Pos> kPositions[] = {
      {"inBase", LabelSpec::Pos::InBase}, {"inEnd", LabelSpec::Pos::InEnd}, {"ctr", LabelSpec::Pos::Centre},
      {"outEnd", LabelSpec::Pos::OutEnd}, {"t", LabelSpec::Pos::Above},     {"b", LabelSpec::Pos::Below},
      {"l", LabelSpec::Pos::Left},        {"r", LabelSpec::Pos::Right}};
  if (const auto pos = child_val(own, "dLblPos"))
    for (const auto& [name, p] : kPositions)
      if (*pos == name) out.pos = p;
  return out;
}

// The order of the parts is fixed: series, category, value. With category Q1, value 5, no series
// and a hyphen as separator the result is Q1-5.
std::string label_text(const LabelSpec& spec, std::string_view series, std::string_view category,
                       std::string_view value) {
  std::string out;
  for (const auto& [shown, text] : {std::pair{spec.series, series}, {spec.category, category}, {spec.value, value}}) {
    if (!shown) continue;
    // The test is on the text so far and not on a count of parts, so an empty first part leaves no
    // separator at the front.
    if (!out.empty()) out += spec.separator;
    out += text;
  }
  return out;
}

namespace {

// The gradients and patterns of kept dPt elements, in index order.
std::vector<std::pair<std::size_t, Paint>> point_paints(std::string_view points, const Theme& theme) {
  std::vector<std::pair<std::size_t, Paint>> out;
  for (std::size_t at = next_tag(points, "dPt", 0); at != std::string_view::npos && out.size() < kMaxValues;) {
    const std::string_view one = element_at(points, at, "dPt");
    // As in error_bars, the search resumes after the whole element, here before the checks that
    // may skip the point.
    at = next_tag(points, "dPt", at + std::max<std::size_t>(one.size(), 1));
    const std::size_t idx = next_tag(one, "idx", 0);
    const auto v = idx == std::string_view::npos ? std::nullopt : attr_after(one, idx, "val");
    const auto n = v ? parse_f(*v) : std::nullopt;
    if (!n || !(*n >= 0) || *n >= static_cast<double>(kMaxValues)) continue;
    const std::size_t sp = next_tag(one, "spPr", 0);
    if (sp == std::string_view::npos) continue;
    // A flat fill gives an empty Paint and so no entry here; point_colors covers those points.
    if (Paint paint = paint_of(element_at(one, sp, "spPr"), theme); !paint.empty())
      out.emplace_back(static_cast<std::size_t>(*n), std::move(paint));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Which of a reference's values lie in hidden rows or columns, listed row
// by row as its values are; empty where none does, or the text is not a
// plain range of at most kMaxValues cells.
std::vector<bool> hidden_positions(const Workbook& wb, std::size_t sheet, std::string_view text) {
  const auto r = parse_ref(wb, sheet, text);
  const quarn_model::sheet::Sheet* s = r ? sheet_at(wb, r->first) : nullptr;
  if (!s) return {};
  const RangeRef& range = r->second;
  const std::uint64_t w = static_cast<std::uint64_t>(range.end.col) - range.start.col + 1;
  const std::uint64_t h = static_cast<std::uint64_t>(range.end.row) - range.start.row + 1;
  // Tested before the vectors are sized, so a very large range allocates nothing.
  if (w * h > kMaxValues) return {};
  std::vector<bool> cols(static_cast<std::size_t>(w));
  bool any = false;
  // Columns are asked once and reused for each row. In a range two wide with its second column
  // hidden, positions 1, 3, 5 and so on are marked; a hidden row marks both of its positions.
  for (std::uint64_t c = 0; c < w; ++c) any |= cols[c] = s->is_col_hidden(static_cast<std::uint32_t>(range.start.col + c));
  std::vector<bool> out(static_cast<std::size_t>(w * h));
  for (std::uint64_t row = 0; row < h; ++row) {
    const bool hidden = s->is_row_hidden(static_cast<std::uint32_t>(range.start.row + row));
    any |= hidden;
    for (std::uint64_t c = 0; c < w; ++c) out[static_cast<std::size_t>(row * w + c)] = hidden || cols[c];
  }
  // drop_hidden takes an empty mask as nothing to do, and resolve as no series to leave out.
  if (!any) return {};
  return out;
}

// A series' points from its values: numbers plotted, the rest gaps. A line
// passes over #N/A, which stands for a value not known; empty cells are as
// the file shows blanks ("zero", "span", else gaps).
void plotted_values(const std::vector<Value>& values, std::optional<std::string_view> blanks, SeriesData& d) {
  d.values.reserve(values.size());
  for (const Value& v : values)
    d.values.push_back(v.is_number() && std::isfinite(v.as_number()) ? std::optional<double>(v.as_number())
                                                                     : std::nullopt);
  // The values 1, #N/A and an empty cell become 1, none, none. With zero the last turns into 0;
  // with span it stays none and is marked in passed, as #N/A is in either case.
  const bool zero = blanks == std::optional<std::string_view>("zero");
  const bool span = blanks == std::optional<std::string_view>("span");
  for (std::size_t k = 0; k < values.size(); ++k) {
    const Value& v = values[k];
    if (v.is_empty() && zero) d.values[k] = 0.0;
    const bool passed = (v.is_error() && v.as_error() == quarn_core::CellError::NA) || (v.is_empty() && span);
    if (!passed) continue;
    // Sized on first use, so an empty passed means that no position is passed over.
    if (d.passed.empty()) d.passed.resize(values.size());
    d.passed[k] = true;
  }
}

// The items at positions `hidden` marks taken out.
template <class T>
void drop_hidden(std::vector<T>& items, const std::vector<bool>& hidden) {
  if (hidden.empty()) return;
  // Items are shifted down in order over the hidden ones: 5, 6, 7 with the middle one hidden
  // become 5, 7. Items past the end of the mask are kept.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (i >= hidden.size() || !hidden[i]) {
      // An item is not moved onto itself, since that could leave a string without its text.
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
  items.resize(kept);
}

// What the kept groups say of drop lines, high-low lines, up-down bars and
// a radar's style.
void group_settings(const f::Chart& chart, const Theme& theme, ChartData& out) {
  if (!chart.look.pieces) return;
  for (const f::ChartLookPiece& name : *chart.look.pieces) {
    if (!name.key.starts_with("group/") || !name.key.ends_with("/name")) continue;
    // Dropping the last four letters of a key like group/0/name leaves group/0/, the stem it
    // shares with the group's head and tail keys.
    const std::string frame = name.key.substr(0, name.key.size() - 4);
    const std::string_view head = look_piece(chart, frame + "head"), tail = look_piece(chart, frame + "tail");
    if (name.xml == "radarChart" && child_val(head, "radarStyle") == std::optional<std::string_view>("filled"))
      out.radar_filled = true;
    if (name.xml == "lineChart" && child_val(head, "grouping") == std::optional<std::string_view>("percentStacked"))
      out.lines_percent = true;
    // The settings below are read for line and stock groups only; a radar group is done at this
    // point.
    if (name.xml != "lineChart" && name.xml != "stockChart") continue;
    const auto styled = [&](std::string_view local) -> std::optional<LineStyle> {
      const std::size_t at = next_tag(tail, local, 0);
      if (at == std::string_view::npos) return std::nullopt;
      const std::string_view body = element_at(tail, at, local);
      // An element that is present but has no outline of its own still switches its lines on, in
      // the default style.
      return line_style(body, theme).value_or(LineStyle{});
    };
    // The first group with the setting wins, since later ones do not replace it.
    if (!out.drop_lines) out.drop_lines = styled("dropLines");
    if (!out.high_low_lines) out.high_low_lines = styled("hiLowLines");
    if (const std::size_t ud = next_tag(tail, "upDownBars", 0); ud != std::string_view::npos && !out.up_down_bars) {
      const std::string_view body = element_at(tail, ud, "upDownBars");
      UpDownBars bars;
      // The gap comes as a percentage: 150 becomes 1.5, and the cap of 500 limits it to 5.
      if (const auto g = child_val(body, "gapWidth"))
        if (const auto n = parse_f(*g); n && std::isfinite(*n) && *n >= 0) bars.gap = static_cast<float>(std::min(*n, 500.0) / 100);
      // A side that is absent or has no shape keeps the defaults of UpDownBars; one with a shape
      // replaces only what the shape states.
      const auto side = [&](std::string_view local, Rgba& fill, LineStyle& line) {
        const std::size_t at = next_tag(body, local, 0);
        if (at == std::string_view::npos) return;
        const std::string_view one = element_at(body, at, local);
        const std::size_t sp = next_tag(one, "spPr", 0);
        if (sp == std::string_view::npos) return;
        const std::string_view shape = element_at(one, sp, "spPr");
        // The fill is what comes before the outline.
        const std::size_t ln = next_tag(shape, "ln", 0);
        if (const auto c = solid_color(shape.substr(0, ln), theme)) fill = *c;
        if (const auto l = line_style(shape, theme)) line = *l;
      };
      side("upBars", bars.up, bars.up_line);
      side("downBars", bars.down, bars.down_line);
      out.up_down_bars = bars;
    }
  }
}

}  // namespace

// Fills the series first and then the parts that concern the whole chart, because the default
// categories and the palette depend on how long the plotted series turn out to be. Within a series
// the mask of hidden positions is made from the full range, and the lists are cut by it
// afterwards.
ChartData resolve(const f::Chart& chart, const Workbook& wb, std::size_t sheet) {
  ChartData out;
  bool have_categories = false;
  const std::size_t count = std::min(chart.series.size(), kMaxSeries);
  const std::size_t places = f::series_places(chart);
  out.series.reserve(count);
  const std::string_view labels_basis = chart.data_labels ? "1" : "0";
  const f::ChartLookPiece* group_labels = chart.look.find("grp.dLbls", labels_basis);
  // An empty piece is treated as absent, so it does not set kept_labels.
  if (group_labels && group_labels->xml.empty()) group_labels = nullptr;
  out.kept_labels = group_labels != nullptr;
  const std::optional<std::string_view> blanks = child_val(look_piece(chart, "dispBlanksAs"), "dispBlanksAs");
  for (std::size_t i = 0; i < count; ++i) {
    const f::Series& s = chart.series[i];
    SeriesData d;
    plotted_values(eval_list_in(wb, sheet, s.values, 0), blanks, d);
    // A series whose every value the user hid is not plotted at all.
    const std::vector<bool> hidden =
        chart.plot_visible_only ? hidden_positions(wb, sheet, s.values) : std::vector<bool>{};
    // Left out before anything is stored, yet i has counted it, so later series keep their
    // numbered names: with the first one hidden, the second is still Series2.
    if (!hidden.empty() && std::ranges::all_of(hidden, [](bool b) { return b; })) continue;
    std::optional<std::string> own_name = series_name(wb, sheet, s.name);
    d.named = own_name.has_value();
    d.name = own_name ? std::move(*own_name) : series_default_name(i);
    d.color = color_of(s.color, wb.theme).value_or(series_color(wb.theme, chart.style, f::series_index(s, i), places));
    // Combo is not a kind one series can be drawn as, so it counts as not given. In a combo chart
    // without kinds of their own the first series becomes columns and the others lines.
    const bool own_kind = s.kind && *s.kind != f::ChartKind::Combo;
    if (chart.kind == f::ChartKind::Combo)
      d.kind = own_kind ? *s.kind : i == 0 ? f::ChartKind::ColumnClustered : f::ChartKind::Line;
    else
      d.kind = own_kind ? *s.kind : chart.kind;
    if ((scatter_like(chart.kind) || (s.kind && scatter_like(*s.kind))) && s.categories) {
      const std::vector<Value> xs = eval_list_in(wb, sheet, *s.categories, 0);
      // A single text among the x values rules the list out as numbers, and x_values then stays
      // unset.
      if (std::none_of(xs.begin(), xs.end(), [](const Value& v) { return v.is_text(); })) {
        Values x;
        x.reserve(xs.size());
        for (const Value& v : xs)
          x.push_back(v.is_number() && std::isfinite(v.as_number()) ? std::optional<double>(v.as_number())
                                                                    : std::nullopt);
        d.x_values = std::move(x);
      }
    }
    // The first plotted series whose categories give labels supplies them for the whole chart. An
    // empty result leaves the flag unset, so the next series gets its turn.
    if (!have_categories && s.categories) {
      Categories table = category_table(wb, sheet, s);
      // Categories stand beside the values: the rows or columns hidden
      // under the values are hidden under them too.
      if (table.labels.size() == hidden.size()) {
        drop_hidden(table.labels, hidden);
        for (auto& level : table.levels) drop_hidden(level, hidden);
      }
      if (!table.labels.empty()) {
        out.categories = std::move(table.labels);
        out.levels = std::move(table.levels);
        have_categories = true;
      }
    }
    if (s.bubble_sizes) d.bubble_sizes = nums(wb, sheet, *s.bubble_sizes);
    if (chart.plot_visible_only) {
      // Lists read from other ranges are cut only when they are as long as the mask, since
      // otherwise its positions would not match theirs.
      if (d.x_values && d.x_values->size() == hidden.size()) drop_hidden(*d.x_values, hidden);
      if (d.bubble_sizes && d.bubble_sizes->size() == hidden.size()) drop_hidden(*d.bubble_sizes, hidden);
      drop_hidden(d.values, hidden);
      // Cut with the same mask as the values, or its marks would sit on the wrong points.
      drop_hidden(d.passed, hidden);
    }
    for (std::size_t k = 0; k < s.trendlines.size() && k < kMaxTrendlines; ++k)
      d.trendlines.push_back({s.trendlines[k], color_of(s.trendlines[k].color, wb.theme).value_or(d.color)});
    d.number_format = "General";
    // The first cell of the range gives the format for the whole series; text that is not a plain
    // reference keeps General.
    if (const auto r = parse_ref(wb, sheet, s.values); r && sheet_at(wb, r->first))
      d.number_format = format_at(wb, r->first, r->second.start);
    d.x_number_format = "General";
    if (const auto r = s.categories ? parse_ref(wb, sheet, *s.categories) : std::nullopt; r && sheet_at(wb, r->first))
      d.x_number_format = format_at(wb, r->first, r->second.start);
    d.secondary = s.secondary;
    d.smooth = s.smooth;
    // Pieces are found by the text of the values reference, so two series with the same reference
    // share them, and a changed reference no longer finds the old ones.
    if (const std::string_view points = look_piece(chart, "ser/" + s.values + "/dPt"); !points.empty())
    {
      d.point_colors = point_colors(points, wb.theme);
      d.point_paints = point_paints(points, wb.theme);
    }
    // The file's gradient, while the colour read from it is still the series'.
    if (const f::ChartLookPiece* sp = chart.look.find("ser/" + s.values + "/spPr",
                                                      s.color ? quarn_model::style::debug_repr(*s.color) : "none"))
    {
      const Paint paint = paint_of(sp->xml, wb.theme);
      d.gradient = paint.gradient;
      d.pattern = paint.pattern;
      // May replace d.color, opacity included, so it has to come after the colour is set from the
      // model above.
      series_shape(sp->xml, wb.theme, d);
    }
    if (const std::string_view bars = look_piece(chart, "ser/" + s.values + "/errBars"); !bars.empty())
      d.error_bars = error_bars(bars, wb, sheet);
    // The file's labels, while the chart's labels flag is still as read.
    if (const f::ChartLookPiece* dl = chart.look.find("ser/" + s.values + "/dLbls", labels_basis);
        dl && !dl->xml.empty()) {
      // A series' own labels replace the group's altogether: when its piece says delete,
      // label_spec gives none and the group's labels do not step in.
      out.kept_labels = true;
      d.labels = label_spec(dl->xml);
    } else if (group_labels) {
      d.labels = label_spec(group_labels->xml);
    }
    out.series.push_back(std::move(d));
  }
  // Measured after the hidden positions are gone. If the longest series has three values left and
  // no series gave categories, they become 1, 2 and 3.
  std::size_t longest = 0;
  for (const SeriesData& d : out.series) longest = std::max(longest, d.values.size());
  if (!have_categories)
    for (std::size_t k = 1; k <= longest; ++k) out.categories.push_back(fmt::format("{}", k));
  out.palette = default_palette(wb.theme, chart.style, std::min(longest, kMaxPalette));
  out.first_slice = first_slice_angle(chart);
  out.chart_paint = paint_of(look_piece(chart, "space.spPr"), wb.theme);
  out.plot_paint = paint_of(look_piece(chart, "plot.spPr"), wb.theme);
  group_settings(chart, wb.theme, out);
  out.x_axis = axis_look(chart, "x");
  out.y_axis = axis_look(chart, "y");
  out.y2_axis = axis_look(chart, "y2");
  out.y2_title = title_text(look_piece(chart, "y2.title"));
  return out;
}

}  // namespace quarn_chart::resolve
