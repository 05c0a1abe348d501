/*
 * Checks the ODS reader on small hand-written documents: cell values and number formats, paragraph
 * text, merges and repeats, sheet names, warnings, limits and the exact sentences of refusals.
 * Most cases pass through the same chain: table() wraps rows, document() wraps tables, package()
 * puts the content into a zip, and read() or error_of() runs the reader on it. one_cell() narrows
 * this to a single cell, while dates, durations and decimals are also checked by calling their
 * parsers directly. Limits are usually tested in pairs, the largest accepted amount and the first
 * refused one, so changing a limit means changing both numbers.
 */
#include "xlsx/ods/ods.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/ods/values.h"
#include "xlsx/tests/zip_support.h"

namespace ods_test {
namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_xlsx::IoError;
namespace ods = quarn_xlsx::ods;
using quarn_xlsx::testing::entry;
using quarn_xlsx::testing::stored_zip;

// Expected even from a read with nothing else to report, and ahead of the renaming warning;
// SheetsMergesAndRepeats compares the whole list in order.
const std::string kDataOnly =
    "ODS data-only import: formulas become their saved results and will not recalculate. Source formatting, "
    "charts, images and other features are not imported. Save a new .xlsx file; ODS saving is not supported.";
// one_cell() looks for this exact sentence. If the reader's wording changed and this did not,
// every case expecting a warning would fail.
const std::string kUnsupported =
    "Some ODS values or formula caches were unsupported or missing; their displayed text (or raw value) was kept "
    "as text. A formula without either is marked [Unavailable ODS formula result].";
const std::string kRenamed = "Some ODS sheet names were shortened or renamed to valid, unique XLSX sheet names.";

// Ends with the root element still open, so whoever uses it must close office:document-content. It
// binds the office, table, text and calcext prefixes that the cases use without declaring them.
const std::string kHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)";

// A document holding the given tables' XML in its spreadsheet.
std::string document(const std::string& tables) {
  return kHead + "<office:body><office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>";
}
// The name goes into a double-quoted attribute as it is, so characters special to XML must be
// escaped by the caller. Apostrophes, as in 'a:b', are fine.
std::string table(const std::string& rows, const std::string& name = "Sheet1") {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}
// Without a manifest the package has just the mimetype and content.xml, which the reader accepts;
// only the manifest cases pass a third part.
std::string package(const std::string& content, std::optional<std::string> manifest = std::nullopt) {
  std::vector<quarn_xlsx::testing::StoredEntry> parts = {entry("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
                                                         entry("content.xml", content)};
  if (manifest) parts.push_back(entry("META-INF/manifest.xml", *manifest));
  return stored_zip(parts);
}

auto read(const std::string& content) { return ods::read_ods(package(content)); }
std::string error_of(const std::string& content) {
  // "ok" stands for success, so accepted and refused documents can sit in one table of expected
  // strings.
  auto r = read(content);
  return r ? "ok" : r.error().message();
}
// This and the two helpers below add the fixed beginning of a refusal, so that the cases spell
// only the part that differs. This one also includes the "ODS: " that follows the general XML
// wording.
std::string xml_error(std::string_view m) { return "the file contains invalid XML: ODS: " + std::string(m); }
std::string invalid(std::string_view m) { return "the file is not a valid spreadsheet: " + std::string(m); }
std::string too_large(std::string_view m) { return "the file is too large: " + std::string(m); }

// ---- values ---------------------------------------------------------------------

TEST(OdsValues, DatesTimesAndDecimals) {
  // Serials count days, with the time as a fraction: 2024-01-15 is 45306, and noon adds 0.5. A
  // time part also changes the format code, even when it has no fraction of a second. The refused
  // rows cover missing digits, days that do not exist, hour 24, second 60, a zone suffix and days
  // before the accepted range.
  struct Date {
    const char* text;
    double serial;  // 0: no date
    const char* code;
  } dates[] = {
      {"2024-01-15", 45306, "yyyy-mm-dd"},
      {"2024-01-15T12:00:00", 45306.5, "yyyy-mm-dd hh:mm:ss.000"},
      {"2024-01-15T12:00:00.250", 45306.5 + 0.25 / 86400, "yyyy-mm-dd hh:mm:ss.000"},
      {"1900-03-01", 61, "yyyy-mm-dd"},
      {"2024-1-15", 0, ""},
      {"1899-12-31", 0, ""},
      {"2024-02-30", 0, ""},
      {"1900-02-29", 0, ""},
      {"2024-01-15T24:00:00", 0, ""},
      {"2024-01-15T12:00", 0, ""},
      {"2024-01-15T12:00:00Z", 0, ""},
      {"2024-01-15T12:00:60", 0, ""},
      {"2024-01-15T12:00:5", 0, ""},
      {"2024-01-15T12:00:05.", 0, ""},
      {"12024-01-15", 0, ""},
  };
  for (const Date& d : dates) {
    auto got = ods::parse_date(d.text);
    // Zero marks a row that must be refused, so this table cannot expect a real serial of 0.
    if (d.serial == 0) {
      EXPECT_FALSE(got) << d.text;
      continue;
    }
    // Fatal, because the lines below read through the result.
    ASSERT_TRUE(got) << d.text;
    EXPECT_DOUBLE_EQ(got->serial, d.serial) << d.text;
    EXPECT_EQ(got->code, d.code) << d.text;
  }

  // The result is in days, so PT36H is 1.5 and -PT1H is -1/24. No value means refusal: years and
  // months, a fraction on anything but seconds, units out of order, and a T with nothing after it.
  // 2958465 days is the largest accepted count; the row of many nines lies far beyond it.
  struct Duration {
    const char* text;
    std::optional<double> days;
  } durations[] = {
      {"PT12H30M00S", 12.5 / 24},
      {"PT36H", 1.5},
      {"-PT1H", -1.0 / 24},
      {"P1D", 1},
      {"P1DT12H", 1.5},
      {"PT0.5S", 0.5 / 86400},
      {"PT90M", 1.5 / 24},
      {"P2958465D", 2958465},
      {"P2958466D", std::nullopt},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"P1DT", std::nullopt},
      {"PT1.5H", std::nullopt},
      {"P1M", std::nullopt},
      {"P1Y", std::nullopt},
      {"PT.5S", std::nullopt},
      {"PT1H2", std::nullopt},
      {"PT1S1M", std::nullopt},
      {"1H", std::nullopt},
      {"P99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999D",
       std::nullopt},
  };
  for (const Duration& d : durations) {
    auto got = ods::parse_duration(d.text);
    // Compares presence first and stops on a difference, so both sides hold a value when they are
    // read below.
    ASSERT_EQ(got.has_value(), d.days.has_value()) << d.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *d.days) << d.text;
    }
  }

  EXPECT_EQ(ods::decimal("12"), 12.0);
  EXPECT_EQ(ods::decimal("1.25"), 1.25);
  // No sign, exponent or blank is accepted, and a point needs digits on both sides. The minus of a
  // duration such as -PT1H is therefore not part of what this function reads.
  for (const char* bad : {"", ".5", "5.", "-1", "1e3", "1.2.3", " 1"}) EXPECT_FALSE(ods::decimal(bad)) << bad;
}

