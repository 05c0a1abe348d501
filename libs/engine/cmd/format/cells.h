#pragma once
// The formatting commands that change one part of the target cells' formats
// through the apply-style transaction: font and fill colour, font name,
// size and underline, alignment, indent and rotation, the Format Cells
// patch and number formats. Each reads and checks its own parameters first
// and computes one new value that every target receives.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "engine/command.h"
#include "model/style/alignment.h"

namespace quarn_engine::cmd::format {

using quarn_model::style::HAlign;
using quarn_model::style::VAlign;

// ---- colours ----
Result<Json> font_color(Session& session, const Json& params);
Result<Json> fill_color(Session& session, const Json& params);

// ---- fonts ----
Result<Json> font_name(Session& session, const Json& params);
// 1 to 409 points, rounded to half points.
Result<Json> font_size(Session& session, const Json& params);
// The next size step above (or below) the active cell's; answers {"size"}.
Result<Json> step_font(Session& session, const Json& params, bool up);
// The next step from a size: 8, 9, 10, 11, 12, 14, … 72, 96, then 409.
float next_font_step(float size, bool up);
// Answers {"on"}: the requested underline is switched on unless the active
// cell already has it.
Result<Json> underline(Session& session, const Json& params);
Result<Json> double_underline(Session& session, const Json& params);

// ---- alignment ----
// Toggles back to General when the active cell already has `value`.
Result<Json> halign(Session& session, const Json& params, HAlign value);
Result<Json> valign(Session& session, const Json& params, VAlign value);
Result<Json> indent(Session& session, const Json& params, int step);
Result<Json> orientation(Session& session, const Json& params);

// ---- Format Cells ----
// Without `style` it asks for the dialog; with it, the partial format in
// JSON is merged into every target's format.
Result<Json> format_cells(Session& session, const Json& params);

// ---- number formats ----
inline constexpr std::string_view kCommaCode = "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
inline constexpr std::string_view kAccountingCode =
    "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";

Result<Json> set_fmt(Session& session, const Json& params, std::string_view code);
Result<Json> number_format(Session& session, const Json& params);
// The code of a named format ("Number", "Short Date", …); other text is
// returned as the code itself.
std::string format_code_for(std::string_view name);
Result<Json> accounting(Session& session, const Json& params);
Result<Json> decimals(Session& session, const Json& params, int delta);
// One decimal place more (delta > 0) or fewer in every section of a code.
std::string adjust_decimals(std::string_view code, const quarn_core::Value& value, int delta);

}  // namespace quarn_engine::cmd::format
