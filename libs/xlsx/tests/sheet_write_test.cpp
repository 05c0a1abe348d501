// The worksheet writer: the sheet's frame and its cells.
#include "xlsx/ooxml/sheet_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/tests/sheet_write_support.h"

// Fixtures name only the fields a case is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn_xlsx::sheet_write {
namespace sheet_write_test {
namespace {

using namespace test_support;

// An untouched workbook fixes the writer's fallbacks. Elements are cut out with slice, which gives
// an empty string if either marker is missing, so an element that vanishes fails its comparison.
TEST(SheetWriteFrame, DefaultsAndOutOfRange) {
  Workbook wb;
  const std::string x = write(wb);
  EXPECT_TRUE(x.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\""
                            "http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\""
                            "http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dimension ref=\"A1\"/>"));
  EXPECT_FALSE(has(x, "<sheetPr"));
  EXPECT_EQ(slice(x, "<sheetViews>", "</sheetViews>"),
            R"(<sheetViews><sheetView workbookViewId="0"><selection activeCell="A1" sqref="A1"/></sheetView></sheetViews>)");
  EXPECT_EQ(slice(x, "<sheetFormatPr", "/>"), R"(<sheetFormatPr defaultRowHeight="15"/>)");
  EXPECT_FALSE(has(x, "<cols>"));
  // The cut runs to the end of the document, so it also proves that nothing stands between the
  // empty sheetData, the margins and the page setup.
  EXPECT_EQ(slice(x, "<sheetData", "</worksheet>"),
            R"(<sheetData></sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" )"
            R"(header="0.3" footer="0.3"/><pageSetup orientation="portrait"/></worksheet>)");

  write::Out out;
  // The workbook has one sheet, so index 1 is the first past the end: the result is empty and no
  // part may be registered in out.
  const auto past = write_sheet(wb, 1, false, out);
  EXPECT_TRUE(past.xml.empty());
  EXPECT_TRUE(past.rels.empty());
  EXPECT_TRUE(out.parts.empty());
}

TEST(SheetWriteFrame, WidthsHeightsAndFormatPr) {
  struct W {
    float px;
    const char* text;
  };
  // Expected widths are whole 256ths of a character: 64 px gives 2340/256 and 70 px gives
  // 2561/256, not a round 10. Zero and negative pixels both give "0", and 2000 px is held to
  // 255.64453125.
  for (const W& w : std::vector<W>{{64, "9.140625"}, {70, "10.00390625"}, {0, "0"}, {-3, "0"}, {2000, "255.64453125"},
                                   {7, "0.9296875"}})
    EXPECT_EQ(width_text(w.px), w.text) << w.px;
  // Heights go from pixels to points at three quarters: 26 * 0.75 = 19.5.
  EXPECT_EQ(height_text(26), "19.5");
  EXPECT_EQ(height_text(21), "15.75");

  Workbook wb;
  Sheet& s = first(wb);
  s.default_row_height = 26;
  s.default_col_width = 70;
  // Neither this row nor the column below holds a cell, so the outline levels in sheetFormatPr
  // have to come from the line settings alone.
  s.rows.edit(3)->outline = 2;
  s.cols.edit(1)->outline = 9;
  EXPECT_EQ(slice(write(wb), "<sheetFormatPr", "/>"),
            R"(<sheetFormatPr defaultColWidth="10.00390625" defaultRowHeight="19.5" customHeight="1" outlineLevelRow="2" outlineLevelCol="9"/>)");
}

