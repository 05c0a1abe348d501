// Kept package content end to end: packages built here are read, the kept
// records checked, and the saved package checked part by part.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/document.h"
#include "xlsx/container/package.h"
#include "xlsx/passthrough/chart_sheets.h"
#include "xlsx/parts/kept_out.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/read.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/container/sniff.h"
#include "xlsx/parts/theme.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "book_support.h"
#include "kept_support.h"

namespace quarn_xlsx {
namespace kept_package_test {
namespace {

using quarn_model::Preserved;
using quarn_model::PreservedPart;
using quarn_model::PreservedRel;
using quarn_model::workbook::Workbook;
using testing::Book;
using testing::rels_xml;

constexpr std::string_view kVml = "application/vnd.openxmlformats-officedocument.vmlDrawing";
constexpr std::string_view kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// A content types part: Defaults for the usual extensions, and overrides.
std::string types(const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
  // BIN is in capitals while the printer settings parts end in .bin, so those parts get a type
  // only when extensions are compared without regard to letter case. Extensions with no Default
  // here, such as png and dat, have no type unless an override names the part. The "no content
  // type" case below depends on that.
  std::string x =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="BIN" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings"/>)"
      R"(<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>)";
  // Names and types go into the attributes unescaped, so callers pass text free of quotes,
  // ampersands and angle brackets. The part name is given in its absolute form, with the leading
  // slash, as in "/xl/media/image1.png".
  for (const auto& [name, type] : overrides)
    x += fmt::format(R"(<Override PartName="{}" ContentType="{}"/>)", name, type);
  return x + "</Types>";
}

// Fixtures start from this book when they need content types of their own, because kept parts are
// judged by the type the package declares for them. A fixture that adds an override later has to
// replace the text of the whole part, as placeholder_book does.
Book typed_book(const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
  Book b;
  b.part("[Content_Types].xml", types(overrides));
  return b;
}

// The comparison is with the whole warning, so a changed word in a message fails the tests that
// name it. Cases where the end of the message comes from the XML parser search the list with
// starts_with instead.
bool has_warning(const read::Imported& r, std::string_view text) {
  const auto& w = r.report.warnings();
  return std::find(w.begin(), w.end(), text) != w.end();
}

// A failed write is recorded as a test failure and gives an empty string, so the caller runs on
// with no bytes. The error message is taken only when there is an error, since the result holds
// one or the other.
std::string save(const Workbook& wb) {
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "out.xlsx");
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
  return bytes ? *bytes : std::string();
}

// A saved package, checked to validate.
kept_support::Entries saved(const Workbook& wb) {
  // Comparing the faults with an empty list, rather than asking whether there are some, prints
  // them when the check fails. EXPECT is needed in these helpers because a gtest ASSERT returns
  // without a value and compiles only in functions that return void.
  kept_support::Entries e = kept_support::entries_of(save(wb));
  EXPECT_EQ(kept_support::package_faults(e), std::vector<std::string>());
  return e;
}

// The part a relationship of `owner` with that id leads to.
std::string target_of(const kept_support::Entries& e, std::string_view owner, std::string_view id) {
  // Returns an empty name when the owner has no relationships part, when that part does not parse,
  // or when no relationship has the id. Targets are resolved against the owner's own directory:
  // for owner "xl/workbook.xml", the target "../customXml/item1.xml" gives "customXml/item1.xml".
  const std::string* rels = e.find(package::rels_name(owner));
  if (!rels) return "";
  auto root = xml::parse(*rels);
  if (!root) return "";
  for (const xml::El& r : root->kids("Relationship"))
    if (r.attr("Id") == std::optional<std::string_view>(id))
      return package::resolve(package::split_dir(owner).first, r.attr("Target").value_or(""));
  return "";
}

// Whether some part of the package holds exactly these bytes (kept parts
// outside the known locations are renamed).
bool has_bytes(const kept_support::Entries& e, std::string_view bytes) {
  // Whole contents are compared, not a piece of them, so a part that was changed in any byte does
  // not count. Tests that use this with an expected false need contents no other part of the saved
  // package shares.
  return std::any_of(e.by_key.begin(), e.by_key.end(), [&](const auto& kv) { return kv.second == bytes; });
}

// The first value of `attr` in the element `tag` of a text.
std::string attr_in(std::string_view text, std::string_view tag, std::string_view attr) {
  // The tag is matched as a prefix. A caller adds a space to rule out longer names: "control "
  // passes over "<controls>", and "legacyDrawing " passes over "<legacyDrawingHF". The attribute
  // search starts at the "<" again, so the space that ended the tag can still serve as the one
  // before the attribute.
  const std::size_t at = text.find(fmt::format("<{}", tag));
  if (at == std::string_view::npos) return "";
  const std::string key = fmt::format(" {}=\"", attr);
  // The end of the start tag bounds the search. Without it an element lacking the attribute would
  // report the value of a later element that has it. An attribute that is absent gives an empty
  // string, the same as one that is present and empty.
  const std::size_t end = text.find('>', at);
  const std::size_t a = text.find(key, at);
  if (a == std::string_view::npos || a > end) return "";
  const std::size_t v = a + key.size();
  // The value is cut from the raw text up to the next double quote, so entities such as &amp; stay
  // as written and values in single quotes are not found.
  return std::string(text.substr(v, text.find('"', v) - v));
}

// ---- workbook level ----

TEST(KeptWorkbook, PackageAndWorkbookContentKeptAndWrittenBack) {
  Book b = typed_book();
  b.sheet("Data", "<sheetData/>");
  // The package relationships are written by hand to add the custom properties. Of the two, only
  // that one ends up in the record's package_rels, as the writer makes the relationship to the
  // workbook itself.
  b.part("_rels/.rels", rels_xml({{"rId1", "officeDocument", "xl/workbook.xml"},
                                  {"rId2", "custom-properties", "docProps/custom.xml"}}));
  b.part("docProps/custom.xml", "<Properties><property name=\"p\"/></Properties>");
  // Targets of workbook relationships are relative to xl/, so a part at the top of the package
  // needs the leading "../".
  b.rel("customXml", "../customXml/item1.xml");
  b.rel("customXml", "../customXml/item2.xml");
  b.part("customXml/item1.xml", "<one/>");
  b.part("customXml/item2.xml", "<two/>");
  // Both items share one properties part, which is kept once.
  b.part("customXml/_rels/item1.xml.rels", rels_xml({{"rId1", "customXmlProps", "itemProps1.xml"}}));
  b.part("customXml/_rels/item2.xml.rels", rels_xml({{"rId1", "customXmlProps", "itemProps1.xml"}}));
  b.part("customXml/itemProps1.xml", "<props/>");
  b.rel("connections", "connections.xml");
  b.part("xl/connections.xml", "<connections/>");
  // The id is kept because the externalReference element below has to name the same relationship.
  // The path from that element to the link part is what the saved file is checked for.
  const std::string link = b.rel("externalLink", "externalLinks/externalLink1.xml");
  b.part("xl/externalLinks/externalLink1.xml", "<externalLink/>");
  // The last field marks the target as external. Such a target is carried as text and not looked
  // up in the package, so the missing other.xlsx does not make the link a damaged one.
  b.part("xl/externalLinks/_rels/externalLink1.xml.rels",
         rels_xml({{"rId1", "externalLinkPath", "file:///C:/other.xlsx", true}}));
  // The extra attribute is there to be lost: the kept element has the other three attributes and
  // not this one. The text is not passed through fmt, so the braces of the code name are single
  // here and doubled in the extension uri below.
  b.wb_before = R"(<fileVersion appName="xl" lastEdited="7" extra="1" codeName="{ABC}"/>)";
  b.wb_extra = fmt::format(
      R"(<externalReferences><externalReference r:id="{}"/></externalReferences>)"
      R"(<extLst><ext uri="{{b58b0392-4f1f-4190-bb64-5df3571dce5f}}" xmlns:xcalcf="urn:x"><xcalcf:calcFeatures>)"
      R"(<xcalcf:feature name="microsoft.com:RD"/></xcalcf:calcFeatures></ext></extLst>)",
      link);
  auto r = testing::open_book(b);
  // The record is a pointer that is empty when nothing was kept, so it has to be asserted before
  // the reference is taken.
  ASSERT_TRUE(r.workbook.preserved);
  const Preserved& rec = *r.workbook.preserved;
  EXPECT_EQ(rec.package_rels.size(), 1u);
  // The four are the two custom XML items, the connections and the external link. The worksheet's
  // relationship is not among them, because the writer makes a new one for each sheet it writes.
  EXPECT_EQ(rec.rels.size(), 4u);
  std::vector<std::string> parts;
  for (const PreservedPart& p : rec.parts) parts.push_back(p.name);
  // The order shows how the parts are gathered: each relationship is followed down to its end
  // before the next is taken. So itemProps1.xml comes straight after item1.xml, and when item2.xml
  // leads to it again it is not listed twice.
  EXPECT_EQ(parts, (std::vector<std::string>{"docProps/custom.xml", "customXml/item1.xml", "customXml/itemProps1.xml",
                                             "customXml/item2.xml", "xl/connections.xml",
                                             "xl/externalLinks/externalLink1.xml"}));
  ASSERT_EQ(rec.elements.size(), 3u);
  // The index is part of the check, so a change to the order in which elements are recorded fails
  // here even if the same three are kept.
  EXPECT_EQ(rec.elements[1].xml, R"(<fileVersion appName="xl" lastEdited="7" codeName="{ABC}"/>)");
  EXPECT_TRUE(has_warning(r, "links to external workbooks were kept; they are not followed or refreshed"));
  // What hangs from the workbook or the package belongs to the workbook's record. A sheet has a
  // record only for content of its own, and this one has none.
  for (const auto& s : r.workbook.sheets) EXPECT_FALSE(s->preserved);

  const auto e = saved(r.workbook);
  // The parts can be looked up by their old names because all of them lie in places whose names
  // the writer leaves alone. Parts elsewhere are renamed when claimed, and tests with such parts
  // search by content through has_bytes.
  for (const PreservedPart& p : rec.parts) {
    ASSERT_TRUE(e.find(p.name)) << p.name;
    EXPECT_EQ(*e.find(p.name), p.bytes()) << p.name;
  }
  const std::string& book = *e.find("xl/workbook.xml");
  EXPECT_NE(book.find(R"(<fileVersion appName="xl" lastEdited="7" codeName="{ABC}"/>)"), std::string::npos);
  // The kept fileVersion takes the place of the writer's own rather than standing beside it, so
  // the application name the writer would give must be gone.
  EXPECT_EQ(book.find("appName=\"quarn\""), std::string::npos);
  EXPECT_NE(book.find(R"(<xcalcf:feature name="microsoft.com:RD"/>)"), std::string::npos);
  // The kept workbook relationships come first; the link's id is renewed.
  EXPECT_EQ(target_of(e, "xl/workbook.xml", "rId1"), "customXml/item1.xml");
  const std::string ref = attr_in(book, "externalReference ", "r:id");
  // The reference is followed from the id in the saved text to the part, so the check holds
  // whatever number the writer gives the relationship.
  EXPECT_EQ(target_of(e, "xl/workbook.xml", ref), "xl/externalLinks/externalLink1.xml");
  EXPECT_NE(e.find("xl/externalLinks/_rels/externalLink1.xml.rels")->find("file:///C:/other.xlsx"), std::string::npos);
  EXPECT_NE(e.find("_rels/.rels")->find("docProps/custom.xml"), std::string::npos);
}

// The counterpart of the test above: content the model holds in full leaves no record at all,
// neither on the workbook nor on the sheet, and the writer then puts in its own fileVersion.
TEST(KeptWorkbook, NothingUnmodelledKeepsNothing) {
  Book b = typed_book();
  b.sheet("Data", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>");
  auto r = testing::open_book(b);
  EXPECT_FALSE(r.workbook.preserved);
  EXPECT_FALSE(r.workbook.sheets[0]->preserved);
  const auto e = saved(r.workbook);
  EXPECT_NE(e.find("xl/workbook.xml")->find(R"(<fileVersion appName="quarn"/>)"), std::string::npos);
}

TEST(KeptWorkbook, ThemeVersionPrivacyAndWindowWrittenBackAsNumbers) {
  struct Case {
    std::string before;
    std::vector<std::string> written, absent;
  };
  // In the first case the two workbookPr attributes come back in the writer's order, not the
  // file's. In the second, 9999999999 is beyond a signed 32-bit number, whose largest value is
  // 2147483647, and a width may not be negative although a position of -120 may. The spaces around
  // 700 are trimmed. The activeTab attribute is written in both cases, even though the second file
  // has none.
  const Case cases[] = {
      {R"(<workbookPr filterPrivacy="1" defaultThemeVersion="164011"/><bookViews><workbookView xWindow="-120" yWindow="-120" windowWidth="29040" windowHeight="15840" activeTab="0"/></bookViews>)",
       {R"(<workbookPr defaultThemeVersion="164011" filterPrivacy="1"/>)",
        R"(<workbookView xWindow="-120" yWindow="-120" windowWidth="29040" windowHeight="15840" activeTab="0"/>)"},
       {}},
      // What is not a number of its type is left out, and so is privacy off.
      {R"(<workbookPr filterPrivacy="0" defaultThemeVersion="x"/><bookViews><workbookView xWindow="9999999999" windowWidth="-5" windowHeight=" 700 "/></bookViews>)",
       {R"(<workbookPr/>)", R"(<workbookView windowHeight="700" activeTab="0"/>)"},
       {"filterPrivacy", "xWindow", "windowWidth"}},
  };
  for (const Case& c : cases) {
    Book b = typed_book();
    b.sheet("Data", "<sheetData/>");
    b.wb_before = c.before;
    auto r = testing::open_book(b);
    const auto e = saved(r.workbook);
    const std::string& book = *e.find("xl/workbook.xml");
    for (const std::string& w : c.written) EXPECT_NE(book.find(w), std::string::npos) << w << "\n" << book;
    for (const std::string& a : c.absent) EXPECT_EQ(book.find(a), std::string::npos) << a << "\n" << book;
  }
}

// One custom XML item whose part tree is damaged in some way.
struct BadTree {
  std::string what;
  std::string target;  // of the workbook relationship, from xl/
  // Part names with their contents, added to the book as they stand. Names of relationships parts
  // are included, so a case can give a part broken relationships or none.
  std::vector<std::pair<std::string, std::string>> parts;
  // When set, the text is compared with the start of a warning, so a case may stop where the
  // parser's own message begins.
  std::string warning;  // empty: kept
  // Parts that the item's tree alone should leave in the record. The connections part that the
  // test adds to every case is counted on top of this number.
  std::size_t kept_parts = 0;
};

// All n relationships lead to the same part under different ids, so the count of relationships can
// pass its limit while the number of parts stays at two.
std::string many_rels(int n) {
  std::vector<testing::RelSpec> rels;
  for (int i = 1; i <= n; ++i) rels.push_back({fmt::format("rId{}", i), "customXmlProps", "p.xml"});
  return rels_xml(rels);
}

// Makes parts c0 to c(n-1), each leading to the next, with the last one having no relationships.
// For example chain(3) gives three parts and two relationships parts, which is two steps from c0
// to c2.
std::vector<std::pair<std::string, std::string>> chain(int parts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < parts; ++i) {
    out.emplace_back(fmt::format("customXml/c{}.xml", i), "<c/>");
    if (i + 1 < parts)
      out.emplace_back(fmt::format("customXml/_rels/c{}.xml.rels", i),
                       rels_xml({{"rId1", "customXmlProps", fmt::format("c{}.xml", i + 1)}}));
  }
  return out;
}

TEST(KeptWorkbook, DamagedPartTreesAreDroppedAlone) {
  // The limits are tested on both sides. 10,000 relationships are read and 10,001 drop the item.
  // chain(17) takes 16 steps and is kept with 17 parts, while chain(18) takes 17 steps and is
  // dropped. A loop is no damage: item1 and p lead to each other, p also to itself, and both are
  // kept once. An external target adds no part, so that case keeps one.
  const std::vector<BadTree> cases = {
      {"refers to a part the writer produces",
       "../customXml/item1.xml",
       {{"customXml/item1.xml", "<i/>"},
        {"customXml/_rels/item1.xml.rels", rels_xml({{"rId1", "worksheet", "../xl/worksheets/sheet1.xml"}})}},
       "customXml part customXml/item1.xml was dropped: it refers to worksheet"},
      {"missing part", "../customXml/none.xml", {}, "customXml part customXml/none.xml was dropped: customXml/none.xml is missing"},
      {"no content type",
       "../customXml/item1.dat",
       {{"customXml/item1.dat", "x"}},
       "customXml part customXml/item1.dat was dropped: customXml/item1.dat has no content type"},
      {"relationship loop",
       "../customXml/item1.xml",
       {{"customXml/item1.xml", "<i/>"},
        {"customXml/_rels/item1.xml.rels", rels_xml({{"rId1", "customXmlProps", "p.xml"}})},
        {"customXml/p.xml", "<p/>"},
        {"customXml/_rels/p.xml.rels", rels_xml({{"rId1", "customXml", "item1.xml"}, {"rId2", "x", "p.xml"}})}},
       "",
       2},
      {"external target",
       "../customXml/item1.xml",
       {{"customXml/item1.xml", "<i/>"},
        {"customXml/_rels/item1.xml.rels", rels_xml({{"rId1", "hyperlink", "https://example.com/none", true}})}},
       "",
       1},
      {"too many relationships",
       "../customXml/item1.xml",
       {{"customXml/item1.xml", "<i/>"}, {"customXml/p.xml", "<p/>"}, {"customXml/_rels/item1.xml.rels", many_rels(10'001)}},
       "customXml part customXml/item1.xml was dropped: customXml/_rels/item1.xml.rels: too many relationships"},
      {"10,000 relationships are read",
       "../customXml/item1.xml",
       {{"customXml/item1.xml", "<i/>"}, {"customXml/p.xml", "<p/>"}, {"customXml/_rels/item1.xml.rels", many_rels(10'000)}},
       "",
       2},
      {"16 levels deep", "../customXml/c0.xml", chain(17), "", 17},
      {"17 levels deep", "../customXml/c0.xml", chain(18),
       "customXml part customXml/c0.xml was dropped: its relationships are nested too deeply"},
      {"damaged relationships part",
       "../customXml/item1.xml",
       {{"customXml/item1.xml", "<i/>"}, {"customXml/_rels/item1.xml.rels", "<Relationships"}},
       "customXml part customXml/item1.xml was dropped: customXml/_rels/item1.xml.rels: "},
  };
  for (const BadTree& c : cases) {
    SCOPED_TRACE(c.what);
    // A new book for each case keeps the relationship ids and parts of one case out of the next.
    Book b = typed_book();
    b.sheet("Data", "<sheetData/>");
    b.rel("customXml", c.target);
    b.rel("connections", "connections.xml");  // kept whatever happens to the item
    b.part("xl/connections.xml", "<connections/>");
    for (const auto& [name, content] : c.parts) b.part(name, content);
    auto r = testing::open_book(b);
    ASSERT_TRUE(r.workbook.preserved);
    const Preserved& rec = *r.workbook.preserved;
    // The one added is the connections part. For a dropped item kept_parts is 0, so parts that
    // were already read before the damage was met, such as the upper levels of the deep chain,
    // must not be left in the record.
    EXPECT_EQ(rec.parts.size(), c.kept_parts + 1);
    // The relationship goes along with its tree. Two are left when the item is kept, and only that
    // of the connections when it is not.
    EXPECT_EQ(rec.rels.size(), c.warning.empty() ? 2u : 1u);
    if (!c.warning.empty()) {
      const auto& w = r.report.warnings();
      EXPECT_TRUE(std::any_of(w.begin(), w.end(), [&](const std::string& s) { return s.starts_with(c.warning); }))
          << fmt::format("{}", fmt::join(w, "\n"));
    }
    // Saving goes through the package check as well, so a relationship left pointing at a dropped
    // part would be found here.
    const auto e = saved(r.workbook);
    EXPECT_TRUE(e.find("xl/connections.xml"));
  }
}

TEST(KeptWorkbook, PartNamesDifferingOnlyInCaseAreOnePart) {
  Book b = typed_book();
  b.sheet("Data", "<sheetData/>");
  b.rel("customXml", "../customXml/item1.xml");
  // The target names the same part in other letters. Both relationships are kept, as each has its
  // own id that something could refer to, but they lead to a single part under the name the first
  // one gave.
  b.rel("customXml", "../CUSTOMXML/Item1.XML");
  b.part("customXml/item1.xml", "<i/>");
  auto r = testing::open_book(b);
  ASSERT_TRUE(r.workbook.preserved);
  EXPECT_EQ(r.workbook.preserved->parts.size(), 1u);
  EXPECT_EQ(r.workbook.preserved->rels.size(), 2u);
  const auto e = saved(r.workbook);
  EXPECT_EQ(target_of(e, "xl/workbook.xml", "rId1"), "customXml/item1.xml");
  EXPECT_EQ(target_of(e, "xl/workbook.xml", "rId2"), "customXml/item1.xml");

  // Written from a list that holds both forms, the part is written once.
  Workbook wb;
  write::Out out;
  // The second entry differs in letter case, in its leading slash, in type and in content, yet
  // names the same part. Which of the two contents is written is not checked, only that there is
  // one.
  const std::vector<PreservedPart> twice = {
      {"customXml/a.xml", "application/xml", {}, std::make_shared<const std::string>("<first/>")},
      {"/CUSTOMXML/A.XML", "text/plain", {}, std::make_shared<const std::string>("<second/>")}};
  // The result gives the written name for each kept part, which part_rels_xml and attach later
  // need to point relationships at the right place. The two spellings share one entry.
  const auto names = passthrough::write::write_parts(out, twice);
  EXPECT_EQ(names.size(), 1u);
  std::size_t written = 0;
  // Names are lowered before comparing, so a second copy written under the other spelling would be
  // counted too.
  for (const auto& p : out.parts) written += quarn_core::unicode::ascii_lower(p.first) == "customxml/a.xml";
  EXPECT_EQ(written, 1u);
}

// The package counts as Strict because of the type of its main relationship, which lies under
// purl.oclc.org instead of schemas.openxmlformats.org. That is why the package relationships are
// spelled out in full here. The custom XML item is sound in itself and would be kept in an
// ordinary package.
TEST(KeptWorkbook, StrictPackageKeepsNothing) {
  Book b = typed_book();
  b.sheet("Data", "<sheetData/>");
  b.part("_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  b.rel("customXml", "../customXml/item1.xml");
  b.part("customXml/item1.xml", "<i/>");
  auto r = read::read_xlsx(b.zip(), nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->workbook.preserved);
  EXPECT_TRUE(has_warning(
      *r, "unmodelled content of a Strict Open XML workbook (custom XML, links, controls…) is not kept on save"));
}

TEST(KeptWorkbook, ExternalLinksAllOrNothing) {
  Book b = typed_book();
  b.sheet("Data", "<sheetData/>");
  const std::string one = b.rel("externalLink", "externalLinks/externalLink1.xml");
  b.part("xl/externalLinks/externalLink1.xml", "<externalLink/>");
  // The first reference is good and the second names a relationship that does not exist. Formulas
  // refer to external workbooks by their place in this list, as in [1]Prices!A1, so leaving out
  // one entry would make later numbers mean another workbook. The good link is therefore dropped
  // as well.
  b.wb_extra = fmt::format(
      R"(<externalReferences><externalReference r:id="{}"/><externalReference r:id="rId99"/></externalReferences>)",
      one);
  auto r = testing::open_book(b);
  // With the links gone there is nothing else to keep, so the workbook has no record, not an empty
  // one.
  EXPECT_FALSE(r.workbook.preserved);
  EXPECT_TRUE(has_warning(r, "links to external workbooks were dropped: a link has no part"));
  const auto e = saved(r.workbook);
  EXPECT_EQ(e.find("xl/workbook.xml")->find("externalReferences"), std::string::npos);
}

// A theme whose background fills hold pictures: our theme writer has no
// place for them, so the part is kept as it came while the workbook's theme
// is still the one it holds.
TEST(KeptTheme, TheThemeStaysWhileItIsTheWorkbooksTheme) {
  Book b = typed_book({{"/xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
                       {"/xl/media/image1.png", "image/png"}});
  b.sheet("S", "<sheetData/>");
  b.rel("theme", "theme/theme1.xml");
  // A name and a colour of its own tell this theme apart from a default one, so the equality after
  // reading shows that the part was really read.
  quarn_model::style::Theme own;
  own.name = "Pictured";
  own.colors[4] = 0x123456;
  // The text comes from the theme writer itself. An unchanged saved theme would thus look the same
  // whether it was kept or written anew, and it is the picture bytes that show the part was kept
  // with its relationships.
  const std::string theme = theme::write_theme(own);
  const std::string picture = "\x89PNG\r\n\x1a\nthe background";
  b.part("xl/theme/theme1.xml", theme);
  b.part("xl/theme/_rels/theme1.xml.rels", rels_xml({{"rId1", "image", "../media/image1.png"}}));
  b.part("xl/media/image1.png", picture);
  auto r = testing::open_book(b);
  EXPECT_EQ(r.workbook.theme, own);

  // The theme relationships of a saved workbook, and their parts.
  const auto themes = [](const kept_support::Entries& e) {
    // Relationships are picked by the end of their type and not by part name, as a kept theme may
    // be written under another name. The list would have two entries if the kept theme and a new
    // one were both attached.
    std::vector<std::string> out;
    auto root = xml::parse(*e.find("xl/_rels/workbook.xml.rels"));
    for (const xml::El& rel : root->children)
      if (rel.attr("Type").value_or("").ends_with("/theme"))
        out.push_back(package::resolve("xl", rel.attr("Target").value_or("")));
    return out;
  };
  auto e = saved(r.workbook);
  auto names = themes(e);
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(e.find(names[0]));
  EXPECT_EQ(*e.find(names[0]), theme);
  EXPECT_TRUE(has_bytes(e, picture));
  // The saved package is read once more, so that the kept part is shown to give the same theme
  // through the reader and not just the same bytes.
  auto again = read::read_xlsx(save(r.workbook), nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->workbook.theme, own);

  // A changed theme is written as the workbook holds it, without the old
  // part and its pictures.
  Workbook wb = r.workbook;
  // The copy still carries the record of the old theme. The choice is made on saving, by whether
  // the workbook's theme is still the one the kept part holds, so a change to one colour is enough
  // to leave out the part and its picture.
  wb.theme.colors[4] = 0xABCDEF;
  e = saved(wb);
  names = themes(e);
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(e.find(names[0]));
  EXPECT_NE(*e.find(names[0]), theme);
  EXPECT_FALSE(has_bytes(e, picture));
  again = read::read_xlsx(save(wb), nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->workbook.theme, wb.theme);

  // A theme without pictures of its own is kept too: the line widths of its
  // format scheme, which charts and shapes draw with, and its system
  // colours are not in the model's theme.
  Book plain = b;
  // Without its relationships part the theme refers to nothing. The picture may stay in the
  // package, since nothing leads to it any more.
  plain.parts.erase(std::remove_if(plain.parts.begin(), plain.parts.end(),
                                   [](const auto& p) { return p.first == "xl/theme/_rels/theme1.xml.rels"; }),
                    plain.parts.end());
  std::string styled = theme;
  // Two edits that the model's theme cannot show: a line width in the format scheme, and a system
  // colour whose last value is the 000000 it replaces. The theme read is therefore still equal to
  // own, and only the bytes can tell the kept part from a newly written one.
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{R"(w="6350")", R"(w="28575")"},
                          {R"(<a:dk1><a:srgbClr val="000000"/>)", R"(<a:dk1><a:sysClr val="windowText" lastClr="000000"/>)"}}) {
    const std::size_t at = styled.find(from);
    // The edits depend on the exact text the theme writer produces. If that text changes, this
    // stops the test instead of letting it go on with an unedited theme that would prove nothing.
    ASSERT_NE(at, std::string::npos) << from;
    styled.replace(at, from.size(), to);
  }
  for (auto& part : plain.parts)
    if (part.first == "xl/theme/theme1.xml") part.second = styled;
  auto p = testing::open_book(plain);
  EXPECT_EQ(p.workbook.theme, own);
  e = saved(p.workbook);
  names = themes(e);
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(e.find(names[0]));
  EXPECT_EQ(*e.find(names[0]), styled);
}

// ---- worksheet level ----

// A drawing holding only the hidden placeholder of a control.
constexpr std::string_view kPlaceholderDrawing =
    R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
    R"(<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><mc:Choice xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main" Requires="a14">)"
    R"(<xdr:twoCellAnchor editAs="oneCell"><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>)"
    R"(<xdr:to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>3</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>)"
    R"(<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="1026" name="Check Box 1" hidden="1"><a:extLst><a:ext uri="{63B3BB69-23CF-44E3-9099-C40C66FF867C}"><a14:compatExt spid="_x0000_s1026"/></a:ext></a:extLst></xdr:cNvPr><xdr:cNvSpPr/></xdr:nvSpPr>)"
    R"(<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>)"
    R"(</mc:Choice><mc:Fallback/></mc:AlternateContent></xdr:wsDr>)";



// A sheet with a note, printer settings, a form control wrapped in
// AlternateContent, and a picture whose relationship is missing.
Book control_book(std::string_view extra_body = "") {
  Book b = typed_book({{"/xl/ctrlProps/ctrlProp1.xml", "application/vnd.ms-excel.controlproperties+xml"}});
  // The mc prefix is declared on the outer wrapper alone and the inner one relies on it, while r
  // is not declared here at all. A fragment cut out of the sheet needs such outer declarations
  // added to stand alone.
  const std::string controls = fmt::format(
      R"(<mc:AlternateContent xmlns:mc="{}"><mc:Choice Requires="x14"><controls><mc:AlternateContent>)"
      R"(<mc:Choice Requires="x14"><control shapeId="1026" r:id="rId4" name="Check Box 1"/></mc:Choice>)"
      R"(</mc:AlternateContent></controls></mc:Choice></mc:AlternateContent>)",
      kMc);
  // The relationship rId9 of the picture is left out below on purpose, so that one broken element
  // stands beside two good ones. The ids rId2 and rId3 tie the drawing and the page setup to their
  // parts.
  b.sheet("S", fmt::format(R"(<sheetData/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
                           R"(<pageSetup paperSize="9" r:id="rId3"/><legacyDrawing r:id="rId2"/><picture r:id="rId9"/>{}{})",
                           controls, extra_body));
  b.part("xl/worksheets/_rels/sheet1.xml.rels",
         rels_xml({{"rId1", "comments", "../comments1.xml"},
                   {"rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"},
                   {"rId3", "printerSettings", "../printerSettings/printerSettings1.bin"},
                   {"rId4", "ctrlProp", "../ctrlProps/ctrlProp1.xml"}}));
  b.part("xl/comments1.xml", fmt::format(R"(<comments xmlns="{}"><authors><author>A</author></authors><commentList>)"
                                         R"(<comment ref="A1" authorId="0"><text><t>hi</t></text></comment>)"
                                         R"(</commentList></comments>)",
                                         testing::kMainNs));
  // VML shape ids are handed out in blocks of 1024, and idmap lists the blocks a drawing uses.
  // Block 1 covers 1024 to 2047, so both the note 1025 and the check box 1026 lie in it. The
  // number in _x0000_s1026 is the shapeId of the control, and row 0 with column 0 is the note's
  // cell A1.
  b.part("xl/drawings/vmlDrawing1.vml",
         R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:x="urn:schemas-microsoft-com:office:excel">)"
         R"(<o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/></o:shapelayout>)"
         R"(<v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202"/>)"
         R"(<v:shape id="_x0000_s1025" type="#_x0000_t202"><x:ClientData ObjectType="Note"><x:Row>0</x:Row><x:Column>0</x:Column></x:ClientData></v:shape>)"
         R"(<v:shapetype id="_x0000_t201" coordsize="21600,21600" o:spt="201"/>)"
         R"(<v:shape id="_x0000_s1026" type="#_x0000_t201"><x:ClientData ObjectType="Checkbox"/></v:shape></xml>)");
  // The length is given because the bytes hold a zero, at which a string made from the literal
  // alone would end. Three bytes and the seven letters of "printer" make ten.
  b.part("xl/printerSettings/printerSettings1.bin", std::string("\x01\x00\x02printer", 10));
  b.part("xl/ctrlProps/ctrlProp1.xml", R"(<formControlPr objectType="CheckBox"/>)");
  return b;
}

TEST(KeptSheet, ControlsPrinterSettingsAndTheirDrawing) {
  auto r = testing::open_book(control_book());
  const auto& sheet = *r.workbook.sheets[0];
  ASSERT_TRUE(sheet.preserved);
  const Preserved& rec = *sheet.preserved;
  std::vector<std::string> names;
  for (const auto& el : rec.elements) names.push_back(el.name);
  // The picture is absent from the list, as its relationship is missing, and its loss takes
  // neither of the others with it.
  EXPECT_EQ(names, (std::vector<std::string>{"pageSetup", "controls"}));
  // For the page setup the record holds just the relationship id and not the element. The writer
  // produces the element from the model and needs only the link to the printer settings added.
  EXPECT_EQ(rec.elements[0].xml, "rId3");
  // The fragment carries the declaration of the prefix it uses.
  EXPECT_TRUE(rec.elements[1].xml.starts_with(
      fmt::format(R"(<mc:AlternateContent xmlns:r="{}" xmlns:mc=)", testing::kRelNs)))
      << rec.elements[1].xml;
  ASSERT_TRUE(rec.vml);
  // The note's shape is taken out of the kept drawing because the note itself is in the model and
  // gets a new shape on saving. Left in, it would be written twice.
  EXPECT_EQ(rec.vml->bytes().find("ObjectType=\"Note\""), std::string::npos);
  EXPECT_NE(rec.vml->bytes().find("ObjectType=\"Checkbox\""), std::string::npos);
  EXPECT_TRUE(has_warning(r, "sheet \"S\": picture were dropped: it refers to a missing relationship"));
  EXPECT_TRUE(has_warning(r, "sheet \"S\": embedded objects and form controls are not shown; they are kept for saving"));
  EXPECT_EQ(sheet.comments.size(), 1u);

  // Saved with its note: one legacy drawing holds the note in a block of
  // its own and the control as it was.
  auto e = saved(r.workbook);
  const std::string& ws = *e.find("xl/worksheets/sheet1.xml");
  // The id is read from the saved sheet and followed to its part, so the check does not depend on
  // how relationships are numbered.
  EXPECT_EQ(*e.find(target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "pageSetup", "r:id"))),
            std::string("\x01\x00\x02printer", 10));
  EXPECT_EQ(target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "control ", "r:id")), "xl/ctrlProps/ctrlProp1.xml");
  const std::string vml_name = target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "legacyDrawing", "r:id"));
  const std::string& vml = *e.find(vml_name);
  // The kept drawing already uses block 1, so the note is given block 2 and both are listed. The
  // first shape of block 2 is 2 * 1024 + 1 = 2049, which cannot clash with the check box at 1026.
  EXPECT_NE(vml.find(R"(data="1,2")"), std::string::npos) << vml;
  EXPECT_NE(vml.find(R"(id="_x0000_s2049")"), std::string::npos);
  EXPECT_NE(vml.find(R"(<v:shape id="_x0000_s1026" type="#_x0000_t201"><x:ClientData ObjectType="Checkbox"/></v:shape>)"),
            std::string::npos);
  // The first and last places are the same only when there is one such element, which is what a
  // worksheet may have.
  EXPECT_EQ(ws.find("<legacyDrawing "), ws.rfind("<legacyDrawing "));

  // Without the note the kept drawing is written alone.
  Workbook wb = r.workbook;
  // With no notes left there is nothing to merge, and the drawing is expected to be the kept bytes
  // exactly, with no block added.
  wb.sheet_mut(0)->comments.clear();
  // This replaces the entries that ws and vml refer to, so neither may be used from here on. That
  // is the reason for taking ws2 anew.
  e = saved(wb);
  const std::string& ws2 = *e.find("xl/worksheets/sheet1.xml");
  const std::string lone = target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws2, "legacyDrawing", "r:id"));
  ASSERT_TRUE(e.find(lone)) << ws2;
  EXPECT_EQ(*e.find(lone), rec.vml->bytes());
}

// The sheet of control_book with a drawing that holds only the hidden
// placeholder of its control.
Book placeholder_book() {
  Book b = control_book();
  const std::string drawing_type = "application/vnd.openxmlformats-officedocument.drawing+xml";
  // The parts are edited in place, matched by name, since the sheet, its relationships and the
  // content types must all change together for the new drawing to be found and typed.
  for (auto& [name, content] : b.parts) {
    if (name == "[Content_Types].xml")
      content = types({{"/xl/ctrlProps/ctrlProp1.xml", "application/vnd.ms-excel.controlproperties+xml"},
                       {"/xl/drawings/drawing1.xml", drawing_type}});
    if (name == "xl/worksheets/sheet1.xml") {
      // A worksheet has its drawing element before legacyDrawing, so the new one is put right in
      // front of it. The trailing space keeps the search to that element's own name.
      const auto at = content.find("<legacyDrawing ");
      content.insert(at, "<drawing r:id=\"rId5\"/>");
    }
    if (name == "xl/worksheets/_rels/sheet1.xml.rels")
      content = rels_xml({{"rId1", "comments", "../comments1.xml"},
                          {"rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"},
                          {"rId3", "printerSettings", "../printerSettings/printerSettings1.bin"},
                          {"rId4", "ctrlProp", "../ctrlProps/ctrlProp1.xml"},
                          {"rId5", "drawing", "../drawings/drawing1.xml"}});
  }
  // Added after the loop, because adding to the list while it is being walked could invalidate the
  // loop's position in it.
  b.part("xl/drawings/drawing1.xml", std::string(kPlaceholderDrawing));
  return b;
}

