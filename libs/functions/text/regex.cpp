/*
 * Compiles a pattern with RE2 for each call and tests, extracts or replaces what it matches.
 * Arguments are read one at a time and the first error ends the call; only then is the pattern
 * rewritten, compiled and run. A plain test needs one search, while the other two paths take a
 * single match from match_at or walk the text with for_each_match. Match groups are views into the
 * subject text, so that text must outlive them. A replacement text is parsed once into pieces,
 * which are then expanded against the groups of a match.
 */
#include "functions/text/regex.h"

#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/unicode.h"
#include "functions/text/text.h"
#include "functions/util.h"

namespace quarn_functions::text::regex {

namespace {

using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using Text = std::expected<std::string, CellError>;
namespace unicode = quarn_core::unicode;

// Patterns this long (bytes) are refused before compiling.
constexpr std::size_t kMaxPatternBytes = 32'768;
// Groups nested deeper than this are refused.
constexpr int kMaxNesting = 100;
// RE2 has one memory budget for the compiled program and its lazy-DFA
// caches; it gets the sum of a 4 MiB program and a 4 MiB cache.
constexpr int64_t kMaxMemory = int64_t{8} << 20;
// REGEXEXTRACT's all-matches mode stops after this many.
constexpr std::size_t kMaxMatches = 1'000'000;

// The Unicode forms of the Perl classes (RE2's own are ASCII only), for use
// inside a bracketed class.
std::string_view class_body(char c) {
  // The caller passes the lower-cased letter, so \D is looked up as d and negated there. An empty
  // result means the escape is not a Perl class. U+0085 is listed by hand because it is a control
  // character and so lies outside \p{Z}.
  switch (c) {
    case 'd':
      return "\\p{Nd}";
    case 'w':
      return "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}";
    case 's':
      return "\\t\\n\\v\\f\\r\\x{85}\\p{Z}";
    default:
      return {};
  }
}

// The pattern in RE2's dialect: Perl classes made Unicode-aware, "(?<name>"
// spelled "(?P<name>"; none when groups nest deeper than the limit.
std::optional<std::string> to_re2(std::string_view p) {
  // One pass that tracks whether it is inside a bracketed class and how deep the groups nest. For
  // example, "\d+(?<y>a)" becomes "[\p{Nd}]+(?P<y>a)".
  std::string out;
  out.reserve(p.size() + 16);
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    // An escape is consumed as a pair, so an escaped bracket or parenthesis changes neither
    // in_class nor depth. A lone backslash at the end falls through and is copied, and RE2 then
    // rejects the pattern.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[++i];
      const char lower = unicode::ascii_lower(e);
      const std::string_view body = class_body(lower);
      if (body.empty()) {
        out += c;
        out += e;
      } else if (e == lower) {
        // Inside a class the brackets are already open, so "[\d_]" turns into "[\p{Nd}_]";
        // outside, the body needs brackets of its own.
        if (in_class) {
          out += body;
        } else {
          out += '[';
          out += body;
          out += ']';
        }
      } else if (!in_class) {
        out += "[^";
        out += body;
        out += ']';
      } else {
        out += c;  // a negated class inside a class stays as RE2 reads it
        out += e;
      }
      continue;
    }
    if (in_class) {
      // A named class such as [:alpha:] is copied whole, because its closing bracket would
      // otherwise end the outer class too early.
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        const std::size_t close = p.find(":]", i + 2);
        if (close != std::string_view::npos) {
          out += p.substr(i, close + 2 - i);
          i = close + 1;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A "]" first in the class (after an optional "^") is literal.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (c == '(') {
      // Each unescaped "(" outside a class counts, capturing or not: 100 levels pass and the next
      // one is refused.
      if (++depth > kMaxNesting) return std::nullopt;
      // Lookbehinds, "(?<=" and "(?<!", are not named groups. They go through unchanged and RE2,
      // which has no lookbehind, fails to compile them.
      if (p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
        out += "(?P<";
        // Leaves i on the "<", so the loop's own step lands on the first character of the name.
        i += 2;
        continue;
      }
    } else if (c == ')' && depth > 0) {
      --depth;
    }
    out += c;
  }
  return out;
}

// The result is owned through a pointer because an RE2 object cannot be copied or moved. A refused
// or invalid pattern gives #VALUE!.
std::expected<std::unique_ptr<RE2>, CellError> build_regex(std::string_view pattern, bool case_insensitive) {
  // The bound applies to the pattern as given, before to_re2 lengthens it; 32,767 bytes is the
  // longest accepted.
  if (pattern.size() >= kMaxPatternBytes) return Err(CellError::Value);
  const std::optional<std::string> p = to_re2(pattern);
  if (!p) return Err(CellError::Value);
  RE2::Options opts;
  // A bad pattern is ordinary user input and is reported as a cell error, so RE2 must not log it
  // as well.
  opts.set_log_errors(false);
  opts.set_case_sensitive(!case_insensitive);
  opts.set_max_mem(kMaxMemory);
  auto re = std::make_unique<RE2>(*p, opts);
  // Also fails when the compiled program does not fit the memory budget, not just on bad syntax.
  if (!re->ok()) return Err(CellError::Value);
  return re;
}

// The case flag at position i: 0 (case-sensitive) when absent.
std::expected<bool, CellError> case_flag(Args args, std::size_t i) {
  // A flag that is present must be 0 or 1; flag_arg turns other numbers into #VALUE!.
  if (i >= args.size()) return false;
  return flag_arg(args, i);
}

using Groups = std::vector<re2::StringPiece>;

// The first match at or after byte `from` with its groups (group 0 whole).
bool match_at(const RE2& re, std::string_view text, std::size_t from, Groups& groups) {
  // One slot more than the capturing groups, so "(a)(b)" needs three. The list is reset on each
  // call, which drops the views of the previous match.
  groups.assign(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1, re2::StringPiece());
  // The search starts at `from` but RE2 is given the whole text, so "^" and "\b" still take
  // account of what stands before that point.
  return re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()));
}

