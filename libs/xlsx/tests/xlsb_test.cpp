/*
 * Builds small binary XLSB parts and whole packages in memory, reads them back and compares the
 * outcome, from single record headers up to full workbooks and the import limits. Helpers such as
 * walk, meta and error_of flatten a success or a failure into one string, so one table can hold
 * accepted and refused input side by side. The workbook tests start from a default Book, change
 * some of its fields and then call package() for the bytes that read_xlsb takes, so edits must
 * come before that call. Most error texts are compared in full, so rewording a message in the
 * reader fails a test here.
 */
#include "xlsx/xlsb/xlsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/tests/xlsb_support.h"
#include "xlsx/xlsb/book.h"
#include "xlsx/xlsb/parts.h"
#include "xlsx/xlsb/records.h"

namespace xlsb_test {
namespace {

using quarn_core::CellError;
using quarn_core::Value;
using quarn_xlsx::IoError;
using quarn_xlsx::ReadReport;
using quarn_model::Visibility;
namespace xlsb = quarn_xlsx::xlsb;
using namespace quarn_xlsx::xlsb_build;

const std::string kBlocks = "Unsupported XLSB future-record and alternate-content blocks were skipped.";

// The whole part read through next() and end(): the types returned, or the
// error's message. The last record returned is taken as the part's end.
std::string walk(const std::string& part, ReadReport& report) {
  xlsb::Records rs(part);
  std::string types;
  while (true) {
    // The result has two layers: a missing outer value is an error, a missing inner one is the end
    // of the bytes. Both have to be ruled out before the type is read.
    auto r = rs.next(report);
    if (!r) return r.error().message();
    if (!*r) return types;
    if (!types.empty()) types += ",";
    types += std::to_string((*r)->type);
  }
}

std::string walk(const std::string& part) {
  ReadReport report;
  return walk(part, report);
}

std::string invalid(std::string_view m) { return "the file is not a valid spreadsheet: XLSB: " + std::string(m); }
std::string too_large(std::string_view m) { return "the file is too large: " + std::string(m); }

// A header is a type of one or two bytes and a size of up to four, seven bits to a byte with the
// lowest first; the top bit says that another byte follows. Bytes 81 01 give 1 + 1 * 128 = 129,
// and FF FF give 127 + 127 * 128 = 16383. 80 00 and 80 80 both spell 0 in two bytes and are
// refused.
TEST(XlsbRecords, HeadersAndBlocks) {
  // Types 35 and 36 open and close one kind of block, 37 and 38 the other. The first opener
  // carries exactly four bytes; the second carries a 16-bit count, which may not be 0, and four
  // bytes for each counted version.
  const std::string frt = rec(35, u32(0)), frt_end = rec(36), ac = rec(37, u16(2) + u32(0) + u32(0)), ac_end = rec(38);
  // A closer must fit the innermost open block and carry no payload: 35 followed by 38 fails. The
  // types 1, 35, 2, 37, 3, 38, 36, 4 give "1,4", since 2 and 3 lie inside blocks.
  struct Case {
    std::string part;
    std::string want;
  } cases[] = {
      {std::string("\x81\x01\x00", 3), "129"},
      {std::string("\xFF\xFF\x00", 3), "16383"},
      {std::string("\x80\x00\x00", 3), invalid("invalid two-byte record type")},
      {std::string("\x80\x80\x00", 3), invalid("invalid two-byte record type")},
      {std::string("\x80", 1), invalid("truncated record or string")},
      // Size 0 in two bytes; the largest size stops after the fourth byte.
      {std::string("\x01\x80\x00", 3), "1"},
      {std::string("\x01\xFF\xFF\xFF\xFF", 5), invalid("truncated record or string")},
      {std::string("\x01\x85", 2), invalid("truncated record or string")},
      {std::string("\x01\x05" "abc", 5), invalid("truncated record or string")},
      // Blocks are skipped with whatever they hold; they nest by kind.
      {rec(1) + frt + rec(2) + ac + rec(3) + ac_end + frt_end + rec(4), "1,4"},
      {rec(35, u32(0) + u8(0)), invalid("unexpected bytes after record payload")},
      {rec(35, u16(0)), invalid("truncated record or string")},
      {rec(37, u16(2) + u32(0) + std::string(3, '\0')), invalid("truncated record or string")},
      {rec(37, u16(2) + u32(0) + u32(0) + u8(0)), invalid("unexpected bytes after record payload")},
      {rec(37, u16(0)), invalid("empty alternate-content version list")},
      {frt + rec(1) + ac_end, invalid("mismatched extension block end")},
      {frt_end, invalid("mismatched extension block end")},
      {frt + rec(36, u8(0)), invalid("mismatched extension block end")},
      {rec(1) + frt, invalid("unterminated extension block")},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.part), c.want) << testing::PrintToString(c.part);

