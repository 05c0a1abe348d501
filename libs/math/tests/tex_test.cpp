// The TeX parser's trees for each kind of construct, and the tables every
// reader and writer of equations shares: symbols, big operators and
// operator names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "math/tex.h"

namespace quarn_math::tex {
namespace tex_test {
namespace {

std::vector<Node> parsed(std::string_view source) {
  auto r = parse(source);
  EXPECT_TRUE(r.has_value()) << source << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : std::vector<Node>{};
}

// The one node a source parses to.
Node only(std::string_view source) {
  auto nodes = parsed(source);
  EXPECT_EQ(nodes.size(), 1u) << source;
  if (nodes.size() == 1) return std::move(nodes[0]);
  Node none;
  none.kind = Kind::Other;
  return none;
}

// The text of a list of symbols, "" for anything else.
std::string texts(const std::vector<Node>& nodes) {
  std::string out;
  for (const Node& n : nodes) out += n.kind == Kind::Symbol ? n.text : "";
  return out;
}

TEST(TexParse, ScriptsFractionsAndRadicals) {
  // Superscript and subscript on one base, in either order.
  for (const char* source : {"x^2_3", "x_3^2", "x^{2}_{3}"}) {
    const Node s = only(source);
    EXPECT_EQ(s.kind, Kind::Scripts) << source;
    EXPECT_EQ(texts(s.base), "x") << source;
    EXPECT_TRUE(s.has_sup && s.has_sub) << source;
    EXPECT_EQ(texts(s.sup), "2") << source;
    EXPECT_EQ(texts(s.sub), "3") << source;
  }
  // A prime is a superscript.
  const Node prime = only("f'");
  EXPECT_TRUE(prime.has_sup && !prime.has_sub);
  EXPECT_EQ(texts(prime.sup), "\u2032");
  EXPECT_EQ(texts(prime.base), "f");
  EXPECT_FALSE(parse("x^2^3"));

  // A fraction keeps its numerator in base and its denominator in sup; a
  // binomial has no bar and parentheses around it.
  const Node frac = only("\\frac{ab}{c}");
  EXPECT_EQ(frac.kind, Kind::Frac);
  EXPECT_TRUE(frac.bar);
  EXPECT_EQ(texts(frac.base), "ab");
  EXPECT_EQ(texts(frac.sup), "c");
  const Node binom = only("\\binom{n}{k}");
  EXPECT_FALSE(binom.bar);
  EXPECT_EQ(binom.left + binom.right, "()");
  EXPECT_EQ(texts(binom.base) + texts(binom.sup), "nk");

  // A radical's index is its sub.
  const Node root = only("\\sqrt[3]{x}");
  EXPECT_EQ(root.kind, Kind::Sqrt);
  EXPECT_TRUE(root.has_sub);
  EXPECT_EQ(texts(root.sub), "3");
  EXPECT_EQ(texts(root.body), "x");
  EXPECT_FALSE(only("\\sqrt{x}").has_sub);
}

TEST(TexParse, OperatorsClassesDelimitersAndText) {
  struct Op {
    const char* source;
    bool symbol, limits;
  };
  // Big operators and operator names, and how \limits and \nolimits change them.
  for (const Op& c : {Op{"\\sum", true, true}, Op{"\\prod", true, true}, Op{"\\int", true, false},
                      Op{"\\oint", true, false}, Op{"\\lim", false, true}, Op{"\\max", false, true},
                      Op{"\\sin", false, false}, Op{"\\log", false, false}}) {
    const Node op = only(c.source);
    EXPECT_EQ(op.kind, Kind::Op) << c.source;
    EXPECT_EQ(op.cls, Class::Op) << c.source;
    EXPECT_EQ(op.symbol, c.symbol) << c.source;
    EXPECT_EQ(op.limits, c.limits) << c.source;
  }
  EXPECT_FALSE(only("\\sum\\nolimits_i").base.at(0).limits);
  EXPECT_TRUE(only("\\int\\limits_0^1").base.at(0).limits);
  EXPECT_FALSE(parse("x\\limits"));
  EXPECT_TRUE(only("\\operatorname*{argmax}").limits);
  EXPECT_FALSE(only("\\operatorname{sgn}").limits);

  // The class of each symbol decides its spacing.
  struct Cls {
    const char* source;
    Class cls;
  };
  for (const Cls& c : {Cls{"=", Class::Rel}, Cls{"\\le", Class::Rel}, Cls{"\\to", Class::Rel}, Cls{"\\in", Class::Rel},
                       Cls{"+", Class::Bin}, Cls{"-", Class::Bin}, Cls{"\\times", Class::Bin}, Cls{"\\cdot", Class::Bin},
                       Cls{"(", Class::Open}, Cls{"\\langle", Class::Open}, Cls{")", Class::Close}, Cls{",", Class::Punct},
                       Cls{"\\alpha", Class::Ord}, Cls{"x", Class::Ord}, Cls{"7", Class::Ord}}) {
    const auto nodes = parsed(std::string("a") + c.source + " b");
    ASSERT_EQ(nodes.size(), 3u) << c.source;
    EXPECT_EQ(nodes[1].cls, c.cls) << c.source;
  }

  // \left ... \right keeps both delimiters round its body; a matrix
  // environment is an array of rows of cells inside its delimiters.
  const Node lr = only("\\left( x \\right]");
  EXPECT_EQ(lr.kind, Kind::LeftRight);
  EXPECT_EQ(lr.left + lr.right, "(]");
  EXPECT_EQ(texts(lr.body), "x");
  const Node matrix = only("\\begin{pmatrix}a&b&c\\\\d&e&f\\end{pmatrix}");
  EXPECT_EQ(matrix.left + matrix.right, "()");
  ASSERT_EQ(matrix.body.size(), 1u);
  const Node& array = matrix.body[0];
  EXPECT_EQ(array.kind, Kind::Array);
  ASSERT_EQ(array.rows.size(), 2u);
  ASSERT_EQ(array.rows[1].size(), 3u);
  EXPECT_EQ(texts(array.rows[0][2]), "c");
  EXPECT_EQ(texts(array.rows[1][0]), "d");

  // Text keeps its spaces, in text mode.
  const Node text = only("\\text{a b}");
  EXPECT_EQ(text.kind, Kind::Text);
  ASSERT_EQ(text.body.size(), 3u);
  EXPECT_EQ(text.body[0].mode, Mode::Text);
  EXPECT_EQ(text.body[1].kind, Kind::Spacing);
}

TEST(TexTables, SymbolsOperatorsAndNames) {
  struct Sym {
    const char* text;
    Mode mode;
    std::optional<std::string> want;
  };
  for (const Sym& c : {Sym{"\\alpha", Mode::Math, "\u03b1"}, Sym{"\\le", Mode::Math, "\u2264"},
                       Sym{"\\to", Mode::Math, "\u2192"}, Sym{"\\infty", Mode::Math, "\u221e"},
                       Sym{"\\sum", Mode::Math, "\u2211"}, Sym{"\\int", Mode::Math, "\u222b"},
                       Sym{"-", Mode::Math, "\u2212"}, Sym{"*", Mode::Math, "\u2217"}, Sym{"-", Mode::Text, "-"},
                       Sym{"x", Mode::Math, "x"}, Sym{"\\sum", Mode::Text, std::nullopt},
                       Sym{"\\nosuchsymbol", Mode::Math, std::nullopt}}) {
    EXPECT_EQ(symbol(c.text, c.mode), c.want) << c.text;
  }
  // The command that draws a character is the first the table lists.
  struct Back {
    char32_t ch;
    std::optional<std::string_view> want;
  };
  for (const Back& c : {Back{U'\u2264', "le"}, Back{U'\u2192', "to"}, Back{U'\u03b1', "alpha"}, Back{U'\u2260', "ne"},
                        Back{U'\u2211', "sum"}, Back{U'\u222b', "int"}, Back{U'a', std::nullopt},
                        Back{U'\u2603', std::nullopt}}) {
    EXPECT_EQ(command_of(c.ch), c.want) << static_cast<unsigned>(c.ch);
  }
  EXPECT_EQ(big_operator_of(U'\u220f'), "prod");
  EXPECT_EQ(big_operator_of(U'\u2264'), std::nullopt);

  for (const auto& [name, limits] : {std::pair{"lim", true}, {"max", true}, {"det", true}, {"sin", false},
                                     {"log", false}, {"exp", false}}) {
    const OperatorName* op = operator_name(name);
    ASSERT_NE(op, nullptr) << name;
    EXPECT_EQ(op->limits, limits) << name;
  }
  EXPECT_EQ(operator_name("foo"), nullptr);
}

}  // namespace
}  // namespace tex_test
}  // namespace quarn_math::tex
