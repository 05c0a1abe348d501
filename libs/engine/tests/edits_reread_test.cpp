// Edits against what hangs on cells beside their formulas (rule and
// validation ranges, the AutoFilter, the print area, tables) and against
// the rows a filter hides: what a session shows after each edit is what a
// full re-read of the saved workbook shows.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/numtext.h"
#include "core/value.h"
#include "engine/session.h"
#include "model/features/cond_format.h"
#include "model/features/filter.h"
#include "model/features/table.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/passthrough/chart_sheets.h"
#include "xlsx/tests/corpus/corpus_files.h"

#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace edits_reread_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Sheet;

struct Step {
  std::string id;
  Json params;
};

// The rows of a block of values, as JSON text.
Json rows(std::string_view text) { return Json::parse(text); }

// A rule marking values above 5.
Json above_five() {
  return {{"type", "cellIs"}, {"operator", "greater"}, {"value", "5"}, {"preset", "redText"}};
}

std::string joined(const std::vector<RangeRef>& ranges) {
  std::string out;
  for (const RangeRef& r : ranges) out += (out.empty() ? "" : ",") + r.a1();
  return out;
}

std::string value_text(const Value& v) {
  if (v.is_number()) return quarn_core::numtext::number_to_text(v.as_number());
  if (v.is_text()) return std::string(v.as_text());
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  return v.is_empty() ? "" : "?";
}

// A rule's formula where it names cells or names: an expression's, a
// list's source.
std::string rule_formula(const quarn_model::features::CfRule& rule) {
  const auto* e = std::get_if<quarn_model::features::CfExpression>(&rule.v);
  return e == nullptr ? "" : " " + e->formula;
}
std::string rule_formula(const quarn_model::features::Validation& v) {
  // The session keeps a typed list source as typed; a file's reads "=".
  const std::string_view f = v.f1.starts_with('=') ? std::string_view(v.f1).substr(1) : std::string_view(v.f1);
  return v.kind == quarn_model::features::ValidationKind::List ? " " + std::string(f) : "";
}

// What the cases look at on the first sheet: rule and validation ranges
// (with an expression's or a list's formula), the AutoFilter, the print
// area, tables, merges, the rows hidden, and the named cells with their
// formulas and values; then the workbook's defined names and the sources
// of its pivot tables.
std::string state(const Session& s, const std::vector<std::string>& cells) {
  const auto& wb = *s.active_doc()->workbook;
  const Sheet& sh = *wb.sheet(0);
  std::string out;
  for (const auto& cf : sh.cond_formats) out += "cf " + joined(cf.ranges) + rule_formula(cf.rule) + "; ";
  for (const auto& v : sh.validations) out += "dv " + joined(v.ranges) + rule_formula(v) + "; ";
  if (sh.autofilter) out += "filter " + sh.autofilter->range.a1() + "; ";
  if (sh.print.print_area) out += "print " + sh.print.print_area->a1() + "; ";
  for (const auto& t : sh.tables) out += "table " + t.range.a1() + "; ";
  if (!sh.merges.empty()) out += "merges " + joined(sh.merges) + "; ";
  std::string hidden;
  for (std::uint32_t r = 0; r < 20; ++r)
    if (sh.is_row_hidden(r)) hidden += fmt::format("{}{}", hidden.empty() ? "" : ",", r + 1);
  if (!hidden.empty()) out += "hidden " + hidden + "; ";
  for (const std::string& a1 : cells) {
    const CellRef at = *CellRef::parse(a1);
    out += a1 + "=";
    if (const auto* c = sh.cell(at.row, at.col); c != nullptr && c->formula)
      out += "=" + c->formula->text_at(at) + "→";
    out += value_text(sh.value(at.row, at.col)) + " ";
  }
  for (const auto& n : wb.names) out += "name " + n.name + "=" + n.formula + "; ";
  for (std::size_t si = 0; si < wb.sheet_count(); ++si)
    for (const auto& p : wb.sheet(si)->pivots) out += "pivot " + p.source + "; ";
  return out;
}

// The workbook saved as XLSX and read again.
std::unique_ptr<Session> reread(Session& s, const TempDir& dir, const std::string& name) {
  ok(s, "file.saveAs", {{"path", dir.path(name)}});
  auto fresh = std::make_unique<Session>();
  ok(*fresh, "file.open", {{"path", dir.path(name)}});
  return fresh;
}

// A list with a key column: k over a, b, a, b, a, values 1 to 5.
const std::vector<Step> kList = {
    {"range.setValues", {{"range", "A1"}, {"values", rows(R"([["k","v"],["a",1],["b",2],["a",3],["b",4],["a",5]])")}}},
};
// The same list filtered to k = a: rows 3 and 5 hidden.
std::vector<Step> filtered_list() {
  std::vector<Step> steps = kList;
  steps.push_back({"data.filter", {{"range", "A1:B6"}}});
  steps.push_back({"data.filterBy", {{"column", "A"}, {"values", {"a"}}}});
  return steps;
}

struct Case {
  const char* what;
  std::vector<Step> setup;
  std::vector<Step> edits;
  std::vector<std::string> cells;
  const char* expected;
};

// Renamed names and tables, against what names them.
void name_cases(std::vector<Case>& out) {
  // Relative names read, from each cell using them, where they read from
  // the cell active when they were defined: B3 one up and left, B4 one down
  // and right. An edit far from everything leaves them alone, one moving
  // the cells moves what they read with them; an absolute name follows its
  // cell.
  const std::vector<Step> relative = {
      {"range.setValues", {{"range", "A1"}, {"values", rows("[[1,null,null],[5,null,null]]")}}},
      {"range.setValues", {{"range", "C5"}, {"values", rows("[[7]]")}}},
      {"edit.goTo", {{"reference", "B2"}}},
      {"formulas.defineName", {{"name", "up"}, {"refersTo", "=Sheet1!A1"}}},
      {"formulas.defineName", {{"name", "down"}, {"refersTo", "=Sheet1!C3"}}},
      {"formulas.defineName", {{"name", "fixed"}, {"refersTo", "=Sheet1!$A$2"}}},
      {"cell.set", {{"cell", "B3"}, {"input", "=up*10"}}},
      {"cell.set", {{"cell", "B4"}, {"input", "=down+fixed"}}}};
  const std::pair<const char*, std::vector<Step>> far[] = {
      {"insert row 20", {{"home.insertRows", {{"rows", "20"}}}}},
      {"delete row 20", {{"home.deleteRows", {{"rows", "20"}}}}},
      {"insert column K", {{"home.insertColumns", {{"cols", "K"}}}}},
      {"delete column K", {{"home.deleteColumns", {{"cols", "K"}}}}},
      {"insert cells at K20", {{"home.insertCells", {{"range", "K20"}, {"shift", "down"}}}}}};
  for (const auto& [what, edits] : far)
    out.push_back({what, relative, edits, {"B3", "B4"},
                   "B3==up*10→50 B4==down+fixed→12 name up=Sheet1!XFD1048576; name down=Sheet1!B2; "
                   "name fixed=Sheet1!$A$2; "});
  out.push_back({"insert row 1 under relative names", relative, {{"home.insertRows", {{"rows", "1"}}}}, {"B4", "B5"},
                 "B4==up*10→50 B5==down+fixed→12 name up=Sheet1!XFD1048576; name down=Sheet1!B2; "
                 "name fixed=Sheet1!$A$3; "});
  // A name of one cell reads back without "@".
  out.push_back({"a name of one cell",
                 {{"cell.set", {{"cell", "A1"}, {"input", "1"}}},
                  {"formulas.defineName", {{"name", "nmS"}, {"refersTo", "=Sheet1!$A$1"}}}},
                 {{"cell.set", {{"cell", "B1"}, {"input", "=nmS+1"}}}},
                 {"B1"},
                 "B1==nmS+1→2 name nmS=Sheet1!$A$1; "});
  // A renamed name is renamed in the rules that read it.
  out.push_back({"rename a name in rules",
                 {{"range.setValues", {{"range", "A1"}, {"values", rows(R"([["x",5],["y",9]])")}}},
                  {"formulas.defineName", {{"name", "opts"}, {"refersTo", "=Sheet1!$A$1:$A$2"}}},
                  {"formulas.defineName", {{"name", "lim"}, {"refersTo", "=Sheet1!$B$1"}}},
                  {"data.validation", {{"range", "C1:C3"}, {"type", "list"}, {"formula1", "=opts"}}},
                  {"home.conditionalFormat",
                   {{"range", "B1:B2"},
                    {"rule", {{"type", "expression"}, {"formula", "=B1>lim"}, {"preset", "redText"}}}}}},
                 {{"formulas.defineName",
                   {{"name", "choices"}, {"oldName", "opts"}, {"refersTo", "=Sheet1!$A$1:$A$2"}}},
                  {"formulas.defineName", {{"name", "limit"}, {"oldName", "lim"}, {"refersTo", "=Sheet1!$B$1"}}}},
                 {},
                 "cf B1:B2 B1>limit; dv C1:C3 choices; name choices=Sheet1!$A$1:$A$2; name limit=Sheet1!$B$1; "});
  // A name holding a table's column and a pivot table on the table follow
  // the table's rename and the column's.
  const std::vector<Step> table = {
      {"range.setValues", {{"range", "A1"}, {"values", rows(R"([["k","v"],["a",1],["b",2],["a",3]])")}}},
      {"insert.table", {{"range", "A1:B4"}, {"header", true}}},
      {"formulas.defineName", {{"name", "vals"}, {"refersTo", "=Table1[v]"}}},
      {"cell.set", {{"cell", "D1"}, {"input", "=SUM(vals)"}}},
      {"insert.pivotTable",
       {{"destination", "Sheet1!F1"}, {"source", "Table1"}, {"rows", "k"}, {"values", Json::array({"v"})}}}};
  out.push_back({"rename a table held by a name and a pivot table", table,
                 {{"table.rename", {{"table", "Table1"}, {"name", "TblA"}}},
                  {"cell.set", {{"cell", "B2"}, {"input", "10"}}},
                  {"pivot.refresh", Json::object()}},
                 {"D1", "G2"},
                 "table A1:B4; D1==SUM(vals)→15 G2=13 name vals=TblA[v]; pivot TblA; "});
  out.push_back({"rename a column held by a name", table,
                 {{"cell.set", {{"cell", "B1"}, {"input", "w"}}}},
                 {"D1"},
                 "table A1:B4; D1==SUM(vals)→6 name vals=Table1[w]; pivot Table1; "});
  // Converted to a range, what read the table reads its cells: formulas,
  // its totals row, names and pivot tables.
  std::vector<Step> totals = table;
  totals.push_back({"table.totalRow", {{"table", "Table1"}, {"on", true}}});
  totals.push_back({"cell.set", {{"cell", "E3"}, {"input", "=Table1[@v]*2"}}});
  totals.push_back({"cell.set", {{"cell", "D2"}, {"input", "=ROWS(Table1)+Table1[[#Totals],[v]]"}}});
  out.push_back({"convert a table to a range", totals,
                 {{"table.convertToRange", {{"table", "Table1"}}}, {"cell.set", {{"cell", "B2"}, {"input", "10"}}},
                  {"pivot.refresh", Json::object()}},
                 {"B5", "D1", "D2", "E3", "G2"},
                 "B5==SUBTOTAL(109,$B$2:$B$4)→15 D1==SUM(vals)→15 D2==ROWS($A$2:$B$4)+$B$5→18 E3==$B3*2→4 "
                 "G2=13 "
                 "name vals=Sheet1!$B$2:$B$4; pivot Sheet1!$A$1:$B$4; "});
  // A whole table cut and pasted goes with its cells; what reads it keeps
  // its columns.
  const std::vector<Step> cut_table = {
      {"range.setValues", {{"range", "A1"}, {"values", rows(R"([["k","v"],["a",1],["b",2]])")}}},
      {"insert.table", {{"range", "A1:B3"}, {"header", true}}},
      {"table.rename", {{"table", "Table1"}, {"name", "TblA"}}},
      {"cell.set", {{"cell", "H1"}, {"input", "=SUM(TblA[v])"}}},
      {"edit.cut", {{"range", "A1:B3"}}}};
  out.push_back({"cut a whole table", cut_table, {{"edit.pasteSpecial", {{"at", "D5"}}}}, {"H1", "E5"},
                 "table D5:E7; H1==SUM(TblA[v])→3 E5=v "});
  // A table's column deleted: a span over it keeps the columns that
  // remain, as a range reference shrinks; a reference to it alone is lost.
  const std::vector<Step> three = {
      {"range.setValues", {{"range", "A1"}, {"values", rows(R"([["a","b","c"],[1,2,4],[8,16,32]])")}}},
      {"insert.table", {{"range", "A1:C3"}, {"header", true}}},
      {"formulas.defineName", {{"name", "ab"}, {"refersTo", "=Table1[[a]:[b]]"}}},
      {"cell.set", {{"cell", "E1"}, {"input", "=SUM(Table1[[a]:[c]])"}}},
      {"cell.set", {{"cell", "F1"}, {"input", "=SUM(Table1[a])+SUM(ab)"}}}};
  const char* shrunk = "table A1:B3; D1==SUM(Table1[[b]:[c]])→54 E1==SUM(#REF!)+SUM(ab)→#REF! "
                       "name ab=Table1[b]; ";
  out.push_back({"delete a table's column", three, {{"home.deleteColumns", {{"cols", "A"}}}}, {"D1", "E1"},
                 shrunk});
  out.push_back({"delete a table's column's cells", three,
                 {{"home.deleteCells", {{"range", "A1:A3"}, {"shift", "left"}}}},
                 {"D1", "E1"},
                 shrunk});
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // A filter made from a region that runs into a table stops at the table.
  out.push_back({"filter beside a table",
                 {{"range.setValues",
                   {{"range", "A1"}, {"values", rows(R"([["k","v"],["a",1],["b",2],["a",3],["b",4]])")}}},
                  {"range.setValues", {{"range", "A6"}, {"values", rows(R"([["k2","w"],["a",5],["b",6],["a",7]])")}}},
                  {"insert.table", {{"range", "A6:B9"}, {"header", true}}},
                  {"cell.set", {{"cell", "D1"}, {"input", "=SUBTOTAL(9,B2:B9)"}}},
                  {"edit.goTo", {{"reference", "A2"}}}},
                 {{"data.filter", Json::object()},
                  {"data.filterBy", {{"column", "A"}, {"values", {"a"}}}},
                  {"cell.set", {{"cell", "A6"}, {"input", "key"}}}},
                 {"D1"},
                 "filter A1:B5; table A6:B9; hidden 3,5; D1==SUBTOTAL(9,B2:B9)→22 "});
  // Rules move with the cells a shift moves: the text shifted into B2 is
  // under no whole-number rule, and the rule's cell B2 is now C2.
  const std::vector<Step> rules = {
      {"range.setValues", {{"range", "A2"}, {"values", rows(R"([["abc"]])")}}},
      {"data.validation",
       {{"range", "B1:B10"}, {"type", "whole"}, {"operator", "between"}, {"formula1", "1"}, {"formula2", "100"}}},
      {"home.conditionalFormat", {{"range", "B1:B10"}, {"rule", above_five()}}}};
  out.push_back({"insert cells right", rules, {{"home.insertCells", {{"range", "A2"}, {"shift", "right"}}}}, {"B2"},
                 "cf B1,C2,B3:B10; dv B1,C2,B3:B10; B2=abc "});
  out.push_back({"insert cells down", rules, {{"home.insertCells", {{"range", "B3:C4"}, {"shift", "down"}}}}, {},
                 "cf B1:B12; dv B1:B12; "});
  const std::vector<Step> wide_rules = {
      {"data.validation",
       {{"range", "A1:C10"}, {"type", "whole"}, {"operator", "between"}, {"formula1", "1"}, {"formula2", "100"}}},
      {"home.conditionalFormat", {{"range", "A1:C10"}, {"rule", above_five()}}}};
  out.push_back({"insert cells down in a wide rule", wide_rules,
                 {{"home.insertCells", {{"range", "B3:B4"}, {"shift", "down"}}}}, {},
                 "cf A1:A10,B1:B12,C1:C10; dv A1:A10,B1:B12,C1:C10; "});
  out.push_back({"delete cells up in a wide rule", wide_rules,
                 {{"home.deleteCells", {{"range", "B2:B3"}, {"shift", "up"}}}}, {},
                 "cf A1:A10,B1:B8,C1:C10; dv A1:A10,B1:B8,C1:C10; "});
  out.push_back({"delete cells left", rules, {{"home.deleteCells", {{"range", "A5:A6"}, {"shift", "left"}}}}, {},
                 "cf B1:B4,A5:A6,B7:B10; dv B1:B4,A5:A6,B7:B10; "});
  out.push_back({"delete cells up", rules, {{"home.deleteCells", {{"range", "B2:B3"}, {"shift", "up"}}}}, {},
                 "cf B1:B8; dv B1:B8; "});
  out.push_back({"delete cells up beside", rules, {{"home.deleteCells", {{"range", "A1:A3"}, {"shift", "up"}}}}, {},
                 "cf B1:B10; dv B1:B10; "});
  // A rule formula split with its range still reads, at each cell, the
  // cell it read there: B2 moved to C2 and still tests itself.
  out.push_back({"split rule formula",
                 {{"range.setValues", {{"range", "A1"}, {"values", rows("[[1,9],[2,9],[3,9]]")}}},
                  {"home.conditionalFormat",
                   {{"range", "B1:B3"},
                    {"rule", {{"type", "expression"}, {"formula", "=B1>5"}, {"preset", "redText"}}}}},
                  {"home.insertCells", {{"range", "A2"}, {"shift", "right"}}}},
                 {},
                 {},
                 "cf B1,C2,B3 B1>5; "});
  // Whole columns stay whole, as E:E in a formula does.
  out.push_back({"whole-column rules",
                 {{"data.validation",
                   {{"range", "E:E"}, {"type", "whole"}, {"operator", "between"}, {"formula1", "1"},
                    {"formula2", "9"}}},
                  {"home.conditionalFormat", {{"range", "E:E"}, {"rule", above_five()}}},
                  {"pageLayout.printArea", {{"range", "D:E"}}}},
                 {{"home.insertRows", {{"rows", "1"}}}, {"home.deleteRows", {{"rows", "3:4"}}}},
                 {},
                 "cf E:E; dv E:E; print D:E; "});
  // A cut print area moves with its cells; one the pasted block lands on
  // goes with the cells it named.
  const std::vector<Step> printed = {
      {"range.setValues", {{"range", "A1"}, {"values", rows("[[1,2],[3,4],[5,6]]")}}},
      {"pageLayout.printArea", {{"range", "A1:B3"}}}};
  out.push_back({"cut print area", printed,
                 {{"edit.cut", {{"range", "A1:B3"}}}, {"edit.pasteSpecial", {{"at", "D10"}}}},
                 {"D10"},
                 "print D10:E12; D10=1 "});
  std::vector<Step> printed_beside = printed;
  printed_beside.push_back({"range.setValues", {{"range", "D1"}, {"values", rows("[[7,8],[9,10],[11,12]]")}}});
  out.push_back({"cut over print area", printed_beside,
                 {{"edit.cut", {{"range", "D1:E3"}}}, {"edit.pasteSpecial", {{"at", "A1"}}}},
                 {"A1"},
                 "A1=7 "});
  // Fill and delete over a filtered list act on the rows it shows.
  out.push_back({"fill down filtered", filtered_list(),
                 {{"edit.fillDown", {{"range", "B2:B6"}}}},
                 {"B2", "B3", "B4", "B5", "B6"},
                 "filter A1:B6; hidden 3,5; B2=1 B3=2 B4=1 B5=4 B6=1 "});
  {
    std::vector<Step> setup = filtered_list();
    setup.push_back({"range.setValues", {{"range", "C2"}, {"values", rows("[[7],[8],[9],[10],[11]]")}}});
    out.push_back({"fill right filtered", setup,
                   {{"edit.fillRight", {{"range", "B2:C6"}}}},
                   {"C2", "C3", "C4", "C5", "C6"},
                   "filter A1:B6; hidden 3,5; C2=1 C3=8 C4=3 C5=10 C6=5 "});
  }
  out.push_back({"autofill filtered", filtered_list(),
                 {{"edit.autoFill", {{"source", "B2"}, {"target", "B2:B6"}, {"mode", "extend"}}}},
                 {"B2", "B3", "B4", "B5", "B6"},
                 "filter A1:B6; hidden 3,5; B2=1 B3=2 B4=2 B5=4 B6=3 "});
  out.push_back({"fill series filtered", filtered_list(),
                 {{"edit.fillSeries", {{"range", "B2:B6"}, {"step", 10}}}},
                 {"B2", "B3", "B4", "B5", "B6"},
                 "filter A1:B6; hidden 3,5; B2=1 B3=2 B4=11 B5=4 B6=21 "});
  out.push_back({"delete rows filtered", filtered_list(),
                 {{"home.deleteRows", {{"rows", "3:5"}}}},
                 {"A3", "B3", "A4", "B4", "A5"},
                 "filter A1:B5; hidden 3,4; A3=b B3=2 A4=b B4=4 A5=a "});
  // AutoSum under a filtered list totals what the filter shows (a total
  // typed in the row below the filter joins its range, as typing there does).
  out.push_back({"autosum filtered", filtered_list(),
                 {{"formulas.autoSum", {{"range", "B7"}}}},
                 {"B7"},
                 "filter A1:B7; hidden 3,5; B7==SUBTOTAL(9,B2:B6)→9 "});
  out.push_back({"autosum block filtered", filtered_list(),
                 {{"formulas.autoSum", {{"range", "B2:B7"}}}},
                 {"B7"},
                 "filter A1:B6; hidden 3,5; B7==SUBTOTAL(9,B2:B6)→9 "});
  out.push_back(
      {"autosum unfiltered", kList, {{"formulas.autoSum", {{"range", "B7"}}}}, {"B7"}, "B7==SUM(B2:B6)→15 "});
  name_cases(out);
  return out;
}

TEST(EditsReread, TheSessionShowsWhatTheSavedFileReadsBack) {
  TempDir dir;
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    auto s = open();
    for (const Step& st : c.setup) ok(*s, st.id, st.params);
    for (const Step& st : c.edits) ok(*s, st.id, st.params);
    EXPECT_EQ(state(*s, c.cells), c.expected) << "in the session";
    auto again = reread(*s, dir, fmt::format("case{}.xlsx", n++));
    EXPECT_EQ(state(*again, c.cells), c.expected) << "read back";
  }
}

// Cut to another sheet, the print area goes along to that sheet when it
// has none of its own; a rule's formula follows its cells when it splits.
TEST(EditsReread, CutPrintAreasAndSplitRuleFormulas) {
  TempDir dir;
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the target has a print area" : "the target has none");
    auto s = open();
    ok(*s, "home.insertSheet", Json::object());
    ok(*s, "sheet.activate", {{"sheet", 0}});
    ok(*s, "range.setValues", {{"range", "A1"}, {"values", rows("[[1,2],[3,4]]")}});
    ok(*s, "pageLayout.printArea", {{"range", "A1:B2"}});
    if (own) {
      ok(*s, "sheet.activate", {{"sheet", 1}});
      ok(*s, "pageLayout.printArea", {{"range", "F1:G3"}});
      ok(*s, "sheet.activate", {{"sheet", 0}});
    }
    ok(*s, "edit.cut", {{"range", "A1:B2"}});
    ok(*s, "sheet.activate", {{"sheet", 1}});
    ok(*s, "edit.pasteSpecial", {{"at", "C5"}});
    const auto areas = [](const Session& x) {
      const auto& wb = *x.active_doc()->workbook;
      std::string out;
      for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
        const auto& area = wb.sheet(i)->print.print_area;
        out += wb.sheet(i)->name + ":" + (area ? area->a1() : "-") + " ";
      }
      return out;
    };
    const std::string expected = own ? "Sheet1:A1:B2 Sheet2:F1:G3 " : "Sheet1:- Sheet2:C5:D6 ";
    EXPECT_EQ(areas(*s), expected);
    EXPECT_EQ(areas(*reread(*s, dir, own ? "own.xlsx" : "none.xlsx")), expected);
  }
  // The rule's formula after the split: anchored where its ranges start.
  auto s = open();
  ok(*s, "home.conditionalFormat",
     {{"range", "B1:B3"}, {"rule", {{"type", "expression"}, {"formula", "=$A1=B1"}, {"preset", "redText"}}}});
  ok(*s, "home.insertCells", {{"range", "B1"}, {"shift", "right"}});
  const auto& cf = s->active_doc()->workbook->sheet(0)->cond_formats.at(0);
  EXPECT_EQ(joined(cf.ranges), "C1,B2:B3");
  EXPECT_EQ(std::get<quarn_model::features::CfExpression>(cf.rule.v).formula, "$A1=B1");
}

// A block whose first cell lies in a table it reaches out of gets no
// AutoFilter: the table filters itself.
TEST(EditsReread, AFilterStartingInATableIsRefused) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", rows(R"([["k","v"],["a",1],["b",2]])")}});
  ok(*s, "insert.table", {{"range", "A1:B3"}, {"header", true}});
  ok(*s, "cell.set", {{"cell", "E9"}, {"input", "x"}});
  ok(*s, "edit.goTo", {{"reference", "E9"}});
  const auto before = s->active_doc()->workbook;
  EXPECT_EQ(fail(*s, "data.filter", {{"range", "A2:C3"}}).to_string(),
            "This operation isn't allowed: the filter would overlap a table on your worksheet. Use the table's own "
            "filter.");
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(ok(*s, "data.filter", {{"range", "A5:C9"}}), (Json{{"filter", true}, {"range", "A5:C9"}}));
}

// Deleting a table's header row while its body stays would make the first
// data row the header (its numbers column names): refused, as deleting the
// header cells is, and nothing changes. Deleting the whole table, or rows
// of its body, goes through.
TEST(EditsReread, ATableKeepsItsHeaderRow) {
  const std::vector<Step> setup = {
      {"range.setValues", {{"range", "A1"}, {"values", rows(R"([["x"],["v"],[1],[2],[3]])")}}},
      {"insert.table", {{"range", "A2:A5"}, {"header", true}}},
      {"cell.set", {{"cell", "C1"}, {"input", "=SUM(A3:A5)"}}}};
  for (const char* rows : {"2", "1:2", "2:4", "2,5"}) {
    SCOPED_TRACE(rows);
    auto s = open();
    for (const Step& st : setup) ok(*s, st.id, st.params);
    const auto before = s->active_doc()->workbook;
    EXPECT_EQ(fail(*s, "home.deleteRows", {{"rows", rows}}).to_string(),
              "This operation isn't allowed: it would shift cells in a table on your worksheet.");
    EXPECT_EQ(s->active_doc()->workbook, before);
    EXPECT_EQ(state(*s, {"C1"}), "table A2:A5; C1==SUM(A3:A5)→6 ");
  }
  TempDir dir;
  const std::pair<const char*, const char*> allowed[] = {{"2:5", "C1==SUM(#REF!)→#REF! "},
                                                         {"3", "table A2:A4; C1==SUM(A3:A4)→5 "}};
  for (const auto& [rows, expected] : allowed) {
    SCOPED_TRACE(rows);
    auto s = open();
    for (const Step& st : setup) ok(*s, st.id, st.params);
    ok(*s, "home.deleteRows", {{"rows", rows}});
    EXPECT_EQ(state(*s, {"C1"}), expected);
    EXPECT_EQ(state(*reread(*s, dir, "table.xlsx"), {"C1"}), expected);
  }
}

// The series of the kept chart sheets, as "name: values, categories".
std::string chart_sheet_series(const Session& s) {
  std::string out;
  for (const auto& cs : quarn_xlsx::passthrough::chart_sheets(*s.active_doc()->workbook)) {
    out += cs.name + ":";
    if (cs.chart)
      for (const auto& series : cs.chart->series) out += " " + series.values + " " + series.categories.value_or("-");
    out += "; ";
  }
  return out;
}

// A kept chart sheet draws from the sheet it drew from after that sheet is
// renamed, its rows move or it goes, and is saved with the workbook: its
// formulas follow as a worksheet chart's do. One a save must still leave
// out (a worksheet took its name) is named in a warning.
TEST(EditsReread, KeptChartSheetsFollowTheirSheet) {
  QUARN_NEED_CORPUS(dir);
  const std::string file = (dir / "ironcalc-tests/example.xlsx").string();
  struct ChartCase {
    std::vector<Step> edits;
    const char* expected;
    const char* saved;  // what the saved file reads back
    Json warnings;
  };
  const std::vector<ChartCase> cases = {
      {{}, "Chart1: Second!$A$17:$A$19 - Second!$B$17:$B$19 -; ", nullptr, nullptr},
      {{{"sheet.rename", {{"sheet", "Second"}, {"name", "Data 2"}}}},
       "Chart1: 'Data 2'!$A$17:$A$19 - 'Data 2'!$B$17:$B$19 -; ",
       nullptr,
       nullptr},
      {{{"sheet.rename", {{"sheet", "Second"}, {"name", "Data 2"}}},
        {"sheet.activate", {{"sheet", "Data 2"}}},
        {"home.insertRows", {{"rows", "2:3"}}}},
       "Chart1: 'Data 2'!$A$19:$A$21 - 'Data 2'!$B$19:$B$21 -; ",
       nullptr,
       nullptr},
      {{{"home.deleteSheet", {{"sheet", "Second"}}}}, "Chart1: #REF! - #REF! -; ", nullptr, nullptr},
      {{{"sheet.rename", {{"sheet", "Sheet1"}, {"name", "Chart1"}}}},
       "Chart1: Second!$A$17:$A$19 - Second!$B$17:$B$19 -; ",
       "",
       Json::array({"chart sheet Chart1 was dropped: a worksheet has its name, or a sheet its chart draws from "
                    "is gone"})},
  };
  TempDir out;
  int n = 0;
  for (const ChartCase& c : cases) {
    SCOPED_TRACE(c.expected);
    auto s = open();
    ok(*s, "file.open", {{"path", file}});
    for (const Step& st : c.edits) ok(*s, st.id, st.params);
    EXPECT_EQ(chart_sheet_series(*s), c.expected);
    const std::string path = out.path(fmt::format("charts{}.xlsx", n++));
    const Json saved = ok(*s, "file.saveAs", {{"path", path}});
    EXPECT_EQ(saved.contains("warnings") ? saved["warnings"] : Json(nullptr), c.warnings);
    auto again = open();
    ok(*again, "file.open", {{"path", path}});
    EXPECT_EQ(chart_sheet_series(*again), c.saved != nullptr ? c.saved : c.expected);
  }
}

}  // namespace
}  // namespace edits_reread_test
}  // namespace quarn_engine::testing
