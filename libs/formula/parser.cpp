/*
 * Turns formula text into an Expr tree by precedence climbing over the lexer's tokens. The entry
 * points meet in parse_typed, which drops a leading "=", checks the length, tokenizes, removes
 * spaces that do not mean intersection and runs a Parser made for that one text. There expr reads
 * an operand through prefix and leaf, then folds operators onto it while they bind tightly enough,
 * recursing for right operands, parentheses and arguments. These methods share the token position
 * and the depth counter, and a failure is handed straight up as a ParseError.
 */
#include "formula/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "formula/file_names.h"
#include "formula/names.h"

namespace quarn_formula::parser {

namespace uni = quarn_core::unicode;
using lexer::Tok;
using lexer::Token;
using TK = Tok::Kind;
using quarn_core::CellError;

namespace {

// A name read after a file's "_xlfn." prefix of `n` characters: without it
// where it names a function or operator files spell that way, or where the
// prefix only made the rest readable as a name (nothing, a leading digit or
// point: the printer writes such names so); else with the prefix in its
// file spelling, so that a call this system does not know is written back
// as the file had it.
std::string after_file_prefix(std::string_view up, std::size_t n) {
  const std::string_view rest = up.substr(n);
  // The empty test has to come first because front() needs a character. "_XLFN.3D" leaves "3D"
  // here, which starts with a digit and so comes back without the prefix.
  if (rest.empty() || rest.front() == '.' || uni::is_ascii_digit(rest.front()) || file_names::drops_prefix(rest))
    return std::string(rest);
  return (n == 6 ? std::string("_xlfn.") : std::string("_xlfn._xlws.")) + std::string(rest);
}

}  // namespace

std::string normalize_function_name(std::string_view name) {
  std::string up = uni::ascii_upper(name);
  std::string_view v = up;
  // The longer prefix is tried first: it also starts with "_XLFN.", and the next line would leave
  // "_XLWS." at the front of the name.
  if (v.size() > 11 && v.starts_with("_XLFN._XLWS.")) return after_file_prefix(v, 12);
  if (v.size() >= 6 && v.starts_with("_XLFN.")) return after_file_prefix(v, 6);
  if (v.size() >= 6 && v.starts_with("_XLWS.")) return std::string(v.substr(6));
  if (v.size() >= 7 && v.starts_with("_XLUDF.")) return "_xludf." + std::string(v.substr(7));
  return up;
}

// Token offsets count bytes, while the reported position counts characters from 1 and includes
// what was typed in front. For ")" in "=1+)" the text is "1+)", the start is 2 and typed_before is
// 1, which gives character 4.
std::string describe(const Token& token, std::string_view text, std::size_t typed_before) {
  if (token.tok.kind == TK::Eof || token.start >= text.size()) return "end of formula";
  // At least one byte is quoted even for an empty span, and never more than the text holds.
  const std::size_t end = std::min(std::max(token.end, token.start + 1), text.size());
  return fmt::format("\"{}\" at character {}", text.substr(token.start, end - token.start),
                     typed_before + uni::length(text.substr(0, token.start)) + 1);
}

namespace {

using Result = std::expected<Expr, ParseError>;

// A1 notation must use up the whole word, so a name that merely begins like a cell does not count.
// `out` is written only on success.
bool whole_cell(std::string_view w, quarn_core::addr::A1Prefix* out = nullptr) {
  auto p = quarn_core::addr::parse_a1_prefix(w);
  if (!p || !p->rest.empty()) return false;
  if (out) *out = *p;
  return true;
}

RefAnchor anchor_of(const quarn_core::addr::A1Prefix& p) { return RefAnchor{p.row, p.col, p.row_abs, p.col_abs}; }

struct LineEnd {
  uint32_t index;
  bool abs;
};

// Any number of "$", then one to three letters naming a column on the grid.
std::optional<LineEnd> column_name(std::string_view t) {
  bool abs = !t.empty() && t.front() == '$';
  while (!t.empty() && t.front() == '$') t.remove_prefix(1);
  // The limit of three letters also keeps n far below the range of uint32_t.
  if (t.empty() || t.size() > 3) return std::nullopt;
  uint32_t n = 0;
  for (char c : t) {
    if (!uni::is_ascii_alpha(c)) return std::nullopt;
    // Letters count from 1, so this is base 26 without a zero: "AB" gives 1 * 26 + 2 = 28, and the
    // index returned is 27.
    n = n * 26 + static_cast<uint32_t>(uni::ascii_upper(c) - 'A' + 1);
  }
  if (n > quarn_core::addr::kMaxCols) return std::nullopt;
  return LineEnd{n - 1, abs};
}

// Any number of "$", then a row number 1 to 1048576.
std::optional<LineEnd> word_is_row(std::string_view t) {
  bool abs = !t.empty() && t.front() == '$';
  while (!t.empty() && t.front() == '$') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : t) {
    if (!uni::is_ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps n small enough that the next step cannot wrap, however long
    // the word is.
    if (n > UINT32_MAX) return std::nullopt;
  }
  if (n < 1 || n > quarn_core::addr::kMaxRows) return std::nullopt;
  return LineEnd{static_cast<uint32_t>(n - 1), abs};
}

// Gives the operator a token stands for between two operands, or none, which ends the loop in
// expr. A comma is a union only in union_mode; elsewhere it must stay unread so that args can take
// it as a separator.
std::optional<BinOp> binop_of(const Tok& t, bool union_mode) {
  switch (t.kind) {
    case TK::Comma:
      if (union_mode) return BinOp::Union;
      return std::nullopt;
    case TK::Colon: return BinOp::Range;
    // parse_typed has already removed the other spaces, so one that is still here means
    // intersection.
    case TK::Space: return BinOp::Isect;
    case TK::Op: break;
    default: return std::nullopt;
  }
  const std::string& s = t.text;
  if (s == "+") return BinOp::Add;
  if (s == "-") return BinOp::Sub;
  if (s == "*") return BinOp::Mul;
  if (s == "/") return BinOp::Div;
  if (s == "^") return BinOp::Pow;
  if (s == "&") return BinOp::Concat;
  if (s == "=") return BinOp::Eq;
  if (s == "<>") return BinOp::Ne;
  if (s == "<") return BinOp::Lt;
  if (s == ">") return BinOp::Gt;
  if (s == "<=") return BinOp::Le;
  if (s == ">=") return BinOp::Ge;
  return std::nullopt;
}

// A larger number binds tighter. The values share one scale with the levels written out in expr
// and prefix: 60 for a sign, 70 for "%", 90 for a trim range and 95 for "@". A sign at 60 lies
// above Pow at 50, so "-2^2" reads as (-2)^2.
unsigned precedence(BinOp op) {
  switch (op) {
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge: return 10;
    case BinOp::Concat: return 20;
    case BinOp::Add:
    case BinOp::Sub: return 30;
    case BinOp::Mul:
    case BinOp::Div: return 40;
    case BinOp::Pow: return 50;
    case BinOp::Union: return 80;
    case BinOp::Isect: return 85;
    case BinOp::Range: return 90;
  }
  return 0;
}

// Two single cells joined by ":" are one area when the right one has no sheet.
Expr combine(BinOp op, Expr left, Expr right) {
  if (op == BinOp::Range && left.is(Expr::Kind::Ref) && right.is(Expr::Kind::Ref) && left.ref().kind.is_cell() &&
      right.ref().kind.is_cell() && right.ref().sheet.is_local()) {
    // The left cell's sheet holds for the whole area, which is why a right cell with a sheet of
    // its own stays in a binary Range instead.
    Reference r{left.ref().sheet, RefKind::area(left.ref().kind.a, right.ref().kind.a)};
    return Expr::ref(std::move(r));
  }
  return Expr::binary(op, std::move(left), std::move(right));
}

bool is_op(const Tok& t, std::string_view s) { return t.kind == TK::Op && t.text == s; }

class Parser {
 public:
  // `text` is what the tokens were read from; `typed_before` counts the
  // characters the user typed in front of it (the "=").
  Parser(std::vector<Token> toks, std::string_view text, std::size_t typed_before, bool locale)
      : toks_(std::move(toks)), text_(text), typed_before_(typed_before), locale_(locale) {}

