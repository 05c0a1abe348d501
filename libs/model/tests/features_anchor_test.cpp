/*
 * Checks the JSON form of the anchor that places an object on a sheet, and of the kind and id pair
 * that refers to an object. Values are read from text, written compactly and compared character
 * for character, so key order and number format are part of what is tested. Refused input,
 * equality, the debug text and the parsing of kind names are covered as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/features/anchor.h"

namespace features_anchor_test {

namespace {

namespace json = quarn_core::json;
using quarn_model::features::Anchor;
using quarn_model::features::AnchorMode;
using quarn_model::features::ObjKind;
using quarn_model::features::ObjRef;
using quarn_model::features::parse_obj_kind;

// Mode is the one key left out, and it falls back to MoveAndSize. Lengths given as integers are
// written with a decimal part, so 10 becomes 10.0.
TEST(FeaturesAnchor, ReadsWithDefaultModeAndWritesEveryKeyInOrder) {
  auto a = json::from_text<Anchor>(R"({"cell": {"row": 0, "col": 0}, "dx": 0, "dy": 0, "width": 10, "height": 5})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->mode, AnchorMode::MoveAndSize);
  EXPECT_EQ(json::to_text(*a, json::Layout::Compact),
            R"({"cell":{"row":0,"col":0},"dx":0.0,"dy":0.0,"width":10.0,"height":5.0,"mode":"MoveAndSize"})");
}

TEST(FeaturesAnchor, SinglePrecisionLengthsAndTreeForm) {
  Anchor a;
  a.cell = {3, 2};
  // 0.7 has no exact binary form; it must be written as the short 0.7 and not with the extra
  // digits that widening it to double would show.
  a.dx = 0.7f;
  a.width = -4.5f;  // negative sizes are kept
  a.mode = AnchorMode::MoveOnly;
  const std::string text = json::to_text(a, json::Layout::Compact);
  EXPECT_EQ(text, R"({"cell":{"row":3,"col":2},"dx":0.7,"dy":0.0,"width":-4.5,"height":0.0,"mode":"MoveOnly"})");
  auto back = json::from_text<Anchor>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  const nlohmann::json tree = json::to_tree(a);
  EXPECT_EQ(tree["mode"], "MoveOnly");
  // -4.5 is exact in single and double precision, so it can be compared directly; 0.7 could not.
  EXPECT_EQ(tree["width"], -4.5);
}

TEST(FeaturesAnchor, RefusesBadInput) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are matched as parts of the full error text. Variant names are case-sensitive, and
  // 1e300 is a valid number that is too large for a single-precision length.
  const Case cases[] = {
      {R"({"cell": {"row": 0, "col": 0}, "dx": 0, "dy": 0, "width": 1, "height": 1, "mode": "moveOnly"})",
       "unknown variant `moveOnly`"},
      {R"({"cell": {"row": 0, "col": 0}, "dx": 0, "dy": 0, "width": 1})", "missing field `height`"},
      {R"({"cell": {"row": 0, "col": 0}, "dx": 0, "dx": 1})", "duplicate field `dx`"},
      {R"("anchor")", "expected struct Anchor"},
      {R"({"cell": {"row": 0, "col": 0}, "dx": 1e300, "dy": 0, "width": 1, "height": 1})", "invalid value"},
  };
  for (const auto& c : cases) {
    auto a = json::from_text<Anchor>(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_NE(a.error().message.find(c.message), std::string::npos) << a.error().message;
  }
  // Unknown keys are skipped.
  EXPECT_TRUE(json::from_text<Anchor>(
      R"({"x": [1, {"y": 2}], "cell": [1, 2], "dx": 0, "dy": 0, "width": 1, "height": 1, "mode": "Absolute"})"));
}

TEST(FeaturesAnchor, EqualityComparesLengthsAsNumbers) {
  Anchor a;
  Anchor b;
  // Negative zero equals zero as a number although its bits differ, so equality must not compare
  // raw bytes.
  b.dx = -0.0f;
  EXPECT_EQ(a, b);
  b.mode = AnchorMode::Absolute;
  EXPECT_NE(a, b);
  EXPECT_EQ(debug_repr(a),
            "Anchor { cell: CellRef { row: 0, col: 0 }, dx: 0.0, dy: 0.0, width: 0.0, height: 0.0, mode: MoveAndSize }");
}

TEST(FeaturesAnchor, ParsesObjectKinds) {
  EXPECT_EQ(parse_obj_kind("CHART"), ObjKind::Chart);
  EXPECT_EQ(parse_obj_kind("Equation"), ObjKind::Equation);
  EXPECT_EQ(parse_obj_kind("sLiCeR"), ObjKind::Slicer);
  // Letter case is ignored but the whole string must match: a leading space, a plural, an empty
  // string or a stray byte gives no kind.
  for (const char* bad : {" chart", "charts", "pictures", "", "shape\xff"}) EXPECT_FALSE(parse_obj_kind(bad)) << bad;
}

TEST(FeaturesAnchor, WritesObjectReferences) {
  const ObjRef r{ObjKind::Equation, 12};
  // The kind is written in lower case, unlike an anchor's mode, which keeps its capitals.
  EXPECT_EQ(json::to_text(r, json::Layout::Compact), R"({"kind":"equation","id":12})");
  const nlohmann::json tree = json::to_tree(r);
  EXPECT_EQ(tree, (nlohmann::json{{"kind", "equation"}, {"id", 12}}));
}

}  // namespace
}  // namespace features_anchor_test
