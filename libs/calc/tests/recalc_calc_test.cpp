// Full and incremental recalculation: chains deeper than the native-stack
// limit, circular references with and without iteration, spills and their
// follow-ups, legacy array formulas, Python results, manual mode and the
// circular list of a rebuild.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/sums.h"
#include "model/python.h"
#include "recalc_support.h"

namespace recalc_calc_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;
using quarn_core::Array;

std::string chain_formula(uint32_t row) { return "=A" + std::to_string(row) + "+1"; }

TEST(RecalcCalc, LongChainsComputeWithBoundedStack) {
  // A(r) = A(r+1)+1 with a constant at the bottom: the first cell in
  // sheet order needs the whole chain, far deeper than 64 nested
  // computations and than the native stack allows.
  for (uint32_t n : {200u, 20000u}) {
    Workbook wb = book();
    put(wb, "A" + std::to_string(n), "1");
    for (uint32_t r = 1; r < n; ++r) put(wb, "A" + std::to_string(r), chain_formula(r + 1));
    Calc calc;
    calc.recalc_all(wb);
    for (uint32_t r : {1u, 2u, 65u, 66u, n / 2, n - 1})
      EXPECT_EQ(num(wb, "A" + std::to_string(r)), double(n - r + 1)) << "n=" << n << " row " << r;
    EXPECT_EQ(calc.evaluated, n - 1);
    EXPECT_TRUE(calc.circular.empty());
  }
}

