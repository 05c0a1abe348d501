#pragma once
// Reading command parameters the same way in every command module: typed
// values by key, a cell address, the sheet and the ranges a command works
// on, a span of whole rows or columns and a drawing object's anchor mode.
//
// Conventions: a key counts only when it holds a value of the expected JSON
// type (anything else reads as absent); parameters that are not an object
// read as an empty object; an omitted `sheet`, `range` or `cell` means the
// active sheet, the selection or the active cell; references are A1 text
// with an optional sheet prefix before the last "!"; sheet names compare
// without regard to ASCII case. Mistakes are InvalidParams errors whose
// context names the parameter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/selection.h"
#include "engine/session_fwd.h"
#include "model/features/anchor.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::params {

using Json = nlohmann::json;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::features::AnchorMode;
using quarn_model::workbook::Workbook;

// What the reference helpers read of the active document; both null when
// there is none.
struct ActiveDoc {
  const Workbook* workbook = nullptr;
  const Selection* selection = nullptr;
  // The active sheet's index when it names a sheet.
  std::optional<std::size_t> sheet;

  explicit operator bool() const { return workbook != nullptr; }
};
// The session's active document.
ActiveDoc active_doc(const session::Session& session);

// The value under a key, or null when the parameters are no object or lack it.
const Json* member(const Json& params, std::string_view key);

// A JSON integer that is not negative, as written (2.0 and 1e3 have a
// fraction or an exponent and are none).
std::optional<std::uint64_t> whole_number(const Json& value);

// ---- plain values: none for a missing key or another JSON type ----
std::optional<std::string> str_param(const Json& params, std::string_view key);
// The text as a view into `params`.
std::optional<std::string_view> text_param(const Json& params, std::string_view key);
std::optional<bool> bool_param(const Json& params, std::string_view key);
// Any JSON number, integers converted.
std::optional<double> f64_param(const Json& params, std::string_view key);
// A number written as a non-negative integer (not 2.0, -1 or 1e3); values
// above 4,294,967,295 read as 4,294,967,295.
std::optional<std::uint32_t> u32_param(const Json& params, std::string_view key);
// whole_number of the key's value.
std::optional<std::uint64_t> whole_param(const Json& params, std::string_view key);
// Whether the key holds anything but null.
bool given(const Json& params, std::string_view key);

// The largest size, in points, a command gives a drawing object.
inline constexpr double kMaxObjectSize = 10'000;
// A drawing object's width or height in points under `key`: none when the
// key is absent or null; anything but a number from 0 to `max` is refused,
// naming the key, so that no object is drawn with a size it cannot have.
Result<std::optional<double>> size_param(const Json& params, std::string_view key, double max = kMaxObjectSize);

// The first sheet whose name equals `name` without regard to ASCII case.
std::optional<std::size_t> find_sheet(const Workbook& workbook, std::string_view name);
// find_sheet, or the invalid-parameters error "no sheet named `{name}`" for
// `context` when no sheet has the name.
Result<std::size_t> named_sheet(const Workbook& workbook, std::string_view name, std::string_view context);

// ---- references ----
// The cell under `key` for a command working on sheet `sheet`: none for a
// missing or null key; a text must be exactly one A1 address, optionally
// prefixed by that sheet's name.
Result<std::optional<CellRef>> cell_param_on(const ActiveDoc& doc, const Json& params, std::string_view key,
                                             std::size_t sheet);
// cell_param_on for the active sheet; NoWorkbook without a document.
Result<std::optional<CellRef>> cell_param(const ActiveDoc& doc, const Json& params, std::string_view key);
// The sheet a command works on: `sheet` (name or index), else the prefix of
// `range` or `cell`, else the active sheet.
Result<std::size_t> target_sheet(const ActiveDoc& doc, const Json& params);
// The areas of a reference text in text order: the sheet prefix (before
// the last "!") dropped unchecked, the rest split at commas, each piece an
// A1 range; the first that is none is refused for `range` as not_a_range.
Result<std::vector<RangeRef>> range_areas(std::string_view text);
// "not a range: `{text}`", the detail of a reference that reads as no range.
std::string not_a_range(std::string_view text);
// The ranges of `range` (else `cell`) as range_areas reads them; without
// either, the selection's ranges.
Result<std::vector<RangeRef>> target_ranges(const ActiveDoc& doc, const Json& params);
// The first of target_ranges; the active cell when the list is empty.
Result<RangeRef> target_range(const ActiveDoc& doc, const Json& params);

// The same, for the session's active document.
Result<std::optional<CellRef>> cell_param_on(const session::Session& session, const Json& params,
                                             std::string_view key, std::size_t sheet);
Result<std::optional<CellRef>> cell_param(const session::Session& session, const Json& params, std::string_view key);
Result<std::size_t> target_sheet(const session::Session& session, const Json& params);
Result<std::vector<RangeRef>> target_ranges(const session::Session& session, const Json& params);
Result<RangeRef> target_range(const session::Session& session, const Json& params);
// The window a command aims at: `window`, else `doc`, else the current
// window; every failure is the command's invalid-parameters error.
Result<std::uint64_t> window_param(const session::Session& session, std::string_view id, const Json& params);

// Whole rows or columns: "3:5", "C:E", a single "3" or "C"; any other A1
// range (B2, A1:C3) is returned as it is for the caller to check.
std::optional<RangeRef> parse_lines(std::string_view text);

// `mode`, else `anchorMode`: "moveAndSize"/"twoCell", "moveOnly"/"oneCell"/
// "Move but don't size with cells", "absolute"/"none"/..., ignoring ASCII
// case, blanks, apostrophes, hyphens and underscores.
std::optional<AnchorMode> anchor_mode_param(const Json& params);
// The word results give an anchor mode: "moveAndSize", "moveOnly", "absolute".
std::string_view anchor_mode_word(AnchorMode mode);

}  // namespace quarn_engine::params
