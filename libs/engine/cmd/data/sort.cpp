#include "engine/cmd/data/sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "core/workers.h"
#include "engine/cmd/data/blocks.h"
#include "engine/cmd/data/range.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/sheet_objects.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::sort {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
using quarn_model::features::Anchor;
using quarn_model::features::AnchorMode;

constexpr std::string_view kSortId = "data.sort";
constexpr std::uint64_t kMaxSortCells = 20'000'000;
constexpr std::uint32_t kAutoRank = std::numeric_limits<std::uint32_t>::max();

std::uint32_t rank_of(const quarn_model::style::Color& c, const Workbook& wb) {
  const auto rgb = c.resolve(wb.theme);
  if (!rgb) return kAutoRank;
  return (std::uint32_t{rgb->r} << 16) | (std::uint32_t{rgb->g} << 8) | rgb->b;
}

// The position of a value in a custom order; past the end when not listed.
std::size_t list_position(const Value& v, const std::vector<std::string>& list) {
  if (!v.is_text()) return list.size();
  const std::string_view text = v.as_text();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].size() == text.size() && quarn_core::unicode::eq_ignore_ascii_case(list[i], text)) return i;
  return list.size();
}

// What a key sorts by, read once from its name. A key whose lines' places
// were worked out once its cells were read (values always, lists and
// colours where their direction allows) becomes PrecomputedPlaces: it
// compares those places, its direction already folded in.
enum class By : std::uint8_t { Values, CustomList, MatchCase, PrecomputedPlaces, CellColor, FontColor, Other };

By by_of(const SortKey& key, bool match_case) {
  if (key.by == "values") return key.custom_list ? By::CustomList : match_case ? By::MatchCase : By::Values;
  if (key.by == "cellColor") return By::CellColor;
  if (key.by == "fontColor") return By::FontColor;
  return By::Other;
}

// One key's order of two lines' key cells; `ra` and `rb` are their places
// (PrecomputedPlaces), custom-list positions or colour ranks.
std::weak_ordering compare_key(const SortKey& key, By by, const Value& va, std::uint32_t ra, const Value& vb,
                               std::uint32_t rb) {
  std::weak_ordering o = std::weak_ordering::equivalent;
  switch (by) {
    case By::PrecomputedPlaces:
      return ra <=> rb;
    case By::MatchCase:
      if (va.is_text() && vb.is_text()) {
        o = quarn_core::value::compare(va, vb);
        if (o == 0) o = case_order(va.as_text(), vb.as_text());
      } else {
        o = quarn_core::value::sort_compare(va, vb);
      }
      break;
    case By::CustomList:
    case By::CellColor:
    case By::FontColor:
      o = ra <=> rb;
      break;
    case By::Values:
    case By::Other:
      break;
  }
  // Blanks stay last in both directions.
  if (key.descending && !va.is_empty() && !vb.is_empty()) o = 0 <=> o;
  return o;
}

// A stable sort of items by a 64-bit key (`key(item)`), a byte of the key
// at a time from the lowest; bytes that all keys share are passed over.
template <class T, class Key>
void radix_sort(std::vector<T>& items, Key key) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::array<std::array<std::uint32_t, 256>, 8> count{};
  for (const T& item : items)
    for (std::size_t d = 0; d < 8; ++d) ++count[d][(key(item) >> (8 * d)) & 0xFF];
  std::vector<T> other;
  for (std::size_t d = 0; d < 8; ++d) {
    auto& c = count[d];
    if (std::ranges::any_of(c, [&](std::uint32_t x) { return x == n; })) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& x : c) at += std::exchange(x, at);
    other.resize(n);
    for (const T& item : items) other[c[(key(item) >> (8 * d)) & 0xFF]++] = item;
    items.swap(other);
  }
}

void radix_sort(std::vector<std::pair<std::uint64_t, std::uint32_t>>& items) {
  radix_sort(items, [](const std::pair<std::uint64_t, std::uint32_t>& item) { return item.first; });
}

// Items put in the order of their keys in place, a byte of the key at a
// time from the highest (equal keys in no particular order): no second
// array, for lists that only group equal keys.
void sort_in_place(std::span<std::pair<std::uint64_t, std::uint32_t>> items, int shift = 56) {
  using Item = std::pair<std::uint64_t, std::uint32_t>;
  const auto digit = [&](const Item& x) { return static_cast<std::size_t>((x.first >> shift) & 0xFF); };
  for (;;) {
    if (items.size() <= 32) {
      std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
      return;
    }
    std::array<std::size_t, 256> count{};
    for (const Item& x : items) ++count[digit(x)];
    // A byte all keys share: on to the next.
    if (std::ranges::any_of(count, [&](std::size_t c) { return c == items.size(); })) {
      if (shift == 0) return;
      shift -= 8;
      continue;
    }
    std::array<std::size_t, 256> head{}, end{};
    for (std::size_t b = 0, at = 0; b < 256; ++b) {
      head[b] = at;
      at += count[b];
      end[b] = at;
    }
    for (std::size_t b = 0; b < 256; ++b)
      while (head[b] < end[b]) {
        const std::size_t d = digit(items[head[b]]);
        if (d == b) ++head[b];
        else std::swap(items[head[b]], items[head[d]++]);
      }
    if (shift == 0) return;
    for (std::size_t b = 0, at = 0; b < 256; at += count[b++])
      if (count[b] > 1) sort_in_place(items.subspan(at, count[b]), shift - 8);
    return;
  }
}

