/*
 * Works out how conditional formatting changes the look of one cell. CfCache::look gathers the
 * rules whose ranges hold the cell, sorts them by priority and runs each: a rule with a style is
 * tested and merged under what earlier rules set, while colour scales, data bars and icon sets
 * each fill a place of their own. Statistics, evaluations and parsed formulas are made on first
 * need and kept in the cache for later cells, so the workbook must not change while a cache serves
 * it. fold then lays the finished look over the cell's own style.
 */
#include "engine/base/cf.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>
#include <type_traits>
#include <variant>

#include "calc/recalc/evaluate.h"
#include "core/date.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/rule_formulas.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "model/features/cond_format.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cf {

namespace {

namespace features = quarn_model::features;
namespace unicode = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::date::DateSystem;
using quarn_model::sheet::Sheet;
using quarn_model::style::Color;
using quarn_model::style::PatternType;
using quarn_model::style::Underline;

constexpr std::uint64_t kMaxStatPositions = 2'000'000;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kDefaultBar{99, 142, 198};

// The text rules compare: an error's own text, else the value's text.
std::string value_text(const Value& v) {
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  auto t = v.to_text();
  return t ? std::move(*t) : std::string();
}

// An empty text gives true, so a cell holding "" counts as blank for the blank rules. The loop has
// no step of its own: decode moves i past each character.
bool only_white_space(std::string_view t) {
  for (std::size_t i = 0; i < t.size();)
    if (!unicode::is_white_space(unicode::decode(t, i))) return false;
  return true;
}

// A rule kind that reads statistics must be listed here. style_rule_matches uses the pointer
// without testing it for these kinds, and look runs apply_visual only when there are statistics.
bool needs_stats(const features::CfRule& rule) {
  return std::holds_alternative<features::CfDuplicate>(rule.v) || std::holds_alternative<features::CfUnique>(rule.v) ||
         std::holds_alternative<features::CfTop10>(rule.v) || std::holds_alternative<features::CfAboveAverage>(rule.v) ||
         std::holds_alternative<features::CfColorScale>(rule.v) || std::holds_alternative<features::CfDataBar>(rule.v) ||
         std::holds_alternative<features::CfIconSet>(rule.v);
}

RuleStats compute_stats(const Sheet& sheet, const features::CondFormat& cf) {
  RuleStats st;
  const bool texts = std::holds_alternative<features::CfDuplicate>(cf.rule.v) ||
                     std::holds_alternative<features::CfUnique>(cf.rule.v);
  const std::optional<RangeRef> used = sheet.used_range();
  if (used) {
    for (const RangeRef& range : cf.ranges) {
      // Cutting each range to the used range keeps a rule over whole columns from walking rows
      // that hold nothing.
      const std::optional<RangeRef> part = RangeRef::intersection(range, *used);
      if (!part) continue;
      std::uint64_t seen = 0;
      for (std::uint32_t r = part->start.row; r <= part->end.row && seen < kMaxStatPositions; ++r) {
        for (std::uint32_t c = part->start.col; c <= part->end.col && seen < kMaxStatPositions; ++c, ++seen) {
          const Value* v = sheet.value_ref(r, c);
          if (v != nullptr && !v->is_empty()) {
            // Texts are counted lower-cased, so "Ab" and "ab" are duplicates of each other.
            // style_rule_matches must look them up by the same form, which LowerText makes.
            if (texts)
              ++st.text_counts[unicode::lower(value_text(*v))];
            else if (v->is_number())
              st.sorted_numbers.push_back(v->as_number());
          }
          if (c == part->end.col) break;
        }
        if (r == part->end.row) break;
      }
    }
  }
  // The ascending order is relied on later: threshold takes the first and last number as the
  // extremes, and the top and bottom rules index by rank.
  std::sort(st.sorted_numbers.begin(), st.sorted_numbers.end());
  // With no numbers the divisor is 1, which makes the mean and the deviation 0 instead of dividing
  // zero by zero.
  const double n = st.sorted_numbers.empty() ? 1.0 : static_cast<double>(st.sorted_numbers.size());
  st.mean = std::accumulate(st.sorted_numbers.begin(), st.sorted_numbers.end(), 0.0) / n;
  double squares = 0;
  for (double x : st.sorted_numbers) squares += (x - st.mean) * (x - st.mean);
  // This is the deviation of the whole population, divided by n and not by n - 1: for 1 and 3 the
  // mean is 2, the squares add up to 2, and the deviation is 1.
  st.deviation = std::sqrt(squares / n);
  return st;
}

// The fallback serves twice: for an automatic colour, and for one that does not resolve against
// the theme.
Rgb resolve(const Color& c, const Workbook& wb, Rgb automatic) {
  if (c.is_auto()) return automatic;
  return c.resolve(wb.theme).value_or(automatic);
}

std::uint8_t channel(std::uint8_t a, std::uint8_t b, double t) {
  // Rounds to the nearest step: from 0 to 255 at t = 0.5 the value is 127.5, which becomes 128.
  const double v = std::round(a + (static_cast<double>(b) - a) * t);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

Rgb between(Rgb a, Rgb b, double t) {
  // A value beyond the outer stops takes the colour of the nearest end.
  t = std::clamp(t, 0.0, 1.0);
  return {channel(a.r, b.r, t), channel(a.g, b.g, t), channel(a.b, b.b, t)};
}

// A plain number from text, as written ("12.5", " -3 ").
double number_of_text(std::string_view t) {
  t = unicode::trim(t);
  // std::from_chars accepts neither a leading plus sign nor leading spaces, so both are removed
  // first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double x = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  // The number must take up the whole text: "12.5" gives 12.5, but "12.5 kg" gives 0, as does
  // empty text.
  return ec == std::errc() && end == t.data() + t.size() && !t.empty() ? x : 0.0;
}

double number_of(const Value& v) {
  if (v.is_number()) return v.as_number();
  if (v.is_text()) return number_of_text(v.as_text());
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (v.is_array()) {
    const Value first = v.scalar();
    // If the scalar of an array is still an array the result is 0, which keeps the recursion to
    // one level.
    return first.is_array() ? 0.0 : number_of(first);
  }
  return 0.0;
}

// Today as a serial of the workbook's date system.
double today_serial(DateSystem ds) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // 25,569 is the serial of 1970-01-01 in the 1900 date system, and the 1904 system counts 1,462
  // days fewer. One day after the epoch, 86,400,000 ms, thus gives 25,570 or 24,108.
  double serial = static_cast<double>(ms) / 86'400'000.0 + 25'569.0;
  if (ds == DateSystem::D1904) serial -= 1'462.0;
  return std::floor(serial);
}

bool in_period(std::string_view period, double v, DateSystem ds) {
  const double today = today_serial(ds);
  // The time of day is dropped, so a cell holding today at noon still equals today.
  const double d = std::floor(v);
  const auto now = quarn_core::date::datetime_from_serial(ds, today);
  const double weekday = now ? now->weekday : 0;
  const std::int64_t year = now ? now->year : 2026;
  const std::int64_t month = now ? now->month : 1;
  // The first day of the current week, the one whose weekday is 0. If today is serial 1000 with
  // weekday 3, s is 997: this week is 997 to 1003, last week 990 to 996 and next week 1004 to
  // 1010.
  const double s = today - weekday;
  if (period == "today") return d == today;
  if (period == "yesterday") return d == today - 1;
  if (period == "tomorrow") return d == today + 1;
  // Today is counted in: for today = 1000 the days 994 to 1000 pass, seven in all.
  if (period == "last7Days") return today - 7 < d && d <= today;
  if (period == "lastWeek") return s - 7 <= d && d < s;
  if (period == "thisWeek") return s <= d && d < s + 7;
  if (period == "nextWeek") return s + 7 <= d && d < s + 14;
  std::int64_t want_year = year, want_month = month;
  if (period == "lastMonth") {
    // January steps back to December of the year before: month 1 becomes 0, then 12, and the year
    // drops by one. The next month wraps the other way at 13.
    if (--want_month == 0) want_month = 12, --want_year;
  } else if (period == "nextMonth") {
    if (++want_month == 13) want_month = 1, ++want_year;
  } else if (period != "thisMonth") {
    // An unknown period matches nothing, while "thisMonth" passes through with the year and month
    // unchanged.
    return false;
  }
  const auto date = quarn_core::date::datetime_from_serial(ds, v);
  return date && date->year == want_year && date->month == want_month;
}

bool compare_as(features::CfOperator op, const Value& v, const Value& a, const Value& b) {
  using features::CfOperator;
  const auto c = quarn_core::value::compare(v, a);
  switch (op) {
    case CfOperator::Equal: return c == 0;
    case CfOperator::NotEqual: return c != 0;
    case CfOperator::Greater: return c > 0;
    case CfOperator::Less: return c < 0;
    case CfOperator::GreaterOrEqual: return c >= 0;
    case CfOperator::LessOrEqual: return c <= 0;
    case CfOperator::Between:
    case CfOperator::NotBetween: {
      // The bounds may come in either order and both count as inside: between 10 and 5 is read as
      // 5 to 10, so 5, 7 and 10 all match.
      const bool swap = quarn_core::value::compare(a, b) > 0;
      const Value& lo = swap ? b : a;
      const Value& hi = swap ? a : b;
      const bool inside = quarn_core::value::compare(v, lo) >= 0 && quarn_core::value::compare(v, hi) <= 0;
      return op == CfOperator::Between ? inside : !inside;
    }
  }
  return false;
}

// A matched rule's format laid under the look's: what an earlier rule set
// stays, the later one fills only what is still unset.
void merge_style(CfLook& look, const Style& style) {
  // The first matching style is taken whole, which also marks the look as having overrides.
  if (!look.style_overrides) {
    look.style_overrides = style;
    return;
  }
  Style& o = *look.style_overrides;
  // A field at its default (no pattern, automatic colour, no underline, the General format) counts
  // as unset and is open to later rules. Bold, italic and strike can only be added, so no rule can
  // switch off what another switched on.
  if (o.fill.pattern == PatternType::None) o.fill = style.fill;
  if (o.font.color.is_auto()) o.font.color = style.font.color;
  o.font.bold = o.font.bold || style.font.bold;
  o.font.italic = o.font.italic || style.font.italic;
  o.font.strike = o.font.strike || style.font.strike;
  if (o.font.underline == Underline::None) o.font.underline = style.font.underline;
  auto line = [](auto& mine, const auto& theirs) {
    // A border line is taken over as a whole, never its style from one rule and its other
    // properties from another.
    if (mine.style == quarn_model::style::BorderStyle::None) mine = theirs;
  };
  line(o.borders.left, style.borders.left);
  line(o.borders.right, style.borders.right);
  line(o.borders.top, style.borders.top);
  line(o.borders.bottom, style.borders.bottom);
  line(o.borders.diag_down, style.borders.diag_down);
  line(o.borders.diag_up, style.borders.diag_up);
  if (o.num_fmt.code() == "General") o.num_fmt = style.num_fmt;
}

// Whether merging the style into the look found so far would change
// nothing: what the rules before it set wins over it.
bool adds_nothing(const CfLook& look, const Style& style) {
  if (!look.style_overrides) return false;
  CfLook merged;
  // Trying the merge on a copy keeps this test in step with merge_style: a field added there is
  // covered here without a change.
  merged.style_overrides = look.style_overrides;
  merge_style(merged, style);
  return *merged.style_overrides == *look.style_overrides;
}

// The lower-cased text of the cell, made on first need (scales, bars and
// icons never ask for it).
class LowerText {
 public:
  // Only a reference is kept, so the value must outlive this object. In look both are locals, the
  // value declared first.
  explicit LowerText(const Value& v) : v_(v) {}
  const std::string& get() {
    if (!text_) text_ = unicode::lower(value_text(v_));
    return *text_;
  }

