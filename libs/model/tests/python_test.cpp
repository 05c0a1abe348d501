/*
 * Checks the path a Python cell takes between code text and formula text, and how references
 * inside that code are found and changed. Code is normalized, cut into quoted pieces and wrapped
 * in a PY(...) formula; reading undoes those steps, and a random round trip ties both directions
 * together. Lower-level helpers pick quotes, escape text and skip strings or white space. xl_calls
 * builds on such scanning to report calls with a literal reference, and rewrite_xl passes parsed
 * references to a callback and puts the new spelling back into the code.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "formula/ast.h"
#include "model/python.h"

namespace python_test {

namespace {

using quarn_core::Value;
using namespace quarn_model::python;

TEST(PyCode, NormalizeAndResult) {
  EXPECT_EQ(normalize_code("a\r\nb\rc"), "a\nb\nc");
  // Three line ends, not four: the lone \r, then \r\n as one, then the final \n.
  EXPECT_EQ(normalize_code("\r\r\n\n"), "\n\n\n");
  EXPECT_EQ(PyCode::make("x\r\ny").code, "x\ny");

  PyCode p = PyCode::make("x");
  // Without an output there is no result at all, which differs from a result that is empty.
  EXPECT_FALSE(p.result_value());
  auto arr = Value::array(quarn_core::Array::row({Value::number(1), Value::number(2)}));
  p.output = PyOutput{arr, "DataFrame", "preview", true};
  p.object = true;
  ASSERT_TRUE(p.result_value());
  // With object set, the cell shows the type name instead of the array, so the array stays in
  // output but is not what the cell's value becomes.
  EXPECT_EQ(*p.result_value(), Value::text("DataFrame"));
  p.object = false;
  EXPECT_EQ(*p.result_value(), arr);
  p.output->convertible = false;
  EXPECT_EQ(*p.result_value(), arr);
  p.object = true;
  // A plain number does not change the rule: as long as object is set, the type name is the
  // result.
  p.output->value = Value::number(1);
  EXPECT_EQ(*p.result_value(), Value::text("DataFrame"));
}

TEST(PyFormula, ToFormula) {
  PyCode p = PyCode::make("print(1)");
  EXPECT_EQ(p.to_formula(), "PY(\"print(1)\",0)");
  EXPECT_EQ(p.to_file_formula(), "_xlfn._xlws.PY(\"print(1)\",0)");
  EXPECT_EQ(PyCode::make("").to_formula(), "PY(\"\",0)");
  // Inside a formula a quote is written twice, so the one quote in the code becomes two between
  // the outer quotes.
  EXPECT_EQ(PyCode::make("a\"b").to_formula(), "PY(\"a\"\"b\",0)");
  PyCode obj = PyCode::make("x");
  obj.object = true;
  EXPECT_EQ(obj.to_formula(), "PY(\"x\",1)");

  const std::string code600(600, 'a');
  const std::string f = PyCode::make(code600).to_formula();
  // A piece holds at most 255 characters, so 600 splits into 255 + 255 + 90, joined with & into
  // one text argument.
  const std::string want =
      "PY(\"" + std::string(255, 'a') + "\"&\"" + std::string(255, 'a') + "\"&\"" + std::string(90, 'a') + "\",0)";
  EXPECT_EQ(f, want);
  // Characters, not bytes: 300 two-byte characters make pieces of 255 and 45.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  // Cutting by bytes could split a character in two. Here 255 characters take 510 bytes and the
  // other 45 take 90.
  auto pieces = chunk(wide, 255);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 510u);
  EXPECT_EQ(pieces[1].size(), 90u);
  EXPECT_TRUE(chunk("", 5).empty());
}

TEST(PyFormula, Fits) {
  EXPECT_TRUE(PyCode::make("x").fits());
  EXPECT_FALSE(PyCode::make(std::string(8193, 'a')).fits());
  // Code of exactly 8192 characters fails because the limit applies to the whole formula, wrapper
  // and quotes included.
  EXPECT_FALSE(PyCode::make(std::string(8192, 'a')).fits());
  // Prefix 12, "PY(" 3, quotes and "&" per piece, ",0)" 3.
  const std::size_t n = 8000;
  // Rounds up: (8000 + 254) / 255 gives 32 pieces.
  const std::size_t pieces = (n + 254) / 255;
  // 12 + 3 + 8000 + 64 + 31 + 3 = 8113, which is within 8192, so this code still fits.
  const std::size_t len = 12 + 3 + n + 2 * pieces + (pieces - 1) + 3;
  EXPECT_EQ(PyCode::make(std::string(n, 'a')).to_file_formula().size(), len);
  EXPECT_EQ(PyCode::make(std::string(n, 'a')).fits(), len <= 8192);
  EXPECT_FALSE(PyCode::make(std::string(5000, '"')).fits());  // doubled quotes count
}

TEST(PyFormula, BodyAndDetection) {
  // Outer white space, repeated equals signs and the storage prefixes all go, whatever the
  // prefix's letter case; the name itself keeps its case, as the next check shows.
  EXPECT_EQ(py_body("  ==  _XLFN._xlws.PY(1) "), "PY(1)");
  EXPECT_EQ(py_body("=_xlws.py"), "py");
  struct Case {
    const char* text;
    bool py;
  };
  // The name must end right after PY, which rules out PYTHON, but no parenthesis is needed yet, so
  // a half-typed "=py" counts. PY deeper inside an expression does not.
  const Case cases[] = {{"=PY(", true}, {"=py", true}, {"PY", true}, {"=PYTHON(1)", false},
                        {"=SUM(1)", false}, {"", false}, {"=", false}, {"=P", false},
                        {" =PY(1)", true}, {"\tpy", true}, {"_xlfn._xlws.PY(1)", true}, {"\xC2\xA0PY(1)", true},
                        {"A1+PY(1)", false}, {"(PY(1))", false}};
  for (const auto& c : cases) EXPECT_EQ(is_py_formula(c.text), c.py) << c.text;
}

TEST(PyFormula, FromFormula) {
  auto a = PyCode::from_formula("=_xlfn._xlws.PY(\"print(1)\",1)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->code, "print(1)");
  EXPECT_TRUE(a->object);
  // The second argument may be left out, which reads as object off. Joined pieces become one code
  // text.
  auto b = PyCode::from_formula("  =py( \"a\" & \"b\" )  ");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->code, "ab");
  EXPECT_FALSE(b->object);
  // Reading normalizes line ends too, so \r\n in the formula arrives as \n in the code.
  auto c = PyCode::from_formula("PY(\"say \"\"hi\"\"\r\n\", 0 )");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->code, "say \"hi\"\n");

  // Reading is strict: a space before the parenthesis, a flag other than exactly 0 or 1, an open
  // quote or text behind the closing parenthesis makes the whole formula unreadable instead of
  // yielding partial code.
  for (const char* bad : {"=PY (\"x\",0)", "=PY(\"x\",2)", "=PY(\"x\",0)+1", "=PY(x,0)", "=PY(\"x\"&\"y,0)", "=PY(",
                          "=PY(\"x\",)", "=PY(\"x\"&)", "=PY(\"x\",0", "", "\"", "=PY(\"x\",01)"})
    EXPECT_FALSE(PyCode::from_formula(bad)) << bad;

  // What to_file_formula writes reads back.
  std::mt19937 rng(7);
  // The last two bytes form one character but are drawn singly, so the random code often holds
  // broken UTF-8.
  const std::string alphabet = "ab\"\n'\\ ()&,x\xC3\xA9";
  for (int i = 0; i < 200; ++i) {
    std::string code;
    // Lengths up to 699 reach the cases with two and three pieces.
    const std::size_t len = rng() % 700;
    for (std::size_t k = 0; k < len; ++k) code += alphabet[rng() % alphabet.size()];
    PyCode p = PyCode::make(code);
    // Repaired before writing, since the comparison below needs code that is valid UTF-8 on both
    // sides.
    p.code = quarn_core::unicode::to_valid_utf8(p.code);
    p.object = (rng() & 1) != 0;
    auto back = PyCode::from_formula(p.to_file_formula());
    ASSERT_TRUE(back) << code;
    EXPECT_EQ(*back, p);
  }
}

TEST(PyLiteral, QuotesAndEscapes) {
  EXPECT_EQ(literal("A1", '"'), (Literal{'"', "A1"}));
  // The wanted quote occurs in the text and the other does not, so switching quotes avoids an
  // escape. When both occur, the wanted quote stays and is escaped.
  EXPECT_EQ(literal("a\"b", '"'), (Literal{'\'', "a\"b"}));
  EXPECT_EQ(literal("a\"b'c", '"'), (Literal{'"', "a\\\"b'c"}));
  EXPECT_EQ(literal("a\\b", '\''), (Literal{'\'', "a\\\\b"}));
  EXPECT_FALSE(literal("a\nb", '"'));

  EXPECT_EQ(unescape("a\\\"b\\'\\\\"), "a\"b'\\");
  // Just the escapes for quotes and the backslash are understood; others, a trailing backslash and
  // a raw line break give no result rather than a guess.
  EXPECT_FALSE(unescape("a\\n"));
  EXPECT_FALSE(unescape("a\\"));
  EXPECT_FALSE(unescape("a\nb"));
}

TEST(PyScan, SkipStringNeverReadsPastTheEnd) {
  struct Case {
    std::string code;
    std::size_t i;
    std::size_t end;
  };
  const Case cases[] = {
      {"'abc' x", 0, 5},   {"\"a\\\"b\" x", 0, 6}, {"'''a'b''' x", 0, 9}, {"'ab\ncd'", 0, 3},
      {"'abc", 0, 4},      {"'ab\\", 0, 5},        {"'''ab", 0, 5},       {"'''ab\\", 0, 7},
      {"x", 5, 6},         {"'", 0, 1},            {"''", 0, 2},          {"\"\"\"", 0, 3},
  };
  for (const auto& c : cases) {
    // A copy of exactly the code's bytes, so the sanitizer sees any read
    // behind the end.
    std::vector<char> bytes(c.code.begin(), c.code.end());
    // A std::string has a readable terminator behind its text, which would hide a read one byte
    // too far.
    std::string_view v(bytes.data(), bytes.size());
    EXPECT_EQ(skip_string(v, c.i), c.end) << c.code;
  }
  EXPECT_EQ(skip_space("  \xE3\x80\x80x", 0), 5u);  // U+3000 is white space
  EXPECT_EQ(skip_space("ab", 2), 2u);
}

TEST(PyScan, XlCalls) {
  auto refs = [](std::string_view code) {
    std::vector<std::string> out;
    for (const auto& c : xl_calls(code)) out.push_back(c.reference ? *c.reference : "<none>");
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(refs("xl(\"A1\")"), V{"A1"});
  // The literal must be the whole argument: here !B2 follows the closing quote, so the call is
  // reported without a reference.
  EXPECT_EQ(refs("df = xl( 'Sheet 2'!B2 )"), V{"<none>"});
  EXPECT_EQ(refs("xl(xl(\"A1\"))"), (V{"<none>", "A1"}));
  // No call is found when xl is part of a longer name, an attribute, in a comment or string, or
  // has no parenthesis.
  for (const char* none : {"myxl(\"A1\")", "obj.xl(\"A1\")", "xl_(\"A1\")", "XL(\"A1\")", "# xl(\"A1\")",
                           "s = \"xl('A1')\"", "xl", "x", "xl ", "\xC3\xA9xl(\"A1\")"})
    EXPECT_TRUE(xl_calls(none).empty()) << none;
  EXPECT_EQ(refs("xl(\"A1\" + \"B\")"), V{"<none>"});
  EXPECT_EQ(refs("xl(\"\")"), V{"<none>"});
  EXPECT_EQ(refs("xl(\"\"\"A1\"\"\")"), V{"<none>"});
  EXPECT_EQ(refs("xl(\"A\\n1\")"), V{"<none>"});
  EXPECT_EQ(refs("xl(\"A1\""), V{"<none>"});  // the code ends behind the literal
  EXPECT_EQ(refs("xl(  \n"), V{"<none>"});
  EXPECT_EQ(refs("xl(\"A1\\"), V{"<none>"});  // trailing backslash
  EXPECT_EQ(refs("xl (\t'B2', headers=True)\n# xl('C3')\nxl(\"it\\'s\")"), (V{"B2", "it's"}));
  auto calls = xl_calls("x = xl(\"A1:B2\")");
  ASSERT_EQ(calls.size(), 1u);
  // The span is half-open and leaves the quotes out: the opening quote is at 7, A1:B2 fills 8 to
  // 12.
  EXPECT_EQ(calls[0].span, std::make_pair(std::size_t{8}, std::size_t{13}));

  // Random bytes never crash the scanners.
  std::mt19937 rng(99);
  // Mostly characters that mean something to the scanners, so short random texts hit open strings,
  // escapes and half calls often.
  const std::string alphabet = "xl(\"')\\#\n ,.\t_a1";
  for (int i = 0; i < 3000; ++i) {
    std::vector<char> bytes(rng() % 24);
    for (auto& b : bytes) b = alphabet[rng() % alphabet.size()];
    std::string_view v(bytes.data(), bytes.size());
    for (const auto& c : xl_calls(v)) {
      if (c.span) {
        EXPECT_LE(c.span->first, c.span->second);
        EXPECT_LE(c.span->second, v.size());
      }
    }
    (void)rewrite_xl(v, [](quarn_formula::Expr e) { return e; });  // never reads past the code
  }
}

// The code rewritten through a node callback; none when nothing changed.
std::optional<std::string> rewritten(std::string_view code, quarn_formula::ast::FnRef<quarn_formula::Expr(quarn_formula::Expr)> node) {
  // The callback gets a parsed tree, and map applies node within it, so the tests below can decide
  // node by node.
  auto r = rewrite_xl(code, [&](quarn_formula::Expr t) { return std::move(t).map(node); });
  if (!r) return std::nullopt;
  return r->code;
}

TEST(PyScan, RewriteXl) {
  auto same = [](quarn_formula::Expr e) { return e; };
  // Nothing moves: the user's spelling stays.
  EXPECT_FALSE(rewritten("df = xl(\"a1\")", same));
  EXPECT_FALSE(rewritten("df = xl(\"A1\")", same));
  EXPECT_FALSE(rewritten("print(1)", same));
  EXPECT_FALSE(rewritten("xl(\"SUM(\")", same));  // does not parse: left alone

  // A callback that moves every cell reference one row down.
  auto down = [](quarn_formula::Expr e) {
    if (!e.is(quarn_formula::Expr::Kind::Ref)) return e;
    quarn_formula::Reference r = e.ref();
    if (!r.kind.is_cell()) return e;
    r.kind.a.row += 1;
    return quarn_formula::Expr::ref(r);
  };
  // Each literal keeps its own quotes, the other arguments stay, and the text in the comment is
  // not touched.
  EXPECT_EQ(rewritten("a = xl('B2') + xl(\"C3\", headers=True) # xl('D4')", down),
            "a = xl('B3') + xl(\"C4\", headers=True) # xl('D4')");
  // A new spelling holding the old quote switches quotes.
  auto sheet = [](quarn_formula::Expr e) {
    if (!e.is(quarn_formula::Expr::Kind::Ref)) return e;
    quarn_formula::Reference r = e.ref();
    r.sheet = quarn_formula::SheetSel::one("Q1 Sales");
    return quarn_formula::Expr::ref(r);
  };
  // A sheet name with a space needs single quotes in the reference, so the literal moves to double
  // quotes instead of escaping them.
  EXPECT_EQ(rewritten("xl('A1')", sheet), "xl(\"'Q1 Sales'!A1\")");
}

}  // namespace
}  // namespace python_test
