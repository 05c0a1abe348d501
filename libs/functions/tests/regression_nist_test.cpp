// LINEST, LOGEST and TREND on NIST's certified linear regressions: Norris,
// Longley, Wampler1 to 5 and NoInt1 and 2, each to at least the digits that
// NumPy's least squares reaches on the same doubles (the normal equations
// got Wampler1 only to 2.5e-5).

#include <cmath>
#include <string>
#include <vector>

#include "fn_test_support.h"
#include "nist_data.h"

namespace {

using namespace fn_test;

// The relative agreement each set is held to: at least the digits NumPy's
// least squares reaches on the same doubles (its coefficients' errors:
// Norris 5.8e-13, Longley 9.7e-12, Wampler1 1.0e-9, Wampler2 5.8e-11,
// Wampler3 3.2e-10, Wampler4 9.3e-9, Wampler5 9.3e-7).
double tolerance(const std::string& name) {
  if (name == "Wampler4") return 1e-10;
  if (name == "Wampler5") return 1e-8;
  if (name == "Wampler1" || name == "Wampler2") return 1e-12;
  return 1e-13;
}

Value table(const std::vector<std::vector<double>>& columns) {
  const std::size_t n = columns[0].size(), k = columns.size();
  std::vector<Value> cells;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < k; ++j) cells.push_back(num(columns[j][i]));
  return arr(n, k, std::move(cells));
}

// |got - want| within tol of want, or of `scale` where the certified
// figure is 0.
void close(const Value& got, double want, double tol, double scale, const std::string& what) {
  if (!got.is_number()) {
    ADD_FAILURE() << what << ": " << show(got);
    return;
  }
  EXPECT_LE(std::fabs(got.as_number() - want), tol * (want != 0 ? std::fabs(want) : scale))
      << what << ": " << show(got) << " certified " << want;
}

void check(const nist_data::Lls& s) {
  const double tol = tolerance(s.name);
  const std::size_t k = s.x.size();
  const Value out = call_fn("LINEST", {ref(col(s.y)), ref(table(s.x)), val(boolean(s.constant)), val(boolean(true))});
  ASSERT_TRUE(out.is_array()) << s.name << ": " << show(out);
  const Array& a = out.as_array();
  ASSERT_EQ(a.rows(), 5u);
  ASSERT_EQ(a.cols(), k + 1);
  // LINEST lists bk .. b1, then the constant.
  const std::size_t first = s.constant ? 0 : 1;  // NoInt's certified list has no constant
  for (std::size_t j = 0; j <= k; ++j) {
    const std::size_t c = k - j;  // column of b_j (b_0 the constant)
    if (j == 0 && !s.constant) {
      EXPECT_EQ(a.at(0, c)->as_number(), 0) << s.name;
      continue;
    }
    const std::size_t i = j - first;
    const std::string what = s.name + " b" + std::to_string(j);
    close(*a.at(0, c), s.b[i], tol, 1, what);
    close(*a.at(1, c), s.se[i], tol, std::max(1.0, std::fabs(s.b[i])), what + " standard deviation");
  }
  const double spread = std::sqrt(s.ss_reg / static_cast<double>(s.y.size()));
  close(*a.at(2, 0), s.r2, tol, 1, s.name + " R squared");
  close(*a.at(2, 1), s.sd, tol, spread, s.name + " residual standard deviation");
  close(*a.at(4, 0), s.ss_reg, tol, 1, s.name + " regression SS");
  close(*a.at(4, 1), s.ss_resid, tol, tol * s.ss_reg, s.name + " residual SS");
  EXPECT_EQ(a.at(3, 1)->as_number(), static_cast<double>(s.y.size() - k - (s.constant ? 1 : 0))) << s.name;

  // TREND gives the fitted values of the same coefficients.
  const Value fitted = call_fn("TREND", {ref(col(s.y)), ref(table(s.x)), val(empty()), val(boolean(s.constant))});
  ASSERT_TRUE(fitted.is_array()) << s.name;
  for (std::size_t i = 0; i < s.y.size(); ++i) {
    double want = s.constant ? s.b[0] : 0;
    for (std::size_t j = 0; j < k; ++j) want += s.b[s.constant ? j + 1 : j] * s.x[j][i];
    close(fitted.as_array().data()[i], want, 10 * tol, std::max(1.0, spread), s.name + " fitted " + std::to_string(i));
  }
}

TEST(RegressionNist, CertifiedSetsToTheDigitsNumpyReaches) {
  for (const nist_data::Lls& s : nist_data::lls_sets()) check(s);
  const auto norris = nist_data::norris();
  NIST_REQUIRE(norris, "Norris");
  ASSERT_EQ(norris->y.size(), 36u);
  check(*norris);
}

// LOGEST fits ln y with the same solver: y = e^(1 + u + u² + u³) gives back
// e for each coefficient.
TEST(RegressionNist, LogestSharesTheSolver) {
  std::vector<double> x, y;
  for (int t = 0; t <= 20; ++t) {
    const double u = t / 20.0;
    x.push_back(u);
    y.push_back(std::exp(1 + u + u * u + u * u * u));
  }
  std::vector<double> x2, x3;
  for (double u : x) x2.push_back(u * u), x3.push_back(u * u * u);
  const Value out = call_fn("LOGEST", {ref(col(y)), ref(table({x, x2, x3})), val(boolean(true)), val(boolean(false))});
  ASSERT_TRUE(out.is_array());
  for (std::size_t c = 0; c < 4; ++c)
    EXPECT_NEAR(out.as_array().data()[c].as_number(), std::exp(1.0), 1e-12 * std::exp(1.0)) << c;
}

}  // namespace
