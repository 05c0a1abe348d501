// Rows and cells of sheetData, read one row element at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/python.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/ooxml/sheet_read/row_blocks.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/tests/row_read_support.h"

namespace quarn_xlsx::sheet_read {
namespace sheet_rows_test {

using quarn_core::CellError;
using quarn_core::DateSystem;
using quarn_core::Value;

// Drives sheetData through the row reader and checks the cells, rows, warnings and counters that
// come out. XML events go to a RowReader, which fills a Sheet and a RowState, and finish_rows then
// completes the sheet from that state. Some tests compare literals with fixed values; others
// generate input and compare with a slower, plainer way to the same answer: a formula parsed
// alone, a walk over a list, a read event by event. The generators start from fixed seeds so that
// a failure can be repeated. The helper here makes a zip without workbook parts, for contexts that
// need a package but not its content.
std::string no_parts() { return testing::zip_of({{"x", "y"}}); }

// bytes must stay above ctx, whose initialiser opens it. Tests set shared strings and styles in
// ctx before calling rows, because cells are resolved against them while they are read.
struct Rows : ::testing::Test {
  std::string bytes = no_parts();
  read::ImportContext ctx{*Package::open(bytes)};
  Sheet sheet{"S"};
  RowState state;

  // finish_rows has to follow the last event and come before any check, since some of the work,
  // such as clearing array members, depends on the whole sheet. ASSERT_TRUE leaves only this
  // function: after a failed parse the test itself goes on, with an unfinished sheet.
  void rows(std::string_view xml) {
    RowReader reader(ctx, sheet, state);
    constexpr std::string_view kWatch[] = {"row"};
    auto root = xml::parse_events(fmt::format("<sheetData>{}</sheetData>", xml), kWatch, reader);
    ASSERT_TRUE(root.has_value());
    finish_rows(sheet, state);
  }
  // Null for an address that does not parse as well as for a cell that is not stored, so a typing
  // error in a test looks like a missing cell.
  const quarn_model::Cell* at(std::string_view a1) {
    auto c = CellRef::parse(a1);
    return c ? sheet.cells.get(c->row, c->col) : nullptr;
  }
  // A missing cell reads as an empty value here. Tests that need to tell "not stored" from "stored
  // but empty" use at instead.
  Value value(std::string_view a1) {
    const auto* c = at(a1);
    return c ? c->value : Value();
  }
  std::string formula(std::string_view a1) {
    const auto* c = at(a1);
    return c && c->formula ? c->formula->text_at(*CellRef::parse(a1)) : std::string("<none>");
  }
  const std::vector<std::string>& warnings() { return ctx.report.warnings(); }
};

TEST_F(Rows, ValuesByType) {
  ctx.shared_strings = {Value::text("zero"), Value::text("one")};
  // Blanks around a number or a boolean are trimmed, but those of a "str" value are kept. The
  // boolean "True" does not count as true. Error names match in any case, and an unknown one
  // becomes #VALUE!. Inline text joins its runs and leaves out the phonetic rPh part.
  rows(R"(<row r="1">
    <c r="A1"><v> 1.5 </v></c>
    <c r="B1" t="n"><v>-0</v></c>
    <c r="C1" t="b"><v>True</v></c>
    <c r="D1" t="b"><v> 1 </v></c>
    <c r="E1" t="e"><v>#div/0!</v></c>
    <c r="F1" t="e"><v>oops</v></c>
    <c r="G1" t="s"><v>+1</v></c>
    <c r="H1" t="s"><v>-1</v></c>
    <c r="I1" t="str"><v> a_x000D_b </v></c>
    <c r="J1" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r><rPh sb="0" eb="1"><t>x</t></rPh></is></c>
    <c r="K1" t="inlineStr"><v>v_x0041_</v></c>
    <c r="L1" t="d"><v>2024-03-01T12:00:00Z</v></c>
    <c r="M1" t="d"><v></v></c>
    <c r="N1"><v></v></c>
    <c r="O1" t="b"/>
  </row>)");
  EXPECT_EQ(value("A1"), Value::number(1.5));
  // The sign bit is checked because -0.0 equals 0.0, so a plain comparison would not show that the
  // sign is gone.
  EXPECT_FALSE(std::signbit(value("B1").as_number()));
  EXPECT_EQ(value("C1"), Value::boolean(false));
  EXPECT_EQ(value("D1"), Value::boolean(true));
  EXPECT_EQ(value("E1"), Value::error(CellError::Div0));
  EXPECT_EQ(value("F1"), Value::error(CellError::Value));
  EXPECT_EQ(value("G1"), Value::text("one"));
  // A negative index stores no cell and gives no warning, unlike an index past the end of the
  // list, which the next test covers.
  EXPECT_EQ(at("H1"), nullptr);
  EXPECT_EQ(value("I1"), Value::text(" a\rb "));
  EXPECT_EQ(value("J1"), Value::text("ab"));
  EXPECT_EQ(value("K1"), Value::text("vA"));
  // 2024-03-01 is day 45352, and noon adds half a day.
  EXPECT_EQ(value("L1"), Value::number(45352.5));
  // An empty value means day 0 for a date cell but no cell at all for a plain one, as N1 shows.
  EXPECT_EQ(value("M1"), Value::number(0));
  EXPECT_EQ(at("N1"), nullptr);
  EXPECT_EQ(at("O1"), nullptr);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Rows, WarningsOncePerImport) {
  ctx.shared_strings = {Value::text("only")};
  // Without r the cells take columns A to E in turn, and a cell that is dropped for its value
  // still uses up its column: the only one kept sits in E1. Two numbers fail, infinity and NaN,
  // yet they share one warning.
  rows(R"(<row><c><v>inf</v></c><c><v>NaN</v></c><c t="s"><v>1</v></c><c t="d"><v>2024-13-01</v></c>
          <c t="d"><v> </v></c></row>)");
  EXPECT_EQ(sheet.cells.len(), 1u);  // a blank date is day 0
  EXPECT_EQ(value("E1"), Value::number(0));
  EXPECT_EQ(warnings(), (std::vector<std::string>{"some numeric cells could not be read",
                                                  "some cells refer to missing shared strings",
                                                  "some date cells could not be read"}));
}

TEST_F(Rows, PositionsAndDroppedRows) {
  // A row without r follows the last one, so the third element is row 11. The fourth would be row
  // 12, but its cell names c7 and goes there. In row 3 the cell after XFD has no column left.
  rows(R"(<row r="0"><c><v>1</v></c></row>
          <row r="10"><c r="C10"><v>1</v></c><c><v>2</v></c><c r="A1x"><v>3</v></c><c><v>4</v></c></row>
          <row><c><v>5</v></c></row>
          <row><c r="c7"><v>6</v></c></row>
          <row r="1048577"/>
          <row r="3"><c r="XFD3"><v>7</v></c><c><v>8</v></c></row>)");
  EXPECT_EQ(value("C10"), Value::number(1));
  EXPECT_EQ(value("D10"), Value::number(2));
  EXPECT_EQ(value("E10"), Value::number(4));  // the unreadable cell does not move the column on
  EXPECT_EQ(value("A11"), Value::number(5));
  EXPECT_EQ(value("C7"), Value::number(6));   // the cell's own address wins over the row's
  EXPECT_EQ(value("XFD3"), Value::number(7));
  EXPECT_EQ(sheet.cells.len(), 6u);
  EXPECT_EQ(state.dropped, 4u);  // r=0, A1x, r=1048577, the cell past XFD
  // Counts row elements, the two with an unusable number included.
  EXPECT_EQ(state.rows_seen, 6u);
}

// A row's `r` in every spelling: the plain ` r="n"` alone and the others
// the attribute walk reads; an unreadable one leaves the row after the last.
TEST(RowNumbers, ReadAsTheAttributeWalkReadsThem) {
  const struct {
    std::string_view attrs;
    std::string_view cell;
  } cases[] = {{R"( r="7")", "A7"},         {R"( r="007")", "A7"},        {R"( r=" 7 ")", "A7"},
               {R"( r='7')", "A7"},         {R"( r="+7")", "A7"},         {R"(  r="7")", "A7"},
               {R"( r="7" spans="1:2")", "A7"}, {R"( spans="1:2" r="7")", "A7"}, {R"( r="7" r="8")", "A7"},
               {R"( x:r="7")", "A7"},       {R"( r="7x")", "A3"},         {R"( r="")", "A3"},
               {R"( r="4294967303")", "A3"}, {R"( r="&#55;")", "A7"},      {R"( r="1048577")", ""}};
  // The document opens with row 2, so A3 is what "the row after the last" looks like. 4294967303
  // is 2 to the 32nd plus 7: a number that wrapped round would land in row 7, not in row 3. Of two
  // r attributes the first counts, and a prefix on the name is ignored. 1048577 can be read but is
  // off the grid, so its row is dropped rather than moved.
  for (const auto& c : cases) {
    std::string bytes = no_parts();
    read::ImportContext ctx{*Package::open(bytes)};
    Sheet sheet{"S"};
    RowState state;
    RowReader reader(ctx, sheet, state);
    constexpr std::string_view kWatch[] = {"row"};
    const std::string doc = fmt::format(R"(<sheetData><row r="2"/><row{}><c><v>1</v></c></row></sheetData>)", c.attrs);
    ASSERT_TRUE(xml::parse_events(doc, kWatch, reader).has_value()) << c.attrs;
    finish_rows(sheet, state);
    // An empty expected address does not parse, which here stands for no cell at all.
    const auto want = CellRef::parse(c.cell);
    EXPECT_EQ(sheet.cells.len(), want ? 1u : 0u) << c.attrs;
    if (want) {
      EXPECT_NE(sheet.cells.get(want->row, want->col), nullptr) << c.attrs;
    }
  }
}

// Rows in order are gathered band by band; a row of an earlier band
// between two rows of one band, and a cell out of order, keep every cell.
// Cell positions in every spelling a file may hold (case, "$", leading
// zeros, white space, too many letters or digits, past the grid) land where
// the address parser puts them, or are dropped where it refuses them.
TEST_F(Rows, PositionsReadAsTheAddressParserReadsThem) {
  std::mt19937 rng(1040);
  auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
  std::string xml;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> want;
  std::uint64_t refused = 0;
  // Each round builds one address from an optional blank or "$", one to four letters, an optional
  // "$", one to eight digits and an optional blank. One row per address keeps the rounds apart,
  // and k serves as the value, so a cell that lands in the wrong place shows which address it came
  // from.
  for (int k = 0; k < 3000; ++k) {
    std::string r;
    if (rng() % 8 == 0) r += pick(" $");
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) r += pick(rng() % 8 ? "ABCXYZQF" : "abxz");
    if (rng() % 8 == 0) r += '$';
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) r += pick(rng() % 8 ? "1234567890" : "0 ");
    if (rng() % 10 == 0) r += pick(" \t");
    xml += fmt::format("<row><c r=\"{}\"><v>{}</v></c></row>", r, k);
    // The expected position comes from the address parser, run on trimmed text and accepted only
    // if nothing is left over. Two spellings can name the same cell; the later value then replaces
    // the earlier, as it must in the sheet.
    auto p = quarn_core::addr::parse_a1_prefix(quarn_core::unicode::trim(r));
    if (p && p->rest.empty()) want[{p->row, p->col}] = k;
    else ++refused;
  }
  rows(xml);
  // Makes sure the generator still gives plenty of both kinds; without this a change to it could
  // leave the test checking almost nothing.
  ASSERT_GT(want.size(), 500u);
  ASSERT_GT(refused, 300u);
  EXPECT_EQ(sheet.cells.len(), want.size());
  for (const auto& [at, k] : want) {
    const auto* c = sheet.cells.get(at.first, at.second);
    ASSERT_NE(c, nullptr) << at.first << "," << at.second;
    EXPECT_EQ(c->value, Value::number(k));
  }
}

TEST_F(Rows, BandsGatheredWhole) {
  std::string xml;
  std::size_t want = 0;
  // Two cells in each of 130 rows give 260, and the five single cells added below make 265. The
  // second cell has no address, so it takes column B.
  for (int r = 1; r <= 130; ++r, want += 2)
    xml += fmt::format(R"(<row r="{0}"><c><v>{0}</v></c><c><v>-{0}</v></c></row>)", r);
  // Row 5 comes back between rows 140 and 141 with a height but no cell, and the next line brings
  // row 2 back with a new cell after row 200. A2 and B2 were read long before, so C2 has to join
  // them without replacing either.
  xml += R"(<row r="140"><c><v>140</v></c></row><row r="5" ht="30"/><row r="141"><c r="B141"><v>141</v></c></row>)";
  xml += R"(<row r="200"><c r="C200"><v>200</v></c></row><row r="2"><c r="C2"><v>2.5</v></c></row>)";
  xml += R"(<row r="201"><c r="A201"><v>201</v></c></row>)";
  want += 5;
  rows(xml);
  for (int r = 1; r <= 130; ++r) {
    EXPECT_EQ(value(fmt::format("A{}", r)), Value::number(r)) << r;
    EXPECT_EQ(value(fmt::format("B{}", r)), Value::number(-r)) << r;
  }
  EXPECT_EQ(value("A140"), Value::number(140));
  EXPECT_EQ(value("B141"), Value::number(141));
  EXPECT_EQ(value("C200"), Value::number(200));
  EXPECT_EQ(value("C2"), Value::number(2.5));
  EXPECT_EQ(value("A201"), Value::number(201));
  EXPECT_EQ(sheet.cells.len(), want);
  std::size_t seen = 0;
  quarn_core::CellRef last{0, 0};
  // Cells must come out in strictly rising order, by row and then column. That shows that the late
  // C2 was put in its place rather than at the end, and that no cell is stored twice.
  for (auto item : sheet.cells.iter()) {
    if (seen > 0) {
      EXPECT_TRUE(item.pos.row > last.row || (item.pos.row == last.row && item.pos.col > last.col));
    }
    last = item.pos;
    ++seen;
  }
  EXPECT_EQ(seen, want);
}

TEST_F(Rows, RowInformation) {
  ctx.xf_styles = {0, 3};
  // A height of 15 points is the default, 20 pixels, so it is recorded only where customHeight
  // marks it. 500 points are held to 409.5, or 546 pixels, and 0 is kept even without the mark.
  // The outline level stops at 7. A style counts only together with customFormat.
  rows(R"(<row r="1" ht="15" customHeight="1"/>
          <row r="2" ht="15"/>
          <row r="3" ht="500" customHeight="true"/>
          <row r="4" ht="0"/>
          <row r="5" outlineLevel="9" hidden="1" collapsed="1"/>
          <row r="6" s="1"/>
          <row r="7" s="1" customFormat="1"/>
          <row r="8" s="5" customFormat="1"/>
          <row r="9" ht="x" customHeight="1"/>)");
  // Asks find before get, so that a row without a record can be told from one that holds default
  // values.
  auto row = [&](std::uint32_t r) { return sheet.rows.find(r) ? std::optional(sheet.rows.get(r)) : std::nullopt; };
  ASSERT_TRUE(row(0));
  EXPECT_EQ(row(0)->size, 20.0f);
  EXPECT_TRUE(row(0)->custom);
  EXPECT_FALSE(row(1));
  EXPECT_EQ(row(2)->size, 546.0f);
  EXPECT_EQ(row(3)->size, 0.0f);
  EXPECT_FALSE(row(3)->custom);
  EXPECT_EQ(row(4)->outline, 7);
  EXPECT_TRUE(row(4)->hidden && row(4)->collapsed);
  EXPECT_FALSE(row(5));
  EXPECT_EQ(row(6)->style, 3u);
  // Style 5 is past the end of the list: the row still gets its record, with the plain style 0.
  // The unreadable height of row 9 leaves no record.
  EXPECT_EQ(row(7)->style, 0u);
  EXPECT_FALSE(row(8));
}

TEST_F(Rows, SharedFormulas) {
  // Group 9 and the cell without si have no master, so they keep their cached values. The ref of a
  // master does not limit its group: A3 and A5 lie outside B2:B5 and still follow it. The master
  // in C2 does not parse, so its follower in D3 repeats the text unshifted.
  rows(R"(<row r="1"><c r="A1"><f t="shared" si="9"/><v>7</v></c></row>
          <row r="2"><c r="B2"><f t="shared" si="0" ref="B2:B5">A1+$A$1</f><v>1</v></c>
                     <c r="C2"><f t="shared" si="1">SUM(1,</f><v>2</v></c></row>
          <row r="3"><c r="A3"><f t="shared" si="0"/><v>3</v></c><c r="D3"><f t="shared" si="1"/></c></row>
          <row r="5"><c r="B5"><f t="shared" si="0"/><v>4</v></c><c r="A5"><f t="shared" si="0"/></c></row>
          <row r="6"><c r="A6"><f t="shared"/><v>9</v></c></row>)");
  EXPECT_EQ(formula("A1"), "<none>");
  EXPECT_EQ(value("A1"), Value::number(7));
  EXPECT_EQ(formula("B2"), "A1+$A$1");
  // Three rows below the master, the relative A1 becomes A4 while $A$1 stays.
  EXPECT_EQ(formula("B5"), "A4+$A$1");
  EXPECT_EQ(formula("A5"), "#REF!+$A$1");  // moved off the grid to the left
  EXPECT_EQ(formula("A3"), "#REF!+$A$1");
  EXPECT_EQ(formula("C2"), "SUM(1,");  // unparsable master kept as written
  EXPECT_EQ(formula("D3"), "SUM(1,");
  EXPECT_EQ(formula("A6"), "<none>");
  EXPECT_EQ(value("A6"), Value::number(9));
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"a shared formula refers to a missing master cell; kept the cached value"}));
}

