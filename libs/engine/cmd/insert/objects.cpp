/*
 * Resolves one object of the active sheet from `id` and `kind`, then changes it inside one sheet
 * transaction. object_param runs first in each command and hands over a sheet index and a
 * reference, both plain values, so the object is looked up again in the transaction's working
 * copy. Moves and mode changes share with_anchor; deletion opens its own edit because a slicer is
 * removed through the workbook and not through its sheet.
 */
#include "engine/cmd/insert/objects.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/try.h"
#include "engine/base/slicers.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::objects {

namespace {

using quarn_model::Anchor;
using quarn_model::ObjRef;

// The anchor of the object in the working copy, changed in one edit.
Result<Json> with_anchor(Session& session, std::size_t sheet, const ObjRef& ref, std::string_view command,
                         const std::function<Json(Anchor&)>& change) {
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    // object_param found the object in the session's document, but the change must go to the
    // working copy, hence this second lookup. The pointer is used only within this edit.
    Anchor* anchor = s.object_anchor_mut(ref);
    if (!anchor) return std::unexpected(bad(command, "no such object"));
    return change(*anchor);
  });
}

// Clamping happens in double, before the narrowing, so a `dx` of 1e300 ends as 100000 instead of
// overflowing a float. `lo` must not exceed `hi`.
float bounded(double v, double lo, double hi) { return static_cast<float>(std::clamp(v, lo, hi)); }

}  // namespace

Result<std::pair<std::size_t, ObjRef>> object_param(const Session& session, const Json& params,
                                                    std::string_view command) {
  const auto id = params::u32_param(params, "id");
  if (!id) return std::unexpected(bad(command, "missing `id`"));
  const auto name = params::str_param(params, "kind");
  const auto kind = name ? quarn_model::features::parse_obj_kind(*name) : std::nullopt;
  if (!kind) return std::unexpected(bad(command, "kind must be chart, image, shape, slicer or equation"));
  auto d = session.doc();
  QUARN_TRY(d);
  const auto index = (*d)->active_index();
  const ObjRef ref{*kind, *id};
  // The index is tested before active() is dereferenced, so the order of the two conditions
  // matters.
  if (!index || !(*d)->active()->has_object(ref)) return std::unexpected(bad(command, "no such object"));
  return std::pair{*index, ref};
}

Result<Json> move_object(Session& session, const Json& params) {
  constexpr std::string_view kCommand = "object.move";
  auto obj = object_param(session, params, kCommand);
  QUARN_TRY(obj);
  auto at = params::cell_param_on(session, params, "at", obj->first);
  QUARN_TRY(at);
  const auto dx = params::f64_param(params, "dx"), dy = params::f64_param(params, "dy");
  const auto w = params::f64_param(params, "width"), h = params::f64_param(params, "height");
  return with_anchor(session, obj->first, obj->second, kCommand, [&](Anchor& a) {
    // A field changes only when its parameter was given: a call with `dx` alone leaves the cell,
    // dy and the size as they were.
    if (*at) a.cell = **at;
    if (dx) a.dx = bounded(*dx, -100'000, 100'000);
    if (dy) a.dy = bounded(*dy, -100'000, 100'000);
    // A file may hold larger objects: they keep their size but never grow.
    if (w) a.width = bounded(*w, 1, std::max(10'000.0, static_cast<double>(a.width)));
    // Zero is allowed here but not for the width, as a horizontal line has no height. With an
    // object 12,000 high, a request for 15,000 gives 12,000 and one for 300 gives 300, after which
    // the ceiling is 10,000.
    if (h) a.height = bounded(*h, 0, std::max(10'000.0, static_cast<double>(a.height)));
    return Json(nullptr);
  });
}

Result<Json> delete_object(Session& session, const Json& params) {
  constexpr std::string_view kCommand = "object.delete";
  auto obj = object_param(session, params, kCommand);
  QUARN_TRY(obj);
  return tx::edit_sheet(session, obj->first, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<Json> {
    // A slicer takes the criterion it wrote with it, as slicer.delete does.
    const bool is_slicer = obj->second.kind == quarn_model::features::ObjKind::Slicer;
    const bool removed = is_slicer ? slicers::remove_slicer(ctx.workbook, obj->first, obj->second.id)
                                : sheet.remove_object(obj->second);
    if (!removed) return std::unexpected(bad(kCommand, "no such object"));
    // Or-ed, so that a recalculation already asked for is kept; removing another kind of object
    // does not ask for one.
    ctx.full_recalc = ctx.full_recalc || is_slicer;
    return Json{{"deleted", Json{{"kind", quarn_model::features::name(obj->second.kind)}, {"id", obj->second.id}}}};
  });
}

Result<Json> set_anchor_mode(Session& session, const Json& params) {
  constexpr std::string_view kCommand = "object.setAnchorMode";
  auto obj = object_param(session, params, kCommand);
  QUARN_TRY(obj);
  const auto mode = params::anchor_mode_param(params);
  // A bad word is refused before a transaction is opened.
  if (!mode) return std::unexpected(bad(kCommand, "mode must be moveAndSize, moveOnly or absolute"));
  return with_anchor(session, obj->first, obj->second, kCommand, [&](Anchor& a) {
    a.mode = *mode;
    return Json{{"mode", params::anchor_mode_word(*mode)}};
  });
}

}  // namespace quarn_engine::cmd::insert::objects
