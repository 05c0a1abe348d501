// What a styles part held beyond the style model comes back on saving
// while the model holds the values read from it: fonts, fills and borders
// as the file wrote them (families, schemes, exact tints), custom number
// formats under their ids, differential formats, named cell styles and
// each format's link to its style and its own table entries, its quote
// prefix and reading order (formats alike in the model each as written,
// one chosen through markup compatibility whole), custom table styles,
// the default table and pivot style names, the picker's colours and the
// part's extensions; fills in their places also where the first two are
// not the reserved ones, and a pre-release part as far as the format has
// room for it. An edit writes what it changed from the model, and what
// depends on it anew.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "book_support.h"
#include "kept_support.h"

namespace quarn_xlsx {
namespace kept_styles_test {
namespace {

using testing::Book;
using quarn_model::style::Style;

// The file's own spellings, each to be found again in the saved part.
constexpr std::string_view kTitleFont =
    R"(<font><b/><sz val="18"/><color theme="3" tint="-0.249977111117893"/><name val="Cambria"/><family val="1"/><charset val="0"/><scheme val="major"/><outline/></font>)";
constexpr std::string_view kChosenFont =
    R"(<mc:AlternateContent><mc:Choice xmlns:e="urn:ext" Requires="e">)"
    R"(<font><sz val="9"/><name val="Ext"/><e:size val="1"/></font></mc:Choice><mc:Fallback>)"
    R"(<font><sz val="9"/><name val="Ext"/></font></mc:Fallback></mc:AlternateContent>)";
constexpr std::string_view kTintFill =
    R"(<fill><patternFill patternType="solid"><fgColor theme="4" tint="0.79998168889431442"/><bgColor indexed="65"/></patternFill></fill>)";
constexpr std::string_view kDiagonalBorder =
    R"(<border diagonalUp="1" diagonalDown="0"><left/><right/><top/><bottom/><diagonal style="thin"><color auto="1"/></diagonal></border>)";
constexpr std::string_view kRuleDxf =
    R"(<dxf><font><b/><color rgb="FF9C0006"/><condense val="0"/></font><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf>)";
constexpr std::string_view kTableDxf = R"(<dxf><border><top style="thin"><color theme="4"/></top></border></dxf>)";
constexpr std::string_view kStyleXfs =
    R"(<cellStyleXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" applyNumberFormat="0" applyFill="0" applyBorder="0" applyAlignment="0" applyProtection="0"/></cellStyleXfs>)";
constexpr std::string_view kCellStyles =
    R"(<cellStyles count="2"><cellStyle name="Title" xfId="1" builtinId="15" customBuiltin="1"/><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)";
constexpr std::string_view kTableStyles =
    R"(<tableStyles count="1" defaultTableStyle="TableStyleLight9" defaultPivotStyle="PivotStyleMedium4"><tableStyle name="Mine" pivot="0" count="1"><tableStyleElement type="wholeTable" dxfId="1"/></tableStyle></tableStyles>)";
constexpr std::string_view kColors = R"(<colors><mruColors><color rgb="FF00B050"/></mruColors></colors>)";
constexpr std::string_view kExt =
    R"(<extLst><ext uri="{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:slicerStyles defaultSlicerStyle="SlicerStyleLight1"/></ext></extLst>)";
constexpr std::string_view kTitleXf =
    R"(<xf numFmtId="165" fontId="1" fillId="0" borderId="0" xfId="1" applyNumberFormat="1" applyFont="1" quotePrefix="1"><alignment horizontal="general" readingOrder="2"/></xf>)";

std::string styles_part() {
  return fmt::format(
      R"(<styleSheet xmlns="{}" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
      R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac" mc:Ignorable="x14ac">)"
      R"(<numFmts count="2"><numFmt numFmtId="165" formatCode="#,##0.0"/><numFmt numFmtId="170" formatCode="0.000%"/></numFmts>)"
      R"(<fonts count="4" x14ac:knownFonts="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font>{})"
      R"(<font><sz val="11"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font>{}</fonts>)"
      R"(<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>{}</fills>)"
      R"(<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>{}</borders>{})"
      R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>{})"
      R"(<xf numFmtId="0" fontId="0" fillId="2" borderId="1" xfId="0" applyFill="1" applyBorder="1"/>)"
      R"(<xf numFmtId="2" fontId="2" fillId="0" borderId="0" xfId="0" applyNumberFormat="1" applyFont="1"/></cellXfs>)"
      R"({}<dxfs count="2">{}{}</dxfs>{}{}{}</styleSheet>)",
      testing::kMainNs, kTitleFont, kChosenFont, kTintFill, kDiagonalBorder, kStyleXfs, kTitleXf, kCellStyles, kRuleDxf, kTableDxf,
      kTableStyles, kColors, kExt);
}

