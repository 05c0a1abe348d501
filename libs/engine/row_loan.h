#pragma once
// A version of a workbook that lent the rows of a block of one sheet to
// the version after it, where an edit moved them in place (a sort,
// Remove Duplicates): the lender's sheet lacks the bands over those rows,
// so the document never holds them twice, and the record keeps what
// gives them back. Nothing reads a lender but through give_back(), which
// completes it where it stands, so every holder of the version (its undo
// step, the document's saved version) sees the whole version again.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/undo.h"
#include "model/lent_rows.h"

namespace quarn_engine::undo {

struct RowLoan {
  WorkbookRef lender;
  // The version the edit committed, whose rows give the lender's back.
  WorkbookRef borrower;
  std::size_t sheet = 0;
  quarn_model::LentRows rows;
  // Set when the borrower lent rows on in turn: it is whole again first.
  std::shared_ptr<RowLoan> next;
  bool out = true;  // the rows are still lent

  // Puts the rows back into the lender (once); the record then lets go of
  // what it held.
  void give_back();
  // What the record keeps alive beyond the borrower; saturating.
  std::uint64_t bytes() const;
};

}  // namespace quarn_engine::undo
