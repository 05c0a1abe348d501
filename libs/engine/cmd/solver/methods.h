#pragma once
// The Solver's methods (libs/optim) under the names the command layer uses:
// the model-facing code here hands them bounds, rows and an `Oracle` and
// reads back an `Outcome`.

#include "optim/evolutionary.h"
#include "optim/lp.h"
#include "optim/nlp.h"

namespace quarn_engine::cmd::solver {

using quarn_optim::Evaluation;
using quarn_optim::EvaluationLimit;
using quarn_optim::EvoOptions;
using quarn_optim::GoalKind;
using quarn_optim::Infeasible;
using quarn_optim::Limit;
using quarn_optim::Oracle;
using quarn_optim::Outcome;
using quarn_optim::Row;
using quarn_optim::Sense;
using quarn_optim::shaped_objective;
using quarn_optim::Solved;
using quarn_optim::Unbounded;
namespace evolutionary = quarn_optim::evolutionary;
namespace lp = quarn_optim::lp;
namespace nlp = quarn_optim::nlp;

}  // namespace quarn_engine::cmd::solver