TEST(RecalcCalc, WriteBackCopiesOnlyWhatChanged) {
  // Three sheets of formulas recalculated in full after one value changed:
  // the sheets and the bands of 64 rows whose values stay are still shared
  // with the version before. The rows lie in one run, or in groups pages of
  // the store apart with gaps between; the results are written on the
  // caller's thread or, from a sheet's first one on, by stretches of the
  // store on worker threads.
  const std::vector<uint32_t> one_run = [] {
    std::vector<uint32_t> rows;
    for (uint32_t r = 1; r <= 300; ++r) rows.push_back(r);
    return rows;
  }();
  const std::vector<uint32_t> apart = [] {
    std::vector<uint32_t> rows;
    for (uint32_t first : {1u, 9'001u, 20'001u, 300'001u})
      for (uint32_t r = first; r < first + 100; ++r) rows.push_back(r);
    return rows;
  }();
  for (const std::vector<uint32_t>* rows : {&one_run, &apart}) {
    for (std::size_t floor : {std::size_t{32'768}, std::size_t{1}}) {
      SCOPED_TRACE(::testing::Message() << rows->size() << " rows, written apart from " << floor);
      Workbook wb = book(3);
      for (uint32_t r : *rows) {
        const std::string row = std::to_string(r);
        put(wb, "A" + row, row);
        put(wb, "B" + row, "=A" + row + "*2");
        put(wb, "C" + row, "=Sheet1!A" + row + "*3", 1);
        put(wb, "C" + row, "=2+3", 2);
      }
      Calc calc;
      calc.apart_floor = floor;
      calc.recalc_all(wb);
      put(wb, "A70", "1000");
      const Workbook before = wb;
      calc.recalc_all(wb);
      EXPECT_EQ(num(wb, "B70"), 2000);
      EXPECT_EQ(num(wb, "C70", 1), 3000);
      for (uint32_t r : *rows) {
        if (r == 70) continue;
        const std::string row = std::to_string(r);
        ASSERT_EQ(num(wb, "B" + row), 2.0 * r) << row;
        ASSERT_EQ(num(wb, "C" + row, 1), 3.0 * r) << row;
        ASSERT_EQ(num(wb, "C" + row, 2), 5) << row;
      }
      EXPECT_TRUE(wb.sheets[2].same(before.sheets[2]));
      for (std::size_t si : {0u, 1u}) {
        const auto now = wb.sheet(si)->cells.bands();
        const auto was = before.sheet(si)->cells.bands();
        ASSERT_EQ(now.size(), was.size());
        for (std::size_t i = 0; i < now.size(); ++i)
          EXPECT_EQ(now[i].band.same(was[i].band), now[i].origin != 64) << "sheet " << si << " band " << now[i].origin;
      }
    }
  }
}

TEST(RecalcCalc, CircularReferencesWithoutIteration) {
  Workbook wb = book();
  put(wb, "A1", "=B1+1");
  put(wb, "B1", "=A1+1");
  put(wb, "C1", "=C1+1");
  put(wb, "D1", "=A1*2");
  Calc calc;
  calc.recalc_all(wb);
  for (const char* c : {"A1", "B1", "C1", "D1"}) EXPECT_TRUE(is_err(val(wb, c), CellError::Circ)) << c;
  EXPECT_EQ(calc.circular, (std::vector<CellKey>{key("A1"), key("C1")}));

  // A rebuild finds one cell per loop from the stored #CIRC! values; the
  // cell that only reads the loop is not listed, an old entry stays.
  calc.circular = {key("B1")};
  calc.rebuild(wb);
  EXPECT_EQ(calc.circular, (std::vector<CellKey>{key("B1"), key("C1")}));
  calc.circular.clear();
  calc.rebuild(wb);
  EXPECT_EQ(calc.circular, (std::vector<CellKey>{key("A1"), key("C1")}));

  // Breaking the loop clears the entry on the next run.
  put(wb, "B1", "5");
  calc.cells_changed(wb, {key("B1")});
  EXPECT_EQ(num(wb, "A1"), 6);
  EXPECT_EQ(num(wb, "D1"), 12);
  EXPECT_EQ(calc.circular, (std::vector<CellKey>{key("C1")}));
}

TEST(RecalcCalc, IterationConvergesAndLeavesNoCircularList) {
  Workbook wb = book();
  wb.calc.iterative = true;
  wb.calc.max_iterations = 100;
  wb.calc.max_change = 0.001;
  put(wb, "A1", "=B1/2+1");
  put(wb, "B1", "=A1");
  put(wb, "C1", "=A1*10");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_NEAR(num(wb, "A1"), 2.0, 0.01);
  EXPECT_NEAR(num(wb, "B1"), 2.0, 0.01);
  EXPECT_NEAR(num(wb, "C1"), 20.0, 0.1);
  EXPECT_TRUE(calc.circular.empty());

  // One iteration allowed: the values of the first pass stay.
  wb.calc.max_iterations = 1;
  put(wb, "A1", "=B1+1");
  put(wb, "B1", "=A1");
  calc.recalc_all(wb);
  EXPECT_TRUE(val(wb, "A1").is_number());
}

TEST(RecalcCalc, IterationStopsAtThePassLimit) {
  // A loop that never settles: every pass adds one, so the value counts the
  // passes made.
  for (uint32_t limit : {1u, 7u, 100u}) {
    Workbook wb = book();
    wb.calc.iterative = true;
    wb.calc.max_iterations = limit;
    wb.calc.max_change = 0.001;
    put(wb, "A1", "=B1+1");
    put(wb, "B1", "=A1");
    Calc calc;
    calc.recalc_all(wb);
    EXPECT_EQ(num(wb, "A1"), double(limit)) << limit;
    EXPECT_EQ(num(wb, "B1"), double(limit - 1)) << limit;
  }
}

TEST(RecalcCalc, EmptyResultsBecomeZero) {
  Workbook wb = book();
  put(wb, "A1", "=Z99");
  put(wb, "B1", "={1,2}");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A1"), 0);
  EXPECT_EQ(num(wb, "B1"), 1);
  EXPECT_EQ(num(wb, "C1"), 2);
}

TEST(RecalcCalc, SpillsLayOutAndGetBlocked) {
  Workbook wb = book();
  put(wb, "A1", "={1;2;3}");
  put(wb, "B1", "=SUM(A1:A3)");
  put(wb, "C1", "=A3*10");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A1"), 1);
  EXPECT_EQ(num(wb, "A3"), 3);
  EXPECT_EQ(num(wb, "C1"), 30);
  EXPECT_EQ(wb.sheet(0)->spill_ranges.at(at("A1")), rng("A1:A3"));

  // A value typed into the spill area blocks it; A3 loses its spilled value.
  put(wb, "A2", "x");
  calc.cells_changed(wb, {key("A2")});
  EXPECT_TRUE(is_err(val(wb, "A1"), CellError::Spill));
  EXPECT_TRUE(val(wb, "A3").is_empty());
  EXPECT_FALSE(wb.sheet(0)->spill_ranges.contains(at("A1")));
  EXPECT_EQ(num(wb, "C1"), 0);

  // Clearing it again lets the anchor spill.
  clear(wb, "A2");
  calc.cells_changed(wb, {key("A2")});
  EXPECT_EQ(num(wb, "A1"), 1);
  EXPECT_EQ(num(wb, "A2"), 2);
  EXPECT_EQ(num(wb, "C1"), 30);

  // A format alone does not block.
  wb.sheet_mut(0)->set_style(4, 4, 1);
  put(wb, "E4", "={7;8}");
  calc.cells_changed(wb, {key("E4")});
  EXPECT_EQ(num(wb, "E5"), 8);
}

TEST(RecalcCalc, SpillRulesAtEdgesMergesTablesAndOverlaps) {
  Workbook wb = book();
  put(wb, "A1048575", "={1;2;3}");  // past the last row
  put(wb, "H1", "={1,2}");
  wb.sheet_mut(0)->merges.push_back(rng("I1:J2"));
  quarn_model::features::Table t;
  t.name = "T";
  t.range = rng("L1:M4");
  wb.sheet_mut(0)->tables.push_back(t);
  put(wb, "M2", "={1}");  // inside a table, even with room
  // Two anchors whose new ranges overlap: the earlier one spills.
  put(wb, "P1", "={1,2,3}");
  put(wb, "O1", "={4;5}");
  put(wb, "N2", "={6,7,8}");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_TRUE(is_err(val(wb, "A1048575"), CellError::Spill));
  EXPECT_TRUE(is_err(val(wb, "H1"), CellError::Spill));
  EXPECT_TRUE(is_err(val(wb, "M2"), CellError::Spill));
  EXPECT_EQ(num(wb, "O2"), 5);
  EXPECT_TRUE(is_err(val(wb, "N2"), CellError::Spill));
  EXPECT_EQ(num(wb, "R1"), 3);
}

TEST(RecalcCalc, SpillGrowsAndShrinks) {
  Workbook wb = book();
  put(wb, "Z1", "3");
  put(wb, "A1", "=IF(Z1>3,{1;2;3;4;5},{1;2;3})");
  put(wb, "B1", "=A5+A4");
  put(wb, "C4", "={9,9}");  // blocked by nothing; reads nothing
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "B1"), 0);
  put(wb, "Z1", "5");
  calc.cells_changed(wb, {key("Z1")});
  EXPECT_EQ(num(wb, "A5"), 5);
  EXPECT_EQ(num(wb, "B1"), 9);
  // Shrinking frees A4:A5 and recomputes their readers.
  put(wb, "Z1", "1");
  calc.cells_changed(wb, {key("Z1")});
  EXPECT_TRUE(val(wb, "A5").is_empty());
  EXPECT_EQ(num(wb, "B1"), 0);
}

// The spill operator written as a call on a computed reference (as a file
// writes B2# when B2 comes from OFFSET or INDEX) reads that anchor's range.
TEST(RecalcCalc, TheSpillCallReadsTheRangeOfAComputedAnchor) {
  Workbook wb = book();
  put(wb, "B2", "=SEQUENCE(3)");
  put(wb, "D1", "=SUM(ANCHORARRAY(OFFSET(A1,1,1)))");
  put(wb, "D2", "=ROWS(ANCHORARRAY(INDEX(B:B,2)))");
  put(wb, "D3", "=SUM(ANCHORARRAY(OFFSET(A1,0,0)))");
  put(wb, "D4", "=SUM(ANCHORARRAY(B2:B3))");
  put(wb, "D5", "=SUM(ANCHORARRAY(B2))");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "D1"), 6);
  EXPECT_EQ(num(wb, "D2"), 3);
  EXPECT_TRUE(is_err(val(wb, "D3"), CellError::Ref));
  EXPECT_TRUE(is_err(val(wb, "D4"), CellError::Ref));
  EXPECT_EQ(num(wb, "D5"), 6);
}