// A number as a key whose unsigned order is the numbers' order, NaNs last.
std::uint64_t number_key(double d) {
  if (std::isnan(d)) return std::numeric_limits<std::uint64_t>::max();
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double key_number(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

std::uint64_t text_hash(std::string_view t) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ t.size();
  const auto mix = [&](std::uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    mix(w);
  }
  if (i < t.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, t.data() + i, t.size() - i);
    mix(w);
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// The distinct texts of a key, each numbered once in order of first
// appearance (an open-addressing table over their hashes, behind the
// numbers of the text blocks met before).
class DistinctTexts {
 public:
  std::uint32_t id(std::string_view t) {
    if (const auto seen = blocks_.find(0, t.data())) return *seen;
    const std::uint32_t at = number(t);
    blocks_.add(0, t.data(), at, texts_.size());
    return at;
  }
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  std::uint32_t number(std::string_view t) {
    if (2 * (texts_.size() + 1) > slots_.size()) grow();
    const std::uint64_t h = text_hash(t);
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == 0) {
        texts_.push_back(t);
        hashes_.push_back(h);
        slots_[i] = static_cast<std::uint32_t>(texts_.size());
        return slots_[i] - 1;
      }
      const std::uint32_t at = slots_[i] - 1;
      if (hashes_[at] == h && texts_[at] == t) return at;
    }
  }
  void grow() {
    slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    for (std::uint32_t at = 0; at < texts_.size(); ++at) {
      std::size_t i = hashes_[at] & (slots_.size() - 1);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = at + 1;
    }
  }
  std::vector<std::uint32_t> slots_;  // a text's number + 1, 0 for none
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
  SeenBlocks blocks_{256};
};

// Each distinct text's place in the text order (texts the order holds
// equal share one): every distinct text is compared only while the places
// are found. Gives how many places there are.
std::uint32_t place_texts(const std::vector<std::string_view>& distinct, std::vector<std::uint32_t>& rank) {
  std::vector<std::uint32_t> order(distinct.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return quarn_core::value::compare_text(distinct[a], distinct[b]) < 0;
  });
  rank.assign(distinct.size(), 0);
  std::uint32_t p = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && quarn_core::value::compare_text(distinct[order[i - 1]], distinct[order[i]]) != 0) ++p;
    rank[order[i]] = p;
  }
  return distinct.empty() ? 0 : p + 1;
}

// The places of a values key's lines, its values met line by line: lines
// whose values sort_compare holds equal share a place, and comparing places
// compares the values, in the key's direction with blanks last either way.
// Numbers, texts, logicals, errors and arrays each fill a stretch of places.
class ValuePlaces {
 public:
  // `places` holds the lines' places once finished, and meanwhile what
  // they are numbered by; the lines come in stretches of `stretch_lines`,
  // each stretch from one thread.
  ValuePlaces(std::span<std::uint32_t> places, std::size_t stretch_lines)
      : place_(places),
        kind_(places.size(), kBlank),
        numbers_(std::make_unique_for_overwrite<Item[]>(places.size())),
        stretch_lines_(stretch_lines),
        texts_((places.size() + stretch_lines - 1) / stretch_lines) {}

