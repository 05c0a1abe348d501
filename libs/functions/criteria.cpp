/*
 * Parses spreadsheet conditions and tests values against them, and holds the wildcard matcher they
 * share with lookups and text search. A criterion text is split into operator and operand, and the
 * operand's type then decides in Criterion::matches how a value is compared. Patterns become
 * tokens first; matching cuts them into star-free segments and searches for those from left to
 * right in case-folded characters. A step budget passed by reference through the segment search
 * bounds the work, and running out reads as no match.
 */
#include "functions/criteria.h"

#include <cmath>
#include <compare>

#include "core/date.h"
#include "core/numtext.h"
#include "core/parse.h"
#include "core/unicode.h"

namespace quarn_functions::criteria {

namespace {

namespace unicode = quarn_core::unicode;
namespace parse = quarn_core::parse;
using quarn_core::value::compare_numbers;
using quarn_core::value::compare_text;
using quarn_core::value::error_type_number;
using quarn_core::value::parse_error;

// Reads the operator off an ordering of value against operand, in that order: for 3 against 5 the
// ordering is less, so Lt, Le and Ne hold.
bool holds(Op op, std::weak_ordering o) {
  switch (op) {
    case Op::Eq:
      return o == 0;
    case Op::Ne:
      return o != 0;
    case Op::Lt:
      return o < 0;
    case Op::Le:
      return o <= 0;
    case Op::Gt:
      return o > 0;
    case Op::Ge:
      return o >= 0;
  }
  return false;
}

bool is_eq_ne(Op op) { return op == Op::Eq || op == Op::Ne; }

// The leading operator of a criterion text and the rest after it.
std::pair<Op, std::string_view> split_op(std::string_view s) {
  // The two-character operators must be tried first, or >=5 would split into > and the operand =5.
  if (s.starts_with(">=")) return {Op::Ge, s.substr(2)};
  if (s.starts_with("<=")) return {Op::Le, s.substr(2)};
  if (s.starts_with("<>")) return {Op::Ne, s.substr(2)};
  if (s.starts_with("<")) return {Op::Lt, s.substr(1)};
  if (s.starts_with("=")) return {Op::Eq, s.substr(1)};
  if (s.starts_with(">")) return {Op::Gt, s.substr(1)};
  return {Op::Eq, s};
}

// The first element of an array value, through nested arrays; an empty
// array counts as Empty.
Value first_scalar(const Value& v) {
  Value s = v;
  while (s.is_array()) s = s.scalar();
  return s;
}

// --- Wildcard segments ---------------------------------------------------------
// A pattern is split at its "*" tokens into segments of literals and "?".
// Matching the segments greedily, each at its leftmost place, is exact for
// this pattern language and never backtracks more than one segment search.

struct Shape {
  bool leading_star = false;
  bool trailing_star = false;
  bool any_star = false;
  std::vector<std::span<const Tok>> segs;
};

Shape shape_of(std::span<const Tok> toks) {
  Shape s;
  std::size_t i = 0;
  // Stars never enter a segment, and a run of several stars yields no empty one: a**b? gives the
  // segments a and b?.
  while (i < toks.size()) {
    if (toks[i].kind == Tok::Kind::AnyRun) {
      s.any_star = true;
      if (i == 0) s.leading_star = true;
      if (i + 1 == toks.size()) s.trailing_star = true;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < toks.size() && toks[j].kind != Tok::Kind::AnyRun) ++j;
    s.segs.push_back(toks.subspan(i, j - i));
    i = j;
  }
  return s;
}

bool spend(uint64_t& budget) {
  if (budget == 0) return false;
  --budget;
  return true;
}

// Whether the segment matches the characters starting at p (p + len <= size).
// False as well when the budget runs out.
bool seg_at(std::span<const Tok> seg, std::span<const char32_t> chars, std::size_t p, uint64_t& budget) {
  for (std::size_t k = 0; k < seg.size(); ++k) {
    if (!spend(budget)) return false;
    if (seg[k].kind == Tok::Kind::Char && seg[k].ch != chars[p + k]) return false;
  }
  return true;
}

bool all_literal(std::span<const Tok> seg) {
  for (const Tok& t : seg)
    if (t.kind != Tok::Kind::Char) return false;
  return true;
}

// Leftmost p in [from, to - len] where the segment matches; none when there
// is no such place or the budget runs out. Long literal segments use a
// failure table, so their search is linear.
std::optional<std::size_t> find_seg(std::span<const Tok> seg, std::span<const char32_t> chars, std::size_t from,
                                    std::size_t to, uint64_t& budget) {
  const std::size_t m = seg.size();
  // The order of the tests matters: from > to must be ruled out before the subtraction, which
  // would otherwise wrap around.
  if (to > chars.size() || from > to || to - from < m) return std::nullopt;
  if (m == 0) return from;
  // A ? would break the table, since it equals different characters that do not equal each other;
  // segments with one take the plain scan below, as do short ones.
  if (m > 8 && all_literal(seg)) {
    std::vector<std::size_t> fail(m, 0);
    for (std::size_t q = 1, k = 0; q < m; ++q) {
      while (k > 0 && seg[q].ch != seg[k].ch) {
        if (!spend(budget)) return std::nullopt;
        k = fail[k - 1];
      }
      if (seg[q].ch == seg[k].ch) ++k;
      // fail[q] is the length of the longest proper prefix of the segment that also ends at q; for
      // abab the entries would be 0, 0, 1, 2. After a mismatch the search resumes from that length
      // and never moves i back.
      fail[q] = k;
    }
    std::size_t k = 0;
    for (std::size_t i = from; i < to; ++i) {
      while (k > 0 && chars[i] != seg[k].ch) {
        if (!spend(budget)) return std::nullopt;
        k = fail[k - 1];
      }
      if (!spend(budget)) return std::nullopt;
      if (chars[i] == seg[k].ch) ++k;
      // i is the last matched character: a segment of nine that ends at 11 starts at 3.
      if (k == m) return i + 1 - m;
    }
    return std::nullopt;
  }
  for (std::size_t p = from; p + m <= to; ++p) {
    // seg_at also answers false when the budget is gone; this stops the scan instead of trying the
    // remaining places.
    if (budget == 0) return std::nullopt;
    if (seg_at(seg, chars, p, budget)) return p;
  }
  return std::nullopt;
}

// The segments from index `first` on, each found leftmost in [pos, to).
bool find_rest(const Shape& s, std::size_t first, std::size_t last, std::span<const char32_t> chars, std::size_t pos,
               std::size_t to, uint64_t& budget) {
  for (std::size_t k = first; k < last; ++k) {
    std::optional<std::size_t> p = find_seg(s.segs[k], chars, pos, to, budget);
    if (!p) return false;
    pos = *p + s.segs[k].size();
  }
  return true;
}

}  // namespace

// --- Wildcard engine -------------------------------------------------------------

char32_t lower_char(char32_t c) {
  if (c < 0xC0) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  char32_t out[3];
  unicode::to_lower(c, out);
  // Keeping just one character of the mapping keeps positions equal to those in the unfolded text,
  // which wildcard_find returns.
  return out[0];
}

std::vector<char32_t> fold(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(lower_char(unicode::decode(text, i)));
  return out;
}

std::vector<Tok> tokenize(std::string_view pattern) {
  std::vector<Tok> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    const char32_t c = unicode::decode(pattern, i);
    if (c == U'*') {
      out.push_back(Tok::any_run());
    } else if (c == U'?') {
      out.push_back(Tok::any_one());
    } else if (c == U'~' && i < pattern.size()) {
      // The character after ~ is taken literally whatever it is: ~* is a star and ~a is just a. A
      // ~ at the very end fails the length test and falls to the branch below.
      out.push_back(Tok::literal(lower_char(unicode::decode(pattern, i))));
    } else {
      out.push_back(Tok::literal(lower_char(c)));
    }
  }
  return out;
}

