#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/cell.h"
#include "model/store.h"

namespace cell_test {

namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::PyCode;
using quarn_model::PyCodeRef;

TEST(Formula, CanonicalTextAndTree) {
  const Formula a = Formula::make("=1+2");
  const Formula b = Formula::make("1+2");
  EXPECT_EQ(a, b);
  ASSERT_TRUE(a.held_tree());
  EXPECT_EQ(a.text_at({}), "1+2");
  EXPECT_FALSE(a.array);
  EXPECT_FALSE(a.dynamic);
  EXPECT_FALSE(a.is_placed());

  // The printer's spelling wins over the typed one.
  EXPECT_EQ(Formula::make("=sum(a1:b2)").text_at({}), "SUM(A1:B2)");

  // One "=" is dropped here, the parser allows one more.
  const Formula two = Formula::make("==1");
  EXPECT_EQ(two.text_at({}), "1");
  EXPECT_TRUE(two.held_tree());
}

TEST(Formula, UnparsableTextStaysAsTyped) {
  const Formula f = Formula::make("=SUM(");
  EXPECT_EQ(f.text_at({}), "SUM(");
  EXPECT_FALSE(f.held_tree());
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(f.expr({}));
    EXPECT_FALSE(f.expr_arc({}));
  }
  const std::string long_text = "=" + std::string(8191, '1') + "+1";  // 8,193 characters after "="
  const Formula big = Formula::make(long_text);
  EXPECT_FALSE(big.held_tree());
  EXPECT_EQ(big.text_at({}), long_text.substr(1));
  EXPECT_FALSE(Formula::make("").held_tree());
  // Placing leaves it as it is.
  EXPECT_EQ(Formula::placed_from(f, {3, 3}), f);
}

TEST(Formula, ExprSharesOrCopies) {
  const Formula f = Formula::make("A1*2");
  auto shared = f.expr_arc({});
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->same_node(*f.held_tree()));
  auto owned = f.expr({});
  ASSERT_TRUE(owned);
  EXPECT_FALSE(owned->same_node(*f.held_tree()));
  EXPECT_TRUE(owned->eq(*f.held_tree()));

  // A formula as read from a document has no tree and parses on demand.
  const Formula read = Formula::unparsed("=1+1");
  EXPECT_TRUE(read.expr({}));
  EXPECT_FALSE(read.held_tree());

  const Formula e = Formula::from_expr(*f.expr({}));
  EXPECT_EQ(e, f);
}

// A placed formula reads in each cell as the formula typed there: its
// text, its tree, and what it is compared with there, the distances
// wrapping at the grid's edges.
TEST(Formula, PlacedReadsAsTheFormulaTypedAtEachCell) {
  struct Case {
    const char* first;  // typed at B2
    quarn_core::CellRef to;
    const char* own;  // the formula typed at `to`
  };
  const quarn_core::CellRef b2{1, 1};
  const Case cases[] = {
      {"A2*$B$1+SUM(C1:D$2)", {4, 3}, "C5*$B$1+SUM(E4:F$2)"},
      {"A1+B$1+$A2", {0, 0}, "XFD1048576+A$1+$A1"},
      {"Sheet2!B2:C3", {0, 0}, "Sheet2!A1:B2"},
      {"SUM(1:2)+COUNT(B:B)", {3, 2}, "SUM(3:4)+COUNT(C:C)"},
      {"B1:B3", {1048575, 16383}, "XFD1048575:XFD1"},
      {"$A$1*2", {7, 9}, "$A$1*2"},
  };
  for (const Case& c : cases) {
    const Formula first = Formula::make(c.first);
    const Formula own = Formula::make(c.own);
    const Formula placed = Formula::placed_from(first, b2);
    EXPECT_TRUE(placed.is_placed()) << c.first;
    EXPECT_EQ(placed.text_at(b2), first.text_at(b2)) << c.first;
    EXPECT_EQ(placed.text_at(c.to), own.text_at(c.to)) << c.first;
    std::string scratch;
    EXPECT_EQ(placed.text_view(c.to, scratch), own.text_at(c.to)) << c.first;
    EXPECT_TRUE(placed.expr_arc(c.to)->eq(*own.held_tree())) << c.first;
    EXPECT_TRUE(placed.expr(c.to)->eq(*own.held_tree())) << c.first;
    const Formula::Tree t = placed.tree_at(c.to);
    EXPECT_EQ(t.expr, placed.held_tree()) << c.first;
    EXPECT_EQ(t.rows, static_cast<std::int32_t>(c.to.row)) << c.first;
    // Records of another kind differ; in their cell they are the same.
    EXPECT_NE(placed, own) << c.first;
    EXPECT_TRUE(Formula::same_at(placed, own, c.to)) << c.first;
    EXPECT_TRUE(Formula::same_at(own, placed, c.to)) << c.first;
    const bool relative = c.first[0] != '$';
    EXPECT_EQ(Formula::same_text_at(placed, own, b2), !relative) << c.first;
    // Moved to keep what it names, it is the one typed at `to` there.
    const Formula kept = placed.placed_at(c.to, b2);
    EXPECT_EQ(kept.text_at(b2), own.text_at(c.to)) << c.first;
    EXPECT_EQ(placed.placed_at(b2, b2), placed) << c.first;
  }
  // The evaluation flags come along; an array formula is not placed.
  Formula legacy = Formula::make("A1");
  legacy.legacy = true;
  EXPECT_TRUE(Formula::placed_from(legacy, b2).legacy);
  Formula array = Formula::make("A1:B2*2");
  array.array = quarn_core::RangeRef{{0, 0}, {1, 1}};
  EXPECT_FALSE(Formula::placed_from(array, {0, 0}).is_placed());
}

