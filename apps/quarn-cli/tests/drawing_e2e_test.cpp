// Charts and drawing objects through the built binary: a workbook made with
// `run --cmd` (a column, line, pie and scatter chart, a picture, a shape and
// a text box) saved as XLSX, read
// back by us and by openpyxl, opened by soffice and ssconvert, and a
// chart inserted over MCP.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "model/features/chart.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"
#include "engine/cmd/draw.h"
#include "engine/cmd/insert.h"
#include "listed_commands.h"

namespace quarn_cli::testing {
namespace drawing_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_model::ChartKind;
using quarn_model::workbook::Workbook;

// Months with sales and costs in A1:C5, and the charts over them.
const std::vector<std::string> kCharts = {
    R"(range.setValues={"range": "A1:C5", "values": [["Month", "Sales", "Cost"], ["Jan", 10, 4], ["Feb", 12, 5],
       ["Mar", 9, 6], ["Apr", 14, 7]]})",
    R"(insert.chart={"range": "A1:C5", "title": "Sales and cost"})",
    R"(insert.chart={"range": "A1:B5", "type": "line", "at": "E20"})",
    R"(insert.chart={"range": "A1:B5", "type": "pie", "at": "M2"})",
    R"(insert.chart={"range": "B1:C5", "type": "scatter", "at": "M20"})",
    // A one-pixel PNG over the cells, a shape and a text box.
    R"(insert.picture={"base64": "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "at": "A8", "width": 40, "height": 40})",
    R"(insert.shape={"kind": "ellipse", "at": "C8", "text": "Note", "fill": "#FFCC00"})",
    R"(insert.textBox={"at": "E8", "text": "Quarterly figures"})",
};

// Saves the workbook that the steps in cmds build and returns the path the tests hand on to their
// readers. The name is joined to dir, so two books made in one TempDir need different names or
// they would share a path.
std::string make_book(TempDir& dir, const std::vector<std::string>& cmds, const std::string& name) {
  return run_and_save_to("", cmds, dir.path(name));
}

