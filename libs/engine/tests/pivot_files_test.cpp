// PivotTables through XLSX packages: the producer's pivot tables read into
// live definitions, refreshed onto their sheets, and saved with fresh
// caches that the package reader, openpyxl and soffice take back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/value.h"
#include "engine/pivot/sheets.h"
#include "pivot/compute.h"
#include "engine/pivot/refresh.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/tests/corpus/corpus_files.h"
#include "xlsx/ooxml/write.h"
#include "engine/tests/shell_support.h"

namespace quarn_engine::pivot {
namespace {

namespace fs = std::filesystem;
namespace corpus_files = quarn_xlsx::corpus_files;
using quarn_core::Value;
using quarn_model::PivotField;
using quarn_model::PivotFunc;

std::pair<std::string, int> run(const std::string& command) { return quarn_engine::testing::shell(command); }

bool has_python_module(std::string_view module) {
  return run("/usr/bin/python3 -c 'import " + std::string(module) + "' >/dev/null 2>&1").second == 0;
}

// Per sheet in order: the number of pivot tables openpyxl finds, and the
// package's pivot cache definitions, records and table parts.
constexpr const char* kInspect = R"PY(
import sys, zipfile, openpyxl
names = zipfile.ZipFile(sys.argv[1]).namelist()
count = lambda p: sum(1 for n in names if n.startswith(p) and n.endswith(".xml"))
print("parts", count("xl/pivotCache/pivotCacheDefinition"), count("xl/pivotCache/pivotCacheRecords"),
      count("xl/pivotTables/pivotTable"))
wb = openpyxl.load_workbook(sys.argv[1])
print("openpyxl", sum(len(ws._pivots) for ws in wb.worksheets))
)PY";

std::size_t pivot_count(const quarn_model::Workbook& wb) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) n += wb.sheet(i)->pivots.size();
  return n;
}

// The pivots whose producer wrote a report the model can state exactly:
// every computed cell must equal the cell in the file (the example's fields
// have no sort: they keep the file's item order; the sample's report keeps
// its translated captions and filter words). The others use numeric grouping
// or were saved without report cells.
const std::vector<std::string> kExact = {"calamine-tests/pivots.xlsx 0 0", "calamine-tests/pivots.xlsx 2 0",
                                         "calamine-tests/pivots.xlsx 3 0", "calamine-tests/pivots.xlsx 3 1",
                                         "ironcalc-tests/example.xlsx 2 0", "poi-test-data/PivotTableSample.xlsx 1 0",
                                         "poi-test-data/PivotTableSample.xlsx 2 0", "poi-test-data/54436.xlsx 0 0"};

TEST(PivotFiles, CorpusPivotsRefreshAndSave) {
  QUARN_NEED_CORPUS(dir);
  const std::vector<std::string> files = {"calamine-tests/pivots.xlsx", "ironcalc-tests/example.xlsx",
                                          "poi-test-data/PivotTableSample.xlsx", "poi-test-data/54436.xlsx",
                                          "poi-test-data/64450.xlsx"};
  const bool python = has_python_module("openpyxl");
  const bool soffice = run("command -v soffice >/dev/null 2>&1").second == 0;
  if ((!python || !soffice) && corpus_files::under_ci()) GTEST_FAIL() << "openpyxl or soffice is missing";
  char tmp[] = "/tmp/quarn-pivot-files-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp), nullptr);
  const fs::path out_dir = tmp;
  std::ofstream(out_dir / "pivot_facts.py") << kInspect;
  std::vector<fs::path> saved_files;
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    auto read = quarn_xlsx::read::read_xlsx(corpus_files::slurp_file(dir / name), nullptr);
    ASSERT_TRUE(read) << read.error().message();
    auto& wb = read->workbook;
    const std::size_t pivots = pivot_count(wb);
    EXPECT_GT(pivots, 0u);
    for (std::size_t s = 0; s < wb.sheet_count(); ++s) {
      for (std::size_t p = 0; p < wb.sheet(s)->pivots.size(); ++p) {
        const auto before = wb.sheet(s)->pivots[p];
        auto computed = compute(wb, before, s);
        ASSERT_TRUE(computed) << computed.error();
        // The producer's report cells against the computed grid.
        std::string differ;
        const auto* sheet = wb.sheet(s);
        const auto top = before.anchor.row >= computed->filter_rows ? before.anchor.row - computed->filter_rows
                                                                    : before.anchor.row;
        for (std::size_t r = 0; r < computed->cells.size(); ++r) {
          for (std::size_t c = 0; c < computed->cells[r].size(); ++c) {
            const Value& mine = computed->cells[r][c].value;
            if (mine.is_empty()) continue;
            const Value theirs = sheet->value(static_cast<std::uint32_t>(top + r),
                                              static_cast<std::uint32_t>(before.anchor.col + c));
            const bool equal = mine.eq(theirs) || (mine.is_number() && theirs.is_number() &&
                                                   std::abs(mine.as_number() - theirs.as_number()) <=
                                                       1e-9 * std::max(1.0, std::abs(theirs.as_number())));
            if (!equal) {
              const quarn_core::CellRef at{static_cast<std::uint32_t>(top + r),
                                           static_cast<std::uint32_t>(before.anchor.col + c)};
              differ += fmt::format("{}: {} vs {}; ", at.a1(), mine.display(), theirs.display());
            }
          }
        }
        if (std::ranges::find(kExact, fmt::format("{} {} {}", name, s, p)) != kExact.end()) {
          EXPECT_EQ(differ, "") << "sheet " << s << " pivot " << p;
        }
        const auto range = refresh(wb, s, p, true);
        EXPECT_TRUE(range) << (range ? "" : range.error());
      }
    }
    auto bytes = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, name);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto again = quarn_xlsx::read::read_xlsx(*bytes, nullptr);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(pivot_count(again->workbook), pivots);
    const fs::path saved = out_dir / fs::path(name).filename();
    std::ofstream(saved, std::ios::binary) << *bytes;
    if (python) {
      const auto [facts, status] = run("/usr/bin/python3 " + (out_dir / "pivot_facts.py").string() + " " + saved.string() + " 2>&1");
      EXPECT_EQ(status, 0) << facts;
      EXPECT_NE(facts.find(fmt::format("openpyxl {}", pivots)), std::string::npos) << facts;
      EXPECT_NE(facts.find(fmt::format("parts {} ", pivots)), std::string::npos) << facts;
    }
    saved_files.push_back(saved);
  }
  // soffice converts every saved file, in one process (a start costs
  // seconds).
  if (soffice) {
    std::string names, csvs;
    for (const fs::path& saved : saved_files) {
      names += " " + saved.filename().string();
      csvs += " " + saved.stem().string() + ".csv";
    }
    const auto [log, status] =
        run("cd " + out_dir.string() + " && timeout 300 soffice --headless --convert-to csv" + names + " >/dev/null 2>&1; ls" + csvs);
    EXPECT_EQ(status, 0) << log;
  }
  fs::remove_all(out_dir);
}

