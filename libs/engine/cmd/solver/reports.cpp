/*
 * Builds solver reports as lists of positioned cells and turns them into worksheets. Preparation
 * reads the document and runs trial calculations, with the shared title and table helpers laying
 * out the blocks, each starting at the row the previous one returned. Writing takes the finished
 * grids and inserts the sheets inside the caller's edit, moving sheet indices that would otherwise
 * point at the wrong sheet. The per-sheet selections are kept outside the workbook, so they are
 * extended by a separate call with the same index and count.
 */
#include "engine/cmd/solver/reports.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/addr.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/solver/run.h"
#include "engine/cmd/solver/sensitivity.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/trial.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::solver::reports {

namespace {

using Json = nlohmann::json;
using quarn_core::CellError;
using quarn_core::Value;
using Row3 = std::vector<Value>;

constexpr std::uint32_t kMaxRow = std::numeric_limits<std::uint32_t>::max();

// Adds with saturation: the sum is formed in 64 bits and capped, so 4294967290 plus 10 gives
// 4294967295 instead of wrapping to a row near the top.
std::uint32_t add_rows(std::uint32_t row, std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{row} + n, kMaxRow));
}

Value text(std::string s) { return Value::text(std::move(s)); }

std::string method_name(Method m) {
  switch (m) {
    case Method::Simplex:
      return "Simplex LP";
    case Method::Grg:
      return "GRG Nonlinear";
    case Method::Evolutionary:
      break;
  }
  return "Evolutionary";
}

std::string abs_of(CellRef c) { return abs_ref(c.row, c.col); }

// The values of `outputs` with the variable cells set to `point`, read as
// the evaluator reads them.
std::vector<double> values_at(trial::Trial& trial, const Model& m, const std::vector<double>& point,
                              const std::vector<CellRef>& outputs) {
  std::vector<trial::TrialInput> in;
  // Pairs values with variables up to the shorter list. Negative zero is sent as 0 and a
  // non-finite value as a #NUM! error, matching Evaluator::eval, so a report sees the same inputs
  // as the search did.
  for (std::size_t i = 0; i < std::min(point.size(), m.variables.size()); ++i) {
    const double v = point[i];
    in.push_back({m.sheet, m.variables[i], std::isfinite(v) ? Value::number(v == 0 ? 0.0 : v) : Value::error(CellError::Num)});
  }
  std::vector<trial::TrialOutput> out;
  out.reserve(outputs.size());
  for (const CellRef c : outputs) out.push_back({m.sheet, c});
  std::vector<double> got;
  for (const Value& v : trial.run(in, out)) got.push_back(problem::as_num(v));
  return got;
}

