#pragma once
// Pieces of the worksheet writer that other writers share, and the parts a
// worksheet points to: protection attributes and AutoFilter elements, table
// parts with valid names and columns, the comments, threaded-comments and
// notes-drawing parts, and the drawing part with its media and charts.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "model/features/filter.h"
#include "model/features/password.h"
#include "model/features/slicer.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/passthrough/sheet_kept.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::sheet_write::parts {

using quarn_core::RangeRef;
using quarn_model::features::FilterColumn;
using quarn_model::features::PasswordHash;
using quarn_model::features::Table;
using quarn_model::sheet::Sheet;
using quarn_model::style::Style;
using quarn_model::workbook::Workbook;

// The hash as attributes, each after one space; with a prefix the names
// read "workbookPassword", "workbookAlgorithmName" and so on.
std::string password_attrs(const PasswordHash& hash, std::string_view prefix);
// One autoFilter element; colour filters register formats in `dxfs`.
// With `hidden_buttons`, every column of the range gets a filterColumn
// hiding its button: a table whose buttons are off keeps its criteria so.
std::string autofilter_xml(const RangeRef& range, std::span<const FilterColumn> criteria, std::vector<Style>& dxfs,
                           bool hidden_buttons = false);

// `base`, or base2, base3, ... whose folded form `names.seen` does not hold
// yet; the folded form is recorded. Each base remembers the number it got
// to, so that naming many copies of one base takes time linear in them.
template <class Fold>
std::string unique_name(const std::string& base, write::NameSet& names, Fold fold) {
  if (names.seen.insert(fold(base)).second) return base;
  std::uint64_t& n = names.next.try_emplace(fold(base), 2).first->second;
  for (;; ++n) {
    std::string candidate = fmt::format("{}{}", base, n);
    if (names.seen.insert(fold(candidate)).second) {
      ++n;
      return candidate;
    }
  }
}

// One name per column of the table's range, unique ignoring case.
std::vector<std::string> table_columns(const Table& table);
// Characters a table name cannot hold replaced by "_".
std::string table_name(std::string_view text);
// Stores each table's part and relationship; the tableParts element.
std::string write_tables(std::span<const std::pair<Table, std::vector<std::string>>> tables, write::Out& out,
                         write::Rels& rels);

// `count` thread ids of the sheet, advancing `counter`.
std::vector<std::string> thread_ids(std::uint64_t& counter, std::size_t sheet, std::size_t count);
// The comments, threaded-comments and notes-drawing parts of a sheet with
// comments, and its legacyDrawing element; empty text without comments.
std::string write_notes(const Sheet& sheet, std::size_t index, write::Out& out, write::Rels& rels,
                        const passthrough::SheetKept& kept);

// The next number of `counter` whose part names (patterns with one slot) no
// kept part of the save has taken; the names are claimed.
std::uint32_t free_number(write::Out& out, std::uint32_t& counter, std::initializer_list<std::string_view> patterns);

// A slicer as the save writes it: the names of the slicer and of its
// cache, both unique in the package, the file id of its table and the
// written name and 1-based id of its column.
struct SlicerOut {
  const quarn_model::features::Slicer* slicer = nullptr;
  std::string name;
  std::string cache;
  std::uint32_t table_id = 0;
  std::string source;
  std::uint32_t column = 0;
};
// The sheet's slicers whose table is one of the sheet's written tables;
// `first_table_id` is the file id the first of them gets.
std::vector<SlicerOut> plan_slicers(const Workbook& workbook, const Sheet& sheet,
                                    std::span<const std::pair<Table, std::vector<std::string>>> tables,
                                    std::uint32_t first_table_id, write::Out& out);
// The slicer part of the sheet and a cache part per slicer (the caches are
// listed in out.slicer_caches for the workbook); the worksheet extension
// that lists the slicer part; empty text without slicers.
std::string write_slicers(std::span<const SlicerOut> slicers, write::Out& out, write::Rels& rels);

// The media, chart and drawing parts of a sheet with pictures, charts,
// shapes or slicers, and its drawing element; empty text without any.
std::string write_drawing(const Workbook& workbook, std::size_t index, write::Out& out, write::Rels& rels,
                          std::span<const SlicerOut> slicers);

}  // namespace quarn_xlsx::sheet_write::parts
