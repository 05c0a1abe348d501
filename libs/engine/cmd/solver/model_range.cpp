/*
 * Saves a model to a column of cells, loads one from there, and resets the model stored for the
 * active sheet. Saving parses the model, turns it into formula texts and makes all its checks
 * before the one edit that writes them, so a refusal changes nothing. Loading goes the other way:
 * it gathers the texts, parses them and stores the result through save_model. formulas_down and
 * is_options_row decide where a saved model ends, for loading as well as for clearing what an
 * older, longer model would leave behind.
 */
#include "engine/cmd/solver/model_range.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/cmd/solver/model_formulas.h"
#include "engine/cmd/solver/names.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::solver::model_range {

namespace {

using quarn_core::RangeRef;
using Json = nlohmann::json;

constexpr std::string_view kSave = "data.solverSaveModel";
constexpr std::string_view kLoad = "data.solverLoadModel";

EngineError message(std::string text) { return EngineError::message(std::move(text)); }

bool has_content(const quarn_model::sheet::Sheet& sheet, CellRef c) {
  const auto* cell = sheet.cell(c.row, c.col);
  return cell != nullptr && cell->has_content();
}

// Gives nothing for a missing cell or a constant, which is what ends the walk in formulas_down.
// The "=" is put in front so the text has the form model_formulas writes.
std::optional<std::string> formula_at(const quarn_model::sheet::Sheet& sheet, CellRef c) {
  const auto* cell = sheet.cell(c.row, c.col);
  if (cell == nullptr || !cell->formula) return std::nullopt;
  return "=" + cell->formula->text_at(c);
}

// The objective, the variables and every constraint's cells, in order.
std::vector<CellRef> model_cells(const Model& m) {
  std::vector<CellRef> out{m.objective};
  out.insert(out.end(), m.variables.begin(), m.variables.end());
  for (const auto& c : m.constraints) {
    out.insert(out.end(), c.lhs.begin(), c.lhs.end());
    // A right side that is a number has no cells to add. A cell may appear several times in the
    // list, which does no harm since it is only searched.
    if (const auto* cells = std::get_if<std::vector<CellRef>>(&c.rhs)) out.insert(out.end(), cells->begin(), cells->end());
  }
  return out;
}

bool among(const std::vector<CellRef>& cells, CellRef c) { return std::find(cells.begin(), cells.end(), c) != cells.end(); }

// The scope must be this sheet itself, so names belonging to other sheets survive a reset.
bool is_sheet_model_name(const quarn_model::DefinedName& name, std::size_t sheet) {
  return name.scope == sheet && model::is_model_name(name.name);
}

}  // namespace

// Looks only at the first character after the "=" signs, so "={1,2}" and "= {" both pass; whether
// the row holds usable numbers is decided by read_options_row.
bool is_options_row(std::string_view text) {
  std::string_view t = quarn_core::unicode::trim(text);
  while (!t.empty() && t.front() == '=') t.remove_prefix(1);
  t = quarn_core::unicode::trim(t);
  return !t.empty() && t.front() == '{';
}

// Stops after the options row, which is included, at the first cell without a formula, at the
// sheet's last row or at kReadLimit cells. Callers tell a complete model from the other cases by
// testing the last text with is_options_row.
std::vector<std::pair<CellRef, std::string>> formulas_down(const quarn_model::sheet::Sheet& sheet, CellRef cell) {
  std::vector<std::pair<CellRef, std::string>> out;
  for (std::uint32_t row = cell.row; row <= quarn_core::addr::kLastRow && out.size() < kReadLimit; ++row) {
    const CellRef at{row, cell.col};
    auto text = formula_at(sheet, at);
    if (!text) break;
    // Has to be worked out before the text is moved into the list.
    const bool last = is_options_row(*text);
    out.emplace_back(at, std::move(*text));
    if (last) break;
  }
  return out;
}

// Gives cells only if they form a complete, readable model. Saving clears some of these cells, so
// a run of unrelated formulas must give an empty list here.
std::vector<CellRef> saved_model_cells(const quarn_model::sheet::Sheet& sheet, CellRef cell) {
  const auto list = formulas_down(sheet, cell);
  if (list.empty() || !is_options_row(list.back().second)) return {};
  std::vector<std::string> texts;
  std::vector<CellRef> cells;
  for (const auto& [c, t] : list) {
    cells.push_back(c);
    texts.push_back(t);
  }
  if (!model::parse_model_formulas(texts)) return {};
  return cells;
}

