// Shapes, icons and text boxes; moving, deleting and re-anchoring objects;
// the selection pane, stacking order, aligning, grouping, rotating and the
// shape colours.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/draw/arrange.h"
#include "engine/session.h"
#include "model/features/chart.h"
#include "model/features/picture.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace draw_objects_test {
namespace {

using quarn_core::CellRef;
using quarn_model::AnchorMode;
using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::Sheet;
using quarn_model::style::Color;

// Looks the sheet up again at each call, so a check reads the workbook that the last command left.
// A reference kept across a later command may belong to an earlier workbook.
const Sheet& sheet0(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
// Searches by id, not by place in the list, which changes with the stacking order. An unknown id
// records a test failure and returns a blank static shape, so the caller still has something to
// refer to and the test runs on.
const Shape& shape(const Session& s, std::uint32_t id) {
  for (const auto& x : sheet0(s).shapes)
    if (x.id == id) return x;
  static const Shape none;
  ADD_FAILURE() << "no shape " << id;
  return none;
}
std::uint32_t add(Session& s, std::string_view id, Json p = Json::object()) {
  return ok(s, id, std::move(p))["shape"].get<std::uint32_t>();
}
std::string err(Session& s, std::string_view id, Json p) { return fail(s, id, std::move(p)).to_string(); }
// The list order is the stacking order from back to front: the last id is the shape on top.
std::vector<std::uint32_t> shape_order(const Session& s) {
  std::vector<std::uint32_t> out;
  for (const auto& x : sheet0(s).shapes) out.push_back(x.id);
  return out;
}

TEST(InsertShape, KindsAndDefaults) {
  auto s = open();
  // Set before the first insert, because an insert without `at` anchors at the active cell. Cells
  // count from zero, so (1, 1) is B2.
  s->active_doc()->selection = Selection::at(1, 1);
  struct Case {
    Json kind;
    ShapeKind want;
  };
  // A word the command does not know is no error but draws a rectangle: `Ellipse` with a capital
  // ends up there, while `oval` gives an ellipse.
  for (const Case& c : std::vector<Case>{{"Ellipse", ShapeKind::Rectangle},
                                         {"rectangle", ShapeKind::Rectangle},
                                         {nullptr, ShapeKind::Rectangle},
                                         {"oval", ShapeKind::Ellipse},
                                         {"roundedRectangle", ShapeKind::RoundedRectangle},
                                         {"arrow", ShapeKind::Arrow}}) {
    Json p = Json::object();
    if (!c.kind.is_null()) p["kind"] = c.kind;
    EXPECT_EQ(shape(*s, add(*s, "insert.shape", p)).kind, c.want) << c.kind.dump();
  }
  const Shape& rect = sheet0(*s).shapes.front();
  EXPECT_EQ(rect.anchor.cell, (CellRef{1, 1}));
  EXPECT_EQ(rect.anchor.width, 144);
  EXPECT_EQ(rect.anchor.height, 96);
  EXPECT_EQ(rect.fill, Color::theme(4, 0));
  EXPECT_EQ(rect.line, Color::theme(4, -250));
  EXPECT_EQ(rect.anchor.mode, AnchorMode::MoveAndSize);

  // A line takes height 0 by default instead of 96, which makes it horizontal; a height that is
  // given wins.
  EXPECT_EQ(shape(*s, add(*s, "insert.shape", {{"kind", "line"}})).anchor.height, 0);
  EXPECT_EQ(shape(*s, add(*s, "insert.shape", {{"kind", "line"}, {"height", 50}})).anchor.height, 50);
  // insert.textBox makes a text box whatever `kind` says. C4 is row 3, column 2 counted from zero.
  const Shape& box = shape(*s, add(*s, "insert.textBox", {{"kind", "ellipse"}, {"text", "Hi"}, {"at", "C4"}}));
  EXPECT_EQ(box.kind, ShapeKind::TextBox);
  EXPECT_EQ(box.fill, Color::rgb(0xFFFFFF));
  EXPECT_EQ(box.line, Color::rgb(0x808080));
  EXPECT_EQ(box.text, "Hi");
  EXPECT_EQ(box.anchor.cell, (CellRef{3, 2}));
  EXPECT_EQ(shape(*s, add(*s, "insert.shape", {{"fill", "none"}})).fill, Color::automatic());
  EXPECT_EQ(shape(*s, add(*s, "insert.shape", {{"fill", 12}})).fill, Color::theme(4, 0));
  // Tints are held in thousandths: 0.5 becomes 500, and the -250 of the default outline above is a
  // tint of -0.25.
  EXPECT_EQ(shape(*s, add(*s, "insert.shape", {{"line", {{"theme", 5}, {"tint", 0.5}}}})).line, Color::theme(5, 500));
  EXPECT_EQ(err(*s, "insert.shape", {{"at", "bad"}}),
            "invalid parameters for `cell`: invalid cell reference `bad` for `at`");
}

TEST(InsertShape, Icons) {
  auto s = open();
  const Shape& tick = shape(*s, add(*s, "insert.icons"));
  EXPECT_EQ(tick.kind, ShapeKind::Icon);
  EXPECT_EQ(tick.text, "check");
  EXPECT_EQ(tick.anchor.width, 48);
  EXPECT_EQ(tick.anchor.dx, 4);
  EXPECT_EQ(tick.fill, Color::theme(1, 0));
  EXPECT_EQ(tick.line, Color::automatic());
  // The size is held between 8 and 1000, so 2 rises to 8 and 5000 drops to 1000.
  EXPECT_EQ(shape(*s, add(*s, "insert.icons", {{"size", 2}})).anchor.width, 8);
  EXPECT_EQ(shape(*s, add(*s, "insert.icons", {{"size", 5000}})).anchor.height, 1000);
  // A size given as text is refused rather than drawn at the default 48.
  EXPECT_EQ(err(*s, "insert.icons", {{"size", "60"}}), "invalid parameters for `insert.icons`: `size` must be a number");
  const Shape& odd = shape(*s, add(*s, "insert.icons", {{"name", "unicorn"}, {"color", "#112233"}}));
  EXPECT_EQ(odd.text, "unicorn");
  EXPECT_EQ(odd.fill, Color::rgb(0x112233));
}

TEST(ShapeText, SetAndRefuse) {
  auto s = open();
  const auto box = add(*s, "insert.textBox");
  const auto rect = add(*s, "insert.shape");
  // A one-pixel PNG.
  ok(*s, "insert.picture",
     {{"base64", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="}});
  // The kinds of object on a sheet share one run of ids, so the picture's id names no shape. The
  // `no such text box` case below relies on that; the rectangle is a shape and gets another
  // message.
  const std::uint32_t picture = sheet0(*s).images.back().id;
  const std::string prefix = "invalid parameters for `shape.setText`: ";
  EXPECT_EQ(err(*s, "shape.setText", {{"id", 7.0}, {"text", "x"}}), prefix + "`id` must be a text box id");
  EXPECT_EQ(err(*s, "shape.setText", {{"id", "1"}, {"text", "x"}}), prefix + "`id` must be a text box id");
  EXPECT_EQ(err(*s, "shape.setText", {{"id", box}}), prefix + "`text` must be a string");
  EXPECT_EQ(err(*s, "shape.setText", {{"id", rect}, {"text", "x"}}), prefix + "the shape is not a text box");
  EXPECT_EQ(err(*s, "shape.setText", {{"id", picture}, {"text", "x"}}), prefix + "no such text box");
  std::string longest;
  for (int i = 0; i < 32767; ++i) longest += "\xf0\x9f\x98\x80";  // four bytes each
  ok(*s, "shape.setText", {{"id", box}, {"text", longest}});
  // 32,767 times 4 bytes is 131,068. The limit counts characters rather than bytes, so this text
  // just fits and a single further `a` is refused.
  EXPECT_EQ(shape(*s, box).text.size(), 131068u);
  EXPECT_EQ(err(*s, "shape.setText", {{"id", box}, {"text", longest + "a"}}),
            prefix + "`text` is longer than 32,767 characters");
  // The same text runs no edit: no new undo step.
  const auto version = s->active_doc()->workbook;
  EXPECT_EQ(ok(*s, "shape.setText", {{"id", box}, {"text", longest}}), Json(nullptr));
  EXPECT_EQ(s->active_doc()->workbook, version);

  Workbook wb;
  wb.sheet_mut(0)->protection = quarn_model::SheetProtection{};
  auto t = open(std::move(wb));
  const auto locked_box = add(*t, "insert.textBox", {{"text", "a"}});  // inserting still works
  // The text is the one the box already holds, yet the call is refused: protection is checked
  // before the shortcut for unchanged text.
  EXPECT_EQ(err(*t, "shape.setText", {{"id", locked_box}, {"text", "a"}}),
            "The cell or chart you're trying to change is on a protected sheet.");
}

TEST(ObjectPlacement, MoveDeleteAndAnchorMode) {
  auto s = open();
  const auto id = add(*s, "insert.shape", {{"width", 300}});
  // The kind is matched without regard to case. Offsets are set, not added: 5 followed by 10
  // leaves dx at 10, not 15.
  ok(*s, "object.move", {{"kind", "SHAPE"}, {"id", id}, {"dx", 5}});
  ok(*s, "object.move", {{"kind", "shape"}, {"id", id}, {"dx", 10}, {"dy", -250000}, {"width", 50000}, {"height", 0}});
  EXPECT_EQ(shape(*s, id).anchor.dx, 10);
  // Numbers out of range are pulled to the limit instead of refused: a dy of -250000 becomes
  // -100000 and a width of 50000 becomes 10000.
  EXPECT_EQ(shape(*s, id).anchor.dy, -100000);
  EXPECT_EQ(shape(*s, id).anchor.width, 10000);
  EXPECT_EQ(shape(*s, id).anchor.height, 0);
  ok(*s, "object.move", {{"kind", "shape"}, {"id", id}, {"at", "Sheet1!D5"}, {"width", 0}});
  EXPECT_EQ(shape(*s, id).anchor.cell, (CellRef{4, 3}));
  EXPECT_EQ(shape(*s, id).anchor.dx, 10);
  // A width of 0 is raised to 1, while the height of 0 was accepted above, the height a horizontal
  // line has.
  EXPECT_EQ(shape(*s, id).anchor.width, 1);

  // The mode may come as `anchorMode` or `mode`. Spaces and capitals do not matter in it, and the
  // reply gives the canonical spelling.
  EXPECT_EQ(ok(*s, "object.setAnchorMode", {{"kind", "shape"}, {"id", id}, {"anchorMode", "Move And Size"}}),
            (Json{{"mode", "moveAndSize"}}));
  EXPECT_EQ(ok(*s, "object.setAnchorMode", {{"kind", "shape"}, {"id", id}, {"mode", "absolute"}}),
            (Json{{"mode", "absolute"}}));
  struct Case {
    std::string command;
    Json params;
    std::string detail;
  };
  // A fractional or negative id counts as missing. The kind picks the list to search, so a shape's
  // id under another kind finds nothing; the word for a picture is `image`.
  for (const Case& c : std::vector<Case>{
           {"object.move", {{"kind", "shape"}, {"id", 3.5}}, "missing `id`"},
           {"object.move", {{"kind", "shape"}, {"id", -1}}, "missing `id`"},
           {"object.delete", {{"kind", "picture"}, {"id", id}}, "kind must be chart, image, shape, slicer or equation"},
           {"object.delete", {{"kind", "chart"}, {"id", id}}, "no such object"},
           {"object.delete", {{"kind", "equation"}, {"id", id}}, "no such object"},
           {"object.setAnchorMode", {{"kind", "shape"}, {"id", id}, {"mode", "floating"}},
            "mode must be moveAndSize, moveOnly or absolute"},
       })
    EXPECT_EQ(err(*s, c.command, c.params), "invalid parameters for `" + c.command + "`: " + c.detail);
  EXPECT_EQ(ok(*s, "object.delete", {{"kind", "shape"}, {"id", id}}),
            (Json{{"deleted", {{"kind", "shape"}, {"id", id}}}}));
  EXPECT_TRUE(sheet0(*s).shapes.empty());
}

// A new id is one above the highest in use on the sheet. With 3 gone the highest is 2, so 3 is
// handed out again; with 2 gone the highest is still 3, so the gap stays and 4 comes next. An id
// kept after a delete can therefore come to name another object.
TEST(ObjectPlacement, DeletedIdsComeBackFromTheTop) {
  auto s = open();
  add(*s, "insert.shape");
  add(*s, "insert.shape");
  add(*s, "insert.shape");
  ok(*s, "object.delete", {{"kind", "shape"}, {"id", 3}});
  EXPECT_EQ(add(*s, "insert.shape"), 3u);
  ok(*s, "object.delete", {{"kind", "shape"}, {"id", 2}});
  EXPECT_EQ(add(*s, "insert.shape"), 4u);
}

TEST(Arrange, StackingOrderAndThePane) {
  auto s = open();
  const auto a = add(*s, "insert.shape"), b = add(*s, "insert.textBox"), c = add(*s, "insert.icons");
  ok(*s, "arrange.bringForward", {{"id", a}});
  EXPECT_EQ(shape_order(*s), (std::vector<std::uint32_t>{b, a, c}));
  // The command sets the direction and a flag just asks for the whole way. So bringForward with
  // `toBack` puts b in front, and sendBackward with `toFront` further down puts it at the back.
  ok(*s, "arrange.bringForward", {{"id", b}, {"toBack", true}});
  EXPECT_EQ(shape_order(*s), (std::vector<std::uint32_t>{a, c, b}));
  ok(*s, "arrange.bringForward", {{"id", b}});  // already in front
  EXPECT_EQ(shape_order(*s), (std::vector<std::uint32_t>{a, c, b}));
  ok(*s, "arrange.sendBackward", {{"id", b}, {"toFront", true}});
  EXPECT_EQ(shape_order(*s), (std::vector<std::uint32_t>{b, a, c}));
  // When both flags are given `toFront` decides: false means a single step, so c drops behind a
  // but stays in front of b.
  ok(*s, "arrange.sendBackward", {{"id", c}, {"toFront", false}, {"toBack", true}});
  EXPECT_EQ(shape_order(*s), (std::vector<std::uint32_t>{b, c, a}));
  EXPECT_EQ(err(*s, "arrange.bringForward", {{"id", "3"}}), "invalid parameters for `arrange`: missing `id`");
  EXPECT_EQ(err(*s, "arrange.bringForward", {{"id", a}, {"kind", "Equation"}}),
            "invalid parameters for `arrange`: no such object");
  EXPECT_EQ(err(*s, "arrange.bringForward", {{"id", a}, {"kind", "pic"}}),
            "invalid parameters for `arrange`: kind must be chart, image, shape, slicer or equation");

  ok(*s, "range.setValues", {{"range", "A1:A3"}, {"values", {{1}, {2}, {3}}}});
  ok(*s, "insert.chart", {{"range", "A1:A3"}, {"at", "E2"}});
  // Shapes come first, from back to front, and the chart after them. Its id is 4 because the three
  // shapes hold 1 to 3. Names join the kind and the id.
  const Json pane = ok(*s, "arrange.selectionPane");
  ASSERT_EQ(pane.size(), 4u);
  EXPECT_EQ(pane[0], (Json{{"kind", "shape"}, {"id", b}, {"name", "TextBox 2"}, {"at", "A1"}, {"anchorMode", "moveAndSize"}}));
  EXPECT_EQ(pane[3], (Json{{"kind", "chart"}, {"id", 4}, {"name", "Chart 4"}, {"title", nullptr}, {"at", "E2"},
                           {"anchorMode", "moveAndSize"}}));
  auto empty = open();
  EXPECT_EQ(ok(*empty, "arrange.selectionPane"), Json::array());
}

TEST(Arrange, SelectionPaneShowsLinks) {
  Workbook wb;
  quarn_model::features::Shape box;
  box.id = 1;
  box.link = "https://example.com/";
  wb.sheet_mut(0)->shapes.push_back(box);
  quarn_model::features::Image picture;
  picture.id = 2;
  picture.link = "#Sheet1!A1";
  wb.sheet_mut(0)->images.push_back(picture);
  auto s = open(std::move(wb));
  const Json pane = ok(*s, "arrange.selectionPane");
  ASSERT_EQ(pane.size(), 2u);
  EXPECT_EQ(pane[0].value("link", ""), "https://example.com/");
  EXPECT_EQ(pane[1].value("link", ""), "#Sheet1!A1");
  // Moving an object keeps its link.
  ok(*s, "object.move", {{"kind", "shape"}, {"id", 1}, {"dx", 10}});
  EXPECT_EQ(shape(*s, 1).link, std::optional<std::string>("https://example.com/"));
}

TEST(Arrange, AlignGroupRotateAndColours) {
  auto s = open();  // default columns are 64 pixels wide, rows 20 high
  const auto a = add(*s, "insert.shape", {{"width", 50}, {"at", "A2"}});
  const auto b = add(*s, "insert.shape", {{"width", 20}, {"at", "B4"}});
  ok(*s, "object.move", {{"kind", "shape"}, {"id", a}, {"dx", 10}});
  ok(*s, "object.move", {{"kind", "shape"}, {"id", b}, {"dx", 36}});  // x = 100
  // Turns the anchor into a position on the sheet: the left edge of its column plus dx. Aligning
  // may change the anchor cell as well as the offset, so dx alone would not show where a shape is.
  const auto x_of = [&](std::uint32_t id) {
    const auto& an = shape(*s, id).anchor;
    return sheet0(*s).col_left(an.cell.col) + an.dx;
  };
  // Before this a spans 10 to 60 and b 100 to 120, so the shared right edge is 120. a moves to x =
  // 70, past the end of column A at 64, and its anchor becomes column B with an offset of 6.
  ok(*s, "arrange.align", {{"ids", {a, b}}, {"align", "right"}});
  EXPECT_EQ(x_of(a) + 50, 120);
  EXPECT_EQ(x_of(b) + 20, 120);
  EXPECT_EQ(shape(*s, a).anchor.cell.col, 1u);  // 70 lies in column B
  ok(*s, "arrange.align", {{"ids", {a, b}}, {"align", "center"}});
  EXPECT_EQ(x_of(a) + 25, x_of(b) + 10);
  ok(*s, "arrange.group", {{"ids", {b, a}}, {"align", "right"}});  // still left edges
  EXPECT_EQ(x_of(a), x_of(b));
  EXPECT_EQ(shape(*s, b).anchor.cell.row, 3u);  // keeps its y
  ok(*s, "arrange.align", {{"ids", {a, b}}, {"align", "Left"}});  // not a word: middles
  // Both shapes are 96 high, so equal middles show as equal top edges.
  EXPECT_EQ(sheet0(*s).row_top(shape(*s, a).anchor.cell.row) + shape(*s, a).anchor.dy,
            sheet0(*s).row_top(shape(*s, b).anchor.cell.row) + shape(*s, b).anchor.dy);
  const auto before = s->active_doc()->workbook;
  ok(*s, "arrange.align", {{"ids", {a, a}}});
  EXPECT_EQ(err(*s, "arrange.align", {{"ids", {a, 99}}}), "invalid parameters for `arrange.align`: no such object: 99");
  EXPECT_EQ(err(*s, "arrange.align", {{"ids", {a, b}}, {"kind", "equation"}}),
            fmt::format("invalid parameters for `arrange.align`: no such object: {}", a));
  // arrange.group goes through the aligning code, so its refusal carries the name of
  // arrange.align.
  EXPECT_EQ(err(*s, "arrange.group", {{"ids", "1,2"}}),
            "invalid parameters for `arrange.align`: ids must be an array of object ids");

  // Even false is refused, while the null below counts as not given.
  EXPECT_EQ(err(*s, "arrange.rotate", {{"flip", false}}),
            "invalid parameters for `arrange.rotate`: `flip` is not supported: shapes have no flip state");
  ok(*s, "arrange.rotate", {{"flip", nullptr}, {"id", a}});
  // Rotating swaps width and height, 50 by 96 to 96 by 50, so a second turn restores the first
  // size.
  EXPECT_EQ(shape(*s, a).anchor.width, 96);
  EXPECT_EQ(shape(*s, a).anchor.height, 50);
  ok(*s, "arrange.rotate", {{"id", a}});
  EXPECT_EQ(shape(*s, a).anchor.width, 50);

  // Without an id the shape on top is painted, here b, which was inserted last. Of the eight
  // digits the leading pair is dropped.
  ok(*s, "chart.shapeFill", {{"kind", "shape"}, {"color", "80FF0000"}});
  EXPECT_EQ(shape(*s, b).fill, Color::rgb(0xFF0000));  // the front-most
  // A colour that is no hex colour is refused as the fill colour of cells
  // is; without one the fill goes back to Auto.
  EXPECT_EQ(err(*s, "chart.shapeFill", {{"kind", "shape"}, {"id", b}, {"color", "#12345G"}}),
            "invalid parameters for `chart.shapeFill`: missing or invalid `color`");
  EXPECT_EQ(shape(*s, b).fill, Color::rgb(0xFF0000));
  ok(*s, "chart.shapeFill", {{"kind", "shape"}, {"id", b}});
  EXPECT_EQ(shape(*s, b).fill, Color::automatic());
  ok(*s, "chart.shapeOutline", {{"kind", "chart"}, {"id", a}, {"color", "#00FF00"}});
  EXPECT_EQ(shape(*s, a).line, Color::rgb(0x00FF00));
  // Any other kind is a chart series fill.
  EXPECT_EQ(err(*s, "chart.shapeFill", {{"kind", "Shape"}, {"color", "#00FF00"}}),
            "invalid parameters for `chart`: no chart on this sheet");
  EXPECT_EQ(err(*s, "arrange.rotate", {{"id", 77}}), "invalid parameters for `shape`: no such shape");
  auto empty = open();
  EXPECT_EQ(err(*empty, "chart.shapeOutline", {{"color", "#00FF00"}}), "invalid parameters for `shape`: no such shape");
}

TEST(Arrange, ReorderMovesWithinTheList) {
  using cmd::draw::arrange::reorder;
  struct Case {
    std::size_t index;
    bool forward, to_end;
    std::vector<int> want;
  };
  // The list holds 0 to 3, so the wanted order shows which entry moved: index 2 backward gives 0,
  // 2, 1, 3 for one step and 2, 0, 1, 3 for the whole way. A move past either end, or the index 9
  // beyond the list, leaves it as it was.
  for (const Case& c : std::vector<Case>{{0, true, false, {1, 0, 2, 3}},
                                         {0, true, true, {1, 2, 3, 0}},
                                         {3, true, false, {0, 1, 2, 3}},
                                         {2, false, false, {0, 2, 1, 3}},
                                         {2, false, true, {2, 0, 1, 3}},
                                         {0, false, false, {0, 1, 2, 3}},
                                         {9, true, true, {0, 1, 2, 3}}}) {
    std::vector<int> list{0, 1, 2, 3};
    reorder(list, c.index, c.forward, c.to_end);
    EXPECT_EQ(list, c.want) << c.index << c.forward << c.to_end;
  }
}

}  // namespace
}  // namespace draw_objects_test
}  // namespace quarn_engine::testing
