#pragma once
// A scratch recalculation: what some cells would show if others held given
// values. A Trial holds its own copies of a document's workbook and
// calculation state, so running it never touches the document, its undo
// history or its calculation state. Each run starts from the workbook as it
// was when the trial was made and recalculates only what depends on the
// substituted cells. What-if analysis and the Solver both make trials.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/workbook.h"

namespace quarn_calc::recalc {
class Calc;
}
namespace quarn_engine::session {
struct DocState;
}

namespace quarn_engine::trial {

using quarn_core::CellRef;
using quarn_core::Value;

// A value put into a cell for one run.
struct TrialInput {
  std::size_t sheet = 0;
  CellRef cell;
  Value value;
};
// A cell read after a run.
struct TrialOutput {
  std::size_t sheet = 0;
  CellRef cell;
};

class Trial {
 public:
  // A copy of the document's current workbook with a dependency graph of
  // its own.
  explicit Trial(const session::DocState& doc);
  Trial(Trial&&) noexcept;
  Trial& operator=(Trial&&) noexcept;
  ~Trial();

  // Writes the inputs in order into a fresh copy of the base workbook (as
  // constants keeping each position's format; an input on a missing sheet
  // is skipped), recalculates their dependents and returns the outputs'
  // values in order (Empty for a missing sheet). Formula errors come back
  // as error values; a run never fails.
  std::vector<Value> run(std::span<const TrialInput> inputs, std::span<const TrialOutput> outputs);

  // Makes `runs` runs and hands each one's outputs to `take(k, values)`;
  // `inputs_of(k, inputs)` fills run k's inputs (given empty). The values
  // are those of run() called for k = 0, 1, ... in turn. When no formula is
  // volatile (a random sequence would then depend on the order of runs),
  // runs are spread over up to `threads` threads (0: one per core), each
  // on a trial of its own, and `take` is called from any of them, once per
  // run; otherwise they are made in order on this thread.
  using RunInputs = std::function<void(std::size_t run, std::vector<TrialInput>& inputs)>;
  using RunTake = std::function<void(std::size_t run, std::vector<Value>&& values)>;
  void run_many(std::size_t runs, std::size_t threads, std::span<const TrialOutput> outputs,
                const RunInputs& inputs_of, const RunTake& take);

  // The workbook every run starts from.
  const quarn_model::Workbook& base() const { return base_; }

 private:
  // A trial over the same base, with a graph of its own and the given
  // random state.
  Trial(const Trial& from, std::uint64_t rng);

  // run() over the kept copy and replay, when the inputs are the cells
  // they were made for and the run is one pass over their dependents.
  std::optional<std::vector<Value>> replayed(std::span<const TrialInput> inputs, std::span<const TrialOutput> outputs);

  // Updated by every run: the inputs become constants in its graph, and
  // volatile functions continue its random sequence.
  std::unique_ptr<quarn_calc::recalc::Calc> calc_;
  quarn_model::Workbook base_;
  // The order in which runs changing the same cells compute their
  // dependents, each after those it reads, found on the first such run.
  struct Order;
  std::unique_ptr<Order> order_;
};

}  // namespace quarn_engine::trial