// One cell element read through a whole document: its value, format code
// and whether the value warning came.
struct CellOutcome {
  // Keeps its default when the reader stored no cell at the first position.
  Value value;
  // Empty when nothing was stored, which differs from the "General" of a stored cell without a
  // special format.
  std::string code;
  bool warned = false;
};

// The cell must be the first in its row, since only row 0, column 0 is looked at. Further elements
// in the string would be read but not reported.
CellOutcome one_cell(const std::string& cell) {
  auto r = read(document(table("<table:table-row>" + cell + "</table:table-row>")));
  // The message is evaluated only when the check fails, so error() is not called on a successful
  // read.
  EXPECT_TRUE(r) << r.error().message();
  // A fatal assertion cannot be used in a function that returns a value, so a failed read is
  // recorded above and an empty outcome goes back to the caller.
  if (!r) return {};
  // The pointer is null where no cell is stored.
  const auto* c = r->workbook.sheet(0)->cells.get(0, 0);
  CellOutcome out;
  if (c) {
    out.value = c->value;
    out.code = r->workbook.styles.get(c->style).num_fmt.code();
  }
  // The data-only notice is in the list as well, so the sentence is searched for instead of
  // testing whether there are warnings at all.
  for (const auto& w : r->report.warnings()) out.warned |= w == kUnsupported;
  return out;
}

