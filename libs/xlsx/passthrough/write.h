#pragma once
// Writing back what a workbook kept from its source package. Kept parts get
// names of their own in the new package (write_parts), the relationships
// leading to them are added with fresh ids (attach), and kept XML that
// refers to relationships by id is rewritten to the new ids (remap). The
// workbook writer calls write_workbook while the workbook part's
// relationships are still empty, then takes the kept chart sheets into its
// sheet list with consistent sheet ids, the kept workbook elements, and
// the kept package relationships at the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/features/table.h"
#include "model/preserved.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/parts/write_context.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::passthrough::write {

using quarn_model::Preserved;
using quarn_model::PreservedPart;
using quarn_model::PreservedRel;
using quarn_model::PreservedSheet;
using quarn_model::sheet::Visibility;
using quarn_model::workbook::Workbook;

// Lookup form of a kept part's source name to the name it is written under.
using Names = std::unordered_map<std::string, std::string>;
// A kept relationship's source id to its id in the part being written.
using Ids = std::unordered_map<std::string, std::string>;

// Sets kept.vml_blocks from the kept VML drawing parts of every sheet.
void reserve_vml_blocks(KeptOut& kept, const Workbook& workbook);
// Adds the parts, each once by lookup form, with their own relationships
// parts; the rename map of this list.
Names write_parts(quarn_xlsx::write::Out& out, std::span<const PreservedPart> parts);
// The relationships part of a kept part: its own ids, targets renamed,
// relationships to parts not written left out.
std::string part_rels_xml(std::span<const PreservedRel> rels, const Names& names);
// External: the target as kept; internal: "/" + the new name, or none when
// the part was not written.
std::optional<std::string> rel_target(const PreservedRel& rel, const Names& names);
// Adds the relationships that have a target to `rels`; their new ids.
Ids attach(quarn_xlsx::write::Rels& rels, std::span<const PreservedRel> kept, const Names& names);
// The kept XML with its relationship ids renewed; none when one has no new
// id or the XML is damaged.
std::optional<std::string> remap(std::string_view xml, const Ids& ids);
// The lookup names reached from a relationship of the record (its target
// included, kept part or not).
std::unordered_set<std::string> reachable(const Preserved& record, const PreservedRel& rel);
// The record's parts and relationships without the relationships whose
// ids are `dropped` and the parts that only they reach.
struct Remaining {
  std::vector<PreservedPart> parts;
  std::vector<PreservedRel> rels;
};
Remaining without(const Preserved& record, const std::unordered_set<std::string>& dropped);
// A table's kept query table, to write while the table still has the
// columns it was read with: the table element's kind attributes as read and,
// per column, the id and query field the query table refers to.
struct TableQuery {
  struct Column {
    std::string id;
    std::optional<std::string> field;
  };
  std::string table_attrs;
  std::vector<Column> columns;
};
// None when the table has no kept query table or its columns changed.
std::optional<TableQuery> table_query(const quarn_model::Table& table);
// Moves the collected kept package relationships into the root's.
void write_package_rels(quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out);

// A kept chart or macro sheet to write, `rel_id` its new workbook
// relationship id.
struct KeptSheet {
  std::string name;
  std::string rel_id;
  std::size_t position = 0;
  std::uint32_t sheet_id = 0;
  Visibility state = Visibility::Visible;
  bool active = false;
  // Its local names, definedName elements without localSheetId.
  std::span<const std::string> names = {};
};

class SheetIds;

// The kept record of the workbook part of one save.
struct WorkbookKept {
  // The kept externalReferences elements, ids renewed.
  std::string external_refs;
  // The kept ext elements of the workbook's extLst, ids renewed.
  std::string extensions;
  // The kept theme part stands for the workbook's theme (the writer then
  // writes none of its own).
  bool theme = false;
  std::vector<KeptSheet> sheets;
  // The model's worksheets: entries placed past them are written after the
  // last.
  std::size_t model_sheets = 0;

  // The sheet elements of the entries at `position` (or, with `last`, at
  // any later position too), in order.
  std::string sheet_entries(std::size_t position, bool last, SheetIds& ids) const;
  // The written index of model sheet `index`: kept entries standing in
  // front of it count.
  std::size_t file_index(std::size_t index) const;
  // The written index of kept entry `k` of `sheets`.
  std::size_t kept_index(std::size_t k) const;
  // The written index of the kept entry the file opened on while it is
  // shown and the model's active sheet, `active`, is still the worksheet
  // the reader put in its place (the first); none otherwise.
  std::optional<std::size_t> active_index(std::uint64_t active) const;
  // The kept entries' local names, each with its written localSheetId.
  std::string local_names() const;
};

// The sheetIds of one save: a sheet keeps its source id when it can; every
// other sheet gets the smallest id nothing in the source used.
class SheetIds {
 public:
  SheetIds(const Workbook& workbook, const WorkbookKept& kept);
  std::uint32_t take(std::uint32_t preferred);

 private:
  std::unordered_set<std::uint32_t> stored_;
  std::unordered_set<std::uint32_t> used_;
  std::uint32_t next_ = 1;
};

// Writes the kept workbook-level parts and attaches the kept workbook
// relationships to `rels` (still empty, so they take rId1 on); collects the
// kept package relationships. Chart sheets that can no longer be written
// are left out with the parts only they reach.
WorkbookKept write_workbook(const Workbook& workbook, quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out);
// No model sheet takes its name, its relationship is kept, and every sheet
// its charts draw from exists.
bool chart_sheet_usable(const Workbook& workbook, const Preserved& record, const PreservedSheet& sheet);
// The names of the kept chart sheets a save leaves out, in record order.
std::vector<std::string> chart_sheets_dropped(const Workbook& workbook);
// The sheet names a formula refers to, in order, repeats kept; names of
// other workbooks ("[1]Prices") and the "#REF!" of a lost range
// ("Data!#REF!") left out.
std::vector<std::string> sheet_names_in(std::string_view formula);
// Appends the trimmed texts of the "f" elements of a chart tree.
void chart_formulas(const xml::El& el, std::vector<std::string>& out);
// The kept workbook elements with that name, concatenated in record order.
std::string workbook_elements(const Workbook& workbook, std::string_view name);
// Whether the workbook kept an element of that name (some stand for a
// setting by being there).
bool has_workbook_element(const Workbook& workbook, std::string_view name);

}  // namespace quarn_xlsx::passthrough::write
