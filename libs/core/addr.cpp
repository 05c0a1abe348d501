/*
 * Converts between zero-based cell and range coordinates and their A1 text, and reads and writes
 * the sheet names in front of them. Cell text goes through parse_a1_prefix, which stops after the
 * first cell and hands back the rest; whole_cell accepts it when nothing is left, and
 * RangeRef::parse builds on that before it tries whole columns and rows. Text that does not parse
 * gives nullopt, with no partial result. quote_sheet and unquote_sheet mirror each other, and
 * split_sheet uses the latter.
 */
#include "core/addr.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/debug.h"
#include "core/unicode.h"

namespace quarn_core::addr {
namespace {

using unicode::is_ascii_alpha;
using unicode::is_ascii_digit;

// Bijective base-26 value of 1 to 3 letters, any case: "A" = 1, "XFD" = 16384.
uint32_t letters_value(std::string_view letters) {
  // For "XFD" n goes 24, 630, 16384. The callers check beforehand that there are one to three
  // letters, which keeps n small and the subtraction of 'A' valid.
  uint32_t n = 0;
  for (char ch : letters) n = n * 26 + static_cast<uint32_t>(unicode::ascii_upper(ch) - 'A' + 1);
  return n;
}

// Length of the run that starts at from; 0 when the first character fails or the text ends there.
std::size_t run_of(std::string_view s, std::size_t from, bool (*pred)(char)) {
  std::size_t i = from;
  while (i < s.size() && pred(s[i])) ++i;
  return i - from;
}

bool alpha(char c) { return is_ascii_alpha(c); }
bool digit(char c) { return is_ascii_digit(c); }

// An optional "$" and a column of 1 to 3 letters, nothing else: the zero-based
// column.
std::optional<uint32_t> whole_col_side(std::string_view s) {
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  if (s.empty() || s.size() > 3 || run_of(s, 0, alpha) != s.size()) return std::nullopt;
  uint32_t n = letters_value(s);
  if (n < 1 || n > kMaxCols) return std::nullopt;
  return n - 1;
}

// An optional "$" and one or more digits (an unsigned 32-bit number), nothing
// else: the zero-based row.
std::optional<uint32_t> whole_row_side(std::string_view s) {
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  if (s.empty() || run_of(s, 0, digit) != s.size()) return std::nullopt;
  uint64_t n = 0;
  for (char ch : s) {
    n = n * 10 + static_cast<uint64_t>(ch - '0');
    // Checking inside the loop stops a long digit string before the 64-bit sum can wrap round to a
    // small, valid-looking row.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  if (n < 1 || n > kMaxRows) return std::nullopt;
  return static_cast<uint32_t>(n - 1);
}

// A cell with nothing after it; the "$" marks are accepted but not kept, as CellRef has no place
// for them.
std::optional<CellRef> whole_cell(std::string_view s) {
  auto p = parse_a1_prefix(s);
  if (!p || !p->rest.empty()) return std::nullopt;
  return CellRef{p->row, p->col};
}

// Adds a signed delta to a coordinate; nullopt when the sum overflows.
std::optional<int64_t> add(uint32_t v, int64_t d) {
  int64_t out;
  if (__builtin_add_overflow(static_cast<int64_t>(v), d, &out)) return std::nullopt;
  return out;
}

uint32_t clamp_to(int64_t v, uint32_t last) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(last)) return last;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::string CellRef::a1() const {
  // Widened before adding 1, so that the largest 32-bit row does not wrap to 0.
  return col_to_letters(col) + fmt::format("{}", uint64_t{row} + 1);
}

std::optional<CellRef> CellRef::parse(std::string_view s) { return whole_cell(s); }

// Gives nullopt as soon as one coordinate leaves the grid; offset_clamped stops at the edge
// instead.
std::optional<CellRef> CellRef::offset(int64_t drow, int64_t dcol) const {
  auto r = add(row, drow);
  auto c = add(col, dcol);
  if (!r || !c || *r < 0 || *r > kLastRow || *c < 0 || *c > kLastCol) return std::nullopt;
  return CellRef{static_cast<uint32_t>(*r), static_cast<uint32_t>(*c)};
}

CellRef CellRef::offset_clamped(int64_t drow, int64_t dcol) const {
  // A coordinate is never negative, so a sum can only overflow upwards.
  int64_t r = add(row, drow).value_or(std::numeric_limits<int64_t>::max());
  int64_t c = add(col, dcol).value_or(std::numeric_limits<int64_t>::max());
  return CellRef{clamp_to(r, kLastRow), clamp_to(c, kLastCol)};
}

// Sorts rows and columns separately, so any two opposite corners work: C1 and A3 give A1:C3.
RangeRef RangeRef::make(CellRef a, CellRef b) {
  return {{std::min(a.row, b.row), std::min(a.col, b.col)}, {std::max(a.row, b.row), std::max(a.col, b.col)}};
}

RangeRef RangeRef::all() { return {{0, 0}, {kLastRow, kLastCol}}; }

RangeRef RangeRef::rows(uint32_t a, uint32_t b) { return {{std::min(a, b), 0}, {std::max(a, b), kLastCol}}; }

RangeRef RangeRef::cols(uint32_t a, uint32_t b) { return {{0, std::min(a, b)}, {kLastRow, std::max(a, b)}}; }

std::optional<RangeRef> RangeRef::intersection(const RangeRef& a, const RangeRef& b) {
  // An inverted range covers nothing, so it meets nothing.
  if (a.is_inverted() || b.is_inverted()) return std::nullopt;
  // Both ends belong to the range, so ranges that share a single cell do meet: A1:B2 and B2:C3
  // give B2.
  if (a.start.row > b.end.row || b.start.row > a.end.row || a.start.col > b.end.col || b.start.col > a.end.col) {
    return std::nullopt;
  }
  return RangeRef{{std::max(a.start.row, b.start.row), std::max(a.start.col, b.start.col)},
                  {std::min(a.end.row, b.end.row), std::min(a.end.col, b.end.col)}};
}

RangeRef RangeRef::union_of(const RangeRef& a, const RangeRef& b) {
  // An inverted range covers nothing and adds nothing to the other.
  if (a.is_inverted() && !b.is_inverted()) return b;
  if (b.is_inverted() && !a.is_inverted()) return a;
  // The smallest rectangle around both, which may take in cells of neither: A1 and C3 give A1:C3.
  // Two inverted ranges also end up here.
  return {{std::min(a.start.row, b.start.row), std::min(a.start.col, b.start.col)},
          {std::max(a.end.row, b.end.row), std::max(a.end.col, b.end.col)}};
}

std::string RangeRef::a1() const {
  bool rows_shape = is_whole_rows();
  bool cols_shape = is_whole_cols();
  // A range covering the entire sheet has both shapes and fits neither short form, so it is
  // written by its corners.
  if (rows_shape && !cols_shape) return fmt::format("{}:{}", uint64_t{start.row} + 1, uint64_t{end.row} + 1);
  if (cols_shape && !rows_shape) return col_to_letters(start.col) + ":" + col_to_letters(end.col);
  if (start == end) return start.a1();
  return start.a1() + ":" + end.a1();
}

// Accepts "B2", "A1:C3", "A:C" and "2:5", with optional "$" marks and outer blanks. The left side
// picks the form and the right side must match it, so "A:5" and "A1:B" fail. The corners may come
// in either order.
std::optional<RangeRef> RangeRef::parse(std::string_view text) {
  std::string_view s = unicode::trim(text);
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    auto c = whole_cell(s);
    if (!c) return std::nullopt;
    return RangeRef::cell(*c);
  }
  std::string_view left = s.substr(0, colon);
  std::string_view right = s.substr(colon + 1);
  // One colon is the limit; "A1:B2:C3" is not a single range.
  if (right.find(':') != std::string_view::npos) return std::nullopt;
  if (auto a = whole_cell(left)) {
    if (auto b = whole_cell(right)) return RangeRef::make(*a, *b);
    return std::nullopt;
  }
  if (auto a = whole_col_side(left)) {
    if (auto b = whole_col_side(right)) return RangeRef::cols(*a, *b);
    return std::nullopt;
  }
  if (auto a = whole_row_side(left)) {
    if (auto b = whole_row_side(right)) return RangeRef::rows(*a, *b);
  }
  return std::nullopt;
}

std::string col_to_letters(uint32_t col) {
  char buf[8];  // 2^32 columns need at most 7 letters
  int len = 0;
  uint64_t n = uint64_t{col} + 1;
  // Letters come out last first, hence the reverse at the end. There is no zero digit, so 1 is
  // taken off before each division: column 27 starts with n = 28, gives "B", then n = 1 gives "A",
  // and the result is "AB".
  while (n > 0) {
    buf[len++] = static_cast<char>('A' + (n - 1) % 26);
    n = (n - 1) / 26;
  }
  std::string out(buf, static_cast<std::size_t>(len));
  std::reverse(out.begin(), out.end());
  return out;
}

// Reads one cell at the start and leaves the remainder to the caller: "$B$5:C7" gives column 1,
// row 4, both marks set and the rest ":C7". The rest is not checked, so "A1foo" succeeds with
// "foo" left over.
std::optional<A1Prefix> parse_a1_prefix(std::string_view s) {
  A1Prefix p;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') {
    p.col_abs = true;
    ++i;
  }
  std::size_t letters = run_of(s, i, alpha);
  // The whole run of letters counts: four letters fail and are not cut to three.
  if (letters < 1 || letters > 3) return std::nullopt;
  uint32_t col = letters_value(s.substr(i, letters));
  if (col < 1 || col > kMaxCols) return std::nullopt;
  i += letters;
  if (i < s.size() && s[i] == '$') {
    p.row_abs = true;
    ++i;
  }
  std::size_t digits = run_of(s, i, digit);
  // Seven digits at most keep the sum below ten million, well within 32 bits. Leading zeros count
  // as digits too.
  if (digits < 1 || digits > 7) return std::nullopt;
  uint32_t row = 0;
  for (char ch : s.substr(i, digits)) row = row * 10 + static_cast<uint32_t>(ch - '0');
  if (row < 1 || row > kMaxRows) return std::nullopt;
  i += digits;
  p.col = col - 1;
  p.row = row - 1;
  p.rest = s.substr(i);
  return p;
}

