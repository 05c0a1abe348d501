/*
 * Restacks, aligns, rotates and recolors the drawing objects of the active sheet, and lists them
 * for the selection pane. Each changing command reads its parameters, then finds and alters its
 * objects inside one tx::edit_sheet call, except that a fill not meant for a shape goes to the
 * chart code. Objects are looked up by kind and id, because every kind has its own list, apart
 * from equations, which share the shapes list. Position in a list is the stacking order, with the
 * last shape front-most.
 */
#include "engine/cmd/draw/arrange.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "engine/cmd/draw/chart_design.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "model/features/chart.h"
#include "model/features/picture.h"
#include "model/features/slicer.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::draw::arrange {

namespace {

using quarn_model::Anchor;
using quarn_model::ObjKind;
using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::sheet::Sheet;
using quarn_model::style::Color;

constexpr std::string_view kKindError = "kind must be chart, image, shape, slicer or equation";
constexpr std::string_view kAlign = "arrange.align";

// `kind`, "shape" when absent; refused with `context` when unknown.
Result<ObjKind> kind_param(const Json& params, std::string_view context) {
  const Json* k = params::member(params, "kind");
  if (!k) return ObjKind::Shape;
  // A kind that is not a string is treated like an unknown word, which avoids the exception that
  // get would throw for it.
  const auto kind = k->is_string() ? quarn_model::features::parse_obj_kind(k->get<std::string>()) : std::nullopt;
  if (!kind) return std::unexpected(bad(context, kKindError));
  return *kind;
}

bool is_equation(const Shape& s) { return s.kind == ShapeKind::Equation; }

// Finds the first match in one list, so the caller must already have chosen the list that belongs
// to the kind.
template <class T>
std::optional<std::size_t> index_of(const std::vector<T>& list, std::uint32_t id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == id; });
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// Moves the object within its own list; false when the kind's list holds no
// object with the id.
bool restack(Sheet& sheet, ObjKind kind, std::uint32_t id, bool forward, bool to_end) {
  // Generic because the lists hold different element types.
  const auto move = [&](auto& list, std::optional<std::size_t> at) {
    if (!at) return false;
    reorder(list, *at, forward, to_end);
    return true;
  };
  switch (kind) {
    case ObjKind::Chart: return move(sheet.charts, index_of(sheet.charts, id));
    case ObjKind::Image: return move(sheet.images, index_of(sheet.images, id));
    case ObjKind::Slicer: return move(sheet.slicers, index_of(sheet.slicers, id));
    case ObjKind::Shape: return move(sheet.shapes, index_of(sheet.shapes, id));
    // The kind test keeps an ordinary shape from being moved as an equation. The index still
    // refers to the whole shapes list, so an equation changes places with ordinary shapes too.
    case ObjKind::Equation: {
      const auto it = std::find_if(sheet.shapes.begin(), sheet.shapes.end(),
                                   [&](const Shape& s) { return s.id == id && is_equation(s); });
      return move(sheet.shapes, it == sheet.shapes.end()
                                    ? std::nullopt
                                    : std::optional<std::size_t>(static_cast<std::size_t>(it - sheet.shapes.begin())));
    }
  }
  return false;
}

Result<Json> restack_command(Session& session, const Json& params, bool forward) {
  const auto id = params::u32_param(params, "id");
  if (!id) return std::unexpected(bad("arrange", "missing `id`"));
  auto kind = kind_param(params, "arrange");
  QUARN_TRY(kind);
  // A given toFront wins even when false: toFront false with toBack true yields false. The flags
  // only say whether to go to the end; the direction comes from `forward`.
  const bool to_end =
      params::bool_param(params, "toFront").value_or(params::bool_param(params, "toBack").value_or(false));
  auto d = session.doc();
  QUARN_TRY(d);
  // Without an active sheet the index becomes the largest size_t, which no real sheet can have.
  const std::size_t sheet = (*d)->active_index().value_or(std::numeric_limits<std::size_t>::max());
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    if (!restack(s, *kind, *id, forward, to_end)) return std::unexpected(bad("arrange", "no such object"));
    return Json(nullptr);
  });
}

// The reported position is the anchor's cell alone; the offsets within that cell are left out.
Json pane_entry(std::string_view kind, std::uint32_t id, std::string name, const Anchor& a) {
  return Json{{"kind", kind}, {"id", id}, {"name", std::move(name)}, {"at", a.cell.a1()}, {"anchorMode", params::anchor_mode_word(a.mode)}};
}

