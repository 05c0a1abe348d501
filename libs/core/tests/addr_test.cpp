/*
 * Pins down how cell and range references are read, printed, moved, combined and walked, and how
 * sheet names are quoted. Most tests run a table of inputs and expected results; others draw names
 * or ranges from a seeded generator and check that written text reads back unchanged. The helpers
 * cell and range build expected values through the parser itself, so a parser failure can show up
 * in tests of other operations too. Rows and columns count from 0 in the values and rows from 1 in
 * the text, and corners beyond the grid are tested on purpose.
 */
#include "core/addr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <random>
#include <ranges>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/unicode.h"

namespace quarn_core::addr {
namespace addr_test {
namespace {

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// Checked at compile time: the iterator must stay a forward iterator for standard range
// algorithms, such as the std::ranges::distance call below, to accept it.
static_assert(std::forward_iterator<RangeRef::Iter>);
static_assert(std::ranges::forward_range<RangeRef::Cells>);

// A text that does not parse is recorded as a failure and replaced by a default cell, so the
// calling test goes on without reading an empty optional. ASSERT macros cannot be used here, as
// they need a function that returns void.
CellRef cell(std::string_view a1) {
  auto c = CellRef::parse(a1);
  EXPECT_TRUE(c.has_value()) << a1;
  return c.value_or(CellRef{});
}

// Fails in the same way as cell, with a default range in place of the missing one.
RangeRef range(std::string_view a1) {
  auto r = RangeRef::parse(a1);
  EXPECT_TRUE(r.has_value()) << a1;
  return r.value_or(RangeRef{});
}

// Keeps the order of iteration, so comparing the result checks the order as well as the set of
// cells.
std::vector<std::string> cells_of(const RangeRef& r) {
  std::vector<std::string> out;
  for (CellRef c : r.iter()) out.push_back(c.a1());
  return out;
}

// The table lists the column before the row, the reverse of CellRef's braces: "$C$7" is column 2,
// row 6. What follows a valid reference comes back in rest and is no error, so "A1B" gives A1 and
// "B".
TEST(AddrParseA1Prefix, Grammar) {
  struct Case {
    std::string_view text;
    bool ok;
    uint32_t col = 0, row = 0;
    bool col_abs = false, row_abs = false;
    std::string_view rest = "";
  };
  const Case cases[] = {
      {"A1", true, 0, 0},
      {"b2", true, 1, 1},
      {"$B$2", true, 1, 1, true, true},
      {"B$2", true, 1, 1, false, true},
      {"$B2", true, 1, 1, true, false},
      {"$C$7", true, 2, 6, true, true},
      {"XFD1048576", true, kLastCol, kLastRow},
      {"xfd1048576", true, kLastCol, kLastRow},
      {"AA10", true, 26, 9},
      {"A01", true, 0, 0},
      {"A0000001", true, 0, 0},  // seven digits
      {"A00000001", false},  // eight digits
      {"A1:B2", true, 0, 0, false, false, ":B2"},
      {"A1B", true, 0, 0, false, false, "B"},
      {"A1 ", true, 0, 0, false, false, " "},
      {"A1048577", false},
      {"A0", false},
      {"A12345678", false},
      {"A01234567", false},
      {"XFE1", false},
      {"ZZZ1", false},
      {"ABCD1", false},
      {"AAAA1", false},
      {"A", false},
      {"A$", false},
      {"$", false},
      {"$$A1", false},
      {"A$$1", false},
      {"", false},
      {"1", false},
      {" A1", false},
      {"\xC3\x81" "1", false},  // Á is not an ASCII letter
      {"A\xD9\xA1", false},  // Arabic-Indic one is not an ASCII digit
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.text);
    auto p = parse_a1_prefix(t.text);
    ASSERT_EQ(p.has_value(), t.ok);
    // Refused texts have nothing more to compare; past this line p holds a value.
    if (!p) continue;
    EXPECT_EQ(p->col, t.col);
    EXPECT_EQ(p->row, t.row);
    EXPECT_EQ(p->col_abs, t.col_abs);
    EXPECT_EQ(p->row_abs, t.row_abs);
    EXPECT_EQ(p->rest, t.rest);
  }
}

// Unlike the prefix reader, this one must use up the whole text, so "B2 " and "B2:C3" are refused.
// The braces hold row, then column, both from 0.
TEST(AddrCellRef, ParseWholeText) {
  EXPECT_EQ(CellRef::parse("B2"), (CellRef{1, 1}));
  EXPECT_EQ(CellRef::parse("b2"), (CellRef{1, 1}));
  EXPECT_EQ(CellRef::parse("$B$2"), (CellRef{1, 1}));
  EXPECT_EQ(CellRef::parse("B$2"), (CellRef{1, 1}));
  EXPECT_EQ(CellRef::parse("XFD1048576"), (CellRef{kLastRow, kLastCol}));
  for (std::string_view bad : {" B2", "B2 ", "B2:C3", "Sheet1!B2", "XFE1", "A0", "A1048577", "AAAA1", "A01234567", ""}) {
    EXPECT_FALSE(CellRef::parse(bad).has_value()) << bad;
  }
}

TEST(AddrCellRef, A1Text) {
  EXPECT_EQ((CellRef{1, 1}).a1(), "B2");
  EXPECT_EQ((CellRef{0, 0}).a1(), "A1");
  EXPECT_EQ((CellRef{kLastRow, kLastCol}).a1(), "XFD1048576");
  // Outside the grid (only the JSON reader builds these): printed as they are.
  EXPECT_EQ((CellRef{kMax32, kMax32}).a1(), "MWLQKWV4294967296");
}

// The letters have no zero digit, so the lengths change at sums of powers of 26: 26 + 676 = 702
// columns have one or two letters, which makes 701 "ZZ" and 702 "AAA". Adding 17,576 gives 18278,
// the first with four.
TEST(AddrColumnLetters, Table) {
  const std::pair<uint32_t, std::string_view> cases[] = {
      {0, "A"},      {25, "Z"},      {26, "AA"},     {51, "AZ"},      {52, "BA"},
      {701, "ZZ"},   {702, "AAA"},   {16383, "XFD"}, {16384, "XFE"},  {18277, "ZZZ"},
      {18278, "AAAA"}, {kMax32, "MWLQKWV"},
  };
  for (auto [col, text] : cases) EXPECT_EQ(col_to_letters(col), text) << col;
}

TEST(AddrColumnLetters, EveryGridColumnRoundTrips) {
  for (uint32_t col = 0; col < kMaxCols; ++col) {
    std::string text = col_to_letters(col) + "1";
    // col_to_letters writes capitals; lowering them first checks that reading ignores case for
    // each column as well.
    auto p = parse_a1_prefix(unicode::ascii_lower(text));
    // ASSERT ends the test at the first bad column instead of reporting thousands.
    ASSERT_TRUE(p.has_value()) << text;
    ASSERT_EQ(p->col, col);
  }
}

// offset gives none when the target leaves the grid, while offset_clamped brings row and column
// back to the nearest edge.
TEST(AddrCellRef, Offset) {
  struct Case {
    CellRef from;
    int64_t dr, dc;
    std::optional<CellRef> moved;
    CellRef clamped;
  };
  const CellRef last{kLastRow, kLastCol};
  // The start need not lie in the grid, only the target counts: from kMax32 back by kMax32 is a
  // valid move to A1. The 64-bit extremes check that the sum is guarded against overflow before it
  // is compared with the grid.
  const Case cases[] = {
      {{0, 0}, -1, 0, std::nullopt, {0, 0}},
      {{0, 0}, -1, -1, std::nullopt, {0, 0}},
      {{0, 0}, 2, 3, CellRef{2, 3}, {2, 3}},
      {{5, 5}, -5, -5, CellRef{0, 0}, {0, 0}},
      {last, 0, 0, last, last},
      {last, 1, 1, std::nullopt, last},
      {last, 1, 0, std::nullopt, last},
      {last, 0, 1, std::nullopt, last},
      {{0, 0}, kLastRow, kLastCol, last, last},
      {{0, 0}, kMax64, kMax64, std::nullopt, last},
      {{0, 0}, kMin64, kMin64, std::nullopt, {0, 0}},
      {{kMax32, kMax32}, kMax64, kMax64, std::nullopt, last},  // sums overflow
      {{kMax32, kMax32}, 0, 0, std::nullopt, last},            // outside the grid already
      {{kMax32, kMax32}, -int64_t{kMax32}, -int64_t{kMax32}, CellRef{0, 0}, {0, 0}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << debug(t.from) << " by " << t.dr << ", " << t.dc);
    EXPECT_EQ(t.from.offset(t.dr, t.dc), t.moved);
    EXPECT_EQ(t.from.offset_clamped(t.dr, t.dc), t.clamped);
  }
}

// Cells sort by row first and then by column, so B1 comes before A2.
TEST(AddrCellRef, OrderAndHash) {
  std::vector<CellRef> v{cell("A2"), cell("B1"), cell("A1")};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<CellRef>{cell("A1"), cell("B1"), cell("A2")}));
  EXPECT_LT(cell("B1"), cell("A2"));
  // CellRef{1, 0} is A2 once more, so four entries leave three in the set; equal cells must hash
  // alike.
  std::unordered_set<CellRef> set{cell("A1"), cell("B1"), cell("A2"), CellRef{1, 0}};
  EXPECT_EQ(set.size(), 3u);
}

