#include "functions/math/criteria.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/sums.h"
#include "functions/criteria.h"
#include "functions/lookups/lookups.h"

namespace quarn_functions::math::criteria {

namespace {

using quarn_functions::criteria::Criterion;
using Err = std::unexpected<CellError>;

// The empty value for positions an ill-shaped array lacks.
const Value& cell_or_empty(const Value* v) {
  static const Value kEmpty;
  return v != nullptr ? *v : kEmpty;
}

// Whether an array's shape agrees with its elements. Arrays read from files
// are taken as written; a shape claiming more cells than are held must not
// size a mask.
bool consistent(const util::ArrayView& v) {
  const std::size_t rows = v.rows();
  const std::size_t cols = v.cols();
  if (cols != 0 && rows > v.data().size() / cols) return false;
  return rows * cols <= v.data().size();
}

// Appends a selected target: numbers count, an error ends the operation,
// anything else is skipped. False when it was an error.
bool take(const Value& v, std::vector<double>& out, CellError& error) {
  if (v.is_number()) {
    out.push_back(v.as_number());
  } else if (v.is_error()) {
    error = v.as_error();
    return false;
  }
  return true;
}

std::expected<double, CellError> sum_numbers(const Numbers& xs) {
  if (!xs) return Err(xs.error());
  const double s = quarn_core::sums::total(*xs);
  if (!std::isfinite(s)) return Err(CellError::Num);
  return s;
}

util::Outcome average_numbers(const Numbers& xs) {
  if (!xs) return Err(xs.error());
  if (xs->empty()) return Err(CellError::Div0);
  const auto s = sum_numbers(xs);
  if (!s) return Err(s.error());
  const double avg = *s / static_cast<double>(xs->size());
  if (!std::isfinite(avg)) return Err(CellError::Num);
  return Value::number(avg);
}

util::Outcome extreme(const Numbers& xs, bool largest) {
  if (!xs) return Err(xs.error());
  if (xs->empty()) return Value::number(0);
  double m = xs->front();
  for (double x : *xs) m = largest ? (x > m ? x : m) : (x < m ? x : m);
  if (!std::isfinite(m)) return Err(CellError::Num);
  return Value::number(m);
}

util::Outcome number_outcome(const std::expected<double, CellError>& d) {
  if (!d) return Err(d.error());
  return Value::number(*d);
}

// A range argument that is itself an error (a reference that failed, an
// INDIRECT that found nothing) is no range: the call gives that error. A
// referenced cell holding an error is a one-cell range like any other.
std::optional<CellError> range_error(const Arg& range) {
  if (!range.from_ref && range.value.is_error()) return range.value.as_error();
  return std::nullopt;
}

// The first range argument of an IFS call (the target, then every criteria
// range from `start` on) that is an error.
std::optional<CellError> ifs_range_error(std::span<const Arg> args, std::size_t start) {
  if (start > 0 && !args.empty())
    if (auto e = range_error(args[0])) return e;
  for (std::size_t p = start; p < args.size(); p += 2)
    if (auto e = range_error(args[p])) return e;
  return std::nullopt;
}

// What one equality pair selects of the target, looked up in the memo:
// null when the call is no such pair over ranges of the target's shape, or
// the memo keeps nothing for them yet (the caller then walks the ranges).
const lookups::Memo::Picked* picked(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (!memo || args.size() != 3 || ifs_range_error(args, 1)) return nullptr;
  if (!consistent(util::ArrayView(args[0].value))) return nullptr;
  const Shape whole = spanned(args[0]), range = spanned(args[1]);
  if (whole.rows != range.rows || whole.cols != range.cols) return nullptr;
  const auto crit = Criterion::parse_arg(args[2].value, ds);
  const auto equality = crit ? crit->equality() : std::nullopt;
  if (!equality) return nullptr;
  const lookups::Memo::EqualPicks* picks = memo->equal_picks(args[0].value, args[1].value, ds);
  if (picks == nullptr) return nullptr;
  static const lookups::Memo::Picked kNone;
  if (equality->number) {
    const auto it = picks->numbers.find(*equality->number);
    return it != picks->numbers.end() ? &it->second : &kNone;
  }
  const auto it = picks->texts.find(equality->text);
  return it != picks->texts.end() ? &it->second : &kNone;
}

}  // namespace

Shape spanned(const Arg& range) {
  const util::ArrayView v(range.value);
  return Shape{std::max(v.rows(), range.spanned_rows), std::max(v.cols(), range.spanned_cols)};
}

Numbers if_numbers(std::span<const Arg> args, DateSystem ds) {
  if (args.size() < 2) return Err(CellError::Value);
  if (auto e = range_error(args[0])) return Err(*e);
  if (args.size() >= 3)
    if (auto e = range_error(args[2])) return Err(*e);
  const util::ArrayView range(args[0].value);
  if (!consistent(range)) return Err(CellError::Value);
  const auto crit = Criterion::parse_arg(args[1].value, ds);
  if (!crit) return Err(crit.error());
  std::optional<util::ArrayView> sum_range;
  if (args.size() >= 3 && util::given(args, 2)) sum_range.emplace(args[2].value);
  // The range's cells past its value are empty: they can select only where
  // a sum range holds cells.
  std::size_t rows = range.rows(), cols = range.cols();
  if (sum_range) {
    const Shape whole = spanned(args[0]);
    rows = std::min(whole.rows, std::max(rows, sum_range->rows()));
    cols = std::min(whole.cols, std::max(cols, sum_range->cols()));
  }
  std::vector<double> out;
  CellError error = CellError::Value;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (!crit->matches(cell_or_empty(range.at(r, c)))) continue;
      const Value* target = sum_range ? sum_range->at(r, c) : range.at(r, c);
      if (target != nullptr && !take(*target, out, error)) return Err(error);
    }
  }
  return out;
}