TEST(SheetWriteFrame, SheetPrViewsAndPanes) {
  Workbook wb;
  Sheet& s = first(wb);
  s.tab_color = quarn_model::Color::rgb(0x112233);
  s.summary_below = false;
  // The pair is pages wide, then pages high. It shows up twice in the output: as the fitToPage
  // flag in sheetPr and as both numbers in pageSetup, where the 0 is written out and not dropped
  // as a default.
  s.print.fit_to = std::pair<std::uint16_t, std::uint16_t>{1, 0};
  s.zoom = 85;
  s.show_gridlines = false;
  s.right_to_left = true;
  s.view = quarn_model::SheetViewMode::PageLayout;
  s.view_top_left = cr("C5");
  s.view_active = cr("D7");
  write::Out out;
  std::string x = write(wb, out, 0, true);
  EXPECT_EQ(slice(x, "<sheetPr>", "</sheetPr>"),
            R"(<sheetPr><tabColor rgb="FF112233"/><outlinePr summaryBelow="0"/><pageSetUpPr fitToPage="1"/></sheetPr>)");
  EXPECT_EQ(slice(x, "<sheetView ", ">"),
            R"(<sheetView tabSelected="1" showGridLines="0" rightToLeft="1" view="pageLayout" zoomScale="85" zoomScaleNormal="85" topLeftCell="C5" workbookViewId="0">)");
  EXPECT_TRUE(has(x, R"(<pageSetup fitToWidth="1" fitToHeight="0" orientation="portrait"/>)"));

  // Zoom out of range writes nothing; a frozen sheet writes no topLeftCell.
  struct Pane {
    // Frozen rows come first, then columns, so {1, 0} becomes ySplit="1" and {0, 2} becomes
    // xSplit="2".
    std::pair<std::uint32_t, std::uint32_t> freeze;
    const char* want;
  };
  // The pane's topLeftCell must lie outside the frozen area. C5 is row 4, column 2 counted from
  // zero; it stays for the first two freezes, but {9, 4} covers it, so each coordinate is raised
  // to the split: row 9, column 4, which is E10.
  const std::vector<Pane> panes = {
      {{1, 0}, R"(<pane ySplit="1" topLeftCell="C5" activePane="bottomLeft" state="frozen"/><selection pane="bottomLeft" activeCell="D7" sqref="D7"/>)"},
      {{0, 2}, R"(<pane xSplit="2" topLeftCell="C5" activePane="topRight" state="frozen"/><selection pane="topRight" activeCell="D7" sqref="D7"/>)"},
      {{9, 4}, R"(<pane xSplit="4" ySplit="9" topLeftCell="E10" activePane="bottomRight" state="frozen"/><selection pane="bottomRight" activeCell="D7" sqref="D7"/>)"},
      {{0, 0}, R"(<selection activeCell="D7" sqref="D7"/>)"},
  };
  s.zoom = 450;
  for (const auto& p : panes) {
    s.freeze = p.freeze;
    x = write(wb);
    EXPECT_FALSE(has(x, "zoomScale"));
    // The workbookViewId tail ties this check to the sheetView tag. A pane may carry
    // topLeftCell="C5" itself, but there activePane follows it.
    EXPECT_FALSE(has(x, "topLeftCell=\"C5\" workbookViewId"));
    EXPECT_TRUE(has(x, p.want)) << x;
  }
  // A default CellRef is A1, which the frozen first row covers, so the pane has to start at A2.
  s.view_top_left = CellRef{};
  s.freeze = {1, 0};
  EXPECT_TRUE(has(write(wb), R"(topLeftCell="A2" activePane="bottomLeft")"));
}

TEST(SheetWriteFrame, ColumnRuns) {
  Workbook wb;
  Sheet& s = first(wb);
  f::LineInfo wide;
  wide.size = 70;
  // Indexes count from zero while min and max count from one: 1, 2 and 3 merge into min="2"
  // max="4", and the gap at 4 keeps 5 in an element of its own. A size alone is enough for
  // customWidth; the custom flag stays unset here.
  for (std::uint32_t c : {1u, 2u, 3u, 5u}) s.cols.set(c, wide);
  f::LineInfo odd;
  odd.hidden = true;
  odd.style = 99;  // past the style count
  odd.outline = 9;
  odd.collapsed = true;
  // Column 6 touches column 5 but differs in its settings, so it must not join that run. Its style
  // 99 falls back to 0, its outline 9 is cut to 7, and with no size set it gets the 64 px width
  // without customWidth.
  s.cols.set(6, odd);
  s.cols.set(20000, wide);  // past the grid
  EXPECT_EQ(slice(write(wb), "<cols>", "</cols>"),
            R"(<cols><col min="2" max="4" width="10.00390625" customWidth="1"/><col min="6" max="6" width="10.00390625" customWidth="1"/>)"
            R"(<col min="7" max="7" width="9.140625" style="0" hidden="1" outlineLevel="7" collapsed="1"/></cols>)");
}

