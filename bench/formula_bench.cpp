// Parse and print throughput over a mixed set of 10,000 formulas.

#include <benchmark/benchmark.h>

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
