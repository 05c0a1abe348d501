// Equation layout: the box and items of the common constructs, the
// alphabets' letters, colours, and the limits and errors on the way in and
// out; and the engine the sheet model's caches lay equations out with.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/engine.h"
#include "math/layout.h"

namespace quarn_math {
namespace layout_test {
namespace {

MathList laid(std::string_view source) {
  auto r = layout(source);
  EXPECT_TRUE(r.has_value()) << source << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : MathList{};
}

std::vector<item::Glyph> glyphs(const MathList& list) {
  std::vector<item::Glyph> out;
  for (const Item& it : list.items)
    if (const auto* g = std::get_if<item::Glyph>(&it)) out.push_back(*g);
  return out;
}

const item::Glyph* find(const std::vector<item::Glyph>& gs, char32_t c) {
  for (const auto& g : gs)
    if (g.ch == c) return &g;
  return nullptr;
}

TEST(EquationLayout, BoxesOfTheCommonConstructs) {
  EXPECT_TRUE(laid("").items.empty());
  EXPECT_EQ(laid("").width, 0.0f);

  // A letter: italic, on the baseline (y = height), its box the box.
  const MathList x = laid("x");
  ASSERT_EQ(glyphs(x).size(), 1u);
  const item::Glyph gx = glyphs(x)[0];
  EXPECT_EQ(gx.ch, U'x');
  EXPECT_EQ(gx.face, (GlyphFace{Face::Italic, 0}));
  EXPECT_FLOAT_EQ(gx.y, x.height);
  EXPECT_FLOAT_EQ(x.width, gx.width);
  EXPECT_EQ(glyphs(laid("2")).at(0).face, (GlyphFace{Face::Regular, 0}));

  // A relation is spaced; the same characters in a subscript are not.
  EXPECT_GT(laid("a=b").width, laid("a_{a=b}").width - laid("a").width);

  // A fraction: the bar as a rectangle, the numerator above it, the
  // denominator below, the box taller than either.
  const MathList frac = laid("\\frac{a}{b}");
  const item::Rect* bar = nullptr;
  for (const Item& it : frac.items)
    if (const auto* r = std::get_if<item::Rect>(&it)) bar = r;
  ASSERT_NE(bar, nullptr);
  const auto fg = glyphs(frac);
  ASSERT_NE(find(fg, U'a'), nullptr);
  ASSERT_NE(find(fg, U'b'), nullptr);
  EXPECT_LT(find(fg, U'a')->y, bar->y);
  EXPECT_GT(find(fg, U'b')->y - find(fg, U'b')->height, bar->y + bar->height);
  EXPECT_NEAR(bar->y + bar->height / 2, frac.height - 0.25f, 1e-4);
  EXPECT_GT(frac.height + frac.depth, x.height + x.depth);
  EXPECT_GE(bar->width, std::max(find(fg, U'a')->width, find(fg, U'b')->width));

  // A superscript is smaller and raised.
  const auto sq = glyphs(laid("x^2"));
  ASSERT_EQ(sq.size(), 2u);
  EXPECT_LT(sq[1].size, sq[0].size);
  EXPECT_LT(sq[1].y, sq[0].y);
  EXPECT_GT(sq[1].x, sq[0].x);

  // Limits of a sum in display style go above and below its sign.
  const auto sum = glyphs(laid("\\sum_{i=1}^{n} i"));
  const item::Glyph* sigma = find(sum, U'∑');
  ASSERT_NE(sigma, nullptr);
  EXPECT_EQ(sigma->face.face, Face::Size);
  EXPECT_LT(find(sum, U'n')->y, sigma->y - sigma->height);

  // A radical has its sign and a bar over the body; delimiters grow with
  // what they hold.
  const MathList root = laid("\\sqrt{x}");
  EXPECT_NE(find(glyphs(root), U'√'), nullptr);
  EXPECT_EQ(root.items.size(), 3u);
  const auto paren = [](std::string_view s) { return *find(glyphs(laid(s)), U'('); };
  EXPECT_GT(paren("\\left(\\frac{\\frac{a}{b}}{c}\\right)").size, paren("\\left(x\\right)").size);

  // Every delimiter draws its own character, after \left as after \right.
  struct Delim {
    std::string_view name;
    char32_t ch;
  };
  for (const Delim& d : {Delim{"\\{", U'{'}, Delim{"\\}", U'}'}, Delim{"\\lbrace", U'{'}, Delim{"\\rbrace", U'}'},
                         Delim{"\\|", U'\u2016'}, Delim{"\\Vert", U'\u2016'}, Delim{"\\vert", U'|'},
                         Delim{"\\langle", U'\u27E8'}, Delim{"\\rangle", U'\u27E9'}, Delim{"<", U'\u27E8'},
                         Delim{">", U'\u27E9'}, Delim{"\\lceil", U'\u2308'}, Delim{"\\rfloor", U'\u230B'},
                         Delim{"\\uparrow", U'\u2191'}, Delim{"\\downarrow", U'\u2193'},
                         Delim{"\\backslash", U'\\'}, Delim{"[", U'['}}) {
    const std::string source = "\\left" + std::string(d.name) + " x \\right" + std::string(d.name);
    const auto gs = glyphs(laid(source));
    ASSERT_EQ(gs.size(), 3u) << source;
    EXPECT_EQ(gs.front().ch, d.ch) << source;
    EXPECT_EQ(gs.back().ch, d.ch) << source;
  }

  // A matrix: every cell, rows apart.
  const auto m = glyphs(laid("\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}"));
  ASSERT_NE(find(m, U'd'), nullptr);
  EXPECT_GT(find(m, U'c')->y, find(m, U'a')->y);
  EXPECT_GT(find(m, U'b')->x, find(m, U'a')->x);

  // Phantoms take room and draw nothing; text is upright.
  const MathList ph = laid("\\phantom{xyz}");
  EXPECT_TRUE(ph.items.empty());
  EXPECT_GT(ph.width, 0.0f);
  EXPECT_EQ(glyphs(laid("\\text{ab}")).at(0).face, (GlyphFace{Face::Regular, 0}));
}

TEST(EquationLayout, AlphabetsAndColours) {
  struct Case {
    std::string_view source;
    char32_t ch;
    std::optional<char32_t> fallback;
  };
  const Case cases[] = {
      {"\\mathbb{R}", U'ℝ', U'R'},           {"\\mathbb{A}", 0x1D538, U'A'}, {"\\mathbb{k}", 0x1D55C, U'k'},
      {"\\mathcal{A}", 0x1D49C, U'A'},       {"\\mathcal{B}", U'ℬ', U'B'},   {"\\mathscr{e}", U'ℯ', U'e'},
      {"\\mathfrak{g}", 0x1D524, U'g'},      {"\\mathfrak{C}", U'ℭ', U'C'},  {"\\mathfrak{1}", U'1', std::nullopt},
      {"\\mathbf{x}", U'x', std::nullopt},
  };
  for (const Case& c : cases) {
    const auto g = glyphs(laid(c.source));
    ASSERT_EQ(g.size(), 1u) << c.source;
    EXPECT_EQ(g[0].ch, c.ch) << c.source;
    EXPECT_EQ(g[0].fallback, c.fallback) << c.source;
  }
  EXPECT_EQ(glyphs(laid("\\mathbf{x}"))[0].face.face, Face::Bold);
  EXPECT_EQ(alphabet_letter("mathbffrak", U'a'), char32_t{0x1D586});

  EXPECT_EQ(glyphs(laid("x")).at(0).color, std::nullopt);
  EXPECT_EQ(glyphs(laid("\\color{red} x")).at(0).color, (Rgb{255, 0, 0}));
  EXPECT_EQ(glyphs(laid("\\textcolor{#1F4E79}{x}")).at(0).color, (Rgb{0x1F, 0x4E, 0x79}));
  EXPECT_EQ(glyphs(laid("\\color{black} x")).at(0).color, std::nullopt);
}

TEST(EquationLayout, LimitsAndErrors) {
  EXPECT_EQ(layout(std::string(4097, 'x')).error(), source_too_long());
  EXPECT_TRUE(layout(std::string(4096, 'x')).has_value());
  const auto deep = layout(std::string(33, '{') + std::string(33, '}'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "Equations can nest at most 32 levels deep.");
  const auto bad = layout("\\frac{a}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, check("\\frac{a}")->message);

  // Sizes that multiply past the range fail instead of drawing absurdly.
  std::string huge;
  for (int i = 0; i < 12; ++i) huge += "\\Huge ";
  const auto big = layout(huge + "x");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, kTooLarge);
  EXPECT_TRUE(layout("\\Huge\\Huge x").has_value());

  // Every item of a long equation stays finite and in the box.
  std::string many;
  for (int i = 0; i < 170; ++i) many += "\\frac{a_1}{\\sqrt{b^2}}+";
  many.pop_back();
  ASSERT_LE(many.size(), kMaxSource);
  const MathList list = laid(many);
  for (const Item& it : list.items)
    std::visit(
        [&](const auto& i) {
          EXPECT_TRUE(std::isfinite(i.x) && std::isfinite(i.y));
          EXPECT_GE(i.y, -1e-3f);
          EXPECT_LE(i.x, list.width + 1e-3f);
        },
        it);
}

TEST(EquationEngine, FillsTheModelsCaches) {
  const auto& engine = equation_engine();
  auto ok = engine.layout("\\frac{a}{b}");
  ASSERT_TRUE(ok.has_value());
  const MathList* list = math_list(**ok);
  ASSERT_NE(list, nullptr);
  EXPECT_FLOAT_EQ((*ok)->width(), list->width);
  EXPECT_FLOAT_EQ((*ok)->height() + (*ok)->depth(), list->height + list->depth);

  auto bad = engine.layout("x}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, check("x}")->message);
  EXPECT_EQ(engine.layout(std::string(5000, 'x')).error(), quarn_model::features::source_too_long());

  quarn_model::features::EquationCache cache;
  EXPECT_TRUE(cache.refresh("x^2", engine));
  const auto hit = cache.get("x^2");
  ASSERT_TRUE(hit && hit->layout);
  EXPECT_GT((*hit->layout)->width(), 0.0f);
}

}  // namespace
}  // namespace layout_test
}  // namespace quarn_math