// Runs the workbook twice, at the original values for the objective alone and at the final values
// for the objective and every constraint cell. The second result is one flat list read through
// `take`, so the code below must consume it in the order the outputs were requested: objective,
// then for each constraint its left cells and its right cells.
Grid answer_report(const session::DocState& doc, const quarn_model::sheet::Sheet& sheet, const ReportInput& in) {
  const Model& m = in.model;
  trial::Trial trial(doc);
  const auto before = values_at(trial, m, in.original, {m.objective});
  std::vector<CellRef> outputs{m.objective};
  for (const auto& c : m.constraints) {
    outputs.insert(outputs.end(), c.lhs.begin(), c.lhs.end());
    if (const auto* cells = std::get_if<std::vector<CellRef>>(&c.rhs)) {
      outputs.insert(outputs.end(), cells->begin(), cells->end());
    }
  }
  const auto after = values_at(trial, m, in.values, outputs);
  std::size_t next = 0;
  // Past the end this gives NaN, which number_cell shows as #VALUE!.
  const auto take = [&] { return next < after.size() ? after[next++] : NAN; };
  const auto entry = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : NAN; };

  Grid grid;
  title(grid, ReportKind::Answer, sheet.name);
  grid.push_back({3, 0, text("Result: " + in.message), false});
  grid.push_back({4, 0, text("Engine: " + method_name(m.method)), false});
  std::string goal = "Max";
  if (std::holds_alternative<GoalMin>(m.goal)) goal = "Min";
  if (const auto* v = std::get_if<GoalValue>(&m.goal)) goal = "Value Of " + quarn_core::numtext::plain_shortest(v->target);
  grid.push_back({6, 0, text("Objective Cell (" + goal + ")"), true});
  std::uint32_t row =
      table(grid, 7, {"Cell", "Name", "Original Value", "Final Value"},
            {{text(abs_of(m.objective)), text(cell_name(sheet, m.objective.row, m.objective.col)),
              number_cell(entry(before, 0)), number_cell(take())}});

  // The problem's integer flag is set for both whole-number and binary variables, so the binary
  // cells are collected from the constraints and tested first.
  std::vector<CellRef> binary;
  for (const auto& c : m.constraints) {
    if (c.rel == Rel::Bin) binary.insert(binary.end(), c.lhs.begin(), c.lhs.end());
  }
  std::vector<Row3> vars;
  for (std::size_t i = 0; i < m.variables.size(); ++i) {
    const CellRef c = m.variables[i];
    const bool whole = i < in.problem.integer.size() && in.problem.integer[i];
    const char* kind = std::find(binary.begin(), binary.end(), c) != binary.end() ? "Binary"
                       : whole                                                  ? "Integer"
                                                                                : "Contin";
    vars.push_back({text(abs_of(c)), text(cell_name(sheet, c.row, c.col)), number_cell(entry(in.original, i)),
                    number_cell(entry(in.values, i)), text(kind)});
  }
  grid.push_back({row, 0, text("Variable Cells"), true});
  row = table(grid, add_rows(row, 1), {"Cell", "Name", "Original Value", "Final Value", "Integer"}, vars);

  std::vector<Row3> cons;
  for (const auto& c : m.constraints) {
    // Both sides are read in full before any row is built, even where a right cell goes unused.
    // Leaving one unread would shift the values of every later constraint.
    std::vector<double> lefts;
    for (std::size_t i = 0; i < c.lhs.size(); ++i) lefts.push_back(take());
    std::vector<double> rights;
    const auto* cells = std::get_if<std::vector<CellRef>>(&c.rhs);
    if (cells) {
      for (std::size_t i = 0; i < cells->size(); ++i) rights.push_back(take());
    }
    for (std::size_t i = 0; i < c.lhs.size(); ++i) {
      const CellRef cell = c.lhs[i];
      const double v = lefts[i];
      std::string formula = abs_of(cell);
      // Integer, binary and equality constraints keep these defaults; only <= and >= rows are
      // compared below.
      Value status = text("Binding");
      Value slack = Value::number(0);
      if (c.rel == Rel::Int || c.rel == Rel::Bin) {
        formula += c.rel == Rel::Int ? "=Integer" : "=Binary";
      } else {
        double r = NAN;
        std::string right;
        if (const double* number = std::get_if<double>(&c.rhs)) {
          r = *number;
          right = quarn_core::numtext::number_to_text(*number);
        } else if (cells && !cells->empty()) {
          // Pairs cells by the same rule as build_problem: a list too short for position i
          // supplies its first cell.
          const std::size_t k = cells->size() > i ? i : 0;
          r = rights[k];
          right = abs_of((*cells)[k]);
        }
        formula += (c.rel == Rel::Le ? "<=" : c.rel == Rel::Eq ? "=" : ">=") + right;
        if (c.rel != Rel::Eq) {
          const double d = std::abs(v - r);
          // The tolerance grows with the right side. For a limit of 100 it is 0.000101, so
          // 99.99995 is binding while 99.99 is not and shows a slack of 0.01. The negated test
          // sends a NaN difference to Not Binding, with #VALUE! as its slack.
          if (!((std::abs(r) + 1) * 1e-6 >= d)) {
            status = text("Not Binding");
            slack = number_cell(d);
          }
        }
      }
      cons.push_back({text(abs_of(cell)), text(cell_name(sheet, cell.row, cell.col)), number_cell(v),
                      text(std::move(formula)), std::move(status), std::move(slack)});
    }
  }
  grid.push_back({row, 0, text("Constraints"), true});
  table(grid, add_rows(row, 1), {"Cell", "Name", "Cell Value", "Formula", "Status", "Slack"}, cons);
  return grid;
}

