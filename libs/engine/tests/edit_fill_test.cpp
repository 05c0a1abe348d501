// The fill engine and the fill commands: directions, AutoFill modes, Fill
// Series, and their refusals.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/date.h"
#include "core/value.h"
#include "engine/fill/fill.h"
#include "engine/fill/series.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_fill_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::date::DateSystem;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;

CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
// Gives the serial number in the 1900 date system. The result is dereferenced unchecked, so only
// real calendar dates may be passed.
double day(int y, int m, int d) { return *quarn_core::date::serial_from_ymd(DateSystem::D1900, y, m, d); }

const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
Value at(const Session& s, std::string_view a1) { return sheet_of(s).value(C(a1).row, C(a1).col); }
// Returns an empty string both for a missing cell and for one without a formula. The text is
// written as seen from the cell itself, because a formula's references depend on where it is read.
std::string formula_at(const Session& s, std::string_view a1) {
  const Cell* c = sheet_of(s).cell(C(a1).row, C(a1).col);
  return c != nullptr && c->formula ? c->formula->text_at(C(a1)) : "";
}
bool bold_at(const Session& s, std::string_view a1) {
  return s.active_doc()->workbook->styles.get(sheet_of(s).style_id(C(a1).row, C(a1).col)).font.bold;
}
// Replaces the whole cell, so leaving out the style resets it to 0 instead of keeping the one it
// had.
void put(Workbook& wb, std::string_view a1, Value v, quarn_model::style::StyleId style = 0) {
  wb.sheet_mut(0)->set_cell(C(a1).row, C(a1).col, Cell(std::move(v), style));
}
void put_formula(Workbook& wb, std::string_view a1, std::string_view f) {
  wb.sheet_mut(0)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(f)));
}
// The id is valid only in the style table of this workbook, so it has to be made before the
// workbook is moved into a session.
quarn_model::style::StyleId bold(Workbook& wb) {
  quarn_model::style::Style st;
  st.font.bold = true;
  return wb.styles.intern(st);
}
// Reads downward from the given cell. Empty cells come back as empty values, so a list can also
// show where a series ended.
std::vector<Value> column(const Session& s, std::string_view from, int count) {
  std::vector<Value> out;
  const CellRef c = C(from);
  for (int i = 0; i < count; ++i) out.push_back(sheet_of(s).value(c.row + i, c.col));
  return out;
}
std::vector<Value> nums(std::initializer_list<double> xs) {
  std::vector<Value> out;
  for (double x : xs) out.push_back(Value::number(x));
  return out;
}

// ---- directions ----

TEST(FillDir, DownCopiesFormulasMoved) {
  Workbook wb;
  put(wb, "B1", Value::number(1));
  put(wb, "B2", Value::number(2));
  put(wb, "B3", Value::number(3));
  put(wb, "B4", Value::number(4));
  // Filled three rows down, the relative B1 becomes B4, whose 4 gives 5. The absolute $B$1 in C1
  // stays as it is in every row.
  put_formula(wb, "A1", "B1+1");
  put_formula(wb, "C1", "$B$1+1");
  auto s = open(std::move(wb));
  EXPECT_TRUE(ok(*s, "edit.fillDown", {{"range", "A1:A4"}}).is_null());
  EXPECT_EQ(formula_at(*s, "A4"), "B4+1");
  EXPECT_EQ(at(*s, "A4"), Value::number(5));
  ok(*s, "edit.fillDown", {{"range", "C1:C3"}});
  EXPECT_EQ(formula_at(*s, "C3"), "$B$1+1");
  EXPECT_EQ(s->active_doc()->undo.back().label, "Fill Down");
}

TEST(FillDir, OneLineRangesTakeTheLineBefore) {
  Workbook wb;
  for (auto a : {"B4", "C4", "D4"}) put(wb, a, Value::number(7));
  put(wb, "B1", Value::number(1));
  put(wb, "F1", Value::number(3));
  auto s = open(std::move(wb));
  // A range of one row has no source row of its own, so row 4 above it is copied into it.
  ok(*s, "edit.fillDown", {{"range", "B5:D5"}});
  EXPECT_EQ(at(*s, "D5"), Value::number(7));
  const std::size_t undo = s->active_doc()->undo.size();
  ok(*s, "edit.fillDown", {{"range", "B1:D1"}});  // no row above
  // The fills up and left write nothing either. F1 keeps its 3, which the fill into G1 further
  // down relies on.
  ok(*s, "edit.fillUp", {{"range", "B1:D1"}});
  ok(*s, "edit.fillLeft", {{"range", "F1:F3"}});
  EXPECT_EQ(s->active_doc()->undo.size(), undo);  // nothing written, no undo step
  EXPECT_TRUE(at(*s, "F2").is_empty());
  ok(*s, "edit.fillRight", {{"range", "G1"}});
  EXPECT_EQ(at(*s, "G1"), Value::number(3));
  ok(*s, "edit.fillUp", {{"range", "B2:B4"}});  // the last row goes up
  EXPECT_EQ(at(*s, "B2"), Value::number(7));
}