TEST(RecalcCalc, BulkChangesFindBlockedAnchorsLikeSingleOnes) {
  // A change list far larger than the sheet takes the listed #SPILL! path;
  // the anchor C3 (blocked by C4) and one outside every box must behave as
  // with a single change.
  Workbook wb = book();
  put(wb, "C3", "={1;2}");
  put(wb, "C4", "x");
  put(wb, "CZ200", "={1;2}");
  put(wb, "CZ201", "y");
  Calc calc;
  calc.recalc_all(wb);
  ASSERT_TRUE(is_err(val(wb, "C3"), CellError::Spill));
  ASSERT_TRUE(is_err(val(wb, "CZ200"), CellError::Spill));
  clear(wb, "C4");
  std::vector<CellKey> changed;
  for (uint32_t i = 0; i < 40; ++i) changed.push_back(key("C4"));
  calc.cells_changed(wb, changed);
  EXPECT_EQ(num(wb, "C3"), 1);
  EXPECT_EQ(num(wb, "C4"), 2);
  EXPECT_TRUE(is_err(val(wb, "CZ200"), CellError::Spill));
}

TEST(RecalcCalc, FreedSpillAreaLetsABlockedAnchorTryAgain) {
  // A formula left of the freed cells that was blocked only by the spill.
  Workbook wb2 = book();
  put(wb2, "Z1", "5");
  put(wb2, "B1", "=IF(Z1>3,{1;2;3;4;5},{1;2})");
  put(wb2, "A4", "={1,2}");  // wants A4:B4, B4 is spilled by B1
  Calc calc2;
  calc2.recalc_all(wb2);
  EXPECT_TRUE(is_err(val(wb2, "A4"), CellError::Spill));
  put(wb2, "Z1", "1");
  calc2.cells_changed(wb2, {key("Z1")});
  EXPECT_EQ(num(wb2, "A4"), 1);
  EXPECT_EQ(num(wb2, "B4"), 2);
}

TEST(RecalcCalc, ClearingAFormulaRemovesItsSpillAndRecomputesReaders) {
  Workbook wb = book();
  put(wb, "A1", "={1;2;3}");
  put(wb, "B1", "=A2*2");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "B1"), 4);
  clear(wb, "A1");
  calc.cells_changed(wb, {key("A1")});
  EXPECT_FALSE(calc.graph.has_node(key("A1")));
  EXPECT_TRUE(wb.sheet(0)->spill_values.empty());
  EXPECT_EQ(num(wb, "B1"), 0);
}

TEST(RecalcCalc, LegacyArrayFormulaFitsItsRange) {
  Workbook wb = book();
  auto f = quarn_model::Formula::make("={1,2}");
  f.array = rng("A1:C3");
  wb.sheet_mut(0)->set_cell(0, 0, quarn_model::Cell::with_formula(f));
  auto one = quarn_model::Formula::make("={5,6}");
  one.array = rng("E1");
  wb.sheet_mut(0)->set_cell(0, 4, quarn_model::Cell::with_formula(one));
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A1"), 1);
  EXPECT_EQ(num(wb, "B3"), 2);
  EXPECT_TRUE(is_err(val(wb, "C2"), CellError::NA));
  EXPECT_EQ(num(wb, "E1"), 5);
}

// A pass over changed cells alone finds the legacy arrays and the Python
// cells among them: the array formula's result still fits its range, and
// the Python cell shows its stored result.
TEST(RecalcCalc, IncrementalPassesFitLegacyArraysAndShowPythonResults) {
  Workbook wb = book();
  put(wb, "A1", "1");
  put(wb, "A2", "2");
  auto f = quarn_model::Formula::make("=A1:A2*10");
  f.array = rng("E1");
  wb.sheet_mut(0)->set_cell(0, 4, quarn_model::Cell::with_formula(f));
  quarn_model::python::PyCode code = quarn_model::python::PyCode::make("x");
  code.output = quarn_model::python::PyOutput{Value::number(6), "int", "6", true};
  quarn_model::Cell py;
  py.py = quarn_model::PyCodeRef::make(code);
  wb.sheet_mut(0)->set_cell(0, 6, py);
  put(wb, "H1", "=G1+1");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "E1"), 10);
  EXPECT_EQ(num(wb, "H1"), 7);

  put(wb, "A1", "3");
  code.output->value = Value::number(8);
  py.py = quarn_model::PyCodeRef::make(code);
  wb.sheet_mut(0)->set_cell(0, 6, py);
  calc.cells_changed(wb, {key("A1"), key("G1")});
  EXPECT_EQ(num(wb, "E1"), 30);
  EXPECT_TRUE(wb.sheet(0)->spill_ranges.empty());
  EXPECT_EQ(val(wb, "E2"), Value());
  EXPECT_EQ(num(wb, "G1"), 8);
  EXPECT_EQ(num(wb, "H1"), 9);
}

