#include "xlsx/csv/csv.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/numtext.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/store.h"
#include "model/style/style.h"
#include "numfmt/format.h"
#include "numfmt/number_format.h"
#include "core/workers.h"

namespace quarn_xlsx::csv {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::style::StyleId;

constexpr std::uint32_t kMaxRows = quarn_core::addr::kMaxRows;
constexpr std::size_t kMaxCols = quarn_core::addr::kMaxCols;
constexpr std::size_t kDetectChars = 65'536;
constexpr std::size_t kDetectLines = 20;
constexpr std::size_t kSampleBytes = 1'048'576;
constexpr std::size_t kSampleRecords = 200;
constexpr std::size_t kExampleChars = 40;
constexpr std::uint64_t kMiB = 1'048'576;
// A text this long or longer is read on several threads.
constexpr std::size_t kParallelBytes = 1'048'576;

// ---- single-byte code pages ----

constexpr std::array<char16_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::array<char16_t, 128> kWin1256High = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0679, 0x2039, 0x0152,
    0x0686, 0x0698, 0x0688, 0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x06A9, 0x2122,
    0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA, 0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F, 0x06C1,
    0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D,
    0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7, 0x0637, 0x0638, 0x0639,
    0x063A, 0x0640, 0x0641, 0x0642, 0x0643, 0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF, 0x064B, 0x064C, 0x064D, 0x064E, 0x00F4,
    0x064F, 0x0650, 0x00F7, 0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2};

template <class Map>
std::string decode_single_byte(std::string_view bytes, Map map) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out.push_back(ch);
    else
      unicode::append_utf8(out, map(b));
  }
  return out;
}

enum class ByteClass : std::uint8_t { Ascii, Shared, Ignored, Arabic, Distinctive };

// `before` is the byte before, or -1 at the start.
ByteClass classify(unsigned char b, int before) {
  if (b < 0x80) return ByteClass::Ascii;
  const bool after_digit = before >= '0' && before <= '9';
  if ((b == 0xAA || b == 0xBA) && after_digit) return ByteClass::Ignored;
  switch (b) {
    case 0x9D: case 0x9E: case 0xFD: case 0xFE: return ByteClass::Ignored;
    case 0x81: case 0x8A: case 0x8D: case 0x8E: case 0x8F: case 0x90: case 0x98: case 0x9A: case 0x9F:
    case 0xA1: case 0xAA: case 0xBA: case 0xE1: case 0xEC: case 0xED: case 0xFF:
      return ByteClass::Arabic;
    case 0xDC: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF5: case 0xF6: case 0xF8: case 0xFA:
      return ByteClass::Distinctive;
    default: break;
  }
  if ((b >= 0xBF && b <= 0xD6) || (b >= 0xD8 && b <= 0xDB) || (b >= 0xDD && b <= 0xDF) || (b >= 0xE3 && b <= 0xE6))
    return ByteClass::Arabic;
  return ByteClass::Shared;
}

bool is_shared_accent(unsigned char b) {
  switch (b) {
    case 0xE0: case 0xE2: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEE: case 0xEF:
    case 0xF4: case 0xF9: case 0xFB: case 0xFC:
      return true;
    default: return false;
  }
}

// ---- characters of the decoded text ----

// The next character of valid UTF-8 text at i; ASCII without decoding.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return unicode::decode(s, i);
}

std::string latin1_utf8(std::uint8_t b) {
  std::string out;
  unicode::append_utf8(out, b);
  return out;
}

// ---- records ----

// One record being read: each field a view into the text, or into the
// record's own characters for a field whose quotes had to be undone.
// Reading many records reuses the storage.
struct Record {
  std::vector<std::string_view> fields;
  std::size_t count = 0;  // fields held (at most kMaxCols)
  // The characters of the fields that are not slices of the text, and where
  // each such field lies in them (field, offset, length); a vector, so that
  // moving a record never moves the characters its views point at.
  std::vector<char> built;
  std::vector<std::array<std::size_t, 3>> built_at;

  void clear() {
    count = 0;
    built.clear();
    built_at.clear();
  }
  void push(std::string_view field) {
    if (count == fields.size()) fields.emplace_back();
    fields[count++] = field;
  }
  // Points the built fields at their characters, once no more are added.
  void settle() {
    for (const auto& [field, offset, length] : built_at) fields[field] = {built.data() + offset, length};
  }
  std::span<const std::string_view> view() const { return {fields.data(), count}; }
};

// A character as the UTF-8 bytes it stands for in the decoded text.
std::string utf8_of(char32_t c) {
  std::string out;
  unicode::append_utf8(out, c);
  return out;
}

// Reads records from valid UTF-8 text with a settled delimiter and quote.
// It looks at bytes: in valid UTF-8 the first byte of a character never
// occurs inside another, so finding it and comparing the rest finds the
// character.
class RecordReader {
 public:
  RecordReader(std::string_view text, char32_t delimiter, char32_t quote)
      : text_(text), delimiter_(utf8_of(delimiter)), quote_(utf8_of(quote)) {
    ends_field_[static_cast<unsigned char>(delimiter_.front())] = true;
    ends_field_[static_cast<unsigned char>('\n')] = true;
    ends_field_[static_cast<unsigned char>('\r')] = true;
  }

  // The next record, or false at the end of the text.
  bool next(Record& rec) {
    rec.clear();
    if (pos_ >= text_.size()) return false;
    std::size_t fields_seen = 0;  // including those past the grid
    for (;;) {
      std::string_view field;
      if (at(pos_, quote_)) {
        pos_ += quote_.size();
        field = quoted_field(rec);
      } else {
        const std::size_t end = plain_end(pos_);
        field = text_.substr(pos_, end - pos_);
        pos_ = end;
      }
      if (fields_seen < kMaxCols) {
        if (building_) rec.built_at.push_back({rec.count, built_from_, rec.built.size() - built_from_});
        rec.push(field);
      } else if (!field.empty()) {
        cut_fields_ = true;
      }
      building_ = false;
      ++fields_seen;
      // What ends the field; the delimiter is looked for first, so that a
      // line feed or carriage return chosen as delimiter only separates.
      if (pos_ >= text_.size()) break;
      if (at(pos_, delimiter_)) {
        pos_ += delimiter_.size();
        continue;
      }
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      break;
    }
    rec.settle();
    return true;
  }

  // Whether a record had a non-empty field past the last column.
  bool cut_fields() const { return cut_fields_; }
  // Where the next record starts; a reader may start at any record's start.
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

 private:
  bool at(std::size_t i, std::string_view what) const {
    // The separator and quote are nearly always one byte: compared in place.
    if (what.size() == 1) return i < text_.size() && text_[i] == what.front();
    return text_.compare(i, what.size(), what) == 0;
  }

  // Where a field without an opening quote ends: at the delimiter, a line
  // end or the end of the text; quotes inside it are plain characters.
  std::size_t plain_end(std::size_t i) const {
    for (; i < text_.size(); ++i)
      if (ends_field_[static_cast<unsigned char>(text_[i])] && (text_[i] == '\n' || text_[i] == '\r' || at(i, delimiter_)))
        return i;
    return i;
  }

  // The rest of a field after its opening quote: the quoted part, a doubled
  // quote standing for one, then whatever follows the closing quote up to
  // the field's end. An unclosed quote takes the rest of the text.
  std::string_view quoted_field(Record& rec) {
    std::size_t piece = pos_;  // the start of the characters not yet taken
    std::string_view field;
    for (;;) {
      const std::size_t q = text_.find(quote_, pos_);
      if (q == std::string_view::npos) {
        pos_ = text_.size();
        return take(rec, field, piece, pos_);
      }
      if (at(q + quote_.size(), quote_)) {
        // One quote of the two is kept.
        field = take(rec, field, piece, q + quote_.size());
        pos_ = q + 2 * quote_.size();
        piece = pos_;
        continue;
      }
      field = take(rec, field, piece, q);
      pos_ = q + quote_.size();
      break;
    }
    const std::size_t end = plain_end(pos_);
    field = take(rec, field, pos_, end);
    pos_ = end;
    return field;
  }

