// The check tool over the shared corpus of real workbook files: discovery,
// opening, full recalculation, the oracle and the XLSX round trip of every
// file, one after another as `quarn-cli check` runs them. Set QUARN_CORPUS
// to another folder to measure that instead.

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quarn-cli/check.h"
#include "xlsx/tests/corpus/corpus_files.h"

namespace {

namespace check = quarn_cli::check;

std::string corpus_dir() { return quarn_xlsx::corpus_files::corpus_dir().string(); }

void BM_CheckCorpus(benchmark::State& state) {
  const check::Discovery found = check::discover(std::vector<std::string>{corpus_dir()});
  if (found.files.empty()) {
    state.SkipWithError("no workbook files in the corpus");
    return;
  }
  const check::Settings settings;
  std::uint64_t formulas = 0;
  for (auto _ : state) {
    formulas = 0;
    for (const std::string& path : found.files) {
      const check::FileReport r = check::check_file(path, settings);
      formulas += r.calc.formula_cells;
      benchmark::DoNotOptimize(r.calc.mismatched);
    }
  }
  state.counters["files"] = static_cast<double>(found.files.size());
  state.counters["formulas"] = static_cast<double>(formulas);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(found.files.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CheckCorpus)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
