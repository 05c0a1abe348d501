#pragma once
// The table engine's part of every edit: a table's header cells are the one
// source of its column names. After a command body has run, the names are
// brought in line with the header cells, kept unique within each table, the
// header cells are left holding plain text, and structured references in
// cell formulas and defined names follow a renamed column.

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::tables {

// Synchronises the column names of every table whose header cells the edit
// touched (every header cell when the edit asked for a full recalculation)
// in the working copy. After a rename it rewrites the structured references
// to the renamed columns and sets full_recalc. Never fails; sheets are
// copied only where a header cell, a column name or a formula changes.
void sync_headers(tx::Ctx& ctx);

}  // namespace quarn_engine::tables