  // The field so far followed by text_[from, to): a view while the field is
  // one slice of the text, else built in the record.
  std::string_view take(Record& rec, std::string_view field, std::size_t from, std::size_t to) {
    const std::string_view more = text_.substr(from, to - from);
    if (more.empty()) return field;
    if (!building_ && (field.empty() || field.data() + field.size() == more.data()))
      return field.empty() ? more : std::string_view(field.data(), field.size() + more.size());
    if (!building_) {
      building_ = true;
      built_from_ = rec.built.size();
      rec.built.insert(rec.built.end(), field.begin(), field.end());
    }
    rec.built.insert(rec.built.end(), more.begin(), more.end());
    // Only a length: the characters may still move as more are added.
    return std::string_view(text_.data(), rec.built.size() - built_from_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string delimiter_;
  std::string quote_;
  std::array<bool, 256> ends_field_{};  // first bytes of what can end a field
  bool building_ = false;               // the current field is built in the record
  std::size_t built_from_ = 0;          // where in the record it starts
  bool cut_fields_ = false;
};

bool has_content(const Record& rec) {
  for (const std::string_view f : rec.view())
    if (!f.empty()) return true;
  return false;
}

// ---- dates ----

std::string example_of(std::string_view field) {
  std::string_view t = unicode::trim(field);
  std::size_t i = 0;
  for (std::size_t n = 0; n < kExampleChars && i < t.size(); ++n) next_char(t, i);
  return std::string(t.substr(0, i));
}

void add_evidence(DateEvidence& ev, std::string_view field, DateSystem ds) {
  const auto nd = numeric_date(field, ds);
  if (!nd) return;
  if (nd->day_first && nd->month_first) {
    ++ev.ambiguous;
    if (!ev.ambiguous_example) ev.ambiguous_example = example_of(field);
  } else if (nd->day_first) {
    ++ev.day_first;
    if (!ev.day_first_example) ev.day_first_example = example_of(field);
  } else {
    ++ev.month_first;
    if (!ev.month_first_example) ev.month_first_example = example_of(field);
  }
}

// The rules of the sampled columns, with their warnings.
std::vector<DateRule> sample_rules(std::string_view text, char32_t delimiter, char32_t quote, DateSystem ds,
                                   ReadReport& report) {
  std::size_t cut = std::min(text.size(), kSampleBytes);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  RecordReader reader(text.substr(0, cut), delimiter, quote);
  std::vector<Record> records;
  while (records.size() < kSampleRecords) {
    Record rec;
    if (!reader.next(rec)) break;
    records.push_back(std::move(rec));
  }
  if (text.size() > kSampleBytes && !records.empty()) records.pop_back();
  if (records.empty()) return {};

  std::size_t width = 0;
  for (const Record& r : records) width = std::max(width, r.count);
  std::vector<DateEvidence> evidence(width);
  for (const Record& r : records)
    for (std::size_t c = 0; c < r.count; ++c) add_evidence(evidence[c], r.fields[c], ds);

  auto inferred = infer_date_rules(std::move(evidence));
  std::vector<DateRule> rules;
  rules.reserve(inferred.size());
  for (std::size_t c = 0; c < inferred.size(); ++c) {
    const auto& [rule, ev] = inferred[c];
    rules.push_back(rule);
    const std::string letters = quarn_core::addr::col_to_letters(static_cast<std::uint32_t>(c));
    if (rule == DateRule::Ambiguous) {
      report.warn(fmt::format("column {}: every date is ambiguous, so it was read month first ({})", letters,
                              ev.ambiguous_example.value_or("a date")));
    } else if (rule == DateRule::Conflicting) {
      report.warn(fmt::format(
          "column {}: it holds both day-first and month-first dates ({} and {}), so its dates stay text", letters,
          ev.day_first_example.value_or("a day-first date"), ev.month_first_example.value_or("a month-first date")));
    }
  }
  return rules;
}

// ---- typing and storing ----

// A field as a cell holds it: its value (empty when it stores no cell) and
// the number format its text implies.
struct Typed {
  Value value;
  std::optional<std::string_view> format;
};

// A field of plain digits, with a leading minus and one decimal point at
// most: the number typed input reads there (it implies no format), or none,
// leaving the field to typed input.
std::optional<double> plain_decimal(std::string_view field) {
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
  std::optional<Value> find(std::size_t col, std::string_view field, std::size_t hash) {
    Table* t = tables_[col].load(std::memory_order_acquire);
    if (t == nullptr) return std::nullopt;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & kMask;; i = (i + 1) & kMask) {
      const std::uint64_t state = settled(t->slots[i]);
      if (state == kFree) return std::nullopt;
      if (state == tag && t->slots[i].text.as_text() == field) return t->slots[i].text;
    }
  }
  // Keeps a text value, found again by its characters.
  void keep(std::size_t col, std::size_t hash, const Value& text) {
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
    Value text;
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

  Typed type(std::string_view field, std::size_t col) const {
    if (field.empty()) return {};
    if (!opt_.parse_values) return {Value::text(field), std::nullopt};
    const DateRule rule = col < rules_.size() ? rules_[col] : DateRule::NoDates;
    if (rule != DateRule::NoDates) {
      if (auto nd = numeric_date(field, opt_.date_system)) {
        std::optional<double> serial;
        if (rule == DateRule::DayFirst)
          serial = nd->day_first;
        else if (rule != DateRule::Conflicting)
          serial = nd->month_first;
        if (!serial) return {Value::text(field), std::nullopt};
        if (nd->time) return {Value::number(*serial + *nd->time), quarn_core::parse::kFmtDateTime};
        return {Value::number(*serial), quarn_core::parse::kFmtMonthDayYear};
      }
    }
    auto parsed = quarn_core::parse::parse_input(field, opt_.date_system);
    return {std::move(parsed.value), parsed.format};
  }

  // As type() gives it, faster: plain numbers read directly, short fields
  // remembered in the memo.
  Typed type(std::string_view field, std::size_t col, TypeMemo& memo) const {
    if (field.empty()) return {};
    if (opt_.parse_values)
      if (const auto x = plain_decimal(field)) return {Value::number(*x), std::nullopt};
    if (field.size() > TypeMemo::kKeyBytes || col >= TypeMemo::kColumns) return type(field, col);
    return memo.get(field, col, [&] { return type(field, col); });
  }

  // As type() gives it, a text as a view of the field: no word that stays
  // text (nor a date rule) makes a copy of its characters.
  CsvField field(std::string_view text, std::size_t col, TypeMemo& memo) const {
    if (text.empty()) return {};
    if (!opt_.parse_values || quarn_core::parse::reads_as_text(text)) return {Value(), text};
    Typed typed = type(text, col, memo);
    if (!typed.value.is_text()) return {std::move(typed.value), std::nullopt};
    // Typed input keeps a text as it is, or without its leading "'".
    return {Value(), text.front() == '\'' ? text.substr(1) : text};
  }

 private:
  const CsvOptions& opt_;
  std::vector<DateRule> rules_;
};

class RowWriter {
 public:
  RowWriter(Workbook& wb, Sheet& sheet, const FieldTyper& typer) : wb_(wb), cells_(sheet.cells), typer_(typer) {}

  void store(std::uint32_t row, const Record& rec) {
    for (std::size_t c = 0; c < rec.count; ++c) {
      Typed typed = typer_.type(rec.fields[c], c, memo_);
      if (typed.value.is_empty()) continue;
      const StyleId style = typed.format ? style_for(*typed.format) : 0;
      cells_.set(row, static_cast<std::uint32_t>(c), Cell(std::move(typed.value), style));
    }
  }
  // The sheet holds the cells from here on.
  void finish() { cells_.flush(); }

 private:
  StyleId style_for(std::string_view code) {
    for (const auto& [c, id] : formats_)
      if (c == code) return id;
    const StyleId id =
        wb_.styles.derive(0, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::style::NumFmt(code); });
    formats_.emplace_back(std::string(code), id);
    return id;
  }

  Workbook& wb_;
  quarn_model::StoreBuilder cells_;
  const FieldTyper& typer_;
  TypeMemo memo_;
  std::vector<std::pair<std::string, StyleId>> formats_;
};

// The text the reader works on: the bytes themselves when they are UTF-8
// without a byte-order mark, else their decoding kept in `storage`.
std::string_view decoded(std::string_view bytes, std::string& storage) {
  const bool marked = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!marked && unicode::valid_utf8(bytes)) return bytes;
  storage = decode_text(bytes);
  return storage;
}

// What reading settles before the records: the text, the delimiter and
// quote, and the typer of the columns.
struct Settled {
  std::string storage;  // the decoded text, when it is not the bytes
  std::string_view text;
  std::uint8_t delimiter = 0;
  std::uint8_t quote = 0;
  std::optional<FieldTyper> typer;
};

std::expected<void, IoError> settle(std::string_view bytes, const CsvOptions& options, ReadReport& report,
                                    Settled& out) {
  out.text = decoded(bytes, out.storage);
  out.quote = options.quote != 0 ? options.quote : std::uint8_t{'"'};
  out.delimiter = options.delimiter != 0 ? options.delimiter : detect_delimiter(out.text, out.quote);
  if (out.delimiter == out.quote)
    return std::unexpected(IoError::invalid("the delimiter and quote character must differ"));
  std::vector<DateRule> rules;
  if (options.parse_values) rules = sample_rules(out.text, out.delimiter, out.quote, options.date_system, report);
  out.typer.emplace(options, std::move(rules));
  return {};
}