TEST(RecalcCalc, PythonResultsSpillUpToAMillionCells) {
  auto python_cell = [](std::size_t rows, std::size_t cols) {
    quarn_model::python::PyCode code = quarn_model::python::PyCode::make("x");
    auto a = Array::make(rows, cols, std::vector<Value>(rows * cols, Value::number(1)));
    code.output = quarn_model::python::PyOutput{Value::array(*a), "list", "", true};
    quarn_model::Cell c;
    c.py = quarn_model::PyCodeRef::make(std::move(code));
    return c;
  };
  Workbook wb = book();
  wb.sheet_mut(0)->set_cell(0, 0, python_cell(1000, 1000));
  wb.sheet_mut(0)->set_cell(0, 2000, python_cell(1001, 1000));
  put(wb, "A2000", "=A1000+1");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A1"), 1);
  EXPECT_EQ(num(wb, "ALL1000"), 1);
  EXPECT_TRUE(is_err(wb.sheet(0)->value(0, 2000), CellError::Spill));
  EXPECT_EQ(num(wb, "A2000"), 2);
}

TEST(RecalcCalc, IncrementalRecalculationTouchesOnlyTheDirtyClosure) {
  Workbook wb = book();
  for (uint32_t r = 1; r <= 2000; ++r) {
    put(wb, "A" + std::to_string(r), std::to_string(r));
    put(wb, "B" + std::to_string(r), "=A" + std::to_string(r) + "*2");
  }
  for (uint32_t i = 1; i <= 10; ++i) put(wb, "C" + std::to_string(i), "=A1000+" + std::to_string(i));
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(calc.evaluated, 2010u);
  put(wb, "A1000", "7");
  calc.cells_changed(wb, {key("A1000")});
  EXPECT_EQ(calc.evaluated, 11u);  // B1000 and the ten readers
  EXPECT_EQ(num(wb, "C10"), 17);
  EXPECT_EQ(num(wb, "B1000"), 14);
  calc.cells_changed(wb, {});
  EXPECT_EQ(calc.evaluated, 0u);
}

TEST(RecalcCalc, EvaluationOrderListsEachCellAfterWhatItReads) {
  // From A1: a chain running up column B (longer than a computation
  // nests), a diamond over it reading a range, a spill and its reader, and
  // a loop E1:E2 with a reader F1, left out. Recalculating with the order gives what recalculating without it
  // gives, however often.
  Workbook wb = book();
  put(wb, "A1", "1");
  put(wb, "B300", "=A1");
  for (uint32_t r = 1; r < 300; ++r) put(wb, "B" + std::to_string(r), "=B" + std::to_string(r + 1) + "+$A$1");
  put(wb, "C1", "=SUM(B1:B300)");
  put(wb, "C2", "=B150*2");
  put(wb, "D1", "=C1-C2");
  put(wb, "G1", "=SEQUENCE(3,1,A1)");
  put(wb, "H1", "=SUM(G1:G3)");
  put(wb, "E1", "=E2+A1");
  put(wb, "E2", "=E1");
  put(wb, "F1", "=E1+1");
  Calc calc;
  calc.recalc_all(wb);
  const std::vector<CellKey> closure = calc.dirty_closure({key("A1")});
  const std::vector<CellKey> order = calc.evaluation_order(closure);
  const auto place = [&](std::string_view a1) {
    return std::find(order.begin(), order.end(), key(a1)) - order.begin();
  };
  EXPECT_EQ(order.size(), closure.size() - 3);
  for (const char* gone : {"E1", "E2", "F1"}) EXPECT_EQ(place(gone), std::ssize(order)) << gone;
  for (uint32_t r = 1; r < 300; ++r)
    EXPECT_LT(place("B" + std::to_string(r + 1)), place("B" + std::to_string(r))) << r;
  EXPECT_LT(place("B1"), place("C1"));
  EXPECT_LT(place("B150"), place("C2"));
  EXPECT_LT(place("C1"), place("D1"));
  EXPECT_LT(place("C2"), place("D1"));
  EXPECT_LT(place("G1"), place("H1"));
  // No chain to cut: the sorted order serves.
  EXPECT_TRUE(calc.evaluation_order(calc.dirty_closure({key("C2")})).empty());
  Workbook plain = wb;
  Calc plain_calc;
  plain_calc.recalc_all(plain);
  for (const char* input : {"2", "-3.5", "10"}) {
    put(wb, "A1", input);
    put(plain, "A1", input);
    calc.cells_changed(wb, {key("A1")}, {}, order);
    plain_calc.cells_changed(plain, {key("A1")});
    for (const char* a1 : {"B1", "B299", "C1", "C2", "D1", "G3", "H1", "E1", "F1"})
      EXPECT_TRUE(val(wb, a1) == val(plain, a1)) << input << " " << a1 << ": " << val(wb, a1).display();
    EXPECT_EQ(calc.circular, plain_calc.circular);
  }
  EXPECT_EQ(num(wb, "B1"), 3000);
  EXPECT_EQ(num(wb, "H1"), 33);
}

