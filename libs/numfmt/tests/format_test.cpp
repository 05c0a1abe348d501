/*
 * Checks formatting from the outside and through the renderers. Fixed cases pin the display text,
 * colour and fill of each kind of value, and the results or errors of the text function. The cache
 * test relies on new threads starting with an empty cache. A seeded random test then feeds broken
 * codes and extreme values through every section and checks that output stays bounded, and valid
 * UTF-8 where the input value is a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "core/unicode.h"
#include "core/value.h"
#include "numfmt/format.h"
#include "numfmt/parse_cache.h"
#include "numfmt/render.h"

namespace format_test {

namespace {

using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::DateSystem;
using quarn_core::Value;
using quarn_numfmt::format_value;
using quarn_numfmt::FormatColor;
using quarn_numfmt::NumberFormat;
using quarn_numfmt::text_function;
namespace parse_cache = quarn_numfmt::parse_cache;

constexpr auto k1900 = DateSystem::D1900;

TEST(FormatValue, EachKindOfValue) {
  const auto num = NumberFormat::parse("0.00");
  EXPECT_EQ(format_value(Value(), num, k1900).text, "");
  EXPECT_EQ(format_value(Value::text("abc"), num, k1900).text, "abc");
  // Text that meets a code without a text section passes through unchanged and takes no colour.
  EXPECT_FALSE(format_value(Value::text("abc"), num, k1900).color);
  EXPECT_EQ(format_value(Value::boolean(true), num, k1900).text, "TRUE");
  EXPECT_EQ(format_value(Value::error(CellError::Div0), num, k1900).text, "#DIV/0!");

  // Non-finite numbers become an error text and are not marked as numeric, whatever the code says.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    const auto f = format_value(Value::number(bad), num, k1900);
    EXPECT_EQ(f.text, "#NUM!");
    EXPECT_FALSE(f.numeric);
  }
  const auto n = format_value(Value::number(2), num, k1900);
  EXPECT_EQ(n.text, "2.00");
  EXPECT_TRUE(n.numeric);

  // An array is shown by its first element, here 1.5. An array inside an array and an empty array
  // both give empty text.
  const auto arr = Value::array(*Array::make(1, 2, {Value::number(1.5), Value::text("x")}));
  EXPECT_EQ(format_value(arr, num, k1900).text, "1.50");
  const auto nested = Value::array(Array::scalar(arr));
  EXPECT_EQ(format_value(nested, num, k1900).text, "");
  EXPECT_EQ(format_value(Value::array(Array::unchecked(0, 0, {})), num, k1900).text, "");
}

TEST(FormatValue, TextSection) {
  const auto four = NumberFormat::parse("0;-0;0;[Green]\"in: \"@*.");
  const auto f = format_value(Value::text("abc"), four, k1900);
  EXPECT_EQ(f.text, "in: abc");
  EXPECT_EQ(f.color, FormatColor(FormatColor::Kind::Green));
  ASSERT_TRUE(f.fill);
  EXPECT_EQ(f.fill->ch, U'.');
  // "in: abc" is 7 bytes long, so the fill belongs at the very end; its '.' is not part of the
  // text.
  EXPECT_EQ(f.fill->offset, 7u);
  EXPECT_FALSE(f.numeric);
  EXPECT_EQ(format_value(Value::text("x"), NumberFormat::parse("@ @"), k1900).text, "x x");
  EXPECT_EQ(format_value(Value::text("abc"), NumberFormat::parse("0;0;0;_(@_)"), k1900).text, " abc ");
  EXPECT_EQ(format_value(Value::text("pen"), NumberFormat::parse("@\" items\""), k1900).text, "pen items");
  // Logical values skip the text section.
  const auto red = format_value(Value::boolean(true), NumberFormat::parse("[Red]@!"), k1900);
  // text_function treats the same value and code differently: the table in the next test expects
  // "TRUE!".
  EXPECT_EQ(red.text, "TRUE");
  EXPECT_FALSE(red.color);
}

TEST(TextFunction, Cases) {
  // expected holds either the text or the error that text_function must return, so both outcomes
  // share one comparison.
  struct Case {
    Value value;
    std::string code;
    std::expected<std::string, CellError> expected;
  };
  // The duration cases can be checked by hand: 3.14159 days is 271433 whole seconds, that is 75
  // hours, 23 minutes and 53 seconds. An empty code gives empty text even for an error value,
  // while with other codes the error is passed on. The last two rows mark the length limit: 255
  // characters work and 256 give an error.
  const Case cases[] = {
      {Value::number(1234.5), "#,##0.00", "1,234.50"},
      {Value::text(" 1,234.5 "), "0.0", "1234.5"},
      {Value::text("12/31/2023"), "yyyy", "2023"},
      {Value::text("50%"), "0.00", "0.50"},
      {Value::text("abc"), "0.00", "abc"},
      {Value::text(" abc "), "@\"!\"", " abc !"},
      {Value::number(5), "", ""},
      {Value::error(CellError::NA), "", ""},
      {Value::boolean(true), "[Red]@!", "TRUE!"},
      {Value::boolean(false), "0", "FALSE"},
      {Value::error(CellError::Ref), "0", std::unexpected(CellError::Ref)},
      {Value(), "0.00", "0.00"},
      {Value::number(-1), "yyyy-mm-dd", std::unexpected(CellError::Value)},
      {Value::number(std::nan("")), "0", std::unexpected(CellError::Num)},
      {Value::number(5), "*-0", "5"},
      {Value::number(0.5), "hh:mm", "12:00"},
      // Durations: a negative one shows its sign; a clock time has none.
      {Value::number(-2.5), "[h]:mm", "-60:00"},
      {Value::number(-(2.0 / 24 + 3.0 / 1440 + 4.0 / 86400)), "[h]:m:s.000", "-2:3:4.000"},
      {Value::number(-3.14159), "\"It was \"[h]\" [yes, \"h\"] hours and \"mm:ss",
       "-It was 75 [yes, 75] hours and 23:53"},
      {Value::number(-0.25), "h:mm", std::unexpected(CellError::Value)},
      {Value::number(-0.25), "[h]:mm AM/PM", std::unexpected(CellError::Value)},
      {Value::number(-1.5), "d [h]", std::unexpected(CellError::Value)},
      // "m" after seconds is minutes, unless a day or year follows.
      {Value::number(3.14159), "s:m", "53:23"},
      {Value::number(0), "s:m", "0:0"},
      {Value::number(3.14159), "[s]:mm", "271433:23"},
      {Value::number(45000.5), "ss m/d", "00 3/15"},
      // A plain part beside an elapsed one of its unit counts the whole.
      {Value::number(3.14159), "[s]\" [yes, \"ss\"]\"", "271433 [yes, 271433]"},
      {Value::number(3.14159), "[h] h:mm", "75 75:23"},
      // General leaves the sign outside its eleven characters.
      {Value::number(-1.0 / 3), "General", "-0.333333333"},
      {Value::number(1.0 / 3), "General", "0.333333333"},
      {Value::array(*Array::make(1, 1, {Value::number(3)})), "0.0", "3.0"},
      {Value::array(Array::unchecked(0, 0, {})), "0.0", "0.0"},
      {Value::array(Array::scalar(Value::array(Array::scalar(Value::number(1))))), "0",
       std::unexpected(CellError::Value)},
      {Value::number(5), std::string(255, '0'), std::string(255, '0').replace(254, 1, "5")},
      {Value::number(5), std::string(256, '0'), std::unexpected(CellError::Value)},
  };
  // The code is printed on failure to identify the row, cut to 40 characters because two of them
  // are very long.
  for (const auto& c : cases) {
    EXPECT_EQ(text_function(c.value, c.code, k1900), c.expected) << c.code.substr(0, 40);
  }
  // A date text is read in the date system it is formatted in: the same date.
  EXPECT_EQ(text_function(Value::text("12/31/2023"), "yyyy-mm-dd", DateSystem::D1904), "2023-12-31");
  EXPECT_EQ(text_function(Value::text("12/31/2023"), "yyyy-mm-dd", k1900), "2023-12-31");
}

TEST(ParseCache, HitsClearsAndThreads) {
  // Fill a fresh thread's cache so the counts start from zero.
  std::thread([] {
    // The cache is per thread, and earlier tests may already have filled the main thread's, so the
    // exact counts below hold only in a new one.
    EXPECT_EQ(parse_cache::size(), 0u);
    const NumberFormat first = parse_cache::get("0.00");
    const NumberFormat again = NumberFormat::parse_cached("0.00");
    // The same inner address shows that both calls share one parse result, and that parse_cached
    // uses the same cache as get.
    EXPECT_EQ(&first.inner(), &again.inner());
    EXPECT_NE(&parse_cache::get("0.00 ").inner(), &first.inner());  // exact text
    // The two codes above plus "0" to "61" make exactly 64 distinct entries, the most the cache
    // holds without being emptied.
    for (int i = 0; i < 62; ++i) parse_cache::get(std::to_string(i));
    EXPECT_EQ(parse_cache::size(), 64u);
    EXPECT_EQ(parse_cache::clear_count(), 0u);
    parse_cache::get("x");  // the 65th distinct code
    EXPECT_EQ(parse_cache::clear_count(), 1u);
    // The cache is emptied before the new code is stored, so "x" is the one entry left.
    EXPECT_EQ(parse_cache::size(), 1u);
    // Handles outlive the clearing.
    EXPECT_EQ(first.format_number(1, k1900).formatted.text, "1.00");
    // Long codes are parsed but not kept.
    const std::string long_code(300, '#');
    parse_cache::get(long_code);
    // At 300 bytes the code is over the 256-byte limit. The size stays at 1, so it was neither
    // stored nor a cause of another clearing.
    EXPECT_EQ(parse_cache::size(), 1u);
  }).join();

  const NumberFormat here = parse_cache::get("0.000");
  // Only the address is compared. It must not be dereferenced, because the object may be gone once
  // its thread has ended; here stays alive, so its own address cannot be reused.
  const NumberFormat::Inner* there = nullptr;
  std::thread([&] { there = &parse_cache::get("0.000").inner(); }).join();
  EXPECT_NE(there, &here.inner());
}

// Arbitrary codes and values: nothing may crash, loop or grow without bound,
// and every text must be valid UTF-8.
TEST(FormatFuzz, ArbitraryCodesAndValues) {
  // A fixed seed makes a failing round repeat on the next run with the same standard library.
  std::mt19937_64 rng(20240611);
  // Besides valid pieces, the list has unclosed quotes and brackets, a lone backslash, a byte that
  // cannot occur in UTF-8 and two truncated multi-byte sequences.
  const std::string fragments[] = {"0",     "#",      "?",  ".",    ",",   "%",    "E+",  "e-",   "E",  "/",   "/4",
                                "*",     "@",      "\\", "_",    "\"",  "[",    "]",   ";",    "$",  "y",   "m",
                                "d",     "h",      "s",  "AM/PM", "a/p", "General", "[Red]", "[<0]", "[>=1e3]",
                                "[h]",   "[Color 7]", "[$€-407]", ":",  " ",   "-",   "\xFF", "\xC3", "\xE2\x82", "00000"};
  // 2958465.9 and 2958466 lie on either side of the upper date limit for the 1900 system. The
  // others cover signed zero, the smallest and largest doubles, a value above 1e15, infinity and
  // NaN.
  const double values[] = {0,    -0.0, 1,     -1,     0.5,    1e-300, -1e-300, 1e300, -1e300,
                           45000.5, 2958465.9, 2958466, 1e15 + 1, 123456789.987654321,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(), std::nan("")};
  std::uniform_int_distribution<std::size_t> fragment(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> count(0, 60);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 1500; ++round) {
    std::string code;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      // Every seventh piece is one random byte, so codes are not limited to the fragments above.
      if (i % 7 == 6) {
        code.push_back(static_cast<char>(byte(rng)));
      } else {
        code += fragments[fragment(rng)];
      }
    }
    const NumberFormat f = NumberFormat::parse(code);
    (void)f.kind();
    for (double v : values) {
      for (auto ds : {DateSystem::D1900, DateSystem::D1904}) {
        const auto out = format_value(Value::number(v), f, ds);
        // The bound catches output that grows out of proportion to a code of at most 60 short
        // pieces.
        ASSERT_LT(out.text.size(), 200000u) << code;
        ASSERT_TRUE(quarn_core::unicode::valid_utf8(out.text)) << code;
        // An offset equal to the text size is valid and means the fill comes last.
        if (out.fill) {
          ASSERT_LE(out.fill->offset, out.text.size()) << code;
        }
        (void)text_function(Value::number(v), code, ds);
        (void)f.date_shape(v);
      }
    }
    // This input is itself invalid UTF-8, so only the length of the result is checked.
    const auto t = format_value(Value::text("t\xFF"), f, k1900);
    ASSERT_LT(t.text.size(), 200000u);
    // Every renderer copes with every kind of section.
    for (const auto& sec : f.sections()) {
      namespace render = quarn_numfmt::render;
      // Calling the renderers directly skips the usual choice by kind, so a date section reaches
      // the number renderer and a number section the date renderer. General also gets a width of
      // 0.
      ASSERT_LT(render::render_number(sec, 1e300).text.size(), 200000u);
      (void)render::render_date(sec, 45000.75, DateSystem::D1904);
      (void)render::render_text(sec, "t");
      (void)render::render_general(sec, 0.5, 0);
    }
  }
}

}  // namespace
}  // namespace format_test
