#pragma once
// Linear and whole-number models for the Solver's tests and benchmarks:
// coefficients, senses and bounds, two mid-size whole-number models, and
// each model laid out as a sheet with data.solver's parameters for it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/cmd/solver/lp.h"

namespace quarn_engine::testing::solver_models {

namespace lp = cmd::solver::lp;
using cmd::solver::Sense;
using Json = nlohmann::json;

constexpr double kInf = INFINITY;

struct LpModel {
  std::string name;
  bool maximise = true;
  std::vector<double> c;
  std::vector<lp::LinearRow> rows;
  std::vector<double> lower;  // default 0
  std::vector<double> upper;  // default +inf
  std::vector<bool> integer;
  bool unique = false;  // the optimal point is unique, so it is compared too
};

inline LpModel make(std::string name, bool maximise, std::vector<double> c, std::vector<lp::LinearRow> rows,
                      bool unique = false) {
  LpModel m{std::move(name), maximise, std::move(c), std::move(rows), {}, {}, {}, unique};
  m.lower.assign(m.c.size(), 0);
  m.upper.assign(m.c.size(), kInf);
  m.integer.assign(m.c.size(), false);
  return m;
}

inline std::string lp_number(double v) { return fmt::format("{:.17g}", v); }

// A blending plan over `months` months (six by default): five oils
// bought, stored (at most 1000, 500 at the start and the end) and refined
// into one product of bounded hardness; an oil is used in a month only when
// its binary says so (then at least 20), at most three oils a month, and
// either vegetable oil only with the fifth. 21 variables a month, 5 of them
// binary: 126 and 30 over six months.
inline LpModel blending_plan(std::size_t months = 6) {
  constexpr std::size_t kOils = 5;
  const double hardness[kOils] = {8.8, 6.1, 2.0, 4.2, 5.0};
  const double capacity[kOils] = {200, 200, 250, 250, 250};
  const std::size_t per = kOils * months;
  const auto buy = [](std::size_t i, std::size_t t) { return t * kOils + i; };
  const auto use = [per](std::size_t i, std::size_t t) { return per + t * kOils + i; };
  const auto store = [per](std::size_t i, std::size_t t) { return 2 * per + t * kOils + i; };
  const auto product = [per](std::size_t t) { return 3 * per + t; };
  const auto used = [per, months](std::size_t i, std::size_t t) { return 3 * per + months + t * kOils + i; };
  const std::size_t n = 21 * months;
  std::vector<double> c(n, 0);
  for (std::size_t t = 0; t < months; ++t) {
    c[product(t)] = 150;
    for (std::size_t i = 0; i < kOils; ++i) {
      c[buy(i, t)] = -(i < 2 ? 110.0 : 125.0) - static_cast<double>((i * 7 + t * 13) % 30);
      c[store(i, t)] = -5;
    }
  }
  std::vector<lp::LinearRow> rows;
  const auto add = [&](std::vector<std::pair<std::size_t, double>> terms, Sense sense, double rhs) {
    std::vector<double> a(n, 0);
    for (const auto& [j, v] : terms) a[j] += v;
    rows.push_back({std::move(a), sense, rhs});
  };
  for (std::size_t t = 0; t < months; ++t) {
    add({{use(0, t), 1}, {use(1, t), 1}}, Sense::Le, 200);
    add({{use(2, t), 1}, {use(3, t), 1}, {use(4, t), 1}}, Sense::Le, 250);
    std::vector<std::pair<std::size_t, double>> hard_max, hard_min, made, count;
    for (std::size_t i = 0; i < kOils; ++i) {
      hard_max.emplace_back(use(i, t), hardness[i] - 6);
      hard_min.emplace_back(use(i, t), hardness[i] - 3);
      made.emplace_back(use(i, t), 1);
      count.emplace_back(used(i, t), 1);
      std::vector<std::pair<std::size_t, double>> balance{{buy(i, t), 1}, {use(i, t), -1}, {store(i, t), -1}};
      if (t > 0) balance.emplace_back(store(i, t - 1), 1);
      add(balance, Sense::Eq, t > 0 ? 0 : -500);
      add({{use(i, t), 1}, {used(i, t), -capacity[i]}}, Sense::Le, 0);
      add({{use(i, t), 1}, {used(i, t), -20}}, Sense::Ge, 0);
    }
    add(hard_max, Sense::Le, 0);
    add(hard_min, Sense::Ge, 0);
    made.emplace_back(product(t), -1);
    add(made, Sense::Eq, 0);
    add(count, Sense::Le, 3);
    add({{used(0, t), 1}, {used(4, t), -1}}, Sense::Le, 0);
    add({{used(1, t), 1}, {used(4, t), -1}}, Sense::Le, 0);
  }
  LpModel m = make("blending_plan", true, std::move(c), std::move(rows));
  for (std::size_t t = 0; t < months; ++t) {
    for (std::size_t i = 0; i < kOils; ++i) {
      m.upper[store(i, t)] = t + 1 < months ? 1000 : 500;
      if (t + 1 == months) m.lower[store(i, t)] = 500;
      m.upper[used(i, t)] = 1;
      m.integer[used(i, t)] = true;
    }
  }
  return m;
}

// Fixed-charge transport: 8 sources, 12 sinks; each route pays a fixed
// charge when it carries anything. 96 flows and 96 binaries.
inline LpModel fixed_charge() {
  constexpr std::size_t kFrom = 8;
  constexpr std::size_t kTo = 12;
  constexpr std::size_t kRoutes = kFrom * kTo;
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> unit(2, 9);
  std::uniform_int_distribution<int> charge(20, 60);
  std::uniform_int_distribution<int> amount(10, 30);
  std::vector<double> supply(kFrom);
  std::vector<double> demand(kTo);
  for (auto& d : demand) d = amount(rng);
  double total = 0;
  for (const double d : demand) total += d;
  for (auto& v : supply) v = std::ceil(total * 1.3 / kFrom);
  std::vector<double> c(2 * kRoutes, 0);
  for (std::size_t r = 0; r < kRoutes; ++r) {
    c[r] = unit(rng);
    c[kRoutes + r] = charge(rng);
  }
  std::vector<lp::LinearRow> rows;
  for (std::size_t i = 0; i < kFrom; ++i) {
    std::vector<double> a(2 * kRoutes, 0);
    for (std::size_t k = 0; k < kTo; ++k) a[i * kTo + k] = 1;
    rows.push_back({std::move(a), Sense::Le, supply[i]});
  }
  for (std::size_t k = 0; k < kTo; ++k) {
    std::vector<double> a(2 * kRoutes, 0);
    for (std::size_t i = 0; i < kFrom; ++i) a[i * kTo + k] = 1;
    rows.push_back({std::move(a), Sense::Eq, demand[k]});
  }
  for (std::size_t i = 0; i < kFrom; ++i) {
    for (std::size_t k = 0; k < kTo; ++k) {
      std::vector<double> a(2 * kRoutes, 0);
      a[i * kTo + k] = 1;
      a[kRoutes + i * kTo + k] = -std::min(supply[i], demand[k]);
      rows.push_back({std::move(a), Sense::Le, 0});
    }
  }
  LpModel m = make("fixed_charge", false, std::move(c), std::move(rows));
  for (std::size_t r = 0; r < kRoutes; ++r) {
    m.upper[kRoutes + r] = 1;
    m.integer[kRoutes + r] = true;
  }
  return m;
}

// The model as a sheet: the variables on row 1 (all 0), the objective's
// coefficients on row 2 and each row's on the rows below, each followed by
// its SUMPRODUCT with the variables (range.setValues from A1), and
// data.solver's parameters for it.
struct SheetModel {
  Json cells;
  Json params;
};

inline SheetModel sheet_model(const LpModel& m, const char* method) {
  const std::size_t n = m.c.size();
  const auto at = [](std::size_t r, std::size_t c) {
    return quarn_core::CellRef{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)}.a1();
  };
  const std::string vars = "$" + at(0, 0) + ":$" + at(0, n - 1);
  Json cells = Json::array();
  cells.push_back(Json(std::vector<double>(n, 0.0)));
  const auto line = [&](const std::vector<double>& a, std::size_t r) {
    Json l = Json::array();
    for (std::size_t j = 0; j < n; ++j) l.push_back(j < a.size() ? a[j] : 0.0);
    l.push_back(fmt::format("=SUMPRODUCT({}:{},{})", at(r, 0), at(r, n - 1), vars));
    cells.push_back(std::move(l));
  };
  line(m.c, 1);
  Json constraints = Json::array();
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    line(m.rows[i].coefficients, 2 + i);
    const auto& r = m.rows[i];
    constraints.push_back(fmt::format("{} {} {}", at(2 + i, n), r.sense == Sense::Le ? "<=" : r.sense == Sense::Ge ? ">=" : "=",
                                      lp_number(r.rhs)));
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (std::isfinite(m.lower[j])) constraints.push_back(fmt::format("{} >= {}", at(0, j), lp_number(m.lower[j])));
    if (std::isfinite(m.upper[j])) constraints.push_back(fmt::format("{} <= {}", at(0, j), lp_number(m.upper[j])));
    if (m.integer[j]) constraints.push_back(fmt::format("{} int", at(0, j)));
  }
  Json params{{"objective", at(1, n)}, {"goal", m.maximise ? "max" : "min"}, {"variables", at(0, 0) + ":" + at(0, n - 1)},
          {"constraints", constraints}, {"nonNegative", false}, {"method", method}, {"saveModel", false},
          {"keep", false}};
  return {std::move(cells), std::move(params)};
}

}  // namespace quarn_engine::testing::solver_models
