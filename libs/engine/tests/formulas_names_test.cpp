/*
 * Drives the defined-name commands of a session and checks what they leave behind in the workbook.
 * A test opens a session through book() or a hand-built Workbook, runs commands with the ok and
 * fail helpers, then reads the result through wb(), find() and formula_at(). Names live in one
 * ordered list, and each entry has an optional sheet index as its scope, so the order of the
 * commands decides the positions that the tests check. Pointer comparisons show that refused or
 * unrelated edits leave the workbook, a formula record or a sheet uncopied.
 */
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/base/name_rules.h"
#include "engine/cmd/formulas/name_lists.h"
#include "engine/cmd/formulas/names.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace formulas_names_test {
namespace {

using quarn_model::DefinedName;
using quarn_model::Workbook;
using quarn_model::sheet::Sheet;
namespace names = cmd::formulas::names;

// A workbook of the named sheets (the first keeps its name when none is
// given), its values entered from A1 of the first sheet.
std::unique_ptr<Session> book(std::vector<std::string> sheets = {}, Json values = Json()) {
  // A new Workbook already has a sheet at index 0, so the first given name renames that sheet and
  // the later ones are appended. Appending all of them would shift each sheet index used below by
  // one.
  Workbook wb;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (i == 0) wb.sheet_mut(0)->name = sheets[0];
    else wb.sheets.push_back(quarn_model::SheetRef::make(Sheet(sheets[i])));
  }
  auto s = open(std::move(wb));
  // The values go in through the command rather than into the model, so a text such as "=NA()" is
  // entered as a formula. A null Json means that nothing is entered.
  if (!values.is_null()) ok(*s, "range.setValues", {{"range", "A1"}, {"values", std::move(values)}});
  return s;
}

// The reference reaches into the workbook the session holds at this moment. That workbook is held
// by pointer and can be swapped for another, so the tests call this again after a command instead
// of keeping the result.
const Workbook& wb(Session& s) { return *s.doc().value()->workbook; }

// Compares letter case exactly and ignores scope, returning the first match in list order. With
// "Old" defined for the workbook and then for a sheet, the workbook one is found. The exact
// comparison lets tests check the stored spelling, and a missing name gives nullptr.
const DefinedName* find(Session& s, std::string_view name) {
  for (const auto& n : wb(s).names)
    if (n.name == name) return &n;
  return nullptr;
}

// Row and column count from zero, so A2 is (1, 0). The text comes back as read from that cell and
// without the leading "=". A missing cell and a cell holding a plain value both give an empty
// string.
std::string formula_at(Session& s, std::size_t sheet, std::uint32_t row, std::uint32_t col) {
  const auto* c = wb(s).sheet(sheet)->cell(row, col);
  return c && c->formula ? c->formula->text_at({row, col}) : std::string();
}

TEST(FormulasNameRules, ValidNames) {
  // 255 characters is the longest name accepted; the 256 further down is the first length refused.
  const std::string longest(255, 'a');
  // Most of these come close to something forbidden. XFE1 is one column past XFD, A1048577 is one
  // row past the last, A0 has no row, R1C1X has a letter too many, and _xlnmX lacks the dot that
  // makes the prefix reserved.
  for (std::string_view good : std::initializer_list<std::string_view>{"Sales", "_x", "\u00c9t\u00e9", "Q1.total?", "A1B", "XFE1", "R1C1X", "\\path", "A0",
                                "A1048577", "TRUEX", "_xlnmX", std::string_view(longest)})
    EXPECT_TRUE(names::valid_name(good)) << good;
  const std::string too_long(256, 'a');
  // Reserved words, the _xlnm. prefix, cell addresses and the R1C1 forms are refused in either
  // letter case. A lone "R" or "c" counts as an R1C1 reference to a whole row or column, so it
  // cannot be a name.
  for (std::string_view bad : std::initializer_list<std::string_view>{"TRUE", "false", "_xlnm.Print_Area", "_XLNM.x", "", "1st", ".x", "A1", "$A$1", "xfd1048576", "AB12", "R", "c", "RC", "R2C3", "rc99",
                               "my name", "a-b", std::string_view(too_long)})
    EXPECT_FALSE(names::valid_name(bad)) << bad;
  // The numbers after R and C are optional, which is why a bare "R" and "RC" match as well.
  for (std::string_view r1c1 : {"R", "R5", "C", "C12", "RC", "R1C1", "rc99"}) EXPECT_TRUE(name_rules::is_r1c1(r1c1)) << r1c1;
  // The whole text has to fit the pattern: R1X begins like a reference but ends with a stray
  // letter, and CR has the parts in the wrong order.
  for (std::string_view other : {"R1X", "RC1A", "CR", "Revenue", ""}) EXPECT_FALSE(name_rules::is_r1c1(other)) << other;
}

