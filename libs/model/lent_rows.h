#pragma once
// Rows of a block that one version of a sheet's cells lends to the next
// version, a copy of it, to be moved there in place (a sort, removing
// duplicate rows): every band over the rows leaves the lender, so the rows
// are never held twice, and what the moved rows cannot give back stays
// here: the lender's cells of those bands outside the block, its formula
// and Python cells inside it (formulas are re-anchored as they move, and
// their results recalculated), and the cells of the rows no row took.
// give_back() builds the lender's rows again from the borrower's.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/store.h"

namespace quarn_model::store {

class LentRows {
 public:
  // Moves the rows first .. first + from.size() - 1 of `borrower` as
  // CellStore::move_rows does (row first + i takes the cells row from[i]
  // held within c0..c1), in place where it can. `lender`, the store
  // `borrower` was copied from, must share the bands over those rows with
  // it alone (shares_only_with); it lets go of them.
  static LentRows move(CellStore& lender, CellStore& borrower, uint32_t first, std::vector<uint32_t> from,
                       uint32_t c0, uint32_t c1, const CellStore::MovedFn& moved);

  // Puts the lender's rows back as they were, from the borrower's cells
  // as the move left them (its cells within the block, formulas and
  // Python cells aside, unchanged since). `threads` as StoreBuilder's.
  void give_back(CellStore& lender, const CellStore& borrower, std::size_t threads = 1) const;
  // The lender's formula and Python cells among the lent bands, set in
  // `into`.
  void put_code(CellStore& into) const;
  bool holds_code() const;
  // What the record holds that `borrower` does not share (its cells
  // beside the block mostly are the borrower's); saturating.
  uint64_t retained_bytes(const CellStore& borrower) const;

 private:
  uint32_t first_ = 0, c0_ = 0, c1_ = 0;
  std::vector<uint32_t> from_;
  CellStore kept_;     // outside the block, and the code of the rows some row took
  DroppedRows dropped_;  // the block's cells of the rows no row took
};

}  // namespace quarn_model::store

namespace quarn_model {
using store::LentRows;
}  // namespace quarn_model
