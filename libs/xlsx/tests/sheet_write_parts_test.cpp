// The worksheet writer: the sheet's elements and the parts it refers to.
#include "xlsx/ooxml/sheet_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/tests/sheet_write_support.h"

// Fixtures name only the fields a case is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn_xlsx::sheet_write {
namespace sheet_write_parts_test {
namespace {

using namespace test_support;

// Writes one workbook several times with changes in between, so each block below depends on the
// state left by the one before it.
TEST(SheetWriteElements, ProtectionFiltersMerges) {
  Workbook wb;
  Sheet& s = first(wb);
  f::SheetProtection p;
  // These flags grant permission, while the attributes in the file state a lock. True is therefore
  // written as "0", and the two select flags set to false further down come out as "1".
  p.format_cells = p.format_columns = p.format_rows = p.insert_columns = p.insert_rows = p.delete_columns =
      p.delete_rows = p.sort = p.autofilter = true;
  // The legacy hash is written as four hex digits, so 0x0ABC keeps its leading zero.
  p.password = quarn_model::PasswordHash::legacy(0x0ABC);
  s.protection = p;
  s.edit_ranges.push_back({.title = "Area \"1\"", .ranges = {rr("A1:B2"), rr("D4")}});
  // An edit range without cells has nothing to protect and is left out of protectedRanges.
  s.edit_ranges.push_back({.title = "none"});
  // A merge of one cell is no merge: C3 is skipped and is not counted, so count is 1.
  s.merges = {rr("A1:B2"), rr("C3")};
  f::AutoFilter af;
  af.range = rr("A1:D20");
  s.autofilter = af;
  std::string x = write(wb);
  EXPECT_TRUE(has(x, R"(<sheetProtection sheet="1" objects="1" scenarios="1" formatCells="0" formatColumns="0" formatRows="0" )"
                     R"(insertColumns="0" insertRows="0" deleteColumns="0" deleteRows="0" sort="0" autoFilter="0" password="0ABC"/>)"));
  EXPECT_TRUE(has(x, R"(<protectedRanges><protectedRange name="Area &quot;1&quot;" sqref="A1:B2 D4"/></protectedRanges>)"));
  // Matching both elements in one string also fixes their order, with autoFilter directly before
  // mergeCells.
  EXPECT_TRUE(has(x, R"(<autoFilter ref="A1:D20"/><mergeCells count="1"><mergeCell ref="A1:B2"/></mergeCells>)"));
  // A filter with criteria marks the sheet as filtering; one without does not.
  EXPECT_FALSE(has(x, "filterMode"));
  // The leading 1 is the column's offset within the filter range, here column B.
  s.autofilter->criteria.push_back({1, f::FilterCriterion{f::FilterValues{{"East"}, false}}});
  EXPECT_TRUE(has(write(wb), R"(<sheetPr filterMode="1"/>)"));
  s.autofilter->criteria.clear();

  s.protection = f::SheetProtection{.select_locked = false, .select_unlocked = false};
  // With just a one-cell merge left, the mergeCells element itself must vanish instead of being
  // written with a count of 0.
  s.merges = {rr("C3")};
  f::Table t;
  // The sheet filter is A1:D20, so the two ranges share D20. That is enough for the worksheet to
  // lose its own autoFilter element.
  t.range = rr("D20:E30");  // one cell of overlap
  s.tables.push_back(t);
  x = write(wb);
  EXPECT_TRUE(has(x, R"(<sheetProtection sheet="1" objects="1" scenarios="1" selectLockedCells="1" selectUnlockedCells="1"/>)"));
  EXPECT_FALSE(has(x, "<mergeCells"));
  EXPECT_EQ(slice(x, "<autoFilter", "/>"), "");

  // Each attribute is returned with a leading space, so the result can be appended straight after
  // an element name. The salt's & is escaped.
  const auto iter = quarn_model::PasswordHash::iterated({"SHA-512", "h==", "s&t", 100000});
  EXPECT_EQ(parts::password_attrs(iter, ""), R"( algorithmName="SHA-512" hashValue="h==" saltValue="s&amp;t" spinCount="100000")");
  EXPECT_EQ(parts::password_attrs(quarn_model::PasswordHash::legacy(0xCC1A), "workbook"), R"( workbookPassword="CC1A")");
  // With a prefix the first letter of each name turns to upper case. The first 32 characters are
  // exactly the first attribute with its leading space.
  EXPECT_EQ(parts::password_attrs(iter, "workbook").substr(0, 32), R"( workbookAlgorithmName="SHA-512")");
}

TEST(SheetWriteElements, FilterCriteria) {
  using FC = f::FilterCriterion;
  // The number in front is the colId, an offset from the first column of the range. Operators are
  // trimmed before they are matched, so " >= " is understood. The first flag of FilterTop10 asks
  // for the bottom items and so yields top="0".
  std::vector<f::FilterColumn> criteria = {
      {0, FC{f::FilterValues{{"a&b", "c"}, true}}},
      {1, FC{f::FilterCustom{{" >= ", "5"}, f::FilterCondition{"=", "x*"}, true}}},
      {2, FC{f::FilterTop10{true, true, 5}}},
      {3, FC{f::FilterAboveAverage{false}}},
      {4, FC{f::FilterFillColor{quarn_model::Color::rgb(0xFF0000)}}},
      {5, FC{f::FilterFillColor{quarn_model::Color::rgb(0xFF0000)}}},
      {6, FC{f::FilterFontColor{quarn_model::Color::rgb(0x0000FF)}}},
      {7, FC{f::FilterIcon{"3Arrows", 2}}},
  };
  std::vector<quarn_model::Style> dxfs;
  // Colour filters refer to a style by index, so the function appends what it needs to dxfs.
  // Columns 4 and 5 both want red and share index 0, and the blue font gets index 1. The operator
  // "=" is the format's default and is not written.
  EXPECT_EQ(parts::autofilter_xml(rr("A1:H9"), criteria, dxfs),
            R"(<autoFilter ref="A1:H9"><filterColumn colId="0"><filters blank="1"><filter val="a&amp;b"/><filter val="c"/></filters></filterColumn>)"
            R"(<filterColumn colId="1"><customFilters and="1"><customFilter operator="greaterThanOrEqual" val="5"/><customFilter val="x*"/></customFilters></filterColumn>)"
            R"(<filterColumn colId="2"><top10 top="0" percent="1" val="5"/></filterColumn>)"
            R"(<filterColumn colId="3"><dynamicFilter type="belowAverage"/></filterColumn>)"
            R"(<filterColumn colId="4"><colorFilter dxfId="0"/></filterColumn><filterColumn colId="5"><colorFilter dxfId="0"/></filterColumn>)"
            R"(<filterColumn colId="6"><colorFilter dxfId="1" cellColor="0"/></filterColumn>)"
            R"(<filterColumn colId="7"><iconFilter iconSet="3Arrows" iconId="2"/></filterColumn></autoFilter>)");
  // Three colour filters leave two styles, because equal ones are reused.
  ASSERT_EQ(dxfs.size(), 2u);
  // A fill colour is stored as a solid pattern, a font colour in the font. The cellColor="0" above
  // tells a reader that the second style is about the font.
  EXPECT_EQ(dxfs[0].fill.pattern, quarn_model::style::PatternType::Solid);
  EXPECT_EQ(dxfs[1].font.color, quarn_model::Color::rgb(0x0000FF));
}

TEST(SheetWriteElements, RulesLinksAndExtensions) {
  Workbook wb;
  Sheet& s = first(wb);
  s.name = "My Sheet";
  // Rules are appended in call order, and that order breaks ties between equal priorities when
  // they are renumbered.
  const auto add_cf = [&](std::uint32_t prio, std::vector<RangeRef> ranges, f::CfRule rule) {
    f::CondFormat c;
    c.ranges = std::move(ranges);
    c.priority = prio;
    c.rule = std::move(rule);
    s.cond_formats.push_back(c);
  };
  add_cf(5, {rr("A1:A9")}, {f::CfDuplicate{}});
  // This rule has no range and is not written, yet it still takes priority 1, which is why the
  // lowest number in the output is 2.
  add_cf(1, {}, {f::CfUnique{}});
  // A bar without gradient cannot be said in the base element, so it also needs an entry in the
  // extension list. The default bar on C1:C9 needs none.
  add_cf(5, {rr("B1:B9")}, {f::CfDataBar{.gradient = false}});
  add_cf(2, {rr("C1:C9")}, {f::CfDataBar{}});
  // A validation without ranges is skipped, so the count further down is 1.
  s.validations.push_back({.ranges = {}});
  s.validations.push_back({.ranges = {rr("D1")}, .kind = f::ValidationKind::Whole, .f1 = "1"});
  // The links cover each way a target is sorted. A fragment is split off into location, a leading
  // # stays inside the workbook without a relationship, and a blank target is dropped. An
  // upper-case MAILTO and a share path count as external. The external flag turns what looks like
  // a cell reference into a relationship.
  s.hyperlinks[cr("A1")] = {.target = "https://example.com/a#frag", .tooltip = "t<"};
  s.hyperlinks[cr("A2")] = {.target = "#Sheet2!A1"};
  s.hyperlinks[cr("A3")] = {.target = "   "};
  s.hyperlinks[cr("A4")] = {.target = "MAILTO:x@y.z"};
  s.hyperlinks[cr("A5")] = {.target = R"(\\server\share\f.xlsx)"};
  s.hyperlinks[cr("A6")] = {.target = "Data!B2", .external = true};
  // A source without a sheet is given this sheet's name, quoted because "My Sheet" holds a space.
  // The next one names its sheet and stays as it is.
  s.sparklines.push_back({.cell = cr("E1"), .source = "A1:D1"});
  s.sparklines.push_back({.cell = cr("E2"), .source = "Data!A2:D2", .kind = f::SparklineKind::WinLoss,
                          .color = quarn_model::Color::theme(5, 0), .markers = true});

  write::Out out;
  const auto res = write_sheet(wb, 0, false, out);
  const std::string x = pieces::joined(res.xml);
  // Stored priorities 5, 1, 5, 2 become 3, 1, 4, 2; the second has no range.
  EXPECT_TRUE(has(x, R"(<conditionalFormatting sqref="A1:A9"><cfRule type="duplicateValues" dxfId="0" priority="3"></cfRule></conditionalFormatting>)"
                     R"(<conditionalFormatting sqref="B1:B9"><cfRule type="dataBar" priority="4">)"));
  EXPECT_TRUE(has(x, R"(<conditionalFormatting sqref="C1:C9"><cfRule type="dataBar" priority="2">)"));
  // The slice ends at the first closing quote and bracket, so it holds the opening tag with its
  // count and nothing of the validations.
  EXPECT_EQ(slice(x, "<dataValidations", "\">"), R"(<dataValidations count="1">)");
  EXPECT_EQ(slice(x, "<hyperlinks>", "</hyperlinks>"),
            R"(<hyperlinks><hyperlink ref="A1" r:id="rId1" location="frag" tooltip="t&lt;"/>)"
            R"(<hyperlink ref="A2" location="Sheet2!A1" display="Sheet2!A1"/><hyperlink ref="A4" r:id="rId2"/>)"
            R"(<hyperlink ref="A5" r:id="rId3"/><hyperlink ref="A6" r:id="rId4"/></hyperlinks>)");
  // Relationships belong to A1, A4, A5 and A6, numbered in cell order. A2 stays internal and A3
  // was dropped, so neither uses up an id.
  ASSERT_EQ(res.rels.entries().size(), 4u);
  // The fragment is not part of the relationship's target, as it already went to the location
  // attribute.
  EXPECT_EQ(res.rels.entries()[0].target, "https://example.com/a");
  EXPECT_TRUE(res.rels.entries()[0].external);
  // The conditional format's ext comes before the sparklines' ext. The bar's id ends in 4, the
  // same number as its renumbered priority. The two sparklines differ in kind, colour and markers
  // and so stand in two groups, and WinLoss is spelled "stacked" in the file.
  EXPECT_EQ(slice(x, "<extLst><ext uri=\"{78C0", "</extLst>"),
            R"(<extLst><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" )"
            R"(xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:conditionalFormattings><x14:conditionalFormatting>)"
            R"(<x14:cfRule type="dataBar" id="{00000000-0000-0000-0000-000000000004}"><x14:dataBar gradient="0"><x14:cfvo type="min"/>)"
            R"(<x14:cfvo type="max"/></x14:dataBar></x14:cfRule><xm:sqref>B1:B9</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext>)"
            R"(<ext uri="{05C60535-1F16-4fd2-B633-F4F36F0B64E0}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
            R"(<x14:sparklineGroups xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:sparklineGroup lineWeight="0.75" displayEmptyCellsAs="gap">)"
            R"(<x14:colorSeries rgb="FF376092"/><x14:colorNegative rgb="FFD00000"/><x14:colorAxis rgb="FF000000"/><x14:colorMarkers rgb="FFD00000"/>)"
            R"(<x14:colorFirst rgb="FFD00000"/><x14:colorLast rgb="FFD00000"/><x14:colorHigh rgb="FFD00000"/><x14:colorLow rgb="FFD00000"/>)"
            R"(<x14:sparklines><x14:sparkline><xm:f>'My Sheet'!A1:D1</xm:f><xm:sqref>E1</xm:sqref></x14:sparkline>)"
            R"(</x14:sparklines></x14:sparklineGroup><x14:sparklineGroup lineWeight="0.75" displayEmptyCellsAs="gap" type="stacked" markers="1"><x14:colorSeries theme="5"/>)"
            R"(<x14:colorNegative rgb="FFD00000"/><x14:colorAxis rgb="FF000000"/><x14:colorMarkers rgb="FFD00000"/>)"
            R"(<x14:colorFirst rgb="FFD00000"/><x14:colorLast rgb="FFD00000"/><x14:colorHigh rgb="FFD00000"/><x14:colorLow rgb="FFD00000"/>)"
            R"(<x14:sparklines><x14:sparkline><xm:f>Data!A2:D2</xm:f><xm:sqref>E2</xm:sqref></x14:sparkline></x14:sparklines></x14:sparklineGroup>)"
            R"(</x14:sparklineGroups></ext></extLst>)");

