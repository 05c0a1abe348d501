/*
 * Fills a target range from the source range next to it or inside it, writing the target cells
 * beyond the source in one direction. The source is cut into lines, columns when filling down or
 * up and rows when filling sideways, and a line's cells yield a pattern that projects its values.
 * Formulas are moved by their offset instead of projected. Results gather in a list of records
 * while the sheet is still read, and are written and reported to the transaction after the last
 * line, so a refusal on size leaves the sheet untouched.
 */
#include "engine/fill/fill.h"

#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/try.h"
#include "engine/base/display.h"
#include "engine/transaction.h"
#include "formula/adjust.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::fill {

namespace {

namespace adjust = quarn_formula::adjust;
using quarn_core::date::datetime_from_serial;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::PictureRef;
using quarn_model::sheet::Sheet;
using quarn_model::style::StyleId;
using quarn_model::workbook::Workbook;

bool date_unit(FillMode m) {
  return m == FillMode::Days || m == FillMode::Weekdays || m == FillMode::Months || m == FillMode::Years;
}

// A position without a cell reads as style 0, so a number format code exists for blanks too.
const std::string& code_of(const Workbook& wb, const quarn_model::Cell* cell) {
  return wb.styles.get(cell != nullptr ? cell->style : 0).num_fmt.code();
}

// Working days from the earlier to the later of two days, negative when
// the first is the later one; never 0.
std::int64_t workdays_between(DateSystem ds, double a, double b) {
  // Fridays to the Tuesday of the week after next: 11 days hold one whole week, giving 5, and the
  // 4 days left over are walked one by one, Saturday and Sunday skipped, giving 2 more, 7 in all.
  const double lo = std::floor(std::min(a, b)), hi = std::floor(std::max(a, b));
  const auto d = static_cast<std::int64_t>(hi - lo);
  std::int64_t count = d / 7 * 5;
  // Whole weeks are skipped, so this day has the weekday of the earlier date and the walk covers
  // at most six days.
  const auto start = static_cast<std::int64_t>(lo) + d / 7 * 7;
  const auto first = datetime_from_serial(ds, static_cast<double>(start));
  for (std::int64_t i = 1; first && i <= d % 7; ++i) {
    const auto wd = (first->weekday + static_cast<std::uint32_t>(i)) % 7;
    if (wd != 0 && wd != 6) ++count;
  }
  if (a > b) count = -count;
  // Saturday to Sunday counts no working day; a step of 0 would repeat the same date, so it
  // becomes 1.
  return count == 0 ? 1 : count;
}

// The date-unit pattern of a line of plain dates; none to detect generically.
std::optional<Pattern> unit_pattern(FillMode mode, std::span<const double> x, DateSystem ds) {
  // Needs at least one value. The step comes from the first two values alone, later ones are not
  // checked against it, and the pattern carries both the last and the first value of the line.
  const std::size_t n = x.size();
  if (n == 1) {
    switch (mode) {
      case FillMode::Days: return Pattern{Pattern::Linear{x[0], x[0], 1}};
      case FillMode::Weekdays: return Pattern{Pattern::Weekdays{x[0], x[0], 1, ds}};
      case FillMode::Months: return Pattern{Pattern::Months{x[0], x[0], 1, ds}};
      default: return Pattern{Pattern::Months{x[0], x[0], 12, ds}};
    }
  }
  const auto a = datetime_from_serial(ds, x[0]);
  const auto b = datetime_from_serial(ds, x[1]);
  if (!a || !b) return std::nullopt;
  switch (mode) {
    case FillMode::Days: {
      // Times of day are floored away, so the step is in whole days; two times on the same day
      // step by 1.
      const double step = std::floor(x[1]) - std::floor(x[0]);
      return Pattern{Pattern::Linear{x[n - 1], x[0], step == 0 ? 1 : step}};
    }
    case FillMode::Weekdays: return Pattern{Pattern::Weekdays{x[n - 1], x[0], workdays_between(ds, x[0], x[1]), ds}};
    case FillMode::Months: {
      // Days of the month are ignored: November 2023 to February 2024 gives 12 + 2 - 11 = 3
      // months.
      const std::int64_t m = (std::int64_t{b->year} - a->year) * 12 + b->month - a->month;
      return Pattern{Pattern::Months{x[n - 1], x[0], m == 0 ? 1 : m, ds}};
    }
    default: {
      // Only the year numbers count, so December 2023 to January 2024 is already a step of 12
      // months.
      const std::int64_t m = 12 * (std::int64_t{b->year} - a->year);
      return Pattern{Pattern::Months{x[n - 1], x[0], m == 0 ? 12 : m, ds}};
    }
  }
}

// A lone plain number counts up by one.
std::optional<Pattern> lone_number(std::span<const SourceCell> cells) {
  if (cells.size() != 1 || cells[0].cell == nullptr || cells[0].cell->formula || !cells[0].cell->value.is_number())
    return std::nullopt;
  const double x = cells[0].cell->value.as_number();
  return Pattern{Pattern::Linear{x, x, 1}};
}

// One pending write. It owns its cell, so it stays valid once the source pointers are no longer
// used.
struct Record {
  CellRef at;
  std::optional<Cell> cell;  // none: the position is emptied
};

}  // namespace