// Formulas of their own down a column: one of the same shape as the one
// above it shares that tree, and reads exactly as its own parse.
TEST_F(Rows, FormulasDownAColumnReadAsTheirOwnParse) {
  // Neighbouring entries alternate between keeping the shape of the one above and breaking it. Row
  // 2 repeats row 1 moved down by one, row 4 turns the reference absolute, and the second "A14+1"
  // has the text of its neighbour but, one row lower, points elsewhere relative to its cell.
  const std::string_view texts[] = {
      "A1*2+1", "A2*2+1", "A3*2+1", "$A$4*2+1", "a5*2+1", "\"A6\"&A6", "\"A6\"&A7", "SUM(A$1:A8)",
      "SUM(A$1:A9)", "SUM(A:A)", "SUM(A:A)", "Other!A12+Rate", "Other!A13+Rate", "A14+1", "A14+1", "IF(A16>0,B15,)",
      // File spellings the reader respells, down a column too.
      "=A17+1", "_xlfn.CONCAT(A18,\"x\")", "_xlfn.CONCAT(A19,\"x\")", "_xlfn.LET(_xlpm.x,A20,_xlpm.x+1)",
      "_xlfn.LET(_xlpm.x,A21,_xlpm.x+1)", "A22+1", "A23+1",
  };
  std::string xml;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    // A second column in between, so each column keeps its own formula.
    xml += fmt::format(R"(<row r="{0}"><c r="B{0}"><f>{1}</f></c><c r="C{0}"><f>B{0}-1</f></c></row>)", i + 1,
                       xml::esc(texts[i]));
  }
  rows(xml);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    // The expected formula is made from the file's spelling by itself, with no neighbours to share
    // with, so it cannot repeat a mistake made in sharing.
    const quarn_model::Formula own = quarn_model::Formula::make(fmla::from_file(texts[i]));
    for (const std::string col : {"B", "C"}) {
      const std::string a1 = fmt::format("{}{}", col, i + 1);
      const auto* c = at(a1);
      const CellRef pos = *CellRef::parse(a1);
      ASSERT_TRUE(c && c->formula) << a1;
      const quarn_model::Formula want = col == "B" ? own : quarn_model::Formula::make(fmt::format("B{}-1", i + 1));
      EXPECT_EQ(c->formula->text_at(pos), want.text_at(pos)) << a1;
      ASSERT_TRUE(c->formula->held_tree() && want.held_tree()) << a1;
      // expr_arc gives the tree as this cell reads it. The tree held in a shared record may stand
      // for another cell, so it is only checked for being there.
      EXPECT_EQ(*c->formula->expr_arc(pos), *want.held_tree()) << a1;
    }
  }
  // Both columns run down in one shape from row 1 on (B to row 3): their
  // later cells hold the first cell's formula placed, one record.
  EXPECT_TRUE(at("C23")->formula.same(at("C2")->formula));
  EXPECT_TRUE(at("B3")->formula.same(at("B2")->formula));
  EXPECT_TRUE(at("B2")->formula->is_placed());
  EXPECT_FALSE(at("B1")->formula->is_placed());
}

