/*
 * Checks the JSON layer from raw text to typed values and back. Sample codecs for a record, two
 * plain enumerations and an enumeration with data drive the typed tests, and the others use the
 * reader, parser, writer and token stream directly. Reading goes from text or a tree through a
 * Reader into a codec, and writing goes from a codec through a Writer to text or a tree. Failures
 * come back as results, and their exact wording and position are part of what is tested. Text
 * input reports a line and column; tree input and held input do not, and some of their messages
 * differ.
 */
#include "core/json.h"
#include "core/json_instances.h"
#include "core/try.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace json = quarn_core::json;

namespace {

// The enumerators must keep the order of kNames in the codec below, since a name is matched to a
// value by its place in that list.
enum class Shade : uint8_t { Light, Dark, Mixed };

// Its members cover the kinds of field a record can have: required ones, an optional one, one with
// a default, and a list of enumeration values. flag starts as true, and that is the value it keeps
// when the input leaves it out.
struct Sample {
  uint32_t id = 0;
  std::string name;
  std::optional<int16_t> tilt;
  bool flag = true;
  std::vector<Shade> shades;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Has two names so that the wording for exactly two choices, "`On` or `Off`", can be tested.
enum class Pair : uint8_t { On, Off };

// An enumeration with data, written the way model colours are.
struct Paint {
  // read casts the position in kNames straight to Kind, so both lists must have the same order:
  // "Theme" is at 2 and Theme has the value 2.
  enum class Kind : uint8_t { Auto, Rgb, Theme } kind = Kind::Auto;
  // rgb carries data for Rgb, and index and tint for Theme. The members not in use stay 0, because
  // the defaulted comparison looks at all of them.
  uint32_t rgb = 0;
  uint8_t index = 0;
  int16_t tint = 0;
  friend bool operator==(const Paint&, const Paint&) = default;
};

}  // namespace

// These specializations have to be declared before the first from_text or to_text that would use
// the type; a later one would come after the general template had already been instantiated.
template <>
struct json::Codec<Shade> : json::UnitEnumCodec<Shade> {
  static constexpr std::string_view kNames[] = {"Light", "Dark", "Mixed"};
};

template <>
struct json::Codec<Pair> : json::UnitEnumCodec<Pair> {
  static constexpr std::string_view kNames[] = {"On", "Off"};
};

template <>
struct json::Codec<Sample> : json::RecordCodec<Sample> {
  // This name shows up in messages, as in "expected struct Sample".
  static constexpr std::string_view kName = "Sample";
  // The order here is the order of written text and also the element order of the array form. flag
  // is left out when true and defaults to true when absent, so the two settings must agree, or a
  // value would change on its way through text. The plus sign turns the lambda into a plain
  // function pointer.
  static constexpr auto kFields = std::make_tuple(
      json::field("id", &Sample::id), json::field("name", &Sample::name), json::field("tilt", &Sample::tilt),
      json::field("flag", &Sample::flag).defaulted().skip_if(+[](const Sample& s) { return s.flag; }),
      json::field("shades", &Sample::shades));
};

template <>
struct json::Codec<Paint> {
  static constexpr std::string_view kNames[] = {"Auto", "Rgb", "Theme"};
  static json::Result<Paint> read(json::Reader& r) {
    // Accepts either a bare string such as "Auto" or an object with one key such as {"Rgb": 255}.
    // The result tells which form it was and gives the position of the name in kNames; the payload
    // is still unread at this point.
    auto v = json::begin_variant(r, kNames);
    QUARN_TRY(v);
    Paint p;
    p.kind = static_cast<Paint::Kind>(v->index);
    switch (v->index) {
      case 0:
        // Handles both spellings of a variant without data, "Auto" and {"Auto": null}. Any other
        // payload is an error and must be passed on here.
        if (auto s = json::unit_payload(r, *v); !s) return std::unexpected(s.error());
        break;
      case 1: {
        auto x = json::payload<uint32_t>(r, *v);
        QUARN_TRY(x);
        p.rgb = *x;
        break;
      }
      default: {
        // After a bare "Theme" there is no payload to read, so this has to be refused before
        // read_tuple looks for an array. The message is then "invalid type: unit variant, expected
        // tuple variant".
        if (!v->object) return std::unexpected(json::not_unit(r, "tuple variant"));
        // The first text is used when the payload is not an array, as for {"Theme": 4}; the second
        // when the array is too short, as for {"Theme": [4]}.
        auto t = json::read_tuple<uint8_t, int16_t>(r, "tuple variant Paint::Theme",
                                                     "tuple variant Paint::Theme with 2 elements");
        QUARN_TRY(t);
        p.index = std::get<0>(*t);
        p.tint = std::get<1>(*t);
      }
    }
    // Must follow the payload, as it checks that the object closes there. For {"Rgb": 1, "Auto":
    // null} the 1 has been read without trouble, and it is this step that rejects the second key.
    if (auto e = json::end_variant(r, *v); !e) return std::unexpected(e.error());
    return p;
  }
  // Writes the forms that read accepts: a bare string for Auto, and an object with a single key
  // for the others.
  static void write(json::Writer& w, const Paint& p) {
    switch (p.kind) {
      case Paint::Kind::Auto: w.string("Auto"); return;
      case Paint::Kind::Rgb:
        w.begin_object();
        w.key("Rgb");
        w.u64(p.rgb);
        w.end_object();
        return;
      case Paint::Kind::Theme:
        w.begin_object();
        w.key("Theme");
        w.begin_array();
        // The two numbers go out in the order in which read_tuple takes them; tint can be negative
        // and needs the signed call.
        w.u64(p.index);
        w.i64(p.tint);
        w.end_array();
        w.end_object();
        return;
    }
  }
};

namespace json_test {
namespace {

// The error of parse(); an outline parse checks the same and must agree.
std::string parse_error(std::string_view text) {
  auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
  const std::string whole = error_of(json::parse(text));
  // Parts below the outline depth are not built but must still be checked, so errors there need
  // the same text and position. Depth 0 is the hardest case, since nothing inside the outermost
  // container is kept.
  for (std::size_t depth : {0, 1, 3}) EXPECT_EQ(error_of(json::parse_outline(text, depth)), whole) << text;
  return whole;
}

// Gives "ok" or the error text of reading the text as a T, so that one comparison covers both
// outcomes.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (r) return "ok";
  return r.error().text();
}

// Columns count bytes from 1. When the text ends too early, the column is that of the last byte,
// so "[1," gives 3; otherwise it is mostly the byte that does not fit, as in "[1 2]", where the 2
// stands at column 4.
TEST(JsonReader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+]", "invalid number at line 1 column 4"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\"\\ude00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud83dx\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xc0\xaf\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xff\\n\"", "invalid unicode code point at line 1 column 3"},
      {"\"ab\\n\xff\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\u00e9\xc3\"", "invalid unicode code point at line 1 column 9"},
      {"\xff", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, StringsAndEscapesDecode) {
  auto j = json::parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "\u0000", "plain é"])");
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ((*j)[0].get<std::string>(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ((*j)[1].get<std::string>(), "\xc3\xa9\xe2\x82\xac");
  // The two escapes form one character: 0xD83D gives 0x3D shifted left by 10, which is 0xF400, and
  // 0xDE00 adds 0x200; with 0x10000 on top that is U+1F600, four bytes in UTF-8.
  EXPECT_EQ((*j)[2].get<std::string>(), "\xf0\x9f\x98\x80");
  // Built with a count because a literal "\0" would convert to an empty string.
  EXPECT_EQ((*j)[3].get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ((*j)[4].get<std::string>(), "plain \xc3\xa9");
}

// Integers without a sign stay unsigned up to 2^64-1 and negative ones stay signed down to -2^63;
// one step further they turn into floats instead of failing. -0 is a float because an integer
// would lose the sign. An exponent also makes a float, even when the value is whole, as in 1e2.
TEST(JsonReader, NumbersKeepTheirForm) {
  json::Reader r("[0, 7, -1, 2.5, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
                 "-9223372036854775809, -0, 1e2, 1e-400]");
  ASSERT_TRUE(r.begin_array());
  std::vector<json::Number> ns;
  for (;;) {
    // The result has two layers: the outer one reports an error, the inner one is false once the
    // closing bracket is reached. The element must be read before the next call.
    auto more = r.next_element();
    ASSERT_TRUE(more);
    if (!*more) break;
    auto n = r.number();
    ASSERT_TRUE(n) << n.error().text();
    ns.push_back(*n);
  }
  using F = json::Number::Form;
  // A wrong count must stop the test here, since the lines below index up to 10.
  ASSERT_EQ(ns.size(), 11u);
  EXPECT_EQ(ns[0].form, F::Unsigned);
  EXPECT_EQ(ns[1].u, 7u);
  EXPECT_EQ(ns[2].form, F::Signed);
  EXPECT_EQ(ns[2].i, -1);
  EXPECT_EQ(ns[3].form, F::Float);
  EXPECT_EQ(ns[3].f, 2.5);
  EXPECT_EQ(ns[4].u, UINT64_MAX);
  EXPECT_EQ(ns[5].form, F::Float);
  EXPECT_EQ(ns[5].f, 18446744073709551616.0);
  EXPECT_EQ(ns[6].i, INT64_MIN);
  EXPECT_EQ(ns[7].form, F::Float);
  EXPECT_EQ(ns[8].form, F::Float);
  EXPECT_TRUE(std::signbit(ns[8].f));
  EXPECT_EQ(ns[9].form, F::Float);
  EXPECT_EQ(ns[9].f, 100.0);
  // A number too small for a double becomes 0, while one too large, such as 1e400, is an error.
  EXPECT_EQ(ns[10].f, 0.0);
  EXPECT_EQ(ns[3].lexeme, "2.5");
  EXPECT_EQ(ns[3].describe(), "floating point `2.5`");
  // describe works from the value and not from the source text: 1e2 is shown as 100.0, though
  // lexeme keeps the spelling of the input.
  EXPECT_EQ(ns[9].describe(), "floating point `100.0`");
  EXPECT_EQ(ns[2].describe(), "integer `-1`");
}

TEST(JsonReader, NestingLimit) {
  // Builds n nested containers. For objects each level adds a key and the innermost gets the value
  // 1, so nest(2, '{', '}') is {"k":{"k":1}}.
  auto nest = [](std::size_t n, char open, char close) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      s += open;
      if (open == '{') s += "\"k\":";
    }
    if (open == '{') s += "1";
    s += std::string(n, close);
    return s;
  };
  EXPECT_EQ(parse_error(nest(128, '[', ']')), "ok");
  // 128 levels are allowed, and the bracket that opens level 129 is the one reported, here at
  // column 129.
  EXPECT_EQ(parse_error(nest(129, '[', ']')), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_error(nest(128, '{', '}')), "ok");
  // Compares just the first 24 characters, the message without its position.
  EXPECT_EQ(parse_error(nest(129, '{', '}')).substr(0, 24), "recursion limit exceeded");
  // Far deeper input fails at the limit without exhausting the stack.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 129");
  // Skipped values (unknown keys) are held to the same limit.
  EXPECT_EQ(read_error<Sample>("{\"junk\": " + std::string(200, '[')),
            "recursion limit exceeded at line 1 column 137");
  // The limit counts the whole depth, not the depth below the skipped key.
  EXPECT_EQ(read_error<Sample>("{\"junk\": " + nest(127, '[', ']') + ", \"id\": 1, \"name\": \"\", \"shades\": []}"),
            "ok");
  // The outer object is a level itself, so 127 arrays fit under the key and the 128th is one too
  // many. In the unclosed input above, nine bytes come before the first bracket, which puts the
  // failing one at column 9 + 128 = 137.
  EXPECT_EQ(read_error<Sample>("{\"junk\": " + nest(128, '[', ']') + "}").substr(0, 24), "recursion limit exceeded");
}

