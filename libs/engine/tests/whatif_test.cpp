// The what-if tools: cell and range arguments, the scratch recalculation,
// Goal Seek and Data Table, with their refusals leaving the document as it
// was.

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cell_args.h"
#include "engine/cmd/whatif/goal_seek.h"
#include "engine/session.h"
#include "engine/trial.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace whatif_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
namespace whatif = cmd::whatif;

// A session over one sheet holding `rows` from A1 (strings starting with
// "=" are formulas).
std::unique_ptr<Session> with(const Json& rows, std::string_view at = "A1") {
  auto s = open();
  ok(*s, "range.setValues", {{"range", std::string(at)}, {"values", rows}});
  return s;
}

Value value_at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  const auto c = *CellRef::parse(a1);
  return s.active_doc()->workbook->sheet(sheet)->value(c.row, c.col);
}
double num(const Session& s, std::string_view a1) { return value_at(s, a1).as_number(); }

// Runs a command expected to fail and checks that the document kept its
// version and history.
EngineError refused(Session& s, std::string_view id, const Json& params) {
  const auto before = s.active_doc()->workbook;
  const auto history = s.active_doc()->undo.size();
  EngineError e = fail(s, id, params);
  EXPECT_EQ(s.active_doc()->workbook, before) << id;
  EXPECT_EQ(s.active_doc()->undo.size(), history) << id;
  return e;
}

TEST(WhatIfArgs, RangesCellsAndLists) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(19, 3, Value::number(1));  // data A1:D20
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(quarn_model::Sheet("My Sheet")));
  wb.sheet_mut(1)->set_value(4, 2, Value::number(1));  // C5:D20
  wb.sheet_mut(1)->set_value(19, 3, Value::number(1));
  struct Case {
    std::string text;
    std::size_t sheet;
    std::string range;
  };
  for (const Case& c : std::vector<Case>{{"A:A", 0, "A1:A20"},
                                         {"'My Sheet'!A:A", 1, "A1:A20"},
                                         {"my sheet!E:E", 1, "E1"},
                                         {"'My Sheet'!1:3", 1, "A1:D3"},
                                         {"'My Sheet'!$B$2", 1, "B2"},
                                         {" B2:C3 ", 0, "B2:C3"}}) {
    auto r = cell_args::parse_range(wb, c.text, "data.test");
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->sheet, c.sheet) << c.text;
    EXPECT_EQ(r->range.a1(), c.range) << c.text;
  }
  EXPECT_EQ(cell_args::parse_range(wb, "Sheet9!A1", "data.test").error(),
            error::bad("data.test", "no sheet named `Sheet9`"));
  EXPECT_EQ(cell_args::parse_range(wb, "Sheet1!B", "data.test").error(),
            error::bad("data.test", "not a range: `Sheet1!B`"));

  auto list = cell_args::cell_list(wb, "B2:B4, B3, D1", "data.test", 32);
  ASSERT_TRUE(list);
  std::vector<std::string> got;
  for (auto c : list->cells) got.push_back(c.a1());
  EXPECT_EQ(got, (std::vector<std::string>{"B2", "B3", "B4", "D1"}));
  EXPECT_EQ(cell_args::cell_list(wb, "'My Sheet'!B2,B3", "data.test", 32).error(),
            error::bad("data.test", "all cells must be on one sheet"));
  EXPECT_EQ(cell_args::cell_list(wb, "A1:A40", "data.test", 32).error(),
            error::bad("data.test", "too many cells (at most 32)"));
  EXPECT_EQ(cell_args::cell_list(wb, "A1:A20,B1:B20", "data.test", 32).error(),
            error::bad("data.test", "too many cells (at most 32)"));
  auto none = cell_args::cell_list(wb, " , ", "data.test", 32);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->cells.empty());

  auto s = open(wb);
  EXPECT_EQ(cell_args::cell_arg(*s, {{"set", "B2:B3"}}, "set", "data.goalSeek").error(),
            error::bad("data.goalSeek", "`set` is not a cell: `B2:B3`"));
  EXPECT_EQ(cell_args::cell_arg(*s, {{"set", 5}}, "set", "data.goalSeek").error(),
            error::bad("data.goalSeek", "missing `set`"));
  auto cell = cell_args::cell_arg(*s, {{"set", "my sheet!b2"}}, "set", "data.goalSeek");
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->sheet, 1u);
  EXPECT_EQ(cell->cell.a1(), "B2");
}

TEST(WhatIfArgs, ValuesBetweenJsonAndCells) {
  Workbook wb;
  EXPECT_EQ(cell_args::value_json(Value::error(CellError::NA)), "#N/A");
  EXPECT_TRUE(cell_args::json_value(Json("#N/A"), wb).is_error());
  const Value arr = Value::array(*quarn_core::Array::make(2, 2, {Value::number(7), Value(), Value(), Value()}));
  const Json seven = cell_args::value_json(arr);
  EXPECT_TRUE(seven.is_number_float());
  EXPECT_EQ(seven.dump(), "7.0");
  EXPECT_TRUE(cell_args::value_json(Value()).is_null());
  EXPECT_TRUE(cell_args::json_value(Json(""), wb).is_empty());
  EXPECT_DOUBLE_EQ(cell_args::json_value(Json("12%"), wb).as_number(), 0.12);
  EXPECT_EQ(cell_args::json_value(Json("'12"), wb).as_text(), "12");
  EXPECT_EQ(cell_args::json_value(Json::parse("[1,2]"), wb).as_text(), "[1,2]");
  EXPECT_TRUE(cell_args::json_value(Json(true), wb).as_bool());
}