// A copy of a cell may keep a placed record while every reference without
// "$" stays on the grid; a formula of its own only without such parts.
TEST(Formula, CopiesToKeepsReferencesOnTheGrid) {
  struct Case {
    const char* text;
    quarn_core::CellRef from;
    quarn_core::CellRef to;
    bool placed;  // what a placed record answers
    bool own;     // what the formula of its own answers
  };
  const Case cases[] = {
      {"A1+1", {1, 1}, {5, 1}, true, false},
      {"A1+1", {1, 1}, {0, 1}, false, false},   // A0
      {"A1+1", {1, 1}, {1, 0}, false, false},   // column before A
      {"A$1+1", {1, 1}, {0, 1}, true, false},   // the row does not move
      {"$A$1+1", {1, 1}, {0, 0}, true, true},
      {"C:C", {0, 1}, {0, 16383}, false, false},
      {"C:C", {0, 1}, {9, 16382}, true, false},
      {"SUM(A1:A1048576)", {0, 1}, {1, 1}, false, false},
      {"A1+1", {1, 1}, {1, 1}, true, true},
  };
  for (const Case& c : cases) {
    const Formula own = Formula::make(c.text);
    const Formula placed = Formula::placed_from(own, c.from);
    EXPECT_EQ(placed.copies_to(c.from, c.to), c.placed) << c.text << " to " << c.to.a1();
    EXPECT_EQ(own.copies_to(c.from, c.to), c.own) << c.text << " to " << c.to.a1();
  }
}

