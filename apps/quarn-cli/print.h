#pragma once
// Printing ranges on the console (`cat`, `run --print`) and the console text
// of command results: an aligned text table or CSV laid out from what
// `sheet.read` returns, never from the workbook directly.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/session_fwd.h"
#include "quarn-cli/cli.h"

namespace quarn_cli {

// Columns of the text table are at most this many terminal cells wide (a
// wide character takes two).
inline constexpr std::size_t kMaxColumnWidth = 60;
// Cells one print walks at most, empty ones included: a range is read in
// bands, each cell of it several times, however few the file stores.
inline constexpr std::uint64_t kMaxPrintCells = 50'000'000;

// The console text of any JSON result value: null is empty, booleans are
// TRUE/FALSE, numbers go through number_text, lists of rows become
// tab-separated lines, {"error": "#N/A"} is its error text, other objects
// their compact JSON.
std::string value_text(const nlohmann::json& value);
// Whole numbers below 1e15 as integers; exponent form ("1e+15", "1.5e-7")
// from 1e15 up and below 1e-5; else the shortest plain decimal.
std::string number_text(double number);
// One CSV field: quoted (with doubled quotes) when it holds the separator, a
// quote, a line feed or a carriage return.
std::string csv_field(std::string_view text, char32_t separator);

// The lines of the text table from the two reads of a range: `raw` (values)
// decides right alignment of numbers, `shown` (display texts) the content.
std::vector<std::string> table_lines(const nlohmann::json& raw, const nlohmann::json& shown, bool formulas);
// The CSV lines of the shown read.
std::vector<std::string> csv_lines(const nlohmann::json& shown);

// Reads the range (the used range without one) of the sheet (the active
// one without one) and lays it out; nothing is written.
std::expected<std::vector<std::string>, std::string> range_lines(quarn_engine::Session& session,
                                                                 const std::optional<std::string>& range,
                                                                 const std::optional<std::string>& sheet,
                                                                 bool formulas, bool csv);
// range_lines written to standard output.
Outcome print_range(quarn_engine::Session& session, const std::optional<std::string>& range,
                    const std::optional<std::string>& sheet, bool formulas, bool csv);

}  // namespace quarn_cli
