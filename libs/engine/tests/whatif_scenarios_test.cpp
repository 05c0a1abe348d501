// Scenarios: the stored list in its hidden name, the commands that add,
// list, show and delete them, and the summary sheet.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/whatif/scenarios.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace whatif_scenarios_test {
namespace {

using quarn_core::CellRef;
namespace sc = cmd::whatif::scenarios;

// Reads the current workbook on each call, so it sees the result of the latest command. The
// address must parse, as it is dereferenced unchecked; `sheet` counts from zero.
Value at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  const auto c = *CellRef::parse(a1);
  return s.active_doc()->workbook->sheet(sheet)->value(c.row, c.col);
}

// Runs a command that must fail and hands back its error for comparison. The check is on the
// workbook pointer, so even an identical copy put in its place would count as a change.
EngineError refused(Session& s, std::string_view id, const Json& params) {
  const auto before = s.active_doc()->workbook;
  EngineError e = fail(s, id, params);
  EXPECT_EQ(s.active_doc()->workbook, before) << id;
  return e;
}

// The fields are filled by position: name, sheet, changing cells, values, comment. A caller that
// passes several changing cells should pass as many values, as nothing here matches them up.
sc::Scenario scenario(std::string name, std::string changing = "B2", std::vector<Json> values = {Json(1)}) {
  return sc::Scenario{std::move(name), "Sheet1", std::move(changing), std::move(values), ""};
}

TEST(ScenarioStore, PiecesOf250Characters) {
  // Find the comment length that makes the list text exactly 250 characters.
  sc::Scenario s = scenario("x");
  // Measured with an empty comment. Each added `c` needs no escaping and so lengthens the text by
  // exactly one, which makes 250 - base the right padding as long as base is below 250.
  const std::size_t base = sc::list_text({s}).size();
  s.comment = std::string(250 - base, 'c');
  const std::string text = sc::list_text({s});
  ASSERT_EQ(text.size(), 250u);
  const std::string one = sc::stored_formula(text);
  // Exactly 250 characters still fit in one literal, so nothing is joined with `&`.
  EXPECT_EQ(std::count(one.begin(), one.end(), '&'), 0);
  s.comment += "c";
  const std::string longer = sc::stored_formula(sc::list_text({s}));
  // At 251 characters only the closing bracket spills over, giving a second literal that holds
  // just `]`.
  EXPECT_EQ(longer.substr(longer.size() - 5), "\"&\"]\"");
  // A double quote at the 250th character is doubled inside the first literal.
  EXPECT_EQ(sc::stored_formula(std::string(249, 'a') + "\"b"), "\"" + std::string(249, 'a') + "\"\"\"&\"b\"");
  // Characters outside ASCII count once each.
  std::string euros;
  // The euro sign takes three bytes in UTF-8, so this is 750 bytes but 250 characters; a count in
  // bytes would split it.
  for (int i = 0; i < 250; ++i) euros += "\u20AC";
  EXPECT_EQ(sc::stored_formula(euros).find('&'), std::string::npos);
  // One character more does split, and the cut falls after the last whole euro sign.
  EXPECT_NE(sc::stored_formula(euros + "x").find("\"&\"x"), std::string::npos);
}

