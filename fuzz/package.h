#pragma once
// Small OOXML packages around fuzzed parts: a one-sheet workbook whose
// worksheet (or a part it names) is the part under test, zipped by the
// project's own writer, so that a part reader is reached through the
// package reader as a file reaches it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/package.h"

namespace quarn_fuzz {

inline constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A relationships part: each entry is (type's last segment, target), with
// ids rId1, rId2, ... in order.
inline std::string rels_part(const std::vector<std::pair<std::string_view, std::string_view>>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < rels.size(); ++i)
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}{}\" Target=\"{}\"/>", i + 1, kRelTypes, rels[i].first,
                       rels[i].second);
  return out + "</Relationships>";
}

// A package of one sheet, "xl/worksheets/sheet1.xml": the workbook part's
// relationships after the sheet's are `workbook_rels` (rId2 on),
// `workbook_extra` follows its <sheets>, and `parts` are added as given.
inline std::optional<std::string> one_sheet_package(
    std::string_view sheet_xml, std::vector<std::pair<std::string_view, std::string_view>> workbook_rels,
    std::string_view workbook_extra, const std::vector<std::pair<std::string, std::string>>& parts) {
  auto out = quarn_xlsx::ZipOut::create(1);
  if (!out) return std::nullopt;
  workbook_rels.insert(workbook_rels.begin(), {"worksheet", "worksheets/sheet1.xml"});
  std::vector<std::pair<std::string, std::string>> all = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", rels_part({{"officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml",
       fmt::format("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"{}\">"
                   "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>{}</workbook>",
                   kRelTypes.substr(0, kRelTypes.size() - 1), workbook_extra)},
      {"xl/_rels/workbook.xml.rels", rels_part(workbook_rels)},
      {"xl/worksheets/sheet1.xml", std::string(sheet_xml)},
  };
  all.insert(all.end(), parts.begin(), parts.end());
  for (auto& [name, bytes] : all)
    if (!out->add(name, bytes)) return std::nullopt;
  auto bytes = out->finish();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A worksheet with a small table (a header row and three rows of text and
// numbers) in A1:C4 and `extra` after its sheetData.
inline std::string table_sheet(std::string_view extra) {
  return fmt::format(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"{}\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Region</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>Item</t>"
      "</is></c><c r=\"C1\" t=\"inlineStr\"><is><t>Sales</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>East</t></is></c><c r=\"B2\" t=\"inlineStr\"><is><t>Pen</t>"
      "</is></c><c r=\"C2\"><v>10</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>West</t></is></c><c r=\"B3\" t=\"inlineStr\"><is><t>Ink</t>"
      "</is></c><c r=\"C3\"><v>2.5</v></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>East</t></is></c><c r=\"B4\" t=\"inlineStr\"><is><t>Ink</t>"
      "</is></c><c r=\"C4\"><v>-7</v></c></row>"
      "</sheetData>{}</worksheet>",
      kRelTypes.substr(0, kRelTypes.size() - 1), extra);
}

}  // namespace quarn_fuzz
