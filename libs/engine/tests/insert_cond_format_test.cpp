// Conditional-format rules through their commands: every rule kind built
// from its description (and shown by the look cache), comparison values,
// formats from `style` objects and presets, the refusals that leave the
// workbook as it was, precedence, listing, reordering, deleting, clearing
// and the re-anchoring of rule formulas.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/value.h"
#include "engine/base/cf.h"
#include "engine/base/rule_formulas.h"
#include "engine/session.h"
#include "model/features/cf_value.h"
#include "model/features/cond_format.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace insert_cond_format_test {
namespace {

namespace f = quarn_model::features;
using f::CfValueKind;
using quarn_core::RangeRef;
using quarn_model::Sheet;
using quarn_model::style::BorderStyle;
using quarn_model::style::Color;
using quarn_model::style::PatternType;
using quarn_model::style::Rgb;
using quarn_model::style::Style;

constexpr std::string_view kAdd = "home.conditionalFormat";
constexpr std::string_view kClear = "home.clearRules";
constexpr std::string_view kManage = "home.manageRules";

// The parse result is dereferenced unchecked, so pass only text that is a valid range.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
// Returns a reference into the workbook the session holds now; fetch it again after a command.
const std::vector<f::CondFormat>& rules_of(const Session& s, std::size_t i = 0) { return sheet_of(s, i).cond_formats; }
Json J(std::string_view text) { return quarn_core::json::parse(text).value(); }

// The light red fill with dark red text every rule gets by default.
Style default_look() {
  Style s;
  s.fill.pattern = PatternType::Solid;
  s.fill.fg = Color::rgb(0xFFC7CE);
  s.font.color = Color::rgb(0x9C0006);
  return s;
}

// A1:A5 hold 1, 2, 3, 4, 4.
std::unique_ptr<Session> numbers() {
  Workbook wb;
  // The mean is 14 / 5 = 2.8, and only the two 4s repeat. The expected look strings below rest on
  // these values.
  const double v[] = {1, 2, 3, 4, 4};
  for (std::uint32_t r = 0; r < 5; ++r) wb.sheet_mut(0)->set_value(r, 0, Value::number(v[r]));
  return open(std::move(wb));
}

// Which of A1:A5 show a conditional look.
std::string shown(const Session& s) {
  // A new cache for each call, so no look worked out for an earlier workbook can be reused.
  // Position n of the result stands for row n of column A.
  cf::CfCache cache;
  std::string out;
  for (std::uint32_t r = 0; r < 5; ++r) out += cache.look(*s.active_doc()->workbook, 0, r, 0) ? '1' : '0';
  return out;
}

TEST(CondFormatAdd, EveryRuleKindFromItsDescription) {
  const Style look = default_look();
  f::CfDataBar bar;
  bar.min = CfValueKind::percent(10);
  // The bound keeps its equals sign as given, while comparison and expression rules store their
  // formulas without it.
  bar.max = CfValueKind::formula("=MAX(A:A)");
  // The request for this bar names no colour, so this is the default one. The unreadable colour
  // "blue" ends in the same default, but "auto" gives the automatic colour.
  bar.color = Color::rgb(0x638EC6);
  bar.gradient = false;
  f::CfIconSet icons;
  icons.set = "3Arrows";
  icons.reverse = true;
  struct Case {
    const char* rule;
    f::CfRule expected;
    const char* shown;  // A1:A5 with a look, or null where the look is not the point
  };
  // Unusable details fall back instead of failing: a rank of 2.5 or -1 becomes 10, though 0 stays
  // 0, and the number 5 as text becomes empty text. Unreadable scale colours are dropped, so
  // "#000000", "bad" and theme 4 leave two colours and a scale of minimum and maximum. With one
  // colour or none the scale has three stops, the missing ones automatic. Names of periods and
  // icon sets are stored unchecked.
  const Case cases[] = {
      {R"({"operator": "greaterThan", "value": 2})", f::CfCellIs{f::CfOperator::Greater, "2", std::nullopt, look},
       "00111"},
      {R"({"operator": "between", "value": 2, "value2": "=A1*0+3"})",
       f::CfCellIs{f::CfOperator::Between, "2", "A1*0+3", look}, "01100"},
      {R"({"type": "expression", "formula": "==MOD(A1,2)=0"})", f::CfExpression{"MOD(A1,2)=0", look}, "01011"},
      {R"({"type": "containsText", "text": "ab"})", f::CfContainsText{"ab", look}, nullptr},
      {R"({"type": "notContainsText"})", f::CfNotContainsText{"", look}, nullptr},
      {R"({"type": "beginsWith", "text": "x"})", f::CfBeginsWith{"x", look}, nullptr},
      {R"({"type": "endsWith", "text": 5})", f::CfEndsWith{"", look}, nullptr},
      {R"({"type": "blanks"})", f::CfBlanks{look}, "00000"},
      {R"({"type": "noBlanks"})", f::CfNoBlanks{look}, "11111"},
      {R"({"type": "errors"})", f::CfErrors{look}, "00000"},
      {R"({"type": "noErrors"})", f::CfNoErrors{look}, nullptr},
      {R"({"type": "duplicate"})", f::CfDuplicate{look}, "00011"},
      {R"({"type": "unique"})", f::CfUnique{look}, "11100"},
      {R"({"type": "top10", "rank": 2, "bottom": true})", f::CfTop10{true, false, 2, look}, "11000"},
      {R"({"type": "top10", "rank": 2.5, "percent": true})", f::CfTop10{false, true, 10, look}, nullptr},
      {R"({"type": "top10", "rank": -1})", f::CfTop10{false, false, 10, look}, nullptr},
      {R"({"type": "top10", "rank": 0})", f::CfTop10{false, false, 0, look}, nullptr},
      {R"({"type": "aboveAverage", "below": true})", f::CfAboveAverage{true, false, 0, look}, "11000"},
      {R"({"type": "timePeriod"})", f::CfTimePeriod{"today", look}, nullptr},
      {R"({"type": "timePeriod", "period": "someday"})", f::CfTimePeriod{"someday", look}, nullptr},
      {R"({"type": "colorScale"})",
       f::CfColorScale{{{CfValueKind::min(), Color::rgb(0xF8696B)},
                        {CfValueKind::percentile(50), Color::rgb(0xFFEB84)},
                        {CfValueKind::max(), Color::rgb(0x63BE7B)}}},
       "11111"},
      {R"({"type": "colorScale", "colors": ["#000000", "bad", {"theme": 4}]})",
       f::CfColorScale{{{CfValueKind::min(), Color::rgb(0)}, {CfValueKind::max(), Color::theme(4, 0)}}}, nullptr},
      {R"({"type": "colorScale", "colors": ["00FF00"]})",
       f::CfColorScale{{{CfValueKind::min(), Color::rgb(0x00FF00)},
                        {CfValueKind::percentile(50), Color::automatic()},
                        {CfValueKind::max(), Color::automatic()}}},
       nullptr},
      {R"({"type": "colorScale", "colors": []})",
       f::CfColorScale{{{CfValueKind::min(), Color::automatic()},
                        {CfValueKind::percentile(50), Color::automatic()},
                        {CfValueKind::max(), Color::automatic()}}},
       nullptr},
      {R"({"type": "dataBar", "min": 5, "color": "blue"})",
       f::CfDataBar{CfValueKind::min(), CfValueKind::max(), Color::rgb(0x638EC6), true, true}, "11111"},
      {R"~({"type": "dataBar", "min": {"type": "percent", "value": 10}, "max": {"type": "formula", "value": "=MAX(A:A)"},
           "gradient": false})~",
       bar, nullptr},
      {R"({"type": "dataBar", "color": "auto", "max": {"value": 7}})",
       f::CfDataBar{CfValueKind::min(), CfValueKind::number(7), Color::automatic(), true, true}, nullptr},
      {R"({"type": "iconSet"})", f::CfIconSet{"3TrafficLights1", {}, false, true}, "11111"},
      {R"({"type": "iconSet", "set": "3Arrows", "reverse": true})", icons, nullptr},
      {R"({"type": "iconSet", "set": "NoSuchSet"})", f::CfIconSet{"NoSuchSet", {}, false, true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Each rule gets a new session, so it is the sheet's only rule and has priority 1.
    auto s = numbers();
    const Json added_count = ok(*s, kAdd, Json{{"range", "A1:A5"}, {"rule", J(c.rule)}});
    EXPECT_EQ(added_count, Json({{"rules", 1}}));
    ASSERT_EQ(rules_of(*s).size(), 1u);
    const f::CondFormat& added = rules_of(*s)[0];
    EXPECT_EQ(debug_repr(added.rule), debug_repr(c.expected));
    EXPECT_EQ(added.ranges, std::vector<RangeRef>{R("A1:A5")});
    EXPECT_EQ(added.priority, 1u);
    EXPECT_FALSE(added.stop_if_true);
    if (c.shown) {
      // For example, `between` 2 and `A1*0+3` has an upper bound of 3 in every row, so only the
      // values 2 and 3 match: 01100. `top10` with rank 2 from the bottom takes 1 and 2: 11000.
      EXPECT_EQ(shown(*s), c.shown);
    }
  }
}

TEST(CondFormatAdd, ComparisonValues) {
  // Operands are stored as formula text. Plain text is put in quotes, and every leading equals
  // sign is stripped. Text that is already a proper quoted literal stays as it is, but `"a"b"` has
  // a stray quote inside, so the whole of it is quoted and each of its quotes doubled. A time is a
  // fraction of a day: 9:30 is 9.5 / 24 = 0.3958. An array becomes its JSON text in quotes.
  const std::pair<Json, const char*> cases[] = {
      {5, "5"},
      {"abc", "\"abc\""},
      {"=A1*2", "A1*2"},
      {"==A1", "A1"},
      {"\"x\"", "\"x\""},
      {"\"a\"\"b\"", "\"a\"\"b\""},
      {"\"a\"b\"", "\"\"\"a\"\"b\"\"\""},
      {true, "\"TRUE\""},
      {"50%", "50%"},
      {"2024-01-31", "45322"},  // a date is its serial number, not arithmetic
      {"9:30", "0.3958333333333333"},
      {"", "\"\""},
      {nullptr, "\"\""},
      {Json::array({1, 2}), "\"[1,2]\""},
  };
  for (const auto& [value, operand] : cases) {
    SCOPED_TRACE(value.dump());
    auto s = open();
    // The rule gives neither type nor operator, so this also pins the defaults, a cellIs rule with
    // greaterThan.
    ok(*s, kAdd, Json{{"range", "A1"}, {"rule", Json{{"value", value}}}});
    const auto& rule = std::get<f::CfCellIs>(rules_of(*s)[0].rule.v);
    EXPECT_EQ(rule.a, operand);
    EXPECT_EQ(rule.op, f::CfOperator::Greater);
    // No second value was given, so the second operand stays unset instead of becoming empty text.
    EXPECT_FALSE(rule.b);
  }
  // A rule that is null or no object is a cellIs rule over the empty text.
  for (const Json& rule : {Json(nullptr), Json("x")}) {
    auto s = open();
    ok(*s, kAdd, Json{{"range", "A1"}, {"rule", rule}});
    EXPECT_EQ(debug_repr(rules_of(*s)[0].rule),
              debug_repr(f::CfRule(f::CfCellIs{f::CfOperator::Greater, "\"\"", std::nullopt, default_look()})));
  }
}

TEST(CondFormatAdd, FormatsFromStyleAndPresets) {
  // Returns the style by value, because the session that holds the rule ends with the call. The
  // rule must be of a kind that carries a format.
  const auto style_of = [](const Json& rule) {
    auto s = open();
    ok(*s, kAdd, Json{{"range", "A1"}, {"rule", rule}});
    return *rules_of(*s)[0].rule.style();
  };
  // `None` is read as no fill, not as a colour. A given style replaces the default look entirely,
  // so the dark red text is absent too.
  Style none_fill;
  none_fill.font.bold = true;
  EXPECT_EQ(style_of(J(R"({"style": {"fill": "None", "font": {"bold": true}}})")), none_fill);

  // A bare colour and an object with `fg` both give a solid fill, and the `#` may be left out.
  Style solid;
  solid.fill = {PatternType::Solid, Color::rgb(0xFFC7CE), Color::automatic()};
  EXPECT_EQ(style_of(J(R"({"style": {"fill": "#FFC7CE"}})")), solid);
  EXPECT_EQ(style_of(J(R"({"style": {"fill": {"fg": "FFC7CE"}}})")), solid);

  Style themed;
  // The tint is held in thousandths, so 0.5 becomes 500.
  themed.fill = {PatternType::Solid, Color::theme(5, 500), Color::automatic()};
  themed.font.color = Color::rgb(0x112233);
  themed.borders.left = {BorderStyle::Thin, Color::rgb(0xFF0000)};
  themed.num_fmt = quarn_model::NumFmt("0.0%");
  EXPECT_EQ(style_of(J(R"({"style": {"fill": {"theme": 5, "tint": 0.5}, "font": {"color": "#112233"},
                                    "borders": {"left": {"style": "Thin", "color": "#FF0000"}},
                                    "num_fmt": "0.0%"}})")),
            themed);
  // The model's own colour forms pass unchanged.
  Style model_form;
  // 255 is 0x0000FF, a pure blue.
  model_form.font.color = Color::rgb(0x0000FF);
  EXPECT_EQ(style_of(J(R"({"style": {"font": {"color": {"Rgb": 255}}}})")), model_form);
  // A null style falls back to the preset.
  EXPECT_EQ(style_of(J(R"({"style": null, "preset": "redText"})")).font.color, Color::rgb(0x9C0006));

  struct Preset {
    const char* name;
    std::uint32_t fill;  // 0: none
    std::uint32_t font;  // 0: automatic
    bool border;
  };
  // The last two rows show the fallback: an unknown name gives the default look, and so does
  // `LightRedFill`, because names must match in case. `lightRedFill` sets only the fill and leaves
  // the text automatic, unlike the default.
  const Preset presets[] = {
      {"lightRedFill", 0xFFC7CE, 0, false},
      {"redText", 0, 0x9C0006, false},
      {"yellowFill", 0xFFEB9C, 0x9C5700, false},
      {"yellowFillDarkYellowText", 0xFFEB9C, 0x9C5700, false},
      {"greenFill", 0xC6EFCE, 0x006100, false},
      {"greenFillDarkGreenText", 0xC6EFCE, 0x006100, false},
      {"redBorder", 0, 0, true},
      {"lightRedFillDarkRedText", 0xFFC7CE, 0x9C0006, false},
      {"purple", 0xFFC7CE, 0x9C0006, false},
      {"LightRedFill", 0xFFC7CE, 0x9C0006, false},
  };
  for (const Preset& p : presets) {
    SCOPED_TRACE(p.name);
    // Starts from an empty style, so a preset that sets more than its row lists fails the
    // comparison.
    Style want;
    if (p.fill != 0) want.fill = {PatternType::Solid, Color::rgb(p.fill), Color::automatic()};
    if (p.font != 0) want.font.color = Color::rgb(p.font);
    if (p.border)
      for (auto* side : {&want.borders.left, &want.borders.right, &want.borders.top, &want.borders.bottom})
        *side = {BorderStyle::Thin, Color::rgb(0xC00000)};
    EXPECT_EQ(style_of(Json{{"type", "duplicate"}, {"preset", p.name}}), want);
  }
  // A preset that is not a string is passed over in the same way as an unknown name.
  EXPECT_EQ(style_of(Json{{"preset", 7}}), default_look());
}

TEST(CondFormatAdd, RefusalsChangeNothing) {
  const std::string known = "(known: font, fill, borders, align, num_fmt, protection)";
  const std::string types = "; it takes: cellIs, expression, containsText, notContainsText, beginsWith, endsWith, blanks, noBlanks, errors, noErrors, duplicate, unique, top10, aboveAverage, timePeriod, colorScale, dataBar, iconSet";
  // Each entry holds a rule and the message that must follow the common prefix. Rule types must
  // match in case, so `CellIs` is refused. Of the two unknown keys `zz` and `color` the message
  // names `color`, though it is written second. A colour error gives the path to the value, with a
  // bare fill colour reported as `fill.fg`. Formulas are quoted as they would be stored: without
  // the equals sign in comparison and expression rules, with it in data bar bounds.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type": "CellIs"})", "unknown rule type `CellIs`" + types},
      {R"({"type": "sparkle"})", "unknown rule type `sparkle`" + types},
      {R"({"type": "cellValue"})", "unknown rule type `cellValue`" + types},
      {R"({"operator": ">"})",
       "unknown operator `>`; it takes: between, notBetween, equal, notEqual, greaterThan, lessThan, "
       "greaterThanOrEqual, lessThanOrEqual"},
      {R"({"style": "#FFC7CE"})", "`style` must be an object, e.g. {\"fill\": \"#FFC7CE\"}"},
      {R"({"style": {"preset": "redText"}})",
       "unknown key `preset` in `style` " + known + "; a preset goes in `rule.preset`"},
      {R"({"style": {"zz": 1, "color": 1}})", "unknown key `color` in `style` " + known},
      // A bad style fails even rules that drop their format.
      {R"({"type": "colorScale", "style": {"font": {"color": "blue"}}})", "invalid colour \"blue\" for `font.color`"},
      {R"({"style": {"fill": "blue"}})", "invalid colour \"blue\" for `fill.fg`"},
      {R"({"style": {"fill": {"bg": {"theme": "x"}}}})", "invalid colour {\"theme\":\"x\"} for `fill.bg`"},
      {R"({"style": {"borders": {"top": {"color": "#12"}}}})", "invalid colour \"#12\" for `borders.top.color`"},
      {R"({"type": "expression"})",
       "invalid rule formula `` \u2014 it does not parse; spreadsheet programs would reject the saved file"},
      {R"({"type": "expression", "formula": "=A1>("})",
       "invalid rule formula `A1>(` \u2014 it does not parse; spreadsheet programs would reject the saved file"},
      {R"({"value": "=SUM(("})",
       "invalid comparison value formula `SUM((` \u2014 it does not parse; spreadsheet programs would reject the "
       "saved file"},
      {R"({"operator": "between", "value": 1, "value2": "=1+"})",
       "invalid second comparison value formula `1+` \u2014 it does not parse; spreadsheet programs would reject the "
       "saved file"},
      {R"~({"type": "dataBar", "min": {"type": "formula", "value": "=)"}})~",
       "invalid data bar minimum formula `=)` \u2014 it does not parse; spreadsheet programs would reject the saved "
       "file"},
      {R"({"type": "dataBar", "max": {"type": "formula"}})",
       "invalid data bar maximum formula `` \u2014 it does not parse; spreadsheet programs would reject the saved "
       "file"},
  };
  for (const auto& [rule, detail] : cases) {
    SCOPED_TRACE(rule);
    auto s = numbers();
    // An accepted rule comes first, so the refusals are tried on a sheet that already has one to
    // lose.
    ok(*s, kAdd, Json{{"range", "C1"}, {"rule", Json::object()}});
    const auto before = s->active_doc()->workbook;
    auto r = s->execute(kAdd, Json{{"range", "A1:A5"}, {"rule", J(rule)}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid parameters for `home.conditionalFormat`: " + detail);
    // Compares pointers, so a refusal must not even swap in an equal workbook.
    EXPECT_EQ(s->active_doc()->workbook, before);
    // A refused rule must not end in the dialog that a missing rule asks for.
    EXPECT_TRUE(s->ui_requests.empty());
  }
  // The merged format that does not read fails with the reader's words.
  auto s = open();
  // The key is known and there is no colour to check, so the 3 is only refused when the merged
  // style is read. Just the prefix is compared, since the rest is the reader's wording.
  const EngineError e = fail(*s, kAdd, Json{{"range", "A1"}, {"rule", J(R"({"style": {"font": {"bold": 3}}})")}});
  EXPECT_TRUE(e.to_string().starts_with("invalid parameters for `home.conditionalFormat`: ")) << e.to_string();
  EXPECT_TRUE(rules_of(*s).empty());
  // Errors in `range` and `sheet` name the parameter in their prefix, where errors in the rule
  // name the command.
  EXPECT_EQ(fail(*s, kAdd, Json{{"range", "A1:"}, {"rule", Json::object()}}).to_string(),
            "invalid parameters for `range`: not a range: `A1:`");
  EXPECT_EQ(fail(*s, kAdd, Json{{"sheet", "Nope"}, {"rule", Json::object()}}).to_string(),
            "invalid parameters for `sheet`: no sheet named `Nope`");
}

TEST(CondFormatAdd, NewRulesGoFirstAndNoRuleAsksForTheDialog) {
  auto s = numbers();
  ok(*s, kAdd, Json{{"range", "A1:A5"}, {"rule", J(R"({"type": "duplicate"})")}});
  ok(*s, kAdd, Json{{"range", "A1:A5"}, {"rule", J(R"({"type": "duplicate"})")}});
  // The answer counts all the rules on the sheet, not those added by the call, hence 3.
  const Json count = ok(*s, kAdd, Json{{"range", "A1:A2,C3"}, {"rule", J(R"({"type": "unique"})")}});
  EXPECT_EQ(count, Json({{"rules", 3}}));
  // This reference is good only while the session holds this workbook, so the checks on it come
  // before the undo below.
  const auto& rules = rules_of(*s);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].rule.kind_name(), "Unique");
  EXPECT_EQ(rules[0].ranges, (std::vector<RangeRef>{R("A1:A2"), R("C3")}));
  EXPECT_EQ(rules[1].rule, rules[2].rule);  // never merged
  EXPECT_EQ(rules[0].priority, 1u);
  EXPECT_EQ(rules[1].priority, 2u);
  EXPECT_EQ(rules[2].priority, 3u);

  // Gaps stay; the top priority does not wrap round.
  Workbook wb;
  // The new rule takes priority 1 and the others move up by one: 1 becomes 2 and 5 becomes 6. The
  // last is already the largest 32-bit value and stays there, as one more would make it 0 and put
  // it ahead of all the others.
  for (const std::uint32_t p : {1u, 5u, 4294967295u}) {
    f::CondFormat cf;
    cf.ranges = {R("A1")};
    cf.priority = p;
    wb.sheet_mut(0)->cond_formats.push_back(cf);
  }
  auto gaps = open(std::move(wb));
  ok(*gaps, kAdd, Json{{"range", "B1"}, {"rule", Json::object()}});
  std::vector<std::uint32_t> prios;
  for (const auto& cf : rules_of(*gaps)) prios.push_back(cf.priority);
  EXPECT_EQ(prios, (std::vector<std::uint32_t>{1, 2, 6, 4294967295u}));

  // One undo step takes the rule away again.
  ok(*s, "edit.undo");
  EXPECT_EQ(rules_of(*s).size(), 2u);

  // Without a rule: the dialog, nothing else.
  const auto before = s->active_doc()->workbook;
  // Leaving `rule` out is not the same as passing null, which builds a cellIs rule. Here the
  // command succeeds with null and only queues a request for the user interface.
  auto asked = s->execute(kAdd, Json{{"range", "A1"}});
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, Json(nullptr));
  EXPECT_EQ(s->active_doc()->workbook, before);
  // One request in all, so the earlier additions on this session queued none.
  ASSERT_EQ(s->ui_requests.size(), 1u);
  const auto* dialog = std::get_if<session::UiDialog>(&s->ui_requests[0]);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->kind, "newFormattingRule");
  EXPECT_EQ(dialog->params, Json::object());

  // A rule on the selection of another sheet by name.
  ok(*s, "home.insertSheet", Json{{"name", "Two"}});
  // The inserted sheet becomes the active one, so the index is needed to reach the first sheet.
  ok(*s, kAdd, Json{{"sheet", 0}, {"range", "D4"}, {"rule", Json::object()}});
  EXPECT_EQ(rules_of(*s, 0)[0].ranges, std::vector<RangeRef>{R("D4")});
  EXPECT_TRUE(rules_of(*s, 1).empty());
}

// A sheet with rules on the given areas (one rule per entry), an
// expression rule each, and the priorities given.
std::unique_ptr<Session> with_rules(const std::vector<std::pair<std::vector<const char*>, const char*>>& rules,
                                    std::vector<std::uint32_t> priorities = {}) {
  // Writes the rules straight into the model, so formulas and priorities are stored exactly as
  // given, without the checks and renumbering of the add command.
  Workbook wb;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    f::CondFormat cf;
    for (const char* a : rules[i].first) cf.ranges.push_back(R(a));
    cf.rule = f::CfRule(f::CfExpression{rules[i].second, Style{}});
    // A short priority list is allowed; rules beyond its end get their position counted from 1.
    cf.priority = i < priorities.size() ? priorities[i] : static_cast<std::uint32_t>(i + 1);
    wb.sheet_mut(0)->cond_formats.push_back(std::move(cf));
  }
  return open(std::move(wb));
}

// Writes each rule as its areas, its formula and its priority, in stored order, for example
// `A1:A10 C1:C10 A1>5 #1`. It works for expression rules only; `std::get` throws on any other
// kind.
std::string summary(const Session& s) {
  std::string out;
  for (const auto& cf : rules_of(s)) {
    if (!out.empty()) out += " | ";
    for (const RangeRef& r : cf.ranges) out += r.a1() + " ";
    out += std::get<f::CfExpression>(cf.rule.v).formula + " #" + std::to_string(cf.priority);
  }
  return out;
}

TEST(CondFormatClear, AreasMeetingTheClearedOnesGoWhole) {
  struct Case {
    const char* params;
    const char* after;
  };
  // Clearing B1:C2 touches C1:C10 and B2:B3. The first rule keeps A1:A10, the second has no area
  // left and goes, and the third keeps priority 3. Clearing A5 drops A1:A10, so the first rule now
  // starts at C1 and `A1>5` is rewritten as `C1>5` to test the same cells as before. With `sheet`
  // true the range does not limit what is cleared.
  const Case cases[] = {
      {R"({"range": "B1:C2"})", "A1:A10 A1>5 #1 | E5 $E$5+E5 #3"},
      {R"({"range": "A5"})", "C1:C10 C1>5 #1 | B2:B3 B2=1 #2 | E5 $E$5+E5 #3"},
      {R"({"range": "B3,E5"})", "A1:A10 C1:C10 A1>5 #1"},
      {R"({"cell": "Z99"})", "A1:A10 C1:C10 A1>5 #1 | B2:B3 B2=1 #2 | E5 $E$5+E5 #3"},
      {R"({"range": "Z1", "sheet": true})", ""},
      {R"({"range": "A1:XFD1048576"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto s = with_rules({{{"A1:A10", "C1:C10"}, "A1>5"}, {{"B2:B3"}, "B2=1"}, {{"E5"}, "$E$5+E5"}});
    EXPECT_EQ(ok(*s, kClear, J(c.params)), Json(nullptr));
    EXPECT_EQ(summary(*s), c.after);
  }
  // A rule that loses a cell of its area loses the area.
  auto s = with_rules({{{"A1:B10"}, "A1>0"}});
  ok(*s, kClear, J(R"({"range": "B10"})"));
  EXPECT_TRUE(rules_of(*s).empty());

  // An anchor taken over several areas; gaps in the priorities stay.
  s = with_rules({{{"B1", "A3", "D2"}, "A1+B1"}, {{"C1"}, "C1"}, {{"A9"}, "A9"}}, {1, 3, 4});
  ok(*s, kClear, J(R"({"range": "A3"})"));
  // The anchor is the lowest row and lowest column over all areas, not the first area's corner.
  // For B1, A3 and D2 it is A1; without A3 it is B1. The formula moves one column right with it,
  // from `A1+B1` to `B1+C1`.
  EXPECT_EQ(summary(*s), "B1 D2 B1+C1 #1 | C1 C1 #3 | A9 A9 #4");
  const auto before = s->active_doc()->workbook;
  const std::size_t history = s->active_doc()->undo.size();
  ok(*s, kClear, J(R"({"range": "K1"})"));  // meets nothing: no undo step
  EXPECT_EQ(s->active_doc()->undo.size(), history);
  // Compares the rules by content, so this check would also accept an equal copy of the workbook.
  EXPECT_EQ(rules_of(*s), before->sheet(0)->cond_formats);
  EXPECT_EQ(fail(*s, kManage, J(R"({"delete": "x"})")).to_string(),
            "invalid parameters for `home.manageRules`: `delete` cannot be \"x\"; it takes: a whole number from 0");
  // Null counts as no deletion, but the command still renumbers, so priorities 1, 3 and 4 become
  // 1, 2 and 3.
  ok(*s, kManage, J(R"({"delete": null})"));
  EXPECT_EQ(summary(*s), "B1 D2 B1+C1 #1 | C1 C1 #2 | A9 A9 #3");

  // `sheet` true with a range on another sheet clears that sheet only.
  ok(*s, "home.insertSheet", Json{{"name", "Two"}});
  // Lands on the new sheet, which is active after the insert, and gives the next check a rule that
  // must survive.
  ok(*s, kAdd, Json{{"range", "A1"}, {"rule", Json::object()}});
  // The prefix picks Sheet1 although Two is active. No rule covers Q1, so it is `sheet` being true
  // that empties the sheet.
  ok(*s, kClear, J(R"({"range": "Sheet1!Q1", "sheet": true})"));
  EXPECT_TRUE(rules_of(*s, 0).empty());
  EXPECT_EQ(rules_of(*s, 1).size(), 1u);
  // Besides true, `sheet` takes a sheet number, and 9 is out of range here.
  EXPECT_EQ(fail(*s, kClear, J(R"({"sheet": 9})")).to_string(), "invalid parameters for `sheet`: no such sheet: the workbook has 2 sheets, numbered 0 to 1");
  EXPECT_EQ(fail(*s, kClear, J(R"({"range": "1A"})")).to_string(), "invalid parameters for `range`: not a range: `1A`");
}

TEST(CondFormatManage, DeleteAndMoveInOneGoThenRenumber) {
  struct Case {
    const char* params;
    const char* after;
  };
  // The deletion comes first and the move counts in what is left: deleting 0 leaves B1 and C1, and
  // moving 1 up then puts C1 ahead of B1. A move past either end and a deletion past the last rule
  // change no order. In the case that deletes 2, rule 1 has become the last, so moving it down
  // does nothing.
  const Case cases[] = {
      {R"({"delete": 0, "moveUp": 1})", "C1 R2 #1 | B1 R1 #2"},
      {R"({"moveUp": 0})", "A1 R0 #1 | B1 R1 #2 | C1 R2 #3"},
      {R"({"moveDown": 2})", "A1 R0 #1 | B1 R1 #2 | C1 R2 #3"},
      {R"({"moveDown": 0})", "B1 R1 #1 | A1 R0 #2 | C1 R2 #3"},
      {R"({"moveUp": 2})", "A1 R0 #1 | C1 R2 #2 | B1 R1 #3"},
      {R"({"delete": 3, "moveUp": null})", "A1 R0 #1 | B1 R1 #2 | C1 R2 #3"},
      {R"({"delete": 2, "moveDown": 1})", "A1 R0 #1 | B1 R1 #2"},
      {R"({"delete": null})", "A1 R0 #1 | B1 R1 #2 | C1 R2 #3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The priorities start with gaps at 2, 7 and 9, so every case also shows the renumbering from
    // 1, even those that move nothing.
    auto s = with_rules({{{"A1"}, "R0"}, {{"B1"}, "R1"}, {{"C1"}, "R2"}}, {2, 7, 9});
    EXPECT_EQ(ok(*s, kManage, J(c.params)), Json(nullptr));
    EXPECT_EQ(summary(*s), c.after);
  }
  auto s = with_rules({{{"A1"}, "R0"}});
  EXPECT_EQ(fail(*s, kManage, J(R"({"sheet": 4, "delete": 0})")).to_string(),
            "invalid parameters for `sheet`: no such sheet: the workbook has one sheet, number 0");
  // The sheet is checked before the deletion runs, so the rule is still there.
  EXPECT_EQ(rules_of(*s).size(), 1u);
}

TEST(CondFormatManage, ListsRulesInPrecedenceOrder) {
  auto s = open();
  // Called without a deletion or a move, the command answers with the list, which is empty and not
  // null on a sheet without rules.
  EXPECT_EQ(ok(*s, kManage), J(R"({"rules": []})"));
  ok(*s, kAdd, Json{{"range", "A:C"}, {"rule", J(R"({"type": "dataBar"})")}});
  ok(*s, kAdd, Json{{"range", "B2,3:5,$D$1:E4"}, {"rule", J(R"({"type": "expression", "formula": "B2>1"})")}});
  // The sheet name is matched without regard to case.
  const Json list = ok(*s, kManage, J(R"({"sheet": "SHEET1"})"));
  ASSERT_EQ(list["rules"].size(), 2u);
  // The rule added last comes first. Whole rows and columns keep their short form, and dollar
  // signs are dropped, so `$D$1:E4` is listed as `D1:E4`.
  EXPECT_EQ(list["rules"][0]["ranges"], J(R"(["B2", "3:5", "D1:E4"])"));
  EXPECT_EQ(list["rules"][0]["rule"]["Expression"]["formula"], "B2>1");
  EXPECT_EQ(list["rules"][1]["ranges"], J(R"(["A:C"])"));
  EXPECT_EQ(list["rules"][1]["rule"], quarn_core::json::to_tree(rules_of(*s)[1].rule));
  // Precedence shows only in the order of the list, whose positions are what `delete`, `moveUp`
  // and `moveDown` count in.
  EXPECT_FALSE(list["rules"][0].contains("priority"));
}

TEST(CondFormatRebase, OnlyAnchoredFormulasMove) {
  f::CfRule cell_is(f::CfCellIs{f::CfOperator::Between, "A1", "$A$1+B2", Style{}});
  // The anchor moves from row 0, column 0 to row 2, column 1, so relative references go two rows
  // down and one column right: A1 becomes B3 and B2 becomes C4. `$A$1` is absolute and stays.
  rule_formulas::rebase_cf_formulas(cell_is, 0, 0, 2, 1);
  EXPECT_EQ(std::get<f::CfCellIs>(cell_is.v).a, "B3");
  EXPECT_EQ(std::get<f::CfCellIs>(cell_is.v).b, "$A$1+C4");
  f::CfRule broken(f::CfExpression{"A1>(", Style{}});
  rule_formulas::rebase_cf_formulas(broken, 0, 0, 2, 1);
  // A formula that does not parse is left exactly as it was.
  EXPECT_EQ(std::get<f::CfExpression>(broken.v).formula, "A1>(");
  f::CfRule bar(f::CfDataBar{CfValueKind::formula("A1"), CfValueKind::max(), Color::automatic(), true, true});
  // The copy has to be taken first, because the rule is changed in place. Data bar bounds are not
  // tied to the anchor, so the bound stays at A1.
  const f::CfRule unchanged = bar;
  rule_formulas::rebase_cf_formulas(bar, 0, 0, 2, 1);
  EXPECT_EQ(bar, unchanged);
}

}  // namespace
}  // namespace insert_cond_format_test
}  // namespace quarn_engine::testing