TEST(FormulasDefineName, FromTheSelectionAndFromTypedText) {
  // The space in the sheet name makes the quotes in the expected references necessary.
  auto s = book({"My Sheet"});
  ok(*s, "selection.set", {{"range", "B2:D9"}});
  // Without refersTo the name takes the selection, written with its sheet and with absolute rows
  // and columns.
  EXPECT_EQ(ok(*s, "formulas.defineName", {{"name", "Total"}}),
            (Json{{"name", "Total"}, {"refersTo", "='My Sheet'!$B$2:$D$9"}}));
  // A one-cell selection becomes a single reference, with no colon and no repeated corner.
  ok(*s, "selection.set", {{"range", "C3"}});
  ok(*s, "formulas.defineName", {{"name", "One"}});
  EXPECT_EQ(find(*s, "One")->formula, "'My Sheet'!$C$3");

  // Relative parts are kept as seen from A1, wrapping at the edges.
  ok(*s, "selection.set", {{"range", "B2"}});
  // With B2 active, B3 means one row down in the same column. Seen from A1 that is A2, which is
  // the text stored.
  ok(*s, "formulas.defineName", {{"name", "Below"}, {"refersTo", "=B3"}});
  // From B2, A1 is one up and one left. The same step from A1 leaves the sheet on both sides and
  // wraps to the last column and row, XFD1048576.
  ok(*s, "formulas.defineName", {{"name", "Wrap"}, {"refersTo", "=A1"}});
  // Both equal signs are dropped, while the typed letter case stays. An absolute reference does
  // not move with the active cell.
  ok(*s, "formulas.defineName", {{"name", "Fixed"}, {"refersTo", "==sheet1!$a$1"}});
  EXPECT_EQ(find(*s, "Below")->formula, "A2");
  EXPECT_EQ(find(*s, "Wrap")->formula, "XFD1048576");
  EXPECT_EQ(find(*s, "Fixed")->formula, "sheet1!$a$1");
}

TEST(FormulasDefineName, ReplacesInTheSameScopeAndAddsInAnother) {
  auto s = book({"Sheet1", "Other"});
  ok(*s, "formulas.defineName", {{"name", "Rate"}, {"refersTo", "=1"}, {"comment", "first"}});
  ok(*s, "formulas.defineName", {{"name", "Other"}, {"refersTo", "=5"}});
  // Names match without regard to case, so this replaces "Rate". The old entry is taken out and
  // the new one goes to the end: Rate, Other becomes Other, RATE.
  ok(*s, "formulas.defineName", {{"name", "RATE"}, {"refersTo", "=2"}});
  // The scope finds the sheet "Other" in any letter case. A name local to a sheet is a separate
  // entry, so the workbook's RATE stays.
  ok(*s, "formulas.defineName", {{"name", "Rate"}, {"refersTo", "=3"}, {"scope", "other"}});
  const auto& list = wb(*s).names;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Other");
  EXPECT_EQ(list[1].name, "RATE");
  EXPECT_EQ(list[1].formula, "2");
  // The replacement brings its own comment, here none; "first" is not carried over.
  EXPECT_EQ(list[1].comment, "");
  // A scope is stored as a sheet index counted from zero, so the second sheet is 1.
  EXPECT_EQ(list[2].scope, std::optional<std::size_t>(1));
}

