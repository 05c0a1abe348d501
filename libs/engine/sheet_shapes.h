#pragma once
// Drawing objects placed on a sheet: a shape, an icon, a text box, an ink
// drawing or an equation goes onto its sheet here.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"
#include "model/features/picture.h"

namespace quarn_engine::sheet_shapes {

// Appends the shape to sheet `sheet`'s shapes in one edit; answers
// {key: the shape's id}.
Result<nlohmann::json> append_shape(Session& session, std::size_t sheet, quarn_model::Shape shape,
                                    std::string_view key = "shape");

}  // namespace quarn_engine::sheet_shapes
