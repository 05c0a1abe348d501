#pragma once
// The syntax tree of one formula. Nodes are immutable and shared by
// reference count: copying an Expr copies a handle, and every rewrite builds
// new nodes only where something changed (copy on first write).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"

namespace quarn_formula::ast {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;

// A non-owning reference to a callable, for visitors that must not allocate.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f) noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

enum class TrimMode : uint8_t { Leading, Trailing, All };

enum class UnOpKind : uint8_t { Trim, Neg, Plus, Percent, At, Spill };

// A unary operator; the trim mode matters only for Trim.
struct UnOp {
  UnOpKind kind = UnOpKind::Neg;
  TrimMode mode = TrimMode::Leading;

  static constexpr UnOp trim(TrimMode m) { return {UnOpKind::Trim, m}; }
  static constexpr UnOp of(UnOpKind k) { return {k, TrimMode::Leading}; }
  friend constexpr bool operator==(UnOp a, UnOp b) {
    return a.kind == b.kind && (a.kind != UnOpKind::Trim || a.mode == b.mode);
  }
};
inline constexpr UnOp kNeg = UnOp::of(UnOpKind::Neg);
inline constexpr UnOp kPlus = UnOp::of(UnOpKind::Plus);
inline constexpr UnOp kPercent = UnOp::of(UnOpKind::Percent);
inline constexpr UnOp kAt = UnOp::of(UnOpKind::At);
inline constexpr UnOp kSpill = UnOp::of(UnOpKind::Spill);

enum class BinOp : uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Gt, Le, Ge, Range, Union, Isect };

// The text the printer writes for an operator ("<>", ":", "," or " ").
std::string_view binop_text(BinOp op);
// ".:", ":." or ".:.".
std::string_view trim_text(TrimMode m);

// One corner of a reference, zero-based, with its "$" marks.
struct RefAnchor {
  uint32_t row = 0;
  uint32_t col = 0;
  bool row_abs = false;
  bool col_abs = false;

  friend bool operator==(const RefAnchor&, const RefAnchor&) = default;
  CellRef cell() const { return {row, col}; }
};

// What a reference covers. Cell uses `a`; Area uses `a` and `b` (the
// corners as written, not normalised); Rows and Cols use first/last with
// their "$" marks (zero-based, as written). Unused fields stay zero.
// The one-byte fields come last so that the whole fits in 36 bytes.
struct RefKind {
  enum class Kind : uint8_t { Cell, Area, Rows, Cols };
  RefAnchor a{};
  RefAnchor b{};
  uint32_t first = 0;
  uint32_t last = 0;
  Kind kind = Kind::Cell;
  bool first_abs = false;
  bool last_abs = false;

  static RefKind cell(RefAnchor x) {
    RefKind k;
    k.a = x;
    return k;
  }
  static RefKind area(RefAnchor x, RefAnchor y) {
    RefKind k;
    k.kind = Kind::Area;
    k.a = x;
    k.b = y;
    return k;
  }
  static RefKind rows(uint32_t first, uint32_t last, bool first_abs = false, bool last_abs = false) {
    return lines(Kind::Rows, first, last, first_abs, last_abs);
  }
  static RefKind cols(uint32_t first, uint32_t last, bool first_abs = false, bool last_abs = false) {
    return lines(Kind::Cols, first, last, first_abs, last_abs);
  }

  bool is_cell() const { return kind == Kind::Cell; }
  bool is_area() const { return kind == Kind::Area; }
  bool is_rows() const { return kind == Kind::Rows; }
  bool is_cols() const { return kind == Kind::Cols; }

  // Same kind and every field of that kind equal, "$" marks included.
  bool eq(const RefKind& o) const;
  friend bool operator==(const RefKind& x, const RefKind& y) { return x.eq(y); }

 private:
  static RefKind lines(Kind kd, uint32_t f, uint32_t l, bool fa, bool la) {
    RefKind k;
    k.kind = kd;
    k.first = f;
    k.last = l;
    k.first_abs = fa;
    k.last_abs = la;
    return k;
  }
};

