#include "engine/cmd/draw/ink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/numtext.h"
#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/sheet_shapes.h"
#include "engine/transaction.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::draw::ink {

namespace {

using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::style::Color;

constexpr std::string_view kPen = "pen";
constexpr std::string_view kEraser = "eraser";
constexpr std::string_view kStroke = "draw.stroke";
constexpr std::string_view kToShape = "draw.inkToShape";
constexpr std::uint32_t kDefaultInk = 0x1F5FC9;
constexpr double kMinWidth = 0.5, kMaxWidth = 40, kDefaultWidth = 2;

// The tool after a pen or eraser command: `on` when it is a boolean, else a
// toggle of that tool.
std::string toggled(const Ink& ink, const Json& params, std::string_view tool) {
  const auto on = params::bool_param(params, "on");
  const bool use = on ? *on : ink.tool != tool;
  return use ? std::string(tool) : std::string();
}

// A coordinate the shape's 32-bit geometry can hold: a finite number within
// the float range, so no box or offset made from it becomes infinite.
bool usable(double v) { return std::isfinite(v) && std::abs(v) <= std::numeric_limits<float>::max(); }

// The usable points of `points`: arrays whose first two entries are
// usable numbers, at most kMaxStrokePoints of them.
std::vector<std::pair<double, double>> stroke_points(const Json& params) {
  std::vector<std::pair<double, double>> out;
  const Json* points = params::member(params, "points");
  if (!points || !points->is_array()) return out;
  for (const Json& p : *points) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
    const double x = p[0].get<double>(), y = p[1].get<double>();
    if (!usable(x) || !usable(y)) continue;
    out.emplace_back(x, y);
    if (out.size() == kMaxStrokePoints) break;
  }
  return out;
}

// The pen colour: `color`, else the session's pen colour, else the default
// ink; a text that is no hex colour gives the default ink too.
Color stroke_colour(const Ink& ink, const Json& params) {
  std::string text = params::str_param(params, "color").value_or(ink.pen_color);
  if (text.empty()) text = "#1F5FC9";
  return Color::from_hex(text).value_or(Color::rgb(kDefaultInk));
}

// The pen width in whole pixels (1..40), carried in the red channel.
Color stroke_width(const Ink& ink, const Json& params) {
  double width = params::f64_param(params, "width")
                     .value_or(ink.pen_width > 0 ? static_cast<double>(ink.pen_width) : kDefaultWidth);
  width = std::round(std::clamp(width, kMinWidth, kMaxWidth));
  return Color::rgb(static_cast<std::uint32_t>(width) << 16);
}

float distance(std::pair<float, float> a, float x, float y) { return std::hypot(a.first - x, a.second - y); }

// What a stroke's points in a w by h box look like most: open strokes are
// lines; closed ones are told apart by the corners they pass near and
// whether they touch the middle of the top edge.
ShapeKind classify(const std::vector<std::pair<float, float>>& points, float w, float h) {
  if (points.empty()) return ShapeKind::Line;
  if (distance(points.front(), points.back().first, points.back().second) >= 0.25f * std::max(w, h))
    return ShapeKind::Line;
  const float reach = 0.15f * std::max(std::min(w, h), 8.0f);
  const auto near = [&](float x, float y) {
    return std::any_of(points.begin(), points.end(), [&](const auto& p) { return distance(p, x, y) < reach; });
  };
  const bool bottom_left = near(0, h), bottom_right = near(w, h);
  const int corners = int{near(0, 0)} + int{near(w, 0)} + int{bottom_left} + int{bottom_right};
  if (corners >= 3) return ShapeKind::Rectangle;
  if (near(w / 2, 0) && bottom_left && bottom_right) return ShapeKind::Triangle;
  return ShapeKind::Ellipse;
}

}  // namespace

