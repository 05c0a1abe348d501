/*
 * Filters a list in two phases: every data row is judged against the unchanged workbook first, and
 * only then does one edit hide rows or write the copy. advanced_filter resolves the ranges,
 * header_names and read_criteria turn the criteria cells into Field or Computed conditions, and
 * row_passes combines them for each row. Field conditions compare the cell with a typed criterion,
 * whereas Computed ones evaluate a shifted formula. The verdicts are held by position, entry 0
 * being the row just below the header, and both output paths rely on that.
 */
#include "engine/cmd/whatif/advanced_filter.h"

#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "calc/recalc/evaluate.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/find.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::whatif::advanced_filter {

using quarn_core::RangeRef;
using quarn_core::Value;

namespace {

using quarn_core::CellRef;
using quarn_core::unicode::lower;
using quarn_core::unicode::trim;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The command's id, passed along with argument errors; it must equal the id in the command table.
constexpr std::string_view kFilter = "data.advancedFilter";
// Counts the header row too: 50 columns by 1,000,000 rows just fits, 51 columns don't.
constexpr std::uint64_t kMaxListCells = 50'000'000;
constexpr std::uint32_t kMaxCriteriaRows = 10'000;
constexpr std::uint32_t kMaxCriteriaCols = 1'024;

// The whole text matches the pattern: "*" any run, "?" one character, "~"
// makes the next character literal and is dropped at the very end.
bool wildcard(std::string_view text, std::string_view pattern) {
  return quarn_model::find::Wildcard(pattern, quarn_model::find::FinalTilde::Dropped).matches(text);
}

// List headers and criteria labels both pass through here, which lets read_criteria compare them
// with plain ==: " Region" and "REGION" both become "region".
std::string label_of(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  return lower(trim(display::cell_text(wb, sheet, row, col)));
}

// The tolerance scales with the criterion but never drops below 1e-12: against 1,000,000 a
// difference of 0.000001 is allowed, and 0.1 + 0.2 matches 0.3.
bool near(double v, double c) { return std::abs(v - c) <= std::max(std::abs(c), 1.0) * 1e-12; }

// A text criterion taken apart: its operator, the rest, the number the rest
// reads as (a date in the workbook's date system) and whether it holds
// wildcards.
struct TextCriterion {
  // Points into the criterion text, so that text must outlive this struct; the rest is a copy.
  std::string_view op;
  std::string rest_lower;
  std::optional<double> number;
  bool wild = false;
  bool empty_rest = true;
};

TextCriterion parse_text(std::string_view s, quarn_core::date::DateSystem ds) {
  TextCriterion t;
  std::string_view rest = s;
  // Two-character operators are tried first; otherwise ">=5" would split into ">" and "=5", which
  // isn't a number.
  if (s.size() >= 2 && (s.starts_with("<>") || s.starts_with(">=") || s.starts_with("<="))) {
    t.op = s.substr(0, 2);
    rest = s.substr(2);
  } else if (!s.empty() && (s[0] == '<' || s[0] == '=' || s[0] == '>')) {
    t.op = s.substr(0, 1);
    rest = s.substr(1);
  }
  t.empty_rest = rest.empty();
  // Only the number reading ignores surrounding blanks: ">= 5" compares with 5, but "= abc" keeps
  // its blank as part of the text to match.
  t.number = quarn_core::parse::parse_number_text_in(trim(rest), ds);
  t.rest_lower = lower(rest);
  t.wild = rest.find_first_of("*?") != std::string_view::npos;
  return t;
}

// `shown` gives the cell's shown text, asked for only where the rule
// needs it: formatting a number is most of the cost of a row.
template <class Shown>
bool text_holds(std::string_view criterion, const Value& v, const Shown& shown, quarn_core::date::DateSystem ds) {
  if (criterion.empty()) return true;
  const TextCriterion t = parse_text(criterion, ds);
  // A bare operator tests for blanks: "=" wants a cell that is empty or shows nothing, "<>" the
  // reverse, and a lone "<", ">", "<=" or ">=" holds for any cell.
  if (!t.op.empty() && t.empty_rest) {
    if (t.op == "=") return v.is_empty() || shown().empty();
    if (t.op == "<>") return !v.is_empty() && !shown().empty();
    return true;
  }
  // Without an operator, text matches by its beginning: "ab" accepts "Abc" through the added "*".
  // A criterion "5" accepts a number near 5, but also a text cell "50", as only number cells take
  // the numeric test.
  if (t.op.empty()) {
    if (v.is_empty()) return false;
    if (v.is_number() && t.number) return near(v.as_number(), *t.number);
    return wildcard(lower(shown()), t.rest_lower + "*");
  }
  bool numeric = false;
  // Stays empty when cell and criterion can't be ordered, as with text against ">5" or a number
  // against ">abc". The four ordering operators then fail.
  std::optional<int> order;  // -1 less, 0 equal, 1 greater
  std::string shown_lower;
  if (t.number) {
    numeric = true;
    if (v.is_number()) order = v.as_number() < *t.number ? -1 : v.as_number() > *t.number ? 1 : 0;
  } else if (!v.is_empty() && !v.is_number()) {
    shown_lower = lower(shown());
    const int c = shown_lower.compare(t.rest_lower);
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (t.op == "<") return order && *order < 0;
  if (t.op == ">") return order && *order > 0;
  if (t.op == "<=") return order && *order <= 0;
  if (t.op == ">=") return order && *order >= 0;
  // Fetches the text only for "=" and "<>" against a non-numeric criterion, and only if the
  // ordering step hasn't already done so.
  if (!numeric && shown_lower.empty()) shown_lower = lower(shown());
  // Unlike the form without an operator, this matches the whole text: "=ab" refuses "abc", "=a*"
  // accepts it. For "<>5" a text or empty cell has no order, counts as unequal and passes.
  const bool equal = numeric ? order && *order == 0
                             : (t.wild ? wildcard(shown_lower, t.rest_lower) : shown_lower == t.rest_lower);
  return t.op == "=" ? equal : !equal;
}

bool field_holds(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col, const Value& c) {
  const Value v = sheet.value(row, col);
  // The criterion's own type decides the test: the number 5 accepts number cells only, while the
  // text "5" goes through text_holds and can match text too.
  switch (c.kind()) {
    case Value::Kind::Empty:
      return true;
    case Value::Kind::Number:
      return v.is_number() && near(v.as_number(), c.as_number());
    case Value::Kind::Text: {
      return text_holds(c.as_text(), v, [&] { return display::cell_text(wb, sheet, row, col); }, wb.date_system);
    }
    case Value::Kind::Bool:
      return v.is_bool() && v.as_bool() == c.as_bool();
    case Value::Kind::Error:
      return v.is_error() && v.as_error() == c.as_error();
    case Value::Kind::Array:
      return false;
  }
  return false;
}

bool computed_holds(const Workbook& wb, std::size_t sheet, const Computed& c, std::int64_t down) {
  // Relative references move with the row: with data starting in row 2, =C2>$F$1 is tested for row
  // 5 as =C5>$F$1. It is still evaluated from the criteria cell's position.
  const quarn_formula::Expr moved = quarn_formula::adjust::shift_relative(c.expr, down, 0);
  Value v = quarn_calc::recalc::evaluate_expr(wb, sheet, c.row, c.col, moved);
  // An array result is judged by its first element, an empty array as an empty value.
  if (v.is_array()) {
    const auto data = v.as_array().data();
    v = data.empty() ? Value() : Value(data.front());
  }
  // A result that has no boolean reading rejects the row instead of raising an error.
  const auto b = v.to_bool();
  return b && *b;
}

// A list row's unique key: the shown texts, lower case, length-prefixed.
std::string unique_key(const Workbook& wb, const Sheet& sheet, const RangeRef& list, std::uint32_t row) {
  std::string key;
  // Leaving the loop after the last column, rather than testing c <= end, can't wrap past the
  // largest column number; it does need start.col not to exceed end.col.
  for (std::uint32_t c = list.start.col;; ++c) {
    const std::string t = lower(display::cell_text(wb, sheet, row, c));
    // Without the lengths, "ab","c" and "a","bc" would share the key "abc"; with them the keys are
    // "2:ab1:c" and "1:a2:bc".
    key += std::to_string(t.size());
    key += ':';
    key += t;
    if (c == list.end.col) break;
  }
  return key;
}

}  // namespace

std::vector<std::string> header_names(const Workbook& workbook, std::size_t sheet, const RangeRef& list) {
  std::vector<std::string> out;
  const Sheet* s = workbook.sheet(sheet);
  if (s == nullptr) return out;
  for (std::uint32_t c = list.start.col;; ++c) {
    // Blank headers are kept as empty strings, because a name's position here is the column offset
    // used by Field.
    out.push_back(label_of(workbook, *s, list.start.row, c));
    if (c == list.end.col) break;
  }
  return out;
}

Result<CriteriaRows> read_criteria(const Workbook& workbook, std::size_t sheet, const RangeRef& criteria,
                                   const std::vector<std::string>& headers) {
  CriteriaRows rows;
  const Sheet* s = workbook.sheet(sheet);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const std::uint32_t h = criteria.start.row;
  // `r > h` stops the loop if h + 1 wraps to 0. A range with only a header row yields no criteria
  // rows, which lets every list row pass.
  for (std::uint32_t r = h + 1; r <= criteria.end.row && r > h; ++r) {
    std::vector<Cond> conds;
    for (std::uint32_t c = criteria.start.col;; ++c) {
      const auto* cell = s->cell(r, c);
      const bool formula = cell != nullptr && cell->formula;
      Value v = s->value(r, c);
      // Blank cells add no condition, so a wholly blank criteria row ends up empty and matches
      // every list row. A formula counts even when its value is empty.
      if (formula || !v.is_empty()) {
        const std::string label = label_of(workbook, *s, h, c);
        std::optional<std::uint32_t> column;
        // A blank label never names a column, not even one with a blank header; among duplicate
        // headers the first wins.
        if (!label.empty())
          for (std::size_t k = 0; k < headers.size() && !column; ++k)
            if (headers[k] == label) column = static_cast<std::uint32_t>(k);
        // A label that names a column takes precedence: a formula below it is used through its
        // current value. Only under another or a blank label does a formula become a Computed
        // condition.
        if (column) {
          conds.emplace_back(Field{*column, std::move(v)});
        } else if (auto expr = formula ? cell->formula->expr(CellRef{r, c}) : std::nullopt) {
          conds.emplace_back(Computed{std::move(*expr), r, c});
        } else {
          return std::unexpected(
              EngineError::message("The criteria label `" + label + "` doesn't match a column of the list."));
        }
      }
      if (c == criteria.end.col) break;
    }
    rows.push_back(std::move(conds));
  }
  return rows;
}

bool row_passes(const Workbook& workbook, std::size_t list_sheet, const RangeRef& list,
                const CriteriaRows& criteria, std::size_t criteria_sheet, std::uint32_t row) {
  if (criteria.empty()) return true;
  const Sheet* s = workbook.sheet(list_sheet);
  if (s == nullptr) return false;
  // Signed 64-bit, so the subtraction can't wrap. With the header in row 4, row 5 gives 0 and row
  // 9 gives 4.
  const std::int64_t down = std::int64_t{row} - (std::int64_t{list.start.row} + 1);
  for (const auto& conds : criteria) {
    // Starts true so that a criteria row without conditions holds; the first failing condition
    // ends that row and the next one is tried.
    bool all = true;
    for (const Cond& cond : conds) {
      if (const auto* f = std::get_if<Field>(&cond))
        all = field_holds(workbook, *s, row, list.start.col + f->column, f->criterion);
      else
        all = computed_holds(workbook, criteria_sheet, std::get<Computed>(cond), down);
      if (!all) break;
    }
    if (all) return true;
  }
  return false;
}

Result<Json> advanced_filter(session::Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  cell_args::SheetRange list;
  if (const auto text = params::str_param(params, "range")) {
    auto r = cell_args::parse_range(wb, *text, kFilter);
    QUARN_TRY(r);
    list = *r;
  } else {
    list.sheet = cell_args::active_sheet(wb);
    const Sheet* s = wb.sheet(list.sheet);
    if (s == nullptr) return std::unexpected(EngineError::no_workbook());
    list.range = selection::current_region(*s, doc->selection.active.row, doc->selection.active.col);
  }
  std::optional<cell_args::SheetRange> criteria;
  // Text made only of blanks counts as no criteria at all, not as a bad range.
  if (const auto text = params::str_param(params, "criteria"); text && !trim(*text).empty()) {
    auto r = cell_args::parse_range(wb, *text, kFilter);
    QUARN_TRY(r);
    criteria = *r;
  }
  // Both size limits are checked before any cell of the ranges is read, which bounds the work
  // below.
  if (list.range.cell_count() > kMaxListCells) return std::unexpected(bad(kFilter, "the list range is too large"));
  if (criteria && (criteria->range.height() > kMaxCriteriaRows || criteria->range.width() > kMaxCriteriaCols))
    return std::unexpected(bad(kFilter, "the criteria range is too large"));
  const auto headers = header_names(wb, list.sheet, list.range);
  CriteriaRows rows;
  if (criteria) {
    auto read = read_criteria(wb, criteria->sheet, criteria->range, headers);
    QUARN_TRY(read);
    rows = std::move(*read);
  }
  const bool unique = params::bool_param(params, "unique").value_or(false);
  const Sheet* list_sheet = wb.sheet(list.sheet);
  if (list_sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const std::size_t criteria_sheet = criteria ? criteria->sheet : list.sheet;
  std::vector<bool> passes;
  passes.reserve(list.range.height() - 1);
  std::unordered_set<std::string> seen;
  std::uint64_t matched = 0;
  for (std::uint32_t r = list.range.start.row + 1; r <= list.range.end.row && r > list.range.start.row; ++r) {
    bool ok = row_passes(wb, list.sheet, list.range, rows, criteria_sheet, r);
    // The key is recorded only for rows that pass, so a rejected row can't shadow a later match;
    // of equal passing rows the first is kept.
    if (ok && unique) ok = seen.insert(unique_key(wb, *list_sheet, list.range, r)).second;
    passes.push_back(ok);
    matched += ok ? 1 : 0;
  }
  const std::uint32_t first_data = list.range.start.row + 1;

  if (const auto copy_to = params::str_param(params, "copyTo")) {
    auto target = cell_args::parse_range(wb, *copy_to, kFilter);
    QUARN_TRY(target);
    const CellRef t = target->range.start;
    // One header row plus the matches, in 64 bits so the bounds test can't wrap: a target in row
    // 10 with 3 matches gives n = 4 and ends in row 13.
    const std::uint64_t n = 1 + matched, w = list.range.width();
    if (t.row + n - 1 > quarn_core::addr::kLastRow || t.col + w - 1 > quarn_core::addr::kLastCol)
      return std::unexpected(bad(kFilter, "the extract range exceeds the worksheet"));
    const RangeRef block{t, CellRef{static_cast<std::uint32_t>(t.row + n - 1), static_cast<std::uint32_t>(t.col + w - 1)}};
    // Overlap matters only on the same sheet; elsewhere equal coordinates are different cells.
    if (target->sheet == list.sheet && RangeRef::intersection(block, list.range))
      return std::unexpected(EngineError::message("The extract range can't overlap the list range."));
    // The copy is gathered in full before the edit starts, so clearing the target can't affect
    // what is copied.
    std::vector<std::pair<CellRef, quarn_model::cell::Cell>> cells;
    const auto copy_row = [&](std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t j = 0; j < w; ++j) {
        const std::uint32_t c = list.range.start.col + j;
        // Takes the value and style but not the formula. Wholly empty cells are skipped, as the
        // target block is cleared beforehand.
        quarn_model::cell::Cell cell(list_sheet->value(from, c), list_sheet->style_id(from, c));
        if (!cell.is_empty()) cells.emplace_back(CellRef{to, t.col + j}, std::move(cell));
      }
    };
    std::uint32_t out_row = t.row;
    copy_row(list.range.start.row, out_row++);
    for (std::size_t i = 0; i < passes.size(); ++i)
      if (passes[i]) copy_row(first_data + static_cast<std::uint32_t>(i), out_row++);
    auto done = tx::edit_sheet(session, target->sheet, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
      (void)sheet.take_cells(block);
      // Writing follows the clearing of the block, so positions without a source cell end up blank
      // rather than keeping old content.
      for (auto& [pos, cell] : cells) sheet.set_cell(pos.row, pos.col, std::move(cell));
      ctx.touched_blocks.emplace_back(target->sheet, block);
      return {};
    });
    QUARN_TRY(done);
    return Json{{"matched", matched}, {"range", block.a1()}};
  }

  auto done = tx::edit_sheet(session, list.sheet, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
    // Passing rows are explicitly shown, which also brings back rows hidden by an earlier filter.
    // Verdicts yes, yes, no, no, yes make three updates: rows 0-1 shown, 2-3 hidden, 4 shown,
    // counted from first_data.
    auto& lines = sheet.rows;
    // One update per stretch of equal verdicts.
    for (std::size_t i = 0; i < passes.size();) {
      std::size_t j = i;
      while (j < passes.size() && passes[j] == passes[i]) ++j;
      const bool hide = !passes[i];
      lines.update(first_data + static_cast<std::uint32_t>(i), first_data + static_cast<std::uint32_t>(j - 1),
                   [hide](quarn_model::LineInfo& l) { l.hidden = hide; });
      i = j;
    }
    // Hiding rows alters no cell value, yet formulas such as SUBTOTAL can depend on row
    // visibility, so a full recalculation is requested.
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  // hiddenRows counts all data rows left out, including duplicates dropped by `unique` and rows
  // that were hidden already.
  return Json{{"matched", matched}, {"hiddenRows", passes.size() - matched}};
}

}  // namespace quarn_engine::cmd::whatif::advanced_filter
