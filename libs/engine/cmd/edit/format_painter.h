#pragma once
// The format painter: a first call picks up the formats of the selection
// (a shared snapshot of the workbook, so later edits do not change them), a
// call with `apply` paints them onto a range of the active sheet, repeating
// the picked-up pattern over a larger target. Only format ids move. A
// sticky pick-up stays for further applies until it is picked up again or
// the clipboard is cleared.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/addr.h"
#include "engine/command.h"
#include "engine/undo.h"

namespace quarn_engine::cmd::edit {

// Positions painted cell by cell at most; the rest of a larger target stays.
inline constexpr std::uint64_t kMaxPaintedCells = 2'000'000;
inline constexpr std::string_view kPickUpFirst = "Pick up a format first.";

// The session's pick-up (Session::state): the workbook version, sheet and
// range whose formats are painted, and whether it stays after a paint.
struct FormatPainter {
  struct Pick {
    WorkbookRef workbook;
    std::size_t sheet = 0;
    quarn_core::RangeRef range;
    bool sticky = false;
  };
  std::optional<Pick> pick;
};

// edit.formatPainter: {sticky?} picks up; {apply: "C3:D4"} paints → null.
Result<Json> format_painter(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit
