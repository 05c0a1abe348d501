/*
 * Builds sample workbooks by sending JSON commands to a session, much as a user would enter them.
 * build finds the entry in kSamples, puts a blank workbook into a scratch session, runs the
 * entry's builder and returns a copy of the result. Each builder passes its commands through a
 * Steps object, which remembers whether one failed. Their order matters: values and formulas come
 * before the tables and charts over them, and later commands refer to tables by the names given
 * earlier.
 */
#include "engine/sample.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/session.h"
#include "model/features/chart.h"
#include "model/sheet.h"

namespace quarn_engine::sample {

namespace {

using Json = nlohmann::json;
using quarn_model::workbook::Workbook;

// The sheet name is given to the first sheet before the builder runs, and title becomes the
// document's title. The views point at string literals, so they stay valid for the whole run.
struct Entry {
  std::string_view name;
  std::string_view sheet;
  std::string_view title;
  bool (*builder)(Session&);
};
// names() lists the samples in this order.
constexpr std::array<Entry, 3> kSamples{{
    {"budget", "Budget", "Household Budget", budget},
    {"sales", "Sales", "Quarterly Sales Dashboard", sales},
    {"grades", "Grades", "Gradebook", grades},
}};

// Compares exactly, so "Budget" with a capital finds nothing. The pointer leads into the constant
// table and needs no release.
const Entry* find(std::string_view name) {
  for (const auto& e : kSamples)
    if (e.name == name) return &e;
  return nullptr;
}

// Every step runs even after one failed; the builder reports whether all
// of them succeeded.
class Steps {
 public:
  explicit Steps(Session& session) : session_(session) {}
  Steps& operator()(std::string_view id, Json params) {
    // run stands before ok_ on purpose: with the operands swapped, the short circuit would skip
    // every step after the first failure.
    ok_ = run(session_, id, std::move(params)) && ok_;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  Session& session_;
  bool ok_ = true;
};

Json range(std::string_view a1) { return Json{{"range", a1}}; }
// Takes params by value, so the caller's object is untouched; a key that is already there is
// overwritten.
Json with(Json params, std::string_view key, Json value) {
  params[std::string(key)] = std::move(value);
  return params;
}
// Callers give only the top left cell in `at`; the block's size follows from the rows, which may
// be shorter than the heading row.
Json set_values(std::string_view at, Json rows) { return Json{{"range", at}, {"values", std::move(rows)}}; }
Json enter(const std::string& cell, const std::string& input) { return Json{{"cell", cell}, {"input", input}}; }
Json cell_style(std::string_view at, std::string_view name) { return Json{{"range", at}, {"name", name}}; }
// Passes a format code under "code"; a format chosen by name goes under "format" instead, as
// budget does for Accounting.
Json number_code(std::string_view at, std::string_view code) { return Json{{"range", at}, {"code", code}}; }
Json column_width(std::string_view cols, double width) { return Json{{"cols", cols}, {"width", width}}; }
Json cf_rule(std::string_view at, Json rule) { return Json{{"range", at}, {"rule", std::move(rule)}}; }
// Holds no data range, so callers set the selection first or add a range using with().
Json chart(std::string_view type, std::string_view title, std::string_view at, int width, int height) {
  return Json{{"type", type}, {"title", title}, {"at", at}, {"width", width}, {"height", height}};
}

// The quotes make the dollar sign literal text; 48200 shows as $48,200, without decimals.
constexpr std::string_view kDollars = "\"$\"#,##0";

// The pie chart shows each region's annual total: one series over the
// Total column, which a chart made from the label column alone cannot pick.
void pie_over_totals(Session& session) {
  // Edits the document directly and not as a step, so its early returns don't make the sample
  // fail.
  DocState* doc = session.active_doc();
  if (doc == nullptr || doc->workbook->sheets.empty()) return;
  const quarn_model::sheet::Sheet* first = doc->workbook->sheet(0);
  if (first == nullptr || first->charts.empty()) return;
  // The document holds its workbook as shared and const, so the change is made on a clone that
  // then replaces it; other holders keep the earlier version.
  Workbook wb = doc->workbook->clone();
  // Takes the last chart, so this must run right after the pie is inserted and before another
  // chart is added.
  auto& pie = wb.sheet_mut(0)->charts.back();
  quarn_model::features::Series series;
  series.name = "Sales!$G$4";
  // Rows 5 to 10 are the regions. The total row 11 stays out, as it would take half of the pie.
  // The references rely on the sheet being named Sales, which build sets from the entry.
  series.categories = "Sales!$B$5:$B$10";
  series.values = "Sales!$G$5:$G$10";
  pie.series = {std::move(series)};
  doc->workbook = std::make_shared<const Workbook>(std::move(wb));
}

}  // namespace

bool run(Session& session, std::string_view id, const Json& params) {
  // A failed step makes the sample unavailable; there is no log to show
  // the error on.
  return session.execute(id, params).has_value();
}

// Headings are in row 4, the six regions in rows 5 to 10, the table's total row in 11 and a small
// summary in B14:C17. Ranges below are written out by hand, so adding a region means moving all of
// them.
bool sales(Session& session) {
  Steps step(session);
  // Region rows stop after Q4; the Total, Growth and Trend columns are filled by the loop further
  // down.
  step("range.setValues", set_values("B4", Json::array({
                                               {"Region", "Q1", "Q2", "Q3", "Q4", "Total", "Growth", "Trend"},
                                               {"North", 48200, 51340, 56010, 61870},
                                               {"South", 39150, 37980, 42400, 45120},
                                               {"East", 55300, 58910, 57230, 63480},
                                               {"West", 61020, 64400, 70150, 76390},
                                               {"Central", 28740, 31260, 33980, 36510},
                                               {"Online", 72410, 81630, 95220, 112840},
                                           })));
  // A row with one cell is spelled out as Json::array, so that the braces around a single string
  // can't be taken for the string itself.
  step("range.setValues", set_values("B2", Json::array({Json::array({"Quarterly Sales Dashboard"})})));
  step("home.cellStyle", cell_style("B2", "Title"));
  step("range.setValues", set_values("B3", Json::array({Json::array({"Fiscal year 2026 \u00b7 all figures in USD"})})));
  step("home.cellStyle", cell_style("B3", "Explanatory Text"));
  for (int r = 5; r <= 10; ++r) {
    step("cell.set", enter(fmt::format("G{}", r), fmt::format("=SUM(C{0}:F{0})", r)));
    step("cell.set", enter(fmt::format("H{}", r), fmt::format("=F{0}/C{0}-1", r)));
    step("insert.sparkline",
         Json{{"range", fmt::format("C{0}:F{0}", r)}, {"location", fmt::format("I{}", r)}, {"type", "line"},
              {"markers", true}});
  }
  step("insert.table", Json{{"range", "B4:I10"}, {"style", "TableStyleMedium2"}, {"name", "Sales"}});
  // Puts the totals in row 11, just below the table's range, which is why the number formats after
  // it reach row 11.
  step("table.totalRow", Json{{"table", "Sales"}, {"on", true}});
  // Growth is averaged because a sum of rates means nothing, and Trend gets no function because
  // its cells hold only sparklines.
  for (const auto& [column, function] : {std::pair{"Q1", "sum"}, std::pair{"Q2", "sum"}, std::pair{"Q3", "sum"},
                                         std::pair{"Q4", "sum"}, std::pair{"Total", "sum"},
                                         std::pair{"Growth", "average"}, std::pair{"Trend", "none"}})
    step("table.totalFunction", Json{{"table", "Sales"}, {"column", column}, {"function", function}});
  step("home.numberFormat", number_code("C5:G11", kDollars));
  step("home.numberFormat", number_code("H5:H11", "0.0%"));
  // The data bars and the icons stop at row 10; with the grand total among them, the regions' bars
  // would shrink to stubs.
  step("home.conditionalFormat", cf_rule("G5:G10", Json{{"type", "dataBar"}, {"color", "#5B9BD5"}}));
  step("home.conditionalFormat", cf_rule("H5:H10", Json{{"type", "iconSet"}, {"set", "3Arrows"}}));
  step("home.columnWidth", column_width("A:A", 20));
  step("home.columnWidth", column_width("B:B", 132));
  step("home.columnWidth", column_width("C:G", 84));
  step("home.columnWidth", column_width("H:I", 76));
  // The chart takes the selection as its data. Ending at F leaves out Total and Growth, whose
  // scales would hide the quarters.
  step("selection.set", range("B4:F10"));
  step("insert.chart", chart("column", "Revenue by Region", "K3", 460, 270));
  step("selection.set", range("B4:B10"));
  // Starts from the label column alone; pie_over_totals then puts in the real series.
  step("insert.chart", with(chart("pie", "Share of Annual Total", "K19", 460, 260), "range", "B4:B10"));
  pie_over_totals(session);
  step("range.setValues", set_values("B14", Json::array({Json::array({"Best region"}),
                                                          Json::array({"Average quarter"}),
                                                          Json::array({"Online share"}),
                                                          Json::array({"Year-over-year"})})));
  // Needs the table named Sales to exist already. It looks up the largest Total and returns its
  // region, here Online with 362100.
  step("cell.set", enter("C14", "=INDEX(Sales[Region],MATCH(MAX(Sales[Total]),Sales[Total],0))"));
  step("cell.set", enter("C15", "=AVERAGE(C5:F10)"));
  // Row 10 is the Online region: 362100 of 1381540, about 26.2%. Reordering the regions would
  // break this formula.
  step("cell.set", enter("C16", "=G10/SUM(G5:G10)"));
  step("cell.set", enter("C17", "=SUM(F5:F10)/SUM(C5:C10)-1"));
  step("home.numberFormat", number_code("C15", kDollars));
  step("home.numberFormat", number_code("C16:C17", "0.0%"));
  step("home.bold", Json{{"range", "B14:B17"}, {"on", true}});
  step("home.borders", Json{{"range", "B14:C17"}, {"preset", "outside"}});
  step("home.fillColor", Json{{"range", "B14:C17"}, {"color", "#F2F7FC"}});
  step("review.newNote", Json{{"cell", "H4"}, {"text", "Q4 vs Q1 growth for each region."}});
  step("selection.set", Json{{"cell", "B2"}});
  return step.ok();
}

// Headings are in row 4, the ten categories in rows 5 to 14 and the totals in row 15.
bool budget(Session& session) {
  Steps step(session);
  step("range.setValues", set_values("B2", Json::array({Json::array({"Monthly Budget \u2014 October 2026"})})));
  step("home.cellStyle", cell_style("B2", "Title"));
  step("range.setValues", set_values("B4", Json::array({
                                               {"Category", "Budget", "Actual", "Difference", "% Used"},
                                               {"Rent", 1850, 1850},
                                               {"Groceries", 620, 684.35},
                                               {"Utilities", 240, 212.8},
                                               {"Transport", 180, 203.5},
                                               {"Internet & phone", 95, 95},
                                               {"Insurance", 210, 210},
                                               {"Dining out", 200, 265.9},
                                               {"Entertainment", 120, 88.25},
                                               {"Savings", 600, 600},
                                               {"Art supplies", 150, 172.4},
                                           })));
  // A negative difference means overspending: for row 6, E6 is 620 - 684.35 = -64.35 and F6 is
  // about 110%.
  for (int r = 5; r <= 14; ++r) {
    step("cell.set", enter(fmt::format("E{}", r), fmt::format("=C{0}-D{0}", r)));
    step("cell.set", enter(fmt::format("F{}", r), fmt::format("=D{0}/C{0}", r)));
  }
  step("range.setValues", set_values("B15", Json::array({Json::array({"Total"})})));
  // Column F is left out because percentages don't add up. F15 divides the totals instead: 4382.20
  // / 4265, about 103%.
  for (const char* c : {"C", "D", "E"})
    step("cell.set", enter(fmt::format("{}15", c), fmt::format("=SUM({0}5:{0}14)", c)));
  step("cell.set", enter("F15", "=D15/C15"));
  step("home.cellStyle", cell_style("B4:F4", "Heading 3"));
  step("home.cellStyle", cell_style("B15:F15", "Total"));
  step("home.numberFormat", Json{{"range", "C5:E15"}, {"format", "Accounting"}});
  step("home.numberFormat", number_code("F5:F15", "0%"));
  // Marks overspent categories. The rule ends at row 14, so the total row keeps its own style even
  // though its difference is negative too.
  step("home.conditionalFormat", cf_rule("E5:E14", Json{{"type", "cellIs"},
                                                     {"operator", "less"},
                                                     {"value", 0},
                                                     {"preset", "lightRedFillDarkRedText"}}));
  step("home.conditionalFormat",
       cf_rule("F5:F14", Json{{"type", "colorScale"}, {"colors", Json::array({"#63BE7B", "#FFEB84", "#F8696B"})}}));
  step("home.columnWidth", column_width("B:B", 130));
  step("home.columnWidth", column_width("C:E", 90));
  // Leaves out Difference and % Used, so the chart compares just the two amounts.
  step("selection.set", range("B4:D14"));
  step("insert.chart", chart("bar", "Budget vs Actual", "H3", 440, 300));
  // With A5 as the first cell that scrolls, the title and headings in rows 1 to 4 stay in view.
  step("view.freezePanes", Json{{"cell", "A5"}});
  step("selection.set", Json{{"cell", "B2"}});
  return step.ok();
}

// Headings are in row 1 and the eight students in rows 2 to 9, with no title above them.
bool grades(Session& session) {
  Steps step(session);
  step("range.setValues", set_values("A1", Json::array({
                                               {"Student", "Essay", "Midterm", "Project", "Final", "Average", "Grade"},
                                               {"Ardin Polsey", 92, 88, 95, 91},
                                               {"Britta Vandel", 78, 82, 74, 80},
                                               {"Cyrus Melloway", 85, 91, 89, 94},
                                               {"Delphine Orsk", 67, 72, 80, 70},
                                               {"Emrys Talbrook", 98, 95, 97, 99},
                                               {"Fenna Holloway", 74, 69, 71, 77},
                                               {"Gideon Ashcombe", 88, 84, 90, 86},
                                               {"Hester Lindqvist", 59, 64, 70, 62},
                                           })));
  for (int r = 2; r <= 9; ++r) {
    step("cell.set", enter(fmt::format("F{}", r), fmt::format("=AVERAGE(B{0}:E{0})", r)));
    // IFS takes the first condition that holds, so the limits must fall from 90 to 60, and TRUE
    // catches the rest. It compares the unrounded average: 89.75 in row 4 earns a B, though the
    // cell shows 89.8.
    step("cell.set", enter(fmt::format("G{}", r), fmt::format("=IFS(F{0}>=90,\"A\",F{0}>=80,\"B\",F{0}>=70,\"C\","
                                                             "F{0}>=60,\"D\",TRUE,\"F\")",
                                                             r)));
  }
  step("home.numberFormat", number_code("F2:F9", "0.0"));
  step("insert.table", Json{{"range", "A1:G9"}, {"style", "TableStyleLight9"}, {"name", "Grades"}});
  step("home.columnWidth", column_width("A:A", 120));
  // Compares with the text that the IFS formula returns, so only the letter A is marked.
  step("home.conditionalFormat", cf_rule("G2:G9", Json{{"type", "cellIs"},
                                                    {"operator", "equal"},
                                                    {"value", "A"},
                                                    {"preset", "greenFillDarkGreenText"}}));
  step("home.conditionalFormat", cf_rule("F2:F9", Json{{"type", "dataBar"}, {"color", "#63BE7B"}}));
  return step.ok();
}

std::optional<Workbook> build(std::string_view name) {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  Workbook wb;
  // Named before the steps run, because the pie's references in the sales sample spell out the
  // sheet name.
  if (auto* first = wb.sheet_mut(0)) first->name = std::string(entry->sheet);

  Session scratch;
  scratch.add_document(DocState(std::move(wb), std::nullopt, std::string(entry->title), session::Trust::Local));
  // One failed step discards the whole sample, so a caller never gets a half-built workbook.
  if (!entry->builder(scratch)) return std::nullopt;
  const DocState* doc = scratch.active_doc();
  if (doc == nullptr) return std::nullopt;

  // The scratch document shares its workbook as const, so the view is reset on a clone, which also
  // outlives the session.
  Workbook out = doc->workbook->clone();
  out.set_active_sheet(0);
  // The builders leave other cells or ranges selected; row 0, column 0 is A1.
  if (auto* first = out.sheet_mut(0)) first->view_active = quarn_core::CellRef{0, 0};
  return out;
}

std::string names() {
  std::string out;
  for (const auto& e : kSamples) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

// The view returned points at a literal, so it may be kept after the call.
std::string_view title(std::string_view name) {
  const Entry* entry = find(name);
  return entry != nullptr ? entry->title : "Sample";
}

}  // namespace quarn_engine::sample
