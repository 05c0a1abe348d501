/*
 * Checks the Formulas commands as a table of rows, then the evaluate command, the function
 * catalogue and the insert-function command. Most of it goes through a session's execute with JSON
 * parameters and looks at the result or the refusal, while the table and the full catalogue are
 * also read directly. The evaluation tests share one small workbook whose numbers the expected
 * values are worked out from. Evaluating and inserting a function must leave the workbook alone,
 * so the tests compare its pointer before and after; inserting only queues a request for the user
 * interface.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calc/eval/special.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/edit.h"
#include "engine/cmd/formulas.h"
#include "engine/command.h"
#include "engine/session.h"
#include "functions/registry.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace formulas_cmd_test {
namespace {

using quarn_core::Value;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;

// Sheet1: A1 1, B1 2, A2 3, B2 empty, C1 =A1+B1; the active cell D5.
// Sheet "Other": A1 100.
std::unique_ptr<Session> data_session() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.set_value(0, 1, Value::number(2));
  sh.set_value(1, 0, Value::number(3));
  sh.set_cell(0, 2, Cell::with_formula(Formula::make("=A1+B1")));
  Sheet other("Other");
  other.set_value(0, 0, Value::number(100));
  wb.sheets.push_back(quarn_model::SheetRef::make(std::move(other)));
  auto s = open(std::move(wb));
  // Rows and columns count from zero, so (4, 3) is D5. The ROW() and COLUMN() cases without a cell
  // get their 5 and 4 from here.
  s->doc().value()->selection = Selection::at(4, 3);
  return s;
}

// Hands back the raw result, because the callers check refusals as well as values.
Result<Json> eval(Session& s, Json params) { return s.execute("formulas.evaluate", std::move(params)); }

// Keeps the order of the rows, so callers can test the sorting on the names. A row without a text
// `name` makes the JSON library throw.
std::vector<std::string> names_of(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["name"].get<std::string>());
  return out;
}

// A refusal is recorded as a test failure and an empty array is returned, so the caller can go on.
// A test that expects an empty list therefore still fails if the command was refused.
Json functions(Session& s, Json params) {
  auto r = s.execute("formulas.functions", std::move(params));
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : Json::array();
}

// ---- the command table ----

TEST(FormulasRows, TwentyTwoRowsInTableOrder) {
  struct Want {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::string_view group;  // "" for an empty menu
    bool recorded, undoable;
  };
  // Rows are compared by position, so a new command has to be entered here at the same place as in
  // the table. Recorded and undoable are separate flags: selecting precedents or calculating is
  // recorded but leaves nothing to undo.
  const Want want[] = {
      {"formulas.autoSum", "AutoSum", "Cmd+Shift+T", "Function Library", true, true},
      {"formulas.insertFunction", "Insert Function\u2026", "Shift+F3", "Function Library", true, true},
      {"formulas.functions", "List Functions", std::nullopt, "", false, false},
      {"formulas.defineName", "Define Name\u2026", std::nullopt, "Defined Names", true, true},
      {"formulas.deleteName", "Delete Name", std::nullopt, "", true, true},
      {"formulas.nameManager", "Name Manager", "Cmd+F3", "Defined Names", false, false},
      {"formulas.createFromSelection", "Create from Selection", "Cmd+Shift+F3", "Defined Names", true, true},
      {"formulas.pasteName", "Paste Names\u2026", "F3", "Defined Names", true, true},
      {"formulas.tracePrecedents", "Trace Precedents", std::nullopt, "Formula Auditing", false, false},
      {"formulas.traceDependents", "Trace Dependents", std::nullopt, "Formula Auditing", false, false},
      {"formulas.traceError", "Trace Error", std::nullopt, "Formula Auditing", false, false},
      {"formulas.selectPrecedents", "Select Precedents", "Ctrl+[", "Formula Auditing", true, false},
      {"formulas.selectDependents", "Select Dependents", "Ctrl+]", "Formula Auditing", true, false},
      {"formulas.removeArrows", "Remove Arrows", std::nullopt, "Formula Auditing", true, false},
      {"formulas.showFormulas", "Show Formulas", "Ctrl+`", "Formula Auditing", true, true},
      {"formulas.convertToNumber", "Convert to Number", std::nullopt, "", true, true},
      {"formulas.errorChecking", "Error Checking", std::nullopt, "Formula Auditing", false, false},
      {"formulas.evaluateFormula", "Evaluate Formula", std::nullopt, "Formula Auditing", false, false},
      {"formulas.evaluate", "Evaluate", std::nullopt, "", false, false},
      {"formulas.calculateNow", "Calculate Now", "F9", "Calculation", true, false},
      {"formulas.calculateSheet", "Calculate Sheet", "Shift+F9", "Calculation", true, false},
      {"formulas.calculationOptions", "Calculation Options", std::nullopt, "Calculation", true, true},
  };
  const auto rows = cmd::formulas::specs();
  // Stops here on a different length, since the loop indexes both lists with the same counter.
  ASSERT_EQ(rows.size(), std::size(want));
  const Session no_doc;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(r.id, w.id);
    EXPECT_EQ(r.label, w.label);
    EXPECT_EQ(r.shortcut, w.shortcut);
    EXPECT_FALSE(r.shortcut_mac);
    // Commands without a group are in no menu; the others sit under "Formulas" and then their
    // group.
    if (w.group.empty())
      EXPECT_TRUE(r.menu.empty());
    else
      EXPECT_EQ(r.menu, (std::vector<std::string_view>{"Formulas", w.group}));
    EXPECT_EQ(r.recorded, w.recorded);
    EXPECT_EQ(r.undoable, w.undoable);
    // Parameter information is required even of removeArrows, which takes no parameters.
    EXPECT_FALSE(r.params.empty());
    ASSERT_NE(r.handler, nullptr);
    // Only the catalogue works without a document.
    const auto reason = r.available(no_doc);
    // An empty reason means the command can run.
    if (w.id == "formulas.functions")
      EXPECT_FALSE(reason);
    else
      EXPECT_EQ(reason, std::optional<std::string>("no workbook open"));
  }
}

TEST(FormulasRows, EveryRowHasItsOwnHandler) {
  for (const auto& r : cmd::formulas::specs()) {
    SCOPED_TRACE(r.id);
    // A new session for each row keeps one command's changes from affecting the next.
    auto s = data_session();
    auto got = s->execute(r.id, Json::object());
    if (!got) {
      // Being refused for empty parameters is fine. Only the placeholder answer, made of the row's
      // own id and the shared "later" reason, shows that no real handler is attached.
      EXPECT_NE(got.error(), EngineError::not_available(std::string(r.id), std::string(cmd::kLaterReason)));
    }
  }
}

TEST(FormulasRows, RemoveArrowsAnswersNull) {
  // No arrows have been drawn in this session, and the command still succeeds.
  auto s = data_session();
  auto r = s->execute("formulas.removeArrows", Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  // It takes no parameters: a key it does not know is refused by name.
  r = s->execute("formulas.removeArrows", Json{{"anything", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "invalid parameters for `formulas.removeArrows`: unknown key `anything`; it takes no parameters");
}

TEST(FormulasRows, DocumentCommandsNeedAWorkbook) {
  Session s;
  for (const char* id : {"formulas.evaluate", "formulas.insertFunction"}) {
    auto r = s.execute(id, Json{{"formula", "1"}});
    ASSERT_FALSE(r) << id;
    // The whole error is compared, so it must carry the id of the command that was called as well
    // as the reason.
    EXPECT_EQ(r.error(), EngineError::not_available(id, "no workbook open"));
  }
}

// ---- formulas.evaluate ----

TEST(FormulasEvaluate, Values) {
  // The leading equals sign may be left out and a missing closing parenthesis is filled in, so
  // "=SUM(1,2" gives 3. A formula that yields an error value is still a successful reply, an
  // object with the key `error`; refusals are tested separately. Areas come back as arrays of
  // rows, with null for a blank cell.
  struct Case {
    std::string formula;
    std::optional<std::string> cell;
    Json want;
  } cases[] = {
      {"1+1", std::nullopt, 2.0},
      {"=1+1", std::nullopt, 2.0},
      {"=SUM(1,2", std::nullopt, 3.0},
      {"=IF(A1>0,\"pos\"", std::nullopt, "pos"},
      {"=1/0", std::nullopt, Json{{"error", "#DIV/0!"}}},
      {"=NOSUCHFUNCTION(1)", std::nullopt, Json{{"error", "#NAME?"}}},
      {"=NoSuchName", std::nullopt, Json{{"error", "#NAME?"}}},
      {"=TRUE", std::nullopt, true},
      {"=\"a\"&\"b\"", std::nullopt, "ab"},
      // References read the active workbook as it stands.
      {"=A1+B1+A2", std::nullopt, 6.0},
      {"=C1*10", std::nullopt, 30.0},
      {"=SUM(A1:B2)", std::nullopt, 6.0},
      {"=A1:B2", std::nullopt, Json::array({Json::array({1.0, 2.0}), Json::array({3.0, nullptr})})},
      {"=B2", std::nullopt, nullptr},
      {"={1,2;3,4}*2", std::nullopt, Json::array({Json::array({2.0, 4.0}), Json::array({6.0, 8.0})})},
      {"=Other!A1", std::nullopt, 100.0},
      // Whole columns and the whole sheet are clipped to the used cells; small areas keep their shape.
      {"=A:A", std::nullopt, Json::array({Json::array({1.0}), Json::array({3.0})})},
      {"=A1:XFD1048576", std::nullopt, Json::array({Json::array({1.0, 2.0, 3.0}), Json::array({3.0, nullptr, nullptr})})},
      {"=A2:D3", std::nullopt,
       Json::array({Json::array({3.0, nullptr, nullptr, nullptr}), Json::array({nullptr, nullptr, nullptr, nullptr})})},
      {"=LAMBDA(x,x)", std::nullopt, Json{{"error", "#CALC!"}}},
      {"=LAMBDA(x,x*2)(21)", std::nullopt, 42.0},
      // The position: the given cell, else the active cell D5.
      {"=ROW()", "C7", 7.0},
      {"=ROW()", std::nullopt, 5.0},
      {"=COLUMN()", "Sheet1!AA1", 27.0},
      {"=COLUMN()", std::nullopt, 4.0},
  };
  // One session serves all cases, as evaluating writes nothing. Its used cells are A1:C2, which is
  // why =A:A gives two rows and the whole sheet gives two rows of three, while A2:D3 keeps its
  // full two rows of four.
  auto s = data_session();
  for (const auto& c : cases) {
    Json p{{"formula", c.formula}};
    // The key is left out altogether when a case has no cell, so that the active cell is used.
    if (c.cell) p["cell"] = *c.cell;
    auto r = eval(*s, p);
    ASSERT_TRUE(r) << c.formula << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.formula;
  }
}

TEST(FormulasEvaluate, UsesTheActiveSheet) {
  auto s = data_session();
  // Sheet 1 is "Other", whose A1 holds 100; A1 on Sheet1 holds 1, so the result tells which sheet
  // was read.
  s->doc().value()->wb_switch_sheet(1);
  auto here = eval(*s, Json{{"formula", "=A1"}, {"cell", "Other!B2"}});
  ASSERT_TRUE(here) << here.error().to_string();
  EXPECT_EQ(*here, 100.0);
  // The cell exists, but it is not on the active sheet. The refusal blames the `cell` parameter,
  // not the formula.
  auto elsewhere = eval(*s, Json{{"formula", "=A1"}, {"cell", "Sheet1!B2"}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind(), ErrorKind::InvalidParams);
  EXPECT_EQ(elsewhere.error().first(), "cell");
}

TEST(FormulasEvaluate, Refusals) {
  const auto* sum = quarn_functions::lookup("SUM");
  const auto* abs = quarn_functions::lookup("ABS");
  // Both are dereferenced for their signatures below, so the test stops if either is absent.
  ASSERT_TRUE(sum && abs);
  // Builds =SUM(1,1,...,1) with 256 arguments, more than a call may have.
  std::string many = "=SUM(";
  for (int i = 0; i < 256; ++i) many += i == 0 ? "1" : ",1";
  many += ")";

  // Faulty parameters give InvalidParams; a formula that cannot be accepted gives Message, with
  // text meant for the user. In "=SUM(ABS(1,2),SUM())" two inner calls are wrong, and ABS is
  // reported because it is visited first.
  struct Case {
    Json params;
    ErrorKind kind;
    std::string text;  // the whole display text, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {Json::object(), ErrorKind::InvalidParams, "invalid parameters for `formulas.evaluate`: missing `formula`"},
      {Json{{"formula", 12}}, ErrorKind::InvalidParams,
       "invalid parameters for `formulas.evaluate`: missing `formula`"},
      {Json::array({"=1"}), ErrorKind::InvalidParams, "invalid parameters for `formulas.evaluate`: missing `formula`"},
      {Json{{"formula", "=1"}, {"cell", "not a cell"}}, ErrorKind::InvalidParams,
       "invalid parameters for `cell`: invalid cell reference `not a cell` for `cell`"},
      {Json{{"formula", "=1"}, {"cell", 5}}, ErrorKind::InvalidParams,
       "invalid parameters for `cell`: invalid cell reference `5` for `cell`"},
      {Json{{"formula", "=1+"}}, ErrorKind::Message, "There's a problem with this formula: ", true},
      {Json{{"formula", "=)"}}, ErrorKind::Message, "There's a problem with this formula: ", true},
      {Json{{"formula", std::string(20'000, '1')}}, ErrorKind::Message, "There's a problem with this formula: ",
       true},
      {Json{{"formula", "=\"\xff"}}, ErrorKind::Message, "There's a problem with this formula: ", true},
      {Json{{"formula", "=SUM()"}}, ErrorKind::Message,
       "SUM has too few arguments. Use " + std::string(sum->signature)},
      {Json{{"formula", "=1+sum()"}}, ErrorKind::Message,
       "SUM has too few arguments. Use " + std::string(sum->signature)},
      // Visiting order: the outer call is fine, the inner one is not.
      {Json{{"formula", "=SUM(ABS(1,2),SUM())"}}, ErrorKind::Message,
       "ABS has too many arguments. Use " + std::string(abs->signature)},
      {Json{{"formula", many}}, ErrorKind::Message, "", true},
  };
  auto s = data_session();
  for (const auto& c : cases) {
    auto r = eval(*s, c.params);
    // One formula contains the byte 0xff, which is not valid UTF-8. A plain dump would throw on
    // it, so invalid bytes are replaced in the failure text.
    ASSERT_FALSE(r) << c.params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(r.error().kind(), c.kind);
    const std::string got = r.error().to_string();
    // Syntax errors end in details that are not fixed here, so only their start is compared. The
    // 256-argument case has an empty start that matches any text, so its wording is checked after
    // the loop.
    if (c.prefix)
      EXPECT_TRUE(got.starts_with(c.text)) << got;
    else
      EXPECT_EQ(got, c.text);
  }
  // The expected texts above are built from this signature, so its own wording is checked once in
  // full.
  EXPECT_EQ(sum->signature, "SUM(number1, [number2], ...)");
  auto r = eval(*s, Json{{"formula", many}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("many"), std::string::npos) << r.error().to_string();
}

TEST(FormulasEvaluate, LeavesTheDocumentAsItWas) {
  auto s = data_session();
  // Holding the pointer also keeps the old workbook alive, so a replacement cannot end up at the
  // same address and pass as equal.
  const auto before = s->doc().value()->workbook;
  const auto journal = s->journal.size();
  // The mix covers volatile functions, array results, an error value and an incomplete call. All
  // are evaluated at A1, which holds data that SEQUENCE(3) would overwrite if its result were
  // written to the sheet. The results do not matter here.
  for (const char* f : {"=A1+1", "=RAND()", "=NOW()", "=SEQUENCE(3)", "=1/0", "=SUM(", "=A1:B2"})
    (void)eval(*s, Json{{"formula", f}, {"cell", "A1"}});
  const DocState& d = *s->doc().value();
  EXPECT_EQ(d.workbook, before);
  EXPECT_FALSE(d.dirty());
  EXPECT_TRUE(d.undo.empty());
  EXPECT_EQ(s->journal.size(), journal);
  // Passing A1 as the position must not move the active cell away from D5.
  EXPECT_EQ(d.selection.active, (quarn_core::CellRef{4, 3}));
}

// ---- the function catalogue ----

TEST(FormulasFunctions, CatalogueHoldsRegistryAndEvaluatorRowsSortedByName) {
  const Json all = cmd::formulas::function_list();
  ASSERT_TRUE(all.is_array());
  const auto names = names_of(all);
  // The binary searches below rely on this order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  std::set<std::string> registry;
  for (const auto& f : quarn_functions::all()) registry.insert(std::string(f.name));
  // Counts the evaluator's functions that the registry does not have. The list must be exactly the
  // registry plus these, so a name found in both may appear only once.
  std::size_t extra = 0;
  for (const auto& e : cmd::formulas::catalogue::kEvaluatorFunctions)
    if (!registry.contains(std::string(e.name))) ++extra;
  EXPECT_EQ(all.size(), quarn_functions::all().size() + extra);

  // Every function a formula can call is listed, with four non-empty texts.
  for (const auto& f : quarn_functions::all())
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(f.name))) << f.name;
  // Special forms must be listed too, whether their row comes from the registry or from the
  // evaluator.
  for (auto n : quarn_calc::eval::special::kSpecialForms)
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(n))) << n;
  for (const auto& row : all)
    for (const char* key : {"name", "category", "signature", "description"}) {
      ASSERT_TRUE(row.contains(key) && row[key].is_string()) << row.dump();
      EXPECT_FALSE(row[key].get<std::string>().empty()) << key << " of " << row["name"];
    }

  // A registry row wins over the evaluator's row of the same name.
  for (const auto& e : cmd::formulas::catalogue::kEvaluatorFunctions) {
    // The lookup gives null for a function only the evaluator knows, and then the evaluator's own
    // signature is expected.
    const auto* f = quarn_functions::lookup(e.name);
    const auto it = std::find_if(all.begin(), all.end(), [&](const Json& r) { return r["name"] == e.name; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ((*it)["signature"], f ? f->signature : e.signature) << e.name;
  }
  // "." and digits sort before letters.
  const auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  // Both names must be present, since an absent one would get the position past the end. The names
  // first differ at the fifth character, where "." comes before "D".
  if (registry.contains("BETA.DIST") && registry.contains("BETADIST")) {
    EXPECT_LT(at("BETA.DIST"), at("BETADIST"));
  }
}

TEST(FormulasFunctions, CategoryFilter) {
  Session s;  // no document needed
  const Json logical = functions(s, Json{{"category", "logical"}});
  ASSERT_FALSE(logical.empty());
  // The filter ignores case, but the rows keep the category's own spelling.
  for (const auto& r : logical) EXPECT_EQ(r["category"], "Logical");
  const auto names = names_of(logical);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* n : {"IF", "LET", "LAMBDA", "MAP", "BYROW"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  // The registry's Logical rows and the evaluator's that the registry lacks.
  std::size_t want = 0;
  // Counts the expected rows the way the catalogue merges them: an evaluator row adds to the count
  // only when the registry has no function of that name.
  for (const auto& f : quarn_functions::all())
    if (f.category == quarn_functions::Category::Logical) ++want;
  for (const auto& e : cmd::formulas::catalogue::kEvaluatorFunctions)
    if (e.category == "Logical" && quarn_functions::lookup(e.name) == nullptr) ++want;
  EXPECT_EQ(names.size(), want);

  // Ids match in any case. Since two refusals would also compare as equal empty lists, the next
  // check makes sure that there are rows.
  EXPECT_EQ(functions(s, Json{{"category", "MATHTRIG"}}), functions(s, Json{{"category", "mathtrig"}}));
  EXPECT_FALSE(functions(s, Json{{"category", "MathTrig"}}).empty());
  // A category is found by its id and by the name the Function Library shows.
  const std::pair<const char*, const char*> shown[] = {
      {"Math & Trig", "MathTrig"}, {"lookup & reference", "Lookup"}, {"DATE & TIME", "DateTime"}, {"Text", "Text"}};
  for (const auto& [name, id] : shown) {
    const Json rows = functions(s, Json{{"category", name}});
    EXPECT_FALSE(rows.empty()) << name;
    EXPECT_EQ(rows, functions(s, Json{{"category", id}})) << name;
  }
  // A text naming no category is refused with the categories there are.
  for (const char* none : {"Math&Trig", "Math & Trig ", "Maths", ""}) {
    // Apart from case the text must match exactly: lost spaces, a trailing space and an empty text
    // are all refused.
    const auto r = s.execute("formulas.functions", Json{{"category", none}});
    ASSERT_FALSE(r) << none;
    EXPECT_EQ(r.error().to_string(),
              fmt::format("invalid parameters for `category`: no category `{}`: the categories are {}", none,
                          cmd::formulas::catalogue::category_names()));
  }
  // Fixes the list quoted in the refusal. The id follows in parentheses where it differs from the
  // name shown.
  EXPECT_EQ(cmd::formulas::catalogue::category_names(),
            "Financial, Logical, Text, Date & Time (DateTime), Lookup & Reference (Lookup), Math & Trig (MathTrig), "
            "Statistical, Engineering, Information, Database, Compatibility, Web, Cube, Add-in (AddIn)");

  const Json all = cmd::formulas::function_list();
  // Only a text acts as a filter. A number as category, or parameters that are an array or null,
  // give the full list instead of a refusal.
  EXPECT_EQ(functions(s, Json{{"category", 5}}), all);
  EXPECT_EQ(functions(s, Json::array({"logical"})), all);
  EXPECT_EQ(functions(s, Json(nullptr)), all);
}

TEST(FormulasFunctions, SearchInNameOrDescription) {
  Session s;
  // MAP and BYROW do not have "lambda" in their names, so they can only be found through their
  // descriptions.
  const auto lambda = names_of(functions(s, Json{{"search", "LaMbDa"}}));
  for (const char* n : {"LAMBDA", "MAP", "BYROW", "BYCOL", "MAKEARRAY", "ISOMITTED"})
    EXPECT_NE(std::find(lambda.begin(), lambda.end(), n), lambda.end()) << n;
  for (const auto& r : functions(s, Json{{"search", "lambda"}})) {
    // The line break keeps a match from running from the end of the name into the description.
    const std::string text = quarn_core::unicode::ascii_lower(r["name"].get<std::string>() + "\n" +
                                                              r["description"].get<std::string>());
    EXPECT_NE(text.find("lambda"), std::string::npos) << r.dump();
  }
  // The signature is not searched.
  EXPECT_TRUE(functions(s, Json{{"search", "logical_test"}}).empty());
  // Finding nothing is an empty list, not an error.
  EXPECT_TRUE(functions(s, Json{{"search", "no function says this"}}).empty());

  // Both filters together.
  const Json both = functions(s, Json{{"category", "lookup"}, {"search", "row"}});
  const auto both_names = names_of(both);
  for (const char* n : {"ROW", "ROWS"})
    EXPECT_NE(std::find(both_names.begin(), both_names.end(), n), both_names.end()) << n;
  for (const auto& r : both) EXPECT_EQ(r["category"], "Lookup");
  // BYROW has "row" in its name but belongs to Logical, so it shows that a row must pass both
  // filters.
  EXPECT_EQ(std::find(both_names.begin(), both_names.end(), "BYROW"), both_names.end());
}

// ---- formulas.insertFunction ----

TEST(FormulasInsertFunction, QueuesTheEditOrTheDialog) {
  // A name is put in capitals and becomes the start of a call, so "sum" gives "=SUM(". An unknown
  // name is passed on in the same way. A missing name, or one that is not text, opens the dialog.
  struct Case {
    Json params;
    std::optional<std::string> edit;  // the begin-editing text; none: the dialog
  } cases[] = {
      {Json{{"name", "sum"}}, "=SUM("},
      {Json{{"name", "vLookUp"}}, "=VLOOKUP("},
      {Json{{"name", "NotAFunction"}}, "=NOTAFUNCTION("},
      {Json::object(), std::nullopt},
      {Json{{"name", 3}}, std::nullopt},
  };
  auto s = data_session();
  const auto before = s->doc().value()->workbook;
  for (const auto& c : cases) {
    // Cleared for each case, so that the count below covers this call alone.
    s->ui_requests.clear();
    auto r = s->execute("formulas.insertFunction", c.params);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->is_null());
    ASSERT_EQ(s->ui_requests.size(), 1u) << c.params.dump();
    if (c.edit) {
      // The pointer is null when the request is of another kind, which tells an edit from a
      // dialog.
      const auto* e = std::get_if<session::UiEditCell>(&s->ui_requests[0]);
      ASSERT_NE(e, nullptr) << c.params.dump();
      EXPECT_EQ(e->text, c.edit);
    } else {
      const auto* d = std::get_if<session::UiDialog>(&s->ui_requests[0]);
      ASSERT_NE(d, nullptr) << c.params.dump();
      EXPECT_EQ(d->kind, "insertFunction");
      EXPECT_EQ(d->params, Json::object());
    }
  }
  // Starting an edit or opening the dialog writes nothing; no undo step may appear either.
  EXPECT_EQ(s->doc().value()->workbook, before);
  EXPECT_TRUE(s->doc().value()->undo.empty());

  // Programmatic use cannot show the dialog: it names what it lacks. With
  // a name the edit the user interface would start is dropped.
  auto headless = s->execute_headless("formulas.insertFunction", Json::object());
  // The same empty parameters opened the dialog in the loop above, so the refusal comes from the
  // headless call alone.
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().to_string(), "invalid parameters for `formulas.insertFunction`: missing `name`: programmatic calls never open dialogs");
  // The last case of the loop left a dialog request in the queue, and it must be gone after the
  // headless call too.
  EXPECT_TRUE(s->ui_requests.empty());
}

}  // namespace
}  // namespace formulas_cmd_test
}  // namespace quarn_engine::testing
