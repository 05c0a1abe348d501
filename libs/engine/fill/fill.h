#pragma once
// The fill engine: extends a source block over a larger target in one
// direction, line by line (a column of the source for a fill down or up, a
// row for a fill right or left). Each line continues by its detected
// pattern; formulas move with their relative references, formats, Python
// code and in-cell pictures are copied. Everything is read before anything
// is written, so the fill never reads its own output.

#include <cstddef>
#include <cstdint>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/fill/pattern.h"

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::fill {

using quarn_core::RangeRef;

// New cells one fill may produce at most.
inline constexpr std::uint64_t kMaxFillCells = 5'000'000;
inline constexpr std::string_view kFillTooLarge = "The fill is too large.";

// Whether `source` lies inside `target` and shares a corner with it.
bool holds_source_in_corner(const RangeRef& source, const RangeRef& target);

// Fills `target` (which holds `source` in a corner) from `source` on the
// sheet of the working copy, recording every written or cleared position as
// touched. A sheet index past the end does nothing.
Result<void> fill(tx::Ctx& ctx, std::size_t sheet, const RangeRef& source, const RangeRef& target, FillMode mode);

}  // namespace quarn_engine::fill
