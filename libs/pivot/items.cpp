#include "pivot/items.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstring>
#include <fmt/format.h>
#include <unordered_map>

#include "core/date.h"
#include "core/numtext.h"
#include "core/sums.h"
#include "core/unicode.h"
#include "numfmt/format.h"
#include "numfmt/number_format.h"
#include "pivot/source.h"

namespace quarn_pivot {

namespace unicode = quarn_core::unicode;
using quarn_core::CellError;
using quarn_core::sums::Sum;

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// (label, group number) of a date group; none when the value is no date.
std::optional<std::pair<std::string, double>> date_group(const Workbook& workbook, double serial,
                                                         PivotDateGroup group) {
  if (group == PivotDateGroup::None) return std::nullopt;
  const auto dt = quarn_core::date::datetime_from_serial(workbook.date_system, serial);
  if (!dt || dt->month < 1 || dt->month > 12) return std::nullopt;
  switch (group) {
    case PivotDateGroup::Years:
      return std::pair{std::to_string(dt->year), static_cast<double>(dt->year)};
    case PivotDateGroup::Quarters: {
      const auto q = (dt->month - 1) / 3 + 1;
      return std::pair{fmt::format("Qtr{}", q), static_cast<double>(q)};
    }
    case PivotDateGroup::Months:
      return std::pair{std::string(kMonths[dt->month - 1]), static_cast<double>(dt->month)};
    case PivotDateGroup::Days:
      return std::pair{fmt::format("{}-{}", dt->day, kMonths[dt->month - 1]),
                       static_cast<double>(dt->month * 100 + dt->day)};
    case PivotDateGroup::None:
      break;
  }
  return std::nullopt;
}

// Eight bytes with their ASCII capitals lowered; other bytes as they are.
constexpr std::uint64_t fold8(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t low = x & (0x7F * kOnes);
  const std::uint64_t from_a = low + (0x80 - 'A') * kOnes;    // high bit: at least 'A'
  const std::uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;  // high bit: past 'Z'
  const std::uint64_t capital = from_a & ~past_z & ~x & (0x80 * kOnes);
  return x | (capital >> 2);
}

// Up to eight bytes as one number, zeros past the end.
std::uint64_t load8(const char* p, std::size_t n) {
  std::uint64_t x = 0;
  if (n > 0) std::memcpy(&x, p, std::min<std::size_t>(n, 8));
  return x;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A text's hash with its ASCII letters in lower case.
std::uint64_t folded_hash(std::string_view s) {
  std::uint64_t h = 0x243F6A8885A308D3ULL ^ s.size();
  for (std::size_t i = 0; i < s.size(); i += 8) {
    h = (h ^ fold8(load8(s.data() + i, s.size() - i))) * 0x9E3779B97F4A7C15ULL;
  }
  return mix(h);
}

// Whether two texts are the same characters, shared or copied.
bool same_text(std::string_view a, std::string_view b) {
  return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i += 8) {
    if (fold8(load8(a.data() + i, a.size() - i)) != fold8(load8(b.data() + i, b.size() - i))) return false;
  }
  return true;
}

int folded_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(unicode::ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(unicode::ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view bool_label(bool b) { return b ? "TRUE" : "FALSE"; }

}  // namespace

const Value& FieldItems::extra(std::uint32_t index) const {
  static const Value kNone;
  return index < extra_.size() ? extra_[index] : kNone;
}

std::string_view FieldItems::label(std::uint32_t index) const {
  if (index >= items_.size()) return {};
  const Item& item = items_[index];
  if (item.plain_number) return extra(index).as_text();
  switch (item.value.kind()) {
    case Value::Kind::Text:
      return item.value.as_text();
    case Value::Kind::Bool:
      return bool_label(item.value.as_bool());
    case Value::Kind::Error:
      return quarn_core::value::error_text(item.value.as_error());
    default:
      return {};
  }
}

std::vector<Value> FieldItems::release_labels() {
  std::vector<Value> out;
  out.reserve(items_.size());
  for (std::uint32_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    if (item.plain_number) {
      out.push_back(i < extra_.size() ? std::move(extra_[i]) : Value());
    } else if (item.value.is_text()) {
      out.push_back(std::move(item.value));
    } else {
      out.push_back(Value::text(label(i)));
    }
  }
  *this = FieldItems();
  return out;
}

double FieldItems::number(std::uint32_t index) const {
  const Item& item = items_[index];
  if (item.plain_number) return item.value.as_number();
  if (item.rank == 0) return extra(index).as_number();
  if (item.rank == 2) return item.value.as_bool() ? 1 : 0;
  return 0;
}

std::string_view FieldItems::order_text(std::uint32_t index, std::string& scratch) const {
  const Item& item = items_[index];
  if (item.ascii) return label(index);
  // A text keeps its own; logicals, errors and blanks are ASCII.
  if (item.rank != 0) return extra(index).as_text();
  scratch = unicode::lower(label(index));
  return scratch;
}

Item FieldItems::make(const Workbook& workbook, const Value& raw, PivotDateGroup group, std::string_view format,
                      std::uint32_t first) {
  const Value v = raw.is_array() ? raw.scalar() : raw;
  Item item;
  item.first = first;
  Value more;
  std::string_view shown;
  switch (v.kind()) {
    case Value::Kind::Number: {
      const double x = v.as_number();
      if (auto g = date_group(workbook, x, group)) {
        item.value = Value::text(g->first);
        more = Value::number(g->second);
        shown = item.value.as_text();
        break;
      }
      more = Value::text(quarn_numfmt::shown_text(
          quarn_numfmt::format_value(v, quarn_numfmt::NumberFormat::parse_cached(format), workbook.date_system)));
      item.value = v;
      item.plain_number = true;
      shown = more.as_text();
      break;
    }
    case Value::Kind::Text:
      item.value = v;
      item.rank = 1;
      shown = v.as_text();
      break;
    case Value::Kind::Bool:
      item.value = v;
      item.rank = 2;
      shown = bool_label(v.as_bool());
      break;
    case Value::Kind::Error:
      item.value = v;
      item.rank = 3;
      shown = quarn_core::value::error_text(v.as_error());
      break;
    case Value::Kind::Empty:
    case Value::Kind::Array:
      item.value = Value::text("(blank)");
      item.rank = 4;
      shown = item.value.as_text();
      break;
  }
  item.ascii = is_ascii(shown);
  if (!item.ascii && item.rank == 1) more = Value::text(unicode::lower(shown));
  if (!more.is_empty()) {
    extra_.resize(items_.size());
    extra_.push_back(std::move(more));
  }
  return item;
}

int FieldItems::compare(std::uint32_t a, std::uint32_t b) const {
  const Item& x = items_[a];
  const Item& y = items_[b];
  if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
  const auto o = std::strong_order(number(a), number(b));
  if (o != 0) return o < 0 ? -1 : 1;
  std::string p, q;
  return folded_compare(order_text(a, p), order_text(b, q));
}

std::pair<std::uint32_t*, bool> IdMap::try_emplace(std::uint64_t key, std::uint32_t id) {
  // At most half full.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) {
      s = Slot{key, id, true};
      ++size_;
      return {&s.id, true};
    }
    if (s.key == key) return {&s.id, false};
  }
}