TEST(Cell, InputAndBarText) {
  struct Case {
    const char* name;
    Cell cell;
    std::string input;
    std::string bar;
  };
  Cell py(Value::number(3));
  py.formula = FormulaRef::make(Formula::make("1+2"));
  py.py = PyCodeRef::make(PyCode::make("1+2\nx"));
  Formula af = Formula::make("A1:B2*2");
  af.array = RangeRef{{0, 0}, {1, 1}};
  Cell array_cell = Cell::with_formula(af);
  const Case cases[] = {
      {"python code wins", py, "1+2\nx", "1+2\nx"},
      {"array formula", array_cell, "=A1:B2*2", "{=A1:B2*2}"},
      {"plain formula", Cell::with_formula(Formula::make("=a1")), "=A1", "=A1"},
      {"text with =", Cell(Value::text("=x")), "=x", "=x"},
      {"error", Cell(Value::error(CellError::NA)), "#N/A", "#N/A"},
      {"empty", Cell(), "", ""},
      {"number", Cell(Value::number(0.5)), "0.5", "0.5"},
      {"bool", Cell(Value::boolean(true)), "TRUE", "TRUE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cell.input_text({}), c.input) << c.name;
    EXPECT_EQ(c.cell.bar_text({}), c.bar) << c.name;
  }
  // A placed formula's text is the one of the cell asked about.
  const Cell run = Cell::with_formula(Formula::placed_from(Formula::make("A1*2"), {0, 1}));
  EXPECT_EQ(run.input_text({4, 1}), "=A5*2");
  EXPECT_EQ(run.bar_text({4, 2}), "=B5*2");
}

TEST(Cell, ClearContentAndEmptiness) {
  Cell c = Cell::with_formula(Formula::make("1"));
  c.value = Value::number(1);
  c.clear_content();
  EXPECT_TRUE(c.is_empty());
  quarn_model::CellStore s;
  s.set(0, 0, Cell(Value::number(1)));
  s.set(0, 0, c);
  EXPECT_TRUE(s.empty());

  Cell styled(Value::number(1), 4);
  styled.clear_content();
  EXPECT_FALSE(styled.is_empty());
  EXPECT_TRUE(styled.is_format_only());
  EXPECT_EQ(styled.style, 4u);
}

TEST(Cell, Equality) {
  const Cell a = Cell::with_formula(Formula::make("SUM(A1:A2)"));
  const Cell b = Cell::with_formula(Formula::make("SUM(A1:A2)"));
  EXPECT_FALSE(a.formula.same(b.formula));
  EXPECT_EQ(a, b);

  const Formula untreed = Formula::unparsed("SUM(A1:A2)");  // as read from JSON: same text, no tree
  EXPECT_NE(a, Cell::with_formula(untreed));
  // In one cell, what the formulas say is compared.
  EXPECT_TRUE(Cell::same_at(a, Cell::with_formula(untreed), {}));
  const Cell placed = Cell::with_formula(Formula::placed_from(Formula::make("SUM(A1:A2)"), {0, 1}));
  EXPECT_NE(a, placed);
  EXPECT_TRUE(Cell::same_at(a, placed, {0, 1}));
  EXPECT_FALSE(Cell::same_at(a, placed, {1, 1}));

  Formula dyn = Formula::make("SUM(A1:A2)");
  dyn.dynamic = true;
  EXPECT_NE(a, Cell::with_formula(dyn));

  EXPECT_NE(Cell(Value::number(1)), Cell(Value::text("1")));
  EXPECT_EQ(Cell(Value::number(0.0)), Cell(Value::number(-0.0)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(Cell(Value::number(nan)), Cell(Value::number(nan)));
  EXPECT_NE(Cell(Value::number(1), 1), Cell(Value::number(1), 2));

  Cell p1, p2;
  p1.py = PyCodeRef::make(PyCode::make("x"));
  p2.py = PyCodeRef::make(PyCode::make("x"));
  EXPECT_EQ(p1, p2);
  quarn_model::make_mut(p2.py).stale = true;
  EXPECT_NE(p1, p2);
}

// Both kinds of handle mean the same: shared until the first write.
template <class Handle>
void copy_on_first_write() {
  auto a = Handle::make("abc");
  auto b = a;
  EXPECT_TRUE(a.same(b));
  EXPECT_EQ(a.use_count(), 2u);
  b.make_mut() += "d";
  EXPECT_FALSE(a.same(b));
  EXPECT_EQ(*a, "abc");
  EXPECT_EQ(*b, "abcd");
  const std::string* before = b.get();
  b.make_mut() += "e";  // unique now: changed in place
  EXPECT_EQ(b.get(), before);
  Handle none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_TRUE(none.same(Handle()));
  b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(*b, "abc");
  EXPECT_TRUE(b.unique());
  b.reset();
  EXPECT_FALSE(b);
}

TEST(Shared, CopyOnFirstWrite) {
  copy_on_first_write<quarn_model::Shared<std::string>>();
  copy_on_first_write<quarn_model::Slim<std::string>>();
}

// Slim handles made, copied and dropped on several threads at once each
// keep their own value while their slots are freed and taken again.
TEST(Slim, HandlesOnSeveralThreads) {
  using Handle = quarn_model::Slim<std::string>;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      std::vector<std::pair<Handle, std::string>> kept;
      for (int i = 0; i < 4000; ++i) {
        std::string v = std::to_string(t) + ":" + std::to_string(i);
        kept.emplace_back(Handle::make(v), v);
        if (i % 3 == 0) {
          auto copy = kept[kept.size() / 2];
          kept.push_back(std::move(copy));
        }
        if (i % 2 == 0) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 3));
      }
      for (const auto& [h, v] : kept)
        if (!h || *h != v) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CellPicture, RetainedBytesByHandle) {
  quarn_model::PictureMap now, earlier;
  auto pic = quarn_model::PictureRef::make(quarn_model::CellPicture{std::vector<std::uint8_t>(1000, 1), "image/png", "a"});
  now[{0, 0}] = pic;
  EXPECT_GE(quarn_model::cell::picture_retained_bytes_against(now, earlier), 1000u);
  earlier = now;
  EXPECT_EQ(quarn_model::cell::picture_retained_bytes_against(now, earlier), 0u);
}

}  // namespace
}  // namespace cell_test
