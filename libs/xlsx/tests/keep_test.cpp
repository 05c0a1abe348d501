// What a package holds beyond the model's simplified view comes back on a
// save while the object it belongs to is unchanged: formatting runs inside
// cell texts, code names, the page setup a sheet had and the digits of its
// numbers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/tests/kept_support.h"

namespace quarn_xlsx::read {
namespace keep_test {
namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::RichText;
using quarn_model::rich_text::rich_of;
using quarn_model::workbook::Workbook;
using testing::Book;

// Row and column come back counted from zero, so "A2" gives row 1, column 0. The parse result is
// dereferenced unchecked, so the name has to be a valid cell reference.
CellRef at(const char* a1) { return *CellRef::parse(a1); }

// The reference points into the workbook and must not outlive it. The cell has to be stored: the
// pointer from cell() is dereferenced without a test, so an empty position cannot be asked for
// here.
const Value& value_at(const Workbook& wb, const char* a1, std::size_t sheet = 0) {
  const auto c = at(a1);
  return wb.sheets.at(sheet)->cell(c.row, c.col)->value;
}

// A failed save is recorded with EXPECT, because the fatal ASSERT macros work only in functions
// returning void. The caller then goes on with an empty package, so more failures may follow the
// first one; the first is the one to read.
std::string saved(const Workbook& wb) {
  auto bytes = write::write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
  return bytes ? *bytes : std::string();
}

// A part the package lacks reads as an empty string. A search for some text in it then fails, but
// a check that a text is absent passes, so an absence check says more beside one that finds
// something in the same part.
std::string part(const std::string& package, std::string_view name) {
  const auto entries = kept_support::entries_of(package);
  const std::string* p = entries.find(name);
  return p ? *p : std::string();
}

// On a failed read the test is marked failed and a default workbook stands in for the result,
// which lets the caller continue without a check of its own.
Workbook reopen(const std::string& package) {
  auto r = read_xlsx(package, nullptr);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(r->workbook) : Workbook();
}

// Together the first two runs spell "Bold plain". The blank belongs to the second run and survives
// through xml:space="preserve"; the tests compare these strings byte for byte, so a change here
// changes what is expected of the saved part too.
constexpr std::string_view kBoldRun = "<r><rPr><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/></rPr><t>Bold</t></r>";
constexpr std::string_view kPlainRun = "<r><t xml:space=\"preserve\"> plain</t></r>";
constexpr std::string_view kSuperRun = "<r><rPr><vertAlign val=\"superscript\"/></rPr><t>(1)</t></r>";

// A shared string with runs on two cells, a plain one, and an inline
// string with a superscript run after plain text.
Book rich_book() {
  Book b;
  // Item 0 holds the two runs and item 1 the plain "x". A cell of type "s" names its item by
  // index, so A1 and A2 both point at item 0 and B1 at item 1.
  b.shared_strings(fmt::format("<si>{}{}</si><si><t>x</t></si>", kBoldRun, kPlainRun));
  b.sheet("S", R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
               R"(<c r="C1" t="inlineStr"><is><t>Note</t><r><rPr><vertAlign val="superscript"/></rPr><t>(1)</t></r></is></c></row>)"
               R"(<row r="2"><c r="A2" t="s"><v>0</v></c></row></sheetData>)");
  return b;
}

// A cell's value is the joined text of its runs, while the run markup sits in a table beside the
// cells and is looked up from the value. The lookup goes by more than the characters: an equal
// text created separately finds nothing.
TEST(RichText, RunsRideBesideThePlainText) {
  const Workbook wb = testing::open_book(rich_book()).workbook;
  EXPECT_EQ(value_at(wb, "A1"), Value::text("Bold plain"));
  EXPECT_EQ(value_at(wb, "C1"), Value::text("Note(1)"));
  ASSERT_TRUE(wb.rich_texts);
  // One entry serves the shared item behind A1 and A2, the other the inline string of C1. The
  // plain "x" needs none, so three rich cells give two entries.
  EXPECT_EQ(wb.rich_texts->size(), 2u);
  const RichText* shared = rich_of(wb.rich_texts, value_at(wb, "A1"));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->runs, std::string(kBoldRun) + std::string(kPlainRun));
  // Compares addresses, not contents: two cells of the same shared item must lead to the very same
  // entry.
  EXPECT_EQ(rich_of(wb.rich_texts, value_at(wb, "A2")), shared);  // one item, two cells
  EXPECT_EQ(rich_of(wb.rich_texts, value_at(wb, "B1")), nullptr);
  const RichText* inline_runs = rich_of(wb.rich_texts, value_at(wb, "C1"));
  ASSERT_NE(inline_runs, nullptr);
  // The text in front of the first run has no run of its own in the source. It is wrapped in a
  // bare one, so that the runs alone hold the whole text "Note(1)".
  EXPECT_EQ(inline_runs->runs, "<r><t>Note</t></r>" + std::string(kSuperRun));
  // The same text set anew is plain.
  EXPECT_EQ(rich_of(wb.rich_texts, Value::text("Bold plain")), nullptr);
}

// Covers three steps: a save without edits, a second read of that save, and a save after two cells
// were set again. Setting a value is what cuts its tie to the runs, even if the characters are the
// same.
TEST(RichText, UnchangedCellsKeepTheirRunsAndChangedOnesDropThem) {
  Workbook wb = testing::open_book(rich_book()).workbook;
  const std::string sst = part(saved(wb), "xl/sharedStrings.xml");
  EXPECT_NE(sst.find(fmt::format("<si>{}{}</si>", kBoldRun, kPlainRun)), std::string::npos) << sst;
  // C1 was an inline string, yet its runs are looked for in the shared strings part: the save
  // moves such a text there and the first piece gets its wrapping run.
  EXPECT_NE(sst.find(fmt::format("<si><r><t>Note</t></r>{}</si>", kSuperRun)), std::string::npos) << sst;

  // Read back, the runs are the same again.
  const Workbook back = reopen(saved(wb));
  const RichText* again = rich_of(back.rich_texts, value_at(back, "A1"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->runs, std::string(kBoldRun) + std::string(kPlainRun));

  // A2 typed again with the same text, C1 with another: both plain; A1
  // keeps its runs.
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  // Row 1, column 0 is A2, and row 0, column 2 is C1. A2 receives the text it already had, which
  // is the harder case, since comparing texts alone would find nothing changed.
  s.set_value(1, 0, Value::text("Bold plain"));
  s.set_value(0, 2, Value::text("Note"));
  const std::string edited = part(saved(wb), "xl/sharedStrings.xml");
  EXPECT_NE(edited.find(fmt::format("<si>{}{}</si>", kBoldRun, kPlainRun)), std::string::npos) << edited;
  // Now the part needs two items reading "Bold plain", one with runs for A1 and one without for
  // A2. Merging items by their plain text would either lose A1's formatting or give it back to A2.
  EXPECT_NE(edited.find("<si><t>Bold plain</t></si>"), std::string::npos) << edited;
  // C1 was the only cell with a superscript run, so no trace of that run may remain after its text
  // changed.
  EXPECT_EQ(edited.find("superscript"), std::string::npos) << edited;
}

TEST(CodeNames, StayWithTheirSheets) {
  Book b;
  b.wb_before = R"(<workbookPr codeName="ThisWorkbook"/>)";
  b.sheet("First", R"(<sheetPr codeName="Sheet2"/><sheetData/>)");
  // The name is escaped in the part and must be "Tab&1" in the model. The sheet also has a child
  // element in its sheetPr, so the code name has to share that element with the tab colour on a
  // save.
  b.sheet("Second", R"(<sheetPr codeName="Tab&amp;1"><tabColor rgb="FFFF0000"/></sheetPr><sheetData/>)");
  b.sheet("Third", "<sheetData/>");
  Workbook wb = testing::open_book(b).workbook;
  EXPECT_EQ(wb.code_name, "ThisWorkbook");
  ASSERT_EQ(wb.sheet_count(), 3u);
  EXPECT_EQ(wb.sheets[0]->code_name, "Sheet2");
  EXPECT_EQ(wb.sheets[1]->code_name, "Tab&1");
  EXPECT_EQ(wb.sheets[2]->code_name, "");

  // Moved in front of the others, the second sheet keeps its code name.
  std::swap(wb.sheets[0], wb.sheets[1]);
  const std::string package = saved(wb);
  EXPECT_NE(part(package, "xl/workbook.xml").find(R"(codeName="ThisWorkbook")"), std::string::npos);
  // After the swap "First" stands at index 1 and is therefore written as sheet2.xml. Its code name
  // was read at index 0, so it has travelled with the sheet and was not made from the position.
  EXPECT_NE(part(package, "xl/worksheets/sheet2.xml").find(R"(<sheetPr codeName="Sheet2"/>)"), std::string::npos);
  const Workbook back = reopen(package);
  EXPECT_EQ(back.code_name, "ThisWorkbook");
  EXPECT_EQ(back.sheets[0]->name, "Second");
  EXPECT_EQ(back.sheets[0]->code_name, "Tab&1");
  EXPECT_TRUE(back.sheets[0]->tab_color.has_value());
  EXPECT_EQ(back.sheets[1]->code_name, "Sheet2");
  EXPECT_EQ(back.sheets[2]->code_name, "");
  // A duplicate is another object of the project.
  EXPECT_EQ(back.sheets[1]->duplicate().code_name, "");
}

// The pageMargins and pageSetup of a saved sheet, empty for none.
std::pair<std::string, std::string> page_elements(const std::string& sheet_xml) {
  // Cuts out one self-closing element, from its "<" up to and including "/>"; the 2 is the length
  // of that ending. The blank after the name in the search keeps longer element names from
  // matching, and also means that an element without attributes is not found.
  const auto element = [&](std::string_view name) {
    const std::size_t from = sheet_xml.find(fmt::format("<{} ", name));
    return from == std::string::npos ? std::string() : sheet_xml.substr(from, sheet_xml.find("/>", from) + 2 - from);
  };
  return {element("pageMargins"), element("pageSetup")};
}

// Three sheets cover the range: one without page settings, one with margins and several printer
// attributes, and one with a custom paper given by its height and width. Absence has to be kept as
// well, so the first sheet must be saved with neither element.
TEST(PageSetup, ASheetSavesThePageSetupItHad) {
  Book b;
  b.sheet("None", "<sheetData/>");
  b.sheet("Kept", R"(<sheetData/><pageMargins left="0.7" right="0.78740157480314965" top="0.75" bottom="1.1811023622047245" )"
                  R"(header="0.3" footer="0.31496062992125984"/><pageSetup paperSize="9" orientation="portrait" )"
                  R"(horizontalDpi="300" verticalDpi="300" copies="2" useFirstPageNumber="1" firstPageNumber="3"/>)");
  b.sheet("Odd paper", R"(<sheetData/><pageSetup paperSize="256" paperHeight="200mm" paperWidth="100mm" orientation="default"/>)");
  Workbook wb = testing::open_book(b).workbook;
  const std::string package = saved(wb);
  // The expected texts equal the input but for one margin: 0.78740157480314965 is written as
  // 0.7874015748031497. That is a shorter spelling of the same double, which the comparison after
  // the second read confirms; the other numbers return with the digits they had.
  const struct {
    const char* part;
    std::string margins, setup;
  } cases[] = {
      {"xl/worksheets/sheet1.xml", "", ""},
      {"xl/worksheets/sheet2.xml",
       R"(<pageMargins left="0.7" right="0.7874015748031497" top="0.75" bottom="1.1811023622047245" header="0.3" )"
       R"(footer="0.31496062992125984"/>)",
       R"(<pageSetup paperSize="9" orientation="portrait" horizontalDpi="300" verticalDpi="300" copies="2" )"
       R"(useFirstPageNumber="1" firstPageNumber="3"/>)"},
      {"xl/worksheets/sheet3.xml", "",
       R"(<pageSetup paperSize="256" paperHeight="200mm" paperWidth="100mm" orientation="default"/>)"},
  };
  for (const auto& c : cases) {
    const auto [margins, setup] = page_elements(part(package, c.part));
    EXPECT_EQ(margins, c.margins) << c.part;
    EXPECT_EQ(setup, c.setup) << c.part;
  }
  // Read back, the same again.
  const Workbook back = reopen(package);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back.sheets[i]->print, wb.sheets[i]->print) << i;
  // Exact equality is intended here, as the shorter digits in the saved part must parse to the
  // identical double.
  EXPECT_EQ(back.sheets[1]->print.margins[quarn_model::features::kMarginRight], 0.78740157480314965);

  // Edits: landscape on the sheet that had none; another paper drops the
  // odd paper's size, the rest stays.
  wb.sheet_mut(0)->print.orientation = quarn_model::Orientation::Landscape;
  // Naming a standard paper replaces the paper as a whole: size 256 becomes 9 and the height and
  // width go. The orientation "default" was not touched and must remain, so the edit may not reset
  // the other settings.
  wb.sheet_mut(2)->print.paper = "A4";
  const std::string edited = saved(wb);
  // The sheet was read without margins and without a setup. Setting the orientation brings in a
  // pageSetup holding just that attribute and still no pageMargins.
  EXPECT_EQ(page_elements(part(edited, "xl/worksheets/sheet1.xml")),
            std::pair(std::string(), std::string(R"(<pageSetup orientation="landscape"/>)")));
  EXPECT_EQ(page_elements(part(edited, "xl/worksheets/sheet3.xml")).second,
            R"(<pageSetup paperSize="9" orientation="default"/>)");

  // Headers, footers and breaks of a sheet without a pageSetup are saved too.
  Book hf;
  hf.sheet("Headed", R"(<sheetData/><pageMargins left="0.75" right="0.75" top="1" bottom="1" header="0.5" footer="0.5"/>)"
                     R"(<headerFooter alignWithMargins="0"><oddFooter>&amp;P of &amp;N</oddFooter></headerFooter>)"
                     R"(<rowBreaks count="1" manualBreakCount="1"><brk id="20" max="16383" man="1"/></rowBreaks>)");
  const std::string headed = part(saved(testing::open_book(hf).workbook), "xl/worksheets/sheet1.xml");
  // The margins and the footer must not cause a pageSetup to be made up for a sheet that was read
  // without one.
  EXPECT_EQ(page_elements(headed).second, "");
  EXPECT_NE(headed.find(R"(<headerFooter alignWithMargins="0"><oddFooter>&amp;P of &amp;N</oddFooter></headerFooter>)"),
            std::string::npos)
      << headed;
  EXPECT_NE(headed.find(R"(<brk id="20" max="16383" man="1"/>)"), std::string::npos) << headed;

  // A sheet made here writes both, with the digits of its margins.
  const auto [margins, setup] = page_elements(part(saved(Workbook()), "xl/worksheets/sheet1.xml"));
  EXPECT_EQ(margins, R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)");
  EXPECT_EQ(setup, R"(<pageSetup orientation="portrait"/>)");
}

// The pane has no state attribute, so it is a split and not a freeze, and the protection has
// sheet="0", so it is not in force. The model shows neither, yet both must return until the sheet
// gets a freeze and a protection of its own.
TEST(SheetView, SplitPanesAndTheOptionsOfAnUnprotectedSheetStay) {
  constexpr std::string_view kPane = R"(<pane xSplit="2385" ySplit="1500" topLeftCell="D8" activePane="bottomRight"/>)";
  constexpr std::string_view kOptions = R"(<sheetProtection sheet="0" formatCells="0" insertRows="0"/>)";
  Book b;
  b.sheet("S", fmt::format(R"(<sheetViews><sheetView workbookViewId="0">{}<selection pane="bottomRight" activeCell="E9" )"
                           R"(sqref="E9"/></sheetView></sheetViews><sheetData/>{})",
                           kPane, kOptions));
  Workbook wb = testing::open_book(b).workbook;
  // These two checks establish that what the save writes below cannot come from the model's own
  // freeze or protection.
  EXPECT_FALSE(wb.sheets[0]->freeze);
  EXPECT_FALSE(wb.sheets[0]->protection);
  const std::string sheet = part(saved(wb), "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(std::string(kPane) + R"(<selection pane="bottomRight" activeCell="E9" sqref="E9"/>)"),
            std::string::npos) << sheet;
  EXPECT_NE(sheet.find(kOptions), std::string::npos) << sheet;

  // Frozen and protected, the sheet says only that.
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  s.freeze = std::pair{1u, 0u};
  s.protection = quarn_model::features::SheetProtection{};
  const std::string edited = part(saved(wb), "xl/worksheets/sheet1.xml");
  // 2385 is the horizontal position of the split that was read. If it still appeared, the old pane
  // would stand beside the frozen one or its numbers would have leaked into it.
  EXPECT_EQ(edited.find("2385"), std::string::npos) << edited;
  EXPECT_NE(edited.find(R"(state="frozen")"), std::string::npos) << edited;
  EXPECT_EQ(edited.find(kOptions), std::string::npos) << edited;
  // The options read with the inactive protection must not be mixed into the new one, which is why
  // the old element is checked to be gone and the new one to be switched on.
  EXPECT_NE(edited.find(R"(<sheetProtection sheet="1")"), std::string::npos) << edited;
}

TEST(IgnoredErrors, TheChecksARangeIgnoresStayInTheirPlace) {
  Book b;
  // Of the five entries two have no effect: E1 turns its one check off and another names no range.
  // The braces in the last entry are a placeholder, filled below by using the finished sheet part
  // as a format string, so no other braces may appear in this body.
  b.sheet("S", R"(<sheetData/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
               R"(<ignoredErrors><ignoredError sqref="A1:B4 D2" numberStoredAsText="1" formula="true"/>)"
               R"(<ignoredError sqref="C3" evalError="1" calculatedColumn="1"/><ignoredError sqref="E1" formula="0"/>)"
               R"(<ignoredError sqref="" evalError="1"/><ignoredError sqref="F1:F9" xmlns:x16r3="{}" )"
               R"(x16r3:misleadingFormat="1"/></ignoredErrors>)");
  // The check of a later namespace is written as the format's later schema does.
  b.parts.back().second = fmt::format(fmt::runtime(b.parts.back().second), quarn_model::features::kLaterChecksNs);
  Workbook wb = testing::open_book(b).workbook;
  // Left are the entries for A1:B4 with D2, for C3 and for F1:F9. The value "true" of the first
  // one is expected as "1" in the saved part.
  ASSERT_EQ(wb.sheets[0]->ignored_errors.size(), 3u);
  const std::string sheet = part(saved(wb), "xl/worksheets/sheet1.xml");
  // After the page settings, where the schema has it.
  EXPECT_NE(sheet.find(fmt::format(R"(footer="0.3"/><ignoredErrors><ignoredError sqref="A1:B4 D2" numberStoredAsText="1" )"
                                   R"(formula="1"/><ignoredError sqref="C3" evalError="1" calculatedColumn="1"/>)"
                                   R"(<ignoredError sqref="F1:F9" xmlns:x16r3="{}" x16r3:misleadingFormat="1"/>)"
                                   R"(</ignoredErrors></worksheet>)",
                                   quarn_model::features::kLaterChecksNs)),
            std::string::npos)
      << sheet;
  EXPECT_EQ(reopen(saved(wb)).sheets[0]->ignored_errors, wb.sheets[0]->ignored_errors);
}

// The one-sheet book of `body` saved: each of `kept` is in its worksheet
// part, none of `gone`.
void cases_seen(const char* what, std::string_view body, const std::vector<std::string>& kept,
                const std::vector<std::string>& gone) {
  // Puts the name of the case into the failure messages, since the checks below run in loops and
  // their line alone would not tell which case failed.
  SCOPED_TRACE(what);
  Book b;
  b.sheet("S", body);
  const std::string sheet = part(saved(testing::open_book(b).workbook), "xl/worksheets/sheet1.xml");
  for (const std::string& k : kept) EXPECT_NE(sheet.find(k), std::string::npos) << k << "\n" << sheet;
  for (const std::string& g : gone) EXPECT_EQ(sheet.find(g), std::string::npos) << g << "\n" << sheet;
}

// Sheet settings the model does not hold come back in their places;
// defaults and damaged values are not written.
TEST(SheetSettings, ComeBackAsRead) {
  constexpr std::string_view kMac = "http://schemas.microsoft.com/office/mac/excel/2008/main";
  // Both string lists hold fragments to search for in the saved worksheet part. A fragment that
  // spans several elements also pins their order and that nothing stands between them.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  };
  // In the damaged view the values "true", "65" and "x" all vanish, while in the first case the
  // same kind of attributes stay. The outline case sets showOutlineSymbols="0" on outlinePr alone
  // but expects it on the sheetView as well, so one setting read is written in two places.
  const std::vector<Case> cases = {
      {"view",
       R"(<sheetViews><sheetView windowProtection="1" defaultGridColor="0" colorId="10" showRuler="0" )"
       R"(zoomScalePageLayoutView="85" workbookViewId="0"/></sheetViews><sheetData/>)",
       {R"( windowProtection="1" defaultGridColor="0" colorId="10" showRuler="0" zoomScalePageLayoutView="85" )"
        R"(workbookViewId="0">)"},
       {}},
      {"view defaults and damage",
       R"(<sheetViews><sheetView defaultGridColor="true" colorId="65" zoomScaleSheetLayoutView="x" )"
       R"(workbookViewId="0"/></sheetViews><sheetData/>)",
       {},
       {"defaultGridColor", "colorId", "zoomScaleSheetLayoutView"}},
      {"outline",
       R"(<sheetPr><outlinePr applyStyles="1" showOutlineSymbols="0"/></sheetPr><sheetViews><sheetView )"
       R"(workbookViewId="0"/></sheetViews><sheetData/>)",
       {R"(<outlinePr applyStyles="1" showOutlineSymbols="0"/>)", R"( showOutlineSymbols="0" workbookViewId="0">)"},
       {}},
      {"page layout view",
       fmt::format(R"(<sheetData/><extLst><ext uri="{0}" xmlns:mx="{0}"><mx:PLV Mode="1" OnePage="0" WScale="0"/>)"
                   R"(</ext></extLst>)",
                   kMac),
       {fmt::format(R"(<extLst><ext uri="{0}" xmlns:mx="{0}"><mx:PLV Mode="1" OnePage="0" WScale="0"/></ext></extLst>)",
                    kMac)},
       {}},
  };
  // Declares the prefix that the dyDescent attributes in some of the bodies below need. A saved
  // part using it also has to list the prefix in mc:Ignorable, which the base width case checks.
  constexpr std::string_view kAc = R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac")";
  // Several cases check that nothing is added: a row height of 16 gains no customHeight, a base
  // width gains no defaultColWidth, and a sheet without sheetFormatPr gets none even though one of
  // its rows is in an outline. The zoom of a page break preview likewise brings no
  // zoomScaleNormal. Others allow a new spelling: the sort condition returns with ref in front of
  // descending. The indexed tab colour must stay an index and not turn into an RGB value.
  const std::vector<Case> more = {
      {"sheet properties",
       R"(<sheetPr published="0" enableFormatConditionsCalculation="0"><tabColor theme="4" tint="-0.249977111117893"/>)"
       R"(<pageSetUpPr autoPageBreaks="0"/></sheetPr><sheetData/>)",
       {R"(<sheetPr published="0" enableFormatConditionsCalculation="0"><tabColor theme="4" tint="-0.249977111117893"/>)"
        R"(<pageSetUpPr autoPageBreaks="0"/></sheetPr>)"},
       {}},
      {"indexed tab colour", R"(<sheetPr><tabColor indexed="10"/></sheetPr><sheetData/>)",
       {R"(<sheetPr><tabColor indexed="10"/></sheetPr>)"}, {}},
      {"view selections and frozen split",
       R"(<sheetViews><sheetView zoomScale="85" zoomScaleNormal="100" workbookViewId="0"><pane xSplit="1" ySplit="1" )"
       R"(topLeftCell="B2" activePane="bottomRight" state="frozenSplit"/><selection pane="topRight" activeCell="B1" )"
       R"(sqref="B1"/><selection pane="bottomRight" activeCell="C3" sqref="C3:D4"/></sheetView></sheetViews><sheetData/>)",
       {R"( zoomScale="85" zoomScaleNormal="100" )",
        R"( state="frozenSplit"/><selection pane="topRight" activeCell="B1" sqref="B1"/><selection pane="bottomRight" )"
        R"(activeCell="C3" sqref="C3:D4"/></sheetView>)"},
       {}},
      {"zoom of another view",
       R"(<sheetViews><sheetView view="pageBreakPreview" zoomScale="85" zoomScaleSheetLayoutView="85" )"
       R"(workbookViewId="0"/></sheetViews><sheetData/>)",
       {R"( view="pageBreakPreview" zoomScale="85" zoomScaleSheetLayoutView="85" )"}, {"zoomScaleNormal"}},
      {"selected range",
       R"(<sheetViews><sheetView workbookViewId="0"><selection activeCell="E13" sqref="E13:N20"/></sheetView></sheetViews>)"
       R"(<sheetData/>)",
       {R"(<selection activeCell="E13" sqref="E13:N20"/></sheetView>)"}, {}},
      {"default row and base width",
       fmt::format(R"(<sheetFormatPr {} baseColWidth="10" defaultRowHeight="15" customHeight="1" thickBottom="1" )"
                   R"(x14ac:dyDescent="0.25"/><sheetData/>)",
                   kAc),
       {R"( customHeight="1" thickBottom="1" baseColWidth="10" x14ac:dyDescent="0.25"/>)", R"( mc:Ignorable="x14ac" )"},
       {"defaultColWidth"}},
      {"no sheet format, rows in outline",
       R"(<sheetData><row r="1" outlineLevel="2"><c r="A1"><v>1</v></c></row></sheetData>)",
       {R"(<row r="1" outlineLevel="2">)"}, {"<sheetFormatPr"}},
      {"default row height without the custom flag", R"(<sheetFormatPr defaultRowHeight="16"/><sheetData/>)",
       {R"( defaultRowHeight="16"/>)"}, {"customHeight"}},
      {"hidden columns by default", R"(<sheetFormatPr defaultColWidth="0" defaultRowHeight="15"/><sheetData/>)",
       {R"(<sheetFormatPr defaultColWidth="0" )"}, {}},
      {"row hints",
       fmt::format(R"(<sheetData {}><row r="1" thickBot="1" x14ac:dyDescent="0.25"><c r="A1"><v>1</v></c></row>)"
                   R"(<row r="2" thickTop="1" x14ac:dyDescent="0.25"/></sheetData>)",
                   kAc),
       {R"(<row r="1" thickBot="1" x14ac:dyDescent="0.25">)", R"(<row r="2" thickTop="1" x14ac:dyDescent="0.25"/>)"},
       {}},
      {"fitted column",
       R"(<cols><col min="1" max="1" width="12.5" bestFit="1" customWidth="1"/></cols><sheetData/>)",
       {R"(width="12.5" bestFit="1" customWidth="1"/>)"}, {}},
      {"calculation, protection, phonetic and print settings",
       R"(<sheetData/><sheetCalcPr fullCalcOnLoad="1"/><sheetProtection sheet="1" insertHyperlinks="0" )"
       R"(pivotTables="0"/><phoneticPr fontId="1" type="noConversion"/><printOptions gridLines="1" gridLinesSet="0"/>)",
       {R"(</sheetData><sheetCalcPr fullCalcOnLoad="1"/><sheetProtection )", R"( insertHyperlinks="0" pivotTables="0"/>)",
        R"(<phoneticPr fontId="1" type="noConversion"/>)", R"(<printOptions gridLines="1" gridLinesSet="0"/>)"},
       {}},
      {"last sort",
       R"(<sheetData><row r="1"><c r="A1"><v>2</v></c></row><row r="2"><c r="A2"><v>1</v></c></row></sheetData>)"
       R"(<sortState ref="A1:A2"><sortCondition descending="1" ref="A1:A2"/></sortState>)",
       {R"(<sortState ref="A1:A2"><sortCondition ref="A1:A2" descending="1"/></sortState>)"}, {}},
  };
  // Iterates over pointers to the two lists, which avoids copying their strings. A case runs a
  // full read and save of a one-sheet book, independent of the others.
  for (const std::vector<Case>* list : {&cases, &more})
    for (const Case& c : *list) cases_seen(c.what, c.body, c.kept, c.gone);
}

// A kept setting goes with what it belongs to: once an edit changes that,
// the model's own is written.
TEST(SheetSettings, AnEditWritesTheModelsOwn) {
  Book b;
  b.sheet("S", R"(<sheetPr><tabColor indexed="10"/></sheetPr><sheetViews><sheetView zoomScale="85" zoomScaleNormal="100" )"
               R"(workbookViewId="0"><selection activeCell="B2" sqref="B2:C3"/></sheetView></sheetViews><sheetData>)"
               R"(<row r="1"><c r="A1"><v>2</v></c></row><row r="2"><c r="A2"><v>1</v></c></row></sheetData>)"
               R"(<sortState ref="A1:A2"><sortCondition ref="A1:A2"/></sortState>)");
  Workbook wb = testing::open_book(b).workbook;
  auto& s = *wb.sheet_mut(0);
  // The four edits each hit one kept setting: the indexed colour, the separate normal zoom, the
  // selection without a pane, and the sort state of A1:A2. They are made together and checked in a
  // single save.
  s.tab_color = quarn_model::Color::rgb(0xFFFF0000);
  s.zoom = 120;
  // The pair holds rows first and columns second: one frozen row and no column, which matches the
  // bottomLeft pane expected in the saved view.
  s.freeze = std::pair{1u, 0u};
  // A1 lies inside the sorted range A1:A2. Once its value changes, the remembered sort no longer
  // describes the cells, so sortState must not be written.
  s.set_value(0, 0, Value::number(3));
  const std::string sheet = part(saved(wb), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find("indexed"), std::string::npos) << sheet;
  // The file had 85 for the current zoom and 100 for the normal one. A zoom set here counts for
  // both, so the old 100 must not stay beside the new 120.
  EXPECT_NE(sheet.find(R"( zoomScale="120" zoomScaleNormal="120")"), std::string::npos) << sheet;
  // The selection B2:C3 was read for a view without panes. With the freeze it is reduced to the
  // active cell B2 and assigned to the lower pane.
  EXPECT_NE(sheet.find(R"(state="frozen"/><selection pane="bottomLeft" activeCell="B2" sqref="B2"/>)"), std::string::npos)
      << sheet;
  EXPECT_EQ(sheet.find("sortState"), std::string::npos) << sheet;

  // A sheet read with a base width only, or with no sheet format at all,
  // says its default sizes once they are no longer those read.
  Book bare;
  bare.sheet("Base", R"(<sheetFormatPr baseColWidth="10" defaultRowHeight="15"/><sheetData/>)");
  bare.sheet("None", R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)");
  Workbook edited = testing::open_book(bare).workbook;
  // Neither sheet states the size that is changed here: the first gives only a base width and a
  // row height, the second has no sheetFormatPr whatever. The save must now write the size
  // explicitly, as leaving it out would mean the size read.
  edited.sheet_mut(0)->default_col_width = 90;
  edited.sheet_mut(1)->default_row_height = 30;
  const std::string package = saved(edited);
  EXPECT_NE(part(package, "xl/worksheets/sheet1.xml").find(R"(<sheetFormatPr defaultColWidth=")"), std::string::npos);
  // The model's height of 30 is in pixels and the part wants points: 30 × 0.75 = 22.5.
  EXPECT_NE(part(package, "xl/worksheets/sheet2.xml").find(R"(<sheetFormatPr defaultRowHeight="22.5")"),
            std::string::npos);
}

// Sheets selected together with the active one stay selected beside it,
// until another sheet becomes the active one.
TEST(SheetSettings, SheetsSelectedTogetherStayWithTheActiveOne) {
  constexpr std::string_view kSelected = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)";
  Book b;
  // activeTab counts from zero, so 2 is the sheet "C". "B" carries tabSelected too, which makes
  // these two the selected group.
  b.wb_before = R"(<bookViews><workbookView activeTab="2"/></bookViews>)";
  b.sheet("A", "<sheetData/>");
  b.sheet("B", std::string(kSelected) + "<sheetData/>");
  b.sheet("C", std::string(kSelected) + "<sheetData/>");
  Workbook wb = testing::open_book(b).workbook;
  // Saves the workbook and gives one digit per sheet in order, 1 where the part mentions
  // tabSelected. "011" thus reads as B and C selected. It looks at the first three sheets and
  // ignores any further one.
  const auto selected = [](const Workbook& w) {
    const std::string package = saved(w);
    std::string out;
    // Part names count from 1, unlike the sheet indexes in the model.
    for (int n = 1; n <= 3; ++n)
      out += part(package, fmt::format("xl/worksheets/sheet{}.xml", n)).find("tabSelected") != std::string::npos ? '1'
                                                                                                                : '0';
    return out;
  };
  EXPECT_EQ(selected(wb), "011");
  EXPECT_EQ(selected(reopen(saved(wb))), "011");
  wb.set_active_sheet(0);
  // Making A active leaves A alone selected. B's mark from the file is held back, not written,
  // while C is no longer the active sheet.
  EXPECT_EQ(selected(wb), "100");
  // A copy of a selected sheet is not selected with it.
  wb.set_active_sheet(2);
  quarn_model::Sheet copy = wb.sheets[1]->duplicate();
  copy.name = "B (2)";
  wb.sheets.push_back(quarn_model::SheetRef::make(std::move(copy)));
  // With C active again B is selected beside it, so the switch to A in between did not erase what
  // was read. The copy is the fourth sheet, outside the three digits, and is checked by itself on
  // the next line.
  EXPECT_EQ(selected(wb), "011");
  EXPECT_EQ(part(saved(wb), "xl/worksheets/sheet4.xml").find("tabSelected"), std::string::npos);
}

// Rows hidden by default: the rows the part does not list are hidden, and
// the save lists only the shown rows again.
TEST(SheetSettings, RowsHiddenByDefaultComeBackSo) {
  Book b;
  // With zeroHeight="1" a row that is not listed is hidden. Row 3 is listed without cells or
  // attributes and is shown for that reason alone, while row 4 is listed but marked hidden.
  b.sheet("S", R"(<sheetFormatPr defaultRowHeight="15" zeroHeight="1"/><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
               R"(<row r="3"/><row r="4" hidden="1"><c r="A4"><v>4</v></c></row></sheetData>)");
  const Workbook wb = testing::open_book(b).workbook;
  const auto& s = *wb.sheets[0];
  // Rows count from zero here: 0 is row 1, 1 is the unlisted row 2, and 1'048'575 is the last row
  // a sheet can have. The last one shows that the default reaches to the end of the sheet, beyond
  // the rows the part mentions.
  for (const auto& [row, hidden] : std::vector<std::pair<std::uint32_t, bool>>{
           {0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {1'048'575, true}})
    EXPECT_EQ(s.is_row_hidden(row), hidden) << row;
  const std::string sheet = part(saved(wb), "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(R"( zeroHeight="1")"), std::string::npos) << sheet;
  // The empty <row r="3"/> has to be written although it says nothing by itself, because a row
  // left out would come back hidden. Row 2 must stay out for the opposite reason.
  EXPECT_NE(sheet.find(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="3"/><row r="4" hidden="1">)"
                       R"(<c r="A4"><v>4</v></c></row></sheetData>)"),
            std::string::npos)
      << sheet;
  const Workbook again = reopen(saved(wb));
  EXPECT_EQ(again.sheets[0]->rows, s.rows);
}

// A package whose content types let the reader keep what the model does
// not hold.
Book typed_book() {
  Book b;
  b.part("[Content_Types].xml", R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                                R"(<Default Extension="xml" ContentType="application/xml"/></Types>)");
  return b;
}

// Workbook settings the model does not hold come back in their places.
TEST(WorkbookSettings, ComeBackAsRead) {
  // The two views are placed around the sheet list, so a case can test elements the schema wants
  // on either side of it. Expected fragments often reach into the neighbouring element to pin the
  // position.
  struct Case {
    const char* what;
    std::string_view before;  // before <sheets>
    std::string_view after;   // after <sheets>
    std::vector<std::string_view> kept;
    std::vector<std::string_view> gone;
  };
  // What returns is the setting, not the spelling: "true" and "false" become "1" and "0", and
  // attributes come in a fixed order, as with lockWindows in front of lockStructure. The reference
  // mode A1 is left out and R1C1 is kept. The window case expects an activeTab="0" that the input
  // did not have. An empty workbookProtection and an empty definedNames are kept as they are, even
  // though they set nothing.
  const std::vector<Case> cases = {
      {"write reservation",
       R"(<fileVersion appName="xl"/><fileSharing readOnlyRecommended="1" userName="Ann &amp; Bo" )"
       R"(algorithmName="SHA-512" hashValue="aGFzaA==" saltValue="c2FsdA==" spinCount="100000"/>)",
       "",
       {R"(<fileVersion appName="xl"/><fileSharing readOnlyRecommended="1" userName="Ann &amp; Bo" )"
        R"(algorithmName="SHA-512" hashValue="aGFzaA==" saltValue="c2FsdA==" spinCount="100000"/><workbookPr)"},
       {}},
      {"locked windows", R"(<workbookProtection lockStructure="1" lockWindows="1"/>)", "",
       {R"(<workbookProtection lockWindows="1" lockStructure="1"/>)"}, {}},
      {"locked windows alone",
       R"(<workbookProtection workbookAlgorithmName="SHA-512" workbookHashValue="aA==" workbookSaltValue="cw==" )"
       R"(workbookSpinCount="100000" lockWindows="true"/>)",
       "",
       {R"(<workbookProtection workbookAlgorithmName="SHA-512" workbookHashValue="aA==" workbookSaltValue="cw==" )"
        R"(workbookSpinCount="100000" lockWindows="1"/><bookViews>)"},
       {}},
      {"R1C1 style", "", R"(<calcPr calcId="191029" refMode="R1C1"/>)", {R"( refMode="R1C1"/>)"}, {}},
      {"A1 style", "", R"(<calcPr calcId="191029" refMode="A1"/>)", {}, {"refMode"}},
      {"web publishing", "", R"(<webPublishing codePage="1252" allowPng="1"/>)",
       {R"(<webPublishing allowPng="1" codePage="1252"/>)"}, {}},
      // The compatibility version the formulas calculate under and the
      // archive flags of another program stay; an extension naming a
      // relationship the workbook lacks goes.
      {"extensions",
       "",
       R"(<extLst><ext uri="{140A7094-0E35-4892-8432-C4D2E57EDEB5}" xmlns:x15="urn:x15"><x15:workbookPr )"
       R"(chartTrackingRefBase="1"/></ext><ext uri="{D14903EA-33C4-47F7-8F05-3474C54BE107}" xmlns:v="urn:v">)"
       R"(<v:version setVersion="2"/></ext><ext uri="Custom" xmlns:go="urn:go"><go:data r:id="rId9"/></ext>)"
       R"(<ext uri="{7523E5D3-25F3-A5E0-1632-64F254C22452}" xmlns:mx="urn:mx"><mx:ArchID Flags="2"/></ext>)"
       R"(<ext uri="{7626C862-2A13-11E5-B345-FEFF819CDC9F}" xmlns:lo="urn:lo"><lo:extCalcPr stringRefSyntax="CalcA1"/>)"
       R"(</ext></extLst>)",
       {R"(uri="{140A7094-0E35-4892-8432-C4D2E57EDEB5}" xmlns:x15="urn:x15"><x15:workbookPr chartTrackingRefBase="1"/></ext>)",
        R"(<v:version setVersion="2"/>)", R"(<mx:ArchID Flags="2"/>)",
        R"(<lo:extCalcPr stringRefSyntax="CalcA1"/></ext></extLst></workbook>)"},
       {"go:data"}},
      // Properties beside those the model holds, in the form the format
      // gives them; a value it does not know goes.
      {"workbook properties",
       R"(<workbookPr date1904="1" autoCompressPictures="0" showInkAnnotation="false" updateLinks="never" )"
       R"(checkCompatibility="1" dateCompatibility="0" codeName="TW" hidePivotFieldList="junk" updateLinks2="x"/>)",
       "",
       {R"(<workbookPr date1904="1" codeName="TW" autoCompressPictures="0" checkCompatibility="1" )"
        R"(dateCompatibility="0" showInkAnnotation="0" updateLinks="never"/>)"},
       {"hidePivotFieldList", "updateLinks2"}},
      {"window state", R"(<bookViews><workbookView minimized="1" visibility="hidden" xWindow="5"/></bookViews>)", "",
       {R"(<workbookView xWindow="5" visibility="hidden" minimized="1" activeTab="0"/>)"}, {}},
      {"calculation settings", "",
       R"(<calcPr calcId="191029" calcOnSave="0" concurrentCalc="false" concurrentManualCount="4" )"
       R"(fullCalcOnLoad="1" forceFullCalc="1"/>)",
       {R"(<calcPr calcId="191029" fullCalcOnLoad="1" calcOnSave="0" concurrentCalc="0" concurrentManualCount="4" )"
        R"(forceFullCalc="1"/>)"},
       {}},
      {"function groups, embedded area, recovery", "",
       R"(<functionGroups builtInGroupCount="17"><functionGroup name="Mine &amp; yours"/></functionGroups>)"
       R"(<calcPr calcId="1"/><oleSize ref="A1:C9"/><fileRecoveryPr repairLoad="1" autoRecover="false"/>)",
       {R"(</sheets><functionGroups builtInGroupCount="17"><functionGroup name="Mine &amp; yours"/></functionGroups>)",
        R"(/><oleSize ref="A1:C9"/>)", R"(<fileRecoveryPr autoRecover="0" repairLoad="1"/>)"},
       {}},
      {"a protection locking nothing and an empty name list", R"(<workbookProtection/>)", "<definedNames/>",
       {R"(<workbookProtection/><bookViews>)", R"(</sheets><definedNames/><calcPr)"}, {}},
      {"a revision lock beside unlocked windows",
       R"(<workbookProtection revisionsAlgorithmName="SHA-512" revisionsHashValue="aA==" lockRevision="1"/>)", "",
       {R"(<workbookProtection revisionsAlgorithmName="SHA-512" revisionsHashValue="aA==" lockRevision="1"/>)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh book for the case keeps its settings from reaching the next one.
    Book b = typed_book();
    b.wb_before = c.before;
    b.wb_extra = c.after;
    b.sheet("S", "<sheetData/>");
    const Workbook wb = testing::open_book(b).workbook;
    const std::string book = part(saved(wb), "xl/workbook.xml");
    for (std::string_view k : c.kept) EXPECT_NE(book.find(k), std::string::npos) << k << "\n" << book;
    for (std::string_view g : c.gone) EXPECT_EQ(book.find(g), std::string::npos) << g << "\n" << book;
  }
}

// Unlocking the structure unlocks the windows set beside it; locking the
// structure of a workbook whose windows alone were locked writes the new
// protection alone.
TEST(WorkbookSettings, LockedWindowsGoWithTheStructureLock) {
  Book b = typed_book();
  b.wb_before = R"(<workbookProtection lockStructure="1" lockWindows="1"/>)";
  b.sheet("S", "<sheetData/>");
  Workbook wb = testing::open_book(b).workbook;
  ASSERT_TRUE(wb.protected_structure);
  // The lock on the windows has no field used here; it was read together with the structure lock,
  // so clearing that one must remove the whole element and not leave lockWindows behind.
  wb.protected_structure = false;
  const std::string book = part(saved(wb), "xl/workbook.xml");
  EXPECT_EQ(book.find("workbookProtection"), std::string::npos) << book;

  Book alone = typed_book();
  alone.wb_before = R"(<workbookProtection lockWindows="1"/>)";
  alone.sheet("S", "<sheetData/>");
  Workbook windows = testing::open_book(alone).workbook;
  // A lock on the windows alone does not count as a protected structure, though it is kept for the
  // save.
  ASSERT_FALSE(windows.protected_structure);
  windows.protected_structure = true;
  const std::string locked = part(saved(windows), "xl/workbook.xml");
  // The fragment closes right after lockStructure="1", so it matches only if lockWindows is gone
  // from the element.
  EXPECT_NE(locked.find(R"(<workbookProtection lockStructure="1"/>)"), std::string::npos) << locked;
}

// An extension naming a relationship keeps it, with its part, under the
// relationship's new id.
TEST(WorkbookSettings, AnExtensionKeepsTheRelationshipsItNames) {
  Book b = typed_book();
  b.sheet("S", "<sheetData/>");
  // rel() returns the id of the new relationship, which the extension below has to name. The save
  // may number relationships afresh, so the test follows the new id from the extension to the
  // relationship and on to the part.
  const std::string id = b.rel("workbookmetadata", "metadata.xml");
  b.part("xl/metadata.xml", "<data>kept</data>");
  b.wb_extra = fmt::format(R"(<extLst><ext uri="CustomData1"><go:data xmlns:go="urn:go" r:id="{}" sum="AB=="/>)"
                           R"(</ext></extLst>)",
                           id);
  const std::string package = saved(testing::open_book(b).workbook);
  const std::string book = part(package, "xl/workbook.xml");
  const auto entries = kept_support::entries_of(package);
  // An empty list means that the helper found no fault in the saved package as a whole, before the
  // single link is traced.
  EXPECT_EQ(kept_support::package_faults(entries), std::vector<std::string>{});
  const auto at = book.find("<go:data");
  ASSERT_NE(at, std::string::npos) << book;
  // The tag is cut out without its closing "/>". The sum attribute ends in "==" and has to pass
  // through the rewriting of the id unchanged.
  const std::string tag = book.substr(at, book.find("/>", at) - at);
  EXPECT_NE(tag.find(R"(sum="AB==")"), std::string::npos) << tag;
  const auto rid = tag.find("r:id=\"");
  ASSERT_NE(rid, std::string::npos) << tag;
  // The 6 is the length of r:id=" and skips to the value; the count then stops before the closing
  // quote. For r:id="rId4" the result is rId4.
  const std::string new_id = tag.substr(rid + 6, tag.find('"', rid + 6) - rid - 6);
  const std::string rels = part(package, "xl/_rels/workbook.xml.rels");
  const auto rel = rels.find(fmt::format(R"(Id="{}")", new_id));
  ASSERT_NE(rel, std::string::npos) << rels;
  // Takes the text from the Id up to the end of the element, so the type and target checked below
  // belong to this relationship. It relies on both being written after the Id.
  const std::string entry = rels.substr(rel, rels.find("/>", rel) - rel);
  EXPECT_NE(entry.find("/workbookmetadata\""), std::string::npos) << entry;
  const auto target = entry.find("Target=\"");
  ASSERT_NE(target, std::string::npos);
  // Works like the id above, with 8 for the length of Target=".
  const std::string name = entry.substr(target + 8, entry.find('"', target + 8) - target - 8);
  // A target may be absolute within the package or relative to the workbook's folder. The entries
  // are named without a leading slash, so "/xl/a.xml" is looked up as "xl/a.xml", and "a.xml" as
  // "xl/a.xml" too.
  const std::string* data = entries.find(name.starts_with('/') ? name.substr(1) : "xl/" + name);
  ASSERT_NE(data, nullptr) << name;
  EXPECT_EQ(*data, "<data>kept</data>");
}

// A Strict workbook keeps the settings of its workbook part, its extensions
// declared in the transitional namespaces; one that names a Strict element
// goes.
TEST(WorkbookSettings, AStrictWorkbookKeepsItsSettings) {
  constexpr std::string_view kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  constexpr std::string_view kStrictRels = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  Book b;
  b.sheet("S", "<sheetData/>");
  // The type of the relationship to the workbook has the Strict namespace in it as well, so the
  // reader has to accept that form before it can reach the workbook part.
  b.part("_rels/.rels",
         fmt::format(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.xml"/></Relationships>)",
                     kStrictRels));
  // Writes the workbook part by hand, since its root needs the Strict namespaces; the list of
  // sheets is taken from the book built so far, so the sheet has to be added first. Doubled braces
  // are fmt's way to get a single one, here around the uri of an extension.
  b.part("xl/workbook.xml",
         fmt::format(R"(<workbook xmlns="{}" xmlns:r="{}" conformance="strict"><fileVersion appName="xl" lastEdited="6"/>)"
                     R"(<workbookPr dateCompatibility="0" defaultThemeVersion="124226"/><bookViews><workbookView )"
                     R"(xWindow="120" windowWidth="19020" firstSheet="0"/></bookViews>{}<extLst>)"
                     R"(<ext uri="{{79F54976-1DA5-4618-B147-4CDE4B953A38}}" xmlns:x14="urn:x14"><x14:workbookPr/></ext>)"
                     R"(<ext uri="strict" xmlns:s="{}"><s:sheetPr/></ext></extLst></workbook>)",
                     kStrictMain, kStrictRels, "<sheets>" + b.sheets + "</sheets>", kStrictMain));
  const std::string book = part(saved(testing::open_book(b).workbook), "xl/workbook.xml");
  // The window loses its firstSheet="0" and gains activeTab="0"; the remaining attributes are
  // unchanged. The x14 extension stays because it uses no Strict element.
  for (std::string_view k : {R"(<fileVersion appName="xl" lastEdited="6"/>)",
                             R"(<workbookPr dateCompatibility="0" defaultThemeVersion="124226"/>)",
                             R"(<workbookView xWindow="120" windowWidth="19020" activeTab="0"/>)", "<x14:workbookPr/>"})
    EXPECT_NE(book.find(k), std::string::npos) << k << "\n" << book;
  EXPECT_EQ(book.find("purl.oclc.org"), std::string::npos) << book;
  // The second extension declared the Strict main namespace and used it for its sheetPr. Finding
  // that name would mean that the extension was carried over.
  EXPECT_EQ(book.find("sheetPr"), std::string::npos) << book;
}

// The names of a sheet's filter, print area and titles that give the sheet
// no setting (the range of its last sort, an area of #REF!) stay names,
// written while the sheet has no setting of its own in their place.
TEST(DefinedNames, SheetNamesThatGiveNoSettingStayNames) {
  Book b;
  b.sheet("S", "<sheetData/>");
  // The three names are of the kind that normally turns into settings of sheet 0. Here the first
  // comes without a filter on the sheet, and the other two refer to #REF!, so there is no range to
  // take over.
  b.wb_extra = R"(<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">S!$A$1:$B$9)"
               R"(</definedName><definedName name="_xlnm.Print_Area" localSheetId="0">#REF!</definedName>)"
               R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">#REF!</definedName></definedNames>)";
  Workbook wb = testing::open_book(b).workbook;
  // The names remain in the model's list, and the checks below make sure that no filter or print
  // area was made from them at the same time.
  ASSERT_EQ(wb.names.size(), 3u);
  EXPECT_TRUE(wb.names[0].hidden);
  EXPECT_FALSE(wb.sheets[0]->autofilter);
  EXPECT_FALSE(wb.sheets[0]->print.print_area);
  const std::string book = part(saved(wb), "xl/workbook.xml");
  for (std::string_view k :
       {R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">S!$A$1:$B$9</definedName>)",
        R"(<definedName name="_xlnm.Print_Area" localSheetId="0">#REF!</definedName>)",
        R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">#REF!</definedName>)"})
    EXPECT_NE(book.find(k), std::string::npos) << k << "\n" << book;
  EXPECT_EQ(reopen(saved(wb)).names, wb.names);

  // Given a filter, a print area and titles of its own, the sheet's are
  // written, once each.
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  // From here the sheet has settings of its own that are saved under the same three names. The
  // names read must then step back, because two definitions of one name for the same sheet would
  // contradict each other.
  s.autofilter = quarn_model::features::AutoFilter{*quarn_core::RangeRef::parse("A1:C5"), {}};
  s.print.print_area = quarn_core::RangeRef::parse("A1:D4");
  // Both ends are included and count from zero, so {0, 0} is the first row alone.
  s.print.title_rows = std::pair<std::uint32_t, std::uint32_t>{0, 0};
  const std::string own = part(saved(wb), "xl/workbook.xml");
  // Counts the places where the text occurs. The search resumes one character after the last hit,
  // so the loop moves on and ends when nothing more is found.
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = own.find(what); at != std::string::npos; at = own.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("_xlnm._FilterDatabase"), 1u) << own;
  EXPECT_EQ(count("_xlnm.Print_Area"), 1u) << own;
  EXPECT_EQ(count("_xlnm.Print_Titles"), 1u) << own;
  EXPECT_EQ(own.find("#REF!"), std::string::npos) << own;
  // The filter's range A1:C5 shows up under its name, where the name read had $A$1:$B$9. Together
  // with the counts this proves that the new definition replaced the old one.
  EXPECT_NE(own.find("S!$A$1:$C$5"), std::string::npos) << own;
}

TEST(DefinedNames, DataStoreNamesAreReadAndWrittenHidden) {
  Book b;
  b.sheet("S", "<sheetData/>");
  // The four names separate the conditions: the prefix in lower case, the prefix in upper case
  // with an explicit hidden="0", the prefix on a name local to a sheet, and an ordinary name. The
  // first two must be read as hidden.
  b.wb_extra = R"(<definedNames><definedName name="_gc_macro_1">"a"</definedName>)"
               R"(<definedName name="_GC_macro_2" hidden="0">"b"</definedName>)"
               R"(<definedName name="_gc_local_1" localSheetId="0">"c"</definedName>)"
               R"(<definedName name="Plain">1</definedName></definedNames>)";
  const Workbook wb = testing::open_book(b).workbook;
  ASSERT_EQ(wb.names.size(), 4u);
  EXPECT_TRUE(wb.names[0].hidden);
  // The prefix is matched regardless of case, and it outweighs the hidden="0" in the file.
  EXPECT_TRUE(wb.names[1].hidden);
  EXPECT_FALSE(wb.names[2].hidden);  // a sheet's own name is not the store's
  EXPECT_FALSE(wb.names[3].hidden);
  const std::string book = part(saved(wb), "xl/workbook.xml");
  // The flag is written as the model has it, so the file's 0 has become 1.
  EXPECT_NE(book.find(R"(<definedName name="_GC_macro_2" hidden="1">)"), std::string::npos) << book;
}

TEST(ThreadedComments, AuthorsKeepTheirIdentities) {
  constexpr std::string_view kThreads = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";
  Book b;
  b.rel("person", "persons/person.xml");
  // The first person has a user id and a provider, the second has neither. The doubled braces
  // become single ones in the part, so the ids read are {P1} and {P2}, which the comments refer
  // to.
  b.part("xl/persons/person.xml",
         fmt::format(R"(<personList xmlns="{}"><person displayName="Ann &amp; Co" id="{{P1}}" userId="ann@example.com" )"
                     R"(providerId="AD"/><person displayName="Bob" id="{{P2}}"/></personList>)",
                     kThreads));
  b.sheet("S", "<sheetData/>");
  b.part("xl/worksheets/_rels/sheet1.xml.rels",
         testing::rels_xml({{"rId1", "threadedComment", "../threadedComments/t1.xml"}}));
  // The second comment answers the first through parentId and comes from the other person, so both
  // authors are in use when the workbook is saved.
  b.part("xl/threadedComments/t1.xml",
         fmt::format(R"(<ThreadedComments xmlns="{}"><threadedComment ref="A1" id="{{T1}}" personId="{{P1}}"><text>hi</text>)"
                     R"(</threadedComment><threadedComment ref="A1" id="{{T2}}" parentId="{{T1}}" personId="{{P2}}">)"
                     R"(<text>re</text></threadedComment></ThreadedComments>)",
                     kThreads));
  const Workbook wb = testing::open_book(b).workbook;
  const std::string persons = part(saved(wb), "xl/persons/person.xml");
  // The id is a new one made by the save, while display name, user id and provider stay as read.
  // The id may change because the comments are written along with it.
  EXPECT_NE(persons.find(R"(displayName="Ann &amp; Co" id="{00000000-0000-4000-8002-000000000000}" )"
                         R"(userId="ann@example.com" providerId="AD"/>)"),
            std::string::npos) << persons;
  // A person without an identity gets the display name as user id and "None" as provider.
  EXPECT_NE(persons.find(R"(userId="Bob" providerId="None"/>)"), std::string::npos) << persons;
}

// The result includes both delimiters. It is empty if the opening text is missing or has no
// closing text after it, so a comparison with an expected element fails visibly.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
  const auto a = text.find(open);
  const auto b = a == std::string::npos ? a : text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a, b + close.size() - a);
}