const std::uint32_t* IdMap::find(std::uint64_t key) const {
  if (size_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.key == key) return &s.id;
  }
}

void IdMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::size_t capacity = old.empty() ? 16 : 2 * old.size();
  slots_.assign(capacity, Slot{});
  shift_ = 64 - std::countr_zero(capacity);
  size_ = 0;
  for (const Slot& s : old)
    if (s.used) try_emplace(s.key, s.id);
}

// What makes a value one item: its kind and, by kind, the number's bits,
// the date group's number, the lower-cased text, the logical or the error.
struct FieldItems::Identity {
  std::uint8_t rank = 0;
  bool plain_number = false;
  std::uint64_t bits = 0;  // number, group number, logical or error
  std::string_view text;   // lower-cased but for ASCII letters
  std::uint64_t hash = 0;
};

std::uint32_t FieldItems::intern(const Workbook& workbook, const Value& value, PivotDateGroup group,
                                 std::string_view format, std::uint32_t first) {
  // One field interns under one grouping and format, so a number's bits or
  // a text's characters always lead to the same item.
  constexpr std::size_t kRecent = 8192;
  Recent* recent = nullptr;
  std::uint64_t recent_key = 0;
  std::uint8_t recent_kind = 0;
  if (value.is_number()) {
    recent_kind = 1;
    recent_key = std::bit_cast<std::uint64_t>(value.as_number());
  } else if (value.is_text() && !value.as_text().empty()) {
    recent_kind = 2;
    recent_key = reinterpret_cast<std::uintptr_t>(value.as_text().data());
  }
  if (recent_kind != 0) {
    if (recent_.empty()) recent_.resize(kRecent);
    recent = &recent_[mix(recent_key + recent_kind) & (kRecent - 1)];
    if (recent->kind == recent_kind && recent->key == recent_key &&
        (recent_kind == 1 || same_text(items_[recent->item].value.as_text(), value.as_text()))) {
      return recent->item;
    }
  }
  const Value v = value.is_array() ? value.scalar() : value;
  Identity id;
  switch (v.kind()) {
    case Value::Kind::Number: {
      const double x = v.as_number();
      if (const auto g = date_group(workbook, x, group)) {
        id.bits = std::bit_cast<std::uint64_t>(g->second);
      } else {
        id.plain_number = true;
        id.bits = std::bit_cast<std::uint64_t>(x);
      }
      id.rank = 0;
      break;
    }
    case Value::Kind::Text:
      id.rank = 1;
      id.text = v.as_text();
      if (!is_ascii(id.text)) {
        scratch_ = unicode::lower(id.text);
        id.text = scratch_;
      }
      break;
    case Value::Kind::Bool:
      id.rank = 2;
      id.bits = v.as_bool() ? 1 : 0;
      break;
    case Value::Kind::Error:
      id.rank = 3;
      id.bits = static_cast<std::uint64_t>(v.as_error());
      break;
    case Value::Kind::Empty:
    case Value::Kind::Array:
      id.rank = 4;
      break;
  }
  id.hash = identity_hash(id);
  if (slots_.empty() && !items_.empty()) {
    // The tables were let go: the items are found again by their identities.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 4 * items_.size())), 0);
    std::string scratch;
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
      add_slot(static_cast<std::uint32_t>(identity_hash(identity_of(i, scratch))), i);
    }
  }
  std::uint32_t index = 0;
  if (const auto found = find(id)) {
    index = *found;
  } else {
    index = static_cast<std::uint32_t>(items_.size());
    Item made = make(workbook, value, group, format, first);
    items_.push_back(std::move(made));
    add_slot(static_cast<std::uint32_t>(id.hash), index);
  }
  if (recent != nullptr) *recent = Recent{recent_key, index, recent_kind};
  return index;
}

