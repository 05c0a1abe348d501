#pragma once
// The inspect command module's rows of the command table: read-only views
// of the session as JSON (a range of values, one cell in full, selection
// statistics, the undo history, the command list and the workbook summary).
// None of them changes a document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "engine/command.h"

namespace quarn_engine::cmd::inspect {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

// The handlers of the rows.
Result<Json> inspect(Session& session, const Json& params);
Result<Json> read(Session& session, const Json& params);
Result<Json> cell_get(Session& session, const Json& params);
Result<Json> sel_stats(Session& session, const Json& params);
Result<Json> history(Session& session, const Json& params);
Result<Json> list_commands(Session& session, const Json& params);

// Cells `sheet.read` returns at most, and bytes of text.
inline constexpr std::uint64_t kMaxReadCells = 1'000'000;
inline constexpr std::uint64_t kMaxReadTextBytes = 536'870'912;
// A read refused for its size ends in these words around the rows of a part
// and the first such part: "…: read it in parts of at most 200,000 rows, such
// as A1:E200000".
inline constexpr std::string_view kReadInParts = ": read it in parts of at most ";
inline constexpr std::string_view kSuchAs = " rows, such as ";

// What `sheet.read` reads for these parameters, before its bounds: the
// sheet's index and the range, whole rows and columns trimmed to the used
// range; no range when none is given and the sheet uses none. A reader of a
// larger range reads it in parts.
struct ReadTarget {
  std::size_t sheet = 0;
  std::optional<quarn_core::RangeRef> range;
};
Result<ReadTarget> read_target(const Session& session, const Json& params);

// "{range} is {n} cells, more than the {max_cells} {taker} takes: read it
// in parts of at most {rows} rows, such as {first part}".
EngineError too_many_cells(const quarn_core::RangeRef& range, std::uint64_t max_cells, std::string_view taker);

}  // namespace quarn_engine::cmd::inspect