  // Reads one expression and requires the tokens to end there, so "1 2" fails at the "2". For a
  // defined name a comma outside parentheses is a union, as in "A1,B1".
  Result top(bool defined_name) {
    Result r = expr(0, defined_name);
    if (!r) return r;
    if (cur().kind != TK::Eof) return fail_found("unexpected ", cur());
    return r;
  }

 private:
  const Tok& cur() const { return at(pos_); }
  // Reading past the end yields eof_, so callers can look ahead without a bounds check. The token
  // list does not change while parsing, so a reference from here stays valid after advance().
  const Tok& at(std::size_t i) const { return i < toks_.size() ? toks_[i].tok : eof_; }
  void advance() {
    if (pos_ < toks_.size()) ++pos_;
  }
  std::size_t offset() const { return pos_ < toks_.size() ? toks_[pos_].start : 0; }
  std::unexpected<ParseError> fail(std::string msg) const { return std::unexpected(ParseError{std::move(msg), offset()}); }

  // Reads an operand and every following operator that binds at least as tightly as `min`. In
  // "1+2*3" the "+" reads its right side with min 31; "*" at 40 passes that, so 2*3 is built first
  // and then added to 1. In "2*3+1" the right side of "*" has min 41, so "+" at 30 is left to the
  // outer loop.
  Result expr(unsigned min, bool union_mode) {
    // depth_ is lowered again only on success. That is enough because a failure is passed up and
    // ends this Parser's work.
    if (++depth_ > kMaxDepth || stack_used() > kStackBudget) return fail_nested();
    Result acc = prefix(union_mode);
    if (!acc) return acc;
    Result right;
    std::size_t postfix = 0;
    for (;;) {
      const Tok& t = cur();
      if (is_op(t, "%")) {
        if (min > 70) break;
        // Each "%" or call adds a tree level without recursing here, so these are counted against
        // the nesting limit as well.
        if (depth_ + ++postfix > kMaxDepth) return fail_nested();
        advance();
        wrap(*acc, ast::kPercent);
        continue;
      }
      if (t.kind == TK::LParen) {
        Expr::Kind k = acc->kind();
        // Only these kinds can be called. After another operand, as in "5(2)", the loop stops and
        // the parenthesis is reported by whoever reads the next token. No `min` is tested, so a
        // call binds tighter than any operator.
        if (k != Expr::Kind::Name && k != Expr::Kind::Call && k != Expr::Kind::Apply && k != Expr::Kind::Paren) break;
        if (depth_ + ++postfix > kMaxDepth) return fail_nested();
        advance();
        acc = apply_to(std::move(*acc));
        if (!acc) return acc;
        continue;
      }
      if (t.kind == TK::Trim) {
        if (min > 90) break;
        TrimMode mode = t.trim;
        advance();
        // One above the level of a range, so that a chain of ranges groups from the left.
        right = expr(91, union_mode);
        if (!right) return right;
        join_trim(*acc, mode, std::move(*right));
        continue;
      }
      std::optional<BinOp> op = binop_of(t, union_mode);
      if (!op) break;
      unsigned prec = precedence(*op);
      if (prec < min) break;
      advance();
      // Asking for one level more makes operators of equal rank group from the left: in "8-3-2"
      // the right side of the first "-" stops at the second, giving (8-3)-2.
      right = expr(prec + 1, union_mode);
      if (!right) return right;
      join(*acc, *op, std::move(*right));
    }
    --depth_;
    return acc;
  }

