#include "formula/printer.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/numtext.h"

namespace quarn_formula::printer {

namespace addr = quarn_core::addr;
namespace numtext = quarn_core::numtext;
using K = Expr::Kind;

namespace {

// Reads back a number text with an optional leading minus.
std::optional<double> read_back(std::string_view t) {
  bool neg = !t.empty() && t.front() == '-';
  if (neg) t.remove_prefix(1);
  auto v = numtext::parse_decimal(t);
  if (!v) return std::nullopt;
  return neg ? -*v : *v;
}

void push_doubled(std::string& out, std::string_view s, char q) {
  for (char c : s) {
    out += c;
    if (c == q) out += q;
  }
}

void push_name(std::string& out, std::string_view name) {
  std::size_t depth = 0;
  std::size_t bang = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '\'' && depth > 0) {
      ++i;
    } else if (c == '!' && depth == 0) {
      bang = i;
    }
  }
  if (bang == std::string_view::npos) {
    out += name;
    return;
  }
  out += addr::quote_sheet(name.substr(0, bang));
  out += name.substr(bang);
}

std::string_view trim_digits(TrimMode m) {
  switch (m) {
    case TrimMode::Leading: return ",1,1)";
    case TrimMode::Trailing: return ",2,2)";
    case TrimMode::All: return ",3,3)";
  }
  return ")";
}

void push_ref(std::string& out, const Reference& r, std::string_view sep, const Notation& n) {
  if (n.kind == Notation::Kind::A1)
    push_range_a1(out, r, sep);
  else
    range_r1c1(out, r, sep, n.anchor);
}

}  // namespace

void push_number(std::string& out, double x) {
  std::string t = numtext::number_to_text(x);
  auto back = read_back(t);
  if (back && std::isfinite(*back)) {
    out += t;
    return;
  }
  // Fifteen digits rounded past the largest finite number: write the
  // shortest scientific text that reads back exactly.
  std::string best = numtext::sci_text(x, 17);
  for (int digits = 1; digits <= 17; ++digits) {
    std::string s = numtext::sci_text(x, digits);
    auto v = read_back(s);
    if (v && *v == x) {
      best = std::move(s);
      break;
    }
  }
  std::size_t e = best.find('E');
  if (e != std::string::npos && e + 1 < best.size() && best[e + 1] != '-' && best[e + 1] != '+') best.insert(e + 1, "+");
  out += best;
}

void sheet_prefix(std::string& out, const SheetSel& sheet) {
  switch (sheet.kind) {
    case SheetSel::Kind::Local: return;
    case SheetSel::Kind::One:
      out += addr::quote_sheet(sheet.first);
      out += '!';
      return;
    case SheetSel::Kind::Span:
      if (addr::sheet_needs_quotes(sheet.first) || addr::sheet_needs_quotes(sheet.last)) {
        out += '\'';
        push_doubled(out, sheet.first, '\'');
        out += ':';
        push_doubled(out, sheet.last, '\'');
        out += "'!";
      } else {
        out += sheet.first;
        out += ':';
        out += sheet.last;
        out += '!';
      }
      return;
  }
}

void push_anchor_a1(std::string& out, const RefAnchor& a) {
  if (a.col_abs) out += '$';
  out += addr::col_to_letters(a.col);
  if (a.row_abs) out += '$';
  out += fmt::format("{}", uint64_t{a.row} + 1);
}

void push_range_a1(std::string& out, const Reference& r, std::string_view sep) {
  sheet_prefix(out, r.sheet);
  const RefKind& k = r.kind;
  switch (k.kind) {
    case RefKind::Kind::Cell: push_anchor_a1(out, k.a); return;
    case RefKind::Kind::Area:
      push_anchor_a1(out, k.a);
      out += sep;
      push_anchor_a1(out, k.b);
      return;
    case RefKind::Kind::Rows:
      if (k.first_abs) out += '$';
      out += fmt::format("{}", uint64_t{k.first} + 1);
      out += sep;
      if (k.last_abs) out += '$';
      out += fmt::format("{}", uint64_t{k.last} + 1);
      return;
    case RefKind::Kind::Cols:
      if (k.first_abs) out += '$';
      out += addr::col_to_letters(k.first);
      out += sep;
      if (k.last_abs) out += '$';
      out += addr::col_to_letters(k.last);
      return;
  }
}

void r1c1_part(std::string& out, char letter, uint32_t index, bool abs, uint32_t anchor_index) {
  out += letter;
  if (abs) {
    out += fmt::format("{}", uint64_t{index} + 1);
  } else if (index != anchor_index) {
    out += fmt::format("[{}]", int64_t{index} - int64_t{anchor_index});
  }
}

