// What pivot parts hold beyond a PivotTable's definition comes back after a
// save: the captions of fields, items and cache fields, a field's own and
// custom subtotals (with a warning, since the report does not compute
// them), the names of date-group fields, and the cache of a PivotTable
// whose source is missing. Each part is compared at the XML level before
// and after the save, and openpyxl reads the saved package.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "book_support.h"
#include "kept_support.h"
#include "openpyxl_support.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace pivot_keep_test {
namespace {

using Signature = std::multiset<std::string>;

// Every element path and every (attribute path, value) of a part.
void sign(const xml::El& el, const std::string& path, Signature& out) {
  // The path holds element names only, with no sibling index, so two items under one parent give
  // the same string and the multiset counts them. Reordered siblings therefore compare equal,
  // while a dropped duplicate does not. Element text is not recorded.
  const std::string here = path.empty() ? el.name : path + "/" + el.name;
  out.insert(here);
  // An attribute entry is the element path, then "@", the attribute name, "=" and the value, as in
  // "pivotTableDefinition/pivotFields/pivotField@name=Gebiet". lost() splits entries at these two
  // signs, so the two must stay in step.
  for (const auto& [name, value] : el.attrs) out.insert(fmt::format("{}@{}={}", here, name, value));
  for (const auto& kid : el.children) sign(kid, here, out);
}

Signature signature(std::string_view part) {
  Signature out;
  // A part that does not parse, the empty string from part_with() included, records a non-fatal
  // failure and gives an empty signature, so the calling test runs on.
  auto root = xml::parse(part);
  EXPECT_TRUE(root) << part.substr(0, 200);
  if (root) sign(*root, "", out);
  return out;
}

// What `before` holds that `after` lacks, by path and value, limited to the
// attributes named.
std::vector<std::string> lost(const Signature& before, const Signature& after,
                              const std::vector<std::string_view>& attrs = {}) {
  // The result follows the multiset's sorted order, not document order. An empty result means that
  // nothing of interest was lost; entries found only in `after` are not reported.
  std::vector<std::string> out;
  std::map<std::string, std::size_t> left;
  // Counts, not mere presence, are matched: if `before` holds a string three times and `after`
  // twice, the third one is reported.
  for (const auto& s : after) ++left[s];
  for (const auto& s : before) {
    if (auto it = left.find(s); it != left.end() && it->second > 0) {
      // Each match uses up one occurrence, so a single entry in `after` cannot stand for two in
      // `before`.
      --it->second;
      continue;
    }
    // XML names cannot hold "@", so the first one ends the element path, and the first "=" after
    // it ends the attribute name even if the value has more of them. For "item@n=Nord", `at` is 4
    // and `eq` is 6, which leaves "n".
    const auto at = s.find('@');
    const auto eq = s.find('=', at);
    const std::string_view attr =
        at == std::string::npos ? std::string_view() : std::string_view(s).substr(at + 1, eq - at - 1);
    // A bare element path has an empty `attr`, so it is reported only when no filter is given.
    // With a filter, a lost element shows up only through its listed attributes.
    if (attrs.empty() || std::ranges::find(attrs, attr) != attrs.end()) out.push_back(s);
  }
  return out;
}

// The dates are serial numbers: 45306 is 2024-01-15, 45342 is 2024-02-20 and 45721 is 2025-03-05.
// The first and last have to agree with the minDate and maxDate of the Date cache field in book(),
// and the data spans two years so that the years level has two groups.
constexpr std::string_view kData =
    R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Region</t></is></c><c r="B1" t="inlineStr"><is><t>City</t></is></c>)"
    R"(<c r="C1" t="inlineStr"><is><t>Date</t></is></c><c r="D1" t="inlineStr"><is><t>Sales</t></is></c></row>)"
    R"(<row r="2"><c r="A2" t="inlineStr"><is><t>a</t></is></c><c r="B2" t="inlineStr"><is><t>x</t></is></c><c r="C2"><v>45306</v></c><c r="D2"><v>1</v></c></row>)"
    R"(<row r="3"><c r="A3" t="inlineStr"><is><t>a</t></is></c><c r="B3" t="inlineStr"><is><t>y</t></is></c><c r="C3"><v>45342</v></c><c r="D3"><v>2</v></c></row>)"
    R"(<row r="4"><c r="A4" t="inlineStr"><is><t>b</t></is></c><c r="B4" t="inlineStr"><is><t>x</t></is></c><c r="C4"><v>45721</v></c><c r="D4"><v>3</v></c></row></sheetData>)";

