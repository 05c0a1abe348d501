// Forecast Sheet: the sheet it inserts (table, formulas, statistics, chart)
// and the refusals that leave the document as it was.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace forecast_sheet_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Sheet;

// Date / Sales in A1:B25: 24 month ends from January 2020, a trend with a
// yearly wave.
std::unique_ptr<Session> sales(std::size_t months = 24) {
  auto s = open();
  Json rows = Json::array({Json::array({"Date", "Sales"})});
  for (std::size_t i = 0; i < months; ++i) {
    const int y = 2020 + static_cast<int>(i / 12), m = static_cast<int>(i % 12) + 1;
    // i / 12 carries the months into the next year: i = 20 gives 2021-09-01. The date is written
    // as text that the sheet must read as a date. 0.5236 is about pi / 6, so the wave repeats
    // after 12 rows.
    rows.push_back(Json::array({std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01",
                                100 + 2.0 * static_cast<double>(i) + 10 * std::sin(static_cast<double>(i) * 0.5236)}));
  }
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", rows}});
  return s;
}

// Gives the formula as it reads at that cell, or `(none)` for a missing cell or a plain value, so
// a wrong layout fails the comparison and no null is dereferenced. `a1` must be a valid reference.
std::string formula(const Sheet& sh, std::string_view a1) {
  const auto c = *CellRef::parse(a1);
  const auto* cell = sh.cell(c.row, c.col);
  return cell && cell->formula ? cell->formula->text_at(c) : std::string("(none)");
}

TEST(ForecastSheet, LayoutWithBoundsAndStatistics) {
  auto s = sales();
  const Json r = ok(*s, "data.forecastSheet", {{"range", "A:B"}, {"statistics", true}});
  EXPECT_EQ(r, Json::parse(R"({"chart":1,"fitted":24,"history":24,"periods":8,"sheet":"Sheet2","table":"Table1"})"));
  const auto& wb = *s->active_doc()->workbook;
  ASSERT_EQ(wb.sheet_count(), 2u);
  // The new sheet goes in before its source and becomes the active one.
  EXPECT_EQ(*s->active_doc()->active_index(), 0u);
  const Sheet& sh = *wb.sheet(0);
  EXPECT_EQ(sh.name, "Sheet2");
  EXPECT_EQ(wb.sheet(1)->name, "Sheet1");
  EXPECT_EQ(sh.value(0, 3).as_text(), "Lower Confidence Bound(Sales)");
  // Row 25 is the last history row. The forecast and the bounds repeat the actual value there, so
  // their chart lines start from a shared point.
  EXPECT_EQ(formula(sh, "C25"), "B25");
  EXPECT_EQ(formula(sh, "E25"), "C25");
  // From row 26 on, A holds a future date, while the fixed ranges keep to the 24 history rows. The
  // closing 1,1 ask for automatic seasonality and interpolated gaps.
  EXPECT_EQ(formula(sh, "C26"), "FORECAST.ETS(A26,$B$2:$B$25,$A$2:$A$25,1,1)");
  EXPECT_EQ(formula(sh, "D26"), "C26-FORECAST.ETS.CONFINT(A26,$B$2:$B$25,$A$2:$A$25,0.95,1,1)");
  // Statistic n stands in row n + 1: type 2 in H3, and RMSE, type 7, in row 8, which is index 7
  // below.
  EXPECT_EQ(formula(sh, "H3"), "FORECAST.ETS.STAT($B$2:$B$25,$A$2:$A$25,2,1,1)");
  EXPECT_EQ(sh.value(7, 6).as_text(), "RMSE");
  // The future points are month starts after the last, and the forecasts
  // computed.
  EXPECT_EQ(sh.value(25, 0).as_number() - sh.value(24, 0).as_number(), 31);  // 2021-12-01 -> 2022-01-01
  EXPECT_TRUE(sh.value(25, 2).is_number());
  EXPECT_LT(sh.value(25, 3).as_number(), sh.value(25, 2).as_number());
  const auto& tables = std::as_const(sh.tables);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].range.a1(), "A1:E33");
  EXPECT_EQ(tables[0].id, 2u);
  ASSERT_EQ(sh.charts.size(), 1u);
  const auto& chart = sh.charts[0];
  EXPECT_EQ(chart.kind, quarn_model::features::ChartKind::Line);
  // The statistics fill G and H, and the chart starts after one free column. Without statistics
  // and bounds it moves to E2, as the next test shows.
  EXPECT_EQ(chart.anchor.cell.a1(), "J2");
  ASSERT_EQ(chart.series.size(), 4u);
  EXPECT_EQ(chart.series[1].values, "Sheet2!$C$2:$C$33");
  EXPECT_EQ(sh.col_width(3), 230);
  // One undo removes the sheet.
  ok(*s, "edit.undo");
  EXPECT_EQ(s->active_doc()->workbook->sheet_count(), 1u);
}