 private:
  const Value& v_;
  std::optional<std::string> text_;
};

}  // namespace

// A rule formula as a cell of its ranges evaluates it: parsed once, with
// every aggregate over fixed ranges folded into its value at the corner.
struct RuleFormulas {
  // One formula as prepared for one corner. The size is checked along with the address, because an
  // address alone does not say where the text ends.
  struct Entry {
    std::size_t size = 0;  // of the formula text, which the key points into
    std::optional<quarn_formula::ast::Expr> expr;  // none: evaluated as text
  };
  // By where the formula's text lies in the rule, which the unchanged
  // workbook keeps in place while the cache serves it; and by corner.
  std::unordered_map<const char*, std::vector<std::pair<quarn_core::CellRef, Entry>>> by_text;
};

namespace {

// Aggregates whose value in any cell of a rule's ranges is their value at
// the corner when nothing under them moves with the cell: no relative
// reference, no name, no table reference, no other function.
bool fixed_aggregate(std::string_view name) {
  // A function belongs here only if its result depends on its arguments alone and not on the cell
  // it is evaluated in. ROW, which without arguments gives the cell's own row, would be wrong.
  static constexpr std::string_view kNames[] = {
      "SUM",     "SUMIF",    "SUMIFS",  "SUMPRODUCT", "COUNT",   "COUNTA",  "COUNTBLANK", "COUNTIF",
      "COUNTIFS", "AVERAGE", "AVERAGEIF", "AVERAGEIFS", "MIN",    "MAX",     "MINIFS",     "MAXIFS",
      "PRODUCT", "MEDIAN",   "STDEV",   "STDEV.S",    "STDEV.P", "STDEVP",  "VAR",        "VAR.S",
      "VAR.P",   "VARP",     "LARGE",   "SMALL"};
  return std::ranges::any_of(kNames, [&](std::string_view n) { return unicode::eq_ignore_ascii_case(n, name); });
}

// The call and everything inside it must be fixed. SUM($A$1:$A$9) folds, but SUM(A1:A9) has
// relative references, and SUMPRODUCT(ROW()) holds a function outside the list.
bool foldable(const quarn_formula::ast::Expr& e) {
  using K = quarn_formula::ast::Expr::Kind;
  if (!e.is(K::Call) || !fixed_aggregate(e.fn_name())) return false;
  bool fixed = true;
  e.walk([&](const quarn_formula::ast::Expr& x) {
    // Once false the answer must stay false. Without this return, an absolute reference visited
    // later would set it back to true.
    if (!fixed) return;
    if (x.is(K::Name) || x.is(K::Struct) || x.is(K::Apply) || (x.is(K::Call) && !fixed_aggregate(x.fn_name())))
      fixed = false;
    else if (x.is(K::Ref))
      fixed = !quarn_formula::adjust::has_relative_refs(x);
  });
  return fixed;
}

// The parsed and folded formula of a rule with its corner; none when the
// text does not parse as it stands (it is then evaluated as text, which
// says why).
std::optional<quarn_formula::ast::Expr> rule_formula(quarn_calc::recalc::Evaluations& evaluations, std::size_t sheet,
                                                     quarn_core::CellRef corner, std::string_view text) {
  // Leading "=" signs are dropped when the formula moves and one when it is
  // evaluated in place: a text with two is left to those.
  if (text.starts_with("==")) return std::nullopt;
  auto parsed = quarn_formula::parser::parse_top(rule_formulas::without_equals(text), false, false);
  if (!parsed) return std::nullopt;
  return std::move(*parsed).map([&](quarn_formula::ast::Expr x) {
    if (!foldable(x)) return x;
    const Value v = evaluations.evaluate_expr(sheet, corner.row, corner.col, x);
    // Only a number replaces the call; an error or other result leaves it as written. If the
    // average is 5, A1>AVERAGE($A$1:$A$9) becomes A1>5, and the later cells of the rule do not
    // compute the average again.
    return v.is_number() ? quarn_formula::ast::Expr::number(v.as_number()) : x;
  });
}

// Everything one look needs about the cell and its rule.
struct Probe {
  // Lives for one rule of one look. The references lead to locals of look and to objects the cache
  // holds, so a probe must not be kept beyond that.
  const Workbook& wb;
  std::size_t sheet;
  std::uint32_t row, col;
  std::uint32_t corner_row, corner_col;
  const Value& v;
  LowerText& lower_text;
  quarn_calc::recalc::Evaluations& evaluations;
  RuleFormulas& formulas;
};

// The rule's formula as it stands for the cell, made at the rule's first
// cell; null for one evaluated as text.
const quarn_formula::ast::Expr* formula_of(const Probe& p, std::string_view formula) {
  const quarn_core::CellRef corner{p.corner_row, p.corner_col};
  auto& kept = p.formulas.by_text[formula.data()];
  for (auto& [at, entry] : kept)
    if (at == corner && entry.size == formula.size()) return entry.expr ? &*entry.expr : nullptr;
  // A formula that did not parse is kept too, with no expression, so parsing is not tried again
  // for each cell.
  kept.emplace_back(corner, RuleFormulas::Entry{formula.size(), rule_formula(p.evaluations, p.sheet, corner, formula)});
  // The pointer leads into a vector that a later call may grow, so use it before asking for
  // another formula.
  return kept.back().second.expr ? &*kept.back().second.expr : nullptr;
}

Value evaluate_moved(const Probe& p, std::string_view formula) {
  const quarn_formula::ast::Expr* expr = formula_of(p, formula);
  if (!expr)
    return p.evaluations.evaluate(p.sheet, p.row, p.col, relative(formula, p.corner_row, p.corner_col, p.row, p.col));
  const std::int64_t drow = std::int64_t{p.row} - p.corner_row, dcol = std::int64_t{p.col} - p.corner_col;
  // At the corner the formula already stands right and needs no shifted copy. Elsewhere relative
  // references move by the distance: with corner B2, the cell B5 turns B2>$D$1 into B5>$D$1.
  if (drow == 0 && dcol == 0) return p.evaluations.evaluate_expr(p.sheet, p.row, p.col, *expr);
  return p.evaluations.evaluate_expr(p.sheet, p.row, p.col, quarn_formula::adjust::shift_relative(*expr, drow, dcol));
}

// The statistics may be null only for rule kinds that needs_stats does not name.
bool style_rule_matches(const Probe& p, const features::CfRule& rule, const RuleStats* st) {
  const Value& v = p.v;
  auto text = [&]() -> const std::string& { return p.lower_text.get(); };
  return std::visit(
      [&](const auto& r) -> bool {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, features::CfCellIs>) {
          // A cell with an error matches no comparison, not even "not equal".
          if (v.is_error()) return false;
          const Value a = evaluate_moved(p, r.a);
          // With a single operand b is an empty value, which compare_as reads only for the two
          // between operators.
          const Value b = r.b ? evaluate_moved(p, *r.b) : Value();
          return compare_as(r.op, v, a, b);
        } else if constexpr (std::is_same_v<R, features::CfExpression>) {
          // A result with no truth value counts as no match.
          auto b = evaluate_moved(p, r.formula).to_bool();
          return b && *b;
        } else if constexpr (std::is_same_v<R, features::CfContainsText>) {
          return !v.is_error() && text().find(unicode::lower(r.text)) != std::string::npos;
        } else if constexpr (std::is_same_v<R, features::CfNotContainsText>) {
          // The exact opposite of the "contains" test, so a cell with an error matches here.
          return v.is_error() || text().find(unicode::lower(r.text)) == std::string::npos;
        } else if constexpr (std::is_same_v<R, features::CfBeginsWith>) {
          return !v.is_error() && text().starts_with(unicode::lower(r.text));
        } else if constexpr (std::is_same_v<R, features::CfEndsWith>) {
          return !v.is_error() && text().ends_with(unicode::lower(r.text));
        } else if constexpr (std::is_same_v<R, features::CfBlanks>) {
          return v.is_empty() || only_white_space(text());
        } else if constexpr (std::is_same_v<R, features::CfNoBlanks>) {
          return !v.is_empty() && !only_white_space(text());
        } else if constexpr (std::is_same_v<R, features::CfErrors>) {
          return v.is_error();
        } else if constexpr (std::is_same_v<R, features::CfNoErrors>) {
          return !v.is_error();
        } else if constexpr (std::is_same_v<R, features::CfDuplicate> || std::is_same_v<R, features::CfUnique>) {
          if (v.is_empty()) return false;
          const auto it = st->text_counts.find(text());
          // A text that was not counted is neither duplicate nor unique.
          if (it == st->text_counts.end()) return false;
          return std::is_same_v<R, features::CfDuplicate> ? it->second > 1 : it->second == 1;
        } else if constexpr (std::is_same_v<R, features::CfTop10>) {
          const auto& nums = st->sorted_numbers;
          if (!v.is_number() || nums.empty()) return false;
          const std::uint64_t n = nums.size();
          std::uint64_t k = r.rank;
          // The share is rounded down but is at least one: 10 percent of 25 numbers gives 2, and
          // 10 percent of 5 gives 1.
          if (r.percent) k = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(r.rank) * n / 100);
          k = std::clamp<std::uint64_t>(k, 1, n);
          // Compares with the number at rank k, so ties at the limit all match. For 1, 3, 5, 5, 9
          // and k = 2 the limit from the top is nums[3] = 5, and three cells pass.
          return r.bottom ? v.as_number() <= nums[k - 1] : v.as_number() >= nums[n - k];
        } else if constexpr (std::is_same_v<R, features::CfAboveAverage>) {
          if (!v.is_number()) return false;
          // With std_dev 0 the limit is the mean itself. For mean 10, deviation 2 and std_dev 1
          // the limit is 12 for an "above" rule and 8 for a "below" one.
          const double limit = st->mean + r.std_dev * (r.below ? -st->deviation : st->deviation);
          const double x = v.as_number();
          if (r.equal && x == limit) return true;
          return r.below ? x < limit : x > limit;
        } else if constexpr (std::is_same_v<R, features::CfTimePeriod>) {
          return v.is_number() && in_period(r.period, v.as_number(), p.wb.date_system);
        } else {
          return false;
        }
      },
      rule.v);
}

