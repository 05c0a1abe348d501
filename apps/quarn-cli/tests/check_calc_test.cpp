// The cached-value oracle over workbooks built here: a cached value is set
// beside each formula, a copy is recalculated, and the report's counts,
// statistics, signatures and primary mismatches are checked.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/recalc/calc.h"
#include "core/addr.h"
#include "formula/parser.h"
#include "model/cell.h"
#include "model/workbook.h"
#include "quarn-cli/check/calc.h"
#include "quarn-cli/tests/check_support.h"

namespace check_calc_test {
namespace {

namespace calc = quarn_cli::check::calc;
using quarn_cli::check::CalcReport;
using quarn_cli::check::FnStat;
using quarn_cli::check::Settings;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_cli::testing::check_support::at;
using quarn_cli::testing::check_support::defined;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::workbook::Workbook;


// A formula cell with the value the producer cached.
void put_formula(Workbook& wb, std::string_view a1, std::string_view formula, Value cached, std::size_t sheet = 0) {
  // The cached value is set on the cell after the formula is attached and is stored without any
  // calculation, so a test can plant a wrong one.
  Cell c = Cell::with_formula(Formula::make(formula));
  c.value = std::move(cached);
  const CellRef p = at(a1);
  wb.sheet_mut(sheet)->set_cell(p.row, p.col, std::move(c));
}

void put_value(Workbook& wb, std::string_view a1, Value v, std::size_t sheet = 0) {
  const CellRef p = at(a1);
  wb.sheet_mut(sheet)->set_value(p.row, p.col, std::move(v));
}

// Recalculates a clone, so that `wb` still holds the cached values when the oracle sets the two
// workbooks side by side. Passing `trusted` as false stands for a file whose cache is not to be
// believed.
CalcReport run(const Workbook& wb, bool trusted = true, Settings settings = {}) {
  Workbook copy = wb.clone();
  quarn_calc::recalc::Calc engine;
  engine.recalc_all(copy);
  return calc::oracle(wb, copy, engine, trusted, settings);
}

// Holds for any report: a formula cell is either checked, without an oracle or volatile, and a
// checked one either matches or not. Each mismatch adds one to exactly one signature, while the
// list of mismatches alone is cut at `limit`, which must equal the `max_report` the run used.
void expect_invariants(const CalcReport& r, std::uint64_t limit) {
  EXPECT_EQ(r.formula_cells, r.checked + r.no_oracle + r.volatile_cells);
  EXPECT_EQ(r.checked, r.matched + r.mismatched);
  EXPECT_LE(r.bool_as_number, r.matched);
  std::uint64_t sigs = 0;
  for (const auto& [_, n] : r.signatures) sigs += n;
  EXPECT_EQ(sigs, r.mismatched);
  EXPECT_EQ(r.mismatches.size(), std::min<std::uint64_t>(r.mismatched, limit));
}

// Dereferences the parse result unchecked, so the text has to be a valid formula, written without
// its leading equals sign.
quarn_formula::Expr parse(std::string_view text) { return *quarn_formula::parser::parse(text); }

TEST(CheckVolatility, FunctionsAndNames) {
  const calc::NameSet none;
  struct Case {
    std::string_view formula;
    bool is_volatile;
  };
  const Case cases[] = {
      {"now()+1", true},
      {"RAND()", true},
      {"RANDBETWEEN(1,2)", true},
      {"SUM(1,TODAY())", true},
      {"CELL(\"filename\",A1)", true},
      {"CELL(\"FileName\",A1)", true},
      {"CELL(\"address\",A1)", false},
      {"CELL(B1)", false},
      {"OFFSET(A1,1,0)", false},
      {"INDIRECT(\"A1\")", false},
      {"Base+1", false},
  };
  // CELL counts as volatile only when its first argument is the text "filename", in any case.
  // OFFSET and INDIRECT do not count, and a name such as Base does not count while the set is
  // empty.
  for (const Case& c : cases) EXPECT_EQ(calc::is_volatile(parse(c.formula), none), c.is_volatile) << c.formula;
  // The set holds names in upper case, and the lookup of Base has to fold to that.
  EXPECT_TRUE(calc::is_volatile(parse("Base+1"), calc::NameSet{"BASE"}));

  Workbook wb;
  // Other reads Step, which reads base, and each is listed before the name it depends on, so a
  // single pass in list order would find only base. Ping and Pong refer to each other and must
  // neither hang the search nor count as volatile. Broken does not parse, so neither it nor the
  // name built on it is volatile.
  wb.names.push_back(defined("Other", std::nullopt, "Step*2"));
  wb.names.push_back(defined("Step", 0, "Base+1"));
  wb.names.push_back(defined("base", std::nullopt, "NOW()"));
  wb.names.push_back(defined("Ping", std::nullopt, "Pong+1"));
  wb.names.push_back(defined("Pong", std::nullopt, "Ping+1"));
  wb.names.push_back(defined("Broken", std::nullopt, "1+"));
  wb.names.push_back(defined("OnBroken", std::nullopt, "Broken*2"));
  EXPECT_EQ(calc::volatile_names(wb), (calc::NameSet{"OTHER", "STEP", "BASE"}));
}

TEST(CheckVolatility, FunctionListsAndFormulaText) {
  // The list is sorted and free of duplicates: SUM is called twice here and appears once.
  EXPECT_EQ(calc::functions_of(parse("SUM(A1:A3)+SUM(B1)+ROUND(C1,0)")), (std::vector<std::string>{"ROUND", "SUM"}));
  EXPECT_EQ(calc::functions_of(parse("IF(A1,ROUND(B1,2),ABS(C1))")),
            (std::vector<std::string>{"ABS", "IF", "ROUND"}));
  EXPECT_TRUE(calc::functions_of(parse("A1+B1")).empty());

  Formula array = Formula::make("A1:A2*2");
  // The array range is what turns the text into the braced form; the same formula without it
  // prints plainly.
  array.array = RangeRef{at("B1"), at("B2")};
  EXPECT_EQ(Cell::with_formula(array).bar_text(at("B1")), "{=A1:A2*2}");
  EXPECT_EQ(Cell::with_formula(Formula::make("A1:A2*2")).bar_text(at("B1")), "=A1:A2*2");
}

TEST(CheckOracle, ComparisonRules) {
  struct Case {
    std::string_view formula;
    Value cached;
    bool agree;
    std::string_view kind;       // of a mismatch
    std::string_view signature;  // of a mismatch
  };
  // The signature reads from the cached type to the computed one. A computed logical agrees with a
  // cached 1 or 0, but a computed 1 does not agree with a cached TRUE, so the leniency runs one
  // way. The tolerance scales with size: 100.00000001 is off by 1e-8, which is 1e-10 of 100 and
  // passes, whereas 0.5000001 is off by 1e-7 and fails. Near zero a plain difference is enough, so
  // 1E-10 agrees with 0.
  const Case cases[] = {
      {"TRUE()", Value::number(1), true, "", ""},
      {"FALSE()", Value::number(0), true, "", ""},
      {"TRUE()", Value::number(2), false, "type", "number \u2192 bool"},
      {"1", Value::boolean(true), false, "type", "bool \u2192 number"},
      {"100.00000001", Value::number(100), true, "", ""},
      {"0.5000001", Value::number(0.5), false, "numeric", "number \u2192 number"},
      {"1E-10", Value::number(0), true, "", ""},
      {"\"ABC\"", Value::text("abc"), false, "text", "text \u2192 text"},
      {"\"abc \"", Value::text("abc "), true, "", ""},
      {"NA()", Value::error(CellError::NA), true, "", ""},
      {"1/0", Value::error(CellError::NA), false, "error", "#N/A \u2192 #DIV/0!"},
      {"1/0", Value::number(7), false, "error", "number \u2192 #DIV/0!"},
      {"TRUE()", Value::boolean(false), false, "bool", "bool \u2192 bool"},
  };
  for (const Case& c : cases) {
    // A fresh workbook per case leaves at most one mismatch, which is why the first signature can
    // be taken as this case's own.
    Workbook wb;
    put_formula(wb, "A1", c.formula, c.cached);
    const CalcReport r = run(wb);
    expect_invariants(r, 20);
    EXPECT_EQ(r.checked, 1u) << c.formula;
    EXPECT_EQ(r.matched, c.agree ? 1u : 0u) << c.formula;
    if (c.agree) continue;
    ASSERT_EQ(r.mismatches.size(), 1u) << c.formula;
    EXPECT_EQ(r.mismatches[0].kind, c.kind) << c.formula;
    EXPECT_EQ(r.signatures.begin()->first, c.signature) << c.formula;
    EXPECT_EQ(r.mismatches[0].cell, "Sheet1!A1");
    EXPECT_EQ(r.mismatches[0].formula, "=" + std::string(c.formula));
    EXPECT_TRUE(r.mismatches[0].expected.eq(c.cached));
  }
  Workbook bools;
  put_formula(bools, "A1", "TRUE()", Value::number(1));
  // A logical matched against a number is counted here in addition to being counted as matched.
  EXPECT_EQ(run(bools).bool_as_number, 1u);

  // Tolerance 0 demands equal numbers.
  Workbook near;
  put_formula(near, "A1", "100.00000001", Value::number(100));
  Settings exact;
  exact.tolerance = 0;
  EXPECT_EQ(run(near, true, exact).mismatched, 1u);
}

TEST(CheckOracle, UncomparedCells) {
  Workbook wb;
  // Volatility spreads to readers: B1 reads A1 and C1 reads B1, so both are left uncompared
  // although neither formula calls a volatile function itself.
  put_formula(wb, "A1", "RAND()", Value::number(0.5));
  put_formula(wb, "B1", "A1*2", Value::number(1));
  put_formula(wb, "C1", "B1+1", Value::number(2));
  put_formula(wb, "D1", "1+1", Value());  // no cached value
  // The result spills over E1:E3. E2 holds no formula of its own, so F1 below can be recognised as
  // volatile only through the spilled area.
  put_formula(wb, "E1", "RANDARRAY(3)", Value::number(0.1));
  put_formula(wb, "F1", "E2", Value::number(0.2));  // reads the spill only
  wb.names.push_back(defined("Stamp", std::nullopt, "NOW()"));
  put_formula(wb, "G1", "Stamp", Value::number(1));
  put_formula(wb, "H1", "1+1", Value::number(2));
  put_formula(wb, "I1", "SUM(1,", Value::number(3));  // does not parse; keeps its value
  const CalcReport r = run(wb);
  expect_invariants(r, 20);
  EXPECT_EQ(r.formula_cells, 9u);
  // A1, B1, C1, E1, F1 and G1. D1 is the one cell without an oracle, which leaves H1 and I1 to be
  // checked.
  EXPECT_EQ(r.volatile_cells, 6u);
  EXPECT_EQ(r.no_oracle, 1u);
  EXPECT_EQ(r.checked, 2u);
  EXPECT_EQ(r.matched, 2u);
  // The three numbers are the checked cells, the mismatched ones and the primary ones among those.
  // Only H1 lands in this group, because uncompared cells such as B1 and D1 do not enter the
  // statistics.
  EXPECT_EQ(r.functions.at("(no function)"), (FnStat{1, 0, 0}));
  EXPECT_EQ(r.functions.at("(unparsed)"), (FnStat{1, 0, 0}));
  EXPECT_FALSE(r.stale_cache);

  // With an untrusted cache the six volatile cells stay volatile, and D1, H1 and I1 all move to
  // `no_oracle`. Nothing is compared, so the statistics, signatures and mismatches stay empty.
  const CalcReport stale = run(wb, false);
  expect_invariants(stale, 20);
  EXPECT_EQ(stale.checked, 0u);
  EXPECT_EQ(stale.no_oracle, 3u);
  EXPECT_TRUE(stale.functions.empty());
  EXPECT_TRUE(stale.signatures.empty());
  EXPECT_TRUE(stale.mismatches.empty());
  EXPECT_TRUE(stale.stale_cache);
}

// A mismatch is primary when no other mismatching cell lies in the areas it reads; otherwise its
// wrong result may merely be inherited.
TEST(CheckOracle, PrimaryMismatchesAndLimit) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::sheet::Sheet("My Sheet")));
  put_formula(wb, "A1", "1/3", Value::number(1));
  put_formula(wb, "B1", "A1*2", Value::number(1));
  put_formula(wb, "C1", "SUM(D:D)", Value::number(-1));      // mismatch, reads column D only
  put_formula(wb, "A2", "ROUND(A1,0)+0.5", Value::number(9));  // downstream of A1
  put_formula(wb, "B5", "'My Sheet'!C2", Value::number(5));   // downstream of another sheet
  put_formula(wb, "C2", "ABS(-2)", Value::number(3), 1);
  put_formula(wb, "C3", "C3+1", Value::number(-7), 1);  // circular: itself only
  const CalcReport r = run(wb);
  expect_invariants(r, 20);
  EXPECT_EQ(r.mismatched, 7u);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& m : r.mismatches) got.emplace_back(m.cell, m.primary);
  // Primary mismatches come first, then the inherited ones. Within each group the order is by
  // sheet and then row by row, so B1 comes before A2. C3 of the second sheet reads only itself,
  // which does not make it inherited.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"Sheet1!A1", true},
                                                             {"Sheet1!C1", true},
                                                             {"'My Sheet'!C2", true},
                                                             {"'My Sheet'!C3", true},
                                                             {"Sheet1!B1", false},
                                                             {"Sheet1!A2", false},
                                                             {"Sheet1!B5", false}}));
  EXPECT_EQ(r.functions.at("ROUND"), (FnStat{1, 1, 0}));
  EXPECT_EQ(r.functions.at("ABS"), (FnStat{1, 1, 1}));
  // A1, B1 and B5 on the first sheet and C3 on the second call no function. All four mismatch, and
  // only A1 and C3 are primary.
  EXPECT_EQ(r.functions.at("(no function)"), (FnStat{4, 4, 2}));

  Settings one;
  // The limit shortens the list only. Since primary mismatches lead it, the single entry kept is a
  // cause rather than a consequence.
  one.max_report = 1;
  const CalcReport cut = run(wb, true, one);
  expect_invariants(cut, 1);
  EXPECT_EQ(cut.mismatches[0].cell, "Sheet1!A1");
  Settings zero;
  zero.max_report = 0;
  const CalcReport none = run(wb, true, zero);
  expect_invariants(none, 0);
  // Even with no mismatch listed, the statistics and signatures cover all seven.
  EXPECT_EQ(none.functions, r.functions);
  EXPECT_EQ(none.signatures, r.signatures);
}

