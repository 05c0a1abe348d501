// The workbook-wide reference rewriter: every carrier follows one edit.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/structure/rewrite.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/picture.h"
#include "model/features/pivot.h"
#include "model/features/sparkline.h"
#include "model/python.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace sheet_rewrite_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_formula::Edit;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::Sheet;
using quarn_model::SheetRef;

// The parse result is dereferenced without a check, so these helpers take only literals known to
// be valid A1 text.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
quarn_model::features::Sparkline sparkline(CellRef cell, std::string source) {
  quarn_model::features::Sparkline s;
  s.cell = cell;
  s.source = std::move(source);
  return s;
}

// C() yields zero-based coordinates, so "F1" lands at row 0, column 5, which is how later tests
// read it back with cell(0, 5).
void put_formula(Workbook& wb, std::size_t si, std::string_view a1, std::string_view text) {
  wb.sheet_mut(si)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(text)));
}
// A missing cell and a cell without a formula both come back as an empty string. The text is
// rendered for the cell's own address, so a formula has to be read at the address where it is
// stored.
std::string formula(const Workbook& wb, std::size_t si, std::string_view a1) {
  const Cell* c = wb.sheet(si)->cell(C(a1).row, C(a1).col);
  return c && c->formula ? c->formula->text_at(C(a1)) : "";
}

// A default Workbook already holds Sheet1 at index 0, so the two appended sheets get indices 1 and
// 2. The tests rely on these positions.
Workbook two_sheets() {
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet3")));
  return wb;
}

// What one rewrite leaves behind. The workbook and the recorded edits are filled in on failure
// too, so a test has to look at error before trusting the rest.
struct Rewritten {
  Workbook workbook;
  std::vector<std::pair<std::string, Edit>> edits;
  std::optional<EngineError> error;
};
// Takes the workbook by value and moves it into the transaction context. A test that needs the
// state before the edit must copy the workbook first. The result is taken before the context is
// emptied into the returned struct.
Rewritten rewrite(Workbook wb, std::string_view sheet, const Edit& edit) {
  tx::Ctx ctx(std::move(wb), Selection::a1());
  auto r = structure::rewrite(ctx, sheet, edit);
  return {std::move(ctx.workbook), std::move(ctx.edits), r ? std::nullopt : std::optional(r.error())};
}

TEST(Rewrite, CellFormulasAcrossSheets) {
  struct Case {
    std::size_t sheet;
    const char* before;
    const char* after;
  };
  // Rows 3 and 4 of Sheet1 deleted.
  const Case deleted[] = {
      {0, "SUM(A1:A10)", "SUM(A1:A8)"}, {0, "A5*2", "A3*2"},        {0, "A3", "#REF!"},
      {1, "Sheet1!A3+1", "#REF!+1"},    {1, "A5+SHEET1!A5", "A5+SHEET1!A3"}, {1, "Sheet1:Sheet3!A5", "Sheet1:Sheet3!A5"},
      {0, "$A$5+A$6", "$A$3+A$4"},      {0, "SUM(", "SUM("},
  };
  // Line positions are zero-based: delete_lines(false, 2, 2) removes two rows starting at index 2,
  // which are rows 3 and 4. A5 therefore becomes A3, A1:A10 shrinks to A1:A8, and A3 itself is
  // lost. SHEET1 matches without regard to case and keeps its spelling, while the sheet span and
  // the unparsable "SUM(" come back as they were.
  Workbook wb = two_sheets();
  // Each case gets its own row from H20 down, so cases on the same sheet do not overwrite each
  // other and none sits in the deleted rows.
  for (std::size_t i = 0; i < std::size(deleted); ++i)
    put_formula(wb, deleted[i].sheet, fmt::format("H{}", i + 20), deleted[i].before);
  const Rewritten out = rewrite(std::move(wb), "Sheet1", Edit::delete_lines(false, 2, 2));
  ASSERT_FALSE(out.error);
  for (std::size_t i = 0; i < std::size(deleted); ++i) {
    // The formulas on Sheet1 moved with their rows only in the store, which
    // this call leaves to its caller: they are read where they were put.
    EXPECT_EQ(formula(out.workbook, deleted[i].sheet, fmt::format("H{}", i + 20)), deleted[i].after)
        << deleted[i].before;
  }
  // Formulas on Sheet2 changed as well, yet one edit is recorded, under the name of the sheet that
  // was edited.
  ASSERT_EQ(out.edits.size(), 1u);
  EXPECT_EQ(out.edits[0].first, "Sheet1");
}

