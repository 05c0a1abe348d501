#pragma once
// The fill commands: Fill Down, Right, Up and Left copy the first (or last)
// row or column of a range over the rest of it; AutoFill is the fill-handle
// drag in its ten modes; Series… generates linear, growth and date series.
// Each runs the fill engine or the series generator in one edit
// transaction and answers null.

#include <cstdint>

#include "engine/command.h"

namespace quarn_engine::cmd::edit::fill {

// Cells a fill command may cover at most.
inline constexpr std::uint64_t kMaxRangeCells = 5'000'000;

// {range?, sheet?} → null; exactly one of the steps is non-zero.
Result<Json> fill_dir(Session& session, const Json& params, int row_step, int col_step);
Result<Json> fill_down(Session& session, const Json& params);
Result<Json> fill_right(Session& session, const Json& params);
Result<Json> fill_up(Session& session, const Json& params);
Result<Json> fill_left(Session& session, const Json& params);
// edit.autoFill: {source?, target, mode?, sheet?} → null.
Result<Json> auto_fill(Session& session, const Json& params);
// edit.fillSeries: {range?, sheet?, direction?, type?, step?, stop?, dateUnit?} → null.
Result<Json> fill_series(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit::fill
