#include "engine/cmd/insert/cond_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/base/rule_formulas.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "formula/parser.h"
#include "model/features/cf_value.h"
#include "model/sheet.h"
#include "model/style/style_json.h"

namespace quarn_engine::cmd::insert {

namespace {

namespace f = quarn_model::features;
using quarn_model::style::BorderStyle;
using quarn_model::style::Color;
using quarn_model::style::PatternType;
using quarn_model::style::Style;

constexpr std::string_view kCommand = "home.conditionalFormat";
constexpr std::array<std::string_view, 6> kStyleKeys = {"font", "fill", "borders", "align", "num_fmt", "protection"};
constexpr std::string_view kDefaultPreset = "lightRedFillDarkRedText";
constexpr std::uint32_t kDefaultBarColor = 0x638EC6;
constexpr std::array<std::uint32_t, 3> kDefaultScale = {0xF8696B, 0xFFEB84, 0x63BE7B};

EngineError bad_rule(std::string detail) { return error::bad(kCommand, std::move(detail)); }

// A colour value of the `style` object in the model's JSON form. Values
// that are neither strings nor theme objects are left for the format
// reader, so the model's own colour forms pass as they are.
Result<void> convert_color(Json& value, std::string_view place) {
  if (!value.is_string() && !(value.is_object() && value.contains("theme"))) return {};
  const std::optional<Color> c = style_edit::color_param(&value);
  if (!c)
    return std::unexpected(
        bad_rule(fmt::format("invalid colour {} for `{}`", quarn_core::json::compact(value), place)));
  value = quarn_core::json::to_tree(*c);
  return {};
}

Result<void> convert_member_color(Json& object, std::string_view key, std::string_view place) {
  if (!object.is_object()) return {};
  const auto it = object.find(std::string(key));
  if (it == object.end()) return {};
  return convert_color(*it, place);
}

bool names_auto(const Json& value) {
  const std::optional<Color> c = value.is_string() ? style_edit::color_param(&value) : std::nullopt;
  return c && c->is_auto();
}

Result<void> convert_fill(Json& fill) {
  if (fill.is_string() && names_auto(fill)) {
    fill = quarn_core::json::to_tree(quarn_model::style::Fill{});
    return {};
  }
  if (fill.is_string() || (fill.is_object() && fill.contains("theme")))
    fill = Json{{"pattern", "Solid"}, {"fg", std::move(fill)}};
  if (!fill.is_object()) return {};
  for (const std::string_view key : {"fg", "bg"})
    if (auto r = convert_member_color(fill, key, fmt::format("fill.{}", key)); !r) return r;
  if (fill.contains("fg") && !fill.contains("pattern")) fill["pattern"] = "Solid";
  return {};
}

Result<void> convert_borders(Json& borders) {
  if (!borders.is_object()) return {};
  for (auto& [side, line] : borders.items())
    if (auto r = convert_member_color(line, "color", fmt::format("borders.{}.color", side)); !r) return r;
  return {};
}

// ---- operands ----

// A comparison value as the rule stores it: a date or time as its serial
// number in the workbook's date system, numbers and formulas as written
// (leading "=" removed), quoted literals as they are, anything else quoted
// as text.
std::string comparison_operand(const Json* value, quarn_core::DateSystem ds) {
  const std::string text = value != nullptr ? typed_input::json_to_input(*value) : std::string();
  if (!text.starts_with('='))
    if (auto serial = rule_formulas::typed_date_serial(text, ds)) return std::move(*serial);
  const std::string_view trimmed = quarn_core::unicode::trim(text);
  if (quarn_core::parse::parse_numeric(trimmed, ds) || text.starts_with('=')) {
    const std::size_t first = text.find_first_not_of('=');
    return first == std::string::npos ? std::string() : text.substr(first);
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    const std::string_view inner = std::string_view(text).substr(1, text.size() - 2);
    bool quoted = true;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '"') continue;
      if (i + 1 < inner.size() && inner[i + 1] == '"') {
        ++i;
      } else {
        quoted = false;
        break;
      }
    }
    if (quoted) return text;
  }
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"') literal += '"';
    literal += c;
  }
  literal += '"';
  return literal;
}

// Words as a refusal lists them: "a, b, c".
template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& words) {
  std::string out;
  for (const std::string_view w : words) out += fmt::format("{}{}", out.empty() ? "" : ", ", w);
  return out;
}

