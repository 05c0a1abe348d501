#pragma once
// Keeping what the model does not hold while a package is read. One
// KeptReader per import collects the workbook-level record (package-root
// and workbook relationships with their part trees, chart- and macro-sheet
// entries, workbook elements) and each worksheet's record (query tables,
// printer settings, header and footer drawing, controls, objects and
// pictures with the legacy drawing they need). Whatever cannot be kept is dropped with a
// warning; keeping never makes the import fail.
//
//   auto kept = KeptReader::create(ctx);                  // after the workbook part is found
//   sheet.preserved = kept.sheet(ctx, part, sheet.name);  // each worksheet read
//   wb.preserved = kept.workbook(ctx, wb_part, root, read_as_worksheet);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/value.h"
#include "model/features/table.h"
#include "model/preserved.h"
#include "xlsx/parts/read_context.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::passthrough {

using quarn_model::Preserved;
using quarn_model::PreservedPart;
using quarn_model::PreservedRef;
using quarn_model::PreservedRel;
// Part names in lookup form (package::normalize).
using Seen = std::unordered_set<std::string>;
using ImportContext = quarn_xlsx::read::ImportContext;

namespace read {

// The relationships of a part ("" for the package root), internal targets
// resolved; a reason when its relationships part cannot be read or holds
// more than 10,000.
std::expected<std::vector<PreservedRel>, std::string> raw_rels(ImportContext& ctx, std::string_view part);

// A sheet part's XML with every shared-string cell (t="s") made an inline
// string of its text; cells whose index has no string stay as they are.
std::string inline_shared_strings(std::string_view xml, std::span<const quarn_core::Value> strings);

// A chart- or macro-sheet entry of the workbook's sheet list.
struct KeptEntry {
  std::size_t position = 0;  // model worksheets before it
  std::size_t index = 0;     // its place among the sheet entries
  const xml::El* entry = nullptr;
};
// The chart- and macro-sheet entries of the workbook's sheet list.
// `read_as_worksheet` has one flag per sheet entry.
std::vector<KeptEntry> kept_sheet_entries(const std::vector<xml::El>& root_children,
                                          std::span<const PreservedRel> workbook_rels,
                                          const std::vector<bool>& read_as_worksheet);

}  // namespace read

class KeptReader {
 public:
  static constexpr std::uint64_t kByteBudget = 268'435'456;
  static constexpr std::uint64_t kPartBudget = 4'096;

  // Never fails: a Strict package, or one whose content types cannot be
  // read, gives a reader that keeps nothing.
  static KeptReader create(ImportContext& ctx);
  // The kept record of one worksheet read into the model, or null.
  // `drawing_read` tells whether the sheet's drawing gave the model any
  // object; a drawing that gave none is kept with the sheet's controls and
  // embedded objects, whose placeholders it holds.
  PreservedRef sheet(ImportContext& ctx, std::string_view part, std::string_view sheet_name, bool drawing_read);
  // The kept record of a table read into the model from `part`, or null:
  // its query table, with the table's kind and, per column as read, the
  // name, id and query field the query table refers to.
  PreservedRef table(ImportContext& ctx, std::string_view part, const quarn_model::Table& table);
  // The workbook-level record, or null; `read_as_worksheet` tells, for
  // each sheet element of the workbook part, whether it became a model
  // worksheet.
  PreservedRef workbook(ImportContext& ctx, std::string_view part, const xml::El& root,
                        const std::vector<bool>& read_as_worksheet);

  // Keeps the relationships with every part they reach into `record`, or
  // changes nothing of it and gives the reason. Kinds the writer produces
  // itself stop the walk unless `allowed` names them.
  std::expected<void, std::string> keep_through(ImportContext& ctx, Preserved& record, std::span<const PreservedRel> rels,
                                                Seen& seen, std::initializer_list<std::string_view> allowed = {});
  // The worksheet scan: printer settings, header and footer drawing,
  // pictures, controls and objects with their legacy drawing.
  void sheet_elements(ImportContext& ctx, std::string_view part, std::string_view sheet_name,
                      std::span<const PreservedRel> sheet_rels, Preserved& record, Seen& seen, bool drawing_read);

  bool enabled() const { return enabled_; }
  bool strict() const { return strict_; }

 private:
  // The content type of a part, none when neither an override nor a
  // default names it.
  const std::string* content_type(std::string_view name) const;
  // Keeps the legacy drawing of controls and objects; the reason it failed.
  std::optional<std::string> keep_vml(ImportContext& ctx, const PreservedRel& rel, Preserved& record, Seen& seen);

  std::unordered_map<std::string, std::string> defaults_;
  std::unordered_map<std::string, std::string> overrides_;
  std::uint64_t byte_budget_ = kByteBudget;
  std::uint64_t part_budget_ = kPartBudget;
  bool enabled_ = true;
  bool strict_ = false;
};

}  // namespace quarn_xlsx::passthrough

namespace quarn_xlsx {
using passthrough::KeptReader;
}  // namespace quarn_xlsx
