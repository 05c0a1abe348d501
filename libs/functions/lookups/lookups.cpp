/*
 * Searches rows, columns and tables and returns positions, elements or whole lines; it also picks
 * by position, transposes, and builds cell addresses as text. The handlers registered by `specs`
 * mostly wrap a function that checks its arguments, returns an error at the first bad one, and
 * passes its outcome to util::finish. Searches see their data through `Line`, a strided view of
 * one row or column, and work by exact match, binary search or scan. A memo from the call context
 * is shared between calls: it records an array when first met and builds a table for it only when
 * it is met again.
 */
#include "functions/lookups/lookups.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/addr.h"
#include "core/parse.h"
#include "core/sums.h"
#include "core/unicode.h"
#include "core/value.h"
#include "functions/criteria.h"
#include "functions/util.h"

namespace quarn_functions::lookups {

namespace {

using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
namespace unicode = quarn_core::unicode;

// One Empty that lives for the whole program, so `elem` and `Line::operator[]` can return a
// reference even where there is no element.
const Value& empty_value() {
  static const Value kEmpty;
  return kEmpty;
}

// Kinds that can be ordered against a list. For an error or an Empty, `bsearch_last` finds nothing
// and `xsearch` looks for no nearest neighbour.
bool searchable(const Value& v) { return v.is_number() || v.is_text() || v.is_bool(); }

// Order of an element against the value: plain comparison for two numbers
// (no tolerance), the one value order otherwise.
std::weak_ordering order_of(const Value& e, const Value& v) {
  if (e.is_number() && v.is_number()) {
    const double a = e.as_number(), b = v.as_number();
    if (a < b) return std::weak_ordering::less;
    if (a > b) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  return quarn_core::value::compare(e, v);
}

// The lookup value: an array by its first element, Empty as 0.
Outcome lookup_value(Args args) {
  const Value v = args[0].value.scalar();
  if (v.is_error()) return Err(v.as_error());
  if (v.is_empty()) return Value::number(0);
  return v;
}

// A searched argument as an array value (a single value as 1 x 1).
Outcome searched(const Value& v) {
  if (v.is_error()) return Err(v.as_error());
  if (v.is_array()) return v;
  return Value::array(Array::scalar(v));
}

// A lookup that lands on a blank cell answers 0. `index_fn` returns its element without this step.
Value zero_if_empty(const Value& v) { return v.is_empty() ? Value::number(0) : v; }

// The element at (r, c), Empty where the data holds none.
const Value& elem(const Array& a, std::size_t r, std::size_t c) {
  const Value* p = a.at(r, c);
  return p ? *p : empty_value();
}

// The values of a line as a one-row array (`across`) or a one-column one.
Outcome line_array(const Line& line, bool across) {
  const std::size_t n = line.size();
  std::vector<Value> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(line[i]);
  return across ? util::array_val(1, n, std::move(out)) : util::array_val(n, 1, std::move(out));
}

// An XLOOKUP / XMATCH mode: the default when not given, else a whole number.
std::expected<int64_t, CellError> mode_arg(Args args, std::size_t i, int64_t def) {
  if (!util::given(args, i)) return def;
  return util::integer(args, i);
}

// --- VLOOKUP, HLOOKUP, LOOKUP, MATCH ---------------------------------------------

Outcome vh_lookup(Args args, bool vertical, Memo* memo) {
  const Value& table = args[1].value;
  // A single value counts as a 1 x 1 table, so asking it for column 2 gives #REF!.
  const std::size_t extent = !table.is_array() ? 1 : vertical ? table.as_array().cols() : table.as_array().rows();
  const std::expected<VhPick, CellError> at = vh_find(args, extent, vertical, memo);
  if (!at) return Err(at.error());
  if (!table.is_array()) return zero_if_empty(table);
  const Array& t = table.as_array();
  // `pos` runs along the searched line and `pick` across it, so they swap places as row and column
  // between the two functions.
  return zero_if_empty(vertical ? elem(t, at->pos, at->pick) : elem(t, at->pick, at->pos));
}

Value h_vlookup(Args args, CallContext& ctx) { return util::finish(vh_lookup(args, true, ctx.lookup_memo())); }
Value h_hlookup(Args args, CallContext& ctx) { return util::finish(vh_lookup(args, false, ctx.lookup_memo())); }

// A one-row array searched along the row, anything else down its first column.
Line vector_line(const Value& a) { return a.as_array().rows() == 1 ? Line::row(a, 0) : Line::column(a, 0); }

// Two forms share one ascending approximate search. With two arguments the array holds both keys
// and answers; with three, the position found in the lookup vector is read from a separate result.
Outcome lookup_fn(Args args) {
  const Outcome v = lookup_value(args);
  if (!v) return v;
  const Outcome lv = searched(args[1].value);
  if (!lv) return lv;
  const Array& a = lv->as_array();
  if (args.size() < 3) {
    // The longer side is searched and the answer comes from the opposite edge: a 2 x 5 array
    // searches its first row and answers from its last row, while a 5 x 2 or a square one uses its
    // first and last columns.
    const bool across = a.rows() < a.cols();
    const Line list = across ? Line::row(*lv, 0) : Line::column(*lv, 0);
    const std::optional<std::size_t> pos = bsearch_last(*v, list, false);
    if (!pos) return Err(CellError::NA);
    return zero_if_empty(across ? elem(a, a.rows() - 1, *pos) : elem(a, *pos, a.cols() - 1));
  }
  const Line list = (a.rows() == 1 || a.cols() == 1) ? vector_line(*lv) : Line::column(*lv, 0);
  const std::optional<std::size_t> pos = bsearch_last(*v, list, false);
  if (!pos) return Err(CellError::NA);
  const Outcome rv = searched(args[2].value);
  if (!rv) return rv;
  const Array& r = rv->as_array();
  if (r.rows() == 1 || r.cols() == 1) {
    const Line res = vector_line(*rv);
    // A result vector is tested only at the hit: with five keys and three results, the third key
    // still answers and the fourth gives #N/A.
    if (*pos >= res.size()) return Err(CellError::NA);
    return zero_if_empty(res[*pos]);
  }
  // A two-dimensional result is stricter: it needs a row for every key, wherever the hit is, and
  // answers from its first column.
  if (r.rows() < list.size()) return Err(CellError::NA);
  return zero_if_empty(elem(r, *pos, 0));
}

Value h_lookup(Args args, CallContext&) { return util::finish(lookup_fn(args)); }

Outcome match_fn(Args args, Memo* memo) {
  const Outcome v = lookup_value(args);
  if (!v) return v;
  const Outcome lv = searched(args[1].value);
  if (!lv) return lv;
  const Array& a = lv->as_array();
  // A two-dimensional array gives #N/A here, where `xmatch_fn` gives #VALUE! for the same input.
  if (a.rows() > 1 && a.cols() > 1) return Err(CellError::NA);
  const Num type = util::opt_num(args, 2, 1);
  if (!type) return Err(type.error());
  const Line list = vector_line(*lv);
  std::optional<std::size_t> pos;
  // Only the sign of the type counts and it is not truncated here, so 0.5 searches ascending like
  // 1, and -3 descending like -1. The memo helps only the exact search.
  if (*type == 0)
    pos = find_exact(*v, list, memo);
  else
    pos = bsearch_last(*v, list, *type < 0);
  if (!pos) return Err(CellError::NA);
  // Searches work with positions from 0, the sheet functions from 1.
  return Value::number(static_cast<double>(*pos + 1));
}

Value h_match(Args args, CallContext& ctx) { return util::finish(match_fn(args, ctx.lookup_memo())); }

// --- XMATCH, XLOOKUP -----------------------------------------------------------------

Outcome xmatch_fn(Args args, Memo* memo) {
  const Outcome v = lookup_value(args);
  if (!v) return v;
  const Outcome lv = searched(args[1].value);
  if (!lv) return lv;
  const Array& a = lv->as_array();
  if (a.rows() > 1 && a.cols() > 1) return Err(CellError::Value);
  const std::expected<int64_t, CellError> mm = mode_arg(args, 2, 0);
  if (!mm) return Err(mm.error());
  const std::expected<int64_t, CellError> sm = mode_arg(args, 3, 1);
  if (!sm) return Err(sm.error());
  // The result has two layers: the outer error reports a bad mode, while an empty optional inside
  // it means that nothing matched and becomes #N/A.
  const auto pos = xsearch(*v, vector_line(*lv), *mm, *sm, memo);
  if (!pos) return Err(pos.error());
  if (!*pos) return Err(CellError::NA);
  return Value::number(static_cast<double>(**pos + 1));
}

Value h_xmatch(Args args, CallContext& ctx) { return util::finish(xmatch_fn(args, ctx.lookup_memo())); }

// Settles the direction from the two shapes, finds the key's position `k`, then returns the return
// array's line at `k`. Shape and mode errors are reported before the search, so they appear even
// when the key would not be found.
Outcome xlookup_fn(Args args, Memo* memo) {
  const Outcome v = lookup_value(args);
  if (!v) return v;
  const Outcome lv = searched(args[1].value);
  if (!lv) return lv;
  const Outcome rv = searched(args[2].value);
  if (!rv) return rv;
  const Array& la = lv->as_array();
  const Array& ra = rv->as_array();
  bool vertical = false;
  if (la.rows() > 1 && la.cols() > 1) return Err(CellError::Value);
  // `vertical` means that keys run down a column and the answer is a row. The searched sides must
  // be equal, which keeps `k` inside the return array. A single key fits either direction, so the
  // return array decides: a one-row return comes back as a whole row, a one-column return as a
  // whole column, and a larger block is #VALUE!.
  if (la.rows() > 1) {
    if (ra.rows() != la.rows()) return Err(CellError::Value);
    vertical = true;
  } else if (la.cols() > 1) {
    if (ra.cols() != la.cols()) return Err(CellError::Value);
  } else if (ra.rows() == 1) {
    vertical = true;
  } else if (ra.cols() != 1) {
    return Err(CellError::Value);
  }
  const std::expected<int64_t, CellError> mm = mode_arg(args, 4, 0);
  if (!mm) return Err(mm.error());
  const std::expected<int64_t, CellError> sm = mode_arg(args, 5, 1);
  if (!sm) return Err(sm.error());
  const Line list = vertical ? Line::column(*lv, 0) : Line::row(*lv, 0);
  const auto pos = xsearch(*v, list, *mm, *sm, memo);
  if (!pos) return Err(pos.error());
  if (!*pos) {
    // The fallback is returned as given, array or error included, and is looked at only after a
    // miss.
    if (util::given(args, 3)) return args[3].value;
    return Err(CellError::NA);
  }
  const std::size_t k = **pos;
  // With five keys down a column and a 5 x 3 return array, a hit at `k` = 2 gives the third row as
  // a 1 x 3 array. A line of one element becomes a plain value.
  const Line res = vertical ? Line::row(*rv, k) : Line::column(*rv, k);
  if (res.size() == 1) return zero_if_empty(res[0]);
  return line_array(res, vertical);
}

Value h_xlookup(Args args, CallContext& ctx) { return util::finish(xlookup_fn(args, ctx.lookup_memo())); }

// --- INDEX, ROWS, COLUMNS, TRANSPOSE, ADDRESS ---------------------------------------------

// A position argument of INDEX: 0 when not given, #VALUE! when negative,
// truncated (beyond the machine range it saturates).
std::expected<std::size_t, CellError> position_arg(Args args, std::size_t i) {
  if (!util::given(args, i)) return 0;
  const Num x = util::num(args, i);
  if (!x) return Err(x.error());
  // The sign is tested before truncation, so -0.5 is #VALUE! and does not become 0.
  if (std::isnan(*x) || *x < 0) return Err(CellError::Value);
  const double t = std::trunc(*x);
  // As a double this literal is 2^64, so every value that reaches the cast is in range; casting a
  // larger one would be undefined. The saturated position exceeds any array side and ends as #REF!
  // in `index_fn`.
  if (t >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(t);
}

Outcome index_fn(Args args) {
  const Outcome av = searched(args[0].value);
  if (!av) return av;
  const Array& a = av->as_array();
  std::expected<std::size_t, CellError> r = position_arg(args, 1);
  if (!r) return Err(r.error());
  std::expected<std::size_t, CellError> c = position_arg(args, 2);
  if (!c) return Err(c.error());
  if (util::given(args, 3)) {
    const Num area = util::num(args, 3);
    if (!area) return Err(area.error());
    // The area is truncated before the test, so 1.9 passes as 1.
    if (std::trunc(*area) != 1) return Err(CellError::Ref);
  }
  std::size_t row = *r, col = *c;
  // A lone position in a one-row array counts columns: position 3 in a 1 x 5 array becomes row 1,
  // column 3. The test is on the argument count, so a third argument that is present but empty
  // keeps the position as a row.
  if (args.size() == 2 && a.rows() == 1 && a.cols() >= 2) {
    col = row;
    row = 1;
  }
  // Must come before the subtractions below, which rely on positions within the array.
  if (row > a.rows() || col > a.cols()) return Err(CellError::Ref);
  if (row >= 1 && col >= 1) return elem(a, row - 1, col - 1);
  // Position 0 stands for the whole side: both 0 return the full array, and one 0 returns the row
  // or column that the other position names.
  if (row == 0 && col == 0) return *av;
  const Line line = col == 0 ? Line::row(*av, row - 1) : Line::column(*av, col - 1);
  if (line.size() == 1) return line[0];
  return line_array(line, col == 0);
}

Value h_index(Args args, CallContext&) { return util::finish(index_fn(args)); }

// Only an argument that is itself an error is passed on; errors inside an array do not matter,
// since just its shape is read.
template <bool Rows>
Value h_rows_cols(Args args, CallContext&) {
  const Value& v = args[0].value;
  if (v.is_error()) return v;
  if (!v.is_array()) return Value::number(1);
  return Value::number(static_cast<double>(Rows ? v.as_array().rows() : v.as_array().cols()));
}

Value h_transpose(Args args, CallContext&) {
  const Value& v = args[0].value;
  if (!v.is_array()) return util::finish(Outcome(v));
  return Value::array(v.as_array().transpose());
}

Outcome address_fn(Args args) {
  const Num row = util::num(args, 0);
  if (!row) return Err(row.error());
  const Num col = util::num(args, 1);
  if (!col) return Err(col.error());
  int64_t abs_num = 1;
  if (util::given(args, 2)) {
    const std::expected<int64_t, CellError> a = util::integer(args, 2);
    if (!a) return Err(a.error());
    abs_num = *a;
  }
  bool a1 = true;
  if (util::given(args, 3)) {
    const std::expected<bool, CellError> b = util::opt_bool(args, 3, true);
    if (!b) return Err(b.error());
    a1 = *b;
  }
  const double r = std::trunc(*row), c = std::trunc(*col);
  // Written as a negated range so that NaN, which fails every comparison, also gives #VALUE!. The
  // bounds make the casts to 32 bits exact and keep `ci - 1` from wrapping.
  if (!(r >= 1 && r <= 1048576 && c >= 1 && c <= 16384 && abs_num >= 1 && abs_num <= 4))
    return Err(CellError::Value);
  const auto ri = static_cast<uint32_t>(r), ci = static_cast<uint32_t>(c);
  // 1 fixes both parts, 2 only the row, 3 only the column, 4 neither. Row 2, column 3 with 2 gives
  // C$2, or R2C[3] in the other style.
  const bool row_abs = abs_num <= 2, col_abs = abs_num % 2 == 1;
  std::string out;
  if (a1) {
    if (col_abs) out += '$';
    out += quarn_core::addr::col_to_letters(ci - 1);
    if (row_abs) out += '$';
    out += std::to_string(ri);
  } else {
    out += 'R';
    out += row_abs ? std::to_string(ri) : "[" + std::to_string(ri) + "]";
    out += 'C';
    out += col_abs ? std::to_string(ci) : "[" + std::to_string(ci) + "]";
  }
  if (util::given(args, 4)) {
    const std::expected<std::string, CellError> sheet = util::text(args, 4);
    if (!sheet) return Err(sheet.error());
    // An empty sheet text skips the quoting but still puts a bare "!" before the address.
    out = (sheet->empty() ? std::string() : quote_sheet(*sheet)) + "!" + out;
  }
  return Value::text(out);
}

Value h_address(Args args, CallContext&) { return util::finish(address_fn(args)); }

FnSpec row(std::string_view name, std::string_view signature, std::string_view description,
           std::vector<uint8_t> kinds, std::size_t min_args, std::size_t max_args, Handler handler) {
  return make_spec(name, std::move(kinds), signature, description, min_args, max_args, handler, Category::Lookup);
}

}  // namespace

// Element `i` lies `i * stride_` places after the line's first one in the owner's flat data. An
// index past the end and a place that the data does not hold both read as Empty, so no read leaves
// the data. The owner must be an array.
const Value& Line::operator[](std::size_t i) const {
  if (i >= n_) return empty_value();
  const std::size_t at = first_ + i * stride_;
  const auto data = owner_.as_array().data();
  return at < data.size() ? data[at] : empty_value();
}

// --- Exact-match indexes ------------------------------------------------------------

namespace {

// Lines shorter than this are scanned; an index would not pay for itself.
constexpr std::size_t kMinIndexed = 32;
// Lines a memo keeps (searched once or indexed), and the elements of all
// its indexes together.
constexpr std::size_t kMemoLines = 8;
// `Memo::slot` applies both limits to each of its lists separately, by that list's own `elements`;
// the exact-match indexes are counted in `indexed_`.
constexpr std::size_t kMemoElements = 4'000'000;

// Exact-match keys: numbers by their bits (-0 as 0; NaN equals nothing),
// every other kind as a tagged text, texts in their full lower-case form.
std::optional<uint64_t> number_key(double x) {
  if (std::isnan(x)) return std::nullopt;
  // The bits are compared without rounding, so 0.1 + 0.2 and 0.3 are different keys.
  return std::bit_cast<uint64_t>(x == 0 ? 0.0 : x);
}

// The leading letter keeps the kinds apart: TRUE becomes "b1" and the text "b1" becomes "tb1", so
// they cannot meet. Numbers and arrays get no key here.
std::optional<std::string> other_key(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text:
      return "t" + unicode::lower(v.as_text());
    case Value::Kind::Bool:
      return std::string(v.as_bool() ? "b1" : "b0");
    case Value::Kind::Error:
      return "e" + std::to_string(static_cast<int>(v.as_error()));
    case Value::Kind::Empty:
      return std::string("z");
    case Value::Kind::Number:
    case Value::Kind::Array:
      break;
  }
  return std::nullopt;
}

// An existing key keeps its first position and only `last` moves. Calls must come with rising `i`
// for `last` to be the highest position.
template <class Map, class Key>
void note(Map& m, Key&& k, std::size_t i) {
  auto [it, fresh] = m.try_emplace(std::forward<Key>(k), i, i);
  if (!fresh) it->second.last = i;
}

}  // namespace

// Counts the numbers first so that the slot table gets its final size before it is filled. It is
// at most half full, which leaves free slots to end the probing in `slot_of`.
ExactIndex::ExactIndex(const Line& line) {
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < line.size(); ++i) numbers += line[i].is_number() ? 1 : 0;
  // Twice as many slots as numbers, a power of two (at least two).
  std::size_t slots = 2;
  while (slots < 2 * numbers) slots *= 2;
  // The shift keeps as many top bits as the table needs: 100 numbers give 256 slots and a shift of
  // 56. The minimum of two slots keeps the shift at 63 or less, as shifting 64 bits by 64 is
  // undefined.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  numbers_.resize(slots);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const Value& e = line[i];
    if (e.is_number()) {
      const std::optional<uint64_t> k = number_key(e.as_number());
      if (!k) continue;
      // `slot_of` returns either the key's slot or the free one where it belongs. A free slot is
      // claimed with both positions at `i`, and repeats move only `last`, so 7 at positions 3 and
      // 9 is held as {3, 9}.
      NumberSlot& slot = numbers_[slot_of(*k)];
      if (slot.at.first == kFree) slot = NumberSlot{*k, {i, i}};
      slot.at.last = i;
    } else if (std::optional<std::string> k = other_key(e)) {
      note(others_, std::move(*k), i);
    }
  }
}

