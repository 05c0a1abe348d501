// The drawing part reader: anchors, pictures, chart frames and shapes of a
// worksheet's drawing, what is skipped with which warning, and hostile parts
// that must leave the rest of the workbook readable.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "xlsx/drawing/drawing.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "book_support.h"

namespace quarn_xlsx {
namespace drawing_test {
namespace {

using testing::Book;
using testing::rels_xml;
namespace f = quarn_model::features;

// Builds small workbooks in memory, opens them with the package reader and checks what became of
// their drawings. The string helpers nest: mark gives a corner, two_cell puts corners around an
// object such as rect_sp makes, wsdr wraps anchors in a root, and open_drawing puts that root in a
// one-sheet book and reads it. Tests then look at the sheet's shapes, images and charts through
// sheet0 and at the report through warned. The last tests repeat anchors, or references to one
// chart part, in bulk to check the reader's limits.
constexpr std::string_view kXdr = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The root declares the xdr, a and r prefixes, so the fragments made below can use them bare.
// Other prefixes, such as c and mc, must be declared by the fragment that uses them.
std::string wsdr(std::string_view body) {
  return fmt::format(R"(<xdr:wsDr xmlns:xdr="{}" xmlns:a="{}" xmlns:r="{}">{}</xdr:wsDr>)", kXdr, kA, kR, body);
}

// The corners are whole elements, so an empty "to" leaves the end marker out, as many tests here
// do. The attrs text goes straight after the tag name and must begin with a blank of its own.
std::string two_cell(std::string_view from, std::string_view to, std::string_view inner, std::string_view attrs = "") {
  return fmt::format("<xdr:twoCellAnchor{}>{}{}{}<xdr:clientData/></xdr:twoCellAnchor>", attrs, from, to, inner);
}

// Column comes before row here, as in the XML, while a CellRef takes the row first: column "1" and
// row "2" make the cell {2, 1}. The values are strings so that a test can pass blanks, negatives
// or text that is no whole number. Offsets are in EMU, 9525 to a pixel.
std::string mark(std::string_view tag, std::string_view col, std::string_view col_off, std::string_view row,
                 std::string_view row_off) {
  return fmt::format("<xdr:{0}><xdr:col>{1}</xdr:col><xdr:colOff>{2}</xdr:colOff><xdr:row>{3}</xdr:row>"
                     "<xdr:rowOff>{4}</xdr:rowOff></xdr:{0}>",
                     tag, col, col_off, row, row_off);
}

// The nv text replaces the default cNvSpPr, which is where the text box flag goes. Geometry, fill
// and outline belong in sp_pr, and a txBody in body.
std::string rect_sp(std::string_view sp_pr = "", std::string_view body = "", std::string_view nv = "<xdr:cNvSpPr/>") {
  return fmt::format(R"(<xdr:sp><xdr:nvSpPr><xdr:cNvPr id="2" name="s"/>{}</xdr:nvSpPr><xdr:spPr>{}</xdr:spPr>{}</xdr:sp>)",
                     nv, sp_pr, body);
}

// A one-sheet book whose sheet has the given drawing part and relationships.
read::Imported open_drawing(const std::string& drawing, const std::vector<testing::RelSpec>& rels = {},
                            const std::vector<std::pair<std::string, std::string>>& more = {}) {
  // The parts are chained by relationships: the sheet's rId1 leads to the drawing, and the
  // drawing's own rels lead on to pictures and charts. Ids count within one rels part, so the
  // drawing can have another rId1 without a clash. Targets are relative to the part that names
  // them.
  Book b;
  // The 7 in A1 lets a test show that the cells were still read when objects in the drawing were
  // skipped.
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData><drawing r:id="rId1"/>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  b.part("xl/drawings/drawing1.xml", drawing);
  // A drawing of plain shapes names no other part, so it gets no rels part at all.
  if (!rels.empty()) b.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml(rels));
  for (const auto& [n, c] : more) b.part(n, c);
  return testing::open_book(b);
}

// The result refers into r, so r must be a variable that outlives its use, not a temporary.
const quarn_model::sheet::Sheet& sheet0(const read::Imported& r) { return *r.workbook.sheets.at(0); }

// Matches any part of a warning, so a test can leave out the start or end of a message. It also
// means that expecting no match for a short word rules out each message that contains it.
bool warned(const read::Imported& r, std::string_view text) {
  for (const auto& w : r.report.warnings())
    if (w.find(text) != std::string::npos) return true;
  return false;
}

// Offsets and sizes are stored in EMU and read as pixels; a size given by an end marker is
// measured over default cells of 64 by 20 pixels. In the first case the start is at x = 64 + 1 =
// 65 and the end at 3 × 64 = 192, so the width is 127. Downwards, 2 × 20 + 2 = 42 to 4 × 20 = 80
// gives 38.
TEST(DrawingAnchors, MarkersAndModesBecomeCellsOffsetsAndSizes) {
  // The wanted anchor lists the cell as {row, column}, then dx, dy, width, height and mode.
  struct Case {
    const char* name;
    std::string anchor;
    f::Anchor want;
  };
  const std::string sp = rect_sp();
  // In the clamped case row 2000000 becomes the last one, 1048575, the negative column and offset
  // become 0, and end column 20000 becomes 16383, which gives the width; the unreadable end row
  // leaves the height at 0. The absolute case starts at 952500 / 9525 = 100 pixels, which is 36
  // pixels into column B. An extent is simply divided: 95250 / 9525 = 10.
  const std::vector<Case> cases = {
      {"two cells, one pixel offsets",
       two_cell(mark("from", "1", "9525", "2", "19050"), mark("to", "3", "0", "4", "0"), sp),
       {{2, 1}, 1, 2, 127, 38, f::AnchorMode::MoveAndSize}},
      {"no to: zero size", two_cell(mark("from", "1", "0", "1", "0"), "", sp, R"( editAs="oneCell")"),
       {{1, 1}, 0, 0, 0, 0, f::AnchorMode::MoveOnly}},
      {"to before from: zero size", two_cell(mark("from", "3", "0", "3", "0"), mark("to", "1", "0", "1", "0"), sp,
                                            R"( editAs="absolute")"),
       {{3, 3}, 0, 0, 0, 0, f::AnchorMode::Absolute}},
      {"clamped and unreadable markers",
       two_cell(mark("from", "-3", "-5", "2000000", "0"), mark("to", "20000", "0", "7.0", "0"), sp,
                R"( editAs="twoCell")"),
       {{1048575, 0}, 0, 0, 16383 * 64.0f, 0, f::AnchorMode::MoveAndSize}},
      {"blanks around a number", two_cell(mark("from", " 7 ", "0", "0", "0"), "", sp), {{0, 7}, 0, 0, 0, 0, {}}},
      {"one cell with extent",
       R"(<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:row>0</xdr:row></xdr:from><xdr:ext cx="95250" cy="190500"/>)" +
           sp + "</xdr:oneCellAnchor>",
       {{0, 0}, 0, 0, 10, 20, f::AnchorMode::MoveOnly}},
      {"absolute position in column B",
       R"(<xdr:absoluteAnchor><xdr:pos x="952500" y="0"/><xdr:ext cx="9525" cy="9525"/>)" + sp + "</xdr:absoluteAnchor>",
       {{0, 1}, 36, 0, 1, 1, f::AnchorMode::Absolute}},
  };
  for (const Case& c : cases) {
    auto r = open_drawing(wsdr(c.anchor));
    // Has to stop the test, since the next line indexes the list and would run past an empty one.
    ASSERT_EQ(sheet0(r).shapes.size(), 1u) << c.name;
    const f::Anchor& a = sheet0(r).shapes[0].anchor;
    EXPECT_EQ(a.cell, c.want.cell) << c.name;
    // Adds the whole anchor as read to the failures below, so a wrong field shows together with
    // its neighbours.
    SCOPED_TRACE(f::debug_repr(a));
    EXPECT_FLOAT_EQ(a.dx, c.want.dx) << c.name;
    EXPECT_FLOAT_EQ(a.dy, c.want.dy) << c.name;
    EXPECT_FLOAT_EQ(a.width, c.want.width) << c.name;
    EXPECT_FLOAT_EQ(a.height, c.want.height) << c.name;
    EXPECT_EQ(a.mode, c.want.mode) << c.name;
  }
  // An anchor without a start marker is passed over without a word.
  auto r = open_drawing(wsdr("<xdr:twoCellAnchor>" + sp + "</xdr:twoCellAnchor>"));
  EXPECT_TRUE(sheet0(r).shapes.empty());
  EXPECT_FALSE(warned(r, "skipped"));
}

TEST(DrawingShapes, KindsColoursTextAndFormat) {
  const std::string from = mark("from", "0", "0", "0", "0");
  // Answers Icon when no shape was read. A lambda that returns a value can't use ASSERT, and no
  // check below expects Icon, so each of them fails instead of indexing an empty list.
  const auto kind_of = [&](std::string sp) {
    auto r = open_drawing(wsdr(two_cell(from, "", sp)));
    EXPECT_EQ(sheet0(r).shapes.size(), 1u);
    return sheet0(r).shapes.empty() ? f::ShapeKind::Icon : sheet0(r).shapes[0].kind;
  };
  const auto line = [](std::string_view end) {
    return fmt::format(R"(<a:prstGeom prst="straightConnector1"/><a:ln>{}</a:ln>)", end);
  };
  // A connector is a plain line unless one of its ends has a head. The type "none" counts as no
  // head, and a head at either end makes an arrow.
  EXPECT_EQ(kind_of(rect_sp(line(R"(<a:tailEnd type="none"/>)"))), f::ShapeKind::Line);
  EXPECT_EQ(kind_of(rect_sp(line(R"(<a:tailEnd type="arrow"/>)"))), f::ShapeKind::Arrow);
  EXPECT_EQ(kind_of(rect_sp(line(R"(<a:headEnd type="triangle"/>)"))), f::ShapeKind::Arrow);
  EXPECT_EQ(kind_of(rect_sp(R"(<a:prstGeom prst="roundRect"/>)")), f::ShapeKind::RoundedRectangle);
  // A preset geometry without a kind of its own falls back to a rectangle.
  EXPECT_EQ(kind_of(rect_sp(R"(<a:prstGeom prst="wave"/>)")), f::ShapeKind::Rectangle);
  // The txBox flag wins over the geometry, so this ellipse reads as a text box.
  EXPECT_EQ(kind_of(rect_sp(R"(<a:prstGeom prst="ellipse"/>)", "", R"(<xdr:cNvSpPr txBox="1"/>)")),
            f::ShapeKind::TextBox);

  // Two fills compete in the first run: red inside the text outline and the accent colour on the
  // run itself. A reader that took the first solidFill it met would report red as the text colour.
  // The empty middle paragraph must survive as an empty line, and the shape's format comes from
  // the first run, as the other has none.
  const std::string body =
      R"(<xdr:txBody><a:bodyPr anchor="ctr"/><a:p><a:pPr algn="r" rtl="1"/><a:r><a:rPr sz="50" b="1"><a:ln w="25400"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln><a:solidFill><a:schemeClr val="accent1"><a:lumMod val="75000"/></a:schemeClr></a:solidFill><a:latin typeface="+mn-lt"/></a:rPr><a:t>a</a:t></a:r></a:p><a:p/><a:p><a:r><a:t>b</a:t></a:r></a:p></xdr:txBody>)";
  auto r = open_drawing(wsdr(two_cell(
      from, "",
      rect_sp(R"(<a:solidFill><a:srgbClr val="00FF00"/></a:solidFill><a:ln><a:noFill/></a:ln>)", body))));
  ASSERT_EQ(sheet0(r).shapes.size(), 1u);
  const f::Shape& s = sheet0(r).shapes[0];
  EXPECT_EQ(s.text, "a\n\nb");
  EXPECT_EQ(s.fill, quarn_model::style::Color::rgb(0x00FF00));
  EXPECT_TRUE(s.format.no_line);
  // Run sizes are in hundredths of a point, so 50 is half a point, and it reads as 1.
  EXPECT_EQ(s.format.font_size, 1.0f);
  EXPECT_TRUE(s.format.bold);
  EXPECT_FALSE(s.format.font);  // a theme font reference
  // The first accent is theme index 4. A lumMod of 75000 means 75 percent, which is 25 percent
  // darker and so a tint of -250 thousandths.
  EXPECT_EQ(s.format.text_color, quarn_model::style::Color::theme(4, -250));
  ASSERT_TRUE(s.format.text_outline);
  // This width is in points, not pixels: 25400 EMU / 12700 = 2.
  EXPECT_FLOAT_EQ(s.format.text_outline->second, 2.0f);
  EXPECT_EQ(s.format.align, f::ShapeTextAlign::Right);
  EXPECT_TRUE(s.format.rtl);
  EXPECT_EQ(s.format.anchor, f::ShapeTextAnchor::Middle);
}

TEST(DrawingPictures, EmbeddedLinkedMissingAndNotAnImage) {
  const std::string from = mark("from", "0", "0", "0", "0");
  // The blip is left to the caller, because its r:embed, or the lack of one, is what this test
  // varies.
  const auto pic = [&](std::string_view blip) {
    return two_cell(from, "",
                    fmt::format(R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="p" descr="A cat"/></xdr:nvPicPr><xdr:blipFill>{}</xdr:blipFill><xdr:spPr/></xdr:pic>)",
                                blip));
  };
  // Of the six pictures only the first and the last are kept. The second has its target outside
  // the package, the third names a part that isn't there, the fourth has no r:embed, and the fifth
  // leads to a part that exists but is a worksheet. A skipped picture must not stop the ones after
  // it.
  auto r = open_drawing(wsdr(pic(R"(<a:blip r:embed="rId1"/>)") + pic(R"(<a:blip r:embed="rId2"/>)") +
                             pic(R"(<a:blip r:embed="rId3"/>)") + pic(R"(<a:blip/>)") +
                             pic(R"(<a:blip r:embed="rId4"/>)") + pic(R"(<a:blip r:embed="rId5"/>)")),
                        {{"rId1", "image", "../media/image1.JPG"},
                         {"rId2", "image", "http://example.com/x.png", true},
                         {"rId3", "image", "../media/gone.png"},
                         {"rId4", "image", "../worksheets/sheet1.xml"},
                         {"rId5", "image", "../media/raw"}},
                        {{"xl/media/image1.JPG", "\xFF\xD8jpeg"}, {"xl/media/raw", "\x89PNG...."}});
  const auto& images = sheet0(r).images;
  ASSERT_EQ(images.size(), 2u);
  // The type follows from the extension in the part's name, whatever its letter case.
  EXPECT_EQ(images[0].mime, "image/jpeg");
  EXPECT_EQ(images[0].alt, "A cat");
  // The hex escape ends before "jpeg" because j is no hex digit. Test data that went on with a
  // letter from a to f would be taken into the escape.
  EXPECT_EQ(std::string(images[0].bytes().begin(), images[0].bytes().end()), "\xFF\xD8jpeg");
  // This part begins like a PNG but its name has no extension. The type comes from the name and
  // not from the bytes, and the picture is kept under the general type.
  EXPECT_EQ(images[1].mime, "application/octet-stream");
  EXPECT_TRUE(warned(r, "a linked (not embedded) picture was skipped"));
  EXPECT_TRUE(warned(r, "missing picture xl/media/gone.png"));
  EXPECT_TRUE(warned(r, "picture xl/worksheets/sheet1.xml is not an image and was skipped"));
  // The sheet's own cells are read as ever.
  EXPECT_EQ(sheet0(r).value(0, 0).as_number(), 7);
}

// A picture inside an AlternateContent at the drawing's root (as pictures
// of cell ranges are stored) is read from the Choice the reader knows, else
// from the Fallback, and comes back from a save; a root object read in no
// way is named.
TEST(DrawingPictures, PicturesInRootAlternatesAreKept) {
  const std::string from = mark("from", "1", "0", "2", "0");
  const auto pic = [&](std::string_view alt) {
    return two_cell(from, mark("to", "3", "0", "5", "0"),
                    fmt::format(R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="p" descr="{}"/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill><xdr:spPr/></xdr:pic>)",
                                alt),
                    R"( editAs="oneCell")");
  };
  // Requires lists prefixes, which have a meaning only through the namespaces they stand for, so
  // both are declared on the Choice. An empty fallback leaves the Fallback element out altogether.
  const auto alternate = [](std::string_view requires_, std::string_view choice, std::string_view fallback) {
    return fmt::format(
        R"(<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><mc:Choice xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main" xmlns:x9="urn:x9" Requires="{}">{}</mc:Choice>{}</mc:AlternateContent>)",
        requires_, choice, fallback.empty() ? "" : fmt::format("<mc:Fallback>{}</mc:Fallback>", fallback));
  };
  const std::string png = "\x89PNG....";
  // The reader knows a14, so the first object is read from its Choice and the Fallback is ignored.
  // It doesn't know x9, so the second comes from the Fallback. The third needs both, and one
  // unknown prefix is enough to rule out the Choice, with no Fallback to turn to. The fourth is an
  // element of no known kind.
  auto r = open_drawing(wsdr(alternate("a14", pic("range"), pic("fallback")) +
                             alternate("x9", pic("unknown"), pic("second fallback")) +
                             alternate("a14 x9", pic("unknown"), "") + "<xdr:stray/>"),
                        {{"rId1", "image", "../media/image1.png"}}, {{"xl/media/image1.png", png}});
  const auto& images = sheet0(r).images;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].alt, "range");
  EXPECT_EQ(images[0].anchor.cell, (quarn_core::CellRef{2, 1}));
  EXPECT_EQ(images[1].alt, "second fallback");
  const std::string d = "xl/drawings/drawing1.xml";
  // Positions count the root's objects from 1, those that were read included, so the first one
  // skipped is object 3.
  EXPECT_TRUE(warned(r, fmt::format("a drawing object of a kind Quarn can't read was skipped ({}, object 3)", d)));
  EXPECT_TRUE(warned(r, fmt::format("a drawing object of a kind Quarn can't read was skipped ({}, object 4)", d)));

  // Both pictures name the same media part through rId1, and both must still be there after a save
  // and a second reading.
  auto bytes = write_xlsx_named(r.workbook, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto back = read::read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(back) << back.error().message();
  const auto& saved = back->workbook.sheets.at(0)->images;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].alt, "range");
  EXPECT_EQ(std::string(saved[0].bytes().begin(), saved[0].bytes().end()), png);
}

