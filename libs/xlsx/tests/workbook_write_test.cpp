/*
 * Builds workbooks in memory, saves them through the XLSX writer and compares the resulting
 * package text with exact expected fragments. A test fills a Workbook, `save` writes it and hands
 * the bytes to `unzip`, and the returned Unzipped gives the entry order and the text of a part;
 * `refusal` is the counterpart for workbooks that must not be written. Expectations are literal
 * XML, so attribute order, element order and relationship numbering are part of what is pinned
 * down. The size tests instead call the limit check directly or pass a small worksheet cap, so
 * they need no huge data.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/cell.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::write {
namespace workbook_write_test {
namespace {

using quarn_model::SheetRef;
using quarn_model::workbook::Workbook;

// The package's entries in zip order, and a way to read one.
struct Unzipped {
  std::vector<std::string> names;
  std::string bytes;
  // Opens the package again from the kept bytes on each call, so it goes through the project's own
  // reader, while the names came from libzip. A part that is missing records a test failure and
  // yields an empty string, which lets the calling test carry on.
  std::string part(std::string_view name) const {
    auto pkg = package::Package::open(bytes);
    EXPECT_TRUE(pkg.has_value());
    auto got = pkg->read(name);
    EXPECT_TRUE(got.has_value() && got->has_value()) << name;
    return got && *got ? **got : std::string();
  }
};

// Lists the entries with libzip, then moves the archive into the result so that `part` can read it
// later. If the archive does not open, the result is empty and the failure is already recorded.
Unzipped unzip(std::string bytes) {
  Unzipped u;
  zip_error_t err;
  zip_error_init(&err);
  // The third argument, 0, leaves the buffer with the caller: libzip reads straight from `bytes`,
  // which must stay in place until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr);
  if (za == nullptr) {
    // libzip takes over the source only when the open succeeds, so on failure it has to be freed
    // here.
    zip_source_free(src);
    return u;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    u.names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  // Closing must come before the move below, because the open archive still points into `bytes`.
  zip_close(za);
  u.bytes = std::move(bytes);
  return u;
}

// A failed write is recorded with its message and gives an empty Unzipped, so a caller may use a
// non-empty `names` as the sign of success.
Unzipped save(const Workbook& wb, XlsxKind kind = XlsxKind::Xlsx) {
  auto bytes = write_xlsx_named(wb, kind, "book.xlsx");
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
  return bytes ? unzip(std::move(*bytes)) : Unzipped{};
}

// Plain substring search: a fragment matches just when its attributes and neighbouring elements
// appear in exactly the written order.
bool has(const std::string& xml, std::string_view part) { return xml.find(part) != std::string::npos; }

// Returns the error text of a save that must fail. If the save succeeds, the expectation fails and
// the empty string also breaks the caller's comparison.
std::string refusal(const Workbook& wb) {
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, std::nullopt);
  EXPECT_FALSE(bytes.has_value());
  return bytes ? std::string() : bytes.error().message();
}

// A default Workbook already holds one sheet named Sheet1. The full list of names fixes both which
// parts a bare workbook gets and their order in the zip.
TEST(WorkbookWrite, MinimalPackage) {
  Workbook wb;
  const auto u = save(wb);
  EXPECT_EQ(u.names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                               "xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml",
                                               "xl/theme/theme1.xml", "xl/sharedStrings.xml", "docProps/core.xml",
                                               "docProps/app.xml"}));
  EXPECT_EQ(u.part("xl/workbook.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
            R"(<fileVersion appName="quarn"/><workbookPr/><bookViews><workbookView activeTab="0"/></bookViews>)"
            R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>)");
  // The shared string table is written even when no cell uses it, with both counts at 0.
  EXPECT_TRUE(has(u.part("xl/sharedStrings.xml"), R"(count="0" uniqueCount="0"></sst>)"));
  const std::string rels = u.part("xl/_rels/workbook.xml.rels");
  // Relationship ids follow the order of the parts: sheet1 is rId1, styles rId2, the theme comes
  // next, and shared strings are rId4.
  EXPECT_TRUE(has(rels, R"(Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml")"));
  EXPECT_TRUE(has(rels, R"(Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings")"));
  const std::string pkg_rels = u.part("_rels/.rels");
  EXPECT_TRUE(has(pkg_rels, R"(Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml")"));
  EXPECT_TRUE(has(pkg_rels, R"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties")"));
  const std::string types = u.part("[Content_Types].xml");
  EXPECT_TRUE(has(types, R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"));
  EXPECT_TRUE(has(types, R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"));
  EXPECT_EQ(u.part("docProps/app.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"><Application>Quarn</Application></Properties>)");
  // Two saves of one workbook give the same bytes.
  EXPECT_EQ(save(wb).bytes, u.bytes);
}

TEST(WorkbookWrite, Refusals) {
  Workbook none(std::vector<SheetRef>{});
  // Clearing after construction makes the list empty whatever the constructor does with an empty
  // vector.
  none.sheets.clear();
  EXPECT_EQ(refusal(none), "the file is not a valid spreadsheet: a workbook needs at least one sheet");

  Workbook pic;
  pic.sheet_mut(0)->set_picture(0, 0, quarn_model::PictureRef::make());
  // Relies on the picture having been set first, as `get_mut` must find a cell at A1 to put the
  // formula in.
  pic.sheet_mut(0)->cells.get_mut(0, 0)->formula = quarn_model::cell::FormulaRef::make(quarn_model::cell::Formula::make("1"));
  EXPECT_EQ(refusal(pic), "the file is not a valid spreadsheet: a static cell picture cannot also contain a formula");

  struct Case {
    std::vector<std::string> names;
    std::string message;
  };
  const std::string tail = "; rename the sheet before saving as XLSX";
  // Each case breaks one naming rule. 32 letters are one over the limit of 31; "ok" before "x[1]"
  // shows that later sheets are checked too; and for "Sales" and "SALES" the message names the
  // second of the pair, since the comparison ignores ASCII case.
  const std::vector<Case> cases = {
      {{""}, "sheet name \"\" is blank"},
      {{std::string(32, 'a')}, "sheet name \"" + std::string(32, 'a') + "\" is longer than 31 characters"},
      {{"a/b"}, "sheet name \"a/b\" contains one of : \\ / ? * [ ]"},
      {{"ok", "x[1]"}, "sheet name \"x[1]\" contains one of : \\ / ? * [ ]"},
      {{"Sales", "SALES"}, "sheet name \"SALES\" is used by another sheet"},
  };
  for (const auto& c : cases) {
    std::vector<SheetRef> sheets;
    for (const auto& n : c.names) sheets.push_back(SheetRef::make(n));
    EXPECT_EQ(refusal(Workbook(std::move(sheets))), "the file is not a valid spreadsheet: " + c.message + tail);
  }
  // 31 characters (not bytes) pass; Ä and ä are different names.
  std::string long_name;
  // Each pass adds one character of two UTF-8 bytes, so the name ends at 31 characters and 62
  // bytes; a limit counted in bytes would refuse it.
  for (int i = 0; i < 31; ++i) long_name += "\xC3\xA9";
  EXPECT_FALSE(save(Workbook({SheetRef::make(long_name), SheetRef::make("\xC3\x84"), SheetRef::make("\xC3\xA4")})).names.empty());
}

// The three numbers of a limit are the entry count, the size of one part and the total size. A
// value equal to its limit passes, so each refusal below lowers one number by exactly one.
TEST(WorkbookWrite, PackagesPastTheReadGuardsAreRefused) {
  Out out;
  out.part("xl/a.xml", std::nullopt, std::string(100, 'a'));
  out.part("xl/b.xml", std::nullopt, std::string(60, 'b'));
  EXPECT_FALSE(over_limits(out, {3, 100, 160}));
  // Two parts were added but three entries are counted, because assembling adds
  // [Content_Types].xml.
  EXPECT_EQ(over_limits(out, {2, 100, 160})->message(), "the file is too large: 3 zip entries");
  EXPECT_EQ(over_limits(out, {3, 99, 160})->message(), "the file is too large: xl/a.xml expands to 100 bytes");
  // 100 + 60 = 160 bytes is one over 159. The wording about 1 GB is fixed text and does not follow
  // the limit passed in.
  EXPECT_EQ(over_limits(out, {3, 100, 159})->message(), "the file is too large: package expands to more than 1 GB");
}

// A sheet whose cells write out past what one worksheet may take is refused
// by its name, saying why a small workbook can get there.
TEST(WorkbookWrite, AWorksheetPastItsCapIsRefusedByName) {
  Workbook wb({SheetRef::make("Small"), SheetRef::make("Big one")});
  // Formulas caching a long text: both are written in the worksheet itself.
  const std::string text(1000, 'x');
  // Each row holds about 1,000 characters of formula and 1,000 of cached value, so 1,000 rows come
  // to roughly 2,000,000 bytes: above 1 MiB (1,048,576) and below 4 MiB (4,194,304), the two caps
  // tried below.
  for (std::uint32_t r = 0; r < 1000; ++r) {
    auto cell = quarn_model::cell::Cell::with_formula(quarn_model::cell::Formula::make("\"" + text + "\""));
    cell.value = quarn_core::Value::text(text);
    wb.sheet_mut(1)->set_cell(r, 0, std::move(cell));
  }
  wb.sheet_mut(0)->set_value(0, 0, quarn_core::Value::number(1));
  // The last argument is the worksheet cap in bytes. This save must pass first, to show that the
  // cap alone causes the refusal that follows.
  EXPECT_TRUE(write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1, 4u << 20));
  auto refused = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1, 1u << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the file is too large: sheet `Big one` would take more than 1 MiB in the file being written "
            "(xl/worksheets/sheet2.xml), more than a file opens with in one worksheet: every cell is written out in "
            "full, its text and its formula's cached value included, however little the workbook holds in memory");
}

// Covers three separate numberings: `activeTab` and the part names go by position, `r:id` follows
// the sheet order, and `sheetId` is kept from the model where one is set.
TEST(WorkbookWrite, SheetsTabsAndStates) {
  Workbook wb({SheetRef::make("A"), SheetRef::make("B"), SheetRef::make("C")});
  wb.sheet_mut(0)->visibility = quarn_model::Visibility::Hidden;
  wb.sheet_mut(2)->visibility = quarn_model::Visibility::VeryHidden;
  // A preset id survives the save. The sheets without one are filled from 1 upwards, so A gets 1
  // and C gets 2 around B's 7.
  wb.sheet_mut(1)->sheet_id = 7;
  wb.set_active_sheet(0);  // hidden: the first visible sheet is active
  std::string book = save(wb).part("xl/workbook.xml");
  EXPECT_TRUE(has(book, R"(<workbookView activeTab="1"/>)"));
  EXPECT_TRUE(has(book, R"(<sheet name="A" sheetId="1" state="hidden" r:id="rId1"/><sheet name="B" sheetId="7" r:id="rId2"/>)"
                        R"(<sheet name="C" sheetId="2" state="veryHidden" r:id="rId3"/>)"));
  // The selected tab must agree with `activeTab`: position 1 is the second sheet, hence
  // sheet2.xml.
  EXPECT_TRUE(has(save(wb).part("xl/worksheets/sheet2.xml"), R"(<sheetView tabSelected="1" workbookViewId="0">)"));

  // Every sheet hidden: the active one is written visible.
  Workbook hidden({SheetRef::make("Only")});
  hidden.sheet_mut(0)->visibility = quarn_model::Visibility::Hidden;
  book = save(hidden).part("xl/workbook.xml");
  EXPECT_TRUE(has(book, R"(<sheet name="Only" sheetId="1" r:id="rId1"/>)"));
}

TEST(WorkbookWrite, SettingsNamesAndProperties) {
  Workbook wb({SheetRef::make("My Sheet"), SheetRef::make("Two")});
  auto& p = wb.sheet_mut(0)->print;
  // Several print areas become one defined name joined with commas, each with its own sheet
  // prefix; the one-cell area E7 is written as $E$7, not as a range.
  p.set_print_areas({*quarn_core::RangeRef::parse("A1:C5"), *quarn_core::RangeRef::parse("E7")});
  // The pair is given in reverse on purpose. Indexes are zero-based and the writer puts them in
  // order, so {2, 1} comes out as $B:$C.
  p.title_cols = std::pair<std::uint32_t, std::uint32_t>{2, 1};
  p.title_rows = std::pair<std::uint32_t, std::uint32_t>{0, 1};
  wb.sheet_mut(1)->print.title_rows = std::pair<std::uint32_t, std::uint32_t>{0, 0};
  const auto name = [](const char* n, std::optional<std::size_t> scope, const char* f) {
    quarn_model::DefinedName d;
    d.name = n;
    d.scope = scope;
    d.formula = f;
    return d;
  };
  // Of these five names three are written. "TOTAL" is dropped as a repeat of "Total" in the same
  // workbook scope, case ignored; the "Total" scoped to sheet 1 is a different name and stays;
  // "Lost" is dropped because the book has no sheet at index 5.
  wb.names = {name("Total", std::nullopt, "SUM('My Sheet'!A1:A3)"), name("TOTAL", std::nullopt, "1"),
              name("Total", 1, "2"), name("Lost", 5, "3"), name("Seq", std::nullopt, "SEQUENCE(2)")};
  wb.names[2].hidden = true;
  wb.names[2].comment = "a\"b";
  wb.date_system = quarn_core::date::DateSystem::D1904;
  wb.show_objects = quarn_model::ShowObjects::Placeholders;
  // Past the upper bound, so it is written as 1000.
  wb.view.tab_ratio = 1500;
  wb.view.show_sheet_tabs = false;
  wb.calc.mode = quarn_model::CalcMode::Manual;
  wb.calc.iterative = true;
  // Stored inverted in the file: precision as displayed turns into fullPrecision="0".
  wb.calc.precision_as_displayed = true;
  wb.protected_structure = true;
  // The legacy hash is written as four hex digits, 0x1234 giving "1234".
  wb.structure_password = quarn_model::PasswordHash::legacy(0x1234);
  wb.props.title = "T&";
  wb.props.author = "Ann";
  wb.props.company = "Co<";
  const auto u = save(wb);
  const std::string book = u.part("xl/workbook.xml");
  EXPECT_TRUE(has(book, R"(<workbookPr showObjects="placeholders" date1904="1"/><workbookProtection workbookPassword="1234" lockStructure="1"/>)"));
  EXPECT_TRUE(has(book, R"(<workbookView activeTab="0" showSheetTabs="0" tabRatio="1000"/>)"));
  // The user's names come first in their own order, then the print names sheet by sheet. SEQUENCE
  // gains its _xlfn. prefix, and quotes surround a sheet name only where it needs them: 'My Sheet'
  // but Two.
  EXPECT_TRUE(has(book, R"(<definedNames><definedName name="Total">SUM('My Sheet'!A1:A3)</definedName>)"
                        R"(<definedName name="Total" localSheetId="1" hidden="1" comment="a&quot;b">2</definedName>)"
                        R"(<definedName name="Seq">_xlfn.SEQUENCE(2)</definedName>)"
                        R"(<definedName name="_xlnm.Print_Area" localSheetId="0">'My Sheet'!$A$1:$C$5,'My Sheet'!$E$7</definedName>)"
                        R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">'My Sheet'!$B:$C,'My Sheet'!$1:$2</definedName>)"
                        R"(<definedName name="_xlnm.Print_Titles" localSheetId="1">Two!$1:$1</definedName></definedNames>)"));
  EXPECT_TRUE(has(book, R"(<calcPr calcId="191029" calcMode="manual" iterate="1" iterateCount="100" iterateDelta="0.001" fullPrecision="0"/>)"));
  EXPECT_TRUE(has(u.part("docProps/core.xml"), R"(<dc:title>T&amp;</dc:title><dc:creator>Ann</dc:creator></cp:coreProperties>)"));
  EXPECT_TRUE(has(u.part("docProps/app.xml"), "<Company>Co&lt;</Company>"));

  EXPECT_EQ(abs_range(*quarn_core::RangeRef::parse("B2")), "$B$2");
  // The full grid is spelled as corner cells, while whole rows or whole columns drop the other
  // half of the reference.
  EXPECT_EQ(abs_range(quarn_core::RangeRef::all()), "$A$1:$XFD$1048576");
  EXPECT_EQ(abs_range(quarn_core::RangeRef::rows(0, 4)), "$1:$5");
  EXPECT_EQ(abs_range(quarn_core::RangeRef::cols(0, 2)), "$A:$C");
}

// Puts into one workbook the features that need a part of their own, then checks that each part
// exists, is placed in order and is linked.
TEST(WorkbookWrite, CollectedPartsAndMacros) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_cell(0, 0, quarn_model::cell::Cell(quarn_core::Value::text("x")));
  // The same text twice gives count="2" but uniqueCount="1" in the shared strings.
  s.set_cell(1, 0, quarn_model::cell::Cell(quarn_core::Value::text("x")));
  quarn_model::cell::Formula f = quarn_model::cell::Formula::make("SEQUENCE(2)");
  f.dynamic = true;
  s.set_cell(2, 0, quarn_model::cell::Cell::with_formula(f));
  quarn_model::python::PyCode code;
  code.code = "a<b";
  quarn_model::cell::Cell py;
  py.py = quarn_model::cell::PyCodeRef::make(code);
  s.set_cell(3, 0, py);
  quarn_model::features::Comment c;
  c.author = "Ann";
  c.text = "t";
  // A threaded comment needs four parts: the plain comment, the thread, the VML drawing and the
  // list of persons.
  c.threaded = true;
  s.comments[quarn_core::CellRef{0, 1}] = c;
  quarn_model::Style box;
  box.num_fmt = quarn_model::NumFmt("checkbox");
  wb.styles.intern(box);
  // No cell uses this style; having it in the style table is enough to bring in the feature
  // property bag.
  wb.styles.intern(box);
  wb.vba_project = quarn_model::cell::Shared<quarn_model::workbook::Bytes>::make(quarn_model::workbook::Bytes{1, 2, 3});
  wb.phonetics.push_back({"x", {{0, 1, "ekusu"}}, std::nullopt});

  const auto u = save(wb, XlsxKind::Xlsm);
  // Parts that belong to a sheet come before the sheet itself, and the sheet's relationships come
  // right after it.
  EXPECT_EQ(u.names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                               "xl/workbook.xml", "xl/comments1.xml",
                                               "xl/threadedComments/threadedComment1.xml", "xl/drawings/vmlDrawing1.vml",
                                               "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels",
                                               "xl/styles.xml", "xl/python.xml",
                                               "xl/featurePropertyBag/featurePropertyBag.xml", "xl/theme/theme1.xml",
                                               "xl/sharedStrings.xml", "xl/metadata.xml", "xl/persons/person.xml",
                                               "xl/vbaProject.bin", "docProps/core.xml", "docProps/app.xml"}));
  EXPECT_EQ(u.part("xl/vbaProject.bin"), std::string("\x01\x02\x03", 3));
  EXPECT_TRUE(has(u.part("[Content_Types].xml"), "application/vnd.ms-excel.sheet.macroEnabled.main+xml"));
  EXPECT_TRUE(has(u.part("xl/python.xml"), "<pythonScripts><pythonScript><code>a&lt;b</code></pythonScript></pythonScripts></python>"));
  EXPECT_TRUE(has(u.part("xl/sharedStrings.xml"),
                  R"(count="2" uniqueCount="1"><si><t>x</t><rPh sb="0" eb="1"><t>ekusu</t></rPh></si></sst>)"));
  EXPECT_TRUE(has(u.part("xl/persons/person.xml"),
                  R"(<person displayName="Ann" id="{00000000-0000-4000-8002-000000000000}" userId="Ann" providerId="None"/>)"));
  EXPECT_TRUE(has(u.part("xl/metadata.xml"), R"(<cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata>)"));
  EXPECT_TRUE(has(u.part("xl/workbook.xml"), R"(fullCalcOnLoad="1"/>)"));
  const std::string rels = u.part("xl/_rels/workbook.xml.rels");
  // Counting in entry order: sheet 1, styles 2, python 3, property bag 4, theme 5, shared strings
  // 6, metadata 7, persons 8, macro project 9.
  EXPECT_TRUE(has(rels, R"(Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata")"));
  EXPECT_TRUE(has(rels, R"(Id="rId9" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin")"));

  // A plain workbook does not carry the macro project.
  const auto plain = save(wb, XlsxKind::Xlsx);
  EXPECT_EQ(std::count(plain.names.begin(), plain.names.end(), "xl/vbaProject.bin"), 0);
}

}  // namespace
}  // namespace workbook_write_test
}  // namespace quarn_xlsx::write