TEST(JsonReader, SkipValueGivesTheExactText) {
  // The bracket inside "x]" must not end the array, and the space before the comma must not become
  // part of the skipped text.
  json::Reader r(R"({"a": [1, {"b": "x]"}, null] , "c": true})");
  ASSERT_TRUE(r.begin_object());
  auto k = r.next_key();
  // Tests both layers: that no error occurred and that a key is there. At the end of the object
  // the outer layer still holds, but the inner one is empty, as checked further down.
  ASSERT_TRUE(k && *k);
  EXPECT_EQ(**k, "a");
  auto raw = r.skip_value();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, R"([1, {"b": "x]"}, null])");
  // After skip_value the reader stands behind the whole array, so the next call takes the comma
  // and gives the next key.
  k = r.next_key();
  ASSERT_TRUE(k && *k);
  EXPECT_EQ(**k, "c");
  auto b = r.boolean();
  ASSERT_TRUE(b && *b);
  k = r.next_key();
  ASSERT_TRUE(k);
  EXPECT_FALSE(*k);
  EXPECT_TRUE(r.finish());
}

// The forms found by the reader must survive in the tree: -0 stays a float and prints as -0.0, and
// 2^64 becomes a float instead of wrapping. Keys print in sorted order, so "a" comes before "b".
TEST(JsonParse, TreeValues) {
  auto j = json::parse(R"({"b": [1, -1, 1.5, 18446744073709551616, -0], "a": "x", "a": "y", "n": null})");
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ((*j)["a"], "y");  // the last of repeated keys counts
  const auto& b = (*j)["b"];
  EXPECT_TRUE(b[0].is_number_unsigned());
  EXPECT_TRUE(b[1].is_number_integer() && !b[1].is_number_unsigned());
  EXPECT_TRUE(b[2].is_number_float());
  EXPECT_TRUE(b[3].is_number_float());
  EXPECT_TRUE(b[4].is_number_float());
  EXPECT_TRUE((*j)["n"].is_null());
  EXPECT_EQ(json::compact(*j), R"({"a":"y","b":[1,-1,1.5,1.8446744073709552e+19,-0.0],"n":null})");
}