// Formulas of their own over random columns of one shape, some cells
// spelled otherwise (lower case, a leading zero, another constant, a
// function the file spells with a prefix) or pointing elsewhere: every
// cell reads as its own text parsed alone, whether it shares a tree.
TEST_F(Rows, FormulasDownColumnsReadAsEachParsedAlone) {
  // Each "@" is a slot for a generated reference. The rest is fixed text chosen to look like
  // references without being one, such as "A1" inside a string, or to be references that are not
  // slots, such as C:C.
  const std::string_view patterns[] = {
      "@*2+1",          "SUM(@:@)",         "IF(@>0,\"A1\",@&\"B$2\")", "Sheet2!@+'My Sheet'!@",
      "SUM(C:C)+@",     "Rate*@+R1C1",      "Tbl[Col]+@",                 "\"it's @\"&@",
      "@:@ @:@",        "-@^2%",            "SUM(@,@)/COUNT(@:@)",        "_xlfn.CONCAT(@,\"x\")",
      "VLOOKUP(@,$A$1:$B$9,2,FALSE)",
  };
  std::mt19937 rng(9191);
  constexpr std::uint32_t kCols = 10;
  // One reference slot, fixed for its column. A relative part counts from the cell itself, an
  // absolute one from column 3 or row 6. With dc -2, dr -1 and both parts relative, the cell in
  // column 4 and row 10 points to column 2, row 9, both counted from 0.
  struct Part {
    bool col_abs, row_abs;
    std::int64_t dc, dr;
  };
  std::vector<std::string_view> pattern(kCols);
  std::vector<std::vector<Part>> parts(kCols);
  for (std::uint32_t col = 0; col < kCols; ++col) {
    pattern[col] = patterns[rng() % std::size(patterns)];
    for (char ch : pattern[col])
      if (ch == '@')
        parts[col].push_back(Part{rng() % 3 == 0, rng() % 3 == 0, static_cast<std::int64_t>(rng() % 7) - 3,
                                  static_cast<std::int64_t>(rng() % 9) - 6});
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> written;
  std::string xml;
  for (std::uint32_t row = 0; row < 60; ++row) {
    xml += fmt::format(R"(<row r="{}">)", row + 1);
    for (std::uint32_t col = 0; col < kCols; ++col) {
      std::string text;
      std::size_t n = 0;
      bool off_grid = false;
      // Now and then a cell points one row further than its column does.
      const std::int64_t stray = rng() % 10 == 0 ? 1 : 0;
      for (char ch : pattern[col]) {
        if (ch != '@') {
          text += ch;
          continue;
        }
        const Part& p = parts[col][n++];
        const std::int64_t c = p.dc + (p.col_abs ? 3 : std::int64_t{col});
        const std::int64_t r = p.dr + stray + (p.row_abs ? 6 : std::int64_t{row});
        if (c < 0 || r < 0) off_grid = true;
        quarn_formula::RefAnchor a;
        a.col_abs = p.col_abs;
        a.row_abs = p.row_abs;
        // The clamp only keeps the conversion to unsigned in range. A text with a negative part is
        // thrown away below, so its clamped reference is not tested.
        a.col = static_cast<std::uint32_t>(std::max<std::int64_t>(c, 0));
        a.row = static_cast<std::uint32_t>(std::max<std::int64_t>(r, 0));
        quarn_formula::printer::push_anchor_a1(text, a);
      }
      // Leaves a gap in the column, so the cells after it must work out their shape across a
      // missing neighbour.
      if (off_grid) continue;
      // Ten of the fourteen draws leave the text alone. The others lower its letters, put a zero
      // before the first nonzero digit (A12 becomes A012), add a constant that changes the shape,
      // or add a leading "=".
      switch (rng() % 14) {
        case 0:
          for (char& ch : text)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
          break;
        case 1: {
          const std::size_t d = text.find_first_of("123456789");
          if (d != std::string::npos) text.insert(d, "0");
          break;
        }
        case 2: text += "+0"; break;
        case 3: text.insert(0, "="); break;
        default: break;
      }
      const CellRef at{row, col};
      xml += fmt::format(R"(<c r="{}"><f>{}</f></c>)", at.a1(), xml::esc(text));
      // Kept as spelled in the file, before XML escaping, because this is what is parsed alone
      // further down.
      written[{row, col}] = text;
    }
    xml += "</row>";
  }
  rows(xml);
  int shared = 0;
  for (const auto& [pos, text] : written) {
    const CellRef at{pos.first, pos.second};
    const auto* c = sheet.cells.get(pos.first, pos.second);
    ASSERT_TRUE(c && c->formula) << text;
    quarn_model::Formula want = quarn_model::Formula::make(fmla::from_file(text));
    want.legacy = true;
    // Three views of the same cell: equal as formulas at this address, the same printed text, and
    // the same tree. The tree is compared only where the text parsed alone gives one.
    EXPECT_TRUE(quarn_model::Formula::same_at(*c->formula, want, at)) << text << " at " << at.a1();
    EXPECT_EQ(c->formula->text_at(at), want.text_at(at)) << text << " at " << at.a1();
    if (want.held_tree()) {
      ASSERT_TRUE(c->formula->held_tree()) << text;
      EXPECT_EQ(*c->formula->expr_arc(at), *want.held_tree()) << text << " at " << at.a1();
    }
    if (c->formula->is_placed()) ++shared;
  }
  // 600 cells are possible at most. The second bound matters more: without enough shared records
  // the comparison would pass without testing any sharing.
  EXPECT_GT(written.size(), 400u);
  EXPECT_GT(shared, 200);
}

// Shared-formula followers read as the master's tree shifted, with the
// text that tree prints as, and as their own text's parse: over random
// masters (relative and absolute parts, ranges, whole lines, names, table
// and 3-D references, reference-like strings) and followers on every side
// of them, off the grid's left and top edges too.
TEST_F(Rows, SharedFormulaFollowersReadAsTheMasterShifted) {
  const std::string_view patterns[] = {
      "@*2+1",       "SUM(@:@)",   "IF(@>0,\"A1\",@&\"B$2\")", "Sheet2!@+'My Sheet'!@", "Sheet1:Sheet3!@+@",
      "SUM(C:C)+@",  "SUM(2:2)+@", "Rate*@+R1C1",              "Tbl[Col]+@",             "\"it's @\"&@",
      "@:@ @:@",     "-@^2%",      "SUM(@,@)/COUNT(@:@)",      "LOG10(@)",
  };
  std::mt19937 rng(4040);
  constexpr std::uint32_t kGroups = 12;
  std::vector<std::string> masters(kGroups);
  std::vector<CellRef> anchors(kGroups);
  std::string xml;
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    // Puts the twelve masters in three rows of four, in columns D to G. Group 5, for example, sits
    // in row 1 and column 4 counted from 0, which is E2.
    anchors[g] = CellRef{g / 4, 3 + g % 4};
    for (char ch : patterns[rng() % std::size(patterns)]) {
      if (ch != '@') {
        masters[g] += ch;
        continue;
      }
      quarn_formula::RefAnchor a;
      a.col_abs = rng() % 3 == 0;
      a.row_abs = rng() % 3 == 0;
      // References stay within the first six columns and rows, so a follower only a few columns to
      // the left of its master already pushes relative ones off the grid.
      a.col = static_cast<std::uint32_t>(rng() % 6);
      a.row = static_cast<std::uint32_t>(rng() % 6);
      quarn_formula::printer::push_anchor_a1(masters[g], a);
    }
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> group_of;
  for (std::uint32_t row = 0; row < 40; ++row) {
    xml += fmt::format(R"(<row r="{}">)", row + 1);
    for (std::uint32_t col = 0; col < 8; ++col) {
      const CellRef at{row, col};
      // A cell that is an anchor writes the formula and its group number. Other cells write the
      // number alone, and only from the fourth row on, when the three rows of masters have been
      // read.
      const auto master = std::find(anchors.begin(), anchors.end(), at);
      if (master != anchors.end()) {
        const auto g = static_cast<std::uint32_t>(master - anchors.begin());
        xml += fmt::format(R"(<c r="{}"><f t="shared" si="{}">{}</f></c>)", at.a1(), g, xml::esc(masters[g]));
        group_of[{row, col}] = g;
      } else if (row >= 3 && rng() % 3 != 0) {
        const auto g = static_cast<std::uint32_t>(rng() % kGroups);
        xml += fmt::format(R"(<c r="{}"><f t="shared" si="{}"/></c>)", at.a1(), g);
        group_of[{row, col}] = g;
      }
    }
    xml += "</row>";
  }
  rows(xml);
  int off_grid = 0;
  for (const auto& [pos, g] : group_of) {
    const CellRef at{pos.first, pos.second};
    const auto* c = sheet.cells.get(at.row, at.col);
    ASSERT_TRUE(c && c->formula && c->formula->held_tree()) << at.a1();
    const auto master = quarn_formula::parser::parse_top(masters[g], false, false);
    ASSERT_TRUE(master) << masters[g];
    // The expected tree is the master's own, moved by the distance from master to cell. The
    // subtraction is done in signed 64 bits because followers to the left give a negative
    // distance.
    const quarn_model::Formula want = quarn_model::Formula::from_expr(quarn_formula::adjust::shift_relative(
        *master, std::int64_t{at.row} - anchors[g].row, std::int64_t{at.col} - anchors[g].col));
    const std::string text = c->formula->text_at(at);
    EXPECT_EQ(text, want.text_at(at)) << masters[g] << " at " << at.a1();
    // A follower may hold its master's record: its own tree is the one it
    // reads as.
    EXPECT_EQ(*c->formula->expr_arc(at), *want.held_tree()) << masters[g] << " at " << at.a1();
    const quarn_model::Formula own = quarn_model::Formula::make(text);
    // The text is parsed again only where it prints back unchanged. Where printing and parsing do
    // not return the same text, comparing the trees would prove nothing.
    if (own.text_at(at) == text) {
      EXPECT_EQ(*own.held_tree(), *c->formula->expr_arc(at)) << text;
    }
    if (text.find("#REF!") != std::string::npos) ++off_grid;
  }
  // Keeps the random layout honest: enough cells in groups, and enough of them with a reference
  // that left the grid.
  EXPECT_GT(group_of.size(), 150u);
  EXPECT_GT(off_grid, 10);
}

TEST_F(Rows, ArrayFormulasAndDataTables) {
  ctx.xf_styles = {0, 1};
  // Without cm the formula is a fixed array that keeps its ref; with cm="1" it is a dynamic one
  // and array stays unset. G1 has neither text nor ref and H1 is a data table, so both keep only
  // their values.
  rows(R"(<row r="1"><c r="C1"><f t="array" ref="C1:C3">A1:A3*2</f><v>2</v></c>
                     <c r="E1" cm="1"><f t="array" ref="E1:E2">SEQUENCE(2)</f><v>1</v></c>
                     <c r="G1"><f t="array"/><v>5</v></c>
                     <c r="H1"><f t="dataTable" ref="H1:H2"/><v>6</v></c></row>
          <row r="2"><c r="C2" s="1"><v>4</v></c><c r="E2"><v>2</v></c><c r="F2"><v>8</v></c></row>)");
  const auto* c1 = at("C1");
  ASSERT_TRUE(c1 && c1->formula);
  EXPECT_EQ(c1->formula->array, RangeRef::parse("C1:C3"));
  EXPECT_FALSE(c1->formula->dynamic);
  const auto* e1 = at("E1");
  ASSERT_TRUE(e1 && e1->formula);
  EXPECT_TRUE(e1->formula->dynamic);
  EXPECT_FALSE(e1->formula->array);
  ASSERT_NE(at("C2"), nullptr);  // recalculation fills array members again; the format stays
  EXPECT_EQ(at("C2")->value, Value());
  EXPECT_EQ(at("C2")->style, 1u);
  // E2 has no style, so clearing its value leaves nothing to store and the cell is gone. C2 stays
  // because of its format.
  EXPECT_EQ(at("E2"), nullptr);
  EXPECT_EQ(value("F2"), Value::number(8));
  EXPECT_EQ(formula("G1"), "<none>");
  EXPECT_EQ(value("H1"), Value::number(6));
  // The dynamic range E1:E2 is recorded as well, since its cached members have to be cleared in
  // the same way. G1 and H1 add nothing.
  EXPECT_EQ(state.array_ranges.size(), 2u);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"what-if data tables are not supported; kept their values"}));
}