// Returns the slot holding `key`, or the free slot where its probe ends. The loop stops only at
// one of these, so the table must never be full; the mask needs a power-of-two size.
std::size_t ExactIndex::slot_of(uint64_t key) const {
  // Fibonacci hashing: the top bits of the product mix every bit of the
  // key (the low bits of a whole number's double are all zero).
  const std::size_t mask = numbers_.size() - 1;
  std::size_t i = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
  while (numbers_[i].at.first != kFree && numbers_[i].key != key) i = (i + 1) & mask;
  return i;
}

// Gives the first or last position of an equal element. Text is matched literally apart from case,
// so callers must deal with wildcard patterns before coming here.
std::optional<std::size_t> ExactIndex::find(const Value& v, bool last) const {
  auto pick = [last](const Span& s) { return last ? s.last : s.first; };
  if (v.is_number()) {
    const std::optional<uint64_t> k = number_key(v.as_number());
    if (!k) return std::nullopt;
    const NumberSlot& slot = numbers_[slot_of(*k)];
    return slot.at.first == kFree ? std::nullopt : std::optional<std::size_t>(pick(slot.at));
  }
  const std::optional<std::string> k = other_key(v);
  if (!k) return std::nullopt;
  const auto it = others_.find(*k);
  return it == others_.end() ? std::nullopt : std::optional<std::size_t>(pick(it->second));
}