TEST(WhatIfTrial, RunsOnCopiesOnly) {
  // A1 input, B1 = A1*2, C1 = B1+1, D1 a formula used as an input.
  auto s = with(Json::array({Json::array({3, "=A1*2", "=B1+1", "=A1+100", "=D1*10"})}));
  ok(*s, "range.setValues", {{"range", "A2"}, {"values", {{"=SEQUENCE(3)"}}}});
  const auto before = s->active_doc()->workbook;
  const auto history = s->active_doc()->undo.size();
  trial::Trial trial(*s->active_doc());
  const std::vector<trial::TrialOutput> out{{0, *CellRef::parse("C1")}, {0, *CellRef::parse("E1")},
                                             {0, *CellRef::parse("A1")}, {0, *CellRef::parse("A3")},
                                             {5, *CellRef::parse("A1")}};
  std::vector<trial::TrialInput> in{{0, *CellRef::parse("A1"), Value::number(10)}};
  for (int twice = 0; twice < 2; ++twice) {
    auto got = trial.run(in, out);
    EXPECT_EQ(got[0].as_number(), 21);
    EXPECT_EQ(got[1].as_number(), 1100);
    EXPECT_EQ(got[2].as_number(), 10);
    EXPECT_EQ(got[3].as_number(), 2);  // spilled
    EXPECT_TRUE(got[4].is_empty());     // no such sheet
  }
  // A formula cell given a value is a constant for that run.
  in.push_back({0, *CellRef::parse("D1"), Value::number(1)});
  in.push_back({9, *CellRef::parse("A1"), Value::number(1)});  // skipped
  auto got = trial.run(in, out);
  EXPECT_EQ(got[1].as_number(), 10);
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), history);
  EXPECT_EQ(num(*s, "C1"), 7);
  EXPECT_EQ(num(*s, "E1"), 1030);
}

TEST(WhatIfTrial, InputKeepsThePositionsFormat) {
  Workbook wb;
  const auto pct = format(wb, "0%");
  quarn_model::LineInfo line;
  line.style = pct;
  wb.sheet_mut(0)->rows.assign(4, 4, line);
  wb.sheet_mut(0)->set_cell(0, 1, quarn_model::Cell::with_formula(quarn_model::Formula::make("A5*2")));
  auto s = open(wb);
  trial::Trial trial(*s->active_doc());
  const std::vector<trial::TrialInput> in{{0, *CellRef::parse("A5"), Value::number(0.5)}};
  const std::vector<trial::TrialOutput> out{{0, *CellRef::parse("B1")}};
  EXPECT_EQ(trial.run(in, out)[0].as_number(), 1);
}

// A formula at `at`; `legacy` stores it as the XLSX reader stores one
// written without dynamic arrays.
void put_formula(quarn_model::Sheet& sh, CellRef at, std::string text, bool legacy = false) {
  auto f = quarn_model::Formula::make(std::move(text));
  f.legacy = legacy;
  sh.set_cell(at.row, at.col, quarn_model::Cell::with_formula(std::move(f)));
}

// E1:F5, numbers beside texts, for a lookup to read.
void put_lookup_table(quarn_model::Sheet& sh) {
  for (std::uint32_t r = 0; r < 5; ++r) {
    sh.set_value(r, 4, Value::number(r * 3.0 - 6));
    sh.set_value(r, 5, Value::text("row " + std::to_string(r)));
  }
}

// A chain up column H from A1, longer than a computation nests.
void put_chain(quarn_model::Sheet& sh) {
  put_formula(sh, *CellRef::parse("H100"), "A1*2");
  for (std::uint32_t r = 1; r < 100; ++r)
    put_formula(sh, CellRef{r - 1, 7}, "H" + std::to_string(r + 1) + "/2+B1");
}

// The cells of the first sheet, then A1 of the second.
std::vector<trial::TrialOutput> outputs(std::initializer_list<const char*> first) {
  std::vector<trial::TrialOutput> out;
  for (const char* a1 : first) out.push_back({0, *CellRef::parse(a1)});
  out.push_back({1, *CellRef::parse("A1")});
  return out;
}

// The values run k substitutes for A1 and B1.
void run_inputs(std::size_t k, std::vector<trial::TrialInput>& in) {
  const Value xs[] = {Value::number(static_cast<double>(k) * 0.7 - 20), Value::text("7"), Value(),
                      Value::boolean(true), Value::error(CellError::NA), Value::number(6)};
  in.push_back({0, *CellRef::parse("A1"), xs[k % 6]});
  in.push_back({0, *CellRef::parse("B1"), Value::number(static_cast<double>(k % 5))});
}

// Runs `runs` substitutions (of A1 and B1 by default) on a fresh trial of
// `s`, one after another through run() (threads 0) or through run_many.
std::vector<std::vector<Value>> runs_of(const Session& s, std::size_t runs, std::size_t threads,
                                        const std::vector<trial::TrialOutput>& out,
                                        const trial::Trial::RunInputs& inputs_of = run_inputs) {
  trial::Trial trial(*s.active_doc());
  std::vector<std::vector<Value>> got(runs);
  if (threads == 0) {
    for (std::size_t k = 0; k < runs; ++k) {
      std::vector<trial::TrialInput> in;
      inputs_of(k, in);
      got[k] = trial.run(in, out);
    }
  } else {
    trial.run_many(runs, threads, out, inputs_of, [&](std::size_t k, std::vector<Value>&& v) { got[k] = std::move(v); });
  }
  return got;
}

TEST(WhatIfTrial, ManyRunsGiveWhatRunsInTurnGive) {
  // Numbers, texts, errors, a whole column, a spill, a lookup, a long chain
  // and a second sheet, with B1 a formula given a value in every run; then
  // a volatile model, whose runs must keep their order.
  Workbook wb;
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(quarn_model::Sheet("Two")));
  auto& one = *wb.sheet_mut(0);
  const auto put = [](quarn_model::Sheet& sh, std::string_view a1, std::string text) {
    put_formula(sh, *CellRef::parse(a1), std::move(text));
  };
  one.set_value(0, 0, Value::number(1));
  put(one, "B1", "A1+1");
  put_lookup_table(one);
  put(one, "C1", "A1*B1-3");
  put(one, "C2", "IF(A1>5,\"big\",A1/(B1-2))");
  put(one, "C3", "SUM(A:A)+COUNT(A:A)");
  put(one, "C4", "SEQUENCE(3,1,A1,B1)");
  put(one, "C7", "SUM(C4:C6)");
  put(one, "C8", "VLOOKUP(A1,E1:F5,2,TRUE)");
  put(one, "C9", "TEXT(A1,\"0.00\")&B1");
  put(*wb.sheet_mut(1), "A1", "Sheet1!C1*2+Sheet1!C7");
  put_chain(one);
  const auto out = outputs({"C1", "C2", "C3", "C5", "C6", "C7", "C8", "C9", "B1", "H1", "H50"});
  auto s = open(std::move(wb));
  const auto in_turn = runs_of(*s, 90, 0, out);
  ASSERT_TRUE(in_turn[0][0] == Value::number(-3)) << in_turn[0][0].display();
  for (std::size_t threads : {1, 8}) {
    const auto many = runs_of(*s, 90, threads, out);
    for (std::size_t k = 0; k < in_turn.size(); ++k)
      for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(many[k][i] == in_turn[k][i])
            << threads << " threads, run " << k << ", output " << i << ": " << many[k][i].display() << " against "
            << in_turn[k][i].display();
  }
  auto v = with(Json::array({Json::array({1, 2, "=RAND()*A1+B1"})}));
  const std::vector<trial::TrialOutput> random{{0, *CellRef::parse("C1")}};
  const auto random_in_turn = runs_of(*v, 40, 0, random);
  const auto random_many = runs_of(*v, 40, 8, random);
  for (std::size_t k = 0; k < random_in_turn.size(); ++k)
    EXPECT_TRUE(random_many[k][0] == random_in_turn[k][0]) << k;
}

