// Ink: the pen, eraser and lasso tools of the session, strokes added as ink
// shapes, their points text, and strokes turned into shapes.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/draw/ink.h"
#include "engine/session.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace draw_ink_test {
namespace {

using quarn_core::CellRef;
using quarn_model::AnchorMode;
using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::style::Color;

// Refers into the current workbook, so fetch it again after a command; copy a shape if it must
// outlive one.
const std::vector<Shape>& shapes(const Session& s) { return s.active_doc()->workbook->sheet(0)->shapes; }
std::string err(Session& s, std::string_view id, Json p = Json::object()) {
  return fail(s, id, std::move(p)).to_string();
}

// Builds the array of two-number arrays that `draw.stroke` takes as `points`.
Json points_json(const std::vector<std::pair<double, double>>& points) {
  Json out = Json::array();
  for (const auto& [x, y] : points) out.push_back({x, y});
  return out;
}

// A stroke through the points, each line of `path` walked in steps of at
// most `step` pixels, the whole moved by (ox, oy).
std::vector<std::pair<double, double>> walk(const std::vector<std::pair<double, double>>& path, double step = 5,
                                            double ox = 100, double oy = 100) {
  // `path` must hold at least one point, since its last one is read after the loop.
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const auto [x0, y0] = path[i];
    const auto [x1, y1] = path[i + 1];
    // At least one step, so a segment of zero length still gives a point. A side of 100 pixels at
    // step 5 gives 20.
    const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / step)));
    // Stops short of the segment's end because the next segment starts there; the final end point
    // is added after the loop. A closed square of side 100 thus has 4 × 20 + 1 = 81 points.
    for (int k = 0; k < n; ++k)
      out.emplace_back(ox + x0 + (x1 - x0) * k / n, oy + y0 + (y1 - y0) * k / n);
  }
  out.emplace_back(ox + path.back().first, oy + path.back().second);
  return out;
}

TEST(InkTools, PenEraserAndLassoMoveTheSessionTool) {
  auto s = open();
  // Despite its name this is the workbook pointer, compared at the end to show that the tools put
  // no new workbook in place.
  const auto version = s->active_doc()->workbook;
  // Without `on` the command toggles. The empty colour and the width 0 mean that nothing has been
  // chosen for the pen yet.
  EXPECT_EQ(ok(*s, "draw.pen"), (Json{{"tool", "pen"}, {"color", ""}, {"width", 0.0}}));
  EXPECT_EQ(ok(*s, "draw.pen")["tool"], "");
  EXPECT_EQ(err(*s, "draw.pen", {{"on", "yes"}}),
            "invalid parameters for `draw.pen`: `on` cannot be \"yes\"; it takes: true, false");
  EXPECT_EQ(ok(*s, "draw.pen", {{"on", nullptr}})["tool"], "pen");  // null: a toggle
  EXPECT_EQ(ok(*s, "draw.pen", {{"on", true}})["tool"], "pen");
  // Taking up the eraser replaces the pen, and the pen replaces it in turn below: the session
  // holds one tool at a time.
  EXPECT_EQ(ok(*s, "draw.eraser")["tool"], "eraser");
  EXPECT_EQ(ok(*s, "draw.eraser"), (Json{{"tool", ""}}));
  EXPECT_EQ(ok(*s, "draw.eraser", {{"on", true}})["tool"], "eraser");
  EXPECT_EQ(ok(*s, "draw.pen")["tool"], "pen");
  // The lasso returns null and leaves the tool empty, so the state is read directly to see that
  // the pen was put down.
  EXPECT_EQ(ok(*s, "draw.lasso"), Json(nullptr));
  EXPECT_EQ(s->state<cmd::draw::ink::Ink>().tool, "");
  // Colour and width are stored even while the pen is being put down. Width 100 is held at 40, and
  // the colour text is kept as written.
  EXPECT_EQ(ok(*s, "draw.pen", {{"on", false}, {"color", "00ff00"}, {"width", 100}}),
            (Json{{"tool", ""}, {"color", "00ff00"}, {"width", 40.0}}));
  // The colour is refused along with the valid width beside it, and the stored pen colour stays
  // `00ff00`, as checked below.
  for (const Json& colour : {Json("no colour"), Json(3)})
    EXPECT_EQ(err(*s, "draw.pen", {{"width", 0}, {"color", colour}}),
              "invalid parameters for `draw.pen`: missing or invalid `color`");
  // Here 0 is a request and not "unset", so it is raised to the smallest width, 0.5.
  EXPECT_EQ(ok(*s, "draw.pen", {{"width", 0}})["width"], 0.5);
  EXPECT_EQ(s->state<cmd::draw::ink::Ink>().pen_color, "00ff00");
  // The tools change no document.
  EXPECT_EQ(s->active_doc()->workbook, version);
  EXPECT_TRUE(s->active_doc()->undo.empty());
  // A session without an open document refuses the command.
  Session none;
  EXPECT_FALSE(none.execute("draw.pen", Json::object()));
}

