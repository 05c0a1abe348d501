#include "engine/base/autofilter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/parse.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "model/cell.h"
#include "model/features/filter.h"
#include "model/features/slicer.h"
#include "model/features/table.h"
#include "model/find.h"
#include "model/lines.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_engine::autofilter {

namespace {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::FilterCriterion;
using quarn_model::LineInfo;
using quarn_model::features::FilterColumn;
using quarn_model::lines::Run;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
namespace unicode = quarn_core::unicode;

bool blank(const Value& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); }

// A custom condition made ready once per run: the operand's number, its
// lower-cased text and, for an operand holding "*" or "?", its compiled
// wildcard pattern.
struct Condition {
  std::string op;
  std::string lowered;
  std::optional<double> number;
  std::optional<quarn_model::find::Wildcard> pattern;
};

// A date operand is read in the workbook's date system, as its date cells are.
Condition prepare(std::string_view op, std::string_view operand, quarn_core::date::DateSystem ds) {
  Condition c;
  c.op = std::string(op);
  c.lowered = unicode::lower(operand);
  if (auto n = quarn_core::parse::parse_numeric(unicode::trim(operand), ds)) c.number = n->number;
  if (operand.find_first_of("*?") != std::string_view::npos)
    c.pattern.emplace(c.lowered, quarn_model::find::FinalTilde::Dropped);
  return c;
}

// `lowered_text` is the shown text lower-cased.
bool test(const Condition& c, const Value& v, std::string_view lowered_text) {
  const std::string_view op = c.op;
  std::partial_ordering order = std::partial_ordering::unordered;
  if (v.is_number() && c.number) {
    order = v.as_number() <=> *c.number;
  } else if (c.number && (op == "<" || op == ">" || op == "<=" || op == ">=")) {
    return false;
  } else {
    order = lowered_text <=> std::string_view(c.lowered);
  }
  if (op == "=") return c.pattern ? c.pattern->matches(lowered_text) : order == 0;
  if (op == "<>") return c.pattern ? !c.pattern->matches(lowered_text) : order != 0;
  if (op == ">") return order > 0;
  if (op == "<") return order < 0;
  if (op == ">=") return order >= 0;
  if (op == "<=") return order <= 0;
  if (op == "contains") return lowered_text.find(c.lowered) != std::string_view::npos;
  if (op == "notContains") return lowered_text.find(c.lowered) == std::string_view::npos;
  if (op == "beginsWith") return lowered_text.starts_with(c.lowered);
  if (op == "endsWith") return lowered_text.ends_with(c.lowered);
  return true;
}

}  // namespace

bool is_custom_operator(std::string_view op) {
  return std::find(kCustomOperators.begin(), kCustomOperators.end(), op) != kCustomOperators.end();
}

