/*
 * Writes a linear, geometric or date series into each line of a range, starting from the number in
 * the line's first cell. The sheet is read and all new cells are collected in a buffer first; the
 * writable sheet is requested only afterwards. An error during generation, whether from the size
 * limit or a weekday walk, therefore leaves no partly written series.
 */
#include "engine/fill/series.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/value.h"
#include "engine/fill/pattern.h"
#include "engine/transaction.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::fill {

namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::date::datetime_from_serial;
using quarn_model::sheet::Sheet;

enum class Kind : std::uint8_t { Linear, Growth, Year, Month, Weekday, Day };

Kind kind_of(const SeriesParams& p) {
  if (p.kind == "growth") return Kind::Growth;
  if (p.kind != "date") return Kind::Linear;
  if (p.date_unit == "year") return Kind::Year;
  if (p.date_unit == "month") return Kind::Month;
  if (p.date_unit == "weekday") return Kind::Weekday;
  return Kind::Day;
}

// Truncated toward zero, saturating at the 64-bit limits; 0 for NaN.
std::int64_t truncated(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 - 1 has no exact double, so the test is against 2^63 itself; casting anything that large
  // would be undefined.
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace

Result<void> series(tx::Ctx& ctx, std::size_t sheet, const SeriesParams& p) {
  const Sheet* src = ctx.workbook.sheet(sheet);
  if (src == nullptr) return {};
  const quarn_core::RangeRef& r = p.range;
  const std::uint64_t length = p.by_rows ? r.width() : r.height();
  if (length <= 1) return {};
  const DateSystem ds = ctx.workbook.date_system;
  const Kind kind = kind_of(p);
  // Date steps use whole units: 1.9 months counts as 1 and -1.9 as -1. Linear, growth and day
  // series use the step with its fraction.
  const std::int64_t s = truncated(p.step);
  const std::int64_t a = truncated(std::fabs(p.step));
  const bool backward = std::signbit(p.step);

  const std::uint32_t l1 = p.by_rows ? r.start.row : r.start.col;
  const std::uint32_t l2 = p.by_rows ? r.end.row : r.end.col;
  const auto start_of = [&](std::uint64_t line) {
    return p.by_rows ? CellRef{static_cast<std::uint32_t>(line), r.start.col}
                     : CellRef{r.start.row, static_cast<std::uint32_t>(line)};
  };
  // Without a stop every line that starts with a number runs to its end,
  // so an oversized series is refused before anything is generated.
  if (!p.stop) {
    std::uint64_t lines = 0;
    for (std::uint64_t line = l1; line <= l2; ++line) {
      const CellRef s0 = start_of(line);
      if (src->value(s0.row, s0.col).is_number()) ++lines;
    }
    if (lines * (length - 1) > kMaxSeriesCells) return std::unexpected(EngineError::message(std::string(kTooLarge)));
  }
  // Rows a filter hides take no part: the series runs on over the shown
  // rows as if the hidden ones were not there.
  const std::set<std::uint32_t> filtered = quarn_model::queries::filtered_rows(*src, r);
  const auto hidden = [&](std::uint64_t row) {
    return !filtered.empty() && filtered.contains(static_cast<std::uint32_t>(row));
  };
  std::vector<std::pair<CellRef, Cell>> out;
  for (std::uint64_t line = l1; line <= l2; ++line) {
    if (p.by_rows && hidden(line)) continue;
    const auto at = [&](std::uint64_t j) {
      return p.by_rows ? CellRef{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(r.start.col + j)}
                       : CellRef{static_cast<std::uint32_t>(r.start.row + j), static_cast<std::uint32_t>(line)};
    };
    const CellRef start = start_of(line);
    const Value v0 = src->value(start.row, start.col);
    if (!v0.is_number()) continue;
    const double x0 = v0.as_number();
    const auto style = src->style_id(start.row, start.col);
    double prev = x0;
    std::uint64_t shown = 0;  // the series' place: hidden rows skipped
    for (std::uint64_t j = 1; j < length; ++j) {
      if (!p.by_rows && hidden(std::uint64_t{r.start.row} + j)) continue;
      ++shown;
      // The default for linear and day series. Month, year and weekday series also keep it when
      // the running value is no valid date.
      double f = prev + p.step;
      switch (kind) {
        case Kind::Growth: f = p.step * prev; break;
        case Kind::Year:
        case Kind::Month: {
          if (!datetime_from_serial(ds, prev)) break;
          std::int64_t c = 0;
          const std::int64_t per = kind == Kind::Year ? 12 : 1;
          const auto jj = static_cast<std::int64_t>(shown);
          const bool ok = !__builtin_mul_overflow(jj, per, &c) && !__builtin_mul_overflow(c, s, &c);
          // Counts from the start value rather than the previous one, so 31 January goes on with
          // the end of February and then 31 March. If the move fails, the previous value repeats.
          const auto moved = ok ? add_months(ds, x0, c) : std::nullopt;
          f = moved ? *moved : prev;
          break;
        }
        case Kind::Weekday: {
          if (!datetime_from_serial(ds, prev)) break;
          // A step below one whole day repeats the value.
          if (a == 0) {
            f = prev;
            break;
          }
          const double day = std::floor(prev);
          const auto moved = add_workdays(ds, static_cast<std::int64_t>(day), backward ? -a : a);
          if (!moved) return std::unexpected(EngineError::message(std::string(kWeekdaysPastRange)));
          // Puts the time of day back, as the walk works on whole days.
          f = static_cast<double>(*moved) + (prev - day);
          break;
        }
        case Kind::Linear:
        case Kind::Day: break;
      }
      const double rounded = round_fill(f);
      // The direction comes from the last move, not from the step's sign, and ends only this line.
      // Comparing the rounded value keeps the stop itself: 0 by 0.1 up to 0.3 reaches
      // 0.30000000000000004, which rounds to 0.3 and is still written.
      if (p.stop && ((f >= prev && rounded > *p.stop) || (f < prev && rounded < *p.stop))) break;
      // With a stop the size is not known in advance, so the limit is checked here across all
      // lines together.
      if (out.size() >= kMaxSeriesCells) return std::unexpected(EngineError::message(std::string(kTooLarge)));
      const Value value = std::isfinite(rounded) ? Value::number(rounded == 0 ? 0.0 : rounded)
                                                 : Value::error(CellError::Num);
      // Each new cell takes the style of its line's first cell.
      out.emplace_back(at(j), Cell(value, style));
      // The unrounded value is carried on, so rounding errors do not add up along the line.
      prev = f;
    }
  }
  // With nothing generated, the writable sheet is never requested.
  if (out.empty()) return {};
  auto w = ctx.sheet_mut(sheet);
  QUARN_TRY(w);
  for (auto& [pos, cell] : out) {
    (*w)->set_cell(pos.row, pos.col, std::move(cell));
    ctx.touch(sheet, pos);
  }
  return {};
}

}  // namespace quarn_engine::fill
