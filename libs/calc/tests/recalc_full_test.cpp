// A full recalculation against the general sweep over the same cells: random
// two-sheet workbooks of runs of same-shape formulas, chains, rectangles,
// cross-sheet reads, volatile calls, spills that may collide, circular
// references, formulas read from an older program (implicit intersection)
// and texts that do not parse. Calc::recalc_all must leave the same values,
// spills, circular cells and random state as rebuilding the graph and
// running the listed nodes through Calc::run.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formula/adjust.h"
#include "recalc_support.h"

namespace recalc_full_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;

constexpr uint32_t kRows = 24;
constexpr uint32_t kCols = 6;

std::string a1(uint32_t row, uint32_t col) { return CellRef{row, col}.a1(); }

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  std::string cell() { return a1(below(kRows), below(kCols)); }
  std::string ref(std::size_t sheets) {
    if (sheets > 1 && below(4) == 0) return "Sheet" + std::to_string(1 + below(2)) + "!" + cell();
    return cell();
  }
  std::string area() {
    const uint32_t r0 = below(kRows), c0 = below(kCols);
    return a1(r0, c0) + ":" + a1(std::min(kRows - 1, r0 + below(6)), std::min(kCols - 1, c0 + below(2)));
  }
  // Any formula: it may read itself or a cell reading it.
  std::string formula(std::size_t sheets) {
    switch (below(14)) {
      case 0: return ref(sheets) + "+" + ref(sheets);
      case 1: return ref(sheets) + "*2-1";
      case 2: return "SUM(" + area() + ")";
      case 3: return "COUNTIF(" + area() + ",\">2\")";
      case 4: return "IF(MOD(" + ref(sheets) + ",3)=0,\"fizz\"," + ref(sheets) + "&\"\")";
      case 5: return "RAND()";
      case 6: return "SEQUENCE(" + std::to_string(1 + below(3)) + "," + std::to_string(1 + below(2)) + ")";
      case 7: return area();  // a rectangle: spills, or intersects in a legacy formula
      case 8: return "VLOOKUP(" + ref(sheets) + "," + area() + ",1,FALSE)";
      case 9: return "1/(" + ref(sheets) + "-" + ref(sheets) + ")";
      case 10: return "SUM(" + area() + ")+" + ref(sheets);
      case 11: return "NOW()>0";
      case 12: return "(" + ref(sheets);  // does not parse
      default: return "MAX(" + area() + "," + ref(sheets) + ")";
    }
  }

 private:
  std::mt19937 rng_;
};

void put_formula(Workbook& wb, std::size_t si, uint32_t row, uint32_t col, const std::string& text, bool legacy) {
  quarn_model::Formula f = quarn_model::Formula::make(text);
  f.legacy = legacy;
  wb.sheet_mut(si)->set_cell(row, col, quarn_model::Cell::with_formula(std::move(f)));
}

Workbook random_book(Gen& gen) {
  const std::size_t sheets = 1 + gen.below(2);
  Workbook wb = book(sheets);
  for (std::size_t si = 0; si < sheets; ++si) {
    for (uint32_t col = 0; col < kCols; ++col) {
      uint32_t row = 0;
      while (row < kRows) {
        const uint32_t what = gen.below(8);
        if (what < 2) {
          wb.sheet_mut(si)->set_value(row, col, Value::number(gen.below(9)));
          ++row;
        } else if (what == 2) {
          ++row;  // left empty
        } else if (what == 3) {
          // A chain down the column from the cell above.
          const uint32_t end = std::min(kRows, row + 1 + gen.below(6));
          for (; row < end; ++row) put_formula(wb, si, row, col, row == 0 ? "1" : a1(row - 1, col) + "+1", false);
        } else {
          // A run of one shape, as a fill down writes it: one placed
          // record while its references stay on the grid.
          const std::string f = gen.formula(sheets);
          const bool legacy = gen.below(2) == 0;
          const uint32_t end = std::min(kRows, row + 1 + gen.below(5));
          auto first = quarn_model::Formula::make(f);
          first.legacy = legacy;
          const quarn_model::FormulaRef run =
              quarn_model::FormulaRef::make(quarn_model::Formula::placed_from(first, {row, col}));
          for (uint32_t r = row; r < end; ++r) {
            if (!first.held_tree()) {
              put_formula(wb, si, r, col, f, legacy);
            } else if (run->copies_to({row, col}, {r, col})) {
              wb.sheet_mut(si)->set_cell(r, col, quarn_model::Cell::with_formula(run));
            } else {
              auto shifted = quarn_formula::adjust::shift_relative(*first.held_tree(), int64_t{r} - row, 0);
              quarn_model::Formula g = quarn_model::Formula::from_expr(std::move(shifted));
              g.legacy = legacy;
              wb.sheet_mut(si)->set_cell(r, col, quarn_model::Cell::with_formula(std::move(g)));
            }
          }
          row = end;
        }
      }
    }
  }
  return wb;
}

