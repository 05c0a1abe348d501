#pragma once
// What a workbook reader hands back on success: the workbook and the
// warnings of its import. Every reader of a workbook format answers it.

#include "model/workbook.h"
#include "xlsx/report.h"

namespace quarn_xlsx {

struct Imported {
  quarn_model::workbook::Workbook workbook;
  ReadReport report;
};

}  // namespace quarn_xlsx