  // Tree building kept out of expr's frame, which every nesting level pays.
  [[gnu::noinline]] static void wrap(Expr& e, UnOp op) { e = Expr::unary(op, std::move(e)); }
  [[gnu::noinline]] static void join(Expr& left, BinOp op, Expr right) {
    left = combine(op, std::move(left), std::move(right));
  }
  [[gnu::noinline]] static void join_trim(Expr& left, TrimMode mode, Expr right) {
    left = Expr::unary(UnOp::trim(mode), combine(BinOp::Range, std::move(left), std::move(right)));
  }

  // The opening parenthesis must already be consumed; args reads through the closing one.
  [[gnu::noinline]] Result apply_to(Expr callee) {
    auto a = args();
    QUARN_TRY(a);
    return Expr::apply(std::move(callee), std::move(*a));
  }

  // The recursive path (expr, prefix, call, args, paren, unary) keeps small
  // frames; everything that builds messages or reads leaves lives in
  // functions of its own, off that path.
  [[gnu::noinline]] Result prefix(bool union_mode) {
    const Tok& t = cur();
    advance();
    switch (t.kind) {
      case TK::Func: return call(t);
      case TK::Op:
        if (t.text == "+") return unary(ast::kPlus, 60, union_mode);
        if (t.text == "-") return unary(ast::kNeg, 60, union_mode);
        // 95 lies above every binary operator and "%", so "@" takes just the operand after it, and
        // "@A1%" is the percentage of @A1.
        if (t.text == "@") return unary(ast::kAt, 95, union_mode);
        return fail_found("unexpected ", t);
      case TK::LParen: return paren();
      default: return leaf(t);
    }
  }

