// What a drawing's shapes and a sheet's notes held beyond the model comes
// back on saving while the model's values it went with are unchanged. A
// shape keeps its name and description always, its shape properties and
// style while its kind, fill and line are those read (with the transform
// written anew when it moved), its text body while its text and format
// are; a note keeps its formatted runs (the bold author line, fonts) while
// its author and text are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "book_support.h"
#include "kept_support.h"

namespace quarn_xlsx {
namespace kept_look_test {
namespace {

using testing::Book;
using testing::rels_xml;
namespace f = quarn_model::features;
using quarn_model::style::Color;

// The URIs that drawing_of binds to xdr, a and r. The fragments below use those prefixes without
// declaring them, so they parse as namespaced XML just where an enclosing element binds them. kA
// is also the text the Strict case searches for and swaps.
constexpr std::string_view kXdr = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Left open on purpose: the caller adds the object, its clientData and the closing tag. The
// indices count from zero, so the anchor runs from B2 to the corner of E7. At 609600 units a
// column and 190500 a row that is an offset of 609600, 190500 and a size of 3 x 609600 = 1828800
// by 5 x 190500 = 952500, the very transform kBox carries.
constexpr std::string_view kAnchorOpen =
    "<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"
    "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>6</xdr:row>"
    "<xdr:rowOff>0</xdr:rowOff></xdr:to>";

// A text box with a shaded theme outline, a theme font and a style.
constexpr std::string_view kBox =
    R"(<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="2" name="TextBox 1" descr="note box"/><xdr:cNvSpPr txBox="1"/></xdr:nvSpPr>)"
    R"(<xdr:spPr><a:xfrm><a:off x="609600" y="190500"/><a:ext cx="1828800" cy="952500"/></a:xfrm><a:prstGeom prst="wedgeRectCallout"><a:avLst/></a:prstGeom>)"
    R"(<a:solidFill><a:schemeClr val="lt1"/></a:solidFill><a:ln w="9525" cmpd="sng"><a:solidFill><a:schemeClr val="lt1"><a:shade val="50000"/></a:schemeClr></a:solidFill></a:ln></xdr:spPr>)"
    R"(<xdr:style><a:lnRef idx="0"><a:scrgbClr r="0" g="0" b="0"/></a:lnRef><a:fillRef idx="0"><a:scrgbClr r="0" g="0" b="0"/></a:fillRef>)"
    R"(<a:effectRef idx="0"><a:scrgbClr r="0" g="0" b="0"/></a:effectRef><a:fontRef idx="minor"><a:schemeClr val="dk1"/></a:fontRef></xdr:style>)"
    R"(<xdr:txBody><a:bodyPr vertOverflow="clip" wrap="square" rtlCol="0" anchor="t"/><a:lstStyle/><a:p><a:r><a:rPr lang="en-GB" sz="1100"><a:latin typeface="+mn-lt"/></a:rPr><a:t>Hello</a:t></a:r></a:p></xdr:txBody></xdr:sp>)";

// Wraps one or more anchors, already joined into one string, in the root element. The objects go
// in as they stand, so the text must be well-formed markup with its special characters escaped.
std::string drawing_of(std::string_view objects) {
  return fmt::format(R"(<xdr:wsDr xmlns:xdr="{}" xmlns:a="{}" xmlns:r="{}">{}</xdr:wsDr>)", kXdr, kA, kR, objects);
}

// Completes kAnchorOpen round one object, with a clientData that has no flags. A test that needs
// flags there builds its anchor by hand instead.
std::string anchored(std::string_view object) { return fmt::format("{}{}<xdr:clientData/></xdr:twoCellAnchor>", kAnchorOpen, object); }

// Builds the smallest package that leads from a sheet to a drawing and reads it. The chain is the
// sheet's rId1 to the drawing and the drawing's rId7 to the image. Cell A1 holds 7, which the
// linked text box shows.
read::Imported open_drawing(const std::string& drawing) {
  Book b;
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData><drawing r:id="rId1"/>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  b.part("xl/drawings/drawing1.xml", drawing);
  // rId7 is declared even for drawings without a picture, so a fragment that names it refers to
  // something real when it is read.
  b.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml({{"rId7", "image", "../media/image1.png"}}));
  // Eight bytes: the escape is one, then PNG and four dots. The escape ends at P because P is no
  // hex digit; a letter from A to F in that place would be taken into it.
  b.part("xl/media/image1.png", "\x89PNG....");
  return testing::open_book(b);
}

// The saved drawing part, the package checked for typed parts and live
// relationships.
std::string saved_drawing(const read::Imported& in) {
  // Takes the workbook as the test left it, so edits made after reading are in the saved part.
  auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
  EXPECT_TRUE(bytes.has_value());
  // The fatal ASSERT macros return without a value and so cannot be used in a function that
  // returns a string. The failed EXPECT marks the test, and the empty result keeps the lines after
  // it from using bytes that are not there.
  if (!bytes) return {};
  const auto entries = kept_support::entries_of(*bytes);
  // Compared with an empty list rather than tested for emptiness, so that a failure prints the
  // faults themselves.
  EXPECT_EQ(kept_support::package_faults(entries), std::vector<std::string>{});
  // These books have one sheet with one drawing, so the name is fixed. A test with a second
  // drawing would need to look for it by another name.
  const std::string* part = entries.find("xl/drawings/drawing1.xml");
  EXPECT_NE(part, nullptr);
  return part ? *part : std::string();
}

// A match on exact text: attribute order, quotes and spacing all count. That is what lets the
// tests tell a fragment kept as read from one that means the same but was written anew.
bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// Three parts of a shape are kept or rebuilt separately, and each case edits one model value to
// see which of them it takes down. A marker that the model does not hold stands for each part, so
// finding it in the saved XML shows the text was kept.
TEST(ShapeLook, KeptWhileTheShapeIsUnchangedAndRebuiltWhereAnEditChangesIt) {
  struct Case {
    // More than a label for failures: the checks for the red fill and the new text compare it with
    // "fill" and "text", so renaming a case changes what is expected of it.
    const char* edit;
    void (*apply)(f::Shape&);
    // properties covers the shaded outline, the callout geometry and the style; transform covers
    // the offset as read; body covers the theme font of the text run.
    bool properties, transform, body;
  };
  // The transform lies inside the shape properties, so a change of fill loses the offset read as
  // well, while a move from row 1 to row 4 loses the offset alone. Dropping the outline sets a
  // flag in the shape's format, which also governs the text, so it rebuilds properties and body
  // together. Bold is in the same format but touches the body alone.
  const Case cases[] = {
      {"none", [](f::Shape&) {}, true, true, true},
      {"moved down", [](f::Shape& s) { s.anchor.cell.row += 3; }, true, false, true},
      {"fill", [](f::Shape& s) { s.fill = Color::rgb(0xFF0000); }, false, false, true},
      {"outline dropped", [](f::Shape& s) { s.format.no_line = true; }, false, false, false},
      {"text", [](f::Shape& s) { s.text = "Bye"; }, true, true, false},
      {"bold", [](f::Shape& s) { s.format.bold = true; }, true, true, false},
  };
  for (const Case& c : cases) {
    // Read afresh for each case, so that one edit cannot carry over into the next.
    read::Imported in = open_drawing(drawing_of(anchored(kBox)));
    // Fatal, because the next line indexes the shape without a check.
    ASSERT_EQ(in.workbook.sheets[0]->shapes.size(), 1u) << c.edit;
    // Edits go through sheet_mut, while plain reads use the sheets list directly.
    c.apply(in.workbook.sheet_mut(0)->shapes[0]);
    const std::string xml = saved_drawing(in);
    // The name and description stay whatever changes.
    EXPECT_TRUE(has(xml, R"(name="TextBox 1" descr="note box")")) << c.edit;
    // The shade on the theme colour is finer than what a rebuilt outline writes, so it is there
    // just when the outline is the one read. The next two checks look for the preset and the style
    // in the same way, since all three must stand or fall together.
    EXPECT_EQ(has(xml, R"(<a:schemeClr val="lt1"><a:shade val="50000"/></a:schemeClr>)"), c.properties) << c.edit;
    EXPECT_EQ(has(xml, R"(prst="wedgeRectCallout")"), c.properties) << c.edit;
    EXPECT_EQ(has(xml, R"(<a:fontRef idx="minor">)"), c.properties) << c.edit;
    EXPECT_EQ(has(xml, R"(<a:off x="609600" y="190500"/>)"), c.transform) << c.edit;
    EXPECT_EQ(has(xml, R"(<a:latin typeface="+mn-lt"/>)"), c.body) << c.edit;
    // The red must turn up in the fill case and in no other, which shows both that the edit was
    // written and that the marker is not found by chance elsewhere.
    EXPECT_EQ(has(xml, "FF0000"), std::string_view(c.edit) == "fill") << c.edit;
    EXPECT_EQ(has(xml, "<a:t>Bye</a:t>"), std::string_view(c.edit) == "text") << c.edit;

    // What was saved reads back as the edited shape.
    Book again;
    // The drawing part needs no relationships of its own here, as the box has neither picture nor
    // link, so it can be put into a new book without a rels part or an image.
    again.sheet("S", R"(<sheetData/><drawing r:id="rId1"/>)");
    again.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
    again.part("xl/drawings/drawing1.xml", xml);
    const read::Imported back = testing::open_book(again);
    ASSERT_EQ(back.workbook.sheets[0]->shapes.size(), 1u) << c.edit;
    // Compared with the edited workbook, not with the values first read. Kept text that had gone
    // stale against the model would show up here as a difference.
    const f::Shape& was = in.workbook.sheets[0]->shapes[0];
    const f::Shape& now = back.workbook.sheets[0]->shapes[0];
    EXPECT_EQ(now.text, was.text) << c.edit;
    EXPECT_EQ(now.format.bold, was.format.bold) << c.edit;
    EXPECT_EQ(now.format.no_line, was.format.no_line) << c.edit;
    EXPECT_EQ(now.anchor.cell, was.anchor.cell) << c.edit;
  }
}

TEST(ShapeLook, FragmentsAreSelfContainedAndNeverCarryARelationship) {
  // The default namespace for the drawing's own elements, and a picture
  // fill whose relationship the writer does not make.
  const std::string plain = fmt::format(
      R"(<wsDr xmlns="{}" xmlns:d="{}" xmlns:r="{}">{}{}</wsDr>)", kXdr, kA, kR,
      R"(<twoCellAnchor><from><col>0</col><colOff>0</colOff><row>0</row><rowOff>0</rowOff></from><to><col>2</col><colOff>0</colOff><row>2</row><rowOff>0</rowOff></to>)"
      R"(<sp><nvSpPr><cNvPr id="3" name="Oval 4"/><cNvSpPr/></nvSpPr><spPr><d:prstGeom prst="ellipse"><d:avLst/></d:prstGeom><d:solidFill><d:schemeClr val="accent2"><d:lumMod val="75000"/></d:schemeClr></d:solidFill></spPr>)"
      R"(<txBody><d:bodyPr/><d:lstStyle/><d:p><d:r><d:rPr lang="en-US"/><d:t>x</d:t></d:r></d:p></txBody></sp><clientData/></twoCellAnchor>)",
      anchored(R"(<xdr:sp><xdr:nvSpPr><xdr:cNvPr id="5" name="Picture fill"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:blipFill><a:blip r:embed="rId7"/><a:stretch><a:fillRect/></a:stretch></a:blipFill></xdr:spPr></xdr:sp>)"));
  // The first shape binds the main drawing namespace to d and leaves its own elements without a
  // prefix; the second uses a picture fill. One save therefore covers a shape whose fragments can
  // be kept and one whose properties must be rebuilt.
  const std::string xml = saved_drawing(open_drawing(plain));
  EXPECT_TRUE(has(xml, R"(name="Oval 4")"));
  // Found with the d prefix as read, which shows the fragment was copied and not written again
  // under the writer's own prefix.
  EXPECT_TRUE(has(xml, R"(<d:lumMod val="75000"/>)"));
  EXPECT_TRUE(has(xml, R"(name="Picture fill")"));
  // The id belonged to the relationships of the package read. Copied into the saved drawing it
  // would point at nothing, or at whatever that drawing happens to number the same, so the fill is
  // left out and the shape still comes back by name.
  EXPECT_FALSE(has(xml, "rId7"));
  EXPECT_FALSE(has(xml, "blipFill"));
  // Kept text is spliced in between markup the writer makes, so the part as a whole is parsed to
  // show the joins are well formed.
  auto tree = xml::parse(xml);
  ASSERT_TRUE(tree.has_value());
  // Kept and rebuilt alike read back as the same shapes.
  Book again;
  again.sheet("S", R"(<sheetData/><drawing r:id="rId1"/>)");
  again.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  again.part("xl/drawings/drawing1.xml", xml);
  const read::Imported back = testing::open_book(again);
  ASSERT_EQ(back.workbook.sheets[0]->shapes.size(), 2u);
  EXPECT_EQ(back.workbook.sheets[0]->shapes[0].kind, f::ShapeKind::Ellipse);
  EXPECT_EQ(back.workbook.sheets[0]->shapes[0].text, "x");
  // accent2 is theme colour 5, counting from zero with the two light and dark pairs first. A
  // lumMod of 75000 is 75 per cent, a quarter darker, which the model holds as -250 thousandths.
  EXPECT_EQ(back.workbook.sheets[0]->shapes[0].fill, Color::theme(5, -250));

  // A Strict drawing's fragments are not kept; the name is.
  std::string strict = drawing_of(anchored(kBox));
  // Replaces the first match, which is the declaration of the a prefix on the root. The
  // spreadsheet drawing URI differs from kA after the year and is not matched, so that namespace
  // stays as it was.
  strict.replace(strict.find(kA), kA.size(), "http://purl.oclc.org/ooxml/drawingml/main");
  const std::string from_strict = saved_drawing(open_drawing(strict));
  EXPECT_TRUE(has(from_strict, R"(name="TextBox 1")"));
  // Two separate signs: the namespace was not carried into the new part, and the shade was not
  // copied under another namespace either.
  EXPECT_FALSE(has(from_strict, "purl.oclc.org"));
  EXPECT_FALSE(has(from_strict, "<a:shade"));
}

// A shape showing a cell's value keeps that link while its text is the
// one read; given a text of its own it shows that.
TEST(ShapeTextLink, KeptWhileTheTextIsThatRead) {
  // The link is held in two places, the textlink attribute of the shape and the TxLink field
  // inside its text. The field's stored text is 7, the value of A1 in the book that open_drawing
  // builds.
  const std::string box = anchored(
      R"(<xdr:sp macro="" textlink="$A$1"><xdr:nvSpPr><xdr:cNvPr id="2" name="TextBox 1"/><xdr:cNvSpPr txBox="1"/></xdr:nvSpPr>)"
      R"(<xdr:spPr><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr><xdr:txBody><a:bodyPr/><a:lstStyle/><a:p>)"
      R"(<a:fld id="{B8ADDEFE-BF52-4FD4-8C5D-6B85EF6FF707}" type="TxLink"><a:rPr lang="en-US"/><a:t>7</a:t></a:fld></a:p>)"
      R"(</xdr:txBody></xdr:sp>)");
  for (const bool edited : {false, true}) {
    read::Imported in = open_drawing(drawing_of(box));
    ASSERT_EQ(in.workbook.sheets[0]->shapes.size(), 1u);
    if (edited) in.workbook.sheet_mut(0)->shapes[0].text = "typed";
    const std::string xml = saved_drawing(in);
    // Both halves of the link are expected to go together. An attribute left behind would tie the
    // shape to A1 again though it has text of its own, and a field left behind would have no cell
    // to show.
    EXPECT_EQ(has(xml, R"(textlink="$A$1")"), !edited) << xml;
    EXPECT_EQ(has(xml, R"(type="TxLink")"), !edited) << xml;
  }
}

// Pictures and chart frames keep their file's name and description; one
// without a name is given the writer's own. A chart frame keeps the
// transform read while it keeps its anchor.
TEST(ObjectNames, PictureAndChartFrameNamesComeBackAfterASave) {
  // One bar series over the single cell A1. The sheet name in the formula has to match the sheet
  // called S below.
  const std::string chart =
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart><c:plotArea><c:barChart>)"
      R"(<c:ser><c:idx val="0"/><c:val><c:numRef><c:f>S!$A$1:$A$1</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)";
  // Takes the whole cNvPr, since names and descriptions are what vary. The zero offset and size
  // cannot come from an anchor that spans three columns and five rows, so finding them later means
  // the transform was kept. Each frame names rId2, so two charts are read from one chart part.
  const auto frame = [](std::string_view pr) {
    return anchored(fmt::format(
        R"(<xdr:graphicFrame macro=""><xdr:nvGraphicFramePr>{}<xdr:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></xdr:cNvGraphicFramePr></xdr:nvGraphicFramePr>)"
        R"(<xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
        R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId2"/></a:graphicData></a:graphic></xdr:graphicFrame>)",
        pr));
  };
  const auto pic = [](std::string_view pr) {
    return anchored(fmt::format(
        R"(<xdr:pic><xdr:nvPicPr>{}<xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId7"/></xdr:blipFill><xdr:spPr/></xdr:pic>)",
        pr));
  };
  Book b;
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData><drawing r:id="rId1"/>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  // Four cases in order: a name with an escaped ampersand, an empty name, a chart with a
  // description and an extension, and a chart with neither.
  b.part("xl/drawings/drawing1.xml",
         drawing_of(pic(R"(<xdr:cNvPr id="4" name="Logo &amp; crest" descr="A cat"/>)") +
                    pic(R"(<xdr:cNvPr id="5" name=""/>)") +
                    frame(R"(<xdr:cNvPr id="6" name="Sales chart" descr="Sales by month"><a:extLst><a:ext uri="{C183D7F6-B498-43B3-948B-1728B52AA6E4}"><adec:decorative xmlns:adec="http://schemas.microsoft.com/office/drawing/2017/decorative" val="1"/></a:ext></a:extLst></xdr:cNvPr>)") +
                    frame(R"(<xdr:cNvPr id="7" name="Copy chart"/>)")));
  b.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml({{"rId7", "image", "../media/image1.png"},
                                                          {"rId2", "chart", "../charts/chart1.xml"}}));
  b.part("xl/media/image1.png", "\x89PNG....");
  b.part("xl/charts/chart1.xml", chart);
  read::Imported in = testing::open_book(b);
  ASSERT_EQ(in.workbook.sheets[0]->images.size(), 2u);
  ASSERT_EQ(in.workbook.sheets[0]->charts.size(), 2u);
  // Moving an object keeps its name.
  in.workbook.sheet_mut(0)->charts[0].anchor.cell.row += 2;