TEST(KeptSheet, TheDrawingOfControlPlaceholdersGoesWithTheControls) {
  auto r = testing::open_book(placeholder_book());
  const auto& sheet = *r.workbook.sheets[0];
  EXPECT_TRUE(sheet.shapes.empty());
  auto e = saved(r.workbook);
  const std::string& ws = *e.find("xl/worksheets/sheet1.xml");
  const std::string drawing = target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "drawing", "r:id"));
  ASSERT_TRUE(e.find(drawing)) << ws;
  EXPECT_EQ(*e.find(drawing), kPlaceholderDrawing);
  // The order of the two elements is fixed by the worksheet format, and both come from kept
  // content here, so the writer has to put each in its place.
  EXPECT_LT(ws.find("<drawing "), ws.find("<legacyDrawing "));
  EXPECT_EQ(target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "control ", "r:id")), "xl/ctrlProps/ctrlProp1.xml");

  // A sheet given objects of its own writes its own drawing in its place:
  // one drawing element, one drawing relationship.
  Workbook wb = r.workbook;
  // A shape in the model means that the writer needs a drawing of its own. As a sheet can have one
  // drawing, the kept one gives way, while the controls do not depend on it.
  quarn_model::features::Shape box;
  box.kind = quarn_model::features::ShapeKind::TextBox;
  box.text = "mine";
  box.anchor.width = 100;
  box.anchor.height = 40;
  wb.sheet_mut(0)->shapes.push_back(box);
  e = saved(wb);
  const std::string& ws2 = *e.find("xl/worksheets/sheet1.xml");
  EXPECT_EQ(ws2.find("<drawing "), ws2.rfind("<drawing "));
  EXPECT_FALSE(has_bytes(e, kPlaceholderDrawing));
  const std::string& rels = *e.find("xl/worksheets/_rels/sheet1.xml.rels");
  // The slash before and the quote after the word keep vmlDrawing relationships out of the count.
  // A leftover relationship to the replaced drawing would make it two.
  const auto drawing_rels = [&] {
    std::size_t n = 0;
    for (auto at = rels.find("/relationships/drawing\""); at != std::string::npos;
         at = rels.find("/relationships/drawing\"", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(drawing_rels(), 1u) << rels;
  auto back = read::read_xlsx(save(wb), nullptr);
  ASSERT_TRUE(back.has_value());
  // One shape after reading again shows that the text box was written and that the placeholder did
  // not come back as a second.
  ASSERT_EQ(back->workbook.sheets[0]->shapes.size(), 1u);
  EXPECT_EQ(back->workbook.sheets[0]->shapes[0].text, "mine");
}

TEST(KeptSheet, WhatCannotBeKeptIsDroppedAlone) {
  // No legacy drawing: the control goes, the printer settings stay.
  Book no_drawing = control_book();
  // The sheet still has its legacyDrawing element, but rId2 no longer leads anywhere. A control
  // finds its shape in the VML drawing through its shapeId, so without the drawing it cannot be
  // kept.
  no_drawing.part("xl/worksheets/_rels/sheet1.xml.rels",
                  rels_xml({{"rId3", "printerSettings", "../printerSettings/printerSettings1.bin"},
                            {"rId4", "ctrlProp", "../ctrlProps/ctrlProp1.xml"}}));
  auto r = testing::open_book(no_drawing);
  ASSERT_TRUE(r.workbook.sheets[0]->preserved);
  EXPECT_EQ(r.workbook.sheets[0]->preserved->elements.size(), 1u);
  EXPECT_FALSE(r.workbook.sheets[0]->preserved->vml);
  EXPECT_TRUE(has_warning(r, "sheet \"S\": controls and embedded objects were dropped: the sheet has no VML drawing"));
  // The result is not used. The call is made for the package check inside, which would report a
  // relationship or a content type left without its part.
  saved(r.workbook);

  // A controls element over 4 MiB is left out without a warning; the
  // first of two is the one kept, so the large one comes first here.
  const std::string big = fmt::format("<controls><!--{}--></controls>", std::string(4 * 1024 * 1024, 'x'));
  Book large = control_book();
  // These four are reset so that the next sheet is numbered as the first again. It then takes the
  // name sheet1.xml, to which the relationships part from control_book belongs, and the old sheet
  // is no longer listed in the workbook.
  large.sheets.clear();
  large.sheet_n = 0;
  large.wb_rels.clear();
  large.next = 1;
  large.sheet("S", fmt::format(R"(<sheetData/><pageSetup r:id="rId3"/><legacyDrawing r:id="rId2"/>{})", big));
  r = testing::open_book(large);
  ASSERT_TRUE(r.workbook.sheets[0]->preserved);
  EXPECT_EQ(r.workbook.sheets[0]->preserved->elements.size(), 1u);
  // The drawing is kept for the sake of controls. With the controls left out there is nothing in
  // it to keep, as its note is in the model.
  EXPECT_FALSE(r.workbook.sheets[0]->preserved->vml);
  for (const std::string& w : r.report.warnings()) EXPECT_EQ(w.find("controls"), std::string::npos) << w;
  saved(r.workbook);
}

TEST(KeptSheet, HeaderFooterDrawingReservesItsShapeBlocks) {
  // The picture's extension has no Default; an override types it.
  Book b = typed_book({{"/xl/media/image1.png", "image/png"}});
  // The sheet uses two VML drawings, one for its notes and one for header and footer pictures.
  // They share one range of shape ids, which is what the blocks below are about.
  b.sheet("S", R"(<sheetData/><legacyDrawing r:id="rId2"/><legacyDrawingHF r:id="rId3"/>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels",
         rels_xml({{"rId1", "comments", "../comments1.xml"},
                   {"rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"},
                   {"rId3", "vmlDrawing", "../drawings/vmlDrawingHF1.vml"}}));
  b.part("xl/comments1.xml", fmt::format(R"(<comments xmlns="{}"><authors><author>A</author></authors><commentList>)"
                                         R"(<comment ref="B2" authorId="0"><text><t>n</t></text></comment>)"
                                         R"(</commentList></comments>)",
                                         testing::kMainNs));
  b.part("xl/drawings/vmlDrawing1.vml",
         R"(<xml><o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/></o:shapelayout>)"
         R"(<v:shape id="_x0000_s1025"><x:ClientData ObjectType="Note"><x:Row>1</x:Row><x:Column>1</x:Column></x:ClientData></v:shape></xml>)");
  // This drawing claims block 3, and its shape 3073 is 3 * 1024 + 1. It is written back byte for
  // byte, so its ids cannot move and other drawings have to keep clear of them.
  const std::string hf =
      R"(<xml><o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="3"/></o:shapelayout>)"
      R"(<v:shape id="LH" o:spid="_x0000_s3073"><v:imagedata o:relid="rId1"/></v:shape></xml>)";
  b.part("xl/drawings/vmlDrawingHF1.vml", hf);
  b.part("xl/drawings/_rels/vmlDrawingHF1.vml.rels", rels_xml({{"rId1", "image", "../media/image1.png"}}));
  b.part("xl/media/image1.png", "PNG");
  auto r = testing::open_book(b);
  const auto& sheet = *r.workbook.sheets[0];
  ASSERT_TRUE(sheet.preserved);
  // The two parts are the header and footer drawing and the picture it leads to. The notes drawing
  // holds nothing but a note, so the sheet has no kept vml.
  EXPECT_EQ(sheet.preserved->parts.size(), 2u);
  EXPECT_FALSE(sheet.preserved->vml);
  EXPECT_TRUE(has_warning(r, "sheet \"S\": pictures in the header and footer are not shown; they are kept for saving"));

  write::Out probe;
  // Reserving goes by the highest block in use, not by how many there are: the one drawing with
  // block 3 gives 3, so the next free block is 4. It has to happen before notes drawings are
  // numbered.
  passthrough::write::reserve_vml_blocks(probe.kept, r.workbook);
  EXPECT_EQ(probe.kept.vml_blocks, 3u);

  const auto e = saved(r.workbook);
  const std::string& ws = *e.find("xl/worksheets/sheet1.xml");
  const std::string kept_hf = target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "legacyDrawingHF", "r:id"));
  ASSERT_TRUE(e.find(kept_hf)) << ws;
  EXPECT_EQ(*e.find(kept_hf), hf);
  EXPECT_EQ(*e.find(target_of(e, kept_hf, "rId1")), "PNG");
  // The notes drawing numbers its shapes in the blocks after the kept ones.
  const std::string& notes = *e.find(target_of(e, "xl/worksheets/sheet1.xml", attr_in(ws, "legacyDrawing ", "r:id")));
  // After the three reserved blocks the notes get block 4, whose first shape is 4 * 1024 + 1 =
  // 4097.
  EXPECT_NE(notes.find(R"(data="4")"), std::string::npos) << notes;
  EXPECT_NE(notes.find(R"(id="_x0000_s4097")"), std::string::npos);
}