TEST(ScenarioStore, LoadAndStore) {
  Workbook wb;
  // The second scenario carries quotes, a character outside ASCII and values of two kinds, all of
  // which must survive being stored as a formula.
  const std::vector<sc::Scenario> list{scenario("Low"), scenario("High \"best\" \u00e9", "B2,B3", {Json(2), Json("x")})};
  // The same name in other letter case, at workbook level: storing must replace it, not add a
  // second one beside it.
  wb.names.push_back({"_SC_SCENARIOS", std::nullopt, "\"[]\"", "", true});
  wb.names.push_back({"_sc_scenarios", 0, "\"[]\"", "", true});  // a sheet's: never read nor removed
  wb.names.push_back({"other", std::nullopt, "1", "", false});
  sc::store_scenarios(wb, list);
  // Three names before and three after: the old workbook-level one is removed and the new one goes
  // to the end, which moves the sheet's own name to the front.
  ASSERT_EQ(wb.names.size(), 3u);
  EXPECT_EQ(wb.names[0].scope, std::optional<std::size_t>(0));
  EXPECT_EQ(wb.names.back().name, "_sc_scenarios");
  EXPECT_EQ(wb.names.back().comment, "Quarn Scenario Manager data");
  EXPECT_TRUE(wb.names.back().hidden);
  const auto back = sc::load_scenarios(wb.names);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "High \"best\" \u00e9");
  // Values keep their JSON type, so text comes back as text.
  EXPECT_EQ(back[1].values[1], "x");
  // Text between the literals is passed over; unreadable lists read empty.
  const auto read = [](std::string formula) {
    // Wraps a formula in a one-name list, so that reading can be tried on text that storing would
    // not write.
    return sc::load_scenarios({{"_sc_scenarios", std::nullopt, std::move(formula), "", true}});
  };
  // A leading `=` and spaces around `&` are accepted, and the `comment` key may be left out.
  EXPECT_EQ(read("=\"[{\"\"name\"\":\"\"a\"\",\"\"sheet\"\":\"\"S\"\"\" & \",\"\"changing\"\":\"\"B2\"\",\"\"values\"\":[1]}]\"")
                .size(),
            1u);
  // Without quotes around it there is no literal to read, so the list is empty.
  EXPECT_TRUE(read("[]").empty());
  // The entry lacks `values`, and the result is an empty list, not a scenario with none.
  EXPECT_TRUE(read("\"[{\"\"name\"\":\"\"a\"\",\"\"sheet\"\":\"\"S\"\",\"\"changing\"\":\"\"B2\"\"}]\"").empty());
  // An entry that gives `name` twice, with no values, is not read either.
  EXPECT_TRUE(
      read("\"[{\"\"name\"\":\"\"a\"\",\"\"name\"\":\"\"b\"\",\"\"sheet\"\":\"\"S\"\",\"\"changing\"\":\"\"B2\"\",\"\"values\"\":[]}]\"")
          .empty());
  // The last scenario gone, so is the name.
  sc::store_scenarios(wb, {});
  // What remains is the sheet's own name and `other`.
  EXPECT_EQ(wb.names.size(), 2u);
}

TEST(ScenarioCommands, AddListShowDelete) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "B2"}, {"values", {{1}, {2}, {"=B2+B3"}}}});
  // The name is trimmed, and the changing cells are spelled out one by one with the repeated B2
  // dropped. No values are given, so the current ones are taken; for B4 that is the formula's
  // result, 1 + 2 = 3.
  const Json added = ok(*s, "data.scenarioAdd", {{"name", "  Base  "}, {"changing", "B2:B3, B2, B4"}});
  EXPECT_EQ(added, Json::parse(R"({"changing":"B2,B3,B4","comment":"","name":"Base","sheet":"Sheet1","values":[1.0,2.0,3.0]})"));
  ok(*s, "data.scenarioAdd", {{"name", "Best"}, {"changing", "B2,B3"}, {"values", {"50%", 10}}, {"comment", "up"}});
  // Names are compared without regard to case, so BEST clashes with Best.
  EXPECT_EQ(refused(*s, "data.scenarioAdd", {{"name", "BEST"}, {"changing", "B2"}}),
            EngineError::message("A scenario named 'BEST' already exists on this sheet."));
  EXPECT_EQ(ok(*s, "data.scenarioManager")["scenarios"].size(), 2u);
  // Showing enters the values as if typed, so "50%" becomes 0.5, and formulas follow: B4 is 0.5 +
  // 10.
  ok(*s, "data.scenarioShow", {{"name", "best"}});
  EXPECT_DOUBLE_EQ(at(*s, "B2").as_number(), 0.5);
  EXPECT_EQ(at(*s, "B4").as_number(), 10.5);
  // Base also lists B4 as a changing cell, unlike Best, so showing it writes over the formula
  // there.
  ok(*s, "data.scenarioShow", {{"name", "Base"}});
  EXPECT_EQ(at(*s, "B4").as_number(), 3);  // the formula replaced by the stored value
  const Json gone = ok(*s, "data.scenarioDelete", {{"name", "BASE"}});
  // The reply gives the name as stored, not as asked for.
  EXPECT_EQ(gone["deleted"], "Base");
  ok(*s, "data.scenarioDelete", {{"name", "Best"}});
  EXPECT_EQ(ok(*s, "data.scenarioManager", {{"sheet", "*"}})["scenarios"], Json::array());
  // Deleting the last scenario has to remove the hidden name too, not leave one holding an empty
  // list.
  for (const auto& n : s->active_doc()->workbook->names) EXPECT_NE(n.name, "_sc_scenarios");
}

