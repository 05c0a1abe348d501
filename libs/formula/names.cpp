/*
 * Folds names to a spelling without letter case, compares two names through it, and recognises the
 * two Spanish boolean words.
 */
#include "formula/names.h"

#include <cstdint>
#include <cstring>

#include "core/unicode.h"

namespace quarn_formula::names {

namespace uni = quarn_core::unicode;

std::string fold_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c = uni::decode(name, i);
    char32_t low[3];
    int n = uni::to_lower(c, low);
    for (int k = 0; k < n; ++k) {
      switch (low[k]) {
        case U'\u00DF':
          out += "ss";
          break;
        case U'\u017F':
          out += 's';
          break;
        case U'\u03C2':
          uni::append_utf8(out, U'\u03C3');
          break;
        default:
          uni::append_utf8(out, low[k]);
      }
    }
  }
  return out;
}

namespace {

// True when no byte of s has its high bit set, eight bytes at a time.
bool all_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t i = 0;
  // The bound i + 8 <= n keeps each copy inside the text, and memcpy allows a word to start at an
  // unaligned address. The last zero to seven bytes are left to the loop below.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  // Two ASCII names are settled here without allocating. One ASCII side is not enough, since
  // folding can change the length: "Straße" and "STRASSE" both fold to "strasse".
  if (all_ascii(a) && all_ascii(b)) return uni::eq_ignore_ascii_case(a, b);
  if (a == b) return true;
  return fold_name(a) == fold_name(b);
}

}  // namespace quarn_formula::names

namespace quarn_formula::input {

std::optional<bool> boolean_alias(std::string_view word) {
  if (word.size() == 9 && quarn_core::unicode::eq_ignore_ascii_case(word, "verdadero")) return true;
  if (word.size() == 5 && quarn_core::unicode::eq_ignore_ascii_case(word, "falso")) return false;
  return std::nullopt;
}

}  // namespace quarn_formula::input