// True when the target contains the source and the two share a top or bottom edge as well as a
// left or right one.
bool holds_source_in_corner(const RangeRef& s, const RangeRef& t) {
  return s.start.row >= t.start.row && s.end.row <= t.end.row && s.start.col >= t.start.col &&
         s.end.col <= t.end.col && (s.start.row == t.start.row || s.end.row == t.end.row) &&
         (s.start.col == t.start.col || s.end.col == t.end.col);
}

Result<void> fill(tx::Ctx& ctx, std::size_t sheet, const RangeRef& s, const RangeRef& t, FillMode mode) {
  const Workbook& wb = ctx.workbook;
  const Sheet* src = wb.sheet(sheet);
  if (src == nullptr) return {};
  // Sideways needs equal heights and different widths. If both dimensions differ the fill runs
  // along columns, and covers the source's columns alone.
  const bool along_rows = t.height() == s.height() && t.width() != s.width();
  // Along columns a line is a column of the source; along rows, a row.
  const std::uint32_t a1 = along_rows ? s.start.col : s.start.row;  // along the line
  const std::uint32_t a2 = along_rows ? s.end.col : s.end.row;
  const std::uint32_t b1 = along_rows ? t.start.col : t.start.row;
  const std::uint32_t b2 = along_rows ? t.end.col : t.end.row;
  const std::uint32_t l1 = along_rows ? s.start.row : s.start.col;  // the lines
  const std::uint32_t l2 = along_rows ? s.end.row : s.end.col;
  // With source rows 2 to 4 and target rows 2 to 9, the starts match, so it runs forward over 9 -
  // 4 = 5 rows. A target reaching past both ends is filled after the source only. An equal or
  // smaller target gives a count of 0 or less and nothing happens.
  const bool forward = a1 == b1 || a2 < b2;
  const std::int64_t count = forward ? std::int64_t{b2} - a2 : std::int64_t{a1} - b1;
  if (count <= 0) return {};
  // Computed in 64 bits and checked before memory is reserved for the records.
  const std::uint64_t lines = std::uint64_t{l2} - l1 + 1;
  if (static_cast<std::uint64_t>(count) * lines > kMaxFillCells)
    return std::unexpected(EngineError::message(std::string(kFillTooLarge)));

  // Rows a filter hides take no part: a fill over a filtered list writes
  // its shown rows only, a series running on over them as if the hidden
  // ones were not there.
  const std::set<std::uint32_t> filtered = quarn_model::queries::filtered_rows(*src, t);
  const auto hidden = [&](std::uint32_t row) { return !filtered.empty() && filtered.contains(row); };
  const auto at = [&](std::uint32_t along, std::uint32_t line) {
    return along_rows ? CellRef{line, along} : CellRef{along, line};
  };
  const std::size_t n = std::size_t{a2} - a1 + 1;
  const bool cell_patterns_allowed =
      mode == FillMode::Series || mode == FillMode::Values || mode == FillMode::Extend || date_unit(mode);

  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(count) * lines);
  std::vector<std::pair<CellRef, PictureRef>> pictures;
  std::vector<SourceCell> cells(n);
  std::vector<Pattern> cell_patterns;
  // The end test sits at the bottom, and again before the skip of a hidden row, so the counter is
  // never raised past the last line.
  for (std::uint32_t line = l1;; ++line) {
    if (along_rows && hidden(line)) {
      if (line == l2) break;
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const CellRef p = at(static_cast<std::uint32_t>(a1 + i), line);
      cells[i] = SourceCell{p, src->cell(p.row, p.col)};
    }
    // Per source cell of the line, its formula placed once met.
    std::vector<FormulaRef> placed(n);
    const std::string& f = code_of(wb, cells[0].cell);
    Pattern pattern;
    if (mode != FillMode::Copy && mode != FillMode::Formats) {
      std::optional<Pattern> found;
      if (date_unit(mode) && display::parsed(f).kind() == 4) {
        std::vector<double> x;
        for (const SourceCell& c : cells) {
          if (c.cell == nullptr || c.cell->formula || !c.cell->value.is_number()) break;
          x.push_back(c.cell->value.as_number());
        }
        // A blank, a formula or a non-number cuts the list short, and the line then goes to the
        // generic detection.
        if (x.size() == n) found = unit_pattern(mode, x, wb.date_system);
      }
      pattern = found ? std::move(*found) : Pattern::detect(cells, wb.custom_lists, wb.date_system, f);
      if (mode == FillMode::Alternate) {
        // Alternate turns the detected outcome round: a series falls back to the default pattern,
        // while a lone number that would have been copied counts up.
        const bool was_copy = pattern.is_copy();
        pattern = {};
        if (was_copy)
          if (auto lone = lone_number(cells)) pattern = std::move(*lone);
      } else if (mode == FillMode::Extend && pattern.is_copy()) {
        if (auto lone = lone_number(cells)) pattern = std::move(*lone);
      }
    }
    // When the line as a whole gives no series, each source cell may still continue one of its
    // own.
    const bool per_cell = cell_patterns_allowed && pattern.is_copy() && n >= 2;
    cell_patterns.clear();
    if (per_cell)
      for (const SourceCell& c : cells)
        cell_patterns.push_back(
            Pattern::detect(std::span<const SourceCell>(&c, 1), wb.custom_lists, wb.date_system, code_of(wb, c.cell)));

    std::int64_t k = -1;  // the target's place among the shown ones
    for (std::int64_t step = 0; step < count; ++step) {
      const std::uint32_t along =
          static_cast<std::uint32_t>(forward ? std::int64_t{a2} + 1 + step : std::int64_t{a1} - 1 - step);
      if (!along_rows && hidden(along)) continue;
      // Hidden rows do not advance this, so a series goes on without gaps across them.
      ++k;
      const CellRef target = at(along, line);
      const std::size_t j = static_cast<std::size_t>(k) % n;
      // Backward the source is repeated from its end: with three cells, the targets going away
      // from it take cells 2, 1, 0, then 2 again.
      const std::size_t paired = forward ? j : n - 1 - j;
      const SourceCell& sc = cells[paired];
      const Cell* existing = src->cell(target.row, target.col);
      Cell next = sc.cell != nullptr ? *sc.cell : Cell();
      if (mode == FillMode::Formats) {
        // The target keeps its content and takes the source's style alone; leaving here also skips
        // formulas and pictures.
        Cell kept = existing != nullptr ? *existing : Cell();
        kept.style = next.style;
        records.push_back(Record{target, std::move(kept)});
        continue;
      }
      if (mode == FillMode::Values) next.style = existing != nullptr ? existing->style : 0;
      if (next.formula) {
        if (auto e = next.formula->expr_arc(sc.at)) {
          const std::int64_t dr = std::int64_t{target.row} - sc.at.row;
          const std::int64_t dc = std::int64_t{target.col} - sc.at.col;
          // A formula with no relative reference, unless it is an array, is kept as copied, since
          // moving it changes nothing.
          if (next.formula->array || adjust::has_relative_refs(*e)) {
            // The cells filled from one source cell share its record,
            // placed, while every reference stays on the grid.
            FormulaRef& shared = placed[paired];
            if (!shared && !next.formula->array)
              shared = next.formula->is_placed() ? next.formula
                                                 : FormulaRef::make(Formula::placed_from(*next.formula, sc.at));
            if (shared && shared->copies_to(sc.at, target)) {
              next.formula = shared;
            } else {
              // Array formulas, and those the shared record cannot serve at this target, get a
              // formula of their own: from row 2 to row 5 a relative A2 becomes A5.
              Formula moved = Formula::from_expr(adjust::shift_relative(std::move(*e), dr, dc));
              moved.keep_mode(*next.formula);
              next.formula = FormulaRef::make(std::move(moved));
            }
          }
          // The copied result was worked out at the source position, so it is dropped.
          next.value = Value();
        }
      } else if (!next.py) {
        // With two source cells each having its own pattern, the first two targets are cycle 1 and
        // the next two cycle 2; a pattern for the whole line advances on each target.
        const std::uint64_t cycle = per_cell ? static_cast<std::uint64_t>(k) / n + 1 : static_cast<std::uint64_t>(k) + 1;
        const Pattern& p = per_cell ? cell_patterns[paired] : pattern;
        next.value = p.project(cycle, forward, next.value);
      }
      if (const auto pic = src->cell_pictures.find(sc.at); pic != src->cell_pictures.end())
        pictures.emplace_back(target, pic->second);
      if (next.is_empty())
        records.push_back(Record{target, std::nullopt});
      else
        records.push_back(Record{target, std::move(next)});
    }
    if (line == l2) break;
  }

  // From here on the sheet is written through this handle, and the source pointers are not read
  // again.
  auto w = ctx.sheet_mut(sheet);
  QUARN_TRY(w);
  Sheet& dst = **w;
  for (Record& r : records) {
    if (mode == FillMode::Formats)
      dst.cells.set(r.at.row, r.at.col, r.cell ? std::move(*r.cell) : Cell());
    else if (r.cell)
      dst.set_cell(r.at.row, r.at.col, std::move(*r.cell));
    else
      (void)dst.remove_cell(r.at.row, r.at.col);
    // Emptied positions are reported as well as written ones.
    ctx.touch(sheet, r.at);
  }
  for (auto& [pos, pic] : pictures) dst.cell_pictures[pos] = std::move(pic);
  return {};
}

}  // namespace quarn_engine::fill
