/*
 * Recalculates the document on demand, stores its calculation settings, switches a sheet's formula
 * view and turns numeric text into numbers. calc_now bypasses the transaction helpers: it
 * recalculates a clone and swaps that in as the document's workbook. The other handlers compare
 * the request with the current state first and open an edit only when there is something to change
 * or recalculate.
 */
#include "engine/cmd/formulas/calculation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calc/recalc/calc.h"
#include "core/try.h"
#include "core/value.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::calculation {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::CalcMode;
using quarn_model::CalcSettings;
using quarn_model::Workbook;

// Matching is exact, and an unknown text gives the same result as a missing one, so calc_options
// then leaves the mode as it is.
std::optional<CalcMode> mode_param(const Json& params) {
  auto text = params::str_param(params, "mode");
  if (!text) return std::nullopt;
  if (*text == "automatic") return CalcMode::Automatic;
  if (*text == "automaticExceptTables") return CalcMode::AutomaticExceptTables;
  if (*text == "manual") return CalcMode::Manual;
  return std::nullopt;
}

// A maximum change that is infinite or not a number is shown as null, as JSON has no way to write
// it.
Json settings_json(const CalcSettings& c) {
  return Json{{"iterative", c.iterative},
              {"maxChange", std::isfinite(c.max_change) ? Json(c.max_change) : Json(nullptr)},
              {"maxIterations", c.max_iterations},
              {"mode", std::string(quarn_model::workbook::name(c.mode))}};
}

}  // namespace

Result<Json> calc_now(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  DocState& doc = **d;
  // Working on a clone leaves the old workbook untouched for anyone still holding the shared
  // pointer to it. The recalculation must finish before the clone is moved from.
  Workbook copy = doc.workbook->clone();
  doc.calc.recalc_all(copy);
  doc.workbook = std::make_shared<Workbook>(std::move(copy));
  return Json{{"cells", doc.calc.get().evaluated}};
}

Result<Json> calc_options(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  const CalcSettings before = (*d)->workbook->calc;
  CalcSettings after = before;
  const auto mode = mode_param(params);
  if (mode) after.mode = *mode;
  if (auto it = params::bool_param(params, "iterative")) after.iterative = *it;
  if (auto n = params::u32_param(params, "maxIterations")) after.set_max_iterations(*n);
  // A negative value counts by its size, so -0.01 is stored as 0.01; one that is not finite is
  // ignored.
  if (auto x = params::f64_param(params, "maxChange"); x && std::isfinite(*x)) after.max_change = std::fabs(*x);

  const bool iteration_changed = after.iterative != before.iterative ||
                                 after.max_iterations != before.max_iterations ||
                                 after.max_change != before.max_change;
  // Asking for automatic mode recalculates everything even if that mode is already set. A changed
  // iteration setting does so unless the resulting mode is manual: raising maxIterations from 100
  // to 200 in manual mode stores the number without requesting a full recalculation.
  const bool full = mode == CalcMode::Automatic || (iteration_changed && after.mode != CalcMode::Manual);
  // Settings that stay as they are need no new version.
  if (!full && after == before) return settings_json(before);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    ctx.workbook.calc = after;
    ctx.full_recalc = full;
    return {};
  });
  QUARN_TRY(done);
  return settings_json(after);
}

Result<Json> show_formulas(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  const Workbook& wb = *(*d)->workbook;
  const auto* sheet = wb.active();
  // Without `on` the command toggles the active sheet's flag.
  const bool on = params::bool_param(params, "on").value_or(sheet == nullptr || !sheet->show_formulas);
  if (sheet != nullptr && sheet->show_formulas == on) return Json{{"on", on}};
  const std::size_t index = static_cast<std::size_t>(wb.active_sheet());
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    s.show_formulas = on;
    return {};
  });
  QUARN_TRY(done);
  return Json{{"on", on}};
}

Result<Json> convert_to_number(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  auto d = session.doc();
  QUARN_TRY(d);
  const auto* s = (*d)->workbook->sheet(*sheet);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  // A cell in two ranges is found twice; the second write finds the
  // number already there and does not count.
  auto found = quarn_model::queries::numbers_stored_as_text(*s, *ranges);
  // Sorting by cell puts duplicates from overlapping ranges side by side, which std::unique needs.
  // Each cell is then written once, and found.size() is the number of distinct cells converted.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              found.end());
  if (found.empty()) return Json{{"converted", 0}};

  const std::size_t index = *sheet;
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& target) -> Result<void> {
    for (const auto& [at, number] : found) {
      // A number that is not finite becomes the Num error. Negative zero compares equal to 0.0, so
      // the inner choice stores it as plain zero.
      Value v = !std::isfinite(number) ? Value::error(quarn_core::CellError::Num)
                                       : Value::number(number == 0.0 ? 0.0 : number);
      target.set_value(at.row, at.col, std::move(v));
      ctx.touch(index, at);
    }
    return {};
  });
  QUARN_TRY(done);
  return Json{{"converted", found.size()}};
}

}  // namespace quarn_engine::cmd::formulas::calculation
