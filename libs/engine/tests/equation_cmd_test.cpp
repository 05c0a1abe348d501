// Equation objects: inserting and editing them, their boxes sized from the
// layout, the layout cached at once, and the refusals that change nothing.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/equation/objects.h"
#include "engine/session.h"
#include "model/features/picture.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace equation_cmd_test {
namespace {

using quarn_core::CellRef;
using quarn_model::AnchorMode;
using quarn_model::Shape;
using quarn_model::ShapeKind;
using quarn_model::style::Color;

// Tests copy the result into a Shape before running another command, so the earlier state stays
// available for comparison after the workbook moves on. At least one shape must exist, since
// back() needs a non-empty list.
const Shape& last_shape(const Session& s) { return s.active_doc()->workbook->sheet(0)->shapes.back(); }

// Looks the layout up under the shape's current text and computes nothing itself, so a hit shows
// that the command just run stored the layout. A missing entry is reported with the source text.
const quarn_model::MathLayout& cached(const Shape& s) {
  const auto hit = s.cache.get(s.text);
  EXPECT_TRUE(hit && hit->layout) << s.text;
  return **hit->layout;
}

std::string err(Session& s, std::string_view id, Json p) { return fail(s, id, std::move(p)).to_string(); }

// Measures are in ems, and frame_for multiplies them by the scale. Fixed numbers let the box
// arithmetic be checked without parsing any LaTeX or depending on font metrics.
struct FixedLayout final : quarn_model::MathLayout {
  float w, h, d;
  FixedLayout(float width, float height, float depth) : w(width), h(height), d(depth) {}
  float width() const override { return w; }
  float height() const override { return h; }
  float depth() const override { return d; }
};

TEST(EquationFrame, SizeFromLayoutWithMarginAndBounds) {
  using cmd::equation::frame_for;
  // Pixels per em for a 10-point size: 96 pixels over 72 points is 4/3, so the scale is about
  // 13.33.
  const float scale = static_cast<float>(10 * 1.3333333333333333);
  // Width is 2 * 13.33 + 8 = 34.67. Height adds the depth below the baseline: (1 + 0.2) * 13.33 +
  // 8 = 24. The 8 is the margin for both sides together and does not grow with the scale.
  const auto [w, h] = frame_for(FixedLayout(2, 1, 0.2f), scale);
  EXPECT_NEAR(w, 34.67, 0.01);
  EXPECT_NEAR(h, 24, 0.001);
  // An empty layout still gets a box that can be seen: half an em wide and one em high, with the
  // margin added on top of those minimums.
  EXPECT_FLOAT_EQ(frame_for(FixedLayout(0, 0, 0), scale).first, 0.5f * scale + 8);
  EXPECT_FLOAT_EQ(frame_for(FixedLayout(0, 0, 0), scale).second, scale + 8);
  // Unbounded, each side would be 5000 * 100 + 8 = 500,008; both are capped at 20,000.
  EXPECT_EQ(frame_for(FixedLayout(5000, 5000, 0), 100), (std::pair{20'000.0f, 20'000.0f}));
}

TEST(InsertEquation, ShapeSizedFromItsLayoutAndCachedAtOnce) {
  auto s = open();
  // Row and column count from zero, so this is D3. The first insert names no cell and has to land
  // here.
  s->active_doc()->selection = Selection::at(2, 3);
  const std::string source = "\\frac{1}{\\sqrt{x}} + \\sum_{i=1}^{n} i + \\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}";
  // The blanks before the source and the newline after it are trimmed, so the stored text equals
  // the bare source.
  const Json r = ok(*s, "insert.equation", {{"latex", "  " + source + "\n"}, {"size", 20}, {"color", "#1F4E79"}});
  const Shape e = last_shape(*s);
  EXPECT_EQ(r, (Json{{"equation", e.id}}));
  EXPECT_EQ(e.kind, ShapeKind::Equation);
  EXPECT_EQ(e.text, source);
  EXPECT_EQ(e.anchor.cell, (CellRef{2, 3}));  // the active cell
  EXPECT_EQ(e.anchor.mode, AnchorMode::MoveOnly);
  EXPECT_EQ(e.anchor.dx, 0);
  EXPECT_EQ(e.line, Color::rgb(0x1F4E79));
  EXPECT_EQ(e.fill, Color::automatic());
  const auto& l = cached(e);
  const float scale = static_cast<float>(20 * 1.3333333333333333);
  EXPECT_FLOAT_EQ(e.anchor.width, l.width() * scale + 8);
  EXPECT_FLOAT_EQ(e.anchor.height, (l.height() + l.depth()) * scale + 8);
  // The insert and the caching of its layout together make one undo step.
  EXPECT_EQ(s->active_doc()->undo.size(), 1u);

  // `cell` wins over `at`; a missing size is 11 points, a string is ignored.
  ok(*s, "insert.equation", {{"latex", "x"}, {"cell", "B2"}, {"at", "C3"}, {"size", "12"}, {"color", nullptr}});
  const Shape x = last_shape(*s);
  EXPECT_EQ(x.anchor.cell, (CellRef{1, 1}));
  EXPECT_NE(x.id, e.id);
  EXPECT_EQ(x.line, Color::automatic());
  // A letter is less than an em high: the box is at least one em.
  EXPECT_FLOAT_EQ(x.anchor.height, static_cast<float>(11 * 1.3333333333333333) + 8);
  // Size 1 is the lowest accepted, and `at` places the equation when `cell` is absent: E5 is row
  // 4, column 4.
  ok(*s, "insert.equation", {{"latex", "y"}, {"at", "E5"}, {"size", 1}, {"color", "None"}});
  EXPECT_EQ(last_shape(*s).anchor.cell, (CellRef{4, 4}));
  // 409 is the highest accepted size. This is the fourth successful insert, hence four undo steps
  // below.
  ok(*s, "insert.equation", {{"latex", "y"}, {"size", 409}});
  EXPECT_EQ(s->active_doc()->undo.size(), 4u);
}

TEST(InsertEquation, RefusalsChangeNothing) {
  auto s = open();
  // Kept to show that after all the refusals the document still holds the same workbook, not an
  // edited one.
  const auto before = s->active_doc()->workbook;
  const std::string p = "invalid parameters for `insert.equation`: ";
  std::string nested;
  // 33 opening braces are one more than the 32 levels allowed, so the error points at character
  // 33, the first brace too many.
  for (int i = 0; i < 33; ++i) nested += "{";
  for (int i = 0; i < 33; ++i) nested += "}";
  struct Case {
    // An empty error means that only the refusal is checked, not its wording.
    Json params;
    std::string error;
  };
  // Sizes and lengths sit just outside their limits: 0.99 and 409.5 points, 4097 bytes. Character
  // positions count from 1, and input that ends early is reported one past its end: the unclosed
  // fraction has 10 characters, so the error is at 11.
  const std::vector<Case> cases = {
      {Json::object(), p + "`latex` must be the equation's LaTeX source, such as \"x^2 + y^2 = r^2\""},
      {{{"latex", 5}}, p + "`latex` must be the equation's LaTeX source, such as \"x^2 + y^2 = r^2\""},
      {{{"latex", " \n "}}, p + "`latex` is empty"},
      {{{"latex", "x"}, {"size", 0.99}}, p + "`size` must be between 1 and 409 points"},
      {{{"latex", "x"}, {"size", 409.5}}, p + "`size` must be between 1 and 409 points"},
      {{{"latex", "x"}, {"color", 5}}, p + "`color` must be a hex colour such as \"#1F4E79\", or \"auto\""},
      {{{"latex", std::string(4097, 'x')}}, p + "equation error: An equation can be at most 4096 bytes long."},
      {{{"latex", nested}}, p + "equation error at character 33: Equations can nest at most 32 levels deep."},
      {{{"latex", "\\frac{a}{b"}}, p + "equation error at character 11: Expected '}', got end of input"},
      {{{"latex", "a}"}}, p + "equation error at character 2: Unexpected '}'"},
      {{{"latex", "x + \\nosuchthing"}}, p + "equation error at character 5: Undefined control sequence: \\nosuchthing"},
      // Characters, not bytes: the error is in the third character.
      {{{"latex", "\xc3\xa9" "a}"}}, p + "equation error at character 3: Unexpected '}'"},
      {{{"latex", "x"}, {"cell", "Other!B2"}}, ""},
      {{{"latex", "x"}, {"cell", "B2:C3"}}, ""},
  };
  for (const Case& c : cases) {
    const std::string e = err(*s, "insert.equation", c.params);
    if (!c.error.empty()) {
      EXPECT_EQ(e, c.error) << c.params.dump();
    }
  }
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_TRUE(s->active_doc()->undo.empty());

  quarn_model::Workbook wb;
  // A default protection object is enough to protect the sheet, so even a valid equation is
  // refused.
  wb.sheet_mut(0)->protection = quarn_model::SheetProtection{};
  auto t = open(std::move(wb));
  EXPECT_EQ(err(*t, "insert.equation", {{"latex", "x"}}),
            "The cell or chart you're trying to change is on a protected sheet.");
  // A session without a document has no workbook to compare, so only the error is checked.
  Session none;
  EXPECT_EQ(none.execute("insert.equation", {{"latex", "x"}}).error().to_string(),
            EngineError::not_available("insert.equation", "no workbook open").to_string());
}

TEST(EditEquation, NewSourceKeepsPlaceColourAndScale) {
  auto s = open();
  const auto id = ok(*s, "insert.equation", {{"latex", "x"}, {"at", "C4"}, {"size", 30}, {"color", "#FF0000"}})["equation"]
                      .get<std::uint32_t>();
  // Moves the box off its default offset, so the edit below has a non-zero dx to preserve.
  ok(*s, "object.move", {{"kind", "equation"}, {"id", id}, {"dx", 3}});
  EXPECT_EQ(ok(*s, "equation.edit", {{"id", id}, {"latex", " \\frac{a}{b} "}}), (Json{{"equation", id}}));
  const Shape e = last_shape(*s);
  EXPECT_EQ(e.text, "\\frac{a}{b}");
  EXPECT_EQ(e.anchor.cell, (CellRef{3, 2}));
  EXPECT_EQ(e.anchor.dx, 3);
  EXPECT_EQ(e.line, Color::rgb(0xFF0000));
  const float scale = static_cast<float>(30 * 1.3333333333333333);
  // The edit passes no size, so the scale has to come from the old box. The 30-point x is under an
  // em high, which made its box 40 + 8 = 48; less the margin that gives 40 again, the scale of 30
  // points. Going through the box can round, hence the tolerance.
  EXPECT_NEAR(e.anchor.width, cached(e).width() * scale + 8, 0.01);
  EXPECT_NEAR(e.anchor.height, (cached(e).height() + cached(e).depth()) * scale + 8, 0.01);

  // The same source again changes nothing and adds no undo step.
  const auto version = s->active_doc()->workbook;
  const auto steps = s->active_doc()->undo.size();
  // The trailing newline is trimmed before the comparison, so this counts as the same source. The
  // result is null instead of the equation's id.
  EXPECT_EQ(ok(*s, "equation.edit", {{"id", id}, {"latex", "\\frac{a}{b}\n"}}), Json(nullptr));
  EXPECT_EQ(s->active_doc()->workbook, version);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);