TEST(DrawingFrames, SkippedObjectsAreNamedByPartAndPosition) {
  const std::string from = mark("from", "0", "0", "0", "0");
  // An empty ref gives a frame that names no chart part at all.
  const auto frame = [&](std::string_view uri, std::string_view ref) {
    return two_cell(from, "",
                    fmt::format(R"(<xdr:graphicFrame><a:graphic><a:graphicData uri="{}">{}</a:graphicData></a:graphic></xdr:graphicFrame>)",
                                uri, ref));
  };
  // The c namespace and the "urn:chart" uri are made up, yet the last frame below must read as a
  // chart, so the reader can't insist on the standard ones. The calls need fmt::runtime because
  // this format string is a variable and not a compile-time constant.
  const std::string c = R"(<c:chart xmlns:c="urn:c" r:id="{}"/>)";
  // Only the last of the seven objects is read. Before it come an extended chart, a diagram, an id
  // with no relationship (rId9), a relationship to an absent part (rId1), a chart with an empty
  // plot area (rId2) and a group. The last is a pie chart whose own rels lead back to itself,
  // which must not send the reader round in a circle.
  auto r = open_drawing(
      wsdr(frame("http://schemas.microsoft.com/office/drawing/2014/chartex", "") +
           frame("http://schemas.openxmlformats.org/drawingml/2006/diagram", "") +
           frame("urn:chart", fmt::format(fmt::runtime(c), "rId9")) +
           frame("urn:chart", fmt::format(fmt::runtime(c), "rId1")) +
           frame("urn:chart", fmt::format(fmt::runtime(c), "rId2")) + two_cell(from, "", "<xdr:grpSp/>") +
           frame("urn:chart", fmt::format(fmt::runtime(c), "rId3"))),
      {{"rId1", "chart", "../charts/chart1.xml"}, {"rId2", "chart", "../charts/chart2.xml"},
       {"rId3", "chart", "../charts/chart3.xml"}},
      {{"xl/charts/chart2.xml", R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:layout/></c:plotArea></c:chart></c:chartSpace>)"},
       {"xl/charts/chart3.xml", R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:pieChart><c:ser><c:val><c:numRef><c:f>S!$A$1</c:f></c:numRef></c:val></c:ser></c:pieChart></c:plotArea></c:chart></c:chartSpace>)"},
       {"xl/charts/_rels/chart3.xml.rels", rels_xml({{"rId1", "chart", "chart3.xml"}})}});
  const std::string d = "xl/drawings/drawing1.xml";
  EXPECT_TRUE(warned(r, fmt::format("a histogram, waterfall, treemap… chart without its chart part was skipped ({}, object 1)", d)));
  EXPECT_TRUE(warned(r, fmt::format("an embedded object (SmartArt, OLE…) was skipped ({}, object 2)", d)));
  // Without a relationship there is no path to report, so this message differs from the next one,
  // where the path is known but the part is absent.
  EXPECT_TRUE(warned(r, fmt::format("a chart without its chart part was skipped ({}, object 3)", d)));
  EXPECT_TRUE(warned(r, fmt::format("chart xl/charts/chart1.xml is missing from the package and was skipped ({}, object 4)", d)));
  EXPECT_TRUE(warned(r, "chart xl/charts/chart2.xml has no supported plot and was skipped"));
  EXPECT_TRUE(warned(r, fmt::format("grouped shapes are not supported and were skipped ({}, object 6)", d)));
  // The chart whose part relates to itself reads once, as a pie chart.
  ASSERT_EQ(sheet0(r).charts.size(), 1u);
  EXPECT_EQ(sheet0(r).charts[0].kind, f::ChartKind::Pie);
  EXPECT_EQ(sheet0(r).charts[0].series[0].values, "S!$A$1");
}