// A width a file gave comes back as written while the column keeps the
// pixels it read as; a width changed here is written from the pixels.
TEST(ColumnWidths, AColumnSavesTheWidthItHadUntilItsWidthChanges) {
  Book b;
  // The widths 12 and 12.00390625 differ by so little that they read as the same number of pixels.
  // A width rebuilt from pixels would make them equal; keeping the text apart needs the width as
  // it was read. C to E share one entry, and F has a width without the customWidth flag.
  b.sheet("S", R"(<cols><col min="1" max="1" width="12" customWidth="1"/>)"
               R"(<col min="2" max="2" width="12.00390625" customWidth="1"/>)"
               R"(<col min="3" max="5" width="13.6328125" customWidth="1"/>)"
               R"(<col min="6" max="6" width="9.14" hidden="1"/></cols><sheetData/>)");
  b.sheet("Wide", R"(<sheetFormatPr defaultColWidth="12" defaultRowHeight="15"/><sheetData/>)");
  Workbook wb = testing::open_book(b).workbook;
  // A and B read as the same pixels; each keeps its own width.
  EXPECT_EQ(wb.sheets[0]->cols.get(0).size, wb.sheets[0]->cols.get(1).size);
  const auto cols_of = [](const Workbook& w) { return between(part(saved(w), "xl/worksheets/sheet1.xml"), "<cols>", "</cols>"); };
  EXPECT_EQ(cols_of(wb), R"(<cols><col min="1" max="1" width="12" customWidth="1"/>)"
                         R"(<col min="2" max="2" width="12.00390625" customWidth="1"/>)"
                         R"(<col min="3" max="5" width="13.6328125" customWidth="1"/>)"
                         R"(<col min="6" max="6" width="9.14" hidden="1"/></cols>)");
  // The second save must equal the first, so the kept widths also survive a read of the program's
  // own output.
  EXPECT_EQ(cols_of(reopen(saved(wb))), cols_of(wb));
  // The closing delimiter is the blank after the value, so the expected strings end in a blank
  // too.
  const auto default_of = [](const Workbook& w) {
    return between(part(saved(w), "xl/worksheets/sheet2.xml"), "defaultColWidth=", " ");
  };
  EXPECT_EQ(default_of(wb), R"(defaultColWidth="12" )");

  // D in the middle of the C:E run gets a new width, A is set to the width
  // it already had, and the sheet's default width changes under F.
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  // Index 3 is column D, the middle of the run C:E. Changing it splits the run into three, and its
  // two neighbours must keep the width of 13.6328125 they were read with.
  quarn_model::LineInfo d = s.cols.get(3);
  d.size = 100.0f;
  s.cols.assign(3, 3, d);
  // Assigns A the very information it has. The pixels do not change, so the width of 12 from the
  // file is still valid.
  s.cols.assign(0, 0, s.cols.get(0));
  s.default_col_width = 72.0f;
  // A width of 100 pixels gives 14.28125 and one of 72 gives 10.28125: 28 pixels make 4 units, or
  // 7 pixels one unit. 100 / 7 is 14.2857, written slightly lower. F has no custom width, so it
  // follows the new default of the sheet, while A, B, C and E keep their text.
  EXPECT_EQ(cols_of(wb), R"(<cols><col min="1" max="1" width="12" customWidth="1"/>)"
                         R"(<col min="2" max="2" width="12.00390625" customWidth="1"/>)"
                         R"(<col min="3" max="3" width="13.6328125" customWidth="1"/>)"
                         R"(<col min="4" max="4" width="14.28125" customWidth="1"/>)"
                         R"(<col min="5" max="5" width="13.6328125" customWidth="1"/>)"
                         R"(<col min="6" max="6" width="10.28125" hidden="1"/></cols>)");
  wb.sheet_mut(1)->default_col_width = 72.0f;
  EXPECT_EQ(default_of(wb), R"(defaultColWidth="10.28125" )");
}

