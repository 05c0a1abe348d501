#include "functions/stat/regression.h"

// Placeholders until the regression functions are written: every row answers
// #CALC! so that the table links and nothing pretends to a result.

namespace quarn_functions::stat::regression {

namespace {
util::Outcome pending() { return std::unexpected(CellError::Calc); }
}  // namespace

util::Outcome linest_impl(std::span<const Arg>, bool) { return pending(); }
util::Outcome trend_impl(std::span<const Arg>, bool) { return pending(); }
util::Outcome forecast(std::span<const Arg>) { return pending(); }
util::Outcome steyx(std::span<const Arg>) { return pending(); }
util::Outcome covariance(std::span<const Arg>, bool) { return pending(); }

}  // namespace quarn_functions::stat::regression
