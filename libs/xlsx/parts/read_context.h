#pragma once
// The import context of one OOXML package, lent to every part reader in
// turn (the workbook's, the drawings', kept content's and the pivot
// parts'): the package, the tables later parts need and the import report.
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
#include "xlsx/container/package.h"
#include "xlsx/parts/python_part.h"
#include "xlsx/report.h"
#include "xlsx/parts/styles.h"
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
  // Chart parts that could not be read, by part name: the warning said
  // (its position in the report, none when the report had it already or
  // was full) and how many drawing objects name the part, so that the one
  // warning says how many it concerns.
  struct ChartFailure {
    std::optional<std::size_t> warning;
    std::string what;   // "chart … was skipped"
    std::string where;  // "{drawing}, object {n}" of the first
    std::uint64_t objects = 1;
  };
  std::unordered_map<std::string, ChartFailure> chart_failures;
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

// The workbook view in force: the first visible one of `bookViews`, else
// the first (kept content reads the workbook's views too).
const xml::El* selected_workbook_view(std::span<const xml::El> children);

}  // namespace quarn_xlsx::read
