// The financial solvers alone, through the registry as a recalculation calls
// them: 100,000 XIRR calls over 50 dated cash flows, and 100,000 PRICE and
// YIELD pairs (ten-year semi-annual bonds, each YIELD finding back the yield
// its PRICE was computed at).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "functions/registry.h"

namespace {

using quarn_core::Array;
using quarn_core::Value;
using quarn_functions::Arg;

// Seeded inputs are built before timing starts and each function is looked up by name once, so the
// timed loops cover building arguments and calling through the registry. Both benchmarks count
// numeric results and, after the loop, compare that count with calls times iterations, so a solver
// that gives up is reported as an error rather than as a fast time. The context returns fixed
// answers for clock, random and date system.
class BenchCtx : public quarn_functions::CallContext {
 public:
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1900; }
  double now_serial() override { return 0; }
  double random() override { return 0.5; }
};

constexpr std::size_t kCalls = 100'000;
constexpr std::size_t kFlows = 50;
// Distinct inputs, reused round-robin over the calls.
constexpr std::size_t kSets = 1'000;

Value row(const std::vector<double>& xs) {
  std::vector<Value> cells;
  cells.reserve(xs.size());
  for (double x : xs) cells.push_back(Value::number(x));
  return Value::array(*Array::make(1, xs.size(), std::move(cells)));
}

void xirr(benchmark::State& state) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup("XIRR");
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> flow(50, 400);
  std::uniform_int_distribution<int> gap(20, 40);
  std::vector<std::pair<Value, Value>> sets;
  for (std::size_t s = 0; s < kSets; ++s) {
    // The single outflow comes first and every later flow is positive, which gives XIRR the sign
    // change it needs. The 49 inflows average 225, about 11,025 in total against 10,000 paid.
    std::vector<double> values{-10'000};
    std::vector<double> dates{44'000};
    for (std::size_t i = 1; i < kFlows; ++i) {
      values.push_back(flow(rng));
      // Each date builds on the one before, so dates rise strictly by 20 to 40 days and a set
      // spans roughly four years.
      dates.push_back(dates.back() + gap(rng));
    }
    sets.emplace_back(row(values), row(dates));
  }
  std::size_t found = 0;
  for (auto _ : state) {
    BenchCtx ctx;
    for (std::size_t i = 0; i < kCalls; ++i) {
      const auto& [values, dates] = sets[i % kSets];
      const Arg args[] = {Arg::ref(values), Arg::ref(dates)};
      found += quarn_functions::call(*spec, args, ctx).is_number() ? 1 : 0;
    }
  }
  // The count runs over all iterations and is not reset in between, hence the product.
  if (found != kCalls * static_cast<std::size_t>(state.iterations())) state.SkipWithError("XIRR found no rate");
  state.SetItemsProcessed(static_cast<int64_t>(kCalls) * state.iterations());
}
BENCHMARK(xirr)->Unit(benchmark::kMillisecond);

void price_yield(benchmark::State& state) {
  const quarn_functions::FnSpec* price = quarn_functions::lookup("PRICE");
  const quarn_functions::FnSpec* yield = quarn_functions::lookup("YIELD");
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> settle(43'000, 44'000);
  std::uniform_real_distribution<double> rate(0.01, 0.09);
  std::uniform_int_distribution<int> basis(0, 4);
  struct Bond {
    double settlement, maturity, rate, yld, basis;
  };
  std::vector<Bond> bonds;
  for (std::size_t s = 0; s < kSets; ++s) {
    const double st = settle(rng);
    // 3652 days is ten 365-day years plus two leap days. Coupon and yield are drawn separately, in
    // that order, so prices fall on both sides of par.
    bonds.push_back({st, st + 3652, rate(rng), rate(rng), static_cast<double>(basis(rng))});
  }
  std::size_t found = 0;
  for (auto _ : state) {
    BenchCtx ctx;
    for (std::size_t i = 0; i < kCalls; ++i) {
      const Bond& b = bonds[i % kSets];
      const auto n = [](double x) { return Arg::val(Value::number(x)); };
      const Arg p_args[] = {n(b.settlement), n(b.maturity), n(b.rate), n(b.yld), n(100), n(2), n(b.basis)};
      const Value p = quarn_functions::call(*price, p_args, ctx);
      // Same layout as the PRICE arguments, except that the fourth one is now the price just
      // computed instead of the yield.
      const Arg y_args[] = {n(b.settlement), n(b.maturity), n(b.rate), Arg::val(p), n(100), n(2), n(b.basis)};
      found += quarn_functions::call(*yield, y_args, ctx).is_number() ? 1 : 0;
    }
  }
  if (found != kCalls * static_cast<std::size_t>(state.iterations())) state.SkipWithError("YIELD failed");
  state.SetItemsProcessed(static_cast<int64_t>(kCalls) * state.iterations());
}
BENCHMARK(price_yield)->Unit(benchmark::kMillisecond);

}  // namespace