read::Imported open_styled() {
  Book b;
  b.sheet("S",
          R"(<sheetData><row r="1"><c r="A1" s="1"><v>7</v></c><c r="B1" s="2"><v>8</v></c><c r="C1" s="3"><v>9</v></c>)"
          R"(</row></sheetData>)"
          R"(<conditionalFormatting sqref="A1:B1"><cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan">)"
          R"(<formula>5</formula></cfRule></conditionalFormatting>)");
  b.rel("styles", "styles.xml");
  b.part("xl/styles.xml", styles_part());
  return testing::open_book(b);
}

std::string saved_styles(const quarn_model::workbook::Workbook& wb) {
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx");
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  const auto entries = kept_support::entries_of(*bytes);
  EXPECT_TRUE(kept_support::package_faults(entries).empty());
  const std::string* part = entries.find("xl/styles.xml");
  EXPECT_NE(part, nullptr);
  return part ? *part : std::string();
}

bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// The formats of the first sheet's first row, read again from a saved copy.
std::vector<Style> row_formats(const std::string& bytes) {
  auto again = read::read_xlsx(bytes, nullptr);
  EXPECT_TRUE(again.has_value());
  std::vector<Style> out;
  if (!again) return out;
  const auto& wb = again->workbook;
  for (std::uint32_t c = 0; c < 2; ++c) out.push_back(wb.styles.get(wb.sheets[0]->style_id(0, c)));
  return out;
}