// ---- chart sheets and sheet ids ----

// Data, a hidden chart sheet drawing from Data, then Other.
Book chart_book() {
  // The png-like rule applies here too: these parts end in xml, whose Default is plain
  // application/xml, so each needs an override to carry its real type.
  Book b = typed_book({{"/xl/chartsheets/sheet1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"},
                       {"/xl/charts/chart1.xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"},
                       {"/xl/charts/style1.xml", "application/vnd.ms-office.chartstyle+xml"}});
  b.sheet("Data", "<sheetData/>");
  const std::string id = b.rel("chartsheet", "chartsheets/sheet1.xml");
  // The sheet entry is added by hand to set the hidden state and the id 7, which matches neither
  // its place nor its relationship. A writer that renumbered it would be noticed.
  b.sheets += fmt::format(R"(<sheet name="Chart1" sheetId="7" state="hidden" r:id="{}"/>)", id);
  b.sheet("Other", "<sheetData/>");
  b.part("xl/chartsheets/sheet1.xml",
         fmt::format(R"(<chartsheet xmlns="{}" xmlns:r="{}"><drawing r:id="rId1"/></chartsheet>)", testing::kMainNs,
                     testing::kRelNs));
  b.part("xl/chartsheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"}}));
  b.part("xl/drawings/drawing1.xml", "<xdr:wsDr xmlns:xdr=\"urn:d\"/>");
  b.part("xl/drawings/_rels/drawing1.xml.rels", rels_xml({{"rId1", "chart", "../charts/chart1.xml"}}));
  // The formula has spaces around it and quotes round the sheet name, and still has to be
  // recognised as drawing from Data. The tests that rename sheets rely on this.
  b.part("xl/charts/chart1.xml", R"(<c:chartSpace xmlns:c="urn:c"><c:f> 'Data'!$A$1:$A$3 </c:f></c:chartSpace>)");
  b.part("xl/charts/_rels/chart1.xml.rels", rels_xml({{"rId1", "chartStyle", "style1.xml"}}));
  b.part("xl/charts/style1.xml", "<cs:chartStyle xmlns:cs=\"urn:s\"/>");
  return b;
}

