#include "formula/implicit.h"

#include <utility>
#include <vector>

namespace quarn_formula::implicit {

namespace {

using ast::BinOp;
using ast::kAt;
using ast::Reference;
using ast::StructItem;
using ast::StructRef;
using ast::UnOpKind;
using Kind = Expr::Kind;

// Deeper trees fail the evaluator's own depth limit anyway: left as they are.
constexpr std::size_t kMaxDepth = 512;

bool many_cells(const Reference& r) {
  if (r.sheet.is_span() || r.kind.is_rows() || r.kind.is_cols()) return true;
  return r.kind.is_area() && r.kind.a.cell() != r.kind.b.cell();
}

bool many_cells(const StructRef& s) {
  const bool one_col = s.first_col && (!s.last_col || *s.last_col == *s.first_col);
  return !(s.has_item(StructItem::ThisRow) && one_col);
}

// Two references on one sheet whose overlap is known to hold one cell or none.
bool isect_at_most_one(const Expr& l, const Expr& r) {
  if (!l.is(Kind::Ref) || !r.is(Kind::Ref) || l.ref().sheet.is_span() || !(l.ref().sheet == r.ref().sheet))
    return false;
  const auto both = quarn_core::RangeRef::intersection(l.ref().range(), r.ref().range());
  return !both || both->cell_count() <= 1;
}

bool is_value_op(BinOp op) { return static_cast<int>(op) <= static_cast<int>(BinOp::Ge); }

// A rewritten node and whether its value may hold several cells or values.
struct Out {
  Expr e;
  bool many = false;
};

class Rewrite {
 public:
  explicit Rewrite(const Signatures& sig) : sig_(sig) {}

  Out node(const Expr& e, Param at, std::size_t depth) {
    if (at == Param::Arrays || depth >= kMaxDepth) return {e, false};
    switch (e.kind()) {
      case Kind::Number:
      case Kind::Text:
      case Kind::Bool:
      case Kind::Error:
      case Kind::Missing: return {e, false};
      case Kind::Array: {
        const std::size_t rows = e.array_row_count();
        return {e, rows >= 2 || (rows == 1 && e.array_row(0).size() >= 2)};
      }
      case Kind::Ref: return reference(e, many_cells(e.ref()), at);
      case Kind::Name: return reference(e, sig_.name_gives_many(e.name()), at);
      case Kind::Struct: return reference(e, many_cells(e.struct_ref()), at);
      case Kind::Paren: {
        Out in = node(e.operand(), at, depth + 1);
        if (in.e.same_node(e.operand())) return {e, in.many};
        return {Expr::paren(std::move(in.e)), in.many};
      }
      case Kind::Unary: return unary(e, at, depth);
      case Kind::Binary: return binary(e, at, depth);
      case Kind::Call: return call(e, at, depth);
      case Kind::Apply: return reference(e, true, at);
    }
    return {e, false};
  }

 private:
  // A node that may stand for several cells: intersected in a one-value place.
  static Out reference(const Expr& e, bool many, Param at) {
    if (many && at == Param::One) return {Expr::unary(kAt, e), false};
    return {e, many};
  }

  Out unary(const Expr& e, Param at, std::size_t depth) {
    switch (e.unop().kind) {
      case UnOpKind::At: return {e, false};
      case UnOpKind::Spill:
      case UnOpKind::Trim: return reference(e, true, at);
      case UnOpKind::Neg:
      case UnOpKind::Plus:
      case UnOpKind::Percent: break;
    }
    Out in = node(e.operand(), Param::One, depth + 1);
    if (in.e.same_node(e.operand())) return {e, in.many};
    return {Expr::unary(e.unop(), std::move(in.e)), in.many};
  }