TEST(Rewrite, UnchangedFormulasKeepTheirRecordAndBand) {
  Workbook wb = two_sheets();
  // The insertion goes in before row 5. Sheet1!A1 lies above it and the bare A9 belongs to Sheet2,
  // so nothing in this formula may change. Sheet1!A9 in the next cell does move, to A11.
  put_formula(wb, 1, "A1", "Sheet1!A1+A9");
  put_formula(wb, 1, "A2", "Sheet1!A9");
  const Workbook before = wb;
  const FormulaRef kept = before.sheet(1)->cell(0, 0)->formula;
  const Rewritten out = rewrite(std::move(wb), "Sheet1", Edit::insert_lines(false, 4, 2));
  // Checked with same() on the record taken beforehand, because equal text would also pass if the
  // formula had been needlessly rebuilt.
  EXPECT_TRUE(out.workbook.sheet(1)->cell(0, 0)->formula.same(kept));
  EXPECT_EQ(formula(out.workbook, 1, "A2"), "Sheet1!A11");
  // A sheet holding no formula on the edited sheet's rows stays shared.
  Workbook other = two_sheets();
  put_formula(other, 2, "B2", "Sheet2!C3");
  // The copy is taken after the formula is placed, so both workbooks share Sheet3 until something
  // modifies it. Inserting at row 0 would shift any reference to Sheet1, but Sheet3 refers only to
  // Sheet2.
  const Workbook snapshot = other;
  const Rewritten untouched = rewrite(std::move(other), "Sheet1", Edit::insert_lines(false, 0, 1));
  EXPECT_TRUE(untouched.workbook.sheets[2].same(snapshot.sheets[2]));
}

TEST(Rewrite, ArrayRangesFollowLineEditsOnly) {
  Workbook wb;
  Formula f = Formula::make("A1:A10*2");
  f.array = R("C2:C11");
  wb.sheet_mut(0)->set_cell(1, 2, Cell::with_formula(f));
  const Workbook copy = wb;
  // Rows 5 and 6 go, both inside the array, so the formula's A1:A10 and the array range C2:C11
  // each lose two rows.
  Rewritten cut = rewrite(std::move(wb), "Sheet1", Edit::delete_lines(false, 4, 2));
  const Cell* c = cut.workbook.sheet(0)->cell(1, 2);
  EXPECT_EQ(c->formula->text_at({1, 2}), "A1:A8*2");
  EXPECT_EQ(c->formula->array, R("C2:C9"));
  // The moved block is exactly the array's range, yet the range stays at C2:C11 after this call.
  Rewritten moved = rewrite(copy, "Sheet1", Edit::move_block(R("C2:C11"), C("E2")));
  EXPECT_EQ(moved.workbook.sheet(0)->cell(1, 2)->formula->array, R("C2:C11"));
}

