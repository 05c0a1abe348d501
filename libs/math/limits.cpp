/*
 * Decides whether an equation source may be interpreted and makes error positions usable.
 * check_caps is a plain byte scan that needs no parser; check runs it first and parses only a
 * source that passed. An error's span counts bytes, which char_pos turns into a character
 * position.
 */
#include "math/limits.h"

#include <fmt/format.h>

#include "core/unicode.h"
#include "math/tex.h"

namespace quarn_math {

namespace uc = quarn_core::unicode;

// Counts the characters that begin before the span: in "é+x" a span starting at byte 2 passes one
// two-byte character and gives 2.
std::optional<std::size_t> MathError::char_pos(std::string_view source) const {
  if (!span) return std::nullopt;
  if (source.empty()) return 1;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < source.size() && i < span->first;) {
    uc::decode(source, i);
    ++chars;
  }
  return chars + 1;
}

const MathError& source_too_long() {
  static const MathError e{std::nullopt, fmt::format("An equation can be at most {} bytes long.", kMaxSource)};
  return e;
}

std::optional<MathError> check_caps(std::string_view s) {
  if (s.size() > kMaxSource) return source_too_long();
  std::size_t depth = 0;
  const auto deeper = [&](std::size_t at) -> std::optional<MathError> {
    if (++depth <= kMaxNesting) return std::nullopt;
    return MathError{std::pair{at, at + 1}, fmt::format("Equations can nest at most {} levels deep.", kMaxNesting)};
  };
  // Braces, \left and \begin share one counter, and any closer lowers it without a check that it
  // matches. Escaped characters and comments are skipped, so \{ and a brace after % do not count.
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\\') {
      std::size_t j = i + 1;
      while (j < s.size() && uc::is_ascii_alpha(s[j])) ++j;
      if (j == i + 1) {
        if (j >= s.size()) break;
        std::size_t k = j;
        uc::decode(s, k);
        i = k;
        continue;
      }
      const std::string_view name = s.substr(i + 1, j - i - 1);
      if (name == "begin" || name == "left") {
        if (auto e = deeper(i)) return e;
      } else if ((name == "end" || name == "right") && depth > 0) {
        --depth;
      }
      i = j;
      continue;
    }
    if (c == '{') {
      if (auto e = deeper(i)) return e;
    } else if (c == '}') {
      if (depth > 0) --depth;
    } else if (c == '%') {
      const auto nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

// Ends past the source are clipped, and an end before the start collapses to it: 5 to 3 in ten
// ASCII bytes becomes the empty span at 5.
std::optional<std::pair<std::size_t, std::size_t>> normalise_span(std::string_view s, std::size_t start,
                                                                  std::size_t end) {
  const std::size_t n = s.size();
  std::size_t a = std::min(start, n), b = std::min(end, n);
  const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; };
  if (a != 0 && start < n && continuation(a)) return std::nullopt;
  if (b == 0) {
    b = a;
  } else if (end < n) {
    if (continuation(b)) return std::nullopt;
    b = std::max(b, a);
  }
  return std::pair{a, b};
}

std::optional<MathError> check(std::string_view source) {
  if (auto e = check_caps(source)) return e;
  auto parsed = guarded([&]() -> std::expected<std::vector<tex::Node>, MathError> { return tex::parse(source); });
  if (!parsed) return parsed.error();
  return std::nullopt;
}

}  // namespace quarn_math