TEST(FillDir, WholeColumnsCutToTheUsedRange) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  put(wb, "B1", Value::number(2));
  // C10 alone stretches the used range to row 10. Column B is filled to there, not to the bottom
  // of the grid.
  put(wb, "C10", Value::number(3));
  auto s = open(std::move(wb));
  ok(*s, "edit.fillDown", {{"range", "B:B"}});
  EXPECT_EQ(at(*s, "B10"), Value::number(2));
  EXPECT_TRUE(at(*s, "B11").is_empty());
  auto empty = open();
  // On an empty sheet the command succeeds without writing, and so it adds no undo step.
  EXPECT_TRUE(ok(*empty, "edit.fillDown", {{"range", "B:B"}}).is_null());
  EXPECT_TRUE(empty->active_doc()->undo.empty());
}

TEST(FillDir, Refusals) {
  auto s = open();
  // The range holds 5 x 1,000,001 = 5,000,005 cells. The message names `edit.fill`, not the
  // direction command that was called.
  EXPECT_EQ(fail(*s, "edit.fillDown", {{"range", "A1:E1000001"}}).to_string(),
            "invalid parameters for `edit.fill`: range too large");
  Workbook wb;
  put(wb, "A1", Value::number(1));
  wb.sheet_mut(0)->protection = quarn_model::features::SheetProtection{};
  auto p = open(std::move(wb));
  const auto version = p->active_doc()->workbook;
  EXPECT_EQ(fail(*p, "edit.fillDown", {{"range", "A1:A5"}}).kind(), ErrorKind::Message);
  // Comparing the shared pointers shows that the refused fill put no new workbook version in
  // place.
  EXPECT_EQ(p->active_doc()->workbook, version);
}

TEST(FillEngine, AllRowsOfTheGrid) {
  // The engine alone (the transaction's recalculation is measured by the
  // benchmarks): a series over every row of the grid.
  Workbook wb;
  put(wb, "A1", Value::number(1));
  tx::Ctx ctx(std::move(wb), Selection{});
  const auto R = [](std::string_view a) { return *RangeRef::parse(a); };
  // Extend makes a single number count up by one, so row n holds n. The last row has index
  // 1,048,575 and holds 1,048,576.
  ASSERT_TRUE(quarn_engine::fill::fill(ctx, 0, R("A1"), R("A1:A1048576"), quarn_engine::fill::FillMode::Extend));
  const Sheet& out = *ctx.workbook.sheet(0);
  EXPECT_EQ(out.value(1'048'575, 0), Value::number(1'048'576));
  // The source cell is not written, so the touched cells are one fewer than the rows.
  EXPECT_EQ(ctx.touched.size(), 1'048'575u);
}

// ---- AutoFill ----