// A workbook whose pivot uses every kind of field the files carry.
quarn_model::Workbook dated_book() {
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
  quarn_model::style::Style date;
  date.num_fmt = quarn_model::style::NumFmt("yyyy-mm-dd");
  const auto date_id = wb.styles.intern(date);
  const std::vector<std::string> heads = {"Date", "Region", "Sales", "Cost"};
  for (std::uint32_t c = 0; c < heads.size(); ++c) s->set_value(0, c, Value::text(heads[c]));
  for (std::uint32_t r = 1; r <= 40; ++r) {
    s->set_cell(r, 0, quarn_model::cell::Cell(Value::number(45000 + r * 17), date_id));
    s->set_value(r, 1, Value::text(r % 3 == 0 ? "East" : (r % 3 == 1 ? "West" : "North")));
    s->set_value(r, 2, Value::number(r * 1.5));
    s->set_value(r, 3, Value::number(r));
  }
  PivotTable p;
  p.name = "Sales by year";
  p.source = "Data!$A$1:$D$41";
  p.anchor = {4, 6};
  PivotField years;
  years.source_col = "Date";
  years.date_group = quarn_model::PivotDateGroup::Years;
  PivotField months = years;
  months.date_group = quarn_model::PivotDateGroup::Months;
  months.collapsed_items = {};
  PivotField region;
  region.source_col = "Region";
  region.sort = quarn_model::PivotSort::Desc;
  region.collapsed_items = {"East"};
  p.rows = {region};
  p.columns = {years};
  quarn_model::PivotValue sum;
  sum.source_col = "Sales";
  sum.name = "Sum of Sales";
  sum.number_format = "#,##0.00";
  quarn_model::PivotValue rank = sum;
  rank.name = "Rank";
  rank.show_as = quarn_model::PivotShowAs::Rank;
  rank.number_format.reset();
  quarn_model::PivotValue margin;
  margin.source_col = "Margin";
  margin.name = "Margin";
  p.values = {sum, rank, margin};
  p.calculated_fields = {{"Margin", "=Sales-Cost"}};
  quarn_model::PivotFilter only;
  only.source_col = "Region";
  only.selected = std::vector<std::string>{"East", "West"};
  p.filters = {only};
  p.layout = quarn_model::PivotLayout::Tabular;
  p.style = "PivotStyleMedium9";
  s->pivots.push_back(p);
  return wb;
}

TEST(PivotFiles, SavedDefinitionsReadBack) {
  auto wb = dated_book();
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  auto bytes = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto back = quarn_xlsx::read::read_xlsx(*bytes, nullptr);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->report.empty()) << back->report.warnings().front();
  ASSERT_EQ(back->workbook.sheet(0)->pivots.size(), 1u);
  auto got = back->workbook.sheet(0)->pivots[0];
  const auto& want = wb.sheet(0)->pivots[0];
  EXPECT_EQ(got.source, "Data!$A$1:$D$41");
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.columns, want.columns);
  EXPECT_EQ(got.values, want.values);
  // A filter on a row field comes back as that field's visible items, in
  // item order.
  ASSERT_EQ(got.filters.size(), 1u);
  EXPECT_EQ(got.filters[0].source_col, "Region");
  EXPECT_EQ(got.filters[0].selected, (std::vector<std::string>{"West", "East"}));
  EXPECT_EQ(got.calculated_fields, want.calculated_fields);
  EXPECT_EQ(got.layout, want.layout);
  EXPECT_EQ(got.style, want.style);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.anchor, want.anchor);
  EXPECT_EQ(got.last_range, want.last_range);
  // The report read back refreshes to the same cells.
  const auto before = compute(wb, want, 0);
  const auto after = compute(back->workbook, got, 0);
  ASSERT_TRUE(before && after);
  ASSERT_EQ(before->cells.size(), after->cells.size());
  for (std::size_t r = 0; r < before->cells.size(); ++r) {
    for (std::size_t c = 0; c < before->cells[r].size(); ++c) {
      EXPECT_TRUE(before->cells[r][c].value.eq(after->cells[r][c].value)) << r << "," << c;
    }
  }
}

// Saves a workbook as XLSX and reads it back, warnings included.
quarn_xlsx::read::Imported round_trip(const quarn_model::Workbook& wb) {
  auto bytes = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx");
  EXPECT_TRUE(bytes) << bytes.error().message();
  auto back = quarn_xlsx::read::read_xlsx(bytes ? *bytes : std::string(), nullptr);
  if (!back) {
    ADD_FAILURE() << back.error().message();
    return {};
  }
  return std::move(*back);
}

