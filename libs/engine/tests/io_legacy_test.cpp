// Formulas written without the dynamic-array mark beside marked ones in one
// package: what they compute when opened, and that each keeps its kind
// through an XLSX save and a JSON document.

#include <gtest/gtest.h>

#include <string>

#include "calc/recalc/calc.h"
#include "core/value.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/tests/legacy_support.h"

namespace quarn_engine::io {
namespace io_legacy_test {
namespace {

using quarn_core::Value;
using quarn_model::workbook::Workbook;

// Column A holds a to f, B 10 to 60; C3 and D3 hold the same text once
// without and once with the mark, E1 a marked formula that spills.
std::string mixed_book() {
  std::string rows;
  for (int r = 1; r <= 6; ++r) {
    rows += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c><c r="B{0}"><v>{2}</v></c>)",
                        r, static_cast<char>('a' + r - 1), r * 10);
    if (r == 1) rows += R"(<c r="E1" cm="1"><f t="array" ref="E1:E3">A1:A3</f><v>0</v></c>)";
    if (r == 3)
      rows += R"(<c r="C3" t="str"><f>A:A&amp;"/"&amp;B:B</f><v>c/30</v></c>)"
              R"(<c r="D3" cm="1" t="str"><f t="array" ref="D3">SUM(B1:B6*2)</f><v>0</v></c>)"
              R"(<c r="F3"><f>SUM(B1:B6*2)</f><v>60</v></c>)";
    rows += "</row>";
  }
  quarn_xlsx::testing::Book book;
  book.sheet("Data", "<sheetData>" + rows + "</sheetData>");
  return book.zip();
}

const quarn_model::Formula& formula_at(const Workbook& wb, std::uint32_t row, std::uint32_t col) {
  const auto* cell = wb.sheet(0)->cell(row, col);
  EXPECT_TRUE(cell != nullptr && cell->formula);
  return *cell->formula;
}

// The kinds of C3 (legacy), D3 and E1 (marked), F3 (legacy).
void expect_kinds(const Workbook& wb, std::string_view after) {
  EXPECT_TRUE(formula_at(wb, 2, 2).legacy) << after;
  EXPECT_FALSE(formula_at(wb, 2, 3).legacy) << after;
  EXPECT_TRUE(formula_at(wb, 2, 3).dynamic) << after;
  EXPECT_TRUE(formula_at(wb, 0, 4).dynamic) << after;
  EXPECT_TRUE(formula_at(wb, 2, 5).legacy) << after;
}

TEST(IoLegacy, BothKindsComputeAsTheirProgramsDidAndKeepTheirKind) {
  auto opened = open_bytes("mixed.xlsx", mixed_book());
  ASSERT_TRUE(opened.has_value());
  Workbook wb = std::move(opened->workbook);
  expect_kinds(wb, "open");
  quarn_calc::Calc calc;
  calc.recalc_all(wb);
  const auto* sheet = wb.sheet(0);
  EXPECT_EQ(sheet->value(2, 2), Value::text("c/30"));
  EXPECT_EQ(sheet->value(2, 3), Value::number(420));
  EXPECT_EQ(sheet->value(2, 5), Value::number(60));
  EXPECT_EQ(sheet->value(2, 4), Value::text("c"));  // E1's spill reaches E3

  // The legacy cells are written back without the mark, the marked ones with it.
  auto xlsx = save_bytes(wb, "mixed.xlsx");
  ASSERT_TRUE(xlsx.has_value());
  auto package = quarn_xlsx::Package::open(*xlsx);
  ASSERT_TRUE(package.has_value());
  auto part = package->read("xl/worksheets/sheet1.xml");
  ASSERT_TRUE(part.has_value() && part->has_value());
  const std::string& xml = **part;
  EXPECT_NE(xml.find(R"(<c r="C3" t="str"><f>A:A&amp;"/"&amp;B:B</f>)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<c r="F3"><f>SUM(B1:B6*2)</f>)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<c r="D3" cm="1"><f t="array" ref="D3">SUM(B1:B6*2)</f>)"), std::string::npos) << xml;
  auto again = open_bytes("again.xlsx", *xlsx);
  ASSERT_TRUE(again.has_value());
  expect_kinds(again->workbook, "xlsx");

  auto json = save_bytes(wb, "mixed.json");
  ASSERT_TRUE(json.has_value());
  EXPECT_NE(json->find("\"legacy\""), std::string::npos);
  auto from_json = open_bytes("mixed.json", *json);
  ASSERT_TRUE(from_json.has_value());
  expect_kinds(from_json->workbook, "json");
}

// An .xls formula comes from a program without dynamic arrays: B1:B3*2 in
// row 2 computes 20*2 there, while an array formula, of one cell too,
// computes on the whole range.
TEST(IoLegacy, XlsFormulasIntersectOutsideArrays) {
  namespace lg = quarn_xlsx::testing::legacy;
  using lg::Body;
  const std::string b1_b3 = Body().u8(0x25).u16(0).u16(2).u16(1).u16(1).str();  // $B$1:$B$3
  const std::string times2 = Body().u8(0x1E).u16(2).str() + std::string(1, '\x05');
  const std::string sum = Body().u8(0x22).u8(1).u16(4).str();
  std::string cells;
  for (std::uint16_t r = 0; r < 3; ++r) cells += lg::number(r, 1, 0, (r + 1) * 10.0);
  cells += lg::formula(1, 2, 0, lg::number_result(0), b1_b3 + times2);        // C2
  cells += lg::formula(1, 3, 0, lg::number_result(0), lg::ptg_exp(1, 3));     // D2, one-cell array
  cells += lg::array_rec(1, 1, 3, 3, b1_b3 + times2 + sum);
  auto opened = open_bytes("old.xls", lg::xls_file(lg::workbook_stream("", {{"Data", cells}})));
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  Workbook wb = std::move(opened->workbook);
  EXPECT_TRUE(formula_at(wb, 1, 2).legacy);
  EXPECT_FALSE(formula_at(wb, 1, 3).legacy);
  quarn_calc::Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(wb.sheet(0)->value(1, 2), Value::number(40));
  EXPECT_EQ(wb.sheet(0)->value(1, 3), Value::number(120));
}

// An .xls array formula over one cell is a legacy array there: it shows the
// first value of its result and spills nowhere (E2 beside it holds a value),
// and is saved as an array formula over that cell, without the dynamic mark.
TEST(IoLegacy, XlsArrayOfOneCellStaysALegacyArray) {
  namespace lg = quarn_xlsx::testing::legacy;
  using lg::Body;
  const std::string b1_b3 = Body().u8(0x25).u16(0).u16(2).u16(1).u16(1).str();  // $B$1:$B$3
  const std::string times2 = Body().u8(0x1E).u16(2).str() + std::string(1, '\x05');
  std::string cells;
  for (std::uint16_t r = 0; r < 3; ++r) cells += lg::number(r, 1, 0, (r + 1) * 10.0);
  cells += lg::formula(1, 3, 0, lg::number_result(20), lg::ptg_exp(1, 3));  // D2
  cells += lg::array_rec(1, 1, 3, 3, b1_b3 + times2);
  cells += lg::number(1, 4, 0, 7);  // E2
  auto opened = open_bytes("old.xls", lg::xls_file(lg::workbook_stream("", {{"Data", cells}})));
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  Workbook wb = std::move(opened->workbook);
  const auto one = quarn_core::RangeRef::parse("D2");
  const auto expect_array = [&](const Workbook& book, std::string_view after) {
    const quarn_model::Formula& f = formula_at(book, 1, 3);
    EXPECT_EQ(f.array, one) << after;
    EXPECT_FALSE(f.dynamic) << after;
    EXPECT_FALSE(f.legacy) << after;
  };
  expect_array(wb, "open");
  quarn_calc::Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(wb.sheet(0)->value(1, 3), Value::number(20));
  EXPECT_EQ(wb.sheet(0)->value(1, 4), Value::number(7));
  EXPECT_EQ(wb.sheet(0)->value(2, 3), Value());

  auto xlsx = save_bytes(wb, "old.xlsx");
  ASSERT_TRUE(xlsx.has_value());
  auto package = quarn_xlsx::Package::open(*xlsx);
  ASSERT_TRUE(package.has_value());
  auto part = package->read("xl/worksheets/sheet1.xml");
  ASSERT_TRUE(part.has_value() && part->has_value());
  EXPECT_NE((*part)->find(R"(<c r="D2"><f t="array" ref="D2">$B$1:$B$3*2</f><v>20</v></c>)"), std::string::npos)
      << **part;
  auto again = open_bytes("again.xlsx", *xlsx);
  ASSERT_TRUE(again.has_value());
  expect_array(again->workbook, "xlsx");
}

}  // namespace
}  // namespace io_legacy_test
}  // namespace quarn_engine::io