TEST(CheckOracle, MismatchIndexAreas) {
  using quarn_calc::recalc::CellKey;
  // A key is a sheet index and a cell. `hits` asks whether an area holds a mismatching cell other
  // than the one given as second argument, which is the cell doing the reading.
  const std::vector<CellKey> cells = {{0, at("A1")}, {0, at("A3")}, {1, at("B1")}};
  const calc::MismatchIndex index(cells);
  auto area = [](std::size_t sheet, std::string_view range) {
    return quarn_calc::eval::Area{*RangeRef::parse(range), sheet};
  };
  EXPECT_TRUE(index.hits(area(0, "A1"), {0, at("B1")}));
  EXPECT_FALSE(index.hits(area(0, "A1"), {0, at("A1")}));       // itself
  EXPECT_TRUE(index.hits(area(0, "A1:A5"), {0, at("A1")}));      // A3 beside itself
  // A whole-column reference has to find the mismatches inside it, just as a bounded range does.
  EXPECT_TRUE(index.hits(area(0, "A:A"), {0, at("C1")}));
  EXPECT_FALSE(index.hits(area(0, "B:B"), {0, at("C1")}));
  EXPECT_FALSE(index.hits(area(0, "B1"), {0, at("C1")}));        // B1 mismatches on sheet 1 only
  EXPECT_TRUE(index.hits(area(1, "A1:C9"), {0, at("B1")}));      // same position, other sheet
  EXPECT_FALSE(index.hits(area(2, "A:C"), {0, at("C1")}));
}