// The piece must point into `text`. Group 0 of a successful match does; a group that took no part
// has a null pointer and must not be passed.
std::size_t offset_in(std::string_view text, const re2::StringPiece& p) {
  return static_cast<std::size_t>(p.data() - text.data());
}

// Visits the successive non-overlapping matches, left to right; an empty
// match where the previous one ended is skipped. The visitor answers
// whether to go on.
template <class Visit>
void for_each_match(const RE2& re, std::string_view text, Visit visit) {
  // With "a*" on "baac" the visitor sees an empty match at 0, "aa" at 1 and an empty match at 4;
  // the empty one at 3 is skipped because "aa" ended there. The visitor must copy what it keeps,
  // since g is refilled for the next match.
  Groups g;
  std::size_t pos = 0;
  // Unset until a match was visited, so an empty match at position 0 is not mistaken for a repeat.
  std::optional<std::size_t> last_end;
  while (pos <= text.size() && match_at(re, text, pos, g)) {
    const std::size_t start = offset_in(text, g[0]);
    const std::size_t end = start + g[0].size();
    if (start == end && last_end && start == *last_end) {
      if (pos >= text.size()) break;
      // Moves on by a whole character, so the next search cannot begin in the middle of a UTF-8
      // sequence.
      std::size_t next = pos;
      unicode::decode(text, next);
      pos = next;
      continue;
    }
    if (!visit(g)) return;
    last_end = end;
    // After an empty match pos stays put; the next round finds the same match again and the skip
    // above moves past it.
    pos = end;
  }
}

// A null pointer marks a group that took no part in the match; it reads as empty text.
std::string piece_text(const re2::StringPiece& p) { return p.data() ? std::string(p.data(), p.size()) : std::string(); }

Value h_test(Args args) {
  const Text t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  const Text pattern = util::text(args, 1);
  if (!pattern) return util::finish(pattern.error());
  const std::expected<bool, CellError> ci = case_flag(args, 2);
  if (!ci) return util::finish(ci.error());
  const auto re = build_regex(*pattern, *ci);
  if (!re) return util::finish(re.error());
  return Value::boolean(RE2::PartialMatch(*t, **re));
}

