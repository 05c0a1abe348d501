#pragma once
// Charts bound to a PivotTable: the link text a chart keeps, and the series
// derived from a computed report, rebuilt after every refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pivot/output.h"
#include "model/features/chart.h"
#include "model/workbook.h"

namespace quarn_pivot {

inline constexpr std::size_t kMaxChartCategories = 10'000;

std::string chart_link(std::string_view sheet_name, std::string_view pivot_name);
std::optional<std::pair<std::string, std::string>> parse_chart_link(std::string_view link);
bool links_to(std::string_view link, std::string_view sheet_name, std::string_view pivot_name);
std::optional<std::string> rows_ref(std::string_view sheet_name, std::uint32_t top, std::uint32_t left,
                                    std::uint32_t grid_col, const std::vector<std::uint32_t>& grid_rows);
std::vector<quarn_model::features::Series> chart_series(std::string_view sheet_name, std::uint32_t top,
                                                        std::uint32_t left, const Output& out);
void rebind_charts(Workbook& workbook, std::string_view sheet_name, std::string_view pivot_name, std::uint32_t top,
                   std::uint32_t left, const Output& out);
// Takes the PivotTable's written report off its sheet and forgets its range.
void clear_output(Workbook& workbook, std::size_t sheet, std::size_t pivot);

}  // namespace quarn_pivot
