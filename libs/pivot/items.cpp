#include "pivot/items.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <fmt/format.h>

#include "core/date.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "numfmt/format.h"
#include "numfmt/number_format.h"
#include "pivot/source.h"

namespace quarn_pivot {

namespace unicode = quarn_core::unicode;
using quarn_core::CellError;

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string lower_text(std::string_view s) {
  const bool ascii = std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? unicode::ascii_lower(s) : unicode::lower(s);
}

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

std::string shortest(double x) {
  // Shortest decimal that reads back as the same double.
  return quarn_core::numtext::plain_shortest(x);
}

// Writes the key into `key`; the item itself is built only when asked.
template <bool kBuild>
void make(const Workbook& workbook, const Value& raw, PivotDateGroup group, std::string_view format,
          std::uint32_t first, std::string& key, Item* item) {
  const Value v = raw.is_array() ? raw.scalar() : raw;
  key.clear();
  switch (v.kind()) {
    case Value::Kind::Number: {
      const double x = v.as_number();
      if (auto g = date_group(workbook, x, group)) {
        key = "g" + shortest(g->second);
        if constexpr (kBuild) {
          item->lower = lower_text(g->first);
          item->value = Value::text(g->first);
          item->label = std::move(g->first);
          item->num = g->second;
          item->rank = 0;
        }
        break;
      }
      key = "n" + std::to_string(std::bit_cast<std::uint64_t>(x));
      if constexpr (kBuild) {
        item->label = quarn_numfmt::shown_text(
            quarn_numfmt::format_value(v, quarn_numfmt::NumberFormat::parse_cached(format), workbook.date_system));
        item->lower = lower_text(item->label);
        item->value = v;
        item->num = x;
        item->plain_number = true;
        item->rank = 0;
      }
      break;
    }
    case Value::Kind::Text:
      key = "t";
      key += lower_text(v.as_text());
      if constexpr (kBuild) {
        item->label = std::string(v.as_text());
        item->lower = key.substr(1);
        item->value = v;
        item->rank = 1;
      }
      break;
    case Value::Kind::Bool:
      key = v.as_bool() ? "lTRUE" : "lFALSE";
      if constexpr (kBuild) {
        item->label = v.as_bool() ? "TRUE" : "FALSE";
        item->lower = lower_text(item->label);
        item->value = v;
        item->num = v.as_bool() ? 1 : 0;
        item->rank = 2;
      }
      break;
    case Value::Kind::Error:
      key = "e";
      key += quarn_core::value::error_text(v.as_error());
      if constexpr (kBuild) {
        item->label = std::string(quarn_core::value::error_text(v.as_error()));
        item->lower = lower_text(item->label);
        item->value = v;
        item->rank = 3;
      }
      break;
    case Value::Kind::Empty:
    case Value::Kind::Array:
      key = "b";
      if constexpr (kBuild) {
        item->label = "(blank)";
        item->lower = "(blank)";
        item->value = Value::text("(blank)");
        item->rank = 4;
      }
      break;
  }
  if constexpr (kBuild) item->first = first;
}

}  // namespace

std::pair<std::string, Item> make_item(const Workbook& workbook, const Value& value, PivotDateGroup group,
                                       std::string_view format, std::uint32_t first) {
  std::pair<std::string, Item> out;
  make<true>(workbook, value, group, format, first, out.first, &out.second);
  return out;
}

std::string item_label(const Workbook& workbook, const Value& value, PivotDateGroup group, std::string_view format) {
  return make_item(workbook, value, group, format, 0).second.label;
}

int cmp_items(const Item& a, const Item& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  const auto o = std::strong_order(a.num, b.num);
  if (o != 0) return o < 0 ? -1 : 1;
  const int c = a.lower.compare(b.lower);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool item_less(const Item& a, const Item& b) { return cmp_items(a, b) < 0; }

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

std::uint32_t FieldItems::intern(const Workbook& workbook, const Value& value, PivotDateGroup group,
                                 std::string_view format, std::uint32_t first) {
  // One field interns under one grouping and format, so a number's bits or
  // a text's characters always lead to the same item.
  const Value& v = value;
  std::uint32_t* shortcut = nullptr;
  if (v.is_number()) {
    const auto [id, fresh] = numbers_.try_emplace(std::bit_cast<std::uint64_t>(v.as_number()), 0);
    if (!fresh) return *id;
    shortcut = id;
  } else if (v.is_text() && !v.as_text().empty()) {
    const auto [id, fresh] = texts_.try_emplace(reinterpret_cast<std::uintptr_t>(v.as_text().data()), 0);
    if (!fresh) return *id;
    shortcut = id;
  }
  make<false>(workbook, value, group, format, first, scratch_, nullptr);
  const std::uint64_t hash = StringHash{}(scratch_);
  std::uint32_t index = 0;
  if (const auto found = find_key(scratch_, hash)) {
    index = *found;
  } else {
    auto made = make_item(workbook, value, group, format, first);
    index = static_cast<std::uint32_t>(items_.size());
    items_.push_back(std::move(made.second));
    add_key(std::move(made.first), hash);
  }
  if (shortcut != nullptr) *shortcut = index;
  return index;
}

std::optional<std::uint32_t> FieldItems::find_key(std::string_view key, std::uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == 0) return std::nullopt;
    if (hashes_[at - 1] == hash && keys_[at - 1] == key) return at - 1;
  }
}

