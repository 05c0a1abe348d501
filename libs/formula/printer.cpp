#include "formula/printer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "core/numtext.h"
#include "core/unicode.h"
#include "formula/adjust.h"
#include "formula/lexer.h"
#include "formula/names.h"
#include "formula/parser.h"

namespace quarn_formula::printer {

namespace addr = quarn_core::addr;
namespace numtext = quarn_core::numtext;
namespace adjust = quarn_formula::adjust;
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

void push_sheet_name(std::string& out, std::string_view sheet, bool force_quotes) {
  if (force_quotes && !addr::sheet_needs_quotes(sheet)) {
    out += '\'';
    out += sheet;  // needs no quotes, so holds no "'" to double
    out += '\'';
  } else {
    out += addr::quote_sheet(sheet);
  }
}

bool all_word_chars(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!lexer::is_word_char(quarn_core::unicode::decode(s, i))) return false;
  }
  return !s.empty();
}

bool is_bool_word(std::string_view s) {
  return quarn_core::unicode::eq_ignore_ascii_case(s, "TRUE") || quarn_core::unicode::eq_ignore_ascii_case(s, "FALSE");
}

void push_name(std::string& out, std::string_view name, bool force_quotes) {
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
    // A sheet name holding an unclosed "[" hides the "!" from the scan; a
    // name read from a sheet prefix still ends in "!" and a plain word.
    std::size_t last = addr::sheet_bang(name);
    if (last != std::string_view::npos && all_word_chars(name.substr(last + 1))) bang = last;
  }
  if (bang != std::string_view::npos) {
    push_sheet_name(out, name.substr(0, bang), force_quotes);
    out += name.substr(bang);
    return;
  }
  // A name that would read back as nothing, a cell, a logical value, a
  // number or another name ("_xleta.A1" is read as the name A1, and reading
  // "_xleta._xleta.x" gives "_XLETA.X") keeps the prefix that made it a name,
  // so the text keeps its meaning on the next read. A name holding the file
  // spelling of a function passed as a value ("_xleta.SUM", which files
  // write in lower case) is written as it is.
  if (name.empty() || quarn_core::addr::CellRef::parse(name) || is_bool_word(name) ||
      quarn_core::unicode::is_ascii_digit(name.front()) ||
      (name.size() >= 2 && name[0] == '.' && quarn_core::unicode::is_ascii_digit(name[1])) || name.starts_with("_XLETA."))
    out += "_xleta.";
  out += name;
}

std::string_view trim_digits(TrimMode m) {
  switch (m) {
    case TrimMode::Leading: return ",1,1)";
    case TrimMode::Trailing: return ",2,2)";
    case TrimMode::All: return ",3,3)";
  }
  return ")";
}

// The node whose text starts (ends) the text of e.
const Expr& leftmost(const Expr* e) {
  for (;;) {
    if (e->is(K::Binary)) {
      e = &e->lhs();
    } else if (e->is(K::Apply)) {
      e = &e->callee();
    } else if (e->is(K::Unary)) {
      UnOp op = e->unop();
      const Expr& x = e->operand();
      if (op.kind == UnOpKind::Percent || op.kind == UnOpKind::Spill ||
          (op.kind == UnOpKind::Trim && x.is(K::Binary) && x.binop() == BinOp::Range))
        e = &x;
      else
        return op.kind == UnOpKind::Trim && x.is(K::Ref) ? x : *e;
    } else {
      return *e;
    }
  }
}

const Expr& rightmost(const Expr* e) {
  for (;;) {
    if (e->is(K::Binary)) {
      e = &e->rhs();
    } else if (e->is(K::Unary) && (e->unop().kind == UnOpKind::Neg || e->unop().kind == UnOpKind::Plus ||
                                   e->unop().kind == UnOpKind::At)) {
      e = &e->operand();
    } else {
      return *e;
    }
  }
}

bool starts_with_sheet(const Expr& e) {
  const Expr& l = leftmost(&e);
  if (l.is(K::Ref)) return !l.ref().sheet.is_local();
  return l.is(K::Name) && l.name().find('!') != std::string_view::npos;
}

// After a range separator an unquoted "Other!" would be read as the end of
// a sheet span begun by the word before it ("A1:Other!B2" is the span
// A1:Other); quoting the prefix keeps the two operands apart. Jan!A1:Jan!B2
// reads right as it is and keeps its spelling.
bool quote_right(const Expr& left, const Expr& right, bool colon) {
  if (!starts_with_sheet(right)) return false;
  if (colon) {
    const Expr& l = rightmost(&left);
    const Expr& r = leftmost(&right);
    if (l.is(K::Ref) && l.ref().kind.is_cell() && l.ref().sheet.is_one() && r.is(K::Ref) && r.ref().sheet.is_one() &&
        same_name(l.ref().sheet.first(), r.ref().sheet.first()))
      return false;
  }
  return true;
}

