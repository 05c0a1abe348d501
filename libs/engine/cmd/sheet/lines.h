#pragma once
// Inserting and deleting whole rows and columns, and the pieces the other
// structure commands share: reading a span of lines, the protection rule
// for lines, the format inserted lines take over, leaving copy mode after
// a structural change and the refusal of cell shifts through a table.
//
// A structural change is three layers inside one edit transaction: the
// cells move in the store, what hangs on them follows
// (structure/features.h), then every reference in the workbook
// (structure/rewrite.h).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/command.h"
#include "engine/structure/features.h"

namespace quarn_model::features {
struct Table;
}

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::cmd::sheet {

using quarn_formula::Edit;
using quarn_model::sheet::Sheet;

inline constexpr std::string_view kProtectedSheet = "The cell or chart you're trying to change is on a protected sheet.";
inline constexpr std::string_view kDataLoss =
    "To prevent possible loss of data, Quarn cannot shift nonblank cells off of the worksheet.";
inline constexpr std::string_view kTableShift =
    "This operation isn't allowed: it would shift cells in a table on your worksheet.";

// A first line and a count of at least one.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t count = 1;
};

// The span of `rows` (or `cols`), else `range`, else the selection's last
// range (the active cell's line without one); `count` replaces its length.
Result<Span> lines(Session& session, const Json& params, structure::Axis axis);
// The protection rule for inserting or deleting lines of the target sheet.
Result<void> check_lines_protection(Session& session, const Json& params, structure::Axis axis, std::uint32_t first,
                                    std::uint32_t count, bool inserting);
// Inserted lines take the size and format of the line before them, never
// its hidden, outline or collapsed state.
void inherit_line_format(Sheet& sheet, structure::Axis axis, std::uint32_t first, std::uint32_t count);
// Empties the clipboard when it holds a copy or cut of the active document.
void cancel_copy_mode(Session& session);
// Refuses a cell shift that would cut through a table.
Result<void> check_table_shift(std::span<const quarn_model::features::Table> tables, const Edit& edit);

// The refusals of an insertion before anything moves: a protected sheet
// that does not allow it (kProtectedSheet), stored cells or spills that
// would be pushed off the grid (kDataLoss).
Result<void> check_insert(const Sheet& sheet, structure::Axis axis, std::uint32_t first, std::uint32_t count);
// `count` empty lines inserted before line `first` of the sheet, with
// everything hanging on the lines below following them, the new lines in
// the format of the line before them; references are the caller's (one
// rewrite for one or several insertions). Gives the warnings of
// shift_sheet_features.
std::vector<std::string> open_lines(Sheet& sheet, structure::Axis axis, std::uint32_t first, std::uint32_t count);
// Inside an edit: open_lines on the sheet at `index` and every reference
// of the workbook following, its warnings in `warnings`. Sets full_recalc;
// the caller checks first.
Result<void> insert_lines_in(tx::Ctx& ctx, std::size_t index, structure::Axis axis, std::uint32_t first,
                             std::uint32_t count, std::vector<std::string>& warnings);

// The result of a structure command that gives nothing else: null, or
// {"warnings": [..]} when the edit dropped what a file kept.
Json with_warnings(std::vector<std::string> warnings);

// home.insertRows / home.insertColumns: {rows?|cols?|range?, count?, sheet?} → null
// (with_warnings).
Result<Json> insert_lines(Session& session, const Json& params, structure::Axis axis);
// home.deleteRows / home.deleteColumns: the same keys; comma-separated spans.
Result<Json> delete_lines(Session& session, const Json& params, structure::Axis axis);
// sheet.moveColumns: {cols?, count?, before, sheet?} → {"cols": "D:E"}.
Result<Json> move_columns(Session& session, const Json& params);

// The four line commands as table handlers.
Result<Json> insert_rows(Session& session, const Json& params);
Result<Json> insert_columns(Session& session, const Json& params);
Result<Json> delete_rows(Session& session, const Json& params);
Result<Json> delete_columns(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::sheet
