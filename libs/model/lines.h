#pragma once
// Row or column information of a sheet, held in runs: each run is a range
// of lines that share one `LineInfo`, so one file element or command that
// sizes, hides or formats 16,384 columns (or a million rows) costs one
// record, not one per line. Lines outside every run have `LineInfo{}`.
//
// Runs are disjoint, ascending, never hold `LineInfo{}`, and neighbours
// with equal information are one run: two maps with the same lines are
// equal, and walking the runs visits each distinct stretch once. The runs
// are shared between copies until one of them changes (a sheet is copied
// by every edit, its row records seldom change).
//
//   LineMap cols;
//   cols.assign(0, 16383, hidden);                   // one run
//   cols.update(2, 4, [](LineInfo& l) { l.size = 70; });  // three runs
//   if (const LineInfo* c = cols.find(3)) ...        // C's information
//   for (const Run& r : cols) ...                    // runs in order

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <span>

#include "model/cell.h"
#include "model/features/page_setup.h"

namespace quarn_model::lines {

using features::LineInfo;

// Lines first to last (inclusive) with one information.
struct Run {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  LineInfo info;

  std::uint64_t count() const { return std::uint64_t{last} - first + 1; }
  friend bool operator==(const Run&, const Run&) = default;
};

class LineMap {
  using Map = std::map<std::uint32_t, Run>;  // keyed by the run's first line

 public:
  // Runs in ascending order.
  class const_iterator {
   public:
    using value_type = Run;
    using reference = const Run&;
    using pointer = const Run*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::bidirectional_iterator_tag;

    const_iterator() = default;
    const Run& operator*() const { return it_->second; }
    const Run* operator->() const { return &it_->second; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++it_;
      return t;
    }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator t = *this;
      --it_;
      return t;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class LineMap;
    explicit const_iterator(Map::const_iterator it) : it_(it) {}
    Map::const_iterator it_;
  };

  // A stretch of runs, as `overlapping` gives it.
  struct Runs {
    const_iterator first, stop;
    const_iterator begin() const { return first; }
    const_iterator end() const { return stop; }
    bool empty() const { return first == stop; }
  };

  const_iterator begin() const { return const_iterator(map().begin()); }
  const_iterator end() const { return const_iterator(map().end()); }
  bool empty() const { return map().empty(); }
  // The number of runs (not of lines).
  std::size_t size() const { return map().size(); }
  void clear() { runs_.reset(); }

  // The information of line `i`, or null when it has none of its own.
  const LineInfo* find(std::uint32_t i) const;
  // The information of line `i`; `LineInfo{}` when it has none.
  LineInfo get(std::uint32_t i) const {
    const LineInfo* l = find(i);
    return l ? *l : LineInfo{};
  }
  // The runs holding any line of first..last, whole, in order.
  Runs overlapping(std::uint32_t first, std::uint32_t last) const;

  // Lines first..last take `info`; `LineInfo{}` clears them. Nothing
  // happens when first > last.
  void assign(std::uint32_t first, std::uint32_t last, const LineInfo& info);
  void set(std::uint32_t i, const LineInfo& info) { assign(i, i, info); }
  void erase(std::uint32_t first, std::uint32_t last) { assign(first, last, LineInfo{}); }
  // `f(LineInfo&)` changes every line of first..last, called once for each
  // stretch of equal lines (lines without information start from
  // `LineInfo{}`), so its cost follows the runs, not the lines.
  void update(std::uint32_t first, std::uint32_t last, const std::function<void(LineInfo&)>& f);
  void update(std::uint32_t i, const std::function<void(LineInfo&)>& f) { update(i, i, f); }
  // Lines first..last take the information of `runs` (ascending, disjoint,
  // inside first..last; lines they leave out clear), in one pass: a walk
  // that decides many stretches at once (a filter run over a million rows)
  // pays for the runs it writes, not a search for each. Runs out of order
  // or outside first..last are skipped.
  void assign_runs(std::uint32_t first, std::uint32_t last, std::span<const Run> runs);

  // Lines inserted or deleted: inserting moves every line from `first` on
  // up by `count` (the new lines have no information, lines pushed past
  // `limit - 1` are dropped); deleting drops first..first+count-1 and
  // moves the lines after them down. Costs the runs from `first` on.
  void shift(std::uint32_t first, std::uint32_t count, bool inserting, std::uint32_t limit);

  // One line's information to change in place, stored when the handle
  // goes at the end of the statement: `cols.edit(3)->hidden = true;`.
  class Edit {
   public:
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
    ~Edit() { map_.set(line_, info_); }
    LineInfo* operator->() { return &info_; }
    LineInfo& operator*() { return info_; }

   private:
    friend class LineMap;
    Edit(LineMap& map, std::uint32_t line) : map_(map), line_(line), info_(map.get(line)) {}
    LineMap& map_;
    std::uint32_t line_;
    LineInfo info_;
  };
  Edit edit(std::uint32_t i) { return Edit(*this, i); }

  friend bool operator==(const LineMap& a, const LineMap& b) { return a.runs_.same(b.runs_) || a.map() == b.map(); }

 private:
  // Cuts the run holding line `at` so that a run starts there.
  void split_at(std::uint32_t at);
  // Joins the run starting at `at` with its equal neighbours.
  void join_around(Map::iterator at);
  const Map& map() const;
  // The runs to change, made this map's own.
  Map& mut();
  cell::Shared<Map> runs_;  // null: no runs
};

}  // namespace quarn_model::lines

// The container the runs live in, compiled once in the model library.
extern template class std::map<std::uint32_t, quarn_model::lines::Run>;

namespace quarn_model {
using lines::LineMap;
}  // namespace quarn_model
