#pragma once
// Listing, reordering, deleting and clearing a sheet's conditional-format
// rules, and re-anchoring a rule's formulas when its top-left corner moves.

#include <cstdint>
#include <string>

#include "engine/command.h"
#include "formula/ast.h"
#include "model/features/cond_format.h"

namespace quarn_engine::cmd::insert {

// Calls `each` on every anchored formula text of the rule (a cell-value
// rule's comparison values, an expression); other kinds have none.
void each_cf_formula(quarn_model::features::CfRule& rule, quarn_formula::ast::FnRef<void(std::string&)> each);

// Moves the relative references of the rule's anchored formulas (a
// cell-value rule's comparison values, an expression) from one anchor to
// the other; other kinds, and text that does not parse, stay as they are.
void rebase_cf_formulas(quarn_model::features::CfRule& rule, std::uint32_t from_row, std::uint32_t from_col,
                        std::uint32_t to_row, std::uint32_t to_col);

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