TEST(SheetWriteData, CellsByKind) {
  Workbook wb;
  Sheet& s = first(wb);
  quarn_model::Style b;
  b.font.bold = true;
  // The first style interned after the default gets index 1, hence s="1" below; cells with style 0
  // carry no s attribute.
  const auto bold = wb.styles.intern(b);
  s.set_cell(0, 0, Cell(Value::number(3.5)));
  s.set_cell(0, 1, Cell(Value::text("hi"), bold));
  s.set_cell(0, 2, Cell(Value::text("hi")));
  s.set_cell(0, 3, Cell(Value::boolean(true)));
  // Not every error is written under its own name: Spill becomes #VALUE!, and Circ on the next
  // line becomes a plain number 0 with no error type.
  s.set_cell(0, 4, Cell(Value::error(quarn_core::value::CellError::Spill)));
  s.set_cell(0, 5, Cell(Value::error(quarn_core::value::CellError::Circ)));
  s.set_cell(0, 6, Cell(Value::error(quarn_core::value::CellError::NA)));
  // An empty cell is still written once stored. The unknown style 77 is dropped, leaving a bare
  // element, and H1 and I1 both count towards the dimension.
  s.set_cell(0, 7, Cell(Value(), 77));  // a style past the count
  s.set_cell(0, 8, Cell(Value(), bold));
  write::Out out;
  const std::string x = write(wb, out);
  EXPECT_EQ(slice(x, "<sheetData>", "</sheetData>"),
            R"(<sheetData><row r="1"><c r="A1"><v>3.5</v></c><c r="B1" s="1" t="s"><v>0</v></c><c r="C1" t="s"><v>0</v></c>)"
            R"(<c r="D1" t="b"><v>1</v></c><c r="E1" t="e"><v>#VALUE!</v></c><c r="F1"><v>0</v></c><c r="G1" t="e"><v>#N/A</v></c>)"
            R"(<c r="H1"/><c r="I1" s="1"/></row></sheetData>)");
  // Both "hi" cells point at one shared string: strings() holds distinct texts, while count()
  // counts the uses.
  EXPECT_EQ(out.sst.strings().size(), 1u);
  EXPECT_EQ(out.sst.count(), 2u);
  EXPECT_FALSE(out.full_calc_on_load);
  EXPECT_EQ(slice(x, "<dimension", "/>"), R"(<dimension ref="A1:I1"/>)");
}

TEST(SheetWriteData, Formulas) {
  Workbook wb;
  Sheet& s = first(wb);
  put_formula(s, "A1", "1+1", Value::number(2));
  put_formula(s, "A2", "1+1", Value());
  // Text cached by a formula is written in place with t="str" and does not go through the shared
  // strings. Markup characters are escaped in both formula and value.
  put_formula(s, "A3", "\"a<b\"", Value::text("a<b"));
  // The last two arguments are the array range, left out here, and the dynamic flag. The written
  // ref A4:A6 comes from spill_ranges below.
  put_formula(s, "A4", "SEQUENCE(3)", Value::number(1), std::nullopt, true);
  put_formula(s, "C1", "B1:B3*2", Value::number(4), rr("C1:C3"));
  // Nothing marks this formula as an array, yet it is expected as one with cm="1" over its own
  // cell, so the writer has to judge by the formula's text. C1 has an explicit range and gets no
  // cm.
  put_formula(s, "E1", "SUM(B1:B3*2)", Value::number(8));
  // A cached array is written as a single value; this one-element array gives a boolean 0.
  put_formula(s, "F1", "IF(1,A1)", Value::array(quarn_core::Array::scalar(Value::boolean(false))));
  s.spill_ranges[cr("A4")] = rr("A4:A6");
  // Spilled values live outside the stored cells. They are written as plain values without a
  // formula, create rows 5 and 6 by themselves, and stretch the dimension down to row 6.
  s.spill_values[cr("A5")] = Value::number(2);
  s.spill_values[cr("A6")] = Value::number(3);
  write::Out out;
  const std::string x = write(wb, out);
  const std::string data = slice(x, "<sheetData>", "</sheetData>");
  EXPECT_TRUE(has(data, R"(<c r="A1"><f>1+1</f><v>2</v></c>)"));
  EXPECT_TRUE(has(data, R"(<c r="A2"><f>1+1</f></c>)"));
  EXPECT_TRUE(has(data, R"(<c r="A3" t="str"><f>"a&lt;b"</f><v>a&lt;b</v></c>)"));
  EXPECT_TRUE(has(data, R"(<c r="A4" cm="1"><f t="array" ref="A4:A6">_xlfn.SEQUENCE(3)</f><v>1</v></c>)"));
  EXPECT_TRUE(has(data, R"(<row r="5"><c r="A5"><v>2</v></c></row><row r="6"><c r="A6"><v>3</v></c></row>)"));
  EXPECT_TRUE(has(data, R"(<c r="C1"><f t="array" ref="C1:C3">B1:B3*2</f><v>4</v></c>)"));
  EXPECT_TRUE(has(data, R"(<c r="E1" cm="1"><f t="array" ref="E1">SUM(B1:B3*2)</f><v>8</v></c>)"));
  EXPECT_TRUE(has(data, R"(<c r="F1" t="b"><f>IF(1,A1)</f><v>0</v></c>)"));
  EXPECT_TRUE(out.full_calc_on_load);
  EXPECT_TRUE(out.dynamic_arrays);
  EXPECT_EQ(slice(x, "<dimension", "/>"), R"(<dimension ref="A1:F6"/>)");

  // One cell of a spill is no array range; neither is the spill of a
  // legacy array formula.
  Workbook plain;
  put_formula(first(plain), "B2", "SEQUENCE(1)", Value::number(1), std::nullopt, true);
  first(plain).spill_ranges[cr("B2")] = rr("B2");
  write::Out out2;
  EXPECT_TRUE(has(write(plain, out2), R"(<c r="B2" cm="1"><f t="array" ref="B2">_xlfn.SEQUENCE(1)</f><v>1</v></c>)"));
}

