#pragma once
// One drawing object of the active sheet named by its kind and id: moved
// or resized, deleted, or given another anchor mode.

#include <cstddef>
#include <string_view>
#include <utility>

#include "engine/command.h"
#include "model/features/anchor.h"

namespace quarn_engine::cmd::insert::objects {

// `id` and `kind` of an object on the active sheet: (sheet, reference).
// Refusals name `command`.
Result<std::pair<std::size_t, quarn_model::ObjRef>> object_param(const Session& session, const Json& params,
                                                                  std::string_view command);

Result<Json> move_object(Session& session, const Json& params);
Result<Json> delete_object(Session& session, const Json& params);
Result<Json> set_anchor_mode(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::objects