TEST(Rewrite, NamesChartsSparklinesAndPivots) {
  Workbook wb = two_sheets();
  // The rewritten name loses its leading equals sign: "=Sheet1!$B$10" becomes "Sheet1!$B$8".
  wb.names.push_back({"Total", std::nullopt, "=Sheet1!$B$10", "", false});
  wb.names.push_back({"Local", std::nullopt, "A5", "", false});
  wb.names.push_back({"Broken", std::nullopt, "SUM(", "", false});
  Sheet& s2 = *wb.sheet_mut(1);
  quarn_model::features::Chart chart;
  // Covers exactly the two deleted rows, so no part of the range survives.
  chart.source = "Sheet1!A3:B4";
  quarn_model::features::Series series;
  series.values = "=Sheet1!$B$3:$B$4";
  series.categories = "Sheet1!A1:A9";
  series.name = "\"Sales\"";
  chart.series.push_back(series);
  s2.charts.push_back(chart);
  s2.sparklines.push_back(sparkline(C("D1"), "Sheet1!B1:B9"));
  quarn_model::features::PivotTable untouched;
  // The padding and equals sign are deliberate input: they vanish when the source is rewritten to
  // Sheet1!A8:B18, but must survive when the edit does not reach it.
  untouched.source = "  =Sheet1!A10:B20 ";
  quarn_model::features::PivotTable grown;
  grown.source = "=Sheet1!A1:B20";
  s2.pivots = {untouched, grown};

  const Rewritten out = rewrite(std::move(wb), "Sheet1", Edit::delete_lines(false, 2, 2));
  EXPECT_EQ(out.workbook.names[0].formula, "Sheet1!$B$8");
  EXPECT_EQ(out.workbook.names[1].formula, "A5");  // no own sheet: never follows
  EXPECT_EQ(out.workbook.names[2].formula, "SUM(");
  const Sheet& got = *out.workbook.sheet(1);
  // A source range lost whole is dropped; series texts keep their #REF!.
  EXPECT_FALSE(got.charts[0].source);
  EXPECT_EQ(got.charts[0].series[0].values, "#REF!");
  EXPECT_EQ(got.charts[0].series[0].categories, "Sheet1!A1:A7");
  EXPECT_EQ(got.charts[0].series[0].name, "\"Sales\"");
  EXPECT_EQ(got.sparklines[0].source, "Sheet1!B1:B7");
  EXPECT_EQ(got.pivots[0].source, "Sheet1!A8:B18");
  EXPECT_EQ(got.pivots[1].source, "Sheet1!A1:B18");

  // A pivot source the edit does not reach keeps its exact text.
  Workbook wb2 = two_sheets();
  wb2.sheet_mut(1)->pivots = {untouched};
  // Row index 30 is row 31, below the source's last row, 20.
  const Rewritten same = rewrite(std::move(wb2), "Sheet1", Edit::insert_lines(false, 30, 2));
  EXPECT_EQ(same.workbook.sheet(1)->pivots[0].source, untouched.source);
}

// The cells shapes read from a file show in their texts move with them;
// one deleted becomes #REF!, which the writer leaves out.
TEST(Rewrite, ShapeTextLinksFollowTheirCells) {
  Workbook wb = two_sheets();
  const auto linked = [](std::string link) {
    quarn_model::features::Shape shape;
    auto kept = std::make_shared<quarn_model::ShapeKept>();
    kept->text_link = std::move(link);
    shape.look.kept = std::move(kept);
    return shape;
  };
  wb.sheet_mut(0)->shapes = {linked("$A$9"), linked("$A$3"), quarn_model::features::Shape{}};
  wb.sheet_mut(1)->shapes = {linked("Sheet1!$B$5"), linked("$B$5")};
  // This copy shares the kept records with the workbook about to be rewritten, so the last check
  // fails if a link is edited in place instead of on a fresh record.
  const Workbook before = wb;
  const Rewritten out = rewrite(std::move(wb), "Sheet1", Edit::delete_lines(false, 2, 2));
  const auto link = [&](const Workbook& w, std::size_t si, std::size_t k) {
    const auto& kept = w.sheet(si)->shapes[k].look.kept;
    return kept ? kept->text_link : std::string("none");
  };
  EXPECT_EQ(link(out.workbook, 0, 0), "$A$7");
  EXPECT_EQ(link(out.workbook, 0, 1), "#REF!");
  EXPECT_EQ(link(out.workbook, 0, 2), "none");
  EXPECT_EQ(link(out.workbook, 1, 0), "Sheet1!$B$3");
  EXPECT_EQ(link(out.workbook, 1, 1), "$B$5");  // its own sheet's cell
  // The version before the edit keeps its links.
  EXPECT_EQ(link(before, 0, 0), "$A$9");
}

