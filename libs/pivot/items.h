#pragma once
// Pivot field items: what counts as one item of a field (a text in any
// letter case, a number with the same bits, a date in the same group), how
// items are labelled and ordered, the sorted item trees of the row and
// column fields, and the accumulator of one value field in one report cell.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

struct Item {
  std::string label;
  std::string lower;  // label, Unicode lower-cased: the text order
  Value value;        // what report cells show
  double num = 0;     // numeric order key
  std::uint32_t first = 0;
  bool plain_number = false;
  std::uint8_t rank = 0;  // 0 number or date group, 1 text, 2 logical, 3 error, 4 blank
};

// The item a value makes and its identity key.
std::pair<std::string, Item> make_item(const Workbook& workbook, const Value& value, PivotDateGroup group,
                                       std::string_view format, std::uint32_t first);
// The label make_item would give.
std::string item_label(const Workbook& workbook, const Value& value, PivotDateGroup group, std::string_view format);
// The item order: kind, then number (total order), then lower-cased text.
bool item_less(const Item& a, const Item& b);
int cmp_items(const Item& a, const Item& b);

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Ids under 64-bit keys (item shortcuts, key tries, report cells): open
// addressing with linear probing over one flat array, since an aggregation
// looks several of them up for every source record. An insertion may move
// entries, so a pointer it gives lasts until the next one.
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
  std::uint32_t intern(const Workbook& workbook, const Value& value, PivotDateGroup group, std::string_view format,
                       std::uint32_t first);
  std::string label(std::uint32_t index) const;
  // Orders the items as `labels` lists them, the unlisted after them in
  // record order: the order an unsorted field keeps (see build_tree).
  void follow(std::span<const std::string> labels);
  const std::vector<Item>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }

 private:
  // The item under an identity key, or none; `hash` is the key's.
  std::optional<std::uint32_t> find_key(std::string_view key, std::uint64_t hash) const;
  void add_key(std::string key, std::uint64_t hash);

  std::vector<Item> items_;
  // Items by identity key: open addressing over the keys' hashes, compared
  // before any text, so a lookup touches one slot and one hash.
  std::vector<std::string> keys_;      // by item
  std::vector<std::uint64_t> hashes_;  // by item
  std::vector<std::uint32_t> slots_;   // an item + 1, 0 for none
  // Shortcuts past the key text: numbers by their bits, and texts by their
  // shared characters (the values outlive one computation's interning).
  IdMap numbers_;
  IdMap texts_;
  std::string scratch_;
};

using Key = std::vector<std::uint32_t>;

struct Node {
  std::uint32_t item = 0;
  std::vector<Node> children;
};

// The sorted tree of the keys from `level` down; keys group by their entry
// at each level in order of first appearance before sorting.
std::vector<Node> build_tree(const std::vector<Key>& keys, std::size_t level, const std::vector<PivotField>& fields,
                             const std::vector<FieldItems>& items);
// For every key prefix below `path`, the ordered items of its children.
void collect_siblings(const std::vector<Node>& nodes, Key& path, std::map<Key, std::vector<std::uint32_t>>& map);
// The first `limit` labels, sorted, of the distinct items of a column.
std::vector<std::string> distinct_labels(const Workbook& workbook, const Source& source, std::size_t column,
                                         PivotDateGroup group, std::size_t limit);
// Whether a label names the item: its label in any ASCII case, or, for a
// plain number, its General text, by which files name numbers (dates by
// their serial).
bool label_names(const Item& item, std::string_view text);
// Whether the field's collapsed items name item `index` of `items`.
bool is_collapsed(const PivotField& field, const FieldItems& items, std::uint32_t index);

inline constexpr std::uint8_t kNoError = 255;

// One value field's running summary in one report cell.
struct Acc {
  std::uint64_t count = 0;
  std::uint64_t n = 0;
  double sum = 0;
  double product = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double m2 = 0;
  std::uint8_t error = kNoError;

  // `moments`: keep the running mean and squared deviations too, which
  // only the deviations and variances read.
  void add(const Value& v, bool moments = true);
  Value result(PivotFunc func) const;
};

// Whether the function reads an accumulator's moments.
bool needs_moments(PivotFunc func);

// A finite number as itself (negative zero as 0), anything else #NUM!.
Value finite_number(double x);

}  // namespace quarn_pivot
