/*
 * Turns conditional formats and data validations into worksheet XML text. cf_rule_xml builds
 * colour scales, data bars and icon sets itself; for other rules it asks styled for the type,
 * attributes and formulas, then registers the rule's style in the caller's `dxfs` and writes the
 * id it gets. Formulas that test a cell are written for the top-left corner of the format's
 * ranges. validation_xml works apart from this and shares the operator names. Formula text passes
 * through fmla::text_to_file and then XML escaping, save for quoted text in a validation, which is
 * just escaped.
 */
#include "xlsx/ooxml/sheet_write/rules.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/ooxml/sheet_write.h"
#include "xlsx/parts/styles.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write::rules {
namespace {

namespace f = quarn_model::features;
using quarn_core::CellRef;
using Kind = CfValueKind::Kind;

// Used for cell rules and for data validation, so a changed name affects both. The last return
// serves a value outside the enumeration.
std::string_view operator_name(f::CfOperator op) {
  switch (op) {
    case f::CfOperator::Between: return "between";
    case f::CfOperator::NotBetween: return "notBetween";
    case f::CfOperator::Equal: return "equal";
    case f::CfOperator::NotEqual: return "notEqual";
    case f::CfOperator::Greater: return "greaterThan";
    case f::CfOperator::Less: return "lessThan";
    case f::CfOperator::GreaterOrEqual: return "greaterThanOrEqual";
    case f::CfOperator::LessOrEqual: return "lessThanOrEqual";
  }
  return "between";
}

// The top-left corner over all ranges, rows and columns taken apart.
std::string anchor_of(const CondFormat& cf) {
  if (cf.ranges.empty()) return "A1";
  // Ranges C2:D5 and A7:A9 give row 2 from the first and column A from the second, so A2, a cell
  // that lies in neither.
  std::uint32_t row = UINT32_MAX;
  std::uint32_t col = UINT32_MAX;
  for (const auto& r : cf.ranges) {
    row = std::min(row, r.start.row);
    col = std::min(col, r.start.col);
  }
  return CellRef{row, col}.a1();
}

// The conversion works on plain formula text, so escaping has to come after it.
std::string formula_el(std::string_view text) {
  return fmt::format("<formula>{}</formula>", xml::esc(fmla::text_to_file(text)));
}

// The text between double quotes with inner quotes doubled.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    // A lone quote would end the text early inside a formula: a"b must become "a""b".
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// Gives the test for a named date period on the cell `a1`. A name not listed, "today" among them,
// falls through to the last line and tests for today.
std::string period_formula(std::string_view period, const std::string& a1) {
  // Cuts off the time of day, so that a date with a time still equals the whole number TODAY()
  // returns.
  const std::string d = fmt::format("FLOOR({},1)", a1);
  if (period == "yesterday") return d + "=TODAY()-1";
  if (period == "tomorrow") return d + "=TODAY()+1";
  // Today and the six days before it: six days ago gives 6<=6 and passes, seven days ago fails,
  // and the second test keeps out future dates.
  if (period == "last7Days") return fmt::format("AND(TODAY()-{0}<=6,{0}<=TODAY())", d);
  // Weeks run from Sunday to Saturday, since WEEKDAY gives 1 for Sunday. On a Wednesday it gives
  // 4, so up to 3 days back and up to 3 days ahead pass.
  if (period == "thisWeek")
    return fmt::format("AND(TODAY()-ROUNDDOWN({0},0)<=WEEKDAY(TODAY())-1,ROUNDDOWN({0},0)-TODAY()<=7-WEEKDAY(TODAY()))",
                       a1);
  // On a Wednesday the distance back must be at least 4 and below 11, which is Saturday back to
  // Sunday of the week before.
  if (period == "lastWeek")
    return fmt::format(
        "AND(TODAY()-ROUNDDOWN({0},0)>=(WEEKDAY(TODAY())),TODAY()-ROUNDDOWN({0},0)<(WEEKDAY(TODAY())+7))", a1);
  // On a Wednesday the distance ahead must be above 3 and below 11, so 4 to 10 days: next Sunday
  // to Saturday.
  if (period == "nextWeek")
    return fmt::format(
        "AND(ROUNDDOWN({0},0)-TODAY()>(7-WEEKDAY(TODAY())),ROUNDDOWN({0},0)-TODAY()<(15-WEEKDAY(TODAY())))", a1);
  if (period == "thisMonth") return fmt::format("AND(MONTH({0})=MONTH(TODAY()),YEAR({0})=YEAR(TODAY()))", a1);
  // EDATE carries the year along, so in January this looks for December of the year before; it
  // also shortens the day where needed, as from 31 March to the end of February.
  if (period == "lastMonth")
    return fmt::format("AND(MONTH({0})=MONTH(EDATE(TODAY(),0-1)),YEAR({0})=YEAR(EDATE(TODAY(),0-1)))", a1);
  if (period == "nextMonth")
    return fmt::format("AND(MONTH({0})=MONTH(EDATE(TODAY(),0+1)),YEAR({0})=YEAR(EDATE(TODAY(),0+1)))", a1);
  return d + "=TODAY()";
}

// A rule with a differential format: its type, extra attributes (each with
// a leading space) and formula elements.
struct Styled {
  std::string_view type;
  std::string attrs;
  std::string formulas;
  // Points into the rule given to styled, so a Styled must not outlive that rule.
  const Style* style;
};

std::string text_attrs(std::string_view op, std::string_view text) {
  return fmt::format(" operator=\"{}\" text=\"{}\"", op, xml::esc_attr(text));
}

// Picks the rule's type name, attributes and formulas by its kind. `a1` is the corner cell the
// formulas refer to; a reader shifts that reference for the other cells of the ranges.
Styled styled(const f::CfRule& rule, const std::string& a1) {
  return std::visit(
      [&](const auto& r) -> Styled {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, f::CfCellIs>) {
          std::string fs = formula_el(r.a);
          // The second formula is present for operators that take two bounds, such as between.
          if (r.b) fs += formula_el(*r.b);
          return {"cellIs", fmt::format(" operator=\"{}\"", operator_name(r.op)), fs, &r.style};
        } else if constexpr (std::is_same_v<T, f::CfExpression>) {
          return {"expression", {}, formula_el(r.formula), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfContainsText>) {
          // SEARCH gives an error when the text is absent, so the rule holds when there is no
          // error. The text goes in twice, plain in the attribute and quoted in the formula.
          return {"containsText", text_attrs("containsText", r.text),
                  formula_el(fmt::format("NOT(ISERROR(SEARCH({},{})))", quoted_text(r.text), a1)), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfNotContainsText>) {
          // The type and the operator differ here: notContainsText against notContains.
          return {"notContainsText", text_attrs("notContains", r.text),
                  formula_el(fmt::format("ISERROR(SEARCH({},{}))", quoted_text(r.text), a1)), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfBeginsWith>) {
          // For the text ab and the cell A1 this reads LEFT(A1,LEN("ab"))="ab", so the length
          // always fits the text.
          return {"beginsWith", text_attrs("beginsWith", r.text),
                  formula_el(fmt::format("LEFT({0},LEN({1}))={1}", a1, quoted_text(r.text))), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfEndsWith>) {
          return {"endsWith", text_attrs("endsWith", r.text),
                  formula_el(fmt::format("RIGHT({0},LEN({1}))={1}", a1, quoted_text(r.text))), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfBlanks>) {
          // TRIM makes a cell that holds just spaces count as blank.
          return {"containsBlanks", {}, formula_el(fmt::format("LEN(TRIM({}))=0", a1)), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfNoBlanks>) {
          return {"notContainsBlanks", {}, formula_el(fmt::format("LEN(TRIM({}))>0", a1)), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfErrors>) {
          return {"containsErrors", {}, formula_el(fmt::format("ISERROR({})", a1)), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfNoErrors>) {
          return {"notContainsErrors", {}, formula_el(fmt::format("NOT(ISERROR({}))", a1)), &r.style};
        } else if constexpr (std::is_same_v<T, f::CfDuplicate>) {
          // Duplicate and unique rules carry no formula; the reader compares the values of the
          // ranges itself.
          return {"duplicateValues", {}, {}, &r.style};
        } else if constexpr (std::is_same_v<T, f::CfUnique>) {
          return {"uniqueValues", {}, {}, &r.style};
        } else if constexpr (std::is_same_v<T, f::CfTop10>) {
          std::string attrs;
          if (r.percent) attrs += " percent=\"1\"";
          if (r.bottom) attrs += " bottom=\"1\"";
          attrs += fmt::format(" rank=\"{}\"", r.rank);
          return {"top10", attrs, {}, &r.style};
        } else if constexpr (std::is_same_v<T, f::CfAboveAverage>) {
          std::string attrs;
          // Attributes are written just where they depart from the format's defaults: above the
          // average, average excluded, no standard deviation.
          if (r.below) attrs += " aboveAverage=\"0\"";
          if (r.equal) attrs += " equalAverage=\"1\"";
          if (r.std_dev != 0) attrs += fmt::format(" stdDev=\"{}\"", r.std_dev);
          return {"aboveAverage", attrs, {}, &r.style};
        } else if constexpr (std::is_same_v<T, f::CfTimePeriod>) {
          return {"timePeriod", fmt::format(" timePeriod=\"{}\"", xml::esc_attr(r.period)),
                  formula_el(period_formula(r.period, a1)), &r.style};
        } else {
          // Kinds without a format of their own end here with a null style. cf_rule_xml
          // dereferences the style, so it must deal with such kinds before it calls styled, as it
          // does for scales, bars and icon sets. A new kind with a style needs its own branch.
          return {{}, {}, {}, nullptr};
        }
      },
      rule.v);
}

// 3 icons unless the set's name starts with a digit: 0-3 give 3, 4 gives 4,
// 5-9 give 5.
std::size_t icons_of(std::string_view set) {
  if (set.empty() || !quarn_core::unicode::is_ascii_digit(set[0])) return 3;
  const int d = set[0] - '0';
  return d <= 3 ? 3 : d == 4 ? 4 : 5;
}

std::string_view kind_type(Kind k) {
  switch (k) {
    case Kind::Min: return "min";
    case Kind::Max: return "max";
    case Kind::Number: return "num";
    case Kind::Percent: return "percent";
    case Kind::Percentile: return "percentile";
    case Kind::Formula: return "formula";
  }
  return "min";
}

constexpr std::string_view kX14Ns = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";

}  // namespace

// Depends on the priority alone, so whoever writes the matching extended rule gets the same id
// from the same priority. Priority 7 gives {00000000-0000-0000-0000-000000000007}.
std::string solid_bar_id(std::uint32_t priority) {
  return fmt::format("{{00000000-0000-0000-0000-{:012}}}", priority);
}

// Minimum and maximum carry no value. Each element closes with "/>", which the icon set code in
// cf_rule_xml relies on when it adds an attribute.
std::string cfvo_xml(const CfValueKind& v) {
  switch (v.kind()) {
    case Kind::Min:
    case Kind::Max: return fmt::format("<cfvo type=\"{}\"/>", kind_type(v.kind()));
    case Kind::Number:
    case Kind::Percent:
    case Kind::Percentile: return fmt::format("<cfvo type=\"{}\" val=\"{}\"/>", kind_type(v.kind()), xml::num(v.value()));
    case Kind::Formula:
      return fmt::format("<cfvo type=\"formula\" val=\"{}\"/>", xml::esc_attr(fmla::text_to_file(v.formula_text())));
  }
  return {};
}

// The extended form of cfvo_xml: the value stands in an xm:f child instead of a val attribute.
std::string x14_cfvo(const CfValueKind& v) {
  switch (v.kind()) {
    case Kind::Min:
    case Kind::Max: return fmt::format("<x14:cfvo type=\"{}\"/>", kind_type(v.kind()));
    case Kind::Number:
    case Kind::Percent:
    case Kind::Percentile:
      return fmt::format("<x14:cfvo type=\"{}\"><xm:f>{}</xm:f></x14:cfvo>", kind_type(v.kind()),
                         xml::esc(xml::num(v.value())));
    case Kind::Formula:
      return fmt::format("<x14:cfvo type=\"formula\"><xm:f>{}</xm:f></x14:cfvo>",
                         xml::esc(fmla::text_to_file(v.formula_text())));
  }
  return {};
}

// Writes one cfRule element. `ext_id` matters for data bars alone, where it ties the rule to its
// extended twin.
std::string cf_rule_xml(const CondFormat& cf, std::uint32_t priority, std::vector<Style>& dxfs,
                        std::string_view ext_id) {
  const std::string_view stop = cf.stop_if_true ? " stopIfTrue=\"1\"" : "";
  if (const auto* scale = std::get_if<f::CfColorScale>(&cf.rule.v)) {
    std::string body = "<colorScale>";
    // The thresholds must all come before the colours, and the two are matched by position, hence
    // two passes over the same stops.
    for (const auto& [kind, color] : scale->stops) body += cfvo_xml(kind);
    for (const auto& [kind, color] : scale->stops) body += fmt::format("<color {}/>", styles::color_attrs(color));
    body += "</colorScale>";
    return fmt::format("<cfRule type=\"colorScale\" priority=\"{}\"{}>{}</cfRule>", priority, stop, body);
  }
  if (const auto* bar = std::get_if<f::CfDataBar>(&cf.rule.v)) {
    // An automatic colour has no value to write, so a fixed blue takes its place.
    const std::string color = bar->color.is_auto() ? std::string("rgb=\"FF638EC6\"") : styles::color_attrs(bar->color);
    std::string ext;
    // A solid bar needs the extension, as the plain dataBar element cannot say that it has no
    // gradient. A gradient bar gets it just when the caller gives an id; without one, a solid
    // bar's id comes from its priority.
    if (!bar->gradient || !ext_id.empty())
      ext = fmt::format(
          "<extLst><ext uri=\"{{B025F937-C7B1-47D3-B67F-A62EFF666E3E}}\" xmlns:x14=\"{}\"><x14:id>{}</x14:id></ext></extLst>",
          kX14Ns, ext_id.empty() ? solid_bar_id(priority) : xml::esc(ext_id));
    return fmt::format("<cfRule type=\"dataBar\" priority=\"{}\"{}><dataBar{}>{}{}<color {}/></dataBar>{}</cfRule>",
                       priority, stop, bar->show_value ? "" : " showValue=\"0\"", cfvo_xml(bar->min),
                       cfvo_xml(bar->max), color, ext);
  }
  if (const auto* icons = std::get_if<f::CfIconSet>(&cf.rule.v)) {
    std::string body = fmt::format("<iconSet iconSet=\"{}\"", xml::esc_attr(icons->set));
    if (icons->reverse) body += " reverse=\"1\"";
    if (!icons->show_value) body += " showValue=\"0\"";
    body += '>';
    const std::size_t n = icons_of(icons->set);
    const auto defaults = quarn_model::features::default_icon_thresholds(icons->set);
    // A threshold a value must pass, not reach, says so.
    const auto thresholds = [&] {
      for (std::size_t i = 0; i < icons->thresholds.size(); ++i) {
        std::string t = cfvo_xml(icons->thresholds[i]);
        // The attribute goes in before the closing "/>": <cfvo type="num" val="5"/> becomes <cfvo
        // type="num" val="5" gte="0"/>.
        if (icons->passes_only_above(i)) t.insert(t.size() - 2, R"( gte="0")");
        body += t;
      }
    };
    // The element needs one threshold per icon. For a set of 3, three are written as given, and
    // two get the set's first default in front. With another count the given ones are passed over
    // for the defaults.
    if (icons->thresholds.size() == n) {
      thresholds();
    } else if (icons->thresholds.size() + 1 == n && !defaults.empty()) {
      body += cfvo_xml(defaults.front());
      thresholds();
    } else {
      for (const auto& t : defaults) body += cfvo_xml(t);
    }
    body += "</iconSet>";
    return fmt::format("<cfRule type=\"iconSet\" priority=\"{}\"{}>{}</cfRule>", priority, stop, body);
  }
  const Styled s = styled(cf.rule, anchor_of(cf));
  const std::uint32_t dxf = styles::dxf_id(dxfs, *s.style);
  return fmt::format("<cfRule type=\"{}\" dxfId=\"{}\" priority=\"{}\"{}{}>{}</cfRule>", s.type, dxf, priority, stop,
                     s.attrs, s.formulas);
}

// ---- data validation ----------------------------------------------------------

namespace {

std::string_view validation_type(f::ValidationKind k) {
  switch (k) {
    case f::ValidationKind::Any: return "none";
    case f::ValidationKind::Whole: return "whole";
    case f::ValidationKind::Decimal: return "decimal";
    case f::ValidationKind::List: return "list";
    case f::ValidationKind::Date: return "date";
    case f::ValidationKind::Time: return "time";
    case f::ValidationKind::TextLength: return "textLength";
    case f::ValidationKind::Custom: return "custom";
  }
  return "none";
}

}  // namespace

// Text that opens with a quote, such as "Yes,No", is a literal list and skips the formula
// conversion. Otherwise one leading "=" is dropped, so =A1*2 goes on as A1*2.
std::string validation_formula(std::string_view text) {
  text = quarn_core::unicode::trim(text);
  if (text.starts_with('"')) return xml::esc(text);
  if (text.starts_with('=')) text.remove_prefix(1);
  return xml::esc(fmla::text_to_file(text));
}

std::string validation_xml(const Validation& v) {
  std::string out = fmt::format("<dataValidation type=\"{}\"", validation_type(v.kind));
  // Stop is the format's default style and is left unwritten.
  if (v.error_style == f::ErrorStyle::Warning) out += " errorStyle=\"warning\"";
  if (v.error_style == f::ErrorStyle::Information) out += " errorStyle=\"information\"";
  // These kinds compare nothing, so an operator set on them is ignored; between is the default and
  // is left out as well.
  const bool no_operator = v.kind == f::ValidationKind::Any || v.kind == f::ValidationKind::List ||
                           v.kind == f::ValidationKind::Custom;
  if (v.op != f::CfOperator::Between && !no_operator) out += fmt::format(" operator=\"{}\"", operator_name(v.op));
  if (v.allow_blank) out += " allowBlank=\"1\"";
  // The attribute works the other way round from its name: "1" hides the arrow in the cell.
  if (!v.in_cell_dropdown) out += " showDropDown=\"1\"";
  if (v.show_input) out += " showInputMessage=\"1\"";
  if (v.show_error) out += " showErrorMessage=\"1\"";
  // Empty titles and messages get no attribute.
  const auto text_attr = [&out](std::string_view name, const std::string& text) {
    if (!text.empty()) out += fmt::format(" {}=\"{}\"", name, xml::esc_attr(text));
  };
  text_attr("errorTitle", v.error_title);
  text_attr("error", v.error_message);
  text_attr("promptTitle", v.input_title);
  text_attr("prompt", v.input_message);
  out += fmt::format(" sqref=\"{}\">", sqref(v.ranges));
  // An empty formula is left out, and the second must follow the first.
  if (!v.f1.empty()) out += fmt::format("<formula1>{}</formula1>", validation_formula(v.f1));
  if (v.f2 && !v.f2->empty()) out += fmt::format("<formula2>{}</formula2>", validation_formula(*v.f2));
  out += "</dataValidation>";
  return out;
}

}  // namespace quarn_xlsx::sheet_write::rules
