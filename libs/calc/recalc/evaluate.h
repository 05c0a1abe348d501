#pragma once
// Formulas evaluated against a workbook as it is stored, outside a
// recalculation: nothing is written anywhere. One formula at a time, or
// many that share what they read (a rule over every cell of its ranges).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "calc/eval/host.h"
#include "core/value.h"
#include "formula/ast.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_calc::recalc {

using quarn_core::Value;
using quarn_formula::Expr;
using quarn_model::workbook::Workbook;

// The generator state one-off evaluations start from.
inline constexpr uint64_t kOneOffSeed = 0x123456789abcdef0ULL;

class PassHost;

// The current UTC date-time as a serial (46302.5 when the clock fails).
double now_serial();
// Evaluates `expr` as the formula of (row, col) on `sheet`, against the
// workbook as stored; nothing is written anywhere.
Value evaluate_expr(const Workbook& workbook, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr);
// The same for formula text (one leading "=" dropped); #NAME? when it does
// not parse.
Value evaluate(const Workbook& workbook, std::size_t sheet, uint32_t row, uint32_t col, std::string_view text);

// Many such evaluations against one workbook that stays as it is meanwhile
// (a conditional format's rule in every cell of its ranges): each gives
// what evaluate gives, but they share one host, so the ranges they read
// and the indexes of the lookups and counts are made once for them all,
// and one budget of lambda calls, as a recalculation's formulas do.
class Evaluations {
 public:
  explicit Evaluations(const Workbook& workbook, eval::LambdaPool lambdas = {});
  ~Evaluations();
  Evaluations(const Evaluations&) = delete;
  Evaluations& operator=(const Evaluations&) = delete;
  Value evaluate(std::size_t sheet, uint32_t row, uint32_t col, std::string_view text);
  // The same for a formula parsed already.
  Value evaluate_expr(std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr);

 private:
  uint64_t rng_ = kOneOffSeed;
  eval::LambdaPool lambdas_;
  std::unique_ptr<PassHost> host_;
};

}  // namespace quarn_calc::recalc