TEST_F(Rows, ArrayBookkeepingIsBounded) {
  // A range of 16,000,001 cells is refused; the same range twice is kept once.
  rows(R"(<row r="1"><c r="A1"><f t="array" ref="A1:A2">1</f></c><c r="B1"><f t="array" ref="A1:A2">1</f></c>
                     <c r="C1"><f t="array" ref="C1:R1000000">1</f></c></row>)");
  // C1:R1000000 covers 16 columns by 1,000,000 rows and comes after two cells were already
  // recorded, which count towards the same limit. Refusing it leaves both totals as they were.
  EXPECT_EQ(state.array_ranges.size(), 1u);
  EXPECT_EQ(state.array_ranges.cells(), 2u);
}

// Every member of every array range loses its cached value, however many
// ranges the sheet records before it: a stale constant there would block
// the anchor's result on recalculation.
TEST_F(Rows, ArrayMembersClearedOnLongSheets) {
  constexpr int kRows = 6000;
  std::string xml;
  // In each row B holds the array formula over B and C, C a stale member value and D a constant
  // next to the range. Only C may lose its value. The doubled braces are fmt's way to write a
  // single one.
  for (int r = 1; r <= kRows; ++r)
    xml += fmt::format(R"(<row r="{0}"><c r="B{0}"><f t="array" ref="B{0}:C{0}">A{0}*{{1,2}}</f><v>{0}</v></c>)"
                       R"(<c r="C{0}"><v>{1}</v></c><c r="D{0}"><v>{0}</v></c></row>)",
                       r, 2 * r);
  rows(xml);
  EXPECT_EQ(state.array_ranges.size(), static_cast<std::size_t>(kRows));
  int kept = 0;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    const auto* member = sheet.cells.get(r, 2);
    const auto* beside = sheet.cells.get(r, 3);
    // One count for both mistakes: a member that survived, and a neighbour that was cleared or
    // changed. The value is r + 1 because rows here count from 0 and the text was written from 1.
    if (member != nullptr || !beside || beside->value != Value::number(r + 1)) ++kept;
  }
  EXPECT_EQ(kept, 0);
}

