#pragma once
// A one-sheet XLSX package around a worksheet's text (and a shared-string
// table), as the reading benchmarks need it: the parts a producer writes
// that the reader looks at, zipped by the package writer.

#include <string>
#include <string_view>
#include <utility>

#include "xlsx/container/package.h"

namespace quarn_bench {

inline std::string one_sheet_package(std::string sheet_xml, std::string shared_strings = {}) {
  const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string doc_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string rels = "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + doc_ns +
                     "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  if (!shared_strings.empty())
    rels += "<Relationship Id=\"rId2\" Type=\"" + doc_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += "</Relationships>";
  auto zip = quarn_xlsx::ZipOut::create();
  if (!zip) return std::string();
  const std::pair<std::string, std::string> parts[] = {
      {"_rels/.rels", "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + doc_ns +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"" + doc_ns + "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", std::move(rels)},
      {"xl/worksheets/sheet1.xml", std::move(sheet_xml)},
  };
  for (const auto& [name, text] : parts)
    if (!zip->add(name, text)) return std::string();
  if (!shared_strings.empty() && !zip->add("xl/sharedStrings.xml", shared_strings)) return std::string();
  auto out = zip->finish();
  return out ? *out : std::string();
}

}  // namespace quarn_bench
