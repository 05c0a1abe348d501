/*
 * Collects a report as positioned values in memory, then places it on a sheet as one rectangle in
 * a single edit. Tools append through the Grid writers in any order, and entries() sorts and
 * merges the list when it is read. write_report takes the size from extent(), settles the target,
 * and checks size, sheet name, fit and existing data before tx::edit starts. Inside the edit the
 * order matters: a new sheet is appended first, percentage styles are derived next, old cells are
 * cleared, and the values go in last.
 */
#include "engine/cmd/analysis/grid.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::analysis {

namespace {

namespace uc = quarn_core::unicode;
using quarn_model::style::StyleId;

// Measured on the bounding rectangle, not on the number of entries: two values at (0, 0) and
// (1999999, 2) span 2,000,000 x 3 = 6,000,000 cells and are refused.
constexpr std::uint64_t kMaxReportCells = 4'000'000;

// Where the report goes.
struct Target {
  std::optional<std::string> new_sheet;
  // For a new sheet, the index it gets once the edit has appended it.
  std::size_t sheet = 0;
  CellRef top_left{};
  RangeRef rect{};
  // Cells to clear before the report is written; stays empty for a new sheet.
  std::vector<CellRef> occupied;
};

// The cells of the rectangle that hold data, row-major; the top-left cell
// alone when only another formula's spill covers it.
std::vector<CellRef> occupied_cells(const quarn_model::Sheet& sheet, const RangeRef& rect) {
  std::vector<CellRef> out;
  for (const auto& item : sheet.cells.iter_range(rect))
    if (item.cell.has_content()) out.push_back(item.pos);
  // One position is enough here: a non-empty list is what makes write_report ask for `overwrite`.
  if (out.empty())
    for (const auto& [anchor, covered] : sheet.spill_ranges)
      if (RangeRef::intersection(covered, rect)) {
        out.push_back(rect.start);
        break;
      }
  return out;
}

}  // namespace

// -0.0 == 0 holds, so the comparison turns -0 into plain 0; NaN and both infinities give `e`.
Value finite(double x, CellError e) { return std::isfinite(x) ? Value::number(x == 0 ? 0.0 : x) : Value::error(e); }

// An equal position also drops the sorted mark, since only the pass in entries() merges
// duplicates. Writing (0,0), (0,1), (1,0) keeps the mark; a following (0,2) clears it until the
// next read.
void Grid::set(std::uint32_t row, std::uint32_t col, Value v) {
  if (!list_.empty() && sorted_ && list_.back().first >= Pos{row, col}) sorted_ = false;
  list_.emplace_back(Pos{row, col}, std::move(v));
}

void Grid::num(std::uint32_t row, std::uint32_t col, double x) { num_or(row, col, x, CellError::Num); }

void Grid::num_or(std::uint32_t row, std::uint32_t col, double x, CellError e) { set(row, col, finite(x, e)); }

// An Empty that is not stored doesn't widen extent() either, so trailing blanks don't enlarge the
// report.
void Grid::put(std::uint32_t row, std::uint32_t col, Value v) {
  if (!v.is_empty()) set(row, col, std::move(v));
}

// Reorders the mutable list although the method is const. The returned reference holds only until
// the next write to the grid.
const std::vector<std::pair<Grid::Pos, Value>>& Grid::entries() const {
  if (!sorted_) {
    // Stability keeps equal positions in the order they were written, which the merge below needs
    // to let the last one win.
    std::stable_sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of a position written twice the last write stands.
    std::vector<std::pair<Pos, Value>> kept;
    kept.reserve(list_.size());
    for (auto& e : list_) {
      if (!kept.empty() && kept.back().first == e.first) kept.back().second = std::move(e.second);
      else kept.push_back(std::move(e));
    }
    list_ = std::move(kept);
    sorted_ = true;
  }
  return list_;
}

// The binary search needs the sorted list, so a lookup after out-of-order writes pays for a sort
// first.
Value Grid::at(std::uint32_t row, std::uint32_t col) const {
  const auto& l = entries();
  const auto it = std::lower_bound(l.begin(), l.end(), Pos{row, col}, [](const auto& e, const Pos& p) { return e.first < p; });
  return it != l.end() && it->first == Pos{row, col} ? it->second : Value();
}

// Needs no sorting, as maxima don't depend on order; + 1 turns an index into a count. Entries at
// (0, 2) and (4, 0) give (5, 3).
Grid::Pos Grid::extent() const {
  Pos e{0, 0};
  for (const auto& [pos, v] : list_) {
    e.first = std::max(e.first, pos.first + 1);
    e.second = std::max(e.second, pos.second + 1);
  }
  return e;
}

void pair_row(Grid& grid, std::uint32_t row, std::string_view label, Value a, Value b) {
  grid.txt(row, 0, label);
  grid.put(row, 1, std::move(a));
  grid.put(row, 2, std::move(b));
}

// Row 1 stays blank, and the labels stand over columns 1 and 2, where pair_row puts its values.
void test_head(Grid& grid, std::string_view label1, std::string_view label2) {
  grid.txt(0, 0, "z-Test: Two Sample for Means");
  grid.txt(2, 1, label1);
  grid.txt(2, 2, label2);
}

