// PivotTables: one refresh over 1,000,000 source rows (two row fields, one
// column field, three value fields), one over 500,000 distinct row items,
// opening and saving a package with ten
// PivotTables over 100,000 rows each, each field command on a PivotTable
// over 100,000 rows, and Show Details of the grand total over 1,000,000
// rows (commands through the session, undone outside the timing).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/value.h"
#include "engine/pivot/refresh.h"
#include "engine/session.h"
#include "engine_bench_support.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"

namespace {

using engine_bench::run_undone;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::PivotFunc;
using quarn_model::Workbook;

// Region (8), City (50), Product (12), Sales, Units, Cost over `rows` rows.
Workbook source_book(std::uint32_t rows, std::size_t pivots) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.name = "Data";
  const char* heads[] = {"Region", "City", "Product", "Sales", "Units", "Cost"};
  for (std::uint32_t c = 0; c < 6; ++c) s.set_value(0, c, Value::text(heads[c]));
  std::vector<Value> regions, cities, products;
  for (int i = 0; i < 8; ++i) regions.push_back(Value::text("Region " + std::to_string(i)));
  for (int i = 0; i < 50; ++i) cities.push_back(Value::text("City " + std::to_string(i)));
  for (int i = 0; i < 12; ++i) products.push_back(Value::text("Product " + std::to_string(i)));
  for (std::uint32_t r = 1; r <= rows; ++r) {
    s.set_value(r, 0, regions[r % 8]);
    s.set_value(r, 1, cities[(r / 8) % 50]);
    s.set_value(r, 2, products[(r / 3) % 12]);
    s.set_value(r, 3, Value::number(static_cast<double>(r % 997) + 0.25));
    s.set_value(r, 4, Value::number(r % 13));
    s.set_value(r, 5, Value::number(static_cast<double>(r % 501) * 0.5));
  }
  for (std::size_t k = 0; k < pivots; ++k) {
    wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::string("Report ") + std::to_string(k + 1)));
    quarn_model::PivotTable p;
    p.name = "PivotTable" + std::to_string(k + 1);
    p.source = "Data!$A$1:$F$" + std::to_string(rows + 1);
    p.anchor = {2, 0};
    quarn_model::PivotField f;
    f.source_col = "Region";
    p.rows.push_back(f);
    f.source_col = "City";
    p.rows.push_back(f);
    f.source_col = "Product";
    p.columns.push_back(f);
    for (const auto& [col, func] : {std::pair{"Sales", PivotFunc::Sum}, std::pair{"Units", PivotFunc::Average},
                                    std::pair{"Cost", PivotFunc::Max}}) {
      quarn_model::PivotValue v;
      v.source_col = col;
      v.func = func;
      v.name = std::string(col) + " summary";
      p.values.push_back(v);
    }
    wb.sheet_mut(wb.sheet_count() - 1)->pivots.push_back(p);
  }
  return wb;
}

// Refreshes the PivotTable on the second sheet of a copy of `base`.
void refresh_copies(benchmark::State& state, const Workbook& base) {
  for (auto _ : state) {
    Workbook wb = base;
    auto range = quarn_engine::pivot::refresh(wb, 1, 0, false);
    if (!range) state.SkipWithError(range.error().c_str());
    benchmark::DoNotOptimize(range);
  }
}

void BM_PivotRefreshMillionRows(benchmark::State& state) { refresh_copies(state, source_book(1'000'000, 1)); }
BENCHMARK(BM_PivotRefreshMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// Item (500,000 distinct texts, met in a scattered order) and Sales over
// 500,000 rows, summed by Item on a second sheet and shown as `mode`.
Workbook distinct_items_book(quarn_model::PivotShowAs mode) {
  constexpr std::uint32_t kItems = 500'000;
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.name = "Data";
  s.set_value(0, 0, Value::text("Item"));
  s.set_value(0, 1, Value::text("Sales"));
  for (std::uint32_t r = 1; r <= kItems; ++r) {
    // 7919 is prime to the item count, so every item comes once.
    const std::uint32_t item = static_cast<std::uint32_t>((std::uint64_t{r} * 7919) % kItems);
    s.set_value(r, 0, Value::text("Item " + std::to_string(item)));
    s.set_value(r, 1, Value::number(static_cast<double>(r % 997) + 0.25));
  }
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make("Report"));
  quarn_model::PivotTable p;
  p.name = "PivotTable1";
  p.source = "Data!$A$1:$B$" + std::to_string(kItems + 1);
  p.anchor = {2, 0};
  quarn_model::PivotField f;
  f.source_col = "Item";
  p.rows.push_back(f);
  quarn_model::PivotValue v;
  v.source_col = "Sales";
  v.func = PivotFunc::Sum;
  v.name = "Sum of Sales";
  v.show_as = mode;
  p.values.push_back(v);
  wb.sheet_mut(1)->pivots.push_back(p);
  return wb;
}