// Corners may come in either order, and diagonally either way: C3 with A1 and A3 with C1 both give
// A1:C3. rows and cols sort their bounds too.
TEST(AddrRangeRef, Constructors) {
  EXPECT_EQ(RangeRef::make(cell("C3"), cell("A1")), range("A1:C3"));
  EXPECT_EQ(RangeRef::make(cell("A3"), cell("C1")), range("A1:C3"));
  EXPECT_EQ(RangeRef::all().a1(), "A1:XFD1048576");
  EXPECT_EQ(RangeRef::rows(4, 0), range("1:5"));
  EXPECT_EQ(RangeRef::cols(2, 0), range("A:C"));
  EXPECT_TRUE(RangeRef::all().is_whole_rows() && RangeRef::all().is_whole_cols());
}

TEST(AddrRangeRef, ParseTable) {
  // White space is trimmed at the ends but not around the colon, and both sides must be of one
  // kind, so "A1:C" and "A:1" fail. Row numbers may have leading zeros: "0010:12" is rows 9 to 11
  // counted from 0. "1:4294967296" would wrap to row 0 if it were gathered in 32 bits.
  const std::pair<std::string_view, std::optional<RangeRef>> cases[] = {
      {"B2", RangeRef{{1, 1}, {1, 1}}},
      {" B2 ", RangeRef{{1, 1}, {1, 1}}},
      {"\u3000B2\t", RangeRef{{1, 1}, {1, 1}}},
      {"A1:C5", RangeRef{{0, 0}, {4, 2}}},
      {"C3:A1", RangeRef{{0, 0}, {2, 2}}},
      {"B5:A1", RangeRef{{0, 0}, {4, 1}}},
      {"A3:C1", RangeRef{{0, 0}, {2, 2}}},
      {"$A$1:B$2", RangeRef{{0, 0}, {1, 1}}},
      {"A:C", RangeRef{{0, 0}, {kLastRow, 2}}},
      {"$B:$B", RangeRef{{0, 1}, {kLastRow, 1}}},
      {"c:a", RangeRef{{0, 0}, {kLastRow, 2}}},
      {"$A:$C", RangeRef{{0, 0}, {kLastRow, 2}}},
      {"A:XFD", RangeRef::all()},
      {"1:5", RangeRef{{0, 0}, {4, kLastCol}}},
      {"$3:$3", RangeRef{{2, 0}, {2, kLastCol}}},
      {"$1:$3", RangeRef{{0, 0}, {2, kLastCol}}},
      {"0010:12", RangeRef{{9, 0}, {11, kLastCol}}},
      {"001:3", RangeRef{{0, 0}, {2, kLastCol}}},
      {"5:1", RangeRef{{0, 0}, {4, kLastCol}}},
      {"1:1048576", RangeRef{{0, 0}, {kLastRow, kLastCol}}},
      {"A1:XFD1048576", RangeRef::all()},
      {"0:3", std::nullopt},
      {"1:1048577", std::nullopt},
      {"1:4294967296", std::nullopt},
      {"1:99999999999999999999", std::nullopt},
      {"A:XFE", std::nullopt},
      {"A:AAAA", std::nullopt},
      {"A1 : B2", std::nullopt},
      {"A1:B2:C3", std::nullopt},
      {"Sheet1!A1", std::nullopt},
      {"A1:C", std::nullopt},
      {"A:1", std::nullopt},
      {"1:A1", std::nullopt},
      {":B2", std::nullopt},
      {"A:", std::nullopt},
      {":", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"$$A:B", std::nullopt},
      {"$:$", std::nullopt},
      {"A1:$", std::nullopt},
      {"B2 C3", std::nullopt},
      {"\xFF:\xFF", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // PrintToString escapes the ill-formed bytes and control characters that some inputs hold,
    // which keeps the failure message readable.
    EXPECT_EQ(RangeRef::parse(text), want) << testing::PrintToString(std::string(text));
  }
}

TEST(AddrRangeRef, A1Text) {
  // The shortest form is printed whatever was read: "A1:XFD1" covers a full row and prints as
  // "1:1", "B2:B2" as "B2". The full grid is both whole rows and whole columns and prints as two
  // corners.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"B5:A1", "A1:B5"},  {"A:A", "A:A"},   {"1:1", "1:1"},     {"A1:XFD1048576", "A1:XFD1048576"},
      {"A1:XFD1", "1:1"},  {"A1:A1048576", "A:A"}, {"B2", "B2"}, {"B2:B2", "B2"},
      {"3:3", "3:3"},      {"B:B", "B:B"},   {"a1:c5", "A1:C5"}, {"A2:XFD1048576", "2:1048576"},
      {"B1:XFD1048576", "B:XFD"}, {"XFD1048576", "XFD1048576"},
  };
  for (auto [text, printed] : cases) EXPECT_EQ(range(text).a1(), printed) << text;
  // Out-of-grid and inverted corners print as they are, without failing.
  EXPECT_EQ((RangeRef{{5, 5}, {0, 0}}).a1(), "F6:A1");
  // The columns span the grid, so the row form is used, again with a row number beyond 32 bits.
  EXPECT_EQ((RangeRef{{kMax32, 0}, {kMax32, kLastCol}}).a1(), "4294967296:4294967296");
}

