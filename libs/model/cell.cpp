/*
 * Implements the formula record, the texts and comparisons of cells, and the process-wide slot
 * table behind Slim handles. A formula is built with its own text, or placed, which moves the
 * relative parts of its tree back to the grid's origin. Readers then pass the cell's position to
 * move those parts forward again, so a placed formula has a text only together with a position.
 * Filing and freeing slots share one mutex, while chunks are published atomically for lookups that
 * hold no lock.
 */
#include "model/cell.h"

#include <cstdlib>
#include <mutex>

#include "core/saturate.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"

namespace quarn_model::cell {

namespace {

using quarn_core::saturate::sat_add;

std::optional<Expr> parse_formula(std::string_view text) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  if (!e) return std::nullopt;
  return std::move(*e);
}


// The slot table of Slim handles. A free slot holds the number of the next
// free one (shifted, its low bit set: a block pointer's is clear), so the
// table owns nothing that must be destroyed at exit.
constexpr std::size_t kSlimChunk = std::size_t{1} << detail::kSlimChunkBits;
constinit std::mutex slim_mutex;
constinit std::uint32_t slim_next = 1;        // the first slot never used
constinit std::uint32_t slim_free_head = 0;   // the last slot freed, 0: none

}  // namespace

namespace detail {

constinit std::atomic<void**> slim_chunks[std::size_t{1} << (32 - kSlimChunkBits)] = {};

// Reuses the slot freed last, else takes the next unused number. The high bits pick the chunk and
// the low 12 the place in it: 4097 is place 1 of chunk 1.
std::uint32_t slim_file(void* block) {
  const std::lock_guard lock(slim_mutex);
  std::uint32_t id = slim_free_head;
  if (id != 0) {
    void*& slot = slim_chunks[id >> kSlimChunkBits].load(std::memory_order_relaxed)[id & kSlimChunkMask];
    // The slot holds the rest of the free list, so it must be read before the block overwrites it.
    slim_free_head = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(slot) >> 1);
    slot = block;
    return id;
  }
  // Four billion live blocks would need far more memory than any machine has.
  if (slim_next == 0) std::abort();
  id = slim_next++;
  std::atomic<void**>& chunk = slim_chunks[id >> kSlimChunkBits];
  void** slots = chunk.load(std::memory_order_relaxed);
  if (slots == nullptr) {
    slots = new void*[kSlimChunk]();
    // Pairs with the acquire load in BySlot::block: a reader that sees the chunk also sees its
    // zeroed slots.
    chunk.store(slots, std::memory_order_release);
  }
  slots[id & kSlimChunkMask] = block;
  return id;
}

void slim_free(std::uint32_t id) noexcept {
  const std::lock_guard lock(slim_mutex);
  // With 5 as the old head the slot stores 5 * 2 + 1 = 11, and slim_file shifts that right to get
  // 5 back. An empty list stores 1, which gives 0.
  slim_chunks[id >> kSlimChunkBits].load(std::memory_order_relaxed)[id & kSlimChunkMask] =
      reinterpret_cast<void*>((std::uintptr_t{slim_free_head} << 1) | 1);
  slim_free_head = id;
}

}  // namespace detail

Formula Formula::make(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  if (auto e = parse_formula(text)) return from_expr(std::move(*e));
  return unparsed(std::string(text));
}

Formula Formula::from_expr(Expr e) {
  // Printing comes first, because the next line moves the tree away.
  std::string text = quarn_formula::printer::print(e);
  return parsed(std::move(text), std::move(e));
}

Formula Formula::parsed(std::string text, Expr tree) {
  Formula f;
  f.text_ = std::move(text);
  f.cached_expr_ = std::move(tree);
  return f;
}

Formula Formula::unparsed(std::string text) {
  Formula f;
  f.text_ = std::move(text);
  return f;
}

Formula Formula::placed(const Expr& tree, CellRef at) {
  Formula f;
  // Held by row 4, a relative reference to row 2 is stored as row -2, wrapped to the far end of
  // the grid. Reading it from row 10 adds 10 and gives row 8.
  f.cached_expr_ = quarn_formula::adjust::shift_relative_wrapping(tree, -std::int64_t{at.row}, -std::int64_t{at.col});
  f.placed_ = true;
  return f;
}

