#pragma once
// The Solver tests' linear and whole-number models (optim/tests/lp_models.h)
// laid out as a sheet with data.solver's parameters for each.

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "optim/tests/lp_models.h"

namespace quarn_engine::testing::solver_models {

using quarn_optim::Sense;
using quarn_optim::testing::lp_models::Answer;
using quarn_optim::testing::lp_models::blending_plan;
using quarn_optim::testing::lp_models::fixed_charge;
using quarn_optim::testing::lp_models::fixed_models;
using quarn_optim::testing::lp_models::glpk_example;
using quarn_optim::testing::lp_models::glpsol;
using quarn_optim::testing::lp_models::have_glpk_examples;
using quarn_optim::testing::lp_models::kInf;
using quarn_optim::testing::lp_models::lp_number;
using quarn_optim::testing::lp_models::LpModel;
using quarn_optim::testing::lp_models::make;
using quarn_optim::testing::lp_models::Status;
using Json = nlohmann::json;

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