  const std::string xml = saved_drawing(in);
  EXPECT_TRUE(has(xml, R"(name="Logo &amp; crest" descr="A cat")")) << xml;
  // An empty name counts as none, so the writer's name takes its place.
  EXPECT_TRUE(has(xml, R"(name="Picture 2")")) << xml;
  EXPECT_TRUE(has(xml, R"(name="Sales chart" descr="Sales by month")")) << xml;
  // The closing of the tag straight after the name shows that no empty description was added.
  EXPECT_TRUE(has(xml, R"(name="Copy chart"/>)")) << xml;
  // Chart frames keep their locks and extensions.
  EXPECT_TRUE(has(xml, R"(val="1"/></a:ext></a:extLst></xdr:cNvPr>)")) << xml;
  // The moved frame's transform has its anchor's size; the other's is the
  // one read.
  const std::string read_frame = R"(<xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm>)";
  const std::size_t kept_frame = xml.find(read_frame);
  ASSERT_NE(kept_frame, std::string::npos) << xml;
  // The first and the last match are the same, so the transform read occurs once. If the moved
  // frame had kept it too, there would be two.
  EXPECT_EQ(kept_frame, xml.rfind(read_frame)) << xml;
  // The name comes before the transform within a frame, so a match after "Copy chart" belongs to
  // the chart that did not move.
  EXPECT_GT(kept_frame, xml.find(R"(name="Copy chart")")) << xml;
  // The first and last match differ, so there are at least two locks: the moved frame kept its own
  // as well.
  EXPECT_NE(xml.find(R"(<a:graphicFrameLocks noGrp="1"/>)"), xml.rfind(R"(<a:graphicFrameLocks noGrp="1"/>)")) << xml;

