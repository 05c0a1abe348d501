/*
 * Checks how print settings and row or column line entries are read from and written to JSON, and
 * which values they take when keys are absent. Most page tests start from one shared text holding
 * just the required keys, and then add a key or replace a piece of it so that a single thing
 * differs. Valid texts are read, checked field by field and often written and read again; broken
 * ones must fail with a given message fragment. The last test hands fuller records to a shared
 * helper for damaged input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "mangle_support.h"
#include "model/features/page_setup.h"

namespace features_page_test {

namespace {

namespace json = quarn_core::json;
using quarn_model::features::LineInfo;
using quarn_model::features::Orientation;
using quarn_model::features::PageOrder;
using quarn_model::features::PrintSettings;

// The twelve keys that are required and not optional.
constexpr const char* kRequiredOnly = R"({"orientation": "Landscape", "paper": "A4",
  "margins": [0.5, 0.5, 1, 1, 0.25, 0.25], "scale": 80, "gridlines": true, "headings": false,
  "center_h": false, "center_v": true, "header": "&CTitle", "footer": "", "row_breaks": [10, 20],
  "col_breaks": []})";

// Inserts extra before the closing brace, so it becomes the last key or keys of the object.
// Nothing is replaced: passing a key that is already there, such as paper, produces a duplicate.
std::string with(const std::string& extra) {
  std::string t = kRequiredOnly;
  t.insert(t.rfind('}'), ", " + extra);
  return t;
}

TEST(FeaturesPage, DefaultIsTheNewSheetSetup) {
  const PrintSettings p = PrintSettings::defaults();
  // A value-initialised record and defaults() have to agree, since other tests start from
  // PrintSettings with no arguments.
  EXPECT_EQ(p, PrintSettings{});
  EXPECT_EQ(p.orientation, Orientation::Portrait);
  EXPECT_EQ(p.paper, "Letter");
  EXPECT_EQ(p.scale, 100);
  EXPECT_TRUE(p.hf_scale_with_doc);
  EXPECT_TRUE(p.hf_align_with_margins);
  EXPECT_EQ(p.page_order, PageOrder::DownThenOver);
  EXPECT_FALSE(p.has_header_footer());
  // Margins are single-precision but come out as short decimals: 0.7, not the 0.699999988 that
  // 0.7f becomes when widened to double. All 25 fields are written, with unset ones as null.
  EXPECT_EQ(json::to_text(p, json::Layout::Compact),
            R"({"orientation":"Portrait","paper":"Letter","margins":[0.7,0.7,0.75,0.75,0.3,0.3],)"
            R"("print_area":null,"title_rows":null,"title_cols":null,"scale":100,"fit_to":null,)"
            R"("gridlines":false,"headings":false,"center_h":false,"center_v":false,"header":"","footer":"",)"
            R"("row_breaks":[],"col_breaks":[],"different_first":false,"different_odd_even":false,)"
            R"("first_header":"","first_footer":"","even_header":"","even_footer":"",)"
            R"("hf_scale_with_doc":true,"hf_align_with_margins":true,"page_order":"downThenOver"})");
  // As a value tree (the page-setup command's result) the keys sort by
  // name and the margins still read back as the same single-precision values.
  const nlohmann::json tree = json::to_tree(p);
  EXPECT_EQ(tree.size(), 25u);
  EXPECT_EQ(tree.begin().key(), "center_h");
  ASSERT_EQ(tree["margins"].size(), 6u);
  // The tree gives its numbers as double. Narrowing to float gives 0.7f whether the tree holds 0.7
  // or the widened float, so the check does not depend on which is stored.
  EXPECT_EQ(static_cast<float>(tree["margins"][0].get<double>()), 0.7f);
  EXPECT_EQ(static_cast<float>(tree["margins"][5].get<double>()), 0.3f);
  auto from_tree = json::from_tree<PrintSettings>(tree);
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, p);
}

TEST(FeaturesPage, RequiredKeysOnlyTakeTheLaterDefaults) {
  auto p = json::from_text<PrintSettings>(kRequiredOnly);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->orientation, Orientation::Landscape);
  EXPECT_EQ(p->paper, "A4");
  // The margins in the shared text, 0.5, 1 and 0.25, are exact in binary, so no rounding enters
  // this comparison.
  EXPECT_DOUBLE_EQ(p->margins[quarn_model::features::kMarginTop], 1.0);
  EXPECT_FALSE(p->print_area);
  EXPECT_FALSE(p->title_rows);
  EXPECT_FALSE(p->title_cols);
  EXPECT_FALSE(p->fit_to);
  EXPECT_EQ(p->row_breaks, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_FALSE(p->different_first);
  EXPECT_FALSE(p->different_odd_even);
  EXPECT_TRUE(p->first_header.empty() && p->even_footer.empty());
  // These two flags default to true, unlike the other flags that may be absent, so a reader that
  // simply zeroed missing fields would fail here.
  EXPECT_TRUE(p->hf_scale_with_doc);
  EXPECT_TRUE(p->hf_align_with_margins);
  EXPECT_EQ(p->page_order, PageOrder::DownThenOver);
  // True because the shared text has the header "&CTitle"; its footer is empty, so one non-empty
  // text is enough.
  EXPECT_TRUE(p->has_header_footer());

  const nlohmann::json tree = json::to_tree(*p);
  // Unset options keep their keys with a null value, so the count stays at 25 although only twelve
  // keys were read.
  EXPECT_EQ(tree.size(), 25u);
  EXPECT_TRUE(tree["print_area"].is_null());
  EXPECT_TRUE(tree["fit_to"].is_null());
  EXPECT_EQ(tree["page_order"], "downThenOver");
  auto back = json::from_text<PrintSettings>(json::to_text(*p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);
}

TEST(FeaturesPage, OptionalValuesRoundTrip) {
  // Combines several accepted spellings: null for an optional field counts as unset,
  // {"overThenDown": null} means the same as the bare name, and an unknown key is skipped with
  // everything nested in it.
  auto p = json::from_text<PrintSettings>(
      with(R"("print_area": {"start": {"row": 0, "col": 0}, "end": {"row": 9, "col": 3}}, "title_rows": [0, 1],
          "title_cols": null, "fit_to": [1, 0], "different_odd_even": true, "even_footer": "&P",
          "page_order": {"overThenDown": null}, "unknown": {"deep": [1, 2]})"));
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->print_area);
  EXPECT_EQ(p->print_area->end.row, 9u);
  EXPECT_EQ(p->title_rows, (std::pair<std::uint32_t, std::uint32_t>(0, 1)));
  EXPECT_EQ(p->fit_to, (std::pair<std::uint16_t, std::uint16_t>(1, 0)));
  EXPECT_EQ(p->page_order, PageOrder::OverThenDown);
  const std::string text = json::to_text(*p, json::Layout::Compact);
  EXPECT_NE(text.find(R"("title_rows":[0,1])"), std::string::npos);
  EXPECT_NE(text.find(R"("page_order":"overThenDown")"), std::string::npos);
  // An unknown key is dropped on reading, so it does not survive being read and written.
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  auto back = json::from_text<PrintSettings>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);
}

TEST(FeaturesPage, HeaderFooterTestLooksAtTheTextsAlone) {
  PrintSettings p;
  EXPECT_FALSE(p.has_header_footer());
  p.even_footer = "x";  // different_odd_even stays false
  EXPECT_TRUE(p.has_header_footer());
  p.even_footer.clear();
  p.different_first = true;
  // A flag without text does not count. The reverse was shown above, where even_footer counted
  // although its flag was off.
  EXPECT_FALSE(p.has_header_footer());
  p.first_header = "&A";
  EXPECT_TRUE(p.has_header_footer());
}

TEST(FeaturesPage, ArrayForm) {
  // The first sixteen fields in order, up to col_breaks, with the closing bracket left off so that
  // the test can either end the array here or append more elements. Optional fields before that
  // point hold their place with null.
  const std::string sixteen =
      R"(["Portrait", "Letter", [0.7, 0.7, 0.75, 0.75, 0.3, 0.3], null, [1, 2], null, 100, null,
          false, false, false, false, "", "", [], [])";
  auto p = json::from_text<PrintSettings>(sixteen + "]");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->title_rows, (std::pair<std::uint32_t, std::uint32_t>(1, 2)));
  EXPECT_TRUE(p->hf_scale_with_doc);
  // Adds seven values, from different_first to hf_scale_with_doc, which makes 23 of 25. The last
  // two, hf_align_with_margins and page_order, take their defaults.
  auto later = json::from_text<PrintSettings>(sixteen + R"(, true, false, "F", "", "", "", false])");
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_TRUE(later->different_first);
  EXPECT_EQ(later->first_header, "F");
  EXPECT_FALSE(later->hf_scale_with_doc);
  EXPECT_TRUE(later->hf_align_with_margins);

  // The array stops before print_area. By key that field may be left out, but by position it may
  // not, so the read fails with the length found, 3.
  auto short_form = json::from_text<PrintSettings>(R"(["Portrait", "Letter", [0.7, 0.7, 0.75, 0.75, 0.3, 0.3]])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message, "invalid length 3, expected struct PrintSettings with 25 elements");
}

TEST(FeaturesPage, RefusesBadInput) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Has every required key except paper, so no other absence can be reported in its place.
  const std::string no_paper = R"({"orientation": "Portrait", "margins": [0.7, 0.7, 0.75, 0.75, 0.3, 0.3],
    "scale": 100, "gridlines": false, "headings": false, "center_h": false, "center_v": false,
    "header": "", "footer": "", "row_breaks": [], "col_breaks": []})";
  std::string landscape_lower = kRequiredOnly;
  // The 9 is the length of "Landscape". Only the first letter changes, which shows that the name
  // is matched by case.
  landscape_lower.replace(landscape_lower.find("Landscape"), 9, "landscape");
  // A second paper key is an error and does not override the first. The value 70000 is over the
  // unsigned 16-bit limit of 65535. A default covers an absent key but not an explicit null, as
  // the hf_scale_with_doc case shows.
  const Case cases[] = {
      {no_paper, "missing field `paper`"},
      {landscape_lower, "unknown variant `landscape`, expected `Portrait` or `Landscape`"},
      {with(R"("page_order": "DownThenOver")"), "unknown variant `DownThenOver`"},
      {with(R"("paper": "A5")"), "duplicate field `paper`"},
      {with(R"("title_rows": [0, 1, 2])"), "trailing characters"},
      {with(R"("fit_to": [1, 70000])"), "invalid value: integer `70000`, expected u16"},
      {with(R"("hf_scale_with_doc": null)"), "invalid type: null, expected a boolean"},
      {R"("print")", "expected struct PrintSettings"},
  };
  for (const auto& c : cases) {
    auto p = json::from_text<PrintSettings>(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_NE(p.error().message.find(c.message), std::string::npos) << p.error().message;
    // A failure found while reading text must also say where in the text it happened.
    EXPECT_TRUE(p.error().has_position());
  }

  // Margins and scale, replaced in the otherwise valid record.
  struct Sub {
    const char* from;
    const char* to;
    const char* message;
  };
  // Each from string has to match kRequiredOnly character for character, spaces included. If it
  // did not, find would return npos and replace would throw std::out_of_range. Among the values,
  // 1e300 fits a double but not a float, 65536 is one over the 16-bit limit, and 80.5 is refused
  // by type because scale is an integer.
  const Sub subs[] = {
      {"[0.5, 0.5, 1, 1, 0.25, 0.25]", "[0.5, 0.5, 1, 1, 0.25]", "invalid length 5"},
      {"[0.5, 0.5, 1, 1, 0.25, 0.25]", "[0.5, 0.5, 1, 1, 0.25, 0.25, 1]", "trailing characters"},
      {"[0.5, 0.5, 1, 1, 0.25, 0.25]", "[0.5, 0.5, 1, 1, 0.25, 1e300]", "invalid value"},
      {"[0.5, 0.5, 1, 1, 0.25, 0.25]", "[0.5, 0.5, 1, 1, 0.25, \"x\"]", "invalid type"},
      {"\"scale\": 80", "\"scale\": 65536", "invalid value: integer `65536`, expected u16"},
      {"\"scale\": 80", "\"scale\": -1", "invalid value: integer `-1`, expected u16"},
      {"\"scale\": 80", "\"scale\": 80.5", "invalid type"},
      {"[10, 20]", "[-1]", "invalid value"},
  };
  for (const auto& s : subs) {
    std::string t = kRequiredOnly;
    // The string_view supplies the length of the C string, so replacements shorter or longer than
    // the original piece work alike.
    t.replace(t.find(s.from), std::string_view(s.from).size(), s.to);
    auto p = json::from_text<PrintSettings>(t);
    ASSERT_FALSE(p) << t;
    EXPECT_NE(p.error().message.find(s.message), std::string::npos) << p.error().message;
  }
}

TEST(FeaturesPage, EnumerationsAreCaseSensitive) {
  // Each word is tried as both enumerations and must fail in both. "OverThenDown" matches the C++
  // enumerator, but the JSON name starts with a small letter.
  for (const char* bad : {"portrait", "PORTRAIT", "landScape", "downthenover", "OverThenDown"}) {
    const std::string text = std::string("\"") + bad + "\"";
    EXPECT_FALSE(json::from_text<Orientation>(text)) << bad;
    EXPECT_FALSE(json::from_text<PageOrder>(text)) << bad;
  }
  // value() throws when the read failed, so an error here also fails the test.
  EXPECT_EQ(json::from_text<Orientation>(R"({"Landscape": null})").value(), Orientation::Landscape);
  EXPECT_EQ(json::from_text<PageOrder>(R"("overThenDown")").value(), PageOrder::OverThenDown);
}

TEST(FeaturesPage, LineInfo) {
  // Gives just the three required keys. size, style and custom may be absent, and are then written
  // as null, null and false.
  auto l = json::from_text<LineInfo>(R"({"hidden": true, "outline": 2, "collapsed": false})");
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_FALSE(l->size);
  EXPECT_FALSE(l->style);
  EXPECT_FALSE(l->custom);
  EXPECT_EQ(json::to_text(*l, json::Layout::Compact),
            R"({"size":null,"hidden":true,"outline":2,"collapsed":false,"style":null,"custom":false})");

  LineInfo sized;
  // As with the margins, a single-precision size is written as the short 0.7 and reads back as the
  // same float.
  sized.size = 0.7f;
  sized.style = 12;
  sized.custom = true;
  EXPECT_EQ(json::to_text(sized, json::Layout::Compact),
            R"({"size":0.7,"hidden":false,"outline":0,"collapsed":false,"style":12,"custom":true})");
  EXPECT_EQ(json::from_text<LineInfo>(json::to_text(sized)).value(), sized);

  // Equality: sizes as floats, formats by id; the default entry equals LineInfo{}.
  LineInfo a, b;
  EXPECT_EQ(a, b);
  b.size = 20.0f;
  EXPECT_NE(a, b);
  a.size = 20.0f;
  EXPECT_EQ(a, b);
  // Style 0 is a value of its own: an entry with it differs from one with no style set.
  a.style = 0;
  EXPECT_NE(a, b);

  // Five elements are enough because the sixth, custom, has a default. Four are not, as the first
  // case below shows: style may be null, but its place must be filled.
  auto five = json::from_text<LineInfo>("[15.5, false, 1, true, null]");
  ASSERT_TRUE(five) << five.error().text();
  EXPECT_FALSE(five->custom);
  EXPECT_EQ(five->size, 15.5f);

  struct Case {
    const char* text;
    const char* message;
  };
  // The outline level is an unsigned 8-bit number, so 256 is one too many, and 1e39 is beyond the
  // largest float, about 3.4e38. In the duplicate case, outline and collapsed are missing too, yet
  // the repeated key is what gets reported.
  const Case cases[] = {
      {"[15.5, false, 1, true]", "invalid length 4, expected struct LineInfo with 6 elements"},
      {"[null, false, 0, false, null, false, 1]", "trailing characters"},
      {R"({"hidden": false, "collapsed": false})", "missing field `outline`"},
      {R"({"hidden": false, "outline": 256, "collapsed": false})", "invalid value: integer `256`, expected u8"},
      {R"({"hidden": false, "outline": 0, "collapsed": false, "style": -1})", "invalid value"},
      {R"({"size": 1e39, "hidden": false, "outline": 0, "collapsed": false})", "invalid value"},
      {R"({"hidden": false, "hidden": true})", "duplicate field `hidden`"},
      {"true", "expected struct LineInfo"},
  };
  // ASSERT_FALSE comes first because error() may only be asked for when the result holds no value.
  for (const auto& c : cases) {
    auto r = json::from_text<LineInfo>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
}

}  // namespace

namespace {


TEST(FeaturesPage, MangledRecordsAreRefusedOrRoundTrip) {
  // Adds optional keys to the shared text, so that damage can fall on a nested range, number pairs
  // and an enumeration as well as on the required fields.
  quarn_model::testing::read_mangled<PrintSettings>(with(R"("print_area": {"start": {"row": 0, "col": 0}, "end": {"row": 9, "col": 3}},
                                      "title_cols": [1, 2], "fit_to": [1, 1], "page_order": "overThenDown")"),
                              21, 1500);
  // All six keys are present and neither optional number is null, so each field has real content
  // that can be damaged.
  quarn_model::testing::read_mangled<LineInfo>(R"({"size": 21.5, "hidden": false, "outline": 3, "collapsed": true, "style": 4,
                            "custom": true})",
                         22, 800);
}

}  // namespace
}  // namespace features_page_test
