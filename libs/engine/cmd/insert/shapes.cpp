/*
 * Builds shapes, text boxes and icons for the active sheet, and replaces the text of an existing
 * text box. The two insert commands share one path: place picks an id, an anchor cell and a mode
 * without changing the sheet, the command fills in kind, colours, size and text, and append stores
 * the result. shape_set_text instead checks everything against the session's document first and
 * opens a transaction only when the text really differs.
 */
#include "engine/cmd/insert/shapes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/sheet_shapes.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::shapes {

namespace {

using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::style::Color;

constexpr std::string_view kSetText = "shape.setText";
// Counted with unicode::length, not in bytes.
constexpr std::size_t kMaxText = 32'767;

// Words are matched exactly, case included. Whatever is not in the table, an empty or misspelt
// word as well as "rectangle" itself, gives a rectangle and no error.
ShapeKind kind_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ShapeKind>, 7> kKinds{{
      {"roundedRectangle", ShapeKind::RoundedRectangle},
      {"ellipse", ShapeKind::Ellipse},
      {"oval", ShapeKind::Ellipse},
      {"triangle", ShapeKind::Triangle},
      {"line", ShapeKind::Line},
      {"arrow", ShapeKind::Arrow},
      {"textBox", ShapeKind::TextBox},
  }};
  for (const auto& [n, k] : kKinds)
    if (n == name) return k;
  return ShapeKind::Rectangle;
}

// The new shape's id and anchor cell on the active sheet; the shape goes
// there in one edit.
struct Placed {
  // The sheet index travels with the shape so that append writes to the sheet for which the anchor
  // was resolved.
  std::size_t sheet = 0;
  Shape shape;
};

Result<Placed> place(const Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto sheet = (*d)->active_index();
  if (!sheet) return std::unexpected(EngineError::message("no such sheet"));
  Placed p;
  p.sheet = *sheet;
  p.shape.id = (*d)->workbook->free_object_ids(1).front();
  auto at = params::cell_param_on(session, params, "at", *sheet);
  QUARN_TRY(at);
  // Without `at`, the shape is anchored at the active cell.
  p.shape.anchor.cell = at->value_or((*d)->selection.active);
  p.shape.anchor.mode = params::anchor_mode_param(params).value_or(quarn_model::AnchorMode::MoveAndSize);
  return p;
}

Result<Json> append(Session& session, Placed placed) {
  return sheet_shapes::append_shape(session, placed.sheet, std::move(placed.shape));
}

Color color_or(const Json& params, std::string_view key, Color fallback) {
  // The fallback stands in whenever color_param yields no colour, so a colour is not a reason for
  // refusal here.
  return style_edit::color_param(params::member(params, key)).value_or(fallback);
}

// `id` as a whole number that fits in 32 bits.
std::optional<std::uint32_t> exact_id(const Json& params) {
  const Json* v = params::member(params, "id");
  if (!v) return std::nullopt;
  // A whole number may be held as unsigned or as signed, so both forms are tried. 7 passes; -1,
  // 7.5 and 4294967296 do not, which keeps an id from being cut down to that of another shape.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
      v->get<std::int64_t>() <= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return std::nullopt;
}

const Shape* find_shape(const quarn_model::Sheet& sheet, std::uint32_t id) {
  const auto it = std::find_if(sheet.shapes.begin(), sheet.shapes.end(), [&](const Shape& s) { return s.id == id; });
  // Points into the sheet's own list, so it is good only until that list changes.
  return it == sheet.shapes.end() ? nullptr : &*it;
}

}  // namespace

Result<Json> insert_shape(Session& session, const Json& params) {
  const ShapeKind kind = kind_of(params::str_param(params, "kind").value_or(""));
  const bool box = kind == ShapeKind::TextBox;
  // Both sizes are validated before place is called, so a bad size is reported ahead of a bad
  // `at`.
  const auto width = params::size_param(params, "width");
  QUARN_TRY(width);
  const auto height = params::size_param(params, "height");
  QUARN_TRY(height);
  auto placed = place(session, params);
  QUARN_TRY(placed);
  Shape& s = placed->shape;
  s.kind = kind;
  // A text box starts white with a grey border; the other kinds use one theme colour for both,
  // with a tint of -250 on the outline.
  s.fill = color_or(params, "fill", box ? Color::rgb(0xFFFFFF) : Color::theme(4, 0));
  s.line = color_or(params, "line", box ? Color::rgb(0x808080) : Color::theme(4, -250));
  s.anchor.width = static_cast<float>(width->value_or(144));
  // Zero height makes a new line horizontal; an arrow gets 96 like the other kinds.
  s.anchor.height = static_cast<float>(height->value_or(kind == ShapeKind::Line ? 0 : 96));
  s.text = params::str_param(params, "text").value_or("");
  return append(session, std::move(*placed));
}

Result<Json> insert_icon(Session& session, const Json& params) {
  const std::string name = params::str_param(params, "name").value_or("check");
  // A size of 3 becomes 8 and one of 5000 becomes 1000; the icon is square, so this one number
  // sets both sides.
  const float size = static_cast<float>(std::clamp(params::f64_param(params, "size").value_or(48), 8.0, 1000.0));
  auto placed = place(session, params);
  QUARN_TRY(placed);
  Shape& s = placed->shape;
  s.kind = ShapeKind::Icon;
  s.anchor.dx = s.anchor.dy = 4;
  s.anchor.width = s.anchor.height = size;
  s.fill = color_or(params, "color", Color::theme(1, 0));
  s.line = Color::automatic();
  // An icon keeps its name in the text field. shape_set_text accepts only text boxes, so it cannot
  // overwrite that name.
  s.text = name;
  return append(session, std::move(*placed));
}

Result<Json> shape_set_text(Session& session, const Json& params) {
  const auto id = exact_id(params);
  if (!id) return std::unexpected(bad(kSetText, "`id` must be a text box id"));
  auto text = params::str_param(params, "text");
  if (!text) return std::unexpected(bad(kSetText, "`text` must be a string"));
  if (quarn_core::unicode::length(*text) > kMaxText)
    return std::unexpected(bad(kSetText, "`text` is longer than 32,767 characters"));
  auto d = session.doc();
  QUARN_TRY(d);
  const auto index = (*d)->active_index();
  const auto* sheet = (*d)->active();
  if (!index || !sheet) return std::unexpected(EngineError::message("no such sheet"));
  const Shape* shape = find_shape(*sheet, *id);
  if (!shape) return std::unexpected(bad(kSetText, "no such text box"));
  if (shape->kind != ShapeKind::TextBox) return std::unexpected(bad(kSetText, "the shape is not a text box"));
  // Any protection on the sheet refuses the change, whatever the shape's own settings.
  if (sheet->protection)
    return std::unexpected(EngineError::message(std::string(tx::kProtectedSheet)));
  // Unchanged text ends here, before a transaction is opened.
  if (shape->text == *text) return Json(nullptr);
  return tx::edit_sheet(session, *index, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    auto& shapes = s.shapes;
    // `shape` belongs to the session's document, so the box is found again by id in the working
    // copy before it is written.
    const auto it = std::find_if(shapes.begin(), shapes.end(), [&](const Shape& x) { return x.id == *id; });
    if (it == shapes.end()) return std::unexpected(bad(kSetText, "no such text box"));
    it->text = std::move(*text);
    return Json(nullptr);
  });
}

}  // namespace quarn_engine::cmd::insert::shapes
