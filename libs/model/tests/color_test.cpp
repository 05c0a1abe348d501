/*
 * Checks how colours are parsed, compared, tinted and resolved to RGB, mostly against literal
 * expected values. A Color is automatic, a plain RGB number or a theme slot with a tint in
 * thousandths, and it becomes a concrete Rgb only when resolved against a Theme. Drawing colours
 * come in by a second path: dml_base picks a base colour from an element and its attributes, and a
 * list of ColorTransform values then changes that base or, where the arithmetic allows, collapses
 * into a cell tint. The tests need no shared state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/style/color.h"
#include "model/style/theme.h"

namespace color_test {

namespace {

using quarn_model::style::apply_tint;
using quarn_model::style::apply_transforms;
using quarn_model::style::ColorTransform;
using quarn_model::style::transforms_as_tint;
using quarn_model::style::Color;
using quarn_model::style::Rgb;
using quarn_model::style::Theme;

// Resolves against a default Theme. A colour that has no value of its own, such as the automatic
// one, reads as "none", so a mismatch prints as plain text.
std::string resolved_hex(const Color& c) { return c.hex(Theme{}).value_or("none"); }

TEST(ColorResolve, ThemeTintsAgainstBuiltinTheme) {
  struct Case {
    std::uint8_t index;
    std::int16_t tint;
    const char* hex;
  };
  // Tints are thousandths: -250 keeps 75% of the lightness, so white goes to 0.75 * 255 = 191.25,
  // which is BF. A positive tint moves the rest of the way towards white, so black with 500 lands
  // on 127.5, rounded to 80. Beyond 1000 either way the result stays at white or black. Slot 11 is
  // the last one with a colour here; indices 12 and 255 fall back to black, and the tint still
  // applies to that black, as {12, 500} shows.
  const Case cases[] = {
      {0, -50, "#F2F2F2"},  {0, -250, "#BFBFBF"}, {0, -500, "#808080"}, {1, 500, "#808080"},
      {1, 250, "#404040"},  {1, 50, "#0D0D0D"},   {4, 400, "#46B1E1"},  {4, 800, "#C1E5F5"},
      {4, -250, "#104862"}, {4, -500, "#0B3041"}, {5, 400, "#F2AA84"},  {5, -250, "#C04F15"},
      {4, 1000, "#FFFFFF"}, {4, 2000, "#FFFFFF"}, {4, -1000, "#000000"}, {4, -32768, "#000000"},
      {4, 32767, "#FFFFFF"}, {12, 0, "#000000"},  {255, 0, "#000000"},  {12, 500, "#808080"},
      {4, 0, "#156082"},    {11, 0, "#96607D"},
  };
  for (const auto& c : cases) {
    // The index is cast because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(resolved_hex(Color::theme(c.index, c.tint)), c.hex)
        << "index " << int(c.index) << " tint " << c.tint;
  }
}

TEST(ColorResolve, AutoAndRgb) {
  const Theme theme;
  EXPECT_EQ(Color::automatic().resolve(theme), std::nullopt);
  EXPECT_EQ(Color::automatic().hex(theme), std::nullopt);
  EXPECT_EQ(resolved_hex(Color::rgb(0x01FF0000)), "#FF0000");  // top byte dropped
  EXPECT_EQ(resolved_hex(Color::rgb(0x0000FF)), "#0000FF");
  EXPECT_EQ(Color::rgb(0x123456).resolve(theme), (Rgb{0x12, 0x34, 0x56}));
}

TEST(ColorResolve, UsesTheGivenTheme) {
  Theme theme;
  theme.colors[4] = 0x808080;
  EXPECT_EQ(Color::theme(4, 0).hex(theme), "#808080");
  // Half of 0x80 is 0x40, so the tint works on the changed slot and not on a built-in colour.
  EXPECT_EQ(Color::theme(4, -500).hex(theme), "#404040");
}

TEST(ApplyTint, HandComputedValues) {
  EXPECT_EQ(apply_tint({128, 128, 128}, -0.5), (Rgb{64, 64, 64}));
  // Lightening is L * (1 - t) + t: 128 * 0.5 + 127.5 = 191.5, rounded up to 192.
  EXPECT_EQ(apply_tint({128, 128, 128}, 0.5), (Rgb{192, 192, 192}));
  // Pure red: H = 0, S = 1, L = 0.5. Lightened by 0.5: L' = 0.75, q = 1,
  // p = 0.5, so (255, 127.5 -> 128, 128).
  EXPECT_EQ(apply_tint({255, 0, 0}, 0.5), (Rgb{255, 128, 128}));
  // Darkened by 0.5: L' = 0.25, q = 0.5, p = 0: (127.5 -> 128, 0, 0).
  EXPECT_EQ(apply_tint({255, 0, 0}, -0.5), (Rgb{128, 0, 0}));
  // Pure green, hue 1/3: lightened by 0.2 gives L' = 0.6, q = 1, p = 0.2:
  // red at t = 2/3 is p (51), green q (255), blue at t = 0 is p (51).
  EXPECT_EQ(apply_tint({0, 255, 0}, 0.2), (Rgb{51, 255, 51}));
  // Saturation beyond the limits clamps lightness.
  EXPECT_EQ(apply_tint({10, 200, 30}, 5.0), (Rgb{255, 255, 255}));
  // Darkening multiplies the lightness by 1 + t, here -4, and the negative product is held at 0.
  EXPECT_EQ(apply_tint({10, 200, 30}, -5.0), (Rgb{0, 0, 0}));
}

TEST(ApplyTint, NonFiniteTints) {
  // Put straight into L * (1 - t) + t, an infinite tint would give -inf + inf, which is NaN. The
  // infinities therefore have to end at white and black like any oversized tint, while a NaN tint
  // leaves the colour alone.
  EXPECT_EQ(apply_tint({10, 200, 30}, std::numeric_limits<double>::infinity()), (Rgb{255, 255, 255}));
  EXPECT_EQ(apply_tint({10, 200, 30}, -std::numeric_limits<double>::infinity()), (Rgb{0, 0, 0}));
  EXPECT_EQ(apply_tint({10, 200, 30}, std::numeric_limits<double>::quiet_NaN()), (Rgb{10, 200, 30}));
}

// A zero tint must hand back the exact bytes, with no rounding from a trip through HSL. Negative
// zero compares equal to zero and counts as no tint too.
TEST(ApplyTint, ZeroTintReturnsInputUnchanged) {
  for (Rgb rgb : {Rgb{1, 2, 3}, Rgb{255, 254, 0}, Rgb{17, 99, 201}}) {
    EXPECT_EQ(apply_tint(rgb, 0.0), rgb);
    EXPECT_EQ(apply_tint(rgb, -0.0), rgb);
  }
}

TEST(ColorFromHex, Accepted) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Outer whitespace goes first, the no-break space included, then every leading "#". Eight bytes
  // lose their first two as alpha, and those are not checked for being hex digits, hence
  // "zz00FF00". One leading plus sign is taken as part of the number, so "+12345" is six
  // characters long and reads as 0x012345. The literal with the two-byte character is split
  // because a \x escape would otherwise swallow the hex digits after it.
  const Case cases[] = {
      {" #1F4E79 ", 0x1F4E79}, {"ff0000", 0xFF0000},   {"##abc123", 0xABC123}, {"FF00B050", 0x00B050},
      {"zz00FF00", 0x00FF00},  {"+12345", 0x012345},   {"\u00a0#aBcDeF\t\n", 0xABCDEF},
      {"\xc3\xa9" "00FF00", 0x00FF00},  // the alpha pair is a two-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Color::from_hex(c.text), Color::rgb(c.value)) << c.text;
  }
}

TEST(ColorFromHex, Refused) {
  // Length alone is not enough: "0x1234", "-12345" and "12 345" have six characters and still
  // fail, and a second or inner plus sign is no better. In the last text the bytes are A, C3, A9
  // and five digits, so cutting off two bytes would split the character.
  for (const char* text : {"", "#", "abc", "#12345", "1234567", "12345G", "#FF0000FF00", "++1234", "1+2345",
                           "-12345", "0x1234", "12 345", "\xff\xff\xff\xff\xff\xff",
                           // byte 2 of an eight-byte text falls inside a character
                           "A\xc3\xa9" "12345"}) {
    EXPECT_EQ(Color::from_hex(text), std::nullopt) << text;
  }
}

// Equality looks at what is stored, not at the colour shown. Theme slot 1 resolves to black and
// 0x01000000 loses its top byte when resolved, yet neither equals Color::rgb(0).
TEST(ColorEquality, SameVariantAndPayloadOnly) {
  EXPECT_EQ(Color::automatic(), Color{});
  EXPECT_NE(Color::theme(1, 0), Color::rgb(0x000000));
  EXPECT_NE(Color::rgb(0x01000000), Color::rgb(0));
  EXPECT_NE(Color::theme(4, 1), Color::theme(4, 0));
  EXPECT_NE(Color::theme(5, 0), Color::theme(4, 0));
  EXPECT_NE(Color::automatic(), Color::rgb(0));
}

TEST(ColorDebug, Forms) {
  EXPECT_EQ(debug_repr(Color::automatic()), "Auto");
  EXPECT_EQ(debug_repr(Color::rgb(255)), "Rgb(255)");
  EXPECT_EQ(debug_repr(Color::theme(4, -250)), "Theme(4, -250)");
}

// Turns name and value pairs into transforms for the tests below. A pair that read refuses fails
// the test under its name and is left out; ASSERT_TRUE would not compile here, since it returns
// without a value.
std::vector<ColorTransform> transforms(std::vector<std::pair<std::string_view, std::string_view>> list) {
  std::vector<ColorTransform> out;
  for (const auto& [name, val] : list) {
    const auto t = ColorTransform::read(name, val);
    EXPECT_TRUE(t) << name;
    if (t) out.push_back(*t);
  }
  return out;
}

// DrawingML colour transforms on the theme's first accent (#156082), the
// expected colours worked out independently (HSL through Python's colorsys,
// tint and shade in linear light).
TEST(ColorTransforms, ChangeTheColourAsTheFormatSays) {
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> list;
    const char* hex;
    double alpha;
  };
  // Percentages are in thousandths of a percent, so 60000 is 0.6, and angles are in 60000ths of a
  // degree, so 10800000 is half a turn. "inv" takes each channel from 255: 0x15 becomes 0xEA.
  // Alpha is reported apart from the colour, so alpha with lumMod 50000 gives the same RGB as the
  // modulation alone would.
  const Case cases[] = {
      {{{"lumMod", "60000"}, {"lumOff", "40000"}}, "#46B1E1", 1},
      {{{"lumMod", "75000"}}, "#104862", 1},
      {{{"shade", "50000"}}, "#0C445E", 1},
      {{{"tint", "50000"}}, "#BCC5CD", 1},
      {{{"satMod", "50000"}}, "#305667", 1},
      {{{"hueOff", "10800000"}}, "#823715", 1},
      {{{"shade", "76000"}, {"satMod", "105000"}}, "#0F5575", 1},
      {{{"alpha", "40000"}, {"lumMod", "50000"}}, "#0B3041", 0.4},
      {{{"inv", ""}}, "#EA9F7D", 1},
      {{}, "#156082", 1},
  };
  const Rgb accent{0x15, 0x60, 0x82};
  for (const Case& c : cases) {
    const auto out = apply_transforms(accent, transforms(c.list));
    EXPECT_EQ(quarn_model::style::hex_text(out.rgb), c.hex) << (c.list.empty() ? "none" : c.list[0].first);
    EXPECT_DOUBLE_EQ(out.alpha, c.alpha);
  }
  // A luminance modulation and an offset give what the same tint gives.
  for (const auto& [mod, off, tint] : {std::tuple{"20000", "80000", 0.8}, std::tuple{"50000", "50000", 0.5}})
    EXPECT_EQ(apply_transforms(accent, transforms({{"lumMod", mod}, {"lumOff", off}})).rgb, apply_tint(accent, tint));
  // A modulation needs its value, and that value must be a number such as 75000; the "75%"
  // spelling is not read.
  EXPECT_FALSE(ColorTransform::read("lumMod", std::nullopt));
  EXPECT_FALSE(ColorTransform::read("lumMod", "75%"));
  EXPECT_FALSE(ColorTransform::read("gamma", std::nullopt));
}

TEST(ColorTransforms, ShadesTheCellFormatsCanSpellBecomeTints) {
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> list;
    std::optional<std::int16_t> tint;
  };
  // A modulation alone darkens: 0.75 - 1 is -250 thousandths. With an offset the two must add up
  // to 100000, and the offset becomes the tint: 60000 and 40000 give 400, while 50000 and 40000
  // give none. A modulation above 100000 is no darkening, a tint has no room for opacity, and
  // 75050 would need -249.5, which is not a whole thousandth.
  const Case cases[] = {
      {{{"lumMod", "75000"}}, -250},
      {{{"lumMod", "60000"}, {"lumOff", "40000"}}, 400},
      {{{"lumMod", "20000"}, {"lumOff", "80000"}}, 800},
      {{{"lumMod", "50000"}, {"lumOff", "40000"}}, std::nullopt},
      {{{"lumOff", "40000"}}, std::nullopt},
      {{{"lumMod", "120000"}}, std::nullopt},
      {{{"shade", "50000"}}, std::nullopt},
      {{{"lumMod", "75000"}, {"alpha", "50000"}}, std::nullopt},
      {{{"lumMod", "75050"}}, std::nullopt},
  };
  // The label reads the first transform, so a case added here needs at least one.
  for (const Case& c : cases) EXPECT_EQ(transforms_as_tint(transforms(c.list)), c.tint) << c.list[0].first;
}

TEST(DrawingColours, EveryFormGivesItsBase) {
  using quarn_model::style::dml_base;
  using quarn_model::style::XmlAttr;
  struct Case {
    std::string_view local;
    std::vector<XmlAttr> attrs;
    std::string hex;  // "none": no colour
  };
  // A lastClr value wins over the system colour's name. Preset names accept the dk, lt and med
  // short forms and the "Grey" spelling, but a name must match as a whole. scrgbClr channels are
  // linear light, so 21586 (0.21586) becomes 0x80, and a missing channel means no colour. Hue
  // 14400000 is 240 degrees, which at lightness 0.25 gives dark blue.
  const Case cases[] = {
      {"srgbClr", {{"val", "1F2E3D"}}, "#1F2E3D"},
      {"srgbClr", {}, "none"},
      {"prstClr", {{"val", "red"}}, "#FF0000"},
      {"prstClr", {{"val", "dkGoldenrod"}}, "#B8860B"},
      {"prstClr", {{"val", "ltSlateGrey"}}, "#778899"},
      {"prstClr", {{"val", "medSeaGreen"}}, "#3CB371"},
      {"prstClr", {{"val", "CornflowerBlue"}}, "#6495ED"},
      {"prstClr", {{"val", "reddish"}}, "none"},
      {"sysClr", {{"val", "windowText"}, {"lastClr", "111111"}}, "#111111"},
      {"sysClr", {{"val", "window"}}, "#FFFFFF"},
      {"sysClr", {{"val", "nothing"}}, "none"},
      {"hslClr", {{"hue", "0"}, {"sat", "100000"}, {"lum", "50000"}}, "#FF0000"},
      {"hslClr", {{"hue", "14400000"}, {"sat", "100000"}, {"lum", "25000"}}, "#000080"},
      {"scrgbClr", {{"r", "0"}, {"g", "100000"}, {"b", "21586"}}, "#00FF80"},
      {"scrgbClr", {{"r", "0"}, {"g", "1"}}, "none"},
      {"schemeClr", {{"val", "accent1"}}, resolved_hex(Color::theme(4, 0))},
      {"schemeClr", {{"val", "phClr"}}, "none"},
      {"alpha", {{"val", "50000"}}, "none"},
  };
  for (const Case& c : cases) {
    // Many rows share an element name, so the first attribute's value is added to tell them apart;
    // rows without attributes have none to read.
    SCOPED_TRACE(std::string(c.local) + (c.attrs.empty() ? "" : " " + std::string(c.attrs[0].second)));
    const auto base = dml_base(c.local, c.attrs);
    EXPECT_EQ(base ? resolved_hex(*base) : "none", c.hex);
  }
  // The scheme colour stays a theme slot, so it follows the theme.
  EXPECT_EQ(dml_base("schemeClr", std::vector<XmlAttr>{{"val", "tx2"}}), Color::theme(3, 0));
  // A colour read keeps its opacity beside its transformed value.
  const quarn_model::style::DmlColor half{Color::rgb(0xFF0000), {ColorTransform{ColorTransform::Kind::Alpha, 0.76}}};
  const auto t = half.resolve(Theme{});
  EXPECT_EQ(t.rgb, (Rgb{255, 0, 0}));
  EXPECT_DOUBLE_EQ(t.alpha, 0.76);
}

// Slots hold plain 0xRRGGBB numbers, the light colour of a pair before the dark one: slot 0 is
// white and slot 3 is the dark blue that "tx2" names.
TEST(Theme, Builtin) {
  const Theme t = Theme::builtin();
  EXPECT_EQ(t.name, "Craft");
  EXPECT_EQ(t.major_font, "Calibri");
  EXPECT_EQ(t.minor_font, "Calibri");
  EXPECT_EQ(t.colors[0], 0xFFFFFFu);
  EXPECT_EQ(t.colors[3], 0x0E2841u);
  EXPECT_EQ(t.colors[11], 0x96607Du);
  EXPECT_TRUE(t.major_font_ea.empty());
  EXPECT_TRUE(t.minor_font_scripts.empty());
}

}  // namespace
}  // namespace color_test
