#pragma once
// Date-times as OOXML writes them in text: ISO 8601 dates, date-times and
// times, in cells of type "d" and in the items of pivot caches.

#include <optional>
#include <string_view>

#include "core/date.h"

namespace quarn_xlsx::sheet_read {

// An ISO 8601 date, date-time or time as a serial of the date system.
std::optional<double> parse_iso_datetime(std::string_view text, quarn_core::date::DateSystem system);

}  // namespace quarn_xlsx::sheet_read
