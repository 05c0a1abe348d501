/*
 * Counts what the active sheet and the whole workbook hold, and collects accessibility issues
 * sheet by sheet, both answered as JSON.
 */
#include "engine/cmd/review/statistics.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::review::statistics {

Result<Json> stats(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto& wb = *(*d)->workbook;
  const auto* s = wb.active();
  if (s == nullptr) return std::unexpected(EngineError::no_workbook());
  std::uint64_t with_data = 0, formulas = 0;
  for (const auto item : s->cells.iter()) {
    // The two counts are independent: a formula cell that has a value adds to both, and one whose
    // value is empty adds only to `formulas`.
    if (item.cell.formula) ++formulas;
    if (!item.cell.value.is_empty()) ++with_data;
  }
  // A sheet with nothing in use has no range here, and `endOfSheet` is then null.
  const auto used = s->used_range();
  Json sheet{{"name", s->name},
             {"endOfSheet", used ? Json(used->end.a1()) : Json(nullptr)},
             {"cellsWithData", with_data},
             {"tables", s->tables.size()},
             {"formulas", formulas},
             {"charts", s->charts.size()},
             {"comments", s->comments.size()}};
  std::uint64_t stored = 0, tables = 0, charts = 0;
  // The totals take in every sheet, the active one included.
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    const auto* each = wb.sheet(i);
    stored += each->cells.len();
    tables += each->tables.size();
    charts += each->charts.size();
  }
  Json book{{"sheets", wb.sheet_count()},
            {"cellsWithData", stored},
            {"tables", tables},
            {"charts", charts},
            {"names", wb.names.size()}};
  return Json{{"sheet", std::move(sheet)}, {"workbook", std::move(book)}};
}

Result<Json> accessibility(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto& wb = *(*d)->workbook;
  Json issues = Json::array();
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    const auto* s = wb.sheet(i);
    // Each picture without a text gets its own entry, named by its id.
    for (const auto& image : s->images)
      if (image.alt.empty())
        issues.push_back(Json{{"sheet", s->name},
                              {"issue", "Missing alternative text"},
                              {"object", fmt::format("Picture {}", image.id)}});
    // Merges are summed up in one entry per sheet: three merged blocks give one issue with `count`
    // 3.
    if (!s->merges.empty())
      issues.push_back(Json{{"sheet", s->name}, {"issue", "Merged cells"}, {"count", s->merges.size()}});
    // The test is on the prefix and minds the case: "Sheet2" is reported, "sheet2" is not.
    if (s->name.starts_with("Sheet")) issues.push_back(Json{{"sheet", s->name}, {"issue", "Default sheet name"}});
  }
  return issues;
}

}  // namespace quarn_engine::cmd::review::statistics