  // Only a blank link: no hyperlinks element; sparklines alone: one ext.
  Workbook lone;
  first(lone).hyperlinks[cr("A1")] = {.target = " "};
  first(lone).sparklines.push_back({.cell = cr("B1"), .source = "A1"});
  const std::string y = write(lone);
  EXPECT_FALSE(has(y, "<hyperlinks"));
  EXPECT_FALSE(has(y, "78C0D931"));
  EXPECT_TRUE(has(y, "05C60535"));
}

TEST(SheetWriteElements, PageSetup) {
  Workbook wb;
  Sheet& s = first(wb);
  auto& p = s.print;
  p.paper = "A4";
  // 400 is the largest scale that is written. The loop at the end shows 401 being left out.
  p.scale = 400;
  p.page_order = f::PageOrder::OverThenDown;
  p.orientation = f::Orientation::Landscape;
  p.gridlines = p.center_v = true;
  p.header = "&P of &N";
  p.first_footer = "x";
  p.different_first = true;
  // A break before the very first row splits nothing, so 0 is skipped and the count is 2.
  p.row_breaks = {0, 10, 20};
  p.col_breaks = {3};
  std::string x = write(wb);
  EXPECT_TRUE(has(x, R"(<printOptions verticalCentered="1" gridLines="1"/>)"));
  // A4 is written as paper code 9. The max of a row break is the last column index, 16383, and
  // that of a column break the last row index, 1048575.
  EXPECT_TRUE(has(x, R"(<pageSetup paperSize="9" scale="400" pageOrder="overThenDown" orientation="landscape"/>)"
                     R"(<headerFooter differentFirst="1"><oddHeader>&amp;P of &amp;N</oddHeader><firstFooter>x</firstFooter></headerFooter>)"
                     R"(<rowBreaks count="2" manualBreakCount="2"><brk id="10" max="16383" man="1"/><brk id="20" max="16383" man="1"/></rowBreaks>)"
                     R"(<colBreaks count="1" manualBreakCount="1"><brk id="3" max="1048575" man="1"/></colBreaks>)"));
  // 100 is the default, while 5 and 401 lie outside the accepted range. In each case the scale
  // attribute is omitted, not clamped.
  for (const std::uint16_t scale : {std::uint16_t{100}, std::uint16_t{5}, std::uint16_t{401}}) {
    // p is a reference into the sheet, so this assignment resets the sheet's own settings and
    // clears what the block above or the previous pass set.
    p = f::PrintSettings{};
    p.scale = scale;
    // This flag alone is enough to bring out a headerFooter element, even with no header or footer
    // text.
    p.hf_scale_with_doc = false;
    x = write(wb);
    EXPECT_TRUE(has(x, R"(<pageSetup orientation="portrait"/><headerFooter scaleWithDoc="0"/>)"));
    EXPECT_FALSE(has(x, "<printOptions"));
  }
}

TEST(SheetWriteParts, TablesNamesAndColumns) {
  f::Table t;
  t.range = rr("A1:C5");
  t.columns = {{.name = "Region"}, {.name = "  "}, {.name = "Region"}};
  // A blank name is filled in from its position, and a repeated name gets the next free number.
  // Column names within a table must be unique.
  EXPECT_EQ(parts::table_columns(t), (std::vector<std::string>{"Region", "Column2", "Region2"}));
  t.columns = {{.name = "Total"}, {.name = "TOTAL"}};
  // Names are compared without regard to case, but the second keeps its own spelling. The range
  // A1:C5 is three columns wide, so the missing third name is made up.
  EXPECT_EQ(parts::table_columns(t), (std::vector<std::string>{"Total", "TOTAL2", "Column3"}));
  // Characters that a table name may not hold become underscores. A backslash is accepted as the
  // first character but not later on.
  EXPECT_EQ(parts::table_name("Sales 2024"), "Sales_2024");
  EXPECT_EQ(parts::table_name("Total-Profit"), "Total_Profit");
  EXPECT_EQ(parts::table_name("\\a\\b"), "\\a_b");

  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make("Two"));
  // Returns a reference into the sheet's table vector. The next add on the same sheet may move the
  // vector, so a result must be used before another call.
  const auto add = [&](std::size_t sheet, const char* name, const char* range) -> f::Table& {
    f::Table tt;
    tt.name = name;
    tt.range = rr(range);
    wb.sheet_mut(sheet)->tables.push_back(tt);
    return wb.sheet_mut(sheet)->tables.back();
  };
  auto& totals = add(0, "Data", "A1:D10");
  totals.totals_row = true;
  // For a Custom total, totals_label carries the formula and not a label. Both formulas of Calc
  // leave out the table's name, which the writer must add.
  totals.columns = {{.name = "Sum", .totals = f::TotalsFn::Sum},
                    {.name = "Label", .totals_label = "Total"},
                    {.name = "Calc", .totals = f::TotalsFn::Custom, .totals_label = "SUBTOTAL(109,[Calc])",
                     .formula = "[@Sum]*2"},
                    {.name = "X", .unique_name = "u", .xml = f::XmlColumnPr{1, "/a/b", "string", true}}};
  // Differs from "Data" by case alone, which still counts as a clash, so it becomes data2. Having
  // no header row, it also gets no autoFilter element.
  add(0, "data", "F1:F3").header_row = false;
  // This name starts with a digit and the next one reads like a cell address. Neither can be a
  // table name, so they become Table3 and Table4 after their ids.
  add(0, "2024 Sales", "H1:H3");
  add(0, "AB12", "J1:J3");
  add(0, "Only", "L1:L1").totals_row = true;  // a one-row table of totals: dropped
  add(1, "Data", "A1:A2").style = "TableStyleLight1";