TEST(RecalcCalc, VolatileCellsJoinEveryIncrementalRecalculation) {
  Workbook wb = book();
  put(wb, "A1", "=NOW()");
  put(wb, "B1", "=A1+1");
  put(wb, "C1", "=5");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(calc.evaluated, 3u);
  calc.cells_changed(wb, {});
  EXPECT_EQ(calc.evaluated, 2u);  // NOW and its reader
  EXPECT_TRUE(calc.graph.volatile_cells.contains(key("A1")));
}

TEST(RecalcCalc, ProfileLinesWhenAsked) {
  Workbook wb = book();
  put(wb, "A1", "1");
  put(wb, "B1", "=A1+1");
  Calc calc;
  calc.recalc_all(wb);
  ::setenv("QUARN_PROFILE", "1", 1);
  testing::internal::CaptureStderr();
  calc.cells_changed(wb, {key("A1")});
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("QUARN_PROFILE");
  EXPECT_NE(err.find("  eval 1 formulas "), std::string::npos) << err;
  EXPECT_NE(err.find("  write-back "), std::string::npos) << err;
  EXPECT_NE(err.find("recalc: 1 seeds, closure 1 cells "), std::string::npos) << err;
  EXPECT_LT(err.find("  eval"), err.find("recalc:"));
}

TEST(RecalcCalc, ManualModeComputesOnlyChangedFormulas) {
  Workbook wb = book();
  put(wb, "A1", "1");
  put(wb, "B1", "=A1+1");
  put(wb, "C1", "=B1+1");
  Calc calc;
  calc.recalc_all(wb);
  wb.calc.mode = quarn_model::CalcMode::Manual;
  put(wb, "A1", "10");
  calc.cells_changed(wb, {key("A1")});
  EXPECT_EQ(num(wb, "B1"), 2);
  put(wb, "B1", "=A1*3");
  calc.cells_changed(wb, {key("B1")});
  EXPECT_EQ(num(wb, "B1"), 30);
  EXPECT_EQ(num(wb, "C1"), 3);
  calc.cells_changed(wb, {});
  EXPECT_EQ(calc.evaluated, 0u);
}

TEST(RecalcCalc, UnparsableFormulaShowsNameError) {
  Workbook wb = book();
  put(wb, "A1", "=1+");
  put(wb, "B1", "=A1");
  Calc calc;
  calc.recalc_all(wb);
  calc.cells_changed(wb, {key("A1"), key("A1"), key("Q5", 7)});  // repeats and a missing sheet
  EXPECT_TRUE(is_err(val(wb, "A1"), CellError::Name));
  EXPECT_TRUE(calc.graph.precedents_of(key("A1")).empty());
  EXPECT_TRUE(is_err(val(wb, "B1"), CellError::Name));
}

// An edit that wrote over every formula of the workbook, recalculated in
// full, gives what the incremental way gives (a formula that does not
// parse shows #NAME? on both, to its readers too), and its graph serves
// the next edit.
TEST(RecalcCalc, RewritingEveryFormulaComputesAsChangedCells) {
  auto make = [] {
    Workbook wb = book(2);
    for (uint32_t r = 1; r <= 30; ++r) {
      put(wb, "A" + std::to_string(r), "=B" + std::to_string(r) + "*2");
      put(wb, "B" + std::to_string(r), std::to_string(r));
    }
    put(wb, "A1", "4", 1);
    return wb;
  };
  auto write = [](Workbook& wb) {
    for (uint32_t r = 1; r <= 40; ++r) {
      const std::string row = std::to_string(r);
      put(wb, "A" + row, "=B" + row + "+C" + std::to_string(r + 1));
      put(wb, "C" + row, r % 7 == 0 ? "=1+" : "=C" + std::to_string(r + 1) + "+Sheet2!A1");
      put(wb, "D" + row, "=SUM(A$1:A" + row + ")");
    }
    put(wb, "E1", "=SEQUENCE(3)");
  };
  Workbook inc = make();
  Workbook whole = make();
  Calc a;
  Calc b;
  a.recalc_all(inc);
  b.recalc_all(whole);
  write(inc);
  write(whole);
  const RangeRef block = rng("A1:E40");
  std::vector<CellKey> keys;
  for (const CellRef p : block.iter()) keys.push_back({0, p});
  a.cells_changed(inc, keys);
  b.rewritten_all_code(whole, {}, std::vector{quarn_calc::eval::Area{block, 0}});
  auto expect_same = [&](const std::string& where) {
    for (const CellRef p : rng("A1:F45").iter())
      EXPECT_EQ(val(inc, p.a1()), val(whole, p.a1())) << where << " " << p.a1();
  };
  expect_same("written");
  EXPECT_TRUE(is_err(val(whole, "C7"), CellError::Name));
  EXPECT_EQ(num(whole, "E3"), 3);
  put(inc, "A1", "10", 1);
  put(whole, "A1", "10", 1);
  a.cells_changed(inc, {key("A1", 1)});
  b.cells_changed(whole, {key("A1", 1)});
  expect_same("after a value it reads changed");
}

