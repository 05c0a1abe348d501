/*
 * Checks the styles, feature bag and theme code of the xlsx library by parsing small XML fragments
 * into model values, writing model values to XML, and comparing the results. Most fragments go
 * through el() into a reader, while writer tests build a workbook with workbook_with() and cut a
 * section out of the output with between(). The tests share no mutable state, so they can run in
 * any order. Ids are positional throughout: a format refers to its font, fill or border by index,
 * so several tests check that a bad or unusual entry still occupies its slot. The round trips at
 * the end of each area tie the two directions together, so a change to a writer usually needs the
 * matching change in its reader.
 */
#include "xlsx/parts/styles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/workbook.h"
#include "xlsx/parts/feature_bags.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/parts/tables.h"
#include "xlsx/parts/theme.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace styles_test {
namespace {

using quarn_model::style::BorderStyle;
using quarn_model::style::Color;
using quarn_model::style::HAlign;
using quarn_model::style::PatternType;
using quarn_model::style::Style;
using quarn_model::style::Underline;
using quarn_model::style::VAlign;

// A parse failure is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then gets an empty element and carries on, so one bad
// fragment may also show up as failed comparisons further down.
xml::El el(std::string_view text) {
  auto r = xml::parse(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::move(*r) : xml::El{};
}

const auto& kPalette = styles::default_palette();

// The palette matters for indexed colors alone; the other cases can leave it at the default.
Color color(std::string_view text, std::span<const std::uint32_t> palette = kPalette) {
  return styles::read_color(el(text), palette);
}

// The cases fix an order of precedence: auto wins over rgb, and a theme that is not a number falls
// through to indexed. An eight-digit rgb loses its leading alpha pair, so FF102030 becomes
// 0x102030.
TEST(StylesRead, Colors) {
  EXPECT_EQ(color("<c auto=\"1\" rgb=\"FF0000\"/>"), Color::automatic());
  EXPECT_EQ(color("<c rgb=\"FF102030\"/>"), Color::rgb(0x102030));
  EXPECT_EQ(color("<c rgb=\"\" theme=\"3\"/>"), Color::automatic());
  // Theme slots run from 0 to 11, so 12 is the first index past the end and reads as automatic.
  EXPECT_EQ(color("<c theme=\"12\"/>"), Color::automatic());
  // Tints are held as whole thousandths: -0.2499 times 1000 is -249.9, which rounds to -250. The
  // result is clamped, so 1.7 gives 1000 rather than 1700, and a tint that is not a number counts
  // as 0.
  EXPECT_EQ(color("<c theme=\"4\" tint=\"-0.2499\"/>"), Color::theme(4, -250));
  EXPECT_EQ(color("<c theme=\"4\" tint=\"1.7\"/>"), Color::theme(4, 1000));
  EXPECT_EQ(color("<c theme=\"4\" tint=\"nan\"/>"), Color::theme(4, 0));
  EXPECT_EQ(color("<c theme=\"x\" indexed=\"2\"/>"), Color::rgb(0xFF0000));
  EXPECT_EQ(color("<c indexed=\"64\"/>"), Color::automatic());
  // Whether index 64 is a color depends on the palette's length. The default palette has 64
  // entries, ending at 63, so 64 reads as automatic there; with 65 entries the same index is an
  // ordinary lookup.
  std::vector<std::uint32_t> big(65, 0x111111);
  big[64] = 0xABCDEF;
  EXPECT_EQ(color("<c indexed=\"64\"/>", big), Color::rgb(0xABCDEF));
}

TEST(StylesRead, FontsFillsBordersAlignment) {
  const auto font = [](std::string_view t) { return styles::read_font(el(t), kPalette); };
  // Sizes are clamped to the range 1 to 409, and a size that is not a number gives the default of
  // 11.
  EXPECT_EQ(font("<font><sz val=\"0.5\"/></font>").size, 1.0f);
  EXPECT_EQ(font("<font><sz val=\"500\"/></font>").size, 409.0f);
  EXPECT_EQ(font("<font><sz val=\"big\"/></font>").size, 11.0f);
  // Family 2 is what the writer emits for the default font, so it reads as no stated family. That
  // keeps a default font equal to Style{}'s font after a round trip. A family out of range, such
  // as 20, is dropped in the same way.
  EXPECT_EQ(font("<font><family val=\"2\"/></font>").family, std::nullopt);
  EXPECT_EQ(font("<font><family val=\"20\"/></font>").family, std::nullopt);
  EXPECT_EQ(font("<font><family val=\"1\"/><charset val=\"300\"/></font>").family, 1);
  // An underline element with an unknown style still means underlined, so it falls back to Single;
  // an explicit none turns it off.
  EXPECT_EQ(font("<font><u val=\"wavy\"/></font>").underline, Underline::Single);
  EXPECT_EQ(font("<font><u val=\"none\"/></font>").underline, Underline::None);
  // A flag element counts as true by being there, even with an unreadable value. It takes an
  // explicit 0 to make it false.
  EXPECT_TRUE(font("<font><b/><i val=\"junk\"/></font>").bold);
  EXPECT_TRUE(font("<font><b/><i val=\"junk\"/></font>").italic);
  EXPECT_FALSE(font("<font><b val=\"0\"/></font>").bold);
  // Theme color 1 is what the writer puts on a font with the automatic color, so in a font it
  // reads back as automatic. In a fill the same color stays a theme color, as the darkGray case
  // below shows.
  EXPECT_EQ(font("<font><color theme=\"1\"/></font>").color, Color::automatic());
  EXPECT_EQ(font("<font><rFont val=\"Arial\"/></font>").name, "Arial");

  // The last argument says whether the fill belongs to a differential format, where a missing
  // patternType and the role of bgColor are read differently.
  const auto fill = [](std::string_view t, bool dxf) { return styles::read_fill(el(t), kPalette, dxf); };
  // A pattern of none discards its colors, so such a fill compares equal to an empty one.
  EXPECT_EQ(fill("<fill><patternFill patternType=\"none\"><fgColor rgb=\"FF0000\"/></patternFill></fill>", false),
            quarn_model::style::Fill{});
  // In a differential format a background color without a pattern type means a solid fill, and the
  // color moves to the foreground, where the model keeps a solid fill's color. With no color
  // either, the fill stays empty.
  EXPECT_EQ(fill("<fill><patternFill><bgColor rgb=\"00FF00\"/></patternFill></fill>", true),
            (quarn_model::style::Fill{PatternType::Solid, Color::rgb(0x00FF00), Color::automatic()}));
  EXPECT_EQ(fill("<fill><patternFill/></fill>", true), quarn_model::style::Fill{});
  EXPECT_EQ(fill("<fill><patternFill patternType=\"darkGray\"><fgColor theme=\"1\"/></patternFill></fill>", false),
            (quarn_model::style::Fill{PatternType::Gray75, Color::theme(1, 0), Color::automatic()}));
  // One stop cannot make a gradient, so the fill becomes a plain one in that stop's color.
  EXPECT_EQ(fill("<fill><gradientFill><stop><color rgb=\"0000FF\"/></stop></gradientFill></fill>", false).fg,
            Color::rgb(0x0000FF));
  EXPECT_FALSE(fill("<fill><gradientFill><stop><color rgb=\"0000FF\"/></stop></gradientFill></fill>", false).gradient);
  // A gradient of two stops or more is kept, and written back as read.
  const std::string gradient =
      R"(<fill><gradientFill degree="90"><stop position="0"><color rgb="FFFFFFFF"/></stop>)"
      R"(<stop position="0.5"><color theme="4"/></stop><stop position="1"><color rgb="FF1F4E79"/></stop>)"
      R"(</gradientFill></fill>)";
  const quarn_model::style::Fill g = fill(gradient, false);
  ASSERT_TRUE(g.gradient);
  // A kept gradient also sets the pattern to Solid and the foreground to the first stop's color,
  // so code that looks at those two fields alone still finds a usable color.
  EXPECT_EQ(g.pattern, PatternType::Solid);
  EXPECT_EQ(g.fg, Color::rgb(0xFFFFFF));
  EXPECT_EQ(g.gradient->degree, 90);
  ASSERT_EQ(g.gradient->used().size(), 3u);
  EXPECT_EQ(g.gradient->used()[1].position, 0.5f);
  EXPECT_EQ(styles::fill_xml(g, false), gradient);
  const quarn_model::style::Fill path = fill(
      R"(<fill><gradientFill type="path" left="0.25" right="0.25" top="2" bottom="-1"><stop position="0">)"
      R"(<color rgb="FFFFFFFF"/></stop><stop position="1"><color rgb="FF000000"/></stop></gradientFill></fill>)",
      false);
  ASSERT_TRUE(path.gradient);
  EXPECT_TRUE(path.gradient->path);
  EXPECT_EQ(path.gradient->left, 0.25f);
  EXPECT_EQ(path.gradient->top, 1.0f);  // clamped to the cell
  EXPECT_EQ(path.gradient->bottom, 0.0f);
  // Gradients take part in fill equality. Both fills here are Solid with a white foreground, so
  // without that they could be merged as one fill.
  EXPECT_NE(path, fill(gradient, false));

  // The element name start is accepted for the left edge. An unknown line style drops the whole
  // line, color included, and the one diagonal element goes to the directions whose flag is set:
  // here up, not down.
  const auto b = styles::read_border(
      el("<border diagonalUp=\"1\"><start style=\"thin\"/><right style=\"bogus\"><color rgb=\"FF0000\"/></right>"
         "<diagonal style=\"double\"/></border>"),
      kPalette);
  EXPECT_EQ(b.left.style, BorderStyle::Thin);
  EXPECT_EQ(b.right, quarn_model::style::BorderLine{});
  EXPECT_EQ(b.diag_up.style, BorderStyle::Double);
  EXPECT_EQ(b.diag_down.style, BorderStyle::None);

  const auto a = [](std::string_view t) { return styles::read_alignment(el(t)); };
  // Angles above 90 in the file stand for downward rotation, as 90 minus the value: 90 - 135 =
  // -45. The value 255, which marks stacked text, is kept as it is, and 200 lies in neither range,
  // so it reads as 0.
  EXPECT_EQ(a("<a textRotation=\"135\"/>").rotation, -45);
  EXPECT_EQ(a("<a textRotation=\"255\"/>").rotation, 255);
  EXPECT_EQ(a("<a textRotation=\"200\"/>").rotation, 0);
  EXPECT_EQ(a("<a indent=\"300\"/>").indent, 250);
  EXPECT_EQ(a("<a horizontal=\"centerContinuous\" vertical=\"bottom\"/>").h, HAlign::CenterAcross);
}

// The indexes are chosen to hit edge cases. Formats 0 and 2 are identical, format 1 points past
// the end of the fonts and fills, and the style named Far refers to entry 5 of a one-entry
// cellStyleXfs list.
constexpr std::string_view kStyles = R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts><numFmt numFmtId="14" formatCode="yyyy-mm-dd"/><numFmt numFmtId="164" formatCode="0.000"/></numFmts>
<fonts><font><sz val="11"/><name val="Calibri"/></font><font><name val="Arial"/></font>
<font><name val="Calibri"/><scheme val="minor"/></font></fonts>
<fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>
<borders><border/></borders>
<cellStyleXfs><xf fontId="1"/></cellStyleXfs>
<cellXfs><xf numFmtId="14"/><xf fontId="9" fillId="9" numFmtId="164"/><xf numFmtId="14"/><xf fontId="1" applyFont="0">
<protection locked="0" hidden="1"/></xf></cellXfs>
<cellStyles><cellStyle name="Normal" xfId="0"/><cellStyle name="Mine" xfId="0"/><cellStyle name="Far" xfId="5"/></cellStyles>
<dxfs><dxf><font><b val="0"/><sz val="11"/><name val="Calibri"/><scheme val="minor"/></font><numFmt numFmtId="14"/></dxf></dxfs>
</styleSheet>)";

TEST(StylesRead, WholePart) {
  // The second argument holds the checkbox flags taken from the feature bag part, none here. The
  // third is the theme's minor font name, which decides how font.minor is set.
  const styles::StylesIn in = styles::read_styles(el(kStyles), {}, "Calibri");
  ASSERT_EQ(in.cell_xfs.size(), 4u);
  EXPECT_EQ(in.cell_xfs[0].num_fmt.code(), "yyyy-mm-dd");  // a custom code overrides built-in 14
  EXPECT_FALSE(in.cell_xfs[0].font.minor);                 // Calibri without scheme
  EXPECT_EQ(in.cell_xfs[1].font, in.cell_xfs[0].font);     // a font id past the end falls back to font 0
  EXPECT_EQ(in.cell_xfs[1].fill, quarn_model::style::Fill{});
  EXPECT_EQ(in.cell_xfs[1].num_fmt.code(), "0.000");
  // The flag is cleared for a font that has the theme's minor name but no scheme, as font 0 does.
  // A font with another name keeps it set, which is what lets an Arial font compare equal after a
  // round trip.
  EXPECT_TRUE(in.cell_xfs[3].font.minor);  // Arial is not the theme's minor font
  EXPECT_FALSE(in.cell_xfs[3].protection.locked);
  EXPECT_TRUE(in.cell_xfs[3].protection.hidden);
  // Normal is left out of the list, and Far is skipped because its xfId has no entry. Mine takes
  // its font from cellStyleXfs entry 0, which uses font 1, Arial.
  ASSERT_EQ(in.cell_styles.size(), 1u);
  EXPECT_EQ(in.cell_styles[0].first, "Mine");
  EXPECT_EQ(in.cell_styles[0].second.font.name, "Arial");
  ASSERT_EQ(in.dxfs.size(), 1u);
  // A differential format must tell "not bold" from "says nothing about bold". The element has val
  // 0, so the value is false while the stated flag is true.
  EXPECT_TRUE(in.dxfs[0].dxf_stated.bold);
  EXPECT_TRUE(in.dxfs[0].dxf_stated.size);
  EXPECT_TRUE(in.dxfs[0].dxf_stated.name);
  EXPECT_EQ(in.dxfs[0].dxf_stated.scheme, "minor");
  // The numFmt inside the dxf has an id but no code, so the code comes from the part's own numFmts
  // list.
  EXPECT_EQ(in.dxfs[0].num_fmt.code(), "yyyy-mm-dd");
  EXPECT_EQ(in.num_fmts.size(), 2u);
  EXPECT_EQ(in.palette.size(), 64u);

  // Equal formats keep their own ids; a format interned later gets the
  // first of them.
  read::WorkbookStyles ws = read::read_workbook_styles(in.cell_xfs);
  EXPECT_EQ(ws.xf_map, (std::vector<quarn_model::style::StyleId>{0, 1, 2, 3}));
  ASSERT_EQ(ws.table.size(), 4u);
  EXPECT_EQ(ws.table.get(2), ws.table.get(0));
  EXPECT_EQ(ws.table.intern(in.cell_xfs[2]), 0u);
}

// An entry chosen through markup compatibility holds its place in its
// table: the entries after it keep their ids. Its fallback is read (its
// first choice when it has none).
TEST(StylesRead, AlternateContentEntriesHoldTheirPlaces) {
  // The four font slots should come out as Calibri, Fallback, Only, Arial. If either wrapper were
  // dropped instead of holding its slot, fontId 3 would lie past the end and read as font 0,
  // Calibri.
  constexpr std::string_view kPart =
      R"(<styleSheet xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">)"
      R"(<fonts><font><name val="Calibri"/></font><mc:AlternateContent>)"
      R"(<mc:Choice Requires="ext"><font><name val="Ext"/><sz val="9"/></font></mc:Choice>)"
      R"(<mc:Fallback><font><name val="Fallback"/><sz val="9"/></font></mc:Fallback></mc:AlternateContent>)"
      R"(<mc:AlternateContent><mc:Choice Requires="ext"><font><name val="Only"/></font></mc:Choice></mc:AlternateContent>)"
      R"(<font><name val="Arial"/></font></fonts>)"
      R"(<cellXfs><xf fontId="0"/><xf fontId="1"/><xf fontId="2"/><xf fontId="3"/></cellXfs></styleSheet>)";
  const auto in = styles::read_styles(el(kPart), {}, "Calibri");
  ASSERT_EQ(in.fonts.size(), 4u);
  ASSERT_EQ(in.cell_xfs.size(), 4u);
  EXPECT_EQ(in.cell_xfs[1].font.name, "Fallback");
  EXPECT_EQ(in.cell_xfs[1].font.size, 9.0f);
  EXPECT_EQ(in.cell_xfs[2].font.name, "Only");
  EXPECT_EQ(in.cell_xfs[3].font.name, "Arial");
}

