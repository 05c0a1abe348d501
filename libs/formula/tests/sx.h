/*
 * Renders an expression tree as one short string, so that a parser test can check a whole tree
 * with one text comparison. The function switches on the node kind and calls itself for operands
 * and arguments; nothing is kept between calls.
 */
#pragma once
// Compact tree rendering for tests: Add(1,Mul(2,3)), Ref(A1), Name(x).

#include <string>

#include "formula/ast.h"
#include "formula/printer.h"
#include "core/numtext.h"

namespace formula_test {

inline std::string sx(const quarn_formula::Expr& e) {
  using namespace quarn_formula;
  using K = Expr::Kind;
  // Joins the renderings with commas and gives an empty string for an empty list, so a call
  // without arguments ends in ().
  auto kids = [&](std::span<const Expr> list) {
    std::string s;
    for (std::size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + sx(list[i]);
    return s;
  };
  switch (e.kind()) {
    case K::Number: return quarn_core::numtext::number_to_text(e.number_value());
    case K::Text: return "\"" + std::string(e.text()) + "\"";
    case K::Bool: return e.bool_value() ? "TRUE" : "FALSE";
    case K::Error: return std::string(quarn_core::value::error_text(e.error_value()));
    case K::Array: {
      std::string s = "{";
      // Rows are parted by semicolons and cells by commas, so two rows of two read {1,2;3,4}.
      for (std::size_t r = 0; r < e.array_row_count(); ++r) s += (r ? ";" : "") + kids(e.array_row(r));
      return s + "}";
    }
    case K::Ref: {
      std::string s;
      printer::push_range_a1(s, e.ref(), ":");
      return "Ref(" + s + ")";
    }
    case K::Name: return "Name(" + std::string(e.name()) + ")";
    case K::Struct: return "Struct(" + printer::struct_ref_file(e.struct_ref()) + ")";
    case K::Unary: {
      // Indexed by the enumerator's number: the order must follow UnOpKind, and the modes and the
      // binary names below likewise follow their enums.
      static const char* names[] = {"Trim", "Neg", "Plus", "Percent", "At", "Spill"};
      static const char* modes[] = {"Leading", "Trailing", "All"};
      std::string n = names[static_cast<int>(e.unop().kind)];
      // Only Trim carries its mode into the name, as in TrimLeading.
      if (e.unop().kind == UnOpKind::Trim) n += modes[static_cast<int>(e.unop().mode)];
      return n + "(" + sx(e.operand()) + ")";
    }
    case K::Binary: {
      static const char* names[] = {"Add", "Sub", "Mul", "Div", "Pow", "Concat", "Eq", "Ne",
                                    "Lt",  "Gt",  "Le",  "Ge",  "Range", "Union", "Isect"};
      return std::string(names[static_cast<int>(e.binop())]) + "(" + sx(e.lhs()) + "," + sx(e.rhs()) + ")";
    }
    case K::Call: return "Call:" + std::string(e.fn_name()) + "(" + kids(e.args()) + ")";
    case K::Apply: return "Apply[" + sx(e.callee()) + "](" + kids(e.args()) + ")";
    case K::Missing: return "_";
    case K::Paren: return "P(" + sx(e.operand()) + ")";
  }
  return "?";
}

}  // namespace formula_test
