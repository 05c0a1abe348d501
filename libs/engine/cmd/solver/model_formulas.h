#pragma once
// A Solver model written down a column as worksheet formulas users can see
// and edit: the objective and goal, the variable cells, one row per
// constraint and an array constant of the options last, and read back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/cmd/solver/model.h"

namespace quarn_engine::cmd::solver::model {

// The column's formula texts, each with its "=": constraints + 3 of them.
Result<std::vector<std::string>> model_formulas(const Model& model);

// The data.solver parameters of a column's texts from the top.
Result<nlohmann::json> parse_model_formulas(const std::vector<std::string>& texts);

// Sets the option keys from the text between an options row's braces.
Result<void> read_options_row(nlohmann::json& params, std::string_view text);

// The arguments of NAME(...) (name in any ASCII case); nothing otherwise.
std::optional<std::string_view> call_args(std::string_view text, std::string_view name);

EngineError not_a_model();

}  // namespace quarn_engine::cmd::solver::model
