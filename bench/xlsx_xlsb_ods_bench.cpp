// Reading a 1,000,000-cell binary workbook (.xlsb) and OpenDocument
// spreadsheets (.ods) of 100,000 and 1,000,000 cells, each a deflated
// package built here: rows of 1,000 cells, mostly numbers (integers and
// decimals) with a tenth of texts, as spreadsheet programs write them (the
// ODS package with the styles, meta and settings parts they add). Items are
// cells.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "xlsx/ods/ods.h"
#include "xlsx/tests/xlsb_support.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xlsb/xlsb.h"

namespace {

namespace b = quarn_xlsx::xlsb_build;
namespace write = quarn_xlsx::write;

// Times how long the two readers take to turn a whole package held in memory into a workbook. A
// package is built when first asked for and kept in a static, and the benchmarks pass it as an
// argument to the shared timing loop, so building it stays outside the measured time. That loop
// reads the same bytes on each iteration and checks the number of cells found, so a generator that
// writes more or fewer cells per row needs a matching change in the count given to the loop.
constexpr std::uint32_t kRows = 1000;
constexpr std::uint32_t kCols = 1000;
// Widened before the multiplication, so the product is computed in 64 bits.
constexpr std::int64_t kCells = std::int64_t{kRows} * kCols;

struct Part {
  std::string name;
  // A view, so the text must outlive the part; the callers pass literals. It stays empty for
  // relationship parts, which the "rels" default covers, and for the ODS parts.
  std::optional<std::string_view> type;
  std::string bytes;
};

// Adds the parts in the order given, taking them by value so that names and bytes can be moved
// into the writer. A failed assembly gives an empty string.
std::string deflated(std::vector<Part> parts) {
  write::Out out;
  out.default_type("rels", "application/vnd.openxmlformats-package.relationships+xml");
  for (Part& p : parts) out.part(std::move(p.name), p.type, std::move(p.bytes));
  auto bytes = write::assemble(out);
  return bytes ? std::move(*bytes) : std::string();
}

// The sheet's records go into one buffer, row by row, while the strings they point to form a
// separate shared table; both then become parts of the package.
const std::string& xlsb_package() {
  static const std::string bytes = [] {
    std::string data;
    data.reserve(std::size_t{kRows} * kCols * 14);
    for (std::uint32_t r = 0; r < kRows; ++r) {
      data += b::row(r);
      for (std::uint32_t c = 0; c < kCols; ++c) {
        switch (c % 10) {
          // An index into the 1000 shared strings filled in below, so it must stay under 1000: row
          // 995, column 10 gives 1005 % 1000 = 5, the string "item 5".
          case 0: data += b::sst_cell(c, (r + c) % 1000); break;
          case 1:
          case 2: data += b::real_cell(c, r * 0.25 + c); break;
          // An RK number keeps two flag bits at the bottom, and the 2 marks the upper 30 bits as
          // an integer. Row 2, column 5 gives 2005, stored as 2005 * 4 + 2 = 8022; the largest
          // value, 999,999, still fits after the shift.
          default: data += b::rk_cell(c, ((r * kCols + c) << 2) | 2); break;
        }
      }
    }
    b::Book book;
    book.sheets[0].data = std::move(data);
    std::vector<std::string> sst;
    for (int i = 0; i < 1000; ++i) sst.push_back(fmt::format("item {}", i));
    book.sst = std::move(sst);
    // These targets resolve against xl/, the workbook's folder, so they must keep matching the
    // part names listed below.
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.bin"/>)"
        R"(</Relationships>)";
    return deflated({
        {"_rels/.rels", std::nullopt,
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.bin", "application/vnd.ms-excel.sheet.binary.macroEnabled.main", book.book_part()},
        {"xl/_rels/workbook.bin.rels", std::nullopt, rels},
        {"xl/worksheets/sheet1.bin", "application/vnd.ms-excel.worksheet", b::Book::sheet_part(book.sheets[0])},
        {"xl/sharedStrings.bin", "application/vnd.ms-excel.sharedStrings", book.shared_part()},
    });
  }();
  return bytes;
}

std::string ods_bytes(std::uint32_t rows) {
  // The column count is spelled out as 1000 in this text and does not follow kCols, so the two
  // must be changed together.
  std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
      R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0")"
      R"( office:version="1.3"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="Data" table:style-name="ta1">)"
      R"(<table:table-column table:style-name="co1" table:number-columns-repeated="1000" table:default-cell-style-name="Default"/>)";
  // Sets aside 110 bytes a cell, 110 MB for 1000 rows, so that the appends need not keep regrowing
  // and copying the text.
  content.reserve(std::size_t{rows} * kCols * 110);
  for (std::uint32_t r = 0; r < rows; ++r) {
    content += R"(<table:table-row table:style-name="ro1">)";
    for (std::uint32_t c = 0; c < kCols; ++c) {
      // The kinds of cell fall in the same columns as in the binary workbook. In row 3, column 20
      // holds the text "item 23", column 21 the decimal 24.25 and column 25 the integer 3025.
      // Texts stand in the cells themselves, with no shared table.
      if (c % 10 == 0) {
        fmt::format_to(std::back_inserter(content),
                       R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>item {}</text:p></table:table-cell>)",
                       (r + c) % 1000);
      } else if (c % 10 < 3) {
        fmt::format_to(std::back_inserter(content),
                       R"(<table:table-cell office:value-type="float" office:value="{0}.25" calcext:value-type="float"><text:p>{0}.25</text:p></table:table-cell>)",
                       r + c);
      } else {
        fmt::format_to(std::back_inserter(content),
                       R"(<table:table-cell office:value-type="float" office:value="{0}" calcext:value-type="float"><text:p>{0}</text:p></table:table-cell>)",
                       r * kCols + c);
      }
    }
    content += "</table:table-row>";
  }
  content += "</table:table></office:spreadsheet></office:body></office:document-content>";
  // OpenDocument wants the mimetype entry first in the package, so it heads the list. The manifest
  // names the other parts by path and needs an entry for any part added here.
  return deflated({
      {"mimetype", std::nullopt, "application/vnd.oasis.opendocument.spreadsheet"},
      {"META-INF/manifest.xml", std::nullopt,
       R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">)"
       R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>)"
       R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
       R"(<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>)"
       R"(<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>)"
       R"(<manifest:file-entry manifest:full-path="settings.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
      {"content.xml", std::nullopt, std::move(content)},
      {"styles.xml", std::nullopt,
       R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
       R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" office:version="1.3">)"
       R"(<office:styles><style:default-style style:family="table-cell"/></office:styles></office:document-styles>)"},
      {"meta.xml", std::nullopt,
       R"(<office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" office:version="1.3">)"
       R"(<office:meta/></office:document-meta>)"},
      {"settings.xml", std::nullopt,
       R"(<office:document-settings xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" office:version="1.3">)"
       R"(<office:settings/></office:document-settings>)"},
  });
}

