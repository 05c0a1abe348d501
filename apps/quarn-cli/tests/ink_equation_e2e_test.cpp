// Equations and ink through the built binary: a workbook with an equation
// (a fraction, a root, a sum with limits and a matrix) and three ink strokes
// made with `run --cmd`, saved as XLSX, read back by us with the same source,
// box and points, loaded by openpyxl with well-formed Office Math in the
// package, opened by soffice; refusals that save nothing; the commands over
// MCP and in the listing.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "engine/cmd/equation/objects.h"
#include "math/engine.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"
#include "engine/cmd/draw.h"
#include "engine/cmd/equation.h"
#include "listed_commands.h"

namespace quarn_cli::testing {
namespace ink_equation_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::style::Color;

// Holds exactly one fraction, one root, one sum and one matrix; the openpyxl test counts one
// element of each in the saved drawing, so a change here changes those counts too.
const std::string kSource =
    R"(\frac{a+b}{2} + \sqrt{x^2+1} + \sum_{i=1}^{n} i^2 = \begin{pmatrix} 1 & 0 \\ 0 & 1 \end{pmatrix})";

// Points are in sheet pixels and the colour is 0xRRGGBB. The width has to fit in one byte, as the
// saved shape keeps it in a colour channel.
struct Stroke {
  std::vector<std::pair<double, double>> points;
  std::uint32_t colour, width;
};
// The second stroke ends on its first point and the third one pixel away from it. Coordinates such
// as 200.25 and 95.25 do not fit in one decimal, so the rounding of stored points is exercised as
// well.
const std::vector<Stroke> kStrokes = {
    {{{10, 30}, {74, 30}}, 0x1F5FC9, 2},
    {{{200.25, 110}, {260, 180.5}, {320.75, 110}, {200.25, 110}}, 0xC00000, 6},
    {{{400, 20}, {450, 60}, {430.5, 95.25}, {401, 21}}, 0x00A050, 12},
};

// The order matters: the equation comes first and the strokes follow as in kStrokes, so the tests
// find the equation at shapes[0] and stroke i at shapes[i + 1]. Building the parameters with Json
// also escapes the backslashes of the LaTeX source.
std::vector<std::string> book_commands() {
  std::vector<std::string> cmds = {
      R"(cell.set={"cell": "A1", "input": "Equations and ink"})",
      fmt::format(R"(insert.equation={})", Json{{"latex", kSource}, {"at", "B3"}, {"size", 14}}.dump()),
  };
  for (const Stroke& s : kStrokes) {
    Json points = Json::array();
    for (const auto& [x, y] : s.points) points.push_back({x, y});
    // The colour is padded to six digits: 0x00A050 becomes #00A050, where an unpadded number would
    // give #A050.
    cmds.push_back(fmt::format("draw.stroke={}", Json{{"points", points},
                                                      {"color", fmt::format("#{:06X}", s.colour)},
                                                      {"width", s.width}}
                                                     .dump()));
  }
  return cmds;
}

TEST(InkEquationE2e, SavedAndReadBackWithSourceSizeAndPoints) {
  TempDir dir;
  const auto wb = read_saved_xlsx(run_and_save_to("", book_commands(), dir.path("ink.xlsx")), true);
  const auto& shapes = wb.sheet(0)->shapes;
  ASSERT_EQ(shapes.size(), 4u);

  const Shape& eq = shapes[0];
  EXPECT_EQ(eq.kind, ShapeKind::Equation);
  EXPECT_EQ(eq.text, kSource);
  // The expected box comes from laying out the same source again, so the test follows the fonts
  // and metrics of the engine instead of fixed numbers.
  auto layout = quarn_math::equation_engine().layout(kSource);
  ASSERT_TRUE(layout);
  // The command takes the size in points and the frame wants pixels, 4/3 to a point: 14 points are
  // about 18.67 pixels.
  const auto [width, height] = quarn_engine::cmd::equation::frame_for(**layout, static_cast<float>(14 * 4.0 / 3));
  EXPECT_NEAR(eq.anchor.width, width, 0.001);
  EXPECT_NEAR(eq.anchor.height, height, 0.001);
  // Rows and columns count from zero with the row first, so {2, 1} is B3, the cell given in the
  // command.
  EXPECT_EQ(eq.anchor.cell, (quarn_core::CellRef{2, 1}));

  for (std::size_t i = 0; i < kStrokes.size(); ++i) {
    const Shape& ink = shapes[i + 1];
    const Stroke& want = kStrokes[i];
    ASSERT_EQ(ink.kind, ShapeKind::Ink) << i;
    EXPECT_EQ(ink.line, Color::rgb(want.colour)) << i;
    // An ink shape has no use for a fill colour, so its fill carries the stroke width in the red
    // byte: width 6 is stored as 0x060000 and width 12 as 0x0C0000.
    EXPECT_EQ(ink.fill, Color::rgb(want.width << 16)) << i;
    // Ink points are kept relative to the top left corner of the stroke, so that corner is worked
    // out here as the smallest x and the smallest y, which may come from different points. For the
    // second stroke it is (200.25, 110), and its point (260, 180.5) is expected near (59.75,
    // 70.5).
    double left = 1e300, top = 1e300;
    for (const auto& [x, y] : want.points) {
      left = std::min(left, x);
      top = std::min(top, y);
    }
    const auto got = quarn_model::features::ink_points(ink.text);
    // The sizes must agree before the loop below indexes both lists with the same k.
    ASSERT_EQ(got.size(), want.points.size()) << ink.text;
    for (std::size_t k = 0; k < got.size(); ++k) {
      // One decimal kept by the stroke, whole EMU in the file.
      EXPECT_NEAR(got[k].first, want.points[k].first - left, 0.05 + 1e-3) << ink.text;
      EXPECT_NEAR(got[k].second, want.points[k].second - top, 0.05 + 1e-3) << ink.text;
    }
  }
  // The first stroke lies in A2, 10 pixels in and down.
  EXPECT_EQ(shapes[1].anchor.cell, (quarn_core::CellRef{1, 0}));
  // The stroke starts at (10, 30) and the first row is 20 pixels high, which leaves an offset of
  // 10 in both directions.
  EXPECT_NEAR(shapes[1].anchor.dx, 10, 1e-3);
  EXPECT_NEAR(shapes[1].anchor.dy, 10, 1e-3);
}

// Each case is a run of its own with the same output path, so a file saved by one case would make
// the later existence checks fail too.
TEST(InkEquationE2e, RefusalsSaveNothing) {
  TempDir dir;
  struct Case {
    std::string cmd, error;
  };
  // Limits and positions are exact: 4097 bytes is one over the limit, and \frac{a}{b has 10
  // characters, so the missing brace is reported at character 11, counted from 1. The point with
  // 1e39 is beyond the float maximum of about 3.4e38; dropping it leaves one point, hence the same
  // message as for an empty list.
  const std::vector<Case> cases = {
      {fmt::format("insert.equation={}", Json{{"latex", std::string(4097, 'x')}}.dump()),
       "equation error: An equation can be at most 4096 bytes long."},
      {R"(insert.equation={"latex": "\\frac{a}{b"})", "equation error at character 11: Expected '}', got end of input"},
      {R"(insert.equation={"latex": "\\nosuch x"})", "equation error at character 1: Undefined control sequence: \\nosuch"},
      {R"(draw.stroke={"points": []})", "a stroke needs at least two points"},
      // A number past the double range is refused as the parameters are
      // read; one past the float range of the shape's geometry is skipped.
      {R"(draw.stroke={"points": [[0, 0], [1e400, 2]]})", "number out of range"},
      {R"(draw.stroke={"points": [[0, 0], [1e39, 2]]})", "a stroke needs at least two points"},
      {R"(equation.edit={"id": 1, "latex": "y"})", "no such equation"},
      {R"(draw.inkToShape={})", "no ink stroke to convert"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.path("refused.xlsx");
    const Outcome r = run_cli({"run", "--quiet", "--out", out, "--cmd", c.cmd});
    EXPECT_EQ(r.code, 1) << c.cmd;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.cmd;
  }
}

// The three calls go to one server process and share its workbook: the conversion names no shape
// and works on the stroke that the call before it drew. The equation takes id 1, so the stroke
// gets id 2.
TEST(InkEquationE2e, McpAndTheListing) {
  TempDir dir;
  const std::string input = dir.write(
      "in.jsonl",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":"insert.equation","params":{"latex":"\\sqrt{2}"}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":"draw.stroke","params":{"points":[[20,0],[40,40],[0,40],[20,0]]}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":"draw.inkToShape"}}})"
      "\n");
  const Outcome r = run_cli({"mcp"}, input);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Json> replies;
  // The server answers with one JSON object per line. Text after the last newline is not parsed,
  // so a cut-off reply shows up in the count below.
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    replies.push_back(Json::parse(r.out.substr(at, nl - at)));
  ASSERT_EQ(replies.size(), 3u) << r.out;
  // The stroke goes through three corners and back to its start at (20, 0), which is why it is
  // recognised as a triangle.
  const std::vector<std::string> want = {"\"equation\":1", "\"shape\":2", "\"kind\":\"Triangle\""};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i]["result"]["isError"], false) << replies[i].dump();
    // The text member is itself serialised JSON. Parsing the reply has already removed its
    // escapes, so the search is for plain quotes.
    EXPECT_NE(replies[i]["result"]["content"][0]["text"].get<std::string>().find(want[i]), std::string::npos)
        << replies[i].dump();
  }

