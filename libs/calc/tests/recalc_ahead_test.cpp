// Plain formulas computed on worker threads before a full pass, against the
// pass computing them itself: random inputs of every kind, formulas of
// operators, constants, one-cell references and function calls among others
// that read formulas or are no plain formulas at all (volatile, lambdas,
// sums of ranges), lookups and counts over tables of values (or of cells
// that are not all values), filled runs of one moved tree,
// chains down a column across the workers' blocks, and formulas read from
// files without dynamic arrays.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/recalc/ahead.h"
#include "calc/recalc/calc.h"
#include "model/store.h"
#include "recalc_support.h"

namespace recalc_ahead_test {
namespace {

using namespace recalc_test;
using quarn_calc::recalc::Calc;
using quarn_calc::recalc::Results;

constexpr uint32_t kRows = 2600;  // four formula columns: past the floor
constexpr uint32_t kInputCols = 4;  // A:D; A numbers, B never empty
constexpr uint32_t kFormulaCols = 4;  // E:H; F a filled run, G a chain, H arithmetic

std::string a1(uint32_t row, uint32_t col) { return CellRef{row, col}.a1(); }

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  Value input() {
    switch (below(5)) {
      case 0: {
        static const double kNumbers[] = {0, 1, -2.5, 1e308, 3, 0.1, 1e-300, 45292};
        return Value::number(kNumbers[below(8)]);
      }
      case 1: {
        static const char* kTexts[] = {"x", "3", "", "2020-01-02", " 4 ", "TRUE"};
        return Value::text(kTexts[below(6)]);
      }
      case 2: return Value::boolean(below(2) == 0);
      case 3: return Value::error(below(2) == 0 ? CellError::Div0 : CellError::NA);
      default: return Value();
    }
  }

  // An expression for a cell of row `row`; `depth` bounds the nesting.
  std::string expr(uint32_t row, int depth) {
    if (depth == 0 || below(3) == 0) return atom(row);
    switch (below(8)) {
      case 0: return "-" + expr(row, depth - 1);
      case 1: return "(" + expr(row, depth - 1) + ")%";
      case 2: return "(" + expr(row, depth - 1) + ")";
      default: {
        static const char* kOps[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", ">=", "+", "*"};
        return expr(row, depth - 1) + kOps[below(12)] + expr(row, depth - 1);
      }
    }
  }

  // Arithmetic and signs over numbers (now and then another kind of cell),
  // giving errors on the way too: 0 and overflows in A and the constants.
  std::string arithmetic(int depth) {
    if (depth == 0 || below(4) == 0) {
      static const char* kConstants[] = {"0", "2", "0.5", "1E+300", "7"};
      if (below(3) == 0) return kConstants[below(5)];
      return a1(below(kRows), below(12) == 0 ? 1 + below(kInputCols - 1) : 0);
    }
    switch (below(7)) {
      case 0: return "-" + arithmetic(depth - 1);
      case 1: return "+" + arithmetic(depth - 1);
      case 2: return "(" + arithmetic(depth - 1) + ")%";
      default: {
        static const char* kOps[] = {"+", "-", "*", "/", "^"};
        return "(" + arithmetic(depth - 1) + kOps[below(5)] + arithmetic(depth - 1) + ")";
      }
    }
  }

 private:
  // A rectangle of the inputs: A and B always hold values, C and D not
  // always; now and then one of the formula columns.
  std::string area() {
    const uint32_t top = below(kRows);
    const uint32_t bottom = std::min(kRows - 1, top + below(80));
    if (below(10) == 0) return a1(top, kInputCols) + ":" + a1(bottom, kInputCols + 1);
    const uint32_t left = below(8) == 0 ? below(kInputCols) : 0;
    const uint32_t right = left + below(kInputCols - left);
    return a1(top, left) + ":" + a1(bottom, std::max(right, left + 1));
  }

  std::string atom(uint32_t row) {
    switch (below(26)) {
      case 20: return "VLOOKUP(" + atom(row) + "," + area() + ",2," + (below(3) == 0 ? "TRUE" : "FALSE") + ")";
      case 21: return "MATCH(" + atom(row) + ",$A$1:$A$" + std::to_string(kRows) + ",0)";
      case 22: return "MATCH(" + atom(row) + ",$B$1:$B$" + std::to_string(kRows) + ",0)";
      case 23: return "COUNTIF(" + area() + "," + atom(row) + ")";
      case 24: return "INDEX(" + area() + ",2,1)";
      case 25: return "HLOOKUP(" + atom(row) + "," + area() + ",2,FALSE)";
      case 14: return "MOD(" + atom(row) + ",3)";
      case 15: return "IF(" + atom(row) + ">2," + atom(row) + ",\"t\")";
      case 16: return "LEN(" + atom(row) + ")&ROUND(" + atom(row) + ",1)";
      case 17: return "ABS(" + atom(row) + ")+RAND()*0";
      case 18: return "LET(x," + atom(row) + ",x*2)";
      case 0: return std::to_string(below(7));
      case 1: return "\"7\"";
      case 2: return "TRUE";
      case 3: return "#N/A";
      case 4: return row == 0 ? "1" : a1(below(row), kInputCols + below(kFormulaCols));  // a formula cell
      case 5: return "SUM(" + a1(below(kRows), below(kInputCols)) + ":" + a1(below(kRows), below(kInputCols)) + ")";
      case 6: return "#NAME?";
      default: return a1(below(kRows), below(kInputCols));
    }
  }
  std::mt19937 rng_;
};

Workbook random_book(Gen& gen) {
  Workbook wb = book();
  auto* s = wb.sheet_mut(0);
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kInputCols; ++c) {
      Value v = c == 0 ? Value::number(gen.below(100)) : gen.input();
      while (c == 1 && v.is_empty()) v = gen.input();
      if (!v.is_empty()) s->set_value(r, c, std::move(v));
    }
  // F: one tree moved down the column, as a fill writes it.
  quarn_model::Formula head = quarn_model::Formula::make("=" + gen.expr(0, 2));
  head.legacy = gen.below(2) == 0;
  const quarn_model::FormulaRef run = quarn_model::FormulaRef::make(quarn_model::Formula::placed_from(head, {0, 5}));
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t c = kInputCols; c < kInputCols + kFormulaCols; ++c) {
      if (c == 5 && run->held_tree() && run->copies_to({0, 5}, {r, 5})) {
        s->set_cell(r, c, quarn_model::Cell::with_formula(run));
        continue;
      }
      // The chain reads the cell above, now and then a random expression
      // too (which may break it), and starts again from a number in A every
      // 500 rows.
      std::string text = c == 7 ? gen.arithmetic(4) : gen.expr(r, 3);
      if (c == 6)
        text = r % 500 == 0        ? a1(r, 0) + "+1"
               : gen.below(300) == 0 ? a1(r - 1, 6) + "+" + gen.expr(r, 1)
                                     : a1(r - 1, 6) + "+" + std::to_string(gen.below(5));
      quarn_model::Formula f = quarn_model::Formula::make("=" + text);
      f.legacy = gen.below(2) == 0;
      s->set_cell(r, c, quarn_model::Cell::with_formula(std::move(f)));
    }
  }
  return wb;
}