// Returns an index for the line, or null when the caller has to scan. The first search only
// records the line and the second builds the index, so a line searched once costs no table. The
// memo owns the index, and a later call may drop it, so the pointer should not be kept across
// calls.
const ExactIndex* Memo::index(const Line& line) {
  if (line.size() < kMinIndexed || line.size() > kMemoElements || !line.owner().is_array()) return nullptr;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    // A line is the same only if its data block, start, step and length all agree; two columns of
    // one table are separate entries.
    if (!e.owner.same_block(line.owner()) || e.first != line.first() || e.stride != line.stride() ||
        e.n != line.size())
      continue;
    if (e.index) return e.index.get();
    // Older indexes make room for this one.
    for (std::size_t k = 0; k < entries_.size() && indexed_ + e.n > kMemoElements; ++k) {
      // Indexes are dropped in entry order until the new one fits, as when 3,000,000 elements are
      // held and 1,500,000 are added. The size check at the top makes sure that dropping all the
      // others is enough. Entries stay in place without their index, so `e` remains valid and
      // their next search rebuilds at once.
      if (k == i || !entries_[k].index) continue;
      entries_[k].index.reset();
      indexed_ -= entries_[k].n;
    }
    e.index = std::make_unique<ExactIndex>(line);
    indexed_ += e.n;
    return e.index.get();
  }
  if (entries_.size() >= kMemoLines) {
    // `indexed_` must equal the total length of the entries that have an index, so the count goes
    // down before the entry does. The entry recorded earliest leaves, however recently it was
    // used.
    if (entries_.front().index) indexed_ -= entries_.front().n;
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{line.owner(), line.first(), line.stride(), line.size(), nullptr});
  return nullptr;
}

