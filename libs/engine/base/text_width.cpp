#include "engine/base/text_width.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/unicode.h"
#include "pdf/line_break.h"

namespace quarn_engine::text_width {

namespace {

using quarn_pdf::font::Typeface;

constexpr std::size_t kMaxLines = 2000;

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

// Widths in thousandths of the font size, summed exactly.
std::uint64_t units(Typeface font, std::string_view s) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < s.size();) sum += quarn_pdf::font::char_width(font, quarn_core::unicode::decode(s, i));
  return sum;
}

float points(std::uint64_t u, float size) { return static_cast<float>(u) * size / 1000; }

// Cuts `line` while it is wider than the maximum: the longest prefix of at
// least one character (grapheme cluster) that fits, found by bisection,
// becomes a line.
void cut_long(std::string& line, Typeface font, float size, float max_width, std::vector<std::string>& lines) {
  // Byte offset of each character (a base with its marks), then the end.
  std::vector<std::size_t> starts = quarn_pdf::line_break::clusters(line);
  starts.push_back(line.size());
  std::vector<std::uint64_t> prefix{0};
  for (std::size_t k = 0; k + 1 < starts.size(); ++k)
    prefix.push_back(prefix.back() + units(font, std::string_view(line).substr(starts[k], starts[k + 1] - starts[k])));
  const std::size_t count = starts.size() - 1;
  std::size_t first = 0;  // the character the rest starts at
  while (count - first >= 2 && points(prefix[count] - prefix[first], size) > max_width && lines.size() <= kMaxLines) {
    std::size_t low = 1, high = count - first;
    while (low < high) {
      const std::size_t mid = low + (high - low + 1) / 2;
      if (points(prefix[first + mid] - prefix[first], size) <= max_width)
        low = mid;
      else
        high = mid - 1;
    }
    lines.push_back(line.substr(starts[first], starts[first + low] - starts[first]));
    first += low;
  }
  line.erase(0, starts[first]);
}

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

std::vector<std::string> wrap_lines(std::string_view text, Typeface font, float size, float max_width) {
  std::vector<std::string> lines;
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view paragraph = text.substr(start, end - start);
    // A paragraph's leading spaces never start a line of their own.
    while (!paragraph.empty() && paragraph.front() == ' ') paragraph.remove_prefix(1);
    // Filled greedily with the pieces between break opportunities; the
    // spaces a line ends in take no room.
    std::string current;
    std::uint64_t current_units = 0;  // of `current` without its trailing spaces
    std::uint64_t all_units = 0;      // with them
    for (const std::string_view piece : quarn_pdf::line_break::pieces(paragraph)) {
      const std::string_view word = trimmed(piece);
      const std::uint64_t word_units = units(font, word), piece_units = units(font, piece);
      if (current.empty() || points(all_units + word_units, size) <= max_width) {
        current += piece;
        current_units = all_units + word_units;
        all_units += piece_units;
      } else {
        lines.emplace_back(trimmed(current));
        current.assign(piece);
        current_units = word_units;
        all_units = piece_units;
      }
      if (points(current_units, size) > max_width) {
        cut_long(current, font, size, max_width, lines);
        all_units = units(font, current);
        current_units = units(font, trimmed(current));
      }
      if (lines.size() > kMaxLines) return lines;
    }
    lines.emplace_back(std::move(current));
    start = end + 1;
  }
  return lines;
}

}  // namespace quarn_engine::text_width
