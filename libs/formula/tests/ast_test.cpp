/*
 * Builds expression trees by hand and checks how they compare, rewrite, walk, copy and cross
 * threads. Copying an Expr shares its nodes while clone makes new ones, so the tests pair eq,
 * which compares structure, with same_node, which compares identity. walk visits a parent before
 * its children and map visits it after them, both from left to right. The later tests cover
 * reference ranges, sheet selectors and the limits of the grid.
 */
#include "formula/ast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace ast_test {

namespace {

using namespace quarn_formula;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using K = Expr::Kind;

Expr cell(uint32_t row, uint32_t col, bool row_abs = false, bool col_abs = false) {
  return Expr::ref(Reference{SheetSel::local(), RefKind::cell({row, col, row_abs, col_abs})});
}

TEST(ExprEq, Rules) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  Expr n = Expr::number(nan);
  // NaN differs from itself even within one node, so eq cannot answer true just because both sides
  // are the same node.
  EXPECT_FALSE(n.eq(n));
  EXPECT_TRUE(Expr::number(0.0).eq(Expr::number(-0.0)));
  // Names, and the sheet names below, compare by exact spelling, case included.
  EXPECT_FALSE(Expr::name("Total").eq(Expr::name("TOTAL")));
  Reference a{SheetSel::one("Data"), RefKind::cell({0, 0, false, false})};
  Reference b{SheetSel::one("DATA"), RefKind::cell({0, 0, false, false})};
  EXPECT_FALSE(Expr::ref(a).eq(Expr::ref(b)));
  EXPECT_FALSE(Expr::paren(Expr::number(1)).eq(Expr::number(1)));
  EXPECT_FALSE(cell(0, 0).eq(cell(0, 0, false, true)));
  EXPECT_TRUE(Expr::missing().eq(Expr()));
  Expr area1 = Expr::ref(Reference{{}, RefKind::area({0, 0, false, false}, {1, 1, false, false})});
  Expr area2 = Expr::ref(Reference{{}, RefKind::area({1, 1, false, false}, {0, 0, false, false})});
  // eq compares the corners as written: A1:B2 and B2:A1 differ here although they cover the same
  // cells.
  EXPECT_FALSE(area1.eq(area2));
  StructRef s1{"T", {StructItem::Headers}, std::string("A"), std::nullopt};
  StructRef s2 = s1;
  // An empty last column is not the same as no last column, so "" and nullopt must stay distinct.
  s2.last_col = "";
  EXPECT_FALSE(Expr::structured(s1).eq(Expr::structured(s2)));
  EXPECT_TRUE(Expr::structured(s1).eq(Expr::structured(s1)));
  EXPECT_FALSE(Expr::unary(UnOp::trim(TrimMode::All), cell(0, 0)).eq(Expr::unary(UnOp::trim(TrimMode::Leading), cell(0, 0))));
  // F(1) has one argument and F(1,) has two, the second missing, so the count matters.
  EXPECT_FALSE(Expr::call("F", {Expr::number(1)}).eq(Expr::call("F", {Expr::number(1), Expr()})));
  // The values are the same but the shapes are not: one row of two against two rows of one.
  EXPECT_FALSE(Expr::array({{Expr::number(1), Expr::number(2)}}).eq(Expr::array({{Expr::number(1)}, {Expr::number(2)}})));
}

TEST(ExprMap, PostOrderAndIdentity) {
  // SUM(A1,B2)*2
  Expr e = Expr::binary(BinOp::Mul, Expr::call("SUM", {cell(0, 0), cell(1, 1)}), Expr::number(2));
  std::vector<K> seen;
  // The copy shares its nodes with e, so e can still be compared after the copy is moved into map.
  Expr copy = e;
  Expr out = std::move(copy).map([&](Expr x) {
    seen.push_back(x.kind());
    return x;
  });
  EXPECT_EQ(seen, (std::vector<K>{K::Ref, K::Ref, K::Call, K::Number, K::Binary}));
  EXPECT_TRUE(out.eq(e));
  EXPECT_TRUE(out.same_node(e));  // nothing changed, nothing rebuilt

  // -(A1): Ref, Paren, Unary.
  seen.clear();
  Expr neg = Expr::unary(ast::kNeg, Expr::paren(cell(0, 0)));
  (void)std::move(neg).map([&](Expr x) {
    seen.push_back(x.kind());
    return x;
  });
  EXPECT_EQ(seen, (std::vector<K>{K::Ref, K::Paren, K::Unary}));
}

TEST(ExprMap, ReplacingSharesInputUntouched) {
  Expr e = Expr::call("SUM", {cell(0, 0), Expr::number(3)});
  // Replacing A1 forces a new call node, but the 3 comes back from the callback unchanged, so the
  // new call reuses that very node.
  Expr out = e.map([](Expr x) { return x.is(K::Ref) ? Expr::error(CellError::Ref) : x; });
  EXPECT_EQ(e.args()[0].kind(), K::Ref);  // the shared input is not changed
  EXPECT_EQ(out.args()[0].kind(), K::Error);
  EXPECT_TRUE(out.args()[1].same_node(e.args()[1]));
  // A unique input is rewritten in place of its own nodes.
  Expr unique = Expr::call("SUM", {cell(0, 0)});
  Expr out2 = std::move(unique).map([](Expr x) { return x.is(K::Ref) ? Expr::number(1) : x; });
  EXPECT_TRUE(out2.eq(Expr::call("SUM", {Expr::number(1)})));
}

