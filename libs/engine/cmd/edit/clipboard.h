#pragma once
// Copy, cut and paste. The system never touches an operating-system
// clipboard: copy and cut hand the tab-separated text (and on request an
// HTML table) back in their result and keep a snapshot of what was copied in
// the session's one Clipboard; edit.paste receives text and HTML again as
// parameters. A paste of the session's own last copy becomes paste special
// of everything; any other text is entered field by field as typed input,
// numbers the HTML flavour recorded staying numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "engine/base/clip_html.h"
#include "engine/clipboard.h"
#include "engine/command.h"
#include "model/cell.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit::clipboard {

using quarn_core::RangeRef;
using quarn_model::cell::Cell;
using quarn_model::workbook::Workbook;

inline constexpr std::string_view kMultipleSelections = "This action won't work on multiple selections.";
using quarn_engine::clipboard::kNothingToPaste;

// edit.copy / edit.cut: {range?, sheet?, html?: true} → {range, text, html?}.
Result<Json> copy(Session& session, const Json& params);
Result<Json> cut(Session& session, const Json& params);
Result<Json> copy_impl(Session& session, const Json& params, bool cut);
// edit.clearClipboard: empties the clipboard and the format painter → null.
Result<Json> clear_clipboard(Session& session, const Json& params);
// edit.paste: {at?, text?, html?, sheet?} → the paste-special result, or
// {rows, cols} for outside text.
Result<Json> paste(Session& session, const Json& params);

// Areas that share their rows (or their columns) composed side by side (or
// one under the other) from the first area's top-left cell into a copy of
// the workbook, as values with their formats, pictures, comments, inner
// merges and line information; none for areas that cannot be composed.
std::optional<std::pair<Workbook, RangeRef>> slide_together(const Workbook& workbook, std::size_t sheet,
                                                            std::span<const RangeRef> areas);

// The clipboard text form read back: rows of fields.
std::vector<std::vector<std::string>> split_text(std::string_view text);

// A text cell made from `field` becomes the number the HTML recorded for
// it, when both show the same text; a General cell also gets the number
// format under which the number shows so.
void numeric_from_html(Cell& cell, std::string_view field, const clip_html::HtmlCell& html,
                       quarn_model::style::StyleTable& styles);

}  // namespace quarn_engine::cmd::edit::clipboard
