#pragma once
// What a data command works on when the caller does not say it exactly:
// the sheet and block (a `range`, else the table under the active cell,
// else the selected block, else the current region), whether the block's
// first row is a header, and one column parameter given as letters or as
// an offset into the block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_core::value {
class Value;
}
namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::cmd::data {

using quarn_core::RangeRef;

// The sheet index and block of a data command; errors name `command`.
// Aimed at a sheet other than the active one, the command must give
// `range`: the selection and the tables under the active cell belong to
// the active sheet.
Result<std::pair<std::size_t, RangeRef>> data_target(Session& session, const Json& params, std::string_view command);
// The block alone, on the sheet data_target settled.
Result<RangeRef> data_range(Session& session, const Json& params);
// Whether the block's first row reads as a header: a table's own flag, else
// text over a value or a change of boldness in any column.
bool guess_header(const quarn_model::workbook::Workbook& workbook, const quarn_model::sheet::Sheet& sheet,
                  const RangeRef& block);
// A column given as letters ("C", "$C": that sheet column) or as a whole
// number (an offset from `base`); none for anything else.
std::optional<std::uint32_t> col_param(const Json* value, std::uint32_t base);
// Nothing, or the Message refusing a command that moves cells inside
// `block` when an array (an array formula's range, or the cells a formula
// spills into) meets it: its anchor would move apart from the rest of it.
Result<void> refuse_arrays_in(const quarn_model::sheet::Sheet& sheet, const RangeRef& block);
// A JSON whole number that is not negative (written without fraction or
// exponent); none for anything else.
std::optional<std::uint64_t> whole_number(const Json* value);
// The text a data command reads from a cell's value (subtotal keys, text to
// columns): an error's own text ("#N/A"), an array's first element (empty
// when that is an error), anything else as Value::to_text gives it.
std::string value_text(const quarn_core::value::Value& value);

}  // namespace quarn_engine::cmd::data