// The depth is the number of container levels that get their contents. At 1 the members of the
// outer object are kept, but "a" and "e" are empty; at 2 the array in "e" has its elements, while
// the array inside it is empty. Scalars such as "g" appear whenever their container is filled. The
// later "a" replaces the earlier one at each depth.
TEST(JsonParse, OutlineBuildsTheTopLevelsOnly) {
  const std::string_view text = R"({"a": {"b": [1, {"c": 2}], "d": "x"}, "e": [[1], 2], "a": {"f": 1}, "g": 3})";
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, "{}"},
      {1, R"({"a":{},"e":[],"g":3})"},
      {2, R"({"a":{"f":1},"e":[[],2],"g":3})"},
      {9, R"({"a":{"f":1},"e":[[1],2],"g":3})"},
  };
  for (const auto& [depth, expected] : cases) {
    auto j = json::parse_outline(text, depth);
    ASSERT_TRUE(j) << j.error().text();
    EXPECT_EQ(json::compact(*j), expected) << depth;
  }
}

// The keys are given with "b" first and print sorted, since nlohmann::json objects order their
// keys by default. Infinity has no JSON form and prints as null, 1.0 keeps its ".0", and empty
// containers stay on one line even in the pretty layout.
TEST(JsonPrinter, PrettyAndCompact) {
  nlohmann::json j = {{"b", {1, 2.5, nlohmann::json::object()}},
                      {"a", "x\n\"\x01"},
                      {"c", nlohmann::json::array()},
                      {"d", {{"e", nullptr}, {"f", true}}},
                      {"g", 1.0},
                      {"h", 1e16},
                      {"i", std::numeric_limits<double>::infinity()},
                      {"j", -3}};
  EXPECT_EQ(json::pretty(j),
            "{\n"
            "  \"a\": \"x\\n\\\"\\u0001\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": null,\n"
            "    \"f\": true\n"
            "  },\n"
            "  \"g\": 1.0,\n"
            "  \"h\": 1e+16,\n"
            "  \"i\": null,\n"
            "  \"j\": -3\n"
            "}");
  EXPECT_EQ(json::compact(j),
            R"({"a":"x\n\"\u0001","b":[1,2.5,{}],"c":[],"d":{"e":null,"f":true},"g":1.0,"h":1e+16,"i":null,"j":-3})");
  EXPECT_EQ(json::pretty(nlohmann::json::object()), "{}");
  EXPECT_EQ(json::pretty(nlohmann::json::array()), "[]");
  // Text built in memory with ill-formed UTF-8 still prints as valid UTF-8.
  EXPECT_EQ(json::compact(nlohmann::json("a\xff" "b")), "\"a\xef\xbf\xbd" "b\"");
}

