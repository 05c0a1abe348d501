/*
 * Computes the formula and Python cells of one recalculation pass on demand and decides where
 * array results may spill. A cell read takes a result already computed if there is one, else
 * computes the cell when the pass covers it, else shows a spill of the pass or the stored value.
 * Computing recurses through those reads; at a nesting limit the chain is cut, and calculate_tree
 * finishes it from a worklist. An array goes into the spill map while its anchor keeps the first
 * element. The free functions at the end judge spill rectangles and evaluate single expressions.
 */
#include "calc/recalc/pass_host.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>


#include "calc/eval/array.h"
#include "calc/eval/legacy.h"
#include "calc/eval/special.h"
#include "calc/recalc/ahead.h"
#include "core/date.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "functions/lookups/lookups.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_calc::recalc {

using quarn_core::Array;
using quarn_core::CellError;

namespace {

// Beyond this many cells fit_to_range answers #NUM! before it allocates anything.
constexpr uint64_t kMaxFitCells = 16'000'000;
// Rectangles kept for reuse: at least this many cells, at most this many
// rectangles and cells in all.
constexpr uint64_t kMinKeptCells = 64;
constexpr std::size_t kMaxKeptRanges = 16;
// range_array also turns down a single rectangle above this size, so whatever it keeps fits once
// older arrays are dropped.
constexpr uint64_t kMaxKeptCells = 8'000'000;
// Range totals are kept for rectangles of at least this many rows, and at
// most this many at once.
constexpr uint64_t kMinKeptRows = 64;
// At this count the whole table is cleared; there is no dropping of single old entries.
constexpr std::size_t kMaxKeptTallies = 4096;

// The last index of a run, held at the uint32_t maximum instead of wrapping: start 5 with count 3
// gives 7. The count should be at least 1, since start 0 with count 0 wraps the subtraction and
// gives the maximum.
uint32_t sat_end(uint32_t start, uint64_t count) {
  uint64_t end = uint64_t{start} + count - 1;
  return end > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(end);
}

// Both rectangles include their end rows and columns, so rows 1 to 3 and rows 3 to 5 meet in row
// 3.
bool intersects(const RangeRef& a, const RangeRef& b) {
  return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col && b.start.col <= a.end.col;
}

// The top of an expression is a call of GROUPBY or PIVOTBY, whose empty
// result cells stay empty.
bool keeps_empty_elements(const Expr& e) {
  // The test looks at the top node alone: a GROUPBY inside parentheses or within another call does
  // not count.
  if (!e.is(Expr::Kind::Call)) return false;
  return e.fn_name() == "GROUPBY" || e.fn_name() == "PIVOTBY";
}

// Expects an array. It is copied only when some element is empty; otherwise the value goes back as
// it came. The shape and the number of elements stay the same, so the new array is built without a
// check.
Value zero_empty_elements(Value v) {
  const Array& a = v.as_array();
  auto data = a.data();
  if (std::none_of(data.begin(), data.end(), [](const Value& x) { return x.is_empty(); })) return v;
  std::vector<Value> out(data.begin(), data.end());
  for (Value& x : out)
    if (x.is_empty()) x = Value::number(0);
  return Value::array(Array::unchecked(a.rows(), a.cols(), std::move(out)));
}

bool is_circ(const Value& v) { return v.is_error() && v.as_error() == CellError::Circ; }

// Old loop values: Empty and #CIRC! count as 0.
Value as_loop_start(Value v) {
  if (v.is_empty() || is_circ(v)) return Value::number(0);
  return v;
}

// A stored value as formulas read it. An array that claims more cells than
// one read may take (only a document written by hand holds one: the data
// it carries is far smaller) reads as #NUM!, like a range beyond that
// limit, so that no walk over it is bounded by the claim alone.
Value stored(Value v) {
  if (v.is_array() && !eval::array::cells_within_limit(v.as_array().rows(), v.as_array().cols()))
    return Value::error(CellError::Num);
  return v;
}

bool agrees(const Value& a, const Value& b, double max_change) {
  if (a.is_number() && b.is_number()) {
    double d = a.as_number() - b.as_number();
    // The test for 0 lets equal numbers agree even when max_change is 0. With 0.001, the values
    // 1.0 and 1.0005 agree, while a difference of exactly max_change does not.
    return d == 0 || std::abs(d) < max_change;
  }
  return a.eq(b);
}

}  // namespace

// The rectangle an array of rows by cols covers from its anchor: a 3 by 2 array at row 4, column 1
// covers rows 4 to 6 and columns 1 to 2. Ends saturate, so callers compare them with the last row
// and column of the grid.
RangeRef spill_rect(uint32_t row, uint32_t col, uint64_t rows, uint64_t cols) {
  return RangeRef{{row, col}, {sat_end(row, rows), sat_end(col, cols)}};
}

// Store cursors by sheet position. An empty entry means that no read has reached that sheet yet.
struct PassHost::Cursors {
  std::vector<std::optional<quarn_model::store::CellCursor>> by_sheet;
};

PassHost::PassHost(const Workbook& workbook, const Formulas& formulas, uint64_t& rng, double now,
                   Results results)
    : computed(std::move(results)),
      workbook_(workbook),
      formulas_(formulas),
      rng_(rng),
      now_(now),
      kept_(kMaxKeptRanges, kMaxKeptCells) {
  computed.clear_for(formulas.size());
  // Iteration follows the workbook's setting; the one-off evaluations at the end switch it off
  // again after construction.
  iterating = workbook.calc.iterative;
}

PassHost::~PassHost() = default;

// The map holds finished results, not code: compute_cell takes a value from it as it is and lays
// out an array as a spill. Room for results is made for these cells on top of the formulas.
PassHost& PassHost::with_python(KeyMap<Value> python) {
  python_ = std::move(python);
  computed.reserve(formulas_.size() + python_.size());
  return *this;
}

// From here on formulas come from the workbook's stored cells instead of the formulas_ map. The
// list is held as a span, so it must outlive its use here, and it must be in ascending key order
// because compute_from_back searches it by halving.
PassHost& PassHost::with_every_formula(std::span<const CellKey> cells) {
  every_formula_ = true;
  pass_cells_ = cells;
  computed.lay_out(cells);
  return *this;
}

// As with_every_formula, but stored formulas are computed for the listed cells alone. A formula
// cell off the list reads as its stored value, see listed_value.
PassHost& PassHost::with_listed_formulas(std::span<const CellKey> cells) {
  listed_ = true;
  pass_cells_ = cells;
  computed.lay_out(cells, true);
  return *this;
}

const Sheet* PassHost::sheet(std::size_t index) const { return workbook_.sheet(index); }

// Tells whether this pass computes the cell. In a listed pass being on the list is not enough: the
// cell must still have a formula tree.
bool PassHost::is_pass_cell(const CellKey& key) const {
  if (!python_.empty() && python_.contains(key)) return true;
  if (listed_) return computed.listed(key) && stored_tree(key).tree != nullptr;
  return every_formula_ ? stored_tree(key).tree != nullptr : formulas_.contains(key);
}

const quarn_model::cell::Cell* PassHost::stored_cell(const CellKey& key) const {
  // A sheet read before has its cursor: the sheet is there.
  if (cursors_ && key.sheet < cursors_->by_sheet.size())
    if (auto& cursor = cursors_->by_sheet[key.sheet]) return cursor->get(key.cell.row, key.cell.col);
  // First read of this sheet: the table grows to its position and a cursor is made. A missing
  // sheet gives null and leaves no cursor, so the next read asks again.
  const Sheet* s = sheet(key.sheet);
  if (!s) return nullptr;
  if (!cursors_) cursors_ = std::make_unique<Cursors>();
  auto& all = cursors_->by_sheet;
  if (all.size() <= key.sheet) all.resize(key.sheet + 1);
  auto& cursor = all[key.sheet];
  if (!cursor) cursor.emplace(s->cells);
  return cursor->get(key.cell.row, key.cell.col);
}

