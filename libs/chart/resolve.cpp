#include "chart/resolve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "calc/recalc/pass_host.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "model/workbook.h"
#include "numfmt/format.h"
#include "numfmt/parse_cache.h"

namespace quarn_chart::resolve {
namespace {

namespace f = quarn_model::features;
namespace uc = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::style::Color;
using quarn_model::style::Theme;

Rgba opaque(quarn_model::style::Rgb c) { return Rgba{c.r, c.g, c.b, 255}; }

// A model colour, or none for Auto (the caller's default applies).
std::optional<Rgba> color_of(const std::optional<Color>& c, const Theme& theme) {
  if (!c || c->is_auto()) return std::nullopt;
  const auto rgb = c->resolve(theme);
  if (!rgb) return std::nullopt;
  return opaque(*rgb);
}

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
  return wb.styles.get(sheet_at(wb, sheet)->style_id(cell.row, cell.col)).num_fmt.code();
}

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
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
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

bool evaluates_as_name(const Workbook& wb, std::size_t sheet, std::string_view t) {
  if (t.starts_with('=')) return true;
  if (t.find('!') != std::string_view::npos && parse_ref(wb, sheet, t)) return true;
  if (wb.name(t, sheet)) return true;
  const auto split = quarn_core::addr::split_sheet(t);
  if (!split.sheet) return false;
  const auto named = sheet_named(wb, *split.sheet);
  return named && wb.name(split.rest, *named);
}

std::string series_name(const Workbook& wb, std::size_t sheet, const std::optional<std::string>& text, std::size_t i) {
  const std::string_view t = text ? uc::trim(*text) : std::string_view();
  if (t.empty()) return series_default_name(i);
  std::string name;
  if (evaluates_as_name(wb, sheet, t)) {
    std::size_t pieces = 0;
    for (const Value& v : eval_list_in(wb, sheet, t, 0)) {
      std::string piece = value_text(v);
      if (piece.empty()) continue;
      if (pieces++ == kMaxNamePieces) break;
      if (!name.empty()) name.push_back(' ');
      name += piece;
    }
  } else if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    const std::string_view inner = t.substr(1, t.size() - 2);
    for (std::size_t k = 0; k < inner.size(); ++k) {
      name.push_back(inner[k]);
      if (inner[k] == '"' && k + 1 < inner.size() && inner[k + 1] == '"') ++k;
    }
  } else {
    name = std::string(t);
  }
  return name.empty() ? series_default_name(i) : name;
}

bool scatter_like(f::ChartKind k) {
  return k == f::ChartKind::Scatter || k == f::ChartKind::ScatterLines || k == f::ChartKind::Bubble;
}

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
  const std::uint64_t w = static_cast<std::uint64_t>(range.end.col) - range.start.col + 1;
  const std::uint64_t row = range.start.row + k / w, col = range.start.col + k % w;
  if (row > quarn_core::addr::kLastRow || col > quarn_core::addr::kLastCol) return value_text(v);
  const std::string& code =
      format_at(wb, r->first, CellRef{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)});
  if (uc::eq_ignore_ascii_case(code, "General")) return value_text(v);
  return quarn_numfmt::format_value(v, quarn_numfmt::parse_cache::get(code), wb.date_system).text;
}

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
    if (values.size() == w * h) {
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
  for (std::uint64_t p = 0; p < positions; ++p) out.labels.push_back(std::move(at(last, p)));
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

std::optional<std::pair<std::size_t, RangeRef>> parse_ref(const Workbook& wb, std::size_t sheet, std::string_view text) {
  std::string_view t = uc::trim(text);
  while (t.starts_with('=')) t.remove_prefix(1);
  t = uc::trim(t);
  std::size_t target = sheet;
  if (const auto split = quarn_core::addr::split_sheet(t); split.sheet) {
    const auto named = sheet_named(wb, *split.sheet);
    if (!named) return std::nullopt;
    target = *named;
    t = split.rest;
  }
  const auto range = RangeRef::parse(t);
  if (!range) return std::nullopt;
  return std::pair{target, *range};
}

std::vector<Value> eval_list_in(const Workbook& wb, std::size_t sheet, std::string_view text, std::size_t depth) {
  const std::string_view t = uc::trim(text);
  std::vector<Value> out;
  if (t.empty()) return out;
  if (depth <= kMaxUnionDepth && t.size() > 1 && t.front() == '(' && t.back() == ')') {
    const auto pieces = union_pieces(t.substr(1, t.size() - 2));
    if (pieces && pieces->size() >= 2) {
      for (std::string_view piece : *pieces) {
        if (out.size() >= kMaxValues) break;
        for (const Value& v : eval_list_in(wb, sheet, piece, depth + 1)) push_capped(out, v);
      }
      return out;
    }
  }
  if (!sheet_at(wb, sheet)) return out;
  push_capped(out, quarn_calc::recalc::evaluate(wb, sheet, 0, 0, t));
  return out;
}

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
      if (v.as_array().rows() == 0 || v.as_array().cols() == 0 || data.empty()) return {};
      return value_text(data.front());
    }
  }
  return {};
}