TEST(FormulasDefineName, EditRenamesInFormulasExceptWhereALocalNameShadows) {
  auto s = book({"Sheet1", "Local", "Third"});
  ok(*s, "formulas.defineName", {{"name", "Old"}, {"refersTo", "=10"}});
  // This second "Old" belongs to the sheet Local and hides the workbook name for formulas on that
  // sheet.
  ok(*s, "formulas.defineName", {{"name", "Old"}, {"refersTo", "=20"}, {"scope", "Local"}});
  ok(*s, "formulas.defineName", {{"name", "Twice"}, {"refersTo", "=Old*2"}});
  // The same lower-case formula goes on all three sheets, so the results can differ only by the
  // name each sheet sees.
  for (const char* sheet : {"Sheet1", "Local", "Third"})
    ok(*s, "cell.set", {{"cell", std::string(sheet) + "!A1"}, {"input", "=old*2"}, {"sheet", sheet}});
  // A copy of the count, three here, so it stays valid when the workbook changes.
  const auto before = wb(*s).names.size();

  // oldName turns the call into an edit, found without regard to case. Since no scope is given,
  // the workbook's "Old" is renamed and the local one is left alone.
  ok(*s, "formulas.defineName", {{"name", "New"}, {"refersTo", "=10"}, {"oldName", "OLD"}});
  EXPECT_EQ(wb(*s).names.size(), before);
  EXPECT_EQ(formula_at(*s, 0, 0, 0), "New*2");
  // On this sheet "old" still means the local name. Rewriting it to New would change the value
  // from 20*2 to 10*2.
  EXPECT_EQ(formula_at(*s, 1, 0, 0), "old*2");
  EXPECT_EQ(formula_at(*s, 2, 0, 0), "New*2");
  // Formulas held by other names are rewritten too, not just those in cells.
  EXPECT_EQ(find(*s, "Twice")->formula, "New*2");
  EXPECT_EQ(wb(*s).sheet(0)->value(0, 0).as_number(), 20.0);
  EXPECT_EQ(wb(*s).sheet(1)->value(0, 0).as_number(), 40.0);

  // A change of letter case stores the spelling and rewrites nothing.
  ok(*s, "formulas.defineName", {{"name", "NEW"}, {"refersTo", "=10"}, {"oldName", "New"}});
  EXPECT_EQ(formula_at(*s, 0, 0, 0), "New*2");
  // find() compares case exactly, so this holds only if the new spelling was stored.
  EXPECT_NE(find(*s, "NEW"), nullptr);
}