Value PassHost::stored_value(const CellKey& key) const { return stored_value(key, stored_cell(key)); }

Value PassHost::stored_value(const CellKey& key, const quarn_model::cell::Cell* cell) const {
  // A formula cell answers with its own value even when that is empty; an empty cell without a
  // formula goes on to the sheet's lookup.
  if (cell && (!cell->value.is_empty() || cell->formula)) return cell->value;
  // No value of its own: perhaps one a spill shows there.
  const Sheet* s = sheet(key.sheet);
  return s ? s->value(key.cell.row, key.cell.col) : Value();
}

PassHost::StoredTree PassHost::stored_tree(const CellKey& key) const { return tree_of(key, stored_cell(key)); }

// Prefers the tree the formula already holds, with the offset by which it must be moved to this
// cell. Otherwise the expression is fetched once and kept in parsed_; an empty outcome is kept
// too, so a formula that gives no tree is not tried again.
PassHost::StoredTree PassHost::tree_of(const CellKey& key, const quarn_model::cell::Cell* cell) const {
  if (!cell || !cell->formula) return {};
  const quarn_model::cell::Formula& f = *cell->formula;
  if (const auto t = f.tree_at(key.cell); t.expr) return {t.expr, f.legacy, t.rows, t.cols};
  auto it = parsed_.find(key);
  if (it == parsed_.end()) it = parsed_.emplace(key, f.expr_arc(key.cell)).first;
  return {it->second ? &*it->second : nullptr, f.legacy};
}

// The formula the pass computes for the cell, by the mode chosen: stored, stored but listed, or
// from the formulas_ map. Trees from the map are passed on as not legacy.
PassHost::StoredTree PassHost::pass_tree(const CellKey& key) const {
  if (every_formula_) return stored_tree(key);
  if (listed_) return computed.listed(key) ? stored_tree(key) : StoredTree{};
  auto f = formulas_.find(key);
  return {f == formulas_.end() ? nullptr : &f->second, false};
}

// One xorshift step moves the state on, and a multiplication scrambles the output without touching
// the state. Dropping 11 of 64 bits leaves 53, which scaled by 2^-53 give a number from 0 up to
// but not including 1. The seed must not be 0, as a state of 0 stays 0.
double PassHost::random() {
  uint64_t x = rng_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  rng_ = x;
  return static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
}

// A base is given from the second nested formula on. evaluate_formula uses the same bound of 2:
// the outermost formula has no reader above it whose stack could be freed by cutting the chain.
std::optional<std::uintptr_t> PassHost::stack_top() {
  if (nesting >= 2) return stack_base;
  return std::nullopt;
}

// Besides the lookup, this hands loop contact on: reading a result that touched a loop marks the
// running computation as touching it too.
const Value* PassHost::computed_value(const CellKey& key) {
  const Value* v = computed.find(key);
  if (v && iterating && loop_touched.contains(key)) touched_loop = true;
  return v;
}

Value PassHost::cell_value(std::size_t sheet_index, uint32_t row, uint32_t col) {
  const CellKey key{sheet_index, {row, col}};
  // Fixed values win over anything else, computed results included.
  for (const auto& [k, v] : fixed_)
    if (k == key) return v;
  if (const Value* v = computed_value(key)) return *v;
  if (every_formula_) return value_of(key, stored_cell(key));
  if (listed_) return listed_value(key, stored_cell(key));
  const StoredTree formula = pass_tree(key);
  if (formula.tree || (!python_.empty() && python_.contains(key))) return compute_cell(key, formula);
  return plain_value(key, stored_cell(key));
}

// For callers that hold the stored cell from a walk over a range: in the modes reading stored
// formulas it spares a second lookup in the store.
Value PassHost::walked_value(const CellKey& key, const quarn_model::cell::Cell& cell) {
  if (!every_formula_ && !listed_) return cell_value(key.sheet, key.cell.row, key.cell.col);
  if (const Value* v = computed_value(key)) return *v;
  return listed_ ? listed_value(key, &cell) : value_of(key, &cell);
}

Value PassHost::listed_value(const CellKey& key, const quarn_model::cell::Cell* cell) {
  if (computed.listed(key)) return value_of(key, cell);
  if (!python_.empty() && python_.contains(key)) return compute_cell(key, {});
  // A formula cell lands here as well when it is off the list, and is then read without being
  // computed.
  return plain_value(key, cell);
}

Value PassHost::value_of(const CellKey& key, const quarn_model::cell::Cell* cell) {
  // One read of the stored cell tells a formula of the pass from a plain
  // cell and gives the plain cell's value.
  const StoredTree formula = tree_of(key, cell);
  if (formula.tree || (!python_.empty() && python_.contains(key))) return compute_cell(key, formula);
  return plain_value(key, cell);
}

Value PassHost::plain_value(const CellKey& key, const quarn_model::cell::Cell* cell) {
  if (!spills.empty()) {
    std::optional<CellKey> hit;
    // The first live spill found settles the matter, so the callback stops the search by answering
    // false.
    spills_meeting(key.sheet, RangeRef::cell(key.cell), [&](const CellKey& anchor, const RangeRef&) {
      hit = anchor;
      return false;
    });
    if (hit) {
      if (iterating && loop_touched.contains(*hit)) touched_loop = true;
      const Array& a = spills.find(*hit)->second.as_array();
      // The element is found by its distance from the anchor: for an anchor at row 2, column 1,
      // the cell at row 4, column 1 shows element (2, 0).
      const Value* v = a.at(key.cell.row - hit->cell.row, key.cell.col - hit->cell.col);
      return v ? *v : Value();
    }
  }
  return stored(stored_value(key, cell));
}

// Calls f(anchor, rectangle) for the live spills meeting the range until f answers false. Dropped
// spills stay in the index and are passed over by their flag. As f runs during the search, it must
// not set a spill on this sheet, which would append to the lists being read.
template <class F>
void PassHost::spills_meeting(std::size_t sheet_index, const RangeRef& range, F&& f) {
  auto it = spill_index_.sheets.find(sheet_index);
  if (it == spill_index_.sheets.end()) return;
  SheetSpills& sh = it->second;
  sh.rects.meeting(range, [&](uint32_t id) {
    const SpillSpot& spot = sh.spots[id];
    return !spot.live || f(spot.anchor, sh.rects.rect(id));
  });
}

void PassHost::set_spill(const CellKey& anchor, const Value& array) {
  // An anchor has at most one live spill, so an earlier one is retired before the new array takes
  // its place.
  drop_spill(anchor);
  spills.insert_or_assign(anchor, array);
  spill_changed(anchor, array);
  const Array& a = array.as_array();
  SheetSpills& sh = spill_index_.sheets[anchor.sheet];
  // The id doubles as the position in spots, so the two lists must grow together and entries must
  // not be removed from either; drop_spill merely clears the live flag.
  const uint32_t id = sh.rects.add(spill_rect(anchor.cell.row, anchor.cell.col, a.rows(), a.cols()));
  sh.spots.push_back({anchor, true});
  spill_index_.spot_of.insert_or_assign(anchor, id);
}

void PassHost::drop_spill(const CellKey& anchor) {
  auto it = spills.find(anchor);
  if (it == spills.end()) return;
  // Must come before the erase, because the shape of the old array decides which kept rectangles
  // are dropped.
  spill_changed(anchor, it->second);
  spills.erase(it);
  if (auto spot = spill_index_.spot_of.find(anchor); spot != spill_index_.spot_of.end()) {
    spill_index_.sheets[anchor.sheet].spots[spot->second].live = false;
    spill_index_.spot_of.erase(spot);
  }
}