TEST(WhatIfTrial, RunsAfterTheFirstGiveWhatAFreshTrialGives) {
  // A model without spills or volatile formulas, whose later runs follow
  // the first one's cells over a kept copy: numbers, texts, errors, a
  // whole column, a lookup, a long chain, formulas read from a file without
  // dynamic arrays, a second sheet. Every run, in turn or on 1 or 8
  // threads, gives what the first run of a fresh trial gives.
  Workbook wb;
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(quarn_model::Sheet("Two")));
  auto& one = *wb.sheet_mut(0);
  const auto put = [](quarn_model::Sheet& sh, std::string_view a1, std::string text, bool legacy = false) {
    put_formula(sh, *CellRef::parse(a1), std::move(text), legacy);
  };
  one.set_value(0, 0, Value::number(1));
  one.set_value(0, 1, Value::number(2));
  put_lookup_table(one);
  put(one, "C1", "SIN(A1*B1)-3");
  put(one, "C2", "IF(A1>5,\"big\",A1/(B1-2))");
  put(one, "C3", "SUM(A:A)+COUNT(A:A)");
  put(one, "C4", "VLOOKUP(A1,E1:F5,2,TRUE)");
  put(one, "C5", "TEXT(A1,\"0.00\")&B1");
  put(one, "C6", "$E$1:$E$9*A1+B1", true);
  put(one, "C7", "SUM(C1:C6)", true);
  put(*wb.sheet_mut(1), "A1", "Sheet1!C1*2+Sheet1!C7");
  put_chain(one);
  const auto out = outputs({"C1", "C2", "C3", "C4", "C5", "C6", "C7", "A1", "H1", "H50", "E3"});
  auto s = open(std::move(wb));
  constexpr std::size_t kRuns = 60;
  std::vector<std::vector<Value>> fresh(kRuns);
  for (std::size_t k = 0; k < kRuns; ++k) {
    std::vector<trial::TrialInput> in;
    run_inputs(k, in);
    fresh[k] = trial::Trial(*s->active_doc()).run(in, out);
  }
  ASSERT_TRUE(fresh[0][0] == Value::number(-3)) << fresh[0][0].display();
  for (std::size_t threads : {0, 1, 8}) {
    const auto got = runs_of(*s, kRuns, threads, out);
    for (std::size_t k = 0; k < kRuns; ++k)
      for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(got[k][i] == fresh[k][i]) << threads << " threads, run " << k << ", output " << i << ": "
                                              << got[k][i].display() << " against " << fresh[k][i].display();
  }
}

// The first run of a fresh trial of `s` for each of `runs` substitutions.
std::vector<std::vector<Value>> fresh_runs(const Session& s, std::size_t runs, const std::vector<trial::TrialOutput>& out,
                                           const trial::Trial::RunInputs& inputs_of) {
  std::vector<std::vector<Value>> fresh(runs);
  for (std::size_t k = 0; k < runs; ++k) {
    std::vector<trial::TrialInput> in;
    inputs_of(k, in);
    fresh[k] = trial::Trial(*s.active_doc()).run(in, out);
  }
  return fresh;
}

// Every run of one trial, in turn or on 1 or 8 threads, gives bit for bit
// what the first run of a fresh trial gives.
void expect_runs_as_fresh(const Session& s, const std::vector<std::vector<Value>>& fresh,
                          const std::vector<trial::TrialOutput>& out, const trial::Trial::RunInputs& inputs_of) {
  const auto same = [](const Value& a, const Value& b) {
    if (a.is_number() && b.is_number())
      return std::bit_cast<std::uint64_t>(a.as_number()) == std::bit_cast<std::uint64_t>(b.as_number());
    return a == b;
  };
  const std::size_t runs = fresh.size();
  for (std::size_t threads : {0, 1, 8}) {
    const auto got = runs_of(s, runs, threads, out, inputs_of);
    for (std::size_t k = 0; k < runs; ++k)
      for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(same(got[k][i], fresh[k][i])) << threads << " threads, run " << k << ", output " << i << ": "
                                                  << got[k][i].display() << " against " << fresh[k][i].display();
  }
}