Formula Formula::placed_from(const Formula& f, CellRef at) {
  if (f.placed_ || f.array) return f;
  const std::optional<Expr> tree = f.expr_arc(at);
  if (!tree) return f;
  Formula out = placed(*tree, at);
  out.keep_mode(f);
  return out;
}

std::string Formula::text_at(CellRef at) const {
  if (!placed_) return text_;
  std::string out;
  quarn_formula::printer::write_expr(out, *cached_expr_, quarn_formula::printer::Notation::a1_moved(at.row, at.col));
  return out;
}

std::string_view Formula::text_view(CellRef at, std::string& scratch) const {
  if (!placed_) return text_;
  // Each call with the same scratch overwrites the text that an earlier view of a placed formula
  // points to.
  scratch.clear();
  quarn_formula::printer::write_expr(scratch, *cached_expr_,
                                     quarn_formula::printer::Notation::a1_moved(at.row, at.col));
  return scratch;
}

Formula::Tree Formula::tree_at(CellRef at) const noexcept {
  if (!cached_expr_) return {};
  if (!placed_) return {&*cached_expr_, 0, 0};
  return {&*cached_expr_, static_cast<std::int32_t>(at.row), static_cast<std::int32_t>(at.col)};
}

std::optional<Expr> Formula::expr(CellRef at) const {
  if (placed_) return expr_arc(at)->clone();
  if (cached_expr_) return cached_expr_->clone();
  return parse_formula(text_);
}

std::optional<Expr> Formula::expr_arc(CellRef at) const {
  // The reverse of the shift in placed(). A placed formula holds a tree, so this branch gives a
  // value and expr() may dereference it unchecked.
  if (placed_) return quarn_formula::adjust::shift_relative_wrapping(*cached_expr_, at.row, at.col);
  if (cached_expr_) return *cached_expr_;
  return parse_formula(text_);
}

bool Formula::parses() const { return cached_expr_ || parse_formula(text_); }

std::uint64_t Formula::retained_bytes() const {
  // An estimate: 5 characters and a tree of 3 nodes count 56 + 5 + 3 * 96 = 349 bytes. A placed
  // formula has no text to count.
  std::uint64_t total = sat_add(56, text_.size());
  if (cached_expr_) {
    std::uint64_t nodes = 0;
    cached_expr_->walk([&](const Expr&) { ++nodes; });
    total = sat_add(total, quarn_core::saturate::sat_mul(nodes, 96));
  }
  return total;
}

Formula Formula::placed_at(CellRef from, CellRef to) const {
  if (!placed_ || from == to) return *this;
  // Read at `to`, the tree must name what it named from `from`.
  Formula f = *this;
  // A part stored as +2 names row 7 from row 5. Moving to row 9 shifts it by 5 - 9 = -4 to -2, and
  // 9 - 2 is row 7 again.
  f.cached_expr_ = quarn_formula::adjust::shift_relative_wrapping(
      *cached_expr_, std::int64_t{from.row} - to.row, std::int64_t{from.col} - to.col);
  return f;
}

bool Formula::copies_to(CellRef from, CellRef to) const {
  // Without a held tree the references are unknown, so the record serves only the cell it is in.
  if (!cached_expr_) return from == to;
  if (!placed_) return from == to || !quarn_formula::adjust::has_relative_refs(*cached_expr_);
  // Reading wraps at the edges, so a reference pushed off the grid would name a cell at the other
  // end; such a copy is refused.
  return quarn_formula::adjust::shifts_on_grid(*cached_expr_, from.row, from.col, std::int64_t{to.row} - from.row,
                                               std::int64_t{to.col} - from.col);
}

bool operator==(const Formula& a, const Formula& b) {
  if (a.placed_ != b.placed_ || a.text_ != b.text_ || a.array != b.array || a.dynamic != b.dynamic ||
      a.legacy != b.legacy)
    return false;
  if (a.cached_expr_.has_value() != b.cached_expr_.has_value()) return false;
  return !a.cached_expr_ || a.cached_expr_->eq(*b.cached_expr_);
}

