/*
 * Turns conditional format and validation elements into model records. read_cf takes one
 * conditionalFormatting element, measures its ranges once against the sheet's used range, builds a
 * rule variant per cfRule and appends it to sheet.cond_formats, so the sheet's cells must be in
 * place first. It draws styles and the palette from the import context and leaves warnings and
 * extension ids there. read_validation touches neither context nor sheet: it returns one record
 * for the caller to store. Both paths share cf_op for operators and pass formulas through
 * fmla::from_file.
 */
#include "xlsx/ooxml/sheet_read/rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/saturate.h"
#include "core/unicode.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/parts/styles.h"

namespace quarn_xlsx::sheet_read::rules {

namespace uc = quarn_core::unicode;
namespace sat = quarn_core::saturate;
using namespace quarn_model::features;  // NOLINT: the eighteen rule kinds
using quarn_core::RangeRef;
using quarn_model::style::Style;

namespace {

// An attribute that gives no boolean is neither true nor false to this pair, so a caller picks the
// helper whose miss yields the default it wants: is_true for flags that default to off, !is_false
// for those that default to on.
bool is_true(const xml::El& el, std::string_view key) { return el.attr_bool(key).value_or(false); }
bool is_false(const xml::El& el, std::string_view key) { return el.attr_bool(key) == std::optional<bool>(false); }

// A finite decimal number of a trimmed text, sign allowed.
std::optional<double> finite(std::string_view text) { return xml::parse_f64(text); }

// The cells of the ranges a rule is evaluated over: those within the
// sheet's used range (rules are evaluated there only, so a whole column
// costs what the sheet's rows cost), and at least one.
std::uint64_t cells_of(const std::vector<RangeRef>& ranges, const std::optional<RangeRef>& used) {
  std::uint64_t n = 0;
  for (const RangeRef& range : ranges) {
    const std::optional<RangeRef> r = used ? RangeRef::intersection(range, *used) : std::nullopt;
    if (!r) continue;
    // Range ends are inclusive, hence the + 1 on both sides: rows 0 to 9 by columns 0 to 1 give 10
    // * 2 = 20. The casts widen before subtracting, and the sum saturates instead of wrapping.
    // Cells covered by two of the ranges count twice.
    n = sat::sat_add(n, sat::sat_mul(static_cast<std::uint64_t>(r->end.row) - r->start.row + 1,
                                     static_cast<std::uint64_t>(r->end.col) - r->start.col + 1));
  }
  // The floor of one keeps a rule that lies wholly outside the used range from weighing nothing,
  // so read_cf's limit also bounds the number of such rules.
  return std::max<std::uint64_t>(n, 1);
}

// The 2010 extension id of a rule: `extLst` > first `ext` holding elements > `id`.
std::optional<std::string> extension_id(const xml::El& rule) {
  const xml::El* list = rule.child("extLst");
  if (!list) return std::nullopt;
  for (const xml::El& ext : list->kids("ext")) {
    if (ext.children.empty()) continue;
    const xml::El* id = ext.child("id");
    // The first ext with children decides: if it has no id, later ext elements are not tried.
    if (!id) return std::nullopt;
    const std::string_view t = uc::trim(id->text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

// The text of a validation formula element: its own text, or that of its
// first `f` child in the extension form; trimmed.
std::string formula_text(const xml::El* el) {
  if (!el) return {};
  // Any child element marks the extension form, so an element with children but no f reads as
  // empty, whatever text of its own it has.
  if (!el->children.empty()) {
    const xml::El* f = el->child("f");
    return f ? std::string(uc::trim(f->text)) : std::string();
  }
  return std::string(uc::trim(el->text));
}

}  // namespace

// Also reads the operator of validations. A missing or unknown operator means Between.
CfOperator cf_op(std::optional<std::string_view> text) {
  if (!text) return CfOperator::Between;
  const std::string_view t = *text;
  if (t == "notBetween") return CfOperator::NotBetween;
  if (t == "equal") return CfOperator::Equal;
  if (t == "notEqual") return CfOperator::NotEqual;
  if (t == "greaterThan") return CfOperator::Greater;
  if (t == "lessThan") return CfOperator::Less;
  if (t == "greaterThanOrEqual") return CfOperator::GreaterOrEqual;
  if (t == "lessThanOrEqual") return CfOperator::LessOrEqual;
  return CfOperator::Between;
}

// The val attribute wins even when it is empty; the f child is read only when val is absent.
// from_f is declared at function level because val may be a view into it until the return.
CfValueKind cfvo(const xml::El& el) {
  std::string_view val = el.attr("val").value_or("");
  std::string from_f;
  if (!el.attr("val")) {
    if (const xml::El* f = el.child("f")) {
      from_f = f->text;
      val = from_f;
    }
  }
  const std::string_view type = el.attr("type").value_or("num");
  // The bounds are settled before any number is parsed, since they need no val.
  if (type == "min" || type == "autoMin") return CfValueKind::min();
  if (type == "max" || type == "autoMax") return CfValueKind::max();
  if (type == "formula") return CfValueKind::formula(fmla::from_file(val));
  auto x = finite(val);
  // Text that is no finite number becomes a formula for all remaining types: percent with val "50"
  // gives percent(50), while percent with val "$A$1" gives a formula.
  if (!x) return CfValueKind::formula(fmla::from_file(val));
  if (type == "percent") return CfValueKind::percent(*x);
  if (type == "percentile") return CfValueKind::percentile(*x);
  return CfValueKind::number(*x);
}

// Keeps document order, which read_cf relies on to match entries with colors and flag bits by
// position.
std::vector<CfValueKind> cfvos(const xml::El& el) {
  std::vector<CfValueKind> out;
  for (const xml::El& c : el.kids("cfvo")) out.push_back(cfvo(c));
  return out;
}

// Each cfRule ends in one of three ways: appended, skipped for lack of its body element, or
// dropped with a warning. The ranges and their cell count are shared by all rules of the element.
void read_cf(read::ImportContext& ctx, const xml::El& el, Sheet& sheet) {
  const std::vector<RangeRef> ranges = parse_sqref(el.attr("sqref"));
  if (ranges.empty()) return;
  // The sheet's cells are read before its rules.
  const std::uint64_t cells = cells_of(ranges, sheet.used_range());
  for (const xml::El& rule : el.kids("cfRule")) {
    Style style;
    // A missing dxfId, or one past the end of the style list, leaves the default style rather than
    // rejecting the rule.
    if (auto id = rule.attr_u32("dxfId"); id && *id < ctx.dxf_styles.size()) style = ctx.dxf_styles[*id];
    std::vector<std::string> formulas;
    for (const xml::El& f : rule.kids("formula")) formulas.push_back(fmla::from_file(uc::trim(f.text)));
    // Both text and style are moved from in the branches below; as a rule takes just one branch,
    // neither is used after its move.
    std::string text(rule.attr("text").value_or(""));
    auto first = [&] { return formulas.empty() ? std::string() : formulas[0]; };

    const std::string_view type = rule.attr("type").value_or("");
    CfRule r;
    if (type == "cellIs") {
      CfCellIs k{cf_op(rule.attr("operator")), first(), std::nullopt, std::move(style)};
      if (formulas.size() >= 2) k.b = formulas[1];
      r.v = std::move(k);
    } else if (type == "expression") {
      r.v = CfExpression{first(), std::move(style)};
    } else if (type == "containsText") {
      r.v = CfContainsText{std::move(text), std::move(style)};
    } else if (type == "notContainsText") {
      r.v = CfNotContainsText{std::move(text), std::move(style)};
    } else if (type == "beginsWith") {
      r.v = CfBeginsWith{std::move(text), std::move(style)};
    } else if (type == "endsWith") {
      r.v = CfEndsWith{std::move(text), std::move(style)};
    } else if (type == "containsBlanks") {
      r.v = CfBlanks{std::move(style)};
    } else if (type == "notContainsBlanks") {
      r.v = CfNoBlanks{std::move(style)};
    } else if (type == "containsErrors") {
      r.v = CfErrors{std::move(style)};
    } else if (type == "notContainsErrors") {
      r.v = CfNoErrors{std::move(style)};
    } else if (type == "duplicateValues") {
      r.v = CfDuplicate{std::move(style)};
    } else if (type == "uniqueValues") {
      r.v = CfUnique{std::move(style)};
    } else if (type == "top10") {
      r.v = CfTop10{is_true(rule, "bottom"), is_true(rule, "percent"), rule.attr_u32("rank").value_or(10),
                    std::move(style)};
    } else if (type == "aboveAverage") {
      // The first flag is set only by an explicit false, so a missing aboveAverage attribute
      // leaves it off. stdDev is capped at 3 before the narrowing cast; a 300 cast directly to
      // eight bits would turn into 44.
      r.v = CfAboveAverage{is_false(rule, "aboveAverage"), is_true(rule, "equalAverage"),
                           static_cast<std::uint8_t>(std::min<std::uint32_t>(rule.attr_u32("stdDev").value_or(0), 3)),
                           std::move(style)};
    } else if (type == "timePeriod") {
      r.v = CfTimePeriod{std::string(rule.attr("timePeriod").value_or("today")), std::move(style)};
    } else if (type == "colorScale") {
      const xml::El* scale = rule.child("colorScale");
      if (!scale) continue;
      CfColorScale k;
      const auto kinds = cfvos(*scale);
      std::size_t i = 0;
      for (const xml::El& c : scale->kids("color")) {
        // Stops pair the nth cfvo with the nth color and end at the shorter list: three cfvo and
        // two colors give two stops.
        if (i >= kinds.size()) break;
        k.stops.emplace_back(kinds[i++], styles::read_color(c, ctx.palette));
      }
      r.v = std::move(k);
    } else if (type == "dataBar") {
      const xml::El* bar = rule.child("dataBar");
      if (!bar) continue;
      CfDataBar k;
      const auto kinds = cfvos(*bar);
      // A missing first or second cfvo falls back to the lowest or highest value, so a bar has
      // both ends.
      k.min = kinds.size() >= 1 ? kinds[0] : CfValueKind::min();
      k.max = kinds.size() >= 2 ? kinds[1] : CfValueKind::max();
      if (const xml::El* c = bar->child("color")) k.color = styles::read_color(*c, ctx.palette);
      k.gradient = true;
      k.show_value = !is_false(*bar, "showValue");
      r.v = std::move(k);
    } else if (type == "iconSet") {
      const xml::El* set = rule.child("iconSet");
      if (!set) continue;
      CfIconSet k;
      k.set = std::string(set->attr("iconSet").value_or("3TrafficLights1"));
      k.thresholds = cfvos(*set);
      std::uint32_t i = 0;
      for (const xml::El& c : set->kids("cfvo")) {
        // Bit i belongs to thresholds[i], as both walk the same cfvo elements: gte false on the
        // third sets bit 2, value 4. The i < 32 test comes first because a shift by 32 or more is
        // undefined for a 32-bit value.
        if (i < 32 && is_false(c, "gte")) k.above_only |= 1u << i;
        ++i;
      }
      k.reverse = is_true(*set, "reverse");
      k.show_value = !is_false(*set, "showValue");
      r.v = std::move(k);
    } else {
      ctx.warn(fmt::format("conditional format type \"{}\" is not supported", type));
      continue;
    }

    const std::uint64_t held = sheet.cond_formats.size();
    // The weight is this element's cell count times the number of rules the sheet would then hold,
    // counting those from earlier elements. With 1,000 cells the 4,000th rule weighs exactly
    // 4,000,000 and is kept; the next weighs 4,001,000 and is dropped.
    const std::uint64_t weight = sat::sat_mul(cells, held + 1);
    if (weight > kMaxCfCells || weight == std::numeric_limits<std::uint64_t>::max()) {
      ctx.warn(fmt::format("conditional formats past {} kept range cells were dropped", kMaxCfCells));
      // A dropped rule does not raise the held count, so a later element over fewer cells may
      // still fit.
      continue;
    }
    CondFormat cf;
    cf.ranges = ranges;
    cf.rule = std::move(r);
    cf.priority = rule.attr_u32("priority").value_or(0);
    cf.stop_if_true = is_true(rule, "stopIfTrue");
    sheet.cond_formats.push_back(std::move(cf));
    // Must follow the push_back, since the id is paired with the position just filled. Skipped and
    // dropped rules leave no id behind.
    if (auto id = extension_id(rule)) ctx.x14_ids.emplace_back(std::move(*id), sheet.cond_formats.size() - 1);
  }
}

// Without readable ranges there is no validation; other missing or unknown attributes fall back to
// defaults.
std::optional<Validation> read_validation(const xml::El& el) {
  std::optional<std::string_view> sq = el.attr("sqref");
  if (!sq)
    if (const xml::El* child = el.child("sqref")) sq = child->text;
  auto ranges = parse_sqref(sq);
  if (ranges.empty()) return std::nullopt;
  Validation v;
  v.ranges = std::move(ranges);
  const std::string_view type = el.attr("type").value_or("");
  v.kind = type == "whole"        ? ValidationKind::Whole
           : type == "decimal"    ? ValidationKind::Decimal
           : type == "list"       ? ValidationKind::List
           : type == "date"       ? ValidationKind::Date
           : type == "time"       ? ValidationKind::Time
           : type == "textLength" ? ValidationKind::TextLength
           : type == "custom"     ? ValidationKind::Custom
                                  : ValidationKind::Any;
  const std::string f1 = formula_text(el.child("formula1"));
  if (!f1.empty()) {
    // A leading quote marks a literal, kept as written with its quotes: "Yes,No" stays so. Any
    // other list source gets an equals sign in front, which tells a reference or formula apart
    // from a literal list.
    if (f1.front() == '"') v.f1 = f1;
    else if (v.kind == ValidationKind::List) v.f1 = "=" + fmla::from_file(f1);
    else v.f1 = fmla::from_file(f1);
  }
  if (const std::string f2 = formula_text(el.child("formula2")); !f2.empty()) v.f2 = fmla::from_file(f2);
  v.op = cf_op(el.attr("operator"));
  v.allow_blank = is_true(el, "allowBlank");
  // The file's attribute has the opposite sense: showDropDown set to true hides the arrow. A
  // missing attribute therefore leaves the dropdown on.
  v.in_cell_dropdown = !is_true(el, "showDropDown");
  v.show_input = is_true(el, "showInputMessage");
  v.show_error = is_true(el, "showErrorMessage");
  v.input_title = std::string(el.attr("promptTitle").value_or(""));
  v.input_message = std::string(el.attr("prompt").value_or(""));
  v.error_title = std::string(el.attr("errorTitle").value_or(""));
  v.error_message = std::string(el.attr("error").value_or(""));
  const std::string_view es = el.attr("errorStyle").value_or("");
  v.error_style = es == "information" ? ErrorStyle::Information : es == "warning" ? ErrorStyle::Warning : ErrorStyle::Stop;
  return v;
}

}  // namespace quarn_xlsx::sheet_read::rules
