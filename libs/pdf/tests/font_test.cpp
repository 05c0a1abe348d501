/*
 * Checks the standard fonts' tables and rules: character and text widths, the WinAnsi and Symbol
 * codes, and the choice of a face for a family name. Widths are whole thousandths of the font size
 * per character; text widths are their sums scaled to points. The expected numbers are written out
 * by hand, so an altered table or fallback fails here.
 */
#include "pdf/font.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/symbol.h"

namespace quarn_pdf {
namespace font_test {
namespace {

TEST(FontWidths, CharactersOfEveryFace) {
  struct Case {
    Font font;
    char32_t c;
    std::uint16_t width;
  };
  // "é" takes the width of "e", 556. A Chinese character counts as a full 1000, even in Courier,
  // where the others are 600. Symbol has no "A" and gives 500.
  const Case cases[] = {
      {Font::Helvetica, U'A', 667},        {Font::HelveticaBold, U'A', 722},
      {Font::TimesItalic, U'A', 722},      {Font::TimesRoman, U'A', 722},
      {Font::Helvetica, U'\u00e9', 556},   {Font::Helvetica, U'\u00c6', 944},
      {Font::Helvetica, U'\u2014', 1000},  {Font::TimesRoman, U'\u00a7', 500},
      {Font::Helvetica, U'\u00a7', 556},   {Font::Helvetica, U'\u4e2d', 1000},
      {Font::Courier, U'\u4e2d', 1000},    {Font::Helvetica, U'\t', 556},
      {Font::Courier, U'\u00e9', 600},     {Font::CourierBoldOblique, U'\u20ac', 600},
      {Font::Symbol, U'\u03b1', 631},      {Font::Symbol, U'A', 500},
      {Font::Helvetica, U'\'', 191},       {Font::Helvetica, U'`', 333},
      {Font::HelveticaBoldOblique, U'W', 944}, {Font::Helvetica, U'\u0085', 556},
  };
  // The unary plus turns the character into an integer, so its code is printed.
  for (const Case& c : cases)
    EXPECT_EQ(font::char_width(c.font, c.c), c.width) << static_cast<int>(c.font) << " U+" << std::hex << +c.c;
}

TEST(FontWidths, TextWidthAddsThousandthsThenScales) {
  // 722 + 556 + 222 + 222 + 556 = 2278 thousandths, times 10 points.
  EXPECT_FLOAT_EQ(font::text_width(Font::Helvetica, 10, "Hello"), 22.78f);
  EXPECT_FLOAT_EQ(font::text_width(Font::Helvetica, 10, ""), 0.0f);
  // "é" is two bytes and one character.
  EXPECT_FLOAT_EQ(font::text_width(Font::Helvetica, 1000, "\xc3\xa9"), 556.0f);
}

// A long line is read only until it passes the reach asked about: of
// 32,767 characters of 5.56 points each, 18 are read to pass 100 points.
TEST(FontWidths, WidthUptoStopsPastTheReach) {
  const std::string line(32'767, 'a');
  // 17 characters reach 94.52 points, still short of 100; the 18th brings 100.08.
  EXPECT_FLOAT_EQ(font::text_width_upto(Font::Helvetica, 10, line, 100), 18 * 5.56f);
  // With a reach never passed, the result must equal the full measurement.
  EXPECT_FLOAT_EQ(font::text_width_upto(Font::Helvetica, 10, line, 1e9f), font::text_width(Font::Helvetica, 10, line));
  EXPECT_FLOAT_EQ(font::text_width_upto(Font::Helvetica, 10, "Hello", 100), 22.78f);
  EXPECT_FLOAT_EQ(font::text_width_upto(Font::Helvetica, 10, "Hello", 1), 7.22f);  // "H" alone
}

TEST(FontEncoding, WinAnsiAndSymbolCodes) {
  EXPECT_EQ(font::win_ansi(U'\u20ac'), 0x80);
  EXPECT_EQ(font::win_ansi(U'\t'), 0x20);
  // Unlike the tab, which becomes a space, a line break has no code and gives "?".
  EXPECT_EQ(font::win_ansi(U'\n'), '?');
  EXPECT_EQ(font::win_ansi(U'\u0100'), '?');
  EXPECT_EQ(font::win_ansi(U'\u00ff'), 0xFF);
  EXPECT_EQ(symbol::symbol_code(U'\u03a9'), 0x57);
  // The ohm sign shares omega's code, as the micro sign below shares mu's.
  EXPECT_EQ(symbol::symbol_code(U'\u2126'), 0x57);
  EXPECT_EQ(symbol::symbol_code(U'\u00b5'), 0x6D);
  EXPECT_EQ(symbol::symbol_code(U'\u03bc'), 0x6D);
  EXPECT_EQ(symbol::symbol_code(U'\u03a3'), 0x53);  // after the gap at U+03A2
  EXPECT_EQ(symbol::symbol_code(U'\u27e9'), 0xF1);
  EXPECT_EQ(symbol::symbol_code(U'?'), 0x3F);
  // Symbol's code for an ASCII "a" holds alpha, so the letter must be refused rather than passed
  // through.
  EXPECT_FALSE(symbol::symbol_code(U'a'));
  EXPECT_FALSE(symbol::symbol_code(U'\u03a2'));
}

TEST(FontFamilies, NamesAndFaces) {
  struct Case {
    const char* name;
    FontFamily family;
  };
  // "Mono" outranks "Sans", and "Sans" outranks "Serif". Case is ignored, and an empty name ends
  // at Helvetica.
  const Case cases[] = {
      {"Sans Mono", FontFamily::Courier}, {"Source Code Pro", FontFamily::Courier},
      {"Georgia", FontFamily::Times},     {"GEORGIA", FontFamily::Times},
      {"Noto Serif Sans", FontFamily::Helvetica}, {"Calibri", FontFamily::Helvetica},
      {"", FontFamily::Helvetica},
  };
  for (const Case& c : cases) EXPECT_EQ(font::family_for(c.name), c.family) << c.name;
  EXPECT_EQ(font::face(FontFamily::Times, true, true), Font::TimesBoldItalic);
  EXPECT_EQ(font::face(FontFamily::Courier, false, true), Font::CourierOblique);
  EXPECT_EQ(font::base_name(Font::HelveticaBoldOblique), "Helvetica-BoldOblique");
  // Counts on the faces being numbered from 0 with Symbol last; one added after it would go
  // unchecked. "?" must exist in each, being the replacement character.
  for (int f = 0; f <= static_cast<int>(Font::Symbol); ++f) {
    EXPECT_TRUE(font::can_encode(static_cast<Font>(f), U'?'));
    EXPECT_FALSE(font::can_encode(static_cast<Font>(f), U'\u4e2d'));
  }
  EXPECT_TRUE(font::can_encode(Font::Helvetica, U'\u20ac'));
  EXPECT_FALSE(font::can_encode(Font::Symbol, U'a'));
}

}  // namespace
}  // namespace font_test
}  // namespace quarn_pdf
