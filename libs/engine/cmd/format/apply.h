#pragma once
// The apply-style transaction: the one way the formatting commands change
// the formats of cells, rows and columns. A command hands over a function
// that changes one format; every distinct old format of the targets is
// derived once, whole rows and columns are formatted through their line
// formats plus the cells stored in them (never cell by cell), and the whole
// change is one edit. Beside it the shared readers of the formatting
// commands: the active cell's format, colours, and the JSON patch helpers.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/command.h"
#include "engine/error.h"
#include "model/style/style.h"

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::cmd::format {

using quarn_core::RangeRef;
using quarn_model::style::Color;
using quarn_model::style::Style;

// Blocks of cells formatted position by position hold at most this many.
inline constexpr std::uint64_t kMaxBlockCells = 4'000'000;
// Blocks this tall or shorter queue their rows for height fitting.
inline constexpr std::uint64_t kMaxFitRows = 100'000;

inline constexpr std::string_view kProtectedSheet =
    "The cell or chart you're trying to change is on a protected sheet.";
inline constexpr std::string_view kProtectionChange =
    "You can't change cell protection on a protected sheet. Unprotect it first.";

using StyleChange = std::function<void(Style&)>;

// Where a formatting command writes: one sheet, its areas in parameter
// order, and whether that sheet is protected (formatting then allowed).
struct Targets {
  std::size_t sheet = 0;
  std::vector<RangeRef> areas;
  bool protected_sheet = false;
};

// `sheet`, then `range` (else `cell`, else the selection), then the
// protected-sheet gate: a protected sheet that does not allow formatting
// cells refuses with kProtectedSheet.
Result<Targets> format_targets(Session& session, const Json& params);

// Applies `change` to the formats of the targets as one edit; null on
// success. On a protected sheet a change of `locked` or `hidden` is refused.
Result<Json> apply_style(Session& session, const Json& params, const StyleChange& change);
// The same inside an edit that does more: every distinct old format of all
// the areas derived once.
Result<void> apply_style_in(tx::Ctx& ctx, const Targets& targets, const StyleChange& change);

// The effective format of the active cell of the active sheet.
Result<Style> active_style(const Session& session);

// An on/off property: `on` when it is a boolean, else the opposite of the
// active cell's state; answers {"on": b}.
using StyleGet = bool (*)(const Style&);
using StyleSet = void (*)(Style&, bool);
Result<Json> toggle(Session& session, const Json& params, StyleGet get, StyleSet set);

// A colour parameter: "auto", "automatic" or "none" (any case) is the
// automatic colour; other text is "#RRGGBB" (or AARRGGBB); {theme, tint?}
// a theme colour. Anything else (or null for absent) gives none.
std::optional<Color> color_param(const Json* value);

// Object keys in lowerCamelCase become snake_case (only keys starting with a
// lower-case ASCII letter; arrays are copied as they are).
Json snake_case_keys(const Json& value);
// The patch laid over the base: objects member by member, anything else
// replaces.
Json merge_json(Json base, const Json& patch);

}  // namespace quarn_engine::cmd::format
