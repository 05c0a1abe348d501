/*
 * Builds, shares, rewrites, compares and releases the nodes of formula trees. An Expr is a handle
 * to a reference-counted node, or null for a Missing argument, and each other kind has its own
 * node struct, allocated by make and released by drop. Small nodes come from per-thread pools that
 * exchange free slots through one locked store. map and clone run on one rewriting engine, which
 * changes a node in place when it holds the only handle and copies a shared one first. The
 * traversals keep their own stacks, so a deep tree does not use up the call stack.
 */
#include "formula/ast.h"

#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/inline_stack.h"

namespace quarn_formula::ast {

std::string_view binop_text(BinOp op) {
  switch (op) {
    case BinOp::Add: return "+";
    case BinOp::Sub: return "-";
    case BinOp::Mul: return "*";
    case BinOp::Div: return "/";
    case BinOp::Pow: return "^";
    case BinOp::Concat: return "&";
    case BinOp::Eq: return "=";
    case BinOp::Ne: return "<>";
    case BinOp::Lt: return "<";
    case BinOp::Gt: return ">";
    case BinOp::Le: return "<=";
    case BinOp::Ge: return ">=";
    case BinOp::Range: return ":";
    case BinOp::Union: return ",";
    case BinOp::Isect: return " ";
  }
  return "";
}

// A mode without a case here gives the plain range colon.
std::string_view trim_text(TrimMode m) {
  switch (m) {
    case TrimMode::Leading: return ".:";
    case TrimMode::Trailing: return ":.";
    case TrimMode::All: return ".:.";
  }
  return ":";
}

std::string_view struct_item_text(StructItem item) {
  switch (item) {
    case StructItem::All: return "#All";
    case StructItem::Data: return "#Data";
    case StructItem::Headers: return "#Headers";
    case StructItem::Totals: return "#Totals";
    case StructItem::ThisRow: return "#This Row";
  }
  return "";
}

// Only the fields that the kind uses are compared, so two Cell references are equal whatever their
// `b` or `first` happens to hold.
bool RefKind::eq(const RefKind& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Cell: return a == o.a;
    case Kind::Area: return a == o.a && b == o.b;
    case Kind::Rows:
    case Kind::Cols: return first == o.first && last == o.last && first_abs == o.first_abs && last_abs == o.last_abs;
  }
  return false;
}

// Only the kind part is read: the result carries neither the "$" marks nor the sheet, which a
// caller must take from the reference itself.
RangeRef Reference::range() const {
  switch (kind.kind) {
    case RefKind::Kind::Cell: return RangeRef::cell(kind.a.cell());
    case RefKind::Kind::Area: return RangeRef::make(kind.a.cell(), kind.b.cell());
    case RefKind::Kind::Rows: return RangeRef::rows(kind.first, kind.last);
    case RefKind::Kind::Cols: return RangeRef::cols(kind.first, kind.last);
  }
  return {};
}

// A coordinate past the grid gives none; it is not pulled back to the edge. The test runs on the
// 64-bit values before they are narrowed, so row 2^32 + 5 is refused and does not turn into row 5.
std::optional<CellRef> clamp_anchor(uint64_t row, uint64_t col) {
  if (row > quarn_core::addr::kLastRow || col > quarn_core::addr::kLastCol) return std::nullopt;
  return CellRef{static_cast<uint32_t>(row), static_cast<uint32_t>(col)};
}

const std::string& SheetSel::empty() noexcept {
  static const std::string none;
  return none;
}

