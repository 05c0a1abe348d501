/*
 * Runs a registry row's handler over arrays by handing it one element at a time. The argument
 * count is checked first, then multi-cell references are refused, and the arrays at kLift
 * positions give a result shape of their largest row and column counts. For each cell of that
 * shape the handler sees scalars at those positions and the other arguments whole. The size limits
 * are tested before memory for the results is reserved.
 */
#include "functions/lift.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "functions/util.h"

namespace quarn_functions::lift {

namespace {

bool is_lookup_name(std::string_view n) {
  return n == "MATCH" || n == "XMATCH" || n == "LOOKUP" || n == "VLOOKUP" || n == "HLOOKUP" || n == "XLOOKUP";
}

// The arguments with multi-cell references at refusing positions replaced
// by #VALUE!, or none when nothing is refused.
std::optional<std::vector<Arg>> refuse_refs(const FnSpec& spec, std::span<const Arg> args) {
  if (spec.reject_refs.empty()) return std::nullopt;
  auto refused = [&](std::size_t i) {
    const Arg& a = args[i];
    // A one-cell reference passes even at a refusing position; only two or more cells are refused.
    return a.from_ref && spec.rejects_ref_at(i) && a.value.is_array() && a.value.as_array().data().size() > 1;
  };
  bool any = false;
  for (std::size_t i = 0; i < args.size() && !any; ++i) any = refused(i);
  if (!any) return std::nullopt;
  std::vector<Arg> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    out.push_back(refused(i) ? Arg::val(Value::error(CellError::Value)) : args[i]);
  return out;
}

}  // namespace

Value call_lifted(const FnSpec& spec, std::span<const Arg> args, CallContext& ctx) {
  // Handlers rely on their counts; a caller that skipped the check gets the
  // same answer the registry's call gives.
  if (!spec.accepts(args.size()) || spec.handler == nullptr) return Value::error(CellError::Value);

  // `args` is pointed at this vector's elements, so it must live as long as `args` is read.
  std::optional<std::vector<Arg>> replaced = refuse_refs(spec, args);
  if (replaced) args = *replaced;
  // The handler's readers take date texts in the workbook's date system.
  const util::DatesIn dates(ctx.date_system());

  std::vector<std::size_t> lifted;
  std::size_t rows = 0, cols = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (spec.kind_at(i) != kLift || !args[i].value.is_array()) continue;
    lifted.push_back(i);
    const Array& a = args[i].value.as_array();
    rows = std::max(rows, a.rows());
    cols = std::max(cols, a.cols());
  }
  if (lifted.empty()) return spec.handler(args, ctx);

  // A 10,000 x 1 column with a 1 x 2,000 row asks for 20,000,000 cells, over kMaxLiftedCells, and
  // ends as #NUM!.
  const std::optional<std::size_t> cells = util::checked_mul(rows, cols);
  if (!cells || *cells > kMaxLiftedCells) return Value::error(CellError::Num);

  // A lookup may walk its whole table for each cell, so 100,000 cells against 10,000 rows count as
  // 1,000,000,000 steps and are refused.
  if (is_lookup_name(spec.name)) {
    std::size_t longest = 0;
    bool any_whole = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (spec.kind_at(i) == kLift || !args[i].value.is_array()) continue;
      const Array& a = args[i].value.as_array();
      any_whole = true;
      longest = std::max({longest, a.rows(), a.cols()});
    }
    if (any_whole) {
      const std::optional<std::size_t> product = util::checked_mul(*cells, longest);
      if (!product || *product > kMaxLookupProduct) return Value::error(CellError::Num);
    }
  }
  if (*cells == 0) return Value::error(CellError::Calc);

  // One working copy serves all cells; only the lifted positions are overwritten between calls.
  std::vector<Arg> work(args.begin(), args.end());
  std::vector<Value> results;
  results.reserve(*cells);
  quarn_core::TextBudget budget;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      for (std::size_t i : lifted) {
        const Array& a = args[i].value.as_array();
        // A single row or column repeats: 2 x 1 with 1 x 3 fills 2 x 3. Other sizes do not, so a
        // two-row array reads #N/A in a third row.
        const std::size_t ri = a.rows() == 1 ? 0 : r;
        const std::size_t ci = a.cols() == 1 ? 0 : c;
        const Value* e = ri < a.rows() && ci < a.cols() ? a.at(ri, ci) : nullptr;
        work[i].value = e ? e->scalar() : Value::error(CellError::NA);
      }
      results.push_back(spec.handler(work, ctx).scalar());
      if (!budget.take(results.back())) return Value::error(CellError::Num);
    }
  }
  if (rows == 1 && cols == 1) return std::move(results.front());
  std::optional<Array> out = Array::make(rows, cols, std::move(results));
  if (!out) return Value::error(CellError::Calc);
  return Value::array(std::move(*out));
}

}  // namespace quarn_functions::lift