// The computed report of the first pivot of sheet 0, as display texts.
std::vector<std::vector<std::string>> report_of(const quarn_model::Workbook& wb) {
  std::vector<std::vector<std::string>> out;
  if (wb.sheet(0)->pivots.empty()) return out;
  const auto computed = compute(wb, wb.sheet(0)->pivots[0], 0);
  if (!computed) return {{computed.error()}};
  for (const auto& row : computed->cells) {
    out.emplace_back();
    for (const auto& c : row) out.back().push_back(c.value.display());
  }
  return out;
}

// Data!A1:E13: Date (yyyy-mm-dd), Amount (#,##0.00), Region, Sales and
// Name, a text column with items XML cannot carry as they are.
quarn_model::Workbook formatted_book() {
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
  const auto style = [&](std::string_view code) {
    quarn_model::style::Style st;
    st.num_fmt = quarn_model::style::NumFmt(std::string(code));
    return wb.styles.intern(st);
  };
  const auto date = style("yyyy-mm-dd");
  const auto money = style("#,##0.00");
  const std::vector<std::string> heads = {"Date", "Amount", "Region", "Sales", "Name"};
  for (std::uint32_t c = 0; c < heads.size(); ++c) s->set_value(0, c, Value::text(heads[c]));
  const std::vector<std::string> names = {"a\x01" "b", "_x0041_", "plain", "A"};
  for (std::uint32_t r = 1; r <= 12; ++r) {
    s->set_cell(r, 0, quarn_model::cell::Cell(Value::number(45292 + (r % 4) * 8), date));
    s->set_cell(r, 1, quarn_model::cell::Cell(Value::number(r % 3 == 0 ? 1234.5 : r % 3), money));
    s->set_value(r, 2, Value::text(r % 2 == 0 ? "East" : "West"));
    s->set_value(r, 3, Value::number(r));
    s->set_value(r, 4, Value::text(names[r % 4]));
  }
  PivotTable p;
  p.name = "Formatted";
  p.source = "Data!$A$1:$E$13";
  p.anchor = {3, 8};
  quarn_model::PivotValue sum;
  sum.source_col = "Sales";
  sum.name = "Sum of Sales";
  p.values = {sum};
  s->pivots.push_back(p);
  return wb;
}

