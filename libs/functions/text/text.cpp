/*
 * Implements the basic text functions and registers them together with the handlers for searching,
 * splitting, conversion and regular expressions. A handler typically reads its arguments in order,
 * returns the first error through util::finish, works on characters or bytes, and passes its
 * result through check_len. Where positions matter the text is decoded with chars and encoded
 * again with utf8; work that splits at ASCII bytes or matches whole texts stays on the UTF-8
 * bytes. Two limits apply: a byte bound that stops oversized results while they are being built,
 * and a character bound on the finished text.
 */
#include "functions/text/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/unicode.h"
#include "functions/criteria.h"
#include "functions/text/convert.h"
#include "functions/text/regex.h"
#include "functions/text/search.h"
#include "functions/text/split.h"

namespace quarn_functions::text {

namespace {

using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using Text = std::expected<std::string, CellError>;
namespace unicode = quarn_core::unicode;

// A count argument (LEFT, MID, REPLACE ...): #VALUE! when negative (or not a
// number at all), clamped to a billion, else truncated.
std::expected<std::size_t, CellError> count_of(const Num& n) {
  // The clamp precedes the cast because converting a double that does not fit the integer type is
  // undefined. NaN needs its own test, since every comparison with it is false.
  if (!n) return Err(n.error());
  if (std::isnan(*n) || *n < 0) return Err(CellError::Value);
  if (*n > kMaxCount) return static_cast<std::size_t>(kMaxCount);
  return static_cast<std::size_t>(std::trunc(*n));
}

// A start position (MID, REPLACE): #VALUE! below 1, the characters to skip.
std::expected<std::size_t, CellError> skip_of(const Num& n) {
  // Turns a 1-based position into a 0-based offset: 1 and 1.9 both skip nothing, and 3 skips two
  // characters. The negated comparison refuses NaN too.
  if (!n) return Err(n.error());
  if (!(*n >= 1)) return Err(CellError::Value);
  if (*n > kMaxCount) return static_cast<std::size_t>(kMaxCount) - 1;
  return static_cast<std::size_t>(std::trunc(*n)) - 1;
}

// Appends the text of one value to a join, refusing it past the byte bound.
std::optional<CellError> join_value(std::string& out, const Value& v) {
  // Text is appended straight from the value; other kinds are converted first, which can fail. The
  // bound is tested after appending, so on an error out is already too long and the caller must
  // drop it.
  if (v.is_text()) {
    out += v.as_text();
  } else {
    Text t = v.to_text();
    if (!t) return t.error();
    out += *t;
  }
  if (out.size() > kMaxJoinBytes) return CellError::Value;
  return std::nullopt;
}

// Takes a single value from each argument through scalar(), whereas h_concat below walks every
// element of an array.
Value h_concatenate(Args args, CallContext&) {
  std::string out;
  for (const Arg& a : args)
    if (std::optional<CellError> e = join_value(out, a.value.scalar())) return util::finish(*e);
  return util::finish(check_len(std::move(out)));
}

// The elements of an array join in storage order, with nothing between them, and the first element
// that fails to convert ends the call.
Value h_concat(Args args, CallContext&) {
  std::string out;
  for (const Arg& a : args) {
    if (a.value.is_array()) {
      for (const Value& e : a.value.as_array().data())
        if (std::optional<CellError> err = join_value(out, e)) return util::finish(*err);
    } else if (std::optional<CellError> err = join_value(out, a.value)) {
      return util::finish(*err);
    }
  }
  return util::finish(check_len(std::move(out)));
}

// One body for both ends of the text, chosen at compile time. The count defaults to 1:
// RIGHT("abcd", 2) skips 4 - 2 characters and returns "cd".
template <bool Left>
Value h_left_right(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  const std::expected<std::size_t, CellError> n = count_of(util::opt_num(args, 1, 1));
  if (!n) return util::finish(n.error());
  const std::u32string cs = chars(*t);
  // Returns the text as it is when the count covers it, which also keeps the subtraction below
  // from wrapping.
  if (*n >= cs.size()) return util::finish(check_len(std::move(*t)));
  const std::u32string_view v(cs);
  return util::finish(check_len(utf8(Left ? v.substr(0, *n) : v.substr(cs.size() - *n))));
}

// MID("abcdef", 3, 2) skips 2 characters and returns "cd".
Value h_mid(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  const std::expected<std::size_t, CellError> skip = skip_of(util::num(args, 1));
  if (!skip) return util::finish(skip.error());
  const std::expected<std::size_t, CellError> n = count_of(util::num(args, 2));
  if (!n) return util::finish(n.error());
  const std::u32string cs = chars(*t);
  // Needed because substr throws when the offset lies past the end. A count that is too long needs
  // no such care, as substr cuts it at the end.
  if (*skip >= cs.size()) return Value::text("");
  return util::finish(check_len(utf8(std::u32string_view(cs).substr(*skip, *n))));
}

Value h_len(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  return Value::number(static_cast<double>(unicode::length(*t)));
}

// The mapping is a template argument, so lower and upper case share this loop. decode moves i
// forward, which is why the loop header has no step. A mapped character may take more or fewer
// bytes than the original, so the reservation is just an estimate.
template <char32_t (*Map)(char32_t)>
Value h_map_chars(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  std::string out;
  out.reserve(t->size());
  for (std::size_t i = 0; i < t->size();) unicode::append_utf8(out, Map(unicode::decode(*t, i)));
  return util::finish(check_len(std::move(out)));
}

// Below U+00AA the only letters are the ASCII ones, so the Unicode lookup is saved for the rest.
bool proper_letter(char32_t c) {
  if (c < 0xAA) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return unicode::is_alphabetic(c);
}

// A letter is capitalised when the character before it is not a letter. Digits and apostrophes
// therefore start a new word: "it's 2nd" becomes "It'S 2Nd".
Value h_proper(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  std::string out;
  out.reserve(t->size());
  bool in_word = false;
  for (std::size_t i = 0; i < t->size();) {
    const char32_t c = unicode::decode(*t, i);
    if (!proper_letter(c)) {
      unicode::append_utf8(out, c);
      in_word = false;
      continue;
    }
    unicode::append_utf8(out, in_word ? lower_char(c) : c == 0x130 ? U'I' : upper_char(c));
    in_word = true;
  }
  return util::finish(check_len(std::move(out)));
}

// Copies word by word, so " a  b " becomes "a b". Only the ASCII space separates words; tabs and
// no-break spaces are kept as part of them.
Value h_trim(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  std::string out;
  out.reserve(t->size());
  std::size_t i = 0;
  const std::string_view s = *t;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = s.find(' ', i);
    if (end == std::string_view::npos) end = s.size();
    // The space goes in front of each word but the first, so none can be left at the end.
    if (!out.empty()) out += ' ';
    out += s.substr(i, end - i);
    i = end;
  }
  return util::finish(check_len(std::move(out)));
}

// Removes the codes 0 to 31 and keeps everything else, including 127. The cast to unsigned
// matters: where char is signed, the bytes of non-ASCII characters are negative and would be
// dropped as well.
Value h_clean(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  std::string out;
  out.reserve(t->size());
  // A byte below 0x20 is always a whole character in UTF-8.
  for (const char ch : *t)
    if (static_cast<unsigned char>(ch) >= 0x20) out += ch;
  return util::finish(check_len(std::move(out)));
}

// The byte offsets of the non-overlapping occurrences of `old` in `s`, left
// to right, at most `limit` of them.
std::vector<std::size_t> occurrences(std::string_view s, std::string_view old, std::size_t limit) {
  // `old` must not be empty: an empty match would leave `from` in place and the loop would record
  // the same offset until the limit. "aa" in "aaaa" gives 0 and 2.
  std::vector<std::size_t> out;
  const std::boyer_moore_horspool_searcher searcher(old.begin(), old.end());
  auto from = s.begin();
  while (out.size() < limit) {
    const auto [first, last] = searcher(from, s.end());
    if (first == s.end()) break;
    out.push_back(static_cast<std::size_t>(first - s.begin()));
    from = last;
  }
  return out;
}

// Replaces every occurrence when the fourth argument is omitted, otherwise just the one with that
// number. An empty old text returns the input unchanged before occurrences is called, which cannot
// take one.
Value h_substitute(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  const Text old = util::text(args, 1);
  if (!old) return util::finish(old.error());
  const Text repl = util::text(args, 2);
  if (!repl) return util::finish(repl.error());
  // Valid UTF-8 is self-synchronising: a byte match of a whole text is a
  // character match, so matching runs on bytes.
  if (old->empty()) return util::finish(check_len(std::move(*t)));
  if (omitted(args, 3)) {
    const std::vector<std::size_t> at = occurrences(*t, *old, SIZE_MAX);
    if (repl->size() > old->size()) {
      // The growth is worked out before anything is built: three hits of a 1-byte text replaced by
      // 3 bytes add 6. A replacement that is not longer cannot grow the text, so it needs no test.
      const std::optional<std::size_t> grow = util::checked_mul(at.size(), repl->size() - old->size());
      if (!grow || t->size() + *grow > kMaxJoinBytes) return util::finish(CellError::Value);
    }
    std::string out;
    out.reserve(t->size() + at.size() * repl->size());
    // prev is the byte just after the last hit. Replacing "an" by "x" in "banana" finds 1 and 3,
    // copies "b", adds x twice and ends with the tail "a", giving "bxxa".
    std::size_t prev = 0;
    for (const std::size_t p : at) {
      out.append(*t, prev, p - prev);
      out += *repl;
      prev = p + old->size();
    }
    out.append(*t, prev);
    return util::finish(check_len(std::move(out)));
  }
  const Num n = util::num(args, 3);
  if (!n) return util::finish(n.error());
  if (!(*n >= 1)) return util::finish(CellError::Value);
  // The cast drops the fraction, so 2.9 means the second occurrence. Larger numbers are clamped
  // first to keep the cast defined.
  const std::size_t want = *n > kMaxCount ? static_cast<std::size_t>(kMaxCount) : static_cast<std::size_t>(*n);
  const std::vector<std::size_t> at = occurrences(*t, *old, want);
  // With fewer occurrences than asked for, the text comes back unchanged.
  if (at.size() < want) return util::finish(check_len(std::move(*t)));
  // The search stopped at the wanted occurrence, so the last offset found is the one to replace.
  t->replace(at.back(), old->size(), *repl);
  return util::finish(check_len(std::move(*t)));
}

// REPLACE("abcdef", 2, 3, "X") gives s = 1 and e = 4, hence "aXef". A count of 0 inserts without
// removing anything.
Value h_replace(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  const std::expected<std::size_t, CellError> skip = skip_of(util::num(args, 1));
  if (!skip) return util::finish(skip.error());
  const std::expected<std::size_t, CellError> n = count_of(util::num(args, 2));
  if (!n) return util::finish(n.error());
  const Text repl = util::text(args, 3);
  if (!repl) return util::finish(repl.error());
  const std::u32string cs = chars(*t);
  // Both ends are held to the text length, so a start past the end appends the new text.
  const std::size_t s = std::min(*skip, cs.size());
  const std::size_t e = std::min(s + *n, cs.size());
  const std::u32string_view v(cs);
  std::string out = utf8(v.substr(0, s));
  out += *repl;
  out += utf8(v.substr(e));
  return util::finish(check_len(std::move(out)));
}

// The repeat count loses its fraction, so 0.5 gives an empty text.
Value h_rept(Args args, CallContext&) {
  Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  const Num n = util::num(args, 1);
  if (!n) return util::finish(n.error());
  if (std::isnan(*n) || *n < 0) return util::finish(CellError::Value);
  // Returned early because an empty text passes the length test below for any count, however
  // large, and the cast of that count would then be undefined.
  if (t->empty()) return Value::text("");
  const double times = std::trunc(*n);
  const auto len = static_cast<double>(unicode::length(*t));
  // Multiplied as doubles, so a huge count cannot overflow. As the text has at least one character
  // here, times is now no larger than the character limit and can be cast.
  if (len * times > static_cast<double>(util::kMaxTextChars)) return util::finish(CellError::Value);
  const std::size_t total = t->size() * static_cast<std::size_t>(times);
  // Doubled in place: a few appends, not one per repeat.
  std::string out;
  out.reserve(total);
  // Each round appends as much of out as is still needed: "ab" five times grows from 2 to 4 to 8
  // bytes and then takes the last 2.
  if (total > 0) out = *t;
  while (out.size() < total) out.append(out, 0, std::min(out.size(), total - out.size()));
  return Value::text(out);
}

// Errors pass through unchanged; numbers, booleans and other values that are not text become empty
// text.
Value h_t(Args args, CallContext&) {
  const Value v = args[0].value.scalar();
  if (v.is_text() || v.is_error()) return v;
  return Value::text("");
}

// Returns the argument as text, so a value of another kind comes back converted rather than
// untouched.
Value h_identity(Args args, CallContext&) { return util::finish(util::text(args, 0)); }

// Puts the name and help texts first to keep the table below readable, and reorders them for
// make_spec. The category needs naming only where it differs from Text.
FnSpec row(std::string_view name, std::string_view signature, std::string_view description,
           std::vector<uint8_t> kinds, std::size_t min_args, std::size_t max_args, Handler handler,
           Category category = Category::Text) {
  return make_spec(name, std::move(kinds), signature, description, min_args, max_args, handler, category);
}

}  // namespace