TEST(WhatIfTrial, RunsByCompiledStepsGiveWhatAFreshTrialGives) {
  // A model of numbers alone, which later runs compute by compiled steps:
  // SUM over rectangles and values, functions of one number, cells read
  // before the cells they read, a legacy formula; the runs whose inputs are
  // no number, or whose steps meet an error (a division by zero, a root of
  // a negative number), are left to the evaluator. Every run, in turn or on
  // 1 or 8 threads, gives bit for bit what the first run of a fresh trial
  // gives.
  Workbook wb;
  auto& one = *wb.sheet_mut(0);
  const auto put = [&](std::string_view a1, std::string text, bool legacy = false) {
    put_formula(one, *CellRef::parse(a1), std::move(text), legacy);
  };
  one.set_value(0, 0, Value::number(1));
  one.set_value(0, 1, Value::number(2));
  one.set_value(9, 0, Value::text("note"));
  one.set_value(10, 0, Value::number(0.125));
  put("C1", "SIN(A1*B1)-3");
  put("C2", "A1/(B1-2)");
  put("C3", "SUM(A1:B1,C4:C5,A10:A11,-(A1*0))");
  put("C4", "C5*2+A1^0.5");
  put("C5", "B1-A1%+ABS(-B1)");
  put("C6", "SUM(C4:C5)*SQRT(ABS(A1))+EXP(-B1)");
  put("D1", "$A$1*3+C6-LN(B1+2)", true);
  std::vector<trial::TrialOutput> out;
  for (const char* a1 : {"C1", "C2", "C3", "C4", "C5", "C6", "D1", "A1"}) out.push_back({0, *CellRef::parse(a1)});
  auto s = open(std::move(wb));
  const auto inputs_of = [](std::size_t k, std::vector<trial::TrialInput>& in) {
    const Value a = k % 20 == 9    ? Value::text("7")
                    : k % 20 == 19 ? Value::boolean(true)
                                   : Value::number(static_cast<double>(k) * 0.37 - 1);
    in.push_back({0, *CellRef::parse("A1"), a});
    in.push_back({0, *CellRef::parse("B1"), Value::number(static_cast<double>(k % 5) - 1)});
  };
  constexpr std::size_t kRuns = 80;
  const auto fresh = fresh_runs(*s, kRuns, out, inputs_of);
  ASSERT_TRUE(fresh[3][1].is_error()) << fresh[3][1].display();
  expect_runs_as_fresh(*s, fresh, out, inputs_of);
}

TEST(WhatIfTrial, RunsByCompiledBranchesAggregatesAndLookupsGiveWhatAFreshTrialGives) {
  // Models the steps compute with IF, the comparisons, MIN, MAX, AVERAGE,
  // VLOOKUP, MATCH and INDEX, over A1 and B1: A1 equal to B1, within the
  // comparisons' tolerance of it, above and below it, so comparisons flip
  // and tie; branches not taken holding an error, a text or nothing; a
  // branch taken that gives an error; rectangles of numbers, texts, a
  // logical, an empty cell and cells the runs compute; lookups that find
  // numbers, cells the runs compute and texts, and lookups that miss (#N/A).
  // Each run the steps give up on is the evaluator's, and every run gives
  // bit for bit what the first run of a fresh trial gives.
  struct Model {
    const char* name;
    std::vector<std::pair<const char*, std::string>> formulas;
  };
  const std::vector<Model> models{
      {"branches and comparisons",
       {{"C1", "IF(A1>B1,A1-B1,B1-A1)*2"},
        {"C2", "IF(A1=B1,1,0)+IF(A1<>B1,10,20)+(A1<=B1)*3+(A1>=B1)*5+(A1<B1)-(B1>A1)"},
        {"C3", "IF(A1>B1+2,\"big\",A1*B1)"},
        {"C4", "IF(B1<>0,A1/B1,-1)+IF(B1=0,7,LN(B1+2))"},
        {"C5", "IF(B1,SQRT(ABS(A1)),LN(B1+5))+IF(A1>0,,7)+IF(A1<-100,A1)"},
        {"C6", "IF(IF(A1>=B1,B1,A1)>1,C1+C2,C4*2)+SIN(IF(B1>2,-A1,A1))"}}},
      {"totals",
       {{"C1", "MIN(D1:D7,A1,B1)+MAX(D1:D7,A1)-MAX(B1,A1)"},
        {"C2", "AVERAGE(D1:D7,A1)+AVERAGE(A1,B1,D1)"},
        {"C3", "MIN(A1,B1)*10+MAX(A1,B1)+MIN(D2:D3)+MAX(D2:D3)"},
        {"C4", "IF(B1>2,AVERAGE(D2:D3),AVERAGE(D2:D6))+SUM(D1:D7)"}}},
      {"lookups",
       {{"C1", "VLOOKUP(B1,E1:G7,3,FALSE)+VLOOKUP(A1,E1:F7,2)+VLOOKUP(A1,E1:G7,3,TRUE)"},
        {"C2", "INDEX(F1:G7,MATCH(B1,E1:E7,0),2)+INDEX(F1:F7,MATCH(A1,E1:E7))+INDEX(E10:J10,B1+2)"},
        {"C3", "MATCH(-A1,J1:J7,-1)+MATCH(A1,E10:J10,1)*100"},
        {"C4", "IF(A1>B1,INDEX(E1:G7,B1+3,3),MIN(A1,VLOOKUP(B1,E1:G7,2,0)))"}}},
      {"lookups that miss or find no number",
       {{"C1", "VLOOKUP(B1*2,E1:F7,2,FALSE)+A1"},
        {"C2", "VLOOKUP(B1,E1:H7,4,FALSE)"},
        {"C3", "MATCH(B1-1.5,E1:E7,0)+INDEX(E1:F7,B1+3,1)"}}},
  };
  const auto inputs_of = [](std::size_t k, std::vector<trial::TrialInput>& in) {
    const double b = static_cast<double>(k % 5) - 1;
    const double a = k % 4 == 0 ? b
                     : k % 4 == 1 ? (b == 0 ? 1e-300 : b * (1 + 1e-15))
                     : k % 4 == 2 ? static_cast<double>(k) * 0.5 - 7
                                  : 3 - static_cast<double>(k) * 0.25;
    in.push_back({0, *CellRef::parse("A1"), k % 20 == 19 ? Value::text("x") : Value::number(a)});
    in.push_back({0, *CellRef::parse("B1"), Value::number(b)});
  };
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    Workbook wb;
    auto& one = *wb.sheet_mut(0);
    const auto set = [&](std::string_view a1, Value v) {
      const CellRef at = *CellRef::parse(a1);
      one.set_value(at.row, at.col, std::move(v));
    };
    set("A1", Value::number(1));
    set("B1", Value::number(2));
    // D1:D7: numbers, a text, an empty cell, a logical and cells the runs
    // compute.
    set("D1", Value::number(4));
    set("D2", Value::text("x"));
    set("D4", Value::boolean(true));
    set("D5", Value::number(-2));
    put_formula(one, *CellRef::parse("D6"), "A1*2");
    put_formula(one, *CellRef::parse("D7"), "B1-1");
    // E1:H7: ascending keys, numbers, cells the runs compute, texts among
    // numbers; J1:J7 descending keys; E10:J10 ascending keys in a row.
    const double keys[] = {-100, -1, 0, 1, 2, 3, 6};
    for (std::uint32_t r = 0; r < 7; ++r) {
      one.set_value(r, 4, Value::number(keys[r]));
      one.set_value(r, 5, Value::number(10 + r));
      put_formula(one, CellRef{r, 6}, "F" + std::to_string(r + 1) + "*$A$1");
      one.set_value(r, 7, r % 2 == 0 ? Value::text("row") : Value::number(r * 1.5));
      one.set_value(r, 9, Value::number(-keys[6 - r]));
      if (r < 6) one.set_value(9, 4 + r, Value::number(keys[r + 1] * 2));
    }
    for (const auto& [a1, text] : m.formulas) put_formula(one, *CellRef::parse(a1), text);
    std::vector<trial::TrialOutput> out;
    for (const auto& f : m.formulas) out.push_back({0, *CellRef::parse(f.first)});
    out.push_back({0, *CellRef::parse("A1")});
    auto s = open(std::move(wb));
    constexpr std::size_t kRuns = 80;
    const auto fresh = fresh_runs(*s, kRuns, out, inputs_of);
    std::size_t numbers = 0, others = 0;
    for (const auto& run : fresh)
      for (std::size_t i = 0; i + 1 < run.size(); ++i) (run[i].is_number() ? numbers : others)++;
    // Runs the steps compute, and runs the evaluator gives other values.
    EXPECT_GT(numbers, 0u);
    EXPECT_GT(others, 0u);
    expect_runs_as_fresh(*s, fresh, out, inputs_of);
  }
}