  expect_listed_and_built(listed_commands(), {quarn_engine::cmd::equation::specs(), quarn_engine::cmd::draw::specs()});
}

// openpyxl loads the workbook, and every drawing part parses as XML with
// the equation's Office Math in it.
TEST(InkEquationClients, OpenpyxlLoadsItAndTheOfficeMathIsWellFormed) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string path = run_and_save_to("", book_commands(), dir.path("ink.xlsx"));
  // Warnings are printed rather than dropped, so any warning from openpyxl breaks the exact
  // comparison below. A part that is not well-formed makes ET.fromstring raise, and the traceback
  // reaches the output through 2>&1.
  const std::string script = dir.write(
      "read.py",
      "import sys, warnings, zipfile, openpyxl\n"
      "import xml.etree.ElementTree as ET\n"
      "with warnings.catch_warnings(record=True) as caught:\n"
      "    warnings.simplefilter('always')\n"
      "    wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for w in caught: print('warning', w.message)\n"
      "print(wb.active['A1'].value)\n"
      "M = '{http://schemas.openxmlformats.org/officeDocument/2006/math}'\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    for n in sorted(z.namelist()):\n"
      "        if n.endswith('.xml') or n.endswith('.rels'): ET.fromstring(z.read(n))\n"
      "        if n.startswith('xl/drawings/drawing'):\n"
      "            root = ET.fromstring(z.read(n))\n"
      "            print(n, len(list(root.iter(M + 'oMath'))), len(list(root.iter(M + 'f'))),\n"
      "                  len(list(root.iter(M + 'rad'))), len(list(root.iter(M + 'nary'))), len(list(root.iter(M + 'm'))))\n");
  // The five counts are, in order, the equations, fractions, roots, sums and matrices found in the
  // drawing part; the ink strokes add none.
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1"),
            "Equations and ink\nxl/drawings/drawing1.xml 1 1 1 1 1\n");
}

// A missing soffice fails the test on CI, where it is expected to be installed, and only skips it
// elsewhere.
TEST(InkEquationClients, SofficeOpensIt) {
  if (!have("soffice")) {
    if (std::getenv("CI")) FAIL() << "soffice is missing: scripts/setup installs it";
    GTEST_SKIP() << "soffice is not installed";
  }
  TempDir dir;
  const std::string path = run_and_save_to("", book_commands(), dir.path("ink.xlsx"));
  const std::string out = dir.path("pdf");
  // The profile lives in the temporary directory, so the conversion neither depends on the user's
  // own profile nor collides with an soffice already running on it. The timeout ends a conversion
  // that hangs.
  const std::string report =
      run_shell("cd " + dir.root().string() + " && timeout 600 soffice -env:UserInstallation=file://" +
                dir.path("profile") + " --headless --norestore --convert-to pdf --outdir " + out + " " + path + " 2>&1");
  EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(out + "/ink.pdf", ec), 1000u) << report;
}

}  // namespace
}  // namespace ink_equation_e2e_test
}  // namespace quarn_cli::testing