// Filters, item selections and collapsed items on fields that show dates,
// formatted numbers or texts to be escaped come back from a save as they
// were: the report refreshed from the file is the report saved.
TEST(PivotFiles, ItemSelectionsSurviveASave) {
  using quarn_model::PivotField;
  using quarn_model::PivotFilter;
  const auto field = [](std::string name, std::vector<std::string> collapsed = {}) {
    PivotField f;
    f.source_col = std::move(name);
    f.collapsed_items = std::move(collapsed);
    return f;
  };
  const auto filter = [](std::string name, std::vector<std::string> selected) {
    PivotFilter f;
    f.source_col = std::move(name);
    f.selected = std::move(selected);
    return f;
  };
  struct Case {
    std::string name;
    std::vector<PivotField> rows;
    std::vector<PivotField> columns;
    std::vector<PivotFilter> filters;
  };
  const std::vector<Case> cases = {
      {"report filter on dates", {field("Region")}, {}, {filter("Date", {"2024-01-09", "2024-01-17"})}},
      {"report filter on one formatted number", {field("Region")}, {}, {filter("Amount", {"1,234.50"})}},
      {"report filter on formatted numbers", {field("Region")}, {}, {filter("Amount", {"1,234.50", "2.00"})}},
      {"hidden dates of a row field", {field("Date")}, {}, {filter("Date", {"2024-01-01", "2024-01-25"})}},
      {"collapsed formatted number", {field("Amount", {"1,234.50"}), field("Region")}, {}, {}},
      {"collapsed date on columns", {field("Region")}, {field("Date", {"2024-01-09"}), field("Amount")}, {}},
      {"hidden texts to escape", {field("Name")}, {}, {filter("Name", {"a\x01" "b", "_x0041_"})}},
      {"report filter on a text to escape", {field("Region")}, {}, {filter("Name", {"_x0041_"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wb = formatted_book();
    auto& p = wb.sheet_mut(0)->pivots[0];
    p.rows = c.rows;
    p.columns = c.columns;
    p.filters = c.filters;
    auto plain = p;
    plain.filters.clear();
    for (auto& f : plain.rows) f.collapsed_items.clear();
    for (auto& f : plain.columns) f.collapsed_items.clear();
    const auto before = report_of(wb);
    ASSERT_TRUE(refresh(wb, 0, 0, false));
    auto unfiltered = wb.clone();
    unfiltered.sheet_mut(0)->pivots[0] = plain;
    ASSERT_NE(before, report_of(unfiltered));  // the case does select something
    auto back = round_trip(wb);
    ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
    EXPECT_EQ(report_of(back.workbook), before);
  }
}

// Two source columns whose names differ only in non-ASCII case are two
// fields through a save: the value field on "ä" still sums "ä".
TEST(PivotFiles, FieldNamesDifferingInNonAsciiCaseStayApart) {
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  const std::vector<std::string> heads = {"Key", "\xc3\x84", "\xc3\xa4"};  // Ä, ä
  for (std::uint32_t c = 0; c < heads.size(); ++c) s->set_value(0, c, Value::text(heads[c]));
  for (std::uint32_t r = 1; r <= 4; ++r) {
    s->set_value(r, 0, Value::text(r % 2 == 0 ? "x" : "y"));
    s->set_value(r, 1, Value::number(r));
    s->set_value(r, 2, Value::number(100 * r));
  }
  PivotTable p;
  p.source = "Sheet1!$A$1:$C$5";
  p.anchor = {0, 5};
  PivotField key;
  key.source_col = "Key";
  p.rows = {key};
  quarn_model::PivotValue sum;
  sum.source_col = "\xc3\xa4";
  sum.name = "Sum of \xc3\xa4";
  p.values = {sum};
  quarn_model::PivotFilter only;
  only.source_col = "\xc3\xa4";
  only.selected = std::vector<std::string>{"100", "200", "300"};
  p.filters = {only};
  s->pivots.push_back(p);
  const auto before = report_of(wb);
  auto back = round_trip(wb);
  ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
  const auto& got = back.workbook.sheet(0)->pivots[0];
  ASSERT_EQ(got.values.size(), 1u);
  EXPECT_EQ(got.values[0].source_col, "\xc3\xa4");
  ASSERT_EQ(got.filters.size(), 1u);
  EXPECT_EQ(got.filters[0].source_col, "\xc3\xa4");
  EXPECT_EQ(report_of(back.workbook), before);
}

// A PivotTable whose source cannot be read when the workbook is saved (its
// sheet deleted, its name gone) keeps its definition in the file.
TEST(PivotFiles, PivotWithoutItsSourceSurvivesASave) {
  for (const std::string source : {"Gone!$A$1:$D$41", "#REF!", "NoSuchName"}) {
    SCOPED_TRACE(source);
    auto wb = dated_book();
    ASSERT_TRUE(refresh(wb, 0, 0, false));
    wb.sheet_mut(0)->pivots[0].source = source;
    auto back = round_trip(wb);
    ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
    const auto& got = back.workbook.sheet(0)->pivots[0];
    const auto& want = wb.sheet(0)->pivots[0];
    EXPECT_EQ(got.source, source);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    EXPECT_EQ(got.rows[0].source_col, "Region");
    ASSERT_EQ(got.values.size(), want.values.size());
    EXPECT_EQ(got.values[0].source_col, "Sales");
    EXPECT_EQ(got.values[2].source_col, "Margin");
    EXPECT_EQ(got.calculated_fields, want.calculated_fields);
    EXPECT_EQ(got.name, want.name);
  }
}

// An unsorted field lists the items its definition ordered first, in that
// order, then the others in record order; a save writes that order and a
// file read back keeps it. A source of whole columns is saved as whole
// columns, so rows added after the save are in the next refresh.
TEST(PivotFiles, UnsortedItemOrderAndWholeColumnSourceSurviveASave) {
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "d";
  const std::vector<std::string> region = {"West", "East", "North", "South", "East"};
  s->set_value(0, 0, Value::text("Region"));
  s->set_value(0, 1, Value::text("Sales"));
  for (std::uint32_t r = 0; r < region.size(); ++r) {
    s->set_value(r + 1, 0, Value::text(region[r]));
    s->set_value(r + 1, 1, Value::number(r + 1));
  }
  PivotTable p;
  p.source = "d!$A:$B";
  p.anchor = {0, 4};
  quarn_model::PivotField field;
  field.source_col = "Region";
  field.sort = quarn_model::PivotSort::None;
  field.item_order = {"North", "Gone", "West"};
  p.rows = {field};
  quarn_model::PivotValue sum;
  sum.source_col = "Sales";
  sum.name = "Sum of Sales";
  p.values = {sum};
  s->pivots.push_back(p);
  const auto labels = [](const quarn_model::Workbook& book) {
    std::vector<std::string> out;
    for (const auto& row : report_of(book)) out.push_back(row.empty() ? std::string() : row[0]);
    return out;
  };
  const std::vector<std::string> want = {"Row Labels", "North", "West", "East", "South", "Grand Total"};
  EXPECT_EQ(labels(wb), want);
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  auto back = round_trip(wb);
  ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
  const auto& got = back.workbook.sheet(0)->pivots[0];
  EXPECT_EQ(got.source, "d!$A:$B");
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0].sort, quarn_model::PivotSort::None);
  EXPECT_EQ(got.rows[0].item_order, (std::vector<std::string>{"North", "West", "East", "South"}));
  EXPECT_EQ(labels(back.workbook), want);
  back.workbook.sheet_mut(0)->set_value(6, 0, Value::text("Central"));
  back.workbook.sheet_mut(0)->set_value(6, 1, Value::number(9));
  auto added = want;
  added.insert(added.end() - 1, "Central");
  EXPECT_EQ(labels(back.workbook), added);
}

// A report filter's items keep the order its file listed them in through a
// save and the next file's reading; a refresh keeps that order for the items
// that remain and puts new ones after them.
TEST(PivotFiles, ReportFilterItemOrderSurvivesASave) {
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "d";
  const std::vector<std::string> product = {"Laptop", "Desktop PC", "Tablet", "Workstation", "Laptop"};
  s->set_value(0, 0, Value::text("Product"));
  s->set_value(0, 1, Value::text("Sales"));
  for (std::uint32_t r = 0; r < product.size(); ++r) {
    s->set_value(r + 1, 0, Value::text(product[r]));
    s->set_value(r + 1, 1, Value::number(r + 1));
  }
  PivotTable p;
  p.source = "d!$A$1:$B$6";
  p.anchor = {2, 4};
  quarn_model::PivotFilter filter;
  filter.source_col = "Product";
  p.filters = {filter};
  quarn_model::PivotValue sum;
  sum.source_col = "Sales";
  sum.name = "Sum of Sales";
  p.values = {sum};
  quarn_model::PivotFieldKept kept;
  kept.name = "Product";
  kept.item_order = {"Tablet", "Laptop", "Workstation", "Desktop PC"};
  p.kept.fields = {kept};
  s->pivots.push_back(p);
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  const auto order = [](const quarn_model::Workbook& book) {
    const auto* field = book.sheet(0)->pivots.at(0).kept.field("Product");
    return field == nullptr ? std::vector<std::string>{} : field->item_order;
  };
  auto back = round_trip(wb);
  ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
  EXPECT_EQ(order(back.workbook), kept.item_order);
  // Tablet gone, Phone new: the others keep their places, Phone follows.
  back.workbook.sheet_mut(0)->set_value(3, 0, Value::text("Phone"));
  ASSERT_TRUE(refresh(back.workbook, 0, 0, false));
  auto again = round_trip(back.workbook);
  ASSERT_EQ(again.workbook.sheet(0)->pivots.size(), 1u);
  EXPECT_EQ(order(again.workbook), (std::vector<std::string>{"Laptop", "Workstation", "Desktop PC", "Phone"}));
}

// Captions a definition gives in place of the defaults show in its report
// and survive a save.
TEST(PivotFiles, TranslatedCaptionsSurviveASave) {
  auto wb = dated_book();
  auto& p = wb.sheet_mut(0)->pivots[0];
  p.layout = quarn_model::PivotLayout::Compact;
  p.values.resize(1);
  p.row_header_caption = "Zeilen";
  p.col_header_caption = "Spalten";
  p.grand_total_caption = "Gesamt";
  p.data_caption = "Daten";
  const auto has = [](const std::vector<std::vector<std::string>>& report, const std::string& text) {
    return std::ranges::any_of(report, [&](const auto& row) { return std::ranges::find(row, text) != row.end(); });
  };
  for (const char* text : {"Zeilen", "Spalten", "Gesamt"}) EXPECT_TRUE(has(report_of(wb), text)) << text;
  EXPECT_FALSE(has(report_of(wb), "Grand Total"));
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  auto back = round_trip(wb);
  ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
  const auto& got = back.workbook.sheet(0)->pivots[0];
  EXPECT_EQ(got.row_header_caption, p.row_header_caption);
  EXPECT_EQ(got.col_header_caption, p.col_header_caption);
  EXPECT_EQ(got.grand_total_caption, p.grand_total_caption);
  EXPECT_EQ(got.data_caption, p.data_caption);
  EXPECT_EQ(report_of(back.workbook), report_of(wb));
}

// A translated report's words for a filter with no selection, with several
// items and for a subtotal line show in its report; the filter words are
// read back from the saved report's cells, which no attribute holds.
TEST(PivotFiles, TranslatedFilterAndSubtotalWordsSurviveASave) {
  auto wb = dated_book();
  auto& p = wb.sheet_mut(0)->pivots[0];
  p.layout = quarn_model::PivotLayout::Compact;
  p.values.resize(1);
  p.rows[0].collapsed_items.clear();
  PivotField years;
  years.source_col = "Date";
  years.date_group = quarn_model::PivotDateGroup::Years;
  p.rows.push_back(years);
  p.columns.clear();
  p.subtotals_top = false;
  p.anchor = {6, 6};
  quarn_model::PivotFilter all, several;
  all.source_col = "Cost";
  several.source_col = "Sales";
  several.selected = std::vector<std::string>{"1.5", "3", "4.5"};
  p.filters.push_back(all);
  p.filters.push_back(several);
  p.all_caption = "(Alle)";
  p.multiple_items_caption = "(Mehrere Elemente)";
  p.item_total_caption = "Ergebnis {} insgesamt";
  const auto report = report_of(wb);
  const auto has = [&](const std::string& text) {
    return std::ranges::any_of(report, [&](const auto& row) { return std::ranges::find(row, text) != row.end(); });
  };
  for (const char* text : {"(Alle)", "(Mehrere Elemente)", "Ergebnis West insgesamt"}) EXPECT_TRUE(has(text)) << text;
  EXPECT_FALSE(has("West Total"));
  // Saved after a refresh, the definition lists its row items, through
  // which a reopened file finds the subtotal words again; a refresh after
  // the reopen shows them, and a second save keeps them.
  {
    auto words = wb;
    ASSERT_TRUE(refresh(words, 0, 0, false));
    auto reopened = round_trip(words);
    ASSERT_EQ(reopened.workbook.sheet(0)->pivots.size(), 1u);
    EXPECT_EQ(reopened.workbook.sheet(0)->pivots[0].item_total_caption, p.item_total_caption);
    ASSERT_TRUE(refresh(reopened.workbook, 0, 0, false));
    EXPECT_EQ(report_of(reopened.workbook), report);
    const auto again = round_trip(reopened.workbook);
    const auto& got = again.workbook.sheet(0)->pivots;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].item_total_caption, p.item_total_caption);
  }
  // The filter words come back from their cells.
  p.item_total_caption.reset();
  const auto saved = report_of(wb);
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  auto back = round_trip(wb);
  ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
  const auto& got = back.workbook.sheet(0)->pivots[0];
  EXPECT_EQ(got.all_caption, p.all_caption);
  EXPECT_EQ(got.multiple_items_caption, p.multiple_items_caption);
  EXPECT_EQ(report_of(back.workbook), saved);

  // The report's own words read back as none.
  auto plain = dated_book();
  auto& q = plain.sheet_mut(0)->pivots[0];
  q.rows = p.rows;
  q.columns.clear();
  q.layout = p.layout;
  q.values.resize(1);
  q.subtotals_top = false;
  q.anchor = p.anchor;
  q.filters = p.filters;
  ASSERT_TRUE(refresh(plain, 0, 0, false));
  auto plain_back = round_trip(plain);
  ASSERT_EQ(plain_back.workbook.sheet(0)->pivots.size(), 1u);
  const auto& none = plain_back.workbook.sheet(0)->pivots[0];
  EXPECT_FALSE(none.all_caption);
  EXPECT_FALSE(none.multiple_items_caption);
  EXPECT_FALSE(none.item_total_caption);
}

