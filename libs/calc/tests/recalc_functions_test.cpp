// The evaluator's own paths into the function library that only the
// grouping and database rows reach: a bare function name or a lambda as the
// aggregation of GROUPBY and PIVOTBY, and computed criteria of the
// database functions, through a full recalculation with spills.

#include <gtest/gtest.h>

#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/numtext.h"
#include "recalc_support.h"

namespace recalc_functions_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;

// The cells of a range as {a,b;c,d}, texts bare, empty cells as nothing.
std::string cells(const Workbook& wb, std::string_view range) {
  const RangeRef r = rng(range);
  std::string s = "{";
  for (uint32_t row = r.start.row; row <= r.end.row; ++row) {
    if (row != r.start.row) s += ';';
    for (uint32_t col = r.start.col; col <= r.end.col; ++col) {
      if (col != r.start.col) s += ',';
      const Value v = wb.sheet(0)->value(row, col);
      s += v.is_number() ? quarn_core::numtext::number_to_text(v.as_number()) : v.display();
    }
  }
  return s + "}";
}

Workbook sales() {
  Workbook wb = book();
  const char* rows[][3] = {{"Name", "Amount", "Region"}, {"Apple", "10", "N"}, {"Pear", "25", "S"},
                           {"Plum", "5", "N"},          {"Apricot", "40", "S"}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) put(wb, std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1), rows[r][c]);
  return wb;
}

TEST(RecalcFunctions, DatabaseComputedCriteria) {
  Workbook wb = sales();
  // A header that names no field makes its conditions formulas, written
  // for the first record: the relative B2 moves down record by record, and
  // the field names stand for the record's values.
  put(wb, "E1", "Big");
  put(wb, "E2", "=B2>20");
  put(wb, "F1", "Test");
  put(wb, "F2", "=(Amount>6)*(Region=\"N\")");
  put(wb, "H1", "=DSUM(A1:C5,\"Amount\",E1:E2)");
  put(wb, "H2", "=DCOUNT(A1:C5,,F1:F2)");
  put(wb, "H3", "=DGET(A1:C5,1,F1:F2)");
  put(wb, "H4", "=DSUM(A1:C5,2,E1:F2)");  // both in one row: none
  put(wb, "H5", "=DAVERAGE(A1:C5,\"amount\",C1:C2)");  // a plain criteria range below "Region"
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "H1"), 65);
  EXPECT_EQ(num(wb, "H2"), 1);
  EXPECT_EQ(val(wb, "H3").display(), "Apple");
  EXPECT_EQ(num(wb, "H4"), 0);
  EXPECT_EQ(num(wb, "H5"), 7.5);
}

// What `formulas` give, put in D1 down in a workbook of the date system `ds`
// whose A1 holds the date 2020-01-02 and A2 2020-03-02 (B1:B2 10 and 20,
// E1:F1 1 and x), and whose G1:G70 holds those dates as texts and x
// (H1:H2 10 and 20), numbers as their General text.
std::vector<std::string> dated_results(quarn_core::DateSystem ds, std::span<const char* const> formulas) {
  Workbook wb = book();
  wb.date_system = ds;
  const double jan2 = ds == quarn_core::DateSystem::D1904 ? 42370 : 43832;  // 2020-01-02
  wb.sheet_mut(0)->set_value(0, 0, Value::number(jan2));
  wb.sheet_mut(0)->set_value(1, 0, Value::number(jan2 + 60));  // 2020-03-02
  put(wb, "B1", "10");
  put(wb, "B2", "20");
  put(wb, "E1", "1");
  put(wb, "F1", "x");
  wb.sheet_mut(0)->set_value(0, 6, Value::text("2020-01-02"));
  wb.sheet_mut(0)->set_value(1, 6, Value::text("2020-03-02"));
  wb.sheet_mut(0)->set_value(69, 6, Value::text("x"));
  put(wb, "H1", "10");
  put(wb, "H2", "20");
  for (std::size_t i = 0; i < formulas.size(); ++i) put(wb, "D" + std::to_string(i + 1), formulas[i]);
  Calc calc;
  calc.recalc_all(wb);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    const Value v = val(wb, "D" + std::to_string(i + 1));
    out.push_back(v.is_number() ? quarn_core::numtext::number_to_text(v.as_number()) : v.display());
  }
  return out;
}

// A date written as text is the date the workbook's own date cells hold,
// in either date system: in criteria, in TEXT, summed, and as an operand.
// A text cell holding a date meets "=" with its serial as a number cell
// does (and no order comparison), walked or counted again from the memo.
TEST(RecalcFunctions, DateTextsFollowTheDateSystem) {
  const std::pair<const char*, const char*> cases[] = {
      {"=COUNTIF(A1:A2,\"2020-01-02\")", "1"},
      {"=SUMIF(A1:A2,\"<3/1/2020\",B1:B2)", "10"},
      {"=SUMIFS(B1:B2,A1:A2,\">=2020-03-02\")", "20"},
      {"=MAXIFS(B1:B2,A1:A2,\"2020-01-02\")", "10"},
      {"=AVERAGEIF(A1:A2,\"2020-03-02\",B1:B2)", "20"},
      {"=COUNTIFS(A1:A2,\">1/1/2020\",B1:B2,\">5\")", "2"},
      {"=TEXT(\"2020-01-02\",\"yyyy-mm-dd\")", "2020-01-02"},
      {"=SUM(\"2020-01-02\")-A1", "0"},
      {"=\"2020-01-02\"+0-A1", "0"},
      {"=DATEVALUE(\"2020-01-02\")-A1", "0"},
      {"=COUNTIF(G1:G70,A1)", "1"},
      {"=COUNTIF(G1:G70,A1)", "1"},
      {"=COUNTIF(G1:G70,\"2020-01-02\")", "1"},
      {"=COUNTIF(G1:G70,\">=\"&A1)", "0"},
      {"=SUMIF(G1:G70,A2,H1:H70)", "20"},
      {"=SUMIFS(H1:H70,G1:G70,A2)", "20"},
      {"=SUMIFS(H1:H70,G1:G70,A2)", "20"},
  };
  std::vector<const char*> formulas;
  for (const auto& c : cases) formulas.push_back(c.first);
  for (const auto ds : {quarn_core::DateSystem::D1900, quarn_core::DateSystem::D1904}) {
    const std::vector<std::string> got = dated_results(ds, formulas);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(got[i], cases[i].second) << cases[i].first << (ds == quarn_core::DateSystem::D1904 ? " (1904)" : " (1900)");
  }
}