TEST(InkStroke, BoxAnchorAndPointsText) {
  // `cell`, `dx` and `dy` place the top left of the stroke's box, and `text` holds the points
  // relative to it.
  struct Case {
    const char* name;
    Json points;
    CellRef cell;
    float dx, dy, width, height;
    const char* text;
  };
  // The box is at least 1 pixel each way and never starts before A1, so points at -5 keep their
  // negative offsets. The line at y = 30 lies 10 pixels into row 2. In the last case only (1, 2)
  // and (101, 42) count, giving a box of 100 by 40.
  const std::vector<Case> cases = {
      {"a repeated point", points_json({{5, 5}, {5, 5}}), {0, 0}, 5, 5, 1, 1, "0.0,0.0;0.0,0.0"},
      {"left of and above A1", points_json({{-5, -5}, {-1, -1}}), {0, 0}, 0, 0, 1, 1, "-5.0,-5.0;-1.0,-1.0"},
      {"a flat line in A2", points_json({{10, 30}, {74, 30}}), {1, 0}, 10, 10, 64, 1, "0.0,0.0;64.0,0.0"},
      {"halves to even", points_json({{0, 0}, {10.25, 3}, {20, 7.5}}), {0, 0}, 0, 0, 20, 7.5f,
       "0.0,0.0;10.2,3.0;20.0,7.5"},
      {"extra entries and skipped points",
       Json::array({{1, 2, 3}, {1}, {"1", 2}, "x", {std::numeric_limits<double>::infinity(), 4}, {101, 42}}), {0, 0},
       1, 2, 100, 40, "0.0,0.0;100.0,40.0"},
  };
  for (const Case& c : cases) {
    // A fresh session per case, so the shape count and the undo count both come to exactly 1.
    auto s = open();
    const Json r = ok(*s, "draw.stroke", {{"points", c.points}});
    ASSERT_EQ(shapes(*s).size(), 1u) << c.name;
    const Shape& ink = shapes(*s).back();
    EXPECT_EQ(r, (Json{{"shape", ink.id}})) << c.name;
    EXPECT_EQ(ink.kind, ShapeKind::Ink);
    EXPECT_EQ(ink.anchor.mode, AnchorMode::Absolute);
    EXPECT_EQ(ink.anchor.cell, c.cell) << c.name;
    EXPECT_FLOAT_EQ(ink.anchor.dx, c.dx) << c.name;
    EXPECT_FLOAT_EQ(ink.anchor.dy, c.dy) << c.name;
    EXPECT_FLOAT_EQ(ink.anchor.width, c.width) << c.name;
    EXPECT_FLOAT_EQ(ink.anchor.height, c.height) << c.name;
    EXPECT_EQ(ink.text, c.text) << c.name;
    EXPECT_EQ(ink.line, Color::rgb(0x1F5FC9));
    // The fill of an ink shape carries the pen width in its red byte, not a colour to paint with.
    EXPECT_EQ(ink.fill, Color::rgb(0x020000));  // a 2-pixel pen
    EXPECT_EQ(s->active_doc()->undo.size(), 1u);
  }
}

