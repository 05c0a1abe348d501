/*
 * Creates and edits LaTeX equations held as shapes on a sheet. Both commands check their
 * parameters, lay the trimmed source out through lay_out and size the box with frame_for, so a
 * source that cannot be laid out changes nothing. An insert scales by the requested point size; an
 * edit takes no size and reads the scale back from the present box with current_scale. The layout
 * goes into the shape's cache under the same string as its text, which is how cached_layout finds
 * it later.
 */
#include "engine/cmd/equation/objects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/sheet_shapes.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "math/engine.h"
#include "model/features/equation_box.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::equation {

namespace {

using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::style::Color;

constexpr std::string_view kInsert = "insert.equation";
constexpr std::string_view kEdit = "equation.edit";
constexpr double kDefaultSize = 11;
// Four thirds, so the default 11 points come to about 14.67 pixels per em.
constexpr double kPixelsPerPoint = 1.3333333333333333;
constexpr float kMaxFrame = 20'000;

// Sheet pixels per em for a size in points.
float scale_of(double points) { return static_cast<float>(points * kPixelsPerPoint); }

// The first equation with this id in a shape list (const or not).
template <class Shapes>
auto equation_in(Shapes& shapes, std::uint32_t id) -> decltype(&shapes.front()) {
  // Both tests are needed: the id of a shape of another kind counts as not found. The result
  // points into the list itself, so it is good only while that list stays unchanged.
  const auto it = std::find_if(shapes.begin(), shapes.end(),
                               [&](const Shape& s) { return s.id == id && s.kind == ShapeKind::Equation; });
  return it == shapes.end() ? nullptr : &*it;
}

// The layout cached for the shape's own source, when there is one.
const quarn_model::MathLayout* cached_layout(const Shape& s) {
  const auto hit = s.cache.get(s.text);
  // Three misses count alike: nothing cached for this text, an entry without a layout, and an
  // entry whose layout is empty.
  if (!hit || !hit->layout || !*hit->layout) return nullptr;
  return hit->layout->get();
}

// The pixels per em the shape is drawn at now: the smaller of what its box
// gives across and down, so a box stretched one way keeps the other's
// scale; the default size's scale without a cached layout or a box too
// small to say.
float current_scale(const Shape& s) {
  float scale = 0;
  if (const auto scales = quarn_model::features::equation_box_scales(s)) {
    const auto [sx, sy] = *scales;
    // A NaN downward scale means the width alone decides. Scales of 20 and 15 give 15; a result
    // that is negative or not finite becomes 0 and so falls to the default below.
    scale = std::isnan(sy) ? sx : std::min(sx, sy);
    if (!std::isfinite(scale) || scale < 0) scale = 0;
  }
  return scale > 0.1f ? scale : scale_of(kDefaultSize);
}

Result<void> refuse_if_protected(const quarn_model::sheet::Sheet& sheet) {
  if (sheet.protection) return std::unexpected(EngineError::message(std::string(tx::kProtectedSheet)));
  return {};
}

}  // namespace

Result<quarn_model::MathLayoutHandle> lay_out(std::string_view context, std::string_view source) {
  auto laid = quarn_math::equation_engine().layout(source);
  if (laid) return std::move(*laid);
  const auto& e = laid.error();
  if (const auto at = e.char_pos(source))
    return std::unexpected(bad(context, fmt::format("equation error at character {}: {}", *at, e.message)));
  return std::unexpected(bad(context, fmt::format("equation error: {}", e.message)));
}

std::pair<float, float> frame_for(const quarn_model::MathLayout& layout, float scale) {
  // The floors of half an em across and one em down keep an empty layout from shrinking to the
  // margin alone: at about 14.67 pixels per em it still gets 7.33 by 14.67 pixels plus the margin.
  const float w = std::max(layout.width(), 0.5f) * scale + kFrameMargin;
  const float h = std::max(layout.height() + layout.depth(), 1.0f) * scale + kFrameMargin;
  return {std::clamp(w, kFrameMargin, kMaxFrame), std::clamp(h, kFrameMargin, kMaxFrame)};
}