// The sheet part of a reference; names are held unquoted. A local
// reference (by far the most common) costs one null pointer; the names of
// the others sit in one shared immutable block, so copying a reference
// never copies strings.
class SheetSel {
 public:
  enum class Kind : uint8_t { Local, One, Span };

  SheetSel() noexcept = default;
  SheetSel(const SheetSel& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SheetSel(SheetSel&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  SheetSel& operator=(SheetSel o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~SheetSel() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }

  static SheetSel local() noexcept { return {}; }
  static SheetSel one(std::string name) { return SheetSel(new Names(Kind::One, std::move(name), {})); }
  static SheetSel span(std::string f, std::string l) { return SheetSel(new Names(Kind::Span, std::move(f), std::move(l))); }

  Kind kind() const noexcept { return p_ ? p_->kind : Kind::Local; }
  bool is_local() const noexcept { return p_ == nullptr; }
  bool is_one() const noexcept { return kind() == Kind::One; }
  bool is_span() const noexcept { return kind() == Kind::Span; }
  // One: the sheet; Span: the first sheet as written; Local: empty.
  const std::string& first() const noexcept { return p_ ? p_->first : empty(); }
  // Span: the last sheet as written; otherwise empty.
  const std::string& last() const noexcept { return p_ ? p_->last : empty(); }

  // Same kind and byte-equal names (case matters).
  friend bool operator==(const SheetSel& x, const SheetSel& y) {
    if (x.p_ == y.p_) return true;
    if (x.kind() != y.kind()) return false;
    if (x.first() != y.first()) return false;
    return x.is_one() || x.last() == y.last();
  }

 private:
  struct Names {
    std::atomic<uint32_t> refs{1};
    Kind kind;
    std::string first;
    std::string last;
    Names(Kind k, std::string f, std::string l) : kind(k), first(std::move(f)), last(std::move(l)) {}
  };
  explicit SheetSel(Names* p) noexcept : p_(p) {}
  static const std::string& empty() noexcept;
  Names* p_ = nullptr;  // null: local
};

struct Reference {
  SheetSel sheet;
  RefKind kind;

  // The rectangle covered, normalised; whole rows span every column and
  // whole columns every row. No grid check.
  RangeRef range() const;
  friend bool operator==(const Reference&, const Reference&) = default;
};

enum class StructItem : uint8_t { All, Data, Headers, Totals, ThisRow };
// "#All", "#Data", "#Headers", "#Totals", "#This Row".
std::string_view struct_item_text(StructItem item);
inline bool contains(std::span<const StructItem> items, StructItem item) {
  for (StructItem i : items)
    if (i == item) return true;
  return false;
}

// A table reference: Sales[[#Headers],[Region]:[Amount]], [@Price].
struct StructRef {
  std::string table;  // empty: the table holding the formula
  std::vector<StructItem> items;
  std::optional<std::string> first_col;
  std::optional<std::string> last_col;

  bool has_item(StructItem item) const { return contains(items, item); }
  friend bool operator==(const StructRef&, const StructRef&) = default;
};

// The cell at (row, col) when it lies on the grid.
std::optional<CellRef> clamp_anchor(uint64_t row, uint64_t col);

enum class ExprKind : uint8_t { Number, Text, Bool, Error, Array, Ref, Name, Struct, Unary, Binary, Call, Apply, Missing, Paren };

namespace detail {
// The head every node starts with: its count of handles and its kind. The
// node kinds (in ast.cpp) place their small fields in the padding behind it.
struct Node {
  mutable std::atomic<uint32_t> refs{1};
  ExprKind kind;
  explicit Node(ExprKind k) noexcept : kind(k) {}
  // A copy is a new node: it starts with one handle of its own.
  Node(const Node& o) noexcept : kind(o.kind) {}
  Node& operator=(const Node&) = delete;
};
struct Access;
// Frees a node whose last handle went, and every child it held alone.
void destroy(const Node* n) noexcept;
}  // namespace detail

class Expr {
 public:
  using Kind = ExprKind;

  // A default Expr (and a moved-from one) is the Missing node.
  Expr() noexcept = default;
  Expr(const Expr& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Expr(Expr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Expr& operator=(const Expr& o) noexcept {
    Expr(o).swap(*this);
    return *this;
  }
  Expr& operator=(Expr&& o) noexcept {
    Expr(std::move(o)).swap(*this);
    return *this;
  }
  ~Expr() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::destroy(p_);
  }
  void swap(Expr& o) noexcept { std::swap(p_, o.p_); }

  static Expr number(double x);
  static Expr text(std::string_view s);
  // `v` must hold text; the characters are shared, not copied.
  static Expr text(Value v);
  static Expr boolean(bool b);
  static Expr error(CellError e);
  // Rows may be ragged when built in code; the parser makes them equal.
  static Expr array(std::vector<std::vector<Expr>> rows);
  static Expr ref(Reference r);
  static Expr name(std::string n);
  static Expr structured(StructRef s);
  static Expr unary(UnOp op, Expr operand);
  static Expr binary(BinOp op, Expr lhs, Expr rhs);
  static Expr call(std::string name, std::vector<Expr> args);
  static Expr apply(Expr callee, std::vector<Expr> args);
  static Expr missing() noexcept { return Expr(); }
  static Expr paren(Expr inner);

  Kind kind() const noexcept { return p_ ? p_->kind : Kind::Missing; }
  bool is(Kind k) const noexcept { return kind() == k; }

  // Payload accessors; each requires the matching kind.
  double number_value() const;
  std::string_view text() const;
  const Value& text_value() const;
  bool bool_value() const;
  CellError error_value() const;
  std::size_t array_row_count() const;
  std::span<const Expr> array_row(std::size_t r) const;
  const Reference& ref() const;
  std::string_view name() const;  // Name node: its text
  const StructRef& struct_ref() const;
  UnOp unop() const;
  BinOp binop() const;
  const Expr& operand() const;  // Unary, Paren
  const Expr& lhs() const;      // Binary
  const Expr& rhs() const;      // Binary
  std::string_view fn_name() const;  // Call
  const Expr& callee() const;        // Apply
  std::span<const Expr> args() const;  // Call, Apply
  // The children in visiting order: array elements row by row, the operand,
  // left then right, the arguments, the callee then the arguments.
  std::span<const Expr> children() const noexcept;

  // Post-order rewrite: each node's children are mapped first, then the
  // rebuilt node is passed to f, whose result takes its place. Nodes are
  // reused where nothing below them changed; never recurses.
  Expr map(FnRef<Expr(Expr)> f) &&;
  Expr map(FnRef<Expr(Expr)> f) const& { return Expr(*this).map(f); }
  // Pre-order visit, a node before its children; never recurses.
  void walk(FnRef<void(const Expr&)> f) const;
  // The Ref payloads in walk order (pointers into this tree).
  std::vector<const Reference*> references() const;
  // A deep copy: every inner node is new; leaves are immutable and shared
  // (text leaves share their characters in any case).
  Expr clone() const;
  // Structural equality: NaN is unequal to itself, 0 equals -0, texts and
  // sheet names byte for byte.
  bool eq(const Expr& o) const;
  friend bool operator==(const Expr& a, const Expr& b) { return a.eq(b); }
  static std::vector<Expr> to_vec(std::span<const Expr> list);

  // Whether both handles point at the very same node.
  bool same_node(const Expr& o) const noexcept { return p_ == o.p_; }

 private:
  friend struct detail::Access;
  // Takes over one count of `p`.
  explicit Expr(const detail::Node* p) noexcept : p_(p) {}
  const detail::Node* p_ = nullptr;
};

}  // namespace quarn_formula::ast

namespace quarn_formula {
using ast::BinOp;
using ast::ExprKind;
using ast::Expr;
using ast::RefAnchor;
using ast::Reference;
using ast::RefKind;
using ast::SheetSel;
using ast::StructItem;
using ast::StructRef;
using ast::TrimMode;
using ast::UnOp;
using ast::UnOpKind;
}  // namespace quarn_formula