TEST(AddrRangeRef, WrittenTextReadsBack) {
  // The fixed seed draws the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> row(0, kLastRow), col(0, kLastCol);
  // Edge cases come first: the grid, its outermost rows, columns and cells, and two ranges that
  // miss the full grid by one column or one row and must not be printed as if they covered it.
  std::vector<RangeRef> ranges{RangeRef::all(), RangeRef::rows(0, 0), RangeRef::rows(kLastRow, kLastRow),
                               RangeRef::cols(0, 0), RangeRef::cols(kLastCol, kLastCol),
                               RangeRef::cell({kLastRow, kLastCol}), RangeRef::cell({0, 0}),
                               RangeRef{{0, 0}, {kLastRow, kLastCol - 1}}, RangeRef{{1, 0}, {kLastRow, kLastCol}}};
  // A round adds five shapes: a block, whole rows, whole columns, a single cell and a strip within
  // one row.
  for (int i = 0; i < 3000; ++i) {
    CellRef a{row(rng), col(rng)};
    CellRef b{row(rng), col(rng)};
    ranges.push_back(RangeRef::make(a, b));
    ranges.push_back(RangeRef::rows(a.row, b.row));
    ranges.push_back(RangeRef::cols(a.col, b.col));
    ranges.push_back(RangeRef::cell(a));
    ranges.push_back(RangeRef::make(a, {a.row, b.col}));
  }
  for (const RangeRef& r : ranges) {
    std::string text = r.a1();
    ASSERT_EQ(RangeRef::parse(text), r) << text;
    ASSERT_EQ(text.find('$'), std::string::npos);
  }
}

