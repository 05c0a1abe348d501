// Every OOXML workbook of the corpus of real files (../shared/corpus, or
// $QUARN_CORPUS; a sample of it under the sanitizers, see corpus_files.h):
// each opens or is refused with an IoError. For the function test workbooks, whose formulas all carry
// their cached values, every value the file stores is the cell's value
// after opening, read here straight from the sheet XML.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "core/value.h"
#include "numfmt/parse.h"
#include "xlsx/container/package.h"
#include "xlsx/formats.h"
#include "xlsx/parts/feature_bags.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xml/items.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace corpus_test {

namespace fs = std::filesystem;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;

using corpus_files::slurp_file;

std::vector<fs::path> ooxml_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The values a worksheet part stores, by cell, leaving out the members of
// array ranges (their cached values are recalculated, not kept).
std::vector<std::pair<CellRef, Value>> stored_values(Package& pkg, const std::string& part,
                                                     const std::vector<std::string>& sst) {
  std::vector<std::pair<CellRef, Value>> out;
  auto el = pkg.read_xml(part);
  if (!el || !*el) return out;
  const xml::El* data = (*el)->child("sheetData");
  if (!data) return out;
  std::vector<RangeRef> arrays;
  for (const xml::El& row : data->kids("row"))
    for (const xml::El& c : row.kids("c"))
      if (const xml::El* f = c.child("f"); f && f->attr("t") == std::optional<std::string_view>("array"))
        if (auto ref = f->attr("ref"))
          if (auto r = RangeRef::parse(*ref)) arrays.push_back(*r);
  auto in_array = [&](CellRef at) {
    for (const RangeRef& r : arrays)
      if (r.contains(at) && r.start != at) return true;
    return false;
  };
  for (const xml::El& row : data->kids("row")) {
    for (const xml::El& c : row.kids("c")) {
      const xml::El* v = c.child("v");
      auto r = c.attr("r");
      if (!v || !r || c.attr("vm")) continue;
      auto at = CellRef::parse(*r);
      if (!at || in_array(*at)) continue;
      const std::string_view t = c.attr("t").value_or("n");
      const std::string_view text = quarn_core::unicode::trim(v->text);
      Value expected;
      if (t == "s") {
        expected = Value::text(sst.at(std::stoul(std::string(text))));
      } else if (t == "str") {
        expected = Value::text(xml::decode_xstring(v->text));
      } else if (t == "b") {
        expected = Value::boolean(text == "1");
      } else if (t == "e") {
        expected = Value::error(*quarn_core::value::parse_error(text));
      } else {
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        EXPECT_EQ(ec, std::errc()) << part << " " << *r;
        expected = Value::number(d == 0 ? 0.0 : d);
      }
      out.emplace_back(*at, expected);
    }
  }
  return out;
}

TEST(Corpus, EveryWorkbookOpensOrIsRefused) {
  QUARN_NEED_CORPUS(dir);
  std::size_t opened = 0, refused = 0, checked_cells = 0, formats = 0;
  for (const fs::path& p : corpus_files::audited(ooxml_files(dir))) {
    const std::string bytes = slurp_file(p);
    if (sniff(bytes) != SniffedKind::Xlsx) continue;
    auto read = read::read_xlsx(bytes, nullptr);
    if (!read) {
      ++refused;
      EXPECT_FALSE(read.error().message().empty());
      continue;
    }
    ++opened;
    EXPECT_GE(read->workbook.sheet_count(), 1u) << p;
    // Every number format a producer wrote is one a user may type too (a
    // check box cell's mark is the reader's, not a code of the file).
    const auto& styles = read->workbook.styles;
    for (std::size_t id = 0; id < styles.size(); ++id) {
      const std::string& code = styles.get(static_cast<std::uint32_t>(id)).num_fmt.code();
      if (code == feature_bags::kCheckboxCode) continue;
      ++formats;
      EXPECT_TRUE(quarn_numfmt::parse::well_formed(code)) << p << ": " << code;
    }
    const std::string name = p.string();
    if (name.find("/ironcalc-tests/calc_tests/") == std::string::npos) continue;

    // The function test workbooks: every stored value survives the open.
    auto pkg = Package::open(bytes);
    ASSERT_TRUE(pkg) << p;
    std::vector<std::string> sst;
    if (auto s = pkg->read_xml("xl/sharedStrings.xml"); s && *s)
      for (const xml::El& si : (*s)->kids("si")) sst.push_back(xml::rich_text(si));
    auto wb_rels = pkg->rels("xl/workbook.xml");
    auto wb = pkg->read_xml("xl/workbook.xml");
    ASSERT_TRUE(wb_rels && wb && *wb) << p;
    std::size_t index = 0;
    for (const xml::El& entry : (*wb)->child("sheets")->kids("sheet")) {
      std::string target;
      for (const Rel& r : *wb_rels)
        if (r.id == entry.attr("id")) target = r.target;
      const auto& sheet = *read->workbook.sheets.at(index++);
      for (const auto& [at, expected] : stored_values(*pkg, target, sst)) {
        ++checked_cells;
        EXPECT_EQ(sheet.value(at.row, at.col), expected) << p << " " << sheet.name << "!" << at.a1();
      }
    }
  }
  std::printf("corpus: %zu workbooks opened, %zu refused, %zu stored values compared, %zu formats checked\n", opened,
              refused, checked_cells, formats);
  EXPECT_GT(opened, corpus_files::at_least(1400, 150));
  EXPECT_LT(refused, 20u);
  EXPECT_GT(checked_cells, corpus_files::at_least(50000, 3000));
}

}  // namespace corpus_test
}  // namespace quarn_xlsx
