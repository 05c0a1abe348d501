// One workbook with an outline and subtotals, validations, notes and a
// threaded comment, conditional formats, links, sparklines and a table
// slicer, built by one script through the built binary and saved as XLSX:
// openpyxl reads the outline, validations, comments, rules and links as
// set, and quarn-cli reads every record back equal, twice over.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"

namespace quarn_cli::testing {
namespace data_insert_e2e_test {
namespace {

using Json = nlohmann::json;

constexpr const char* kScript = R"qs(range.setValues={"range": "A1", "values": [["Region", "Rep", "Amount"], ["East", "Ann", 10], ["East", "Bo", 20], ["West", "Cy", 30], ["West", "Di", 40], ["West", "Ed", 50]]}
data.subtotal={"range": "A1:C6", "groupBy": "A", "columns": ["C"]}
data.hideDetail={"rows": "2"}
data.outlineSettings={"summaryRight": false}
data.group={"cols": "E:F"}
data.validation={"range": "E2:E9", "type": "list", "formula1": "Yes,No", "errorTitle": "Pick one", "errorMessage": "Yes or No only"}
data.validation={"range": "F2:F9", "type": "whole", "formula1": "1", "formula2": "10", "errorStyle": "warning"}
data.validation={"range": "G2:G9", "type": "date", "operator": "greaterThan", "formula1": "2024-01-01", "inputMessage": "A date in 2024 or later"}
data.validation={"range": "H2:H9", "type": "custom", "formula1": "COUNTIF($H$2:$H$9,H2)=1", "ignoreBlank": false}
review.newNote={"cell": "A1", "text": "Regions by rep", "author": "Ann"}
review.newComment={"cell": "B1", "text": "Are the reps current?", "author": "Ann"}
review.replyComment={"cell": "B1", "text": "Yes, as of today", "author": "Bob"}
home.conditionalFormat={"range": "C2:C3", "rule": {"type": "colorScale", "colors": ["#F8696B", "#FFEB84", "#63BE7B"]}}
home.conditionalFormat={"range": "C5:C7", "rule": {"type": "dataBar", "color": "#5B9BD5"}}
home.conditionalFormat={"range": "C2:C9", "rule": {"type": "iconSet", "set": "3Arrows"}}
home.conditionalFormat={"range": "A2:C9", "rule": {"type": "expression", "formula": "=$C2>$C$9/4", "style": {"fill": "#FFEB9C", "font": {"bold": true}}}}
insert.link={"cell": "J1", "target": "Sheet1!A9", "tooltip": "Grand total"}
insert.link={"cell": "J2", "target": "https://example.com/sales#east", "text": "Sales site"}
insert.sparkline={"range": "Sheet1!C2:C3", "location": "K4"}
insert.sparkline={"range": "Sheet1!C5:C7", "location": "K8", "type": "column", "markers": true}
range.setValues={"range": "A20", "values": [["Region", "Product", "Sales"], ["East", "Pens", 10], ["West", "Ink", 20], ["North", "Pads", 30], ["East", "Clips", 40]]}
insert.table={"range": "A20:C24", "name": "Sales"}
insert.slicer={"table": "Sales", "column": "Region", "at": "E20"}
slicer.toggle={"value": "East"}
)qs";

// What openpyxl sees of the sheet, as JSON.
constexpr const char* kDump = R"py(
import json, sys, warnings
import openpyxl
warnings.simplefilter("ignore")
ws = openpyxl.load_workbook(sys.argv[1])["Sheet1"]
pr = ws.sheet_properties.outlinePr
out = {
    "rows": {r: [d.outline_level, bool(d.hidden), bool(d.collapsed)] for r, d in ws.row_dimensions.items()
             if d.outline_level or d.hidden or d.collapsed},
    "cols": [[d.min, d.max, d.outline_level] for d in ws.column_dimensions.values() if d.outline_level],
    "summary": [pr.summaryBelow is not False, pr.summaryRight is not False],
    "validations": [[str(v.sqref), v.type, v.operator, v.formula1, v.formula2, v.allow_blank, v.errorStyle,
                     v.errorTitle, v.error, v.prompt] for v in ws.data_validations.dataValidation],
    "comments": {}, "links": {}, "rules": [],
}
for row in ws.iter_rows():
    for c in row:
        if c.comment is not None:
            out["comments"][c.coordinate] = [c.comment.author, c.comment.text]
        if c.hyperlink is not None:
            h = c.hyperlink
            out["links"][c.coordinate] = [h.target, h.location, h.tooltip, c.value]
for cf in ws.conditional_formatting:
    for r in cf.rules:
        extra = None
        if r.type == "colorScale": extra = [c.rgb for c in r.colorScale.color]
        if r.type == "dataBar": extra = r.dataBar.color.rgb
        if r.type == "iconSet": extra = r.iconSet.iconSet
        if r.type == "expression": extra = [r.dxf.font.b, r.dxf.fill.fgColor.rgb]
        out["rules"].append([r.priority, r.type, str(cf.sqref), r.formula, extra])
out["rules"].sort()
print(json.dumps(out, sort_keys=True))
)py";

// The outline, rule, comment, link and object records of the first sheet
// of a saved JSON document.
Json records(const std::string& path) {
  const Json doc = Json::parse(slurp(path));
  Json sheet = doc["sheets"][0];
  Json kept = Json::object();
  for (const char* key : {"rows", "cols", "summary_below", "summary_right", "cond_formats", "validations", "tables",
                          "autofilter", "comments", "hyperlinks", "sparklines", "slicers"}) {
    kept[key] = sheet[key];
  }
  return kept;
}

Outcome run_script(TempDir& dir, const std::string& out) {
  return run_cli({"run", "--quiet", "--script", dir.write("book.qs", kScript), "--out", out});
}

TEST(DataInsertE2e, EveryRecordSurvivesXlsxTwice) {
  TempDir dir;
  const std::string book = dir.path("book.xlsx");
  const std::string direct = dir.path("direct.json");
  const Outcome made = run_script(dir, book);
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_EQ(run_script(dir, direct).code, 0);

  const std::string back = dir.path("back.json");
  const Outcome read = run_cli({"run", "--quiet", "--in", book, "--out", back});
  ASSERT_EQ(read.code, 0) << read.err;
  Json expected = records(direct);
  ASSERT_EQ(expected["slicers"].size(), 1u);
  ASSERT_EQ(expected["comments"].size(), 2u);
  ASSERT_EQ(expected["validations"].size(), 4u);
  // The file spells out the thresholds an icon set takes by default.
  expected["cond_formats"][1]["rule"]["IconSet"]["thresholds"] =
      Json::parse(R"([{"Percent": 0.0}, {"Percent": 33.0}, {"Percent": 67.0}])");
  // The slicer's criterion is the sheet's filter over the table: the file
  // holds it as the table's own, and the hidden filter name gives it back
  // to the sheet.
  EXPECT_EQ(records(back), expected);

  // The reopened file saved again reads back to the same document.
  const std::string again = dir.path("again.xlsx");
  const std::string back2 = dir.path("back2.json");
  ASSERT_EQ(run_cli({"run", "--quiet", "--in", book, "--out", again}).code, 0);
  ASSERT_EQ(run_cli({"run", "--quiet", "--in", again, "--out", back2}).code, 0);
  EXPECT_EQ(Json::parse(slurp(back2)), Json::parse(slurp(back)));

  QUARN_REQUIRE_OPENPYXL();
  const std::string script = dir.write("dump.py", kDump);
  for (const std::string& path : {book, again}) {
    const std::string dumped = run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1");
    const Json seen = Json::parse(dumped, nullptr, false);
    ASSERT_FALSE(seen.is_discarded()) << dumped;
    // Rows 2 and 3 fold under East Total; the slicer hides West and North
    // of the table; columns E:F are grouped.
    EXPECT_EQ(seen["rows"], Json::parse(R"({"2": [1, true, false], "3": [1, true, false], "4": [0, false, true],
        "5": [1, false, false], "6": [1, false, false], "7": [1, false, false],
        "22": [0, true, false], "23": [0, true, false]})"));
    EXPECT_EQ(seen["cols"], Json::parse("[[5, 6, 1]]"));
    EXPECT_EQ(seen["summary"], Json::parse("[true, false]"));
    EXPECT_EQ(seen["validations"], Json::parse(R"([
        ["E2:E9", "list", null, "\"Yes,No\"", null, true, null, "Pick one", "Yes or No only", null],
        ["F2:F9", "whole", null, "1", "10", true, "warning", null, null, null],
        ["G2:G9", "date", "greaterThan", "45292", null, true, null, null, null, "A date in 2024 or later"],
        ["H2:H9", "custom", null, "COUNTIF($H$2:$H$9,H2)=1", null, false, null, null, null, null]])"));
    // Readers that know only notes see the thread as one note, replies in.
    EXPECT_EQ(seen["comments"]["A1"], Json::parse(R"(["Ann", "Regions by rep"])"));
    EXPECT_EQ(seen["comments"]["B1"][1], "Are the reps current?\nBob: Yes, as of today");
    EXPECT_EQ(seen["rules"], Json::parse(R"([
        [1, "expression", "A2:C9", ["$C2>$C$9/4"], [true, "FFFFEB9C"]],
        [2, "iconSet", "C2:C9", [], "3Arrows"],
        [3, "dataBar", "C5:C7", [], "FF5B9BD5"],
        [4, "colorScale", "C2:C3", [], ["FFF8696B", "FFFFEB84", "FF63BE7B"]]])"));
    EXPECT_EQ(seen["links"], Json::parse(R"({
        "J1": [null, "Sheet1!A9", "Grand total", "Sheet1!A9"],
        "J2": ["https://example.com/sales", "east", null, "Sales site"]})"));
  }
}

}  // namespace
}  // namespace data_insert_e2e_test
}  // namespace quarn_cli::testing