// The lookup of recorded ranges answers as a walk over all of them in
// recorded order: random small and large, overlapping and repeated ranges,
// some removed again, against every cell of a window.
// More array formulas than a sheet of formula-heavy models holds are all
// recorded: no count below the sheet's own size leaves members unrecorded.
TEST(ArrayRangeLookup, RecordsManyRanges) {
  ArrayRanges index;
  constexpr std::uint32_t kRanges = 100'000;
  // One range of two cells per row, anchored in column 1, so that each lookup below has exactly
  // one right answer.
  for (std::uint32_t r = 0; r < kRanges; ++r) index.record(RangeRef{{r, 1}, {r, 2}});
  EXPECT_EQ(index.size(), kRanges);
  const RangeRef* last = index.first_over({kRanges - 1, 2});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, (RangeRef{{kRanges - 1, 1}, {kRanges - 1, 2}}));
  EXPECT_EQ(index.first_over({kRanges - 1, 1}), nullptr);  // the anchor itself
  // The row just past the last recorded range must find nothing.
  EXPECT_EQ(index.first_over({kRanges, 2}), nullptr);
}

TEST(ArrayRangeLookup, AnswersAsTheWalkInOrder) {
  std::mt19937 rng(6060);
  for (int round = 0; round < 16; ++round) {
    ArrayRanges index;
    // The plain list that the index is checked against. It is kept in recorded order, because both
    // lookups depend on that order where ranges overlap.
    std::vector<RangeRef> walk;
    std::uint64_t cells = 0;
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    // The small span packs the ranges so that many overlap; the large one spreads them out and
    // leaves more cells uncovered.
    const std::uint32_t span = round % 2 == 0 ? 40 : 300;
    for (int i = 0; i < 60; ++i) {
      const CellRef start{pick(span), pick(span)};
      const bool tall = pick(8) == 0;
      // About one range in eight is up to 200000 rows tall but at most three columns wide, the
      // others no more than 20 by 20. The end is built from the start, so the corners are already
      // in order.
      const CellRef end{start.row + (tall ? pick(200000) : pick(20)), start.col + pick(tall ? 3 : 20)};
      const RangeRef range{start, end};
      if (pick(6) == 0 && !walk.empty()) {
        // Removing the last range anchored at a cell, as a dropped Python cell does.
        const CellRef at = walk[pick(static_cast<std::uint32_t>(walk.size()))].start;
        // Counts down from the end to find the latest range with this anchor. Testing k before
        // lowering it lets an unsigned index stop at 0.
        for (std::size_t k = walk.size(); k-- > 0;)
          if (walk[k].start == at) {
            walk.erase(walk.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
        index.remove_last_at(at);
        continue;
      }
      const std::uint64_t n = range.cell_count();
      // The rules the index has to follow by itself: a single cell is no range, the total of cells
      // is limited, and a repeat is ignored. The index is given the refused ranges too, so a
      // difference in any rule shows in the sizes.
      if (n >= 2 && cells + n <= kMaxArrayCells && std::find(walk.begin(), walk.end(), range) == walk.end()) {
        walk.push_back(range);
        cells += n;
      }
      index.record(range);
    }
    ASSERT_EQ(index.size(), walk.size());
    // Probes at random steps of one to four cells, to keep the run short. The margin of 30 covers
    // ranges that start near the edge of the span and reach past it.
    for (std::uint32_t row = 0; row < span + 30; row += 1 + pick(4))
      for (std::uint32_t col = 0; col < span + 30; col += 1 + pick(4)) {
        const CellRef cell{row, col};
        const RangeRef* over = nullptr;
        // The earliest recorded range over the cell wins, and a range does not count for its own
        // anchor.
        for (const RangeRef& r : walk)
          if (r.contains(cell) && r.start != cell) {
            over = &r;
            break;
          }
        const RangeRef* at = nullptr;
        // The other lookup goes the opposite way: of several ranges with the same anchor, the one
        // recorded last is the answer.
        for (std::size_t k = walk.size(); k-- > 0 && !at;)
          if (walk[k].start == cell) at = &walk[k];
        const RangeRef* got_over = index.first_over(cell);
        const RangeRef* got_at = index.last_at(cell);
        // Presence is compared before content, so that neither side is read through a null
        // pointer.
        ASSERT_EQ(got_over != nullptr, over != nullptr) << round << " " << row << "," << col;
        if (over) {
          ASSERT_EQ(*got_over, *over) << round << " " << row << "," << col;
        }
        ASSERT_EQ(got_at != nullptr, at != nullptr) << round << " " << row << "," << col;
        if (at) {
          ASSERT_EQ(*got_at, *at);
        }
      }
  }
}

TEST_F(Rows, CellPictures) {
  quarn_model::CellPicture pic;
  pic.mime = "image/png";
  // vm counts from 1: A1 and E1 take the first entry, while C1 takes the second, which holds no
  // picture, and so keeps its value with a warning.
  ctx.cell_pictures = {quarn_model::PictureRef::make(pic), {}};
  ctx.xf_styles = {0, 2};
  rows(R"(<row r="1"><c r="A1" s="1" vm="1" t="e"><v>#VALUE!</v></c>
                     <c r="B1" vm="0"><v>2</v></c>
                     <c r="C1" vm="2"><v>3</v></c>
                     <c r="D1" vm="x"><f>1+1</f><v>4</v></c>
                     <c r="E1" vm="1"><f>IMAGE("u")</f><v>5</v></c></row>)");
  ASSERT_NE(sheet.picture(0, 0), nullptr);
  EXPECT_EQ(value("A1"), Value::error(CellError::Value));
  EXPECT_EQ(at("A1")->style, 2u);
  EXPECT_EQ(value("B1"), Value::number(2));
  EXPECT_EQ(value("C1"), Value::number(3));
  // An unreadable vm does not harm the cell: the formula is read as usual.
  EXPECT_EQ(formula("D1"), "1+1");
  // A formula whose cell shows a picture is given up for the picture, and the second warning says
  // so. The first warning is for metadata that leads to no picture.
  EXPECT_FALSE(at("E1")->formula);
  EXPECT_NE(sheet.picture(0, 4), nullptr);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "some cells have unsupported or missing value metadata; kept their scalar fallback (cell "
                            "pictures may be missing)",
                            "formula-generated cell pictures were imported as static pictures; their formulas were "
                            "not retained"}));
}