  void add(std::uint32_t i, const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Number:
        numbers_[i] = {number_key(v.as_number()), i};
        kind_[i] = kNumber;
        break;
      case Value::Kind::Text:
        place_[i] = texts_[i / stretch_lines_].id(v.as_text());
        kind_[i] = kText;
        break;
      case Value::Kind::Bool:
        kind_[i] = v.as_bool() ? kTrue : kFalse;
        break;
      case Value::Kind::Error:
        kind_[i] = kError;
        break;
      case Value::Kind::Array:
        kind_[i] = kArray;
        break;
      case Value::Kind::Empty:
        break;
    }
  }

  // Turns what the lines are numbered by into their places.
  void finish(bool descending) {
    const std::size_t n = place_.size();
    // The numbers in line order; those the order holds equal (NaNs among
    // them, placed last) sit side by side once sorted as plain numbers.
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (kind_[i] == kNumber) numbers_[m++] = numbers_[i];
    const std::span<Item> numbers(numbers_.get(), m);
    sort_in_place(numbers);
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (i > 0 && numbers[i - 1].first != numbers[i].first &&
          quarn_core::value::sort_compare(Value::number(key_number(numbers[i - 1].first)),
                                          Value::number(key_number(numbers[i].first))) != 0)
        ++top;
      place_[numbers[i].second] = top;
    }
    numbers_.reset();
    if (m > 0) ++top;
    // Each stretch's texts numbered among all the key's.
    DistinctTexts all;
    std::vector<std::vector<std::uint32_t>> renumber(texts_.size());
    for (std::size_t s = 0; s < texts_.size(); ++s)
      for (const std::string_view t : texts_[s].texts()) renumber[s].push_back(all.id(t));
    texts_.clear();
    const std::uint32_t text_base = top;
    std::vector<std::uint32_t> text_rank;
    top += place_texts(all.texts(), text_rank);
    const std::uint32_t false_at = top, array_at = top + 3, blank_at = top + 4;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t p = blank_at;
      switch (kind_[i]) {
        case kNumber:
          p = place_[i];
          break;
        case kText:
          p = text_base + text_rank[renumber[i / stretch_lines_][place_[i]]];
          break;
        default:
          p = false_at + (kind_[i] - kFalse);
          break;
        case kBlank:
          break;
      }
      if (descending && p != blank_at) p = array_at - p;
      place_[i] = p;
    }
  }

 private:
  using Item = std::pair<std::uint64_t, std::uint32_t>;
  // After the numbers and texts: FALSE, TRUE, errors, arrays, blanks.
  enum : std::uint8_t { kNumber, kText, kFalse, kTrue, kError, kArray, kBlank };
  // A number's place, or a text's number among its stretch's distinct texts.
  std::span<std::uint32_t> place_;
  std::vector<std::uint8_t> kind_;
  // The numbers at their lines, then in order (written only where one is).
  std::unique_ptr<Item[]> numbers_;
  std::size_t stretch_lines_;
  std::vector<DistinctTexts> texts_;  // by stretch
};

// A custom-list or colour key (its lines' positions or ranks in `ranks`)
// whose positions or ranks, its direction folded in, order its lines:
// always when ascending; descending only without blanks, since a blank
// compares unreversed with every other line, which no reversed ranking
// expresses. Gives whether the key became such a ranking.
bool fold_direction(bool descending, bool blanks, std::span<std::uint32_t> ranks) {
  if (!descending) return true;
  if (blanks) return false;
  for (std::uint32_t& r : ranks) r = std::numeric_limits<std::uint32_t>::max() - r;
  return true;
}

// The lines ordered by the places of the keys (key j's at j * n .. j * n +
// n - 1), the first key deciding and equal lines keeping their order: the
// places of neighbouring keys are joined into one number while the joined
// range fits in 64 bits, and the lines are sorted stably by each joined
// number in turn, the last keys first. A joined range no larger than the
// lines is counted out; one that leaves room for the line's position in 64
// bits is sorted as one number with it.
std::vector<std::uint32_t> order_by_places(const std::vector<std::uint32_t>& ranks, std::size_t n, std::size_t k,
                                           const std::vector<By>& by) {
  std::vector<std::uint32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0u);
  std::vector<std::uint64_t> span(k, 1);  // each key's places: 0 .. span - 1
  for (std::size_t j = 0; j < k; ++j)
    if (by[j] != By::Other)
      for (std::size_t i = 0; i < n; ++i) span[j] = std::max<std::uint64_t>(span[j], std::uint64_t{ranks[j * n + i]} + 1);
  const auto line_bits = static_cast<std::uint64_t>(std::bit_width(n));
  for (std::size_t hi = k; hi > 0;) {
    // Keys lo .. hi - 1 joined, the first of them the most significant.
    std::size_t lo = hi;
    std::uint64_t range = 1;
    while (lo > 0 && (by[lo - 1] == By::Other || range <= std::numeric_limits<std::uint64_t>::max() / span[lo - 1])) {
      --lo;
      if (by[lo] != By::Other) range *= span[lo];
    }
    const auto joined = [&](std::size_t line) {
      std::uint64_t key = 0, scale = 1;
      for (std::size_t j = hi; j-- > lo;) {
        if (by[j] == By::Other) continue;
        key += scale * ranks[j * n + line];
        scale *= span[j];
      }
      return key;
    };
    if (range <= 1) {
      hi = lo;
      continue;
    }
    if (range <= std::max<std::uint64_t>(n, 1u << 16)) {
      std::vector<std::uint32_t> count(range + 1, 0);
      for (std::size_t x = 0; x < n; ++x) ++count[joined(perm[x]) + 1];
      for (std::size_t v = 1; v <= range; ++v) count[v] += count[v - 1];
      std::vector<std::uint32_t> next(n);
      for (std::size_t x = 0; x < n; ++x) next[count[joined(perm[x])]++] = perm[x];
      perm.swap(next);
    } else if (static_cast<std::uint64_t>(std::bit_width(range - 1)) + line_bits <= 64) {
      std::vector<std::uint64_t> items(n);
      for (std::size_t x = 0; x < n; ++x) items[x] = (joined(perm[x]) << line_bits) | x;
      radix_sort(items, [](std::uint64_t item) { return item; });
      const std::uint64_t mask = (std::uint64_t{1} << line_bits) - 1;
      std::vector<std::uint32_t> next(n);
      for (std::size_t x = 0; x < n; ++x) next[x] = perm[items[x] & mask];
      perm.swap(next);
    } else {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> items(n);
      for (std::size_t x = 0; x < n; ++x) items[x] = {joined(perm[x]), perm[x]};
      radix_sort(items);
      for (std::size_t x = 0; x < n; ++x) perm[x] = items[x].second;
    }
    hi = lo;
  }
  return perm;
}

