/*
 * Pins down how cell values, cell and range references and date systems are read from and written
 * to JSON. Tables pair a text with the wanted value or the exact error wording, and a loop runs
 * every row, so changing a reader's message breaks the row that quotes it. The value tests build
 * arrays with arr and mostly get failures through value_error; the reference and date tests look
 * at the error object directly. Beyond the tables, values are written and read back, seeded random
 * values and damaged documents are fed in, and nesting is pushed past its limit. The tests share
 * no mutable state, so their order doesn't matter.
 */
#include "core/core_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace core_json_test {

namespace json = quarn_core::json;
using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::Value;
using quarn_core::addr::CellRef;
using quarn_core::addr::RangeRef;
using quarn_core::date::DateSystem;

namespace {

// Parses the text as a Value and reduces the outcome to one string. Success gives "ok", so a case
// that was meant to fail but parsed shows up as a plain string mismatch.
std::string value_error(std::string_view text, bool with_position = false) {
  auto r = json::from_text<Value>(text);
  if (r) return "ok";
  // text() is the message followed by " at line L column C", while message is the wording alone.
  // Most tables compare the bare message, so their rows need no column arithmetic.
  return with_position ? r.error().text() : r.error().message;
}

// Builds the wanted array values. It goes through Array::unchecked, and one case below passes 2 by
// 2 with an empty data list, so the element count isn't required to match rows times cols here.
Value arr(std::size_t rows, std::size_t cols, std::vector<Value> data) {
  return Value::array(Array::unchecked(rows, cols, std::move(data)));
}

// Lists the spellings that must give the same value: the tag before or after the content, extra
// members that are skipped, a variant name written as a string or as a single-key object holding
// null, and a two-element list in place of the object. Only Empty may leave out "v".
TEST(ValueJson, ReadsAcceptedShapes) {
  struct Case {
    std::string text;
    Value want;
  };
  // The place of the tag decides how "v" is read. With "t" first the variant is already known when
  // the content arrives; with "v" first the content must be held until the tag is found, which is
  // why many shapes appear in both orders.
  const std::vector<Case> cases = {
      {R"({"t": "Empty"})", Value()},
      {R"({"t": "Empty", "v": null})", Value()},
      {R"({"v": null, "t": "Empty"})", Value()},
      {R"({"t": "Number", "v": 2.5})", Value::number(2.5)},
      {R"({"v": 2.5, "t": "Number"})", Value::number(2.5)},
      {R"({"t": "Number", "v": 2.5, "note": 1})", Value::number(2.5)},
      {R"({"note": {"a": [1]}, "t": "Number", "x": 0, "v": 3})", Value::number(3)},
      {R"({"t": "Number", "v": -7})", Value::number(-7)},
      {R"({"t": "Text", "v": "abc"})", Value::text("abc")},
      {R"({"t": "Bool", "v": true})", Value::boolean(true)},
      {R"({"t": "Error", "v": "Div0"})", Value::error(CellError::Div0)},
      {R"({"t": "Error", "v": "NA"})", Value::error(CellError::NA)},
      {R"({"t": "Error", "v": {"Blocked": null}})", Value::error(CellError::Blocked)},
      {R"({"t": {"Number": null}, "v": 1})", Value::number(1)},
      {R"(["Number", 2.5])", Value::number(2.5)},
      {R"(["Empty", null])", Value()},
      {R"({"t": "Array", "v": {"rows": 2, "cols": 2, "data": []}})", arr(2, 2, {})},
      {R"({"t": "Array", "v": {"data": [{"t": "Number", "v": 2.5}], "cols": 1, "x": 1, "rows": 1}})",
       arr(1, 1, {Value::number(2.5)})},
      {R"({"t": "Array", "v": [1, 2, [["Text", "x"], {"t": "Bool", "v": false}]]})",
       arr(1, 2, {Value::text("x"), Value::boolean(false)})},
      // Held content: the elements of an array that came before its tag may
      // name their variant by index.
      {R"({"v": {"rows": 1, "cols": 3, "data": [[1, 2.5], ["Text", "x"], [0, null]]}, "t": "Array"})",
       arr(1, 3, {Value::number(2.5), Value::text("x"), Value()})},
      {R"({"v": {"rows": 1, "cols": 1, "data": [{"v": "Ref", "t": "Error"}]}, "t": "Array"})",
       arr(1, 1, {Value::error(CellError::Ref)})},
      {R"({"v": {"rows": 1, "cols": 1, "data": [{"t": {"Error": null}, "v": {"Num": null}}]}, "t": "Array"})",
       arr(1, 1, {Value::error(CellError::Num)})},
  };
  for (const auto& c : cases) {
    // ASSERT_TRUE leaves the test on failure, so r is not dereferenced below when it holds an
    // error instead of a value.
    auto r = json::from_text<Value>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_TRUE(r->eq(c.want)) << c.text;
  }
}

TEST(ValueJson, FailureMessages) {
  // The names stand in the order that gives the variant indexes used in held content: Empty is 0,
  // Number is 1, and so on to Array at 5. That is why [1, 2.5] inside held data reads as the
  // number 2.5 and why index 7 is refused with "0 <= i < 6".
  const std::string values = "one of `Empty`, `Number`, `Text`, `Bool`, `Error`, `Array`";
  const std::string errors =
      "one of `Null`, `Div0`, `Value`, `Ref`, `Name`, `Num`, `NA`, `GettingData`, `Spill`, `Calc`, `Circ`, "
      "`Python`, `Busy`, `Timeout`, `Blocked`";
  struct Case {
    std::string text;
    std::string error;
  };
  // The same mistake can have two wordings, depending on whether the content was held. An Error
  // whose "v" is 5 gives "expected value" when the tag came first, but "invalid type: integer `5`,
  // expected string or map" when it came last. Likewise an overlong list is "trailing characters"
  // when read directly and "invalid length 3" when held. Both paths need their own rows.
  const std::vector<Case> cases = {
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Value"},
      {"\"x\"", "invalid type: string \"x\", expected adjacently tagged enum Value"},
      {"null", "invalid type: null, expected adjacently tagged enum Value"},
      {"true", "invalid type: boolean `true`, expected adjacently tagged enum Value"},
      {R"({"v": 1})", "missing field `t`"},
      {R"({})", "missing field `t`"},
      {R"({"x": 1})", "missing field `t`"},
      {R"({"t": "Number"})", "missing field `v`"},
      {R"({"t": "Array"})", "missing field `v`"},
      {R"({"t": "Number", "t": "Text"})", "duplicate field `t`"},
      {R"({"t": "Number", "v": 1, "t": "Text"})", "duplicate field `t`"},
      {R"({"t": "Number", "v": 1, "v": 2})", "duplicate field `v`"},
      {R"({"v": 1, "v": 2})", "duplicate field `v`"},
      {R"({"v": 1, "t": "Number", "t": "Number"})", "duplicate field `t`"},
      {R"({"v": 1, "t": "Number", "v": 1})", "duplicate field `v`"},
      {R"({"t": "number", "v": 1})", "unknown variant `number`, expected " + values},
      {R"({"t": "Error", "v": "#N/A"})", "unknown variant `#N/A`, expected " + errors},
      {R"({"t": "Error", "v": "div0"})", "unknown variant `div0`, expected " + errors},
      {R"({"t": 5, "v": 1})", "expected value"},
      {R"({"t": null})", "expected value"},
      {R"({"t": {"Number": 5}, "v": 1})", "invalid type: integer `5`, expected unit"},
      {R"({"t": "Error", "v": 5})", "expected value"},
      {R"({"v": 5, "t": "Error"})", "invalid type: integer `5`, expected string or map"},
      {R"({"v": {}, "t": "Error"})", "invalid value: map, expected map with a single key"},
      {R"(["Number"])", "invalid length 1, expected adjacently tagged enum Value"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Value"},
      {R"([1, 2.5])", "invalid type: integer `1`, expected variant identifier"},
      {R"([null, 2.5])", "invalid type: null, expected variant identifier"},
      {R"(["Number", 1, 2])", "trailing characters"},
      {R"({"t": "Empty", "v": 0})", "invalid type: integer `0`, expected unit variant Value::Empty"},
      {R"({"v": "x", "t": "Empty"})", "invalid type: string \"x\", expected unit variant Value::Empty"},
      {R"({"t": "Number", "v": null})", "invalid type: null, expected f64"},
      {R"({"t": "Number", "v": "x"})", "invalid type: string \"x\", expected f64"},
      {R"({"t": "Text", "v": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"t": "Bool", "v": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t": "Bool", "v": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"t": "Array", "v": {"cols": 1, "data": []}})", "missing field `rows`"},
      {R"({"t": "Array", "v": {"rows": 1, "data": []}})", "missing field `cols`"},
      {R"({"t": "Array", "v": {}})", "missing field `rows`"},
      {R"({"t": "Array", "v": {"rows": 1, "cols": 1}})", "missing field `data`"},
      {R"({"t": "Array", "v": {"rows": 1, "rows": 1}})", "duplicate field `rows`"},
      {R"({"t": "Array", "v": [1, 1]})", "invalid length 2, expected struct Array with 3 elements"},
      {R"({"t": "Array", "v": 5})", "invalid type: integer `5`, expected struct Array"},
      {R"({"t": "Array", "v": {"rows": -1, "cols": 1, "data": []}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"t": "Array", "v": {"rows": 1.0, "cols": 1, "data": []}})",
       "invalid type: floating point `1.0`, expected usize"},
      {R"({"t": "Array", "v": {"rows": 1, "cols": 1, "data": {}}})", "invalid type: map, expected a sequence"},
      {R"({"t": "Array", "v": {"rows": 1, "cols": 1, "data": [[1, 2.5]]}})",
       "invalid type: integer `1`, expected variant identifier"},
      // Held content and its one widening.
      {R"({"v": {"rows": 1, "cols": 1, "data": [[7, 1]]}, "t": "Array"})",
       "invalid value: integer `7`, expected variant index 0 <= i < 6"},
      {R"({"v": {"rows": 1, "cols": 1, "data": [[-1, 1]]}, "t": "Array"})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"v": {"rows": 1, "cols": 1, "data": [{"t": 5, "v": 1}]}, "t": "Array"})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"v": {"rows": 1, "cols": 1, "data": [["Number", 1, 2]]}, "t": "Array"})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"v": [1, 1, [], 4], "t": "Array"})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"v": 2.5, "t": "Text"})", "invalid type: floating point `2.5`, expected a string"},
      // Syntax errors inside held content are found while it is skipped.
      {R"({"v": [1,], "t": "Array"})", "trailing comma"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.text), c.error) << c.text;
}

// Columns count from 1 and name the last character consumed when the failure was noticed. In the
// first case the closing brace is character 15, and only there is it certain that "v" is missing.
// In the second, column 19 is the closing quote of the repeated "t" key, so the duplicate is
// reported before its value is read.
TEST(ValueJson, ErrorPositions) {
  EXPECT_EQ(value_error(R"({"t": "Number"})", true), "missing field `v` at line 1 column 15");
  EXPECT_EQ(value_error(R"({"t": "Number", "t": "Text"})", true), "duplicate field `t` at line 1 column 19");
  // Held content keeps no position of its own: the error about 2.5 is placed where the reader
  // stood on converting it, not at columns 7 to 9 where the number is. Here that is the closing
  // brace, column 23.
  EXPECT_EQ(value_error(R"({"v": 2.5, "t": "Text"})", true),
            "invalid type: floating point `2.5`, expected a string at line 1 column 23");
  // With another member after the tag, the conversion fails straight after "Text", whose closing
  // quote is column 22, and the reader doesn't go on to "x".
  EXPECT_EQ(value_error(R"({"v": 2.5, "t": "Text", "x": 1})", true),
            "invalid type: floating point `2.5`, expected a string at line 1 column 22");
  EXPECT_EQ(value_error("{\n  \"t\": \"Number\",\n  \"v\": \"x\"\n}", true),
            "invalid type: string \"x\", expected f64 at line 3 column 10");
  EXPECT_EQ(value_error(R"({"t": "Number", "v": 1} x)", true), "trailing characters at line 1 column 25");
}

// Fixes the written form. Empty has no "v" at all, a whole number keeps a fraction part (3 becomes
// 3.0), and infinities and NaN become null because JSON has no notation for them.
TEST(ValueJson, WritesTheForms) {
  struct Case {
    Value v;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Value(), R"({"t":"Empty"})"},
      {Value::number(2.5), R"({"t":"Number","v":2.5})"},
      {Value::number(3), R"({"t":"Number","v":3.0})"},
      {Value::number(std::numeric_limits<double>::infinity()), R"({"t":"Number","v":null})"},
      {Value::number(std::nan("")), R"({"t":"Number","v":null})"},
      {Value::text("a\"b\n"), R"({"t":"Text","v":"a\"b\n"})"},
      {Value::boolean(true), R"({"t":"Bool","v":true})"},
      {Value::error(CellError::Div0), R"({"t":"Error","v":"Div0"})"},
      {arr(1, 2, {Value::number(2.5), Value::text("x")}),
       R"({"t":"Array","v":{"rows":1,"cols":2,"data":[{"t":"Number","v":2.5},{"t":"Text","v":"x"}]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_text(c.v, json::Layout::Compact), c.text);
  // Without a layout argument the writer uses the indented form, two spaces per level.
  EXPECT_EQ(json::to_text(Value::number(2.5)), "{\n  \"t\": \"Number\",\n  \"v\": 2.5\n}");
  // The in-memory tree orders the array's keys by byte order.
  nlohmann::json t = json::to_tree(arr(1, 1, {Value()}));
  // The text writer emits rows, cols, data, while the tree gives cols, data, rows, because
  // nlohmann::json keeps object keys in a sorted map. Reading must therefore not depend on member
  // order.
  EXPECT_EQ(json::compact(t), R"({"t":"Array","v":{"cols":1,"data":[{"t":"Empty"}],"rows":1}})");
  auto back = json::from_tree<Value>(t);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->eq(arr(1, 1, {Value()})));
  // A non-finite number does not read back.
  EXPECT_EQ(value_error(json::to_text(Value::number(-std::numeric_limits<double>::infinity()))),
            "invalid type: null, expected f64");
}

TEST(ValueJson, RoundTripsEveryKind) {
  // The numbers are picked for awkward printing: 0.1 has no exact binary form, 5e-324 is the
  // smallest positive double, and 123456789012345678.0 has more digits than a double can hold
  // exactly. The second text mixes two- and four-byte UTF-8 with a tab, a control byte and a
  // backslash, the last three of which need escaping.
  std::vector<Value> values = {Value(),
                               Value::number(0.1),
                               Value::number(-0.0),
                               Value::number(1e300),
                               Value::number(5e-324),
                               Value::number(1e16),
                               Value::number(123456789012345678.0),
                               Value::number(-2.5e-7),
                               Value::text(""),
                               Value::text("\xc3\xa9\xf0\x9f\x98\x80\t\x01\\"),
                               Value::boolean(false),
                               Value::boolean(true)};
  // Walks the error codes by number, which relies on CellError running without gaps from 0 to
  // kCellErrorCount - 1. A code added inside that range is covered without touching this test.
  for (std::size_t i = 0; i < quarn_core::value::kCellErrorCount; ++i)
    values.push_back(Value::error(static_cast<CellError>(i)));
  values.push_back(arr(2, 2, {Value::number(1), Value::text("a"), Value(), Value::error(CellError::NA)}));
  // Arrays inside arrays, with a 0 by 0 array innermost, so empty data must survive as well.
  values.push_back(arr(1, 1, {arr(1, 2, {Value::boolean(true), arr(0, 0, {})})}));
  for (const Value& v : values) {
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
      const std::string text = json::to_text(v, layout);
      auto r = json::from_text<Value>(text);
      ASSERT_TRUE(r) << text << ": " << r.error().text();
      EXPECT_TRUE(r->eq(v)) << text;
      // Floating-point comparison treats -0.0 and 0.0 as equal, so the sign bit is compared
      // separately to catch a minus sign lost in writing or reading.
      if (v.is_number()) {
        EXPECT_EQ(std::signbit(r->as_number()), std::signbit(v.as_number())) << text;
      }
    }
    // The same values also go through the in-memory tree, which skips text entirely and so
    // exercises the tree conversion on its own.
    auto t = json::from_tree<Value>(json::to_tree(v));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->eq(v));
  }
}

