// Writing a pivot report onto its sheet: placement and every conflict that
// refuses it, Show Details against the written report, bound charts.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/pivot/refresh.h"
#include "engine/pivot/sheets.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pivot/charts.h"
#include "pivot/tests/support.h"

namespace quarn_engine::pivot {
namespace {

using quarn_model::PivotTable;
using quarn_pivot::chart_link;
using quarn_pivot::kOutOfDate;
using quarn_pivot::parse_chart_link;
using quarn_pivot::rows_ref;
using namespace quarn_pivot::testing;  // NOLINT: the builders read as part of each case

// Cases build on the workbook state left by earlier ones, so their order matters. Rows and columns
// count from 0: value(7, 6) is G8, the last row of F1:G8.
TEST(PivotRefresh, PlacementAndConflicts) {
  Workbook wb = sales_book();
  PivotTable p = sales_pivot();
  p.anchor = {0, 5};  // F1
  wb.sheet_mut(0)->pivots.push_back(p);
  const auto range = refresh(wb, 0, 0, false);
  ASSERT_TRUE(range) << range.error();
  EXPECT_EQ(range->a1(), "F1:G8");
  EXPECT_TRUE(wb.sheet(0)->value(7, 6).eq(num(73)));
  EXPECT_TRUE(refresh(wb, 0, 0, false));  // its own cells are no conflict
  EXPECT_GT(wb.sheet(0)->col_width(5), 64.0f);

  // Data in the way, then replace.
  wb.sheet_mut(0)->pivots[0].rows = {field("City"), field("Region")};
  // Cell (9, 5) is F10, below the old F1:G8 but within the taller report that two row fields
  // produce.
  wb.sheet_mut(0)->set_value(9, 5, txt("x"));
  EXPECT_EQ(refresh(wb, 0, 0, false).error(),
            "There's already data in Data!F10. Do you want to replace it? (Run again with replace: true to overwrite.)");
  ASSERT_TRUE(refresh(wb, 0, 0, true));
  // A smaller report leaves nothing of the larger one behind.
  wb.sheet_mut(0)->pivots[0].rows = {field("Region")};
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  // F10 belonged to the replaced report, so being empty shows the refresh cleared old cells beyond
  // its new range.
  EXPECT_TRUE(wb.sheet(0)->value(9, 5).is_empty());

  Workbook other = sales_book();
  PivotTable q = sales_pivot();
  q.anchor = {0, 3};  // D1 lies inside the source
  other.sheet_mut(0)->pivots.push_back(q);
  // Passing replace as true doesn't lift this refusal, nor the next one.
  EXPECT_EQ(refresh(other, 0, 0, true).error(), kOverlapsSource);
  // Index 16383 is the sheet's last column, XFD, leaving no room for the report's second column.
  other.sheet_mut(0)->pivots[0].anchor = {0, 16'383};
  EXPECT_EQ(refresh(other, 0, 0, true).error(), kWillNotFitSheet);
  other.sheet_mut(0)->pivots[0].anchor = {0, 10};
  other.sheet_mut(0)->pivots.push_back(q);
  other.sheet_mut(0)->pivots[1].anchor = {3, 10};
  // Succeeds although the second pivot's anchor, K4, lies inside K1:L8: a pivot not yet written
  // blocks nothing.
  ASSERT_TRUE(refresh(other, 0, 0, false));
  const Workbook before = other;
  EXPECT_EQ(refresh(other, 0, 1, false).error(), kOverlapsPivot);
  EXPECT_EQ(refresh(other, 0, 5, false).error(), kNoSuchPivot);
  quarn_model::features::Table table;
  table.name = "Block";
  // Shares column L with the report at K1:L8.
  table.range = *RangeRef::parse("L2:M3");
  other.sheet_mut(0)->tables = std::vector<quarn_model::features::Table>{table};
  EXPECT_EQ(refresh(other, 0, 0, false).error(), kOverlapsTable);
  // The table is still in the way, so this error also shows that protection is checked first.
  other.sheet_mut(0)->protection = quarn_model::features::SheetProtection{};
  EXPECT_EQ(refresh(other, 0, 0, false).error(), kProtectedSheet);
  // The refused refreshes must leave the recorded range as it was in the snapshot.
  EXPECT_EQ(other.sheet(0)->pivots[0].last_range, before.sheet(0)->pivots[0].last_range);
}

TEST(PivotRefresh, DetailsAndCharts) {
  Workbook wb = sales_book();
  PivotTable p = sales_pivot();
  p.anchor = {0, 5};
  wb.sheet_mut(0)->pivots.push_back(p);
  quarn_model::features::Chart chart;
  chart.pivot = chart_link("Data", "pivottable1");
  wb.sheet_mut(0)->charts.push_back(chart);
  // p is a copy that was never refreshed, so there is no written report to look into.
  EXPECT_EQ(detail_records(wb, p, 0, 1, 1).error(), kOutOfDate);
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  const auto& live = wb.sheet(0)->pivots[0];
  const auto east = detail_records(wb, live, 0, 1, 1);
  ASSERT_TRUE(east && *east);
  EXPECT_EQ((*east)->records, (std::vector<std::uint32_t>{0, 2, 3}));
  // Column 1 counts from the report's left edge, so (7, 1) is G8, the total over all six records.
  const auto total = detail_records(wb, live, 0, 7, 1);
  ASSERT_TRUE(total && *total);
  EXPECT_EQ((*total)->records.size(), 6u);
  const auto label = detail_records(wb, live, 0, 1, 0);
  ASSERT_TRUE(label);
  // A label cell is a success holding no details, not an error.
  EXPECT_FALSE(*label);
  // Overwrites G2, so the sheet no longer matches what refresh wrote and details are refused.
  wb.sheet_mut(0)->set_value(1, 6, num(1));
  EXPECT_EQ(detail_records(wb, live, 0, 1, 1).error(), kOutOfDate);

  const auto& series = wb.sheet(0)->charts[0].series;
  ASSERT_EQ(series.size(), 1u);
  // Rows 2, 5 and 8 are left out; plotting the total in row 8 would count records twice.
  EXPECT_EQ(series[0].values, "(Data!$G$3:$G$4,Data!$G$6:$G$7)");
  EXPECT_EQ(series[0].categories, "(Data!$F$3:$F$4,Data!$F$6:$F$7)");
  EXPECT_EQ(series[0].name, "\"Sum of Sales\"");
  // Outer spaces and the bracketed book name are dropped, and the doubled quote becomes one.
  EXPECT_EQ(parse_chart_link(" [Book1.xlsx]'O''Neil'!Sales "), (std::pair<std::string, std::string>{"O'Neil", "Sales"}));
  EXPECT_FALSE(parse_chart_link("Data!"));
  // Row 2 + 0 and column 0 + 1 give B3; a lone row needs no parentheses.
  EXPECT_EQ(rows_ref("Sheet1", 2, 0, 1, {0}), "Sheet1!$B$3");
}

}  // namespace
}  // namespace quarn_engine::pivot