// Tells how many outer label levels a category range has and whether they lie in columns. A11:C14
// without a plot is 3 wide and 4 high, so its levels are columns: one holds the categories, two
// remain, and the result is {2, true}. Further levels are cut at 3, and a single row or column of
// labels has none.
std::optional<std::pair<uint32_t, bool>> category_levels(const RangeRef& source, const std::optional<RangeRef>& plot) {
  if (source.is_whole_rows() || source.is_whole_cols()) return std::nullopt;
  uint64_t width = source.width();
  uint64_t height = source.height();
  // The shape of the plotted range decides if there is one, since a label block can be wider than
  // it is high and still run along rows. A square counts as columns.
  bool in_columns = plot ? plot->height() >= plot->width() : height >= width;
  uint64_t n = in_columns ? width : height;
  if (n < 2) return std::nullopt;
  return std::pair{static_cast<uint32_t>(std::min<uint64_t>(n - 1, 3)), in_columns};
}

std::string debug(const CellRef& c) { return debug::Record("CellRef").field("row", c.row).field("col", c.col).finish(); }

std::string debug(const RangeRef& r) {
  return debug::Record("RangeRef").field_raw("start", debug(r.start)).field_raw("end", debug(r.end)).finish();
}

std::string debug(std::span<const RangeRef> ranges) {
  debug::List out;
  for (const RangeRef& r : ranges) out.item_raw(debug(r));
  return out.finish();
}

