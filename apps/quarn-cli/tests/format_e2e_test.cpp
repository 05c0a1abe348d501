// Formatting a small report end to end through the built binary: the
// saved JSON document keeps every format, merge and width, and the web page
// shows them with the conditional look of a colour scale.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"

namespace quarn_cli::testing {
namespace format_e2e_test {
namespace {

using Json = nlohmann::json;

Json cell_at(const Json& sheet, int row, int col) {
  const Json& band = sheet["cells"]["bands"][std::to_string(row / 64)];
  return band["rows"][std::to_string(row)][std::to_string(col)];
}

const Json& style_of(const Json& doc, const Json& cell) { return doc["styles"]["styles"][cell["style"].get<int>()]; }

Json range(int r0, int c0, int r1, int c1) {
  return {{"start", {{"row", r0}, {"col", c0}}}, {"end", {{"row", r1}, {"col", c1}}}};
}

TEST(FormatE2e, ReportToJsonAndWebPage) {
  TempDir dir;
  const std::string base = dir.path("base.json");
  const Json values = {{"range", "A1"},
                       {"values",
                        {{"Quarterly report", nullptr, nullptr},
                         {"Region", "Q1", "Q2"},
                         {"North", 1200.5, 1500},
                         {"South", 800, 950.25},
                         {"West", 400, 300}}}};
  Outcome made = run_cli({"run", "--quiet", "--cmd", "range.setValues=" + values.dump(), "--out", base});
  ASSERT_EQ(made.code, 0) << made.err;

  // No command makes conditional formats yet: the colour scale goes into
  // the document itself.
  Json doc = Json::parse(slurp(base));
  doc["sheets"][0]["cond_formats"] = Json::parse(R"([{
      "ranges": [{"start": {"row": 2, "col": 1}, "end": {"row": 4, "col": 2}}],
      "rule": {"ColorScale": {"stops": [["Min", {"Rgb": 16711680}], ["Max", {"Rgb": 65280}]]}},
      "priority": 1, "stop_if_true": false}])");
  const std::string in = dir.write("in.json", doc.dump(2));

  const std::string out = dir.path("report.json");
  Outcome r = run_cli({"run", "--in", in, "--out", out,
                       "--cmd", R"(home.mergeCenter={"range": "A1:C1"})",
                       "--cmd", R"(home.bold={"range": "A1:C2"})",
                       "--cmd", R"(home.fontSize={"range": "A1", "size": 14})",
                       "--cmd", R"(home.numberFormat={"range": "B3:C5", "format": "Currency"})",
                       "--cmd", R"(home.borders={"range": "A2:C5", "preset": "all"})",
                       "--cmd", R"(home.borders={"range": "A2:C2", "preset": "thickBottom"})",
                       "--cmd", R"(home.autofitColumnWidth={"cols": "A:C"})",
                       "--cmd", R"(home.fontSize={"range": "B2", "size": 500})"});
  // The last step is refused, so nothing is saved...
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quarn-cli: step 8 (--cmd, home.fontSize): The number must be between 1 and 409.\n");
  EXPECT_NE(r.out.find("{\"command\":\"home.bold\",\"result\":{\"on\":true}}"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(out));
  // ...and without it the report is written.
  r = run_cli({"run", "--quiet", "--in", in, "--out", out,
               "--cmd", R"(home.mergeCenter={"range": "A1:C1"})",
               "--cmd", R"(home.bold={"range": "A1:C2"})",
               "--cmd", R"(home.fontSize={"range": "A1", "size": 14})",
               "--cmd", R"(home.numberFormat={"range": "B3:C5", "format": "Currency"})",
               "--cmd", R"(home.borders={"range": "A2:C5", "preset": "all"})",
               "--cmd", R"(home.borders={"range": "A2:C2", "preset": "thickBottom"})",
               "--cmd", R"(home.autofitColumnWidth={"cols": "A:C"})"});
  ASSERT_EQ(r.code, 0) << r.err;

  const Json saved = Json::parse(slurp(out));
  const Json& sheet = saved["sheets"][0];
  EXPECT_EQ(sheet["merges"], Json::array({range(0, 0, 0, 2)}));
  const Json& title = style_of(saved, cell_at(sheet, 0, 0));
  EXPECT_EQ(title["align"]["h"], "Center");
  EXPECT_EQ(title["font"]["size"], 14.0);
  EXPECT_TRUE(title["font"]["bold"].get<bool>());
  // A merged title does not size its row.
  EXPECT_FALSE(sheet["rows"].contains("0"));
  const Json& header = style_of(saved, cell_at(sheet, 1, 1));
  EXPECT_TRUE(header["font"]["bold"].get<bool>());
  EXPECT_EQ(header["borders"]["bottom"]["style"], "Thick");
  EXPECT_EQ(header["borders"]["top"]["style"], "Thin");
  const Json& money = style_of(saved, cell_at(sheet, 2, 1));
  EXPECT_EQ(money["num_fmt"], "\"$\"#,##0.00");
  EXPECT_EQ(money["borders"]["left"]["style"], "Thin");
  EXPECT_FALSE(money["font"]["bold"].get<bool>());
  // Column A fits "Region" and "North"; the title is merged and not measured.
  for (const char* col : {"0", "1", "2"}) {
    const double w = sheet["cols"][col]["size"].get<double>();
    EXPECT_GT(w, 30) << col;
    EXPECT_LT(w, 80) << col;
  }
  EXPECT_EQ(sheet["cond_formats"].size(), 1u);
  // One format per distinct look, not one per cell.
  EXPECT_LE(saved["styles"]["styles"].size(), 12u);

  const std::string page = dir.path("report.html");
  Outcome h = run_cli({"convert", out, page});
  ASSERT_EQ(h.code, 0) << h.err;
  const std::string html = slurp(page);
  EXPECT_NE(html.find("rowspan=\"1\" colspan=\"3\">Quarterly report</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("font-weight:bold;text-align:center;"), std::string::npos);
  // The colour scale runs from 300 (red) to 1,500 (green).
  EXPECT_NE(html.find("background:#00FF00;\">$1,500.00</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("background:#FF0000;\">$300.00</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("\">$950.25</td>"), std::string::npos);
}

TEST(FormatE2e, CommandsListTheFormattingRows) {
  Outcome r = run_cli({"commands", "--json", "--search", "home."});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json list = Json::parse(r.out);
  std::size_t home = 0;
  for (const Json& c : list)
    if (c["id"].get<std::string>().starts_with("home.")) ++home;
  EXPECT_GE(home, 48u);
}

}  // namespace
}  // namespace format_e2e_test
}  // namespace quarn_cli::testing