std::expected<Selection, CellError> criteria_mask(std::span<const Arg> args, std::size_t start, Shape whole,
                                                  Shape held, DateSystem ds) {
  const std::size_t rest = args.size() > start ? args.size() - start : 0;
  if (rest == 0 || rest % 2 != 0) return Err(CellError::Value);
  const bool one_pair = rest == 2;
  Selection out;
  out.rows = held.rows;
  out.cols = held.cols;
  for (std::size_t p = start; p + 1 < args.size(); p += 2) {
    const Shape s = spanned(args[p]);
    if (s.rows != whole.rows || s.cols != whole.cols) return Err(CellError::Value);
    const util::ArrayView range(args[p].value);
    out.rows = std::max(out.rows, range.rows());
    out.cols = std::max(out.cols, range.cols());
  }
  out.rows = std::min(out.rows, whole.rows);
  out.cols = std::min(out.cols, whole.cols);
  out.mask.assign(out.rows * out.cols, 1);
  bool empty_selected = true;
  for (std::size_t p = start; p + 1 < args.size(); p += 2) {
    const util::ArrayView range(args[p].value);
    std::optional<Criterion> crit;
    if (one_pair) {
      auto parsed = Criterion::parse_arg(args[p + 1].value, ds);
      if (!parsed) return Err(parsed.error());
      crit.emplace(std::move(*parsed));
    } else {
      crit.emplace(Criterion::parse_arg_truncated(args[p + 1].value, ds));
    }
    empty_selected = empty_selected && crit->matches(Value());
    for (std::size_t r = 0; r < out.rows; ++r) {
      for (std::size_t c = 0; c < out.cols; ++c) {
        uint8_t& flag = out.mask[r * out.cols + c];
        if (flag != 0 && !crit->matches(cell_or_empty(range.at(r, c)))) flag = 0;
      }
    }
  }
  const std::uint64_t covered = Shape{out.rows, out.cols}.cells();
  if (empty_selected && whole.cells() > covered) out.beyond = whole.cells() - covered;
  return out;
}

Numbers ifs_numbers(std::span<const Arg> args, DateSystem ds) {
  if (args.empty()) return Err(CellError::Value);
  if (auto e = ifs_range_error(args, 1)) return Err(*e);
  const util::ArrayView target(args[0].value);
  if (!consistent(target)) return Err(CellError::Value);
  const auto sel = criteria_mask(args, 1, spanned(args[0]), Shape{target.rows(), target.cols()}, ds);
  if (!sel) return Err(sel.error());
  // Past the target's value its cells are empty and add nothing.
  std::vector<double> out;
  CellError error = CellError::Value;
  for (std::size_t r = 0; r < target.rows(); ++r) {
    for (std::size_t c = 0; c < target.cols(); ++c) {
      if (sel->mask[r * sel->cols + c] == 0) continue;
      const Value* v = target.at(r, c);
      if (v != nullptr && !take(*v, out, error)) return Err(error);
    }
  }
  return out;
}