TEST(ScenarioCommands, Refusals) {
  auto s = open();
  const auto bad = [](std::string_view id, std::string detail) { return error::bad(id, std::move(detail)); };
  struct Case {
    std::string id;
    Json params;
    EngineError error;
  };
  const std::string long_name(256, 'n');
  // A name of spaces counts as missing, while blank changing cells get a message of their own.
  // A1:A33 is 33 cells, one over the limit. An empty `values` array is still an array, so it is
  // checked against the two cells and refused, not taken as left out.
  for (const Case& c : std::vector<Case>{
           {"data.scenarioAdd", {{"name", "  "}, {"changing", "B2"}}, bad("data.scenarioAdd", "missing `name`")},
           {"data.scenarioAdd", {{"name", long_name}, {"changing", "B2"}},
            bad("data.scenarioAdd", "the name is too long (255 characters max)")},
           {"data.scenarioAdd", {{"name", "a"}}, bad("data.scenarioAdd", "missing `changing`")},
           {"data.scenarioAdd", {{"name", "a"}, {"changing", " "}}, bad("data.scenarioAdd", "no changing cells")},
           {"data.scenarioAdd", {{"name", "a"}, {"changing", "A1:A33"}},
            bad("data.scenarioAdd", "too many cells (at most 32)")},
           {"data.scenarioAdd", {{"name", "a"}, {"changing", "A1,A2"}, {"values", Json::array()}},
            bad("data.scenarioAdd", "0 values for 2 changing cells")},
           {"data.scenarioShow", {{"name", "zz"}}, bad("data.scenarioShow", "no scenario named `zz`")},
           {"data.scenarioDelete", Json::object(), bad("data.scenarioDelete", "missing `name`")},
           {"data.scenarioSummary", Json::object(), EngineError::message("There are no scenarios on this sheet.")},
       })
    EXPECT_EQ(refused(*s, c.id, c.params), c.error) << c.id << " " << c.params.dump();
  // 255 characters is the longest name accepted. A1 is empty, so the value captured for it is
  // null.
  EXPECT_EQ(ok(*s, "data.scenarioAdd", {{"name", std::string(255, 'n')}, {"changing", "A1"}, {"values", 5}})["values"],
            Json::array({nullptr}));  // a values that is no array is ignored
  // The 1,001st scenario is refused; replacing one still works.
  Workbook wb;
  // The list is stored straight into the workbook, which puts it at the limit of 1,000 before any
  // command runs.
  std::vector<sc::Scenario> many;
  for (int i = 0; i < 1000; ++i) many.push_back(scenario("s" + std::to_string(i)));
  sc::store_scenarios(wb, many);
  auto full = open(wb);
  EXPECT_EQ(refused(*full, "data.scenarioAdd", {{"name", "new"}, {"changing", "B2"}}),
            bad("data.scenarioAdd", "too many scenarios"));
  // s7 is among s0 to s999, so replacing it keeps the total at 1,000.
  ok(*full, "data.scenarioAdd", {{"name", "s7"}, {"changing", "B2"}, {"replace", true}});
  // A scenario whose sheet was renamed cannot be shown.
  ok(*s, "sheet.rename", {{"name", "Other"}});
  // A scenario refers to its sheet by name, so renaming Sheet1 cuts it loose. It is still found,
  // and the refusal names the sheet it was saved with.
  EXPECT_EQ(refused(*s, "data.scenarioShow", {{"name", std::string(255, 'n')}}),
            bad("data.scenarioShow", "the scenario's sheet `Sheet1` no longer exists"));
}

