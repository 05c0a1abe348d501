// A sheet whose name holds "!" ('a!b'): references, names, INDIRECT and
// chart series that reach it, before and after an XLSX save and reopen.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chart/resolve.h"
#include "core/value.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace bang_sheet_names_test {
namespace {

using quarn_model::workbook::DefinedName;

constexpr std::string_view kSheet = "a!b";

struct Case {
  std::string formula;
  Value value;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"='a!b'!Sales*2", Value::number(20)},                // a name scoped to the sheet
      {"=INDIRECT(\"'a!b'!Sales\")", Value::number(10)},    // the same name as text
      {"=INDIRECT(\"'a!b'!A2\")", Value::number(20)},       // a cell as text
      {"=Total", Value::number(60)},                        // a workbook name referring to the sheet
      {"=SUM('a!b'!A1:A3)", Value::number(60)},             // a reference
      {"=ROWS('a!b'!Sales:'a!b'!A3)", Value::number(3)},    // a range built from the name
  };
  return kCases;
}

// Main holds the formulas; 'a!b' holds 10, 20, 30 under the label East, the
// names and a chart of its values.
Workbook book() {
  Workbook wb;
  wb.sheet_mut(0)->name = "Main";
  wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::sheet::Sheet(std::string(kSheet))));
  auto& data = *wb.sheet_mut(1);
  for (std::uint32_t r = 0; r < 3; ++r) data.set_value(r, 0, Value::number(10.0 * (r + 1)));
  data.set_value(0, 1, Value::text("East"));
  wb.names.push_back(DefinedName{"Sales", 1, "'a!b'!$A$1", "", false});
  wb.names.push_back(DefinedName{"Label", 1, "'a!b'!$B$1", "", false});
  wb.names.push_back(DefinedName{"Total", std::nullopt, "SUM('a!b'!$A$1:$A$3)", "", false});
  quarn_model::features::Chart chart;
  quarn_model::features::Series series;
  series.name = "'a!b'!Label";
  series.values = "'a!b'!$A$1:$A$3";
  chart.series.push_back(series);
  wb.sheet_mut(1)->charts.push_back(chart);
  return wb;
}

void expect_book(Session& s, std::string_view when) {
  ok(s, "formulas.calculateNow");
  const Workbook& wb = *s.doc().value()->workbook;
  for (std::size_t i = 0; i < cases().size(); ++i)
    EXPECT_EQ(wb.sheet(0)->value(static_cast<std::uint32_t>(i), 0).display(), cases()[i].value.display())
        << when << ": " << cases()[i].formula;
  ASSERT_EQ(wb.sheet(1)->charts.size(), 1u) << when;
  const auto data = quarn_chart::resolve::resolve(wb.sheet(1)->charts[0], wb, 1);
  ASSERT_EQ(data.series.size(), 1u) << when;
  EXPECT_EQ(data.series[0].name, "East") << when;
  EXPECT_EQ(data.series[0].values, (quarn_chart::Values{10, 20, 30})) << when;
}

TEST(BangSheetNames, ReferencesNamesAndChartsReachTheSheet) {
  auto s = open(book());
  Json formulas = Json::array();
  for (const Case& c : cases()) formulas.push_back(Json::array({c.formula}));
  ok(*s, "range.setValues", {{"range", "Main!A1"}, {"values", formulas}});
  expect_book(*s, "in memory");

  const auto bytes = io::save_bytes(*s->doc().value()->workbook, "bang.xlsx");
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // The chart part names the series by a reference to the name.
  auto package = quarn_xlsx::package::Package::open(*bytes);
  ASSERT_TRUE(package);
  const auto part = package->read("xl/charts/chart1.xml");
  ASSERT_TRUE(part && *part);
  EXPECT_NE((*part)->find("<c:f>'a!b'!Label</c:f>"), std::string::npos) << **part;
  auto opened = io::open_bytes("bang.xlsx", *bytes);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const Workbook& back = opened->workbook;
  ASSERT_EQ(back.sheets.size(), 2u);
  EXPECT_EQ(back.sheet(1)->name, kSheet);
  ASSERT_EQ(back.names.size(), 3u);
  for (const DefinedName& n : back.names) {
    const DefinedName* before = nullptr;
    for (const DefinedName& m : s->doc().value()->workbook->names)
      if (m.name == n.name) before = &m;
    ASSERT_NE(before, nullptr) << n.name;
    EXPECT_EQ(n.scope, before->scope) << n.name;
  }
  // The series name stays a reference to the name, not a text of its own.
  ASSERT_EQ(back.sheet(1)->charts.size(), 1u);
  ASSERT_EQ(back.sheet(1)->charts[0].series.size(), 1u);
  EXPECT_EQ(back.sheet(1)->charts[0].series[0].name, "'a!b'!Label");
  EXPECT_EQ(back.sheet(1)->charts[0].series[0].values, "'a!b'!$A$1:$A$3");
  auto again = open(Workbook(back));
  expect_book(*again, "reopened");
}

}  // namespace
}  // namespace bang_sheet_names_test
}  // namespace quarn_engine::testing