// `ids` as 32-bit object ids; refused when not a list of them.
Result<std::vector<std::uint32_t>> ids_param(const Json& params) {
  std::vector<std::uint32_t> ids;
  const Json* list = params::member(params, "ids");
  // Absent ids give an empty list instead of a refusal, and align then succeeds without moving
  // anything.
  if (!list) return ids;
  const auto refused = [] { return std::unexpected(bad(kAlign, "ids must be an array of object ids")); };
  if (!list->is_array()) return refused();
  for (const Json& e : *list) {
    // Integers can be held as signed or unsigned, so both forms are accepted if not negative; a
    // fraction type such as 3.0 is refused. This test must come before the range check, because
    // get throws on a value that is not a number. The largest id accepted is 4294967295.
    const bool whole = e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0);
    if (!whole || e.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return refused();
    ids.push_back(static_cast<std::uint32_t>(e.get<std::uint64_t>()));
  }
  return ids;
}

// An object's rectangle in sheet coordinates, with a pointer to the anchor inside the sheet's
// list. The pointer holds only while that list is not resized.
struct Placed {
  Anchor* anchor;
  double x, y, w, h;
};

void align_objects(const Sheet& sheet, std::vector<Placed>& objects, std::string_view how) {
  // Infinite starting values let the first usable edge replace them. Edges that are NaN are left
  // out of the common extent.
  double left = std::numeric_limits<double>::infinity(), top = left;
  double right = -left, bottom = -left;
  for (const Placed& o : objects) {
    if (!std::isnan(o.x)) left = std::min(left, o.x);
    if (!std::isnan(o.x + o.w)) right = std::max(right, o.x + o.w);
    if (!std::isnan(o.y)) top = std::min(top, o.y);
    if (!std::isnan(o.y + o.h)) bottom = std::max(bottom, o.y + o.h);
  }
  // The extent is complete before the first object moves. With x 10, width 20 and x 50, width 40
  // it runs from 10 to 90: "right" gives x 70 and 50, "center" gives 40 and 30. The last branch
  // takes "middle" and any word not tested above it.
  for (Placed& o : objects) {
    double x = o.x, y = o.y;
    if (how == "left") x = left;
    else if (how == "right") x = right - o.w;
    else if (how == "center") x = (left + right) * 0.5 - o.w * 0.5;
    else if (how == "top") y = top;
    else if (how == "bottom") y = bottom - o.h;
    else y = (top + bottom) * 0.5 - o.h * 0.5;
    // The new position is turned back into a cell plus an offset from that cell's corner: x 70 in
    // a column starting at 64 gives dx 6. Cell and offsets must be set together, or the object
    // would land elsewhere.
    const std::uint32_t row = sheet.row_at(y), col = sheet.col_at(x);
    o.anchor->cell = quarn_core::CellRef{row, col};
    o.anchor->dx = static_cast<float>(x - sheet.col_left(col));
    o.anchor->dy = static_cast<float>(y - sheet.row_top(row));
  }
}

// The shape with the id, else the front-most, changed in one edit.
Result<Json> with_shape(Session& session, std::optional<std::uint32_t> id, const std::function<void(Shape&)>& change) {
  auto d = session.doc();
  QUARN_TRY(d);
  const std::size_t sheet = (*d)->active_index().value_or(std::numeric_limits<std::size_t>::max());
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    auto& shapes = s.shapes;
    Shape* shape = nullptr;
    // An id that matches nothing is refused; the front-most shape is the fallback only when no id
    // was given. Equations are in this list and can be chosen either way.
    if (id) {
      if (auto at = index_of(shapes, *id)) shape = &shapes[*at];
    } else if (!shapes.empty()) {
      shape = &shapes.back();
    }
    if (!shape) return std::unexpected(bad("shape", "no such shape"));
    change(*shape);
    return Json(nullptr);
  });
}

// A missing color and one that cannot be read both give the automatic color, with no refusal.
Color hex_or_auto(const Json& params) {
  auto text = params::str_param(params, "color");
  return (text ? Color::from_hex(*text) : std::nullopt).value_or(Color::automatic());
}

}  // namespace

// Pairs come in list order and point into the sheet, so they must be used before the list grows or
// is reordered. Asking for shapes returns equations as well, while asking for equations leaves out
// the other shapes.
std::vector<std::pair<std::uint32_t, Anchor*>> anchors_of(Sheet& sheet, ObjKind kind) {
  std::vector<std::pair<std::uint32_t, Anchor*>> out;
  const auto all = [&](auto& list) {
    out.reserve(list.size());
    for (auto& o : list) out.emplace_back(o.id, &o.anchor);
  };
  switch (kind) {
    case ObjKind::Chart: all(sheet.charts); break;
    case ObjKind::Image: all(sheet.images); break;
    case ObjKind::Shape: all(sheet.shapes); break;
    case ObjKind::Slicer: all(sheet.slicers); break;
    case ObjKind::Equation:
      for (auto& s : sheet.shapes)
        if (is_equation(s)) out.emplace_back(s.id, &s.anchor);
      break;
  }
  return out;
}

