/*
 * Turns what a spreadsheet cell element says about itself into a value with a number format.
 * CellValues::finish picks a branch by the draft's value type and hands the raw attribute to
 * number, parse_date or parse_duration, which give none for text they cannot read. Such a none,
 * like an unknown type, ends in unsupported, which keeps some text for the cell and warns. format
 * hands out one style per format code and remembers it in formats_, so cells of the same kind
 * share a style.
 */
#include "xlsx/ods/values.h"

#include <cmath>

#include "core/date.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::ods {

namespace {

namespace uc = quarn_core::unicode;
using quarn_core::Value;
using quarn_model::Cell;

// These codes are views of literals, so they outlive the DateValue and the formats_ entries that
// keep them without a copy.
constexpr std::string_view kDateCode = "yyyy-mm-dd";
constexpr std::string_view kDateTimeCode = "yyyy-mm-dd hh:mm:ss.000";
constexpr std::string_view kDurationCode = "[h]:mm:ss.000";
constexpr std::string_view kPercentCode = "0.00%";
// Compared with the duration before its sign is put back, so it bounds negative durations as well.
constexpr double kMaxDurationDays = 2'958'465;

constexpr std::string_view kUnsupported =
    "Some ODS values or formula caches were unsupported or missing; their displayed text (or raw value) was kept "
    "as text. A formula without either is marked [Unavailable ODS formula result].";

bool all_digits(std::string_view s) {
  // An empty run is refused, which is how the parsers below reject a missing number such as the
  // one in "PTH".
  if (s.empty()) return false;
  for (char c : s)
    if (!uc::is_ascii_digit(c)) return false;
  return true;
}

// The value of a run of digits already checked; infinity when it is too
// large, which the duration's own bound refuses.
double digits_value(std::string_view s) {
  return quarn_core::numtext::parse_decimal(s).value_or(HUGE_VAL);
}

// The caller must have checked that there are at least two characters and that both are digits;
// neither is tested here.
int two_digits(std::string_view s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// A signed decimal literal with an optional exponent, no spaces.
std::optional<double> number(std::string_view s) {
  // Digits at both ends, as numbers are mostly written, trim nothing.
  const bool bare = !s.empty() && uc::is_ascii_digit(s.front()) && uc::is_ascii_digit(s.back());
  // Space at either end makes the trimmed text shorter, and the value is refused. "-5" is not
  // bare, but trims to itself and goes on.
  if (!bare && uc::trim(s).size() != s.size()) return std::nullopt;
  return xml::parse_f64(s);
}

// The text before the first `unit` of `rest`, which then continues after
// it; none when there is no `unit`.
std::optional<std::string_view> part_before(std::string_view& rest, char unit) {
  // Without the unit, `rest` is left as it was, so a caller can try the next unit on the same
  // text.
  const std::size_t at = rest.find(unit);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view part = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return part;
}

}  // namespace

std::optional<double> decimal(std::string_view text) {
  // The shape is checked before parse_decimal sees the text, so signs, exponents and spaces are
  // refused whatever that parser accepts. "12.5" splits into "12" and "5"; ".5" and "12." fail on
  // an empty half, and "1.2.3" on the dot left in its second half.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    if (!all_digits(text)) return std::nullopt;
  } else if (!all_digits(text.substr(0, dot)) || !all_digits(text.substr(dot + 1))) {
    return std::nullopt;
  }
  auto v = quarn_core::numtext::parse_decimal(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<DateValue> parse_date(std::string_view text) {
  const std::size_t t = text.find('T');
  // Without a 'T', `t` is npos and substr takes the whole text as the date.
  const std::string_view date = text.substr(0, t);
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const std::string_view y = date.substr(0, 4), m = date.substr(5, 2), d = date.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  // For "2024" this is 20 * 100 + 24.
  const int year = two_digits(y.substr(0, 2)) * 100 + two_digits(y.substr(2, 2));
  const int month = two_digits(m), day = two_digits(d);
  if (year < 1900 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // The month must already be known to lie in 1 to 12 here; the day is then held to that month's
  // length, leap years included.
  if (static_cast<std::uint32_t>(day) > quarn_core::date::days_in_month(year, static_cast<std::uint32_t>(month)))
    return std::nullopt;
  auto serial = quarn_core::date::serial_from_ymd(quarn_core::DateSystem::D1900, year, month, day);
  if (!serial) return std::nullopt;
  if (t == std::string_view::npos) return DateValue{*serial, kDateCode};

  std::string_view time = text.substr(t + 1);
  const std::size_t c1 = time.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const std::size_t c2 = time.find(':', c1 + 1);
  // Exactly two colons are required, so both "12:30" and "12:30:00:00" are refused.
  if (c2 == std::string_view::npos || time.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view hh = time.substr(0, c1), mm = time.substr(c1 + 1, c2 - c1 - 1), ss = time.substr(c2 + 1);
  if (hh.size() != 2 || mm.size() != 2 || !all_digits(hh) || !all_digits(mm)) return std::nullopt;
  // decimal would take "7" or "007" as well, so the two digits before the point are checked apart:
  // "07.25" passes.
  if (ss.substr(0, ss.find('.')).size() != 2) return std::nullopt;
  auto seconds = decimal(ss);
  if (!seconds) return std::nullopt;
  const int hours = two_digits(hh), minutes = two_digits(mm);
  if (hours > 23 || minutes > 59 || *seconds >= 60) return std::nullopt;
  // The time is added as a fraction of a day: 18:00:00 is 64800 / 86400 = 0.75.
  return DateValue{*serial + (hours * 3600 + minutes * 60 + *seconds) / 86400, kDateTimeCode};
}

// The sign is set aside and the parts are summed as a positive number of days: "-P1DT12H" gives 1
// day and 43200 seconds, 1.5, and returns -1.5.
std::optional<double> parse_duration(std::string_view text) {
  std::string_view rest = text;
  const bool neg = rest.starts_with('-');
  if (neg) rest.remove_prefix(1);
  if (!rest.starts_with('P')) return std::nullopt;
  rest.remove_prefix(1);
  double days = 0;
  bool has_days = false;
  // A 'D' after the 'T' is found here too, but then the text before it holds the 'T' and fails the
  // digit check.
  if (rest.find('D') != std::string_view::npos) {
    const std::string_view d = *part_before(rest, 'D');
    if (!all_digits(d)) return std::nullopt;
    days = digits_value(d);
    has_days = true;
  }
  double hours = 0, minutes = 0, seconds = 0;
  if (rest.empty()) {
    if (!has_days) return std::nullopt;
  } else {
    if (!rest.starts_with('T')) return std::nullopt;
    rest.remove_prefix(1);
    bool any = false;
    // Each part, when present, runs up to its unit letter; what is left
    // must begin with the next part.
    std::string_view probe = rest;
    // A part that is not all digits is left in `rest` rather than refused at once. In "PT5M3H" the
    // text before 'H' is "5M3", so hours are skipped, minutes take 5, and the leftover "3H" fails
    // the last check.
    if (auto h = part_before(probe, 'H'); h && all_digits(*h)) {
      hours = digits_value(*h);
      rest = probe;
      any = true;
    }
    probe = rest;
    if (auto m = part_before(probe, 'M'); m && all_digits(*m)) {
      minutes = digits_value(*m);
      rest = probe;
      any = true;
    }
    probe = rest;
    // Seconds come last and alone may have a fraction, so a malformed number here is refused
    // directly.
    if (auto s = part_before(probe, 'S')) {
      auto v = decimal(*s);
      if (!v) return std::nullopt;
      seconds = *v;
      rest = probe;
      any = true;
    }
    // A 'T' with no part after it, as in "PT", is refused, and so is text left behind the last
    // part.
    if (!any || !rest.empty()) return std::nullopt;
  }
  const double total = (days * 86400 + hours * 3600 + minutes * 60 + seconds) / 86400;
  // An infinity from digits_value reaches the total and is refused here.
  if (!std::isfinite(total) || total > kMaxDurationDays) return std::nullopt;
  return neg ? -total : total;
}

// ---- cells ------------------------------------------------------------------

quarn_model::style::StyleId CellValues::format(std::string_view code) {
  // A linear search is enough, as the codes passed in are the few constants above.
  for (const auto& [c, id] : formats_)
    if (c == code) return id;
  // The new style starts from style 0 and differs from it in the number format.
  const auto id = styles_.derive(0, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::style::NumFmt(code); });
  formats_.emplace_back(code, id);
  return id;
}

Cell CellValues::unsupported(const CellDraft& draft) {
  report_.warn(kUnsupported);
  // What the reader of the sheet would have seen comes first, then the raw attribute, then a
  // marker, so the cell does not become empty unnoticed.
  if (!draft.text.empty()) return Cell(Value::text(draft.text));
  if (draft.value) return Cell(Value::text(*draft.value));
  if (draft.has_formula) return Cell(Value::text("[Unavailable ODS formula result]"));
  return Cell(Value::text("[Unsupported ODS value]"));
}

Cell CellValues::finish(const CellDraft& draft) {
  // A formula's error result is saved as its error text, with the error
  // type or with none; a result of empty text as one empty paragraph and
  // no type.
  if (draft.has_formula && (!draft.value_type || xml::same_as(*draft.value_type, "error"))) {
    // Text that is no known error falls through. With the type "error" it matches no branch below
    // and ends as unsupported.
    if (auto error = quarn_core::value::parse_error(draft.text)) return Cell(Value::error(*error));
    if (!draft.value_type && draft.paragraphs == 1 && draft.text.empty()) return Cell(Value::text(""));
  }
  if (!draft.value_type) {
    if (draft.has_formula) return unsupported(draft);
    // Text without a type stays text even when it looks like a number.
    return draft.text.empty() ? Cell() : Cell(Value::text(draft.text));
  }
  const std::string_view type = *draft.value_type;
  if (xml::same_as(type, "void")) return draft.has_formula ? unsupported(draft) : Cell();
  if (xml::same_as(type, "string")) {
    // The attribute wins over the paragraphs. With neither, a plain cell is an empty text, while a
    // formula has lost its result.
    if (draft.value) return Cell(Value::text(*draft.value));
    if (draft.paragraphs > 0) return Cell(Value::text(draft.text));
    if (draft.has_formula) return unsupported(draft);
    return Cell(Value::text(""));
  }
  // The types below need the attribute; the displayed text is not parsed in its place.
  if (!draft.value) return unsupported(draft);
  const std::string_view v = *draft.value;
  if (xml::same_as(type, "float") || xml::same_as(type, "currency")) {
    // When the parse fails, no branch returns and control reaches the unsupported call at the end.
    if (auto n = number(v)) return Cell(Value::number(*n));
  } else if (xml::same_as(type, "percentage")) {
    if (auto n = number(v)) return Cell(Value::number(*n), format(kPercentCode));
  } else if (xml::same_as(type, "date")) {
    // "2024-01-15" becomes 45306 with the plain date code; a text with a time gets the date-time
    // code from parse_date.
    if (auto d = parse_date(v)) return Cell(Value::number(d->serial), format(d->code));
  } else if (xml::same_as(type, "time")) {
    if (auto d = parse_duration(v)) return Cell(Value::number(*d), format(kDurationCode));
  } else if (xml::same_as(type, "boolean")) {
    // The comparison is exact, so "TRUE" is kept as text by way of unsupported.
    if (v == "true" || v == "1") return Cell(Value::boolean(true));
    if (v == "false" || v == "0") return Cell(Value::boolean(false));
  }
  return unsupported(draft);
}

}  // namespace quarn_xlsx::ods