Result<Json> save_model_cells(session::Session& session, const Json& params) {
  auto doc = session.doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const quarn_model::Workbook& book = *(*doc)->workbook;
  Json model_params;
  const Json* given = params::member(params, "model");
  // A model passed in wins; a missing or null one means the model stored for the active sheet.
  // Both go through parse_model below, so a stored model is checked against the current cells as
  // well.
  if (given != nullptr && given->is_object()) {
    model_params = *given;
  } else if (given == nullptr || given->is_null()) {
    auto stored = model::saved_model(book, cell_args::active_sheet(book));
    if (!stored) return std::unexpected(message("This sheet has no saved Solver model."));
    model_params = std::move(*stored);
  } else {
    return std::unexpected(bad(kSave, "`model` must be data.solver params"));
  }
  auto parsed = model::parse_model(session, model_params);
  QUARN_TRY(parsed);
  const Model& m = *parsed;
  // The target cell is resolved against the model's sheet, which needn't be the active one.
  auto to = params::cell_param_on(session, params.is_object() ? params : Json::object(), "to", m.sheet);
  QUARN_TRY(to);
  if (!*to) return std::unexpected(bad(kSave, "missing `to` (the first cell of the saved model)"));
  const CellRef first = **to;
  auto texts = model::model_formulas(m);
  QUARN_TRY(texts);
  const std::size_t n = texts->size();
  // Added up in 64 bits so the sum can't wrap near the end of the sheet. n is at least 3, for the
  // objective, the variables and the options, so n - 1 is fine.
  if (std::uint64_t{first.row} + n - 1 > quarn_core::addr::kLastRow) {
    return std::unexpected(message("The saved model doesn't fit below that cell."));
  }
  const CellRef last{static_cast<std::uint32_t>(first.row + n - 1), first.col};
  const RangeRef column{first, last};
  const auto cells_of_model = model_cells(m);
  // Not lifted by overwrite: writing here would replace the objective, a variable or a constraint
  // cell with a formula that refers to it.
  for (const CellRef c : cells_of_model) {
    if (column.contains(c)) {
      return std::unexpected(message(column.a1() + " overlaps the model's cells; choose another place to save it."));
    }
  }
  const auto* sheet = book.sheet(m.sheet);
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());

  std::vector<CellRef> replaced;
  for (std::uint32_t r = first.row; r <= last.row; ++r) replaced.push_back({r, first.col});
  std::vector<CellRef> leftover;
  // If an older model starts at the same cell and is longer, its tail would stay below the new
  // options row. With 8 old rows and 5 new ones, the last 3 are cleared, except cells the new
  // model itself uses.
  for (const CellRef c : saved_model_cells(*sheet, first)) {
    if (!column.contains(c) && !among(cells_of_model, c)) leftover.push_back(c);
  }
  // From here on, replaced holds each cell the edit will change, which the spill test below
  // depends on.
  replaced.insert(replaced.end(), leftover.begin(), leftover.end());
  const std::string& options = texts->back();
  // The options are one array constant, so commas + 1 is its number of columns: 10 as a rule, and
  // 12 when the search limits are written.
  const std::uint64_t width = 1 + static_cast<std::uint64_t>(std::count(options.begin(), options.end(), ','));

  // A spilled value blocks the save only if its formula stays. When the anchor is among the
  // replaced cells, as with the options row of the model being overwritten, its spill goes away
  // too.
  const auto foreign_spill = [&](CellRef c) {
    const auto anchor = sheet->spill_anchor(c.row, c.col);
    return anchor && !among(replaced, *anchor);
  };
  // Made before overwrite is looked at, so overwrite doesn't allow covering another formula's
  // spilled values.
  for (std::uint32_t r = first.row; r <= last.row; ++r) {
    const CellRef c{r, first.col};
    if (foreign_spill(c)) {
      return std::unexpected(message("The saved model would cover " + c.a1() +
                                     ", which holds the values of another formula; choose another place to save it."));
    }
  }
  if (width >= 2) {
    if (std::uint64_t{last.col} + width - 1 > quarn_core::addr::kLastCol) {
      return std::unexpected(message(fmt::format(
          "The saved model's options need {} cells to the right from {}; choose another place to save it.", width,
          last.a1())));
    }
    // The options row stands in last itself, so its values spill over the width - 1 cells to the
    // right: 9 cells for 10 options.
    const RangeRef spill{{last.row, last.col + 1}, {last.row, static_cast<std::uint32_t>(last.col + width - 1)}};
    // Includes the options cell as well. A merge or table touching that cell would stop the array
    // from spilling too, whereas the emptiness test leaves it out because the column has its own
    // check.
    const RangeRef stretch{last, spill.end};
    std::optional<std::string> reason;
    for (const CellRef c : cells_of_model) {
      if (spill.contains(c)) {
        reason = c.a1() + " is a cell of the model";
        break;
      }
    }
    // These cells must be empty even with overwrite, since that flag covers the column only. The
    // loop and the tests after it are skipped once a reason is found, so the message names the
    // first obstacle.
    for (std::uint32_t col = spill.start.col; !reason && col <= spill.end.col; ++col) {
      const CellRef c{last.row, col};
      if (has_content(*sheet, c)) reason = c.a1() + " isn't empty";
      else if (foreign_spill(c)) reason = c.a1() + " holds the values of another formula";
    }
    if (!reason && std::any_of(sheet->merges.begin(), sheet->merges.end(),
                               [&](const RangeRef& r) { return RangeRef::intersection(r, stretch).has_value(); })) {
      reason = "merged cells are in the way";
    }
    if (!reason) {
      const auto& tables = std::as_const(sheet->tables);
      if (std::any_of(tables.begin(), tables.end(),
                      [&](const auto& t) { return RangeRef::intersection(t.range, stretch).has_value(); })) {
        reason = "a table is in the way";
      }
    }
    if (reason) {
      return std::unexpected(message("The saved model's options fill " + spill.a1() + ", but " + *reason +
                                     "; choose another place to save it."));
    }
  }
  // Off unless it is set to true. Without it, a column cell with content stops the save, even if
  // it belongs to an earlier saved model.
  const bool overwrite = params.is_object() && params::bool_param(params, "overwrite").value_or(false);
  if (!overwrite) {
    for (std::uint32_t r = first.row; r <= last.row; ++r) {
      const CellRef c{r, first.col};
      if (has_content(*sheet, c)) {
        return std::unexpected(message("The range " + column.a1() + " already holds data (" + c.a1() +
                                       " isn't empty); pass overwrite: true to replace it."));
      }
    }
  }

  auto done = tx::edit_sheet(session, m.sheet, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<void> {
    for (std::size_t i = 0; i < n; ++i) {
      const CellRef c{static_cast<std::uint32_t>(first.row + i), first.col};
      auto cell = quarn_model::cell::Cell::with_formula(quarn_model::cell::Formula::make((*texts)[i]));
      // The style is read from the cell before it is replaced, so saving changes the content and
      // keeps the formatting.
      cell.style = s.style_id(c.row, c.col);
      s.set_cell(c.row, c.col, std::move(cell));
      ctx.touch(m.sheet, c);
    }
    // The tail of the older model gets blank cells that keep their style.
    for (const CellRef c : leftover) {
      s.set_cell(c.row, c.col, quarn_model::cell::Cell(quarn_core::Value(), s.style_id(c.row, c.col)));
      ctx.touch(m.sheet, c);
    }
    return {};
  });
  QUARN_TRY(done);
  return Json{{"range", column.a1()}};
}