TEST(AutoFill, ShapesAndDirections) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  put(wb, "A2", Value::number(2));
  put(wb, "B1", Value::number(1));
  put(wb, "B2", Value::number(2));
  auto s = open(std::move(wb));
  // Two numbers set the step: 1 and 2 go on as 3, 4, 5. The source stays as it is, and the
  // selection becomes the whole target.
  ok(*s, "edit.autoFill", {{"source", "A1:A2"}, {"target", "A1:A5"}});
  EXPECT_EQ(column(*s, "A3", 3), nums({3, 4, 5}));
  EXPECT_EQ(s->active_doc()->selection.text(), "A1:A5");
  EXPECT_EQ(s->active_doc()->selection.active, C("A1"));
  // Each row is a series of its own. Row 1 holds 1, 1 and row 2 holds 2, 2, so the steps are 0 and
  // the numbers repeat.
  ok(*s, "edit.autoFill", {{"source", "A1:B2"}, {"target", "A1:D2"}});  // along the rows
  EXPECT_EQ(at(*s, "C1"), Value::number(1));
  EXPECT_EQ(at(*s, "D2"), Value::number(2));
  // B2 lies in the middle of A1:C3, which leaves no single direction to fill in.
  EXPECT_EQ(fail(*s, "edit.autoFill", {{"source", "B2"}, {"target", "A1:C3"}}).to_string(),
            "invalid parameters for `edit.autoFill`: the target must contain the source in one of its corners");
  EXPECT_EQ(fail(*s, "edit.autoFill", {{"source", "A1"}}).to_string(),
            "invalid parameters for `edit.autoFill`: missing `target`");
  EXPECT_EQ(fail(*s, "edit.autoFill", {{"source", "A1"}, {"target", "A1:Z1000000"}}).to_string(),
            "invalid parameters for `edit.autoFill`: range too large");

  Workbook up;
  put(up, "A5", Value::number(1), bold(up));
  put(up, "A6", Value::number(2));
  auto u = open(std::move(up));
  // Filling upward runs the series backward from A5: 0 in A4, then -1, -2 and -3 in A1. The
  // formats repeat in the same backward order, starting from the source's last cell.
  ok(*u, "edit.autoFill", {{"source", "A5:A6"}, {"target", "A1:A6"}});
  EXPECT_EQ(column(*u, "A1", 4), nums({-3, -2, -1, 0}));
  EXPECT_FALSE(bold_at(*u, "A4"));  // paired with A6
  EXPECT_TRUE(bold_at(*u, "A3"));   // paired with A5
}

TEST(AutoFill, Modes) {
  struct Case {
    std::vector<Value> source;
    std::string mode;
    std::vector<Value> want;
  };
  const Value item1 = Value::text("Item 1");
  const Case cases[] = {
      {{Value::number(5)}, "series", nums({5, 5})},
      {{Value::number(5)}, "Copy", nums({5, 5})},  // an unknown spelling is "series"
      {{Value::number(5)}, "extend", nums({6, 7})},
      {{Value::number(5)}, "alternate", nums({6, 7})},
      {{Value::number(1), Value::number(2)}, "alternate", nums({1, 2})},
      {{Value::number(1), Value::number(2)}, "copy", nums({1, 2})},
      {{Value::number(1), Value::text("x")}, "series", {Value::number(1), Value::text("x")}},
      {{item1, Value::number(5)}, "series", {Value::text("Item 2"), Value::number(5)}},
  };
  for (const Case& c : cases) {
    Workbook wb;
    for (std::size_t i = 0; i < c.source.size(); ++i) wb.sheet_mut(0)->set_value(static_cast<std::uint32_t>(i), 0, c.source[i]);
    auto s = open(std::move(wb));
    const std::string src = c.source.size() == 1 ? "A1" : "A1:A2";
    const int n = static_cast<int>(c.want.size());
    // The target is the source plus one cell for each expected value. Two source cells and two
    // results make A1:A4, and reading starts at A3.
    ok(*s, "edit.autoFill", {{"source", src}, {"target", "A1:A" + std::to_string(c.source.size() + n)}, {"mode", c.mode}});
    EXPECT_EQ(column(*s, c.source.size() == 1 ? "A2" : "A3", n), c.want) << c.mode;
  }
}