TEST(KeptChartSheet, WrittenInPlaceWithItsSheetId) {
  auto r = testing::open_book(chart_book());
  ASSERT_TRUE(r.workbook.preserved);
  ASSERT_EQ(r.workbook.preserved->sheets.size(), 1u);
  const auto& entry = r.workbook.preserved->sheets[0];
  EXPECT_EQ(entry.position, 1u);
  EXPECT_EQ(entry.sheet_id, 7u);
  EXPECT_EQ(entry.state, quarn_model::sheet::Visibility::Hidden);
  // The four are the chart sheet, its drawing, the chart and the chart's style, all reached from
  // the one workbook relationship.
  EXPECT_EQ(r.workbook.preserved->parts.size(), 4u);

  Workbook wb = r.workbook;
  // The model lists only Data and Other, so index 1 is Other. In the saved file Chart1 stands
  // between them and Other becomes tab 2.
  wb.set_active_sheet(1);
  const auto e = saved(wb);
  const std::string& book = *e.find("xl/workbook.xml");
  // Kept relationships are attached first, so the chart sheet has rId1 and the worksheets follow
  // with rId2 and rId3. The order of the sheet elements is still that of the tabs.
  EXPECT_NE(book.find(R"(<sheets><sheet name="Data" sheetId="1" r:id="rId2"/><sheet name="Chart1" sheetId="7" state="hidden" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId3"/></sheets>)"),
            std::string::npos)
      << book;
  // The active tab counts the chart sheet standing before it.
  EXPECT_EQ(attr_in(book, "workbookView", "activeTab"), "2");
  for (const PreservedPart& p : r.workbook.preserved->parts) EXPECT_TRUE(has_bytes(e, p.bytes())) << p.name;
  // The chart sheet's relationship leads to its part, renamed.
  const std::string chart = target_of(e, "xl/workbook.xml", "rId1");
  EXPECT_EQ(chart, "xl/chartsheets/kept1.xml");
  EXPECT_EQ(*e.find(chart), r.workbook.preserved->parts[0].bytes());
}

