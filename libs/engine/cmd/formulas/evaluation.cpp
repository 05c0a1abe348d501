/*
 * Evaluates a formula as if it stood in one cell, leaving the workbook unchanged. Both handlers
 * first settle the document, sheet and cell through evaluated_cell, then parse the text and pass
 * the tree to evaluate_expr at that position. The first handler gives back the bare value. The
 * second also evaluates chosen subtrees one by one and returns them as steps beside the result.
 */
#include "engine/cmd/formulas/evaluation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/recalc/evaluate.h"
#include "core/try.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/typed_input.h"
#include "formula/ast.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::evaluation {

namespace {

using quarn_core::CellRef;

constexpr std::string_view kId = "formulas.evaluate";

// The cell a formula is evaluated at: `cell` on the active sheet, else the
// active cell.
struct EvaluatedCell {
  // Points at the session's document without owning it, so the struct is meant to last no longer
  // than one handler call.
  const DocState* doc;
  std::size_t sheet;
  CellRef at;
};

Result<EvaluatedCell> evaluated_cell(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  const DocState& doc = **d;
  const std::size_t sheet = doc.active_index().value_or(0);
  auto given = params::cell_param_on(session, params, "cell", sheet);
  QUARN_TRY(given);
  // A missing `cell` is not an error: the parameter then holds no value and the active cell of the
  // selection stands in.
  return EvaluatedCell{&doc, sheet, given->value_or(doc.selection.active)};
}

}  // namespace

Result<Json> evaluate(Session& session, const Json& params) {
  auto formula = params::str_param(params, "formula");
  if (!formula) return std::unexpected(bad(kId, "missing `formula`"));

  auto target = evaluated_cell(session, params);
  QUARN_TRY(target);
  const auto& workbook = *target->doc->workbook;
  const std::size_t sheet = target->sheet;
  const CellRef at = target->at;

  // Refused exactly as typing the formula into a cell would be.
  auto expr = typed_input::parse_typed_formula(*formula);
  QUARN_TRY(expr);
  if (auto counts = typed_input::check_arg_counts(*expr); !counts) return std::unexpected(counts.error());

  const auto value = quarn_calc::recalc::evaluate_expr(workbook, sheet, at.row, at.col, *expr);
  return display::value_json(value);
}

Result<Json> evaluate_formula(Session& session, const Json& params) {
  using quarn_formula::Expr;
  auto target = evaluated_cell(session, params);
  QUARN_TRY(target);
  const auto& workbook = *target->doc->workbook;
  const std::size_t sheet = target->sheet;
  const CellRef at = target->at;

  std::string text;
  if (auto typed = params::str_param(params, "formula")) {
    // Every leading "=" goes, so "==A1+1" and "A1+1" both leave "A1+1"; a single one is added
    // again for the parser and in the reply.
    std::string_view body = *typed;
    while (body.starts_with('=')) body.remove_prefix(1);
    text = body;
  } else {
    // The sheet may be null, since the index falls back to 0 when no sheet is active; that case
    // ends in the same message as a cell without a formula.
    const auto* s = workbook.sheet(sheet);
    const auto* c = s ? s->cell(at.row, at.col) : nullptr;
    if (c == nullptr || !c->formula) return std::unexpected(EngineError::message("The cell has no formula."));
    text = c->formula->text_at(at);
  }
  // The "=" is put back so a message counts characters as they were typed.
  auto tree = quarn_formula::parser::parse_top("=" + text, false, false);
  if (!tree) return std::unexpected(EngineError::message(tree.error().display()));

  // These pointers lead into `tree`, which must stay in place and unchanged until the loop below
  // is done.
  std::vector<const Expr*> parts;
  tree->walk([&](const Expr& e) {
    if (e.is(Expr::Kind::Ref) || e.is(Expr::Kind::Binary) || e.is(Expr::Kind::Call)) parts.push_back(&e);
  });
  Json steps = Json::array();
  // Running backwards puts operands before the operation that uses them: A1+B1*2 gives B1, B1*2,
  // A1, A1+B1*2. When the cap is reached, the outermost parts are the ones left out.
  for (auto it = parts.rbegin(); it != parts.rend() && steps.size() < kMaxSteps; ++it) {
    std::string shown;
    quarn_formula::printer::write_expr(shown, **it, quarn_formula::printer::Notation::a1());
    const auto value = quarn_calc::recalc::evaluate_expr(workbook, sheet, at.row, at.col, **it);
    steps.push_back(Json{{"expression", std::move(shown)}, {"value", display::value_json(value)}});
  }
  // Evaluated apart from the steps, because the last step need not be the whole formula: the cap
  // may have cut it off, or the formula may be a plain constant with no steps at all.
  const auto result = quarn_calc::recalc::evaluate_expr(workbook, sheet, at.row, at.col, *tree);
  return Json{{"formula", "=" + text}, {"result", display::value_json(result)}, {"steps", std::move(steps)}};
}

}  // namespace quarn_engine::cmd::formulas::evaluation
