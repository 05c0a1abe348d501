// Cell store speed and memory: filling, iterating and reading a million
// number cells, and the cost of a snapshot followed by one write as the
// store grows. Memory per cell is measured as the growth of live heap bytes
// (malloc_usable_size of every block from operator new, so allocator
// rounding counts; temporaries freed again do not) while a store is built.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "model/store.h"

namespace {
std::atomic<std::size_t> g_alloc_bytes{0};
}

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) {
    g_alloc_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) g_alloc_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::CellStore;
using quarn_model::Formula;
using quarn_model::FormulaRef;

constexpr uint32_t kCols = 100;

CellStore build_numbers(uint32_t cells) {
  CellStore s;
  const uint32_t rows = cells / kCols;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < kCols; ++c) s.set(r, c, Cell(Value::number(r * 1.5 + c)));
  return s;
}

const CellStore& numbers(uint32_t cells) {
  static std::vector<std::pair<uint32_t, CellStore>> cache;
  for (auto& [n, s] : cache)
    if (n == cells) return s;
  cache.emplace_back(cells, build_numbers(cells));
  return cache.back().second;
}

void BM_SetRowByRow(benchmark::State& state) {
  const auto cells = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    CellStore s = build_numbers(cells);
    benchmark::DoNotOptimize(s.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetRowByRow)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_IterateAll(benchmark::State& state) {
  const CellStore& s = numbers(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    double sum = 0;
    for (auto [pos, cell] : s.iter()) sum += cell.value.as_number();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IterateAll)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One cell per row, read through a one-column rectangle: the shape of a
// SUM over a column.
void BM_IterateColumn(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  CellStore s;
  for (uint32_t r = 0; r < rows; ++r) s.set(r, 0, Cell(Value::number(r)));
  s.set(0, 1, Cell(Value::number(1)));
  const RangeRef column{{0, 0}, {rows - 1, 0}};
  for (auto _ : state) {
    double sum = 0;
    for (auto [pos, cell] : s.iter_range(column)) sum += cell.value.as_number();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IterateColumn)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_RandomGet(benchmark::State& state) {
  const auto cells = static_cast<uint32_t>(state.range(0));
  const CellStore& s = numbers(cells);
  std::mt19937 rng(1);
  std::vector<std::pair<uint32_t, uint32_t>> probes(4096);
  for (auto& p : probes) p = {static_cast<uint32_t>(rng() % (cells / kCols)), static_cast<uint32_t>(rng() % kCols)};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [r, c] = probes[i++ & 4095];
    benchmark::DoNotOptimize(s.get(r, c));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomGet)->Arg(1'000'000);

// A snapshot (copy of the band handles) and one write, which copies the one
// band it lands in: the cost should barely grow with the store.
void BM_CloneAndWriteOne(benchmark::State& state) {
  const auto cells = static_cast<uint32_t>(state.range(0));
  const CellStore& base = numbers(cells);
  const uint32_t row = cells / kCols / 2;
  // Snapshots live on for a while, as in the undo history; dropping each at
  // once would measure the C library handing heap pages back and forth.
  std::vector<CellStore> history(16);
  std::size_t i = 0;
  for (auto _ : state) {
    CellStore& copy = history[i++ % history.size()];
    copy = base;
    copy.set(row, 7, Cell(Value::number(-1)));
    benchmark::DoNotOptimize(copy.len());
  }
  state.counters["bands"] = static_cast<double>(base.bands().size());
}
BENCHMARK(BM_CloneAndWriteOne)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// A row filled from its last column back to its first: every cell lands in
// front of the row's others.
void BM_FillRowRightToLeft(benchmark::State& state) {
  const auto cols = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    CellStore s;
    for (uint32_t c = cols; c-- > 0;) s.set(0, c, Cell(Value::number(c)));
    benchmark::DoNotOptimize(s.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillRowRightToLeft)->Arg(1'000)->Arg(4'000)->Arg(16'000)->Unit(benchmark::kMicrosecond);

// One cell per row from the last row up: every 64 rows a new band lands in
// front of all the others.
void BM_FillRowsBottomUp(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    CellStore s;
    for (uint32_t r = rows; r-- > 0;) s.set(r, 0, Cell(Value::number(r)));
    benchmark::DoNotOptimize(s.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillRowsBottomUp)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

CellStore one_column(uint32_t rows) {
  CellStore s;
  for (uint32_t r = 0; r < rows; ++r) s.set(r, 0, Cell(Value::number(r)));
  return s;
}

// One row inserted at `at` in a copy of `base` (which shares every band
// with it, as the version an undo step keeps), the copy made and freed
// outside the timing.
void time_row_insert(benchmark::State& state, const CellStore& base, uint32_t at, int64_t cells_per_row) {
  for (auto _ : state) {
    state.PauseTiming();
    CellStore s = base;
    state.ResumeTiming();
    s.shift_rows(at, 1);
    benchmark::DoNotOptimize(s.len());
    state.PauseTiming();
    s = CellStore();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * cells_per_row);
}

// A row inserted at the top of a one-column sheet: every cell moves down.
void BM_ShiftRowsAtTop(benchmark::State& state) {
  time_row_insert(state, one_column(static_cast<uint32_t>(state.range(0))), 0, 1);
}
BENCHMARK(BM_ShiftRowsAtTop)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A list of a text and two numbers per row, as a subtotal or sort meets it.
CellStore text_list(uint32_t rows) {
  CellStore s;
  for (uint32_t r = 0; r < rows; ++r) {
    s.set(r, 0, Cell(Value::text("Region " + std::to_string(100000 + r / 100))));
    s.set(r, 1, Cell(Value::number(r % 97)));
    s.set(r, 2, Cell(Value::number(r * 0.25)));
  }
  return s;
}

// A row inserted near the top of the list while the version before (the
// undo step) still shares every band, so each band below is copied.
void BM_ShiftRowsUnderSnapshot(benchmark::State& state) {
  time_row_insert(state, text_list(static_cast<uint32_t>(state.range(0))), 1, 3);
}
BENCHMARK(BM_ShiftRowsUnderSnapshot)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The bytes that version keeps, measured against the version after the
// insert, as the undo step of a row insert does.
void BM_RetainedBytesAfterShift(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  const CellStore base = text_list(rows);
  CellStore shifted = base;
  shifted.shift_rows(1, 1);
  for (auto _ : state) benchmark::DoNotOptimize(base.retained_bytes_against(shifted));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_RetainedBytesAfterShift)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The top half of a one-column sheet taken out in one call.
void BM_TakeTopHalf(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  const CellStore base = one_column(rows);
  for (auto _ : state) {
    state.PauseTiming();
    CellStore s = base;
    state.ResumeTiming();
    auto taken = s.take_range(RangeRef{{0, 0}, {rows / 2, 0}});
    benchmark::DoNotOptimize(taken.size());
    state.PauseTiming();
    s = CellStore();
    taken.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_TakeTopHalf)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Every cell of a column read one position at a time, as a formula reading
// cell after cell does.
void BM_GetDownColumn(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  CellStore s;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < 4; ++c) s.set(r, c, Cell(Value::number(r)));
  for (auto _ : state) {
    double sum = 0;
    for (uint32_t r = 0; r < rows; ++r) sum += s.get(r, 1)->value.as_number();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetDownColumn)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// Live heap bytes per stored cell (the store's layout plus vector growth).
void BM_BytesPerNumberCell(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t before = g_alloc_bytes.load();
    CellStore s = build_numbers(1'000'000);
    const std::size_t bytes = g_alloc_bytes.load() - before;
    state.counters["bytes_per_cell"] = static_cast<double>(bytes) / static_cast<double>(s.len());
  }
}
BENCHMARK(BM_BytesPerNumberCell)->Iterations(1)->Unit(benchmark::kMillisecond);

// Each formula built on its own (text parsed, tree cached, like typed
// entry); a formula such as "A5*2+B5" has five tree nodes.
void BM_BytesPerFormulaCell(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t before = g_alloc_bytes.load();
    CellStore s;
    for (uint32_t r = 0; r < 1000; ++r)
      for (uint32_t c = 0; c < kCols; ++c) {
        Cell cell = Cell::with_formula(Formula::make("A" + std::to_string(r + 1) + "*2+B" + std::to_string(r + 1)));
        cell.value = Value::number(r);
        s.set(r, c, std::move(cell));
      }
    const std::size_t bytes = g_alloc_bytes.load() - before;
    state.counters["bytes_per_cell"] = static_cast<double>(bytes) / static_cast<double>(s.len());
  }
}
BENCHMARK(BM_BytesPerFormulaCell)->Iterations(1)->Unit(benchmark::kMillisecond);

// Columns filled one after another over the same rows: every cell lands
// at the end of a row that is not the last of its band, so rows move.
void BM_FillColumnByColumn(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t kWide = 20;
  for (auto _ : state) {
    CellStore s;
    for (uint32_t c = 0; c < kWide; ++c)
      for (uint32_t r = 0; r < rows; ++r) s.set(r, c, Cell(Value::number(r)));
    benchmark::DoNotOptimize(s.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kWide);
}
BENCHMARK(BM_FillColumnByColumn)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The harness's map shape entered row by row: A(n) a number and B(n) the
// formula A(n)*2+1 with its value, `formula(r)` making row r's. Live heap
// bytes per number cell (a store of two number columns, halved) and per
// formula cell (what the formula column adds over a number column: store
// slot, formula block and any tree of its own), and the formula's own
// bytes (formula cells minus number cells), under `own`.
template <class F>
void map_shape_bytes(benchmark::State& state, const char* own, F&& formula) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::size_t start = g_alloc_bytes.load();
    CellStore numbers;
    for (uint32_t r = 0; r < rows; ++r) {
      numbers.set(r, 0, Cell(Value::number(r + 1)));
      numbers.set(r, 1, Cell(Value::number(2 * r + 3)));
    }
    const double per_number = static_cast<double>(g_alloc_bytes.load() - start) / (2.0 * rows);
    start = g_alloc_bytes.load();
    CellStore map;
    for (uint32_t r = 0; r < rows; ++r) {
      map.set(r, 0, Cell(Value::number(r + 1)));
      Cell f = Cell::with_formula(formula(r));
      f.value = Value::number(2 * r + 3);
      map.set(r, 1, std::move(f));
    }
    const double per_formula = static_cast<double>(g_alloc_bytes.load() - start) / rows - per_number;
    state.counters["bytes_per_number_cell"] = per_number;
    state.counters["bytes_per_formula_cell"] = per_formula;
    state.counters[own] = per_formula - per_number;
  }
}

// Each formula parsed on its own, as typed entry makes it.
void BM_BytesMapShape(benchmark::State& state) {
  map_shape_bytes(state, "formula_block_and_tree",
                  [](uint32_t r) { return Formula::make("A" + std::to_string(r + 1) + "*2+1"); });
}
BENCHMARK(BM_BytesMapShape)->Arg(200'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// As a file reader stores a filled run: the run's first formula parsed and
// placed, every cell holding that one record, so a formula's own bytes are
// a share of it.
void BM_BytesFilledRun(benchmark::State& state) {
  const FormulaRef run = FormulaRef::make(Formula::placed_from(Formula::make("A1*2+1"), {0, 1}));
  map_shape_bytes(state, "formula_block", [&](uint32_t) { return run; });
}
BENCHMARK(BM_BytesFilledRun)->Arg(200'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A list as the data commands meet it: a number key, a text key and three
// numbers per row, each text its own block (as entered or read).
CellStore sort_list(uint32_t rows) {
  CellStore s;
  std::mt19937 rng(9);
  for (uint32_t r = 0; r < rows; ++r) {
    s.set(r, 0, Cell(Value::number(static_cast<double>(rng() % 1000))));
    s.set(r, 1, Cell(Value::text("item " + std::to_string(rng() % 5000))));
    for (uint32_t c = 2; c < 5; ++c) s.set(r, c, Cell(Value::number(r + c)));
  }
  return s;
}

// The rows of the list rewritten in a new order (arg 0: shuffled, as a
// sort sends them; arg 1: one row in ten dropped and the rest closing up,
// as removing duplicates does) while the version before shares every
// band; the copy is made and freed outside the timing.
void BM_MoveRowsOfList(benchmark::State& state) {
  constexpr uint32_t kRows = 1'000'000;
  const CellStore base = sort_list(kRows);
  std::vector<uint32_t> from(kRows);
  std::mt19937 rng(3);
  if (state.range(0) == 0) {
    for (uint32_t i = 0; i < kRows; ++i) from[i] = i;
    std::shuffle(from.begin(), from.end(), rng);
  } else {
    std::fill(from.begin(), from.end(), CellStore::kNoRow);
    uint32_t next = 0;
    for (uint32_t r = 0; r < kRows; ++r)
      if (rng() % 10 != 0) from[next++] = r;
  }
  for (auto _ : state) {
    state.PauseTiming();
    CellStore s = base;
    state.ResumeTiming();
    s.move_rows(0, from, 0, 4);
    benchmark::DoNotOptimize(s.len());
    state.PauseTiming();
    s = CellStore();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_MoveRowsOfList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rows 0 .. n-1 in one fixed random order.
std::vector<uint32_t> shuffled_rows(uint32_t n) {
  std::vector<uint32_t> rows(n);
  for (uint32_t i = 0; i < n; ++i) rows[i] = i;
  std::mt19937 rng(3);
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

// The bytes the version before a shuffle keeps, measured against the
// shuffled one, as the undo step of a sort does.
void BM_RetainedBytesAfterShuffle(benchmark::State& state) {
  constexpr uint32_t kRows = 1'000'000;
  const CellStore base = sort_list(kRows);
  const std::vector<uint32_t> from = shuffled_rows(kRows);
  CellStore moved = base;
  moved.move_rows(0, from, 0, 4);
  for (auto _ : state) benchmark::DoNotOptimize(base.retained_bytes_against(moved));
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_RetainedBytesAfterShuffle)->Unit(benchmark::kMillisecond);

// The shuffled version freed while the version before still shares its
// texts, as an undo step dropped from the history is.
void BM_FreeShuffledCopy(benchmark::State& state) {
  constexpr uint32_t kRows = 1'000'000;
  const CellStore base = sort_list(kRows);
  const std::vector<uint32_t> from = shuffled_rows(kRows);
  for (auto _ : state) {
    state.PauseTiming();
    CellStore moved = base;
    moved.move_rows(0, from, 0, 4);
    state.ResumeTiming();
    moved = CellStore();
    benchmark::DoNotOptimize(moved.len());
  }
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_FreeShuffledCopy)->Unit(benchmark::kMillisecond);

}  // namespace