TEST(InkStroke, PenColourAndWidth) {
  auto s = open();
  const Json two = points_json({{0, 0}, {9, 9}});
  // Draws the same two points with the given extras and returns copies of the line colour and of
  // the fill, which holds the width.
  const auto stroke = [&](Json extra) {
    extra["points"] = two;
    ok(*s, "draw.stroke", extra);
    return std::pair{shapes(*s).back().line, shapes(*s).back().fill};
  };
  EXPECT_EQ(err(*s, "draw.stroke", {{"points", two}, {"color", "red"}}),
            "invalid parameters for `draw.stroke`: missing or invalid `color`");
  EXPECT_EQ(stroke(Json::object()).first, Color::rgb(0x1F5FC9));
  EXPECT_EQ(stroke({{"color", "#00FF00"}}).first, Color::rgb(0x00FF00));
  // Width 2.5 is rounded to 3 for the red byte.
  EXPECT_EQ(stroke({{"width", 2.5}}).second, Color::rgb(0x030000));
  ok(*s, "draw.pen", {{"color", "#FF0000"}, {"width", 100}});
  // With no extras the stroke takes the pen's settings: width 100 was held at 40, which is 0x28.
  EXPECT_EQ(stroke(Json::object()), (std::pair{Color::rgb(0xFF0000), Color::rgb(0x280000)}));
  ok(*s, "draw.pen", {{"width", 0}});
  EXPECT_EQ(stroke(Json::object()).second, Color::rgb(0x010000));  // 0.5 rounds to 1
  // A stroke's own colour and width leave the pen as it was.
  stroke({{"color", "#0000FF"}, {"width", 7}});
  EXPECT_EQ(s->state<cmd::draw::ink::Ink>().pen_color, "#FF0000");
  EXPECT_EQ(s->state<cmd::draw::ink::Ink>().pen_width, 0.5f);
  // Six strokes succeeded. The refused one and the two `draw.pen` calls add no undo step.
  EXPECT_EQ(s->active_doc()->undo.size(), 6u);
  // Ids are new each time.
  EXPECT_NE(shapes(*s)[0].id, shapes(*s)[1].id);
}

