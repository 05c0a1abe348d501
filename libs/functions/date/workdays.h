#pragma once
// Working days: counting them between two dates and stepping a date by
// them, with a weekend of chosen weekdays and a list of holidays.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::date {

// One flag per weekday index (0 Sunday ... 6 Saturday); set = not worked.
using WeekendMask = std::array<bool, 7>;
inline constexpr WeekendMask kSaturdaySunday = {true, false, false, false, false, false, true};

// The weekend argument, or the Saturday-Sunday default when `arg` is null or
// left out between commas: a seven-character "0"/"1" text from Monday to
// Sunday, or a weekend code (1..7, 11..17).
std::expected<WeekendMask, CellError> weekend_mask(const Arg* arg);
// The distinct whole serials of the holidays value, ascending (empty for a
// null value); Empty elements are skipped.
std::expected<std::vector<int64_t>, CellError> holidays(const Value* v, DateSystem ds);

// The signed count of working days from argument 0 to argument 1, both
// ends included.
std::expected<double, CellError> networkdays_core(std::span<const Arg> args, CallContext& ctx, const WeekendMask& mask,
                                                  const Value* holiday_list);
// Argument 0 moved by argument 1 working days.
std::expected<double, CellError> workday_core(std::span<const Arg> args, CallContext& ctx, const WeekendMask& mask,
                                              const Value* holiday_list);

Value h_networkdays(std::span<const Arg> args, CallContext& ctx);
Value h_networkdays_intl(std::span<const Arg> args, CallContext& ctx);
Value h_workday(std::span<const Arg> args, CallContext& ctx);
Value h_workday_intl(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::date