// --- Shared helpers --------------------------------------------------------------------

Outcome check_len(std::string s) {
  // The limit counts characters, so a text of multi-byte characters may be longer in bytes than
  // the limit's number. Handlers that build a text go through here last, unless they have already
  // checked the length themselves.
  if (util::longer_than_chars(s, util::kMaxTextChars)) return Err(CellError::Value);
  return Value::text(s);
}

// Uses the mapping of the criteria code, so lower case means the same here as it does there.
char32_t lower_char(char32_t c) { return criteria::lower_char(c); }

char32_t upper_char(char32_t c) {
  // For ASCII the two cases lie 32 apart, and no table lookup is needed.
  if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - 32 : c;
  // Room for a full mapping, which can take up to three characters. A letter whose upper case is
  // longer than one character is left as it is, so one character always maps to one.
  char32_t out[3];
  return unicode::to_upper(c, out) == 1 ? out[0] : c;
}

// Element k of the result is character k of the text, which makes character positions plain
// indexes. The byte count is enough room, as each character takes at least one byte.
std::u32string chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(unicode::decode(s, i));
  return out;
}

// The result has exactly as many elements as chars(s) for the same text. The splitting functions
// depend on that when they apply positions found here to the original.
std::u32string fold(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(lower_char(unicode::decode(s, i)));
  return out;
}

