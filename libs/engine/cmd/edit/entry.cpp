#include "engine/cmd/edit/entry.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/json.h"
#include "core/try.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit::cell {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::addr::kMaxCols;
using quarn_core::addr::kMaxRows;
using quarn_formula::Expr;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
using quarn_model::style::StyleId;
using quarn_model::workbook::Workbook;

// Stores typed input's result: no cell leaves the position empty.
void store(Sheet& sheet, std::uint32_t row, std::uint32_t col, std::optional<Cell> cell) {
  if (cell)
    sheet.set_cell(row, col, std::move(*cell));
  else
    (void)sheet.remove_cell(row, col);
}

// The area of an array entry at `at`: the current selected area when the
// cell lies in it on the active sheet, else the cell alone.
RangeRef array_area(const DocState& doc, std::size_t sheet, CellRef at) {
  const RangeRef one = RangeRef::cell(at);
  if (doc.active_index() != sheet) return one;
  const RangeRef area = doc.selection.ranges.empty() ? RangeRef::cell(doc.selection.active) : doc.selection.ranges.back();
  return area.contains(at) ? area : one;
}

Result<void> enter_array(tx::Ctx& ctx, std::size_t sheet, const RangeRef& area, std::string_view text) {
  if (area.cell_count() > 1) {
    if (const Sheet* s = ctx.workbook.sheet(sheet)) {
      for (const auto& t : s->tables)
        if (RangeRef::intersection(t.range, area))
          return std::unexpected(EngineError::message("Multi-cell array formulas aren't allowed in tables."));
    }
  }
  auto typed = typed_input::input_to_cell(text, sheet, area.start.row, area.start.col, ctx.workbook);
  QUARN_TRY(typed);
  if (*typed && (*typed)->formula) {
    Formula f = *(*typed)->formula;
    f.array = area;
    (*typed)->formula = quarn_model::cell::FormulaRef::make(std::move(f));
  }
  auto s = ctx.sheet_mut(sheet);
  QUARN_TRY(s);
  Sheet& sh = **s;
  // Everything else in the area is emptied; formats stay.
  std::uint64_t seen = 0;
  for (std::uint32_t r = area.start.row; r <= area.end.row && seen < kMaxArrayClear; ++r) {
    for (std::uint32_t c = area.start.col; c <= area.end.col && seen < kMaxArrayClear; ++c, ++seen) {
      const Cell* old = sh.cell(r, c);
      if (old != nullptr && old->has_content()) sh.set_cell(r, c, Cell(Value(), old->style));
      if (c == quarn_core::addr::kLastCol) break;
    }
    if (r == quarn_core::addr::kLastRow) break;
  }
  sh.set_cell(area.start.row, area.start.col, *typed ? std::move(**typed) : Cell());
  ctx.touch(sheet, area.start);
  return {};
}

struct Conversion {
  CellRef at;
  std::string input;
};

// The cell a text of `range.setValues` stores at a position: typed input
// unless `parse` is off, when only an empty text or a formula is typed.
Result<std::optional<Cell>> set_text_cell(std::string_view text, bool parse, std::uint32_t row, std::uint32_t col,
                                          StyleId f, Workbook& wb, typed_input::FormulaMemo& memo,
                                          typed_input::RepeatedTexts& repeats) {
  if (!parse) {
    if (text.empty() || text.front() == '=') return typed_input::input_to_cell_in(text, row, col, f, wb, &memo);
    return std::optional<Cell>(Cell(Value::text(text), typed_input::wrap_for_line_feeds(text, f, wb)));
  }
  if (const Cell* seen = repeats.find(col, f, text)) return std::optional<Cell>(*seen);
  auto typed = typed_input::input_to_cell_in(text, row, col, f, wb, &memo);
  if (typed && *typed) repeats.keep(col, f, text, **typed);
  return typed;
}

// A number as a cell stores it: no negative zero.
Cell number_cell(double d, StyleId f) { return Cell(Value::number(d == 0.0 ? 0.0 : d), f); }

// The cell a JSON value of `range.setValues` stores at a position.
// `f` is the position's format.
Result<std::optional<Cell>> set_value_cell(const Json& v, bool parse, std::uint32_t row, std::uint32_t col, StyleId f,
                                           Workbook& wb, typed_input::FormulaMemo& memo,
                                           typed_input::RepeatedTexts& repeats) {
  if (v.is_boolean()) return std::optional<Cell>(Cell(Value::boolean(v.get<bool>()), f));
  if (v.is_number()) return std::optional<Cell>(number_cell(v.get<double>(), f));
  if (v.is_string()) return set_text_cell(v.get_ref<const std::string&>(), parse, row, col, f, wb, memo, repeats);
  return typed_input::input_to_cell_in(typed_input::json_to_input(v), row, col, f, wb, &memo);
}