// Finds the holder for a table made from `owner` and an optional `second`. Null means first sight:
// the pair is now recorded and the caller works without a table. Otherwise the holder may still be
// empty, and the caller fills it at once, since a later call can move or erase it.
template <typename T>
std::unique_ptr<T>* Memo::slot(KeptList<T>& list, const Value& owner, const Value& second) {
  // An Empty `second` means that there is none, and it matches only another Empty.
  const auto same = [](const Value& a, const Value& b) { return a.is_empty() ? b.is_empty() : a.same_block(b); };
  for (Kept<T>& k : list.items)
    if (k.owner.same_block(owner) && same(k.second, second)) return &k.made;
  const std::size_t n = owner.as_array().data().size();
  // Makes room from the oldest entry on. Callers have already refused arrays above kMemoElements,
  // so an emptied list has room for any `n`. Only the owner's elements are counted, not those of
  // `second`.
  while (!list.items.empty() && (list.items.size() >= kMemoLines || list.elements + n > kMemoElements)) {
    list.elements -= list.items.front().owner.as_array().data().size();
    list.items.erase(list.items.begin());
  }
  list.items.push_back(Kept<T>{owner, second, nullptr});
  list.elements += n;
  return nullptr;
}

namespace {

// The keys an element meets an equality criterion by: a number's own, and a
// text's folded letters and, when it reads as a number in `ds`, that
// number's.
template <typename OnNumber, typename OnText>
void equality_keys(const Value& v, DateSystem ds, OnNumber on_number, OnText on_text) {
  // Logicals, errors and blanks call neither function, so they appear in no equality table.
  if (v.is_number()) {
    on_number(criteria::equality_key(v.as_number()));
  } else if (v.is_text()) {
    const std::vector<char32_t> folded = criteria::fold(v.as_text());
    on_text(std::u32string(folded.begin(), folded.end()));
    // Both functions may run for one element: the text "12" is noted under its letters and again
    // under the number 12.
    if (auto d = quarn_core::parse::parse_number_text_in(v.as_text(), ds)) on_number(criteria::equality_key(*d));
  }
}

}  // namespace