// The cached results of a dynamic array (C1, D1) and of a legacy array (F1)
// are the file program's: they are the anchor's spill until a recalculation
// lays out one of its own, so a save writes them back with the range.
TEST(ArrayResults, TheCachedResultOfAnArrayComesBackUntilRecalculated) {
  Book b;
  // C1 spills numbers down, D1 spills texts to the right, and F1 is an array without the cm mark.
  // G1 has a range of three rows but no cells stored under it, so its range must come from the
  // formula's ref and not from the values found.
  b.sheet("S", R"(<sheetData><row r="1"><c r="C1" cm="1"><f t="array" ref="C1:C3">SEQUENCE(3)</f><v>1</v></c>)"
               R"(<c r="D1" cm="1" t="str"><f t="array" ref="D1:E1">{"a","b"}</f><v>a</v></c>)"
               R"(<c r="E1" t="str"><v>b</v></c><c r="F1"><f t="array" ref="F1:F2">{5;6}</f><v>5</v></c>)"
               R"(<c r="G1" cm="1"><f t="array" ref="G1:G3">IF(SEQUENCE(3)=1,9,"")</f><v>9</v></c></row>)"
               R"(<row r="2"><c r="C2"><v>2</v></c><c r="F2"><v>6</v></c></row>)"
               R"(<row r="3"><c r="C3"><v>3</v></c></row></sheetData>)");
  const Workbook wb = testing::open_book(b).workbook;
  const quarn_model::Sheet& s = *wb.sheets[0];
  // The map is keyed by the anchor cell and holds the whole range, the anchor included.
  EXPECT_EQ(s.spill_ranges.at(at("C1")), *quarn_core::RangeRef::parse("C1:C3"));
  EXPECT_EQ(s.spill_ranges.at(at("G1")), *quarn_core::RangeRef::parse("G1:G3"));
  // Rows and columns count from zero: (2, 2) is C3, (0, 4) is E1 and (1, 5) is F2. These positions
  // have no formula of their own but show what the anchors' arrays put there.
  EXPECT_EQ(s.value(2, 2), Value::number(3));
  EXPECT_EQ(s.value(0, 4), Value::text("b"));
  EXPECT_EQ(s.value(1, 5), Value::number(6));
  const std::string sheet = part(saved(wb), "xl/worksheets/sheet1.xml");
  // Checks both halves of a result: the range on the anchor and the values in the covered cells.
  // Without the latter, a program that does not recalculate on opening would show blanks.
  for (const char* written : {R"(<f t="array" ref="C1:C3">)", R"(<c r="C2"><v>2</v></c>)", R"(<f t="array" ref="D1:E1">)",
                              R"(<f t="array" ref="F1:F2">)", R"(<c r="F2"><v>6</v></c>)", R"(<f t="array" ref="G1:G3">)"})
    EXPECT_NE(sheet.find(written), std::string::npos) << written << "\n" << sheet;
  const Workbook back = reopen(saved(wb));
  // Ranges and values are compared apart, as a range like G1:G3 can exist without values below its
  // anchor.
  EXPECT_EQ(back.sheets[0]->spill_ranges, s.spill_ranges);
  EXPECT_EQ(back.sheets[0]->spill_values, s.spill_values);
}

