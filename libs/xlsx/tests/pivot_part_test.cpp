// Pivot table parts as written: value field captions made unique, cache
// texts escaped as stored strings are, and both read back; a translated
// report's subtotal words read from its cells.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/features/pivot.h"
#include "model/sheet.h"
#include "book_support.h"
#include "kept_support.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/pivot/read.h"
#include "xlsx/pivot/write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace pivot_part_test {
namespace {

using quarn_model::PivotFunc;
using quarn_model::PivotTable;
using quarn_model::PivotValue;

// The captions of the dataField elements of a table part, in order.
std::vector<std::string> captions(const std::string& part) {
  // Relies on name being the first attribute of dataField, as kStart spells it out. Captions come
  // back as they stand in the XML, with entities left undecoded.
  std::vector<std::string> out;
  constexpr std::string_view kStart = "<dataField name=\"";
  for (auto at = part.find(kStart); at != std::string::npos; at = part.find(kStart, at)) {
    // Moves from the start of the match to the caption's first letter. The next search starts from
    // here too; left on the match, it would find the same element again without end.
    at += kStart.size();
    out.push_back(part.substr(at, part.find('"', at) - at));
  }
  return out;
}

// An empty name leaves the caption to the writer, which builds it from the function and the source
// column, so Sum over Sales becomes "Sum of Sales". Sales is the one field the caption test puts
// in its cache.
PivotValue value(std::string name, PivotFunc func = PivotFunc::Sum) {
  PivotValue v;
  v.source_col = "Sales";
  v.func = func;
  v.name = std::move(name);
  return v;
}

// Captions are unique ignoring ASCII case: a default caption takes the
// first free number, past the ones given by name, and one cache field of
// each kind is enough to write the part.
TEST(PivotPart, ValueCaptionsAreMadeUnique) {
  pivot::Cache cache;
  pivot::CField sales;
  sales.name = "Sales";
  sales.column = 0;
  cache.fields.push_back(sales);
  // Answers each lookup with no format, so the captions are checked without any number format in
  // play.
  const pivot::PivotWriter::FormatLookup none = [](std::string_view) { return std::nullopt; };
  struct Case {
    std::vector<PivotValue> values;
    std::vector<std::string> want;
  };
  // A blank " " counts as no name, like "". In the second case "Sum of Sales2" is taken by name,
  // so the defaults become the bare caption, then 3 and 4. In the third, "total" clashes with
  // "Total" and becomes "total2"; "TOTAL2" then clashes with that and gets a 2 after its whole
  // text, "TOTAL22". In the fourth the default comes first and keeps the bare caption, so the
  // given name after it is the one numbered.
  const std::vector<Case> cases = {
      {{value(""), value(""), value(" ")}, {"Sum of Sales", "Sum of Sales2", "Sum of Sales3"}},
      {{value("Sum of Sales2"), value(""), value(""), value("")},
       {"Sum of Sales2", "Sum of Sales", "Sum of Sales3", "Sum of Sales4"}},
      {{value("Total"), value("total"), value("TOTAL2")}, {"Total", "total2", "TOTAL22"}},
      {{value("", PivotFunc::CountNumbers), value("Count of Sales")}, {"Count of Sales", "Count of Sales2"}},
      {{value("\xc3\x84"), value("\xc3\xa4")}, {"\xc3\x84", "\xc3\xa4"}},  // Ä and ä are two captions
  };
  for (const auto& c : cases) {
    PivotTable p;
    p.values = c.values;
    EXPECT_EQ(captions(pivot::table_xml(p, cache, none)), c.want);
  }
  // Many value fields of one default caption are numbered in order.
  PivotTable many;
  many.values.assign(3000, value(""));
  const auto got = captions(pivot::table_xml(many, cache, none));
  ASSERT_EQ(got.size(), 3000u);
  // The first caption carries no number, so the value at index i is numbered i + 1: index 1 gives
  // 2 and index 2999 gives 3000.
  EXPECT_EQ(got[1], "Sum of Sales2");
  EXPECT_EQ(got[2999], "Sum of Sales3000");
}

// A text XML cannot carry goes into the cache as "_xHHHH_" and a text that
// looks like such an escape keeps its underscore escaped; the reader gives
// both back.
TEST(PivotPart, CacheTextsAreEscapedAsStoredStrings) {
  const auto ds = quarn_core::date::DateSystem::D1900;
  struct Case {
    std::string text;
    std::string xml;
  };
  // The first literal is split because "\x01b" would be read as the single character 0x1B.
  // "_x0041_" left as it is would read back as "A", so its first underscore is written as _x005F_.
  // The tab needs a character reference, since an XML parser turns a plain tab inside an attribute
  // into a space.
  const std::vector<Case> cases = {
      {"a\x01" "b", R"(<s v="a_x0001_b"/>)"},
      {"_x0041_", R"(<s v="_x005F_x0041_"/>)"},
      {"tab\there", R"(<s v="tab&#9;here"/>)"},
      {"plain & <simple>", R"(<s v="plain &amp; &lt;simple&gt;"/>)"},
  };
  for (const auto& c : cases) {
    const std::string written = pivot::item_xml(quarn_core::Value::text(c.text), ds, false);
    EXPECT_EQ(written, c.xml);
    // The written item is a single element with no prefix to declare, so it parses alone as a
    // root. Reading it back proves that writer and reader agree, which the comparison with c.xml
    // alone would not.
    auto parsed = xml::parse(written);
    ASSERT_TRUE(parsed) << written;
    EXPECT_EQ(pivot::item_label_el(*parsed, false), c.text);
  }
}

// A compact report of Region > City with subtotals at the bottom on sheet
// R, whose first subtotal line shows `shown`; `view` goes before R's cells.
testing::Book report_book(std::string_view shown, std::string_view view = "") {
  // The order of the two sheet calls matters: D becomes the first sheet and R the second, and the
  // relationships part below is named for sheet2.xml.
  testing::Book b;
  b.sheet("D",
          R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Region</t></is></c><c r="B1" t="inlineStr"><is><t>City</t></is></c>)"
          R"(<c r="C1" t="inlineStr"><is><t>Sales</t></is></c></row>)"
          R"(<row r="2"><c r="A2" t="inlineStr"><is><t>a</t></is></c><c r="B2" t="inlineStr"><is><t>x</t></is></c><c r="C2"><v>1</v></c></row>)"
          R"(<row r="3"><c r="A3" t="inlineStr"><is><t>a</t></is></c><c r="B3" t="inlineStr"><is><t>y</t></is></c><c r="C3"><v>2</v></c></row>)"
          R"(<row r="4"><c r="A4" t="inlineStr"><is><t>b</t></is></c><c r="B4" t="inlineStr"><is><t>x</t></is></c><c r="C4"><v>3</v></c></row></sheetData>)");
  std::string rows;
  // One pair for each report line, label and value. The group lines "a" and "b" have an empty
  // value and so get no B cell. The totals add up from D: 1 + 2 = 3 for a, 3 for b, 6 in all.
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"Zeilenbeschriftungen", "Summe von Sales"}, {"a", ""}, {"x", "1"}, {"y", "2"}, {std::string(shown), "3"},
      {"b", ""}, {"x", "3"}, {"b Ergebnis", "3"}, {"Gesamtergebnis", "6"}};
  // Line i stands in row i + 3, so the headings are in row 3, `shown` (index 4) is in A7 and the
  // grand total (index 8) in A11. This has to agree with the location A3:B11 in the table part.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& [label, value] = cells[i];
    rows += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c>{2}</row>)", i + 3, label,
                        value.empty() ? std::string() : fmt::format(R"(<c r="B{}"><v>{}</v></c>)", i + 3, value));
  }
  // The view goes in front of sheetData because a worksheet's sheetViews element comes before its
  // cells.
  b.sheet("R", std::string(view) + "<sheetData>" + rows + "</sheetData>");
  // This rId1 is the id a pivotSelection in `view` has to name to reach the table.
  b.part("xl/worksheets/_rels/sheet2.xml.rels", testing::rels_xml({{"rId1", "pivotTable", "../pivotTables/pivotTable1.xml"}}));
  const std::string cache_id = b.rel("pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml");
  // cacheId 0 ties the table to its cache: the table part carries the same number, and the r:id
  // here leads to the cache definition.
  b.wb_extra = fmt::format(R"(<pivotCaches><pivotCache cacheId="0" r:id="{}"/></pivotCaches>)", cache_id);
  b.part("xl/pivotCache/pivotCacheDefinition1.xml",
         fmt::format(R"(<pivotCacheDefinition xmlns="{}" xmlns:r="{}" r:id="rId1" recordCount="3">)"
                     R"(<cacheSource type="worksheet"><worksheetSource ref="A1:C4" sheet="D"/></cacheSource><cacheFields count="3">)"
                     R"(<cacheField name="Region"><sharedItems count="2"><s v="a"/><s v="b"/></sharedItems></cacheField>)"
                     R"(<cacheField name="City"><sharedItems count="2"><s v="x"/><s v="y"/></sharedItems></cacheField>)"
                     R"(<cacheField name="Sales"><sharedItems containsNumber="1"/></cacheField></cacheFields></pivotCacheDefinition>)",
                     testing::kMainNs, testing::kRelNs));
  b.part("xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels",
         testing::rels_xml({{"rId1", "pivotCacheRecords", "pivotCacheRecords1.xml"}}));
  // Each x is an index from 0 into the shared items of its field and n is a plain number, so the
  // records are a/x/1, a/y/2 and b/x/3, the same three rows as on D.
  b.part("xl/pivotCache/pivotCacheRecords1.xml",
         fmt::format(R"(<pivotCacheRecords xmlns="{}" count="3"><r><x v="0"/><x v="0"/><n v="1"/></r>)"
                     R"(<r><x v="0"/><x v="1"/><n v="2"/></r><r><x v="1"/><x v="0"/><n v="3"/></r></pivotCacheRecords>)",
                     testing::kMainNs));
  const std::string items = R"(<items count="3"><item x="0"/><item x="1"/><item t="default"/></items>)";
  // The rowItems follow the lines below the headings, eight for rows 4 to 11. The fourth is the
  // first with t="default", a subtotal, and so describes row 7, where `shown` is written. An x
  // without v means item 0, which is a. The definition holds no subtotal or grand total words;
  // they stand in the cells alone.
  b.part("xl/pivotTables/pivotTable1.xml",
         fmt::format(R"(<pivotTableDefinition xmlns="{1}" name="P" cacheId="0" dataCaption="Werte" outline="1" outlineData="1">)"
                     R"(<location ref="A3:B11" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/><pivotFields count="3">)"
                     R"(<pivotField axis="axisRow" showAll="0" subtotalTop="0">{0}</pivotField><pivotField axis="axisRow" showAll="0">{0}</pivotField>)"
                     R"(<pivotField dataField="1" showAll="0"/></pivotFields><rowFields count="2"><field x="0"/><field x="1"/></rowFields>)"
                     R"(<rowItems count="8"><i><x/></i><i r="1"><x/></i><i r="1"><x v="1"/></i><i t="default"><x/></i>)"
                     R"(<i><x v="1"/></i><i r="1"><x/></i><i t="default"><x v="1"/></i><i t="grand"><x/></i></rowItems>)"
                     R"(<colItems count="1"><i/></colItems><dataFields count="1"><dataField name="Summe von Sales" fld="2"/></dataFields>)"
                     R"(</pivotTableDefinition>)",
                     items, testing::kMainNs));
  b.part("xl/pivotTables/_rels/pivotTable1.xml.rels",
         testing::rels_xml({{"rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}}));
  return b;
}

// The words around the item are kept, the default ones and a line not
// naming its item are not.
TEST(PivotPart, SubtotalWordsAreReadFromTheReportCells) {
  const auto open = [](std::string_view shown) { return testing::open_book(report_book(shown)); };
  // The a in the cell is replaced by {} to give the pattern. "a Total" is the default wording,
  // "Ergebnis" does not name a, and "a" has no words around it. In "a {x}" the words hold braces
  // themselves, which would mix with the {} marking the item's place. The second subtotal line
  // reads "b Ergebnis" in each case, yet does not make up for a first line that gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a Ergebnis", "{} Ergebnis"}, {"Summe a", "Summe {}"}, {"a Total", std::nullopt},
      {"Ergebnis", std::nullopt},    {"a", std::nullopt},     {"a {x}", std::nullopt},
  };
  for (const auto& [shown, want] : cases) {
    const auto in = open(shown);
    ASSERT_EQ(in.workbook.sheets.size(), 2u) << shown;
    ASSERT_EQ(in.workbook.sheets[1]->pivots.size(), 1u) << shown;
    const PivotTable& p = in.workbook.sheets[1]->pivots[0];
    EXPECT_EQ(p.grand_total_caption, "Gesamtergebnis") << shown;
    EXPECT_EQ(p.item_total_caption, want) << shown;
    // The expected text puts East in place of {}, so "Summe {}" gives "Summe East". Without a
    // caption the default wording applies, "East Total".
    EXPECT_EQ(p.item_total("East"), want ? want->substr(0, want->find("{}")) + "East" + want->substr(want->find("{}") + 2)
                                         : std::string("East Total"))
        << shown;
  }
}

// A selection inside the report goes back naming the table's relationship
// as the save numbers it, while the table is as read.
TEST(PivotPart, ASelectionInsideTheReportNamesItsTable) {
  const std::string view =
      R"(<sheetViews><sheetView workbookViewId="0"><pivotSelection pane="bottomRight" click="1" r:id="rId1">)"
      R"(<pivotArea field="0" type="button" dataOnly="0" labelOnly="1" axis="axisRow" fieldPosition="0"/>)"
      R"(</pivotSelection></sheetView></sheetViews>)";
  auto wb = testing::open_book(report_book("a Ergebnis", view)).workbook;
  // A link on R takes the first relationship of the saved sheet.
  wb.sheet_mut(1)->hyperlinks[quarn_core::CellRef{0, 5}].target = "http://x.test/";
  // Saves the workbook and returns the pivotSelection element of R as written, or an empty string
  // if the sheet has none. "no part" stands for a failed save or a lacking part, and "dangling "
  // is put in front when the element's r:id does not lead to the table.
  const auto selection = [](const quarn_model::Workbook& w) {
    auto bytes = write::write_xlsx_named(w, XlsxKind::Xlsx, "book.xlsx", 1);
    EXPECT_TRUE(bytes);
    const auto entries = kept_support::entries_of(bytes ? *bytes : std::string());
    const std::string* sheet = entries.find("xl/worksheets/sheet2.xml");
    const std::string* rels = entries.find("xl/worksheets/_rels/sheet2.xml.rels");
    if (!sheet || !rels) return std::string("no part");
    const auto at = sheet->find("<pivotSelection");
    if (at == std::string::npos) return std::string();
    const auto id = sheet->find("r:id=\"", at) + 6;
    const std::string rid = sheet->substr(id, sheet->find('"', id) - id);
    const auto rel = rels->find(fmt::format(R"(Id="{}")", rid));
    // The table's name has to come before the "/>" that closes this same Relationship; otherwise
    // the target of a later one could pass for it. The search starts at the Id, so Target must be
    // written after it.
    const bool to_table = rel != std::string::npos && rels->find("pivotTable1.xml", rel) < rels->find("/>", rel);
    // 17 is the length of "</pivotSelection>", so the closing tag is part of the result.
    return (to_table ? "" : "dangling ") + sheet->substr(at, sheet->find("</pivotSelection>", at) + 17 - at);
  };
  // Read as rId1, the selection is written with rId2, since the link now holds rId1. Copied
  // unchanged, it would name the link.
  EXPECT_EQ(selection(wb), R"(<pivotSelection pane="bottomRight" click="1" r:id="rId2"><pivotArea field="0" type="button" )"
                           R"(dataOnly="0" labelOnly="1" axis="axisRow" fieldPosition="0"/></pivotSelection>)");
  // A second trip starts from the saved file, where the table is already rId2, and must give the
  // same element.
  auto saved = write::write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1);
  ASSERT_TRUE(saved);
  auto again = read::read_xlsx(*saved, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(selection(again->workbook), selection(wb));
  // Turning off a grand total makes the table differ from the one read. The selection is then left
  // out altogether rather than written for a changed report.
  wb.sheet_mut(1)->pivots[0].grand_totals_cols = false;
  EXPECT_EQ(selection(wb), "");
}

}  // namespace
}  // namespace pivot_part_test
}  // namespace quarn_xlsx
