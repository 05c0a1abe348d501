/*
 * Pins the exact text that the number writers of quarn_core::numtext produce and the decimal text
 * that parse_decimal reads back. Most tests walk a table of inputs and expected strings. The
 * others draw doubles or digit strings from fixed seeds and check a property: the text reads back
 * as the same value, agrees with std::from_chars, or matches a layout built by hand. The writers
 * differ in where they switch to an exponent and in what they write for zero, infinity and NaN, so
 * an expectation from one table does not carry over to another.
 */
#include "core/numtext.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace numtext_test {

namespace {

using namespace quarn_core::numtext;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The loops stream x after each check because a row has no other name in a failure message.
struct TextCase {
  double x;
  const char* text;
};

// At most 15 significant digits are kept, so 0.1 + 0.2, stored as 0.30000000000000004, gives 0.3.
// The ends of the plain window differ: 999999999999999.9 lies below 1e15 but rounds up to it and
// takes the exponent form, while 9.999999999999999e-10 lies below 1e-9 and stays 1E-09 after
// rounding, although 1e-9 itself is written 0.000000001.
TEST(NumberToText, WorkedExamples) {
  const TextCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {kNaN, "0"},
      {kInf, "0"},
      {-kInf, "0"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {-1234.5, "-1234.5"},
      {123.456, "123.456"},
      {100, "100"},
      {999999999999999, "999999999999999"},
      {123456789012345.6, "123456789012346"},
      {999999999999999.9, "1E+15"},
      {1e15, "1E+15"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {1e21, "1E+21"},
      {1e-9, "0.000000001"},
      {0.00000012345678901234568, "0.000000123456789012346"},
      {0.00001, "0.00001"},
      {9.999999999999999e-10, "1E-09"},
      {1e-10, "1E-10"},
      {-1.5e-10, "-1.5E-10"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_to_text(c.x), c.text) << c.x;
}

// The sixteen nines of 999.9999999999999 carry into 1000, whose zeros stand before the point and
// must not be trimmed.
TEST(NumberToText, MoreEdges) {
  const TextCase cases[] = {
      {1, "1"},
      {-1, "-1"},
      {0.5, "0.5"},
      {1e14, "100000000000000"},
      {-999999999999999.9, "-1E+15"},
      {1e100, "1E+100"},
      {std::numeric_limits<double>::max(), "1.79769313486232E+308"},
      {-std::numeric_limits<double>::max(), "-1.79769313486232E+308"},
      {1000, "1000"},
      {999999999999999, "999999999999999"},
      {-123456789012345, "-123456789012345"},
      {999.9999999999999, "1000"},
      {0.1, "0.1"},
      {1234567.891, "1234567.891"},
      {-0.000001, "-0.000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_to_text(c.x), c.text) << c.x;
}

// Around every power of ten of the plain window: the 15-digit numbers next to
// it keep all their digits (the text reads back as the same number), and the
// doubles next to it print as the power itself.
TEST(NumberToText, BothSidesOfEveryPowerOfTen) {
  for (int k = -9; k <= 15; ++k) {
    // strtod gives the double nearest to the power, which std::pow does not promise for every k.
    const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    // For k = 3 the two neighbours are 999.999999999999 and 1000.00000000001, each with exactly 15
    // digits.
    const std::string below = "9.99999999999999e" + std::to_string(k - 1);
    const std::string above = "1.00000000000001e" + std::to_string(k);
    for (const std::string& s : {below, above}) {
      const double x = std::strtod(s.c_str(), nullptr);
      for (const double v : {x, -x}) {
        const std::string t = number_to_text(v);
        // Compares values, not texts, so the check holds for the plain and the exponent form
        // alike.
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << s << " -> " << t;
      }
    }
    const std::string power = number_to_text(p);
    EXPECT_EQ(number_to_text(std::nextafter(p, kInf)), power) << k;
    // The double just below 1e-9 falls out of the plain window and prints as 1E-09, while the
    // power prints as 0.000000001, so the two texts cannot be equal for k = -9.
    if (k > -9) {
      EXPECT_EQ(number_to_text(std::nextafter(p, 0.0)), power) << k;
    }
  }
  // Ten digits before the point and five after it use up all 15.
  EXPECT_EQ(number_to_text(9999999999.99999), "9999999999.99999");
  EXPECT_EQ(number_to_text(9.99999999999999e-09), "0.00000000999999999999999");
}

// Never more than 15 significant digits, never a trailing zero after a point
// or a bare point, and reading the text back stays within 15 digits.
TEST(NumberToText, ShapeOverRandomNumbers) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    double x = 0;
    const uint64_t b = bits(rng);
    std::memcpy(&x, &b, sizeof x);
    // Odd rounds keep the raw bit pattern, which reaches every exponent as well as infinities and
    // NaN. Even rounds turn the top 53 bits into a fraction in [0, 1) and scale it by 1e-12 up to
    // 1e17, so that many values land in or near the plain window.
    if (i % 2 == 0) x = std::ldexp(static_cast<double>(b >> 11), -53) * std::pow(10.0, static_cast<int>(b % 30) - 12);
    const std::string t = number_to_text(x);
    std::size_t digits = 0;
    // Zeros ahead of the first nonzero digit are not significant: 0.0012 counts as two digits, but
    // 100 counts as three.
    bool leading = true;
    const std::size_t epos = t.find('E');
    // Without an 'E' epos is npos and substr returns the whole text; with one, the exponent's
    // digits stay out of the count.
    const std::string mant = t.substr(0, epos);
    for (char ch : mant) {
      if (ch >= '1' && ch <= '9') leading = false;
      if (ch >= '0' && ch <= '9' && !leading) ++digits;
    }
    ASSERT_LE(digits, 15u) << t;
    if (mant.find('.') != std::string::npos) {
      ASSERT_NE(mant.back(), '0') << t;
      ASSERT_NE(mant.back(), '.') << t;
    }
  }
}

// The second argument is the number of significant digits. Trailing zeros of the mantissa go, and
// the exponent has a sign and at least two digits. A carry moves the exponent: 9.99 to one digit
// becomes 10, written 1E+01. Infinity gives a bare 0, unlike a real zero, which gives 0E+00.
TEST(SciText, Forms) {
  EXPECT_EQ(sci_text(123456789012345678.0, 15), "1.23456789012346E+17");
  EXPECT_EQ(sci_text(-0.00000000015, 15), "-1.5E-10");
  EXPECT_EQ(sci_text(1e100, 15), "1E+100");
  EXPECT_EQ(sci_text(5e-324, 15), "4.94065645841247E-324");
  EXPECT_EQ(sci_text(1, 15), "1E+00");
  EXPECT_EQ(sci_text(0, 15), "0E+00");
  EXPECT_EQ(sci_text(-0.0, 15), "0E+00");
  EXPECT_EQ(sci_text(12345, 3), "1.23E+04");
  EXPECT_EQ(sci_text(12355, 4), "1.236E+04");
  EXPECT_EQ(sci_text(9.99, 1), "1E+01");
  EXPECT_EQ(sci_text(kInf, 15), "0");
}

// Only text with a point is changed: -0.000 loses its zeros, its point and then its sign, while -0
// comes back as it went in.
TEST(TrimDecimal, Cases) {
  EXPECT_EQ(trim_decimal("12.3400"), "12.34");
  EXPECT_EQ(trim_decimal("100"), "100");
  EXPECT_EQ(trim_decimal("5."), "5");
  EXPECT_EQ(trim_decimal("-0.000"), "0");
  EXPECT_EQ(trim_decimal("-0"), "-0");
  EXPECT_EQ(trim_decimal("0.0"), "0");
  EXPECT_EQ(trim_decimal("1.05"), "1.05");
  EXPECT_EQ(trim_decimal(""), "");
}

// The result is the double nearest to the 15-digit decimal. 1.000000000000001 has 16 digits and
// drops to 1.0, while 1.00000000000001 has 15 and stays. Unlike number_to_text, negative zero,
// infinity and NaN pass through.
TEST(Round15, Cases) {
  EXPECT_EQ(round15(0.1 + 0.2), 0.3);
  EXPECT_EQ(round15(1.000000000000001), 1.0);
  EXPECT_EQ(round15(1.00000000000001), 1.00000000000001);
  EXPECT_EQ(round15(-2.0 / 3.0), -0.666666666666667);
  EXPECT_EQ(round15(5e-324), 5e-324);
  // -0.0 == 0.0 holds, so only signbit can tell that the sign was kept.
  EXPECT_TRUE(std::signbit(round15(-0.0)));
  EXPECT_EQ(round15(kInf), kInf);
  EXPECT_TRUE(std::isnan(round15(kNaN)));
  // Rounds up past the largest finite number.
  EXPECT_EQ(round15(std::numeric_limits<double>::max()), kInf);
  EXPECT_EQ(round15(-std::numeric_limits<double>::max()), -kInf);
}

// Positional form runs from 1e-5 to just below 1e16 and keeps a .0 on whole numbers. Beyond it the
// exponent has a plus sign when positive and no padding. JSON has no number for infinity or NaN,
// hence null.
TEST(JsonF64, Forms) {
  const TextCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1, "1.0"},
      {11, "11.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {kInf, "null"},
      {-kInf, "null"},
      {kNaN, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_f64(c.x), c.text) << c.x;
}

TEST(JsonF64, RoundTrips) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    double x = 0;
    const uint64_t b = bits(rng);
    std::memcpy(&x, &b, sizeof x);
    if (!std::isfinite(x)) continue;
    const std::string t = json_f64(x);
    // parse_decimal takes no sign, so the minus is cut off here and put back in the comparison
    // below.
    const auto back = parse_decimal(t[0] == '-' ? t.substr(1) : t);
    ASSERT_TRUE(back) << t;
    ASSERT_EQ(t[0] == '-' ? -*back : *back, x) << t;
  }
}

// The digits must be the shortest for a float: 0.1f widened to double would read
// 0.10000000149011612.
TEST(JsonF32, Forms) {
  EXPECT_EQ(json_f32(11.0f), "11.0");
  EXPECT_EQ(json_f32(0.1f), "0.1");
  EXPECT_EQ(json_f32(1.1f), "1.1");
  EXPECT_EQ(json_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(json_f32(1e16f), "1e+16");
  EXPECT_EQ(json_f32(1e-6f), "1e-6");
  EXPECT_EQ(json_f32(0.0f), "0.0");
  EXPECT_EQ(json_f32(std::numeric_limits<float>::infinity()), "null");
}

// Differs from json_f64 in three ways: 0.00001 already takes an exponent, a positive exponent has
// no plus sign, and non-finite values are written by name.
TEST(DebugF64, Forms) {
  const TextCase cases[] = {
      {2.5, "2.5"},
      {1, "1.0"},
      {-3, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_f64(c.x), c.text) << c.x;
}

TEST(ParseDecimal, Grammar) {
  struct Case {
    const char* s;
    std::optional<double> v;
  };
  // The value decides the range, not the exponent alone: 0.0001e313 is 1e309 and fails, while
  // 0.00001e313 is 1e308 and fits. Too small gives zero, too large gives nothing, and a zero
  // mantissa stays zero under a huge exponent.
  const Case cases[] = {
      {"0", 0.0},
      {"12", 12.0},
      {"1.5", 1.5},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"1.5e+2", 150.0},
      {"25e-1", 2.5},
      {".5e1", 5.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"1e-400", 0.0},
      {"0.000001e-400", 0.0},
      {"123456e-330", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0e99999999999999999999", 0.0},
      {"1e400", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {"1.8e308", std::nullopt},
      {"0.0001e313", std::nullopt},
      {"0.00001e313", 1e308},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e5x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_decimal(c.s);
    EXPECT_EQ(got.has_value(), c.v.has_value()) << c.s;
    if (got && c.v) {
      EXPECT_EQ(*got, *c.v) << c.s;
    }
  }
  // Long digit strings convert correctly.
  EXPECT_EQ(parse_decimal(std::string(400, '1') + "e-399"), 1.1111111111111111);
  EXPECT_EQ(parse_decimal("4.9406564584124654e-324"), 5e-324);
}

// Short digit strings (read by scaling an exact integer) give the nearest
// double, as from_chars does: around every power of ten of the quick range
// and just outside it.
TEST(ParseDecimal, ShortDigitsReadAsTheNearestDouble) {
  std::mt19937_64 rng(86);
  for (int n = 0; n < 20000; ++n) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string t;
    for (int k = 0; k < digits; ++k) t += static_cast<char>('0' + rng() % 10);
    // The insert position runs from 0 to size, so forms such as .5 and 5. occur too.
    if (rng() % 3 != 0) t.insert(rng() % (t.size() + 1), ".");
    if (t == ".") t = "0";
    if (rng() % 4 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 50) - 25);
    double want = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), want);
    // from_chars may stop early; without this check, want could belong to a mere prefix of the
    // text.
    ASSERT_EQ(r.ptr, t.data() + t.size()) << t;
    ASSERT_EQ(parse_decimal(t), want) << t;
  }
}

