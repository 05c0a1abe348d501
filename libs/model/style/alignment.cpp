#include "model/style/alignment.h"

namespace quarn_model::style {

std::string_view name(HAlign h) {
  const auto i = static_cast<std::size_t>(h);
  return i < kHAlignNames.size() ? kHAlignNames[i] : std::string_view("?");
}
std::string_view name(VAlign v) {
  const auto i = static_cast<std::size_t>(v);
  return i < kVAlignNames.size() ? kVAlignNames[i] : std::string_view("?");
}

}  // namespace quarn_model::style
