// Commands through the built binary: a custom view, a watch, a
// saved script and checkbox cells beside the page layout, saved as XLSX and
// opened again by quarn-cli and by openpyxl; and saved scripts that arrive
// in a file, which may not reach outside the workbook.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "engine/base/workbook_data.h"
#include "model/document.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"

namespace quarn_cli::testing {
namespace extra_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_model::Sheet;
using quarn_model::workbook::Workbook;

// Writes the workbook as document text into the test's folder and returns the path that run()
// takes as its input. A failed save is a non-fatal failure here: an empty file is written, so the
// result is never read through an empty optional and the test goes on to fail with the program's
// own message too.
std::string book(TempDir& dir, const Workbook& wb, const std::string& name) {
  auto text = quarn_model::document::save(wb);
  EXPECT_TRUE(text.has_value());
  return dir.write(name, text ? *text : "");
}

// A1:A10 hold 1 to 10 and B1 sums them, so a test can look for 55. B1 is given only its formula;
// the number has to come from the program.
Workbook plain() {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10; ++r) s.set_value(r, 0, quarn_core::Value::number(r + 1));
  s.set_cell(0, 1, quarn_model::Cell::with_formula(quarn_model::Formula::make("SUM(A1:A10)")));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Notes")));
  return wb;
}

// Builds one `run` call. The commands keep their order, which matters because later ones build on
// earlier ones. An empty `out` leaves out --out, so the run saves nothing, and `quiet` must be
// false for a test that reads step results from standard output.
Outcome run(const std::string& in, const std::string& out, const std::vector<std::string>& cmds, bool quiet = true) {
  std::vector<std::string> args = {"run", "--in", in};
  if (quiet) args.push_back("--quiet");
  if (!out.empty()) {
    args.push_back("--out");
    args.push_back(out);
  }
  for (const auto& c : cmds) {
    args.push_back("--cmd");
    args.push_back(c);
  }
  return run_cli(args);
}

// The order counts. The custom view is saved after the panes, selection and zoom are set, since it
// records those three, and D2 can be toggled only once D1:D3 hold checkboxes. The script is stored
// here but not run, so E1 stays empty after this list.
const std::vector<std::string> kEverything = {
    R"(view.freezePanes={"cell": "B2"})",
    R"(pageLayout.theme={"name": "Slate"})",
    R"(pageLayout.printArea={"range": "A1:B10"})",
    R"(pageLayout.printTitles={"rows": "1:1"})",
    R"(pageLayout.orientation={"orientation": "landscape"})",
    R"(pageLayout.breaks={"cell": "A6"})",
    R"(pageLayout.headerFooter={"header": "&CBudget"})",
    R"(selection.set={"range": "C3:D4"})",
    R"(view.zoom={"percent": 125})",
    R"(view.customViews={"save": "Review"})",
    R"(formulas.watchWindow={"add": "Sheet1!B1"})",
    R"(automate.newScript={"name": "Mark", "commands": [{"command": "cell.set", "params": {"cell": "E1", "input": "done"}}]})",
    R"(insert.checkbox={"range": "D1:D3"})",
    R"(cell.toggleCheckbox={"cell": "D2"})",
};

// Everything set in one run survives the package and a second run, which
// shows the view, reads the watch and runs the script once trusted.
TEST(ExtraE2e, SettingsTravelThroughXlsx) {
  TempDir dir;
  const std::string in = book(dir, plain(), "book.json");
  const std::string path = dir.path("all.xlsx");
  const Outcome first = run(in, path, kEverything);
  ASSERT_EQ(first.code, 0) << first.err;

  const Workbook wb = read_saved_xlsx(path);
  const Sheet& s = *wb.sheet(0);
  // B2 is the first cell that scrolls, which leaves one row and one column frozen.
  EXPECT_EQ(s.freeze, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(wb.theme.name, "Slate");
  EXPECT_EQ(s.print.print_area->a1(), "A1:B10");
  // Title rows are a first and last row counted from zero, both included, so "1:1" becomes 0 and
  // 0.
  EXPECT_EQ(s.print.title_rows, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  // The break set at A6 is kept as 5, the zero-based index of row 6.
  EXPECT_EQ(s.print.row_breaks, std::vector<std::uint32_t>{5});
  EXPECT_EQ(s.print.header, "&CBudget");
  const Json views = quarn_engine::workbook_data::get_setting(wb, "_sc_custom_views");
  // The view holds what the earlier steps set: panes at B2 as [1,1], the selection, the zoom and
  // the index of the sheet.
  EXPECT_EQ(views, Json::parse(R"({"Review":{"freeze":[1,1],"selection":"C3:D4","sheet":0,"zoom":125}})"));
  EXPECT_EQ(quarn_engine::workbook_data::get_setting(wb, "_sc_watch"), Json::parse(R"(["Sheet1!B1"])"));
  EXPECT_EQ(quarn_engine::workbook_data::get_setting(wb, "_sc_scripts")["Mark"].size(), 1u);
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_TRUE(quarn_model::queries::is_checkbox_cell(wb, s, r, 3)) << r;
  // A new checkbox starts as false, and the single toggle was on D2, so D1 is still false and D2
  // is true.
  EXPECT_EQ(s.value(0, 3), quarn_core::Value::boolean(false));
  EXPECT_EQ(s.value(1, 3), quarn_core::Value::boolean(true));

  // Opened again: the script came with the file, so it runs only once trusted.
  const Outcome refused = run(path, "", {R"(automate.runScript={"name": "Mark"})"});
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.err.find("came from a file and are disabled"), std::string::npos) << refused.err;
  // The panes are cleared at A1 first, so finding them frozen afterwards proves that showing the
  // view restored them. Trust has to come before the script runs, as the refused run above shows.
  // Results are printed this time because the watch is read from standard output.
  const Outcome second = run(path, dir.path("again.xlsx"),
                             {R"(view.freezePanes={"cell": "A1"})", R"(view.customViews={"show": "Review"})",
                              R"(automate.trustScripts={})", R"(automate.runScript={"name": "Mark"})",
                              R"(formulas.watchWindow={})", R"(cell.toggleCheckbox={"cell": "D1"})"},
                             false);
  ASSERT_EQ(second.code, 0) << second.err;
  // The watch on Sheet1!B1 reports the sum of 1 to 10 as text.
  EXPECT_NE(second.out.find(R"("value":"55")"), std::string::npos) << second.out;
  const Workbook again = read_saved_xlsx(dir.path("again.xlsx"));
  const Sheet& t = *again.sheet(0);
  EXPECT_EQ(t.freeze, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));  // the view put the panes back
  EXPECT_EQ(t.zoom, 125);
  // The first run only stored the script, so "done" in E1 means that this run carried out its
  // step.
  EXPECT_EQ(t.value(0, 4), quarn_core::Value::text("done"));
  // D1 was saved as false and toggled once here.
  EXPECT_EQ(t.value(0, 3), quarn_core::Value::boolean(true));
  EXPECT_EQ(again.theme.name, "Slate");
  EXPECT_EQ(t.print.header, "&CBudget");
}

