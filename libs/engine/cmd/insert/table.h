#pragma once
// The table commands: making a block a table (a unique name, unique header
// texts, a header row inserted when the data has none), its style
// options and totals row, its style, name and conversion back to cells,
// its resize, and the lookups they share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::insert {

using quarn_core::RangeRef;

// The block a table or chart command works on: the first area of `range`,
// else the selection's last area, a single cell growing to its current
// region.
Result<RangeRef> block(Session& session, const Json& params);
// The (sheet, table) a table command means: `table` by name in the whole
// workbook, else the table under the active cell.
Result<std::pair<std::size_t, std::size_t>> find_table(Session& session, const Json& params);
// A copy of the parameters with one key set (an object holding only that
// key when they are not an object).
Json with(const Json& params, std::string_view key, Json value);
// 1 to 255 characters, a letter, "_" or "\" first, then letters, digits,
// "." and "_", and neither an A1 nor an R1C1 reference.
bool valid_table_name(std::string_view name);
// Column names unique within one table: ASCII case ignored, each base
// counting its own suffixes from 2 ("Column2", "Column22").
class UniqueNames {
 public:
  std::string take(const std::string& base);

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, std::uint64_t> next_;
};
// Rewrites the totals row of table `index` from its column definitions
// (nothing while the row is off).
void write_totals(quarn_model::sheet::Sheet& sheet, std::size_t index);

// insert.table: {range?, header?, style?, name?} → {table, range}.
Result<Json> insert_table(Session& session, const Json& params);
// home.formatAsTable: restyles the table around the selection, else makes one.
Result<Json> format_as_table(Session& session, const Json& params);

// The style options, each {table?, on?} (absent `on` flips) → null.
Result<Json> total_row(Session& session, const Json& params);
Result<Json> banded_rows(Session& session, const Json& params);
Result<Json> banded_columns(Session& session, const Json& params);
Result<Json> header_row(Session& session, const Json& params);
Result<Json> first_column(Session& session, const Json& params);
Result<Json> last_column(Session& session, const Json& params);
// table.totalFunction: {table?, column, function} → null.
Result<Json> total_function(Session& session, const Json& params);

// table.style: {table?, style} → null.
Result<Json> table_style(Session& session, const Json& params);
// table.rename: {table?, name} → null; every cell formula follows.
Result<Json> table_rename(Session& session, const Json& params);
// table.convertToRange: {table?} → null; the cells keep the table's look.
Result<Json> table_convert(Session& session, const Json& params);
// table.resize: {table?, range} → null; columns rebuilt from the header cells.
Result<Json> table_resize(Session& session, const Json& params);
// table.removeDuplicates: data.removeDuplicates with the same parameters.
Result<Json> table_remove_duplicates(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert
