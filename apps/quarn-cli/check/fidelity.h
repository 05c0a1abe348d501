#pragma once
// The round trip: a workbook written as XLSX in memory, the written package
// validated, read back and compared with what was written, category by
// category. Difference texts put the before form and the after form on
// either side of " → ".
//
//   check::RoundTrip rt = fidelity::round_trip(recalculated, source_bytes, settings);

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/features/cond_format.h"
#include "model/workbook.h"
#include "quarn-cli/check/records.h"

namespace quarn_cli::check::fidelity {

using quarn_model::workbook::Workbook;

// The name the written package goes by: it picks the XLSX writer and is the
// display name of the read-back. A source with macros or a template is
// written in its own flavour (round_trip_name), so what only that flavour
// holds is not counted as lost.
inline constexpr std::string_view kRoundTripName = "roundtrip.xlsx";
// "roundtrip." and the extension of the source package's flavour (xlsx,
// xlsm, xltx or xltm, from its workbook part's content type); the plain
// name for anything else.
std::string round_trip_name(std::string_view source_bytes);

// The short text of a value: (blank), 3, "text" (JSON-quoted), TRUE, #N/A,
// an array by its first element's display text.
std::string value_show(const Value& value);

// "{label}: lost {text}" for each text only in before, then "{label}:
// gained {text}" for each only in after, each group ascending.
void diff_sets(Diffs& diffs, std::string_view label, const std::set<std::string>& before,
               const std::set<std::string>& after);
// "{label}: {before} → {after}" when the counts differ.
void diff_count(Diffs& diffs, std::string_view label, std::uint64_t before, std::uint64_t after);
// The compared forms of a sheet's conditional formats, by priority (stable).
std::vector<std::string> cond_format_list(const std::vector<quarn_model::features::CondFormat>& formats);

// The thirteen categories sheets … pivots, in report order.
std::vector<Category> diff_workbooks(const Workbook& before, const Workbook& after, std::uint64_t limit);

// Writes, validates, reads back and compares; never fails (a failure is the
// result's error).
RoundTrip round_trip(const Workbook& workbook, std::string_view source_bytes, const Settings& settings);

}  // namespace quarn_cli::check::fidelity