// The key table of a sort: every key cell of the block read once, key j's
// column at j * n .. j * n + n - 1: the lines' places (when precomputed),
// custom-list positions or colour ranks, and (when some key may have to
// compare cells) the cells' values.
class KeyTable {
 public:
  KeyTable(const Workbook& wb, const Sheet& s, const std::vector<SortKey>& keys, std::uint32_t first, std::size_t n,
           bool by_cols, bool match_case)
      : keys_(keys), n_(n), k_(keys.size()), ranks_(n * k_, 0), by_(k_) {
    for (std::size_t j = 0; j < k_; ++j) by_[j] = by_of(keys[j], match_case);
    // Values keys always become places; the others may not.
    const bool may_compare = std::ranges::any_of(by_, [](By b) { return b != By::Values && b != By::Other; });
    if (may_compare) values_.assign(n * k_, nullptr);
    // Long lists read every key in stretches of lines, on several threads
    // (each stretch writing only its own lines), then each key's places
    // are worked out on a thread of its own.
    constexpr std::size_t kStretchLines = std::size_t{1} << 17;
    const std::size_t stretches = std::max<std::size_t>(1, (n_ + kStretchLines - 1) / kStretchLines);
    std::vector<std::optional<ValuePlaces>> places(k_);
    for (std::size_t j = 0; j < k_; ++j)
      if (by_[j] == By::Values) places[j].emplace(std::span<std::uint32_t>(ranks_.data() + j * n_, n_), kStretchLines);
    std::vector<char> blanks(k_ * stretches, 0), precomputed(k_, 1);
    constexpr std::size_t kLinesForThreads = 1u << 16;
    const std::size_t threads = n_ >= kLinesForThreads ? quarn_core::workers::count(0) : 1;
    quarn_core::workers::run(k_ * stretches, threads, [&](std::size_t job, std::size_t) {
      const std::size_t j = job / stretches, st = job % stretches;
      const std::size_t i0 = st * kStretchLines, i1 = std::min(n_, i0 + kStretchLines);
      blanks[job] = read_key(wb, s, j, first, i0, i1, by_cols, places[j] ? &*places[j] : nullptr);
    });
    quarn_core::workers::run(k_, std::min(k_, threads), [&](std::size_t j, std::size_t) {
      const bool blank = std::any_of(blanks.begin() + static_cast<std::ptrdiff_t>(j * stretches),
                                     blanks.begin() + static_cast<std::ptrdiff_t>((j + 1) * stretches),
                                     [](char b) { return b != 0; });
      precomputed[j] = precompute_places(j, places[j] ? &*places[j] : nullptr, blank);
      places[j].reset();
    });
    all_precomputed_ = std::ranges::all_of(precomputed, [](char c) { return c != 0; });
  }

