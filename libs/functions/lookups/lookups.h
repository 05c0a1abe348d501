#pragma once
// Lookup functions: VLOOKUP to XMATCH with the searches they share, INDEX,
// ROWS, COLUMNS, TRANSPOSE and ADDRESS.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::lookups {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// One row or column of an array: the list a lookup searches, position 0
// first. Positions the array's data does not hold read as Empty. The line
// shares the array value it runs through.
class Line {
 public:
  // `array` must hold an Array.
  static Line column(const Value& array, std::size_t c) {
    const Array& a = array.as_array();
    return Line(array, c, a.rows(), a.cols());
  }
  static Line row(const Value& array, std::size_t r) {
    const Array& a = array.as_array();
    return Line(array, r * a.cols(), a.cols(), 1);
  }
  std::size_t size() const { return n_; }
  const Value& operator[](std::size_t i) const;
  // The array value and where the line runs through it (the memo's key).
  const Value& owner() const { return owner_; }
  std::size_t first() const { return first_; }
  std::size_t stride() const { return stride_; }

 private:
  Line(Value owner, std::size_t first, std::size_t n, std::size_t stride)
      : owner_(std::move(owner)), first_(first), n_(n), stride_(stride) {}
  Value owner_;
  std::size_t first_;
  std::size_t n_;
  std::size_t stride_;
};

// Where each value first and last occurs in one line, matched exactly
// (numbers without tolerance, texts by their full lower-case form).
class ExactIndex {
 public:
  explicit ExactIndex(const Line& line);
  // The first (or last) position holding the value; none when absent.
  std::optional<std::size_t> find(const Value& v, bool last) const;

 private:
  struct Span {
    std::size_t first;
    std::size_t last;
  };
  // The numbers by their bits in one flat table, probed from the slot the
  // key's mixed bits pick to the first free one: a search reads a slot or
  // two side by side, where a table of nodes reads a bucket and then a
  // node elsewhere on the heap. Made once, never erased from; at most half
  // its slots are used. A free slot has no position.
  struct NumberSlot {
    uint64_t key = 0;
    Span at{kFree, kFree};
  };
  static constexpr std::size_t kFree = SIZE_MAX;
  std::size_t slot_of(uint64_t key) const;
  std::vector<NumberSlot> numbers_;
  unsigned shift_ = 63;  // a key's slot: its mixed bits shifted down by this
  std::unordered_map<std::string, Span> others_;
};

// Indexes of the lines searched during one calculation, so that many exact
// lookups into one table do not scan it each time. A line is indexed when it
// is searched the second time; a few lines are kept, the oldest dropped,
// and the indexes together hold a bounded number of elements.
class Memo {
 public:
  // The index of the line, or null while it has been searched only once or
  // when it is too short to be worth one.
  const ExactIndex* index(const Line& line);

  // How often the elements of an array equal a value, as an equality
  // criterion compares (COUNTIF): numbers, and texts that read as numbers
  // (dates in `ds`, the calculation's date system, the same on every call),
  // by their value to 15 digits; texts by their folded characters.
  struct EqualCounts {
    std::unordered_map<double, std::uint64_t> numbers;
    std::unordered_map<std::u32string, std::uint64_t> texts;
  };
  // The counts of an array value, so that counting it again (a criterion
  // in every cell of a rule or a column) looks the value up instead of
  // testing every element: null the first time the array is counted, and
  // for one too short to be worth it.
  const EqualCounts* equal_counts(const Value& array, DateSystem ds);