// Spills set in this pass are asked first; the sheet's stored spill values are looked at when none
// of those meets the range.
bool PassHost::spill_meets(const Sheet& s, std::size_t sheet_index, const RangeRef& range) {
  bool any = false;
  if (!spills.empty()) spills_meeting(sheet_index, range, [&](const CellKey&, const RangeRef&) {
      any = true;
      return false;
    });
  if (!any)
    stored_spill_in(s, range, [&](uint32_t, uint32_t, const Value&) {
      any = true;
      return false;
    });
  return any;
}

// Fills a row-major array in layers, later ones overwriting earlier ones: plain values, stored
// spill values where a slot is still empty, results of formula and Python cells, and last the
// spills of this pass. A missing sheet gives empty values.
std::vector<Value> PassHost::range_values(std::size_t sheet_index, const RangeRef& range) {
  uint64_t rows = range.height();
  uint64_t cols = range.width();
  std::vector<Value> out(static_cast<std::size_t>(rows * cols));
  const Sheet* s = sheet(sheet_index);
  if (!s || out.empty()) return out;
  auto index = [&](uint32_t r, uint32_t c) {
    // Row-major position within the range: with a start at row 2, column 1 and 3 columns, the cell
    // at row 3, column 2 gets 1 * 3 + 1 = 4.
    return static_cast<std::size_t>(uint64_t{r - range.start.row} * cols + (c - range.start.col));
  };
  struct Code {
    CellRef pos;
    const quarn_model::cell::Cell* cell;
    std::size_t i;
  };
  std::vector<Code> formula_cells;
  for (auto item : s->cells.iter_range(range)) {
    if (item.cell.formula || item.cell.py)
      formula_cells.push_back({item.pos, &item.cell, index(item.pos.row, item.pos.col)});
    else
      out[index(item.pos.row, item.pos.col)] = stored(item.cell.value);
  }
  stored_spill_in(*s, range, [&](uint32_t r, uint32_t c, const Value& v) {
    Value& slot = out[index(r, c)];
    // A value the cell holds itself wins over one that a stored spill shows there.
    if (slot.is_empty()) slot = v;
    return true;
  });
  // Must run before the spills are read: computing one of these cells may set a spill that covers
  // other cells of the range.
  for (const Code& c : formula_cells) out[c.i] = walked_value(CellKey{sheet_index, c.pos}, *c.cell);
  if (!spills.empty()) {
    std::vector<std::pair<std::size_t, Value>> found;
    bool touches = false;
    spills_meeting(sheet_index, range, [&](const CellKey& anchor, const RangeRef& rect) {
      const Array& a = spills.find(anchor)->second.as_array();
      auto meet = RangeRef::intersection(rect, range);
      if (iterating && loop_touched.contains(anchor)) touches = true;
      // The end is tested inside the body, before the increment, so a range ending at the largest
      // uint32_t cannot wrap around and loop on.
      for (uint32_t r = meet->start.row;; ++r) {
        for (uint32_t c = meet->start.col;; ++c) {
          const Value* v = a.at(r - anchor.cell.row, c - anchor.cell.col);
          found.push_back({index(r, c), v ? *v : Value()});
          if (c == meet->end.col) break;
        }
        if (r == meet->end.row) break;
      }
      return true;
    });
    if (touches) touched_loop = true;
    for (auto& [i, v] : found) out[i] = std::move(v);
  }
  return out;
}

// Gives the rectangle as one array shared by its readers, or nothing when sharing does not apply:
// during iteration, and for rectangles under 64 or over 8,000,000 cells.
std::optional<Value> PassHost::range_array(std::size_t sheet_index, const RangeRef& range) {
  const uint64_t cells = range.cell_count();
  // Iteration recomputes cells within the pass; nothing read stays valid.
  if (iterating || cells < kMinKeptCells || cells > kMaxKeptCells) return std::nullopt;
  // Arrays that a later spill meets are gone from here already, since set_spill and drop_spill
  // both report to spill_changed.
  if (const Value* kept = kept_.find(sheet_index, range)) return *kept;
  const uint64_t circular_before = circular_reads_;
  std::optional<Array> a = Array::make(range.height(), range.width(), range_values(sheet_index, range));
  if (!a) return Value::error(CellError::Value);
  Value v = Value::array(std::move(*a));
  // A read cut short (a chain postponed) or one that met a computation
  // still running holds stand-in values; it is not kept.
  if (deferred || circular_reads_ != circular_before) return v;
  kept_.keep(sheet_index, range, v);
  return v;
}

// Made at the first request and owned by the host, so lookups throughout the pass share one memo.
quarn_functions::lookups::Memo* PassHost::lookup_memo() {
  if (!memo_) memo_ = std::make_unique<quarn_functions::lookups::Memo>();
  return memo_.get();
}

// Drops the kept arrays that overlap the spill's rectangle, as they were read before it came or
// went. Kept totals are left alone here, because tally_range asks spill_meets before it answers
// with one.
void PassHost::spill_changed(const CellKey& anchor, const Value& array) {
  if (kept_.empty()) return;
  const Array& a = array.as_array();
  const RangeRef rect = spill_rect(anchor.cell.row, anchor.cell.col, a.rows(), a.cols());
  kept_.drop_if(
      [&](std::size_t sheet, const RangeRef& range) { return sheet == anchor.sheet && intersects(range, rect); });
}

// Gives the visitor the values of the range's stored cells. False means the visitor was not called
// at all, as the sheet is missing or a spill meets the range, and the caller has to read the range
// another way. A visitor that stops early still yields true.
bool PassHost::visit_range(std::size_t sheet_index, const RangeRef& range,
                           quarn_formula::ast::FnRef<bool(const Value&)> visitor) {
  const Sheet* s = sheet(sheet_index);
  if (!s) return false;
  // Compute every formula cell of the rectangle first, so that its spill,
  // if any, exists before the decision below. The store does not change
  // during a pass, so the walk may compute as it goes.
  for (auto item : s->cells.iter_range(range))
    if (item.cell.formula || item.cell.py) (void)walked_value(CellKey{sheet_index, item.pos}, item.cell);
  if (spill_meets(*s, sheet_index, range)) return false;
  // The store does not change during a pass, and every formula cell here
  // is computed already, so the visitor can run during the walk.
  for (auto item : s->cells.iter_range(range)) {
    bool more = (item.cell.formula || item.cell.py) ? visitor(walked_value(CellKey{sheet_index, item.pos}, item.cell))
                                                    : visitor(stored(item.cell.value));
    if (!more) break;
  }
  return true;
}

// Answers as visit_range does, but the visitor also gets the position and the stored cell.
bool PassHost::walk_cells(std::size_t sheet_index, const RangeRef& range, CellVisitor visitor) {
  const Sheet* s = sheet(sheet_index);
  if (!s) return false;
  // As visit_range: every formula cell computed first (bands without code
  // passed over), then the walk.
  s->cells.each_code_cell(range.start.row, range.end.row, range.start.col, range.end.col,
                          [&](CellRef pos, const quarn_model::cell::Cell& c) { (void)walked_value(CellKey{sheet_index, pos}, c); });
  if (spill_meets(*s, sheet_index, range)) return false;
  for (auto item : s->cells.iter_range(range)) {
    const quarn_model::cell::Cell& c = item.cell;
    // A plain value that is not an array is passed straight from the store; stored() takes its
    // argument by value and would copy it first.
    const bool more = c.formula || c.py || c.value.is_array()
                          ? visitor(item.pos.row, item.pos.col, c,
                                    c.formula || c.py ? walked_value(CellKey{sheet_index, item.pos}, c) : stored(c.value))
                          : visitor(item.pos.row, item.pos.col, c, c.value);
    if (!more) break;
  }
  return true;
}