// The cell a value of a block stores at a position, as its JSON form
// would (an empty value is a null); a text is typed, but one that typing
// keeps as it stands shares the block's characters.
Result<std::optional<Cell>> block_value_cell(const Value& v, bool parse, std::uint32_t row, std::uint32_t col,
                                             StyleId f, Workbook& wb, typed_input::FormulaMemo& memo,
                                             typed_input::RepeatedTexts& repeats) {
  if (v.is_bool()) return std::optional<Cell>(Cell(v, f));
  if (v.is_number()) return std::optional<Cell>(number_cell(v.as_number(), f));
  if (!v.is_text()) return typed_input::input_to_cell_in(std::string_view(), row, col, f, wb, &memo);
  const std::string_view text = v.as_text();
  if (parse)
    if (const auto kept = typed_input::kept_text_style(text, f, wb)) return std::optional<Cell>(Cell(v, *kept));
  return set_text_cell(text, parse, row, col, f, wb, memo, repeats);
}

bool converted(const std::optional<Cell>& c) {
  return c && !c->formula && (c->value.is_number() || c->value.is_bool() || c->value.is_error());
}

std::string rows_by_columns(std::uint64_t rows, std::uint64_t cols) {
  return fmt::format("{} row{} \u00d7 {} column{}", rows, rows == 1 ? "" : "s", cols, cols == 1 ? "" : "s");
}

// Values are rows of cells, and rows given a range of more than one cell
// fit in it: nothing is written past what was asked for.
std::optional<EngineError> check_rows_fit(const Json& values, std::optional<RangeRef> range) {
  std::uint64_t cols = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_array())
      return bad("values", fmt::format("rows of cells are lists: row {} is {}, not a list (write [[1,2,3]] for a row "
                                       "of cells, [[1],[2],[3]] for a column)",
                                       i + 1, quarn_core::json::compact(values[i])));
    cols = std::max<std::uint64_t>(cols, values[i].size());
  }
  if (!range || range->cell_count() == 1) return std::nullopt;
  if (values.size() <= range->height() && cols <= range->width()) return std::nullopt;
  return bad("values", fmt::format("{}, larger than {} ({}): give a range of that size, or its top-left cell alone "
                                   "to write from it",
                                   rows_by_columns(values.size(), cols), range->a1(),
                                   rows_by_columns(range->height(), range->width())));
}

}  // namespace

Result<Json> cell_set(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto given = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(given);
  const Json* input = params::member(params, "input");
  if (input == nullptr) input = params::member(params, "value");
  if (input == nullptr) return std::unexpected(bad("cell.set", "missing `input` (or `value`)"));
  const std::string text = typed_input::json_to_input(*input);
  const bool array = params::bool_param(params, "array").value_or(false);

  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const CellRef at = *given ? **given : doc->selection.active;

  // A locked cell is refused before any work is done.
  if (const Sheet* s = doc->workbook->sheet(*sheet); s != nullptr && s->protection) {
    if (doc->workbook->styles.get(s->style_id(at.row, at.col)).protection.locked) {
      if (auto refusal = tx::locked_cell_error(*s, at.row, at.col, doc->unlocked_ranges))
        return std::unexpected(EngineError::message(std::move(*refusal)));
    }
  }

  const RangeRef area = array ? array_area(*doc, *sheet, at) : RangeRef::cell(at);
  const std::size_t index = *sheet;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    if (array) return enter_array(ctx, index, area, text);
    auto typed = typed_input::input_to_cell(text, index, at.row, at.col, ctx.workbook);
    QUARN_TRY(typed);
    auto s = ctx.sheet_mut(index);
    QUARN_TRY(s);
    store(**s, at.row, at.col, std::move(*typed));
    typed_input::grow_autofilter(**s, at.row, at.col);
    ctx.touch(index, at);
    return {};
  });
  QUARN_TRY(done);

  std::string shown;
  if (const DocState* now = session.active_doc())
    if (const Sheet* s = now->workbook->sheet(index)) shown = s->value(at.row, at.col).display();
  return Json{{"cell", at.a1()}, {"value", std::move(shown)}};
}

