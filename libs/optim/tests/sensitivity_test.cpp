// The Sensitivity report's figures on their own: the ranges of a textbook
// linear program, Lagrange multipliers with a row of the wrong sign
// dropped, and the dense solve beneath them.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "optim/lp.h"
#include "optim/sensitivity.h"

namespace quarn_optim::testing {
namespace sensitivity_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// max 3x + 5y with x <= 4, 2y <= 12, 3x + 2y <= 18: the optimum (2, 6),
// shadow prices 0, 1.5 and 1; x's coefficient may rise 4.5 or fall 3, y's
// fall 3; the sides may move by (inf, 2), (6, 6) and (6, 6).
TEST(SolverSensitivity, LinearRanges) {
  lp::SimplexProgram p{{3, 5},
                       {-3, -5},
                       {{{1, 0}, Sense::Le, 4}, {{0, 2}, Sense::Le, 12}, {{3, 2}, Sense::Le, 18}},
                       2'000'000'000ULL,
                       {},
                       {},
                       {}};
  auto solved = lp::solve_lp_tableau(p.objective, p.rows, {0, 0}, {kInf, kInf}, p.budget);
  ASSERT_TRUE(solved.tableau);
  EXPECT_EQ(std::get<Solved>(solved.outcome).values, (std::vector<double>{2, 6}));
  const auto r = sensitivity::linear_ranges(*solved.tableau, p, 2, 3, true);
  ASSERT_EQ(r.variables.size(), 2u);
  ASSERT_EQ(r.constraints.size(), 3u);
  // Equal, or within rounding of each other.
  const auto same = [](double a, double b) { return a == b || std::abs(a - b) <= 1e-12; };
  const double want_vars[2][3] = {{0, 4.5, 3}, {0, kInf, 3}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& v = r.variables[i];
    EXPECT_TRUE(same(v.reduced_cost, want_vars[i][0]) && same(v.increase, want_vars[i][1]) &&
                same(v.decrease, want_vars[i][2]))
        << i << ": " << v.reduced_cost << " " << v.increase << " " << v.decrease;
  }
  const double want_rows[3][3] = {{0, kInf, 2}, {1.5, 6, 6}, {1, 6, 6}};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& c = r.constraints[k];
    EXPECT_TRUE(same(c.shadow_price, want_rows[k][0]) && same(c.increase, want_rows[k][1]) &&
                same(c.decrease, want_rows[k][2]))
        << k << ": " << c.shadow_price << " " << c.increase << " " << c.decrease;
  }
}

// min x² + y² at (1, 1): slopes (2, 2), the row x + y - 2 binding. As a Ge
// row its multiplier is 2 and the reduced gradient 0; as a Le row the sign
// is wrong, so the row is dropped and the gradient stays.
TEST(SolverSensitivity, Multipliers) {
  const std::vector<double> g{2, 2};
  const std::vector<std::vector<double>> jac{{1, 1}};
  const auto ge = sensitivity::multipliers(g, jac, {0}, {0, 1}, {Sense::Ge}, -1);
  ASSERT_TRUE(ge);
  EXPECT_NEAR(ge->lambda[0], 2, 1e-12);
  EXPECT_NEAR(ge->reduced[0], 0, 1e-12);
  EXPECT_NEAR(ge->scale[0], 4, 1e-12);
  const auto le = sensitivity::multipliers(g, jac, {0}, {0, 1}, {Sense::Le}, -1);
  ASSERT_TRUE(le);
  EXPECT_EQ(le->lambda[0], 0);
  EXPECT_EQ(le->reduced, (std::vector<double>{2, 2}));
}

TEST(SolverSensitivity, SolveDense) {
  const auto x = sensitivity::solve_dense({{2, 1}, {1, 3}}, {3, 5});
  EXPECT_NEAR(x[0], 0.8, 1e-15);
  EXPECT_NEAR(x[1], 1.4, 1e-15);
  // A column without a pivot leaves its unknown at 0.
  EXPECT_EQ(sensitivity::solve_dense({{1, 0}, {0, 0}}, {3, 0}), (std::vector<double>{3, 0}));
}

}  // namespace
}  // namespace sensitivity_test
}  // namespace quarn_optim::testing
