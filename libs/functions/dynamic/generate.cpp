/*
 * Produces arrays from requested sizes or from other arrays: stepped numbers, random numbers,
 * stacks of several arrays and one array enlarged with padding. The sequence and random handlers
 * send their two counts through dims, which settles the size before memory is reserved. The
 * stacking handlers add up the cells of their inputs as they go and give up once the limit is
 * passed. Errors travel as the unexpected half of a result until util::finish turns them into the
 * returned Value.
 */
#include "functions/dynamic/generate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "functions/dynamic/dynamic.h"
#include "functions/util.h"

namespace quarn_functions::dynamic {

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using util::Outcome;

// A count argument, `def` when left out, truncated.
std::expected<double, CellError> count_arg(Args args, std::size_t i, double def) {
  if (omitted(args, i)) return def;
  const util::Num n = util::num(args, i);
  if (!n) return Err(n.error());
  // Truncation goes toward zero, so 2.9 gives 2, while 0.7 and -0.5 both become a zero that dims
  // reports as #CALC!, not #VALUE!.
  return std::trunc(*n);
}

// An optional number argument, `def` when left out.
util::Num opt_given(Args args, std::size_t i, double def) {
  if (omitted(args, i)) return def;
  return util::num(args, i);
}

}  // namespace

std::expected<std::pair<std::size_t, std::size_t>, CellError> dims(Args args) {
  const auto rows = count_arg(args, 0, 1);
  if (!rows) return Err(rows.error());
  const auto cols = count_arg(args, 1, 1);
  if (!cols) return Err(cols.error());
  const double r = *rows, c = *cols;
  if (!std::isfinite(r) || !std::isfinite(c) || r < 0 || c < 0) return Err(CellError::Value);
  if (r == 0 || c == 0) return Err(CellError::Calc);
  // The limits are tested in doubles before the casts, so the casts stay in range and callers can
  // multiply the pair without overflow. 1,048,576 by 10 passes both side limits but makes
  // 10,485,760 cells, hence #NUM!.
  if (r > static_cast<double>(kMaxRows) || c > static_cast<double>(kMaxCols) ||
      r * c > static_cast<double>(util::kMaxResultCells))
    return Err(CellError::Num);
  return std::pair{static_cast<std::size_t>(r), static_cast<std::size_t>(c)};
}

Value h_sequence(Args args, CallContext&) {
  const auto size = dims(args);
  if (!size) return util::finish(size.error());
  const util::Num start = opt_given(args, 2, 1);
  if (!start) return util::finish(start.error());
  const util::Num step = opt_given(args, 3, 1);
  if (!step) return util::finish(step.error());
  const std::size_t n = size->first * size->second;
  std::vector<Value> out;
  out.reserve(n);
  // Computed from the index, not from the previous number, so rounding errors do not pile up. 2
  // rows by 3 columns from 10 in steps of 5 give 10, 15, 20 and then 25, 30, 35.
  for (std::size_t i = 0; i < n; ++i) out.push_back(util::finish(static_cast<double>(i) * *step + *start));
  return util::finish(util::array_val(size->first, size->second, std::move(out)));
}

Value h_randarray(Args args, CallContext& ctx) {
  const auto size = dims(args);
  if (!size) return util::finish(size.error());
  const util::Num lo = opt_given(args, 2, 0);
  if (!lo) return util::finish(lo.error());
  const util::Num hi = opt_given(args, 3, 1);
  if (!hi) return util::finish(hi.error());
  bool whole = false;
  if (!omitted(args, 4)) {
    const auto w = util::opt_bool(args, 4, false);
    if (!w) return util::finish(w.error());
    whole = *w;
  }
  // A minimum of 5 with the maximum left out meets the default 1 and ends here.
  if (args.size() >= 3 && *lo > *hi) return util::finish(CellError::Value);
  // Whole numbers come from the integers inside the bounds: 1.2 to 1.8 gives first 2 and last 1,
  // an empty range and so #VALUE!.
  const double first = std::ceil(*lo), last = std::floor(*hi);
  if (whole && first > last) return util::finish(CellError::Value);
  const std::size_t n = size->first * size->second;
  std::vector<Value> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = ctx.random();
    // With first 1, last 6 and r 0.5 the whole branch gives floor(3) + 1 = 4. The min holds the
    // result at last should rounding carry it one past.
    const double x = whole ? std::min(std::floor(r * (last - first + 1)) + first, last) : r * (*hi - *lo) + *lo;
    out.push_back(util::finish(x));
  }
  return util::finish(util::array_val(size->first, size->second, std::move(out)));
}