std::uint64_t FieldItems::identity_hash(const Identity& id) {
  switch (id.rank) {
    case 0:
      return mix(id.bits ^ (id.plain_number ? 0x6E : 0x67));
    case 1:
      return folded_hash(id.text);
    case 2:
      return mix(id.bits ^ 0x6C);
    case 3:
      return mix(id.bits ^ 0x65);
    default:
      return mix(0x62);
  }
}

// The identity an item has, its text in `scratch` if need be.
FieldItems::Identity FieldItems::identity_of(std::uint32_t index, std::string& scratch) const {
  const Item& item = items_[index];
  Identity id;
  id.rank = item.rank;
  id.plain_number = item.plain_number;
  switch (item.rank) {
    case 0:
      id.bits = std::bit_cast<std::uint64_t>(number(index));
      break;
    case 1:
      id.text = order_text(index, scratch);
      break;
    case 2:
      id.bits = item.value.as_bool() ? 1 : 0;
      break;
    case 3:
      id.bits = static_cast<std::uint64_t>(item.value.as_error());
      break;
    default:
      break;
  }
  return id;
}

// Whether the item has the identity.
bool FieldItems::has(std::uint32_t index, const Identity& id, std::string& scratch) const {
  const Item& item = items_[index];
  if (item.rank != id.rank) return false;
  switch (id.rank) {
    case 0:
      return item.plain_number == id.plain_number && std::bit_cast<std::uint64_t>(number(index)) == id.bits;
    case 1:
      return folded_equal(order_text(index, scratch), id.text);
    case 2:
      return (item.value.as_bool() ? 1u : 0u) == id.bits;
    case 3:
      return static_cast<std::uint64_t>(item.value.as_error()) == id.bits;
    default:
      return true;
  }
}

void FieldItems::drop_lookups() {
  slots_ = std::vector<std::uint64_t>();
  recent_ = std::vector<Recent>();
}

