// The small worksheet elements: protection, view, sizes, columns, page
// setup, hyperlinks, merges and sparklines.

#include <gtest/gtest.h>

#include <string>

#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/parts/tables.h"
#include "xlsx/tests/book_support.h"

namespace quarn_xlsx::sheet_read {
namespace sheet_layout_test {

using quarn_model::features::Orientation;
using quarn_model::features::PageOrder;
using quarn_model::features::SparklineKind;
using quarn_model::style::Color;

// Feeds small worksheet elements, written as XML literals, to their readers and compares the Sheet
// fields they fill. The helper here turns a literal into an element; text that does not parse
// fails the test and yields an empty element, so the test runs on without reading a missing value.
// The fixture gives its tests a Sheet and an import context, and several tests read into that one
// Sheet more than once to see what a second element replaces and what it leaves. The order of the
// calls in such a test therefore decides the expected values.
xml::El el(std::string_view text) {
  auto e = xml::parse(text);
  EXPECT_TRUE(e.has_value()) << text;
  return e ? std::move(*e) : xml::El();
}

// bytes has to stay above ctx: members are initialised in the order they are declared, and ctx
// opens its package from bytes. The zip holds one dummy entry, so what a reader needs from other
// parts, such as style numbers, is put into ctx by the test.
struct Layout : ::testing::Test {
  std::string bytes = testing::zip_of({{"x", "y"}});
  read::ImportContext ctx{*Package::open(bytes)};
  Sheet sheet{"S"};
};

TEST(Passwords, LegacyAndIterated) {
  struct Case {
    const char* attrs;
    std::optional<PasswordHash> hash;
  };
  // What a password attribute that is present but unreadable gives: an iterated hash with nothing
  // in it, not an absent one. A value too big for 16 bits (1CC1A), a minus sign, an empty string
  // and a letter that is no hex digit end here, while leading zeros, a plus sign and outer blanks
  // are accepted. std::nullopt is left for an element with no password attributes.
  const auto empty = PasswordHash::iterated({});
  const Case cases[] = {
      {R"(password="CC1A")", PasswordHash::legacy(0xCC1A)},
      {R"(password=" +cc1a ")", PasswordHash::legacy(0xCC1A)},
      {R"(password="000CC1A")", PasswordHash::legacy(0xCC1A)},
      {R"(password="1CC1A")", empty},
      {R"(password="-1")", empty},
      {R"(password="")", empty},
      {R"(password="G")", empty},
      {R"(hashValue="h")", PasswordHash::iterated({"", "h", "", 0})},
      {R"(algorithmName="SHA-512" hashValue="h" saltValue="s" spinCount="100000" password="CC1A")",
       PasswordHash::iterated({"SHA-512", "h", "s", 100000})},
      {R"(algorithmName="SHA-512" spinCount="-5")", PasswordHash::iterated({"SHA-512", "", "", 0})},
      {R"(sheet="1")", std::nullopt},
  };
  // Where an element carries both forms, the iterated hash wins and the short password is ignored.
  // A negative spin count becomes 0 and leaves the rest of the hash in place.
  for (const Case& c : cases) EXPECT_EQ(read_password(el(fmt::format("<p {}/>", c.attrs)), ""), c.hash) << c.attrs;
  // With a prefix the first letter of the name is raised; without one the name stays as it is. An
  // empty name gives an empty string, not the bare prefix.
  EXPECT_EQ(password_attr("workbook", "hashValue"), "workbookHashValue");
  EXPECT_EQ(password_attr("", "spinCount"), "spinCount");
  EXPECT_EQ(password_attr("x", ""), "");
  EXPECT_EQ(read_password(el(R"(<w workbookAlgorithmName="SHA-1" workbookHashValue="a" workbookSpinCount="7"/>)"),
                          "workbook"),
            PasswordHash::iterated({"SHA-1", "a", "", 7}));
}

TEST_F(Layout, ProtectionAndRanges) {
  // A password alone does not protect the sheet: without sheet="1" no protection is recorded.
  read_sheet_protection(el(R"(<sheetProtection password="CC1A"/>)"), sheet);
  EXPECT_FALSE(sheet.protection);
  read_sheet_protection(el(R"(<sheetProtection sheet="1"/>)"), sheet);
  ASSERT_TRUE(sheet.protection);
  EXPECT_TRUE(sheet.protection->select_locked && sheet.protection->select_unlocked);
  EXPECT_FALSE(sheet.protection->format_cells || sheet.protection->sort || sheet.protection->password);
  // The attributes say what is locked, the model fields what is allowed, so each value is
  // inverted: formatCells="0" allows formatting and selectLockedCells="1" forbids selecting. The
  // second read also replaces the first, which had select_locked true by default.
  read_sheet_protection(el(R"(<sheetProtection sheet="1" formatCells="0" sort="1" selectLockedCells="1"/>)"), sheet);
  EXPECT_TRUE(sheet.protection->format_cells);
  EXPECT_FALSE(sheet.protection->sort || sheet.protection->select_locked);

  // The first list names three areas, but ZZZ9999999 lies off the grid and is left out, the other
  // two staying. An entry whose sqref is empty gives no range at all, hence two entries from
  // three. Reversed corners are put in order: B5:A1 reads as A1:B5.
  read_protected_ranges(el(R"(<protectedRanges><protectedRange name="R" sqref="A1:B2 D4 ZZZ9999999"/>
      <protectedRange sqref=""/><protectedRange sqref="B5:A1" password="0001" securityDescriptor="sd"/></protectedRanges>)"),
                        sheet);
  ASSERT_EQ(sheet.edit_ranges.size(), 2u);
  EXPECT_EQ(sheet.edit_ranges[0].title, "R");
  EXPECT_EQ(sheet.edit_ranges[0].ranges, (std::vector<RangeRef>{*RangeRef::parse("A1:B2"), *RangeRef::parse("D4")}));
  EXPECT_EQ(sheet.edit_ranges[1].ranges, std::vector<RangeRef>{*RangeRef::parse("A1:B5")});
  EXPECT_EQ(sheet.edit_ranges[1].password, PasswordHash::legacy(1));
  EXPECT_EQ(sheet.edit_ranges[1].security_descriptor, "sd");
}

TEST_F(Layout, SheetViews) {
  // Only the first sheetView counts, so the zoom of 200 is ignored. An unreadable flag falls back
  // to the default of its own field: "maybe" leaves gridlines on but formulas off.
  read_sheet_views(el(R"(<sheetViews><sheetView showGridLines="maybe" showFormulas="maybe" showZeros="0"
      rightToLeft="1" view="pageLayout" zoomScale="5" topLeftCell="B3">
      <pane xSplit="2.7" state="frozen" topLeftCell="C1" activePane="bottomRight"/>
      <selection pane="bottomLeft" activeCell="B2"/><selection activeCell="C3"/>
      <selection pane="topRight" activeCell="D4"/></sheetView><sheetView zoomScale="200"/></sheetViews>)"),
                   sheet);
  EXPECT_TRUE(sheet.show_gridlines);
  EXPECT_FALSE(sheet.show_formulas || sheet.show_zeros);
  EXPECT_TRUE(sheet.right_to_left);
  EXPECT_EQ(sheet.view, quarn_model::SheetViewMode::PageLayout);
  EXPECT_EQ(sheet.zoom, 10);
  // The pair holds rows first, then columns. There is no ySplit, so rows are 0, and an xSplit of
  // 2.7 is cut to 2, not rounded to 3.
  EXPECT_EQ(sheet.freeze, (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  // The scroll position of the pane (C1) wins over the one on the view itself (B3).
  EXPECT_EQ(sheet.view_top_left, *CellRef::parse("C1"));
  EXPECT_EQ(sheet.view_active, *CellRef::parse("D4"));  // no selection of that pane: the last one

  struct Case {
    const char* pane;
    const char* active;
  };
  // A selection whose pane matches activePane is taken even if another follows it: B2 comes before
  // C3 and still wins. Neither document has a frozen state, so freeze stays unset, and the zoom of
  // 1000 is held to 400.
  for (const Case& c : {Case{R"(<pane activePane="bottomLeft"/>)", "B2"}, Case{"", "C3"}}) {
    Sheet s("T");
    read_sheet_views(el(fmt::format(R"(<sheetViews><sheetView zoomScale="1000">{}
        <selection pane="bottomLeft" activeCell="B2"/><selection activeCell="C3"/></sheetView></sheetViews>)",
                                    c.pane)),
                     s);
    EXPECT_EQ(s.view_active, *CellRef::parse(c.active)) << c.pane;
    EXPECT_EQ(s.zoom, 400);
    EXPECT_FALSE(s.freeze);
  }
  // Split sizes count as a freeze only in a frozen state; a movable split is not turned into one.
  Sheet split("U");
  read_sheet_views(el(R"(<sheetViews><sheetView><pane xSplit="3" ySplit="2" state="split"/></sheetView></sheetViews>)"),
                   split);
  EXPECT_FALSE(split.freeze);
}

TEST_F(Layout, DefaultSizesAndColumns) {
  struct Fmt {
    const char* attrs;
    float row, col;
  };
  // Heights go from points to pixels at 4/3, so 15 gives 20, and 500 is held to 409.5 points,
  // which is 546. The baseColWidth results fit 7 pixels a character plus 5, rounded up to a
  // multiple of 8: 8 gives 61 and then 64, 10 gives 75 and then 80, 0 gives 5 and then 8.
  // defaultColWidth is simply times 7 and goes before baseColWidth; negative values keep the
  // default.
  const Fmt formats[] = {
      {R"(defaultRowHeight="15")", 20, 64},       {R"(defaultRowHeight="500")", 546, 64},
      {R"(defaultRowHeight="-1")", 20, 64},       {R"(baseColWidth="8")", 20, 64},
      {R"(baseColWidth="10")", 20, 80},          {R"(baseColWidth="0")", 20, 8},
      // Zero: columns without a width of their own are hidden.
      {R"(defaultColWidth="0" baseColWidth="10")", 20, 0}, {R"(defaultColWidth="-1")", 20, 64},
      {R"(defaultColWidth="10")", 20, 70},
  };
  for (const Fmt& f : formats) {
    Sheet s("T");
    read_sheet_format(el(fmt::format("<sheetFormatPr {}/>", f.attrs)), s);
    EXPECT_EQ(s.default_row_height, f.row) << f.attrs;
    EXPECT_EQ(s.default_col_width, f.col) << f.attrs;
  }

  // Position in this list is the style index in the file, the value is the style number in the
  // model. Index 1 maps to 0, the plain style, so column 7 stores nothing, while index 2 gives
  // column 8 style 5.
  ctx.xf_styles = {0, 0, 5};
  std::uint64_t allowance = kColumnAllowance;
  // Column 4 is 9.140625 wide, about 64 pixels and thus the default, so it needs no record. Width
  // 300 is held to 255, which at 7 pixels is 1785. A range that starts at 0 or ends before it
  // starts is dropped, but one that runs past the grid is cut at column 16384.
  ASSERT_TRUE(read_cols(ctx, el(R"(<cols><col min="1" max="3" width="10" customWidth="1"/>
      <col min="4" max="4" width="9.140625"/><col min="5" max="5" width="300"/><col min="6" max="6" width="0"/>
      <col min="0" max="2" hidden="1"/><col min="9" max="8" hidden="1"/><col min="16000" max="20000" hidden="1"/>
      <col min="7" max="7" style="1"/><col min="8" max="8" style="2" outlineLevel="9"/></cols>)"),
                        sheet, allowance));
  EXPECT_EQ(sheet.cols.get(0).size, 70.0f);
  EXPECT_EQ(sheet.cols.get(2).size, 70.0f);
  EXPECT_FALSE(sheet.cols.find(3));
  EXPECT_EQ(sheet.cols.get(4).size, 1785.0f);
  EXPECT_EQ(sheet.cols.get(5).size, 0.0f);
  EXPECT_FALSE(sheet.cols.find(6));
  EXPECT_EQ(sheet.cols.get(7).style, 5u);
  EXPECT_EQ(sheet.cols.get(7).outline, 7);
  EXPECT_TRUE(sheet.cols.get(15999).hidden && sheet.cols.get(16383).hidden);
  // One record per run of columns, however many columns it spans.
  EXPECT_EQ(sheet.cols.size(), 5u);
  std::uint64_t lines = 0;
  for (const auto& r : sheet.cols) lines += r.count();
  // Columns 1 to 3, then 5, 6 and 8, then the 385 columns from 16000 to 16384.
  EXPECT_EQ(lines, 3 + 1 + 1 + 1 + 385u);

  // 61 whole-width hidden ranges fit the allowance, the 62nd does not;
  // ranges that store nothing cost nothing.
  Sheet wide("Wide");
  // 61 times 16384 is 999,424 and 62 times is 1,015,808, on either side of the 1,000,000 limit.
  // The hundred plain ranges come first, so charging for them would use up the allowance before
  // any hidden one is read.
  std::string many = "<cols>";
  for (int i = 0; i < 100; ++i) many += R"(<col min="1" max="16384"/>)";
  for (int i = 0; i < 62; ++i) many += R"(<col min="1" max="16384" hidden="1"/>)";
  many += "</cols>";
  allowance = kColumnAllowance;
  auto r = read_cols(ctx, el(many), wide, allowance);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), IoError::too_large("sheet \"Wide\": more than 1000000 expanded column assignments"));
}

TEST_F(Layout, PageSetup) {
  read_page_setup(el(R"(<pageSetup orientation="landscape" paperSize="9" scale="5" fitToWidth="40000" fitToHeight="0"/>)"),
                  true, sheet);
  // A reference, so the checks below see what later reads into the same sheet change.
  auto& p = sheet.print;
  EXPECT_EQ(p.orientation, Orientation::Landscape);
  EXPECT_EQ(p.paper, tables::paper_name(9).value());
  EXPECT_EQ(p.scale, 10);
  EXPECT_EQ(p.fit_to, (std::pair<std::uint16_t, std::uint16_t>{32767, 0}));
  // Passing false for the second argument switches the fit-to-page sizes off, so fitToWidth="2"
  // leaves the earlier pair alone. The unreadable scale keeps 10, and "portrait" does not turn a
  // landscape sheet back: the reader counts on a fresh sheet for that default.
  read_page_setup(el(R"(<pageSetup orientation="portrait" paperSize="9999" scale="abc" pageOrder="overThenDown"
      fitToWidth="2"/>)"),
                  false, sheet);
  EXPECT_EQ(p.orientation, Orientation::Landscape);
  EXPECT_EQ(p.scale, 10);
  EXPECT_EQ(p.page_order, PageOrder::OverThenDown);
  EXPECT_EQ(p.fit_to, (std::pair<std::uint16_t, std::uint16_t>{32767, 0}));

  // No scale is 100%; the first page number counts only where the file says
  // to use it.
  struct ScaleCase {
    const char* xml;
    std::uint16_t scale;
    std::optional<std::int64_t> first;
  };
  const ScaleCase cases[] = {
      {R"(<pageSetup scale="0" useFirstPageNumber="1" firstPageNumber="5"/>)", 100, 5},
      {R"(<pageSetup scale="55" firstPageNumber="5"/>)", 55, std::nullopt},
      {R"(<pageSetup useFirstPageNumber="true"/>)", 100, 1},
      {R"(<pageSetup useFirstPageNumber="0" firstPageNumber="9"/>)", 100, std::nullopt},
  };
  for (const ScaleCase& c : cases) {
    Sheet fresh("S");
    read_page_setup(el(c.xml), false, fresh);
    EXPECT_EQ(fresh.print.scale, c.scale) << c.xml;
    EXPECT_EQ(fresh.print.first_page_number, c.first) << c.xml;
  }

  read_page_margins(el(R"(<pageMargins left="100" top="-1" bottom="inf" right="x" header="0.5"/>)"), sheet);
  // The order is left, right, top, bottom, header, footer. Values are held to 0 to 50 (100 gives
  // 50, -1 gives 0), and unreadable, infinite or missing ones take the default of their side.
  EXPECT_EQ(p.margins, (std::array<double, 6>{50, 0.7, 0, 0.75, 0.5, 0.3}));
  read_print_options(el(R"(<printOptions gridLines="1" headings="1"/>)"), sheet);
  // An element without attributes clears what the one before it set.
  read_print_options(el("<printOptions/>"), sheet);
  EXPECT_FALSE(p.gridlines || p.headings);
  read_header_footer(el(fmt::format(R"(<headerFooter scaleWithDoc="0" differentFirst="1"><oddHeader>{}</oddHeader>
      <evenHeader>e</evenHeader></headerFooter>)",
                                    std::string(300, 'h'))),
                     sheet);
  read_header_footer(el(fmt::format(R"(<headerFooter><oddHeader>&amp;C{}</oddHeader></headerFooter>)",
                                    std::string(300, 'h'))),
                     sheet);
  // The limit of 255 characters applies after entities are decoded: "&C" takes two, leaving 253 of
  // the 300 letters. The second element also resets the flags and the even header of the first.
  EXPECT_EQ(p.header, "&C" + std::string(253, 'h'));
  EXPECT_EQ(p.even_header, "");
  EXPECT_TRUE(p.hf_scale_with_doc);
  EXPECT_FALSE(p.different_first);
  // A break must lie inside the grid, after the first line: 0 and 1048576 are dropped for rows,
  // 16384 for columns. The flag chooses which of the two lists is filled.
  read_breaks(el(R"(<rowBreaks><brk id="0"/><brk id="5"/><brk id="1048576"/><brk id="7"/></rowBreaks>)"), true, sheet);
  read_breaks(el(R"(<colBreaks><brk id="16383"/><brk id="16384"/></colBreaks>)"), false, sheet);
  EXPECT_EQ(p.row_breaks, (std::vector<std::uint32_t>{5, 7}));
  EXPECT_EQ(p.col_breaks, (std::vector<std::uint32_t>{16383}));
}