TEST(KeptStyles, AnUnchangedPartComesBackAsTheFileWroteIt) {
  const auto in = open_styled();
  const std::string x = saved_styles(in.workbook);
  ASSERT_FALSE(x.empty());
  for (const std::string_view piece :
       {kTitleFont, kChosenFont, kTintFill, kDiagonalBorder, kRuleDxf, kTableDxf, kStyleXfs, kCellStyles, kTableStyles, kColors, kExt})
    EXPECT_TRUE(has(x, piece)) << piece << "\nin\n" << x;
  // The title format keeps its link to its named style, its quote prefix and
  // its reading order; the unused custom format keeps its id.
  EXPECT_TRUE(has(x, R"( xfId="1" applyNumberFormat="1" applyFont="1" quotePrefix="1">)"
                     R"(<alignment horizontal="general" readingOrder="2"/></xf>)"))
      << x;
  EXPECT_TRUE(has(x, R"(<numFmt numFmtId="165" formatCode="#,##0.0"/>)")) << x;
  EXPECT_TRUE(has(x, R"(<numFmt numFmtId="170" formatCode="0.000%"/>)")) << x;
  EXPECT_TRUE(has(x, R"(<fonts count="4" x14ac:knownFonts="1">)")) << x;
  // A font written twice with equal values: each format keeps its own.
  EXPECT_TRUE(has(x, R"(<xf numFmtId="2" fontId="2" fillId="0" borderId="0" xfId="0" applyNumberFormat="1")"
                     R"( applyFont="1"/>)"))
      << x;
  EXPECT_TRUE(has(x, R"(mc:Ignorable="x14ac")")) << x;
  // What the kept part says reads as the model held it.
  auto bytes = write_xlsx_named(in.workbook, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes.has_value());
  const auto& wb = in.workbook;
  const std::vector<Style> before = {wb.styles.get(wb.sheets[0]->style_id(0, 0)),
                                     wb.styles.get(wb.sheets[0]->style_id(0, 1))};
  EXPECT_EQ(row_formats(*bytes), before);
}

TEST(KeptStyles, AnEditWritesWhatItChangedFromTheModel) {
  auto in = open_styled();
  auto& wb = in.workbook;
  // A new named style: the named styles are written from the model, and
  // formats no longer link to the file's styles.
  {
    auto copy = wb;
    copy.cell_styles.emplace_back("Mine", Style{});
    const std::string x = saved_styles(copy);
    EXPECT_FALSE(has(x, kCellStyles)) << x;
    EXPECT_TRUE(has(x, R"(<cellStyle name="Title")")) << x;
    EXPECT_TRUE(has(x, R"(<cellStyle name="Mine")")) << x;
    // The title format links to the title style where it is written now.
    EXPECT_TRUE(has(x, R"(<xf numFmtId="165" fontId="1" fillId="0" borderId="0" xfId="1" applyNumberFormat="1")"
                       R"( applyFont="1" quotePrefix="1">)"))
        << x;
    // The fonts, fills and differential formats are still the file's.
    EXPECT_TRUE(has(x, kTitleFont)) << x;
    EXPECT_TRUE(has(x, kRuleDxf)) << x;
  }
  // A changed default font: the fonts table is the model's, and so are the
  // named styles that point into it.
  {
    auto copy = wb;
    Style normal = copy.styles.get(0);
    normal.font.name = "Arial";
    auto table = quarn_model::style::StyleTable::with_default(normal);
    for (std::size_t k = 1; k < copy.styles.styles().size(); ++k) (void)table.intern(copy.styles.styles()[k]);
    copy.styles = std::move(table);
    const std::string x = saved_styles(copy);
    EXPECT_FALSE(has(x, kStyleXfs)) << x;
    EXPECT_TRUE(has(x, R"(<name val="Arial"/>)")) << x;
    EXPECT_FALSE(has(x, R"(x14ac:knownFonts)")) << x;
  }
  // A cell given a bold italic copy of its format: the new format is
  // written from the model beside the kept one.
  {
    auto copy = wb;
    Style bold = copy.styles.get(copy.sheets[0]->style_id(0, 1));
    bold.font.bold = true;
    bold.font.italic = true;
    const auto id = copy.styles.intern(bold);
    copy.sheet_mut(0)->set_style(0, 1, id);
    auto bytes = write_xlsx_named(copy, XlsxKind::Xlsx, "book.xlsx");
    ASSERT_TRUE(bytes.has_value());
    const auto formats = row_formats(*bytes);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[1], bold);
    EXPECT_EQ(formats[0], copy.styles.get(copy.sheets[0]->style_id(0, 0)));
  }
}

// Two formats of one look, one of them under a named style, and a third
// under that style with a look of its own.
read::Imported open_look_alikes() {
  Book b;
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1" s="1"/><c r="B1" s="2"/><c r="C1" s="3"/></row></sheetData>)");
  b.rel("styles", "styles.xml");
  b.part("xl/styles.xml",
         fmt::format(R"(<styleSheet xmlns="{}"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
                     R"(<font><b/><sz val="15"/><name val="Calibri"/></font></fonts>)"
                     R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
                     R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
                     R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
                     R"(<cellStyleXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
                     R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0"/></cellStyleXfs>)"
                     R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
                     R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
                     R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="1"/>)"
                     R"(<xf numFmtId="2" fontId="1" fillId="0" borderId="0" xfId="1" applyNumberFormat="1"/></cellXfs>)"
                     R"(<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/>)"
                     R"(<cellStyle name="Heading 1" xfId="1" builtinId="16"/></cellStyles></styleSheet>)",
                     testing::kMainNs));
  return testing::open_book(b);
}

// The named style of each cell of the first row, read again from a save.
std::vector<std::string> row_cell_styles(const quarn_model::workbook::Workbook& wb) {
  std::vector<std::string> out;
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx");
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return out;
  auto again = read::read_xlsx(*bytes, nullptr);
  EXPECT_TRUE(again.has_value());
  if (!again) return out;
  for (std::uint32_t c = 0; c < 3; ++c)
    out.push_back(again->workbook.styles.get(again->workbook.sheets[0]->style_id(0, c)).cell_style);
  return out;
}