TEST(ScenarioSummary, ChangingAndResultCells) {
  auto s = open();
  // With these values B4 is 1 + 2 * 3 = 7, the figure expected under the current values.
  ok(*s, "range.setValues", {{"range", "B1"}, {"values", {{1}, {2}, {3}, {"=B1+B2*B3"}}}});
  ok(*s, "data.scenarioAdd", {{"name", "First"}, {"changing", "B1,B2"}, {"values", {10, 20}}});
  // Shares B2 with First but leaves B1 alone, so each scenario has one cell it does not set.
  ok(*s, "data.scenarioAdd", {{"name", "Second"}, {"changing", "B2,B3"}, {"values", {5, 6}}});
  EXPECT_EQ(refused(*s, "data.scenarioSummary", {{"resultCells", "Nope!B4"}}),
            error::bad("data.scenarioSummary", "no sheet named `Nope`"));
  const Json r = ok(*s, "data.scenarioSummary", {{"resultCells", "B4"}});
  // B1, B2 and B3 make three changing cells, as the shared B2 is counted once.
  EXPECT_EQ(r, Json::parse(R"({"changingCells":3,"resultCells":1,"scenarios":2,"sheet":"Scenario Summary"})"));
  // Taken after the summary ran, since the command adds a sheet that an earlier workbook would not
  // have.
  const auto& wb = *s->active_doc()->workbook;
  ASSERT_EQ(wb.sheet_count(), 2u);
  // The summary sheet is added at the end and made active.
  EXPECT_EQ(*s->active_doc()->active_index(), 1u);
  const auto& sh = *wb.sheet(1);
  // Reads from the summary sheet, while `at` below reads Sheet1.
  const auto v = [&](std::string_view a1) {
    const auto c = *CellRef::parse(a1);
    return sh.value(c.row, c.col);
  };
  EXPECT_EQ(v("B2").as_text(), "Scenario Summary");
  EXPECT_EQ(v("D3").as_text(), "First");
  EXPECT_EQ(v("B5").as_text(), "$B$1");
  EXPECT_EQ(v("B7").as_text(), "$B$3");
  EXPECT_EQ(v("D7").as_number(), 3);   // First leaves B3 at its current value
  EXPECT_EQ(v("E5").as_number(), 1);   // Second leaves B1
  EXPECT_EQ(v("B8").as_text(), "Result Cells:");
  // Column C holds the current values, D and E the scenarios in the order they were added.
  EXPECT_EQ(v("C9").as_number(), 7);
  // First does not set B3, so its current 3 is used: 10 + 20 * 3 = 70.
  EXPECT_EQ(v("D9").as_number(), 10 + 20 * 3);
  // Second does not set B1, so 1 is used: 1 + 5 * 6 = 31.
  EXPECT_EQ(v("E9").as_number(), 1 + 5 * 6);
  EXPECT_TRUE(v("B11").is_text());
  // Working out each scenario's result must not leave its values behind in Sheet1.
  EXPECT_EQ(at(*s, "B4"), Value::number(7));  // the document's cells are unchanged
  // The summary sheet, now active, has no scenarios of its own.
  EXPECT_EQ(refused(*s, "data.scenarioSummary", {{"resultCells", " "}}),
            EngineError::message("There are no scenarios on this sheet."));
}

}  // namespace
}  // namespace whatif_scenarios_test
}  // namespace quarn_engine::testing
