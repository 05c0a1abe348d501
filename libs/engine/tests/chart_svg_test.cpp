// Charts written as SVG for the HTML page: the number, colour and path
// texts, every primitive's element, the size limits, and documents that an
// independent XML reader accepts for every chart kind.

#include "engine/page/chart_svg.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/page/html.h"
#include "engine/tests/temp_dir.h"
#include "engine/tests/shell_support.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"

namespace quarn_engine::chart_svg {
namespace chart_svg_test {
namespace {

namespace f = quarn_model::features;
namespace prim = quarn_chart::prim;
using quarn_chart::Prim;
using quarn_chart::Rgba;
using quarn_chart::Stroke;
using quarn_core::Value;
using quarn_engine::testing::TempDir;
using quarn_model::workbook::Workbook;

// Writes a single primitive into a 10 by 10 drawing with no style text, so that a test can compare
// the exact element.
std::string one(Prim p) { return write_svg({std::move(p)}, 10, 10, ""); }
// Strips the root element: everything up to the first ">" and the last 6 characters, which are
// "</svg>". This holds only while no attribute of the root tag contains a ">" itself.
std::string body(const std::string& svg) {
  const auto start = svg.find('>') + 1;
  return svg.substr(start, svg.size() - start - 6);
}

// Numbers carry at most two decimals with trailing zeros dropped, so 100.126 gives "100.13" and
// 3.0 gives "3". A tiny negative keeps its sign as "-0", and NaN becomes "0" because SVG has no
// such number.
TEST(ChartSvg, NumbersAndPaths) {
  EXPECT_EQ(num(12.5f), "12.5");
  EXPECT_EQ(num(3.0f), "3");
  EXPECT_EQ(num(0.004f), "0");
  EXPECT_EQ(num(-0.004f), "-0");
  EXPECT_EQ(num(std::nanf("")), "0");
  EXPECT_EQ(num(100.126f), "100.13");
  const float tau = 2 * std::numbers::pi_v<float>;
  // A full turn would end its arc on its own start point, and SVG draws nothing for such an arc.
  // The end therefore stops just short of x 50, at 49.9..., with the large-arc flag set.
  const std::string full = wedge_path(prim::Wedge{50, 50, 40, 0, 0, tau, Rgba{}, std::nullopt});
  EXPECT_TRUE(full.starts_with("M50 10 A40 40 0 1 1 49.9")) << full;
  EXPECT_TRUE(full.ends_with(" L50 50 Z")) << full;
  // A quarter ring starts at the top and runs clockwise: the outer arc from (50,10) to (90,50), a
  // line in to (70,50), then the inner arc back to (50,30) with the sweep flag reversed. Without
  // an inner radius the path closes through the centre instead.
  const std::string ring = wedge_path(prim::Wedge{50, 50, 40, 20, 0, tau / 4, Rgba{}, std::nullopt});
  EXPECT_EQ(ring, "M50 10 A40 40 0 0 1 90 50 L70 50 A20 20 0 0 0 50 30 Z");
}

TEST(ChartSvg, Elements) {
  // An opaque fill writes no opacity, and a corner radius of 0 writes no rx.
  EXPECT_EQ(body(one(prim::Rect{1, 2, 3, 4, 0, Rgba{255, 0, 0, 255}, std::nullopt})),
            "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"#ff0000\"/>");
  // Opacity is alpha over 255 with two fixed decimals: 64 gives 0.25 and 128 gives 0.50, whose
  // trailing zero stays, unlike in coordinates.
  EXPECT_EQ(body(one(prim::Rect{1, 2, 3, 4, 1.5f, Rgba{0, 0, 0, 64}, Stroke{Rgba{1, 2, 3, 128}, 2}})),
            "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" rx=\"1.5\" fill=\"#000000\" fill-opacity=\"0.25\" "
            "stroke=\"#010203\" stroke-width=\"2\" stroke-opacity=\"0.50\"/>");
  // A default Rgba is opaque black, hence a stroke colour and no stroke-opacity.
  EXPECT_EQ(body(one(prim::Polyline{{{0, 0}, {1.25f, 2}}, Rgba{}, 1, true})),
            "<polyline points=\"0,0 1.25,2\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
            "stroke-dasharray=\"3 2\"/>");
  EXPECT_EQ(body(one(prim::Circle{5, 5, 2, std::nullopt, Stroke{Rgba{}, 1}})),
            "<circle cx=\"5\" cy=\"5\" r=\"2\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
  // The top baseline is reached by moving y down 0.78 of the font size: 150 + 7.8 = 157.8. The
  // rotation still turns about the unshifted point (20,150), and its angle goes from radians to
  // degrees.
  EXPECT_EQ(body(one(prim::Text{"A<B & \"C\"", 20, 150, 10, Rgba{0x59, 0x59, 0x59, 255},
                                -std::numbers::pi_v<float> / 2, true, quarn_chart::TextAnchor::Middle,
                                quarn_chart::TextBaseline::Top})),
            "<text x=\"20\" y=\"157.8\" font-size=\"10\" text-anchor=\"middle\" font-weight=\"bold\" "
            "transform=\"rotate(-90 20 150)\" fill=\"#595959\">A&lt;B &amp; &quot;C&quot;</text>");
}

// A gradient fill is drawn as one (chart_gradient01.xlsx); the page of a
// PDF takes the rectangle's plain fill, the gradient's mean.
TEST(ChartSvg, GradientFills) {
  // The plain fill given here must not appear in the SVG, since the gradient replaces it.
  prim::Rect r{1, 2, 3, 4, 0, Rgba{0x9C, 0xB8, 0x6E, 255}, std::nullopt};
  r.gradient = quarn_chart::Gradient{{{0, Rgba{0xDD, 0xEB, 0xCF, 255}}, {1, Rgba{0x15, 0x6B, 0x13, 255}}}, 90};
  const std::string svg = body(one(r));
  EXPECT_TRUE(svg.starts_with("<defs><linearGradient id=\"qg")) << svg;
  // An angle of 90 degrees runs from the top to the bottom of the shape's box, in fractions of
  // that box.
  EXPECT_NE(svg.find("x1=\"0.5\" y1=\"0\" x2=\"0.5\" y2=\"1\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<stop offset=\"0\" stop-color=\"#ddebcf\"/><stop offset=\"1\" stop-color=\"#156b13\"/>"),
            std::string::npos);
  // The id is 18 characters, the two-letter prefix included. The rectangle must refer to exactly
  // the id that the definition declares.
  const std::string id = svg.substr(svg.find("id=\"") + 4, 18);
  EXPECT_NE(svg.find("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"url(#" + id + ")\"/>"), std::string::npos)
      << svg;
}

// A pattern fill (chart_pattern05.xlsx) is a tile of 6 points: the
// background, then one run of foreground cells per row; slices and areas
// take gradients and patterns as rectangles do.
TEST(ChartSvg, PatternFillsAndFilledShapes) {
  const quarn_chart::Pattern dark{"dkHorz", Rgba{0xFF, 0, 0, 255}, Rgba{0xFF, 0xFF, 0xFF, 255}};
  prim::Rect r{1, 2, 3, 4, 0, Rgba{0xFF, 0x80, 0x80, 255}, std::nullopt};
  r.pattern = dark;
  const std::string svg = body(one(r));
  EXPECT_TRUE(svg.starts_with(
      R"(<defs><pattern id="qp)")) << svg;
  // The tile has 8 rows of 0.75 points. In this pattern rows 0, 1, 4 and 5 are foreground, so
  // their runs start at y 0, 0.75, 3 and 3.75 and span the full width of 6.
  EXPECT_NE(svg.find(R"(width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#ffffff"/><path d="M0 0h6v0.75h-6zM0 0.75h6v0.75h-6zM0 3h6v0.75h-6zM0 3.75h6v0.75h-6z" fill="#ff0000"/></pattern></defs>)"),
            std::string::npos)
      << svg;
  const std::string id = svg.substr(svg.find("id=\"") + 4, 18);
  EXPECT_NE(svg.find("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"url(#" + id + ")\"/>"), std::string::npos)
      << svg;
  // The same pattern twice is one id.
  EXPECT_EQ(body(one(r)), svg);
  // The slice has both a gradient and an outline, which shows that the stroke attributes still
  // follow a fill given by reference.
  prim::Wedge w{50, 50, 40, 0, 0, 1, Rgba{0x80, 0x80, 0x80, 255}, Stroke{Rgba{255, 255, 255, 255}, 1.5f}};
  w.gradient = quarn_chart::Gradient{{{0, Rgba{0, 0, 0, 255}}, {1, Rgba{255, 255, 255, 255}}}, 0};
  const std::string slice = body(one(w));
  EXPECT_TRUE(slice.starts_with("<defs><linearGradient id=\"qg")) << slice;
  EXPECT_NE(slice.find(R"(" fill="url(#qg)"), std::string::npos) << slice;
  EXPECT_NE(slice.find(R"(stroke="#ffffff" stroke-width="1.5"/>)"), std::string::npos) << slice;
  prim::Polygon area{{{0, 0}, {10, 0}, {10, 10}}, Rgba{0xFF, 0x80, 0x80, 255}, std::nullopt};
  area.pattern = dark;
  const std::string shape = body(one(area));
  EXPECT_NE(shape.find(R"(<polygon points="0,0 10,0 10,10" fill="url(#qp)"), std::string::npos) << shape;
  // Without a gradient or pattern: the flat fill as before.
  area.pattern.reset();
  // The exact comparison also proves that no defs element is left once the pattern is gone.
  EXPECT_EQ(body(one(area)), R"(<polygon points="0,0 10,0 10,10" fill="#ff8080"/>)");
}

// A path gradient (chart_gradient04.xlsx) spreads from its focus to the
// farthest corner of the shape's box.
TEST(ChartSvg, RadialGradients) {
  prim::Rect r{1, 2, 3, 4, 0, Rgba{0x9C, 0xB8, 0x6E, 255}, std::nullopt};
  // The focus is the box's lower right corner, at (1,1) in fractions of the box. The farthest
  // corner is then (0,0), so the radius is the square root of 2, written as 1.41.
  r.gradient = quarn_chart::Gradient{{{0, Rgba{0xDD, 0xEB, 0xCF, 255}}, {1, Rgba{0x15, 0x6B, 0x13, 255}}}, 0, true, 1, 1};
  const std::string svg = body(one(r));
  EXPECT_TRUE(svg.starts_with(R"(<defs><radialGradient id="qr)")) << svg;
  EXPECT_NE(svg.find(R"(cx="1" cy="1" r="1.41"><stop offset="0" stop-color="#ddebcf"/>)"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(fill="url(#qr)"), std::string::npos) << svg;
}

TEST(ChartSvg, MeasureAndSizes) {
  const HelveticaMeasure m;
  // The regular widths of S, a, l, e and s add up to 2501 thousandths of the font size, which
  // makes 25.01 at size 10.
  EXPECT_FLOAT_EQ(m.text_width("Sales", 10, false), (667 + 556 + 222 + 556 + 500) * 10 / 1000.0f);
  EXPECT_FLOAT_EQ(m.text_width("Sales", 10, true),
                  quarn_pdf::font::text_width(quarn_pdf::Font::HelveticaBold, 10, "Sales"));
  EXPECT_EQ(m.text_width("", 10, false), 0.0f);

  Workbook wb;
  f::Chart c;
  c.anchor.width = 0;
  c.anchor.height = 300;
  // A chart without width gives no SVG at all, whereas one that is too wide is still drawn, with
  // its width cut to 16384.
  EXPECT_FALSE(chart_svg(wb, 0, c, ""));
  c.anchor.width = 20000;
  const auto wide = chart_svg(wb, 0, c, "left:0");
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16384\" height=\"300\" "
                                "viewBox=\"0 0 16384 300\" font-family=\"Helvetica,Arial,sans-serif\" "
                                "style=\"left:0\">"))
      << wide->substr(0, 200);
}

// Gives "Sheet1!$B$1" when first and last are equal and "Sheet1!$B$2:$B$9" for rows 2 to 9.
std::string fmt_ref(const char* col, int first, int last) {
  return std::string("Sheet1!$") + col + "$" + std::to_string(first) +
         (first == last ? "" : std::string(":$") + col + "$" + std::to_string(last));
}

// A sheet holding one chart of each kind, over numbers, texts and an error.
Workbook every_kind() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::text("Month"));
  // The markup characters here and the quote in the month names reach the charts as series names
  // and categories, so a missed escape would break the XML.
  s.set_value(0, 1, Value::text("Sales & <costs>"));
  s.set_value(0, 2, Value::text("Cost"));
  for (std::uint32_t r = 1; r <= 8; ++r) {
    s.set_value(r, 0, Value::text("M\"" + std::to_string(r)));
    s.set_value(r, 1, Value::number(10.0 + r * r % 7));
    // The values start below zero (-5, -2, 1), and the fourth is an error. The literal 3.0
    // matters: r is unsigned, and whole-number arithmetic would wrap instead of going negative.
    s.set_value(r, 2, r == 4 ? Value::error(quarn_core::CellError::Div0) : Value::number(3.0 * r - 8));
  }
  // The cast relies on the names standing in the order of the enum's values, starting from 0.
  for (std::size_t k = 0; k < f::kChartKindNames.size(); ++k) {
    f::Chart c;
    c.kind = static_cast<f::ChartKind>(k);
    c.title = std::string(f::kChartKindNames[k]);
    c.data_labels = true;
    c.gridlines = true;
    // The anchor's position stays at its default for every chart, and the page test below expects
    // that as left:0px and top:0px.
    c.anchor.width = 320;
    c.anchor.height = 220;
    for (const char* col : {"B", "C"}) {
      f::Series series;
      series.name = fmt_ref(col, 1, 1);
      series.categories = "Sheet1!$A$2:$A$9";
      series.values = fmt_ref(col, 2, 9);
      // The equation and the R squared value add more text to each drawing.
      f::Trendline t;
      t.display_equation = true;
      t.display_r_squared = true;
      series.trendlines.push_back(t);
      c.series.push_back(series);
    }
    s.charts.push_back(c);
  }
  return wb;
}

TEST(ChartSvg, EveryKindIsWellFormedXml) {
  if (!std::ifstream("/usr/bin/python3").good()) GTEST_SKIP() << "python3 is not installed";
  const Workbook wb = every_kind();
  TempDir dir;
  const std::string path = dir.path("charts.txt");
  {
    // The inner block closes the file before Python opens it; otherwise the last lines might still
    // sit in the buffer.
    std::ofstream out(path);
    for (const auto& c : wb.sheet(0)->charts) {
      const auto svg = chart_svg(wb, 0, c, "position:absolute");
      ASSERT_TRUE(svg) << f::debug_repr(c.kind);
      EXPECT_GT(svg->size(), 400u) << f::debug_repr(c.kind);
      // One chart per line is what the script reads, so a line break inside an SVG would make the
      // parse fail.
      out << *svg << "\n";
    }
  }
  // The script stands in double quotes for the shell and so uses only single quotes itself. Errors
  // are sent to the same output, so a failed assertion shows up in place of the expected count.
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "n = 0\n"
      "for line in open(sys.argv[1]):\n"
      "    root = E.fromstring(line)\n"
      "    assert root.tag == '{http://www.w3.org/2000/svg}svg', root.tag\n"
      "    assert len(root) > 3\n"
      "    n += 1\n"
      "print(n)\" " + path + " 2>&1";
  const auto [out, status] = quarn_engine::testing::shell(cmd);
  ASSERT_NE(status, -1);
  EXPECT_EQ(out, std::to_string(f::kChartKindNames.size()) + "\n");
}

TEST(ChartSvg, PagePlacesChartsOverTheTable) {
  const Workbook wb = every_kind();
  const auto page = io::to_html(wb, 0);
  ASSERT_TRUE(page);
  std::size_t svgs = 0;
  // Each search resumes one character after the last match, and the count must equal the number of
  // kinds, one SVG per chart.
  for (std::size_t at = page->find("<svg "); at != std::string::npos; at = page->find("<svg ", at + 1)) ++svgs;
  EXPECT_EQ(svgs, f::kChartKindNames.size());
  EXPECT_NE(page->find("style=\"position:absolute;left:0px;top:0px;width:320px;height:220px\">"), std::string::npos);
}

}  // namespace
}  // namespace chart_svg_test
}  // namespace quarn_engine::chart_svg
