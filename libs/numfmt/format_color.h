#pragma once
// The colours a number-format code can name: eight by name and 56 by their
// number in the default indexed palette.

#include <cstdint>
#include <optional>

namespace quarn_numfmt {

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
