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

struct Trial::Order {
  std::vector<CellKey> changed;
  std::vector<CellKey> cells;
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
  quarn_model::Workbook work = base_.clone();
  std::vector<CellKey> changed;
  changed.reserve(inputs.size());
  for (const TrialInput& in : inputs) {
    quarn_model::sheet::Sheet* sheet = work.sheet_mut(in.sheet);
    if (sheet == nullptr) continue;
    const auto style = sheet->style_id(in.cell.row, in.cell.col);
    sheet->set_cell(in.cell.row, in.cell.col, quarn_model::cell::Cell(in.value, style));
    changed.push_back(CellKey{in.sheet, in.cell});
  }
  if (!changed.empty()) {
    // Every run starts from the same base, so runs changing the same cells
    // compute the same dependents: the first finds their order (once its
    // inputs are constants in the graph), the others follow it.
    const bool known = order_->changed == changed;
    calc_->cells_changed(work, changed, {}, known ? std::span<const CellKey>(order_->cells) : std::span<const CellKey>());
    if (!known) {
      order_->changed = changed;
      order_->cells.clear();
      if (calc_->graph.volatile_cells.empty()) order_->cells = calc_->evaluation_order(calc_->dirty_closure(changed));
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
