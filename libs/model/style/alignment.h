#pragma once
// Placement of text in a cell.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/style/hash.h"

namespace quarn_model::style {

enum class HAlign : std::uint8_t { General, Left, Center, Right, Fill, Justify, CenterAcross, Distributed };
enum class VAlign : std::uint8_t { Top, Center, Bottom, Justify, Distributed };

// Names in declaration order: the JSON and debug spellings.
inline constexpr std::array<std::string_view, 8> kHAlignNames = {"General", "Left",    "Center",       "Right",
                                                          "Fill",    "Justify", "CenterAcross", "Distributed"};
inline constexpr std::array<std::string_view, 5> kVAlignNames = {"Top", "Center", "Bottom", "Justify", "Distributed"};

std::string_view name(HAlign h);
std::string_view name(VAlign v);

struct Alignment {
  HAlign h = HAlign::General;
  VAlign v = VAlign::Bottom;
  bool wrap = false;
  bool shrink = false;
  // Producers keep it within 0..250; the type itself holds any 8-bit value.
  std::uint8_t indent = 0;
  // Degrees: 0 horizontal, 1..90 counter-clockwise, -1..-90 clockwise,
  // 255 vertical text.
  std::int16_t rotation = 0;

  friend bool operator==(const Alignment&, const Alignment&) = default;
};

std::string debug_repr(HAlign h);
std::string debug_repr(VAlign v);
std::string debug_repr(const Alignment& a);

inline void hash_append(Hasher& h, const Alignment& a) {
  h.add(static_cast<std::uint64_t>(a.h));
  h.add(static_cast<std::uint64_t>(a.v));
  h.add_bool(a.wrap);
  h.add_bool(a.shrink);
  h.add(a.indent);
  h.add(static_cast<std::uint16_t>(a.rotation));
}

}  // namespace quarn_model::style