TEST_F(Layout, HyperlinksMergesSparklines) {
  const std::vector<Rel> rels = {{"rId1", "hyperlink", "http://x.test/a", true}, {"rId2", "hyperlink", "", true}};
  // A link over a range is stored once per cell, so A1:B2 gives four entries, and the later link
  // on B2 replaces its one. Leading "#" signs are stripped from a location. C2, C3 and C4 end up
  // with no target and are dropped, which leaves the four cells and C1.
  read_hyperlinks(ctx, el(R"(<hyperlinks><hyperlink ref="A1:B2" r:id="rId1" location="Sheet2!A1" tooltip="t"/>
      <hyperlink ref="C1" location="##Sheet2!A1"/><hyperlink ref="C2" location="#"/>
      <hyperlink ref="C3" r:id="rId9"/><hyperlink ref="C4" r:id="rId2"/><hyperlink ref="bad" location="x"/>
      <hyperlink ref="B2" location="Later"/></hyperlinks>)"),
                  sheet, rels);
  ASSERT_EQ(sheet.hyperlinks.size(), 5u);
  EXPECT_EQ(sheet.hyperlinks.at(*CellRef::parse("A2")).target, "http://x.test/a#Sheet2!A1");
  EXPECT_TRUE(sheet.hyperlinks.at(*CellRef::parse("A2")).external);
  EXPECT_EQ(sheet.hyperlinks.at(*CellRef::parse("A2")).tooltip, "t");
  EXPECT_EQ(sheet.hyperlinks.at(*CellRef::parse("B2")).target, "Later");
  EXPECT_EQ(sheet.hyperlinks.at(*CellRef::parse("C1")).target, "Sheet2!A1");
  EXPECT_FALSE(sheet.hyperlinks.at(*CellRef::parse("C1")).external);

  Sheet column("Col");
  // The whole column uses up the 10000 cells by itself, so B1 gets no link.
  read_hyperlinks(ctx, el(R"(<hyperlinks><hyperlink ref="A:A" location="t"/><hyperlink ref="B1" location="u"/></hyperlinks>)"),
                  column, rels);
  EXPECT_EQ(column.hyperlinks.size(), 10000u);
  Sheet heavy("Big");
  read_hyperlinks(ctx, el(fmt::format(R"(<hyperlinks><hyperlink ref="A1:A1000" location="{}"/></hyperlinks>)",
                                      std::string(10000, 'x'))),
                  heavy, rels);
  // The target is counted again for each cell: 838 copies of 10000 bytes make 8,380,000, and one
  // more would pass 8,388,608.
  EXPECT_EQ(heavy.hyperlinks.size(), 838u);
  EXPECT_EQ(ctx.report.warnings(),
            (std::vector<std::string>{"sheet \"Col\": hyperlinks past the first 10000 cells were dropped",
                                      "sheet \"Big\": hyperlink targets past 8388608 bytes were dropped"}));

  // A merge of a single cell is no merge, so both spellings of B2 are dropped, and the reversed
  // C3:A1 is put in order.
  read_merges(el(R"(<mergeCells><mergeCell ref="B2"/><mergeCell ref="B2:B2"/><mergeCell ref="C3:A1"/>
      <mergeCell ref="x"/></mergeCells>)"),
              sheet);
  EXPECT_EQ(sheet.merges, std::vector<RangeRef>{*RangeRef::parse("A1:C3")});

  // A sparkline lives in one cell of this sheet, so a two-cell location and one with a sheet name
  // are dropped. One without a source is kept with an empty string. "stacked" is the win/loss
  // kind, and the alpha byte of the colour is left out.
  read_sparklines(ctx, el(R"(<sparklineGroups><sparklineGroup type="stacked" markers="1">
      <colorSeries rgb="FF112233"/><sparklines><sparkline><f> Sheet1!A1:E1 </f><sqref>F1</sqref></sparkline>
      <sparkline><f>A1</f><sqref>F1:F2</sqref></sparkline><sparkline><f>A1</f><sqref>Sheet1!F1</sqref></sparkline>
      </sparklines></sparklineGroup><sparklineGroup><sparklines><sparkline><sqref>G2</sqref></sparkline></sparklines>
      </sparklineGroup></sparklineGroups>)"),
                  sheet);
  ASSERT_EQ(sheet.sparklines.size(), 2u);
  EXPECT_EQ(sheet.sparklines[0].kind, SparklineKind::WinLoss);
  EXPECT_EQ(sheet.sparklines[0].source, "Sheet1!A1:E1");
  EXPECT_EQ(sheet.sparklines[0].color, Color::rgb(0x112233));
  EXPECT_TRUE(sheet.sparklines[0].markers);
  EXPECT_EQ(sheet.sparklines[1].kind, SparklineKind::Line);
  EXPECT_EQ(sheet.sparklines[1].color, Color());
  EXPECT_EQ(sheet.sparklines[1].source, "");
}

}  // namespace sheet_layout_test
}  // namespace quarn_xlsx::sheet_read
