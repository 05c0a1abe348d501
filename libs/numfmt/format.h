#pragma once
// The formatting entry points: a cell value under a parsed format, and the
// engine of the TEXT worksheet function.

#include <expected>
#include <string>
#include <string_view>

#include "core/value.h"
#include "numfmt/number_format.h"

namespace quarn_numfmt {

using quarn_core::CellError;
using quarn_core::Value;

// Never fails: what cannot be shown becomes "########", non-finite numbers "#NUM!".
Formatted format_value(const Value& value, const NumberFormat& format, DateSystem ds);
// The text a formatting result shows where it has no width to fill: the
// repeat fill becomes one space.
std::string shown_text(Formatted formatted);
// #VALUE! for a format text over 255 characters, for dates and times that
// cannot be shown and for nested arrays; #NUM! for non-finite numbers; an
// error value passes through.
std::expected<std::string, CellError> text_function(const Value& value, std::string_view format_text, DateSystem ds);

}  // namespace quarn_numfmt