Rgba series_color(const Theme& theme, std::size_t i) {
  static constexpr std::array<double, 6> kTints = {0, 0.4, -0.25, 0.6, -0.5, 0.2};
  const Color accent = Color::theme(static_cast<std::uint8_t>(4 + i % 6), 0);
  const auto rgb = accent.resolve(theme).value_or(quarn_model::style::Rgb{});
  return opaque(quarn_model::style::apply_tint(rgb, kTints[(i / 6) % 6]));
}

std::vector<Rgba> default_palette(const Theme& theme, std::size_t n) {
  std::vector<Rgba> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(series_color(theme, i));
  return out;
}

namespace {

std::optional<double> parse_f(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The value of the attribute `name` in the first tag from `at` on.
std::optional<std::string_view> attr_after(std::string_view xml, std::size_t at, std::string_view name) {
  const std::size_t close = xml.find('>', at);
  const std::string_view tag = xml.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
  const std::string key = std::string(" ") + std::string(name) + "=\"";
  const std::size_t k = tag.find(key);
  if (k == std::string_view::npos) return std::nullopt;
  const std::size_t from = k + key.size(), to = tag.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  return tag.substr(from, to - from);
}

// Where the next start tag of that local name starts, at `at` or after it.
std::size_t next_tag(std::string_view xml, std::string_view local, std::size_t at) {
  for (std::size_t i = xml.find(local, at); i != std::string_view::npos; i = xml.find(local, i + 1)) {
    const std::size_t end = i + local.size();
    const bool ends = end < xml.size() && (xml[end] == ' ' || xml[end] == '>' || xml[end] == '/');
    const bool starts = i > 0 && (xml[i - 1] == '<' || xml[i - 1] == ':');
    std::size_t lt = i;
    while (lt > 0 && xml[lt - 1] != '<' && xml[lt - 1] != '/' && xml[lt - 1] != '>') --lt;
    if (ends && starts && lt > 0 && xml[lt - 1] == '<' && lt - 1 >= at) return lt - 1;
  }
  return std::string_view::npos;
}

std::optional<Rgba> solid_color(std::string_view xml, const quarn_model::style::Theme& theme) {
  const std::size_t fill = next_tag(xml, "solidFill", 0);
  if (fill == std::string_view::npos) return std::nullopt;
  if (const std::size_t c = next_tag(xml, "srgbClr", fill); c != std::string_view::npos)
    if (const auto v = attr_after(xml, c, "val"); v && v->size() == 6)
      if (const auto color = quarn_model::style::Color::from_hex(*v)) return color_of(*color, theme);
  if (const std::size_t c = next_tag(xml, "schemeClr", fill); c != std::string_view::npos)
    if (const auto v = attr_after(xml, c, "val")) {
      static constexpr std::pair<std::string_view, std::uint8_t> kSlots[] = {
          {"bg1", 0},     {"lt1", 0},     {"tx1", 1},     {"dk1", 1},     {"bg2", 2},     {"lt2", 2},
          {"tx2", 3},     {"dk2", 3},     {"accent1", 4}, {"accent2", 5}, {"accent3", 6}, {"accent4", 7},
          {"accent5", 8}, {"accent6", 9}, {"hlink", 10},  {"folHlink", 11}};
      for (const auto& [name, index] : kSlots)
        if (*v == name) return color_of(quarn_model::style::Color::theme(index, 0), theme);
    }
  return std::nullopt;
}

// The kept piece of that key, or empty.
std::string_view look_piece(const f::Chart& chart, std::string_view key) {
  if (!chart.look.pieces) return {};
  for (const f::ChartLookPiece& p : *chart.look.pieces)
    if (p.key == key) return p.xml;
  return {};
}

// A pie's first slice angle, as the kept group settings give it.
float first_slice_angle(const f::Chart& chart) {
  if (!chart.look.pieces) return 0;
  for (const f::ChartLookPiece& p : *chart.look.pieces) {
    if (p.key != "grp.firstSliceAng" && !(p.key.starts_with("group/") && p.key.ends_with("/tail"))) continue;
    const std::size_t at = next_tag(p.xml, "firstSliceAng", 0);
    if (at == std::string_view::npos) continue;
    const auto v = attr_after(p.xml, at, "val");
    const auto deg = v ? parse_f(*v) : std::nullopt;
    if (deg && std::isfinite(*deg) && *deg >= 0 && *deg <= 360) return static_cast<float>(*deg);
  }
  return 0;
}

}  // namespace

std::vector<std::pair<std::size_t, Rgba>> point_colors(std::string_view points, const quarn_model::style::Theme& theme) {
  std::vector<std::pair<std::size_t, Rgba>> out;
  for (std::size_t at = next_tag(points, "dPt", 0); at != std::string_view::npos && out.size() < kMaxValues;) {
    const std::size_t next = next_tag(points, "dPt", at + 1);
    // The element's own text: up to the next point.
    std::string_view one = points.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    at = next;
    if (one.size() > 1 && one[1] == '/') continue;
    const std::size_t idx = next_tag(one, "idx", 0);
    const auto v = idx == std::string_view::npos ? std::nullopt : attr_after(one, idx, "val");
    const auto n = v ? parse_f(*v) : std::nullopt;
    if (!n || !(*n >= 0) || *n >= static_cast<double>(kMaxValues)) continue;
    if (const auto c = solid_color(one, theme)) out.emplace_back(static_cast<std::size_t>(*n), *c);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<Gradient> gradient_fill(std::string_view shape, const quarn_model::style::Theme& theme) {
  const std::size_t grad = next_tag(shape, "gradFill", 0);
  const std::size_t solid = next_tag(shape, "solidFill", 0);
  if (grad == std::string_view::npos || (solid != std::string_view::npos && solid < grad)) return std::nullopt;
  Gradient out;
  const std::size_t end = next_tag(shape, "gradFill", grad + 1);
  const std::string_view body = shape.substr(grad, end == std::string_view::npos ? std::string_view::npos : end - grad);
  for (std::size_t at = next_tag(body, "gs", 0); at != std::string_view::npos; at = next_tag(body, "gs", at + 1)) {
    if (at + 1 < body.size() && body[at + 1] == '/') continue;
    const auto pos = attr_after(body, at, "pos");
    const auto p = pos ? parse_f(*pos) : std::nullopt;
    if (!p || !std::isfinite(*p)) continue;
    const std::size_t close = next_tag(body, "gs", at + 1);
    // A stop's colour, read as a solid fill's.
    const std::string one = "<solidFill>" + std::string(body.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at));
    if (const auto c = solid_color(one, theme))
      out.stops.emplace_back(static_cast<float>(std::clamp(*p / 100000.0, 0.0, 1.0)), *c);
    if (out.stops.size() >= 16) break;
  }
  if (out.stops.size() < 2) return std::nullopt;
  std::stable_sort(out.stops.begin(), out.stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (const std::size_t lin = next_tag(body, "lin", 0); lin != std::string_view::npos)
    if (const auto ang = attr_after(body, lin, "ang"))
      if (const auto a = parse_f(*ang); a && std::isfinite(*a)) out.angle = static_cast<float>(std::fmod(*a / 60000.0, 360.0));
  return out;
}

ChartData resolve(const f::Chart& chart, const Workbook& wb, std::size_t sheet) {
  ChartData out;
  bool have_categories = false;
  const std::size_t count = std::min(chart.series.size(), kMaxSeries);
  out.series.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const f::Series& s = chart.series[i];
    SeriesData d;
    d.values = nums(wb, sheet, s.values);
    d.name = series_name(wb, sheet, s.name, i);
    d.color = color_of(s.color, wb.theme).value_or(series_color(wb.theme, i));
    const bool own_kind = s.kind && *s.kind != f::ChartKind::Combo;
    if (chart.kind == f::ChartKind::Combo)
      d.kind = own_kind ? *s.kind : i == 0 ? f::ChartKind::ColumnClustered : f::ChartKind::Line;
    else
      d.kind = own_kind ? *s.kind : chart.kind;
    if ((scatter_like(chart.kind) || (s.kind && scatter_like(*s.kind))) && s.categories) {
      const std::vector<Value> xs = eval_list_in(wb, sheet, *s.categories, 0);
      if (std::none_of(xs.begin(), xs.end(), [](const Value& v) { return v.is_text(); })) {
        Values x;
        x.reserve(xs.size());
        for (const Value& v : xs)
          x.push_back(v.is_number() && std::isfinite(v.as_number()) ? std::optional<double>(v.as_number())
                                                                    : std::nullopt);
        d.x_values = std::move(x);
      }
    }
    if (!have_categories && s.categories) {
      Categories table = category_table(wb, sheet, s);
      if (!table.labels.empty()) {
        out.categories = std::move(table.labels);
        out.levels = std::move(table.levels);
        have_categories = true;
      }
    }
    if (s.bubble_sizes) d.bubble_sizes = nums(wb, sheet, *s.bubble_sizes);
    for (std::size_t k = 0; k < s.trendlines.size() && k < kMaxTrendlines; ++k)
      d.trendlines.push_back({s.trendlines[k], color_of(s.trendlines[k].color, wb.theme).value_or(d.color)});
    d.number_format = "General";
    if (const auto r = parse_ref(wb, sheet, s.values); r && sheet_at(wb, r->first))
      d.number_format = format_at(wb, r->first, r->second.start);
    d.secondary = s.secondary;
    d.smooth = s.smooth;
    if (const std::string_view points = look_piece(chart, "ser/" + s.values + "/dPt"); !points.empty())
      d.point_colors = point_colors(points, wb.theme);
    // The file's gradient, while the colour read from it is still the series'.
    if (const f::ChartLookPiece* sp = chart.look.find("ser/" + s.values + "/spPr",
                                                      s.color ? quarn_model::style::debug_repr(*s.color) : "none"))
      d.gradient = gradient_fill(sp->xml, wb.theme);
    out.series.push_back(std::move(d));
  }
  std::size_t longest = 0;
  for (const SeriesData& d : out.series) longest = std::max(longest, d.values.size());
  if (!have_categories)
    for (std::size_t k = 1; k <= longest; ++k) out.categories.push_back(fmt::format("{}", k));
  out.palette = default_palette(wb.theme, std::min(longest, kMaxPalette));
  out.first_slice = first_slice_angle(chart);
  return out;
}

}  // namespace quarn_chart::resolve