// Decides if a name must stand in quotes before "!": when it is empty, starts with a digit or a
// point, holds other characters than letters, digits, "." and "_", or could be read as a reference
// or a logical value.
bool sheet_needs_quotes(std::string_view name) {
  if (name.empty()) return true;
  if (is_ascii_digit(name.front()) || name.front() == '.') return true;
  for (std::size_t i = 0; i < name.size();) {
    // decode moves i past the character it reads, which is why the loop has no step of its own.
    char32_t c = unicode::decode(name, i);
    if (c == '.' || c == '_') continue;
    if (!unicode::is_alphabetic(c) && !unicode::is_numeric(c)) return true;
  }
  // From here on the name is letters, digits, "." and "_" only.
  if (auto p = parse_a1_prefix(name); p && p->rest.empty()) return true;
  // R1C1 shapes: R<digits>[C<digits>] or C<digits>, any ASCII case.
  auto skip_digits = [&](std::size_t i) {
    while (i < name.size() && is_ascii_digit(name[i])) ++i;
    return i;
  };
  char first = unicode::ascii_upper(name.front());
  if (first == 'R') {
    // skip_digits may skip nothing, so the bare names "R", "C" and "RC" count as references as
    // well.
    std::size_t i = skip_digits(1);
    if (i == name.size()) return true;
    if (unicode::ascii_upper(name[i]) == 'C' && skip_digits(i + 1) == name.size()) return true;
  } else if (first == 'C') {
    if (skip_digits(1) == name.size()) return true;
  }
  return unicode::eq_ignore_ascii_case(name, "TRUE") || unicode::eq_ignore_ascii_case(name, "FALSE");
}

// Inner quotes are doubled so that the end of the name stays clear: It's becomes 'It''s'.
std::string quote_sheet(std::string_view name) {
  if (!sheet_needs_quotes(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '\'';
  for (char ch : name) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// Drops forbidden characters and cuts the name at the limit. The limit counts kept characters, not
// bytes, and dropped ones do not use it up. The result can be empty, which the caller has to deal
// with.
std::string sheet_name_chars(std::string_view text) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kMaxSheetNameChars;) {
    const std::size_t start = i;
    const char32_t c = unicode::decode(text, i);
    if (sheet_name_forbids(c)) continue;
    // Copies the character's bytes as a whole, so the cut cannot fall inside a multi-byte
    // character.
    kept.append(text, start, i - start);
    ++chars;
  }
  return kept;
}

std::string unquote_sheet(std::string_view text) {
  std::string_view s = unicode::trim(text);
  // Without a quote at both ends the text is returned as it is, apart from outer blanks.
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::string(s);
  s = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    // Skips the second quote of a pair after the first was copied; a lone quote inside stays.
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

SheetSplit split_sheet(std::string_view text) {
  const std::size_t bang = sheet_bang(text);
  // Without a sheet the text comes back untouched. With one, the name is unquoted and the part
  // after the "!" is left as written: 'It''s'!A1 gives It's and A1.
  if (bang == std::string_view::npos) return {std::nullopt, text};
  return {unquote_sheet(text.substr(0, bang)), text.substr(bang + 1)};
}

}  // namespace quarn_core::addr
