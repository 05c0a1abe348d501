/*
 * Builds a report sheet that compares the scenarios of the active sheet. The scenarios are first
 * merged into one list of changing cells, each with its current value and a value per scenario. If
 * result cells are asked for, one trial run per scenario computes them without touching the
 * document. All values are gathered in Line records before the edit, which lays them out on a new
 * sheet and appends it to the workbook. The session switches to that sheet once the edit has
 * succeeded.
 */
#include "engine/cmd/whatif/scenario_summary.h"

#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/cmd/whatif/scenarios.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/trial.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::whatif::scenarios {

using quarn_core::CellRef;
using quarn_core::Value;

namespace {

using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_model::sheet::Sheet;
using trial::Trial;
using trial::TrialInput;
using trial::TrialOutput;

constexpr std::string_view kSummary = "data.scenarioSummary";
constexpr std::string_view kTitle = "Scenario Summary";
constexpr std::string_view kNote =
    "Notes: Current Values column represents values of changing cells at time Scenario Summary Report was created.";

// Rows count from 0 in CellRef but from 1 in the text, so row 4 is written as 5.
std::string absolute(CellRef c) {
  return "$" + quarn_core::addr::col_to_letters(c.col) + "$" + std::to_string(c.row + 1);
}

// Tries `Scenario Summary`, then `Scenario Summary 2`, and so on. Letter case is ignored, so a
// sheet named `scenario summary` also blocks the plain title.
std::string free_name(const quarn_model::Workbook& wb) {
  const auto taken = [&](const std::string& name) {
    for (std::size_t i = 0; i < wb.sheet_count(); ++i)
      if (eq_ignore_ascii_case(wb.sheet(i)->name, name)) return true;
    return false;
  };
  std::string name(kTitle);
  for (std::uint64_t n = 2; taken(name); ++n) name = fmt::format("{} {}", kTitle, n);
  return name;
}

// One row of the report: a cell, its current value, its number format and
// a value per scenario.
struct Line {
  CellRef cell;
  Value current;
  std::string format;
  std::vector<Value> per_scenario;
};

}  // namespace

