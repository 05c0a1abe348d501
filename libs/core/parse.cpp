/*
 * Reads typed text by trying a fixed row of small readers that return none when the text is not in
 * their form. parse_input settles apostrophes, plain words, logicals and error texts, then hands
 * the trimmed text to parse_numeric, which tries parentheses, plain numbers, fractions, times,
 * dates and date-times in that order. The order decides the meaning, since some texts fit more
 * than one reader. The readers share no state, and a date without a year takes it from the clock.
 * Value::to_number_in sends text values through the same path.
 */
#include "core/parse.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_core::parse {

namespace {

using unicode::is_ascii_digit;
using unicode::trim;
using unicode::trim_end;
using unicode::trim_start;

// Refusing the empty text makes a missing part a failure rather than a 0, so "1 /2" is no fraction
// and "15." no count of seconds.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// An all-digit number: one or more ASCII digits, no sign, as a signed 64-bit
// number; too large for that range gives none.
std::optional<int64_t> digit_number(std::string_view s) {
  // This test comes first because from_chars would take a leading minus by itself; with it, "-5"
  // gives none.
  if (!all_digits(s)) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The length test must stay in front: with a suffix longer than s the unsigned subtraction would
// wrap.
bool ends_with_ignore_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && unicode::eq_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

// The first character after an optional "$" and its white space; 0 when
// nothing follows.
char first_after_dollar(std::string_view s) {
  if (!s.empty() && s.front() == '$') s = trim_start(s.substr(1));
  return s.empty() ? '\0' : s.front();
}

// Parentheses already stand for a minus. Without this test "(-5)" would be negated twice and read
// as 5.
bool starts_signed_or_nested(std::string_view inner) {
  const char c = first_after_dollar(inner);
  return c == '(' || c == '+' || c == '-';
}

int64_t current_year() {
  constexpr int64_t kFallback = 2026;
  const auto ms = date::unix_now_ms();
  if (!ms || !std::isfinite(*ms)) return kFallback;
  const double days = std::floor(*ms / 86'400'000.0);
  // Converting a double outside the int64_t range is undefined, so a wild clock value is turned
  // away before the cast.
  if (std::fabs(days) > 1e15) return kFallback;
  return date::civil_from_days(static_cast<int64_t>(days)).year;
}

// A one- or two-character year is in this century below 30, else the last.
int64_t widen_year(std::string_view written, int64_t year) {
  // The width as written decides, not the value: "29" gives 2029 and "30" gives 1930, while "0029"
  // stays 29.
  if (written.size() <= 2) return year < 30 ? 2000 + year : 1900 + year;
  return year;
}

// Callers return this result directly, so once a text has the shape of a date and valid_date gives
// none, parse_date ends without trying its later forms.
std::optional<Numeric> dated(std::optional<double> serial, std::string_view format) {
  if (!serial) return std::nullopt;
  return Numeric{*serial, format};
}

// Splits at every byte that is_sep accepts, keeping the first three pieces
// and the total count; empty pieces are kept or dropped as asked.
struct Pieces {
  std::array<std::string_view, 3> at{};
  std::size_t count = 0;
};

// Callers must check count, because pieces past the third are counted but not stored: "1:2:3:4"
// gives count 4 with three slots filled. With keep_empty an empty text is one empty piece.
template <class IsSep>
Pieces split_pieces(std::string_view s, IsSep is_sep, bool keep_empty, bool trim_each) {
  Pieces p;
  std::size_t begin = 0;
  // The loop goes one step past the last byte so that the end of the text closes the last piece;
  // the bound is tested before s[i] is read.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !is_sep(s[i])) continue;
    std::string_view piece = s.substr(begin, i - begin);
    if (trim_each) piece = trim(piece);
    if (keep_empty || !piece.empty()) {
      if (p.count < p.at.size()) p.at[p.count] = piece;
      ++p.count;
    }
    begin = i + 1;
  }
  return p;
}

std::string_view time_format(const Time& t) {
  if (t.fraction >= 1.0) return kFmtDuration;
  if (t.seconds) return t.ampm ? kFmtTimeSecondsAmPm : kFmtTimeSeconds;
  return t.ampm ? kFmtTimeAmPm : kFmtTime;
}

}  // namespace