// The reservation is exact for ASCII; other characters take more bytes and make the string grow.
std::string utf8(std::u32string_view cs) {
  std::string out;
  out.reserve(cs.size());
  for (const char32_t c : cs) unicode::append_utf8(out, c);
  return out;
}

// Goes through integer conversion and accepts nothing but 0 and 1, so 2 is #VALUE! rather than
// true. Position i must exist; callers with an optional flag test the argument count first.
std::expected<bool, CellError> flag_arg(Args args, std::size_t i) {
  const std::expected<int64_t, CellError> k = util::integer(args, i);
  if (!k) return Err(k.error());
  if (*k != 0 && *k != 1) return Err(CellError::Value);
  return *k == 1;
}

// Each row ties a name to its help text, argument kinds, smallest and largest argument count, and
// handler. Some handlers index arguments without a length test, such as args[0] in h_t and args[1]
// in text_before_after, so the smallest count must not fall below what the handler reads.
std::vector<FnSpec> specs() {
  const std::vector<uint8_t> one = {kLift};
  const std::vector<uint8_t> whole = {kWhole};
  std::vector<FnSpec> t;
  // Matches the 48 rows below; a longer table would still work, at the cost of a reallocation.
  t.reserve(48);
  t.push_back(row("CONCATENATE", "CONCATENATE(text1, [text2], ...)", "Joins several text values into one.", one, 1,
                  kAnyArgs, h_concatenate));
  t.push_back(row("CONCAT", "CONCAT(text1, [text2], ...)",
                  "Joins text from values and every cell of ranges, without a separator.", whole, 1, kAnyArgs,
                  h_concat));
  t.push_back(row("TEXTJOIN", "TEXTJOIN(delimiter, ignore_empty, text1, [text2], ...)",
                  "Joins text from values and ranges with a delimiter, optionally skipping empty items.", {0, 1, 0}, 3,
                  kAnyArgs, split::h_textjoin));
  t.push_back(row("LEFT", "LEFT(text, [num_chars])", "Returns the first characters of a text.", one, 1, 2,
                  h_left_right<true>));
  // The B variants here and below use the same handlers as the plain functions, so their counts
  // are characters too.
  t.push_back(row("LEFTB", "LEFTB(text, [num_bytes])", "Byte version of LEFT (same as LEFT for single-byte text).",
                  one, 1, 2, h_left_right<true>));
  t.push_back(row("RIGHT", "RIGHT(text, [num_chars])", "Returns the last characters of a text.", one, 1, 2,
                  h_left_right<false>));
  t.push_back(row("RIGHTB", "RIGHTB(text, [num_bytes])",
                  "Byte version of RIGHT (same as RIGHT for single-byte text).", one, 1, 2, h_left_right<false>));
  t.push_back(row("MID", "MID(text, start_num, num_chars)", "Returns characters from the middle of a text.", one, 3,
                  3, h_mid));
  t.push_back(row("MIDB", "MIDB(text, start_num, num_bytes)", "Byte version of MID (same as MID for single-byte text).",
                  one, 3, 3, h_mid));
  t.push_back(row("LEN", "LEN(text)", "Counts the characters in a text.", one, 1, 1, h_len));
  t.push_back(
      row("LENB", "LENB(text)", "Byte version of LEN (same as LEN for single-byte text).", one, 1, 1, h_len));
  t.push_back(row("LOWER", "LOWER(text)", "Converts text to lower case.", one, 1, 1, h_map_chars<lower_char>));
  t.push_back(row("UPPER", "UPPER(text)", "Converts text to upper case.", one, 1, 1, h_map_chars<upper_char>));
  t.push_back(row("PROPER", "PROPER(text)", "Capitalises the first letter of each word and lower-cases the rest.", one,
                  1, 1, h_proper));
  t.push_back(row("TRIM", "TRIM(text)", "Removes leading and trailing spaces and collapses runs of spaces to one.",
                  one, 1, 1, h_trim));
  t.push_back(
      row("CLEAN", "CLEAN(text)", "Removes non-printable control characters from text.", one, 1, 1, h_clean));
  t.push_back(row("SUBSTITUTE", "SUBSTITUTE(text, old_text, new_text, [instance_num])",
                  "Replaces occurrences of one text with another, optionally only a given occurrence.", one, 3, 4,
                  h_substitute));
  t.push_back(row("REPLACE", "REPLACE(old_text, start_num, num_chars, new_text)", "Replaces part of a text by position.",
                  one, 4, 4, h_replace));
  t.push_back(row("REPLACEB", "REPLACEB(old_text, start_num, num_bytes, new_text)", "Byte version of REPLACE.", one, 4,
                  4, h_replace));
  t.push_back(row("REPT", "REPT(text, number_times)", "Repeats a text a given number of times.", one, 2, 2, h_rept));
  t.push_back(row("FIND", "FIND(find_text, within_text, [start_num])",
                  "Finds the position of one text in another (case-sensitive).", one, 2, 3, search::h_find));
  t.push_back(row("FINDB", "FINDB(find_text, within_text, [start_num])", "Byte version of FIND.", one, 2, 3,
                  search::h_find));
  t.push_back(row("SEARCH", "SEARCH(find_text, within_text, [start_num])",
                  "Finds the position of one text in another, ignoring case and allowing wildcards.", one, 2, 3,
                  search::h_search));
  t.push_back(row("SEARCHB", "SEARCHB(find_text, within_text, [start_num])", "Byte version of SEARCH.", one, 2, 3,
                  search::h_search));
  t.push_back(row("EXACT", "EXACT(text1, text2)", "TRUE when two texts are identical, including case.", one, 2, 2,
                  search::h_exact));
  t.push_back(row("CHAR", "CHAR(number)", "Returns the character for a code from the Windows-1252 character set.", one,
                  1, 1, search::h_char));
  t.push_back(row("CODE", "CODE(text)", "Returns the Windows-1252 code of the first character of a text.", one, 1, 1,
                  search::h_code));
  t.push_back(row("UNICHAR", "UNICHAR(number)", "Returns the character for a Unicode code point.", one, 1, 1,
                  search::h_unichar));
  t.push_back(row("UNICODE", "UNICODE(text)", "Returns the Unicode code point of the first character of a text.", one,
                  1, 1, search::h_unicode));
  t.push_back(row("VALUE", "VALUE(text)", "Converts text that looks like a number, date or time into a number.", one,
                  1, 1, convert::h_value));
  t.push_back(row("NUMBERVALUE", "NUMBERVALUE(text, [decimal_separator], [group_separator])",
                  "Converts text to a number using the given decimal and group separators.", one, 1, 3,
                  convert::h_numbervalue));
  t.push_back(row("FIXED", "FIXED(number, [decimals], [no_commas])",
                  "Rounds a number and formats it as text with fixed decimals and optional thousands separators.", one,
                  1, 3, convert::h_fixed));
  t.push_back(row("DOLLAR", "DOLLAR(number, [decimals])", "Formats a number as currency text.", one, 1, 2,
                  convert::h_dollar));
  // The one row that sets its own category; it shares DOLLAR's handler.
  t.push_back(row("USDOLLAR", "USDOLLAR(number, [decimals])", "Formats a number as currency text, like DOLLAR.", one,
                  1, 2, convert::h_dollar, Category::Compatibility));
  t.push_back(row("BAHTTEXT", "BAHTTEXT(number)", "Spells out a number in Thai words with Baht.", one, 1, 1,
                  convert::h_bahttext));
  t.push_back(row("T", "T(value)", "Returns the value if it is text, otherwise empty text.", one, 1, 1, h_t));
  // The handler looks for exactly six arguments to find the if_not_found value, so changing the
  // largest count means changing that test as well.
  t.push_back(row("TEXTBEFORE",
                  "TEXTBEFORE(text, delimiter, [instance_num], [match_mode], [match_end], [if_not_found])",
                  "Returns the text that comes before a delimiter.", {1, 0, 1, 1, 1, 0}, 2, 6, split::h_textbefore));
  t.push_back(row("TEXTAFTER", "TEXTAFTER(text, delimiter, [instance_num], [match_mode], [match_end], [if_not_found])",
                  "Returns the text that comes after a delimiter.", {1, 0, 1, 1, 1, 0}, 2, 6, split::h_textafter));
  t.push_back(row("TEXTSPLIT",
                  "TEXTSPLIT(text, col_delimiter, [row_delimiter], [ignore_empty], [match_mode], [pad_with])",
                  "Splits text into a grid of columns and rows at the given delimiters.", {1, 0, 0, 1, 1, 0}, 2, 6,
                  split::h_textsplit));
  t.push_back(row("VALUETOTEXT", "VALUETOTEXT(value, [format])",
                  "Converts any value to text, optionally in strict (quoted) form.", one, 1, 2,
                  convert::h_valuetotext));
  t.push_back(row("ARRAYTOTEXT", "ARRAYTOTEXT(array, [format])",
                  "Converts an array to text, either as a comma list or as a strict array constant.", {0, 1}, 1, 2,
                  convert::h_arraytotext));
  t.push_back(row("REGEXTEST", "REGEXTEST(text, pattern, [case_sensitivity])",
                  "TRUE when a regular expression matches somewhere in the text.", one, 2, 3, regex::h_regextest));
  t.push_back(row("REGEXEXTRACT", "REGEXEXTRACT(text, pattern, [return_mode], [case_sensitivity])",
                  "Extracts the first match, all matches or the capture groups of a regular expression.", one, 2, 4,
                  regex::h_regexextract));
  t.push_back(row("REGEXREPLACE", "REGEXREPLACE(text, pattern, replacement, [occurrence], [case_sensitivity])",
                  "Replaces matches of a regular expression, all of them or a chosen occurrence.", one, 3, 5,
                  regex::h_regexreplace));
  // The four rows from here on share h_identity.
  t.push_back(row("ASC", "ASC(text)", "Converts full-width characters to half-width (no change for single-byte text).",
                  one, 1, 1, h_identity));
  t.push_back(row("DBCS", "DBCS(text)", "Converts half-width characters to full-width (no change in this locale).",
                  one, 1, 1, h_identity));
  t.push_back(row("JIS", "JIS(text)", "Converts half-width characters to full-width (no change in this locale).", one,
                  1, 1, h_identity));
  t.push_back(row("PHONETIC", "PHONETIC(reference)", "Returns the phonetic (furigana) text; here the text itself.",
                  one, 1, 1, h_identity));
  return t;
}

}  // namespace quarn_functions::text
