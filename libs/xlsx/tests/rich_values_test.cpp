// Rich values other than pictures (the kind and detail of the newer
// errors): read with their cells, written back at the XML level while the
// cells hold the value they were read with, merged with the pictures' and
// the dynamic arrays' metadata. And what a package held that no cell uses
// (shared strings, a metadata part) comes back with it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/tests/kept_support.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace rich_values_test {
namespace {

using quarn_core::CellError;
using quarn_core::Value;
using testing::Book;

// Highest byte first, as PNG stores its numbers: 2 becomes 00 00 00 02.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length 16 is given because the literal holds zero bytes, at which a plain conversion would
// stop. It covers the 8-byte signature, the chunk length and "IHDR"; width and height come next.
// Zeros fill the rest, so this is a header with a size and no image data.
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(w) + be32(h) + std::string(13, '\0');
}

// A1: a dynamic array giving #CALC! (cm 1, vm 1); A2: #SPILL! (vm 2);
// A3: #CALC! again (vm 1); A4: a picture (vm 3); B1:B2 numbers.
Book error_book() {
  Book b;
  // All four cells store the text #VALUE!, so the cell alone does not tell the errors or the
  // picture apart. What they really hold is found through vm.
  b.sheet("S",
          R"(<sheetData><row r="1"><c r="A1" t="e" cm="1" vm="1"><f t="array" ref="A1">_xlfn.DROP(B1:B2,5)</f>)"
          R"(<v>#VALUE!</v></c><c r="B1"><v>1</v></c></row>)"
          R"(<row r="2"><c r="A2" t="e" vm="2"><v>#VALUE!</v></c><c r="B2"><v>2</v></c></row>)"
          R"(<row r="3"><c r="A3" t="e" vm="1"><v>#VALUE!</v></c></row>)"
          R"(<row r="4"><c r="A4" t="e" vm="3"><v>#VALUE!</v></c></row></sheetData>)");
  b.rel("sheetMetadata", "metadata.xml");
  b.rel("rdRichValue", "richData/rdrichvalue.xml");
  b.rel("rdRichValueStructure", "richData/rdrichvaluestructure.xml");
  b.rel("richValueRel", "richData/richValueRel.xml");
  std::string future;
  // Entry i points at rich value i, so both lists run in the same order. The doubled braces come
  // out of fmt as single ones.
  for (int i = 0; i < 3; ++i)
    future += fmt::format(
        R"(<bk><extLst><ext uri="{{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}}"><xlrd:rvb i="{}"/></ext></extLst></bk>)", i);
  // vm counts from 1 and the steps after it from 0. For A2, vm 2 is the second valueMetadata
  // entry; its t="2" is the second metadata type, XLRICHVALUE, and its v="1" the second future
  // entry, which points at rich value 1. For A1, cm 1 leads to type 1, XLDAPR.
  b.part("xl/metadata.xml",
         R"(<metadata xmlns:xlrd="x"><metadataTypes count="2"><metadataType name="XLDAPR"/><metadataType name="XLRICHVALUE"/></metadataTypes>)"
         R"(<futureMetadata name="XLDAPR" count="1"><bk/></futureMetadata>)"
         R"(<futureMetadata name="XLRICHVALUE" count="3">)" +
             future +
             R"(</futureMetadata><cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata>)"
             R"(<valueMetadata count="3"><bk><rc t="2" v="0"/></bk><bk><rc t="2" v="1"/></bk><bk><rc t="2" v="2"/></bk>)"
             R"(</valueMetadata></metadata>)");
  // s picks the structure and the v elements fill its keys in order. The first value is thus an
  // _error with errorType 13 and subType 3, read as #CALC!, and the second has errorType 8, read
  // as #SPILL!. The third is a picture whose 0 is an index into richValueRel.xml, from where rId1
  // leads to a.png.
  b.part("xl/richData/rdrichvalue.xml",
         R"(<rvData count="3"><rv s="0"><v>13</v><v>3</v></rv><rv s="0"><v>8</v><v>0</v></rv>)"
         R"(<rv s="1"><v>0</v><v>5</v></rv></rvData>)");
  b.part("xl/richData/rdrichvaluestructure.xml",
         R"(<rvStructures count="2"><s t="_error"><k n="errorType" t="i"/><k n="subType" t="i"/></s>)"
         R"(<s t="_localImage"><k n="_rvRel:LocalImageIdentifier" t="i"/><k n="CalcOrigin" t="i"/></s></rvStructures>)");
  b.part("xl/richData/richValueRel.xml", R"(<richValueRels xmlns:r="r"><rel r:id="rId1"/></richValueRels>)");
  b.part("xl/richData/_rels/richValueRel.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://x/image" Target="../media/a.png"/></Relationships>)");
  b.part("xl/media/a.png", png(2, 2));
  return b;
}

