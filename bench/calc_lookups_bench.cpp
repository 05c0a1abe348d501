// Lookup and text formulas through a full recalculation: many lookups into
// one table must not scan it (or copy it) once per formula.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "calc_bench_support.h"

namespace {

using calc_bench::a1;
using calc_bench::formula;
using calc_bench::full_recalc;

using quarn_core::Value;
using quarn_model::Workbook;

constexpr uint32_t kTableRows = 10'000;
constexpr uint32_t kLookups = 50'000;

// A:B holds the table (keys in A, shuffled unless sorted), C the lookup
// values, D the formulas.
Workbook lookup_book(bool sorted, const std::string& (*make)(uint32_t row, std::string& buf)) {
  Workbook wb;
  std::vector<uint32_t> keys(kTableRows);
  for (uint32_t i = 0; i < kTableRows; ++i) keys[i] = i * 2;
  std::mt19937 rng(7);
  if (!sorted) std::shuffle(keys.begin(), keys.end(), rng);
  auto* s = wb.sheet_mut(0);
  for (uint32_t r = 0; r < kTableRows; ++r) {
    s->set_value(r, 0, Value::number(keys[r]));
    s->set_value(r, 1, Value::text("v" + std::to_string(keys[r])));
  }
  std::uniform_int_distribution<uint32_t> pick(0, 2 * kTableRows - 1);
  std::string buf;
  for (uint32_t r = 0; r < kLookups; ++r) {
    s->set_value(r, 2, Value::number(pick(rng)));
    formula(wb, r, 3, make(r, buf));
  }
  return wb;
}

// The same sheet with a trivial formula in place of each lookup: what the
// recalculation itself costs, so the lookups' share is the difference.
void BM_TrivialFormulasBeside(benchmark::State& state) {
  const Workbook wb = lookup_book(false, [](uint32_t r, std::string& buf) -> const std::string& {
    buf = a1(r, 2) + "*2";
    return buf;
  });
  full_recalc(state, wb);
}
BENCHMARK(BM_TrivialFormulasBeside)->Unit(benchmark::kMillisecond);

void BM_ExactVlookups(benchmark::State& state) {
  const Workbook wb = lookup_book(false, [](uint32_t r, std::string& buf) -> const std::string& {
    buf = "VLOOKUP(" + a1(r, 2) + ",$A$1:$B$10000,2,FALSE)";
    return buf;
  });
  full_recalc(state, wb);
}
BENCHMARK(BM_ExactVlookups)->Unit(benchmark::kMillisecond);

void BM_ApproximateVlookups(benchmark::State& state) {
  const Workbook wb = lookup_book(true, [](uint32_t r, std::string& buf) -> const std::string& {
    buf = "VLOOKUP(" + a1(r, 2) + ",$A$1:$B$10000,2,TRUE)";
    return buf;
  });
  full_recalc(state, wb);
}
BENCHMARK(BM_ApproximateVlookups)->Unit(benchmark::kMillisecond);

void BM_ExactXlookups(benchmark::State& state) {
  const Workbook wb = lookup_book(false, [](uint32_t r, std::string& buf) -> const std::string& {
    buf = "XLOOKUP(" + a1(r, 2) + ",$A$1:$A$10000,$B$1:$B$10000)";
    return buf;
  });
  full_recalc(state, wb);
}
BENCHMARK(BM_ExactXlookups)->Unit(benchmark::kMillisecond);

// 10,000 binary-search XLOOKUPs into a sorted column of 1,000,000 rows.
void BM_BinaryXlookup1M(benchmark::State& state) {
  constexpr uint32_t rows = 1'000'000;
  constexpr uint32_t lookups = 10'000;
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  for (uint32_t r = 0; r < rows; ++r) {
    s->set_value(r, 0, Value::number(r * 3));
    s->set_value(r, 1, Value::number(r));
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> pick(0, 3 * rows);
  for (uint32_t r = 0; r < lookups; ++r) {
    s->set_value(r, 2, Value::number(pick(rng)));
    formula(wb, r, 3, "XLOOKUP(" + a1(r, 2) + ",$A$1:$A$1000000,$B$1:$B$1000000,,-1,2)");
  }
  full_recalc(state, wb);
}
BENCHMARK(BM_BinaryXlookup1M)->Unit(benchmark::kMillisecond);

void BM_TextFormulas200k(benchmark::State& state) {
  constexpr uint32_t n = 200'000;
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  for (uint32_t r = 0; r < n; ++r) {
    s->set_value(r, 0, Value::number(r));
    s->set_value(r, 1, Value::text("item" + std::to_string(r)));
    const std::string a = a1(r, 0), b = a1(r, 1);
    formula(wb, r, 2, "IF(MOD(" + a + ",3)=0,\"fizz\",TEXT(" + a + ",\"0000\")&\"-\"&LEFT(" + b + ",3))");
  }
  full_recalc(state, wb);
}
BENCHMARK(BM_TextFormulas200k)->Unit(benchmark::kMillisecond);

// One formula whose whole-column criteria are lifted from the column itself
// (SUMIFS(A:A,A:A,A:A) and its kin), the column holding as many rows as
// the argument, four distinct values repeated: each criterion is looked
// up in what the column selects, not walked over it.
void BM_WholeColumnCriteria(benchmark::State& state) {
  const auto rows = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  for (uint32_t r = 0; r < rows; ++r) s->set_value(r, 0, Value::number(r % 4));
  formula(wb, 0, 2, "SUM(SUMIFS(A:A,A:A,A:A))");
  formula(wb, 1, 2, "SUM(COUNTIFS(A:A,A:A))");
  formula(wb, 2, 2, "SUM(RANK(A:A,A:A))");
  formula(wb, 3, 2, "SUM(MAXIFS(A:A,A:A,A:A))");
  full_recalc(state, wb);
}
BENCHMARK(BM_WholeColumnCriteria)->Arg(30'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
