#include "model/style/fill.h"

namespace quarn_model::style {

std::string_view name(PatternType p) {
  const auto i = static_cast<std::size_t>(p);
  return i < kPatternNames.size() ? kPatternNames[i] : std::string_view("?");
}
std::string_view name(BorderStyle s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kBorderStyleNames.size() ? kBorderStyleNames[i] : std::string_view("?");
}

}  // namespace quarn_model::style