// A chart sheet's chart is read from its kept parts for drawing, with its
// page; one whose drawing holds no chart frame has none.
TEST(KeptChartSheet, ItsChartIsReadForDrawing) {
  Book b = chart_book();
  constexpr std::string_view kC = "http://schemas.openxmlformats.org/drawingml/2006/chart";
  // This and the two parts below stand in for the bare ones of chart_book, so the later text for a
  // name has to be the one used. The bare versions have no page settings, no graphic frame and a
  // made-up chart namespace.
  b.part("xl/chartsheets/sheet1.xml",
         fmt::format(R"(<chartsheet xmlns="{}" xmlns:r="{}"><pageMargins left="1" right="0.5" top="0.25" )"
                     R"(bottom="9" header="0.3" footer="0.3"/><pageSetup orientation="portrait" paperSize="9"/>)"
                     R"(<headerFooter differentFirst="1"><oddHeader>&amp;CSales &amp;A</oddHeader></headerFooter>)"
                     R"(<drawing r:id="rId1"/></chartsheet>)",
                     testing::kMainNs, testing::kRelNs));
  b.part("xl/drawings/drawing1.xml",
         fmt::format(R"(<xdr:wsDr xmlns:xdr="urn:d" xmlns:a="urn:a" xmlns:c="{}" xmlns:r="{}"><xdr:absoluteAnchor>)"
                     R"(<xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id="rId1"/></a:graphicData>)"
                     R"(</a:graphic></xdr:graphicFrame></xdr:absoluteAnchor></xdr:wsDr>)",
                     kC, testing::kRelNs));
  b.part("xl/charts/chart1.xml",
         fmt::format(R"(<c:chartSpace xmlns:c="{}"><c:chart><c:plotArea><c:barChart><c:barDir val="col"/>)"
                     R"(<c:ser><c:idx val="0"/><c:order val="0"/><c:val><c:numRef><c:f>'Data'!$A$1:$A$3</c:f>)"
                     R"(</c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)",
                     kC));
  const auto r = testing::open_book(b);
  const auto sheets = passthrough::chart_sheets(r.workbook);
  ASSERT_EQ(sheets.size(), 1u);
  const passthrough::ChartSheet& cs = sheets[0];
  EXPECT_EQ(cs.name, "Chart1");
  EXPECT_EQ(cs.position, 1u);
  EXPECT_EQ(cs.state, quarn_model::sheet::Visibility::Hidden);
  EXPECT_EQ(cs.print.orientation, quarn_model::features::Orientation::Portrait);
  EXPECT_EQ(cs.print.paper, "A4");
  // The entities of the XML are decoded, but the header codes are not interpreted: &C and &A stay
  // in the text as they are.
  EXPECT_EQ(cs.print.header, "&CSales &A");
  EXPECT_TRUE(cs.print.different_first);
  // A margin of nine inches is not taken.
  EXPECT_EQ(cs.print.margins, (std::array<double, 6>{1, 0.5, 0.25, 0.75, 0.3, 0.3}));
  ASSERT_TRUE(cs.chart);
  // The chart gives only a bar direction of col and no grouping, and is read as clustered columns.
  EXPECT_EQ(cs.chart->kind, quarn_model::features::ChartKind::ColumnClustered);
  ASSERT_EQ(cs.chart->series.size(), 1u);
  // Its look is kept as a worksheet chart's is.
  EXPECT_TRUE(cs.chart->look.pieces && !cs.chart->look.pieces->empty());

  // The workbook is a temporary that ends with this statement, so what chart_sheets returns must
  // not refer back into it.
  const auto frameless = passthrough::chart_sheets(testing::open_book(chart_book()).workbook);
  ASSERT_EQ(frameless.size(), 1u);
  EXPECT_FALSE(frameless[0].chart);
  // A chart sheet without a page setup is taken as landscape. The portrait above is therefore
  // known to have come from the file.
  EXPECT_EQ(frameless[0].print.orientation, quarn_model::features::Orientation::Landscape);
  EXPECT_TRUE(passthrough::chart_sheets(Workbook{}).empty());
}

TEST(KeptChartSheet, DroppedWhenItCanNoLongerBeWritten) {
  auto r = testing::open_book(chart_book());
  ASSERT_TRUE(r.workbook.preserved);
  struct Case {
    std::string what, sheet, name;
    bool usable;
  };
  // Sheet names are compared without regard to letter case. DATA still serves a formula that says
  // Data, but CHART1 clashes with Chart1. Renaming Data to Facts leaves the chart's formula with
  // no sheet to refer to, so the chart sheet cannot be written.
  const std::vector<Case> cases = {
      {"the sheet its chart draws from in other letter case", "Data", "DATA", true},
      {"the sheet its chart draws from renamed", "Data", "Facts", false},
      {"a worksheet takes its name", "Other", "CHART1", false},
      {"a worksheet takes its first 31 characters", "Other", "chart1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workbook wb = r.workbook;
    for (std::size_t i = 0; i < wb.sheet_count(); ++i)
      if (wb.sheets[i]->name == c.sheet) wb.sheet_mut(i)->name = c.name;
    // The same answer is asked for in several ways: for the one entry, in the list of dropped
    // names, in the saved workbook and by the presence of its parts. They must agree, or a user
    // would be told something other than what is saved.
    EXPECT_EQ(passthrough::write::chart_sheet_usable(wb, *wb.preserved, wb.preserved->sheets[0]), c.usable);
    EXPECT_EQ(passthrough::write::chart_sheets_dropped(wb),
              c.usable ? std::vector<std::string>{} : std::vector<std::string>{"Chart1"});
    const auto e = saved(wb);
    const std::string& book = *e.find("xl/workbook.xml");
    EXPECT_EQ(book.find("name=\"Chart1\"") != std::string::npos, c.usable);
    for (const PreservedPart& p : wb.preserved->parts) EXPECT_EQ(has_bytes(e, p.bytes()), c.usable) << p.name;
  }
}

TEST(KeptChartSheet, ASharedPartOutlivesADroppedChartSheet) {
  // A custom XML item also reaches the chart style of the dropped chart.
  Book b = chart_book();
  b.rel("customXml", "../customXml/item1.xml");
  b.part("customXml/item1.xml", "<i/>");
  // The chart style now has two ways to it, through the chart and through the custom XML item.
  // Renaming Data below closes the first, so parts may be left out only when nothing that is still
  // written reaches them.
  b.part("customXml/_rels/item1.xml.rels", rels_xml({{"rId1", "x", "../xl/charts/style1.xml"}}));
  auto r = testing::open_book(b);
  ASSERT_TRUE(r.workbook.preserved);
  Workbook wb = r.workbook;
  wb.sheet_mut(0)->name = "Facts";
  const auto e = saved(wb);
  EXPECT_EQ(e.find("xl/workbook.xml")->find("Chart1"), std::string::npos);
  // The chart sheet, its drawing and its chart go. The item and the style it leads to stay.
  for (const PreservedPart& p : wb.preserved->parts)
    EXPECT_EQ(has_bytes(e, p.bytes()), p.name == "customXml/item1.xml" || p.name == "xl/charts/style1.xml") << p.name;
}

TEST(KeptChartSheet, KeepsItsHeaderAndFooterDrawing) {
  Book b = chart_book();
  b.part("xl/chartsheets/sheet1.xml",
         fmt::format(R"(<chartsheet xmlns="{}" xmlns:r="{}"><drawing r:id="rId1"/><legacyDrawingHF r:id="rId2"/></chartsheet>)",
                     testing::kMainNs, testing::kRelNs));
  b.part("xl/chartsheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"},
                                                           {"rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"}}));
  const std::string vml = R"(<xml xmlns:v="urn:schemas-microsoft-com:vml"><v:shape id="RH"/></xml>)";
  b.part("xl/drawings/vmlDrawing1.vml", vml);
  auto r = testing::open_book(b);
  ASSERT_TRUE(r.workbook.preserved);
  ASSERT_EQ(r.workbook.preserved->sheets.size(), 1u);
  const auto e = saved(r.workbook);
  EXPECT_NE(e.find("xl/workbook.xml")->find("name=\"Chart1\""), std::string::npos);
  EXPECT_TRUE(has_bytes(e, vml));
}

