#pragma once
// Typed input: text as a user types it, read into a value with the number
// format that the way of writing implies ("12%" is 0.12 shown as "0%").
// One grammar for cell entry, CSV fields, parameters and the conversion of
// text to numbers, so the same text means the same number everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/date.h"
#include "core/value.h"

namespace quarn_core::parse {

// The implied number formats. They are fixed texts of the program: a
// format handed out by the readers below always views one of these arrays
// (so it can even be told apart by its address).
inline constexpr char kFmtThousands[] = "#,##0";
inline constexpr char kFmtThousandsDecimal[] = "#,##0.00";
inline constexpr char kFmtExponent[] = "0.00E+00";
inline constexpr char kFmtPercent[] = "0%";
inline constexpr char kFmtPercentDecimal[] = "0.00%";
inline constexpr char kFmtCurrency[] = "\"$\"#,##0";
inline constexpr char kFmtCurrencyDecimal[] = "\"$\"#,##0.00";
inline constexpr char kFmtFraction[] = "# ?/?";
inline constexpr char kFmtTime[] = "h:mm";
inline constexpr char kFmtTimeSeconds[] = "h:mm:ss";
inline constexpr char kFmtTimeAmPm[] = "h:mm AM/PM";
inline constexpr char kFmtTimeSecondsAmPm[] = "h:mm:ss AM/PM";
inline constexpr char kFmtDuration[] = "[h]:mm:ss";
inline constexpr char kFmtYearMonthDay[] = "yyyy-mm-dd";
inline constexpr char kFmtMonthDayYear[] = "m/d/yyyy";
inline constexpr char kFmtDayMonthNameYear[] = "d-mmm-yy";
inline constexpr char kFmtDayMonthName[] = "d-mmm";
inline constexpr char kFmtMonthNameYear[] = "mmm-yy";
inline constexpr char kFmtDateTime[] = "m/d/yyyy h:mm";

struct Parsed {
  value::Value value;
  std::optional<std::string_view> format;  // one of the fixed codes above
};

struct Numeric {
  double number;
  std::optional<std::string_view> format;  // one of the fixed codes above
};

struct Time {
  double fraction;  // of a day; 1 or more for 24 hours or more
  bool seconds;     // three parts were given
  bool ampm;        // an AM/PM suffix was given
};

// Text as typed: empty gives Empty, a leading "'" keeps the rest as text,
// otherwise logicals, error texts and numbers (with their implied format),
// and anything else stays text exactly as typed.
Parsed parse_input(std::string_view text, DateSystem ds);
// A quick sure answer for most words: true when the text starts with an
// ASCII letter and its leading letters are neither a logical nor the
// start of a month name, so that parse_input keeps it as text (every
// number, time and date reading needs a digit or a month name where such
// a text has its letters). False says nothing.
bool reads_as_text(std::string_view text);
// Every numeric reading, first that succeeds: accounting parentheses, plain
// numbers, fractions, times, dates, a date followed by a time. Callers pass
// the text trimmed.
std::optional<Numeric> parse_numeric(std::string_view text, DateSystem ds);
// The trimmed text read by parse_numeric (1900 system), format dropped.
std::optional<double> parse_number_text(std::string_view text);
std::optional<double> parse_number_text_in(std::string_view text, DateSystem ds);
// True when the trimmed text is a plain number, optionally in accounting
// parentheses; fractions, times and dates do not count.
bool number_stored_as_text(std::string_view text);

// The parts of the grammar.
// Sign, "$", "%", thousands separators and exponent.
std::optional<Numeric> parse_plain(std::string_view text);
// The text inside accounting parentheses, rebuilt without them:
// "$(1,234.50)" gives "$1,234.50", "(12)%" gives "12%".
std::optional<std::string> parenthesized(std::string_view text);
// A whole number, one space and a fraction: "1 1/2", "-2 3/4".
std::optional<double> parse_fraction(std::string_view text);
// "10:30", "10:30:15.5 am", "3 pm", "25:30".
std::optional<Time> parse_time(std::string_view text);
// Digits, or digits "." digits.
std::optional<double> plain_number(std::string_view text);
// A date serial with its implied format; dates without a year fall in the
// current year.
std::optional<Numeric> parse_date(std::string_view text, DateSystem ds);
// English month names and their prefixes of three letters or more.
std::optional<uint32_t> month_from_name(std::string_view text);

}  // namespace quarn_core::parse
