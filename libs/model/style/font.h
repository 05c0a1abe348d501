#pragma once
// The font of a cell format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/style/color.h"
#include "model/style/hash.h"

namespace quarn_model::style {

enum class Underline : std::uint8_t { None, Single, Double, SingleAccounting, DoubleAccounting };
enum class VertAlign : std::uint8_t { Baseline, Superscript, Subscript };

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

  // Font { name: "Calibri", size: 11.0, ... }
  std::string debug() const;

  friend bool operator==(const Font&, const Font&) = default;
};

void hash_append(Hasher& h, const Font& f);

}  // namespace quarn_model::style
