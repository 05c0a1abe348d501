// Randomized robustness of every reader in the core: arbitrary bytes,
// invalid UTF-8, empty and very long texts, and mutations of valid inputs.
// Each reader must return without crashing (the ci build stops on any
// undefined behaviour) and keep its basic promises.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/core_json.h"
#include "core/date.h"
#include "core/json.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "core/value.h"

namespace readers_fuzz_test {

namespace {

using quarn_core::CellRef;
using quarn_core::DateSystem;
using quarn_core::RangeRef;
using quarn_core::Value;
namespace addr = quarn_core::addr;
namespace core_json = quarn_core::core_json;
namespace json = quarn_core::json;
namespace parse = quarn_core::parse;
namespace unicode = quarn_core::unicode;
namespace value = quarn_core::value;

// Starting texts for the mutating branch of Fuzzer::next: typed numbers, dates and times, error
// names, addresses and JSON. The last entry is written as three adjacent literals because a hex
// escape takes in every hex digit after it, so the 1 and 2 would otherwise join the escape before
// them.
constexpr std::string_view kSeeds[] = {
    "1,234.5", "$(12)", "1/2/2024 10:30", "#N/A", "'Q1'!A1:B2", "{\"t\":\"Number\",\"v\":1}",
    "-1,234,567.891", "12.5%", "(5%)", "1 1/2", "10:30:15.5 am", "25:30", "2024-01-15", "15-Jan-2024",
    "January 15, 2024", "Jan 15, 2024 10:30 PM", "1e-400", "+$-5", "'O''Brien'!$A$1", "Sheet1!XFD1048576",
    "A:C", "1:5", "$B$2:c3", "#DIV/0!", "TRUE", "R1C1", "{\"t\":\"Array\",\"v\":{\"rows\":1,\"cols\":1,\"data\":[]}}",
    "'", "", " ", "\xc2\xa0" "12" "\xe2\x80\x83",
};

// JSON forms of values, errors, arrays, addresses and date systems.
constexpr std::string_view kJsonSeeds[] = {
    "{\"t\":\"Number\",\"v\":1}", "{\"t\":\"Text\",\"v\":\"a\\u00e9\\ud83d\\ude00\"}", "{\"v\":true,\"t\":\"Bool\"}",
    "[\"Error\",\"Div0\"]", "{\"t\":\"Error\",\"v\":\"NA\"}", "{\"t\":\"Empty\"}", "[\"Empty\"]",
    "{\"t\":\"Array\",\"v\":{\"rows\":2,\"cols\":1,\"data\":[{\"t\":\"Number\",\"v\":-0.0},{\"t\":\"Empty\"}]}}",
    "{\"rows\":1,\"cols\":2,\"data\":[[\"Number\",1e300],[\"Text\",\"\"]]}",
    "{\"row\":4,\"col\":2}", "[4294967295,0]", "{\"start\":{\"row\":9,\"col\":9},\"end\":[0,0]}", "\"D1904\"",
    "{\"D1900\":null}", "\"Div0\"", "1e999", "[[[[[[[[[[1]]]]]]]]]]", "{\"t\":\"Number\",\"v\":1,\"t\":\"Text\"}",
};

// Pieces that steer mutations into the interesting corners of the grammars.
constexpr std::string_view kTokens[] = {
    "$", "%", "(", ")", ",", ".", "/", "-", "+", ":", " ", "e", "E", "am", "pm", "Jan", "sept", "'", "''", "!",
    "#", "0", "9", "12", "1900", "9999", "99999999999999999999", "1e308", "A", "XFD", "$", "\xff", "\xc3",
    "\xe2\x80", "\xe2\x80\x83", "\xc2\xa0", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\0", "\t", "\n", "\"", "{", "}",
    "[", "]", "null", "\\u0000", "\\ud800",
};

// A single engine drives each choice, so on one build a given seed and order of calls yields the
// same texts again. An added or reordered draw changes the inputs that follow it.
class Fuzzer {
 public:
  // The seeds are viewed, not copied, so the array must outlive the fuzzer, and it must not be
  // empty because next() indexes it. max_rounds caps the mutations a seed gets: 4 means one to
  // four, 1 means exactly one.
  Fuzzer(uint64_t seed, std::span<const std::string_view> seeds, std::size_t max_rounds)
      : rng_(seed), seeds_(seeds), max_rounds_(max_rounds) {}

