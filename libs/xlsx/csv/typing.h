#pragma once
// Fields typed as the sheet stores them: plain numbers read directly, a
// column's numeric dates by its date rule, the rest through typed input;
// short fields met again remembered per thread and shared across threads.
// Internal to the CSV reader.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/value.h"
#include "xlsx/csv/csv.h"

namespace quarn_xlsx::csv {

// A field as a cell holds it: its value (empty when it stores no cell) and
// the number format its text implies.
struct Typed {
  quarn_core::Value value;
  std::optional<std::string_view> format;
};

// A field of plain digits, with a leading minus and one decimal point at
// most: the number typed input reads there (it implies no format), or none,
// leaving the field to typed input.
inline std::optional<double> plain_decimal(std::string_view field) {
  const bool negative = !field.empty() && field.front() == '-';
  const std::string_view digits = field.substr(negative ? 1 : 0);
  bool dot = false, digit = false;
  for (const char c : digits) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.' && !dot)
      dot = true;
    else
      return std::nullopt;
  }
  if (!digit) return std::nullopt;
  const auto v = quarn_core::numtext::parse_decimal(digits);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  const double x = negative ? -*v : *v;
  // Typed input stores "-0" as plain 0.
  return x == 0 ? 0.0 : x;
}

// Short texts met on several threads, kept once for the whole reading: a
// field that a thread's own memo (below) misses is looked up here before it
// is typed, so a column of many distinct names repeated far apart (customer
// codes) holds each name's characters once, not once per thread or per
// eviction. Only a field that types to itself as text is kept. Lookups take
// no lock (a slot is filled once, then only read); each column keeps a
// bounded number of texts and then only finds.
class TextPool {
 public:
  static constexpr std::size_t kColumns = 64;

  TextPool() = default;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  ~TextPool() {
    for (auto& t : tables_) delete t.load(std::memory_order_relaxed);
  }

  // The text kept for the field in the column, or none.
  std::optional<quarn_core::Value> find(std::size_t col, std::string_view field, std::size_t hash) {
    Table* t = tables_[col].load(std::memory_order_acquire);
    if (t == nullptr) return std::nullopt;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & kMask;; i = (i + 1) & kMask) {
      const std::uint64_t state = settled(t->slots[i]);
      if (state == kFree) return std::nullopt;
      if (state == tag && t->slots[i].text.as_text() == field) return t->slots[i].text;
    }
  }
  // Brings in ahead what find() will read for the hash: its first slot,
  // and once that is at hand the kept text it holds (whose count of holders
  // find() changes, often on another core last).
  void fetch_slot(std::size_t col, std::size_t hash) const {
    if (const Table* t = tables_[col].load(std::memory_order_relaxed)) __builtin_prefetch(&t->slots[hash & kMask]);
  }
  void fetch_text(std::size_t col, std::size_t hash) const {
    const Table* t = tables_[col].load(std::memory_order_acquire);
    if (t == nullptr) return;
    const Slot& slot = t->slots[hash & kMask];
    if (slot.state.load(std::memory_order_acquire) == tag_of(hash)) __builtin_prefetch(slot.text.as_text().data() - 1, 1);
  }
  // Keeps a text value, found again by its characters.
  void keep(std::size_t col, std::size_t hash, const quarn_core::Value& text) {
    Table* t = table(col);
    if (t->kept.load(std::memory_order_relaxed) >= kMaxKept) return;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & kMask;; i = (i + 1) & kMask) {
      Slot& slot = t->slots[i];
      std::uint64_t state = kFree;
      if (slot.state.compare_exchange_strong(state, kBusy, std::memory_order_acquire)) {
        slot.text = text;
        slot.state.store(tag, std::memory_order_release);
        t->kept.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      state = settled(slot);
      // Typed on another thread meanwhile.
      if (state == tag && slot.text.as_text() == text.as_text()) return;
    }
  }

 private:
  // Half the slots at most are taken, so a probe soon meets a free one.
  static constexpr std::size_t kSlotBits = 17;
  static constexpr std::size_t kMask = (std::size_t{1} << kSlotBits) - 1;
  static constexpr std::size_t kMaxKept = std::size_t{1} << (kSlotBits - 1);
  static constexpr std::uint64_t kFree = 0, kBusy = 1;
  struct Slot {
    std::atomic<std::uint64_t> state{kFree};  // free, being filled, or its text's tag
    quarn_core::Value text;
  };
  struct Table {
    std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(kMask + 1);
    std::atomic<std::size_t> kept{0};
  };
  // Never free or busy.
  static std::uint64_t tag_of(std::size_t hash) { return static_cast<std::uint64_t>(hash) | (1ull << 63); }
  // The slot's state once no thread is filling it.
  static std::uint64_t settled(const Slot& slot) {
    std::uint64_t state = slot.state.load(std::memory_order_acquire);
    while (state == kBusy) {
      std::this_thread::yield();
      state = slot.state.load(std::memory_order_acquire);
    }
    return state;
  }
  Table* table(std::size_t col) {
    Table* t = tables_[col].load(std::memory_order_acquire);
    if (t != nullptr) return t;
    auto made = std::make_unique<Table>();
    if (tables_[col].compare_exchange_strong(t, made.get(), std::memory_order_acq_rel)) return made.release();
    return t;  // made on another thread first
  }
  std::array<std::atomic<Table*>, kColumns> tables_{};
};