// Formulas reading cells on either side of them, in chains far deeper than
// the nesting limit, compute what their order of dependence gives: each
// cell of a random order reads one or two cells soon after it in that
// order, checked against the same sums taken along it, after a full
// recalculation and again after values at the chains' ends change.
TEST(RecalcCalc, ChainsInEveryDirectionComputeAlongTheirDependence) {
  constexpr uint32_t kRows = 120;
  constexpr uint32_t kCols = 8;
  constexpr uint32_t kCells = kRows * kCols;
  std::mt19937 rng(61);
  std::vector<uint32_t> at_rank(kCells);
  for (uint32_t i = 0; i < kCells; ++i) at_rank[i] = i;
  std::shuffle(at_rank.begin(), at_rank.end(), rng);
  auto name = [](uint32_t cell) { return CellRef{cell / kCols, cell % kCols}.a1(); };
  // Per cell: the cells it reads (none: a constant) and its constant.
  std::vector<std::vector<uint32_t>> reads(kCells);
  std::vector<double> constant(kCells, 0);
  Workbook wb = book();
  for (uint32_t r = kCells; r-- > 0;) {
    const uint32_t cell = at_rank[r];
    if (r + 4 >= kCells || rng() % 12 == 0) {
      constant[cell] = static_cast<double>(rng() % 50);
      put(wb, name(cell), std::to_string(static_cast<int>(constant[cell])));
      continue;
    }
    reads[cell].push_back(at_rank[r + 1 + rng() % 3]);
    if (rng() % 3 == 0) reads[cell].push_back(at_rank[r + 1 + rng() % 3]);
    std::string text = "=" + name(reads[cell][0]);
    if (reads[cell].size() == 2) text += "-" + name(reads[cell][1]);
    put(wb, name(cell), text + "+1");
  }
  auto expect_along = [&](const std::string& where) {
    std::vector<double> want(kCells, 0);
    for (uint32_t r = kCells; r-- > 0;) {
      const uint32_t cell = at_rank[r];
      const auto& from = reads[cell];
      want[cell] = from.empty() ? constant[cell]
                                : (from.size() == 1 ? want[from[0]] : want[from[0]] - want[from[1]]) + 1;
    }
    for (uint32_t cell = 0; cell < kCells; ++cell) ASSERT_EQ(num(wb, name(cell)), want[cell]) << where << " " << name(cell);
  };
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_TRUE(calc.circular.empty());
  expect_along("full");
  std::vector<CellKey> changed;
  for (uint32_t r = kCells - 4; r < kCells; ++r) {
    const uint32_t cell = at_rank[r];
    constant[cell] += 7;
    put(wb, name(cell), std::to_string(static_cast<int>(constant[cell])));
    changed.push_back(key(name(cell)));
  }
  calc.cells_changed(wb, changed);
  expect_along("after the chains' ends changed");
}

TEST(RecalcCalc, ReferencesAcrossSheets) {
  Workbook wb = book(3);
  put(wb, "A1", "2", 1);
  put(wb, "A1", "=Sheet2!A1*3+SUM(Sheet2:Sheet3!A1)", 0);
  put(wb, "A1", "4", 2);
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A1"), 12);
  put(wb, "A1", "5", 2);
  calc.cells_changed(wb, {key("A1", 2)});
  EXPECT_EQ(num(wb, "A1"), 13);
}

// Formulas that read through a defined name or a structured reference are
// recomputed when the cells behind them change, are ordered after those
// cells in a full recalculation, and are recomputed when the name is
// redefined or the table changes.
TEST(RecalcCalc, NamesAndStructuredReferencesAreDependencies) {
  Workbook wb = book();
  wb.names.push_back({"N", std::nullopt, "Sheet1!$A$1", "", false});
  wb.names.push_back({"M", std::nullopt, "N+Sheet1!$A$2", "", false});
  put(wb, "A1", "1");
  put(wb, "A2", "100");
  put(wb, "C1", "=N*10");
  put(wb, "C2", "=M");
  // A table on E1:E4: header "Qty", data E2:E3, totals E4, and a formula
  // reading its data.
  quarn_model::features::Table t;
  t.name = "T";
  t.range = rng("E1:E4");
  t.totals_row = true;
  t.columns.resize(1);
  t.columns[0].name = "Qty";
  wb.sheet_mut(0)->tables.push_back(t);
  put(wb, "E1", "Qty");
  put(wb, "E2", "2");
  put(wb, "E3", "3");
  put(wb, "E4", "4");
  put(wb, "C3", "=SUM(T[Qty])");
  // Read through a name before the formula it reads, in key order.
  wb.names.push_back({"LATER", std::nullopt, "Sheet1!$Z$9", "", false});
  put(wb, "Z9", "=A2/4");
  put(wb, "B1", "=LATER+1");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "C1"), 10);
  EXPECT_EQ(num(wb, "C2"), 101);
  EXPECT_EQ(num(wb, "C3"), 5);
  EXPECT_EQ(num(wb, "B1"), 26);

  put(wb, "A1", "7");
  calc.cells_changed(wb, {key("A1")});
  EXPECT_EQ(num(wb, "C1"), 70);
  EXPECT_EQ(num(wb, "C2"), 107);
  put(wb, "E3", "30");
  calc.cells_changed(wb, {key("E3")});
  EXPECT_EQ(num(wb, "C3"), 32);
  put(wb, "A2", "40");
  calc.cells_changed(wb, {key("A2")});
  EXPECT_EQ(num(wb, "B1"), 11);

  // Redefining a name, with no cell changed.
  wb.names[0].formula = "Sheet1!$A$2";
  EXPECT_TRUE(calc.definitions_changed(wb));
  calc.cells_changed(wb, {});
  EXPECT_FALSE(calc.definitions_changed(wb));
  EXPECT_EQ(num(wb, "C1"), 400);
  EXPECT_EQ(num(wb, "C2"), 80);
  put(wb, "A2", "5");
  calc.cells_changed(wb, {key("A2")});
  EXPECT_EQ(num(wb, "C1"), 50);
  // Growing the table by a row takes E4 into its data.
  wb.sheet_mut(0)->tables[0].range = rng("E1:E5");
  calc.cells_changed(wb, {});
  EXPECT_EQ(num(wb, "C3"), 36);
  // A name defined only now gives a value to the formulas that used it.
  put(wb, "D1", "=LATE+1");
  calc.cells_changed(wb, {key("D1")});
  EXPECT_TRUE(is_err(val(wb, "D1"), CellError::Name));
  wb.names.push_back({"LATE", std::nullopt, "2", "", false});
  calc.cells_changed(wb, {});
  EXPECT_EQ(num(wb, "D1"), 3);
}