Result<Json> bring_forward(Session& session, const Json& params) { return restack_command(session, params, true); }
Result<Json> send_backward(Session& session, const Json& params) { return restack_command(session, params, false); }

Result<Json> selection_pane(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const Sheet* sheet = (*d)->active();
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  Json out = Json::array();
  // A picture's or shape's link shows beside it.
  const auto linked = [](Json e, const std::optional<std::string>& link) {
    if (link) e["link"] = *link;
    return e;
  };
  // Objects are listed kind by kind: shapes with equations, then images, charts and slicers.
  for (const auto& s : sheet->shapes)
    out.push_back(linked(pane_entry(is_equation(s) ? "equation" : "shape", s.id,
                                    fmt::format("{} {}", quarn_model::features::name(s.kind), s.id), s.anchor),
                         s.link));
  for (const auto& i : sheet->images)
    out.push_back(linked(pane_entry("image", i.id, fmt::format("Picture {}", i.id), i.anchor), i.link));
  for (const auto& c : sheet->charts) {
    Json e = pane_entry("chart", c.id, fmt::format("Chart {}", c.id), c.anchor);
    // The title key is present on every chart entry, null when the chart has none.
    e["title"] = c.title ? Json(*c.title) : Json(nullptr);
    out.push_back(std::move(e));
  }
  for (const auto& s : sheet->slicers)
    out.push_back(pane_entry("slicer", s.id, s.caption.empty() ? s.column : s.caption, s.anchor));
  return out;
}

Result<Json> align(Session& session, const Json& params) {
  auto kind = kind_param(params, kAlign);
  QUARN_TRY(kind);
  auto ids = ids_param(params);
  QUARN_TRY(ids);
  const std::string how = params::str_param(params, "align").value_or("left");
  auto d = session.doc();
  QUARN_TRY(d);
  const std::size_t sheet = (*d)->active_index().value_or(std::numeric_limits<std::size_t>::max());
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    // The set collapses repeated ids, so [5, 5] counts as one object and moves nothing.
    const std::unordered_set<std::uint32_t> wanted(ids->begin(), ids->end());
    std::vector<Placed> chosen;
    std::unordered_set<std::uint32_t> found;
    for (auto [id, anchor] : anchors_of(s, *kind)) {
      if (!wanted.contains(id)) continue;
      found.insert(id);
      // Cell corner plus offset gives the absolute position, the reverse of what align_objects
      // does when it writes the anchor.
      chosen.push_back({anchor, s.col_left(anchor->cell.col) + anchor->dx, s.row_top(anchor->cell.row) + anchor->dy,
                        anchor->width, anchor->height});
    }
    // Every requested id must have been found before anything moves, so one wrong id refuses the
    // whole command.
    for (std::uint32_t id : *ids)
      if (!found.contains(id)) return std::unexpected(bad(kAlign, fmt::format("no such object: {}", id)));
    if (chosen.size() >= 2) align_objects(s, chosen, how);
    return Json(nullptr);
  });
}

// No lasting group is recorded; the objects are lined up once at their common left edge.
Result<Json> group(Session& session, const Json& params) {
  return align(session, style_edit::merge_json(params, Json{{"align", "left"}}));
}

Result<Json> rotate(Session& session, const Json& params) {
  if (const Json* flip = params::member(params, "flip"); flip && !flip->is_null())
    return std::unexpected(bad("arrange.rotate", "`flip` is not supported: shapes have no flip state"));
  // The anchor's cell and offsets stay, so the top left corner is fixed: 100 by 40 becomes 40 by
  // 100 from the same point.
  return with_shape(session, params::u32_param(params, "id"),
                    [](Shape& s) { std::swap(s.anchor.width, s.anchor.height); });
}

Result<Json> shape_fill(Session& session, const Json& params) {
  // Only the exact word "shape" selects a shape here; an absent kind means a chart, unlike in
  // kind_param.
  const bool shape = params.is_object() && !params.empty() && params::str_param(params, "kind") == "shape";
  if (!shape) return chart_design::format_series(session, params);
  const Color color = hex_or_auto(params);
  return with_shape(session, params::u32_param(params, "id"), [&](Shape& s) { s.fill = color; });
}

// The kind is not looked at, so this changes a shape whatever was passed.
Result<Json> shape_outline(Session& session, const Json& params) {
  const Color color = hex_or_auto(params);
  return with_shape(session, params::u32_param(params, "id"), [&](Shape& s) { s.line = color; });
}

}  // namespace quarn_engine::cmd::draw::arrange
