/*
 * Searches for the constant that brings a formula cell to a target. goal_seek checks the two
 * cells, wraps a trial run as the function `residual`, result minus target, and hands it to seek,
 * which knows nothing of workbooks. seek starts from two points and follows the secant line; once
 * the residual has changed sign, it works inside a shrinking bracket. The best point seen is kept
 * apart from the current one, and goal_seek writes it in one edit even when the search hasn't
 * converged.
 */
#include "engine/cmd/whatif/goal_seek.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/trial.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::whatif {

using quarn_core::Value;
using quarn_model::workbook::Workbook;

namespace {

using trial::Trial;
using trial::TrialInput;
using trial::TrialOutput;

constexpr std::string_view kGoalSeek = "data.goalSeek";
constexpr double kMinNormal = 2.2250738585072014e-308;
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::uint32_t kMaxSeekIterations = 10'000;

bool finite(double x) { return std::isfinite(x); }
bool below_zero(double x) { return x < 0; }

// `to`: a JSON number, or text read as a typed number (a date in the
// workbook's date system).
std::optional<double> target_param(const Json& params, quarn_core::date::DateSystem ds) {
  const Json* it = params::member(params, "to");
  if (it == nullptr) return std::nullopt;
  std::optional<double> v;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    const auto text = quarn_core::unicode::trim(it->get_ref<const std::string&>());
    if (auto n = quarn_core::parse::parse_numeric(text, ds)) v = n->number;
  }
  // A target that isn't finite would leave no residual finite, and the search would have nothing
  // to compare.
  if (!v || !finite(*v)) return std::nullopt;
  return v;
}

}  // namespace

SeekResult seek(double x0, const std::function<double(double)>& residual, std::uint32_t max_iterations,
                double max_change) {
  const double t = finite(max_change) && max_change > 0 ? max_change : 0.001;
  const std::uint32_t n = std::min(max_iterations, kMaxSeekIterations);
  if (!finite(x0)) x0 = 0;
  const double r0 = residual(x0);
  if (finite(r0) && std::abs(r0) <= t) return {x0, r0, 0, true};
  // The second point lies 1% above the first: 100 gives 101 and -200 gives -198. Zero has no
  // percentage to go by, so it gets a fixed step of 0.01.
  const double x1 = x0 + (x0 == 0 ? 0.01 : 0.01 * std::abs(x0));
  const double r1 = residual(x1);
  double best_x = x0;
  double best_r = r0;
  if (finite(r1) && (!finite(r0) || std::abs(r1) < std::abs(r0))) {
    best_x = x1;
    best_r = r1;
  }
  std::uint32_t k = 1;
  // Captures by reference, so it reports the best point and k as they stand when called. k counts
  // the evaluations after the first.
  const auto done = [&] { return SeekResult{best_x, best_r, k, finite(best_r) && std::abs(best_r) <= t}; };
  if (max_iterations < 2) return done();
  double xp = x0, rp = r0, xc = x1, rc = r1;
  bool bracketed = false;
  double a = 0, ra = 0, b = 0, rb = 0;
  std::uint32_t slow = 0;
  for (;;) {
    if (finite(rc) && std::abs(rc) <= t) break;
    double x = std::numeric_limits<double>::quiet_NaN();
    bool chosen = false;
    if (!bracketed && finite(rp)) {
      if (!finite(rc)) {
        // The last step went where the residual has no value, so go halfway back towards the point
        // that had one.
        x = (xp + xc) / 2;
        chosen = true;
      } else if (below_zero(rp) != below_zero(rc)) {
        bracketed = true;
        a = xp, ra = rp, b = xc, rb = rc;
      }
    }
    if (!chosen) {
      const double e = (!finite(rp) || !finite(rc) || rc == rp) ? std::numeric_limits<double>::quiet_NaN()
                                                                 : xc - (xc - xp) * rc / (rc - rp);
      if (bracketed) {
        // The secant point is used only strictly inside the bracket; a NaN fails both comparisons
        // and gives the midpoint. After two steps in a row that didn't halve the bracket, the
        // midpoint is forced: widths 10, 7 and 5.5 raise `slow` to 2, and the next width is 2.75.
        x = slow <= 1 && std::min(a, b) < e && e < std::max(a, b) ? e : (a + b) / 2;
      } else {
        const double d = xc - xp;
        if (!finite(rc)) {
          x = (xp + xc) / 2;
        } else if (finite(e)) {
          // Keeps a nearly flat secant from leaping far away. With 2x - 10 from 0, the points 0
          // and 0.01 aim at 5, but the limit is 0.01 * 100 + 1 = 2, so x is 2.01. The next limit
          // is 201 and 5 is reached.
          const double limit = std::max(std::abs(d), kMinNormal) * 100 + 1;
          x = std::abs(e - xc) <= limit ? e : xc + std::copysign(limit, e - xc);
        } else {
          // No secant exists, because the residuals are equal or the previous point had none, so
          // move on in the same direction by twice the last step.
          x = xc + 2 * d;
        }
      }
    }
    if (!finite(x)) break;
    const double rx = residual(x);
    const bool step_bracketed = bracketed;
    double w0 = 0;
    if (finite(rx)) {
      if (!finite(best_r) || std::abs(rx) < std::abs(best_r)) {
        best_x = x;
        best_r = rx;
      }
      if (step_bracketed) {
        w0 = std::abs(b - a);
        if (below_zero(rx) == below_zero(ra))
          a = x, ra = rx;
        else
          b = x, rb = rx;
      }
    } else if (step_bracketed) {
      // A point without a value still narrows the bracket. The end with the larger residual moves
      // to x but keeps its old residual, whose sign later steps compare with.
      w0 = std::abs(b - a);
      if (std::abs(ra) < std::abs(rb))
        b = x;
      else
        a = x;
    }
    if (step_bracketed) {
      const double w = std::abs(b - a);
      slow = w <= w0 / 2 ? 0 : slow + 1;
      // The ends are now about as close as doubles of this size can be, so further halving gains
      // nothing. This evaluation is counted here because the break skips the count below.
      if (w <= (std::max(std::abs(a), std::abs(b)) + 1) * kEpsilon) {
        ++k;
        break;
      }
    }
    ++k;
    xp = xc, rp = rc, xc = x, rc = rx;
    if (k >= n) break;
  }
  return done();
}

