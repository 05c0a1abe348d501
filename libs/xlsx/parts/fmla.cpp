#include "xlsx/parts/fmla.h"

#include <algorithm>
#include <array>

#include "core/unicode.h"
#include "formula/file_names.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "formula/structured.h"

namespace quarn_xlsx::fmla {

namespace {

namespace uc = quarn_core::unicode;
using Kind = Expr::Kind;
using quarn_formula::ast::UnOpKind;

constexpr std::string_view kParamPrefix = "_xlpm.";
constexpr std::string_view kEtaPrefix = "_xleta.";

std::string_view drop_eq(std::string_view text) {
  if (text.starts_with('=')) text.remove_prefix(1);
  return text;
}

std::optional<Expr> parse(std::string_view text) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  if (!e) return std::nullopt;
  return std::move(*e);
}

bool in_scope(const Scope& scope, std::string_view name) {
  return std::any_of(scope.begin(), scope.end(),
                     [&](const std::string& s) { return uc::eq_ignore_ascii_case(s, name); });
}

bool is_binder(std::string_view fn) { return fn == "LET" || fn == "LAMBDA"; }

bool starts_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && uc::eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

// Whether files take `name` for a worksheet function: one the older format
// numbers, one newer stored by plain name, or one stored with a prefix.
bool file_function(std::string_view name) {
  const std::string up = uc::ascii_upper(name);
  return quarn_formula::file_names::file_function_name(up).has_value() || quarn_formula::file_names::plain_newer(up) ||
         quarn_formula::file_names::numbered(up);
}

// A bare name that stands for a function passed as a value (BYROW(A1:B2,SUM)):
// no parameter (those carry "_xlpm." by now), no sheet's name, no defined name.
bool function_value(std::string_view name, IsName is_name) {
  return name.find('!') == std::string_view::npos && !starts_ignoring_case(name, kParamPrefix) &&
         !starts_ignoring_case(name, kEtaPrefix) && file_function(name) && !is_name(name);
}

// A call under its file name. The printer writes a Call whose "_xlfn."
// reading would strip with a second prefix (so that reading it back strips
// only one); a name applied to the arguments prints exactly as given.
Expr file_call(std::string name, std::vector<Expr> args) {
  return Expr::apply(Expr::name(std::move(name)), std::move(args));
}

std::string prefixed(std::string_view name) { return std::string(kParamPrefix) + std::string(name); }

std::vector<Expr> prefix_all(std::span<const Expr> list, const Scope& scope) {
  std::vector<Expr> out;
  out.reserve(list.size());
  for (const Expr& a : list) out.push_back(prefix_params(a, scope));
  return out;
}

Expr prefix_binder(const Expr& call, const Scope& scope) {
  const std::string_view fn = call.fn_name();
  const bool let = fn == "LET";
  const auto args = call.args();
  const std::size_t body = args.empty() ? 0 : args.size() - 1;
  Scope inner = scope;
  std::optional<std::string> pending;
  std::vector<Expr> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Expr& a = args[i];
    if (i < body && a.is(Kind::Name) && (!let || i % 2 == 0)) {
      out.push_back(Expr::name(prefixed(a.name())));
      if (let) pending = std::string(a.name());
      else inner.emplace_back(a.name());
      continue;
    }
    out.push_back(prefix_params(a, inner));
    if (pending) {
      inner.push_back(std::move(*pending));
      pending.reset();
    }
  }
  return Expr::call(std::string(fn), std::move(out));
}

}  // namespace

Expr prefix_params(const Expr& expr, const Scope& scope) {
  switch (expr.kind()) {
    case Kind::Name:
      return in_scope(scope, expr.name()) ? Expr::name(prefixed(expr.name())) : expr;
    case Kind::Call: {
      if (is_binder(expr.fn_name())) return prefix_binder(expr, scope);
      // A bound name called is a call of that parameter (LAMBDA(f,f(2))),
      // unless a function has the name: the evaluator calls the function.
      const bool param = in_scope(scope, expr.fn_name()) && !file_function(expr.fn_name());
      std::string name = param ? prefixed(expr.fn_name()) : std::string(expr.fn_name());
      return Expr::call(std::move(name), prefix_all(expr.args(), scope));
    }
    case Kind::Unary: return Expr::unary(expr.unop(), prefix_params(expr.operand(), scope));
    case Kind::Paren: return Expr::paren(prefix_params(expr.operand(), scope));
    case Kind::Apply: return Expr::apply(prefix_params(expr.callee(), scope), prefix_all(expr.args(), scope));
    case Kind::Binary: {
      // Operator chains nest to the left and can be thousands long: walk
      // the left spine in a loop, recursing only into right operands.
      std::vector<const Expr*> spine;
      const Expr* at = &expr;
      while (at->is(Kind::Binary)) {
        spine.push_back(at);
        at = &at->lhs();
      }
      Expr acc = prefix_params(*at, scope);
      for (auto it = spine.rbegin(); it != spine.rend(); ++it)
        acc = Expr::binary((*it)->binop(), std::move(acc), prefix_params((*it)->rhs(), scope));
      return acc;
    }
    default: return expr;
  }
}

std::string strip_param_prefix(std::string_view name) {
  if (name.size() >= kParamPrefix.size() && uc::eq_ignore_ascii_case(name.substr(0, kParamPrefix.size()), kParamPrefix))
    return std::string(name.substr(kParamPrefix.size()));
  return std::string(name);
}

Expr strip_param_prefixes(Expr node) {
  if (node.is(Kind::Name)) {
    std::string n = strip_param_prefix(node.name());
    return n.size() == node.name().size() ? node : Expr::name(std::move(n));
  }
  if (node.is(Kind::Call)) {
    std::string n = strip_param_prefix(node.fn_name());
    if (n.size() == node.fn_name().size()) return node;
    return Expr::call(std::move(n), Expr::to_vec(node.args()));
  }
  return node;
}

// A called function's name in files, when it is spelled otherwise there: a
// newer function's, or the spill operator's call form, which the parser
// keeps as a call where its argument is not a cell.
namespace {
std::optional<std::string> file_name_of(std::string_view fn) {
  if (uc::eq_ignore_ascii_case(fn, "ANCHORARRAY")) return "_xlfn.ANCHORARRAY";
  return quarn_formula::file_names::file_function_name(fn);
}
}  // namespace

bool needs_file_spelling(const Expr& node, IsName is_name) {
  switch (node.kind()) {
    case Kind::Call: return is_binder(node.fn_name()) || file_name_of(node.fn_name()).has_value();
    case Kind::Unary: {
      const UnOpKind k = node.unop().kind;
      return k == UnOpKind::At || k == UnOpKind::Spill || k == UnOpKind::Trim;
    }
    case Kind::Struct: return true;
    case Kind::Name: return function_value(node.name(), is_name);
    default: return false;
  }
}

Expr expr_to_file(Expr node, std::string_view table, IsName is_name) {
  switch (node.kind()) {
    case Kind::Struct: {
      if (!node.struct_ref().table.empty() || table.empty())
        return Expr::name(quarn_formula::structured::write_struct_ref(node.struct_ref(), false));
      quarn_formula::StructRef named = node.struct_ref();
      named.table = std::string(table);
      return Expr::name(quarn_formula::structured::write_struct_ref(named, false));
    }
    case Kind::Unary: {
      const auto op = node.unop();
      const Expr& x = node.operand();
      switch (op.kind) {
        case UnOpKind::At: return file_call("_xlfn.SINGLE", {x});
        case UnOpKind::Spill:
          if (x.is(Kind::Error)) return x;
          return file_call("_xlfn.ANCHORARRAY", {x});
        case UnOpKind::Trim: {
          const double m = op.mode == quarn_formula::TrimMode::Leading ? 1 : op.mode == quarn_formula::TrimMode::Trailing ? 2 : 3;
          return file_call("_xlfn.TRIMRANGE", {x, Expr::number(m), Expr::number(m)});
        }
        default: return node;
      }
    }
    case Kind::Call:
      if (auto file = file_name_of(node.fn_name())) return file_call(std::move(*file), Expr::to_vec(node.args()));
      return node;
    case Kind::Name:
      // The printer writes a name in this lower-case spelling as it is.
      if (function_value(node.name(), is_name)) return Expr::name(std::string(kEtaPrefix) + uc::ascii_upper(node.name()));
      return node;
    default: return node;
  }
}

namespace {

std::string to_file_expr(const Expr& e, std::string_view table, IsName is_name) {
  Expr prefixed_tree = prefix_params(e, {});
  return quarn_formula::printer::print(
      std::move(prefixed_tree).map([&](Expr n) { return expr_to_file(std::move(n), table, is_name); }));
}

bool any_needs_file_spelling(const Expr& e, IsName is_name) {
  return any_node(e, [&](const Expr& n) { return needs_file_spelling(n, is_name); });
}

// The holding table's name where the tree refers to a table without naming
// it; empty otherwise.
std::string_view holding_table(const Expr& e, TableName table) {
  if (!any_node(e, [](const Expr& n) { return n.is(Kind::Struct) && n.struct_ref().table.empty(); })) return {};
  return table();
}

}  // namespace

FromFile from_file_parsed(std::string_view text) {
  const std::string_view rest = drop_eq(text);
  // The length limit is on the text shown, without the file's prefixes.
  auto e = quarn_formula::parser::parse_file_spelling(rest);
  if (!e) return {std::string(rest), std::nullopt};
  // Stripping a prefix shows in the printed text, so a text printed as
  // written stripped nothing and its tree is the parse of `rest` itself.
  Expr stripped = std::move(*e).map([](Expr n) { return strip_param_prefixes(std::move(n)); });
  FromFile out{quarn_formula::printer::print(stripped), std::nullopt};
  if (out.text.size() > quarn_formula::parser::kMaxFormulaChars &&
      uc::length(out.text) > quarn_formula::parser::kMaxFormulaChars)
    return {std::string(rest), std::nullopt};
  if (out.text == rest) out.tree = std::move(stripped);
  return out;
}

std::string from_file(std::string_view text) { return from_file_parsed(text).text; }

bool any_node(const Expr& root, quarn_formula::ast::FnRef<bool(const Expr&)> pred) {
  std::array<const Expr*, 64> stack;
  std::size_t n = 0;
  stack[n++] = &root;
  while (n > 0) {
    const Expr& e = *stack[--n];
    if (pred(e)) return true;
    const auto kids = e.children();
    if (kids.size() > stack.size() - n) {
      bool found = false;
      root.walk([&](const Expr& k) { found = found || pred(k); });
      return found;
    }
    for (const Expr& k : kids) stack[n++] = &k;
  }
  return false;
}

std::string_view to_file(const quarn_model::cell::Formula& formula, CellRef at, std::string& scratch,
                         TableName table, IsName is_name) {
  scratch.clear();
  if (const auto t = formula.tree_at(at); t.expr) {
    // Moving references changes no node's kind or name: a tree held moved
    // is built only when it needs another spelling.
    if (!any_needs_file_spelling(*t.expr, is_name)) return formula.text_view(at, scratch);
    std::optional<Expr> moved;
    if (t.moved()) moved = formula.expr_arc(at);
    const Expr& e = moved ? *moved : *t.expr;
    scratch = to_file_expr(e, holding_table(e, table), is_name);
    return scratch;
  }
  // Text without a tree: what the parse prints (the text itself when it
  // does not parse).
  const auto e = formula.expr_arc(at);
  if (!e) return formula.text_view(at, scratch);
  if (any_needs_file_spelling(*e, is_name)) scratch = to_file_expr(*e, holding_table(*e, table), is_name);
  else quarn_formula::printer::write_expr(scratch, *e, quarn_formula::printer::Notation::a1());
  return scratch;
}

std::string_view to_file(const quarn_model::cell::Formula& formula, CellRef at, std::string& scratch) {
  return to_file(formula, at, scratch, [] { return std::string_view(); });
}

std::string to_file(const quarn_model::cell::Formula& formula, CellRef at) {
  std::string scratch;
  return std::string(to_file(formula, at, scratch));
}

std::string text_to_file(std::string_view text, std::string_view table, IsName is_name) {
  const std::string_view rest = drop_eq(text);
  auto e = parse(rest);
  if (!e) return std::string(rest);
  return to_file_expr(*e, table, is_name);
}

bool same_in_file(std::string_view a, std::string_view b, std::string_view table) {
  if (a == b) return true;
  return !table.empty() && text_to_file(a, table) == text_to_file(b, table);
}

std::optional<Expr> dummy_function_inner(const Expr& expr, IsKnown is_known) {
  if (!expr.is(Kind::Call) || !uc::eq_ignore_ascii_case(expr.fn_name(), "IFERROR") || expr.args().size() != 2)
    return std::nullopt;
  const Expr& wrapper = expr.args()[0];
  if (!wrapper.is(Kind::Call) || !uc::eq_ignore_ascii_case(wrapper.fn_name(), "__xludf.DUMMYFUNCTION") ||
      wrapper.args().size() != 1)
    return std::nullopt;
  const Expr& inner_text = wrapper.args()[0];
  if (!inner_text.is(Kind::Text) || uc::length(inner_text.text()) > quarn_formula::parser::kMaxFormulaChars)
    return std::nullopt;
  auto inner = parse(inner_text.text());
  if (!inner) return std::nullopt;
  bool known = true;
  inner->walk([&](const Expr& n) {
    if (known && n.is(Kind::Call) && !is_known(n.fn_name())) known = false;
  });
  if (!known) return std::nullopt;
  return inner;
}

Expr unwrap_dummy_functions(Expr node, IsKnown is_known, bool& replaced) {
  auto inner = dummy_function_inner(node, is_known);
  if (!inner) return node;
  replaced = true;
  switch (inner->kind()) {
    case Kind::Unary:
    case Kind::Binary:
    case Kind::Apply:
    case Kind::Missing: return Expr::paren(std::move(*inner));
    default: return std::move(*inner);
  }
}

std::optional<std::string> unwrap_google_sheets(std::string_view text, IsKnown is_known) {
  if (uc::ascii_upper(text).find("DUMMYFUNCTION") == std::string::npos) return std::nullopt;
  auto e = parse(drop_eq(text));
  if (!e) return std::nullopt;
  if (auto whole = dummy_function_inner(*e, is_known))
    return quarn_formula::printer::print(std::move(*whole).map([](Expr n) { return strip_param_prefixes(std::move(n)); }));
  bool replaced = false;
  Expr mapped = std::move(*e).map([&](Expr n) { return unwrap_dummy_functions(std::move(n), is_known, replaced); });
  if (!replaced) return std::nullopt;
  auto again = parse(quarn_formula::printer::print(mapped));
  if (!again) return std::nullopt;
  return quarn_formula::printer::print(std::move(*again).map([](Expr n) { return strip_param_prefixes(std::move(n)); }));
}

}  // namespace quarn_xlsx::fmla
