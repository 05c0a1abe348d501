// The format painter: pick-up, painting cells, rows and columns, sticky
// mode and painting into another document.

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit/format_painter.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_format_painter_test {
namespace {

using quarn_core::CellRef;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::style::StyleId;

CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
std::string code_at(const Session& s, std::string_view a1) {
  const auto& wb = *s.active_doc()->workbook;
  return wb.styles.get(sheet_of(s).style_id(C(a1).row, C(a1).col)).num_fmt.code();
}

// A1:B2 hold the formats "1", "2" / "3", "4" (each a number-format code).
Workbook four_formats() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  const char* codes[] = {"\"1\"", "\"2\"", "\"3\"", "\"4\""};
  for (std::uint32_t i = 0; i < 4; ++i) sh.set_cell(i / 2, i % 2, Cell(quarn_core::Value::number(i), format(wb, codes[i])));
  return wb;
}

TEST(FormatPainter, RepeatsThePattern) {
  auto s = open(four_formats());
  Workbook& wb = const_cast<Workbook&>(*s->active_doc()->workbook);
  (void)wb;
  ok(*s, "selection.set", {{"range", "A1:B2"}});
  ok(*s, "edit.formatPainter", {{"sticky", true}});
  ok(*s, "edit.formatPainter", {{"apply", "D1"}});
  EXPECT_EQ(code_at(*s, "E2"), "\"4\"");
  EXPECT_EQ(s->active_doc()->selection.text(), "D1:E2");
  ok(*s, "edit.formatPainter", {{"apply", "D5:G10"}});
  EXPECT_EQ(code_at(*s, "G10"), "\"4\"");
  EXPECT_EQ(code_at(*s, "F9"), "\"1\"");
  EXPECT_TRUE(sheet_of(*s).value(8, 5).is_empty());  // painted, still empty
  ok(*s, "edit.formatPainter", {{"apply", "H1:I3"}});
  EXPECT_EQ(code_at(*s, "H3"), "\"1\"");  // the third row starts the pattern again
  EXPECT_EQ(s->active_doc()->undo.back().label, "Format Painter");
}

TEST(FormatPainter, OnceUnlessSticky) {
  auto s = open(four_formats());
  ok(*s, "edit.formatPainter");
  ok(*s, "edit.formatPainter", {{"apply", "C1"}});
  EXPECT_EQ(fail(*s, "edit.formatPainter", {{"apply", "C1"}}).to_string(), cmd::edit::kPickUpFirst);
  // A sheet-qualified target does not parse: the call picks up instead.
  ok(*s, "selection.set", {{"range", "B2"}});
  ok(*s, "edit.formatPainter", {{"apply", "Sheet2!D1"}});
  ASSERT_TRUE(s->state<cmd::edit::FormatPainter>().pick);
  EXPECT_EQ(s->state<cmd::edit::FormatPainter>().pick->range, *quarn_core::RangeRef::parse("B2"));
}

TEST(FormatPainter, KeepsValuesAndLeavesNoEmptyCells) {
  Workbook wb = four_formats();
  wb.sheet_mut(0)->set_cell(5, 0, Cell::with_formula(quarn_model::Formula::make("1+1")));
  auto s = open(std::move(wb));
  ok(*s, "selection.set", {{"range", "Z1"}});  // default format
  ok(*s, "edit.formatPainter");
  ok(*s, "edit.formatPainter", {{"apply", "A6:A7"}});
  EXPECT_EQ(sheet_of(*s).value(5, 0), quarn_core::Value::number(2));
  EXPECT_EQ(sheet_of(*s).cell(6, 0), nullptr);
}

TEST(FormatPainter, RowsAndColumns) {
  Workbook wb = four_formats();
  Sheet& sh = *wb.sheet_mut(0);
  const StyleId colfmt = format(wb, "\"col\"");
  sh.cols.edit(0)->style = colfmt;
  sh.set_cell(10, 0, Cell(quarn_core::Value::number(1)));  // A11, beside C11
  sh.set_cell(10, 2, Cell(quarn_core::Value::number(1)));
  const StyleId rowfmt = format(wb, "\"row\"");
  sh.rows.edit(20)->style = rowfmt;  // row 21 has a format of its own
  sh.set_value(2, 3, quarn_core::Value::number(1));  // D3, in row 3
  auto s = open(std::move(wb));
  ok(*s, "selection.set", {{"range", "A:A"}});
  ok(*s, "edit.formatPainter", {{"sticky", true}});
  ok(*s, "edit.formatPainter", {{"apply", "C:C"}});
  const Sheet& out = sheet_of(*s);
  ASSERT_TRUE(out.cols.find(2));
  EXPECT_EQ(code_at(*s, "C11"), "General");  // A11's own format
  EXPECT_EQ(code_at(*s, "C2"), "\"3\"");
  EXPECT_EQ(code_at(*s, "C21"), "\"row\"");  // a row with its own format gets A21's
  EXPECT_EQ(code_at(*s, "C500"), "\"col\"");  // the column's format
  for (auto item : out.cells.iter()) std::cerr << item.pos.a1() << " ";
  EXPECT_EQ(out.cells.len(), 4u + 3u + 3u);

  ok(*s, "selection.set", {{"range", "A1:B1"}});
  ok(*s, "edit.formatPainter");
  ok(*s, "edit.formatPainter", {{"apply", "3:3"}});
  EXPECT_EQ(code_at(*s, "D3"), "\"2\"");  // columns repeat A, B, A, B
  EXPECT_EQ(code_at(*s, "Q3"), "\"1\"");  // the row's own format is A1's
}

TEST(FormatPainter, AcrossDocuments) {
  auto s = open(four_formats());
  ok(*s, "selection.set", {{"range", "A1:B2"}});
  ok(*s, "edit.formatPainter");
  s->new_workbook();
  ok(*s, "edit.formatPainter", {{"apply", "B2"}});
  EXPECT_EQ(code_at(*s, "C3"), "\"4\"");
}

}  // namespace
}  // namespace edit_format_painter_test
}  // namespace quarn_engine::testing
