#pragma once
// The figures of the Sensitivity report. For a linear program, reduced
// costs, shadow prices and the ranges that keep the optimal basis, read
// from its final tableau; for a smooth model, Lagrange multipliers and
// reduced gradients from the slopes at the point (finite differences the
// caller takes). Each figure comes with the noise below which it reads as
// 0.

#include <cstddef>
#include <optional>
#include <vector>

#include "optim/lp.h"

namespace quarn_optim::sensitivity {

struct LinearRanges {
  struct Variable {
    double reduced_cost = 0;
    double noise = 0;
    double increase = 0;  // of its objective coefficient, keeping the basis (+inf: unlimited)
    double decrease = 0;
  };
  struct Constraint {
    double shadow_price = 0;
    double noise = 0;
    double increase = 0;  // of its right side, keeping the basis (+inf: unlimited)
    double decrease = 0;
  };
  std::vector<Variable> variables;
  std::vector<Constraint> constraints;
};

// The ranges of the first `variables` variables and `constraints` rows of
// `program`, whose optimal tableau is `tableau`, in the goal's own sense.
LinearRanges linear_ranges(const lp::FinalTableau& tableau, const lp::SimplexProgram& program, std::size_t variables,
                           std::size_t constraints, bool maximise);

struct Multipliers {
  std::vector<double> lambda;   // per row; 0 off the binding ones
  std::vector<double> noise;    // per row
  std::vector<double> reduced;  // per variable: the gradient less the rows' pull
  std::vector<double> scale;    // per variable: the size of the terms of `reduced`
};

// The least-squares multipliers of the binding rows over the free variables
// (`gradient` the objective's slopes, `jacobian` the rows', one list per
// row), dropping the row of the wrong sign worst beyond its noise until
// none is left; `sigma` 1 for a maximum, -1 for a minimum. Nothing when
// the binding rows are too many to work out in reasonable time.
std::optional<Multipliers> multipliers(const std::vector<double>& gradient,
                                       const std::vector<std::vector<double>>& jacobian,
                                       std::vector<std::size_t> binding, const std::vector<std::size_t>& free,
                                       const std::vector<Sense>& senses, double sigma);

// Gauss–Jordan elimination with partial pivoting; the unknown of a column
// without a usable pivot is 0.
std::vector<double> solve_dense(std::vector<std::vector<double>> a, std::vector<double> b);

}  // namespace quarn_optim::sensitivity
