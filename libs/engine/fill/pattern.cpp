/*
 * Works out how a line of source cells continues and computes the values beyond either end.
 * Detection settles on one variant: formulas, Python code, mixed content or texts without a common
 * pattern give a plain copy, numbers give a trend or month steps, and texts are tried against the
 * lists before their digits. Projection takes that variant and a distance k and computes a new
 * value straight from the stored first or last value, so cells can be produced in any order.
 * Integer overflow or a date out of range falls back to the paired source value.
 */
#include "engine/fill/pattern.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "core/numtext.h"
#include "core/unicode.h"
#include "engine/base/display.h"

namespace quarn_engine::fill {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::CellError;
using quarn_core::date::datetime_from_serial;

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

template <std::size_t N>
std::vector<std::string> names(const std::string_view (&list)[N], bool abbreviated) {
  std::vector<std::string> out;
  for (std::string_view n : list) out.emplace_back(abbreviated ? n.substr(0, 3) : n);
  return out;
}

// True on success, the reverse of the builtins, so a caller can chain calls and give up at the
// first overflow.
bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// k (or -k) as a signed count; none past the 64-bit range.
std::optional<std::int64_t> signed_k(std::uint64_t k, bool forward) {
  if (k > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto v = static_cast<std::int64_t>(k);
  return forward ? v : -v;
}

// A trend that leaves the finite range becomes a #NUM! error, and a negative zero is stored as
// plain 0.
Value number_value(double x) {
  const double r = round_fill(x);
  if (!std::isfinite(r)) return Value::error(CellError::Num);
  return Value::number(r == 0 ? 0.0 : r);
}

// "th", or "st", "nd", "rd" for a last digit 1, 2, 3 outside 11 to 13.
std::string_view ordinal(std::uint64_t n) {
  const auto h = n % 100;
  if (h >= 11 && h <= 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// Whether a suffix is an ordinal ending: "st", "nd", "rd" or "th" in any
// case, not followed by a letter or digit.
bool ordinal_suffix(std::string_view s) {
  if (s.size() < 2) return false;
  const std::string two = uni::ascii_lower(s.substr(0, 2));
  if (two != "st" && two != "nd" && two != "rd" && two != "th") return false;
  if (s.size() == 2) return true;
  // A letter or digit right after the ending makes it part of a word: "1stop" goes on as "2stop",
  // while "1st floor" becomes "2nd floor".
  std::size_t i = 2;
  const char32_t c = uni::decode(s, i);
  return !uni::is_alphabetic(c) && !uni::is_numeric(c);
}

bool has_letter(std::string_view s, bool (*test)(char32_t)) {
  std::size_t i = 0;
  while (i < s.size())
    if (test(uni::decode(s, i))) return true;
  return false;
}

Pattern least_squares(std::span<const double> x) {
  const auto n = static_cast<double>(x.size());
  double sum = 0;
  for (double v : x) sum += v;
  const double mean = sum / n;
  const double mid = (n - 1) / 2;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = static_cast<double>(i) - mid;
    sxy += (x[i] - mean) * d;
    sxx += d * d;
  }
  const double slope = sxx == 0 ? 0 : sxy / sxx;
  return Pattern{Pattern::Linear{mean + (n - 1 - mid) * slope, mean - mid * slope, slope}};
}

// Only ASCII letters match regardless of case, and a duplicated item resolves to its first
// position.
std::optional<std::size_t> find_item(const std::vector<std::string>& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (uni::eq_ignore_ascii_case(list[i], text)) return i;
  return std::nullopt;
}

}  // namespace

std::optional<FillMode> mode_of(std::string_view text) {
  // The index is cast straight to the enum, so kFillModeNames must stay in enumerator order.
  for (std::size_t i = 0; i < std::size(kFillModeNames); ++i)
    if (kFillModeNames[i] == text) return static_cast<FillMode>(i);
  return std::nullopt;
}

double round_fill(double x) {
  if (x == 0 || !std::isnormal(x)) return x;
  return quarn_core::numtext::round15(x);
}

bool is_date_code(std::string_view code) {
  // The test is case-sensitive. "h:mm" has an "m" but also an "h" and is no date, while "d h:mm"
  // is one through its "d".
  return code.find_first_of("dy") != std::string_view::npos ||
         (code.find('m') != std::string_view::npos && code.find('h') == std::string_view::npos);
}

std::optional<SplitNum> split_num(std::string_view text) {
  // Only the last run of digits counts: "x1-007b" splits into "x1-", 7 and "b" with width 3. A
  // minus sign stays in the prefix, so the number is never negative. A run too long for 64 bits
  // gives none.
  const std::size_t last = text.find_last_of("0123456789");
  if (last == std::string_view::npos) return std::nullopt;
  std::size_t first = last;
  while (first > 0 && uni::is_ascii_digit(text[first - 1])) --first;
  const std::string_view run = text.substr(first, last - first + 1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), n);
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return SplitNum{std::string(text.substr(0, first)), n, std::string(text.substr(last + 1)),
                  run.front() == '0' ? static_cast<std::uint32_t>(run.size()) : 1u};
}

std::vector<std::vector<std::string>> lists(std::span<const std::vector<std::string>> custom) {
  std::vector<std::vector<std::string>> out(custom.begin(), custom.end());
  // Order decides ties, as detection takes the first list that holds every cell. "May" alone
  // matches the short names and goes on with "Jun"; "May", "June" fails there and matches the full
  // names.
  out.push_back(names(kMonths, true));
  out.push_back(names(kMonths, false));
  out.push_back(names(kDays, true));
  out.push_back(names(kDays, false));
  out.push_back({"Q1", "Q2", "Q3", "Q4"});
  return out;
}

std::optional<std::int64_t> add_workdays(DateSystem ds, std::int64_t day, std::int64_t count) {
  const auto start = datetime_from_serial(ds, static_cast<double>(day));
  if (!start) return std::nullopt;
  if (count == 0) return day;
  // Weekdays as Monday 0 to Sunday 6; a weekend start counts from the
  // working day next to it on the side the walk leaves.
  auto wd = static_cast<std::int64_t>((start->weekday + 6) % 7);
  std::int64_t d = day;
  std::int64_t result = 0;
  const std::int64_t n = count > 0 ? count : -count;
  if (count == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  // Every five working days span exactly seven calendar days, so whole weeks are jumped at once
  // and only the remainder needs the weekday.
  const std::int64_t weeks = n / 5, rem = n % 5;
  // Leaves room for the multiplication by 7 below.
  if (weeks > std::numeric_limits<std::int64_t>::max() / 8) return std::nullopt;
  if (count > 0) {
    if (wd > 4) {
      d -= wd - 4;
      wd = 4;
    }
    // Counts from the Monday of the week, d - wd. Friday plus 1 has wd 4 and total 5, one full
    // week and no rest, which lands on the next Monday, d + 3.
    const std::int64_t total = wd + rem;
    result = d - wd + (weeks + total / 5) * 7 + total % 5;
  } else {
    if (wd > 4) {
      d += 7 - wd;
      wd = 0;
    }
    // The mirror image, counting back from the Friday of the week, d + q. Monday minus 1 has q 4
    // and total 5, giving d + 4 - 7, the Friday before.
    const std::int64_t q = 4 - wd;
    const std::int64_t total = q + rem;
    result = d + q - (weeks + total / 5) * 7 - total % 5;
  }
  if (!datetime_from_serial(ds, static_cast<double>(result))) return std::nullopt;
  return result;
}

std::optional<double> add_months(DateSystem ds, double serial, std::int64_t months) {
  const auto dt = datetime_from_serial(ds, serial);
  if (!dt || dt->day == 0) return std::nullopt;
  std::int64_t t = 0;
  // Months are counted from January of year 0, so adding them carries into the year by itself.
  if (!checked_add(std::int64_t{dt->year} * 12 + (dt->month - 1), months, t)) return std::nullopt;
  // Rounds down for negative totals too, which keeps the month within 1 to 12; plain division
  // would round toward zero.
  const std::int64_t year = t >= 0 ? t / 12 : -((-t + 11) / 12);
  const auto month = static_cast<std::uint32_t>(t - year * 12 + 1);
  // Years below 1900 would read as offsets from 1900.
  if (year < 1900 || year > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const std::uint32_t dim = quarn_core::date::days_in_month(static_cast<std::int32_t>(year), month);
  // The day is capped, not carried over: 31 January plus one month is the last day of February.
  const auto out = quarn_core::date::serial_from_ymd(ds, year, month, std::min(dt->day, dim));
  if (!out) return std::nullopt;
  return *out + (serial - std::floor(serial));
}

Pattern Pattern::detect(std::span<const SourceCell> cells, std::span<const std::vector<std::string>> custom,
                        DateSystem ds, std::string_view format) {
  const std::size_t n = cells.size();
  if (n == 0) return {};
  // A single formula or Python cell turns the whole line into a copy.
  for (const SourceCell& c : cells)
    if (c.cell != nullptr && (c.cell->formula || c.cell->py)) return {};
  const auto value = [&](std::size_t i) -> const Value& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const Value kEmpty;
    return cells[i].cell != nullptr ? cells[i].cell->value : kEmpty;
  };
  bool numbers = true, texts = true;
  for (std::size_t i = 0; i < n; ++i) {
    numbers = numbers && value(i).is_number();
    texts = texts && value(i).is_text();
  }
  if (numbers) {
    std::vector<double> x;
    x.reserve(n);
    for (std::size_t i = 0; i < n; ++i) x.push_back(value(i).as_number());
    const bool date = is_date_code(format);
    // One number shows no step, so the format supplies it: a day for dates, 1/24 of a day for the
    // kind tested next. Otherwise the number repeats.
    if (n == 1) {
      if (date) return Pattern{Linear{x[0], x[0], 1}};
      if (display::parsed(format).kind() == 5) return Pattern{Linear{x[0], x[0], 1.0 / 24}};
      return {};
    }
    if (date) {
      // Only the first two cells decide: 15 January and 15 March give a step of 2 months. Equal
      // dates or different days of the month go to the trend instead.
      const auto a = datetime_from_serial(ds, x[0]);
      const auto b = datetime_from_serial(ds, x[1]);
      if (a && b && a->day == b->day && (a->year != b->year || a->month != b->month))
        return Pattern{Months{x[n - 1], x[0],
                              (std::int64_t{b->year} * 12 + b->month) - (std::int64_t{a->year} * 12 + a->month), ds}};
    }
    return least_squares(x);
  }
  if (texts) {
    std::vector<std::string_view> t;
    t.reserve(n);
    for (std::size_t i = 0; i < n; ++i) t.push_back(value(i).as_text());
    for (auto& list : lists(custom)) {
      std::vector<std::int64_t> at;
      for (std::string_view s : t) {
        const auto i = find_item(list, s);
        if (!i) break;
        at.push_back(static_cast<std::int64_t>(*i));
      }
      // The loop above stops at the first text not in this list, so a short result means no match.
      if (at.size() != n) continue;
      List l;
      l.first = at.front();
      l.last = at.back();
      // The step is not wrapped here. "Nov", "Jan" gives 0 - 10 = -10, and the modulo in project
      // turns the next index, -10, into 2, "Mar".
      l.step = n == 1 ? 1 : at[1] - at[0];
      // The first cell sets the letter case for the line: "JAN" goes on as "FEB", "jan" as "feb".
      // A single character never counts as upper case; its successors keep the list's spelling.
      l.upper = t[0].size() > 1 && has_letter(t[0], uni::is_alphabetic) && !has_letter(t[0], uni::is_lowercase);
      l.lower = !has_letter(t[0], uni::is_uppercase);
      l.items = std::move(list);
      return Pattern{std::move(l)};
    }
    std::vector<SplitNum> parts;
    for (std::string_view s : t) {
      auto p = split_num(s);
      if (!p || (!parts.empty() && (p->prefix != parts[0].prefix || p->suffix != parts[0].suffix))) return {};
      parts.push_back(std::move(*p));
    }
    std::int64_t step = 1;
    // Parsed numbers are never negative, so the negation cannot overflow.
    if (n > 1 && !checked_add(parts[1].number, -parts[0].number, step)) return {};
    return Pattern{TextNum{parts[0].prefix, parts[0].suffix, parts.back().number, parts[0].number, step,
                           parts[0].width}};
  }
  return {};
}

Value Pattern::project(std::uint64_t k, bool forward, const Value& source) const {
  const auto sk = signed_k(k, forward);
  if (!sk) return source;
  if (const auto* l = std::get_if<Linear>(&kind))
    return number_value(forward ? l->last + static_cast<double>(k) * l->step
                                : l->first - static_cast<double>(k) * l->step);
  if (const auto* t = std::get_if<TextNum>(&kind)) {
    const std::int64_t base = forward ? t->last : t->first;
    std::int64_t delta = 0, m = 0;
    if (!checked_mul(*sk, t->step, delta) || !checked_add(base, delta, m)) return source;
    std::uint64_t shown = 0;
    std::string suffix = t->suffix;
    std::string_view trimmed = uni::trim_end(t->prefix);
    if (t->suffix.empty() && base >= 1 && base <= 4 &&
        (uni::eq_ignore_ascii_case(trimmed, "quarter") || uni::eq_ignore_ascii_case(trimmed, "qtr") ||
         uni::eq_ignore_ascii_case(trimmed, "q"))) {
      // Quarters cycle within 1 to 4. "Quarter 4" forward gives m = 5 and shows 1; "Quarter 1"
      // backward gives m = 0 and shows 4.
      shown = static_cast<std::uint64_t>(((m - 1) % 4 + 4) % 4 + 1);
    } else {
      if (m == std::numeric_limits<std::int64_t>::min()) return source;
      // The sign is dropped, so filling backward from "Item 1" gives 0, then 1, then 2. The
      // smallest 64-bit value has no positive counterpart and is turned away first.
      shown = static_cast<std::uint64_t>(m < 0 ? -m : m);
      if (ordinal_suffix(suffix)) {
        // Only an ending with both letters in capitals stays so: "1ST" becomes "2ND", but "1St"
        // becomes "2nd".
        const bool caps = uni::is_ascii_alpha(suffix[0]) && suffix[0] == uni::ascii_upper(suffix[0]) &&
                          uni::is_ascii_alpha(suffix[1]) && suffix[1] == uni::ascii_upper(suffix[1]);
        const std::string_view end = ordinal(shown);
        suffix.replace(0, 2, caps ? uni::ascii_upper(end) : std::string(end));
      }
    }
    std::string digits = std::to_string(shown);
    // Zeros pad up to the source width: "007" goes on as "008", and "99" with width 1 grows to
    // "100".
    if (digits.size() < t->width) digits.insert(0, t->width - digits.size(), '0');
    return Value::text(t->prefix + digits + suffix);
  }
  if (const auto* l = std::get_if<List>(&kind)) {
    if (l->items.empty()) return source;
    std::int64_t delta = 0, i = 0;
    if (!checked_mul(*sk, l->step, delta) || !checked_add(forward ? l->last : l->first, delta, i)) return source;
    const auto len = static_cast<std::int64_t>(l->items.size());
    // The second addition brings a negative remainder back into range: one step before "Jan" is
    // index -1, which becomes 11, "Dec".
    const std::string& item = l->items[static_cast<std::size_t>(((i % len) + len) % len)];
    if (l->upper) return Value::text(uni::upper(item));
    if (l->lower) return Value::text(uni::lower(item));
    return Value::text(item);
  }
  if (const auto* mo = std::get_if<Months>(&kind)) {
    std::int64_t total = 0;
    if (!checked_mul(*sk, mo->months, total)) return source;
    // Jumps from the end cell by the whole distance, so a day capped in a short month returns in a
    // longer one.
    const auto out = add_months(mo->date_system, forward ? mo->last : mo->first, total);
    return out ? Value::number(*out) : source;
  }
  if (const auto* w = std::get_if<Weekdays>(&kind)) {
    const double base = forward ? w->last : w->first;
    std::int64_t total = 0;
    if (!checked_mul(*sk, w->step, total)) return source;
    // A zero step repeats the base as it is, even on a weekend.
    if (total == 0) return Value::number(base);
    const double day = std::floor(base);
    // Written as a negated range so that NaN fails as well, before the cast to an integer.
    if (!(day >= 0 && day < 1e15)) return source;
    const auto out = add_workdays(w->date_system, static_cast<std::int64_t>(day), total);
    return out ? Value::number(static_cast<double>(*out) + (base - day)) : source;
  }
  return source;
}

}  // namespace quarn_engine::fill