// Counts the elements under each equality key, so that repeated counts over one array become table
// reads. Null tells the caller to count for itself: the array is too short, too long or met for
// the first time. The table is kept by array and not by `ds`, so calls on one memo need the same
// date system.
const Memo::EqualCounts* Memo::equal_counts(const Value& array, DateSystem ds) {
  if (!array.is_array()) return nullptr;
  const auto data = array.as_array().data();
  const std::size_t n = data.size();
  if (n < kMinIndexed || n > kMemoElements) return nullptr;
  std::unique_ptr<EqualCounts>* kept = slot(counted_, array, Value());
  if (kept == nullptr) return nullptr;
  if (!*kept) {
    // The second count: worth the table.
    *kept = std::make_unique<EqualCounts>();
    EqualCounts& counts = **kept;
    for (const Value& v : data)
      equality_keys(
          v, ds, [&](const auto& key) { ++counts.numbers[key]; },
          [&](std::u32string key) { ++counts.texts[std::move(key)]; });
  }
  return kept->get();
}

// Groups the target's numbers by the equality keys of the range and keeps count, total, largest
// and smallest for each key. With "a", "b", "a" in the range beside 5, 7, 9, key "a" gets 2, 14, 9
// and 5. Null and `ds` work as in `equal_counts`.
const Memo::EqualPicks* Memo::equal_picks(const Value& target, const Value& range, DateSystem ds) {
  if (!target.is_array() || !range.is_array()) return nullptr;
  const Array& t = target.as_array();
  const Array& r = range.as_array();
  const std::size_t n = r.data().size();
  // Elements are paired by flat index, so both arrays need the same shape and the same number of
  // stored elements.
  if (t.rows() != r.rows() || t.cols() != r.cols() || t.data().size() != n || n < kMinIndexed || n > kMemoElements)
    return nullptr;
  std::unique_ptr<EqualPicks>* kept = slot(picked_, range, target);
  if (kept == nullptr) return nullptr;
  if (!*kept) {
    // The second time: worth the table. A target that is an error ends
    // its key's selection; what is neither number nor error is skipped.
    *kept = std::make_unique<EqualPicks>();
    const auto pick = [](Picked& p, const Value& v) {
      // The first error in order is the one kept, and later elements of that key are ignored.
      if (p.error) return;
      if (v.is_number()) p.numbers.push_back(v.as_number());
      else if (v.is_error()) p.error = v.as_error();
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Value& v = r.data()[i];
      const Value& picked = t.data()[i];
      equality_keys(
          v, ds, [&](const auto& key) { pick((*kept)->numbers[key], picked); },
          [&](std::u32string key) { pick((*kept)->texts[std::move(key)], picked); });
    }
    // Runs once for each key after all numbers are gathered, and leaves only the figures. A key
    // without numbers has count 0, and its largest and smallest are not set here.
    const auto figure = [](Picked& p) {
      p.count = p.numbers.size();
      p.total = quarn_core::sums::total(p.numbers);
      if (!p.numbers.empty()) {
        p.largest = p.smallest = p.numbers.front();
        for (double x : p.numbers) {
          p.largest = x > p.largest ? x : p.largest;
          p.smallest = x < p.smallest ? x : p.smallest;
        }
      }
      p.numbers = {};
    };
    for (auto& [key, p] : (*kept)->numbers) figure(p);
    for (auto& [key, p] : (*kept)->texts) figure(p);
  }
  return kept->get();
}