  [[gnu::noinline]] Result unary(UnOp op, unsigned min, bool union_mode) {
    Result inner = expr(min, union_mode);
    if (!inner) return inner;
    return Expr::unary(op, std::move(*inner));
  }

  [[gnu::noinline]] Result paren() {
    // Parentheses start again at the lowest level and allow unions, so "SUM((A1,B1))" has one
    // argument where "SUM(A1,B1)" has two. The Paren node is kept in the tree, and expr accepts it
    // as something to call.
    Result inner = expr(0, true);
    if (!inner) return inner;
    if (cur().kind != TK::RParen) return fail_found("expected `)`, found ", cur());
    advance();
    return Expr::paren(std::move(*inner));
  }

  // Goes straight to the arguments without looking for "(", so a Func token has to stand for the
  // name and its opening parenthesis together.
  [[gnu::noinline]] Result call(const Tok& t) {
    auto a = args();
    QUARN_TRY(a);
    return finish_call(t.text, std::move(*a));
  }

  // Builds the call, but turns functions that spell an operator into that operator's node:
  // SINGLE(A1) becomes "@" on A1. This needs exactly one argument; with another count they remain
  // ordinary calls.
  [[gnu::noinline]] static Expr finish_call(std::string_view written, std::vector<Expr> a) {
    std::string name = normalize_function_name(written);
    if (a.size() == 1) {
      Expr& arg = a[0];
      if (name == "SINGLE") return Expr::unary(ast::kAt, std::move(arg));
      if (name == "_TRO_LEADING") return Expr::unary(UnOp::trim(TrimMode::Leading), std::move(arg));
      if (name == "_TRO_TRAILING") return Expr::unary(UnOp::trim(TrimMode::Trailing), std::move(arg));
      if (name == "_TRO_ALL") return Expr::unary(UnOp::trim(TrimMode::All), std::move(arg));
      // The spill operator is built only on a single cell, so ANCHORARRAY with a name or an area
      // stays a call.
      if (name == "ANCHORARRAY" && arg.is(Expr::Kind::Ref) && arg.ref().kind.is_cell())
        return Expr::unary(ast::kSpill, std::move(arg));
    }
    return Expr::call(std::move(name), std::move(a));
  }

  [[gnu::noinline]] Result leaf(const Tok& t) {
    switch (t.kind) {
      case TK::Number: return Expr::number(t.number);
      case TK::Text: return Expr::text(t.text);
      case TK::Bool: return Expr::boolean(t.boolean);
      case TK::Error: return Expr::error(t.error);
      case TK::Word:
        // A word directly before a bracket is the table's name, unless it reads as a cell; then it
        // goes on as a reference and the bracket stays unread.
        if (cur().kind == TK::Struct && !whole_cell(t.text)) {
          // Saved before advancing, because fail() would report the position behind the bracket.
          std::size_t bracket_at = toks_[pos_].start;
          const Tok& br = cur();
          advance();
          auto s = parse_struct(t.text, br.text);
          if (!s) return std::unexpected(ParseError{std::move(s.error().message), bracket_at});
          return Expr::structured(std::move(*s));
        }
        return reference_from_word(SheetSel::local(), t.text);
      case TK::Sheet: {
        SheetSel sel = t.last ? SheetSel::span(t.text, *t.last) : SheetSel::one(t.text);
        const Tok& next = cur();
        advance();
        // A deleted reference loses its sheet: "Sheet1!#REF!" becomes the plain error.
        if (next.kind == TK::Error && next.error == CellError::Ref) return Expr::error(CellError::Ref);
        if (next.kind == TK::Word) return reference_from_word(std::move(sel), next.text);
        return fail_found("expected a reference after the sheet name, found ", next);
      }
      case TK::Struct: {
        auto s = parse_struct("", t.text);
        if (!s) return std::unexpected(ParseError{std::move(s.error().message), offset()});
        return Expr::structured(std::move(*s));
      }
      case TK::LBrace: return array();
      default: return fail_found("unexpected ", t);
    }
  }

