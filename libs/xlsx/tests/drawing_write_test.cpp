// Drawing objects saved and read back: every kind of picture, chart, shape
// and ink stroke comes back with its place, data and text; the drawing
// part's own layout (ids, names, anchors, chart-extension wrapping, ink
// geometry) is as readers expect.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/workbook.h"
#include "xlsx/drawing/ink.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "kept_support.h"

namespace quarn_xlsx {
namespace drawing_write_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::CellRef;
using quarn_model::style::Color;
using quarn_model::workbook::Workbook;

// Saves a workbook full of drawing objects, reads it back and compares the two; other tests check
// the XML of the drawing and ink writers and the tables of picture types. drawing_book builds the
// workbook, with at and series filling in anchors and chart data. Two tests pick objects from it
// by position, so a kind added in the middle of a list shifts what they look at. Anchors made by
// at sit 3 pixels right of and 4 below the cell's corner, so an offset lost on the way shows in
// the comparison.
f::Anchor at(std::uint32_t row, std::uint32_t col, float w, float h, f::AnchorMode mode = f::AnchorMode::MoveAndSize) {
  f::Anchor a;
  a.cell = {row, col};
  a.dx = 3;
  a.dy = 4;
  a.width = w;
  a.height = h;
  a.mode = mode;
  return a;
}

// Categories and names that are left out stay unset rather than empty, and the round trip expects
// them to come back unset.
f::Series series(std::string values, std::optional<std::string> cats = {}, std::optional<std::string> name = {}) {
  f::Series s;
  s.values = std::move(values);
  s.categories = std::move(cats);
  s.name = std::move(name);
  return s;
}

Workbook drawing_book() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  // Column A holds the labels, B rises from 1.5 to 4.5, and C goes from zero down to -3, so the
  // charts have negative values to plot as well.
  for (std::uint32_t r = 0; r < 4; ++r) {
    s.set_value(r, 0, quarn_core::Value::text(fmt::format("c{}", r)));
    s.set_value(r, 1, quarn_core::Value::number(r + 1.5));
    s.set_value(r, 2, quarn_core::Value::number(-1.0 * r));
  }
  f::Image img;
  img.anchor = at(1, 1, 40, 30, f::AnchorMode::MoveOnly);
  img.mime = "image/png";
  img.alt = "logo";
  // These bytes only begin like a picture. They are saved and compared as they stand, so they need
  // not form a whole image.
  img.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2});
  s.images.push_back(img);

  // The order matters: chart 7 is the bubble chart, 10 the waterfall and 12 the funnel, and the
  // tests below use these numbers. The combo chart added after the loop is number 13.
  for (f::ChartKind kind : {f::ChartKind::ColumnStacked, f::ChartKind::BarClustered, f::ChartKind::LineMarkers,
                            f::ChartKind::Pie, f::ChartKind::Doughnut, f::ChartKind::AreaStacked100,
                            f::ChartKind::ScatterLines, f::ChartKind::Bubble, f::ChartKind::Radar, f::ChartKind::Stock,
                            f::ChartKind::Waterfall, f::ChartKind::Treemap, f::ChartKind::Funnel}) {
    f::Chart c;
    c.kind = kind;
    c.anchor = at(5, 2, 300, 200);
    c.title = "Sales\nby month";
    c.legend = f::LegendPos::Bottom;
    // Pie and doughnut charts have no axes to title, and the extended kinds are left without axis
    // titles too. The round trip compares unset titles as well as set ones.
    if (!f::is_extended(kind) && kind != f::ChartKind::Pie && kind != f::ChartKind::Doughnut) {
      c.x_title = "Month";
      c.y_title = "Amount";
    }
    f::Series a = series("Sheet1!$B$1:$B$4", "Sheet1!$A$1:$A$4", "Sheet1!$A$1");
    a.color = Color::rgb(0x123456);
    // A series name is either a reference, as in the first series, or a literal within quotes, as
    // here. The round trip treats the two differently.
    f::Series b = series("Sheet1!$C$1:$C$4", "Sheet1!$A$1:$A$4", "\"Costs\"");
    if (kind == f::ChartKind::Bubble) a.bubble_sizes = "Sheet1!$C$1:$C$4";
    if (kind == f::ChartKind::LineMarkers) {
      f::Trendline t;
      t.kind = f::TrendlineKind::polynomial(3);
      t.name = "fit";
      t.forward = 2;
      t.display_equation = true;
      t.color = Color::rgb(0xFF0000);
      t.width = 1.5f;
      t.dash = f::LineDash::SysDash;
      a.trendlines.push_back(t);
      a.smooth = true;
    }
    c.series = {a, b};
    // A stock chart needs at least three series, such as high, low and close.
    if (kind == f::ChartKind::Stock) c.series.push_back(series("Sheet1!$B$1:$B$4"));
    s.charts.push_back(c);
  }
  f::Chart combo;
  combo.kind = f::ChartKind::Combo;
  combo.anchor = at(20, 0, 100, 100);
  combo.series = {series("Sheet1!$B$1:$B$4"), series("Sheet1!$C$1:$C$4")};
  // In a combo chart a series can carry its own kind and axis: here the second one is a line on
  // the secondary axis.
  combo.series[1].secondary = true;
  combo.series[1].kind = f::ChartKind::Line;
  s.charts.push_back(combo);

  f::Shape box;
  box.kind = f::ShapeKind::TextBox;
  box.anchor = at(2, 5, 120, 40, f::AnchorMode::Absolute);
  box.text = "one\ntwo";
  box.fill = Color::rgb(0xFFFF00);
  box.line = Color::theme(5, 0);
  box.format.bold = true;
  box.format.font_size = 14;
  box.format.font = "Arial";
  box.format.align = f::ShapeTextAlign::Center;
  s.shapes.push_back(box);
  for (f::ShapeKind k : {f::ShapeKind::Ellipse, f::ShapeKind::Arrow, f::ShapeKind::Line, f::ShapeKind::Triangle,
                         f::ShapeKind::RoundedRectangle, f::ShapeKind::Rectangle}) {
    f::Shape sh;
    sh.kind = k;
    sh.anchor = at(3, 3, 50, 10);
    s.shapes.push_back(sh);
  }
  f::Shape ink;
  ink.kind = f::ShapeKind::Ink;
  ink.anchor = at(8, 8, 30, 20);
  // Points are x,y pairs with semicolons between them, in pixels within the anchor's box. The last
  // one, 30,20, is the far corner of this 30 by 20 box.
  ink.text = "0,0;12,3;30,20";
  ink.line = Color::rgb(0x0000FF);
  // For ink the fill is no colour but the pen: its width in pixels sits above the lower 16 bits,
  // so 9 << 16 is a 9-pixel pen. The colour of the stroke is in the line.
  ink.fill = Color::rgb(9u << 16);
  s.shapes.push_back(ink);
  return wb;
}

