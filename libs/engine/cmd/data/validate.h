#pragma once
// Checking values against data validation: whether text typed into a cell
// satisfies the first rule covering that cell, and the two commands built
// on it, one input checked for one cell and the invalid cells of the
// active sheet listed. Nothing here changes a workbook; entering cells
// never consults the rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.h"
#include "model/features/validation.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::data::validate {

using quarn_model::features::CfOperator;
using quarn_model::features::Validation;
using quarn_model::workbook::Workbook;

// The alert text of a rule without an error message of its own.
inline constexpr std::string_view kDefaultMessage =
    "This value doesn't match the data validation restrictions defined for this cell.";

// A refused value: the rule that refused it and the message to show.
struct Refusal {
  Validation rule;
  std::string message;
};

// None when `input`, typed into the cell, is accepted or no rule covers the
// cell; else the refusal. Formulas of the rule see the candidate value in
// the cell and every other cell as stored. Never fails.
std::optional<Refusal> check_validation(const Workbook& workbook, std::size_t sheet, std::uint32_t row,
                                        std::uint32_t col, std::string_view input);

// The items a list rule offers at a cell: a literal list split at commas,
// else the texts of what its source formula gives there.
std::vector<std::string> list_items(const Workbook& workbook, std::size_t sheet, std::uint32_t row,
                                    std::uint32_t col, const Validation& rule);

// Whether x satisfies the comparison; false without a lower bound, and for
// (not) between without an upper one. Between takes its bounds either way
// round.
bool compare_op(CfOperator op, double x, std::optional<double> lower, std::optional<double> upper);

// data.validate: {cell?, input} → {ok} or {ok: false, message, title, style}.
Result<Json> validate_cmd(Session& session, const Json& params);
// data.circleInvalid: {} → {invalid: [A1 texts]} for the active sheet, at
// most 100,000 cells visited per range of each rule.
Result<Json> circle_invalid(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::data::validate