TEST(InkStroke, TooFewPointsChangeNothingAndManyAreCut) {
  auto s = open();
  const auto before = s->active_doc()->workbook;
  const std::string refusal = "invalid parameters for `draw.stroke`: a stroke needs at least two points";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // None of these leaves two usable points. 1e39 is finite as a double but beyond the range of a
  // float, so it is dropped like an infinity.
  for (const Json& points : {Json(), Json::array(), Json("0,0;1,1"), Json::array({{5, 5}, "x"}),
                             Json::array({{0, 0}, {nan, 1}}), Json::array({{0, 0}, {1, -std::numeric_limits<double>::infinity()}}),
                             Json::array({{0, 0}, {1e39, 1}})})
    EXPECT_EQ(err(*s, "draw.stroke", {{"points", points}}), refusal) << points.dump();
  EXPECT_EQ(err(*s, "draw.stroke", Json::object()), refusal);
  EXPECT_EQ(s->active_doc()->workbook, before);

  // Past 20,000 points the rest are ignored.
  Json many = Json::array();
  // The points run in rows of 1000, so the first 20,000 fill y = 0 to 19. The height of 19 below
  // shows that the start of the stroke is what was kept.
  for (int i = 0; i < 1'000'000; ++i) many.push_back({i % 1000, i / 1000});
  ok(*s, "draw.stroke", {{"points", std::move(many)}});
  EXPECT_EQ(quarn_model::features::ink_points(shapes(*s).back().text).size(), 20'000u);
  EXPECT_FLOAT_EQ(shapes(*s).back().anchor.height, 19);
}

TEST(InkPoints, ParseSkipsWhatIsNotAPoint) {
  using quarn_model::features::ink_points;
  using P = std::vector<std::pair<float, float>>;
  EXPECT_EQ(ink_points(""), P{});
  // A part counts only if it is exactly two numbers with no space between: `3, 4`, `5,6,7` and `8`
  // are dropped, while signs, exponents and a bare `.5` are read.
  EXPECT_EQ(ink_points("1,2;bad;3, 4;5,6,7;-0.5,+2;;8;1e2,.5"), (P{{1, 2}, {-0.5f, 2}, {100, 0.5f}}));
  // What a stroke writes reads back rounded to one decimal.
  auto s = open();
  // The smallest x is 3.14159 and the smallest y is 0.04. The second point becomes 10.05 - 3.14159
  // = 6.908, written as 6.9, and the third 3.858 and 6.96, written as 3.9 and 7.0.
  ok(*s, "draw.stroke", {{"points", points_json({{3.14159, 2.71828}, {10.05, 0.04}, {7, 7}})}});
  EXPECT_EQ(ink_points(shapes(*s).back().text), (P{{0, 2.7f}, {6.9f, 0}, {3.9f, 7}}));
}

// A stroke whose text and box are given as they are, on a fresh sheet.
std::unique_ptr<Session> with_stroke(std::string text, float w, float h) {
  // Puts the shape straight into the workbook instead of drawing it, so text and box need not
  // agree and the text can be one that `draw.stroke` would not write.
  quarn_model::Workbook wb;
  Shape ink;
  ink.id = 1;
  ink.kind = ShapeKind::Ink;
  ink.anchor.width = w;
  ink.anchor.height = h;
  ink.text = std::move(text);
  wb.sheet_mut(0)->shapes.push_back(ink);
  return open(std::move(wb));
}

TEST(InkToShape, ClassifiesByCornersAndTopMiddle) {
  const double pi = std::acos(-1.0);
  std::vector<std::pair<double, double>> circle;
  // Starts at the top middle and goes round in steps of 5 degrees; i runs up to 72 so that the
  // last point closes the circle.
  for (int i = 0; i <= 72; ++i) circle.emplace_back(50 + 50 * std::sin(2 * pi * i / 72), 50 - 50 * std::cos(2 * pi * i / 72));
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    const char* kind;
  };
  // Three corners reached are enough for a rectangle, hence the cut corner still passes. A
  // triangle needs both bottom corners and the top middle, so the inverted one falls through to
  // ellipse. The circle passes about 20.7 pixels from each corner, outside the reach of 15.
  const std::vector<Case> cases = {
      {"an open line", walk({{0, 0}, {100, 0}}), "Line"},
      {"a square", walk({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}), "Rectangle"},
      {"a circle", circle, "Ellipse"},
      {"a triangle", walk({{50, 0}, {100, 100}, {0, 100}, {50, 0}}), "Triangle"},
      {"a triangle upside down", walk({{0, 0}, {100, 0}, {50, 100}, {0, 0}}), "Ellipse"},
      {"a rounded corner", walk({{0, 0}, {100, 0}, {100, 70}, {70, 100}, {0, 100}, {0, 0}}), "Rectangle"},
      // In a 4 by 4 box the reach is 0.15 × 8, so points 1 from each corner hit it.
      {"a small octagon", {{1, 0}, {3, 0}, {4, 1}, {4, 3}, {3, 4}, {1, 4}, {0, 3}, {0, 1}, {1, 0}}, "Rectangle"},
  };
  for (const Case& c : cases) {
    auto s = open();
    const Color pen = Color::rgb(0x123456);
    Json p = {{"points", points_json(c.points)}, {"color", "#123456"}, {"width", 5}};
    const auto id = ok(*s, "draw.stroke", p)["shape"].get<std::uint32_t>();
    // A copy, because the conversion below may replace the workbook that a reference would point
    // into.
    const Shape before = shapes(*s).back();
    EXPECT_EQ(ok(*s, "draw.inkToShape"), (Json{{"kind", c.kind}})) << c.name;
    const Shape& after = shapes(*s).back();
    EXPECT_EQ(after.id, id);
    EXPECT_EQ(after.anchor, before.anchor);
    EXPECT_EQ(after.line, pen);
    // A line keeps the pen colour as its fill. The closed shapes get the automatic colour, so the
    // width stored there is not mistaken for one.
    EXPECT_EQ(after.fill, std::string_view(c.kind) == "Line" ? pen : Color::automatic()) << c.name;
    EXPECT_EQ(after.text, "");
    // One undo step for the stroke and one for its conversion.
    EXPECT_EQ(s->active_doc()->undo.size(), 2u);
  }

  // A point exactly the reach away from a corner does not count.
  const float reach = 0.15f * 100.0f;
  // As a float, 0.15 × 100 comes out a hair above 15, so the text uses 15.000001, which reads as
  // that very float. Otherwise the case below would not sit on the boundary.
  ASSERT_EQ(static_cast<float>(15.000001), reach);
  // The bottom corners are hit and the top left is missed by a point exactly at the reach, so only
  // two count. At 14.9 it becomes the third, which makes a rectangle.
  EXPECT_EQ(ok(*with_stroke("15.000001,0;100,100;0,100;15.000001,0", 100, 100), "draw.inkToShape")["kind"], "Ellipse");
  EXPECT_EQ(ok(*with_stroke("14.9,0;100,100;0,100;14.9,0", 100, 100), "draw.inkToShape")["kind"], "Rectangle");
  // A stroke without a readable point becomes a line.
  EXPECT_EQ(ok(*with_stroke("none", 10, 10), "draw.inkToShape")["kind"], "Line");
}

