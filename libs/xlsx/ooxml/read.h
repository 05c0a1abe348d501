#pragma once
// The workbook reader: the bytes of an OOXML package into a Workbook and
// the import report. It finds the workbook part, reads the workbook-level
// parts (cell pictures, Python scripts, theme, checkbox bags, styles,
// shared strings, persons), the workbook settings, every worksheet in tab
// order, the defined names and the document properties. Only a damaged
// container, a missing or wrong workbook part, an unreadable workbook,
// relationships or shared-strings part and the size guards end an import;
// everything else that cannot be read is a warning.
//
//   auto read = read::read_xlsx(bytes, is_known);  // read->workbook, read->report

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/imported.h"
#include "xlsx/parts/read_context.h"
#include "xlsx/report.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::read {

// The workbook and the warnings of one import.
using Imported = quarn_xlsx::Imported;

using IsKnownFunction = std::function<bool(std::string_view)>;

std::expected<Imported, IoError> read_xlsx(std::string_view bytes, IsKnownFunction is_known_function);

// The first relationship of that kind (compared exactly).
const Rel* find_rel(std::span<const Rel> rels, std::string_view kind);
// The workbook part: its name and its tree.
std::expected<std::pair<std::string, xml::El>, IoError> workbook_xml(Package& package, std::span<const Rel> rels);
// The shared strings and their phonetic guides into the context.
std::expected<void, IoError> read_shared_strings(ImportContext& ctx, std::span<const Rel> workbook_rels);

// ---- workbook settings ----

// Date system, shown objects, calculation settings, structure protection.
void read_workbook_properties(ImportContext& ctx, quarn_model::workbook::Workbook& workbook, std::span<const xml::El> children);
// A valid sheet name, unique among the workbook's sheets; `position` is the
// sheet's place among the file's sheet entries. (A reader naming many sheets
// keeps a `sheet_name::Given` instead.)
std::string unique_name(const quarn_model::workbook::Workbook& workbook, std::string_view name, std::size_t position);

struct WorkbookStyles {
  StyleTable table;
  std::vector<StyleId> xf_map;  // file xf index to StyleId
};

// Each of the file's cell formats keeps its position as its StyleId, equal
// ones too: formats alike in the model can differ in the file (apply
// flags, quote prefix, the elements they are written with), and a cell
// writes back the format it had.
WorkbookStyles read_workbook_styles(std::vector<Style> cell_xfs);

}  // namespace quarn_xlsx::read