std::optional<std::uint32_t> FieldItems::find(const Identity& id) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  const auto hash = static_cast<std::uint32_t>(id.hash);
  std::string scratch;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
    const auto at = static_cast<std::uint32_t>(slot) - 1;
    if (has(at, id, scratch)) return at;
  }
}

void FieldItems::add_slot(std::uint32_t hash, std::uint32_t index) {
  const auto place = [this](std::uint64_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  };
  const std::uint64_t slot = (static_cast<std::uint64_t>(hash) << 32) | (std::uint64_t{index} + 1);
  // At most half full; growing places every slot afresh.
  if (2 * items_.size() > slots_.size()) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * old.size())), 0);
    for (const std::uint64_t s : old)
      if (s != 0) place(s);
  }
  place(slot);
}

void FieldItems::follow(std::span<const std::string> labels) {
  if (labels.empty()) return;
  const auto listed = static_cast<std::uint32_t>(std::min<std::size_t>(labels.size(), UINT32_MAX / 2));
  std::unordered_map<std::string_view, std::uint32_t> place;
  place.reserve(labels.size());
  for (std::uint32_t i = 0; i < listed; ++i) place.try_emplace(labels[i], i);
  for (std::uint32_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    const auto it = place.find(label(i));
    item.first = it != place.end() ? it->second : listed + std::min(item.first, UINT32_MAX / 2);
  }
}

Key PrefixTrie::key(std::uint32_t id) const {
  Key out;
  key(id, out);
  return out;
}

void PrefixTrie::key(std::uint32_t id, Key& out) const {
  out.resize(nodes_[id].depth);
  for (auto i = out.size(); i > 0; --i) {
    out[i - 1] = nodes_[id].item;
    id = nodes_[id].parent;
  }
}

namespace {

// Each item's place in its field's order, equal for items the order cannot
// tell apart: sorting a level then compares integers, not labels.
std::vector<std::uint32_t> item_places(const PivotField& field, const FieldItems& items) {
  const auto& list = items.items();
  // The sort reads compact records of unsigned keys: most pairs differ in
  // kind, number (its bits turned to compare in the total order) or the
  // first sixteen bytes of the lower-cased text, none of which leaves the
  // record; the rest compare the whole text.
  // A text's number is 0, so its two keys hold the first sixteen bytes of
  // its text; other kinds' hold their number and first eight bytes.
  struct Rec {
    std::uint64_t key[2];
    std::uint32_t index;
    std::uint8_t rank;
  };
  std::vector<Rec> recs(list.size());
  std::string scratch;
  for (std::uint32_t i = 0; i < recs.size(); ++i) {
    const Item& item = list[i];
    const std::string_view text = items.order_text(i, scratch);
    // Big-endian, so the keys compare as the bytes do; past the end, zeros.
    const std::uint64_t head = std::byteswap(fold8(load8(text.data(), text.size())));
    if (item.rank == 1) {
      const std::uint64_t tail =
          text.size() > 8 ? std::byteswap(fold8(load8(text.data() + 8, text.size() - 8))) : 0;
      recs[i] = Rec{{head, tail}, i, item.rank};
      continue;
    }
    const auto bits = std::bit_cast<std::uint64_t>(items.number(i));
    const std::uint64_t number = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    recs[i] = Rec{{number, head}, i, item.rank};
  }
  const auto cmp = [&](const Rec& a, const Rec& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    for (std::size_t k = 0; k < 2; ++k) {
      if (a.key[k] != b.key[k]) return a.key[k] < b.key[k] ? -1 : 1;
    }
    std::string x, y;
    return folded_compare(items.order_text(a.index, x), items.order_text(b.index, y));
  };
  const auto less = [&](const Rec& a, const Rec& b) {
    switch (field.sort) {
      case quarn_model::PivotSort::Asc:
        return cmp(a, b) < 0;
      case quarn_model::PivotSort::Desc:
        return cmp(b, a) < 0;
      case quarn_model::PivotSort::None:
        break;
    }
    return list[a.index].first < list[b.index].first;
  };
  std::ranges::sort(recs, less);
  std::vector<std::uint32_t> place(list.size(), 0);
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i > 0 && less(recs[i - 1], recs[i])) ++at;
    place[recs[i].index] = at;
  }
  return place;
}

}  // namespace