// The rule types `rule_of_type` builds and the operators of `cellIs`.
constexpr std::array<std::string_view, 18> kRuleTypes = {
    "cellIs",     "expression", "containsText", "notContainsText", "beginsWith", "endsWith",
    "blanks",     "noBlanks",   "errors",       "noErrors",        "duplicate",  "unique",
    "top10",      "aboveAverage", "timePeriod", "colorScale",      "dataBar",    "iconSet"};
constexpr std::array<std::string_view, 8> kOperators = {"between", "notBetween", "equal", "notEqual",
                                                        "greaterThan", "lessThan", "greaterThanOrEqual",
                                                        "lessThanOrEqual"};

std::optional<f::CfOperator> operator_named(std::string_view name) {
  using Op = f::CfOperator;
  static constexpr std::array<std::pair<std::string_view, Op>, 12> kOps = {{
      {"between", Op::Between},
      {"notBetween", Op::NotBetween},
      {"equal", Op::Equal},
      {"notEqual", Op::NotEqual},
      {"greater", Op::Greater},
      {"greaterThan", Op::Greater},
      {"less", Op::Less},
      {"lessThan", Op::Less},
      {"greaterOrEqual", Op::GreaterOrEqual},
      {"greaterThanOrEqual", Op::GreaterOrEqual},
      {"lessOrEqual", Op::LessOrEqual},
      {"lessThanOrEqual", Op::LessOrEqual},
  }};
  for (const auto& [n, op] : kOps)
    if (n == name) return op;
  return std::nullopt;
}

// A data-bar threshold: {type, value}; anything but an object is the default.
f::CfValueKind bar_threshold(const Json* value, f::CfValueKind fallback) {
  if (value == nullptr || !value->is_object()) return fallback;
  const double x = params::f64_param(*value, "value").value_or(0);
  const std::string type = params::str_param(*value, "type").value_or("num");
  if (type == "min") return f::CfValueKind::min();
  if (type == "max") return f::CfValueKind::max();
  if (type == "percent") return f::CfValueKind::percent(x);
  if (type == "percentile") return f::CfValueKind::percentile(x);
  if (type == "formula") return f::CfValueKind::formula(params::str_param(*value, "value").value_or(""));
  return f::CfValueKind::number(x);
}

f::CfColorScale color_scale(const Json* colors) {
  std::vector<Color> list;
  if (colors != nullptr && colors->is_array()) {
    for (const Json& c : *colors)
      if (auto color = style_edit::color_param(&c)) list.push_back(*color);
  } else {
    for (const std::uint32_t rgb : kDefaultScale) list.push_back(Color::rgb(rgb));
  }
  f::CfColorScale scale;
  if (list.size() == 2) {
    scale.stops = {{f::CfValueKind::min(), list[0]}, {f::CfValueKind::max(), list[1]}};
    return scale;
  }
  list.resize(3, Color::automatic());
  scale.stops = {
      {f::CfValueKind::min(), list[0]}, {f::CfValueKind::percentile(50), list[1]}, {f::CfValueKind::max(), list[2]}};
  return scale;
}

