// Whole packages through the workbook reader: the workbook part and its
// settings, sheets by position, defined names, shared strings, the
// worksheet reader's damage handling and the hostile inputs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xlsx/ooxml/read.h"
#include "xlsx/parts/print_names.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/tests/zip_support.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::read {
namespace workbook_read_test {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::sheet::Visibility;
using testing::Book;
using testing::RelSpec;

// The index counts the sheets that were read, from 0, which differs from the place in the file
// once a sheet is skipped. The reference points into the workbook r holds, so r has to outlive it.
const quarn_model::sheet::Sheet& sheet(const Imported& r, std::size_t i) { return *r.workbook.sheets.at(i); }

// The parsed reference is used unchecked, so a1 must be a valid cell such as "B4", which becomes
// row 3, column 1 because both count from zero.
Value value(const Imported& r, std::size_t i, std::string_view a1) {
  auto c = quarn_core::CellRef::parse(a1);
  return sheet(r, i).value(c->row, c->col);
}

// Hands the error back instead of asserting, so a test can check a package that must be refused.
// The caller lists each part it needs, relationships included.
std::expected<Imported, IoError> read_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  return read_xlsx(testing::zip_of(parts), nullptr);
}

TEST(WorkbookPart, FindingIt) {
  // The r prefix is bound to a made-up namespace, and the sheet must still be found through r:id,
  // so the lookup cannot depend on the standard URI.
  const std::string wb = R"(<workbook xmlns:r="r"><sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string rels = testing::rels_xml({{"rId1", "worksheet", "worksheets/s.xml"}});
  const std::string ws = testing::worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)");
  // The package's relationship names a part that is not there.
  auto fallback = read_parts({{"_rels/.rels", testing::rels_xml({{"rId1", "officeDocument", "xl/book.xml"}})},
                              {"xl/workbook.xml", wb},
                              {"xl/_rels/workbook.xml.rels", rels},
                              {"xl/worksheets/s.xml", ws}});
  // The package points at xl/book.xml, which the zip lacks, so the reader has to fall back to
  // xl/workbook.xml. The cell proves that the target worksheets/s.xml is then resolved from that
  // part's folder.
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(value(*fallback, 0, "A1"), Value::number(1));

  struct Case {
    std::vector<std::pair<std::string, std::string>> parts;
    IoError error;
  };
  const Case cases[] = {
      {{{"content.xml", "<x/>"}}, IoError::invalid("this is an OpenDocument file, not XLSX")},
      {{{"a.txt", "x"}}, IoError::invalid("no workbook part")},
      // Outside the package: resolution stays inside, so the part is missing.
      {{{"_rels/.rels", testing::rels_xml({{"rId1", "officeDocument", "../../etc/passwd"}})}},
       IoError::invalid("no workbook part")},
      {{{"xl/workbook.xml", "<worksheet/>"}}, IoError::invalid("unexpected root element <worksheet> in workbook part")},
  };
  for (const Case& c : cases) {
    auto r = read_parts(c.parts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The relationships part is a lone "<". Neither a workbook part cut short nor unreadable
  // relationships may end the import.
  auto broken = read_parts({{"xl/workbook.xml", "<workbook><sheets>"}, {"xl/_rels/workbook.xml.rels", "<"}});
  ASSERT_TRUE(broken);  // elements still open at the end are closed
  // The bytes begin with the signature of a ZIP local header, so a look at the first four would
  // accept them. The failure has to come from opening the archive and be of kind Zip.
  auto not_zip = read_xlsx("PK\x03\x04 but not a zip", nullptr);
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), IoError::Kind::Zip);
}

// A relationship that escapes the space in its part's name finds the part:
// the sheet is read, not dropped.
TEST(WorkbookPart, EscapedTargetsFindTheirParts) {
  Book b;
  // "sheet%201.xml" decodes to "sheet 1.xml": %20 is the space and the 1 after it belongs to the
  // name. The sheet element is written by hand so that the test picks the target, and rel returns
  // the id that links the two.
  b.sheets = fmt::format(R"(<sheet name="S" sheetId="1" r:id="{}"/>)", b.rel("worksheet", "worksheets/sheet%201.xml"));
  b.part("xl/worksheets/sheet 1.xml",
         testing::worksheet(R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData>)"));
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 1u);
  EXPECT_EQ(sheet(r, 0).name, "S");
  EXPECT_EQ(value(r, 0, "A1"), Value::number(7));
  // The book was given no styles, hence this one warning. A sheet whose part is not found would
  // add a second, as "Missing" does in SheetsByPosition.
  EXPECT_EQ(r.report.warnings(), std::vector<std::string>{"no styles part"});
}