// A name that leads back to the formula that reads it is a circular
// reference like any other.
TEST(RecalcCalc, CircularReferenceThroughAName) {
  Workbook wb = book();
  wb.names.push_back({"BACK", std::nullopt, "Sheet1!$A$1", "", false});
  put(wb, "A1", "=BACK+1");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_TRUE(is_err(val(wb, "A1"), CellError::Circ));
  EXPECT_EQ(calc.circular, std::vector<quarn_calc::recalc::CellKey>{key("A1")});
}

// A table whose rows are computed from lookups of the rows above it: each
// lookup reads the table's first column (row) and the cell it picks, not the
// cells further down that look it up in turn, so there is no circle. A
// lookup that picks a cell computed from itself still is one.
TEST(RecalcCalc, LookupsReadOnlyTheCellsTheyPick) {
  Workbook wb = book();
  wb.names.push_back({"TBL", std::nullopt, "Sheet1!$A$1:$B$3", "", false});
  const std::pair<const char*, const char*> cells[] = {
      // Vertical: B(n) doubles C(n-1), and C(n) looks up B(n) in A1:B3 by key.
      {"A1", "1"}, {"B1", "10"}, {"C1", "=VLOOKUP(A1,$A$1:$B$3,2,FALSE)"},
      {"A2", "2"}, {"B2", "=C1*2"}, {"C2", "=VLOOKUP(A2,$A$1:$B$3,2,FALSE)"},
      {"A3", "3"}, {"B3", "=C2*2"}, {"C3", "=VLOOKUP(A3,$A$1:$B$3,2)"},
      // Through a name, with an array of keys: looked up key by key.
      {"D1", "=SUM(VLOOKUP({1,2},TBL,2,FALSE))"},
      // Horizontal: the same shape across row 5, with row 7 looking up row 6.
      {"A5", "1"}, {"B5", "2"}, {"C5", "3"},
      {"A6", "5"}, {"B6", "=A7+1"}, {"C6", "=B7+1"},
      {"A7", "=HLOOKUP(A5,$A$5:$C$6,2,FALSE)"}, {"B7", "=HLOOKUP(B5,$A$5:$C$6,2,FALSE)"},
      {"C7", "=HLOOKUP(C5,$A$5:$C$6,2,FALSE)"},
      // A lookup into its own column, picking a cell above it, and one
      // picking itself.
      {"F1", "k"}, {"G1", "7"}, {"F2", "m"}, {"G2", "=VLOOKUP(\"k\",F1:G3,2,FALSE)+1"},
      {"F3", "n"}, {"G3", "=VLOOKUP(\"n\",F1:G3,2,FALSE)"},
  };
  for (const auto& [cell, input] : cells) put(wb, cell, input);
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "C1"), 10);
  EXPECT_EQ(num(wb, "C2"), 20);
  EXPECT_EQ(num(wb, "C3"), 40);
  EXPECT_EQ(num(wb, "D1"), 30);
  EXPECT_EQ(num(wb, "A7"), 5);
  EXPECT_EQ(num(wb, "B7"), 6);
  EXPECT_EQ(num(wb, "C7"), 7);
  EXPECT_EQ(num(wb, "G2"), 8);
  EXPECT_TRUE(is_err(val(wb, "G3"), CellError::Circ));
  EXPECT_EQ(calc.circular, std::vector<CellKey>{key("G3")});

  // An edit at the top runs down the table.
  put(wb, "B1", "1");
  calc.cells_changed(wb, {key("B1")});
  EXPECT_EQ(num(wb, "C3"), 4);
  EXPECT_EQ(num(wb, "D1"), 3);
}

}  // namespace

// Many lookups into one table share the rectangle read once per pass and the
// lookups' index; the answers must be those of reading it afresh each time.
TEST(RecalcCalc, LookupsIntoOneTableSeeItsCurrentValues) {
  Workbook wb = book();
  for (int r = 1; r <= 100; ++r) {
    put(wb, "A" + std::to_string(r), "=ROW()*2");
    put(wb, "B" + std::to_string(r), "v" + std::to_string(r));
  }
  for (int r = 1; r <= 150; ++r) {
    const std::string n = std::to_string(r);
    put(wb, "C" + n, std::to_string(r * 2));
    put(wb, "D" + n, "=VLOOKUP(C" + n + ",$A$1:$B$100,2,FALSE)");
    put(wb, "E" + n, "=XLOOKUP(C" + n + ",$A$1:$A$100,$B$1:$B$100,\"none\")");
  }
  put(wb, "G1", "={1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33}");
  put(wb, "H1", "=MATCH(33,G1:G70,0)");
  put(wb, "H2", "=XMATCH(7,G1:G70)");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(val(wb, "D1"), Value::text("v1"));
  EXPECT_EQ(val(wb, "D100"), Value::text("v100"));
  EXPECT_TRUE(is_err(val(wb, "D101"), CellError::NA));
  EXPECT_EQ(val(wb, "E77"), Value::text("v77"));
  EXPECT_EQ(val(wb, "E150"), Value::text("none"));
  EXPECT_EQ(num(wb, "H1"), 33);
  EXPECT_EQ(num(wb, "H2"), 7);
  put(wb, "B50", "changed");
  put(wb, "A10", "5");
  put(wb, "C1", "5");
  calc.cells_changed(wb, {key("B50"), key("A10"), key("C1")});
  EXPECT_EQ(val(wb, "D50"), Value::text("changed"));
  EXPECT_EQ(val(wb, "E50"), Value::text("changed"));
  EXPECT_EQ(val(wb, "D1"), Value::text("v10"));
  EXPECT_TRUE(is_err(val(wb, "D10"), CellError::NA));
}

