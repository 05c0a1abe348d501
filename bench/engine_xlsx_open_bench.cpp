// Opening an XLSX package of 1,000,000 number cells, 100,000 shared-string
// cells and 100,000 formulas (a shared formula filled down), written by
// bench/xlsx_open_gen.py: the package reader alone, the document input
// around it, the recalculation of what it read, and the whole open from the
// zip to the recalculated model; a hostile package of 3,000 sheets sharing
// one worksheet part whose columns span the whole width; and a tiny one
// whose recursive LAMBDA runs until its budget is spent.
//
// Counters: cells per second, and the peak of the bytes allocated through
// operator new during one open beyond what was held before it (the file's
// bytes), per number cell.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "calc/eval/special.h"
#include "calc/recalc/calc.h"
#include "engine/io/read.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xml/xml.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  const auto now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr double kCells = 1'200'000;
constexpr double kNumberCells = 1'000'000;

const std::string& package() {
  static const std::string bytes = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "quarn-bench-open-1m.xlsx";
    if (!std::filesystem::exists(file)) {
      const std::string cmd = std::string("python3 ") + QUARN_BENCH_DIR + "/xlsx_open_gen.py " + file.string();
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return bytes;
}

bool known(std::string_view name) { return quarn_calc::eval::special::is_known_function(name); }

// Runs `open` once per iteration, reporting the rate and the peak memory.
template <class F>
void measure(benchmark::State& state, F open) {
  const std::string& bytes = package();
  if (bytes.empty()) {
    state.SkipWithError("the generator could not write the package");
    return;
  }
  std::int64_t worst = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    if (!open(bytes)) {
      state.SkipWithError("open failed");
      return;
    }
    worst = std::max(worst, g_peak.load() - before);
  }
  state.counters["cells_per_s"] = benchmark::Counter(kCells, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_bytes_per_number_cell"] = static_cast<double>(worst) / kNumberCells;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

// Where the reader's time goes: the worksheet part inflated, then parsed
// with its rows' events handed to a sink that only counts the rows.
void BM_InflateSheetPart(benchmark::State& state) {
  measure(state, [](const std::string& bytes) {
    auto pkg = quarn_xlsx::Package::open(bytes);
    if (!pkg) return false;
    auto part = pkg->read("xl/worksheets/sheet1.xml");
    benchmark::DoNotOptimize(part);
    return part && *part;
  });
}
BENCHMARK(BM_InflateSheetPart)->Unit(benchmark::kMillisecond);

void BM_ParseSheetPart(benchmark::State& state) {
  auto pkg = quarn_xlsx::Package::open(package());
  auto part = pkg ? pkg->read("xl/worksheets/sheet1.xml") : std::nullopt;
  if (!part || !*part) {
    state.SkipWithError("no sheet part");
    return;
  }
  const std::string text = std::move(**part);
  constexpr std::string_view kRows[] = {"row"};
  for (auto _ : state) {
    std::size_t rows = 0;
    auto count = [&](const quarn_xlsx::xml::Item& item) {
      if (item.kind == quarn_xlsx::xml::Item::Kind::Close && item.depth == 0) ++rows;
      return quarn_xlsx::xml::Ok();
    };
    auto root = quarn_xlsx::xml::parse_events(text, kRows, count);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["cells_per_s"] = benchmark::Counter(kCells, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseSheetPart)->Unit(benchmark::kMillisecond);

void BM_ReadXlsx(benchmark::State& state) {
  measure(state, [](const std::string& bytes) {
    auto read = quarn_xlsx::read::read_xlsx(bytes, known);
    benchmark::DoNotOptimize(read);
    return read.has_value();
  });
}
BENCHMARK(BM_ReadXlsx)->Unit(benchmark::kMillisecond);

void BM_OpenBytes(benchmark::State& state) {
  measure(state, [](const std::string& bytes) {
    auto opened = quarn_engine::io::open_bytes("big.xlsx", bytes);
    benchmark::DoNotOptimize(opened);
    return opened.has_value();
  });
}
BENCHMARK(BM_OpenBytes)->Unit(benchmark::kMillisecond);

void BM_RecalcAfterRead(benchmark::State& state) {
  auto read = quarn_xlsx::read::read_xlsx(package(), known);
  if (!read) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    quarn_model::Workbook wb = read->workbook;
    state.ResumeTiming();
    quarn_calc::Calc calc;
    calc.recalc_all(wb);
    benchmark::DoNotOptimize(wb);
  }
}
BENCHMARK(BM_RecalcAfterRead)->Unit(benchmark::kMillisecond);

void BM_WholeOpen(benchmark::State& state) {
  measure(state, [](const std::string& bytes) {
    auto opened = quarn_engine::io::open_bytes("big.xlsx", bytes);
    if (!opened) return false;
    quarn_calc::Calc calc;
    calc.recalc_all(opened->workbook);
    benchmark::DoNotOptimize(opened);
    return true;
  });
}
BENCHMARK(BM_WholeOpen)->Unit(benchmark::kMillisecond);

// A package of one worksheet part around the workbook part's text.
std::string package_of(const std::string& workbook_xml, const std::string& sheet_xml) {
  constexpr std::string_view kRels = "http://schemas.openxmlformats.org/package/2006/relationships";
  constexpr std::string_view kDoc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto zip = quarn_xlsx::ZipOut::create();
  if (!zip) return std::string();
  const std::pair<std::string, std::string> parts[] = {
      {"_rels/.rels", std::string("<Relationships xmlns=\"") + std::string(kRels) +
                          "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kDoc) +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", workbook_xml},
      {"xl/_rels/workbook.xml.rels", std::string("<Relationships xmlns=\"") + std::string(kRels) +
                                         "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kDoc) +
                                         "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet_xml},
  };
  for (const auto& [name, text] : parts)
    if (!zip->add(name, text)) return std::string();
  auto out = zip->finish();
  return out ? *out : std::string();
}

constexpr std::string_view kDocNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A hostile package of 16.6 KB: 3,000 sheets that all name one worksheet
// part whose one col element spans every column. Each sheet holds that as
// one run, so the open costs what the sheets do, not 49 million columns.
const std::string& shared_wide_package() {
  static const std::string bytes = [] {
    std::string sheets;
    for (int i = 1; i <= 3000; ++i)
      sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    return package_of("<workbook xmlns:r=\"" + std::string(kDocNs) + "\"><sheets>" + sheets + "</sheets></workbook>",
                      "<worksheet><cols><col min=\"1\" max=\"16384\" width=\"20\" customWidth=\"1\"/></cols>"
                      "<sheetData/></worksheet>");
  }();
  return bytes;
}

void BM_OpenSheetsSharingWideColumns(benchmark::State& state) {
  const std::string& bytes = shared_wide_package();
  std::int64_t worst = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto opened = quarn_engine::io::open_bytes("shared.xlsx", bytes);
    if (!opened) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize(opened);
    worst = std::max(worst, g_peak.load() - before);
  }
  state.counters["peak_bytes"] = static_cast<double>(worst);
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_OpenSheetsSharingWideColumns)->Unit(benchmark::kMillisecond);

// A hostile package of about 1 KB: a defined name holding a recursive
// LAMBDA (fib) and one cell calling it far beyond what any budget allows.
// Opened and recalculated, its calls run until the recalculation's budget
// is spent and the cell shows #CALC!.
void BM_OpenRecursiveLambda(benchmark::State& state) {
  const std::string bytes = package_of(
      "<workbook xmlns:r=\"" + std::string(kDocNs) +
          "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
          "<definedName name=\"fib\">_xlfn.LAMBDA(_xlpm.n,IF(_xlpm.n&lt;2,_xlpm.n,fib(_xlpm.n-1)+fib(_xlpm.n-2)))"
          "</definedName></definedNames></workbook>",
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><f>fib(60)</f></c></row></sheetData></worksheet>");
  for (auto _ : state) {
    auto opened = quarn_engine::io::open_bytes("fib.xlsx", bytes);
    if (!opened) {
      state.SkipWithError("open failed");
      return;
    }
    quarn_calc::Calc calc;
    calc.recalc_all(opened->workbook);
    const auto* sheet = opened->workbook.sheet(0);
    const auto* cell = sheet ? sheet->cell(0, 0) : nullptr;
    if (!cell || !cell->value.is_error()) {
      state.SkipWithError("fib(60) did not stop at the budget");
      return;
    }
    benchmark::DoNotOptimize(opened);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_OpenRecursiveLambda)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
