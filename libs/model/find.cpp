/*
 * Matches text against find patterns. Matcher folds the pattern unless case counts and parses it
 * into wildcard tokens once; each text is then compared directly if the pattern has no star or
 * question mark, and walked against the tokens otherwise. The free functions build such an object
 * for a single call.
 */
#include "model/find.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace quarn_model::find {

namespace {

namespace unicode = quarn_core::unicode;

std::string folded(std::string_view s, bool match_case) { return match_case ? std::string(s) : unicode::lower(s); }

std::string wrapped(std::string_view pattern, bool whole_cell) {
  if (whole_cell) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size() + 2);
  out += '*';
  out += pattern;
  out += '*';
  return out;
}

}  // namespace

Wildcard::Wildcard(std::string_view pattern, FinalTilde final_tilde) {
  for (std::size_t i = 0; i < pattern.size();) {
    // decode() moves i past what it reads, so the loop has no step of its own; a~*b becomes the
    // plain characters a, *, b.
    const char32_t c = unicode::decode(pattern, i);
    if (c == U'~') {
      if (i < pattern.size()) toks_.push_back({Tok::Kind::Char, unicode::decode(pattern, i)});
      else if (final_tilde == FinalTilde::Literal) toks_.push_back({Tok::Kind::Char, c});
    } else if (c == U'*') {
      // "**" matches what "*" matches; one star keeps a run of them linear.
      if (toks_.empty() || toks_.back().kind != Tok::Kind::Run) toks_.push_back({Tok::Kind::Run, 0});
    } else if (c == U'?') {
      toks_.push_back({Tok::Kind::One, 0});
    } else {
      toks_.push_back({Tok::Kind::Char, c});
    }
  }
}

bool Wildcard::matches(std::string_view text) const {
  const auto& p = toks_;
  // Greedy walk with one resume point at the last "*": each later "*"
  // supersedes the earlier one, so the walk never branches. Text positions
  // are byte offsets of code points.
  std::size_t ti = 0, pi = 0;
  std::size_t star = p.size(), resume = 0;
  while (ti < text.size()) {
    if (pi < p.size() && p[pi].kind == Tok::Kind::Run) {
      star = pi++;
      resume = ti;
      continue;
    }
    std::size_t next = ti;
    const char32_t ch = unicode::decode(text, next);
    if (pi < p.size() && (p[pi].kind == Tok::Kind::One || (p[pi].kind == Tok::Kind::Char && p[pi].ch == ch))) {
      ++pi;
      ti = next;
    } else if (star != p.size()) {
      // Lets the last star swallow one more code point and retries: for a*bc on abbc, the first b
      // fits but the next is not c, so matching restarts at the second b and succeeds.
      pi = star + 1;
      (void)unicode::decode(text, resume);
      ti = resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == Tok::Kind::Run) ++pi;
  return pi == p.size();
}

// plain_ tests pattern_ and not the wrapped form, whose added stars would count as wildcards.
// pattern_ must stay declared before the members built from it.
Matcher::Matcher(std::string_view pattern, bool match_case, bool whole_cell, FinalTilde final_tilde)
    : pattern_(folded(pattern, match_case)),
      wildcard_(wrapped(pattern_, whole_cell), final_tilde),
      match_case_(match_case),
      whole_cell_(whole_cell),
      plain_(pattern_.find_first_of("*?") == std::string::npos) {}

bool Matcher::operator()(std::string_view text) const {
  // Declared at function scope because text is pointed at it and must stay valid until the match
  // ends.
  std::string lowered;
  if (!match_case_) {
    lowered = unicode::lower(text);
    text = lowered;
  }
  // An empty pattern occurs in every text, but as a whole cell it equals only an empty one.
  if (plain_) return whole_cell_ ? text == pattern_ : text.find(pattern_) != std::string_view::npos;
  return wildcard_.matches(text);
}

bool matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_cell) {
  return Matcher(pattern, match_case, whole_cell)(text);
}

bool wildcard(std::string_view text, std::string_view pattern) { return Wildcard(pattern).matches(text); }

}  // namespace quarn_model::find
