// The check tool's package helpers: entry names, part keys, capped reads,
// the XML element scan, target resolution, package validation, relationship
// kinds and the full-calculation-on-load test, over archives built here.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quarn-cli/check/package.h"
#include "quarn-cli/tests/check_zip.h"

namespace check_package_test {
namespace {

namespace package = quarn_cli::check::package;
using quarn_cli::testing::stored_zip;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The kind is appended to the namespace to form the full type, so "image" becomes a type ending in
// /relationships/image. TargetMode is written only when a mode is given. Nothing is escaped, so
// arguments must already be valid inside an XML attribute.
std::string rel(std::string_view id, std::string_view kind, std::string_view target, std::string_view mode = "") {
  std::string s = "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelNs) + std::string(kind) +
                  "\" Target=\"" + std::string(target) + "\"";
  if (!mode.empty()) s += " TargetMode=\"" + std::string(mode) + "\"";
  return s + "/>";
}

// Joins ready-made elements in the order given, which matters where a test expects findings in
// that order or repeats an id.
std::string rels(std::initializer_list<std::string> items) {
  std::string s = "<?xml version=\"1.0\"?><Relationships xmlns=\"x\">";
  for (const auto& i : items) s += i;
  return s + "</Relationships>";
}

// The upper-case XML extension has to cover the lower-case .xml entries, sheet1.xml among them, so
// the clean package also checks that extensions match without regard to case.
const std::string kTypes =
    "<Types xmlns=\"t\"><Default Extension=\"rels\" ContentType=\"a\"/><Default Extension=\"XML\" ContentType=\"b\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"c\"/></Types>";

// The tests replace entries by position: 0 is the content types, 1 the root relationships, 2 the
// workbook, 3 its relationships and 4 the sheet. Append new entries at the end, or those
// replacements hit the wrong part. The external hyperlink names no entry and must not be reported
// as a missing part.
Entries clean_package() {
  return {
      {"[Content_Types].xml", kTypes},
      {"_rels/.rels", rels({rel("rId1", "officeDocument", "xl/workbook.xml")})},
      {"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       rels({rel("rId1", "worksheet", "worksheets/sheet1.xml"), rel("rId9", "hyperlink", "http://x", "External")})},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>"},
  };
}

// For packages that can be validated at all: an error from the validator fails the test and gives
// an empty list. Cases that expect an error call validate_package directly.
std::vector<std::string> findings(const Entries& entries) {
  auto r = package::validate_package(stored_zip(entries));
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : std::vector<std::string>{};
}

TEST(CheckPackage, NamesKeysAndAttributes) {
  // Names ending in a slash or a backslash are folders and are dropped. An entry called xl/media
  // without one is kept, even though it looks like a folder.
  const std::string bytes = stored_zip({{"xl/", ""}, {"xl\\", ""}, {"xl/media", "m"}, {"a.xml", "1"}});
  auto archive = package::Archive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(package::zip_names(*archive), (std::vector<std::string>{"xl/media", "a.xml"}));
  EXPECT_EQ(package::local_name("r:id"), "id");
  EXPECT_EQ(package::local_name("id"), "id");
  // The same name twice: the first value wins, and a lookup in another letter case finds nothing.
  const package::Attrs attrs = {{"Id", "1"}, {"Id", "2"}};
  EXPECT_EQ(package::attr(attrs, "Id"), "1");
  EXPECT_FALSE(package::attr(attrs, "id"));

  auto missing = package::read_zip_part(*archive, "nope.xml");
  ASSERT_FALSE(missing);
  // The error starts with the part's name, so a caller can report it without adding which part was
  // asked for.
  EXPECT_TRUE(missing.error().starts_with("nope.xml: ")) << missing.error();
  EXPECT_EQ(package::read_zip_part(*archive, "a.xml").value(), "1");

  auto not_zip = package::Archive::open("plain text");
  EXPECT_FALSE(not_zip);
  EXPECT_FALSE(package::Archive::open(""));
}

TEST(CheckPackage, EntryLimit) {
  Entries many;
  many.reserve(package::kMaxEntries + 1);
  // The loop includes the limit itself, so it makes one entry too many. Counting from p0, the last
  // name kept is p199999 and p200000 is cut off, while opening the archive still succeeds.
  for (std::size_t i = 0; i <= package::kMaxEntries; ++i) many.emplace_back("p" + std::to_string(i), "");
  const std::string bytes = stored_zip(many);
  auto archive = package::Archive::open(bytes);
  ASSERT_TRUE(archive);
  const auto names = package::zip_names(*archive);
  ASSERT_EQ(names.size(), package::kMaxEntries);
  EXPECT_EQ(names.back(), "p199999");
}

TEST(CheckPackage, ReadCap) {

  // A thousand bytes past the cap: the read succeeds and returns exactly the cap, so a caller
  // cannot tell from success that it has the whole part.
  std::string big(package::kPartReadCap + 1000, 'x');
  const std::string big_zip = stored_zip({{"big.bin", big}});
  auto large = package::Archive::open(big_zip);
  ASSERT_TRUE(large);
  auto read = package::read_zip_part(*large, "big.bin");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), package::kPartReadCap);
}

TEST(CheckPackage, ElementScan) {
  // Prefixes are dropped from elements and attributes alike, so xmlns:x appears as an attribute
  // named x, and &amp; is decoded in the value.
  auto els = package::xml_elements("<a xmlns:x=\"u\"><x:b x:c=\"1 &amp; 2\"/></a>");
  ASSERT_TRUE(els);
  ASSERT_EQ(els->size(), 2u);
  EXPECT_EQ((*els)[0].name, "a");
  EXPECT_EQ((*els)[0].attrs, (package::Attrs{{"x", "u"}}));
  EXPECT_EQ((*els)[1].name, "b");
  EXPECT_EQ((*els)[1].attrs, (package::Attrs{{"c", "1 & 2"}}));

  // A line break inside a value becomes a space, an unknown entity stays as written, and decimal
  // 65 and hexadecimal 42 decode to A and B.
  auto spaced = package::xml_elements("<a v=\"x\ny\" w=\"&bogus; z\" n=\"&#65;&#x42;\"/>");
  ASSERT_TRUE(spaced);
  EXPECT_EQ((*spaced)[0].attrs, (package::Attrs{{"v", "x y"}, {"w", "&bogus; z"}, {"n", "AB"}}));

  // A mismatched end tag, an element left open, an end tag with no start, and a tag cut off in the
  // middle each make the whole scan an error, with no partial list.
  for (std::string_view bad : {"<a></b>", "<a>", "</a>", "<a b=\"1\""}) {
    auto r = package::xml_elements(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid XML: ")) << r.error();
  }
  // Empty input is not an error; it has no elements.
  auto empty = package::xml_elements("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(CheckPackage, ValidationOfACleanPackageAndFailures) {
  EXPECT_TRUE(findings(clean_package()).empty());
  // Names are judged as the reader finds parts: an escaped target or
  // override names the plain entry.
  Entries spaced = clean_package();
  // No default covers xml here, so both parts depend on their overrides. If %20 were not decoded,
  // the sheet would lack a content type and its override would name a missing part.
  spaced[0].second = "<Types><Default Extension=\"rels\" ContentType=\"a\"/>"
                     "<Override PartName=\"/xl/workbook.xml\" ContentType=\"c\"/>"
                     "<Override PartName=\"/xl/worksheets/Sheet%201.xml\" ContentType=\"d\"/></Types>";
  // This target and the entry name below must change together, one escaped and the other plain.
  spaced[3].second = rels({rel("rId1", "worksheet", "worksheets/Sheet%201.xml")});
  spaced[4].first = "xl/worksheets/Sheet 1.xml";
  EXPECT_TRUE(findings(spaced).empty());
  auto not_zip = package::validate_package("just text");
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("not a zip package: ")) << not_zip.error();

  Entries broken_types = clean_package();
  // The Default element is not closed before its parent ends, so the part cannot be parsed. That
  // gives an error in place of a list of findings.
  broken_types[0].second = "<Types><Default></Types>";
  auto bt = package::validate_package(stored_zip(broken_types));
  ASSERT_FALSE(bt);
  EXPECT_TRUE(bt.error().starts_with("[Content_Types].xml: invalid XML: ")) << bt.error();

  Entries broken_rels = clean_package();
  broken_rels.emplace_back("xl/extra.xml", "<x/>");  // a finding first
  // Unreadable relationships likewise fail the whole validation, and the message names the part
  // that could not be parsed.
  broken_rels[3].second = "<Relationships><Relationship></Relationships>";
  auto br = package::validate_package(stored_zip(broken_rels));
  ASSERT_FALSE(br);
  EXPECT_TRUE(br.error().starts_with("xl/_rels/workbook.xml.rels: invalid XML: ")) << br.error();
}

TEST(CheckPackage, ValidationFindings) {
  // Without a content-types part every entry lacks a type, in name order.
  EXPECT_EQ(findings({{"b.xml", "<b/>"}, {"a.xml", "<a/>"}}),
            (std::vector<std::string>{"no [Content_Types].xml", "part a.xml has no content type",
                                      "part b.xml has no content type"}));

  Entries e = clean_package();
  // The lower-case png default has to cover Image1.PNG, and the override under /XL/ the blob under
  // xl/. The override for missing.xml has no entry and is the one to be reported.
  e[0].second =
      "<Types><Default Extension=\"rels\"/><Default Extension=\"xml\"/><Default Extension=\"png\"/>"
      "<Override PartName=\"/xl/workbook.xml\"/><Override PartName=\"/XL/printerSettings/blob\"/>"
      "<Override PartName=\"/xl/missing.xml\"/></Types>";
  e.emplace_back("xl/Media/Image1.PNG", "png");
  e.emplace_back("xl/printerSettings/blob", "b");
  // Neither a default nor an override applies here: this name has no extension, and the next ends
  // in a dot with nothing after it.
  e.emplace_back("xl/other/thing", "t");
  e.emplace_back("xl/other/trail.", "t");
  // Only the content-types part at the root is special. This one in a folder is an ordinary part,
  // typed by its xml extension.
  e.emplace_back("foo/[Content_Types].xml", "<x/>");
  // A relationships part for a missing source, with a duplicate id, an
  // external target, a fragment-only target (a place in its own part, as
  // drawings link to cells: no finding) and a missing kind.
  e.emplace_back("xl/worksheets/_rels/sheet2.xml.rels",
                 rels({rel("rId1", "comments", "../comments1.xml"), rel("rId1", "hyperlink", "zz", "EXTERNAL"),
                       rel("RID1", "hyperlink", "#Sheet1!A1"),
                       "<Relationship Id=\"rId4\" Target=\"nowhere.xml\"/>", "<Relationship Target=\"../../xl\"/>",
                       "<Relationship Target=\"/xl/workbook.xml\"/>"}));
  // It ends in .rels but lies outside a _rels folder, so it is not parsed as relationships;
  // otherwise its broken text would turn the result into an error.
  e.emplace_back("xl/extra.rels", "not even xml <");
  // Missing types come first, then the unused override, then the relationships. Targets resolve
  // from the source part's folder, so ../comments1.xml under xl/worksheets becomes
  // xl/comments1.xml. Ids compare by exact case, so RID1 does not repeat rId1, while two
  // relationships without an Id share the empty one. A missing kind is shown as a question mark,
  // and ../../xl leads to a folder, which is no part.
  EXPECT_EQ(findings(e), (std::vector<std::string>{
                             "part xl/other/thing has no content type",
                             "part xl/other/trail. has no content type",
                             "content type override for missing part /xl/missing.xml",
                             "xl/worksheets/_rels/sheet2.xml.rels describes missing part xl/worksheets/sheet2.xml",
                             "xl/worksheets/_rels/sheet2.xml.rels: rId1 (comments) targets missing part xl/comments1.xml",
                             "xl/worksheets/_rels/sheet2.xml.rels: duplicate relationship id rId1",
                             "xl/worksheets/_rels/sheet2.xml.rels: rId4 (?) targets missing part "
                             "xl/worksheets/nowhere.xml",
                             "xl/worksheets/_rels/sheet2.xml.rels:  (?) targets missing part xl",
                             "xl/worksheets/_rels/sheet2.xml.rels: duplicate relationship id ",
                         }));
}

TEST(CheckPackage, RelationshipKinds) {
  Entries e = clean_package();
  // The comments and the drawing point to parts with nothing in them, so their kinds must stay out
  // of the result. The vmlDrawing has a shape and counts. The image counts although its part is
  // missing, and the external object although it lies outside the package.
  e.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                 rels({rel("rId1", "comments", "../comments1.xml"), rel("rId2", "vmlDrawing", "../drawings/v1.vml"),
                       rel("rId3", "drawing", "../drawings/drawing1.xml"), rel("rId4", "Hyperlink", "#Sheet2!A1"),
                       rel("rId5", "hyperlink", "#x", "External"), rel("rId6", "image", "../media/gone.png"),
                       rel("rId7", "oleObject", "file:///x", "External"),
                       // Without a target it names nothing.
                       rel("rId8", "externalLinkPath", " ", "External")}));
  // A Strict package's extended properties go by the transitional kind.
  e[1].second = rels({rel("rId1", "officeDocument", "xl/workbook.xml"), rel("rId2", "extendedProperties", "docProps/app.xml")});
  e.emplace_back("docProps/app.xml", "<Properties><Application>x</Application></Properties>");
  e.emplace_back("xl/comments1.xml", "<comments><commentList/></comments>");
  e.emplace_back("xl/drawings/v1.vml", "<xml><v:shape id=\"1\"/></xml>");
  e.emplace_back("xl/drawings/drawing1.xml", "<xdr:wsDr></xdr:wsDr>");
  // No entry x.xml exists for these relationships, so they are not read and their broken XML does
  // not make the call fail.
  e.emplace_back("xl/bad/_rels/x.xml.rels", "<Relationships><broken></Relationships>");
  // The relationships of a part nothing leads to are no one's.
  e.emplace_back("xl/drawings/_rels/orphan.xml.rels", rels({rel("rId1", "chart", "../charts/chart1.xml")}));
  e.emplace_back("xl/drawings/orphan.xml", "<xdr:wsDr><xdr:twoCellAnchor/></xdr:wsDr>");
  auto kinds = package::relationship_kinds(stored_zip(e));
  ASSERT_TRUE(kinds);
  // Keys are in lower case for comparing, and values keep a spelling found in the package.
  // Hyperlink and hyperlink therefore share one entry.
  std::map<std::string, std::string> want = {{"extended-properties", "extendedProperties"},
                                             {"hyperlink", "hyperlink"}, {"image", "image"},
                                             {"officedocument", "officeDocument"}, {"oleobject", "oleObject"},
                                             {"vmldrawing", "vmlDrawing"}, {"worksheet", "worksheet"}};
  EXPECT_EQ(*kinds, want);

  // With content the comments and drawing kinds count too; broken XML
  // counts as content.
  e[e.size() - 6].second = "<comments><commentList><comment ref=\"A1\"/></commentList></comments>";
  // Counted from the end of the 13 entries present here: 13 - 4 = 9 is drawing1.xml, and the line
  // above reaches comments1.xml at 13 - 6 = 7. Appending to the list before this point shifts
  // both.
  e[e.size() - 4].second = "<xdr:wsDr><xdr:twoCellAnchor/></xdr:wsDr>";
  e[3].second = rels({rel("rId1", "worksheet", "worksheets/sheet1.xml"), rel("rId2", "styles", "styles.xml")});
  e.emplace_back("xl/styles.xml", "<styleSheet/>");
  // The theme hangs off the styles part, not the workbook, so finding its kind means following
  // relationships through more than one part.
  e.emplace_back("xl/_rels/styles.xml.rels", rels({rel("rId1", "theme", "theme/theme1.xml")}));
  // The end tag does not match, so this part cannot be scanned; its kind must be counted all the
  // same.
  e.emplace_back("xl/theme/theme1.xml", "<a:theme><a:x></a:y></a:theme>");
  kinds = package::relationship_kinds(stored_zip(e));
  ASSERT_TRUE(kinds);
  EXPECT_TRUE(kinds->contains("comments"));
  EXPECT_TRUE(kinds->contains("drawing"));
  EXPECT_TRUE(kinds->contains("theme"));

  // An archive without relationships gives an empty map, while bytes that are no archive give an
  // error.
  EXPECT_TRUE(package::relationship_kinds(stored_zip({{"a.xml", "<a/>"}}))->empty());
  auto not_zip = package::relationship_kinds("x");
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("not a zip package: "));
}

