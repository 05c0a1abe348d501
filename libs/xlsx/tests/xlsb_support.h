/*
 * Builds an xlsb file in memory as a string of bytes. Small helpers turn numbers and text into
 * fields, rec() frames fields into a record, and the cell, row and merge helpers return finished
 * records that can be joined with +. A test puts those strings into the fields of SheetEntry and
 * Book, and Book::package() wraps them into parts, adds the XML that links them and returns the
 * zip. Field contents are not checked on the way, so malformed input reaches the output as given.
 */
#pragma once
// Binary workbooks written record by record for tests and benchmarks, so
// that a fault can be put exactly where a test wants it.
//
//   xlsb_build::Book book;                                   // one sheet "Data"
//   book.sheets[0].data = row(0) + rk_cell(0, 0x3FF00000);
//   auto read = xlsb::read_xlsb(book.package());

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/tests/zip_support.h"

namespace quarn_xlsx::xlsb_build {

inline std::string u8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string u16(std::uint16_t v) {
  std::string o;
  testing::put16(o, v);
  return o;
}
inline std::string u32(std::uint32_t v) {
  std::string o;
  testing::put32(o, v);
  return o;
}
// Copies the bit pattern, so negative zero and a particular NaN come out exactly as passed.
inline std::string f64(double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  std::string o;
  testing::put64(o, bits);
  return o;
}

// A wide string of ASCII text (or of the given UTF-16 units).
inline std::string wstr(std::string_view ascii) {
  std::string o = u32(static_cast<std::uint32_t>(ascii.size()));
  // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. UTF-8
  // is not decoded, so each byte becomes its own unit.
  for (char c : ascii) o += u16(static_cast<std::uint16_t>(static_cast<unsigned char>(c)));
  return o;
}
// Units are not validated, so a lone surrogate can be written.
inline std::string wunits(const std::vector<std::uint16_t>& units) {
  std::string o = u32(static_cast<std::uint32_t>(units.size()));
  for (std::uint16_t u : units) o += u16(u);
  return o;
}
// A length of all ones with no units after it marks a missing string, unlike wstr(""), which
// writes a length of 0.
inline std::string null_wstr() { return u32(0xFFFFFFFFu); }

// A record header and payload.
inline std::string rec(std::uint16_t type, std::string_view payload = {}) {
  std::string o;
  // Types from 0x80 up take two bytes, low seven bits first with the high bit set: 156 becomes 9C
  // 01.
  if (type < 0x80) {
    o += u8(static_cast<std::uint8_t>(type));
  } else {
    o += u8(static_cast<std::uint8_t>((type & 0x7F) | 0x80));
    o += u8(static_cast<std::uint8_t>(type >> 7));
  }
  std::size_t size = payload.size();
  // The size goes out in groups of seven bits, lowest first, with the high bit set while more
  // follow: 300 becomes AC 02. Testing at the end of the loop gives an empty payload its single 0
  // byte.
  do {
    std::uint8_t b = static_cast<std::uint8_t>(size & 0x7F);
    size >>= 7;
    if (size != 0) b |= 0x80;
    o += u8(b);
  } while (size != 0);
  o += payload;
  return o;
}

inline std::string row(std::uint32_t r) { return rec(0, u32(r) + std::string(9, '\0') + u32(0)); }
// A cell record: column, format and flags, then the value.
inline std::string cell(std::uint16_t type, std::uint32_t col, std::string_view value) {
  return rec(type, u32(col) + u32(0) + std::string(value));
}
// Takes the raw encoded value, not a number to convert: 0x3FF00000 is 1.0, the top half of that
// double with both low flag bits clear.
inline std::string rk_cell(std::uint32_t col, std::uint32_t rk) { return cell(2, col, u32(rk)); }
inline std::string real_cell(std::uint32_t col, double v) { return cell(5, col, f64(v)); }
inline std::string text_cell(std::uint32_t col, std::string_view s) { return cell(6, col, wstr(s)); }
inline std::string sst_cell(std::uint32_t col, std::uint32_t i) { return cell(7, col, u32(i)); }
// A formula with `tokens` token bytes and no extra data.
inline std::string formula(std::uint32_t tokens) { return u16(0) + u32(tokens) + std::string(tokens, '\0') + u32(0); }
// Both rows come first, then both columns.
inline std::string merge(std::uint32_t r0, std::uint32_t r1, std::uint32_t c0, std::uint32_t c1) {
  return rec(176, u32(r0) + u32(r1) + u32(c0) + u32(c1));
}

struct SheetEntry {
  std::string name = "Data";
  std::uint32_t state = 0;
  // Not derived from the position, so two default entries share the id 1 and the name "Data".
  std::uint32_t id = 1;
  // Changes only the workbook's sheet record. package() still declares "rId<n>", so another value
  // can leave the sheet pointing at no relationship.
  std::optional<std::string> rel_id;  // none: "rId<n>", the sheet's own
  std::string kind = "worksheet";     // the relationship's kind
  // Wins over rel_id.
  bool null_rel = false;
  std::string before;  // records before the cell data (merges)
  std::string data;    // records inside the cell data
  std::string after;   // records after the cell data
  // When set, before, data and after are ignored.
  std::optional<std::string> part;  // the whole part instead
};

struct Book {
  std::vector<SheetEntry> sheets = {SheetEntry{}};
  std::string props;                            // BrtWbProp and such, after the sheet list
  // An empty list still produces a part; only an unset one, with sst_part also unset, leaves it
  // out.
  std::optional<std::vector<std::string>> sst;  // the shared texts
  std::optional<std::string> sst_part;          // the whole shared-string part instead
  std::optional<std::string> workbook_part;     // the whole workbook part instead

