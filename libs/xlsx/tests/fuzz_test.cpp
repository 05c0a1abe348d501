// Mutated packages and XML texts: every outcome is a result or an IoError,
// never a crash, under the sanitizers. Fixed seed, bounded work.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xlsx/parts/feature_bags.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/container/package.h"
#include "xlsx/parts/styles.h"
#include "xlsx/parts/theme.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace fuzz_test {
namespace {

// The seed is well formed and mixes entities, a character reference, an inline string, a comment
// and a CDATA section, so small edits land in different branches of the XML parser.
constexpr std::string_view kSheet =
    "<?xml version=\"1.0\"?><worksheet xmlns=\"m\" xmlns:r=\"r\"><sheetData>"
    "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>SUM(A1:A3)&amp;\"x\"</f><v>3</v></c></row>"
    "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&#65;&lt;</t></is></c></row>"
    "</sheetData><!-- note --><![CDATA[<x>]]></worksheet>";

constexpr std::string_view kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts><fonts><font><b/><sz val=\"9\"/>"
    "<color theme=\"3\" tint=\"0.5\"/><name val=\"Arial\"/></font></fonts><fills><fill><patternFill patternType=\"solid\">"
    "<fgColor indexed=\"10\"/></patternFill></fill></fills><borders><border><left style=\"thin\"><color rgb=\"FF00FF00\"/>"
    "</left></border></borders><cellXfs><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment "
    "horizontal=\"center\" textRotation=\"120\"/></xf></cellXfs><dxfs><dxf><font><i val=\"0\"/></font></dxf></dxfs>"
    "</styleSheet>";

// Applies one to four random edits to a copy of the text. The loop stops early once the text is
// empty, because the position is drawn modulo its size and a size of 0 would divide by zero.
std::string mutate(std::string s, std::mt19937& rng) {
  static constexpr std::string_view kBytes = "<>&;/\"'=!?[]-x\0\xFF\xC3\r\n#";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits && !s.empty(); ++k) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[at] = kBytes[rng() % kBytes.size()]; break;
      case 1: s[at] = static_cast<char>(rng() & 0xFF); break;
      case 2: s.erase(at, 1 + rng() % 8); break;
      // Copies a slice of 1 to 16 bytes to another place, which can duplicate tags or attributes.
      // substr makes its own string first, so the source does not shift during the insert.
      case 3: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
      // Cuts the text at the position; a position of 0 leaves it empty and ends the loop.
      case 4: s.resize(at); break;
    }
  }
  return s;
}

// Feeds one element to the readers whatever its name, so they also meet elements they were not
// written for. The results are dropped, since what counts is that the calls return.
void exercise(const xml::El& root) {
  (void)styles::read_styles(root, {true, false}, "Calibri");
  (void)theme::read_theme(root);
  (void)feature_bags::checkbox_complements(root);
  for (const xml::El& c : root.children) {
    (void)styles::read_xf(c, {}, {}, {}, {}, {true});
    (void)styles::read_dxf(c, styles::default_palette(), {});
    (void)fmla::from_file(c.text);
  }
}

TEST(Fuzz, MutatedXmlTexts) {
  std::mt19937 rng(20240917);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = mutate(std::string(round % 2 ? kSheet : kStyles), rng);
    std::size_t rows = 0;
    auto sink = [&](xml::El&& row) {
      ++rows;
      exercise(row);
      return xml::Ok();
    };
    // Elements named "row" go to the sink, and what remains is checked through the returned root.
    // A text that fails to parse must report the Xml kind, even if the sink was already called.
    auto root = xml::parse_streaming(text, {"row"}, sink);
    if (root) exercise(*root);
    else EXPECT_EQ(root.error().kind(), IoError::Kind::Xml);
  }
}

TEST(Fuzz, MutatedPackages) {
  write::Out out;
  out.part("xl/workbook.xml", "w", std::string(kSheet));
  out.part("xl/styles.xml", "s", std::string(kStyles));
  out.part("_rels/.rels", std::nullopt,
           "<Relationships><Relationship Id=\"rId1\" Type=\"a/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>");
  const auto good = write::assemble(out);
  ASSERT_TRUE(good.has_value());
  std::mt19937 rng(7);
  int opened = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string bytes = mutate(*good, rng);
    auto pkg = Package::open(bytes);
    if (!pkg) {
      // Damage to the container may surface as one of these two kinds and no other.
      EXPECT_TRUE(pkg.error().kind() == IoError::Kind::Zip || pkg.error().kind() == IoError::Kind::TooLarge);
      continue;
    }
    ++opened;
    for (std::string_view name : {"xl/workbook.xml", "xl/styles.xml", "[Content_Types].xml"}) {
      auto el = pkg->read_xml(name);
      // The result has two layers: the read can fail, or succeed without an element.
      if (el && *el) exercise(**el);
    }
    (void)pkg->rels("");
  }
  // Without this the test would also pass if each mutated package were rejected at the door and
  // the readers never ran.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace fuzz_test
}  // namespace quarn_xlsx
