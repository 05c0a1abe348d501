#include "xlsx/drawing/chart_look.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/parts/write_context.h"
#include "xlsx/parts/fragments.h"
#include "xml/reader.h"

namespace quarn_xlsx::chart_look {
namespace {

namespace f = quarn_model::features;
using Pieces = std::vector<std::pair<std::string, std::string>>;  // (name, element text)

constexpr std::array<std::string_view, 5> kGroupPieces = {"gapWidth", "overlap", "firstSliceAng", "holeSize", "dLbls"};
constexpr std::array<std::string_view, 6> kSeriesPieces = {"spPr", "marker", "dPt", "dLbls", "explosion", "errBars"};
constexpr std::array<std::string_view, 14> kAxisPieces = {
    "scaling",    "numFmt", "majorGridlines", "minorGridlines", "title",     "majorTickMark", "minorTickMark",
    "tickLblPos", "spPr",   "txPr",           "majorUnit",      "minorUnit", "crossBetween",  "delete"};
// The chart's 3-D view and the planes around a 3-D plot.
constexpr std::array<std::string_view, 4> kThreeD = {"view3D", "floor", "sideWall", "backWall"};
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

// A plot group's own element, as a frame for the series the model holds:
// its name and the children before and after the series (the axis ids
// counted, not kept).
struct Group {
  std::string local;
  Pieces pieces;             // the settings the one-group plot keeps by name
  std::string head, labels;  // children before the series; the group's dLbls
  std::string tail;          // children after the series and dLbls
  bool series_seen = false;
  std::size_t axes = 0;
};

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
  std::vector<Group> groups;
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
    if (d == 2 && parent == "chart" &&
        (local == "title" || local == "legend" || local == "dispBlanksAs" || among(kThreeD, local)))
      return {Into::Plain, std::string(local)};
    if (d == 3 && parent == "plotArea" && local == "spPr") return {Into::Plain, "plot.spPr"};
    if (d == 4 && stack[2].local == "plotArea" && is_group(parent) && local != "ser" && local != "axId")
      return {Into::Group, std::string(local)};
    // A "ser" is a series only in a group of the plot area, where the loop
    // below lists it; elsewhere it has no series to go to.
    const bool in_series = d >= 5 && stack[2].local == "plotArea" && is_group(stack[3].local) && stack[4].local == "ser";
    if (d == 5 && in_series && among(kSeriesPieces, local)) return {Into::Series, std::string(local)};
    // The cached points of a series' data, for references the writer cannot
    // follow itself.
    if (d == 7 && in_series && (parent == "numRef" || parent == "strRef") &&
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
      case Into::Group: {
        Group& g = out.groups.back();
        if (among(kGroupPieces, name)) add(g.pieces, name, xml);
        (name == "dLbls" && g.series_seen ? g.labels : !g.series_seen ? g.head : g.tail) += xml;
        break;
      }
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
      if (is_group(local)) out.groups.emplace_back().local = std::string(local);
      if (among(kAxes, local)) out.axes.emplace_back();
    }
    if (d == 4 && stack[2].local == "plotArea" && is_group(stack[3].local) && local == "axId" && !out.groups.empty())
      ++out.groups.back().axes;
    if (d == 4 && stack[2].local == "plotArea" && is_group(stack[3].local) && local == "ser" && !out.groups.empty()) {
      out.groups.back().series_seen = true;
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

// Elements of a chart part whose missing children this program reads with
// values of its own, which a part written back spells out: other readers
// take the format's defaults where the file's producer meant its own. Each
// lists its children in the format's order and the values a missing one
// has; a point's label takes those of its series' labels.
using Names = std::span<const std::string_view>;
using Values = std::span<const std::pair<std::string_view, std::string_view>>;
struct Implied {
  Names children;
  Values values;  // in the order of `children`; an empty value: the enclosing labels'
  bool inherits = false;
  std::string_view stop = {};  // a child that leaves the element as it is
};

constexpr std::string_view kLabelsChildren[] = {
    "dLbl",        "delete",      "numFmt",      "spPr",           "txPr",      "dLblPos",
    "showLegendKey", "showVal",   "showCatName", "showSerName",    "showPercent", "showBubbleSize",
    "separator",   "showLeaderLines", "leaderLines", "extLst"};
constexpr std::string_view kPointLabelChildren[] = {
    "idx",           "delete",  "layout",      "tx",          "numFmt",      "spPr",           "txPr", "dLblPos",
    "showLegendKey", "showVal", "showCatName", "showSerName", "showPercent", "showBubbleSize", "separator", "extLst"};
constexpr std::pair<std::string_view, std::string_view> kLabelFlags[] = {
    {"showLegendKey", "0"}, {"showVal", "0"},     {"showCatName", "0"},
    {"showSerName", "0"},   {"showPercent", "0"}, {"showBubbleSize", "0"}};
constexpr std::pair<std::string_view, std::string_view> kPointFlags[] = {
    {"showLegendKey", ""}, {"showVal", ""},     {"showCatName", ""},
    {"showSerName", ""},   {"showPercent", ""}, {"showBubbleSize", ""}};
constexpr std::string_view kLineSeriesChildren[] = {"idx", "order", "tx",        "spPr", "marker", "dPt",    "dLbls",
                                                    "trendline", "errBars", "cat", "val", "smooth", "extLst"};
constexpr std::string_view kScatterSeriesChildren[] = {"idx", "order", "tx", "spPr", "marker", "dPt", "dLbls",
                                                       "trendline", "errBars", "xVal", "yVal", "smooth", "extLst"};
constexpr std::pair<std::string_view, std::string_view> kNotSmoothed[] = {{"smooth", "0"}};
// The children of the four kinds of axis; those after the tick marks in
// any order.
constexpr std::string_view kAxisChildren[] = {
    "axId",         "scaling",   "delete",    "axPos",      "majorGridlines", "minorGridlines", "title",
    "numFmt",       "majorTickMark", "minorTickMark", "tickLblPos", "spPr",    "txPr",           "crossAx",
    "crosses",      "crossesAt", "crossBetween", "auto",    "lblAlgn",        "lblOffset",      "baseTimeUnit",
    "majorUnit",    "majorTimeUnit", "minorUnit", "minorTimeUnit", "tickLblSkip", "tickMarkSkip", "noMultiLvlLbl",
    "dispUnits",    "extLst"};
constexpr std::pair<std::string_view, std::string_view> kTicks[] = {{"majorTickMark", "out"}, {"minorTickMark", "none"}};

constexpr Implied kLabels{kLabelsChildren, kLabelFlags, false, "delete"};
constexpr Implied kPointLabel{kPointLabelChildren, kPointFlags, true, "delete"};
constexpr Implied kLineSeries{kLineSeriesChildren, kNotSmoothed};
constexpr Implied kScatterSeries{kScatterSeriesChildren, kNotSmoothed};
constexpr Implied kAxis{kAxisChildren, kTicks};

// The list an element with that name and parent follows, or none.
const Implied* implied_for(std::string_view local, std::string_view parent, const Implied* parent_kind) {
  if (local == "dLbls") return &kLabels;
  if (local == "dLbl" && parent_kind == &kLabels) return &kPointLabel;
  if (local == "ser" && parent == "lineChart") return &kLineSeries;
  if (local == "ser" && parent == "scatterChart") return &kScatterSeries;
  if ((local == "catAx" || local == "valAx" || local == "dateAx" || local == "serAx") && parent == "plotArea")
    return &kAxis;
  return nullptr;
}

// One such element of a chart part.
struct Found {
  const Implied* kind = nullptr;
  std::size_t parent = std::string::npos;  // for a point's label: its series' labels
  std::string_view qname;                  // as written, "c:dLbls"
  std::size_t start = 0, tag_end = 0;      // its start tag
  std::size_t end = 0;                     // where its end tag starts
  bool empty = false;                      // written "<c:dLbls/>"
  bool skip = false;                       // a stop child, or one the list does not know
  std::vector<std::optional<std::string>> given{};          // per value: as the file gives it
  std::vector<std::pair<std::size_t, std::size_t>> children{};  // (rank, start), in order
};

std::string_view prefix_of(std::string_view qname) { return qname.substr(0, qname.size() - local_of(qname).size()); }

}  // namespace

std::string explicit_defaults(std::string_view text) {
  std::vector<Found> found;
  struct Open {
    std::string_view local;
    std::size_t index;  // in `found`, or npos
  };
  std::vector<Open> open;
  xml::Reader r(text);
  for (;;) {
    const xml::Event ev = r.next();
    if (ev == xml::Event::Error) return std::string(text);
    if (ev == xml::Event::Eof) break;
    if (ev == xml::Event::End) {
      if (open.empty()) return std::string(text);
      if (open.back().index != std::string::npos) found[open.back().index].end = r.offset();
      open.pop_back();
      continue;
    }
    if (ev != xml::Event::Start && ev != xml::Event::Empty) continue;
    const std::string_view qname = r.name();
    const std::string_view local = local_of(qname);
    const std::size_t around = open.empty() ? std::string::npos : open.back().index;
    if (around != std::string::npos) {
      Found& f = found[around];
      const std::size_t rank =
          static_cast<std::size_t>(std::ranges::find(f.kind->children, local) - f.kind->children.begin());
      if (rank == f.kind->children.size() || prefix_of(qname) != prefix_of(f.qname) || local == f.kind->stop)
        f.skip = true;
      for (std::size_t v = 0; v < f.kind->values.size(); ++v) {
        if (f.kind->values[v].first != local) continue;
        std::string given = "1";  // a flag without a value is on
        xml::AttrCursor cursor = r.attrs();
        for (xml::RawAttr a; cursor.next(a);)
          if (local_of(a.name) == "val") given = a.value == "true" ? "1" : a.value == "false" ? "0" : std::string(a.value);
        f.given[v] = std::move(given);
      }
      f.children.emplace_back(rank, r.offset());
    }
    const Implied* kind =
        implied_for(local, open.empty() ? std::string_view() : open.back().local, around == std::string::npos ? nullptr
                                                                                                               : found[around].kind);
    std::size_t index = std::string::npos;
    if (kind) {
      index = found.size();
      Found f{kind, kind->inherits ? around : std::string::npos, qname, r.offset(), r.end(), 0,
              ev == xml::Event::Empty};
      f.given.resize(kind->values.size());
      found.push_back(std::move(f));
    }
    if (ev == xml::Event::Start) open.push_back(Open{local, index});
  }
  if (!open.empty()) return std::string(text);
  // (offset, text put there, bytes it replaces), in text order.
  std::vector<std::tuple<std::size_t, std::string, std::size_t>> edits;
  for (const Found& f : found) {
    if (f.skip) continue;
    const Found* parent = f.parent == std::string::npos ? nullptr : &found[f.parent];
    std::string inside;  // for an empty element, all it gains
    std::size_t child = 0;
    for (std::size_t v = 0; v < f.kind->values.size(); ++v) {
      if (f.given[v]) continue;
      const auto& [name, value] = f.kind->values[v];
      std::string meant(value);
      if (meant.empty() && parent) meant = parent->given[v].value_or(std::string(parent->kind->values[v].second));
      const std::string element = fmt::format(R"(<{}{} val="{}"/>)", prefix_of(f.qname), name, meant);
      if (f.empty) {
        inside += element;
        continue;
      }
      // Before the first child the format places after it.
      const std::size_t rank =
          static_cast<std::size_t>(std::ranges::find(f.kind->children, name) - f.kind->children.begin());
      while (child < f.children.size() && f.children[child].first < rank) ++child;
      edits.emplace_back(child < f.children.size() ? f.children[child].second : f.end, element, 0);
    }
    if (f.empty && !inside.empty())
      edits.emplace_back(f.start, fmt::format("<{0}>{1}</{0}>", f.qname, inside), f.tag_end - f.start);
  }
  if (edits.empty()) return std::string(text);
  std::ranges::stable_sort(edits, {}, [](const auto& e) { return std::get<0>(e); });
  std::string out;
  out.reserve(text.size() + edits.size() * 32);
  std::size_t at = 0;
  for (const auto& [from, with, replaced] : edits) {
    out.append(text.substr(at, from - at));
    out += with;
    at = from + replaced;
  }
  out.append(text.substr(at));
  return out;
}

namespace {

constexpr std::array<std::string_view, 2> kRelNs = {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                                                   "http://purl.oclc.org/ooxml/officeDocument/relationships"};
// Elements bound to a relationship that a part written back whole leaves
// out, as the rebuilt part does: the workbook behind the data, the shapes
// drawn over the chart, the header and footer pictures of its printout.
constexpr std::array<std::string_view, 3> kDroppedRelElements = {"externalData", "userShapes", "legacyDrawingHF"};

// The part's text to write back whole: after a declaration of its own,
// without the elements above; empty when another element is bound to a
// relationship or the text does not read.
std::string whole_text(std::string_view text) {
  xml::Reader r(text);
  std::vector<std::string> rel_prefixes;
  std::vector<std::pair<std::string_view, std::size_t>> stack;  // (local, start)
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  // The depth of the element being left out, npos outside one.
  std::size_t cut_depth = std::string::npos;
  std::size_t body = 0;                  // where the text after the declaration starts
  bool root_seen = false;
  for (;;) {
    const xml::Event ev = r.next();
    if (ev == xml::Event::Error) return {};
    if (ev == xml::Event::Eof) break;
    if (ev == xml::Event::Decl && !root_seen) {
      body = r.end();
      continue;
    }
    if (ev == xml::Event::End) {
      if (stack.empty()) return {};
      const auto [local, start] = stack.back();
      stack.pop_back();
      if (cut_depth == stack.size()) {
        cuts.emplace_back(start, r.end());
        cut_depth = std::string::npos;
      }
      continue;
    }
    if (ev != xml::Event::Start && ev != xml::Event::Empty) continue;
    root_seen = true;
    xml::AttrCursor decls = r.attrs();
    for (xml::RawAttr a; decls.next(a);)
      if (a.name.starts_with("xmlns:") && std::ranges::find(kRelNs, a.value) != kRelNs.end())
        rel_prefixes.emplace_back(a.name.substr(6));
    bool bound = false;
    xml::AttrCursor cursor = r.attrs();
    for (xml::RawAttr a; cursor.next(a);) {
      const std::size_t colon = a.name.find(':');
      if (colon == std::string_view::npos || a.name.starts_with("xmlns")) continue;
      if (std::ranges::find(rel_prefixes, a.name.substr(0, colon)) != rel_prefixes.end()) bound = true;
    }
    const std::string_view local = local_of(r.name());
    if (bound && cut_depth == std::string::npos) {
      // Children of the root, and the printout's header and footer pictures.
      const bool droppable = among(kDroppedRelElements, local) &&
                             (stack.size() == 1 || (stack.size() == 2 && stack.back().first == "printSettings"));
      if (!droppable) return {};
      if (ev == xml::Event::Empty)
        cuts.emplace_back(r.offset(), r.end());
      else
        cut_depth = stack.size();
    }
    if (ev == xml::Event::Start) {
      if (stack.size() >= xml::kMaxDepth) return {};
      stack.emplace_back(local, r.offset());
    }
  }
  if (!root_seen || !stack.empty()) return {};
  std::string out(write::kXmlDecl);
  std::size_t at = body;
  while (at < text.size() && xml::is_space(text[at])) ++at;
  for (const auto& [from, to] : cuts) {
    out.append(text.substr(at, from - at));
    at = to;
  }
  out.append(text.substr(at));
  return out;
}

// The kept part with its caches taken anew from the workbook and its pivot
// source naming the package being written.
std::string refreshed(std::string_view text, const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                      const f::Chart& chart, std::string_view file_name) {
  struct Open {
    std::string_view local, qname;
    std::size_t start = 0, inner = 0;
  };
  struct Ref {
    std::size_t depth = 0;
    bool numeric = false;
    std::string formula;
    std::optional<std::pair<std::size_t, std::size_t>> cache;  // its cache element
    std::string format_code;                                    // its cache's formatCode element
  };
  // (from, to, replacement), in text order.
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> edits;
  xml::Reader r(text);
  std::vector<Open> stack;
  std::optional<Ref> ref;
  std::string scratch;
  for (;;) {
    const xml::Event ev = r.next();
    if (ev == xml::Event::Error || ev == xml::Event::Eof) break;
    if (ev == xml::Event::Start || ev == xml::Event::Empty) {
      const std::string_view local = local_of(r.name());
      if (ev == xml::Event::Start) stack.push_back(Open{local, r.name(), r.offset(), r.end()});
      if (ev == xml::Event::Start && (local == "numRef" || local == "strRef") && !ref)
        ref = Ref{stack.size(), local == "numRef", {}, std::nullopt, {}};
      continue;
    }
    if (ev != xml::Event::End || stack.empty()) continue;
    const Open open = stack.back();
    stack.pop_back();
    const std::size_t depth = stack.size() + 1;
    if (ref && depth == ref->depth + 1 && open.local == "f")
      ref->formula = std::string(xml::attr_text(text.substr(open.inner, r.offset() - open.inner), scratch));
    if (ref && depth == ref->depth + 1 && (open.local == "numCache" || open.local == "strCache"))
      ref->cache = std::pair{open.start, r.end()};
    if (ref && depth == ref->depth + 2 && open.local == "formatCode")
      ref->format_code = std::string(text.substr(open.start, r.end() - open.start));
    if (open.local == "name" && !stack.empty() && stack.back().local == "pivotSource" && chart.pivot) {
      std::string_view link = quarn_core::unicode::trim(*chart.pivot);
      if (link.starts_with('['))
        if (const auto close = link.find(']'); close != std::string_view::npos) link.remove_prefix(close + 1);
      edits.emplace_back(open.inner, r.offset(), "[" + xml::esc(file_name) + "]" + xml::esc(link));
    }
    if (ref && depth == ref->depth) {
      // Only a cache the writer can spell the same way is taken anew.
      if (ref->cache && open.qname.starts_with("c:") && !ref->formula.empty()) {
        const std::string model = chart::chart_ref_from_file(ref->formula);
        std::string data = ref->numeric ? chart::num_data("v", model, workbook, sheet)
                                        : chart::str_data("v", model, workbook, sheet);
        const std::string_view tag = ref->numeric ? "c:numCache>" : "c:strCache>";
        const std::size_t from = data.find(fmt::format("<{}", tag));
        const std::size_t to = data.find(fmt::format("</{}", tag));
        if (from != std::string::npos && to != std::string::npos) {
          std::string cache = data.substr(from, to + tag.size() + 2 - from);
          constexpr std::string_view kGeneral = "<c:formatCode>General</c:formatCode>";
          if (const std::size_t g = cache.find(kGeneral); g != std::string::npos && !ref->format_code.empty())
            cache.replace(g, kGeneral.size(), ref->format_code);
          edits.emplace_back(ref->cache->first, ref->cache->second, std::move(cache));
        }
      }
      ref.reset();
    }
  }
  std::ranges::sort(edits, {}, [](const auto& e) { return std::get<0>(e); });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& [from, to, with] : edits) {
    if (from < at) continue;
    out.append(text.substr(at, from - at));
    out += with;
    at = to;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string model_basis(const f::Chart& chart) {
  f::Chart plain = chart;
  plain.id = 0;
  plain.anchor = {};
  plain.look = {};
  return f::debug_repr(plain);
}

std::string kept_part(const f::Chart& chart, const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                      std::string_view file_name) {
  if (!chart.look.pieces || std::ranges::none_of(*chart.look.pieces, [](const auto& p) { return p.key == "part"; }))
    return {};
  const f::ChartLookPiece* p = chart.look.find("part", model_basis(chart));
  if (!p) return {};
  return refreshed(p->xml, workbook, sheet, chart, file_name);
}

std::string flag_basis(bool on) { return on ? "1" : "0"; }

std::string group_basis(f::ChartKind kind, bool secondary, std::span<const std::string> values) {
  std::string out = fmt::format("{}|{}", f::name(kind), secondary ? 2 : 1);
  for (const std::string& v : values) {
    out += '|';
    out += v;
  }
  return out;
}

std::string color_basis(const f::Series& series) {
  return series.color ? quarn_model::style::debug_repr(*series.color) : std::string("none");
}

void keep(f::Chart& chart, const xml::El& root, std::string_view read) {
  if (read.size() > kTextLimit || !quarn_core::unicode::valid_utf8(read)) return;
  // Readers differ in what some elements left out mean: the kept text
  // gives them as this program reads them.
  const std::string spelled = explicit_defaults(read);
  const std::string_view text = spelled;
  Scan found;
  if (!scan(text, found)) return;
  const xml::El* plot = root.path({"chart", "plotArea"});
  if (!plot) return;
  auto pieces = std::make_shared<std::vector<f::ChartLookPiece>>();
  const auto push = [&](std::string key, std::string basis, const std::string& xml) {
    pieces->push_back(f::ChartLookPiece{std::move(key), std::move(basis), xml});
  };
  if (std::string whole = whole_text(text); !whole.empty())
    pieces->push_back(f::ChartLookPiece{"part", model_basis(chart), std::move(whole)});

  for (const auto& [name, xml] : found.plain) {
    const std::string basis = name == "title"    ? chart.title.value_or("")
                              : name == "legend" ? std::string(f::name(chart.legend))
                                                 : std::string();
    push(name, basis, xml);
  }
  // Group settings belong to a plot of one group; a combo is regrouped.
  if (found.groups.size() == 1 && chart.kind != f::ChartKind::Combo)
    for (const auto& [name, xml] : found.groups.front().pieces)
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
  // Each group's frame, by what the model holds of it.
  {
    std::size_t g = 0;
    std::optional<std::vector<std::string>> first_axes;
    for (const xml::El& c : plot->children) {
      if (!is_group(c.name)) continue;
      const std::size_t at = g++;
      const auto kind = chart::group_kind(c);
      if (!kind || at >= found.groups.size() || at >= values.size()) continue;
      const std::vector<std::string> ids = chart::axis_ids(c);
      const bool secondary = first_axes && ids != *first_axes;
      if (!first_axes) first_axes = ids;
      const Group& group = found.groups[at];
      const std::string key = "group/" + group_basis(*kind, secondary, values[at]) + "/";
      push(key + "name", {}, group.local);
      push(key + "head", {}, group.head);
      push(key + "dLbls", flag_basis(chart.data_labels), group.labels);
      push(key + "tail", {}, group.tail);
      push(key + "axes", {}, std::to_string(group.axes));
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
    // A series without a marker of its own keeps the default one.
    if (std::ranges::none_of(s.pieces, [](const auto& p) { return p.first == "marker"; }))
      push(fmt::format("ser/{}/marker", v), color_basis(*model), {});
  }

  if (first) {
    const auto [horizontal, vertical] = chart::plot_axes(*plot, *first);
    // The secondary pair: the axes of the first group on other axes than
    // the first group's; the series axis of a 3-D plot.
    std::vector<std::string> second_ids;
    std::optional<std::vector<std::string>> first_ids;
    for (const xml::El& c : plot->children) {
      if (!chart::group_kind(c)) continue;
      const std::vector<std::string> ids = chart::axis_ids(c);
      if (!first_ids) {
        first_ids = ids;
      } else if (ids != *first_ids) {
        second_ids = ids;
        break;
      }
    }
    const xml::El* series_axis = plot->child("serAx");
    for (const Axis& a : found.axes) {
      const bool x = horizontal && horizontal->child_val("axId") == std::optional<std::string_view>(a.id);
      const bool y = !x && vertical && vertical->child_val("axId") == std::optional<std::string_view>(a.id);
      const bool x2 = !x && !y && second_ids.size() >= 2 && second_ids[0] == a.id;
      const bool y2 = !x && !y && second_ids.size() >= 2 && second_ids[1] == a.id;
      const bool z = !x && !y && !x2 && !y2 && series_axis &&
                     series_axis->child_val("axId") == std::optional<std::string_view>(a.id);
      if (!x && !y && !x2 && !y2 && !z) continue;
      const std::string_view which = x ? "x" : y ? "y" : x2 ? "x2" : y2 ? "y2" : "z";
      for (const auto& [name, xml] : a.pieces) {
        if (name == "delete" && !z) continue;  // the writer's own, from the model
        std::string basis;
        if (name == "title" && (x || y)) basis = (x ? chart.x_title : chart.y_title).value_or("");
        if (name == "majorGridlines" && y) basis = flag_basis(chart.gridlines);
        push(fmt::format("{}.{}", which, name), std::move(basis), xml);
      }
    }
  }
  if (!pieces->empty()) chart.look.pieces = std::move(pieces);
}

void keep_from(read::ImportContext& ctx, f::Chart& chart, const xml::El& root, std::string_view part) {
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