TEST(AddrRangeRef, IntersectionAndUnion) {
  // Neighbours that touch without sharing a cell, such as A1:A2 and B1:B2, have no intersection.
  // The union is the smallest rectangle around both.
  EXPECT_EQ(RangeRef::intersection(range("A1:B2"), range("B2:C3")), range("B2"));
  EXPECT_EQ(RangeRef::intersection(range("A1:A2"), range("B1:B2")), std::nullopt);
  EXPECT_EQ(RangeRef::union_of(range("A1:A2"), range("B1:B2")), range("A1:B2"));
  EXPECT_EQ(RangeRef::intersection(range("A:A"), range("3:3")), range("A3"));
  EXPECT_EQ(RangeRef::intersection(range("A1:D4"), range("B2:C3")), range("B2:C3"));
  EXPECT_EQ(RangeRef::union_of(range("A1"), range("C5")), range("A1:C5"));  // covers cells in neither
  // An inverted range covers nothing: it meets nothing and adds nothing.
  const RangeRef inverted{{5, 5}, {0, 0}};
  // Both argument orders are tried, since the inverted range has to be noticed on either side.
  EXPECT_EQ(RangeRef::intersection(inverted, range("A1:J10")), std::nullopt);
  EXPECT_EQ(RangeRef::intersection(range("A1:J10"), inverted), std::nullopt);
  EXPECT_EQ(RangeRef::union_of(inverted, range("B2:C3")), range("B2:C3"));
  EXPECT_EQ(RangeRef::union_of(range("B2:C3"), inverted), range("B2:C3"));
}