Value h_vstack(Args args, CallContext&) {
  RowList rows;
  std::size_t total = 0;
  for (const Arg& arg : args) {
    if (arg.value.is_error()) return util::finish(arg.value.as_error());
    const util::ArrayView a(arg.value);
    total += a.data().size();
    if (total > util::kMaxResultCells) return util::finish(CellError::Num);
    for (std::size_t i = 0; i < a.rows(); ++i) rows.add(row_span(a.array(), i));
  }
  return util::finish(from_rows(std::move(rows), Value::error(CellError::NA)));
}

Value h_hstack(Args args, CallContext&) {
  std::vector<util::ArrayView> parts;
  parts.reserve(args.size());
  std::size_t total = 0, width = 0, height = 0;
  for (const Arg& arg : args) {
    if (arg.value.is_error()) return util::finish(arg.value.as_error());
    parts.emplace_back(arg.value);
    const util::ArrayView& a = parts.back();
    total += a.data().size();
    if (total > util::kMaxResultCells) return util::finish(CellError::Num);
    width += a.cols();
    height = std::max(height, a.rows());
  }
  // The inputs can fit while the padded rectangle does not: a column of 3,000 cells beside a row
  // of 5,000 holds 8,000 cells but needs 3,000 by 5,001.
  const std::optional<std::size_t> cells = util::checked_mul(width, height);
  if (!cells || *cells > util::kMaxResultCells) return util::finish(CellError::Num);
  const Value na = Value::error(CellError::NA);
  RowList rows;
  rows.reserve(height, *cells);
  for (std::size_t m = 0; m < height; ++m) {
    for (const util::ArrayView& a : parts) {
      // An array that has run out of rows still fills its own columns, otherwise the arrays to its
      // right would slide left.
      if (m < a.rows()) {
        const std::span<const Value> r = row_span(a.array(), m);
        for (const Value& v : r) rows.put(v);
        for (std::size_t k = r.size(); k < a.cols(); ++k) rows.put(na);
      } else {
        for (std::size_t k = 0; k < a.cols(); ++k) rows.put(na);
      }
    }
    rows.end_row();
  }
  return util::finish(from_rows(std::move(rows), na));
}

namespace {

// A target size of EXPAND: `def` when left out, #NUM! beyond 1e15.
std::expected<double, CellError> target(Args args, std::size_t i, double def) {
  if (omitted(args, i)) return def;
  const util::Num n = util::num(args, i);
  if (!n) return Err(n.error());
  if (!std::isfinite(*n) || std::fabs(*n) > kMaxCount) return Err(CellError::Num);
  return std::trunc(*n);
}

Outcome expand(Args args) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  const Array& a = view->array();
  const auto r = static_cast<double>(a.rows()), c = static_cast<double>(a.cols());
  const auto rows = target(args, 1, r);
  if (!rows) return Err(rows.error());
  const auto cols = target(args, 2, c);
  if (!cols) return Err(cols.error());
  // Shrinking is refused. Negative targets pass target() and are caught here, since no array has
  // fewer than 0 rows.
  if (*cols < c || *rows < r) return Err(CellError::Value);
  if (*rows > static_cast<double>(kMaxRows) || *cols > static_cast<double>(kMaxCols) ||
      *rows * *cols > static_cast<double>(util::kMaxResultCells))
    return Err(CellError::Num);
  const Value pad = omitted(args, 3) ? Value::error(CellError::NA) : args[3].value.scalar();
  const auto height = static_cast<std::size_t>(*rows), width = static_cast<std::size_t>(*cols);
  std::vector<Value> out;
  out.reserve(height * width);
  for (std::size_t i = 0; i < height; ++i)
    for (std::size_t j = 0; j < width; ++j) {
      // A null pointer means the source has no cell there. Growing 2 by 2 to 3 by 3 copies 4 cells
      // and pads 5.
      const Value* v = a.at(i, j);
      out.push_back(v != nullptr ? *v : pad);
    }
  return util::array_val(height, width, std::move(out));
}

}  // namespace

Value h_expand(Args args, CallContext&) { return util::finish(expand(args)); }

}  // namespace quarn_functions::dynamic