  static std::string sheet_part(const SheetEntry& s) {
    if (s.part) return *s.part;
    return rec(129) + s.before + rec(145) + s.data + rec(146) + s.after + rec(130);
  }

  std::string book_part() const {
    if (workbook_part) return *workbook_part;
    std::string o = rec(131) + rec(143);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const SheetEntry& s = sheets[i];
      const std::string rid = s.rel_id.value_or("rId" + std::to_string(i + 1));
      o += rec(156, u32(s.state) + u32(s.id) + (s.null_rel ? null_wstr() : wstr(rid)) + wstr(s.name));
    }
    return o + rec(144) + props + rec(132);
  }

  // Needs sst or sst_part to be set, since sst is dereferenced unchecked; package() tests this
  // before calling.
  std::string shared_part() const {
    if (sst_part) return *sst_part;
    std::string o = rec(159, u32(static_cast<std::uint32_t>(sst->size())) + u32(static_cast<std::uint32_t>(sst->size())));
    for (const std::string& t : *sst) o += rec(19, u8(0) + wstr(t));
    return o + rec(160);
  }

  std::string package() const {
    std::string types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Override PartName="/xl/workbook.bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>)"
        R"(<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>)";
    std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<testing::StoredEntry> parts;
    // The file name, content type, relationship and default id all come from the same index, so
    // the first sheet is sheet1.bin under rId1.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const SheetEntry& s = sheets[i];
      const std::string file = "sheet" + std::to_string(i + 1) + ".bin";
      types += R"(<Override PartName="/xl/worksheets/)" + file + R"(" ContentType="application/vnd.ms-excel.worksheet"/>)";
      rels += "<Relationship Id=\"rId" + std::to_string(i + 1) +
              "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + s.kind +
              "\" Target=\"worksheets/" + file + "\"/>";
      parts.push_back(testing::entry("xl/worksheets/" + file, sheet_part(s)));
    }
    if (sst || sst_part) {
      // The id "rSst" cannot clash with the numbered sheet ids.
      rels += R"(<Relationship Id="rSst" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.bin"/>)";
      parts.push_back(testing::entry("xl/sharedStrings.bin", shared_part()));
    }
    types += "</Types>";
    rels += "</Relationships>";
    parts.push_back(testing::entry("[Content_Types].xml", types));
    parts.push_back(testing::entry(
        "_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/>)"
        R"(</Relationships>)"));
    parts.push_back(testing::entry("xl/workbook.bin", book_part()));
    parts.push_back(testing::entry("xl/_rels/workbook.bin.rels", rels));
    return testing::stored_zip(parts);
  }
};

}  // namespace quarn_xlsx::xlsb_build