TEST(AutoFill, DateModesAndFormats) {
  Workbook wb;
  // The date format is what makes these serials count as dates. The default mode adds a day to a
  // lone date but copies a lone plain number.
  const auto date = format(wb, "d-mmm-yy");
  const auto bold_id = bold(wb);
  put(wb, "A1", Value::number(day(2025, 1, 31)), date);
  put(wb, "B1", Value::number(day(2024, 2, 29)), date);
  put(wb, "C1", Value::number(day(2025, 1, 3)), date);  // a Friday
  put(wb, "D1", Value::number(day(2025, 1, 3)), date);
  put(wb, "D2", Value::number(day(2025, 1, 6)), date);
  put(wb, "E1", Value::number(day(2025, 1, 1)), date);
  put(wb, "E2", Value::number(day(2025, 1, 8)), date);
  put(wb, "F1", Value::number(7), bold_id);
  put(wb, "F2", Value::number(100));
  put(wb, "F3", Value::text("keep"));
  put(wb, "G1", Value::number(day(2025, 1, 31)), date);
  auto s = open(std::move(wb));
  // Every month is counted from the first date, not from the one before. 31 January gives 28
  // February, then 31 March again; counting on from February would have stayed at 28.
  ok(*s, "edit.autoFill", {{"source", "A1"}, {"target", "A1:A4"}, {"mode", "months"}});
  EXPECT_EQ(column(*s, "A2", 3), nums({day(2025, 2, 28), day(2025, 3, 31), day(2025, 4, 30)}));
  // The 29th falls back to 28 February in common years and returns in 2028, because each year
  // starts again from the original day.
  ok(*s, "edit.autoFill", {{"source", "B1"}, {"target", "B1:B5"}, {"mode", "years"}});
  EXPECT_EQ(column(*s, "B2", 4), nums({day(2025, 2, 28), day(2026, 2, 28), day(2027, 2, 28), day(2028, 2, 29)}));
  // From Friday the 3rd the weekend is skipped, giving Monday the 6th and Tuesday the 7th.
  ok(*s, "edit.autoFill", {{"source", "C1"}, {"target", "C1:C3"}, {"mode", "weekdays"}});
  EXPECT_EQ(column(*s, "C2", 2), nums({day(2025, 1, 6), day(2025, 1, 7)}));
  // Friday and Monday are one weekday apart, so the series goes on by one weekday, not by the
  // three calendar days between them.
  ok(*s, "edit.autoFill", {{"source", "D1:D2"}, {"target", "D1:D4"}, {"mode", "weekdays"}});
  EXPECT_EQ(column(*s, "D3", 2), nums({day(2025, 1, 7), day(2025, 1, 8)}));
  // The two dates set a step of seven days, so "days" goes on by weeks here: the 15th, then the
  // 22nd.
  ok(*s, "edit.autoFill", {{"source", "E1:E2"}, {"target", "E1:E4"}, {"mode", "days"}});
  EXPECT_EQ(column(*s, "E3", 2), nums({day(2025, 1, 15), day(2025, 1, 22)}));
  // Only the style is carried over. The number and the text already in F2:F3 must stay.
  ok(*s, "edit.autoFill", {{"source", "F1"}, {"target", "F1:F3"}, {"mode", "formats"}});
  EXPECT_EQ(column(*s, "F2", 2), (std::vector<Value>{Value::number(100), Value::text("keep")}));
  EXPECT_TRUE(bold_at(*s, "F3"));
  ok(*s, "edit.autoFill", {{"source", "G1"}, {"target", "G1:G2"}});  // a lone date counts by a day
  EXPECT_EQ(at(*s, "G2"), Value::number(day(2025, 2, 1)));
  ok(*s, "edit.autoFill", {{"source", "G1"}, {"target", "G1:G3"}, {"mode", "alternate"}});
  EXPECT_EQ(at(*s, "G3"), Value::number(day(2025, 1, 31)));  // a lone date is copied
}

TEST(AutoFill, ValuesKeepTargetFormatsAndBlanksClear) {
  Workbook wb;
  const auto bold_id = bold(wb);
  put(wb, "A1", Value::number(1));
  put(wb, "A3", Value::number(9), bold_id);
  put(wb, "A4", Value::number(9), bold_id);
  put(wb, "B3", Value::number(9), bold_id);
  auto s = open(std::move(wb));
  // The source is 1 followed by an empty cell, and the pair repeats: A3 gets 1 and A4 loses its 9.
  // This mode leaves the bold of both cells alone.
  ok(*s, "edit.autoFill", {{"source", "A1:A2"}, {"target", "A1:A4"}, {"mode", "values"}});
  EXPECT_EQ(at(*s, "A3"), Value::number(1));
  EXPECT_TRUE(bold_at(*s, "A3"));
  EXPECT_TRUE(at(*s, "A4").is_empty());  // the empty source cell empties the value
  EXPECT_TRUE(bold_at(*s, "A4"));
  // In the default mode an empty source cell removes the target cell entirely, so the lookup
  // returns null instead of an empty cell with a style.
  ok(*s, "edit.autoFill", {{"source", "B1:B2"}, {"target", "B1:B3"}});
  EXPECT_EQ(sheet_of(*s).cell(2, 1), nullptr);  // cleared, format included
}

TEST(AutoFill, PicturesAndTooLarge) {
  Workbook wb;
  wb.sheet_mut(0)->set_picture(0, 0, quarn_model::PictureRef::make(quarn_model::CellPicture{{1}, "image/png", ""}));
  auto s = open(std::move(wb));
  // A picture set in a cell is filled like a value; index 2 is A3, the far end of the target.
  ok(*s, "edit.autoFill", {{"source", "A1"}, {"target", "A1:A3"}});
  EXPECT_NE(sheet_of(*s).picture(2, 0), nullptr);
  // Five columns of a million rows: the commands refuse the range, the
  // engine the fill.
  EXPECT_EQ(fail(*s, "edit.fillDown", {{"range", "A2:E1048576"}}).to_string(),
            "invalid parameters for `edit.fill`: range too large");
  tx::Ctx ctx(Workbook(), Selection{});
  const auto R = [](std::string_view a) { return *RangeRef::parse(a); };
  // Without the source row, 5 x 1,048,575 = 5,242,875 cells would be written. The engine refuses
  // before it writes the first one, so the list of touched cells stays empty.
  const auto r = quarn_engine::fill::fill(ctx, 0, R("A1:E1"), R("A1:E1048576"), quarn_engine::fill::FillMode::Copy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "The fill is too large.");
  EXPECT_TRUE(ctx.touched.empty());
}