TEST(GoalSeek, SecantStepsAndResult) {
  auto s = with(Json::array({Json::array({"x"}), Json::array({0})}));
  ok(*s, "range.setValues", {{"range", "B5"}, {"values", {{"=2*A2-10"}}}});
  const Json r = ok(*s, "data.goalSeek", {{"set", "B5"}, {"to", 0}, {"changing", "A2"}});
  EXPECT_EQ(r["value"], 5.0);
  EXPECT_EQ(r["result"], 0.0);
  EXPECT_EQ(r["iterations"], 3);
  EXPECT_EQ(r["converged"], true);
  EXPECT_EQ(num(*s, "A2"), 5);
  // Already at the target: nothing else tried, the start written back.
  const Json again = ok(*s, "data.goalSeek", {{"set", "B5"}, {"to", "0%"}, {"changing", "A2"}});
  EXPECT_EQ(again["iterations"], 0);
  // One undo step each.
  ok(*s, "edit.undo");
  ok(*s, "edit.undo");
  EXPECT_EQ(num(*s, "A2"), 0);
}

TEST(GoalSeek, LoanRateMatchesTheClosedForm) {
  // The monthly payment of 200,000 over 360 months at 0.4% a month, from
  // the annuity formula; seeking that payment gives the rate back.
  const double rate = 0.004, n = 360, pv = 200000;
  const double payment = rate * pv / (1 - std::pow(1 + rate, -n));
  auto s = with(Json::array({Json::array({0.01, "=PMT(A1,360,200000)"})}));
  const Json r = ok(*s, "data.goalSeek", {{"set", "B1"}, {"to", -payment}, {"changing", "A1"}});
  EXPECT_EQ(r["converged"], true);
  EXPECT_NEAR(r["value"].get<double>(), rate, 1e-6);
  EXPECT_NEAR(num(*s, "B1"), -payment, 0.001);
}

TEST(GoalSeek, UnreachableTargetStillWritesTheBest) {
  auto s = with(Json::array({Json::array({1, "=A1*A1+1", "=1/A1"})}));
  const Json r = ok(*s, "data.goalSeek", {{"set", "B1"}, {"to", 0}, {"changing", "A1"}});
  EXPECT_EQ(r["converged"], false);
  EXPECT_EQ(r["iterations"], 100);
  EXPECT_NEAR(num(*s, "A1"), 0, 0.1);
  EXPECT_EQ(r["result"].get<double>(), num(*s, "B1"));
  // An error at the start value: the search steps on from the second point.
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", {{0}}}});
  const Json e = ok(*s, "data.goalSeek", {{"set", "C1"}, {"to", 4}, {"changing", "A1"}});
  EXPECT_EQ(e["converged"], true);
  EXPECT_NEAR(num(*s, "A1"), 0.25, 0.001);
}

TEST(GoalSeek, Refusals) {
  auto s = with(Json::array({Json::array({1, "=A1*2", 3, "=A1"})}));
  struct Case {
    Json params;
    EngineError error;
  };
  const auto bad = [](std::string detail) { return error::bad("data.goalSeek", std::move(detail)); };
  for (const Case& c : std::vector<Case>{
           {{{"set", "C1"}, {"to", 1}, {"changing", "A1"}}, EngineError::message("Cell must contain a formula.")},
           {{{"set", "F9"}, {"to", 1}, {"changing", "A1"}}, EngineError::message("Cell must contain a formula.")},
           {{{"set", "B1"}, {"to", 1}, {"changing", "D1"}}, EngineError::message("Cell must contain a value.")},
           {{{"set", "B1"}, {"to", "abc"}, {"changing", "A1"}}, bad("`to` must be a number")},
           {{{"set", "B1"}, {"to", true}, {"changing", "A1"}}, bad("`to` must be a number")},
           {{{"set", "B1"}, {"changing", "A1"}}, bad("`to` must be a number")},
           {{{"set", "B1:B2"}, {"to", 1}, {"changing", "A1"}}, bad("`set` is not a cell: `B1:B2`")},
           {{{"set", "B1"}, {"to", 1}}, bad("missing `changing`")},
           {{{"set", "Nope!B1"}, {"to", 1}, {"changing", "A1"}}, bad("no sheet named `Nope`")},
       })
    EXPECT_EQ(refused(*s, "data.goalSeek", c.params), c.error) << c.params.dump();
}

