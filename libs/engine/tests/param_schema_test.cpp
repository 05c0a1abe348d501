// The check of a call's parameters against its row's text: what the text
// notation lists, the refusals a call gets before anything changes, and the
// value checks of the commands that take numbers and names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/command.h"
#include "engine/param_schema.h"
#include "engine/session.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace param_schema_test {
namespace {

namespace ps = quarn_engine::param_schema;

// The detail of the check's refusal, if any.
std::optional<std::string> checked(const ps::Object& schema, const Json& params) {
  auto refused = ps::check(schema, params);
  if (!refused) return std::nullopt;
  return refused->detail;
}

// The refusal of `params` under the text, or "" when they fit.
std::string verdict(std::string_view text, const char* params) {
  const auto schema = ps::parse(text);
  if (!schema) return "(no schema)";
  return checked(*schema, Json::parse(params)).value_or("");
}

TEST(ParamSchema, NotationReadsKeysWordsAndNestedObjects) {
  constexpr std::string_view kSort =
      "{range?, header?: bool, keys: [{column: \"B\", order: asc|desc, by?: values|cellColor|fontColor, "
      "customList?: [..]}], orientation?: rows|columns, matchCase?}";
  struct Case {
    std::string_view text;
    const char* params;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {kSort, R"({"keys":[{"column":"B","order":"desc"}],"header":true})", ""},
      {kSort, R"({"key":[{"column":"B"}]})",
       "unknown key `key`; it accepts: range, header, keys, orientation, matchCase"},
      {kSort, R"({"keys":[{"column":"B","order":"descending"}]})",
       "`keys[0].order` cannot be \"descending\"; it takes: asc, desc"},
      {kSort, R"({"keys":[{"col":"B"}]})",
       "unknown key `col` in `keys[0]`; it accepts: column, order, by, customList"},
      {kSort, R"({"keys":[{"column":"B","by":"CELLCOLOR"}]})", ""},  // words in any case
      // An object or array where the text lists none, and an element of an
      // array of objects that is none, are refused; other scalars than a
      // `bool` key's are the handler's to read or refuse, and a key the
      // text does not narrow down takes anything.
      {kSort, R"({"header":[true]})", "`header` cannot be [true]; it takes: true, false"},
      {kSort, R"({"orientation":{"by":"rows"}})", "`orientation` cannot be {\"by\":\"rows\"}; it takes: rows, columns"},
      {kSort, R"({"keys":{"column":"B"}})", "`keys` cannot be {\"column\":\"B\"}; it takes: an array"},
      {kSort, R"({"keys":["B"]})", "`keys[0]` cannot be \"B\"; it takes: an object"},
      {kSort, R"({"keys":[{"column":2}],"orientation":1,"matchCase":[1]})", ""},
      {kSort, R"({"keys":[{"column":2}],"header":"yes"})", "`header` cannot be \"yes\"; it takes: true, false"},
      {kSort, R"({"sheet":"Data","range":null})", ""},  // `sheet` everywhere; null is absent
      // `cell` stands for `range` at the top, where the target helpers read it.
      {kSort, R"({"cell":"A10001","keys":[{"column":"B"}]})", ""},
      {"{cell?, input}", R"({"range":"A1"})", "unknown key `range`; it accepts: cell, input"},
      {"{values: [[..]]}", R"({"cell":"A1"})", "unknown key `cell`; it accepts: values"},
      // Several objects joined by prose, alternatives inside one entry, labels.
      {"{path} | {name, base64}, plus {password} for a workbook", R"({"name":"a","base64":"","password":"x"})", ""},
      {"{path} | {name, base64}", R"({"password":1})", "unknown key `password`; it accepts: path, name, base64"},
      {"{rows?: \"2:5\" | cols?: \"B:C\" | by?: rows|cols (prose, a|b), sheet?}", R"({"cols":"B","by":"cols"})",
       ""},
      {"{range: \"A1:B2\" | cell, active?}", R"({"cell":"B2"})", ""},
      {"{path | text, delimiter?: \",\"}", R"({"text":"a,b"})", ""},
      {"{chart?, position?: bottom|top; trendline: series?: index, order?: 2..6}", R"({"series":1,"order":9})",
       ""},
      // Examples, placeholders, ranges and "…" lists take any value; a key
      // that is `index` alone takes a whole number from 0.
      {"{sheet: index | name, to: index, style?: thin|hair\u2026, angle: -90..90 | \"up\"}",
       R"({"sheet":"x","to":2,"style":"dashDot","angle":"down"})", ""},
      {"{sheet: index | name, to: index}", R"({"to":"x"})", "`to` cannot be \"x\"; it takes: a whole number from 0"},
      {"{kind: shape, id}", R"({"kind":"chart"})", ""},
      // A map shown by one entry takes any keys.
      {"{values?: {cell: number}}", R"({"values":{"B2":1,"C3":2}})", ""},
      // Secrets are text whatever the text says.
      {"{password?, on?: bool}", R"({"password":1234})", "`password` must be text"},
      // The result after the arrow lists nothing the call may pass.
      {"{cell?} \u2192 {value, formula}", R"({"value":1})", "unknown key `value`; it accepts: cell"},
      {"{}", R"({"x":1})", "unknown key `x`; it takes no parameters"},
      {"{cell?, all?: true = every level (Ctrl+Shift+[)}", R"({"all":false})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text, c.params), c.refusal) << c.text << " " << c.params;
  EXPECT_EQ(verdict("", "{}"), "(no schema)");
}

TEST(ParamSchema, RowAdjustmentsOpenWordsCaseAndKeys) {
  const auto schema = ps::parse("{keys: [{column, order: asc|desc}], type?: line|bar}");
  ASSERT_TRUE(schema);
  const auto open = ps::adjusted(*schema, ps::Adjust::OpenWords, {"type"});
  EXPECT_EQ(checked(*open, Json::parse(R"({"type":"radar"})")), std::nullopt);
  // Words match in any ASCII case unless the row says otherwise.
  EXPECT_EQ(checked(*schema, Json::parse(R"({"type":"LINE"})")), std::nullopt);
  const auto exact = ps::adjusted(*schema, ps::Adjust::ExactCase, {"keys.order"});
  EXPECT_NE(checked(*exact, Json::parse(R"({"keys":[{"order":"DESC"}]})")), std::nullopt);
  EXPECT_EQ(checked(*exact, Json::parse(R"({"keys":[{"order":"desc"}]})")), std::nullopt);
  const auto added = ps::adjusted(*schema, ps::Adjust::Add, {"keys.row", "count"});
  EXPECT_EQ(checked(*added, Json::parse(R"({"count":2,"keys":[{"row":3}]})")), std::nullopt);
  // The adjusted copy leaves the row's own schema as it was.
  EXPECT_NE(checked(*schema, Json::parse(R"({"keys":[{"row":3}]})")), std::nullopt);
}


// A key whose text is `bool`, `hex` or `index` alone takes only such a value
// (or null), unless its row says its handler reads it leniently; then only
// containers are refused, as for any key.
TEST(ParamSchema, ValuesOfAnotherTypeThanTheTextsAreRefused) {
  struct Case {
    std::string_view text;
    const char* params;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"{on?: bool}", R"({"on":1})", "`on` cannot be 1; it takes: true, false"},
      {"{on?: bool}", R"({"on":"true"})", "`on` cannot be \"true\"; it takes: true, false"},
      {"{on?: bool}", R"({"on":false})", ""},
      {"{on?: bool}", R"({"on":null})", ""},
      {"{style: {bold?: bool, italic?: bool}}", R"({"style":{"bold":"y"}})",
       "`style.bold` cannot be \"y\"; it takes: true, false"},
      {"{color: hex}", R"({"color":"#12345G"})", "missing or invalid `color`"},
      {"{color: hex}", R"({"color":255})", "missing or invalid `color`"},
      {"{color: hex}", R"({"color":"red"})", "missing or invalid `color`"},
      {"{color: hex}", R"({"color":"#12AB34"})", ""},
      {"{color: hex}", R"({"color":"80FF0000"})", ""},
      {"{series?: index}", R"({"series":-1})", "`series` cannot be -1; it takes: a whole number from 0"},
      {"{series?: index}", R"({"series":1.5})", "`series` cannot be 1.5; it takes: a whole number from 0"},
      {"{series?: index}", R"({"series":"1"})", "`series` cannot be \"1\"; it takes: a whole number from 0"},
      {"{series?: index}", R"({"series":4294967296})", ""},
      // A placeholder beside other alternatives, or merged with a key of
      // another object, names no type.
      {"{color?: hex | \"auto\"}", R"({"color":"auto"})", ""},
      {"{color: hex} | {color}", R"({"color":"auto"})", ""},
      {"{on?: bool | toggle}", R"({"on":"toggle"})", ""},
      {"{on?: bool} | {on?: bool, all?}", R"({"on":0})", "`on` cannot be 0; it takes: true, false"},
      // A number written as an example, `number` or a range of numbers
      // takes a JSON number; `n` a JSON integer.
      {"{size: 11}", R"({"size":"12"})", "`size` must be a number"},
      {"{size: 11}", R"({"size":12.5})", ""},
      {"{tint: -0.25}", R"({"tint":true})", "`tint` must be a number"},
      {"{to: number}", R"({"to":"5"})", "`to` must be a number"},
      {"{level?: 1-7}", R"({"level":"2"})", "`level` must be a number"},
      {"{percent: 10..400}", R"({"percent":150.9})", ""},
      {"{max?: 1\u201332767 (100)}", R"({"max":[1]})", "`max` must be a number"},
      {"{periods?: n}", R"({"periods":2.5})", "`periods` cannot be 2.5; it takes: a whole number"},
      {"{periods?: n}", R"({"periods":-2})", ""},
      // Beside other alternatives a number is an example, and prose is not one.
      {"{angle: -90..90 | \"up\"}", R"({"angle":"down"})", ""},
      {"{confidence?: 0.95 or 95}", R"({"confidence":"95%"})", ""},
      {"{seasonality?: \"auto\" | 0 | 2\u20138,760}", R"({"seasonality":"auto"})", ""},
      {"{to: number} | {to}", R"({"to":"B2"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text, c.params), c.refusal) << c.text << " " << c.params;

  const auto schema = ps::parse("{on?: bool, color?: hex, at?: index}");
  ASSERT_TRUE(schema);
  const auto lenient = ps::adjusted(*schema, ps::Adjust::Lenient, {"on", "color", "at"});
  EXPECT_EQ(checked(*lenient, Json::parse(R"({"on":1,"color":"red","at":"2"})")), std::nullopt);
  EXPECT_EQ(checked(*lenient, Json::parse(R"({"on":[1]})")), "`on` cannot be [1]; it takes: true, false");
  // A row may say its handler reads a number key as a JSON integer.
  const auto counts = ps::parse("{layout: 1..6, scale?: 100}");
  ASSERT_TRUE(counts);
  const auto whole = ps::adjusted(*counts, ps::Adjust::Whole, {"layout"});
  EXPECT_EQ(checked(*whole, Json::parse(R"({"layout":2.5})")), "`layout` cannot be 2.5; it takes: a whole number");
  EXPECT_EQ(checked(*whole, Json::parse(R"({"layout":2,"scale":99.5})")), std::nullopt);
  EXPECT_EQ(checked(*counts, Json::parse(R"({"layout":2.5})")), std::nullopt);
  // A key its handler checks itself is left to it too.
  const auto own = ps::adjusted(*schema, ps::Adjust::Free, {"color"});
  EXPECT_EQ(checked(*own, Json::parse(R"({"color":"red"})")), std::nullopt);
  EXPECT_NE(checked(*schema, Json::parse(R"({"color":"red"})")), std::nullopt);
}

// Every row's text reads, and the table's own examples pass their rows.
TEST(ParamSchema, EveryRowTextReads) {
  std::size_t checked = 0;
  for (const CommandSpec& row : cmd::command_specs()) {
    // macro.save also takes its macro's fields at the top level, and
    // chart.changeType passes its parameters on to chart.set, which checks them.
    if (row.params.empty() || row.id == "macro.save" || row.id == "chart.changeType") continue;
    EXPECT_TRUE(row.schema()) << row.id << ": " << row.params;
    if (row.schema()) ++checked;
  }
  EXPECT_GT(checked, 300u);
}

Workbook sample() {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  const char* names[] = {"b", "a", "c"};
  for (std::uint32_t r = 0; r < 3; ++r) {
    s->set_value(r, 0, quarn_core::Value::text(names[r]));
    s->set_value(r, 1, quarn_core::Value::number(r + 1.0));
  }
  return wb;
}

// A call and its parameters.
struct Call {
  std::string_view id;
  const char* params;
};

// A call, the refusal's detail it gets and nothing changed.
struct Refusal {
  std::string_view id;
  const char* params;
  std::string_view detail;
};

// A refused call changes nothing: no new version, no undo step, not dirty.
void expect_refused_untouched(Session& s, std::string_view id, const char* params, std::string_view detail) {
  const DocState* d = s.active_doc();
  const auto before = d->workbook;
  const std::size_t undo = d->undo.size();
  const EngineError e = fail(s, id, Json::parse(params));
  EXPECT_EQ(e.kind(), ErrorKind::InvalidParams) << id << " " << params << ": " << e.to_string();
  EXPECT_NE(e.to_string().find(detail), std::string::npos) << id << " " << params << ": " << e.to_string();
  EXPECT_EQ(s.active_doc()->workbook, before) << id << " " << params;
  EXPECT_EQ(s.active_doc()->undo.size(), undo) << id << " " << params;
}

TEST(ParamSchema, SessionRefusesUnknownKeysAndWordsBeforeAnything) {
  auto s = open(sample());
  const std::vector<Refusal> cases = {
      {"data.sort", R"({"range":"A1:B3","keys":[{"column":"A","order":"descending"}]})",
       "`keys[0].order` cannot be \"descending\"; it takes: asc, desc"},
      {"data.sort", R"({"range":"A1:B3","key":[{"column":"A"}]})", "unknown key `key`"},
      {"home.insertRows", R"({"row":"3"})", "unknown key `row`; it accepts: rows, count, range"},
      {"data.sort", R"({"range":"A1:B3","keys":[{"column":"A","by":"colour"}]})", "`keys[0].by` cannot be"},
      {"review.protectSheet", R"({"password":1234})", "`password` must be text"},
      {"review.protectWorkbook", R"({"password":1234})", "`password` must be text"},
      {"review.allowEditRanges", R"({"action":"add","title":"t","range":"A1","password":5})",
       "`password` must be text"},
      {"file.open", R"({"path":"/nonexistent.xlsx","passwd":"x"})", "unknown key `passwd`"},
      // A container the row gives the key no meaning for.
      {"data.sort", R"({"range":"A1:B3","header":{"no":1},"keys":[{"column":"A"}]})",
       "`header` cannot be {\"no\":1}; it takes: true, false"},
      {"data.sort", R"({"range":"A1:B3","keys":[{"column":"A","order":["desc"]}]})",
       "`keys[0].order` cannot be [\"desc\"]; it takes: asc, desc"},
      {"data.sort", R"({"range":"A1:B3","keys":{"column":"A"}})", "`keys` cannot be {\"column\":\"A\"}"},
      {"data.sort", R"({"range":"A1:B3","keys":["A"]})", "`keys[0]` cannot be \"A\"; it takes: an object"},
      {"data.removeDuplicates", R"({"range":"A1:B3","columns":{"A":1}})", "it takes: an array"},
  };
  for (const Refusal& c : cases) expect_refused_untouched(*s, c.id, c.params, c.detail);
  // The listed spelling still works, and the sort is a real one.
  ok(*s, "data.sort", Json::parse(R"({"range":"A1:B3","header":false,"keys":[{"column":"A","order":"desc"}]})"));
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->value(0, 0), quarn_core::Value::text("c"));
}

// Commands refuse a value of the wrong type before anything changes, with
// the texts the check gives, a colour as the fill colour of cells refuses it.
TEST(ParamSchema, SessionRefusesValuesOfTheWrongTypeBeforeAnything) {
  auto s = open(sample());
  ok(*s, "insert.chart", Json::parse(R"({"range":"A1:B3"})"));
  ok(*s, "insert.shape", Json::parse(R"({"kind":"rect"})"));
  const std::vector<Refusal> cases = {
      {"home.bold", R"({"range":"A1","on":1})", "`on` cannot be 1; it takes: true, false"},
      {"home.bold", R"({"range":"A1","on":"false"})", "`on` cannot be \"false\"; it takes: true, false"},
      {"data.sort", R"({"range":"A1:B3","header":"yes","keys":[{"column":"A"}]})",
       "`header` cannot be \"yes\"; it takes: true, false"},
      {"home.fillColor", R"({"range":"A1","color":"#12345G"})",
       "invalid parameters for `home.fillColor`: missing or invalid `color`"},
      {"chart.shapeFill", R"({"kind":"shape","color":"#12345G"})",
       "invalid parameters for `chart.shapeFill`: missing or invalid `color`"},
      {"chart.shapeFill", R"({"color":"#12345G"})", "invalid parameters for `chart.shapeFill`: missing or invalid `color`"},
      {"chart.shapeOutline", R"({"kind":"shape","color":16711680})",
       "invalid parameters for `chart.shapeOutline`: missing or invalid `color`"},
      {"chart.formatSelection", R"({"color":"#12345G"})",
       "invalid parameters for `chart.formatSelection`: missing or invalid `color`"},
      {"chart.formatSelection", R"({"series":"1","color":"#FF0000"})",
       "`series` cannot be \"1\"; it takes: a whole number from 0"},
      {"draw.stroke", R"({"points":[[1,1],[5,5]],"color":"blue"})", "missing or invalid `color`"},
  };
  for (const Refusal& c : cases) expect_refused_untouched(*s, c.id, c.params, c.detail);
  ok(*s, "chart.shapeFill", Json::parse(R"({"kind":"shape","color":"#12AB34"})"));
  ok(*s, "chart.formatSelection", Json::parse(R"({"series":0,"color":"#12AB34"})"));
}

// Quoted names beside other texts (codes): in their own case only where the
// row says so, and then a name in another case is refused, naming it.
TEST(ParamSchema, NamesInAnotherCaseAreRefusedWhereCaseCounts) {
  const auto schema = ps::parse(R"({format: "General"|"Short Date" | code: "0.00"})");
  ASSERT_TRUE(schema);
  EXPECT_EQ(checked(*schema, Json::parse(R"({"format":"short date"})")), std::nullopt);
  const auto exact = ps::adjusted(*schema, ps::Adjust::ExactCase, {"format"});
  EXPECT_EQ(checked(*exact, Json::parse(R"({"format":"short DATE"})")),
            "`format` cannot be \"short DATE\"; the name is written \"Short Date\"");
  for (const char* fits : {R"({"format":"Short Date"})", R"({"format":"0.0%"})", R"({"code":"general"})"})
    EXPECT_EQ(checked(*exact, Json::parse(fits)), std::nullopt) << fits;
  auto s = open(sample());
  expect_refused_untouched(*s, "home.numberFormat", R"({"range":"A1","format":"percentage"})",
                           "`format` cannot be \"percentage\"; the name is written \"Percentage\"");
  ok(*s, "home.numberFormat", Json::parse(R"({"range":"A1","format":"Percentage"})"));
  EXPECT_EQ(s->active_doc()->workbook->styles.get(s->active_doc()->workbook->sheet(0)->style_id(0, 0)).num_fmt.code(),
            "0.00%");
}

TEST(ParamSchema, OutOfRangeNumbersAndNamesAreRefusedBeforeAnything) {
  auto s = open(sample());
  const std::vector<Refusal> cases = {
      {"home.insertRows", R"({"rows":"2","count":-5})", "must be a whole number of lines"},
      {"home.deleteRows", R"({"rows":"2","count":1.5})", "must be a whole number of lines"},
      {"data.sort", R"({"range":"A1:B3","keys":[{"column":-1}]})", "sort key column -1 is not a column"},
      {"data.sort", R"({"range":"A1:B3","keys":[{"column":"XFE"}]})", "is not a column"},
      {"data.sort", R"({"range":"A1:B3","keys":[{"column":"1B"},{"column":-2}]})", "sort key column -2 is not"},
      {"insert.chart", R"({"range":"A1:B3","width":1e308})", "must be a number of points from 0 to 10000"},
      {"insert.chart", R"({"range":"A1:B3","height":-1})", "must be a number of points"},
      {"insert.shape", R"({"kind":"ellipse","width":-1})", "must be a number of points"},
      {"insert.textBox", R"({"height":1e308})", "must be a number of points"},
      {"data.textToColumns", R"({"range":"A1:A3","fixedWidths":[-5,1e18]})", "fixedWidths"},
      {"data.filterBy", R"({"column":9,"values":["a"]})", "column outside the filter range"},
  };
  for (const Refusal& c : cases) expect_refused_untouched(*s, c.id, c.params, c.detail);
  EXPECT_FALSE(s->active_doc()->workbook->sheet(0)->autofilter) << "a refused filter leaves no AutoFilter";
}

TEST(ParamSchema, ChartSizeOnAnExistingChart) {
  auto s = open(sample());
  ok(*s, "insert.chart", Json::parse(R"({"range":"A1:B3"})"));
  expect_refused_untouched(*s, "chart.set", R"({"width":1e308})", "must be a number of points");
  expect_refused_untouched(*s, "chart.set", R"({"height":-1})", "must be a number of points");
  ok(*s, "chart.set", Json::parse(R"({"width":300})"));
}

TEST(ParamSchema, NamesOutsideTheRulesAreRefused) {
  auto s = open(sample());
  const std::vector<Call> cases = {
      {"formulas.defineName", R"({"name":"TRUE","refersTo":"=1"})"},
      {"formulas.defineName", R"({"name":"false","refersTo":"=1"})"},
      {"formulas.defineName", R"({"name":"_xlnm.Print_Area","refersTo":"=Sheet1!$A$1"})"},
      {"home.insertSheet", R"({"name":" "})"},
      {"home.insertSheet", "{\"name\":\"\\t\"}"},
      {"home.insertSheet", "{\"name\":\"x\\u0001\"}"},
      {"home.insertSheet", "{\"name\":\"x\\u0000\"}"},
      {"home.insertSheet", "{\"name\":\"x\\ufffe\"}"},
      {"home.insertSheet", "{\"name\":\"x\\u000b\"}"},
      {"sheet.rename", "{\"name\":\"y\\u001f\"}"},
      {"sheet.rename", "{\"name\":\"y\\uffff\"}"},
  };
  for (const Call& c : cases) {
    const auto before = s->active_doc()->workbook;
    const EngineError e = fail(*s, c.id, Json::parse(c.params));
    EXPECT_EQ(e.kind(), ErrorKind::Message) << c.params << ": " << e.to_string();
    EXPECT_EQ(s->active_doc()->workbook, before) << c.params;
  }
  EXPECT_EQ(s->active_doc()->workbook->sheet_count(), 1u);
  // The same rule trims what both commands are given.
  EXPECT_EQ(ok(*s, "home.insertSheet", Json::parse(R"({"name":" Data "})"))["name"], "Data");
}

// An accepted call that changes nothing makes no new version: no undo
// step, and a clean document stays clean.
TEST(ParamSchema, AcceptedCallsThatChangeNothingLeaveNoStep) {
  auto s = open(sample());
  const std::vector<Call> cases = {
      {"cell.set", R"({"cell":"B1","input":"1"})"},
      {"range.setValues", R"({"range":"A1:B1","values":[["b",1]]})"},
      {"data.sort", R"({"range":"B1:B3","header":false,"keys":[{"column":"B"}]})"},
      {"edit.clearContents", R"({"range":"D1:E4"})"},
      {"edit.clearFormats", R"({"range":"D1:E4"})"},
      {"home.numberFormat", R"({"range":"B1:B3","format":"General"})"},
      {"home.unhideRows", R"({"rows":"1:3"})"},
      {"home.unmergeCells", R"({"range":"A1:B3"})"},
      {"data.removeDuplicates", R"({"range":"B1:B3","header":false})"},
      {"sheet.tabColor", R"({"color":"none"})"},
  };
  for (const Call& c : cases) {
    const DocState* d = s->active_doc();
    const auto before = d->workbook;
    const std::size_t undo = d->undo.size();
    const std::uint64_t version = d->version;
    ok(*s, c.id, Json::parse(c.params));
    EXPECT_EQ(s->active_doc()->workbook, before) << c.id << " " << c.params;
    EXPECT_EQ(s->active_doc()->undo.size(), undo) << c.id << " " << c.params;
    EXPECT_EQ(s->active_doc()->version, version) << c.id << " " << c.params;
    EXPECT_FALSE(s->active_doc()->dirty()) << c.id << " " << c.params;
  }
  // A call that does change something still leaves its step.
  ok(*s, "cell.set", Json::parse(R"({"cell":"B1","input":"5"})"));
  EXPECT_EQ(s->active_doc()->undo.size(), 1u);
  EXPECT_TRUE(s->active_doc()->dirty());
}

// `range`, and `cell` read in its place, hold text: the refusal names `range`
// as the target helpers do; the text itself is theirs to read.
TEST(ParamSchema, ARangeThatIsNoTextIsRefused) {
  struct Case {
    std::string_view text;
    const char* params;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"{range?, on?: bool}", R"({"range":5})", "not a range: `5`"},
      {"{range?, on?: bool}", R"({"range":["A1"]})", "not a range: `[\"A1\"]`"},
      {"{range?, on?: bool}", R"({"range":true})", "not a range: `true`"},
      {"{range?, on?: bool}", R"({"cell":5})", "not a range: `5`"},
      {"{range?, on?: bool}", R"({"range":"A1:","cell":5})", std::nullopt},
      {"{range?, on?: bool}", R"({"range":"A1:"})", std::nullopt},
      {"{range?, on?: bool}", R"({"range":null})", std::nullopt},
      {"{range: \"A1:B2,D4\" | cell, active?}", R"({"range":1})", "not a range: `1`"},
      // A `cell` the row lists is the command's own; a `range` given words is no reference.
      {"{range?, cell?}", R"({"cell":5})", std::nullopt},
      {"{range?: a|b}", R"({"range":"a"})", std::nullopt},
      {"{source?}", R"({"range":5})", "unknown key `range`; it accepts: source"},
  };
  for (const Case& c : cases) {
    const auto schema = ps::parse(c.text);
    ASSERT_TRUE(schema) << c.text;
    const auto refused = ps::check(*schema, Json::parse(c.params));
    EXPECT_EQ(refused ? std::optional<std::string>(refused->detail) : std::nullopt, c.detail) << c.params;
    if (refused && c.detail && c.detail->starts_with("not a range")) {
      EXPECT_EQ(refused->context, "range");
    }
  }
  const auto schema = ps::parse("{range?}");
  ASSERT_TRUE(schema);
  const auto own = ps::adjusted(*schema, ps::Adjust::Free, {"range"});
  EXPECT_EQ(ps::check(*own, Json::parse(R"({"range":5})")), std::nullopt);
}

// Values of the wrong type for number, whole-number and range keys of
// several groups are refused before anything changes. Each of these was read
// as absent before: a default size, step, scale or layout, or the selection
// in place of the range.
TEST(ParamSchema, SessionRefusesWrongTypedNumbersAndRanges) {
  auto s = open(sample());
  ok(*s, "insert.chart", Json::parse(R"({"range":"A1:B3"})"));
  ok(*s, "data.group", Json::parse(R"({"rows":"2:3"})"));
  ok(*s, "selection.set", Json::parse(R"({"range":"A1"})"));
  const std::vector<Refusal> cases = {
      {"edit.fillSeries", R"({"range":"B1:B3","step":"2"})", "`edit.fillSeries`: `step` must be a number"},
      {"insert.icons", R"({"name":"check","size":"60"})", "`insert.icons`: `size` must be a number"},
      {"draw.pen", R"({"on":true,"width":"3"})", "`draw.pen`: `width` must be a number"},
      {"draw.stroke", R"({"points":[[1,1],[5,5]],"width":[2]})", "`draw.stroke`: `width` must be a number"},
      {"pageLayout.scaleToFit", R"({"scale":"90"})", "`pageLayout.scaleToFit`: `scale` must be a number"},
      {"chart.quickLayout", R"({"layout":2.5})", "`chart.quickLayout`: `layout` cannot be 2.5; it takes: a whole number"},
      {"chart.quickLayout", R"({"layout":"3"})", "`layout` cannot be \"3\"; it takes: a whole number"},
      {"chart.addElement", R"({"element":"trendline","type":"polynomial","order":3.5})",
       "`order` cannot be 3.5; it takes: a whole number"},
      {"data.hideDetail", R"({"rows":"2:3","level":1.5})", "`level` cannot be 1.5; it takes: a whole number"},
      {"formulas.calculationOptions", R"({"maxIterations":"50"})", "`maxIterations` cannot be \"50\""},
      {"formulas.calculationOptions", R"({"maxChange":"0.1"})", "`maxChange` must be a number"},
      {"insert.slicer", R"({"column":"A","columns":1.5})", "`columns` cannot be 1.5; it takes: a whole number"},
      // Ranges: text, in every group that works on `range` (or `cell`).
      {"home.bold", R"({"range":5})", "invalid parameters for `range`: not a range: `5`"},
      {"home.bold", R"({"cell":5,"on":true})", "invalid parameters for `range`: not a range: `5`"},
      {"edit.clearContents", R"({"range":true})", "invalid parameters for `range`: not a range: `true`"},
      {"data.sort", R"({"range":["A1:B3"],"keys":[{"column":"A"}]})", "not a range: `[\"A1:B3\"]`"},
      {"insert.chart", R"({"range":5})", "invalid parameters for `range`: not a range: `5`"},
      {"review.allowEditRanges", R"({"action":"add","title":"t","range":5})", "for `range`: not a range: `5`"},
      {"file.exportPdf", R"({"range":5})", "invalid parameters for `range`: not a range: `5`"},
      {"data.advancedFilter", R"({"range":1})", "invalid parameters for `range`: not a range: `1`"},
  };
  for (const Refusal& c : cases) expect_refused_untouched(*s, c.id, c.params, c.detail);
  EXPECT_EQ(s->active_doc()->selection.ranges.front(), quarn_core::RangeRef::parse("A1"));
  EXPECT_EQ(fail(*s, "sheet.read", Json::parse(R"({"range":5})")).to_string(),
            "invalid parameters for `range`: not a range: `5`");
}

// Keys whose handlers read other types, or refuse them with texts of their
// own, keep doing so.
TEST(ParamSchema, LenientAndSelfCheckedKeysKeepTheirReadings) {
  auto s = open(sample());
  ok(*s, "insert.equation", Json::parse(R"({"latex":"x","size":"12"})"));
  ok(*s, "view.zoom", Json::parse(R"({"percent":150.9})"));
  ok(*s, "home.fontColor", Json::parse(R"({"range":"A1","color":{"theme":4,"tint":"0.5"}})"));
  ok(*s, "pageLayout.scaleToFit", Json::parse(R"({"scale":99.5})"));
  const std::vector<Refusal> cases = {
      {"view.zoom", R"({"percent":"150"})", "invalid parameters for `view.zoom`: missing `percent`"},
      {"home.fontSize", R"({"range":"A1","size":"12"})", "invalid parameters for `home.fontSize`: missing `size`"},
      {"home.defaultWidth", R"({"width":"64"})", "invalid parameters for `home.defaultWidth`: missing `width`"},
      {"data.dataTable", R"({"range":5})", "invalid parameters for `data.dataTable`: missing `range`"},
      {"insert.sparkline", R"({"range":5,"location":"N2"})", "invalid parameters for `insert.sparkline`: missing `range`"},
      // A malformed range text is the target helpers' refusal, after the
      // handler's own checks.
      {"home.bold", R"({"range":"A1:"})", "invalid parameters for `range`: not a range: `A1:`"},
      {"home.fontColor", R"({"range":"??","color":255})", "invalid parameters for `home.fontColor`: missing or invalid"},
  };
  for (const Refusal& c : cases) expect_refused_untouched(*s, c.id, c.params, c.detail);
}

TEST(ParamSchema, ANinthGroupLevelIsRefused) {
  auto s = open(sample());
  for (int i = 0; i < 7; ++i) ok(*s, "data.group", Json::parse(R"({"rows":"2:3"})"));
  const auto before = s->active_doc()->workbook;
  const EngineError e = fail(*s, "data.group", Json::parse(R"({"rows":"2:3"})"));
  EXPECT_NE(e.to_string().find("at most 7 levels"), std::string::npos) << e.to_string();
  EXPECT_EQ(s->active_doc()->workbook, before);
}

}  // namespace
}  // namespace param_schema_test
}  // namespace quarn_engine::testing