  // Out of eight equally likely draws, one gives raw bytes, one gives joined tokens and the other
  // six give a mutated seed, so many texts stay close to something a reader accepts.
  std::string next() {
    switch (below(8)) {
      case 0:
        return random_bytes(below(24));
      case 1:
        return random_tokens(1 + below(8));
      default: {
        std::string s(seeds_[below(seeds_.size())]);
        const std::size_t rounds = 1 + below(max_rounds_);
        for (std::size_t i = 0; i < rounds; ++i) mutate(s);
        return s;
      }
    }
  }

  // A number from 0 to n - 1. The test for zero avoids a remainder by zero and takes no draw from
  // the engine.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng_() & 0xff);
    return s;
  }

  std::string random_tokens(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += kTokens[below(std::size(kTokens))];
    return s;
  }

  // The position may equal the length, so insertions can also append and an empty text can grow.
  // The cases that need an existing byte do nothing when there is none.
  void mutate(std::string& s) {
    const std::size_t at = below(s.size() + 1);
    switch (below(6)) {
      case 0:  // insert a byte
        s.insert(at, 1, static_cast<char>(rng_() & 0xff));
        break;
      case 1:  // delete a run
        // A position past the last byte is pulled back onto it, and erase stops at the end: with 5
        // bytes and position 5, it starts at 4 and removes one byte whatever count was drawn.
        if (!s.empty()) s.erase(at < s.size() ? at : s.size() - 1, 1 + below(3));
        break;
      case 2:  // overwrite a byte
        if (at < s.size()) s[at] = static_cast<char>(rng_() & 0xff);
        break;
      case 3:  // insert a token
        s.insert(at, kTokens[below(std::size(kTokens))]);
        break;
      case 4:  // duplicate a slice
        // substr returns a separate copy, so the inserted bytes do not shift while they are read.
        // A slice running past the end is shortened.
        if (!s.empty()) s.insert(at, s.substr(below(s.size()), 1 + below(6)));
        break;
      default:  // cut in two
        // The position never exceeds the length, so this shortens the text or leaves it alone and
        // never pads it.
        s.resize(at);
        break;
    }
  }