TEST(GoalSeek, SearchLimits) {
  // Max Iterations 1 allows one iteration; a non-positive Max Change uses 0.001.
  const auto line = [](double x) { return 3 * x - 1; };
  EXPECT_EQ(whatif::seek(0, line, 1, 0.001).iterations, 1u);
  const auto r = whatif::seek(0, line, 100, -1);
  EXPECT_TRUE(r.converged);
  EXPECT_LE(std::abs(r.residual), 0.001);
  EXPECT_FALSE(whatif::seek(0, [](double) { return std::nan(""); }, 100, 0.001).converged);
}

TEST(DataTable, OneVariableTables) {
  // Column table D2:F10: values 1..8 down D, =B2*2 and =B2+1 across the top.
  auto s = with(Json::array({Json::array({"=B2*2", "=B2+1"})}), "E2");
  for (int i = 1; i <= 8; ++i) ok(*s, "range.setValues", {{"range", "D" + std::to_string(i + 2)}, {"values", {{i}}}});
  const Json r = ok(*s, "data.dataTable", {{"range", "D2:F10"}, {"columnInput", "B2"}, {"rowInput", ""}});
  EXPECT_EQ(r, Json::parse(R"({"range":"E3:F10","cells":16,"mode":"column","static":true})"));
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(num(*s, "E" + std::to_string(i + 2)), 2 * i);
    EXPECT_EQ(num(*s, "F" + std::to_string(i + 2)), i + 1);
  }
  EXPECT_FALSE(s->active_doc()->workbook->sheet(0)->cell(2, 4)->formula);
  // Row table: values across the top, formulas down the left edge.
  auto t = with(Json::array({Json::array({nullptr, 1, 2, 3}), Json::array({"=B9*10"}), Json::array({"=B9-1"})}),
                "A1");
  const Json rr = ok(*t, "data.dataTable", {{"range", "A1:D3"}, {"rowInput", "B9"}});
  EXPECT_EQ(rr["mode"], "row");
  EXPECT_EQ(num(*t, "C2"), 20);
  EXPECT_EQ(num(*t, "D3"), 2);
}

TEST(DataTable, TwoVariableGridEqualsTheFormula) {
  // =A1^2+3*B1-A1*B1/7 over a 20 x 20 grid of A1 (across) and B1 (down).
  auto s = with(Json::array({Json::array({1, 2, "=A1^2+3*B1-A1*B1/7"})}));
  Json top = Json::array({"=C1"});
  for (int j = 0; j < 20; ++j) top.push_back(j * 0.5 - 3);
  Json rows = Json::array({top});
  for (int i = 0; i < 20; ++i) rows.push_back(Json::array({i * 1.25 + 1}));
  ok(*s, "range.setValues", {{"range", "E1"}, {"values", rows}});
  const Json r = ok(*s, "data.dataTable", {{"range", "E1:Y21"}, {"rowInput", "A1"}, {"columnInput", "B1"}});
  EXPECT_EQ(r["cells"], 400);
  EXPECT_EQ(r["mode"], "twoVariable");
  const auto& sh = *s->active_doc()->workbook->sheet(0);
  for (std::uint32_t i = 0; i < 20; ++i)
    for (std::uint32_t j = 0; j < 20; ++j) {
      const double a = j * 0.5 - 3, b = i * 1.25 + 1;
      EXPECT_NEAR(sh.value(1 + i, 5 + j).as_number(), a * a + 3 * b - a * b / 7, 1e-9) << i << "," << j;
    }
  EXPECT_EQ(num(*s, "A1"), 1);  // the inputs keep their values
  // The same cell for both inputs: the left-edge value wins.
  ok(*s, "data.dataTable", {{"range", "E1:Y21"}, {"rowInput", "A1"}, {"columnInput", "A1"}});
  EXPECT_NEAR(s->active_doc()->workbook->sheet(0)->value(1, 5).as_number(), 1 + 6 - 1.0 * 2 / 7, 1e-9);
}

TEST(DataTable, ChainsGiveWhatTheDocumentShowsForEachPair) {
  // A chain of 100 formulas running up column C from A1 and B1 (deeper
  // than a computation nests), a spill and a lookup read by the corner
  // E1: each of the 16 cells (spread over threads) is what the document
  // shows with that pair in A1 and B1.
  auto s = with(Json::array({Json::array({1, 2})}));
  Json chain = Json::array();
  for (int r = 1; r < 100; ++r) chain.push_back(Json::array({"=C" + std::to_string(r + 1) + "*0.5+$A$1-$B$1/3"}));
  chain.push_back(Json::array({"=A1*B1"}));
  ok(*s, "range.setValues", {{"range", "C1"}, {"values", chain}});
  ok(*s, "range.setValues", {{"range", "D1"}, {"values", {{"=SEQUENCE(3,1,C1,B1)"}}}});
  ok(*s, "range.setValues",
     {{"range", "E1"}, {"values", {{"=SUM(D1:D3)+VLOOKUP(B1,A10:B12,2,TRUE)", 1, -2.5, 4, 7}}}});
  ok(*s, "range.setValues", {{"range", "A10"}, {"values", {{0, 10}, {3, 20}, {6, 30}}}});
  const Json left = Json::array({0.5, 3, 6.25, -1, 2, 8, -4, 1.5, 0, 10});
  ok(*s, "range.setValues", {{"range", "E2"}, {"values", {{left[0]}, {left[1]}, {left[2]}, {left[3]}}}});
  ok(*s, "data.dataTable", {{"range", "E1:I5"}, {"rowInput", "A1"}, {"columnInput", "B1"}});
  std::vector<Value> table;
  for (std::uint32_t i = 1; i <= 4; ++i)
    for (std::uint32_t j = 5; j <= 8; ++j) table.push_back(s->active_doc()->workbook->sheet(0)->value(i, j));
  const double top[] = {1, -2.5, 4, 7};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      ok(*s, "range.setValues", {{"range", "A1"}, {"values", {{top[j], left[i]}}}});
      EXPECT_TRUE(table[i * 4 + j] == value_at(*s, "E1"))
          << i << "," << j << ": " << table[i * 4 + j].display() << " against " << value_at(*s, "E1").display();
    }
}