TEST(InkToShape, WhichStrokeAndRefusals) {
  auto s = open();
  const Json closed = points_json(walk({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}));
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(ok(*s, "draw.stroke", {{"points", closed}})["shape"].get<std::uint32_t>());
  // The equation and the rectangle are added after the strokes, so a call without an id has to
  // pass over them to find the last ink.
  const auto eq = ok(*s, "insert.equation", {{"latex", "x"}})["equation"].get<std::uint32_t>();
  const auto rect = ok(*s, "insert.shape", Json::object())["shape"].get<std::uint32_t>();
  // Looks the shape up afresh on each call. Icon stands for "not found", as no shape in this test
  // is expected to be one.
  const auto kind_of = [&](std::uint32_t id) {
    for (const Shape& x : shapes(*s))
      if (x.id == id) return x.kind;
    return ShapeKind::Icon;
  };
  const std::string refusal = "invalid parameters for `draw.inkToShape`: no ink stroke to convert";
  const auto before = s->active_doc()->workbook;
  EXPECT_EQ(err(*s, "draw.inkToShape", {{"id", eq}}), refusal);
  EXPECT_EQ(err(*s, "draw.inkToShape", {{"id", rect}}), refusal);
  EXPECT_EQ(err(*s, "draw.inkToShape", {{"id", 999}}), refusal);
  EXPECT_EQ(s->active_doc()->workbook, before);

  ok(*s, "draw.inkToShape", {{"id", 2.5}});  // not an id: the last stroke
  EXPECT_EQ(kind_of(ids[2]), ShapeKind::Rectangle);
  EXPECT_EQ(kind_of(ids[1]), ShapeKind::Ink);
  // The last stroke is a rectangle by now, so the search goes back to the one before it.
  ok(*s, "draw.inkToShape");
  EXPECT_EQ(kind_of(ids[1]), ShapeKind::Rectangle);
  EXPECT_EQ(err(*s, "draw.inkToShape", {{"id", ids[1]}}), refusal);  // no longer ink
  ok(*s, "draw.inkToShape", {{"id", ids[0]}});
  EXPECT_EQ(err(*s, "draw.inkToShape"), refusal);
  // The refused call just above left no undo step, so this takes back the conversion of the first
  // stroke.
  ok(*s, "edit.undo");
  EXPECT_EQ(kind_of(ids[0]), ShapeKind::Ink);
}

}  // namespace
}  // namespace draw_ink_test
}  // namespace quarn_engine::testing