TEST(ExprWalk, Orders) {
  Expr arr = Expr::array({{Expr::number(1), Expr::number(2)}, {Expr::number(3), Expr::number(4)}});
  std::vector<double> nums;
  std::vector<K> kinds;
  arr.walk([&](const Expr& x) {
    kinds.push_back(x.kind());
    if (x.is(K::Number)) nums.push_back(x.number_value());
  });
  EXPECT_EQ(kinds.front(), K::Array);
  // Array items are visited row by row, which keeps the numbers in written order.
  EXPECT_EQ(nums, (std::vector<double>{1, 2, 3, 4}));

  // IF(A1,,2)
  Expr iff = Expr::call("IF", {cell(0, 0), Expr(), Expr::number(2)});
  kinds.clear();
  iff.walk([&](const Expr& x) { kinds.push_back(x.kind()); });
  // The empty argument is a node of its own and is visited like the others.
  EXPECT_EQ(kinds, (std::vector<K>{K::Call, K::Ref, K::Missing, K::Number}));

  // LAMBDA(x,x*2)(A1): the callee before the argument.
  Expr lam = Expr::apply(Expr::call("LAMBDA", {Expr::name("x"), Expr::binary(BinOp::Mul, Expr::name("x"), Expr::number(2))}),
                         {cell(0, 0)});
  kinds.clear();
  lam.walk([&](const Expr& x) { kinds.push_back(x.kind()); });
  EXPECT_EQ(kinds, (std::vector<K>{K::Apply, K::Call, K::Name, K::Binary, K::Name, K::Number, K::Ref}));
  kinds.clear();
  (void)lam.map([&](Expr x) {
    kinds.push_back(x.kind());
    return x;
  });
  // map finishes the whole callee, then the argument, and reaches the Apply last, when both of its
  // parts have been rewritten.
  EXPECT_EQ(kinds, (std::vector<K>{K::Name, K::Name, K::Number, K::Binary, K::Call, K::Ref, K::Apply}));
}

TEST(ExprReferences, SkipsNamesAndStructs) {
  Expr e = Expr::call("SUM", {cell(0, 0), Expr::structured(StructRef{"Table1", {}, std::string("Col"), std::nullopt}),
                              Expr::ref(Reference{{}, RefKind::area({0, 1, false, false}, {1, 2, false, false})}),
                              Expr::ref(Reference{SheetSel::one("Sheet2"), RefKind::cell({3, 3, false, false})}),
                              Expr::name("Rate")});
  auto refs = e.references();
  // Of the five arguments only the cell, the area and the cell on Sheet2 count; the table column
  // and the name are left out.
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_TRUE(refs[0]->kind.is_cell());
  EXPECT_TRUE(refs[1]->kind.is_area());
  EXPECT_EQ(refs[2]->sheet.first(), "Sheet2");
}

TEST(ExprDeep, LongChainsNeverRecurse) {
  // Deeper than anything the parser builds, in both directions.
  for (bool left : {true, false}) {
    Expr e = cell(0, 0);
    for (int i = 0; i < 200000; ++i)
      e = left ? Expr::binary(BinOp::Add, std::move(e), Expr::number(i)) : Expr::unary(ast::kNeg, std::move(e));
    Expr c = e.clone();
    EXPECT_TRUE(c.eq(e));
    EXPECT_FALSE(c.same_node(e));
    std::size_t n = 0;
    e.walk([&](const Expr&) { ++n; });
    // The additions give 400001 nodes, counting their numbers and the cell, and the negations
    // 200001, so one bound serves both.
    EXPECT_GT(n, 200000u);
    Expr m = std::move(c).map([](Expr x) { return x.is(K::Ref) ? cell(1, 1) : x; });
    // The only difference is the cell at the bottom of the chain, now B2 instead of A1. Since c
    // was a clone, rewriting it leaves e alone.
    EXPECT_FALSE(m.eq(e));
    EXPECT_EQ(e.references().size(), 1u);
  }
}

TEST(ExprClone, DeepCopyIsEqual) {
  Expr e = Expr::call("F", {Expr::text("a\"b"), Expr::array({{Expr::boolean(true)}}), Expr::paren(Expr::error(CellError::NA))});
  Expr c = e.clone();
  EXPECT_TRUE(c.eq(e));
  EXPECT_FALSE(c.same_node(e));
  // clone copies the nodes but not the characters: both text nodes still point to one block.
  EXPECT_TRUE(c.args()[0].text_value().same_block(e.args()[0].text_value()));
  auto v = Expr::to_vec(e.args());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[2].eq(e.args()[2]));
}

