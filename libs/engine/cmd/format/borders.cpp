/*
 * Draws border presets on ranges and merges or splits areas, each inside a tx::edit. For borders,
 * the parameters become one BorderCommand, and border_area gives every position edge flags that
 * apply_preset turns into lines on a derived style. For merging, merge_body replaces the old
 * merges an area meets, empties the covered cells and reports in ctx.touched the positions whose
 * content or spill the change may affect. draw_border holds no drawing logic; it picks a preset
 * and runs home.borders through the session.
 */
#include "engine/cmd/format/borders.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/format/apply.h"
#include "engine/param_schema.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::format {

namespace {

using quarn_core::CellRef;
using quarn_core::CellError;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::sheet::Sheet;
using quarn_model::style::BorderLine;
using quarn_model::style::Borders;
using quarn_model::style::BorderStyle;
using quarn_model::style::StyleId;

// ---- borders ----

enum Edge : unsigned { kTop = 1, kBottom = 2, kLeft = 4, kRight = 8 };

// The parsed parameters of home.borders, shared by all areas of one call. The preset default stays
// in force when the caller gives none; borders() always assigns the colour and style.
struct BorderCommand {
  std::string preset = "bottom";
  Color color;
  BorderStyle style = BorderStyle::Thin;
};

// A missing name and a name outside the table both give Thin, so this step cannot fail. "none" is
// a real entry: it draws lines of style None in the preset's places, whereas the preset "none"
// resets the whole border set.
BorderStyle line_style_named(const Json& params) {
  const std::optional<std::string> s = params::str_param(params, "style");
  if (!s) return BorderStyle::Thin;
  static constexpr std::pair<std::string_view, BorderStyle> kNames[] = {
      {"none", BorderStyle::None},
      {"thin", BorderStyle::Thin},
      {"medium", BorderStyle::Medium},
      {"thick", BorderStyle::Thick},
      {"dashed", BorderStyle::Dashed},
      {"dotted", BorderStyle::Dotted},
      {"double", BorderStyle::Double},
      {"hair", BorderStyle::Hair},
      {"mediumDashed", BorderStyle::MediumDashed},
      {"dashDot", BorderStyle::DashDot},
      {"mediumDashDot", BorderStyle::MediumDashDot},
      {"dashDotDot", BorderStyle::DashDotDot},
      {"slantDashDot", BorderStyle::SlantDashDot},
  };
  for (const auto& [name, style] : kNames)
    if (quarn_core::unicode::eq_ignore_ascii_case(*s, name)) return style;
  return BorderStyle::Thin;
}

// The preset's lines on a position with the given edge flags.
void apply_preset(Borders& b, const BorderCommand& cmd, unsigned edges) {
  const std::string& p = cmd.preset;
  // Replaces style and colour together, so nothing of the old line survives on a side the preset
  // draws. Sides it does not draw keep what they had.
  const auto set = [&](BorderLine& line, BorderStyle style) { line = BorderLine{style, cmd.color}; };
  const BorderStyle s = cmd.style;
  const bool top = edges & kTop, bottom = edges & kBottom, left = edges & kLeft, right = edges & kRight;
  if (p == "bottom") {
    if (bottom) set(b.bottom, s);
  } else if (p == "top") {
    if (top) set(b.top, s);
  } else if (p == "left") {
    if (left) set(b.left, s);
  } else if (p == "right") {
    if (right) set(b.right, s);
  } else if (p == "none") {
    // Resets the diagonals along with the four sides; border_area then deals with the neighbours'
    // facing lines.
    b = Borders{};
  } else if (p == "all") {
    set(b.left, s);
    set(b.right, s);
    set(b.top, s);
    set(b.bottom, s);
  } else if (p == "outside" || p == "thickOutside") {
    // thickOutside ignores the requested line style but still uses the requested colour.
    const BorderStyle o = p == "outside" ? s : BorderStyle::Thick;
    if (top) set(b.top, o);
    if (bottom) set(b.bottom, o);
    if (left) set(b.left, o);
    if (right) set(b.right, o);
  } else if (p == "thickBottom") {
    if (bottom) set(b.bottom, BorderStyle::Thick);
  } else if (p == "doubleBottom") {
    if (bottom) set(b.bottom, BorderStyle::Double);
  } else if (p == "topBottom" || p == "topThickBottom" || p == "topDoubleBottom") {
    // Only the lower line varies among these three; the upper one takes the requested style. With
    // style thin, topDoubleBottom gives a thin top and a double bottom.
    const BorderStyle lower = p == "topBottom" ? s : p == "topThickBottom" ? BorderStyle::Thick : BorderStyle::Double;
    if (top) set(b.top, s);
    if (bottom) set(b.bottom, lower);
  } else if (p == "insideHorizontal" || p == "insideVertical" || p == "inside") {
    // The edge flags are used in reverse here: a side is drawn only where it does not lie on the
    // area's rim. In a three-row area the first row gets a bottom line, the middle row both and
    // the last row a top line. A single cell has all four flags and gets nothing.
    if (p != "insideVertical") {
      if (!top) set(b.top, s);
      if (!bottom) set(b.bottom, s);
    }
    if (p != "insideHorizontal") {
      if (!left) set(b.left, s);
      if (!right) set(b.right, s);
    }
  } else if (p == "diagonalDown") {
    set(b.diag_down, s);
  } else if (p == "diagonalUp") {
    set(b.diag_up, s);
  }
}

// The facing line of a neighbour outside an area cleared by "none".
void reset_facing(tx::Ctx& ctx, Sheet& sheet, std::uint32_t row, std::uint32_t col, BorderLine Borders::*line) {
  const StyleId old = sheet.style_id(row, col);
  const StyleId next = ctx.workbook.styles.derive(old, [line](Style& s) { s.borders.*line = BorderLine{}; });
  // A neighbour that had no such line derives to the same id and is not written.
  if (next != old) sheet.set_style(row, col, next);
}

// The size is checked before the first position of this area is written. The walk covers empty
// positions too, since borders belong to positions and not to stored content, which is why the
// count needs a limit.
Result<void> border_area(tx::Ctx& ctx, Sheet& sheet, const RangeRef& area, const BorderCommand& cmd) {
  if (area.cell_count() > kMaxBorderCells) return std::unexpected(error::bad("home.borders", "selection too large"));
  const bool none = cmd.preset == "none";
  // The derived id depends only on the old id and the edge flags.
  std::unordered_map<std::uint64_t, StyleId> derived;
  // Both ends are inclusive, so each loop tests for its end after the body, and a one-cell area
  // still runs once.
  for (std::uint32_t r = area.start.row;; ++r) {
    for (std::uint32_t c = area.start.col;; ++c) {
      // A position can lie on several edges: the top-left corner of a larger area has 1 | 4 = 5,
      // and a single cell has all four flags, 15.
      unsigned edges = 0;
      if (r == area.start.row) edges |= kTop;
      if (r == area.end.row) edges |= kBottom;
      if (c == area.start.col) edges |= kLeft;
      if (c == area.end.col) edges |= kRight;
      const StyleId old = sheet.style_id(r, c);
      // The flags need four bits, so shifting the old id by four keeps the two parts of the key
      // apart: id 5 with flags 5 gives 85. A large area of uniform format thus derives at most
      // sixteen styles instead of one per cell.
      auto [it, fresh] = derived.try_emplace((static_cast<std::uint64_t>(old) << 4) | edges, 0);
      if (fresh)
        it->second = ctx.workbook.styles.derive(old, [&](Style& s) { apply_preset(s.borders, cmd, edges); });
      sheet.set_style(r, c, it->second);
      // A line between two cells can be stored on either of them, so clearing only the inside
      // would leave the neighbour's line visible. The row and column tests keep r - 1 and c - 1
      // from wrapping below zero and the others from passing the sheet's last row or column.
      if (none) {
        if ((edges & kTop) && area.start.row > 0) reset_facing(ctx, sheet, r - 1, c, &Borders::bottom);
        if ((edges & kBottom) && area.end.row < kLastRow) reset_facing(ctx, sheet, r + 1, c, &Borders::top);
        if ((edges & kLeft) && area.start.col > 0) reset_facing(ctx, sheet, r, c - 1, &Borders::right);
        if ((edges & kRight) && area.end.col < kLastCol) reset_facing(ctx, sheet, r, c + 1, &Borders::left);
      }
      if (c == area.end.col) break;
    }
    if (r == area.end.row) break;
  }
  return {};
}

// ---- merging ----

bool meets(const RangeRef& a, const RangeRef& b) {
  // Inclusive overlap on both axes. A1:B2 and B2:C3 meet in one cell; A1:B2 and C1:D2 only lie
  // side by side and do not.
  return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col && b.start.col <= a.end.col;
}

// Empties every stored cell of the area but its anchor; formats stay.
void clear_others(Sheet& sheet, std::size_t sheet_index, const RangeRef& area, std::vector<std::pair<std::size_t, CellRef>>& touched) {
  // The positions are gathered first so that set_cell does not change the cell store while it is
  // being iterated.
  std::vector<CellRef> stored;
  for (auto item : sheet.cells.iter_range(area))
    if (item.pos != area.start) stored.push_back(item.pos);
  for (CellRef at : stored) {
    quarn_model::cell::Cell c = *sheet.cell(at.row, at.col);
    c.clear_content();
    sheet.set_cell(at.row, at.col, std::move(c));
    touched.emplace_back(sheet_index, at);
  }
}

// `affected` starts as the requested areas and grows by the old merges they replace; it later
// decides which spills to look at again. `touched` gathers positions and is handed to the context
// only at the end, once no step has failed.
Result<void> merge_body(tx::Ctx& ctx, std::size_t sheet_index, const std::vector<RangeRef>& areas,
                        std::string_view mode) {
  std::vector<RangeRef> affected = areas;
  std::vector<std::pair<std::size_t, CellRef>> touched;
  for (const RangeRef& a : areas) {
    auto s = ctx.sheet_mut(sheet_index);
    QUARN_TRY(s);
    Sheet& sheet = **s;
    // The old merges must be noted before they are erased: one may reach beyond the requested
    // area, and the cells it frees there matter for spilling too.
    for (const RangeRef& m : sheet.merges)
      if (meets(m, a)) affected.push_back(m);
    std::erase_if(sheet.merges, [&](const RangeRef& m) { return meets(m, a); });
    if (mode == "unmerge") continue;
    if (mode == "across") {
      // Rows of a single column have nothing to join; the merges that met the area are already
      // gone by now.
      if (a.start.col == a.end.col) continue;
      if (auto r = tx::refuse_merging_array_parts(sheet, a, true); !r) return r;
      for (std::uint32_t row = a.start.row;; ++row) {
        const RangeRef line{{row, a.start.col}, {row, a.end.col}};
        sheet.merges.push_back(line);
        clear_others(sheet, sheet_index, line, touched);
        if (row == a.end.row) break;
      }
      continue;
    }
    // A single cell is never recorded as a merge, though old merges meeting it have been removed
    // above.
    if (a.cell_count() > 1) sheet.merges.push_back(a);
    if (a.cell_count() <= kMaxMergeClear) {
      if (auto r = tx::refuse_merging_array_parts(sheet, a, false); !r) return r;
      clear_others(sheet, sheet_index, a, touched);
    }
  }

  auto s = ctx.sheet_mut(sheet_index);
  QUARN_TRY(s);
  const Sheet& sheet = **s;
  // A spill that overlaps a changed area is reported by its anchor, the cell that holds the
  // formula.
  for (const RangeRef& b : affected)
    for (const auto& [anchor, range] : sheet.spill_ranges)
      if (meets(range, b)) touched.emplace_back(sheet_index, anchor);
  // Formulas showing #SPILL! above and left of an affected area's far
  // corner may spill again: one walk over the staircase those corners make.
  if (!affected.empty()) {
    std::vector<CellRef> corners;
    for (const RangeRef& b : affected) corners.push_back(b.end);
    // Descending row order is what the partition_point search below relies on.
    std::sort(corners.begin(), corners.end(), [](CellRef x, CellRef y) { return x.row > y.row; });
    // reach[i]: the widest column of the corners at or below corners[i].row.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reach;
    // For corners at row 9, column 2 and row 4, column 7, reach becomes (9, 2), (4, 7). A cell in
    // row 6 is affected up to column 2, one in row 3 up to column 7. The widths never shrink, so
    // the last entry holds the widest column of all and the first the lowest row, which together
    // bound the walk.
    for (CellRef c : corners) {
      const std::uint32_t widest = reach.empty() ? c.col : std::max(reach.back().second, c.col);
      reach.emplace_back(c.row, widest);
    }
    const RangeRef bounds{{0, 0}, {reach.front().first, reach.back().second}};
    for (auto item : sheet.cells.iter_range(bounds)) {
      const auto& cell = item.cell;
      if (!(cell.formula || cell.py) || !cell.value.is_error() || cell.value.as_error() != CellError::Spill) continue;
      // The last corner row at or below this row gives the widest reach.
      auto it = std::partition_point(reach.begin(), reach.end(),
                                     [&](const auto& e) { return e.first >= item.pos.row; });
      // Keeps std::prev from stepping before the first entry.
      if (it == reach.begin()) continue;
      if (item.pos.col <= std::prev(it)->second) touched.emplace_back(sheet_index, item.pos);
    }
  }
  ctx.touched.insert(ctx.touched.end(), touched.begin(), touched.end());
  return {};
}

}  // namespace