// Mode 0 gives the first match, 1 gives every match as a column and 2 gives the groups of the
// first match as a row. For "(\d+)-(\w+)" on "12-ab", mode 0 returns "12-ab" and mode 2 returns
// "12" and "ab".
Outcome extract(Args args) {
  const Text t = util::text(args, 0);
  if (!t) return Err(t.error());
  int64_t mode = 0;
  if (args.size() > 2) {
    const std::expected<int64_t, CellError> m = util::integer(args, 2);
    if (!m) return Err(m.error());
    mode = *m;
  }
  const Text pattern = util::text(args, 1);
  if (!pattern) return Err(pattern.error());
  const std::expected<bool, CellError> ci = case_flag(args, 3);
  if (!ci) return Err(ci.error());
  const auto re = build_regex(*pattern, *ci);
  if (!re) return Err(re.error());
  const RE2& r = **re;
  if (mode == 1) {
    std::vector<Value> all;
    for_each_match(r, *t, [&](const Groups& g) {
      all.push_back(Value::text(piece_text(g[0])));
      return all.size() < kMaxMatches;
    });
    if (all.empty()) return Err(CellError::NA);
    // The count is taken first because the order in which arguments are evaluated is not fixed,
    // and the move empties the vector.
    const std::size_t n = all.size();
    return util::array_val(n, 1, std::move(all));
  }
  if (mode != 0 && mode != 2) return Err(CellError::Value);
  Groups g;
  if (!match_at(r, *t, 0, g)) return Err(CellError::NA);
  // Mode 2 falls back to the whole match when the pattern has no groups.
  if (mode == 0 || g.size() == 1) return Value::text(piece_text(g[0]));
  std::vector<Value> row;
  row.reserve(g.size() - 1);
  // Groups without a match still fill a cell, so column k always holds group k.
  for (std::size_t i = 1; i < g.size(); ++i) row.push_back(Value::text(piece_text(g[i])));
  const std::size_t n = row.size();
  return util::array_val(1, n, std::move(row));
}

// --- Replacement texts ----------------------------------------------------------------

struct GroupName {
  // Wrapped in a struct so the variant can tell a group name from literal text, both being
  // strings.
  std::string name;
};
// One piece of a parsed replacement: literal text, a group number or a name.
using Piece = std::variant<std::string, std::size_t, GroupName>;

// "$" and digits become "${digits}", so "$1a" means group 1 then "a".
std::string normalise(std::string_view r) {
  // Without the braces parse_replacement would read "$1a" as a group named "1a"; here it becomes
  // "${1}a".
  std::string out;
  out.reserve(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '$' && i + 1 < r.size() && unicode::is_ascii_digit(r[i + 1])) {
      std::size_t j = i + 1;
      while (j < r.size() && unicode::is_ascii_digit(r[j])) ++j;
      out += "${";
      out += r.substr(i + 1, j - i - 1);
      out += '}';
      i = j - 1;
    } else {
      out += r[i];
    }
  }
  return out;
}

// Takes the reference as a number only when it is digits to the end, after an optional "+", which
// from_chars does not accept itself. "12" is group 12, while "1a" or a number too large for the
// type is kept as a name.
Piece reference(std::string_view ref) {
  std::string_view digits = ref;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::size_t n = 0;
  if (!digits.empty()) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) return n;
  }
  return GroupName{std::string(ref)};
}

bool name_char(char c) { return unicode::is_ascii_alnum(c) || c == '_'; }

// Literal characters gather in lit until a reference flushes them, so "a$$b${x}" gives the literal
// "a$b" and the name x. A "$" that starts no reference stays literal.
std::vector<Piece> parse_replacement(std::string_view r) {
  std::vector<Piece> out;
  std::string lit;
  auto flush = [&] {
    if (!lit.empty()) out.emplace_back(std::move(lit));
    lit.clear();
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != '$' || i + 1 >= r.size()) {
      lit += r[i];
      continue;
    }
    const char next = r[i + 1];
    if (next == '$') {
      lit += '$';
      ++i;
      continue;
    }
    if (next == '{') {
      const std::size_t close = r.find('}', i + 2);
      // Without a closing brace the "$" is literal, and the following rounds copy the "{" and what
      // comes after it.
      if (close == std::string_view::npos) {
        lit += '$';
        continue;
      }
      flush();
      out.push_back(reference(r.substr(i + 2, close - i - 2)));
      i = close;
      continue;
    }
    std::size_t j = i + 1;
    while (j < r.size() && name_char(r[j])) ++j;
    if (j == i + 1) {
      lit += '$';
      continue;
    }
    flush();
    out.push_back(reference(r.substr(i + 1, j - i - 1)));
    i = j - 1;
  }
  flush();
  return out;
}