  std::string deep;
  for (int i = 0; i < 64; ++i) deep += frt;
  std::string closes;
  for (int i = 0; i < 64; ++i) closes += frt_end;
  ReadReport report;
  // The record under 64 levels is skipped with them. The reader must be back at level zero
  // afterwards, or record 1 would be missing and the last block misread.
  EXPECT_EQ(walk(deep + rec(7) + closes + rec(1) + frt + frt_end, report), "1");
  EXPECT_EQ(report.warnings(), std::vector<std::string>{kBlocks});
  // The 65th opener is refused, although the closers that follow would balance it.
  EXPECT_EQ(walk(deep + frt + closes + frt_end), invalid("extension blocks nested too deeply"));
}

// A part may hold 5,000,000 records, and block openers, closers and the records between them count
// too: 4,999,998 + 2 passes, one more record fails.
TEST(XlsbRecords, RecordLimitCountsSkippedRecords) {
  const std::string one = rec(1);
  std::string part;
  part.reserve(one.size() * 5'000'001);
  for (int i = 0; i < 4'999'998; ++i) part += one;
  const std::string inside = rec(35, u32(0)) + rec(36);
  // The length is enough to compare: a returned record adds "1" and a comma, except that one comma
  // is not written, so 2 * 4,999,998 - 1 = 9,999,995 characters.
  EXPECT_EQ(walk(part + inside).size(), std::string("1,").size() * 4'999'998 - 1);
  EXPECT_EQ(walk(part + inside + one), too_large("XLSB part contains too many records"));
  EXPECT_EQ(walk(part + rec(35, u32(0)) + one + one + rec(36)), too_large("XLSB part contains too many records"));
}

TEST(XlsbRecords, PartEnd) {
  ReadReport report;
  // rest stands for what follows a part's end record, where complete blocks are accepted and other
  // records are not. A nonzero trailing fails even when rest is empty, with the same message as a
  // stray record.
  const auto end_of = [&](const std::string& rest, std::size_t trailing) -> std::string {
    xlsb::Records rs(rest);
    auto r = rs.end(trailing, report);
    return r ? "ok" : r.error().message();
  };
  EXPECT_EQ(end_of("", 0), "ok");
  EXPECT_EQ(end_of("", 1), invalid("records after part end"));
  EXPECT_EQ(end_of(rec(35, u32(0)) + rec(36), 0), "ok");
  EXPECT_EQ(end_of(rec(35, u32(0)), 0), invalid("unterminated extension block"));
  EXPECT_EQ(end_of(rec(5), 0), invalid("records after part end"));
}

// A string is a 32-bit length and that many 16-bit units, returned as UTF-8. The limit is
// inclusive: with a limit of 31, 31 letters pass and 32 fail.
TEST(XlsbRecords, WideStrings) {
  const auto read = [](const std::string& payload, std::uint32_t limit, bool nullable) -> std::string {
    xlsb::Bytes b(payload);
    auto s = b.string(limit, nullable);
    if (!s) return s.error().message();
    return *s ? "[" + **s + "]" : "null";
  };
  EXPECT_EQ(read(null_wstr(), 31, true), "null");
  // Where null is not allowed, its marker is taken as a length and fails the limit, so there is no
  // separate error for it.
  EXPECT_EQ(read(null_wstr(), 31, false), too_large("XLSB string length exceeds its limit"));
  EXPECT_EQ(read(wstr(""), 31, false), "[]");
  EXPECT_EQ(read(wstr(std::string(31, 'a')), 31, false), "[" + std::string(31, 'a') + "]");
  EXPECT_EQ(read(wstr(std::string(32, 'a')), 31, false), too_large("XLSB string length exceeds its limit"));
  // Surrogates must come as a high and low pair. Refused here are a high one before a plain
  // letter, a low one alone and a high one at the end.
  EXPECT_EQ(read(wunits({0xD800, 0x0041}), 31, false), invalid("invalid UTF-16 string"));
  EXPECT_EQ(read(wunits({0xDC00}), 31, false), invalid("invalid UTF-16 string"));
  EXPECT_EQ(read(wunits({0xD800}), 31, false), invalid("invalid UTF-16 string"));
  EXPECT_EQ(read(wunits({0xD83D, 0xDE00, 0x00E9}), 31, false), "[\xF0\x9F\x98\x80\xC3\xA9]");
  EXPECT_EQ(read(u32(3) + u16('a'), 31, false), invalid("truncated record or string"));
  EXPECT_EQ(read(u16(3), 31, false), invalid("truncated record or string"));
}

// The leading byte is a set of flags: 1 for formatting runs, 2 for a phonetic block, 3 for both,
// with the formatting runs first. The base text alone is returned, but the counts and sizes of
// what is passed over are still checked.
TEST(XlsbRecords, RichStrings) {
  const auto read = [](const std::string& payload) -> std::string {
    xlsb::Bytes b(payload);
    auto s = xlsb::rich_string(b);
    if (!s) return s.error().message();
    // Unread bytes would add "+left" and fail the comparison, so an accepted case also shows that
    // the whole payload was consumed.
    return *s + (b.left() == 0 ? "" : "+left");
  };
  EXPECT_EQ(read(u8(0) + wstr("plain")), "plain");
  EXPECT_EQ(read(u8(1) + wstr("runs") + u32(2) + std::string(8, '\0')), "runs");
  EXPECT_EQ(read(u8(1) + wstr("runs") + u32(2) + std::string(7, '\0')), invalid("truncated record or string"));
  // No run bytes follow the count, yet the error is about the count and not about truncation: the
  // cap is checked before the runs are read.
  EXPECT_EQ(read(u8(1) + wstr("x") + u32(32768)), invalid("too many rich-text runs"));
  // A phonetic run is three 16-bit positions; the phonetic block takes the
  // rest of the record, whatever follows its runs.
  EXPECT_EQ(read(u8(2) + wstr("kana") + wstr("ph") + u32(1) + std::string(6, '\0')), "kana");
  EXPECT_EQ(read(u8(2) + wstr("kana") + wstr("ph") + u32(3) + std::string(18, '\0')), "kana");
  EXPECT_EQ(read(u8(3) + wstr("both") + u32(1) + u32(0) + wstr("ph") + u32(2) + std::string(12, '\0')), "both");
  // The one run takes six of the 14 bytes, and the other eight are consumed without an error.
  EXPECT_EQ(read(u8(2) + wstr("kana") + wstr("ph") + u32(1) + std::string(14, '\0')), "kana");
  EXPECT_EQ(read(u8(2) + wstr("kana") + wstr("ph") + u32(1) + std::string(5, '\0')),
            invalid("truncated record or string"));
  EXPECT_EQ(read(u8(2) + wstr("x") + wstr("") + u32(32768)), invalid("too many phonetic runs"));
}

// ---- package metadata -------------------------------------------------------

std::string meta(const std::string& xml, std::string_view root = "Types",
                 std::string_view ns = xlsb::kContentTypesNs) {
  // The root's name and namespace are requirements, not filters: a document whose root lacks
  // either fails. The defaults are those of the content-types part.
  auto r = xlsb::metadata(xml, root, ns);
  if (!r) return r.error().message();
  std::string out;
  for (const xlsb::Entry& e : *r) {
    out += e.name + "(";
    for (const auto& [k, v] : e.attrs) out += k + "=" + v + ";";
    out += ")";
  }
  return out;
}

// The children of the root become entries, deeper elements do not. In the first case the reference
// is decoded, the tab in the value becomes a space, and both the prefixed attribute and the D
// inside O are left out.
TEST(XlsbMetadata, StrictReading) {
  const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/package/2006/content-types")";
  EXPECT_EQ(meta("<Types" + ns + "><Default Extension=\"a&amp;b\tc\" x:y=\"1\" xmlns:x=\"u\"/><O><D/></O></Types>"),
            "Default(Extension=a&b c;)O()");
  // Elements are matched by namespace, not by prefix: p:A is in the metadata namespace and is
  // kept, while the bare B has no namespace and is left out.
  EXPECT_EQ(meta("<p:Types xmlns:p=\"http://schemas.openxmlformats.org/package/2006/content-types\"><p:A/><B/></p:Types>"),
            "A()");
  EXPECT_EQ(meta("<Types><A/></Types>"), invalid("invalid package metadata root"));
  EXPECT_EQ(meta("<Other" + ns + "/>"), invalid("invalid package metadata root"));
  EXPECT_EQ(meta("<Types" + ns + "/><Types" + ns + "/>"), invalid("invalid package metadata root"));
  EXPECT_EQ(meta("<!DOCTYPE Types><Types" + ns + "/>"), invalid("DOCTYPE in package metadata is unsupported"));
  EXPECT_EQ(meta("<Types" + ns + "/>junk"), invalid("text outside package metadata"));
  EXPECT_EQ(meta("<?xml version=\"1.0\"?>\n<Types" + ns + "/>\n  <!-- c -->"), "");
  EXPECT_EQ(meta("<Types" + ns + ">"), invalid("incomplete package metadata"));
  EXPECT_EQ(meta(""), invalid("incomplete package metadata"));
  EXPECT_EQ(meta("<Types" + ns + "/></Types>"), invalid("unexpected metadata end"));
  EXPECT_EQ(meta("<Types" + ns + "><A></B></Types>").rfind("the file contains invalid XML: ", 0), 0u);
  EXPECT_EQ(meta("<Types" + ns + "><A b=\"&unknown;\"/></Types>").rfind("the file contains invalid XML: ", 0), 0u);

  std::string deep = "<Types" + ns + ">";
  // The root counts towards the depth limit of 256: 1 + 255 passes, and one level more fails.
  for (int i = 0; i < 255; ++i) deep += "<a>";
  std::string closes;
  for (int i = 0; i < 255; ++i) closes += "</a>";
  EXPECT_EQ(meta(deep + closes + "</Types>"), "a()");
  EXPECT_EQ(meta(deep + "<a>" + "</a>" + closes + "</Types>"), invalid("package metadata is nested too deeply"));
}

// An Override is matched by part name and a Default by extension, both without regard to case; the
// slash in front of PartName does not hinder the match.
TEST(XlsbMetadata, ContentTypesAndRelationships) {
  std::vector<xlsb::Entry> types = {
      {"Override", {{"PartName", "/XL/Book.BIN"}, {"ContentType", "application/vnd.ms-excel.main"}}},
      {"Default", {{"Extension", "BIN"}, {"ContentType", "application/vnd.ms-excel.worksheet"}}},
  };
  EXPECT_TRUE(xlsb::check_type(types, "xl/book.bin", "application/vnd.ms-excel.main"));
  EXPECT_TRUE(xlsb::check_type(types, "xl/worksheets/s.bin", "application/vnd.ms-excel.worksheet"));
  // The Default for this extension would allow the worksheet type, but the Override that names the
  // part decides, so the check fails.
  EXPECT_EQ(xlsb::check_type(types, "xl/book.bin", "application/vnd.ms-excel.worksheet").error().message(),
            invalid("wrong or missing content type for xl/book.bin"));
  EXPECT_FALSE(xlsb::check_type(types, "xl/s.xml", "application/vnd.ms-excel.worksheet"));

  const auto rels_of = [](const std::string& xml) -> std::string {
    const std::string zip = quarn_xlsx::testing::stored_zip({quarn_xlsx::testing::entry("xl/_rels/workbook.bin.rels", xml)});
    auto pkg = quarn_xlsx::Package::open(zip);
    auto rels = xlsb::relationships(*pkg, "xl/workbook.bin");
    if (!rels) return rels.error().message();
    std::string out;
    for (const auto& r : *rels) out += r.id + "|" + r.kind + "|" + r.target + (r.external ? "|ext" : "") + ";";
    return out;
  };
  const std::string head = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // The kind is what follows this prefix or its purl.oclc.org counterpart. Types under neither are
  // kept with "unsupported:" in front rather than refused.
  const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Targets resolve against the folder of the source part: sheets/s.bin becomes xl/sheets/s.bin,
  // /x.bin counts from the package root, and ../v climbs out of xl to v. An External target stays
  // as written. The mode is case-sensitive, so "external" is handled as an internal target.
  EXPECT_EQ(rels_of(head + "<Relationship Id=\"a\" Type=\"" + office + "worksheet\" Target=\"sheets/s.bin\"/>" +
                    "<Relationship Id=\"b\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings\" Target=\"/x.bin\"/>" +
                    "<Relationship Id=\"c\" Type=\"urn:other\" Target=\"u\" TargetMode=\"External\"/>" +
                    "<Relationship Id=\"d\" Type=\"" + office + "hyperlink\" Target=\"../v\" TargetMode=\"external\"/>" +
                    "<Other Id=\"a\"/></Relationships>"),
            "a|worksheet|xl/sheets/s.bin;b|sharedStrings|x.bin;c|unsupported:urn:other|u|ext;d|hyperlink|v;");
  EXPECT_EQ(rels_of(head + "<Relationship Type=\"t\" Target=\"u\"/></Relationships>"), invalid("relationship has no ID"));
  EXPECT_EQ(rels_of(head + "<Relationship Id=\"a\" Type=\"t\" Target=\"u\"/><Relationship Id=\"a\" Type=\"t\" Target=\"u\"/></Relationships>"),
            invalid("duplicate relationship ID"));
  EXPECT_EQ(rels_of(head + "<Relationship Id=\"a\" Target=\"u\"/></Relationships>"), invalid("relationship has no type"));
  EXPECT_EQ(rels_of(head + "<Relationship Id=\"a\" Type=\"t\"/></Relationships>"), invalid("relationship has no target"));
  EXPECT_EQ(rels_of("<Relationships><Relationship Id=\"a\" Type=\"t\" Target=\"u\"/></Relationships>"),
            invalid("invalid package metadata root"));

  const std::string plain = quarn_xlsx::testing::stored_zip({quarn_xlsx::testing::entry("a.txt", "x")});
  auto pkg = quarn_xlsx::Package::open(plain);
  EXPECT_EQ(xlsb::relationships(*pkg, "").error().message(), invalid("missing relationships for "));
  EXPECT_EQ(xlsb::content_types(*pkg).error().message(), invalid("missing content types"));
  EXPECT_EQ(xlsb::required(*pkg, "xl/b.bin").error().message(), invalid("missing part xl/b.bin"));
}

// ---- whole workbooks ----------------------------------------------------------

std::string error_of(const Book& book) {
  auto r = xlsb::read_xlsb(book.package());
  return r ? "ok" : r.error().message();
}

TEST(XlsbRead, SharedStringsWithPhoneticRuns) {
  // Shared strings carrying readings (three runs of three 16-bit positions
  // each) open with every row.
  Book book;
  // A count of 3 and nine 16-bit values, 18 bytes after the count. A reader that took eight bytes
  // for a run would want 24 and refuse the file as truncated.
  const std::string phonetic = u32(3) + u16(0) + u16(0) + u16(1) + u16(1) + u16(1) + u16(1) + u16(2) + u16(2) +
                               u16(1);
  std::string sst = rec(159, u32(18) + u32(18));
  for (int i = 0; i < 18; ++i) sst += rec(19, u8(2) + wstr("t" + std::to_string(i)) + wstr("ph") + phonetic);
  book.sst_part = sst + rec(160);
  for (std::uint32_t r = 0; r < 18; ++r) book.sheets[0].data += row(r) + sst_cell(0, r);
  auto r = xlsb::read_xlsb(book.package());
  ASSERT_TRUE(r) << r.error().message();
  const auto& sheet = *r->workbook.sheet(0);
  for (std::uint32_t row = 0; row < 18; ++row) {
    const auto* c = sheet.cells.get(row, 0);
    ASSERT_NE(c, nullptr) << row;
    EXPECT_EQ(c->value, Value::text("t" + std::to_string(row)));
  }
}

TEST(XlsbRead, CellValues) {
  Book book;
  book.sst = std::vector<std::string>{"shared", "second"};
  SheetEntry& s = book.sheets[0];
  // merge takes first row, last row, first column, last column. The second range ends before it
  // starts and is skipped; the type 12 record is passed over, here and again between cells.
  s.before = merge(0, 1, 0, 1) + merge(5, 4, 0, 0) + rec(12, "anything");
  // The two low bits of an RK number are flags: 1 divides by 100, 2 marks a signed integer in the
  // upper 30 bits, which otherwise are the top bits of a double. 0x192 is 402, so 402 >> 2 = 100
  // with flag 2; 0x193 adds the division and gives 1; 0xFFFFFFFE gives -1. Types 8 to 11 hold a
  // saved result followed by formula tokens, of which 16384 bytes are still accepted.
  s.data = row(0) + rk_cell(0, 0x3FF00000) + rk_cell(1, 0x3FF00001) + rk_cell(2, 0x192) + rk_cell(3, 0x193) +
           rk_cell(4, 0xFFFFFFFE) + cell(1, 5, "") + real_cell(6, 2.5) +  //
           row(2) + cell(3, 0, u8(0x07)) + cell(3, 1, u8(0x2B)) + cell(4, 2, u8(1)) + text_cell(3, "text") +
           sst_cell(4, 1) + cell(62, 5, u8(1) + wstr("rich") + u32(1) + u32(0)) + rec(12, "x") +  //
           row(7) + cell(8, 0, wstr("fs") + formula(16384)) + cell(9, 1, f64(3) + formula(1)) +
           cell(10, 2, u8(0) + formula(2)) + cell(11, 3, u8(0x2A) + formula(3));
  // Ranges are collected on both sides of the cell data. The last one reaches column 16384, one
  // past the last index 16383, and is skipped.
  s.after = merge(3, 3, 2, 4) + merge(0, 0, 0, 16384);
  book.props = rec(153, u32(1) + u32(0) + wstr("ThisWorkbook"));
  auto r = xlsb::read_xlsb(book.package());
  ASSERT_TRUE(r) << r.error().message();
  const auto& wb = r->workbook;
  ASSERT_EQ(wb.sheet_count(), 1u);
  EXPECT_EQ(wb.date_system, quarn_core::DateSystem::D1904);
  const auto& sheet = *wb.sheet(0);
  EXPECT_EQ(sheet.name, "Data");
  // Through this helper an absent cell looks like an empty one, so the blank record at column 5 is
  // checked by pointer below: it must leave no cell behind.
  const auto at = [&](std::uint32_t row, std::uint32_t col) -> Value {
    const auto* c = sheet.cells.get(row, col);
    return c ? c->value : Value();
  };
  EXPECT_EQ(at(0, 0), Value::number(1));
  EXPECT_EQ(at(0, 1), Value::number(0.01));
  EXPECT_EQ(at(0, 2), Value::number(100));
  EXPECT_EQ(at(0, 3), Value::number(1));
  EXPECT_EQ(at(0, 4), Value::number(-1));
  EXPECT_EQ(sheet.cells.get(0, 5), nullptr);
  EXPECT_EQ(at(0, 6), Value::number(2.5));
  EXPECT_EQ(at(2, 0), Value::error(CellError::Div0));
  EXPECT_EQ(at(2, 1), Value::error(CellError::GettingData));
  EXPECT_EQ(at(2, 2), Value::boolean(true));
  EXPECT_EQ(at(2, 3), Value::text("text"));
  EXPECT_EQ(at(2, 4), Value::text("second"));
  EXPECT_EQ(at(2, 5), Value::text("rich"));
  EXPECT_EQ(at(7, 0), Value::text("fs"));
  EXPECT_EQ(at(7, 1), Value::number(3));
  EXPECT_EQ(at(7, 2), Value::boolean(false));
  EXPECT_EQ(at(7, 3), Value::error(CellError::NA));
  for (std::uint32_t c = 0; c < 4; ++c) {
    ASSERT_NE(sheet.cells.get(7, c), nullptr);
    EXPECT_FALSE(sheet.cells.get(7, c)->formula);
  }
  ASSERT_EQ(sheet.merges.size(), 2u);
  EXPECT_EQ(sheet.merges[0], (quarn_core::RangeRef{{0, 0}, {1, 1}}));
  EXPECT_EQ(sheet.merges[1], (quarn_core::RangeRef{{3, 2}, {3, 4}}));
  // The data-only notice comes first, and two skipped ranges share one warning. The whole list is
  // compared, so a warning about the ignored type 12 records would fail the test.
  const std::vector<std::string> warnings = {
      "XLSB data-only import: formulas become their saved results and will not recalculate. Formatting, charts, "
      "images, macros and other features are not imported; dates, currency and percentages may display as "
      "numbers. Save a new .xlsx file; XLSB saving is not supported.",
      "Invalid XLSB merged ranges were skipped."};
  EXPECT_EQ(r->report.warnings(), warnings);
}

TEST(XlsbRead, SheetList) {
  // A module sheet, a chart sheet, a very hidden and a visible worksheet:
  // the visible one is active although it is not first.
  Book book;
  book.sheets = {SheetEntry{}, SheetEntry{}, SheetEntry{}, SheetEntry{}};
  book.sheets[0].name = "Module1";
  // With state 2, a null relationship is taken for a module sheet and skipped. The same null on a
  // sheet left at its default state is refused in Refusals.
  book.sheets[0].state = 2;
  book.sheets[0].null_rel = true;
  book.sheets[1].name = "Chart1";
  book.sheets[1].kind = "chartsheet";
  book.sheets[1].id = 2;
  book.sheets[2].name = "Hidden";
  book.sheets[2].state = 2;
  book.sheets[2].id = 65535;
  book.sheets[3].name = "Shown";
  book.sheets[3].id = 4;
  auto r = xlsb::read_xlsb(book.package());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->workbook.sheet_count(), 2u);
  EXPECT_EQ(r->workbook.sheet(0)->name, "Hidden");
  EXPECT_EQ(r->workbook.sheet(0)->visibility, Visibility::VeryHidden);
  // The index counts imported sheets: "Shown" is fourth in the file but second, index 1, once the
  // module and the chart are dropped.
  EXPECT_EQ(r->workbook.active_sheet(), 1u);
  EXPECT_EQ(r->report.warnings().at(1), "XLSB module sheets were skipped.");
  EXPECT_EQ(r->report.warnings().at(2), "XLSB non-worksheet sheets were skipped.");

