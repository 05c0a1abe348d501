#pragma once
// What a workbook reader hands back on success: the workbook and the
// warnings of its import. Every reader of a workbook format answers it.

#include "model/workbook.h"
#include "xlsx/report.h"

namespace quarn_xlsx {

struct Imported {
  quarn_model::workbook::Workbook workbook;
  ReadReport report;
  // False when the reader knows the workbook holds no Python cell, so the
  // passes over Python cells after an open have nothing to look at.
  bool python_cells = true;
};

}  // namespace quarn_xlsx