// The last row is no part of the key. Ranges that start in the same row and span the same columns
// thus share one entry, which tally_range extends downwards.
std::size_t PassHost::TallyKeyHash::operator()(const TallyKey& k) const noexcept {
  FxHasher h;
  h.add(k.sheet);
  h.add(k.first_row);
  h.add(k.first_col);
  h.add(k.last_col);
  h.add(k.skip_errors ? 1 : 0);
  return static_cast<std::size_t>(h.finish());
}

// Adds the range's numbers to t; values that are neither numbers nor errors are ignored. Unless
// errors are skipped, the first one is put into t.error and sets stopped, after which nothing more
// is added. On entry stopped may be true already, from a kept total that ended in an error.
void PassHost::tally_walk(const Sheet& s, std::size_t sheet_index, const RangeRef& range, bool skip_errors,
                          eval::Tally& t, bool& stopped) {
  auto add = [&](const Value& v) {
    if (v.is_error()) {
      if (skip_errors) return;
      t.error = v;
      stopped = true;
    } else if (v.is_number()) {
      t.sum.add(v.as_number());
      // The count stays at its maximum instead of wrapping to 0.
      if (t.count != std::numeric_limits<uint64_t>::max()) ++t.count;
    }
  };
  for (auto item : s.cells.iter_range(range)) {
    if (item.cell.formula || item.cell.py) {
      // Computed even after an error, as every formula cell of the range is.
      const Value v = walked_value(CellKey{sheet_index, item.pos}, item.cell);
      if (!stopped) add(v);
    } else if (!stopped) {
      if (item.cell.value.is_array())
        add(stored(item.cell.value));
      else
        add(item.cell.value);
    }
  }
}

// False leaves the caller's tally as it was: the sheet is missing, the range is inverted, or a
// spill meets it. The spill question comes after the walk, because computing the range's cells may
// set a spill.
bool PassHost::tally_range(std::size_t sheet_index, const RangeRef& range, bool skip_errors, eval::Tally& tally) {
  const Sheet* s = sheet(sheet_index);
  if (!s || range.is_inverted()) return false;
  // A kept total starts from zero: it serves a tally that starts there too
  // (positive zero; a count is added exactly), and only while no pass
  // recomputes cells (iteration) and no chain is cut short.
  const bool keepable = !iterating && !deferred && tally.sum.is_positive_zero() &&
                        range.height() >= kMinKeptRows;
  if (!keepable) {
    // The walk goes on from the caller's own sum, so the numbers are added in the same order as in
    // one uninterrupted run. It works on a copy, since the answer may still be false.
    eval::Tally t{tally.sum, tally.count, std::nullopt};
    bool stopped = false;
    tally_walk(*s, sheet_index, range, skip_errors, t, stopped);
    if (spill_meets(*s, sheet_index, range)) return false;
    tally = std::move(t);
    return true;
  }
  const TallyKey key{sheet_index, range.start.row, range.start.col, range.end.col, skip_errors};
  eval::Tally t;
  bool stopped = false;
  bool walk = true;
  uint32_t from = range.start.row;
  auto kept = tallies_.find(key);
  // A total that ends no later than this range serves as its beginning. With one kept through row
  // 99 and a range to row 149, the walk covers rows 100 to 149; with equal ends there is no walk.
  // A total reaching further down cannot be shortened, so the range is then walked from its top.
  if (kept != tallies_.end() && kept->second.last_row <= range.end.row) {
    t = kept->second.tally;
    stopped = kept->second.stopped;
    walk = kept->second.last_row < range.end.row;
    from = kept->second.last_row + 1;
  }
  const uint64_t circular_before = circular_reads_;
  if (walk) tally_walk(*s, sheet_index, RangeRef{{from, range.start.col}, range.end}, skip_errors, t, stopped);
  if (spill_meets(*s, sheet_index, range)) return false;
  // Stand-in values (a chain cut short, a computation met running) are
  // not kept; a longer kept total is not traded for a shorter one.
  if (!deferred && circular_reads_ == circular_before &&
      (kept == tallies_.end() || kept->second.last_row <= range.end.row)) {
    if (tallies_.size() >= kMaxKeptTallies) tallies_.clear();
    tallies_.insert_or_assign(key, KeptTally{range.end.row, t, stopped});
  }
  // The sum is replaced, not added, as this path requires the caller's sum to be positive zero.
  // The caller's count may be other than 0 and is added to, up to the maximum.
  tally.sum = t.sum;
  tally.count = t.count > std::numeric_limits<uint64_t>::max() - tally.count ? std::numeric_limits<uint64_t>::max()
                                                                               : tally.count + t.count;
  tally.error = std::move(t.error);
  return true;
}

// A cell of the pass is computed first, and its rectangle counts only if it lies on the grid and
// meets no other filled cell and no merged range. For other cells the sheet's stored spill range
// is the answer.
std::optional<RangeRef> PassHost::spill_range(std::size_t sheet_index, uint32_t row, uint32_t col) {
  CellKey key{sheet_index, {row, col}};
  const Sheet* s = sheet(sheet_index);
  if (computed.contains(key) || is_pass_cell(key)) {
    (void)compute(key);
    auto it = spills.find(key);
    if (it == spills.end() || !s) return std::nullopt;
    const Array& a = it->second.as_array();
    RangeRef rect = spill_rect(row, col, a.rows(), a.cols());
    if (rect.end.row > quarn_core::addr::kLastRow || rect.end.col > quarn_core::addr::kLastCol) return std::nullopt;
    for (auto item : s->cells.iter_range(rect))
      if (item.pos != CellRef{row, col} && (item.cell.has_value() || item.cell.formula)) return std::nullopt;
    for (const RangeRef& m : s->merges)
      if (intersects(m, rect)) return std::nullopt;
    return rect;
  }
  if (!s) return std::nullopt;
  auto it = s->spill_ranges.find(CellRef{row, col});
  if (it == s->spill_ranges.end()) return std::nullopt;
  return it->second;
}

std::optional<RangeRef> PassHost::used_range(std::size_t sheet_index) {
  if (auto it = used_ranges.find(sheet_index); it != used_ranges.end()) return it->second;
  const Sheet* s = sheet(sheet_index);
  std::optional<RangeRef> r = s ? s->used_range() : std::nullopt;
  // The answer is kept even when there is none, so a missing or empty sheet is not asked twice.
  used_ranges.emplace(sheet_index, r);
  return r;
}

// Visits the stored spill values within the range, by row and then column, until the visitor
// answers false.
void stored_spill_in(const Sheet& sheet, const RangeRef& range,
                     quarn_formula::ast::FnRef<bool(uint32_t, uint32_t, const Value&)> visitor) {
  const auto& map = sheet.spill_values;
  if (map.empty() || range.is_inverted()) return;
  uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  // The cheaper of two ways is chosen. For 10 rows against 5,000 stored values, ten seeks go
  // straight to the wanted columns; for 1,000,000 rows against 5,000 values, one walk over the map
  // is shorter.
  if (rows < map.size()) {
    for (uint32_t r = range.start.row;; ++r) {
      for (auto it = map.lower_bound(CellRef{r, range.start.col});
           it != map.end() && it->first.row == r && it->first.col <= range.end.col; ++it)
        if (!visitor(it->first.row, it->first.col, it->second)) return;
      if (r == range.end.row) break;
    }
    return;
  }
  for (auto it = map.lower_bound(range.start); it != map.end() && it->first <= range.end; ++it) {
    // The map is ordered by row, then column, so the stretch between the two corners also holds
    // cells to the left and right of the range.
    if (it->first.col < range.start.col || it->first.col > range.end.col) continue;
    if (!visitor(it->first.row, it->first.col, it->second)) return;
  }
}