// A script kept in a file can't write a file: steps that save, export or
// pass a path are refused before any step runs, whether trusted or not.
TEST(ExtraE2e, ScriptFromAFileCannotWriteAFile) {
  TempDir dir;
  const std::string target = dir.path("stolen.csv");
  Workbook wb = plain();
  Json scripts = Json::object();
  // An allowed step stands before the save, so the refusal must come from looking past the first
  // step.
  scripts["Save"] = Json::array({Json{{"command", "cell.set"}, {"params", {{"cell", "C1"}, {"input", "x"}}}},
                                 Json{{"command", "file.saveAs"}, {"params", {{"path", target}}}}});
  scripts["Export"] = Json::array({Json{{"command", "file.export"}, {"params", {{"to", target}}}}});
  // This command is not one of the `file.` ones; it is the `path` parameter that gets it refused,
  // hence the different message below.
  scripts["Path"] = Json::array({Json{{"command", "pageLayout.background"}, {"params", {{"path", target}}}}});
  // The scripts go straight into the workbook's setting before it is written, so the program meets
  // them as part of a file it opens.
  quarn_engine::workbook_data::set_setting(wb, "_sc_scripts", scripts);
  const std::string in = book(dir, wb, "scripted.json");
  const std::string before = slurp(in);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Save", "scripts can't run `file.saveAs`: it reaches outside the workbook"},
      {"Export", "scripts can't run `file.export`: it reaches outside the workbook"},
      {"Path", "scripts can't pass a file `path` to `pageLayout.background`"},
  };
  for (const auto& [name, message] : cases) {
    // Asking for trust in the call rules out the "disabled" refusal, leaving the step itself as
    // the reason. The name is pasted into the JSON as it is, so names in the table must need no
    // escaping.
    const Outcome r = run(in, "", {R"(automate.runScript={"trusted": true, "name": ")" + name + "\"}"});
    EXPECT_NE(r.code, 0) << name;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  // No --out is given, so the input must also keep its exact bytes.
  EXPECT_EQ(slurp(in), before);
}

TEST(ExtraE2e, OpenpyxlOpensTheWorkbook) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string path = dir.path("all.xlsx");
  const Outcome first = run(book(dir, plain(), "book.json"), path, kEverything);
  ASSERT_EQ(first.code, 0) << first.err;
  // openpyxl keeps the theme as raw XML bytes, so its name is picked out with a byte pattern
  // instead of an attribute.
  const std::string script = dir.write("read.py",
                                       "import re, sys, openpyxl\n"
                                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                       "ws = wb.worksheets[0]\n"
                                       "print(ws.freeze_panes, ws.print_title_rows, ws.page_setup.orientation)\n"
                                       "print(ws.oddHeader.center.text)\n"
                                       "print(ws['D1'].value, ws['D2'].value, ws['B1'].value)\n"
                                       "print(re.search(rb'<a:theme [^>]*name=\"([^\"]*)\"', wb.loaded_theme).group(1).decode())\n");
  // Standard error is joined to the output so that a Python traceback shows up in the failed
  // comparison.
  const std::string got = run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1");
  // The header code &C puts "Budget" in the centre part without the code itself. B1 reads as its
  // formula because openpyxl returns formulas unless asked for cached values.
  EXPECT_EQ(got,
            "B2 $1:$1 landscape\n"
            "Budget\n"
            "False True =SUM(A1:A10)\n"
            "Slate\n");
}

}  // namespace
}  // namespace extra_e2e_test
}  // namespace quarn_cli::testing
