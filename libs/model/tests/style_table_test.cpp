/*
 * Pins down the default style, style equality and hashing, and how a style table hands out ids.
 * Interning returns the id of an equal format or appends a new one, and deriving edits a copy of a
 * stored format and interns the result. The tests build tables in several ways because the
 * starting contents, the state of the index and the choice between duplicates depend on the
 * factory used.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "model/style/style.h"

namespace style_table_test {

namespace {

using namespace quarn_model::style;

Style bold_style() {
  Style s;
  s.font.bold = true;
  return s;
}

TEST(StyleDefaults, DefaultFormat) {
  const Style s;
  EXPECT_EQ(s.font.name, "Calibri");
  EXPECT_EQ(s.font.size, 11.0f);
  EXPECT_TRUE(s.font.minor);
  EXPECT_EQ(s.font.color, Color::automatic());
  EXPECT_EQ(s.num_fmt.code(), "General");
  EXPECT_TRUE(s.protection.locked);
  EXPECT_FALSE(s.protection.hidden);
  EXPECT_EQ(s.align.v, VAlign::Bottom);
  EXPECT_EQ(s.fill.pattern, PatternType::None);
  EXPECT_EQ(s.borders.diag_up.style, BorderStyle::None);
  EXPECT_EQ(s.dxf_stated, DxfStated{});
  EXPECT_EQ(default_style(), s);
}

// Values that look alike must still differ: charset 0 is not an unset charset, rgb(0) is not the
// automatic colour, and font names and number formats compare with case.
TEST(StyleEquality, EveryFieldCounts) {
  // Each change yields a format unequal to the default; the table stores each.
  const std::vector<void (*)(Style&)> changes = {
      [](Style& s) { s.font.name = "calibri"; },
      [](Style& s) { s.font.size = 11.5f; },
      [](Style& s) { s.font.minor = false; },
      [](Style& s) { s.font.charset = 0; },
      [](Style& s) { s.font.family = 2; },
      [](Style& s) { s.font.color = Color::theme(1, 0); },
      [](Style& s) { s.font.color = Color::rgb(0); },
      [](Style& s) { s.font.underline = Underline::Single; },
      [](Style& s) { s.font.vert = VertAlign::Subscript; },
      [](Style& s) { s.fill.fg = Color::rgb(0xFF0000); },
      [](Style& s) { s.borders.diag_up.color = Color::rgb(1); },
      [](Style& s) { s.borders.left.style = BorderStyle::Thin; },
      [](Style& s) { s.align.rotation = 45; },
      [](Style& s) { s.align.rotation = -45; },
      [](Style& s) { s.align.indent = 1; },
      [](Style& s) { s.num_fmt = NumFmt("general"); },
      [](Style& s) { s.num_fmt = NumFmt(""); },
      [](Style& s) { s.protection.hidden = true; },
      [](Style& s) { s.dxf_stated.bold = true; },
      [](Style& s) { s.dxf_stated.scheme = ""; },
      [](Style& s) { s.dxf_stated.scheme = "minor"; },
      [](Style& s) { s.dxf_stated.protection = true; },
  };
  StyleTable table;
  // Seeded with the id of the default format, so a change that interning mistook for the default
  // would fail the insert below.
  std::unordered_set<StyleId> ids{0};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Style s;
    changes[i](s);
    EXPECT_NE(s, Style{}) << "change " << i;
    const StyleId id = table.intern(s);
    EXPECT_TRUE(ids.insert(id).second) << "change " << i;
    // The second intern must find the entry just added instead of appending another.
    EXPECT_EQ(table.intern(s), id) << "change " << i;
  }
  EXPECT_EQ(table.size(), changes.size() + 1);
}

TEST(StyleEquality, EqualFormatsHashAlike) {
  Style a = bold_style();
  Style b = bold_style();
  a.num_fmt = NumFmt("0.00");
  b.num_fmt = NumFmt("0.00");  // a separate text, same bytes
  EXPECT_EQ(a, b);
  EXPECT_EQ(RecordHash{}(a), RecordHash{}(b));
  Style z = Style{};
  Style nz = Style{};
  // Positive and negative zero compare equal but differ in their bits, so a hash over the raw
  // bytes would give equal formats different hashes and break the lookup.
  z.font.size = 0.0f;
  nz.font.size = -0.0f;
  EXPECT_EQ(z, nz);
  EXPECT_EQ(RecordHash{}(z), RecordHash{}(nz));
}

TEST(StyleTable, NewTableHoldsDefaultWithIndexBuilt) {
  const StyleTable t;
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.get(0), Style{});
  EXPECT_TRUE(t.index_built());
}

TEST(StyleTable, InternFindsOrAppends) {
  StyleTable t;
  EXPECT_EQ(t.intern(Style{}), 0u);
  EXPECT_EQ(t.intern(bold_style()), 1u);
  EXPECT_EQ(t.intern(bold_style()), 1u);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.get(1), bold_style());
}

TEST(StyleTable, GetNeverFails) {
  StyleTable t = StyleTable::with_default(bold_style());
  EXPECT_EQ(t.get(0), bold_style());
  EXPECT_EQ(t.get(1), bold_style());  // id equal to the length
  EXPECT_EQ(t.get(0xFFFFFFFFu), bold_style());
  const StyleTable empty = StyleTable::from_list({});
  EXPECT_EQ(empty.get(0), Style{});
  // Compares addresses: with no format 0 to fall back on, the table returns a reference to the
  // shared default itself, not to a copy.
  EXPECT_EQ(&empty.get(7), &default_style());
}

TEST(StyleTable, EmptyListInternsAsZero) {
  StyleTable t = StyleTable::from_list({});
  // A table made from an empty list does not hold the default, so the first format interned takes
  // id 0.
  EXPECT_EQ(t.intern(bold_style()), 0u);
  EXPECT_EQ(t.get(0), bold_style());
}

TEST(StyleTable, UnbuiltIndexIsBuiltOnDemandAndDuplicatesMapToLast) {
  Style italic;
  italic.font.italic = true;
  StyleTable t = StyleTable::from_list({Style{}, bold_style(), italic, Style{}, bold_style(), italic});
  EXPECT_FALSE(t.index_built());
  // Italic sits at 2 and 5, and the index built by this call keeps the later position. The
  // default, at 0 and 3, gives 3 below for the same reason.
  EXPECT_EQ(t.intern(italic), 5u);
  EXPECT_TRUE(t.index_built());
  EXPECT_EQ(t.intern(Style{}), 3u);
  EXPECT_EQ(t.size(), 6u);
}

TEST(StyleTable, FormatsTakenAtTheirPositionsStayApart) {
  Style italic;
  italic.font.italic = true;
  // Unlike from_list, this factory builds the index at once and lets the first of several equal
  // formats win, while the later ones stay readable at their own positions.
  StyleTable t = StyleTable::with_formats({Style{}, bold_style(), Style{}, bold_style(), italic});
  EXPECT_TRUE(t.index_built());
  EXPECT_EQ(t.size(), 5u);
  EXPECT_EQ(t.get(3), bold_style());
  // An equal format gets the first of them; a new one is appended.
  EXPECT_EQ(t.intern(bold_style()), 1u);
  EXPECT_EQ(t.intern(Style{}), 0u);
  // Clearing bold on format 3 gives the default, found at 0. Adding strike to format 2 matches
  // nothing, so it is appended as 5.
  EXPECT_EQ(t.derive(3, [](Style& s) { s.font.bold = false; }), 0u);
  EXPECT_EQ(t.derive(2, [](Style& s) { s.font.strike = true; }), 5u);
  EXPECT_EQ(StyleTable::with_formats({}).intern(italic), 0u);
}

TEST(StyleTable, Derive) {
  StyleTable t;
  const StyleId bold = t.derive(0, [](Style& s) { s.font.bold = true; });
  EXPECT_EQ(bold, 1u);
  // A change that does nothing yields an equal format, so interning leads back to the same id.
  EXPECT_EQ(t.derive(bold, [](Style&) {}), bold);
  // Outside the list: starts from format 0.
  EXPECT_EQ(t.derive(99, [](Style&) {}), 0u);
  StyleTable empty = StyleTable::from_list({});
  // With nothing stored, the edit starts from the default style, which is then appended as the
  // first entry.
  EXPECT_EQ(empty.derive(5, [](Style&) {}), 0u);
  EXPECT_EQ(empty.get(0), Style{});
}

TEST(StyleTable, EqualityIncludesTheIndex) {
  StyleTable a = StyleTable::from_list({Style{}, bold_style()});
  StyleTable b = StyleTable::from_list({Style{}, bold_style()});
  EXPECT_EQ(a, b);
  b.rebuild_index();
  // Both lists are the same here; only b has its index built, and that alone makes the tables
  // unequal.
  EXPECT_NE(a, b);
  a.rebuild_index();
  EXPECT_EQ(a, b);
  StyleTable c = a;
  EXPECT_EQ(c, a);
  // The index is already built and the format already stored, so this call leaves the table as it
  // was.
  c.intern(Style{});
  EXPECT_EQ(c, a);
  Style percent;
  percent.num_fmt = NumFmt("0%");
  c.intern(percent);
  EXPECT_NE(c, a);
  EXPECT_EQ(a.size(), 2u);  // copies are independent
}

TEST(NumFmt, CopiesShareText) {
  const NumFmt a("0.00");
  const NumFmt b = a;
  // Equal addresses show that the copy refers to the same string instead of holding its own.
  EXPECT_EQ(&a.code(), &b.code());
  EXPECT_EQ(NumFmt().code(), "General");
}

}  // namespace
}  // namespace style_table_test