// ---- computation ----

Value PassHost::loop_value(const CellKey& key) const {
  // The value a running loop member shows its reader: that of the previous iteration, else the one
  // stored in the sheet, else 0.
  if (auto it = previous.find(key); it != previous.end()) return as_loop_start(it->second);
  if (const Sheet* s = sheet(key.sheet)) return as_loop_start(stored(s->value(key.cell.row, key.cell.col)));
  return Value::number(0);
}

// A postponed cell has started too: its chain was cut and it waits for a deeper cell. Meeting it
// again closes a cycle just as meeting one on the call stack does.
bool PassHost::running(const CellKey& key) const {
  if (std::find(in_progress.begin(), in_progress.end(), key) != in_progress.end()) return true;
  return !postponed.empty() && postponed.contains(key);
}

Value PassHost::compute(const CellKey& key) {
  if (const Value* v = computed.find(key)) {
    if (iterating && loop_touched.contains(key)) touched_loop = true;
    return *v;
  }
  return compute_cell(key, {});
}

Value PassHost::compute_cell(const CellKey& key, StoredTree formula) {
  if (auto it = python_.empty() ? python_.end() : python_.find(key); it != python_.end()) {
    Value v = it->second;
    if (v.is_array()) {
      const Array& a = v.as_array();
      uint64_t r = a.rows();
      uint64_t c = a.cols();
      // The two sides are bounded before they are multiplied, which keeps the product within the
      // square of the limit. The claimed shape must also match the number of elements present.
      bool fits = r >= 1 && c >= 1 && r <= kMaxPythonCells && c <= kMaxPythonCells && r * c <= kMaxPythonCells &&
                  r * c == a.data().size();
      if (fits) {
        set_spill(key, v);
        v = a.data()[0];
      } else {
        v = Value::error(CellError::Spill);
      }
    }
    // The spill was set just before on trial: finish drops it and answers #SPILL! when something
    // is in its way.
    return finish(key, std::move(v));
  }
  if (!formula.tree) {
    formula = pass_tree(key);
    if (!formula.tree) return stored(stored_value(key));
  }
  // While a chain is being cut, no further formula is started. The innermost formula goes on
  // through its remaining operands, and the cells it would have read are noted in waiting, so that
  // the worklist computes them too and need not cut the chain again for each one.
  if (deferred) {
    if (nesting >= kMaxNesting && !running(key)) waiting.push_back(key);
    return Value::error(CellError::Calc);
  }
  if (running(key)) {
    if (!iterating) {
      ++circular_reads_;
      if (circular_seen.insert(key).second) circular.push_back(key);
      return Value::error(CellError::Circ);
    }
    touched_loop = true;
    // The cells from the one met again up to the innermost form the loop. With A, B and C on the
    // stack and C reading B, the members are B and C; A merely depends on them.
    auto top = std::find(stack.rbegin(), stack.rend(), key);
    if (top == stack.rend()) {
      loop_members.insert(key);
    } else {
      for (auto it = top.base() - 1; it != stack.end(); ++it) loop_members.insert(*it);
    }
    return loop_value(key);
  }
  if (nesting >= kMaxNesting) {
    // Setting this makes the formulas on the call stack give up one after another; calculate_tree
    // then starts again from this cell on an empty stack.
    deferred = key;
    return Value::error(CellError::Calc);
  }
  const bool moved = formula.rows != 0 || formula.cols != 0;
  // A legacy formula is rewritten before it is evaluated. The exception is a moved tree that the
  // rewrite would leave unchanged, which can be evaluated shared and in place through its offset.
  if (formula.legacy &&
      !(moved && legacy_moved_.unchanged(workbook_, key.sheet, *formula.tree, formula.rows, formula.cols, legacy_memo_))) {
    if (legacy_kept_ != nullptr)
      if (auto kept = legacy_kept_->find(key); kept != legacy_kept_->end()) return evaluate_formula(key, *kept->second);
    // The rewrite reads the shapes of the references: it is given the
    // formula's own tree.
    const Expr own = quarn_formula::adjust::shift_relative_wrapping(*formula.tree, formula.rows, formula.cols);
    Expr tree = eval::legacy::tree(workbook_, key.sheet, own, legacy_memo_);
    // Without a place to keep it, the rewritten tree lives in this frame just as long as the
    // evaluation needs it.
    if (legacy_kept_ == nullptr) return evaluate_formula(key, tree);
    auto kept = std::make_unique<Expr>(std::move(tree));
    // The tree has its own allocation, so this reference holds even when nested computations
    // insert more trees and the map moves its entries.
    const Expr& held = *kept;
    legacy_kept_->insert_or_assign(key, std::move(kept));
    return evaluate_formula(key, held);
  }
  return evaluate_formula(key, *formula.tree, formula.rows, formula.cols);
}

// Runs the evaluator between entering the cell as running and unwinding that entry. A cut chain
// leaves without a result; otherwise the value is fitted, spilled if it is an array, and recorded
// by finish.
Value PassHost::evaluate_formula(const CellKey& key, const Expr& expr, std::int64_t rows, std::int64_t cols) {
  // Measured at the outermost formula alone, so the depth of a nested one counts from there.
  if (nesting == 0) stack_base = eval::stack_position();
  in_progress.push_back(key);
  ++nesting;
  // Cleared so that after the evaluation the flag speaks for this cell alone; the reader's own
  // flag is put back or merged on every way out.
  bool saved_touched = std::exchange(touched_loop, false);
  if (iterating) stack.push_back(key);
  bool saved_exhausted = std::exchange(stack_exhausted_flag, false);

  // The shortcut is left out during iteration, because leading_error looks into computed directly
  // and would not note contact with a loop.
  std::optional<Value> shortcut = iterating ? std::nullopt : leading_error(key, expr, rows, cols);
  Value v = shortcut ? std::move(*shortcut)
                     : eval::evaluate_moved_value(*this, key.sheet, key.cell.row, key.cell.col, expr, rows, cols);

  bool exhausted = std::exchange(stack_exhausted_flag, saved_exhausted);
  auto unwind = [&] {
    --nesting;
    // Nested computations have unwound: the cell is mostly the innermost.
    if (!in_progress.empty() && in_progress.back() == key)
      in_progress.pop_back();
    else if (auto it = std::find(in_progress.rbegin(), in_progress.rend(), key); it != in_progress.rend())
      in_progress.erase(std::next(it).base());
    if (iterating && !stack.empty()) stack.pop_back();
  };
  // This cell ran short of stack, so it becomes the one to resume, and the formulas above it
  // unwind. The cell itself still counts in nesting here: at 1 there is nothing above to unwind,
  // and the evaluator's value stands.
  if (exhausted && nesting >= 2 && !deferred) {
    deferred = key;
    unwind();
    touched_loop = saved_touched;
    return Value::error(CellError::Calc);
  }
  if (deferred) {
    unwind();
    interrupted.push_back(key);
    touched_loop = saved_touched;
    return Value::error(CellError::Calc);
  }
  if (legacy_arrays_) {
    // An old-style array formula gets the shape of the range it was entered in. This must precede
    // the spill step below, which takes its rectangle from the array.
    const auto* cell = stored_cell(key);
    if (cell && cell->formula && cell->formula->array) v = fit_to_range(v, *cell->formula->array);
  }
  unwind();
  // Decided anew at each evaluation, as a cell may take another branch and stop touching the loop
  // in a later iteration.
  if (iterating) {
    if (touched_loop)
      loop_touched.insert(key);
    else
      loop_touched.erase(key);
  }
  // The reader has touched a loop if it did so itself or through this cell.
  touched_loop = saved_touched || touched_loop;
  if (every_formula_ && v.is_error() && v.as_error() == CellError::Name)
    v = unknown_call_value(key, expr, std::move(v));
  if (v.is_empty()) {
    v = Value::number(0);
  } else if (v.is_array()) {
    if (!keeps_empty_elements(expr)) v = zero_empty_elements(std::move(v));
    const Array& a = v.as_array();
    if (a.rows() >= 1 && a.cols() >= 1 && a.data().size() == a.rows() * a.cols()) {
      set_spill(key, v);
      v = a.data()[0];
    } else {
      // An array that cannot be laid out on the grid.
      v = Value::error(CellError::Spill);
    }
  }
  return finish(key, std::move(v));
}