// Data, a macro sheet with its notes, then Other with a name of its own
// that is also the active tab.
Book macro_book() {
  Book b = typed_book({{"/xl/macrosheets/sheet1.xml", "application/vnd.ms-excel.macrosheet+xml"},
                       {"/xl/comments9.xml",
                        "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"}});
  b.sheet("Data", "<sheetData/>");
  const std::string id = b.rel("xlMacrosheet", "macrosheets/sheet1.xml");
  // The entry is added between the two worksheets, so indexes in the file count it: activeTab 2
  // and localSheetId 2 both mean Other, which is index 1 in the model.
  b.sheets += fmt::format(R"(<sheet name="Macro1" sheetId="4" r:id="{}"/>)", id);
  b.sheet("Other", "<sheetData/>");
  b.wb_before = R"(<bookViews><workbookView activeTab="2"/></bookViews>)";
  b.wb_extra = R"(<definedNames><definedName name="Here" localSheetId="2">Other!$A$1</definedName>)"
               R"(<definedName name="Everywhere">Data!$B$2</definedName></definedNames>)";
  // The macro sheet's cell refers to string 1, which is Hello. The table is rebuilt from the model
  // on saving, so that number could come to mean another text.
  b.shared_strings("<si><t>Data</t></si><si><t>Hello</t></si>");
  b.part("xl/macrosheets/sheet1.xml",
         fmt::format(R"(<xm:macrosheet xmlns="{}" xmlns:xm="urn:xm"><sheetData><row r="1"><c r="A1" t="s"><v>1</v>)"
                     R"(</c><c r="A2"><f>RETURN()</f></c></row></sheetData></xm:macrosheet>)",
                     testing::kMainNs));
  b.part("xl/macrosheets/_rels/sheet1.xml.rels", rels_xml({{"rId1", "comments", "../comments9.xml"}}));
  b.part("xl/comments9.xml", "<comments/>");
  return b;
}

TEST(KeptMacroSheet, WrittenInPlaceWithTheIndexesAroundIt) {
  auto r = testing::open_book(macro_book());
  EXPECT_TRUE(has_warning(r, "macro sheet \"Macro1\" is not shown or run; it is kept for saving"));
  ASSERT_EQ(r.workbook.sheet_count(), 2u);
  // The file's tab 2 becomes 1 here, because the macro sheet in front of Other is not a sheet of
  // the model.
  EXPECT_EQ(r.workbook.active_sheet(), 1u);
  ASSERT_TRUE(r.workbook.preserved);
  ASSERT_EQ(r.workbook.preserved->sheets.size(), 1u);
  EXPECT_EQ(r.workbook.preserved->sheets[0].kind, quarn_model::SheetKind::Macro);
  EXPECT_EQ(r.workbook.preserved->sheets[0].position, 1u);
  EXPECT_EQ(r.workbook.preserved->parts.size(), 2u);
  // Not a chart sheet: nothing to draw or list.
  EXPECT_TRUE(passthrough::chart_sheets(r.workbook).empty());

  const auto e = saved(r.workbook);
  const std::string& book = *e.find("xl/workbook.xml");
  EXPECT_NE(book.find(R"(<sheets><sheet name="Data" sheetId="1" r:id="rId2"/><sheet name="Macro1" sheetId="4" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId3"/></sheets>)"),
            std::string::npos)
      << book;
  EXPECT_EQ(attr_in(book, "workbookView", "activeTab"), "2");
  // The index goes from 2 to 1 on reading and must come back as 2. Written as 1 it would make the
  // name local to the macro sheet.
  EXPECT_NE(book.find(R"(<definedName name="Here" localSheetId="2">)"), std::string::npos) << book;
  const std::string macro = target_of(e, "xl/workbook.xml", "rId1");
  ASSERT_TRUE(e.find(macro)) << macro;
  // The saved part equals the kept bytes, so the change from a shared string to an inline one has
  // already been made when the file was read, while its string table was at hand.
  EXPECT_EQ(*e.find(macro), r.workbook.preserved->parts[0].bytes());
  // Its text cell holds its text, not a number in the shared strings.
  EXPECT_NE(e.find(macro)->find(R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">Hello</t></is></c>)"),
            std::string::npos)
      << *e.find(macro);
  // The relationship type must return as it was, since it is what marks the part as a macro sheet
  // and not a worksheet.
  EXPECT_NE(e.find(package::rels_name("xl/workbook.xml"))->find("/xlMacrosheet\""), std::string::npos);
  EXPECT_NE(e.find("[Content_Types].xml")->find("application/vnd.ms-excel.macrosheet+xml"), std::string::npos);
  EXPECT_EQ(*e.find(target_of(e, macro, "rId1")), "<comments/>");

  // A worksheet that takes its name pushes it out.
  Workbook wb = r.workbook;
  wb.sheet_mut(0)->name = "MACRO1";
  EXPECT_EQ(saved(wb).find("xl/workbook.xml")->find("name=\"Macro1\""), std::string::npos);
}