void anchor_r1c1(std::string& out, const RefAnchor& a, CellRef anchor) {
  r1c1_part(out, 'R', a.row, a.row_abs, anchor.row);
  r1c1_part(out, 'C', a.col, a.col_abs, anchor.col);
}

void range_r1c1(std::string& out, const Reference& r, std::string_view sep, CellRef anchor) {
  sheet_prefix(out, r.sheet);
  const RefKind& k = r.kind;
  switch (k.kind) {
    case RefKind::Kind::Cell: anchor_r1c1(out, k.a, anchor); return;
    case RefKind::Kind::Area:
      anchor_r1c1(out, k.a, anchor);
      out += sep;
      anchor_r1c1(out, k.b, anchor);
      return;
    case RefKind::Kind::Rows:
    case RefKind::Kind::Cols: {
      char letter = k.is_rows() ? 'R' : 'C';
      uint32_t a = k.is_rows() ? anchor.row : anchor.col;
      std::string p, q;
      r1c1_part(p, letter, k.first, k.first_abs, a);
      r1c1_part(q, letter, k.last, k.last_abs, a);
      out += p;
      if (p != q || sep != ":") {
        out += sep;
        out += q;
      }
      return;
    }
  }
}

void write_expr(std::string& out, const Expr& root, Notation notation) {
  // Work items: a node to write, or literal text (which always points into
  // static storage or into the tree, both alive for the whole call).
  struct Item {
    const Expr* node;
    std::string_view lit;
  };
  std::vector<Item> stack;
  stack.push_back({&root, {}});
  auto lit = [&](std::string_view s) { stack.push_back({nullptr, s}); };
  auto node = [&](const Expr& e) { stack.push_back({&e, {}}); };
  // Pushes "(" a,b,c ")" so that it comes off the stack in order.
  auto list = [&](std::span<const Expr> items) {
    lit(")");
    for (std::size_t i = items.size(); i-- > 0;) {
      node(items[i]);
      if (i > 0) lit(",");
    }
    lit("(");
  };
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (!it.node) {
      out += it.lit;
      continue;
    }
    const Expr& e = *it.node;
    switch (e.kind()) {
      case K::Number: push_number(out, e.number_value()); break;
      case K::Text:
        out += '"';
        push_doubled(out, e.text(), '"');
        out += '"';
        break;
      case K::Bool: out += e.bool_value() ? "TRUE" : "FALSE"; break;
      case K::Error: out += quarn_core::value::error_text(e.error_value()); break;
      case K::Array: {
        lit("}");
        for (std::size_t r = e.array_row_count(); r-- > 0;) {
          auto row = e.array_row(r);
          for (std::size_t c = row.size(); c-- > 0;) {
            node(row[c]);
            if (c > 0) lit(",");
          }
          if (r > 0) lit(";");
        }
        lit("{");
        break;
      }
      case K::Ref: push_ref(out, e.ref(), ":", notation); break;
      case K::Name: push_name(out, e.name()); break;
      case K::Struct: write_struct_ref(out, e.struct_ref(), true); break;
      case K::Unary: {
        const Expr& x = e.operand();
        UnOp op = e.unop();
        switch (op.kind) {
          case UnOpKind::Neg:
            node(x);
            lit("-");
            break;
          case UnOpKind::Plus:
            node(x);
            lit("+");
            break;
          case UnOpKind::At:
            node(x);
            lit("@");
            break;
          case UnOpKind::Percent:
            lit("%");
            node(x);
            break;
          case UnOpKind::Spill:
            if (!x.is(K::Error)) lit("#");
            node(x);
            break;
          case UnOpKind::Trim: {
            std::string_view sep = ast::trim_text(op.mode);
            if (x.is(K::Error)) {
              node(x);
            } else if (x.is(K::Ref) && !x.ref().kind.is_cell()) {
              push_ref(out, x.ref(), sep, notation);
            } else if (x.is(K::Binary) && x.binop() == BinOp::Range) {
              node(x.rhs());
              lit(sep);
              node(x.lhs());
            } else {
              lit(trim_digits(op.mode));
              node(x);
              lit("TRIMRANGE(");
            }
            break;
          }
        }
        break;
      }
      case K::Binary:
        node(e.rhs());
        lit(ast::binop_text(e.binop()));
        node(e.lhs());
        break;
      case K::Call:
        list(e.args());
        lit(e.fn_name());
        break;
      case K::Apply:
        list(e.args());
        node(e.callee());
        break;
      case K::Missing: break;
      case K::Paren:
        lit(")");
        node(e.operand());
        lit("(");
        break;
    }
  }
}

std::string print(const Expr& e) {
  std::string out;
  write_expr(out, e, Notation::a1());
  return out;
}

}  // namespace quarn_formula::printer
