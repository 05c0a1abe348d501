#pragma once
// Zero-based cell and range addresses with their A1 text, and sheet names in
// references.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quarn_core::addr {

inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxCols = 16'384;
inline constexpr uint32_t kLastRow = kMaxRows - 1;
inline constexpr uint32_t kLastCol = kMaxCols - 1;

struct CellRef {
  uint32_t row = 0;
  uint32_t col = 0;

  friend bool operator==(const CellRef&, const CellRef&) = default;
  // Row-major: "B1" sorts before "A2".
  friend auto operator<=>(const CellRef&, const CellRef&) = default;

  // "B2": column letters and one-based row; no "$".
  std::string a1() const;
  // The whole text must be one A1 address; no white space skipped.
  static std::optional<CellRef> parse(std::string_view s);
  std::optional<CellRef> offset(int64_t drow, int64_t dcol) const;
  CellRef offset_clamped(int64_t drow, int64_t dcol) const;
};

// A normalised rectangle: start is the top-left, end the bottom-right corner.
// Every constructor and parser normalises; only the JSON reader takes corners
// as written, so any four numbers must be safe here: a range is the cells of
// the grid it covers. An inverted range (a start coordinate above the end
// one) covers nothing, and parts beyond the last row or column are not
// counted or visited. For a normalised range inside the grid the counts are
// the plain row and column counts.
struct RangeRef {
  CellRef start;
  CellRef end;

  friend bool operator==(const RangeRef&, const RangeRef&) = default;

  static RangeRef make(CellRef a, CellRef b);  // normalises
  static RangeRef cell(CellRef c) { return {c, c}; }
  static RangeRef all();
  static RangeRef rows(uint32_t a, uint32_t b);
  static RangeRef cols(uint32_t a, uint32_t b);

  bool is_whole_cols() const { return start.row == 0 && end.row == kLastRow; }
  bool is_whole_rows() const { return start.col == 0 && end.col == kLastCol; }
  bool is_inverted() const { return start.row > end.row || start.col > end.col; }
  bool contains(CellRef c) const {
    return c.row >= start.row && c.row <= end.row && c.col >= start.col && c.col <= end.col;
  }
  // Rows and columns of the grid the range covers (0 when inverted); at most
  // 1,048,576 and 16,384, so cell_count() cannot overflow.
  uint64_t height() const { return span_count(start.row, end.row, kLastRow); }
  uint64_t width() const { return span_count(start.col, end.col, kLastCol); }
  uint64_t cell_count() const { return height() * width(); }

  static std::optional<RangeRef> intersection(const RangeRef& a, const RangeRef& b);
  static RangeRef union_of(const RangeRef& a, const RangeRef& b);
  // Least start row and least start column over the list.
  template <class It>
  static std::optional<CellRef> top_left(It first, It last) {
    if (first == last) return std::nullopt;
    CellRef tl = first->start;
    for (; first != last; ++first) {
      if (first->start.row < tl.row) tl.row = first->start.row;
      if (first->start.col < tl.col) tl.col = first->start.col;
    }
    return tl;
  }

  // "B2", "A1:C5", whole columns "A:C", whole rows "1:5" (the whole grid is
  // "A1:XFD1048576"); no "$", no sheet. Corners are printed as they are, so
  // an inverted or out-of-grid range gives text that does not read back.
  std::string a1() const;
  // One cell, two cells, whole columns or whole rows, "$" allowed, trimmed of
  // white space at both ends only; always normalised. No sheet part: callers
  // split it off with split_sheet() first.
  static std::optional<RangeRef> parse(std::string_view s);

  // Row-by-row cells of the grid the range covers, lazily and without
  // allocating; can skip ahead by a count (clamped at the end).
  class Iter {
   public:
    using value_type = CellRef;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;
    Iter() = default;
    Iter(const RangeRef& r, uint64_t index)
        : row_(r.start.row), col_(r.start.col), width_(r.width()), count_(r.cell_count()),
          index_(index < count_ ? index : count_) {}
    CellRef operator*() const {
      if (width_ == 0) return {row_, col_};
      return {static_cast<uint32_t>(row_ + index_ / width_), static_cast<uint32_t>(col_ + index_ % width_)};
    }
    Iter& operator++() {
      if (index_ < count_) ++index_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    Iter& operator+=(uint64_t n) {
      index_ = n < count_ - index_ ? index_ + n : count_;
      return *this;
    }
    // Position in the sequence (0 for the first cell).
    uint64_t index() const { return index_; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }

   private:
    uint32_t row_ = 0;
    uint32_t col_ = 0;
    uint64_t width_ = 0;
    uint64_t count_ = 0;
    uint64_t index_ = 0;
  };
  Iter begin() const { return Iter(*this, 0); }
  Iter end_iter() const { return Iter(*this, cell_count()); }
  struct Cells;
  Cells iter() const;