  // Saved a second time because saved_drawing hands back the drawing part alone, and reading back
  // needs the whole package.
  auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes.has_value());
  auto back = read::read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  const auto& sheet = *back->workbook.sheets[0];
  ASSERT_EQ(sheet.images.size(), 2u);
  // The model holds the name unescaped, so the writer has to escape it on each save.
  EXPECT_EQ(sheet.images[0].kept.name, "Logo & crest");
  EXPECT_EQ(sheet.images[0].alt, "A cat");
  // The name the writer supplied is read like any other, and from then on counts as the picture's
  // own.
  EXPECT_EQ(sheet.images[1].kept.name, "Picture 2");
  ASSERT_EQ(sheet.charts.size(), 2u);
  EXPECT_EQ(sheet.charts[0].kept.name, "Sales chart");
  EXPECT_EQ(sheet.charts[0].kept.descr, "Sales by month");
  EXPECT_EQ(sheet.charts[1].kept.name, "Copy chart");
  EXPECT_EQ(sheet.charts[1].kept.descr, "");
}

// A picture keeps its crop, colour effects, outline and shadow while its
// bytes are those read (its transform written anew when it moved), and its
// title, hidden flag, link tip and locks whatever changes.
TEST(PictureLook, KeptWhileThePictureIsThatReadAndRebuiltForAnotherPicture) {
  // The effects and crop sit in blipFill, the shape, outline and shadow in spPr, and the title,
  // link and locks in nvPicPr. The first two groups depend on the picture's bytes; the third does
  // not.
  constexpr std::string_view kPic =
      R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="3" name="Logo" descr="A cat" title="Our cat" hidden="1"><a:hlinkClick r:id="rId8" tooltip="Visit us"/></xdr:cNvPr>)"
      R"(<xdr:cNvPicPr><a:picLocks noChangeAspect="1" noChangeArrowheads="1"/></xdr:cNvPicPr></xdr:nvPicPr>)"
      R"(<xdr:blipFill><a:blip r:embed="rId7" cstate="print"><a:grayscl/><a:lum bright="20000" contrast="-10000"/></a:blip><a:srcRect l="10000" t="5000"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>)"
      R"(<xdr:spPr bwMode="auto"><a:xfrm><a:off x="609600" y="190500"/><a:ext cx="1828800" cy="952500"/></a:xfrm><a:prstGeom prst="ellipse"><a:avLst/></a:prstGeom>)"
      R"(<a:ln w="28575"><a:solidFill><a:srgbClr val="1F4E79"/></a:solidFill></a:ln><a:effectLst><a:outerShdw blurRad="50800" dist="38100" dir="2700000"><a:prstClr val="black"><a:alpha val="40000"/></a:prstClr></a:outerShdw></a:effectLst></xdr:spPr></xdr:pic>)";
  struct Case {
    const char* edit;
    void (*apply)(f::Image&);
    // look stands for blipFill and spPr together; transform for the offset inside spPr, which can
    // be replaced by itself.
    bool look, transform;
  };
  // New bytes are set as a new shared vector, because the old one is const and is not altered in
  // place. With other bytes the crop and shadow no longer belong to the picture, and the offset
  // read goes with the spPr that held it.
  const Case cases[] = {
      {"none", [](f::Image&) {}, true, true},
      {"moved down", [](f::Image& i) { i.anchor.cell.row += 3; }, true, false},
      {"other picture",
       [](f::Image& i) { i.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1}); },
       false, false},
  };
  for (const Case& c : cases) {
    // Built here rather than by open_drawing, because the link needs rId8 in the drawing's
    // relationships. The last value in that entry marks an external target.
    Book b;
    b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData><drawing r:id="rId1"/>)");
    b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
    b.part("xl/drawings/drawing1.xml", drawing_of(anchored(kPic)));
    b.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml({{"rId7", "image", "../media/image1.png"},
                                                            {"rId8", "hyperlink", "https://example.com/", true}}));
    b.part("xl/media/image1.png", "\x89PNG....");
    read::Imported in = testing::open_book(b);
    ASSERT_EQ(in.workbook.sheets[0]->images.size(), 1u) << c.edit;
    c.apply(in.workbook.sheet_mut(0)->images[0]);
    const std::string xml = saved_drawing(in);
    EXPECT_TRUE(has(xml, R"(title="Our cat" hidden="1")")) << c.edit << xml;
    EXPECT_TRUE(has(xml, R"(tooltip="Visit us")")) << c.edit << xml;
    EXPECT_EQ(has(xml, R"(<a:lum bright="20000" contrast="-10000"/>)"), c.look) << c.edit << xml;
    EXPECT_EQ(has(xml, R"(<a:srcRect l="10000" t="5000"/>)"), c.look) << c.edit;
    EXPECT_TRUE(has(xml, R"(noChangeArrowheads="1")")) << c.edit;
    EXPECT_EQ(has(xml, R"(<a:outerShdw blurRad="50800")"), c.look) << c.edit;
    EXPECT_EQ(has(xml, R"(prst="ellipse")"), c.look) << c.edit;
    EXPECT_EQ(has(xml, R"(<a:off x="609600" y="190500"/>)"), c.transform) << c.edit;
    // Holds even when the look is kept: the blip must name the relationship the writer makes for
    // the picture, so the id inside kept text has to be replaced.
    EXPECT_FALSE(has(xml, "rId7")) << c.edit;

    // What was saved reads back as the picture, with its bytes.
    auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
    ASSERT_TRUE(bytes.has_value()) << c.edit;
    auto back = read::read_xlsx(*bytes, nullptr);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    ASSERT_EQ(back->workbook.sheets[0]->images.size(), 1u) << c.edit;
    const f::Image& was = in.workbook.sheets[0]->images[0];
    const f::Image& now = back->workbook.sheets[0]->images[0];
    // The size is enough to tell the pictures apart: eight bytes as read, five after the swap.
    EXPECT_EQ(now.bytes().size(), was.bytes().size()) << c.edit;
    EXPECT_EQ(now.anchor.cell, was.anchor.cell) << c.edit;
    EXPECT_EQ(now.alt, "A cat") << c.edit;
    EXPECT_EQ(now.link, was.link) << c.edit;
    EXPECT_EQ(now.kept.title, "Our cat") << c.edit;
  }
}