// An empty cell of the default format inside a formatted row or column
// shows the default look, not the line's, and is saved so; one outside any
// formatted line says what its absence says.
TEST(EmptyCells, ADefaultCellInAFormattedLineKeepsTheDefaultLook) {
  Book b;
  b.rel("styles", "styles.xml");
  // Format 0 is the plain font and format 1 the bold one. Boldness is the visible sign in the
  // checks below of which format a cell ended up with.
  b.part("xl/styles.xml", fmt::format(R"(<styleSheet xmlns="{}"><fonts count="2"><font><sz val="11"/></font>)"
                                      R"(<font><b/><sz val="11"/></font></fonts><fills count="2"><fill/><fill/></fills>)"
                                      R"(<borders count="1"><border/></borders><cellXfs count="2"><xf fontId="0"/>)"
                                      R"(<xf fontId="1" applyFont="1"/></cellXfs></styleSheet>)",
                                      testing::kMainNs));
  // Column B and row 1 are bold as lines. Cells without s have format 0, so A1, C1 and B2 are
  // plain cells inside bold lines, and D2 is a plain cell where no line is formatted.
  b.sheet("S", R"(<cols><col min="2" max="2" width="9" style="1"/></cols><sheetData>)"
               R"(<row r="1" s="1" customFormat="1"><c r="A1"/><c r="C1" s="0"/><c r="D1" s="1"/></row>)"
               R"(<row r="2"><c r="B2"/><c r="D2"/><c r="E2" s="1"/></row></sheetData>)");
  const Workbook wb = testing::open_book(b).workbook;
  const quarn_model::Sheet& s = *wb.sheets[0];
  // Asks for the format that applies at a position, so it also works where no cell is stored and
  // the row or the column decides.
  const auto look = [](const Workbook& w, const char* a1) {
    const auto c = at(a1);
    return w.styles.get(w.sheets[0]->style_id(c.row, c.col)).font.bold;
  };
  // A1, C1 and B2 have to be stored though they are empty and plain, or the line's bold would show
  // through. D2 can be dropped, as its absence looks the same. F1 and B3 were not in the file and
  // take the bold of row 1 and column B. E2 is stored for its own format, and D1 too, though its
  // line is bold already.
  const struct {
    const char* cell;
    bool stored;
    bool bold;
  } cases[] = {{"A1", true, false}, {"C1", true, false}, {"D1", true, true}, {"F1", false, true},
               {"B2", true, false}, {"D2", false, false}, {"E2", true, true}, {"B3", false, true}};
  const Workbook back = reopen(saved(wb));
  // Storage is checked on the first read alone; the look is checked before and after a save, since
  // that is what a user would notice.
  for (const auto& c : cases) {
    EXPECT_EQ(s.cell(at(c.cell).row, at(c.cell).col) != nullptr, c.stored) << c.cell;
    EXPECT_EQ(look(wb, c.cell), c.bold) << c.cell;
    EXPECT_EQ(look(back, c.cell), c.bold) << c.cell << " saved";
  }
}

