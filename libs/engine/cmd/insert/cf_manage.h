#pragma once
// Listing, reordering, deleting and clearing a sheet's conditional-format
// rules (re-anchoring a rule's formulas is base/rule_formulas.h).

#include <cstdint>
#include <string>

#include "engine/command.h"
#include "formula/ast.h"
#include "model/features/cond_format.h"

namespace quarn_engine::cmd::insert {

// home.clearRules: {range?, cell?, sheet?} → null. `sheet: true` removes
// every rule of the sheet; otherwise each area of a rule that meets a
// cleared area is dropped whole, and a rule left without areas goes.
Result<Json> clear_cf(Session& session, const Json& params);

// home.manageRules: {sheet?, delete?, moveUp?, moveDown?}. Without any of
// the three it answers {"rules": [{ranges, rule}, ...]} in precedence
// order; with any it edits (indexes that name no rule are ignored),
// renumbers the priorities 1, 2, 3 ... and answers null.
Result<Json> manage_cf(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert
