// Sheet tabs: inserting, deleting, renaming, moving, copying, hiding,
// colouring and stepping between sheets.

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/sheet.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/cond_format.h"
#include "model/features/picture.h"
#include "model/features/slicer.h"
#include "model/features/sparkline.h"
#include "model/features/table.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace sheet_tabs_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Cell;
using quarn_model::DefinedName;
using quarn_model::Formula;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::Visibility;
namespace features = quarn_model::features;

// The parse result is dereferenced directly, so `a1` must be valid A1 text.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
features::TableColumn column(std::string name) {
  features::TableColumn c;
  c.name = std::move(name);
  return c;
}

// A sheet's position in `names` becomes its index in the workbook, which is what the numeric
// `sheet`, `before` and `to` parameters and the name scopes in these tests refer to.
Workbook sheets(std::vector<std::string> names) {
  std::vector<SheetRef> list;
  for (auto& n : names) list.push_back(SheetRef::make(Sheet(n)));
  return Workbook(std::move(list));
}
// Needs an open document. Fetch it again after a command instead of keeping the reference: the
// document holds its workbook through a pointer, and the tests compare that pointer to tell
// whether a command changed anything.
const Workbook& book(const Session& s) { return *s.active_doc()->workbook; }
// Lists the tabs in order, hidden sheets included.
std::vector<std::string> names(const Session& s) {
  std::vector<std::string> out;
  for (const auto& sh : book(s).sheets) out.push_back(sh->name);
  return out;
}
// Gives "" both for a cell that does not exist and for one without a formula. The text has no
// leading "=", matching what put_formula takes.
std::string formula_at(const Session& s, std::size_t sheet, std::string_view a1) {
  const Cell* c = book(s).sheet(sheet)->cell(C(a1).row, C(a1).col);
  return c && c->formula ? c->formula->text_at(C(a1)) : "";
}
// Writes straight into the model before the session opens, so no command runs and no undo step
// arises. `f` is written without a leading "=".
void put_formula(Workbook& wb, std::size_t sheet, std::string_view a1, std::string_view f) {
  wb.sheet_mut(sheet)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(f)));
}
// A scope is the index of the sheet that owns the name, or nullopt for a name of the whole
// workbook. Because it is a position and not an id, inserting, moving or deleting a sheet has to
// renumber it.
std::vector<std::optional<std::size_t>> scopes(const Session& s) {
  std::vector<std::optional<std::size_t>> out;
  for (const auto& n : book(s).names) out.push_back(n.scope);
  return out;
}

TEST(InsertSheet, NamePositionAndScopes) {
  Workbook wb = sheets({"Sheet1", "Sheet2"});
  wb.names.push_back({"A", 0, "1", "", false});
  wb.names.push_back({"B", 1, "2", "", false});
  auto s = open(std::move(wb));
  // With no parameters the sheet goes after the active one, here index 0, so it lands at 1. Sheet1
  // and Sheet2 are taken, which makes the name Sheet3.
  EXPECT_EQ(ok(*s, "home.insertSheet"), (Json{{"index", 1}, {"name", "Sheet3"}}));
  EXPECT_EQ(book(*s).active_index(), 1u);
  // A stays on sheet 0, while B's sheet was pushed from 1 to 2 by the sheet inserted at 1.
  EXPECT_EQ(scopes(*s), (std::vector<std::optional<std::size_t>>{0, 2}));
  EXPECT_EQ(s->active_doc()->selection, Selection::a1());
  ok(*s, "home.insertSheet", {{"name", "Front"}, {"before", 0}});
  // Inserting at the very front shifts both scopes by one: 0 to 1 and 2 to 3.
  EXPECT_EQ(scopes(*s), (std::vector<std::optional<std::size_t>>{1, 3}));
  // A `before` past the end is clamped: four sheets exist, so the new one is appended at index 4.
  // A negative value is refused instead, as the next check shows.
  EXPECT_EQ(ok(*s, "home.insertSheet", {{"before", 99}})["index"], 4);
  EXPECT_EQ(fail(*s, "home.insertSheet", {{"before", -1}}).to_string(),
            "invalid parameters for `home.insertSheet`: `before` cannot be -1; it takes: a whole number from 0");
  EXPECT_EQ(ok(*s, "home.insertSheet")["index"], 5);  // after the active one
  // Blanks are trimmed as sheet.rename trims them, so nothing is left.
  EXPECT_EQ(fail(*s, "home.insertSheet", {{"name", "   "}}).to_string(), "A sheet name can't be blank.");
  // Two sheets at the start plus four successful inserts; the two refused calls added nothing.
  EXPECT_EQ(names(*s).size(), 6u);
}

TEST(SheetNames, RulesForInsertAndRename) {
  auto s = open(sheets({"Data", "Other"}));
  // One bad name and the refusal expected for it from insert and rename alike.
  struct Case {
    std::string name;
    const char* text;
  };
  const Case cases[] = {
      {"", "A sheet name can't be blank."},
      {std::string(32, 'x'), "A sheet name can't be longer than 31 characters."},
      {"a[b", "A sheet name can't contain any of these characters: : \\ / ? * [ ]"},
      {"a/b", "A sheet name can't contain any of these characters: : \\ / ? * [ ]"},
      {"'quoted", "A sheet name can't begin or end with an apostrophe."},
      {"history", "\"History\" is a reserved name."},
      {"OTHER", "That name is already taken. Try a different one."},
  };
  // Held to show after the refusals that the document still has this very workbook.
  const auto before = s->active_doc()->workbook;
  // Both commands must apply the same rules with the same wording. "history" and "OTHER" also show
  // that the reserved-name and duplicate checks ignore case, since the sheet is called "Other".
  for (const Case& c : cases) {
    EXPECT_EQ(fail(*s, "home.insertSheet", {{"name", c.name}}).to_string(), c.text) << c.name;
    EXPECT_EQ(fail(*s, "sheet.rename", {{"sheet", 0}, {"name", c.name}}).to_string(), c.text) << c.name;
  }
  EXPECT_EQ(fail(*s, "sheet.rename", {{"sheet", 0}, {"name", "  \t"}}).to_string(), "A sheet name can't be blank.");
  EXPECT_EQ(fail(*s, "sheet.rename", {{"sheet", 0}}).to_string(), "invalid parameters for `sheet.rename`: missing `name`");
  EXPECT_EQ(s->active_doc()->workbook, before);
  // Refused commands must leave no undo step behind either.
  EXPECT_TRUE(s->active_doc()->undo.empty());
  // The sheet is found although "data" differs in case from "Data", the new name is trimmed, and a
  // sheet may take its own name in another case without clashing with itself.
  ok(*s, "sheet.rename", {{"sheet", "data"}, {"name", " DATA "}});
  EXPECT_EQ(names(*s), (std::vector<std::string>{"DATA", "Other"}));
  // 31 characters is the longest name allowed; the table above refuses 32.
  ok(*s, "home.insertSheet", {{"name", std::string(31, 'y')}});
}

