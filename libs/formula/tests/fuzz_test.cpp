// Randomized texts, fixed seed and bounded count: nothing may crash, and
// every text that parses prints to a text that parses to an equal tree.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formula/adjust.h"
#include "formula/lexer.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "core/unicode.h"
#include "sx.h"

namespace fuzz_test {

namespace {

using namespace quarn_formula;

const char* const kSeeds[] = {
    "SUM(A1:B2,Sheet2!C3,'My Sheet'!$D$4)",
    "Jan:Mar!A1:B2+'Jan 2024:Mar 2024'!C1",
    "Sales[[#Headers],[Region]:[Amount]]+[@[Unit Price]]",
    "{1,2;3,4}+{-1,\"a\"\"b\";TRUE,#N/A}",
    "1+2-3*4/5^6&\"x\"=1<>2<3>4<=5>=6",
    "-+-1%%+@A1:A3+A1#",
    "A1.:B9+A1:.B9+A1.:.B9+A:.C+1.:3",
    "LAMBDA(x,y,x*y)(2,3)+F(,)(1)",
    "SUM((A1,B2) C3:D4,$1:$3,XFD1048576)",
    "IF(A1>0,\"pos\",IF(A1<0,\"neg\",#DIV/0!))",
    "_xlfn._TRO_ALL(A1)+_xlfn.SINGLE(B1)+_xludf.f(1)",
    "Data!Rate+'Sheet 2'!Total+_xleta.x+1E+300+0.5",
};

const char kAlphabet[] = "AaBZ019$.:!'\"#[]@(){},; +-*/^&%=<>_\\?eE\t\n";

std::string mutate(std::mt19937& rng, std::string s) {
  std::uniform_int_distribution<int> op(0, 5);
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    char c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    switch (op(rng)) {
      case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
      case 1:
        if (pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 2:
        if (pos < s.size()) s[pos] = c;
        break;
      case 3:  // a raw byte, often invalid UTF-8
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<char>(rng() & 0xFF));
        break;
      case 4: {  // duplicate a slice
        std::size_t len = rng() % 8;
        if (pos < s.size()) s.insert(pos, s.substr(pos, len));
        break;
      }
      default: {  // splice a piece of another seed
        std::string other = kSeeds[rng() % std::size(kSeeds)];
        std::size_t from = rng() % other.size();
        s.insert(std::min(pos, s.size()), other.substr(from, rng() % 10));
      }
    }
  }
  return s;
}

std::string arbitrary(std::mt19937& rng) {
  std::string s;
  std::size_t len = rng() % 24;
  for (std::size_t i = 0; i < len; ++i)
    s += (rng() % 4 == 0) ? static_cast<char>(rng() & 0xFF) : kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return s;
}

// How a tree's printed text reads back. Trims of anything but an area print
// as the TRIMRANGE function where the separator would not read back
// (Equivalent). Garbage around a range colon has no faithful text at all
// (Lossy): a number operand ("1E+3:0" prints as the row range 1000:0), or a
// name beginning or ending with "." beside the colon (it joins the colon
// into a trim separator), or two names spelled like columns ("_xleta.A:B"
// is a range between two names, its text A:B the columns).
enum class Fidelity { Exact, Equivalent, Lossy };

bool column_like_name(const Expr& e) {
  if (!e.is(Expr::Kind::Name) || e.name().empty() || e.name().size() > 4) return false;
  for (char c : e.name())
    if (!quarn_core::unicode::is_ascii_alpha(c) && c != '$') return false;
  return true;
}

bool dotted_name(const Expr& e) {
  return e.is(Expr::Kind::Name) && !e.name().empty() && (e.name().front() == '.' || e.name().back() == '.');
}

Fidelity fidelity(const Expr& e) {
  Fidelity f = Fidelity::Exact;
  e.walk([&](const Expr& x) {
    if (x.is(Expr::Kind::Unary) && x.unop().kind == UnOpKind::Trim) {
      const Expr& o = x.operand();
      if (!o.is(Expr::Kind::Error) && !(o.is(Expr::Kind::Ref) && !o.ref().kind.is_cell()) && f == Fidelity::Exact)
        f = Fidelity::Equivalent;
    }
    if (x.is(Expr::Kind::Binary) && x.binop() == BinOp::Range) {
      // The operands' texts next to the colon.
      const Expr* l = &x.lhs();
      for (;;) {
        if (l->is(Expr::Kind::Binary))
          l = &l->rhs();
        else if (l->is(Expr::Kind::Unary) && l->unop().kind != UnOpKind::Percent && l->unop().kind != UnOpKind::Spill)
          l = &l->operand();
        else
          break;
      }
      const Expr* r = &x.rhs();
      for (;;) {
        if (r->is(Expr::Kind::Binary))
          r = &r->lhs();
        else if (r->is(Expr::Kind::Apply))
          r = &r->callee();
        else if (r->is(Expr::Kind::Unary) && r->unop().kind != UnOpKind::Neg && r->unop().kind != UnOpKind::Plus &&
                 r->unop().kind != UnOpKind::At)
          r = &r->operand();
        else
          break;
      }
      if (l->is(Expr::Kind::Number) || r->is(Expr::Kind::Number) || dotted_name(*l) || dotted_name(*r) ||
          (column_like_name(*l) && column_like_name(*r)))
        f = Fidelity::Lossy;
    }
  });
  return f;
}

TEST(FormulaFuzz, ParsePrintRoundTrip) {
  std::mt19937 rng(20240601);
  const Edit edits[] = {
      Edit::insert_lines(false, 2, 3),
      Edit::delete_lines(true, 0, 2),
      Edit::move_block(quarn_core::RangeRef{{0, 0}, {9, 9}}, {1048570, 16380}),
      Edit::delete_cells(quarn_core::RangeRef{{1, 1}, {4, 4}}, false),
      Edit::move_block_to_sheet("Other", quarn_core::RangeRef{{0, 0}, {3, 3}}, {2, 2}),
  };
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = (i % 3 == 0) ? arbitrary(rng) : mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    (void)lexer::tokenize_locale(text, (i & 1) != 0);
    (void)parser::parse_closing_parens(text);
    auto e = parser::parse_top(text, false, (i & 4) != 0);
    if (!e) {
      EXPECT_LE(e.error().offset, text.size()) << text;
      continue;
    }
    ++parsed;
    std::string printed = print(*e);
    auto again = parser::parse_top(printed, false, (i & 4) != 0);
    const Fidelity fid = fidelity(*e);
    if (fid == Fidelity::Lossy) continue;
    ASSERT_TRUE(again) << "text: " << text << "\nprinted: " << printed << "\nerror: " << again.error().message;
    if (fid == Fidelity::Exact)
      EXPECT_TRUE(e->eq(*again)) << "text: " << text << "\nprinted: " << printed << "\n" << formula_test::sx(*e) << "\n"
                                 << formula_test::sx(*again);
    else
      EXPECT_EQ(print(*again), print(*parser::parse_top(print(*again), false, (i & 4) != 0)));
    std::string r1c1;
    printer::write_expr(r1c1, *e, printer::Notation::r1c1({5, 5}));
    for (const Edit& ed : edits) (void)print(adjust::adjust(*e, "S", "S", ed));
    (void)print(adjust::shift_relative(*e, -3, 7));
    (void)print(adjust::delete_sheet(adjust::rename_sheet(*e, "Jan", "Feb"), "Mar", std::vector<std::string>{"Feb", "Mar"}));
  }
  EXPECT_GT(parsed, 1000);
}

TEST(FormulaFuzz, HugeAndDeepInputs) {
  // Far beyond the limits: refused quickly, never a crash.
  EXPECT_FALSE(parser::parse(std::string(1 << 20, '(')));
  EXPECT_FALSE(parser::parse(std::string(8000, '(')));
  EXPECT_FALSE(parser::parse(std::string(8000, '-') + "1"));
  EXPECT_FALSE(parser::parse("1" + std::string(8000, '%')));
  EXPECT_FALSE(parser::parse(std::string(4000, '{')));
  std::string calls;
  for (int i = 0; i < 2000; ++i) calls += "F(";
  EXPECT_FALSE(parser::parse(calls));
  std::string trims = "A1";
  for (int i = 0; i < 2000; ++i) trims += ".:A1";
  auto t = parser::parse(trims);
  ASSERT_TRUE(t);
  auto back = parser::parse(print(*t));
  ASSERT_TRUE(back);
  EXPECT_TRUE(t->eq(*back));
}

}  // namespace
}  // namespace fuzz_test
