/*
 * Resolves a format colour to its red, green and blue bytes.
 */
#include "numfmt/format_color.h"

namespace quarn_numfmt {

namespace {

constexpr Rgb split(uint32_t v) {
  return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

std::optional<Rgb> FormatColor::rgb() const {
  switch (kind_) {
    case Kind::Black: return split(0x000000);
    case Kind::Blue: return split(0x0000FF);
    case Kind::Cyan: return split(0x00FFFF);
    case Kind::Green: return split(0x00FF00);
    case Kind::Magenta: return split(0xFF00FF);
    case Kind::Red: return split(0xFF0000);
    case Kind::White: return split(0xFFFFFF);
    case Kind::Yellow: return split(0xFFFF00);
    case Kind::Indexed:
      // Number 1 reads entry 8 and number 56 reads entry 63, the last one, so the range check also
      // keeps the lookup inside the table.
      if (index_ >= 1 && index_ <= 56) return split(kDefaultPalette[index_ + 7u]);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quarn_numfmt
