#pragma once
// Cells and formulas: the unit of content of a worksheet, and a formula's
// canonical text with its parsed tree. Formulas, Python code and in-cell
// pictures are shared immutable data behind Shared<T> (Python code behind
// the narrower Slim<T>) handles, so copying a cell costs a few
// reference-count increments.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "formula/ast.h"
#include "model/python.h"

namespace quarn_model::style {
using StyleId = std::uint32_t;  // the same alias as model/style/style.h
}

namespace quarn_model::cell {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_formula::Expr;
using quarn_model::style::StyleId;

namespace detail {
// The blocks behind Slim handles: a handle's number is its block's slot in
// one table for the whole process (0 stands for null). Slots are filed in
// chunks that never move, so looking one up takes no lock; filing and
// freeing a slot take one.
inline constexpr unsigned kSlimChunkBits = 12;
inline constexpr std::uint32_t kSlimChunkMask = (1u << kSlimChunkBits) - 1;
extern std::atomic<void**> slim_chunks[std::size_t{1} << (32 - kSlimChunkBits)];
// A slot holding the block (never 0).
std::uint32_t slim_file(void* block);
// Gives the slot back once its block is gone.
void slim_free(std::uint32_t id) noexcept;

// How a handle names its block: by its address, or by its slot.
struct ByAddress {
  using Id = void*;
  static Id file(void* block) noexcept { return block; }
  static void unfile(Id) noexcept {}
  static void* block(Id id) noexcept { return id; }
};
struct BySlot {
  using Id = std::uint32_t;
  static Id file(void* block) { return slim_file(block); }
  static void unfile(Id id) noexcept { slim_free(id); }
  static void* block(Id id) noexcept {
    return slim_chunks[id >> kSlimChunkBits].load(std::memory_order_acquire)[id & kSlimChunkMask];
  }
};
}  // namespace detail

// A reference-counted handle to a const T, the count and the object in one
// allocation. A default handle is null ("absent"). make_mut() gives a
// writable T, copying it first when another handle shares it (copy on
// first write). `Name` says how the handle names its block (see Shared and
// Slim below).
template <class T, class Name>
class CowHandle {
  using Id = typename Name::Id;

 public:
  using element_type = T;
  CowHandle() noexcept = default;
  template <class... A>
  static CowHandle make(A&&... args) {
    CowHandle s;
    auto* b = new Block(std::forward<A>(args)...);
    try {
      s.id_ = Name::file(b);
    } catch (...) {
      delete b;
      throw;
    }
    return s;
  }
  CowHandle(const CowHandle& o) noexcept : id_(o.id_) {
    if (id_ != Id{}) block()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CowHandle(CowHandle&& o) noexcept : id_(std::exchange(o.id_, Id{})) {}
  CowHandle& operator=(const CowHandle& o) noexcept {
    CowHandle t(o);
    std::swap(id_, t.id_);
    return *this;
  }
  CowHandle& operator=(CowHandle&& o) noexcept {
    CowHandle t(std::move(o));
    std::swap(id_, t.id_);
    return *this;
  }
  ~CowHandle() { reset(); }
  void reset() noexcept {
    if (id_ == Id{}) return;
    Block* b = block();
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Name::unfile(id_);
      delete b;
    }
    id_ = Id{};
  }

  explicit operator bool() const noexcept { return id_ != Id{}; }
  const T& operator*() const noexcept { return block()->value; }
  const T* operator->() const noexcept { return &block()->value; }
  const T* get() const noexcept { return id_ != Id{} ? &block()->value : nullptr; }
  std::size_t use_count() const noexcept {
    return id_ != Id{} ? block()->refs.load(std::memory_order_relaxed) : 0;
  }
  bool unique() const noexcept { return use_count() == 1; }
  // The very same shared object (both null counts as the same).
  bool same(const CowHandle& o) const noexcept { return id_ == o.id_; }
  void swap(CowHandle& o) noexcept { std::swap(id_, o.id_); }

  // Writable access; the handle must not be null.
  T& make_mut() {
    if (!unique()) *this = make(block()->value);
    return block()->value;
  }

