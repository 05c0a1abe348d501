// Floating content on printed pages: pictures, shapes and text boxes,
// sparklines, equations (laid out, or their source when they do not lay
// out) and the primitive mapping charts share, judged by the PDF clients.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "chart/render.h"
#include "engine/page/equation.h"
#include "engine/page/objects.h"
#include "engine/session.h"
#include "math/layout.h"
#include "model/features/picture.h"
#include "model/features/sparkline.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/document.h"
#include "pdf/tests/pdf_clients.h"
#include "picture_bytes.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace print_objects_test {
namespace {

using quarn_model::Sheet;
using quarn_model::Shape;
using quarn_model::ShapeKind;
namespace objects = page::objects;
namespace equation = page::equation;
namespace color = quarn_model::style;

quarn_model::features::Anchor at(std::uint32_t row, std::uint32_t col, float w, float h) {
  quarn_model::features::Anchor a;
  a.cell = {row, col};
  a.width = w;
  a.height = h;
  return a;
}

Shape shape(ShapeKind kind, quarn_model::features::Anchor a, std::string text, color::Color fill = {},
            color::Color line = {}) {
  Shape s;
  s.kind = kind;
  s.anchor = a;
  s.text = std::move(text);
  s.fill = fill;
  s.line = line;
  return s;
}

TEST(PrintPrims, ColoursWedgesAndTexts) {
  quarn_pdf::Page page(612, 792);
  namespace prim = quarn_chart::prim;
  const std::vector<quarn_chart::Prim> prims{
      prim::Rect{0, 0, 10, 10, 0, quarn_chart::Rgba{255, 0, 0, 128}, std::nullopt},
      prim::Wedge{50, 50, 20, 0, 0, 2 * std::numbers::pi_v<float>, quarn_chart::Rgba{0, 0, 255, 255}, std::nullopt},
      prim::Wedge{50, 50, 20, 0, 0, std::numbers::pi_v<float> / 180, quarn_chart::Rgba{0, 0, 254, 255}, std::nullopt},
  };
  objects::draw_prims(page, prims, objects::Xf{10, 20, 2});
  const std::string& out = page.content();
  EXPECT_NE(out.find("1 0.498 0.498 rg\n10 752 20 20 re f"), std::string::npos) << out;  // (255, 127, 127)
  // A full turn is 72 chords (73 arc points and the centre), a degree 2.
  const std::size_t full = out.find("0 0 1 rg"), sliver = out.find("0 0 0.996 rg");
  ASSERT_NE(full, std::string::npos);
  ASSERT_NE(sliver, std::string::npos);
  EXPECT_EQ(quarn_pdf::testing::occurrences(out.substr(full, sliver - full), " l "), 73u) << out;
  EXPECT_EQ(quarn_pdf::testing::occurrences(out.substr(sliver), " l "), 3u) << out;
}

TEST(PrintEquation, FittingFontsAndMissingGlyphs) {
  quarn_math::MathList list;
  list.width = 2;
  list.height = 1;
  list.items.push_back(quarn_math::item::Rect{std::nullopt, 0, 0.5f, 2, 0.001f});
  const auto glyph = [](char32_t ch, quarn_math::Face face, std::optional<char32_t> fallback = std::nullopt) {
    quarn_math::item::Glyph g;
    g.ch = ch;
    g.fallback = fallback;
    g.x = 0.1f;
    g.y = 0.9f;
    g.size = 1;
    g.width = 0.5f;
    g.height = 0.7f;
    g.face.face = face;
    return g;
  };
  list.items.push_back(glyph(U'x', quarn_math::Face::Italic));
  list.items.push_back(glyph(U'\u03B1', quarn_math::Face::Italic));
  list.items.push_back(glyph(U'\u211D', quarn_math::Face::Regular, U'R'));
  list.items.push_back(glyph(U'\u2A01', quarn_math::Face::Regular));
  quarn_math::item::Glyph tiny = glyph(U'y', quarn_math::Face::Italic);
  tiny.size = 0.4f / 46;
  list.items.push_back(tiny);
  quarn_pdf::Page page(612, 792);
  equation::draw_pdf(page, list, 100, 100, 100, 100, 4, {0, 0, 0});
  const std::string& out = page.content();
  // 46 points per em, centred: the rule at (104, 150) is 92 wide and 0.25 high.
  EXPECT_NE(out.find("104 641.75 92 0.25 re f"), std::string::npos) << out;
  EXPECT_NE(out.find("/F7 46 Tf\n(x) Tj"), std::string::npos) << out;     // Times-Italic
  EXPECT_NE(out.find("/F13 46 Tf\n(a) Tj"), std::string::npos) << out;    // Symbol alpha
  EXPECT_NE(out.find("/F5 46 Tf\n(R) Tj"), std::string::npos) << out;     // the fallback letter
  EXPECT_NE(out.find("(?) Tj"), std::string::npos) << out;                // the boxed "?"
  EXPECT_EQ(out.find("(y) Tj"), std::string::npos) << out;                // too small to show
  quarn_pdf::Page none(612, 792);
  equation::draw_pdf(none, list, 0, 0, 8, 8, 4, {0, 0, 0});
  EXPECT_TRUE(none.content().empty());
}

// A page of every kind of object, read back by the clients and looked at.
TEST(PrintObjects, EveryKindPrintsInPlace) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 6; ++r) s.set_value(r, 0, quarn_core::Value::number(r % 3 + 1.0));
  s.sparklines.push_back(quarn_model::Sparkline{{0, 1}, "A1:A6", quarn_model::SparklineKind::Column, {}, false});
  const std::string blue = picture_bytes::png(40, 40, {20, 40, 200});
  quarn_model::Image picture;
  picture.anchor = at(2, 2, 120, 80);
  picture.data = std::make_shared<const std::vector<std::uint8_t>>(blue.begin(), blue.end());
  picture.mime = "image/png";
  s.images.push_back(picture);
  quarn_model::Image damaged = picture;
  damaged.anchor = at(12, 2, 60, 60);
  damaged.data = std::make_shared<const std::vector<std::uint8_t>>(blue.begin(), blue.begin() + 40);
  s.images.push_back(damaged);
  s.images.push_back(picture);
  s.images.back().anchor.width = 0;  // never drawn
  s.shapes.push_back(
      shape(ShapeKind::Rectangle, at(8, 0, 120, 60), "Boxed", color::Color::rgb(0xFFE699), color::Color::rgb(0x000000)));
  s.shapes.push_back(shape(ShapeKind::TextBox, at(8, 3, 140, 60), "Note in a text box"));
  s.shapes.push_back(shape(ShapeKind::Ellipse, at(13, 0, 80, 50), "", color::Color::rgb(0x70AD47)));
  s.shapes.push_back(shape(ShapeKind::Arrow, at(13, 4, 80, 40), "", color::Color::rgb(0xC00000)));
  s.shapes.push_back(shape(ShapeKind::Equation, at(17, 0, 160, 60), "\\frac{a}{b} + x^2"));
  s.shapes.push_back(shape(ShapeKind::Equation, at(17, 4, 160, 60), "\\frac{a}{"));
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("objects.pdf");
  EXPECT_EQ(ok(*session, "file.exportPdf", {{"path", path}})["pages"], 1);
  quarn_pdf::testing::expect_sound(path);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    for (const char* want : {"Boxed", "Note in a text box", "\\frac{a}{"})
      EXPECT_NE(txt->find(want), std::string::npos) << want << "\n" << *txt;
  }
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    // The picture's box (C3, 120 × 80 px) is dark, the damaged one's blank.
    const auto inked = [&](int x0, int y0, int x1, int y1) { return png->dark(x0, y0, x1, y1, 200); };
    // Page origin at the 0.7 and 0.75 inch margins; 0.375 image pixels per sheet pixel.
    const auto px = [](double sheet_x) { return static_cast<int>(25.2 + sheet_x * 0.375); };
    const auto py = [](double sheet_y) { return static_cast<int>(27 + sheet_y * 0.375); };
    EXPECT_GT(inked(px(128 + 8), py(40 + 8), px(128 + 112), py(40 + 72)), 300);
    EXPECT_EQ(inked(px(128 + 8), py(240 + 8), px(128 + 52), py(240 + 52)), 0);
    // The equation's box holds ink.
    EXPECT_GT(inked(px(10), py(340 + 5), px(150), py(340 + 55)), 20);
  }
}