// The same for the arguments a function reads as one number, and for the
// positions and cash flows: the date text is the serial of A1 in either
// system. A date before 1904 is no date in the 1904 system (#VALUE!), and
// "1904-01-02" is serial 1 there.
TEST(RecalcFunctions, NumberArgumentsReadDateTextsInTheDateSystem) {
  struct Case {
    const char* formula;
    const char* in_1900;
    const char* in_1904;
  };
  const Case cases[] = {
      {"=ABS(\"2020-01-02\")-A1", "0", "0"},
      {"=INT(\"2020-01-02 18:00\")-A1", "0", "0"},
      {"=ROUND(\"2020-01-02 06:00\",0)-A1", "0", "0"},
      {"=NORM.DIST(\"2020-01-02\",A1,1,TRUE)", "0.5", "0.5"},
      {"=SUM(ABS({\"2020-01-02\",\"2020-03-02\"})-A1:A2)", "0", "0"},
      {"=INDEX(SEQUENCE(50000),\"2020-01-02\")-A1", "0", "0"},
      {"=NPV(0,\"2020-01-02\",\"2020-03-02\")-A1-A2", "0", "0"},
      {"=RANK(A1,\"2020-01-02\")", "1", "1"},
      {"=IRR(\"1903-12-31\")", "#NUM!", "#VALUE!"},
      {"=CHOOSE(\"1904-01-02\",\"a\",\"b\")", "#VALUE!", "a"},
      {"=VLOOKUP(1,E1:F1,\"1904-01-03\",FALSE)", "#REF!", "x"},
  };
  std::vector<const char*> formulas;
  for (const Case& c : cases) formulas.push_back(c.formula);
  const std::vector<std::string> in_1900 = dated_results(quarn_core::DateSystem::D1900, formulas);
  const std::vector<std::string> in_1904 = dated_results(quarn_core::DateSystem::D1904, formulas);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(in_1900[i], cases[i].in_1900) << cases[i].formula << " (1900)";
    EXPECT_EQ(in_1904[i], cases[i].in_1904) << cases[i].formula << " (1904)";
  }
}

TEST(RecalcFunctions, GroupbyPivotbyWithNamesAndLambdas) {
  Workbook wb = sales();
  put(wb, "E1", "=GROUPBY(C2:C5,B2:B5,SUM)");
  put(wb, "H1", "=GROUPBY(C2:C5,B2:B5,LAMBDA(x,ROWS(x)))");
  put(wb, "K1", "=PIVOTBY(C2:C5,{\"A\";\"P\";\"P\";\"A\"},B2:B5,MAX,,0)");
  put(wb, "E6", "=GROUPBY(A1:A5,B1:B5,\"average\",,0,-2)");
  put(wb, "E12", "=GROUPBY(C2:C5,B2:B5,LAMBDA(x,y,x))");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(cells(wb, "E1:F3"), "{N,15;S,65;Total,80}");
  EXPECT_EQ(cells(wb, "H1:I3"), "{N,2;S,2;Total,4}");
  EXPECT_EQ(cells(wb, "K1:N3"), "{,A,P,Total;N,10,5,10;S,40,25,40}");
  EXPECT_EQ(cells(wb, "E6:F10"), "{Name,Amount;Apricot,40;Pear,25;Apple,10;Plum,5}");
  EXPECT_EQ(cells(wb, "E12:F14"), "{N,#VALUE!;S,#VALUE!;Total,#VALUE!}");
}

TEST(RecalcFunctions, ArrayResultsSpill) {
  Workbook wb = sales();
  put(wb, "E1", "=SORT(B2:B5,,-1)");
  put(wb, "F1", "=UNIQUE(C2:C5)");
  put(wb, "G1", "=FILTER(A2:A5,B2:B5>20)");
  put(wb, "H1", "=SEQUENCE(2,2,0,5)");
  put(wb, "J1", "=SUM(RANDARRAY(3,1,1,1,TRUE))");
  put(wb, "K1", "=NETWORKDAYS(DATE(2024,6,3),DATE(2024,6,30),DATE(2024,6,7))");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(cells(wb, "E1:E4"), "{40;25;10;5}");
  EXPECT_EQ(cells(wb, "F1:F2"), "{N;S}");
  EXPECT_EQ(cells(wb, "G1:G2"), "{Pear;Apricot}");
  EXPECT_EQ(cells(wb, "H1:I2"), "{0,5;10,15}");
  EXPECT_EQ(num(wb, "J1"), 3);
  EXPECT_EQ(num(wb, "K1"), 19);
}

}  // namespace
}  // namespace recalc_functions_test