TEST(JsonPrinter, ParseAndPrintRoundTrip) {
  // The escapes in the input come out as plain UTF-8, so the two texts differ although the trees
  // are equal.
  const std::string text = R"({"a":[1,-2,0.1,1e-7,{"b":"\u00e9\ud83d\ude00"}],"c":{},"d":false})";
  auto j = json::parse(text);
  ASSERT_TRUE(j);
  auto again = json::parse(json::pretty(*j));
  ASSERT_TRUE(again);
  EXPECT_EQ(*j, *again);
  EXPECT_EQ(json::compact(*j), R"({"a":[1,-2,0.1,1e-7,{"b":"é😀"}],"c":{},"d":false})");
}

// Text follows the field order of the codec, whereas a tree sorts its keys, so "shades" moves
// ahead of "tilt". An empty optional is written as null and not left out.
TEST(JsonWriter, PrettyCompactAndTreeAgree) {
  Sample s{7, "x\"y", std::nullopt, false, {Shade::Dark, Shade::Light}};
  EXPECT_EQ(json::to_text(s),
            "{\n"
            "  \"id\": 7,\n"
            "  \"name\": \"x\\\"y\",\n"
            "  \"tilt\": null,\n"
            "  \"flag\": false,\n"
            "  \"shades\": [\n"
            "    \"Dark\",\n"
            "    \"Light\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::to_text(s, json::Layout::Compact),
            R"({"id":7,"name":"x\"y","tilt":null,"flag":false,"shades":["Dark","Light"]})");
  s.flag = true;  // skipped when true
  s.shades.clear();
  EXPECT_EQ(json::to_text(s, json::Layout::Compact), R"({"id":7,"name":"x\"y","tilt":null,"shades":[]})");
  EXPECT_EQ(json::to_text(s), "{\n  \"id\": 7,\n  \"name\": \"x\\\"y\",\n  \"tilt\": null,\n  \"shades\": []\n}");
  // The tree form keeps keys in byte order.
  nlohmann::json t = json::to_tree(s);
  EXPECT_EQ(json::compact(t), R"({"id":7,"name":"x\"y","shades":[],"tilt":null})");
  // Reading goes by key name, so the changed order does not matter, and the missing flag comes
  // back as true.
  auto back = json::from_tree<Sample>(t);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
}