// Appends the expansion of the pieces for one match; false once the output
// would pass the byte bound.
bool expand_capped(const RE2& re, const Groups& g, const std::vector<Piece>& pieces, std::string& out) {
  // On false, out may hold part of an expansion, so the caller has to discard it.
  for (const Piece& p : pieces) {
    std::string_view add;
    if (const auto* lit = std::get_if<std::string>(&p)) {
      add = *lit;
    } else {
      // g.size() stands for no such group: an unknown name, a number out of range and a group
      // without a match all add nothing.
      std::size_t k = g.size();
      if (const auto* n = std::get_if<std::size_t>(&p)) {
        k = *n;
      } else {
        const auto& names = re.NamedCapturingGroups();
        const auto it = names.find(std::get<GroupName>(p).name);
        if (it != names.end()) k = static_cast<std::size_t>(it->second);
      }
      if (k < g.size() && g[k].data()) add = std::string_view(g[k].data(), g[k].size());
    }
    if (out.size() + add.size() > kMaxJoinBytes) return false;
    out += add;
  }
  return true;
}

bool append_capped(std::string& out, std::string_view s) {
  if (out.size() + s.size() > kMaxJoinBytes) return false;
  out += s;
  return true;
}

// Occurrence 0 replaces all matches, n the nth from the start and -n the nth from the end.
// Replacing "\d" in "a1b2" by "<$0>" gives "a<1>b<2>", or "a1b<2>" with occurrence -1.
Outcome replace(Args args) {
  const Text t = util::text(args, 0);
  if (!t) return Err(t.error());
  const Text repl = util::text(args, 2);
  if (!repl) return Err(repl.error());
  int64_t occurrence = 0;
  if (args.size() > 3) {
    const std::expected<int64_t, CellError> o = util::integer(args, 3);
    if (!o) return Err(o.error());
    occurrence = *o;
  }
  const Text pattern = util::text(args, 1);
  if (!pattern) return Err(pattern.error());
  const std::expected<bool, CellError> ci = case_flag(args, 4);
  if (!ci) return Err(ci.error());
  const std::vector<Piece> pieces = parse_replacement(normalise(*repl));
  const auto re = build_regex(*pattern, *ci);
  if (!re) return Err(re.error());
  const RE2& r = **re;
  const std::string_view text = *t;
  std::string out;
  if (occurrence == 0) {
    // prev is the end of the last match handled: the text from there to the next match is copied,
    // then the expansion is added. Without a match it stays 0 and the whole text comes back.
    std::size_t prev = 0;
    bool fits = true;
    for_each_match(r, text, [&](const Groups& g) {
      const std::size_t start = offset_in(text, g[0]);
      fits = append_capped(out, text.substr(prev, start - prev)) && expand_capped(r, g, pieces, out);
      prev = start + g[0].size();
      return fits;
    });
    if (!fits || !append_capped(out, text.substr(prev))) return Err(CellError::Value);
    return check_len(std::move(out));
  }
  // Matches are kept as byte spans; the chosen one is matched again for its
  // groups.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for_each_match(r, text, [&](const Groups& g) {
    const std::size_t start = offset_in(text, g[0]);
    spans.emplace_back(start, start + g[0].size());
    return true;
  });
  // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64_t, which
  // has no positive counterpart.
  const uint64_t want = occurrence < 0 ? 0 - static_cast<uint64_t>(occurrence) : static_cast<uint64_t>(occurrence);
  if (want > spans.size()) return check_len(std::string(text));
  // The check above keeps want within the list. With three spans, 2 picks index 1 and -1 picks
  // index 2.
  const auto [start, end] = occurrence > 0 ? spans[want - 1] : spans[spans.size() - want];
  Groups g(static_cast<std::size_t>(r.NumberOfCapturingGroups()) + 1);
  // Anchored at the known start, with the whole text still as context, the search yields the same
  // match, this time with its groups.
  r.Match(re2::StringPiece(text.data(), text.size()), start, text.size(), RE2::ANCHOR_START, g.data(),
          static_cast<int>(g.size()));
  if (!append_capped(out, text.substr(0, start)) || !expand_capped(r, g, pieces, out) ||
      !append_capped(out, text.substr(end)))
    return Err(CellError::Value);
  return check_len(std::move(out));
}

}  // namespace

Value h_regextest(Args args, CallContext&) { return h_test(args); }
Value h_regexextract(Args args, CallContext&) { return util::finish(extract(args)); }
Value h_regexreplace(Args args, CallContext&) { return util::finish(replace(args)); }

}  // namespace quarn_functions::text::regex