const std::string& ods_package(std::uint32_t rows) {
  // One package per row count. Adding to a std::map leaves its other elements in place, so
  // references returned earlier stay valid when another size is built.
  static std::map<std::uint32_t, std::string> built;
  auto it = built.find(rows);
  if (it == built.end()) it = built.emplace(rows, ods_bytes(rows)).first;
  return it->second;
}

template <class Read>
void read_cells(benchmark::State& state, const std::string& bytes, std::int64_t cells, Read read) {
  for (auto _ : state) {
    // The result lives for one iteration, so the time includes freeing the workbook as well as
    // reading it.
    auto r = read(bytes);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    // Keeps a reader that drops or adds cells from passing as a fast one.
    if (r->workbook.sheet(0)->cells.len() != static_cast<std::uint64_t>(cells)) {
      state.SkipWithError("wrong cell count");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * cells);
  // Counts the deflated package, so the byte rate is not that of the unpacked parts.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_ReadXlsb(benchmark::State& state) { read_cells(state, xlsb_package(), kCells, quarn_xlsx::xlsb::read_xlsb); }
// Rates are based on wall time, not on the CPU time of the benchmark's thread.
BENCHMARK(BM_ReadXlsb)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument is the count of rows.
void BM_ReadOds(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  read_cells(state, ods_package(rows), std::int64_t{rows} * kCols, quarn_xlsx::ods::read_ods);
}
BENCHMARK(BM_ReadOds)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
