// The editing commands end to end through `run --cmd`: selecting and Go To,
// find, replace, clearing with undo and redo, flash fill and Python cells,
// and the refusals of bad input.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"

namespace quarn_cli::testing {
namespace edit_e2e_test {
namespace {

// Builds the arguments of one `run` call: each step after its own --cmd, in the given order, then
// the tail. One step "a" with the tail "--print", "A1" becomes run --cmd a --print A1. The vectors
// are taken by value so that their strings can be moved.
std::vector<std::string> run_steps(std::vector<std::string> steps, std::vector<std::string> tail = {}) {
  std::vector<std::string> args{"run"};
  for (auto& s : steps) {
    args.push_back("--cmd");
    args.push_back(std::move(s));
  }
  for (auto& t : tail) args.push_back(std::move(t));
  return args;
}

// The steps share one process, so each starts from the selection the last one left. From A1 the
// first jump stops at A2, the end of the filled block, and the second crosses the empty A3 to A4.
// Select All then takes only A4:B4, as the blank row 3 cuts off the cells above.
TEST(EditE2e, SelectGoToAndGoToSpecial) {
  Outcome r = run_cli(run_steps({
      R"(range.setValues={"range":"A1","values":[[1,2],[3,null],[null,null],[7,8]]})",
      R"(selection.move={"dr":1,"jump":true})",
      R"(selection.move={"dr":1,"jump":true})",
      R"(edit.selectAll={})",
      R"(edit.goTo={"reference":"B2:C3","record":true})",
      R"(edit.goToSpecial={"kind":"blanks"})",
      R"(edit.goTo={"list":true})",
  }));
  EXPECT_EQ(r.code, 0) << r.err;
  // The count of 8 cells includes the nulls: 4 rows of 2. B2:C3 is wholly empty, so Go To Special
  // finds 4 blanks and reports them column by column. The recent list holds B2:C3 because that
  // step asked for it to be recorded.
  EXPECT_EQ(r.out,
            "{\"command\":\"range.setValues\",\"result\":{\"cells\":8,\"converted\":[],\"convertedCount\":0}}\n"
            "{\"command\":\"selection.move\",\"result\":{\"active\":\"A2\",\"selection\":\"A2\"}}\n"
            "{\"command\":\"selection.move\",\"result\":{\"active\":\"A4\",\"selection\":\"A4\"}}\n"
            "{\"command\":\"edit.selectAll\",\"result\":{\"selection\":\"A4:B4\"}}\n"
            "{\"command\":\"edit.goTo\",\"result\":{\"active\":\"B2\",\"selection\":\"B2:C3\"}}\n"
            "{\"command\":\"edit.goToSpecial\",\"result\":{\"count\":4,\"selection\":\"B2:B3,C2:C3\"}}\n"
            "{\"command\":\"edit.goTo\",\"result\":{\"names\":[],\"recent\":[\"Sheet1!B2:C3\"]}}\n");
}

// Follows the undo history: the first undo and redo take back and repeat the clearing of B2.
// Undoing 2 steps then reverses the clearing and the replacing, and one redo brings back only the
// replacing.
TEST(EditE2e, FindReplaceClearUndoRedo) {
  Outcome r = run_cli(run_steps(
      {
          R"(range.setValues={"range":"A1","values":[["Cat",1],["dog",2],["cat food",3]]})",
          R"(selection.set={"range":"A1:B3"})",
          R"(edit.find={"what":"cat","all":true})",
          R"(edit.replace={"what":"cat","with":"bird"})",
          R"(edit.clearContents={"range":"B2"})",
          R"(edit.undo={})",
          R"(edit.redo={})",
          R"(edit.undo={"steps":2})",
          R"(edit.redo={})",
      },
      {"--print", "A1:B3"}));
  EXPECT_EQ(r.code, 0) << r.err;
  // The last printed table shows the outcome: the names read bird, and B2 still holds 2 because
  // its clearing stays undone. edit.clearContents has no result line, and an undo of several steps
  // names the last one it reversed.
  EXPECT_EQ(r.out,
            "{\"command\":\"range.setValues\",\"result\":{\"cells\":6,\"converted\":[],\"convertedCount\":0}}\n"
            "{\"command\":\"selection.set\",\"result\":{\"active\":\"A1\",\"selection\":\"A1:B3\"}}\n"
            "{\"command\":\"edit.find\",\"result\":{\"count\":2,\"results\":[{\"cell\":\"A1\",\"sheet\":\"Sheet1\","
            "\"value\":\"Cat\"},{\"cell\":\"A3\",\"sheet\":\"Sheet1\",\"value\":\"cat food\"}]}}\n"
            "{\"command\":\"edit.replace\",\"result\":{\"replaced\":2}}\n"
            "{\"command\":\"edit.undo\",\"result\":{\"undone\":\"Clear Contents\"}}\n"
            "{\"command\":\"edit.redo\",\"result\":{\"redone\":\"Clear Contents\"}}\n"
            "{\"command\":\"edit.undo\",\"result\":{\"undone\":\"Replace\"}}\n"
            "{\"command\":\"edit.redo\",\"result\":{\"redone\":\"Replace\"}}\n"
            "bird       1\n"
            "dog        2\n"
            "bird food  3\n");
}

// B1 is the example the fill learns from: first initial, point, surname with a capital. From B2 it
// fills B2 and B3, hence 2.
TEST(EditE2e, FlashFillAndPythonCells) {
  Outcome r = run_cli(run_steps(
      {
          R"(range.setValues={"range":"A1","values":[["john smith","J. Smith"],["ada lovelace",null],["alan turing",null]]})",
          R"(edit.flashFill={"range":"B2"})",
          R"x(python.set={"cell":"C1","code":"xl(\"A1\")"})x",
          R"(python.output={"cell":"C1"})",
      },
      {"--print", "A1:C3"}));
  EXPECT_EQ(r.code, 0) << r.err;
  // The Python cell shows #BLOCKED! as its value, yet both python steps succeed and the run exits
  // with 0. Rows whose last cells are empty are printed without trailing spaces.
  EXPECT_EQ(r.out,
            "{\"command\":\"range.setValues\",\"result\":{\"cells\":6,\"converted\":[],\"convertedCount\":0}}\n"
            "{\"command\":\"edit.flashFill\",\"result\":{\"filled\":2}}\n"
            "{\"command\":\"python.set\",\"result\":{\"cell\":\"C1\",\"value\":{\"error\":\"#BLOCKED!\"}}}\n"
            "{\"command\":\"python.output\",\"result\":{\"cell\":\"C1\",\"output\":\"object\",\"value\":{\"error\":"
            "\"#BLOCKED!\"}}}\n"
            "john smith    J. Smith     #BLOCKED!\n"
            "ada lovelace  A. Lovelace\n"
            "alan turing   A. Turing\n");
}

// Each case runs alone on a new workbook, so the message says step 1 and there is nothing to undo.
// An empty `what` counts as missing, and XFE is one column past the last one, XFD.
TEST(EditE2e, BadInputIsRefusedByName) {
  struct Case {
    std::string step;
    std::string err;
  } cases[] = {
      {R"(edit.find={"what":""})",
       "quarn-cli: step 1 (--cmd, edit.find): invalid parameters for `edit.find`: missing `what`\n"},
      {R"(edit.undo={})",
       "quarn-cli: step 1 (--cmd, edit.undo): command `edit.undo` is not available right now: nothing to undo\n"},
      {R"(edit.flashFill={"range":"B1"})",
       "quarn-cli: step 1 (--cmd, edit.flashFill): We looked at all the data next to your selection and didn't see "
       "a pattern for filling in values for you.\n"},
      {R"(selection.set={"range":"A1:XFE2"})",
       "quarn-cli: step 1 (--cmd, selection.set): invalid parameters for `range`: not a range: `A1:XFE2`\n"},
      {R"(edit.goTo={"reference":"Nowhere"})", "quarn-cli: step 1 (--cmd, edit.goTo): Reference isn't valid.\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run_cli({"run", "--cmd", c.step});
    EXPECT_EQ(r.code, 1) << c.step;
    EXPECT_EQ(r.err, c.err) << c.step;
    // A refused step must print no result, so the message on stderr is the only output.
    EXPECT_EQ(r.out, "") << c.step;
  }
}

}  // namespace
}  // namespace edit_e2e_test
}  // namespace quarn_cli::testing
