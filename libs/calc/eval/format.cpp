/*
 * Turns number formats into short format codes and R1C1 reference text into A1 text. A reference
 * is split at its sheet prefix and then at a colon; each cell is split at its C, and each half is
 * read as an offset or a fixed position. Results keep two kinds of failure apart: an empty
 * optional means the text is not R1C1 at all, while #REF! means it is well formed but points off
 * the grid.
 */
#include "calc/eval/format.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"

namespace quarn_calc::eval::format {

using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::ascii_upper;
using quarn_core::unicode::is_ascii_digit;

uint32_t decimals(std::string_view f) {
  auto dot = f.find('.');
  if (dot == std::string_view::npos) return 0;
  uint32_t n = 0;
  // Counting stops at the first character other than 0, so "0.00" gives 2 and "0.0#" gives 1.
  for (std::size_t i = dot + 1; i < f.size() && f[i] == '0'; ++i) ++n;
  return n;
}

std::string cell_format_code(std::string_view number_format) {
  std::string f = ascii_lower(number_format);
  auto has = [&](char c) { return f.find(c) != std::string::npos; };
  uint32_t d = decimals(f);
  // The order of the tests decides formats that match several: "$#,##0.00" contains a comma but
  // gives "C2", and "d/m/yy h:mm" contains an hour but gives "D1".
  if (f == "general") return "G";
  if (has('%')) return fmt::format("P{}", d);
  if (has('e') && has('0')) return fmt::format("S{}", d);
  if (has('$')) return fmt::format("C{}", d);
  if (has('y') || has('d')) return "D1";
  if (has('h')) return "D9";
  if (has(',')) return fmt::format(",{}", d);
  return fmt::format("F{}", d);
}

namespace {

struct Part {
  int64_t index = 0;  // zero-based, possibly off the grid
  bool abs = false;
};

// One row or column part; none when it is not R1C1 syntax.
std::optional<Part> read_part(std::string_view s, uint32_t current) {
  // An empty part, as in "RC", means the current row or column, the same as an offset of 0.
  if (s.empty()) return Part{current, false};
  if (s.front() == '[') {
    if (s.size() < 3 || s.back() != ']') return std::nullopt;
    std::string_view in = s.substr(1, s.size() - 2);
    if (!in.empty() && in.front() == '+') in.remove_prefix(1);
    bool neg = false;
    // Looking at s[1] refuses a minus after a removed plus: for "[+-3]" the minus stays in place
    // and fails the digit test below.
    if (!in.empty() && in.front() == '-' && s[1] == '-') {
      neg = true;
      in.remove_prefix(1);
    }
    if (in.empty()) return std::nullopt;
    for (char c : in)
      if (!is_ascii_digit(c)) return std::nullopt;
    int64_t n = 0;
    auto [p, ec] = std::from_chars(in.data(), in.data() + in.size(), n);
    if (ec != std::errc() || p != in.data() + in.size()) return std::nullopt;
    n = neg ? -n : n;
    // Offsets far beyond the grid stay far beyond it without overflowing.
    constexpr int64_t kFar = int64_t{1} << 40;
    if (n > kFar) n = kFar;
    if (n < -kFar) n = -kFar;
    return Part{int64_t{current} + n, false};
  }
  std::string_view d = s;
  if (d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  for (char c : d)
    if (!is_ascii_digit(c)) return std::nullopt;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), n);
  if (ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
  // Widening before the subtraction turns a written 0 into index -1, which one_cell reports as
  // #REF!, instead of wrapping to a large positive number.
  return Part{int64_t{n} - 1, true};
}

// One cell: none when not R1C1, #REF! when off the grid.
std::expected<std::optional<std::string>, CellError> one_cell(std::string_view text, uint32_t row, uint32_t col) {
  // With row 4 and col 2 (zero-based), "r[1]c[-1]" gives indexes 5 and 1 and so "B6", while "R5C3"
  // gives "$C$5" wherever the formula stands.
  std::string t = ascii_upper(text);
  if (t.empty() || t[0] != 'R') return std::optional<std::string>{};
  auto cpos = t.find('C', 1);
  if (cpos == std::string::npos) return std::optional<std::string>{};
  auto rp = read_part(std::string_view(t).substr(1, cpos - 1), row);
  auto cp = read_part(std::string_view(t).substr(cpos + 1), col);
  if (!rp || !cp) return std::optional<std::string>{};
  if (rp->index < 0 || rp->index > quarn_core::addr::kLastRow || cp->index < 0 ||
      cp->index > quarn_core::addr::kLastCol)
    return std::unexpected(CellError::Ref);
  std::string out;
  if (cp->abs) out += '$';
  out += quarn_core::addr::col_to_letters(static_cast<uint32_t>(cp->index));
  if (rp->abs) out += '$';
  out += fmt::format("{}", rp->index + 1);
  return std::optional<std::string>{std::move(out)};
}

}  // namespace

std::expected<std::optional<std::string>, CellError> r1c1_to_a1(std::string_view text, uint32_t row, uint32_t col) {
  std::string prefix;
  std::string_view rest = text;
  // The sheet prefix is cut off with its "!" and put back unchanged, so a colon or letter inside
  // it cannot be taken for part of the reference.
  if (auto bang = quarn_core::addr::sheet_bang(text); bang != std::string_view::npos) {
    prefix = std::string(text.substr(0, bang + 1));
    rest = text.substr(bang + 1);
  }
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    auto a = one_cell(rest.substr(0, colon), row, col);
    auto b = one_cell(rest.substr(colon + 1), row, col);
    // Both halves are checked for syntax before either error is returned, so "R0C1:abc" is
    // reported as not R1C1 rather than as #REF!.
    if (a && !*a) return std::optional<std::string>{};
    if (b && !*b) return std::optional<std::string>{};
    QUARN_TRY(a);
    QUARN_TRY(b);
    return std::optional<std::string>{prefix + **a + ":" + **b};
  }
  auto a = one_cell(rest, row, col);
  if (!a) return a;
  if (!*a) return a;
  return std::optional<std::string>{prefix + **a};
}

}  // namespace quarn_calc::eval::format
