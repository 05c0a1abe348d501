#pragma once
// The Solver model: the objective and its goal, the variable cells, the
// constraints, the method and the engine options. Every Solver operation
// works on one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/addr.h"

namespace quarn_engine::cmd::solver {

using quarn_core::CellRef;

struct GoalMax {};
struct GoalMin {};
struct GoalValue {
  double target = 0;
};
using Goal = std::variant<GoalMax, GoalMin, GoalValue>;

enum class Method : std::uint8_t { Simplex, Grg, Evolutionary };

struct EvoOptions {
  std::uint64_t population_size = 100;
  double mutation_rate = 0.075;
  std::uint64_t random_seed = 0;
  double convergence = 0.0001;
  std::uint64_t generations_without_improvement = 50;
  bool require_bounds = true;
};

// The codes 0 to 4 are the stored form of a relation.
enum class Rel : std::uint8_t { Le = 0, Eq = 1, Ge = 2, Int = 3, Bin = 4 };

struct RhsNone {};
using Rhs = std::variant<RhsNone, double, std::vector<CellRef>>;

struct Constraint {
  std::vector<CellRef> lhs;
  std::string lhs_text;
  Rel rel = Rel::Le;
  Rhs rhs;
  std::string rhs_text;
};

struct Model {
  Goal goal;
  CellRef objective;
  std::size_t sheet = 0;
  std::vector<CellRef> variables;
  std::string variables_text;
  std::vector<Constraint> constraints;
  bool non_negative = true;
  Method method = Method::Grg;
  EvoOptions evo;
  std::uint64_t max_evaluations = 20'000;
  double integer_optimality = 0;  // a fraction, 0 to 1
};

}  // namespace quarn_engine::cmd::solver
