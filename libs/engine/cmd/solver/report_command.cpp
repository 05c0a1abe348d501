/*
 * Answers a report request in three stages: it settles the report kinds, the model and the
 * variable values, prepares the grids from the current document, and then writes them in one edit.
 * Errors in the parameters or the preparation return before the edit opens. Both value lists stay
 * in the order of the model's variables, which is what lets the reports pair values with cells by
 * index.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "core/addr.h"
#include "core/try.h"
#include "engine/cell_args.h"
#include "engine/cmd/solver/names.h"
#include "engine/cmd/solver/reports.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::solver::reports {

namespace {

constexpr std::string_view kReport = "data.solverReport";

// `base` with the entries of params[key] set over it, each a variable
// cell's A1 text ("$" signs ignored) and a finite number.
Result<std::vector<double>> cell_values(const nlohmann::json& params, const char* key, const Model& m,
                                        std::vector<double> base) {
  // The member is dereferenced unchecked, so the key must be present; report tests for it before
  // each call.
  const auto& given = *params::member(params, key);
  if (!given.is_object()) return std::unexpected(bad(kReport, fmt::format("`{}` must map cells to numbers", key)));
  for (const auto& [cell, value] : given.items()) {
    std::string bare = cell;
    std::erase(bare, '$');
    const auto a1 = quarn_core::addr::parse_a1_prefix(bare);
    // Text left over after the address is refused, so an entry must name exactly one cell.
    if (!a1 || !a1->rest.empty()) return std::unexpected(bad(kReport, fmt::format("not a cell: `{}`", cell)));
    const CellRef at{a1->row, a1->col};
    const auto found = std::find(m.variables.begin(), m.variables.end(), at);
    if (found == m.variables.end()) return std::unexpected(bad(kReport, fmt::format("`{}` is not a variable cell", cell)));
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
      return std::unexpected(bad(kReport, fmt::format("`{}.{}` must be a number", key, cell)));
    }
    // `base` needs one entry per variable, as the index comes from the variable list. If "A1" and
    // "$A$1" both appear, the entry visited later wins.
    base[static_cast<std::size_t>(found - m.variables.begin())] = value.get<double>();
  }
  return base;
}

}  // namespace

Result<nlohmann::json> report(session::Session& session, const nlohmann::json& params) {
  auto kinds = report_kinds(kReport, params);
  QUARN_TRY(kinds);
  // The outer result carries an error, the inner optional a missing key; an empty list is a third
  // case with its own message.
  if (!*kinds) return std::unexpected(bad(kReport, "missing `reports` (answer, sensitivity, limits)"));
  if ((*kinds)->empty()) return std::unexpected(bad(kReport, "`reports` is empty (answer, sensitivity, limits)"));
  auto doc = session.doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const session::DocState& state = **doc;
  const quarn_model::Workbook& book = *state.workbook;

  nlohmann::json model_params;
  const nlohmann::json* given = params::member(params, "model");
  if (given != nullptr && given->is_object()) {
    model_params = *given;
  } else if (given == nullptr || given->is_null()) {
    // Without a model object, the active sheet's saved model is the base and this call's own
    // parameters override it key by key.
    model_params = model::saved_model(book, cell_args::active_sheet(book)).value_or(nlohmann::json::object());
    for (const auto& [k, v] : params.items()) model_params[k] = v;
  } else {
    return std::unexpected(bad(kReport, "`model` must be data.solver params"));
  }
  auto parsed = model::parse_model(session, model_params);
  QUARN_TRY(parsed);
  const Model& m = *parsed;
  const Problem problem = problem::build_problem(m);

  std::vector<double> current;
  const auto* sheet = book.sheet(m.sheet);
  for (const CellRef c : m.variables) current.push_back(sheet == nullptr ? NAN : problem::as_num(sheet->value(c.row, c.col)));
  std::vector<double> values = current;
  if (params::member(params, "values") != nullptr) {
    auto read = cell_values(params, "values", m, current);
    QUARN_TRY(read);
    values = std::move(*read);
  }
  // Without `original`, the starting values equal the reported ones, but a given `original` is
  // laid over the live cells. If A1 holds 2 and `values` sets it to 5, the original is 5 when the
  // key is missing and 2 when it is an empty object.
  std::vector<double> original = values;
  if (params::member(params, "original") != nullptr) {
    auto read = cell_values(params, "original", m, current);
    QUARN_TRY(read);
    original = std::move(*read);
  }
  std::string message;
  if (const auto text = params::text_param(params, "message"))
    message = std::string(quarn_model::sheet_name::first_chars(*text, 500));
  std::optional<bool> optimal;
  // Set to true, never false: a Sensitivity report that fails while being built is then listed as
  // skipped instead of failing the call.
  if (params::bool_param(params, "skipNotOptimal").value_or(false)) optimal = true;
  auto prepared = prepare_reports(state, **kinds, {original, values, message, m, problem, m.max_evaluations}, optimal);
  QUARN_TRY(prepared);
  std::vector<std::string> names;
  // No edit is opened when every requested report was skipped.
  if (!prepared->reports.empty()) {
    auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
      names = write_reports(ctx, m.sheet, prepared->reports);
      return {};
    });
    QUARN_TRY(done);
  }
  // This uses the same index as write_reports and the number of sheets actually written, so the
  // selections line up with the new sheets; zero inserts nothing.
  insert_report_selections(session, m.sheet, names.size());
  nlohmann::json result{{"sheets", names}};
  if (!prepared->skipped.empty()) result["skippedReports"] = prepared->skipped;
  return result;
}

}  // namespace quarn_engine::cmd::solver::reports