// Persons and document properties are dropped without a word when damaged,
// but one over the part cap ends the import as any other part does, and
// the error names it.
TEST(WorkbookPart, SizeGuardsOfQuietPartsEndTheImport) {
  struct Case {
    std::string part;
    bool package_rel;  // a relationship of the package, not the workbook
    std::string kind;
  } cases[] = {
      {"xl/persons/person.xml", false, "person"},
      {"docProps/core.xml", true, "core-properties"},
      {"docProps/app.xml", true, "extended-properties"},
  };
  for (const Case& c : cases) {
    Book b;
    b.sheet("S", "");
    // Document properties hang off the package's own relationships, and writing that part by hand
    // means naming the officeDocument again, or the workbook would be found only by the fallback.
    // The other branch has its target spelled out, relative to xl/, so a further workbook case
    // with another part needs its own target here.
    if (c.package_rel)
      b.part("_rels/.rels", testing::rels_xml({{"rId1", "officeDocument", "xl/workbook.xml"}, {"rId2", c.kind, c.part}}));
    else
      b.rel(c.kind, "persons/person.xml");
    // The part under test goes in last, because the second read changes it through entries.back().
    std::vector<testing::StoredEntry> entries;
    for (auto& [name, content] : b.all_parts()) entries.push_back(testing::entry(name, content));
    // Damaged: ignored.
    entries.push_back(testing::entry(c.part, "<not xml"));
    auto damaged = read_xlsx(testing::stored_zip(entries), nullptr);
    ASSERT_TRUE(damaged) << c.part << ": " << damaged.error().message();
    // Over the cap: the end of the import.
    entries.back().declared_size = 600'000'000u;
    // Only the declared size has changed; the content is still the few bytes of "<not xml". The
    // reader therefore has to refuse the part on the size its entry states, before expanding it.
    auto big = read_xlsx(testing::stored_zip(entries), nullptr);
    ASSERT_FALSE(big) << c.part;
    EXPECT_EQ(big.error(), IoError::too_large(fmt::format("{} expands to 600000000 bytes", c.part)));
    // The expected error above is built from its text alone, so the part it carries is checked
    // separately.
    ASSERT_TRUE(big.error().part());
    EXPECT_EQ(big.error().part()->name, c.part);
  }
}

// Many sheets that name one worksheet part whose columns span the whole
// width: each sheet holds its columns as one run, so the package cannot
// multiply into a record per column per sheet, and a save writes one col
// element per sheet.
TEST(WorkbookPart, SheetsSharingAWholeWidthColumnPart) {
  Book b;
  // One relationship id serves all 300 sheet elements, so one small part is read as 300 sheets.
  const std::string id = b.rel("worksheet", "worksheets/sheet1.xml");
  for (int i = 1; i <= 300; ++i) b.sheets += fmt::format(R"(<sheet name="S{}" sheetId="{}" r:id="{}"/>)", i, i, id);
  b.part("xl/worksheets/sheet1.xml",
         testing::worksheet(R"(<cols><col min="1" max="16384" width="20" customWidth="1"/></cols><sheetData/>)"));
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 300u);
  for (const auto& s : r.workbook.sheets) {
    // One record per column would come to 16,384 for each sheet, or 4,915,200 for the 300. A
    // single run per sheet keeps it at 300.
    ASSERT_EQ(s->cols.size(), 1u) << s->name;
    // Index 16383 is the last column, counted from zero, so the run has to reach its far end. The
    // file's width of 20 becomes 140 here, seven units for each character.
    EXPECT_EQ(s->col_width(16383), 140.0f);
  }
  auto saved = write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  auto pkg = Package::open(*saved);
  ASSERT_TRUE(pkg);
  // The shared part is not shared on save: the last of the 300 sheets has a part of its own. The
  // read gives a result inside a result, and both layers are tested before the text is used.
  auto sheet = pkg->read("xl/worksheets/sheet300.xml");
  ASSERT_TRUE(sheet && *sheet);
  // The searched text stops right before the width's number, so the test does not depend on how
  // the writer formats it.
  EXPECT_NE((*sheet)->find(R"(<cols><col min="1" max="16384" width=")"), std::string::npos);
}

TEST(WorkbookPart, ThousandsOfSheetsOfOneNameAreNumbered) {
  // 3,000 sheet entries named "Dup" (one part for all): each is numbered
  // past the names given before it, once, not by trying every number again.
  Book b;
  const std::string id = b.rel("worksheet", "worksheets/sheet1.xml");
  // The seventh entry takes "dup (9)" ahead of time, so the numbering later meets a name it did
  // not give out itself.
  for (int i = 1; i <= 3000; ++i)
    b.sheets += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="{}"/>)", i == 7 ? "dup (9)" : "Dup", i, id);
  b.part("xl/worksheets/sheet1.xml", testing::worksheet("<sheetData/>"));
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 3000u);
  EXPECT_EQ(sheet(r, 0).name, "Dup");
  EXPECT_EQ(sheet(r, 5).name, "Dup (6)");
  EXPECT_EQ(sheet(r, 6).name, "dup (9)");
  // The seventh entry kept its own name and used up no number, so the eighth sheet is "Dup (7)"
  // and the ninth, at index 8, is "Dup (8)".
  EXPECT_EQ(sheet(r, 8).name, "Dup (8)");
  EXPECT_EQ(sheet(r, 9).name, "Dup (10)");  // 9 is taken in another letter case
  // Skipping 9 brings number and place together again: the tenth sheet is (10), and so on up to
  // the 3,000th.
  EXPECT_EQ(sheet(r, 2999).name, "Dup (3000)");
}