TEST(PlainShortest, PositionalDigitsThatReadBack) {
  using quarn_core::numtext::plain_shortest;
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-2.5, "-2.5"},
      {100, "100"},
      {0.0, "0"},
      {-0.0, "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {std::nan(""), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_shortest(c.x), c.text) << c.text;
  // The extremes give the longest layouts: 5e-324 needs 323 zeros after the point, and the largest
  // double has 309 digits.
  for (double x : {1.0 / 3, 123456.789, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(quarn_core::numtext::parse_decimal(plain_shortest(x)), x);
  }
}

// The shortest digits of the scientific form, laid out positionally by
// hand: what plain_shortest writes for every finite nonzero number.
std::string positional_reference(double x) {
  char buf[64];
  // Without a precision argument to_chars writes the shortest digits that read back, at most 24
  // characters here.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = sci[0] == '-' ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exp10 = std::stoi(sci.substr(e + 1));
  std::string out = sci[0] == '-' ? "-" : "";
  if (exp10 < 0) {
    // 1.5e-7 has the digits 15 and exponent -7, so six zeros follow the point: 0.00000015.
    out += "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
  } else if (static_cast<std::size_t>(exp10) + 1 >= digits.size()) {
    // 1e21 has one digit and needs 22 places, so 21 zeros are added.
    out += digits + std::string(static_cast<std::size_t>(exp10) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp10) + 1) + "." +
           digits.substr(static_cast<std::size_t>(exp10) + 1);
  }
  return out;
}