// Finds the operand that is evaluated first, going through parentheses and value operators with a
// literal on the right. For (A1+2)*3 that is A1; for A1+B1 nothing is found. Operators that build
// references are not entered. The cell pointer leads into the tree and is valid as long as the
// tree is.
PassHost::FirstOperand PassHost::first_operand(const Expr& expr) {
  using quarn_formula::BinOp;
  // A value operator evaluates its left operand first and passes on its
  // error whatever the right one holds; a literal right operand reads no
  // cell, so leaving it unevaluated changes nothing.
  const auto literal = [](const Expr& e) {
    return e.is(Expr::Kind::Number) || e.is(Expr::Kind::Text) || e.is(Expr::Kind::Bool) || e.is(Expr::Kind::Error);
  };
  const Expr* node = &expr;
  for (;;) {
    if (node->is(Expr::Kind::Paren)) {
      node = &node->operand();
    } else if (node->is(Expr::Kind::Binary) && node->binop() != BinOp::Range && node->binop() != BinOp::Union &&
               node->binop() != BinOp::Isect && literal(node->rhs())) {
      node = &node->lhs();
    } else {
      break;
    }
  }
  FirstOperand found;
  if (node->is(Expr::Kind::Error)) {
    found.error = node->error_value();
  } else if (node->is(Expr::Kind::Ref) && node->ref().kind.is_cell() && node->ref().sheet.is_local()) {
    // A reference to another sheet is left out, as leading_error looks the cell up on the
    // formula's own sheet.
    found.cell = &node->ref().kind.a;
  }
  return found;
}

const PassHost::FirstOperand& PassHost::shared_first_operand(const Expr& tree) const {
  // The slot goes by the node (the address of its first child stands for
  // it); the kept handle tells the very node, and keeps it alive.
  const void* id = tree.is(Expr::Kind::Binary) ? static_cast<const void*>(&tree.lhs())
                   : tree.is(Expr::Kind::Paren) ? static_cast<const void*>(&tree.operand())
                                                : nullptr;
  // Slots are overwritten when two trees fall on the same one. Trees that are neither binary nor
  // parenthesised share slot 0, and same_node tells them apart.
  SharedFirst& slot = shared_first_[(reinterpret_cast<std::uintptr_t>(id) >> 4) % shared_first_.size()];
  if (!slot.tree.same_node(tree)) slot = SharedFirst{tree, first_operand(tree)};
  return slot.first;
}

std::optional<Value> PassHost::leading_error(const CellKey& key, const Expr& expr, std::int64_t rows,
                                            std::int64_t cols) const {
  // A moved tree is a filled run's, shared by its cells: what it starts
  // with is found once. A formula's own tree is looked at only in a pass
  // over changed cells; a full pass leaves them all to the evaluator.
  FirstOperand own;
  const FirstOperand* lead = &own;
  if (rows != 0 || cols != 0)
    lead = &shared_first_operand(expr);
  else if (listed_)
    own = first_operand(expr);
  else
    return std::nullopt;
  if (lead->error) return Value::error(*lead->error);
  if (lead->cell == nullptr) return std::nullopt;
  // Nothing is computed here: a cell without a result yet gives no answer, and the formula goes to
  // the evaluator as usual.
  const Value* v = computed.find(CellKey{key.sheet, quarn_formula::adjust::moved_cell(*lead->cell, rows, cols)});
  if (v == nullptr || !v->is_error()) return std::nullopt;
  return *v;
}

// When #NAME? comes from a call of an unknown function, the value stored in the cell is kept in
// its place and the cell is noted in cached_unknown. Array and dynamic formulas keep the error,
// and so do cells whose stored value is empty, an array or that same error.
Value PassHost::unknown_call_value(const CellKey& key, const Expr& expr, Value v) {
  const quarn_model::cell::Cell* cell = stored_cell(key);
  if (!cell || !cell->formula || cell->formula->array || cell->formula->dynamic || cell->value.is_empty() ||
      cell->value.is_array() || cell->value == v)
    return v;
  const bool unknown = eval::special::calls_unknown_function(
      expr, [&](std::string_view name) { return workbook_.name(name, key.sheet) != nullptr; });
  if (!unknown) return v;
  cached_unknown.push_back(key);
  return cell->value;
}

// Records the cell's result. The callers have set its spill by now, so a blocked one is taken back
// here and the anchor gets #SPILL! instead of the first element.
Value PassHost::finish(const CellKey& key, Value v) {
  if (auto it = spills.empty() ? spills.end() : spills.find(key); it != spills.end()) {
    const Array& a = it->second.as_array();
    if (spill_blocked(*this, key, a.rows(), a.cols())) {
      drop_spill(key);
      v = Value::error(CellError::Spill);
    }
  }
  computed.insert_or_assign(key, v);
  return v;
}

void PassHost::calculate(const CellKey& key) {
  // In a pass over changed cells, a formula met at the top whose first
  // operand is an error computed already takes it here: nothing it reads
  // is pending, so the evaluator's bookkeeping (nesting, cycles, the cut
  // chains) has nothing to do. A chain below a deleted row turns to #REF!
  // this way, cell by cell.
  if (!listed_ || iterating || nesting != 0 || deferred || !python_.empty()) {
    calculate_tree(key, {});
    return;
  }
  // pass_tree's question and this one, asked of the cell's slot at once.
  const Results::Marks marks = computed.marks(key);
  if (marks.computed) return;
  const StoredTree formula = marks.listed ? stored_tree(key) : StoredTree{};
  // Legacy formulas need the rewrite and array formulas the fitting to their range, so both take
  // the full path below.
  if (formula.tree && !formula.legacy && !legacy_arrays_) {
    if (std::optional<Value> v = leading_error(key, *formula.tree, formula.rows, formula.cols)) {
      // finish() has nothing to do: no evaluation of the cell left a
      // spill. The result goes to the slot found above.
      computed.put_first(key, marks, std::move(*v));
      return;
    }
  }
  calculate_tree(key, formula);
}

void PassHost::calculate(const CellKey& key, const quarn_model::cell::Cell& cell) {
  // A cell computed already (as another one read it) leaves its formula
  // unread.
  if (!iterating && computed.contains(key)) return;
  // Outside a pass over every formula the tree is left empty, and compute_cell looks up the
  // formula that the mode calls for.
  calculate_tree(key, every_formula_ ? tree_of(key, &cell) : StoredTree{});
}