  Out binary(const Expr& e, Param at, std::size_t depth) {
    if (!is_value_op(e.binop())) {
      // Range, union and intersection join references whole; an
      // intersection holds one cell at most when either side does.
      Out l = node(e.lhs(), Param::Whole, depth + 1);
      Out r = node(e.rhs(), Param::Whole, depth + 1);
      const bool many = e.binop() != BinOp::Isect || (l.many && r.many && !isect_at_most_one(l.e, r.e));
      Expr joined = l.e.same_node(e.lhs()) && r.e.same_node(e.rhs())
                        ? e
                        : Expr::binary(e.binop(), std::move(l.e), std::move(r.e));
      return reference(joined, many, at);
    }
    // A left-nested chain (a sum of many terms) is walked without recursion.
    std::vector<const Expr*> chain;
    const Expr* head = &e;
    while (head->is(Kind::Binary) && is_value_op(head->binop())) {
      chain.push_back(head);
      head = &head->lhs();
    }
    Out acc = node(*head, Param::One, depth + 1);
    bool changed = !acc.e.same_node(*head);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Expr& step = **it;
      Out r = node(step.rhs(), Param::One, depth + 1);
      changed = changed || !r.e.same_node(step.rhs());
      acc.many = acc.many || r.many;
      acc.e = changed ? Expr::binary(step.binop(), std::move(acc.e), std::move(r.e)) : step;
    }
    return acc;
  }

  Out call(const Expr& e, Param at, std::size_t depth) {
    const std::string_view fn = e.fn_name();
    const auto args = e.args();
    std::vector<Expr> out;
    bool changed = false;
    bool lifted = false;  // an array in a one-value place, lifted element by element
    bool shaped = false;  // a multi-cell reference shaping the result
    for (std::size_t i = 0; i < args.size(); ++i) {
      Param p = sig_.param(fn, i, args.size());
      if (p == Param::Through) p = at;
      Out a = node(args[i], p == Param::Shape ? Param::Whole : p, depth + 1);
      if (a.many && p == Param::One) lifted = true;
      if (a.many && p == Param::Shape) shaped = true;
      if (!a.e.same_node(args[i]) && !changed) {
        changed = true;
        out.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (changed) out.push_back(std::move(a.e));
    }
    Expr call = changed ? Expr::call(std::string(fn), std::move(out)) : e;
    // A function that gives its first value only where no array is asked for.
    if (shaped) return {Expr::unary(kAt, std::move(call)), false};
    if (sig_.gives_many(call)) return reference(call, true, at);
    return {std::move(call), lifted};
  }

  const Signatures& sig_;
};

// Whether some node below may stand for several cells or values: the only
// nodes the rewrite answers "many" for, besides what they hold.
bool has_many(const Expr& e, const Signatures& sig, std::size_t depth) {
  if (depth >= kMaxDepth) return true;
  switch (e.kind()) {
    case Kind::Number:
    case Kind::Text:
    case Kind::Bool:
    case Kind::Error:
    case Kind::Missing: return false;
    case Kind::Ref: return many_cells(e.ref());
    case Kind::Struct: return many_cells(e.struct_ref());
    // A name is resolved only by the rewrite itself.
    case Kind::Name:
    case Kind::Apply:
    case Kind::Array: return true;
    case Kind::Unary:
      if (e.unop().kind == UnOpKind::Spill || e.unop().kind == UnOpKind::Trim) return true;
      break;
    case Kind::Binary:
      if (!is_value_op(e.binop())) return true;
      break;
    case Kind::Call:
      if (sig.gives_many(e)) return true;
      break;
    case Kind::Paren: break;
  }
  // A left-nested chain (a sum of many terms) is walked without recursion.
  const Expr* at = &e;
  while (at->is(Kind::Binary) && is_value_op(at->binop())) {
    if (has_many(at->rhs(), sig, depth + 1)) return true;
    at = &at->lhs();
  }
  if (at != &e) return has_many(*at, sig, depth + 1);
  for (const Expr& kid : e.children())
    if (has_many(kid, sig, depth + 1)) return true;
  return false;
}

}  // namespace

bool may_intersect(const Expr& e, const Signatures& sig) { return has_many(e, sig, 0); }

bool stands_for_many(const Reference& r) { return many_cells(r); }

Expr legacy_form(const Expr& e, const Signatures& sig) {
  Rewrite rw(sig);
  Out top = rw.node(e, Param::One, 0);
  if (top.many) return Expr::unary(kAt, std::move(top.e));
  return std::move(top.e);
}

}  // namespace quarn_formula::implicit
