// The text operations behind kept content: relationship kinds, legacy VML
// drawings, and relationship ids inside kept XML fragments.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xlsx/parts/fragments.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/vml.h"

namespace quarn_xlsx {
namespace kept_text_test {
namespace {

using namespace passthrough;
using namespace passthrough::read;

// Ends in a slash, so appending a name gives a full relationship type whose last path segment is
// the kind. Strict and Microsoft types start differently and are spelled out in full where the
// tests need them.
constexpr const char* kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The id and target are fixed fillers, since the checks below vary just the type and the external
// flag.
PreservedRel rel_of(std::string type, bool external = false) { return PreservedRel{"rId1", std::move(type), "x", external}; }

TEST(KeptKinds, KindsAndWhatTheWriterProducesItself) {
  // The kind is whatever follows the last slash: the whole text when there is no slash, and empty
  // when the slash comes last.
  EXPECT_EQ(kind("a/b/customXml"), "customXml");
  EXPECT_EQ(kind("noslash"), "noslash");
  EXPECT_EQ(kind("ends/"), "");
  EXPECT_EQ(kind(""), "");
  // Matching ignores letter case and the namespace in front of the kind, and one match anywhere in
  // the list is enough.
  EXPECT_TRUE(is_kind(rel_of(std::string(kRels) + "CUSTOMXML"), {"customXml"}));
  EXPECT_TRUE(is_kind(rel_of("http://purl.oclc.org/ooxml/officeDocument/relationships/CustomXml"), {"x", "customXml"}));
  EXPECT_FALSE(is_kind(rel_of("ends/"), {"customXml"}));

  struct Case {
    std::string type;
    bool external;
    bool rewritten;
  };
  // Each row pins one edge: an external worksheet is not rewritten though an internal one is, case
  // does not matter, and vmlDrawingHF must not pass for vmlDrawing by sharing its beginning. An
  // empty kind counts as not rewritten.
  const std::vector<Case> cases = {
      {std::string(kRels) + "worksheet", false, true},
      {std::string(kRels) + "worksheet", true, false},
      {std::string(kRels) + "VmlDrawing", false, true},
      {std::string(kRels) + "vmlDrawingHF", false, false},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships/chartsheet", false, true},
      {"http://schemas.microsoft.com/office/2006/relationships/vbaProject", false, true},
      {std::string(kRels) + "printerSettings", false, false},
      {std::string(kRels) + "powerPivotData", false, true},
      {"ends/", false, false},
  };
  // The type is streamed into the failure message because the loop would otherwise not show which
  // row broke.
  for (const Case& c : cases) EXPECT_EQ(rewritten(rel_of(c.type, c.external)), c.rewritten) << c.type;
}

// A drawing with a layout, the notes shape type, two notes and a control.
const std::string kLayout = R"(<o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/></o:shapelayout>)";
const std::string kNoteType = R"(<v:shapetype id="_x0000_t202" coordsize="21600,21600"><v:path/></v:shapetype>)";
const std::string kButtonType = R"(<v:shapetype id="_x0000_t201" o:spt="201"></v:shapetype>)";
// Builds a note shape whose id carries the number n, so expected results can be written as
// note(2049) instead of patched text.
std::string note(int n) {
  return "<v:shape id=\"_x0000_s" + std::to_string(n) +
         "\" type=\"#_x0000_t202\"><x:ClientData ObjectType=\"Note\"><x:Row>1</x:Row></x:ClientData></v:shape>";
}
// Its number, 1027, lies in the same block of 1024 as the notes 1025 and 1026, which is what makes
// the merge test renumber the notes.
const std::string kControl =
    R"(<v:shape id="_x0000_s1027" type="#_x0000_t201"><x:ClientData ObjectType="Button"/></v:shape>)";

TEST(KeptVml, ShapesAndNotes) {
  const std::string empty_shape = R"(<v:shape id="_x0000_s5"/>)";
  // The shape type and v:shapefoo both begin with the letters of v:shape, so a plain prefix search
  // would report five spans here instead of three.
  const std::string text = "<xml>" + kNoteType + note(1025) + empty_shape + "<v:shapefoo/>" + kControl + "</xml>";
  const auto spans = shape_spans(text);
  ASSERT_EQ(spans.size(), 3u);
  // A span is a half-open pair of offsets: it starts at the opening bracket and second is one past
  // the end, so the difference is the length.
  EXPECT_EQ(text.substr(spans[0].first, spans[0].second - spans[0].first), note(1025));
  EXPECT_EQ(text.substr(spans[1].first, spans[1].second - spans[1].first), empty_shape);
  EXPECT_EQ(text.substr(spans[2].first, spans[2].second - spans[2].first), kControl);
  EXPECT_EQ(shape_spans("<v:shape id=\"a\">no end").size(), 0u);
  // A tab may follow the element name. The unclosed shape is dropped without losing the complete
  // one before it.
  EXPECT_EQ(shape_spans(note(1) + "<v:shape\tid=\"b\">open").size(), 1u);

  const std::string drawing =
      "<xml>" + kLayout + kNoteType + kButtonType + note(1025) + kControl + note(1026) + "</xml>";
  // Both shape types stay, even the one that just the removed notes used; merge_vml relies on a
  // kept drawing possibly defining it already.
  EXPECT_EQ(strip_notes(drawing), "<xml>" + kLayout + kNoteType + kButtonType + kControl + "</xml>");
  EXPECT_EQ(strip_notes("plain"), "plain");
  // A note written with the other quote mark is a note too; a shape whose
  // text says ObjectType="Note" elsewhere is not.
  const std::string quoted = "<v:shape id='_x0000_s1028'><x:ClientData ObjectType='Note'><x:Row>2</x:Row>"
                             "</x:ClientData></v:shape>";
  const std::string mention = R"(<v:shape id="_x0000_s1029" alt='ObjectType="Note"'><x:ClientData )"
                              R"(ObjectType="Button"/></v:shape>)";
  EXPECT_EQ(strip_notes("<xml>" + quoted + mention + kControl + "</xml>"), "<xml>" + mention + kControl + "</xml>");

  // Marks followed by no digit give no number, and the others come back in text order.
  EXPECT_EQ(shape_numbers("_x0000_s1025 _x0000_s2049 _x0000_sA _x0000_s"), (std::vector<std::uint64_t>{1025, 2049}));
  // Reading stops after 18 digits, so the 20-digit id yields its first 18 and the value cannot
  // overflow 64 bits.
  EXPECT_EQ(shape_numbers("_x0000_s12345678901234567890"), (std::vector<std::uint64_t>{123456789012345678}));

  struct Block {
    std::string text;
    std::uint64_t want;
  };
  // The result is the larger of the highest shape number divided by 1024 and the highest idmap
  // entry. So 5000 gives 4 although the map says 1, and 1025 with "1, 3" gives 3. In the third row
  // +7 counts, while the negative, non-numeric, empty and overflowing entries are skipped.
  const std::vector<Block> blocks = {
      {"_x0000_s1025 _x0000_s1026 _x0000_s1027 <o:idmap v:ext=\"edit\" data=\"1\"/>", 1},
      {"_x0000_s1025 <o:idmap v:ext=\"edit\" data=\"1, 3\"/>", 3},
      {"<o:idmap data=\" +7 ,-9,x,,99999999999999999999999\"/>", 7},
      {"_x0000_s5000 <o:idmap data=\"1\"/>", 4},
      {"nothing", 0},
  };
  for (const Block& b : blocks) EXPECT_EQ(vml_block_max(b.text), b.want) << b.text;
}

TEST(KeptVml, NotesMergedIntoAKeptDrawing) {
  const std::string own = "<xml>" + kLayout + kNoteType + note(1025) + note(1026) + "</xml>";
  // The kept control is numbered 1025 and claims block 1: the notes move to
  // block 2 and the notes shape type is added.
  const std::string kept = "<xml>" + kLayout + kButtonType + kControl + "</xml>";
  // 1027 / 1024 is 1, so block 2 is the first free one and its notes start at 2 * 1024 + 1 = 2049.
  // The idmap gains the 2 to claim that block. The type and the notes go in just before the
  // closing tag, after the kept content.
  EXPECT_EQ(merge_vml(kept, own),
            "<xml><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"1,2\"/></o:shapelayout>" + kButtonType +
                kControl + kNoteType + note(2049) + note(2050) + "</xml>");
  // A kept drawing that defines the notes type gets none added; without
  // shape numbers the notes take block 1.
  const std::string bare = "<xml>" + kNoteType + "</xml>";
  EXPECT_EQ(merge_vml(bare, own), "<xml>" + kNoteType + note(1025) + note(1026) + "</xml>");
  // A kept drawing without its closing tag offers no place to insert, so the writer's own drawing
  // comes back unchanged.
  EXPECT_EQ(merge_vml("<xml>no end", own), own);
}

// Check boxes are read from their shapes: the anchor, the state and the
// label's text; hidden ones, those set not to print and those with a
// broken anchor are left out, and so is every other control.
TEST(KeptVml, CheckBoxesOfTheDrawing) {
  const auto shape = [](std::string style, std::string type, std::string body) {
    // The label mixes an entity, a line break with indentation, a br element and a character
    // reference outside the font element, so one expected string covers whitespace folding and
    // decoding together.
    return "<v:shape id=\"_x0000_s1\" style='position:absolute;" + style + "'><v:textbox style='x'>" +
           "<div style='text-align:left'><font face=\"Tahoma\" size=\"160\">Ship &amp;\n  bill<br/>now</font>"
           "&#x2713;</div></v:textbox><x:ClientData ObjectType=\"" + type + "\">" + body + "</x:ClientData></v:shape>";
  };
  // The eight numbers alternate cell and offset: column 1 plus 15, row 2 plus 4, then column 3
  // plus 20, row 3 plus 10.
  const std::string anchor = "<x:Anchor>\n 1, 15, 2, 4, 3, 20, 3, 10</x:Anchor>";
  // Three of the eight shapes survive, in drawing order: checked 1, checked 2 and no Checked
  // element. The rest fail one condition each, among them an anchor with a letter in it and one
  // with seven numbers.
  const std::string drawing =
      "<xml>" + shape("visibility:visible", "Checkbox", anchor + "<x:Checked>1</x:Checked>") +
      shape("", "Checkbox", anchor + "<x:Checked>2</x:Checked>") + shape("", "Checkbox", anchor) +
      shape("visibility:hidden", "Checkbox", anchor) +
      shape("", "Checkbox", anchor + "<x:PrintObject>False</x:PrintObject>") +
      shape("", "Checkbox", "<x:Anchor>1, 15, 2, x, 3, 20, 3, 10</x:Anchor>") +
      shape("", "Checkbox", "<x:Anchor>1, 15, 2, 4, 3, 20, 3</x:Anchor>") + shape("", "Button", anchor) + "</xml>";
  const std::vector<VmlCheckBox> boxes = check_boxes(drawing);
  ASSERT_EQ(boxes.size(), 3u);
  const VmlCheckBox& first = boxes[0];
  EXPECT_EQ((std::vector<std::uint32_t>{first.col, first.row, first.col2, first.row2}),
            (std::vector<std::uint32_t>{1, 2, 3, 3}));
  EXPECT_EQ((std::vector<float>{first.dx, first.dy, first.dx2, first.dy2}), (std::vector<float>{15, 4, 20, 10}));
  EXPECT_EQ(first.label, "Ship & bill now\u2713");
  EXPECT_EQ(first.state, VmlCheckBox::State::On);
  EXPECT_EQ(boxes[1].state, VmlCheckBox::State::Mixed);
  EXPECT_EQ(boxes[2].state, VmlCheckBox::State::Off);
  EXPECT_TRUE(check_boxes("<xml><v:shape id=\"a\">no end").empty());
}

TEST(KeptFragments, RelationshipIdsRenewed) {
  // The odd spacing, the single-quoted value holding a double quote and the comment are there to
  // show what rewriting normalizes and what it leaves alone.
  const std::string frag =
      R"(<controls xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"  a = 'x"y'><control r:id="rId3"   name="A &amp; B"/>text &amp; more<!-- c --></controls>)";
  const IdMapping same = [](std::string_view id) { return std::optional<std::string>(id); };
  // Even an identity mapping rewrites tags: one space between attributes, double quotes around
  // values, and the inner quote escaped as &quot;. Text and comments pass through as they were.
  EXPECT_EQ(map_rel_ids(frag, same),
            R"(<controls xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" a="x&quot;y"><control r:id="rId3" name="A &amp; B"/>text &amp; more<!-- c --></controls>)");
  // Returning nullopt for an id rejects the whole fragment, while the ampersand in the new id
  // shows that mapped values are escaped on output.
  const IdMapping renew = [](std::string_view id) -> std::optional<std::string> {
    if (id == "rId3") return "rId1&";
    return std::nullopt;
  };
  const auto renewed = map_rel_ids(frag, renew);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->find(R"(<control r:id="rId1&amp;" name)"), std::string::npos);
  EXPECT_FALSE(map_rel_ids(R"(<a xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="rId9"/>)", renew));
  // A Strict namespace binds too; a prefix never bound is not an id.
  EXPECT_TRUE(map_rel_ids(R"(<a xmlns:s="http://purl.oclc.org/ooxml/officeDocument/relationships"><b s:id="rId3"/></a>)", renew));
  EXPECT_FALSE(map_rel_ids(R"(<a xmlns:s="http://purl.oclc.org/ooxml/officeDocument/relationships"><b s:id="rId4"/></a>)", renew));
  // The mapping would refuse rId9, but the r prefix has no binding here, so the mapping has no say
  // and the text stays the same.
  EXPECT_EQ(map_rel_ids(R"(<a r:id="rId9"/>)", renew), R"(<a r:id="rId9"/>)");
  EXPECT_EQ(rel_id_attr(R"( x="1" r:id="rId9" q:id="rId2")"), "rId9");
  EXPECT_EQ(rel_id_attr(R"( id="plain")"), std::nullopt);

  // Nesting of 257 elements is refused. Cutting the first 3 and last 4 characters leaves 256,
  // which is accepted.
  std::string deep;
  for (int i = 0; i < 257; ++i) deep += "<a>";
  for (int i = 0; i < 257; ++i) deep += "</a>";
  EXPECT_FALSE(map_rel_ids(deep, same));
  EXPECT_TRUE(map_rel_ids(deep.substr(3, deep.size() - 7), same));
  EXPECT_FALSE(map_rel_ids("<a b=\"1\" c/>", same));  // an attribute without a value
  // The byte 0xFF cannot occur in UTF-8, so the fragment is refused rather than copied.
  EXPECT_FALSE(map_rel_ids("<a>\xff</a>", same));
  EXPECT_EQ(rel_ids_in(frag), (std::vector<std::string>{"rId3"}));
}

TEST(KeptFragments, SelfContainedAndNamedByWhatTheyHold) {
  // The order matters, because push_fragment adds the declarations in this sequence and the
  // expected texts compare them literally.
  const NsDecls decls = {{"r", "urn:r"}, {"mc", "urn:mc"}, {"x14", "urn:x14"}};
  Fragments list;
  push_fragment(list, R"(<picture r:id="rId1"/>)", "picture", decls);
  push_fragment(list, R"(<picture r:id="rId2"/>)", "picture", decls);  // the first of a name wins
  push_fragment(list, R"(<mc:AlternateContent xmlns:mc="urn:mc"><mc:Choice Requires="x14"><controls/></mc:Choice></mc:AlternateContent>)",
                "AlternateContent", decls);
  // Neither this wrapper, whose choice holds an unlisted element, nor the cut-off one or the
  // sheetData below adds an entry, so the list stays at two.
  push_fragment(list, R"(<mc:AlternateContent><mc:Choice Requires="x14"><x14:other/></mc:Choice></mc:AlternateContent>)",
                "AlternateContent", decls);
  push_fragment(list, "<mc:AlternateContent><mc:Choice>", "AlternateContent", decls);
  push_fragment(list, "<sheetData/>", "sheetData", decls);
  ASSERT_EQ(list.size(), 2u);
  // All three prefixes are declared even though the picture uses just r. The fragment can then be
  // placed under a root that declares none of them.
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{
                         "picture", R"(<picture xmlns:r="urn:r" xmlns:mc="urn:mc" xmlns:x14="urn:x14" r:id="rId1"/>)"}));
  EXPECT_EQ(list[1].first, "controls");
  // The wrapper already declares mc, so that one is not added again, which would be a duplicate
  // attribute. The missing ones go ahead of it.
  EXPECT_EQ(list[1].second,
            R"(<mc:AlternateContent xmlns:r="urn:r" xmlns:x14="urn:x14" xmlns:mc="urn:mc"><mc:Choice Requires="x14"><controls/></mc:Choice></mc:AlternateContent>)");
}

}  // namespace
}  // namespace kept_text_test
}  // namespace quarn_xlsx