// The warnings about value metadata, rich values or pictures.
std::vector<std::string> rich_warnings(const ReadReport& report) {
  std::vector<std::string> out;
  for (const std::string& w : report.warnings())
    if (w.find("metadata") != std::string::npos || w.find("rich") != std::string::npos ||
        w.find("picture") != std::string::npos)
      out.push_back(w);
  return out;
}

// A missing or malformed part fails the test but still returns an empty element, so lookups in it
// find nothing and the caller can go on.
xml::El parsed(const kept_support::Entries& e, std::string_view name) {
  const std::string* text = e.find(name);
  EXPECT_NE(text, nullptr) << name;
  auto root = text ? xml::parse(*text) : std::unexpected(IoError::invalid("missing"));
  EXPECT_TRUE(root.has_value()) << name;
  return root ? std::move(*root) : xml::El{};
}

// What a saved package says of each cell's metadata, followed through the
// parts by their indices: for a `vm`, the rich value's structure type and
// values ("_error 13 3"); for a `cm`, the metadata type's name.
struct Chain {
  std::map<std::string, std::string> values;  // cell -> "type v1 v2 ..."
  std::map<std::string, std::string> cells;   // cell -> metadata type of its cm
};

Chain follow(const std::string& bytes) {
  Chain out;
  const auto e = kept_support::entries_of(bytes);
  // Checked on each save that goes through here, so a test using follow also covers the package as
  // a whole.
  EXPECT_EQ(kept_support::package_faults(e), std::vector<std::string>{});
  const xml::El meta = parsed(e, "xl/metadata.xml");
  const xml::El data = parsed(e, "xl/richData/rdrichvalue.xml");
  const xml::El structures = parsed(e, "xl/richData/rdrichvaluestructure.xml");
  const xml::El sheet = parsed(e, "xl/worksheets/sheet1.xml");
  std::vector<std::string> type_names;
  if (const xml::El* types = meta.child("metadataTypes"))
    for (const xml::El& t : types->kids("metadataType")) type_names.emplace_back(t.attr("name").value_or(""));
  // Types are counted from 1: "2" gives type_names[1]. 0, a number past the end or a text that is
  // no number gives "?".
  const auto type_name = [&](std::string_view t) {
    const auto n = xml::parse_u32(t);
    return n && *n >= 1 && *n <= type_names.size() ? type_names[*n - 1] : std::string("?");
  };
  // Takes an index from 0 and returns null for a null parent or an index past the end, so a broken
  // link is passed down the chain as null. The pointer is into the parent's tree, which has to
  // outlive it.
  const auto nth = [](const xml::El* parent, std::string_view kid, std::uint32_t i) -> const xml::El* {
    if (!parent) return nullptr;
    const auto all = parent->kids(kid).refs();
    return i < all.size() ? all[i] : nullptr;
  };
  // Each metadata type has a futureMetadata list of its own, and the indices of rich values count
  // within the XLRICHVALUE one.
  const xml::El* future = nullptr;
  for (const xml::El& f : meta.kids("futureMetadata"))
    if (f.attr("name") == std::optional<std::string_view>("XLRICHVALUE")) future = &f;
  const xml::El* sheet_data = sheet.child("sheetData");
  if (!sheet_data) return out;
  for (const xml::El& row : sheet_data->kids("row"))
    for (const xml::El& c : row.kids("c")) {
      const std::string at(c.attr("r").value_or(""));
      if (auto cm = c.attr_u32("cm")) {
        // cm counts from 1 and nth from 0. A cm of 0 would wrap to a huge index, find nothing and
        // show up as "?".
        const xml::El* bk = nth(meta.child("cellMetadata"), "bk", *cm - 1);
        const xml::El* rc = bk ? bk->child("rc") : nullptr;
        out.cells[at] = rc ? type_name(rc->attr("t").value_or("")) : "?";
      }
      auto vm = c.attr_u32("vm");
      if (!vm) continue;
      // Stays "?" if any step below fails, so a vm that leads nowhere differs from a cell without
      // one, which gets no entry at all.
      std::string said = "?";
      const xml::El* bk = nth(meta.child("valueMetadata"), "bk", *vm - 1);
      const xml::El* rc = bk ? bk->child("rc") : nullptr;
      if (rc && type_name(rc->attr("t").value_or("")) == "XLRICHVALUE") {
        // A missing attribute becomes the largest number, which nth finds out of range. Defaulting
        // to 0 would quietly follow the first entry instead.
        const xml::El* fb = nth(future, "bk", rc->attr_u32("v").value_or(~0u));
        const xml::El* rvb = fb ? fb->path({"extLst", "ext", "rvb"}) : nullptr;
        const xml::El* rv = rvb ? nth(&data, "rv", rvb->attr_u32("i").value_or(~0u)) : nullptr;
        const xml::El* s = rv ? nth(&structures, "s", rv->attr_u32("s").value_or(~0u)) : nullptr;
        if (s) {
          said = std::string(s->attr("t").value_or(""));
          // A space goes before each value, even an empty one, so an empty last value leaves a
          // space at the end of the text.
          for (const xml::El& v : rv->kids("v")) said += " " + v.text;
        }
      }
      out.values[at] = said;
    }
  return out;
}