TEST(StylesRead, HostileParts) {
  // A custom palette with an unreadable entry keeps later positions aligned.
  const auto pal = styles::read_styles(
      el("<s><colors><indexedColors><rgbColor rgb=\"zz\"/><rgbColor rgb=\"FF00FF00\"/></indexedColors></colors></s>"), {},
      "Calibri");
  // The first entry cannot be read and becomes black, so green stays at index 1. A custom list
  // replaces the default palette as a whole: the result has two entries, not 64.
  EXPECT_EQ(pal.palette, (styles::Palette{0x000000, 0x00FF00}));
  // 100,000 formats pointing outside every list read as defaults, quickly.
  std::string many = "<s><fonts/><cellXfs>";
  // The indexes cover different ways of being out of range: 4000000000 does not fit a signed
  // 32-bit integer, -1 is negative, and 7 and 99999 are plain numbers with no matching entry.
  for (int i = 0; i < 100'000; ++i) many += "<xf fontId=\"4000000000\" fillId=\"-1\" borderId=\"7\" numFmtId=\"99999\"/>";
  many += "</cellXfs><cellStyles><cellStyle name=\"x\" xfId=\"99\"/></cellStyles></s>";
  const auto in = styles::read_styles(el(many), {}, "Calibri");
  ASSERT_EQ(in.cell_xfs.size(), 100'000u);
  EXPECT_EQ(in.cell_xfs.back(), Style{});
  EXPECT_TRUE(in.cell_styles.empty());
  auto ws = read::read_workbook_styles(in.cell_xfs);
  // Reading does not merge equal formats, since cells refer to them by position. Interning does
  // search by value, so the default style finds the first of the equal entries, id 0.
  EXPECT_EQ(ws.table.size(), 100'000u);
  EXPECT_EQ(ws.table.intern(Style{}), 0u);
}

TEST(FeatureBags, CheckboxChains) {
  const xml::El part = el(feature_bags::checkbox_part());
  EXPECT_EQ(feature_bags::checkbox_complements(part), std::vector<bool>{true});
  // Bags refer to each other by position. A mapped id of 2 leads to the XFComplement bag, then to
  // bag 1, XFControls, then to bag 0, which must have the type Checkbox. Bag 3 has the mapped key
  // but no type, so it must not be taken for the list in bag 4.
  const auto bags = [](std::string_view mapped, std::string_view last_type) {
    return feature_bags::checkbox_complements(el(
        "<FeaturePropertyBags><bag type=\"" + std::string(last_type) +
        "\"/><bag type=\"XFControls\"><bagId k=\"CellControl\">0</bagId></bag><bag type=\"XFComplement\"><bagId "
        "k=\"XFControls\">1</bagId></bag><bag><a k=\"MappedFeaturePropertyBags\"/></bag><bag type=\"XFComplements\">"
        "<a k=\"MappedFeaturePropertyBags\">" +
        std::string(mapped) + "</a></bag></FeaturePropertyBags>"));
  };
  // The result has one flag for each mapped bagId, in order. Surrounding spaces are accepted,
  // while -2, 2.0, an empty id and an id past the end give false but still take a slot, because a
  // format's complement index counts them all.
  EXPECT_EQ(bags("<bagId> 2 </bagId><bagId>-2</bagId><bagId>2.0</bagId><bagId/><bagId>9</bagId><bagId>2</bagId>",
                 "Checkbox"),
            (std::vector<bool>{true, false, false, false, false, true}));
  // The type name is matched with case: checkbox in lower case breaks the chain.
  EXPECT_EQ(bags("<bagId>2</bagId>", "checkbox"), std::vector<bool>{false});
  EXPECT_TRUE(feature_bags::checkbox_complements(el("<x/>")).empty());

  // The ext with the other uri must be passed over. The i attribute of the second is an index into
  // the flags, so the format is a checkbox when flag 0 exists and is true.
  const std::string ext = "<xf><extLst><ext uri=\"{other}\"/><ext uri=\"{c7286773-470a-42a8-94c5-96b5cb345126}\">"
                          "<xfpb:xfComplement i=\"0\"/></ext></extLst></xf>";
  EXPECT_TRUE(feature_bags::xf_is_checkbox(el(ext), {true}));
  EXPECT_FALSE(feature_bags::xf_is_checkbox(el(ext), {}));
  EXPECT_FALSE(feature_bags::xf_is_checkbox(el(ext), {false}));
  // Written formats read back as checkboxes.
  EXPECT_TRUE(feature_bags::xf_is_checkbox(el("<xf>" + feature_bags::checkbox_xf_ext() + "</xf>"), {true}));
}

// The table already holds the default style at id 0, so distinct, non-default styles get ids from
// 1 in the order given.
quarn_model::workbook::Workbook workbook_with(std::vector<Style> extra) {
  quarn_model::workbook::Workbook wb;
  for (Style& s : extra) wb.styles.intern(std::move(s));
  return wb;
}

// The result includes both markers: in "x<a>y</a>z", "<a" is at 1 and "</a>" at 5, so 5 + 4 - 1 =
// 8 characters are taken, "<a>y</a>". Callers leave the opening tag unclosed because a count
// attribute follows it. A missing opening gives an empty string, so the caller's check fails
// instead of throwing, and a missing close takes the rest of the text.
std::string between(const std::string& s, std::string_view open, std::string_view close) {
  const std::size_t a = s.find(open);
  if (a == std::string::npos) return "";
  const std::size_t b = s.find(close, a);
  return s.substr(a, b == std::string::npos ? std::string::npos : b + close.size() - a);
}

// The exact text is compared because the order of the sections matters to readers as much as their
// content. Two fills are written although the table uses one, since the file format reserves the
// first two places; numFmts is left out when there is nothing to define.
TEST(StylesWrite, DefaultTable) {
  const auto out = styles::write_styles(workbook_with({}), {}, {});
  EXPECT_EQ(
      out.xml,
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><fonts count=\"1\"><font><sz val=\"11\"/>"
      "<color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
      "patternType=\"gray125\"><bgColor indexed=\"64\"/></patternFill></fill></fills><borders count=\"1\"><border>"
      "<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" "
      "fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
      "fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
      "builtinId=\"0\"/></cellStyles><dxfs count=\"0\"></dxfs><tableStyles count=\"0\" "
      "defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>");
  EXPECT_TRUE(out.code_ids.empty());
}

// New fills number from 2, after the reserved two, and a gray125 fill reuses place 1. Custom codes
// number from 164 in table order: the dollar code gets 164 and Checkbox 165, then the extra code
// passed as the third argument gets 166, which code_ids reports.
TEST(StylesWrite, FormatsShareListsAndGetIds) {
  Style red, gray, dollar, check, check_caps, locked_hidden, rotated;
  red.fill = {PatternType::Solid, Color::rgb(0xFF0000), Color::automatic()};
  gray.fill = {PatternType::Gray125, Color::automatic(), Color::automatic()};
  gray.num_fmt = quarn_model::style::NumFmt("0.00");
  dollar.num_fmt = quarn_model::style::NumFmt(R"("$"#,##0.00_);\("$"#,##0.00\))");
  check.num_fmt = quarn_model::style::NumFmt("checkbox");
  check_caps.num_fmt = quarn_model::style::NumFmt("Checkbox");
  locked_hidden.protection.hidden = true;
  rotated.align.rotation = -45;
  auto wb = workbook_with({red, gray, dollar, check, check_caps, locked_hidden, rotated});
  // The entry named Normal must not replace the built-in one, which is written first with xfId 0.
  // Warm therefore gets xfId 1.
  wb.cell_styles = {{"Normal", red}, {"Warm", red}};
  const auto out = styles::write_styles(wb, {}, std::vector<std::string>{"0.0%"});
  const std::string xfs = between(out.xml, "<cellXfs", "</cellXfs>");
  EXPECT_NE(xfs.find("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>"),
            std::string::npos);
  EXPECT_NE(xfs.find("<xf numFmtId=\"2\" fontId=\"0\" fillId=\"1\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
                     "applyFill=\"1\"/>"),
            std::string::npos);
  EXPECT_NE(xfs.find("numFmtId=\"164\""), std::string::npos);  // built-in 7 written as a custom code
  // The exact code checkbox is not written as a number format. The format keeps numFmtId 0 and
  // carries the extension that marks it as a checkbox.
  EXPECT_NE(xfs.find("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\">" +
                     feature_bags::checkbox_xf_ext() + "</xf>"),
            std::string::npos);
  EXPECT_NE(xfs.find("numFmtId=\"165\""), std::string::npos);  // "Checkbox" is an ordinary code
  EXPECT_NE(xfs.find("applyProtection=\"1\"><protection locked=\"1\" hidden=\"1\"/></xf>"), std::string::npos);
  // This is the reverse of the reader's rule: a rotation of -45 is written as 90 + 45 = 135.
  EXPECT_NE(xfs.find("<alignment textRotation=\"135\"/>"), std::string::npos);
  EXPECT_EQ(between(out.xml, "<cellStyles", "</cellStyles>"),
            "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/><cellStyle name=\"Warm\" "
            "xfId=\"1\" customBuiltin=\"1\"/></cellStyles>");
  EXPECT_EQ(out.code_ids.at("0.0%"), 166u);
  EXPECT_NE(out.xml.find("<numFmts count=\"3\">"), std::string::npos);
}

// The accounting codes without a currency keep their built-in ids, and the
// part defines them there, since some readers know no code for those ids;
// custom codes still number from 164.
TEST(StylesWrite, BuiltinAccountingCodesDefined) {
  Style comma, comma0, custom;
  comma.num_fmt = quarn_model::style::NumFmt(*tables::builtin_format(43));
  comma0.num_fmt = quarn_model::style::NumFmt(*tables::builtin_format(41));
  custom.num_fmt = quarn_model::style::NumFmt("0.000");
  // The styles are interned as 43, custom, 41, but the definitions are expected in ascending order
  // of id.
  const auto out = styles::write_styles(workbook_with({comma, custom, comma0}), {}, {});
  EXPECT_EQ(between(out.xml, "<numFmts", "</numFmts>"),
            "<numFmts count=\"3\"><numFmt numFmtId=\"41\" formatCode=\"" + xml::esc_attr(*tables::builtin_format(41)) +
                "\"/><numFmt numFmtId=\"43\" formatCode=\"" + xml::esc_attr(*tables::builtin_format(43)) +
                "\"/><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>");
  const std::string xfs = between(out.xml, "<cellXfs", "</cellXfs>");
  EXPECT_NE(xfs.find("numFmtId=\"43\""), std::string::npos);
  EXPECT_NE(xfs.find("numFmtId=\"41\""), std::string::npos);
}

TEST(StylesWrite, DifferentialFormats) {
  Style plain, not_bold, themed;
  // The value of bold stays false and just the stated flag is set, so the writer has to emit an
  // explicit val 0.
  not_bold.dxf_stated.bold = true;
  themed.fill = {PatternType::Solid, Color::theme(4, -250), Color::automatic()};
  // dxf_id appends a format it has not seen and returns its position, or returns the position of
  // an equal one, as the repeated plain shows. The same vector goes to write_styles, so the ids
  // given out match the order in the part.
  std::vector<Style> dxfs;
  EXPECT_EQ(styles::dxf_id(dxfs, plain), 0u);
  EXPECT_EQ(styles::dxf_id(dxfs, not_bold), 1u);
  EXPECT_EQ(styles::dxf_id(dxfs, themed), 2u);
  EXPECT_EQ(styles::dxf_id(dxfs, plain), 0u);
  const auto out = styles::write_styles(workbook_with({}), dxfs, {});
  // A format that states nothing still gets an empty dxf, or later ids would shift. A solid fill
  // is written with its color as both foreground and background, because in a differential format
  // the background is what carries a solid color.
  EXPECT_EQ(between(out.xml, "<dxfs", "</dxfs>"),
            "<dxfs count=\"3\"><dxf></dxf><dxf><font><b val=\"0\"/></font></dxf><dxf><fill><patternFill "
            "patternType=\"solid\"><fgColor theme=\"4\" tint=\"-0.25\"/><bgColor theme=\"4\" "
            "tint=\"-0.25\"/></patternFill></fill></dxf></dxfs>");
  EXPECT_EQ(styles::color_attrs(Color::rgb(0x0A0B0C)), "rgb=\"FF0A0B0C\"");
  EXPECT_EQ(styles::color_attrs(Color::automatic()), "auto=\"1\"");
}

// A pattern's automatic background is written as such; solid and gray125
// fills keep indexed 64.
TEST(StylesWrite, AutomaticPatternBackgrounds) {
  const struct {
    PatternType pattern;
    const char* bg;
  } cases[] = {
      {PatternType::Gray75, "<bgColor auto=\"1\"/>"},
      {PatternType::LightGrid, "<bgColor auto=\"1\"/>"},
      {PatternType::Solid, "<bgColor indexed=\"64\"/>"},
      {PatternType::Gray125, "<bgColor indexed=\"64\"/>"},
  };
  for (const auto& c : cases) {
    const std::string x = styles::fill_xml({c.pattern, Color::rgb(0x00FF00), Color::automatic()}, false);
    EXPECT_NE(x.find(c.bg), std::string::npos) << x;
    // The fill is wrapped in a minimal part to show that both spellings read back as automatic.
    // Index 64 does so because it lies just past the 64-entry default palette.
    const auto read = styles::read_styles(el(R"(<styleSheet><fills count="1">)" + x + R"(</fills><cellXfs count="1">)"
                                             R"(<xf fillId="0"/></cellXfs></styleSheet>)"),
                                          {}, "Calibri");
    ASSERT_EQ(read.cell_xfs.size(), 1u);
    EXPECT_TRUE(read.cell_xfs[0].fill.bg.is_auto()) << x;
  }
}

TEST(StylesRoundTrip, WrittenPartReadsBack) {
  Style a, b;
  a.font.name = "Arial";
  a.font.bold = true;
  a.font.color = Color::theme(5, 400);
  a.font.size = 10.5f;
  a.borders.diag_down = {BorderStyle::Dashed, Color::rgb(0x123456)};
  a.align = {HAlign::Right, VAlign::Top, true, false, 3, -30};
  a.num_fmt = quarn_model::style::NumFmt("0.000");
  b.num_fmt = quarn_model::style::NumFmt("checkbox");
  b.fill = {PatternType::LightGrid, Color::rgb(1), Color::theme(2, 0)};
  const auto wb = workbook_with({a, b});
  const auto out = styles::write_styles(wb, {}, {});
  // The flags say that complement 0 is a checkbox. With an empty list, the extension on b's format
  // would not be recognised and its checkbox code would be lost.
  const auto in = styles::read_styles(el(out.xml), {true}, "Calibri");
  // The two styles follow the default one, so three formats are expected, with a at 1 and b at 2.
  ASSERT_EQ(in.cell_xfs.size(), 3u);
  EXPECT_EQ(in.cell_xfs[0], Style{});
  EXPECT_EQ(in.cell_xfs[1], a);
  EXPECT_EQ(in.cell_xfs[2], b);
}

TEST(Theme, ReadAndWrite) {
  using quarn_model::style::Theme;
  EXPECT_EQ(theme::read_theme(el("<a:theme xmlns:a=\"x\" name=\"\"/>")).name, "");
  // The color slots swap each dark and light pair relative to the file: lt1 is slot 0, dk1 is 1,
  // lt2 is 2 and dk2 is 3, with accent1 at 4. A system color uses lastClr when it has one; without
  // it, window gives white and an unknown name leaves the default.
  const Theme t = theme::read_theme(el(
      R"(<a:theme xmlns:a="x" name="T"><a:themeElements><a:clrScheme><a:dk1><a:sysClr val="windowText" lastClr="010203"/></a:dk1>
      <a:lt1><a:sysClr val="window"/></a:lt1><a:dk2><a:srgbClr val="FF0E2842"/></a:dk2><a:lt2><a:srgbClr val="GG0000"/><a:sysClr val="window"/></a:lt2>
      <a:accent1><a:sysClr val="other"/></a:accent1></a:clrScheme><a:fontScheme><a:majorFont><a:latin typeface="Cambria"/><a:ea typeface=""/></a:majorFont></a:fontScheme>
      </a:themeElements></a:theme>)"));
  EXPECT_EQ(t.name, "T");
  EXPECT_EQ(t.colors[1], 0x010203u);
  EXPECT_EQ(t.colors[0], 0xFFFFFFu);
  EXPECT_EQ(t.colors[3], 0x0E2842u);
  EXPECT_EQ(t.colors[2], Theme{}.colors[2]);  // a bad srgbClr leaves the default
  EXPECT_EQ(t.colors[4], Theme{}.colors[4]);
  EXPECT_EQ(t.major_font, "Cambria");
  EXPECT_EQ(t.minor_font, "Calibri");

  Theme w;
  w.name = "Mine & Co";
  w.colors[11] = 0xABCDEF;
  w.minor_font = "Aptos";
  w.major_font_ea = "MS Gothic";
  // Seventy scripts with 300-character faces go past both limits on purpose. What comes back is
  // the first 64 entries, each face cut to 256 characters, and the expected value below is trimmed
  // to match.
  for (int i = 0; i < 70; ++i) w.major_font_scripts.emplace_back("Jpan" + std::to_string(i), std::string(300, 'f'));
  const Theme back = theme::read_theme(el(theme::write_theme(w)));
  Theme want = w;
  want.major_font_scripts.resize(64);
  for (auto& [script, face] : want.major_font_scripts) face.resize(256);
  EXPECT_EQ(back, want);
  Theme nameless;
  nameless.name.clear();
  // An empty name is replaced on writing, whereas the reader keeps an empty name as it is. Colors
  // are written in file order, so dk1 comes before lt1 although its slot number is higher.
  const std::string unnamed = theme::write_theme(nameless);
  EXPECT_NE(unnamed.find("<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Craft\">"),
            std::string::npos);
  EXPECT_NE(unnamed.find("<a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"),
            std::string::npos);
}

}  // namespace
}  // namespace styles_test
}  // namespace quarn_xlsx
