/*
 * Checks that generated styles survive conversion to JSON and back, and that a style table does
 * too. A generator with a fixed seed feeds each test, so a failure repeats on the next run. Single
 * styles go through default text, compact text and the tree form, while the table test interns
 * from a small pool, reloads the result and compares the ids both tables hand out.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/style/style_json.h"

namespace style_roundtrip_test {

namespace {

namespace json = quarn_core::json;
using namespace quarn_model::style;

class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  // The bounds are inclusive, so the result runs from 0 to n - 1. n must be at least 1, since for
  // 0 the unsigned subtraction wraps to the largest 32-bit value.
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }

  Color color() {
    switch (below(3)) {
      case 0: return Color::automatic();
      case 1: return Color::rgb(static_cast<std::uint32_t>(rng_()));
      default:
        // The subtraction is unsigned and wraps for draws under 32768; the cast to 16 bits brings
        // back the sign. A draw of 0 becomes -32768 and 65535 becomes 32767, so the full range is
        // covered.
        return Color::theme(static_cast<std::uint8_t>(below(256)), static_cast<std::int16_t>(below(65536) - 32768));
    }
  }

  std::string text() {
    // Quote, backslash and newline need escaping in JSON, and the byte escapes are two- and
    // three-byte UTF-8 characters.
    static const char* const kPieces[] = {"Calibri", "a", "\"", "\\", "\n", "\xc3\xa9", "\xe2\x82\xac", "0.00", " ", ""};
    std::string s;
    for (std::uint32_t i = below(4); i > 0; --i) s += kPieces[below(std::size(kPieces))];
    return s;
  }

  Style style() {
    Style s;
    s.font.name = text();
    s.font.size = std::uniform_real_distribution<float>(0.0f, 409.0f)(rng_);
    s.font.bold = coin();
    s.font.italic = coin();
    // Drawing below the size of the name table keeps the value within the entries that have a name
    // to be written as.
    s.font.underline = static_cast<Underline>(below(kUnderlineNames.size()));
    s.font.strike = coin();
    s.font.color = color();
    s.font.vert = static_cast<VertAlign>(below(kVertAlignNames.size()));
    if (coin()) s.font.charset = static_cast<std::uint8_t>(below(256));
    if (coin()) s.font.family = static_cast<std::uint8_t>(below(256));
    s.font.minor = coin();
    s.fill = {static_cast<PatternType>(below(kPatternNames.size())), color(), color()};
    for (BorderLine* l : {&s.borders.left, &s.borders.right, &s.borders.top, &s.borders.bottom, &s.borders.diag_down,
                          &s.borders.diag_up}) {
      *l = {static_cast<BorderStyle>(below(kBorderStyleNames.size())), color()};
    }
    s.align.h = static_cast<HAlign>(below(kHAlignNames.size()));
    s.align.v = static_cast<VAlign>(below(kVAlignNames.size()));
    s.align.wrap = coin();
    s.align.shrink = coin();
    s.align.indent = static_cast<std::uint8_t>(below(256));
    s.align.rotation = static_cast<std::int16_t>(below(65536) - 32768);
    s.num_fmt = NumFmt(text());
    s.protection = {coin(), coin()};
    // The scheme starts unset and gets a text only on a later toss, so both states occur.
    s.dxf_stated = {coin(), coin(), coin(), coin(), coin(), coin(), std::nullopt, coin()};
    if (coin()) s.dxf_stated.scheme = text();
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST(StyleRoundTrip, RandomFormatsSurviveTextAndTree) {
  Gen gen(20261215);
  for (int i = 0; i < 300; ++i) {
    const Style s = gen.style();
    const auto text = json::from_text<Style>(json::to_text(s));
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_EQ(*text, s) << debug_repr(s);
    const auto compact = json::from_text<Style>(json::to_text(s, json::Layout::Compact));
    ASSERT_TRUE(compact.has_value()) << compact.error().text();
    EXPECT_EQ(*compact, s) << debug_repr(s);
    const auto tree = json::from_tree<Style>(json::to_tree(s));
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    EXPECT_EQ(*tree, s) << debug_repr(s);
  }
}

TEST(StyleRoundTrip, RandomTablesInternConsistently) {
  Gen gen(7);
  std::vector<Style> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(gen.style());
  StyleTable table;
  std::vector<StyleId> ids;
  for (int i = 0; i < 400; ++i) {
    const Style& s = pool[gen.below(static_cast<std::uint32_t>(pool.size()))];
    const StyleId id = table.intern(s);
    EXPECT_EQ(table.get(id), s);
    ids.push_back(id);
  }
  // The extra one is the default format a new table starts with. The bound is not exact because
  // some pool entries may never be drawn.
  EXPECT_LE(table.size(), pool.size() + 1);
  auto back = json::from_text<StyleTable>(json::to_text(table));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Table equality also covers the index, and table has built its own by interning, so the loaded
  // copy needs one before the comparison.
  back->rebuild_index();
  EXPECT_EQ(*back, table);
  // A pool entry that was never drawn is appended to both tables in the same order, so the ids
  // stay in step even for new formats.
  for (const Style& s : pool) EXPECT_EQ(back->intern(s), table.intern(s));
}

}  // namespace
}  // namespace style_roundtrip_test
