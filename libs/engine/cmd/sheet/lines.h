#pragma once
// Inserting and deleting whole rows and columns, and the pieces the other
// structure commands share: reading a span of lines, the protection rule
// for lines and the refusal of cell shifts through a table. (Opening lines
// is structure/lines.h; leaving copy mode after a structural change,
// clipboard::cancel_copy_mode.)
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
#include "engine/structure/lines.h"
#include "engine/transaction.h"

namespace quarn_model::features {
struct Table;
}

namespace quarn_engine::cmd::sheet {

using quarn_formula::Edit;
using quarn_model::sheet::Sheet;
using structure::check_insert;
using structure::inherit_line_format;
using structure::kDataLoss;
using structure::open_lines;
using tx::kProtectedSheet;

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
// Refuses a cell shift that would cut through a table.
Result<void> check_table_shift(std::span<const quarn_model::features::Table> tables, const Edit& edit);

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