namespace detail {

// Lets the free functions below reach the private pointer of a handle. After `take` the handle is
// null and its destructor releases nothing, so the caller has to settle the count it held, as
// destroy does.
struct Access {
  static const Node* ptr(const Expr& e) noexcept { return e.p_; }
  static const Node* take(Expr& e) noexcept { return std::exchange(e.p_, nullptr); }
  static Expr wrap(const Node* p) noexcept { return Expr(p); }
};

namespace {

// Must agree with kids_of: destroy drops a node of any other kind at once, so a kind with children
// left out here would have them torn down by nested destructors.
bool has_kids(Expr::Kind k) {
  switch (k) {
    case Expr::Kind::Array:
    case Expr::Kind::Unary:
    case Expr::Kind::Binary:
    case Expr::Kind::Call:
    case Expr::Kind::Apply:
    case Expr::Kind::Paren: return true;
    default: return false;
  }
}

}  // namespace

// Each kind holds only what it needs; the one-byte fields (an operator, a
// flag, an error) sit in the padding behind the head.
struct NumberNode : Node {
  double value;
  explicit NumberNode(double v) : Node(Expr::Kind::Number), value(v) {}
};
struct TextNode : Node {
  // Kept as a Value so that text_value can hand it out by reference without building one.
  Value value;
  explicit TextNode(Value v) : Node(Expr::Kind::Text), value(std::move(v)) {}
};
struct BoolNode : Node {
  bool value;
  explicit BoolNode(bool v) : Node(Expr::Kind::Bool), value(v) {}
};
struct ErrorNode : Node {
  CellError value;
  explicit ErrorNode(CellError v) : Node(Expr::Kind::Error), value(v) {}
};
struct RefNode : Node {
  Reference ref;
  explicit RefNode(Reference r) : Node(Expr::Kind::Ref), ref(std::move(r)) {}
};
struct NameNode : Node {
  std::string name;
  explicit NameNode(std::string n) : Node(Expr::Kind::Name), name(std::move(n)) {}
};
struct StructNode : Node {
  StructRef sref;
  explicit StructNode(StructRef s) : Node(Expr::Kind::Struct), sref(std::move(s)) {}
};
// Rows may differ in length: rows of 2, 0 and 3 elements give five kids and row_ends {2, 2, 5}.
struct ArrayNode : Node {
  std::vector<Expr> kids;            // row by row
  std::vector<std::size_t> row_ends;  // end offset of each row in kids
  ArrayNode() : Node(Expr::Kind::Array) {}
};
struct UnaryNode : Node {
  UnOp op;
  // An array of one, so that kids_of can return it as a span just like the vectors of other kinds,
  // without a second allocation.
  Expr kids[1];
  UnaryNode(UnOp o, Expr e) : Node(Expr::Kind::Unary), op(o), kids{std::move(e)} {}
};
struct BinaryNode : Node {
  BinOp op;
  Expr kids[2];
  BinaryNode(BinOp o, Expr l, Expr r) : Node(Expr::Kind::Binary), op(o), kids{std::move(l), std::move(r)} {}
};
struct CallNode : Node {
  std::string name;
  std::vector<Expr> kids;
  CallNode(std::string n, std::vector<Expr> a) : Node(Expr::Kind::Call), name(std::move(n)), kids(std::move(a)) {}
};
struct ApplyNode : Node {
  std::vector<Expr> kids;  // the callee, then the arguments
  explicit ApplyNode(std::vector<Expr> k) : Node(Expr::Kind::Apply), kids(std::move(k)) {}
};
struct ParenNode : Node {
  Expr kids[1];
  explicit ParenNode(Expr e) : Node(Expr::Kind::Paren), kids{std::move(e)} {}
};

// The layouts the tree's memory use rests on (x86-64 and other LP64 ABIs).
static_assert(sizeof(void*) != 8 || sizeof(Node) == 8);
static_assert(sizeof(void*) != 8 || sizeof(BoolNode) == 8);
static_assert(sizeof(void*) != 8 || sizeof(NumberNode) == 16);
static_assert(sizeof(void*) != 8 || sizeof(UnaryNode) == 16);
static_assert(sizeof(void*) != 8 || sizeof(BinaryNode) == 24);
static_assert(sizeof(void*) != 8 || sizeof(RefNode) == 56);

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every node is its own block, so that a node
// used after its release is caught.
void* node_alloc(std::size_t size) { return ::operator new(size); }
void node_free(void* p, std::size_t size) noexcept { ::operator delete(p, size); }
#else
// Nodes up to 64 bytes are carved from slabs, one slot size per slab, with
// a free list per size: a node then costs exactly its size (the system
// allocator would add its own head and round up), the nodes of a column sit
// side by side, and freeing one is a push. Slots go back to their list, not
// to the system, and slabs live as long as the process, so a slot may be
// freed on another thread than the one it came from: it joins the freeing
// thread's list. A thread that ends leaves its free slots to the next
// thread that runs short. Larger nodes use the system allocator.
constexpr std::size_t kGrain = 8;
constexpr std::size_t kSlotMax = 64;
// Class c serves slots of (c + 1) * 8 bytes, from 8 up to 64. A 56-byte RefNode falls into class
// (56 - 1) / 8 = 6, whose slots are exactly 56 bytes.
constexpr std::size_t kClasses = kSlotMax / kGrain;
constexpr std::size_t kSlab = 64 * 1024;

// The link is written into the free slot itself, so the smallest slot must be able to hold a
// pointer.
struct FreeSlot {
  FreeSlot* next;
};

// Plain data, so reaching the thread's pool costs no construction check.
struct SlotPool {
  FreeSlot* free[kClasses] = {};
  std::byte* bump[kClasses] = {};  // the uncarved end of each class's newest slab
  std::byte* bump_end[kClasses] = {};
};
thread_local SlotPool t_pool;

// The free slots of threads that ended, and per class one uncarved slab end.
struct OrphanSlots {
  // Guards all the arrays below. It is taken only when a thread runs short and when one ends, so
  // the usual allocation and release take no lock.
  std::mutex lock;
  FreeSlot* free[kClasses] = {};
  std::byte* bump[kClasses] = {};
  std::byte* bump_end[kClasses] = {};
};
// Initialized at compile time, so nodes can already be built while other static objects are being
// constructed.
constinit OrphanSlots g_orphans;

// Made live by a thread's first slot of its own (taken or released); when
// the thread ends it hands the thread's free and uncarved slots to the orphans.
// An uncarved end goes over whole while the orphans hold none of its class:
// carving it would write to every page of it, which the end of the main
// thread (the process's exit) would otherwise pay for.
struct PoolReaper {
  // Nothing reads the value. Writing it is what makes the thread construct its t_reaper, and with
  // that registers the destructor to run at the thread's end.
  bool armed = false;
  ~PoolReaper() {
    SlotPool& pool = t_pool;
    std::lock_guard<std::mutex> hold(g_orphans.lock);
    for (std::size_t c = 0; c < kClasses; ++c) {
      const std::size_t slot = (c + 1) * kGrain;
      // Less than one slot left counts as holding none. The exchange empties the pool's end, so
      // the carving loop below then finds nothing to do.
      if (g_orphans.bump_end[c] - g_orphans.bump[c] < static_cast<std::ptrdiff_t>(slot)) {
        g_orphans.bump[c] = std::exchange(pool.bump[c], nullptr);
        g_orphans.bump_end[c] = std::exchange(pool.bump_end[c], nullptr);
      }
      // Bytes remain here only if the orphans already hold an end of this class. They have room
      // for just one, so this end is cut into free slots.
      for (; pool.bump_end[c] - pool.bump[c] >= static_cast<std::ptrdiff_t>(slot); pool.bump[c] += slot)
        pool.free[c] = ::new (pool.bump[c]) FreeSlot{pool.free[c]};
      while (FreeSlot* s = pool.free[c]) {
        pool.free[c] = s->next;
        s->next = g_orphans.free[c];
        g_orphans.free[c] = s;
      }
    }
  }
};
thread_local PoolReaper t_reaper;

// The slow path of node_alloc, entered with the class's free list empty and its slab end too short
// for a slot. It tries the orphans' free slots, then their uncarved end, and last a new slab.
[[gnu::noinline]] void* refill(std::size_t c) {
  SlotPool& pool = t_pool;
  t_reaper.armed = true;
  const std::size_t slot = (c + 1) * kGrain;
  {
    std::lock_guard<std::mutex> hold(g_orphans.lock);
    // The whole list is taken, not one slot: the first is returned and the rest become this
    // thread's list, so the next allocations need no lock. Overwriting pool.free[c] loses nothing,
    // as it is empty here.
    if (FreeSlot* s = g_orphans.free[c]) {
      g_orphans.free[c] = nullptr;
      pool.free[c] = s->next;
      return s;
    }
    if (g_orphans.bump_end[c] - g_orphans.bump[c] >= static_cast<std::ptrdiff_t>(slot)) {
      pool.bump[c] = std::exchange(g_orphans.bump[c], nullptr);
      pool.bump_end[c] = std::exchange(g_orphans.bump_end[c], nullptr);
    }
  }
  // True when the orphans had no usable end either. The lock is already released, so other threads
  // do not wait for the system allocator.
  if (pool.bump_end[c] - pool.bump[c] < static_cast<std::ptrdiff_t>(slot)) {
    pool.bump[c] = static_cast<std::byte*>(::operator new(kSlab));
    // The end is rounded down to whole slots: with 24-byte slots a slab holds 65536 / 24 = 2730 of
    // them, and carving stops at byte 65520.
    pool.bump_end[c] = pool.bump[c] + kSlab / slot * slot;
  }
  void* p = pool.bump[c];
  pool.bump[c] += slot;
  return p;
}

// `size` must be at least 1, or the class index would wrap. Sizes 17 to 24 share class 2 with its
// 24-byte slots. Released slots are used again before fresh slab memory is touched.
void* node_alloc(std::size_t size) {
  if (size > kSlotMax) return ::operator new(size);
  const std::size_t c = (size - 1) / kGrain;
  SlotPool& pool = t_pool;
  if (FreeSlot* s = pool.free[c]) {
    pool.free[c] = s->next;
    return s;
  }
  const std::size_t slot = (c + 1) * kGrain;
  if (pool.bump_end[c] - pool.bump[c] < static_cast<std::ptrdiff_t>(slot)) return refill(c);
  void* p = pool.bump[c];
  pool.bump[c] += slot;
  return p;
}

// `size` must be the one given to node_alloc: a slot carries no head, so the size alone tells
// which list it belongs to, or that the system allocator owns it.
void node_free(void* p, std::size_t size) noexcept {
  if (size > kSlotMax) return ::operator delete(p, size);
  const std::size_t c = (size - 1) / kGrain;
  SlotPool& pool = t_pool;
  // An empty list may mean that this thread has never allocated a node. Without arming the reaper
  // here, a thread that only releases nodes would end without handing its slots on.
  if (!pool.free[c]) [[unlikely]]
    t_reaper.armed = true;
  pool.free[c] = ::new (p) FreeSlot{pool.free[c]};
}
#endif

template <class N, class... A>
Expr make(A&&... a) {
  // Slot sizes are multiples of 8, so a slot is sure to be aligned to 8 bytes but not to more.
  static_assert(alignof(N) <= 8);
  void* mem = node_alloc(sizeof(N));
  // A constructor may throw, for instance while copying a vector of children; the slot then goes
  // back before the exception travels on.
  try {
    return Access::wrap(new (mem) N(std::forward<A>(a)...));
  } catch (...) {
    node_free(mem, sizeof(N));
    throw;
  }
}

// N must be the node's real type, because both the destructor that runs and the slot list that
// gets the memory follow from it.
template <class N>
void drop_as(Node* n) noexcept {
  static_cast<N*>(n)->~N();
  node_free(n, sizeof(N));
}

// Nodes have no virtual destructor, which would cost a pointer in each, so the kind selects the
// type to destroy. A new kind needs a case here, in shallow_eq and, if it has children, in
// has_kids, kids_of and shallow_copy.
void drop(Node* n) noexcept {
  switch (n->kind) {
    case Expr::Kind::Number: return drop_as<NumberNode>(n);
    case Expr::Kind::Text: return drop_as<TextNode>(n);
    case Expr::Kind::Bool: return drop_as<BoolNode>(n);
    case Expr::Kind::Error: return drop_as<ErrorNode>(n);
    case Expr::Kind::Array: return drop_as<ArrayNode>(n);
    case Expr::Kind::Ref: return drop_as<RefNode>(n);
    case Expr::Kind::Name: return drop_as<NameNode>(n);
    case Expr::Kind::Struct: return drop_as<StructNode>(n);
    case Expr::Kind::Unary: return drop_as<UnaryNode>(n);
    case Expr::Kind::Binary: return drop_as<BinaryNode>(n);
    case Expr::Kind::Call: return drop_as<CallNode>(n);
    case Expr::Kind::Apply: return drop_as<ApplyNode>(n);
    case Expr::Kind::Paren: return drop_as<ParenNode>(n);
    case Expr::Kind::Missing: return;  // never allocated
  }
}

// The typed accessors of Expr read their payload through this check, so asking a Missing argument
// or a node of another kind throws instead of reinterpreting its memory.
template <class N>
const N& as(const Node* p, Expr::Kind k) {
  if (!p || p->kind != k) [[unlikely]]
    throw std::logic_error("formula tree: payload read from a node of another kind");
  return static_cast<const N&>(*p);
}

// Leaves give an empty span. For an Apply node the callee is included as the first child.
std::span<Expr> kids_of(Node& n) noexcept {
  switch (n.kind) {
    case Expr::Kind::Array: return static_cast<ArrayNode&>(n).kids;
    case Expr::Kind::Unary: return static_cast<UnaryNode&>(n).kids;
    case Expr::Kind::Binary: return static_cast<BinaryNode&>(n).kids;
    case Expr::Kind::Call: return static_cast<CallNode&>(n).kids;
    case Expr::Kind::Apply: return static_cast<ApplyNode&>(n).kids;
    case Expr::Kind::Paren: return static_cast<ParenNode&>(n).kids;
    default: return {};
  }
}

// Nodes are created non-const and only handed out as const; a rewrite that
// holds the only handle may therefore write into one.
std::span<Expr> mut_kids(const Expr& e) noexcept { return kids_of(const_cast<Node&>(*Access::ptr(e))); }

// Must not be asked of a Missing handle, which has no node. The acquire pairs with the releasing
// decrement, as in destroy: whatever another thread did through a handle it gave up is finished
// before a rewrite writes into the node.
bool unique(const Expr& e) noexcept { return Access::ptr(e)->refs.load(std::memory_order_acquire) == 1; }

// Copies one node with its handles, not the subtrees: the old and the new node then share their
// children, which are therefore no longer unique.
Expr shallow_copy(const Expr& e) {
  const Node& n = *Access::ptr(e);
  switch (n.kind) {
    case Expr::Kind::Array: return make<ArrayNode>(static_cast<const ArrayNode&>(n));
    case Expr::Kind::Unary: return make<UnaryNode>(static_cast<const UnaryNode&>(n));
    case Expr::Kind::Binary: return make<BinaryNode>(static_cast<const BinaryNode&>(n));
    case Expr::Kind::Call: return make<CallNode>(static_cast<const CallNode&>(n));
    case Expr::Kind::Apply: return make<ApplyNode>(static_cast<const ApplyNode&>(n));
    case Expr::Kind::Paren: return make<ParenNode>(static_cast<const ParenNode&>(n));
    default: return e;  // leaves are never copied
  }
}

using quarn_core::InlineStack;

// The shared post-order engine of map and clone. Frames past the first few
// live on the heap, so the depth of a tree never reaches the call stack.
Expr rewrite(Expr root, FnRef<Expr(Expr)> f, bool fresh_inner) {
  // `next` is the child to open next, so while a child is being rewritten its place in the parent
  // is next - 1.
  struct Frame {
    Expr node;
    std::size_t next = 0;
  };
  InlineStack<Frame, 16> stack;
  auto open = [&](Expr h) {
    // For clone, each inner node is replaced by a copy before its children are visited. Leaves
    // stay shared.
    if (fresh_inner && has_kids(h.kind())) h = shallow_copy(h);
    stack.push_back(Frame{std::move(h), 0});
  };
  open(std::move(root));
  for (;;) {
    Frame& top = stack.back();
    // A Missing argument has no node to look into and goes straight to f.
    if (Access::ptr(top.node)) {
      std::span<Expr> kids = mut_kids(top.node);
      if (top.next < kids.size()) {
        std::size_t i = top.next++;
        // Moving the child out of a sole-owned parent keeps its count from rising, so it can be
        // changed in place too; its slot stays empty until the result is written back. Below a
        // shared parent the handle is copied, which makes the child shared as well. `top` is not
        // used after open, which pushes onto the stack it refers to.
        Expr child = unique(top.node) ? std::move(kids[i]) : kids[i];
        open(std::move(child));
        continue;
      }
    }
    // Taken off the stack first, so that f receives the only handle the engine has to this node.
    Expr done = std::move(top.node);
    stack.pop_back();
    Expr result = f(std::move(done));
    if (stack.empty()) return result;
    Frame& parent = stack.back();
    std::size_t i = parent.next - 1;
    // A shared parent is copied only once a child really changes. With A1+B1 held twice and only
    // B1 rewritten, A1 comes back as the same node and is skipped; B1 then causes a copy of the +
    // node, which still shares A1's leaf. If f changes nothing, the shared tree is returned as it
    // was.
    if (!unique(parent.node)) {
      if (result.same_node(parent.node.children()[i])) continue;
      parent.node = shallow_copy(parent.node);
    }
    mut_kids(parent.node)[i] = std::move(result);
  }
}

// Both nodes must be of the same kind, as b is cast by the kind of a. Only the node's own payload
// is compared; eq handles the children. A number node holding NaN equals no node, not even itself.
bool shallow_eq(const Node& a, const Node& b) {
  switch (a.kind) {
    case Expr::Kind::Number: return static_cast<const NumberNode&>(a).value == static_cast<const NumberNode&>(b).value;
    case Expr::Kind::Text:
      return static_cast<const TextNode&>(a).value.as_text() == static_cast<const TextNode&>(b).value.as_text();
    case Expr::Kind::Bool: return static_cast<const BoolNode&>(a).value == static_cast<const BoolNode&>(b).value;
    case Expr::Kind::Error: return static_cast<const ErrorNode&>(a).value == static_cast<const ErrorNode&>(b).value;
    case Expr::Kind::Array:
      // The row ends tell shapes apart: four elements in two rows of two give {2, 4}, in one row
      // {4}.
      return static_cast<const ArrayNode&>(a).row_ends == static_cast<const ArrayNode&>(b).row_ends;
    case Expr::Kind::Ref: return static_cast<const RefNode&>(a).ref == static_cast<const RefNode&>(b).ref;
    case Expr::Kind::Name: return static_cast<const NameNode&>(a).name == static_cast<const NameNode&>(b).name;
    case Expr::Kind::Struct: return static_cast<const StructNode&>(a).sref == static_cast<const StructNode&>(b).sref;
    case Expr::Kind::Unary: return static_cast<const UnaryNode&>(a).op == static_cast<const UnaryNode&>(b).op;
    case Expr::Kind::Binary: return static_cast<const BinaryNode&>(a).op == static_cast<const BinaryNode&>(b).op;
    case Expr::Kind::Call: return static_cast<const CallNode&>(a).name == static_cast<const CallNode&>(b).name;
    case Expr::Kind::Apply:
    case Expr::Kind::Missing:
    case Expr::Kind::Paren: return true;
  }
  return false;
}

}  // namespace

