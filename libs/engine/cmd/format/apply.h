#pragma once
// The formatting commands' way to their targets: where a command writes,
// the apply-style transaction (engine/style_edit.h) run as one edit, the
// active cell's format and on/off properties.

#include <string_view>

#include "engine/command.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "model/style/style.h"

namespace quarn_engine::cmd::format {

using quarn_core::RangeRef;
using quarn_model::style::Color;
using quarn_model::style::Style;
using style_edit::apply_style_in;
using style_edit::color_param;
using style_edit::kMaxBlockCells;
using style_edit::kMaxFitRows;
using style_edit::kProtectionChange;
using style_edit::merge_json;
using style_edit::snake_case_keys;
using style_edit::StyleChange;
using style_edit::Targets;

using tx::kProtectedSheet;

// `sheet`, then `range` (else `cell`, else the selection), then the
// protected-sheet gate: a protected sheet that does not allow formatting
// cells refuses with kProtectedSheet.
Result<Targets> format_targets(Session& session, const Json& params);

// Applies `change` to the formats of the targets as one edit; null on
// success. On a protected sheet a change of `locked` or `hidden` is refused.
Result<Json> apply_style(Session& session, const Json& params, const StyleChange& change);

// The effective format of the active cell of the active sheet.
Result<Style> active_style(const Session& session);

// An on/off property: `on` when it is a boolean, else the opposite of the
// active cell's state; answers {"on": b}.
using StyleGet = bool (*)(const Style&);
using StyleSet = void (*)(Style&, bool);
Result<Json> toggle(Session& session, const Json& params, StyleGet get, StyleSet set);

}  // namespace quarn_engine::cmd::format
