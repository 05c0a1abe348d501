// The content reader against digests of what it read before its cells were
// streamed the quick way: documents made here from a fixed seed (cells in
// the shapes producers write and in the odd ones the quick way must leave
// to the general one), so that every cell value, format, merge, warning
// and error stays as it was.

#include "xlsx/ods/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/tests/ods_support.h"

namespace ods_golden_test {
namespace {

namespace ods = quarn_xlsx::ods;
using quarn_xlsx::ods_support::digest;

// A random cell element, from the common shapes to the rare spellings.
std::string cell(std::mt19937& rng, bool repeated_row) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t n = pick(1000);
  switch (pick(24)) {
    case 0:
    case 1:
      return fmt::format(R"(<table:table-cell office:value-type="float" office:value="{0}" calcext:value-type="float"><text:p>{0}</text:p></table:table-cell>)",
                         n);
    case 2:
      return fmt::format(R"(<table:table-cell office:value-type="float" office:value="{0}.25" calcext:value-type="float"><text:p>{0}.25</text:p></table:table-cell>)",
                         n);
    case 3:
    case 4:
      return fmt::format(R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>item {}</text:p></table:table-cell>)", n);
    case 5:
      return fmt::format(R"(<table:table-cell table:style-name="ce{}" office:value-type="float" office:value="-{}e-3" calcext:value-type="float"><text:p>x</text:p></table:table-cell>)",
                         pick(3), n);
    case 6:
      return fmt::format(R"(<table:table-cell table:formula="of:=[.A{0}]*2" office:value-type="float" office:value="{0}" calcext:value-type="float"><text:p>{0}</text:p></table:table-cell>)",
                         n);
    case 7:
      return R"(<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>)";
    case 8: return R"x(<table:table-cell table:formula="of:=NOW()"/>)x";
    case 9: return fmt::format(R"(<table:table-cell table:number-columns-repeated="{}"/>)", 1 + pick(4));
    case 10:
      return fmt::format(R"(<table:table-cell office:value-type="float" office:value="{}" table:number-columns-repeated="{}"><text:p>r</text:p></table:table-cell>)",
                         n, 1 + pick(3));
    case 11:
      // Spaces to collapse, references and spacing elements.
      return fmt::format(R"(<table:table-cell office:value-type="string"><text:p>  a  {} &amp;b&#x42;<text:s text:c="{}"/>c</text:p></table:table-cell>)",
                         n, pick(3));
    case 12:
      return R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>one</text:p><text:p>two <text:span text:style-name="T1">three</text:span></text:p></table:table-cell>)";
    case 13:
      // Attributes spelled otherwise: single quotes, line breaks, tabs.
      return fmt::format("<table:table-cell\n  office:value-type='float'\toffice:value='{}' ><text:p>{}</text:p ></table:table-cell >", n,
                         n);
    case 14: return R"(<table:table-cell office:value-type="percentage" office:value="0.125" calcext:value-type="percentage"><text:p>12.50%</text:p></table:table-cell>)";
    case 15: return R"(<table:table-cell office:value-type="date" office:date-value="2024-02-29" calcext:value-type="date"><text:p>02/29/24</text:p></table:table-cell>)";
    case 16: return R"(<table:table-cell office:value-type="time" office:time-value="PT36H05M10.5S"><text:p>36:05:10</text:p></table:table-cell>)";
    case 17: return R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>)";
    case 18:
      return fmt::format(R"(<table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="{}" office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell><table:covered-table-cell/>)",
                         repeated_row ? 1 : 1 + pick(2));
    case 19: return R"(<table:table-cell office:value-type="string" office:string-value="kept &lt;as&gt; is"><text:p>shown</text:p></table:table-cell>)";
    case 20: return R"(<table:table-cell><text:p>é €  tail </text:p><!-- c --></table:table-cell>)";
    case 21: return R"(<table:table-cell office:value-type="float" office:value=" 12"><text:p>12</text:p></table:table-cell>)";
    case 22: return R"(<table:table-cell office:value-type="currency" office:currency="EUR" office:value="3.5"><text:p><text:a xlink:href="x">3,50 €</text:a></text:p></table:table-cell>)";
    default: return R"(<table:table-cell office:value-type="float" office:value="7"><text:p/></table:table-cell>)";
  }
}