TEST(AddrRangeRef, TopLeft) {
  std::vector<RangeRef> v{range("C1:D2"), range("A5:B6")};
  // Row and column are minimised apart from each other: row 1 comes from C1:D2 and column A from
  // A5:B6, so A1 lies in neither range. An empty list gives none.
  EXPECT_EQ(RangeRef::top_left(v.begin(), v.end()), cell("A1"));
  EXPECT_EQ(RangeRef::top_left(v.begin(), v.begin()), std::nullopt);
  EXPECT_EQ(RangeRef::top_left(v.begin() + 1, v.end()), cell("A5"));
}

TEST(AddrRangeRef, IterRowByRow) {
  EXPECT_EQ(cells_of(range("A1:B2")), (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  EXPECT_EQ(cells_of(range("C3:D4")), (std::vector<std::string>{"C3", "D3", "C4", "D4"}));
  EXPECT_EQ(cells_of(range("B7")), (std::vector<std::string>{"B7"}));
  RangeRef r = range("B2:D4");
  EXPECT_EQ(r.cell_count(), 9u);
  EXPECT_EQ(std::ranges::distance(r.iter()), 9);
  auto it = r.begin();
  // B2:D4 is three columns wide, so four steps from B2 go one row down and one column right, to
  // C3. Four more reach D4, the ninth and last cell.
  it += 4;
  EXPECT_EQ((*it).a1(), "C3");
  it += 4;
  EXPECT_EQ((*it).a1(), "D4");
  it += 1;
  EXPECT_EQ(it, r.end_iter());
  it = r.begin();
  it += kMax64;  // skipping past the end stops at the end
  EXPECT_EQ(it, r.end_iter());
  // Stepping on from the end must stay at the end.
  ++it;
  EXPECT_EQ(it, r.end_iter());
}

TEST(AddrRangeRef, IterWholeColumnAndGrid) {
  RangeRef col = range("C:C");
  uint64_t n = 0;
  CellRef last{};
  // Walks all 1,048,576 cells of the column one by one.
  for (CellRef c : col.iter()) {
    last = c;
    ++n;
  }
  EXPECT_EQ(n, uint64_t{kMaxRows});
  EXPECT_EQ(last, (CellRef{kLastRow, 2}));
  RangeRef all = RangeRef::all();
  EXPECT_EQ(all.cell_count(), uint64_t{kMaxRows} * kMaxCols);
  // The grid has 2^34 cells, more than 32 bits can count, so its last cell is reached by one jump
  // instead of a walk.
  auto it = all.begin();
  it += all.cell_count() - 1;
  EXPECT_EQ(*it, (CellRef{kLastRow, kLastCol}));
}

// Ranges read from JSON carry corners as written: any four numbers.
TEST(AddrRangeRef, AnyCornersAreSafe) {
  // height and width are what remains after cutting the range to the grid, and an inverted
  // direction gives 0. Columns 16380 to 20000 keep 16380 to 16383, which is 4.
  struct Case {
    RangeRef r;
    uint64_t height, width;
  };
  const Case cases[] = {
      {{{5, 5}, {0, 0}}, 0, 0},
      {{{5, 0}, {0, 9}}, 0, 10},
      {{{0, 5}, {9, 0}}, 10, 0},
      {{{0, 0}, {kMax32, kMax32}}, kMaxRows, kMaxCols},
      {{{kMax32, kMax32}, {kMax32, kMax32}}, 0, 0},
      {{{kMax32, kMax32}, {0, 0}}, 0, 0},
      {{{kLastRow, kLastCol}, {kMax32, kMax32}}, 1, 1},
      {{{kMaxRows, kMaxCols}, {kMax32, kMax32}}, 0, 0},
      {{{0, 16380}, {2, 20000}}, 3, 4},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(debug(t.r));
    EXPECT_EQ(t.r.height(), t.height);
    EXPECT_EQ(t.r.width(), t.width);
    EXPECT_EQ(t.r.cell_count(), t.height * t.width);
    uint64_t n = 0;
    // The limit of 64 steps keeps the case that covers the full grid from being walked to its end.
    for (auto it = t.r.begin(); it != t.r.end_iter() && n < 64; ++it, ++n) {
      CellRef c = *it;
      EXPECT_LE(c.row, kLastRow);
      EXPECT_LE(c.col, kLastCol);
      EXPECT_TRUE(t.r.contains(c));
    }
    // The jump tests the far end, which the limited walk above may not reach. Subtracting 1 is
    // fine here because the count is not 0.
    if (t.r.cell_count() > 0) {
      auto it = t.r.begin();
      it += t.r.cell_count() - 1;
      EXPECT_LE((*it).row, kLastRow);
      EXPECT_LE((*it).col, kLastCol);
    } else {
      // A range without cells must start at its end, or the loops over it would yield a cell.
      EXPECT_EQ(t.r.begin(), t.r.end_iter());
    }
    (void)t.r.a1();
    (void)category_levels(t.r, std::nullopt);
    (void)category_levels(range("A1:B2"), t.r);
  }
  // Only columns 16382 and 16383, XFC and XFD, lie within the grid, so each row yields two cells.
  EXPECT_EQ(cells_of(RangeRef{{0, 16382}, {1, 20000}}), (std::vector<std::string>{"XFC1", "XFD1", "XFC2", "XFD2"}));
}

TEST(AddrCategoryLevels, Table) {
  struct Case {
    std::string_view source;
    std::optional<std::string_view> plot;
    // The count is paired with true for series in columns, false for series in rows; none means
    // that no levels are found.
    std::optional<std::pair<uint32_t, bool>> want;
  };
  // Without a plot range the shape of the source decides: A1:D10 is taller than wide and gives 4 -
  // 1 = 3 from its columns, A1:J3 is wide and gives 3 - 1 = 2 from its rows. A plot range takes
  // over that decision but not the counting. Single cells, whole columns and whole rows give none.
  const Case cases[] = {
      {"A1:D10", std::nullopt, std::pair{3u, true}},
      {"A1:B10", std::nullopt, std::pair{1u, true}},
      {"A1:C10", std::nullopt, std::pair{2u, true}},
      {"A1:A10", std::nullopt, std::nullopt},
      {"A1:J2", std::nullopt, std::pair{1u, false}},
      {"A1:J3", std::nullopt, std::pair{2u, false}},
      {"A1:D4", std::nullopt, std::pair{3u, true}},  // square: series in columns
      {"A1", std::nullopt, std::nullopt},
      {"A:D", std::nullopt, std::nullopt},
      {"1:4", std::nullopt, std::nullopt},
      {"A1:D10", "B1:D2", std::pair{3u, false}},  // plot wider than tall: series in rows, n = 10
      {"A1:D2", "B1:B9", std::pair{3u, true}},
      {"A1:B2", "A1:J1", std::pair{1u, false}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.source);
    std::optional<RangeRef> plot;
    if (t.plot) plot = range(*t.plot);
    EXPECT_EQ(category_levels(range(t.source), plot), t.want);
  }
}

TEST(AddrDebug, Texts) {
  // The debug text shows the stored numbers, counted from 0, unlike a1().
  EXPECT_EQ(debug(CellRef{1, 2}), "CellRef { row: 1, col: 2 }");
  EXPECT_EQ(debug(range("A1:C5")), "RangeRef { start: CellRef { row: 0, col: 0 }, end: CellRef { row: 4, col: 2 } }");
  std::vector<RangeRef> v{range("A1"), range("B2")};
  EXPECT_EQ(debug(v),
            "[RangeRef { start: CellRef { row: 0, col: 0 }, end: CellRef { row: 0, col: 0 } }, "
            "RangeRef { start: CellRef { row: 1, col: 1 }, end: CellRef { row: 1, col: 1 } }]");
  EXPECT_EQ(debug(std::span<const RangeRef>{}), "[]");
}

TEST(AddrSheetNames, NeedsQuotes) {
  // A name needs quotes when it could be read as something else: a cell inside the grid, an R1C1
  // reference, a logical or a number. "XFE1" and "A0" are no cells, so they stay bare. Letters and
  // digits of other scripts are allowed, but spaces, most punctuation and ill-formed bytes are
  // not.
  const std::pair<std::string_view, bool> cases[] = {
      {"Sheet1", false}, {"Sheet_1.old", false}, {"_x", false}, {"Données", false}, {"Итоги", false},
      {"XFE1", false},   {"A0", false},          {"Rx", false}, {"R1C1X", false},   {"CR", false},
      {"ABCD1", false},  {"TRUEX", false},       {"中文", false}, {"x٣", false},      {"Ⅻ", false},
      {"My Sheet", true}, {"2024", true},  {".hidden", true}, {"Q1-Q2", true}, {"A1", true},
      {"xfd1048576", true}, {"AB12", true}, {"$A$1", true}, {"R1C1", true}, {"RC", true},
      {"C", true},  {"R", true},  {"R1", true},  {"C12", true},  {"R12C", true}, {"RC3", true},
      {"r2c3", true}, {"true", true}, {"False", true}, {"", true}, {"a'b", true}, {"a!b", true},
      {"a$", true}, {"a(b", true}, {"a&b", true}, {"€", true}, {"a\u00A0b", true}, {"a\u200Bb", true},
      {"٣x", false},  // only ASCII digits count as a leading digit
      {"\xFF", true}, {"ab\xC3", true}, {"e\xCC\x81", true},  // invalid UTF-8; a combining mark
  };
  for (auto [name, quoted] : cases) {
    EXPECT_EQ(sheet_needs_quotes(name), quoted) << testing::PrintToString(std::string(name));
  }
}

TEST(AddrSheetNames, QuoteTable) {
  // Quotes inside the name are doubled and a pair is put around it, so a name of two quotes
  // becomes 4 + 2 = 6.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Sheet1", "Sheet1"},      {"Données", "Données"},     {"XFE1", "XFE1"},     {"My Sheet", "'My Sheet'"},
      {"2024", "'2024'"},        {".hidden", "'.hidden'"},    {"Q1-Q2", "'Q1-Q2'"}, {"A1", "'A1'"},
      {"R1C1", "'R1C1'"},        {"RC", "'RC'"},              {"C", "'C'"},         {"true", "'true'"},
      {"False", "'False'"},      {"", "''"},                  {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},          {"A!B", "'A!B'"},
  };
  for (auto [name, text] : cases) EXPECT_EQ(quote_sheet(name), text) << name;
}

TEST(AddrSheetNames, UnquoteTable) {
  // White space outside the quotes goes and white space inside stays. Quotes are removed only as a
  // pair around the text, so "'abc" is unchanged. Inside, two quotes become one and a single one
  // is kept: "'a'''''" holds four after the a and gives two.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"'O''Brien'", "O'Brien"}, {" 'My Sheet' ", "My Sheet"}, {"''", ""},       {"'", "'"},
      {"Sheet1", "Sheet1"},      {" Sheet1\t", "Sheet1"},      {"'a'b'", "a'b"},  {"'a'''", "a'"}, {"'a'''''", "a''"},
      {"'abc", "'abc"},          {"abc'", "abc'"},             {"''''", "'"},     {"", ""},
      {"\u3000'x'\u3000", "x"},  {"' x '", " x "},
  };
  for (auto [text, name] : cases) EXPECT_EQ(unquote_sheet(text), name) << text;
}

