/*
 * Covers two workbook-wide passes: re-spelling calls of LAMBDA names the way the name is defined,
 * and laying out equations under a budget for each call. Both are checked for what they leave
 * alone as well as for what they change. Sheets are shared between workbook copies until one is
 * written to, so the tests copy the workbook before a pass and use same() afterwards to see which
 * sheets were replaced. A counting engine records which equation sources were really laid out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/parser.h"
#include "formula/printer.h"
#include "model/workbook.h"

namespace workbook_call_case_test {
namespace {

using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::DefinedName;
using quarn_model::Formula;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::Workbook;

DefinedName global(std::string name, std::string formula) { return DefinedName{std::move(name), std::nullopt, std::move(formula), "", false}; }

// A failed parse is recorded as a test failure and yields a default expression, so the caller
// carries on without reading a missing result.
quarn_formula::Expr parse(std::string_view text) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  EXPECT_TRUE(e) << text;
  return e ? *e : quarn_formula::Expr();
}
std::string print(const quarn_formula::Expr& e) { return quarn_formula::printer::print(e); }

// A missing cell or one without a formula gives a marker text, so a wrong expectation shows up as
// a readable mismatch instead of a null access.
std::string formula_text(const Workbook& wb, std::size_t s, uint32_t r, uint32_t c) {
  const Cell* cell = wb.sheet(s)->cell(r, c);
  return cell && cell->formula ? cell->formula->text_at({r, c}) : std::string("<none>");
}

TEST(WorkbookCallCase, LambdaNameTest) {
  Workbook wb;
  struct Case {
    const char* formula;
    bool lambda;
  };
  // Leading equals signs and blanks are skipped, even several of them, and case does not matter.
  // What follows must be LAMBDA with the parenthesis directly after it, so a space before the
  // parenthesis or a LAMBDA nested in another call does not count.
  const Case cases[] = {
      {"=LAMBDA(x, x+1)", true}, {"=Lambda(x,x)", true},  {"lambda(x,x)", true},
      {"== \t lambda(x,x)", true}, {"= lambda(x,x)", true}, {"=LAMBDA (x,x)", false},
      {"=SUM(LAMBDA(x,x)(1))", false}, {"=LAMBD", false}, {"", false}, {"===", false},
  };
  // Each name carries its position in the list, n0, n1 and so on, which lets the expected names
  // below be built from the same index.
  for (const Case& c : cases) wb.names.push_back(global(std::string("n") + std::to_string(wb.names.size()), c.formula));
  auto names = wb.lambda_names();
  std::vector<std::string> expect;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].lambda) expect.push_back("n" + std::to_string(i));
  EXPECT_EQ(names, expect);
}

TEST(WorkbookCallCase, NoLambdaNamesChangesNothing) {
  Workbook wb;
  wb.names.push_back(global("MyFn", "=SUM( 1 , 2 )"));
  wb.sheet_mut(0)->set_cell(0, 0, Cell::with_formula(Formula::make("=MYFN(2)")));
  Workbook before = wb;
  auto e = parse("MYFN(1)");
  // With no LAMBDA name defined, the very same tree comes back, not an equal copy.
  EXPECT_TRUE(wb.name_call_case(e).same_node(e));
  wb.apply_name_call_case();
  EXPECT_TRUE(wb.sheets[0].same(before.sheets[0]));
  EXPECT_EQ(wb.names, before.names);  // not even re-printed
}

TEST(WorkbookCallCase, TypedFormulaFollowsTheDefinition) {
  Workbook wb;
  wb.names.push_back(global("MyFn", "=LAMBDA(x, x+1)"));
  EXPECT_EQ(print(wb.name_call_case(parse("MYFN(2)"))), "MyFn(2)");
  // The rewrite also reaches calls nested in the arguments of other calls.
  EXPECT_EQ(print(wb.name_call_case(parse("SUM(MYFN(1),myfn(2))"))), "SUM(MyFn(1),MyFn(2))");
  // Only calls are re-spelled: a name passed as a value keeps its spelling.
  auto plain = parse("MAP(A1:A3, myfn)");
  EXPECT_EQ(print(wb.name_call_case(plain)), print(plain));
  // The whole name has to match; sharing a beginning with MyFn is not enough.
  EXPECT_EQ(print(wb.name_call_case(parse("MYFNX(1)"))), "MYFNX(1)");
}

TEST(WorkbookCallCase, EarlierNameDecidesTheSpelling) {
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Two")));
  wb.names.push_back(DefinedName{"MyFn", 1, "=LAMBDA(x,x)", "", false});
  wb.names.push_back(global("MYFN", "=LAMBDA(x,x*2)"));
  // Both names match when case is ignored, and the first in the list supplies the spelling even
  // though it is bound to a sheet and the second is not.
  EXPECT_EQ(print(wb.name_call_case(parse("myfn(1)"))), "MyFn(1)");
}

TEST(WorkbookCallCase, ApplyRewritesCellsAndNames) {
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Untouched")));
  wb.names.push_back(global("MyFn", "=LAMBDA(x, x+1)"));
  wb.names.push_back(global("Twice", "=MYFN(MYFN(1))"));
  wb.names.push_back(global("Broken", "=MYFN((("));
  wb.names.push_back(global("Plain", "=SUM(1,2)"));
  Sheet* s = wb.sheet_mut(0);
  s->set_cell(0, 0, Cell::with_formula(Formula::make("=MYFN(2)")));
  s->set_cell(1, 0, Cell::with_formula(Formula::make("=SUM(MYFN(1))")));
  s->set_cell(2, 0, Cell::with_formula(Formula::make("=MYFN((")));  // does not parse
  Formula array = Formula::make("=MYFN(A1:A2)");
  array.array = quarn_core::RangeRef{{3, 0}, {4, 0}};
  Cell array_cell = Cell::with_formula(array);
  // Value and style are set so the checks below can show that replacing the formula keeps the rest
  // of the cell.
  array_cell.value = Value::number(5);
  array_cell.style = 2;
  s->set_cell(3, 0, array_cell);
  Formula dynamic = Formula::make("=MYFN(A1:A2)");
  dynamic.dynamic = true;
  s->set_cell(5, 0, Cell::with_formula(dynamic));
  s->set_cell(6, 0, Cell(Value::number(1)));
  wb.sheet_mut(1)->set_cell(0, 0, Cell::with_formula(Formula::make("=1+1")));

  Workbook before = wb;
  wb.apply_name_call_case();
  EXPECT_EQ(formula_text(wb, 0, 0, 0), "MyFn(2)");
  EXPECT_EQ(formula_text(wb, 0, 1, 0), "SUM(MyFn(1))");
  // The text comes back without its equals sign, and the call keeps its spelling because a formula
  // that does not parse is left alone.
  EXPECT_EQ(formula_text(wb, 0, 2, 0), "MYFN((");
  const Cell* a = wb.sheet(0)->cell(3, 0);
  EXPECT_EQ(a->formula->text_at({3, 0}), "MyFn(A1:A2)");
  EXPECT_EQ(a->formula->array, (quarn_core::RangeRef{{3, 0}, {4, 0}}));
  EXPECT_TRUE(a->formula->held_tree());
  EXPECT_EQ(a->value, Value::number(5));
  EXPECT_EQ(a->style, 2u);
  EXPECT_TRUE(wb.sheet(0)->cell(5, 0)->formula->dynamic);
  // The earlier snapshot keeps its formulas; the untouched sheet stays shared.
  EXPECT_EQ(formula_text(before, 0, 0, 0), "MYFN(2)");
  EXPECT_TRUE(wb.sheets[1].same(before.sheets[1]));

  EXPECT_EQ(wb.names[0].formula, "=LAMBDA(x, x+1)");  // no call of a LAMBDA name in it
  // A rewritten name is printed from its tree and so loses the leading equals sign. The names
  // around it keep theirs because their text was not touched.
  EXPECT_EQ(wb.names[1].formula, "MyFn(MyFn(1))");
  EXPECT_EQ(wb.names[2].formula, "=MYFN(((");
  EXPECT_EQ(wb.names[3].formula, "=SUM(1,2)");
}

// A stand-in for the equation engine that counts its layouts.
struct Box : quarn_model::MathLayout {
  float width() const override { return 1; }
  float height() const override { return 1; }
  float depth() const override { return 0; }
};
struct CountingEngine : quarn_model::features::EquationEngine {
  // Mutable because layout is const in the interface, yet each call has to be recorded.
  mutable std::vector<std::string> laid_out;
  std::expected<quarn_model::MathLayoutHandle, quarn_model::MathError> layout(std::string_view source) const override {
    laid_out.emplace_back(source);
    // One fixed source fails, which lets a test tell an engine error from a budget refusal by its
    // message.
    if (source == "\\bad") return std::unexpected(quarn_model::MathError{"bad", 0});
    return std::make_shared<const Box>();
  }
};

Shape equation(uint32_t id, std::string source) {
  Shape s;
  s.id = id;
  s.kind = ShapeKind::Equation;
  s.text = std::move(source);
  return s;
}

// Null means either that nothing is cached for the current text or that the layout succeeded. A
// test that must tell these apart also has to look at the cache entry itself.
const quarn_model::MathError* cached_error(const Shape& s) {
  auto hit = s.cache.get(s.text);
  return hit ? hit->error : nullptr;
}

TEST(WorkbookEquations, BudgetPerCall) {
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Two")));
  // Each shape gets its own letter, a to t here and other capitals on the second sheet, so all
  // forty sources differ.
  for (uint32_t i = 0; i < 20; ++i) wb.sheet_mut(0)->shapes.push_back(equation(i, std::string(4000, 'a' + static_cast<char>(i % 26))));
  for (uint32_t i = 20; i < 40; ++i) wb.sheet_mut(1)->shapes.push_back(equation(i, std::string(4000, 'A' + static_cast<char>(i % 26))));
  CountingEngine engine;
  wb.refresh_equations(engine);
  // The first sheet uses 20 layouts and the second gets 12 more. A 33rd source of 4,000 bytes
  // would bring the total to 132,000, over the limit of 131,072, so the last 8 are refused.
  EXPECT_EQ(engine.laid_out.size(), 32u);  // 128,000 bytes; the budget runs across sheets
  std::size_t refused = 0;
  for (std::size_t s = 0; s < 2; ++s)
    for (const Shape& sh : wb.sheet(s)->shapes)
      if (const auto* e = cached_error(sh)) {
        EXPECT_EQ(e->message, quarn_model::workbook::kEquationBudgetMessage);
        ++refused;
      }
  EXPECT_EQ(refused, 8u);
  // Shape 11 is the twelfth on this sheet and the last to fit; shape 12 is the first refusal.
  EXPECT_FALSE(cached_error(wb.sheet(1)->shapes[11]));
  EXPECT_TRUE(cached_error(wb.sheet(1)->shapes[12]));

  // The refusals are cached results: a later call leaves every sheet alone.
  Workbook snapshot = wb;
  // Cleared so that an empty list afterwards speaks for the second call alone.
  engine.laid_out.clear();
  wb.refresh_equations(engine);
  EXPECT_TRUE(engine.laid_out.empty());
  EXPECT_TRUE(wb.sheets[0].same(snapshot.sheets[0]));
  EXPECT_TRUE(wb.sheets[1].same(snapshot.sheets[1]));

  // A changed source is laid out again; only its sheet is copied.
  wb.sheet_mut(1)->shapes[15].text = "x^2";
  // Copied after the edit, so a difference in the second sheet can only come from the refresh.
  Workbook edited = wb;
  wb.refresh_equations(engine);
  EXPECT_EQ(engine.laid_out, (std::vector<std::string>{"x^2"}));
  EXPECT_TRUE(wb.sheets[0].same(edited.sheets[0]));
  EXPECT_FALSE(wb.sheets[1].same(edited.sheets[1]));
  // Cached results are looked up by source text, so the copy, refreshed only for the old text, has
  // nothing for the new one.
  EXPECT_FALSE(edited.sheet(1)->shapes[15].cache.get("x^2"));  // the snapshot keeps its cache
}

TEST(WorkbookEquations, SmallerEquationsFitAfterARefusal) {
  Workbook wb;
  Sheet* s = wb.sheet_mut(0);
  // All 32 sources are the same, yet each shape is laid out and charged separately. That spends
  // 128,000 bytes and sets up the remainders noted below.
  for (uint32_t i = 0; i < 32; ++i) s->shapes.push_back(equation(i, std::string(4000, 'a')));
  s->shapes.push_back(equation(40, std::string(3001, 'b')));  // 3,072 left: fits
  s->shapes.push_back(equation(41, std::string(100, 'c')));   // 71 left: refused
  s->shapes.push_back(equation(42, std::string(71, 'd')));    // exactly what is left: laid out
  s->shapes.push_back(equation(43, ""));                       // costs 1, none left
  Shape rect;
  rect.id = 50;
  rect.text = "not an equation";
  s->shapes.push_back(rect);
  CountingEngine engine;
  wb.refresh_equations(engine);
  const auto& shapes = wb.sheet(0)->shapes;
  // The 32 equal sources plus the ones of 3,001 and 71 bytes; a refusal does not reach the engine.
  EXPECT_EQ(engine.laid_out.size(), 34u);
  EXPECT_FALSE(cached_error(shapes[32]));
  EXPECT_TRUE(cached_error(shapes[33]));
  EXPECT_FALSE(cached_error(shapes[34]));
  // A null error alone could also mean that nothing was cached, so this confirms there is a
  // result.
  EXPECT_TRUE(shapes[34].cache.get(shapes[34].text));
  ASSERT_TRUE(cached_error(shapes[35]));
  // The plain shape has text too, but only equations are laid out, so its cache stays empty.
  EXPECT_FALSE(shapes[36].cache.has_result());
}

TEST(WorkbookEquations, LongSourcesAndErrors) {
  Workbook wb;
  wb.sheet_mut(0)->shapes.push_back(equation(1, std::string(5000, 'x')));
  wb.sheet_mut(0)->shapes.push_back(equation(2, "\\bad"));
  wb.sheet_mut(0)->shapes.push_back(equation(3, ""));
  CountingEngine engine;
  wb.refresh_equations(engine);
  // The source of 5,000 characters never reaches the engine, although the budget would have room
  // for it.
  EXPECT_EQ(engine.laid_out, (std::vector<std::string>{"\\bad", ""}));
  ASSERT_TRUE(cached_error(wb.sheet(0)->shapes[1]));
  EXPECT_EQ(cached_error(wb.sheet(0)->shapes[1])->message, "bad");
  // A sheet whose only equation is too long never needs work.
  Workbook only_long;
  only_long.sheet_mut(0)->shapes.push_back(equation(1, std::string(5000, 'x')));
  Workbook copy = only_long;
  only_long.refresh_equations(engine);
  EXPECT_TRUE(only_long.sheets[0].same(copy.sheets[0]));
}

}  // namespace
}  // namespace workbook_call_case_test
