#pragma once
// The ready-made sample workbooks that `file.new` with a `sample` name and
// the command line's `--sample` start from: "budget", "sales" and "grades".
// A sample is built on demand by running ordinary commands in a private
// scratch session, never read from a file.

#include <optional>
#include <string_view>

#include "model/workbook.h"

namespace quarn_engine::sample {

// The finished sample workbook, or none for a name that is not a sample
// (names match exactly) or when one of its steps failed.
std::optional<quarn_model::workbook::Workbook> build(std::string_view name);

// The document title of a sample; "Sample" for any other name.
std::string_view title(std::string_view name);

}  // namespace quarn_engine::sample