// Sheet elements of each kind share one list, so that names, positions and warnings can be checked
// against what was skipped. In the file, Data is at 0 and 1, the nameless sheet at 2, Q1/Q2 at 3,
// then Chart, M, Lost, Missing and Last at 4 to 8.
TEST(WorkbookPart, SheetsByPosition) {
  Book b;
  b.sheet("Data", "").sheet("Data", "").sheet("", "").sheet("Q1/Q2: [plan]", "", R"(state="hidden")");
  const std::string chart = b.rel("chartsheet", "chartsheets/sheet1.xml");
  const std::string macro = b.rel("macrosheet", "macrosheets/sheet1.xml");
  b.sheets += fmt::format(R"(<sheet name="Chart" sheetId="9" r:id="{}"/><sheet name="M" sheetId="10" r:id="{}"/>)",
                          chart, macro);
  // The two fail differently. No relationship has the id rId99, so "Lost" is dropped. "Missing"
  // has a relationship but its part is absent, so the sheet keeps its place in the workbook and
  // gets a warning. The id rId20 is set by hand and must not match one that Book gives out.
  b.sheets += R"(<sheet name="Lost" sheetId="11" r:id="rId99"/><sheet name="Missing" sheetId="12" r:id="rId20"/>)";
  b.wb_rels.push_back({"rId20", "worksheet", "worksheets/none.xml"});
  b.sheet("Last", R"(<sheetData><row><c><v>5</v></c></row></sheetData>)", R"(state="veryHidden")");
  // The first view is hidden, so the second one counts: its activeTab applies, its hidden tabs
  // apply, and its tabRatio of 1500 is brought down to 1000.
  b.wb_before = R"(<bookViews><workbookView visibility="hidden" activeTab="0"/><workbookView activeTab="8"
      tabRatio="1500" showSheetTabs="0"/></bookViews>)";
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 6u);
  std::vector<std::string> names;
  for (const auto& s : r.workbook.sheets) names.push_back(s->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Data", "Data (2)", "Sheet3", "Q1Q2 plan", "Missing", "Last"}));
  EXPECT_EQ(sheet(r, 3).visibility, Visibility::Hidden);
  EXPECT_EQ(sheet(r, 5).visibility, Visibility::VeryHidden);
  EXPECT_EQ(sheet(r, 5).sheet_id, 5u);
  EXPECT_EQ(r.workbook.active_sheet(), 5u);  // position 8 is the sixth sheet that was read
  EXPECT_EQ(r.workbook.view.tab_ratio, 1000u);
  EXPECT_FALSE(r.workbook.view.show_sheet_tabs);
  // The whole list is compared, so order counts: the chart sheet's warning comes last although
  // Chart stands before M in the file. Three names were changed, to "Data (2)", "Sheet3" and "Q1Q2
  // plan", yet there is one warning for them all.
  EXPECT_EQ(r.report.warnings(),
            (std::vector<std::string>{
                "no styles part",
                // Names a workbook cannot hold are renamed with a warning, as every reader does.
                "Some XLSX sheet names were shortened or renamed to valid, unique XLSX sheet names.",
                "sheet \"M\" is a macrosheet and was skipped", "sheet \"Lost\" has no part; skipped",
                "sheet \"Missing\" could not be read: the file is not a valid spreadsheet: missing part "
                "xl/worksheets/none.xml",
                // The package has no content types, so nothing is kept.
                "chart sheet \"Chart\" was skipped and is not kept on save"}));

  Book charts;
  // With the chart sheet skipped nothing would be left, and a workbook needs a sheet, so the
  // reader adds an empty "Sheet1" and says so.
  charts.sheets = fmt::format(R"(<sheet name="C" sheetId="1" r:id="{}"/>)", charts.rel("chartsheet", "c.xml"));
  auto only = testing::open_book(charts);
  ASSERT_EQ(only.workbook.sheet_count(), 1u);
  EXPECT_EQ(sheet(only, 0).name, "Sheet1");
  EXPECT_EQ(only.report.warnings(),
            (std::vector<std::string>{"no styles part", "the workbook has no worksheets; added an empty sheet",
                                      "chart sheet \"C\" was skipped and is not kept on save"}));
}