  write::Out out;
  // Both sheets write through the same Out, which holds the table count and the names already
  // taken. The order of the calls therefore decides the numbers.
  auto first_sheet = write_sheet(wb, 0, false, out);
  auto second_sheet = write_sheet(wb, 1, false, out);
  EXPECT_TRUE(has(pieces::joined(first_sheet.xml), R"(<tableParts count="4"><tablePart r:id="rId1"/><tablePart r:id="rId2"/><tablePart r:id="rId3"/><tablePart r:id="rId4"/></tableParts></worksheet>)"));
  // Four tables from the first sheet and one from the second. The dropped table does not use up a
  // number.
  EXPECT_EQ(out.tables, 5u);
  const std::string* t1 = part_of(out, "xl/tables/table1.xml");
  ASSERT_NE(t1, nullptr);
  // The range ends in row 10 but the filter in row 9, because the totals row must not be filtered.
  // [@Sum] is written out as Data[[#This Row],[Sum]], and [Calc] becomes Data[Calc].
  EXPECT_EQ(*t1,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Data" displayName="Data" ref="A1:D10" totalsRowCount="1">)"
            R"(<autoFilter ref="A1:D9"/><tableColumns count="4"><tableColumn id="1" name="Sum" totalsRowFunction="sum"/>)"
            R"(<tableColumn id="2" name="Label" totalsRowLabel="Total"/><tableColumn id="3" name="Calc" totalsRowFunction="custom">)"
            R"(<calculatedColumnFormula>Data[[#This Row],[Sum]]*2</calculatedColumnFormula><totalsRowFormula>SUBTOTAL(109,Data[Calc])</totalsRowFormula></tableColumn>)"
            R"(<tableColumn id="4" uniqueName="u" name="X"><xmlColumnPr mapId="1" xpath="/a/b" denormalized="1" xmlDataType="string"/></tableColumn>)"
            R"(</tableColumns><tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" showRowStripes="1" showColumnStripes="0"/></table>)");
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table2.xml"), R"(name="data2" displayName="data2" ref="F1:F3" headerRowCount="0" totalsRowShown="0"><tableColumns)"));
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table3.xml"), R"(id="3" name="Table3")"));
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table4.xml"), R"(id="4" name="Table4")"));
  // Names are the package's: the second sheet's Data becomes Data3.
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table5.xml"), R"(id="5" name="Data3" displayName="Data3")"));
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table5.xml"), R"(<tableStyleInfo name="TableStyleLight1")"));
  // The target is relative to the worksheet's folder, hence the step up before tables.
  EXPECT_EQ(second_sheet.rels.entries()[0].target, "../tables/table5.xml");
  // The dropped table must not leave a header cell behind in the sheet either.
  EXPECT_FALSE(has(pieces::joined(first_sheet.xml), R"(<c r="L1")"));
}