Result<Json> scenario_summary(session::Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr || !doc->workbook->active_index()) return std::unexpected(EngineError::no_workbook());
  const quarn_model::Workbook& wb = *doc->workbook;
  const std::size_t active = *wb.active_index();
  const Sheet& sheet = *wb.sheet(active);
  std::vector<Scenario> kept;
  for (Scenario& s : load_scenarios(wb.names))
    if (eq_ignore_ascii_case(s.sheet, sheet.name)) kept.push_back(std::move(s));
  if (kept.empty()) return std::unexpected(EngineError::message("There are no scenarios on this sheet."));

  std::vector<CellRef> results;
  if (const auto text = params::str_param(params, "resultCells")) {
    // Blank text counts as no result cells: the report then has no result section and no trial is
    // run.
    const auto trimmed = quarn_core::unicode::trim(*text);
    if (!trimmed.empty()) {
      auto cells = cell_args::cell_list(wb, trimmed, kSummary, kMaxResults);
      QUARN_TRY(cells);
      if (cells->sheet != active) return std::unexpected(bad(kSummary, "result cells must be on the scenarios' sheet"));
      results = std::move(cells->cells);
    }
  }
  std::vector<CellRef> changing;
  std::unordered_map<CellRef, std::size_t> row_of;
  std::vector<std::unordered_map<CellRef, Value>> sets(kept.size());
  std::vector<std::vector<CellRef>> order(kept.size());  // each scenario's cells, first place first
  for (std::size_t j = 0; j < kept.size(); ++j) {
    auto cells = cell_args::cell_list(wb, kept[j].changing, kSummary, kMaxChanging);
    QUARN_TRY(cells);
    // Cells and values are paired by place, and the shorter list decides: with 3 cells and 2
    // values, the third cell is ignored.
    const std::size_t n = std::min(cells->cells.size(), kept[j].values.size());
    for (std::size_t i = 0; i < n; ++i) {
      const CellRef c = cells->cells[i];
      // The report has one row per cell, in the order first met across the scenarios. If one
      // changes B1 and B2 and the next B2 and B3, the rows are B1, B2, B3.
      if (row_of.try_emplace(c, changing.size()).second) changing.push_back(c);
      // When a scenario lists a cell twice, the later value wins but the cell keeps its first
      // place, so `order` holds no duplicates.
      if (sets[j].insert_or_assign(c, cell_args::json_value(kept[j].values[i], wb)).second) order[j].push_back(c);
    }
  }
  const auto format_of = [&](CellRef c) { return wb.styles.get(sheet.style_id(c.row, c.col)).num_fmt.code(); };
  std::vector<Line> changing_lines, result_lines;
  for (CellRef c : changing) {
    Line line{c, sheet.value(c.row, c.col), format_of(c), {}};
    for (std::size_t j = 0; j < kept.size(); ++j) {
      const auto it = sets[j].find(c);
      // A scenario that doesn't change this cell shows its current value, so each line has an
      // entry for every scenario and the columns stay aligned.
      line.per_scenario.push_back(it != sets[j].end() ? it->second : line.current);
    }
    changing_lines.push_back(std::move(line));
  }
  for (CellRef c : results) result_lines.push_back(Line{c, sheet.value(c.row, c.col), format_of(c), {}});
  if (!results.empty()) {
    Trial trial(*doc);
    std::vector<TrialOutput> outputs;
    for (CellRef c : results) outputs.push_back({active, c});
    for (std::size_t j = 0; j < kept.size(); ++j) {
      std::vector<TrialInput> inputs;
      // Only the scenario's own cells are put in. Cells changed by other scenarios keep their
      // document values, in agreement with what the changing lines show.
      for (CellRef c : order[j]) inputs.push_back({active, c, sets[j].at(c)});
      auto got = trial.run(inputs, outputs);
      for (std::size_t i = 0; i < results.size(); ++i) result_lines[i].per_scenario.push_back(std::move(got[i]));
    }
  }
  // Taken from the workbook before the edit adds the report, so the report can't clash with its
  // own name.
  const std::string name = free_name(wb);

  auto index = tx::edit(session, [&](tx::Ctx& ctx) -> Result<std::size_t> {
    quarn_model::Workbook& w = ctx.workbook;
    const auto heading = w.styles.derive(0, [](quarn_model::style::Style& s) { s.font.bold = true; });
    std::unordered_map<std::string, quarn_model::style::StyleId> formats;
    const auto format = [&](const std::string& code) {
      // The 0 is a placeholder, replaced at once when the code is new. Lines that share a number
      // format thus share one derived style.
      auto [it, added] = formats.try_emplace(code, 0);
      if (added)
        it->second = w.styles.derive(0, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::NumFmt(code); });
      return it->second;
    };
    // Built apart from the workbook and moved in when finished. Rows and columns count from 0, so
    // the title at (1, 1) leaves the first row and column blank.
    Sheet out{name};
    const auto put = [&](std::uint32_t row, std::uint32_t col, Value v, quarn_model::style::StyleId style) {
      out.set_cell(row, col, quarn_model::cell::Cell(std::move(v), style));
    };
    put(1, 1, Value::text(kTitle), heading);
    put(2, 2, Value::text("Current Values:"), heading);
    for (std::size_t j = 0; j < kept.size(); ++j)
      put(2, static_cast<std::uint32_t>(3 + j), Value::text(kept[j].name), heading);
    put(3, 1, Value::text("Changing Cells:"), heading);
    const auto lines = [&](const std::vector<Line>& list, std::uint32_t first) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto row = static_cast<std::uint32_t>(first + i);
        const auto style = format(list[i].format);
        put(row, 1, Value::text(absolute(list[i].cell)), 0);
        put(row, 2, list[i].current, style);
        for (std::size_t j = 0; j < list[i].per_scenario.size(); ++j)
          put(row, static_cast<std::uint32_t>(3 + j), list[i].per_scenario[j], style);
      }
    };
    const auto n = static_cast<std::uint32_t>(changing_lines.size());
    const auto m = static_cast<std::uint32_t>(result_lines.size());
    lines(changing_lines, 4);
    if (m > 0) {
      put(4 + n, 1, Value::text("Result Cells:"), heading);
      lines(result_lines, 5 + n);
    }
    put(m > 0 ? 6 + n + m : 5 + n, 1, Value::text(kNote), 0);
    quarn_model::LineInfo width;
    width.size = 110;
    out.cols.assign(1, 1, width);
    width.size = 100;
    out.cols.assign(2, 2, width);
    w.sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(out)));
    // The new sheet's cells aren't touched one by one; this flag is set for the edit instead.
    ctx.full_recalc = true;
    // The sheet was appended last, so this is its index, which the caller needs for the switch.
    return w.sheet_count() - 1;
  });
  QUARN_TRY(index);
  if (session::DocState* d = session.active_doc()) d->wb_switch_sheet(*index);
  return Json{{"sheet", name},
              {"scenarios", kept.size()},
              {"changingCells", changing_lines.size()},
              {"resultCells", result_lines.size()}};
}

}  // namespace quarn_engine::cmd::whatif::scenarios