 private:
  static uint64_t span_count(uint32_t first, uint32_t last, uint32_t limit) {
    if (first > last || first > limit) return 0;
    return uint64_t{last < limit ? last : limit} - first + 1;
  }
};

// The cells of a range as a range for `for` loops and std::ranges.
struct RangeRef::Cells {
  RangeRef r;
  Iter begin() const { return r.begin(); }
  Iter end() const { return r.end_iter(); }
};
inline RangeRef::Cells RangeRef::iter() const { return Cells{*this}; }

// An A1 cell address read at the start of a text.
struct A1Prefix {
  uint32_t col = 0;
  uint32_t row = 0;
  bool col_abs = false;
  bool row_abs = false;
  std::string_view rest;  // the text after the row digits, a view into the input
};

// Upper-case letters of a zero-based column (no limit: 16384 gives "XFE").
std::string col_to_letters(uint32_t col);
// The one reader of A1 cell text at the start of s: an optional "$", 1 to 3
// ASCII letters in any case (column A..XFD), an optional "$", 1 to 7 ASCII
// digits (row 1..1048576, leading zeros allowed). Nothing is skipped.
std::optional<A1Prefix> parse_a1_prefix(std::string_view s);
// Category label levels of a chart source range: (levels 1..3, series in columns).
std::optional<std::pair<uint32_t, bool>> category_levels(const RangeRef& source, const std::optional<RangeRef>& plot);

// Diagnostic text: "CellRef { row: 1, col: 2 }",
// "RangeRef { start: CellRef { .. }, end: CellRef { .. } }", a list as
// "[a, b]".
std::string debug(const CellRef& c);
std::string debug(const RangeRef& r);
std::string debug(std::span<const RangeRef> ranges);

// Sheet names in references ("Sheet2!A1", "'Q1 Sales'!B2"). Names are
// compared and copied byte for byte; ill-formed UTF-8 always needs quotes and
// survives quoting and unquoting unchanged.

// True when the name is empty, starts with an ASCII digit or ".", holds
// anything but letters, digits (Unicode Alphabetic and Nd/Nl/No), "." and
// "_", or reads as an A1 cell, an R1C1 reference ("R", "C", "RC", "R1C1",
// "R2C", any ASCII case) or TRUE/FALSE.
bool sheet_needs_quotes(std::string_view name);
// The name as written before "!": "'O''Brien'" when quotes are needed,
// otherwise the name itself. unquote_sheet(quote_sheet(n)) == n for every n.
std::string quote_sheet(std::string_view name);
// Trims white space; a text of two or more bytes wrapped in "'" loses the
// quotes and has every "''" turned into "'"; anything else stays as trimmed.
std::string unquote_sheet(std::string_view text);
// The most characters (Unicode scalar values) a sheet name holds.
inline constexpr std::size_t kMaxSheetNameChars = 31;
// The characters a sheet name cannot hold.
inline constexpr std::string_view kSheetNameForbidden = ":\\/?*[]";
// Whether the character is one of kSheetNameForbidden.
constexpr bool sheet_name_forbids(char32_t c) {
  return c < 0x80 && kSheetNameForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}
// The text without the characters a sheet name cannot hold (: \ / ? * [ ]),
// cut to the first kMaxSheetNameChars Unicode scalar values that remain.
std::string sheet_name_chars(std::string_view text);
struct SheetSplit {
  std::optional<std::string> sheet;  // unquoted; none without a "!"
  std::string_view rest;             // after the last "!", a view into the input
};
// Splits at the last "!", so a quoted name may hold "!" itself.
SheetSplit split_sheet(std::string_view text);
// Where split_sheet splits: the position of the last "!", npos without one.
// For texts that hold the sheet name as it is (a formula's qualified name
// "a!b!Rate" is the name Rate on the sheet a!b).
inline std::size_t sheet_bang(std::string_view text) { return text.rfind('!'); }

}  // namespace quarn_core::addr

template <>
struct std::hash<quarn_core::addr::CellRef> {
  std::size_t operator()(const quarn_core::addr::CellRef& c) const noexcept {
    return std::hash<uint64_t>{}((uint64_t{c.row} << 32) | c.col);
  }
};

namespace quarn_core {
using addr::CellRef;
using addr::RangeRef;
}  // namespace quarn_core
