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
//
// The import context, lent to every part reader in turn, holds the
// package, the tables later parts need and the import report:
//
//   read::ImportContext ctx(std::move(package));
//   auto el = ctx.optional_xml("xl/styles.xml");  // warns when missing or damaged
//   QUARN_TRY(el);  // only TooLarge ends the import

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/features/anchor.h"
#include "model/features/chart.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "model/style/theme.h"
#include "xlsx/imported.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/python_part.h"
#include "xlsx/report.h"
#include "xlsx/ooxml/styles.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::read {

using quarn_model::style::Style;
using quarn_model::style::StyleId;
using quarn_model::style::StyleTable;

struct ImportContext {
  explicit ImportContext(Package pkg);

  ReadReport report;
  Package package;
  // Shared texts by index, each a text Value (the characters are shared).
  std::vector<quarn_core::Value> shared_strings;
  // Whether a cell showed the shared text at that index.
  std::vector<bool> strings_shown;
  // The formatting runs of the shared and inline texts that have them;
  // becomes the workbook's rich texts.
  quarn_model::rich_text::RichTextMap rich_texts;
  // Unique by text; becomes the workbook's phonetics.
  std::vector<quarn_model::workbook::PhoneticString> phonetics;
  // The StyleId of each cellXfs entry, in file order.
  std::vector<StyleId> xf_styles;
  std::vector<Style> dxf_styles;
  // Indexed colours; the styles part may replace the 64 defaults.
  styles::Palette palette;
  StyleTable styles;
  // The workbook's theme, for the drawing colours resolved as they are read.
  quarn_model::style::Theme theme;
  // styles.held_default() once an empty cell needed it; 0 before.
  StyleId held_default = 0;
  // Cell pictures by rich-value index; a null handle where none was read.
  std::vector<quarn_model::PictureRef> cell_pictures;
  // Kept rich values by the same index; null where none was read.
  std::vector<std::shared_ptr<const quarn_model::sheet::RichValue>> rich_values;
  // Per sheet: (extension id, position of the conditional format).
  std::vector<std::pair<std::string, std::size_t>> x14_ids;
  python_part::ScriptsIn python;
  // Person id to display name, for threaded comments.
  std::unordered_map<std::string, std::string> persons;
  // Display name to (userId, providerId); becomes the workbook's.
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> person_ids;
  styles::NumFmtMap num_fmts;
  // Whether a name is a worksheet function; empty when the caller gave none.
  std::function<bool(std::string_view)> is_known_function;
  // Per sheet: the slicer frames of the drawing, by the name they show.
  std::vector<std::pair<std::string, quarn_model::features::Anchor>> slicer_frames;
  // Per sheet: the drawing's kept AlternateContent objects
  // (Preserved::drawing_objects).
  std::vector<std::string> drawing_alternates;
  // Slicers read from the sheets' slicer parts: (sheet name, position in
  // its slicer list, slicer cache name), resolved once every table is read.
  std::vector<std::tuple<std::string, std::size_t, std::string>> slicer_caches;
  // The table name of each table part's file id.
  std::unordered_map<std::uint32_t, std::string> table_file_ids;
  // The part each table of the model was read from, by the table's id.
  std::unordered_map<std::uint32_t, std::string> table_parts;
  // Likewise the part of each PivotTable, by its id.
  std::unordered_map<std::uint32_t, std::string> pivot_parts;
  // Chart parts read so far, by part name: what each read (none: not a
  // chart this reads). A drawing of any sheet that names one again gets a
  // copy, so no chart part is read twice, however many sheets name it.
  std::unordered_map<std::string, std::optional<quarn_model::features::Chart>> charts_read;
  // The series (and charts) those copies have added to the workbook.
  std::uint64_t repeated_chart_series = 0;
  // Workbook-unique ids of tables and drawing objects, from 1.
  std::uint32_t next_id = 1;
  bool date1904 = false;

  void warn(std::string_view text) { report.warn(text); }
  void warn(std::string&& text) { report.warn(std::move(text)); }
  void warn(const char* text) { report.warn(std::string_view(text)); }
  // The next id of next_id, which saturates at its largest value.
  std::uint32_t take_id();
  // A part parsed; absent (with a warning) when missing or damaged; only a
  // TooLarge error is given back.
  std::expected<std::optional<xml::El>, IoError> optional_xml(std::string_view name);
};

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
const xml::El* selected_workbook_view(std::span<const xml::El> children);
// A valid sheet name, unique among the workbook's sheets; `position` is the
// sheet's place among the file's sheet entries. (A reader naming many sheets
// keeps a `sheet_name::Given` instead.)
std::string unique_name(const quarn_model::workbook::Workbook& workbook, std::string_view name, std::size_t position);
std::optional<quarn_core::RangeRef> parse_print_area(std::string_view text);
using LineSpan = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
// The repeated rows and columns.
std::pair<LineSpan, LineSpan> parse_print_titles(std::string_view text);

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

namespace quarn_xlsx {
// Document I/O's entry to the reader.
inline std::expected<read::Imported, IoError> read_xlsx_with(std::string_view bytes,
                                                            read::IsKnownFunction is_known_function) {
  return read::read_xlsx(bytes, std::move(is_known_function));
}
}  // namespace quarn_xlsx