TEST_F(Rows, PythonCells) {
  ctx.python.scripts = {"df.head()", "x = %P2% + %P1% + %P3%", "yyyyyyy"};
  // The scripts used take 9 and then 30 bytes, the second counted after its argument is put in.
  // That leaves 6, one short of the 7 bytes of the third. The code written out in D1 is 10 bytes
  // and is not charged, or it would not have fitted either.
  ctx.python.budget = 45;
  rows(R"~(<row r="1"><c r="A1" cm="1"><f t="array" ref="A1:A3">_xlfn._xlws.PY(0,1)</f><v>a</v></c>
                     <c r="B1"><f>_xlfn._xlws.PY(1,0,Sheet1!A1:B2)</f><v>1</v></c>
                     <c r="C1"><f t="array" ref="C1:C2">_xlfn._xlws.PY(7,0)</f><v>2</v></c>
                     <c r="D1"><f>_xlfn._xlws.PY("print(1)"&amp;"+2",1)</f><v>3</v></c>
                     <c r="E1"><f>_xlfn._xlws.PY(2.5,1)</f><v>4</v></c>
                     <c r="F1"><f>_xlfn._xlws.PY(2,0)</f><v>5</v></c></row>
          <row r="2"><c r="A2" t="str"><v>b</v></c><c r="C2"><v>9</v></c></row>
          <row r="3"><c r="A3"><v>7</v></c></row>)~");
  const auto* a1 = at("A1");
  ASSERT_TRUE(a1 && a1->py);
  EXPECT_FALSE(a1->formula);
  EXPECT_EQ(a1->py->code, "df.head()");
  EXPECT_TRUE(a1->py->object);
  // The array ref becomes the spill range of the Python cell. The cached values of A2 and A3 go to
  // spill_values, since the cells themselves hold no content of their own.
  EXPECT_EQ(sheet.spill_ranges.at({0, 0}), *RangeRef::parse("A1:A3"));
  EXPECT_EQ(sheet.spill_values.at({1, 0}), Value::text("b"));
  EXPECT_EQ(sheet.spill_values.at({2, 0}), Value::number(7));
  ASSERT_TRUE(at("B1")->py);
  // %P2% takes the third argument, so the numbers count from 0 over the whole argument list.
  // Placeholders without an argument stay as they are.
  EXPECT_EQ(at("B1")->py->code, "x = Sheet1!A1:B2 + %P1% + %P3%");
  // No script 7: the cell keeps its value, its array members theirs.
  EXPECT_FALSE(at("C1")->py || at("C1")->formula);
  // C2 keeps its value because the array range of C1 goes away with its script; otherwise C2 would
  // be cleared as a member.
  EXPECT_EQ(value("C2"), Value::number(9));
  ASSERT_TRUE(at("D1")->py);
  // The first argument may also be the code itself, here two strings joined by "&".
  EXPECT_EQ(at("D1")->py->code, "print(1)+2");
  // 2.5 is neither a script number nor code, so the cell keeps an ordinary formula, without the
  // file's prefixes.
  EXPECT_EQ(formula("E1"), "PY(2.5,1)");
  // Script 2 is over what is left of the budget (9 + 30 of 45 bytes were used).
  EXPECT_FALSE(at("F1")->py || at("F1")->formula);
  // Counts C1, whose script does not exist, and F1, which is over budget.
  EXPECT_EQ(ctx.python.dropped, 2u);
}

