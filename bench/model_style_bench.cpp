// Interning cost of the style table: a hit, a miss, and the one-off index
// build after a JSON document is read.

#include <benchmark/benchmark.h>

#include <vector>

#include "model/style/style.h"

namespace {

using quarn_model::style::Color;
using quarn_model::style::NumFmt;
using quarn_model::style::Style;
using quarn_model::style::StyleTable;

// Times interning against tables filled with generated styles. The index alone decides a style,
// and because it goes whole into the colour, the styles stay distinct while indent and number
// format repeat. Lists are generated outside the timed loops.
Style numbered(int i) {
  Style s;
  s.font.color = Color::rgb(static_cast<std::uint32_t>(i));
  s.align.indent = static_cast<std::uint8_t>(i % 200);
  if (i % 3 == 0) s.num_fmt = NumFmt("0.00");
  return s;
}

std::vector<Style> formats(int n) {
  std::vector<Style> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(numbered(i));
  return out;
}

void BM_InternExisting(benchmark::State& state) {
  StyleTable table;
  const auto n = static_cast<int>(state.range(0));
  for (const Style& s : formats(n)) table.intern(s);
  // Built separately but equal to the entry at n / 2, so the lookup must match by content and the
  // table does not grow while timed.
  const Style probe = numbered(n / 2);
  for (auto _ : state) benchmark::DoNotOptimize(table.intern(probe));
}
BENCHMARK(BM_InternExisting)->Arg(16)->Arg(4096)->Arg(65536);

void BM_InternNew(benchmark::State& state) {
  const auto list = formats(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new table per iteration keeps every intern a miss; its growth and destruction are timed
    // too.
    StyleTable table;
    for (const Style& s : list) benchmark::DoNotOptimize(table.intern(s));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InternNew)->Arg(4096);

void BM_RebuildIndex(benchmark::State& state) {
  StyleTable table = StyleTable::from_list(formats(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    table.rebuild_index();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RebuildIndex)->Arg(4096);

}  // namespace
