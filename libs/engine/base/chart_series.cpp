/*
 * Builds chart series as absolute reference text from blocks of cells, and folds such text back
 * into one source block. A single area goes through from_range, which tests for a header row
 * before a label column because the blank corner of a header settles the second test. Several
 * areas go through from_columns, which checks their shapes and then runs from_range on one column
 * at a time. Row indexes start at 0 and range ends are inclusive throughout, so the text writers
 * add 1 to a row.
 */
#include "engine/base/chart_series.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode.h"
#include "formula/ast.h"
#include "formula/parser.h"
#include "model/sheet.h"

namespace quarn_engine::chart_series {

namespace {

using quarn_core::CellRef;
using quarn_core::addr::col_to_letters;
using quarn_core::addr::quote_sheet;

constexpr std::string_view kContext = "insert.chart";

bool is_text(const Sheet& sheet, std::uint32_t row, std::uint32_t col) { return sheet.value(row, col).is_text(); }
bool text_or_empty(const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const auto v = sheet.value(row, col);
  return v.is_text() || v.is_empty();
}

std::string cell_ref(std::string_view sheet, std::uint32_t row, std::uint32_t col) {
  return fmt::format("{}!${}${}", quote_sheet(sheet), col_to_letters(col), row + 1);
}

std::string rect(std::string_view sheet, std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) {
  return fmt::format("{}!${}${}:${}${}", quote_sheet(sheet), col_to_letters(c0), r0 + 1, col_to_letters(c1), r1 + 1);
}

// A first row after its first cell of texts and blanks, with one text.
bool has_header_row(const Sheet& sheet, const RangeRef& r) {
  // In a one-row block a header would leave no data beneath it.
  if (r.end.row == r.start.row) return false;
  // The corner may hold a number without spoiling the header: 2020, "North", "South" still passes
  // because the loop starts one column later. In a one-column block the loop never runs and this
  // cell alone decides.
  bool text = is_text(sheet, r.start.row, r.start.col);
  for (std::uint32_t c = r.start.col + 1; c <= r.end.col; ++c) {
    const auto v = sheet.value(r.start.row, c);
    if (!v.is_text() && !v.is_empty()) return false;
    text = text || v.is_text();
  }
  return text;
}

// Under a header, a blank corner is enough, so a first column of numbers such as years can still
// serve as labels. Otherwise each cell below the header must be text or blank, and a single number
// makes the column data.
bool has_label_column(const Sheet& sheet, const RangeRef& r, bool header) {
  if (r.end.col == r.start.col) return false;
  if (header && sheet.value(r.start.row, r.start.col).is_empty()) return true;
  for (std::uint32_t row = header ? r.start.row + 1 : r.start.row; row <= r.end.row; ++row)
    if (!text_or_empty(sheet, row, r.start.col)) return false;
  return true;
}

Series plain(std::string values) {
  Series s;
  s.values = std::move(values);
  return s;
}

// The smallest box around all areas, gaps included: A1:A5 with C1:C5 gives A1:C5. The list must
// not be empty.
RangeRef bounds(const std::vector<RangeRef>& areas) {
  RangeRef b = areas.front();
  for (const RangeRef& a : areas) {
    b.start.row = std::min(b.start.row, a.start.row);
    b.start.col = std::min(b.start.col, a.start.col);
    b.end.row = std::max(b.end.row, a.end.row);
    b.end.col = std::max(b.end.col, a.end.col);
  }
  return b;
}

Result<Built> from_columns(const Sheet& sheet, const std::vector<RangeRef>& areas) {
  static constexpr std::string_view kShape =
      "multi-area charts require a text category column followed by equal-height series columns";
  const RangeRef& first = areas.front();
  // This is the last row minus the first, one less than the number of rows, so the test below
  // turns away a single cell. Later areas must match this height but may start on another row.
  const std::uint32_t height = first.end.row - first.start.row;
  if (first.start.col != first.end.col || height < 1) return std::unexpected(error::bad(kContext, kShape));
  for (std::size_t i = 1; i < areas.size(); ++i)
    if (areas[i].start.col != areas[i].end.col || areas[i].end.row - areas[i].start.row != height)
      return std::unexpected(error::bad(kContext, kShape));
  for (std::uint32_t row = first.start.row; row <= first.end.row; ++row)
    if (!text_or_empty(sheet, row, first.start.col)) return std::unexpected(error::bad(kContext, kShape));

  // A one-column range never has labels, so from_range returns exactly one series here. Its values
  // skip a text first cell: A1:A5 with a text in A1 gives $A$2:$A$5.
  const std::string categories = from_range(sheet, first, false).front().values;
  Built out{bounds(areas), false, {}};
  for (std::size_t i = 1; i < areas.size(); ++i) {
    Series s = std::move(from_range(sheet, areas[i], false).front());
    // from_range sets a name only when it found a header, so a column that starts with a number or
    // a blank is refused.
    if (!s.name) return std::unexpected(error::bad(kContext, "multi-area series columns require headers"));
    s.categories = categories;
    out.series.push_back(std::move(s));
  }
  return out;
}

// The reference a series text names, when it is one plain reference.
const quarn_formula::Reference* plain_ref(const quarn_formula::Expr& e) {
  return e.is(quarn_formula::ExprKind::Ref) ? &e.ref() : nullptr;
}

}  // namespace

std::string source_text(std::string_view sheet, const RangeRef& range) {
  return fmt::format("{}!{}", quote_sheet(sheet), range.a1());
}

std::string rect_ref(std::string_view sheet, const RangeRef& r) {
  return rect(sheet, r.start.row, r.start.col, r.end.row, r.end.col);
}

std::vector<Series> from_range(const Sheet& sheet, const RangeRef& r, bool by_rows) {
  const bool header = has_header_row(sheet, r);
  const bool labels = has_label_column(sheet, r, header);
  // The data starts at (r0, c0). For A1:C4 with both headers and labels, the first column series
  // takes its values from B2:B4, its name from B1 and its categories from A2:A4.
  const std::uint32_t r0 = header ? r.start.row + 1 : r.start.row;
  const std::uint32_t c0 = labels ? r.start.col + 1 : r.start.col;
  const std::string_view name = sheet.name;
  std::vector<Series> out;
  if (!by_rows) {
    // Labels are found only in a range of two or more columns, so c0 never passes the last column
    // and this unsigned difference cannot wrap. The same holds for r0 and the header in the other
    // branch.
    out.reserve(r.end.col - c0 + 1);
    for (std::uint32_t c = c0; c <= r.end.col; ++c) {
      Series s = plain(rect(name, r0, c, r.end.row, c));
      if (header) s.name = cell_ref(name, r.start.row, c);
      if (labels) s.categories = rect(name, r0, r.start.col, r.end.row, r.start.col);
      out.push_back(std::move(s));
    }
  } else {
    out.reserve(r.end.row - r0 + 1);
    for (std::uint32_t row = r0; row <= r.end.row; ++row) {
      // Along rows the two roles swap: the label column names the series and the header row
      // supplies the categories.
      Series s = plain(rect(name, row, c0, row, r.end.col));
      if (labels) s.name = cell_ref(name, row, r.start.col);
      if (header) s.categories = rect(name, r.start.row, c0, r.start.row, r.end.col);
      out.push_back(std::move(s));
    }
  }
  return out;
}

Result<Built> from_areas(const Sheet& sheet, const std::vector<RangeRef>& areas) {
  if (areas.empty()) return std::unexpected(EngineError::message("Select data for the chart first."));
  if (areas.size() > 1) return from_columns(sheet, areas);
  const RangeRef& a = areas.front();
  const std::uint64_t rows = std::uint64_t{a.end.row} - a.start.row + 1;
  const std::uint64_t cols = std::uint64_t{a.end.col} - a.start.col + 1;
  // Two rows by four columns run along rows (4 > 3), while two by three stay in columns (3 > 3
  // fails).
  const bool by_rows = cols > rows + 1;
  return Built{a, by_rows, from_range(sheet, a, by_rows)};
}

void scatter_x_from_first(ChartKind kind, std::vector<Series>& series) {
  if (kind != ChartKind::Scatter && kind != ChartKind::ScatterLines) return;
  if (series.size() < 2 || series.front().categories) return;
  // The text has to be moved out before the erase destroys its series. That series' name goes with
  // it, and any categories the others had are replaced.
  std::string x = std::move(series.front().values);
  series.erase(series.begin());
  for (Series& s : series) s.categories = x;
}

std::optional<std::pair<std::string, bool>> block_of(const std::vector<Series>& series) {
  if (series.empty()) return std::nullopt;
  std::optional<std::string> sheet;
  std::optional<RangeRef> all;
  bool rows = true;
  for (const Series& s : series) {
    // The first slot stands for the values, which are required; categories and name are skipped
    // when unset.
    const std::optional<std::string>* texts[] = {nullptr, &s.categories, &s.name};
    for (int i = 0; i < 3; ++i) {
      if (i > 0 && !*texts[i]) continue;
      const std::string& text = i == 0 ? s.values : **texts[i];
      auto e = quarn_formula::parser::parse_top(text, false, false);
      if (!e) return std::nullopt;
      const auto* ref = plain_ref(*e);
      if (!ref || !ref->sheet.is_one()) return std::nullopt;
      if (!sheet) sheet = ref->sheet.first();
      else if (!quarn_core::unicode::eq_ignore_ascii_case(*sheet, ref->sheet.first())) return std::nullopt;
      const RangeRef r = ref->range();
      // Only the values decide the orientation. One series with a single-cell or multi-row range
      // makes the whole result false.
      if (i == 0) rows = rows && r.start.row == r.end.row && r.end.col > r.start.col;
      all = all ? bounds({*all, r}) : r;
    }
  }
  // Both are set by now: the list is not empty, and the first values text either filled them or
  // returned.
  return std::pair{source_text(*sheet, *all), rows};
}

}  // namespace quarn_engine::chart_series
