#pragma once
// The Series… generator: in each row (or column) of a range, the number in
// the first cell starts a linear, geometric or date series written into the
// rest of the line, optionally ending at a stop value. Every generated value
// is rounded to 15 significant digits; the running value is not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/addr.h"
#include "engine/base/error.h"

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::fill {

inline constexpr std::string_view kWeekdaysPastRange = "The weekday series runs past the supported date range.";

struct SeriesParams {
  std::optional<double> stop;
  std::string kind = "linear";  // "growth", "date"; anything else is linear
  std::string date_unit = "day";  // "year", "month", "weekday"; anything else steps by days
  quarn_core::RangeRef range;
  double step = 1;
  bool by_rows = false;  // each row is a series (else each column)
};

// Cells one call generates at most; a larger series is refused whole.
inline constexpr std::uint64_t kMaxSeriesCells = 5'000'000;
inline constexpr std::string_view kTooLarge = "The fill is too large.";

// Generates the series on the sheet of the working copy, recording the
// written positions as touched. A sheet index past the end does nothing.
Result<void> series(tx::Ctx& ctx, std::size_t sheet, const SeriesParams& params);

}  // namespace quarn_engine::fill