  [[gnu::noinline]] std::unexpected<ParseError> fail_found(std::string_view what, const Tok& t) const {
    std::string msg(what);
    msg += describe(t);
    return fail(std::move(msg));
  }

  // A token as the user typed it and where it stands.
  [[gnu::noinline]] std::string describe(const Tok& t) const {
    // The token is found by address, so `t` must be a reference into toks_, not a copy. The search
    // runs backwards from the current token, since a reported token is that one or an earlier one.
    // eof_ is not in the list and gives the text below.
    for (std::size_t i = std::min(pos_ + 1, toks_.size()); i-- > 0;)
      if (&toks_[i].tok == &t) return parser::describe(toks_[i], text_, typed_before_);
    return "end of formula";
  }

  [[gnu::noinline]] std::unexpected<ParseError> fail_nested() const { return fail("formula is nested too deeply"); }

  std::expected<std::vector<Expr>, ParseError> args() {
    std::vector<Expr> out;
    if (cur().kind == TK::RParen) {
      advance();
      return out;
    }
    for (;;) {
      // A separator where an argument should start means an omitted argument, stored as a default
      // Expr. "F(1,)" therefore has two arguments, the second empty, while "F()" returned above
      // with none.
      if (cur().kind == TK::RParen || cur().kind == TK::Comma) {
        out.emplace_back();
      } else {
        Result e = expr(0, false);
        QUARN_TRY(e);
        out.push_back(std::move(*e));
      }
      const Tok& sep = cur();
      advance();
      if (sep.kind == TK::Comma) continue;
      if (sep.kind == TK::RParen) break;
      return fail_found("expected `,` or `)`, found ", sep);
    }
    if (out.size() > kMaxArgs) return fail("too many arguments");
    return out;
  }

  [[gnu::noinline]] Result array() {
    // Starts with one row so that rows.back() is valid for the first element; each ";" opens the
    // next.
    std::vector<std::vector<Expr>> rows(1);
    for (;;) {
      const Tok& t = cur();
      advance();
      Expr el;
      switch (t.kind) {
        case TK::Number: el = Expr::number(t.number); break;
        case TK::Text: el = Expr::text(t.text); break;
        case TK::Bool: el = Expr::boolean(t.boolean); break;
        case TK::Error: el = Expr::error(t.error); break;
        case TK::Op:
          if (t.text == "+" || t.text == "-") {
            const Tok& n = cur();
            // A sign belongs to the constant here: "{-5}" stores the number -5, not a unary node,
            // and a sign before anything but a number fails.
            if (n.kind != TK::Number) return fail(fmt::format("expected a number in array, found {}", describe(n)));
            advance();
            el = Expr::number(t.text == "-" ? -n.number : n.number);
            break;
          }
          return fail(fmt::format("array constants may only contain constants, found {}", describe(t)));
        case TK::Word:
          // The Spanish boolean words arrive as Word tokens and count as constants only in the
          // decimal-comma notation; otherwise they fail like any other name.
          if (locale_) {
            if (auto b = input::boolean_alias(t.text)) {
              el = Expr::boolean(*b);
              break;
            }
          }
          return fail(fmt::format("array constants may only contain constants, found {}", describe(t)));
        default: return fail(fmt::format("array constants may only contain constants, found {}", describe(t)));
      }
      rows.back().push_back(std::move(el));
      const Tok& sep = cur();
      advance();
      if (sep.kind == TK::Comma) continue;
      if (sep.kind == TK::Semicolon) {
        rows.emplace_back();
        continue;
      }
      if (sep.kind == TK::RBrace) break;
      return fail(fmt::format("expected `,`, `;` or `}}`, found {}", describe(sep)));
    }
    // Checked once at the end, when all rows are known: "{1,2;3}" has rows of 2 and 1 and fails.
    for (const auto& r : rows)
      if (r.size() != rows.front().size()) return fail("array rows must have the same length");
    return Expr::array(std::move(rows));
  }

