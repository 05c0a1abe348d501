#pragma once
// Pivot field items: what counts as one item of a field (a text in any
// letter case, a number with the same bits, a date in the same group), how
// items are labelled and ordered, the sorted item trees of the row and
// column fields, and the accumulator of one value field in one report cell.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "model/features/pivot.h"
#include "model/workbook.h"

namespace quarn_pivot {

struct Source;

using quarn_core::Value;
using quarn_model::PivotDateGroup;
using quarn_model::PivotField;
using quarn_model::PivotFunc;
using quarn_model::Workbook;

// One item of a field. What only some items have (a plain number's label,
// a date group's number, a non-ASCII text's lower-cased form) its field
// keeps beside the items: see FieldItems.
struct Item {
  Value value;  // what report cells show; a text's label
  std::uint32_t first = 0;
  bool plain_number = false;
  bool ascii = true;      // the label is ASCII
  std::uint8_t rank = 0;  // 0 number or date group, 1 text, 2 logical, 3 error, 4 blank
};

// Ids under 64-bit keys (key tries, report cells): open addressing with
// linear probing over one flat array, since an aggregation looks several
// of them up for every source record. An insertion may move entries, so a
// pointer it gives lasts until the next one.
class IdMap {
 public:
  // The id under `key`, `id` stored there first when there is none; and
  // whether it was stored.
  std::pair<std::uint32_t*, bool> try_emplace(std::uint64_t key, std::uint32_t id);
  const std::uint32_t* find(std::uint64_t key) const;
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = 0;
    bool used = false;
  };
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  int shift_ = 64;
};

class FieldItems {
 public:
  // The item of a value; the caller keeps the value alive while it interns.
  std::uint32_t intern(const Workbook& workbook, const Value& value, PivotDateGroup group, std::string_view format,
                       std::uint32_t first);
  std::string_view label(std::uint32_t index) const;
  // The number an item is ordered by: a plain number, a date group's, 1 or 0
  // for a logical; 0 for the rest.
  double number(std::uint32_t index) const;
  // The item order: kind, then number (total order), then lower-cased text.
  int compare(std::uint32_t a, std::uint32_t b) const;
  // Whether a label names the item: its label in any ASCII case, or, for a
  // plain number, its General text, by which files name numbers (dates by
  // their serial).
  bool names(std::uint32_t index, std::string_view text) const;
  // The lower-cased label the order compares, its ASCII letters still to be
  // folded (made in `scratch` if need be).
  std::string_view order_text(std::uint32_t index, std::string& scratch) const;
  // Orders the items as `labels` lists them, the unlisted after them in
  // record order: the order an unsorted field keeps (see build_tree).
  void follow(std::span<const std::string> labels);
  const std::vector<Item>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  // Lets go of the tables that find items, once a field's values are all
  // interned; interning again builds them anew.
  void drop_lookups();
  // Every item's label as a text value, in item order, sharing the item's
  // characters where it can; the items are let go.
  std::vector<Value> release_labels();

 private:
  struct Identity;
  static std::uint64_t identity_hash(const Identity& id);
  Identity identity_of(std::uint32_t index, std::string& scratch) const;
  bool has(std::uint32_t index, const Identity& id, std::string& scratch) const;
  std::optional<std::uint32_t> find(const Identity& id) const;
  void add_slot(std::uint32_t hash, std::uint32_t index);
  // The new item of a value, its extra value stored when it has one.
  Item make(const Workbook& workbook, const Value& value, PivotDateGroup group, std::string_view format,
            std::uint32_t first);
  const Value& extra(std::uint32_t index) const;

  std::vector<Item> items_;
  // By item, once an item has one: its extra value (empty for none).
  std::vector<Value> extra_;
  // Items by identity: open addressing, each slot the identity's hash (low
  // 32 bits) over the item + 1, so a probe compares hashes before items.
  std::vector<std::uint64_t> slots_;
  // The item a number (by its bits) or a text (by its characters) last led
  // to, in a small table: a value met again skips its identity. A text's
  // entry is trusted only where the item's own text is the same characters
  // (a copy of it read apart, as each reading thread keeps its own, hits too).
  struct Recent {
    std::uint64_t key = 0;
    std::uint32_t item = 0;
    std::uint8_t kind = 0;  // 0 none, 1 number, 2 text
  };
  std::vector<Recent> recent_;
  std::string scratch_;
};

using Key = std::vector<std::uint32_t>;