TEST(FormulasDefineName, Refusals) {
  auto s = book({"Sheet1"});
  ok(*s, "formulas.defineName", {{"name", "A"}, {"refersTo", "=1"}});
  ok(*s, "formulas.defineName", {{"name", "B"}, {"refersTo", "=2"}});
  // Keeps the pointer itself, so the later comparison shows that no refusal put in a new workbook,
  // not even an equal copy.
  const auto before = s->doc().value()->workbook;
  const std::string long_name(256, 'x');
  struct Case {
    Json params;
    EngineError error;
  };
  // "Cx" is a valid name, so those cases fail on the other parameter. The scope "workbook" is
  // looked up as a sheet name and refused as such. In the last case A may not take the name B,
  // since that would merge two entries.
  const Case cases[] = {
      {{{"name", "A1"}}, EngineError::message("The name that you entered is not valid.")},
      {{{"name", long_name}}, EngineError::message("The name that you entered is not valid.")},
      {{{"name", "R1C1"}}, EngineError::message("The name that you entered is not valid.")},
      {{{"name", "Cx"}, {"scope", "workbook"}}, error::bad("formulas.defineName", "no such sheet")},
      {{{"name", "Cx"}, {"refersTo", "=SUM("}}, EngineError::message("There's a problem with this formula.")},
      {{{"name", "Cx"}, {"oldName", "Missing"}}, error::bad("formulas.defineName", "no such name to edit")},
      {{{"name", "B"}, {"oldName", "A"}},
       EngineError::message("The name entered already exists. Enter a unique name.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(fail(*s, "formulas.defineName", c.params).to_string(), c.error.to_string());
  }
  EXPECT_EQ(s->doc().value()->workbook, before);
  // Without a name the dialog is asked for, which a programmatic call cannot show.
  EXPECT_EQ(fail(*s, "formulas.defineName", Json::object()).to_string(),
            "invalid parameters for `formulas.defineName`: missing `name`: programmatic calls never open dialogs");
  // The same empty parameters succeed through execute, which queues a request for the dialog
  // instead of refusing.
  ASSERT_TRUE(s->execute("formulas.defineName", Json::object()));
  EXPECT_EQ(std::get<session::UiDialog>(s->ui_requests.back()).kind, "defineName");
}

TEST(FormulasDefineName, DataStoreNamesNeedForce) {
  Workbook w;
  // The fields are name, scope, formula, comment and hidden. No scope means the whole workbook.
  w.names.push_back(DefinedName{"_sc_views", std::nullopt, "\"{}\"", "", true});
  auto s = open(std::move(w));
  const auto refusal = EngineError::message(
      "'_SC_VIEWS' is a name Quarn keeps its own data in (stored macros, scripts or views). Pass `force: true` to "
      "change it anyway.");
  // The stored name is lower case, so the check ignores case. The message repeats the name as the
  // caller typed it.
  EXPECT_EQ(fail(*s, "formulas.defineName", {{"name", "_SC_VIEWS"}, {"refersTo", "=1"}}), refusal);
  EXPECT_EQ(fail(*s, "formulas.deleteName", {{"name", "_SC_VIEWS"}}), refusal);
  // force has to be a JSON boolean; the text "true" is refused rather than converted.
  EXPECT_EQ(fail(*s, "formulas.deleteName", {{"name", "_SC_VIEWS"}, {"force", "true"}}).to_string(),
            "invalid parameters for `formulas.deleteName`: `force` cannot be \"true\"; it takes: true, false");
  // A new name of that shape is no store item.
  ok(*s, "formulas.defineName", {{"name", "_sc_other"}, {"refersTo", "=1"}});
  ok(*s, "formulas.deleteName", {{"name", "_SC_VIEWS"}, {"force", true}});
  EXPECT_EQ(find(*s, "_sc_views"), nullptr);
}

TEST(FormulasDeleteName, EveryScopeOrOneAndFormulasKeepTheirText) {
  auto s = book({"Sheet1", "Other"});
  ok(*s, "formulas.defineName", {{"name", "Rate"}, {"refersTo", "=2"}});
  ok(*s, "formulas.defineName", {{"name", "Rate"}, {"refersTo", "=3"}, {"scope", "Other"}});
  ok(*s, "formulas.defineName", {{"name", "Keep"}, {"refersTo", "=4"}});
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "=Rate"}});
  // With a scope, just the entry of that sheet goes. The workbook's Rate and Keep remain, which
  // makes two.
  EXPECT_TRUE(ok(*s, "formulas.deleteName", {{"name", "rate"}, {"scope", "Other"}}).is_null());
  EXPECT_EQ(wb(*s).names.size(), 2u);
  ok(*s, "formulas.deleteName", {{"name", "RATE"}});
  EXPECT_EQ(wb(*s).names.size(), 1u);
  // Deleting a name does not touch the formulas that use it. The text stays "Rate" and the cell
  // turns to a #NAME? error, so defining the name again has something to attach to.
  EXPECT_EQ(formula_at(*s, 0, 0, 0), "Rate");
  EXPECT_EQ(wb(*s).sheet(0)->value(0, 0), quarn_core::Value::error(quarn_core::CellError::Name));

  EXPECT_EQ(fail(*s, "formulas.deleteName", {{"name", "Rate"}}), error::bad("formulas.deleteName", "no such name"));
  EXPECT_EQ(fail(*s, "formulas.deleteName", Json::object()), error::bad("formulas.deleteName", "missing `name`"));
  // Keep exists, yet the unknown sheet is what gets reported.
  EXPECT_EQ(fail(*s, "formulas.deleteName", {{"name", "Keep"}, {"scope", "Nowhere"}}),
            error::bad("formulas.deleteName", "no such sheet"));
}

