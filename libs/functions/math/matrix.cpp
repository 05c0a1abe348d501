#include "functions/math/matrix.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace quarn_functions::math::matrix {

namespace {

using Err = std::unexpected<CellError>;

// The smallest scale the singularity test of MINVERSE works against.
constexpr double kTinyScale = 1e-300;
constexpr double kSingular = 1e-15;

// The square matrix of MDETERM and MINVERSE, within the order limit.
std::expected<Matrix, CellError> square(std::span<const Arg> args) {
  if (args.empty()) return Err(CellError::Value);
  auto m = matrix(args[0].value);
  if (!m) return Err(m.error());
  if (m->rows != m->cols) return Err(CellError::Value);
  if (m->rows > kMaxOrder) return Err(CellError::Num);
  return m;
}

void swap_rows(Matrix& m, std::size_t a, std::size_t b) {
  for (std::size_t c = 0; c < m.cols; ++c) std::swap(m.at(a, c), m.at(b, c));
}

// The row r >= k with the largest |m[r][k]|, the first on ties.
std::size_t pivot_row(const Matrix& m, std::size_t k) {
  std::size_t best = k;
  double mag = std::fabs(m.at(k, k));
  for (std::size_t r = k + 1; r < m.rows; ++r) {
    const double x = std::fabs(m.at(r, k));
    if (x > mag) {
      mag = x;
      best = r;
    }
  }
  return best;
}

// The power of two that brings a largest magnitude m into [1, 2), 1 for 0.
double unit_scale(double m) { return m > 0 ? std::ldexp(1.0, -std::ilogb(m)) : 1.0; }

// Row and column scales, powers of two, that bring the largest magnitude of
// each row of `a` and then of each column into [1, 2); `a` is scaled in
// place, exactly, so its singularity can be judged against 1 whatever units
// its rows and columns are in.
struct Scales {
  std::vector<double> row, col;
};
Scales equilibrate(Matrix& a) {
  const std::size_t n = a.rows;
  Scales s{std::vector<double>(n, 1.0), std::vector<double>(n, 1.0)};
  for (std::size_t r = 0; r < n; ++r) {
    double m = 0;
    for (std::size_t c = 0; c < n; ++c) m = std::max(m, std::fabs(a.at(r, c)));
    s.row[r] = unit_scale(m);
    for (std::size_t c = 0; c < n; ++c) a.at(r, c) *= s.row[r];
  }
  for (std::size_t c = 0; c < n; ++c) {
    double m = 0;
    for (std::size_t r = 0; r < n; ++r) m = std::max(m, std::fabs(a.at(r, c)));
    s.col[c] = unit_scale(m);
    for (std::size_t r = 0; r < n; ++r) a.at(r, c) *= s.col[c];
  }
  return s;
}

}  // namespace

std::expected<Matrix, CellError> matrix(const Value& arg) {
  const util::ArrayView view(arg);
  Matrix m;
  m.rows = view.rows();
  m.cols = view.cols();
  // Every element is checked before anything is stored, so a shape that
  // claims more cells than the array holds fails at its first missing cell.
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.cols; ++c) {
      const Value* e = view.at(r, c);
      if (e == nullptr) return Err(CellError::Value);
      if (e->is_error()) return Err(e->as_error());
      if (!e->is_number()) return Err(CellError::Value);
    }
  }
  m.v.reserve(m.rows * m.cols);
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c) m.v.push_back(view.at(r, c)->as_number());
  return m;
}

util::Outcome to_value_array(std::size_t rows, std::size_t cols, std::span<const double> elements) {
  std::vector<Value> out;
  out.reserve(elements.size());
  for (double x : elements) out.push_back(std::isfinite(x) ? Value::number(x) : Value::error(CellError::Num));
  return util::array_val(rows, cols, std::move(out));
}

