// Equation layout: the box and items of the common constructs, the
// alphabets' letters, colours, and the limits and errors on the way in and
// out; and the engine the sheet model's caches lay equations out with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "math/engine.h"
#include "math/layout.h"
#include "math/tex.h"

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

// A fraction's bar: the last rectangle drawn.
const item::Rect* bar_of(const MathList& list) {
  const item::Rect* bar = nullptr;
  for (const Item& it : list.items)
    if (const auto* r = std::get_if<item::Rect>(&it)) bar = r;
  return bar;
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
  const item::Rect* bar = bar_of(frac);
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

// Where the parts of each construct sit against each other: scripts
// raised and lowered and kept apart, limits above and below their operator
// and centred on it (only for operators that take limits), a radical's
// index, delimiters covering what they hold, fractions centred, big
// operators larger in display style, and the spaces around relations and
// binary operators and of the spacing commands.
TEST(EquationLayout, PartsOfEachConstructInPlace) {
  const auto top = [](const item::Glyph& g) { return g.y - g.height; };
  const auto bottom = [](const item::Glyph& g) { return g.y + g.depth; };
  const auto centre = [](const item::Glyph& g) { return g.x + g.width / 2; };

  const auto primed = glyphs(laid("f'"));
  ASSERT_EQ(primed.size(), 2u);
  EXPECT_EQ(primed[1].ch, U'\u2032');
  EXPECT_LT(primed[1].y, primed[0].y);
  EXPECT_LT(primed[1].size, primed[0].size);

  const auto lowered = glyphs(laid("x_2"));
  ASSERT_EQ(lowered.size(), 2u);
  EXPECT_GT(lowered[1].y, lowered[0].y);
  EXPECT_LT(lowered[1].size, lowered[0].size);
  EXPECT_GE(lowered[1].x, lowered[0].x + lowered[0].width);

  // Both scripts: the superscript above, the subscript below, 0.16 em apart
  // at least (a tall subscript under a deep superscript is pushed apart).
  for (const auto& [source, up, down] : {std::tuple{"x_a^b", U'b', U'a'}, {"x_A^g", U'g', U'A'}}) {
    const auto both = glyphs(laid(source));
    const item::Glyph *sup = find(both, up), *sub = find(both, down);
    ASSERT_TRUE(sup && sub) << source;
    EXPECT_LT(sup->y, both[0].y) << source;
    EXPECT_GT(sub->y, both[0].y) << source;
    EXPECT_GE(top(*sub) - bottom(*sup), 0.16f - 1e-4f) << source;
    EXPECT_FLOAT_EQ(sup->x, sub->x) << source;
  }

  // Limits: below and above the sign, centred on it.
  const auto sum = glyphs(laid("\\sum_{i}^{n}"));
  const item::Glyph *sigma = find(sum, U'∑'), *below = find(sum, U'i'), *above = find(sum, U'n');
  ASSERT_TRUE(sigma && below && above);
  EXPECT_GT(top(*below), bottom(*sigma));
  EXPECT_LT(bottom(*above), top(*sigma));
  EXPECT_NEAR(centre(*below), centre(*sigma), 1e-4);
  EXPECT_NEAR(centre(*above), centre(*sigma), 1e-4);
  // An operator name with limits puts its subscript below it; one without
  // puts it to the right, lowered.
  const auto lim = glyphs(laid("\\lim_{x}"));
  ASSERT_EQ(lim.size(), 4u);
  EXPECT_GT(top(lim[3]), bottom(lim[2]));
  EXPECT_LT(lim[3].x + lim[3].width, lim[2].x + lim[2].width);
  const auto sin = glyphs(laid("\\sin_{x}"));
  ASSERT_EQ(sin.size(), 4u);
  EXPECT_GE(sin[3].x, sin[2].x + sin[2].width);
  EXPECT_GT(sin[3].y, sin[2].y);
  EXPECT_LT(top(sin[3]), bottom(sin[2]));
  // In text style the limits go beside the sign, and the sign is smaller.
  const auto inline_sum = glyphs(laid("\\textstyle\\sum_{i}"));
  ASSERT_EQ(inline_sum.size(), 2u);
  EXPECT_GE(inline_sum[1].x, inline_sum[0].x + inline_sum[0].width);
  EXPECT_LT(inline_sum[0].size, sigma->size);

  // A radical's index: small, raised, left of the sign.
  const auto root = glyphs(laid("\\sqrt[3]{x}"));
  const item::Glyph *index = find(root, U'3'), *sign = find(root, U'√'), *body = find(root, U'x');
  ASSERT_TRUE(index && sign && body);
  EXPECT_LT(index->size, body->size);
  EXPECT_LT(bottom(*index), body->y);
  EXPECT_LT(index->x, sign->x + sign->width / 2);

  // Delimiters cover the whole body, above and below.
  for (const char* source : {"\\left( x_{\\frac{a}{b}} \\right)", "\\left( x^{\\frac{a}{b}} \\right)",
                             "\\left[ \\frac{\\frac{a}{b}}{c} \\right]"}) {
    const auto gs = glyphs(laid(source));
    ASSERT_GE(gs.size(), 3u) << source;
    float hi = gs[1].y, lo = gs[1].y;
    for (std::size_t k = 1; k + 1 < gs.size(); ++k) {
      hi = std::min(hi, top(gs[k]));
      lo = std::max(lo, bottom(gs[k]));
    }
    for (const item::Glyph& d : {gs.front(), gs.back()}) {
      EXPECT_LE(top(d), hi + 1e-3f) << source;
      EXPECT_GE(bottom(d), lo - 1e-3f) << source;
    }
  }

  // A fraction's numerator and denominator are centred over its bar.
  const MathList frac = laid("\\frac{a}{bbb}");
  const item::Rect* bar = bar_of(frac);
  ASSERT_NE(bar, nullptr);
  const auto fg = glyphs(frac);
  ASSERT_EQ(fg.size(), 4u);
  EXPECT_NEAR(centre(fg[0]), bar->x + bar->width / 2, 1e-4);
  EXPECT_NEAR(centre(fg[2]), bar->x + bar->width / 2, 1e-4);

  // Spaces: a relation is spaced more than a binary operator, an ordinary
  // symbol not at all; the spacing commands by their widths in ems.
  const auto gap = [&](std::string_view source) {
    const auto gs = glyphs(laid(source));
    EXPECT_EQ(gs.size(), 3u) << source;
    return gs.size() == 3 ? gs[1].x - (gs[0].x + gs[0].width) : -1.0f;
  };
  for (const char* rel : {"a = b", "a\\le b", "a\\to b", "a\\in b"}) EXPECT_NEAR(gap(rel), 5.0f / 18, 1e-3) << rel;
  for (const char* bin : {"a + b", "a\\times b", "a - b"}) EXPECT_NEAR(gap(bin), 4.0f / 18, 1e-3) << bin;
  EXPECT_NEAR(gap("a\\alpha b"), 0, 1e-4);
  const float plain = laid("ab").width;
  for (const auto& [source, width] : {std::pair{"a\\quad b", 1.0f}, {"a\\qquad b", 2.0f}, {"a\\,b", 3.0f / 18},
                                      {"a\\;b", 5.0f / 18}, {"a\\enspace b", 0.5f}}) {
    EXPECT_NEAR(laid(source).width - plain, width, 1e-3) << source;
  }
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
  // Named colours as CSS defines them, in any case; hex in either case.
  for (const auto& [name, rgb] : {std::pair{"blue", Rgb{0, 0, 255}}, {"Green", Rgb{0, 128, 0}},
                                  {"lime", Rgb{0, 255, 0}}, {"orange", Rgb{255, 165, 0}},
                                  {"purple", Rgb{128, 0, 128}}, {"GRAY", Rgb{128, 128, 128}},
                                  {"ff8800", Rgb{255, 136, 0}}, {"#a0B0c0", Rgb{160, 176, 192}}}) {
    const std::string source = std::string("\\textcolor{") + name + "}{x}";
    EXPECT_EQ(glyphs(laid(source)).at(0).color, rgb) << source;
  }
  EXPECT_EQ(glyphs(laid("\\textcolor{bluish}{x}")).at(0).color, std::nullopt);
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

// Every operator name of the table is laid out as its name in upright
// letters; one that takes limits puts its subscript below it in display
// style, the others beside it, lower right.
TEST(EquationLayout, EveryOperatorNameOfTheTable) {
  const auto names = tex::operator_names();
  ASSERT_FALSE(names.empty());
  for (const tex::OperatorName& op : names) {
    SCOPED_TRACE(op.name);
    const std::string source = "\\" + std::string(op.name) + "_{j}y";
    const std::vector<item::Glyph> gs = glyphs(laid(source));
    ASSERT_EQ(gs.size(), op.name.size() + 2);
    float right = 0;
    for (std::size_t i = 0; i < op.name.size(); ++i) {
      EXPECT_EQ(gs[i].ch, static_cast<char32_t>(op.name[i]));
      EXPECT_EQ(gs[i].face, (GlyphFace{Face::Regular, 0}));
      right = std::max(right, gs[i].x + gs[i].width);
    }
    const item::Glyph* sub = find(gs, U'j');
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->face, (GlyphFace{Face::Italic, 0}));
    if (op.limits) {
      EXPECT_LT(sub->x, right) << "under the name";
      EXPECT_GT(sub->y - sub->height, gs[0].y) << "below the baseline";
    } else {
      EXPECT_GE(sub->x, right - 1e-4f) << "after the name";
    }
  }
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
