// A saved package read back by openpyxl, an independent reader: values,
// formulas, formats, fonts and fills, merges, the table, rules, the note,
// the link, the picture and page setup must come back as saved.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "xlsx/tests/openpyxl_support.h"
#include "xlsx/tests/sheet_write_support.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::write {
namespace openpyxl_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Color;
using quarn_model::Style;
using quarn_model::cell::Cell;
using quarn_model::workbook::Workbook;
using quarn_xlsx::sheet_write::test_support::put_formula;

// One workbook holding many kinds of content is built in memory, written to package bytes and
// passed to the support helper, which runs a Python script over them and returns its printed facts
// as a map. The test then looks up each expected key in that map and compares the strings. The
// builder and the table of expected facts are tied by cell address, sheet name and cell content,
// so a change in one needs the matching change in the other.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                                  0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The parse result is dereferenced without a check, so the argument must be a valid A1 address;
// the same holds for range().
CellRef at(const char* a1) { return *CellRef::parse(a1); }
RangeRef range(const char* a1) { return *RangeRef::parse(a1); }

// Cell positions are zero-based with the row first, so (0, 1) is B1 and (10, 0) is A11. The cached
// formula results are worked out by hand from the values set here.
Workbook rich_workbook() {
  Workbook wb({quarn_model::SheetRef::make("Data"), quarn_model::SheetRef::make("Other Sheet")});
  quarn_model::Sheet& s = *wb.sheet_mut(0);

  Style money;
  money.num_fmt = quarn_model::NumFmt("#,##0.00");
  money.font.bold = true;
  money.font.italic = true;
  money.font.size = 14;
  money.font.name = "Arial";
  // The color carries no alpha here; it is expected back as FFFF0000, with an opaque FF in front.
  money.font.color = Color::rgb(0xFF0000);
  money.fill.pattern = quarn_model::style::PatternType::Solid;
  money.fill.fg = Color::rgb(0xFFFF00);
  const auto money_id = wb.styles.intern(money);
  Style date;
  date.num_fmt = quarn_model::NumFmt("yyyy-mm-dd");
  date.fill.pattern = quarn_model::style::PatternType::Solid;
  // The tint is given in thousandths: 400 is expected back as 0.4.
  date.fill.fg = Color::theme(4, 400);
  const auto date_id = wb.styles.intern(date);
  Style wrapped;
  wrapped.align.wrap = true;
  wrapped.align.h = quarn_model::style::HAlign::Center;
  wrapped.borders.left.style = quarn_model::style::BorderStyle::Thin;
  const auto wrap_id = wb.styles.intern(wrapped);

  s.set_cell(0, 0, Cell(Value::number(1234.5), money_id));
  s.set_cell(0, 1, Cell(Value::text("text & <more>"), wrap_id));
  s.set_cell(0, 2, Cell(Value::boolean(true)));
  s.set_cell(0, 3, Cell(Value::error(quarn_core::value::CellError::Div0)));
  // A date is a plain serial number, and the cell's date format is what makes openpyxl return
  // 45000 as 15 March 2023.
  s.set_cell(0, 4, Cell(Value::number(45000), date_id));
  s.set_cell(0, 5, Cell(Value::text("line\nbreak")));
  s.set_cell(0, 6, Cell(Value::number(-0.000123)));
  put_formula(s, "A2", "A1*2", Value::number(2469));
  put_formula(s, "B2", "UPPER(B1)", Value::text("TEXT & <MORE>"));
  // Multiplying a range cell by cell needs array evaluation: (1234.5 + 2469) * 2 = 7407. The
  // formula is therefore expected back as an array formula over C2 alone.
  put_formula(s, "C2", "SUM(A1:A2*2)", Value::number(7407));
  // The explicit range makes this a legacy array over D2:D3; the cached value belongs to its first
  // cell, 1234.5 * 3.
  put_formula(s, "D2", "A1:A2*3", Value::number(3703.5), range("D2:D3"));
  put_formula(s, "E2", "SEQUENCE(3)", Value::number(1), std::nullopt, true);
  // The formula cell holds only the first result. The spill range gives the extent E2:E4 expected
  // on the array, and the spill values supply the cells below, so E3 reads back as a plain 2.
  s.spill_ranges[at("E2")] = range("E2:E4");
  s.spill_values[at("E3")] = Value::number(2);
  s.spill_values[at("E4")] = Value::number(3);
  // The cached 11 is the 10 stored in the other sheet's A1 further down, plus 1.
  put_formula(s, "F2", "'Other Sheet'!A1+1", Value::number(11));
  // Read from a program without dynamic arrays: written back as it came.
  put_formula(s, "A4", "SUM(A1:A2*2)", Value::number(2469), std::nullopt, false, true);
  put_formula(s, "B4", "A1:A2&\"x\"", Value::text("1234.5x"), std::nullopt, false, true);
  put_formula(s, "C4", "ROW(A1:A3)", Value::number(1), std::nullopt, false, true);
  wb.sheet_mut(1)->set_cell(0, 0, Cell(Value::number(10)));

  s.merges = {range("H1:I2")};
  s.set_cell(0, 7, Cell(Value::text("merged")));

  // The name has a space, which table names may not contain, so it is expected back as
  // Sales_Table.
  f::Table t;
  t.name = "Sales Table";
  t.range = range("A10:C13");
  // Column names must be unique within a table, so the second Amount is expected back as Amount2.
  for (const char* n : {"Region", "Amount", "Amount"}) {
    f::TableColumn c;
    c.name = n;
    t.columns.push_back(c);
  }
  s.tables.push_back(t);
  // This is A11, the first row under the header. No header cell is set, yet A10 must read back as
  // Region, taken from the table's columns.
  s.set_cell(10, 0, Cell(Value::text("North")));
  s.set_cell(10, 1, Cell(Value::number(5)));

  f::CondFormat cf;
  cf.ranges = {range("A10:A13")};
  Style red;
  red.font.color = Color::rgb(0xC00000);
  cf.rule = f::CfCellIs{f::CfOperator::Greater, "4", std::nullopt, red};
  s.cond_formats.push_back(cf);
  f::CondFormat bar;
  bar.ranges = {range("B10:B13")};
  bar.rule = f::CfDataBar{};
  // The bar is added second but is expected with priority 1 and the rule before it with 2, so
  // priority rather than list order decides.
  bar.priority = 0;
  s.cond_formats.push_back(bar);

  f::Validation v;
  v.ranges = {range("G5:G9")};
  v.kind = f::ValidationKind::List;
  // The inner quotes belong to the formula: they make it a literal list instead of a reference.
  v.f1 = "\"yes,no\"";
  s.validations.push_back(v);

  f::Comment note;
  note.author = "Ann";
  note.text = "check this";
  s.comments[at("A1")] = note;
  // The part after # is expected back as a separate location, top, beside the address.
  s.hyperlinks[at("B1")] = {"https://example.com/page#top", std::string("tip"), false};
  // A leading # means a place in this workbook, so no external address is expected.
  s.hyperlinks[at("C1")] = {"#'Other Sheet'!A1", std::nullopt, false};

  f::Image img;
  img.data = std::make_shared<const std::vector<std::uint8_t>>(std::begin(kPng), std::end(kPng));
  img.mime = "image/png";
  // J3 comes back as 9,2, a zero-based column and then row.
  img.anchor.cell = at("J3");
  img.anchor.width = 30;
  img.anchor.height = 30;
  s.images.push_back(img);

  // Each kind lands in a different chart element (bar, pie, scatter), which keeps the three
  // reported keys apart.
  for (const auto kind : {f::ChartKind::ColumnStacked, f::ChartKind::Pie, f::ChartKind::ScatterLines}) {
    f::Chart chart;
    chart.kind = kind;
    chart.title = "Amounts";
    chart.anchor.cell = at("L3");
    chart.anchor.width = 300;
    chart.anchor.height = 200;
    f::Series series;
    series.name = "Data!$B$10";
    series.categories = "Data!$A$11:$A$13";
    series.values = "Data!$B$11:$B$13";
    chart.series = {series, series};
    s.charts.push_back(chart);
  }
  f::Shape box;
  box.kind = f::ShapeKind::TextBox;
  box.text = "note\nbox";
  box.anchor.cell = at("L20");
  box.anchor.width = 100;
  box.anchor.height = 40;
  s.shapes.push_back(box);

  // One frozen row and no frozen columns make A2 the first cell that scrolls.
  s.freeze = std::pair<std::uint32_t, std::uint32_t>{1, 0};
  // Index 1 is column B. The expected width 17.1406 equals 120 / 7 cut down to a whole 256th, 4388
  // / 256.
  s.cols.edit(1)->size = 120;
  s.print.orientation = f::Orientation::Landscape;
  s.print.paper = "A4";
  s.print.scale = 80;
  // &C selects the center section of the header and is not part of the text read back.
  s.print.header = "&CQuarterly";
  s.print.title_rows = std::pair<std::uint32_t, std::uint32_t>{0, 0};
  wb.names.push_back({"Rate", std::nullopt, "0.25", "", false});
  wb.set_active_sheet(0);
  return wb;
}