// A link's display text comes back while the link leads where it did; a
// link led elsewhere shows its place, as a new one does.
TEST(Hyperlinks, TheDisplayTextStaysWhileTheLinkLeadsWhereItDid) {
  Book b;
  b.sheet("S", R"(<sheetData/><hyperlinks><hyperlink ref="A1" r:id="rId1" display="Home &amp; away"/>)"
               R"(<hyperlink ref="A2" location="'Data Sheet'!D5" display="Some text"/>)"
               R"(<hyperlink ref="A3" location="Sheet2!A1" display="Other"/></hyperlinks>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels", testing::rels_xml({{"rId1", "hyperlink", "http://x.test/", true}}));
  Workbook wb = testing::open_book(b).workbook;
  // Only the target is changed and the text "Other" is not touched. The save has to notice that
  // the link no longer leads to Sheet2!A1 and write the new place as the display text instead.
  wb.sheet_mut(0)->hyperlinks.at(at("A3")).target = "Sheet2!B2";
  const std::string sheet = part(saved(wb), "xl/worksheets/sheet1.xml");
  for (const char* written : {R"(<hyperlink ref="A1" r:id="rId1" display="Home &amp; away"/>)",
                              R"(<hyperlink ref="A2" location="'Data Sheet'!D5" display="Some text"/>)",
                              R"(<hyperlink ref="A3" location="Sheet2!B2" display="Sheet2!B2"/>)"})
    EXPECT_NE(sheet.find(written), std::string::npos) << written << "\n" << sheet;
}

