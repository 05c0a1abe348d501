/*
 * Feeds damaged workbook documents to the JSON reader and checks the exact message each one is
 * refused with. A new Workbook is written to text once, and small text edits on that base, or on
 * its single sheet, produce the bad inputs, so each case differs from a readable document in one
 * spot. Every text goes through read_workbook, and nearly all of them also through open, which
 * adds a prefix and the position. A few odd but readable forms and the nesting limit are checked
 * as well. The edits match the writer's spacing and key order, so a change in its layout means
 * changing the patterns here.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/tests/document_fixture.h"

namespace document_errors_test {

namespace {

using namespace document_fixture;
namespace document = quarn_model::document;

// Replaces the first occurrence only. A pattern that is not found fails the test by name and
// leaves the text as it was; without that check a case would quietly test an undamaged document.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The raw values of an object's members, in document order.
std::vector<std::string> values_in_order(std::string_view text) {
  // A reader error ends the loop just as the end of the object does, so a short result is
  // possible; the caller checks the count before using it.
  json::Reader r(text);
  std::vector<std::string> out;
  EXPECT_TRUE(r.begin_object());
  for (;;) {
    auto k = r.next_key();
    if (!k || !*k) break;
    auto v = r.skip_value();
    if (!v) break;
    out.emplace_back(*v);
  }
  return out;
}

// Builds an array from the first n values and starts over from the front when n exceeds their
// number: 39 out of 38 values repeats the first one at the end. The list must not be empty unless
// n is 0.
std::string joined_array(const std::vector<std::string>& values, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + values[i % values.size()];
  return out + "]";
}

// The label names the case in failures, since the text itself can be a whole document.
struct Case {
  const char* what;
  std::string text;
  std::string message;  // the reader's message, without the position
};

TEST(DocumentErrors, MalformedDocumentsAreRefusedWithTheirMessages) {
  // The workbook text is indented with a space after each colon, while the sheet below is written
  // compactly. Patterns for one do not match the other: "names": [] here, but "rows":{} in the
  // sheet. The edits further down rely on this.
  const std::string base = document::write_text(Workbook{});
  // The temporary workbook lives until the end of this statement, long enough for its sheet to be
  // turned into text.
  const std::string sheet = json::to_text(*Workbook{}.sheet(0), json::Layout::Compact);
  const std::vector<std::string> sheet_values = values_in_order(sheet);
  // An assertion and not an expectation, because the insert positions below hold only for this
  // count: 36 values and the two added ones make the 38 elements of a full sheet.
  ASSERT_EQ(sheet_values.size(), 36u);  // a new sheet leaves out cell_pictures and edit_ranges
  // A full positional sheet: insert the two left-out values where they stand.
  std::vector<std::string> full = sheet_values;
  // Both positions are indices in the finished array. The lower one has to go in first, as it
  // shifts the later values by one; in the other order the second value would end up at 34.
  full.insert(full.begin() + 2, "[]");
  full.insert(full.begin() + 33, "[]");
  // Puts the given text in place of everything between the brackets of "sheets". The end is found
  // by the closing bracket at two spaces of indent followed by "names", and the 4 covers the line
  // break, the two spaces and the bracket, so the comma after it stays.
  auto with_sheet = [&](const std::string& s) {
    const auto s0 = base.find("\"sheets\": [");
    const auto s1 = base.find("\n  ],\n  \"names\"");
    std::string t = base;
    t.replace(s0, s1 + 4 - s0, "\"sheets\": [" + s + "]");
    return t;
  };
  // Two characters before the end is past the last member and still ahead of the closing brace, so
  // the extra text becomes the last member. Adding a key that the base already has makes it a
  // duplicate.
  auto add = [&](std::string_view extra) {
    std::string t = base;
    t.insert(t.size() - 2, std::string(",\n") + std::string(extra));
    return t;
  };
  // Edits the compact sheet and wraps it in the workbook again, so the patterns passed here carry
  // no spaces.
  auto in_sheet = [&](std::string_view from, std::string_view to) { return with_sheet(replaced(sheet, from, to)); };

  // Where an object is swapped for another type, the old object is moved under a made-up key such
  // as "calc_" or "props_", which keeps the rest valid JSON. Keys are case-sensitive and unknown
  // ones are skipped, so renaming "zoom" to "Zoom" reports the field as missing. Structs may also
  // stand as arrays of their values in order, which is why a short list is reported by its length.
  // Numbers are checked against the width of their field: 256 is one too many for a u8, 65536 for
  // a u16.
  const std::vector<Case> cases = {
      {"empty object", "{}", "missing field `sheets`"},
      {"no cell_styles", replaced(base, ",\n  \"cell_styles\": []", ""), "missing field `cell_styles`"},
      {"calc without max_change", replaced(base, "    \"max_change\": 0.001,\n", ""), "missing field `max_change`"},
      {"repeated key", add("\"names\": []"), "duplicate field `names`"},
      {"bad show_objects", add("\"show_objects\": \"none\""),
       "unknown variant `none`, expected one of `All`, `Placeholders`, `None`"},
      {"bad calc mode", replaced(base, "\"Automatic\"", "\"Auto\""),
       "unknown variant `Auto`, expected one of `Automatic`, `AutomaticExceptTables`, `Manual`"},
      {"bad date system", replaced(base, "\"D1900\"", "\"D1901\""), "unknown variant `D1901`, expected `D1900` or `D1904`"},
      {"delimiter too big", add("\"csv_delimiter\": 256"), "invalid value: integer `256`, expected u8"},
      {"delimiter negative", add("\"csv_delimiter\": -1"), "invalid value: integer `-1`, expected u8"},
      {"negative tab ratio", add("\"view\": {\"tab_ratio\": -1}"), "invalid value: integer `-1`, expected u32"},
      {"bad base64", replaced(base, "\"vba_project\": null", "\"vba_project\": \"abc!\""), "invalid base64"},
      {"workbook as text", "\"x\"", "invalid type: string \"x\", expected struct Workbook"},
      {"view as number", add("\"view\": 3"), "invalid type: integer `3`, expected struct WorkbookView"},
      {"calc as text", replaced(base, "\"calc\": {", "\"calc\": \"x\", \"calc_\": {"),
       "invalid type: string \"x\", expected struct CalcSettings"},
      {"props as list", replaced(base, "\"props\": {", "\"props\": [\"a\"], \"props_\": {"),
       "invalid length 1, expected struct DocProps with 6 elements"},
      {"name as bool", replaced(base, "\"names\": []", "\"names\": [true]"),
       "invalid type: boolean `true`, expected struct DefinedName"},
      {"short phonetic", add("\"phonetics\": [[\"t\"]]"), "invalid length 1, expected struct PhoneticString with 3 elements"},
      {"phonetic run", add("\"phonetics\": [{\"text\": \"t\", \"runs\": [[0, 1]]}]"),
       "invalid length 2, expected struct PhoneticRun with 3 elements"},
      {"phonetic props", add("\"phonetics\": [{\"text\": \"t\", \"runs\": [], \"props\": 1}]"),
       "invalid type: integer `1`, expected struct PhoneticProps"},
      {"trailing text", base + " x", "trailing characters"},
      {"two documents", base + base, "trailing characters"},
      {"not json", "{\"sheets\": [}", "expected value"},
      {"empty input", "", "EOF while parsing a value"},
      {"bad utf-8 in a key", add("\"\xff\": 1"), "invalid unicode code point"},
      {"bad macros", add("\"macros\": [1, }"), "expected value"},
      // Sheets.
      {"sheet as number", with_sheet("5"), "invalid type: integer `5`, expected struct Sheet"},
      {"sheet without zoom", in_sheet(",\"zoom\":100", ""), "missing field `zoom`"},
      {"Zoom is another key", in_sheet("\"zoom\"", "\"Zoom\""), "missing field `zoom`"},
      {"sheet without visibility", in_sheet(",\"visibility\":\"Visible\"", ""), "missing field `visibility`"},
      {"sheet without default width", in_sheet(",\"default_col_width\":64.0", ""), "missing field `default_col_width`"},
      {"two names", in_sheet("\"name\":\"Sheet1\"", "\"name\":\"Sheet1\",\"name\":\"Sheet1\""), "duplicate field `name`"},
      {"lower-case visibility", in_sheet("\"Visible\"", "\"visible\""),
       "unknown variant `visible`, expected one of `Visible`, `Hidden`, `VeryHidden`"},
      {"capital view", in_sheet("\"view\":\"normal\"", "\"view\":\"PageLayout\""),
       "unknown variant `PageLayout`, expected one of `normal`, `pageLayout`, `pageBreakPreview`"},
      {"short freeze", in_sheet("\"freeze\":null", "\"freeze\":[1]"), "invalid length 1, expected a tuple of size 2"},
      {"zoom too big", in_sheet("\"zoom\":100", "\"zoom\":65536"), "invalid value: integer `65536`, expected u16"},
      {"negative row key", in_sheet("\"rows\":{}", "\"rows\":{\"-1\":{\"hidden\":false,\"outline\":0,\"collapsed\":false}}"),
       "invalid value: integer `-1`, expected u32"},
      {"fraction row key", in_sheet("\"rows\":{}", "\"rows\":{\"1.5\":{\"hidden\":false,\"outline\":0,\"collapsed\":false}}"),
       "invalid type: floating point `1.5`, expected u32"},
      {"letter row key", in_sheet("\"rows\":{}", "\"rows\":{\"A\":{\"hidden\":false,\"outline\":0,\"collapsed\":false}}"),
       "invalid value: expected key to be a number in quotes"},
      {"backwards line range", in_sheet("\"cols\":{}", "\"cols\":{\"5-3\":{\"hidden\":true,\"outline\":0,\"collapsed\":false}}"),
       "invalid value: a line range runs backwards"},
      {"open line range", in_sheet("\"cols\":{}", "\"cols\":{\"5-\":{\"hidden\":true,\"outline\":0,\"collapsed\":false}}"),
       "invalid value: expected key to be a number in quotes"},
      {"line without hidden", in_sheet("\"cols\":{}", "\"cols\":{\"1\":{\"outline\":0,\"collapsed\":false}}"),
       "missing field `hidden`"},
      {"outline too big", in_sheet("\"cols\":{}", "\"cols\":{\"1\":{\"hidden\":false,\"outline\":256,\"collapsed\":false}}"),
       "invalid value: integer `256`, expected u8"},
      {"line as text", in_sheet("\"cols\":{}", "\"cols\":{\"1\":\"x\"}"), "invalid type: string \"x\", expected struct LineInfo"},
      {"short line array", in_sheet("\"cols\":{}", "\"cols\":{\"1\":[null,false,0,false]}"),
       "invalid length 4, expected struct LineInfo with 6 elements"},
      {"sheet array of 36", with_sheet(joined_array(full, 36)), "invalid length 36, expected struct Sheet with 38 elements"},
      {"sheet array of 39", with_sheet(joined_array(full, 39)), "trailing characters"},
  };
  for (const auto& c : cases) {
    auto wb = document::read_workbook(c.text);
    ASSERT_FALSE(wb) << c.what;
    EXPECT_EQ(wb.error().message, c.message) << c.what;
    // For these two texts only the message is checked, not a position or the result of open.
    if (c.text.empty() || c.text == "{}") continue;
    EXPECT_TRUE(wb.error().has_position()) << c.what;
    auto opened = document::open(c.text);
    ASSERT_FALSE(opened) << c.what;
    // The prefix and message must match exactly, but the comparison stops before the line number,
    // so the cases need not know where in the text the error falls.
    EXPECT_TRUE(opened.error().starts_with("not a Quarn JSON workbook: " + c.message + " at line ")) << opened.error();
  }

  // The positional forms that do read: 37 sheet values take view "normal",
  // five line values take custom false.
  auto s37 = document::read_workbook(with_sheet(joined_array(full, 37)));
  // The streamed text is evaluated only when the check fails, so error() is not called on a result
  // that holds a workbook.
  ASSERT_TRUE(s37) << s37.error().text();
  EXPECT_EQ(s37->sheet(0)->view, SheetViewMode::Normal);
  // A repeated key inside a line map is not an error, unlike a repeated struct field: the second
  // "3" replaces the first, so the 12.5 and the hidden flag are gone.
  auto line5 = document::read_workbook(in_sheet("\"cols\":{}", "\"cols\":{\"3\":[12.5,true,2,false,null],\"3\":[1,false,0,false,4]}"));
  ASSERT_TRUE(line5) << line5.error().text();
  EXPECT_EQ(line5->sheet(0)->cols.get(3), (LineInfo{1.0f, false, 0, false, 4, false}));
  // Optional sheet keys left out or null read as none; defaulted keys take defaults.
  auto lean = document::read_workbook(in_sheet(
      ",\"freeze\":null,\"tab_color\":null", ""));
  ASSERT_TRUE(lean) << lean.error().text();
  EXPECT_FALSE(lean->sheet(0)->freeze);
  // Leaving these flags out must not turn them off, since their default is true.
  auto defaults = document::read_workbook(in_sheet(",\"show_outline_symbols\":true,\"summary_below\":true", ""));
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_TRUE(defaults->sheet(0)->summary_below);
  // An enum value may also be spelled as an object whose key is the variant and whose value is
  // null.
  auto paged = document::read_workbook(in_sheet("\"view\":\"normal\"", "\"view\":{\"pageLayout\":null}"));
  ASSERT_TRUE(paged) << paged.error().text();
  EXPECT_EQ(paged->sheet(0)->view, SheetViewMode::PageLayout);
}

// The deep array sits under an unknown key, so the limit has to count in values that are skipped
// too. With the workbook object around it, 127 brackets make 128 levels and read, while 128 make
// 129 and fail. The depth of 100000 must end in the same error and not in exhausted stack space.
TEST(DocumentErrors, NestingBeyondTheLimitIsRefused) {
  const std::string base = document::write_text(Workbook{});
  for (std::size_t depth : {127u, 128u, 100000u}) {
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    std::string t = base;
    t.insert(t.size() - 2, ",\n  \"extra\": " + deep);
    auto wb = document::read_workbook(t);
    // The workbook object itself is one level: 127 more fit, 128 do not.
    if (depth < 128) {
      EXPECT_TRUE(wb) << depth << ": " << wb.error().text();
    } else {
      ASSERT_FALSE(wb) << depth;
      // Only part of the message is compared here, so the wording around "recursion limit" may
      // change.
      EXPECT_NE(wb.error().message.find("recursion limit"), std::string::npos) << wb.error().message;
    }
  }
}

}  // namespace
}  // namespace document_errors_test
