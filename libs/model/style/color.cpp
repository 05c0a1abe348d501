#include "model/style/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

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

// A colour with channels from 0 to 1, as the HSL and linear-light
// arithmetic wants them.
struct Unit {
  double r = 0, g = 0, b = 0;
  static Unit of(Rgb c) { return Unit{c.r / 255.0, c.g / 255.0, c.b / 255.0}; }
  Rgb rgb() const { return Rgb{channel(r), channel(g), channel(b)}; }
  // Each channel taken to linear light, changed there and brought back.
  template <class F>
  Unit linear_map(F&& f) const {
    const auto to_linear = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
    const auto to_srgb = [](double x) {
      x = std::clamp(x, 0.0, 1.0);
      return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    };
    return Unit{to_srgb(f(to_linear(r))), to_srgb(f(to_linear(g))), to_srgb(f(to_linear(b)))};
  }
};

// Hue as a fraction of a turn, saturation and lightness from 0 to 1.
struct Hsl {
  double h = 0, s = 0, l = 0;
};

Hsl to_hsl(Unit c) {
  const double max = std::max({c.r, c.g, c.b});
  const double min = std::min({c.r, c.g, c.b});
  Hsl out;
  out.l = (max + min) * 0.5;
  if (max != min) {
    const double d = max - min;
    out.s = out.l > 0.5 ? d / (2.0 - max - min) : d / (max + min);
    if (max == c.r) {
      out.h = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
    } else if (max == c.g) {
      out.h = (c.b - c.r) / d + 2.0;
    } else {
      out.h = (c.r - c.g) / d + 4.0;
    }
    out.h /= 6.0;
  }
  return out;
}

Unit from_hsl(Hsl c) {
  if (c.s == 0.0) return Unit{c.l, c.l, c.l};
  const double q = c.l < 0.5 ? (c.s + 1.0) * c.l : (c.s + c.l) - c.s * c.l;
  const double p = 2.0 * c.l - q;
  constexpr double kThird = 1.0 / 3.0;
  return Unit{hue_value(p, q, kThird + c.h), hue_value(p, q, c.h), hue_value(p, q, c.h - kThird)};
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Rgb apply_tint(Rgb rgb, double tint) {
  // A tint that is not a number (from a damaged file) changes nothing.
  if (tint == 0.0 || std::isnan(tint)) return rgb;
  // Beyond ±1 the lightness saturates at black or white anyway; clamping
  // first keeps infinities out of the arithmetic.
  tint = std::clamp(tint, -1.0, 1.0);
  Hsl c = to_hsl(Unit::of(rgb));
  c.l = std::clamp(tint < 0.0 ? (tint + 1.0) * c.l : (1.0 - tint) * c.l + tint, 0.0, 1.0);
  return from_hsl(c).rgb();
}

std::optional<ColorTransform> ColorTransform::read(std::string_view local, std::optional<std::string_view> val) {
  using K = Kind;
  static constexpr std::pair<std::string_view, K> kNames[] = {
      {"tint", K::Tint},         {"shade", K::Shade},   {"comp", K::Comp},     {"inv", K::Inv},
      {"gray", K::Gray},         {"alpha", K::Alpha},   {"alphaOff", K::AlphaOff}, {"alphaMod", K::AlphaMod},
      {"hue", K::Hue},           {"hueOff", K::HueOff}, {"hueMod", K::HueMod}, {"sat", K::Sat},
      {"satOff", K::SatOff},     {"satMod", K::SatMod}, {"lum", K::Lum},       {"lumOff", K::LumOff},
      {"lumMod", K::LumMod}};
  const auto found = std::ranges::find(kNames, local, &std::pair<std::string_view, K>::first);
  if (found == std::end(kNames)) return std::nullopt;
  const K kind = found->second;
  if (kind == K::Comp || kind == K::Inv || kind == K::Gray) return ColorTransform{kind, 0};
  if (!val) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(val->data(), val->data() + val->size(), n);
  if (ec != std::errc() || end != val->data() + val->size()) return std::nullopt;
  // Angles are in 60,000ths of a degree, everything else in 1,000ths of a percent.
  const bool angle = kind == K::Hue || kind == K::HueOff;
  const double value = static_cast<double>(n) / (angle ? 60000.0 * 360.0 : 100000.0);
  return ColorTransform{kind, std::clamp(value, -1e6, 1e6)};
}

TransformedRgb apply_transforms(Rgb rgb, std::span<const ColorTransform> transforms) {
  using K = ColorTransform::Kind;
  Unit c = Unit::of(rgb);
  double alpha = 1;
  const auto in_hsl = [&](auto&& change) {
    Hsl h = to_hsl(c);
    change(h);
    h.s = std::clamp(h.s, 0.0, 1.0);
    h.l = std::clamp(h.l, 0.0, 1.0);
    h.h -= std::floor(h.h);
    c = from_hsl(h);
  };
  for (const ColorTransform& t : transforms) {
    const double v = t.value;
    switch (t.kind) {
      case K::Tint: c = c.linear_map([&](double x) { return x * v + (1.0 - v); }); break;
      case K::Shade: c = c.linear_map([&](double x) { return x * v; }); break;
      case K::Comp: in_hsl([](Hsl& h) { h.h += 0.5; }); break;
      case K::Inv: c = Unit{1.0 - c.r, 1.0 - c.g, 1.0 - c.b}; break;
      case K::Gray: {
        const double y = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
        c = Unit{y, y, y};
        break;
      }
      case K::Alpha: alpha = v; break;
      case K::AlphaOff: alpha += v; break;
      case K::AlphaMod: alpha *= v; break;
      case K::Hue: in_hsl([&](Hsl& h) { h.h = v; }); break;
      case K::HueOff: in_hsl([&](Hsl& h) { h.h += v; }); break;
      case K::HueMod: in_hsl([&](Hsl& h) { h.h *= v; }); break;
      case K::Sat: in_hsl([&](Hsl& h) { h.s = v; }); break;
      case K::SatOff: in_hsl([&](Hsl& h) { h.s += v; }); break;
      case K::SatMod: in_hsl([&](Hsl& h) { h.s *= v; }); break;
      case K::Lum: in_hsl([&](Hsl& h) { h.l = v; }); break;
      case K::LumOff: in_hsl([&](Hsl& h) { h.l += v; }); break;
      case K::LumMod: in_hsl([&](Hsl& h) { h.l *= v; }); break;
    }
    if (!std::isfinite(alpha)) alpha = 1;
    alpha = std::clamp(alpha, 0.0, 1.0);
  }
  return TransformedRgb{c.rgb(), alpha};
}

std::optional<std::int16_t> transforms_as_tint(std::span<const ColorTransform> transforms) {
  using K = ColorTransform::Kind;
  const auto thousandths = [](double tint) -> std::optional<std::int16_t> {
    const double t = tint * 1000.0;
    if (!(std::abs(t - std::round(t)) < 1e-6) || t < -1000.0 || t > 1000.0) return std::nullopt;
    return static_cast<std::int16_t>(std::lround(t));
  };
  if (transforms.size() == 1 && transforms[0].kind == K::LumMod && transforms[0].value <= 1.0)
    return thousandths(transforms[0].value - 1.0);
  if (transforms.size() == 2 && transforms[0].kind == K::LumMod && transforms[1].kind == K::LumOff &&
      transforms[1].value >= 0.0 && std::abs(transforms[0].value + transforms[1].value - 1.0) < 1e-9)
    return thousandths(transforms[1].value);
  return std::nullopt;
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
