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

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/cmd/solver/methods.h"
#include "engine/session_fwd.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::solver {

using quarn_core::CellRef;

struct GoalMax {};
struct GoalMin {};
struct GoalValue {
  double target = 0;
};
using Goal = std::variant<GoalMax, GoalMin, GoalValue>;

enum class Method : std::uint8_t { Simplex, Grg, Evolutionary };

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
  // The work budget of Simplex LP's tableau solves, in cell updates, and
  // the node limit of branch and bound (0: the method's own).
  std::uint64_t max_work = lp::kWorkBudget;
  std::uint64_t max_nodes = 0;
};

namespace model {

using Json = nlohmann::json;
using quarn_model::workbook::Workbook;

// "<=", "=<", "le", "≤"; "=", "==", "eq"; ">=", "=>", "ge", "≥"; "int",
// "integer"; "bin", "binary" (trimmed, ASCII case ignored).
std::optional<Rel> parse_rel(std::string_view text);

// The finite number trimmed text reads as, typed-input style.
std::optional<double> num_text(std::string_view text);

// The comma-separated pieces of a text, each trimmed (empty ones kept).
std::vector<std::string_view> split_pieces(std::string_view text);

struct CellList {
  std::size_t sheet = 0;
  std::vector<CellRef> cells;  // each piece row by row, duplicates kept
};
// Comma-separated references on one sheet, at most `limit` cells in all.
Result<CellList> cells_of(const Workbook& workbook, std::string_view text, std::size_t default_sheet,
                          std::size_t limit);

struct SplitConstraint {
  std::string left;
  Rel rel = Rel::Le;
  std::string right;
};
// "B5 <= 10", "B5 ≥ B6", "C2:C9 int", "D4binary"; nothing for "B5 < 10".
std::optional<SplitConstraint> split_constraint(std::string_view text);

Result<Constraint> parse_constraint(const Workbook& workbook, std::size_t sheet, const Json& value);

EvoOptions evo_options(const Json& params);

// The model of data.solver's parameters (or of a stored model read back as
// parameters) over the active document; keys it does not know are ignored.
Result<Model> parse_model(const session::Session& session, const Json& params);

// A JSON integer when whole and below 2^53 in magnitude, else a float.
Json json_number(double v);
// A fraction as percent, rounded to 10 decimals, as json_number.
Json percent_json(double fraction);

// The parameters that read back as `model`.
Json model_params(const Workbook& workbook, const Model& model);

}  // namespace model
}  // namespace quarn_engine::cmd::solver
