#pragma once
// Small OOXML packages built in tests: a workbook part, its relationships
// and worksheets, with any other part a test wants, zipped by the
// project's own writer.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"

namespace quarn_xlsx::testing {

inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A worksheet part around the given content.
inline std::string worksheet(std::string_view body) {
  return fmt::format("<worksheet xmlns=\"{}\" xmlns:r=\"{}\">{}</worksheet>", kMainNs, kRelNs, body);
}

// A relationships part; each entry is (id, type's last segment, target).
struct RelSpec {
  std::string id, kind, target;
  bool external = false;
};
inline std::string rels_xml(const std::vector<RelSpec>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const RelSpec& r : rels)
    out += fmt::format("<Relationship Id=\"{}\" Type=\"{}{}\" Target=\"{}\"{}/>", r.id, kRelTypes, r.kind, r.target,
                       r.external ? " TargetMode=\"External\"" : "");
  return out + "</Relationships>";
}

// A package under construction. Sheets added with `sheet` get sheetIds
// from 1, relationship ids rId1.. and parts xl/worksheets/sheetN.xml.
struct Book {
  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<RelSpec> wb_rels;
  std::string sheets;      // the content of <sheets>
  std::string wb_extra;    // elements after <sheets>
  std::string wb_before;   // elements before <sheets>
  int next = 1;
  int sheet_n = 0;

  Book& part(std::string name, std::string content) {
    parts.emplace_back(std::move(name), std::move(content));
    return *this;
  }
  // A workbook relationship; gives its id.
  std::string rel(std::string kind, std::string target) {
    std::string id = fmt::format("rId{}", next++);
    wb_rels.push_back({id, std::move(kind), std::move(target)});
    return id;
  }
  Book& sheet(std::string_view name, std::string_view body, std::string_view attrs = "") {
    const int n = ++sheet_n;
    const std::string id = rel("worksheet", fmt::format("worksheets/sheet{}.xml", n));
    sheets += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"{}\"{}{}/>", name, n, id, attrs.empty() ? "" : " ",
                          attrs);
    return part(fmt::format("xl/worksheets/sheet{}.xml", n), worksheet(body));
  }
  Book& shared_strings(std::string_view items) {
    rel("sharedStrings", "sharedStrings.xml");
    return part("xl/sharedStrings.xml", fmt::format("<sst xmlns=\"{}\">{}</sst>", kMainNs, items));
  }
  std::string workbook_xml() const {
    return fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">{}<sheets>{}</sheets>{}</workbook>", kMainNs, kRelNs,
                       wb_before, sheets, wb_extra);
  }
  // Every part of the package, the workbook's first.
  std::vector<std::pair<std::string, std::string>> all_parts() const {
    std::vector<std::pair<std::string, std::string>> all = {
        {"_rels/.rels", rels_xml({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", workbook_xml()},
        {"xl/_rels/workbook.xml.rels", rels_xml(wb_rels)},
    };
    for (const auto& p : parts) {
      bool replaced = false;
      for (auto& a : all)
        if (a.first == p.first) {
          a.second = p.second;
          replaced = true;
        }
      if (!replaced) all.push_back(p);
    }
    return all;
  }
  std::string zip() const {
    auto out = ZipOut::create();
    EXPECT_TRUE(out.has_value());
    for (auto& [name, content] : all_parts()) EXPECT_TRUE(out->add(name, content).has_value()) << name;
    auto bytes = out->finish();
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::string();
  }
};

// A zip of exactly these parts.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  auto out = ZipOut::create();
  EXPECT_TRUE(out.has_value());
  for (const auto& [name, content] : parts) EXPECT_TRUE(out->add(name, content).has_value());
  auto bytes = out->finish();
  return bytes ? *bytes : std::string();
}

inline read::Imported open_book(const Book& book) {
  auto r = read::read_xlsx(book.zip(), nullptr);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : read::Imported{};
}

}  // namespace quarn_xlsx::testing
