/*
 * Checks the text a number becomes under a format code, with its fill, colour and overflow flag,
 * and the decimal routines that supply the digits. One large table runs the whole path: the code
 * is parsed, a section is chosen for the value and the finished text is compared. Smaller tests
 * look at results the table does not compare, or call a single step directly with a width of their
 * own. The decimal tests cover digit extraction, fixed-point text and the general form fitted to a
 * width, ending with a comparison of two implementations over generated numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numfmt/decimal.h"
#include "numfmt/format.h"
#include "numfmt/number_format.h"
#include "numfmt/render.h"

namespace render_test {

namespace {

using quarn_core::DateSystem;
using quarn_numfmt::NumberFormat;
namespace decimal = quarn_numfmt::decimal;

// One row of the table. Dates use the same fields as plain numbers, because a date is only a
// number shown through a date code.
struct Case {
  // Under date codes the whole part counts days and the fraction is the time of day: 45000.5 is
  // noon on 2023-03-15.
  double value;
  // With several integer places in a scientific code, the exponent moves in steps of that many:
  // "##0.0E+0" has three, so 12345 gives 12.3E+3 and not 1.2E+4.
  const char* code;
  // Date codes expect eight hashes when the value falls outside the calendar after rounding:
  // 2958465.5 is still 9999-12-31, but 2958465.99999999 rounds up into the day after it.
  const char* expected;
  // Decides which day the count starts from, so one date has two numbers: 45306 in the 1900 system
  // and 43844 in the 1904 system both show 2024-01-15, 1462 days apart. The default lets only the
  // 1904 rows name it.
  DateSystem ds = DateSystem::D1900;
};

// One table over every kind of section: (value, code, expected text).
const Case kCases[] = {
    // 15-digit reduction, then half away from zero on the decimal digits.
    {2.675, "0.00", "2.68"},
    {1.005, "0.00", "1.01"},
    {0.125, "0.00", "0.13"},
    {0.5, "0", "1"},
    {2.5, "0", "3"},
    {1000000000000005.0, "0", "1000000000000000"},
    {1000000000000015.0, "0", "1000000000000010"},
    {0.1 + 0.2, "0.000000000000000000", "0.300000000000000000"},
    {1e20, "#,##0", "100,000,000,000,000,000,000"},
    // Placeholders, grouping, points.
    {1234.5, "#,##0.00", "1,234.50"},
    {0.5, "#,##0.00", "0.50"},
    {1234567, "#,##0", "1,234,567"},
    {5, "0,000", "0,005"},
    {5, "000", "005"},
    {5, "???", "  5"},
    {0, "#", ""},
    {0.5, "#.00", ".50"},
    {12.5, ".00", "12.50"},
    {1234567.5, ".0", "1234567.5"},
    {1234567.5, "#,.0", "1234.6"},
    {0.5, "0.0#", "0.5"},
    {0.5, "0.00", "0.50"},
    {5, "0.", "5."},
    {5, "0.##", "5."},
    {1.5, "???.??", "  1.5 "},
    {0, "0.00", "0.00"},
    {7, "0 \"items\"", "7 items"},
    {7, "\\#0", "#7"},
    {7, "(0)", "(7)"},
    {5, "-", "-"},
    {5, "abc", "abc"},
    {-5, "abc", "-abc"},
    // Percent and scaling.
    {0.125, "0%", "13%"},
    {0.12345, "0.00%", "12.35%"},
    {12345, "0.0,", "12.3"},
    {1234567, "#,##0,", "1,235"},
    {1234567890, "0.0,,", "1234.6"},
    // Signs and sections.
    {-5, "0.00", "-5.00"},
    {-0.001, "0.00", "0.00"},
    {0.001, "0.00", "0.00"},
    {-0.005, "0.00", "-0.01"},
    {-5, "0.00;(0.00)", "(5.00)"},
    {-1234.5, "#,##0.00_);[Red](#,##0.00)", "(1,234.50)"},
    {1234.5, "#,##0.00_);[Red](#,##0.00)", "1,234.50 "},
    {1234.5, "$#,##0.00", "$1,234.50"},
    {0, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)", " $-   "},
    {-3, "[Red]0;[Blue]-0", "-3"},
    {0, "0;-0;\"zero\"", "zero"},
    {50, "[>100]0;[<0]0", "50"},
    {150, "[>=100]0;0", "150"},
    {-5, "[>=100]0;0", "5"},
    {0, "0;-0;;@", ""},
    {-1, "[<0]\"neg\";[>0]\"pos\";\"zero\"", "neg"},
    {1, "[<0]\"neg\";[>0]\"pos\";\"zero\"", "pos"},
    {0, "[<0]\"neg\";[>0]\"pos\";\"zero\"", "zero"},
    {-5, "[<0]0;0", "5"},
    {5, "[>10]0;[<0]0", "5"},
    // Scientific form.
    {12345, "##0.0E+0", "12.3E+3"},
    {9.96, "0.0E+0", "1.0E+1"},
    {12345, "0.00E+00", "1.23E+04"},
    {12345, "0.00E-00", "1.23E04"},
    {0, "0.00E+00", "0.00E+00"},
    {0.5, "0.0E+0%", "5.0E-1%"},
    {0.000123, "0.0E+0", "1.2E-4"},
    {1e-300, "0.0E+00", "1.0E-300"},
    {123456789, "0.00e+00", "1.23e+08"},
    {-12345, "0.0E+0", "-1.2E+4"},
    {1e300, "##0E+0", "1E+300"},
    // Fractions.
    {1.5, "# ?/?", "1 1/2"},
    {0.3333, "?/???", "1/3  "},
    {2, "# ?/?", "2    "},
    {2, "# #/#", "2"},
    {0, "# ?/?", "0    "},
    {0.99, "# ?/?", "1    "},
    {0.3, "# ?/8", " 2/8"},
    {0.5, "?/??", "1/2 "},
    {0.5, "0/00", "1/02"},
    {1.5, "?/?", "3/2"},
    {3.14159, "# ?\?/??", "3 14/99"},
    {2.25, "# ?/16", "2 4/16"},
    {2.25, "?/16", "36/16"},
    {-1.5, "# ?/?", "-1 1/2"},
    {0, "?/?", "0/1"},
    {0.0001, "# ?/?", "0    "},
    {1e20, "# ?/?", "100000000000000000000    "},
    // Dates in the 1900 system, the phantom 29 February included.
    {45000.5, "yyyy-mm-dd hh:mm:ss", "2023-03-15 12:00:00"},
    {1, "d-mmm-yy", "1-Jan-00"},
    {1, "dddd", "Sunday"},
    {45306, "mmmmm", "J"},
    {45306, "mmm d, yyyy", "Jan 15, 2024"},
    {45306, "mmmm mmmmmm ddd", "January January Mon"},
    {45306, "m/d/yyyy", "1/15/2024"},
    {45000, "yy yyy e", "23 2023 2023"},
    {0, "yyyy-mm-dd dddd", "1900-01-00 Saturday"},
    {59, "yyyy-mm-dd", "1900-02-28"},
    {60, "yyyy-mm-dd ddd", "1900-02-29 Wed"},
    {61, "yyyy-mm-dd ddd", "1900-03-01 Thu"},
    {45306.999999999, "yyyy-mm-dd", "2024-01-16"},
    {2958465.5, "yyyy-mm-dd", "9999-12-31"},
    {2958465.99999999, "yyyy-mm-dd", "########"},
    {2958466, "hh:mm", "########"},
    {-1, "yyyy-mm-dd", "########"},
    {-1, "0;yyyy", "1900"},
    {1e20, "yyyy", "########"},
    // Dates in the 1904 system.
    {0, "yyyy-mm-dd dddd", "1904-01-01 Friday", DateSystem::D1904},
    {59, "yyyy-mm-dd", "1904-02-29", DateSystem::D1904},
    {60, "yyyy-mm-dd", "1904-03-01", DateSystem::D1904},
    {43844, "yyyy-mm-dd", "2024-01-15", DateSystem::D1904},
    {2957003, "yyyy-mm-dd", "9999-12-31", DateSystem::D1904},
    {2957004, "yyyy-mm-dd", "########", DateSystem::D1904},
    // Times, twelve-hour clocks and elapsed time.
    {0.75, "h:mm AM/PM", "6:00 PM"},
    {0, "h:mm AM/PM", "12:00 AM"},
    {0.5, "[$-409]h:mm AM/PM", "12:00 PM"},
    {0.75, "h:mm a/p", "6:00 p"},
    {0.25, "h:mm A/P", "6:00 A"},
    {1.5, "[h]:mm", "36:00"},
    {0.5, "[mm]:ss", "720:00"},
    {1, "[s]", "86400"},
    {2958465, "[h]:mm:ss", "71003160:00:00"},
    {0.499999999, "hh:mm:ss", "12:00:00"},
    {1.234 / 86400, "ss.00", "01.23"},
    {1.567 / 86400, "ss.00", "01.57"},
    {0.0000000058, "ss.000", "00.001"},
    {1.5 / 86400, "ss.00000", "01.50000"},
    {0.5, "hhh", "012"},
    {0.999999999, "mm:ss", "00:00"},
    {0.999999999, "h:mm:ss", "0:00:00"},
    {0.5, "h \"h\" mm", "12 h 00"},
    // General: eleven characters in a cell.
    {123456789012, "General", "1.23457E+11"},
    {0.00001, "General", "1E-05"},
    {0.0001, "General", "0.0001"},
    {1.0 / 3, "General", "0.333333333"},
    {2.0 / 3, "General", "0.666666667"},
    {-1234567890.12, "General", "-1234567890"},
    {0.1 + 0.2, "General", "0.3"},
    {1e100, "General", "1E+100"},
    {0, "General", "0"},
    {-0.5, "General", "-0.5"},
    {-1e-300, "General", "-1E-300"},
    {99999999999.5, "General", "1E+11"},
    {12345678901, "General", "12345678901"},
    {-12345678901, "General", "-12345678901"},  // the sign stands outside the eleven
    {-1.0 / 3, "General", "-0.333333333"},
    {-123456789012, "General", "-1.23457E+11"},
    {-1.0 / 3, "\"x\"General", "-x0.333333333"},
    {1.7976931348623157e308, "General", "1.7977E+308"},
    {-5, "General;-General", "-5"},
    {-12345678901, "General;-General", "-12345678901"},
    {5, "\"x\"General", "x5"},
    {-5, "0;@;0;@", "-5"},
    {50, "[>100]0;[<0]0", "50"},
};

// Two rounding steps show in the first rows. The double for 2.675 lies slightly below it, so
// rounding it directly would give 2.67; reducing to 15 digits first restores 2.675, and half away
// from zero then gives 2.68. The sign is decided after rounding: -0.001 under "0.00" shows 0.00,
// while -0.005 shows -0.01.
TEST(NumberFormatRender, Table) {
  for (const Case& c : kCases) {
    const auto f = NumberFormat::parse(c.code);
    const auto out = quarn_numfmt::format_value(quarn_core::Value::number(c.value), f, c.ds);
    EXPECT_EQ(out.text, c.expected) << "value " << c.value << " code " << c.code;
    // The result counts as numeric even when the text holds no digits, as with the hashes or a
    // code made only of literals.
    EXPECT_TRUE(out.numeric);
  }
  // Places beyond the 15 kept digits are zeros, not the exact digits of the binary value, so 1e300
  // prints as a 1 and 300 zeros.
  const auto big = NumberFormat::parse("0").format_number(1e300, DateSystem::D1900);
  EXPECT_EQ(big.formatted.text, "1" + std::string(300, '0'));
}

TEST(NumberFormatRender, OverflowOnlyForDates) {
  const auto date = NumberFormat::parse("yyyy-mm-dd");
  // The flag means that a date cannot be shown. A negative number under "0" simply gets its minus
  // sign and does not set it.
  EXPECT_TRUE(date.format_number(-1, DateSystem::D1900).overflow);
  EXPECT_FALSE(date.format_number(1, DateSystem::D1900).overflow);
  EXPECT_FALSE(NumberFormat::parse("0").format_number(-1, DateSystem::D1900).overflow);
  // Red stays on the hashes of a date that cannot be shown.
  const auto red = NumberFormat::parse("[Red]yyyy").format_number(-1, DateSystem::D1900).formatted;
  EXPECT_EQ(red.color, quarn_numfmt::FormatColor(quarn_numfmt::FormatColor::Kind::Red));
}

TEST(NumberFormatRender, FillAndColour) {
  using quarn_numfmt::FormatColor;
  using Fill = quarn_numfmt::Formatted::Fill;
  // A fill is the character to repeat and the offset in the text where it belongs. The text itself
  // does not contain the character, so whoever lays out the cell has to insert it.
  struct FillCase {
    double value;
    const char* code;
    const char* text;
    std::optional<Fill> fill;
  };
  // The minus sign goes in front of the fill: -5 under "*.General" has its offset at 1, after the
  // sign. When a section holds two fills, the first one counts.
  const FillCase cases[] = {
      {5, "*-0", "5", Fill{U'-', 0}},
      {-5, "0*x", "-5", Fill{U'x', 2}},
      {1234, "_(* #,##0_)", " 1,234 ", Fill{U' ', 1}},
      {0.5, "hh*\xE2\x82\xAC:mm", "12:00", Fill{U'\u20AC', 2}},
      {-5, "*.General", "-5", Fill{U'.', 1}},
      {5, "0*a*b", "5", Fill{U'a', 1}},
      {5, "0", "5", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = NumberFormat::parse(c.code).format_number(c.value, DateSystem::D1900).formatted;
    EXPECT_EQ(f.text, c.text) << c.code;
    EXPECT_EQ(f.fill, c.fill) << c.code;
  }
  // The colour comes from the section chosen for the value; -3 takes the second one.
  const auto blue = NumberFormat::parse("[Red]0;[Blue]-0").format_number(-3, DateSystem::D1900).formatted;
  EXPECT_EQ(blue.color, FormatColor(FormatColor::Kind::Blue));
  // 50 meets neither condition, so no section is selected. The number is still shown, but the
  // first section's red must not leak into it.
  const auto none = NumberFormat::parse("[>100][Red]0;[<0]0").format_number(50, DateSystem::D1900).formatted;
  EXPECT_EQ(none.text, "50");
  EXPECT_FALSE(none.color);
}

TEST(NumberFormatDecimal, DigitsAndTies) {
  // e is the power of ten of the first digit and d holds 15 digits. This value has 16, and its
  // final 5 is an exact tie that is dropped, not rounded up. The table shows the same with an odd
  // digit before the tie: 1000000000000015 becomes 1000000000000010, so this is not rounding to
  // even.
  const auto tie = decimal::decimal_digits(1000000000000005.0);
  EXPECT_EQ(tie.e, 15);
  EXPECT_EQ(tie.d, (std::array<uint8_t, 15>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Just above the tie rounds up.
  const auto up = decimal::decimal_digits(1000000000000005.0 * (1 + 1e-15));
  EXPECT_EQ(up.d[14], 1);
  // Sixteen nines round up through every digit, so the result is a 1 with the exponent raised from
  // 15 to 16.
  const auto carry = decimal::decimal_digits(9999999999999999.0);
  EXPECT_EQ(carry.e, 16);
  EXPECT_EQ(carry.d[0], 1);
  // Zero, negative and infinite input all give the default value, so a caller has to strip the
  // sign first and cannot tell these cases apart afterwards.
  EXPECT_EQ(decimal::decimal_digits(0), decimal::Digits{});
  EXPECT_EQ(decimal::decimal_digits(-1), decimal::Digits{});
  EXPECT_EQ(decimal::decimal_digits(std::numeric_limits<double>::infinity()), decimal::Digits{});
  // The smallest positive double is about 4.94e-324; its first digit stays 4 because 15 digits are
  // kept.
  const auto tiny = decimal::decimal_digits(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.e, -324);
  EXPECT_EQ(tiny.d[0], 4);

  // This rounding differs from the one used for display: 0.125 is an exact tie and gives 0.12
  // here, while the table expects 0.13 under "0.00".
  const auto s = decimal::significant_digits(0.125, 2);
  EXPECT_EQ(s.digits, (std::vector<uint8_t>{1, 2}));  // ties to even
  EXPECT_EQ(s.exponent, -1);
}

TEST(NumberFormatDecimal, FixedTexts) {
  using FT = decimal::FixedText;
  // The two strings are the digits before and after the point. A zero integer part is empty, not
  // "0", which leaves it to the code's placeholders whether a zero appears: 0.5 shows as ".50"
  // under "#.00" and as "0.50" under "0.00".
  EXPECT_EQ(decimal::fixed(0.5, 0), (FT{"1", ""}));
  EXPECT_EQ(decimal::fixed(0.4, 0), (FT{"", ""}));
  EXPECT_EQ(decimal::fixed(0.05, 1), (FT{"", "1"}));
  EXPECT_EQ(decimal::fixed(0.001, 2), (FT{"", "00"}));
  // The carry runs through both decimals into the integer part and adds a digit to it.
  EXPECT_EQ(decimal::fixed(9.995, 2), (FT{"10", "00"}));
  EXPECT_EQ(decimal::fixed(123.456, 1), (FT{"123", "5"}));
  EXPECT_EQ(decimal::fixed(0, 3), (FT{"", "000"}));
  // The number of decimals is capped, so a request for 2000 yields 1600.
  EXPECT_EQ(decimal::fixed(-1, 2000).fraction.size(), 1600u);
  // Decimals past the significant digits are filled with zeros up to the requested count.
  const auto wide = decimal::fixed(1.5, 450);
  EXPECT_EQ(wide.integer, "1");
  EXPECT_EQ(wide.fraction, "5" + std::string(449, '0'));
  EXPECT_EQ(decimal::fixed(1e300, 0).integer.size(), 301u);
}

TEST(NumberFormatDecimal, GeneralFitWidths) {
  // Even a zero needs one character, so a width of 0 gives no text.
  EXPECT_EQ(decimal::format_general_fit(0, 0), std::nullopt);
  EXPECT_EQ(decimal::format_general_fit(5, 0), std::nullopt);
  EXPECT_EQ(decimal::format_general_fit(std::nan(""), 11), std::nullopt);
  EXPECT_EQ(decimal::format_general_fit(-std::numeric_limits<double>::infinity(), 11), std::nullopt);
  // Six digits do not fit in five characters, but the scientific form without decimals takes
  // exactly five. One character less and nothing fits, which is reported as no value, not as a
  // cut-off number.
  EXPECT_EQ(decimal::format_general_fit(123456, 5), "1E+05");
  EXPECT_EQ(decimal::format_general_fit(123456, 4), std::nullopt);
  // Decimals are rounded away until the text fits the width.
  EXPECT_EQ(decimal::format_general_fit(3.14159, 4), "3.14");
  // More room does not bring more digits; the text stops at 15 significant ones.
  EXPECT_EQ(decimal::format_general_fit(1.0 / 3, 30), "0.333333333333333");
  EXPECT_EQ(decimal::format_general_fit(1e15, 30), "1000000000000000");
  // In one character 0.1 could only become 0, which would hide a nonzero value, so there is no
  // result. 0.6 rounds to 1 and is accepted.
  EXPECT_EQ(decimal::format_general_fit(0.1, 1), std::nullopt);
  EXPECT_EQ(decimal::format_general_fit(0.6, 1), "1");
  EXPECT_EQ(decimal::format_general_fit(5, 1u << 30), "5");
  // A huge width costs no more than a wide one.
  EXPECT_EQ(decimal::format_general_fit(1.0 / 3, std::size_t{1} << 50), "0.333333333333333");
  EXPECT_EQ(decimal::format_general_fit(-2.5e-3, std::size_t{1} << 50), "-0.0025");
}

// The shortcut through the shortest decimal gives what the 15 digits give,
// for decimals of every length near powers of ten, halfway digits, exact
// binary fractions, random bit patterns and every width up to 20.
TEST(NumberFormatDecimal, GeneralFitShortcutMatchesTheDigits) {
  // The seed is fixed so that a failure can be repeated.
  std::mt19937_64 rng(20261219);
  // Hand-picked values around the places where the form changes: 0.0001 and its neighbour just
  // below, numbers that reach eleven digits, and doubles whose shortest decimal needs more than 15
  // digits, such as 0.1 + 0.2.
  std::vector<double> values = {0.0001, 0.00009999999999999999, 99999999999.0, 99999999999.5, 9999999999.5,
                                0.1 + 0.2, 1e15, 1e16, 123456789012345.0, 1234567890123456.0, 2.5e-3, 0.5,
                                4.35, 1.005, 9.999999999999999, 10.0, 0.30000000000000004};
  for (int k = 0; k < 3000; ++k) {
    // A decimal of 1 to 17 digits with its point anywhere from 10^-8 to 10^16.
    const int digits = 1 + static_cast<int>(rng() % 17);
    // The text may be shorter than the length drawn, since a small random number has fewer digits;
    // substr then takes what there is.
    std::string text = std::to_string(rng() % 100000000000000000ull).substr(0, static_cast<std::size_t>(digits));
    // Subtracting the digit count makes the drawn exponent set the size of the number, not the
    // place of its last digit. With the digits 125 and a draw of 10, the exponent is 10 - 8 - 3 =
    // -1 and the value is 12.5.
    text += "e" + std::to_string(static_cast<int>(rng() % 25) - 8 - digits);
    double x = 0;
    std::from_chars(text.data(), text.data() + text.size(), x);
    values.push_back(x);
    // The nearest doubles on both sides usually need more digits to write exactly but often round
    // to the same 15, which is where a shortcut could go astray.
    values.push_back(std::nextafter(x, 0.0));
    values.push_back(std::nextafter(x, 1e300));
    // Random bits of moderate size, and sums of a few binary fractions.
    values.push_back(std::bit_cast<double>((rng() & 0x000FFFFFFFFFFFFFull) | ((1000 + rng() % 80) << 52)));
    // Dividing by a power of two up to 2^19 is exact, so these values can contain true ties, such
    // as 5/8 = 0.625.
    values.push_back(static_cast<double>(rng() % 100000) / static_cast<double>(1u << (rng() % 20)));
  }
  for (const double v : values) {
    for (const double x : {v, -v}) {
      for (const std::size_t w : {1, 2, 3, 5, 8, 10, 11, 12, 15, 20}) {
        // The assertion ends the test at the first mismatch and does not repeat it for thousands
        // of values. The hexadecimal form in the message identifies the exact double.
        ASSERT_EQ(decimal::format_general_fit(x, w), decimal::detail::format_general_fit_from_digits(x, w))
            << std::hexfloat << x << " width " << w;
      }
    }
  }
}

TEST(NumberFormatRender, GeneralSectionTooNarrowShowsHashes) {
  const auto f = NumberFormat::parse("General;-General");
  // The second section shows the absolute value; a width of 11 fits.
  EXPECT_EQ(f.format_number(-1e-300, DateSystem::D1900).formatted.text, "-1E-300");
  // A bare "General" has no section to hand to render_general, so the call below uses a code with
  // a literal in front.
  const auto sec = NumberFormat::parse("General").sections();
  EXPECT_TRUE(sec.empty());
  const auto g = NumberFormat::parse("\"a\"General");
  // 123456 needs at least five characters, as "1E+05", so a width of 3 gives three hashes. The
  // width covers only the number: the literal "a" is kept and stands outside it.
  const auto out = quarn_numfmt::render::render_general(g.sections()[0], 123456, 3);
  EXPECT_EQ(out.text, "a###");
}

}  // namespace
}  // namespace render_test