// Tells whether a tree consists of leaves, operators and single-cell references alone, and lists
// those references. The last tree is remembered, which serves a run of cells sharing one tree. The
// listed pointers lead into that tree, and plain_.tree keeps it alive.
const PassHost::PlainTree& PassHost::plain_tree(const Expr& tree) {
  if (plain_.tree.same_node(tree)) return plain_;
  // One walk gathers the references too, into the list's kept storage.
  plain_.tree = tree;
  plain_.plain = true;
  plain_.refs.clear();
  tree.walk([&](const Expr& e) {
    switch (plain_node(e)) {
      case PlainNode::Leaf:
      case PlainNode::Operator: return;
      case PlainNode::Cell: plain_.refs.push_back(&e.ref()); return;
      case PlainNode::Area:
      case PlainNode::Call:
      case PlainNode::Other: plain_.plain = false; return;
    }
  });
  if (!plain_.plain) plain_.refs.clear();
  // A formula without references is not counted as plain, as no chain runs through it; it is
  // computed in its ordinary turn.
  if (plain_.refs.empty()) plain_.plain = false;
  return plain_;
}

// Calls f with the cells a plain formula reads, moved to the formula's own place, and stops with
// false as soon as f answers false.
template <class F>
bool PassHost::each_read(const CellKey& key, const StoredTree& formula, const PlainTree& plain, F&& f) const {
  for (const quarn_formula::Reference* r : plain.refs)
    if (!f(CellKey{key.sheet, quarn_formula::adjust::moved_cell(r->kind.a, formula.rows, formula.cols)})) return false;
  return true;
}

// Computes the cells after the given one whose reads are done, so a long chain is worked off
// without deep nesting. When A1 reads A2 and so on until A9 reads a plain A10, the walk back
// computes A9, then A8, up to A2. It runs once per host, as the flag set first shows.
void PassHost::compute_from_back(const CellKey& key) {
  from_back_done_ = true;
  const auto from = std::upper_bound(pass_cells_.begin(), pass_cells_.end(), key);
  const auto compute_if_ready = [&](const CellKey& k) {
    if (computed.contains(k)) return;
    const quarn_model::cell::Cell* cell = stored_cell(k);
    if (!cell || !cell->formula || !cell->formula->held_tree() || cell->formula->array || cell->py) return;
    const StoredTree t = tree_of(k, cell);
    const PlainTree& plain = plain_tree(*t.tree);
    if (!plain.plain) return;
    // Ready means that each cell read has its result or holds neither a formula nor Python code,
    // so computing it starts no other computation.
    const bool ready = each_read(k, t, plain, [&](const CellKey& read) {
      if (computed.contains(read)) return true;
      const quarn_model::cell::Cell* c = stored_cell(read);
      return !c || (!c->formula && !c->py);
    });
    if (ready) (void)compute_cell(k, t);
  };
  // A chain running down the sheet (each cell reading the one above, the
  // common case) is found ready walking forward, one running up walking
  // back; what the first walk computed the second passes over at once.
  for (auto it = from; it != pass_cells_.end(); ++it) compute_if_ready(*it);
  for (auto it = pass_cells_.end(); it != from;) compute_if_ready(*--it);
}

// Computes one cell and finishes any chain cut on the way. Afterwards no part of the chain is left
// deferred, interrupted or postponed.
void PassHost::calculate_tree(const CellKey& key, StoredTree formula) {
  // A cell another one read is computed already (iteration notes the
  // loops such reads touch, through compute).
  if (iterating) {
    (void)compute(key);
  } else {
    if (computed.contains(key)) return;
    (void)compute_cell(key, formula);
  }
  // Most cells are computed without cutting a chain, and need no worklist.
  if (!deferred) return;
  if (!from_back_done_ && !iterating && !pass_cells_.empty()) {
    // Nothing runs now: the cut chain waits while the walk computes only
    // cells whose reads are done.
    std::optional<CellKey> d = std::exchange(deferred, std::nullopt);
    std::vector<CellKey> chain = std::exchange(interrupted, {});
    std::vector<CellKey> wait = std::exchange(waiting, {});
    compute_from_back(key);
    deferred = d;
    interrupted = std::move(chain);
    waiting = std::move(wait);
  }
  std::vector<Frame>& work = work_;
  work.clear();
  work.push_back({key, {}});
  // Each round judges the last computation. Suppose A reads B, B reads C, C reads D and the limit
  // is 3: D is cut, and C, B and A are postponed under A's frame. D is pushed and computed, its
  // frame is popped, A's chain is released, and A is computed again, now finding D's result.
  for (;;) {
    std::optional<CellKey> d = std::exchange(deferred, std::nullopt);
    if (d) {
      std::vector<CellKey> chain = std::exchange(interrupted, {});
      for (const CellKey& c : chain) postponed.insert(c);
      work.back().chain = std::move(chain);
      std::vector<CellKey> wait = std::exchange(waiting, {});
      KeySet given;
      // The waiting cells go below the cut cell, so that one is computed next. Repeats and the cut
      // cell itself are left out.
      for (const CellKey& c : wait)
        if (c != *d && given.insert(c).second) work.push_back({c, {}});
      work.push_back({*d, {}});
    } else {
      work.pop_back();
      if (!work.empty()) {
        // Must happen before the frame's cell is computed again, or running would take these cells
        // for a cycle.
        for (const CellKey& c : work.back().chain) postponed.erase(c);
        work.back().chain.clear();
      }
    }
    if (work.empty()) return;
    (void)compute(work.back().key);
  }
}

// Repeats the calculation of the cells touching a loop until the loop's values settle or the limit
// is reached, and gives the number of passes. The pass made before this call is the first, hence
// the count starts at 1.
uint32_t PassHost::iterate_loops(const std::vector<CellKey>& cells, uint32_t max_iterations, double max_change) {
  std::vector<CellKey> members;
  KeySet member_set;
  for (const CellKey& c : cells)
    if (loop_touched.contains(c) && member_set.insert(c).second) members.push_back(c);
  uint64_t n = members.empty() ? 1 : members.size();
  // The passes are bounded by the work: 1,000 cells allow 10,000 of them, before max_iterations is
  // applied. With more than 10,000,000 cells the pass already made is the last.
  uint64_t passes = n <= 10'000'000 ? 10'000'000 / n : 0;
  if (passes < 2) passes = 1;
  uint64_t limit = std::min<uint64_t>(passes, max_iterations);
  if (limit < 2) return 1;
  uint32_t count = 1;
  for (;;) {
    bool all_agree = true;
    // Agreement is asked of the loop's own members; the recalculation below also takes in the
    // cells that depend on them.
    for (const CellKey& m : loop_members) {
      const Value* now = computed.find(m);
      if (!now) continue;
      Value old;
      if (auto p = previous.find(m); p != previous.end())
        old = p->second;
      else if (const Sheet* s = sheet(m.sheet))
        old = s->value(m.cell.row, m.cell.col);
      if (!agrees(*now, as_loop_start(std::move(old)), max_change)) {
        all_agree = false;
        break;
      }
    }
    if (all_agree) return count;
    KeyMap<Value> next_previous;
    for (const CellKey& m : members) {
      if (Value* v = computed.find(m)) {
        // The result becomes the old value that loop_value gives in the next pass, and its removal
        // from computed makes the cell pending.
        next_previous.insert_or_assign(m, std::move(*v));
        computed.erase(m);
      }
    }
    previous = std::move(next_previous);
    // The members are pending again: they have no result in `computed`.
    for (const CellKey& m : members) drop_spill(m);
    for (const CellKey& m : members) calculate(m);
    ++count;
    if (count >= limit) return count;
  }
}

// ---- spill decisions ----