// ---- Fill Series ----

TEST(FillSeries, LinearGrowthAndStops) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  put(wb, "B1", Value::number(10));
  put(wb, "C1", Value::number(0.1));
  put(wb, "D1", Value::number(2));
  put(wb, "E1", Value::text("skip"));
  put(wb, "E5", Value::text("kept"));
  put(wb, "F1", Value::number(4));
  auto s = open(std::move(wb));
  // The series runs 1, 3, 5. The next value, 7, would pass the stop of 6, so A4 and A5 stay empty.
  ok(*s, "edit.fillSeries", {{"range", "A1:A5"}, {"step", 2}, {"stop", 6}});
  EXPECT_EQ(column(*s, "A2", 4), (std::vector<Value>{Value::number(3), Value::number(5), Value(), Value()}));
  // With a negative step the stop is a lower bound: 10, 7, 4, and then 1 would fall below 2.
  ok(*s, "edit.fillSeries", {{"range", "B1:B5"}, {"step", -3}, {"stop", 2}});
  EXPECT_EQ(column(*s, "B2", 3), (std::vector<Value>{Value::number(7), Value::number(4), Value()}));
  // Adding 0.1 in plain doubles drifts: 0.1 + 0.1 + 0.1 gives 0.30000000000000004. The checks ask
  // for 0.3 and 1 themselves.
  ok(*s, "edit.fillSeries", {{"range", "C1:C10"}, {"step", 0.1}});
  EXPECT_EQ(at(*s, "C10"), Value::number(1));
  EXPECT_EQ(at(*s, "C3"), Value::number(0.3));
  // Growth multiplies by the step: 2, 6, 18, 54.
  ok(*s, "edit.fillSeries", {{"range", "D1:D4"}, {"type", "growth"}, {"step", 3}});
  EXPECT_EQ(column(*s, "D2", 3), nums({6, 18, 54}));
  // A start that is text gives no series, so the cells after it keep what they hold.
  ok(*s, "edit.fillSeries", {{"range", "E1:E5"}});
  EXPECT_EQ(at(*s, "E5"), Value::text("kept"));
  // A step of 0 repeats the start; a stop that cannot be reached ends nothing early.
  ok(*s, "edit.fillSeries", {{"range", "F1:F3"}, {"step", 0}, {"stop", 100}});
  EXPECT_EQ(column(*s, "F2", 2), nums({4, 4}));
  // Cells past the stop are left alone, not cleared, so F2 and F3 still show the 4s of the fill
  // before.
  ok(*s, "edit.fillSeries", {{"range", "F1:F3"}, {"step", 1}, {"stop", -100}});
  EXPECT_EQ(column(*s, "F2", 2), nums({4, 4}));  // the first step already passes the stop
}

TEST(FillSeries, DirectionFromTheShape) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  auto s = open(std::move(wb));
  // A range wider than it is tall runs along its row, and the step is 1 when none is given.
  ok(*s, "edit.fillSeries", {{"range", "A1:E1"}});
  EXPECT_EQ(at(*s, "E1"), Value::number(5));
  ok(*s, "edit.fillSeries", {{"range", "A1:C3"}, {"type", "autofill"}});  // square: along columns
  EXPECT_EQ(at(*s, "A3"), Value::number(3));
  // Row 1 still holds 1 to 5 from the fill above, so B1 is 2 and its column goes on with 3 and 4.
  EXPECT_EQ(at(*s, "B3"), Value::number(4));  // B1 (2) starts its own column
  // Along the rows, each series consists of its start cell alone. Nothing is left to write, and A3
  // keeps its 3.
  ok(*s, "edit.fillSeries", {{"range", "A1:A3"}, {"direction", "rows"}});  // rows one cell long
  EXPECT_EQ(at(*s, "A3"), Value::number(3));
}

