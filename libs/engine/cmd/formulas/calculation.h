#pragma once
// Calculation on demand and its settings, and two cell views of formulas:
// recalculating the whole document (Calculate Now and Calculate Sheet),
// the workbook's calculation options, the sheet's show-formulas flag, and
// turning numbers stored as text into numbers.

#include "engine/command.h"

namespace quarn_engine::cmd::formulas::calculation {

// `formulas.calculateNow` and `formulas.calculateSheet`: every formula of
// every sheet evaluated again, whatever the mode → {cells}.
Result<Json> calc_now(Session& session, const Json& params);
// `formulas.calculationOptions` → {iterative, maxChange, maxIterations, mode}.
Result<Json> calc_options(Session& session, const Json& params);
// `formulas.showFormulas` → {on}.
Result<Json> show_formulas(Session& session, const Json& params);
// `formulas.convertToNumber` → {converted}.
Result<Json> convert_to_number(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::calculation