// Many copies of one name are numbered on from where the last one got:
// the same names as counting up from 2 each time, a name already taken
// skipped, in time linear in the copies.
TEST(SheetWriteParts, UniqueNamesOfManyCopies) {
  write::NameSet names;
  // The set holds names as folded by the function passed to unique_name, so the entry has to be in
  // lower case to block T3.
  names.seen.insert("t3");
  const auto lower = [](const std::string& n) { return quarn_core::unicode::ascii_lower(n); };
  std::vector<std::string> got;
  for (const char* base : {"T", "t", "T", "T2", "T", "T22"}) got.push_back(parts::unique_name(base, names, lower));
  // T is free. "t" folds to the same key and becomes t2. The next T finds t3 taken and moves to
  // T4. T2 is taken, so 2 is appended to the whole name, giving T22. T goes on from 4 to T5, and
  // the last T22 becomes T222.
  EXPECT_EQ(got, (std::vector<std::string>{"T", "t2", "T4", "T22", "T5", "T222"}));
  // A table of 5,000 columns of one name.
  f::Table t;
  // GJH is column 7 x 676 + 10 x 26 + 8 = 5,000, so the range is as wide as the list of columns.
  t.range = rr("A1:GJH2");
  t.columns.assign(5'000, f::TableColumn{.name = "a"});
  const std::vector<std::string> columns = parts::table_columns(t);
  ASSERT_EQ(columns.size(), 5'000u);
  EXPECT_EQ(columns[0], "a");
  EXPECT_EQ(columns[1], "a2");
  // The number follows the copy: index 4,999 is the 5,000th copy and is named a5000.
  EXPECT_EQ(columns[4'999], "a5000");
}

// A header's name is numbered in the save's shared strings by its text on
// every sheet: the next sheet's names may lie where the last sheet's did.
TEST(SheetWriteParts, TableHeadersOfEverySheetKeepTheirNames) {
  Workbook wb;
  constexpr std::size_t kSheets = 12;
  // Counting starts at 1 because the new workbook already has its first sheet.
  for (std::size_t k = 1; k < kSheets; ++k) wb.sheets.push_back(quarn_model::SheetRef::make("S" + std::to_string(k)));
  for (std::size_t k = 0; k < kSheets; ++k) {
    f::Table t;
    t.name = "T" + std::to_string(k);
    t.range = rr("A1:A2");
    // H100 to H111 are equally long, so the headers of two sheets can be told apart by their
    // characters alone.
    t.columns = {{.name = "H" + std::to_string(100 + k)}};
    wb.sheet_mut(k)->tables.push_back(t);
  }
  // One Out serves the twelve sheets, so its shared strings grow from sheet to sheet and each
  // index must still lead to the right header.
  write::Out out;
  for (std::size_t k = 0; k < kSheets; ++k) {
    // Nothing was put in A1 itself. The header cell comes from the table's column name.
    const std::string x = pieces::joined(write_sheet(wb, k, false, out).xml);
    constexpr std::string_view kCell = R"(<c r="A1" t="s"><v>)";
    const std::string cell = slice(x, kCell, "</v>");
    // Must stop the test here, since taking the part after the marker from an empty string would
    // throw.
    ASSERT_FALSE(cell.empty()) << x;
    // The slice still ends with the closing tag, but stoul stops reading at the first character
    // that is not a digit.
    EXPECT_EQ(out.sst.strings().at(std::stoul(cell.substr(kCell.size()))), "H" + std::to_string(100 + k)) << k;
  }
}

TEST(SheetWriteParts, TableTakesTheSheetFilter) {
  Workbook wb;
  Sheet& s = first(wb);
  f::Table t;
  t.name = "T";
  t.range = rr("B1:F10");
  s.tables.push_back(t);
  f::AutoFilter af;
  // The filter starts with the table but is two columns narrower. The table takes over the
  // criteria and keeps its own range, B1:F10, in the element.
  af.range = rr("B1:D10");
  af.criteria = {{0, f::FilterCriterion{f::FilterValues{{"x"}, false}}}};
  s.autofilter = af;
  write::Out out;
  std::string x = write(wb, out);
  // The filter must appear once in the package, so the worksheet gives it up when the table takes
  // it.
  EXPECT_FALSE(has(x, "<autoFilter"));
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table1.xml"), R"(<autoFilter ref="B1:F10"><filterColumn colId="0">)"));
  // Offset 0 now means column C, which is the second column of a table starting at B, so colId
  // becomes 1.
  s.autofilter->range = rr("C1:D10");  // the table counts from its own first column
  // A fresh Out starts numbering again. With the first one this table would not be table1.xml.
  write::Out out2;
  write(wb, out2);
  EXPECT_TRUE(has(*part_of(out2, "xl/tables/table1.xml"), R"(<autoFilter ref="B1:F10"><filterColumn colId="1">)"));
}

TEST(SheetWriteParts, TableReferencesNameTheirTable) {
  // A reference typed without the table's name inside the table is written
  // with it, as every reader expects; one naming its table stays so.
  Workbook wb;
  Sheet& s = first(wb);
  f::Table t;
  t.name = "Orders";
  t.range = rr("A1:C3");
  t.columns = {{.name = "Qty"}, {.name = "Price"}, {.name = "Total", .formula = "[@Qty]*[@Price]"}};
  s.tables.push_back(t);
  // C2 and C3 lie inside A1:C3, which is how a bare [@Qty] is known to mean Orders. E1 lies
  // outside and has to name the table itself.
  put_formula(s, "C2", "[@Qty]*[@Price]", Value::number(6));
  put_formula(s, "C3", "SUM([Qty])+Orders[@Price]", Value::number(7));
  put_formula(s, "E1", "SUM(Orders[Qty])", Value::number(3));
  write::Out out;
  const std::string x = write(wb, out);
  EXPECT_TRUE(has(x, "<f>Orders[[#This Row],[Qty]]*Orders[[#This Row],[Price]]</f>")) << x;
  // The bare [Qty] gains the table's name. Orders[@Price] has it already, but its @ shorthand is
  // still spelled out as #This Row.
  EXPECT_TRUE(has(x, "<f>SUM(Orders[Qty])+Orders[[#This Row],[Price]]</f>")) << x;
  EXPECT_TRUE(has(x, "<f>SUM(Orders[Qty])</f>")) << x;
  // The column's own formula goes through the same rewriting as the cells.
  EXPECT_TRUE(has(*part_of(out, "xl/tables/table1.xml"),
                  "<calculatedColumnFormula>Orders[[#This Row],[Qty]]*Orders[[#This Row],[Price]]</calculatedColumnFormula>"));
}

TEST(SheetWriteParts, NotesAndThreads) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make("Two"));
  // B2 is added before A1, yet the parts below list A1 first: comments are written in cell order,
  // not in the order they were added.
  first(wb).comments[cr("B2")] = {.author = "Ann", .text = "note"};
  // The first date belongs to the opening comment and the second to Bob's reply. The second has no
  // time of day, so the reply is written without a dT attribute.
  f::Comment thread{.author = "Ann", .text = "q?", .replies = {{"Bob", "a<"}}, .threaded = true, .resolved = true,
                    .visible = true, .dates = {"2024-05-01T10:20:30.00", "2024-05-01"}};
  // The box starts at column -3, outside the sheet. The anchor checked below shows it written as
  // 0.
  thread.note_box = f::NoteBox{{-3, 1, 0, 0}, {2, 5, 3, 6}, std::nullopt};
  first(wb).comments[cr("A1")] = thread;
  wb.sheet_mut(1)->comments[cr("C3")] = {.author = "Bob", .text = "t", .threaded = true};

  write::Out out;
  const auto one = write_sheet(wb, 0, false, out);
  const auto two = write_sheet(wb, 1, false, out);
  EXPECT_TRUE(has(pieces::joined(one.xml), R"(<legacyDrawing r:id="rId3"/></worksheet>)"));
  // Three parts hang on the sheet in a fixed order: threads, plain comments, then the drawing.
  // That makes the drawing rId3, the id legacyDrawing uses.
  ASSERT_EQ(one.rels.entries().size(), 3u);
  EXPECT_EQ(one.rels.entries()[0].target, "../threadedComments/threadedComment1.xml");
  EXPECT_EQ(one.rels.entries()[1].target, "../comments1.xml");
  EXPECT_EQ(one.rels.entries()[2].target, "../drawings/vmlDrawing1.vml");

  // The first group of an id is the sheet's index and the last a counter starting at 1. The
  // opening comment takes 1 and its reply takes 2.
  const std::string id1 = "{00000000-0000-4000-8001-000000000001}";
  const std::string id2 = "{00000000-0000-4000-8001-000000000002}";
  // A thread also gets a plain copy for readers that do not know threads. Its author is "tc=" plus
  // the thread's id, and the replies are joined to the text with the name in front. The text holds
  // a line break, so it is marked to preserve space.
  EXPECT_EQ(*part_of(out, "xl/comments1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
            R"(mc:Ignorable="xr" xmlns:xr="http://schemas.microsoft.com/office/spreadsheetml/2014/revision"><authors><author>tc=)" +
                id1 + R"(</author><author>Ann</author></authors><commentList><comment ref="A1" authorId="0" shapeId="0" xr:uid=")" + id1 +
                R"("><text><r><t xml:space="preserve">q?
Bob: a&lt;</t></r></text></comment><comment ref="B2" authorId="1"><text><r><t>note</t></r></text></comment></commentList></comments>)");
  // The plain note on B2 is absent here. The reply points to the opening comment through parentId,
  // and only the opening one carries done.
  EXPECT_EQ(*part_of(out, "xl/threadedComments/threadedComment1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            R"(<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments" xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
            R"(<threadedComment ref="A1" dT="2024-05-01T10:20:30.00" personId="{00000000-0000-4000-8002-000000000000}" id=")" + id1 +
                R"(" done="1"><text>q?</text></threadedComment><threadedComment ref="A1" personId="{00000000-0000-4000-8002-000000000001}" id=")" +
                id2 + R"(" parentId=")" + id1 + R"("><text>a&lt;</text></threadedComment></ThreadedComments>)");
  const std::string& vml = *part_of(out, "xl/drawings/vmlDrawing1.vml");
  // The drawing's number is used as the block of shape ids, and the shapes on this sheet are
  // numbered on from 1025.
  EXPECT_TRUE(has(vml, R"(<o:idmap v:ext="edit" data="1"/>)"));
  EXPECT_TRUE(has(vml, R"(<v:shape id="_x0000_s1025" type="#_x0000_t202" style="position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;height:59.25pt;z-index:1;visibility:visible")"));
  // Row and column are counted from zero, so A1 is 0 and 0. The x:Visible element is present
  // because this comment is set visible.
  EXPECT_TRUE(has(vml, R"(<x:Anchor>0, 1, 0, 0, 2, 5, 3, 6</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>0</x:Row><x:Column>0</x:Column><x:Visible/></x:ClientData>)"));
  EXPECT_TRUE(has(vml, R"(<v:shape id="_x0000_s1026")"));
  EXPECT_TRUE(has(vml, R"(z-index:2;visibility:hidden")"));
  // The note on B2 has no box of its own and gets a default one, which starts in column 2, just
  // right of its cell.
  EXPECT_TRUE(has(vml, R"(<x:Anchor>2, 15, 1, 2, 4, 15, 5, 16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>1</x:Row><x:Column>1</x:Column></x:ClientData>)"));
  EXPECT_EQ(out.defaults.at("vml"), "application/vnd.openxmlformats-officedocument.vmlDrawing");

  // The second sheet restarts the thread counter under its own index and
  // finds Bob among the persons already listed.
  EXPECT_TRUE(has(*part_of(out, "xl/threadedComments/threadedComment2.xml"),
                  R"(personId="{00000000-0000-4000-8002-000000000001}" id="{00000001-0000-4000-8001-000000000001}")"));
  EXPECT_TRUE(has(*part_of(out, "xl/drawings/vmlDrawing2.vml"), R"(data="2")"));
  // Ann and Bob are listed once each, however many comments they wrote. The position in this list
  // is the number at the end of a personId.
  EXPECT_EQ(out.persons, (std::vector<std::string>{"Ann", "Bob"}));

  // The counter has filled the 12 hex digits of the last group. The next id wraps that group to
  // zero and leaves the other groups untouched, while sheet index 255 shows as 000000FF.
  std::uint64_t counter = 0xFFFF'FFFF'FFFFull;
  EXPECT_EQ(parts::thread_ids(counter, 255, 1).front(), "{000000FF-0000-4000-8001-000000000000}");
}

TEST(SheetWriteParts, DrawingsMediaAndCharts) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make("Two"));
  const std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 1, 2, 3};
  const auto image = [&](const char* mime) {
    f::Image img;
    // Each image gets its own copy of the bytes, so sharing one media part has to rest on equal
    // content and not on a shared pointer.
    img.data = std::make_shared<const std::vector<std::uint8_t>>(png);
    img.mime = mime;
    img.anchor.cell = cr("B2");
    // Sizes are in pixels at 9,525 units each: 64 x 9,525 = 609,600 and 20 x 9,525 = 190,500, the
    // extent checked below.
    img.anchor.width = 64;
    img.anchor.height = 20;
    return img;
  };
  // The second image differs only in the case of its type and shares the first one's part. The
  // third has no data and gets neither a part nor a relationship.
  first(wb).images = {image("image/png"), image("IMAGE/PNG"), f::Image{}};
  f::Chart column;
  column.series.push_back({.values = "Sheet1!$A$1:$A$3"});
  f::Chart fall;
  // A waterfall goes into a chartEx part, which brings style, colour and relationship parts of its
  // own.
  fall.kind = f::ChartKind::Waterfall;
  fall.series.push_back({.categories = "Sheet1!$B$1:$B$3", .values = "Sheet1!$A$1:$A$3"});
  first(wb).charts = {column, fall};
  wb.sheet_mut(1)->charts = {column};
  wb.sheets.push_back(quarn_model::SheetRef::make("Shapes"));
  wb.sheet_mut(2)->shapes.push_back(f::Shape{.kind = f::ShapeKind::Arrow, .text = "a\nb"});

  write::Out out;
  const auto one = write_sheet(wb, 0, false, out);
  const auto two = write_sheet(wb, 1, false, out);
  const auto three = write_sheet(wb, 2, false, out);
  EXPECT_TRUE(has(pieces::joined(one.xml), R"(<drawing r:id="rId1"/>)"));
  std::vector<std::string> names;
  for (const auto& [n, b] : out.parts) names.push_back(n);
  // Parts are added in the order they are finished, so media and charts come before the drawing
  // that refers to them. Both kinds of chart share one counter: chart1, chartEx2, chart3. The
  // third drawing holds just a shape, refers to no other part and so has no rels part.
  EXPECT_EQ(names, (std::vector<std::string>{"xl/media/image1.png", "xl/charts/chart1.xml", "xl/charts/chartEx2.xml",
                                             "xl/charts/style2.xml", "xl/charts/colors2.xml",
                                             "xl/charts/_rels/chartEx2.xml.rels", "xl/drawings/drawing1.xml",
                                             "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart3.xml",
                                             "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels",
                                             "xl/drawings/drawing3.xml"}));
  const std::string& drels = *part_of(out, "xl/drawings/_rels/drawing1.xml.rels");
  // The two pictures keep separate relationships even though both lead to the same image.
  EXPECT_TRUE(has(drels, R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/image1.png"/>)"
                         R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/image1.png"/>)"
                         R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart" Target="../charts/chart1.xml"/>)"
                         R"(<Relationship Id="rId4" Type="http://schemas.microsoft.com/office/2014/relationships/chartEx" Target="../charts/chartEx2.xml"/>)"));
  EXPECT_TRUE(has(*part_of(out, "xl/charts/_rels/chartEx2.xml.rels"), R"(Id="rId2" Type="http://schemas.microsoft.com/office/2011/relationships/chartColorStyle" Target="colors2.xml")"));
  const std::string& d1 = *part_of(out, "xl/drawings/drawing1.xml");
  // The anchor counts from zero, so B2 is column 1 and row 1. Object ids start at 2, one ahead of
  // the number in the name.
  EXPECT_TRUE(has(d1, R"(<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>)"
                      R"(<xdr:to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>)"
                      R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Picture 1" descr=""/>)"));
  EXPECT_TRUE(has(d1, R"(<a:ext cx="609600" cy="190500"/>)"));
  // Two pictures come first, so this chart is object 3. The empty image did not use up a number.
  EXPECT_TRUE(has(d1, R"(<xdr:cNvPr id="4" name="Chart 3"/>)"));
  // The waterfall's drawing sits in a compatibility choice, so a reader that lacks this namespace
  // can pass over it.
  EXPECT_TRUE(has(d1, R"(<mc:Choice xmlns:cx1="http://schemas.microsoft.com/office/drawing/2015/9/8/chartex" Requires="cx1">)"));
  EXPECT_EQ(out.defaults.at("png"), "image/png");
  // The formulas are those of the waterfall, categories first. Had the column chart, written
  // earlier, been recorded too, its $A$1:$A$3 would lead the list.
  EXPECT_EQ(out.chart_formulas, (std::vector<std::string>{"Sheet1!$B$1:$B$3", "Sheet1!$A$1:$A$3"}));
  EXPECT_TRUE(has(pieces::joined(three.xml), R"(<drawing r:id="rId1"/>)"));
  const std::string& d3 = *part_of(out, "xl/drawings/drawing3.xml");
  // The arrow is an ordinary line with a triangle at its tail end.
  EXPECT_TRUE(has(d3, R"(<a:ln w="9525"><a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:tailEnd type="triangle"/></a:ln>)"));
  // The line break in the shape's text splits it into two paragraphs.
  EXPECT_TRUE(has(d3, R"(<a:p><a:r><a:rPr lang="en-US"/><a:t>a</a:t></a:r></a:p><a:p><a:r><a:rPr lang="en-US"/><a:t>b</a:t></a:r></a:p>)"));

  // Only empty images still take a drawing number and write an empty part.
  Workbook empty;
  first(empty).images = {f::Image{}};
  write::Out out2;
  EXPECT_TRUE(has(write(empty, out2), "<drawing r:id=\"rId1\"/>"));
  // The single part is the drawing itself, without media or relationships beside it.
  EXPECT_EQ(out2.parts.size(), 1u);
  EXPECT_EQ(out2.drawings, 1u);
}

}  // namespace
}  // namespace sheet_write_parts_test
}  // namespace quarn_xlsx::sheet_write

#pragma GCC diagnostic pop