  // Only a chart sheet: nothing to import.
  Book charts;
  charts.sheets[0].kind = "chartsheet";
  EXPECT_EQ(error_of(charts), invalid("no supported worksheets"));
  // All hidden: the first becomes active.
  Book hidden;
  hidden.sheets[0].state = 1;
  EXPECT_EQ(xlsb::read_xlsb(hidden.package())->workbook.active_sheet(), 0u);

  // A name another sheet has is renamed with a warning rather than refusing
  // the file; "History" and apostrophes at the ends are kept.
  Book renamed;
  renamed.sheets = {SheetEntry{}, SheetEntry{}, SheetEntry{}};
  // Differs from the default name of the first sheet, "Data", in case alone, which is enough to
  // clash.
  renamed.sheets[1].name = "DATA";
  renamed.sheets[2].name = "'History'";
  auto named = xlsb::read_xlsb(renamed.package());
  ASSERT_TRUE(named) << named.error().message();
  ASSERT_EQ(named->workbook.sheet_count(), 3u);
  EXPECT_EQ(named->workbook.sheet(1)->name, "DATA (2)");
  EXPECT_EQ(named->workbook.sheet(2)->name, "'History'");
  const auto& w = named->report.warnings();
  EXPECT_EQ(std::count(w.begin(), w.end(), "Some XLSB sheet names were shortened or renamed to valid, unique XLSX sheet names."), 1);
}