TEST(CheckPackage, FullCalcOnLoad) {
  // Builds a package of two entries, the root relationships and the workbook. The entry name and
  // the target pointing to it are separate arguments, so a test can let their spelling differ.
  auto with_calc = [](std::string_view attr_text, std::string wb_name = "xl/workbook.xml",
                      std::string root_target = "xl/workbook.xml") {
    Entries e = {{"_rels/.rels", rels({rel("rId1", "officeDocument", root_target)})},
                 {wb_name, "<workbook><calcPr calcId=\"1\" " + std::string(attr_text) + "/></workbook>"}};
    return package::full_calc_on_load(stored_zip(e));
  };
  // The value 1 or the word true in whatever letter case turns the flag on, and the attribute may
  // carry a prefix.
  EXPECT_TRUE(with_calc("fullCalcOnLoad=\"1\""));
  EXPECT_TRUE(with_calc("fullCalcOnLoad=\"TRUE\""));
  EXPECT_TRUE(with_calc("x:fullCalcOnLoad=\"True\""));
  EXPECT_FALSE(with_calc("fullCalcOnLoad=\"0\""));
  EXPECT_FALSE(with_calc("fullCalcOnLoad=\"false\""));
  // The value is not trimmed: a leading space makes it something other than 1, so the flag is off.
  EXPECT_FALSE(with_calc("fullCalcOnLoad=\" 1\""));
  EXPECT_FALSE(with_calc(""));
  // The workbook is found through the root relationship, so it may have another name and folder.
  EXPECT_TRUE(with_calc("fullCalcOnLoad=\"1\"", "wb/book.xml", "wb/book.xml"));
  // A target with a leading slash starts at the package root, and its letter case need not match
  // the entry's.
  EXPECT_TRUE(with_calc("fullCalcOnLoad=\"1\"", "xl/workbook.xml", "/xl/Workbook.xml"));

  // The root relationships point elsewhere and that part is missing.
  Entries e = {{"_rels/.rels", rels({rel("rId1", "officeDocument", "wb/book.xml")})},
               {"xl/workbook.xml", "<workbook><calcPr fullCalcOnLoad=\"1\"/></workbook>"}};
  // A root relationship to a missing part does not fall back to xl/workbook.xml, even though that
  // part exists and sets the flag.
  EXPECT_FALSE(package::full_calc_on_load(stored_zip(e)));
  // Without root relationships the default part is read; every calcPr counts.
  EXPECT_TRUE(package::full_calc_on_load(
      stored_zip({{"xl/workbook.xml", "<workbook><calcPr/><calcPr fullCalcOnLoad=\"1\"/></workbook>"}})));
  // The function answers yes or no and has no error result: plain text and a workbook cut off
  // inside a tag both count as not asking for a full calculation.
  EXPECT_FALSE(package::full_calc_on_load("a,b\n1,2\n"));
  EXPECT_FALSE(package::full_calc_on_load(stored_zip({{"xl/workbook.xml", "<workbook><calcPr"}})));
}

}  // namespace
}  // namespace check_package_test