Result<Json> pen(Session& session, const Json& params) {
  Ink& ink = session.state<Ink>();
  ink.tool = toggled(ink, params, kPen);
  if (auto c = params::str_param(params, "color")) ink.pen_color = std::move(*c);
  if (auto w = params::f64_param(params, "width"))
    ink.pen_width = static_cast<float>(std::clamp(*w, kMinWidth, kMaxWidth));
  return Json{{"tool", ink.tool}, {"color", ink.pen_color}, {"width", ink.pen_width}};
}

Result<Json> eraser(Session& session, const Json& params) {
  Ink& ink = session.state<Ink>();
  ink.tool = toggled(ink, params, kEraser);
  return Json{{"tool", ink.tool}};
}

Result<Json> lasso(Session& session, const Json&) {
  session.state<Ink>().tool.clear();
  return Json(nullptr);
}

Result<Json> stroke(Session& session, const Json& params) {
  const auto points = stroke_points(params);
  if (points.size() < 2) return std::unexpected(bad(kStroke, "a stroke needs at least two points"));
  double left = points[0].first, top = points[0].second, right = left, bottom = top;
  for (const auto& [x, y] : points) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  left = std::max(left, 0.0);
  top = std::max(top, 0.0);

  Shape s;
  s.kind = ShapeKind::Ink;
  s.line = stroke_colour(session.state<Ink>(), params);
  s.fill = stroke_width(session.state<Ink>(), params);
  const DocState* d = session.active_doc();
  const auto sheet = d ? d->active_index() : std::nullopt;
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  const quarn_model::sheet::Sheet& on = *d->active();
  s.anchor.cell = {on.row_at(top), on.col_at(left)};
  s.anchor.dx = static_cast<float>(left - on.col_left(s.anchor.cell.col));
  s.anchor.dy = static_cast<float>(top - on.row_top(s.anchor.cell.row));
  s.anchor.width = static_cast<float>(std::max(right - left, 1.0));
  s.anchor.height = static_cast<float>(std::max(bottom - top, 1.0));
  s.anchor.mode = quarn_model::AnchorMode::Absolute;
  s.text.reserve(points.size() * 12);
  for (const auto& [x, y] : points) {
    if (!s.text.empty()) s.text.push_back(';');
    s.text += quarn_core::numtext::fixed_text(x - left, 1);
    s.text.push_back(',');
    s.text += quarn_core::numtext::fixed_text(y - top, 1);
  }
  const auto ids = d->workbook->free_object_ids(1);
  s.id = ids.empty() ? std::numeric_limits<std::uint32_t>::max() : ids.front();
  return sheet_shapes::append_shape(session, *sheet, std::move(s));
}

Result<Json> ink_to_shape(Session& session, const Json& params) {
  const DocState* d = session.active_doc();
  const auto sheet = d ? d->active_index() : std::nullopt;
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  const auto id = params::u32_param(params, "id");
  return tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& target) -> Result<Json> {
    auto& shapes = target.shapes;
    const auto is_stroke = [&](const Shape& s) { return s.kind == ShapeKind::Ink && (!id || s.id == *id); };
    // With an id the first stroke that has it, else the last stroke.
    Shape* found = nullptr;
    if (id) {
      const auto it = std::find_if(shapes.begin(), shapes.end(), is_stroke);
      if (it != shapes.end()) found = &*it;
    } else {
      const auto it = std::find_if(shapes.rbegin(), shapes.rend(), is_stroke);
      if (it != shapes.rend()) found = &*it;
    }
    if (!found) return std::unexpected(bad(kToShape, "no ink stroke to convert"));
    const ShapeKind kind =
        classify(quarn_model::features::ink_points(found->text), std::max(found->anchor.width, 1.0f), std::max(found->anchor.height, 1.0f));
    found->kind = kind;
    found->fill = kind == ShapeKind::Line ? found->line : Color::automatic();
    found->text.clear();
    return Json{{"kind", quarn_model::features::name(kind)}};
  });
}

}  // namespace quarn_engine::cmd::draw::ink