TEST(FormulasNameManager, ListsVisibleNamesWithValues) {
  Workbook w;
  // This hidden entry is in the names list but must not appear in the manager, so three of four
  // names are expected.
  w.names.push_back(DefinedName{"Hidden", std::nullopt, "1", "", true});
  auto s = open(std::move(w));
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::array({Json::array({5}), Json::array({7})})}});
  ok(*s, "selection.set", {{"range", "B2"}});
  // From B2 this is one up and one left, so it is listed as XFD1048576, the step as seen from A1.
  // That cell is empty and the value is null.
  ok(*s, "formulas.defineName", {{"name", "Up"}, {"refersTo", "=A1"}, {"comment", "one up, one left"}});
  ok(*s, "formulas.defineName", {{"name", "Pair"}, {"refersTo", "=$A$1:$A$2"}});
  // A name read from a file whose formula does not parse.
  Workbook next = wb(*s).clone();
  // defineName refuses a formula such as "SUM(", so the entry is put into a cloned workbook that
  // then replaces the session's own.
  next.names.push_back(DefinedName{"Broken", std::nullopt, "SUM(", "", false});
  s->doc().value()->workbook = std::make_shared<Workbook>(std::move(next));
  const Json got = ok(*s, "formulas.nameManager");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Json{{"name", "Up"}, {"refersTo", "=XFD1048576"}, {"scope", "Workbook"},
                          {"value", nullptr}, {"comment", "one up, one left"}}));
  // A range gives an array of rows, so two cells in a column become two rows of one value.
  EXPECT_EQ(got[1]["value"], Json::parse("[[5],[7]]"));
  // A formula that does not parse shows as an error value in its own entry and does not make the
  // whole listing fail.
  EXPECT_EQ(got[2]["value"], (Json{{"error", "#NAME?"}}));
}

TEST(FormulasRename, FormulasWithoutTheNameKeepTheirRecords) {
  // Formulas that do not read the name keep their shared records.
  auto s = book({"Sheet1"});
  ok(*s, "formulas.defineName", {{"name", "Rate"}, {"refersTo", "=2"}});
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "=Rate+1"}});
  ok(*s, "cell.set", {{"cell", "A2"}, {"input", "=1+1"}});
  // The address of A2's formula record. Finding the same address after the rename shows that the
  // record was kept rather than rebuilt with equal text.
  const auto* untouched = wb(*s).sheet(0)->cell(1, 0)->formula.get();
  ok(*s, "formulas.defineName", {{"name", "Price"}, {"refersTo", "=2"}, {"oldName", "Rate"}});
  EXPECT_EQ(formula_at(*s, 0, 0, 0), "Price+1");
  EXPECT_EQ(wb(*s).sheet(0)->cell(1, 0)->formula.get(), untouched);
}

TEST(FormulasRename, ChartTextsFollowAndOthersKeepTheirSpelling) {
  Workbook book_with_charts;
  book_with_charts.names.push_back(DefinedName{"Rate", std::nullopt, "Sheet1!$A$1:$A$3", "", false});
  quarn_model::features::Series by_name;
  by_name.values = "Sheet1!Rate";
  // The lower-case sheet name and columns are there to be noticed: rewriting this text through a
  // parser would change its spelling.
  by_name.categories = "sheet1!$b$1:$b$3";
  quarn_model::features::Chart reads;
  reads.series.push_back(by_name);
  book_with_charts.sheet_mut(0)->charts.push_back(reads);
  Sheet other("Other");
  quarn_model::features::Series plain;
  plain.values = "sheet1!$c$1:$c$3";
  quarn_model::features::Chart unrelated;
  unrelated.series.push_back(plain);
  other.charts.push_back(unrelated);
  book_with_charts.sheets.push_back(quarn_model::SheetRef::make(std::move(other)));
  auto s = open(std::move(book_with_charts));
  // The sheet's address, compared after the rename to see whether the sheet was copied.
  const auto* untouched = wb(*s).sheets[1].get();

  ok(*s, "formulas.defineName", {{"name", "Price"}, {"refersTo", "=Sheet1!$A$1:$A$3"}, {"oldName", "Rate"}});
  const auto& series = wb(*s).sheet(0)->charts[0].series[0];
  // Only the name after the "!" changes; the sheet in front of it stays.
  EXPECT_EQ(series.values, "Sheet1!Price");
  EXPECT_EQ(series.categories, "sheet1!$b$1:$b$3");
  // A sheet whose charts do not read the name is not copied.
  EXPECT_EQ(wb(*s).sheets[1].get(), untouched);
}

