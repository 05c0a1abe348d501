/*
 * Checks the JSON and debug forms of conditional formatting values, rules and formats, and of data
 * validations. Most rule texts are templates in which $S marks a style; with_style fills it with
 * the compact JSON of a default Style before the text is read. Accepted input is compared with the
 * exact text written back, so key order, defaults and number format are tested together. Refused
 * input is matched against a part of the error message, which leaves room for further text around
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/debug.h"
#include "core/json.h"
#include "model/features/cf_value.h"
#include "model/features/cond_format.h"
#include "model/features/validation.h"
#include "model/style/style_json.h"
#include "record_json_support.h"

namespace features_cond_format_test {

namespace {

namespace json = quarn_core::json;
using namespace quarn_model::features;
using quarn_model::style::Color;
using quarn_model::style::Style;

using quarn_model::testing::read_error;
using quarn_model::testing::round_trip;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Taking the text from the writer keeps the rule templates free of the style's own layout.
const std::string& style_text() {
  static const std::string s = json::to_text(Style{}, json::Layout::Compact);
  return s;
}
std::string with_style(std::string text) {
  // The search starts again from the front after each replacement. It ends because the style text
  // does not contain $S itself; if it did, the loop would keep growing the string.
  for (auto p = text.find("$S"); p != std::string::npos; p = text.find("$S")) text.replace(p, 2, style_text());
  return text;
}

TEST(FeaturesCfValue, IconCountsAndDefaultThresholds) {
  struct Case {
    const char* name;
    std::uint32_t count;
  };
  // The first character decides, held between 3 and 5: "9x" gives 5 and "2a" gives 3. "10Things"
  // gives 3 because just the 1 is looked at; the whole number 10 would have given 5. Names without
  // a leading ASCII digit, among them the empty one, a lone 0xFF byte and "/", the character just
  // before "0", fall back to 3.
  const Case cases[] = {{"3TrafficLights1", 3}, {"3Arrows", 3}, {"4Rating", 4}, {"5Quarters", 5}, {"9x", 5},
                        {"", 3},                {"0a", 3},      {"1a", 3},      {"2a", 3},       {"Arrows", 3},
                        {"10Things", 3},        {"\xEF\xBC\x95", 3},  // full-width five
                        {"\xFF", 3},            {"/", 3}};
  for (const auto& c : cases) EXPECT_EQ(icon_count(c.name), c.count) << c.name;

  auto render = [](const std::vector<CfValueKind>& v) { return quarn_core::debug::repr(v); };
  // The thresholds split 100 evenly and round to whole numbers: for three icons, 33.3 becomes 33
  // and 66.7 becomes 67.
  EXPECT_EQ(render(default_icon_thresholds("3Arrows")), "[Percent(0.0), Percent(33.0), Percent(67.0)]");
  EXPECT_EQ(render(default_icon_thresholds("4Rating")), "[Percent(0.0), Percent(25.0), Percent(50.0), Percent(75.0)]");
  // A leading 7 is held to five icons, so the steps are 20 apart.
  EXPECT_EQ(render(default_icon_thresholds("7x")),
            "[Percent(0.0), Percent(20.0), Percent(40.0), Percent(60.0), Percent(80.0)]");
  EXPECT_EQ(render({}), "[]");
}

TEST(FeaturesCfValue, JsonAndDebugForms) {
  struct Case {
    const char* in;
    const char* out;
    const char* debug;
  };
  // Whole numbers are read as doubles and written with a decimal point, 10 becoming 10.0. The two
  // outputs differ in their exponents: JSON writes 1e+16 and 0.00001, the debug form 1e16 and
  // 1e-5. {"Max": null} is accepted but written as the shorter "Max".
  const Case cases[] = {
      {R"("Min")", R"("Min")", "Min"},
      {R"({"Max": null})", R"("Max")", "Max"},
      {R"({"Number": 10})", R"({"Number":10.0})", "Number(10.0)"},
      {R"({"Percent": 50})", R"({"Percent":50.0})", "Percent(50.0)"},
      {R"({"Percentile": 0.00001})", R"({"Percentile":0.00001})", "Percentile(1e-5)"},
      {R"({"Number": 1e16})", R"({"Number":1e+16})", "Number(1e16)"},
      {R"({"Formula": ""})", R"({"Formula":""})", R"(Formula(""))"},
      {R"({"Formula": "=$A$1\n\"x\""})", R"({"Formula":"=$A$1\n\"x\""})", R"(Formula("=$A$1\n\"x\""))"},
  };
  for (const auto& c : cases) {
    auto v = json::from_text<CfValueKind>(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().text();
    EXPECT_EQ(json::to_text(*v, json::Layout::Compact), c.out);
    EXPECT_EQ(debug_repr(*v), c.debug);
  }
  // An object must hold exactly one variant, so both {} and a second key are refused. Min takes no
  // value, Percent needs one, and a number inside a string is not converted.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"Min": 1})", "invalid type"},
      {R"("Percent")", "invalid type"},
      {R"({"Percent": "50"})", "invalid type"},
      {R"({"percent": 50.0})", "unknown variant `percent`, expected one of `Min`, `Max`, `Number`, `Percent`, "
                               "`Percentile`, `Formula`"},
      {R"({"Number": 1, "Max": null})", "expected value"},
      {R"({})", "expected value"},
  };
  for (const auto& [text, msg] : bad)
    EXPECT_NE(read_error<CfValueKind>(text).find(msg), std::string::npos) << text << " -> " << read_error<CfValueKind>(text);
}

TEST(FeaturesCondFormat, RulesRoundTripInDeclaredOrder) {
  // The texts are already in the form the writer produces, so a round trip must return the same
  // bytes. There is one for each of the 18 rule kinds, in declared order, and the tree check below
  // picks Top10 by its index 12, so a new entry placed before it shifts that index. The reader
  // takes "someday" as a period and two thresholds for a three-icon set, so neither is validated
  // here.
  const std::string rules[] = {
      R"({"CellIs":{"op":"Between","a":"1","b":"10","style":$S}})",
      R"({"Expression":{"formula":"MOD(ROW(),2)=0","style":$S}})",
      R"({"ContainsText":{"text":"x","style":$S}})",
      R"({"NotContainsText":{"text":"x","style":$S}})",
      R"({"BeginsWith":{"text":"x","style":$S}})",
      R"({"EndsWith":{"text":"x","style":$S}})",
      R"({"Blanks":{"style":$S}})",
      R"({"NoBlanks":{"style":$S}})",
      R"({"Errors":{"style":$S}})",
      R"({"NoErrors":{"style":$S}})",
      R"({"Duplicate":{"style":$S}})",
      R"({"Unique":{"style":$S}})",
      R"({"Top10":{"bottom":true,"percent":false,"rank":4294967295,"style":$S}})",
      R"({"AboveAverage":{"below":true,"equal":false,"std_dev":255,"style":$S}})",
      R"({"TimePeriod":{"period":"someday","style":$S}})",
      R"({"ColorScale":{"stops":[["Min",{"Rgb":16711680}],[{"Percentile":50.0},"Auto"],["Max",{"Theme":[4,-250]}]]}})",
      R"({"DataBar":{"min":"Min","max":{"Number":100.0},"color":"Auto","gradient":true,"show_value":false}})",
      R"({"IconSet":{"set":"3Arrows","thresholds":[{"Percent":0.0},{"Formula":"A1"}],"reverse":false,"show_value":true}})",
  };
  for (const auto& r : rules) {
    const std::string text = with_style(r);
    EXPECT_EQ(round_trip<CfRule>(text), text);
  }
  // The value tree holds the same keys, sorted.
  auto top = json::from_text<CfRule>(with_style(rules[12]));
  ASSERT_TRUE(top);
  // For Top10 the sorted key order starts the same way as the declared one, bottom and then
  // percent, which is why this prefix looks like the text form.
  const nlohmann::json tree = json::to_tree(*top);
  EXPECT_EQ(tree["Top10"]["rank"], 4294967295u);
  EXPECT_EQ(json::compact(tree).substr(0, 39), R"({"Top10":{"bottom":true,"percent":false)");
}

TEST(FeaturesCondFormat, DefaultsAndArrayForms) {
  // The operator may be given as an object holding null and b may be left out; the output uses the
  // short operator name and an explicit null for b.
  EXPECT_EQ(round_trip<CfRule>(with_style(R"({"CellIs": {"op": {"Greater": null}, "a": "5", "style": $S}})")),
            with_style(R"({"CellIs":{"op":"Greater","a":"5","b":null,"style":$S}})"));
  // The array form is for input: the values are matched by position, and the writer still gives
  // back an object with named keys.
  EXPECT_EQ(round_trip<CfRule>(with_style(R"({"Top10": [true, false, 5, $S]})")),
            with_style(R"({"Top10":{"bottom":true,"percent":false,"rank":5,"style":$S}})"));
  // Empty ranges, an empty colour scale and priority 0 are all accepted, so code that uses a
  // format read from JSON cannot count on having a range or a stop. The unknown key is dropped on
  // writing.
  auto cf = json::from_text<CondFormat>(R"({"ranges": [], "rule": {"ColorScale": {"stops": []}}, "priority": 0,
                                            "stop_if_true": true, "extra": [1, 2]})");
  ASSERT_TRUE(cf) << cf.error().text();
  EXPECT_EQ(json::to_text(*cf, json::Layout::Compact),
            R"({"ranges":[],"rule":{"ColorScale":{"stops":[]}},"priority":0,"stop_if_true":true})");
  auto arr = json::from_text<CondFormat>(R"([[{"start": [0, 0], "end": [9, 0]}], {"NoErrors": [$S]}, 3, false])");
  EXPECT_FALSE(arr);  // "$S" is not JSON: the array form needs the real style
  // Array forms nest: the format, its rule body and the cell positions inside the range are given
  // by position here, while the range itself is an object.
  auto arr2 = json::from_text<CondFormat>(with_style(R"([[{"start": [0, 0], "end": [9, 0]}], {"NoErrors": [$S]}, 3, false])"));
  ASSERT_TRUE(arr2) << arr2.error().text();
  EXPECT_EQ(arr2->priority, 3u);
  EXPECT_EQ(arr2->rule.kind_name(), "NoErrors");
  // The pointer must be tested before use, as in this ASSERT, because a rule kind without a style,
  // such as a data bar, returns null.
  ASSERT_NE(arr2->rule.style(), nullptr);
  EXPECT_EQ(CfRule{CfDataBar{}}.style(), nullptr);
}

TEST(FeaturesCondFormat, RefusesMalformedRules) {
  // The messages separate several failures: a bare "Blanks" lacks its body, two variants in one
  // object are refused, and arrays must be complete, with the expected count named. The limits are
  // one past the largest value, 4294967296 for rank and 256 for std_dev. A colour stop is a pair,
  // so one value is too short and a third is left over.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Blanks": {}})", "missing field `style`"},
      {R"("Blanks")", "invalid type: unit variant, expected struct variant"},
      {R"({"cellIs": {}})",
       "unknown variant `cellIs`, expected one of `CellIs`, `Expression`, `ContainsText`, `NotContainsText`, "
       "`BeginsWith`, `EndsWith`, `Blanks`, `NoBlanks`, `Errors`, `NoErrors`, `Duplicate`, `Unique`, `Top10`, "
       "`AboveAverage`, `TimePeriod`, `ColorScale`, `DataBar`, `IconSet`"},
      {R"({"CellIs": {"op": "Greater"}})", "missing field `a`"},  // first missing in declared order
      {R"({"CellIs": {"op": "greater", "a": "1", "style": $S}})", "unknown variant `greater`"},
      {R"({"Blanks": {"style": $S}, "NoBlanks": {"style": $S}})", "expected value"},
      {R"({"Top10": [true, false, 5]})", "invalid length 3, expected struct variant CfRule::Top10 with 4 elements"},
      {R"({"Blanks": []})", "invalid length 0, expected struct variant CfRule::Blanks with 1 element"},
      {R"({"CellIs": ["Equal", "1"]})", "invalid length 2, expected struct variant CfRule::CellIs with 4 elements"},
      {R"({"Top10": {"bottom": true, "percent": false, "rank": 4294967296, "style": $S}})", "invalid value"},
      {R"({"AboveAverage": {"below": true, "equal": false, "std_dev": 256, "style": $S}})", "invalid value"},
      {R"({"ColorScale": {"stops": [["Min"]]}})", "invalid length 1"},
      {R"({"ColorScale": {"stops": [["Min", "Auto", "Auto"]]}})", "trailing characters"},
      {R"({"Blanks": {"style": $S, "style": $S}})", "duplicate field `style`"},
      {R"({"DataBar": {"min": "Min", "max": "Max", "color": null, "gradient": true, "show_value": true}})",
       "expected value"},
  };
  for (const auto& [raw, msg] : cases) {
    const std::string text = with_style(raw);
    EXPECT_NE(read_error<CfRule>(text).find(msg), std::string::npos) << text << " -> " << read_error<CfRule>(text);
  }
  // The flag stop_if_true has no default when read, neither as a key nor as the fourth array
  // value. Priority is unsigned, so -1 is out of range although 0 is accepted.
  const std::pair<const char*, const char*> formats[] = {
      {R"({"ranges": [], "rule": {"ColorScale": {"stops": []}}, "priority": 1})", "missing field `stop_if_true`"},
      {R"({"ranges": [], "rule": {"ColorScale": {"stops": []}}, "priority": -1, "stop_if_true": true})", "invalid value"},
      {R"([[], {"ColorScale": {"stops": []}}, 1])", "invalid length 3, expected struct CondFormat with 4 elements"},
  };
  for (const auto& [text, msg] : formats)
    EXPECT_NE(read_error<CondFormat>(text).find(msg), std::string::npos) << text << " -> " << read_error<CondFormat>(text);
}

TEST(FeaturesCondFormat, DebugRendering) {
  // The style part comes from the renderer itself, so these checks cover the rule's own text and
  // do not break when the debug form of Style changes.
  const std::string style = quarn_core::debug::repr(Style{});
  EXPECT_EQ(debug_repr(CfRule{CfTop10{false, false, 10, Style{}}}),
            "Top10 { bottom: false, percent: false, rank: 10, style: " + style + " }");
  // A filled optional is shown inside Some(...), and the tab comes out as a backslash followed by
  // t. An empty optional, in the next check, is a plain None.
  EXPECT_EQ(debug_repr(CfRule{CfCellIs{CfOperator::Between, "1", "\t", Style{}}}),
            "CellIs { op: Between, a: \"1\", b: Some(\"\\t\"), style: " + style + " }");
  // The first 35 characters end just after b: None, and so leave the style out of the comparison.
  EXPECT_EQ(debug_repr(CfRule{CfCellIs{CfOperator::Less, "1", std::nullopt, Style{}}}).substr(0, 35),
            "CellIs { op: Less, a: \"1\", b: None,");
  // Stops are pairs and print in round brackets, the threshold first and the colour second.
  EXPECT_EQ(debug_repr(CfRule{CfColorScale{{{CfValueKind::min(), Color::rgb(255)},
                                            {CfValueKind::percent(50), Color::automatic()}}}}),
            "ColorScale { stops: [(Min, Rgb(255)), (Percent(50.0), Auto)] }");
  EXPECT_EQ(debug_repr(CfRule{CfIconSet{"3Arrows", {}, true, false}}),
            "IconSet { set: \"3Arrows\", thresholds: [], reverse: true, show_value: false }");
  // Nothing is set here, so the text also fixes the defaults: from Min to Max, automatic colour,
  // with the gradient and the value shown.
  EXPECT_EQ(debug_repr(CfRule{CfDataBar{}}),
            "DataBar { min: Min, max: Max, color: Auto, gradient: true, show_value: true }");
  CondFormat cf;
  cf.ranges = {quarn_core::RangeRef::make({0, 0}, {1, 1})};
  // The template argument picks the rule kind, and 4 must render as Duplicate. Priority and
  // stop_if_true are left unset, so the expected 1 and false are the defaults of a format built in
  // code.
  cf.rule = CfRule{CfStyleRule<4>{}};
  EXPECT_EQ(debug_repr(cf), "CondFormat { ranges: [" + quarn_core::addr::debug(cf.ranges[0]) +
                                "], rule: Duplicate { style: " + style + " }, priority: 1, stop_if_true: false }");
}

TEST(FeaturesValidation, JsonForm) {
  // Holds all 14 keys in the order the writer uses, which is why reading and writing it must give
  // the same text. The cases below are edits of this string and depend on its compact spacing.
  const std::string full =
      R"({"ranges":[{"start":{"row":0,"col":0},"end":{"row":9,"col":0}}],"kind":"TextLength","op":"Between",)"
      R"("f1":"1","f2":"10","allow_blank":true,"in_cell_dropdown":false,"input_title":"T","input_message":"M",)"
      R"("show_input":true,"error_title":"E","error_message":"Bad","error_style":"Warning","show_error":false})";
  EXPECT_EQ(round_trip<Validation>(full), full);
  std::string no_f2 = full;
  // The 10 characters removed include the trailing comma, so the rest is still valid JSON. The
  // missing f2 reads as empty and is written back as null.
  no_f2.replace(no_f2.find(R"("f2":"10",)"), 10, "");
  auto v = json::from_text<Validation>(no_f2);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_FALSE(v->f2);
  EXPECT_NE(json::to_text(*v, json::Layout::Compact).find(R"("f2":null)"), std::string::npos);
  std::string extra = full;
  // Inserting at position 1 puts the unknown member right after the opening brace, ahead of the
  // known keys. Its own trailing comma keeps the text valid, and the output must equal the
  // original without it.
  extra.insert(1, R"("zzz": {"a": [1]},)");
  EXPECT_EQ(round_trip<Validation>(extra), full);
  // Enum values may also be objects holding null, here for kind and error_style. Empty ranges, an
  // empty f1 and a missing f2 are accepted.
  auto op_obj = json::from_text<Validation>(
      R"({"ranges": [], "kind": {"List": null}, "op": "Equal", "f1": "", "allow_blank": false, "in_cell_dropdown": true,
          "input_title": "", "input_message": "", "show_input": false, "error_title": "", "error_message": "",
          "error_style": {"Information": null}, "show_error": true})");
  ASSERT_TRUE(op_obj) << op_obj.error().text();
  EXPECT_EQ(op_obj->kind, ValidationKind::List);
  EXPECT_EQ(debug_repr(op_obj->error_style), "Information");

  // A copy is independent.
  Validation copy = *op_obj;
  copy.ranges.push_back({});
  copy.f1 = "x";
  EXPECT_TRUE(op_obj->ranges.empty());
  EXPECT_EQ(op_obj->f1, "");

  // Works on a copy, so full stays intact for the next case. The piece to replace must occur in
  // full; if it does not, find gives npos and std::string::replace throws std::out_of_range.
  auto replace = [&](std::string from, std::string to) {
    std::string t = full;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Enum names are matched with their exact case. A null f1 is refused although f2 may be null,
  // and a short array is refused with the full count of 14 in the message.
  const std::pair<std::string, std::string> bad[] = {
      {replace(R"("Warning")", R"("stop")"), "unknown variant `stop`"},
      {replace(R"("TextLength")", R"("textLength")"), "unknown variant `textLength`"},
      {replace(R"("show_error":false)", R"("x":false)"), "missing field `show_error`"},
      {replace(R"("input_title":"T",)", ""), "missing field `input_title`"},
      {replace(R"("f1":"1")", R"("f1":null)"), "invalid type"},
      {R"([[], "Any"])", "expected struct Validation with 14 elements"},
  };
  for (const auto& [text, msg] : bad)
    EXPECT_NE(read_error<Validation>(text).find(msg), std::string::npos) << text << " -> " << read_error<Validation>(text);
}

}  // namespace
}  // namespace features_cond_format_test