// Places are saved as whole EMU, so the pixels read back may differ by a fraction. The tolerance
// of 0.01 pixel is about 95 EMU.
bool near(float a, float b) { return std::abs(a - b) <= 0.01f; }
void expect_same_anchor(const f::Anchor& a, const f::Anchor& b, const std::string& what) {
  EXPECT_EQ(a.cell, b.cell) << what;
  EXPECT_TRUE(near(a.dx, b.dx) && near(a.dy, b.dy) && near(a.width, b.width) && near(a.height, b.height))
      << what << ": " << f::debug_repr(a) << " / " << f::debug_repr(b);
  EXPECT_EQ(a.mode, b.mode) << what;
}

TEST(DrawingRoundTrip, EveryObjectComesBackAsItWasSaved) {
  const Workbook wb = drawing_book();
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  // Comparing with an empty list, instead of asking whether the list is empty, makes a failure
  // print the faults that were found.
  EXPECT_EQ(kept_support::package_faults(kept_support::entries_of(*bytes)), std::vector<std::string>{});
  auto back = read::read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  const auto& a = *wb.sheets[0];
  const auto& b = *back->workbook.sheets[0];

  ASSERT_EQ(b.images.size(), 1u);
  EXPECT_TRUE(std::ranges::equal(a.images[0].bytes(), b.images[0].bytes()));
  EXPECT_EQ(b.images[0].alt, "logo");
  EXPECT_EQ(b.images[0].mime, "image/png");
  expect_same_anchor(a.images[0].anchor, b.images[0].anchor, "picture");

  // Charts are paired by index from here on, so their order must survive the save too, and a
  // differing count has to stop the test.
  ASSERT_EQ(b.charts.size(), a.charts.size());
  for (std::size_t i = 0; i < a.charts.size(); ++i) {
    const f::Chart &x = a.charts[i], &y = b.charts[i];
    const std::string what(f::name(x.kind));
    EXPECT_EQ(y.kind, x.kind) << what;
    expect_same_anchor(x.anchor, y.anchor, what);
    EXPECT_EQ(y.title, x.title) << what;
    EXPECT_EQ(y.x_title, x.x_title) << what;
    EXPECT_EQ(y.y_title, x.y_title) << what;
    EXPECT_EQ(y.legend, x.legend) << what;
    ASSERT_EQ(y.series.size(), x.series.size()) << what;
    for (std::size_t k = 0; k < x.series.size(); ++k) {
      const f::Series &p = x.series[k], &q = y.series[k];
      EXPECT_EQ(q.values, p.values) << what;
      // Series names of the three extended kinds are not compared; their values, categories and
      // other settings still are.
      if (x.kind != f::ChartKind::Waterfall && x.kind != f::ChartKind::Treemap && x.kind != f::ChartKind::Funnel) {
        // The literal "Costs" comes back without its quotes, while a reference comes back
        // unchanged.
        EXPECT_EQ(q.name, p.name && p.name->front() == '"' ? std::optional<std::string>("Costs") : p.name) << what;
      }
      EXPECT_EQ(q.categories, p.categories) << what;
      // Only colours that were set are compared. What a series without one reads back as is left
      // open.
      if (p.color) {
        EXPECT_EQ(q.color, p.color) << what;
      }
      EXPECT_EQ(q.trendlines, p.trendlines) << what;
      EXPECT_EQ(q.smooth, p.smooth) << what;
      EXPECT_EQ(q.secondary, p.secondary) << what;
    }
  }
  // Chart 7 is the bubble chart, and only its first series was given sizes.
  EXPECT_EQ(b.charts[7].series[0].bubble_sizes, a.charts[7].series[0].bubble_sizes);

  ASSERT_EQ(b.shapes.size(), a.shapes.size());
  for (std::size_t i = 0; i < a.shapes.size(); ++i) {
    const f::Shape &x = a.shapes[i], &y = b.shapes[i];
    EXPECT_EQ(y.kind, x.kind) << i;
    EXPECT_EQ(y.text, x.text) << i;
    // For the ink shape this compares the pen width, since that is what its fill holds.
    EXPECT_EQ(y.fill, x.fill) << i;
    expect_same_anchor(x.anchor, y.anchor, "shape");
  }
  // Theme colours are written as the colours they resolve to.
  EXPECT_EQ(b.shapes[0].line.resolve(wb.theme), a.shapes[0].line.resolve(wb.theme));
  EXPECT_TRUE(b.shapes[0].format.bold);
  EXPECT_EQ(b.shapes[0].format.font, "Arial");
  EXPECT_EQ(b.shapes[0].format.font_size, 14.0f);
  // The ink is the last shape and its line is plain RGB, so it can be compared without resolving
  // it against the theme.
  EXPECT_EQ(b.shapes.back().line, Color::rgb(0x0000FF));
}