// NaN becomes null, and ill-formed UTF-8 in a string is replaced by U+FFFD, so the output stays
// valid JSON. The integer limits are written exactly, without a detour through double.
TEST(JsonWriter, NumbersStringsAndRawTrees) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.f64(0.1);
  w.f64(3.0);
  w.f64(std::nan(""));
  w.f32(11.0f);
  w.f32(0.1f);
  w.i64(INT64_MIN);
  w.u64(UINT64_MAX);
  w.string("\xff");
  w.value(nlohmann::json{{"k", {1, 2}}});
  w.end_array();
  EXPECT_EQ(w.text(), "[0.1,3.0,null,11.0,0.1,-9223372036854775808,18446744073709551615,\"\xef\xbf\xbd\",{\"k\":[1,2]}]");

  json::Writer p;
  p.begin_object();
  p.key("raw");
  // A whole tree written in the middle of a document takes up the indentation already reached: "k"
  // sits four spaces in, not two.
  p.value(nlohmann::json{{"k", {1}}});
  p.end_object();
  EXPECT_EQ(p.text(), "{\n  \"raw\": {\n    \"k\": [\n      1\n    ]\n  }\n}");

  json::Writer t = json::Writer::tree();
  t.begin_array();
  t.f32(0.1f);
  t.f64(std::nan(""));
  t.end_array();
  // A tree widens single precision; document text keeps the short form.
  EXPECT_EQ(json::compact(t.take_tree()), "[0.10000000149011612,null]");
}

// The unknown key "extra" is skipped with everything under it, members may come in any order, and
// a shade may be a string or an object with a null payload. In the second input tilt is absent and
// becomes empty.
TEST(JsonRecord, ObjectForm) {
  auto s = json::from_text<Sample>(
      R"({"shades": ["Mixed", {"Dark": null}], "extra": {"deep": [1, {"x": null}]}, "name": "n", "id": 3, "tilt": -5})");
  ASSERT_TRUE(s) << s.error().text();
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(*s, (Sample{3, "n", int16_t{-5}, true, {Shade::Mixed, Shade::Dark}}));
  auto t = json::from_text<Sample>(R"({"id": 3, "name": "n", "shades": [], "flag": false})");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->tilt);
  EXPECT_FALSE(t->flag);
}

