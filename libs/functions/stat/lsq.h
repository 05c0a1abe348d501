#pragma once
// The least-squares solver that LINEST, LOGEST, TREND, GROWTH and the
// Analysis ToolPak's Regression share: Householder QR of the (centred)
// variables, with the coefficients, their standard errors and the sums of
// squares all taken from that one factorisation. The normal equations
// square the variables' condition number; this loses only what the data's
// own conditioning costs (NIST's Wampler1 to 1e-9, Longley to 1e-11).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quarn_functions::stat::lsq {

struct Solution {
  std::vector<double> b;          // one per variable, 0 for a dropped one
  double b0 = 0;                  // the constant, 0 without one
  std::vector<bool> dropped;      // variables that add nothing beyond the earlier ones
  std::vector<double> se;         // standard errors, 0 for a dropped variable
  std::optional<double> se0;      // the constant's, only with a constant
  std::size_t rank = 0;           // variables kept
  long long df = 0;               // residual degrees of freedom: n - rank - (constant)
  double ss_reg = 0;              // explained sum of squares (about the mean with a constant)
  double ss_resid = 0;            // residual sum of squares
};

// Fits y on the variables (each a column of y.size() values) and, when
// `constant`, a constant. Variables are taken in order; one whose part not
// explained by the earlier kept ones is at most 1e-6 of its own size (or
// below 1e-150) is dropped, its coefficient and standard error 0. Standard
// errors are NaN when no residual degree of freedom is left.
Solution fit(std::span<const double> y, const std::vector<std::vector<double>>& columns, bool constant);

}  // namespace quarn_functions::stat::lsq
