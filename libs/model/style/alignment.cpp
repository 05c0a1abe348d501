#include "model/style/alignment.h"

#include <array>

namespace quarn_model::style {

namespace {
constexpr std::array<std::string_view, 8> kHAlignNames = {"General", "Left",    "Center",       "Right",
                                                          "Fill",    "Justify", "CenterAcross", "Distributed"};
constexpr std::array<std::string_view, 5> kVAlignNames = {"Top", "Center", "Bottom", "Justify", "Distributed"};
}  // namespace

std::string_view name(HAlign h) { return kHAlignNames.at(static_cast<std::size_t>(h)); }
std::string_view name(VAlign v) { return kVAlignNames.at(static_cast<std::size_t>(v)); }

}  // namespace quarn_model::style
