#pragma once
// Distances between two dates: DATEDIF, DAYS, DAYS360 and YEARFRAC.

#include <cstdint>
#include <span>

#include "functions/registry.h"

namespace quarn_functions::date {

// Whether 29 February of a leap year from `first_year` to `last_year` falls
// within lo..hi (both included).
bool feb29_between(DateSystem ds, int64_t lo, int64_t hi, int64_t first_year, int64_t last_year);

Value h_datedif(std::span<const Arg> args, CallContext& ctx);
Value h_days(std::span<const Arg> args, CallContext& ctx);
Value h_days360(std::span<const Arg> args, CallContext& ctx);
Value h_yearfrac(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::date