// The rule of a type name with its format; none for an unknown type.
Result<std::optional<f::CfRule>> rule_of_type(std::string_view type, const Json& rule, Style style,
                                              quarn_core::DateSystem ds) {
  const auto text = [&] { return params::str_param(rule, "text").value_or(""); };
  const auto flag = [&](std::string_view key, bool fallback) {
    return params::bool_param(rule, key).value_or(fallback);
  };
  if (type == "cellIs") {
    f::CfCellIs r;
    const std::string op = params::str_param(rule, "operator").value_or("greater");
    const std::optional<f::CfOperator> known = operator_named(op);
    if (!known) return std::unexpected(bad_rule(fmt::format("unknown operator `{}`; it takes: {}", op, listed(kOperators))));
    r.op = *known;
    r.a = comparison_operand(params::member(rule, "value"), ds);
    if (const Json* b = params::member(rule, "value2")) r.b = comparison_operand(b, ds);
    r.style = std::move(style);
    return f::CfRule(std::move(r));
  }
  if (type == "expression") {
    std::string formula = params::str_param(rule, "formula").value_or("");
    formula.erase(0, std::min(formula.find_first_not_of('='), formula.size()));
    return f::CfRule(f::CfExpression{std::move(formula), std::move(style)});
  }
  if (type == "containsText") return f::CfRule(f::CfContainsText{text(), std::move(style)});
  if (type == "notContainsText") return f::CfRule(f::CfNotContainsText{text(), std::move(style)});
  if (type == "beginsWith") return f::CfRule(f::CfBeginsWith{text(), std::move(style)});
  if (type == "endsWith") return f::CfRule(f::CfEndsWith{text(), std::move(style)});
  if (type == "blanks") return f::CfRule(f::CfBlanks{std::move(style)});
  if (type == "noBlanks") return f::CfRule(f::CfNoBlanks{std::move(style)});
  if (type == "errors") return f::CfRule(f::CfErrors{std::move(style)});
  if (type == "noErrors") return f::CfRule(f::CfNoErrors{std::move(style)});
  if (type == "duplicate") return f::CfRule(f::CfDuplicate{std::move(style)});
  if (type == "unique") return f::CfRule(f::CfUnique{std::move(style)});
  if (type == "top10") {
    return f::CfRule(f::CfTop10{flag("bottom", false), flag("percent", false),
                                params::u32_param(rule, "rank").value_or(10), std::move(style)});
  }
  if (type == "aboveAverage") return f::CfRule(f::CfAboveAverage{flag("below", false), false, 0, std::move(style)});
  if (type == "timePeriod")
    return f::CfRule(f::CfTimePeriod{params::str_param(rule, "period").value_or("today"), std::move(style)});
  if (type == "colorScale") return f::CfRule(color_scale(params::member(rule, "colors")));
  if (type == "dataBar") {
    f::CfDataBar bar;
    bar.min = bar_threshold(params::member(rule, "min"), f::CfValueKind::min());
    bar.max = bar_threshold(params::member(rule, "max"), f::CfValueKind::max());
    bar.color = style_edit::color_param(params::member(rule, "color")).value_or(Color::rgb(kDefaultBarColor));
    bar.gradient = flag("gradient", true);
    return f::CfRule(std::move(bar));
  }
  if (type == "iconSet") {
    f::CfIconSet icons;
    icons.set = params::str_param(rule, "set").value_or("3TrafficLights1");
    icons.reverse = flag("reverse", false);
    return f::CfRule(std::move(icons));
  }
  return std::optional<f::CfRule>();
}

Result<void> check_threshold(std::string_view label, const f::CfValueKind& t) {
  if (t.kind() != f::CfValueKind::Kind::Formula) return {};
  return check_cf_formula(label, t.formula_text());
}

// Every formula the rule carries, checked before anything changes.
Result<void> check_rule_formulas(const f::CfRule& rule) {
  return std::visit(
      [](const auto& r) -> Result<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, f::CfCellIs>) {
          if (auto c = check_cf_formula("comparison value", r.a); !c) return c;
          if (r.b) return check_cf_formula("second comparison value", *r.b);
        } else if constexpr (std::is_same_v<R, f::CfExpression>) {
          return check_cf_formula("rule", r.formula);
        } else if constexpr (std::is_same_v<R, f::CfColorScale>) {
          for (const auto& stop : r.stops)
            if (auto c = check_threshold("color scale threshold", stop.first); !c) return c;
        } else if constexpr (std::is_same_v<R, f::CfDataBar>) {
          if (auto c = check_threshold("data bar minimum", r.min); !c) return c;
          return check_threshold("data bar maximum", r.max);
        }
        return {};
      },
      rule.v);
}

}  // namespace

Result<Style> cf_style_json(const Json& style) {
  if (!style.is_object()) return std::unexpected(bad_rule("`style` must be an object, e.g. {\"fill\": \"#FFC7CE\"}"));
  for (auto it = style.begin(); it != style.end(); ++it) {
    const std::string& key = it.key();
    if (std::ranges::find(kStyleKeys, key) != kStyleKeys.end()) continue;
    std::string known;
    for (const std::string_view k : kStyleKeys) known += known.empty() ? std::string(k) : fmt::format(", {}", k);
    return std::unexpected(bad_rule(fmt::format("unknown key `{}` in `style` (known: {}){}", key, known,
                                                key == "preset" ? "; a preset goes in `rule.preset`" : "")));
  }
  Json patch = style;
  if (auto font = patch.find("font"); font != patch.end())
    if (auto r = convert_member_color(*font, "color", "font.color"); !r) return std::unexpected(r.error());
  if (auto fill = patch.find("fill"); fill != patch.end())
    if (auto r = convert_fill(*fill); !r) return std::unexpected(r.error());
  if (auto borders = patch.find("borders"); borders != patch.end())
    if (auto r = convert_borders(*borders); !r) return std::unexpected(r.error());
  auto read = quarn_core::json::from_tree<Style>(
      style_edit::merge_json(quarn_core::json::to_tree(quarn_model::style::default_style()), patch));
  if (!read) return std::unexpected(bad_rule(read.error().text()));
  return std::move(*read);
}

