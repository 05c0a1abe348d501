#pragma once
// The worksheet writer: one sheet of a workbook as the text of a worksheet
// part, in the element order of the format, with the relationships it needs.
// Its dependent parts (tables, comments, notes drawing, drawing, media,
// charts) go into the writer state, and so do the workbook-wide collections
// (shared strings, differential formats, cell pictures, Python code,
// persons) and the two flags the workbook part reads. It never fails.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/container/pieces.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::sheet_write {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

struct SheetOut {
  // One piece, or several when the rows were written in blocks.
  Pieces xml;
  write::Rels rels;
  // The piece left empty for the kept selections inside PivotTables.
  std::optional<std::size_t> pivot_piece;
  // The cells passed the part's size cap: writing stopped there, and the
  // text is not the whole part.
  bool over_cap = false;
};

// An index past the last sheet gives an empty text and no relationships.
SheetOut write_sheet(const Workbook& workbook, std::size_t index, bool selected, write::Out& out);
// Fills the piece of the sheet's kept selections inside PivotTables, given
// the relationship id the caller gave each of the sheet's PivotTables (by
// position; empty for one not written).
void write_pivot_selections(const Sheet& sheet, std::span<const std::string> ids, SheetOut& res);

// The ranges in A1 form joined by one space.
std::string sqref(std::span<const RangeRef> ranges);

// The width attribute text of a pixel width (7-pixel digit, 5 pixels of
// padding), which reads back to the same pixels.
std::string width_text(float px);
// Points with at most two decimals, from pixels.
std::string height_text(float px);

// Where a save puts a sheet's AutoFilter. A table's range carries no second
// filter in the file: over a table that shows filter buttons, the sheet's
// filter is written as that table's (when the table has none of its own and
// holds the whole filter range) and the hidden name "_xlnm._FilterDatabase"
// tells a reader it was the sheet's; over tables without buttons it stays
// the sheet's element.
enum class FilterPlace { None, Sheet, Table };
FilterPlace autofilter_place(const Sheet& sheet);
// The table of `sheet` that carries its AutoFilter when that goes in a table.
const quarn_model::features::Table* autofilter_table(const Sheet& sheet);

// A row whose only setting is that it is hidden.
bool hidden_only(const quarn_model::LineInfo& info);
// Whether the sheet is written with its rows hidden by default (only the
// shown rows listed): when more lines are hidden and no more than lines
// are without a record, as a sheet hiding every row below its data has.
bool rows_hidden_by_default(const Sheet& sheet);
// The sheet's sheetFormatPr element: its default sizes and outline depths.
std::string format_pr_xml(const Sheet& s);

// What several elements of one worksheet share, made before any text.
struct Prepared {
  // The tables to write, with their column names.
  std::vector<std::pair<quarn_model::features::Table, std::vector<std::string>>> tables;
  // Header cells of those tables: the column names they show.
  std::map<CellRef, std::string> headers;
  // Spill ranges written as array ranges, by anchor.
  std::map<CellRef, RangeRef> kept_spills;
  // Values cells inside spill ranges carry in the file.
  std::map<CellRef, Value> spilled;
};
Prepared prepare(const Sheet& sheet);

// Appends sheetData to the last piece of `text`, or, when a long sheet's
// rows are written in blocks on several threads (`out.threads`), adds the
// blocks as pieces and ends with a piece of its own to go on with. The
// text is the same whatever the number of threads. False, with writing
// stopped soon after, once the part passes `cap` bytes.
bool write_sheet_data(const Sheet& sheet, const Workbook& workbook, std::size_t index, const Prepared& prep,
                      write::Out& out, Pieces& text, std::uint64_t cap = package::kPartCap);

}  // namespace quarn_xlsx::sheet_write
