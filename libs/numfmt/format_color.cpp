#include "numfmt/format_color.h"

#include <array>

namespace quarn_numfmt {

namespace {

// Entries 8 to 63 of the default indexed palette of spreadsheet files; an
// Indexed colour n is entry n + 7.
constexpr std::array<uint32_t, 56> kIndexedPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 1-8
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  // 9-16
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,  // 17-24
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,  // 25-32
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,  // 33-40
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,  // 41-48
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,  // 49-56
};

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
      if (index_ >= 1 && index_ <= 56) return split(kIndexedPalette[index_ - 1u]);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quarn_numfmt