TEST(FillSeries, Dates) {
  Workbook wb;
  put(wb, "A1", Value::number(day(2025, 1, 31)));
  put(wb, "B1", Value::number(day(2024, 2, 29)));
  put(wb, "C1", Value::number(day(2025, 1, 3)));
  put(wb, "D1", Value::number(day(2025, 1, 3)));
  put(wb, "E1", Value::number(day(2025, 1, 3)));
  put(wb, "F1", Value::number(2'958'464));  // 30 December 9999, a Thursday
  auto s = open(std::move(wb));
  // The stop is left out, so each of these series runs to the end of its range.
  const auto date = [](std::string r, std::string unit, double step) {
    return Json{{"range", r}, {"type", "date"}, {"dateUnit", unit}, {"step", step}};
  };
  ok(*s, "edit.fillSeries", date("A1:A4", "month", 1));
  EXPECT_EQ(column(*s, "A2", 3), nums({day(2025, 2, 28), day(2025, 3, 31), day(2025, 4, 30)}));
  ok(*s, "edit.fillSeries", date("B1:B5", "year", 1));
  EXPECT_EQ(at(*s, "B5"), Value::number(day(2028, 2, 29)));
  ok(*s, "edit.fillSeries", date("C1:C4", "weekday", 1));
  EXPECT_EQ(column(*s, "C2", 3), nums({day(2025, 1, 6), day(2025, 1, 7), day(2025, 1, 8)}));
  // Two weekdays at a time from Friday the 3rd: Tuesday the 7th, Thursday the 9th and, across the
  // weekend, Monday the 13th.
  ok(*s, "edit.fillSeries", date("D1:D4", "weekday", 2));
  EXPECT_EQ(column(*s, "D2", 3), nums({day(2025, 1, 7), day(2025, 1, 9), day(2025, 1, 13)}));
  // The step itself is cut to a whole number, here 0. If the halves added up, E3 would be one
  // weekday on, Monday the 6th.
  ok(*s, "edit.fillSeries", date("E1:E3", "weekday", 0.5));
  EXPECT_EQ(column(*s, "E2", 2), nums({day(2025, 1, 3), day(2025, 1, 3)}));
  const auto version = s->active_doc()->workbook;
  // F2 would still fit as Friday, 31 December 9999, but F3 would fall in the year 10000. The whole
  // series is refused, so F2 is not written either.
  EXPECT_EQ(fail(*s, "edit.fillSeries", date("F1:F3", "weekday", 1)).to_string(),
            "The weekday series runs past the supported date range.");
  EXPECT_EQ(s->active_doc()->workbook, version);
}

TEST(FillSeries, HugeRangesAreRefusedWhole) {
  Workbook wb;
  for (std::uint32_t c = 0; c < 6; ++c) wb.sheet_mut(0)->set_value(0, c, Value::number(1));
  auto s = open(std::move(wb));
  // Six full columns hold 6 x 1,048,576 = 6,291,456 cells, and without a stop each column would
  // run to the bottom of the grid.
  EXPECT_EQ(fail(*s, "edit.fillSeries", {{"range", "A:F"}}).to_string(), "The fill is too large.");
  // The limit applies to what the series writes, not to the range given. Stopping at 3 leaves two
  // cells in each of the six columns, twelve in all.
  EXPECT_TRUE(ok(*s, "edit.fillSeries", {{"range", "A:F"}, {"stop", 3}}).is_null());  // the stop keeps it small
  EXPECT_EQ(at(*s, "F3"), Value::number(3));
  EXPECT_TRUE(at(*s, "F4").is_empty());
}

TEST(FillEngine, HoldsSourceInCorner) {
  const auto R = [](std::string_view a) { return *RangeRef::parse(a); };
  EXPECT_TRUE(quarn_engine::fill::holds_source_in_corner(R("A1:A2"), R("A1:A10")));
  // The source may sit at the far end of the target, which is how a fill going upward looks.
  EXPECT_TRUE(quarn_engine::fill::holds_source_in_corner(R("A3:A4"), R("A1:A4")));
  EXPECT_TRUE(quarn_engine::fill::holds_source_in_corner(R("C3"), R("A1:C3")));
  EXPECT_FALSE(quarn_engine::fill::holds_source_in_corner(R("B2"), R("A1:C3")));
  // A source reaching past the target is not held by it, even though the two share their top cell.
  EXPECT_FALSE(quarn_engine::fill::holds_source_in_corner(R("A1:A5"), R("A1:A3")));
}

}  // namespace
}  // namespace edit_fill_test
}  // namespace quarn_engine::testing