bool match_from(std::span<const Tok> toks, std::span<const char32_t> chars, bool anchored, uint64_t& budget) {
  const Shape s = shape_of(toks);
  const std::size_t n = chars.size();
  if (!s.any_star) {
    const std::size_t m = toks.size();
    // With no star the pattern has a fixed length: a?c needs exactly three characters when
    // anchored and at least three otherwise.
    if (anchored ? n != m : n < m) return false;
    return seg_at(toks, chars, 0, budget);
  }
  std::size_t first = 0, last = s.segs.size(), pos = 0, end = n;
  if (!s.leading_star) {
    const auto& seg = s.segs.front();
    if (n < seg.size() || !seg_at(seg, chars, 0, budget)) return false;
    pos = seg.size();
    first = 1;
  }
  if (anchored && !s.trailing_star) {
    // Stars on both sides of the first segment mean at least two segments.
    const auto& seg = s.segs.back();
    // The last segment is pinned to the end and must not reuse characters of the first: ab*ba
    // fails on aba, as only one character is left after ab. Since pos is at most n, the
    // subtraction cannot wrap.
    if (n - pos < seg.size()) return false;
    end = n - seg.size();
    if (!seg_at(seg, chars, end, budget)) return false;
    last -= 1;
  }
  // The remaining segments must fit before end. For a*b*c on abbc, a and c are fixed first, then b
  // is sought in [1, 3) and found at 1. Characters left over fall to a star or, when not anchored,
  // to the unmatched rest of the text.
  return find_rest(s, first, last, chars, pos, end, budget);
}

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool has_run(std::span<const Tok> toks) {
  for (const Tok& t : toks)
    if (t.kind == Tok::Kind::AnyRun) return true;
  return false;
}

}  // namespace

