#include "model/style/color.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/style/theme.h"

namespace quarn_model::style {

namespace {

std::uint8_t channel(double v) {
  // std::round rounds halves away from zero.
  const double x = std::round(v * 255.0);
  if (!(x > 0.0)) return 0;  // NaN included: never cast it
  return x >= 255.0 ? 255 : static_cast<std::uint8_t>(x);
}

double hue_value(double p, double q, double t) {
  if (t < 0.0) t += 1.0;
  if (t > 1.0) t -= 1.0;
  if (t < 1.0 / 6.0) return (q - p) * 6.0 * t + p;
  if (t < 0.5) return q;
  if (t < 2.0 / 3.0) return (2.0 / 3.0 - t) * (q - p) * 6.0 + p;
  return p;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Rgb apply_tint(Rgb rgb, double tint) {
  // A tint that is not a number (from a damaged file) changes nothing.
  if (tint == 0.0 || std::isnan(tint)) return rgb;
  // Beyond ±1 the lightness saturates at black or white anyway; clamping
  // first keeps infinities out of the arithmetic.
  tint = std::clamp(tint, -1.0, 1.0);
  const double r = rgb.r / 255.0;
  const double g = rgb.g / 255.0;
  const double b = rgb.b / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double l = (max + min) * 0.5;
  double s = 0.0;
  double h = 0.0;
  if (max != min) {
    const double d = max - min;
    s = l > 0.5 ? d / (2.0 - max - min) : d / (max + min);
    if (max == r) {
      h = (g - b) / d + (g < b ? 6.0 : 0.0);
    } else if (max == g) {
      h = (b - r) / d + 2.0;
    } else {
      h = (r - g) / d + 4.0;
    }
    h /= 6.0;
  }
  double l2 = tint < 0.0 ? (tint + 1.0) * l : (1.0 - tint) * l + tint;
  l2 = std::clamp(l2, 0.0, 1.0);
  if (s == 0.0) {
    const std::uint8_t c = channel(l2);
    return Rgb{c, c, c};
  }
  const double q = l2 < 0.5 ? (s + 1.0) * l2 : (s + l2) - s * l2;
  const double p = 2.0 * l2 - q;
  constexpr double kThird = 1.0 / 3.0;
  return Rgb{channel(hue_value(p, q, kThird + h)), channel(hue_value(p, q, h)),
             channel(hue_value(p, q, h - kThird))};
}

std::optional<Rgb> Color::resolve(const Theme& theme) const {
  switch (kind_) {
    case Kind::Auto: return std::nullopt;
    case Kind::Rgb:
      return Rgb{static_cast<std::uint8_t>(value_ >> 16), static_cast<std::uint8_t>(value_ >> 8),
                 static_cast<std::uint8_t>(value_)};
    case Kind::Theme: {
      const std::uint32_t base = value_ < kThemeColorCount ? theme.colors[value_] : 0;
      const Rgb rgb{static_cast<std::uint8_t>(base >> 16), static_cast<std::uint8_t>(base >> 8),
                    static_cast<std::uint8_t>(base)};
      return apply_tint(rgb, static_cast<double>(tint_) / 1000.0);
    }
  }
  return std::nullopt;
}

std::string hex_text(Rgb rgb) { return fmt::format("#{:02X}{:02X}{:02X}", rgb.r, rgb.g, rgb.b); }

std::optional<std::string> Color::hex(const Theme& theme) const {
  auto rgb = resolve(theme);
  if (!rgb) return std::nullopt;
  return hex_text(*rgb);
}

std::optional<Color> Color::from_hex(std::string_view text) {
  std::string_view s = quarn_core::unicode::trim(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() == 8) {
    // The alpha pair is not examined, but the rest must start on a character.
    if (is_utf8_continuation(s[2])) return std::nullopt;
    s.remove_prefix(2);
  } else if (s.size() != 6) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 0 && s[i] == '+') continue;
    const int d = quarn_core::unicode::hex_digit_value(s[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return Color::rgb(v);
}

}  // namespace quarn_model::style