// Shape ids come from one count for the whole workbook and don't start again with each drawing, so
// the first shape of the second sheet follows the last one of the first sheet.
TEST(DrawingIds, ContinueAcrossDrawingsInReadingOrder) {
  Book b;
  const std::string sp = two_cell(mark("from", "0", "0", "0", "0"), "", rect_sp());
  for (int i = 1; i <= 2; ++i) {
    b.sheet(fmt::format("S{}", i), R"(<sheetData/><drawing r:id="rId1"/>)");
    b.part(fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", i),
           rels_xml({{"rId1", "drawing", fmt::format("../drawings/drawing{}.xml", i)}}));
    b.part(fmt::format("xl/drawings/drawing{}.xml", i), wsdr(sp + sp));
  }
  auto r = testing::open_book(b);
  std::vector<std::uint32_t> ids;
  for (const auto& s : r.workbook.sheets)
    for (const auto& shape : s->shapes) ids.push_back(shape.id);
  ASSERT_EQ(ids.size(), 4u);
  // Checks only that each id is one above the one before, so the count may begin at any number.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
}

// The anchors are as bare as they can be, with no end marker, no offsets, no name and an empty
// spPr, and still each must give a shape. A limit that dropped some of them would fail the count
// below.
TEST(DrawingHostile, HundredThousandAnchorsOpenWithTheRestOfTheSheet) {
  std::string body;
  constexpr std::string_view kAnchor =
      "<xdr:twoCellAnchor><xdr:from><xdr:col>99999</xdr:col><xdr:row>9999999</xdr:row></xdr:from>"
      "<xdr:sp><xdr:spPr/></xdr:sp></xdr:twoCellAnchor>";
  body.reserve(kAnchor.size() * 100'000);
  for (int i = 0; i < 100'000; ++i) body += kAnchor;
  auto r = open_drawing(wsdr(body));
  ASSERT_EQ(sheet0(r).shapes.size(), 100'000u);
  // Anchors past the grid land on its last cell.
  EXPECT_EQ(sheet0(r).shapes.back().anchor.cell, (quarn_core::CellRef{1048575, 16383}));
  EXPECT_EQ(sheet0(r).value(0, 0).as_number(), 7);
}

// One chart part named from 13,000 anchors (200 series): read once; the
// anchors that name it again get copies while the copies' series stay
// within their allowance, then a warning.
TEST(DrawingHostile, OneChartPartNamedFromManyAnchors) {
  // Each series points at a row of its own, from S!$B$1:$K$1 to S!$B$200:$K$200, so comparing a
  // copy's series with the first chart's would show one that is lost or out of order.
  std::string series;
  for (int i = 0; i < 200; ++i)
    series += fmt::format("<c:ser><c:idx val=\"{0}\"/><c:val><c:numRef><c:f>S!$B${1}:$K${1}</c:f></c:numRef></c:val></c:ser>",
                          i, i + 1);
  const std::string chart = fmt::format(
      R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:barChart>{}</c:barChart></c:plotArea></c:chart></c:chartSpace>)",
      series);
  // Anchors fill the grid 100 to a row, so the cell tells which anchor a chart came from: number
  // 49, counted from 0, is in row 0 and column 49. The 13,000 anchors take 130 rows.
  const auto body = [](int anchors) {
    std::string out;
    for (int i = 0; i < anchors; ++i)
      out += two_cell(mark("from", std::to_string(i % 100), "0", std::to_string(i / 100), "0"), "",
                      R"(<xdr:graphicFrame><a:graphic><a:graphicData uri="urn:chart"><c:chart xmlns:c="urn:c" r:id="rId1"/>)"
                      "</a:graphicData></a:graphic></xdr:graphicFrame>");
    return wsdr(out);
  };
  const std::vector<testing::RelSpec> rels = {{"rId1", "chart", "../charts/chart1.xml"}};
  const std::vector<std::pair<std::string, std::string>> parts = {{"xl/charts/chart1.xml", chart}};

  // Two copies count 2 × 201 = 402, far below the allowance, so each anchor gets its chart. A copy
  // shares the series of the first but has its own cell and its own id.
  auto few = open_drawing(body(3), rels, parts);
  ASSERT_EQ(sheet0(few).charts.size(), 3u);
  EXPECT_EQ(sheet0(few).charts[2].anchor.cell, (quarn_core::CellRef{0, 2}));
  EXPECT_EQ(sheet0(few).charts[2].series, sheet0(few).charts[0].series);
  EXPECT_NE(sheet0(few).charts[2].id, sheet0(few).charts[0].id);

  auto many = open_drawing(body(13'000), rels, parts);
  const auto& charts = sheet0(many).charts;
  // A copy counts as its 200 series plus one for the chart. 49 × 201 = 9,849 fits, while a
  // fiftieth copy would make 10,050. With no allowance, 13,000 charts would hold 2.6 million
  // series.
  ASSERT_EQ(charts.size(), 50u);  // the first and 49 copies of 201 within 10,000
  EXPECT_EQ(charts.back().series.size(), 200u);
  // Copies are handed out in anchor order, so the last chart kept belongs to the fiftieth anchor.
  EXPECT_EQ(charts.back().anchor.cell, (quarn_core::CellRef{0, 49}));
  EXPECT_TRUE(warned(many, "chart xl/charts/chart1.xml is named by more drawing objects than can be kept; the others "
                           "were skipped (xl/drawings/drawing1.xml)"));
  EXPECT_EQ(sheet0(many).value(0, 0).as_number(), 7);
}

// One chart part that cannot be read (nested past the XML reader's limit,
// missing, or with no plot this reads), named from 100 anchors: read once,
// and each failure said once, with the number of objects it concerns.
TEST(DrawingHostile, OneFailingChartPartNamedFromManyAnchors) {
  // A part that can't be parsed is reported by the drawing in the same words as an absent one,
  // which is why the first two cases expect the same warning.
  std::string deep = R"(<c:chartSpace xmlns:c="urn:c">)";
  for (int i = 0; i < 1000; ++i) deep += "<c:x>";
  const std::string no_plot = R"(<c:chartSpace xmlns:c="urn:c"><c:chart/></c:chartSpace>)";
  std::string anchors;
  for (int i = 0; i < 100; ++i)
    anchors += two_cell(mark("from", std::to_string(i), "0", "1", "0"), "",
                        R"(<xdr:graphicFrame><a:graphic><a:graphicData uri="urn:chart"><c:chart xmlns:c="urn:c" r:id="rId1"/>)"
                        "</a:graphicData></a:graphic></xdr:graphicFrame>");
  struct Case {
    const char* name;
    const char* part;  // none: the part is missing
    std::string content;
    std::string warning;  // the one about the chart, after "chart xl/charts/chart1.xml "
  };
  // The object number in a warning is that of the first anchor naming the part, and the count
  // covers all 100. The message about a missing plot gives the count alone.
  const std::vector<Case> cases = {
      {"too deep", "xl/charts/chart1.xml", deep,
       "is missing from the package and was skipped (xl/drawings/drawing1.xml, object 1; 100 drawing objects name it)"},
      {"missing", nullptr, "",
       "is missing from the package and was skipped (xl/drawings/drawing1.xml, object 1; 100 drawing objects name it)"},
      {"no plot", "xl/charts/chart1.xml", no_plot, "has no supported plot and was skipped (100 drawing objects name it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> parts;
    // With no part given, the drawing's relationship still names the chart, but the package has
    // nothing at that path.
    if (c.part) parts.emplace_back(c.part, c.content);
    auto r = open_drawing(wsdr(anchors), {{"rId1", "chart", "../charts/chart1.xml"}}, parts);
    EXPECT_TRUE(sheet0(r).charts.empty());
    std::vector<std::string> about;
    for (const auto& w : r.report.warnings())
      if (w.find("chart1.xml") != std::string::npos) about.push_back(w);
    // A failure told anew for each anchor would give 100 messages. Two leaves room for one about
    // reading the part, besides the one checked next.
    EXPECT_LE(about.size(), 2u) << fmt::format("{}", fmt::join(about, "\n"));
    EXPECT_TRUE(warned(r, "chart xl/charts/chart1.xml " + c.warning)) << fmt::format("{}", fmt::join(about, "\n"));
    EXPECT_EQ(sheet0(r).value(0, 0).as_number(), 7);
  }
}

// One chart part, 48 MB inflated, named by the drawing of each of 24
// sheets: read once and copied, so the package never spends its 1 GiB
// budget re-reading it (it was refused after reading it 22 times).
TEST(DrawingHostile, OneChartPartNamedFromManySheets) {
  // The blanks stand between elements inside chartSpace, so they add 48 MB to read but nothing to
  // the chart. Reading the part for each sheet would take 24 × 48,000,000 = 1,152,000,000 bytes,
  // more than the 1,073,741,824 of the budget.
  const std::string chart = R"(<c:chartSpace xmlns:c="urn:c"><c:chart><c:plotArea><c:barChart><c:ser><c:idx val="0"/>)"
                            R"(<c:val><c:numRef><c:f>S1!$A$1:$A$3</c:f></c:numRef></c:val></c:ser></c:barChart>)"
                            R"(</c:plotArea></c:chart>)" +
                            std::string(48'000'000, ' ') + "</c:chartSpace>";
  const std::string frame =
      two_cell(mark("from", "1", "0", "1", "0"), "",
               R"(<xdr:graphicFrame><a:graphic><a:graphicData uri="urn:chart"><c:chart xmlns:c="urn:c" r:id="rId1"/>)"
               "</a:graphicData></a:graphic></xdr:graphicFrame>");
  Book b;
  const std::string id = b.rel("worksheet", "worksheets/sheet1.xml");
  // The sheet entries are written by hand because all 24 must share one relationship id, and
  // through it one worksheet part, one drawing and one chart.
  for (int i = 1; i <= 24; ++i) b.sheets += fmt::format(R"(<sheet name="S{}" sheetId="{}" r:id="{}"/>)", i, i, id);
  b.part("xl/worksheets/sheet1.xml", testing::worksheet(R"(<sheetData/><drawing r:id="rId1"/>)"));
  b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  b.part("xl/drawings/drawing1.xml", wsdr(frame));
  b.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml({{"rId1", "chart", "../charts/chart1.xml"}}));
  b.part("xl/charts/chart1.xml", chart);
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 24u);
  std::vector<std::uint32_t> ids;
  for (const auto& s : r.workbook.sheets) {
    ASSERT_EQ(s->charts.size(), 1u) << s->name;
    EXPECT_EQ(s->charts[0].series, r.workbook.sheets[0]->charts[0].series);
    ids.push_back(s->charts[0].id);
  }
  // Sorting comes first because adjacent_find compares only neighbours. Each sheet has its own
  // copy of the chart, and no two copies may share an id.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace drawing_test
}  // namespace quarn_xlsx
