#pragma once
// The one evaluator of AutoFilter criteria, which hides and shows the data
// rows: the filter commands run it, and so does a slicer whose selection
// changed.

#include <array>
#include <cstddef>
#include <string_view>

#include "core/date.h"

namespace quarn_core::value {
class Value;
}
namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::autofilter {

// Hides the data rows of the sheet's AutoFilter that fail its criteria and
// shows the others; so too for the own filter of every other table that
// holds criteria or has a slicer (a slicer filters its table's rows,
// whatever else the sheet holds). A row under two filters shows only when
// both pass it.
void apply_filter(quarn_model::workbook::Workbook& workbook, std::size_t sheet);
// The operators of a custom condition, as `custom_ok` tests them.
inline constexpr std::array<std::string_view, 10> kCustomOperators = {
    "=", "<>", ">", "<", ">=", "<=", "contains", "notContains", "beginsWith", "endsWith"};
bool is_custom_operator(std::string_view op);
// One custom condition on a cell's value and the text it shows; a date
// operand is read in the date system `ds`.
bool custom_ok(const quarn_core::value::Value& value, std::string_view text, std::string_view op, std::string_view operand,
               quarn_core::date::DateSystem ds);

}  // namespace quarn_engine::autofilter