util::Outcome sumif(std::span<const Arg> args, DateSystem ds) { return number_outcome(sum_numbers(if_numbers(args, ds))); }
namespace {

// The outcomes of SUMIFS, AVERAGEIFS, MAXIFS and MINIFS from what the
// memo keeps: each as the walk's figures would give it.
util::Outcome picked_sum(const lookups::Memo::Picked& p) {
  if (p.error) return Err(*p.error);
  if (!std::isfinite(p.total)) return Err(CellError::Num);
  return Value::number(p.total);
}
util::Outcome picked_average(const lookups::Memo::Picked& p) {
  if (p.error) return Err(*p.error);
  if (p.count == 0) return Err(CellError::Div0);
  if (!std::isfinite(p.total)) return Err(CellError::Num);
  const double avg = p.total / static_cast<double>(p.count);
  if (!std::isfinite(avg)) return Err(CellError::Num);
  return Value::number(avg);
}
util::Outcome picked_extreme(const lookups::Memo::Picked& p, bool largest) {
  if (p.error) return Err(*p.error);
  const double m = largest ? p.largest : p.smallest;
  if (!std::isfinite(m)) return Err(CellError::Num);
  return Value::number(m);
}

}  // namespace

util::Outcome sumifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (const auto* p = picked(args, ds, memo)) return picked_sum(*p);
  return number_outcome(sum_numbers(ifs_numbers(args, ds)));
}
util::Outcome averageif(std::span<const Arg> args, DateSystem ds) { return average_numbers(if_numbers(args, ds)); }
util::Outcome averageifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (const auto* p = picked(args, ds, memo)) return picked_average(*p);
  return average_numbers(ifs_numbers(args, ds));
}
util::Outcome maxifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (const auto* p = picked(args, ds, memo)) return picked_extreme(*p, true);
  return extreme(ifs_numbers(args, ds), true);
}
util::Outcome minifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (const auto* p = picked(args, ds, memo)) return picked_extreme(*p, false);
  return extreme(ifs_numbers(args, ds), false);
}

util::Outcome countif(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (args.size() < 2) return Err(CellError::Value);
  if (auto e = range_error(args[0])) return Err(*e);
  const auto crit = Criterion::parse_arg(args[1].value, ds);
  if (!crit) return Err(crit.error());
  const util::ArrayView range(args[0].value);
  std::uint64_t n = 0;
  // An equality counted again over a range of this calculation (a rule or
  // a column of formulas counting one table) is looked up.
  const auto equality = memo ? crit->equality() : std::nullopt;
  const auto* counts = equality ? memo->equal_counts(args[0].value, ds) : nullptr;
  if (counts) {
    if (equality->number) {
      if (const auto it = counts->numbers.find(*equality->number); it != counts->numbers.end()) n = it->second;
    } else if (const auto it = counts->texts.find(equality->text); it != counts->texts.end()) {
      n = it->second;
    }
  } else {
    for (const Value& v : range.data())
      if (crit->matches(v)) ++n;
  }
  // The empty cells of a whole column past its used range, counted at once.
  const std::uint64_t held = Shape{range.rows(), range.cols()}.cells();
  const std::uint64_t whole = spanned(args[0]).cells();
  if (whole > held && crit->matches(Value())) n += whole - held;
  return Value::number(static_cast<double>(n));
}

util::Outcome countifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo) {
  if (args.empty()) return Err(CellError::Value);
  if (auto e = ifs_range_error(args, 0)) return Err(*e);
  const util::ArrayView first(args[0].value);
  if (!consistent(first)) return Err(CellError::Value);
  if (memo && args.size() == 2 && first.data().size() == Shape{first.rows(), first.cols()}.cells())
    return countif(args, ds, memo);
  const auto sel = criteria_mask(args, 0, spanned(args[0]), Shape{first.rows(), first.cols()}, ds);
  if (!sel) return Err(sel.error());
  std::uint64_t n = sel->beyond;
  for (uint8_t f : sel->mask) n += f;
  return Value::number(static_cast<double>(n));
}

}  // namespace quarn_functions::math::criteria