void expect_same(const Workbook& a, const Workbook& b, int round) {
  ASSERT_EQ(a.sheet_count(), b.sheet_count());
  for (std::size_t si = 0; si < a.sheet_count(); ++si) {
    const auto* x = a.sheet(si);
    const auto* y = b.sheet(si);
    for (uint32_t r = 0; r < kRows + 4; ++r)
      for (uint32_t c = 0; c < kCols + 2; ++c) {
        const Value& u = x->value(r, c);
        const Value& v = y->value(r, c);
        // RAND() and NOW() are compared through their kind only where
        // the clock is read (NOW's serial moves between the two runs).
        ASSERT_TRUE(u.eq(v) || (u.is_number() && v.is_number() && x->cell(r, c) && x->cell(r, c)->formula &&
                                x->cell(r, c)->formula->text_at({r, c}).find("NOW") != std::string::npos))
            << "round " << round << " sheet " << si << " " << a1(r, c) << ": " << u.display() << " vs "
            << v.display() << " ("
            << (x->cell(r, c) && x->cell(r, c)->formula ? x->cell(r, c)->formula->text_at({r, c}) : "")
            << ")";
      }
    ASSERT_EQ(x->spill_ranges, y->spill_ranges) << "round " << round << " sheet " << si;
    ASSERT_EQ(x->spill_values.size(), y->spill_values.size()) << "round " << round << " sheet " << si;
    for (const auto& [pos, value] : x->spill_values) {
      auto it = y->spill_values.find(pos);
      ASSERT_TRUE(it != y->spill_values.end() && it->second.eq(value)) << "round " << round << " " << pos.a1();
    }
  }
}

TEST(RecalcFull, MatchesTheGeneralSweepOverEveryNode) {
  Gen gen(20261216);
  for (int round = 0; round < 80; ++round) {
    Workbook whole = random_book(gen);
    Workbook listed = whole;

    Calc full;
    full.recalc_all(whole);

    Calc general;
    general.rebuild(listed);
    for (std::size_t si = 0; si < listed.sheet_count(); ++si) {
      auto* s = listed.sheet_mut(si);
      s->spill_values.clear();
      s->spill_ranges.clear();
    }
    general.run(listed, general.graph.node_keys());

    expect_same(whole, listed, round);
    ASSERT_EQ(full.circular, general.circular) << "round " << round;
    ASSERT_EQ(full.rng, general.rng) << "round " << round;
    ASSERT_EQ(full.evaluated, general.evaluated) << "round " << round;
  }
}

std::vector<CellKey> sorted(std::vector<CellKey> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The graphs register the same cells, each reading the same areas, and
// mark the same cells volatile.
void expect_same_graph(const Calc& a, const Calc& b, int round) {
  const std::vector<CellKey> nodes = sorted(a.graph.node_keys());
  ASSERT_EQ(nodes, sorted(b.graph.node_keys())) << "round " << round;
  for (const CellKey& k : nodes) {
    const auto x = a.graph.precedents_of(k);
    const auto y = b.graph.precedents_of(k);
    ASSERT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& u, const auto& v) {
      return u.sheet == v.sheet && u.range == v.range;
    })) << "round " << round << " " << k.cell.a1();
  }
  const std::vector<CellKey> va(a.graph.volatile_cells.begin(), a.graph.volatile_cells.end());
  const std::vector<CellKey> vb(b.graph.volatile_cells.begin(), b.graph.volatile_cells.end());
  ASSERT_EQ(sorted(va), sorted(vb)) << "round " << round;
}

// A recalculation that leaves the graph for later ends as recalc_all ends,
// and so do edits after it, whether the graph is built on its own or by
// the first edit.
TEST(RecalcFull, GraphBuiltLaterMatchesTheGraphBuiltFirst) {
  Gen gen(20261217);
  for (int round = 0; round < 60; ++round) {
    Workbook eager_book = random_book(gen);
    Workbook later_book = eager_book;
    Calc eager;
    eager.recalc_all(eager_book);
    Calc later;
    later.recalc_all_graph_later(later_book);

    expect_same(eager_book, later_book, round);
    ASSERT_EQ(eager.circular, later.circular) << "round " << round;
    ASSERT_EQ(eager.rng, later.rng) << "round " << round;
    ASSERT_EQ(eager.evaluated, later.evaluated) << "round " << round;
    const std::vector<CellKey> sa(eager.spill_shown.begin(), eager.spill_shown.end());
    const std::vector<CellKey> sb(later.spill_shown.begin(), later.spill_shown.end());
    ASSERT_EQ(sorted(sa), sorted(sb)) << "round " << round;
    if (round % 2 == 0) {
      later.build_pending_graph(later_book);
      ASSERT_FALSE(later.graph_pending());
      expect_same_graph(eager, later, round);
    }

    for (int edit = 0; edit < 3; ++edit) {
      const std::size_t si = gen.below(static_cast<uint32_t>(eager_book.sheet_count()));
      const uint32_t row = gen.below(kRows), col = gen.below(kCols);
      const std::string text = a1(gen.below(kRows), gen.below(kCols)) + "+1";
      for (Workbook* wb : {&eager_book, &later_book}) {
        if (edit == 1)
          put_formula(*wb, si, row, col, text, false);
        else
          wb->sheet_mut(si)->set_value(row, col, Value::number(edit + 10));
      }
      eager.cells_changed(eager_book, {{si, {row, col}}});
      later.cells_changed(later_book, {{si, {row, col}}});
      expect_same(eager_book, later_book, round);
      ASSERT_EQ(eager.circular, later.circular) << "round " << round << " edit " << edit;
      ASSERT_EQ(eager.rng, later.rng) << "round " << round << " edit " << edit;
    }
    ASSERT_FALSE(later.graph_pending());
    expect_same_graph(eager, later, round);
  }
}

}  // namespace
}  // namespace recalc_full_test