TEST(OpenpyxlReadsPackages, EveryKindOfContent) {
  const Workbook wb = rich_workbook();
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "rich.xlsx");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  const auto facts = openpyxl_support::facts("openpyxl_dump.py", *bytes);
  ASSERT_FALSE(facts.empty());
  // The helper merges the script's error output into its facts, so a Python exception shows up as
  // a key starting with Traceback.
  for (const auto& [key, value] : facts) EXPECT_FALSE(key.starts_with("warning") || key.starts_with("Traceback")) << key << value;
  // Cell values are written as a type name and Python's own notation, hence the quotes around
  // strings and the escaped line break.
  const std::map<std::string, std::string> want = {
      {"sheets", "Data,Other Sheet"},
      {"active", "Data"},
      {"name:Rate", "0.25"},
      // Values of every kind, with formats, fonts and fills.
      {"Data!A1.value", "float:1234.5"},
      {"Data!A1.format", "#,##0.00"},
      {"Data!A1.font", "Arial,14.0,b=1,i=1,u=None,rgb:FFFF0000"},
      {"Data!A1.fill", "solid,rgb:FFFFFF00"},
      {"Data!B1.value", "str:'text & <more>'"},
      {"Data!B1.align", "center,wrap=True"},
      {"Data!B1.border.left", "thin"},
      {"Data!C1.value", "bool:True"},
      {"Data!D1.value", "str:'#DIV/0!'"},
      {"Data!E1.value", "datetime:datetime.datetime(2023, 3, 15, 0, 0)"},
      {"Data!E1.format", "yyyy-mm-dd"},
      {"Data!E1.fill", "solid,theme:4:0.4"},
      {"Data!F1.value", "str:'line\\nbreak'"},
      {"Data!G1.value", "float:-0.000123"},
      {"Other Sheet!A1.value", "int:10"},
      // Formulas: plain, over one cell as an array, legacy and dynamic arrays.
      {"Data!A2.value", "str:'=A1*2'"},
      {"Data!B2.value", "str:'=UPPER(B1)'"},
      {"Data!C2.value", "str:'array:C2:=SUM(A1:A2*2)'"},
      {"Data!D2.value", "str:'array:D2:D3:=A1:A2*3'"},
      {"Data!E2.value", "str:'array:E2:E4:=_xlfn.SEQUENCE(3)'"},
      {"Data!E3.value", "int:2"},
      {"Data!F2.value", "str:\"='Other Sheet'!A1+1\""},
      {"Data!A4.value", "str:'=SUM(A1:A2*2)'"},
      {"Data!B4.value", "str:'=A1:A2&\"x\"'"},
      {"Data!C4.value", "str:'=ROW(A1:A3)'"},
      // Sheet features.
      {"Data!merged", "H1:I2"},
      {"Data!table:Sales_Table", "A10:C13|Region,Amount,Amount2|TableStyleMedium2"},
      {"Data!A10.value", "str:'Region'"},
      {"Data!cf:A10:A13", "cellIs|2|4"},
      {"Data!cf:B10:B13", "dataBar|1|"},
      {"Data!dv:G5:G9", "list|\"yes,no\"|None"},
      {"Data!A1.comment", "Ann|check this"},
      {"Data!B1.link", "https://example.com/page|top"},
      {"Data!C1.link", "None|'Other Sheet'!A1"},
      {"Data!image", "9,2"},
      {"Data!freeze", "A2"},
      {"Data!chart:barChart", "2 series"},
      {"Data!chart:pieChart", "2 series"},
      {"Data!chart:scatterChart", "2 series"},
      {"Data!widths", "[('B', 17.1406)]"},
      {"Data!page", "landscape,9,80"},
      {"Data!margins", "0.7,0.7,0.75,0.75"},
      {"Data!header", "Quarterly"},
      {"Data!titles", "$1:$1"},
      {"Other Sheet!page", "portrait,None,None"},
  };
  // Only expected keys are looked up, so additional facts do not fail the test. A missing key is
  // recorded and the loop goes on, which shows every mismatch in one run.
  for (const auto& [key, value] : want) {
    const auto it = facts.find(key);
    if (it == facts.end()) {
      ADD_FAILURE() << "openpyxl did not report " << key;
      continue;
    }
    EXPECT_EQ(it->second, value) << key;
  }
}

}  // namespace
}  // namespace openpyxl_test
}  // namespace quarn_xlsx::write