void warn_cut_fields(ReadReport& report) {
  report.warn(std::string_view("the fields after column XFD were left out: a sheet holds at most 16,384 columns"));
}

// Reads the records of the settled text in order, hands each within the
// grid to `record(row, rec)`, and warns of what does not fit the grid.
template <class F>
void each_record(const Settled& settled, ReadReport& report, F&& record) {
  RecordReader reader(settled.text, settled.delimiter, settled.quote);
  Record rec;
  std::uint32_t row = 0;
  for (; row < kMaxRows && reader.next(rec); ++row) record(row, rec);
  // What does not fit the grid is left out, never in silence.
  bool cut_rows = false;
  while (row == kMaxRows && !cut_rows && reader.next(rec)) cut_rows = has_content(rec);
  if (cut_rows)
    report.warn(std::string_view("the rows after row 1,048,576 were left out: a sheet holds at most 1,048,576 rows"));
  if (reader.cut_fields()) warn_cut_fields(report);
}

// ---- reading on several threads ----

// Where the records of the text start: the first of every `every` records
// (record 0, every, 2 * every...) and how many there are.
struct RecordStarts {
  std::vector<std::size_t> starts;
  std::size_t records = 0;
};

// The text is cut into stretches at line ends and each stretch read on a
// thread of its own as if a record started there; a stretch whose start the
// reading before it ran past (the line end was inside quotes) is read again
// from where that reading ended.
RecordStarts record_starts(std::string_view text, std::uint8_t delimiter, std::uint8_t quote, std::size_t workers,
                           std::size_t stretch_bytes, std::size_t every) {
  std::vector<std::size_t> from{0};
  for (std::size_t p = stretch_bytes; p < text.size(); p += stretch_bytes) {
    std::size_t i = text.find_first_of("\r\n", std::max(p, from.back()));
    if (i == std::string_view::npos) break;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (i + 1 >= text.size()) break;
    from.push_back(i + 1);
  }
  const std::size_t n = from.size();
  std::vector<std::vector<std::size_t>> starts(n);
  std::vector<std::size_t> ends(n);
  auto read = [&](std::size_t k, std::size_t begin) {
    const std::size_t stop = k + 1 < n ? from[k + 1] : text.size();
    RecordReader reader(text, delimiter, quote);
    reader.seek(begin);
    Record rec;
    starts[k].clear();
    while (reader.pos() < stop) {
      starts[k].push_back(reader.pos());
      reader.next(rec);
    }
    ends[k] = std::max(reader.pos(), begin);
  };
  quarn_core::workers::run(n, workers, [&](std::size_t k, std::size_t) { read(k, from[k]); });
  for (std::size_t k = 1; k < n; ++k)
    if (ends[k - 1] != from[k]) read(k, ends[k - 1]);
  RecordStarts out;
  for (const auto& s : starts) out.records += s.size();
  out.starts.reserve((out.records + every - 1) / every);
  std::size_t seen = 0;  // records in the stretches before
  for (auto& s : starts) {
    for (std::size_t i = (every - seen % every) % every; i < s.size(); i += every) out.starts.push_back(s[i]);
    seen += s.size();
    std::vector<std::size_t>().swap(s);
  }
  return out;
}

// One band's cells as the threads read them, built whole (its rows as
// offsets from its origin), each cell's style 1 + the index of its format
// in `formats` (the formats in the order first met).
struct BandCells {
  quarn_model::Band band;
  std::size_t cells = 0;
  std::vector<std::string_view> formats;
  bool cut_fields = false;
};

// What one thread keeps between its bands.
struct BandWorker {
  TypeMemo memo;
  std::vector<quarn_model::Band::RowCount> rows;
  std::vector<std::uint32_t> cols;
  std::vector<Cell> cells;
};

// The `count` records from `first` (at most one band of them) typed into
// the band's cells.
void read_band(std::string_view text, const Settled& settled, std::size_t first, std::size_t count,
               BandWorker& worker, BandCells& out) {
  RecordReader reader(text, settled.delimiter, settled.quote);
  reader.seek(first);
  Record rec;
  worker.rows.clear();
  worker.cols.clear();
  worker.cells.clear();
  for (std::size_t k = 0; k < count; ++k) {
    reader.next(rec);
    const std::size_t before = worker.cells.size();
    for (std::size_t c = 0; c < rec.count; ++c) {
      Typed typed = settled.typer->type(rec.fields[c], c, worker.memo);
      if (typed.value.is_empty()) continue;
      StyleId style = 0;
      if (typed.format) {
        const auto it = std::find(out.formats.begin(), out.formats.end(), *typed.format);
        style = static_cast<StyleId>(it - out.formats.begin()) + 1;
        if (it == out.formats.end()) out.formats.push_back(*typed.format);
      }
      worker.cols.push_back(static_cast<std::uint32_t>(c));
      worker.cells.emplace_back(std::move(typed.value), style);
    }
    if (worker.cells.size() > before)
      worker.rows.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(worker.cells.size() - before)});
  }
  out.cut_fields = reader.cut_fields();
  out.cells = worker.cells.size();
  // Exactly as many slots as cells: the band keeps these lists as they are.
  // Built here, its rows' list is made beside its cells.
  out.band = quarn_model::Band::of_rows(
      worker.rows, std::vector<std::uint32_t>(worker.cols.begin(), worker.cols.end()),
      std::vector<Cell>(std::make_move_iterator(worker.cells.begin()), std::make_move_iterator(worker.cells.end())));
}

using ReleaseFn = std::function<void(std::size_t upto)>;

