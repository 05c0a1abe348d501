// Incremental recalculation against a plain full one: random edits (values,
// texts, formulas, clears) to a two-sheet workbook, each batch followed by
// Calc::cells_changed; after every batch a copy of the workbook recalculated
// from scratch by a fresh Calc must hold the same values and spills.
// Formulas read only cells before their own (row-major, and the second
// sheet reads the first), so no circular reference makes the order of
// computation matter; dynamic arrays stand in their own column, three rows
// apart, so that no two spills compete for a cell.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "calc/eval/host.h"
#include "eval_support.h"
#include "formula/printer.h"
#include "recalc_support.h"

namespace recalc_random_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;

constexpr uint32_t kRows = 14;
constexpr uint32_t kCols = 6;  // A:F; F holds the dynamic arrays

std::string a1(uint32_t row, uint32_t col) { return CellRef{row, col}.a1(); }

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // A cell before (row, col) on the same sheet, when there is one.
  std::string earlier(uint32_t row, uint32_t col) {
    const uint32_t index = row * kCols + col;
    if (index == 0) return "1";
    const uint32_t i = below(index);
    return a1(i / kCols, i % kCols);
  }
  // A formula for (row, col); `other_sheet` adds references to Sheet1.
  std::string formula(uint32_t row, uint32_t col, bool other_sheet) {
    auto ref = [&] {
      if (other_sheet && below(2) == 0) return "Sheet1!" + a1(below(kRows), below(kCols));
      return earlier(row, col);
    };
    auto rows_above = [&](bool from_top) {
      // A rectangle in the rows above (or the number 0 on the first row).
      if (row == 0) return std::string("A1:A1");
      const uint32_t c0 = below(kCols), c1 = std::min(kCols - 1, c0 + below(2));
      const uint32_t r0 = from_top ? 0 : below(row);
      return (from_top ? CellRef{0, c0}.a1() : a1(r0, c0)) + ":" + a1(row - 1, c1);
    };
    switch (below(10)) {
      case 0: return ref() + "+" + ref();
      case 1: return ref() + "*2-" + std::to_string(below(5));
      case 2: return "SUM(" + rows_above(true) + ")";
      case 3: return "COUNT(" + rows_above(below(2) == 0) + ")";
      case 4: return "AVERAGE(" + rows_above(false) + ")";
      case 5: return "IF(" + ref() + ">3," + ref() + ",\"low\")";
      case 6: return ref() + "&\"x\"";
      case 7: return "1/(" + ref() + "-" + ref() + ")";
      case 8: return "MAX(" + rows_above(false) + "," + ref() + ")";
      default: return "SUM(" + ref() + "," + rows_above(true) + ")";
    }
  }
  // What one edit enters at (row, col): empty for a clear.
  std::string input(uint32_t row, uint32_t col, bool other_sheet) {
    if (col == kCols - 1 && row % 3 == 0 && below(2) == 0)
      return "=SEQUENCE(" + std::to_string(1 + below(3)) + ")";
    switch (below(6)) {
      case 0: return "";
      case 1: return std::to_string(below(9));
      case 2: return below(2) == 0 ? "text" : "2.5";
      default: return "=" + formula(row, col, other_sheet);
    }
  }

 private:
  std::mt19937 rng_;
};

void expect_same_sheet(const Workbook& inc, const Workbook& full, std::size_t si, int batch) {
  const auto* a = inc.sheet(si);
  const auto* b = full.sheet(si);
  for (uint32_t r = 0; r < kRows + 3; ++r)
    for (uint32_t c = 0; c < kCols; ++c)
      ASSERT_EQ(a->value(r, c), b->value(r, c)) << "batch " << batch << " sheet " << si << " " << a1(r, c) << ": "
                                                << a->value(r, c).display() << " vs " << b->value(r, c).display();
  ASSERT_EQ(a->spill_ranges, b->spill_ranges) << "batch " << batch;
  ASSERT_EQ(a->spill_values.size(), b->spill_values.size()) << "batch " << batch;
}

TEST(RecalcRandom, IncrementalMatchesFullRecalculation) {
  Gen gen(20261215);
  Workbook wb = book(2);
  Calc calc;
  calc.recalc_all(wb);
  for (int batch = 0; batch < 400; ++batch) {
    std::vector<CellKey> changed;
    for (uint32_t n = 1 + gen.below(4); n > 0; --n) {
      const std::size_t si = gen.below(2);
      const uint32_t row = gen.below(kRows), col = gen.below(kCols);
      const std::string text = gen.input(row, col, si == 1);
      if (text.empty())
        clear(wb, a1(row, col), si);
      else
        put(wb, a1(row, col), text, si);
      changed.push_back(CellKey{si, {row, col}});
    }
    calc.cells_changed(wb, changed);

    Workbook full = wb;
    Calc fresh;
    fresh.recalc_all(full);
    for (std::size_t si = 0; si < 2; ++si) expect_same_sheet(wb, full, si, batch);
  }
}