// An icon threshold that a value must pass, not reach, stays so.
TEST(CondFormats, AnIconThresholdToPassComesBackSo) {
  Book b;
  // The second threshold has gte="0", meaning that 33 itself does not reach the icon. The third
  // has gte="1", which is the default and is therefore expected without the attribute, just like
  // the first.
  b.sheet("S", R"(<sheetData/><conditionalFormatting sqref="A1:A5"><cfRule type="iconSet" priority="1">)"
               R"(<iconSet iconSet="3Flags"><cfvo type="percent" val="0"/><cfvo type="percent" val="33" gte="0"/>)"
               R"(<cfvo type="percent" val="67" gte="1"/></iconSet></cfRule></conditionalFormatting>)");
  const std::string sheet = part(saved(testing::open_book(b).workbook), "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(R"(<iconSet iconSet="3Flags"><cfvo type="percent" val="0"/><cfvo type="percent" val="33" gte="0"/>)"
                       R"(<cfvo type="percent" val="67"/></iconSet>)"),
            std::string::npos)
      << sheet;
}

// An outside address holding a "#" of its own keeps it on a save; the
// location, if any, is what the file had after the address.
TEST(Hyperlinks, AnAddressWithAHashComesBackWhole) {
  Book b;
  // A1 and A4 share the relationship rId1. Editing the link of A4 must therefore give it an
  // address of its own and leave A1's as it is.
  b.sheet("S", R"(<sheetData/><hyperlinks><hyperlink ref="A1" r:id="rId1"/>)"
               R"(<hyperlink ref="A2" r:id="rId2" location="part"/><hyperlink ref="A3" r:id="rId3" location="Sheet2!A1"/>)"
               R"(<hyperlink ref="A4" r:id="rId1"/></hyperlinks>)");
  b.part("xl/worksheets/_rels/sheet1.xml.rels",
         testing::rels_xml({{"rId1", "hyperlink", "mailto:#@_#", true},
                            {"rId2", "hyperlink", "http://x.test/a#b", true},
                            {"rId3", "hyperlink", "http://x.test/p", true}}));
  Workbook wb = testing::open_book(b).workbook;
  ASSERT_EQ(wb.sheets[0]->hyperlinks.size(), 4u);
  // A4's link is edited: a target typed here splits at its first "#".
  wb.sheet_mut(0)->hyperlinks.at(at("A4")).target = "http://y.test/q#r#s";
  const std::string package = saved(wb);
  const std::string sheet = part(package, "xl/worksheets/sheet1.xml");
  const std::string rels = part(package, "xl/worksheets/_rels/sheet1.xml.rels");
  const struct {
    const char* cell;
    const char* address;
    const char* location;  // "" for none
  } cases[] = {
      {"A1", "mailto:#@_#", ""},
      {"A2", "http://x.test/a#b", "part"},
      {"A3", "http://x.test/p", "Sheet2!A1"},
      {"A4", "http://y.test/q", "r#s"},
  };
  for (const auto& c : cases) {
    const std::string link = between(sheet, fmt::format(R"(<hyperlink ref="{}")", c.cell), "/>");
    ASSERT_FALSE(link.empty()) << c.cell << sheet;
    // The piece still has its delimiters, for example r:id="rId1". Below, substr(6, size - 7)
    // removes the six characters in front and the quote at the end, leaving rId1 for the search in
    // the relationships.
    const std::string id = between(link, R"(r:id=")", R"(")");
    EXPECT_NE(rels.find(fmt::format(R"(Id="{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="{}")",
                                    id.substr(6, id.size() - 7), c.address)),
              std::string::npos)
        << c.cell << rels;
    // An empty location means that the attribute must be missing altogether: between() then
    // returns an empty string, which equals the expected one.
    EXPECT_EQ(between(link, R"(location=")", "\""), *c.location ? fmt::format(R"(location="{}")", c.location) : "") << link;
  }
  // Read back, the targets are the same.
  const Workbook back = reopen(package);
  // Compares the joined targets, so splitting into address and location on the save and joining
  // them on the read must cancel out for the four links.
  for (const auto& [cell, link] : wb.sheets[0]->hyperlinks) EXPECT_EQ(back.sheets[0]->hyperlinks.at(cell).target, link.target);
}