Result<Json> write_report(Session& session, const Json& params, std::string_view tool, const Grid& grid) {
  auto [rows, cols] = grid.extent();
  // An empty grid counts as one cell, so that rows - 1 and cols - 1 below can't wrap around.
  rows = std::max<std::uint32_t>(rows, 1);
  cols = std::max<std::uint32_t>(cols, 1);
  // The product is taken in 64 bits; 70,000 x 70,000 would already overflow 32.
  if (std::uint64_t{rows} * cols > kMaxReportCells) return std::unexpected(bad("the report is too large"));
  auto doc = session.doc();
  QUARN_TRY(doc);
  const auto& wb = *(*doc)->workbook;

  const auto out_text = text(params);
  std::string to;
  if (const auto text = params::text_param(params, "outputTo")) to = uc::ascii_lower(*text);
  bool new_sheet = false;
  // "newSheet" wins even when an output range is given, and "range" insists on one. With other
  // values or none, the presence of an output range decides.
  if (to == "newsheet") new_sheet = true;
  else if (to == "range" && !out_text) return std::unexpected(bad("missing `output` (the output range)"));
  else new_sheet = !out_text;

  Target target;
  if (new_sheet) {
    if (wb.protected_structure) return std::unexpected(say("The workbook is protected and cannot be changed."));
    // The generated name is only a default: a `newSheet` that is not blank replaces it, and
    // whichever is left must pass check_sheet_name.
    std::string name = wb.next_sheet_name();
    if (const auto text = params::text_param(params, "newSheet")) {
      const std::string_view t = uc::trim(*text);
      if (!t.empty()) name = std::string(t);
    }
    if (auto broken = wb.check_sheet_name(name)) return std::unexpected(say(std::move(*broken)));
    target.new_sheet = std::move(name);
    target.sheet = wb.sheet_count();
  } else {
    auto r = cell_args::parse_range(wb, *out_text, kCommand);
    QUARN_TRY(r);
    target.sheet = r->sheet;
    // Only the top-left corner of the output range counts. A 10 x 4 report sent to B2:C3 fills
    // B2:E11.
    target.top_left = r->range.start;
  }
  const std::uint32_t last_row = target.top_left.row + (rows - 1);
  const std::uint32_t last_col = target.top_left.col + (cols - 1);
  // The comparisons with the start catch a 32-bit wrap, the others the edge of the sheet.
  if (last_row < target.top_left.row || last_row > quarn_core::addr::kLastRow || last_col < target.top_left.col ||
      last_col > quarn_core::addr::kLastCol)
    return std::unexpected(say("The report doesn't fit on the sheet below and right of the output cell."));
  target.rect = RangeRef{target.top_left, CellRef{last_row, last_col}};
  if (!new_sheet) {
    if (const auto* s = wb.sheet(target.sheet)) target.occupied = occupied_cells(*s, target.rect);
    // The whole rectangle is tested, so data under a position the report leaves blank also blocks
    // it.
    if (!target.occupied.empty() && !flag(params, "overwrite"))
      return std::unexpected(say(fmt::format("The output range {} {}; pass overwrite: true to replace it.",
                                             target.rect.a1(), "already holds data")));
  }

  const std::string sheet_name = target.new_sheet ? *target.new_sheet : wb.sheet(target.sheet)->name;
  const auto& entries = grid.entries();
  // The edit yields true when it added a sheet, which decides below whether the view switches.
  auto made = tx::edit(session, [&](tx::Ctx& ctx) -> Result<bool> {
    quarn_model::workbook::Workbook& w = ctx.workbook;
    if (target.new_sheet) {
      w.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet(*target.new_sheet)));
      ctx.full_recalc = true;
    }
    auto sheet = ctx.sheet_mut(target.sheet);
    QUARN_TRY(sheet);
    quarn_model::Sheet& s = **sheet;
    const std::uint32_t r0 = target.top_left.row, c0 = target.top_left.col;
    // Percentage formats first, from the formats the cells have now.
    std::vector<std::pair<CellRef, StyleId>> pct;
    if (!grid.pct.empty()) {
      const quarn_model::NumFmt percent("0.00%");
      // Remembers the derived style per current style, so a long column of equally formatted cells
      // derives it once.
      std::map<StyleId, StyleId> derived;
      for (const auto& [r, c] : grid.pct) {
        const CellRef at{r0 + r, c0 + c};
        const StyleId now = s.style_id(at.row, at.col);
        auto it = derived.find(now);
        if (it == derived.end())
          it = derived.emplace(now, w.styles.derive(now, [&](quarn_model::style::Style& st) { st.num_fmt = percent; })).first;
        pct.emplace_back(at, it->second);
      }
      // The lookup during writing is a binary search, and grid.pct may come in any order.
      std::sort(pct.begin(), pct.end());
    }
    // Clears the old data first, so that positions the report doesn't fill end up blank instead of
    // keeping stale values.
    for (const CellRef c : target.occupied) {
      s.set_value(c.row, c.col, Value());
      ctx.touch(target.sheet, c);
    }
    for (const auto& [pos, v] : entries) {
      const CellRef at{r0 + pos.first, c0 + pos.second};
      const auto it = pct.empty() ? pct.end()
                                  : std::lower_bound(pct.begin(), pct.end(), at,
                                                     [](const auto& e, const CellRef& p) { return e.first < p; });
      // Styles are applied only along with an entry; a percentage position without a value changes
      // nothing.
      if (it != pct.end() && it->first == at) s.set_cell(at.row, at.col, quarn_model::cell::Cell(v, it->second));
      else s.set_value(at.row, at.col, v);
      ctx.touch_next(target.sheet, at);
    }
    return target.new_sheet.has_value();
  });
  QUARN_TRY(made);
  // A report on an existing sheet leaves the active sheet as it is.
  if (*made)
    if (DocState* d = session.active_doc()) d->wb_switch_sheet(target.sheet);
  Json result = Json::object();
  result["tool"] = std::string(tool);
  result["sheet"] = sheet_name;
  result["range"] = target.rect.a1();
  result["rows"] = rows;
  result["cols"] = cols;
  return result;
}

}  // namespace quarn_engine::cmd::analysis