TEST(KeptStyles, LookAlikeFormatsUnderDifferentNamedStylesStayApart) {
  const auto in = open_look_alikes();
  const auto& wb = in.workbook;
  const auto& sheet = *wb.sheets[0];
  EXPECT_NE(sheet.style_id(0, 0), sheet.style_id(0, 1));
  EXPECT_EQ(wb.styles.get(sheet.style_id(0, 0)).cell_style, "");
  EXPECT_EQ(wb.styles.get(sheet.style_id(0, 1)).cell_style, "Heading 1");
  const std::string x = saved_styles(wb);
  EXPECT_TRUE(has(x, R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)")) << x;
  EXPECT_TRUE(has(x, R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="1"/>)")) << x;
  EXPECT_EQ(row_cell_styles(wb), (std::vector<std::string>{"", "Heading 1", "Heading 1"}));
}

TEST(KeptStyles, AFormatGivenANamedStyleLinksToIt) {
  auto in = open_look_alikes();
  auto& wb = in.workbook;
  // A new look under the file's style: linked to the style as the file
  // wrote it.
  {
    auto copy = wb;
    Style s = copy.styles.get(copy.sheets[0]->style_id(0, 0));
    s.font.italic = true;
    s.cell_style = "Heading 1";
    copy.sheet_mut(0)->set_style(0, 0, copy.styles.intern(s));
    EXPECT_TRUE(has(saved_styles(copy), R"(<cellStyle name="Heading 1" xfId="1" builtinId="16"/>)"));
    EXPECT_EQ(row_cell_styles(copy), (std::vector<std::string>{"Heading 1", "Heading 1", "Heading 1"}));
  }
  // Named styles written from the model: each format links to its style's
  // new place; a style the workbook does not define (a built-in one given
  // to cells) is written after them with the look of its first format.
  {
    auto copy = wb;
    copy.cell_styles.insert(copy.cell_styles.begin(), {"Mine", Style{}});
    Style s = copy.styles.get(copy.sheets[0]->style_id(0, 0));
    s.cell_style = "Mine";
    copy.sheet_mut(0)->set_style(0, 0, copy.styles.intern(s));
    s.cell_style = "Good";
    s.fill = {quarn_model::style::PatternType::Solid, quarn_model::style::Color::rgb(0xC6EFCE),
              quarn_model::style::Color::automatic()};
    copy.sheet_mut(0)->set_style(0, 2, copy.styles.intern(s));
    const std::string x = saved_styles(copy);
    EXPECT_TRUE(has(x, R"(<cellStyle name="Mine" xfId="1" customBuiltin="1"/>)")) << x;
    EXPECT_TRUE(has(x, R"(<cellStyle name="Heading 1" xfId="2" customBuiltin="1"/>)")) << x;
    EXPECT_TRUE(has(x, R"(<cellStyle name="Good" xfId="3" customBuiltin="1"/>)")) << x;
    EXPECT_EQ(row_cell_styles(copy), (std::vector<std::string>{"Mine", "Heading 1", "Good"}));
    auto again = read::read_xlsx(*write_xlsx_named(copy, XlsxKind::Xlsx, "book.xlsx"), nullptr);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->workbook.cell_styles.size(), 3u);
    Style good = s;
    good.cell_style.clear();
    EXPECT_EQ(again->workbook.cell_styles[2], (std::pair<std::string, Style>{"Good", good}));
  }
  // The same while the file's named styles are kept: they are written from
  // the model then.
  {
    auto copy = wb;
    Style s = copy.styles.get(0);
    s.cell_style = "Good";
    copy.sheet_mut(0)->set_style(0, 0, copy.styles.intern(s));
    const std::string x = saved_styles(copy);
    EXPECT_TRUE(has(x, R"(<cellStyle name="Good" xfId="2" customBuiltin="1"/>)")) << x;
    EXPECT_EQ(row_cell_styles(copy), (std::vector<std::string>{"Good", "Heading 1", "Heading 1"}));
  }
}

// A book whose styles part holds the given tables (between the root's
// tags), one cell per format of the first row after the default one.
read::Imported open_with_styles(std::string_view tables, int formats, std::string_view root_attrs = "",
                                std::string_view ns = testing::kMainNs) {
  std::string row;
  for (int k = 1; k <= formats; ++k) row += fmt::format(R"(<c r="{}1" s="{}"/>)", static_cast<char>('A' + k - 1), k);
  Book b;
  b.sheet("S", fmt::format(R"(<sheetData><row r="1">{}</row></sheetData>)", row));
  b.rel("styles", "styles.xml");
  b.part("xl/styles.xml", fmt::format(R"(<styleSheet xmlns="{}"{}>{}</styleSheet>)", ns, root_attrs, tables));
  return testing::open_book(b);
}

// The saved copy of a workbook, read again.
read::Imported saved_and_read(const quarn_model::workbook::Workbook& wb) {
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx");
  EXPECT_TRUE(bytes.has_value());
  auto again = read::read_xlsx(bytes ? *bytes : std::string(), nullptr);
  EXPECT_TRUE(again.has_value());
  return again ? std::move(*again) : read::Imported{};
}

// The attribute of the saved part's cell format at a position.
std::string xf_attr(const std::string& part, std::size_t position, std::string_view name) {
  auto root = xml::parse(part);
  EXPECT_TRUE(root.has_value());
  if (!root) return {};
  const xml::El* list = root->child("cellXfs");
  if (list == nullptr) return {};
  std::size_t k = 0;
  for (const xml::El& xf : list->kids("xf"))
    if (k++ == position) return std::string(xf.attr(name).value_or(""));
  return {};
}

constexpr std::string_view kTwoFonts =
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)";
constexpr std::string_view kReservedFills =
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)";
constexpr std::string_view kNoBorders = R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)";
constexpr std::string_view kNormal =
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)";
constexpr std::string_view kNormalName = R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)";

