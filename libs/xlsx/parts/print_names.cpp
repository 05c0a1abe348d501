/*
 * Parses the reference text of print areas and print titles into zero-based spans and ranges.
 * areas_of splits the list at its commas, bare_reference strips sheet name and "$" from each
 * piece, and the three parsers differ in how they treat a bad piece: parse_print_areas gives up,
 * while parse_print_titles skips it.
 */
#include "xlsx/parts/print_names.h"

#include <charconv>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace quarn_xlsx::read {

namespace uc = quarn_core::unicode;
using quarn_core::RangeRef;

namespace {

// The text after the last "!", with every "$" removed.
std::string bare_reference(std::string_view text) {
  text = uc::trim(text);
  // Sheet1!$A$1:$B$2 becomes A1:B2; the sheet name is dropped, not compared with anything.
  text = quarn_core::addr::split_sheet(text).rest;
  std::string out;
  for (char c : text)
    if (c != '$') out.push_back(c);
  return out;
}

// Digits only, one optional leading "+", within 32 bits.
std::optional<std::uint32_t> line_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s)
    if (!uc::is_ascii_digit(c)) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches numbers past 32 bits, such as 4294967296.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One to three letters as a zero-based column index.
std::optional<std::uint32_t> column_letters(std::string_view s) {
  // Three letters give at most 18277 (ZZZ), so the sum can't overflow; the caller checks the
  // sheet's limit.
  if (s.empty() || s.size() > 3) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (u < 'A' || u > 'Z') return std::nullopt;
    // Letters count from 1, so that "AA" differs from "A": AA is 1 * 26 + 1 = 27, returned as 26.
    v = v * 26 + static_cast<std::uint32_t>(u - 'A' + 1);
  }
  return v - 1;
}

// The areas of a reference list: the text split at the commas outside
// quoted sheet names, one pair of parentheses around it (a union) left out.
std::vector<std::string_view> areas_of(std::string_view text) {
  text = uc::trim(text);
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;  // a doubled quote inside a name toggles twice
    if (text[i] == ',' && !quoted) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Runs for empty text too, so the list has at least one entry and parse_print_area may call
  // front().
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::optional<RangeRef> parse_print_area(std::string_view text) {
  return RangeRef::parse(bare_reference(areas_of(text).front()));
}

std::optional<std::vector<RangeRef>> parse_print_areas(std::string_view text) {
  std::vector<RangeRef> out;
  for (const std::string_view area : areas_of(text)) {
    const auto r = RangeRef::parse(bare_reference(area));
    // One unreadable area refuses the whole list, so no partial print area is returned.
    if (!r) return std::nullopt;
    out.push_back(*r);
  }
  return out;
}

std::pair<LineSpan, LineSpan> parse_print_titles(std::string_view text) {
  // For Sheet1!$A:$B,Sheet1!$1:$3 the rows become 0 to 2 and the columns 0 to 1. A later valid
  // piece of the same kind replaces the earlier one.
  LineSpan rows, cols;
  for (const std::string_view piece : areas_of(text)) {
    const std::string area = bare_reference(piece);
    const std::size_t colon = area.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view left = std::string_view(area).substr(0, colon);
    const std::string_view right = std::string_view(area).substr(colon + 1);
    auto l = line_number(left);
    auto r = line_number(right);
    if (l && r) {
      // Checked before subtracting, since row 0 would wrap around; reversed or too large spans are
      // ignored.
      if (*l >= 1 && *l <= *r && *r <= quarn_core::addr::kMaxRows) rows = std::pair{*l - 1, *r - 1};
      continue;
    }
    auto lc = column_letters(left);
    auto rc = column_letters(right);
    if (lc && rc && *lc <= quarn_core::addr::kMaxCols - 1 && *rc <= quarn_core::addr::kMaxCols - 1 && *lc <= *rc)
      cols = std::pair{*lc, *rc};
  }
  return {rows, cols};
}

}  // namespace quarn_xlsx::read