TEST(AddrSheetNames, Split) {
  struct Case {
    std::string_view text;
    std::optional<std::string> sheet;
    std::string_view rest;
  };
  // No "!" gives no sheet at all, while a leading "!" gives a sheet with an empty name. The name
  // is trimmed but the rest is returned with its spaces.
  const Case cases[] = {
      {"'My Sheet'!A1:B2", "My Sheet", "A1:B2"},
      {"Sheet2!A1:C3", "Sheet2", "A1:C3"},
      {"A1", std::nullopt, "A1"},
      {"!A1", "", "A1"},
      {"Sheet1!", "Sheet1", ""},
      {"'A!B'!C3", "A!B", "C3"},
      {"'O''Brien'!B2", "O'Brien", "B2"},
      {" Sheet1 ! A1 ", "Sheet1", " A1 "},
      {"", std::nullopt, ""},
  };
  for (const Case& t : cases) {
    SheetSplit s = split_sheet(t.text);
    EXPECT_EQ(s.sheet, t.sheet) << t.text;
    EXPECT_EQ(s.rest, t.rest) << t.text;
  }
}

TEST(AddrSheetNames, QuotingRoundTrips) {
  // Fixed names that are hard to quote: empty, blank, made of quotes, shaped like references,
  // ill-formed, or holding a null byte, which needs the explicit length.
  std::vector<std::string> names{"Sheet1", "", "'", "''", "' '", " ", "  x  ", "O'Brien", "A1", "RC", "true",
                                 "Données", "Итоги", "中文 表", "😀", "\u3000", "a\u00A0", "'x'", "x!y", "!",
                                 "\xFF", "\xC3", "a\xE2\x82", "\xED\xA0\x80", std::string("a\0b", 3)};
  // Random names from pieces that matter for quoting, including ill-formed bytes.
  const std::string_view pieces[] = {"a", "Z", "1", "0", ".", "_", "'", "''", "!", " ", "\t", "\u00A0",
                                     "\u3000", "é", "Ж", "€", "٣", "\xFF", "\xC3", "\xE2\x82", "R", "C", "$", ":"};
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 8);
  for (int i = 0; i < 5000; ++i) {
    std::string n;
    // Joins up to eight pieces; a length of 0 gives the empty name.
    for (int k = len(rng); k > 0; --k) n += pieces[pick(rng)];
    names.push_back(n);
  }
  for (const std::string& n : names) {
    SCOPED_TRACE(testing::PrintToString(n));
    std::string q = quote_sheet(n);
    ASSERT_EQ(unquote_sheet(q), n);
    // A full reference must split at the "!" added here, even when the name itself contains "!" or
    // quotes.
    std::string ref = q + "!A1";
    SheetSplit s = split_sheet(ref);
    ASSERT_EQ(s.sheet, n);
    ASSERT_EQ(s.rest, "A1");
    // A name that needs no quotes must come out unchanged, and ill-formed UTF-8 must not count as
    // such a name.
    if (!sheet_needs_quotes(n)) {
      ASSERT_EQ(q, n);
      ASSERT_TRUE(unicode::valid_utf8(n));
    }
  }
}

