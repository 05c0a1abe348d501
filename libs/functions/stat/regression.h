#pragma once
// Least-squares regression: the handlers behind LINEST, LOGEST, TREND,
// GROWTH, FORECAST, STEYX and the covariances. Each receives the row's whole
// argument list and returns a number, an array or an error; the table
// finishes the outcome.

#include <span>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::stat::regression {

// LINEST (exponential false) and LOGEST (true).
util::Outcome linest_impl(std::span<const Arg> args, bool exponential);
// TREND (exponential false) and GROWTH (true).
util::Outcome trend_impl(std::span<const Arg> args, bool exponential);
// FORECAST and FORECAST.LINEAR.
util::Outcome forecast(std::span<const Arg> args);
util::Outcome steyx(std::span<const Arg> args);
// COVARIANCE.P and COVAR (sample false), COVARIANCE.S (sample true).
util::Outcome covariance(std::span<const Arg> args, bool sample);

}  // namespace quarn_functions::stat::regression
