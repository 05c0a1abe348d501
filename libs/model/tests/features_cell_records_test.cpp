/*
 * Checks how comments, hyperlinks, sparklines and slicers read from JSON and write back. Most
 * cases pass a text through a round trip and compare the result with the exact compact form, which
 * shows which keys are left out, which are filled in and how numbers are written. Records may also
 * come as arrays, where position stands for the key, so the tests cover how far the end of such an
 * array may be cut. Refused input goes through one shared helper that looks for part of the error
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/features/comment.h"
#include "model/features/hyperlink.h"
#include "model/features/slicer.h"
#include "model/features/sparkline.h"
#include "record_json_support.h"

namespace features_cell_records_test {

namespace {

namespace json = quarn_core::json;
using namespace quarn_model::features;

using quarn_model::testing::read_error;
using quarn_model::testing::round_trip;
// Each case pairs an input with a part of its expected error. The pairs hold std::string and not
// plain literals because the slicer cases build their inputs at run time.
template <class T>
void expect_errors(std::initializer_list<std::pair<std::string, std::string>> cases) {
  for (const auto& [text, msg] : cases)
    EXPECT_NE(read_error<T>(text).find(msg), std::string::npos) << text << " -> " << read_error<T>(text);
}

// Dates and note_box are written only when they hold something; the other six keys are always
// there.
TEST(FeaturesComment, OptionalKeysAreLeftOutAndReadBack) {
  const char* minimal =
      R"({"author":"Ann","text":"Check","replies":[],"threaded":false,"resolved":false,"visible":true})";
  EXPECT_EQ(round_trip<Comment>(minimal), minimal);
  // An empty list, a null box and an unknown key all read without error and disappear on writing,
  // which leaves the minimal text.
  EXPECT_EQ(round_trip<Comment>(
                R"({"author":"Ann","text":"Check","replies":[],"threaded":false,"resolved":false,"visible":true,)"
                R"("dates":[],"note_box":null,"other":{"x":[1]}})"),
            minimal);

  // The row numbers are the smallest and largest signed 64-bit values and one col_px is the
  // largest unsigned 32-bit value, so any narrower type or a detour through double would change
  // the text.
  const char* full =
      R"({"author":"Ann","text":"Q?","replies":[["Bob","A."],["Cy","B."]],"threaded":true,"resolved":true,)"
      R"("visible":false,"dates":["2024-01-02T03:04:05.123Z"],"note_box":{"from":{"col":-2,"col_px":15,"row":)"
      R"(-9223372036854775808,"row_px":0},"to":{"col":3,"col_px":4294967295,"row":9223372036854775807,"row_px":7},)"
      R"("size_pt":[144.0,79.5]}})";
  EXPECT_EQ(round_trip<Comment>(full), full);
  auto c = json::from_text<Comment>(full);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dates.size(), 1u);  // only the first message is dated
  EXPECT_EQ(c->replies.size(), 2u);
  // A box without a size, and a size given as integers.
  EXPECT_EQ(round_trip<NoteBox>(R"({"from":[0,0,0,0],"to":[1,2,3,4],"size_pt":null})"),
            R"({"from":{"col":0,"col_px":0,"row":0,"row_px":0},"to":{"col":1,"col_px":2,"row":3,"row_px":4}})");
  // The same box as a nested array, in the order from, to, size; the integers 10 and 20 come out
  // as 10.0 and 20.0.
  EXPECT_EQ(round_trip<NoteBox>(R"([[0,0,0,0],[1,2,3,4],[10,20]])"),
            R"({"from":{"col":0,"col_px":0,"row":0,"row_px":0},"to":{"col":1,"col_px":2,"row":3,"row_px":4},)"
            R"("size_pt":[10.0,20.0]})");
  // The array form may leave the defaulted tail out.
  auto arr = json::from_text<Comment>(R"(["Ann", "x", [], true, false, false])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_TRUE(arr->threaded);
  const nlohmann::json tree = json::to_tree(*c);
  EXPECT_EQ(tree["note_box"]["size_pt"][1], 79.5);
  EXPECT_FALSE(json::to_tree(*arr).contains("dates"));
}

TEST(FeaturesComment, RefusesMalformedInput) {
  // A reply is exactly an author and a text: one string is too short, and a third counts as
  // trailing characters. A comment array needs its first six values, so three are refused.
  expect_errors<Comment>({
      {R"({"author":"A","text":"t","replies":[],"threaded":false,"resolved":false})", "missing field `visible`"},
      {R"({"author":"A","text":"t","replies":[["B"]],"threaded":false,"resolved":false,"visible":false})",
       "invalid length 1"},
      {R"({"author":"A","text":"t","replies":[["B","x","y"]],"threaded":false,"resolved":false,"visible":false})",
       "trailing characters"},
      {R"({"author":null,"text":"t","replies":[],"threaded":false,"resolved":false,"visible":false})", "invalid type"},
      {R"({"author":"A","author":"B"})", "duplicate field `author`"},
      {R"(["A","t",[]])", "invalid length 3, expected struct Comment with 8 elements"},
  });
  // The limits are tested one step outside: 4294967296 is one too many for col_px and
  // 9223372036854775808 one too many for col. A fraction is a wrong type, not a value out of
  // range.
  expect_errors<NoteCorner>({
      {R"({"col":1.5,"col_px":0,"row":0,"row_px":0})", "invalid type"},
      {R"({"col":0,"col_px":-1,"row":0,"row_px":0})", "invalid value"},
      {R"({"col":0,"col_px":4294967296,"row":0,"row_px":0})", "invalid value"},
      {R"({"col":9223372036854775808,"col_px":0,"row":0,"row_px":0})", "invalid value"},
      {R"({"col":0,"col_px":0,"row":0})", "missing field `row_px`"},
  });
  expect_errors<NoteBox>({{R"({"from":[0,0,0,0],"to":[0,0,0,0],"size_pt":[1]})", "invalid length 1"}});
}

// In an object only the target is required. An array needs at least the target and tooltip, so
// ["only"] is refused although the same target alone in an object is accepted. A null is allowed
// for the tooltip but not for external.
TEST(FeaturesHyperlink, DefaultsAndForms) {
  EXPECT_EQ(round_trip<Hyperlink>(R"({"target": "Sheet2!A1"})"),
            R"({"target":"Sheet2!A1","tooltip":null,"external":false})");
  EXPECT_EQ(round_trip<Hyperlink>(R"({"target": "https://example.com", "external": true, "x": 0})"),
            R"({"target":"https://example.com","tooltip":null,"external":true})");
  EXPECT_EQ(round_trip<Hyperlink>(R"(["mailto:a@b.c", "Mail"])"),
            R"({"target":"mailto:a@b.c","tooltip":"Mail","external":false})");
  EXPECT_EQ(round_trip<Hyperlink>(R"(["#Name", null, true])"), R"({"target":"#Name","tooltip":null,"external":true})");
  expect_errors<Hyperlink>({
      {R"(["only"])", "invalid length 1, expected struct Hyperlink with 3 elements"},
      {R"({"tooltip": "t"})", "missing field `target`"},
      {R"({"target": null})", "invalid type"},
      {R"({"target": "a", "external": null})", "invalid type"},
      {R"(["a", null, false, 1])", "trailing characters"},
  });
}

TEST(FeaturesSparkline, JsonForm) {
  // The source is kept as plain text and is not checked as a range, so even this one comes back
  // unchanged.
  const char* text =
      R"({"cell":{"row":1,"col":5},"source":"not a range!!","kind":"WinLoss","color":{"Rgb":255},"markers":true})";
  EXPECT_EQ(round_trip<Sparkline>(text), text);
  EXPECT_EQ(round_trip<Sparkline>(R"([[0, 0], "A1:A5", {"Column": null}, "Auto", false])"),
            R"({"cell":{"row":0,"col":0},"source":"A1:A5","kind":"Column","color":"Auto","markers":false})");
  expect_errors<Sparkline>({
      {R"({"cell":[0,0],"source":"A1:A5","kind":"Line","color":"Auto"})", "missing field `markers`"},
      {R"({"cell":[0,0],"source":"A1:A5","kind":"line","color":"Auto","markers":true})", "unknown variant `line`"},
      {R"([[0, 0], "A1:A5", "Line", "Auto"])", "invalid length 4, expected struct Sparkline with 5 elements"},
  });
}

// A null selection and an empty list are different states: each must survive a round trip as
// itself, and the two slicers compare unequal. A missing key reads as null.
TEST(FeaturesSlicer, SelectionNoneDiffersFromEmpty) {
  const std::string anchor =
      R"({"cell":{"row":2,"col":3},"dx":0.0,"dy":0.0,"width":144.0,"height":200.0,"mode":"MoveOnly"})";
  const std::string none = R"({"id":9,"table":"Gone","column":"Region","caption":"Region","anchor":)" + anchor +
                           R"(,"selected":null,"columns":0})";
  EXPECT_EQ(round_trip<Slicer>(none), none);
  std::string empty = none;
  // The only null in this text is the value of selected, so the first match is the right one.
  empty.replace(empty.find("null"), 4, "[]");
  EXPECT_EQ(round_trip<Slicer>(empty), empty);
  auto a = json::from_text<Slicer>(none);
  auto b = json::from_text<Slicer>(empty);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->selected);
  ASSERT_TRUE(b->selected);
  EXPECT_TRUE(b->selected->empty());
  EXPECT_NE(*a, *b);

  std::string missing_selected = none;
  missing_selected.replace(missing_selected.find(R"("selected":null,)"), 16, "");
  auto c = json::from_text<Slicer>(missing_selected);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_FALSE(c->selected);
  std::string many = none;
  many.replace(many.find(R"("columns":0)"), 11, R"("columns":4294967295)");
  EXPECT_EQ(round_trip<Slicer>(many), many);

  std::string no_columns = none;
  // The comma before the key is removed with it, so the text stays valid JSON and the error is
  // about the missing field.
  no_columns.replace(no_columns.find(R"(,"columns":0)"), 12, "");
  std::string neg = none;
  neg.replace(neg.find(R"("id":9)"), 6, R"("id":-9)");
  // Selected may be missing from an object but not from an array. Without it the 1 meant for
  // columns lands in its place and has the wrong type; with a null there, the array has 6 values
  // and lacks columns.
  expect_errors<Slicer>({
      {no_columns, "missing field `columns`"},
      {neg, "invalid value"},
      {R"([9, "T", "C", "C", )" + anchor + R"(, 1])", "invalid type"},
      {R"([9, "T", "C", "C", )" + anchor + R"(, null])", "invalid length 6, expected struct Slicer with 7 elements"},
  });
}

}  // namespace
}  // namespace features_cell_records_test
