#pragma once
// Trendlines: their default legend names.

#include <string>
#include <string_view>

#include "model/features/chart.h"

namespace quarn_chart::trend {

// "Linear (Sales)", "3 per. Mov. Avg. (Sales)".
std::string auto_name(const quarn_model::features::TrendlineKind& kind, std::string_view series);

}  // namespace quarn_chart::trend
