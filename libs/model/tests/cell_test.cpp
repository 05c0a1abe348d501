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
  ASSERT_TRUE(a.cached_expr);
  EXPECT_EQ(a.text, "1+2");
  EXPECT_FALSE(a.array);
  EXPECT_FALSE(a.dynamic);

  // The printer's spelling wins over the typed one.
  EXPECT_EQ(Formula::make("=sum(a1:b2)").text, "SUM(A1:B2)");

  // One "=" is dropped here, the parser allows one more.
  const Formula two = Formula::make("==1");
  EXPECT_EQ(two.text, "1");
  EXPECT_TRUE(two.cached_expr);
}

TEST(Formula, UnparsableTextStaysAsTyped) {
  const Formula f = Formula::make("=SUM(");
  EXPECT_EQ(f.text, "SUM(");
  EXPECT_FALSE(f.cached_expr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(f.expr());
    EXPECT_FALSE(f.expr_arc());
  }
  const std::string long_text = "=" + std::string(8191, '1') + "+1";  // 8,193 characters after "="
  const Formula big = Formula::make(long_text);
  EXPECT_FALSE(big.cached_expr);
  EXPECT_EQ(big.text, long_text.substr(1));
  EXPECT_FALSE(Formula::make("").cached_expr);
}

TEST(Formula, ExprSharesOrCopies) {
  const Formula f = Formula::make("A1*2");
  auto shared = f.expr_arc();
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->same_node(*f.cached_expr));
  auto owned = f.expr();
  ASSERT_TRUE(owned);
  EXPECT_FALSE(owned->same_node(*f.cached_expr));
  EXPECT_TRUE(owned->eq(*f.cached_expr));

  // A formula as read from a document has no tree and parses on demand.
  Formula read;
  read.text = "=1+1";
  EXPECT_TRUE(read.expr());
  EXPECT_FALSE(read.cached_expr);

  const Formula e = Formula::from_expr(*f.expr());
  EXPECT_EQ(e, f);
}

// A formula held moved reads as the one typed at its cell: the same tree
// from expr() and expr_arc(), equal to it, and distances that compose and
// wrap at the grid's edges.
TEST(Formula, MovedReadsAsItsOwnTree) {
  struct Case {
    const char* first;
    std::int64_t rows;
    std::int64_t cols;
    const char* own;  // the formula typed at the moved cell
  };
  const Case cases[] = {
      {"A2*$B$1+SUM(C1:D$2)", 3, 2, "C5*$B$1+SUM(E4:F$2)"},
      {"A1+B$1+$A2", -1, -1, "XFD1048576+A$1+$A1"},
      {"Sheet2!B2:C3", 1048575, 16383, "Sheet2!A1:B2"},
      {"SUM(1:2)+COUNT(B:B)", 2, 1, "SUM(3:4)+COUNT(C:C)"},
  };
  for (const Case& c : cases) {
    const Formula first = Formula::make(c.first);
    const Formula own = Formula::make(c.own);
    const Formula moved = Formula::moved_from(first, own.text, c.rows, c.cols);
    EXPECT_TRUE(moved.cached_expr->same_node(*first.cached_expr)) << c.first;
    EXPECT_TRUE(moved.expr_arc()->eq(*own.cached_expr)) << c.first;
    EXPECT_TRUE(moved.expr()->eq(*own.cached_expr)) << c.first;
    EXPECT_EQ(moved, own) << c.first;
    EXPECT_EQ(own, moved) << c.first;
    // Moved back, it is the first formula again.
    const Formula back = Formula::moved_from(moved, first.text, -c.rows, -c.cols);
    EXPECT_FALSE(back.is_moved()) << c.first;
    EXPECT_EQ(back, first) << c.first;
    // Another distance gives another tree, though the text is the same.
    const Formula off = Formula::moved_from(first, own.text, c.rows + 1, c.cols);
    EXPECT_NE(off, own) << c.first;
  }
  // The evaluation flags come along; a text without a tree stays one.
  Formula legacy = Formula::make("A1");
  legacy.legacy = true;
  EXPECT_TRUE(Formula::moved_from(legacy, "A2", 1, 0).legacy);
  const Formula bad = Formula::moved_from(Formula::make("1+"), "1+", 1, 0);
  EXPECT_FALSE(bad.cached_expr);
  EXPECT_FALSE(bad.is_moved());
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
    EXPECT_EQ(c.cell.input_text(), c.input) << c.name;
    EXPECT_EQ(c.cell.bar_text(), c.bar) << c.name;
  }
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

  Formula untreed;  // as read from JSON: same text, no tree
  untreed.text = "SUM(A1:A2)";
  EXPECT_NE(a, Cell::with_formula(untreed));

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