namespace {

// SUM, COUNT and AVERAGE over ranges that grow down a column (each total
// may extend the one above it) give the bits of adding every cell in order:
// values chosen so that the order of additions shows; an error stops SUM
// from its row on but not COUNT; formula cells inside the range count; and
// a dynamic array spilling into the range is read, not passed over.
TEST(RecalcCalc, RunningTotalsMatchCellByCellSums) {
  Workbook wb = book();
  const uint32_t n = 300;
  const double values[] = {0.1, 1e16, -1e16, 0.7, 3.3e-5, 12345.678};
  std::vector<double> column(n);
  for (uint32_t r = 0; r < n; ++r) {
    const std::string a = "A" + std::to_string(r + 1);
    if (r % 7 == 3) {
      put(wb, a, "=" + std::to_string(values[r % 6]) + "*2");
      column[r] = values[r % 6] * 2;
    } else {
      put(wb, a, std::to_string(values[r % 6]));
      column[r] = *Value::text(std::to_string(values[r % 6])).to_number();
    }
    put(wb, "B" + std::to_string(r + 1), "=SUM(A$1:A" + std::to_string(r + 1) + ")");
    put(wb, "C" + std::to_string(r + 1), "=COUNT(A$1:A" + std::to_string(r + 1) + ")");
    put(wb, "D" + std::to_string(r + 1), "=AVERAGE(A$1:A" + std::to_string(r + 1) + ")");
  }
  put(wb, "A200", "=1/0");
  put(wb, "F1", "=SEQUENCE(3)");
  Calc calc;
  calc.recalc_all(wb);
  // The totals are compensated: 0.1 + 1e16 - 1e16 is 0.1, not 0.
  quarn_core::sums::Sum total(0.0);
  uint64_t count = 0;
  for (uint32_t r = 0; r < n; ++r) {
    const std::string row = std::to_string(r + 1);
    if (r == 199) {
      EXPECT_TRUE(is_err(val(wb, "B" + row), CellError::Div0));
      break;
    }
    total.add(column[r]);
    const double sum = total.value();
    ++count;
    if (r == 2) {
      EXPECT_EQ(sum, 0.1);
    }
    ASSERT_EQ(num(wb, "B" + row), sum) << row;  // exact: no tolerance
    ASSERT_EQ(num(wb, "C" + row), double(count)) << row;
    ASSERT_EQ(num(wb, "D" + row), sum / double(count)) << row;
  }
  EXPECT_TRUE(is_err(val(wb, "B300"), CellError::Div0));
  EXPECT_EQ(num(wb, "C300"), double(n - 1));

  // A spill into the middle of column A's ranges: the totals below it read
  // its elements.
  clear(wb, "A250");
  clear(wb, "A251");
  calc.cells_changed(wb, {key("A250"), key("A251")});
  EXPECT_EQ(num(wb, "C260"), 257);
  put(wb, "A249", "=SEQUENCE(3)");
  calc.cells_changed(wb, {key("A249")});
  EXPECT_EQ(num(wb, "A251"), 3);
  EXPECT_EQ(num(wb, "C260"), 259);
  EXPECT_EQ(num(wb, "C248"), 247);
}

}  // namespace

namespace {

// With many spill ranges on a sheet (found through their index) a value
// typed into one spill blocks exactly its anchor, and clearing it again lets
// the anchor spill; an anchor far up and left of an emptied cell is found
// through the emptied-corner rule.
TEST(RecalcCalc, ManySpillsBlockAndUnblockTheirOwnAnchor) {
  Workbook wb = book();
  for (uint32_t i = 0; i < 40; ++i) put(wb, "A" + std::to_string(3 * i + 1), "=SEQUENCE(2)");
  put(wb, "C1", "=SEQUENCE(1,200)");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A59"), 2);
  put(wb, "A59", "9");
  calc.cells_changed(wb, {key("A59")});
  EXPECT_TRUE(is_err(val(wb, "A58"), CellError::Spill));
  EXPECT_EQ(num(wb, "A55"), 1);
  EXPECT_EQ(num(wb, "A61"), 1);
  clear(wb, "A59");
  calc.cells_changed(wb, {key("A59")});
  EXPECT_EQ(num(wb, "A58"), 1);
  EXPECT_EQ(num(wb, "A59"), 2);
  // C1's row spill reaches column GT; a value at GS1 blocks it, and
  // clearing it (more than 64 columns right of C1) unblocks it.
  put(wb, "GS1", "x");
  calc.cells_changed(wb, {key("GS1")});
  EXPECT_TRUE(is_err(val(wb, "C1"), CellError::Spill));
  clear(wb, "GS1");
  calc.cells_changed(wb, {key("GS1")});
  EXPECT_EQ(num(wb, "GS1"), 199);
}

}  // namespace
}  // namespace recalc_calc_test