// Builds the month group's items: one for dates before the range, twelve months, and one for dates
// after it. That makes 14, the count the groupItems element in book() states.
std::string months() {
  // The angle bracket stays escaped because the string goes into the part as raw XML.
  std::string x = R"(<s v="&lt;1/15/2024"/>)";
  for (const char* m : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"})
    x += fmt::format(R"(<s v="{}"/>)", m);
  return x + R"(<s v="&gt;3/6/2025"/>)";
}

// Writes `n` items whose x runs from 0 to n - 1, each an index into the field's shared or group
// items, then `tail`. With the default tail the list has n + 1 entries, so items(14) fits a count
// of 15.
std::string items(std::size_t n, std::string_view tail = R"(<item t="default"/>)") {
  std::string x;
  for (std::size_t i = 0; i < n; ++i) x += fmt::format(R"(<item x="{}"/>)", i);
  return x + std::string(tail);
}

// Sheet D holds the data; R a PivotTable over it of Region > City by the
// years ("Évek") and months of Date, whose Region field has a caption,
// custom subtotals and a captioned item; M a PivotTable over a sheet the
// workbook lacks, whose cache holds its items and records.
testing::Book book() {
  testing::Book b;
  // The order of these calls matters: the sheet2 and sheet3 relationship parts below belong to R
  // and M, and the tests reach the same sheets as indexes 1 and 2.
  b.sheet("D", kData);
  b.sheet("R", "<sheetData/>");
  b.sheet("M", "<sheetData/>");
  b.part("xl/worksheets/_rels/sheet2.xml.rels",
         testing::rels_xml({{"rId1", "pivotTable", "../pivotTables/pivotTable1.xml"}}));
  b.part("xl/worksheets/_rels/sheet3.xml.rels",
         testing::rels_xml({{"rId1", "pivotTable", "../pivotTables/pivotTable2.xml"}}));
  // The relationship ids are needed for the pivotCaches element, so both relationships are made
  // before wb_extra is set. The cacheId values 3 and 4 there are what the two table parts use to
  // name their cache.
  const std::string c1 = b.rel("pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml");
  const std::string c2 = b.rel("pivotCacheDefinition", "pivotCache/pivotCacheDefinition2.xml");
  b.wb_extra = fmt::format(R"(<pivotCaches><pivotCache cacheId="3" r:id="{}"/><pivotCache cacheId="4" r:id="{}"/></pivotCaches>)",
                           c1, c2);
  // Field positions carry meaning here: Region 0, City 1, Date 2, Sales 3, Évek 4. Date has par 4
  // and base 2, and Évek has base 2, which ties both levels to the one date column. Évek is marked
  // databaseField 0 as it has no column of its own in A1:D4. This cache has no records part.
  b.part("xl/pivotCache/pivotCacheDefinition1.xml",
         fmt::format(R"(<pivotCacheDefinition xmlns="{}" xmlns:r="{}" saveData="0" refreshOnLoad="1">)"
                     R"(<cacheSource type="worksheet"><worksheetSource ref="A1:D4" sheet="D"/></cacheSource><cacheFields count="5">)"
                     R"(<cacheField name="Region" numFmtId="0"><sharedItems count="2"><s v="a"/><s v="b"/></sharedItems></cacheField>)"
                     R"(<cacheField name="City" numFmtId="0"><sharedItems count="2"><s v="x"/><s v="y"/></sharedItems></cacheField>)"
                     R"(<cacheField name="Date" numFmtId="14"><sharedItems containsSemiMixedTypes="0" containsNonDate="0" containsDate="1" containsString="0" minDate="2024-01-15T00:00:00" maxDate="2025-03-05T00:00:00"/>)"
                     R"(<fieldGroup par="4" base="2"><rangePr groupBy="months" startDate="2024-01-15T00:00:00" endDate="2025-03-06T00:00:00"/>)"
                     R"(<groupItems count="14">{}</groupItems></fieldGroup></cacheField>)"
                     R"(<cacheField name="Sales" caption="Umsatz" numFmtId="0"><sharedItems containsSemiMixedTypes="0" containsString="0" containsNumber="1" containsInteger="1" minValue="1" maxValue="3"/></cacheField>)"
                     R"(<cacheField name="Évek" numFmtId="0" databaseField="0"><fieldGroup base="2"><rangePr groupBy="years" startDate="2024-01-15T00:00:00" endDate="2025-03-06T00:00:00"/>)"
                     R"(<groupItems count="4"><s v="&lt;1/15/2024"/><s v="2024"/><s v="2025"/><s v="&gt;3/6/2025"/></groupItems></fieldGroup></cacheField>)"
                     R"(</cacheFields></pivotCacheDefinition>)",
                     testing::kMainNs, testing::kRelNs, months()));
  // The pivotField elements match the cache fields by position. Region turns the automatic
  // subtotal off and asks for sum and countA, so its items are two values plus two subtotal
  // entries, four in all. City keeps the automatic subtotal under a caption of its own. The column
  // fields are 4 and then 2, years outside months.
  b.part("xl/pivotTables/pivotTable1.xml",
         fmt::format(R"(<pivotTableDefinition xmlns="{}" name="PR" cacheId="3" dataCaption="Values" outline="1" outlineData="1">)"
                     R"(<location ref="A3:F10" firstHeaderRow="1" firstDataRow="3" firstDataCol="1"/><pivotFields count="5">)"
                     R"(<pivotField name="Gebiet" axis="axisRow" showAll="0" defaultSubtotal="0" sumSubtotal="1" countASubtotal="1"><items count="4">)"
                     R"(<item x="0" n="Nord"/><item x="1"/><item t="sum"/><item t="countA"/></items></pivotField>)"
                     R"(<pivotField axis="axisRow" showAll="0" subtotalCaption="Zwischensumme"><items count="3">{}</items></pivotField>)"
                     R"(<pivotField axis="axisCol" numFmtId="14" showAll="0"><items count="15">{}</items></pivotField>)"
                     R"(<pivotField dataField="1" showAll="0"/>)"
                     R"(<pivotField axis="axisCol" showAll="0"><items count="5">{}</items></pivotField></pivotFields>)"
                     R"(<rowFields count="2"><field x="0"/><field x="1"/></rowFields><colFields count="2"><field x="4"/><field x="2"/></colFields>)"
                     R"(<dataFields count="1"><dataField name="Summe Umsatz" fld="3" baseField="0" baseItem="0"/></dataFields>)"
                     R"(<pivotTableStyleInfo name="PivotStyleLight16" showRowHeaders="1" showColHeaders="1" showRowStripes="0" showColStripes="0" showLastColumn="1"/>)"
                     R"(</pivotTableDefinition>)",
                     testing::kMainNs, items(2), items(14), items(4)));
  b.part("xl/pivotTables/_rels/pivotTable1.xml.rels",
         testing::rels_xml({{"rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}}));
  // The source sheet "Gone" is not in the workbook, so Kind and Qty can only come from this part
  // and its records. The r:id "rId7" has to match the relationship written for this part below.
  b.part("xl/pivotCache/pivotCacheDefinition2.xml",
         fmt::format(R"(<pivotCacheDefinition xmlns="{}" xmlns:r="{}" r:id="rId7" refreshedBy="someone" recordCount="3">)"
                     R"(<cacheSource type="worksheet"><worksheetSource ref="A1:B4" sheet="Gone"/></cacheSource><cacheFields count="2">)"
                     R"(<cacheField name="Kind" numFmtId="0"><sharedItems count="2"><s v="p"/><s v="q"/></sharedItems></cacheField>)"
                     R"(<cacheField name="Qty" numFmtId="0"><sharedItems containsSemiMixedTypes="0" containsString="0" containsNumber="1" containsInteger="1" minValue="4" maxValue="6"/></cacheField>)"
                     R"(</cacheFields></pivotCacheDefinition>)",
                     testing::kMainNs, testing::kRelNs));
  b.part("xl/pivotCache/_rels/pivotCacheDefinition2.xml.rels",
         testing::rels_xml({{"rId7", "pivotCacheRecords", "pivotCacheRecords2.xml"}}));
  // In a record, x is an index into the field's shared items and n is a number held in place, so
  // the three rows read p 4, q 5 and p 6. The count agrees with the definition's recordCount, and
  // the numbers with its minValue and maxValue.
  b.part("xl/pivotCache/pivotCacheRecords2.xml",
         fmt::format(R"(<pivotCacheRecords xmlns="{}" count="3"><r><x v="0"/><n v="4"/></r><r><x v="1"/><n v="5"/></r>)"
                     R"(<r><x v="0"/><n v="6"/></r></pivotCacheRecords>)",
                     testing::kMainNs));
  // The caption "Quelle" sits on item 1, the value q. Kind shows its automatic subtotal and has no
  // custom ones, which is why the tests expect no warning for "PM".
  b.part("xl/pivotTables/pivotTable2.xml",
         fmt::format(R"(<pivotTableDefinition xmlns="{}" name="PM" cacheId="4" dataCaption="Values" outline="1" outlineData="1">)"
                     R"(<location ref="A3:B6" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/><pivotFields count="2">)"
                     R"(<pivotField axis="axisRow" showAll="0"><items count="3"><item x="0"/><item x="1" n="Quelle"/><item t="default"/></items></pivotField>)"
                     R"(<pivotField dataField="1" showAll="0" defaultSubtotal="0"/></pivotFields>)"
                     R"(<rowFields count="1"><field x="0"/></rowFields>)"
                     R"(<dataFields count="1"><dataField name="Sum of Qty" fld="1" baseField="0" baseItem="0"/></dataFields>)"
                     R"(<pivotTableStyleInfo name="PivotStyleLight16" showRowHeaders="1" showColHeaders="1" showRowStripes="0" showColStripes="0" showLastColumn="1"/>)"
                     R"(</pivotTableDefinition>)",
                     testing::kMainNs));
  b.part("xl/pivotTables/_rels/pivotTable2.xml.rels",
         testing::rels_xml({{"rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition2.xml"}}));
  return b;
}

// The part of a package whose name starts with `prefix` and that holds `mark`.
std::string part_with(const kept_support::Entries& entries, std::string_view prefix, std::string_view mark) {
  // Parts are found by content because a save may number them differently. The first match wins,
  // so a mark has to be unique under its prefix. The ".xml" test leaves out relationship parts,
  // whose names end in ".rels". With no match the result is empty.
  for (const auto& name : entries.names) {
    const std::string* bytes = entries.find(name);
    if (name.starts_with(prefix) && name.ends_with(".xml") && bytes && bytes->find(mark) != std::string::npos) {
      return *bytes;
    }
  }
  return {};
}

std::string saved(const quarn_model::Workbook& wb) {
  // A failed write records a non-fatal failure with the writer's message and gives an empty
  // string, so callers go on with no package bytes.
  auto bytes = write::write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
  return bytes ? *bytes : std::string();
}

// One round trip: what the reader made of the book, with its report, and the package's entries as
// built and as written back.
struct Saved {
  read::Imported in;
  kept_support::Entries before;
  kept_support::Entries after;
};

Saved open_and_save() {
  const testing::Book b = book();
  // `after` starts empty because it is made from the workbook held in `in`, which has to be read
  // first. Both the reader and `before` work from the same book.
  Saved s{testing::open_book(b), kept_support::entries_of(b.zip()), {}};
  s.after = kept_support::entries_of(saved(s.in.workbook));
  return s;
}

bool warned(const read::Imported& in, std::string_view text) {
  // A substring is enough, so a test can pass a fragment such as a field name to show that no
  // warning mentions it.
  return std::ranges::any_of(in.report.warnings(), [&](const auto& w) { return w.find(text) != std::string::npos; });
}

// Field and item captions, custom subtotals and a field's own automatic
// subtotal come back in the table part; the cache field's caption and the
// years level's own name in the cache. Only the custom subtotals of a
// field whose subtotals show are warned of.
TEST(PivotKeep, CaptionsSubtotalsAndGroupNamesComeBack) {
  const Saved s = open_and_save();
  // The checks on sheet and PivotTable counts are fatal because the test relies on index 1 being R
  // with its single PivotTable.
  ASSERT_EQ(s.in.workbook.sheets.size(), 3u);
  ASSERT_EQ(s.in.workbook.sheets[1]->pivots.size(), 1u);
  const std::string table_before = part_with(s.before, "xl/pivotTables/", "name=\"PR\"");
  const std::string table_after = part_with(s.after, "xl/pivotTables/", "name=\"PR\"");
  ASSERT_FALSE(table_after.empty());
  // Only the listed attributes have to survive: this table is written from the model, so other
  // details may differ. The filter covers captions (name, n, subtotalCaption), item kinds (t) and
  // the subtotal switches.
  EXPECT_EQ(lost(signature(table_before), signature(table_after),
                 {"name", "n", "t", "defaultSubtotal", "sumSubtotal", "countASubtotal", "subtotalCaption"}),
            std::vector<std::string>{});
  const std::string cache_before = part_with(s.before, "xl/pivotCache/pivotCacheDefinition", "sheet=\"D\"");
  const std::string cache_after = part_with(s.after, "xl/pivotCache/pivotCacheDefinition", "sheet=\"D\"");
  ASSERT_FALSE(cache_after.empty());
  // The name filter covers "Évek", the caption filter "Umsatz" on Sales.
  EXPECT_EQ(lost(signature(cache_before), signature(cache_after), {"name", "caption"}), std::vector<std::string>{});
  // Region is the one field here with sum and countA subtotals. City has just the automatic one,
  // so its name must not appear in a warning.
  EXPECT_TRUE(warned(s.in, "PivotTable \"PR\": field \"Region\" has subtotals of its own"));
  EXPECT_FALSE(warned(s.in, "field \"City\""));
  EXPECT_FALSE(warned(s.in, "PivotTable \"PM\""));

  // Saved once more, the package holds the same.
  auto again = read::read_xlsx(saved(s.in.workbook), nullptr);
  // This has to hold before again->workbook is used, since a failed read has no workbook to save.
  ASSERT_TRUE(again);
  const auto twice = kept_support::entries_of(saved(again->workbook));
  // Unlike the first comparison, this one takes in every path and attribute in both directions:
  // what the first save wrote must come through a second read and save unchanged.
  EXPECT_EQ(signature(part_with(twice, "xl/pivotTables/", "name=\"PR\"")), signature(table_after));
  EXPECT_EQ(signature(part_with(twice, "xl/pivotCache/pivotCacheDefinition", "sheet=\"D\"")), signature(cache_after));
}

// Once the table's subtotals change, its fields follow the new setting and
// the kept custom subtotals go; captions stay.
TEST(PivotKeep, KeptSubtotalsGiveWayToAChangedSetting) {
  Saved s = open_and_save();
  // The change is made on a copy, which leaves the workbook in `s` as it was read.
  auto wb = s.in.workbook;
  // As read, Region has its automatic subtotal off. Setting the table-wide flag departs from that,
  // and so the kept per-field settings no longer apply.
  wb.sheet_mut(1)->pivots[0].subtotals = true;
  const auto after = kept_support::entries_of(saved(wb));
  const std::string table = part_with(after, "xl/pivotTables/", "name=\"PR\"");
  EXPECT_EQ(table.find("sumSubtotal"), std::string::npos) << table;
  // The attribute counts as on when absent, so its absence from the whole part means that no field
  // turns its automatic subtotal off.
  EXPECT_EQ(table.find("defaultSubtotal"), std::string::npos) << table;
  EXPECT_NE(table.find(R"(name="Gebiet")"), std::string::npos);
  EXPECT_NE(table.find(R"(n="Nord")"), std::string::npos);
}

// A PivotTable over a sheet the workbook lacks keeps its cache definition
// and records as read, and its table part still names the cache's fields.
TEST(PivotKeep, TheCacheOfAMissingSourceIsKeptAsRead) {
  const Saved s = open_and_save();
  for (const std::string_view prefix : {"xl/pivotCache/pivotCacheDefinition", "xl/pivotCache/pivotCacheRecords"}) {
    // Each mark occurs in just one part under its prefix: the sheet name in the second cache
    // definition, the value 4 in its records.
    const std::string mark = prefix.ends_with("Records") ? "<n v=\"4\"/>" : "sheet=\"Gone\"";
    const std::string before = part_with(s.before, prefix, mark);
    const std::string after = part_with(s.after, prefix, mark);
    ASSERT_FALSE(after.empty()) << prefix;
    // With no filter and both directions checked, the two signatures must be equal. That includes
    // attributes the model has no need of, such as refreshedBy, and the r:id that leads to the
    // records.
    EXPECT_EQ(lost(signature(before), signature(after)), std::vector<std::string>{}) << prefix;
    EXPECT_EQ(lost(signature(after), signature(before)), std::vector<std::string>{}) << prefix;
  }
  const std::string table_before = part_with(s.before, "xl/pivotTables/", "name=\"PM\"");
  const std::string table_after = part_with(s.after, "xl/pivotTables/", "name=\"PM\"");
  // Here x and fld are compared too, since they are indexes into the kept cache: a shifted x would
  // show the wrong item, a shifted fld would sum the wrong field.
  EXPECT_EQ(lost(signature(table_before), signature(table_after), {"name", "n", "t", "defaultSubtotal", "x", "fld"}),
            std::vector<std::string>{});
  // Keeping parts as read also means keeping the relationships between them, so the package as a
  // whole is checked as well.
  EXPECT_EQ(kept_support::package_faults(s.after), std::vector<std::string>{});
  // A source given anew leaves the kept cache behind.
  auto wb = s.in.workbook;
  // The new source names a sheet that the workbook also lacks. The kept cache must go because the
  // source changed, not because the new one can be found.
  wb.sheet_mut(2)->pivots[0].source = "Elsewhere!$A$1:$B$4";
  const auto moved = kept_support::entries_of(saved(wb));
  EXPECT_TRUE(part_with(moved, "xl/pivotCache/pivotCacheDefinition", "sheet=\"Gone\"").empty());
  EXPECT_TRUE(part_with(moved, "xl/pivotCache/pivotCacheRecords", "<n v=\"4\"/>").empty());
}

// openpyxl reads the saved PivotTables with what was kept.
TEST(PivotKeep, OpenpyxlReadsTheKeptPivotParts) {
  // The shell command gives a nonzero status if python3 or the module is absent. That skips the
  // test on a developer's machine but fails it where CI is set, so the check cannot drop out there
  // unnoticed.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "openpyxl is missing";
    GTEST_SKIP() << "openpyxl is missing";
  }
  const Saved s = open_and_save();
  const auto facts = openpyxl_support::facts("openpyxl_pivots.py", saved(s.in.workbook));
  ASSERT_FALSE(facts.empty());
  for (const auto& [key, value] : facts) {
    // The script's warnings and tracebacks arrive as facts too, so a key that starts with either
    // word fails the test and prints its text.
    EXPECT_FALSE(key.starts_with("warning") || key.starts_with("Traceback")) << key << value;
  }
  // Keys read as sheet, PivotTable, then the fact. In an items list, an item with no t counts as
  // "data" and a caption follows a colon, so Region gives "data:Nord,data,sum,countA". City's
  // defaultSubtotal is True though the source part leaves it out, as that is the default. The
  // bytes c3 89 are the UTF-8 form of É.
  const std::map<std::string, std::string> want = {
      {"R!PR.field0.name", "Gebiet"},
      {"R!PR.field0.defaultSubtotal", "False"},
      {"R!PR.field0.sumSubtotal", "True"},
      {"R!PR.field0.countASubtotal", "True"},
      {"R!PR.field0.items", "data:Nord,data,sum,countA"},
      {"R!PR.field1.defaultSubtotal", "True"},
      {"R!PR.data", "Summe Umsatz"},
      {"R!PR.cache3.caption", "Umsatz"},
      {"R!PR.cache4.name", "\xc3\x89vek"},
      {"M!PM.cache0.shared", "2"},
      {"M!PM.records", "3"},
      {"M!PM.field0.items", "data,data:Quelle,default"},
      {"M!PM.field1.defaultSubtotal", "False"},
  };
  for (const auto& [key, value] : want) {
    const auto it = facts.find(key);
    // A missing key has to stop the test here, as the next line dereferences the iterator. Facts
    // beyond those listed are allowed.
    ASSERT_NE(it, facts.end()) << key;
    EXPECT_EQ(it->second, value) << key;
  }
}

}  // namespace
}  // namespace pivot_keep_test
}  // namespace quarn_xlsx