// The sheet's cells read in bands on several threads, as the single reading
// stores them; none when the text holds more records than the grid rows
// (the single reading then finds what it leaves out).
std::optional<quarn_model::CellStore> read_bands(Workbook& wb, const Settled& settled, std::size_t threads,
                                                 std::size_t stretch_bytes, const ReleaseFn& release,
                                                 ReadReport& report) {
  const std::size_t workers = quarn_core::workers::count(threads);
  constexpr std::size_t kRows = quarn_model::store::kBandRows;
  const RecordStarts starts =
      record_starts(settled.text, settled.delimiter, settled.quote, workers, stretch_bytes, kRows);
  if (starts.records > kMaxRows) return std::nullopt;
  const std::size_t nbands = starts.starts.size();
  std::vector<BandCells> bands(nbands);
  {
    TextPool pool;
    std::vector<BandWorker> kept(workers);
    for (BandWorker& w : kept) w.memo.share(&pool);
    const auto read = [&](std::size_t b, std::size_t worker) {
      const std::size_t count = std::min(kRows, starts.records - b * kRows);
      read_band(settled.text, settled, starts.starts[b], count, kept[worker], bands[b]);
    };
    if (!release) {
      quarn_core::workers::run(nbands, workers, read);
    } else {
      // The bytes of the bands read go as the reading moves on, a window of
      // bands at a time (fewer calls, each of which stops every thread for a
      // moment), and the reading keeps within twice that window: the text
      // and the cells made of it are never both held whole.
      const std::size_t window = workers * 32;
      quarn_core::workers::run_ordered(nbands, workers, 2 * window, read, [&](std::size_t b) {
        if (b + 1 == nbands)
          release(settled.text.size());
        else if ((b + 1) % window == 0)
          release(starts.starts[b + 1]);
      });
    }
  }
  // Formats become styles in the order the single reading meets them: by
  // band, and within a band in the order first met.
  std::vector<std::pair<std::string_view, StyleId>> styles;
  for (const BandCells& band : bands)
    for (const std::string_view code : band.formats) {
      if (std::any_of(styles.begin(), styles.end(), [&](const auto& s) { return s.first == code; })) continue;
      styles.emplace_back(code, wb.styles.derive(0, [&](quarn_model::style::Style& st) {
                            st.num_fmt = quarn_model::style::NumFmt(code);
                          }));
    }
  std::vector<quarn_model::CellStore::BandEntry> entries(nbands);
  quarn_core::workers::run(nbands, workers, [&](std::size_t b, std::size_t) {
    BandCells& band = bands[b];
    if (band.band.row_count() == 0) return;
    if (!band.formats.empty()) {
      std::vector<StyleId> ids;
      for (const std::string_view code : band.formats)
        ids.push_back(std::find_if(styles.begin(), styles.end(), [&](const auto& s) { return s.first == code; })->second);
      band.band.map_styles([&](StyleId s) { return s == 0 ? s : ids[s - 1]; });
    }
    entries[b] = {static_cast<std::int64_t>(b) << quarn_model::store::kBandShift,
                  quarn_model::BandRef::make(std::move(band.band))};
  });
  std::uint64_t len = 0;
  bool cut_fields = false;
  std::vector<quarn_model::CellStore::BandEntry> filed;
  filed.reserve(nbands);
  for (std::size_t b = 0; b < nbands; ++b) {
    len += bands[b].cells;
    cut_fields = cut_fields || bands[b].cut_fields;
    if (entries[b].band) filed.push_back(std::move(entries[b]));
  }
  if (cut_fields) warn_cut_fields(report);
  return quarn_model::CellStore::from_parts(std::move(filed), len);
}

// The text read into a one-sheet workbook; `stretch_bytes` 0 reads a long
// text on several threads in stretches of a size of its own choosing (a
// short one on one thread), else always in stretches of about that size.
std::expected<ReadResult, IoError> read_sheet(std::string_view bytes, const CsvOptions& options,
                                              std::size_t stretch_bytes) {
  ReadResult result;
  Workbook& wb = result.workbook;
  wb.date_system = options.date_system;
  Sheet sheet("Sheet1");
  Settled settled;
  if (auto ok = settle(bytes, options, result.report, settled); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t workers = quarn_core::workers::count(options.threads);
  // A line feed or carriage return that separates fields or quotes them
  // leaves no line end to cut the text at.
  const bool cuttable = settled.delimiter != '\n' && settled.delimiter != '\r' && settled.quote != '\n' &&
                        settled.quote != '\r';
  if (stretch_bytes == 0 && workers > 1 && settled.text.size() >= kParallelBytes)
    stretch_bytes = std::max(kParallelBytes / 4, settled.text.size() / (workers * 8));
  // The bytes may go as the text is read only when they are the text; a
  // decoded text is a copy of its own, and the bytes go at once.
  ReleaseFn release;
  if (options.release) {
    if (settled.text.data() == bytes.data())
      release = options.release;
    else
      options.release(bytes.size());
  }
  std::optional<quarn_model::CellStore> cells;
  if (cuttable && stretch_bytes > 0)
    cells = read_bands(wb, settled, options.threads, stretch_bytes, release, result.report);
  if (cells) {
    sheet.cells = std::move(*cells);
  } else {
    RowWriter writer(wb, sheet, *settled.typer);
    each_record(settled, result.report, [&](std::uint32_t row, const Record& rec) { writer.store(row, rec); });
    writer.finish();
  }
  wb.csv_delimiter = settled.delimiter;
  wb.sheets.clear();
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(sheet)));
  return result;
}

// ---- writing ----

std::string iso_text(const quarn_core::date::DateTime& dt, bool date, bool time) {
  std::string out;
  if (date) out = fmt::format("{:04}-{:02}-{:02}", dt.year, dt.month, dt.day);
  if (date && time) out.push_back('T');
  if (time) {
    out += fmt::format("{:02}:{:02}:{:02}", dt.hour, dt.minute, dt.second);
    if (dt.millisecond != 0) out += fmt::format(".{:03}", dt.millisecond);
  }
  return out;
}

const std::string& code_at(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  return wb.styles.get(sheet.style_id(row, col)).num_fmt.code();
}

