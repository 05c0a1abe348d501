#pragma once
// What pasting needs of data-validation rules: cutting cells out of a
// sheet's rules, and re-anchoring a rule formula when the rule's top-left
// cell moves, so that its relative references keep their meaning.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "model/features/validation.h"

namespace quarn_engine::validation {

using quarn_core::RangeRef;
using quarn_model::features::Validation;

// The formula with its relative references moved by the step from one
// top-left cell to the other; a text that does not parse, or holds no
// relative reference, comes back unchanged.
std::string move_rule_formula(std::string_view text, std::uint32_t from_row, std::uint32_t from_col,
                              std::uint32_t to_row, std::uint32_t to_col);

// The top-left corner of a rule: the smallest start row and start column
// over its ranges (A1 without ranges).
quarn_core::CellRef rule_top_left(const Validation& rule);

// Takes the areas out of the rules: ranges are cut around them, a rule
// whose top-left cell changes has its formulas re-anchored, and a rule
// left without ranges is dropped.
void remove_validation_cells(std::vector<Validation>& rules, std::span<const RangeRef> areas);

}  // namespace quarn_engine::validation