// Key prefixes of one axis as nodes of a tree: a prefix is one 32-bit id,
// 0 the empty key, each node numbered as it is first met.
class PrefixTrie {
 public:
  PrefixTrie() { nodes_.push_back({0, 0, 0}); }
  std::uint32_t child(std::uint32_t parent, std::uint32_t item) {
    if (parent == 0) {
      // The top level is dense: its items are numbered from 0.
      while (item >= top_.size()) top_.push_back(0);  // items come numbered in order
      if (top_[item] == 0) {
        top_[item] = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({0, item, 1});
      }
      return top_[item];
    }
    const std::uint64_t k = (static_cast<std::uint64_t>(parent) << 32) | item;
    const auto [id, fresh] = index_.try_emplace(k, static_cast<std::uint32_t>(nodes_.size()));
    if (fresh) nodes_.push_back({parent, item, nodes_[parent].depth + 1});
    return *id;
  }
  // Lets go of what finds a child, once every key is in.
  void drop_index() {
    top_ = std::vector<std::uint32_t>();
    index_ = IdMap();
  }
  Key key(std::uint32_t id) const;
  void key(std::uint32_t id, Key& out) const;  // into `out`, reusing its room
  std::size_t size() const { return nodes_.size(); }
  std::uint32_t depth(std::uint32_t id) const { return nodes_[id].depth; }
  std::uint32_t parent(std::uint32_t id) const { return nodes_[id].parent; }
  std::uint32_t item(std::uint32_t id) const { return nodes_[id].item; }
  void prefetch(std::uint32_t id) const { __builtin_prefetch(nodes_.data() + id); }
  // Whether the key of `id` starts with the key of `ancestor`.
  bool under(std::uint32_t id, std::uint32_t ancestor) const {
    while (nodes_[id].depth > nodes_[ancestor].depth) id = nodes_[id].parent;
    return id == ancestor;
  }

 private:
  struct NodeRec {
    std::uint32_t parent;
    std::uint32_t item;
    std::uint32_t depth;
  };
  std::vector<NodeRec> nodes_;
  std::vector<std::uint32_t> top_;  // by top item, its node (0 for none)
  IdMap index_;                     // (parent, item) below the top level
};

// A node of an item tree: its item and its prefix in the trie.
struct Node {
  std::uint32_t item = 0;
  std::uint32_t id = 0;
};

// The sorted item tree of an axis: every prefix of the trie with its
// children in the fields' order.
class Tree {
 public:
  std::span<const Node> children(std::uint32_t id) const {
    if (std::size_t{id} + 1 >= start_.size()) return {};
    return {nodes_.data() + start_[id], nodes_.data() + start_[id + 1]};
  }
  std::span<const Node> top() const { return children(0); }
  bool empty() const { return nodes_.empty(); }

 private:
  friend Tree build_tree(const PrefixTrie& trie, const std::vector<PivotField>& fields,
                         const std::vector<FieldItems>& items);
  std::vector<Node> nodes_;            // each prefix's children together
  std::vector<std::uint32_t> start_;   // by trie id, where its children begin
};

// The item tree of the trie's keys: children keep the order in which they
// were first met among the items of one place in their field's order.
Tree build_tree(const PrefixTrie& trie, const std::vector<PivotField>& fields, const std::vector<FieldItems>& items);
// The first `limit` labels, sorted, of the distinct items of a column.
std::vector<std::string> distinct_labels(const Workbook& workbook, const Source& source, std::size_t column,
                                         PivotDateGroup group, std::size_t limit);
// Whether the field's collapsed items name item `index` of `items`.
bool is_collapsed(const PivotField& field, const FieldItems& items, std::uint32_t index);

inline constexpr std::uint8_t kNoError = 255;

// The running summaries of value fields in report cells. Each cell holds
// one summary per slot, each slot read with one function and keeping only
// what that function needs (a compensated sum; that sum and a count of
// numbers; ...), the cell's slots side by side in one run of numbers; first
// errors are kept apart. A report of sums holds 17 bytes a cell. The
// variances and standard deviations keep a cell's numbers themselves, in
// the order they came, for the two-pass sums the worksheet's VAR.S takes.
class Accumulators {
 public:
  Accumulators() = default;
  // One slot per function, in a cell's order; `none` for a slot nothing is
  // added to.
  explicit Accumulators(std::span<const std::optional<PivotFunc>> slots);
  // Appends `cells` empty cells; the first one's index.
  std::size_t add_cells(std::size_t cells);
  std::size_t size() const { return cells_; }
  void prefetch(std::size_t cell) const {
    if (cell < cells_) __builtin_prefetch(data_.data() + cell * width_);
  }
  void add(std::size_t cell, std::size_t slot, const Value& v) { add(std::span(&cell, 1), slot, v); }
  // A value added to the same slot of several cells.
  void add(std::span<const std::size_t> cells, std::size_t slot, const Value& v);
  // The slot's summary under the function it was made for.
  Value result(std::size_t cell, std::size_t slot) const;

 private:
  enum class Kind : std::uint8_t { None, Count, Numbers, Sum, Average, Max, Min, Product, Moments };
  struct Slot {
    Kind kind = Kind::None;
    PivotFunc func = PivotFunc::Sum;
    std::uint32_t at = 0;  // its first number in a cell's run
    std::uint32_t moment = 0;  // among the moment slots, which one
  };
  std::vector<Slot> slots_;
  std::size_t width_ = 0;  // numbers a cell holds
  std::size_t moment_slots_ = 0;
  std::vector<std::vector<double>> samples_;  // by cell and moment slot
  std::size_t cells_ = 0;
  std::vector<double> data_;          // counts too: sources hold fewer than 2^32 records
  std::vector<std::uint8_t> error_;   // by cell and slot
  bool any_error_ = false;            // an error was met: results look at the errors
};

// A finite number as itself (negative zero as 0), anything else #NUM!.
Value finite_number(double x);

}  // namespace quarn_pivot