Result<Json> insert_equation(Session& session, const Json& params) {
  const auto latex = params::str_param(params, "latex");
  if (!latex)
    return std::unexpected(bad(kInsert, "`latex` must be the equation's LaTeX source, such as \"x^2 + y^2 = r^2\""));
  const std::string source(quarn_core::unicode::trim(*latex));
  if (source.empty()) return std::unexpected(bad(kInsert, "`latex` is empty"));
  const double size = params::f64_param(params, "size").value_or(kDefaultSize);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(size >= 1 && size <= 409)) return std::unexpected(bad(kInsert, "`size` must be between 1 and 409 points"));
  Color colour = Color::automatic();
  if (const Json* c = params::member(params, "color"); c && !c->is_null()) {
    const auto read = style_edit::color_param(c);
    if (!read) return std::unexpected(bad(kInsert, "`color` must be a hex colour such as \"#1F4E79\", or \"auto\""));
    colour = *read;
  }
  auto layout = lay_out(kInsert, source);
  QUARN_TRY(layout);

  auto d = session.doc();
  QUARN_TRY(d);
  const auto sheet = (*d)->active_index();
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(cell);
  // `at` is read only when `cell` is missing; with neither, the anchor falls to the active cell
  // below.
  if (!*cell) {
    cell = params::cell_param(session, params, "at");
    QUARN_TRY(cell);
  }
  if (auto r = refuse_if_protected(*(*d)->active()); !r) return std::unexpected(r.error());

  Shape s;
  s.id = (*d)->workbook->next_object_id();
  s.kind = ShapeKind::Equation;
  s.text = source;
  s.anchor.cell = cell->value_or((*d)->selection.active);
  // The frame reads the layout, so it must be worked out before the layout is moved into the
  // cache.
  std::tie(s.anchor.width, s.anchor.height) = frame_for(**layout, scale_of(size));
  s.anchor.mode = quarn_model::AnchorMode::MoveOnly;
  s.line = colour;
  s.fill = Color::automatic();
  s.cache.store(source, std::move(*layout));
  return sheet_shapes::append_shape(session, *sheet, std::move(s), "equation");
}

Result<Json> edit_equation(Session& session, const Json& params) {
  const auto id = params::u32_param(params, "id");
  if (!id) return std::unexpected(bad(kEdit, "`id` must be an equation id"));
  const auto latex = params::str_param(params, "latex");
  if (!latex) return std::unexpected(bad(kEdit, "`latex` must be the equation's LaTeX source"));
  const std::string source(quarn_core::unicode::trim(*latex));
  if (source.empty()) return std::unexpected(bad(kEdit, "`latex` is empty; delete the equation instead"));

  auto d = session.doc();
  QUARN_TRY(d);
  const auto sheet = (*d)->active_index();
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  const Shape* shape = equation_in((*d)->active()->shapes, *id);
  if (!shape) return std::unexpected(bad(kEdit, "no such equation"));
  if (auto r = refuse_if_protected(*(*d)->active()); !r) return std::unexpected(r.error());
  // The same source with its layout cached returns before any edit starts. Without a cached layout
  // it goes on, so repeating the source can serve to fill the cache.
  if (shape->text == source && cached_layout(*shape)) return Json(nullptr);

  auto layout = lay_out(kEdit, source);
  QUARN_TRY(layout);
  // The scale comes from the box as it stands before the edit, so the new source is drawn as large
  // as the old one, and a box stretched one way is refitted to the equation.
  const auto [width, height] = frame_for(**layout, current_scale(*shape));
  return tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& target) -> Result<Json> {
    // The edit hands over its own sheet, so the shape is looked up again there and the pointer
    // found earlier is not written through.
    Shape* s = equation_in(target.shapes, *id);
    if (!s) return std::unexpected(bad(kEdit, "no such equation"));
    s->text = source;
    // A fresh cache drops what was kept for the old source before the new layout goes in.
    s->cache = quarn_model::EquationCache();
    s->cache.store(source, *layout);
    s->anchor.width = width;
    s->anchor.height = height;
    return Json{{"equation", *id}};
  });
}

}  // namespace quarn_engine::cmd::equation