// GIF and BMP pictures print, and so do the rasters inside metafiles; a
// metafile of lines alone prints as a frame, and the result names it.
TEST(PrintObjects, PicturesOfEveryFormatPrintOrSayWhyNot) {
  namespace pb = picture_bytes;
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  const pb::Rgb dark{20, 20, 60};
  const auto add = [&](std::string bytes, std::string mime, std::uint32_t row, std::string name) {
    quarn_model::Image picture;
    picture.anchor = at(row, 1, 96, 60);
    picture.data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    picture.mime = std::move(mime);
    picture.kept.name = std::move(name);
    s.images.push_back(std::move(picture));
  };
  s.set_value(0, 0, quarn_core::Value::text("A1"));  // the page starts at column A
  add(pb::gif(8, 5, dark), "image/gif", 0, "");
  add(pb::bmp(8, 5, dark), "image/bmp", 4, "");
  add(pb::emf(8, 5, dark, true), "image/x-emf", 8, "Logo");
  add(pb::wmf(8, 5, dark, false), "image/x-wmf", 12, "Chart drawing");
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("formats.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}});
  EXPECT_EQ(r["warnings"], Json::array({"The picture \"Chart drawing\" (WMF) on Sheet1 could not be drawn; a frame "
                                        "stands in its place."}));
  quarn_pdf::testing::expect_sound(path);
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    const auto inked = [&](double x0, double y0, double x1, double y1) {
      // Page origin at the 0.7 and 0.75 inch margins; 0.375 image pixels per sheet pixel.
      const auto px = [](double x) { return static_cast<int>(25.2 + x * 0.375); };
      const auto py = [](double y) { return static_cast<int>(27 + y * 0.375); };
      return png->dark(px(x0), py(y0), px(x1), py(y1), 128);
    };
    // Each picture's box at column B, 96 × 60 pixels, inset by 8.
    for (const int row : {0, 4, 8}) EXPECT_GT(inked(64 + 8, row * 20 + 8, 64 + 88, row * 20 + 52), 200) << row;
    EXPECT_EQ(inked(64 + 8, 12 * 20 + 8, 64 + 88, 12 * 20 + 52), 0);  // the frame holds no ink inside
  }
}