bool Formula::same_at(const Formula& a, const Formula& b, CellRef at) {
  return a.array == b.array && a.dynamic == b.dynamic && a.legacy == b.legacy && same_text_at(a, b, at);
}

bool Formula::same_text_at(const Formula& a, const Formula& b, CellRef at) {
  if (&a == &b) return true;
  if (!a.placed_ && !b.placed_) return a.text_ == b.text_;
  // Trees that are the same print the same.
  if (a.placed_ && b.placed_ && a.cached_expr_->eq(*b.cached_expr_)) return true;
  // Trees that differ, or a placed formula beside one with its own text, are decided by the
  // printed texts. Both views are alive at once, so each needs its own buffer.
  std::string sa, sb;
  return a.text_view(at, sa) == b.text_view(at, sb);
}

bool FormulaTextTest::operator()(const FormulaRef& f, CellRef at) {
  if (!f) return false;
  if (!f->is_placed()) return test_(f->text_view(at, scratch_));
  // Records are matched by identity. The stored handles keep them alive, so a new formula cannot
  // turn up at a remembered address; unused entries are null and never match f.
  for (const auto& [seen, answer] : seen_)
    if (seen.same(f)) return answer;
  const bool answer = test_(f->text_view(at, scratch_));
  // The eight entries form a ring: a ninth record replaces the one stored first, however often
  // that was met.
  seen_[next_] = {f, answer};
  next_ = (next_ + 1) % seen_.size();
  return answer;
}

Cell Cell::with_formula(Formula f) { return with_formula(FormulaRef::make(std::move(f))); }

Cell Cell::with_formula(FormulaRef f) {
  Cell c;
  c.formula = std::move(f);
  return c;
}

std::string Cell::input_text(CellRef at) const {
  // Code and formula come before the value, which in such cells may be only their last result.
  if (py) return py->code;
  if (formula) return "=" + formula->text_at(at);
  if (value.is_text()) return std::string(value.as_text());
  return value.display();
}

std::string Cell::bar_text(CellRef at) const {
  if (formula && formula->array) return "{=" + formula->text_at(at) + "}";
  return input_text(at);
}

void Cell::clear_content() {
  value = Value();
  formula.reset();
  py.reset();
}

bool operator==(const Cell& a, const Cell& b) {
  if (a.style != b.style || !(a.value == b.value)) return false;
  // Both handles must be set or both null before the next line dereferences them.
  if (static_cast<bool>(a.formula) != static_cast<bool>(b.formula)) return false;
  if (a.formula && !a.formula.same(b.formula) && !(*a.formula == *b.formula)) return false;
  if (static_cast<bool>(a.py) != static_cast<bool>(b.py)) return false;
  return !a.py || *a.py == *b.py;
}

bool Cell::same_at(const Cell& a, const Cell& b, CellRef at) {
  if (a.style != b.style || !(a.value == b.value)) return false;
  if (static_cast<bool>(a.formula) != static_cast<bool>(b.formula)) return false;
  if (a.formula && !a.formula.same(b.formula) && !Formula::same_at(*a.formula, *b.formula, at)) return false;
  if (static_cast<bool>(a.py) != static_cast<bool>(b.py)) return false;
  return !a.py || *a.py == *b.py;
}

std::uint64_t CellPicture::retained_bytes() const {
  return sat_add(sat_add(sat_add(48, data.size()), mime.size()), alt.size());
}

std::uint64_t picture_retained_bytes_against(const PictureMap& now, const PictureMap& earlier) {
  uint64_t total = 0;
  for (const auto& [pos, pic] : now) {
    if (!pic) continue;
    auto it = earlier.find(pos);
    // Sharing counts only at the same position: a picture moved to another cell is counted in
    // full, and one found only in the earlier map adds nothing.
    if (it != earlier.end() && it->second.same(pic)) continue;
    total = sat_add(total, pic->retained_bytes());
  }
  return total;
}

}  // namespace quarn_model::cell
