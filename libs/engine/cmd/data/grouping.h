#pragma once
// The outline commands: rows or columns grouped and ungrouped up to seven
// levels, a group's detail hidden or shown, the outline shown down to a
// level, and the side its summary lines stand on; and Subtotal, which
// turns a sorted list into an outlined report through other commands.

#include <cstdint>

#include "engine/command.h"
#include "model/lines.h"

namespace quarn_engine::cmd::data::grouping {

// The lines an outline command acts on: `rows`, else `cols`, else the
// selection's last range (its columns when `by` says so or the range is
// whole columns other than the whole sheet, else its rows).
struct Lines {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool rows = true;
};
Result<Lines> outline_lines(Session& session, const Json& params);

// Moves the collapsed marks of one line map to the other side of their
// groups when its summary setting flips; `last` is the grid's last line.
void move_marks(quarn_model::LineMap& lines, bool old_summary_before, bool new_summary_after, std::uint32_t last);

// data.group (raise true) and data.ungroup.
Result<Json> group(Session& session, const Json& params, bool raise);
// data.hideDetail (hide true) and data.showDetail.
Result<Json> detail(Session& session, const Json& params, bool hide);
// data.showLevels: {rows?: 1-8, cols?: 1-8}.
Result<Json> show_levels(Session& session, const Json& params);
// data.outlineSettings → {summaryBelow, summaryRight}.
Result<Json> outline_settings(Session& session, const Json& params);
// data.subtotal → {groups}.
Result<Json> subtotal(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::data::grouping
