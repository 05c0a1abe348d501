#pragma once
// The data table under a category chart's plot: one column per category
// position, one row per series, with keys, borders and an outline.

#include <optional>
#include <utility>

#include "chart/render.h"
#include "chart/render/frame.h"

namespace quarn_chart::render::table {

struct TableLayout {
  std::size_t header_rows = 1;
  std::size_t columns = 0;
  float top = 0;
  float row_height = 16.6f;
  float key_width = 0;
};

// The plot box left for the chart and the table's layout when it fits;
// a table that does not fit leaves a one-line note instead.
std::pair<Bx, std::optional<TableLayout>> reserve(Canvas& ctx, const quarn_model::features::Chart& chart,
                                                   const ChartData& data, Bx plot, std::size_t columns);
void draw(Canvas& ctx, const quarn_model::features::Chart& chart, const ChartData& data, Bx plot,
          const std::optional<TableLayout>& layout);

}  // namespace quarn_chart::render::table
