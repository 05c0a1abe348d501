/*
 * Rearranges or cuts an array argument and returns the result as a new value. Each handler at the
 * bottom fixes a bool template parameter, so that a pair such as TAKE and DROP or WRAPROWS and
 * WRAPCOLS shares one worker. A worker reads the array first and its other arguments after it,
 * returning the first error it meets, and util::finish turns its outcome into the Value. Wrapping,
 * trimming and choosing collect spans of cells in a RowList that from_rows assembles. The column
 * forms of wrapping and choosing do the same work on rows and transpose the result.
 */
#include "functions/dynamic/reshape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "functions/dynamic/dynamic.h"
#include "functions/util.h"

namespace quarn_functions::dynamic {

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using util::Outcome;

// Lets the column variants reuse row code: an error or a value that isn't an array comes back as
// it was, so callers needn't check first.
Outcome transposed(Outcome o) {
  if (!o || !o->is_array()) return o;
  return Value::array(o->as_array().transpose());
}

// --- Flattening -------------------------------------------------------------------------

std::expected<std::vector<Value>, CellError> flat_filtered(Args args) {
  // Arguments are the array, the ignore code and the scan direction; the result is the kept cells
  // in scan order, possibly none.
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  int64_t ignore = 0;
  if (!omitted(args, 1)) {
    const util::Num n = util::num(args, 1);
    if (!n) return Err(n.error());
    const double t = std::trunc(*n);
    // Truncation comes first, so 3.9 counts as 3. The negated test also turns away NaN, which
    // would fail both comparisons, before the cast below.
    if (!(t >= 0 && t <= 3)) return Err(CellError::Value);
    ignore = static_cast<int64_t>(t);
  }
  const auto by_column = util::opt_bool(args, 2, false);
  if (!by_column) return Err(by_column.error());
  // Transposing up front lets the single loop below serve both scan directions.
  const Array a = *by_column ? view->array().transpose() : view->array();
  std::vector<Value> out;
  out.reserve(a.data().size());
  for (const Value& v : a.data()) {
    // The ignore code is a pair of bits: 1 drops blanks, 2 drops errors, 3 drops both, and 0 keeps
    // everything.
    if (v.is_empty() && (ignore & 1) != 0) continue;
    if (v.is_error() && (ignore & 2) != 0) continue;
    out.push_back(v);
  }
  return out;
}

// AsRow picks a 1 by n result over an n by 1 one. If the filter left no cells the answer is
// #CALC!.
template <bool AsRow>
Value flatten_to(Args args, CallContext&) {
  auto vals = flat_filtered(args);
  if (!vals) return util::finish(vals.error());
  if (vals->empty()) return util::finish(CellError::Calc);
  // The size is read before the vector is moved from, since the order in which the call's
  // arguments are evaluated isn't fixed.
  const std::size_t n = vals->size();
  return util::finish(AsRow ? util::array_val(1, n, std::move(*vals)) : util::array_val(n, 1, std::move(*vals)));
}

// --- Wrapping ----------------------------------------------------------------------------

Outcome wrap(Args args, bool rows) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  // Only a vector can be wrapped; either orientation will do.
  if (view->rows() != 1 && view->cols() != 1) return Err(CellError::Value);
  const util::Num count = util::num(args, 1);
  if (!count) return Err(count.error());
  // The count stays a double until it has been compared with n, so a huge one such as 1e300 is
  // never cast to an integer.
  const double wc = std::trunc(*count);
  if (!std::isfinite(wc) || wc < 1) return Err(CellError::Num);
  const Value pad = omitted(args, 2) ? Value::error(CellError::NA) : args[2].value.scalar();
  const std::span<const Value> vals = view->data();
  const std::size_t n = vals.size();
  // Lines are never longer than the vector, whatever the count asks for.
  const std::size_t h = std::min(n, wc >= static_cast<double>(n) ? n : static_cast<std::size_t>(wc));
  // With a count of at least 1, h can be 0 only when there are no cells; stopping here also keeps
  // n / h and the loop step valid.
  if (h == 0) return Err(CellError::Calc);
  RowList lines;
  lines.reserve(n / h + 1, n + h);
  // Seven cells with a count of 3 give lines of 3, 3 and 1; the min keeps the last subspan inside
  // the vector, and pad goes to from_rows for the short line.
  for (std::size_t i = 0; i < n; i += h) lines.add(vals.subspan(i, std::min(h, n - i)));
  Outcome out = from_rows(std::move(lines), pad);
  return rows ? out : transposed(std::move(out));
}

template <bool Rows>
Value wrap_to(Args args, CallContext&) {
  return util::finish(wrap(args, Rows));
}

// --- Taking and dropping --------------------------------------------------------------------