// Cells read straight from the text where they are written as most are
// must read exactly as their events do: generated rows of every cell kind,
// attribute order and spelling, white space, references, empty and
// repeated values and odd numbers, whole and cut in random pieces, give
// the same cells, rows, warnings and errors with and without the shortcut.
TEST(RowShortcut, ReadsAsTheEvents) {
  std::mt19937 rng(4040);
  auto pick = [&](std::initializer_list<std::string_view> from) { return *(from.begin() + rng() % from.size()); };
  // True once in the given number of draws on average, so a bigger number means a rarer case.
  auto chance = [&](unsigned in) { return rng() % in == 0; };
  // Builds one cell element. The address is usually right for its place, sometimes missing and
  // sometimes odd, and the attributes are shuffled because the result must not depend on their
  // order.
  auto cell_xml = [&](std::uint32_t row, std::uint32_t col) {
    std::vector<std::string> attrs;
    if (!chance(6))
      attrs.push_back(fmt::format("r={0}{1}{0}", chance(8) ? "'" : "\"",
                                  chance(20) ? std::string(pick({"A0", "a1", " B2", "C&#51;", "ZZZZ9", "$D4", "A1>", "B\t2"}))
                                             : CellRef{row, col}.a1()));
    // Spellings a plain tag reader must leave to the walk: a name given
    // twice, spaces around "=", names it does not know, a stray byte.
    if (chance(25)) attrs.push_back(std::string(pick({"r=\"C9\"", "s=\"1\"", "t=\"s\"", "r = \"D4\"", "x=\"1\"",
                                                      "rr=\"A1\"", "S=\"1\"", "t=\"s\"\"", "s=\"1"})));
    if (chance(2)) attrs.push_back(fmt::format("s={0}{1}{0}", pick({"\"", "'"}), pick({"0", "1", "2", "9", " 1", "&#49;", "x"})));
    if (chance(2)) attrs.push_back(fmt::format("t=\"{}\"", pick({"n", "s", "s", "b", "e", "str", "inlineStr", "d", "bogus"})));
    if (chance(30)) attrs.push_back("vm=\"1\"");
    if (chance(30)) attrs.push_back("x:r=\"B7\"");
    std::shuffle(attrs.begin(), attrs.end(), rng);
    std::string tag = chance(40) ? "x:c" : "c";
    std::string out = "<" + tag;
    for (const std::string& a : attrs) out += std::string(pick({" ", " ", " ", "  ", "\n", "\t"})) + a;
    if (chance(15)) out += pick({" ", "\r\n"});
    // Plain numbers mixed with ones a fast number reader could get wrong: more digits than a
    // double holds, 1e400, which overflows it, signs and points without digits around them, hex,
    // entities, and text that is no number.
    const std::string_view value = pick({"1", "-0", "+5", ".5", "5.", "1e5", "1E-300", "-2.5e+3", "12345678901234567",
                                          "0.1000000000000000055511", " 3 ", "abc", "1e400", "", "0x10", "007",
                                          "2", "999", "1&amp;2", "&#49;", "caf\xC3\xA9", "1\r\n", "TRUE", "#N/A",
                                          "2024-03-01T12:00:00", "inf", "nan", "--1", "1.2.3"});
    // Four of the twelve draws give the plain form with one value. The others vary the element:
    // closed at once, an empty v, a formula, inline text, two values, or blanks between and inside
    // the tags.
    switch (rng() % 12) {
      case 0: return out + "/>";
      case 1: return out + "></" + tag + ">";
      case 2: return out + "><v/></" + tag + ">";
      case 3: {
        // Formulas of their own, their text with and without references.
        const std::string_view f = pick({"A1+1", "A1&amp;\"x\"", "IF(A1&lt;2,&quot;a&quot;,&apos;S 1&apos;!B2)", "",
                                         "A1&amp;", "&amp;&amp;", "A1&#38;B1", "A1&bogus;", "A1&amp", "1\r\n+A2",
                                         "\"caf\xC3\xA9\"", " A1 ", "A1&gt;=B2"});
        const std::string kids = chance(2) ? "<v>" + std::string(value) + "</v>"
                                           : std::string(pick({"", "<v></v>", "<v/>", " <v>1</v>", "<v>2</v><f>B1</f>"}));
        const std::string_view open = pick({"<f>", "<f>", "<f>", "<f t=\"array\" ref=\"A1\">", "<f >"});
        return out + ">" + std::string(open) + std::string(f) + "</f>" + kids + "</" + tag + ">";
      }
      case 4: return out + "><is><t>" + std::string(value) + "</t></is></" + tag + ">";
      case 5: return out + "><v>" + std::string(value) + "</v><v>7</v></" + tag + ">";
      case 6: return out + "><v>" + std::string(value) + "</v> </" + tag + ">";
      case 7: return out + "><v >" + std::string(value) + "</v ></" + tag + ">";
      default: return out + "><v>" + std::string(value) + "</v></" + tag + ">";
    }
  };
  // Builds a whole worksheet of one to twelve rows. Some documents are not well formed, through
  // stray end tags or cut-off cells; for those the reads must agree on the error as well.
  auto doc_xml = [&]() {
    std::string out = "<worksheet><sheetData>";
    const auto rows = static_cast<std::uint32_t>(1 + rng() % 12);
    for (std::uint32_t r = 0; r < rows; ++r) {
      // Row tags read straight from the text and those left to the
      // tokenizer: other quotes, a prefix, a tab, a quoted ">", empty rows,
      // a name that only starts with "row", end tags with a space or
      // another name.
      const std::string num = std::to_string(r + 1);
      if (chance(10)) out += pick({"<row r=\"" + num + "\"/>", "<row r=\"" + num + "\" />", "<rowx/>", "<row/>"});
      switch (rng() % 12) {
        case 0: out += "<row>"; break;
        case 1: out += "<row r='" + num + "'>"; break;
        case 2: out += "<x:row r=\"" + num + "\">"; break;
        case 3: out += "<row\tr=\"" + num + "\">"; break;
        case 4: out += "<row r=\"" + num + "\" x=\"a>b/\">"; break;
        case 5: out += "<row r=\"" + num + "\" ht=\"20\">"; break;
        default: out += "<row r=\"" + num + "\">"; break;
      }
      const auto cells = static_cast<std::uint32_t>(rng() % 9);
      for (std::uint32_t c = 0; c < cells; ++c) {
        if (chance(4)) out += pick({" ", "\n  ", "\r\n", "x", "<!-- n -->"});
        out += cell_xml(r, c);
      }
      out += pick({"</row>", "</row>", "</row>", "</row >", "</x:row>", "</>"});
      // Between rows: what the rows of a sheet seldom or never hold.
      if (chance(12))
        out += pick({"\n", "</x>", "<foo/>", "<foo>", "text", "<_rows_end_/>", "<_after_/>", "<!-- </sheetData> -->",
                     "<?pi x?>", "<![CDATA[</row>]]>", "<c r=\"A1\"><v>1</v></c>"});
    }
    // Ends the rows in the middle of a cell or with a byte that is not valid UTF-8.
    if (chance(10)) out += pick({"<row><c r=\"A1\"", "<row><c r=\"A1\"><v>1", "<row><c r=\"A1\"><v>\xFF</v></c></row>"});
    out += "</sheetData>";
    if (chance(3)) out += pick({"<pageMargins left=\"1\"/>", "<x/><y>t</y>", "</sheetData><z/>"});
    return out + "</worksheet>";
  };

  // The fixture's strings and formats.
  struct Read : row_read_support::RowRead {
    Read() {
      ctx.shared_strings = {Value::text("zero"), Value::text("one")};
      ctx.xf_styles = {0, 3};
    }
  };
  using row_read_support::kWatch;
  auto finish = [](Read& read, const std::expected<xml::El, IoError>& root) { read.finish(root); };

  int taken_docs = 0;
  std::size_t blocks_read = 0;
  for (int round = 0; round < 250; ++round) {
    const std::string doc = doc_xml();
    Read events;
    {
      RowReader reader(events.ctx, events.sheet, events.state);
      // A handler without `take` sees every event.
      auto plain = [&](const xml::Item& item) { return reader(item); };
      finish(events, xml::parse_events(doc, kWatch, plain));
    }
    const std::string want = events.dump();
    Read whole;
    {
      RowReader reader(whole.ctx, whole.sheet, whole.state);
      finish(whole, xml::parse_events(doc, kWatch, reader));
    }
    ASSERT_EQ(whole.dump(), want) << doc;
    Read pieces;
    {
      RowReader reader(pieces.ctx, pieces.sheet, pieces.state);
      xml::ChunkedParse parse(kWatch, reader);
      // Pieces of 1 to 40 bytes, so cuts fall inside tags, entities and numbers.
      finish(pieces, row_read_support::read_in_pieces(parse, nullptr, doc, [&] { return 1 + rng() % 40; }));
    }
    ASSERT_EQ(pieces.dump(), want) << doc;
    // The rows cut into blocks, gathered on helper threads.
    Read blocks;
    {
      RowReader reader(blocks.ctx, blocks.sheet, blocks.state);
      xml::ChunkedParse parse(kWatch, reader);
      // Blocks of at most 160 bytes split even short documents, and one or two helpers vary how
      // the work is shared out. The feed is declared last because it uses parse and reader and
      // must be destroyed before them.
      RowFeed feed(parse, reader, {.block_bytes = 1 + rng() % 160, .helpers = 1 + rng() % 2});
      finish(blocks, row_read_support::read_in_pieces(parse, &feed, doc, [&] { return 1 + rng() % 60; }));
      blocks_read += feed.blocks_read();
    }
    ASSERT_EQ(blocks.dump(), want) << doc;
    if (events.sheet.cells.len() > 0) ++taken_docs;
  }
  // Shows that enough documents gave cells at all and that the block path was really used; equal
  // but empty results would also pass the comparisons above.
  EXPECT_GT(taken_docs, 180);
  EXPECT_GT(blocks_read, 150u);
}