// Long chains would otherwise be torn down by one nested destructor call
// per level: the children whose last handle goes here are queued instead.
void destroy(const Node* root) noexcept {
  // The root is released without a look at its count, so the caller must already have given up its
  // last handle.
  InlineStack<Node*, 16> work;
  work.push_back(const_cast<Node*>(root));
  while (!work.empty()) {
    Node* n = work.back();
    work.pop_back();
    for (Expr& k : kids_of(*n)) {
      // Emptying the handle first means that the node's destructor, run by drop below, finds no
      // children to release a second time.
      const Node* c = Access::take(k);
      // A child that still has another handle stays alive and is not entered. Whoever brings the
      // count from 1 to 0 releases the node, so exactly one thread does.
      if (!c || c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      if (has_kids(c->kind))
        work.push_back(const_cast<Node*>(c));
      else
        drop(const_cast<Node*>(c));
    }
    drop(n);
  }
}

}  // namespace detail

using detail::Access;
using detail::make;
using detail::Node;

Expr Expr::number(double x) { return make<detail::NumberNode>(x); }
Expr Expr::text(std::string_view s) { return text(Value::text(s)); }
Expr Expr::text(Value v) {
  // Other values are replaced by empty text, so a Text node always holds text for text() to read.
  if (!v.is_text()) v = Value::text("");
  return make<detail::TextNode>(std::move(v));
}
Expr Expr::boolean(bool b) { return make<detail::BoolNode>(b); }
Expr Expr::error(CellError e) { return make<detail::ErrorNode>(e); }
Expr Expr::array(std::vector<std::vector<Expr>> rows) {
  Expr out = make<detail::ArrayNode>();
  // Writing through the cast is allowed because the node was created non-const and `out` is its
  // only handle so far.
  auto& n = const_cast<detail::ArrayNode&>(static_cast<const detail::ArrayNode&>(*out.p_));
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  n.kids.reserve(total);
  n.row_ends.reserve(rows.size());
  for (auto& r : rows) {
    for (Expr& e : r) n.kids.push_back(std::move(e));
    n.row_ends.push_back(n.kids.size());
  }
  return out;
}
Expr Expr::ref(Reference r) { return make<detail::RefNode>(std::move(r)); }
Expr Expr::name(std::string n) { return make<detail::NameNode>(std::move(n)); }
Expr Expr::structured(StructRef s) { return make<detail::StructNode>(std::move(s)); }
Expr Expr::unary(UnOp op, Expr operand) { return make<detail::UnaryNode>(op, std::move(operand)); }
Expr Expr::binary(BinOp op, Expr lhs, Expr rhs) { return make<detail::BinaryNode>(op, std::move(lhs), std::move(rhs)); }
Expr Expr::call(std::string name, std::vector<Expr> args) { return make<detail::CallNode>(std::move(name), std::move(args)); }
Expr Expr::apply(Expr callee, std::vector<Expr> args) {
  // The callee goes first in the same vector as the arguments, so traversals and rewrites reach it
  // like any other child; args() skips it.
  std::vector<Expr> kids;
  kids.reserve(args.size() + 1);
  kids.push_back(std::move(callee));
  for (Expr& a : args) kids.push_back(std::move(a));
  return make<detail::ApplyNode>(std::move(kids));
}
Expr Expr::paren(Expr inner) { return make<detail::ParenNode>(std::move(inner)); }

