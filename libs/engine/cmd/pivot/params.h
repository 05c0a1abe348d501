#pragma once
// What every pivot command shares: finding the PivotTable a command means,
// re-dispatching with one parameter changed, and reading the words for
// areas, summary functions and date groupings in their accepted spellings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/command.h"
#include "engine/params.h"
#include "model/features/pivot.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot {

// (sheet index, index in that sheet's PivotTables).
using PivotAt = std::pair<std::size_t, std::size_t>;

// The PivotTable named (by name or id) by `pivot`, searching the active
// sheet first; without `pivot`, the one whose report holds the active cell,
// else the active sheet's last.
Result<PivotAt> find_pivot(const Session& session, const Json& params);
// A copy of `params` (an object) with `key` set to `value`.
Json with(const Json& params, std::string_view key, Json value);
using ::quarn_engine::params::whole_number;
// The definition at `at`, or "There's no such PivotTable." when it is gone.
Result<const quarn_model::PivotTable*> pivot_at(const quarn_model::Workbook& workbook, PivotAt at);
// A whole-sentence refusal.
EngineError other(std::string text);

}  // namespace quarn_engine::cmd::pivot

namespace quarn_engine::cmd::pivot::params {

// "rows", "columns", "values" or "filters"; an error naming `context`.
Result<std::string> area_param(std::string_view context, std::optional<std::string_view> text);
std::optional<quarn_model::PivotFunc> func_param(std::optional<std::string_view> text);
std::optional<quarn_model::PivotDateGroup> group_param(std::optional<std::string_view> text);
// A grouping by name, or "unknown grouping" naming `context` and the names taken.
Result<quarn_model::PivotDateGroup> grouping_text(std::string_view context, std::string_view text);
// `field` as text, else "missing `field`" naming `context`.
Result<std::string> field_param(std::string_view context, const Json& params);
// `func` when it is text: a function, or "unknown function" naming `context`.
Result<std::optional<quarn_model::PivotFunc>> func_text(std::string_view context, const Json& params);
// A non-negative JSON integer under `key`, capped at 2^32 - 1.
std::optional<std::size_t> position_param(const Json& params, std::string_view key);
// Whether `replace` is the JSON value true.
bool replace_param(const Json& params);
using ::quarn_engine::params::text_param;

}  // namespace quarn_engine::cmd::pivot::params
