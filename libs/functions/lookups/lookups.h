#pragma once
// Lookup functions: VLOOKUP to XMATCH with the searches they share, INDEX,
// ROWS, COLUMNS, TRANSPOSE and ADDRESS.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::lookups {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// One row or column of an array: the list a lookup searches, position 0
// first. Positions the array's data does not hold read as Empty.
class Line {
 public:
  static Line column(const Array& a, std::size_t c) { return Line(a, c, a.rows(), a.cols()); }
  static Line row(const Array& a, std::size_t r) { return Line(a, r * a.cols(), a.cols(), 1); }
  std::size_t size() const { return n_; }
  const Value& operator[](std::size_t i) const;
  // The array and where the line runs through it (the index cache's key).
  const Array& array() const { return *a_; }
  std::size_t first() const { return first_; }
  std::size_t stride() const { return stride_; }

 private:
  Line(const Array& a, std::size_t first, std::size_t n, std::size_t stride)
      : a_(&a), first_(first), n_(n), stride_(stride) {}
  const Array* a_;
  std::size_t first_;
  std::size_t n_;
  std::size_t stride_;
};

// Where an element stands relative to the lookup value in a sorted list.
enum class Order : uint8_t { Less, Equal, Greater };

// The first position that matches the value exactly (wildcards on for a
// text holding "*", "?" or "~"); none when nothing matches.
std::optional<std::size_t> find_exact(const Value& v, const Line& list);
// The approximate binary search of VLOOKUP, HLOOKUP, LOOKUP and MATCH: the
// last exact match or else the closest element on the wanted side, seeing
// only elements of the value's kind.
std::optional<std::size_t> bsearch_last(const Value& v, const Line& list, bool descending);
// Blank elements are Greater in both directions, so they sort last.
Order binary_order(const Value& element, const Value& v, bool descending);
// The number of leading elements ordered Less / not ordered Greater.
std::size_t bsearch_first(const Line& list, const Value& v, bool descending);
std::size_t bsearch_upto(const Line& list, const Value& v, bool descending);
// Every match mode (0, -1, 1, 2) and search mode (1, -1, 2, -2) of XLOOKUP
// and XMATCH: a position, none, or #VALUE! for a mode outside its table.
std::expected<std::optional<std::size_t>, CellError> xsearch(const Value& v, const Line& list, int64_t match_mode,
                                                             int64_t search_mode);

// A sheet name as ADDRESS writes it before "!": as it is, or quoted.
std::string quote_sheet(std::string_view name);

}  // namespace quarn_functions::lookups
