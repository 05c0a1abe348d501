#include "engine/trial.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/workers.h"

#include "calc/recalc/calc.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"

namespace quarn_engine::trial {

using quarn_calc::recalc::CellKey;

namespace {

// Writes the inputs into `work` (as constants keeping each position's
// format; an input on a missing sheet is skipped); the cells written.
std::vector<CellKey> write_inputs(quarn_model::Workbook& work, std::span<const TrialInput> inputs) {
  std::vector<CellKey> changed;
  changed.reserve(inputs.size());
  for (const TrialInput& in : inputs) {
    quarn_model::sheet::Sheet* sheet = work.sheet_mut(in.sheet);
    if (sheet == nullptr) continue;
    const auto style = sheet->style_id(in.cell.row, in.cell.col);
    sheet->set_cell(in.cell.row, in.cell.col, quarn_model::cell::Cell(in.value, style));
    changed.push_back(CellKey{in.sheet, in.cell});
  }
  return changed;
}

}  // namespace

struct Trial::Order {
  std::vector<CellKey> changed;
  std::vector<CellKey> cells;
  // Once the runs are known to be one pass each over the same cells: those
  // cells, and the copy of the base the runs write their inputs into (only
  // the input cells ever differ from the base).
  std::optional<quarn_calc::recalc::Calc::Replay> replay;
  std::optional<quarn_model::Workbook> work;
};

Trial::Trial(const session::DocState& doc)
    : calc_(std::make_unique<quarn_calc::recalc::Calc>()),
      base_(doc.workbook->clone()),
      order_(std::make_unique<Order>()) {
  // The trial's own dependency graph, built once from the version it copies
  // (the document's graph is left alone, even when it is still pending);
  // volatile functions go on with the document's random sequence.
  calc_->rebuild(base_);
  calc_->rng = doc.calc.get().rng;
}

Trial::Trial(const Trial& from, std::uint64_t rng)
    : calc_(std::make_unique<quarn_calc::recalc::Calc>()), base_(from.base_.clone()), order_(std::make_unique<Order>()) {
  calc_->rebuild(base_);
  calc_->rng = rng;
}

Trial::Trial(Trial&&) noexcept = default;
Trial& Trial::operator=(Trial&&) noexcept = default;
Trial::~Trial() = default;

std::vector<Value> Trial::run(std::span<const TrialInput> inputs, std::span<const TrialOutput> outputs) {
  if (std::optional<std::vector<Value>> out = replayed(inputs, outputs)) return std::move(*out);
  quarn_model::Workbook work = base_.clone();
  const std::vector<CellKey> changed = write_inputs(work, inputs);
  if (!changed.empty()) {
    // Every run starts from the same base, so runs changing the same cells
    // compute the same dependents: the first finds their order (once its
    // inputs are constants in the graph), the others follow it.
    const bool known = order_->changed == changed;
    calc_->cells_changed(work, changed, {}, known ? std::span<const CellKey>(order_->cells) : std::span<const CellKey>());
    if (!known) {
      order_->changed = changed;
      order_->cells.clear();
      order_->replay.reset();
      order_->work.reset();
      if (calc_->graph.volatile_cells.empty()) {
        order_->cells = calc_->evaluation_order(calc_->dirty_closure(changed));
        // The next runs writing these cells make one pass over their
        // dependents, when that is all this recalculation amounted to.
        order_->replay = calc_->replay_of(base_, changed);
        if (order_->replay) order_->work.emplace(base_.clone());
      }
    }
  }
  std::vector<Value> out;
  out.reserve(outputs.size());
  for (const TrialOutput& o : outputs) {
    const auto* sheet = work.sheet(o.sheet);
    out.push_back(sheet != nullptr ? sheet->value(o.cell.row, o.cell.col) : Value());
  }
  return out;
}

std::optional<std::vector<Value>> Trial::replayed(std::span<const TrialInput> inputs,
                                                  std::span<const TrialOutput> outputs) {
  if (!order_->replay) return std::nullopt;
  const std::vector<CellKey>& known = order_->replay->changed;
  if (inputs.size() != known.size()) return std::nullopt;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (CellKey{inputs[i].sheet, inputs[i].cell} != known[i]) return std::nullopt;
  // An empty input may unblock a spill: that run is made the full way.
  for (const TrialInput& in : inputs)
    if (in.value.is_empty()) return std::nullopt;
  // Writing the same cells again leaves the copy as the base with this
  // run's inputs, which is what a fresh copy would be. Once a run's
  // results spill, this one and the next are made the full way.
  quarn_model::Workbook& work = *order_->work;
  (void)write_inputs(work, inputs);
  if (!calc_->replay(work, *order_->replay)) {
    order_->replay.reset();
    order_->work.reset();
    return std::nullopt;
  }
  std::vector<Value> out;
  out.reserve(outputs.size());
  for (const TrialOutput& o : outputs)
    out.push_back(quarn_calc::recalc::Calc::replayed_value(work, *order_->replay, CellKey{o.sheet, o.cell}));
  return out;
}

void Trial::run_many(std::size_t runs, std::size_t threads, std::span<const TrialOutput> outputs,
                     const RunInputs& inputs_of, const RunTake& take) {
  // Below this many runs a thread's start costs more than it saves.
  constexpr std::size_t kRunsForThreads = 16;
  threads = calc_->graph.volatile_cells.empty() && runs >= kRunsForThreads
                ? std::min(quarn_core::workers::count(threads), runs)
                : 1;
  // Finding a used range notes it in the sheet, which the runs share: note
  // it once here so that the runs only read it.
  if (threads > 1)
    for (std::size_t s = 0; s < base_.sheet_count(); ++s)
      if (const auto* sheet = base_.sheet(s)) (void)sheet->used_range();
  // Each helper makes its own trial on its first run: the base is never
  // written, and without volatile formulas this trial's random state stays
  // as it is.
  const std::uint64_t rng = calc_->rng;
  std::vector<std::optional<Trial>> forks(threads);
  std::vector<std::vector<TrialInput>> inputs(threads);
  quarn_core::workers::run(runs, threads, [&](std::size_t k, std::size_t worker) {
    if (worker != 0 && !forks[worker]) forks[worker].emplace(Trial(*this, rng));
    Trial& trial = worker == 0 ? *this : *forks[worker];
    std::vector<TrialInput>& in = inputs[worker];
    in.clear();
    inputs_of(k, in);
    take(k, trial.run(in, outputs));
  });
}

}  // namespace quarn_engine::trial