// Formats alike in the model that the file wrote differently: bold under
// Normal with and without its apply flag, with a quote prefix, with
// elements of its own, and one like the default format.
constexpr std::string_view kLookAlikeXfs[] = {
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)",
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="0" quotePrefix="1"/>)",
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0"><alignment horizontal="general"/><protection locked="1"/></xf>)",
    R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"/>)",
};

TEST(KeptStyles, LookAlikeFormatsComeBackEachAsTheFileWroteIt) {
  std::string xfs = R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)";
  for (const std::string_view x : kLookAlikeXfs) xfs += x;
  auto in = open_with_styles(
      fmt::format(R"({}{}{}{}<cellXfs count="5">{}</cellXfs>{})", kTwoFonts, kReservedFills, kNoBorders, kNormal, xfs,
                  kNormalName),
      4);
  auto& wb = in.workbook;
  const auto& sheet = *wb.sheets[0];
  for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(sheet.style_id(0, c), c + 1);
  EXPECT_EQ(wb.styles.get(2), wb.styles.get(1));
  EXPECT_EQ(wb.styles.get(4), wb.styles.get(0));
  const std::string x = saved_styles(wb);
  for (const std::string_view piece : kLookAlikeXfs) EXPECT_TRUE(has(x, piece)) << piece << "\nin\n" << x;
  const auto again = saved_and_read(wb);
  ASSERT_FALSE(again.workbook.sheets.empty());
  for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(again.workbook.sheets[0]->style_id(0, c), c + 1);

  // An edit giving a cell a look gets the model's format for it: the first
  // format of that look, or a new one written from the model.
  auto copy = wb;
  EXPECT_EQ(copy.styles.derive(0, [](Style& s) { s.font.bold = true; }), 1u);
  const auto italic = copy.styles.derive(2, [](Style& s) { s.font.italic = true; });
  EXPECT_EQ(italic, 5u);
  copy.sheet_mut(0)->set_style(0, 1, italic);
  const std::string edited = saved_styles(copy);
  EXPECT_EQ(xf_attr(edited, 5, "quotePrefix"), "");
  EXPECT_EQ(xf_attr(edited, 5, "applyFont"), "1");
  const auto back = saved_and_read(copy);
  ASSERT_FALSE(back.workbook.sheets.empty());
  EXPECT_EQ(back.workbook.styles.get(back.workbook.sheets[0]->style_id(0, 1)), copy.styles.get(italic));
}

constexpr std::string_view kChosenXf =
    R"(<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">)"
    R"(<mc:Choice xmlns:e="urn:ext" Requires="e"><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0")"
    R"( applyAlignment="1" e:applyExtension="1"><alignment horizontal="center"/><e:parashape e:lineSpacing="75"/></xf>)"
    R"(</mc:Choice><mc:Fallback><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyAlignment="1">)"
    R"(<alignment horizontal="center"/></xf></mc:Fallback></mc:AlternateContent>)";

TEST(KeptStyles, AFormatChosenThroughMarkupCompatibilityComesBackWhole) {
  auto in = open_with_styles(
      fmt::format(R"({}{}{}{}<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>{})"
                  R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>{})",
                  kTwoFonts, kReservedFills, kNoBorders, kNormal, kChosenXf, kNormalName),
      2);
  auto& wb = in.workbook;
  const Style chosen = wb.styles.get(wb.sheets[0]->style_id(0, 0));
  EXPECT_EQ(chosen.align.h, quarn_model::style::HAlign::Center);
  EXPECT_TRUE(chosen.font.bold);
  EXPECT_TRUE(has(saved_styles(wb), kChosenXf)) << saved_styles(wb);
  // Named styles written from the model can move what its link names: the
  // format is written from the model as its fallback reads.
  auto copy = wb;
  copy.cell_styles.emplace_back("Mine", Style{});
  const std::string x = saved_styles(copy);
  EXPECT_FALSE(has(x, "AlternateContent")) << x;
  const auto back = saved_and_read(copy);
  ASSERT_FALSE(back.workbook.sheets.empty());
  EXPECT_EQ(back.workbook.styles.get(back.workbook.sheets[0]->style_id(0, 0)), chosen);
  EXPECT_EQ(back.workbook.styles.get(back.workbook.sheets[0]->style_id(0, 1)), wb.styles.get(2));
}

