/*
 * Checks the text that values give for debugging: quoted strings, numbers, optionals, lists, the
 * record and tuple builders, and cell values. The demo namespace stands for a model type that
 * joins in by supplying its own debug_repr. repr finds that function from the argument's type and
 * applies it inside optionals and vectors too, so nested types build their text from the parts
 * below them.
 */
#include "core/debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace debug_test {
namespace demo {
// A model type taking part through debug_repr, as components do.
enum class Pattern { None, Solid };
// rgb counts only while is_rgb is true; otherwise the text is "Auto" and the number is not shown.
struct Color {
  bool is_rgb;
  uint32_t rgb;
};
struct Fill {
  Pattern pattern;
  Color fg;
  std::optional<Color> bg;
  std::string name;
};
// The debug_repr overloads must stay in the same namespace as their types, since
// argument-dependent lookup is what lets repr find them there.
std::string debug_repr(Pattern p) { return p == Pattern::None ? "None" : "Solid"; }
std::string debug_repr(const Color& c) {
  using namespace quarn_core::debug;
  return c.is_rgb ? Tuple("Rgb").item(c.rgb).finish() : std::string("Auto");
}
std::string debug_repr(const Fill& f) {
  using namespace quarn_core::debug;
  // Fields appear in the order of these calls, whatever the order in the struct.
  return Record("Fill").field("pattern", f.pattern).field("fg", f.fg).field("bg", f.bg).field("name", f.name).finish();
}
}  // namespace demo

namespace {

using namespace quarn_core::debug;
using quarn_core::CellError;
using quarn_core::Value;

TEST(DebugQuoted, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tcr\rlf\n", "\"tab\\tcr\\rlf\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"it's", "\"it's\""},
      {"\x01\x1F\x7F", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\xA8", "\"\\u{2028}\""},          // line separator
      {"\xC2\xA0", "\"\\u{a0}\""},                // no-break space
      {"e\xCC\x81", "\"e\\u{301}\""},             // combining acute: extends a grapheme
      {"\xEF\xBB\xBF", "\"\\u{feff}\""},          // format character
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji, printable
      {"\xFF", "\"\xEF\xBF\xBD\""},               // ill-formed byte
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(DebugRepr, Primitives) {
  EXPECT_EQ(repr(true), "true");
  EXPECT_EQ(repr(-250), "-250");
  // A uint8_t must print as a number, not as the character with that code.
  EXPECT_EQ(repr(uint8_t{4}), "4");
  EXPECT_EQ(repr(std::size_t{7}), "7");
  EXPECT_EQ(repr(2.5), "2.5");
  EXPECT_EQ(repr(11.0), "11.0");
  EXPECT_EQ(repr(11.0f), "11.0");
  // A float gets the shortest digits that identify it as a float; widened to double first, it
  // would print as 0.10000000149011612.
  EXPECT_EQ(repr(0.1f), "0.1");
  EXPECT_EQ(repr(1e16), "1e16");
  EXPECT_EQ(repr(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(repr("x\"y"), "\"x\\\"y\"");
  EXPECT_EQ(repr(std::string("s")), "\"s\"");
  // Raw text goes in without quotes, unlike the strings above.
  EXPECT_EQ(repr(Raw{"Div0"}), "Div0");
  EXPECT_EQ(repr(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(repr(std::optional<int>()), "None");
  EXPECT_EQ(repr(std::optional<std::string>("a")), "Some(\"a\")");
  EXPECT_EQ(repr(std::vector<int>{1, 2}), "[1, 2]");
  EXPECT_EQ(repr(std::vector<int>{}), "[]");
  EXPECT_EQ(repr(std::vector<std::optional<double>>{1.0, std::nullopt}), "[Some(1.0), None]");
}

// A builder that received nothing ends as the bare name, with no braces or parentheses. item_raw
// adds finished text, where item would have quoted the string.
TEST(DebugRepr, Builders) {
  EXPECT_EQ(Record("Font").field("name", "Calibri").field("size", 11.0).finish(), "Font { name: \"Calibri\", size: 11.0 }");
  EXPECT_EQ(Record("Empty").finish(), "Empty");
  EXPECT_EQ(Tuple("Theme").item(4).item(-250).finish(), "Theme(4, -250)");
  EXPECT_EQ(Tuple("Auto").finish(), "Auto");
  EXPECT_EQ(List().item(1).item_raw("x").finish(), "[1, x]");
  EXPECT_EQ(some("1"), "Some(1)");
  EXPECT_EQ(none(), "None");
}

// The second value puts a color inside an optional, so Some(Rgb(1)) shows the optional calling
// back into the demo overload.
TEST(DebugRepr, ModelTypesByLookup) {
  const demo::Fill f{demo::Pattern::Solid, {true, 255}, std::nullopt, "n"};
  EXPECT_EQ(repr(f), "Fill { pattern: Solid, fg: Rgb(255), bg: None, name: \"n\" }");
  const demo::Fill g{demo::Pattern::None, {false, 0}, demo::Color{true, 1}, ""};
  EXPECT_EQ(repr(g), "Fill { pattern: None, fg: Auto, bg: Some(Rgb(1)), name: \"\" }");
  EXPECT_EQ(repr(std::vector<demo::Pattern>{demo::Pattern::None, demo::Pattern::Solid}), "[None, Solid]");
}

TEST(DebugRepr, Values) {
  EXPECT_EQ(repr(CellError::Div0), "Div0");
  EXPECT_EQ(repr(CellError::GettingData), "GettingData");
  EXPECT_EQ(repr(Value()), "Empty");
  EXPECT_EQ(repr(Value::number(2.5)), "Number(2.5)");
  // A number made from the integer 1 still prints with ".0", as numbers are shown as doubles.
  EXPECT_EQ(repr(Value::number(1)), "Number(1.0)");
  EXPECT_EQ(repr(Value::text("a\"b")), "Text(\"a\\\"b\")");
  EXPECT_EQ(repr(Value::boolean(true)), "Bool(true)");
  EXPECT_EQ(repr(Value::error(CellError::NA)), "Error(NA)");
  const Value a = Value::array(quarn_core::Array::row({Value::number(1), Value::text("x")}));
  EXPECT_EQ(repr(a), "Array(Array { rows: 1, cols: 2, data: [Number(1.0), Text(\"x\")] })");
  EXPECT_EQ(repr(std::optional<Value>(Value::boolean(false))), "Some(Bool(false))");
}

}  // namespace
}  // namespace debug_test
