#pragma once
// Shapes, icons and text boxes placed on the active sheet, and the text of
// a text box changed afterwards.

#include <cstddef>
#include <string_view>

#include "engine/command.h"
#include "model/features/picture.h"

namespace quarn_engine::cmd::insert::shapes {

// `insert.shape`: {kind, at?, width?, height?, text?, fill?, line?, mode?}.
Result<Json> insert_shape(Session& session, const Json& params);
// `insert.icons`: {name?, at?, size?, color?, mode?}.
Result<Json> insert_icon(Session& session, const Json& params);
// `shape.setText`: {id, text}.
Result<Json> shape_set_text(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::shapes