Tree build_tree(const PrefixTrie& trie, const std::vector<PivotField>& fields, const std::vector<FieldItems>& items) {
  Tree tree;
  const std::size_t depth = std::min(fields.size(), items.size());
  const auto n = static_cast<std::uint32_t>(trie.size());
  std::vector<std::vector<std::uint32_t>> places(depth);
  for (std::size_t l = 0; l < depth; ++l) places[l] = item_places(fields[l], items[l]);
  // Children gather under their parents in the order they were met, then
  // each parent's are sorted by place, the order met among equal places.
  tree.start_.assign(std::size_t{n} + 1, 0);
  for (std::uint32_t id = 1; id < n; ++id) {
    if (trie.depth(id) <= depth) ++tree.start_[trie.parent(id) + 1];
  }
  for (std::uint32_t id = 0; id < n; ++id) tree.start_[id + 1] += tree.start_[id];
  std::vector<std::uint64_t> order(tree.start_[n]);
  {
    std::vector<std::uint32_t> fill(tree.start_.begin(), tree.start_.end() - 1);
    for (std::uint32_t id = 1; id < n; ++id) {
      const std::uint32_t d = trie.depth(id);
      if (d > depth) continue;
      const auto& place = places[d - 1];
      const std::uint32_t item = trie.item(id);
      const std::uint64_t rank = item < place.size() ? place[item] : 0;
      order[fill[trie.parent(id)]++] = (rank << 32) | id;
    }
  }
  for (std::uint32_t id = 0; id < n; ++id) {
    const auto first = order.begin() + tree.start_[id];
    const auto last = order.begin() + tree.start_[id + 1];
    if (last - first > 1) std::sort(first, last);
  }
  tree.nodes_.reserve(order.size());
  for (const std::uint64_t o : order) {
    const auto id = static_cast<std::uint32_t>(o);
    tree.nodes_.push_back(Node{trie.item(id), id});
  }
  return tree;
}