// Messages about a wrong value point to the last byte read. An array or object is refused before
// its bracket is taken, so {"id":[1]} gives column 6, the colon, while a scalar has been read in
// full: null in the same place gives column 10. A missing field is noticed at the closing brace.
TEST(JsonRecord, Failures) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A repeated field is an error in a record, unlike in a map or a parsed tree, where the last one
  // counts. In the array form a short list reports how many elements were there, and a sixth
  // element is reported as trailing characters.
  const std::vector<Case> cases = {
      {R"({"name":"x","shades":[]})", "missing field `id` at line 1 column 24"},
      {R"({"id":1,"shades":[]})", "missing field `name` at line 1 column 20"},
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":1,"name":"a","shades":[],"tilt":1,"tilt":2})", "duplicate field `tilt` at line 1 column 46"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"([7,"x",null])", "invalid length 3, expected struct Sample with 5 elements at line 1 column 12"},
      {R"([7,"x"])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 7"},
      {R"([7,"x",null,false,[],1])", "trailing characters at line 1 column 22"},
      {R"([7,"x",null,false,[],])", "trailing comma at line 1 column 22"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
      {R"({"id":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 9"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 9"},
      {R"({"id":null})", "invalid type: null, expected u32 at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected u32 at line 1 column 6"},
      {R"({"id":1,"tilt":40000})", "invalid value: integer `40000`, expected i16 at line 1 column 20"},
      {R"({"id":1,"name":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"id":1,"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {R"({"id":1,"shades":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"id":1,"shades":["dark"]})", "unknown variant `dark`, expected one of `Light`, `Dark`, `Mixed` at line 1 column 24"},
      {R"({"id":1,"shades":[{"Dark":1}]})", "invalid type: integer `1`, expected unit at line 1 column 27"},
      {R"({"id":1,"shades":[{"Dark":null,"x":1}]})", "expected value at line 1 column 30"},
      {R"({"id":1,"shades":[{"Dark":null)", "EOF while parsing an object at line 1 column 30"},
      {R"({"id":1,"shades":[{}]})", "expected value at line 1 column 20"},
      {R"({"id":1,"shades":[{5:null}]})", "invalid type: integer `5`, expected variant identifier at line 1 column 20"},
      {R"({"id":1,"shades":[5]})", "expected value at line 1 column 19"},
      {R"({"id":1,"shades":[null]})", "expected value at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.error) << c.text;
}

TEST(JsonRecord, ArrayFormAndDefaults) {
  // Elements are matched to fields by position, in the order of kFields, and null stands for the
  // empty tilt.
  auto s = json::from_text<Sample>(R"([7, "x", null, false, ["Light"]])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, (Sample{7, "x", std::nullopt, false, {Shade::Light}}));
}

// A tree has no text positions, so the messages end without line and column. With the whole value
// at hand, some also differ in content: six elements are reported as a length of 6, and an empty
// object or one with two keys is called a map where a single key was expected.
TEST(JsonRecord, TreeModeMessages) {
  auto msg = [](const nlohmann::json& j) {
    auto r = json::from_tree<Sample>(j);
    return r ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(msg(nlohmann::json::parse(R"([7,"x",null,false,[],1])")),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(msg(nlohmann::json::parse(R"({"id":1,"name":"","shades":[5]})")),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(msg(nlohmann::json::parse(R"({"id":1,"name":"","shades":[{}]})")),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(msg(nlohmann::json::parse(R"({"id":1,"name":"","shades":[{"Dark":null,"Light":null}]})")),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(msg(nlohmann::json::parse(R"({"id":1,"name":"","shades":[{"Dark":null}]})")), "ok");
  EXPECT_EQ(msg(nlohmann::json::parse(R"({"name":""})")), "missing field `id`");
}

TEST(JsonEnum, UnitAndDataVariants) {
  EXPECT_EQ(read_error<Pair>(R"("on")"), "unknown variant `on`, expected `On` or `Off` at line 1 column 4");
  EXPECT_EQ(*json::from_text<Pair>(R"({"Off": null})"), Pair::Off);
  EXPECT_EQ(json::to_text(Pair::Off), "\"Off\"");

  // A row with a value must read successfully; a row without one must fail with exactly the given
  // error.
  struct Case {
    std::string text;
    std::optional<Paint> value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"("Auto")", Paint{}, ""},
      {R"({"Auto": null})", Paint{}, ""},
      {R"({"Rgb": 255})", Paint{Paint::Kind::Rgb, 255, 0, 0}, ""},
      {R"({"Theme": [4, -250]})", Paint{Paint::Kind::Theme, 0, 4, -250}, ""},
      {R"("Rgb")", std::nullopt, "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {R"("Theme")", std::nullopt, "invalid type: unit variant, expected tuple variant at line 1 column 7"},
      {R"({"Theme": [4]})", std::nullopt,
       "invalid length 1, expected tuple variant Paint::Theme with 2 elements at line 1 column 13"},
      {R"({"Theme": [4, 1, 2]})", std::nullopt, "trailing characters at line 1 column 18"},
      {R"({"Theme": 4})", std::nullopt, "invalid type: integer `4`, expected tuple variant Paint::Theme at line 1 column 11"},
      {R"({"Theme": [256, 0]})", std::nullopt, "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"Rgb": 4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"Rgb": 1, "Auto": null})", std::nullopt, "expected value at line 1 column 9"},
      {R"({"auto": null})", std::nullopt,
       "unknown variant `auto`, expected one of `Auto`, `Rgb`, `Theme` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Paint>(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *c.value) << c.text;
      // Compares values and not texts: {"Auto": null} is written back as "Auto", which is a
      // different spelling of the same Paint.
      auto back = json::from_text<Paint>(json::to_text(*r));
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, *r);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

TEST(JsonCollections, MapsPairsAndOptions) {
  // For a map a repeated key is no error; the later value wins, so "b" ends as 3.
  auto m = json::from_text<std::map<std::string, int32_t>>(R"({"b": 2, "a": 1, "b": 3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, int32_t>{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(json::to_text(*m, json::Layout::Compact), R"({"a":1,"b":3})");
  using StrMap = std::map<std::string, int32_t>;
  // The alias keeps the comma between the template arguments out of the macro call. Column 0 means
  // that nothing has been taken yet, because the wrong bracket is refused before it is read.
  EXPECT_EQ(read_error<StrMap>("[]"),
            "invalid type: sequence, expected a map at line 1 column 0");

  auto p = json::from_text<std::pair<std::string, bool>>(R"(["x", true])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "x");
  using StrBool = std::pair<std::string, bool>;
  // The pair is read as an array of fixed length, so its errors speak of a tuple of size 2.
  EXPECT_EQ(read_error<StrBool>(R"(["x"])"),
            "invalid length 1, expected a tuple of size 2 at line 1 column 5");

  auto o = json::from_text<std::vector<std::optional<uint8_t>>>("[null, 3]");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (std::vector<std::optional<uint8_t>>{std::nullopt, uint8_t{3}}));
  EXPECT_EQ(json::to_text(*o, json::Layout::Compact), "[null,3]");

  // 1e300 fits a double but not a float, so it is read and then becomes infinite; it is not
  // treated as out of range the way 1e400 is. Integer text is accepted for both floating types.
  auto f = json::from_text<float>("1e300");
  ASSERT_TRUE(f);
  EXPECT_TRUE(std::isinf(*f));
  EXPECT_EQ(*json::from_text<float>("11"), 11.0f);
  EXPECT_EQ(*json::from_text<double>("-7"), -7.0);
  EXPECT_EQ(read_error<double>("\"x\""), "invalid type: string \"x\", expected f64 at line 1 column 3");
}

// In held mode an array that is too long reports its full length, 3, against the two elements
// expected. Directly from text, the same mistake is reported as trailing characters with a
// position.
TEST(JsonReader, HeldAndTreeErrorsCarryNoPosition) {
  json::Reader held("[1, 2, 3]", json::Mode::Held);
  auto t = json::read_tuple<int32_t, int32_t>(held, "a tuple of size 2", "a tuple of size 2");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "invalid length 3, expected 2 elements in sequence");
  EXPECT_FALSE(t.error().has_position());
}

TEST(JsonReader, NumericKeys) {
  auto keys = [](std::string_view text) {
    std::string out;
    json::Reader r(text);
    auto s = json::read_object(r, "a map", [&](std::string_view key, json::Reader& rr) -> json::Status {
      // Reads the key as a number no greater than the given limit; the last argument is the type
      // name used in messages, as in "expected u32".
      auto n = json::numeric_key(rr, key, UINT32_MAX, "u32");
      QUARN_TRY(n);
      out += std::to_string(*n) + ";";
      // The callback has to consume the value that belongs to its key, or the reader would not be
      // at the next comma or brace when read_object goes on.
      if (auto v = rr.skip_value(); !v) return std::unexpected(v.error());
      return {};
    });
    return s ? out : s.error().text();
  };
  EXPECT_EQ(keys(R"({"0": 1, "100": {}, "4294967295": []})"), "0;100;4294967295;");
  // The whole key has been read by the time it is checked, so the column is that of the closing
  // quote: 4 for "x" and 6 for "12a". A key that starts as a number but goes on with something
  // else, even a space, gets a different message from one that does not start as a number.
  EXPECT_EQ(keys(R"({"x": 1})"), "invalid value: expected key to be a number in quotes at line 1 column 4");
  EXPECT_EQ(keys(R"({"": 1})"), "invalid value: expected key to be a number in quotes at line 1 column 3");
  EXPECT_EQ(keys(R"({"12a": 1})"), "expected `\"` at line 1 column 6");
  EXPECT_EQ(keys(R"({"1 ": 1})"), "expected `\"` at line 1 column 5");
  EXPECT_EQ(keys(R"({"-1": 1})"), "invalid value: integer `-1`, expected u32 at line 1 column 5");
  EXPECT_EQ(keys(R"({"4294967296": 1})"), "invalid value: integer `4294967296`, expected u32 at line 1 column 13");
  EXPECT_EQ(keys(R"({"1.5": 1})"), "invalid type: floating point `1.5`, expected u32 at line 1 column 6");
}

// Commas and colons give no tokens of their own. Keys and strings are told apart by the token
// kind, though both deliver their text through text(), already decoded, which is why the string is
// escaped again for the comparison.
TEST(JsonReader, TokenStream) {
  json::Reader r(R"({"a": [1, -2.5, "x\n"], "b": {}, "c": [true, false, null]})");
  json::Tokens t(r);
  std::string seen;
  for (;;) {
    auto k = t.next();
    ASSERT_TRUE(k) << k.error().text();
    switch (*k) {
      case json::Token::ObjectBegin: seen += "{"; break;
      case json::Token::ObjectEnd: seen += "}"; break;
      case json::Token::ArrayBegin: seen += "["; break;
      case json::Token::ArrayEnd: seen += "]"; break;
      case json::Token::Key: seen += "k:" + std::string(t.text()) + " "; break;
      case json::Token::String: seen += "s:" + json::escaped(t.text()) + " "; break;
      case json::Token::Number: seen += "n:" + std::string(t.number().lexeme) + " "; break;
      case json::Token::True: seen += "T "; break;
      case json::Token::False: seen += "F "; break;
      case json::Token::Null: seen += "N "; break;
      case json::Token::End: seen += "$"; break;
    }
    // End is a token like the others, so the loop must stop on it explicitly.
    if (*k == json::Token::End) break;
  }
  EXPECT_EQ(seen, R"({k:a [n:1 n:-2.5 s:"x\n" ]k:b {}k:c [T F N ]}$)");
  json::Reader bad("[1] 2");
  json::Tokens tb(bad);
  // The three calls take the opening bracket, the 1 and the closing bracket. The stray 2 at column
  // 5 is found by the fourth call, when the end of the input is due.
  ASSERT_TRUE(tb.next());
  ASSERT_TRUE(tb.next());
  ASSERT_TRUE(tb.next());
  auto e = tb.next();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "trailing characters at line 1 column 5");
}

// The wording changes with the number of names: one stands alone, two are joined by "or", and
// three are listed after "one of".
TEST(JsonReader, OneOfNames) {
  const std::string_view one[] = {"A"};
  const std::string_view two[] = {"A", "B"};
  const std::string_view three[] = {"A", "B", "C"};
  EXPECT_EQ(json::one_of(one), "`A`");
  EXPECT_EQ(json::one_of(two), "`A` or `B`");
  EXPECT_EQ(json::one_of(three), "one of `A`, `B`, `C`");
}

}  // namespace
}  // namespace json_test