// Colour scales, data bars and icon sets; true when the rule applied.
bool apply_visual(const Probe& p, const features::CfRule& rule, const RuleStats& st, CfLook& look) {
  if (!p.v.is_number()) return false;
  const double v = p.v.as_number();
  auto th = [&](const CfValueKind& k) { return threshold(p.wb, p.sheet, p.row, p.col, st, k); };
  if (const auto* scale = std::get_if<features::CfColorScale>(&rule.v)) {
    // Rules come in priority order, so the first scale holds its place and later ones change
    // nothing. Bars and icons below do the same, each with its own place, so one cell can show all
    // three.
    if (look.scale_color) return true;
    std::vector<std::pair<double, Rgb>> stops;
    for (const auto& [kind, color] : scale->stops) stops.emplace_back(th(kind), resolve(color, p.wb, kWhite));
    if (stops.size() == 2) {
      const auto [p0, c0] = stops[0];
      const auto [p1, c1] = stops[1];
      // Stops at 0 and 10 put the value 2.5 a quarter of the way to the second colour. When the
      // stops coincide or are reversed the first colour is used, which avoids dividing by zero.
      look.scale_color = between(c0, c1, p0 < p1 ? (v - p0) / (p1 - p0) : 0.0);
    } else if (stops.size() == 3) {
      const auto [p0, c0] = stops[0];
      const auto [p1, c1] = stops[1];
      const auto [p2, c2] = stops[2];
      // The middle stop belongs to the lower half. With stops at 0, 50 and 100, the value 75 lies
      // halfway between the second and third colours.
      if (v <= p1)
        look.scale_color = between(c0, c1, p1 > p0 ? (v - p0) / (p1 - p0) : 0.0);
      else
        look.scale_color = between(c1, c2, p2 > p1 ? (v - p1) / (p2 - p1) : 1.0);
    } else {
      look.scale_color = kWhite;
    }
    return true;
  }
  if (const auto* bar = std::get_if<features::CfDataBar>(&rule.v)) {
    if (look.bar) return true;
    const double lo = th(bar->min);
    const double hi = th(bar->max);
    // The bar starts at zero or at a lower minimum, never above zero. With limits 20 and 100, the
    // value 60 therefore has the share 60 / 100 = 0.6 and not 0.5.
    const double base = std::min(lo, 0.0);
    const double share = hi <= base ? 1.0 : std::clamp((v - base) / (hi - base), 0.0, 1.0);
    // Any share above zero gets more than a tenth of the length so that it can be seen: 0.6
    // becomes 0.64. A share of zero draws no length at all.
    look.bar = DataBar{share > 0 ? static_cast<float>(0.9 * share + 0.1) : 0.0f, resolve(bar->color, p.wb, kDefaultBar),
                       bar->gradient};
    if (!bar->show_value) look.hide_value = true;
    return true;
  }
  if (const auto* icons = std::get_if<features::CfIconSet>(&rule.v)) {
    const std::uint32_t n = features::icon_count(icons->set);
    std::vector<CfValueKind> limits;
    // The position in `thresholds` of limits[0]; none for the defaults.
    std::optional<std::size_t> first;
    // A set of n icons needs n - 1 limits. A list of n also holds one for the lowest icon, which
    // is skipped because that icon is what remains when no limit is passed. A list of any other
    // length gives way to the set's defaults.
    if (icons->thresholds.size() == n) {
      limits.assign(icons->thresholds.begin() + 1, icons->thresholds.end());
      first = 1;
    } else if (icons->thresholds.size() + 1 == n) {
      limits = icons->thresholds;
      first = 0;
    } else {
      limits = features::default_icon_thresholds(icons->set);
      if (!limits.empty()) limits.erase(limits.begin());
    }
    std::int64_t c = 0;
    for (std::size_t j = 0; j < limits.size(); ++j) {
      const double limit = th(limits[j]);
      // The icon's position is the number of limits passed. With limits 33 and 67 the value 50
      // passes one and gets the middle of three icons. The offset `first` leads back to the rule's
      // own list, which says whether equality is enough.
      c += first && icons->passes_only_above(*first + j) ? limit < v : limit <= v;
    }
    // Reversing mirrors the position: with three icons, 2 becomes 0 and 1 stays 1.
    if (icons->reverse) c = std::max<std::int64_t>(static_cast<std::int64_t>(n) - 1 - c, 0);
    if (!look.icon) {
      look.icon.emplace(icons->set, static_cast<std::uint32_t>(std::min<std::int64_t>(c, n - 1)));
      if (!icons->show_value) look.hide_value = true;
    }
    return true;
  }
  return false;
}

}  // namespace

