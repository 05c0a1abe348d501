// Fixed pivots over seeded data checked against pandas pivot_table, an
// independent implementation: every summary function and the share,
// running-total and rank modes. Skipped without pandas, failed under CI
// (scripts/setup installs it).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/numtext.h"
#include "core/value.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pivot/compute.h"
#include "pivot/tests/support.h"

namespace quarn_pivot {
namespace {

using quarn_core::Value;
using quarn_model::PivotTable;
using quarn_model::PivotField;
using quarn_model::PivotFunc;
using quarn_model::PivotShowAs;
using quarn_model::PivotValue;

// Unset, empty, "0" and "false" all mean no CI. The comparison is exact, so "False" or "no" still
// counts as CI and turns a missing pandas into a failure.
bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

// What the command writes to standard output.
std::string run(const std::string& command) {
  // A pipe that can't be opened gives "", the same as a silent command, and the exit status is
  // dropped, so callers judge success by the text. Standard error is caught when the command
  // itself redirects it.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[4096];
  // fread doesn't terminate the buffer, so exactly the bytes it reports are appended. A read of 0
  // ends the loop.
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
  ::pclose(pipe);
  return out;
}

// One pivot setup and the name its figures carry in the oracle's output. The key must match a key
// of the script's `out`, because it starts every lookup.
struct Mode {
  std::string key;  // the oracle's name
  PivotFunc func;
  PivotShowAs show_as;
};

// The show-as modes all use Sum, since the script derives their tables from out["sum"].
const std::vector<Mode> kModes = {
    {"sum", PivotFunc::Sum, PivotShowAs::Normal},
    {"count", PivotFunc::Count, PivotShowAs::Normal},
    {"mean", PivotFunc::Average, PivotShowAs::Normal},
    {"max", PivotFunc::Max, PivotShowAs::Normal},
    {"min", PivotFunc::Min, PivotShowAs::Normal},
    {"prod", PivotFunc::Product, PivotShowAs::Normal},
    {"std", PivotFunc::StdDev, PivotShowAs::Normal},
    {"stdp", PivotFunc::StdDevP, PivotShowAs::Normal},
    {"var", PivotFunc::Var, PivotShowAs::Normal},
    {"varp", PivotFunc::VarP, PivotShowAs::Normal},
    {"pct_grand", PivotFunc::Sum, PivotShowAs::PercentOfGrandTotal},
    {"pct_row", PivotFunc::Sum, PivotShowAs::PercentOfRowTotal},
    {"pct_col", PivotFunc::Sum, PivotShowAs::PercentOfColumnTotal},
    {"running", PivotFunc::Sum, PivotShowAs::RunningTotal},
    {"rank", PivotFunc::Sum, PivotShowAs::Rank},
};

// Prints one line per cell, as key|region|product|value, and leaves out missing cells, so an
// absent key means a blank. The running total counts a hole as 0 and then blanks it again through
// where(). Tied ranks share the best place. The grand total row of running and rank holds the
// plain sums. Infinite results print as "overflow".
constexpr const char* kOracle = R"PY(
import sys
import pandas as pd
df = pd.read_csv(sys.argv[1])
def table(f):
    return pd.pivot_table(df, index="Region", columns="Product", values="Sales", aggfunc=f,
                          margins=True, margins_name="Grand Total")
funcs = {"sum": "sum", "count": "count", "mean": "mean", "max": "max", "min": "min",
         "prod": lambda x: x.prod(), "std": lambda x: x.std(ddof=1), "stdp": lambda x: x.std(ddof=0),
         "var": lambda x: x.var(ddof=1), "varp": lambda x: x.var(ddof=0)}
out = {k: table(f) for k, f in funcs.items()}
s = out["sum"]
inner = s.drop(index="Grand Total")
out["pct_grand"] = s / s.loc["Grand Total", "Grand Total"]
out["pct_row"] = s.div(s["Grand Total"], axis=0)
out["pct_col"] = s / s.loc["Grand Total"]
run = inner.fillna(0).cumsum()
run.loc["Grand Total"] = s.loc["Grand Total"]
out["running"] = run.where(s.notna())
rank = inner.rank(ascending=False, method="min")
rank.loc["Grand Total"] = s.loc["Grand Total"]
out["rank"] = rank
for k, t in out.items():
    for r in t.index:
        for c in t.columns:
            v = t.loc[r, c]
            if pd.notna(v):
                v = float(v)
                print(f"{k}|{r}|{c}|{v!r}" if abs(v) != float("inf") else f"{k}|{r}|{c}|overflow")
)PY";

TEST(PivotOracle, MatchesPandasPivotTables) {
  // The probe uses the same interpreter path as the real run, and "ok" is printed just when the
  // import succeeds.
  if (run("/usr/bin/python3 -c 'import pandas' >/dev/null 2>&1 && echo ok") != "ok\n") {
    if (under_ci()) GTEST_FAIL() << "pandas is missing: scripts/setup installs python3-pandas";
    GTEST_SKIP() << "pandas is not installed; scripts/setup installs python3-pandas";
  }
  // Seeded data: 4 regions, 3 products, sales with cents; one combination
  // never occurs.
  std::mt19937 rng(20261217);
  const std::vector<std::string> regions = {"North", "East", "South", "West"};
  const std::vector<std::string> products = {"Bolts", "Nuts", "Gears"};
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->set_value(0, 0, Value::text("Region"));
  s->set_value(0, 1, Value::text("Product"));
  s->set_value(0, 2, Value::text("Sales"));
  std::string csv = "Region,Product,Sales\n";
  // The next free sheet row, from 0 with the header at 0. After the loop it equals the last filled
  // row counted from 1: three records leave it at 4, which gives the source A1:C4.
  std::uint32_t row = 1;
  for (int i = 0; i < 400; ++i) {
    // Taking the remainder of mt19937 keeps the data the same on every standard library, which the
    // standard distributions don't promise. Separate statements fix the order of the draws.
    const auto& region = regions[rng() % regions.size()];
    const auto& product = products[rng() % products.size()];
    // Skipped before the row advances, so the sheet has no gap and holds fewer records than the
    // 400 passes.
    if (region == "West" && product == "Gears") continue;
    // Ranges from 0.50 to 200.49.
    const double sales = static_cast<double>(rng() % 20000) / 100.0 + 0.5;
    s->set_value(row, 0, Value::text(region));
    s->set_value(row, 1, Value::text(product));
    s->set_value(row, 2, Value::number(sales));
    csv += region + "," + product + "," + quarn_core::value::number_to_text(sales) + "\n";
    ++row;
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/quarn-pandas-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string data = std::string(dir) + "/data.csv";
  const std::string script = std::string(dir) + "/oracle.py";
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // Python opens them.
  std::ofstream(data) << csv;
  std::ofstream(script) << kOracle;
  // Error output joins the result, so a Python traceback shows up in the message of a failed parse
  // below.
  const std::string lines = run("/usr/bin/python3 " + script + " " + data + " 2>&1");
  // Cleanup comes before the checks on the output, which may leave the test early. The files go
  // first because rmdir needs an empty directory.
  std::remove(data.c_str());
  std::remove(script.c_str());
  ::rmdir(dir);
  std::map<std::string, double> want;
  std::size_t start = 0;
  while (start < lines.size()) {
    const auto end = lines.find('\n', start);
    const std::string line = lines.substr(start, end - start);
    // A last line without a newline ends the loop here; substr above has already cut its length to
    // what is left.
    start = end == std::string::npos ? lines.size() : end + 1;
    // The last bar splits key from number: "sum|East|Bolts|12.5" becomes "sum|East|Bolts" and
    // 12.5.
    const auto bar = line.rfind('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string number = line.substr(bar + 1);
    want[line.substr(0, bar)] = number == "overflow" ? HUGE_VAL : std::stod(number);
  }
  ASSERT_FALSE(want.empty()) << lines;

  for (const auto& mode : kModes) {
    PivotTable p;
    p.source = "A1:C" + std::to_string(row);
    p.rows = {PivotField{}};
    p.rows[0].source_col = "Region";
    p.columns = {PivotField{}};
    p.columns[0].source_col = "Product";
    p.values = {PivotValue{}};
    p.values[0].source_col = "Sales";
    p.values[0].func = mode.func;
    p.values[0].show_as = mode.show_as;
    p.values[0].name = mode.key;
    const auto out = testing::compute(wb, p, 0);
    ASSERT_TRUE(out) << out.error();
    // Row 1 holds the column items; rows 2.. the regions and the grand total.
    const auto& header = out->cells[1];
    std::size_t checked = 0;
    for (std::size_t r = 2; r < out->cells.size(); ++r) {
      const std::string region = out->cells[r][0].value.display();
      for (std::size_t c = 1; c < header.size(); ++c) {
        const std::string cell_key = mode.key + "|" + region + "|" + header[c].value.display();
        const Value& v = out->cells[r][c].value;
        // Matching by label makes the order of regions and products irrelevant, but both sides
        // must call the totals "Grand Total".
        const auto it = want.find(cell_key);
        if (it == want.end()) {
          EXPECT_TRUE(v.is_empty()) << cell_key << " = " << v.display();
          continue;
        }
        // A product over many records can pass the range of a double; the report must then show
        // #NUM!.
        if (std::isinf(it->second)) {
          EXPECT_TRUE(v.eq(Value::error(quarn_core::CellError::Num))) << cell_key << " = " << v.display();
          ++checked;
          continue;
        }
        ASSERT_TRUE(v.is_number()) << cell_key << " = " << v.display();
        // The tolerance is relative above 1 and absolute below: 2e-5 for a sum of 20000, 1e-9 for
        // a share of 0.25.
        EXPECT_NEAR(v.as_number(), it->second, 1e-9 * std::max(1.0, std::abs(it->second))) << cell_key;
        ++checked;
      }
    }
    // The loops visit just the cells the report has, so without this count a dropped row or column
    // would pass unnoticed.
    EXPECT_EQ(checked, 19u) << mode.key;  // 4 × 3 − 1 cells, 4 row totals, 3 column totals, the grand total
  }
}

}  // namespace
}  // namespace quarn_pivot
