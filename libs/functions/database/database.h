#pragma once
// Database functions: a range read as a table of records (field names in its
// first row), a criteria range that selects records, and the folds DSUM to
// DVARP over one field of the selected records.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::database {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// The records a call selects and the column it folds.
struct Selection {
  std::optional<std::size_t> field;  // zero-based database column
  std::vector<std::size_t> records;  // rows of the database (1 and up), ascending
  util::ArrayView database;
};

// The column whose header names `name` (both trimmed): text and logical
// headers (as TRUE or FALSE) equal without regard to case, number headers
// whose General text is the name.
std::optional<std::size_t> find_column(const Array& database, std::string_view name);
// Reads the three arguments and selects the records; a database of its
// header row alone and a field of several cells are #VALUE!.
std::expected<Selection, CellError> select(std::span<const Arg> args, CallContext& ctx);
// The Number values of the field column over the selected records, in
// record order; #VALUE! without a field.
std::expected<std::vector<double>, CellError> field_numbers(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::database