TEST(FormulasDefineName, ANameCycleIsAnErrorValue) {
  auto s = book({"Sheet1"});
  // Pong does not exist yet, and a name may still refer to it. Without that, a cycle could not be
  // built one command at a time.
  ok(*s, "formulas.defineName", {{"name", "Ping"}, {"refersTo", "=Pong+1"}});
  ok(*s, "formulas.defineName", {{"name", "Pong"}, {"refersTo", "=Ping+1"}});
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "=Ping"}});
  EXPECT_TRUE(wb(*s).sheet(0)->value(0, 0).is_error());
  // The manager evaluates each name itself, so it needs to come out of the cycle with an error
  // too.
  const Json listed = ok(*s, "formulas.nameManager", Json::object());
  EXPECT_TRUE(listed[0]["value"].contains("error"));
}

TEST(FormulasCreateFromSelection, LabelsOfEachEdge) {
  auto s = book({"Sheet1"}, Json::parse(R"([["Jan","Feb","Mar"],[1,2,3],[4,5,6],[7,8,9]])"));
  // With no edge given, the top row supplies the labels and the rows below it are the bodies, one
  // name per column.
  EXPECT_EQ(ok(*s, "formulas.createFromSelection", {{"range", "A1:C4"}}),
            (Json{{"created", 3}, {"skipped", Json::array()}}));
  EXPECT_EQ(find(*s, "Feb")->formula, "Sheet1!$B$2:$B$4");

  // top and left: the corner is no label; top first, then left.
  auto t = book({"Sheet1"}, Json::parse(R"([["", "x", "y"],["p",1,2],["q",3,4]])"));
  // Only left is passed, and the top row is still used, so both edges give names. Each body leaves
  // out the label row and the label column.
  ok(*t, "formulas.createFromSelection", {{"range", "A1:C3"}, {"left", true}});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& n : wb(*t).names) got.emplace_back(n.name, n.formula);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"x", "Sheet1!$B$2:$B$3"},
                                                                    {"y", "Sheet1!$C$2:$C$3"},
                                                                    {"p", "Sheet1!$B$2:$C$2"},
                                                                    {"q", "Sheet1!$B$3:$C$3"}}));
}

TEST(FormulasCreateFromSelection, LabelsBecomeValidNames) {
  auto s = book({"Sheet1"},
                Json::parse(R"js([["Unit price", 2024, "A1", "R1C1", "=NA()", " q-1 ", "  ", "Total", "total"]])js"));
  ok(*s, "cell.set", {{"cell", "A2"}, {"input", "1"}});
  const Json r = ok(*s, "formulas.createFromSelection", {{"range", "A1:I2"}});
  // Nine labels less the blank one give eight candidates. Total and total are the same name, so
  // the later replaces the earlier and seven names remain, though both are counted.
  EXPECT_EQ(r["created"], 8);
  std::vector<std::string> got;
  for (const auto& n : wb(*s).names) got.push_back(n.name);
  // Characters a name cannot hold become underscores and outer spaces go. A leading digit or a
  // clash with a cell reference gets an underscore in front. The error value #N/A becomes _N_A,
  // with "#" and "/" both replaced.
  EXPECT_EQ(got, (std::vector<std::string>{"Unit_price", "_2024", "_A1", "_R1C1", "_N_A", "q_1", "total"}));
  // The second of the two equal labels, in column I, wins. A body of one row is still written as a
  // range.
  EXPECT_EQ(find(*s, "total")->formula, "Sheet1!$I$2:$I$2");

  // Existing workbook names are skipped unless replaced; local ones do not count.
  ok(*s, "formulas.defineName", {{"name", "Local"}, {"refersTo", "=1"}, {"scope", "Sheet1"}});
  const Json again = ok(*s, "formulas.createFromSelection", {{"range", "A1:B2"}});
  EXPECT_EQ(again, (Json{{"created", 0}, {"skipped", Json::array({"Unit_price", "_2024"})}}));
  // Names that are replaced count as created.
  EXPECT_EQ(ok(*s, "formulas.createFromSelection", {{"range", "A1:B2"}, {"replace", true}})["created"], 2);
  // An empty body makes no candidates.
  EXPECT_EQ(ok(*s, "formulas.createFromSelection", {{"range", "A1:C1"}})["created"], 0);
}