// For each variable, finds the lowest and highest value it can take while the others stay at their
// reported values and the rows hold, then computes the model's objective at both ends. Each end is
// a separate run of the model's own solving method, with the variable itself as the goal.
Result<Grid> limits_report(const session::DocState& doc, const quarn_model::sheet::Sheet& sheet,
                           const ReportInput& in) {
  const Model& m = in.model;
  const Problem& p = in.problem;
  if (std::find(p.integer.begin(), p.integer.end(), true) != p.integer.end()) {
    return std::unexpected(EngineError::message("The Limits report doesn't apply to models with integer or binary constraints."));
  }
  if (m.method == Method::Evolutionary) {
    return std::unexpected(EngineError::message("The Limits report is available for Simplex LP and GRG Nonlinear."));
  }
  const std::uint64_t n = m.variables.size();
  // Splits the budget over two searches per variable: 1000 evaluations and 4 variables give 125
  // each. The floor of n + 3 covers the n + 2 evaluations needed to read a linear program, so a
  // budget of 20 still gives 7. The inner maximum prevents division by zero when there are no
  // variables.
  const std::uint64_t per_search = std::max(n + 3, in.max_evaluations / std::max<std::uint64_t>(2 * n, 1));
  // The limit of 1 covers just the base evaluation that follows; each search sets its own count
  // and limit.
  problem::Evaluator ev{trial::Trial(doc), std::nullopt, m.variables, p.rows, m.sheet, m.objective, 0, 1};
  const auto base = ev.eval(in.values);
  const Value base_value = number_cell(base ? base->second : NAN);

  std::vector<Row3> rows;
  for (std::size_t i = 0; i < m.variables.size(); ++i) {
    // Equal lower and upper bounds fix every variable in place; only entry i is then opened to its
    // real bounds.
    std::vector<double> lower = in.values;
    std::vector<double> upper = in.values;
    if (i < lower.size()) {
      lower[i] = i < p.lower.size() ? p.lower[i] : -INFINITY;
      upper[i] = i < p.upper.size() ? p.upper[i] : INFINITY;
    }
    const CellRef c = m.variables[i];
    Row3 line{text(abs_of(c)), text(cell_name(sheet, c.row, c.col)),
              number_cell(i < in.values.size() ? in.values[i] : NAN)};
    // Minimum before maximum matches the column order of the table: Lower Limit and its objective,
    // then Upper Limit and its objective.
    for (const Goal goal : {Goal{GoalMin{}}, Goal{GoalMax{}}}) {
      Model search = m;
      search.goal = goal;
      // While this is set the evaluator reports variable i as the objective, so minimising or
      // maximising moves that variable itself.
      ev.objective_var = i;
      ev.count = 0;
      ev.limit = per_search;
      const Optimised found =
          optimise(ev, search, in.values, lower, upper, std::vector<bool>(m.variables.size(), false), 0);
      // Must be cleared before the evaluation below, or the Objective Result column would repeat
      // the variable's value.
      ev.objective_var.reset();
      const auto* solved = found.not_linear ? nullptr : std::get_if<Solved>(&found.outcome);
      if (solved != nullptr) {
        line.push_back(number_cell(i < solved->values.size() ? solved->values[i] : NAN));
        // Grants one more evaluation, since the search may have used its whole budget.
        ev.limit = ev.count + 1;
        const auto at = ev.eval(solved->values);
        line.push_back(number_cell(at ? at->second : NAN));
      } else {
        line.push_back(std::holds_alternative<Unbounded>(found.outcome) && !found.not_linear
                           ? text("Unbounded")
                           : Value::error(CellError::NA));
        // The blank fills the Objective Result column, so a failed minimum search doesn't shift
        // the Upper Limit cells to the left.
        line.push_back(Value());
      }
    }
    rows.push_back(std::move(line));
  }
  Grid grid;
  title(grid, ReportKind::Limits, sheet.name);
  const std::uint32_t row = table(grid, 3, {"Objective Cell", "Name", "Value"},
                                  {{text(abs_of(m.objective)), text(cell_name(sheet, m.objective.row, m.objective.col)),
                                    base_value}});
  table(grid, row, {"Variable Cell", "Name", "Value", "Lower Limit", "Objective Result", "Upper Limit", "Objective Result"},
        rows);
  return grid;
}

constexpr const char* kProtected = "The workbook is protected and cannot be changed.";

}  // namespace

std::string_view display_name(ReportKind kind) {
  switch (kind) {
    case ReportKind::Answer:
      return "Answer";
    case ReportKind::Sensitivity:
      return "Sensitivity";
    case ReportKind::Limits:
      break;
  }
  return "Limits";
}

// Ignores case and surrounding spaces, and drops repeats. One unknown entry refuses the whole
// list.
Result<std::optional<std::vector<ReportKind>>> report_kinds(std::string_view command, const Json& params) {
  const nlohmann::json* it = params::member(params, "reports");
  if (it == nullptr) return std::optional<std::vector<ReportKind>>();
  if (!it->is_array()) return std::unexpected(bad(command, "`reports` must be an array of answer, sensitivity and limits"));
  std::vector<ReportKind> kinds;
  for (const auto& e : *it) {
    std::optional<ReportKind> kind;
    if (e.is_string()) {
      const std::string name = quarn_core::unicode::ascii_lower(quarn_core::unicode::trim(e.get_ref<const std::string&>()));
      if (name == "answer") kind = ReportKind::Answer;
      if (name == "sensitivity") kind = ReportKind::Sensitivity;
      if (name == "limits") kind = ReportKind::Limits;
    }
    if (!kind) return std::unexpected(bad(command, "unknown report " + e.dump() + " (answer, sensitivity or limits)"));
    if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
  }
  return std::optional<std::vector<ReportKind>>(std::move(kinds));
}

