#pragma once
// Zero-based cell and range addresses with their A1 text, and sheet names in
// references.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
// Only the JSON reader builds one unnormalised; counts and iteration treat an
// inverted range as empty.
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
  bool contains(CellRef c) const {
    return c.row >= start.row && c.row <= end.row && c.col >= start.col && c.col <= end.col;
  }
  // Row and column counts (0 when inverted).
  uint64_t height() const { return end.row >= start.row ? uint64_t{end.row} - start.row + 1 : 0; }
  uint64_t width() const { return end.col >= start.col ? uint64_t{end.col} - start.col + 1 : 0; }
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

  std::string a1() const;
  static std::optional<RangeRef> parse(std::string_view s);

  // Row-by-row cells, lazily; can skip ahead by a count.
  class Iter {
   public:
    using value_type = CellRef;
    using difference_type = std::ptrdiff_t;
    Iter() = default;
    Iter(const RangeRef& r, uint64_t index) : r_(r), index_(index) {}
    CellRef operator*() const {
      uint64_t w = r_.width();
      return {static_cast<uint32_t>(r_.start.row + index_ / w), static_cast<uint32_t>(r_.start.col + index_ % w)};
    }
    Iter& operator++() {
      ++index_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++index_;
      return t;
    }
    Iter& operator+=(uint64_t n) {
      index_ += n;
      return *this;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }

   private:
    RangeRef r_{};
    uint64_t index_ = 0;
  };
  Iter begin() const { return Iter(*this, 0); }
  Iter end_iter() const { return Iter(*this, cell_count()); }
  struct Cells {
    RangeRef r;
    Iter begin() const { return r.begin(); }
    Iter end() const { return r.end_iter(); }
  };
  Cells iter() const { return Cells{*this}; }
};

struct A1Prefix {
  uint32_t col = 0;
  uint32_t row = 0;
  bool col_abs = false;
  bool row_abs = false;
  std::string_view rest;
};

// Upper-case letters of a zero-based column (no limit: 16384 gives "XFE").
std::string col_to_letters(uint32_t col);
// The one reader of A1 cell text at the start of s.
std::optional<A1Prefix> parse_a1_prefix(std::string_view s);
// Category label levels of a chart source range: (levels 1..3, series in columns).
std::optional<std::pair<uint32_t, bool>> category_levels(const RangeRef& source, const std::optional<RangeRef>& plot);

// Diagnostic text: "CellRef { row: 1, col: 2 }".
std::string debug(const CellRef& c);
std::string debug(const RangeRef& r);

// Sheet names in references.
bool sheet_needs_quotes(std::string_view name);
std::string quote_sheet(std::string_view name);
std::string unquote_sheet(std::string_view text);
struct SheetSplit {
  std::optional<std::string> sheet;
  std::string_view rest;
};
SheetSplit split_sheet(std::string_view text);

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