// Whether the text of e ends in a word that would swallow a following
// trim separator ("Rate.:A1" reads the name "Rate.").
bool ends_in_word(const Expr& e) {
  const Expr& r = rightmost(&e);
  switch (r.kind()) {
    case K::Ref: return r.ref().kind.is_rows();  // cells and columns end in a range end, which reads apart
    case K::Name:
    case K::Bool:
    case K::Number:
    case K::Missing: return true;
    case K::Unary: return r.unop().kind == UnOpKind::Trim && r.operand().is(K::Ref) && r.operand().ref().kind.is_rows();
    default: return false;
  }
}

bool ascii_alnum_start(std::string_view s) { return !s.empty() && quarn_core::unicode::is_ascii_alnum(s.front()); }

// Whether the text of e starts with "$" or an ASCII letter or digit, as
// ":." and ".:." need to be read as trim separators.
bool starts_alnum(const Expr& e) {
  const Expr& l = leftmost(&e);
  switch (l.kind()) {
    case K::Ref: {
      const SheetSel& sh = l.ref().sheet;
      if (sh.is_local()) return true;
      if (addr::sheet_needs_quotes(sh.first()) || (sh.is_span() && addr::sheet_needs_quotes(sh.last()))) return false;
      return ascii_alnum_start(sh.first());
    }
    case K::Name: {
      std::string_view n = l.name();
      if (auto bang = addr::sheet_bang(n); bang != std::string_view::npos && addr::sheet_needs_quotes(n.substr(0, bang)))
        return false;
      return ascii_alnum_start(n) && !quarn_core::unicode::is_ascii_digit(n.front());
    }
    case K::Number:
    case K::Bool: return true;
    case K::Call: return ascii_alnum_start(l.fn_name()) && !quarn_core::unicode::is_ascii_digit(l.fn_name().front());
    case K::Struct: return ascii_alnum_start(l.struct_ref().table);
    case K::Unary: return l.unop().kind == UnOpKind::Trim;  // TRIMRANGE(
    default: return false;
  }
}

void push_ref(std::string& out, const Reference& r, std::string_view sep, const Notation& n, bool force_quotes) {
  sheet_prefix(out, r.sheet, force_quotes);
  Reference local{SheetSel::local(), r.kind};
  if (n.kind == Notation::Kind::A1) {
    if (n.rows != 0 || n.cols != 0) local = adjust::shift_ref_wrapping(local, n.rows, n.cols);
    push_range_a1(out, local, sep);
  }
  else
    range_r1c1(out, local, sep, n.anchor);
}

}  // namespace

void push_number(std::string& out, double x) {
  std::string t = numtext::number_to_text(x);
  auto back = read_back(t);
  // Not-a-number, the infinities and -0 all write "0".
  if ((back && *back == x) || !std::isfinite(x) || x == 0) {
    out += t;
    return;
  }
  // A constant whose fifteen digits read back as another number (typed with
  // more digits, or rounded past the largest finite number) takes the
  // shortest digits that read back exactly, so the text computes what the
  // cell shows: positional where the General text is, else scientific.
  if (t.find('E') == std::string::npos && back && std::isfinite(*back)) {
    out += numtext::plain_shortest(x);
    return;
  }
  std::string e = numtext::exp_shortest(x);
  for (char& c : e)
    if (c == 'e') c = 'E';
  out += e;
}

void sheet_prefix(std::string& out, const SheetSel& sheet) { sheet_prefix(out, sheet, false); }

void sheet_prefix(std::string& out, const SheetSel& sheet, bool force_quotes) {
  switch (sheet.kind()) {
    case SheetSel::Kind::Local: return;
    case SheetSel::Kind::One:
      push_sheet_name(out, sheet.first(), force_quotes);
      out += '!';
      return;
    case SheetSel::Kind::Span:
      if (force_quotes || addr::sheet_needs_quotes(sheet.first()) || addr::sheet_needs_quotes(sheet.last())) {
        out += '\'';
        push_doubled(out, sheet.first(), '\'');
        out += ':';
        push_doubled(out, sheet.last(), '\'');
        out += "'!";
      } else {
        out += sheet.first();
        out += ':';
        out += sheet.last();
        out += '!';
      }
      return;
  }
}