// Checks what would refuse the whole call, then builds and names one grid per kind. Nothing is
// written here, so an error at a later kind simply discards the grids already built.
Result<PreparedReports> prepare_reports(const session::DocState& doc, const std::vector<ReportKind>& kinds,
                                        const ReportInput& input, std::optional<bool> optimal) {
  PreparedReports out;
  if (kinds.empty()) return out;
  const quarn_model::Workbook& wb = *doc.workbook;
  const bool only_sensitivity =
      std::all_of(kinds.begin(), kinds.end(), [](ReportKind k) { return k == ReportKind::Sensitivity; });
  // When only Sensitivity is asked for and `optimal` is given, the report may end up skipped and
  // need no new sheet. The protection check then waits until a grid really exists.
  const bool test_late = optimal.has_value() && only_sensitivity;
  if (wb.protected_structure && !test_late) return std::unexpected(EngineError::message(kProtected));
  if (std::find(kinds.begin(), kinds.end(), ReportKind::Sensitivity) != kinds.end()) {
    // This refusal ends the call whatever `optimal` holds; only a failure while building the
    // report further down can become a skip.
    if (const char* refusal = sensitivity::refusal(input)) return std::unexpected(EngineError::message(refusal));
  }
  const auto* sheet = wb.sheet(input.model.sheet);
  if (sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  for (const ReportKind kind : kinds) {
    Grid grid;
    switch (kind) {
      case ReportKind::Answer:
        grid = answer_report(doc, *sheet, input);
        break;
      case ReportKind::Sensitivity: {
        // An absent `optimal` does not equal false, so the report is still attempted in that case.
        if (optimal == false) {
          out.skipped.push_back(
              {{"report", "sensitivity"},
               {"reason", "Solver did not reach an optimal solution, so the Sensitivity report was not written."}});
          // Continues the outer loop, passing over the naming step; a break would add an empty
          // report sheet.
          continue;
        }
        auto built = sensitivity::sensitivity_report(doc, input.model.sheet, input);
        if (!built) {
          if (!optimal) return std::unexpected(built.error());
          out.skipped.push_back({{"report", "sensitivity"}, {"reason", built.error().to_string()}});
          continue;
        }
        grid = std::move(*built);
        break;
      }
      case ReportKind::Limits: {
        auto built = limits_report(doc, *sheet, input);
        QUARN_TRY(built);
        grid = std::move(*built);
        break;
      }
    }
    std::optional<std::string> name;
    // Takes the first free number, checking the workbook's sheets and the reports already
    // prepared: with "Answer Report 1" present, the next is "Answer Report 2".
    for (int n = 1; n <= 10'000 && !name; ++n) {
      std::string candidate = std::string(display_name(kind)) + " Report " + std::to_string(n);
      const bool taken = wb.sheet_index(candidate).has_value() || std::any_of(out.reports.begin(), out.reports.end(), [&](const Prepared& p) { return p.name == candidate; });
      if (!taken) name = std::move(candidate);
    }
    if (!name) return std::unexpected(EngineError::message("Too many report sheets."));
    out.reports.push_back({std::move(*name), std::move(grid)});
  }
  if (test_late && !out.reports.empty() && wb.protected_structure) {
    return std::unexpected(EngineError::message(kProtected));
  }
  return out;
}

std::vector<std::string> write_reports(tx::Ctx& ctx, std::size_t index, const std::vector<Prepared>& reports) {
  std::vector<std::string> names;
  if (reports.empty()) return names;
  quarn_model::Workbook& w = ctx.workbook;
  const auto bold = w.styles.derive(0, [](quarn_model::style::Style& s) { s.font.bold = true; });
  constexpr float kWidths[] = {14, 110, 140, 120, 120, 155, 140, 140};
  // An index past the end is clamped, so the reports are then appended.
  const std::size_t at = std::min(index, w.sheets.size());
  for (std::size_t k = 0; k < reports.size(); ++k) {
    quarn_model::Sheet out{reports[k].name};
    for (const ReportCell& c : reports[k].grid) {
      out.set_cell(c.row, c.col, quarn_model::cell::Cell(c.value, c.bold ? bold : 0));
    }
    for (std::uint32_t col = 0; col < std::size(kWidths); ++col) {
      quarn_model::LineInfo width;
      width.size = kWidths[col];
      out.cols.assign(col, col, width);
    }
    // Adding k keeps the requested order: with `at` 2, the first report lands at 2 and the second
    // at 3, and the sheet that was at 2 follows them.
    w.sheets.insert(w.sheets.begin() + static_cast<std::ptrdiff_t>(at + k),
                    quarn_model::workbook::SheetRef::make(std::move(out)));
    names.push_back(reports[k].name);
  }
  const std::size_t added = reports.size();
  // Sheet-scoped names refer to sheets by index, so those at or after the insertion point move
  // along: with two reports inserted at 2, scope 2 becomes 4 and scope 1 stays.
  for (auto& n : w.names) {
    if (n.scope && *n.scope >= at) *n.scope += added;
  }
  if (w.active_sheet() >= at) {
    const std::uint64_t a = w.active_sheet();
    // The active index moves the same way, but is left alone if the addition would overflow.
    w.set_active_sheet(a > std::numeric_limits<std::uint64_t>::max() - added ? a : a + added);
  }
  ctx.full_recalc = true;
  return names;
}

// Extends the document's selection list to match the inserted sheets. The position is clamped to
// the list's length, so a list shorter than the sheet count is appended to.
void insert_report_selections(session::Session& session, std::size_t index, std::size_t count) {
  session::DocState* doc = session.active_doc();
  if (doc == nullptr) return;
  auto& kept = doc->sheet_selections;
  for (std::size_t k = 0; k < count; ++k) {
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(index + k, kept.size())), Selection::a1());
  }
}