// Operator chains whose first operand may be an error (a literal, a value
// cell or a formula showing one) and whose other operands are literals or
// cells, some columns filled as runs that read the row above: every value
// a full recalculation, and each incremental one after random inputs,
// stores must be what the evaluator gives for the formula over the stored
// values of the cells it reads.
constexpr uint32_t kChainRows = 24;

std::string chain_formula(Gen& gen, uint32_t row, uint32_t col) {
  static constexpr const char* kOps[] = {"+", "-", "*", "/", "^", "&", "=", "<", ">=", "<>"};
  static constexpr const char* kLiterals[] = {"1", "0", "2.5", "\"t\"", "TRUE", "#N/A", "#VALUE!", "\"\""};
  std::string f;
  switch (gen.below(4)) {
    case 0: f = gen.below(2) == 0 ? "#REF!" : "#DIV/0!"; break;
    case 1: f = std::to_string(gen.below(4)); break;
    default: f = gen.earlier(row, col); break;
  }
  for (uint32_t n = gen.below(4); n > 0; --n) {
    if (gen.below(4) == 0) f = "(" + f + ")";
    const std::string right = gen.below(5) == 0 ? gen.earlier(row, col) : kLiterals[gen.below(std::size(kLiterals))];
    f += std::string(kOps[gen.below(std::size(kOps))]) + right;
  }
  return f;
}

// A value, a text, an error or nothing.
std::string chain_input(Gen& gen) {
  static constexpr const char* kInputs[] = {"", "3", "-1", "0", "x", "=NA()", "=1/0", "=#REF!", "=\"\""};
  return kInputs[gen.below(std::size(kInputs))];
}

void expect_evaluated(const Workbook& wb, int batch) {
  quarn_calc::eval::testing::BookHost host(wb);
  for (const auto item : wb.sheet(0)->cells.iter()) {
    const auto& f = item.cell.formula;
    if (!f) continue;
    const std::optional<quarn_formula::Expr> own = f->expr_arc(item.pos);
    ASSERT_TRUE(own) << f->text_at(item.pos);
    const quarn_model::Formula::Tree held = f->tree_at(item.pos);
    Value want = held.expr ? quarn_calc::eval::evaluate_moved_value(host, 0, item.pos.row, item.pos.col, *held.expr,
                                                                    held.rows, held.cols)
                           : quarn_calc::eval::evaluate_value(host, 0, item.pos.row, item.pos.col, *own);
    if (want.is_empty()) want = Value::number(0);
    ASSERT_EQ(item.cell.value, want) << "batch " << batch << " " << item.pos.a1() << " =" << f->text_at(item.pos)
                                     << ": " << item.cell.value.display() << " vs " << want.display();
  }
}

TEST(RecalcRandom, ErrorsPassedOnAsTheEvaluatorGivesThem) {
  Gen gen(20261219);
  for (int round = 0; round < 8; ++round) {
    Workbook wb = book(1);
    for (uint32_t r = 0; r < kChainRows; ++r) {
      const std::string input = chain_input(gen);
      if (!input.empty()) put(wb, a1(r, 0), input);
    }
    for (uint32_t c = 1; c < kCols; ++c) {
      if (gen.below(2) == 0) {
        // A filled run from row 2 down, each cell reading the one above.
        const quarn_model::Formula head =
            quarn_model::Formula::make(a1(0, c) + std::string(gen.below(2) == 0 ? "+1" : "&\"\"") +
                                       (gen.below(2) == 0 ? "" : "*" + a1(1, 0)));
        const quarn_model::FormulaRef run =
            quarn_model::FormulaRef::make(quarn_model::Formula::placed_from(head, {1, c}));
        for (uint32_t r = 1; r < kChainRows; ++r) wb.sheet_mut(0)->set_cell(r, c, quarn_model::Cell::with_formula(run));
        put(wb, a1(0, c), "=" + chain_formula(gen, 0, c));
        continue;
      }
      for (uint32_t r = 0; r < kChainRows; ++r) put(wb, a1(r, c), "=" + chain_formula(gen, r, c));
    }
    Calc calc;
    calc.recalc_all(wb);
    expect_evaluated(wb, -1);
    for (int batch = 0; batch < 12; ++batch) {
      std::vector<CellKey> changed;
      for (uint32_t n = 1 + gen.below(3); n > 0; --n) {
        const uint32_t row = gen.below(kChainRows);
        const uint32_t col = gen.below(4) == 0 ? 1 + gen.below(kCols - 1) : 0;
        const std::string input = col == 0 ? chain_input(gen) : "=" + chain_formula(gen, row, col);
        if (input.empty())
          clear(wb, a1(row, col));
        else
          put(wb, a1(row, col), input);
        changed.push_back(CellKey{0, {row, col}});
      }
      calc.cells_changed(wb, changed);
      expect_evaluated(wb, batch);
    }
  }
}

}  // namespace
}  // namespace recalc_random_test
