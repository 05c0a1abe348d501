#include "engine/cmd/formulas/evaluation.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "calc/recalc/pass_host.h"
#include "engine/cmd/inspect.h"
#include "engine/params.h"
#include "engine/session.h"
#include "formula/ast.h"
#include "formula/parser.h"
#include "functions/registry.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::evaluation {

namespace {

using quarn_core::CellRef;
using quarn_formula::Expr;

constexpr std::string_view kId = "formulas.evaluate";

// Formula text as typed into a cell (without its "="), forgiving missing
// closing parentheses.
Result<Expr> parse_typed(std::string_view text) {
  auto parsed = quarn_formula::parser::parse_closing_parens(text);
  if (!parsed)
    return std::unexpected(
        EngineError::message(fmt::format("There's a problem with this formula: {}", parsed.error().display())));
  return std::move(*parsed);
}

// The argument counts cell entry enforces: the first call of a registry
// function, in visiting order, whose count the function does not take.
std::optional<EngineError> wrong_arg_count(const Expr& expr) {
  std::optional<EngineError> refusal;
  expr.walk([&](const Expr& node) {
    if (refusal || !node.is(Expr::Kind::Call)) return;
    const quarn_functions::FnSpec* f = quarn_functions::lookup(node.fn_name());
    if (f == nullptr) return;
    const std::size_t n = node.args().size();
    if (f->accepts(n)) return;
    refusal = EngineError::message(
        fmt::format("{} has too {} arguments. Use {}", f->name, n < f->min_args ? "few" : "many", f->signature));
  });
  return refusal;
}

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
  auto expr = parse_typed(text);
  if (!expr) return std::unexpected(expr.error());
  if (auto refusal = wrong_arg_count(*expr)) return std::unexpected(std::move(*refusal));

  const auto value = quarn_calc::recalc::evaluate_expr(workbook, sheet, at.row, at.col, *expr);
  return inspect::value_json(value);
}

}  // namespace quarn_engine::cmd::formulas::evaluation