// Several value fields with no column field: a report read from a file
// shows the values caption above the value names, and a save keeps it so.
TEST(PivotFiles, ValuesCaptionRowSurvivesASave) {
  auto wb = dated_book();
  auto& p = wb.sheet_mut(0)->pivots[0];
  p.layout = quarn_model::PivotLayout::Compact;
  p.columns.clear();
  p.filters.clear();
  p.values.resize(2);
  p.values[1].show_as = quarn_model::PivotShowAs::Normal;
  p.values[1].name = "Sum 2";
  const auto head = [](const quarn_model::Workbook& book) {
    auto report = report_of(book);
    report.resize(std::min<std::size_t>(report.size(), 2));
    return report;
  };
  using Rows = std::vector<std::vector<std::string>>;
  ASSERT_FALSE(head(wb).empty());
  EXPECT_EQ(head(wb)[0], (std::vector<std::string>{"Row Labels", "Sum of Sales", "Sum 2"}));
  p.values_row = true;
  const Rows want = {{"", "Values", ""}, {"Row Labels", "Sum of Sales", "Sum 2"}};
  EXPECT_EQ(head(wb), want);
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  auto back = round_trip(wb);
  ASSERT_EQ(back.workbook.sheet(0)->pivots.size(), 1u);
  EXPECT_TRUE(back.workbook.sheet(0)->pivots[0].values_row);
  EXPECT_EQ(head(back.workbook), want);
  EXPECT_EQ(report_of(back.workbook), report_of(wb));
}