// Keeps an array's numbers in ascending order from its second use on. A failed reading is kept
// too, unsorted, so callers must check the result for an error before using the numbers.
const Memo::SortedNumbers* Memo::sorted_numbers(const Value& array) {
  if (!array.is_array()) return nullptr;
  const std::size_t n = array.as_array().data().size();
  if (n < kMinIndexed || n > kMemoElements) return nullptr;
  std::unique_ptr<SortedNumbers>* kept = slot(sorted_, array, Value());
  if (kept == nullptr) return nullptr;
  if (!*kept) {
    *kept = std::make_unique<SortedNumbers>(util::array_numbers(array));
    if (**kept) std::sort((*kept)->value().begin(), (*kept)->value().end());
  }
  return kept->get();
}

// --- Searches -------------------------------------------------------------------------

std::optional<std::size_t> find_exact(const Value& v, const Line& list, Memo* memo) {
  const std::size_t n = list.size();
  // A pattern can match many different texts, so it cannot use the index; it is split into tokens
  // once and tried on each text in turn.
  if (v.is_text() && criteria::has_wildcards(v.as_text())) {
    const std::vector<criteria::Tok> toks = criteria::tokenize(v.as_text());
    for (std::size_t i = 0; i < n; ++i) {
      const Value& e = list[i];
      if (e.is_text() && criteria::wildcard_match_tokens(toks, e.as_text())) return i;
    }
    return std::nullopt;
  }
  // The index covers the whole line, so its miss is final and no scan follows. `false` asks for
  // the first equal element, as the scan below would give.
  if (const ExactIndex* ix = memo ? memo->index(list) : nullptr) return ix->find(v, false);
  for (std::size_t i = 0; i < n; ++i)
    if (criteria::lookup_equal(v, list[i], false)) return i;
  return std::nullopt;
}

// Expects a sorted list and compares only elements of the value's kind. Returns the last of a run
// of equal elements, or else the last one before the value in sort order: in 1, 3, 3, 7 both 3 and
// 5 give position 2. On unsorted data the answer depends on which elements the halving meets.
std::optional<std::size_t> bsearch_last(const Value& v, const Line& list, bool descending) {
  const std::size_t n = list.size();
  // An empty list has to leave here, or `n - 1` would wrap around.
  if (!searchable(v) || n == 0) return std::nullopt;
  const Value::Kind kind = v.kind();
  std::optional<std::size_t> candidate;
  std::size_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // `p` is one past the element being tried and walks left from `mid` over other kinds. Reaching
    // `lo` means that nothing up to `mid` can be compared, so the search goes on to its right.
    std::size_t p = mid + 1;
    while (p > lo && list[p - 1].kind() != kind) --p;
    if (p == lo) {
      lo = mid + 1;
      continue;
    }
    --p;
    const std::weak_ordering o = order_of(list[p], v);
    if (o == 0) {
      while (p + 1 < n && list[p + 1].kind() == kind && order_of(list[p + 1], v) == 0) ++p;
      return p;
    }
    // The element lies before the value in sort order, so it is the best answer so far, and a
    // later one may be closer.
    if (descending ? o > 0 : o < 0) {
      candidate = p;
      lo = mid + 1;
    } else {
      // Position 0 has nothing to its left, and `p - 1` would wrap around and restart the search.
      if (p == 0) break;
      hi = p - 1;
    }
  }
  return candidate;
}

