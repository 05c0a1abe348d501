#include "xlsx/xls/xls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "model/sheet.h"
#include "formula/adjust.h"
#include "formula/printer.h"
#include "model/store.h"
#include "xlsx/tests/legacy_support.h"
#include "xlsx/xls/formula.h"
#include "xlsx/xls/records.h"

namespace xls_test {
namespace {

namespace xls = quarn_xlsx::xls;
using namespace quarn_xlsx::testing::legacy;
using quarn_core::CellError;
using quarn_core::Value;

// ---- tokens ------------------------------------------------------------------

std::string ref(std::uint16_t row, std::uint8_t col, bool rel = true, std::uint8_t id = 0x24) {
  return Body().u8(id).u16(row).u16(col | (rel ? 0xC000 : 0)).str();
}
std::string area(std::uint16_t r1, std::uint16_t r2, std::uint8_t c1, std::uint8_t c2, bool rel = false) {
  const std::uint32_t flags = rel ? 0xC000 : 0;
  return Body().u8(0x25).u16(r1).u16(r2).u16(c1 | flags).u16(c2 | flags).str();
}
std::string area3d(std::uint16_t xti, std::uint16_t r1, std::uint16_t r2, std::uint8_t c1, std::uint8_t c2) {
  return Body().u8(0x3B).u16(xti).u16(r1).u16(r2).u16(c1).u16(c2).str();
}
std::string int_tok(std::uint16_t v) { return Body().u8(0x1E).u16(v).str(); }
std::string num_tok(double v) { return Body().u8(0x1F).f64(v).str(); }
std::string str_tok(std::string_view s) { return Body().u8(0x17).str8(s).str(); }
std::string op(std::uint8_t id) { return std::string(1, static_cast<char>(id)); }
std::string func(std::uint16_t number) { return Body().u8(0x21).u16(number).str(); }
std::string func_var(std::uint8_t argc, std::uint16_t number) { return Body().u8(0x22).u8(argc).u16(number).str(); }

std::string name_rec(std::string_view name, std::string_view tokens, std::uint16_t sheet = 0, std::uint16_t flags = 0) {
  return rec(0x0018, Body()
                         .u16(flags)
                         .u8(0)
                         .u8(static_cast<std::uint32_t>(name.size()))
                         .u16(static_cast<std::uint32_t>(tokens.size()))
                         .u16(0)
                         .u16(sheet)
                         .u32(0)
                         .u8(0)
                         .chars(name)
                         .bytes(tokens));
}
// The links of a workbook whose formulas name its own sheets: one SUPBOOK
// and an EXTERNSHEET entry per sheet.
std::string self_links(std::uint16_t sheets) {
  Body x;
  x.u16(sheets);
  for (std::uint16_t i = 0; i < sheets; ++i) x.u16(0).u16(i).u16(i);
  return rec(0x01AE, Body().u16(sheets).u16(0x0401)) + rec(0x0017, x);
}

std::string error_of(const std::string& file) {
  auto r = xls::read_xls(file);
  return r ? std::string("(opened)") : r.error().message();
}

const quarn_model::cell::Cell* cell_at(const quarn_model::sheet::Sheet& s, std::uint32_t row, std::uint32_t col) {
  return s.cells.get(row, col);
}

std::string formula_at(const quarn_model::sheet::Sheet& s, std::uint32_t row, std::uint32_t col) {
  const auto* c = cell_at(s, row, col);
  return c && c->formula ? c->formula->text_at({row, col}) : std::string("(none)");
}

// ---- the record layer -------------------------------------------------------

TEST(XlsRecords, ContinueRecordsJoinAndStringsChangeWidthAtPieces) {
  // LABEL-like body: a 10-character string split after 4 one-byte
  // characters; the continuation starts with a width byte of 1.
  const std::string first = Body().u16(10).u8(0).chars("abcd").str();
  const std::string more = Body().u8(1).chars("efghij", true).str();
  const std::string stream = rec(0x0204, first) + rec(0x003C, more) + rec(0x003C, "") + rec(0x0203, "12345678");
  xls::records::Records rs(stream, 0);
  auto r = rs.next_record();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->kind, 0x0204);
  EXPECT_EQ((*r)->parts.size(), 3u);
  xls::records::Cursor c((*r)->parts);
  EXPECT_EQ(c.remaining(), first.size() + more.size());
  EXPECT_EQ(c.string().value_or("?"), "abcdefghij");
  EXPECT_EQ(c.remaining(), 0u);
  EXPECT_EQ(c.rest(), "");
  auto n = rs.next_record();
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->kind, 0x0203);
  auto end = rs.next_record();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A 16-bit field straddling two pieces reads as if they were joined.
  const std::string split = rec(0x0001, "\x34") + rec(0x003C, "\x12");
  xls::records::Records rs2(split, 0);
  auto s = rs2.next_record();
  ASSERT_TRUE(s && *s);
  xls::records::Cursor c2((*s)->parts);
  EXPECT_EQ(c2.u16().value_or(0), 0x1234);
}