TEST(WorkbookPart, NamesPrintAreasAndSettings) {
  Book b;
  b.sheet("My Sheet", "").sheet("Two", "");
  // "Skip" goes in front and has no relationship, so it is dropped after it has taken position 0.
  // A localSheetId counts places in the file: 1 is "My Sheet" and 2 is "Two", which end up at 0
  // and 1 in the workbook. Using the id directly as an index would put the print settings on the
  // wrong sheet.
  b.sheets = fmt::format(R"(<sheet name="Skip" sheetId="7" r:id="rId77"/>{})", b.sheets);
  b.wb_before = R"(<workbookPr date1904="1" showObjects="none"/><workbookProtection lockStructure="1"/>
      <calcPr calcMode="manual" iterate="1" iterateCount="0" iterateDelta="-0.5" fullPrecision="0"/>)";
  // Of the nine entries, the first two become print settings, and "Rate" and "Local" stay as
  // names. The others go: a print area with no sheet, the filter's hidden name, a name scoped to
  // the skipped sheet, one scoped past the last sheet, and one without a name.
  b.wb_extra = R"(<definedNames>
      <definedName name="_xlnm.Print_Area" localSheetId="1">'My Sheet'!$A$1:$D$20,$F$1:$G$5</definedName>
      <definedName name="_xlnm.Print_Titles" localSheetId="2">Two!$1:$2,Two!$A:$B</definedName>
      <definedName name="_xlnm.Print_Area">Two!$A$1</definedName>
      <definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">x</definedName>
      <definedName name="OnSkipped" localSheetId="0">1</definedName>
      <definedName name="Far" localSheetId="9">1</definedName>
      <definedName name="Rate" comment="c" hidden="1"> _xlfn.CONCAT("a","b") </definedName>
      <definedName name="Local" localSheetId="x">Two!$A$1</definedName>
      <definedName>nameless</definedName></definedNames>)";
  auto r = testing::open_book(b);
  ASSERT_EQ(r.workbook.sheet_count(), 2u);
  // The first area of a print area has a field of its own and the rest follow in a list, so both
  // have to be looked at to see the whole.
  EXPECT_EQ(sheet(r, 0).print.print_area, RangeRef::parse("A1:D20"));
  EXPECT_EQ(sheet(r, 0).print.more_print_areas, std::vector{*RangeRef::parse("F1:G5")});
  // Title rows and columns are inclusive pairs counted from zero: $1:$2 gives {0, 1}, and so does
  // $A:$B.
  EXPECT_EQ(sheet(r, 1).print.title_rows, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  EXPECT_EQ(sheet(r, 1).print.title_cols, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  ASSERT_EQ(r.workbook.names.size(), 2u);
  EXPECT_EQ(r.workbook.names[0].name, "Rate");
  // The spaces around the formula and the _xlfn. prefix, which files put before newer functions,
  // are gone; the model holds the plain function name.
  EXPECT_EQ(r.workbook.names[0].formula, "CONCAT(\"a\",\"b\")");
  EXPECT_TRUE(r.workbook.names[0].hidden);
  EXPECT_EQ(r.workbook.names[0].comment, "c");
  // A localSheetId of "x" is not a number, so the name is kept for the whole workbook instead of
  // being dropped.
  EXPECT_FALSE(r.workbook.names[1].scope);
  EXPECT_EQ(r.workbook.date_system, quarn_core::DateSystem::D1904);
  EXPECT_EQ(r.workbook.show_objects, quarn_model::ShowObjects::None);
  EXPECT_TRUE(r.workbook.protected_structure);
  EXPECT_FALSE(r.workbook.structure_password);
  EXPECT_EQ(r.workbook.calc.mode, quarn_model::CalcMode::Manual);
  // Values out of range are mended, not refused: an iterateCount of 0 becomes 1, and an
  // iterateDelta of -0.5 loses its sign.
  EXPECT_EQ(r.workbook.calc.max_iterations, 1u);
  EXPECT_EQ(r.workbook.calc.max_change, 0.5);
  // The file's flag says the opposite of the model's: fullPrecision="0" means that precision is as
  // displayed.
  EXPECT_TRUE(r.workbook.calc.precision_as_displayed && r.workbook.calc.iterative);
}

// A save and a read give back what the workbook held: a sheet filter over
// a table's range (its buttons shown or not, with or without criteria)
// stays the sheet's, beside the hidden name other readers find it by;
// defined names holding control characters and a sheet name ending in a
// space keep them.
TEST(WorkbookPart, FiltersAndNamesComeBackAsTheyWere) {
  namespace f = quarn_model::features;
  struct Case {
    bool button;
    bool criteria;
    const char* filter;
  };
  // The first four cases cross the button with the criteria while the filter covers exactly the
  // table's range, where it could be mistaken for the table's own. The last two cover only part of
  // the table: one column without its last rows, then one column without its header.
  const Case cases[] = {{true, true, "A1:B5"}, {false, true, "A1:B5"}, {true, false, "A1:B5"},
                        {false, false, "A1:B5"}, {true, true, "A1:A3"},
                        {true, true, "B2:B5"}};
  for (const Case& c : cases) {
    quarn_model::workbook::Workbook wb;
    auto& s = *wb.sheet_mut(0);
    s.name = "Data ";
    // The header cells repeat the column names given to the table below, as a table in a saved
    // file has to.
    s.set_value(0, 0, Value::text("a"));
    s.set_value(0, 1, Value::text("b"));
    f::Table t;
    t.name = "T";
    t.range = *RangeRef::parse("A1:B5");
    t.columns.resize(2);
    t.columns[0].name = "a";
    t.columns[1].name = "b";
    t.filter_button = c.button;
    s.tables.push_back(t);
    f::AutoFilter af{*RangeRef::parse(c.filter), {}};
    if (c.criteria) af.criteria = {{0, f::FilterCriterion{f::FilterValues{{"x"}, false}}}};
    s.autofilter = af;
    quarn_model::workbook::DefinedName name;
    // XML cannot hold the two control characters, so they are saved in the _xHHHH_ form. The
    // literal text "_x0041_" already looks like that form and would come back as "A" unless the
    // writer escapes it too.
    name.name = "k\x15\x1c_x0041_";
    name.formula = "1";
    wb.names.push_back(name);
    auto saved = write_xlsx_named(wb, XlsxKind::Xlsx, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().message();
    auto pkg = Package::open(*saved);
    ASSERT_TRUE(pkg);
    auto book = pkg->read("xl/workbook.xml");
    ASSERT_TRUE(book && *book);
    // The trailing space forces quotes round the sheet name, and the range is written with dollar
    // signs, as in 'Data '!$A$1:$B$5.
    EXPECT_NE((*book)->find(fmt::format(R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">)"
                                        R"('Data '!{}</definedName>)",
                                        write::abs_range(af.range))),
              std::string::npos)
        << c.filter;
    auto back = read_xlsx(*saved, nullptr);
    ASSERT_TRUE(back);
    const auto& s2 = *back->workbook.sheet(0);
    EXPECT_EQ(s2.name, "Data ");
    EXPECT_EQ(s2.autofilter, af) << c.button << c.criteria << c.filter;
    ASSERT_EQ(s2.tables.size(), 1u);
    EXPECT_EQ(s2.tables[0].filter_button, c.button);
    // The filter must come back on the sheet alone; a copy in the table would mean that the reader
    // had taken it for the table's.
    EXPECT_TRUE(s2.tables[0].filter.empty());
    // The saved file also holds the hidden _FilterDatabase name. A count of one shows that it is
    // not handed back as a name of the workbook.
    ASSERT_EQ(back->workbook.names.size(), 1u);
    EXPECT_EQ(back->workbook.names[0].name, "k\x15\x1c_x0041_");
  }
}

TEST(WorkbookSettings, Helpers) {
  quarn_model::Workbook wb;
  wb.sheets.clear();
  wb.sheets.push_back(quarn_model::SheetRef::make(std::string("Data")));
  wb.sheets.push_back(quarn_model::SheetRef::make(std::string("data (2)")));
  // Names are compared without regard to case: "Data" blocks "DATA" and "data (2)" blocks the 2,
  // so 3 is the first free number. The last argument is the sheet's place from zero, used only
  // when no usable name is left.
  EXPECT_EQ(unique_name(wb, "DATA", 2), "DATA (3)");
  // All three characters are forbidden in sheet names, so nothing remains and place 4 gives
  // "Sheet5".
  EXPECT_EQ(unique_name(wb, "*??", 4), "Sheet5");
  EXPECT_EQ(unique_name(wb, std::string(40, 'n'), 0), std::string(31, 'n'));
  // Spaces at the ends are kept and make this a different name from "Data". A name of nothing but
  // white space, as tried below, counts as empty.
  EXPECT_EQ(unique_name(wb, " Data ", 0), " Data ");
  EXPECT_EQ(unique_name(wb, "data", 0), "data (3)");
  EXPECT_EQ(unique_name(wb, " \t", 1), "Sheet2");

  EXPECT_EQ(parse_print_area("'Sheet 1'!$B$2:$C$9"), RangeRef::parse("B2:C9"));
  EXPECT_EQ(parse_print_area("MyRange"), std::nullopt);
  // Every area of a print area, commas inside quoted sheet names kept.
  using Areas = std::optional<std::vector<RangeRef>>;
  const auto ranges = [](std::initializer_list<const char*> texts) {
    std::vector<RangeRef> out;
    for (const char* t : texts) out.push_back(*RangeRef::parse(t));
    return Areas(out);
  };
  EXPECT_EQ(parse_print_areas("Sheet1!$A$1:$B$5,Sheet1!$D$10:$E$12"), ranges({"A1:B5", "D10:E12"}));
  // The brackets round the union are taken off, and the comma inside 'a, b' does not split the
  // list. A single cell counts as an area of one cell.
  EXPECT_EQ(parse_print_areas("('a, b'!$A$1,'a, b'!$C$3:$C$4)"), ranges({"A1", "C3:C4"}));
  EXPECT_EQ(parse_print_area("'a, b'!$C$3,$A$1"), RangeRef::parse("C3"));
  // One area that cannot be read voids the whole list; the result is empty rather than the areas
  // that could be.
  EXPECT_EQ(parse_print_areas("Sheet1!$A$1,#REF!"), Areas());
  // The columns come first here, and the rows still land in the first result, so the order in the
  // text does not matter.
  auto [rows, cols] = parse_print_titles("$A:$C,$1:$3");
  EXPECT_EQ(rows, (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  EXPECT_EQ(cols, (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  // In turn: a range written backwards, row 0, cells instead of whole rows or columns, and a row
  // and a column one past the last, 1048576 and XFD.
  for (const char* none : {"$3:$1", "$0:$2", "A1:B2", "$1:$1048577", "XFE:XFE"}) {
    auto [r, c] = parse_print_titles(none);
    EXPECT_FALSE(r || c) << none;
  }

  auto el = xml::parse(R"(<workbook><bookViews><workbookView visibility="hidden" activeTab="1"/>
      <workbookView visibility="veryHidden" activeTab="2"/></bookViews></workbook>)");
  ASSERT_TRUE(el);
  // When each view is hidden in some way the first is used, so there is still an active tab. The
  // pointer leads into el, which has to stay alive.
  const xml::El* chosen = selected_workbook_view(el->children);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->attr("activeTab"), "1");
}

// Cells without a reference take the columns A to E in turn, so each one shows the string of the
// same index. Items 0 and 2 have the same text, and merging them must not shift the indexes that
// follow.
TEST(SharedStrings, StreamingPhoneticsAndDamage) {
  Book b;
  b.sheet("S", R"(<sheetData><row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c>
      <c t="s"><v>3</v></c><c t="s"><v>4</v></c></row></sheetData>)");
  b.shared_strings(R"(<si><t>a</t></si><si><r><t>a</t></r><r><t>b</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si>
      <si><t>a</t></si><si><t>ab</t><rPh sb="0" eb="1"><t>x</t></rPh><rPh sb="9" eb="12"><t>y</t></rPh></si>
      <si><t>ab</t><rPh sb="0" eb="2"><t>z</t></rPh></si>)");
  auto r = testing::open_book(b);
  EXPECT_EQ(value(r, 0, "A1"), Value::text("a"));
  EXPECT_EQ(value(r, 0, "B1"), Value::text("ab"));
  EXPECT_EQ(value(r, 0, "C1"), Value::text("a"));
  // Items 1, 3 and 4 all read "ab", and one phonetic entry is kept for that text.
  ASSERT_EQ(r.workbook.phonetics.size(), 1u);
  EXPECT_EQ(r.workbook.phonetics[0].text, "ab");
  // The dropped run is the "y" from 9 to 12, past the end of the two characters of "ab". Without
  // it item 3 has the same reading as item 1 and is not counted as lost; item 4 reads "z" over
  // both characters, so its reading is the one dropped.
  EXPECT_EQ(r.report.warnings(),
            (std::vector<std::string>{
                "no styles part", "shared strings: 1 phonetic runs were dropped (bad sb/eb or no reading)",
                "shared strings: 1 phonetic readings were dropped because another <si> with the same text already had "
                "one"}));

  // An early package's items are named "sstItem".
  Book early;
  early.sheet("S", R"(<sheetData><row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row></sheetData>)");
  early.shared_strings(R"(<sstItem><t>Lorem</t></sstItem><sstItem><r><rPr><b/></rPr><t>ip</t></r><r><t>sum</t></r></sstItem>)");
  auto e = testing::open_book(early);
  EXPECT_EQ(value(e, 0, "A1"), Value::text("Lorem"));
  EXPECT_EQ(value(e, 0, "B1"), Value::text("ipsum"));

  std::string items;
  for (int i = 0; i < 500; ++i) items += fmt::format("<si><t>s{}</t></si>", i);
  Book damaged;
  damaged.sheet("S", R"(<sheetData><row><c t="s"><v>499</v></c><c t="s"><v>500</v></c></row></sheetData>)");
  // The damage comes after the last complete item, so all 501 strings, s0 to s499 and "broken" at
  // index 500, have to survive.
  damaged.shared_strings(items + "<si><t>broken</t></si><!-- never closed");
  auto d = testing::open_book(damaged);
  EXPECT_EQ(value(d, 0, "A1"), Value::text("s499"));
  EXPECT_EQ(value(d, 0, "B1"), Value::text("broken"));
  ASSERT_EQ(d.report.warnings().size(), 2u);
  // Only the start and the end of the warning are compared, since the parser's own message stands
  // between them.
  EXPECT_TRUE(d.report.warnings()[1].starts_with("shared strings are damaged (the file contains invalid XML: "));
  EXPECT_TRUE(d.report.warnings()[1].ends_with("); kept 501 strings"));
}

TEST(WorksheetReader, DamageAndExtensions) {
  std::string rows;
  for (int i = 1; i <= 10; ++i) rows += fmt::format(R"(<row r="{}"><c><v>{}</v></c></row>)", i, i);
  Book b;
  // Ten rows are complete, and the eleventh breaks off in a comment before it is closed, which is
  // why it is not among the rows kept.
  b.sheet("Broken", R"(<cols><col min="1" max="1" width="30" customWidth="1"/></cols><sheetData>)" + rows +
                        R"(<row r="11"><c><v>11</v></c><!-- never closed)");
  b.sheets += "";
  // The drawing named here does not exist. The count of three warnings below shows that this
  // passes without one.
  b.part("xl/worksheets/_rels/sheet1.xml.rels", testing::rels_xml({{"rId1", "comments", "../comments1.xml"},
                                                                   {"rId2", "vmlDrawing", "../drawings/none.vml"}}));
  b.part("xl/comments1.xml", R"(<comments><authors><author>A</author></authors><commentList>
      <comment ref="B2" authorId="0"><text><t>kept</t></text></comment></commentList></comments>)");
  // The main rule and its extension find each other through the id {A}. The entry with the id {B}
  // has no rule to go with and causes the warning about skipped extensions. The outer ext has the
  // uri "x" and is read all the same, so the reader goes by the elements inside it.
  b.sheet("Ext", R"(<sheetData/><conditionalFormatting sqref="A1:A5"><cfRule type="dataBar" priority="1">
      <dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar>
      <extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}"><x14:id>{A}</x14:id></ext></extLst></cfRule>
      </conditionalFormatting><dimension ref="A1"/><unknown/>
      <extLst><ext uri="x"><x14:conditionalFormattings><x14:conditionalFormatting><x14:cfRule type="dataBar" id="{A}">
      <x14:dataBar gradient="0" minLength="0"><x14:cfvo type="min"/></x14:dataBar></x14:cfRule>
      <x14:cfRule type="dataBar" id="{B}"><x14:dataBar/></x14:cfRule></x14:conditionalFormatting>
      </x14:conditionalFormattings><x14:dataValidations><x14:dataValidation type="list"><x14:formula1><xm:f>$A$1:$A$2</xm:f>
      </x14:formula1><xm:sqref>C1</xm:sqref></x14:dataValidation></x14:dataValidations>
      <x14:sparklineGroups><x14:sparklineGroup><x14:sparklines><x14:sparkline><xm:f>A1:A5</xm:f><xm:sqref>B1</xm:sqref>
      </x14:sparkline></x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext></extLst>)");
  auto r = testing::open_book(b);
  const auto& broken = sheet(r, 0);
  EXPECT_EQ(broken.cells.len(), 10u);
  // The width stands before the damage in the file, yet it is not kept with the rows.
  EXPECT_TRUE(broken.cols.empty());
  // Comments live in a part of their own, so damage in the sheet's part does not cost them. The
  // key is row and column from zero, here B2.
  EXPECT_EQ(broken.comments.at({1, 1}).text, "kept");
  const auto& ext = sheet(r, 1);
  ASSERT_EQ(ext.cond_formats.size(), 1u);
  EXPECT_FALSE(std::get<quarn_model::features::CfDataBar>(ext.cond_formats[0].rule.v).gradient);
  ASSERT_EQ(ext.validations.size(), 1u);
  // The file holds the formula without an equals sign; the model's form has one in front.
  EXPECT_EQ(ext.validations[0].f1, "=$A$1:$A$2");
  ASSERT_EQ(ext.sparklines.size(), 1u);
  const auto& w = r.report.warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_TRUE(w[1].starts_with("sheet \"Broken\" is damaged (the file contains invalid XML: ")) << w[1];
  EXPECT_TRUE(w[1].ends_with("); kept 10 rows")) << w[1];
  EXPECT_EQ(w[2], "some 2010 conditional format extensions were skipped");
}

TEST(WorksheetReader, ExtensionOnlyRulesAreKeptAndWrittenBack) {
  // A data bar linked to its extension entry, then rules the extension list
  // alone holds: a custom icon set, and an expression with its own format
  // beside the bar's entry in one conditionalFormatting.
  constexpr std::string_view kIcons =
      R"(<x14:cfRule type="iconSet" priority="2" id="{C}"><x14:iconSet iconSet="3Stars" custom="1">)"
      R"(<x14:cfvo type="percent"><xm:f>0</xm:f></x14:cfvo><x14:cfvo type="percent"><xm:f>33</xm:f></x14:cfvo>)"
      R"(<x14:cfvo type="formula"><xm:f>$A$1&amp;"%"</xm:f></x14:cfvo><x14:cfIcon iconSet="3Flags" iconId="0"/>)"
      R"(</x14:iconSet></x14:cfRule>)";
  constexpr std::string_view kExpression =
      R"(<x14:cfRule type="expression" priority="3" id="{D}"><xm:f>A1&lt;&gt;""</xm:f><x14:dxf><font><b/>)"
      R"(<color rgb="FF9C0006"/></font></x14:dxf></x14:cfRule>)";
  Book b;
  // This text goes through fmt, so its literal braces are doubled. The rules come in as arguments,
  // which fmt does not scan, so their {C} and {D} are written singly.
  b.sheet("S", fmt::format(R"(<sheetData/><conditionalFormatting sqref="A1:A5"><cfRule type="dataBar" priority="4">
      <dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar>
      <extLst><ext uri="{{B025F937-C7B1-47D3-B67F-A62EFF666E3E}}"><x14:id>{{A}}</x14:id></ext></extLst></cfRule>
      </conditionalFormatting><extLst><ext uri="{{78C0D931-6437-407d-A8EE-F0AAD7539E65}}"><x14:conditionalFormattings>
      <x14:conditionalFormatting xmlns:xm="urn:xm">{}<xm:sqref>B2:B9 D1</xm:sqref></x14:conditionalFormatting>
      <x14:conditionalFormatting><x14:cfRule type="dataBar" id="{{A}}"><x14:dataBar gradient="0" border="1">
      <x14:borderColor rgb="FF000000"/></x14:dataBar></x14:cfRule>{}
      <xm:sqref>C1</xm:sqref></x14:conditionalFormatting>
      <x14:conditionalFormatting>{}</x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>)",
                           kIcons, kExpression, kExpression));
  auto r = testing::open_book(b);
  const auto& kept = sheet(r, 0).kept_cond_formats;
  // The rules that only the extension list holds come first, in file order, and the bar's
  // extension follows them, although it stands before the expression in the file.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].ranges, (std::vector<RangeRef>{*RangeRef::parse("B2:B9"), *RangeRef::parse("D1")}));
  EXPECT_EQ(kept[0].xml, kIcons);
  EXPECT_EQ(kept[1].ranges, std::vector<RangeRef>{*RangeRef::parse("C1")});
  EXPECT_EQ(kept[1].xml, kExpression);
  // The bar's extension holds settings the model lacks: kept whole, beside
  // the rule it belongs to.
  EXPECT_EQ(kept[2].base, sheet(r, 0).cond_formats.at(0));
  // The line break between the two elements in the input is gone, so the kept text is the element
  // written out anew and not a copy of the file's bytes.
  EXPECT_EQ(kept[2].xml, R"(<x14:cfRule type="dataBar" id="{A}"><x14:dataBar gradient="0" border="1">)"
                         R"(<x14:borderColor rgb="FF000000"/></x14:dataBar></x14:cfRule>)");
  EXPECT_FALSE(std::get<quarn_model::features::CfDataBar>(sheet(r, 0).cond_formats.at(0).rule.v).gradient);
  // The last entry has no ranges: it alone is skipped.
  EXPECT_EQ(r.report.warnings().back(), "some 2010 conditional format extensions were skipped");

  auto saved = write_xlsx_named(r.workbook, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  auto pkg = Package::open(*saved);
  ASSERT_TRUE(pkg);
  auto part = pkg->read("xl/worksheets/sheet1.xml");
  ASSERT_TRUE(part && *part);
  EXPECT_NE((*part)->find(fmt::format("<x14:conditionalFormatting>{}<xm:sqref>B2:B9 D1</xm:sqref>", kIcons)),
            std::string::npos)
      << **part;
  // The kept rules' priorities 2 and 3 come from the same numbering as the
  // bar's 4: it keeps it instead of taking 1, which would jump it ahead.
  EXPECT_NE((*part)->find(R"(<cfRule type="dataBar" priority="4")"), std::string::npos) << **part;
  EXPECT_NE((*part)->find("<x14:id>{A}</x14:id>"), std::string::npos) << **part;
  // The bar and the expression shared one conditionalFormatting; on save the bar's extension has
  // its own. It keeps its range C1 even though the main rule covers A1:A5.
  EXPECT_NE((*part)->find(fmt::format("<x14:conditionalFormatting>{}<xm:sqref>C1</xm:sqref>", kept[2].xml)),
            std::string::npos)
      << **part;
  EXPECT_EQ((*part)->find("{00000000-"), std::string::npos) << **part;
  auto again = read_xlsx(*saved, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(sheet(*again, 0).kept_cond_formats, kept);
  // The formulas are held unescaped beside the XML that still has &amp; in it, one for each
  // threshold in order.
  EXPECT_EQ(kept[0].formulas, (std::vector<std::string>{"0", "33", R"($A$1&"%")"}));
  EXPECT_EQ(kept[1].formulas, std::vector<std::string>{R"(A1<>"")"});

  // The formulas are written as they now stand, escaped.
  auto moved = r.workbook;
  // The kept XML of this rule still holds the old formulas, so the writer has to put the new ones
  // in their place. The third has both & and <, which would break the part if written as they are.
  // The edit is made on a copy because kept refers to the sheet in r.
  moved.sheet_mut(0)->kept_cond_formats[0].formulas = {"1", "34", R"($A$2&"<")"};
  auto resaved = write_xlsx_named(moved, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(resaved);
  auto back = read_xlsx(*resaved, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(sheet(*back, 0).kept_cond_formats[0].formulas, (std::vector<std::string>{"1", "34", R"($A$2&"<")"}));
  EXPECT_EQ(sheet(*back, 0).kept_cond_formats[1].formulas, kept[1].formulas);
  EXPECT_EQ(sheet(*again, 0).cond_formats, sheet(r, 0).cond_formats);
  // The second read has nothing to report: the save wrote a styles part, and the entry without
  // ranges was not carried over.
  EXPECT_TRUE(again->report.warnings().empty());
}

TEST(WorksheetReader, HostileInputs) {
  // Cells off the grid, rows out of order, a style past the formats, an
  // overlapping array range, a sheet whose relationships point back at the
  // workbook and at itself, 10,000 conditional formats.
  std::string cf;
  // Each format has a cell and a priority of its own, so all 10,000 have to be there at the end.
  for (int i = 0; i < 10000; ++i)
    cf += fmt::format(R"(<conditionalFormatting sqref="A{}"><cfRule type="containsBlanks" priority="{}"/></conditionalFormatting>)",
                      i + 1, i + 1);
  Book b;
  b.sheet("H", R"(<sheetData><row r="5"><c r="A5" s="99"><v>5</v></c></row><row r="2"><c><v>2</v></c></row>
      <row r="3"><c r="A3"><f t="array" ref="A3:B4">1</f></c><c r="B3"><f t="array" ref="A3:C3">2</f></c></row>
      <row r="4"><c r="B4"><v>9</v></c><c r="XFE4"><v>1</v></c></row><row r="1048577"><c><v>1</v></c></row>
      </sheetData>)" + cf);
  // Targets resolve from xl/worksheets, so the comments lead to the workbook part and the threaded
  // comments to the sheet itself. The import has to finish without taking either for what its
  // relationship claims.
  b.part("xl/worksheets/_rels/sheet1.xml.rels",
         testing::rels_xml({{"rId1", "comments", "../workbook.xml"}, {"rId2", "threadedComment", "sheet1.xml"}}));
  auto r = testing::open_book(b);
  const auto& h = sheet(r, 0);
  EXPECT_EQ(value(r, 0, "A5"), Value::number(5));
  // Style 99 does not exist in a package without styles, so the cell falls back to style 0 and
  // keeps its value.
  EXPECT_EQ(h.cell(4, 0)->style, 0u);
  EXPECT_EQ(value(r, 0, "A2"), Value::number(2));
  // Inside A3's array: its cached value is the array's until recalculated.
  EXPECT_EQ(value(r, 0, "B4"), Value::number(9));
  // B4 lies in A3:B4, so its 9 is held as part of the array's result and no cell of its own is
  // made.
  EXPECT_EQ(h.cell(3, 1), nullptr);
  EXPECT_EQ(h.cond_formats.size(), 10000u);
  // The two are XFE4, one column past XFD, and the row 1048577, one past the last.
  EXPECT_EQ(r.report.warnings().back(),
            "sheet \"H\": 2 cells or rows outside the 1,048,576 \u00d7 16,384 grid were dropped");
}

TEST(WorksheetReader, CommentPartOver64MebibytesLoadsWhole) {
  // 6,700 notes of 10,000 characters, a part just over 64 MiB (a cap one
  // part once had, four times the first reservation of a read): every note
  // arrives, with the cells. The package is built by hand so the part is
  // never copied.
  const std::string note(10000, 'n');
  std::string part = "<comments><authors><author>A</author></authors><commentList>";
  // Each note takes 10,060 characters plus the digits of its row, about 67.4 million in all. That
  // is over the 67,108,864 bytes of 64 MiB and under this reservation, so the string does not grow
  // while it is filled.
  part.reserve(68'000'000);
  for (int i = 1; i <= 6'700; ++i)
    part.append(R"(<comment ref="A)").append(std::to_string(i)).append(R"(" authorId="0"><text><t>)").append(note)
        .append("</t></text></comment>");
  part += "</commentList></comments>";
  // Guards the test itself: with fewer or shorter notes it would still pass but no longer cross
  // the limit it is about.
  ASSERT_GT(part.size(), std::size_t{64} << 20);
  Book b;
  b.sheet("C", R"(<sheetData><row r="1"><c r="B1"><v>7</v></c></row></sheetData>)");
  auto out = ZipOut::create();
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->add("_rels/.rels", testing::rels_xml({{"rId1", "officeDocument", "xl/workbook.xml"}})));
  ASSERT_TRUE(out->add("xl/workbook.xml", b.workbook_xml()));
  ASSERT_TRUE(out->add("xl/_rels/workbook.xml.rels", testing::rels_xml(b.wb_rels)));
  // The book has one sheet, so its first part is that sheet's XML.
  ASSERT_TRUE(out->add(b.parts[0].first, b.parts[0].second));
  ASSERT_TRUE(out->add("xl/worksheets/_rels/sheet1.xml.rels",
                       testing::rels_xml({{"rId1", "comments", "../comments1.xml"}})));
  // The string is moved in, so part must not be read after this line.
  ASSERT_TRUE(out->add("xl/comments1.xml", std::move(part)));
  auto bytes = out->finish();
  ASSERT_TRUE(bytes);
  auto r = read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  const auto& c = sheet(*r, 0);
  EXPECT_EQ(value(*r, 0, "B1"), Value::number(7));
  ASSERT_EQ(c.comments.size(), 6'700u);
  // Row 6,699 from zero is A6700, the last note written, so a read that stopped early would fail
  // here.
  EXPECT_EQ(c.comments.at({6'699, 0}).text, note);
  EXPECT_EQ(r->report.warnings(), (std::vector<std::string>{"no styles part"}));
}

}  // namespace workbook_read_test
}  // namespace quarn_xlsx::read
