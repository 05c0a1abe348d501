#include "engine/cmd/formulas/evaluation.h"

#include <optional>
#include <string>

#include "calc/recalc/pass_host.h"
#include "engine/cmd/edit/cell.h"
#include "engine/cmd/inspect.h"
#include "engine/params.h"
#include "engine/session.h"
#include "formula/ast.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::evaluation {

namespace {

using quarn_core::CellRef;

constexpr std::string_view kId = "formulas.evaluate";

}  // namespace

Result<Json> evaluate(Session& session, const Json& params) {
  auto formula = params::str_param(params, "formula");
  if (!formula) return std::unexpected(bad(kId, "missing `formula`"));

  auto d = session.doc();
  if (!d) return std::unexpected(d.error());
  const DocState& doc = **d;
  const auto& workbook = *doc.workbook;
  const std::size_t sheet = workbook.active_index().value_or(0);

  auto given = params::cell_param_on(session, params, "cell", sheet);
  if (!given) return std::unexpected(given.error());
  const CellRef at = given->value_or(doc.selection.active);

  std::string_view text = *formula;
  if (text.starts_with('=')) text.remove_prefix(1);
  // Refused exactly as typing the formula into a cell would be.
  auto expr = edit::cell::parse_typed_formula(text);
  if (!expr) return std::unexpected(expr.error());
  if (auto counts = edit::cell::check_arg_counts(*expr); !counts) return std::unexpected(counts.error());

  const auto value = quarn_calc::recalc::evaluate_expr(workbook, sheet, at.row, at.col, *expr);
  return inspect::value_json(value);
}

}  // namespace quarn_engine::cmd::formulas::evaluation