// The typed attribute wins over the shown text: -1.5e2 with the paragraph x gives -150. When the
// attribute cannot be used, the shown text is kept, then the raw value, then a placeholder, with a
// warning: 1e400 shown as 12 gives the text 12, abc without a paragraph gives abc, and a float
// with neither gives [Unsupported ODS value]. Type names and booleans are matched by case, so
// Float and TRUE count as unsupported.
TEST(OdsValues, CellConversion) {
  struct Case {
    const char* cell;
    Value value;
    const char* code;
    bool warned;
  } cases[] = {
      {R"(<table:table-cell office:value-type="float" office:value="-1.5e2"><text:p>x</text:p></table:table-cell>)", Value::number(-150), "General", false},
      {R"(<table:table-cell office:value-type="currency" office:currency="EUR" office:value="12.5"/>)", Value::number(12.5), "General", false},
      {R"(<table:table-cell office:value-type="percentage" office:value="0.125"/>)", Value::number(0.125), "0.00%", false},
      {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-15"/>)", Value::number(45306), "yyyy-mm-dd", false},
      {R"(<table:table-cell office:value-type="time" office:time-value="PT36H"/>)", Value::number(1.5), "[h]:mm:ss.000", false},
      {R"(<table:table-cell office:value-type="boolean" office:boolean-value="1"/>)", Value::boolean(true), "General", false},
      {R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"/>)", Value::boolean(false), "General", false},
      {R"(<table:table-cell office:value-type="boolean" office:boolean-value="TRUE"><text:p>WAHR</text:p></table:table-cell>)", Value::text("WAHR"), "General", true},
      {R"(<table:table-cell office:value-type="float" office:value="1e400"><text:p>12</text:p></table:table-cell>)", Value::text("12"), "General", true},
      {R"(<table:table-cell office:value-type="float" office:value="abc"/>)", Value::text("abc"), "General", true},
      {R"(<table:table-cell office:value-type="float"/>)", Value::text("[Unsupported ODS value]"), "General", true},
      {R"(<table:table-cell office:value-type="date" office:date-value="2024-01-15T12:00"><text:p>noon</text:p></table:table-cell>)", Value::text("noon"), "General", true},
      {R"(<table:table-cell calcext:value-type="error" office:value-type="float" office:value="0" table:formula="of:=1/0"><text:p>#DIV/0!</text:p></table:table-cell>)", Value::error(CellError::Div0), "General", false},
      {R"~(<table:table-cell table:formula="of:=NA()"><text:p>#N/A</text:p></table:table-cell>)~", Value::error(CellError::NA), "General", false},
      // An error text that is a formula's text result, or not in a formula, stays text.
      {R"(<table:table-cell table:formula="of:=&quot;#N/A&quot;" office:value-type="string" office:string-value="#N/A"><text:p>#N/A</text:p></table:table-cell>)", Value::text("#N/A"), "General", false},
      {R"(<table:table-cell><text:p>#N/A</text:p></table:table-cell>)", Value::text("#N/A"), "General", false},
      {R"~(<table:table-cell calcext:value-type="error" office:value-type="float" office:value="0" table:formula="of:=X()"><text:p>Err:508</text:p></table:table-cell>)~", Value::text("Err:508"), "General", true},
      // A formula whose result is the empty text: no type and one empty paragraph.
      {R"~(<table:table-cell table:formula="of:=IF([.A2]&gt;100;&quot;&quot;;[.A2])"><text:p/></table:table-cell>)~", Value::text(""), "General", false},
      {R"(<table:table-cell table:formula="of:=1+2" office:value-type="float" office:value="3"/>)", Value::number(3), "General", false},
      {R"~(<table:table-cell table:formula="of:=X()"/>)~", Value::text("[Unavailable ODS formula result]"), "General", true},
      {R"(<table:table-cell office:value-type="string" office:string-value="x"><text:p>y</text:p></table:table-cell>)", Value::text("x"), "General", false},
      {R"(<table:table-cell office:value-type="string"/>)", Value::text(""), "General", false},
      {R"(<table:table-cell office:value-type="string"><text:p/></table:table-cell>)", Value::text(""), "General", false},
      {R"(<table:table-cell office:value-type="Float" office:value="1"/>)", Value::text("1"), "General", true},
      {R"(<table:table-cell><text:p>plain</text:p></table:table-cell>)", Value::text("plain"), "General", false},
      // An unprefixed attribute is in no namespace and never matches.
      {R"(<table:table-cell value-type="float" value="1"><text:p>one</text:p></table:table-cell>)", Value::text("one"), "General", false},
  };
  for (const Case& c : cases) {
    const CellOutcome got = one_cell(c.cell);
    // The three checks are independent and print the cell's XML, so one run shows all the cases
    // that differ.
    EXPECT_EQ(got.value, c.value) << c.cell;
    EXPECT_EQ(got.code, c.code) << c.cell;
    EXPECT_EQ(got.warned, c.warned) << c.cell;
  }
  // No value type, no text, no formula: nothing stored.
  auto r = read(document(table("<table:table-row><table:table-cell/></table:table-row>")));
  ASSERT_TRUE(r);
  // An empty cell must not take up storage; otherwise the long empty repeats that fill a row or
  // sheet would count as cells.
  EXPECT_EQ(r->workbook.sheet(0)->cells.len(), 0u);
}

// Two equal dates must share one format, while a date with a time needs another. A format added
// per cell would let the table grow with the sheet.
TEST(OdsValues, FormatsAreDerivedOnce) {
  const std::string date = R"(<table:table-cell office:value-type="date" office:date-value="2024-01-15"/>)";
  const std::string stamp = R"(<table:table-cell office:value-type="date" office:date-value="2024-01-15T01:00:00"/>)";
  auto r = read(document(table("<table:table-row>" + date + date + stamp + "</table:table-row>")));
  ASSERT_TRUE(r);
  const auto& cells = r->workbook.sheet(0)->cells;
  EXPECT_EQ(cells.get(0, 0)->style, cells.get(0, 1)->style);
  EXPECT_NE(cells.get(0, 0)->style, cells.get(0, 2)->style);
  // Two of the three are the date and the date with time; the third is present without any of
  // these cells using it.
  EXPECT_EQ(r->workbook.styles.size(), 3u);
}

// ---- text -----------------------------------------------------------------------

TEST(OdsText, ParagraphsAndSpacing) {
  // Runs of blanks shrink to one and those at the ends of a paragraph go, while text:s adds
  // exactly its count: "word ", two more and "next" give three blanks. Collapsing continues across
  // a span's borders, so "b " followed by " c" keeps one. No-break spaces are not collapsed.
  // Paragraphs are joined by a line break, and notes, unknown elements and text outside a
  // paragraph are left out.
  struct Case {
    const char* inner;
    const char* text;
  } cases[] = {
      {"<text:p>two  words</text:p>", "two words"},
      {"<text:p>word <text:s text:c=\"2\"/>next</text:p>", "word   next"},
      {"<text:p>  lead and trail \n </text:p>", "lead and trail"},
      {"<text:p>one</text:p><text:p>two</text:p>", "one\ntwo"},
      {"<text:p/><text:p>word</text:p>", "\nword"},
      {"<text:p>a<text:tab/>b<text:line-break/>c</text:p>", "a\tb\nc"},
      {"<text:p>a <text:span>b </text:span> c</text:p>", "a b c"},
      {"<text:p>x<text:s text:c=\"0\"/>y</text:p>", "xy"},
      {"<text:p>a&#160;&#160;b &amp; &lt;c&gt;</text:p>", "a\xC2\xA0\xC2\xA0" "b & <c>"},
      {"<text:p><![CDATA[raw  <b>]]></text:p>", "raw <b>"},
      {"<text:p>shown<office:annotation><text:p>note</text:p></office:annotation></text:p>", "shown"},
      {"<office:annotation><text:p>note</text:p></office:annotation><text:p>shown</text:p>", "shown"},
      {"loose<text:p>kept</text:p>", "kept"},
      {"<text:p>a<text:unknown>hidden</text:unknown>b</text:p>", "ab"},
  };
  for (const Case& c : cases) {
    const CellOutcome got = one_cell(std::string("<table:table-cell>") + c.inner + "</table:table-cell>");
    // These cells have no value type, so their text becomes the value itself.
    EXPECT_EQ(got.value, Value::text(c.text)) << c.inner;
  }
  // Puts the markup into an untyped cell and returns the refusal's sentence, or "ok".
  const auto cell_error = [](const std::string& inner) {
    return error_of(document(table("<table:table-row><table:table-cell>" + inner + "</table:table-cell></table:table-row>")));
  };
  // Three ways for a count to fail as a number: empty, with a sign, and 4294967296, one more than
  // 32 unsigned bits can hold. They give different sentences, and all are XML errors, unlike the
  // size limits that follow.
  EXPECT_EQ(cell_error("<text:p><text:s text:c=\"\"/></text:p>"), xml_error("cannot parse integer from empty string"));
  EXPECT_EQ(cell_error("<text:p><text:s text:c=\"-1\"/></text:p>"), xml_error("invalid digit found in string"));
  EXPECT_EQ(cell_error("<text:p><text:s text:c=\"4294967296\"/></text:p>"), xml_error("number too large to fit in target type"));
  // One element may add at most 1048576 blanks, and this asks for one more. The next line asks for
  // exactly that many and passes.
  EXPECT_EQ(cell_error("<text:p><text:s text:c=\"1048577\"/></text:p>"), too_large("ODS repeated spaces exceed 1 MiB"));
  EXPECT_EQ(cell_error("<text:p><text:s text:c=\"1048576\"/></text:p>"), "ok");
  // The blanks alone are within their own limit, but the x before them makes the cell's text one
  // byte too long, so the other sentence is expected.
  EXPECT_EQ(cell_error("<text:p>x<text:s text:c=\"1048576\"/></text:p>"), too_large("ODS cell text exceeds 1 MiB"));
  EXPECT_EQ(cell_error("<text:p>" + std::string(1'048'576, 'a') + "</text:p>"), "ok");
  // The second paragraph is empty, yet the line break that joins it is the one byte over the
  // limit.
  EXPECT_EQ(cell_error("<text:p>" + std::string(1'048'576, 'a') + "</text:p><text:p/>"), too_large("ODS cell text exceeds 1 MiB"));
  // XML predefines only amp, lt, gt, quot and apos; this name belongs to HTML.
  EXPECT_EQ(cell_error("<text:p>&nbsp;</text:p>"), xml_error("unsupported XML entity"));
}

// ---- document structure -------------------------------------------------------------

TEST(OdsRead, SheetsMergesAndRepeats) {
  // The first row fills the grid exactly: one spanning cell, one covered, three repeated and 16379
  // empty columns make 16384. The count "+3" shows that a leading plus is accepted. Row groups and
  // header rows add no rows of their own, so the row inside them is row 1 and the one after it is
  // row 2.
  const std::string rows =
      // A spanned cell, its covered neighbour, then a number repeated.
      R"(<table:table-row><table:table-cell table:number-columns-spanned="2" office:value-type="float" office:value="1"/>)"
      R"(<table:covered-table-cell/><table:table-cell table:number-columns-repeated="+3" office:value-type="float" office:value="2"/>)"
      R"(<table:table-cell table:number-columns-repeated="16379"/></table:table-row>)"
      // A covered cell with content is a plain cell.
      R"(<table:table-row-group><table:table-header-rows><table:table-row><table:covered-table-cell table:number-columns-spanned="9" office:value-type="string" office:string-value="c"/></table:table-row></table:table-header-rows></table:table-row-group>)"
      // A cell spanning two rows repeated over three columns: three merges.
      R"(<table:table-row><table:table-cell table:number-rows-spanned="2" table:number-columns-repeated="3" office:value-type="float" office:value="5"/></table:table-row>)"
      // Empty rows to the grid's edge cost nothing.
      R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)";
  // Two rows of two columns, so four cells come from one element.
  const std::string second = R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="string" office:string-value="t" table:number-columns-repeated="2"/></table:table-row>)";
  // The second table has no name and is named by its position, Sheet2. The third repeats the name
  // First, and the fourth holds a colon, which a sheet name may not contain.
  auto r = read(document(table(rows, "First") + "<table:table/>" + table(second, "First") + table("", "'a:b'") + table("", "History")));
  ASSERT_TRUE(r) << r.error().message();
  const auto& wb = r->workbook;
  ASSERT_EQ(wb.sheet_count(), 5u);
  EXPECT_EQ(wb.sheet(0)->name, "First");
  EXPECT_EQ(wb.sheet(1)->name, "Sheet2");
  EXPECT_EQ(wb.sheet(2)->name, "First (2)");
  EXPECT_EQ(wb.sheet(3)->name, "'ab'");     // a file can hold the apostrophes
  EXPECT_EQ(wb.sheet(4)->name, "History");  // and the name commands keep for themselves
  // The renaming warning comes once, although both the second First and 'a:b' were changed.
  EXPECT_EQ(r->report.warnings(), (std::vector<std::string>{kDataOnly, kRenamed}));

  const auto& s = *wb.sheet(0);
  EXPECT_EQ(s.cells.get(0, 0)->value, Value::number(1));
  // The covered neighbour has no content, so nothing is stored under the merge.
  EXPECT_EQ(s.cells.get(0, 1), nullptr);
  for (std::uint32_t c = 2; c < 5; ++c) EXPECT_EQ(s.cells.get(0, c)->value, Value::number(2));
  // The covered cell with content is stored, but its span of nine columns is ignored: the list of
  // merges below has none in row 1.
  EXPECT_EQ(s.cells.get(1, 0)->value, Value::text("c"));
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(s.cells.get(2, c)->value, Value::number(5));
  // One spanning number, three copies of 2, the text c and three copies of 5.
  EXPECT_EQ(s.cells.len(), 8u);
  // Ranges are given as first and last corner, row before column, both counted from zero and both
  // included. The repeated cell gives one merge per copy, each covering rows 2 and 3.
  const std::vector<RangeRef> merges = {RangeRef{{0, 0}, {0, 1}}, RangeRef{{2, 0}, {3, 0}}, RangeRef{{2, 1}, {3, 1}},
                                        RangeRef{{2, 2}, {3, 2}}};
  EXPECT_EQ(s.merges, merges);
  const auto& t = *wb.sheet(2);
  EXPECT_EQ(t.cells.len(), 4u);
  EXPECT_EQ(t.cells.get(1, 1)->value, Value::text("t"));
  // All copies share one text.
  EXPECT_EQ(t.cells.get(0, 0)->value.as_text().data(), t.cells.get(1, 1)->value.as_text().data());
}

