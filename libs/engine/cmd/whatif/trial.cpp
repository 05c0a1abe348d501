#include "engine/cmd/whatif/trial.h"

#include <utility>

#include "calc/recalc/calc.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::whatif {

Trial::Trial(const session::DocState& doc)
    : calc_(std::make_unique<quarn_calc::recalc::Calc>()), base_(doc.workbook->clone()) {
  // The trial's own dependency graph, built once from the version it copies
  // (the document's graph is left alone, even when it is still pending);
  // volatile functions go on with the document's random sequence.
  calc_->rebuild(base_);
  calc_->rng = doc.calc.get().rng;
}

Trial::Trial(Trial&&) noexcept = default;
Trial& Trial::operator=(Trial&&) noexcept = default;
Trial::~Trial() = default;

std::vector<Value> Trial::run(std::span<const TrialInput> inputs, std::span<const TrialOutput> outputs) {
  quarn_model::Workbook work = base_.clone();
  std::vector<quarn_calc::recalc::CellKey> changed;
  changed.reserve(inputs.size());
  for (const TrialInput& in : inputs) {
    quarn_model::sheet::Sheet* sheet = work.sheet_mut(in.sheet);
    if (sheet == nullptr) continue;
    const auto style = sheet->style_id(in.cell.row, in.cell.col);
    sheet->set_cell(in.cell.row, in.cell.col, quarn_model::cell::Cell(in.value, style));
    changed.push_back(quarn_calc::recalc::CellKey{in.sheet, in.cell});
  }
  if (!changed.empty()) calc_->cells_changed(work, changed);
  std::vector<Value> out;
  out.reserve(outputs.size());
  for (const TrialOutput& o : outputs) {
    const auto* sheet = work.sheet(o.sheet);
    out.push_back(sheet != nullptr ? sheet->value(o.cell.row, o.cell.col) : Value());
  }
  return out;
}

}  // namespace quarn_engine::cmd::whatif
