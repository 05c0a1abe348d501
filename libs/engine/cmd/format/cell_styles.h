#pragma once
// Named cell styles: the workbook's own (found without regard to ASCII
// case) before the built-in ones — Normal, Good/Bad/Neutral, Title and the
// headings, the calculation, input and note styles, the number-format
// styles and the accent styles ("Accent3", "40% - Accent2").

#include <optional>
#include <string_view>

#include "engine/command.h"
#include "model/style/style.h"

namespace quarn_engine::cmd::format::cell_styles {

// home.cellStyle: {range?, name?} → null; no name means "Normal". The
// number-format styles change only the number format; the others replace
// the whole format but keep its number format when theirs is General.
Result<Json> cell_style(Session& session, const Json& params);

// The built-in style of an exact name, or none.
std::optional<quarn_model::style::Style> builtin_cell_style(std::string_view name,
                                                            const quarn_model::style::Theme& theme);

// home.newCellStyle: {name, fromCell?}: a named style from the cell's
// effective format, replacing one of the same name (ASCII case ignored).
Result<Json> new_cell_style(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::format::cell_styles
