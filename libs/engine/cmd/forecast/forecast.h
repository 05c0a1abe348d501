#pragma once
// Forecast Sheet: a timeline and its values read from the active document,
// checked to lie on a regular time axis, and turned into a forecast sheet
// whose forecasts are live worksheet formulas.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::forecast {

// The command's row.
std::vector<CommandSpec> specs();

// data.forecastSheet -> {sheet, table, chart, history, periods, fitted}.
Result<Json> forecast_sheet(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::forecast