// Many cases sit just past a limit: row 1,048,576 and column 16384 are one beyond the last
// zero-based index, and 17 row spans of eight bytes make the 136 bytes. In the last case the size
// bytes FF FF FF 7F claim 2^28 - 1 = 268,435,455 bytes where three remain, so a size must be held
// against the rest of the part before it is used.
TEST(XlsbRead, Refusals) {
  // The field edited decides how much is replaced: part and workbook_part stand for a whole part
  // with its begin and end records, while data, before and after go inside or around the cell data
  // of an otherwise normal sheet.
  struct Case {
    const char* what;
    void (*edit)(Book&);
    std::string want;
  } cases[] = {
      {"null rel", [](Book& b) { b.sheets[0].null_rel = true; }, invalid("worksheet relationship is null")},
      {"missing rel", [](Book& b) { b.sheets[0].rel_id = "rId9"; }, invalid("worksheet relationship is missing")},
      {"odd kind", [](Book& b) { b.sheets[0].kind = "image"; }, invalid("unknown sheet relationship type")},
      {"state", [](Book& b) { b.sheets[0].state = 3; }, invalid("invalid sheet visibility")},
      {"id 0", [](Book& b) { b.sheets[0].id = 0; }, invalid("invalid worksheet ID")},
      {"id big", [](Book& b) { b.sheets[0].id = 65536; }, invalid("invalid worksheet ID")},
      {"long name", [](Book& b) { b.sheets[0].name = std::string(32, 'n'); }, too_large("XLSB string length exceeds its limit")},
      {"begin", [](Book& b) { b.workbook_part = rec(131, "x") + rec(132); }, invalid("missing part begin record")},
      {"no end", [](Book& b) { b.workbook_part = rec(131) + rec(143) + rec(144); }, invalid("missing workbook end record")},
      {"two lists", [](Book& b) { b.workbook_part = rec(131) + rec(143) + rec(144) + rec(143); }, invalid("duplicate worksheet list")},
      {"list end", [](Book& b) { b.workbook_part = rec(131) + rec(144); }, invalid("unexpected worksheet list end")},
      {"outside", [](Book& b) { b.workbook_part = rec(131) + rec(156); }, invalid("worksheet outside the worksheet list")},
      {"open list", [](Book& b) { b.workbook_part = rec(131) + rec(143) + rec(132); }, invalid("incomplete worksheet list")},
      {"after end", [](Book& b) { b.workbook_part = rec(131) + rec(143) + rec(144) + rec(132) + rec(1); }, invalid("records after part end")},
      {"sst counts", [](Book& b) { b.sst_part = rec(159, u32(5) + u32(6)) + rec(160); }, too_large("invalid or oversized shared-string count")},
      {"sst huge", [](Book& b) { b.sst_part = rec(159, u32(2'000'000) + u32(1'000'001)) + rec(160); }, too_large("invalid or oversized shared-string count")},
      {"sst few", [](Book& b) { b.sst_part = rec(159, u32(3) + u32(3)) + rec(19, u8(0) + wstr("a")) + rec(19, u8(0) + wstr("b")) + rec(160); },
       invalid("shared-string count does not match records")},
      {"sst many", [](Book& b) { b.sst_part = rec(159, u32(1) + u32(1)) + rec(19, u8(0) + wstr("a")) + rec(19, u8(0) + wstr("b")) + rec(160); },
       invalid("too many shared-string items")},
      {"sst other", [](Book& b) { b.sst_part = rec(159, u32(0) + u32(0)) + rec(1) + rec(160); }, invalid("unexpected shared-string record")},
      {"sst begin", [](Book& b) { b.sst_part = rec(160); }, invalid("missing shared-string begin record")},
      {"sst end", [](Book& b) { b.sst_part = rec(159, u32(0) + u32(0)); }, invalid("missing shared-string end record")},
      {"no sst", [](Book& b) { b.sheets[0].data = row(0) + sst_cell(0, 0); }, invalid("shared-string index is out of bounds")},
      {"sheet begin", [](Book& b) { b.sheets[0].part = rec(145) + rec(146) + rec(130); }, invalid("missing part begin record")},
      {"sheet end", [](Book& b) { b.sheets[0].part = rec(129) + rec(145) + rec(146); }, invalid("missing worksheet end record")},
      {"no data", [](Book& b) { b.sheets[0].part = rec(129) + rec(130); }, invalid("incomplete worksheet data")},
      {"open data", [](Book& b) { b.sheets[0].part = rec(129) + rec(145) + rec(130); }, invalid("incomplete worksheet data")},
      {"two data", [](Book& b) { b.sheets[0].after = rec(145); }, invalid("duplicate worksheet data")},
      {"data end", [](Book& b) { b.sheets[0].before = rec(146); }, invalid("unexpected worksheet data end")},
      {"merge in data", [](Book& b) { b.sheets[0].data = merge(0, 0, 0, 1); }, invalid("merge inside worksheet data")},
      {"row outside", [](Book& b) { b.sheets[0].before = row(0); }, invalid("row outside worksheet data")},
      {"rows 3 3", [](Book& b) { b.sheets[0].data = row(3) + row(3); }, invalid("row is out of bounds or unordered")},
      {"row past", [](Book& b) { b.sheets[0].data = row(1'048'576); }, invalid("row is out of bounds or unordered")},
      {"spans", [](Book& b) { b.sheets[0].data = rec(0, u32(0) + std::string(9, '\0') + u32(17) + std::string(136, '\0')); },
       invalid("too many row spans")},
      {"cell outside", [](Book& b) { b.sheets[0].after = rk_cell(0, 2); }, invalid("cell outside worksheet data")},
      {"cell first", [](Book& b) { b.sheets[0].data = rk_cell(0, 2); }, invalid("cell before row header")},
      {"blank order", [](Book& b) { b.sheets[0].data = row(0) + cell(1, 4, "") + rk_cell(4, 2); },
       invalid("column is out of bounds or unordered")},
      {"col past", [](Book& b) { b.sheets[0].data = row(0) + rk_cell(16384, 2); }, invalid("column is out of bounds or unordered")},
      {"err code", [](Book& b) { b.sheets[0].data = row(0) + cell(3, 0, u8(1)); }, invalid("unknown cell error code")},
      {"bool", [](Book& b) { b.sheets[0].data = row(0) + cell(4, 0, u8(2)); }, invalid("invalid boolean value")},
      {"nan", [](Book& b) { b.sheets[0].data = row(0) + real_cell(0, std::numeric_limits<double>::quiet_NaN()); },
       invalid("nonfinite numeric value")},
      {"rk inf", [](Book& b) { b.sheets[0].data = row(0) + rk_cell(0, 0x7FF00000); }, invalid("nonfinite RK number")},
      {"tokens", [](Book& b) { b.sheets[0].data = row(0) + cell(9, 0, f64(1) + formula(16385)); }, invalid("invalid formula token length")},
      {"no tokens", [](Book& b) { b.sheets[0].data = row(0) + cell(9, 0, f64(1) + formula(0)); }, invalid("invalid formula token length")},
      {"left over", [](Book& b) { b.sheets[0].data = row(0) + cell(5, 0, f64(1) + "x"); }, invalid("unexpected bytes after record payload")},
      {"short", [](Book& b) { b.sheets[0].data = row(0) + cell(5, 0, "1234"); }, invalid("truncated record or string")},
      // A record that claims far more bytes than the part holds.
      {"huge length", [](Book& b) { b.sheets[0].data = std::string("\x02\xFF\xFF\xFF\x7F", 5) + "abc"; },
       invalid("truncated record or string")},
  };
  for (const Case& c : cases) {
    Book book;
    c.edit(book);
    EXPECT_EQ(error_of(book), c.want) << c.what;
  }
}

