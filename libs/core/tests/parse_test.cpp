/*
 * Checks how typed text becomes a cell value with an optional number format, and how stored values
 * turn into numbers. Most tests pass text to parse_input and compare both the value and the format
 * in Parsed; input outside the grammar must come back as text, exactly as typed. The ParseParts
 * tests call the single steps directly, such as parenthesized, parse_time and month_from_name,
 * whose rules can be looser or stricter than those of parse_input. Date serials depend on the date
 * system passed in, so the same text is tried under 1900 and 1904.
 */
#include "core/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/unicode.h"
#include "core/value.h"

namespace parse_test {
namespace {

using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::DateSystem;
using quarn_core::Value;
using namespace quarn_core::parse;
namespace date = quarn_core::date;

// The same day has a different serial in each system: 2024-01-15 is 45306 under 1900 and 43844
// under 1904, 1462 less.
constexpr DateSystem k1900 = DateSystem::D1900;
constexpr DateSystem k1904 = DateSystem::D1904;
// Stands for input that brings no number format with it, such as 1234.5 or any text.
constexpr std::optional<std::string_view> kNone = std::nullopt;

// Divides the clock's milliseconds by the 86,400,000 of a day and floors to whole days since the
// Unix epoch, so the year is that of the UTC date.
int64_t this_year() {
  const double ms = *date::unix_now_ms();
  return date::civil_from_days(static_cast<int64_t>(std::floor(ms / 86'400'000.0))).year;
}

// The optional is dereferenced unchecked, so month and day must form a date that exists in every
// year; February 29 would not do.
double this_year_serial(int64_t month, int64_t day) { return *date::serial_from_ymd(k1900, this_year(), month, day); }

struct NumberCase {
  std::string_view typed;
  double value;
  std::optional<std::string_view> format;
};

// A fatal assertion in a helper leaves only the helper, so the caller's loop goes on with its next
// row and the trace names the text that failed. The kind is asserted before as_number is read.
// EXPECT_DOUBLE_EQ allows a few units in the last place, because a time such as 37815 / 86400 can
// be computed in more than one order.
void expect_number(const NumberCase& c, DateSystem ds = k1900) {
  SCOPED_TRACE(testing::Message() << "typed \"" << c.typed << "\"");
  const Parsed p = parse_input(c.typed, ds);
  ASSERT_TRUE(p.value.is_number()) << "kind " << static_cast<int>(p.value.kind());
  EXPECT_DOUBLE_EQ(p.value.as_number(), c.value);
  EXPECT_EQ(p.format, c.format);
}

TEST(ParseInput, AcceptedForms) {
  const double jan15 = 45'306;
  // Times are fractions of a day: 10:30 is 630 / 1440 = 0.4375, and 25:30 is 1530 / 1440 = 1.0625
  // with a duration format, as its hours pass 23. Numeric dates are read month first, so 1/2/2024
  // is January 2, serial 45293. A month with only a year means its first day. 1900-02-29 is
  // accepted as serial 60. Currency wins over thousands when the format is chosen, and a date
  // followed by a time gets the one date-time format, with or without seconds or PM.
  const NumberCase cases[] = {
      {"1234.5", 1234.5, kNone},
      {"-7", -7, kNone},
      {"+3", 3, kNone},
      {".5", 0.5, kNone},
      {"5.", 5, kNone},
      {"007", 7, kNone},
      {"1.15", 1.15, kNone},  // a number, not a date
      {"1,234", 1234, kFmtThousands},
      {"-1,234,567.891", -1234567.891, kFmtThousandsDecimal},
      {"1,234,567", 1234567, kFmtThousands},
      {"1.5E3", 1500, kFmtExponent},
      {"2e-2", 0.02, kFmtExponent},
      {"1e5", 100000, kFmtExponent},
      {"15%", 0.15, kFmtPercent},
      {"- 15 %", -0.15, kFmtPercent},
      {"12.5%", 0.125, kFmtPercentDecimal},
      {"$1,234", 1234, kFmtCurrency},
      {"-$5", -5, kFmtCurrency},
      {"$-5", -5, kFmtCurrency},
      {"+$-5", -5, kFmtCurrency},
      {"$ 7", 7, kFmtCurrency},
      {"$12.50", 12.5, kFmtCurrencyDecimal},
      {"(300)", -300, kNone},
      {"(1,234.5)", -1234.5, kFmtThousandsDecimal},
      {"($12)", -12, kFmtCurrency},
      {"$(12)", -12, kFmtCurrency},
      {"(5%)", -0.05, kFmtPercent},
      {"(5)%", -0.05, kFmtPercent},
      {"( 5 )", -5, kNone},
      {"1 1/2", 1.5, kFmtFraction},
      {"-2 3/4", -2.75, kFmtFraction},
      {"(1 1/2)", -1.5, kFmtFraction},
      {"1  1/2", 1.5, kFmtFraction},
      {"3 7/4", 4.75, kFmtFraction},
      {"10:30", 0.4375, kFmtTime},
      {"10:30:15", 37'815.0 / 86'400, kFmtTimeSeconds},
      {"10:30 PM", 0.9375, kFmtTimeAmPm},
      {"10:30pm", 0.9375, kFmtTimeAmPm},
      {"10:30 p", 0.9375, kFmtTimeAmPm},
      {"5a", 5.0 / 24, kFmtTimeAmPm},
      {"3 pm", 0.625, kFmtTimeAmPm},
      {"12:05 am", 5.0 / 1440, kFmtTimeAmPm},
      {"12:05 pm", 0.5 + 5.0 / 1440, kFmtTimeAmPm},
      {"0:30 pm", 0.5 + 30.0 / 1440, kFmtTimeAmPm},
      {"10:30:15.5 am", 37'815.5 / 86'400, kFmtTimeSecondsAmPm},
      {"25:30", 1.0625, kFmtDuration},
      {"24:00", 1, kFmtDuration},
      {"9999:59", (9999.0 * 60 + 59) / 1440, kFmtDuration},
      {"2024-01-15", jan15, kFmtYearMonthDay},
      {"2024/1/15", jan15, kFmtYearMonthDay},
      {"2024.01.15", jan15, kFmtYearMonthDay},
      {"2024-02-29", 45'351, kFmtYearMonthDay},
      {"1900-02-29", 60, kFmtYearMonthDay},
      {"1/15/2024", jan15, kFmtMonthDayYear},
      {"1-15-24", jan15, kFmtMonthDayYear},
      {"1.15.2024", jan15, kFmtMonthDayYear},
      {"1/2/2024", 45'293, kFmtMonthDayYear},
      {"15-Jan-2024", jan15, kFmtDayMonthNameYear},
      {"15/jan/24", jan15, kFmtDayMonthNameYear},
      {"15 Jan 2024", jan15, kFmtDayMonthNameYear},
      {"2024-Jan-15", jan15, kFmtDayMonthNameYear},
      {"2024/JANUARY/15", jan15, kFmtDayMonthNameYear},
      {"January 15, 2024", jan15, kFmtDayMonthNameYear},
      {"Jan 15 24", jan15, kFmtDayMonthNameYear},
      {"Sep 5, 2024", 45'540, kFmtDayMonthNameYear},
      {"1/2024", 45'292, kFmtMonthNameYear},
      {"Jan-24", 45'292, kFmtMonthNameYear},
      {"january-2024", 45'292, kFmtMonthNameYear},
      {"3/2024", 45'352, kFmtMonthNameYear},
      {"1/15/2024 10:30", jan15 + 0.4375, kFmtDateTime},
      {"2024-01-15 22:30:15", jan15 + 81'015.0 / 86'400, kFmtDateTime},
      {"Jan 15, 2024 10:30 PM", jan15 + 0.9375, kFmtDateTime},
      {"Jan 15, 2024 10:30", jan15 + 0.4375, kFmtDateTime},
  };
  for (const auto& c : cases) expect_number(c);
}

// The expected serials are worked out from the clock, since fixed numbers would hold for one year
// only.
TEST(ParseInput, DatesWithoutYearFallInTheCurrentYear) {
  const NumberCase cases[] = {
      {"1/15", this_year_serial(1, 15), kFmtDayMonthName},
      {"15-Jan", this_year_serial(1, 15), kFmtDayMonthName},
      {"1-15", this_year_serial(1, 15), kFmtDayMonthName},
      {"12/31", this_year_serial(12, 31), kFmtDayMonthName},
  };
  for (const auto& c : cases) expect_number(c);
}

// Years 0 to 29 fall in the 2000s and 30 to 99 in the 1900s. After a month name, a lone number is
// a year: Jan-5 is January 1, 2005, whereas 15-Jan is a day of the current year.
TEST(ParseInput, TwoDigitYearsPivotAt30) {
  const NumberCase cases[] = {
      {"1/2/29", *date::serial_from_ymd(k1900, 2029, 1, 2), kFmtMonthDayYear},
      {"1/2/30", *date::serial_from_ymd(k1900, 1930, 1, 2), kFmtMonthDayYear},
      {"1/2/5", *date::serial_from_ymd(k1900, 2005, 1, 2), kFmtMonthDayYear},
      {"1.2.3", *date::serial_from_ymd(k1900, 2003, 1, 2), kFmtMonthDayYear},
      {"Jan-5", *date::serial_from_ymd(k1900, 2005, 1, 1), kFmtMonthNameYear},
      {"5 Jan 99", *date::serial_from_ymd(k1900, 1999, 1, 5), kFmtDayMonthNameYear},
  };
  for (const auto& c : cases) expect_number(c);
}

TEST(ParseInput, OtherKinds) {
  EXPECT_TRUE(parse_input("", k1900).value.is_empty());
  EXPECT_EQ(parse_input("", k1900).format, kNone);

  struct TextCase {
    std::string_view typed;
    std::string_view text;
  };
  // A leading apostrophe is dropped and forces text, so '12 is the text 12. Surrounding spaces
  // survive in text, and blank input of spaces or a tab is text rather than empty.
  const TextCase texts[] = {
      {"'", ""}, {"'12", "12"}, {"'  x ", "  x "}, {"  abc  ", "  abc  "}, {"   ", "   "}, {"\t", "\t"},
      {"abc", "abc"}, {"#VALUE", "#VALUE"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.typed);
    const Parsed p = parse_input(c.typed, k1900);
    ASSERT_TRUE(p.value.is_text());
    EXPECT_EQ(p.value.as_text(), c.text);
    EXPECT_EQ(p.format, kNone);
  }

  // Case and surrounding spaces are ignored for the two boolean words.
  const std::pair<std::string_view, bool> bools[] = {{"true", true}, {"False", false}, {" TRUE ", true}, {"fALSE", false}};
  for (const auto& [typed, b] : bools) {
    SCOPED_TRACE(typed);
    const Parsed p = parse_input(typed, k1900);
    ASSERT_TRUE(p.value.is_bool());
    EXPECT_EQ(p.value.as_bool(), b);
  }

  // Error names follow the same rule but must be complete: #Value! is an error, while #VALUE
  // without its mark is text in the table above.
  const std::pair<std::string_view, CellError> errors[] = {
      {"#n/a", CellError::NA}, {" #DIV/0! ", CellError::Div0}, {"#Value!", CellError::Value}};
  for (const auto& [typed, e] : errors) {
    SCOPED_TRACE(typed);
    const Parsed p = parse_input(typed, k1900);
    ASSERT_TRUE(p.value.is_error());
    EXPECT_EQ(p.value.as_error(), e);
    EXPECT_EQ(p.format, kNone);
  }
}

TEST(ParseInput, NegativeZeroIsStoredAsZero) {
  for (std::string_view typed : {"-0", "(0)", "-0%", "-$0", "-0 0/1", "-0e5"}) {
    SCOPED_TRACE(typed);
    const Parsed p = parse_input(typed, k1900);
    ASSERT_TRUE(p.value.is_number());
    EXPECT_EQ(p.value.as_number(), 0.0);
    // The equality above also holds for -0.0, so the sign bit has to be checked on its own.
    EXPECT_FALSE(std::signbit(p.value.as_number()));
  }
}

TEST(ParseInput, UnderflowReadsAsZero) {
  // A value too small for a double becomes zero and still gets the format of its notation, in
  // contrast to 1e999, which is too large and stays text.
  const NumberCase cases[] = {
      {"1e-400", 0, kFmtExponent},
      {"-1e-400", 0, kFmtExponent},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0, kNone},
      {"1e-400%", 0, kFmtPercent},
      {"1e-99999999999999999999", 0, kFmtExponent},
  };
  for (const auto& c : cases) expect_number(c);
}

// Texts that look numeric but are no number by the grammar: they stay text,
// exactly as typed.
TEST(ParseInput, StaysText) {
  // Several rows sit next to accepted forms. 15/1/2024 is not retried with the day first. 1/45
  // does not become January 1945, though Jan-24 is a month and year. A year may not have three
  // digits, as in 1/2/029. A time after a date needs a colon, so 1/15/2024 10 fails. Parentheses
  // already mean minus, so a sign inside them is refused, and they hold no dates or times.
  // 10000:00 is just past the largest hour accepted, 9999.
  const std::string_view cases[] = {
      // thousands separators
      "1,23", ",123", "1,2345", "1,234.5,6", "1,,234",
      // signs, currency and percent
      "$5%", "5$", "--5", "+-5", "-$-5", "-", "+", "$", "%", "$-", "- ", "5%%",
      // parentheses
      "(-5)", "((5))", "(+5)", "(1/2)", "(10:30)", "()", "(", "(5", "5)", "($)", "(%)", "(1/15/2024)",
      // exponents and non-finite values
      "1e999", "1e", "e5", ".", ".e5", "1.2.3.4", "1+2", "1e+-5", "inf", "nan", "0x10",
      // fractions
      "1/0", "1 1/0", "1 1/", "1 a/2", "1 1/2/3",
      // times
      "3:", "10:60", "10:30:60", "13:00 pm", "10000:00", "10 : 30", "1:2:3:4", ":30", "+1:30", "10:+30",
      "10:30:.5", "10:30:15.", "am", "pm",
      // dates
      "2024-13-01", "2024-02-30", "1899-12-31", "15/1/2024", "1/2/029", "13/5", "2/30", "1/45", "3/999",
      "Sep. 5, 2024", "Ja 5 2024", "Jan 2024", "15 Jan", "Janx-2024", "0/15", "2024-01-15-", "10000-01-01",
      "1/15/2024 10", "1/15/2024 x10:30", "1/15/2024  10:30 x",
      // not numbers at all
      "abc", "TRUE1", "12 apples", "1 000",
  };
  for (std::string_view typed : cases) {
    SCOPED_TRACE(testing::Message() << "typed \"" << typed << "\"");
    const Parsed p = parse_input(typed, k1900);
    ASSERT_TRUE(p.value.is_text()) << "kind " << static_cast<int>(p.value.kind());
    // Compares with the untouched input, so trimming done while trying the grammar must not leak
    // into the stored text.
    EXPECT_EQ(p.value.as_text(), typed);
    EXPECT_EQ(p.format, kNone);
  }
}

// Only dates depend on the system: 1904-01-01 is serial 0, while plain numbers and lone times come
// out as under 1900.
TEST(ParseInput, DateSystemChangesDateSerials) {
  const NumberCase cases[] = {
      {"2024-01-15", 43'844, kFmtYearMonthDay},
      {"1/15/2024 12:00", 43'844.5, kFmtDateTime},
      {"1904-01-01", 0, kFmtYearMonthDay},
      {"1234.5", 1234.5, kNone},
      {"10:30", 0.4375, kFmtTime},
  };
  for (const auto& c : cases) expect_number(c, k1904);
  // These days lie before the 1904 system's day 0 and have no serial there, so the input stays
  // text.
  for (std::string_view typed : {"1900-02-29", "1903-12-31", "6/1/1900"}) {
    SCOPED_TRACE(typed);
    EXPECT_TRUE(parse_input(typed, k1904).value.is_text());
  }
}

TEST(ParseInput, FormatsViewTheFixedTexts) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"1,234", kFmtThousands}, {"$1", kFmtCurrency}, {"1/15/2024 10:30", kFmtDateTime}, {"25:00", kFmtDuration}};
  for (const auto& [typed, fmt] : cases) {
    const Parsed p = parse_input(typed, k1900);
    ASSERT_TRUE(p.format.has_value());
    // Both sides are const char pointers, so this compares addresses: the format must view the
    // constant itself and not a copy, and therefore stays valid after the input is gone.
    EXPECT_EQ(p.format->data(), fmt) << typed;
  }
  // The length counts the quote marks around the dollar sign: three characters for it and five for
  // the digit pattern.
  EXPECT_EQ(std::string_view(kFmtCurrency).size(), 8u);
  EXPECT_EQ(std::string_view(kFmtCurrencyDecimal).size(), 11u);
  EXPECT_EQ(std::string_view(kFmtCurrency), "\"$\"#,##0");
}

TEST(ParseInput, HugeInputStaysText) {
  const std::string digits(200'000, '7');
  const Parsed big = parse_input(digits, k1900);  // 7.77e199999: not finite
  ASSERT_TRUE(big.value.is_text());
  EXPECT_EQ(big.value.as_text().size(), digits.size());

  // 80,005 bytes with 20,000 spaces, each of them a possible place to split a date from a time or
  // a whole number from a fraction.
  std::string spaced;
  for (int i = 0; i < 20'000; ++i) spaced += "1/2 ";
  spaced += "10:30";
  EXPECT_TRUE(parse_input(spaced, k1900).value.is_text());

  // Five thousand zeros before the 5 put the value far below the smallest double, so it reads as
  // zero but remains a number.
  const std::string long_fraction = "0." + std::string(5'000, '0') + "5";
  const Parsed small = parse_input(long_fraction, k1900);
  ASSERT_TRUE(small.value.is_number());
  EXPECT_EQ(small.value.as_number(), 0.0);
}

// Returns the inner text with a leading dollar sign and a trailing percent sign joined to it and
// the spaces between them removed: $ (5) gives $5. The minus is not part of the result, so the
// caller must apply it. Empty parentheses give an empty string, not a refusal, and a leading space
// is refused, so the text has to be trimmed first.
TEST(ParseParts, Parenthesized) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"(12)", "12"},
      {"$(1,234.50)", "$1,234.50"},
      {"($1,234.50)", "$1,234.50"},
      {"$ (5)", "$5"},
      {"(12)%", "12%"},
      {"(12) %", "12%"},
      {"(12%)", "12%"},
      {"( 5 )", "5"},
      {"()", ""},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"(", std::nullopt},
      {"(%", std::nullopt},
      {"(12", std::nullopt},
      {"12)", std::nullopt},
      {" (12)", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parenthesized(text), want);
  }
}

TEST(ParseParts, Times) {
  struct Case {
    std::string_view text;
    std::optional<double> fraction;
    bool seconds, ampm;
  };
  // The fraction may reach or pass 1, as 48:00 gives 2. 12 am is 0 and 3 PM is 15 / 24 = 0.625. A
  // lone 3 is no time, because without am or pm a colon is needed.
  const Case cases[] = {
      {"10:30", 0.4375, false, false},
      {" 10:30 ", 0.4375, false, false},
      {"10:30:15", 37'815.0 / 86'400, true, false},
      {"10:30:15.25", 37'815.25 / 86'400, true, false},
      {"3 PM", 0.625, false, true},
      {"12 am", 0, false, true},
      {"10:30 AM", 0.4375, false, true},
      {"48:00", 2, false, false},
      {"3", std::nullopt, false, false},
      {"10 : 30", std::nullopt, false, false},
      {"13 pm", std::nullopt, false, false},
      {"10:30:15:1", std::nullopt, false, false},
      {"99999999999999999999:00", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parse_time(c.text);
    ASSERT_EQ(t.has_value(), c.fraction.has_value());
    // Reached only when both sides agree, so an empty result here was the expected one and has no
    // fields to compare.
    if (!t) continue;
    EXPECT_DOUBLE_EQ(t->fraction, *c.fraction);
    EXPECT_EQ(t->seconds, c.seconds);
    EXPECT_EQ(t->ampm, c.ampm);
  }
}

TEST(ParseParts, MonthNames) {
  // At least three letters are needed, and they must be a prefix of the full name in either case.
  // Anything beyond the name, such as Mayo or a closing point, fails.
  const std::pair<std::string_view, std::optional<uint32_t>> cases[] = {
      {"Jan", 1},       {"JANU", 1},        {"Sept", 9},       {"septem", 9},     {"December", 12},
      {"may", 5},       {"MAR", 3},         {"jun", 6},        {"jul", 7},        {"febr", 2},
      {"Ja", std::nullopt},  {"Sept.", std::nullopt}, {"Janx", std::nullopt}, {"Mayo", std::nullopt},
      {"januaryy", std::nullopt}, {"", std::nullopt}, {"Jän", std::nullopt},
  };
  for (const auto& [text, month] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(month_from_name(text), month);
  }
}

// Random prefixes of month names with their letters' case flipped, a byte
// changed or added, against a plain comparison with every name.
TEST(ParseParts, MonthNamesAgainstAPlainComparison) {
  static constexpr std::string_view kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                                "july",    "august",   "september", "october", "november", "december"};
  // The first three letters differ for all twelve months, so at most one name can match and the
  // order of the loop does not matter.
  const auto plain = [](std::string_view text) -> std::optional<uint32_t> {
    if (text.size() < 3) return std::nullopt;
    for (uint32_t i = 0; i < 12; ++i)
      if (text.size() <= kNames[i].size() && quarn_core::unicode::eq_ignore_ascii_case(text, kNames[i].substr(0, text.size())))
        return i + 1;
    return std::nullopt;
  };
  std::mt19937 rng(1217);
  // Holds the ASCII neighbours of the letter ranges, @ and [ around A to Z, ` and { around a to z,
  // which a careless case fold could take for letters. It also has the two bytes of a non-ASCII
  // letter, which may land in the text singly.
  const std::string_view odd = "@[`{ \xc3\xa4Z0.";
  for (int round = 0; round < 20000; ++round) {
    std::string text(kNames[rng() % 12]);
    // Keeps 1 to all of the letters, so prefixes too short to count are tried as well.
    text.resize(1 + rng() % text.size());
    // XOR with 0x20 flips the case of an ASCII letter: a (0x61) becomes A (0x41).
    for (char& c : text)
      if (rng() % 3 == 0) c = static_cast<char>(c ^ 0x20);
    if (rng() % 4 == 0) text[rng() % text.size()] = odd[rng() % odd.size()];
    if (rng() % 6 == 0) text.push_back(static_cast<char>('a' + rng() % 26));
    SCOPED_TRACE(text);
    EXPECT_EQ(month_from_name(text), plain(text));
  }
}

// The quick answer for words must never call text what the grammar reads
// otherwise: random texts built from the grammar's own pieces.
TEST(ParseInput, ReadsAsTextAgreesWithTheGrammar) {
  // Month words, booleans, error names, digits and separators are glued together at random, so
  // valid dates, times and near misses all turn up.
  static constexpr std::string_view kPieces[] = {
      "a",   "x",    "Item", "order", "Customer", "Jan",  "march", "Sep", "Decemb", "may", "Mayo", "TRUE",
      "false", "True", "#N/A", "#div/0!", "1",  "12",   "2024", "0.5", "3e2",    " ",   "  ",   "-",
      "/",   ".",    ":",    ",",     "am",       "PM",   "p",     "$",   "%",      "(",   ")",    "+",
      "'",   "=",    "\t",  "\u00a0", "\u00e9"};
  std::mt19937 rng(44);
  std::size_t quick = 0;
  for (int n = 0; n < 40'000; ++n) {
    std::string text;
    const std::size_t parts = 1 + rng() % 5;
    for (std::size_t k = 0; k < parts; ++k) text += kPieces[rng() % std::size(kPieces)];
    // A false answer only means undecided and promises nothing, so there is nothing to check for
    // such a text.
    if (!reads_as_text(text)) continue;
    ++quick;
    SCOPED_TRACE(text);
    const std::string_view t = quarn_core::unicode::trim(text);
    EXPECT_FALSE(quarn_core::unicode::eq_ignore_ascii_case(t, "TRUE") ||
                 quarn_core::unicode::eq_ignore_ascii_case(t, "FALSE"));
    EXPECT_FALSE(quarn_core::value::parse_error(t).has_value());
    // Both systems are tried because a date can be valid under 1900 and refused under 1904.
    EXPECT_FALSE(parse_numeric(t, k1900).has_value());
    EXPECT_FALSE(parse_numeric(t, k1904).has_value());
  }
  // Guards the loop itself: if reads_as_text always answered false, each round would be skipped
  // and the test would pass without checking anything.
  EXPECT_GT(quick, 5'000u);
  // False does not mean that the text is a number: parse_input keeps padded words as text, yet "
  // x" is left undecided here.
  for (std::string_view word : {"March 5, 2024", "Jan-2024", "true", "FALSE ", "Sept 1 2020", "1x", " x", "#REF!"})
    EXPECT_FALSE(reads_as_text(word)) << word;
}

// plain_number wants digits on both sides of a point and takes no exponent, so .5 and 15. fail
// here although parse_input accepts such forms.
TEST(ParseParts, PlainNumberAndFraction) {
  EXPECT_EQ(plain_number("15"), 15.0);
  EXPECT_EQ(plain_number("15.25"), 15.25);
  EXPECT_EQ(plain_number(".5"), std::nullopt);
  EXPECT_EQ(plain_number("15."), std::nullopt);
  EXPECT_EQ(plain_number("1e5"), std::nullopt);
  EXPECT_EQ(plain_number(""), std::nullopt);
  EXPECT_EQ(parse_fraction("1 1/2"), 1.5);
  // Taken alone, parse_fraction accepts a doubled minus and negates once; parse_input keeps the
  // similar --5 as text.
  EXPECT_EQ(parse_fraction("--1 1/2"), -1.5);
  EXPECT_EQ(parse_fraction("1\t1/2"), std::nullopt);  // only a space splits
  EXPECT_EQ(parse_fraction("99999999999999999999 1/2"), std::nullopt);
}

// Called directly, parse_date copes with outer spaces and trailing commas, and parse_plain refuses
// empty text.
TEST(ParseParts, PlainAndDateDirectly) {
  const auto n = parse_plain("-1,234.5");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->number, -1234.5);
  EXPECT_EQ(n->format, kFmtThousandsDecimal);
  EXPECT_EQ(parse_plain(""), std::nullopt);
  const auto d = parse_date(" January 15, 2024,, ", k1900);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->number, 45'306);
  EXPECT_EQ(d->format, kFmtDayMonthNameYear);
}

// parse_number_text trims its input and reads dates in the 1900 system: 1/2/2024 gives 45293,
// against 43831 when 1904 is named.
TEST(ParseNumeric, NumberTextAndStoredAsText) {
  EXPECT_EQ(parse_number_text(" 50% "), 0.5);
  EXPECT_EQ(parse_number_text("1/2/2024"), 45'293.0);
  EXPECT_EQ(parse_number_text_in("1/2/2024", k1904), 43'831.0);
  EXPECT_EQ(parse_number_text(""), std::nullopt);
  EXPECT_EQ(parse_number_text("abc"), std::nullopt);
  EXPECT_EQ(parse_numeric("", k1900), std::nullopt);

  // True only for plain numbers, including currency, percent, thousands, exponent and
  // parenthesized forms. Fractions, times and dates answer false although parse_input reads them
  // as numbers.
  const std::pair<std::string_view, bool> cases[] = {
      {"123", true},    {" (1,234) ", true}, {"$5", true},      {"12%", true},   {"1e3", true},
      {"$(5)", true},   {"1 1/2", false},    {"10:30", false},  {"1/2/2024", false}, {"abc", false},
      {"(-5)", false},  {"", false},         {"()", false},     {"(1 1/2)", false},  {"((5))", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(number_stored_as_text(text), want);
  }
}

TEST(ValueToNumber, Conversions) {
  struct Case {
    Value value;
    std::expected<double, CellError> want;
  };
  // An empty value counts as 0, but empty or blank text is a Value error, and so is the text TRUE
  // although the boolean gives 1. An array is converted through its first element, repeatedly when
  // arrays are nested, so the 2 by 2 case gives 1 from its leading true; an array with no elements
  // gives 0. Errors come out unchanged, also from inside an array.
  const Case cases[] = {
      {Value(), 0.0},
      {Value::number(2.5), 2.5},
      {Value::boolean(true), 1.0},
      {Value::boolean(false), 0.0},
      {Value::error(CellError::Div0), std::unexpected(CellError::Div0)},
      {Value::text("50%"), 0.5},
      {Value::text(" 12 "), 12.0},
      {Value::text("1 1/2"), 1.5},
      {Value::text("10:30"), 0.4375},
      {Value::text("1/2/2024"), 45'293.0},
      {Value::text("TRUE"), std::unexpected(CellError::Value)},
      {Value::text(""), std::unexpected(CellError::Value)},
      {Value::text("   "), std::unexpected(CellError::Value)},
      {Value::array(Array::unchecked(0, 0, {})), 0.0},
      {Value::array(*Array::make(2, 2, {Value::boolean(true), Value::number(5), Value(), Value()})), 1.0},
      {Value::array(Array::scalar(Value::array(Array::scalar(Value::text("$3"))))), 3.0},
      {Value::array(Array::scalar(Value::error(CellError::NA))), std::unexpected(CellError::NA)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Rows hold whole values and have no short name, so the index identifies the failing one.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].value.to_number(), cases[i].want);
  }
  // The date system matters only once text is read as a date; the two serials differ by the same
  // 1462 days as above.
  EXPECT_EQ(Value::text("1/2/2024").to_number_in(k1904), 43'831.0);
  EXPECT_EQ(Value::text("1/2/2024").to_number_in(k1900), 45'293.0);
}

}  // namespace
}  // namespace parse_test