// The rows r0..r1 of the sheet, positions 0..last_col of each, as
// write_limited writes them with the texts `texts` gives.
void write_rows(const Sheet& sheet, std::uint32_t r0, std::uint32_t r1, std::uint32_t last_col,
                std::string_view delim, ShownTexts& texts, std::size_t worker, std::string& out) {
  const bool spills = !sheet.spill_values.empty();
  // The text of a position: its cell's value under the cell's format, else
  // a spilled value under the position's format.
  auto put = [&](std::uint32_t r, std::uint32_t c, const Cell* cell) {
    const Value* v = nullptr;
    StyleId style = 0;
    if (cell != nullptr && (!cell->value.is_empty() || cell->formula)) {
      v = &cell->value;
      style = cell->style;
    } else if (spills) {
      if (auto it = sheet.spill_values.find(quarn_core::CellRef{r, c}); it != sheet.spill_values.end()) {
        v = &it->second;
        style = cell != nullptr ? cell->style : sheet.style_id(r, c);
      }
    }
    if (v != nullptr && !v->is_empty()) append_field(out, texts.text(*v, style, worker), delim);
  };
  std::uint32_t next = r0;  // the first row not written yet
  auto rows_without_cells = [&](std::uint32_t upto) {
    for (; next < upto; ++next) {
      for (std::uint32_t c = 0; c <= last_col; ++c) {
        if (c > 0) out += delim;
        if (spills) put(next, c, nullptr);
      }
      out += "\r\n";
    }
  };
  sheet.cells.each_row(r0, r1, [&](const quarn_model::BandRow& row) {
    rows_without_cells(row.row);
    std::size_t k = 0;
    for (std::uint32_t c = 0; c <= last_col; ++c) {
      if (c > 0) out += delim;
      while (k < row.size() && row.cols[k] < c) ++k;
      put(row.row, c, k < row.size() && row.cols[k] == c ? &row.cells[k] : nullptr);
    }
    out += "\r\n";
    next = row.row + 1;
  });
  rows_without_cells(r1 + 1);
}

// The rows of one block of a CSV written on several threads.
constexpr std::uint32_t kCsvBlockRows = 1024;

IoError write_overflow(std::uint64_t limit, std::uint32_t row) {
  return IoError::too_large(fmt::format("the CSV would be more than {} MiB (stopped at row {}), over the limit of {} MiB; export a smaller range",
                                        limit / kMiB, static_cast<std::uint64_t>(row) + 1, limit / kMiB));
}

}  // namespace

// ---- decoding ----

std::string decode_windows_1252(std::string_view bytes) {
  return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
    return b < 0xA0 ? static_cast<char32_t>(kWin1252High[b - 0x80]) : static_cast<char32_t>(b);
  });
}

std::string decode_windows_1256(std::string_view bytes) {
  return decode_single_byte(bytes, [](unsigned char b) -> char32_t { return kWin1256High[b - 0x80]; });
}

bool looks_arabic(std::string_view bytes) {
  std::uint64_t arabic = 0, distinctive = 0, latin_neighbours = 0, accented_pairs = 0;
  const std::size_t n = bytes.size();
  // Neighbours as ints, -1 past either end.
  auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
  auto letter = [](int x) { return (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z'); };
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    const int before = i > 0 ? at(i - 1) : -1;
    const int after = i + 1 < n ? at(i + 1) : -1;
    const ByteClass cls = classify(b, before);
    if (cls == ByteClass::Arabic) {
      ++arabic;
      ++distinctive;
      if (letter(before) || letter(after)) ++latin_neighbours;
    } else if (cls == ByteClass::Distinctive) {
      ++distinctive;
    }
    if (is_shared_accent(b) && (before >= 0x80 || after >= 0x80)) ++accented_pairs;
  }
  return arabic >= 2 && arabic * 10 >= distinctive * 9 && latin_neighbours * 10 <= arabic * 3 &&
         accented_pairs * 20 <= arabic;
}

std::string decode_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return unicode::to_valid_utf8(bytes.substr(3));
  // Never none: a text file's unpaired surrogates are replaced.
  const auto utf16 = [&](unicode::ByteOrder order) {
    return *unicode::decode_utf16(bytes.substr(2), order, unicode::UnpairedSurrogate::Replace);
  };
  if (bytes.starts_with("\xFF\xFE")) return utf16(unicode::ByteOrder::Little);
  if (bytes.starts_with("\xFE\xFF")) return utf16(unicode::ByteOrder::Big);
  if (unicode::valid_utf8(bytes)) return std::string(bytes);
  return looks_arabic(bytes) ? decode_windows_1256(bytes) : decode_windows_1252(bytes);
}

std::uint8_t detect_delimiter(std::string_view text, std::uint8_t quote) {
  struct Score {
    std::size_t min = 0, sum = 0;
  };
  std::uint8_t best = ',';
  Score best_score;
  for (const std::uint8_t cand : {std::uint8_t{','}, std::uint8_t{';'}, std::uint8_t{'\t'}}) {
    std::vector<std::size_t> counts;
    bool in_quotes = false;
    std::size_t line_count = 0;
    bool line_has_content = false;  // anything but carriage returns
    std::size_t i = 0, chars = 0;
    bool stopped = false;
    while (i < text.size() && chars < kDetectChars) {
      const char32_t c = next_char(text, i);
      ++chars;
      if (c == quote) {
        in_quotes = !in_quotes;
        line_has_content = true;
      } else if (c == U'\n' && !in_quotes) {
        if (line_has_content) counts.push_back(line_count);
        line_count = 0;
        line_has_content = false;
        if (counts.size() >= kDetectLines) {
          stopped = true;
          break;
        }
      } else {
        if (c != U'\r') line_has_content = true;
        if (c == cand && !in_quotes) ++line_count;
      }
    }
    if (!stopped && line_has_content) counts.push_back(line_count);
    if (counts.empty()) continue;
    Score s{*std::min_element(counts.begin(), counts.end()), 0};
    for (std::size_t k : counts) s.sum += k;
    if (s.min > 0 && (s.min > best_score.min || (s.min == best_score.min && s.sum > best_score.sum))) {
      best = cand;
      best_score = s;
    }
  }
  return best;
}