  // The sorted order of the lines: for each new place, the old place of
  // the line landing there, equal lines keeping their order.
  std::vector<std::uint32_t> order() const {
    // Keys that are all precomputed places sort by them; the others
    // compare cells.
    if (all_precomputed_) return order_by_places(ranks_, n_, k_, by_);
    std::vector<std::uint32_t> perm(n_);
    std::iota(perm.begin(), perm.end(), 0u);
    std::stable_sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) {
      for (std::size_t j = 0; j < k_; ++j) {
        const std::size_t ia = j * n_ + a, ib = j * n_ + b;
        const auto o = compare_key(keys_[j], by_[j], *values_[ia], ranks_[ia], *values_[ib], ranks_[ib]);
        if (o != 0) return o < 0;
      }
      return false;
    });
    return perm;
  }

 private:
  // Reads key j's cell on the lines i0 .. i1 - 1, with what its kind of key
  // ranks it by (a values key's cells go to `places`); gives whether one is
  // blank.
  bool read_key(const Workbook& wb, const Sheet& s, std::size_t j, std::uint32_t first, std::size_t i0,
                std::size_t i1, bool by_cols, ValuePlaces* places) {
    static const Value kBlank;
    const SortKey& key = keys_[j];
    const auto& styles = wb.styles;
    const std::span<std::uint32_t> ranks(ranks_.data() + j * n_, n_);
    const std::span<const Value*> values =
        values_.empty() ? std::span<const Value*>() : std::span<const Value*>(values_.data() + j * n_, n_);
    bool blanks = false;
    // A column read down its rows: the cursor keeps the band and row.
    quarn_model::CellCursor cursor(s.cells);
    for (std::size_t i = i0; i < i1; ++i) {
      const auto line = static_cast<std::uint32_t>(first + i);
      const std::uint32_t row = by_cols ? key.line : line;
      const std::uint32_t col = by_cols ? line : key.line;
      const Cell* c = cursor.get(row, col);
      const Value* v = s.value_ref_of(c, row, col);
      if (v == nullptr) v = &kBlank;
      if (!values.empty()) values[i] = v;
      blanks = blanks || v->is_empty();
      switch (by_[j]) {
        case By::Values:
          places->add(static_cast<std::uint32_t>(i), *v);
          break;
        case By::CellColor:
          ranks[i] = rank_of(styles.get(s.style_id_of(c, row, col)).fill.fg, wb);
          break;
        case By::FontColor:
          ranks[i] = rank_of(styles.get(s.style_id_of(c, row, col)).font.color, wb);
          break;
        case By::CustomList:
          ranks[i] = static_cast<std::uint32_t>(list_position(*v, *key.custom_list));
          break;
        case By::MatchCase:
        case By::PrecomputedPlaces:
        case By::Other:
          break;
      }
    }
    return blanks;
  }

  // Key j, its cells read, sorts by precomputed places where its order
  // allows; gives whether it does (or compares all lines equal).
  bool precompute_places(std::size_t j, ValuePlaces* places, bool blanks) {
    const SortKey& key = keys_[j];
    const std::span<std::uint32_t> ranks(ranks_.data() + j * n_, n_);
    switch (by_[j]) {
      case By::Values:
        places->finish(key.descending);
        by_[j] = By::PrecomputedPlaces;
        return true;
      case By::CustomList:
      case By::CellColor:
      case By::FontColor:
        if (!fold_direction(key.descending, blanks, ranks)) return false;
        by_[j] = By::PrecomputedPlaces;
        return true;
      case By::MatchCase:
        return false;
      case By::PrecomputedPlaces:
      case By::Other:
        return true;
    }
    return true;
  }

  const std::vector<SortKey>& keys_;
  std::size_t n_, k_;
  std::vector<const Value*> values_;
  std::vector<std::uint32_t> ranks_;
  std::vector<By> by_;
  bool all_precomputed_ = true;
};

// Where a sort sends the lines first .. last of its block (rows, or
// columns when by_cols): the line landing at first + i is the one that
// stood at first + perm[i].
struct LineOrder {
  bool by_cols = false;
  std::uint32_t first = 0, last = 0;
  std::vector<std::uint32_t> perm;
  std::vector<std::uint32_t> inverse;  // the new place of each old line

  std::size_t size() const { return perm.size(); }
  bool holds(std::uint32_t line) const { return line >= first && line <= last; }
  // The new line of a line of the block.
  std::uint32_t landing(std::uint32_t line) const { return first + inverse[line - first]; }
  // Where a cell of the block goes: its line to the line's new place.
  CellRef to(CellRef c) const {
    std::uint32_t& at = by_cols ? c.col : c.row;
    at = landing(at);
    return c;
  }
};

// The order a sorted permutation gives; none when it leaves every line
// where it stands.
std::optional<LineOrder> line_order(bool by_cols, std::uint32_t first, std::uint32_t last,
                                    std::vector<std::uint32_t> perm) {
  bool identity = true;
  for (std::size_t i = 0; i < perm.size() && identity; ++i) identity = perm[i] == i;
  if (identity) return std::nullopt;
  std::vector<std::uint32_t> inverse(perm.size());
  for (std::size_t i = 0; i < perm.size(); ++i) inverse[perm[i]] = static_cast<std::uint32_t>(i);
  return LineOrder{by_cols, first, last, std::move(perm), std::move(inverse)};
}

// Whether the block meets a merged area of more than one cell, which the
// sort cannot move.
bool meets_merged_area(const Sheet& s, const RangeRef& data) {
  for (const RangeRef& m : s.merges)
    if (m.cell_count() > 1 && RangeRef::intersection(m, data)) return true;
  return false;
}

// The far corner of an object: the cell holding its bottom-right point and
// the point's offsets inside it.
struct FarCorner {
  std::uint32_t col = 0, row = 0;
  double dx = 0, dy = 0;
};

FarCorner far_corner(const Sheet& s, const Anchor& a) {
  const double x = s.col_left(a.cell.col) + a.dx + std::max(double{a.width}, 0.0);
  const double y = s.row_top(a.cell.row) + a.dy + std::max(double{a.height}, 0.0);
  FarCorner f;
  f.col = s.col_at(x);
  f.row = s.row_at(y);
  f.dx = x - s.col_left(f.col);
  f.dy = y - s.row_top(f.row);
  return f;
}

