#pragma once
// Pictures on a sheet: over the cells as a drawing object, or in one cell
// as its content (checked strictly first: PNG or JPEG, bounded in bytes,
// pixels and decoding memory).

#include "engine/command.h"

namespace quarn_engine::cmd::insert::pictures {

// `insert.picture`: {path? | base64?, mime?, at?, width?, height?, alt?,
// mode?, placement?: cell|overCells}.
Result<Json> insert_picture(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::pictures
