/*
 * Settles which cells an insert command works on and builds altered parameter copies for handlers
 * that call one another.
 */
#include "engine/cmd/insert/areas.h"

#include <string>

#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session_fwd.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::areas {

Result<quarn_core::RangeRef> block(const Session& session, const Json& params) {
  const auto doc = params::active_doc(session);
  if (!doc) return std::unexpected(EngineError::no_workbook());
  // A range given by the caller is used as it stands; even a single cell is not grown to its
  // region.
  if (params::member(params, "range")) return params::target_range(doc, params);
  const Selection& sel = *doc.selection;
  const quarn_core::RangeRef area = sel.ranges.empty() ? quarn_core::RangeRef::cell(sel.active) : sel.ranges.back();
  // Only a one-cell area grows, so a deliberate selection of several cells is kept.
  if (area.start != area.end || !doc.sheet) return area;
  const auto* sheet = doc.workbook->sheet(*doc.sheet);
  return sheet ? selection::current_region(*sheet, area.start.row, area.start.col) : area;
}

// The caller's parameters stay unchanged, and a value already under `key` is replaced.
Json with(const Json& params, std::string_view key, Json value) {
  Json out = params.is_object() ? params : Json::object();
  out[std::string(key)] = std::move(value);
  return out;
}

}  // namespace quarn_engine::cmd::insert::areas
