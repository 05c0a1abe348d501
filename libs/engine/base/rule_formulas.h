#pragma once
// Rule formulas (data validation and conditional formats) are written as
// seen from the rule's top-left cell. This is the one place that moves such
// a formula to another cell, re-anchors it when the top-left cell moves
// (a validation's formulas, a conditional format's anchored formulas), and
// cuts cells out of a sheet's validation rules.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/date.h"
#include "formula/ast.h"
#include "model/features/cond_format.h"
#include "model/features/validation.h"

namespace quarn_engine::rule_formulas {

using quarn_core::RangeRef;
using quarn_model::features::Validation;

// A stored or typed rule formula less every leading "=".
std::string_view without_equals(std::string_view text);

// A date or time typed as a rule's value ("2024-01-01", "9:30") would read
// as formula arithmetic or a row range: it stands for its serial number in
// the date system `ds`, as typed cell input would, and this is that
// number's text. None for any other text.
std::optional<std::string> typed_date_serial(std::string_view text, quarn_core::date::DateSystem ds);

// The formula as it reads at `to` when written for `from`: leading "="
// dropped and relative references moved by the step, printed without "=";
// the same cell, or a text that does not parse, gives the text unchanged.
std::string formula_at(std::string_view text, quarn_core::CellRef from, quarn_core::CellRef to);

// A stored rule formula re-anchored from one top-left cell to the other. A
// formula that the move does not change, or that does not parse, keeps its
// exact text; otherwise the moved text keeps one leading "=" when the
// given text had one.
std::string move_rule_formula(std::string_view text, std::uint32_t from_row, std::uint32_t from_col,
                              std::uint32_t to_row, std::uint32_t to_col);

// The top-left corner of a rule: the smallest start row and start column
// over its ranges (A1 without ranges).
quarn_core::CellRef rule_top_left(const Validation& rule);

// The parts of `range` outside `cut`, each only when not empty: the band
// above, the band below, then the pieces left and right of the cut.
std::vector<RangeRef> subtract_range(const RangeRef& range, const RangeRef& cut);

// Takes the areas out of the rules: ranges are cut around them, a rule
// whose top-left cell changes has its formulas re-anchored, and a rule
// left without ranges is dropped.
void remove_validation_cells(std::vector<Validation>& rules, std::span<const RangeRef> areas);

// Calls `each` on every anchored formula text of the conditional-format
// rule (a cell-value rule's comparison values, an expression); other kinds
// have none.
void each_cf_formula(quarn_model::features::CfRule& rule, quarn_formula::ast::FnRef<void(std::string&)> each);

// Moves the relative references of the rule's anchored formulas from one
// anchor to the other (move_rule_formula on each); other kinds, and text
// that does not parse, stay as they are.
void rebase_cf_formulas(quarn_model::features::CfRule& rule, std::uint32_t from_row, std::uint32_t from_col,
                        std::uint32_t to_row, std::uint32_t to_col);

}  // namespace quarn_engine::rule_formulas