// Reads the book back through the project's own reader, then checks that a refused step leaves no
// file. The indexes below follow the order of the insert steps in kCharts, so moving a step there
// means renumbering here.
TEST(DrawingE2e, ChartsSavedAndReadBack) {
  TempDir dir;
  const Workbook wb = read_saved_xlsx(make_book(dir, kCharts, "charts.xlsx"));
  const auto& charts = wb.sheet(0)->charts;
  // ASSERT stops the test here if the count is off, because the lines below index charts 0 to 3
  // directly. The images and shapes are guarded in the same way.
  ASSERT_EQ(charts.size(), 4u);
  // The first insert.chart step gives no type, so this also pins the clustered column as the
  // default.
  EXPECT_EQ(charts[0].kind, ChartKind::ColumnClustered);
  EXPECT_EQ(charts[1].kind, ChartKind::Line);
  EXPECT_EQ(charts[2].kind, ChartKind::Pie);
  EXPECT_EQ(charts[3].kind, ChartKind::Scatter);
  EXPECT_EQ(charts[0].title.value_or(""), "Sales and cost");
  // A1:C5 has three columns. The Month column becomes the categories, which leaves Sales and Cost
  // as the two series.
  EXPECT_EQ(charts[0].series.size(), 2u);
  // A scatter chart takes its first column as x values: of B1:C5 that is column B, and the heading
  // in row 1 is left out, giving B2:B5.
  EXPECT_EQ(charts[3].series.at(0).categories.value_or(""), "Sheet1!$B$2:$B$5");
  ASSERT_EQ(wb.sheet(0)->images.size(), 1u);
  EXPECT_EQ(wb.sheet(0)->images[0].mime, "image/png");
  // The ellipse and the text box share one list in the order they were inserted, and only the kind
  // tells a text box apart.
  ASSERT_EQ(wb.sheet(0)->shapes.size(), 2u);
  EXPECT_EQ(wb.sheet(0)->shapes[0].text, "Note");
  EXPECT_EQ(wb.sheet(0)->shapes[1].kind, quarn_model::ShapeKind::TextBox);
  EXPECT_EQ(wb.sheet(0)->shapes[1].text, "Quarterly figures");

  // Refusals name the problem and save nothing.
  const std::string refused = dir.path("refused.xlsx");
  // A:B names whole columns, which a chart refuses. The failed step ends the run with code 1
  // before --out is reached, so the file must not exist.
  const Outcome r = run_cli({"run", "--quiet", "--out", refused, "--cmd", R"(insert.chart={"range": "A:B"})"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("range too large for a chart"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(refused));
}

// The insert rows (charts, pictures, shapes and the objects' own rows) and
// the chart tools' rows.
TEST(DrawingE2e, CommandsListsTheChartRows) {
  // The expected rows are taken from the engine's own spec functions, not spelled out here, so the
  // listing is held against the tables that define the commands.
  expect_listed_and_built(listed_commands(),
                          {quarn_engine::cmd::insert::specs(), quarn_engine::cmd::draw::chart_specs()});
}

// Sends two JSON-RPC requests, one on each line, to a single mcp process. The second charts the
// cells that the first one wrote, so their order matters and the workbook must last between calls.
TEST(DrawingE2e, McpInsertsAChart) {
  TempDir dir;
  const std::string input = dir.write(
      "in.jsonl",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":"range.setValues","params":{"range":"A1:B3","values":[["Item","Qty"],["a",1],["b",2]]}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"insert_chart","arguments":{"range":"A1:B3","type":"bar","title":"Qty"}}})"
      "\n");
  const Outcome r = run_cli({"mcp"}, input);
  EXPECT_EQ(r.code, 0) << r.err;
  // The first newline ends the reply to request 1, which is skipped; the reply to the chart call
  // is the next line.
  const auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  // Cuts out the second line without its newline. For "ab\ncd\n" nl is 2 and the next newline is
  // at 5, so 5 - 2 - 1 = 2 characters are taken from index 3, giving "cd".
  const Json reply = Json::parse(r.out.substr(nl + 1, r.out.find('\n', nl + 1) - nl - 1));
  EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
  // The tool's result is JSON held as text inside the reply, so it is searched as a string with
  // its quotes and not reached by key.
  EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("\"chart\":1"), std::string::npos)
      << reply.dump();
}

// openpyxl finds each chart's type, title and series references.
TEST(DrawingClients, OpenpyxlFindsTheCharts) {
  // A working import prints nothing, and 2>&1 folds errors into the output, so any text at all
  // means openpyxl can't be used. The interpreter is looked for first.
  if (!have("/usr/bin/python3") || run_shell("/usr/bin/python3 -c 'import openpyxl' 2>&1") != "") {
    // On CI a missing client fails the test so that the check can't drop out unnoticed; elsewhere
    // it is only skipped. Both macros return from the test.
    if (std::getenv("CI")) FAIL() << "openpyxl is missing (scripts/setup installs python3-openpyxl)";
    GTEST_SKIP() << "openpyxl is not installed";
  }
  TempDir dir;
  const std::string path = make_book(dir, kCharts, "charts.xlsx");
  // The script prints a line with each chart's tag and title, then one line per series with its
  // name, category and value references. Scatter series hold xVal and yVal in place of cat and
  // val, hence the "or" pairs, and a reference may be numeric or text.
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                       "def ref(x):\n"
                                       "    if x is None: return None\n"
                                       "    r = x.numRef if x.numRef is not None else x.strRef\n"
                                       "    return None if r is None else r.f\n"
                                       "def title(t):\n"
                                       "    if t is None or t.tx is None or t.tx.rich is None: return None\n"
                                       "    return ''.join(r.t for p in t.tx.rich.p for r in (p.r or []))\n"
                                       "for ch in ws._charts:\n"
                                       "    print(ch.tagname, title(ch.title))\n"
                                       "    for s in ch.series:\n"
                                       "        name = s.tx.strRef.f if s.tx is not None and s.tx.strRef is not None else None\n"
                                       "        print(' ', name, ref(s.cat) or ref(s.xVal), ref(s.val) or ref(s.yVal))\n"
                                       "for img in ws._images:\n"
                                       "    print('image', img.anchor._from.col, img.anchor._from.row)\n");
  // Charts made without a title but with one series show that series' name, hence Sales and Cost.
  // Image anchors count from 0, so A8 is printed as column 0, row 7. A Python traceback would land
  // in the compared text.
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1"),
            "barChart Sales and cost\n"
            "  Sheet1!$B$1 Sheet1!$A$2:$A$5 Sheet1!$B$2:$B$5\n"
            "  Sheet1!$C$1 Sheet1!$A$2:$A$5 Sheet1!$C$2:$C$5\n"
            "lineChart Sales\n"
            "  Sheet1!$B$1 Sheet1!$A$2:$A$5 Sheet1!$B$2:$B$5\n"
            "pieChart Sales\n"
            "  Sheet1!$B$1 Sheet1!$A$2:$A$5 Sheet1!$B$2:$B$5\n"
            "scatterChart Cost\n"
            "  Sheet1!$C$1 Sheet1!$B$2:$B$5 Sheet1!$C$2:$C$5\n"
            "image 0 7\n");
}

TEST(DrawingClients, SofficeAndSsconvertOpenIt) {
  TempDir dir;
  const std::string path = make_book(dir, kCharts, "charts.xlsx");
  if (have("soffice")) {
    const std::string out = dir.path("pdf");
    // The profile directory lies inside the temporary one, so the conversion doesn't depend on the
    // user's own soffice profile, and timeout ends a conversion that hangs after 600 seconds.
    const std::string report =
        run_shell("cd " + dir.root().string() + " && timeout 600 soffice -env:UserInstallation=file://" + dir.path("profile") +
                  " --headless --norestore --convert-to pdf --outdir " + out + " " + path + " 2>&1");
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(out + "/charts.pdf", ec), 1000u) << report;
  } else if (std::getenv("CI")) {
    // ADD_FAILURE records the failure and goes on, so the ssconvert half still runs.
    ADD_FAILURE() << "soffice is missing: scripts/setup installs it";
  }
  if (have("ssconvert")) {
    const std::string csv = dir.path("charts.csv");
    const std::string report = run_shell("ssconvert " + path + " " + csv + " 2>&1");
    // Searching for "rror" catches both "Error" and "error".
    EXPECT_EQ(report.find("rror"), std::string::npos) << report;
    // The heading row in the CSV shows that the cells were read from the package and not just that
    // it opened.
    EXPECT_NE(slurp(csv).find("Month,Sales,Cost"), std::string::npos) << report;
  } else if (std::getenv("CI")) {
    ADD_FAILURE() << "ssconvert is missing: scripts/setup installs it";
  }
}

}  // namespace
}  // namespace drawing_e2e_test
}  // namespace quarn_cli::testing
