/*
 * Counts working days between two serials and steps a serial by a number of them, jumping whole
 * weeks by arithmetic and testing only the leftover days one by one. The handlers settle the
 * weekend mask first, the plain pair with Saturday and Sunday and the _intl pair from argument 2,
 * then pass it with the holiday value to networkdays_core or workday_core. Both cores rely on the
 * sorted, distinct list that holidays returns and correct for it through holidays_within. Failures
 * travel as CellError values until util::finish turns them into the result.
 */
#include "functions/date/workdays.h"

#include <algorithm>
#include <cmath>

#include "functions/date/date.h"
#include "functions/util.h"

namespace quarn_functions::date {

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;

// Largest move accepted in either direction. It is checked before the step count is cast to an
// integer.
constexpr int64_t kMaxWorkdaySteps = 10'000'000;

// Weekend codes 1..7 (two days) and 11..17 (one day), as weekday indexes.
std::expected<WeekendMask, CellError> code_mask(int64_t code) {
  WeekendMask m{};
  if (code >= 1 && code <= 7) {
    // 1 is Saturday and Sunday, 2 Sunday and Monday, ... 7 Friday and Saturday.
    m[static_cast<std::size_t>((code + 5) % 7)] = true;
    // Code 1 gives (1+5)%7 = 6 and (1+6)%7 = 0, Saturday and Sunday; code 7 gives 5 and 6.
    m[static_cast<std::size_t>((code + 6) % 7)] = true;
    return m;
  }
  if (code >= 11 && code <= 17) {
    m[static_cast<std::size_t>(code - 11)] = true;  // 11 Sunday ... 17 Saturday
    return m;
  }
  // Zero, negative codes, 8 to 10 and everything above 17 end here.
  return Err(CellError::Num);
}

int working_days_per_week(const WeekendMask& m) {
  return static_cast<int>(std::count(m.begin(), m.end(), false));
}

bool working(int64_t serial, DateSystem ds, const WeekendMask& m) {
  return !m[static_cast<std::size_t>(weekday_index(serial, ds))];
}

// Holidays in lo..hi that fall on working weekdays.
int64_t holidays_within(const std::vector<int64_t>& hs, int64_t lo, int64_t hi, DateSystem ds,
                        const WeekendMask& m) {
  int64_t n = 0;
  // The binary search needs hs ascending. When lo is above hi the first candidate already exceeds
  // hi, so the result is 0.
  for (auto it = std::lower_bound(hs.begin(), hs.end(), lo); it != hs.end() && *it <= hi; ++it)
    if (working(*it, ds, m)) ++n;
  return n;
}

}  // namespace

std::expected<WeekendMask, CellError> weekend_mask(const Arg* arg) {
  if (arg == nullptr) return kSaturdaySunday;
  Value v = arg->value.scalar();
  // A blank read through a reference does not count as left out; it goes on to the numeric
  // conversion below.
  if (v.is_empty() && !arg->from_ref) return kSaturdaySunday;
  if (v.is_text()) {
    const std::string_view t = v.as_text();
    if (t.size() != 7) return Err(CellError::Value);
    WeekendMask m{};
    for (std::size_t i = 0; i < 7; ++i) {
      if (t[i] != '0' && t[i] != '1') return Err(CellError::Value);
      // Character 0 (Monday) lands on index 1 and character 6 (Sunday) wraps to index 0. An
      // all-"1" text passes here: the count then comes to 0, while workday_core rejects it.
      m[(i + 1) % 7] = t[i] == '1';  // the text starts on Monday
    }
    return m;
  }
  if (v.is_error()) return Err(v.as_error());
  const util::Num n = util::value_num(v);
  if (!n) return Err(n.error());
  if (!std::isfinite(*n) || std::fabs(*n) > util::kTwo53) return Err(CellError::Num);
  return code_mask(static_cast<int64_t>(std::trunc(*n)));
}

