// XLSX reading and writing by the shape of the sheet, each at two or three
// sizes so growth shows: numbers (ten columns), cells half of them shared
// strings, a column of shared formulas beside its inputs, a column of
// formulas of their own that no two share a shape (each is parsed), a
// column of two-cell array formulas whose second cells hold cached values
// (each such cell is looked up among the recorded array ranges), and a
// wide sheet of 200 columns of numbers. The packages are written here as a producer
// writes them (rows and cells with their addresses, a shared-string table,
// shared formulas with cached values), not by our own writer.
//
// Counters: cells per second, and for reading the peak of the heap during
// one read beyond what was held before it (the package), per cell.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "heap_peak.h"
#include "xlsx_bench_package.h"

using quarn_bench::g_live;
using quarn_bench::g_peak;

namespace {

namespace xml = quarn_xlsx::xml;

enum class Shape { Numbers, Mixed, SharedFormulas, DistinctFormulas, ArrayFormulas, Wide };

constexpr std::uint32_t kStrings = 1000;

std::uint32_t columns(Shape shape) {
  switch (shape) {
    case Shape::Numbers:
    case Shape::Mixed: return 10;
    case Shape::SharedFormulas:
    case Shape::DistinctFormulas: return 2;
    case Shape::ArrayFormulas: return 3;
    case Shape::Wide: return 200;
  }
  return 1;
}

// The cells a read keeps: an array formula's other cells hold nothing.
std::uint64_t kept_cells(Shape shape, std::uint32_t rows) {
  const std::uint32_t cols = columns(shape) - (shape == Shape::ArrayFormulas ? 1 : 0);
  return static_cast<std::uint64_t>(rows) * cols;
}

void push_cell_start(std::string& out, std::uint32_t row, std::uint32_t col) {
  out += "<c r=\"";
  xml::push_a1(out, {row, col});
  out += '"';
}

// The worksheet of `rows` rows of the shape.
std::string sheet_xml(Shape shape, std::uint32_t rows) {
  const std::uint32_t cols = columns(shape);
  std::string out = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (std::uint32_t r = 0; r < rows; ++r) {
    out += "<row r=\"";
    xml::push_u64(out, r + 1);
    out += "\">";
    for (std::uint32_t c = 0; c < cols; ++c) {
      push_cell_start(out, r, c);
      if (shape == Shape::Mixed && c % 2 == 1) {
        out += " t=\"s\"><v>";
        xml::push_u64(out, (r * 7 + c) % kStrings);
      } else if (shape == Shape::SharedFormulas && c == 1) {
        if (r == 0) {
          out += "><f t=\"shared\" ref=\"B1:B";
          xml::push_u64(out, rows);
          out += "\" si=\"0\">A1*2+1</f><v>";
        } else {
          out += "><f t=\"shared\" si=\"0\"/><v>";
        }
        xml::push_num(out, (r + 1) * 2.0 + 1);
      } else if (shape == Shape::DistinctFormulas && c == 1) {
        out += "><f>A";
        xml::push_u64(out, r + 1);
        out += "*2+";
        xml::push_u64(out, r);
        out += "</f><v>";
        xml::push_num(out, (r + 1) * 2.0 + r);
      } else if (shape == Shape::ArrayFormulas && c == 1) {
        out += "><f t=\"array\" ref=\"B";
        xml::push_u64(out, r + 1);
        out += ":C";
        xml::push_u64(out, r + 1);
        out += "\">A";
        xml::push_u64(out, r + 1);
        out += "*{1,2}</f><v>";
        xml::push_u64(out, r + 1);
      } else if (shape == Shape::ArrayFormulas && c == 2) {
        out += "><v>";
        xml::push_u64(out, 2 * (r + 1));
      } else {
        const bool inputs =
            shape == Shape::SharedFormulas || shape == Shape::DistinctFormulas || shape == Shape::ArrayFormulas;
        out += "><v>";
        xml::push_num(out, inputs ? r + 1.0 : r * 0.25 + c);
      }
      out += "</v></c>";
    }
    out += "</row>";
  }
  out += "</sheetData></worksheet>";
  return out;
}

std::string package(Shape shape, std::uint32_t rows) {
  std::string strings;
  if (shape == Shape::Mixed) {
    strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (std::uint32_t i = 0; i < kStrings; ++i) strings += "<si><t>item " + std::to_string(i) + "</t></si>";
    strings += "</sst>";
  }
  return quarn_bench::one_sheet_package(sheet_xml(shape, rows), std::move(strings));
}

const std::string& cached_package(Shape shape, std::uint32_t rows) {
  static std::map<std::pair<int, std::uint32_t>, std::string> made;
  auto [it, fresh] = made.try_emplace({static_cast<int>(shape), rows});
  if (fresh) it->second = package(shape, rows);
  return it->second;
}

bool any_function(std::string_view) { return true; }

void read_shape(benchmark::State& state, Shape shape) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::string& bytes = cached_package(shape, rows);
  const double cells = static_cast<double>(rows) * columns(shape);
  std::int64_t worst = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto read = quarn_xlsx::read::read_xlsx(bytes, any_function);
    if (!read || read->workbook.sheet(0)->cells.len() != kept_cells(shape, rows)) {
      state.SkipWithError("the package did not read whole");
      return;
    }
    worst = std::max(worst, g_peak.load() - before);
    benchmark::DoNotOptimize(read);
  }
  state.counters["cells_per_s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_bytes_per_cell"] = static_cast<double>(worst) / cells;
}

void write_shape(benchmark::State& state, Shape shape) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  auto read = quarn_xlsx::read::read_xlsx(cached_package(shape, rows), any_function);
  if (!read) {
    state.SkipWithError("the package did not read");
    return;
  }
  const double cells = static_cast<double>(rows) * columns(shape);
  for (auto _ : state) {
    auto bytes = quarn_xlsx::write_xlsx_named(read->workbook, quarn_xlsx::XlsxKind::Xlsx, "bench.xlsx");
    if (!bytes) {
      state.SkipWithError("the save failed");
      return;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["cells_per_s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadNumbers(benchmark::State& s) { read_shape(s, Shape::Numbers); }
void BM_ReadMixedStrings(benchmark::State& s) { read_shape(s, Shape::Mixed); }
void BM_ReadSharedFormulas(benchmark::State& s) { read_shape(s, Shape::SharedFormulas); }
void BM_ReadDistinctFormulas(benchmark::State& s) { read_shape(s, Shape::DistinctFormulas); }
void BM_ReadArrayFormulas(benchmark::State& s) { read_shape(s, Shape::ArrayFormulas); }
void BM_ReadWide(benchmark::State& s) { read_shape(s, Shape::Wide); }
void BM_WriteNumbers(benchmark::State& s) { write_shape(s, Shape::Numbers); }
void BM_WriteMixedStrings(benchmark::State& s) { write_shape(s, Shape::Mixed); }
void BM_WriteSharedFormulas(benchmark::State& s) { write_shape(s, Shape::SharedFormulas); }
void BM_WriteWide(benchmark::State& s) { write_shape(s, Shape::Wide); }

// Rows: 100,000 and 1,000,000 cells of ten columns; 10,000 and 100,000
// formulas (200,000 of their own, and 200,000 shared ones written); 2,000
// and 20,000 rows of 200 columns.
BENCHMARK(BM_ReadNumbers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMixedStrings)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSharedFormulas)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDistinctFormulas)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadArrayFormulas)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWide)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
// Saves run on every core: wall time, and cells per second of it.
BENCHMARK(BM_WriteNumbers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteMixedStrings)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSharedFormulas)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteWide)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
