/*
 * Lets a worksheet function call back into the evaluator, to test a formula criterion against one
 * database record or to run a lambda on one value. The criterion runs in a second evaluator placed
 * at the criteria cell, with the record's fields bound to their header names; the lambda runs in
 * the evaluator this context refers to. Both answer none when there is nothing to run, which
 * differs from a false or error result.
 */
#include "calc/eval/fnctx.h"

#include <array>
#include <string>

#include "core/unicode.h"
#include "formula/adjust.h"
#include "model/workbook.h"

namespace quarn_calc::eval {

using quarn_core::addr::kMaxCols;
using quarn_core::addr::kMaxRows;

std::optional<bool> FnCtx::computed_criterion(std::size_t row, std::size_t col, const Array& database,
                                              std::size_t record) {
  if (!criteria_) return std::nullopt;
  const RangeRef& cr = criteria_->range;
  uint64_t r = uint64_t{cr.start.row} + row;
  uint64_t c = uint64_t{cr.start.col} + col;
  // The offsets are also tested on their own, because a huge one could wrap the 64-bit sum back
  // into the grid.
  if (row >= kMaxRows || col >= kMaxCols || r >= kMaxRows || c >= kMaxCols) return std::nullopt;
  if (!cr.contains({static_cast<uint32_t>(r), static_cast<uint32_t>(c)})) return std::nullopt;
  const Workbook& wb = ev_.workbook();
  const auto* sh = wb.sheet(criteria_->sheet);
  if (!sh) return std::nullopt;
  const auto* cell = sh->cells.get(static_cast<uint32_t>(r), static_cast<uint32_t>(c));
  if (!cell || !cell->formula) return std::nullopt;
  auto parsed = cell->formula->expr_arc({static_cast<uint32_t>(r), static_cast<uint32_t>(c)});
  if (!parsed) return std::nullopt;
  // The criterion is written for the first record: record 1 shifts by 0 rows, record 3 by 2, and
  // record 0, the header row, by -1.
  int64_t down = record == 0 ? -1 : static_cast<int64_t>(std::min<std::size_t>(record - 1, kMaxRows));
  Expr e = quarn_formula::adjust::shift_relative(parsed->clone(), down, 0);

  Evaluator inner(ev_.host(), criteria_->sheet, static_cast<uint32_t>(r), static_cast<uint32_t>(c));
  inner.inherit_limits(ev_);
  for (std::size_t j = 0; j < database.cols(); ++j) {
    const Value* h = database.at(0, j);
    if (!h || !h->is_text()) continue;
    std::string_view name = quarn_core::unicode::trim(h->as_text());
    if (name.empty()) continue;
    const Value* v = database.at(record, j);
    inner.bind(std::string(name), v ? *v : Value());
  }
  Value res = inner.deref(inner.eval(e)).scalar();
  // Hands the remaining budget back, so that lambda calls made while testing many records all
  // count against the outer evaluation.
  ev_.set_lambda_budget(inner.lambda_budget());
  auto b = res.to_bool();
  return b ? *b : false;
}

std::optional<Value> FnCtx::call_lambda(const Value& v) {
  if (!lambda_) return std::nullopt;
  if (lambda_->params.size() != 1) return Value::error(CellError::Value);
  std::array<Ev, 1> arg{Ev(v)};
  Value res = ev_.deref(ev_.call_lambda_values(lambda_, arg));
  if (res.is_array()) {
    const Array& a = res.as_array();
    if (a.data().size() == 1) return a.data()[0];
    return Value::error(CellError::Calc);
  }
  return res;
}

}  // namespace quarn_calc::eval
