#pragma once
// The colours a number-format code can name: eight by name and 56 by their
// number in the default indexed palette.

#include <array>
#include <cstdint>
#include <optional>

namespace quarn_numfmt {

// The default indexed palette of spreadsheet files (0xRRGGBB): entries 0 to
// 7 and 8 to 15 are the same eight colours; a number-format colour n is
// entry n + 7, a file's `indexed` attribute the entry itself.
inline constexpr std::array<uint32_t, 64> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 0-7
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 8-15
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  // 16-23
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,  // 24-31
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,  // 32-39
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,  // 40-47
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,  // 48-55
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,  // 56-63
};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class FormatColor {
 public:
  // Numbered 0 to 7 in this order; Indexed carries a palette number.
  enum class Kind : uint8_t { Black, Blue, Cyan, Green, Magenta, Red, White, Yellow, Indexed };

  constexpr FormatColor() = default;
  constexpr FormatColor(Kind k) : kind_(k) {}  // NOLINT: a named colour converts implicitly
  static constexpr FormatColor indexed(uint8_t n) {
    FormatColor c(Kind::Indexed);
    c.index_ = n;
    return c;
  }

  constexpr Kind kind() const { return kind_; }
  // The palette number of an Indexed colour, 0 for the named ones.
  constexpr uint8_t index() const { return index_; }
  // None for an Indexed number outside 1 to 56.
  std::optional<Rgb> rgb() const;

  friend constexpr bool operator==(const FormatColor&, const FormatColor&) = default;

 private:
  Kind kind_ = Kind::Black;
  uint8_t index_ = 0;
};

}  // namespace quarn_numfmt