TEST(DrawingWrite, PartLayout) {
  const Workbook wb = drawing_book();
  const auto& s = *wb.sheets[0];
  // Each entry sets just one of the three pointers: picture, chart or shape. The picture and the
  // charts live in parts of their own and need a relationship id; the ink is written into the
  // drawing itself and has none.
  std::vector<drawing::Obj> objects = {{&s.images[0], nullptr, nullptr, "rId1", "", ""},
                                       {nullptr, &s.charts[10], nullptr, "rId2", "", ""},
                                       {nullptr, &s.charts[12], nullptr, "rId3", "", ""},
                                       {nullptr, nullptr, &s.shapes.back(), "", "", ""}};
  const std::string xml = drawing::write_drawing(s, wb.theme, objects);
  // Ids run one ahead of the numbers in these names: Picture 1 has id 2, and Chart 2 has id 3.
  EXPECT_NE(xml.find(R"(<xdr:cNvPr id="2" name="Picture 1" descr="logo"/>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<xdr:cNvPr id="3" name="Chart 2"/>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(Requires="cx1")"), std::string::npos);  // the waterfall
  EXPECT_NE(xml.find(R"(Requires="cx2")"), std::string::npos);  // the funnel
  EXPECT_NE(xml.find(R"(name="Ink 5")"), std::string::npos);
  EXPECT_NE(xml.find(R"(<a:alpha val="45000"/>)"), std::string::npos);  // a 9-pixel pen
  // This is the picture's anchor, the only one of the four with the mode MoveOnly.
  EXPECT_NE(xml.find(R"(<xdr:twoCellAnchor editAs="oneCell">)"), std::string::npos);
  // B2 with a 64 by 20 pixel box on default sizes ends at C3.
  f::Anchor a;
  // The box is exactly one default cell, so its end falls on a cell border. It is written as the
  // next cell with offset 0, not as B2 with a full offset. The mode keeps its default, which
  // writes no editAs.
  a.cell = {1, 1};
  a.width = 64;
  a.height = 20;
  EXPECT_EQ(drawing::anchor_open(s, a),
            "<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"
            "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff>"
            "<xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>");
  // The size is 64 × 9525 = 609600 by 20 × 9525 = 190500 EMU. The offset is 0 although the anchor
  // starts at B2.
  EXPECT_EQ(drawing::xfrm(a, "a:xfrm"), R"(<a:xfrm><a:off x="0" y="0"/><a:ext cx="609600" cy="190500"/></a:xfrm>)");
}