TEST(RichValues, ErrorKindsAreReadWithTheirCells) {
  auto r = testing::open_book(error_book());
  const auto& s = *r.workbook.sheets.at(0);
  // Rows and columns count from 0 here, so (0, 0) is A1 and (1, 0) is A2.
  EXPECT_EQ(s.value(0, 0), Value::error(CellError::Calc));
  EXPECT_EQ(s.value(1, 0), Value::error(CellError::Spill));
  EXPECT_EQ(s.value(2, 0), Value::error(CellError::Calc));
  EXPECT_NE(s.picture(3, 0), nullptr);
  // One for each error cell: A1 and A3 count separately though they share a rich value, and the
  // picture is held apart from these.
  EXPECT_EQ(s.kept.rich_values.size(), 3u);
  EXPECT_EQ(rich_warnings(r.report), std::vector<std::string>{});
}

TEST(RichValues, AnUnchangedFileKeepsEveryCellsMetadata) {
  auto r = testing::open_book(error_book());
  const auto saved = write::write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  const Chain chain = follow(*saved);
  // The space at the end for A4 is a third, empty value in the picture's rich value as saved; the
  // source had two.
  const std::map<std::string, std::string> want = {
      {"A1", "_error 13 3"}, {"A2", "_error 8 0"}, {"A3", "_error 13 3"}, {"A4", "_localImage 0 5 "}};
  EXPECT_EQ(chain.values, want);
  EXPECT_EQ(chain.cells, (std::map<std::string, std::string>{{"A1", "XLDAPR"}}));
  const auto e = kept_support::entries_of(*saved);
  ASSERT_NE(e.find("xl/worksheets/sheet1.xml"), nullptr);
  // One rich value for the two #CALC! cells.
  const std::string sheet = *e.find("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(R"(<c r="A1" vm="1" cm="1" t="e">)"), std::string::npos) << sheet;
  // A3 has the same vm as A1, so equal rich values are written once and shared. The cell's text is
  // still #VALUE!, with the kind of error in the metadata.
  EXPECT_NE(sheet.find(R"(<c r="A3" vm="1" t="e"><v>#VALUE!</v>)"), std::string::npos) << sheet;
  const std::string types = *e.find("[Content_Types].xml");
  // The source book has no rdRichValueTypes.xml; the save adds it and has to declare it with the
  // others.
  for (std::string_view part : {"rdrichvalue.xml", "rdrichvaluestructure.xml", "rdRichValueTypes.xml"})
    EXPECT_NE(types.find(fmt::format("/xl/richData/{}\"", part)), std::string::npos) << part;

  // Read back, the cells hold the same errors and the save is the same.
  auto back = read::read_xlsx(*saved, nullptr);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->workbook.sheets.at(0)->value(1, 0), Value::error(CellError::Spill));
  EXPECT_EQ(rich_warnings(back->report), std::vector<std::string>{});
  // The second save starts from the writer's own output, which shows that nothing is lost or
  // doubled on the way round.
  const auto again = write::write_xlsx_named(back->workbook, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(follow(*again).values, want);
}

TEST(RichValues, AnEditedCellLosesItsRichValue) {
  struct Case {
    std::string name;
    std::uint32_t row;
    Value value;
    std::map<std::string, std::string> want;
  };
  // Row 1 is A2 and row 2 is A3. Changing A3 leaves A1 alone although both used the same rich
  // value. Setting #SPILL! over #SPILL! keeps the metadata: what counts is whether the cell's
  // value still equals the one read, not whether it was set.
  const std::vector<Case> cases = {
      {"number over #SPILL!", 1, Value::number(5),
       {{"A1", "_error 13 3"}, {"A3", "_error 13 3"}, {"A4", "_localImage 0 5 "}}},
      {"another error over #CALC!", 2, Value::error(CellError::NA),
       {{"A1", "_error 13 3"}, {"A2", "_error 8 0"}, {"A4", "_localImage 0 5 "}}},
      {"#SPILL! again", 1, Value::error(CellError::Spill),
       {{"A1", "_error 13 3"}, {"A2", "_error 8 0"}, {"A3", "_error 13 3"}, {"A4", "_localImage 0 5 "}}},
  };
  // The book is opened anew for each case, so one edit does not carry over into the next.
  for (const Case& c : cases) {
    auto r = testing::open_book(error_book());
    r.workbook.sheet_mut(0)->set_value(c.row, 0, c.value);
    const auto saved = write::write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ(follow(*saved).values, c.want) << c.name;
  }
  // With the #SPILL! cell changed, its rich value is not written.
  auto r = testing::open_book(error_book());
  r.workbook.sheet_mut(0)->set_value(1, 0, Value::number(5));
  const auto saved = write::write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(saved);
  const auto e = kept_support::entries_of(*saved);
  // Two remain of three: the shared #CALC! value and the picture.
  EXPECT_NE(e.find("xl/richData/rdrichvalue.xml")->find(R"(count="2")"), std::string::npos);
}

TEST(RichValues, ValuesNamingOtherPartsAreNotKept) {
  Book b = error_book();
  // The error structure's second key now has the _rvRel: prefix, so its value is an index into
  // related parts and would mean nothing once those are renumbered or left out.
  b.part("xl/richData/rdrichvaluestructure.xml",
         R"(<rvStructures count="2"><s t="_error"><k n="errorType" t="i"/><k n="_rvRel:Other" t="i"/></s>)"
         R"(<s t="_localImage"><k n="_rvRel:LocalImageIdentifier" t="i"/><k n="CalcOrigin" t="i"/></s></rvStructures>)");
  auto r = testing::open_book(b);
  const auto& s = *r.workbook.sheets.at(0);
  EXPECT_TRUE(s.kept.rich_values.empty());
  // Without its rich value the cell falls back to the error written in it, #VALUE!, instead of
  // #SPILL!.
  EXPECT_EQ(s.value(1, 0), Value::error(CellError::Value));
  const auto saved = write::write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(saved);
  // The picture is kept by its own route and survives while the error cells lose their vm.
  EXPECT_EQ(follow(*saved).values, (std::map<std::string, std::string>{{"A4", "_localImage 0 5 "}}));
}

TEST(UnusedParts, StringsAndMetadataNoCellUsesComeBack) {
  Book b;
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><f>1+1</f><v>2</v></c></row></sheetData>)");
  // A1 uses index 1, "shown". The strings before and after it have no cell, and the last one has
  // formatting that must survive too.
  b.shared_strings(R"(<si><t>unused</t></si><si><t>shown</t></si><si><r><rPr><b/></rPr><t>bold</t></r></si>)");
  b.rel("sheetMetadata", "metadata.xml");
  // Neither cell has a cm or vm, so nothing on the sheet refers to this part.
  b.part("xl/metadata.xml",
         R"(<metadata><metadataTypes count="1"><metadataType name="XLDAPR"/></metadataTypes>)"
         R"(<cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata></metadata>)");
  auto r = testing::open_book(b);
  // The second round saves what was read from the first save, so the unused items have to survive
  // the writer's own layout as well as the source's.
  for (int round = 0; round < 2; ++round) {
    const auto saved = write::write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
    ASSERT_TRUE(saved) << round;
    const auto e = kept_support::entries_of(*saved);
    EXPECT_EQ(kept_support::package_faults(e), std::vector<std::string>{}) << round;
    const xml::El sst = parsed(e, "xl/sharedStrings.xml");
    std::vector<std::string> items;
    for (const xml::El& si : sst.kids("si")) items.push_back(xml::element(si));
    // Strings in use come first and the unused ones follow in their old order, so "shown" moves
    // from index 1 to 0. The value check after reading back proves that A1 was renumbered with it.
    EXPECT_EQ(items, (std::vector<std::string>{"<si><t>shown</t></si>", "<si><t>unused</t></si>",
                                               "<si><r><rPr><b/></rPr><t>bold</t></r></si>"}))
        << round;
    // uniqueCount covers all three items, while count covers uses by cells, of which A1 is the
    // single one.
    EXPECT_EQ(sst.attr("uniqueCount"), std::optional<std::string_view>("3")) << round;
    EXPECT_EQ(sst.attr("count"), std::optional<std::string_view>("1")) << round;
    const xml::El meta = parsed(e, "xl/metadata.xml");
    EXPECT_NE(meta.child("cellMetadata"), nullptr) << round;
    // The part alone is not enough: without its relationship from the workbook, a reader would not
    // find it.
    EXPECT_NE(e.find("xl/_rels/workbook.xml.rels")->find("sheetMetadata"), std::string::npos) << round;
    auto back = read::read_xlsx(*saved, nullptr);
    ASSERT_TRUE(back) << round;
    EXPECT_EQ(back->workbook.sheets.at(0)->value(0, 0), Value::text("shown"));
    r = std::move(*back);
  }
}

}  // namespace
}  // namespace rich_values_test
}  // namespace quarn_xlsx