bool same(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return std::bit_cast<uint64_t>(a.as_number()) == std::bit_cast<uint64_t>(b.as_number());
  return a.kind() == b.kind() && a == b;
}

TEST(PlainAhead, GivesWhatThePassGives) {
  Gen gen(20261228);
  for (int round = 0; round < 3; ++round) {
    const Workbook start = random_book(gen);
    Workbook slow = start;
    Calc pass;
    pass.plain_ahead_floor = SIZE_MAX;
    pass.recalc_all_graph_later(slow);

    // The formulas computed ahead, each against the pass's value.
    std::vector<CellKey> keys;
    std::vector<const quarn_model::Cell*> cells;
    start.sheet(0)->cells.each_code_cell(0, UINT32_MAX, 0, UINT32_MAX, [&](CellRef pos, const quarn_model::Cell& c) {
      keys.push_back(CellKey{0, pos});
      cells.push_back(&c);
    });
    // Blocks of all sizes: a chain crosses many, or a few (the largest
    // size leaves one block per worker).
    for (const std::size_t block : {std::size_t{97}, std::size_t{1024}, quarn_calc::recalc::kPlainAheadBlock}) {
      Results ahead;
      std::vector<std::uint32_t> left;
      const std::size_t done = quarn_calc::recalc::compute_plain_ahead(start, keys, cells, ahead, 4, 0, block, &left);
      EXPECT_GT(done, keys.size() / 20) << round;
      EXPECT_LT(done, keys.size()) << round;
      // What is left is exactly what is not computed, in order.
      std::vector<std::uint32_t> absent;
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (!ahead.find(keys[i])) absent.push_back(static_cast<std::uint32_t>(i));
      EXPECT_EQ(left, absent) << round << " " << block;
      std::size_t chain = 0, calls = 0, tables = 0;
      for (const CellKey& k : keys) {
        const Value* v = ahead.find(k);
        if (!v) continue;
        if (k.cell.col == 6) ++chain;
        const std::string text = start.sheet(0)->cell(k.cell.row, k.cell.col)->formula->text_at(k.cell);
        if (text.find("MOD(") != std::string::npos || text.find("LEN(") != std::string::npos) ++calls;
        if (text.find("LOOKUP(") != std::string::npos || text.find("MATCH(") != std::string::npos ||
            text.find("COUNTIF(") != std::string::npos)
          ++tables;
        EXPECT_TRUE(same(*v, slow.sheet(0)->value(k.cell.row, k.cell.col)))
            << round << " " << block << " " << k.cell.a1() << ": "
            << start.sheet(0)->cell(k.cell.row, k.cell.col)->formula->text_at(k.cell);
      }
      EXPECT_GT(chain, 0u) << round << " " << block;
      EXPECT_GT(calls, 0u) << round << " " << block;
      EXPECT_GT(tables, 0u) << round << " " << block;
    }

    // The whole recalculation, with them computed ahead.
    Workbook fast = start;
    Calc calc;
    calc.recalc_all_graph_later(fast);
    for (const CellKey& k : keys)
      EXPECT_TRUE(same(fast.sheet(0)->value(k.cell.row, k.cell.col), slow.sheet(0)->value(k.cell.row, k.cell.col)))
          << round << " " << k.cell.a1();
  }
}

}  // namespace
}  // namespace recalc_ahead_test