TEST(PlainShortest, MatchesTheLayoutOfTheShortestDigits) {
  std::mt19937_64 rng(73);
  for (int i = 0; i < 200'000; ++i) {
    double x = 0;
    // Mixes raw bit patterns, short decimals at many scales, whole numbers within 1e15 of zero,
    // and negative amounts in hundredths.
    switch (i % 4) {
      case 0: {
        const std::uint64_t bits = rng();
        std::memcpy(&x, &bits, sizeof x);
        break;
      }
      case 1: x = static_cast<double>(rng() % 100'000'000) / std::pow(10.0, static_cast<double>(rng() % 19) - 4); break;
      case 2: x = static_cast<double>(rng() % 2'000'000'000'000'000ULL) - 1e15; break;
      default: x = -static_cast<double>(rng() % 10'000'000) / 100.0; break;
    }
    // The reference finds no exponent in inf or nan, and would write -0 where plain_shortest
    // writes 0.
    if (!std::isfinite(x) || x == 0) continue;
    ASSERT_EQ(quarn_core::numtext::plain_shortest(x), positional_reference(x)) << x;
  }
}

// The exponent is written even where it is small, as in 3.0000000000000004e-1; zero and NaN give a
// bare 0.
TEST(ExpShortest, SignedExponentOfTheShortestDigits) {
  using quarn_core::numtext::exp_shortest;
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {1e15, "1e+15"},       {1.5e-7, "1.5e-7"}, {-2.5e20, "-2.5e+20"}, {0.1 + 0.2, "3.0000000000000004e-1"},
      {5e-324, "5e-324"},    {0.0, "0"},         {-0.0, "0"},           {std::nan(""), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(exp_shortest(c.x), c.text) << c.text;
}

// Rounding works on the stored binary value. 10.25 is exact, so the tie goes to the even digit,
// 10.2, and -7.75 goes to -7.8. 10.35 is stored slightly below its decimal and gives 10.3 without
// being a tie. A negative value that rounds to zero keeps its sign.
TEST(FixedText, ExactDecimalsHalvesToEven) {
  using quarn_core::numtext::fixed_text;
  struct Case {
    double x;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {10.25, 1, "10.2"},  {10.35, 1, "10.3"}, {0.0, 1, "0.0"},      {-0.04, 1, "-0.0"}, {3, 1, "3.0"},
      {2.5, 0, "2"},       {-7.75, 1, "-7.8"}, {1e20, 1, "100000000000000000000.0"},
      {std::nan(""), 1, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_text(c.x, c.decimals), c.text) << c.text;
  EXPECT_EQ(fixed_text(1.7976931348623157e308, 1).size(), 311u);  // 309 digits, the point and one decimal
}

}  // namespace
}  // namespace numtext_test