namespace {

// A value's own text: an error's text, else its text form.
std::string raw_text(const Value& v) {
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  auto t = v.to_text();
  return t ? std::move(*t) : std::string();
}

// One criterion with what its tests need, computed before the rows are read.
struct Prepared {
  std::uint32_t col = 0;
  const FilterCriterion* criterion = nullptr;
  std::vector<std::string> values;  // Values: ASCII lower-cased, sorted
  Condition a, b;
  std::optional<double> threshold;
  double mean = 0;
};

// A criterion of a filter over `range` (its first row the header row).
Prepared prepare(const Workbook& wb, const Sheet& s, const RangeRef& range, const FilterColumn& fc) {
  Prepared p;
  p.col = range.start.col + fc.first;
  p.criterion = &fc.second;
  const auto& kind = fc.second.v;
  if (const auto* vals = std::get_if<FilterCriterion::Values>(&kind)) {
    for (const std::string& t : vals->values) p.values.push_back(unicode::ascii_lower(t));
    std::sort(p.values.begin(), p.values.end());
  } else if (const auto* custom = std::get_if<FilterCriterion::Custom>(&kind)) {
    p.a = prepare(custom->a.first, custom->a.second, wb.date_system);
    if (custom->b) p.b = prepare(custom->b->first, custom->b->second, wb.date_system);
  } else if (std::holds_alternative<FilterCriterion::Top10>(kind) ||
             std::holds_alternative<FilterCriterion::AboveAverage>(kind)) {
    std::vector<double> numbers;
    for (std::uint32_t r = range.start.row + 1; r <= range.end.row && range.start.row < range.end.row; ++r) {
      const Value v = s.value(r, p.col);
      if (v.is_number()) numbers.push_back(v.as_number());
    }
    double sum = 0;
    for (double n : numbers) sum += n;
    p.mean = numbers.empty() ? 0 : sum / static_cast<double>(numbers.size());
    if (const auto* top = std::get_if<FilterCriterion::Top10>(&kind); top != nullptr && !numbers.empty()) {
      double want = top->count;
      if (top->percent) want = std::ceil(static_cast<double>(top->count) * static_cast<double>(numbers.size()) / 100.0);
      std::size_t index = 0;
      if (want > 0) index = static_cast<std::size_t>(std::min(want, static_cast<double>(numbers.size()))) - 1;
      // Only the number at the threshold's place matters.
      const auto nth = numbers.begin() + static_cast<std::ptrdiff_t>(index);
      if (top->bottom)
        std::nth_element(numbers.begin(), nth, numbers.end());
      else
        std::nth_element(numbers.begin(), nth, numbers.end(), std::greater<>());
      p.threshold = *nth;
    }
  }
  return p;
}

bool passes(const Workbook& wb, const Sheet& s, const Prepared& p, std::uint32_t row) {
  const Value v = s.value(row, p.col);
  const auto& kind = p.criterion->v;
  return std::visit(
      [&](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, FilterCriterion::Values>) {
          if (blank(v)) return c.blanks;
          const auto listed = [&](const std::string& t) {
            return std::binary_search(p.values.begin(), p.values.end(), unicode::ascii_lower(t));
          };
          return listed(display::cell_text(wb, s, row, p.col)) || listed(raw_text(v));
        } else if constexpr (std::is_same_v<T, FilterCriterion::Custom>) {
          const std::string lowered = unicode::lower(display::cell_text(wb, s, row, p.col));
          const bool one = test(p.a, v, lowered);
          if (!c.b) return one;
          const bool two = test(p.b, v, lowered);
          return c.both ? one && two : one || two;
        } else if constexpr (std::is_same_v<T, FilterCriterion::Top10>) {
          if (!v.is_number() || !p.threshold) return false;
          return c.bottom ? v.as_number() <= *p.threshold : v.as_number() >= *p.threshold;
        } else if constexpr (std::is_same_v<T, FilterCriterion::AboveAverage>) {
          if (!v.is_number()) return false;
          return c.above ? v.as_number() > p.mean : v.as_number() < p.mean;
        } else if constexpr (std::is_same_v<T, FilterCriterion::FillColor>) {
          return wb.styles.get(s.style_id(row, p.col)).fill.fg == c.color;
        } else if constexpr (std::is_same_v<T, FilterCriterion::FontColor>) {
          return wb.styles.get(s.style_id(row, p.col)).font.color == c.color;
        } else {
          return !s.is_row_hidden(row);  // an icon keeps the row as it is
        }
      },
      kind);
}

// The decisions of a values or custom criterion, kept per distinct
// (format, value) pair: such a criterion reads only the value and the text
// it shows. Its column is read row after row through one cursor.
struct Memo {
  explicit Memo(const Sheet& s) : cursor(s.cells) {}
  quarn_model::CellCursor cursor;
  display::ShownKeys keys;
  std::vector<char> decided;
};

bool passes_once(const Workbook& wb, const Sheet& s, const Prepared& p, std::optional<Memo>& memo,
                 std::uint32_t row) {
  if (!memo) return passes(wb, s, p, row);
  const Cell* c = memo->cursor.get(row, p.col);
  // The formula's own text may be what the cell shows.
  if (s.show_formulas && c != nullptr && c->formula) return passes(wb, s, p, row);
  // The value and format from the one cell read.
  const Value* v = s.value_ref_of(c, row, p.col);
  static const Value kEmpty;
  const auto id = memo->keys.id(s.style_id_of(c, row, p.col), v != nullptr ? *v : kEmpty);
  if (!id) return passes(wb, s, p, row);
  if (id->second) memo->decided.push_back(passes(wb, s, p, row) ? 1 : 0);
  return memo->decided[id->first] != 0;
}

