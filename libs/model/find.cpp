#include "model/find.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace quarn_model::find {

namespace {

namespace unicode = quarn_core::unicode;

struct Tok {
  enum class Kind : unsigned char { Char, One, Run } kind;
  char32_t ch;
};

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(unicode::decode(s, i));
  return out;
}

std::vector<Tok> tokens(std::string_view pattern) {
  std::vector<Tok> out;
  const auto cps = code_points(pattern);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == U'~' && i + 1 < cps.size()) out.push_back({Tok::Kind::Char, cps[++i]});
    else if (c == U'*') out.push_back({Tok::Kind::Run, 0});
    else if (c == U'?') out.push_back({Tok::Kind::One, 0});
    else out.push_back({Tok::Kind::Char, c});
  }
  return out;
}

}  // namespace

bool wildcard(std::string_view text, std::string_view pattern) {
  const auto t = code_points(text);
  const auto p = tokens(pattern);
  // Greedy walk with one resume point at the last "*": each later "*"
  // supersedes the earlier one, so the walk never branches.
  std::size_t ti = 0, pi = 0;
  std::size_t star = p.size(), resume = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == Tok::Kind::Run) {
      star = pi++;
      resume = ti;
    } else if (pi < p.size() && (p[pi].kind == Tok::Kind::One || p[pi].ch == t[ti])) {
      ++pi;
      ++ti;
    } else if (star != p.size()) {
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == Tok::Kind::Run) ++pi;
  return pi == p.size();
}

bool matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_cell) {
  std::string lt, lp;
  if (!match_case) {
    lt = unicode::lower(text);
    lp = unicode::lower(pattern);
    text = lt;
    pattern = lp;
  }
  if (pattern.find_first_of("*?") == std::string_view::npos)
    return whole_cell ? text == pattern : text.find(pattern) != std::string_view::npos;
  if (whole_cell) return wildcard(text, pattern);
  std::string wrapped;
  wrapped.reserve(pattern.size() + 2);
  wrapped += '*';
  wrapped += pattern;
  wrapped += '*';
  return wildcard(text, wrapped);
}

}  // namespace quarn_model::find