 private:
  struct Block {
    template <class... A>
    explicit Block(A&&... args) : value(std::forward<A>(args)...) {}
    std::atomic<std::size_t> refs{1};
    T value;
  };
  Block* block() const noexcept { return static_cast<Block*>(Name::block(id_)); }
  Id id_{};
};

template <class T, class Name>
T& make_mut(CowHandle<T, Name>& h) {
  return h.make_mut();
}

// One pointer wide.
template <class T>
using Shared = CowHandle<T, detail::ByAddress>;
// Four bytes wide, for data that few cells hold (Python code): the handle
// is a slot number in a process-wide table of blocks instead of an
// address, which keeps a cell at 32 bytes. Making a block or dropping its
// last handle takes a lock.
template <class T>
using Slim = CowHandle<T, detail::BySlot>;

// A formula: its text (canonical A1 spelling when it parses) and the parsed
// tree, which is never saved. What a cell's formula is there is read
// through the cell's position (text_at, tree_at, expr_arc).
//
// A formula is of one of two kinds. One of its own holds its text and, when
// the text parses, its tree: it means the same in whichever cell holds it.
// A placed one holds only a tree, read relative to the cell holding it: its
// parts written without "$" are kept as seen from A1, and the cell at (r, c)
// reads them moved by (r, c), wrapping at the grid's edges. So the cells of
// a filled run (a fill, a file's shared formula, a column of one formula
// moved row by row) hold the very same record, and a cell's text is printed
// from the tree and its position when asked for. Code that moves a cell to
// another place keeps what it refers to by giving it placed_at()'s record
// there (or, copying, keeps the record where copies_to() allows); the
// store's line and cell shifts leave that to the reference rewrite that
// follows them.
struct Formula {
  std::optional<RangeRef> array;     // anchor of a legacy array formula; never placed
  bool dynamic = false;              // a spilling dynamic-array formula
  // Read from a file whose program had no dynamic arrays (no dynamic-array
  // mark, not an array formula): it evaluates with the implicit
  // intersection that program used and is written back without the mark.
  bool legacy = false;

  // Drops one leading "=" and parses; a text that parses is stored printed
  // from its tree, any other text as given. Never fails.
  static Formula make(std::string_view text);
  static Formula from_expr(Expr e);
  // `text` with `tree`, its parse, which prints as `text`.
  static Formula parsed(std::string text, Expr tree);
  // `text` kept as given, parsed when a tree is first asked for.
  static Formula unparsed(std::string text);
  // The placed formula whose tree in the cell `at` is `tree` (no flags).
  static Formula placed(const Expr& tree, CellRef at);
  // `f`, held at `at`, placed, with its evaluation flags; an array formula
  // or a text that does not parse stays as it is.
  static Formula placed_from(const Formula& f, CellRef at);

  bool is_placed() const noexcept { return placed_; }

  // The formula's text in the cell `at`, without the leading "=".
  std::string text_at(CellRef at) const;
  // The same as a view: the own text itself, or a placed formula's text
  // printed into `scratch`. Valid while both are.
  std::string_view text_view(CellRef at, std::string& scratch) const;

  // The tree the cell at `at` evaluates, as the formula holds it: `expr`
  // with every part written without "$" moved by (rows, cols), wrapping at
  // the grid's edges. `expr` is null when no tree is held (the text did
  // not parse, or has not been parsed yet).
  struct Tree {
    const Expr* expr = nullptr;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    bool moved() const noexcept { return rows != 0 || cols != 0; }
  };
  Tree tree_at(CellRef at) const noexcept;
  // The held tree itself (shared by the cells of a run), null when none.
  const Expr* held_tree() const noexcept { return cached_expr_ ? &*cached_expr_ : nullptr; }

  // The cell's tree deep-copied (or parsed now when none is held).
  std::optional<Expr> expr(CellRef at) const;
  // The cell's tree shared where it can be (or parsed now); nothing is
  // stored back.
  std::optional<Expr> expr_arc(CellRef at) const;
  // Whether the formula has a tree: a held one, or its text parses now.
  bool parses() const;
  // Estimated bytes held by the record, for the history's size estimate.
  std::uint64_t retained_bytes() const;

  // The record that means in the cell `to` what this one, held by the cell
  // `from`, means there: itself unless it is placed (its references keep
  // pointing where they did). The distance alone decides it.
  Formula placed_at(CellRef from, CellRef to) const;
  // Whether the record, held by `from`, serves as the copy of that cell at
  // `to` (every part written without "$" moved by the distance): true for
  // a formula of its own without such parts, and for a placed one whose
  // every such part stays on the grid there.
  bool copies_to(CellRef from, CellRef to) const;

  // The evaluation flags (dynamic, legacy) of `from`: a formula rebuilt
  // from another keeps how it evaluates.
  void keep_mode(const Formula& from) {
    dynamic = from.dynamic;
    legacy = from.legacy;
  }