// ---- dates ----

std::optional<std::int64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : text) {
    if (!unicode::is_ascii_digit(ch)) return std::nullopt;
    const int d = ch - '0';
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<NumericDate> numeric_date(std::string_view text, DateSystem ds) {
  const std::string_view t = unicode::trim(text);
  std::string_view date_part = t;
  std::optional<double> time;
  const std::size_t first = t.find(' ');
  const std::size_t last = t.rfind(' ');
  for (const std::size_t cand : {first, last}) {
    if (cand == std::string_view::npos) continue;
    const std::string_view tail = unicode::trim(t.substr(cand));
    if (tail.size() > 40) continue;
    const auto parsed = quarn_core::parse::parse_input(tail, ds);
    if (parsed.value.is_number() && parsed.format && parsed.format->find('h') != std::string_view::npos) {
      time = parsed.value.as_number();
      date_part = unicode::trim(t.substr(0, cand));
      break;
    }
  }
  while (!date_part.empty() && date_part.back() == ',') date_part.remove_suffix(1);

  std::array<std::size_t, 2> seps{};
  std::size_t nsep = 0;
  for (std::size_t i = 0; i < date_part.size(); ++i) {
    if (date_part[i] == '-' || date_part[i] == '/') {
      if (nsep == 2) return std::nullopt;
      seps[nsep++] = i;
    }
  }
  if (nsep != 2) return std::nullopt;
  const std::string_view a = unicode::trim(date_part.substr(0, seps[0]));
  const std::string_view b = unicode::trim(date_part.substr(seps[0] + 1, seps[1] - seps[0] - 1));
  const std::string_view c = unicode::trim(date_part.substr(seps[1] + 1));
  if (unicode::length(a) == 4 || unicode::length(c) == 3) return std::nullopt;
  const auto va = parse_digits(a), vb = parse_digits(b), vc = parse_digits(c);
  if (!va || !vb || !vc) return std::nullopt;
  std::int64_t year = *vc;
  if (c.size() <= 2) year += year < 30 ? 2000 : 1900;
  NumericDate out{valid_date(ds, year, *vb, *va), valid_date(ds, year, *va, *vb), time};
  if (!out.day_first && !out.month_first) return std::nullopt;
  return out;
}

std::vector<std::pair<DateRule, DateEvidence>> infer_date_rules(std::vector<DateEvidence> columns) {
  std::vector<std::pair<DateRule, DateEvidence>> out;
  out.reserve(columns.size());
  for (DateEvidence& ev : columns) {
    DateRule rule = DateRule::NoDates;
    if (ev.day_first > 0 && ev.month_first > 0)
      rule = DateRule::Conflicting;
    else if (ev.day_first > 0)
      rule = DateRule::DayFirst;
    else if (ev.month_first > 0)
      rule = DateRule::MonthFirst;
    else if (ev.ambiguous > 0)
      rule = DateRule::Ambiguous;
    out.emplace_back(rule, std::move(ev));
  }
  return out;
}

// ---- reading ----

std::expected<ReadResult, IoError> read_csv_with_report(std::string_view bytes, const CsvOptions& options) {
  return read_sheet(bytes, options, 0);
}

std::expected<ReadResult, IoError> detail::read_csv_in_stretches(std::string_view bytes, const CsvOptions& options,
                                                                 std::size_t stretch_bytes) {
  return read_sheet(bytes, options, std::max<std::size_t>(stretch_bytes, 1));
}

std::expected<ReadReport, IoError> detail::read_values(std::string_view bytes, const CsvOptions& options, void* ctx,
                                                       RecordFn on_record) {
  ReadReport report;
  Settled settled;
  if (auto ok = settle(bytes, options, report, settled); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<CsvField> fields;
  TypeMemo memo;
  each_record(settled, report, [&](std::uint32_t row, const Record& rec) {
    fields.clear();
    for (std::size_t c = 0; c < rec.count; ++c) fields.push_back(settled.typer->field(rec.fields[c], c, memo));
    on_record(ctx, row, fields);
  });
  return report;
}

std::expected<ReadResult, IoError> read_csv_with_report(std::span<const std::uint8_t> bytes,
                                                        const CsvOptions& options) {
  return read_csv_with_report(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

std::expected<Workbook, IoError> read_csv(std::string_view bytes, const CsvOptions& options) {
  auto r = read_csv_with_report(bytes, options);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->workbook);
}

std::expected<Workbook, IoError> read_csv(std::span<const std::uint8_t> bytes, const CsvOptions& options) {
  return read_csv(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

// ---- writing ----

void append_field(std::string& out, std::string_view text, std::string_view separator) {
  // A one-byte separator (the usual case) is looked for in the same pass.
  const bool quote =
      separator.size() == 1
          ? std::any_of(text.begin(), text.end(),
                        [c = separator.front()](char ch) { return ch == c || ch == '"' || ch == '\n' || ch == '\r'; })
          : text.find(separator) != std::string_view::npos || text.find_first_of("\"\n\r") != std::string_view::npos;
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

std::expected<std::string, IoError> detail::write_limited(const Sheet& sheet, std::uint8_t delimiter,
                                                          std::uint64_t limit, void* ctx, CellTextFn cell_text) {
  const auto used = sheet.used_range();
  if (!used) return std::string();
  const std::string delim = latin1_utf8(delimiter != 0 ? delimiter : std::uint8_t{','});
  const std::uint64_t last_row = used->end.row;
  const std::uint64_t last_col = used->end.col;
  const std::uint64_t rows = last_row + 1;
  const std::uint64_t estimate = rows * (last_col * delim.size() + 2);
  if (estimate > limit) {
    return std::unexpected(IoError::too_large(fmt::format(
        "the CSV would be at least {} MiB ({} rows by {} columns), over the limit of {} MiB; export a smaller range",
        estimate / kMiB, rows, last_col + 1, limit / kMiB)));
  }
  std::string out;
  // The smallest possible output, but no more up front than a modest buffer:
  // a caller may pass a limit far above what memory holds.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(estimate, 64 * kMiB)));
  for (std::uint32_t r = 0; r <= used->end.row; ++r) {
    for (std::uint32_t c = 0; c <= used->end.col; ++c) {
      if (c > 0) out += delim;
      append_field(out, cell_text(ctx, r, c), delim);
      if (out.size() > limit) return std::unexpected(write_overflow(limit, r));
    }
    out += "\r\n";
    if (out.size() > limit) return std::unexpected(write_overflow(limit, r));
  }
  return out;
}

std::expected<std::string, IoError> write_csv_shown(const Sheet& sheet, std::uint8_t delimiter, std::uint64_t limit,
                                                    std::size_t threads, ShownTexts& texts) {
  std::string out;
  bool sized = false;
  auto written = write_csv_shown_to(sheet, delimiter, limit, threads, texts, [&](std::string_view piece) {
    if (!sized) {
      // Room for as many blocks as large as the first.
      sized = true;
      if (const auto used = sheet.used_range()) {
        const std::uint64_t blocks = (std::uint64_t{used->end.row} + kCsvBlockRows) / kCsvBlockRows;
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, piece.size() * blocks)));
      }
    }
    out += piece;
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

std::expected<std::uint64_t, IoError> write_csv_shown_to(const Sheet& sheet, std::uint8_t delimiter,
                                                         std::uint64_t limit, std::size_t threads, ShownTexts& texts,
                                                         const CsvSink& sink) {
  const auto used = sheet.used_range();
  const std::size_t workers = quarn_core::workers::count(threads);
  texts.start(workers);
  // The text of one position, for the exact stop of an output over the limit.
  const auto one_text = [&](std::uint32_t r, std::uint32_t c) {
    const Value* v = sheet.value_ref(r, c);
    return v == nullptr || v->is_empty() ? std::string() : std::string(texts.text(*v, sheet.style_id(r, c), 0));
  };
  // The whole text made position by position, for the error it stops with;
  // the sink has had its first `given` bytes.
  const auto limited = [&](std::uint64_t given) -> std::expected<std::uint64_t, IoError> {
    auto whole = write_csv_limited(sheet, delimiter, limit, one_text);
    if (!whole) return std::unexpected(std::move(whole.error()));
    sink(std::string_view(*whole).substr(static_cast<std::size_t>(std::min<std::uint64_t>(given, whole->size()))));
    return whole->size();
  };
  if (!used) return 0;
  const std::string delim = latin1_utf8(delimiter != 0 ? delimiter : std::uint8_t{','});
  const std::uint64_t rows = std::uint64_t{used->end.row} + 1;
  // The size check before any text, as write_limited makes it.
  if (rows * (std::uint64_t{used->end.col} * delim.size() + 2) > limit) return limited(0);

  // Blocks of rows, written on the threads and handed on in order, so that
  // no more than a few blocks per thread wait beside what was handed on.
  const std::uint64_t blocks = (rows + kCsvBlockRows - 1) / kCsvBlockRows;
  const std::size_t window = workers * 4;
  std::vector<std::string> pieces(static_cast<std::size_t>(std::min<std::uint64_t>(window, blocks)));
  std::uint64_t total = 0;
  std::atomic<bool> over{false};
  quarn_core::workers::run_ordered(
      static_cast<std::size_t>(blocks), workers, window,
      [&](std::size_t b, std::size_t worker) {
        if (over.load(std::memory_order_relaxed)) return;
        const auto r0 = static_cast<std::uint32_t>(b * kCsvBlockRows);
        const auto r1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, (b + 1) * std::uint64_t{kCsvBlockRows}) - 1);
        std::string& piece = pieces[b % window];
        piece.clear();
        write_rows(sheet, r0, r1, used->end.col, delim, texts, worker, piece);
      },
      [&](std::size_t b) {
        if (over.load(std::memory_order_relaxed)) return;
        const std::string& piece = pieces[b % window];
        if (total + piece.size() > limit) {
          over.store(true, std::memory_order_relaxed);
          return;
        }
        total += piece.size();
        sink(piece);
      });
  // Over the limit: written again position by position, to stop where
  // write_limited stops.
  if (over.load(std::memory_order_relaxed)) return limited(total);
  return total;
}

std::optional<std::string> general_number_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row,
                                               std::uint32_t col) {
  if (!unicode::eq_ignore_ascii_case(code_at(workbook, sheet, row, col), "General")) return std::nullopt;
  const Value v = sheet.value(row, col);
  if (!v.is_number() || !std::isfinite(v.as_number())) return std::nullopt;
  return quarn_core::numtext::plain_shortest(v.as_number());
}

std::string value_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const Value v = sheet.value(row, col);
  if (v.is_number() && std::isfinite(v.as_number())) {
    const double x = v.as_number();
    const auto format = quarn_numfmt::NumberFormat::parse_cached(code_at(workbook, sheet, row, col));
    if (const auto shape = format.date_shape(x); shape && (shape->has_date || shape->has_time)) {
      if (const auto dt = quarn_core::date::datetime_from_serial(workbook.date_system, x))
        return iso_text(*dt, shape->has_date, shape->has_time);
    }
    return quarn_core::numtext::plain_shortest(x);
  }
  if (v.is_text()) return std::string(v.as_text());
  return quarn_numfmt::format_value(v, quarn_numfmt::NumberFormat(), workbook.date_system).text;
}

}  // namespace quarn_xlsx::csv
