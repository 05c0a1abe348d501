#pragma once
// data.solver: a model solved on scratch recalculations, its solution
// written into the variable cells in one edit at the end.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/cmd/solver/methods.h"
#include "engine/cmd/solver/model.h"
#include "engine/cmd/solver/problem.h"
#include "engine/session_fwd.h"


namespace quarn_engine::cmd::solver {

struct Optimised {
  Outcome outcome;
  bool not_linear = false;                     // the linear engine refused the model
  std::optional<evolutionary::Stop> stop;      // why the Evolutionary search ended
};

// The engine of the model's method over `ev`; `gap` is the relative
// tolerance of whole-number solutions (0 to 1).
Optimised optimise(problem::Evaluator& ev, const Model& model, const std::vector<double>& start,
                   const std::vector<double>& lower, const std::vector<double>& upper,
                   const std::vector<bool>& integer, double gap);

Result<nlohmann::json> run(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::solver