Result<Json> range_set_values(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  const CellRef anchor = ranges->empty() ? CellRef{} : ranges->front().start;
  // An internal step hands its rows as a block of cells, typed already.
  const std::shared_ptr<const session::CellBlock> given = session.take_block();
  const Json* values = params::member(params, "values");
  if (!given && (values == nullptr || !values->is_array()))
    return std::unexpected(bad("range.setValues", "missing `values` (array of rows)"));
  bool parse = true;
  if (const Json* p = params::member(params, "parse"); p != nullptr && !p->is_null()) {
    if (!p->is_boolean())
      return std::unexpected(
          bad("range.setValues", std::string("parse ") + quarn_core::json::compact(*p) + ": true or false"));
    parse = p->get<bool>();
  }
  if ((given ? given->rows() : values->size()) > kMaxSetRows)
    return std::unexpected(bad("range.setValues", fmt::format("{} rows of `values`, more than the {} rows of a sheet",
                                                              given ? given->rows() : values->size(), kMaxSetRows)));
  if (!given)
    if (auto refused = check_rows_fit(*values, params::member(params, "range") != nullptr && ranges->size() == 1
                                                   ? std::optional<RangeRef>(ranges->front())
                                                   : std::nullopt))
      return std::unexpected(std::move(*refused));

  const std::size_t index = *sheet;
  std::uint64_t cells = 0;
  std::uint64_t count = 0;
  std::vector<Conversion> listed;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto s = ctx.sheet_mut(index);
    QUARN_TRY(s);
    Sheet* sh = *s;
    typed_input::FormulaMemo memo;
    typed_input::RepeatedTexts repeats;
    // The values come row by row, each position once: every band of the
    // sheet is rewritten once, and typed input reads a position's format
    // before anything lands there, as it would cell by cell.
    quarn_model::StoreBuilder block(sh->cells, quarn_model::StoreBuilder::Existing::ByBand);
    // On a sheet with no cells and no row or column formats (a new one)
    // every position has the default format until it is written.
    const bool unformatted = sh->cells.empty() && sh->rows.empty() && sh->cols.empty();
    // Stores the value at a position of the grid; the caller marks it touched.
    // The text a conversion lists, when the value was one.
    auto store_typed = [&](Result<std::optional<Cell>> typed, const std::string_view* text, std::uint32_t r,
                           std::uint32_t c) -> Result<void> {
      QUARN_TRY(typed);
      if (text != nullptr && converted(*typed)) {
        ++count;
        if (listed.size() < kMaxConverted) listed.push_back({CellRef{r, c}, std::string(*text)});
      }
      typed_input::grow_autofilter(*sh, r, c, *typed ? &**typed : nullptr);
      sh->drop_picture(r, c);
      block.set(r, c, *typed ? std::move(**typed) : Cell());
      ++cells;
      return {};
    };
    auto put = [&](const Json& v, std::uint32_t r, std::uint32_t c) -> Result<void> {
      const StyleId f = unformatted ? 0 : sh->style_id(r, c);
      std::string_view text;
      if (v.is_string()) text = v.get_ref<const std::string&>();
      return store_typed(set_value_cell(v, parse, r, c, f, ctx.workbook, memo, repeats),
                         v.is_string() ? &text : nullptr, r, c);
    };
    if (given) {
      const std::size_t width = given->cols;
      for (std::size_t i = 0, at = 0; i < given->rows(); ++i, at += width) {
        const std::uint64_t row = std::uint64_t{anchor.row} + i;
        if (row >= kMaxRows) break;
        const auto r = static_cast<std::uint32_t>(row);
        std::uint64_t col = anchor.col;
        for (std::size_t k = at; k < at + width && col < kMaxCols; ++k, ++col) {
          const Value& v = given->cells[k];
          const auto c = static_cast<std::uint32_t>(col);
          const StyleId f = unformatted ? 0 : sh->style_id(r, c);
          std::string_view text;
          if (v.is_text()) text = v.as_text();
          if (auto stored = store_typed(block_value_cell(v, parse, r, c, f, ctx.workbook, memo, repeats),
                                        v.is_text() ? &text : nullptr, r, c);
              !stored)
            return stored;
        }
        if (col > anchor.col) ctx.touch_row(index, r, anchor.col, static_cast<std::uint32_t>(col - 1));
      }
      block.flush();
      return {};
    }
    std::uint64_t i = 0;
    for (const Json& line : *values) {
      const std::uint64_t row = std::uint64_t{anchor.row} + i++;
      if (row >= kMaxRows) break;
      const auto r = static_cast<std::uint32_t>(row);
      std::uint64_t col = anchor.col;
      for (const Json& v : line) {
        if (col >= kMaxCols) break;
        if (auto done_cell = put(v, r, static_cast<std::uint32_t>(col)); !done_cell) return done_cell;
        ++col;
      }
      // The row's cells were written left to right without a gap.
      if (col > anchor.col) ctx.touch_row(index, r, anchor.col, static_cast<std::uint32_t>(col - 1));
    }
    block.flush();
    return {};
  });
  QUARN_TRY(done);

  Json list = Json::array();
  const DocState* now = session.active_doc();
  const Sheet* s = now != nullptr ? now->workbook->sheet(index) : nullptr;
  if (s != nullptr) {
    for (const Conversion& c : listed) {
      list.push_back(
          Json{{"cell", c.at.a1()},
               {"input", typed_input::clipped(c.input)},
               {"stored", typed_input::clipped(display::cell_text(*now->workbook, *s, c.at.row, c.at.col))}});
    }
  }
  return Json{{"cells", cells}, {"convertedCount", count}, {"converted", std::move(list)}};
}