Result<Json> load_model_cells(session::Session& session, const Json& params) {
  auto doc = session.doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const quarn_model::Workbook& book = *(*doc)->workbook;
  const std::optional<std::string_view> from_text = params::text_param(params, "from");
  if (!from_text) return std::unexpected(bad(kLoad, "missing `from` (the saved model's range)"));
  const std::string from(*from_text);
  const std::size_t active = cell_args::active_sheet(book);
  std::string_view ref = from;
  // Splits at the last "!", since a quoted sheet name may contain one itself. An empty name before
  // it is accepted as the active sheet.
  if (const auto bang = from.rfind('!'); bang != std::string::npos) {
    const std::string name = quarn_core::addr::unquote_sheet(std::string_view(from).substr(0, bang));
    if (!name.empty() && params::find_sheet(book, name) != active) {
      return std::unexpected(message("Load Model reads a model saved on the active sheet."));
    }
    ref = std::string_view(from).substr(bang + 1);
  }
  const auto range = RangeRef::parse(quarn_core::unicode::trim(ref));
  if (!range) return std::unexpected(bad(kLoad, "not a range: `" + from + "`"));
  const auto* sheet = book.sheet(active);
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());

  std::vector<std::string> texts;
  // A single cell means the top of a model whose length is found by walking down; a larger range
  // is taken as the user's own statement of where the model lies.
  if (range->start == range->end) {
    const auto list = formulas_down(*sheet, range->start);
    if (list.empty() || !is_options_row(list.back().second)) {
      // Two ways to miss the options row get different messages: the walk used up its limit, or it
      // met a cell without a formula.
      if (list.size() >= kReadLimit) {
        return std::unexpected(message(fmt::format(
            "No options row ends the model within {} cells of {}, so it isn't a model saved with Save Model.",
            kReadLimit, range->start.a1())));
      }
      // The walk stopped right after the formulas it found, so the gap is list.size() rows below
      // the start: 3 formulas from A5 put it at A8. With no formula at all, the gap is the start
      // cell itself.
      const CellRef gap{static_cast<std::uint32_t>(range->start.row + list.size()), range->start.col};
      return std::unexpected(message(gap.a1() + " holds no formula before the model's options row, so " +
                                     range->start.a1() + " doesn't start a complete model saved with Save Model."));
    }
    for (const auto& [c, t] : list) texts.push_back(t);
  } else {
    // Checked before any cell is read, so selecting a whole column doesn't build a huge list.
    if (range->height() * range->width() > kReadLimit) {
      return std::unexpected(
          message(fmt::format("The range is too large for a saved model (at most {} cells).", kReadLimit)));
    }
    std::vector<std::pair<CellRef, std::optional<std::string>>> all;
    for (std::uint32_t r = range->start.row; r <= range->end.row; ++r) {
      // Reads row by row, left to right, so a model laid out along one row loads as well as one
      // down a column.
      for (std::uint32_t c = range->start.col; c <= range->end.col; ++c) all.emplace_back(CellRef{r, c}, formula_at(*sheet, {r, c}));
    }
    // One past the last formula. Cells without formulas after it are ignored, so a model in A1:A6
    // loads from A1:A10, while a gap between formulas is refused below.
    std::size_t end = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].second) end = i + 1;
    }
    for (std::size_t i = 0; i < end; ++i) {
      if (!all[i].second) {
        return std::unexpected(
            message(all[i].first.a1() + " holds no formula, so the range isn't a model saved with Save Model."));
      }
      texts.push_back(*all[i].second);
    }
    // Needed here because parse_model_formulas accepts a list without options, and a range cut
    // short would then load with default settings.
    if (texts.empty() || !is_options_row(texts.back())) {
      return std::unexpected(message(range->a1() +
                                     " doesn't end with the model's options row, so it isn't a complete model saved "
                                     "with Save Model."));
    }
  }
  auto read = model::parse_model_formulas(texts);
  QUARN_TRY(read);
  // Checks the references against the current workbook before the edit starts, so a model that no
  // longer fits leaves the stored one alone.
  auto parsed = model::parse_model(session, *read);
  QUARN_TRY(parsed);
  if (parsed->sheet != active) return std::unexpected(message("Load Model reads a model of the active sheet."));
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    model::save_model(ctx.workbook, *parsed);
    return {};
  });
  QUARN_TRY(done);
  const auto* now = session.active_doc();
  // Read back from the workbook after the edit, so the caller gets the model as a later read will
  // find it, or null if there is none.
  const auto stored = now == nullptr ? std::nullopt : model::saved_model(*now->workbook, active);
  return Json{{"model", stored ? *stored : Json(nullptr)}};
}