TEST(InkShapes, WrittenOnlyInTheirOwnFormAndReadBackExactly) {
  const quarn_model::style::Theme theme;
  f::Shape ink;
  ink.kind = f::ShapeKind::Ink;
  ink.anchor = at(0, 0, 30, 20);
  ink.line = Color::rgb(0x112233);
  ink.text = "0,0;12,3";
  // Gives nothing both when the text doesn't parse and when it parses but isn't ink. The altered
  // texts below must therefore stay well formed, or their checks would pass for the wrong reason.
  const auto read_back = [&](const std::string& text) -> std::optional<f::Shape> {
    auto el = xml::parse(text);
    if (!el) return std::nullopt;
    return drawing::ink::read(*el, ink.anchor);
  };
  auto text = drawing::ink::write(ink, theme, 7);
  ASSERT_TRUE(text);
  auto back = read_back(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "0,0;12,3");
  // No fill was set, so the writer took 2 pixels. That is 2 × 9525 = 19050 EMU, the width one of
  // the replacements below searches for.
  EXPECT_EQ(back->fill, Color::rgb(2u << 16));  // the default pen
  EXPECT_EQ(back->line, ink.line);

  struct Refused {
    const char* name;
    std::string text;
    // A fill of 0 in this table means that the ink keeps its default pen. A pen that is really 0
    // is tested on its own further down.
    std::uint32_t fill;
  };
  std::string many;
  // The loop includes 20,000, which makes 20,001 points. Each x stays below 30, inside the box, so
  // only the number of points gives a reason to refuse.
  for (int i = 0; i <= 20'000; ++i) many += (i ? ";" : "") + std::to_string(i % 30) + ",1";
  for (const Refused& r : std::vector<Refused>{{"one point", "1,1", 0},
                                               {"20,001 points", many, 0},
                                               {"a trailing separator", "1,1;2,2;", 0},
                                               {"blank before a number", "1, 1;2,2", 0},
                                               {"a 41-pixel pen", "1,1;2,2", 41u << 16}}) {
    f::Shape s = ink;
    s.text = r.text;
    if (r.fill) s.fill = Color::rgb(r.fill);
    EXPECT_FALSE(drawing::ink::write(s, theme, 7)) << r.name;
  }
  f::Shape thin = ink;
  // This is not the same as leaving the fill unset, which gives the 2-pixel pen.
  thin.fill = Color::rgb(0);  // 0 counts as a 1-pixel pen
  ASSERT_TRUE(drawing::ink::write(thin, theme, 7));
  EXPECT_NE(drawing::ink::write(thin, theme, 7)->find(R"(<a:ln w="9525" cap="flat">)"), std::string::npos);

  // The widest pen drawn opaque is 8 pixels.
  f::Shape eight = ink;
  eight.fill = Color::rgb(8u << 16);
  const auto eight_xml = drawing::ink::write(eight, theme, 7);
  ASSERT_TRUE(eight_xml);
  // The 9-pixel pen in the layout test lies just past this limit and is written with an alpha of
  // 45000.
  EXPECT_EQ(eight_xml->find("a:alpha"), std::string::npos);
  EXPECT_EQ(read_back(*eight_xml)->fill, Color::rgb(8u << 16));

  // Shapes that differ from the writer's form are not ink.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = *text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Ten pixels are 95250 EMU, so 95251 is a width that no whole-pixel pen gives.
  EXPECT_FALSE(read_back(replaced(R"(<a:ln w="19050")", R"(<a:ln w="95251")")));
  // A text body, a style or a preset geometry beside the stroke is something the ink shape has no
  // field for. Reading such a shape as ink would lose it.
  EXPECT_FALSE(read_back(replaced("</xdr:spPr>", "</xdr:spPr><xdr:txBody/>")));
  EXPECT_FALSE(read_back(replaced("</xdr:spPr>", "</xdr:spPr><xdr:style/>")));
  EXPECT_FALSE(read_back(replaced("<a:custGeom>", R"(<a:prstGeom prst="rect"/><a:custGeom>)")));
  // An opacity of 45 percent goes with pens wider than 8 pixels, and this stroke is 2 pixels wide.
  EXPECT_FALSE(read_back(replaced("<a:srgbClr val=\"112233\"/>",
                                  R"(<a:srgbClr val="112233"><a:alpha val="45000"/></a:srgbClr>)")));
  // An alpha of 100000 is full opacity, the same as having none, so the shape still counts as ink.
  EXPECT_TRUE(read_back(replaced("<a:srgbClr val=\"112233\"/>",
                                 R"(<a:srgbClr val="112233"><a:alpha val="100000"/></a:srgbClr>)")));
}

// Picture types: one table serves the extension written, its content type
// and the type a part name reads as.
TEST(DrawingWrite, PictureTypes) {
  using drawing::image_content_type;
  using drawing::image_ext;
  using drawing::image_mime;
  // The bytes in gif are enough to tell the type, while those in one match no known type.
  const std::vector<std::uint8_t> gif{0x47, 0x49, 0x46, 0x38, 0x39}, one{0x00};
  // The MIME type is tried first, in any letter case. If it is unknown the leading bytes decide,
  // and if they tell nothing either the answer is png.
  EXPECT_EQ(image_ext("image/JPG", {}), "jpeg");
  EXPECT_EQ(image_ext("image/svg+xml", {}), "svg");
  EXPECT_EQ(image_ext("image/unknown", gif), "gif");
  EXPECT_EQ(image_ext("", one), "png");
  EXPECT_EQ(image_content_type("tiff"), "image/tiff");
  EXPECT_EQ(image_content_type("png"), "image/png");
  // An unknown extension gives the PNG type here, while image_mime below answers with the general
  // type for a name it can't place.
  EXPECT_EQ(image_content_type("xyz"), "image/png");
  EXPECT_EQ(image_mime("xl/media/Photo.JPG"), "image/jpeg");
  EXPECT_EQ(image_mime("xl/media/scan.tif"), "image/tiff");
  EXPECT_EQ(image_mime("xl/media/image1.emf"), "image/x-emf");
  // The three names with no usable extension are one without a dot, one with an unknown extension
  // and one that ends in the dot.
  EXPECT_EQ(image_mime("xl/media/image1"), "application/octet-stream");
  EXPECT_EQ(image_mime("xl/media/image1.bin"), "application/octet-stream");
  EXPECT_EQ(image_mime("xl/media/image1."), "application/octet-stream");
  // Every extension written reads back as the type it was written with.
  for (std::string_view ext : {"png", "jpeg", "gif", "bmp", "tiff", "webp", "emf", "wmf", "svg"})
    EXPECT_EQ(image_mime(fmt::format("xl/media/image1.{}", ext)), image_content_type(ext)) << ext;
}

}  // namespace
}  // namespace drawing_write_test
}  // namespace quarn_xlsx