// A value field over a grouping field of the cache summarises the grouped
// field: the producer's "Count of Value2" counts Value, before and after a
// save.
TEST(PivotFiles, ValueFieldOverAGroupingFieldSurvives) {
  QUARN_NEED_CORPUS(dir);
  auto read = quarn_xlsx::read::read_xlsx(corpus_files::slurp_file(dir / "calamine-tests/pivots.xlsx"), nullptr);
  ASSERT_TRUE(read) << read.error().message();
  const auto find = [](const quarn_model::Workbook& wb) -> std::optional<std::size_t> {
    for (std::size_t s = 0; s < wb.sheet_count(); ++s)
      if (wb.sheet(s)->name == "PivotSheet3" && !wb.sheet(s)->pivots.empty()) return s;
    return std::nullopt;
  };
  const auto at = find(read->workbook);
  ASSERT_TRUE(at);
  const auto& p = read->workbook.sheet(*at)->pivots[0];
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_EQ(p.values[0].name, "Count of Value2");
  EXPECT_EQ(p.values[0].source_col, "Value");
  const auto before = compute(read->workbook, p, *at);
  ASSERT_TRUE(before) << before.error();
  auto back = round_trip(read->workbook);
  const auto again = find(back.workbook);
  ASSERT_TRUE(again);
  const auto& q = back.workbook.sheet(*again)->pivots[0];
  ASSERT_EQ(q.values.size(), 1u);
  EXPECT_EQ(q.values[0].source_col, "Value");
  const auto after = compute(back.workbook, q, *again);
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(before->cells.size(), after->cells.size());
  for (std::size_t r = 0; r < before->cells.size(); ++r)
    for (std::size_t c = 0; c < before->cells[r].size(); ++c)
      EXPECT_TRUE(before->cells[r][c].value.eq(after->cells[r][c].value)) << r << "," << c;
}

// The producer's sample filtered to one day of a date field shows the same
// total after a save.
TEST(PivotFiles, SampleFilteredToOneDayKeepsItsTotal) {
  QUARN_NEED_CORPUS(dir);
  auto read = quarn_xlsx::read::read_xlsx(corpus_files::slurp_file(dir / "poi-test-data/PivotTableSample.xlsx"),
                                          nullptr);
  ASSERT_TRUE(read) << read.error().message();
  auto& wb = read->workbook;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t s = 0; s < wb.sheet_count() && !found; ++s)
    for (std::size_t k = 0; k < wb.sheet(s)->pivots.size() && !found; ++k) found = std::pair{s, k};
  ASSERT_TRUE(found);
  auto& p = wb.sheet_mut(found->first)->pivots[found->second];
  quarn_model::PivotFilter day;
  day.source_col = "Field3";
  day.selected = std::vector<std::string>{"1-Jan"};
  std::erase_if(p.filters, [](const auto& f) { return f.source_col == "Field3"; });
  p.filters.push_back(day);
  const auto text_of = [](const quarn_model::Workbook& book, std::size_t s, std::size_t k) {
    const auto out = compute(book, book.sheet(s)->pivots[k], s);
    std::string all;
    if (!out) return out.error();
    for (const auto& row : out->cells)
      for (const auto& c : row) all += c.value.display() + "|";
    return all;
  };
  const std::string before = text_of(wb, found->first, found->second);
  ASSERT_TRUE(refresh(wb, found->first, found->second, true));
  auto back = round_trip(wb);
  ASSERT_GT(back.workbook.sheet(found->first)->pivots.size(), found->second);
  EXPECT_EQ(text_of(back.workbook, found->first, found->second), before);
}

// Caches are built on several threads: the package is the same bytes on
// one thread or many, with PivotTables over one source sheet on sheets of
// their own (one over whole columns, whose used range the sheet works out).
TEST(PivotFiles, CachesBuiltOnThreadsGiveTheSameBytes) {
  auto wb = dated_book();
  const auto base = wb.sheet(0)->pivots[0];
  for (std::size_t k = 1; k < 6; ++k) {
    auto p = base;
    p.name = "PivotTable" + std::to_string(k + 1);
    p.anchor = {2, 0};
    if (k == 3) p.source = "Data!$A:$D";
    wb.sheets.push_back(quarn_model::workbook::SheetRef::make("Report " + std::to_string(k)));
    wb.sheet_mut(k)->pivots.push_back(p);
  }
  for (std::size_t i = 0; i < 6; ++i) ASSERT_TRUE(refresh(wb, i, 0, false)) << i;
  const auto one = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx", 1);
  const auto many = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx", 6);
  ASSERT_TRUE(one && many);
  EXPECT_TRUE(*one == *many);
  auto back = quarn_xlsx::read::read_xlsx(*many, nullptr);
  ASSERT_TRUE(back) << back.error().message();
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(back->workbook.sheet(i)->pivots.size(), 1u) << i;
}