  // Decides what a word means once leaf has consumed it, in this order: cell area, single cell,
  // columns, rows, name. t1 is the possible separator and t2 the possible second end; both are
  // consumed only when the pair forms a range, which is why those branches advance twice.
  [[gnu::noinline]] Result reference_from_word(SheetSel sel, const std::string& w) {
    const Tok& t1 = cur();
    const Tok& t2 = at(pos_ + 1);
    const bool sep = t1.kind == TK::Colon || t1.kind == TK::Trim;
    auto wrap_trim = [&](Expr e) {
      return t1.kind == TK::Trim ? Expr::unary(UnOp::trim(t1.trim), std::move(e)) : e;
    };
    quarn_core::addr::A1Prefix c1;
    if (whole_cell(w, &c1)) {
      quarn_core::addr::A1Prefix c2;
      if (sep && t2.kind == TK::Word && whole_cell(t2.text, &c2)) {
        Expr e = wrap_trim(Expr::ref(Reference{std::move(sel), RefKind::area(anchor_of(c1), anchor_of(c2))}));
        advance();
        advance();
        return e;
      }
      // A ":" that is not followed by a cell stays unread, so in "A1:INDEX(B:B,2)" this returns A1
      // and expr builds the range with the call.
      Expr e = Expr::ref(Reference{std::move(sel), RefKind::cell(anchor_of(c1))});
      if (is_op(t1, "#")) {
        advance();
        return Expr::unary(ast::kSpill, std::move(e));
      }
      return e;
    }
    std::optional<std::string> second;
    if (t2.kind == TK::Word) {
      second = t2.text;
    } else if (t2.kind == TK::Number && t2.number >= 1 && std::floor(t2.number) == t2.number) {
      // Whole numbers beyond 1e18 are far too large for a row either way.
      second = t2.number < 1e18 ? fmt::format("{}", static_cast<uint64_t>(t2.number)) : std::string("1000000000000000000");
    }
    if (sep && second) {
      // Both ends must be of the same sort: "A:C" gives columns 0 to 2 and "$5:$7" rows 4 to 6,
      // both absolute, while "A:5" matches neither and falls through to the name handling.
      auto a = column_name(w);
      auto b = column_name(*second);
      if (a && b) {
        Expr e = wrap_trim(Expr::ref(Reference{std::move(sel), RefKind::cols(a->index, b->index, a->abs, b->abs)}));
        advance();
        advance();
        return e;
      }
      auto ra = word_is_row(w);
      auto rb = word_is_row(*second);
      if (ra && rb) {
        Expr e = wrap_trim(Expr::ref(Reference{std::move(sel), RefKind::rows(ra->index, rb->index, ra->abs, rb->abs)}));
        advance();
        advance();
        return e;
      }
    }
    switch (sel.kind()) {
      // A name with a single sheet keeps the sheet inside its text, as "Sheet1!total"; a span of
      // sheets cannot qualify a name.
      case SheetSel::Kind::One: return Expr::name(sel.first() + "!" + w);
      case SheetSel::Kind::Span: return fail("invalid 3-D reference");
      case SheetSel::Kind::Local: break;
    }
    // Has to come before front() is called on the word.
    if (w.empty()) return Expr::name("");
    if (uni::is_ascii_digit(w.front())) return fail(fmt::format("unexpected `{}`", w));
    // The prefix is removed and the rest upper-cased, so "_xleta.sum" becomes the name "SUM".
    if (w.size() >= 7 && uni::eq_ignore_ascii_case(std::string_view(w).substr(0, 7), "_xleta."))
      return Expr::name(uni::ascii_upper(std::string_view(w).substr(7)));
    return Expr::name(w);
  }

  // The nesting limit bounds the recursion; the stack budget is a second
  // guard in case a build's frames are far larger than expected (the
  // sanitizers' are several kilobytes per level).
  static constexpr std::uintptr_t kStackBudget = 4u << 20;
  // Measures the distance from the frame that built the Parser, for a stack that grows downwards.
  // A frame above the base counts as 0 rather than wrapping to a huge value. Building and parsing
  // must happen on the same thread.
  std::uintptr_t stack_used() const {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return stack_base_ > here ? stack_base_ - here : 0;
  }