// Removes the active sheet's model names and, if a model can still be found after that, adds a
// name that masks it.
Result<Json> reset_model(session::Session& session, const Json&) {
  auto doc = session.doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const quarn_model::Workbook& book = *(*doc)->workbook;
  const std::size_t active = cell_args::active_sheet(book);
  const auto removed = static_cast<std::uint64_t>(std::count_if(
      book.names.begin(), book.names.end(), [&](const auto& n) { return is_sheet_model_name(n, active); }));
  // The names are erased on a copy first, to learn whether saved_model would still find something
  // without them. Such a model can't be removed by erasing this sheet's names, so it has to be
  // masked.
  quarn_model::Workbook without = book;
  std::erase_if(without.names, [&](const auto& n) { return is_sheet_model_name(n, active); });
  const bool masked = model::saved_model(without, active).has_value();
  // With nothing to remove or mask, no edit is started at all.
  if (removed == 0 && !masked) return Json{{"removed", 0}, {"masked", false}};
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    std::erase_if(ctx.workbook.names, [&](const auto& n) { return is_sheet_model_name(n, active); });
    if (masked) {
      // Pushed after the erase, which therefore can't remove it. It is scoped to the active sheet,
      // so other sheets keep their models, and hidden from users.
      quarn_model::DefinedName mask;
      mask.name = "solver_opt";
      mask.scope = active;
      mask.formula = "\"\"";
      mask.hidden = true;
      ctx.workbook.names.push_back(std::move(mask));
    }
    return {};
  });
  QUARN_TRY(done);
  // removed was counted before the edit and doesn't include the mask; masked tells the caller that
  // a model was still found without the sheet's own names.
  return Json{{"removed", removed}, {"masked", masked}};
}

}  // namespace quarn_engine::cmd::solver::model_range
