#pragma once
// Reading the HTML flavour a spreadsheet or web page puts on a system
// clipboard beside its tab-separated text. This is not an HTML parser: a
// single tolerant pass finds the first table and reads, per cell, the number
// the source recorded (x:num or sdval), the visible text and the row and
// column spans, into a grid that lines up with the pasted text's fields.
// It reads outside input, so it is bounded by the pasted block and fixed
// limits, never follows a link and never runs anything.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_engine::clip_html {

// A longer HTML text is not read at all.
inline constexpr std::size_t kMaxHtmlBytes = 16'777'216;
// Grid positions read at most.
inline constexpr std::uint64_t kMaxCells = 1'000'000;

// One grid position; a position covered by another cell's span has no
// number and an empty text.
struct HtmlCell {
  std::optional<double> number;  // only a finite number the source recorded
  std::string text;              // entities decoded, white space collapsed
  friend bool operator==(const HtmlCell&, const HtmlCell&) = default;
};

// The cells of the first table, for a pasted text of `rows` by `cols`
// fields: no row wider than `cols`, no more than `rows` rows. Never fails.
std::vector<std::vector<HtmlCell>> table_cells(std::string_view html, std::uint64_t rows, std::uint64_t cols);

// The value of the first attribute named `name` (ASCII case ignored) in a
// tag's attribute text; none when it is missing or has no "=".
std::optional<std::string> attr(std::string_view attributes, std::string_view name);
// A span attribute: an unsigned decimal count (optional "+"), at most `max`;
// missing, malformed, zero or overflowing values give 1.
std::uint32_t span(std::string_view attributes, std::string_view name, std::uint32_t max);
// U+00A0 as a space, white-space runs as one space, both ends trimmed.
std::string normalized(std::string_view text);
// The number format under which `number` shows as `text` did (a literal
// prefix and suffix around 0 or #,##0 with decimals), or none when no such
// code reproduces the text.
std::optional<std::string> format_for(std::string_view text, double number);

}  // namespace quarn_engine::clip_html
