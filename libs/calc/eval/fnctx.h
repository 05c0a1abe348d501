#pragma once
// The context a worksheet function sees when a formula calls it: the
// workbook's date system, the calculation's clock and random numbers, the
// computed criteria of database functions and the LAMBDA of GROUPBY/PIVOTBY.

#include <optional>

#include "calc/eval/evaluator.h"
#include "functions/registry.h"

namespace quarn_calc::eval {

class FnCtx final : public quarn_functions::CallContext {
 public:
  FnCtx(Evaluator& ev, std::optional<Area> criteria = std::nullopt, LambdaRef lambda = nullptr)
      : criteria_(criteria), ev_(ev), lambda_(std::move(lambda)) {}

  DateSystem date_system() override { return ev_.date_system(); }
  double now_serial() override { return ev_.host().now_serial(); }
  double random() override { return ev_.host().random(); }
  std::optional<bool> computed_criterion(std::size_t row, std::size_t col, const Array& database,
                                         std::size_t record) override;
  bool has_lambda() override { return lambda_ != nullptr; }
  std::optional<Value> call_lambda(const Value& v) override;
  quarn_functions::lookups::Memo* lookup_memo() override { return ev_.host().lookup_memo(); }

 private:
  std::optional<Area> criteria_;
  Evaluator& ev_;
  LambdaRef lambda_;
};

}  // namespace quarn_calc::eval
