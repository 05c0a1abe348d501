/*
 * Finds one text inside another and converts between characters and their codes. Positions count
 * characters, not bytes, so both finders decode the text to one element per character or work with
 * character indexes. The code functions share code_arg for a number and first_char for a text, and
 * the Windows-1252 table serves both directions. Errors travel as unexpected values until
 * util::finish turns them into the cell's result.
 */
#include "functions/text/search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "core/unicode.h"
#include "functions/criteria.h"
#include "functions/text/text.h"
#include "functions/util.h"

namespace quarn_functions::text::search {

namespace {

using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using Text = std::expected<std::string, CellError>;
namespace unicode = quarn_core::unicode;

// Windows-1252 codes 128 to 159; the five it leaves undefined keep their C1
// control characters.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The result counts from the start of the whole text even when the search begins later: finding
// "c" in "abcabc" from 4 searches from index 3, hits index 5 and returns 6.
Outcome find_impl(Args args, bool wildcards) {
  const Text find = util::text(args, 0);
  if (!find) return Err(find.error());
  const Text within = util::text(args, 1);
  if (!within) return Err(within.error());
  const Num start = util::opt_num(args, 2, 1);
  if (!start) return Err(start.error());
  const std::u32string w = chars(*within);
  // An empty text still accepts start 1.
  const double limit = w.empty() ? 1.0 : static_cast<double>(w.size());
  // Written as a negated range so that NaN is refused too. It must come before the cast, and it
  // sees the untruncated number: 3.5 is refused in a text of three characters.
  if (!(*start >= 1 && *start <= limit)) return Err(CellError::Value);
  const auto s = static_cast<std::size_t>(std::trunc(*start));
  // An empty search text is found right at the start position.
  if (find->empty()) return Value::number(static_cast<double>(s));
  if (wildcards) {
    const std::optional<std::size_t> p = criteria::wildcard_find(*find, *within, s - 1);
    if (!p) return Err(CellError::Value);
    return Value::number(static_cast<double>(*p + 1));
  }
  const std::u32string f = chars(*find);
  // The searcher keeps iterators into f rather than a copy, so f must stay alive and unchanged.
  const std::boyer_moore_horspool_searcher searcher(f.begin(), f.end());
  const auto hit = searcher(w.begin() + static_cast<std::ptrdiff_t>(s - 1), w.end()).first;
  if (hit == w.end()) return Err(CellError::Value);
  return Value::number(static_cast<double>(hit - w.begin() + 1));
}

// The character of a whole-number code argument, or the error.
std::expected<double, CellError> code_arg(Args args) {
  // Stays a double so that callers can check the range before converting to a character type.
  const Num n = util::num(args, 0);
  if (!n) return Err(n.error());
  return std::trunc(*n);
}

// The first character of argument 0; #VALUE! for the empty text.
std::expected<char32_t, CellError> first_char(Args args) {
  const Text t = util::text(args, 0);
  if (!t) return Err(t.error());
  if (t->empty()) return Err(CellError::Value);
  std::size_t i = 0;
  return unicode::decode(*t, i);
}

Value one_char(char32_t c) {
  std::string s;
  unicode::append_utf8(s, c);
  return Value::text(s);
}

}  // namespace

Value h_find(Args args, CallContext&) { return util::finish(find_impl(args, false)); }
Value h_search(Args args, CallContext&) { return util::finish(find_impl(args, true)); }

// Compares the UTF-8 bytes, so two different encodings of the same visible letter count as
// different.
Value h_exact(Args args, CallContext&) {
  const Text a = util::text(args, 0);
  if (!a) return util::finish(a.error());
  const Text b = util::text(args, 1);
  if (!b) return util::finish(b.error());
  return Value::boolean(*a == *b);
}

Value h_char(Args args, CallContext&) {
  const std::expected<double, CellError> t = code_arg(args);
  if (!t) return util::finish(t.error());
  if (!(*t >= 1 && *t <= 255)) return util::finish(CellError::Value);
  const auto c = static_cast<char32_t>(*t);
  // Codes 160 to 255 equal their Unicode code points; only 128 to 159 go through the table, where
  // 128 picks index 0, U+20AC.
  return one_char(c >= 128 && c <= 159 ? kCp1252High[c - 128] : c);
}

Value h_code(Args args, CallContext&) {
  const std::expected<char32_t, CellError> c = first_char(args);
  if (!c) return util::finish(c.error());
  if (*c < 0x80 || (*c >= 0xA0 && *c <= 0xFF)) return Value::number(*c);
  // The table index plus 128 is the code, so U+20AC gives 128. A character that is not in the
  // table ends up as 63, the question mark.
  const auto* it = std::find(kCp1252High.begin(), kCp1252High.end(), *c);
  if (it != kCp1252High.end()) return Value::number(static_cast<double>(128 + (it - kCp1252High.begin())));
  return Value::number(63);
}

Value h_unichar(Args args, CallContext&) {
  const std::expected<double, CellError> t = code_arg(args);
  if (!t) return util::finish(t.error());
  if (!(*t >= 1 && *t <= 0x10FFFF)) return util::finish(CellError::Value);
  const auto c = static_cast<char32_t>(*t);
  // Surrogates and noncharacters give #N/A, unlike numbers out of range. The mask catches the last
  // two code points of each plane: 0x1FFFE & 0xFFFE is 0xFFFE.
  if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
    return util::finish(CellError::NA);
  return one_char(c);
}

Value h_unicode(Args args, CallContext&) {
  const std::expected<char32_t, CellError> c = first_char(args);
  if (!c) return util::finish(c.error());
  return Value::number(*c);
}

}  // namespace quarn_functions::text::search