void FieldItems::add_key(std::string key, std::uint64_t hash) {
  keys_.push_back(std::move(key));
  hashes_.push_back(hash);
  // At most half full; growing places every key afresh.
  if (2 * keys_.size() > slots_.size()) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 4 * keys_.size())), 0);
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      const std::size_t mask = slots_.size() - 1;
      std::size_t i = hashes_[k] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(k + 1);
    }
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(keys_.size());
}

std::string FieldItems::label(std::uint32_t index) const {
  return index < items_.size() ? items_[index].label : std::string();
}

void FieldItems::follow(std::span<const std::string> labels) {
  if (labels.empty()) return;
  const auto listed = static_cast<std::uint32_t>(std::min<std::size_t>(labels.size(), UINT32_MAX / 2));
  std::unordered_map<std::string_view, std::uint32_t> place;
  place.reserve(labels.size());
  for (std::uint32_t i = 0; i < listed; ++i) place.try_emplace(labels[i], i);
  for (Item& item : items_) {
    const auto it = place.find(item.label);
    item.first = it != place.end() ? it->second : listed + std::min(item.first, UINT32_MAX / 2);
  }
}

namespace {

// Each item's place in its field's order, equal for items the order cannot
// tell apart: sorting a level then compares integers, not labels.
std::vector<std::uint32_t> item_places(const PivotField& field, const FieldItems& items) {
  const auto& list = items.items();
  // The sort reads compact records: most pairs differ in kind, number or
  // the first eight bytes of the lower-cased text, none of which leaves the
  // record; the rest compare the whole text.
  struct Rec {
    std::uint8_t rank;
    double num;
    std::uint64_t head;
    std::uint32_t first;
    std::uint32_t index;
  };
  std::vector<Rec> recs(list.size());
  for (std::uint32_t i = 0; i < recs.size(); ++i) {
    const Item& item = list[i];
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      const auto c = b < item.lower.size() ? static_cast<unsigned char>(item.lower[b]) : 0u;
      head = (head << 8) | c;
    }
    recs[i] = Rec{item.rank, item.num, head, item.first, i};
  }
  const auto cmp = [&](const Rec& a, const Rec& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    const auto o = std::strong_order(a.num, b.num);
    if (o != 0) return o < 0 ? -1 : 1;
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    const int c = list[a.index].lower.compare(list[b.index].lower);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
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
    return a.first < b.first;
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

std::vector<Node> build_level(std::span<const Key* const> keys, std::size_t level,
                              const std::vector<std::vector<std::uint32_t>>& places) {
  if (level >= places.size()) return {};
  std::vector<Node> nodes;
  IdMap group_of;  // item -> its node
  if (level + 1 == places.size()) {
    // The last level: its nodes have no children, so no keys are grouped.
    for (const Key* key : keys) {
      if (key->size() <= level) continue;
      const std::uint32_t item = (*key)[level];
      if (group_of.try_emplace(item, 0).second) nodes.push_back(Node{item, {}});
    }
  } else {
    std::vector<std::vector<const Key*>> groups;
    for (const Key* key : keys) {
      if (key->size() <= level) continue;
      const std::uint32_t item = (*key)[level];
      const auto [at, fresh] = group_of.try_emplace(item, static_cast<std::uint32_t>(groups.size()));
      if (fresh) {
        nodes.push_back(Node{item, {}});
        groups.emplace_back();
      }
      groups[*at].push_back(key);
    }
    for (std::size_t g = 0; g < nodes.size(); ++g) {
      nodes[g].children = build_level(groups[g], level + 1, places);
      groups[g] = {};
    }
  }
  // Nodes stand in first-appearance order; the stable sort keeps it among
  // items of one place.
  const auto& place = places[level];
  const auto rank = [&](const Node& n) { return n.item < place.size() ? place[n.item] : 0; };
  std::ranges::stable_sort(nodes, [&](const Node& a, const Node& b) { return rank(a) < rank(b); });
  return nodes;
}

}  // namespace

std::vector<Node> build_tree(const std::vector<Key>& keys, std::size_t level, const std::vector<PivotField>& fields,
                             const std::vector<FieldItems>& items) {
  const std::size_t depth = std::min(fields.size(), items.size());
  if (level >= depth) return {};
  std::vector<std::vector<std::uint32_t>> places(depth);
  for (std::size_t l = level; l < depth; ++l) places[l] = item_places(fields[l], items[l]);
  std::vector<const Key*> all;
  all.reserve(keys.size());
  for (const Key& key : keys) all.push_back(&key);
  return build_level(all, level, places);
}

void collect_siblings(const std::vector<Node>& nodes, Key& path, std::map<Key, std::vector<std::uint32_t>>& map) {
  auto& entry = map[path];
  entry.clear();
  for (const Node& n : nodes) entry.push_back(n.item);
  for (const Node& n : nodes) {
    path.push_back(n.item);
    collect_siblings(n.children, path, map);
    path.pop_back();
  }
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
  std::vector<const Item*> sorted;
  for (const Item& i : items.items()) sorted.push_back(&i);
  std::ranges::stable_sort(sorted, [](const Item* a, const Item* b) { return cmp_items(*a, *b) < 0; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sorted.size() && i < limit; ++i) out.push_back(sorted[i]->label);
  return out;
}

bool label_names(const Item& item, std::string_view text) {
  if (unicode::eq_ignore_ascii_case(text, item.label)) return true;
  return item.plain_number && item.value.is_number() &&
         text == quarn_core::value::number_to_text(item.value.as_number());
}

bool is_collapsed(const PivotField& field, const FieldItems& items, std::uint32_t index) {
  if (index >= items.size() || field.collapsed_items.empty()) return false;
  const Item& item = items.items()[index];
  return std::ranges::any_of(field.collapsed_items, [&](const std::string& c) { return label_names(item, c); });
}

void Acc::add(const Value& v, bool moments) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      return;
    case Value::Kind::Number: {
      const double x = v.as_number();
      ++count;
      ++n;
      sum += x;
      if (n == 1) {
        product = x;
        min = x;
        max = x;
      } else {
        product *= x;
        if (x <= min) min = x;
        if (max <= x) max = x;
      }
      if (moments) {
        const double d = x - mean;
        mean += d / static_cast<double>(n);
        m2 += (x - mean) * d;
      }
      return;
    }
    case Value::Kind::Error:
      ++count;
      if (error == kNoError) error = static_cast<std::uint8_t>(v.as_error());
      return;
    default:
      ++count;
      return;
  }
}