TEST(DataTable, EveryCellIsTheModelRecalculatedWithItsPair) {
  // Models over the inputs B2 (across) and C2 (down, or others) read by the corner E1
  // of the table E1:O11, each with a way a run could go beyond one pass
  // over the inputs' dependents or read the inputs other than as values:
  // a result that spills for some pairs only, a spill over the inputs, a
  // spill they block, INDIRECT naming them, an input holding a formula,
  // an empty value on an edge, a chain deeper than a computation nests,
  // formulas read from a file without dynamic arrays, and plain models;
  // models of numbers that runs compute by compiled steps, with the pairs
  // where an operator or a function gives an error, a boolean on an edge,
  // cells read before the cells they read, SUM over rectangles of inputs,
  // dependents, constants, texts and booleans, and models whose constants
  // the steps do not read (a text, an empty cell, another sheet).
  // Each cell of the table (spread over threads) is what the document
  // shows with that pair in B2 and C2.
  struct Cell {
    const char* at;
    Json value;
    bool legacy = false;  // a formula stored as the XLSX reader stores one
  };
  struct Model {
    const char* name;
    std::vector<Cell> cells;
    Json top = Json::array({1, -2.5, 4, 7, 0, 2, 3.5, -1, 9, 5});
    std::string row_input = "B2";
    std::string column_input = "C2";
  };
  std::vector<Cell> chain{{"B2", 1}, {"C2", 2}, {"E1", "=R1+SIN(R40)"}};
  for (int r = 1; r < 80; ++r) chain.push_back({"", "=R" + std::to_string(r + 1) + "*0.5+$B$2-$C$2/3"});
  chain.push_back({"", "=B2*C2"});
  const std::vector<Model> models{
      {"plain", {{"B2", 1}, {"C2", 2}, {"D1", "=B2*3-C2"}, {"D2", "=SIN(D1)+B2"}, {"E1", "=SUM(D1:D2)*C2"}}},
      {"spills for some pairs",
       {{"B2", 1}, {"C2", 2}, {"D3", "=IF(B2>2,SEQUENCE(2,1,B2,C2),B2)"}, {"E1", "=D4+C2+SUM(D3:D4)"}}},
      {"a spill over the inputs", {{"A2", "=SEQUENCE(1,3,7)"}, {"E1", "=IFERROR(A2,-1)+B2*C2+D2"}, {"D2", "=C2"}}},
      {"a spill the inputs block", {{"B2", 1}, {"C2", 2}, {"A2", "=SEQUENCE(1,3,B2)"}, {"E1", "=IFERROR(A2,-1)+C2"}}},
      {"INDIRECT", {{"B2", 1}, {"C2", 2}, {"D1", "=INDIRECT(\"B\"&2)*C2"}, {"E1", "=D1+1"}}},
      {"an input holding a formula", {{"B2", "=5"}, {"C2", 2}, {"D1", "=B2*C2+1"}, {"E1", "=D1*2"}}},
      {"an empty edge value",
       {{"B2", 1}, {"C2", 2}, {"D1", "=IF(ISBLANK(B2),-1,B2)+C2"}, {"E1", "=D1+COUNTA(B2:C2)"}},
       Json::array({1, nullptr, 4, 7, 0, 2, nullptr, -1, 9, 5})},
      {"an empty edge value unblocking a spill far above",
       {{"B70", 1}, {"C70", 2}, {"B1", "=SEQUENCE(70)"}, {"E1", "=IFERROR(B1,-1)+C70+COUNT(B1:B70)"}},
       Json::array({1, nullptr, 4, 7, 0, 2, nullptr, -1, 9, 5}),
       "B70",
       "C70"},
      {"a deep chain", chain},
      {"legacy formulas",
       {{"B2", 1},
        {"C2", 2},
        {"A5", 3},
        {"A6", 5},
        {"A7", 8},
        {"D5", "=$A$5:$A$7*$B$2+$C$2", true},
        {"D6", "=$A$5:$A$7*$B$2+$C$2", true},
        {"D7", "=$A$5:$A$7*$B$2+$C$2", true},
        {"E1", "=SUM(D5:D7)", true}}},
      {"numbers by steps",
       {{"B2", 1},
        {"C2", 2},
        {"C4", "x"},
        {"C5", true},
        {"A9", 4},
        {"A10", "=A9*2"},
        {"D1", "=D3*2-B2/(C2-6.25)"},
        {"D3", "=B2+1"},
        {"D4", "=(B2-C2)^-1+SQRT(B2+C2+4)+LN(C2+5)+ABS(-C2%)"},
        {"D5", "=10^(B2*C2*10)+INT(-B2/3)+(+C2)-(B2*0)"},
        {"D6", "=SUM(B2:D5,A9:A11,-(C2*0),B2,SUM(D3,2))"},
        {"E1", "=SUM(D1,D6)*SIN(A10)+D5/1000-COS(B2*C2)"}},
       Json::array({1, -2.5, 4, true, 0, 2, 3.5, -1, 9, 5})},
      {"numbers by steps, legacy formulas",
       {{"B2", 1},
        {"C2", 2},
        {"D1", "=SIN($B$2*3+$C$2*0.001)", true},
        {"D2", "=SIN($B$2*4+$C$2*0.002)", true},
        {"D3", "=TANH($B$2-$C$2)*D1", true},
        {"E1", "=SUM(D1:D3)", true}}},
      {"constants the steps do not read",
       {{"B2", 1},
        {"C2", 2},
        {"A12", "5"},
        {"D1", "=B2*C2+A12"},
        {"D2", "=B2-C2+A13"},
        {"D3", "=B2/C2+Two!A1"},
        {"E1", "=D1+D2*D3"}}},
  };
  const Json left = Json::array({0.5, 3, 6.25, -1, 2, 8, -4, 1.5, 0, 10});
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    Workbook wb;
    wb.sheets.push_back(quarn_model::workbook::SheetRef::make(quarn_model::Sheet("Two")));
    wb.sheet_mut(1)->set_value(0, 0, Value::number(0.25));
    auto& sheet = *wb.sheet_mut(0);
    int chained = 0;
    for (const Cell& c : m.cells) {
      const CellRef at = c.at[0] != '\0' ? *CellRef::parse(c.at) : CellRef{static_cast<std::uint32_t>(chained++), 17};
      if (c.value.is_string() && c.value.get<std::string>().starts_with("=")) {
        put_formula(sheet, at, c.value.get<std::string>(), c.legacy);
      } else if (c.value.is_string()) {
        sheet.set_value(at.row, at.col, Value::text(c.value.get<std::string>()));
      } else if (c.value.is_boolean()) {
        sheet.set_value(at.row, at.col, Value::boolean(c.value.get<bool>()));
      } else {
        sheet.set_value(at.row, at.col, Value::number(c.value.get<double>()));
      }
    }
    auto s = open(std::move(wb));
    ok(*s, "formulas.calculateNow");
    Json top = m.top;
    ok(*s, "range.setValues", {{"range", "F1"}, {"values", Json::array({top})}});
    Json down = Json::array();
    for (const Json& v : left) down.push_back(Json::array({v}));
    ok(*s, "range.setValues", {{"range", "E2"}, {"values", down}});
    ok(*s, "data.dataTable", {{"range", "E1:O11"}, {"rowInput", m.row_input}, {"columnInput", m.column_input}});
    std::vector<Value> table;
    for (std::uint32_t i = 1; i <= 10; ++i)
      for (std::uint32_t j = 5; j <= 14; ++j) table.push_back(s->active_doc()->workbook->sheet(0)->value(i, j));
    for (std::size_t i = 0; i < 10; ++i)
      for (std::size_t j = 0; j < 10; ++j) {
        ok(*s, "range.setValues", {{"range", m.row_input}, {"values", {{top[j]}}}});
        ok(*s, "range.setValues", {{"range", m.column_input}, {"values", {{left[i]}}}});
        EXPECT_TRUE(table[i * 10 + j] == value_at(*s, "E1"))
            << i << "," << j << ": " << table[i * 10 + j].display() << " against " << value_at(*s, "E1").display();
      }
  }
}

