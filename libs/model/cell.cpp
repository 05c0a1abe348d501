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

std::uint32_t slim_file(void* block) {
  const std::lock_guard lock(slim_mutex);
  std::uint32_t id = slim_free_head;
  if (id != 0) {
    void*& slot = slim_chunks[id >> kSlimChunkBits].load(std::memory_order_relaxed)[id & kSlimChunkMask];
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
    chunk.store(slots, std::memory_order_release);
  }
  slots[id & kSlimChunkMask] = block;
  return id;
}

void slim_free(std::uint32_t id) noexcept {
  const std::lock_guard lock(slim_mutex);
  slim_chunks[id >> kSlimChunkBits].load(std::memory_order_relaxed)[id & kSlimChunkMask] =
      reinterpret_cast<void*>((std::uintptr_t{slim_free_head} << 1) | 1);
  slim_free_head = id;
}

}  // namespace detail

Formula Formula::make(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  Formula f;
  if (auto e = parse_formula(text)) {
    f.text = quarn_formula::printer::print(*e);
    f.cached_expr = std::move(*e);
  } else {
    f.text = std::string(text);
  }
  return f;
}

Formula Formula::from_expr(Expr e) {
  Formula f;
  f.text = quarn_formula::printer::print(e);
  f.cached_expr = std::move(e);
  return f;
}

Formula Formula::moved(Expr first, std::string text, std::int64_t rows, std::int64_t cols) {
  // A distance is kept as the smallest one that wraps the same way, the
  // grid sizes being powers of two.
  const auto wrap = [](std::int64_t d, std::uint32_t last) {
    const std::uint64_t size = std::uint64_t{last} + 1;
    std::int64_t w = static_cast<std::int64_t>(static_cast<std::uint64_t>(d) & (size - 1));
    if (w > static_cast<std::int64_t>(size / 2)) w -= static_cast<std::int64_t>(size);
    return static_cast<std::int32_t>(w);
  };
  Formula f;
  f.text = std::move(text);
  f.cached_expr = std::move(first);
  f.moved_rows = wrap(rows, quarn_core::addr::kLastRow);
  f.moved_cols = wrap(cols, quarn_core::addr::kLastCol);
  return f;
}

Formula Formula::moved_from(const Formula& first, std::string text, std::int64_t rows, std::int64_t cols) {
  if (!first.cached_expr) {
    Formula f;
    f.text = std::move(text);
    f.keep_mode(first);
    return f;
  }
  // Distances compose: moving by one and then by another wraps as moving
  // by their sum does.
  Formula f = moved(*first.cached_expr, std::move(text), std::int64_t{first.moved_rows} + rows,
                    std::int64_t{first.moved_cols} + cols);
  f.keep_mode(first);
  return f;
}

std::optional<Expr> Formula::expr() const {
  if (is_moved()) return expr_arc()->clone();
  if (cached_expr) return cached_expr->clone();
  return parse_formula(text);
}

std::optional<Expr> Formula::expr_arc() const {
  if (is_moved()) return quarn_formula::adjust::shift_relative_wrapping(*cached_expr, moved_rows, moved_cols);
  if (cached_expr) return *cached_expr;
  return parse_formula(text);
}

bool Formula::parses() const { return cached_expr || parse_formula(text); }

bool operator==(const Formula& a, const Formula& b) {
  if (a.text != b.text || a.array != b.array || a.dynamic != b.dynamic || a.legacy != b.legacy) return false;
  if (a.cached_expr.has_value() != b.cached_expr.has_value()) return false;
  if (!a.cached_expr) return true;
  if (a.moved_rows == b.moved_rows && a.moved_cols == b.moved_cols) return a.cached_expr->eq(*b.cached_expr);
  return a.expr_arc()->eq(*b.expr_arc());
}

Cell Cell::with_formula(Formula f) { return with_formula(FormulaRef::make(std::move(f))); }

Cell Cell::with_formula(FormulaRef f) {
  Cell c;
  c.formula = std::move(f);
  return c;
}

std::string Cell::input_text() const {
  if (py) return py->code;
  if (formula) return "=" + formula->text;
  if (value.is_text()) return std::string(value.as_text());
  return value.display();
}

std::string Cell::bar_text() const {
  if (formula && formula->array) return "{=" + formula->text + "}";
  return input_text();
}

void Cell::clear_content() {
  value = Value();
  formula.reset();
  py.reset();
}

bool operator==(const Cell& a, const Cell& b) {
  if (a.style != b.style || !(a.value == b.value)) return false;
  if (static_cast<bool>(a.formula) != static_cast<bool>(b.formula)) return false;
  if (a.formula && !(*a.formula == *b.formula)) return false;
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
    if (it != earlier.end() && it->second.same(pic)) continue;
    total = sat_add(total, pic->retained_bytes());
  }
  return total;
}

}  // namespace quarn_model::cell