TEST(XlsRecords, DamageIsRefusedWithItsReason) {
  auto first_error = [](const std::string& stream, auto&& read) -> std::string {
    xls::records::Records rs(stream, 0);
    auto r = rs.next_record();
    if (!r) return r.error().message();
    if (!*r) return "(none)";
    xls::records::Cursor c((*r)->parts);
    auto got = read(c);
    return got ? std::string("(read)") : got.error().message();
  };
  auto u32 = [](xls::records::Cursor& c) { return c.u32(); };
  auto str = [](xls::records::Cursor& c) { return c.string(); };
  auto rich = [](xls::records::Cursor& c) { return c.rich_string(); };
  const std::string prefix = "the file is not a valid spreadsheet: XLS: ";
  struct Case {
    std::string stream;
    std::string want;
    int reader;  // 0 u32, 1 string, 2 rich string
  };
  const Case cases[] = {
      {"\x01\x02\x03", "truncated record header", 0},
      {rec(0x0203, "abcd").substr(0, 7), "truncated record", 0},
      {rec(0x0203, "ab"), "record is shorter than its contents", 0},
      {rec(0x0204, Body().u16(0xFFFF).u8(0).chars("short")), "record is shorter than its contents", 1},
      // A string that goes on into an empty last piece.
      {rec(0x0204, Body().u16(6).u8(0).chars("abc")) + rec(0x003C, ""), "record is shorter than its contents", 1},
      {rec(0x00FC, Body().u16(3).u8(0x08).u16(3).chars("abc").zeros(11)),
       "string formatting runs past the end of the record", 2},
  };
  for (const Case& c : cases) {
    std::string got = c.reader == 0 ? first_error(c.stream, u32) : c.reader == 1 ? first_error(c.stream, str)
                                                                                 : first_error(c.stream, rich);
    EXPECT_EQ(got, prefix + c.want) << c.want;
  }
  // A rich string with three runs skips exactly twelve bytes after its text.
  const std::string runs = rec(0x00FC, Body().u16(3).u8(0x08).u16(3).chars("abc").zeros(12).u8(7));
  xls::records::Records rs(runs, 0);
  auto r = rs.next_record();
  xls::records::Cursor c((*r)->parts);
  EXPECT_EQ(c.rich_string().value_or("?"), "abc");
  EXPECT_EQ(c.u8().value_or(0), 7);
  // The longest string allowed and one past it.
  xls::records::Cursor none({});
  EXPECT_EQ(none.chars(1'048'577, false).error().message(), prefix + "string too long");
}

// ---- formulas ------------------------------------------------------------------