  std::uintptr_t stack_base_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::vector<Token> toks_;
  // Only a view: the text must outlive the Parser, which reads it to quote tokens in messages.
  std::string_view text_;
  std::size_t typed_before_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool locale_;
  Tok eof_ = Tok::of(TK::Eof);
};

// These two tell which neighbours make a space an intersection: "A1 B1" keeps it, "1 + 2" does
// not. A bracket is not accepted after a space, so the space in front of it is dropped and the
// bracket ends up next to its word.
bool survives_before(TK k) { return k == TK::Error || k == TK::Word || k == TK::Struct || k == TK::RParen; }
bool survives_after(TK k) {
  return k == TK::Error || k == TK::Word || k == TK::Sheet || k == TK::Func || k == TK::LParen;
}

// A link's number in brackets right before a sheet prefix: "[1]" of
// "[1]Sheet4!".
bool external_sheet(const std::vector<Token>& toks, std::size_t i) {
  if (i + 1 >= toks.size()) return false;
  const Token& br = toks[i];
  const Token& sheet = toks[i + 1];
  if (br.tok.kind != TK::Struct || sheet.tok.kind != TK::Sheet || sheet.tok.last || br.end != sheet.start) return false;
  const std::string& n = br.tok.text;
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return uni::is_ascii_digit(c); });
}

}  // namespace

namespace {

std::expected<Expr, ParseError> parse_typed(std::string_view text, bool locale, bool defined_name,
                                            std::size_t typed_before, std::size_t max_chars = kMaxFormulaChars) {
  if (text.starts_with('=')) {
    text.remove_prefix(1);
    ++typed_before;
  }
  // A text never has more characters than bytes, so the characters are counted only when the byte
  // length is over the limit.
  if (text.size() > max_chars && uni::length(text) > max_chars)
    return std::unexpected(ParseError{fmt::format("formula is longer than {} characters", max_chars), 0});
  auto raw = lexer::tokenize_locale(text, locale);
  QUARN_TRY(raw);
  std::vector<Token> toks;
  toks.reserve(raw->size());
  for (std::size_t i = 0; i < raw->size(); ++i) {
    Token& t = (*raw)[i];
    if (defined_name && external_sheet(*raw, i)) {
      // A name's target in another workbook, "[1]Sheet4!$A$1", reads as its
      // quoted spelling "'[1]Sheet4'!$A$1".
      Token& sheet = (*raw)[i + 1];
      // The bracket is merged into the sheet token, which the next round pushes. Its start moves
      // back as well, so that a message quotes the whole "[1]Sheet4!".
      sheet.tok.text = "[" + t.tok.text + "]" + sheet.tok.text;
      sheet.start = t.start;
      continue;
    }
    if (t.tok.kind == TK::Space) {
      // The token before is taken from toks, as its original in raw has been moved from; the one
      // after is still intact in raw.
      bool keep = !toks.empty() && survives_before(toks.back().tok.kind) && i + 1 < raw->size() &&
                  survives_after((*raw)[i + 1].tok.kind);
      if (!keep) continue;
    }
    toks.push_back(std::move(t));
  }
  return Parser(std::move(toks), text, typed_before, locale).top(defined_name);
}

}  // namespace

std::expected<Expr, ParseError> parse_top(std::string_view text, bool locale, bool defined_name) {
  return parse_typed(text, locale, defined_name, 0);
}

std::expected<Expr, ParseError> parse(std::string_view text) { return parse_top(text, false, false); }

// Differs from parse only in its length limit, kMaxFileChars.
std::expected<Expr, ParseError> parse_file_spelling(std::string_view text) {
  return parse_typed(text, false, false, 0, kMaxFileChars);
}

std::expected<Expr, ParseError> parse_name(std::string_view text) { return parse_top(text, false, true); }

// Parses the text as it stands, then with one to eight ")" added, and returns the first success,
// so the fewest parentheses win: "SUM(A1" succeeds as "SUM(A1)".
std::expected<Expr, ParseError> parse_closing_parens(std::string_view text, std::size_t typed_before) {
  auto first = parse_typed(text, false, false, typed_before);
  if (first) return first;
  std::string t(text);
  for (int i = 0; i < 8; ++i) {
    t += ')';
    auto r = parse_typed(t, false, false, typed_before);
    if (r) return r;
  }
  // When nothing helps, the first error is returned, because it describes the text without the
  // added parentheses.
  return first;
}

}  // namespace quarn_formula::parser