namespace {

// The cell the input is written for, from which relative references are
// shifted to every target: the active cell, unless the ranges given in the
// parameters leave it out (or lie on another sheet); then the top-left cell
// of the first range, so a formula never shifts onto the cells it fills.
// What range.fill enters for one effective format: the typed cell, whose
// formula with relative references every other cell takes moved by its
// distance from the anchor (wrapping at the grid's edges). Such a formula
// is placed, so every cell of the block holds the one record: no parse, no
// print and no tree per cell.
class FillShape {
 public:
  FillShape(std::optional<Cell> typed, CellRef anchor) : typed_(std::move(typed)), anchor_(anchor) {
    if (!typed_ || !typed_->formula) return;
    auto tree = typed_->formula->expr_arc(anchor);
    if (!tree || !quarn_formula::adjust::has_relative_refs(*tree)) return;
    if (typed_->formula->array) {
      // An array formula stays one at the anchor alone.
      tree_ = std::move(tree);
      return;
    }
    Formula placed = Formula::placed(*tree, anchor);
    placed.keep_mode(*typed_->formula);
    typed_->formula = quarn_model::cell::FormulaRef::make(std::move(placed));
  }

  // The cell to enter at `at`.
  Cell at(CellRef at) const {
    if (!typed_) return Cell();
    if (!tree_ || at == anchor_) return *typed_;
    Cell cell(typed_->value, typed_->style);
    cell.py = typed_->py;
    Formula f = Formula::from_expr(quarn_formula::adjust::shift_relative_wrapping(
        *tree_, std::int64_t{at.row} - anchor_.row, std::int64_t{at.col} - anchor_.col));
    f.keep_mode(*typed_->formula);
    cell.formula = quarn_model::cell::FormulaRef::make(std::move(f));
    return cell;
  }

 private:
  std::optional<Cell> typed_;
  CellRef anchor_;
  std::optional<Expr> tree_;  // an array formula's, moved to the other cells
};

CellRef fill_anchor(const DocState& doc, const Json& params, std::size_t sheet, const std::vector<RangeRef>& ranges) {
  const CellRef active = doc.selection.active;
  const bool given = params::str_param(params, "range") || params::str_param(params, "cell");
  if (!given || ranges.empty()) return active;
  if (doc.active_index() == sheet)
    for (const RangeRef& r : ranges)
      if (r.contains(active)) return active;
  return ranges.front().start;
}

}  // namespace

Result<Json> range_fill(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  const std::string text = params::str_param(params, "input").value_or(std::string());
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const std::size_t index = *sheet;
  const CellRef active = fill_anchor(*doc, params, index, *ranges);

  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // Typed input depends only on the text and the effective format, so it
    // runs once per distinct format.
    std::unordered_map<StyleId, FillShape> typed_for;
    // Neighbours mostly share a format: the last one found is tried first.
    const FillShape* last_shape = nullptr;
    StyleId last_style = 0;
    for (const RangeRef& range : *ranges) {
      if (range.cell_count() > kMaxFillCells) return std::unexpected(bad("range.fill", "range too large"));
      auto s = ctx.sheet_mut(index);
      QUARN_TRY(s);
      Sheet& sh = **s;
      // Row by row, each band of the block rebuilt once.
      quarn_model::StoreBuilder block(sh.cells, quarn_model::StoreBuilder::Existing::ByBand);
      block.expect_band_cells(static_cast<std::size_t>(std::min<std::uint64_t>(range.height(), 64) * range.width()));
      for (std::uint32_t r = range.start.row;; ++r) {
        for (std::uint32_t c = range.start.col;; ++c) {
          const StyleId e = sh.style_id(r, c);
          if (last_shape == nullptr || e != last_style) {
            auto found = typed_for.find(e);
            if (found == typed_for.end()) {
              auto typed = typed_input::input_to_cell_in(text, r, c, e, ctx.workbook);
              QUARN_TRY(typed);
              found = typed_for.emplace(e, FillShape(std::move(*typed), active)).first;
            }
            last_shape = &found->second;
            last_style = e;
          }
          Cell cell = last_shape->at(CellRef{r, c});
          typed_input::grow_autofilter(sh, r, c, &cell);
          sh.drop_picture(r, c);
          block.set(r, c, std::move(cell));
          if (c == range.end.col) break;
        }
        if (r == range.end.row) break;
      }
      block.flush();
      // Every cell of the block changed: one record, not a cell list of
      // millions for the recalculation to walk.
      ctx.touched_blocks.emplace_back(index, range);
    }
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::edit::cell
