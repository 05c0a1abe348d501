// The linear engine on its own: branch and bound over the blending plan
// (126 variables, 30 binary) with each node warm-started from the tableau
// before it, as Simplex LP runs it, to proven optimality; the counters are
// the nodes solved and the work spent in tableau cell updates.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "optim/lp.h"
#include "optim/tests/lp_models.h"

namespace {

namespace lp = quarn_optim::lp;

void BM_BlendingPlanWarmBranchAndBound(benchmark::State& state) {
  const auto m = quarn_optim::testing::lp_models::blending_plan();
  std::vector<double> cost = m.c;
  for (double& v : cost) v = -v;
  for (auto _ : state) {
    const std::uint64_t start = lp::work_budget(m.c.size(), m.rows.size(), lp::kWorkBudget);
    std::uint64_t budget = start;
    std::optional<lp::FinalTableau> warm;
    std::uint64_t nodes = 0;
    const lp::Relaxation relax = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
      ++nodes;
      if (warm) return lp::resolve_lp_tableau(*warm, cost, m.rows, lo, hi, budget).outcome;
      auto solved = lp::solve_lp_tableau(cost, m.rows, lo, hi, budget);
      if (solved.tableau) warm = std::move(*solved.tableau);
      return std::move(solved.outcome);
    };
    const auto out = lp::branch_and_bound(m.lower, m.upper, m.integer, 100'000, 0, relax);
    const auto* s = std::get_if<quarn_optim::Solved>(&out);
    if (s == nullptr || !s->complete) {
      state.SkipWithError("not solved to optimality");
      break;
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["work"] = static_cast<double>(start - budget);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BlendingPlanWarmBranchAndBound)->Unit(benchmark::kMillisecond);

}  // namespace