  // A box stretched to twice its width keeps the scale its height implies.
  ok(*s, "object.move", {{"kind", "equation"}, {"id", id}, {"width", (e.anchor.width - 8) * 2 + 8}});
  // Read before the edit, which replaces the box. The stretch doubled only the content's width,
  // leaving the margin at 8.
  const float stretched = last_shape(*s).anchor.width;
  ok(*s, "equation.edit", {{"id", id}, {"latex", "\\frac{a}{bc}"}});
  const Shape f = last_shape(*s);
  EXPECT_NEAR(f.anchor.height, (cached(f).height() + cached(f).depth()) * scale + 8, 0.05);
  // The width is worked out afresh from the new layout, so the stretch is not carried over.
  EXPECT_LT(f.anchor.width, stretched);
  // The stretch and the edit add one step each, so the single undo below takes back only the edit.
  EXPECT_EQ(s->active_doc()->undo.size(), steps + 2);
  ok(*s, "edit.undo");
  EXPECT_EQ(last_shape(*s).text, "\\frac{a}{b}");
}

TEST(EditEquation, RefusalsChangeNothing) {
  auto s = open();
  const auto id = ok(*s, "insert.equation", {{"latex", "x"}})["equation"].get<std::uint32_t>();
  // The stroke and the rectangle have real shape ids, but neither is an equation, so an edit must
  // look at the kind as well as the id.
  const auto ink = ok(*s, "draw.stroke", {{"points", {{0, 0}, {5, 5}}}})["shape"].get<std::uint32_t>();
  const auto rect = ok(*s, "insert.shape", Json::object())["shape"].get<std::uint32_t>();
  const auto before = s->active_doc()->workbook;
  const std::string p = "invalid parameters for `equation.edit`: ";
  struct Case {
    Json params;
    std::string error;
  };
  // An id must be a non-negative JSON integer, so 3.0 is refused although it is whole.
  // 4,294,967,296 is one past the 32-bit range: it must be reported as not found, not wrapped
  // round to 0.
  const std::vector<Case> cases = {
      {{{"latex", "y"}}, p + "`id` must be an equation id"},
      {{{"id", 3.0}, {"latex", "y"}}, p + "`id` must be an equation id"},
      {{{"id", -1}, {"latex", "y"}}, p + "`id` must be an equation id"},
      {{{"id", id}}, p + "`latex` must be the equation's LaTeX source"},
      {{{"id", id}, {"latex", "\t"}}, p + "`latex` is empty; delete the equation instead"},
      {{{"id", ink}, {"latex", "y"}}, p + "no such equation"},
      {{{"id", rect}, {"latex", "y"}}, p + "no such equation"},
      {{{"id", 4'294'967'296}, {"latex", "y"}}, p + "no such equation"},
      {{{"id", id}, {"latex", "\\frac{a}{b"}}, p + "equation error at character 11: Expected '}', got end of input"},
      {{{"id", id}, {"latex", std::string(5000, 'y')}}, p + "equation error: An equation can be at most 4096 bytes long."},
  };
  for (const Case& c : cases) EXPECT_EQ(err(*s, "equation.edit", c.params), c.error) << c.params.dump();
  EXPECT_EQ(s->active_doc()->workbook, before);

  // Equations on another sheet are not found.
  ok(*s, "home.insertSheet");
  // The new sheet is now the active one, and the id is looked up there, although the equation
  // still exists on the first sheet.
  EXPECT_EQ(err(*s, "equation.edit", {{"id", id}, {"latex", "y"}}), p + "no such equation");
}

}  // namespace
}  // namespace equation_cmd_test
}  // namespace quarn_engine::testing
