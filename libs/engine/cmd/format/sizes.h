#pragma once
// Row heights, column widths and hiding of whole rows and columns, and
// column autofit. Sizes are pixels at 100% zoom; a point is 4/3 pixel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/text_width.h"
#include "engine/command.h"
#include "model/line_size.h"

namespace quarn_engine::cmd::format::sizes {

// The approximate text width autofit measures with where no host measurer
// is installed.
using quarn_engine::text_width::approx_text_width;

// What General shows for a whole number of at most ten digits, its digits
// written into `scratch`; none for any other number.
std::optional<std::string_view> general_whole_number(double x, std::string& scratch);

// A span of whole rows or columns, first <= last, zero-based.
using Span = std::pair<std::uint32_t, std::uint32_t>;
struct LineTargets {
  std::size_t sheet = 0;
  std::vector<Span> spans;  // in the order given, repeats kept
};

// `rows` (or `cols`) as "2:5,7", optionally after one sheet prefix; without
// it the selection's lines, which must be on the target sheet.
Result<LineTargets> line_targets(Session& session, const Json& params, bool rows);

Result<Json> row_height(Session& session, const Json& params);
Result<Json> col_width(Session& session, const Json& params);
Result<Json> default_width(Session& session, const Json& params);
Result<Json> hide(Session& session, const Json& params, bool rows, bool hidden);
Result<Json> autofit_rows(Session& session, const Json& params);
Result<Json> autofit_cols(Session& session, const Json& params);

// A width in characters as pixels: 7 a character and 5 of padding.
using quarn_model::line_size::chars_to_pixels;

}  // namespace quarn_engine::cmd::format::sizes