// Form-control check boxes of the kept drawing print where their anchors
// put them: a box, ticked when checked, and the label beside it.
TEST(PrintObjects, FormCheckBoxesPrintWithTheirState) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, quarn_core::Value::text("Options"));
  s.print.scale = 400;
  const auto box = [](const char* anchor, const char* checked, const char* label) {
    return std::string("<v:shape id=\"_x0000_s1025\" style='position:absolute'><v:textbox><div>") + label +
           "</div></v:textbox><x:ClientData ObjectType=\"Checkbox\"><x:Anchor>" + anchor + "</x:Anchor>" + checked +
           "</x:ClientData></v:shape>";
  };
  quarn_model::Preserved kept;
  kept.vml = quarn_model::PreservedPart{
      "xl/drawings/vmlDrawing1.vml", "application/vnd.openxmlformats-officedocument.vmlDrawing", {},
      std::make_shared<const std::string>("<xml>" + box("0, 4, 1, 2, 1, 60, 2, 18", "<x:Checked>1</x:Checked>", "Paid") +
                                          box("0, 4, 3, 2, 1, 60, 4, 18", "", "Sent") + "</xml>")};
  s.preserved = std::make_shared<const quarn_model::Preserved>(std::move(kept));
  const Sheet copy = s;
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("boxes.pdf");
  EXPECT_EQ(ok(*session, "file.exportPdf", {{"path", path}})["pages"], 1);
  quarn_pdf::testing::expect_sound(path);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    EXPECT_LT(txt->find("Options"), txt->find("Paid")) << *txt;
    EXPECT_LT(txt->find("Paid"), txt->find("Sent")) << *txt;
  }
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    // 1.5 image pixels a sheet pixel at 400 %; each box is 12 pixels wide, 6
    // in from its column's edge and centred in its 36-pixel-high control.
    const auto px = [](double sheet_x) { return static_cast<int>(25.2 + sheet_x * 1.5); };
    const auto py = [](double sheet_y) { return static_cast<int>(27 + sheet_y * 1.5); };
    const auto inside = [&](std::uint32_t row) {
      const double top = copy.row_top(row) + 2 + 12;
      return png->dark(px(8), py(top + 2), px(16), py(top + 10), 160);
    };
    EXPECT_GT(inside(1), 10);  // the tick
    EXPECT_EQ(inside(3), 0);
    // The box's frame is drawn either way.
    EXPECT_GT(png->dark(px(5), py(copy.row_top(3) + 12), px(19), py(copy.row_top(3) + 30), 160), 10);
  }
}

TEST(PrintObjects, InkStrokesPrintAsLinesThroughTheirPoints) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, quarn_core::Value::number(1));
  // A V from the box's top corners down to the middle of its bottom edge,
  // a 4-pixel red pen (the width rides in the fill's red channel).
  s.shapes.push_back(shape(ShapeKind::Ink, at(1, 0, 200, 120), "0,0;100,120;200,0", color::Color::rgb(4u << 16),
                           color::Color::rgb(0xC00000)));
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("ink.pdf");
  ok(*session, "file.exportPdf", {{"path", path}});
  quarn_pdf::testing::expect_sound(path);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    EXPECT_EQ(txt->find("100,120"), std::string::npos) << *txt;
  }
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    const auto px = [](double sheet_x) { return static_cast<int>(25.2 + sheet_x * 0.375); };
    const auto py = [](double sheet_y) { return static_cast<int>(27 + sheet_y * 0.375); };
    const auto inked = [&](double x0, double y0, double x1, double y1) {
      return png->dark(px(x0), py(y0), px(x1), py(y1), 230);
    };
    // Ink on both arms (the box starts at row 2, 20 px down) …
    EXPECT_GT(inked(40, 20 + 40, 60, 20 + 80), 0);
    EXPECT_GT(inked(140, 20 + 40, 160, 20 + 80), 0);
    // … and none between them at the top, where a filled box would be.
    EXPECT_EQ(inked(85, 20 + 4, 115, 20 + 30), 0);
  }
}

}  // namespace
}  // namespace print_objects_test
}  // namespace quarn_engine::testing