  // Two records: the same kind, text, tree (by structure), array range and
  // both flags. A placed formula equals only a placed one; same_at()
  // compares what two formulas are in one cell.
  friend bool operator==(const Formula& a, const Formula& b);
  // Whether the two, held by the cell `at`, are the same formula there
  // (text, array range and flags).
  static bool same_at(const Formula& a, const Formula& b, CellRef at);
  // Whether the two, held by the cell `at`, have the same text there.
  static bool same_text_at(const Formula& a, const Formula& b, CellRef at);

 private:
  std::string text_;                 // without the leading "="; empty when placed
  std::optional<Expr> cached_expr_;  // present when the text parsed here, always when placed
  bool placed_ = false;
};

using FormulaRef = Shared<Formula>;
using PyCodeRef = Slim<python::PyCode>;

// A test of formula texts asked of many cells, for a test whose answer no
// reference's text can change (a function name, a call's prefix): a placed
// record answers alike in every cell, so a record met again is not printed
// again.
class FormulaTextTest {
 public:
  explicit FormulaTextTest(bool (*test)(std::string_view text)) : test_(test) {}
  // The test of the text of `f` in the cell `at`; false for no formula.
  bool operator()(const FormulaRef& f, CellRef at);

 private:
  bool (*test_)(std::string_view);
  std::array<std::pair<FormulaRef, bool>, 8> seen_{};
  std::size_t next_ = 0;
  std::string scratch_;
};

struct Cell {
  Value value;          // constant, last formula result or shown Python result
  FormulaRef formula;   // null: no formula
  StyleId style = 0;    // format id in the workbook's style table
  PyCodeRef py;         // null: not a Python cell (four bytes: such cells are rare)

  Cell() = default;
  explicit Cell(Value v, StyleId s = 0) : value(std::move(v)), style(s) {}
  // A formula cell: Empty value, format 0, no code.
  static Cell with_formula(Formula f);
  static Cell with_formula(FormulaRef f);

  // Empty value, no formula, format 0 and no code: the store never keeps it.
  bool is_empty() const noexcept { return value.is_empty() && !formula && style == 0 && !py; }
  bool has_value() const noexcept { return !value.is_empty(); }
  // A value, a formula or Python code.
  bool has_content() const noexcept { return !value.is_empty() || formula || py; }
  bool is_format_only() const noexcept { return !has_content() && style != 0; }

  // The text that re-enters the cell at `at` when it is edited: the code
  // of a Python cell, "=" and the formula text, a text value itself, else
  // the value's display text.
  std::string input_text(CellRef at) const;
  // The formula-bar text: "{=text}" for an array formula, else input_text().
  std::string bar_text(CellRef at) const;
  // Drops value, formula and code; the format stays.
  void clear_content();

  // All four fields by content (values by Value equality, so NaN != NaN;
  // formulas as records, see Formula's ==).
  friend bool operator==(const Cell& a, const Cell& b);
  // The same for two cells held at `at`: formulas compared by what they
  // are there (Formula::same_at).
  static bool same_at(const Cell& a, const Cell& b, CellRef at);
  // Field by field, handles only (rows trading places swap many cells).
  friend void swap(Cell& a, Cell& b) noexcept {
    a.value.swap(b.value);
    a.formula.swap(b.formula);
    std::swap(a.style, b.style);
    a.py.swap(b.py);
  }
};

// Every cell the store holds costs this much beside its column.
static_assert(sizeof(Cell) == 32);

// A picture placed in a cell; its cell holds #VALUE!. Pictures are held by
// handle and, where a writer needs it, keyed by identity (Shared::get()).
struct CellPicture {
  std::vector<std::uint8_t> data;  // the image file's bytes
  std::string mime;
  std::string alt;

  // Estimated bytes held by the picture, for the history's size estimate.
  std::uint64_t retained_bytes() const;
  friend bool operator==(const CellPicture&, const CellPicture&) = default;
};
using PictureRef = Shared<CellPicture>;
// The in-cell pictures of a sheet, by position (row, then column).
using PictureMap = std::map<CellRef, PictureRef>;

// Bytes held by the pictures of `now` that `earlier` (the previous snapshot
// of the same sheet, or an empty map) does not share by handle at the same
// position. Saturates instead of wrapping.
std::uint64_t picture_retained_bytes_against(const PictureMap& now, const PictureMap& earlier);

}  // namespace quarn_model::cell

namespace quarn_model {
using cell::Cell;
using cell::CellPicture;
using cell::Formula;
using cell::FormulaRef;
using cell::make_mut;
using cell::PictureMap;
using cell::PictureRef;
using cell::PyCodeRef;
using cell::Shared;
using cell::Slim;
}  // namespace quarn_model
