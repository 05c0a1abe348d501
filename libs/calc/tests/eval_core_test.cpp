/*
 * Evaluates formula texts and hand-built expression trees over a small workbook and compares the
 * rendered results with expected strings, or compares two ways of computing the same thing with
 * each other. Most table tests start from make_book(), so the cell values, names and table it sets
 * are what their expected strings are worked out from. The later tests turn to the lists of cells
 * a formula reads, to the limits on depth, text and lambda calls, and to SUBTOTAL over hidden
 * rows. The random tests use fixed seeds and check either agreement with a slower or plainer
 * computation, or just that evaluation ends with a value.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/array.h"
#include "calc/eval/evaluator.h"
#include "calc/eval/fnctx.h"
#include "calc/eval/format.h"
#include "calc/eval/host.h"
#include "calc/eval/special.h"
#include "eval_support.h"
#include "formula/adjust.h"
#include "model/features/filter.h"
#include "model/workbook.h"

namespace eval_core_test {
namespace {

using quarn_calc::eval::evaluate_value;
using quarn_calc::eval::testing::BookHost;
using quarn_calc::eval::testing::eval_text;
using quarn_calc::eval::testing::render;
using quarn_core::Array;
using quarn_core::Value;
using quarn_formula::Expr;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;

// Sheet1: A1=1, A2="x", A3=3, B1..B3 = 10,20,30, C1 = =1+1 (stored 2),
// A7 = 7. Sheet2: B3 = "two". Sheet3 empty. Names and a table below.
Workbook make_book() {
  // The new workbook already holds one sheet, which sheet_mut(0) reaches, so the two sheets pushed
  // here get indices 1 and 2. The cases rely on this order: SHEETS(Sheet3:Sheet1!A1) is 3, and
  // SHEET() at index 2 is also 3, as the function counts from one.
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::sheet::Sheet("Sheet2")));
  wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::sheet::Sheet("Sheet3")));
  auto* s = wb.sheet_mut(0);
  s->set_value(0, 0, Value::number(1));
  s->set_value(1, 0, Value::text("x"));
  s->set_value(2, 0, Value::number(3));
  s->set_value(0, 1, Value::number(10));
  s->set_value(1, 1, Value::number(20));
  s->set_value(2, 1, Value::number(30));
  // The formula text is stored without its "=", which FORMULATEXT(C1) puts back in the expected
  // "=1+1". The value 2 is set by hand, since filling the cell does not calculate it.
  Cell f = Cell::with_formula(Formula::make("1+1"));
  f.value = Value::number(2);
  s->set_cell(0, 2, f);
  s->set_value(6, 0, Value::number(7));
  wb.sheet_mut(1)->set_value(2, 1, Value::text("two"));
  // A scope of nullopt makes a name of the whole workbook, an index ties it to that sheet. FACT
  // calls itself and SELF is its own definition, so between them they cover recursion that ends
  // and recursion that does not. REL and LOCALREL hold a relative A1, written as seen from cell
  // A1: used in B2, they mean B2.
  wb.names.push_back({"FACT", std::nullopt, "LAMBDA(n,IF(n<2,1,n*FACT(n-1)))", "", false});
  wb.names.push_back({"DOUBLE", std::nullopt, "LAMBDA(x,2*x)", "", false});
  wb.names.push_back({"FIVE", std::nullopt, "5", "", false});
  wb.names.push_back({"SELF", std::nullopt, "SELF", "", false});
  wb.names.push_back({"REL", std::nullopt, "A1", "", false});
  wb.names.push_back({"LOCALREL", std::size_t{0}, "A1", "", false});
  // Table T on Sheet3 E1:F4: header row, two data rows, totals row.
  auto* t3 = wb.sheet_mut(2);
  // Rows and columns are zero-based, so {0,4} to {3,5} is E1:F4. No value is written to the totals
  // row, which is why T[#Totals] is expected to give two empty cells while T gives just the data
  // rows, {2,5;3,7}.
  quarn_model::features::Table t;
  t.name = "T";
  t.range = quarn_core::RangeRef::make({0, 4}, {3, 5});
  t.header_row = true;
  t.totals_row = true;
  t.columns.resize(2);
  t.columns[0].name = "Qty";
  t.columns[1].name = "Price";
  t3->tables.push_back(t);
  t3->set_value(0, 4, Value::text("Qty"));
  t3->set_value(0, 5, Value::text("Price"));
  t3->set_value(1, 4, Value::number(2));
  t3->set_value(2, 4, Value::number(3));
  t3->set_value(1, 5, Value::number(5));
  t3->set_value(2, 5, Value::number(7));
  return wb;
}

// One formula with its expected rendering and the place it is evaluated at, zero-based. The place
// matters for relative names, @, ROW() and this-row references: {"REL", "20", 1, 1} is asked in B2
// of the first sheet and so reads B2. Cases that leave it out are asked in A1 of Sheet1.
struct Case {
  const char* formula;
  const char* expected;
  uint32_t row = 0;
  uint32_t col = 0;
  std::size_t sheet = 0;
};

// The cases share one workbook, so their order has no meaning and none may count on a change made
// by another. EXPECT rather than ASSERT lets the rest of the table run after a mismatch, and the
// formula is printed because the line of the failure is the same for all of them.
void run(const std::vector<Case>& cases) {
  Workbook wb = make_book();
  for (const Case& c : cases)
    EXPECT_EQ(eval_text(wb, c.formula, c.sheet, c.row, c.col), c.expected) << c.formula;
}

TEST(EvalCore, LiteralsReferencesAndNames) {
  // Whole columns are cut at the last used row of their sheet: Sheet1 ends at A7, so A:A has seven
  // elements, and Sheet3!A:A has three because the table's values end in row 3. A sheet prefix on
  // a workbook-wide name does not move what it reads: Sheet2!REL asked in Sheet1!B3 gives 30 from
  // Sheet1. A name bound to a sheet does stay there: Sheet1!LOCALREL asked in Sheet2!B2 gives 20
  // from Sheet1.
  run({
      {"{1,2;3,4}", "{1,2;3,4}"},
      {"{5}", "{5}"},
      {"A1", "1"},
      {"A1:A1", "1"},
      {"A1:B2", "{1,10;\"x\",20}"},
      {"Sheet4!A1", "#REF!"},
      {"sheet2!B3", "\"two\""},
      {"SHEETS(Sheet3:Sheet1!A1)", "3"},
      {"A:A", "{1;\"x\";3;(empty);(empty);(empty);7}"},
      {"Sheet3!A:A", "{(empty);(empty);(empty)}"},
      {"Sheet2!A:A", "{(empty);(empty);(empty)}"},
      {"FIVE", "5"},
      {"SELF", "#NUM!"},
      {"NOPE", "#NAME?"},
      {"REL", "20", 1, 1},
      {"REL", "\"two\"", 2, 1, 1},
      {"Sheet2!REL", "30", 2, 1},
      {"Sheet1!LOCALREL", "20", 1, 1, 1},
      {"LET(FIVE,6,FIVE)", "6"},
      {"LET(x,1,LET(x,2,x))", "2"},
      {"T", "{2,5;3,7}", 0, 0, 2},
      {"T[Price]", "{5;7}"},
      {"T[[#Headers],[Qty]:[Price]]", "{\"Qty\",\"Price\"}"},
      {"ROWS(T[[#Headers],[#Totals]])", "4"},
      {"T[#Totals]", "{(empty),(empty)}"},
      {"T[@Qty]", "3", 2, 4, 2},
      {"T[@Qty]", "#VALUE!", 9, 4, 2},
      {"T[Nope]", "#REF!"},
      {"LAMBDA(x,x*2)(3)", "6"},
      {"(A1)(2)", "#VALUE!"},
      {"(#N/A)(2)", "#N/A"},
  });
}

// A one-cell reference of the formula's own sheet is read directly as an
// operand or a function's argument; written in parentheses it goes through
// its list of areas, and must read the same.
TEST(EvalCore, OneCellOperandsReadAsTheirAreas) {
  // The cells are picked by kind: numbers, a text (A2), a formula's stored value (C1), an empty
  // cell (D5), an absolute address, and A1:A1, a range that is still one cell. An empty or text
  // operand is where a direct read could most easily convert differently from a read through
  // areas.
  const Workbook wb = make_book();
  const char* const shapes[] = {"X+1",        "-X",          "X&\"\"",     "MOD(X,3)",     "N(X)",
                                "T(X)",       "ISNUMBER(X)", "LEN(X)",     "ABS(X)",       "IF(X,1,2)",
                                "SUM(X,1)",   "COUNT(X)",    "COUNTA(X)",  "ISBLANK(X)",   "MAX(X,2)",
                                "UPPER(X)",   "VALUE(X)",    "ROUND(X,1)", "TYPE(X)",      "ERROR.TYPE(X)",
                                "CONCAT(X,X)", "AND(X)",     "X=X",        "SUMIF(X,1)",   "INDEX(X,1)"};
  const char* const cells[] = {"A1", "A2", "A3", "B2", "C1", "D5", "$A$7", "A1:A1"};
  for (const char* shape : shapes)
    for (const char* cell : cells) {
      std::string direct = shape, through = shape;
      // The search starts from the beginning again after each replacement, so the loop ends only
      // because no entry of cells contains an 'X'. A new entry must keep to that.
      for (std::size_t at; (at = direct.find('X')) != std::string::npos;) direct.replace(at, 1, cell);
      for (std::size_t at; (at = through.find('X')) != std::string::npos;)
        through.replace(at, 1, "(" + std::string(cell) + ")");
      // No expected value is written down: the test holds the two readings to each other, so a
      // result that is wrong in both passes here and has to be caught by the tables with fixed
      // results.
      EXPECT_EQ(eval_text(wb, direct), eval_text(wb, through)) << direct;
    }
}

TEST(EvalCore, Operators) {
  // An empty cell is 0 to arithmetic and equals both 0 and "", whereas the text "" is an error in
  // arithmetic. With two errors the left one wins. Arrays broadcast, and positions outside a shape
  // give #N/A: {1,2,3}+{10,20} ends in #N/A. @ picks the element in the formula's own row or
  // column: @A1:A10 in row 7 gives 7, in row 20 there is none and it gives #VALUE!. The
  // subtraction chains are order-sensitive: 1 minus the sum 2..16, 135, is -134.
  run({
      {"\"1\"+1", "2"},
      {"\"1,000\"+1", "1001"},
      {"\"abc\"+1", "#VALUE!"},
      {"\"\"+1", "#VALUE!"},
      {"A5+1", "1"},
      {"TRUE+TRUE", "2"},
      {"1/0", "#DIV/0!"},
      {"0^0", "#NUM!"},
      {"0^-1", "#DIV/0!"},
      {"(-8)^(1/3)", "#NUM!"},
      {"1E+308*10", "#NUM!"},
      {"#N/A+#DIV/0!", "#N/A"},
      {"#DIV/0!=#N/A", "#DIV/0!"},
      {"\"a\"=\"A\"", "TRUE"},
      {"A5=0", "TRUE"},
      {"A5=\"\"", "TRUE"},
      {"1=\"1\"", "FALSE"},
      {"{1,2,3}+{10;20}", "{11,12,13;21,22,23}"},
      {"{1,2,3}+{10,20}", "{11,22,#N/A}"},
      {"{1;2}*{1,2;3,4;5,6}", "{1,2;6,8;#N/A,#N/A}"},
      {"B1:B3*2", "{20;40;60}"},
      {"(A1,B1)+1", "#VALUE!"},
      {"-\"abc\"", "#VALUE!"},
      {"+\"abc\"", "\"abc\""},
      {"50%", "0.5"},
      {"-{1,\"2\",TRUE}", "{-1,-2,-1}"},
      {"@A1:A10", "7", 6},
      {"@A1:A10", "#VALUE!", 19},
      {"@B3:F3", "(empty)", 0, 3},
      {"@{7,8}", "7"},
      {"A1#", "#REF!"},
      {"ROWS(A1:B2 B2:C3)", "1"},
      {"A1:B2 B2:C3", "20"},
      {"A1:A2 C1:C2", "#NULL!"},
      {"ROWS((A1,C1):B5)", "5"},
      {"A1:INDIRECT(\"Sheet2!B2\")", "#VALUE!"},
      {"1&\"a\"&TRUE", "\"1aTRUE\""},
      // Left-nested chains of 15, 16, 17 and 19 operators, taken in order.
      {"1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "-134"},
      {"1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16-17", "-151"},
      {"1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16-17-18", "-169"},
      {"1&2&3&4&5&6&7&8&9&10&11&12&13&14&15&16&17&18&19&20", "\"1234567891011121314151617181920\""},
  });
}

TEST(EvalCore, JoinLimit) {
  Workbook wb = make_book();
  // The trees are built directly, so no formula text of this length has to be parsed. Two texts of
  // 65,534 characters join to 131,068, which is still a text. One character more, 131,069, must
  // give #VALUE!, so the two cases sit on both sides of the limit.
  std::string a(65'534, 'a');
  BookHost host(wb);
  auto lhs = Expr::text(a);
  auto ok = Expr::binary(quarn_formula::BinOp::Concat, lhs, Expr::text(a));
  EXPECT_TRUE(evaluate_value(host, 0, 0, 0, ok).is_text());
  auto bad = Expr::binary(quarn_formula::BinOp::Concat, lhs, Expr::text(a + "b"));
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, bad)), "#VALUE!");
}

// An array result is bounded in the text it newly holds as well as in its
// cells: a million long texts, each made anew, are refused once the texts
// pass the budget (before they take the memory), by every way of building
// an array; copies of one text cost nothing, so many of them are fine.
TEST(EvalCore, ArrayResultsAreBoundedInTheirTextBytes) {
  // ROWS keeps the rendering short when an array is accepted and passes the error on when it is
  // not. The budget is pinned between two sizes: 1,000 new texts of about 1,000 bytes, near 1 MB,
  // are fine, while 10,000 of 32,000 bytes, 320 MB, are refused. These texts begin with "=" where
  // the other tables leave it out, and both forms are accepted.
  run({
      {R"(=ROWS(MAKEARRAY(1048576,1,LAMBDA(r,c,REPT("x",32767)))))", "#NUM!"},
      {R"(=ROWS(SEQUENCE(1000000)&REPT("a",32000)))", "#NUM!"},
      {R"(=ROWS(REPT("a",32000)&SEQUENCE(1,1000000)))", "#NUM!"},
      {R"(=ROWS(SEQUENCE(10000)&SEQUENCE(10000,1,1,0)&REPT("b",32000)))", "#NUM!"},
      {R"(=ROWS(REPT("c",SEQUENCE(10000)*0+32000)))", "#NUM!"},
      {R"(=ROWS(SCAN("",SEQUENCE(10000),LAMBDA(a,v,REPT("f",32767)))))", "#NUM!"},
      // 10,000 copies of one text would be 327 MB as texts of their own.
      {R"(=ROWS(LET(x,REPT("x",32767),IF(SEQUENCE(10000),x))))", "10000"},
      {R"(=ROWS(SEQUENCE(1000)&REPT("a",1000)))", "1000"},
  });
}

TEST(EvalCore, SpecialForms) {
  // A missing argument and an empty one differ: IF(FALSE,5) gives FALSE, but IF(FALSE,5,) gives 0.
  // CHOOSE cuts its index down, so 2.9 picks the second value. SWITCH compares without converting,
  // so "1" does not match 1. It passes over an error among the values to match, while an error in
  // the value being looked for is the result.
  run({
      {"IF(TRUE)", "TRUE"},
      {"IF(FALSE)", "FALSE"},
      {"IF(TRUE,,5)", "0"},
      {"IF(FALSE,5,)", "0"},
      {"IF(FALSE,5)", "FALSE"},
      {"IF({1,0},1,2)", "{1,2}"},
      {"IF(\"abc\",1,2)", "#VALUE!"},
      {"IF(#DIV/0!,1,2)", "#DIV/0!"},
      {"IF(TRUE,A1:A2,B1)", "{1;\"x\"}"},
      {"IFS(FALSE,1)", "#N/A"},
      {"IFS(1,\"a\",2)", "#VALUE!"},
      {"IFS(FALSE,1,TRUE,2)", "2"},
      {"CHOOSE(2.9,\"a\",\"b\",\"c\")", "\"b\""},
      {"CHOOSE(0,\"a\")", "#VALUE!"},
      {"CHOOSE(3,\"a\",\"b\")", "#VALUE!"},
      {"SWITCH(2,1,\"one\",2,\"two\")", "\"two\""},
      {"SWITCH(3,1,\"one\",\"other\")", "\"other\""},
      {"SWITCH(3,1,\"one\")", "#N/A"},
      {"SWITCH(1,#N/A,\"e\",1,\"one\")", "\"one\""},
      {"SWITCH(#N/A,1,2)", "#N/A"},
      {"SWITCH(\"1\",1,\"x\",\"y\")", "\"y\""},
      {"INDIRECT(\"A1\")", "1"},
      {"INDIRECT(\"R1C1\",FALSE)", "1"},
      {"INDIRECT(\"A1\",FALSE)", "#REF!"},
      {"INDIRECT(\"1+1\")", "#REF!"},
      {"INDIRECT(\"\")", "#REF!"},
      {"ISREF(A1)", "TRUE"},
      {"ISREF(1)", "FALSE"},
      {"ISREF()", "FALSE"},
      {"AREAS((A1,B2:C3))", "2"},
      {"AREAS(1)", "#VALUE!"},
      {"FORMULATEXT(C1)", "\"=1+1\""},
      {"FORMULATEXT(A1)", "#N/A"},
      {"ISFORMULA(1)", "#N/A"},
      {"ISFORMULA(C1)", "TRUE"},
      {"IF()", "#VALUE!"},
      {"FOO(1)", "#NAME?"},
      {"DOUBLE(4)", "8"},
      {"FIVE(1)", "#NAME?"},
  });
}

TEST(EvalCore, IndirectTakesBareSheetNames) {
  // Sheets whose names a formula must quote: INDIRECT takes them bare where
  // the text can mean nothing else.
  Workbook wb;
  // Each sheet is appended behind the one a new workbook starts with, so its index is the count
  // less one. All get the same two numbers, 5334 and 6, so a whole column sums to 5340.
  for (const char* name : {"1月", "月次", "2024", "Q.1"}) {
    wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::sheet::Sheet(name)));
    auto* s = wb.sheet_mut(wb.sheet_count() - 1);
    s->set_value(0, 0, Value::number(5334));
    s->set_value(1, 0, Value::number(6));
  }
  // The first sheet is left empty, which makes SUM(INDIRECT("1:1")) 0. The case with ROW builds
  // the sheet name by calculation: ROW of row 1 is 1, joined with the rest it becomes the text
  // "1月!A:A", and the sum is again 5340.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INDIRECT(\"1月!A1\")", "5334"},
      {"SUM(INDIRECT(\"1月!A:A\"))", "5340"},
      {"SUM(INDIRECT(\"1月!$A$1:A2\"))", "5340"},
      {"SUM(INDIRECT(\"1:1\"))", "0"},
      {"INDIRECT(\"月次!A2\")", "6"},
      {"INDIRECT(\"2024!A1\")", "5334"},
      {"INDIRECT(\"Q.1!A2\")", "6"},
      {"INDIRECT(\"'1月'!A2\")", "6"},
      {"SUM(INDIRECT(ROW(INDIRECT(\"1:1\"))&\"月!A:A\"))", "5340"},
      // Nothing else is read into the text: a sheet that is absent, a name
      // with a space or an operator in it, or more than a reference after "!".
      {"INDIRECT(\"3月!A1\")", "#REF!"},
      {"INDIRECT(\"1 月!A1\")", "#REF!"},
      {"INDIRECT(\"1-月!A1\")", "#REF!"},
      {"INDIRECT(\"1月!A1+1\")", "#REF!"},
      {"INDIRECT(\"1月!A1!B1\")", "#REF!"},
      {"INDIRECT(\"!A1\")", "#REF!"},
  };
  // The formulas are asked in F6 of the empty first sheet, outside the row 1 that "1:1" reads
  // there.
  for (const auto& [formula, want] : cases) EXPECT_EQ(eval_text(wb, formula, 0, 5, 5), want) << formula;
}

TEST(EvalCore, NamesIntoAnotherWorkbookWithoutItsSheet) {
  Workbook wb = make_book();
  // The [1] prefix points into another workbook, and this one has neither such a link nor a
  // Sheet4. The result must be #REF! in each position tried: as the name's whole definition,
  // quoted, inside SUM, and as an operand.
  wb.names.push_back({"BARE", std::nullopt, "[1]Sheet4!$A$1", "", false});
  wb.names.push_back({"QUOTED", std::nullopt, "'[1]Sheet4'!$A$1", "", false});
  wb.names.push_back({"BARESUM", std::nullopt, "SUM([1]Sheet4!$A$1:$B$2)", "", false});
  for (const char* f : {"BARE", "QUOTED", "BARESUM", "BARE+1"}) EXPECT_EQ(eval_text(wb, f), "#REF!") << f;
}

TEST(EvalCore, CriteriaRangesThatAreErrorsGiveThem) {
  // The error comes back whether it stands in the range tested, in the range summed or in a later
  // pair of COUNTIFS, and it is not treated as a range without matches, which would give 0. The
  // last case shows an ordinary range for contrast: 1 and 3 pass ">0" and the text between them
  // does not, so the sum is 4.
  run({
      {"SUMIF(#REF!,1)", "#REF!"},
      {"COUNTIF(INDIRECT(\"nosuch!A1:A2\"),1)", "#REF!"},
      {"SUMIF(INDIRECT(\"nosuch!A1:A2\"),1,B1:B2)", "#REF!"},
      {"SUMIF(A1:A3,1,INDIRECT(\"nosuch!A1\"))", "#REF!"},
      {"AVERAGEIF(INDIRECT(\"nosuch!A1:A2\"),1)", "#REF!"},
      {"SUMIFS(B1:B3,INDIRECT(\"nosuch!A1:A3\"),1)", "#REF!"},
      {"COUNTIFS(A1:A3,1,Sheet4!A1:A3,1)", "#REF!"},
      {"MAXIFS(#N/A,A1:A3,1)", "#N/A"},
      // A cell holding an error is still a range of one cell.
      {"COUNTIF(A2,1)", "0"},
      {"SUMIF(A1:A3,\">0\")", "4"},
  });
}

// The paths that hand special forms to their registry rows.
TEST(EvalCore, SpecialFormsThroughTheirRows) {
  // An array index makes CHOOSE work element by element and broadcast its choices. In
  // CHOOSE({2;3},"a","b",B1:B3) the first row takes "b", the second takes row 2 of B1:B3, 20, and
  // the third lies outside the index and is #N/A. XLOOKUP over cells returns a reference, so it
  // can be an end of a range: XLOOKUP(1,A1:A3,B1:B3):B3 is B1:B3, which sums to 60.
  run({
      {"CHOOSE({1,2},\"a\",\"b\")", "{\"a\",\"b\"}"},
      {"CHOOSE({2;3},\"a\",\"b\",B1:B3)", "{\"b\";20;#N/A}"},
      {"XLOOKUP(3,A1:A3,B1:B3)", "30"},
      {"XLOOKUP(\"X\",A1:A3,B1:B3)", "20"},
      {"ISREF(XLOOKUP(1,A1:A3,B1:B3))", "TRUE"},
      {"SUM(XLOOKUP(1,A1:A3,B1:B3):B3)", "60"},
      {"XLOOKUP(9,A1:A3,B1:B3,\"none\")", "\"none\""},
      {"XLOOKUP(9,A1:A3,B1:B3)", "#N/A"},
      {"XLOOKUP(9,A1:A3,B1:B3,)", "#N/A"},
      {"XLOOKUP(2,A1:A3,B1:B3,,1)", "30"},
      {"XLOOKUP(2,A1:A3,B1:B3,,,3)", "#VALUE!"},
      {"XLOOKUP(2,{1;2},{10;20})", "20"},
      {"XLOOKUP(10,B1:B3,A1:A3)", "1"},
      {"XMATCH(30,B1:B3)", "3"},
      {"VLOOKUP(3,A1:B3,2,FALSE)", "30"},
      {"INDEX(A1:B3,2,2)", "20"},
  });
}

TEST(EvalCore, LambdasAndHigherOrder) {
  // A call with empty parentheses passes one omitted argument, so LAMBDA(x,x)() works, while two
  // parameters given one argument are #VALUE!. A lambda left uncalled as the final result is
  // #CALC!, as is an array returned for a single element of MAP. SCAN goes row by row: {1,2;3,4}
  // accumulates to {1,3;6,10}. MAKEARRAY(5000,5000,...) asks for 25,000,000 cells and is refused
  // with #VALUE!, where too much text gives #NUM!.
  run({
      {"LET(x,2,y,x*3,y+1)", "7"},
      {"LET(x,1)", "#VALUE!"},
      {"LET(1,2,3)", "#VALUE!"},
      {"LAMBDA(x,x+1)(2)", "3"},
      {"LAMBDA(x,y,x+y)(1)", "#VALUE!"},
      {"LAMBDA(x,x)()", "(empty)"},
      {"LAMBDA(x,ISOMITTED(x))()", "TRUE"},
      {"LAMBDA(x,y,ISOMITTED(y))(1,)", "TRUE"},
      {"LAMBDA(x,ISOMITTED(x))(A5)", "FALSE"},
      {"LAMBDA([x],1)(2)", "1"},
      {"LET(a,10,f,LAMBDA(x,x+a),LET(a,1,f(1)))", "11"},
      {"FACT(5)", "120"},
      {"FACT(200)", "#NUM!"},
      {"LAMBDA(x,x)", "#CALC!"},
      {"MAP({1,2,3},LAMBDA(v,v*2))", "{2,4,6}"},
      {"MAP({1;2},{10,20},LAMBDA(a,b,a+b))", "{11,21;12,22}"},
      {"MAP({1,2,3},{1,2},LAMBDA(a,b,a+b))", "{2,4,#N/A}"},
      {"MAP({1,2},LAMBDA(a,b,a))", "#VALUE!"},
      {"MAP({1,2},LAMBDA(v,{1,2}))", "#CALC!"},
      {"REDUCE(0,{1,2,3},LAMBDA(a,v,a+v))", "6"},
      {"SCAN(0,{1,2;3,4},LAMBDA(a,v,a+v))", "{1,3;6,10}"},
      {"BYROW({1,2;3,4},LAMBDA(r,ROWS(r)+COLUMNS(r)))", "{3;3}"},
      {"BYCOL({1,2;3,4},LAMBDA(c,INDEX(c,2)))", "{3,4}"},
      {"MAKEARRAY(2,3,LAMBDA(r,c,r*10+c))", "{11,12,13;21,22,23}"},
      {"MAKEARRAY(0,3,LAMBDA(r,c,1))", "#VALUE!"},
      {"MAKEARRAY(5000,5000,LAMBDA(r,c,1))", "#VALUE!"},
      {"BYROW(A1:B2,5)", "#VALUE!"},
  });
}

// Each lambda call sees what its lambda captured and its own parameters,
// never its caller's bindings; its arguments are read in the caller's; a
// binding hides a LAMBDA name of the same spelling, even one called before
// in the same formula.
TEST(EvalCore, LambdaCallScopes) {
  // In the first case the argument x is read as the caller's 1 before the parameter x becomes 10,
  // giving 11. In the second, f was made where z was unknown, and the caller's z must not leak in.
  // Parameter names match without regard to case, beyond ASCII too: the escaped bytes are é and É.
  // In the last case the same spelling means the workbook's lambda first, 2, and the local one
  // afterwards, 101, so a remembered lookup would show.
  run({
      {"LET(x,1,LAMBDA(x,y,x+y)(10,x))", "11"},
      {"LET(f,LAMBDA(v,v+z),LET(z,5,f(1)))", "#NAME?"},
      {"LET(n,100,FACT(3)+n)", "106"},
      {"LAMBDA(a,LAMBDA(b,a+b))(1)(2)", "3"},
      {"LAMBDA(x,LAMBDA(y,ISOMITTED(x))(1))()", "TRUE"},
      {"LAMBDA(k,MAP({1,2},LAMBDA(v,v*k)))(3)", "{3,6}"},
      {"LAMBDA(a,b,c,a*100+b*10+c)(1,2,3)", "123"},
      {"LAMBDA(a,b,c,ISOMITTED(b))(1,,3)", "TRUE"},
      {"LAMBDA(a,b,c,d,e,a+b+c+d+e)(1,2,3,4,5)", "15"},
      {"LAMBDA(Xy,xY+1)(1)", "2"},
      {"LAMBDA(\xC3\xA9,\xC3\x89*2)(4)", "8"},
      {"REDUCE(0,{1,2,3},LAMBDA(a,v,a+DOUBLE(v)))", "12"},
      {"LET(DOUBLE,LAMBDA(x,x+100),DOUBLE(1))", "101"},
      {"DOUBLE(1)+LET(DOUBLE,LAMBDA(x,x+100),DOUBLE(1))", "103"},
  });
}

TEST(EvalCore, ReferenceFunctions) {
  // INDEX over cells returns a reference, which ROW and COLUMN can ask about, and 0 stands for a
  // whole row or column. A block with several rows and columns needs both indices, while a single
  // row or column takes one. A negative height in OFFSET extends upward: from B2, -2 covers rows 1
  // and 2. SHEETS counts the areas of a list, not distinct sheets, so naming Sheet1 twice beside
  // Sheet2 gives 3.
  run({
      {"ROW(INDEX(A1:C3,2,3))&COLUMN(INDEX(A1:C3,2,3))", "\"23\""},
      {"ROWS(INDEX(A1:C3,0,2))", "3"},
      {"INDEX(A1:C3,2)", "#REF!"},
      {"COLUMN(INDEX(A1:C1,2))", "2"},
      {"INDEX(A1:A3,2)", "\"x\""},
      {"INDEX(A1:C3,4,1)", "#REF!"},
      {"INDEX(A1:C3,-1,1)", "#VALUE!"},
      {"COLUMN(INDEX((A1:B2,D1:E2),1,1,2))", "4"},
      {"INDEX((A1:B2,D1:E2),1,1,3)", "#REF!"},
      {"INDEX({1,2;3,4},2,1)", "3"},
      {"INDEX({1,2,3},2)", "2"},
      {"INDEX({1,2;3,4},0,2)", "{2;4}"},
      {"INDEX(5,1,1)", "5"},
      {"INDEX(5,2)", "#REF!"},
      // An array or a value is one area.
      {"INDEX({1,2,3},1,0,2)", "#REF!"},
      {"INDEX(5,1,1,2)", "#REF!"},
      {"INDEX({1,2,3},1,2,1)", "2"},
      {"INDEX(A1:C3,{1,2},1)", "{1,\"x\"}"},
      {"INDEX(A1:C3,{1;2},0)", "{#CALC!;#CALC!}"},
      {"ROW(OFFSET(B2,1,1))&COLUMN(OFFSET(B2,1,1))", "\"33\""},
      {"ROWS(OFFSET(B2,-1,-1,2,2))", "2"},
      {"ROW(OFFSET(B2,0,0,-2,1))", "{1;2}"},
      {"OFFSET(A1,-1,0)", "#REF!"},
      {"OFFSET(A1,0,0,0,1)", "#REF!"},
      {"IFERROR(1/0,5)", "5"},
      {"IFERROR({1,#N/A},0)", "{1,0}"},
      {"IFNA(#DIV/0!,0)", "#DIV/0!"},
      {"ROW()", "5", 4, 2},
      {"ROW(B2:B4)", "{2;3;4}"},
      {"ROW(A:A)", "{1;2;3;4;5;6;7}"},
      {"COLUMN(B2:D2)", "{2,3,4}"},
      {"ROWS({1,2;3,4})", "2"},
      {"ROWS(5)", "1"},
      {"ROWS((A1,B1))", "#REF!"},
      {"SHEET()", "3", 0, 0, 2},
      {"SHEET(\"sheet2\")", "2"},
      {"SHEET(1)", "#N/A"},
      {"SHEETS(Sheet1:Sheet3!A1)", "3"},
      {"SHEETS((Sheet1!A1,Sheet2!A1,Sheet1!B1))", "3"},
      {"SUBTOTAL(12,A1:A3)", "#VALUE!"},
      {"SUBTOTAL(0,A1:A3)", "#VALUE!"},
      {"AGGREGATE(109,0,A1:A3)", "#VALUE!"},
      {"SUBTOTAL(9,B1:B3)", "60"},
      {"SUBTOTAL(1,A1:A3)", "2"},
      {"SUBTOTAL(109,B1:B3,A1)", "61"},
      {"AGGREGATE(14,6,B1:B3,2)", "20"},
      {"AGGREGATE(4,0,(A1:A3,B1:B3))", "30"},
  });
}

// An array value takes its fallback element by element, the shapes
// broadcast (#N/A outside a shape); a single value takes the fallback whole.
TEST(EvalCore, IfErrorTakesTheFallbackElementByElement) {
  // The result takes the joint shape: three rows against a fallback of two columns give 3 by 2. In
  // the second case row 2 takes 20 from the fallback, row 3 has a value and keeps it, and row 4 is
  // an error with no fallback row left, so it is #N/A. IFNA replaces #N/A alone and repeats the
  // other errors across the widened columns.
  run({
      {"IFERROR({1;0;2}/{0;0;0},{7,8})", "{7,8;7,8;7,8}"},
      {"IFERROR({1;#N/A;3;#DIV/0!},{10;20})", "{1;20;3;#N/A}"},
      {"IFERROR({1,#N/A;#NUM!,4},{5,6;7,8})", "{1,6;7,4}"},
      {"IFERROR(A1:A3*1,B1:B3)", "{1;20;3}"},
      {"IFERROR({#N/A;2},5)", "{5;2}"},
      {"IFNA({#N/A;#DIV/0!},{5,6})", "{5,6;#DIV/0!,#DIV/0!}"},
      {"IFERROR(#N/A,{1;2})", "{1;2}"},
      {"IFERROR(7,{1;2})", "7"},
  });
}

TEST(EvalCore, TrimAndCell) {
  Workbook wb = make_book();
  // The values go to B3:B5 of Sheet3, so TRIMRANGE(A1:C10) there comes down to that block. The
  // second and third arguments say which sides to trim for rows and for columns: with 2,0 only the
  // trailing rows go, leaving 5 rows of 3 columns, "53". With 1 only the leading ones go, so
  // B1:B100 keeps 98 rows.
  auto* s3 = wb.sheet_mut(2);
  for (uint32_t r = 2; r <= 4; ++r) s3->set_value(r, 1, Value::number(r));  // B3:B5
  run({});
  std::vector<Case> cases = {
      {"ROW(TRIMRANGE(A1:C10))", "{3;4;5}", 0, 0, 2},
      {"COLUMN(TRIMRANGE(A1:C10))", "2", 0, 0, 2},
      {"ROWS(TRIMRANGE(A1:C10,2,0))&COLUMNS(TRIMRANGE(A1:C10,2,0))", "\"53\"", 0, 0, 2},
      {"ROWS(TRIMRANGE(A1:C10,0,0))", "10", 0, 0, 2},
      {"TRIMRANGE(A1:C10,4)", "#VALUE!", 0, 0, 2},
      {"TRIMRANGE(Z1:Z9)", "#CALC!", 0, 0, 2},
      {"ROWS(TRIMRANGE(A:A))", "7"},
      {"ROWS(TRIMRANGE(B1:B100,1,0))", "98", 0, 0, 2},
      {"TRIMRANGE(5)", "5"},
      {"TRIMRANGE(#N/A)", "#N/A"},
      {"TRIMRANGE({\"\",1})", "{\"\",1}"},
      {"CELL(\"row\")", "5", 4, 2},
      {"CELL(\"ROW\")", "5", 4, 2},
      {"CELL(\"address\",Sheet2!B3)", "\"$B$3\""},
      {"CELL(\"type\",A5)", "\"b\""},
      {"CELL(\"type\",A2)", "\"l\""},
      {"CELL(\"type\",A1)", "\"v\""},
      {"CELL(\"width\")", "8"},
      {"CELL(\"color\")", "0"},
      {"CELL(\"format\")", "\"G\""},
      {"CELL(\"filename\")", "\"\""},
      {"CELL(\"bogus\")", "#VALUE!"},
      {"CELL(\"row\",1)", "#VALUE!"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_text(wb, c.formula, c.sheet, c.row, c.col), c.expected) << c.formula;
  // The path is set after the table because the case there expects an empty filename for a
  // workbook without one. The result is the directory, the file name in brackets and the sheet
  // name, and a path without a directory starts straight at the bracket.
  wb.source_path = std::filesystem::path("/data/book.xlsx");
  EXPECT_EQ(eval_text(wb, "CELL(\"filename\")"), "\"/data/[book.xlsx]Sheet1\"");
  wb.source_path = std::filesystem::path("book.xlsx");
  EXPECT_EQ(eval_text(wb, "CELL(\"filename\")"), "\"[book.xlsx]Sheet1\"");
}

TEST(EvalFormat, CellFormatCodes) {
  using quarn_calc::eval::format::cell_format_code;
  const std::pair<const char*, const char*> cases[] = {
      {"General", "G"}, {"0.00%", "P2"},      {"0.00E+00", "S2"}, {"\"$\"#,##0.00", "C2"}, {"yyyy-mm-dd", "D1"},
      {"h:mm", "D9"},   {"#,##0", ",0"},      {"0.000", "F3"},    {"mm:ss", "F0"},         {"", "F0"},
  };
  for (auto [f, want] : cases) EXPECT_EQ(cell_format_code(f), want) << f;
  // Only the 0 after the point is counted, not the optional digit "#".
  EXPECT_EQ(quarn_calc::eval::format::decimals("#,##0.0#"), 1u);
}

TEST(EvalFormat, R1C1ToA1) {
  using quarn_calc::eval::format::r1c1_to_a1;
  // The result has two levels. An empty outer one means the text is a row and column reference
  // that leaves the sheet, shown as #REF!. An empty inner one means the text is not in this
  // notation, shown as "none". Rows and columns passed in are the zero-based cell that relative
  // parts count from, so R[1]C[-1] from C5 is B6.
  auto show = [](std::string_view t, uint32_t r, uint32_t c) -> std::string {
    auto x = r1c1_to_a1(t, r, c);
    if (!x) return "#REF!";
    return *x ? **x : "none";
  };
  EXPECT_EQ(show("R1C1", 0, 0), "$A$1");
  EXPECT_EQ(show("R[1]C[-1]", 4, 2), "B6");
  EXPECT_EQ(show("RC", 4, 2), "C5");
  EXPECT_EQ(show("R0C1", 0, 0), "#REF!");
  EXPECT_EQ(show("R[-5]C", 2, 0), "#REF!");
  EXPECT_EQ(show("Sheet2!R2C3:R4C5", 0, 0), "Sheet2!$C$2:$E$4");
  EXPECT_EQ(show("A1", 0, 0), "none");
  EXPECT_EQ(show("R[]C", 0, 0), "none");
  // Numbers too long to be read make the text no reference at all, while the ten-digit offset
  // after it is read and then found to be outside the sheet. The two outcomes must stay apart, as
  // the caller can tell them apart.
  EXPECT_EQ(show("R[99999999999999999999]C", 0, 0), "none");
  EXPECT_EQ(show("R[9999999999]C", 0, 0), "#REF!");
  EXPECT_EQ(show("R99999999999C1", 0, 0), "none");
}

TEST(EvalSpecial, NamesAndPrecedents) {
  using namespace quarn_calc::eval::special;
  // is_special takes upper case only, so a name has to be folded before it is asked, while
  // is_known_function accepts lower case as well. XLOOKUP is not special even though it can return
  // a reference.
  EXPECT_TRUE(is_special("IF"));
  EXPECT_TRUE(is_special("ISOMITTED"));
  EXPECT_FALSE(is_special("XLOOKUP"));
  EXPECT_FALSE(is_special("if"));
  EXPECT_TRUE(is_known_function("trimrange"));
  // The count is pinned, so adding or removing a special form means changing this number as well.
  EXPECT_EQ(std::size(kSpecialForms), 33u);
  Workbook wb = make_book();
  auto prec = [&](std::string_view text) {
    return precedents(wb, 0, {}, *quarn_formula::parser::parse_top(text, false, false));
  };
  auto p = prec("Sheet1:Sheet3!A1+B2");
  // A span of sheets gives one area per sheet, in sheet order: three for Sheet1:Sheet3!A1 and one
  // for B2.
  ASSERT_EQ(p.areas.size(), 4u);
  EXPECT_EQ(p.areas[2].sheet, 2u);
  EXPECT_FALSE(p.is_volatile);
  EXPECT_TRUE(prec("NOPE(1)").is_volatile);
  EXPECT_TRUE(prec("OFFSET(A1,1,1)").is_volatile);
  auto s = prec("SUMIF(A1:A3,\">0\",B1)");
  // The sum range comes first and in the size really read: B1 is stretched to the three rows of
  // A1:A3 and becomes B1:B3. Listing B1 alone would miss a change in B2 or B3, which the sum
  // depends on.
  ASSERT_EQ(s.areas.size(), 3u);
  EXPECT_EQ(s.areas[0].range, quarn_core::RangeRef::make({0, 1}, {2, 1}));
  // A name as the sum range cannot be stretched from the tree alone, so the formula is treated as
  // volatile. A plain 5 is no reference, and nothing has to be stretched.
  EXPECT_TRUE(prec("SUMIF(A1:A3,\">0\",FIVE)").is_volatile);
  EXPECT_FALSE(prec("SUMIF(A1:A3,\">0\",5)").is_volatile);
  auto r = prec("A1:INDEX(B1:B9,3)");
  ASSERT_EQ(r.areas.size(), 3u);
  // The end of the range is known only after INDEX is evaluated, so the area covers the largest
  // rectangle it could be, A1:B9.
  EXPECT_EQ(r.areas[0].range, quarn_core::RangeRef::make({0, 0}, {8, 1}));
  // The stretched range is cut at the last row: 100 rows from 1048570 would reach 1048669, but the
  // last row index is 1048575. The width of 2 fits and gives columns 0 and 1.
  EXPECT_EQ(resized_sum_range(quarn_core::RangeRef::make({1048570, 0}, {1048570, 0}), 100, 2),
            quarn_core::RangeRef::make({1048570, 0}, {1048575, 1}));
}

// One Precedents serving formula after formula, as a graph build uses it,
// finds what a fresh one finds, while its memo of called names fills up
// and is replaced.
TEST(EvalSpecial, ReusedPrecedentsMatchFreshOnes) {
  using namespace quarn_calc::eval::special;
  const Workbook wb = make_book();
  const char* const texts[] = {
      "SUM(A1:A3)",       "RAND()",           "NOW()+A1",          "OFFSET(A1,1,1)",         "INDIRECT(\"A1\")",
      "FIVE(2)",          "NOPE(1)+B1",       "XLOOKUP(1,A1:A3,B1:B3)", "SUMIF(A1:A3,\">0\",B1)",
      "AVERAGEIF(A1:A3,1,FIVE)", "IF(A1,B1,C1)", "MAX(A1,B2)",      "MIN(C1)",                "COUNT(A1:B2)",
      "VLOOKUP(A1,A1:B3,2,FALSE)", "INDEX(A1:B3,1,1)", "LEN(A2)",    "UPPER(A2)",              "LOWER(A2)",
      "ABS(A1)",          "ROUND(A1,1)",      "TODAY()",           "CELL(\"row\",A1)",       "INFO(\"x\")",
      "RANDBETWEEN(1,2)", "LET(x,A1,x)",      "LAMBDA(x,x)(A1)",   "SUM(T[Qty])+MOD(A1,2)"};
  // Kept outside both loops so that the second and third rounds ask with whatever the earlier
  // formulas left behind.
  Precedents shared;
  for (int round = 0; round < 3; ++round)
    for (const char* text : texts) {
      const auto e = *quarn_formula::parser::parse_top(text, false, false);
      const Precedents fresh = precedents(wb, 0, {}, e);
      // The call must replace the areas and flags of the formula before it. If it added to them,
      // the size check below would fail at the second text, and a volatile flag left from RAND()
      // would show at the next plain formula.
      precedents_into(wb, 0, {}, e, shared);
      ASSERT_EQ(shared.areas.size(), fresh.areas.size()) << text;
      for (std::size_t i = 0; i < fresh.areas.size(); ++i) {
        EXPECT_EQ(shared.areas[i].sheet, fresh.areas[i].sheet) << text;
        EXPECT_EQ(shared.areas[i].range, fresh.areas[i].range) << text;
      }
      EXPECT_EQ(shared.is_volatile, fresh.is_volatile) << text;
      EXPECT_EQ(shared.reads_names, fresh.reads_names) << text;
    }
  // The loop proves only that both ways agree. This makes sure the agreed answer for RAND() is the
  // right one.
  EXPECT_TRUE(precedents(wb, 0, {}, *quarn_formula::parser::parse_top("RAND()", false, false)).is_volatile);
}

// A filled formula's precedents, found from its run's tree and its
// distance (the tree's references gathered once, for one run after
// another), are those of the tree moved by that distance: plain trees and
// those with names, tables, sum ranges and built ranges alike, in random
// order at random distances.
TEST(EvalSpecial, MovedPrecedentsMatchTheMovedTree) {
  using namespace quarn_calc::eval::special;
  const Workbook wb = make_book();
  const char* const texts[] = {"A1+1",          "$A$1+B2*C$3",         "SUM(A1:B9)+$D4",   "Sheet2!B3-Sheet1:Sheet3!C4",
                               "A:A+3:3",       "RAND()+A2",           "OFFSET(A1,1,1)",   "REL+B2",
                               "FIVE*C3",       "SUM(T[Qty])+A1",      "SUMIF(A1:A3,\">0\",B1)",
                               "A1:INDEX(B1:B9,3)", "NOPE(A1)",        "IF(A1,B$2,$C3)",   "Sheet3!E2:F3"};
  std::vector<quarn_formula::Expr> trees;
  for (const char* text : texts) trees.push_back(*quarn_formula::parser::parse_top(text, false, false));
  // The engine's output is fixed by the C++ standard for a given seed, while that of the library's
  // distributions is not. Taking remainders by hand keeps the cases the same on each platform.
  std::mt19937 rng(20261218);
  Precedents shared;
  for (int i = 0; i < 2000; ++i) {
    const std::size_t k = rng() % trees.size();
    const std::int64_t rows = rng() % 300, cols = rng() % 30;
    // The run is taken to start at row index 10, column index 3, and the formula's own cell moves
    // with the distance. Both computations get this same cell, since relative names such as REL
    // are read from it and not from the shifted tree.
    const quarn_core::CellRef at{static_cast<std::uint32_t>(10 + rows), static_cast<std::uint32_t>(3 + cols)};
    moved_precedents_into(wb, 0, at, trees[k], rows, cols, shared);
    // The expected side takes the long way: it shifts the tree's relative references first and
    // then gathers the precedents afresh. A fixed part such as $A$1 must stay where it is on both
    // sides.
    const Precedents want = precedents(wb, 0, at, quarn_formula::adjust::shift_relative(trees[k], rows, cols));
    ASSERT_EQ(shared.areas.size(), want.areas.size()) << texts[k] << " by " << rows << "," << cols;
    for (std::size_t a = 0; a < want.areas.size(); ++a) {
      EXPECT_EQ(shared.areas[a].sheet, want.areas[a].sheet) << texts[k];
      EXPECT_EQ(shared.areas[a].range, want.areas[a].range) << texts[k] << " by " << rows << "," << cols;
    }
    EXPECT_EQ(shared.is_volatile, want.is_volatile) << texts[k];
    EXPECT_EQ(shared.reads_names, want.reads_names) << texts[k];
  }
}

// Names and structured references add the cells they stand for.
TEST(EvalSpecial, PrecedentsThroughNamesAndTables) {
  using namespace quarn_calc::eval::special;
  using quarn_core::RangeRef;
  Workbook wb = make_book();
  // The names build on each other: M goes through N, DOUBLED uses M twice, and LOOP1 and LOOP2
  // refer to one another. Following them must end at the cycle and still report the cell met on
  // the way, $C$9.
  wb.names.push_back({"N", std::nullopt, "Sheet2!$B$3", "", false});
  wb.names.push_back({"M", std::nullopt, "N*2+Sheet3!A1", "", false});
  wb.names.push_back({"LOOP1", std::nullopt, "LOOP2+Sheet1!$C$9", "", false});
  wb.names.push_back({"LOOP2", std::nullopt, "LOOP1", "", false});
  wb.names.push_back({"MOVING", std::nullopt, "OFFSET(Sheet1!$A$1,1,1)", "", false});
  wb.names.push_back({"DOUBLED", std::nullopt, "M+M", "", false});
  auto prec = [&](std::string_view text, std::size_t sheet = 0, quarn_core::CellRef at = {}) {
    return precedents(wb, sheet, at, *quarn_formula::parser::parse_top(text, false, false));
  };
  const auto areas = [](const Precedents& p) {
    std::vector<std::pair<std::size_t, RangeRef>> out;
    for (const auto& a : p.areas) out.emplace_back(a.sheet, a.range);
    return out;
  };
  using Want = std::vector<std::pair<std::size_t, RangeRef>>;
  const RangeRef b3 = RangeRef::make({2, 1}, {2, 1});
  const RangeRef a1 = RangeRef::make({0, 0}, {0, 0});
  struct NameCase {
    const char* text;
    Want want;
  } cases[] = {
      {"N*10", {{1, b3}}},
      {"M", {{1, b3}, {2, a1}}},          // a name through a name
      {"DOUBLED+M", {{1, b3}, {2, a1}, {1, b3}, {2, a1}}},
      {"LOOP1", {{0, RangeRef::make({8, 2}, {8, 2})}}},  // a cycle of names ends
      {"FIVE+NOPE", {}},
      {"T", {{2, RangeRef::make({1, 4}, {2, 5})}}},       // a table name: its data rows
      {"SUM(T[Qty])", {{2, RangeRef::make({1, 4}, {2, 4})}}},
      {"T[[#All],[Price]]", {{2, RangeRef::make({0, 5}, {3, 5})}}},
  };
  // Areas come in reading order and repeats are kept, so DOUBLED+M lists the two cells of M twice.
  // reads_names must be true even where no cell results, as for FIVE+NOPE: the formula still
  // depends on what those names mean.
  for (const auto& c : cases) {
    const Precedents p = prec(c.text);
    EXPECT_EQ(areas(p), c.want) << c.text;
    EXPECT_TRUE(p.reads_names) << c.text;
    EXPECT_FALSE(p.is_volatile) << c.text;
  }
  EXPECT_FALSE(prec("A1+SUM(B1:B3)").reads_names);
  // A relative name moves with the formula; a this-row reference is the
  // formula's row of the table.
  EXPECT_EQ(areas(prec("REL", 0, {4, 2})), (Want{{0, RangeRef::make({4, 2}, {4, 2})}}));
  // The formula sits in G3, beside the table. Without a table name there is no table around the
  // cell to read from, while T[@Price] names it and takes row 3, which is F3.
  EXPECT_EQ(areas(prec("[@Price]", 2, {2, 6})), Want{});  // outside the table: none
  EXPECT_EQ(areas(prec("T[@Price]", 2, {2, 6})), (Want{{2, RangeRef::make({2, 5}, {2, 5})}}));
  // What a name's definition makes volatile makes the formula volatile.
  EXPECT_TRUE(prec("MOVING").is_volatile);
  // A range whose end is a name covers the whole rectangle.
  EXPECT_EQ(areas(prec("SUM(Sheet2!A1:N)")).front(), (std::pair<std::size_t, RangeRef>{1, RangeRef::make({0, 0}, {2, 1})}));
}

TEST(EvalLimits, DepthStackAndVolatility) {
  Workbook wb = make_book();
  BookHost host(wb);
  // The tree is built by hand so that evaluation meets the depth, not the parser. 300 levels must
  // work and 401 must not, which places the limit between them, and 100,000 levels must end in an
  // error value instead of using up the stack.
  auto nested = [](std::size_t n) {
    Expr e = Expr::number(1);
    for (std::size_t i = 0; i < n; ++i) e = Expr::paren(e);
    return e;
  };
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, nested(300))), "1");
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, nested(401))), "#NUM!");
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, nested(100'000))), "#NUM!");
  // Nested calls carry bigger frames: the stack guard or the depth limit stops them.
  Expr calls = Expr::number(1);
  for (int i = 0; i < 2000; ++i) calls = Expr::call("IF", {Expr::boolean(true), calls});
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, calls)), "#NUM!");
  // A long sum does not nest.
  Expr sum = Expr::number(0);
  // The tree is 100,000 levels deep along its left side, yet a chain of operators is not counted
  // as nesting and must give its full sum. A plain recursive walk down the left operand would fail
  // here.
  for (int i = 0; i < 100'000; ++i) sum = Expr::binary(quarn_formula::BinOp::Add, sum, Expr::number(1));
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, sum)), "100000");
  // The last two numbers come straight from the tree: infinity must not get out as a number and
  // becomes #NUM!, and minus zero becomes plain zero.
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, Expr::number(std::numeric_limits<double>::infinity()))), "#NUM!");
  EXPECT_EQ(render(evaluate_value(host, 0, 0, 0, Expr::number(-0.0))), "0");
  // Reset because the evaluations above share this host. OFFSET(1) lacks arguments and fails, but
  // it must still be noted as volatile, and exactly once.
  host.volatile_notes = 0;
  evaluate_value(host, 0, 0, 0, *quarn_formula::parser::parse_top("OFFSET(1)", false, false));
  EXPECT_EQ(host.volatile_notes, 1);
}

TEST(EvalLimits, LambdaBudget) {
  Workbook wb = make_book();
  BookHost host(wb);
  auto e = *quarn_formula::parser::parse_top("MAKEARRAY(2,3,LAMBDA(r,c,r+c))", false, false);
  quarn_calc::eval::Evaluator ev(host, 0, 0, 0);
  // A 2 by 3 array calls its lambda once per element, so a budget of 6 is just enough and is down
  // to 0 afterwards. The budget belongs to the evaluator and is not refilled by the next eval, so
  // the same formula then gets #CALC! in each element, in an array of unchanged shape.
  ev.set_lambda_budget(6);
  EXPECT_EQ(render(ev.deref(ev.eval(e))), "{2,3,4;3,4,5}");
  EXPECT_EQ(ev.lambda_budget(), 0u);
  // With the budget spent every further call gives #CALC!.
  EXPECT_EQ(render(ev.deref(ev.eval(e))), "{#CALC!,#CALC!,#CALC!;#CALC!,#CALC!,#CALC!}");
}

TEST(EvalCalls, SumCountAverageAndRegistry) {
  Workbook wb = make_book();
  auto* s2 = wb.sheet_mut(1);
  // An error between two numbers in D1:D3: SUM has to return it, COUNT has to pass over it and
  // give 2.
  s2->set_value(0, 3, Value::number(1));
  s2->set_value(1, 3, Value::error(quarn_core::CellError::NA));
  s2->set_value(2, 3, Value::number(3));
  // Texts and logical values count when written as arguments but not when found in cells:
  // SUM("2",TRUE,A1) is 2+1+1, while the "x" in A2 adds nothing to SUM(A1:A3). A function name may
  // stand in for a lambda, as in BYROW({1,2;3,4},SUM). The single sum cell B1 is stretched to
  // B1:B3, so SUMIF adds 10 and 30.
  const std::vector<Case> cases = {
      {"SUM(A1:A3)", "4"},
      {"SUM(A:A)", "11"},
      {"SUM(IF(TRUE,A1:A3,B1:B3))", "4"},
      {"LET(r,A1:A3,SUM(r))", "4"},
      {"SUM(\"2\",TRUE,A1)", "4"},
      {"SUM((A1:A3,B1:B3))", "64"},
      {"COUNT(A1:A3)", "2"},
      {"AVERAGE(B1:B3)", "20"},
      {"AVERAGE(A5:A6)", "#DIV/0!"},
      {"SUM()", "#VALUE!"},
      {"SUM(Sheet2!D1:D3)", "#N/A"},
      {"COUNT(Sheet2!D1:D3)", "2"},
      {"BYROW({1,2;3,4},SUM)", "{3;7}"},
      {"BYROW({1,2;3,4},LAMBDA(r,SUM(r)))", "{3;7}"},
      {"BYCOL({1,2;3,4},SUM)", "{4,6}"},
      {"SUMIF(A1:A3,\">0\",B1)", "40"},
  };
  // The same table runs with the host's sparse_visits on and off, and the results must not depend
  // on it. The flag is printed after the formula to tell the two runs apart.
  for (bool sparse : {true, false})
    for (const Case& c : cases) {
      auto e = quarn_formula::parser::parse_top(c.formula, false, false);
      ASSERT_TRUE(e) << c.formula;
      BookHost host(wb);
      host.sparse_visits = sparse;
      EXPECT_EQ(render(evaluate_value(host, c.sheet, c.row, c.col, *e)), c.expected) << c.formula << sparse;
    }
}

TEST(EvalCalls, CriteriaCountTheEmptyCellsPastTheUsedRange) {
  // Sheet1's used range ends at row 7; Sheet3 has none. A whole column is
  // read only that far, yet every one of its cells is tested.
  const Workbook wb = make_book();
  // A column has 1,048,576 cells and column A holds four values. Not equal to 3 leaves out one
  // cell, giving 1048575. Equal to "" leaves out four, giving 1048572. B5 is empty, so "<>"&B5 is
  // the bare "<>", which counts cells that are not empty, 4. With the condition on B added, rows 1
  // to 3 drop out and 1048573 remain. A row has 16,384 cells, hence 16383.
  const std::vector<Case> cases = {
      {"COUNTIF(A:A,\"<>3\")", "1048575"},
      {"COUNTIF(A:A,\"<>\"&B5)", "4"},
      {"COUNTIF(A:A,\"\")", "1048572"},
      {"COUNTIF(A:A,\"<>*x*\")", "1048575"},
      {"COUNTIF(A:A,\"<4\")", "2"},
      {"COUNTIF(Sheet3!A:A,\"\")", "1048576"},
      {"COUNTIF(1:1,\"<>1\")", "16383"},
      {"COUNTIFS(A:A,\"<>3\",B:B,\"\")", "1048573"},
      // Whole columns of sheets whose used ranges differ still pair up.
      {"COUNTIFS(A:A,\"<>\",Sheet3!B:B,\"\")", "4"},
      {"SUMIFS(B:B,A:A,\"<>3\")", "30"},
      {"SUMIFS(Sheet3!B:B,A:A,\"<>3\")", "0"},
      {"SUMIF(Sheet3!A:A,\"\",A:A)", "11"},
      {"AVERAGEIF(Sheet3!A:A,\"\",B:B)", "20"},
  };
  for (const Case& c : cases) {
    auto e = quarn_formula::parser::parse_top(c.formula, false, false);
    ASSERT_TRUE(e) << c.formula;
    BookHost host(wb);
    EXPECT_EQ(render(evaluate_value(host, c.sheet, c.row, c.col, *e)), c.expected) << c.formula;
  }
}

TEST(EvalCalls, FunctionContext) {
  Workbook wb = make_book();
  auto* s = wb.sheet_mut(0);
  // A computed criterion in H2 written for the first record (row 2 of B).
  s->set_cell(1, 7, Cell::with_formula(Formula::make("B2>15")));
  // This criterion names its column by label. The label in the records is " Price " with spaces
  // around it, so matching has to ignore them. The next one divides by zero to show what an error
  // in a criterion does.
  s->set_cell(1, 8, Cell::with_formula(Formula::make("Price>6")));
  s->set_cell(1, 9, Cell::with_formula(Formula::make("1/0")));
  BookHost host(wb);
  quarn_calc::eval::Evaluator ev(host, 0, 0, 0);
  // Row 0 holds the labels and rows 1 and 2 the records. The last argument of computed_criterion
  // is the row in this array, so 1 is the first record.
  auto db = Array::make(3, 2, {Value::text(" Price "), Value::text("B"), Value::number(5), Value::number(20),
                                Value::number(7), Value::number(30)});
  ASSERT_TRUE(db);
  // The area is H1:J2, and the first two arguments of computed_criterion are offsets inside it:
  // (1, 0) is H2. A relative reference in a criterion moves down with the record, so B2>15 reads
  // B3 for the second record.
  quarn_calc::eval::Area crit{quarn_core::RangeRef::make({0, 7}, {1, 9}), 0};
  quarn_calc::eval::FnCtx ctx(ev, crit);
  EXPECT_EQ(ctx.computed_criterion(1, 0, *db, 1), std::optional<bool>(true));   // B2 = 20 > 15
  EXPECT_EQ(ctx.computed_criterion(1, 0, *db, 2), std::optional<bool>(true));   // B3 = 30
  EXPECT_EQ(ctx.computed_criterion(1, 1, *db, 1), std::optional<bool>(false));  // Price 5
  EXPECT_EQ(ctx.computed_criterion(1, 1, *db, 2), std::optional<bool>(true));   // Price 7
  // An error in a criterion means the record does not match, which is not the same as no answer.
  // nullopt is kept for a cell without a formula and for offsets outside the area.
  EXPECT_EQ(ctx.computed_criterion(1, 2, *db, 1), std::optional<bool>(false));  // #DIV/0!
  EXPECT_EQ(ctx.computed_criterion(0, 0, *db, 1), std::nullopt);                // not a formula
  EXPECT_EQ(ctx.computed_criterion(5, 0, *db, 1), std::nullopt);                // outside the area
  EXPECT_EQ(ctx.computed_criterion(1u << 31, 0, *db, 1), std::nullopt);
  EXPECT_FALSE(ctx.has_lambda());
  EXPECT_EQ(ctx.call_lambda(Value::number(1)), std::nullopt);

  auto lam = [&](std::string_view text) {
    auto e = *quarn_formula::parser::parse_top(text, false, false);
    return ev.eval(e).lambda();
  };
  // call_lambda passes a single value. A lambda with two parameters therefore gives #VALUE!, and
  // one that returns an array gives #CALC!, since a single value is wanted back. Both are results
  // and not nullopt, which is for a context without a lambda.
  quarn_calc::eval::FnCtx one(ev, std::nullopt, lam("LAMBDA(x,x*2)"));
  EXPECT_TRUE(one.has_lambda());
  EXPECT_EQ(render(*one.call_lambda(Value::number(4))), "8");
  quarn_calc::eval::FnCtx two(ev, std::nullopt, lam("LAMBDA(x,y,x)"));
  EXPECT_EQ(render(*two.call_lambda(Value::number(4))), "#VALUE!");
  quarn_calc::eval::FnCtx wide(ev, std::nullopt, lam("LAMBDA(x,{1,2})"));
  EXPECT_EQ(render(*wide.call_lambda(Value::number(4))), "#CALC!");
  // The time comes from the test host and is fixed, so it can be compared with a number.
  EXPECT_DOUBLE_EQ(one.now_serial(), 46000.5);
}

// Generated formulas over the small workbook: evaluation always ends with a
// value, under the sanitizers, whatever the combination.
// Whether two values are the same to the bit: kinds, number bits, text
// bytes, error kinds, array shapes and elements.
bool same_bits(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Number:
      // Comparing the bits tells 0.0 from -0.0, which == would call equal, and lets a NaN match
      // the same NaN, which == would not.
      return std::bit_cast<uint64_t>(a.as_number()) == std::bit_cast<uint64_t>(b.as_number());
    case Value::Kind::Text:
      return a.as_text() == b.as_text();
    case Value::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Value::Kind::Error:
      return a.as_error() == b.as_error();
    case Value::Kind::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      // The shapes are compared first because {1,2} and {1;2} have the same elements in the same
      // order. The sizes are compared too, so the loop can index both arrays with one counter.
      if (x.rows() != y.rows() || x.cols() != y.cols() || x.data().size() != y.data().size()) return false;
      for (std::size_t i = 0; i < x.data().size(); ++i)
        if (!same_bits(x.data()[i], y.data()[i])) return false;
      return true;
    }
    case Value::Kind::Empty:
      return true;
  }
  return false;
}

// The formula's value at D5; with `lower`, every call of a registry row is
// renamed to lower case first, a spelling the known-name table leaves to
// the general path (the evaluator's own forms answer to upper case only).
Value eval_value(const Workbook& wb, const std::string& text, bool lower = false) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  // Text that does not parse gives an error value in place of a result, so if one spelling of a
  // formula parses and the other does not, the comparison fails instead of the helper.
  if (!e) return Value::error(quarn_core::CellError::Busy);
  Expr tree = *e;
  if (lower)
    tree = std::move(tree).map([](Expr n) {
      if (!n.is(Expr::Kind::Call)) return n;
      const std::string_view name = n.fn_name();
      if (name == "IF" || name == "CHOOSE" || name == "TEXT") return n;
      std::string low(name);
      for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return Expr::call(std::move(low), Expr::to_vec(n.args()));
    });
  BookHost host(wb);
  return evaluate_value(host, 0, 4, 3, tree);
}

// Literal operands and arguments, one-cell references and calls of the
// known names take short paths; an operand in parentheses, and a name in
// lower case, take the general ones. Both must give the same bits.
TEST(EvalRandom, ShortPathsAgreeWithTheGeneralPaths) {
  const Workbook wb = make_book();
  const std::vector<std::string> atoms = {
      "1",      "0",        "2.5",    "1E+300", "0.1",    "123456789012345", "4.99999999999999E-7", "3",
      "\"x\"",  "\"\"",     "\"12\"", "\" 3 \"", "\"TRUE\"", "TRUE",           "FALSE",               "#N/A",
      "#DIV/0!", "A1",      "A2",     "A3",     "B2",     "C1",              "D5",                  "Sheet2!B3"};
  const std::vector<std::string> shapes = {
      "$1+$2",          "$1-$2",         "$1*$2",          "$1/$2",           "$1^$2",         "$1&$2",        "$1=$2",
      "$1<>$2",         "$1<$2",         "$1>=$2",         "$1&\"\"",        "\"\"&$1",      "$1+1",        "MOD($1,$2)",
      "MOD($1,3)",     "QUOTIENT($1,$2)", "ROUND($1,$2)", "POWER($1,$2)",    "CONCAT($1,$2)", "IF($1,$2)",    "IF($1,$2,$1)",
      "IF(MOD($1,3)=0,\"fizz\",$1&\"\")", "MAX($1,$2)", "MIN($1,$2,1)", "SUM($1,$2)", "AVERAGE($1,$2)", "COUNT($1,$2)",
      "LEN($1)",       "UPPER($1)",    "VALUE($1)",     "N($1)",          "T($1)",        "ISNUMBER($1)", "AND($1,$2)",
      "OR($1,$2)",      "COUNTA($1,$2)", "TEXT($1,\"0.0\")", "EXACT($1,$2)", "LEFT($1,$2)",  "REPT($1,$2)",  "ABS($1)",
      "INT($1)",       "SIGN($1)",     "NOT($1)",       "CHOOSE(2,$1,$2)", "COUNTIF(A1:A3,$1)", "SUMIF(A1:B3,$1)"};
  std::mt19937 rng(20261217);
  const auto pick = [&] { return atoms[rng() % atoms.size()]; };
  // $1 and $2 stand for the operands.
  const auto fill = [](const std::string& shape, const std::string& x, const std::string& y) {
    // The shape is read once from left to right and inserted operands are not searched again.
    // "IF($1,$2,$1)" with A1 and 3 becomes "IF(A1,3,A1)".
    std::string out;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == '$' && i + 1 < shape.size()) {
        out += shape[i + 1] == '1' ? x : y;
        ++i;
      } else {
        out += shape[i];
      }
    }
    return out;
  };
  int compared = 0;
  for (const std::string& shape : shapes)
    for (int k = 0; k < 60; ++k) {
      // Two declarators are evaluated in order, so x takes the first random number and y the
      // second. As two arguments of one call their order would be up to the compiler.
      const std::string x = pick(), y = pick();
      const std::string direct = fill(shape, x, y);
      // The parentheses do double duty: they send the operands down the general path, and they
      // keep each one a single operand. This result is the reference for the other two.
      const Value want = eval_value(wb, fill(shape, "(" + x + ")", "(" + y + ")"));
      const Value got = eval_value(wb, direct);
      EXPECT_TRUE(same_bits(got, want)) << direct << ": " << render(got) << " vs " << render(want);
      const Value spelled = eval_value(wb, direct, true);
      EXPECT_TRUE(same_bits(got, spelled)) << direct << " in lower case: " << render(spelled);
      ++compared;
    }
  // No combination is skipped, not even one that does not parse, so the count must come out at 60
  // for each shape.
  EXPECT_EQ(compared, static_cast<int>(shapes.size()) * 60);
}

// The operators on two plain values against their definitions: numbers
// to the bit, joined texts byte for byte.
TEST(EvalOperators, PlainOperandsFollowTheDefinitions) {
  namespace array = quarn_calc::eval::array;
  using quarn_core::CellError;
  using quarn_formula::BinOp;
  // The rule for a numeric result: infinity and NaN become #NUM!, and either zero becomes plain
  // 0.0, since r == 0 is true for -0.0 as well. Without the second part -0.0 + -0.0 would differ
  // in its sign bit.
  const auto checked = [](double r) {
    if (!std::isfinite(r)) return Value::error(CellError::Num);
    return Value::number(r == 0 ? 0.0 : r);
  };
  const auto text_of = [](const Value& v) { return v.to_text(); };
  std::mt19937_64 rng(20261217);
  const auto number = [&]() -> double {
    // The sign is applied to zero as well, so -0.0 is among the operands. The kinds have their
    // purposes: small whole numbers, fractions that are exact in binary, powers of two from -1000
    // to 999 whose products and quotients overflow or underflow, and plain zeros for division.
    const double sign = (rng() & 1) ? -1.0 : 1.0;
    switch (rng() % 4) {
      case 0: return sign * static_cast<double>(rng() % 100);
      case 1: return sign * static_cast<double>(rng() % 100'000) / 64.0;
      case 2: return sign * std::ldexp(1.0, static_cast<int>(rng() % 2000) - 1000);
      default: return 0.0;
    }
  };
  const std::vector<Value> texts = {Value::text(""), Value::text("ab"), Value::text(" 7 "), Value::text("x\xc3\xa9")};
  const auto operand = [&]() -> Value {
    switch (rng() % 5) {
      case 0: return texts[rng() % texts.size()];
      case 1: return Value::boolean(rng() & 1);
      case 2: return Value();
      default: return Value::number(number());
    }
  };
  for (int i = 0; i < 20'000; ++i) {
    const double x = number(), y = number();
    const Value l = Value::number(x), r = Value::number(y);
    ASSERT_TRUE(same_bits(array::binary_values(BinOp::Add, l, r, quarn_core::DateSystem::D1900), checked(x + y)));
    ASSERT_TRUE(same_bits(array::binary_values(BinOp::Sub, l, r, quarn_core::DateSystem::D1900), checked(x - y)));
    ASSERT_TRUE(same_bits(array::binary_values(BinOp::Mul, l, r, quarn_core::DateSystem::D1900), checked(x * y)));
    // The zero test comes before the division because 0/0 and x/0 would otherwise reach checked as
    // NaN or infinity and come out as #NUM! instead of #DIV/0!. It holds for -0.0 too.
    const Value div = y == 0 ? Value::error(CellError::Div0) : checked(x / y);
    ASSERT_TRUE(same_bits(array::binary_values(BinOp::Div, l, r, quarn_core::DateSystem::D1900), div)) << x << "/" << y;
    const Value a = operand(), b = operand();
    // The texts can be taken without a check because operand() makes only texts, logical values,
    // empty values and numbers, never an error or an array.
    const auto ta = text_of(a), tb = text_of(b);
    const Value joined = Value::text(*ta + *tb);
    const Value got = array::binary_values(BinOp::Concat, a, b, quarn_core::DateSystem::D1900);
    ASSERT_TRUE(same_bits(got, joined)) << render(a) << "&" << render(b) << ": " << render(got);
  }
  // A text joined with nothing is that text; past the limit it is #VALUE!.
  const Value long_text = Value::text(std::string(array::kMaxJoinedText + 1, 'a'));
  EXPECT_TRUE(same_bits(array::binary_values(BinOp::Concat, long_text, Value::text(""), quarn_core::DateSystem::D1900),
                        Value::error(CellError::Value)));
  // Joining with an empty value must not hide an error on the other side.
  EXPECT_TRUE(same_bits(array::binary_values(BinOp::Concat, Value(), Value::error(CellError::NA),
                                             quarn_core::DateSystem::D1900),
                        Value::error(CellError::NA)));
}

TEST(EvalRandom, GeneratedFormulasNeverFail) {
  Workbook wb = make_book();
  std::mt19937 rng(20261215);
  const std::vector<std::string> atoms = {"1",      "0",          "-2.5",       "\"x\"",       "\"\"",     "TRUE",
                                          "#N/A",   "A1",         "A1:B3",      "A:A",         "Sheet2!B3", "(A1,B2)",
                                          "{1,2;3,4}", "{\"a\";TRUE}", "T",        "T[Qty]",      "FIVE",     "SELF",
                                          "NOPE",   "Sheet9!A1",  "A1#",        "1:1",         "Sheet1:Sheet3!A1"};
  const std::vector<std::string> unary = {"-", "+", "@", ""};
  const std::vector<std::string> ops = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", ">=", ":", " ", ","};
  const std::vector<std::string> fns = {"IF",     "IFS",    "IFERROR",  "IFNA",     "CHOOSE",   "SWITCH",  "ROW",
                                        "COLUMN", "ROWS",   "COLUMNS",  "OFFSET",   "INDIRECT", "INDEX",   "TEXT",
                                        "LET",    "LAMBDA", "MAP",      "REDUCE",   "SCAN",     "BYROW",   "BYCOL",
                                        "MAKEARRAY", "CELL", "ISREF",   "ISFORMULA", "FORMULATEXT", "SHEET", "SHEETS",
                                        "AREAS",  "TRIMRANGE", "ISOMITTED", "XLOOKUP", "SUM",   "AVERAGE", "COUNT",
                                        "FACT",   "DOUBLE", "SUBTOTAL"};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // A std::function because the generator calls itself, which a lambda held in auto could not do
  // by name.
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    // Below depth 4 only atoms are made, which ends the recursion. A call has at most three
    // arguments, so one text holds no more than 3 to the 5th, 243, atoms.
    int k = depth > 4 ? 0 : static_cast<int>(rng() % 4);
    switch (k) {
      case 0:
        return pick(unary) + pick(atoms);
      case 1:
        return gen(depth + 1) + pick(ops) + gen(depth + 1);
      case 2: {
        std::string s = pick(fns) + "(";
        int n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + gen(depth + 1);
        return s + ")";
      }
      default:
        return "(" + gen(depth + 1) + ")";
    }
  };
  int evaluated = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = gen(0);
    auto e = quarn_formula::parser::parse_top(text, false, false);
    // The pieces are put together without regard to grammar, so some texts do not parse and are
    // passed over. The count at the end makes sure that more than 1,000 of the 3,000 were really
    // evaluated.
    if (!e) continue;
    BookHost host(wb);
    host.sparse_visits = (i % 2) == 0;
    // The sheet, row and column cycle with periods 3, 7 and 5, so this-row references, @ and
    // relative names are met from cells inside and outside the data. The result is not judged,
    // only that there is one and that it renders to something.
    Value v = evaluate_value(host, i % 3, static_cast<uint32_t>(i % 7), static_cast<uint32_t>(i % 5), *e);
    EXPECT_FALSE(render(v).empty()) << text;
    ++evaluated;
  }
  EXPECT_GT(evaluated, 1000);
}

// SUBTOTAL and AGGREGATE over rows hidden at random, inside and outside an
// AutoFilter with criteria, leave out what a plain walk leaves out: 1..11
// the filtered rows only, 101..111 every hidden row, nested SUBTOTALs never.
TEST(EvalSubtotal, HiddenAndFilteredRowsMatchAPlainWalk) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 20; ++round) {
    Workbook wb;
    auto* s = wb.sheet_mut(0);
    // Between 20 and 79 rows, so row index 3, which gets the nested SUBTOTAL, is there in each
    // round.
    const uint32_t rows = 20 + static_cast<uint32_t>(rng() % 60);
    for (uint32_t r = 0; r < rows; ++r) {
      s->set_value(r, 0, Value::number(static_cast<double>(r + 1)));
      s->set_value(r, 1, Value::number(static_cast<double>(100 * (r + 1))));
    }
    s->set_cell(3, 1, Cell::with_formula(Formula::make("SUBTOTAL(9,A1:A2)")));
    for (int h = 0; h < 4; ++h) {
      // Each run hides up to five rows, cut at the last row, and runs may overlap. Hiding a row
      // twice changes nothing, since the walk below reads the flags back instead of keeping its
      // own list.
      const uint32_t a = static_cast<uint32_t>(rng() % rows), b = std::min(rows - 1, a + static_cast<uint32_t>(rng() % 5));
      s->rows.update(a, b, [](quarn_model::LineInfo& l) { l.hidden = true; });
    }
    // f0 is the filter's header row and up to ten rows below it are its data. If f0 falls on the
    // last row, the filter has no data rows and no hidden row counts as filtered.
    const uint32_t f0 = static_cast<uint32_t>(rng() % rows), f1 = std::min(rows - 1, f0 + 10);
    quarn_model::features::FilterCustom c;
    // The values in column A start at 1, so this criterion matches all of them and hides nothing
    // itself. It is there to make the filter an active one, whose hidden rows then count as
    // filtered out.
    c.a = {">", "0"};
    s->autofilter = quarn_model::features::AutoFilter{quarn_core::RangeRef::make({f0, 0}, {f1, 1}), {{0, quarn_model::features::FilterCriterion(c)}}};
    double filtered = 0, visible = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      const bool hid = s->rows.get(r).hidden;
      // The header row is not filtered, hence r > f0 and not r >= f0. With a filter over row
      // indices 5 to 15, a hidden row 5 still counts for SUBTOTAL(9), while a hidden row 6 does
      // not.
      const bool in_filter = hid && r > f0 && r <= f1;
      for (uint32_t col = 0; col < 2; ++col) {
        if (col == 1 && r == 3) continue;  // the nested SUBTOTAL
        const double v = col == 0 ? r + 1.0 : 100.0 * (r + 1);
        if (!in_filter) filtered += v;
        if (!hid) visible += v;
      }
    }
    const std::string area = fmt::format("A1:B{}", rows);
    // The formulas stand in F1, outside the columns they add up. The sums are whole numbers of at
    // most 101 * 3160 = 319,160, exact as doubles in any order of adding, so the rendered texts
    // can be compared directly.
    EXPECT_EQ(eval_text(wb, "SUBTOTAL(9," + area + ")", 0, 0, 5), render(Value::number(filtered))) << round;
    EXPECT_EQ(eval_text(wb, "SUBTOTAL(109," + area + ")", 0, 0, 5), render(Value::number(visible))) << round;
    EXPECT_EQ(eval_text(wb, "AGGREGATE(9,5," + area + ")", 0, 0, 5), render(Value::number(visible))) << round;
  }
}

}  // namespace
}  // namespace eval_core_test
