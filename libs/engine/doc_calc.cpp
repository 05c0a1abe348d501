#include "engine/doc_calc.h"

#include "calc/recalc/calc.h"
#include "model/workbook.h"

namespace quarn_engine::doc_calc {

DocCalc::DocCalc() : calc_(std::make_unique<quarn_calc::recalc::Calc>()) {}
DocCalc::DocCalc(DocCalc&&) noexcept = default;
DocCalc& DocCalc::operator=(DocCalc&&) noexcept = default;
DocCalc::~DocCalc() = default;

void DocCalc::recalc_all(Workbook& workbook) { calc_->recalc_all(workbook); }

void DocCalc::rebuild(const Workbook& workbook) {
  calc_->rebuild(workbook);
}

void DocCalc::cells_changed(Workbook& workbook,
                            const std::vector<std::pair<std::size_t, quarn_core::CellRef>>& changed) {
  std::vector<quarn_calc::recalc::CellKey> keys;
  keys.reserve(changed.size());
  for (const auto& [sheet, cell] : changed) keys.push_back(quarn_calc::recalc::CellKey{sheet, cell});
  calc_->cells_changed(workbook, keys);
}

void DocCalc::lines_moved(Workbook& workbook, const Workbook& previous,
                          const std::vector<std::pair<std::string, quarn_formula::adjust::Edit>>& edits) {
  std::vector<quarn_calc::recalc::LineMove> moves;
  moves.reserve(edits.size());
  for (const auto& [sheet, edit] : edits) {
    // A sheet no longer found makes the move one the engine cannot follow.
    const auto index = workbook.sheet_index(sheet);
    moves.push_back({index.value_or(workbook.sheet_count()), edit});
  }
  calc_->lines_moved(workbook, previous, moves);
}

bool DocCalc::definitions_changed(const Workbook& workbook) const { return calc_->definitions_changed(workbook); }

}  // namespace quarn_engine::doc_calc