std::string document(std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string s = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                  R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                  R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
                  R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
                  R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
                  R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
                  "<office:body><office:spreadsheet>";
  const std::size_t tables = 1 + pick(2);
  for (std::size_t t = 0; t < tables; ++t) {
    s += fmt::format(R"(<table:table table:name="T{}"><table:table-column table:number-columns-repeated="40"/>)", t);
    const std::size_t rows = 2 + pick(30);
    for (std::size_t r = 0; r < rows; ++r) {
      const bool repeated = pick(10) == 0;
      switch (repeated ? 0 : 1 + pick(9)) {
        case 0: s += fmt::format(R"(<table:table-row table:number-rows-repeated="{}">)", 2 + pick(3)); break;
        case 1:
          // The text prefix bound again on the row: the same namespace.
          s += R"(<table:table-row xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)";
          break;
        case 2:
          // The text prefix bound to another namespace on the row: its
          // paragraphs are no longer paragraphs.
          s += R"(<table:table-row xmlns:text="urn:example:other">)";
          break;
        default: s += R"(<table:table-row table:style-name="ro1">)"; break;
      }
      const std::size_t cells = pick(25);
      for (std::size_t c = 0; c < cells; ++c) s += cell(rng, repeated);
      s += "</table:table-row>";
      if (pick(4) == 0) s += "\n ";
    }
    s += "</table:table>";
  }
  s += "</office:spreadsheet></office:body></office:document-content>";
  // A few documents are damaged at a random place.
  switch (pick(12)) {
    case 0: s.resize(pick(s.size())); break;
    case 1: s.insert(pick(s.size()), "</x>"); break;
    case 2: s.insert(pick(s.size()), "&bogus;"); break;
    case 3: s.insert(pick(s.size()), "\xC3"); break;
    default: break;
  }
  return s;
}

struct Read {
  std::uint64_t digest = 0;
  bool ok = false;
  std::uint64_t cells = 0;
};

// The content handed over whole, or in pieces of 1 to 300 bytes when a
// generator is given.
Read read(std::string_view content, std::mt19937* cuts = nullptr) {
  ods::Import imp;
  ods::Result<void> ok;
  if (cuts == nullptr) {
    ok = imp.feed(content);
  } else {
    while (!content.empty() && ok) {
      const std::size_t n = std::min<std::size_t>(content.size(), 1 + (*cuts)() % 300);
      ok = imp.feed(content.substr(0, n));
      content.remove_prefix(n);
    }
  }
  if (ok) ok = imp.finish();
  if (!ok) return {digest(ok.error().message())};
  std::uint64_t cells = 0;
  for (const auto& sheet : imp.workbook.sheets) cells += sheet->cells.len();
  return {digest(imp.workbook, imp.report), true, cells};
}

TEST(OdsGolden, GeneratedDocumentsReadAsBefore) {
  std::mt19937 rng(20261217);
  // Digests of 200 documents, folded in order.
  std::uint64_t all = 0, cells = 0;
  int read_ok = 0;
  std::mt19937 cuts(7);
  for (int i = 0; i < 200; ++i) {
    const std::string content = document(rng);
    const Read r = read(content);
    // Cuts anywhere, inside cells read straight from the text too, change
    // nothing.
    EXPECT_EQ(read(content, &cuts).digest, r.digest) << i;
    all = all * 1'000'003 ^ r.digest;
    read_ok += r.ok ? 1 : 0;
    cells += r.cells;
  }
  EXPECT_EQ(fmt::format("{:016x}", all), "132bb458b16e5632");
  // Both good and damaged documents, with many cells.
  EXPECT_EQ(read_ok, 153);
  EXPECT_EQ(cells, 52985u);
}

}  // namespace
}  // namespace ods_golden_test
