#pragma once
// One walk over a sheet's drawing objects, in the order of
// `Sheet::object_anchors`: each chart, image, shape (equation shapes in
// their place), then slicer. What moves, sorts, copies or renumbers the
// objects walks them so, and a walk pairs up by position with a list
// gathered from `object_anchors` before the objects changed.

#include "model/sheet.h"

namespace quarn_model::sheet {

// Calls `f` (which takes every kind of object: a generic lambda) on each.
template <class F>
void each_object(Sheet& sheet, F&& f) {
  for (auto& o : sheet.charts) f(o);
  for (auto& o : sheet.images) f(o);
  for (auto& o : sheet.shapes) f(o);
  for (auto& o : sheet.slicers) f(o);
}

template <class F>
void each_object(const Sheet& sheet, F&& f) {
  for (const auto& o : sheet.charts) f(o);
  for (const auto& o : sheet.images) f(o);
  for (const auto& o : sheet.shapes) f(o);
  for (const auto& o : sheet.slicers) f(o);
}

}  // namespace quarn_model::sheet