std::vector<std::string> distinct_labels(const Workbook& workbook, const Source& source, std::size_t column,
                                         PivotDateGroup group, std::size_t limit) {
  FieldItems items;
  const std::string_view format = source.format(column);
  for (std::size_t r = 0; r < source.records.size(); ++r) {
    if (column >= source.records[r].size()) continue;
    items.intern(workbook, source.records[r][column], group, format, static_cast<std::uint32_t>(r));
    if (items.size() > 100'000) break;
  }
  std::vector<std::uint32_t> sorted(items.size());
  for (std::uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::ranges::stable_sort(sorted, [&](std::uint32_t a, std::uint32_t b) { return items.compare(a, b) < 0; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sorted.size() && i < limit; ++i) out.emplace_back(items.label(sorted[i]));
  return out;
}

bool FieldItems::names(std::uint32_t index, std::string_view text) const {
  if (unicode::eq_ignore_ascii_case(text, label(index))) return true;
  const Item& item = items_[index];
  return item.plain_number && item.value.is_number() &&
         text == quarn_core::value::number_to_text(item.value.as_number());
}

bool is_collapsed(const PivotField& field, const FieldItems& items, std::uint32_t index) {
  if (index >= items.size() || field.collapsed_items.empty()) return false;
  return std::ranges::any_of(field.collapsed_items, [&](const std::string& c) { return items.names(index, c); });
}

Accumulators::Accumulators(std::span<const std::optional<PivotFunc>> slots) {
  for (const auto& f : slots) {
    Slot slot;
    slot.at = static_cast<std::uint32_t>(width_);
    if (f) {
      // In the order of PivotFunc.
      static constexpr std::array<Kind, 11> kKinds = {Kind::Sum,     Kind::Count,   Kind::Average, Kind::Max,
                                                      Kind::Min,     Kind::Product, Kind::Numbers, Kind::Moments,
                                                      Kind::Moments, Kind::Moments, Kind::Moments};
      slot.func = *f;
      slot.kind = kKinds[static_cast<std::size_t>(*f)];
      if (slot.kind == Kind::Moments) slot.moment = static_cast<std::uint32_t>(moment_slots_++);
    }
    // Numbers held: the count alone, a compensated sum (its two parts), or
    // a value and the count of numbers; the average keeps a compensated sum
    // and the count; the moments keep their numbers apart.
    static constexpr std::array<std::size_t, 9> kWidth = {0, 1, 1, 2, 3, 2, 2, 2, 0};
    width_ += kWidth[static_cast<std::size_t>(slot.kind)];
    slots_.push_back(slot);
  }
}

std::size_t Accumulators::add_cells(std::size_t cells) {
  const std::size_t first = cells_;
  cells_ += cells;
  // Cells come one by one: appended, not resized.
  for (std::size_t k = 0; k < cells * width_; ++k) data_.push_back(0);
  for (std::size_t k = 0; k < cells * slots_.size(); ++k) error_.push_back(kNoError);
  for (std::size_t k = 0; k < cells * moment_slots_; ++k) samples_.emplace_back();
  return first;
}

void Accumulators::add(std::span<const std::size_t> cells, std::size_t slot, const Value& v) {
  const Slot& s = slots_[slot];
  const auto each = [&](auto&& update) {
    for (const std::size_t cell : cells) update(data_.data() + cell * width_ + s.at);
  };
  switch (v.kind()) {
    case Value::Kind::Empty:
      return;
    case Value::Kind::Number: {
      const double x = v.as_number();
      switch (s.kind) {
        case Kind::None:
          return;
        case Kind::Count:
        case Kind::Numbers:
          return each([](double* p) { p[0] += 1; });
        case Kind::Sum:
          return each([x](double* p) { Sum::add_to(p[0], p[1], x); });
        case Kind::Average:
          return each([x](double* p) {
            Sum::add_to(p[0], p[1], x);
            p[2] += 1;
          });
        case Kind::Max:
          return each([x](double* p) {
            p[1] += 1;
            if (p[1] == 1 || p[0] <= x) p[0] = x;
          });
        case Kind::Min:
          return each([x](double* p) {
            p[1] += 1;
            if (p[1] == 1 || x <= p[0]) p[0] = x;
          });
        case Kind::Product:
          return each([x](double* p) {
            p[1] += 1;
            p[0] = p[1] == 1 ? x : p[0] * x;
          });
        case Kind::Moments:
          for (const std::size_t cell : cells) samples_[cell * moment_slots_ + s.moment].push_back(x);
          return;
      }
      return;
    }
    case Value::Kind::Error:
      if (s.kind == Kind::Count) return each([](double* p) { p[0] += 1; });
      if (s.kind == Kind::None || s.kind == Kind::Numbers) return;
      for (const std::size_t cell : cells) {
        std::uint8_t& e = error_[cell * slots_.size() + slot];
        if (e == kNoError) {
          e = static_cast<std::uint8_t>(v.as_error());
          any_error_ = true;
        }
      }
      return;
    default:
      if (s.kind == Kind::Count) each([](double* p) { p[0] += 1; });
      return;
  }
}

Value finite_number(double x) {
  if (!std::isfinite(x)) return Value::error(CellError::Num);
  return Value::number(x == 0 ? 0.0 : x);
}

Value Accumulators::result(std::size_t cell, std::size_t slot) const {
  const Slot& s = slots_[slot];
  const double* p = data_.data() + cell * width_ + s.at;
  const auto div0 = Value::error(CellError::Div0);
  switch (s.kind) {
    case Kind::None:
      return finite_number(0);
    case Kind::Count:
    case Kind::Numbers:
      return Value::number(p[0]);
    default:
      break;
  }
  if (any_error_ && error_[cell * slots_.size() + slot] != kNoError) {
    return Value::error(static_cast<CellError>(error_[cell * slots_.size() + slot]));
  }
  switch (s.kind) {
    case Kind::Sum:
      return finite_number(Sum::value_of(p[0], p[1]));
    case Kind::Average:
      return p[2] == 0 ? div0 : finite_number(Sum::value_of(p[0], p[1]) / p[2]);
    case Kind::Max:
    case Kind::Min:
    case Kind::Product:
      return finite_number(p[1] == 0 ? 0 : p[0]);
    case Kind::Moments: {
      // The sum of squares VAR.S and VAR.P take, over the same numbers.
      const std::vector<double>& xs = samples_[cell * moment_slots_ + s.moment];
      const auto n = static_cast<double>(xs.size());
      const bool population = s.func == PivotFunc::StdDevP || s.func == PivotFunc::VarP;
      if (population ? n == 0 : n < 2) return div0;
      const double v = quarn_core::sums::spread(xs).devsq / (population ? n : n - 1);
      const bool root = s.func == PivotFunc::StdDevP || s.func == PivotFunc::StdDev;
      return finite_number(root ? std::sqrt(v) : v);
    }
    default:
      return finite_number(0);
  }
}

}  // namespace quarn_pivot