// The names local to a macro sheet, and its being the tab the file opened
// on and the one its tab bar started at, come back with the sheet's
// written index.
TEST(KeptMacroSheet, ItsNamesTabAndFirstTabFollowIt) {
  Book b = macro_book();
  // Both attributes point at the macro sheet, which the model cannot show. The active sheet
  // therefore reads as 0, and the real tab has to be remembered beside the model.
  b.wb_before = R"(<bookViews><workbookView firstSheet="1" activeTab="1"/></bookViews>)";
  b.wb_extra = R"(<definedNames><definedName name="Auto_Open" localSheetId="1" function="1" xlm="1">Macro1!$A$2)"
               R"(</definedName><definedName name="Here" localSheetId="2">Other!$A$1</definedName></definedNames>)";
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 2u);
  // The model has only Here. Auto_Open is local to a sheet the model does not hold, so it travels
  // with the macro sheet and is lost or written together with it.
  ASSERT_EQ(r.workbook.names.size(), 1u);
  EXPECT_EQ(r.workbook.active_sheet(), 0u);
  struct Case {
    const char* edit;
    std::string_view active, first;
    bool named;
    std::string_view selected;  // the worksheet part selected, none while the macro sheet is
  };
  // With no edit the file opens on the macro sheet again, although the model says 0. Choosing
  // another sheet overrides that: model index 1 is written as tab 2. Once the macro sheet is
  // pushed out, its name, its tab and the first tab go too, and the empty text for first means
  // that no firstSheet attribute is written.
  const std::vector<Case> cases = {
      {"none", "1", "1", true, ""},
      {"another sheet shown", "2", "1", true, "xl/worksheets/sheet2.xml"},
      // A worksheet taking its name leaves the macro sheet out.
      {"macro sheet pushed out", "0", "", false, "xl/worksheets/sheet1.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    Workbook wb = r.workbook;
    // The edits are chosen by their description, so a changed wording in the table must be changed
    // here as well or the case runs without its edit.
    if (std::string_view(c.edit) == "another sheet shown") wb.set_active_sheet(1);
    if (std::string_view(c.edit) == "macro sheet pushed out") wb.sheet_mut(1)->name = "MACRO1";
    const auto e = saved(wb);
    const std::string& book = *e.find("xl/workbook.xml");
    EXPECT_EQ(book.find(R"(<definedName localSheetId="1" name="Auto_Open" function="1" xlm="1">Macro1!$A$2</definedName>)") !=
                  std::string::npos,
              c.named)
        << book;
    EXPECT_EQ(attr_in(book, "workbookView", "activeTab"), c.active) << book;
    EXPECT_EQ(attr_in(book, "workbookView", "firstSheet"), c.first) << book;
    // A worksheet marked as selected while the macro sheet is active would leave two tabs
    // selected, which spreadsheet programs treat as a group and edit together. Hence no worksheet
    // is marked in the first case.
    for (std::string_view sheet : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"})
      EXPECT_EQ(e.find(sheet)->find("tabSelected") != std::string::npos, sheet == c.selected) << sheet;
  }
}

TEST(KeptMacroSheet, SharedStringCellsBecomeInlineStrings) {
  const std::vector<quarn_core::Value> sst = {quarn_core::Value::text("a<b"), quarn_core::Value::text("two")};
  struct Case {
    std::string in, want;
  };
  // Each pair is the text before and after. A cell is changed only when its own type is s and its
  // value, once trimmed, is a number of a string in the table: " 1 " gives "two", while 2 is past
  // the end of the two strings. The text is escaped on the way in, so a<b becomes a&lt;b. What
  // does not qualify comes back exactly as it was.
  const std::vector<Case> cases = {
      {R"(<c r="A1" t="s"><v>0</v></c>)", R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>)"},
      {R"(<x:c r="B2" s="3" t="s"><x:v> 1 </x:v></x:c>)",
       R"(<x:c r="B2" s="3" t="inlineStr"><is><t xml:space="preserve">two</t></is></x:c>)"},
      // No such string, no value, another type, a value that is no number.
      {R"(<c r="A1" t="s"><v>2</v></c>)", R"(<c r="A1" t="s"><v>2</v></c>)"},
      {R"(<c r="A1" t="s"/><c r="A2" t="s"></c>)", R"(<c r="A1" t="s"/><c r="A2" t="s"></c>)"},
      {R"(<c r="A1" t="str"><f>"x"</f><v>0</v></c>)", R"(<c r="A1" t="str"><f>"x"</f><v>0</v></c>)"},
      {R"(<c r="A1" t="s"><v>x</v></c><c t="s"><v>0</v></c>)",
       R"(<c r="A1" t="s"><v>x</v></c><c t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>)"},
      {R"(<col t="s"><v>0</v></col>)", R"(<col t="s"><v>0</v></col>)"},
      // The type written with the other quote mark or spaces round "=", and
      // a t="s" that is another attribute's text.
      {R"(<c r='A1' t='s'><v>1</v></c>)", R"(<c r='A1' t="inlineStr"><is><t xml:space="preserve">two</t></is></c>)"},
      {R"(<c r="A1" t = "s"><v>0</v></c>)",
       R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>)"},
      {R"(<c r="A1" cm=' t="s"' t="n"><v>0</v></c>)", R"(<c r="A1" cm=' t="s"' t="n"><v>0</v></c>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(passthrough::read::inline_shared_strings(c.in, sst), c.want) << c.in;
}

TEST(KeptChartSheet, SheetIds) {
  namespace pw = passthrough::write;
  struct Case {
    std::vector<std::uint32_t> stored;  // of the model sheets
    std::vector<std::uint32_t> kept;    // of the chart sheets
    std::vector<std::uint32_t> order;   // stored ids in writing order
    std::vector<std::uint32_t> want;
  };
  // An id is given out once, and a later request for the same one gets the lowest free number. In
  // the second case the model's sheet and the chart sheet both hold 3: the first to ask keeps it
  // and the other gets 2. A stored 0 means no id, so the third case yields 1 and 2. In the last,
  // the second 2 becomes 1.
  const std::vector<Case> cases = {
      {{1, 0, 3}, {}, {1, 0, 3}, {1, 2, 3}},
      {{1, 3}, {3}, {1, 3, 3}, {1, 3, 2}},
      {{0, 0}, {}, {0, 0}, {1, 2}},
      {{2, 2}, {}, {2, 2}, {2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<quarn_model::workbook::SheetRef> sheets;
    for (std::uint32_t id : c.stored) {
      quarn_model::sheet::Sheet s(fmt::format("S{}", sheets.size()));
      s.sheet_id = id;
      sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(s)));
    }
    Workbook wb(std::move(sheets));
    pw::WorkbookKept kept;
    // Only the id at the end matters to this test. The name, the relationship id and the position
    // are filler.
    for (std::uint32_t id : c.kept) kept.sheets.push_back(pw::KeptSheet{"C", "rId1", 1, id});
    pw::SheetIds ids(wb, kept);
    std::vector<std::uint32_t> got;
    // The result depends on the order of the calls, so ids have to be taken in the order in which
    // the sheets are written, with kept sheets in their places among the others.
    for (std::uint32_t id : c.order) got.push_back(ids.take(id));
    EXPECT_EQ(got, c.want);
  }
}

// ---- sharing and the JSON document ----

TEST(KeptSharing, CopiesShareTheKeptBytes) {
  Book b = control_book();
  b.rel("customXml", "../customXml/item1.xml");
  b.part("customXml/item1.xml", "<big>" + std::string(1 << 20, 'k') + "</big>");
  auto r = testing::open_book(b);
  ASSERT_TRUE(r.workbook.preserved && r.workbook.sheets[0]->preserved);
  // A reference and not a copy, so the pointers compared below belong to the workbook that was
  // read and an unwanted copy of the bytes would show.
  const Workbook& wb = r.workbook;

  Workbook snapshot = wb;
  // Changing a cell gives the snapshot a sheet of its own, yet that sheet must go on pointing at
  // the same kept record. Otherwise each step of an edit history would carry the kept content
  // again.
  snapshot.sheet_mut(0)->set_value(5, 5, quarn_core::Value::number(1));
  Workbook later = snapshot;
  later.sheet_mut(0)->name = "Renamed";
  for (const Workbook* w : {&snapshot, &later}) {
    EXPECT_EQ(w->preserved.get(), wb.preserved.get());
    EXPECT_EQ(w->sheets[0]->preserved.get(), wb.sheets[0]->preserved.get());
  }
  const auto* part = &wb.preserved->parts.back();
  EXPECT_EQ(snapshot.preserved->parts.back().data.get(), part->data.get());
  // A copy of a record, as a writer adjusting one makes, shares the bytes.
  const Preserved copy = *wb.preserved;
  EXPECT_EQ(copy.parts.back().data.get(), part->data.get());
  // Equal addresses could also come from a pointer that does not share ownership. Equal use counts
  // go with them to show that both belong to one owner group.
  EXPECT_EQ(copy.parts.back().data.use_count(), part->data.use_count());
  const auto e = saved(later);
  EXPECT_EQ(*e.find("customXml/item1.xml"), part->bytes());
}

TEST(KeptSharing, NeverInTheJsonDocument) {
  Book b = control_book();
  b.rel("customXml", "../customXml/item1.xml");
  b.part("customXml/item1.xml", "<marker-of-kept-content/>");
  auto r = testing::open_book(b);
  ASSERT_TRUE(r.workbook.preserved);
  // The document text is another way to store the workbook, and it carries only what the model
  // holds. Kept content is lost on that way, as the empty records after reading back show.
  const std::string text = quarn_model::document::write_text(r.workbook);
  EXPECT_EQ(text.find("marker-of-kept-content"), std::string::npos);
  EXPECT_EQ(text.find("ctrlProp"), std::string::npos);
  auto back = quarn_model::document::read_workbook(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->preserved);
  EXPECT_FALSE(back->sheets[0]->preserved);
}

// ---- writer pieces ----

TEST(KeptOutNames, ClaimedNames) {
  // The claims share one object and one running number, so their order matters: moving or adding a
  // line changes the numbers in those after it. Names in known places are kept, other parts become
  // kept with a number in the same directory, and the extension stays. The second claim differs
  // from the first only in letter case and so gets a suffix, with its own spelling preserved.
  passthrough::KeptOut k;
  EXPECT_EQ(k.claim("customXml/item1.xml"), "customXml/item1.xml");
  EXPECT_EQ(k.claim("CUSTOMXML/ITEM1.XML"), "CUSTOMXML/ITEM1_1.XML");
  EXPECT_EQ(k.claim("docProps/custom.xml"), "docProps/custom.xml");
  EXPECT_EQ(k.claim("docProps/other.xml"), "docProps/kept2.xml");
  EXPECT_EQ(k.claim("item.bin"), "kept3.bin");
  EXPECT_EQ(k.claim("xl/foo"), "xl/kept4");
  EXPECT_EQ(k.claim("xl/media/image1.png"), "xl/media/kept5.png");
  EXPECT_EQ(k.claim("xl/printerSettings/printerSettings1.bin"), "xl/printerSettings/printerSettings1.bin");
  // A generated name that a known location already holds is skipped.
  EXPECT_EQ(k.claim("customXml/item1_6.xml"), "customXml/item1_6.xml");
  // The plain name is taken, and so is item1_6.xml, which was claimed just above under its own
  // name. The number moves on to 7.
  EXPECT_EQ(k.claim("customXml/item1.xml"), "customXml/item1_7.xml");
}

TEST(KeptOutNames, ReachabilityAndRelationshipParts) {
  namespace pw = passthrough::write;
  Preserved rec;
  rec.rels = {{"rId1", "t/customXml", "a.xml", false}, {"rId2", "t/hyperlink", "https://x", true}};
  // The two parts lead to each other, so following them must stop at what was already seen. The
  // first asks for b.xml while the part is named B.xml, which shows that targets are matched
  // without regard to letter case.
  rec.parts = {{"a.xml", "application/xml", {{"rId1", "t/x", "b.xml", false}}, std::make_shared<const std::string>("a")},
               {"B.xml", "application/xml",
                {{"rId1", "t/x", "a.xml", false}, {"rId2", "t/x", "missing.xml", false}, {"rId3", "t/h", "https://y", true}},
                std::make_shared<const std::string>("b")}};
  const auto reached = pw::reachable(rec, rec.rels[0]);
  // The set holds lowered names, and missing.xml is in it although no part has that name, since it
  // is gathered from targets. The external target inside B.xml is left out, whereas an external
  // relationship asked for directly gives its own target.
  EXPECT_EQ(reached, (std::unordered_set<std::string>{"a.xml", "b.xml", "missing.xml"}));
  EXPECT_EQ(pw::reachable(rec, rec.rels[1]), (std::unordered_set<std::string>{"https://x"}));

  write::Out out;
  const auto names = pw::write_parts(out, rec.parts);
  const std::string rels = pw::part_rels_xml(rec.parts[1].rels, names);
  // The part a.xml lies outside the known places and is claimed first, so it is written as
  // kept1.xml. The target is absolute, which makes it valid from whichever directory the owner is
  // written to.
  EXPECT_NE(rels.find(R"(<Relationship Id="rId1" Type="t/x" Target="/kept1.xml"/>)"), std::string::npos) << rels;
  // A relationship to a part that was not written is left out, because a target without a part
  // would make the package faulty. An external one needs no part and stays.
  EXPECT_EQ(rels.find("missing"), std::string::npos);
  EXPECT_NE(rels.find(R"(Target="https://y" TargetMode="External")"), std::string::npos);
  write::Rels wr;
  EXPECT_TRUE(pw::attach(wr, {}, names).empty());
  const auto ids = pw::attach(wr, rec.rels, names);
  EXPECT_EQ(ids.size(), 2u);
  // The ids map old to new. Here the numbering started from nothing, so rId2 stays rId2 and the
  // fragment comes back unchanged.
  EXPECT_EQ(pw::remap(R"(<x xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="rId2"/>)", ids),
            std::optional<std::string>(
                R"(<x xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="rId2"/>)"));
  // An id that is not in the map gives no text at all, rather than a fragment that refers to a
  // relationship the saved part does not have.
  EXPECT_FALSE(pw::remap(R"(<x xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="rId7"/>)", ids));
}

TEST(KeptOutNames, SheetNamesInChartFormulas) {
  namespace pw = passthrough::write;
  // Doubled quotes inside a quoted name stand for one, and a name used twice is listed twice. A
  // reference into another workbook, such as [1]Prices, gives no name, as it is no sheet of this
  // one. An error value is not a name, but the quoted '#x' is. A quote that is never closed gives
  // nothing and must not be read past the end.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Sheet1!$A$1:$A$5", {"Sheet1"}},
      {"'My ''Data'''!$B$2", {"My 'Data'"}},
      {"SUM(Sheet1!A1,'Q 2'!B2)", {"Sheet1", "Q 2"}},
      {"[1]Prices!A1", {}},
      {"(Data!A1,Data!B1)", {"Data", "Data"}},
      {"Data!#REF!", {"Data"}},
      {"(#REF!,'#x'!A1)", {"#x"}},
      {"'unclosed", {}},
      {"'", {}},
      {"", {}},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(pw::sheet_names_in(f), want) << f;
}

}  // namespace
}  // namespace kept_package_test
}  // namespace quarn_xlsx