// A pivot part's rowItems and colItems, "" for none.
std::pair<std::string, std::string> lines_of(const std::string& part) {
  const auto element = [&](std::string_view name) {
    const auto at = part.find(fmt::format("<{} ", name));
    const auto end = part.find(fmt::format("</{}>", name));
    return at == std::string::npos || end == std::string::npos ? std::string()
                                                               : part.substr(at, end + name.size() + 3 - at);
  };
  return {element("rowItems"), element("colItems")};
}

// The lines of the first pivot part of a workbook as saved.
std::pair<std::string, std::string> saved_lines(const quarn_model::Workbook& wb) {
  auto bytes = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx");
  if (!bytes) return {bytes.error().message(), ""};
  auto package = quarn_xlsx::Package::open(*bytes);
  if (!package) return {package.error().message(), ""};
  auto part = package->read("xl/pivotTables/pivotTable1.xml");
  if (!part || !*part) return {"no pivot part", ""};
  return lines_of(**part);
}

// Data!A1:D6, Region and Kind met in their sorted order (so the written
// items' order is the report's): East a, East b, North a, West a, West b.
quarn_model::Workbook lines_book() {
  quarn_model::Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
  const std::vector<std::vector<std::string>> rows = {{"Region", "Kind"}, {"East", "a"}, {"East", "b"},
                                                      {"North", "a"},     {"West", "a"}, {"West", "b"}};
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    s->set_value(r, 0, Value::text(rows[r][0]));
    s->set_value(r, 1, Value::text(rows[r][1]));
    s->set_value(r, 2, r == 0 ? Value::text("Sales") : Value::number(r));
    s->set_value(r, 3, r == 0 ? Value::text("Cost") : Value::number(r * 10));
  }
  PivotTable p;
  p.source = "Data!$A$1:$D$6";
  p.anchor = {0, 6};
  s->pivots.push_back(p);
  return wb;
}

// A refreshed report's row and column lines as its saved part lists them:
// per line the items it adds to those it repeats from the line before,
// its type and its value field.
TEST(PivotFiles, SavedPartListsTheReportLines) {
  PivotField region;
  region.source_col = "Region";
  PivotField kind;
  kind.source_col = "Kind";
  quarn_model::PivotValue sales;
  sales.source_col = "Sales";
  sales.name = "Sum of Sales";
  quarn_model::PivotValue cost = sales;
  cost.source_col = "Cost";
  cost.name = "Sum of Cost";
  const std::string one_row = R"(<rowItems count="4"><i><x/></i><i><x v="1"/></i><i><x v="2"/></i>)"
                              R"(<i t="grand"><x/></i></rowItems>)";
  const std::string no_cols = R"(<colItems count="1"><i/></colItems>)";
  struct Case {
    const char* what;
    std::function<void(PivotTable&)> shape;
    std::string rows;
    std::string cols;
  };
  const std::vector<Case> cases = {
      {"one row field", [&](PivotTable& p) { p.rows = {region}; }, one_row, no_cols},
      {"two row fields, subtotals on top", [&](PivotTable& p) { p.rows = {region, kind}; },
       R"(<rowItems count="9"><i><x/></i><i r="1"><x/></i><i r="1"><x v="1"/></i><i><x v="1"/></i>)"
       R"(<i r="1"><x/></i><i><x v="2"/></i><i r="1"><x/></i><i r="1"><x v="1"/></i><i t="grand"><x/></i>)"
       R"(</rowItems>)",
       no_cols},
      {"two row fields, subtotals below",
       [&](PivotTable& p) {
         p.rows = {region, kind};
         p.subtotals_top = false;
       },
       R"(<rowItems count="12"><i><x/></i><i r="1"><x/></i><i r="1"><x v="1"/></i><i t="default"><x/></i>)"
       R"(<i><x v="1"/></i><i r="1"><x/></i><i t="default"><x v="1"/></i><i><x v="2"/></i><i r="1"><x/></i>)"
       R"(<i r="1"><x v="1"/></i><i t="default"><x v="2"/></i><i t="grand"><x/></i></rowItems>)",
       no_cols},
      {"a column field",
       [&](PivotTable& p) {
         p.rows = {region};
         p.columns = {kind};
       },
       one_row, R"(<colItems count="3"><i><x/></i><i><x v="1"/></i><i t="grand"><x/></i></colItems>)"},
      {"two values",
       [&](PivotTable& p) {
         p.rows = {region};
         p.values = {sales, cost};
       },
       one_row, R"(<colItems count="2"><i><x/></i><i i="1"><x v="1"/></i></colItems>)"},
      {"two values under a column field",
       [&](PivotTable& p) {
         p.rows = {region};
         p.columns = {kind};
         p.values = {sales, cost};
       },
       one_row,
       R"(<colItems count="6"><i><x/><x/></i><i r="1" i="1"><x v="1"/></i><i><x v="1"/><x/></i>)"
       R"(<i r="1" i="1"><x v="1"/></i><i t="grand"><x/></i><i t="grand" i="1"><x/></i></colItems>)"},
      {"no grand totals",
       [&](PivotTable& p) {
         p.rows = {region};
         p.columns = {kind};
         p.grand_totals_rows = p.grand_totals_cols = false;
       },
       R"(<rowItems count="3"><i><x/></i><i><x v="1"/></i><i><x v="2"/></i></rowItems>)",
       R"(<colItems count="2"><i><x/></i><i><x v="1"/></i></colItems>)"},
      {"values only", [&](PivotTable& p) { p.values = {sales, cost}; },
       R"(<rowItems count="1"><i/></rowItems>)",
       R"(<colItems count="2"><i><x/></i><i i="1"><x v="1"/></i></colItems>)"},
      // Forms whose lines are not recorded list none.
      {"tabular form",
       [&](PivotTable& p) {
         p.rows = {region, kind};
         p.layout = quarn_model::PivotLayout::Tabular;
       },
       "", ""},
      {"a collapsed item",
       [&](PivotTable& p) {
         p.rows = {region, kind};
         p.rows[0].collapsed_items = {"East"};
       },
       "", ""},
  };
  for (const auto& c : cases) {
    auto wb = lines_book();
    auto& p = wb.sheet_mut(0)->pivots[0];
    p.values = {sales};
    c.shape(p);
    ASSERT_TRUE(refresh(wb, 0, 0, false)) << c.what;
    const auto [rows, cols] = saved_lines(wb);
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_EQ(cols, c.cols) << c.what;
    // As many lines as the report shows below and beside its headers, read
    // back and written again as they were.
    auto back = round_trip(wb);
    EXPECT_EQ(saved_lines(back.workbook), std::pair(rows, cols)) << c.what;
  }
  // A definition changed since the report was laid out lists none.
  auto wb = lines_book();
  auto& p = wb.sheet_mut(0)->pivots[0];
  p.rows = {region};
  p.values = {sales};
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  p.rows = {kind};
  EXPECT_EQ(saved_lines(wb), std::pair(std::string(), std::string()));
  p.rows = {region, kind};
  EXPECT_EQ(saved_lines(wb), std::pair(std::string(), std::string()));
}

