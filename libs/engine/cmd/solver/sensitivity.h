#pragma once
// The Sensitivity report: how the optimum of a model responds to small
// changes. For Simplex LP, reduced costs, shadow prices and the ranges that
// keep the optimal basis, read from the final tableau; for GRG Nonlinear,
// reduced gradients and Lagrange multipliers from finite differences.

#include <cstddef>
#include <vector>

#include "engine/base/error.h"
#include "engine/cmd/solver/reports.h"

namespace quarn_engine::session {
struct DocState;
}

namespace quarn_engine::cmd::solver::sensitivity {

// Why the report cannot apply to the model at all (whole-number variables,
// the Evolutionary method, a target value), or nothing.
const char* refusal(const reports::ReportInput& input);

// The report grid for the input's values on the model's sheet `sheet`.
Result<reports::Grid> sensitivity_report(const session::DocState& doc, std::size_t sheet,
                                         const reports::ReportInput& input);

}  // namespace quarn_engine::cmd::solver::sensitivity
