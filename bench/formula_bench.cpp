// Parse and print throughput over a mixed set of 10,000 formulas.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"

namespace {

using namespace quarn_formula;

std::string cell(std::mt19937& rng) {
  std::string s = quarn_core::addr::col_to_letters(rng() % 60);
  return s + std::to_string(1 + rng() % 5000);
}

// A reproducible mix: plain arithmetic, ranges and functions, sheet and
// 3-D references, structured references, arrays, texts, long chains.
std::vector<std::string> corpus() {
  std::mt19937 rng(42);
  std::vector<std::string> out;
  out.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    std::string a = cell(rng), b = cell(rng), c = cell(rng);
    switch (i % 10) {
      case 0: out.push_back(a + "+" + b + "*2"); break;
      case 1: out.push_back("SUM(" + a + ":" + b + ")"); break;
      case 2: out.push_back("IF(" + a + ">0,\"pos\",IF(" + a + "<0,\"neg\",\"zero\"))"); break;
      case 3: out.push_back("VLOOKUP(" + a + ",'Price List'!$A$1:$D$500,3,FALSE)"); break;
      case 4: out.push_back("Sales[[#This Row],[Amount]]*(1+Rates[@Tax])"); break;
      case 5: out.push_back("SUMIFS(Jan:Dec!" + a + ":" + b + ",Data!A:A,\">=\"&" + c + ")"); break;
      case 6: out.push_back("ROUND(" + a + "/" + b + "%,2)-{1,2;3,4}"); break;
      case 7: {
        std::string s = a;
        for (int k = 0; k < 20; ++k) s += "+" + cell(rng);
        out.push_back(s);
        break;
      }
      case 8: out.push_back("LET(x," + a + ",y,x^2,LAMBDA(z,z*y)(x))"); break;
      default: out.push_back("INDEX(" + a + ":" + b + ",MATCH(" + c + ",A:A,0))&TEXT(NOW(),\"yyyy\")"); break;
    }
  }
  return out;
}

// A W2-like column: B(n) = A(n)*2+1 for 200,000 rows, each tree either
// parsed from its text or, as entry does down a column, shifted from the
// tree above.
constexpr std::size_t kColumn = 200000;

std::vector<std::string> column_texts() {
  std::vector<std::string> texts;
  texts.reserve(kColumn);
  for (std::size_t n = 0; n < kColumn; ++n) texts.push_back("A" + std::to_string(n + 1) + "*2+1");
  return texts;
}

std::vector<Expr> parsed_column(const std::vector<std::string>& texts) {
  std::vector<Expr> trees;
  trees.reserve(kColumn);
  for (const auto& t : texts) trees.push_back(*parser::parse(t));
  return trees;
}

std::vector<Expr> shifted_column() {
  std::vector<Expr> trees;
  trees.reserve(kColumn);
  trees.push_back(*parser::parse("A1*2+1"));
  while (trees.size() < kColumn) trees.push_back(adjust::shift_relative(trees.back(), 1, 0));
  return trees;
}

// Bytes in use from the heap and from blocks mapped on their own.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The heap bytes one tree of each column keeps: the rise of glibc's bytes in
// use while the column is built, less its vector of handles, divided by its
// length. Defined first so it runs before anything has released nodes whose
// storage a later tree could reuse; both columns stay alive for that reason.
void BM_ColumnMemory(benchmark::State& state) {
  const auto texts = column_texts();
  for (auto _ : state) {
    const std::size_t handles = kColumn * sizeof(Expr);
    const std::size_t before = heap_in_use();
    auto shifted = shifted_column();
    const std::size_t middle = heap_in_use();
    auto parsed = parsed_column(texts);
    const std::size_t after = heap_in_use();
    state.counters["shifted_tree_bytes"] = static_cast<double>(middle - before - handles) / kColumn;
    state.counters["parsed_tree_bytes"] = static_cast<double>(after - middle - handles) / kColumn;
    benchmark::DoNotOptimize(shifted);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ColumnMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ColumnParsed(benchmark::State& state) {
  const auto texts = column_texts();
  for (auto _ : state) benchmark::DoNotOptimize(parsed_column(texts));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kColumn));
}
BENCHMARK(BM_ColumnParsed)->Unit(benchmark::kMillisecond);

void BM_ColumnShifted(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shifted_column());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kColumn));
}
BENCHMARK(BM_ColumnShifted)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  auto texts = corpus();
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto e = parser::parse(t);
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
  std::vector<Expr> trees;
  for (const auto& t : corpus()) trees.push_back(*parser::parse(t));
  for (auto _ : state) {
    for (const auto& e : trees) {
      std::string s = print(e);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trees.size()));
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);

void BM_AdjustInsertRows(benchmark::State& state) {
  std::vector<Expr> trees;
  for (const auto& t : corpus()) trees.push_back(*parser::parse(t));
  const Edit edit = Edit::insert_lines(false, 100, 3);
  for (auto _ : state) {
    for (const auto& e : trees) {
      Expr out = adjust::adjust(e, "S", "S", edit);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trees.size()));
}
BENCHMARK(BM_AdjustInsertRows)->Unit(benchmark::kMillisecond);

}  // namespace
