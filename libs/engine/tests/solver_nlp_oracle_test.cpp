// GRG Nonlinear checked against SciPy's SLSQP on smooth models written as
// workbook formulas: both reach the same optimum within the search's
// convergence. Known optima are checked even without SciPy.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/session.h"

#include "session_support.h"
#include "engine/tests/shell_support.h"

namespace quarn_engine::testing {
namespace solver_nlp_oracle_test {
namespace {

struct Case {
  std::string name;
  std::string cells;  // range.setValues from A1
  Json params;        // data.solver
  std::vector<const char*> variables;
  std::vector<double> known;  // the optimum
  double objective;
  std::string python;  // fun, x0, bounds and cons for scipy.optimize.minimize
  bool maximise = false;  // fun is the negated objective
  double unit = 1;        // SLSQP works on the variables divided by this
  double fun_unit = 1;    // and on the objective divided by this
};

// max 100·√x + 80·√y with x + y <= s, from x = y = 0: the optimum puts
// 100² / (100² + 80²) of s into x, whatever the scale.
Case square_roots(double s) {
  const double x = s * 10000 / 16400;
  return {fmt::format("square roots at {}", s),
          R"j([[0, "=100*SQRT(A1)+80*SQRT(A2)", "=A1+A2"], [0, null, null]])j",
          {{"objective", "B1"}, {"goal", "max"}, {"variables", "A1:A2"},
           {"constraints", Json::array({fmt::format("C1 <= {}", s)})}},
          {"A1", "A2"},
          {x, s - x},
          std::sqrt(s) * std::sqrt(16400.0),
          fmt::format("from math import sqrt\n"
                      "fun = lambda u: -(100*sqrt(max({0}*u[0], 0)) + 80*sqrt(max({0}*u[1], 0))) / sqrt({0})\n"
                      "x0 = [0.5, 0.5]; bounds = [(0, None)]*2\n"
                      "cons = [{{'type': 'ineq', 'fun': lambda u: 1 - u[0] - u[1]}}]\n",
                      s),
          true,
          s,
          std::sqrt(s)};
}

std::vector<Case> cases() {
  return {
      {"Rosenbrock with bounds",
       R"j([[-1.2, "=100*(A2-A1^2)^2+(1-A1)^2"], [1, null]])j",
       {{"objective", "B1"}, {"goal", "min"}, {"variables", "A1:A2"}, {"nonNegative", false},
        {"constraints", Json::array({"A1 <= 0.5", "A1 >= -2", "A2 <= 2", "A2 >= -2"})}},
       {"A1", "A2"},
       {0.5, 0.25},
       0.25,
       "fun = lambda x: 100*(x[1]-x[0]**2)**2 + (1-x[0])**2\n"
       "x0 = [-1.2, 1]; bounds = [(-2, 0.5), (-2, 2)]; cons = []\n"},
      // Smallest variance w'Sw of three assets with weights summing to 1
      // and an expected return of at least 11%.
      {"portfolio",
       R"j([[0.3, 0.04, 0.006, 0.002, 0.06, "=SUMPRODUCT(A1:A3,G1:G3)", "=B1*A1+C1*A2+D1*A3"],
            [0.3, 0.006, 0.09, 0.01, 0.1, "=SUM(A1:A3)", "=B2*A1+C2*A2+D2*A3"],
            [0.4, 0.002, 0.01, 0.16, 0.14, "=SUMPRODUCT(A1:A3,E1:E3)", "=B3*A1+C3*A2+D3*A3"]])j",
       {{"objective", "F1"}, {"goal", "min"}, {"variables", "A1:A3"},
        {"constraints", Json::array({"F2 = 1", "F3 >= 0.11"})}},
       {"A1", "A2", "A3"},
       {0.175, 0.4, 0.425},
       0.0490625,
       "S = [[0.04, 0.006, 0.002], [0.006, 0.09, 0.01], [0.002, 0.01, 0.16]]; mu = [0.06, 0.1, 0.14]\n"
       "fun = lambda w: sum(w[i]*S[i][j]*w[j] for i in range(3) for j in range(3))\n"
       "x0 = [0.3, 0.3, 0.4]; bounds = [(0, None)]*3\n"
       "cons = [{'type': 'eq', 'fun': lambda w: sum(w) - 1},\n"
       "        {'type': 'ineq', 'fun': lambda w: sum(m*x for m, x in zip(mu, w)) - 0.11}]\n"},
      // Three linear rows around a quadratic bowl; the optimum lies on one.
      {"bowl under rows",
       R"j([[2, "=(A1-1)^2+(A2-2.5)^2", "=A1-2*A2+2"], [0, "=-A1-2*A2+6", "=-A1+2*A2+2"]])j",
       {{"objective", "B1"}, {"goal", "min"}, {"variables", "A1:A2"},
        {"constraints", Json::array({"C1 >= 0", "B2 >= 0", "C2 >= 0"})}},
       {"A1", "A2"},
       {1.4, 1.7},
       0.8,
       "fun = lambda x: (x[0]-1)**2 + (x[1]-2.5)**2\n"
       "x0 = [2, 0]; bounds = [(0, None)]*2\n"
       "cons = [{'type': 'ineq', 'fun': lambda x: x[0]-2*x[1]+2},\n"
       "        {'type': 'ineq', 'fun': lambda x: -x[0]-2*x[1]+6},\n"
       "        {'type': 'ineq', 'fun': lambda x: -x[0]+2*x[1]+2}]\n"},
      square_roots(1),
      square_roots(1e3),
      square_roots(1e6),
  };
}

bool have_scipy() { return std::system("/usr/bin/python3 -c 'import scipy' >/dev/null 2>&1") == 0; }

// SLSQP's optimum of each case as {x, fun}, one JSON line per case; a
// search that ends unable to improve (status 8, near a square root's kink)
// counts as done.
std::vector<Json> slsqp(const std::vector<Case>& all) {
  std::string script = "import json\nfrom scipy.optimize import minimize\nout = []\n";
  for (const auto& c : all) {
    script += c.python + fmt::format("unit = {}; fun_unit = {}\n", c.unit, c.fun_unit);
    script += "r = minimize(fun, x0, method='SLSQP', bounds=bounds, constraints=cons, "
              "options={'ftol': 1e-12, 'maxiter': 1000})\n"
              "out.append({'x': [float(v) * unit for v in r.x], 'fun': float(r.fun) * fun_unit, 'ok': bool(r.success) or r.status == 8})\n";
  }
  script += "print(json.dumps(out))\n";
  const std::string path = ::testing::TempDir() + "solver_slsqp.py";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const std::string text = quarn_engine::testing::shell("/usr/bin/python3 '" + path + "' 2>&1").first;
  const Json parsed = Json::parse(text, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << text;
  return parsed.is_array() ? parsed.get<std::vector<Json>>() : std::vector<Json>{};
}

TEST(SolverNlpOracle, AgreesWithSlsqp) {
  const auto all = cases();
  std::vector<Json> ours;
  for (const auto& c : all) {
    auto s = open();
    ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(c.cells)}});
    const Json r = ok(*s, "data.solver", c.params);
    EXPECT_EQ(r["status"], "converged") << c.name;
    EXPECT_NEAR(r["objective"].get<double>(), c.objective, 1e-6 * std::max(1.0, std::abs(c.objective))) << c.name;
    for (std::size_t i = 0; i < c.variables.size(); ++i) {
      EXPECT_NEAR(r["values"][c.variables[i]].get<double>(), c.known[i], 1e-3 * std::max(1.0, std::abs(c.known[i]) * 1e-2))
          << c.name << " " << c.variables[i];
    }
    ours.push_back(r);
  }
  if (!have_scipy()) {
    if (std::getenv("CI")) FAIL() << "python3-scipy is needed under CI";
    GTEST_SKIP() << "python3-scipy is not installed";
  }
  const auto theirs = slsqp(all);
  ASSERT_EQ(theirs.size(), all.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    const auto& c = all[k];
    ASSERT_TRUE(theirs[k]["ok"].get<bool>()) << c.name << ": " << theirs[k].dump();
    const double f = c.maximise ? -theirs[k]["fun"].get<double>() : theirs[k]["fun"].get<double>();
    EXPECT_NEAR(ours[k]["objective"].get<double>(), f, 1e-6 * (1 + std::abs(f))) << c.name;
    for (std::size_t i = 0; i < c.variables.size(); ++i) {
      const double x = theirs[k]["x"][i].get<double>();
      EXPECT_NEAR(ours[k]["values"][c.variables[i]].get<double>(), x, 1e-3 * std::max(1.0, std::abs(x) * 1e-2))
          << c.name << " " << c.variables[i];
    }
  }
}

}  // namespace
}  // namespace solver_nlp_oracle_test
}  // namespace quarn_engine::testing
