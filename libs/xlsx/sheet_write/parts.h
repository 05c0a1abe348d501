#pragma once
// Pieces of the worksheet writer that other writers share, and the parts a
// worksheet points to: protection attributes and AutoFilter elements, table
// parts with valid names and columns, the comments, threaded-comments and
// notes-drawing parts, and the drawing part with its media and charts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "model/features/filter.h"
#include "model/features/password.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/passthrough/sheet_kept.h"
#include "xlsx/write.h"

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
std::string autofilter_xml(const RangeRef& range, std::span<const FilterColumn> criteria, std::vector<Style>& dxfs);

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

// The media, chart and drawing parts of a sheet with pictures, charts or
// shapes, and its drawing element; empty text without any.
std::string write_drawing(const Workbook& workbook, std::size_t index, write::Out& out, write::Rels& rels);

}  // namespace quarn_xlsx::sheet_write::parts
