#pragma once
// Commands on sheet tabs: inserting, deleting, renaming, moving and copying
// sheets (defined-name scopes, references and kept selections following),
// colouring, hiding and unhiding tabs, and changing the active sheet.
//
// Deleting and renaming a sheet rewrite cell formulas, defined names,
// chart references, Python code, the formulas of conditional formats and
// validations, and sparkline and pivot-table sources through the formula
// language's sheet mappings (adjust::delete_sheet, adjust::rename_sheet); a
// reference to a deleted sheet becomes #REF!.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/command.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::sheet::tabs {

inline constexpr std::string_view kStructureProtected = "The workbook is protected and cannot be changed.";
inline constexpr std::string_view kLastVisible = "A workbook must contain at least one visible worksheet.";

// The name a command gives a sheet, trimmed, or the message of the first
// rule it breaks: the workbook's naming rules, and no character a workbook
// file cannot store (the XML 1.0 exclusions: control characters other than
// tab, line feed and carriage return, U+FFFE, U+FFFF and broken UTF-8,
// which a saved sheet would lose). The sheet at `except` (a rename) does
// not count as holding the name.
std::expected<std::string, std::string> new_sheet_name(const quarn_model::workbook::Workbook& workbook,
                                                       std::string_view given,
                                                       std::optional<std::size_t> except = std::nullopt);

// home.insertSheet: {name?, before?: index} → {"index", "name"}.
Result<Json> insert_sheet(Session& session, const Json& params);
// home.deleteSheet: {sheet?} → null.
Result<Json> delete_sheet(Session& session, const Json& params);
// sheet.rename: {sheet?, name} → null; the name is trimmed first.
Result<Json> rename_sheet(Session& session, const Json& params);
// sheet.move: {sheet?, to: index, copy?: bool} → null.
Result<Json> move_sheet(Session& session, const Json& params);
// sheet.tabColor: {sheet?, color} → null; "none", "auto" or no colour removes it.
Result<Json> tab_color(Session& session, const Json& params);
// sheet.hide: {sheet?} → null.
Result<Json> hide_sheet(Session& session, const Json& params);
// sheet.unhide: {sheet} → null; without `sheet` the hidden sheets are
// offered to the user interface.
Result<Json> unhide_sheet(Session& session, const Json& params);

// `sheet.activate`: {sheet: index | name} (the active sheet when absent).
// Makes the sheet active in place, hidden or not, keeping the selection of
// the sheet left and restoring the one kept for the sheet entered; answers
// {"sheet": index, "name": name}.
Result<Json> activate(Session& session, const Json& params);
// The nearest visible sheet after (+1) or before (-1) the active one
// becomes active; at either end nothing changes. → null.
Result<Json> step_sheet(Session& session, int step);
Result<Json> next_sheet(Session& session, const Json& params);
Result<Json> previous_sheet(Session& session, const Json& params);

// A pivot chart's link to its PivotTable: the sheet name quoted as in
// formulas, "!" and the PivotTable's name; and the link read back.
std::string chart_link(std::string_view sheet, std::string_view pivot);
std::optional<std::pair<std::string, std::string>> parse_chart_link(std::string_view link);

}  // namespace quarn_engine::cmd::sheet::tabs
