#pragma once
// Package content the model does not hold, kept from the source file to be
// written back on save. The reading side is created once per import; it
// hands each worksheet and the workbook its kept record. Nothing is kept
// yet: every record is empty.

#include <string_view>

#include "model/preserved.h"
#include "xlsx/read.h"
#include "xlsx/xml.h"

namespace quarn_xlsx {

class KeptReader {
 public:
  // After the workbook part and its relationships are known.
  static KeptReader create(read::Ctx& ctx);
  // The kept record of one worksheet, also for a sheet that failed.
  quarn_model::PreservedRef sheet(read::Ctx& ctx, std::string_view part);
  // The kept record of the workbook, after the names and properties.
  quarn_model::PreservedRef workbook(read::Ctx& ctx, std::string_view part, const xml::El& root);
};

}  // namespace quarn_xlsx