void push_anchor_a1(std::string& out, const RefAnchor& a) {
  if (a.col_abs) out += '$';
  out += addr::col_to_letters(a.col);
  if (a.row_abs) out += '$';
  fmt::format_to(std::back_inserter(out), "{}", uint64_t{a.row} + 1);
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
      fmt::format_to(std::back_inserter(out), "{}", uint64_t{k.first} + 1);
      out += sep;
      if (k.last_abs) out += '$';
      fmt::format_to(std::back_inserter(out), "{}", uint64_t{k.last} + 1);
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
    fmt::format_to(std::back_inserter(out), "{}", uint64_t{index} + 1);
  } else if (index != anchor_index) {
    fmt::format_to(std::back_inserter(out), "[{}]", int64_t{index} - int64_t{anchor_index});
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
  // Flags ask for another spelling of the node at the very start or end of
  // an item's text where the plain one would read back differently:
  //  - kQuote: quote the sheet prefix; after a range colon an unquoted
  //    "Name!" would read as the end of a sheet span ("A1:Other!B2");
  //  - kAtFn, kSpillFn: "@x" after and "x#" before an intersection blank
  //    would not leave the blank standing, their function forms do;
  //  - kAtFnRight: "@A1" before a range colon would take the colon in
  //    ("@A1:B2" is @ of the area), the function form does not.
  enum : uint8_t { kQuote = 1, kAtFn = 2, kSpillFn = 4, kAtFnRight = 8 };
  constexpr uint8_t kLeftEdge = kQuote | kAtFn;
  constexpr uint8_t kRightEdge = kSpillFn | kAtFnRight;
  struct Item {
    const Expr* node;
    std::string_view lit;
    uint8_t flags;
  };
  std::vector<Item> stack;
  stack.reserve(32);
  stack.push_back({&root, {}, 0});
  auto lit = [&](std::string_view s) { stack.push_back({nullptr, s, 0}); };
  auto node = [&](const Expr& e, uint8_t flags = 0) { stack.push_back({&e, {}, flags}); };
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
      case K::Ref: push_ref(out, e.ref(), ":", notation, (it.flags & kQuote) != 0); break;
      case K::Name: push_name(out, e.name(), (it.flags & kQuote) != 0); break;
      case K::Struct: write_struct_ref(out, e.struct_ref(), true); break;
      case K::Unary: {
        const Expr& x = e.operand();
        UnOp op = e.unop();
        const uint8_t right = it.flags & kRightEdge;
        switch (op.kind) {
          case UnOpKind::Neg:
            node(x, right);
            lit("-");
            break;
          case UnOpKind::Plus:
            node(x, right);
            lit("+");
            break;
          case UnOpKind::At:
            // "@" takes only a single operand; the function form keeps an
            // operator operand (from SINGLE(A1+B1) in files) together.
            if ((it.flags & (kAtFn | kAtFnRight)) || x.is(K::Binary) ||
                (x.is(K::Unary) && x.unop().kind == UnOpKind::Percent)) {
              lit(")");
              node(x);
              lit("_xlfn.SINGLE(");
            } else {
              node(x, right);
              lit("@");
            }
            break;
          case UnOpKind::Percent:
            lit("%");
            node(x, it.flags & kLeftEdge);
            break;
          case UnOpKind::Spill:
            if ((it.flags & kSpillFn) && !x.is(K::Error)) {
              lit(")");
              node(x);
              lit("_xlfn.ANCHORARRAY(");
              break;
            }
            if (!x.is(K::Error)) lit("#");
            node(x, it.flags & kLeftEdge);
            break;
          case UnOpKind::Trim: {
            std::string_view sep = ast::trim_text(op.mode);
            if (x.is(K::Error)) {
              node(x);
            } else if (x.is(K::Ref) && !x.ref().kind.is_cell()) {
              push_ref(out, x.ref(), sep, notation, (it.flags & kQuote) != 0);
            } else if (x.is(K::Binary) && x.binop() == BinOp::Range && !ends_in_word(x.lhs()) &&
                       starts_alnum(x.rhs())) {
              // Only where the separator reads back as written; elsewhere
              // the function form below says the same.
              node(x.rhs(), it.flags & kRightEdge);
              lit(sep);
              node(x.lhs(), (it.flags & kLeftEdge) | kAtFnRight);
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
      case K::Binary: {
        const BinOp op = e.binop();
        uint8_t rf = it.flags & kRightEdge;
        uint8_t lf = it.flags & kLeftEdge;
        if (op == BinOp::Range) {
          lf |= kAtFnRight;
          if (quote_right(e.lhs(), e.rhs(), true)) rf |= kQuote;
        }
        if (op == BinOp::Isect) {
          rf |= kAtFn;
          lf |= kSpillFn;
        }
        node(e.rhs(), rf);
        lit(ast::binop_text(op));
        node(e.lhs(), lf);
        break;
      }
      case K::Call: {
        list(e.args());
        std::string_view fn = e.fn_name();
        lit(fn);
        // Names the lexer would not read back as the same function name (a
        // leading digit or point, nothing at all, or a prefix that reading
        // strips) get a prefix that reading strips instead.
        std::string up = quarn_core::unicode::ascii_upper(fn.substr(0, std::min<std::size_t>(fn.size(), 6)));
        if (up == "_XLWS.")
          lit("_xlws.");
        else if (fn.empty() || fn.front() == '.' || quarn_core::unicode::is_ascii_digit(fn.front()) ||
                 (up == "_XLFN." && !quarn_core::unicode::eq_ignore_ascii_case(parser::normalize_function_name(fn), fn)))
          lit("_xlfn.");
        break;
      }
      case K::Apply:
        list(e.args());
        node(e.callee(), it.flags & kLeftEdge);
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
