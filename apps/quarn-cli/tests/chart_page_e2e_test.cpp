// A sheet with one chart of each kind exported as a web page through the
// built binary and shown by headless chromium: every chart's picture has
// something drawn inside its plot.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "binary.h"
#include "saved_book.h"

namespace quarn_cli::testing {
namespace chart_page_e2e_test {
namespace {

// Reads the page for each chart's box and counts, in the middle of the box
// (below the title), the pixels darker than the white background and the
// light grey lines: one "ok" or "blank" line per chart.
constexpr const char* kBoxes = R"(import re, sys
from PIL import Image
page = open(sys.argv[1], encoding="utf-8").read()
img = Image.open(sys.argv[2]).convert("RGB")
margin = 8  # the body's margin, where the positioned block starts
pattern = r'<svg [^>]*style="position:absolute;left:([-\d.]+)px;top:([-\d.]+)px;width:([\d.]+)px;height:([\d.]+)px"'
for m in re.finditer(pattern, page):
    left, top, width, height = (float(v) for v in m.groups())
    n = 0
    for y in range(int(top + margin + height * 0.3), int(top + margin + height * 0.9)):
        for x in range(int(left + margin + width * 0.1), int(left + margin + width * 0.9)):
            if min(img.getpixel((x, y))) < 200:
                n += 1
    print(("ok" if n >= 40 else "blank"), left, top, n)
)";

// Builds the command list in the order it must run: the data table goes in first, since each chart
// command after it names a range of that table. The test below expects one drawn box per entry of
// `kinds`.
std::vector<std::string> commands() {
  std::vector<std::string> cmds = {
      R"(range.setValues={"range": "A1:E9", "values": [["Month", "Open", "High", "Low", "Close"],
         ["Jan", 10, 14, 8, 12], ["Feb", 12, 15, 9, 11], ["Mar", 11, 16, 10, 15], ["Apr", 15, 18, 13, 14],
         ["May", 14, 17, 12, 16], ["Jun", 16, 20, 15, 19], ["Jul", 19, 22, 17, 18], ["Aug", 18, 21, 14, 15]]})"};
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"column", ""}, {"column", "stacked"}, {"column", "stacked100"}, {"bar", ""}, {"line", "markers"},
      {"pie", ""}, {"doughnut", ""}, {"area", "stacked"}, {"scatter", ""}, {"bubble", ""}, {"radar", ""},
      {"combo", ""}, {"histogram", ""}, {"waterfall", ""}, {"funnel", ""}, {"treemap", ""}, {"sunburst", ""},
      {"boxWhisker", ""}, {"stock", ""}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& [type, subtype] = kinds[i];
    // Places the charts three to a row, in columns G, M and S, with rows of charts 13 sheet rows
    // apart. For i = 4 the column is 'G' + 6 * 1 = 'M' and the row is 2 + 13 * 1 = 15, so the
    // chart sits at M15.
    const std::string at = fmt::format("{}{}", static_cast<char>('G' + 6 * (i % 3)), 2 + 13 * (i / 3));
    // Stock takes all four price columns, pie and doughnut a single series, and the rest two
    // series.
    const std::string range = type == "stock" ? "A1:E9" : type == "pie" || type == "doughnut" ? "A1:B9" : "A1:C9";
    // The doubled brace prints one opening brace, and the object is left open so that a subtype
    // can still be appended before the closing brace is added.
    std::string cmd = fmt::format(
        R"(insert.chart={{"range": "{}", "type": "{}", "at": "{}", "width": 360, "height": 240)", range, type, at);
    if (!subtype.empty()) cmd += fmt::format(R"(, "subtype": "{}")", subtype);
    cmds.push_back(cmd + "}");
  }
  return cmds;
}

TEST(ChartPageE2e, EveryKindDrawsInChromium) {
  QUARN_REQUIRE_PROGRAM("chromium");
  QUARN_REQUIRE_PROGRAM("/usr/bin/python3");
  TempDir dir;
  const std::string book = run_and_save_to("", commands(), dir.path("charts.xlsx"));
  const std::string page = dir.path("page.html");
  const Outcome conv = run_cli({"convert", book, page});
  ASSERT_EQ(conv.code, 0) << conv.err;
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_NE(text.str().find("<svg "), std::string::npos);

  const std::string shot = dir.path("page.png");
  // The command's own result is not looked at: a crash or a timeout shows up as the missing
  // screenshot below. The window must be large enough for all rows of charts, because the script
  // reads pixels at page positions.
  run_shell(fmt::format(
      "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir={} "
      "--window-size=1600,1950 --screenshot={} file://{} >/dev/null 2>&1",
      dir.path("profile"), shot, page));
  ASSERT_TRUE(std::filesystem::exists(shot)) << "chromium wrote no screenshot";
  const std::string script = dir.path("boxes.py");
  // The temporary stream is closed at the end of this statement, so the script is on disk before
  // python starts.
  std::ofstream(script) << kBoxes;
  const std::string report = run_shell(fmt::format("/usr/bin/python3 {} {} {} 2>&1", script, page, shot));
  std::size_t ok = 0;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // Standard error is merged into the report, so a python traceback fails here as well as a
    // "blank" line.
    EXPECT_TRUE(line.starts_with("ok ")) << line;
    if (line.starts_with("ok ")) ++ok;
  }
  // A chart absent from the page prints no line at all, and only this count notices it. The number
  // is the length of `kinds` and has to change with it.
  EXPECT_EQ(ok, 19u) << report;
  // The checks above are EXPECTs, so the picture is still copied out when a chart came out blank.
  if (const char* keep = std::getenv("QUARN_KEEP_SHOT"))
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace chart_page_e2e_test
}  // namespace quarn_cli::testing