 private:
  std::mt19937_64 rng_;
  std::span<const std::string_view> seeds_;
  std::size_t max_rounds_;
};

// Compares addresses, not characters: the rest a reader returns must end where the caller's own
// text ends. Equal characters in another buffer do not pass, while an empty rest at the very end
// does.
bool is_suffix_view(std::string_view whole, std::string_view part) {
  return part.data() + part.size() == whole.data() + whole.size() && part.size() <= whole.size();
}

// Matches by pointer, so a format passes only if it is one of the parse constants itself. A copy
// with the same characters is refused.
bool is_fixed_format(std::string_view f) {
  // A new format constant has to be added here, and the size raised with it, or the inputs that
  // produce it fail. A size larger than the list would leave null pointers at the end.
  static const std::array<const char*, 19> kAll = {
      parse::kFmtThousands,   parse::kFmtThousandsDecimal, parse::kFmtExponent,         parse::kFmtPercent,
      parse::kFmtPercentDecimal, parse::kFmtCurrency,      parse::kFmtCurrencyDecimal,  parse::kFmtFraction,
      parse::kFmtTime,        parse::kFmtTimeSeconds,      parse::kFmtTimeAmPm,         parse::kFmtTimeSecondsAmPm,
      parse::kFmtDuration,    parse::kFmtYearMonthDay,     parse::kFmtMonthDayYear,     parse::kFmtDayMonthNameYear,
      parse::kFmtDayMonthName, parse::kFmtMonthNameYear,   parse::kFmtDateTime};
  for (const char* p : kAll)
    if (f.data() == p) return true;
  return false;
}

// Checks only what is accepted: the text must equal the error's own spelling apart from ASCII
// case, so surrounding spaces or an alias would fail. The helper returns void because the ASSERT
// macros leave it with a plain return.
void check_value_readers(std::string_view s) {
  if (const auto e = value::parse_error(s)) {
    ASSERT_TRUE(unicode::eq_ignore_ascii_case(value::error_text(*e), s));
  }
}

void check_address_readers(std::string_view s) {
  if (const auto c = CellRef::parse(s)) {
    ASSERT_LT(c->row, addr::kMaxRows);
    ASSERT_LT(c->col, addr::kMaxCols);
    // Printing and reading again must give the same cell, so a1() may not write anything that
    // CellRef::parse refuses or reads differently.
    ASSERT_EQ(CellRef::parse(c->a1()), c);
  }
  if (const auto r = RangeRef::parse(s)) {
    // Corners come out in order even if the text names them the other way round. As start never
    // exceeds end, the limits below need testing on end alone.
    ASSERT_LE(r->start.row, r->end.row);
    ASSERT_LE(r->start.col, r->end.col);
    ASSERT_LT(r->end.row, addr::kMaxRows);
    ASSERT_LT(r->end.col, addr::kMaxCols);
    ASSERT_EQ(RangeRef::parse(r->a1()), r);
  }
  if (const auto p = addr::parse_a1_prefix(s)) {
    ASSERT_TRUE(is_suffix_view(s, p->rest));
    ASSERT_LT(p->row, addr::kMaxRows);
    ASSERT_LT(p->col, addr::kMaxCols);
  }
  const addr::SheetSplit split = addr::split_sheet(s);
  ASSERT_TRUE(is_suffix_view(s, split.rest));
  // A sheet part is reported exactly when the text holds an exclamation mark, wherever it stands.
  ASSERT_EQ(split.sheet.has_value(), s.find('!') != std::string_view::npos);
  (void)addr::unquote_sheet(s);
  const std::string quoted = addr::quote_sheet(s);
  // Quoting must be reversible for arbitrary bytes, including apostrophes and the empty text.
  ASSERT_EQ(addr::unquote_sheet(quoted), s);
  if (!addr::sheet_needs_quotes(s)) {
    ASSERT_EQ(quoted, s);
  }
}

void check_typed_input(std::string_view s) {
  // The number a date becomes depends on the date system, so each text is read under both.
  for (DateSystem ds : {DateSystem::D1900, DateSystem::D1904}) {
    const parse::Parsed p = parse::parse_input(s, ds);
    if (p.format) {
      ASSERT_TRUE(is_fixed_format(*p.format));
    }
    switch (p.value.kind()) {
      case Value::Kind::Empty:
        // Only the empty text gives Empty; a single space must not.
        ASSERT_TRUE(s.empty());
        break;
      case Value::Kind::Text:
        ASSERT_FALSE(p.format.has_value());
        // One leading apostrophe marks the input as text and is dropped: '12 gives 12, and two
        // apostrophes give one.
        ASSERT_EQ(p.value.as_text(), !s.empty() && s.front() == '\'' ? s.substr(1) : s);
        break;
      case Value::Kind::Number:
        ASSERT_TRUE(std::isfinite(p.value.as_number()));
        // Negative zero compares equal to 0, so only the sign bit can show that it got through.
        ASSERT_FALSE(p.value.as_number() == 0 && std::signbit(p.value.as_number()));
        break;
      case Value::Kind::Bool:
      case Value::Kind::Error:
        break;
      case Value::Kind::Array:
        FAIL() << "typed input never gives an array";
    }
    // This reader is given trimmed text. Only NaN is ruled out for its result, whereas a number
    // from parse_input must be finite.
    const auto n = parse::parse_numeric(unicode::trim(s), ds);
    if (n) {
      ASSERT_FALSE(std::isnan(n->number));
      if (n->format) {
        ASSERT_TRUE(is_fixed_format(*n->format));
      }
    }
    // Converting a text value must succeed for exactly the texts parse_numeric accepts after
    // trimming. Only success is compared, not the numbers.
    const auto converted = Value::text(s).to_number_in(ds);
    ASSERT_EQ(converted.has_value(), n.has_value());
  }
  // A plain number stored as text always converts to a number.
  if (parse::number_stored_as_text(s)) {
    ASSERT_TRUE(parse::parse_number_text(s).has_value());
  }
  (void)parse::parse_time(s);
  (void)parse::parse_fraction(s);
  (void)parse::parenthesized(s);
  (void)parse::month_from_name(s);
}

// Whatever the JSON readers accept writes back to a text that reads as the
// same thing.
template <class T>
void check_json_reader(std::string_view s) {
  const auto v = json::from_text<T>(s);
  if (!v) {
    ASSERT_FALSE(v.error().message.empty());
    return;
  }
  const std::string text = json::to_text(*v, json::Layout::Compact);
  const auto back = json::from_text<T>(text);
  // The streamed message is evaluated only on failure, so error() is not called on a result that
  // holds a value.
  ASSERT_TRUE(back.has_value()) << text << ": " << back.error().text();
  // Values are compared rather than texts, because several spellings, such as the object and the
  // pair form, can stand for one value.
  ASSERT_TRUE(*back == *v) << text;
}

void check_json_readers(std::string_view s) {
  check_json_reader<Value>(s);
  check_json_reader<value::CellError>(s);
  check_json_reader<CellRef>(s);
  check_json_reader<RangeRef>(s);
  check_json_reader<DateSystem>(s);
  if (const auto a = json::from_text<quarn_core::Array>(s)) {
    const auto back = json::from_text<quarn_core::Array>(json::to_text(*a, json::Layout::Compact));
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->eq(*a));
  }
  if (const auto v = core_json::value_from_text(s)) {
    const auto back = core_json::value_from_text(core_json::value_to_text(*v));
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(*back == *v);
  }
  // The syntax tree is also converted directly, without a second pass over the text. The results
  // are dropped; returning at all is what counts.
  if (const auto tree = json::parse(s)) {
    (void)json::from_tree<Value>(*tree);
    (void)json::from_tree<RangeRef>(*tree);
    (void)json::compact(*tree);
  }
}