void title(Grid& grid, ReportKind kind, std::string_view sheet_name) {
  grid.push_back({0, 0, text("Quarn " + std::string(display_name(kind)) + " Report"), true});
  grid.push_back({1, 0, text("Worksheet: " + std::string(sheet_name)), false});
}

// Column A is left for block headings, hence j + 1. With headings in row 7 and one data row in row
// 8 it returns 10, leaving row 9 blank; with no data rows it returns row + 2. Rows are counted
// from zero.
std::uint32_t table(Grid& grid, std::uint32_t row, const std::vector<std::string_view>& headings,
                    const std::vector<std::vector<Value>>& rows) {
  for (std::size_t j = 0; j < headings.size(); ++j) {
    grid.push_back({row, static_cast<std::uint32_t>(j + 1), text(std::string(headings[j])), true});
  }
  std::uint32_t last = row;
  for (const auto& values : rows) {
    last = add_rows(last, 1);
    for (std::size_t j = 0; j < values.size(); ++j) {
      grid.push_back({last, static_cast<std::uint32_t>(j + 1), values[j], false});
    }
  }
  return add_rows(last, 2);
}

// Walks outward from the cell, first left and then up, passing over numbers, empties and blank
// text. For C5, with "Widgets" in A5, a number in B5 and "Cost" as the nearest text above, the
// name is "Widgets Cost". With one label found it stands alone, and with none the name is empty.
std::string cell_name(const quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const auto label = [&](std::uint32_t r, std::uint32_t c) -> std::optional<std::string> {
    const Value v = sheet.value(r, c);
    if (v.kind() != Value::Kind::Text) return std::nullopt;
    const std::string_view s = v.as_text();
    if (quarn_core::unicode::trim(s).empty()) return std::nullopt;
    return std::string(s);
  };
  std::optional<std::string> left;
  // The comparison happens before the decrement, so column 0 ends the loop at once and the
  // unsigned counter never indexes a wrapped value.
  for (std::uint32_t c = col; c-- > 0 && !left;) left = label(row, c);
  std::optional<std::string> top;
  for (std::uint32_t r = row; r-- > 0 && !top;) top = label(r, col);
  if (left && top) return *left + " " + *top;
  return left ? *left : top ? *top : std::string();
}

// Takes zero-based positions, so row 0 and column 0 give $A$1. Widening before adding 1 keeps the
// largest row number from wrapping to 0.
std::string abs_ref(std::uint32_t row, std::uint32_t col) {
  return "$" + quarn_core::addr::col_to_letters(col) + "$" + std::to_string(std::uint64_t{row} + 1);
}

Value number_cell(double v) {
  if (!std::isfinite(v)) return Value::error(CellError::Value);
  return Value::number(v == 0 ? 0.0 : v);
}

}  // namespace quarn_engine::cmd::solver::reports
