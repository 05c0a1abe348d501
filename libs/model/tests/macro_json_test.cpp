/*
 * Pins the JSON form of macros and their steps: what may be left out, what is written back, and
 * the exact words of each refusal. read_back and step_back run a text through parsing, the record
 * reader and the compact writer, and return either the written text or "error: " with the message,
 * so one string comparison covers both outcomes. The expected texts list keys in alphabetical
 * order, whatever order the input had. The last test covers the looser reading of a conflict rule
 * from plain text.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/macro_record.h"

namespace macro_json_test {
namespace {

using Json = nlohmann::json;
namespace m = quarn_model::macros;

// The result is dereferenced unchecked, so each text must be well-formed JSON. The errors tested
// here come from the record readers, not from the parser.
Json parse(std::string_view text) { return *quarn_core::json::parse(text); }

std::string read_back(std::string_view text) {
  auto macro = m::macro_from_json(parse(text));
  if (!macro) return "error: " + macro.error();
  return m::compact_text(*macro);
}

std::string step_back(std::string_view text) {
  auto step = m::step_from_json(parse(text));
  if (!step) return "error: " + step.error();
  return quarn_core::json::compact(m::to_json(*step));
}

TEST(MacroJson, MacroDefaultsAndOptionalTexts) {
  // No field of a macro is required: an empty object gets version 1 and the conflict rule "ask",
  // and a shortcut that was not given is not written.
  EXPECT_EQ(read_back("{}"),
            R"({"description":"","inputs":[],"name":"","output":{"onConflict":"ask"},"permissions":[],"steps":[],"v":1})");
  // A null shortcut counts as none and is left out, and the unknown key "author" does not stop the
  // reading.
  EXPECT_EQ(read_back(R"({"name":"M","shortcut":null,"author":"x"})").find("shortcut"), std::string::npos);
  // An empty shortcut is a value of its own, distinct from none, so it must be written back.
  EXPECT_NE(read_back(R"({"shortcut":""})").find(R"("shortcut":"")"), std::string::npos);
  // When a key comes twice, the first value must not be the one kept.
  EXPECT_EQ(read_back(R"({"name":"a","name":"b"})").find(R"("name":"a")"), std::string::npos);
  EXPECT_TRUE(read_back(R"({"inputs":[{"name":"x"}]})")
                  .starts_with(R"({"description":"","inputs":[{"colTypes":[],"cols":[1,0],"header":false,"kind":"range","name":"x","nonEmpty":false,"rows":[1,0]}],)"));
  // The positional form of a record, and its surplus.
  EXPECT_NE(read_back(R"([1, "P", "d"])").find(R"("name":"P")"), std::string::npos);
  // A record given as an array takes its fields by position, here the target and then the conflict
  // rule, and a third element is refused instead of dropped.
  EXPECT_EQ(read_back(R"({"output":["A1","fail","x"]})"),
            "error: invalid length 3, expected struct OutputRule with 2 elements");
  // The repeat step counts as well as the steps in its body: 1 + 2 = 3.
  auto m1 = m::macro_from_json(parse(R"({"steps":[{"type":"repeat","over":"A1:A3","body":[{"type":"stop"},{"type":"stop"}]}]})"));
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->step_count(), 3u);
}

// Variant names must match exactly, including case: "Range" and "shiftdown" are refused, though
// parse_on_conflict below forgives such differences.
TEST(MacroJson, MacroRefusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"inputs":[{"kind":"Range"}]})", "unknown variant `Range`, expected `cell` or `range`"},
      {R"({"output":{"onConflict":"shiftdown"}})",
       "unknown variant `shiftdown`, expected one of `ask`, `fail`, `overwrite`, `shiftDown`, `shiftRight`"},
      {R"({"inputs":[{"rows":[2]}]})", "invalid length 1, expected an array of two integers"},
      {R"({"inputs":[{"rows":[1,2,3]}]})", "invalid length 3, expected an array of two integers"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Macro"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.text), std::string("error: ") + c.error) << c.text;
  // Reading checks the shape of a pair and not how its numbers relate, so a least of 3 with a most
  // of 0 comes through unchanged.
  auto rows = m::macro_from_json(parse(R"({"inputs":[{"rows":[3,0]}]})"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->inputs[0].rows[0], 3u);
}

// Fields at their defaults are not written for enabled, breakpoint and note, while params, max, of
// and the step lists are written even when the input left them out. Keys that a step kind doesn't
// use, such as body on a command, are dropped. A type may also be given by its index, so 2 reads
// as "if", and an op may be a map with one key and a null value.
TEST(MacroJson, StepsReadAndWriteBack) {
  // For max, 4294967295 is the largest 32-bit value and must read; 4294967296, -1 and 2.5 must
  // each be refused instead of wrapped or rounded.
  struct Case {
    const char* text;
    const char* back;
  } cases[] = {
      {R"({"type":"stop"})", R"({"message":"","type":"stop"})"},
      {R"({"type":"command","id":"cell.set"})", R"({"id":"cell.set","params":null,"type":"command"})"},
      {R"({"type":"command","id":"a","enabled":true,"breakpoint":false,"note":"","body":[],"zz":1})",
       R"({"id":"a","params":null,"type":"command"})"},
      {R"({"type":"command","id":"a","enabled":false,"breakpoint":true,"note":"n"})",
       R"({"breakpoint":true,"enabled":false,"id":"a","note":"n","params":null,"type":"command"})"},
      {R"({"type":"repeat","over":"A1:A3"})", R"({"body":[],"max":10000,"of":"rows","over":"A1:A3","type":"repeat"})"},
      {R"({"type":2,"cell":"A1","op":{"ge":null}})", R"({"cell":"A1","else":[],"op":"ge","then":[],"type":"if","value":null})"},
      {R"({"type":"repeat","over":"A","max":4294967295})", R"({"body":[],"max":4294967295,"of":"rows","over":"A","type":"repeat"})"},
      {R"({"type":"if","cell":"A1","op":"eq","else":[{"type":"repeat","over":"B","of":"columns","max":0,"body":[{"type":"if","cell":"C1","op":"notEmpty","value":[1]}]}]})",
       R"({"cell":"A1","else":[{"body":[{"cell":"C1","else":[],"op":"notEmpty","then":[],"type":"if","value":[1]}],"max":0,"of":"columns","over":"B","type":"repeat"}],"op":"eq","then":[],"type":"if","value":null})"},
      // Refusals.
      {R"({"type":"Command"})", "error: unknown variant `Command`, expected one of `command`, `repeat`, `if`, `stop`"},
      {R"({"type":4})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"type":true})", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"id":"x"})", "error: missing field `type`"},
      {R"({"type":"if","cell":"A1"})", "error: missing field `op`"},
      {R"({"type":"if","cell":"A1","op":"="})",
       "error: unknown variant `=`, expected one of `eq`, `ne`, `gt`, `ge`, `lt`, `le`, `empty`, `notEmpty`, `contains`"},
      {R"({"type":"if","cell":"A1","op":{"ge":1}})", "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"if","cell":"A1","op":{}})", "error: invalid value: map, expected map with a single key"},
      {R"({"type":"if","cell":"A1","op":[]})", "error: invalid type: sequence, expected string or map"},
      {R"({"type":"repeat","over":"A","max":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"repeat","over":"A","max":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"repeat","over":"A","max":2.5})", "error: invalid type: floating point `2.5`, expected u32"},
      {R"({"type":"repeat","over":"A","body":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"type":"stop","enabled":null})", "error: invalid type: unit value, expected a boolean"},
      {R"({"type":"repeat","over":"A","body":[1]})", "error: invalid type: integer `1`, expected struct Step"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_back(c.text), c.back) << c.text;
}

TEST(MacroJson, ConflictRuleFromText) {
  using m::OnConflict;
  EXPECT_EQ(m::parse_on_conflict("Shift-Down"), OnConflict::ShiftDown);
  // Case, spaces, hyphens and underscores are ignored, so this compares as "shiftright".
  EXPECT_EQ(m::parse_on_conflict("s h_i-f t RIGHT"), OnConflict::ShiftRight);
  // "cancel" is accepted as another word for Fail, though the JSON form has no such variant.
  EXPECT_EQ(m::parse_on_conflict("CANCEL"), OnConflict::Fail);
  EXPECT_EQ(m::parse_on_conflict("ask "), OnConflict::Ask);
  // Of the blanks, the plain space is skipped but a tab is not, so this matches no rule.
  EXPECT_EQ(m::parse_on_conflict("ask\t"), std::nullopt);
  // Empty text gives no rule at all; it does not fall back to Ask.
  EXPECT_EQ(m::parse_on_conflict(""), std::nullopt);
}

}  // namespace
}  // namespace macro_json_test