TEST(ValueJson, RandomValuesRoundTrip) {
  // The seed is fixed and the output of mt19937_64 is set by the C++ standard, so a failing value
  // comes up again on the next run. Adding or removing a draw changes the values that follow.
  std::mt19937_64 rng(20261215);
  // A lambda can't name itself in its own initializer through auto, so std::function carries the
  // recursion. It captures make by reference, which holds because the calls happen while make is
  // in scope.
  std::function<Value(int)> make = [&](int depth) -> Value {
    // The remainder bounds the nesting. At depths 0 to 3 it can be 5 and reach the array branch;
    // at depth 4 it stops at 4, so only plain values are left. At most four arrays are nested, far
    // below the depth limit tested further down.
    switch (rng() % (depth > 3 ? 5 : 6)) {
      case 0: return Value();
      case 1: {
        double d;
        const uint64_t bits = rng();
        // Random bit patterns reach the whole exponent range, including subnormals. Copying the
        // bytes with memcpy is the defined way to reinterpret them.
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaN are replaced by 1.5 because they would be written as null, which
        // doesn't read back as a number.
        return Value::number(std::isfinite(d) ? d : 1.5);
      }
      case 2: {
        std::string s;
        // Gives zero to five bytes between 0x01 and 0x7e (0x01 plus a remainder of at most 0x7d).
        // That takes in control characters, quotes and backslashes, while staying in ASCII keeps
        // the string valid UTF-8. The length is drawn once, in the loop's initializer.
        for (int i = static_cast<int>(rng() % 6); i > 0; --i) s += static_cast<char>(0x01 + rng() % 0x7e);
        return Value::text(s);
      }
      case 3: return Value::boolean(rng() % 2 == 0);
      case 4: return Value::error(static_cast<CellError>(rng() % quarn_core::value::kCellErrorCount));
      default: {
        const std::size_t rows = 1 + rng() % 3, cols = 1 + rng() % 3;
        std::vector<Value> data;
        // The data is filled with exactly rows times cols elements, one to nine of them, each one
        // level deeper than this array.
        for (std::size_t i = 0; i < rows * cols; ++i) data.push_back(make(depth + 1));
        return arr(rows, cols, std::move(data));
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    const Value v = make(0);
    // Even rounds use the compact layout and odd rounds the indented one.
    const std::string text = json::to_text(v, i % 2 ? json::Layout::Pretty : json::Layout::Compact);
    auto r = json::from_text<Value>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_TRUE(r->eq(v)) << text;
  }
}

TEST(ValueJson, DeepNestingStopsAtTheLimit) {
  // Each array level is three JSON levels: the value, the array, its data.
  auto nested = [](int levels, bool content_first) {
    // Builds the given number of one-element arrays around a single Empty. With content_first the
    // tag follows the data, so every level has to be held before its variant is known.
    std::string s;
    for (int i = 0; i < levels; ++i)
      s += content_first ? R"({"v": {"rows": 1, "cols": 1, "data": [)" : R"({"t": "Array", "v": {"rows": 1, "cols": 1, "data": [)";
    s += R"({"t": "Empty"})";
    for (int i = 0; i < levels; ++i) s += content_first ? R"(]}, "t": "Array"})" : "]}}";
    return s;
  };
  // Both member orders must stop at the same depth, since held content is read by a different
  // route from content whose tag is known.
  for (bool content_first : {false, true}) {
    // 42 arrays open 42 * 3 = 126 JSON levels and the innermost Empty object makes 127, which is
    // accepted. One array more makes 130, which is refused.
    auto ok = json::from_text<Value>(nested(42, content_first));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(value_error(nested(43, content_first)), "recursion limit exceeded");
    // A text far beyond the limit must give the same error, so the refusal has to come from
    // counting levels and not from how much stack is left.
    EXPECT_EQ(value_error(nested(5000, content_first)), "recursion limit exceeded");
  }
  // A list in the tag position is refused before going deeper; held
  // content nested far too deep is refused while it is skipped.
  EXPECT_EQ(value_error(std::string(100000, '[')), "invalid type: sequence, expected variant identifier");
  std::string deep;
  // The objects are left unclosed on purpose. The limit has to be hit on the way down; a reader
  // that went on to the end would report the end of input instead.
  for (int i = 0; i < 100000; ++i) deep += "{\"v\": ";
  EXPECT_EQ(value_error(deep), "recursion limit exceeded");
}

TEST(ValueJson, RejectsBadText) {
  // The byte 0xff can't occur anywhere in UTF-8, so the string is refused even though its JSON
  // syntax is complete.
  EXPECT_EQ(value_error("{\"t\": \"Text\", \"v\": \"\xff\"}"), "invalid unicode code point");
  EXPECT_EQ(value_error(""), "EOF while parsing a value");
  EXPECT_EQ(value_error("{\"t\": \"Text\", \"v\": \"abc"), "EOF while parsing a string");
  EXPECT_EQ(value_error("{\"t\": \"Text\", \"v\": \"\\ud800\"}"), "unexpected end of hex escape");
}

// Mangled documents never crash a reader, and every failure names a place
// inside the text.
TEST(ValueJson, MangledTextIsRefusedCleanly) {
  // The seeds start out valid and each takes a different route: tag first, tag last with held
  // content, and the list form. In the second, [4, ...] names Error by its index.
  const std::vector<std::string> seeds = {
      R"({"t": "Array", "v": {"rows": 1, "cols": 2, "data": [{"t": "Number", "v": 2.5}, ["Text", "x\u00e9"]]}})",
      R"({"v": {"rows": 1, "cols": 1, "data": [[4, {"Div0": null}]]}, "t": "Array", "x": [1, {"y": null}]})",
      R"(["Error", "NA"])",
  };
  // Mostly characters that matter to JSON syntax, so that edits hit structure, numbers and the
  // words true, false and null. The last three bytes damage the UTF-8: 0xff is always invalid,
  // while 0xc3 and 0x80 are valid only as a pair.
  const char alphabet[] = "{}[]\",:0123456789-.eEtrufalsn \\\xff\xc3\x80";
  std::mt19937_64 rng(77);
  for (int i = 0; i < 4000; ++i) {
    std::string text = seeds[static_cast<std::size_t>(i) % seeds.size()];
    for (int m = 1 + static_cast<int>(rng() % 4); m > 0; --m) {
      // The position may equal the length, which lets an insertion append and avoids a remainder
      // by zero. Erasing and replacing need an existing character, so at that position they do
      // nothing.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        // sizeof counts the terminating zero of the literal, so one is subtracted to keep it from
        // being drawn.
        case 0: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    auto v = json::from_text<Value>(text);
    // parse checks only that the text is JSON, so it serves as a yardstick for from_text. The
    // implication runs one way: text that parse accepts may still not describe a Value.
    auto t = json::parse(text);
    if (!t) {
      EXPECT_FALSE(v) << text;  // what is not JSON is no value either
      EXPECT_TRUE(t.error().has_position());
    }
    // Collects whichever of the two errors exist, with null standing for a successful read. The
    // pointers refer to v and t, which outlive the loop.
    for (const json::Error* e : {v ? nullptr : &v.error(), t ? nullptr : &t.error()}) {
      if (!e) continue;
      ASSERT_TRUE(e->has_position()) << text;
      // Neither the seeds nor the alphabet contain a newline, so the text stays on one line and a
      // column can be held against its whole length.
      EXPECT_LE(e->column, text.size()) << text;
    }
    // A damaged text that still reads must give a value that can be written and read again. This
    // also rules out accepting a number that overflows to infinity, since it would be written as
    // null and then refused.
    if (v) {
      auto again = json::from_text<Value>(json::to_text(*v));
      ASSERT_TRUE(again) << text;
      EXPECT_TRUE(again->eq(*v)) << text;
    }
  }
}

// The list form follows the order row, col, so [4, 2] is row 4, column 2, whatever order the
// object form uses for its members.
TEST(AddrJson, CellAndRange) {
  auto c = json::from_text<CellRef>(R"({"col": 2, "row": 4, "x": 1})");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (CellRef{4, 2}));
  EXPECT_EQ(*json::from_text<CellRef>("[4, 2]"), (CellRef{4, 2}));
  // 4294967295 is the largest value a u32 holds, and it must come through unchanged. The table
  // below tries 4294967296, one more, and expects a refusal.
  EXPECT_EQ(*json::from_text<CellRef>(R"({"row": 4294967295, "col": 20000})"), (CellRef{4294967295u, 20000}));
  // A range whose start lies after its end is kept as written; reading doesn't swap or sort the
  // corners.
  auto r = json::from_text<RangeRef>(R"({"start": {"row": 5, "col": 5}, "end": {"row": 0, "col": 0}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, (CellRef{5, 5}));
  EXPECT_EQ(r->end, (CellRef{0, 0}));
  EXPECT_EQ(*json::from_text<RangeRef>("[[0, 0], {\"row\": 4, \"col\": 2}]"), (RangeRef{{0, 0}, {4, 2}}));

  struct Case {
    std::string text;
    std::string error;
  };
  // The columns again mark the last character consumed. In the -1 case the number fills columns 9
  // and 10, so 10 is reported; a missing member is noticed at the closing brace.
  const std::vector<Case> cell_cases = {
      {R"({"row": 4})", "missing field `col` at line 1 column 10"},
      {R"({"col": 4})", "missing field `row` at line 1 column 10"},
      {R"({"row": 4, "row": 5, "col": 1})", "duplicate field `row` at line 1 column 16"},
      {"[4]", "invalid length 1, expected struct CellRef with 2 elements at line 1 column 3"},
      {"[4, 2, 1]", "trailing characters at line 1 column 8"},
      {"\"A1\"", "invalid type: string \"A1\", expected struct CellRef at line 1 column 4"},
      {R"({"row": -1, "col": 0})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"row": 4294967296, "col": 0})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"row": 1.5, "col": 0})", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
  };
  for (const auto& k : cell_cases) {
    auto x = json::from_text<CellRef>(k.text);
    ASSERT_FALSE(x) << k.text;
    EXPECT_EQ(x.error().text(), k.error) << k.text;
  }
  // The repeated "start" has the value 1, which is no cell either. The duplicate is what gets
  // reported, so the key is checked before its value is read. In the last case the failure comes
  // from the nested cell and so names CellRef, not RangeRef.
  const std::vector<Case> range_cases = {
      {R"({"end": {"row": 0, "col": 0}})", "missing field `start`"},
      {R"({"start": {"row": 0, "col": 0}})", "missing field `end`"},
      {R"({"start": {"row": 0, "col": 0}, "start": 1})", "duplicate field `start`"},
      {"[[0, 0]]", "invalid length 1, expected struct RangeRef with 2 elements"},
      {"5", "invalid type: integer `5`, expected struct RangeRef"},
      {R"({"start": 5, "end": [0, 0]})", "invalid type: integer `5`, expected struct CellRef"},
  };
  for (const auto& k : range_cases) {
    auto x = json::from_text<RangeRef>(k.text);
    ASSERT_FALSE(x) << k.text;
    EXPECT_EQ(x.error().message, k.error) << k.text;
  }

  // References are written in a fixed member order, row before col and start before end, also when
  // they were read in another order.
  EXPECT_EQ(json::to_text(CellRef{4, 2}, json::Layout::Compact), R"({"row":4,"col":2})");
  EXPECT_EQ(json::to_text(RangeRef{{0, 0}, {4, 2}}, json::Layout::Compact),
            R"({"start":{"row":0,"col":0},"end":{"row":4,"col":2}})");
  EXPECT_EQ(json::to_text(CellRef{1, 0}), "{\n  \"row\": 1,\n  \"col\": 0\n}");
}

// A date system is read by its exact, case-sensitive name, either as a string or as a single-key
// object holding null. The bare number 1904 is refused at its first character.
TEST(DateSystemJson, NamesOnly) {
  EXPECT_EQ(*json::from_text<DateSystem>("\"D1904\""), DateSystem::D1904);
  EXPECT_EQ(*json::from_text<DateSystem>(R"({"D1900": null})"), DateSystem::D1900);
  EXPECT_EQ(json::to_text(DateSystem::D1900), "\"D1900\"");
  EXPECT_EQ(json::to_text(DateSystem::D1904), "\"D1904\"");
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\"d1904\"", "unknown variant `d1904`, expected `D1900` or `D1904` at line 1 column 7"},
      {"\"1904\"", "unknown variant `1904`, expected `D1900` or `D1904` at line 1 column 6"},
      {"1904", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"({"D1904": 1})", "invalid type: integer `1`, expected unit at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto x = json::from_text<DateSystem>(c.text);
    // Leaves the test if the text was accepted, because there would be no error to inspect on the
    // next line.
    ASSERT_FALSE(x) << c.text;
    EXPECT_EQ(x.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace core_json_test