bool needs_moments(PivotFunc func) {
  return func == PivotFunc::StdDev || func == PivotFunc::StdDevP || func == PivotFunc::Var || func == PivotFunc::VarP;
}

Value finite_number(double x) {
  if (!std::isfinite(x)) return Value::error(CellError::Num);
  return Value::number(x == 0 ? 0.0 : x);
}

Value Acc::result(PivotFunc func) const {
  const auto div0 = Value::error(CellError::Div0);
  const double nn = static_cast<double>(n);
  switch (func) {
    case PivotFunc::Count:
      return Value::number(static_cast<double>(count));
    case PivotFunc::CountNumbers:
      return Value::number(nn);
    default:
      break;
  }
  if (error != kNoError) return Value::error(static_cast<CellError>(error));
  switch (func) {
    case PivotFunc::Sum:
      return finite_number(sum);
    case PivotFunc::Average:
      return n == 0 ? div0 : finite_number(sum / nn);
    case PivotFunc::Max:
      return finite_number(n == 0 ? 0 : max);
    case PivotFunc::Min:
      return finite_number(n == 0 ? 0 : min);
    case PivotFunc::Product:
      return finite_number(n == 0 ? 0 : product);
    case PivotFunc::StdDevP:
      return n == 0 ? div0 : finite_number(std::sqrt(std::max(m2 / nn, 0.0)));
    case PivotFunc::VarP:
      return n == 0 ? div0 : finite_number(std::max(m2 / nn, 0.0));
    case PivotFunc::StdDev:
      return n < 2 ? div0 : finite_number(std::sqrt(std::max(m2 / (nn - 1), 0.0)));
    case PivotFunc::Var:
      return n < 2 ? div0 : finite_number(std::max(m2 / (nn - 1), 0.0));
    default:
      return finite_number(sum);
  }
}

}  // namespace quarn_pivot