// range(0): the values as they are (0), as running totals (1), as ranks
// (2), which read every item's value for each cell unless shared.
void BM_PivotRefreshDistinctItems(benchmark::State& state) {
  using quarn_model::PivotShowAs;
  static const PivotShowAs kModes[] = {PivotShowAs::Normal, PivotShowAs::RunningTotal, PivotShowAs::Rank};
  refresh_copies(state, distinct_items_book(kModes[state.range(0)]));
}
BENCHMARK(BM_PivotRefreshDistinctItems)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// range(0): 1 with the PivotTables, 0 with their report cells only (what
// the same package costs without its pivot parts).
void BM_PivotOpenSaveTenPivots(benchmark::State& state) {
  Workbook wb = source_book(100'000, 10);
  for (std::size_t k = 0; k < 10; ++k) (void)quarn_engine::pivot::refresh(wb, k + 1, 0, false);
  if (state.range(0) == 0) {
    for (std::size_t k = 0; k < 10; ++k) wb.sheet_mut(k + 1)->pivots.clear();
  }
  const auto bytes = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "pivots.xlsx");
  if (!bytes) {
    state.SkipWithError(bytes.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto read = quarn_xlsx::read::read_xlsx(*bytes, nullptr);
    if (!read) state.SkipWithError(read.error().message().c_str());
    auto saved = quarn_xlsx::write::write_xlsx_named(read->workbook, quarn_xlsx::XlsxKind::Xlsx, "pivots.xlsx");
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_PivotOpenSaveTenPivots)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// A pivot with range(0) value fields that share one default caption, as a
// hostile file can hold them: saving numbers the captions in linear time.
void BM_PivotSaveSharedCaptions(benchmark::State& state) {
  Workbook wb = source_book(10, 1);
  auto& p = wb.sheet_mut(1)->pivots[0];
  quarn_model::PivotValue v;
  v.source_col = "Sales";
  p.values.assign(static_cast<std::size_t>(state.range(0)), v);
  for (auto _ : state) {
    auto saved = quarn_xlsx::write::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "captions.xlsx");
    if (!saved) state.SkipWithError(saved.error().message().c_str());
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_PivotSaveSharedCaptions)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);

// The book with its PivotTables refreshed, open in a session on the
// first report's sheet.
std::unique_ptr<Session> session_over(std::uint32_t rows) {
  Workbook wb = source_book(rows, 1);
  (void)quarn_engine::pivot::refresh(wb, 1, 0, false);
  wb.set_active_sheet(1);
  auto session = std::make_unique<Session>();
  session->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return session;
}


// One field command (range(0) picks it) on the PivotTable over 100,000 rows.
void BM_PivotFieldCommand(benchmark::State& state) {
  static const std::pair<const char*, const char*> kCommands[] = {
      {"pivot.addField", R"({"field":"Units","area":"filters"})"},
      {"pivot.removeField", R"({"field":"City","area":"rows"})"},
      {"pivot.moveField", R"({"field":"Product","from":"columns","to":"rows"})"},
      {"pivot.valueSettings", R"({"field":"Sales summary","func":"count"})"},
      {"pivot.filter", R"({"field":"Region","selected":["Region 1","Region 2"]})"},
      {"pivot.sort", R"({"field":"City","order":"desc"})"},
      {"pivot.collapse", R"({"field":"Region"})"},
  };
  const auto& [id, params] = kCommands[state.range(0)];
  state.SetLabel(id);
  auto session = session_over(100'000);
  run_undone(state, *session, id, Json::parse(params));
}
BENCHMARK(BM_PivotFieldCommand)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The records behind the grand total, over 1,000,000 rows, on a new sheet.
void BM_PivotShowDetailsGrandTotal(benchmark::State& state) {
  auto session = session_over(1'000'000);
  const quarn_core::CellRef corner = session->active_doc()->workbook->sheet(1)->pivots[0].last_range->end;
  (void)session->execute("pivot.options", Json{{"enableShowDetails", true}});
  run_undone(state, *session, "pivot.showDetails", Json{{"cell", corner.a1()}});
}
BENCHMARK(BM_PivotShowDetailsGrandTotal)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