// Shared search of VLOOKUP and HLOOKUP, where `extent` is the number of columns or rows to pick
// from. The order of the checks decides which error shows: lookup value, table, index, match flag,
// index beyond the table, and last a failed search.
std::expected<VhPick, CellError> vh_find(std::span<const Arg> args, std::size_t extent, bool vertical, Memo* memo) {
  const Outcome v = lookup_value(args);
  if (!v) return Err(v.error());
  const Outcome keys = searched(args[1].value);
  if (!keys) return Err(keys.error());
  const Num idx = util::num(args, 2);
  if (!idx) return Err(idx.error());
  // The negated test also catches NaN.
  if (!(*idx >= 1)) return Err(CellError::Value);
  const std::expected<bool, CellError> approx = util::opt_bool(args, 3, true);
  if (!approx) return Err(approx.error());
  const double k = std::trunc(*idx);
  // Compared as doubles before the cast, so a huge index gives #REF! and does not overflow.
  if (k > static_cast<double>(extent)) return Err(CellError::Ref);
  const Line list = vertical ? Line::column(*keys, 0) : Line::row(*keys, 0);
  const std::optional<std::size_t> pos = *approx ? bsearch_last(*v, list, false) : find_exact(*v, list, memo);
  if (!pos) return Err(CellError::NA);
  // The index is truncated and made zero-based: 2.9 picks 1, the second column or row.
  return VhPick{*pos, static_cast<std::size_t>(k) - 1};
}

Order binary_order(const Value& element, const Value& v, bool descending) {
  // Blanks come after every value in both directions, so unused cells at the end of a range do not
  // break the sort order.
  if (element.is_empty()) return Order::Greater;
  std::weak_ordering o = order_of(element, v);
  // Comparing 0 with the ordering reverses it, so a descending list can be searched as if it were
  // ascending.
  if (descending) o = 0 <=> o;
  if (o < 0) return Order::Less;
  if (o > 0) return Order::Greater;
  return Order::Equal;
}

namespace {

// Counts the leading elements that pass `test`; those that pass must all come before those that
// fail. With five elements of which three pass, `lo` moves to 2, the tries at 3 fail, and the last
// test at 2 gives 3.
template <class Test>
std::size_t partition(const Line& list, Test test) {
  const std::size_t n = list.size();
  if (n == 0) return 0;
  std::size_t lo = 0, size = n;
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = lo + half;
    if (test(list[mid])) lo = mid;
    size -= half;
  }
  return lo + (test(list[lo]) ? 1 : 0);
}

}  // namespace

// The first position whose element does not come before the value, or the list's size if there is
// none. In 1, 3, 3, 7 the value 3 gives 1, and `bsearch_upto` gives 3.
std::size_t bsearch_first(const Line& list, const Value& v, bool descending) {
  return partition(list, [&](const Value& e) { return binary_order(e, v, descending) == Order::Less; });
}

// The number of elements before or equal to the value, so the result less one is the last of them.
std::size_t bsearch_upto(const Line& list, const Value& v, bool descending) {
  return partition(list, [&](const Value& e) { return binary_order(e, v, descending) != Order::Greater; });
}

// A bad mode is an error, while finding nothing is an empty optional. Search modes 1 and -1 scan
// forward and backward over data in any order; 2 and -2 are binary searches that need ascending
// and descending data.
std::expected<std::optional<std::size_t>, CellError> xsearch(const Value& v, const Line& list, int64_t match_mode,
                                                             int64_t search_mode, Memo* memo) {
  if (match_mode < -1 || match_mode > 2) return Err(CellError::Value);
  if (search_mode != 1 && search_mode != -1 && search_mode != 2 && search_mode != -2) return Err(CellError::Value);
  const std::size_t n = list.size();
  using Found = std::optional<std::size_t>;
  if (search_mode == 2 || search_mode == -2) {
    const bool d = search_mode == -2;
    // Wildcards are not applied in a binary search; match mode 2 behaves as an exact match here.
    if (match_mode == 0 || match_mode == 2) {
      const std::size_t f = bsearch_first(list, v, d);
      return f < n && binary_order(list[f], v, d) == Order::Equal ? Found(f) : Found();
    }
    // Ascending and descending lists put the wanted neighbour on opposite
    // sides of the partition point.
    const bool smaller = match_mode == -1;
    // For 25 in 10, 20, 30, the smaller neighbour ends the part up to the value and the larger one
    // follows it. In 30, 20, 10 the smaller neighbour is the one that follows. An equal element is
    // returned in either case.
    if (smaller != d) {
      const std::size_t u = bsearch_upto(list, v, d);
      return u > 0 ? Found(u - 1) : Found();
    }
    const std::size_t f = bsearch_first(list, v, d);
    return f < n ? Found(f) : Found();
  }
  const bool backward = search_mode == -1;
  // `at` and `pos` turn step `k` of the scan into an element and its real position, so the same
  // loops serve both directions.
  auto at = [&](std::size_t k) -> const Value& { return list[backward ? n - 1 - k : k]; };
  auto pos = [&](std::size_t k) { return backward ? n - 1 - k : k; };
  if (match_mode == 2 && v.is_text() && criteria::has_wildcards(v.as_text())) {
    const std::vector<criteria::Tok> toks = criteria::tokenize(v.as_text());
    for (std::size_t k = 0; k < n; ++k) {
      const Value& e = at(k);
      if (e.is_text() && criteria::wildcard_match_tokens(toks, e.as_text())) return Found(pos(k));
    }
    return Found();
  }
  // Index positions are already real ones and need no `pos`. The last occurrence is what a
  // backward scan would meet first. After a miss the code goes on to the neighbour search without
  // scanning for equality again.
  if (const ExactIndex* ix = memo ? memo->index(list) : nullptr) {
    if (const Found f = ix->find(v, backward)) return f;
  } else {
    for (std::size_t k = 0; k < n; ++k)
      if (criteria::lookup_equal(v, at(k), false)) return Found(pos(k));
  }
  if (match_mode == 0 || match_mode == 2 || !searchable(v)) return Found();
  Found best;
  for (std::size_t k = 0; k < n; ++k) {
    const Value& e = at(k);
    if (e.kind() != v.kind()) continue;
    const std::weak_ordering o = order_of(e, v);
    // Equal elements were ruled out above, so this keeps those strictly on the wanted side.
    if (match_mode == -1 ? !(o < 0) : !(o > 0)) continue;
    if (best) {
      const std::weak_ordering than_best = order_of(e, list[*best]);
      // Only a strictly closer element replaces the best, so ties go to the one met first in scan
      // direction. For 7 with mode -1 in 8, 3, 6, the best moves from 3 to 6 and gives position 2.
      if (match_mode == -1 ? !(than_best > 0) : !(than_best < 0)) continue;
    }
    best = pos(k);
  }
  return best;
}

