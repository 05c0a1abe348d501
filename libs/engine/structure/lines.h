#pragma once
// Opening whole rows or columns on a sheet, the structural step that
// inserting lines and a subtotal report share: the refusals come first (a
// protected sheet that does not allow it, stored cells or spills that would
// be pushed off the grid), then the cells move, what hangs on them follows
// (structure/features.h) and the new lines take the format of the line
// before them. References are the caller's (structure/rewrite.h). Beside
// them the axis helpers every whole-line change uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/structure/features.h"
#include "model/lines.h"

namespace quarn_model::features {
struct SheetProtection;
}

namespace quarn_engine::structure {

using quarn_core::RangeRef;
using quarn_model::LineMap;

inline constexpr std::string_view kDataLoss =
    "To prevent possible loss of data, Quarn cannot shift nonblank cells off of the worksheet.";

// The first and the last line of a range along the axis.
std::uint32_t first_of(const RangeRef& r, Axis axis);
std::uint32_t last_of(const RangeRef& r, Axis axis);
// The whole lines first .. first + count - 1, cut at the grid's edge.
RangeRef whole_lines(Axis axis, std::uint32_t first, std::uint32_t count);
// The sheet's line information along the axis.
LineMap& line_map(Sheet& s, Axis axis);
const LineMap& line_map(const Sheet& s, Axis axis);
// Whether a protected sheet allows inserting lines along the axis.
bool insert_allowed(const quarn_model::features::SheetProtection& p, Axis axis);

// The refusals of an insertion before anything moves: a protected sheet
// that does not allow it (tx::kProtectedSheet), stored cells or spills that
// would be pushed off the grid (kDataLoss).
Result<void> check_insert(const Sheet& sheet, Axis axis, std::uint32_t first, std::uint32_t count);
// Inserted lines take the size and format of the line before them, never
// its hidden, outline or collapsed state.
void inherit_line_format(Sheet& sheet, Axis axis, std::uint32_t first, std::uint32_t count);
// `count` empty lines inserted before line `first` of the sheet, with
// everything hanging on the lines below following them, the new lines in
// the format of the line before them; references are the caller's (one
// rewrite for one or several insertions). Gives the warnings of
// shift_sheet_features.
std::vector<std::string> open_lines(Sheet& sheet, Axis axis, std::uint32_t first, std::uint32_t count);

}  // namespace quarn_engine::structure
