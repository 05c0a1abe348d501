#pragma once
// Scenarios: named sets of values for changing cells of one sheet, kept in
// the workbook as JSON text in one hidden workbook-level name, so they are
// saved, reopened, undone and redone with the workbook itself. The
// commands that list, add, show, delete and summarise them.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"

namespace quarn_model::workbook {
struct DefinedName;
class Workbook;
}

namespace quarn_engine::cmd::whatif::scenarios {

using Json = nlohmann::json;

inline constexpr std::string_view kStoreName = "_sc_scenarios";
inline constexpr std::string_view kStoreComment = "Quarn Scenario Manager data";
inline constexpr std::size_t kMaxScenarios = 1000;
inline constexpr std::size_t kMaxChanging = 32;
inline constexpr std::size_t kMaxResults = 255;

struct Scenario {
  std::string name;
  std::string sheet;     // as named when the scenario was added
  std::string changing;  // "B2,B3,B4": relative, no sheet
  std::vector<Json> values;
  std::string comment;
};

// The stored list: empty when there is none or its text does not read.
std::vector<Scenario> load_scenarios(const std::vector<quarn_model::workbook::DefinedName>& names);
// Replaces the stored list (no name at all for an empty list).
void store_scenarios(quarn_model::workbook::Workbook& workbook, const std::vector<Scenario>& list);
// The list's JSON text, fields in record order, and the formula that
// stores it: string literals of 250 characters each, joined by "&".
std::string list_text(const std::vector<Scenario>& list);
std::string stored_formula(std::string_view text);

// A scenario as commands report it.
Json scenario_json(const Scenario& s);

// The handlers.
Result<Json> scenario_list(session::Session& session, const Json& params);
Result<Json> scenario_add(session::Session& session, const Json& params);
Result<Json> scenario_show(session::Session& session, const Json& params);
Result<Json> scenario_delete(session::Session& session, const Json& params);

}  // namespace quarn_engine::cmd::whatif::scenarios