std::optional<CfLook> CfCache::look(const Workbook& wb, std::size_t sheet_index, std::uint32_t row, std::uint32_t col) {
  const Sheet* sheet = wb.sheet(sheet_index);
  if (sheet == nullptr || sheet->cond_formats.empty()) return std::nullopt;
  const quarn_core::CellRef at{row, col};
  std::vector<std::size_t> rules;
  for (std::size_t i = 0; i < sheet->cond_formats.size(); ++i)
    if (std::ranges::any_of(sheet->cond_formats[i].ranges, [&](const RangeRef& r) { return r.contains(at); }))
      rules.push_back(i);
  if (rules.empty()) return std::nullopt;
  // The smallest priority number goes first, and the stable sort keeps rules of equal priority in
  // the sheet's order.
  std::stable_sort(rules.begin(), rules.end(), [&](std::size_t a, std::size_t b) {
    return sheet->cond_formats[a].priority < sheet->cond_formats[b].priority;
  });

  const Value v = sheet->value(row, col);
  LowerText lower_text(v);
  CfLook look;
  bool contributed = false;
  for (std::size_t i : rules) {
    const features::CondFormat& cf = sheet->cond_formats[i];
    // The corner is the smallest row and the smallest column over all ranges, and may lie in none
    // of them: B5:B9 with D2:D4 gives B2. Relative references in the rule are read from there.
    std::uint32_t corner_row = UINT32_MAX, corner_col = UINT32_MAX;
    for (const RangeRef& r : cf.ranges) {
      corner_row = std::min(corner_row, r.start.row);
      corner_col = std::min(corner_col, r.start.col);
    }
    const RuleStats* st = nullptr;
    if (needs_stats(cf.rule)) {
      // The key is the rule's index without its sheet, so one cache serves the rules of one sheet.
      auto it = stats_.find(i);
      if (it == stats_.end()) it = stats_.emplace(i, compute_stats(*sheet, cf)).first;
      st = &it->second;
    }
    if (!evaluations_) evaluations_ = std::make_shared<quarn_calc::recalc::Evaluations>(wb);
    if (!formulas_) formulas_ = std::make_shared<RuleFormulas>();
    const Probe probe{wb, sheet_index, row, col, corner_row, corner_col, v, lower_text, *evaluations_, *formulas_};
    if (const Style* style = cf.rule.style()) {
      // A rule that could add nothing to the look and stops no rule after
      // it leaves the look as it is whether it matches or not: it is not
      // tested (many rules of one look over one range cost one test each
      // only until the look is complete).
      if (!cf.stop_if_true && adds_nothing(look, *style)) continue;
      if (!style_rule_matches(probe, cf.rule, st)) continue;
      merge_style(look, *style);
      contributed = true;
      // Only a rule that matched gets here. It ends the search for all rules after it, scales,
      // bars and icons included.
      if (cf.stop_if_true) break;
    } else if (st != nullptr && apply_visual(probe, cf.rule, *st, look)) {
      contributed = true;
    }
  }
  if (!contributed) return std::nullopt;
  return look;
}

