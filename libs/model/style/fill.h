#pragma once
// Cell backgrounds and border lines.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <type_traits>

#include "model/style/color.h"
#include "model/style/hash.h"

namespace quarn_model::style {

enum class PatternType : std::uint8_t {
  None, Solid, Gray50, Gray75, Gray25, Gray125, Gray0625,
  DarkHorizontal, DarkVertical, DarkDown, DarkUp, DarkGrid, DarkTrellis,
  LightHorizontal, LightVertical, LightDown, LightUp, LightGrid, LightTrellis,
};

enum class BorderStyle : std::uint8_t {
  None, Thin, Medium, Thick, Dashed, Dotted, Double, Hair,
  MediumDashed, DashDot, MediumDashDot, DashDotDot, MediumDashDotDot, SlantDashDot,
};

// Names in declaration order: the JSON and debug spellings.
inline constexpr std::array<std::string_view, 19> kPatternNames = {
    "None",          "Solid",         "Gray50",          "Gray75",        "Gray25",
    "Gray125",       "Gray0625",      "DarkHorizontal",  "DarkVertical",  "DarkDown",
    "DarkUp",        "DarkGrid",      "DarkTrellis",     "LightHorizontal", "LightVertical",
    "LightDown",     "LightUp",       "LightGrid",       "LightTrellis",
};
inline constexpr std::array<std::string_view, 14> kBorderStyleNames = {
    "None",   "Thin",         "Medium",  "Thick",         "Dashed",     "Dotted",           "Double",
    "Hair",   "MediumDashed", "DashDot", "MediumDashDot", "DashDotDot", "MediumDashDotDot", "SlantDashDot",
};

std::string_view name(PatternType p);
std::string_view name(BorderStyle s);

// One colour of a gradient, at a position from 0 to 1 along it.
struct GradientStop {
  float position = 0;
  Color color;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// The most stops a gradient holds; a file's later stops are left out.
inline constexpr std::size_t kMaxGradientStops = 4;

// A gradient over a cell: along `degree` (0 runs left to right, 90 top to
// bottom), or with `path` from the inner rectangle whose edges lie at the
// fractions `left`, `right`, `top` and `bottom` of the cell out to its
// edges. Two to kMaxGradientStops stops, the first `count` of `stops` in
// the order read, the rest value-initialised.
struct Gradient {
  bool path = false;
  std::uint8_t count = 0;
  float degree = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
  std::array<GradientStop, kMaxGradientStops> stops{};
  std::span<const GradientStop> used() const { return {stops.data(), count}; }
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// A fill of pattern None still carries its colours: they take part in
// equality and hashing.
struct Fill {
  PatternType pattern = PatternType::None;
  Color fg;
  Color bg;
  // A gradient fill: pattern Solid with its first colour as `fg`, for what
  // shows one colour; the gradient takes part in equality, not in hashing,
  // and has no JSON form.
  std::optional<Gradient> gradient = std::nullopt;

  bool equivalent(const Fill& o) const { return *this == o; }
  friend bool operator==(const Fill&, const Fill&) = default;
};

struct BorderLine {
  BorderStyle style = BorderStyle::None;
  Color color;

  friend bool operator==(const BorderLine&, const BorderLine&) = default;
};

// Every side always holds a line; "no line" is a line of style None.
struct Borders {
  BorderLine left;
  BorderLine right;
  BorderLine top;
  BorderLine bottom;
  BorderLine diag_down;
  BorderLine diag_up;

  bool equivalent(const Borders& o) const { return *this == o; }
  friend bool operator==(const Borders&, const Borders&) = default;
};

// Small fixed-size keys of the file writers' maps: no owned memory.
static_assert(std::is_trivially_copyable_v<Fill> && std::is_trivially_copyable_v<Borders>);

std::string debug_repr(PatternType p);
std::string debug_repr(BorderStyle s);
std::string debug_repr(const Fill& f);
std::string debug_repr(const BorderLine& l);
std::string debug_repr(const Borders& b);

inline void hash_append(Hasher& h, const Fill& f) {
  h.add(static_cast<std::uint64_t>(f.pattern));
  hash_append(h, f.fg);
  hash_append(h, f.bg);
}

inline void hash_append(Hasher& h, const BorderLine& l) {
  h.add(static_cast<std::uint64_t>(l.style));
  hash_append(h, l.color);
}

inline void hash_append(Hasher& h, const Borders& b) {
  for (const BorderLine* l : {&b.left, &b.right, &b.top, &b.bottom, &b.diag_down, &b.diag_up}) {
    hash_append(h, *l);
  }
}

}  // namespace quarn_model::style
