// PivotTables through the built binary: a 10,000-row list of dates, texts
// and numbers opened from CSV, two PivotTables built, changed and charted
// by `run --cmd` and saved as XLSX. The package reads back with both
// PivotTables and the bound chart; openpyxl loads it and finds them, and
// every report figure equals what pandas computes from the same list;
// soffice opens it and shows the same figures in its own layout. Undoing
// every command gives back the list alone, and refusals save nothing.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"
#include "engine/cmd/pivot.h"
#include "listed_commands.h"

namespace quarn_cli::testing {
namespace pivot_e2e_test {
namespace {

using Json = nlohmann::json;

// Date (two years, weekly steps wrapping round), Region (5), Product (12),
// Units and Sales, the same on every run.
std::string list_csv() {
  using namespace std::chrono;
  // Five entries, matching the `i % 5` that picks one below. The expected results depend on that
  // number: six report rows with the grand total, and 66 rows in Months. Adding or renaming a
  // region means changing the cell counts in the two PivotClients tests.
  const char* regions[] = {"North", "South", "East", "West", "Central"};
  std::string out = "Date,Region,Product,Units,Sales\n";
  // Each field is computed from `i` alone, with no clock or random source, so separate calls give
  // identical text. Tests that write the list again can rely on the same figures.
  for (int i = 0; i < 10'000; ++i) {
    // The 730 offsets run from 2023-01-01 to 2024-12-30. Row 104 has offset 728, which is
    // 2024-12-29; row 105 has 735 % 730 = 5, which is 2023-01-06. As 7 and 730 share no factor,
    // the first 730 rows land on each day once, so all months and quarters are filled.
    const year_month_day d{sys_days{2023y / January / 1} + days{(i * 7) % 730}};
    // Units stay within 1 to 50; the `+ 1` keeps zero out, so the calculated Sales/Units has no
    // zero divisor. Sales is a count of cents below 10,000 split into whole and fraction: `%
    // 10'000 / 100` runs left to right, and the last two digits are the same with or without the
    // first remainder. Row 1 comes out as 2023-01-08,South,P05,14,0.37.
    out += fmt::format("{:04}-{:02}-{:02},{},P{:02},{},{}.{:02}\n", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), regions[i % 5],
                       (i * 5) % 12, (i * 13) % 50 + 1, (i * 37) % 10'000 / 100, (i * 37) % 100);
  }
  return out;
}

// "Quarters" on a new sheet: Region (descending) by the quarter of Date,
// Product as a filter, Sum of Sales and the calculated Price, with a chart.
// "Months" beside the list over its first 5,000 rows: Region, then Date by
// months, on rows; Average of Units and Max of Sales.
const std::vector<std::string> kCommands = {
    R"(insert.pivotTable={"source":"A1:E10001","name":"Quarters","rows":["Region"],)"
    R"("columns":[{"field":"Date","group":"quarters"}],"values":["Sales"]})",
    R"(pivot.addField={"field":"Product","area":"filters"})",
    R"(pivot.filter={"field":"Product","selected":["P00","P01","P02","P03","P04","P05"]})",
    R"(pivot.sort={"field":"Region","order":"desc"})",
    R"(pivot.calculatedField={"name":"Price","formula":"=Sales/Units"})",
    R"(insert.pivotChart={"type":"column"})",
    R"(insert.pivotTable={"source":"data!A1:E5001","name":"Months","destination":"data!H3","rows":["Date"],)"
    R"("values":[{"field":"Units","func":"average"}]})",
    R"(pivot.group={"pivot":"Months","field":"Date","by":"months"})",
    R"(pivot.addField={"pivot":"Months","field":"Region","area":"columns"})",
    R"(pivot.moveField={"pivot":"Months","field":"Region","from":"columns","to":"rows","position":0})",
    R"(pivot.addField={"pivot":"Months","field":"Sales","area":"values","func":"max"})",
};

// The figures pandas computes from the list, compared with a saved book
// (`ours`: our layout read by openpyxl) or soffice's CSV of each sheet
// (`soffice`: its own layout). Prints what it compared and every difference.
constexpr const char* kCheck = R"PY(
import sys, math, warnings
import pandas as pd

mode, book, csv = sys.argv[1], sys.argv[2], sys.argv[3]
df = pd.read_csv(csv, parse_dates=["Date"])
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
q = df[df.Product.isin([f"P{i:02d}" for i in range(6)])].copy()
q["Qtr"] = q.Date.dt.quarter
sums = q.pivot_table(index="Region", columns="Qtr", values=["Sales", "Units"], aggfunc="sum", margins=True,
                     margins_name="Total")
m = df.head(5000).copy()
m["Month"] = m.Date.dt.month.map(lambda k: MONTHS[k - 1])

def months_part(region, month):
    part = m if region == "Total" else m[m.Region == region]
    return part if month == "Total" else part[part.Month == month]

bad, cells = [], 0
def same(got, want, where):
    global cells
    cells += 1
    try: ok = math.isclose(float(got), want, rel_tol=1e-9, abs_tol=1e-9)
    except (TypeError, ValueError): ok = False
    if not ok: bad.append(f"{where}: {got!r} vs {want!r}")

def order(got, want, what):
    if got != want: bad.append(f"{what} order {got}")

regions_desc = sorted(set(q.Region), reverse=True)
months_rows = [x for reg in sorted(set(m.Region)) for x in [reg] + MONTHS] + ["Grand Total"]

if mode == "ours":
    import openpyxl
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb = openpyxl.load_workbook(book)
    for w in caught: print("warning", w.message)
    print("pivots", sorted(p.name for ws in wb.worksheets for p in ws._pivots))
    charts = [c for ws in wb.worksheets for c in ws._charts]
    print("charts", len(charts), "bound", sum(getattr(c, "pivotSource", None) is not None for c in charts))
    ws = wb["Sheet1"]
    head = next(r for r in range(1, 20) if ws.cell(r, 1).value == "Row Labels")
    labels, top = {}, None
    for c in range(2, ws.max_column + 1):
        top = ws.cell(head - 1, c).value or top
        labels[c] = ("Total" if str(top).startswith("Total ") else int(str(top)[3:]), ws.cell(head, c).value)
    seen = []
    for r in range(head + 1, ws.max_row + 1):
        name = ws.cell(r, 1).value
        if name is None: break
        seen.append(name)
        key = "Total" if name == "Grand Total" else name
        for c, (qtr, caption) in labels.items():
            sales, units = sums[("Sales", qtr)][key], sums[("Units", qtr)][key]
            same(ws.cell(r, c).value, sales if caption == "Sum of Sales" else sales / units, f"Quarters {name} {qtr} {caption}")
    order(seen, regions_desc + ["Grand Total"], "Quarters")
    ws = wb["data"]
    head = next(r for r in range(1, 20) if ws.cell(r, 8).value == "Row Labels")
    region, seen = None, []
    for r in range(head + 1, ws.max_row + 1):
        name = ws.cell(r, 8).value
        if name is None: break
        seen.append(name)
        if name == "Grand Total": region, month = "Total", "Total"
        elif name in MONTHS: month = name
        else: region, month = name, "Total"
        part = months_part(region, month)
        same(ws.cell(r, 9).value, part.Units.mean(), f"Months {region} {month} Average of Units")
        same(ws.cell(r, 10).value, part.Sales.max(), f"Months {region} {month} Max of Sales")
    order(seen, months_rows, "Months")
else:
    # soffice lays a report out in its own way: a row of field names, then
    # the items; "Total Result" for grand totals. It shows no calculated field.
    import csv as reader
    rows = list(reader.reader(open(book + "-Sheet1.csv")))
    head = next(i for i, row in enumerate(rows) if row and row[0] == "Region")
    quarters = rows[head][1:]
    seen = []
    for row in rows[head + 1:]:
        if not row or not row[0]: break
        seen.append(row[0])
        key = "Total" if row[0] == "Total Result" else row[0]
        for c, title in enumerate(quarters):
            qtr = "Total" if title == "Total Result" else int(title[1:])
            same(row[c + 1], sums[("Sales", qtr)][key], f"Quarters {key} {qtr}")
    order(seen, regions_desc + ["Total Result"], "Quarters")
    rows = [row[7:11] for row in reader.reader(open(book + "-data.csv"))]
    head = next(i for i, row in enumerate(rows) if row and row[0] == "Region")
    region, seen = None, []
    for row in rows[head + 1:]:
        if len(row) < 4 or not (row[0] or row[1]): break
        if row[0]: region = row[0]
        seen.append(row[0] or row[1])
        key = "Total" if region == "Total Result" else region
        part = months_part(key, row[1] or "Total")
        same(row[2], part.Units.mean(), f"Months {key} {row[1]} Average of Units")
        same(row[3], part.Sales.max(), f"Months {key} {row[1]} Max of Sales")
    order(seen, [x.replace("Grand Total", "Total Result") for x in months_rows], "Months")
print("cells", cells)
for b in bad[:20]: print("differs", b)
)PY";

// The book made from the list by the commands (and `more` after them).
struct Made {
  // Holds the list, the saved book and, in the client tests, the checking script and soffice's CSV
  // files. It has to stay in scope for as long as a test uses the two paths below.
  TempDir dir;
  std::string csv, book;
};

// Fills a caller's Made rather than returning one, so the directory belongs to the test and more
// files can be written beside the book later. The extra commands go after the eleven standard ones
// in the same list, which lets them act on the state those leave behind; the undo test depends on
// this.
void make(Made& m, const std::vector<std::string>& more = {}) {
  m.csv = m.dir.write("data.csv", list_csv());
  // A copy, because kCommands is shared by the tests and must not grow.
  std::vector<std::string> cmds = kCommands;
  cmds.insert(cmds.end(), more.begin(), more.end());
  m.book = run_and_save_to(m.csv, cmds, m.dir.path("pivots.xlsx"));
}

// The import prints nothing when it works, so any output at all means no. `2>&1` is essential: a
// failed import reports on stderr, and without the redirection its empty stdout would pass for
// success.
bool have_pandas() {
  return have("/usr/bin/python3") && run_shell("/usr/bin/python3 -c 'import pandas' 2>&1").empty();
}

TEST(PivotE2e, SavedBookReadsBackWithItsPivotsAndChart) {
  Made m;
  make(m);
  const auto wb = read_saved_xlsx(m.book, true);
  // Quarters was given no destination and so got a sheet of its own, which comes before the list's
  // sheet. This is an ASSERT because both sheets are dereferenced next.
  ASSERT_EQ(wb.sheet_count(), 2u);
  const auto& report = *wb.sheet(0);
  const auto& data = *wb.sheet(1);
  ASSERT_EQ(report.pivots.size(), 1u);
  ASSERT_EQ(data.pivots.size(), 1u);
  const auto& quarters = report.pivots[0];
  EXPECT_EQ(quarters.name, "Quarters");
  // Grouping is by quarter without the year, so the first quarters of 2023 and 2024 share one
  // column and the report has four quarters, not eight.
  ASSERT_EQ(quarters.columns.size(), 1u);
  EXPECT_EQ(quarters.columns[0].date_group, quarn_model::PivotDateGroup::Quarters);
  EXPECT_EQ(quarters.rows[0].sort, quarn_model::PivotSort::Desc);
  // The calculated field was added before the chart and is shown as a value too, which is why the
  // chart below has twice as many series as there are quarters.
  ASSERT_EQ(quarters.calculated_fields.size(), 1u);
  EXPECT_EQ(quarters.calculated_fields[0].formula, "=Sales/Units");
  ASSERT_EQ(quarters.filters.size(), 1u);
  // The six products P00 to P05. A filter that came back with no selection counts as 0 here and
  // fails the comparison instead of throwing.
  EXPECT_EQ(quarters.filters[0].selected.value_or(std::vector<std::string>{}).size(), 6u);
  const auto& months = data.pivots[0];
  ASSERT_EQ(months.rows.size(), 2u);
  // Date was on rows first. Region was added to columns and then moved to rows at position 0,
  // which pushes Date to second place with its month grouping kept.
  EXPECT_EQ(months.rows[0].source_col, "Region");
  EXPECT_EQ(months.rows[1].date_group, quarn_model::PivotDateGroup::Months);
  EXPECT_EQ(months.values.size(), 2u);
  ASSERT_EQ(report.charts.size(), 1u);
  // The chart command names no PivotTable, yet the chart must be bound to Quarters, the one that
  // existed when it ran. The binding is written as sheet name, exclamation mark, PivotTable name.
  EXPECT_EQ(report.charts[0].pivot, "Sheet1!Quarters");
  EXPECT_EQ(report.charts[0].series.size(), 8u);  // four quarters × two value fields
}

TEST(PivotE2e, UndoingEveryCommandGivesBackTheList) {
  Made m;
  // One undo per command, eleven in all, appended to the same run. A command that took two undo
  // steps, or recorded none, would upset the count and leave something behind or undo too much.
  make(m, std::vector<std::string>(kCommands.size(), "edit.undo={}"));
  const auto wb = read_saved_xlsx(m.book);
  // The sheet made for Quarters must be gone as well, not just emptied.
  ASSERT_EQ(wb.sheet_count(), 1u);
  EXPECT_TRUE(wb.sheet(0)->pivots.empty());
  EXPECT_TRUE(wb.sheet(0)->charts.empty());
  // Compares the printed list from the CSV with that from the undone book, so a changed value or a
  // lost date format shows up as a difference in text.
  const Outcome before = run_cli({"cat", m.csv});
  const Outcome after = run_cli({"cat", m.book});
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
}

// Each run has a good first command and a refused second one. The first has already changed the
// book in memory when the refusal comes, so the test shows that a failed run doesn't save its
// partial work.
TEST(PivotE2e, RefusalsSaveNothing) {
  TempDir dir;
  const std::string csv = dir.write("data.csv", list_csv());
  const std::string first = kCommands[0];
  struct Case {
    // `error` is looked for anywhere in stderr, so the text around it may change freely.
    std::string cmd, error;
  };
  // The first two cases name no PivotTable and fall on the one just built. The last asks for
  // suggestion 9, while this list yields five, numbered from 0.
  const std::vector<Case> cases = {
      {R"(pivot.addField={"field":"Nope","area":"rows"})", "no field `Nope` in the source data"},
      {R"(pivot.group={"field":"Region","by":"months"})", "Cannot group that selection."},
      {R"(pivot.addField={"pivot":"Missing","field":"Units","area":"values"})", "no PivotTable `Missing`"},
      {R"(insert.recommendedPivotTables={"source":"data!A1:E10001","apply":9})", "no suggestion with that index"},
  };
  for (const Case& c : cases) {
    // The same path serves all the cases, so a file wrongly saved by one would make the later ones
    // fail too.
    const std::string out = dir.path("refused.xlsx");
    const Outcome r = run_cli({"run", "--quiet", "--in", csv, "--out", out, "--cmd", first, "--cmd", c.cmd});
    EXPECT_EQ(r.code, 1) << c.cmd;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.cmd << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.cmd;
  }
}

// Without `apply` the command lists its suggestions; with it, the command builds the one at that
// index.
TEST(PivotE2e, RecommendedPivotTablesAreListedAndApplied) {
  TempDir dir;
  const std::string csv = dir.write("data.csv", list_csv());
  const Outcome r = run_cli({"run", "--in", csv, "--out", dir.path("rec.xlsx"), "--cmd",
                             R"(insert.recommendedPivotTables={"source":"A1:E10001"})", "--cmd",
                             R"(insert.recommendedPivotTables={"source":"A1:E10001","apply":2})"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Json> results;
  std::istringstream lines(r.out);
  // With exceptions turned off, a line that isn't JSON parses to a discarded value, which is not
  // an object and is skipped. What remains is one result per command, in the order they ran.
  for (std::string line; std::getline(lines, line);)
    if (auto j = Json::parse(line, nullptr, false); j.is_object() && j.contains("result")) results.push_back(j["result"]);
  ASSERT_EQ(results.size(), 2u) << r.out;
  std::vector<std::string> titles;
  for (const Json& s : results[0]["suggestions"]) titles.push_back(s["title"]);
  // Units is the first number column.
  EXPECT_EQ(titles, (std::vector<std::string>{"Sum of Units by Region", "Sum of Units by Region and Product",
                                              "Sum of Units by Date (quarters)", "Sum of Units and Sales by Region",
                                              "Count of Region by Region"}));
  // `apply` counts from 0, so 2 is the third title listed above.
  EXPECT_EQ(results[1]["suggestion"]["title"], "Sum of Units by Date (quarters)");
  const auto wb = read_saved_xlsx(dir.path("rec.xlsx"), true);
  ASSERT_EQ(wb.sheet(0)->pivots.size(), 1u);
  // Confirms that the suggestion was really built and saved with its grouping, not merely reported
  // by title.
  EXPECT_EQ(wb.sheet(0)->pivots[0].rows[0].date_group, quarn_model::PivotDateGroup::Quarters);

  // Every pivot row is built.
  expect_listed_and_built(listed_commands(), {quarn_engine::cmd::pivot::specs()});
}

TEST(PivotClients, OpenpyxlFindsThePivotsAndPandasTheFigures) {
  QUARN_REQUIRE_OPENPYXL();
  // Missing pandas fails the test where CI is set, whatever its value, and skips it elsewhere, so
  // a build machine cannot quietly lose this check. Both macros return from the test.
  if (!have_pandas()) {
    if (std::getenv("CI")) FAIL() << "pandas is missing (scripts/setup installs python3-pandas)";
    GTEST_SKIP() << "pandas is not installed";
  }
  Made m;
  make(m);
  const std::string script = m.dir.write("check.py", kCheck);
  // The comparison is exact and includes stderr, so a traceback, an openpyxl warning or a
  // "differs" line fails the test. The cell count matters too: a script that stopped early would
  // report no differences but fewer cells. The 66 rows are 5 regions × (1 subtotal + 12 months) +
  // 1 grand total.
  const std::string out = run_shell("/usr/bin/python3 " + script + " ours " + m.book + " " + m.csv + " 2>&1");
  // 6 regions × 10 columns, and 66 rows × 2 values.
  EXPECT_EQ(out, "pivots ['Months', 'Quarters']\ncharts 1 bound 1\ncells 192\n");
}

// Needs pandas but not openpyxl, which the script imports in its other mode alone.
TEST(PivotClients, SofficeShowsTheSameFigures) {
  QUARN_REQUIRE_PROGRAM("soffice");
  if (!have_pandas()) {
    if (std::getenv("CI")) FAIL() << "pandas is missing (scripts/setup installs python3-pandas)";
    GTEST_SKIP() << "pandas is not installed";
  }
  Made m;
  make(m);
  // Every sheet to a CSV file of its own ("pivots-<sheet>.csv").
  const std::string log =
      soffice_convert(m.dir, m.book, "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'",
                      "soffice");
  const std::string script = m.dir.write("check.py", kCheck);
  // The script gets a path prefix, not a file, and adds "-Sheet1.csv" and "-data.csv" itself. In
  // this mode it prints no lines about PivotTables or charts, so a good run gives the count alone:
  // 30 + 132 = 162.
  const std::string out =
      run_shell("/usr/bin/python3 " + script + " soffice " + m.dir.path("soffice/pivots") + " " + m.csv + " 2>&1");
  // 6 rows × 5 columns of Sum of Sales (no calculated field), 66 rows × 2.
  EXPECT_EQ(out, "cells 162\n") << log;
}

}  // namespace
}  // namespace pivot_e2e_test
}  // namespace quarn_cli::testing