Result<Json> borders(Session& session, const Json& params) {
  BorderCommand cmd;
  if (auto p = params::str_param(params, "preset")) cmd.preset = std::move(*p);
  const Json* color = params::member(params, "color");
  // A missing or null colour means automatic; a colour that is present but unreadable is refused
  // just below instead of being replaced silently.
  cmd.color = color_param(color).value_or(Color::automatic());
  if (color != nullptr && !color->is_null() && !color_param(color))
    return std::unexpected(error::bad("home.borders", param_schema::missing_or_invalid("color")));
  cmd.style = line_style_named(params);
  auto targets = format_targets(session, params);
  QUARN_TRY(targets);
  const Targets& t = *targets;
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    for (const RangeRef& area : t.areas) {
      auto sheet = ctx.sheet_mut(t.sheet);
      QUARN_TRY(sheet);
      if (auto r = border_area(ctx, **sheet, area, cmd); !r) return std::unexpected(r.error());
    }
    return Json(nullptr);
  });
}

Result<Json> merge(Session& session, const Json& params, std::string_view mode) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto areas = params::target_ranges(session, params);
  QUARN_TRY(areas);
  if (mode == "center") {
    const DocState* doc = session.active_doc();
    if (!doc) return std::unexpected(EngineError::no_workbook());
    // Merge & Center on areas merged exactly so takes them apart.
    if (const Sheet* s = doc->workbook->sheet(*sheet)) {
      // Each requested area must equal a recorded merge exactly. If even one differs, all of them
      // are merged and centred.
      const bool all_merged = std::ranges::all_of(
          *areas, [&](const RangeRef& a) { return std::ranges::find(s->merges, a) != s->merges.end(); });
      // Changing the mode here also skips the centring step below, so taking a merge apart leaves
      // the alignment as it is.
      if (all_merged) mode = "unmerge";
    }
  }
  auto r = tx::edit(session, [&](tx::Ctx& ctx) { return merge_body(ctx, *sheet, *areas, mode); });
  QUARN_TRY(r);
  if (mode == "center") {
    auto c = apply_style(session, params, [](Style& s) { s.align.h = quarn_model::style::HAlign::Center; });
    QUARN_TRY(c);
  }
  return Json(nullptr);
}

Result<Json> draw_border(Session& session, const Json& params) {
  static constexpr std::pair<std::string_view, std::string_view> kEdges[] = {
      {"top", "top"}, {"bottom", "bottom"}, {"left", "left"}, {"right", "right"}, {"outline", "outside"}};
  // "grid" is not in the table and keeps this default, as do a missing edge and an unknown one.
  std::string_view preset = "all";
  if (const auto edge = params::str_param(params, "edge"))
    for (const auto& [name, p] : kEdges)
      if (name == *edge) preset = p;
  // Any preset the caller passed is overwritten in the copy, while range, style and colour travel
  // on unchanged. Parameters that are not an object become an empty one so that the key can be
  // set.
  Json copy = params.is_object() ? params : Json::object();
  copy["preset"] = preset;
  return session.execute("home.borders", std::move(copy));
}

}  // namespace quarn_engine::cmd::format
