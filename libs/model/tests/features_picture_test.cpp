/*
 * Takes shapes and images through the JSON reader and writer and checks what is accepted, what is
 * refused and with which message. Small builders set a fragment into a record that is otherwise
 * valid, so a failure can be traced to the fragment. Image bytes are held through a shared pointer
 * in memory and appear as base64 in the text. The tests on copies settle what equality means: the
 * content of shapes and images counts, while a shape's cache and the identity of a byte buffer
 * don't.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "mangle_support.h"
#include "model/features/picture.h"

namespace features_picture_test {
namespace {

namespace json = quarn_core::json;
using quarn_model::features::Image;
using quarn_model::features::Shape;
using quarn_model::features::ShapeFormat;
using quarn_model::features::ShapeKind;
using quarn_model::features::ShapeTextAlign;
using quarn_model::features::ShapeTextAnchor;
using quarn_model::style::Color;

// One valid anchor for all records here. It is a complete JSON value, so it fits after a key as
// well as into the array form.
constexpr const char* kAnchor =
    R"({"cell": {"row": 0, "col": 0}, "dx": 4, "dy": 4, "width": 100, "height": 50, "mode": "MoveOnly"})";

// The extra text is one or more key and value pairs without a leading comma. Naming a key that is
// already in the record is allowed and gives a duplicate, which ShapeReadingRules makes use of.
// Passing false leaves out "text" so that a test can omit it or supply its own.
std::string shape_text(const std::string& extra, bool with_text = true) {
  std::string t = std::string(R"({"id": 4, "kind": "TextBox", "anchor": )") + kAnchor +
                  R"(, "fill": {"Rgb": 16777215}, "line": "Auto")";
  if (with_text) t += R"(, "text": "Hello")";
  if (!extra.empty()) t += ", " + extra;
  return t + "}";
}

// The data goes between the quotes unchanged, so escapes such as \r are resolved by the JSON
// reader, and a quote inside it would end the string early.
std::string image_text(const std::string& data) {
  return std::string(R"({"id": 2, "anchor": )") + kAnchor + R"(, "data": ")" + data +
         R"(", "mime": "image/png", "alt": ""})";
}

// A text that reads well gives "(read)", which contains none of the expected messages, so input
// accepted by mistake fails the comparison.
std::string error_of_shape(const std::string& text) {
  auto r = json::from_text<Shape>(text);
  return r ? "(read)" : r.error().message;
}

TEST(FeaturesPicture, ShapeWithoutFormatGetsTheDefault) {
  auto s = json::from_text<Shape>(shape_text(R"("cache": {"ignored": true})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->kind, ShapeKind::TextBox);
  EXPECT_EQ(s->fill, Color::rgb(16777215));
  EXPECT_EQ(s->format, ShapeFormat{});
  EXPECT_FALSE(s->cache.has_result());
  EXPECT_EQ(json::to_text(s->format, json::Layout::Compact),
            R"({"no_line":false,"font_size":null,"bold":false,"italic":false,"font":null,"text_color":null,)"
            R"("text_outline":null,"align":null,"anchor":null,"rtl":false})");
  const std::string text = json::to_text(*s, json::Layout::Compact);
  EXPECT_EQ(text.find("cache"), std::string::npos);
  // The first 31 characters reach into the word "anchor" and thereby fix the order in which id,
  // kind and anchor are written.
  EXPECT_EQ(text.substr(0, 31), R"({"id":4,"kind":"TextBox","ancho)");
  auto back = json::from_text<Shape>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
}

TEST(FeaturesPicture, FormatValuesRoundTrip) {
  // Covers the less usual spellings: the outline is a pair of colour and width, and {"Bottom":
  // null} means the same as "Bottom". The italic key is left out and must read as false.
  auto s = json::from_text<Shape>(shape_text(
      R"("format": {"no_line": true, "font_size": 10.5, "bold": true, "font": "Calibri",
          "text_color": {"Theme": [1, 0]}, "text_outline": [{"Rgb": 16711680}, 1.5], "align": "Center",
          "anchor": {"Bottom": null}, "rtl": true, "other": 1})"));
  ASSERT_TRUE(s) << s.error().text();
  const ShapeFormat& f = s->format;
  EXPECT_TRUE(f.no_line && f.bold && f.rtl);
  EXPECT_FALSE(f.italic);
  // 10.5 and 1.5 have exact binary forms, so comparing floats for equality is sound here.
  EXPECT_EQ(f.font_size, 10.5f);
  EXPECT_EQ(f.font, "Calibri");
  EXPECT_EQ(f.text_color, Color::theme(1, 0));
  ASSERT_TRUE(f.text_outline);
  EXPECT_EQ(f.text_outline->first, Color::rgb(16711680));
  EXPECT_EQ(f.text_outline->second, 1.5f);
  EXPECT_EQ(f.align, ShapeTextAlign::Center);
  EXPECT_EQ(f.anchor, ShapeTextAnchor::Bottom);
  const std::string text = json::to_text(f, json::Layout::Compact);
  EXPECT_NE(text.find(R"("text_outline":[{"Rgb":16711680},1.5])"), std::string::npos) << text;
  EXPECT_EQ(json::from_text<ShapeFormat>(text).value(), f);
  // Through a value tree as well.
  auto from_tree = json::from_tree<Shape>(json::to_tree(*s));
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, *s);
}

TEST(FeaturesPicture, ShapeReadingRules) {
  EXPECT_EQ(json::from_text<Shape>(shape_text(R"("format": {})")).value().format, ShapeFormat{});
  EXPECT_EQ(json::from_text<Shape>(shape_text(R"("format": {"font": null})")).value().format, ShapeFormat{});
  // An empty text is fine, a missing one is not, whatever the kind.
  EXPECT_TRUE(json::from_text<Shape>(shape_text(R"("text": "")", false)));
  for (const char* kind : {"Ink", "Equation", "Rectangle"}) {
    std::string t = shape_text("", false);
    // 7 is the length of "TextBox", so exactly the kind is exchanged and the rest of the record
    // stays valid.
    t.replace(t.find("TextBox"), 7, kind);
    EXPECT_EQ(error_of_shape(t).substr(0, 20), "missing field `text`") << kind;
  }

  struct Case {
    std::string text;
    const char* message;
  };
  std::string lower_kind = shape_text("");
  lower_kind.replace(lower_kind.find("TextBox"), 7, "textbox");
  // The null for "bold" is refused although "font" takes one above, because only members that may
  // be absent accept null. 1e40 is a valid JSON number but lies beyond the largest float, about
  // 3.4e38. An outline has to have exactly two elements, so one and three both fail.
  const Case cases[] = {
      {shape_text(R"("format": {"bold": null})"), "invalid type: null"},
      {shape_text(R"("format": {"align": "center"})"), "unknown variant `center`"},
      {shape_text(R"("format": {"text_outline": [{"Rgb": 1}]})"), "invalid length 1"},
      {shape_text(R"("format": {"text_outline": [{"Rgb": 1}, 1, 2]})"), "trailing characters"},
      {shape_text(R"("format": {"font_size": 1e40})"), "invalid value"},
      {shape_text(R"("format": 3)"), "expected struct ShapeFormat"},
      {shape_text(R"("text": "again")"), "duplicate field `text`"},
      {shape_text(R"("fill": null)"), "duplicate field `fill`"},
      {lower_kind, "unknown variant `textbox`"},
      {"[]", "invalid length 0, expected struct Shape with 8 elements"},
      {"null", "expected struct Shape"},
  };
  for (const auto& c : cases) {
    const std::string m = error_of_shape(c.text);
    EXPECT_NE(m.find(c.message), std::string::npos) << c.text << " -> " << m;
  }

  // The array form: `format` may be left off.
  auto arr = json::from_text<Shape>(std::string(R"([9, "Ink", )") + kAnchor +
                                    R"(, {"Rgb": 196608}, "Auto", "1.0,2.0;3.5,4.0"])");
  // Six elements are given, from the id to the text, out of the eight named in the message for the
  // empty array.
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->kind, ShapeKind::Ink);
  EXPECT_EQ(arr->text, "1.0,2.0;3.5,4.0");
}

TEST(FeaturesPicture, ShapeCopiesShareTheCacheButEqualityIgnoresIt) {
  Shape s;
  s.kind = ShapeKind::Equation;
  s.text = "x^2";
  // A refusal is a result too: has_result is true afterwards, and the copy made next carries it
  // along.
  s.cache.refuse(s.text, "no engine");
  const Shape copy = s;
  EXPECT_TRUE(copy.cache.has_result());
  Shape fresh = s;
  // Clears the cache of this one shape. It must still equal s, which keeps its refusal, and only
  // the changed text below makes the two differ.
  fresh.cache = {};
  EXPECT_EQ(fresh, s);
  fresh.text = "x^3";
  EXPECT_NE(fresh, s);
  EXPECT_EQ(debug_repr(ShapeKind::TextBox), "TextBox");
  EXPECT_EQ(debug_repr(ShapeKind::RoundedRectangle), "RoundedRectangle");
}

TEST(FeaturesPicture, ImageBytes) {
  auto empty = json::from_text<Image>(image_text(""));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_NE(json::to_text(*empty, json::Layout::Compact).find(R"("data":"")"), std::string::npos);

  // "=" and white space are skipped anywhere; the last group's spare bits drop.
  auto spaced = json::from_text<Image>(image_text(R"(iVBO\r\nRw0K =Gg=)"));
  ASSERT_TRUE(spaced) << spaced.error().text();
  // The cleaned text "iVBORw0KGg" has ten characters. Eight of them give six bytes; "Gg", with the
  // values 6 and 32, gives 6 * 4 + 32 / 16 = 26, which is 0x1A, and leaves four spare bits.
  // Writing the image adds the two pads that the input lacked.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A};
  EXPECT_EQ(std::vector<std::uint8_t>(spaced->bytes().begin(), spaced->bytes().end()), png);
  EXPECT_NE(json::to_text(*spaced, json::Layout::Compact).find(R"("data":"iVBORw0KGg==")"), std::string::npos);

  auto bad = json::from_text<Image>(image_text("iVBO*Rw0K"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid base64");
  // The fault is found while decoding the string's content, yet the error still has to say where
  // in the text it arose.
  EXPECT_TRUE(bad.error().has_position());

  auto not_string = json::from_text<Image>(std::string(R"({"id": 2, "anchor": )") + kAnchor +
                                           R"(, "data": [1, 2], "mime": "image/png", "alt": ""})");
  ASSERT_FALSE(not_string);
  EXPECT_NE(not_string.error().message.find("invalid type"), std::string::npos);

  auto missing_alt = json::from_text<Image>(std::string(R"({"id": 2, "anchor": )") + kAnchor +
                                            R"(, "data": "", "mime": "image/png"})");
  ASSERT_FALSE(missing_alt);
  EXPECT_EQ(missing_alt.error().message.substr(0, 19), "missing field `alt`");
  EXPECT_NE(json::from_text<Image>("1").error().message.find("expected struct Image"), std::string::npos);
}

TEST(FeaturesPicture, ImageCopiesShareBytesAndCompareByContent) {
  Image a;
  a.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  a.mime = "image/jpeg";
  const Image b = a;
  // Comparing the addresses shows that the copy holds the same buffer. The buffer built next has
  // another address and equal bytes, and must still compare equal.
  EXPECT_EQ(a.data.get(), b.data.get());
  Image c = a;
  c.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(a, c);
  c.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  EXPECT_NE(a, c);
  c.data = nullptr;  // a null handle reads as no bytes and writes the empty text
  EXPECT_TRUE(c.bytes().empty());
  EXPECT_NE(json::to_text(c, json::Layout::Compact).find(R"("data":"")"), std::string::npos);
}

TEST(FeaturesPicture, RandomBytesRoundTripThroughBase64) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  for (int n = 0; n < 200; ++n) {
    // Lengths run from 0 to 69 and so leave remainders of 0, 1 and 2 when divided by 3, which are
    // the three ways base64 can end.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rng() % 70));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() & 0xFF);
    Image img;
    img.data = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    const std::string text = json::to_text(img);
    auto back = json::from_text<Image>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, img);
  }
}

}  // namespace

namespace {


// Both starting texts are valid records. The shape fills several optional format members, and the
// image's 24 characters with two pads stand for 16 bytes. The checks themselves are made inside
// read_mangled.
TEST(FeaturesPicture, MangledRecordsAreRefusedOrRoundTrip) {
  quarn_model::testing::read_mangled<Shape>(shape_text(R"("format": {"font_size": 11, "text_outline": [{"Rgb": 255}, 0.5],
                                    "align": "Right", "anchor": "Top", "font": "Aptos"})"),
                      11, 1000, quarn_model::testing::kMangleBytesB64);
  quarn_model::testing::read_mangled<Image>(image_text("iVBORw0KGgoAAAANSUhEUg=="), 12, 1000, quarn_model::testing::kMangleBytesB64);
}

}  // namespace
}  // namespace features_picture_test