Result<Json> goal_seek(session::Session& session, const Json& params) {
  auto set = cell_args::cell_arg(session, params, "set", kGoalSeek);
  QUARN_TRY(set);
  auto changing = cell_args::cell_arg(session, params, "changing", kGoalSeek);
  QUARN_TRY(changing);
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto target = target_param(params, doc->workbook->date_system);
  if (!target) return std::unexpected(bad(kGoalSeek, "`to` must be a number"));
  const Workbook& wb = *doc->workbook;
  const auto* set_sheet = wb.sheet(set->sheet);
  const auto* set_cell = set_sheet ? set_sheet->cell(set->cell.row, set->cell.col) : nullptr;
  if (set_cell == nullptr || !set_cell->formula) return std::unexpected(EngineError::message("Cell must contain a formula."));
  const auto* ch_sheet = wb.sheet(changing->sheet);
  const auto* ch_cell = ch_sheet ? ch_sheet->cell(changing->cell.row, changing->cell.col) : nullptr;
  // A cell that doesn't exist passes this test, and the search then starts from 0, as it does for
  // text.
  if (ch_cell != nullptr && (ch_cell->formula || ch_cell->py))
    return std::unexpected(EngineError::message("Cell must contain a value."));
  const Value start = ch_sheet ? ch_sheet->value(changing->cell.row, changing->cell.col) : Value();
  const double x0 = start.is_number() ? start.as_number() : 0.0;

  Trial trial(*doc);
  std::array<TrialInput, 1> in{TrialInput{changing->sheet, changing->cell, Value()}};
  const std::array<TrialOutput, 1> out{TrialOutput{set->sheet, set->cell}};
  const auto residual = [&](double x) {
    in[0].value = Value::number(x == 0 ? 0.0 : x);
    const auto got = trial.run(in, out);
    // Text, an error or an empty result becomes NaN, which seek takes as a point without a value.
    // With target 100, a result of 130 gives 30.
    return got[0].is_number() ? got[0].as_number() - *target : std::numeric_limits<double>::quiet_NaN();
  };
  const SeekResult found = seek(x0, residual, wb.calc.max_iterations, wb.calc.max_change);

  const double best = found.value == 0 ? 0.0 : found.value;
  auto done = tx::edit_sheet(session, changing->sheet, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
    const auto style = sheet.style_id(changing->cell.row, changing->cell.col);
    sheet.set_cell(changing->cell.row, changing->cell.col, quarn_model::cell::Cell(Value::number(best), style));
    ctx.touch(changing->sheet, changing->cell);
    return {};
  });
  QUARN_TRY(done);
  // The result is read from the document after the edit, not taken from the last trial run, which
  // may have been at another point than the best one.
  const session::DocState* after = session.active_doc();
  const auto* result_sheet = after ? after->workbook->sheet(set->sheet) : nullptr;
  const Value result = result_sheet ? result_sheet->value(set->cell.row, set->cell.col) : Value();
  Json out_json = Json::object();
  out_json["value"] = finite(best) ? Json(best) : Json(nullptr);
  out_json["result"] = cell_args::value_json(result);
  out_json["iterations"] = found.iterations;
  out_json["converged"] = found.converged;
  return out_json;
}

}  // namespace quarn_engine::cmd::whatif
