#include "engine/text_width.h"

#include <array>
#include <cstddef>

#include "core/unicode.h"

namespace quarn_engine::text_width {

namespace {

constexpr float char_factor(char32_t c) {
  switch (c) {
    case U' ': case U'(': case U')': case U'-': case U'I': case U'f': case U'r': case U't':
      return 0.38f;
    case U'!': case U'\'': case U',': case U'.': case U':': case U';': case U'i': case U'j': case U'l': case U'|':
      return 0.28f;
    case U'M': case U'W': case U'm': case U'w':
      return 0.85f;
    default:
      break;
  }
  if (c >= U'A' && c <= U'Z') return 0.65f;
  if (c >= U'0' && c <= U'9') return 0.56f;
  if (c < 0x80) return 0.52f;
  return 1.0f;
}

// char_factor of each ASCII character, looked up instead of switched on
// for every character of every measured text.
constexpr std::array<float, 0x80> kAsciiFactors = [] {
  std::array<float, 0x80> out{};
  for (char32_t c = 0; c < 0x80; ++c) out[c] = char_factor(c);
  return out;
}();

}  // namespace

float approx_text_width(std::string_view text, float size, bool bold) {
  float sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // most texts are ASCII: no decoding needed
      sum += kAsciiFactors[byte];
      ++i;
    } else {
      sum += char_factor(quarn_core::unicode::decode(text, i));
    }
  }
  return size * sum * (bold ? 1.07f : 1.0f) * 96.0f / 72.0f;
}

}  // namespace quarn_engine::text_width