TEST(ExprAccess, WrongKindThrows) {
  EXPECT_THROW((void)Expr::number(1).text(), std::logic_error);
  // A default Expr is the Missing kind, so asking it for a reference throws just as a number asked
  // for text does.
  EXPECT_THROW((void)Expr().ref(), std::logic_error);
}

TEST(Reference, Range) {
  Reference rows{{}, RefKind::rows(5, 3)};
  // range() puts reversed ends in order, so rows 5 to 3 become 3 to 5, and fills the open
  // direction to the edge of the grid: columns 0 to 16383 here, rows 0 to 1048575 for whole
  // columns below.
  EXPECT_EQ(rows.range(), (RangeRef{{3, 0}, {5, 16383}}));
  Reference area{{}, RefKind::area({4, 1, false, false}, {0, 0, false, false})};
  EXPECT_EQ(area.range(), (RangeRef{{0, 0}, {4, 1}}));
  Reference cols{{}, RefKind::cols(2, 2)};
  EXPECT_EQ(cols.range(), (RangeRef{{0, 2}, {1048575, 2}}));
}

TEST(SheetSel, KindsNamesAndSharing) {
  struct Case {
    SheetSel sel;
    SheetSel::Kind kind;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {SheetSel::local(), SheetSel::Kind::Local, "", ""},
      {SheetSel{}, SheetSel::Kind::Local, "", ""},
      {SheetSel::one("Data"), SheetSel::Kind::One, "Data", ""},
      {SheetSel::span("Jan", "Mar 2"), SheetSel::Kind::Span, "Jan", "Mar 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sel.kind(), c.kind);
    EXPECT_EQ(c.sel.first(), c.first);
    EXPECT_EQ(c.sel.last(), c.last);
    SheetSel copy = c.sel;
    EXPECT_EQ(copy, c.sel);
    // The addresses are compared, not the letters, so this holds only if first() returns a
    // reference into storage common to both copies, for a local selector too.
    EXPECT_EQ(&copy.first(), &c.sel.first()) << "a copy shares its names";
  }
  EXPECT_EQ(SheetSel::one("A"), SheetSel::one("A"));
  // A span whose two ends are equal is still a span, not a single sheet.
  EXPECT_NE(SheetSel::one("A"), SheetSel::span("A", "A"));
  EXPECT_NE(SheetSel::span("A", "B"), SheetSel::span("A", "C"));
  EXPECT_NE(SheetSel::one("A"), SheetSel::local());
  // Replacing the sheet of one copy leaves the other as it was.
  Reference r{SheetSel::one("Old"), RefKind::cell({0, 0, false, false})};
  Reference moved = r;
  moved.sheet = SheetSel::one("New");
  EXPECT_EQ(r.sheet.first(), "Old");
  EXPECT_EQ(moved.sheet.first(), "New");
}

TEST(ExprThreads, TreesOutliveAndCrossTheirThreads) {
  // Trees built on one thread, shared and released on others, and nodes
  // built again after those threads ended must all stay intact.
  auto build = [](int i) {
    Expr e = Expr::ref(Reference{SheetSel::one("S" + std::to_string(i)), RefKind::cell({static_cast<uint32_t>(i), 1, false, false})});
    return Expr::binary(BinOp::Add, Expr::binary(BinOp::Mul, std::move(e), Expr::number(i)), Expr::text("t"));
  };
  constexpr int kTrees = 2000;
  std::vector<Expr> trees(kTrees);
  // join makes the finished trees visible here without a lock, and the thread that built them has
  // ended before they are used.
  std::thread([&] {
    for (int i = 0; i < kTrees; ++i) trees[i] = build(i);
  }).join();
  // Copies of the first 1000 trees keep their nodes alive. When the next thread clears the vector,
  // it drops one of two owners for these and the last owner for the other 1000.
  std::vector<Expr> kept(trees.begin(), trees.begin() + kTrees / 2);
  std::thread([&] { trees.clear(); }).join();
  std::vector<Expr> again;
  std::thread([&] {
    for (int i = 0; i < kTrees; ++i) again.push_back(build(i));
  }).join();
  for (int i = 0; i < kTrees / 2; ++i) ASSERT_TRUE(kept[i].eq(again[i])) << i;
  // The two lhs steps go from the addition to the product and from there to the reference.
  for (int i = 0; i < kTrees; ++i) EXPECT_EQ(again[i].lhs().lhs().ref().sheet.first(), "S" + std::to_string(i));
}

TEST(ClampAnchor, GridEdges) {
  EXPECT_EQ(ast::clamp_anchor(1048575, 16383), (CellRef{1048575, 16383}));
  // A position past the edge yields no anchor; it is not pulled back to the last row or column.
  // Indices start at 0, so 1048575 and 16383 are the last valid ones.
  EXPECT_EQ(ast::clamp_anchor(1048576, 0), std::nullopt);
  EXPECT_EQ(ast::clamp_anchor(0, 16384), std::nullopt);
}

}  // namespace
}  // namespace ast_test
