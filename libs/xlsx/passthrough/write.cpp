#include "xlsx/passthrough/write.h"

#include <fmt/format.h>

#include "xlsx/passthrough/kept_out.h"
#include "xlsx/xml.h"

namespace quarn_xlsx::passthrough {

// The model's kept-content handle holds no VML drawings of its own yet, so
// no block is taken.
void KeptOut::reserve_vml_blocks(const quarn_model::workbook::Workbook& /*workbook*/) { vml_blocks = 0; }

namespace write {

std::string WorkbookKept::sheet_entries(std::size_t position, bool last, SheetIds& ids) const {
  std::string out;
  for (const KeptSheetEntry& e : sheets) {
    if (last ? e.position < position : e.position != position) continue;
    out += fmt::format("<sheet name=\"{}\" sheetId=\"{}\"", xml::esc_attr(quarn_xlsx::write::first_chars(e.name, 31)),
                       ids.take(e.sheet_id));
    if (e.state == Visibility::Hidden) out += " state=\"hidden\"";
    if (e.state == Visibility::VeryHidden) out += " state=\"veryHidden\"";
    out += fmt::format(" r:id=\"{}\"/>", xml::esc_attr(e.rel_id));
  }
  return out;
}

std::size_t WorkbookKept::file_index(std::size_t index) const {
  std::size_t before = 0;
  for (const KeptSheetEntry& e : sheets)
    if (e.position <= index) ++before;
  return index + before;
}

SheetIds::SheetIds(const Workbook& workbook, const WorkbookKept& kept) {
  for (const auto& s : workbook.sheets)
    if (s->sheet_id != 0) used_.insert(s->sheet_id);
  for (const KeptSheetEntry& e : kept.sheets)
    if (e.sheet_id != 0) used_.insert(e.sheet_id);
}

std::uint32_t SheetIds::take(std::uint32_t preferred) {
  if (preferred != 0 && given_.insert(preferred).second) return preferred;
  while (next_ != UINT32_MAX && (used_.contains(next_) || given_.contains(next_))) ++next_;
  given_.insert(next_);
  return next_;
}

// Kept workbook-level content reaches the model only through its opaque
// handle, which the kept-content reader fills; until then nothing is kept.
WorkbookKept write_workbook(const Workbook& /*workbook*/, quarn_xlsx::write::Rels& /*rels*/,
                            quarn_xlsx::write::Out& /*out*/) {
  return {};
}

std::string workbook_elements(const Workbook& /*workbook*/, std::string_view /*name*/) { return {}; }

void write_package_rels(const Workbook& /*workbook*/, quarn_xlsx::write::Rels& /*rels*/,
                        quarn_xlsx::write::Out& /*out*/) {}

}  // namespace write
}  // namespace quarn_xlsx::passthrough