TEST(DataTable, Refusals) {
  auto s = with(Json::array({Json::array({1, "=A1*2"})}), "D2");
  const auto bad = [](std::string detail) { return error::bad("data.dataTable", std::move(detail)); };
  struct Case {
    Json params;
    EngineError error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"columnInput", "B2"}}, bad("missing `range`")},
           {{{"range", "D2:F10"}}, bad("give `rowInput`, `columnInput` or both")},
           {{{"range", "D2:F2"}, {"columnInput", "B2"}}, bad("the table needs at least two rows and two columns")},
           {{{"range", "D:D"}, {"columnInput", "B2"}}, bad("the table needs at least two rows and two columns")},
           {{{"range", "A1:CX1002"}, {"columnInput", "ZZ2"}}, bad("the table body is too large (100000 cells max)")},
           {{{"range", "D2:F10"}, {"columnInput", "E5"}}, EngineError::message("Input cell reference is not valid.")},
           {{{"range", "D2:F10"}, {"rowInput", "D2"}, {"columnInput", "A1"}},
            EngineError::message("Input cell reference is not valid.")},
           {{{"range", "D2:F10"}, {"columnInput", "B2:B3"}}, bad("`columnInput` is not a cell: `B2:B3`")},
       })
    EXPECT_EQ(refused(*s, "data.dataTable", c.params), c.error) << c.params.dump();
  // 1,001 x 101 is the largest table accepted.
  EXPECT_EQ(ok(*s, "data.dataTable", {{"range", "A1:CW1001"}, {"columnInput", "ZZ2"}})["cells"], 100000);
}

// A model on Sheet1 while another sheet is shown: a tool told `sheet` works
// on that sheet's cells and leaves the shown sheet shown; an unknown sheet
// changes nothing.
TEST(WhatIfSheet, ToolsWorkOnTheSheetTheyAreTold) {
  auto s = with(Json::array({Json::array({2, "=A1*3"}), Json::array({nullptr, nullptr, nullptr, nullptr, "=B1"}),
                             Json::array({nullptr, nullptr, nullptr, 1}), Json::array({nullptr, nullptr, nullptr, 2})}));
  ok(*s, "home.insertSheet");
  const auto& names = s->active_doc()->workbook;
  const std::size_t model = *names->sheet_index("Sheet1");
  const std::uint64_t shown = s->active_doc()->active_sheet;
  ASSERT_NE(model, shown);
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::array({Json::array({5, "=A1*3"})})}});

  ok(*s, "data.goalSeek", {{"sheet", "Sheet1"}, {"set", "B1"}, {"to", 9}, {"changing", "A1"}});
  EXPECT_NEAR(value_at(*s, "A1", model).as_number(), 3, 1e-9);
  EXPECT_EQ(value_at(*s, "A1", shown).as_number(), 5);
  EXPECT_EQ(s->active_doc()->active_sheet, shown);

  ok(*s, "data.dataTable", {{"sheet", "Sheet1"}, {"range", "D2:E4"}, {"columnInput", "A1"}});
  EXPECT_EQ(value_at(*s, "E3", model).as_number(), 3);
  EXPECT_EQ(value_at(*s, "E4", model).as_number(), 6);
  EXPECT_TRUE(value_at(*s, "E3", shown).is_empty());
  EXPECT_EQ(s->active_doc()->active_sheet, shown);

  EXPECT_EQ(refused(*s, "data.goalSeek", {{"sheet", "NoSuchSheet"}, {"set", "B1"}, {"to", 9}, {"changing", "A1"}})
                .to_string(),
            "invalid parameters for `sheet`: no sheet named `NoSuchSheet`");
  EXPECT_EQ(refused(*s, "data.dataTable", {{"sheet", 7}, {"range", "D2:E4"}, {"columnInput", "A1"}}).to_string(),
            "invalid parameters for `sheet`: no such sheet: the workbook has 2 sheets, numbered 0 to 1");
  EXPECT_EQ(refused(*s, "data.goalSeek", {{"sheet", Json::object()}, {"set", "B1"}, {"to", 9}, {"changing", "A1"}})
                .to_string(),
            "invalid parameters for `sheet`: `sheet` takes a sheet's name or its index from 0");
  EXPECT_EQ(s->active_doc()->active_sheet, shown);
}

}  // namespace
}  // namespace whatif_test
}  // namespace quarn_engine::testing