// The far corner of every object of the sheet, in the order of its anchors.
std::vector<FarCorner> far_corners(const Sheet& s) {
  std::vector<FarCorner> corners;
  for (const Anchor& a : s.object_anchors()) corners.push_back(far_corner(s, a));
  return corners;
}

// The anchor after the sort: its line (and a MoveAndSize object's far line)
// goes where its old line landed; the size is measured on the new geometry.
Anchor sorted_anchor(const Sheet& s, const Anchor& a, const FarCorner& far, const LineOrder& order) {
  if (a.mode == AnchorMode::Absolute) return a;
  const bool by_cols = order.by_cols;
  const std::uint32_t at = by_cols ? a.cell.col : a.cell.row;
  if (!order.holds(at)) return a;
  Anchor out = a;
  (by_cols ? out.cell.col : out.cell.row) = order.landing(at);
  const std::uint32_t far_at = by_cols ? far.col : far.row;
  if (a.mode != AnchorMode::MoveAndSize || !order.holds(far_at)) return out;
  FarCorner moved = far;
  (by_cols ? moved.col : moved.row) = order.landing(far_at);
  const double w = (s.col_left(moved.col) + moved.dx) - (s.col_left(out.cell.col) + a.dx);
  const double h = (s.row_top(moved.row) + moved.dy) - (s.row_top(out.cell.row) + a.dy);
  out.width = w > 0 ? static_cast<float>(w) : std::max(a.width, 0.0f);
  out.height = h > 0 ? static_cast<float>(h) : std::max(a.height, 0.0f);
  return out;
}

// Records keyed by cell inside the block moved to their lines' new places.
template <class Map>
void move_keyed(Map& map, const RangeRef& block, const LineOrder& order) {
  Map moved;
  for (auto it = map.begin(); it != map.end();) {
    if (block.contains(it->first)) {
      moved.emplace(order.to(it->first), std::move(it->second));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [pos, v] : moved) map.insert_or_assign(pos, std::move(v));
}

// Sorting by columns: the block's cells taken out and set again at their
// new columns, formulas re-anchored by the distance they moved, pictures
// in cells with them.
void move_cells_across(tx::Ctx& ctx, std::size_t index, Sheet& s, const RangeRef& data, const LineOrder& order) {
  std::vector<std::pair<CellRef, quarn_model::cell::PictureRef>> pictures;
  for (const auto& [pos, pic] : s.cell_pictures)
    if (data.contains(pos)) pictures.emplace_back(order.to(pos), pic);
  auto cells = s.take_cells(data);
  for (auto& [pos, cell] : cells) {
    const CellRef dest = order.to(pos);
    reanchor(cell, pos, dest);
    pos = dest;
  }
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [pos, cell] : cells) {
    s.cells.set(pos.row, pos.col, std::move(cell));
    ctx.touch(index, pos);
  }
  for (auto& [pos, pic] : pictures) s.cell_pictures.insert_or_assign(pos, std::move(pic));
}

// The cells of the block's rows recorded as touched: rows of cells side by
// side as blocks, not as a cell list of millions.
void touch_block_rows(tx::Ctx& ctx, std::size_t index, const Sheet& s, const RangeRef& data) {
  s.cells.each_row(data.start.row, data.end.row, [&](const quarn_model::BandRow& r) {
    auto at = std::lower_bound(r.cols.begin(), r.cols.end(), data.start.col);
    const auto end = std::upper_bound(at, r.cols.end(), data.end.col);
    if (at == end) return;
    // A row of one stretch right under a block of the same columns only
    // lengthens it, as touching its cells would.
    if (!ctx.touched_blocks.empty() && end[-1] - *at == static_cast<std::uint32_t>(end - at - 1)) {
      auto& [sheet, block] = ctx.touched_blocks.back();
      if (sheet == index && block.end.row + 1 == r.row && block.start.col == *at && block.end.col == end[-1]) {
        block.end.row = r.row;
        return;
      }
    }
    while (at != end) {
      // A stretch of neighbouring columns at once.
      auto run = at + 1;
      while (run != end && *run == run[-1] + 1) ++run;
      ctx.touch_row(index, r.row, *at, run[-1]);
      at = run;
    }
  });
}

// Sorting by rows: the block's rows rewritten in one pass over their
// bands, formulas re-anchored by the distance they moved, pictures in
// cells with them.
void move_cell_rows(tx::Ctx& ctx, std::size_t index, Sheet& s, const RangeRef& data, const LineOrder& order) {
  std::vector<std::uint32_t> from(order.size());
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = order.first + order.perm[i];
  // Only formulas are re-anchored: bands that never held code need no
  // call per cell.
  const bool code = s.cells.may_hold_code(order.first, order.last);
  quarn_model::CellStore::MovedFn moved;
  if (code)
    moved = [](Cell& cell, std::uint32_t col, std::uint32_t was, std::uint32_t now) {
      reanchor(cell, CellRef{was, col}, CellRef{now, col});
    };
  ctx.move_rows(index, order.first, std::move(from), data.start.col, data.end.col, moved);
  touch_block_rows(ctx, index, s, data);
  move_keyed(s.cell_pictures, data, order);
}

