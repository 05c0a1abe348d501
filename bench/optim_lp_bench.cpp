// The linear engine on its own: branch and bound over the blending plan
// (126 variables, 30 binary) and over GLPK's whole-number examples (read
// through glpsol) with each node warm-started from the tableau before it,
// as Simplex LP runs it, to proven optimality; the counters are the nodes
// solved and the work spent in tableau cell updates. The examples again
// under GRG Nonlinear, over an evaluation of each model. Each example
// should take under 2 s under either method.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "optim/lp.h"
#include "optim/tests/lp_models.h"

namespace {

namespace lp = quarn_optim::lp;

// One branch and bound over the model as Simplex LP runs it, with the
// nodes solved and the work spent.
struct Run {
  quarn_optim::Outcome outcome;
  std::uint64_t nodes = 0;
  std::uint64_t work = 0;
};

Run branch_and_bound(const quarn_optim::testing::lp_models::LpModel& m, std::uint64_t node_limit) {
  std::vector<double> cost = m.c;
  if (m.maximise) {
    for (double& v : cost) v = -v;
  }
  const std::uint64_t start = lp::work_budget(m.c.size(), m.rows.size(), lp::kWorkBudget);
  std::uint64_t budget = start;
  Run run;
  const lp::Relaxation warm = lp::tableau_relaxation(cost, m.rows, budget, m.integer);
  const lp::Relaxation relax = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
    ++run.nodes;
    return warm(lo, hi);
  };
  run.outcome =
      lp::branch_and_bound(m.lower, m.upper, m.integer, node_limit, 0, relax, lp::objective_step(cost, m.integer));
  run.work = start - budget;
  return run;
}

void BM_BlendingPlanWarmBranchAndBound(benchmark::State& state) {
  const auto m = quarn_optim::testing::lp_models::blending_plan();
  for (auto _ : state) {
    const Run run = branch_and_bound(m, 100'000);
    const auto* s = std::get_if<quarn_optim::Solved>(&run.outcome);
    if (s == nullptr || !s->complete) {
      state.SkipWithError("not solved to optimality");
      break;
    }
    state.counters["nodes"] = static_cast<double>(run.nodes);
    state.counters["work"] = static_cast<double>(run.work);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_BlendingPlanWarmBranchAndBound)->Unit(benchmark::kMillisecond);

// GLPK's whole-number examples of at most 200 variables, to glpsol's
// proven optimum.
constexpr const char* kGlpkWholeNumberExamples[] = {
    "bpp",    "color", "fctp",     "food2", "gap",   "graceful", "maxcut", "mfasp", "mfvsp", "min01ks",
    "misp",   "money", "mvcp",     "queens", "sat",  "shiftcov", "shikaku", "todd", "toto",  "wolfra6d",
    "zebra"};

namespace models = quarn_optim::testing::lp_models;

// The example the benchmark's argument names, read through glpsol with
// its proven optimum; nothing (the benchmark skipped) when glpsol cannot.
std::optional<models::GlpkExample> glpk_example(benchmark::State& state) {
  const std::string name = kGlpkWholeNumberExamples[state.range(0)];
  state.SetLabel(name);
  if (!models::have_glpsol() || !models::have_glpk_examples()) {
    state.SkipWithError("glpsol and GLPK's examples (glpk-utils) are needed");
    return std::nullopt;
  }
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_bench_glpk_{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto example = models::glpk_example(name, dir);
  std::filesystem::remove_all(dir);
  if (!example || example->status != models::Status::Optimal) {
    state.SkipWithError("glpsol did not solve the example");
    return std::nullopt;
  }
  return example;
}

// Whether `outcome` is the example's proven optimum; the benchmark is
// skipped, saying why, when it is not.
bool proven(benchmark::State& state, const models::GlpkExample& example, const quarn_optim::Outcome& outcome,
            std::uint64_t nodes) {
  const auto* s = std::get_if<quarn_optim::Solved>(&outcome);
  if (s == nullptr || !s->complete) {
    const char* limit = s == nullptr                                 ? "no whole-number solution"
                        : s->limit == quarn_optim::Limit::Nodes ? "node limit"
                                                                 : "work limit";
    state.SkipWithError(fmt::format("not solved to optimality: {} after {} nodes", limit, nodes).c_str());
    return false;
  }
  const auto& m = example.model;
  double objective = example.constant;
  for (std::size_t j = 0; j < m.c.size(); ++j) objective += m.c[j] * s->values[j];
  if (std::abs(objective - example.objective) > 1e-6 * std::max(1.0, std::abs(example.objective))) {
    state.SkipWithError("not glpsol's optimum");
    return false;
  }
  return true;
}

void BM_GlpkExample(benchmark::State& state) {
  const auto example = glpk_example(state);
  if (!example) return;
  for (auto _ : state) {
    const Run run = branch_and_bound(example->model, 10'000);
    if (!proven(state, *example, run.outcome, run.nodes)) break;
    state.counters["nodes"] = static_cast<double>(run.nodes);
    state.counters["work"] = static_cast<double>(run.work);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_GlpkExample)
    ->DenseRange(0, std::size(kGlpkWholeNumberExamples) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same examples under GRG Nonlinear with its default limits, as a
// sheet of each would be solved from zeros: the model shown linear, then
// searched as Simplex LP searches it; the counter is the evaluations.
void BM_GlpkExampleGrg(benchmark::State& state) {
  const auto example = glpk_example(state);
  if (!example) return;
  for (auto _ : state) {
    const models::GrgRun run = models::grg_whole_numbers(example->model);
    if (!proven(state, *example, run.outcome, 0)) break;
    state.counters["evaluations"] = static_cast<double>(run.evaluations);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_GlpkExampleGrg)
    ->DenseRange(0, std::size(kGlpkWholeNumberExamples) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