// Short fields met again in a column (dates, names, categories) typed once:
// each column keeps, per hash slot, the first such field typed there, so a
// text found again shares its characters with the cells already holding it.
// (A slot is never taken over: letting go of a value typed long before
// costs a miss of the cache on its characters.) One memo serves one thread;
// given a pool, a text it does not hold is looked for there once the column
// has missed often (a column of a few distinct texts never needs it).
class TypeMemo {
 public:
  static constexpr std::size_t kKeyBytes = 23;
  static constexpr std::size_t kColumns = TextPool::kColumns;

  void share(TextPool* pool) { pool_ = pool; }

  // For a field that get() may type soon, once its column's texts are
  // looked for in the pool (a column of many distinct texts, whose lookups
  // wait on memory): `stage` 0 brings in the slots it will read, stage 1
  // (a little later) the pool's text they lead to.
  void fetch(std::string_view field, std::size_t col, int stage) const {
    if (pool_ == nullptr || col >= misses_.size() || misses_[col] < kPoolAfter) return;
    const std::size_t h = std::hash<std::string_view>{}(field);
    if (stage == 0) {
      __builtin_prefetch(&columns_[col][h & (kSlots - 1)]);
      pool_->fetch_slot(col, h);
    } else {
      pool_->fetch_text(col, h);
    }
  }

  // The field typed, through `type()` when it is not remembered.
  template <class F>
  Typed get(std::string_view field, std::size_t col, F&& type) {
    if (col >= columns_.size()) columns_.resize(col + 1);
    std::vector<Slot>& slots = columns_[col];
    if (slots.empty()) slots.resize(kSlots);
    const std::size_t h = std::hash<std::string_view>{}(field);
    Slot& slot = slots[h & (kSlots - 1)];
    if (slot.len == field.size() && slot.hash == h && std::string_view(slot.key, slot.len) == field) return slot.typed;
    Typed typed = pooled(field, col, h, type);
    if (slot.len != kFree) return typed;
    slot.typed = typed;
    slot.hash = h;
    slot.len = static_cast<std::uint8_t>(field.size());
    std::copy(field.begin(), field.end(), slot.key);
    return typed;
  }

 private:
  template <class F>
  Typed pooled(std::string_view field, std::size_t col, std::size_t h, F&& type) {
    if (pool_ == nullptr) return type();
    if (col >= misses_.size()) misses_.resize(col + 1);
    if (misses_[col] < kPoolAfter) {
      ++misses_[col];
      return type();
    }
    if (auto text = pool_->find(col, field, h)) return {std::move(*text), std::nullopt};
    Typed typed = type();
    if (typed.value.is_text() && !typed.format && typed.value.as_text() == field) pool_->keep(col, h, typed.value);
    return typed;
  }

  static constexpr std::size_t kSlots = 1024;
  static constexpr std::size_t kPoolAfter = 1024;
  static constexpr std::uint8_t kFree = 0xFF;
  struct Slot {
    std::size_t hash = 0;
    Typed typed;
    std::uint8_t len = kFree;
    char key[kKeyBytes];
  };
  std::vector<std::vector<Slot>> columns_;
  TextPool* pool_ = nullptr;
  std::vector<std::size_t> misses_;  // by column, up to kPoolAfter
};

// Types fields as the sheet stores them: every non-empty field is text
// without value parsing; with it, a column's date rule reads its numeric
// dates and typed input reads the rest.
class FieldTyper {
 public:
  FieldTyper(const CsvOptions& opt, std::vector<DateRule> rules) : opt_(opt), rules_(std::move(rules)) {}

  Typed type(std::string_view field, std::size_t col) const;

  // As type() gives it, faster: plain numbers read directly, short fields
  // remembered in the memo.
  Typed type(std::string_view field, std::size_t col, TypeMemo& memo) const {
    if (field.empty()) return {};
    if (opt_.parse_values)
      if (const auto x = plain_decimal(field)) return {quarn_core::Value::number(*x), std::nullopt};
    if (field.size() > TypeMemo::kKeyBytes || col >= TypeMemo::kColumns) return type(field, col);
    return memo.get(field, col, [&] { return type(field, col); });
  }

  // Brings in ahead what type(field, col, memo) will look up (see
  // TypeMemo::fetch); fields that read as numbers are passed over.
  void fetch(std::string_view field, std::size_t col, TypeMemo& memo, int stage) const {
    if (field.empty() || field.size() > TypeMemo::kKeyBytes || col >= TypeMemo::kColumns) return;
    if (opt_.parse_values && ((field.front() >= '0' && field.front() <= '9') || field.front() == '-')) return;
    memo.fetch(field, col, stage);
  }

  // As type() gives it, a text as a view of the field: no word that stays
  // text (nor a date rule) makes a copy of its characters.
  CsvField field(std::string_view text, std::size_t col, TypeMemo& memo) const {
    if (text.empty()) return {};
    if (!opt_.parse_values || quarn_core::parse::reads_as_text(text)) return {quarn_core::Value(), text};
    Typed typed = type(text, col, memo);
    if (!typed.value.is_text()) return {std::move(typed.value), std::nullopt};
    // Typed input keeps a text as it is, or without its leading "'".
    return {quarn_core::Value(), text.front() == '\'' ? text.substr(1) : text};
  }

 private:
  const CsvOptions& opt_;
  std::vector<DateRule> rules_;
};

}  // namespace quarn_xlsx::csv