// Every shape of merged area the sheet can hold comes back from a saved
// package: two cells across and down, a block, whole rows and columns and
// the sheet's last cells; a single cell is no merge and is not written.
TEST(Merges, EveryShapeComesBackFromASavedPackage) {
  Book b;
  b.sheet("S", "<sheetData/>");
  Workbook wb = testing::open_book(b).workbook;
  // XFD is the last column and 1048576 the last row. The list has two full rows (A11:XFD12), a
  // column down to the end of the sheet and the 2 by 2 block in its last corner. The areas do not
  // overlap, which keeps them valid as merges of one sheet.
  const std::vector<std::string_view> areas = {"A1:B1", "C1:C2", "D4:F9", "A11:XFD12", "H14:H1048576",
                                               "XFC1048575:XFD1048576", "J3:K4"};
  std::vector<quarn_core::RangeRef> want;
  for (std::string_view a1 : areas) want.push_back(*quarn_core::RangeRef::parse(a1));
  auto& merges = wb.sheet_mut(0)->merges;
  merges = want;
  // Added after the copy, so it is in the sheet but not among the areas expected back.
  merges.push_back(*quarn_core::RangeRef::parse("Z30:Z30"));
  // The vectors are compared as a whole, so besides the missing single cell the order of the areas
  // has to be kept.
  EXPECT_EQ(reopen(saved(wb)).sheets.at(0)->merges, want);
}

}  // namespace
}  // namespace keep_test
}  // namespace quarn_xlsx::read