bool spill_blocked(const PassHost& host, const CellKey& anchor, uint64_t rows, uint64_t cols) {
  // A filled cell other than the anchor blocks the spill. A stored spill value blocks it when its
  // owner is another anchor that this pass does not compute and that does not give way to this
  // one.
  const Sheet* s = host.sheet(anchor.sheet);
  if (!s) return false;
  RangeRef rect = spill_rect(anchor.cell.row, anchor.cell.col, rows, cols);
  if (spill_frame_refused(*s, anchor.cell, rect)) return true;
  for (auto item : s->cells.iter_range(rect))
    if (item.pos != anchor.cell && (item.cell.has_value() || item.cell.formula)) return true;
  // Values left by this anchor's own earlier spill are not in its way.
  std::optional<RangeRef> own;
  if (auto it = s->spill_ranges.find(anchor.cell); it != s->spill_ranges.end()) own = it->second;
  bool blocked = false;
  stored_spill_in(*s, rect, [&](uint32_t r, uint32_t c, const Value&) {
    CellRef p{r, c};
    if (own && own->contains(p)) return true;
    for (const auto& [other, orange] : s->spill_ranges) {
      if (other == anchor.cell || !orange.contains(p)) continue;
      CellKey ok{anchor.sheet, other};
      // A spill of the pass may move; a later anchor's gives way at write-back.
      if (host.is_pass_cell(ok) || spill_gives_way(other, anchor.cell)) continue;
      blocked = true;
      return false;
    }
    return true;
  });
  return blocked;
}

// Gives a result the shape of the range: a single value 5 for a 2 by 3 range becomes six fives.
// For a one-cell range the first element is taken, or Empty from an array without elements.
Value fit_to_range(const Value& value, const RangeRef& range) {
  uint64_t r = range.height();
  uint64_t c = range.width();
  uint64_t n = r * c;
  if (n > kMaxFitCells) return Value::error(CellError::Num);
  if (!value.is_array()) {
    if (n == 1) return value;
    auto a = Array::make(r, c, Value::from_elem(value, static_cast<std::size_t>(n)));
    return a ? Value::array(std::move(*a)) : Value::error(CellError::Value);
  }
  const Array& src = value.as_array();
  if (n == 1) return src.data().empty() ? Value() : src.data()[0];
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(n));
  for (uint64_t i = 0; i < r; ++i)
    for (uint64_t j = 0; j < c; ++j)
      out.push_back(eval::array::element(value, static_cast<std::size_t>(i), static_cast<std::size_t>(j)));
  auto a = Array::make(r, c, std::move(out));
  return a ? Value::array(std::move(*a)) : Value::error(CellError::Value);
}

// Tells whether the sheet already shows exactly this array: the same rectangle, still allowed,
// with no stored cell in it besides the anchor and with equal spill values throughout.
bool spills_as_before(const Sheet& sheet, uint32_t row, uint32_t col, const RangeRef& old, const Value& array) {
  if (!array.is_array()) return false;
  const Array& a = array.as_array();
  RangeRef rect = spill_rect(row, col, a.rows(), a.cols());
  if (rect != old || spill_frame_refused(sheet, CellRef{row, col}, rect)) return false;
  auto data = a.data();
  std::size_t i = 0;
  for (CellRef p : rect.iter()) {
    if (p != CellRef{row, col}) {
      if (sheet.cells.has(p.row, p.col)) return false;
      auto it = sheet.spill_values.find(p);
      if (it == sheet.spill_values.end()) return false;
      Value expected = i < data.size() ? data[i] : Value();
      if (!it->second.eq(expected)) return false;
    }
    // Counted for the anchor as well, which keeps the position in step with the array's elements.
    ++i;
  }
  return true;
}

// Refuses on grounds that do not depend on cell contents: the rectangle leaves the grid, meets a
// merged range, or its anchor lies in a table. A rectangle that merely runs into a table is not
// refused here.
bool spill_frame_refused(const Sheet& sheet, CellRef anchor, const RangeRef& rect) {
  if (rect.end.row > quarn_core::addr::kLastRow || rect.end.col > quarn_core::addr::kLastCol) return true;
  for (const RangeRef& m : sheet.merges)
    if (intersects(m, rect)) return true;
  for (const auto& t : sheet.tables)
    if (t.range.contains(anchor)) return true;
  return false;
}

// Stricter than spill_blocked: a stored spill value anywhere but at the anchor blocks, whichever
// spill it belongs to.
bool spill_is_blocked(const Sheet& sheet, CellRef anchor, const RangeRef& rect) {
  for (auto item : sheet.cells.iter_range(rect))
    if (item.pos != anchor && item.cell.has_content()) return true;
  bool found = false;
  stored_spill_in(sheet, rect, [&](uint32_t r, uint32_t c, const Value&) {
    if (CellRef{r, c} == anchor) return true;
    found = true;
    return false;
  });
  return found;
}

// No list at all means the spill is blocked, by a filled cell or by a spill that does not give
// way. An empty list means that the way is free and nothing has to be removed.
std::optional<std::vector<CellRef>> spills_giving_way(const Sheet& sheet, CellRef anchor, const RangeRef& rect) {
  for (auto item : sheet.cells.iter_range(rect))
    if (item.pos != anchor && item.cell.has_content()) return std::nullopt;
  std::vector<CellRef> out;
  for (const auto& [other, range] : sheet.spill_ranges) {
    if (other == anchor || !intersects(range, rect)) continue;
    if (!spill_gives_way(other, anchor)) return std::nullopt;
    out.push_back(other);
  }
  return out;
}

// ---- one-off evaluation ----

double now_serial() {
  auto ms = quarn_core::date::unix_now_ms();
  if (!ms) return kFallbackNow;
  // Days are counted with 86,400,000 ms each, and 25,569 is the serial number of 1 January 1970.
  // Noon of that day, 43,200,000 ms, gives 25,569.5.
  return *ms / 86'400'000.0 + 25'569.0;
}

// With an empty formula map no cell is recomputed: the expression reads stored values. The fixed
// seed makes repeated evaluations draw the same random numbers.
Value evaluate_expr(const Workbook& workbook, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr) {
  static const Formulas kNoFormulas;
  uint64_t rng = kOneOffSeed;
  PassHost host(workbook, kNoFormulas, rng, now_serial());
  host.iterating = false;
  return eval::evaluate_value(host, sheet, row, col, expr);
}

// One leading equals sign is accepted and removed. A text that does not parse gives #NAME?.
Value evaluate(const Workbook& workbook, std::size_t sheet, uint32_t row, uint32_t col, std::string_view text) {
  if (text.starts_with('=')) text.remove_prefix(1);
  auto parsed = quarn_formula::parser::parse_top(text, false, false);
  if (!parsed) return Value::error(CellError::Name);
  return evaluate_expr(workbook, sheet, row, col, *parsed);
}

// Serves many evaluations with one host. The time is taken once here, so they share the same
// moment. The host keeps its cursors and read arrays between them, so the workbook must not change
// while this object is in use.
Evaluations::Evaluations(const Workbook& workbook, eval::LambdaPool lambdas) : lambdas_(lambdas) {
  static const Formulas kNoFormulas;
  host_ = std::make_unique<PassHost>(workbook, kNoFormulas, rng_, now_serial());
  host_->iterating = false;
  host_->with_lambda_pool(lambdas_);
}

Evaluations::~Evaluations() = default;

Value Evaluations::evaluate(std::size_t sheet, uint32_t row, uint32_t col, std::string_view text) {
  if (text.starts_with('=')) text.remove_prefix(1);
  auto parsed = quarn_formula::parser::parse_top(text, false, false);
  if (!parsed) return Value::error(CellError::Name);
  return evaluate_expr(sheet, row, col, *parsed);
}

Value Evaluations::evaluate_expr(std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr) {
  // Each evaluation draws the random numbers a fresh one would.
  rng_ = kOneOffSeed;
  return eval::evaluate_value(*host_, sheet, row, col, expr);
}

}  // namespace quarn_calc::recalc