// The rowItems and colItems of every pivot part of a package, sorted.
std::vector<std::string> package_lines(std::string_view bytes) {
  std::vector<std::string> out;
  auto package = quarn_xlsx::Package::open(bytes);
  if (!package) return {package.error().message()};
  for (int n = 1; n < 100; ++n) {
    auto part = package->read(fmt::format("xl/pivotTables/pivotTable{}.xml", n));
    if (!part || !*part) continue;
    const auto [rows, cols] = lines_of(**part);
    out.push_back(rows + cols);
  }
  std::ranges::sort(out);
  return out;
}

// A file's pivot tables saved without a refresh list the lines the file
// listed, but for one whose row field groups numbers, which the model
// does not hold: it lists none.
TEST(PivotFiles, UnrefreshedPivotsKeepTheirFilesLines) {
  QUARN_NEED_CORPUS(dir);
  for (const auto& [name, lost] : {std::pair{"calamine-tests/pivots.xlsx", 1}, {"ironcalc-tests/example.xlsx", 0},
                                   {"poi-test-data/PivotTableSample.xlsx", 0}, {"poi-test-data/54436.xlsx", 0},
                                   {"poi-test-data/64450.xlsx", 0}}) {
    SCOPED_TRACE(name);
    const std::string bytes = corpus_files::slurp_file(dir / name);
    auto read = quarn_xlsx::read::read_xlsx(bytes, nullptr);
    ASSERT_TRUE(read) << read.error().message();
    auto saved = quarn_xlsx::write::write_xlsx_named(read->workbook, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx");
    ASSERT_TRUE(saved) << saved.error().message();
    auto kept = package_lines(*saved);
    auto had = package_lines(bytes);
    std::erase(kept, std::string());
    std::erase(had, std::string());
    std::vector<std::string> listed;
    std::ranges::set_intersection(had, kept, std::back_inserter(listed));
    EXPECT_EQ(listed, kept);
    EXPECT_EQ(kept.size() + static_cast<std::size_t>(lost), had.size());
  }
}

// A pivot part whose indexes point past its cache: the parts that lie are
// left out with warnings, the rest is read, nothing crashes.
TEST(PivotFiles, LyingCacheIndexes) {
  if (!has_python_module("zipfile")) GTEST_SKIP() << "python3 is not installed";
  auto wb = dated_book();
  ASSERT_TRUE(refresh(wb, 0, 0, false));
  auto bytes = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes);
  char tmp[] = "/tmp/quarn-pivot-lies-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp), nullptr);
  const fs::path dir = tmp;
  std::ofstream(dir / "in.xlsx", std::ios::binary) << *bytes;
  std::ofstream(dir / "lie.py") << R"PY(
import re, sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
out = zipfile.ZipFile(sys.argv[2], "w")
for item in src.infolist():
    data = src.read(item.filename)
    if item.filename == "xl/pivotTables/pivotTable1.xml":
        text = data.decode()
        text = text.replace('<field x="1"/>', '<field x="900"/>', 1)
        text = re.sub(r'<item x="0"', '<item x="4000000000"', text)
        text = text.replace('fld="2"', 'fld="77"', 1)
        text = text.replace('<pageField fld="', '<pageField fld="-', 1)
        data = text.encode()
    out.writestr(item, data)
out.close()
)PY";
  const auto [log, status] = run("/usr/bin/python3 " + (dir / "lie.py").string() + " " + (dir / "in.xlsx").string() +
                                 " " + (dir / "out.xlsx").string() + " 2>&1");
  ASSERT_EQ(status, 0) << log;
  auto read = quarn_xlsx::read::read_xlsx(corpus_files::slurp_file(dir / "out.xlsx"), nullptr);
  fs::remove_all(dir);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->workbook.sheet(0)->pivots.size(), 1u);
  // Each index past the cache is named with what it left out.
  const auto warned = [&](std::string_view part) {
    return std::ranges::any_of(read->report.warnings(), [&](const std::string& w) { return w.find(part) != w.npos; });
  };
  EXPECT_TRUE(warned("a row field names cache field 900, which does not exist"));
  EXPECT_TRUE(warned("a value field names cache field 77, which does not exist"));
  auto& back = read->workbook;
  EXPECT_TRUE(refresh(back, 0, 0, true));
}

}  // namespace
}  // namespace quarn_engine::pivot