TEST(ForecastSheet, OptionsHindcastAndColumnChart) {
  auto s = sales();
  // `periods` is accepted as text and rounded up, 12.2 to 13. Counting from January 2020,
  // September 2021 is point 21, so the fit uses the 20 points before it.
  const Json r = ok(*s, "data.forecastSheet",
                    {{"timeline", "A1:A25"}, {"values", "B1:B25"}, {"confidenceInterval", false}, {"chart", "Column"},
                     {"seasonality", 12}, {"fillMissing", "zeros"}, {"aggregate", "Sum"}, {"periods", "12.2"},
                     {"forecastStart", "2021-09-01"}});
  EXPECT_EQ(r["periods"], 13);
  EXPECT_EQ(r["fitted"], 20);
  const Sheet& sh = *s->active_doc()->workbook->sheet(0);
  EXPECT_EQ(formula(sh, "C21"), "B21");
  // The options become the last arguments: season length 12, 0 for `zeros` and 7 for `Sum`. The
  // ranges end at row 21, so the fit doesn't use the actuals that stand beside its forecasts.
  EXPECT_EQ(formula(sh, "C22"), "FORECAST.ETS(A22,$B$2:$B$21,$A$2:$A$21,12,0,7)");
  EXPECT_TRUE(sh.value(21, 1).is_number());  // the actuals stay beside the hindcast
  EXPECT_TRUE(sh.cell(0, 3) == nullptr);
  ASSERT_EQ(sh.charts[0].series.size(), 2u);
  EXPECT_EQ(sh.charts[0].kind, quarn_model::features::ChartKind::ColumnClustered);
  EXPECT_EQ(sh.charts[0].anchor.cell.a1(), "E2");
  // `end` half a step after the last point gives one point.
  auto t = sales();
  // 44531 is 1 December 2021, the last point. The 15 days after it are part of a step and count as
  // a whole one.
  EXPECT_EQ(ok(*t, "data.forecastSheet", {{"range", "A1:B25"}, {"end", 44531 + 15}})["periods"], 1);
}

TEST(ForecastSheet, Refusals) {
  auto s = sales();
  const auto bad = [](std::string detail) { return error::bad("data.forecastSheet", std::move(detail)); };
  const auto msg = [](std::string text) { return EngineError::message(std::move(text)); };
  struct Case {
    Json params;
    EngineError error;
  };
  // The cases share one session, which works because a refusal changes nothing. Those with a bad
  // option give no range and still expect the option's error. 10002 cells less the header are
  // 10001 rows, one over the limit. 43831 is the first point, with nothing before it to fit, 43832
  // falls between the first two, and 44531 is the last point itself.
  for (const Case& c : std::vector<Case>{
           {{{"seasonality", 8761}}, bad("`seasonality` is \"auto\", 0 (none) or a season length from 2 to 8,760")},
           {{{"seasonality", 2.5}}, bad("`seasonality` is \"auto\", 0 (none) or a season length from 2 to 8,760")},
           {{{"fillMissing", "Maybe"}}, bad("`fillMissing` is interpolate or zeros, not `maybe`")},
           {{{"aggregate", "mode"}}, bad("unknown `aggregate`: `mode`")},
           {{{"confidence", 100}}, bad("`confidence` is between 0 and 1 (or 0 and 100%)")},
           {{{"confidence", true}}, bad("`confidence` is not a number")},
           {{{"chart", "pie"}}, bad("`chart` is line or column, not `pie`")},
           {{{"timeline", "A1:A25"}}, bad("give both `timeline` and `values`, or neither")},
           {{{"timeline", "A1:B25"}, {"values", "B1:B25"}}, bad("the timeline and the values are each one row or one column")},
           {{{"timeline", "A1:A25"}, {"values", "B1:B24"}}, bad("the timeline and the values need the same number of cells")},
           {{{"timeline", "A1:A10002"}, {"values", "B1:B10002"}}, bad("at most 10000 rows of history")},
           {{{"range", "A1:A25"}}, msg("Select a timeline column and a values column for the forecast.")},
           {{{"range", "A1:B25"}, {"periods", 0}}, bad("`periods` is from 1 to 10000 for 24 rows of history")},
           {{{"range", "A1:B25"}, {"end", "abc"}}, bad("`end` is not a number or a date: `abc`")},
           {{{"range", "A1:B25"}, {"end", 44531}}, msg("The forecast end must be after the last point of the timeline.")},
           {{{"range", "A1:B25"}, {"forecastStart", 43831}},
            msg("The forecast start needs at least two values before it to fit the forecast.")},
           {{{"range", "A1:B25"}, {"forecastStart", 43832}},
            bad("`forecastStart` is not on the timeline (it is a point of the history, before its last point)")},
       }) {
    // The handle itself is compared, so a refusal must not even swap in an equal copy of the
    // workbook.
    const auto before = s->active_doc()->workbook;
    EXPECT_EQ(fail(*s, "data.forecastSheet", c.params), c.error) << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook, before);
  }
  // A text on the timeline; gaps beyond the limit; repeats are fine.
  auto g = open();
  // The first row starts with a number, so it is data and not a header, and the text in A2 is the
  // second point.
  ok(*g, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[1,5],["x",6],[3,7]])")}});
  EXPECT_EQ(fail(*g, "data.forecastSheet", {{"range", "A1:B3"}}),
            msg("The timeline must hold numbers or dates (A2 isn't one)."));
  // With a step of 1, a timeline from 1 to 10 would have ten points, and seven of them are absent.
  ok(*g, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[1,5],[2,6],[10,7]])")}});
  EXPECT_EQ(fail(*g, "data.forecastSheet", {{"range", "A1:B3"}}),
            msg("The timeline needs at least two points a constant step apart."));
  ok(*g, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[1,5],[2,6],[2,7],[3,8]])")}});
  // `history` counts rows, so the repeated 2 adds one although it is the same point in time.
  EXPECT_EQ(ok(*g, "data.forecastSheet", {{"range", "A1:B4"}})["history"], 4);
  // The successful forecast left its new sheet active, so the source has to be activated before B1
  // is written. The timeline in A stays valid, which leaves the texts in B as the cause of the
  // refusal.
  ok(*g, "sheet.activate", {{"sheet", "Sheet1"}});
  ok(*g, "range.setValues", {{"range", "B1"}, {"values", Json::parse(R"([["a"],["b"],["c"],["d"]])")}});
  EXPECT_EQ(fail(*g, "data.forecastSheet", {{"range", "A1:B4"}}), msg("There are no values to forecast."));
}

}  // namespace
}  // namespace forecast_sheet_test
}  // namespace quarn_engine::testing
