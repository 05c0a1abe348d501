#pragma once
// Colours of the model: automatic, literal RGB, or a theme slot with a tint.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/style/hash.h"

namespace quarn_model::style {

struct Theme;

// Three 8-bit channels, red first.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Lightens (tint > 0) or darkens (tint < 0) a colour in HSL space; a tint of
// exactly zero returns the colour untouched. Tints beyond ±1 saturate.
Rgb apply_tint(Rgb rgb, double tint);

// One DrawingML colour transform: a child of a colour element such as
// <a:schemeClr val="accent1"><a:lumMod val="75000"/></a:schemeClr>. The
// value is a fraction (val="75000" is 0.75); hues are fractions of a turn.
struct ColorTransform {
  enum class Kind : std::uint8_t {
    Tint, Shade, Comp, Inv, Gray, Alpha, AlphaOff, AlphaMod, Hue, HueOff, HueMod,
    Sat, SatOff, SatMod, Lum, LumOff, LumMod,
  };
  Kind kind = Kind::Tint;
  double value = 0;

  // The transform an element of that local name and `val` attribute gives;
  // none for a name that is no transform or a value that is not a number.
  static std::optional<ColorTransform> read(std::string_view local, std::optional<std::string_view> val);
  friend bool operator==(const ColorTransform&, const ColorTransform&) = default;
};

// A colour after its transforms, with its opacity from 0 to 1.
struct TransformedRgb {
  Rgb rgb;
  double alpha = 1;
};

// The transforms applied in order: luminance, saturation and hue in HSL
// space, tint and shade in linear RGB (towards white and black).
TransformedRgb apply_transforms(Rgb rgb, std::span<const ColorTransform> transforms);

// The cell-format tint in thousandths that does to any colour what these
// transforms do: a lone luminance modulation below 1 (a darker shade) or a
// modulation and an offset that add up to 1 (a lighter one), as the usual
// theme shades are written; none for any other list.
std::optional<std::int16_t> transforms_as_tint(std::span<const ColorTransform> transforms);

// One attribute of an element as written: its local name and its value.
using XmlAttr = std::pair<std::string_view, std::string_view>;

// The colour of a preset name of DrawingML (`<a:prstClr val="red"/>`):
// the named colours of the web, by their names or the short spellings
// DrawingML adds ("dkBlue", "ltGray", "medSeaGreen", "grey"), in any letter
// case; none for any other name.
std::optional<Rgb> preset_color(std::string_view name);

class Color {
 public:
  enum class Kind : std::uint8_t { Auto, Rgb, Theme };

  constexpr Color() = default;  // Auto
  static constexpr Color automatic() { return Color{}; }
  // 0xRRGGBB; the top byte is kept (it takes part in equality) but dropped
  // when the colour is resolved.
  static constexpr Color rgb(std::uint32_t value) { return Color{Kind::Rgb, value, 0}; }
  // A theme slot and a tint in thousandths (-1000 black .. 1000 white).
  static constexpr Color theme(std::uint8_t index, std::int16_t tint) {
    return Color{Kind::Theme, index, tint};
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_auto() const { return kind_ == Kind::Auto; }
  constexpr bool is_rgb() const { return kind_ == Kind::Rgb; }
  constexpr bool is_theme() const { return kind_ == Kind::Theme; }
  // Payload accessors; each reads 0 for a colour of another kind.
  constexpr std::uint32_t rgb_value() const { return kind_ == Kind::Rgb ? value_ : 0; }
  constexpr std::uint8_t theme_index() const {
    return kind_ == Kind::Theme ? static_cast<std::uint8_t>(value_) : 0;
  }
  constexpr std::int16_t tint() const { return kind_ == Kind::Theme ? tint_ : 0; }

  // Concrete RGB under a theme; none for Auto. A theme index of 12 or more
  // resolves from black.
  std::optional<Rgb> resolve(const Theme& theme) const;
  // "#RRGGBB" in upper case; none for Auto.
  std::optional<std::string> hex(const Theme& theme) const;
  // Reads "RRGGBB" or "AARRGGBB" (alpha ignored), with any number of leading
  // "#" and surrounding white space. Always an Rgb colour when it succeeds.
  static std::optional<Color> from_hex(std::string_view text);

  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  constexpr Color(Kind k, std::uint32_t v, std::int16_t t) : kind_(k), tint_(t), value_(v) {}
  Kind kind_ = Kind::Auto;
  std::int16_t tint_ = 0;
  std::uint32_t value_ = 0;
};

static_assert(sizeof(Color) == 8 && std::is_trivially_copyable_v<Color>);

inline void hash_append(Hasher& h, const Color& c) {
  h.add(static_cast<std::uint64_t>(c.kind()));
  switch (c.kind()) {
    case Color::Kind::Auto: break;
    case Color::Kind::Rgb: h.add(c.rgb_value()); break;
    case Color::Kind::Theme:
      h.add(c.theme_index());
      h.add(static_cast<std::uint16_t>(c.tint()));
      break;
  }
}

// The colour one DrawingML colour element gives before its transforms, by
// its local name and attributes: srgbClr ("val", six hex digits), scrgbClr
// ("r", "g", "b": linear light in thousandths of a percent), hslClr ("hue"
// in 60,000ths of a degree, "sat", "lum"), sysClr ("lastClr", else the
// system colour "val" names), prstClr ("val", see preset_color) and
// schemeClr (a theme slot of tint 0, scheme_slot). None for another element
// or a value not understood.
std::optional<Color> dml_base(std::string_view local, std::span<const XmlAttr> attrs);

// A DrawingML colour element read: its base and the transforms written
// inside it, in order.
struct DmlColor {
  Color base;
  std::vector<ColorTransform> transforms;
  // The colour and its opacity under a theme.
  TransformedRgb resolve(const Theme& theme) const;
};

// "Auto", "Rgb(255)", "Theme(4, -250)".
std::string debug_repr(const Color& c);

// Formats a triple as "#RRGGBB".
std::string hex_text(Rgb rgb);

}  // namespace quarn_model::style