TEST(KeptStyles, FillsKeepTheirPlacesWhereTheReservedOnesAreNot) {
  // Fills 0 and 1 are not the reserved ones; the formats name fills 0 and 2.
  constexpr std::string_view kFills =
      R"(<fills count="3"><fill><patternFill patternType="solid"><fgColor rgb="FF000000"/></patternFill></fill>)"
      R"(<fill><patternFill patternType="lightGray"/></fill>)"
      R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/><bgColor indexed="64"/></patternFill></fill></fills>)";
  constexpr std::string_view kFlaggedStyleXfs =
      R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyFont="1"/></cellStyleXfs>)";
  auto in = open_with_styles(
      fmt::format(R"({}{}{}{}<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
                  R"(<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/></cellXfs>{})",
                  kTwoFonts, kFills, kNoBorders, kFlaggedStyleXfs, kNormalName),
      1);
  auto& wb = in.workbook;
  const std::string x = saved_styles(wb);
  EXPECT_TRUE(has(x, kFills)) << x;
  EXPECT_TRUE(has(x, kFlaggedStyleXfs)) << x;
  EXPECT_EQ(xf_attr(x, 1, "fillId"), "2");
  // Formats an edit makes with no fill or the file's second fill are not
  // pointed at the reserved places.
  auto copy = wb;
  const auto none = copy.styles.derive(1, [](Style& s) { s.fill = {}; });
  const auto gray = copy.styles.derive(1, [&](Style& s) { s.fill = wb.kept_styles->fills[1].value; });
  ASSERT_EQ(none, 2u);
  ASSERT_EQ(gray, 3u);
  copy.sheet_mut(0)->set_style(0, 1, none);
  copy.sheet_mut(0)->set_style(0, 2, gray);
  const std::string edited = saved_styles(copy);
  EXPECT_TRUE(has(edited, kFills.substr(kFills.find("<fill>"), kFills.rfind("</fills>") - kFills.find("<fill>"))))
      << edited;
  EXPECT_EQ(xf_attr(edited, 2, "fillId"), "3");
  EXPECT_EQ(xf_attr(edited, 3, "fillId"), "4");
  const auto back = saved_and_read(copy);
  ASSERT_FALSE(back.workbook.sheets.empty());
  for (std::uint32_t c = 0; c < 3; ++c)
    EXPECT_EQ(back.workbook.styles.get(back.workbook.sheets[0]->style_id(0, c)),
              copy.styles.get(copy.sheets[0]->style_id(0, c)));
}

TEST(KeptStyles, APreReleasePartKeepsWhatTheFormatHolds) {
  constexpr std::string_view kBetaNs = "http://schemas.microsoft.com/office/excel/2006/2";
  constexpr std::string_view kXf = R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyFont="1"/>)";
  constexpr std::string_view kDefaults = R"(defaultTableStyle="TableStyleMedium9" defaultPivotStyle="PivotTableStyle1")";
  constexpr std::string_view kPicked = R"(<mruColors><color rgb="FF00B050"/></mruColors>)";
  auto in = open_with_styles(
      fmt::format(R"({}{}{}{}<cellXfs count="1">{}</cellXfs>{}<dxfs count="0"/><tableStyles count="0" {}/>)"
                  R"(<colors><themeColors><rgbColor rgb="FFFFFFFF"/></themeColors>{}</colors>)",
                  kTwoFonts, kReservedFills, kNoBorders, kNormal, kXf, kNormalName, kDefaults, kPicked),
      0, R"( xml:space="preserve")", kBetaNs);
  const std::string x = saved_styles(in.workbook);
  EXPECT_TRUE(has(x, kXf)) << x;
  EXPECT_TRUE(has(x, kDefaults)) << x;
  EXPECT_TRUE(has(x, fmt::format("<colors>{}</colors>", kPicked))) << x;
  EXPECT_FALSE(has(x, "themeColors")) << x;
  EXPECT_FALSE(has(x, kBetaNs)) << x;
  EXPECT_FALSE(has(x, "xml:space")) << x;
}

}  // namespace
}  // namespace kept_styles_test
}  // namespace quarn_xlsx
