// macro.run and macro.check as commands: their parameter checks, their
// replies, what a run leaves for a running recording, and a recorded macro
// run on a second block of data in another workbook, which must leave that
// workbook as doing the same work by hand does.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/draw/ink.h"
#include "engine/cmd/review/comments.h"
#include "engine/cmd/view/window.h"
#include "model/macro_record.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "macro_support.h"
#include "session_support.h"

namespace macro_run_cmd_test {
namespace {

using Json = nlohmann::json;
using quarn_core::Value;
using quarn_engine::EngineError;
using quarn_engine::Session;
using quarn_model::Workbook;
namespace t = quarn_engine::testing;

using t::document;
using t::with_macros;
Json cmd(std::string id, Json params) { return t::command_step(std::move(id), std::move(params)); }

const Json kFill = {{"name", "Fill"},
                    {"steps", Json::array({cmd("cell.set", {{"cell", "Input.cell(1,1)"}, {"input", "7"}}),
                                           cmd("cell.set", {{"cell", "Input.cell(2,1)"}, {"input", "=A1*2"}})})},
                    {"inputs", Json::array({{{"name", "Input"}}})}};

TEST(MacroRunCmd, RunAndCheckThroughTheCommandTable) {
  auto s = t::open(with_macros({kFill}));
  const std::string before = document(*s);
  for (const char* id : {"macro.run", "macro.check"})
    for (const Json& p : {Json::object(), Json{{"name", "  "}}, Json{{"name", 3}}}) {
      EXPECT_EQ(t::fail(*s, id, p), EngineError::invalid_params(id, "missing `name`")) << id << p;
      EXPECT_EQ(document(*s), before);
    }
  // The name goes to the runner as passed.
  EXPECT_EQ(t::fail(*s, "macro.run", {{"name", " nope "}}), EngineError::message("There is no macro called ' nope '."));

  const Json checked = t::ok(*s, "macro.check", {{"name", " fill "}, {"inputs", {{"Input", "A1:A2"}}}});
  EXPECT_EQ(checked["ok"], true);
  // The check takes the run's parameters, `approve` among them.
  EXPECT_EQ(t::ok(*s, "macro.check", {{"name", "Fill"}, {"inputs", "A1:A2"}, {"approve", true}}), checked);
  EXPECT_EQ(checked["inputs"], Json({{"Input", "A1:A2"}}));
  EXPECT_EQ(document(*s), before);
  EXPECT_TRUE(s->active_doc()->undo.empty());

  const Json ran = t::ok(*s, "macro.run", {{"name", "fill"}, {"inputs", "A1:A2"}});
  EXPECT_EQ(ran, Json::parse(R"({"inputs":{"Input":"A1:A2"},"macro":"Fill","ran":2})"));
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->value(1, 0).as_number(), 14.0);
  ASSERT_EQ(s->active_doc()->undo.size(), 1u);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Run Macro: Fill");
  t::ok(*s, "edit.undo");
  EXPECT_EQ(document(*s), before);
}

// A check runs the steps and puts back what they changed, the state command
// groups keep for the session among it; a run keeps what its steps set.
TEST(MacroRunCmd, ACheckPutsBackTheGroupsSessionState) {
  const Json tools = {{"name", "Tools"},
                      {"steps", Json::array({cmd("draw.pen", {{"color", "#00FF00"}}), cmd("view.ruler", {{"on", false}}),
                                             cmd("review.showComments", {{"on", true}})})}};
  auto s = t::open(with_macros({tools}));
  using quarn_engine::cmd::draw::ink::Ink;
  using quarn_engine::cmd::review::comments::Panes;
  using quarn_engine::cmd::view::window::Ruler;
  EXPECT_EQ(t::ok(*s, "macro.check", {{"name", "Tools"}})["ok"], true);
  EXPECT_EQ(s->state<Ink>().tool, "");
  EXPECT_EQ(s->state<Ink>().pen_color, "");
  EXPECT_FALSE(s->state<Ruler>().hidden);
  EXPECT_FALSE(s->state<Panes>().comments);
  t::ok(*s, "macro.run", {{"name", "Tools"}});
  EXPECT_EQ(s->state<Ink>().tool, "pen");
  EXPECT_EQ(s->state<Ink>().pen_color, "#00FF00");
  EXPECT_TRUE(s->state<Ruler>().hidden);
  EXPECT_TRUE(s->state<Panes>().comments);
}

TEST(MacroRunCmd, WhileRecordingARunLeavesItsPlainCommands) {
  Json off = cmd("cell.set", {{"cell", "A2"}, {"input", "2"}});
  off["enabled"] = false;
  const Json plain = {{"name", "Plain"},
                      {"steps", Json::array({cmd("cell.set", {{"cell", "A1"}, {"input", "1"}}), off,
                                             cmd("cell.set", {{"cell", "A3"}, {"input", "3"}})})}};
  const Json branching = {{"name", "Branch"},
                          {"steps", Json::array({Json{{"type", "if"}, {"cell", "A1"}, {"op", "empty"},
                                                      {"then", Json::array({cmd("cell.set", {{"cell", "B1"},
                                                                                             {"input", "b"}})})},
                                                      {"else", Json::array()}}})}};
  auto s = t::open(with_macros({plain, branching, kFill}));
  t::ok(*s, "macro.record", {{"relative", false}});
  t::ok(*s, "macro.run", {{"name", "Branch"}});
  t::ok(*s, "macro.run", {{"name", "plain"}});
  t::ok(*s, "macro.run", {{"name", "Fill"}, {"inputs", "D1:D2"}});
  EXPECT_EQ(t::fail(*s, "macro.run", {{"name", "Nope"}}), EngineError::message("There is no macro called 'Nope'."));
  ASSERT_TRUE(s->macros.recording());
  ASSERT_EQ(s->macros.recorder()->steps().size(), 3u);
  const auto& ran = s->macros.recorder()->ran();
  ASSERT_EQ(ran.size(), 1u);
  ASSERT_TRUE(ran.contains(1));
  const auto& list = ran.at(1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (std::pair<std::string, Json>{"cell.set", {{"cell", "A1"}, {"input", "1"}}}));
  EXPECT_EQ(list[1], (std::pair<std::string, Json>{"cell.set", {{"cell", "A3"}, {"input", "3"}}}));
  EXPECT_FALSE(s->macros.take_ran());
}

// Sales rows below an empty header row: `rows` rows from (top, left).
Workbook block_book(std::uint32_t top, std::uint32_t left, std::size_t rows) {
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  const char* names[] = {"Ann", "Bob", "Cy", "Di", "Ed", "Flo", "Gus"};
  const char* regions[] = {"East", "West", "East", "North", "West", "East", "South"};
  const double amounts[] = {120, 75, 310, 42, 198, 5, 61};
  for (std::uint32_t i = 0; i < rows; ++i) {
    sheet.set_value(top + 1 + i, left, Value::text(names[i]));
    sheet.set_value(top + 1 + i, left + 1, Value::text(regions[i]));
    sheet.set_value(top + 1 + i, left + 2, Value::number(amounts[i]));
  }
  return wb;
}

TEST(MacroRunCmd, ARecordedMacroOnAnotherBlockDoesWhatHandsDo) {
  auto s = t::open(block_book(1, 1, 6));  // B3:D8 under the header row B2:D2
  auto work = [](std::string range, std::string header, std::string key) {
    return std::vector<std::pair<std::string, Json>>{
        {"range.setValues", {{"range", header}, {"values", {{"Name", "Region", "Amount"}}}}},
        {"home.bold", {{"range", header}}},
        {"insert.table", {{"range", range}, {"header", true}}},
        {"data.sort", {{"range", range}, {"header", true}, {"keys", {{{"column", key}, {"order", "desc"}}}}}},
        {"table.totalRow", {{"on", true}}},
    };
  };
  t::ok(*s, "selection.set", {{"range", "B2:D8"}});
  t::ok(*s, "macro.record", {{"name", "Tidy"}});
  for (auto& [id, p] : work("B2:D8", "B2:D2", "D")) t::ok(*s, id, p);
  EXPECT_EQ(t::ok(*s, "macro.record", {{"stop", true}})["saved"], "Tidy");
  const Json macro = t::ok(*s, "macro.get", {{"name", "Tidy"}});

  // A block of seven rows in other columns, E11:G18, in two other
  // workbooks: one runs the macro, the other does the work by hand. The
  // sort key follows the block.
  s->add_document(quarn_engine::DocState(block_book(10, 4, 7), std::nullopt, "Run", quarn_engine::session::Trust::Local));
  t::ok(*s, "macro.save", {{"macro", macro}});
  // As when recording, the block is selected; the macro takes it as input.
  t::ok(*s, "selection.set", {{"range", "E11:G18"}});
  const Json ran = t::ok(*s, "macro.run", {{"name", "Tidy"}});
  EXPECT_EQ(ran["inputs"], Json({{"Input", "E11:G18"}}));
  EXPECT_EQ(ran["ran"], macro["steps"].size());
  const std::string by_macro = document(*s);

  s->add_document(quarn_engine::DocState(block_book(10, 4, 7), std::nullopt, "Hand", quarn_engine::session::Trust::Local));
  t::ok(*s, "macro.save", {{"macro", macro}});
  t::ok(*s, "selection.set", {{"range", "E11:G18"}});
  for (auto& [id, p] : work("E11:G18", "E11:G11", "G")) t::ok(*s, id, p);
  const std::string by_hand = document(*s);
  EXPECT_EQ(Json::parse(by_macro), Json::parse(by_hand));
}

}  // namespace
}  // namespace macro_run_cmd_test
