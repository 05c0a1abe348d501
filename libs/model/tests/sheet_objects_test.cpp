/*
 * Builds small sheets holding charts, images, shapes and slicers, and checks how a sheet walks,
 * finds and removes these objects by kind and id. In the shared sample each anchor's dx equals its
 * object's id, so a list of dx values shows which objects a walk met and in what order. Each test
 * builds its own sheets, so a removal in one can't affect another.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <ranges>
#include <vector>

#include "model/sheet.h"

namespace sheet_objects_test {

namespace {

using quarn_model::Anchor;
using quarn_model::ObjKind;
using quarn_model::ObjRef;
using quarn_model::Sheet;
using quarn_model::ShapeKind;

// A forward iterator can be copied and its range walked again; the build fails if AnchorIter loses
// that.
static_assert(std::forward_iterator<quarn_model::sheet::AnchorIter>);

// Every object gets an anchor whose dx tells it apart.
Anchor tag(float t) {
  Anchor a;
  a.dx = t;
  return a;
}

// Ids rise from 1 to 7 in the order the walk is expected to take. Only shape 5 is an Equation,
// which the lookup and removal tests rely on.
Sheet sample() {
  Sheet s("S");
  for (uint32_t id : {1u, 2u}) {
    quarn_model::features::Chart c;
    c.id = id;
    c.anchor = tag(static_cast<float>(id));
    s.charts.push_back(c);
  }
  quarn_model::Image img;
  img.id = 3;
  img.anchor = tag(3);
  s.images.push_back(img);
  for (uint32_t id : {4u, 5u, 6u}) {
    quarn_model::Shape sh;
    sh.id = id;
    sh.kind = id == 5 ? ShapeKind::Equation : ShapeKind::Rectangle;
    sh.anchor = tag(static_cast<float>(id));
    s.shapes.push_back(sh);
  }
  quarn_model::features::Slicer sl;
  sl.id = 7;
  sl.anchor = tag(7);
  s.slicers.push_back(sl);
  return s;
}

std::vector<float> walk(const Sheet& s) {
  std::vector<float> out;
  for (const Anchor& a : s.object_anchors()) out.push_back(a.dx);
  return out;
}

TEST(SheetObjects, AnchorsInFixedOrder) {
  Sheet s = sample();
  EXPECT_EQ(walk(s), (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(walk(s), walk(s));
  EXPECT_TRUE(walk(Sheet("Empty")).empty());
  // Empty lists in between are passed over.
  Sheet gaps("G");
  // Slicers are filled before charts, yet 7 must still come last: the order follows the kind, not
  // the time of filling.
  gaps.slicers = s.slicers;
  gaps.charts = s.charts;
  EXPECT_EQ(walk(gaps), (std::vector<float>{1, 2, 7}));
  // The anchors are the sheet's own, not copies.
  EXPECT_EQ(&*s.object_anchors().begin(), &s.charts[0].anchor);
  EXPECT_EQ(std::ranges::distance(s.object_anchors()), 7);
}

TEST(SheetObjects, FindingByReference) {
  Sheet s = sample();
  struct Case {
    ObjKind kind;
    uint32_t id;
    bool found;
  };
  // Shape matches a shape of either kind, so 5 is found as Shape and as Equation, while 4, a
  // Rectangle, is not found as Equation. Image 1 misses although chart 1 exists, because an id
  // counts only within its kind.
  for (Case c : {Case{ObjKind::Chart, 2, true}, Case{ObjKind::Image, 1, false}, Case{ObjKind::Image, 3, true},
                 Case{ObjKind::Shape, 5, true}, Case{ObjKind::Shape, 4, true}, Case{ObjKind::Equation, 5, true},
                 Case{ObjKind::Equation, 4, false}, Case{ObjKind::Slicer, 7, true}, Case{ObjKind::Slicer, 6, false},
                 Case{ObjKind::Chart, 99, false}}) {
    ObjRef ref{c.kind, c.id};
    EXPECT_EQ(s.has_object(ref), c.found) << static_cast<int>(c.kind) << " " << c.id;
    Anchor* a = s.object_anchor_mut(ref);
    EXPECT_EQ(a != nullptr, c.found);
    if (a) {
      EXPECT_EQ(a->dx, static_cast<float>(c.id));
    }
  }
  // A write through the returned pointer must reach the sheet; shape 5 sits at index 1, after
  // shape 4.
  s.object_anchor_mut({ObjKind::Equation, 5})->dy = 9;
  EXPECT_EQ(s.shapes[1].anchor.dy, 9.0f);
}

TEST(SheetObjects, FindingTakesTheFirstOfRepeatedIds) {
  Sheet s("S");
  quarn_model::Shape a, b;
  a.id = b.id = 4;
  a.anchor = tag(1);
  b.anchor = tag(2);
  b.kind = ShapeKind::Equation;
  s.shapes = {a, b};
  // The Shape lookup stops at the first shape, dx 1; the Equation lookup passes over it despite
  // the equal id and reaches the second, dx 2.
  EXPECT_EQ(s.object_anchor_mut({ObjKind::Shape, 4})->dx, 1.0f);
  EXPECT_EQ(s.object_anchor_mut({ObjKind::Equation, 4})->dx, 2.0f);
}

TEST(SheetObjects, Removing) {
  Sheet s = sample();
  EXPECT_TRUE(s.remove_object({ObjKind::Slicer, 7}));
  EXPECT_FALSE(s.remove_object({ObjKind::Slicer, 7}));
  EXPECT_TRUE(s.slicers.empty());
  EXPECT_FALSE(s.remove_object({ObjKind::Equation, 4}));
  EXPECT_EQ(s.shapes.size(), 3u);
  EXPECT_TRUE(s.remove_object({ObjKind::Shape, 4}));
  EXPECT_TRUE(s.remove_object({ObjKind::Equation, 5}));
  // ASSERT ends the test here on a wrong size, so the index below can't run past the list.
  ASSERT_EQ(s.shapes.size(), 1u);
  EXPECT_EQ(s.shapes[0].id, 6u);
  EXPECT_TRUE(s.remove_object({ObjKind::Chart, 1}));
  // With 7, 4, 5 and 1 removed, the walk keeps 2, 3 and 6 in order.
  EXPECT_EQ(walk(s), (std::vector<float>{2, 3, 6}));
  // Every match goes, the others keep their order.
  Sheet r("R");
  for (uint32_t id : {1u, 2u, 1u, 3u}) {
    quarn_model::Image img;
    img.id = id;
    r.images.push_back(img);
  }
  EXPECT_TRUE(r.remove_object({ObjKind::Image, 1}));
  ASSERT_EQ(r.images.size(), 2u);
  EXPECT_EQ(r.images[0].id, 2u);
  EXPECT_EQ(r.images[1].id, 3u);
}

}  // namespace
}  // namespace sheet_objects_test
