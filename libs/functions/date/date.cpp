/*
 * Computes date and time functions on serial numbers, whose whole part counts days and whose
 * fraction is the time of day. Handlers take date arguments through serial_arg, floor them where
 * only the day matters, and let the core calendar translate between serials and year, month and
 * day. The date system comes from the CallContext and accompanies each serial, since the two
 * systems number days differently. Failures travel as CellError values to util::finish. specs
 * binds the handlers, including those declared in other headers, to their names and argument
 * limits.
 */
#include "functions/date/date.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/date.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "functions/date/differences.h"
#include "functions/date/workdays.h"
#include "functions/util.h"

namespace quarn_functions::date {

namespace cdate = quarn_core::date;
namespace parse = quarn_core::parse;
namespace unicode = quarn_core::unicode;

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using util::Num;

// --- Readers -------------------------------------------------------------------

std::expected<double, CellError> serial_arg(Args args, std::size_t i, DateSystem ds) {
  if (i >= args.size()) return Err(CellError::Value);
  return serial_of(args[i].value, ds);
}

std::expected<double, CellError> serial_of(const Value& value, DateSystem ds) {
  Value v = value.scalar();
  while (v.is_array()) v = v.scalar();
  double x = 0;
  if (v.is_text()) {
    // The date system goes into the parser because one written date has two serials: 1 January
    // 2000 is 36526 in the 1900 system and 35064 in the 1904 system.
    const std::optional<parse::Numeric> n = parse::parse_numeric(unicode::trim(v.as_text()), ds);
    if (!n) return Err(CellError::Value);
    x = n->number;
  } else {
    const Num n = util::value_num(v);
    if (!n) return Err(n.error());
    x = *n;
  }
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  // Callers rely on this bound when they floor the result and cast it to int64_t without a further
  // check.
  if (!(x >= 0 && x < kSerialLimit)) return Err(CellError::Num);
  return x;
}

std::expected<ParsedText, CellError> parsed_text(Args args, CallContext& ctx) {
  if (args.empty()) return Err(CellError::Value);
  const Value v = args[0].value.scalar();
  if (v.is_error()) return Err(v.as_error());
  if (!v.is_text()) return Err(CellError::Value);
  const parse::Parsed p = parse::parse_input(v.as_text(), ctx.date_system());
  if (!p.value.is_number() || !p.format) return Err(CellError::Value);
  const std::string_view f = *p.format;
  // A format with none of these letters, such as 0.00, shows no day, hour or year, so the number
  // is refused although the text parsed.
  if (f.find_first_of("dhy") == std::string_view::npos) return Err(CellError::Value);
  return ParsedText{p.value.as_number(), f};
}

// Adds an offset that puts each epoch on its weekday, then takes the remainder: serial 1 in the
// 1900 system gives 7 % 7 = 0, serial 0 in the 1904 system gives 5 % 7 = 5.
int weekday_index(int64_t serial, DateSystem ds) {
  const int64_t s = ds == DateSystem::D1904 ? 1 : 0;
  int64_t w = (serial + 6 - s) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

namespace {

// A whole-number argument that is truncated after the size check.
std::expected<int64_t, CellError> truncated(const Num& n) {
  if (!n) return Err(n.error());
  // The bound must come before the cast, because converting NaN or a double outside the int64_t
  // range is undefined behaviour. Truncation goes towards zero, so -1.5 becomes -1.
  if (!std::isfinite(*n) || std::fabs(*n) > util::kTwo53) return Err(CellError::Num);
  return static_cast<int64_t>(std::trunc(*n));
}

// The floored date argument and its calendar fields.
struct Day {
  int64_t serial;
  cdate::DateTime dt;
};
std::expected<Day, CellError> day_arg(Args args, std::size_t i, DateSystem ds) {
  const auto x = serial_arg(args, i, ds);
  if (!x) return Err(x.error());
  const double d = std::floor(*x);
  const std::optional<cdate::DateTime> dt = cdate::datetime_from_serial(ds, d);
  if (!dt) return Err(CellError::Num);
  return Day{static_cast<int64_t>(d), *dt};
}

// --- Building dates and times ------------------------------------------------------

Value h_date(Args args, CallContext& ctx) {
  int64_t part[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto p = truncated(util::num(args, i));
    if (!p) return util::finish(p.error());
    part[i] = *p;
  }
  const auto [year, month, day] = part;
  // Month and day may be zero, negative or past their calendar range; only their size is capped
  // here, and serial_from_ymd decides what such values mean. Month 14 passes, month 1,000,001 is
  // #NUM!.
  if (year < 0 || year > 9999 || std::llabs(month) > 1'000'000 || std::llabs(day) > 100'000'000)
    return util::finish(CellError::Num);
  const std::optional<double> s = cdate::serial_from_ymd(ctx.date_system(), year, month, day);
  if (!s) return util::finish(CellError::Num);
  return util::finish(*s);
}

// Truncates each part, adds them up in seconds and keeps what is left after whole days. TIME(25,
// 0, 0) is 90,000 seconds, of which fmod leaves 3,600, so the result is 1/24.
Value h_time(Args args, CallContext&) {
  double part[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const Num p = util::num(args, i);
    if (!p) return util::finish(p.error());
    part[i] = std::trunc(*p);
  }
  // Only the upper side is limited per part. A negative part may be balanced by the others, as in
  // TIME(1, -30, 0) with 3600 - 1800 = 1800 seconds; the sum is tested afterwards.
  for (double p : part)
    if (!std::isfinite(p) || p > 32'767) return util::finish(CellError::Num);
  const double t = part[0] * 3600 + part[1] * 60 + part[2];
  if (t < 0) return util::finish(CellError::Num);
  return util::finish(std::fmod(t, 86'400.0) / 86'400.0);
}

// --- Taking dates and times apart -----------------------------------------------------

enum class Field { Year, Month, Day };

template <Field F>
Value h_ymd(Args args, CallContext& ctx) {
  const auto d = day_arg(args, 0, ctx.date_system());
  if (!d) return util::finish(d.error());
  switch (F) {
    case Field::Year:
      return util::finish(static_cast<double>(d->dt.year));
    case Field::Month:
      return util::finish(static_cast<double>(d->dt.month));
    case Field::Day:
      return util::finish(static_cast<double>(d->dt.day));
  }
  return util::finish(CellError::Value);
}

enum class Clock { Hour, Minute, Second };

// Rounds the time to whole seconds before splitting it, so that hour, minute and second agree. For
// 0.0416666 the product is about 3599.99, which rounds to 3600 and reads as 1:00:00.
template <Clock F>
Value h_clock(Args args, CallContext& ctx) {
  const auto x = serial_arg(args, 0, ctx.date_system());
  if (!x) return util::finish(x.error());
  // std::round takes halves away from zero; a time that rounds up to the
  // next midnight is midnight.
  auto secs = static_cast<int64_t>(std::round((*x - std::floor(*x)) * 86'400.0));
  // 0.999999 of a day rounds to 86,400 seconds, which would otherwise read as hour 24.
  if (secs > 86'399) secs = 0;
  switch (F) {
    case Clock::Hour:
      return util::finish(static_cast<double>(secs / 3600));
    case Clock::Minute:
      return util::finish(static_cast<double>((secs / 60) % 60));
    case Clock::Second:
      return util::finish(static_cast<double>(secs % 60));
  }
  return util::finish(CellError::Value);
}

// now_serial is taken as a 1900-system serial. The 1904 system numbers the same day 1462 lower,
// hence the shift.
double now_in(CallContext& ctx) {
  const double now = ctx.now_serial();
  return ctx.date_system() == DateSystem::D1904 ? now - 1462 : now;
}

Value h_now(Args, CallContext& ctx) { return util::finish(now_in(ctx)); }

Value h_today(Args, CallContext& ctx) { return util::finish(std::floor(now_in(ctx))); }

// --- Weekdays and weeks ---------------------------------------------------------------

Value h_weekday(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto x = serial_arg(args, 0, ds);
  if (!x) return util::finish(x.error());
  const auto type = truncated(util::opt_num(args, 1, 1));
  if (!type) return util::finish(type.error());
  const int w = weekday_index(static_cast<int64_t>(std::floor(*x)), ds);
  switch (*type) {
    case 1:
    case 17:
      return util::finish(static_cast<double>(w + 1));
    case 2:
    case 11:
      // Adding 6 modulo 7 turns the Sunday-based index into a Monday-based one: Sunday 0 becomes 6
      // and is reported as 7, Monday 1 becomes 0 and is reported as 1.
      return util::finish(static_cast<double>((w + 6) % 7 + 1));
    case 3:
      return util::finish(static_cast<double>((w + 6) % 7));
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
      // Types 12 to 16 start the week on index type - 10, Tuesday to Saturday. For type 16,
      // Saturday gives (6 - 6 + 7) % 7 + 1 = 1 and Friday gives 7; the added 7 keeps the dividend
      // from going negative.
      return util::finish(static_cast<double>((w - (*type - 10) + 7) % 7 + 1));
    default:
      return util::finish(CellError::Num);
  }
}

// Numbers a week within the year that holds its Thursday, which may differ from the year of d. For
// Monday 30 December 2024, serial 45656 in the 1900 system, t is 45659, 2 January 2025; that year
// starts at 45658, so the result is 1.
Num iso_week(int64_t d, DateSystem ds) {
  const int64_t m = (weekday_index(d, ds) + 6) % 7;
  const int64_t t = d + 3 - m;  // the Thursday of d's week
  double base = 0;
  // The Thursday can fall before the system's first day, so the base is set by hand to 1 January
  // of the preceding 365-day year. In the 1900 system serial 1 gives t = -2, and (-2 + 364) / 7
  // floored plus 1 is 52.
  if (ds == DateSystem::D1900 ? t < 1 : t < 0) {
    base = ds == DateSystem::D1900 ? -364 : -365;
  } else {
    const std::optional<cdate::DateTime> dt = cdate::datetime_from_serial(ds, static_cast<double>(t));
    if (!dt) return Err(CellError::Num);
    const std::optional<double> j = cdate::serial_from_ymd(ds, dt->year, 1, 1);
    if (!j) return Err(CellError::Num);
    base = *j;
  }
  return std::floor((static_cast<double>(t) - base) / 7) + 1;
}

Value h_weeknum(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto x = serial_arg(args, 0, ds);
  if (!x) return util::finish(x.error());
  const auto type = truncated(util::opt_num(args, 1, 1));
  if (!type) return util::finish(type.error());
  const auto d = static_cast<int64_t>(std::floor(*x));
  // Type 21 leaves before the switch, as iso_week counts by Thursdays while the code below counts
  // from the week that holds 1 January.
  if (*type == 21) return util::finish(iso_week(d, ds));
  int first = 0;  // weekday index of the week's first day
  switch (*type) {
    case 1:
    case 17:
      first = 0;
      break;
    case 2:
    case 11:
      first = 1;
      break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
      first = static_cast<int>(*type - 10);
      break;
    default:
      return util::finish(CellError::Num);
  }
  const std::optional<cdate::DateTime> dt = cdate::datetime_from_serial(ds, static_cast<double>(d));
  if (!dt) return util::finish(CellError::Num);
  const std::optional<double> j = cdate::serial_from_ymd(ds, dt->year, 1, 1);
  if (!j) return util::finish(CellError::Num);
  // Days from the start of the week holding 1 January to 1 January itself; that week is number 1
  // even when partial. With Sunday weeks in 2024, o is 1, so 6 January gives (5 + 1) / 7, floored
  // to 0, and week 1, while 7 January gives week 2.
  const int o = (weekday_index(static_cast<int64_t>(*j), ds) - first + 7) % 7;
  return util::finish(std::floor((static_cast<double>(d) - *j + o) / 7) + 1);
}

Value h_isoweeknum(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto x = serial_arg(args, 0, ds);
  if (!x) return util::finish(x.error());
  return util::finish(iso_week(static_cast<int64_t>(std::floor(*x)), ds));
}

// --- Shifting by months ------------------------------------------------------------------

template <bool EndOfMonth>
Value h_month_shift(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto s = day_arg(args, 0, ds);
  if (!s) return util::finish(s.error());
  const auto months = truncated(util::num(args, 1));
  if (!months) return util::finish(months.error());
  // No valid shift is lost: the years 1900 to 9999 span 97,200 months, well under this cap.
  if (std::llabs(*months) > 200'000) return util::finish(CellError::Num);
  // Counts months from year 0 so that one division carries between years. January 2024 plus 1 is
  // 24289, which splits into year 2024 and m0 = 1, February.
  const int64_t n = int64_t{s->dt.year} * 12 + (s->dt.month - 1) + *months;
  int64_t year = n / 12;
  int64_t m0 = n % 12;
  if (m0 < 0) m0 += 12, year -= 1;
  if (year < 1900 || year > 9999) return util::finish(CellError::Num);
  const auto y = static_cast<int32_t>(year);
  const auto month = static_cast<uint32_t>(m0 + 1);
  const uint32_t last = cdate::days_in_month(y, month);
  // EDATE keeps the start day but cuts it to the target month: 31 January 2024 plus 1 month is 29
  // February. EOMONTH ignores the start day.
  const uint32_t day = EndOfMonth ? last : std::min(s->dt.day, last);
  const std::optional<double> r = cdate::serial_from_ymd(ds, y, month, day);
  if (!r) return util::finish(CellError::Num);
  return util::finish(*r);
}

// --- Reading date and time text ------------------------------------------------------------

Value h_datevalue(Args args, CallContext& ctx) {
  const auto p = parsed_text(args, ctx);
  if (!p) return util::finish(p.error());
  // parsed_text also accepts a bare time by its h, so a text without day or year is turned away
  // here.
  if (p->format.find_first_of("dy") == std::string_view::npos) return util::finish(CellError::Value);
  return util::finish(std::floor(p->number));
}

Value h_timevalue(Args args, CallContext& ctx) {
  const auto p = parsed_text(args, ctx);
  if (!p) return util::finish(p.error());
  return util::finish(p->number - std::floor(p->number));
}

// --- The table ---------------------------------------------------------------------------

FnSpec row(std::string_view name, std::string_view signature, std::string_view description, std::size_t min_args,
           std::size_t max_args, Handler handler, std::vector<uint8_t> kinds = {kLift}, bool is_volatile = false) {
  // The default kinds hold a single kLift; rows with a holidays argument spell out one kind per
  // argument and mark the holidays kWhole.
  return make_spec(name, std::move(kinds), signature, description, min_args, max_args, handler,
                   Category::DateTime, is_volatile);
}

}  // namespace

std::vector<FnSpec> specs() {
  std::vector<FnSpec> t;
  t.reserve(25);
  t.push_back(row("DATE", "DATE(year, month, day)", "Builds a date serial number from a year, month and day.", 3, 3,
                  h_date));
  t.push_back(row("TIME", "TIME(hour, minute, second)",
                  "Builds a time (a fraction of a day) from hours, minutes and seconds.", 3, 3, h_time));
  t.push_back(row("YEAR", "YEAR(serial_number)", "Returns the year of a date.", 1, 1, h_ymd<Field::Year>));
  t.push_back(
      row("MONTH", "MONTH(serial_number)", "Returns the month (1-12) of a date.", 1, 1, h_ymd<Field::Month>));
  t.push_back(row("DAY", "DAY(serial_number)", "Returns the day of the month of a date.", 1, 1, h_ymd<Field::Day>));
  t.push_back(
      row("HOUR", "HOUR(serial_number)", "Returns the hour (0-23) of a time.", 1, 1, h_clock<Clock::Hour>));
  t.push_back(row("MINUTE", "MINUTE(serial_number)", "Returns the minute (0-59) of a time.", 1, 1,
                  h_clock<Clock::Minute>));
  t.push_back(row("SECOND", "SECOND(serial_number)", "Returns the second (0-59) of a time.", 1, 1,
                  h_clock<Clock::Second>));
  // The result depends on the clock and not on arguments, so NOW and TODAY set is_volatile; the
  // kinds have to be written out to reach that last parameter.
  t.push_back(row("NOW", "NOW()", "Returns the current date and time.", 0, 0, h_now, {kLift}, true));
  t.push_back(row("TODAY", "TODAY()", "Returns the current date.", 0, 0, h_today, {kLift}, true));
  t.push_back(row("WEEKDAY", "WEEKDAY(serial_number, [return_type])",
                  "Returns the day of the week of a date as a number.", 1, 2, h_weekday));
  t.push_back(row("WEEKNUM", "WEEKNUM(serial_number, [return_type])",
                  "Returns the week number of a date within its year.", 1, 2, h_weeknum));
  t.push_back(row("ISOWEEKNUM", "ISOWEEKNUM(date)", "Returns the ISO 8601 week number of a date.", 1, 1,
                  h_isoweeknum));
  t.push_back(row("EDATE", "EDATE(start_date, months)", "Returns the date a number of months before or after a date.",
                  2, 2, h_month_shift<false>));
  t.push_back(row("EOMONTH", "EOMONTH(start_date, months)",
                  "Returns the last day of the month a number of months away.", 2, 2, h_month_shift<true>));
  t.push_back(row("DATEDIF", "DATEDIF(start_date, end_date, unit)",
                  "Counts whole years, months or days between two dates. unit: Y, M, D, MD, YM or YD.", 3, 3,
                  h_datedif));
  t.push_back(row("DATEVALUE", "DATEVALUE(date_text)", "Converts a date written as text into a date serial number.",
                  1, 1, h_datevalue));
  t.push_back(row("TIMEVALUE", "TIMEVALUE(time_text)", "Converts a time written as text into a fraction of a day.",
                  1, 1, h_timevalue));
  // DAYS takes the end date first, unlike DATEDIF and DAYS360, and h_days reads its arguments in
  // that order.
  t.push_back(row("DAYS", "DAYS(end_date, start_date)", "Returns the number of days between two dates.", 2, 2,
                  h_days));
  t.push_back(row("DAYS360", "DAYS360(start_date, end_date, [method])",
                  "Counts days between two dates on a 360-day year (US or European method).", 2, 3, h_days360));
  t.push_back(row("NETWORKDAYS", "NETWORKDAYS(start_date, end_date, [holidays])",
                  "Counts working days (Monday to Friday) between two dates, excluding holidays.", 2, 3,
                  h_networkdays, {kLift, kLift, kWhole}));
  t.push_back(row("NETWORKDAYS.INTL", "NETWORKDAYS.INTL(start_date, end_date, [weekend], [holidays])",
                  "Counts working days between two dates with a custom weekend, excluding holidays.", 2, 4,
                  h_networkdays_intl, {kLift, kLift, kLift, kWhole}));
  t.push_back(row("WORKDAY", "WORKDAY(start_date, days, [holidays])",
                  "Returns the date a number of working days before or after a date.", 2, 3, h_workday,
                  {kLift, kLift, kWhole}));
  t.push_back(row("WORKDAY.INTL", "WORKDAY.INTL(start_date, days, [weekend], [holidays])",
                  "Returns the date a number of working days away with a custom weekend.", 2, 4, h_workday_intl,
                  {kLift, kLift, kLift, kWhole}));
  t.push_back(row("YEARFRAC", "YEARFRAC(start_date, end_date, [basis])",
                  "Returns the fraction of a year between two dates under a day-count basis.", 2, 3, h_yearfrac));
  return t;
}

}  // namespace quarn_functions::date
