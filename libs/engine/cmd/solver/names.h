#pragma once
// A sheet's Solver model kept in the workbook as hidden defined names local
// to the sheet ("solver_" and a suffix), so it travels with the file.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/cmd/solver/model.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::solver::model {

// Rewrites the names of the model's sheet (nothing when the sheet is gone).
void save_model(quarn_model::workbook::Workbook& workbook, const Model& model);

// The parameters of the model stored for `sheet`, for parse_model; nothing
// without one. Never refuses: damaged names fall back to defaults.
std::optional<nlohmann::json> saved_model(const quarn_model::workbook::Workbook& workbook, std::size_t sheet);

bool is_model_name(std::string_view name);

// Each comma-separated reference as absolute cells on `sheet` ("$B$2:$B$4"),
// prefixed with the quoted sheet name when there is one; unreadable pieces
// are dropped.
std::string abs_text(const std::optional<std::string>& sheet, std::string_view text);

// Each piece without its sheet prefix and "$" signs.
std::string local_refs(std::string_view text);

}  // namespace quarn_engine::cmd::solver::model