double Expr::number_value() const { return detail::as<detail::NumberNode>(p_, Kind::Number).value; }
std::string_view Expr::text() const { return detail::as<detail::TextNode>(p_, Kind::Text).value.as_text(); }
const Value& Expr::text_value() const { return detail::as<detail::TextNode>(p_, Kind::Text).value; }
bool Expr::bool_value() const { return detail::as<detail::BoolNode>(p_, Kind::Bool).value; }
CellError Expr::error_value() const { return detail::as<detail::ErrorNode>(p_, Kind::Error).value; }
std::size_t Expr::array_row_count() const { return detail::as<detail::ArrayNode>(p_, Kind::Array).row_ends.size(); }
std::span<const Expr> Expr::array_row(std::size_t r) const {
  const auto& n = detail::as<detail::ArrayNode>(p_, Kind::Array);
  // A row past the end gives an empty span, while a node that is no array throws. With row_ends
  // {2, 2, 5}, row 2 starts at 2 and has 5 - 2 = 3 elements.
  if (r >= n.row_ends.size()) return {};
  std::size_t begin = r == 0 ? 0 : n.row_ends[r - 1];
  return std::span<const Expr>(n.kids).subspan(begin, n.row_ends[r] - begin);
}
const Reference& Expr::ref() const { return detail::as<detail::RefNode>(p_, Kind::Ref).ref; }
std::string_view Expr::name() const { return detail::as<detail::NameNode>(p_, Kind::Name).name; }
const StructRef& Expr::struct_ref() const { return detail::as<detail::StructNode>(p_, Kind::Struct).sref; }
UnOp Expr::unop() const { return detail::as<detail::UnaryNode>(p_, Kind::Unary).op; }
BinOp Expr::binop() const { return detail::as<detail::BinaryNode>(p_, Kind::Binary).op; }
// Serves Paren as well as Unary nodes; other kinds, and Missing, end in the throwing check.
const Expr& Expr::operand() const {
  if (p_ && p_->kind == Kind::Paren) return static_cast<const detail::ParenNode&>(*p_).kids[0];
  return detail::as<detail::UnaryNode>(p_, Kind::Unary).kids[0];
}
const Expr& Expr::lhs() const { return detail::as<detail::BinaryNode>(p_, Kind::Binary).kids[0]; }
const Expr& Expr::rhs() const { return detail::as<detail::BinaryNode>(p_, Kind::Binary).kids[1]; }
std::string_view Expr::fn_name() const { return detail::as<detail::CallNode>(p_, Kind::Call).name; }
const Expr& Expr::callee() const { return detail::as<detail::ApplyNode>(p_, Kind::Apply).kids[0]; }
std::span<const Expr> Expr::args() const {
  // The vector of an Apply node holds at least the callee, so dropping the first element is valid
  // even without arguments.
  if (p_ && p_->kind == Kind::Apply) return std::span<const Expr>(static_cast<const detail::ApplyNode&>(*p_).kids).subspan(1);
  return detail::as<detail::CallNode>(p_, Kind::Call).kids;
}
std::span<const Expr> Expr::children() const noexcept {
  if (!p_) return {};
  return detail::kids_of(const_cast<Node&>(*p_));
}