TEST(OdsRead, Refusals) {
  // The attributes follow the element's name directly, so the string must begin with a blank.
  const auto row = [](const std::string& cells, const std::string& attrs = "") {
    return document(table("<table:table-row" + attrs + ">" + cells + "</table:table-row>"));
  };
  // Attributes only, to be placed inside a cell's tag by the two cases about sheet height.
  const std::string number = R"(office:value-type="float" office:value="1")";
  // An empty want accepts any XML refusal, and "ok" requires the document to be read. Empty cells
  // and rows may run past the edge and are cut there, while content may not: a number and 16384
  // empty columns pass, but a text repeated 16384 times from the second column would end at column
  // 16385. A repeat of 0 is out of bounds, whereas signs, points, blanks and counts beyond 32 bits
  // are invalid numbers. A merge must fit even when its cell is empty.
  struct Case {
    const char* what;
    std::string content;
    std::string want;
  } cases[] = {
      {"repeat 0", row(R"(<table:table-cell table:number-columns-repeated="0"/>)"), too_large("ODS repeat or span exceeds worksheet bounds")},
      {"repeat -1", row(R"(<table:table-cell table:number-columns-repeated="-1"/>)"), invalid("invalid ODS repeat or span count")},
      {"repeat 1.5", row(R"(<table:table-cell table:number-columns-repeated="1.5"/>)"), invalid("invalid ODS repeat or span count")},
      {"repeat space", row(R"(<table:table-cell table:number-columns-repeated=" 2"/>)"), invalid("invalid ODS repeat or span count")},
      {"repeat huge", row(R"(<table:table-cell table:number-columns-repeated="4294967296"/>)"), invalid("invalid ODS repeat or span count")},
      {"span wide", row(R"(<table:table-cell table:number-columns-spanned="16385"/>)"), too_large("ODS repeat or span exceeds worksheet bounds")},
      {"row repeat 0", row("", R"( table:number-rows-repeated="0")"), too_large("ODS repeat or span exceeds worksheet bounds")},
      {"empty clamps", row(R"(<table:table-cell office:value-type="float" office:value="1"/><table:table-cell table:number-columns-repeated="16384"/>)"), "ok"},
      {"too wide", row(R"(<table:table-cell/><table:table-cell table:number-columns-repeated="16384" office:value-type="string" office:string-value="x"/>)"),
       too_large("ODS row exceeds worksheet width")},
      {"too high", document(table(R"(<table:table-row table:number-rows-repeated="1048576"/><table:table-row><table:table-cell )" + number + "/></table:table-row>")),
       too_large("ODS exceeds worksheet height")},
      {"empty rows clamp", document(table(R"(<table:table-row><table:table-cell )" + number + R"(/></table:table-row><table:table-row table:number-rows-repeated="4294967295"/>)")), "ok"},
      {"merge past edge", row(R"(<table:table-cell table:number-columns-repeated="16383"/><table:table-cell table:number-columns-spanned="2"/>)"),
       too_large("ODS merged cell exceeds worksheet bounds")},
      {"overlap", row(R"(<table:table-cell table:number-columns-spanned="2" table:number-columns-repeated="2"/>)"), invalid("repeated ODS cells have overlapping merges")},
      {"overlap rows", row(R"(<table:table-cell table:number-rows-spanned="2"/>)", R"( table:number-rows-repeated="2")"), invalid("repeated ODS cells have overlapping merges")},
      {"two roots", kHead + "</office:document-content><office:document-content/>", xml_error("expected office:document-content with a spreadsheet")},
      {"wrong root", "<table:table xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"></table:table>", xml_error("expected one office:document-content root")},
      {"unbound prefix", "<office:document-content><office:body/></office:document-content>", xml_error("expected one office:document-content root")},
      {"no spreadsheet", kHead + "<office:body/></office:document-content>", xml_error("incomplete ODS document")},
      {"two spreadsheets", kHead + "<office:body><office:spreadsheet/><office:spreadsheet/></office:body></office:document-content>",
       xml_error("multiple spreadsheets in one document")},
      {"no tables", document(""), invalid("ODS contains no worksheets")},
      {"text outside", document(table("")) + "x", xml_error("text outside the document")},
      {"doctype", "<!DOCTYPE x>" + document(table("")), xml_error("DOCTYPE is not supported")},
      {"truncated", kHead + "<office:body><office:spreadsheet>" + table(""), xml_error("incomplete ODS document")},
      {"bad utf8", document(table("<table:table-row><table:table-cell><text:p>\xFF</text:p></table:table-cell></table:table-row>")), ""},
      {"attr entity", row(R"(<table:table-cell office:value-type="&foo;"/>)"), ""},
      {"attr dup", row(R"(<table:table-cell office:value="1" office:value="2"/>)"), ""},
      {"attr huge", row("<table:table-cell office:value-type=\"string\" office:string-value=\"" + std::string(1'048'577, 'x') + "\"/>"),
       too_large("ODS attribute exceeds 1 MiB")},
  };
  for (const Case& c : cases) {
    const std::string got = error_of(c.content);
    if (c.want.empty()) {
      // rfind with position 0 tests for a beginning, as it can match nowhere else. The rest of the
      // sentence is left open and is printed when the check fails.
      EXPECT_EQ(got.rfind("the file contains invalid XML: ", 0), 0u) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

TEST(OdsRead, Nesting) {
  // open counts the root too: kHead is level 1 and the loop adds open - 1 more, so nested(256)
  // reaches level 256. The extra elements are closed before the body starts, so the spreadsheet
  // itself is not deeply nested.
  const auto nested = [](std::size_t open) {
    std::string s = kHead;  // depth 1
    for (std::size_t i = 1; i < open; ++i) s += "<x>";
    for (std::size_t i = 1; i < open; ++i) s += "</x>";
    return s + "<office:body><office:spreadsheet>" + table("") + "</office:spreadsheet></office:body></office:document-content>";
  };
  // 256 levels is the deepest document accepted; one more is refused on the next line.
  EXPECT_EQ(error_of(nested(256)), "ok");
  EXPECT_EQ(error_of(nested(257)), xml_error("XML nested too deeply"));
  // A very deep document is refused early, whatever its length.
  std::string deep = kHead;
  for (int i = 0; i < 100'000; ++i) deep += "<x>";
  // None of the added elements is closed, so the document is incomplete as well. Getting the depth
  // sentence shows that the depth check came first.
  EXPECT_EQ(error_of(deep), xml_error("XML nested too deeply"));
}

TEST(OdsRead, Budget) {
  // 1,000 numbers in a row repeated 1,000 times: a million cells.
  const auto grid = [](int rows) {
    // The row count is the only thing that varies, so the number of cells is always rows * 1000.
    return document(table("<table:table-row table:number-rows-repeated=\"" + std::to_string(rows) +
                          R"("><table:table-cell table:number-columns-repeated="1000" office:value-type="float" office:value="7"/></table:table-row>)"));
  };
  auto r = read(grid(1000));
  ASSERT_TRUE(r) << r.error().message();
  // Exactly one million cells is still accepted. The count also shows that the repeats were really
  // expanded.
  EXPECT_EQ(r->workbook.sheet(0)->cells.len(), 1'000'000u);
  // 1001 rows would make 1,001,000 cells. The sentence names all three budgets, so it does not
  // tell which one was exceeded.
  EXPECT_EQ(error_of(grid(1001)), too_large("ODS expands beyond the import limit (1 million cells, 100000 merges or 64 MiB of text)"));
  // Every row of a hostile sheet repeats a text cell across the whole width.
  const std::string wide = R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384" office:value-type="string" office:string-value="x"/></table:table-row>)";
  // Fully expanded, this would be 1048576 * 16384 cells, over 17 thousand million, so the refusal
  // has to come long before the expansion is done.
  EXPECT_EQ(error_of(document(table(wide))), too_large("ODS expands beyond the import limit (1 million cells, 100000 merges or 64 MiB of text)"));
  // The same, row by row: refused once the cells written reach the budget.
  std::string each;
  const std::string full = R"(<table:table-row><table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/></table:table-row>)";
  // No single row is near the limit: 61 rows make 999,424 cells and the 62nd brings 1,015,808. The
  // count must therefore carry over from row to row.
  for (int i = 0; i < 100; ++i) each += full;
  EXPECT_EQ(error_of(document(table(each))), too_large("ODS expands beyond the import limit (1 million cells, 100000 merges or 64 MiB of text)"));
  // 64 MiB of text.
  const std::string text = R"(<table:table-row table:number-rows-repeated="65"><table:table-cell table:number-columns-repeated="1024" office:value-type="string" office:string-value=")" + std::string(1024, 't') + R"("/></table:table-row>)";
  // 65 * 1024 copies are only 66,560 cells, well under a million, but at 1024 bytes each they make
  // 65 MiB. Copies count in full against the text budget, even though they share one stored text.
  EXPECT_EQ(error_of(document(table(text))), too_large("ODS expands beyond the import limit (1 million cells, 100000 merges or 64 MiB of text)"));
  // 100,000 merges at most.
  const auto merges = [](int rows) {
    // One merge per row, of two empty cells, so the merges reach their limit while no cells with
    // content are added.
    return document(table("<table:table-row table:number-rows-repeated=\"" + std::to_string(rows) +
                          R"("><table:table-cell table:number-columns-spanned="2"/><table:covered-table-cell/></table:table-row>)"));
  };
  // Exactly the limit is accepted; one row more is refused below.
  EXPECT_EQ(error_of(merges(100'000)), "ok");
  EXPECT_EQ(error_of(merges(100'001)), too_large("ODS expands beyond the import limit (1 million cells, 100000 merges or 64 MiB of text)"));
  // 1,024 sheets at most.
  std::string many;
  // The tables are empty and nameless, so no other limit is reached before the 1025th sheet.
  for (int i = 0; i < 1025; ++i) many += "<table:table/>";
  EXPECT_EQ(error_of(document(many)), too_large("ODS contains more than 1024 sheets"));
}

TEST(OdsRead, PackageAndManifest) {
  const std::string content = document(table(""));
  // Begins with a blank, because it is placed directly after an element's name.
  const std::string ns = R"( xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0")";
  // The content is valid in every call, so a refusal can come only from the manifest. Returns "ok"
  // or the sentence, as error_of() does.
  const auto with_manifest = [&](const std::string& m) {
    auto r = ods::read_ods(package(content, m));
    return r ? "ok" : r.error().message();
  };
  EXPECT_EQ(with_manifest("<manifest:manifest" + ns + "><manifest:file-entry/></manifest:manifest>"), "ok");
  // The encryption mark is found below a file entry, so the whole manifest is searched and not
  // just its top level.
  EXPECT_EQ(with_manifest("<manifest:manifest" + ns + "><manifest:file-entry><manifest:encryption-data/></manifest:file-entry></manifest:manifest>"),
            invalid("encrypted ODS files are not supported"));
  // The root is wrong here as well, but the encryption sentence takes precedence over the one
  // about the root.
  EXPECT_EQ(with_manifest("<manifest:encryption-data" + ns + "/>"), invalid("encrypted ODS files are not supported"));
  // The declaration binds only the manifest: prefix, so this unprefixed element is in no namespace
  // and does not count as the root.
  EXPECT_EQ(with_manifest("<manifest" + ns + "/>"), xml_error("expected one manifest:manifest root"));
  EXPECT_EQ(with_manifest("<manifest:manifest" + ns + "/><manifest:manifest" + ns + "/>"), xml_error("expected one manifest:manifest root"));
  EXPECT_EQ(with_manifest("<manifest:manifest" + ns + ">"), xml_error("incomplete manifest"));
  // The root is already closed when </x> comes, so there is no open element left for it to end.
  EXPECT_EQ(with_manifest("<manifest:manifest" + ns + "/></x>"), xml_error("unexpected manifest closing element"));
  EXPECT_EQ(with_manifest("<!DOCTYPE m><manifest:manifest" + ns + "/>"), xml_error("DOCTYPE is not supported"));
  std::string deep = "<manifest:manifest" + ns + ">";
  // With the root this makes 257 open elements. None is closed, so the depth sentence also shows
  // that the check does not wait for the end of the text.
  for (int i = 0; i < 256; ++i) deep += "<a>";
  EXPECT_EQ(with_manifest(deep), xml_error("manifest nested too deeply"));

  // The mimetype must match exactly; a single line break at its end is enough for refusal.
  EXPECT_EQ(ods::read_ods(stored_zip({entry("mimetype", "application/vnd.oasis.opendocument.spreadsheet\n"), entry("content.xml", content)}))
                .error()
                .message(),
            invalid("missing or invalid ODS mimetype"));
  // The mimetype may stand after the content: the parts are found by name and not by their order
  // in the package.
  EXPECT_EQ(ods::read_ods(stored_zip({entry("content.xml", content), entry("mimetype", "application/vnd.oasis.opendocument.spreadsheet")}))
                .has_value(),
            true);
  // The mimetype is right here, so the check moves on to the missing content.
  EXPECT_EQ(ods::read_ods(stored_zip({entry("mimetype", "application/vnd.oasis.opendocument.spreadsheet")})).error().message(),
            invalid("ODS content.xml is missing"));
  // The text starts with a zip entry's signature but has no archive behind it. Only the kind of
  // error is checked, not its sentence.
  EXPECT_EQ(ods::read_ods("PK\x03\x04 not a zip").error().kind(), IoError::Kind::Zip);
}

}  // namespace
}  // namespace ods_test
