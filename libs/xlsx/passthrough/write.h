#pragma once
// Writing back what the workbook kept from its source package: kept
// workbook-level parts and relationships, kept workbook elements, kept
// sheet entries (chart sheets) with consistent sheet ids, and kept package
// relationships. The workbook writer calls these at fixed points of a save.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/write.h"

namespace quarn_xlsx::passthrough::write {

using quarn_model::sheet::Visibility;
using quarn_model::workbook::Workbook;

// A sheet entry of the source's workbook part the model does not hold.
struct KeptSheetEntry {
  std::size_t position = 0;  // model sheets before it in the source's sheet list
  std::string name;
  std::string rel_id;
  std::uint32_t sheet_id = 0;
  Visibility state = Visibility::Visible;
};

class SheetIds;

// The kept record of the workbook part of one save.
struct WorkbookKept {
  // Kept elements that follow the sheet list (external references).
  std::string after_sheets;
  std::vector<KeptSheetEntry> sheets;

  // The sheet elements of the entries at `position` (or, with `last`, at
  // any later position too), in order.
  std::string sheet_entries(std::size_t position, bool last, SheetIds& ids) const;
  // The written index of model sheet `index`: kept entries standing in
  // front of it count.
  std::size_t file_index(std::size_t index) const;
};

// The sheetIds of one save: a sheet keeps its source id when it can; every
// other sheet gets the smallest id nothing in the source used.
class SheetIds {
 public:
  SheetIds(const Workbook& workbook, const WorkbookKept& kept);
  std::uint32_t take(std::uint32_t preferred);

 private:
  std::unordered_set<std::uint32_t> used_;
  std::unordered_set<std::uint32_t> given_;
  std::uint32_t next_ = 1;
};

// Adds the kept workbook-level parts to `out` and their relationships to
// `rels` (which must still be empty, so they take the first ids).
WorkbookKept write_workbook(const Workbook& workbook, quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out);
// The kept elements of the workbook part with that name, concatenated.
std::string workbook_elements(const Workbook& workbook, std::string_view name);
// Appends the kept package-level relationships.
void write_package_rels(const Workbook& workbook, quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out);

}  // namespace quarn_xlsx::passthrough::write
