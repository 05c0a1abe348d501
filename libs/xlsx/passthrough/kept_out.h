#pragma once
// The kept-part bookkeeping of one XLSX save: what the parts kept from the
// source package claim in the package being written.

#include <cstdint>

#include "model/workbook.h"

namespace quarn_xlsx::passthrough {

struct KeptOut {
  // VML shape-id blocks that kept drawings use; notes drawings written now
  // number their shapes in the blocks after these.
  std::uint32_t vml_blocks = 0;

  // Counts the blocks the workbook's kept VML drawings use.
  void reserve_vml_blocks(const quarn_model::workbook::Workbook& workbook);
};

}  // namespace quarn_xlsx::passthrough