// Returns the name ready to stand before "!", in single quotes where needed. Quotes go around the
// whole name, including a leading [book] part.
std::string quote_sheet(std::string_view name) {
  auto quoted = [&] {
    std::string out = "'";
    for (const char ch : name) {
      out += ch;
      // An apostrophe inside the quotes is doubled, so It's becomes 'It''s'.
      if (ch == '\'') out += '\'';
    }
    out += '\'';
    return out;
  };
  auto needs = [](std::string_view s) {
    // These two words are answered before `sheet_needs_quotes` is asked and stay bare in any
    // letter case.
    if (unicode::eq_ignore_ascii_case(s, "TRUE") || unicode::eq_ignore_ascii_case(s, "FALSE")) return false;
    return quarn_core::addr::sheet_needs_quotes(s);
  };
  std::string_view test = name;
  // The bracketed part is judged by itself: letters, numerics, "." and "_" are plain, while an
  // empty part or any other character quotes the name at once. For [Book1.xlsx]Data the bracket is
  // plain and only Data goes on to the sheet test. Without a closing bracket the full name is
  // tested.
  if (name.starts_with('[')) {
    if (const std::size_t close = name.find(']'); close != std::string_view::npos) {
      const std::string_view book = name.substr(1, close - 1);
      bool plain = !book.empty();
      for (std::size_t i = 0; i < book.size() && plain;) {
        // `decode` moves `i` past the character it reads, which is why the loop header has no
        // step.
        const char32_t ch = unicode::decode(book, i);
        plain = ch == U'.' || ch == U'_' || unicode::is_alphabetic(ch) || unicode::is_numeric(ch);
      }
      if (!plain) return quoted();
      test = name.substr(close + 1);
    }
  }
  return needs(test) ? quoted() : std::string(name);
}

// The two counts in each row are the least and most arguments that the handler accepts. The
// handlers read their required arguments without a size check, so lowering a minimum here would
// let them read past the span.
std::vector<FnSpec> specs() {
  std::vector<FnSpec> t;
  t.reserve(11);
  t.push_back(row("VLOOKUP", "VLOOKUP(lookup_value, table_array, col_index_num, [range_lookup])",
                  "Finds a value in the first column of a table and returns the value in the same row of another "
                  "column.",
                  {1, 0, 1, 1}, 3, 4, h_vlookup));
  t.push_back(row("HLOOKUP", "HLOOKUP(lookup_value, table_array, row_index_num, [range_lookup])",
                  "Finds a value in the first row of a table and returns the value in the same column of another row.",
                  {1, 0, 1, 1}, 3, 4, h_hlookup));
  t.push_back(row("LOOKUP", "LOOKUP(lookup_value, lookup_vector, [result_vector])",
                  "Approximate lookup in a sorted vector or the first row/column of an array.", {1, 0, 0}, 2, 3,
                  h_lookup));
  t.push_back(row("MATCH", "MATCH(lookup_value, lookup_array, [match_type])",
                  "Returns the 1-based position of a value in a row or column.", {1, 0, 1}, 2, 3, h_match));
  t.push_back(row("XLOOKUP",
                  "XLOOKUP(lookup_value, lookup_array, return_array, [if_not_found], [match_mode], [search_mode])",
                  "Searches a row or column and returns the matching item, row or column from another array.",
                  {1, 0, 0, 0, 0, 0}, 3, 6, h_xlookup));
  t.push_back(row("XMATCH", "XMATCH(lookup_value, lookup_array, [match_mode], [search_mode])",
                  "Returns the position of a value in a row or column with flexible match and search modes.",
                  {1, 0, 1, 1}, 2, 4, h_xmatch));
  t.push_back(row("INDEX", "INDEX(array, row_num, [column_num], [area_num])",
                  "Returns the element, row or column of an array at the given position.", {0, 1, 1, 1}, 2, 4,
                  h_index));
  t.push_back(row("ROWS", "ROWS(array)", "Counts the rows in an array or range.", {0}, 1, 1, h_rows_cols<true>));
  t.push_back(
      row("COLUMNS", "COLUMNS(array)", "Counts the columns in an array or range.", {0}, 1, 1, h_rows_cols<false>));
  t.push_back(row("TRANSPOSE", "TRANSPOSE(array)", "Swaps the rows and columns of an array.", {0}, 1, 1,
                  h_transpose));
  t.push_back(row("ADDRESS", "ADDRESS(row_num, column_num, [abs_num], [a1], [sheet_text])",
                  "Builds a cell address as text from row and column numbers.", {1}, 2, 5, h_address));
  return t;
}

}  // namespace quarn_functions::lookups