TEST(Rewrite, PythonReferences) {
  using quarn_model::python::PyCode;
  using quarn_model::python::PyOutput;
  Workbook wb = two_sheets();
  auto py = [&](std::string_view a1, std::string code) {
    PyCode c = PyCode::make(code);
    c.output = PyOutput{Value::number(7), "int", "7", true};
    Cell cell(Value::number(7));
    cell.py = quarn_model::PyCodeRef::make(std::move(c));
    wb.sheet_mut(0)->set_cell(C(a1).row, C(a1).col, std::move(cell));
  };
  py("F1", "df = xl(\"A1:B3\", headers=True)  # keep  this\nprint( xl('C9') )");
  py("F2", "x = xl('A5')");
  py("F3", "x = xl(\"Other!A1\")");
  // One row goes in before row 2. A1:B3 straddles that point and grows to A1:B4, while C9 and A5
  // just move down by one.
  const Rewritten out = rewrite(std::move(wb), "Sheet1", Edit::insert_lines(false, 1, 1));
  const Sheet& s = *out.workbook.sheet(0);
  const Cell* grown = s.cell(0, 5);
  EXPECT_EQ(grown->py->code, "df = xl(\"A1:B4\", headers=True)  # keep  this\nprint( xl('C10') )");
  // A grown range takes in new cells, so the stored output is dropped and the value becomes
  // Blocked. Code whose reference merely moved, as in F2, keeps both.
  EXPECT_FALSE(grown->py->output);
  EXPECT_EQ(grown->value, Value::error(CellError::Blocked));
  const Cell* moved = s.cell(1, 5);
  EXPECT_EQ(moved->py->code, "x = xl('A6')");
  ASSERT_TRUE(moved->py->output);
  EXPECT_EQ(moved->value, Value::number(7));
  EXPECT_EQ(s.cell(2, 5)->py->code, "x = xl(\"Other!A1\")");

  // A reference gaining a quoted sheet name switches the literal's quotes.
  Workbook cross = two_sheets();
  cross.sheet_mut(1)->set_cell(0, 0, Cell(Value::number(1)));
  {
    PyCode c = PyCode::make("xl('A1')");
    Cell cell;
    cell.py = quarn_model::PyCodeRef::make(std::move(c));
    cross.sheet_mut(0)->set_cell(0, 0, std::move(cell));
  }
  // The space in Q1 Data forces single quotes around the sheet name, which would end a
  // single-quoted Python literal early, so the literal changes to double quotes.
  const Rewritten to_sheet = rewrite(std::move(cross), "Sheet1", Edit::move_block_to_sheet("Q1 Data", R("A1"), C("B2")));
  EXPECT_EQ(to_sheet.workbook.sheet(0)->cell(0, 0)->py->code, "xl(\"'Q1 Data'!B2\")");
}

TEST(Rewrite, PythonCodeOverTheLimitRefusesNamingTheCell) {
  Workbook wb;
  // The space makes the sheet name appear quoted in the expected message.
  wb.sheet_mut(0)->name = "My Data";
  // The longest code that still fits, so any growth passes the limit.
  quarn_model::python::PyCode c;
  // Counts down from a padding that is certainly too long, so the first code that fits is also the
  // longest.
  for (std::size_t pad = 8192; pad > 0; --pad) {
    c = quarn_model::python::PyCode::make("x = xl(\"A9\")\n#" + std::string(pad, 'y'));
    if (c.fits()) break;
  }
  ASSERT_TRUE(c.fits());
  Cell cell;
  cell.py = quarn_model::PyCodeRef::make(std::move(c));
  wb.sheet_mut(0)->set_cell(1, 1, std::move(cell));
  // The reference moves to a long sheet name's last cell.
  const Rewritten out = rewrite(std::move(wb), "My Data", Edit::move_block_to_sheet(std::string(30, 'z'), R("A9"), C("XFD1048576")));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->to_string(),
            "The edit would make the Python code in 'My Data'!B2 longer than the file format's 8192-character formula "
            "limit, so nothing was changed. Shorten the code first.");
}

TEST(MapRange, MovesAsAReference) {
  // A range deleted whole yields no value, rather than an empty or collapsed range.
  EXPECT_FALSE(structure::map_range(R("A3:B4"), Edit::delete_lines(false, 2, 2)));
  EXPECT_EQ(structure::map_range(R("C7"), Edit::delete_lines(false, 2, 2)), R("C5"));
  // Here true selects columns. Whole rows already span every column, so inserting five changes
  // nothing.
  EXPECT_EQ(structure::map_range(R("1:2"), Edit::insert_lines(true, 3, 5)), R("1:2"));
  // Inserting B2:C3 with false pushes cells down in columns B and C only. A2:C9 also includes
  // column A, so it cannot shift as a block and stays put, while B5:C6 lies wholly in those
  // columns and drops by the two inserted rows to B7:C8.
  EXPECT_EQ(structure::map_range(R("A2:C9"), Edit::insert_cells(R("B2:C3"), false)), R("A2:C9"));
  EXPECT_EQ(structure::map_range(R("B5:C6"), Edit::insert_cells(R("B2:C3"), false)), R("B7:C8"));
}

}  // namespace
}  // namespace sheet_rewrite_test
}  // namespace quarn_engine::testing