// Sorting by rows: row records travel with their rows; hidden flags stay
// with positions. Written back as runs of equal records, so a block whose
// rows share one record stays one run.
void move_row_records(Sheet& s, const LineOrder& order) {
  const std::uint32_t first = order.first, last = order.last;
  if (s.rows.overlapping(first, last).empty()) return;
  using quarn_model::features::LineInfo;
  const std::size_t n = order.size();
  const std::vector<std::uint32_t>& perm = order.perm;
  std::vector<LineInfo> now(n);
  std::vector<char> has(n, 0);
  for (const auto& run : s.rows.overlapping(first, last))
    for (std::uint32_t r = std::max(run.first, first); r <= std::min(run.last, last); ++r) {
      now[r - first] = run.info;
      has[r - first] = 1;
    }
  std::vector<LineInfo> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (has[perm[i]]) {
      out[i] = now[perm[i]];
      out[i].hidden = has[i] && now[i].hidden;
    } else if (has[i]) {
      out[i] = now[i];
      out[i].size.reset();
    }
  }
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && out[j] == out[i]) ++j;
    s.rows.assign(static_cast<std::uint32_t>(first + i), static_cast<std::uint32_t>(first + j - 1), out[i]);
    i = j;
  }
}

// The objects anchored in the block's stretch across the lines placed
// again, `corners` their far corners before the sort, in anchor order.
void place_anchors(Sheet& s, const RangeRef& data, const std::vector<FarCorner>& corners, const LineOrder& order) {
  const bool by_cols = order.by_cols;
  const std::uint32_t other_lo = by_cols ? data.start.row : data.start.col;
  const std::uint32_t other_hi = by_cols ? data.end.row : data.end.col;
  std::size_t c = 0;
  const auto place = [&](Anchor& a) {
    const FarCorner& far = corners[c++];
    const std::uint32_t other = by_cols ? a.cell.row : a.cell.col;
    if (other < other_lo || other > other_hi) return;
    a = sorted_anchor(s, a, far, order);
  };
  quarn_model::sheet::each_object(s, [&](auto& o) { place(o.anchor); });
}

Result<Json> sort_body(tx::Ctx& ctx, std::size_t index, const RangeRef& data, const std::vector<SortKey>& keys,
                       bool by_cols, bool match_case) {
  auto got = ctx.sheet_mut(index);
  QUARN_TRY(got);
  Sheet& s = **got;
  if (meets_merged_area(s, data))
    return std::unexpected(EngineError::message("To do this, all the merged cells need to be the same size."));
  if (auto r = refuse_arrays_in(s, data); !r) return std::unexpected(r.error());
  const std::uint32_t first = by_cols ? data.start.col : data.start.row;
  const std::uint32_t last = by_cols ? data.end.col : data.end.row;
  const std::size_t n = std::size_t{last} - first + 1;
  const std::optional<LineOrder> order =
      line_order(by_cols, first, last, KeyTable(ctx.workbook, s, keys, first, n, by_cols, match_case).order());
  if (!order) return Json(nullptr);
  // The objects' far corners are read on the geometry before the row
  // records move.
  const std::vector<FarCorner> corners = far_corners(s);
  if (by_cols)
    move_cells_across(ctx, index, s, data, *order);
  else
    move_cell_rows(ctx, index, s, data, *order);
  move_keyed(s.comments, data, *order);
  move_keyed(s.hyperlinks, data, *order);
  if (!by_cols) move_row_records(s, *order);
  place_anchors(s, data, corners, *order);
  ctx.full_recalc = true;
  ctx.reordered.emplace(index, data);
  return Json(nullptr);
}

// Reads the keys of data.sort; none when an element names no line.
Result<std::vector<SortKey>> read_keys(const Json& params, const RangeRef& block, bool by_cols) {
  std::vector<SortKey> keys;
  const Json* list = params::member(params, "keys");
  if (list == nullptr || !list->is_array()) return keys;
  const Json* unreadable = nullptr;
  for (const Json& k : *list) {
    if (!k.is_object()) continue;
    std::optional<std::uint32_t> line;
    if (by_cols) {
      if (const auto n = whole_number(params::member(k, "row"))) {
        if (*n == 0 || *n > std::numeric_limits<std::uint32_t>::max())
          return std::unexpected(bad(kSortId, "sort key row must be 1 or greater"));
        line = static_cast<std::uint32_t>(*n - 1);
      }
      if (!line) line = col_param(params::member(k, "column"), block.start.row);
    } else {
      line = col_param(params::member(k, "column"), block.start.col);
    }
    if (!line) {
      unreadable = params::member(k, "column");
      continue;
    }
    SortKey key;
    key.line = *line;
    key.descending = params::str_param(k, "order") == "desc";
    if (auto by = params::str_param(k, "by")) key.by = *by;
    if (const Json* custom = params::member(k, "customList"); custom != nullptr && custom->is_array()) {
      std::vector<std::string> texts;
      for (const Json& t : *custom)
        if (t.is_string()) texts.push_back(t.get<std::string>());
      key.custom_list = std::move(texts);
    }
    keys.push_back(std::move(key));
  }
  // Keys that all name no line would sort nothing: say which one.
  if (keys.empty() && unreadable != nullptr && !unreadable->is_null())
    return std::unexpected(bad(kSortId, fmt::format("sort key column {} is not a column", unreadable->dump())));
  return keys;
}

}  // namespace