TEST(RenameSheet, EveryReferenceFollows) {
  Workbook wb = sheets({"Sales", "Report"});
  // Four forms in one formula: a plain reference, the same sheet in other case, a span across
  // sheets with Sales as its first end, and a sheet-scoped name qualified by its sheet.
  put_formula(wb, 1, "A1", "Sales!A1+SALES!B2+SUM(Sales:Report!C1)+Sales!Rate");
  // Names no sheet, so the rename has nothing to rewrite here.
  put_formula(wb, 0, "A1", "A2+1");
  wb.names.push_back({"Top", std::nullopt, "=Sales!$A$1", "", false});
  wb.names.push_back({"Rate", 0, "0.5", "", false});
  features::Chart chart;
  chart.id = 1;
  chart.pivot = "Sales!PivotTable1";
  features::Series series;
  series.values = "Sales!$B$1:$B$3";
  chart.series.push_back(series);
  wb.sheet_mut(1)->charts = {chart};
  auto s = open(std::move(wb));
  // Kept so that same() can show below that this formula was left alone and not rebuilt with equal
  // text.
  const auto kept = book(*s).sheet(0)->cell(0, 0)->formula;
  ok(*s, "sheet.rename", {{"sheet", 0}, {"name", "Revenue 2"}});
  // The new name contains a space and so needs apostrophes. In the span they enclose both ends
  // together, 'Revenue 2:Report', not the first sheet alone.
  EXPECT_EQ(formula_at(*s, 1, "A1"), "'Revenue 2'!A1+'Revenue 2'!B2+SUM('Revenue 2:Report'!C1)+'Revenue 2'!Rate");
  EXPECT_TRUE(book(*s).sheet(0)->cell(0, 0)->formula.same(kept));
  // A rewritten name formula comes back without its leading "=". One that does not mention the
  // sheet, such as "0.5", keeps its text.
  EXPECT_EQ(book(*s).names[0].formula, "'Revenue 2'!$A$1");
  EXPECT_EQ(book(*s).names[1].formula, "0.5");
  EXPECT_EQ(book(*s).sheet(1)->charts[0].pivot, "'Revenue 2'!PivotTable1");
  EXPECT_EQ(book(*s).sheet(1)->charts[0].series[0].values, "'Revenue 2'!$B$1:$B$3");
  ok(*s, "edit.undo");
  // Undo brings back the original spelling, including the upper-case SALES that the rename had
  // merged with the other references.
  EXPECT_EQ(formula_at(*s, 1, "A1"), "Sales!A1+SALES!B2+SUM(Sales:Report!C1)+Sales!Rate");
}

TEST(DeleteSheet, ReferencesScopesAndActiveSheet) {
  Workbook wb = sheets({"Sheet1", "Sheet2", "Sheet3", "Sheet4"});
  put_formula(wb, 0, "A1", "Sheet2!A1+1");
  // The three spans have the sheet to be deleted in the middle, at the start and at the end, which
  // are three different outcomes.
  put_formula(wb, 3, "A1", "SUM(Sheet1:Sheet3!A1)");
  put_formula(wb, 3, "A2", "SUM(Sheet2:Sheet3!A1)");
  put_formula(wb, 3, "A3", "SUM(Sheet1:Sheet2!A1)");
  wb.names.push_back({"OnTwo", 1, "1", "", false});
  wb.names.push_back({"OnFour", 3, "Sheet2!A1", "", false});
  wb.names.push_back({"Wide", std::nullopt, "=Sheet4!A1", "", false});
  // home.deleteSheet is called without a `sheet` below and then takes the active one, so this
  // picks Sheet2 as the victim.
  wb.set_active_sheet(1);
  auto s = open(std::move(wb));
  ok(*s, "home.deleteSheet");
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Sheet1", "Sheet3", "Sheet4"}));
  EXPECT_EQ(formula_at(*s, 0, "A1"), "#REF!+1");
  // Sheet4 has moved from index 3 to 2. A span that merely contained the deleted sheet keeps its
  // text; one that began or ended there shrinks to the neighbour inside the span, leaving a single
  // sheet in A2 and A3.
  EXPECT_EQ(formula_at(*s, 2, "A1"), "SUM(Sheet1:Sheet3!A1)");
  EXPECT_EQ(formula_at(*s, 2, "A2"), "SUM(Sheet3!A1)");
  EXPECT_EQ(formula_at(*s, 2, "A3"), "SUM(Sheet1!A1)");
  // OnTwo belonged to the deleted sheet and went with it. OnFour is now first, and its scope drops
  // from 3 to 2 along with its sheet.
  ASSERT_EQ(book(*s).names.size(), 2u);
  EXPECT_EQ(book(*s).names[0].scope, 2u);
  EXPECT_EQ(book(*s).names[0].formula, "#REF!");
  EXPECT_EQ(book(*s).names[1].formula, "=Sheet4!A1");  // unchanged: kept as written
  EXPECT_EQ(book(*s).active_index(), 1u);  // the sheet that moved into its place
  ok(*s, "sheet.activate", {{"sheet", 2}});
  ok(*s, "home.deleteSheet");
  EXPECT_EQ(book(*s).active_index(), 1u);  // the last went: the one before it
}

// The rule formulas of conditional formats (those kept from the 2010
// extension too) and of validations, and sparkline and pivot-table sources,
// follow a renamed sheet and turn into #REF! when it is deleted, as cell
// formulas do.
Workbook ruled_book() {
  // Sheet1 is the source of the data and Sheet2 holds the rules that point at it, so renaming or
  // deleting Sheet1 must reach across to the other sheet.
  Workbook wb = sheets({"Sheet1", "Sheet2"});
  Sheet& data = *wb.sheet_mut(0);
  data.set_value(0, 0, Value::text("Region"));
  data.set_value(0, 1, Value::text("Sales"));
  data.set_value(1, 0, Value::text("a"));
  data.set_value(1, 1, Value::number(3));
  data.set_value(2, 0, Value::text("b"));
  data.set_value(2, 1, Value::number(4));
  Sheet& other = *wb.sheet_mut(1);
  features::Validation list;
  list.ranges = {*quarn_core::RangeRef::parse("A1:A5")};
  list.kind = quarn_model::ValidationKind::List;
  // The allowed entries are the contents of Sheet1!A2:A3, "a" and "b"; the data.validate calls in
  // the rename test rely on these.
  list.f1 = "=Sheet1!$A$2:$A$3";
  features::Validation custom;
  custom.ranges = {*quarn_core::RangeRef::parse("B1")};
  custom.kind = quarn_model::ValidationKind::Custom;
  // Mixes a cell of its own sheet with one of Sheet1, so that a rewrite touching the unqualified
  // B1 would show up.
  custom.f1 = "=B1<=Sheet1!$B$2";
  other.validations = {list, custom};
  features::CondFormat cf;
  cf.ranges = {*quarn_core::RangeRef::parse("C1:C5")};
  cf.rule.v = features::CfExpression{"C1>Sheet1!$B$2", {}};
  other.cond_formats = {cf};
  // A kept format carries its rule as XML text, as a base format (here `cf`, the C1 rule) and as a
  // list of formulas. The base and the list hold different formulas, so the tests can tell which
  // of the two was rewritten.
  other.kept_cond_formats = {features::KeptCondFormat{
      {*quarn_core::RangeRef::parse("D1:D5")},
      "<x14:cfRule type=\"expression\"><xm:f>D1=Sheet1!$B$3</xm:f></x14:cfRule>", cf, {"D1=Sheet1!$B$3"}}};
  features::Sparkline line;
  line.cell = C("E1");
  line.source = "Sheet1!B2:B3";
  other.sparklines = {line};
  return wb;
}

// Bundles the texts so that one EXPECT_EQ covers them all. It is filled by position in rule_texts
// and in the expected values, and all members are strings, so a reordering would compile and
// compare the wrong texts.
struct RuleTexts {
  std::string list, custom, cf, kept, kept_base, sparkline, pivot;
  friend bool operator==(const RuleTexts&, const RuleTexts&) = default;
};
// GoogleTest finds this overload by the argument's namespace and prints the texts when a
// comparison fails. The doubled braces in the format string print as single ones.
void PrintTo(const RuleTexts& t, std::ostream* os) {
  *os << fmt::format("{{{}, {}, {}, {}, {}, {}, {}}}", t.list, t.custom, t.cf, t.kept, t.kept_base, t.sparkline,
                     t.pivot);
}
// Finds Sheet2 by name because its index changes when Sheet1 is deleted. The at() and std::get
// calls throw if a rule has vanished or changed kind, so a lost rule fails the test. `pivot` stays
// "" until a pivot table is inserted.
RuleTexts rule_texts(const Session& s) {
  const Sheet& other = *book(s).sheet(book(s).sheet_index("Sheet2").value());
  const auto expression = [](const features::CondFormat& cf) {
    return std::get<features::CfExpression>(cf.rule.v).formula;
  };
  return {other.validations.at(0).f1,
          other.validations.at(1).f1,
          expression(other.cond_formats.at(0)),
          other.kept_cond_formats.at(0).formulas.at(0),
          expression(*other.kept_cond_formats.at(0).base),
          other.sparklines.at(0).source,
          other.pivots.empty() ? "" : other.pivots.at(0).source};
}

TEST(RenameSheet, RuleFormulasAndSourcesFollow) {
  auto s = open(ruled_book());
  ok(*s, "insert.pivotTable", {{"source", "Sheet1!A1:B3"}, {"destination", "Sheet2!H2"}, {"rows", "Region"}});
  // data.validate is given a bare cell, so the sheet holding the rules has to be active.
  ok(*s, "sheet.activate", {{"sheet", "Sheet2"}});
  EXPECT_EQ(ok(*s, "data.validate", {{"cell", "A1"}, {"input", "b"}})["ok"], true);
  ok(*s, "sheet.rename", {{"sheet", "Sheet1"}, {"name", "Data 1"}});
  // Just the sheet part changes: B1, C1 and D1 carry no sheet name and stay as they are. Unlike a
  // rewritten defined name, the validation formulas keep their leading "=".
  EXPECT_EQ(rule_texts(*s), (RuleTexts{"='Data 1'!$A$2:$A$3", "=B1<='Data 1'!$B$2", "C1>'Data 1'!$B$2",
                                       "D1='Data 1'!$B$3", "C1>'Data 1'!$B$2", "'Data 1'!B2:B3",
                                       "'Data 1'!A1:B3"}));
  // What reads them still finds its cells.
  EXPECT_EQ(ok(*s, "data.validate", {{"cell", "A1"}, {"input", "b"}})["ok"], true);
  // "c" is in neither Sheet1!A2 nor A3. Without this refusal, a list that no longer resolved and
  // let everything through would pass the check above.
  EXPECT_EQ(ok(*s, "data.validate", {{"cell", "A1"}, {"input", "c"}})["ok"], false);
  ok(*s, "pivot.refresh", {{"pivot", "PivotTable1"}});
  // A single undo is expected to reach the rename, although validations and a pivot refresh ran
  // after it.
  ok(*s, "edit.undo");
  EXPECT_EQ(rule_texts(*s).list, "=Sheet1!$A$2:$A$3");
}

TEST(DeleteSheet, RuleFormulasAndSourcesTurnIntoRefErrors) {
  auto s = open(ruled_book());
  ok(*s, "insert.pivotTable", {{"source", "Sheet1!A1:B3"}, {"destination", "Sheet2!H2"}, {"rows", "Region"}});
  ok(*s, "home.deleteSheet", {{"sheet", "Sheet1"}});
  // The whole reference gives way to #REF!, cells included: Sheet1!$A$2:$A$3 leaves one #REF!, and
  // the "=" in front of it stays.
  EXPECT_EQ(rule_texts(*s),
            (RuleTexts{"=#REF!", "=B1<=#REF!", "C1>#REF!", "D1=#REF!", "C1>#REF!", "#REF!", "#REF!"}));
  // A sheet made later under the old name is not picked up.
  ok(*s, "home.insertSheet", {{"name", "Sheet1"}});
  // The rules hold #REF! and no longer the old sheet name, so there is nothing left to bind to the
  // new sheet.
  EXPECT_EQ(rule_texts(*s).list, "=#REF!");
}

TEST(DeleteSheet, Refusals) {
  Workbook wb = sheets({"One", "Two"});
  // Leaves One as the single visible sheet. Deleting or hiding Two is then refused even though Two
  // is hidden already.
  wb.sheet_mut(1)->visibility = Visibility::Hidden;
  // Not moved, because `wb` is altered and opened a second time below.
  auto s = open(wb);
  EXPECT_EQ(fail(*s, "home.deleteSheet", {{"sheet", "Two"}}).to_string(),
            "A workbook must contain at least one visible worksheet.");
  EXPECT_EQ(fail(*s, "sheet.hide", {{"sheet", "Two"}}).to_string(),
            "A workbook must contain at least one visible worksheet.");
  wb.protected_structure = true;
  wb.sheet_mut(1)->visibility = Visibility::Visible;
  auto p = open(wb);
  const std::string locked = "The workbook is protected and cannot be changed.";
  // For a delete, an unknown sheet is reported ahead of the protection.
  EXPECT_EQ(fail(*p, "home.deleteSheet", {{"sheet", "Nope"}}).to_string(),
            "invalid parameters for `sheet`: no sheet named `Nope`");
  for (const char* id : {"home.insertSheet", "home.deleteSheet", "sheet.hide", "sheet.unhide"})
    EXPECT_EQ(fail(*p, id, {{"sheet", 0}}).to_string(), locked) << id;
  // Here the protection comes first: the blank name is not what gets reported.
  EXPECT_EQ(fail(*p, "sheet.rename", {{"name", ""}}).to_string(), locked);
  EXPECT_EQ(fail(*p, "sheet.move", {{"to", 1}}).to_string(), locked);
  // A tab colour is not part of the protected structure, so it can still be set.
  ok(*p, "sheet.tabColor", {{"color", "#FF0000"}});
}

TEST(MoveSheet, PositionsAndScopes) {
  Workbook wb = sheets({"A", "B", "C", "D"});
  // Name Ni starts on sheet i, so entry i of scopes() tells where that sheet ended up.
  for (std::size_t i = 0; i < 4; ++i) wb.names.push_back({fmt::format("N{}", i), i, "1", "", false});
  auto s = open(std::move(wb));
  // `to` is the index after the move. A goes from 0 to 2, B and C each drop one place and D stays,
  // which gives the scopes 2, 0, 1, 3.
  ok(*s, "sheet.move", {{"sheet", 0}, {"to", 2}});
  EXPECT_EQ(names(*s), (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_EQ(scopes(*s), (std::vector<std::optional<std::size_t>>{2, 0, 1, 3}));
  EXPECT_EQ(book(*s).active_index(), 2u);
  // A target past the end is clamped to the last position.
  ok(*s, "sheet.move", {{"sheet", "B"}, {"to", 99}});
  EXPECT_EQ(names(*s).back(), "B");
  // The null entry stands for a call with no `to` at all. A negative or fractional number is
  // reported in the same way, as if it were missing.
  for (Json to : {Json(-1), Json(2.5), Json()})
    EXPECT_EQ(fail(*s, "sheet.move", to.is_null() ? Json::object() : Json{{"to", to}}).to_string(),
              "invalid parameters for `sheet.move`: missing `to`");
}

TEST(MoveSheet, CopiesTakeNewNamesIdsAndScopedNames) {
  Workbook wb = sheets({"Sales", "Sales (2)"});
  Sheet& src = *wb.sheet_mut(0);
  features::Chart c1;
  // The ids 3, 7, 5 and 6 are spread over charts, an image and a table to show that they share one
  // sequence. The highest is 7, so the copies get 8 and 9 for the charts, 10 for the image and 11
  // for the table.
  c1.id = 3;
  features::Chart c2;
  c2.id = 7;
  src.charts = {c1, c2};
  features::Image img;
  img.id = 5;
  src.images = {img};
  features::Table t;
  t.id = 6;
  t.name = "T";
  t.range = *quarn_core::RangeRef::parse("A1:B3");
  t.columns = {column("a"), column("b")};
  src.tables = {t};
  src.visibility = Visibility::Hidden;
  wb.sheet_mut(1)->visibility = Visibility::Visible;
  wb.names.push_back({"Total", 0, "Sales!$B$9", "", false});
  wb.set_active_sheet(1);
  auto s = open(std::move(wb));
  ok(*s, "sheet.move", {{"sheet", 0}, {"to", 1}, {"copy", true}});
  // "Sales (2)" is taken, so the copy counts on to "Sales (3)" and is placed at index 1, between
  // the two.
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Sales", "Sales (3)", "Sales (2)"}));
  const Sheet& copy = *book(*s).sheet(1);
  EXPECT_EQ(copy.charts[0].id, 8u);
  EXPECT_EQ(copy.charts[1].id, 9u);
  EXPECT_EQ(copy.images[0].id, 10u);
  ASSERT_EQ(copy.tables.size(), 1u);
  EXPECT_EQ(std::as_const(copy.tables)[0].name, "T2");
  EXPECT_EQ(std::as_const(copy.tables)[0].id, 11u);
  EXPECT_EQ(std::as_const(book(*s).sheet(0)->tables)[0].name, "T");
  EXPECT_EQ(copy.visibility, Visibility::Hidden);
  EXPECT_NE(copy.id, book(*s).sheet(0)->id);
  EXPECT_EQ(book(*s).sheet(0)->charts[0].id, 3u);
  EXPECT_EQ(book(*s).active_index(), 1u);
  // The sheet-scoped name is duplicated with the copy as its scope, and its formula now refers to
  // the copy. The original entry stays in front of it.
  ASSERT_EQ(book(*s).names.size(), 2u);
  EXPECT_EQ(book(*s).names[1].scope, 1u);
  EXPECT_EQ(book(*s).names[1].formula, "'Sales (3)'!$B$9");

  auto longer = open(sheets({std::string(31, 'n')}));
  ok(*longer, "sheet.move", {{"to", 5}, {"copy", true}});
  // The original already has 31 characters. The suffix " (2)" takes 4, so the base is cut to 27 to
  // stay within the limit.
  EXPECT_EQ(names(*longer).back(), std::string(27, 'n') + " (2)");
}

// A copied sheet's tables take names of their own; the copy's formulas and
// slicers follow them, so a copied slicer filters the copy's rows.
TEST(MoveSheet, CopiedTablesDriveTheCopy) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([["Region", "Units"], ["East", 1], ["West", 2], ["East", 3]])")}});
  ok(*s, "insert.table", {{"range", "A1:B4"}, {"name", "Sales"}});
  ok(*s, "cell.set", {{"cell", "D1"}, {"input", "=SUM(Sales[Units])+ROWS(Sales)"}});
  // Occupies the name the copied table would otherwise get, as table names and defined names may
  // not collide.
  ok(*s, "formulas.defineName", {{"name", "Sales2"}, {"refersTo", "=Sheet1!$A$1"}});
  // A2, inside the table's Region column: insert.slicer has no parameters below and takes its
  // table and column from here.
  s->active_doc()->selection = Selection::at(1, 0);
  ok(*s, "insert.slicer");
  ok(*s, "sheet.move", {{"sheet", 0}, {"to", 1}, {"copy", true}});
  const Sheet& copy = *book(*s).sheet(1);
  ASSERT_EQ(copy.tables.size(), 1u);
  const features::Table& table = std::as_const(copy.tables)[0];
  EXPECT_EQ(table.name, "Sales3");  // Sales2 is a defined name
  EXPECT_NE(table.id, std::as_const(book(*s).sheet(0)->tables)[0].id);
  EXPECT_EQ(copy.cell(0, 3)->formula->text_at({0, 3}), "SUM(Sales3[Units])+ROWS(Sales3)");
  EXPECT_EQ(book(*s).sheet(0)->cell(0, 3)->formula->text_at({0, 3}), "SUM(Sales[Units])+ROWS(Sales)");
  // Units add up to 1+2+3 = 6 and ROWS gives 3, so the copy's formula yields 9.
  EXPECT_EQ(copy.value(0, 3), Value::number(9));
  ASSERT_EQ(copy.slicers.size(), 1u);
  EXPECT_EQ(copy.slicers[0].table, "Sales3");
  // Acts on the copy, which became the active sheet. West is in row index 2, so the East rows are
  // hidden there while the original sheet keeps its row 1 visible.
  ok(*s, "slicer.toggle", {{"value", "West"}});
  EXPECT_TRUE(book(*s).sheet(1)->is_row_hidden(1));
  EXPECT_FALSE(book(*s).sheet(1)->is_row_hidden(2));
  EXPECT_FALSE(book(*s).sheet(0)->is_row_hidden(1));
  // A second copy counts on.
  ok(*s, "sheet.move", {{"sheet", 0}, {"to", 2}, {"copy", true}});
  EXPECT_EQ(std::as_const(book(*s).sheet(2)->tables)[0].name, "Sales4");
}

TEST(Tabs, ColourHideUnhideAndStepping) {
  Workbook wb = sheets({"S1", "S2", "S3", "S4"});
  // S2 is hidden and S4 very hidden, so stepping has a gap between S1 and S3 and nothing visible
  // after S3.
  wb.sheet_mut(1)->visibility = Visibility::Hidden;
  wb.sheet_mut(3)->visibility = Visibility::VeryHidden;
  auto s = open(std::move(wb));
  ok(*s, "sheet.tabColor", {{"color", "00B050"}});
  ASSERT_TRUE(book(*s).sheet(0)->tab_color);
  // Besides "none" and "AUTO", an unrecognised colour and a missing one clear the tab colour too.
  // Red is set first in each round so that there is something to clear.
  for (Json c : {Json("none"), Json("AUTO"), Json("red"), Json()}) {
    ok(*s, "sheet.tabColor", {{"color", "#FF0000"}});
    ok(*s, "sheet.tabColor", c.is_null() ? Json::object() : Json{{"color", c}});
    EXPECT_FALSE(book(*s).sheet(0)->tab_color) << c.dump();
  }
  // Stepping skips hidden sheets and never wraps.
  ok(*s, "selection.set", {{"range", "C3"}});
  ok(*s, "sheet.next");
  EXPECT_EQ(book(*s).active_index(), 2u);
  ok(*s, "sheet.next");
  EXPECT_EQ(book(*s).active_index(), 2u);
  ok(*s, "sheet.previous");
  EXPECT_EQ(book(*s).active_index(), 0u);
  // S1 was left and entered again, and its selection is still C3.
  EXPECT_EQ(s->active_doc()->selection.text(), "C3");
  ok(*s, "sheet.previous");
  EXPECT_EQ(book(*s).active_index(), 0u);

  ok(*s, "sheet.hide");  // the active one: the first visible becomes active
  EXPECT_EQ(book(*s).active_index(), 2u);
  // S3 is now the single visible sheet: S1 was just hidden, S2 and S4 were so from the start.
  EXPECT_EQ(fail(*s, "sheet.hide").to_string(), "A workbook must contain at least one visible worksheet.");
  // Offered to the user interface only: a programmatic call names what it lacks.
  EXPECT_EQ(fail(*s, "sheet.unhide").to_string(), "invalid parameters for `sheet.unhide`: missing `sheet`: programmatic calls never open dialogs");
  EXPECT_EQ(book(*s).sheet(0)->visibility, Visibility::Hidden);
  // Also works on a very hidden sheet, and makes the sheet active.
  ok(*s, "sheet.unhide", {{"sheet", "S4"}});
  EXPECT_EQ(book(*s).sheet(3)->visibility, Visibility::Visible);
  EXPECT_EQ(book(*s).active_index(), 3u);
  // S2 is still hidden here, yet it can be activated by name, and "s2" matches it regardless of
  // case.
  EXPECT_EQ(ok(*s, "sheet.activate", {{"sheet", "s2"}}), (Json{{"name", "S2"}, {"sheet", 1}}));
  for (const char* n : {"S1", "S2"}) ok(*s, "sheet.unhide", {{"sheet", n}});
  // With nothing hidden, this message takes the place of the one about the missing `sheet`.
  EXPECT_EQ(fail(*s, "sheet.unhide").to_string(), "No sheets are hidden.");
}

TEST(Structure, TableListsEighteenRows) {
  // A session without a document, so that each command reports the same reason for being disabled.
  auto s = std::make_unique<Session>();
  const auto rows = cmd::sheet::specs();
  ASSERT_EQ(rows.size(), 18u);
  for (const CommandSpec& row : rows) {
    // Going through find_command checks that the row can also be reached by its id, not just that
    // the table lists it.
    const CommandSpec* spec = cmd::find_command(row.id);
    ASSERT_NE(spec, nullptr) << row.id;
    EXPECT_EQ(spec->info(*s).disabled_reason, "no workbook open") << row.id;
  }
  EXPECT_EQ(cmd::find_command("home.deleteRows")->shortcut, "Cmd+-");
  EXPECT_FALSE(cmd::find_command("home.deleteCells")->shortcut);
  auto d = open();
  // With a document open, the command's own condition decides instead of the missing workbook.
  EXPECT_EQ(cmd::find_command("home.insertCopiedCells")->info(*d).disabled_reason, "the clipboard is empty");
}

}  // namespace
}  // namespace sheet_tabs_test
}  // namespace quarn_engine::testing
