/*
 * Parses colours from DrawingML elements, hex text and preset names, and turns them into 8-bit
 * RGB. For an element, dml_base gives the untransformed Color and ColorTransform::read gives one
 * adjustment; DmlColor::resolve then resolves the base against a theme and hands the result to
 * apply_transforms. The arithmetic runs in doubles through Unit and Hsl, and channel rounds back
 * to bytes at the end, so a chain of transforms does not gather rounding errors. Theme colours
 * stay symbolic until resolve, which is also where their tint is applied. Text that cannot be read
 * yields nullopt, not a substitute colour.
 */
#include "model/style/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/style/scheme.h"
#include "model/style/theme.h"

namespace quarn_model::style {

namespace {

std::uint8_t channel(double v) {
  // std::round rounds halves away from zero.
  const double x = std::round(v * 255.0);
  if (!(x > 0.0)) return 0;  // NaN included: never cast it
  return x >= 255.0 ? 255 : static_cast<std::uint8_t>(x);
}

// One channel of an HSL colour, where p is its lowest value, q its highest and t its position on
// the hue circle. The channel climbs from p to q over the first sixth, holds q until one half,
// falls back by two thirds and then stays at p. t is wrapped by a single turn only, so callers
// must keep the hue within 0 to 1 before adding or taking a third.
double hue_value(double p, double q, double t) {
  if (t < 0.0) t += 1.0;
  if (t > 1.0) t -= 1.0;
  if (t < 1.0 / 6.0) return (q - p) * 6.0 * t + p;
  if (t < 0.5) return q;
  if (t < 2.0 / 3.0) return (2.0 / 3.0 - t) * (q - p) * 6.0 + p;
  return p;
}

// A channel of linear light (0 to 1) on the screen's curve.
double srgb_of_linear(double x) {
  // The clamp lets callers pass values that overshoot 0 to 1, and keeps pow away from negative
  // bases.
  x = std::clamp(x, 0.0, 1.0);
  return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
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
    // The inverse of srgb_of_linear, with a straight segment near black and a power curve above
    // it. Results of f outside 0 to 1 are clamped on the way back, so f need not limit them
    // itself.
    const auto to_linear = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
    return Unit{srgb_of_linear(f(to_linear(r))), srgb_of_linear(f(to_linear(g))), srgb_of_linear(f(to_linear(b)))};
  }
};

// Hue as a fraction of a turn, saturation and lightness from 0 to 1.
struct Hsl {
  double h = 0, s = 0, l = 0;
};

// Expects channels within 0 to 1. A grey has no hue, so it comes back with hue and saturation 0
// and the divisions by d are skipped.
Hsl to_hsl(Unit c) {
  const double max = std::max({c.r, c.g, c.b});
  const double min = std::min({c.r, c.g, c.b});
  Hsl out;
  out.l = (max + min) * 0.5;
  if (max != min) {
    const double d = max - min;
    // The divisor is the widest spread possible at this lightness, which keeps saturation within 0
    // to 1.
    out.s = out.l > 0.5 ? d / (2.0 - max - min) : d / (max + min);
    // Hue is first counted in sixths of a turn, starting from the sector of the largest channel.
    // Pure green gives 0 / 1 + 2 = 2, which becomes 1/3 after the division by 6. In the red
    // sector, 6 is added when blue exceeds green so that the hue does not turn negative.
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

// Needs a hue already wrapped into 0 to 1, since hue_value corrects by one turn at most.
Unit from_hsl(Hsl c) {
  if (c.s == 0.0) return Unit{c.l, c.l, c.l};
  // q and p are the highest and lowest channel values, and their mean is the lightness. For pure
  // red (h 0, s 1, l 0.5) q is 1 and p is 0, and the three hue positions then give 1, 0, 0.
  const double q = c.l < 0.5 ? (c.s + 1.0) * c.l : (c.s + c.l) - c.s * c.l;
  const double p = 2.0 * c.l - q;
  constexpr double kThird = 1.0 / 3.0;
  return Unit{hue_value(p, q, kThird + c.h), hue_value(p, q, c.h), hue_value(p, q, c.h - kThird)};
}

// Such bytes have the top bits 10 and never begin a character.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Moves only the lightness: a negative tint scales it towards black, a positive one moves it
// towards white. With lightness 0.4, a tint of -0.5 gives 0.2 and a tint of 0.5 gives 0.7. Black
// with tint 0.5 becomes a grey of 128 in each channel.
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

// Builds one transform from an element's local name and its val attribute. An unknown name, or a
// missing or malformed value where one is needed, gives nullopt.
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
  // These kinds take no amount, so val is ignored here even when it is present or malformed.
  if (kind == K::Comp || kind == K::Inv || kind == K::Gray) return ColorTransform{kind, 0};
  if (!val) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(val->data(), val->data() + val->size(), n);
  // The whole text must be one integer: "50%" fails the end check, while empty or overflowing text
  // fails through ec.
  if (ec != std::errc() || end != val->data() + val->size()) return std::nullopt;
  // Angles are in 60,000ths of a degree, everything else in 1,000ths of a percent.
  const bool angle = kind == K::Hue || kind == K::HueOff;
  // So a lumMod of 50000 becomes 0.5, and a hue of 10800000 (180 degrees) becomes 0.5 of a turn.
  const double value = static_cast<double>(n) / (angle ? 60000.0 * 360.0 : 100000.0);
  return ColorTransform{kind, std::clamp(value, -1e6, 1e6)};
}

// Applies the transforms strictly in list order, since order changes the result. From lightness
// 0.8, lumMod 0.5 then lumOff 0.5 gives 0.4 and then 0.9; the other way round the sum is cut to 1
// and then halved to 0.5.
TransformedRgb apply_transforms(Rgb rgb, std::span<const ColorTransform> transforms) {
  using K = ColorTransform::Kind;
  Unit c = Unit::of(rgb);
  double alpha = 1;
  // Runs one change in HSL and normalises before converting back: saturation and lightness are
  // clamped, while hue wraps, so 1.25 turns becomes 0.25. The colour returns to RGB after each
  // step, so one that brings saturation to 0 loses its hue, and a later satOff starts from hue 0.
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
      // Mixes with white in linear light: v = 1 leaves the colour alone and v = 0 gives white.
      // Shade below does the same towards black.
      case K::Tint: c = c.linear_map([&](double x) { return x * v + (1.0 - v); }); break;
      case K::Shade: c = c.linear_map([&](double x) { return x * v; }); break;
      case K::Comp: in_hsl([](Hsl& h) { h.h += 0.5; }); break;
      case K::Inv: c = Unit{1.0 - c.r, 1.0 - c.g, 1.0 - c.b}; break;
      case K::Gray: {
        // The weights add up to 1, so greys keep their level. They are applied to the screen
        // values, not to linear light.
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
    // std::clamp passes NaN through, so a non-finite alpha is reset to opaque first. Clamping
    // after each step also matters: from 1, alphaOff 0.5 stays at 1, and alphaMod 0.5 then gives
    // 0.5, not 0.75.
    if (!std::isfinite(alpha)) alpha = 1;
    alpha = std::clamp(alpha, 0.0, 1.0);
  }
  return TransformedRgb{c.rgb(), alpha};
}

// Recognises the transform lists that equal a plain tint as apply_tint computes it, and returns
// that tint in thousandths, the unit Color::resolve divides out. Any other list, the empty one
// included, gives nullopt.
std::optional<std::int16_t> transforms_as_tint(std::span<const ColorTransform> transforms) {
  using K = ColorTransform::Kind;
  const auto thousandths = [](double tint) -> std::optional<std::int16_t> {
    const double t = tint * 1000.0;
    // Accepts only whole thousandths, with a small tolerance because decimal fractions are inexact
    // in a double. Writing the test as a negated "less than" also turns NaN away.
    if (!(std::abs(t - std::round(t)) < 1e-6) || t < -1000.0 || t > 1000.0) return std::nullopt;
    return static_cast<std::int16_t>(std::lround(t));
  };
  // Scaling lightness by m is a tint of m - 1, so lumMod 0.75 gives -250. A factor above 1 has no
  // such form, because positive tints follow the other formula.
  if (transforms.size() == 1 && transforms[0].kind == K::LumMod && transforms[0].value <= 1.0)
    return thousandths(transforms[0].value - 1.0);
  // Here l * m + o with m + o = 1 is the lightening formula with tint o: lumMod 0.6 and lumOff 0.4
  // give 400. The offset must not be negative, as apply_tint would then use its darkening formula.
  if (transforms.size() == 2 && transforms[0].kind == K::LumMod && transforms[1].kind == K::LumOff &&
      transforms[1].value >= 0.0 && std::abs(transforms[0].value + transforms[1].value - 1.0) < 1e-9)
    return thousandths(transforms[1].value);
  return std::nullopt;
}

namespace {

// The named colours of the web, by lower-case name, in name order.
constexpr std::pair<std::string_view, std::uint32_t> kPresets[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF}, {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkkhaki", 0xBDB76B}, {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00}, {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F}, {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F}, {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969}, {"dodgerblue", 0x1E90FF}, {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF}, {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5}, {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080}, {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90},
    {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899}, {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00},
    {"limegreen", 0x32CD32}, {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF}, {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB}, {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC}, {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA}, {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD}, {"navy", 0x000080}, {"oldlace", 0xFDF5E6}, {"olive", 0x808000},
    {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500}, {"orangered", 0xFF4500}, {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98}, {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5}, {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F},
    {"pink", 0xFFC0CB}, {"plum", 0xDDA0DD}, {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE}, {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD}, {"slategray", 0x708090},
    {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4}, {"tan", 0xD2B48C},
    {"teal", 0x008080}, {"thistle", 0xD8BFD8}, {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE}, {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32}};

// The system colours a file may name without the last value it saw.
constexpr std::pair<std::string_view, std::uint32_t> kSystemColors[] = {
    {"3dDkShadow", 0x696969}, {"3dLight", 0xE3E3E3}, {"btnFace", 0xF0F0F0},     {"btnHighlight", 0xFFFFFF},
    {"btnShadow", 0xA0A0A0},  {"btnText", 0x000000}, {"captionText", 0x000000}, {"grayText", 0x6D6D6D},
    {"highlight", 0x0078D7},  {"highlightText", 0xFFFFFF}, {"infoBk", 0xFFFFE1}, {"infoText", 0x000000},
    {"menu", 0xF0F0F0},       {"menuText", 0x000000}, {"scrollBar", 0xC8C8C8},  {"window", 0xFFFFFF},
    {"windowFrame", 0x646464}, {"windowText", 0x000000}};

// Packs the channels as 0xRRGGBB, the layout that Color::resolve takes apart again.
Color rgb_of(Rgb c) {
  return Color::rgb((static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b);
}

// Names must match exactly, and the first match wins if a name is repeated. An attribute that is
// present but empty is still returned, unlike an absent one.
std::optional<std::string_view> attr_in(std::span<const XmlAttr> attrs, std::string_view name) {
  for (const auto& [n, v] : attrs)
    if (n == name) return v;
  return std::nullopt;
}

// A whole number of the element's attribute, as percentages and angles are written.
std::optional<double> number_attr(std::span<const XmlAttr> attrs, std::string_view name) {
  const auto text = attr_in(attrs, name);
  if (!text) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // Trailing characters such as a percent sign make the number unreadable, not merely cut short.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return static_cast<double>(n);
}

}  // namespace

std::optional<Rgb> preset_color(std::string_view name) {
  // The short spellings of DrawingML, and "grey" for "gray".
  std::string key;
  // A prefix counts as an abbreviation only when a capital follows it. Without that test
  // "mediumBlue" would match "med" and turn into "mediumiumblue".
  const auto starts = [&](std::string_view prefix) {
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
           name[prefix.size()] >= 'A' && name[prefix.size()] <= 'Z';
  };
  std::string_view rest = name;
  if (starts("dk")) {
    key = "dark";
    rest.remove_prefix(2);
  } else if (starts("lt")) {
    key = "light";
    rest.remove_prefix(2);
  } else if (starts("med")) {
    key = "medium";
    rest.remove_prefix(3);
  }
  for (const char c : rest) key.push_back(quarn_core::unicode::ascii_lower(c));
  // The key is lower case by now, so "dkSlateGrey" has become "darkslategrey" and needs only its
  // "e" changed to match the table.
  if (const std::size_t grey = key.find("grey"); grey != std::string::npos) key[grey + 2] = 'a';
  // The binary search depends on kPresets staying sorted by name; an entry out of order could make
  // lookups miss. lower_bound returns the first name not less than the key, so equality is checked
  // separately.
  const auto found = std::ranges::lower_bound(kPresets, key, std::less<>(), &std::pair<std::string_view, std::uint32_t>::first);
  if (found == std::end(kPresets) || found->first != key) return std::nullopt;
  // An RGB colour does not look at the theme when resolved, so an empty one will do.
  return Color::rgb(found->second).resolve(Theme{});
}

// Reads the colour element alone; its child transforms are not applied here. An unknown element,
// or a required attribute that is missing or unreadable, gives nullopt.
std::optional<Color> dml_base(std::string_view local, std::span<const XmlAttr> attrs) {
  if (local == "srgbClr") {
    const auto v = attr_in(attrs, "val");
    return v ? Color::from_hex(*v) : std::nullopt;
  }
  if (local == "scrgbClr") {
    // 100000 stands for full intensity. A channel of 50000 is 0.5 in linear light and comes out as
    // 188, not 128; values outside the range are clamped by srgb_of_linear.
    const auto r = number_attr(attrs, "r"), g = number_attr(attrs, "g"), b = number_attr(attrs, "b");
    if (!r || !g || !b) return std::nullopt;
    // Linear light, brought to the screen's curve.
    return rgb_of(Unit{srgb_of_linear(*r / 100000.0), srgb_of_linear(*g / 100000.0), srgb_of_linear(*b / 100000.0)}.rgb());
  }
  if (local == "hslClr") {
    const auto h = number_attr(attrs, "hue"), sat = number_attr(attrs, "sat"), lum = number_attr(attrs, "lum");
    if (!h || !sat || !lum) return std::nullopt;
    Hsl c{*h / (60000.0 * 360.0), std::clamp(*sat / 100000.0, 0.0, 1.0), std::clamp(*lum / 100000.0, 0.0, 1.0)};
    // Hue wraps where the other two are clamped: -60 degrees is -1/6 of a turn and becomes 5/6.
    // from_hsl relies on this.
    c.h -= std::floor(c.h);
    return rgb_of(from_hsl(c).rgb());
  }
  if (local == "sysClr") {
    // The recorded value takes precedence over the table. If it is unreadable, the lookup by val
    // still gets its turn.
    if (const auto last = attr_in(attrs, "lastClr"))
      if (auto c = Color::from_hex(*last)) return c;
    const auto v = attr_in(attrs, "val");
    if (!v) return std::nullopt;
    for (const auto& [name, rgb] : kSystemColors)
      if (name == *v) return Color::rgb(rgb);
    return std::nullopt;
  }
  if (local == "prstClr") {
    const auto v = attr_in(attrs, "val");
    const auto rgb = v ? preset_color(*v) : std::nullopt;
    return rgb ? std::optional<Color>(rgb_of(*rgb)) : std::nullopt;
  }
  if (local == "schemeClr") {
    // Kept as a theme slot instead of RGB, so the colour follows whichever theme it is later
    // resolved against.
    const auto v = attr_in(attrs, "val");
    const auto slot = v ? scheme_slot(*v) : std::nullopt;
    return slot ? std::optional<Color>(Color::theme(*slot, 0)) : std::nullopt;
  }
  return std::nullopt;
}

// The base is resolved first, including any tint of its own, and the transforms then work on that
// result. An Auto base has no RGB value, so the default Rgb{} stands in for it.
TransformedRgb DmlColor::resolve(const Theme& theme) const {
  return apply_transforms(base.resolve(theme).value_or(Rgb{}), transforms);
}

// Auto has no fixed colour and gives nullopt, so callers must choose their own fallback.
std::optional<Rgb> Color::resolve(const Theme& theme) const {
  switch (kind_) {
    case Kind::Auto: return std::nullopt;
    case Kind::Rgb:
      return Rgb{static_cast<std::uint8_t>(value_ >> 16), static_cast<std::uint8_t>(value_ >> 8),
                 static_cast<std::uint8_t>(value_)};
    case Kind::Theme: {
      // A slot beyond the theme's colours reads as black instead of running off the array. The
      // tint still applies, so such a colour need not end up black.
      const std::uint32_t base = value_ < kThemeColorCount ? theme.colors[value_] : 0;
      const Rgb rgb{static_cast<std::uint8_t>(base >> 16), static_cast<std::uint8_t>(base >> 8),
                    static_cast<std::uint8_t>(base)};
      return apply_tint(rgb, static_cast<double>(tint_) / 1000.0);
    }
  }
  return std::nullopt;
}

// Always writes six upper-case digits after the "#", so 255, 128, 0 becomes "#FF8000", a form
// from_hex can read back.
std::string hex_text(Rgb rgb) { return fmt::format("#{:02X}{:02X}{:02X}", rgb.r, rgb.g, rgb.b); }

std::optional<std::string> Color::hex(const Theme& theme) const {
  auto rgb = resolve(theme);
  if (!rgb) return std::nullopt;
  return hex_text(*rgb);
}

// Accepts six hex digits, or eight with a leading alpha pair that is dropped, so "80FF0000" gives
// 0xFF0000. Surrounding space and leading "#" signs are removed before the length is checked.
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
    // A plus sign may take the place of the first of the six digits and adds nothing: "+FF000"
    // gives 0x0FF000.
    if (i == 0 && s[i] == '+') continue;
    const int d = quarn_core::unicode::hex_digit_value(s[i]);
    if (d < 0) return std::nullopt;
    // At most six digits get here, so the value stays within 24 bits.
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return Color::rgb(v);
}

}  // namespace quarn_model::style
