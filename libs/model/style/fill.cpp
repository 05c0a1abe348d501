#include "model/style/fill.h"

#include <array>

#include <fmt/format.h>

namespace quarn_model::style {

namespace {
constexpr std::array<std::string_view, 19> kPatternNames = {
    "None",          "Solid",          "Gray50",      "Gray75",          "Gray25",
    "Gray125",       "Gray0625",       "DarkHorizontal", "DarkVertical", "DarkDown",
    "DarkUp",        "DarkGrid",       "DarkTrellis", "LightHorizontal", "LightVertical",
    "LightDown",     "LightUp",        "LightGrid",   "LightTrellis",
};
constexpr std::array<std::string_view, 14> kBorderStyleNames = {
    "None",   "Thin",         "Medium",  "Thick",         "Dashed",     "Dotted",           "Double",
    "Hair",   "MediumDashed", "DashDot", "MediumDashDot", "DashDotDot", "MediumDashDotDot", "SlantDashDot",
};
}  // namespace

std::string_view name(PatternType p) { return kPatternNames.at(static_cast<std::size_t>(p)); }
std::string_view name(BorderStyle s) { return kBorderStyleNames.at(static_cast<std::size_t>(s)); }

}  // namespace quarn_model::style