bool wildcard_match_tokens(std::span<const Tok> toks, std::string_view text) {
  // An ASCII text has one character per byte, each folded by itself: a
  // pattern without "*" compares them in place.
  if (is_ascii(text) && !has_run(toks)) {
    if (text.size() != toks.size()) return false;
    for (std::size_t k = 0; k < toks.size(); ++k)
      if (toks[k].kind == Tok::Kind::Char && toks[k].ch != lower_char(static_cast<unsigned char>(text[k])))
        return false;
    return true;
  }
  // Criteria match every cell of a range: reuse one buffer per thread.
  thread_local std::vector<char32_t> chars;
  chars.clear();
  for (std::size_t i = 0; i < text.size();) chars.push_back(lower_char(unicode::decode(text, i)));
  uint64_t budget = kMatchBudget;
  return match_from(toks, chars, true, budget);
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  const std::vector<Tok> toks = tokenize(pattern);
  return wildcard_match_tokens(toks, text);
}

std::optional<std::size_t> wildcard_find(std::string_view pattern, std::string_view text, std::size_t start) {
  const std::vector<Tok> all = tokenize(pattern);
  std::size_t lead = 0;
  while (lead < all.size() && all[lead].kind == Tok::Kind::AnyRun) ++lead;
  const std::span<const Tok> toks = std::span<const Tok>(all).subspan(lead);
  const std::vector<char32_t> chars = fold(text);
  const std::size_t n = chars.size();
  // An empty pattern matches at start itself, even just past the last character: a text of three
  // characters accepts starts 0 to 3.
  if (toks.empty()) return start <= n ? std::optional<std::size_t>(start) : std::nullopt;
  if (start >= n) return std::nullopt;
  uint64_t budget = kMatchBudget;
  // toks begins with a token other than a star here, so there is at least one segment.
  const Shape s = shape_of(toks);
  // The first place of the first segment decides: the later segments found
  // leftmost after it fail after any later place too.
  std::optional<std::size_t> p = find_seg(s.segs.front(), chars, start, n, budget);
  if (!p) return std::nullopt;
  if (!find_rest(s, 1, s.segs.size(), chars, *p + s.segs.front().size(), n, budget)) return std::nullopt;
  return p;
}

bool has_wildcards(std::string_view text) { return text.find_first_of("*?~") != std::string_view::npos; }

