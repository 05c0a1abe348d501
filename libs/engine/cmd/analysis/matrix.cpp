// Correlation and Covariance: a lower-triangular matrix of one pairwise
// statistic over the variables of a range.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/sums.h"
#include "core/try.h"
#include "engine/cmd/analysis/tools.h"

namespace quarn_engine::cmd::analysis {

namespace {

constexpr std::size_t kMaxVariables = 256;

// Sum of squared deviations from a mean the caller has already worked out, so it isn't computed a
// second time here.
double ss_of(std::span<const double> x, double m) { return quarn_core::sums::devsq_about(x, m); }

// The sum of (x - mx)(y - my) over the positions both lists have.
double co_deviations(std::span<const double> x, std::span<const double> y, double mx, double my) {
  quarn_core::sums::Sum s(0.0);
  // Stops at the shorter list, so lists of unequal length are never read past their end.
  for (std::size_t t = 0; t < std::min(x.size(), y.size()); ++t) s.add((y[t] - my) * (x[t] - mx));
  return s.value();
}

struct Named {
  std::string name;
  std::vector<double> xs;
};

Result<std::vector<Named>> matrix_vars(Session& session, const Json& params) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  const bool rows = by_rows(params);
  const bool labels = flag(params, "labels");
  // Checked before any cell is read, because the work grows with the square of the count: 256
  // variables already mean 256 * 257 / 2 = 32896 statistics.
  if ((rows ? in->second.height() : in->second.width()) > kMaxVariables)
    return std::unexpected(bad(fmt::format("too many variables ({} at most)", kMaxVariables)));
  auto vars = variables(session, in->first, in->second, rows, labels, labelled("Column "));
  QUARN_TRY(vars);
  std::vector<Named> out;
  for (Var& v : *vars) {
    auto xs = numbers(v.cells, false);
    QUARN_TRY(xs);
    out.push_back({std::move(v.label), std::move(*xs)});
  }
  return out;
}

}  // namespace

Value correlation(std::span<const double> x, std::span<const double> y) {
  if (x.empty()) return Value::error(CellError::Div0);
  const double mx = mean(x), my = mean(y);
  const double sx = ss_of(x, mx), sy = ss_of(y, my);
  // Written as a negated comparison so that NaN is refused along with zero. A constant list has no
  // deviations and would divide by zero below. For 1, 2, 3 against 2, 4, 6 the sums are 2 and 8,
  // the co-deviations 4, and the result 4 / sqrt(16) = 1.
  if (!(sx * sy > 0)) return Value::error(CellError::Div0);
  return finite(co_deviations(x, y, mx, my) / std::sqrt(sx * sy), CellError::Num);
}

Value covariance_p(std::span<const double> x, std::span<const double> y) {
  if (x.empty()) return Value::error(CellError::Div0);
  const double mx = mean(x), my = mean(y);
  return finite(co_deviations(x, y, mx, my) / static_cast<double>(x.size()), CellError::Num);
}

Result<Grid> matrix(Measure measure, Session& session, const Json& params) {
  auto vars = matrix_vars(session, params);
  QUARN_TRY(vars);
  Grid g;
  for (std::size_t i = 0; i < vars->size(); ++i) {
    const auto r = static_cast<std::uint32_t>(i + 1);
    g.txt(0, r, (*vars)[i].name);
    g.txt(r, 0, (*vars)[i].name);
    // Stops at the diagonal, since both measures are symmetric; the pair of variables 2 and 0
    // lands in row 3, column 1.
    for (std::size_t j = 0; j <= i; ++j) {
      const auto c = static_cast<std::uint32_t>(j + 1);
      // A variable correlates with itself exactly, so 1 is written without rounding error. This
      // also gives a constant variable 1 on the diagonal, where correlation() would return Div0.
      if (j == i && measure == &correlation) g.num(r, c, 1);
      else g.put(r, c, measure((*vars)[i].xs, (*vars)[j].xs));
    }
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