TEST(XlsbRead, PackageRefusals) {
  using quarn_xlsx::testing::entry;
  using quarn_xlsx::testing::stored_zip;
  const std::string good = Book{}.package();
  auto pkg = quarn_xlsx::Package::open(good);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(xlsb::read_xlsb("PK\x03\x04 not a zip").error().kind(), IoError::Kind::Zip);
  // Two officeDocument relationships.
  const std::string office =
      R"(<Relationship Id="rId%" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/>)";
  // The archive holds no workbook part. Two relationships or an external one are thus seen to be
  // refused before the part is looked up, and the last case shows the lookup itself failing.
  const auto with_rels = [&](std::string rels) {
    return stored_zip({entry("[Content_Types].xml", *pkg->read_limited("[Content_Types].xml", 1 << 20).value()),
                       entry("_rels/.rels", rels)});
  };
  const std::string head = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  std::string two = head + office + office + "</Relationships>";
  // Each replace fills the first % still left, so the entries get different IDs and are not
  // refused as duplicates instead.
  two.replace(two.find('%'), 1, "1");
  two.replace(two.find('%'), 1, "2");
  EXPECT_EQ(xlsb::read_xlsb(with_rels(two)).error().message(), invalid("expected one workbook relationship"));
  std::string ext = head + office + "</Relationships>";
  ext.replace(ext.find('%'), 1, "1");
  ext.insert(ext.find("/>"), " TargetMode=\"External\"");
  EXPECT_EQ(xlsb::read_xlsb(with_rels(ext)).error().message(), invalid("external workbook relationship"));
  std::string missing = head + office + "</Relationships>";
  missing.replace(missing.find('%'), 1, "1");
  EXPECT_EQ(xlsb::read_xlsb(with_rels(missing)).error().message(), invalid("missing part xl/workbook.bin"));
}