TEST(IsoDateTime, Cases) {
  struct Case {
    const char* text;
    std::optional<double> serial;
  };
  // A time alone is a fraction of a day: 06:00 is 21600 of 86400 seconds, or 0.25. Second 60 is
  // accepted but hour 24 is not. A day past the end of its month runs on, so 30 February 2024 is 1
  // March, while months 0 and 13 are refused. A "+02:00" offset is ignored, not applied, and text
  // without any date or time gives 0.
  const Case cases[] = {
      {"2024-03-01", 45352},
      {"2024-03-01T12:00:00", 45352.5},
      {"2024-03-01T12:00:00Z", 45352.5},
      {"T06:00", 0.25},
      {"06:00", 0.25},
      {"06:00:30.5", (21600 + 30.5) / 86400},
      {"12:00:60", (43200.0 + 60) / 86400},
      {"24:00", std::nullopt},
      {"10:00:00+02:00", 10.0 / 24},
      {"10:00:00-05:00", std::nullopt},
      {"2024-02-30", 45352},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-3-1", 45352},
      {"+2024-03-01", 45352},
      {"2024-03-01-07", 45352},
      {"", 0},
      {"ZZ", 0},
      {"2024-03-01 12:00", std::nullopt},
      {"2024/03/01", std::nullopt},
      {"20240301", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_iso_datetime(c.text, DateSystem::D1900);
    // Stops before the value is used if one side has a serial and the other has none.
    ASSERT_EQ(got.has_value(), c.serial.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.serial) << c.text;
    }
  }
  // In the 1904 system 1 January 1904 is day 0, so the next day is 1.
  EXPECT_EQ(parse_iso_datetime("1904-01-02", DateSystem::D1904), 1.0);
}

}  // namespace sheet_rows_test
}  // namespace quarn_xlsx::sheet_read
