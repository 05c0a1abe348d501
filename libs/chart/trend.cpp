#include "chart/trend.h"

#include <algorithm>

#include <fmt/format.h>

namespace quarn_chart::trend {

std::string auto_name(const quarn_model::features::TrendlineKind& kind, std::string_view series) {
  using Type = quarn_model::features::TrendlineKind::Type;
  switch (kind.type()) {
    case Type::Linear: return fmt::format("Linear ({})", series);
    case Type::Exponential: return fmt::format("Expon. ({})", series);
    case Type::Logarithmic: return fmt::format("Log. ({})", series);
    case Type::Polynomial: return fmt::format("Poly. ({})", series);
    case Type::Power: return fmt::format("Power ({})", series);
    case Type::MovingAverage:
      return fmt::format("{} per. Mov. Avg. ({})", std::clamp<std::uint32_t>(kind.period(), 2, 255), series);
  }
  return std::string(series);
}

}  // namespace quarn_chart::trend
