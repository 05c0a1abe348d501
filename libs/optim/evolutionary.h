#pragma once
// The Evolutionary method: a seeded genetic search that needs neither
// derivatives nor linearity, followed by a coordinate polish of its best
// point. Every random choice comes from one generator seeded from the
// options, drawn in a fixed order, so a search repeats exactly.

#include <cstdint>
#include <vector>

#include "optim/lp.h"

namespace quarn_optim {

// The search's settings, as a model stores them.
struct EvoOptions {
  std::uint64_t population_size = 100;
  double mutation_rate = 0.075;
  std::uint64_t random_seed = 0;
  double convergence = 0.0001;
  std::uint64_t generations_without_improvement = 50;
  bool require_bounds = true;
};

}  // namespace quarn_optim

namespace quarn_optim::evolutionary {

enum class Stop : std::uint8_t { Converged, CannotImprove, EvaluationLimit };

struct Result {
  Outcome outcome;
  Stop stop = Stop::Converged;
};

// SplitMix64, seeded as the search seeds it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed ^ 0x2545F4914F6CDD1DULL) {}
  std::uint64_t next();
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)

 private:
  std::uint64_t state_;
};

// Searches within the bounds (a missing one is 100 from the start value),
// comparing points by their largest constraint violation first and their
// objective second. `rows` gives the senses and the scale of the
// feasibility tolerance; `eval` computes every point.
Result evolutionary(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
                    const std::vector<double>& lower, const std::vector<double>& upper,
                    const std::vector<bool>& integer, GoalKind goal, double target, const EvoOptions& options);

}  // namespace quarn_optim::evolutionary