// Consumes the tree, so nodes that no one else holds are rewritten in place. A caller that keeps
// another handle keeps its tree unchanged, at the price of copies along the changed paths.
Expr Expr::map(FnRef<Expr(Expr)> f) && { return detail::rewrite(std::move(*this), f, false); }

// The result has inner nodes of its own, which can be rewritten without copying, and shares the
// leaves with this tree.
Expr Expr::clone() const {
  auto same = [](Expr e) { return e; };
  return detail::rewrite(*this, same, true);
}

// Visits a node before its children, from left to right, Missing arguments included. The stack
// holds pointers into the nodes, so f must not change the tree during the walk.
void Expr::walk(FnRef<void(const Expr&)> f) const {
  f(*this);
  if (children().empty()) return;
  quarn_core::InlineStack<const Expr*, 32> stack;
  auto push_kids = [&](const Expr& e) {
    auto kids = e.children();
    // Pushed in reverse so that the first child is popped first: A1+B1*2 is visited as +, A1, *,
    // B1, 2.
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(&kids[i]);
  };
  push_kids(*this);
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    f(*e);
    push_kids(*e);
  }
}

// The pointers lead into the tree's nodes and are good only while those nodes live unchanged. They
// come in walk order, and a reference written twice is listed twice.
std::vector<const Reference*> Expr::references() const {
  std::vector<const Reference*> out;
  walk([&](const Expr& e) {
    if (e.kind() == Kind::Ref) out.push_back(&e.ref());
  });
  return out;
}

