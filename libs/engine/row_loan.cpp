#include "engine/row_loan.h"

#include "core/saturate.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::undo {

void RowLoan::give_back() {
  if (!out) return;
  if (next && next->lender == borrower) next->give_back();
  // The lender's sheet is held by the lender alone (a condition of the
  // lending) and was made writable; only its lent rows come back.
  auto& sheet_cells = const_cast<quarn_model::CellStore&>(lender->sheets[sheet]->cells);
  rows.give_back(sheet_cells, borrower->sheets[sheet]->cells, 0);
  out = false;
  borrower.reset();
  next.reset();
  rows = {};
}

std::uint64_t RowLoan::bytes() const {
  const quarn_model::CellStore none;
  const quarn_model::CellStore& moved = borrower ? borrower->sheets[sheet]->cells : none;
  return quarn_core::saturate::sat_add(sizeof(RowLoan), rows.retained_bytes(moved));
}

}  // namespace quarn_engine::undo
