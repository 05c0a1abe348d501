#pragma once
// The apply-style transaction: the one way formats of cells, rows and
// columns change. A command hands over a function that changes one format;
// every distinct old format of the targets is derived once, and whole rows
// and columns are formatted through their line formats plus the cells
// stored in them (never cell by cell). Beside it the readers of format
// parameters that commands of several groups share: colours and the JSON
// patch helpers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/base/error.h"
#include "model/style/style.h"

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::style_edit {

using Json = nlohmann::json;
using quarn_core::RangeRef;
using quarn_model::style::Color;
using quarn_model::style::Style;

// Blocks of cells formatted position by position hold at most this many.
inline constexpr std::uint64_t kMaxBlockCells = 4'000'000;
// Blocks this tall or shorter queue their rows for height fitting.
inline constexpr std::uint64_t kMaxFitRows = 100'000;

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

// Applies `change` to the formats of the targets inside an edit: every
// distinct old format of all the areas derived once. On a protected sheet a
// change of `locked` or `hidden` is refused (kProtectionChange).
Result<void> apply_style_in(tx::Ctx& ctx, const Targets& targets, const StyleChange& change);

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

}  // namespace quarn_engine::style_edit
