#include "xlsx/pivot_write.h"

namespace quarn_xlsx::pivot {

// The pivot cache and table parts are not written yet: a saved workbook
// carries the pivot tables' last output as plain cells only.
void PivotWriter::add_sheet(const quarn_model::workbook::Workbook& /*workbook*/, std::size_t /*sheet*/,
                            write::Out& /*out*/, write::Rels& /*sheet_rels*/) {}

std::string PivotWriter::workbook_xml(write::Rels& /*workbook_rels*/) const { return {}; }

std::vector<std::string> PivotWriter::number_formats(const quarn_model::workbook::Workbook& /*workbook*/) const {
  return {};
}

void PivotWriter::finish(const quarn_model::workbook::Workbook& /*workbook*/, write::Out& /*out*/,
                         NumFmtLookup /*lookup*/) {}

}  // namespace quarn_xlsx::pivot