Style cf_preset(const Json* preset) {
  const std::string name = preset != nullptr && preset->is_string() ? preset->get<std::string>() : "";
  Style s;
  const auto fill = [&](std::uint32_t rgb) {
    s.fill.pattern = PatternType::Solid;
    s.fill.fg = Color::rgb(rgb);
  };
  const auto font = [&](std::uint32_t rgb) { s.font.color = Color::rgb(rgb); };
  if (name == "lightRedFill") {
    fill(0xFFC7CE);
  } else if (name == "redText") {
    font(0x9C0006);
  } else if (name == "yellowFill" || name == "yellowFillDarkYellowText") {
    fill(0xFFEB9C);
    font(0x9C5700);
  } else if (name == "greenFill" || name == "greenFillDarkGreenText") {
    fill(0xC6EFCE);
    font(0x006100);
  } else if (name == "redBorder") {
    for (auto* side : {&s.borders.left, &s.borders.right, &s.borders.top, &s.borders.bottom})
      *side = {BorderStyle::Thin, Color::rgb(0xC00000)};
  } else {
    fill(0xFFC7CE);
    font(0x9C0006);
  }
  return s;
}

Result<void> check_cf_formula(std::string_view label, std::string_view text) {
  if (quarn_formula::parser::parse_top(text, false, false)) return {};
  return std::unexpected(bad_rule(
      fmt::format("invalid {} formula `{}` \u2014 it does not parse; spreadsheet programs would reject the saved file",
                  label, text)));
}

Result<f::CfRule> build_cf_rule(const Json& rule, quarn_core::DateSystem ds) {
  // The format comes first and is built for every type, so a bad `style`
  // fails even a rule that then drops it.
  const Json* style_json = params::member(rule, "style");
  Style style;
  if (style_json != nullptr && !style_json->is_null()) {
    auto s = cf_style_json(*style_json);
    QUARN_TRY(s);
    style = std::move(*s);
  } else {
    style = cf_preset(params::member(rule, "preset"));
  }
  const std::string type = params::str_param(rule, "type").value_or("cellIs");
  auto built = rule_of_type(type, rule, std::move(style), ds);
  QUARN_TRY(built);
  if (!*built)
    return std::unexpected(bad_rule(fmt::format("unknown rule type `{}`; it takes: {}", type, listed(kRuleTypes))));
  if (auto c = check_rule_formulas(**built); !c) return std::unexpected(c.error());
  return std::move(**built);
}

Result<Json> add_cf(Session& session, const Json& params) {
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const Json* described = params::member(params, "rule");
  if (described == nullptr) {
    session.request_ui(session::UiDialog{"newFormattingRule", Json::object()});
    return Json(nullptr);
  }
  const session::DocState* doc = session.active_doc();
  auto rule = build_cf_rule(described->is_object() ? *described : Json::object(),
                            doc != nullptr ? doc->workbook->date_system : quarn_core::DateSystem::D1900);
  QUARN_TRY(rule);

  const std::size_t index = *sheet;
  return tx::edit_sheet(session, index, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    auto& rules = s.cond_formats;
    // A priority at the top of its range stays there rather than wrap to
    // the front.
    for (f::CondFormat& cf : rules)
      if (cf.priority < std::numeric_limits<std::uint32_t>::max()) ++cf.priority;
    f::CondFormat added;
    added.ranges = std::move(*ranges);
    added.rule = std::move(*rule);
    added.priority = 1;
    rules.insert(rules.begin(), std::move(added));
    return Json{{"rules", rules.size()}};
  });
}

}  // namespace quarn_engine::cmd::insert