// The row runs of the data rows from `first` on once the decisions are
// written: each row keeps its information but for `hidden`. None when no
// row's hidden state changes.
std::optional<std::vector<Run>> decided_runs(const Sheet& s, std::uint32_t first, const std::vector<char>& hide) {
  const auto last = static_cast<std::uint32_t>(first + hide.size() - 1);
  std::vector<Run> out;
  bool changes = false;
  const auto old = s.rows.overlapping(first, last);
  auto it = old.begin();
  for (std::size_t i = 0; i < hide.size();) {
    const auto row = static_cast<std::uint32_t>(first + i);
    while (it != old.end() && it->last < row) ++it;
    // The stretch from `row` that shares one old information.
    LineInfo info;
    std::uint32_t stretch_last = last;
    if (it != old.end()) {
      if (it->first <= row) {
        info = it->info;
        stretch_last = std::min(it->last, last);
      } else {
        stretch_last = it->first - 1;
      }
    }
    const std::size_t end = stretch_last - first;
    std::size_t j = i + 1;
    while (j <= end && hide[j] == hide[i]) ++j;
    const bool h = hide[i] != 0;
    changes = changes || info.hidden != h;
    info.hidden = h;
    out.push_back(Run{row, static_cast<std::uint32_t>(first + j - 1), info});
    i = j;
  }
  if (!changes) return std::nullopt;
  return out;
}

// The filters whose rows apply_filter decides: the sheet's AutoFilter, and
// the own filter of each other table that has criteria or a slicer (so
// that rows a cleared slicer hid show again).
struct FilterArea {
  RangeRef range;
  std::vector<FilterColumn> criteria;
};
std::vector<FilterArea> filtered_areas(const Sheet& s) {
  std::vector<FilterArea> out;
  if (s.autofilter) out.push_back(FilterArea{s.autofilter->range, s.autofilter->criteria});
  for (const quarn_model::Table& t : std::as_const(s.tables)) {
    if (s.autofilter && s.autofilter->range == t.range) continue;
    const bool sliced = std::ranges::any_of(s.slicers, [&](const quarn_model::features::Slicer& sl) {
      return unicode::eq_ignore_ascii_case(sl.table, t.name);
    });
    if (!t.filter.empty() || sliced) out.push_back(FilterArea{t.range, t.filter});
  }
  std::erase_if(out, [](const FilterArea& a) { return a.range.start.row >= a.range.end.row; });
  return out;
}

}  // namespace

bool custom_ok(const Value& value, std::string_view text, std::string_view op, std::string_view operand,
               quarn_core::date::DateSystem ds) {
  return test(prepare(op, operand, ds), value, unicode::lower(text));
}

void apply_filter(Workbook& wb, std::size_t index) {
  const Sheet* s = wb.sheet(index);
  if (s == nullptr) return;
  const auto areas = filtered_areas(*s);
  if (areas.empty()) return;
  std::uint32_t first = UINT32_MAX, last = 0;
  for (const FilterArea& a : areas) {
    first = std::min(first, a.range.start.row + 1);
    last = std::max(last, a.range.end.row);
  }
  // A row fails when any filter over it refuses it; rows between the
  // filters' rows keep what they are.
  std::vector<char> hide(std::size_t{last} - first + 1, 0);
  std::vector<char> covered(hide.size(), 0);
  for (const FilterArea& a : areas) {
    std::vector<Prepared> prepared;
    prepared.reserve(a.criteria.size());
    for (const FilterColumn& fc : a.criteria) prepared.push_back(prepare(wb, *s, a.range, fc));
    std::vector<std::optional<Memo>> memos(prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      const auto& kind = prepared[i].criterion->v;
      if (std::holds_alternative<FilterCriterion::Values>(kind) || std::holds_alternative<FilterCriterion::Custom>(kind))
        memos[i].emplace(*s);
    }
    for (std::uint32_t row = a.range.start.row + 1; row <= a.range.end.row; ++row) {
      const std::size_t i = row - first;
      covered[i] = 1;
      if (hide[i] != 0) continue;
      for (std::size_t j = 0; j < prepared.size(); ++j)
        if (!passes_once(wb, *s, prepared[j], memos[j], row)) {
          hide[i] = 1;
          break;
        }
    }
  }
  for (std::size_t i = 0; i < hide.size(); ++i)
    if (covered[i] == 0) hide[i] = s->is_row_hidden(static_cast<std::uint32_t>(first + i)) ? 1 : 0;
  if (auto runs = decided_runs(*s, first, hide)) wb.sheet_mut(index)->rows.assign_runs(first, last, *runs);
}

}  // namespace quarn_engine::autofilter