TEST(FormulasPasteName, ListsInsertsAndWrites) {
  auto s = book({"Sheet1", "Other"});
  ok(*s, "formulas.defineName", {{"name", "gamma"}, {"refersTo", "=3"}});
  ok(*s, "formulas.defineName", {{"name", "RATE"}, {"refersTo", "=1"}});
  ok(*s, "formulas.defineName", {{"name", "Rate"}, {"refersTo", "=2"}, {"scope", "Sheet1"}});
  ok(*s, "formulas.defineName", {{"name", "beta"}, {"refersTo", "=Sheet1!$A$1"}});
  ok(*s, "formulas.defineName", {{"name", "Alpha"}, {"refersTo", "=4"}, {"scope", "Other"}});
  const Json list = ok(*s, "formulas.pasteName");
  // Seen from Sheet1, its local Rate hides the workbook's RATE, and Alpha belongs to another
  // sheet. The rest is sorted by name, not by the order of definition.
  EXPECT_EQ(list["names"], Json::parse(R"([{"name":"beta","refersTo":"=Sheet1!$A$1"},
      {"name":"gamma","refersTo":"=3"},{"name":"Rate","refersTo":"=2"}])"));

  // Cleared so that the count below covers just this one call.
  s->ui_requests.clear();
  ASSERT_TRUE(s->execute("formulas.pasteName", {{"name", " rate "}}));
  ASSERT_EQ(s->ui_requests.size(), 1u);
  // The typed " rate " is trimmed and matched without case; the stored spelling is what gets
  // inserted.
  EXPECT_EQ(std::get<session::UiInsertText>(s->ui_requests[0]).text, "Rate");
  EXPECT_EQ(fail(*s, "formulas.pasteName", {{"name", " nope "}}),
            EngineError::message("There's no name \"nope\" to paste."));

  const Json wrote = ok(*s, "formulas.pasteName", {{"list", true}, {"at", "D2"}});
  // Three names in two columns, starting at D2, fill rows 2 to 4 of D and E.
  EXPECT_EQ(wrote["range"], "D2:E4");
  const Sheet& sh = *wb(*s).sheet(0);
  EXPECT_EQ(sh.value(1, 3), quarn_core::Value::text("beta"));
  EXPECT_EQ(sh.value(1, 4), quarn_core::Value::text("=Sheet1!$A$1"));
  // The definition begins with "=" but is written as text, so the list shows it instead of
  // computing it.
  EXPECT_FALSE(sh.cell(1, 4)->formula);
  // The list needs two columns and XFD is the last one.
  EXPECT_EQ(fail(*s, "formulas.pasteName", {{"list", true}, {"at", "XFD1"}}),
            EngineError::message("There isn't room on the sheet for the list of names."));
  // Three rows from 1048575 would end at 1048577, one past the last row.
  EXPECT_EQ(fail(*s, "formulas.pasteName", {{"list", true}, {"at", "A1048575"}}),
            EngineError::message("There isn't room on the sheet for the list of names."));

  auto empty = book();
  EXPECT_EQ(fail(*empty, "formulas.pasteName", {{"list", true}}),
            EngineError::message("This workbook has no names to paste."));
}

}  // namespace
}  // namespace formulas_names_test
}  // namespace quarn_engine::testing