// A picture linked to an address, alone or beside the copy the file
// embedded, comes back with its link, its copy and its look.
TEST(LinkedPicture, KeptWithItsAddressAndItsCopy) {
  // The blip is passed in whole, so a picture can have a link, an embedded copy or both.
  const auto pic = [](std::string_view name, std::string_view blip) {
    return anchored(fmt::format(
        R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="3" name="{}"/><xdr:cNvPicPr/></xdr:nvPicPr>)"
        R"(<xdr:blipFill>{}<a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr/></xdr:pic>)",
        name, blip));
  };
  Book b;
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData><drawing r:id="rId1"/>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  b.part("xl/drawings/drawing1.xml",
         drawing_of(pic("Linked", R"(<a:blip r:link="rId9"/>)") +
                    pic("Both", R"(<a:blip r:embed="rId7" r:link="rId10"><a:lum bright="20000"/></a:blip>)")));
  b.part("xl/drawings/_rels/drawing1.xml.rels",
         rels_xml({{"rId7", "image", "../media/image1.png"},
                   {"rId9", "image", "https://example.com/logo.png", true},
                   {"rId10", "image", "file:///C:/pictures/cat.jpg", true}}));
  b.part("xl/media/image1.png", "\x89PNG....");
  read::Imported in = testing::open_book(b);
  // A reference into the workbook, used again after the save and the second read. It stays valid
  // because nothing here changes the workbook.
  const auto& images = in.workbook.sheets[0]->images;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].source, "https://example.com/logo.png");
  // An address alone gives no bytes; the picture is still held in the model, with a type.
  EXPECT_TRUE(images[0].bytes().empty());
  EXPECT_EQ(images[0].mime, "image/png");
  EXPECT_EQ(images[1].source, "file:///C:/pictures/cat.jpg");
  EXPECT_EQ(images[1].bytes().size(), 8u);
  // A picture with nothing embedded is an accepted case, so reading it must not report a picture
  // as lost.
  for (const std::string& w : in.report.warnings()) EXPECT_EQ(w.find("picture"), std::string::npos) << w;

  auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes.has_value());
  const auto entries = kept_support::entries_of(*bytes);
  EXPECT_EQ(kept_support::package_faults(entries), std::vector<std::string>{});
  const std::string* xml = entries.find("xl/drawings/drawing1.xml");
  const std::string* rels = entries.find("xl/drawings/_rels/drawing1.xml.rels");
  ASSERT_TRUE(xml && rels);
  std::size_t links = 0;
  // Counted, since a plain search would be satisfied by one link and not show that the other was
  // dropped.
  for (std::size_t at = xml->find("r:link=\""); at != std::string::npos; at = xml->find("r:link=\"", at + 1)) ++links;
  EXPECT_EQ(links, 2u) << *xml;
  EXPECT_TRUE(has(*xml, R"(<a:lum bright="20000"/>)")) << *xml;
  // The target mode has to come along with the address: without it the address would be resolved
  // as the path of a part inside the package.
  EXPECT_TRUE(has(*rels, R"(Target="https://example.com/logo.png" TargetMode="External")")) << *rels;
  EXPECT_TRUE(has(*rels, R"(Target="file:///C:/pictures/cat.jpg" TargetMode="External")")) << *rels;

  auto back = read::read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_EQ(back->workbook.sheets[0]->images.size(), 2u);
  EXPECT_EQ(back->workbook.sheets[0]->images[0].source, images[0].source);
  EXPECT_EQ(back->workbook.sheets[0]->images[1].source, images[1].source);
  EXPECT_EQ(back->workbook.sheets[0]->images[1].bytes().size(), 8u);
}

// Every drawing object keeps the macro a click runs, its locks, its cNvPr's
// extensions (a decorative mark) and whether it moves and prints with the
// sheet; a shape its locks while it stays of the kind read.
TEST(ObjectNonVisual, LocksExtensionsAndClientFlagsComeBack) {
  // The extension declares its own prefix, so it can be moved as text into another part without
  // relying on the root.
  constexpr std::string_view kDecorative =
      R"(<a:extLst><a:ext uri="{C183D7F6-B498-43B3-948B-1728B52AA6E4}"><adec:decorative xmlns:adec="http://schemas.microsoft.com/office/drawing/2017/decorative" val="1"/></a:ext></a:extLst>)";
  // Like anchored, but with the clientData given by the caller, so that its flags can be set.
  const auto placed = [](std::string_view object, std::string_view client) {
    return fmt::format("{}{}{}</xdr:twoCellAnchor>", kAnchorOpen, object, client);
  };
  const std::string shape = placed(
      fmt::format(R"(<xdr:sp macro="[0]!Reset &amp; go" textlink=""><xdr:nvSpPr><xdr:cNvPr id="2" name="Box">{}</xdr:cNvPr><xdr:cNvSpPr><a:spLocks noSelect="1" noChangeArrowheads="1"/></xdr:cNvSpPr></xdr:nvSpPr>)"
                  R"(<xdr:spPr><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:sp>)",
                  kDecorative),
      R"(<xdr:clientData fPrintsWithSheet="0"/>)");
  const std::string pic = placed(
      fmt::format(R"(<xdr:pic macro="Report.Open"><xdr:nvPicPr><xdr:cNvPr id="3" name="Logo">{}</xdr:cNvPr><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId7"/></xdr:blipFill><xdr:spPr/></xdr:pic>)",
                  kDecorative),
      R"(<xdr:clientData fLocksWithSheet="0"/>)");
  struct Case {
    const char* edit;
    // Serves as expectation and as switch: when false, the loop below changes the shape's kind
    // from rectangle to ellipse before saving.
    bool shape_locks;
  };
  for (const Case c : {Case{"none", true}, Case{"kind", false}}) {
    read::Imported in = open_drawing(drawing_of(shape + pic));
    ASSERT_EQ(in.workbook.sheets[0]->shapes.size(), 1u) << c.edit;
    ASSERT_EQ(in.workbook.sheets[0]->images.size(), 1u) << c.edit;
    if (!c.shape_locks) in.workbook.sheet_mut(0)->shapes[0].kind = f::ShapeKind::Ellipse;
    const std::string xml = saved_drawing(in);
    EXPECT_EQ(has(xml, R"(<a:spLocks noSelect="1" noChangeArrowheads="1"/>)"), c.shape_locks) << c.edit << xml;
    // Two different positions mean two marks, one on the shape and one on the picture. The name
    // occurs once in each mark, as the element closes itself.
    EXPECT_NE(xml.find("adec:decorative"), xml.rfind("adec:decorative")) << c.edit << xml;
    EXPECT_TRUE(has(xml, R"(<xdr:clientData fPrintsWithSheet="0"/>)")) << c.edit << xml;
    EXPECT_TRUE(has(xml, R"(<xdr:sp macro="[0]!Reset &amp; go")")) << c.edit << xml;
    EXPECT_TRUE(has(xml, R"(<xdr:pic macro="Report.Open">)")) << c.edit << xml;
    EXPECT_TRUE(has(xml, R"(<xdr:clientData fLocksWithSheet="0"/>)")) << c.edit << xml;
    // The picture's locks as read: none, not the writer's own.
    EXPECT_FALSE(has(xml, "noChangeAspect")) << c.edit << xml;
    ASSERT_TRUE(xml::parse(xml).has_value()) << c.edit;
  }
}

// Objects of the drawing chosen through markup compatibility that the model
// does not hold come back as read beside the rebuilt ones, with an id no
// other object has; one naming a relationship is read into the model from
// the Choice the reader knows, and written as the model's object.
TEST(DrawingAlternates, KeptWholeWithoutRelationshipsAndWithUniqueIds) {
  // Wraps an anchored shape in a Choice with an empty Fallback, so a reader that skips the Choice
  // finds no object at all.
  const auto alternate = [](std::string_view id, std::string_view name, std::string_view inner) {
    return fmt::format(
        R"(<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><mc:Choice xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main" Requires="a14">{}</mc:Choice><mc:Fallback/></mc:AlternateContent>)",
        anchored(fmt::format(
            R"(<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="{}" name="{}" hidden="1"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr>{}</xdr:spPr></xdr:sp>)",
            id, name, inner)));
  };
  const std::string pic =
      anchored(R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Logo"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId7"/></xdr:blipFill><xdr:spPr/></xdr:pic>)");
  // The three differ in what decides their fate: the first has an id nobody else uses, the second
  // has the picture's id 2, and the third names a relationship and so cannot be kept as text.
  const std::string drawing =
      drawing_of(alternate("1025", "Button 1", R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom>)") + pic +
                 alternate("2", "Button 2", "") +
                 alternate("1030", "Filled", R"(<a:blipFill><a:blip r:embed="rId7"/></a:blipFill>)"));
  read::Imported in = open_drawing(drawing);
  ASSERT_EQ(in.workbook.sheets[0]->images.size(), 1u);
  const std::string xml = saved_drawing(in);
  EXPECT_TRUE(has(xml, R"(<xdr:cNvPr id="1025" name="Button 1" hidden="1"/>)")) << xml;
  // The picture took id 2 and the filled shape 3: the second button is given
  // the next free one.
  EXPECT_TRUE(has(xml, R"(<xdr:cNvPr id="4" name="Button 2" hidden="1"/>)")) << xml;
  EXPECT_TRUE(has(xml, R"(Requires="a14")")) << xml;
  EXPECT_TRUE(has(xml, R"(name="Filled")")) << xml;
  // Once in all: the shape is written from the model and its alternate is not kept beside it.
  EXPECT_EQ(xml.find("Filled"), xml.rfind("Filled")) << xml;
  ASSERT_TRUE(xml::parse(xml).has_value());

  // Saved again, the kept objects come back once each.
  Book again;
  again.sheet("S", R"(<sheetData/><drawing r:id="rId1"/>)");
  again.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  again.part("xl/drawings/drawing1.xml", xml);
  // Gives the picture in the saved drawing a target under rId1, the id expected from the writer,
  // in place of the rId7 first read.
  again.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml({{"rId1", "image", "../media/image1.png"}}));
  again.part("xl/media/image1.png", "\x89PNG....");
  const std::string twice = saved_drawing(testing::open_book(again));
  EXPECT_EQ(twice.find("Button 1"), twice.rfind("Button 1")) << twice;
  EXPECT_TRUE(has(twice, R"(name="Button 2")")) << twice;

  // With the picture deleted the kept objects still come back.
  in.workbook.sheet_mut(0)->images.clear();
  const std::string alone = saved_drawing(in);
  EXPECT_TRUE(has(alone, R"(name="Button 1")")) << alone;
  EXPECT_FALSE(has(alone, "Logo")) << alone;
}