void reanchor(Cell& cell, CellRef from, CellRef to) {
  const std::int64_t drow = std::int64_t{to.row} - from.row;
  const std::int64_t dcol = std::int64_t{to.col} - from.col;
  if (!cell.formula || (drow == 0 && dcol == 0)) return;
  const Formula& f = *cell.formula;
  // A placed record read from its new cell is the formula shifted so.
  if (f.is_placed() && f.copies_to(from, to)) return;
  std::optional<quarn_formula::Expr> tree = f.expr_arc(from);
  if (!tree) return;
  Formula moved = Formula::from_expr(quarn_formula::adjust::shift_relative(std::move(*tree), drow, dcol));
  moved.array = f.array;
  if (f.array)
    if (auto s = f.array->start.offset(drow, dcol), e = f.array->end.offset(drow, dcol); s && e)
      moved.array = RangeRef{*s, *e};
  moved.keep_mode(f);
  cell.formula = FormulaRef::make(std::move(moved));
}

std::weak_ordering case_order(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = quarn_core::unicode::decode(a, i);
    const char32_t cb = quarn_core::unicode::decode(b, j);
    if (ca == cb) continue;
    const bool la = quarn_core::unicode::is_lowercase(ca);
    const bool lb = quarn_core::unicode::is_lowercase(cb);
    if (la && !lb) return std::weak_ordering::less;
    if (lb && !la) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  return std::weak_ordering::equivalent;
}

Result<std::pair<std::size_t, RangeRef>> sort_target(Session& session, const Json& params) {
  return data_target(session, params, kSortId);
}

Result<Json> quick_sort(Session& session, const Json& params, bool ascending) {
  auto target = sort_target(session, params);
  QUARN_TRY(target);
  const auto [index, block] = *target;
  const DocState* doc = session.active_doc();
  std::uint32_t col = col_param(params::member(params, "column"), block.start.col).value_or(doc->selection.active.col);
  col = std::clamp(col, block.start.col, block.end.col);
  const Sheet* s = doc->workbook->sheet(index);
  const bool header = s != nullptr && guess_header(*doc->workbook, *s, block);
  SortKey key;
  key.line = col;
  key.descending = !ascending;
  return do_sort(session, index, block, header, {std::move(key)}, false, false);
}

Result<Json> sort(Session& session, const Json& params) {
  auto target = sort_target(session, params);
  QUARN_TRY(target);
  const auto [index, block] = *target;
  const DocState* doc = session.active_doc();
  const Sheet* s = doc->workbook->sheet(index);
  const bool header =
      params::bool_param(params, "header").value_or(s != nullptr && guess_header(*doc->workbook, *s, block));
  const bool by_cols = params::str_param(params, "orientation") == "columns";
  const bool match_case = params::bool_param(params, "matchCase").value_or(false);
  auto keys = read_keys(params, block, by_cols);
  QUARN_TRY(keys);
  if (keys->empty()) {
    session.request_ui(session::UiDialog{"sort", Json{{"range", block.a1()}, {"header", header}}});
    return Json(nullptr);
  }
  if (keys->size() > 64) return std::unexpected(bad(kSortId, "too many sort levels (64 max)"));
  return do_sort(session, index, block, header, std::move(*keys), by_cols, match_case);
}

Result<Json> do_sort(Session& session, std::size_t index, RangeRef block, bool header, std::vector<SortKey> keys,
                     bool by_cols, bool match_case) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  if (auto r = tx::refuse_unless_allowed(session, index, "Sorting",
                                         [](const quarn_model::SheetProtection& p) { return p.sort; });
      !r)
    return std::unexpected(r.error());
  RangeRef data = block;
  if (header && (by_cols ? block.width() : block.height()) >= 2) {
    if (by_cols)
      ++data.start.col;
    else
      ++data.start.row;
  }
  if (data.cell_count() > kMaxSortCells) return std::unexpected(bad(kSortId, "range too large"));
  auto done = tx::edit(session, [&](tx::Ctx& ctx) { return sort_body(ctx, index, data, keys, by_cols, match_case); });
  QUARN_TRY(done);
  return Json{{"sorted", data.a1()}};
}

}  // namespace quarn_engine::cmd::data::sort
