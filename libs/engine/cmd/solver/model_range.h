#pragma once
// Save Model, Load Model and Reset All: a sheet's Solver model moved between
// its hidden names and a column of formulas users can see and edit.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/session_fwd.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::cmd::solver::model_range {

using quarn_core::CellRef;

// The most cells a saved model is read from.
inline constexpr std::size_t kReadLimit = 1003;

// Whether a formula text is a model's options row ("={…}").
bool is_options_row(std::string_view text);

// The formulas down one column from `cell`, up to the first cell without
// one, the first options row (kept) or kReadLimit cells.
std::vector<std::pair<CellRef, std::string>> formulas_down(const quarn_model::sheet::Sheet& sheet, CellRef cell);

// The cells of a complete saved model starting at `cell`; none when there
// is no such model there.
std::vector<CellRef> saved_model_cells(const quarn_model::sheet::Sheet& sheet, CellRef cell);

Result<nlohmann::json> save_model_cells(session::Session& session, const nlohmann::json& params);
Result<nlohmann::json> load_model_cells(session::Session& session, const nlohmann::json& params);
Result<nlohmann::json> reset_model(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::solver::model_range
