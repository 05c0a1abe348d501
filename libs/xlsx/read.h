#pragma once
// The import context of one XLSX import, lent to every part reader in turn:
// the package, the tables later parts need and the import report.
//
//   read::Ctx ctx(std::move(package));
//   auto el = ctx.optional_xml("xl/styles.xml");  // warns when missing or damaged
//   if (!el) return std::unexpected(el.error()); // only TooLarge ends the import

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value.h"
#include "model/cell.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/package.h"
#include "xlsx/python_part.h"
#include "xlsx/report.h"
#include "xlsx/styles.h"
#include "xlsx/xml.h"

namespace quarn_xlsx::read {

using quarn_model::style::Style;
using quarn_model::style::StyleId;
using quarn_model::style::StyleTable;

struct Ctx {
  explicit Ctx(Package pkg);

  ReadReport report;
  Package package;
  // Shared texts by index, each a text Value (the characters are shared).
  std::vector<quarn_core::Value> shared_strings;
  // Unique by text; becomes the workbook's phonetics.
  std::vector<quarn_model::workbook::PhoneticString> phonetics;
  // The StyleId of each cellXfs entry, in file order.
  std::vector<StyleId> xf_styles;
  std::vector<Style> dxf_styles;
  // Indexed colours; the styles part may replace the 64 defaults.
  styles::Palette palette;
  StyleTable styles;
  // Cell pictures by rich-value index; a null handle where none was read.
  std::vector<quarn_model::PictureRef> cell_pictures;
  // Per sheet: (extension id, position of the conditional format).
  std::vector<std::pair<std::string, std::size_t>> x14_ids;
  python_part::ScriptsIn python;
  // Person id to display name, for threaded comments.
  std::unordered_map<std::string, std::string> persons;
  styles::NumFmtMap num_fmts;
  // Whether a name is a worksheet function; empty when the caller gave none.
  std::function<bool(std::string_view)> is_known_function;
  // Workbook-unique ids of tables and drawing objects, from 1.
  std::uint32_t next_id = 1;
  bool date1904 = false;

  void warn(std::string_view text) { report.warn(text); }
  void warn(std::string&& text) { report.warn(std::move(text)); }
  // The next id of next_id, which saturates at its largest value.
  std::uint32_t take_id();
  // A part parsed; absent (with a warning) when missing or damaged; only a
  // TooLarge error is given back.
  std::expected<std::optional<xml::El>, IoError> optional_xml(std::string_view name);
};

struct WorkbookStyles {
  StyleTable table;
  std::vector<StyleId> xf_map;  // file xf index to StyleId
};

// The file's first cell format becomes StyleId 0; every other one is
// interned, so equal formats share an id.
WorkbookStyles read_workbook_styles(std::vector<Style> cell_xfs);

}  // namespace quarn_xlsx::read