util::Outcome mmult(std::span<const Arg> args) {
  if (args.empty()) return Err(CellError::Value);
  const auto a = matrix(args[0].value);
  if (!a) return Err(a.error());
  if (args.size() < 2) return Err(CellError::Value);
  const auto b = matrix(args[1].value);
  if (!b) return Err(b.error());
  if (a->cols != b->rows) return Err(CellError::Value);
  const auto cells = util::checked_mul(a->rows, b->cols);
  if (!cells || *cells > kMaxCells) return Err(CellError::Num);
  const auto work = util::checked_mul(*cells, a->cols);
  if (!work || *work > kMaxWork) return Err(CellError::Num);
  Matrix c;
  c.rows = a->rows;
  c.cols = b->cols;
  c.v.assign(*cells, 0.0);
  for (std::size_t i = 0; i < a->rows; ++i) {
    for (std::size_t j = 0; j < a->cols; ++j) {
      const double x = a->at(i, j);
      if (x == 0) continue;
      for (std::size_t k = 0; k < b->cols; ++k) c.at(i, k) += b->at(j, k) * x;
    }
  }
  // An overflowing product is one error, not an array spilling that error.
  if (!std::ranges::all_of(c.v, [](double x) { return std::isfinite(x); })) return Err(CellError::Num);
  return to_value_array(c.rows, c.cols, c.v);
}

util::Outcome mdeterm(std::span<const Arg> args) {
  auto sq = square(args);
  if (!sq) return Err(sq.error());
  Matrix& m = *sq;
  const std::size_t n = m.rows;
  double d = 1;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t r = pivot_row(m, k);
    if (m.at(r, k) == 0) {
      d = 0;
      break;
    }
    if (r != k) {
      swap_rows(m, r, k);
      d = -d;
    }
    const double pivot = m.at(k, k);
    for (std::size_t row = k + 1; row < n; ++row) {
      const double f = m.at(row, k) / pivot;
      if (f == 0) continue;
      for (std::size_t c = k; c < n; ++c) m.at(row, c) -= f * m.at(k, c);
    }
    d *= pivot;
  }
  if (std::isinf(d)) return Err(CellError::Num);
  if (std::fabs(d) > 1e-300) d = util::to_sig_digits(d, 15);
  return Value::number(d);
}

util::Outcome minverse(std::span<const Arg> args) {
  auto sq = square(args);
  if (!sq) return Err(sq.error());
  Matrix& a = *sq;
  const std::size_t n = a.rows;
  // The inverse of A is C B^-1 R for the scaled B = R A C.
  const Scales scale = equilibrate(a);
  double t = kTinyScale;
  for (double x : a.v) t = std::max(t, std::fabs(x));
  Matrix inv;
  inv.rows = n;
  inv.cols = n;
  inv.v.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inv.at(i, i) = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = pivot_row(a, i);
    // NaN pivots (from overflowing elimination) count as singular too.
    if (!(std::fabs(a.at(r, i)) > kSingular * t)) return Err(CellError::Num);
    if (r != i) {
      swap_rows(a, r, i);
      swap_rows(inv, r, i);
    }
    const double pivot = a.at(i, i);
    for (std::size_t c = 0; c < n; ++c) {
      a.at(i, c) /= pivot;
      inv.at(i, c) /= pivot;
    }
    for (std::size_t l = 0; l < n; ++l) {
      if (l == i) continue;
      const double g = a.at(l, i);
      if (g == 0) continue;
      for (std::size_t c = 0; c < n; ++c) {
        a.at(l, c) -= g * a.at(i, c);
        inv.at(l, c) -= g * inv.at(i, c);
      }
    }
  }
  const double floor = kSingular / t;
  for (double& x : inv.v)
    if (std::fabs(x) < floor) x = 0;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) inv.at(r, c) = inv.at(r, c) * scale.col[r] * scale.row[c];
  return to_value_array(n, n, inv.v);
}

util::Outcome munit(std::span<const Arg> args) {
  const util::Num d = util::num(args, 0);
  if (!d) return Err(d.error());
  const double n = std::trunc(*d);
  if (!(n >= 1) || !std::isfinite(n)) return Err(CellError::Value);
  if (n >= kMunitLimit) return Err(CellError::Num);
  const auto size = static_cast<std::size_t>(n);
  std::vector<Value> out(size * size, Value::number(0));
  for (std::size_t i = 0; i < size; ++i) out[i * size + i] = Value::number(1);
  return util::array_val(size, size, std::move(out));
}

}  // namespace quarn_functions::math::matrix