TEST(AddrLongInputs, NeverCrash) {
  // About a million bytes, enough to expose recursion per character or a number that overflows
  // while it is gathered.
  const std::size_t big = 1 << 20;
  std::string letters(big, 'A');
  std::string digits(big, '9');
  std::string zeros = std::string(big, '0') + "1";
  std::string quotes(big, '\'');
  std::string junk(big, '\xFF');
  EXPECT_FALSE(parse_a1_prefix(letters + "1").has_value());
  EXPECT_FALSE(parse_a1_prefix("A" + digits).has_value());
  EXPECT_FALSE(RangeRef::parse(letters).has_value());
  EXPECT_FALSE(RangeRef::parse("1:" + digits).has_value());
  // Rows in a range take any number of leading zeros, unlike a cell reference, which stops at
  // seven digits.
  EXPECT_EQ(RangeRef::parse(zeros + ":" + zeros), RangeRef::rows(0, 0));
  EXPECT_FALSE(RangeRef::parse(junk).has_value());
  EXPECT_FALSE(RangeRef::parse(std::string(big, ':')).has_value());
  // The worst case for doubling: each of the quotes is written twice and must be halved again on
  // reading.
  EXPECT_EQ(unquote_sheet(quote_sheet(quotes)), quotes);
  EXPECT_EQ(unquote_sheet(quote_sheet(junk)), junk);
  EXPECT_TRUE(sheet_needs_quotes(junk));
  // Too many letters for a column, so the name cannot be taken for a reference and stays bare.
  EXPECT_FALSE(sheet_needs_quotes(letters));
  // Still has the form of a row reference, although the number is far beyond the grid.
  EXPECT_TRUE(sheet_needs_quotes("R" + digits));
  // An empty rest shows that the split is made at the last "!"; splitting at the first would leave
  // the others behind.
  EXPECT_EQ(split_sheet(std::string(big, '!')).rest, "");
}

}  // namespace
}  // namespace addr_test
}  // namespace quarn_core::addr