std::expected<std::vector<int64_t>, CellError> holidays(const Value* v, DateSystem ds) {
  std::vector<int64_t> out;
  if (v == nullptr) return out;
  const util::ArrayView a(*v);
  out.reserve(a.data().size());
  for (const Value& e : a.data()) {
    if (e.is_empty()) continue;
    if (e.is_number()) {  // the common case, read without copying the value
      const double x = e.as_number();
      // Written as a negated test so that NaN fails it too.
      if (!(x >= 0 && x < kSerialLimit)) return Err(CellError::Num);
      out.push_back(static_cast<int64_t>(std::floor(x)));
      continue;
    }
    const auto s = serial_of(e, ds);
    if (!s) return Err(s.error());
    out.push_back(static_cast<int64_t>(std::floor(*s)));
  }
  // Holiday ranges are usually written in order; sorting is then skipped.
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  // A date listed twice must be subtracted only once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<double, CellError> networkdays_core(Args args, CallContext& ctx, const WeekendMask& mask,
                                                  const Value* holiday_list) {
  const DateSystem ds = ctx.date_system();
  const auto a = serial_arg(args, 0, ds);
  if (!a) return Err(a.error());
  const auto b = serial_arg(args, 1, ds);
  if (!b) return Err(b.error());
  const auto hs = holidays(holiday_list, ds);
  if (!hs) return Err(hs.error());
  const auto s = static_cast<int64_t>(std::floor(*a));
  const auto e = static_cast<int64_t>(std::floor(*b));
  const int64_t lo = std::min(s, e);
  const int64_t hi = std::max(s, e);
  const int64_t n = hi - lo + 1;
  // Seven days in a row hold each weekday once, wherever they start. For 10 days with a two-day
  // weekend this gives 5, and the loop tests the last 3 days.
  int64_t count = (n / 7) * working_days_per_week(mask);
  for (int64_t d = lo + 7 * (n / 7); d <= hi; ++d)
    if (working(d, ds, mask)) ++count;
  // Only holidays on working weekdays are taken off, since the others were never counted.
  count -= holidays_within(*hs, lo, hi, ds, mask);
  return static_cast<double>(s <= e ? count : -count);
}

std::expected<double, CellError> workday_core(Args args, CallContext& ctx, const WeekendMask& mask,
                                              const Value* holiday_list) {
  const DateSystem ds = ctx.date_system();
  const auto a = serial_arg(args, 0, ds);
  if (!a) return Err(a.error());
  const util::Num days = util::num(args, 1);
  if (!days) return Err(days.error());
  const double t = std::trunc(*days);
  if (!(std::fabs(t) <= static_cast<double>(kMaxWorkdaySteps))) return Err(CellError::Num);
  const auto hs = holidays(holiday_list, ds);
  if (!hs) return Err(hs.error());
  const int per_week = working_days_per_week(mask);
  // Without a working weekday the division below would be by zero and the walk would never end.
  if (per_week == 0) return Err(CellError::Value);
  const auto s = static_cast<int64_t>(std::floor(*a));
  const auto n = static_cast<int64_t>(t);
  // Zero days return the start itself, even on a weekend or holiday.
  if (n == 0) return static_cast<double>(s);

  const int64_t dir = n > 0 ? 1 : -1;
  int64_t left = n > 0 ? n : -n;
  int64_t c = s;
  while (left >= 1) {
    // Every run of seven days holds per_week working days: jump them whole.
    const int64_t k = (left - 1) / per_week;
    // Using left - 1 keeps at least one day for the walk, so a pass ends on a working weekday.
    // From a Friday with left = 6 and five days a week, k is 1: jump to the next Friday, then walk
    // to Monday.
    int64_t m = c + 7 * k * dir;
    left -= per_week * k;
    while (left > 0) {
      m += dir;
      if (working(m, ds, mask)) --left;
    }
    // Holidays passed on the way are made up in the next pass.
    left = dir > 0 ? holidays_within(*hs, c + 1, m, ds, mask) : holidays_within(*hs, m, c - 1, ds, mask);
    // The next pass counts holidays strictly beyond this day, so none is made up twice.
    c = m;
    if (c < 0 || static_cast<double>(c) >= kSerialLimit) return Err(CellError::Num);
  }
  return static_cast<double>(c);
}

Value h_networkdays(Args args, CallContext& ctx) {
  return util::finish(networkdays_core(args, ctx, kSaturdaySunday, args.size() >= 3 ? &args[2].value : nullptr));
}

Value h_workday(Args args, CallContext& ctx) {
  return util::finish(workday_core(args, ctx, kSaturdaySunday, args.size() >= 3 ? &args[2].value : nullptr));
}

Value h_networkdays_intl(Args args, CallContext& ctx) {
  const auto mask = weekend_mask(args.size() >= 3 ? &args[2] : nullptr);
  if (!mask) return util::finish(mask.error());
  return util::finish(networkdays_core(args, ctx, *mask, args.size() >= 4 ? &args[3].value : nullptr));
}

Value h_workday_intl(Args args, CallContext& ctx) {
  const auto mask = weekend_mask(args.size() >= 3 ? &args[2] : nullptr);
  if (!mask) return util::finish(mask.error());
  return util::finish(workday_core(args, ctx, *mask, args.size() >= 4 ? &args[3].value : nullptr));
}

}  // namespace quarn_functions::date
