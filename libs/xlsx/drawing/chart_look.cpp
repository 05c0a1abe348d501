#include "xlsx/drawing/chart_look.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/passthrough/fragments.h"
#include "xlsx/xml/reader.h"

namespace quarn_xlsx::chart_look {
namespace {

namespace f = quarn_model::features;
using Pieces = std::vector<std::pair<std::string, std::string>>;  // (name, element text)

constexpr std::array<std::string_view, 5> kGroupPieces = {"gapWidth", "overlap", "firstSliceAng", "holeSize", "dLbls"};
constexpr std::array<std::string_view, 5> kSeriesPieces = {"spPr", "marker", "dPt", "dLbls", "explosion"};
constexpr std::array<std::string_view, 12> kAxisPieces = {
    "scaling",       "numFmt",        "majorGridlines", "minorGridlines", "title", "majorTickMark",
    "minorTickMark", "tickLblPos",    "spPr",           "txPr",           "majorUnit", "minorUnit"};
constexpr std::array<std::string_view, 4> kAxes = {"catAx", "valAx", "dateAx", "serAx"};
// The declarations on the root of a chart part the writer makes.
const std::array<std::pair<std::string, std::string>, 3> kWrittenDecls = {
    std::pair<std::string, std::string>{"c", "http://schemas.openxmlformats.org/drawingml/2006/chart"},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view local) {
  return std::ranges::find(names, local) != names.end();
}

std::string_view local_of(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// A plot-area child that holds series.
bool is_group(std::string_view local) { return local.ends_with("Chart"); }

// Adds to a list, joining repeats (the dPt of every point) into one piece.
void add(Pieces& list, std::string_view name, std::string_view xml) {
  for (auto& [n, x] : list)
    if (n == name) {
      x += xml;
      return;
    }
  list.emplace_back(std::string(name), std::string(xml));
}

struct Series {
  std::size_t group = 0;  // ordinal among the plot's groups
  std::size_t index = 0;  // within its group
  Pieces pieces;
};

struct Axis {
  std::string id;
  Pieces pieces;
};

// What one pass over the part's text found.
struct Scan {
  passthrough::read::NsDecls decls;
  Pieces plain;
  std::vector<Pieces> groups;
  std::vector<Series> series;
  std::vector<Axis> axes;
};

// Where the element being read goes.
enum class Into : std::uint8_t { None, Plain, Group, Series, Axis };

struct Frame {
  std::string_view local;
  std::size_t start = 0;
  Into into = Into::None;
  std::string name;
};

// The elements of the look, by where they stand; false on an XML fault.
bool scan(std::string_view text, Scan& out) {
  xml::Reader r(text);
  std::vector<Frame> stack;
  const auto place = [&](std::string_view local) -> std::pair<Into, std::string> {
    const std::size_t d = stack.size();
    const std::string_view parent = d > 0 ? stack.back().local : std::string_view();
    if (d == 1 && (local == "spPr" || local == "txPr")) return {Into::Plain, fmt::format("space.{}", local)};
    if (d == 2 && parent == "chart" && (local == "title" || local == "legend")) return {Into::Plain, std::string(local)};
    if (d == 3 && parent == "plotArea" && local == "spPr") return {Into::Plain, "plot.spPr"};
    if (d == 4 && stack[2].local == "plotArea" && is_group(parent) && among(kGroupPieces, local))
      return {Into::Group, std::string(local)};
    if (d == 5 && parent == "ser" && is_group(stack[3].local) && among(kSeriesPieces, local))
      return {Into::Series, std::string(local)};
    // The cached points of a series' data, for references the writer cannot
    // follow itself.
    if (d == 7 && stack[4].local == "ser" && (parent == "numRef" || parent == "strRef") &&
        (local == "numCache" || local == "strCache"))
      return {Into::Series, fmt::format("{}.cache", stack[5].local)};
    if (d == 4 && stack[2].local == "plotArea" && among(kAxes, parent) && among(kAxisPieces, local))
      return {Into::Axis, std::string(local)};
    return {Into::None, {}};
  };
  const auto take = [&](Into into, const std::string& name, std::string_view source) {
    const std::string xml = passthrough::read::self_contained(source, out.decls);
    switch (into) {
      case Into::Plain: add(out.plain, name, xml); break;
      case Into::Group: add(out.groups.back(), name, xml); break;
      case Into::Series: add(out.series.back().pieces, name, xml); break;
      case Into::Axis: add(out.axes.back().pieces, name, xml); break;
      case Into::None: break;
    }
  };
  for (;;) {
    const xml::Event ev = r.next();
    if (ev == xml::Event::Error) return false;
    if (ev == xml::Event::Eof) return true;
    if (ev == xml::Event::End) {
      if (stack.empty()) return true;
      const Frame frame = std::move(stack.back());
      stack.pop_back();
      if (frame.into != Into::None) take(frame.into, frame.name, text.substr(frame.start, r.end() - frame.start));
      if (stack.empty()) return true;
      continue;
    }
    if (ev != xml::Event::Start && ev != xml::Event::Empty) continue;
    const std::string_view local = local_of(r.name());
    if (stack.empty()) {
      passthrough::read::add_decls(r.content(), true, out.decls);
      // What the written chart part declares itself need not be repeated.
      std::erase_if(out.decls, [](const auto& d) { return std::ranges::find(kWrittenDecls, d) != kWrittenDecls.end(); });
    }
    const std::size_t d = stack.size();
    if (d == 3 && stack[2].local == "plotArea") {
      if (is_group(local)) out.groups.emplace_back();
      if (among(kAxes, local)) out.axes.emplace_back();
    }
    if (d == 4 && stack[2].local == "plotArea" && is_group(stack[3].local) && local == "ser" && !out.groups.empty()) {
      std::size_t index = 0;
      for (const Series& s : out.series)
        if (s.group == out.groups.size() - 1) ++index;
      out.series.push_back(Series{out.groups.size() - 1, index, {}});
    }
    if (d == 4 && among(kAxes, stack[3].local) && local == "axId" && !out.axes.empty()) {
      xml::AttrCursor cursor = r.attrs();
      for (xml::RawAttr a; cursor.next(a);)
        if (local_of(a.name) == "val") out.axes.back().id = std::string(quarn_core::unicode::trim(a.value));
    }
    auto [into, name] = place(local);
    if (ev == xml::Event::Empty) {
      if (into != Into::None) take(into, name, text.substr(r.offset(), r.end() - r.offset()));
      if (stack.empty()) return true;
      continue;
    }
    if (stack.size() >= xml::kMaxDepth) return false;
    stack.push_back(Frame{local, r.offset(), into, std::move(name)});
  }
}

}  // namespace

std::string flag_basis(bool on) { return on ? "1" : "0"; }

std::string color_basis(const f::Series& series) {
  return series.color ? quarn_model::style::debug_repr(*series.color) : std::string("none");
}

void keep(f::Chart& chart, const xml::El& root, std::string_view text) {
  if (text.size() > kTextLimit || !quarn_core::unicode::valid_utf8(text)) return;
  Scan found;
  if (!scan(text, found)) return;
  const xml::El* plot = root.path({"chart", "plotArea"});
  if (!plot) return;
  auto pieces = std::make_shared<std::vector<f::ChartLookPiece>>();
  const auto push = [&](std::string key, std::string basis, const std::string& xml) {
    pieces->push_back(f::ChartLookPiece{std::move(key), std::move(basis), xml});
  };

  for (const auto& [name, xml] : found.plain) {
    const std::string basis = name == "title"    ? chart.title.value_or("")
                              : name == "legend" ? std::string(f::name(chart.legend))
                                                 : std::string();
    push(name, basis, xml);
  }
  // Group settings belong to a plot of one group; a combo is regrouped.
  if (found.groups.size() == 1 && chart.kind != f::ChartKind::Combo)
    for (const auto& [name, xml] : found.groups.front())
      push("grp." + name, name == "dLbls" ? flag_basis(chart.data_labels) : std::string(), xml);

  // The series by their values, as the reader gave them to the model.
  std::vector<std::vector<std::string>> values;
  std::optional<f::ChartKind> first;
  for (const xml::El& c : plot->children) {
    if (!is_group(c.name)) continue;
    values.emplace_back();
    const auto kind = chart::group_kind(c);
    if (!kind) continue;
    if (!first) first = *kind;
    for (const xml::El& s : c.kids("ser")) {
      auto v = chart::data_ref(s.child("val"));
      if (!v) v = chart::data_ref(s.child("yVal"));
      values.back().push_back(v.value_or(""));
    }
  }
  for (const Series& s : found.series) {
    if (s.group >= values.size() || s.index >= values[s.group].size()) continue;
    const std::string& v = values[s.group][s.index];
    const auto model = std::ranges::find_if(chart.series, [&](const f::Series& m) { return m.values == v; });
    if (model == chart.series.end()) continue;
    for (const auto& [name, xml] : s.pieces) {
      std::string basis;
      if (name == "dLbls") basis = flag_basis(chart.data_labels);
      if (name == "spPr" || name == "marker") basis = color_basis(*model);
      // A cache goes with the reference it was taken from.
      if (name == "tx.cache") basis = model->name.value_or("");
      if (name == "cat.cache" || name == "xVal.cache") basis = model->categories.value_or("");
      if (name == "val.cache" || name == "yVal.cache") basis = model->values;
      if (name == "bubbleSize.cache") basis = model->bubble_sizes.value_or("");
      push(fmt::format("ser/{}/{}", v, name), basis, xml);
    }
  }

  if (first) {
    const auto [horizontal, vertical] = chart::plot_axes(*plot, *first);
    for (const Axis& a : found.axes) {
      const bool x = horizontal && horizontal->child_val("axId") == std::optional<std::string_view>(a.id);
      const bool y = !x && vertical && vertical->child_val("axId") == std::optional<std::string_view>(a.id);
      if (!x && !y) continue;
      for (const auto& [name, xml] : a.pieces) {
        std::string basis;
        if (name == "title") basis = (x ? chart.x_title : chart.y_title).value_or("");
        if (name == "majorGridlines" && y) basis = flag_basis(chart.gridlines);
        push(fmt::format("{}.{}", x ? "x" : "y", name), std::move(basis), xml);
      }
    }
  }
  if (!pieces->empty()) chart.look.pieces = std::move(pieces);
}

void keep_from(read::Ctx& ctx, f::Chart& chart, const xml::El& root, std::string_view part) {
  if (auto text = ctx.package.read_limited(part, kTextLimit); text && *text)
    keep(chart, root, xml::to_utf8(**text).text());
  auto rels = ctx.package.rels(part);
  if (!rels) return;
  std::vector<f::ChartLookPiece> parts;
  for (const Rel& r : *rels) {
    if (r.external || (r.kind != "chartStyle" && r.kind != "chartColorStyle")) continue;
    auto bytes = ctx.package.read_limited(r.target, kTextLimit);
    if (!bytes || !*bytes) continue;
    parts.push_back({r.kind == "chartStyle" ? "part.style" : "part.colors", {}, std::move(**bytes)});
  }
  if (parts.empty()) return;
  auto all = std::make_shared<std::vector<f::ChartLookPiece>>();
  if (chart.look.pieces) *all = *chart.look.pieces;
  std::ranges::move(parts, std::back_inserter(*all));
  chart.look.pieces = std::move(all);
}

std::string cache(const f::ChartLook* look, std::string_view series_values, std::string_view element,
                  std::string_view basis, std::string_view kind) {
  if (!look) return {};
  const f::ChartLookPiece* p = look->find(fmt::format("ser/{}/{}.cache", series_values, element), basis);
  if (!p) return {};
  const std::string_view tag = std::string_view(p->xml).substr(0, p->xml.find_first_of(" />"));
  return local_of(tag.substr(std::min<std::size_t>(1, tag.size()))) == kind ? p->xml : std::string();
}

std::string piece(const f::ChartLook& look, std::string_view key, std::string_view basis) {
  const f::ChartLookPiece* p = look.find(key, basis);
  return p ? p->xml : std::string();
}

std::string piece_or(const f::ChartLook& look, std::string_view key, std::string_view basis, std::string fallback) {
  const f::ChartLookPiece* p = look.find(key, basis);
  return p ? p->xml : std::move(fallback);
}

}  // namespace quarn_xlsx::chart_look