TEST(CheckOracle, ArrayFormulaComparesTopLeft) {
  Workbook wb;
  put_value(wb, "A1", Value::number(1));
  put_value(wb, "A2", Value::number(2));
  Formula f = Formula::make("A1:A2*2");
  f.array = RangeRef{at("B1"), at("B2")};
  Cell c = Cell::with_formula(f);
  c.value = Value::number(2);
  // Row and column count from zero, so this is B1, the top left of the array range. It is the only
  // cell that carries the formula, so one cell is checked although the array covers two.
  wb.sheet_mut(0)->set_cell(0, 1, c);
  const CalcReport r = run(wb);
  EXPECT_EQ(r.checked, 1u);
  EXPECT_EQ(r.matched, 1u);

  Workbook wrong = wb;
  c.value = Value::number(5);
  wrong.sheet_mut(0)->set_cell(0, 1, c);
  const CalcReport w = run(wrong);
  ASSERT_EQ(w.mismatches.size(), 1u);
  EXPECT_EQ(w.mismatches[0].formula, "{=A1:A2*2}");
  // The top-left element of A1:A2*2 is 1 * 2 = 2, and that alone is compared with the cached 5.
  EXPECT_TRUE(w.mismatches[0].actual.eq(Value::number(2)));
}

}  // namespace
}  // namespace check_calc_test
