/*
 * Keeps the formulas of validation and conditional format rules in step with the cells they apply
 * to. A rule's relative references are read from its top-left cell, so when cutting cells out of a
 * rule moves that corner, its formulas are parsed, shifted by the same distance and printed again.
 * Text that doesn't parse is passed through unchanged. The range subtraction and the corner
 * calculation used for this are also available on their own.
 */
#include "engine/base/rule_formulas.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"

namespace quarn_engine::rule_formulas {

namespace {

using quarn_core::CellRef;

// Appends what is left of the range as up to four pieces that don't overlap: full-width strips
// above and below the cut, then the parts left and right of it within the cut's own rows. B2:D4
// less C3 gives B2:D2, B4:D4, B3 and D3. Each comparison also guards its - 1 or + 1, so a cut
// starting at row 0 never wraps around.
void subtract(const RangeRef& range, const RangeRef& hole, std::vector<RangeRef>& out) {
  const auto cut = RangeRef::intersection(range, hole);
  if (!cut) {
    out.push_back(range);
    return;
  }
  if (cut->start.row > range.start.row)
    out.push_back(RangeRef{range.start, CellRef{cut->start.row - 1, range.end.col}});
  if (cut->end.row < range.end.row)
    out.push_back(RangeRef{CellRef{cut->end.row + 1, range.start.col}, range.end});
  if (cut->start.col > range.start.col)
    out.push_back(RangeRef{CellRef{cut->start.row, range.start.col}, CellRef{cut->end.row, cut->start.col - 1}});
  if (cut->end.col < range.end.col)
    out.push_back(RangeRef{CellRef{cut->start.row, cut->end.col + 1}, CellRef{cut->end.row, range.end.col}});
}

// The distances are taken as signed 64-bit values because a move up or left is negative, which the
// unsigned row and column numbers can't hold.
std::string print_moved(quarn_formula::ast::Expr e, CellRef from, CellRef to) {
  return quarn_formula::printer::print(quarn_formula::adjust::shift_relative(
      std::move(e), std::int64_t{to.row} - from.row, std::int64_t{to.col} - from.col));
}

}  // namespace

std::string_view without_equals(std::string_view text) {
  while (text.starts_with('=')) text.remove_prefix(1);
  return text;
}

// The number format the parser picked tells a date or time from a plain number: text read without
// a format, or with one not listed here, gives none. The serial comes back as plain number text.
std::optional<std::string> typed_date_serial(std::string_view text, quarn_core::date::DateSystem ds) {
  const auto n = quarn_core::parse::parse_numeric(quarn_core::unicode::trim(text), ds);
  if (!n || !n->format) return std::nullopt;
  const std::string_view f = *n->format;
  namespace p = quarn_core::parse;
  const bool dated = f == p::kFmtTime || f == p::kFmtTimeSeconds || f == p::kFmtTimeAmPm ||
                     f == p::kFmtTimeSecondsAmPm || f == p::kFmtDuration || f == p::kFmtYearMonthDay ||
                     f == p::kFmtMonthDayYear || f == p::kFmtDayMonthNameYear || f == p::kFmtDayMonthName ||
                     f == p::kFmtMonthNameYear || f == p::kFmtDateTime;
  if (!dated) return std::nullopt;
  return quarn_core::numtext::plain_shortest(n->number);
}

// A formula that is moved comes back without its leading equals sign, while one returned early
// keeps its text exactly as given.
std::string formula_at(std::string_view text, CellRef from, CellRef to) {
  if (from == to) return std::string(text);
  auto e = quarn_formula::parser::parse_top(without_equals(text), false, false);
  if (!e) return std::string(text);
  return print_moved(std::move(*e), from, to);
}

std::string move_rule_formula(std::string_view text, std::uint32_t from_row, std::uint32_t from_col,
                              std::uint32_t to_row, std::uint32_t to_col) {
  const CellRef from{from_row, from_col};
  const CellRef to{to_row, to_col};
  if (from == to) return std::string(text);
  auto e = quarn_formula::parser::parse_top(without_equals(text), false, false);
  if (!e || !quarn_formula::adjust::has_relative_refs(*e)) return std::string(text);
  // The tree is copied here, not moved, because the unshifted form is printed below for the
  // comparison.
  std::string moved = print_moved(*e, from, to);
  // A move along a direction the references fix ($A1 moved down a column)
  // leaves the formula as it was: keep the text byte for byte.
  if (moved == quarn_formula::printer::print(*e)) return std::string(text);
  // The equals sign was stripped before parsing, so it is put back for texts that had one.
  return text.starts_with('=') ? "=" + moved : moved;
}

std::vector<RangeRef> subtract_range(const RangeRef& range, const RangeRef& cut) {
  std::vector<RangeRef> out;
  subtract(range, cut, out);
  return out;
}

// The smallest row and the smallest column are found separately, so the result may lie in none of
// the ranges: C1 and A3 together give A1.
CellRef rule_top_left(const Validation& rule) {
  if (rule.ranges.empty()) return CellRef{};
  CellRef tl = rule.ranges.front().start;
  for (const RangeRef& r : rule.ranges) {
    tl.row = std::min(tl.row, r.start.row);
    tl.col = std::min(tl.col, r.start.col);
  }
  return tl;
}

// Rules keep their order; one that loses all its cells is dropped, and one that no area touches is
// passed on as it was. Clearing A1:A2 from a rule on A1:A5 with the formula B1>0 leaves A3:A5 with
// B3>0, so every remaining cell is still tested against the same neighbour.
void remove_validation_cells(std::vector<Validation>& rules, std::span<const RangeRef> areas) {
  if (areas.empty()) return;
  std::vector<Validation> kept;
  kept.reserve(rules.size());
  for (Validation& rule : rules) {
    const bool touched = std::any_of(rule.ranges.begin(), rule.ranges.end(), [&](const RangeRef& r) {
      return std::any_of(areas.begin(), areas.end(),
                         [&](const RangeRef& a) { return RangeRef::intersection(r, a).has_value(); });
    });
    if (!touched) {
      kept.push_back(std::move(rule));
      continue;
    }
    // The old corner has to be read before the ranges are replaced, since the formulas are shifted
    // by the distance between the two.
    const CellRef before = rule_top_left(rule);
    std::vector<RangeRef> pieces = rule.ranges;
    // Each area is cut from the pieces the earlier ones left, so overlapping areas do no harm.
    for (const RangeRef& a : areas) {
      std::vector<RangeRef> next;
      next.reserve(pieces.size());
      for (const RangeRef& p : pieces) subtract(p, a, next);
      pieces = std::move(next);
    }
    rule.ranges = std::move(pieces);
    if (rule.ranges.empty()) continue;  // nothing left of it
    const CellRef after = rule_top_left(rule);
    if (after != before) {
      rule.f1 = move_rule_formula(rule.f1, before.row, before.col, after.row, after.col);
      if (rule.f2) *rule.f2 = move_rule_formula(*rule.f2, before.row, before.col, after.row, after.col);
    }
    kept.push_back(std::move(rule));
  }
  rules = std::move(kept);
}

// Visits the formula texts in place, so the callback may rewrite them. Rules of other kinds are
// left without a call, and the second operand is visited only when present.
void each_cf_formula(quarn_model::features::CfRule& rule, quarn_formula::ast::FnRef<void(std::string&)> each) {
  if (auto* cell_is = std::get_if<quarn_model::features::CfCellIs>(&rule.v)) {
    each(cell_is->a);
    if (cell_is->b) each(*cell_is->b);
  } else if (auto* expression = std::get_if<quarn_model::features::CfExpression>(&rule.v)) {
    each(expression->formula);
  }
}

void rebase_cf_formulas(quarn_model::features::CfRule& rule, std::uint32_t from_row, std::uint32_t from_col,
                        std::uint32_t to_row, std::uint32_t to_col) {
  each_cf_formula(rule, [&](std::string& text) { text = move_rule_formula(text, from_row, from_col, to_row, to_col); });
}

}  // namespace quarn_engine::rule_formulas