  // What an equality criterion over `range` selects of `target`, an array
  // of the same shape (SUMIFS, AVERAGEIFS, MAXIFS, MINIFS over one pair),
  // keyed as EqualCounts is: the figures of the numbers at the matching
  // positions, taken in order, or the first error there, so that each
  // criterion looks its answer up whatever it selects. Null the first time
  // the pair is met, for arrays too short to be worth it, and for shapes
  // that differ.
  struct Picked {
    std::vector<double> numbers;  // while the table is made; empty after
    std::optional<CellError> error;
    std::size_t count = 0;
    double total = 0;     // compensated, as the walk adds them
    double largest = 0;   // as the walk keeps them; 0 when there are none
    double smallest = 0;
  };
  struct EqualPicks {
    std::unordered_map<double, Picked> numbers;
    std::unordered_map<std::u32string, Picked> texts;
  };
  const EqualPicks* equal_picks(const Value& target, const Value& range, DateSystem ds);

  // The numbers of an array value as RANK reads them, sorted, or the error
  // the reading gives; null the first time the array is ranked against and
  // for one too short to be worth it.
  using SortedNumbers = std::expected<std::vector<double>, CellError>;
  const SortedNumbers* sorted_numbers(const Value& array);

 private:
  // Kept per array (or pair of arrays) met during the calculation: made
  // the second time it is asked for, the oldest dropped first.
  template <typename T>
  struct Kept {
    Value owner;   // keeps the array, so its address names it
    Value second;  // the second array of a pair, else empty
    std::unique_ptr<T> made;  // null after the first time
  };
  template <typename T>
  struct KeptList {
    std::vector<Kept<T>> items;
    std::size_t elements = 0;  // of the owners
  };
  // Where the arrays' entry is kept, or null the first time they are met
  // (when the entry is made, empty).
  template <typename T>
  static std::unique_ptr<T>* slot(KeptList<T>& list, const Value& owner, const Value& second);

  KeptList<EqualCounts> counted_;
  KeptList<EqualPicks> picked_;
  KeptList<SortedNumbers> sorted_;

  struct Entry {
    Value owner;  // keeps the array, so its address names it
    std::size_t first;
    std::size_t stride;
    std::size_t n;
    std::unique_ptr<ExactIndex> index;  // null after the first search
  };
  std::vector<Entry> entries_;
  std::size_t indexed_ = 0;  // elements of the indexes held
};

// Where an element stands relative to the lookup value in a sorted list.
enum class Order : uint8_t { Less, Equal, Greater };

// The first position that matches the value exactly (wildcards on for a
// text holding "*", "?" or "~"); none when nothing matches.
std::optional<std::size_t> find_exact(const Value& v, const Line& list, Memo* memo = nullptr);
// The approximate binary search of VLOOKUP, HLOOKUP, LOOKUP and MATCH: the
// last exact match or else the closest element on the wanted side, seeing
// only elements of the value's kind.
std::optional<std::size_t> bsearch_last(const Value& v, const Line& list, bool descending);
// Where VLOOKUP (vertical) or HLOOKUP finds its value: the position along
// the table's first column (row) and which column (row) of the table it
// picks there. args[1] need hold only that first line, so that a caller
// reading the table itself reads no other cell than the one picked;
// `extent` is the table's width (height).
struct VhPick {
  std::size_t pos;
  std::size_t pick;
};
std::expected<VhPick, CellError> vh_find(std::span<const Arg> args, std::size_t extent, bool vertical,
                                         Memo* memo = nullptr);
// Blank elements are Greater in both directions, so they sort last.
Order binary_order(const Value& element, const Value& v, bool descending);
// The number of leading elements ordered Less / not ordered Greater.
std::size_t bsearch_first(const Line& list, const Value& v, bool descending);
std::size_t bsearch_upto(const Line& list, const Value& v, bool descending);
// Every match mode (0, -1, 1, 2) and search mode (1, -1, 2, -2) of XLOOKUP
// and XMATCH: a position, none, or #VALUE! for a mode outside its table.
std::expected<std::optional<std::size_t>, CellError> xsearch(const Value& v, const Line& list, int64_t match_mode,
                                                             int64_t search_mode, Memo* memo = nullptr);

// A sheet name as ADDRESS writes it before "!": as it is, or quoted.
std::string quote_sheet(std::string_view name);

}  // namespace quarn_functions::lookups
