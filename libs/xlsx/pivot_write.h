#pragma once
// The pivot writer of one save, fed sheet by sheet: pivot caches and table
// definitions of the sheets' pivot tables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/workbook.h"
#include "formula/ast.h"
#include "xlsx/write.h"

namespace quarn_xlsx::pivot {

class PivotWriter {
 public:
  using NumFmtLookup = quarn_formula::ast::FnRef<std::optional<std::uint32_t>(std::string_view)>;

  void add_sheet(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, write::Out& out,
                 write::Rels& sheet_rels);
  // The pivotCaches element, adding a workbook relationship per cache.
  std::string workbook_xml(write::Rels& workbook_rels) const;
  std::vector<std::string> number_formats(const quarn_model::workbook::Workbook& workbook) const;
  void finish(const quarn_model::workbook::Workbook& workbook, write::Out& out, NumFmtLookup lookup);
};

}  // namespace quarn_xlsx::pivot
