/*
 * Pins down how style values become JSON and debug text, and which JSON is accepted back: colours,
 * themes, fonts, fills, borders, alignment, whole styles and the style table. The tests go through
 * three small helpers that read text expecting success, read text expecting a failure message, or
 * write the one-line form. Most groups fix the exact written text first, then read it back and
 * compare by value, then feed damaged input. Exact error messages are compared where the wording
 * matters; elsewhere it is enough that the read fails. The tests share only constants, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/style/style_json.h"

namespace style_json_test {
namespace {

namespace json = quarn_core::json;
using namespace quarn_model::style;

// The message of a failed read, without position; "ok" when it succeeded.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  // Leaving the position out lets tests compare whole messages without depending on where in the
  // text the error arose.
  return r ? std::string("ok") : r.error().message;
}

// A failed read is recorded but does not stop the test: the caller gets a default T and carries
// on. A later comparison with a default value can therefore still hold, but the test has already
// been marked as failed here. T must be default constructible.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

// Gives text without spaces or line breaks, so it can be compared with a literal character by
// character. Round trips elsewhere often call json::to_text with no layout argument instead, which
// covers that layout as well.
template <class T>
std::string compact(const T& v) {
  return json::to_text(v, json::Layout::Compact);
}

// ---- colours -------------------------------------------------------------

TEST(ColorJson, ReadsTheThreeFormsAndUnitObject) {
  EXPECT_EQ(read_ok<Color>(R"("Auto")"), Color::automatic());
  // A variant without data may be a bare string or an object whose value is null; both read as the
  // same colour.
  EXPECT_EQ(read_ok<Color>(R"({"Auto": null})"), Color::automatic());
  EXPECT_EQ(read_ok<Color>(R"({"Rgb": 255})"), Color::rgb(255));
  // 4294967295 is 0xFFFFFFFF, the largest value that fits; one more is refused in the next test.
  EXPECT_EQ(read_ok<Color>(R"({"Rgb": 4294967295})"), Color::rgb(0xFFFFFFFF));
  EXPECT_EQ(read_ok<Color>(R"({"Theme": [4, -250]})"), Color::theme(4, -250));
  // The first theme number runs from 0 to 255, the second from -32768 to 32767. These two reads
  // touch the limits, and the refused list steps one past them.
  EXPECT_EQ(read_ok<Color>(R"({"Theme": [255, 32767]})"), Color::theme(255, 32767));
  EXPECT_EQ(read_ok<Color>(R"({"Theme": [0, -32768]})"), Color::theme(0, -32768));
}

TEST(ColorJson, Refused) {
  // Names are case sensitive, a variant that carries data cannot stand as a bare string, and a
  // theme takes exactly two numbers. Fractions and quoted numbers are not converted. An object
  // must name exactly one variant, and Auto accepts no value but null.
  for (const char* text : {R"("auto")", R"("Rgb")", R"("Theme")", R"({"Theme": [4]})", R"({"Theme": [4, 1, 2]})",
                           R"({"Rgb": -1})", R"({"Rgb": 4294967296})", R"({"Rgb": 1.5})", R"({"Rgb": "255"})",
                           R"({"Theme": [256, 0]})", R"({"Theme": [0, 32768]})", R"({"Theme": [0, -32769]})",
                           R"({"Rgb": 1, "Theme": [1, 2]})", R"({"Auto": 1})", R"({})", "null", "7", R"(["Auto"])"}) {
    EXPECT_NE(read_error<Color>(text), "ok") << text;
  }
  EXPECT_EQ(read_error<Color>(R"("auto")"), "unknown variant `auto`, expected one of `Auto`, `Rgb`, `Theme`");
}

TEST(ColorJson, WritesAndRoundTrips) {
  EXPECT_EQ(compact(Color::automatic()), R"("Auto")");
  EXPECT_EQ(compact(Color::rgb(255)), R"({"Rgb":255})");
  EXPECT_EQ(compact(Color::theme(4, -250)), R"({"Theme":[4,-250]})");
  // 0xFF00FF00 is above the signed 32-bit maximum, so it would come back changed if the value
  // passed through a signed int on the way. The same colours go through text and through the
  // in-memory tree, because both routes have to agree.
  for (Color c : {Color::automatic(), Color::rgb(0xFF00FF00), Color::theme(4, -250), Color::theme(255, -32768)}) {
    EXPECT_EQ(read_ok<Color>(json::to_text(c)), c) << debug_repr(c);
    EXPECT_EQ(json::from_tree<Color>(json::to_tree(c)), c) << debug_repr(c);
  }
}

// ---- themes --------------------------------------------------------------

TEST(ThemeJson, BuiltinRoundTripsAndWritesAllKeysInOrder) {
  const Theme t;
  const std::string text = compact(t);
  // The order of keys is part of the expected text, so reordering the written fields breaks this.
  // Empty strings and empty lists are written out rather than dropped.
  EXPECT_EQ(text,
            R"({"name":"Craft","colors":[16777215,0,15263976,927809,1400962,15298866,1665828,1023701,10496915,)"
            R"(5154606,4618374,9855101],"major_font":"Calibri","minor_font":"Calibri","major_font_ea":"",)"
            R"("minor_font_ea":"","major_font_cs":"","minor_font_cs":"","major_font_scripts":[],)"
            R"("minor_font_scripts":[]})");
  EXPECT_EQ(read_ok<Theme>(text), t);
  // Starts from the built-in theme and changes three fields, so the untouched ones must survive
  // the trip too. The script fonts are a list of pairs, and their order counts in the comparison.
  Theme custom;
  custom.name = "Mine";
  custom.major_font_scripts = {{"Jpan", "MS Gothic"}, {"Hang", "Malgun Gothic"}};
  custom.minor_font_cs = "Arial";
  EXPECT_EQ(read_ok<Theme>(json::to_text(custom)), custom);
}

TEST(ThemeJson, OptionalKeysAreEmptyNotBuiltin) {
  // Only the four required keys are given. The unknown key "extra" is skipped along with its
  // nested object, and the absent font and script keys come out empty.
  const Theme t = read_ok<Theme>(
      R"({"name": "X", "colors": [1,2,3,4,5,6,7,8,9,10,11,12], "major_font": "A", "minor_font": "B", "extra": {"q": 1}})");
  EXPECT_EQ(t.name, "X");
  EXPECT_EQ(t.colors[11], 12u);
  EXPECT_EQ(t.major_font, "A");
  EXPECT_TRUE(t.major_font_ea.empty());
  EXPECT_TRUE(t.minor_font_scripts.empty());
}

TEST(ThemeJson, Refused) {
  EXPECT_EQ(read_error<Theme>(R"({"name": "X", "major_font": "A", "minor_font": "B"})"), "missing field `colors`");
  // The name and both fonts are missing here, yet only the name is reported: the first missing
  // field in written order wins.
  EXPECT_EQ(read_error<Theme>(R"({"colors": [1,2,3,4,5,6,7,8,9,10,11,12]})"), "missing field `name`");
  // The colour list must hold exactly twelve entries. Eleven and thirteen both fail, and so does a
  // full list whose last entry is negative.
  EXPECT_NE(read_error<Theme>(R"({"name": "X", "colors": [1,2,3,4,5,6,7,8,9,10,11], "major_font": "A",
                                  "minor_font": "B"})"),
            "ok");
  EXPECT_NE(read_error<Theme>(R"({"name": "X", "colors": [1,2,3,4,5,6,7,8,9,10,11,12,13], "major_font": "A",
                                  "minor_font": "B"})"),
            "ok");
  EXPECT_NE(read_error<Theme>(R"({"name": "X", "colors": [1,2,3,4,5,6,7,8,9,10,11,-12], "major_font": "A",
                                  "minor_font": "B"})"),
            "ok");
  // This text also lacks the colours and fonts, but the repeated key is reported first, so
  // duplicates are caught before the check for missing fields.
  EXPECT_EQ(read_error<Theme>(R"({"name": "X", "name": "Y"})"), "duplicate field `name`");
}

// ---- fonts ---------------------------------------------------------------

constexpr std::string_view kDefaultFont =
    R"({"name":"Calibri","size":11.0,"bold":false,"italic":false,"underline":"None","strike":false,)"
    R"("color":"Auto","vert":"Baseline","charset":null,"family":null,"minor":true})";

TEST(FontJson, DefaultFontExactForm) {
  // Both directions use the same constant, so a change to a default or to the key order shows up
  // here at once.
  EXPECT_EQ(compact(Font{}), kDefaultFont);
  EXPECT_EQ(read_ok<Font>(kDefaultFont), Font{});
}

TEST(FontJson, ReadsWithDefaultsForOptionalKeys) {
  // Leaves out charset, family and minor, the three keys a font may lack. The first two become
  // empty optionals, while minor becomes true, so a plain false default would be wrong. The whole
  // number 10 is accepted for the floating-point size.
  const Font f = read_ok<Font>(
      R"({"name": "Arial", "size": 10, "bold": true, "italic": false, "underline": "Single", "strike": false,
          "color": {"Rgb": 255}, "vert": "Superscript", "shadow": [1, {"x": null}]})");
  EXPECT_EQ(f.name, "Arial");
  EXPECT_EQ(f.size, 10.0f);
  EXPECT_TRUE(f.bold);
  EXPECT_EQ(f.underline, Underline::Single);
  EXPECT_EQ(f.color, Color::rgb(255));
  EXPECT_EQ(f.vert, VertAlign::Superscript);
  EXPECT_FALSE(f.charset.has_value());
  EXPECT_FALSE(f.family.has_value());
  EXPECT_TRUE(f.minor);
}

TEST(FontJson, SizesAndOptionalNumbers) {
  Font f;
  f.size = 10.5f;
  // Zero is a real charset and must be written as 0, distinct from null, which means that none is
  // set.
  f.charset = 0;
  f.family = 2;
  f.minor = false;
  f.underline = Underline::DoubleAccounting;
  const std::string text = compact(f);
  EXPECT_NE(text.find(R"("size":10.5)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("charset":0,"family":2,"minor":false)"), std::string::npos) << text;
  EXPECT_EQ(read_ok<Font>(text), f);
  // 11 and 11.0 are the same size; a double keeps its nearest float.
  std::string eleven(kDefaultFont);
  eleven.replace(eleven.find("11.0"), 4, "11");
  EXPECT_EQ(read_ok<Font>(eleven), Font{});
  // 10.1 has no exact float: the nearest one is about 10.10000038. Writing it back as "10.1"
  // therefore needs the shortest text that names the same float; widening it to double first would
  // print the extra digits and break the last check.
  std::string tenth(kDefaultFont);
  tenth.replace(tenth.find("11.0"), 4, "10.1");
  EXPECT_EQ(read_ok<Font>(tenth).size, 10.1f);
  EXPECT_EQ(compact(read_ok<Font>(tenth)), tenth);
}

TEST(FontJson, Refused) {
  const std::string base(kDefaultFont);
  // Swaps the first occurrence of a piece of the default font text for another, so each case
  // differs from valid input in one place. The piece must occur exactly as spelled: if it is not
  // found, replace throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // An empty message means that the read only has to fail, with no demand on the wording.
  struct Case {
    std::string text;
    std::string message;
  };
  // Being optional does not make a key nullable: minor may be left out, but null is refused for
  // it. Charset stops at 255 and family cannot be negative. The size 1e300 is a valid double but
  // far beyond the float range, and it is refused rather than turned into infinity.
  const Case cases[] = {
      {with(R"(,"vert":"Baseline")", ""), "missing field `vert`"},
      {with(R"("name":"Calibri",)", ""), "missing field `name`"},
      {with(R"("underline":"None")", R"("underline":"single")"),
       "unknown variant `single`, expected one of `None`, `Single`, `Double`, `SingleAccounting`, "
       "`DoubleAccounting`"},
      {with(R"("bold":false)", R"("bold":false,"bold":true)"), "duplicate field `bold`"},
      {with(R"("minor":true)", R"("minor":null)"), ""},
      {with(R"("charset":null)", R"("charset":256)"), ""},
      {with(R"("family":null)", R"("family":-1)"), ""},
      {with(R"("size":11.0)", R"("size":1e300)"), ""},
      {with(R"("size":11.0)", R"("size":"11")"), ""},
  };
  for (const auto& c : cases) {
    const std::string got = read_error<Font>(c.text);
    EXPECT_NE(got, "ok") << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
  // Plain enums accept the object form with null as well, just as the Auto colour does.
  EXPECT_EQ(read_ok<Font>(with(R"("underline":"None")", R"("underline":{"Single":null})")).underline,
            Underline::Single);
  EXPECT_EQ(read_ok<Font>(with(R"(,"minor":true)", "")).minor, true);
}

// ---- fills and borders ---------------------------------------------------

TEST(FillJson, FormsAndMessages) {
  EXPECT_EQ(compact(Fill{}), R"({"pattern":"None","fg":"Auto","bg":"Auto"})");
  EXPECT_EQ(read_ok<Fill>(R"({"pattern": "None", "fg": "Auto", "bg": "Auto"})"), Fill{});
  EXPECT_EQ(read_ok<Fill>(R"({"pattern": "None", "fg": "Auto", "bg": "Auto", "color": "Auto"})"), Fill{});
  const Fill solid{PatternType::Solid, Color::automatic(), Color::automatic()};
  EXPECT_EQ(read_ok<Fill>(R"({"pattern": {"Solid": null}, "fg": "Auto", "bg": "Auto"})"), solid);
  // A record can also be read from an array, with its fields in written order: pattern, fg, bg.
  // Reordering the fields would change what such arrays mean.
  EXPECT_EQ(read_ok<Fill>(R"(["Solid", "Auto", "Auto"])"), solid);
  EXPECT_EQ(read_error<Fill>(R"({"pattern": "Solid", "fg": "Auto"})"), "missing field `bg`");
  EXPECT_EQ(read_error<Fill>(R"({"fg": "Auto"})"), "missing field `pattern`");
  // The message gives the length found and the full field count. Extra elements are refused as
  // well, unlike extra keys in an object, which are ignored.
  EXPECT_EQ(read_error<Fill>(R"(["Solid", "Auto"])"), "invalid length 2, expected struct Fill with 3 elements");
  EXPECT_NE(read_error<Fill>(R"(["Solid", "Auto", "Auto", "Auto"])"), "ok");
  EXPECT_NE(read_error<Fill>(R"({"pattern": "solid", "fg": "Auto", "bg": "Auto"})").find("unknown variant `solid`"),
            std::string::npos);
  EXPECT_NE(read_error<Fill>(R"("Solid")").find("expected struct Fill"), std::string::npos);
  // A repeated key is an error even when both values are equal.
  EXPECT_EQ(read_error<Fill>(R"({"pattern": "None", "pattern": "None", "fg": "Auto", "bg": "Auto"})"),
            "duplicate field `pattern`");
  // The object form of a pattern needs exactly one name with null as its value, and an array
  // around the name is not accepted.
  for (const char* bad : {R"({"Solid": 1})", R"({"Solid": null, "None": null})", "1", "true", "null", R"(["Solid"])"}) {
    EXPECT_NE(read_error<Fill>(std::string(R"({"fg": "Auto", "bg": "Auto", "pattern": )") + bad + "}"), "ok") << bad;
  }
}

TEST(FillJson, EveryPatternAndBorderStyleRoundTrips) {
  // Casts the position in the name table to the enum, so the enum values must count up from zero
  // in the same order as the names. Adding a value to one side only, or in a different place,
  // breaks this.
  for (std::size_t i = 0; i < kPatternNames.size(); ++i) {
    const auto p = static_cast<PatternType>(i);
    EXPECT_EQ(compact(p), fmt::format("\"{}\"", kPatternNames[i]));
    EXPECT_EQ(read_ok<PatternType>(compact(p)), p);
  }
  // Checks the round trip but not the spelling against the table; a single style name is compared
  // literally below.
  for (std::size_t i = 0; i < kBorderStyleNames.size(); ++i) {
    const auto s = static_cast<BorderStyle>(i);
    EXPECT_EQ(read_ok<BorderStyle>(compact(s)), s);
  }
  EXPECT_EQ(name(PatternType::Gray0625), "Gray0625");
  EXPECT_EQ(name(BorderStyle::MediumDashDotDot), "MediumDashDotDot");
  // The same bad names are tried on both enums. Case is significant, surrounding spaces are not
  // trimmed, and numbers are not taken as positions.
  for (const char* bad : {R"("gray50")", R"(" Solid")", R"("Gray12.5")", "1", R"("")"}) {
    EXPECT_NE(read_error<PatternType>(bad), "ok") << bad;
    EXPECT_NE(read_error<BorderStyle>(bad), "ok") << bad;
  }
}

TEST(BordersJson, FormsAndMessages) {
  EXPECT_EQ(compact(BorderLine{}), R"({"style":"None","color":"Auto"})");
  Borders b;
  b.left = {BorderStyle::Thin, Color::rgb(0x112233)};
  b.diag_up = {BorderStyle::None, Color::theme(3, 100)};
  EXPECT_EQ(read_ok<Borders>(json::to_text(b)), b);
  const std::string line = R"({"style": "None", "color": "Auto"})";
  // Builds a borders object from default lines, leaving out the sides named in the argument. The
  // flag puts commas only between the entries written, so skipping the first side still gives
  // valid JSON.
  auto all_but = [&](std::initializer_list<std::string_view> skip) {
    std::string s = "{";
    bool first = true;
    for (std::string_view k : {"left", "right", "top", "bottom", "diag_down", "diag_up"}) {
      if (std::find(skip.begin(), skip.end(), k) != skip.end()) continue;
      if (!first) s += ", ";
      first = false;
      s += fmt::format(R"("{}": {})", k, line);
    }
    return s + "}";
  };
  EXPECT_EQ(read_ok<Borders>(all_but({})), Borders{});
  EXPECT_EQ(read_error<Borders>(all_but({"diag_up"})), "missing field `diag_up`");
  // Two sides are missing, and top is reported because it comes before diag_down in field order;
  // the order of the skip list has no effect.
  EXPECT_EQ(read_error<Borders>(all_but({"diag_down", "top"})), "missing field `top`");
  // 1122867 is 0x112233, the colour of the left line above. Array and object forms may be mixed
  // within one value: the fifth line is an object inside the outer array.
  EXPECT_EQ(read_ok<Borders>(R"([["Thin", {"Rgb": 1122867}], ["None", "Auto"], ["None", "Auto"], ["None", "Auto"],
                                 {"style": "None", "color": "Auto"}, ["None", {"Theme": [3, 100]}]])"),
            b);
  EXPECT_EQ(read_error<BorderLine>(R"(["Thin"])"), "invalid length 1, expected struct BorderLine with 2 elements");
  EXPECT_EQ(read_error<Borders>("[]"), "invalid length 0, expected struct Borders with 6 elements");
}

TEST(BordersEquality, ColoursOfNoneLinesCount) {
  Borders a;
  Borders b;
  // The line style is still None, yet the colour counts in both equality and the hash. Treating
  // such lines as equal would merge records whose JSON differs.
  b.diag_up.color = Color::rgb(1);
  EXPECT_NE(a, b);
  EXPECT_NE(RecordHash{}(a), RecordHash{}(b));
  Fill f;
  f.fg = Color::rgb(0xFF0000);
  EXPECT_NE(f, Fill{});
  EXPECT_NE(RecordHash{}(f), RecordHash{}(Fill{}));
}

// ---- alignment -----------------------------------------------------------

TEST(AlignmentJson, FormsAndRanges) {
  EXPECT_EQ(compact(Alignment{}), R"({"h":"General","v":"Bottom","wrap":false,"shrink":false,"indent":0,"rotation":0})");
  EXPECT_EQ(read_ok<Alignment>(compact(Alignment{})), Alignment{});
  // The unknown key "locked" is ignored, and rotation takes 255, a value outside the usual range
  // of angles.
  const Alignment a = read_ok<Alignment>(
      R"({"h": "Center", "v": "Center", "wrap": true, "shrink": false, "indent": 0, "rotation": 255, "locked": true})");
  EXPECT_EQ(a.h, HAlign::Center);
  EXPECT_EQ(a.v, VAlign::Center);
  EXPECT_TRUE(a.wrap);
  EXPECT_EQ(a.rotation, 255);
  EXPECT_EQ(read_ok<Alignment>(R"(["General", "Bottom", false, false, 0, 0])"), Alignment{});

  const std::string base = R"({"h": "Fill", "v": "Top", "wrap": false, "shrink": true, "indent": 1, "rotation": 0})";
  // Works like the font helper, but this base text has a space after each colon and comma, so the
  // searched pieces need those spaces too.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  EXPECT_EQ(read_ok<Alignment>(base).h, HAlign::Fill);
  EXPECT_EQ(read_ok<Alignment>(with(R"("indent": 1)", R"("indent": 255)")).indent, 255);
  EXPECT_EQ(read_ok<Alignment>(with(R"("rotation": 0)", R"("rotation": -90)")).rotation, -90);
  // Whole-number fields want an integer literal: 2.0 and 1e0 are refused although their values are
  // whole. Booleans are not made from 1 or "true". "Left" is a horizontal name, so the vertical
  // field rejects it.
  for (auto [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"("indent": 1)", R"("indent": 256)"},
           {R"("indent": 1)", R"("indent": -1)"},
           {R"("indent": 1)", R"("indent": 2.0)"},
           {R"("indent": 1)", R"("indent": 1e0)"},
           {R"("rotation": 0)", R"("rotation": 40000)"},
           {R"("wrap": false)", R"("wrap": 1)"},
           {R"("wrap": false)", R"("wrap": "true")"},
           {R"("h": "Fill")", R"("h": "center")"},
           {R"("v": "Top")", R"("v": "Left")"},
       }) {
    EXPECT_NE(read_error<Alignment>(with(from, to)), "ok") << to;
  }
  EXPECT_EQ(read_error<Alignment>(with(R"(, "rotation": 0)", "")), "missing field `rotation`");
  EXPECT_EQ(read_error<Alignment>(with(R"("wrap": false, )", "").replace(0, 0, "")), "missing field `wrap`");
  // Both wrap and indent are missing, and wrap is reported because it comes first.
  EXPECT_EQ(read_error<Alignment>(R"({"h": "Left", "v": "Top", "shrink": false, "rotation": 0})"),
            "missing field `wrap`");
  EXPECT_EQ(read_error<Alignment>(R"(["General", "Bottom", false, false, 0])"),
            "invalid length 5, expected struct Alignment with 6 elements");
  EXPECT_NE(read_error<Alignment>("42").find("expected struct Alignment"), std::string::npos);
}

// ---- differential flags, protection, formats, tables ----------------------

TEST(DxfStatedJson, FormsAndMessages) {
  // The scheme is the one key left out here. It may be absent on reading but is written as null,
  // so the text that comes back has one key more than the input.
  const DxfStated d = read_ok<DxfStated>(
      R"({"bold": false, "italic": false, "strike": false, "underline": false, "size": false, "name": false,
          "protection": false})");
  EXPECT_EQ(d, DxfStated{});
  EXPECT_EQ(compact(d),
            R"({"bold":false,"italic":false,"strike":false,"underline":false,"size":false,"name":false,)"
            R"("scheme":null,"protection":false})");
  DxfStated s;
  s.bold = true;
  s.scheme = "minor";
  EXPECT_EQ(read_ok<DxfStated>(json::to_text(s)), s);
  // An empty scheme is a stated value, different from no scheme at all, and the difference must
  // survive a round trip.
  DxfStated empty_scheme;
  empty_scheme.scheme = "";
  EXPECT_NE(empty_scheme, DxfStated{});
  EXPECT_EQ(read_ok<DxfStated>(json::to_text(empty_scheme)), empty_scheme);
  EXPECT_EQ(read_error<DxfStated>(
                R"({"bold": false, "italic": false, "strike": false, "underline": false, "name": false,
                    "scheme": "minor", "protection": false})"),
            "missing field `size`");
  // In the array form the scheme cannot be skipped, since position alone identifies a field; null
  // holds its place. Without that rule the last flag would move into the wrong slot.
  EXPECT_EQ(read_ok<DxfStated>(R"([true, false, false, false, false, false, null, true])").protection, true);
  EXPECT_EQ(read_error<DxfStated>(R"([true, false, false, false, false, false, null])"),
            "invalid length 7, expected struct DxfStated with 8 elements");
  EXPECT_NE(read_error<DxfStated>(R"([true, false, false, false, false, false, null, true, true])"), "ok");
  EXPECT_NE(read_error<DxfStated>(R"("x")").find("expected struct DxfStated"), std::string::npos);
}

TEST(StyleJson, DefaultFormRoundTrips) {
  const Style s;
  const std::string text = json::to_text(s);
  EXPECT_EQ(read_ok<Style>(text), s);
  const std::string c = compact(s);
  // The nine characters checked are the opening brace, the quoted key, the colon and the brace of
  // the font object, so font must be written first. An alphabetical order would begin with align.
  EXPECT_EQ(c.substr(0, 9), R"({"font":{)");
  for (std::string_view key : {R"("fill":)", R"("borders":)", R"("align":)", R"("num_fmt":"General")",
                               R"("protection":{"locked":true,"hidden":false})", R"("dxf_stated":)"}) {
    EXPECT_NE(c.find(key), std::string::npos) << key;
  }
  EXPECT_LT(c.find(R"("num_fmt")"), c.find(R"("protection")"));
}

TEST(StyleJson, MissingAndExtraKeys) {
  // Works on a tree so that whole keys can be removed or added, then turns it back into text for
  // reading.
  nlohmann::json j = json::to_tree(Style{});
  j.erase("dxf_stated");
  j["unknown"] = {{"deep", {1, 2, 3}}};
  const Style s = read_ok<Style>(json::compact(j));
  // A style without dxf_stated gets default flags, and the unknown nested key leaves no trace in
  // the value.
  EXPECT_EQ(s, Style{});
  const std::string back = compact(s);
  EXPECT_NE(back.find(R"("dxf_stated":{"bold":false)"), std::string::npos);
  EXPECT_NE(back.find(R"("scheme":null)"), std::string::npos);
  // The flags are still missing from the tree at this point, but the error names num_fmt, because
  // only that one is required.
  j.erase("num_fmt");
  EXPECT_EQ(read_error<Style>(json::compact(j)), "missing field `num_fmt`");
  EXPECT_EQ(read_error<Protection>(R"({"locked": true})"), "missing field `hidden`");
  EXPECT_EQ(read_error<Protection>(R"({"hidden": true})"), "missing field `locked`");
  EXPECT_NE(read_error<Style>("3").find("expected struct Style"), std::string::npos);
  EXPECT_NE(read_error<Protection>("3").find("expected struct Protection"), std::string::npos);
  EXPECT_NE(read_error<StyleTable>("3").find("expected struct StyleTable"), std::string::npos);
  EXPECT_EQ(read_error<StyleTable>("{}"), "missing field `styles`");
  EXPECT_NE(read_error<NumFmt>("3"), "ok");
}

TEST(StyleJson, TheNamedStyleLinkIsWrittenLastAndOnlyWhenSet) {
  // Without a link the key is left out altogether, unlike the font's charset, which is written as
  // null.
  EXPECT_FALSE(json::to_tree(Style{}).contains("cell_style"));
  Style linked;
  linked.cell_style = "Heading 1";
  const std::string plain = json::to_text(Style{}, json::Layout::Compact);
  const std::string text = json::to_text(linked, json::Layout::Compact);
  // The expected text is the plain style without its closing brace, followed by the extra key.
  // This holds only while cell_style is written after all other keys.
  EXPECT_EQ(text, plain.substr(0, plain.size() - 1) + R"(,"cell_style":"Heading 1"})");
  EXPECT_EQ(read_ok<Style>(text), linked);
}

TEST(StyleJson, ArrayForms) {
  const nlohmann::json obj = json::to_tree(Style{});
  // Holds the six required fields in written order. The flags and the named style link come last,
  // so they can be missing from the end of the array.
  nlohmann::json arr = nlohmann::json::array(
      {obj["font"], obj["fill"], obj["borders"], obj["align"], obj["num_fmt"], obj["protection"]});
  EXPECT_EQ(read_ok<Style>(json::compact(arr)), Style{});  // six: default flags
  arr.push_back(obj["dxf_stated"]);
  EXPECT_EQ(read_ok<Style>(json::compact(arr)), Style{});
  // Erasing from index 5 leaves font to num_fmt, one short of the minimum. The message still
  // speaks of 8 elements, the full count with both optional fields, although six are enough.
  arr.erase(arr.begin() + 5, arr.end());
  EXPECT_EQ(read_error<Style>(json::compact(arr)), "invalid length 5, expected struct Style with 8 elements");
  EXPECT_EQ(read_ok<Protection>("[false, true]"), (Protection{false, true}));
  EXPECT_EQ(read_error<Protection>("[false]"), "invalid length 1, expected struct Protection with 2 elements");
  // The outer array stands for the table and the inner one for its list of styles, so this is a
  // table with no styles.
  const StyleTable t = read_ok<StyleTable>("[[]]");
  EXPECT_EQ(t.size(), 0u);
}

TEST(StyleJson, InMemoryTreesSortKeys) {
  // The tree keeps object keys in a sorted map, so dumping it gives alphabetical order, while
  // json::to_text keeps the field order. Text meant to match the written form must not be made by
  // way of a tree.
  EXPECT_EQ(json::compact(json::to_tree(Fill{})), R"({"bg":"Auto","fg":"Auto","pattern":"None"})");
  EXPECT_EQ(json::compact(json::to_tree(BorderLine{})), R"({"color":"Auto","style":"None"})");
  EXPECT_EQ(json::compact(json::to_tree(Alignment{})),
            R"({"h":"General","indent":0,"rotation":0,"shrink":false,"v":"Bottom","wrap":false})");
  const nlohmann::json borders = json::to_tree(Borders{});
  std::string keys;
  for (auto it = borders.begin(); it != borders.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "bottom diag_down diag_up left right top ");
}

TEST(StyleJson, FromTreeReadsParameters) {
  Style s;
  s.font.name = "Arial";
  s.font.color = Color::theme(4, -250);
  s.fill = {PatternType::Solid, Color::rgb(0xFFFF00), Color::automatic()};
  s.num_fmt = NumFmt("0.00%");
  s.dxf_stated.scheme = "major";
  const auto back = json::from_tree<Style>(json::to_tree(s));
  // Stops the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, s);
  nlohmann::json bad = json::to_tree(s);
  // The key is removed one level down, and the message still names just the inner field, without
  // the path to it.
  bad["fill"].erase("bg");
  const auto err = json::from_tree<Style>(bad);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "missing field `bg`");
}

TEST(StyleTableJson, ReadLeavesIndexUnbuiltAndInternsFindExisting) {
  Style bold;
  bold.font.bold = true;
  Style general_lower;
  // Differs from the default "General" only in case, and must stay a style of its own.
  general_lower.num_fmt = NumFmt("general");
  StyleTable t;
  // A new table already holds the default style at 0, so bold becomes 1 and the other style
  // becomes 2.
  t.intern(bold);
  t.intern(general_lower);
  const std::string text = json::to_text(t);
  StyleTable back = read_ok<StyleTable>(text);
  EXPECT_FALSE(back.index_built());
  EXPECT_TRUE(equal_same_length(back.styles(), t.styles()));
  // Equality also takes the index into account, so the two tables differ although their style
  // lists are the same.
  EXPECT_NE(back, t);  // index not built yet
  // The first intern after a read must take the loaded styles into account: it finds bold at 1
  // instead of appending it. After these three calls the size is still 3 and the tables compare
  // equal.
  EXPECT_EQ(back.intern(bold), 1u);
  EXPECT_EQ(back.intern(general_lower), 2u);
  EXPECT_EQ(back.intern(Style{}), 0u);
  EXPECT_EQ(back, t);
  EXPECT_EQ(back.size(), 3u);

  StyleTable empty = read_ok<StyleTable>(R"({"styles": []})");
  // With no styles loaded, position 0 still yields the default style. That default is not an
  // entry, though, so the first style interned takes position 0 itself.
  EXPECT_EQ(empty.get(0), Style{});
  EXPECT_EQ(empty.intern(bold), 0u);
}

TEST(StyleTableJson, DuplicatesInterningReturnsTheLastPosition) {
  Style bold;
  bold.font.bold = true;
  Style other;
  other.protection.hidden = true;
  // The list is kept as given, repeats included, because positions identify styles. Bold stands at
  // 2 and 5; interning it gives 5, and the size stays 6.
  const StyleTable src = StyleTable::from_list({Style{}, other, bold, other, Style{}, bold});
  StyleTable t = read_ok<StyleTable>(json::to_text(src));
  EXPECT_EQ(t.intern(bold), 5u);
  EXPECT_EQ(t.size(), 6u);
}

// ---- debug texts ---------------------------------------------------------

TEST(StyleDebug, Renderings) {
  // The size keeps its decimal point even when whole. An absent optional and the enum value None
  // both print as None, so only the field name tells them apart.
  EXPECT_EQ(debug_repr(Font{}),
            R"(Font { name: "Calibri", size: 11.0, bold: false, italic: false, underline: None, strike: false, )"
            R"(color: Auto, vert: Baseline, charset: None, family: None, minor: true })");
  Font f;
  f.charset = 2;
  // Quotes inside a string are escaped in the debug text, and an optional that holds a value is
  // wrapped in Some.
  f.name = "A\"b";
  EXPECT_NE(debug_repr(f).find(R"(name: "A\"b")"), std::string::npos);
  EXPECT_NE(debug_repr(f).find("charset: Some(2)"), std::string::npos);
  EXPECT_EQ(debug_repr(Fill{}), "Fill { pattern: None, fg: Auto, bg: Auto }");
  Borders b;
  // Nested records are printed in full, default lines included, and the theme colour shows its two
  // numbers in parentheses.
  b.diag_up = {BorderStyle::MediumDashDotDot, Color::theme(4, -250)};
  EXPECT_EQ(debug_repr(b),
            "Borders { left: BorderLine { style: None, color: Auto }, right: BorderLine { style: None, color: Auto }, "
            "top: BorderLine { style: None, color: Auto }, bottom: BorderLine { style: None, color: Auto }, "
            "diag_down: BorderLine { style: None, color: Auto }, "
            "diag_up: BorderLine { style: MediumDashDotDot, color: Theme(4, -250) } }");
  Alignment a;
  a.rotation = -45;
  a.h = HAlign::CenterAcross;
  EXPECT_EQ(debug_repr(a),
            "Alignment { h: CenterAcross, v: Bottom, wrap: false, shrink: false, indent: 0, rotation: -45 }");
  DxfStated d;
  d.scheme = "minor";
  EXPECT_EQ(debug_repr(d),
            R"(DxfStated { bold: false, italic: false, strike: false, underline: false, size: false, name: false, )"
            R"(scheme: Some("minor"), protection: false })");
  EXPECT_EQ(debug_repr(Protection{}), "Protection { locked: true, hidden: false }");
  // The number format prints as its quoted text in parentheses, with no field name.
  EXPECT_EQ(debug_repr(NumFmt("0.00")), R"(NumFmt("0.00"))");
}

}  // namespace
}  // namespace style_json_test