bool lookup_equal(const Value& lookup, const Value& candidate, bool wildcards) {
  switch (lookup.kind()) {
    case Value::Kind::Number:
      // Kinds must agree, with no conversion: the text 1 does not equal the number 1. Numbers are
      // compared with plain ==, not through compare_numbers as in Criterion::matches.
      return candidate.is_number() && candidate.as_number() == lookup.as_number();
    case Value::Kind::Text:
      if (!candidate.is_text()) return false;
      if (wildcards) return wildcard_match(lookup.as_text(), candidate.as_text());
      return compare_text(lookup.as_text(), candidate.as_text()) == 0;
    case Value::Kind::Bool:
      return candidate.is_bool() && candidate.as_bool() == lookup.as_bool();
    case Value::Kind::Error:
      return candidate.is_error() && candidate.as_error() == lookup.as_error();
    case Value::Kind::Empty:
      return candidate.is_empty();
    case Value::Kind::Array:
      return false;
  }
  return false;
}

// --- Criterion ---------------------------------------------------------------------

Criterion::Criterion(Op op, Operand operand, DateSystem ds, bool blank)
    : op_(op), operand_(std::move(operand)), dates_(ds), blank_(blank) {
  // t points into the member, as the parameter has been moved from by now. matches reads the
  // tokens for the same two operators only.
  if (const auto* t = std::get_if<operand::Text>(&operand_); t && is_eq_ne(op_)) tokens_ = tokenize(t->value);
}

Criterion Criterion::parse_text(std::string_view text, DateSystem ds) {
  if (text.empty()) return Criterion(Op::Eq, operand::Nothing{}, ds, true);
  const auto [op, rest] = split_op(text);
  if (rest.empty()) return Criterion(op, operand::Nothing{}, ds);
  // The number reading comes first and is the only one given trimmed text: "= 5" is the number 5,
  // while "= TRUE" stays text because of its space.
  if (auto n = parse::parse_numeric(unicode::trim(rest), ds))
    return Criterion(op, operand::Number{n->number}, ds);
  if (unicode::eq_ignore_ascii_case(rest, "TRUE")) return Criterion(op, operand::Bool{true}, ds);
  if (unicode::eq_ignore_ascii_case(rest, "FALSE")) return Criterion(op, operand::Bool{false}, ds);
  if (auto e = parse_error(rest)) return Criterion(op, operand::Error{*e}, ds);
  return Criterion(op, operand::Text{std::string(rest)}, ds);
}

std::expected<Criterion, CellError> Criterion::parse_arg(const Value& v, DateSystem ds) {
  const Value s = first_scalar(v);
  switch (s.kind()) {
    case Value::Kind::Number:
      return Criterion(Op::Eq, operand::Number{s.as_number()}, ds);
    case Value::Kind::Bool:
      return Criterion(Op::Eq, operand::Bool{s.as_bool()}, ds);
    case Value::Kind::Error:
      return Criterion(Op::Eq, operand::Error{s.as_error()}, ds);
    case Value::Kind::Text:
      // UTF-8 never takes fewer bytes than UTF-16 takes units, so a short byte size settles it
      // without counting; 300 bytes of two-byte letters are 150 units and pass.
      if (s.as_text().size() > kMaxCriterionUnits && unicode::utf16_length(s.as_text()) > kMaxCriterionUnits)
        return std::unexpected(CellError::Value);
      return parse_text(s.as_text(), ds);
    case Value::Kind::Empty:
    case Value::Kind::Array:
      break;
  }
  return Criterion(Op::Eq, operand::Number{0}, ds);
}

Criterion Criterion::parse_arg_truncated(const Value& v, DateSystem ds) {
  const Value s = first_scalar(v);
  if (!s.is_text() || s.as_text().size() <= kMaxCriterionUnits) {
    if (auto c = parse_arg(s, ds)) return *std::move(c);
  }
  const std::string_view t = s.as_text();
  std::size_t units = 0, cut = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = unicode::decode(t, i);
    const std::size_t u = unicode::utf16_units(c);
    if (units + u > kMaxCriterionUnits) break;
    units += u;
    cut = i;
  }
  // cut is a byte offset at a character boundary. A text of 300 letters a stops at 255 units and
  // is parsed as usual; 254 of them followed by a character of two units stop at 254 and go on
  // below.
  if (cut == t.size() || units == kMaxCriterionUnits) return parse_text(t.substr(0, cut), ds);
  // The 255th unit would split a surrogate pair: the 254 units before it
  // are kept as a cut text, with no number or logical reading.
  const auto [op, rest] = split_op(t.substr(0, cut));
  return Criterion(op, operand::Cut{std::string(rest)}, ds);
}