TEST(XlsbRead, ImportLimits) {
  // A million cells read; one more anywhere fails. Blank cells are free.
  Book book;
  std::string data;
  // Built once by a lambda called on the spot, then reused for 1000 rows: 1000 * 1000 = 1,000,000
  // cells, exactly the limit.
  const std::string one_row_cells = [] {
    std::string s;
    for (std::uint32_t c = 0; c < 1000; ++c) s += rk_cell(c, 0x3FF00000);
    return s;
  }();
  data.reserve(1001 * (one_row_cells.size() + 20));
  for (std::uint32_t r = 0; r < 1000; ++r) data += row(r) + one_row_cells;
  // The blank in row 1000 comes after the millionth cell and must not count.
  book.sheets[0].data = data + row(1000) + cell(1, 0, "");
  auto r = xlsb::read_xlsb(book.package());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->workbook.sheet(0)->cells.len(), 1'000'000u);
  book.sheets[0].data = data + row(1000) + rk_cell(0, 0);
  EXPECT_EQ(error_of(book), too_large("XLSB exceeds 1 million imported cells"));

  // 64 MiB of text over the whole workbook: the shared strings and the
  // cells count against one budget.
  ReadReport report;
  xlsb::ImportCounts counts;
  // 64 MiB less six bytes: "shared" is six bytes long and fills the budget exactly. The same
  // counts object goes into the later calls, so what one part used stays used for the next.
  counts.text_bytes = 67'108'864 - 6;
  auto texts = xlsb::shared_strings(rec(159, u32(1) + u32(1)) + rec(19, u8(0) + wstr("shared")) + rec(160), counts, report);
  ASSERT_TRUE(texts) << texts.error().message();
  const std::string sheet_part = rec(129) + rec(145) + row(0) + sst_cell(0, 0) + text_cell(1, "") + rec(146) + rec(130);
  // With the budget full, a reference to a shared string and an empty text still pass: shared text
  // is charged when the table is read, not again by a cell.
  EXPECT_TRUE(xlsb::worksheet(sheet_part, "S", *texts, counts, report));
  const std::string more = rec(129) + rec(145) + row(0) + text_cell(1, "x") + rec(146) + rec(130);
  EXPECT_EQ(xlsb::worksheet(more, "S", *texts, counts, report).error().message(), too_large("XLSB decoded text exceeds 64 MiB"));
  // One byte less room than before: six bytes do not fit into five.
  counts.text_bytes = 67'108'864 - 5;
  EXPECT_EQ(xlsb::shared_strings(rec(159, u32(1) + u32(1)) + rec(19, u8(0) + wstr("shared")) + rec(160), counts, report)
                .error()
                .message(),
            too_large("XLSB decoded text exceeds 64 MiB"));

  // 100,000 merges in a sheet; invalid ones do not count.
  Book merges;
  std::string ranges;
  for (std::uint32_t i = 0; i < 100'000; ++i) ranges += merge(i, i, 0, 1);
  merges.sheets[0].before = ranges + merge(2, 1, 0, 0);
  EXPECT_EQ(error_of(merges), "ok");
  // One more valid range, this time after the cell data: both sides share one count.
  merges.sheets[0].after = merge(0, 0, 5, 6);
  EXPECT_EQ(error_of(merges), too_large("XLSB exceeds 100000 merges"));

  // 1,024 sheet entries at most, whatever their kind.
  Book many;
  std::string list;
  // An entry is state, ID, relationship ID and name. The entries all point at the same
  // relationship, and the error is still the one about their number.
  for (int i = 0; i < 1025; ++i) list += rec(156, u32(0) + u32(1) + wstr("rId1") + wstr("S" + std::to_string(i)));
  many.workbook_part = rec(131) + rec(143) + list + rec(144) + rec(132);
  EXPECT_EQ(error_of(many), too_large("XLSB exceeds 1024 sheets"));
}

}  // namespace
}  // namespace xlsb_test