// Takes the "$", the brackets and the "%" off the two ends and joins what is left, which needs a
// string of its own. The inner text is not judged: "()" gives an empty text and "((5))" gives
// "(5)".
std::optional<std::string> parenthesized(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view prefix;
  std::string_view rest = text;
  if (rest.front() == '$') {
    prefix = rest.substr(0, 1);
    rest = trim_start(rest.substr(1));
    if (rest.empty()) return std::nullopt;
  }
  if (rest.size() < 2 || rest.front() != '(') return std::nullopt;
  std::string_view inner;
  std::string_view suffix;
  if (rest.back() == '%') {
    // For "(12)%" this is "12)"; trimming the end allows white space before the "%".
    inner = trim_end(rest.substr(1, rest.size() - 2));
    if (inner.empty() || inner.back() != ')') return std::nullopt;
    inner.remove_suffix(1);
    suffix = "%";
  } else if (rest.back() == ')') {
    inner = rest.substr(1, rest.size() - 2);
  } else {
    return std::nullopt;
  }
  inner = trim(inner);
  std::string out;
  out.reserve(prefix.size() + inner.size() + suffix.size());
  out += prefix;
  out += inner;
  out += suffix;
  return out;
}

// Strips the signs, "$" and "%" from the outside in, checks and removes the thousands separators,
// and leaves the bare digits to numtext::parse_decimal. A symbol out of place is still there at
// the character checks, so "-$-5" is refused.
std::optional<Numeric> parse_plain(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view s = text;
  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s = trim_start(s.substr(1));
    if (s.empty()) return std::nullopt;
  }
  bool currency = false;
  if (s.front() == '$') {
    currency = true;
    s = trim_start(s.substr(1));
    // "$-5": a minus right after the currency sign, unless one came before.
    if (!negative && !s.empty() && s.front() == '-') {
      negative = true;
      s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
  }
  bool percent = false;
  if (s.back() == '%') {
    percent = true;
    s = trim_end(s.substr(0, s.size() - 1));
  }
  if ((currency && percent) || s.empty()) return std::nullopt;

  bool thousands = false;
  // Declared outside the block because s views it afterwards.
  std::string joined;
  if (s.find(',') != std::string_view::npos) {
    thousands = true;
    const std::size_t dot = s.find('.');
    // Grouping is checked up to the first dot; a comma after it, as in "1.2,3", is copied along
    // and refused by the character scan.
    const std::string_view int_part = s.substr(0, dot);
    joined.reserve(s.size());
    std::size_t begin = 0;
    bool first = true;
    for (;;) {
      const std::size_t comma = int_part.find(',', begin);
      const std::string_view group = int_part.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
      // The first group has one to three characters and later ones exactly three: "1,234,567"
      // passes, ",123" and "12,34" do not.
      if (first ? (group.empty() || group.size() > 3) : group.size() != 3) return std::nullopt;
      joined += group;
      first = false;
      if (comma == std::string_view::npos) break;
      begin = comma + 1;
    }
    if (dot != std::string_view::npos) joined += s.substr(dot);
    s = joined;
  }

  if (!is_ascii_digit(s.front()) && s.front() != '.') return std::nullopt;
  // The scan notes what the choice of format needs and refuses foreign characters, such as the ":"
  // of a time. Misplaced signs, as in "2024-01-15", pass it and are left to parse_decimal.
  bool has_dot = false;
  bool has_exp = false;
  for (char c : s) {
    if (c == '.')
      has_dot = true;
    else if (c == 'e' || c == 'E')
      has_exp = true;
    else if (!is_ascii_digit(c) && c != '+' && c != '-')
      return std::nullopt;
  }
  auto v = numtext::parse_decimal(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  double x = *v;
  if (percent) x /= 100.0;
  if (negative) x = -x;

  // The format goes by rank: currency or percent, then exponent, then thousands. "$1,234.50" gets
  // the currency format, and "42" gets none.
  std::optional<std::string_view> format;
  if (currency)
    format = has_dot ? kFmtCurrencyDecimal : kFmtCurrency;
  else if (percent)
    format = has_dot ? kFmtPercentDecimal : kFmtPercent;
  else if (has_exp)
    format = kFmtExponent;
  else if (thousands)
    format = has_dot ? kFmtThousandsDecimal : kFmtThousands;
  return Numeric{x, format};
}

// The sign covers the sum, not just the whole part: "-2 3/4" is -(2 + 0.75) = -2.75. Without a
// space there is no fraction, so "1/2" is left for parse_date, which reads it as January 2.
std::optional<double> parse_fraction(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view whole = text.substr(0, space);
  bool negative = false;
  while (!whole.empty() && whole.front() == '-') {
    negative = true;
    whole.remove_prefix(1);
  }
  const auto w = digit_number(whole);
  if (!w) return std::nullopt;
  const std::string_view rest = trim(text.substr(space + 1));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto num = digit_number(rest.substr(0, slash));
  const auto den = digit_number(rest.substr(slash + 1));
  if (!num || !den || *den == 0) return std::nullopt;
  double x = static_cast<double>(*w) + static_cast<double>(*num) / static_cast<double>(*den);
  if (negative) x = -x;
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> plain_number(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    if (!all_digits(text)) return std::nullopt;
  } else if (!all_digits(text.substr(0, dot)) || !all_digits(text.substr(dot + 1))) {
    return std::nullopt;
  }
  auto v = numtext::parse_decimal(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Takes off an AM/PM suffix, splits the rest at ":" and adds the parts up in seconds, divided by
// the 86,400 of a day: "25:30" is 91,800 seconds, so 1.0625.
std::optional<Time> parse_time(std::string_view text) {
  std::string_view t = trim(text);
  bool am = false;
  bool pm = false;
  if (ends_with_ignore_case(t, "am")) {
    am = true;
    t.remove_suffix(2);
  } else if (ends_with_ignore_case(t, "a")) {
    am = true;
    t.remove_suffix(1);
  } else if (ends_with_ignore_case(t, "pm")) {
    pm = true;
    t.remove_suffix(2);
  } else if (ends_with_ignore_case(t, "p")) {
    pm = true;
    t.remove_suffix(1);
  }
  const bool ampm = am || pm;
  t = trim(t);

  // Empty pieces are kept and none are trimmed, so "10::30" and "10: 30" fail in digit_number.
  const auto [parts, count] = split_pieces(t, [](char c) { return c == ':'; }, true, false);
  if (count > parts.size()) return std::nullopt;  // four parts or more
  if (count == 1 && !ampm) return std::nullopt;

  const auto hours = digit_number(parts[0]);
  if (!hours) return std::nullopt;
  int64_t minutes = 0;
  double seconds = 0;
  if (count >= 2) {
    const auto m = digit_number(parts[1]);
    if (!m || *m >= 60) return std::nullopt;
    minutes = *m;
  }
  if (count == 3) {
    const auto s = plain_number(parts[2]);
    if (!s || *s >= 60) return std::nullopt;
    seconds = *s;
  }
  int64_t h = *hours;
  // With a suffix, 12 counts as 0 before the half day is added: "12:30 am" is 0:30 and "12:30 pm"
  // is 12:30.
  if (ampm) {
    if (h > 12) return std::nullopt;
    if (h == 12) h = 0;
    if (pm) h += 12;
  } else if (h >= 10'000) {
    // The bound also keeps h * 3'600 far from overflow, as digit_number can return values up to
    // the int64_t limit.
    return std::nullopt;
  }
  const double total = static_cast<double>(h * 3'600 + minutes * 60) + seconds;
  return Time{total / 86'400.0, count == 3, ampm};
}

// Compares, ignoring ASCII case, with the names that share the first letter. "jul" fails january
// at "u" and june at "l", then matches july and gives 7.
std::optional<uint32_t> month_from_name(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  // The months each first letter can start, as numbers, 0 ending the list:
  // typed input asks this of every word with such a letter, so most words
  // are ruled out by one or two comparisons of their first bytes.
  static constexpr auto kByFirst = [] {
    // Four slots leave room for the ending 0, since "j" starts the most names, three. Months are
    // stored from 1 so that 0 stays free.
    std::array<std::array<uint8_t, 4>, 26> by{};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      auto& list = by[static_cast<std::size_t>(kNames[i].front() - 'a')];
      std::size_t k = 0;
      while (list[k] != 0) ++k;
      list[k] = static_cast<uint8_t>(i + 1);
    }
    return by;
  }();
  // Shorter texts could be ambiguous, as "ma" is for march and may; "september" has nine letters.
  if (text.size() < 3 || text.size() > 9) return std::nullopt;
  // Only an ASCII letter turns into a given lowercase letter by setting
  // bit 5 (its capital does too); no other byte does.
  const auto first = static_cast<unsigned char>(text.front() | 0x20);
  if (first < 'a' || first > 'z') return std::nullopt;
  for (const uint8_t month : kByFirst[first - 'a']) {
    if (month == 0) break;
    const std::string_view full = kNames[month - 1];
    if (text.size() > full.size()) continue;
    std::size_t i = 1;
    while (i < text.size() && static_cast<char>(text[i] | 0x20) == full[i]) ++i;
    if (i == text.size()) return month;
  }
  return std::nullopt;
}

// Tries three pieces, then two, split at "/", "-" or ".", and three words last. With digits
// throughout, the month comes first unless a four-digit first piece marks the year: "1/15/24" and
// "2024-01-15" are the same day.
std::optional<Numeric> parse_date(std::string_view text, DateSystem ds) {
  std::string_view t = trim(text);
  while (!t.empty() && t.back() == ',') t.remove_suffix(1);

  const Pieces p = split_pieces(t, [](char c) { return c == '/' || c == '-' || c == '.'; }, true, true);
  if (p.count == 3) {
    const auto a = digit_number(p.at[0]);
    const auto b = digit_number(p.at[1]);
    const auto c = digit_number(p.at[2]);
    if (a && b && c) {
      if (p.at[0].size() == 4) return dated(date::valid_date(ds, *a, *b, *c), kFmtYearMonthDay);
      return dated(date::valid_date(ds, widen_year(p.at[2], *c), *a, *b), kFmtMonthDayYear);
    }
    if (a && c) {
      // "2020-Feb-01": a four-digit first piece is the year.
      if (const auto m = month_from_name(p.at[1]))
        return dated(p.at[0].size() == 4 ? date::valid_date(ds, *a, *m, *c)
                                         : date::valid_date(ds, widen_year(p.at[2], *c), *m, *a),
                     kFmtDayMonthNameYear);
    }
  } else if (p.count == 2) {
    const auto a = digit_number(p.at[0]);
    const auto b = digit_number(p.at[1]);
    // The second number is a day if it can be one, and otherwise needs four digits to be a year:
    // "3/15" is March 15 of the current year, "3/2024" is March 1, 2024.
    if (a && b && *a >= 1 && *a <= 12) {
      if (*b >= 1 && *b <= 31) return dated(date::valid_date(ds, current_year(), *a, *b), kFmtDayMonthName);
      if (p.at[1].size() == 4) return dated(date::valid_date(ds, *b, *a, 1), kFmtMonthNameYear);
    }
    if (a) {
      if (const auto m = month_from_name(p.at[1])) return dated(date::valid_date(ds, current_year(), *m, *a), kFmtDayMonthName);
    }
    // After a month name the number is a year: "Jan-24" is January 1, 2024, while "24-Jan" was
    // taken above as a day of the current year.
    if (b) {
      if (const auto m = month_from_name(p.at[0]))
        return dated(date::valid_date(ds, widen_year(p.at[1], *b), *m, 1), kFmtMonthNameYear);
    }
  }

  // Words: "January 15, 2024", "15 Jan 2024".
  const Pieces w = split_pieces(t, [](char c) { return c == ' ' || c == ','; }, false, false);
  // Words must give day, month and year, so "Jan 15" is no date. Dropping empty pieces lets a
  // comma and a space count as one separator.
  if (w.count != 3) return std::nullopt;
  const auto y = digit_number(w.at[2]);
  if (!y) return std::nullopt;
  const int64_t year = widen_year(w.at[2], *y);
  if (const auto m = month_from_name(w.at[0])) {
    if (const auto d = digit_number(w.at[1])) return dated(date::valid_date(ds, year, *m, *d), kFmtDayMonthNameYear);
  }
  if (const auto d = digit_number(w.at[0])) {
    if (const auto m = month_from_name(w.at[1])) return dated(date::valid_date(ds, year, *m, *d), kFmtDayMonthNameYear);
  }
  return std::nullopt;
}

std::optional<Numeric> parse_numeric(std::string_view text, DateSystem ds) {
  if (text.empty()) return std::nullopt;

  // Inside accounting parentheses only plain numbers and fractions count,
  // and never a second sign or a nested pair.
  if (const auto inner = parenthesized(text)) {
    // Once parentheses are found the outcome is settled in this block, so "(1/2)" is not tried as
    // a date.
    if (starts_signed_or_nested(*inner)) return std::nullopt;
    if (const auto n = parse_plain(*inner)) return Numeric{-n->number, n->format};
    if (const auto f = parse_fraction(*inner)) return Numeric{-*f, kFmtFraction};
    return std::nullopt;
  }

  // Plain numbers must come before dates: parse_date also splits at "." and would read "1.5" as
  // January 5.
  if (auto n = parse_plain(text)) return n;
  if (const auto f = parse_fraction(text)) return Numeric{*f, kFmtFraction};
  if (const auto t = parse_time(text)) return Numeric{t->fraction, time_format(*t)};
  if (auto d = parse_date(text, ds)) return d;

  // A date, one space and a time. The time part is at most 36 bytes, so only
  // the spaces near the end can qualify.
  constexpr std::size_t kMaxTimeBytes = 36;
  // With 50 bytes the search starts at 13, where a space leaves 50 - 14 = 36 bytes for the time.
  std::size_t from = text.size() > kMaxTimeBytes + 1 ? text.size() - kMaxTimeBytes - 1 : 0;
  for (std::size_t i = text.find(' ', from); i != std::string_view::npos; i = text.find(' ', i + 1)) {
    const std::string_view after = text.substr(i + 1);
    // In "Jan 15, 2024 10:30" the first two spaces pass these tests, but the text before them is
    // no full date, so the loop goes on to the third. The ":" is required: "1/15/2024 3 pm" gives
    // none.
    if (after.empty() || after.size() > kMaxTimeBytes || !is_ascii_digit(after.front()) ||
        after.find(':') == std::string_view::npos)
      continue;
    const auto d = parse_date(text.substr(0, i), ds);
    if (!d) continue;
    const auto t = parse_time(after);
    if (!t) continue;
    // Serials count days, so the fraction is simply added; a time of "25:30" carries into the next
    // day.
    return Numeric{d->number + t->fraction, kFmtDateTime};
  }
  return std::nullopt;
}

// The whole leading run of letters is judged: "A1" and "Mayor" are text at once, while "May" and
// "Jan5" need the full reading.
bool reads_as_text(std::string_view text) {
  if (text.empty() || !unicode::is_ascii_alpha(text.front())) return false;
  std::size_t n = 1;
  while (n < text.size() && unicode::is_ascii_alpha(text[n])) ++n;
  const std::string_view letters = text.substr(0, n);
  return !unicode::eq_ignore_ascii_case(letters, "TRUE") && !unicode::eq_ignore_ascii_case(letters, "FALSE") &&
         !month_from_name(letters);
}

Parsed parse_input(std::string_view text, DateSystem ds) {
  if (text.empty()) return {};
  if (text.front() == '\'') return {Value::text(text.substr(1)), std::nullopt};
  if (reads_as_text(text)) return {Value::text(text), std::nullopt};
  // The readings below ignore outer white space, but the fallback at the end returns the untrimmed
  // text.
  const std::string_view t = trim(text);
  if (unicode::eq_ignore_ascii_case(t, "TRUE")) return {Value::boolean(true), std::nullopt};
  if (unicode::eq_ignore_ascii_case(t, "FALSE")) return {Value::boolean(false), std::nullopt};
  // Every error text starts with "#".
  if (!t.empty() && t.front() == '#')
    if (const auto e = value::parse_error(t)) return {Value::error(*e), std::nullopt};
  if (const auto n = parse_numeric(t, ds)) {
    if (!std::isfinite(n->number)) return {Value::error(CellError::Num), n->format};
    // "-0" and "(0)" are stored as plain 0.
    return {Value::number(n->number == 0 ? 0.0 : n->number), n->format};
  }
  return {Value::text(text), std::nullopt};
}

// Logicals and error texts are parse_input's business, so "TRUE" gives none here.
std::optional<double> parse_number_text_in(std::string_view text, DateSystem ds) {
  const auto n = parse_numeric(trim(text), ds);
  if (!n) return std::nullopt;
  return n->number;
}

std::optional<double> parse_number_text(std::string_view text) {
  return parse_number_text_in(text, DateSystem::D1900);
}

// Keeps to parse_numeric's rule for parentheses: "(5)" counts, "(-5)" does not.
bool number_stored_as_text(std::string_view text) {
  const std::string_view t = trim(text);
  if (const auto inner = parenthesized(t)) return !starts_signed_or_nested(*inner) && parse_plain(*inner).has_value();
  return parse_plain(t).has_value();
}

}  // namespace quarn_core::parse

namespace quarn_core::value {

std::expected<double, CellError> Value::to_number() const { return to_number_in(DateSystem::D1900); }

std::expected<double, CellError> Value::to_number_in(DateSystem ds) const {
  // An array converts through its first element, however deeply nested.
  const Value* v = this;
  while (v->is_array()) {
    v = v->as_array().at(0, 0);
    if (v == nullptr) return 0.0;
  }
  // Text that parse_numeric cannot read, the empty text and "TRUE" included, becomes
  // CellError::Value instead of 0. The loop above leaves no array for the last case.
  switch (v->kind()) {
    case Kind::Empty:
      return 0.0;
    case Kind::Number:
      return v->as_number();
    case Kind::Bool:
      return v->as_bool() ? 1.0 : 0.0;
    case Kind::Error:
      return std::unexpected(v->as_error());
    case Kind::Text:
      if (const auto n = parse::parse_number_text_in(v->as_text(), ds)) return *n;
      return std::unexpected(CellError::Value);
    case Kind::Array:
      break;
  }
  return 0.0;
}

}  // namespace quarn_core::value
