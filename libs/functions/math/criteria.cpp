#include "functions/math/criteria.h"

#include <cmath>
#include <optional>

#include "functions/criteria.h"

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
  double s = -0.0;
  for (double x : *xs) s += x;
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

}  // namespace

Numbers if_numbers(std::span<const Arg> args) {
  if (args.size() < 2) return Err(CellError::Value);
  const util::ArrayView range(args[0].value);
  if (!consistent(range)) return Err(CellError::Value);
  const auto crit = Criterion::parse_arg(args[1].value);
  if (!crit) return Err(crit.error());
  std::optional<util::ArrayView> sum_range;
  if (args.size() >= 3 && util::given(args, 2)) sum_range.emplace(args[2].value);
  std::vector<double> out;
  CellError error = CellError::Value;
  for (std::size_t r = 0; r < range.rows(); ++r) {
    for (std::size_t c = 0; c < range.cols(); ++c) {
      if (!crit->matches(cell_or_empty(range.at(r, c)))) continue;
      const Value* target = sum_range ? sum_range->at(r, c) : range.at(r, c);
      if (target != nullptr && !take(*target, out, error)) return Err(error);
    }
  }
  return out;
}

std::expected<Mask, CellError> criteria_mask(std::span<const Arg> args, std::size_t start, std::size_t rows,
                                             std::size_t cols) {
  const std::size_t rest = args.size() > start ? args.size() - start : 0;
  if (rest == 0 || rest % 2 != 0) return Err(CellError::Value);
  const bool one_pair = rest == 2;
  Mask mask(rows * cols, 1);
  for (std::size_t p = start; p + 1 < args.size(); p += 2) {
    const util::ArrayView range(args[p].value);
    if (range.rows() != rows || range.cols() != cols) return Err(CellError::Value);
    std::optional<Criterion> crit;
    if (one_pair) {
      auto parsed = Criterion::parse_arg(args[p + 1].value);
      if (!parsed) return Err(parsed.error());
      crit.emplace(std::move(*parsed));
    } else {
      crit.emplace(Criterion::parse_arg_truncated(args[p + 1].value));
    }
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < cols; ++c) {
        uint8_t& flag = mask[r * cols + c];
        if (flag != 0 && !crit->matches(cell_or_empty(range.at(r, c)))) flag = 0;
      }
    }
  }
  return mask;
}

Numbers ifs_numbers(std::span<const Arg> args) {
  if (args.empty()) return Err(CellError::Value);
  const util::ArrayView target(args[0].value);
  if (!consistent(target)) return Err(CellError::Value);
  const auto mask = criteria_mask(args, 1, target.rows(), target.cols());
  if (!mask) return Err(mask.error());
  std::vector<double> out;
  CellError error = CellError::Value;
  for (std::size_t r = 0; r < target.rows(); ++r) {
    for (std::size_t c = 0; c < target.cols(); ++c) {
      if ((*mask)[r * target.cols() + c] == 0) continue;
      const Value* v = target.at(r, c);
      if (v != nullptr && !take(*v, out, error)) return Err(error);
    }
  }
  return out;
}

util::Outcome sumif(std::span<const Arg> args) { return number_outcome(sum_numbers(if_numbers(args))); }
util::Outcome sumifs(std::span<const Arg> args) { return number_outcome(sum_numbers(ifs_numbers(args))); }
util::Outcome averageif(std::span<const Arg> args) { return average_numbers(if_numbers(args)); }
util::Outcome averageifs(std::span<const Arg> args) { return average_numbers(ifs_numbers(args)); }
util::Outcome maxifs(std::span<const Arg> args) { return extreme(ifs_numbers(args), true); }
util::Outcome minifs(std::span<const Arg> args) { return extreme(ifs_numbers(args), false); }

util::Outcome countif(std::span<const Arg> args) {
  if (args.size() < 2) return Err(CellError::Value);
  const auto crit = Criterion::parse_arg(args[1].value);
  if (!crit) return Err(crit.error());
  const util::ArrayView range(args[0].value);
  std::size_t n = 0;
  for (const Value& v : range.data())
    if (crit->matches(v)) ++n;
  return Value::number(static_cast<double>(n));
}

util::Outcome countifs(std::span<const Arg> args) {
  if (args.empty()) return Err(CellError::Value);
  const util::ArrayView first(args[0].value);
  if (!consistent(first)) return Err(CellError::Value);
  const auto mask = criteria_mask(args, 0, first.rows(), first.cols());
  if (!mask) return Err(mask.error());
  std::size_t n = 0;
  for (uint8_t f : *mask) n += f;
  return Value::number(static_cast<double>(n));
}

}  // namespace quarn_functions::math::criteria