std::string relative(std::string_view formula, std::uint32_t corner_row, std::uint32_t corner_col, std::uint32_t row,
                     std::uint32_t col) {
  return rule_formulas::formula_at(formula, {corner_row, corner_col}, {row, col});
}

double threshold(const Workbook& wb, std::size_t sheet, std::uint32_t row, std::uint32_t col, const RuleStats& st,
                 const CfValueKind& kind) {
  const auto& nums = st.sorted_numbers;
  const double lo = nums.empty() ? 0.0 : nums.front();
  const double hi = nums.empty() ? 0.0 : nums.back();
  switch (kind.kind()) {
    case CfValueKind::Kind::Min: return lo;
    case CfValueKind::Kind::Max: return hi;
    case CfValueKind::Kind::Number: return kind.value();
    // A point between the extremes, however the numbers are spread: for 20 to 120, 50 percent is
    // 70.
    case CfValueKind::Kind::Percent: return lo + (hi - lo) * kind.value() / 100.0;
    case CfValueKind::Kind::Percentile: {
      // Must come before the next line, where the size less one would wrap around for an empty
      // list.
      if (nums.empty()) return 0.0;
      const double f = std::clamp(kind.value() / 100.0, 0.0, 1.0) * static_cast<double>(nums.size() - 1);
      const auto i = static_cast<std::size_t>(std::floor(f));
      const auto j = static_cast<std::size_t>(std::ceil(f));
      // Interpolates between the neighbours of a fractional rank: for 10, 20, 30, 40 at 50, f is
      // 1.5 and the result is 20 + 0.5 * 10 = 25. At a whole rank i equals j and the number itself
      // is returned.
      return nums[i] + (f - static_cast<double>(i)) * (nums[j] - nums[i]);
    }
    case CfValueKind::Kind::Formula:
      return number_of(quarn_calc::recalc::evaluate(wb, sheet, row, col, kind.formula_text()));
  }
  return 0.0;
}

// Here the look wins over the cell's style, whereas in merge_style what is already set wins.
// Fields the look left at their default keep the cell's own value, so a rule cannot take away the
// cell's bold or fill.
Style fold(Style style, const CfLook& look) {
  if (!look.style_overrides) return style;
  const Style& o = *look.style_overrides;
  if (o.fill.pattern != PatternType::None) style.fill = o.fill;
  if (!o.font.color.is_auto()) style.font.color = o.font.color;
  style.font.bold = style.font.bold || o.font.bold;
  style.font.italic = style.font.italic || o.font.italic;
  style.font.strike = style.font.strike || o.font.strike;
  if (o.font.underline != Underline::None) style.font.underline = o.font.underline;
  if (o.num_fmt.code() != "General") style.num_fmt = o.num_fmt;
  auto side = [](auto& mine, const auto& theirs) {
    if (theirs.style != quarn_model::style::BorderStyle::None) mine = theirs;
  };
  side(style.borders.left, o.borders.left);
  side(style.borders.right, o.borders.right);
  side(style.borders.top, o.borders.top);
  side(style.borders.bottom, o.borders.bottom);
  return style;
}

}  // namespace quarn_engine::cf