// Adding 0.0 is what turns -0 into 0; dropping it would leave two keys for zero that differ in
// their sign bit.
double equality_key(double x) { return quarn_core::numtext::round15(x) + 0.0; }

std::optional<Criterion::Equality> Criterion::equality() const {
  if (blank_ || op_ != Op::Eq) return std::nullopt;
  if (const auto* n = std::get_if<operand::Number>(&operand_)) {
    if (!std::isfinite(n->value)) return std::nullopt;
    return Equality{equality_key(n->value), {}};
  }
  if (const auto* t = std::get_if<operand::Text>(&operand_); t && !has_wildcards(t->value)) {
    const std::vector<char32_t> folded = fold(t->value);
    return Equality{std::nullopt, std::u32string(folded.begin(), folded.end())};
  }
  return std::nullopt;
}

bool Criterion::matches(const Value& value) const {
  const Value v = value.scalar();
  if (blank_) return v.is_empty() || (v.is_text() && v.as_text().empty());
  // The answer for a value of another kind than the operand: only <> takes it, so the text x meets
  // <>5 but neither =5 nor >5.
  const bool ne = op_ == Op::Ne;
  if (const auto* n = std::get_if<operand::Number>(&operand_)) {
    if (v.is_number()) return holds(op_, compare_numbers(v.as_number(), n->value));
    // The text 23 matches "=23", and "<>23" as well: under "<>" every
    // text differs from a number.
    if (v.is_text() && op_ == Op::Eq) {
      if (auto d = parse::parse_number_text_in(v.as_text(), dates_)) return compare_numbers(*d, n->value) == 0;
    }
    return ne;
  }
  if (const auto* b = std::get_if<operand::Bool>(&operand_)) {
    if (v.is_bool()) return holds(op_, v.as_bool() <=> b->value);
    return ne;
  }
  if (const auto* e = std::get_if<operand::Error>(&operand_)) {
    if (v.is_error()) return holds(op_, error_type_number(v.as_error()) <=> error_type_number(e->value));
    return ne;
  }
  if (const auto* t = std::get_if<operand::Text>(&operand_)) {
    if (is_eq_ne(op_)) {
      if (!v.is_text()) return ne;
      const bool m = wildcard_match_tokens(tokens_, v.as_text());
      return ne ? !m : m;
    }
    // Order comparisons take the operand as plain text, so the star in >a* is an ordinary
    // character.
    return v.is_text() && holds(op_, compare_text(v.as_text(), t->value));
  }
  if (const auto* c = std::get_if<operand::Cut>(&operand_)) {
    switch (op_) {
      case Op::Eq:
        return false;
      case Op::Ne:
        return true;
      case Op::Lt:
      case Op::Le:
        // The kept start sorts before the full text, so a value equal to it is still below the
        // operand and belongs to both Lt and Le, and to neither Gt nor Ge.
        return v.is_text() && compare_text(v.as_text(), c->value) <= 0;
      case Op::Gt:
      case Op::Ge:
        return v.is_text() && compare_text(v.as_text(), c->value) > 0;
    }
    return false;
  }
  // Nothing after the operator.
  switch (op_) {
    case Op::Eq:
      // Unlike the blank criterion, a bare = refuses an empty text, and a bare <> therefore
      // accepts it.
      return v.is_empty();
    case Op::Ne:
      return !v.is_empty();
    case Op::Lt:
    case Op::Le:
      return false;
    case Op::Gt:
    case Op::Ge:
      return v.is_text() && !v.as_text().empty();
  }
  return false;
}

}  // namespace quarn_functions::criteria