TEST(SheetWriteData, RowsPythonPicturesAndHeaders) {
  Workbook wb;
  Sheet& s = first(wb);
  f::LineInfo hidden;
  hidden.hidden = true;
  s.rows.set(1, hidden);
  s.rows.set(2, f::LineInfo{});  // all defaults: nothing
  f::LineInfo tall;
  tall.size = 26;
  tall.custom = true;
  // Rows treat bad settings as columns do: style 50 is past the count and becomes 0, and outline 8
  // is cut to 7.
  tall.style = 50;
  tall.outline = 8;
  s.rows.set(4, tall);
  s.set_cell(4, 0, Cell(Value::number(1)));

  quarn_model::python::PyCode code;
  code.code = "1+1";
  code.object = true;
  Cell py;
  py.py = quarn_model::cell::PyCodeRef::make(code);
  py.value = Value::number(2);
  s.set_cell(6, 0, py);
  // The first PY argument is the script's index and the second is 1 for an object result, so this
  // second cell gives PY(1,0) after PY(0,1).
  code.object = false;
  py.py = quarn_model::cell::PyCodeRef::make(code);
  s.set_cell(6, 1, py);

  auto pic = quarn_model::PictureRef::make();
  s.set_picture(7, 0, pic);
  // The same picture reference in two cells must be stored once, so both cells carry vm="1".
  s.set_picture(7, 2, pic);

  f::Table t;
  t.name = "T";
  t.range = rr("E1:F3");
  // The range spans two columns but only one is named, so the second header falls back to
  // "Column2". Header names also replace what the cells hold: "old" in E1 and the formula in F1.
  t.columns = {{.name = "Amount"}};
  s.tables.push_back(t);
  s.set_cell(0, 4, Cell(Value::text("old")));
  put_formula(s, "F1", "1", Value::number(1));

  write::Out out;
  const std::string data = slice(write(wb, out), "<sheetData>", "</sheetData>");
  EXPECT_TRUE(has(data, R"(<row r="1"><c r="E1" t="s"><v>0</v></c><c r="F1" t="s"><v>1</v></c></row><row r="2" hidden="1"/><row r="5" s="0" customFormat="1" ht="19.5" customHeight="1" outlineLevel="7"><c r="A5"><v>1</v></c></row>)"))
      << data;
  EXPECT_TRUE(has(data, R"(<c r="A7"><f>_xlfn._xlws.PY(0,1)</f><v>2</v></c><c r="B7"><f>_xlfn._xlws.PY(1,0)</f><v>2</v></c>)"));
  EXPECT_TRUE(has(data, R"(<c r="A8" t="e" vm="1"><v>#VALUE!</v></c><c r="C8" t="e" vm="1"><v>#VALUE!</v></c>)"));
  EXPECT_FALSE(has(data, "r=\"3\""));
  EXPECT_EQ(out.sst.strings()[0], "Amount");
  EXPECT_EQ(out.sst.strings()[1], "Column2");
  // Equal scripts are not merged, unlike shared strings and pictures; each Python cell adds its
  // own entry.
  EXPECT_EQ(out.python_scripts, (std::vector<std::string>{"1+1", "1+1"}));
  EXPECT_EQ(out.pictures.list().size(), 1u);
}

}  // namespace
}  // namespace sheet_write_test
}  // namespace quarn_xlsx::sheet_write

#pragma GCC diagnostic pop