bool Expr::eq(const Expr& o) const {
  auto node_eq = [](const Expr& a, const Expr& b) {
    if (a.kind() != b.kind()) return false;
    if (!a.p_) return true;  // both Missing
    // The child counts must match before any children are paired, because push_kids indexes both
    // lists by the length of the first.
    return detail::shallow_eq(*a.p_, *b.p_) && a.children().size() == b.children().size();
  };
  if (!node_eq(*this, o)) return false;
  if (children().empty()) return true;
  std::vector<std::pair<const Expr*, const Expr*>> stack;
  auto push_kids = [&](const Expr& a, const Expr& b) {
    auto ka = a.children();
    auto kb = b.children();
    for (std::size_t i = ka.size(); i-- > 0;) stack.emplace_back(&ka[i], &kb[i]);
  };
  push_kids(*this, o);
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (!node_eq(*a, *b)) return false;
    push_kids(*a, *b);
  }
  return true;
}

std::vector<Expr> Expr::to_vec(std::span<const Expr> list) {
  std::vector<Expr> out;
  out.reserve(list.size());
  // Cloned rather than copied as handles, so that the new list shares no inner nodes with the old
  // one.
  for (const Expr& e : list) out.push_back(e.clone());
  return out;
}

}  // namespace quarn_formula::ast