// A failed ASSERT leaves only the helper it is in, so the later helpers still run and the calling
// loop has to ask HasFatalFailure. The trace shows at most 80 bytes, which keeps the very long
// inputs out of the log.
void check_all(std::string_view s) {
  SCOPED_TRACE(testing::Message() << "input of " << s.size() << " bytes: " << testing::PrintToString(std::string(s.substr(0, 80))));
  check_value_readers(s);
  check_address_readers(s);
  check_typed_input(s);
  check_json_readers(s);
}

TEST(ReadersFuzz, ArbitraryTextNeverBreaksAReader) {
  Fuzzer f(0x5eed'1234'abcdULL, kSeeds, 4);
  for (int i = 0; i < 30'000; ++i) {
    const std::string s = f.next();
    check_all(s);
    if (testing::Test::HasFatalFailure()) return;
  }
  // Very long texts: grammars must stay linear and never overflow.
  std::vector<std::string> longs = {
      std::string(100'000, '9'),
      std::string(100'000, ' '),
      "1" + std::string(60'000, ',') + "1",
      std::string(50'000, '(') + "1" + std::string(50'000, ')'),
      "'" + std::string(100'000, '\'') + "'!A1",
      std::string(40'000, '/') + " 10:30",
      std::string(100'000, 'A') + "1",
      "0." + std::string(100'000, '0') + "1e400",
      std::string(100'000, '['),
      std::string(50'000, '[') + std::string(50'000, ']'),
  };
  std::string nested;
  // Each round opens two objects and one array and closes none, so 5,000 rounds give 15,000 open
  // levels.
  for (int i = 0; i < 5'000; ++i) nested += "{\"t\":\"Array\",\"v\":{\"rows\":1,\"cols\":1,\"data\":[";
  longs.push_back(nested);
  // These texts continue the engine's sequence, so they depend on the draws made by the loop
  // above.
  for (int i = 0; i < 4; ++i) longs.push_back(f.random_bytes(100'000));
  for (int i = 0; i < 4; ++i) longs.push_back(f.random_tokens(20'000));
  for (const auto& s : longs) {
    check_all(s);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ReadersFuzz, JsonFormsReadBackAsWritten) {
  // Single mutations keep many texts well-formed, so the readers get past
  // the syntax into the typed checks.
  Fuzzer f(0x0123'4567'89abULL, kJsonSeeds, 1);
  for (int i = 0; i < 20'000; ++i) {
    const std::string s = f.next();
    SCOPED_TRACE(testing::PrintToString(s));
    check_json_readers(s);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace readers_fuzz_test