struct Span {
  // Half-open range of line indexes, counted from 0.
  std::size_t begin;
  std::size_t end;
};

// The lines kept of `total` by argument i; `range` unchanged when left out.
std::expected<Span, CellError> kept_lines(Args args, std::size_t i, std::size_t total, bool take) {
  if (omitted(args, i)) return Span{0, total};
  const util::Num n = util::num(args, i);
  if (!n) return Err(n.error());
  // The magnitude is checked before the cast to size_t below, which would be undefined for an
  // infinity or a value out of range.
  if (!std::isfinite(*n) || std::fabs(*n) > kMaxCount) return Err(CellError::Num);
  const double t = std::trunc(*n);
  // Asking for more lines than exist means all of them, which also keeps total - u from wrapping
  // around.
  const std::size_t u = std::min(total, static_cast<std::size_t>(std::fabs(t)));
  Span s{0, total};
  // With 5 lines, take 2 gives [0, 2) and take -2 gives [3, 5), while drop 2 gives [2, 5) and drop
  // -2 gives [0, 3). Taking 0 lines or dropping all 5 is #CALC!, but dropping 0 keeps everything.
  if (take) {
    if (t == 0) return Err(CellError::Calc);
    s = t > 0 ? Span{0, u} : Span{total - u, total};
  } else {
    s = t >= 0 ? Span{u, total} : Span{0, total - u};
    if (s.begin == s.end) return Err(CellError::Calc);
  }
  return s;
}

Outcome take_drop(Args args, bool take) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  const Array& a = view->array();
  const auto rows = kept_lines(args, 1, a.rows(), take);
  if (!rows) return Err(rows.error());
  const auto cols = kept_lines(args, 2, a.cols(), take);
  if (!cols) return Err(cols.error());
  RowList out;
  out.reserve(rows->end - rows->begin, (rows->end - rows->begin) * (cols->end - cols->begin));
  for (std::size_t i = rows->begin; i < rows->end; ++i) {
    const std::span<const Value> r = row_span(a, i);
    // Both ends are clamped to the row's own length, so the subspan stays in bounds even for a row
    // shorter than cols() says.
    const std::size_t b = std::min(cols->begin, r.size()), e = std::min(cols->end, r.size());
    out.add(r.subspan(b, e - b));
  }
  return from_rows(std::move(out), Value());
}

template <bool Take>
Value take_drop_to(Args args, CallContext&) {
  return util::finish(take_drop(args, Take));
}

// --- Choosing lines ---------------------------------------------------------------------------

Outcome choose_lines(Args args, bool rows) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  // Columns are chosen as rows of the transposed array and turned back at the end.
  const Array a = rows ? view->array() : view->array().transpose();
  const auto lines = static_cast<int64_t>(a.rows());
  const std::size_t width = a.cols();
  RowList picked;
  std::size_t cells = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto ks = int_list(args[i].value);
    if (!ks) return Err(ks.error());
    for (int64_t k : *ks) {
      int64_t line = 0;
      // Positions count from 1, or from the end when negative: with 4 lines, 2 is index 1 and -1
      // is index 3, while 0, 5 and -5 are #VALUE!.
      if (k >= 1 && k <= lines) {
        line = k - 1;
      } else if (k <= -1 && k >= -lines) {
        line = lines + k;
      } else {
        return Err(CellError::Value);
      }
      // A line may be picked repeatedly, so the result can outgrow the source; the total is
      // checked before each line is added.
      cells += width;
      if (cells > util::kMaxResultCells) return Err(CellError::Num);
      picked.add(row_span(a, static_cast<std::size_t>(line)));
    }
  }
  Outcome out = from_rows(std::move(picked), Value());
  return rows ? out : transposed(std::move(out));
}

template <bool Rows>
Value choose_to(Args args, CallContext&) {
  return util::finish(choose_lines(args, Rows));
}

}  // namespace

Value h_torow(Args args, CallContext& ctx) { return flatten_to<true>(args, ctx); }
Value h_tocol(Args args, CallContext& ctx) { return flatten_to<false>(args, ctx); }
Value h_wraprows(Args args, CallContext& ctx) { return wrap_to<true>(args, ctx); }
Value h_wrapcols(Args args, CallContext& ctx) { return wrap_to<false>(args, ctx); }
Value h_take(Args args, CallContext& ctx) { return take_drop_to<true>(args, ctx); }
Value h_drop(Args args, CallContext& ctx) { return take_drop_to<false>(args, ctx); }
Value h_chooserows(Args args, CallContext& ctx) { return choose_to<true>(args, ctx); }
Value h_choosecols(Args args, CallContext& ctx) { return choose_to<false>(args, ctx); }

}  // namespace quarn_functions::dynamic