// A note whose box is filled with a picture keeps the fill and its picture
// part; notes without one keep the plain fill.
TEST(NoteLook, PictureFillKeptWithItsPicture) {
  constexpr std::string_view kComments =
      R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>Ann</author></authors>)"
      R"(<commentList><comment ref="B2" authorId="0"><text><t>cat</t></text></comment>)"
      R"(<comment ref="C3" authorId="0"><text><t>dog</t></text></comment>)"
      R"(<comment ref="D4" authorId="0"><text><t>plain</t></text></comment></commentList></comments>)";
  // Ties a box to its note by row and column counted from zero: 1 and 1 is B2, 2 and 2 is C3, 3
  // and 3 is D4. The shape id is 1025 plus the row, so the three boxes have ids ending in 1026,
  // 1027 and 1028.
  const auto shape = [](int row, int col, std::string_view fill) {
    return fmt::format(
        R"(<v:shape id="_x0000_s{}" type="#_x0000_t202" style="position:absolute;width:108pt;height:59.25pt" fillcolor="#ffffe1">{})"
        R"(<x:ClientData ObjectType="Note"><x:Anchor>2, 15, 0, 2, 4, 15, 4, 16</x:Anchor><x:Row>{}</x:Row><x:Column>{}</x:Column></x:ClientData></v:shape>)",
        1025 + row, fill, row, col);
  };
  // Two fills share one picture, one closing itself and one with an end tag, so that both forms
  // are seen to be cut out whole. The third has no picture.
  const std::string vml =
      R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:x="urn:schemas-microsoft-com:office:excel">)" +
      shape(1, 1, R"(<v:fill o:relid="rId1" o:title="cat" recolor="t" rotate="t" type="frame"/>)") +
      shape(2, 2, R"(<v:fill o:relid="rId1" type="frame"></v:fill>)") + shape(3, 3, R"(<v:fill color2="#ffffe1"/>)") +
      "</xml>";
  Book b;
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData><legacyDrawing r:id="rId2"/>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels",
         rels_xml({{"rId1", "comments", "../comments1.xml"}, {"rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"}}));
  b.part("xl/comments1.xml", std::string(kComments));
  b.part("xl/drawings/vmlDrawing1.vml", vml);
  // Ids are local to the part that owns them: this rId1 is the picture, while rId1 of the sheet is
  // the comments part.
  b.part("xl/drawings/_rels/vmlDrawing1.vml.rels", rels_xml({{"rId1", "image", "../media/image1.jpeg"}}));
  b.part("xl/media/image1.jpeg", "\xFF\xD8jpeg");
  read::Imported in = testing::open_book(b);
  ASSERT_EQ(in.workbook.sheets[0]->comments.size(), 3u);

  auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes.has_value());
  const auto entries = kept_support::entries_of(*bytes);
  EXPECT_EQ(kept_support::package_faults(entries), std::vector<std::string>{});
  const std::string* saved = entries.find("xl/drawings/vmlDrawing1.vml");
  const std::string* rels = entries.find("xl/drawings/_rels/vmlDrawing1.vml.rels");
  ASSERT_TRUE(saved && rels);
  // The fill is looked for with its attributes in the order read, and the next check wants the
  // separate end tag, so a fill written anew would fail either one.
  EXPECT_TRUE(has(*saved, R"(<v:fill o:relid="rId1" o:title="cat" recolor="t" rotate="t" type="frame"/>)")) << *saved;
  EXPECT_TRUE(has(*saved, R"(<v:fill o:relid="rId1" type="frame"></v:fill>)")) << *saved;
  EXPECT_TRUE(has(*saved, R"(<v:fill color2="#ffffe1"/>)")) << *saved;
  EXPECT_TRUE(has(*rels, R"(Id="rId1")") && has(*rels, R"(Target="../media/image1.jpeg")")) << *rels;
  // One picture part for both notes, with its bytes.
  const std::string* image = entries.find("xl/media/image1.jpeg");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*image, "\xFF\xD8jpeg");
  // Notes that share a picture must share its part; a copy for each note would show up under the
  // next number.
  EXPECT_EQ(entries.find("xl/media/image2.jpeg"), nullptr);

  // A second save reads the fills back.
  auto back = read::read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(back.has_value());
  // The input is now the writer's own package, which shows that the fills it writes are in a form
  // the reader can pick up again.
  auto again = write_xlsx_named(back->workbook, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(again.has_value());
  const auto second = kept_support::entries_of(*again);
  ASSERT_TRUE(second.find("xl/drawings/vmlDrawing1.vml"));
  EXPECT_TRUE(has(*second.find("xl/drawings/vmlDrawing1.vml"), R"(o:title="cat" recolor="t" rotate="t" type="frame"/>)"));
}

TEST(NoteLook, FormattedRunsKeptWhileTheAuthorAndTextAreThoseRead) {
  // Two runs: the author line in bold, then a line break and the text. The break stands outside
  // the raw strings as an ordinary escape, since inside one it would be a backslash and an n.
  constexpr std::string_view kComments =
      R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>Ann Lee</author></authors>)"
      R"(<commentList><comment ref="B2" authorId="0"><text><r><rPr><b/><sz val="9"/><color indexed="81"/><rFont val="Tahoma"/><family val="2"/></rPr><t>Ann Lee:</t></r>)"
      R"(<r><rPr><sz val="9"/><color indexed="81"/><rFont val="Tahoma"/><family val="2"/></rPr><t xml:space="preserve">)"
      "\n"
      R"(check this</t></r></text></comment></commentList></comments>)";
  struct Case {
    const char* edit;
    void (*apply)(f::Comment&);
    bool runs;
  };
  // A reply leaves the note's own author and text alone, yet the runs read do not contain it, so
  // they cannot be kept without losing the reply.
  const Case cases[] = {
      {"none", [](f::Comment&) {}, true},
      {"text", [](f::Comment& c) { c.text = "done"; }, false},
      {"author", [](f::Comment& c) { c.author = "Bo"; }, false},
      {"reply", [](f::Comment& c) { c.replies.emplace_back("Bo", "ok"); }, false},
  };
  for (const Case& c : cases) {
    Book b;
    b.sheet("S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData>)");
    b.part("xl/worksheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "comments", "../comments1.xml"}}));
    b.part("xl/comments1.xml", std::string(kComments));
    read::Imported in = testing::open_book(b);
    auto& notes = in.workbook.sheet_mut(0)->comments;
    ASSERT_EQ(notes.size(), 1u) << c.edit;
    // Refers to the note inside the workbook, so the edit reaches the save, and the checks at the
    // end compare with the edited values.
    f::Comment& note = notes.begin()->second;
    EXPECT_EQ(note.author, "Ann Lee");
    // The reader has taken off the author line and the break after it. The runs kept for saving
    // still hold both, so they must be matched with the shortened text, not the full one.
    EXPECT_EQ(note.text, "check this");
    c.apply(note);
    auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
    ASSERT_TRUE(bytes.has_value());
    const auto entries = kept_support::entries_of(*bytes);
    const std::string* part = entries.find("xl/comments1.xml");
    ASSERT_NE(part, nullptr) << c.edit;
    // The whole first run is looked for, from its properties to the author line, since a rebuilt
    // note may well contain the author's name in other formatting.
    EXPECT_EQ(has(*part, R"(<rPr><b/><sz val="9"/><color indexed="81"/><rFont val="Tahoma"/><family val="2"/></rPr><t>Ann Lee:</t>)"),
              c.runs)
        << c.edit;
    // Kept or not, the note reads back as the model holds it.
    const auto back = read::read_xlsx(*bytes, nullptr);
    ASSERT_TRUE(back.has_value()) << c.edit;
    const f::Comment& now = back->workbook.sheets[0]->comments.begin()->second;
    EXPECT_EQ(now.author, note.author) << c.edit;
    // A test of the beginning rather than of equality, because a note with a reply may read back
    // with more text after its own.
    EXPECT_EQ(now.text.starts_with(note.text), true) << c.edit;
  }
}

}  // namespace
}  // namespace kept_look_test
}  // namespace quarn_xlsx
