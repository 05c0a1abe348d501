/*
 * Ties charts to PivotTables: it writes and reads the link text a chart keeps, and turns rows and
 * columns of a report grid into references for chart series. rebind_charts() finds the charts by
 * their link and gives them all the list chart_series() builds, whose references come from
 * rows_ref(). Grid positions are relative to the report, so `top` and `left` must be where it was
 * written. clear_output() removes a written report and leaves charts alone.
 */
#include "pivot/charts.h"

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "model/sheet.h"

namespace quarn_pivot {

namespace unicode = quarn_core::unicode;

std::string chart_link(std::string_view sheet_name, std::string_view pivot_name) {
  return fmt::format("{}!{}", quarn_core::addr::quote_sheet(sheet_name), pivot_name);
}

std::optional<std::pair<std::string, std::string>> parse_chart_link(std::string_view link) {
  link = unicode::trim(link);
  // A leading workbook part is dropped: [Book1.xlsx]Data!Pivot1 gives Data and Pivot1.
  if (link.starts_with('[')) {
    const auto close = link.find(']');
    link.remove_prefix(close == std::string_view::npos ? 1 : close + 1);
  }
  // The split is at the last exclamation mark, since a quoted sheet name may hold one itself.
  const auto bang = link.rfind('!');
  if (bang == std::string_view::npos) return std::nullopt;
  std::string sheet = quarn_core::addr::unquote_sheet(unicode::trim(link.substr(0, bang)));
  std::string name(unicode::trim(link.substr(bang + 1)));
  if (sheet.empty() || name.empty()) return std::nullopt;
  return std::pair{std::move(sheet), std::move(name)};
}

// Compares the parsed parts, so quoting, a workbook part and ASCII case make no difference.
bool links_to(std::string_view link, std::string_view sheet_name, std::string_view pivot_name) {
  const auto parsed = parse_chart_link(link);
  return parsed && unicode::eq_ignore_ascii_case(parsed->first, sheet_name) &&
         unicode::eq_ignore_ascii_case(parsed->second, pivot_name);
}

// Joins neighbouring rows into ranges. With top 4, grid rows 0, 1, 2 and 5 become sheet rows 5 to
// 7 and 10, so in column D the answer has the form (Data!$D$5:$D$7,Data!$D$10). None when there
// are no rows or a position exceeds 32 bits.
std::optional<std::string> rows_ref(std::string_view sheet_name, std::uint32_t top, std::uint32_t left,
                                    std::uint32_t grid_col, const std::vector<std::uint32_t>& grid_rows) {
  if (grid_rows.empty()) return std::nullopt;
  // Added in 64 bits, so a sum too large is noticed instead of wrapping round.
  const std::uint64_t col = std::uint64_t{left} + grid_col;
  if (col > UINT32_MAX) return std::nullopt;
  const std::string letters = quarn_core::addr::col_to_letters(static_cast<std::uint32_t>(col));
  const std::string sheet = quarn_core::addr::quote_sheet(sheet_name);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < grid_rows.size();) {
    std::size_t j = i;
    while (j + 1 < grid_rows.size() && grid_rows[j + 1] == grid_rows[j] + 1) ++j;
    const std::uint64_t f = std::uint64_t{grid_rows[i]} + top + 1;
    const std::uint64_t l = std::uint64_t{grid_rows[j]} + top + 1;
    if (l > UINT32_MAX || f > UINT32_MAX) return std::nullopt;
    pieces.push_back(f == l ? fmt::format("{}!${}${}", sheet, letters, f)
                            : fmt::format("{}!${}${}:${}${}", sheet, letters, f, letters, l));
    i = j + 1;
  }
  if (pieces.size() == 1) return pieces[0];
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i > 0 ? "," : "") + pieces[i];
  return "(" + joined + ")";
}

std::vector<quarn_model::features::Series> chart_series(std::string_view sheet_name, std::uint32_t top,
                                                        std::uint32_t left, const Output& out) {
  // Categories and values are built from this same capped row list, so their points line up.
  std::vector<std::uint32_t> rows(out.category_rows.begin(),
                                  out.category_rows.begin() +
                                      static_cast<std::ptrdiff_t>(std::min(out.category_rows.size(), kMaxChartCategories)));
  std::optional<std::string> categories;
  if (out.has_row_area) categories = rows_ref(sheet_name, top, left, out.last_label_col, rows);
  std::vector<quarn_model::features::Series> list;
  for (const auto& [col, caption] : out.series) {
    auto values = rows_ref(sheet_name, top, left, col, rows);
    if (!values) continue;
    quarn_model::features::Series s;
    s.values = std::move(*values);
    // The name is a quoted text literal with inner quotes doubled: 5" pipe becomes "5"" pipe".
    std::string quoted = "\"";
    for (const char c : caption) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    s.name = quoted + "\"";
    s.categories = categories;
    list.push_back(std::move(s));
  }
  return list;
}

void rebind_charts(Workbook& workbook, std::string_view sheet_name, std::string_view pivot_name, std::uint32_t top,
                   std::uint32_t left, const Output& out) {
  const auto bound = [&](const quarn_model::features::Chart& c) {
    return c.pivot && links_to(*c.pivot, sheet_name, pivot_name);
  };
  // The sheets are searched read-only first, so only those with a bound chart are opened for
  // change, and no series are built when there is none.
  std::vector<std::size_t> sheets;
  for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
    if (std::ranges::any_of(workbook.sheet(i)->charts, bound)) sheets.push_back(i);
  }
  if (sheets.empty()) return;
  const auto series = chart_series(sheet_name, top, left, out);
  for (const auto i : sheets) {
    for (auto& chart : workbook.sheet_mut(i)->charts) {
      // The whole list is replaced, so a report without series empties the chart.
      if (bound(chart)) chart.series = series;
    }
  }
}

void clear_output(Workbook& workbook, std::size_t sheet, std::size_t pivot) {
  const auto* s = workbook.sheet(sheet);
  // Nothing happens for an unknown sheet or pivot, or a report with no range.
  if (s == nullptr || pivot >= s->pivots.size() || !s->pivots[pivot].last_range) return;
  auto* w = workbook.sheet_mut(sheet);
  (void)w->take_cells(*w->pivots[pivot].last_range);
  // Reset only after take_cells has used the range; a second call then stops at the check above.
  w->pivots[pivot].last_range.reset();
}

}  // namespace quarn_pivot
