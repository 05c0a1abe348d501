#pragma once
// The font of a cell format.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/style/color.h"
#include "model/style/hash.h"

namespace quarn_model::style {

enum class Underline : std::uint8_t { None, Single, Double, SingleAccounting, DoubleAccounting };
enum class VertAlign : std::uint8_t { Baseline, Superscript, Subscript };

// Names in declaration order: the JSON and debug spellings.
inline constexpr std::array<std::string_view, 5> kUnderlineNames = {"None", "Single", "Double", "SingleAccounting",
                                                             "DoubleAccounting"};
inline constexpr std::array<std::string_view, 3> kVertAlignNames = {"Baseline", "Superscript", "Subscript"};

std::string_view name(Underline u);
std::string_view name(VertAlign v);

// A default-constructed font is the default font: "Calibri" 11, marked with
// the theme's minor scheme.
struct Font {
  std::string name = "Calibri";
  float size = 11.0f;
  bool bold = false;
  bool italic = false;
  Underline underline = Underline::None;
  bool strike = false;
  Color color;
  VertAlign vert = VertAlign::Baseline;
  std::optional<std::uint8_t> charset;
  std::optional<std::uint8_t> family;
  bool minor = true;

  friend bool operator==(const Font&, const Font&) = default;
};

void hash_append(Hasher& h, const Font& f);

// Font { name: "Calibri", size: 11.0, ... }; enumerations by their names.
std::string debug_repr(const Font& f);
std::string debug_repr(Underline u);
std::string debug_repr(VertAlign v);

}  // namespace quarn_model::style
