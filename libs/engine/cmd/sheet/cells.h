#pragma once
// Inserting and deleting a block of cells with the neighbouring cells
// shifted right or down (left or up), or the block's whole rows or columns.

#include "engine/command.h"

namespace quarn_engine::cmd::sheet {

inline constexpr std::string_view kPartOfArray = "You can't change part of an array.";

// home.insertCells: {range?, shift: right|down|row|column, sheet?} → null.
Result<Json> insert_cells(Session& session, const Json& params);
// home.deleteCells: {range?, shift: left|up|row|column, sheet?} → null.
Result<Json> delete_cells(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::sheet
