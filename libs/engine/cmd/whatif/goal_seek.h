#pragma once
// Goal Seek: the value of one constant cell that brings a formula cell to a
// target, found on scratch copies and written into the document once.

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"


namespace quarn_engine::cmd::whatif {

struct SeekResult {
  double value = 0;     // the best point found
  double residual = 0;  // its residual (NaN when it has none)
  std::uint32_t iterations = 0;
  bool converged = false;
};

// A secant search for a root of `residual` from x0, its steps limited until
// the root is bracketed and kept inside the bracket after (bisecting when
// the secant stalls). `residual` answers NaN where it has no value.
// The tolerance is `max_change` when finite and positive, else 0.001; at
// most min(max_iterations, 10000) evaluations follow the first.
SeekResult seek(double x0, const std::function<double(double)>& residual, std::uint32_t max_iterations,
                double max_change);

// data.goalSeek: {set, to, changing} -> {value, result, iterations, converged}.
Result<nlohmann::json> goal_seek(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::whatif