TEST(XlsFormula, TokensDecodeToFormulas) {
  xls::formula::Links links;
  links.sheets = {"Data", "Other Sheet", "Last"};
  links.sup_books.push_back({{}, true, false});
  links.xtis = {{0, 1, 1}, {0, 0, 2}};
  links.names = {"Rate"};
  links.name_skipped = std::vector<bool>{false};
  struct Case {
    std::string tokens;
    std::string want;  // the printed formula, or the failure phrase
  };
  const Case cases[] = {
      {ref(0, 0) + int_tok(1) + op(0x03), "A1+1"},
      {ref(4, 2, false) + num_tok(2.5) + op(0x05) + op(0x15), "($C$5*2.5)"},
      {area(0, 9, 0, 1) + func_var(1, 4), "SUM($A$1:$B$10)"},
      {str_tok("x") + str_tok("y") + op(0x08), "\"x\"&\"y\""},
      {num_tok(9) + func(20), "SQRT(9)"},
      {area3d(0, 0, 1, 0, 0) + func_var(1, 4), "SUM('Other Sheet'!$A$1:$A$2)"},
      {area3d(1, 0, 0, 0, 0), "Data:Last!$A$1:$A$1"},
      {Body().u8(0x23).u16(1).u16(0).str() + int_tok(2) + op(0x05), "Rate*2"},
      {int_tok(1) + op(0x13), "-1"},
      {Body().u8(0x1C).u8(0x07).str(), "#DIV/0!"},
      {Body().u8(0x1D).u8(1).str(), "TRUE"},
      {op(0x02) + Body().u16(0).u16(0).str(), "what-if data tables"},
      {int_tok(1) + int_tok(2), "malformed formula (unused operands)"},
      {op(0x03), "malformed formula (operand missing)"},
      {ref(0, 0).substr(0, 3), "truncated formula"},
      {std::string(16'385, '\x16'), "formula too long"},
  };
  for (const Case& c : cases) {
    auto e = xls::formula::decode(c.tokens, {}, 0, 0, xls::formula::DecodeMode::Cell, links);
    const std::string got = e ? quarn_formula::printer::print(*e) : std::string(e.error());
    EXPECT_EQ(got, c.want);
  }
  // Deep nesting fails instead of recursing: 300 unary minus signs.
  std::string deep = int_tok(1);
  for (int i = 0; i < 300; ++i) deep += op(0x13);
  auto e = xls::formula::decode(deep, {}, 0, 0, xls::formula::DecodeMode::Cell, links);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "formula nested too deeply");
  EXPECT_EQ(xls::formula::function(4)->name, "SUM");
  EXPECT_FALSE(xls::formula::function(202));
  EXPECT_EQ(xls::formula::cell_error(0x50), CellError::NA);
}

// A defined name's relative parts are offsets from the cell that uses it on
// the file's grid: 65,504 rows is 32 rows up and column 243 is 13 columns
// left. From N40 such a name covers the cells up and left of N40.
TEST(XlsFormula, NameOffsetsAreSignedOnTheFilesGrid) {
  xls::formula::Links links;
  links.sheets = {"Data"};
  links.sup_books.push_back({{}, true, false});
  links.xtis = {{0, 0, 0}};
  const auto ref3d = [](std::uint16_t row, std::uint16_t col) { return Body().u8(0x3A).u16(0).u16(row).u16(col).str(); };
  const auto area3d_rel = [](std::uint16_t r1, std::uint16_t r2, std::uint16_t c1, std::uint16_t c2) {
    return Body().u8(0x3B).u16(0).u16(r1).u16(r2).u16(c1).u16(c2).str();
  };
  constexpr std::uint16_t kRel = 0xC000;
  struct Case {
    std::string tokens;
    std::string want;  // the name as used from N40
  };
  const Case cases[] = {
      {ref3d(65'504, 243 | kRel), "Data!A8"},
      {ref3d(2, 1 | kRel), "Data!O42"},
      {ref3d(65'535, 255 | kRel), "Data!M39"},
      {ref3d(4, 2 | 0x8000), "Data!$C44"},
      {area3d_rel(65'504, 0, 243 | kRel, 0 | kRel), "Data!A8:N40"},
      // Whole columns and rows stay whole when their other parts are offsets.
      {area3d_rel(0, 65'535, 255 | 0x4000, 255 | 0x4000), "Data!M:M"},
      {area3d_rel(65'535, 65'535, 0 | 0x8000, 255 | 0x8000), "Data!39:39"},
  };
  for (const Case& c : cases) {
    auto e = xls::formula::decode(c.tokens, {}, 0, 0, xls::formula::DecodeMode::Name, links);
    ASSERT_TRUE(e) << c.want << ": " << e.error();
    EXPECT_EQ(quarn_formula::printer::print(quarn_formula::adjust::shift_relative_wrapping(*e, 39, 13)), c.want);
  }
}

// ---- whole workbooks -----------------------------------------------------------

// Two worksheets and a chart sheet: values of every record kind, shared and
// array formulas, a text result, merges, sizes, names and a print area.
std::string sample_book() {
  std::string globals = rec(0x0022, Body().u16(0));  // DATE1904 off
  globals += font("Arial", 200) + font("Arial", 240, 0x7FFF, 700) + font("Arial") + font("Arial") + font("Courier", 220);
  globals += format_rec(164, "0.00%");
  // XF 0 the default, XF 1 bold with the custom format, XF 2 the fifth font.
  globals += xf(0, 0) + xf(1, 164) + xf(5, 14);
  globals += sst({"alpha", "beta"});
  globals += self_links(3);
  globals += name_rec("Total", area3d(2, 0, 3, 0, 0));
  globals += name_rec(std::string(1, '\x06'), area3d(0, 0, 9, 0, 3), 1, 0x0020);  // Print_Area of the first sheet

  std::string a;
  a += rec(0x0208, Body().u16(0).u16(0).u16(1).u16(600).u32(0).u32(0x40));  // row 1: 30 points, custom
  a += rec(0x007D, Body().u16(1).u16(2).u16(2560).u16(0).u16(0x0002));    // B:C ten characters
  a += number(0, 0, 1, 1.0);
  // A2:A4 share the body "the cell above plus 1".
  a += formula(1, 0, 0, number_result(2), ptg_exp(1, 0));
  a += shrfmla(1, 3, 0, 0, ref(0xFFFF, 0, true, 0x2C) + int_tok(1) + op(0x03));
  a += formula(2, 0, 0, number_result(3), ptg_exp(1, 0));
  a += formula(3, 0, 0, number_result(4), ptg_exp(1, 0));
  // B2:C3 one array formula.
  a += formula(1, 1, 2, number_result(5), ptg_exp(1, 1));
  a += array_rec(1, 2, 1, 2, int_tok(5));
  a += formula(1, 2, 2, number_result(5), ptg_exp(1, 1));
  a += formula(2, 1, 2, number_result(5), ptg_exp(1, 1));
  a += formula(2, 2, 2, number_result(5), ptg_exp(1, 1));
  // A text result in the STRING record after it.
  a += formula(4, 0, 0, typed_result(0), str_tok("ab") + str_tok("c") + op(0x08));
  a += string_rec("abc");
  a += label_sst(5, 0, 0, 1) + label(5, 1, 0, "plain") + rk(5, 2, 0, 0x000004B3) + bool_err(5, 3, 0, 0x2A, true);
  a += bool_err(5, 4, 0, 1, false) + blank(5, 5, 1) + number(5, 300, 0, 9);
  a += formula(6, 0, 0, number_result(7), op(0x02) + Body().u16(0).u16(0).str());  // a data-table cell
  a += rec(0x00E5, Body().u16(2).u16(7).u16(8).u16(0).u16(1).u16(9).u16(9).u16(0).u16(0));  // A8:B9, A10
  std::string b = number(0, 0, 0, 42) + rec(0x023E, Body().u16(0x0010).zeros(16));
  return xls_file(workbook_stream(globals, {{"Data", a}, {"Chart1", "", 2}, {"Other Sheet", b, 0, 1}}));
}

TEST(XlsWorkbook, ValuesFormulasAndLayoutAreRead) {
  auto read = xls::read_xls(sample_book());
  ASSERT_TRUE(read) << read.error().message();
  const auto& wb = read->workbook;
  ASSERT_EQ(wb.sheet_count(), 2u);
  const auto& s = *wb.sheets[0];
  EXPECT_EQ(s.name, "Data");
  EXPECT_EQ(wb.sheets[1]->name, "Other Sheet");
  EXPECT_EQ(wb.sheets[1]->visibility, quarn_model::sheet::Visibility::Hidden);
  EXPECT_EQ(wb.sheets[1]->value(0, 0), Value::number(42));

  EXPECT_EQ(s.value(0, 0), Value::number(1));
  EXPECT_EQ(formula_at(s, 1, 0), "A1+1");
  EXPECT_EQ(formula_at(s, 2, 0), "A2+1");
  EXPECT_EQ(formula_at(s, 3, 0), "A3+1");
  EXPECT_EQ(s.value(3, 0), Value::number(4));
  const auto* master = cell_at(s, 1, 1);
  ASSERT_TRUE(master && master->formula);
  EXPECT_EQ(master->formula->text_at({1, 1}), "5");
  EXPECT_EQ(master->formula->array, quarn_core::RangeRef::parse("B2:C3"));
  // The program that wrote the file intersected implicitly outside arrays.
  EXPECT_FALSE(master->formula->legacy);
  ASSERT_TRUE(cell_at(s, 1, 0) && cell_at(s, 1, 0)->formula);
  EXPECT_TRUE(cell_at(s, 1, 0)->formula->legacy);
  EXPECT_TRUE(cell_at(s, 4, 0)->formula->legacy);
  EXPECT_EQ(formula_at(s, 2, 2), "(none)");
  EXPECT_EQ(formula_at(s, 4, 0), "\"ab\"&\"c\"");
  EXPECT_EQ(s.value(4, 0), Value::text("abc"));
  EXPECT_EQ(s.value(5, 0), Value::text("beta"));
  EXPECT_EQ(s.value(5, 1), Value::text("plain"));
  EXPECT_EQ(s.value(5, 2), Value::number(3));
  EXPECT_EQ(s.value(5, 3), Value::error(CellError::NA));
  EXPECT_EQ(s.value(5, 4), Value::boolean(true));
  EXPECT_EQ(formula_at(s, 6, 0), "(none)");
  EXPECT_EQ(s.value(6, 0), Value::number(7));

  // Formats: XF 1 is bold with its own number format; the blank keeps it.
  const auto* bold = cell_at(s, 0, 0);
  ASSERT_TRUE(bold);
  const auto& style = wb.styles.get(bold->style);
  EXPECT_TRUE(style.font.bold);
  EXPECT_EQ(style.num_fmt.code(), "0.00%");
  ASSERT_TRUE(cell_at(s, 5, 5));
  EXPECT_EQ(cell_at(s, 5, 5)->style, bold->style);
  // XF 2 names font index 5, the fifth FONT record (there is no font 4).
  EXPECT_EQ(wb.styles.get(cell_at(s, 1, 1)->style).font.name, "Courier");
  EXPECT_EQ(wb.styles.get(cell_at(s, 1, 1)->style).num_fmt.code(), "m/d/yyyy");

  ASSERT_EQ(s.merges.size(), 1u);
  EXPECT_EQ(s.merges[0], *quarn_core::RangeRef::parse("A8:B9"));
  EXPECT_FLOAT_EQ(s.rows.get(0).size.value_or(0), 40.0f);
  EXPECT_FLOAT_EQ(s.cols.get(1).size.value_or(0), 70.0f);
  EXPECT_FALSE(wb.sheets[1]->show_gridlines);

  ASSERT_EQ(wb.names.size(), 1u);
  EXPECT_EQ(wb.names[0].name, "Total");
  EXPECT_EQ(wb.names[0].formula, "'Other Sheet'!$A$1:$A$4");
  EXPECT_EQ(s.print.print_area, quarn_core::RangeRef::parse("A1:D10"));
  EXPECT_EQ(wb.active_sheet(), 0u);

  const auto& w = read->report.warnings();
  ASSERT_FALSE(w.empty());
  EXPECT_TRUE(w[0].starts_with("Imported from a legacy 97-2003 (.xls) workbook"));
  for (const char* want : {"Chart sheets in .xls files are not imported yet and were skipped.",
                           "1 cells outside the grid were skipped.",
                           "Some formulas use what-if data tables; their saved results were kept as values."})
    EXPECT_NE(std::find(w.begin(), w.end(), want), w.end()) << want;
}

TEST(XlsWorkbook, HostileAndUnsupportedFilesAreRefused) {
  const std::string prefix = "the file is not a valid spreadsheet: XLS: ";
  const std::string cell = number(0, 0, 0, 1);
  struct Case {
    std::string file;
    std::string want;
  };
  std::string lying = workbook_stream("", {{"S", cell}});
  put16(lying, lying.size() - 2, 200);  // the last EOF claims a body it does not have
  const Case cases[] = {
      {xls_file(workbook_stream(rec(0x00FC, Body().u32(0xFFFFFFFF).u32(0xFFFFFFFF)), {{"S", cell}})),
       "the file is too large: XLS: too many shared strings"},
      {xls_file(lying), prefix + "truncated record"},
      {xls_file(workbook_stream(rec(0x002F, Body().u16(1)), {{"S", cell}})),
       prefix + "this .xls workbook is password-protected (encrypted). Quarn can't open encrypted .xls files; "
                "remove the password in the program that set it and try again."},
      {write_cfb({{"Book", bof(0x0005, 0x0500)}}).bytes,
       prefix + "Version 5.0/95 workbooks (BIFF5) are not supported; save the file as .xlsx and try again."},
      {xls_file(bof(0x0005, 0x0500)),
       prefix + "Version 5.0/95 workbooks (BIFF5) are not supported; save the file as .xlsx and try again."},
      {xls_file(bof(0x0010) + eof()), prefix + "the Workbook stream does not start with the workbook globals"},
      {xls_file(""), prefix + "empty Workbook stream"},
      {xls_file(workbook_stream("", {{"C", "", 2}, {"M", "", 1}})),
       prefix + "the workbook has no worksheets Quarn can read"},
      {xls_file(workbook_stream("", {{"S", formula(0, 0, 0, number_result(1), "") + "\x01"}})),
       prefix + "truncated record header"},
      {xls_file(workbook_stream("", {{"S", rec(0x0006, Body().u16(0).u16(0).u16(0).zeros(14).u16(40).bytes("\x1E"))}})),
       prefix + "formula runs past the end of its record"},
      {write_cfb({{"Other", "x"}}).bytes, prefix + "the file has no Workbook stream, so it is not a spreadsheet workbook"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.file), c.want) << c.want;

  // Two sheets whose names differ only in case open, the second renamed.
  const std::string twice = xls_file(workbook_stream("", {{"Data", cell}, {"DATA", cell}}));
  EXPECT_EQ(error_of(twice), "(opened)");
  // A CONTINUE with no record before it is passed over as an unknown record.
  EXPECT_EQ(error_of(xls_file(workbook_stream(rec(0x003C, "stray"), {{"S", cell}}))), "(opened)");
  // Formula tokens that run past their own length keep the saved value.
  auto cut = xls::read_xls(xls_file(workbook_stream("", {{"S", formula(0, 0, 0, number_result(3), ref(0, 1).substr(0, 3))}})));
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->workbook.sheets[0]->value(0, 0), Value::number(3));
  EXPECT_EQ(formula_at(*cut->workbook.sheets[0], 0, 0), "(none)");
}

// A name a workbook cannot hold is renamed with a warning rather than
// refusing the file, and references to that sheet follow the new name; what
// a workbook file can hold (apostrophes at the ends, "History") is kept.
TEST(XlsWorkbook, SheetNamesAWorkbookCannotHoldAreRenamed) {
  const std::string refs = formula(0, 0, 0, number_result(0), area3d(1, 0, 0, 0, 0)) +
                           formula(1, 0, 0, number_result(0), area3d(2, 0, 0, 0, 0)) +
                           formula(2, 0, 0, number_result(0), area3d(3, 0, 0, 0, 0));
  const std::string cell = number(0, 0, 0, 1);
  auto read = xls::read_xls(xls_file(workbook_stream(
      self_links(5), {{"Data", refs}, {"DATA", cell}, {"Q1/Q2: [plan]", cell}, {"'History'", cell}, {"", cell}})));
  ASSERT_TRUE(read) << read.error().message();
  const auto& wb = read->workbook;
  ASSERT_EQ(wb.sheet_count(), 5u);
  std::vector<std::string> names;
  for (const auto& sheet : wb.sheets) names.push_back(sheet->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Data", "DATA (2)", "Q1Q2 plan", "'History'", "Sheet5"}));
  EXPECT_EQ(formula_at(*wb.sheets[0], 0, 0), "'DATA (2)'!$A$1:$A$1");
  EXPECT_EQ(formula_at(*wb.sheets[0], 1, 0), "'Q1Q2 plan'!$A$1:$A$1");
  EXPECT_EQ(formula_at(*wb.sheets[0], 2, 0), "'''History'''!$A$1:$A$1");
  const auto& w = read->report.warnings();
  EXPECT_EQ(std::count(w.begin(), w.end(), "Some XLS sheet names were shortened or renamed to valid, unique XLSX sheet names."), 1);
}

// Records the model does not hold are named once each; an embedded chart's
// records and cells past column 255 never reach the sheet; the sheet's
// calculation settings become the workbook's; a dialog sheet is skipped.
TEST(XlsWorkbook, WorksheetRecordsOutsideTheModelAreNamed) {
  std::string a = number(0, 0, 0, 1);
  for (int kind : {0x001C, 0x00B0, 0x00EC, 0x01B0, 0x0879, 0x01B2, 0x01B8, 0x0236, 0x001C})
    a += rec(static_cast<std::uint16_t>(kind), Body().zeros(8));
  a += label_sst(1, 0, 0, 5);     // past the one shared string
  a += number(2, 300, 0, 7);      // past the grid
  a += bof(0x0020) + number(4, 0, 0, 9) + eof();  // an embedded chart
  a += rec(0x000C, Body().u16(40000)) + rec(0x000D, Body().u16(0xFFFF)) + rec(0x0010, Body().f64(-0.5)) +
       rec(0x0011, Body().u16(1));
  const std::string dialog = rec(0x0081, Body().u16(0x0010)) + number(0, 0, 0, 2);
  auto read = xls::read_xls(xls_file(workbook_stream(sst({"only"}), {{"Data", a}, {"Dialog", dialog}})));
  ASSERT_TRUE(read) << read.error().message();
  const auto& wb = read->workbook;
  ASSERT_EQ(wb.sheet_count(), 1u);
  const auto& s = *wb.sheets[0];
  EXPECT_EQ(s.value(0, 0), Value::number(1));
  EXPECT_EQ(cell_at(s, 1, 0), nullptr);
  EXPECT_EQ(cell_at(s, 4, 0), nullptr);
  EXPECT_EQ(wb.calc.max_iterations, 32767u);
  EXPECT_EQ(wb.calc.mode, quarn_model::CalcMode::AutomaticExceptTables);
  EXPECT_EQ(wb.calc.max_change, 0.5);
  EXPECT_TRUE(wb.calc.iterative);
  const std::vector<std::string> want = {
      "Imported from a legacy 97-2003 (.xls) workbook: values, formulas, cell formatting, merged cells, column "
      "widths, row heights and defined names were read. Charts, pictures, comments and other features are not "
      "imported yet. Save as .xlsx; saving .xls is not supported.",
      "Cell comments in .xls files are not imported yet.",
      "PivotTables in .xls files are not imported yet; their values were kept.",
      "Pictures, charts and shapes in .xls files are not imported yet.",
      "Conditional formatting in .xls files is not imported yet.",
      "Data validation in .xls files is not imported yet.",
      "Hyperlinks in .xls files are not imported yet.",
      "What-if data tables are not supported; their values were kept.",
      "Some cells refer to missing shared strings and were left empty.",
      "1 cells outside the grid were skipped.",
      "Dialog sheets and unreadable sheets were skipped.",
  };
  EXPECT_EQ(read->report.warnings(), want);
}

// The FORMULA record of the older format, written by some generators into
// BIFF8 streams, is read as a FORMULA (its text result in a STRING record
// too); an older cell record with no BIFF8 layout is skipped with a warning.
TEST(XlsWorkbook, OlderFormulaRecordsAreReadAsFormulas) {
  auto older = [](std::string record) {
    put16(record, 0, 0x0406);
    return record;
  };
  const std::string plus_one = ref(0, 0) + Body().u8(0x1E).u16(1).u8(0x03).str();
  const std::string cells = number(0, 0, 0, 4) + older(formula(1, 0, 0, number_result(5), plus_one)) +
                            older(formula(2, 0, 0, typed_result(0), str_tok("ab"))) + string_rec("ab") +
                            rec(0x0003, Body().u16(3).u16(0).u16(0).u8(0).u8(0).u8(0).f64(9));
  auto read = xls::read_xls(xls_file(workbook_stream("", {{"S", cells}})));
  ASSERT_TRUE(read) << read.error().message();
  const auto& s = *read->workbook.sheets[0];
  EXPECT_EQ(formula_at(s, 1, 0), "A1+1");
  EXPECT_EQ(s.value(1, 0), Value::number(5));
  EXPECT_EQ(formula_at(s, 2, 0), "\"ab\"");
  EXPECT_EQ(s.value(2, 0), Value::text("ab"));
  EXPECT_EQ(cell_at(s, 3, 0), nullptr);
  const auto& w = read->report.warnings();
  EXPECT_NE(std::find(w.begin(), w.end(), "Some cells are stored in records of an older .xls format and were skipped."),
            w.end());
}

// The XF fields become the style of a cell: alignment, borders and fill
// with colours from the file's palette, fonts by their BIFF8 numbering,
// and named styles once each by name.
TEST(XlsWorkbook, FormatRecordsBecomeStyles) {
  using namespace quarn_model::style;
  std::string globals = font("Arial", 200) + font("Arial", 240, 10, 700) + font("Arial") + font("Arial") +
                        font("Courier", 10000);
  globals += rec(0x0092, Body().u16(2).u8(0x11).u8(0x22).u8(0x33).u8(0).u8(0x44).u8(0x55).u8(0x66).u8(0));
  const std::uint32_t left_thick_8 = 5 | 1u << 4 | 14u << 8 | 8u << 16 | 1u << 31;  // right thin, colour 0
  const std::uint32_t diag_medium_10_solid = 10u << 14 | 2u << 21 | 1u << 26;
  const std::string tail = Body()
                               .u8(0x1A)  // centred both ways, wrapped
                               .u8(135)
                               .u8(0x13)  // indent 3, shrink
                               .u8(0)
                               .u32(left_thick_8)
                               .u32(diag_medium_10_solid)
                               .u16(10 | 64u << 7)
                               .str();
  globals += xf(0, 0) + xf(1, 0, 0x0003, tail) + xf(5, 0) + xf(4, 0, 0x0001, Body().u8(0).u8(200).str());
  globals += rec(0x0293, Body().u16(0x8000).u8(0).u8(0xFF));  // Normal is XF 0
  for (std::string_view name : {"Good", "GOOD", "Normal"}) globals += rec(0x0293, Body().u16(1).str16(name));
  std::string a;
  for (std::uint16_t c = 0; c < 4; ++c) a += blank(0, c, c);
  auto read = xls::read_xls(xls_file(workbook_stream(globals, {{"S", a}})));
  ASSERT_TRUE(read) << read.error().message();
  const auto& wb = read->workbook;
  const auto& s = *wb.sheets[0];
  auto style = [&](std::uint32_t col) {
    const auto* cell = cell_at(s, 0, col);
    return cell ? wb.styles.get(cell->style) : wb.styles.get(0);
  };
  EXPECT_EQ(wb.styles.get(0).font.name, "Arial");

  const Style rich = style(1);
  EXPECT_EQ(rich.align.h, HAlign::Center);
  EXPECT_EQ(rich.align.v, VAlign::Center);
  EXPECT_EQ(rich.align.rotation, -45);
  EXPECT_EQ(rich.align.indent, 3);
  EXPECT_TRUE(rich.align.wrap);
  EXPECT_TRUE(rich.align.shrink);
  EXPECT_EQ(rich.borders.left, (BorderLine{BorderStyle::Thick, Color::rgb(0x112233)}));
  EXPECT_EQ(rich.borders.right, (BorderLine{BorderStyle::Thin, Color::automatic()}));
  EXPECT_EQ(rich.borders.top.style, BorderStyle::None);
  EXPECT_EQ(rich.borders.diag_up, (BorderLine{BorderStyle::Medium, Color::rgb(0xFF0000)}));
  EXPECT_EQ(rich.borders.diag_down.style, BorderStyle::None);
  EXPECT_EQ(rich.fill, (Fill{PatternType::Solid, Color::rgb(0xFF0000), Color::automatic()}));
  EXPECT_TRUE(rich.font.bold);
  EXPECT_EQ(rich.font.color, Color::rgb(0xFF0000));
  EXPECT_TRUE(rich.protection.hidden);

  EXPECT_EQ(style(2).font.name, "Courier");
  EXPECT_EQ(style(2).font.size, 409.0f);
  EXPECT_EQ(style(3).font.name, "Arial");  // font 4 is font 0
  EXPECT_EQ(style(3).align.rotation, 0);

  ASSERT_EQ(wb.cell_styles.size(), 1u);
  EXPECT_EQ(wb.cell_styles[0].first, "Good");
  EXPECT_TRUE(wb.cell_styles[0].second.font.bold);
}

// The automatic colours of a fill: 64, the window text, stays automatic;
// 65, the window background, is white as other readers of the format draw
// it, for the pattern and its background alike.
TEST(XlsWorkbook, AutomaticFillColours) {
  using namespace quarn_model::style;
  struct Case {
    std::uint32_t pattern, fg, bg;
    Fill fill;
  };
  const Case cases[] = {
      {2, 65, 64, {PatternType::Gray50, Color::rgb(0xFFFFFF), Color::automatic()}},
      {2, 64, 65, {PatternType::Gray50, Color::automatic(), Color::rgb(0xFFFFFF)}},
      {1, 65, 64, {PatternType::Solid, Color::rgb(0xFFFFFF), Color::automatic()}},
      {1, 10, 65, {PatternType::Solid, Color::rgb(0xFF0000), Color::automatic()}},
  };
  for (const Case& c : cases) {
    std::string globals = font("Arial", 200) + font("Arial") + font("Arial") + font("Arial");
    const std::string tail =
        Body().u8(0).u8(0).u8(0).u8(0).u32(0).u32(c.pattern << 26).u16(static_cast<std::uint16_t>(c.fg | c.bg << 7)).str();
    globals += xf(0, 0) + xf(0, 0, 0x0001, tail);
    auto read = xls::read_xls(xls_file(workbook_stream(globals, {{"S", blank(0, 0, 1)}})));
    ASSERT_TRUE(read) << read.error().message();
    const auto* cell = cell_at(*read->workbook.sheets[0], 0, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(read->workbook.styles.get(cell->style).fill, c.fill) << c.pattern << " " << c.fg << " " << c.bg;
  }
}

// Random damage to a real-looking file: every answer is a workbook or an
// IoError, never a crash or a hang.
TEST(XlsWorkbook, RandomDamageIsRefusedOrRead) {
  const std::string good = sample_book();
  std::mt19937 rng(97);
  for (int round = 0; round < 300; ++round) {
    std::string b = good;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) b[512 + rng() % (b.size() - 512)] = static_cast<char>(rng());
    auto r = xls::read_xls(b);
    if (!r) {
      EXPECT_FALSE(r.error().message().empty());
    }
  }
}

}  // namespace
}  // namespace xls_test
