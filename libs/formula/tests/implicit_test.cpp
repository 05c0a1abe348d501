/*
 * Holds the quick check may_intersect against the rewrite legacy_form. Fixed formulas pin the
 * answers of the check, then random ones require that whenever it answers false, the rewrite
 * returns its input node. Both functions learn how calls and names behave from the Sig object
 * passed to them.
 */
#include "formula/implicit.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "formula/parser.h"

namespace implicit_test {
namespace {

using namespace quarn_formula;
using implicit::Param;

// Answers as a calculation engine could, from the name alone: some
// functions take values, some references whole, some arrays; a few give
// several values whatever their arguments hold.
class Sig final : public implicit::Signatures {
 public:
  Param param(std::string_view fn, std::size_t i, std::size_t) const override {
    if (fn == "SUM" || fn == "ROWS") return Param::Whole;
    if (fn == "SUMPRODUCT") return Param::Arrays;
    // The condition of IF takes one value, while its branches get Through.
    if (fn == "IF") return i == 0 ? Param::One : Param::Through;
    if (fn == "ROW") return Param::Shape;
    return Param::One;
  }
  bool gives_many(const Expr& call) const override {
    return call.fn_name() == "OFFSET" || call.fn_name() == "SEQUENCE";
  }
  bool name_gives_many(std::string_view name) const override { return name.starts_with("Many"); }
};

// The result is dereferenced unchecked, so the text must parse. The random test calls parse_top
// itself and skips failures.
Expr parse(std::string_view text) { return *parser::parse_top(text, false, false); }

TEST(ImplicitQuickCheck, TellsTreesThatReadOnlySingleCells) {
  const Sig sig;
  struct Case {
    std::string_view text;
    bool may;
  };
  // True means only that a rewrite is possible: Name+1 gets it although name_gives_many answers
  // false for "Name".
  const Case cases[] = {
      {"A1*2+1", false},
      {"IF(MOD(A1,3)=0,\"fizz\",A1&\"\")", false},
      {"-(A1)+$B$2%", false},
      {"SUM(A1:A3)", true},
      {"A1:A3", true},
      {"OFFSET(A1,1,1)", true},
      {"Name+1", true},
      {"{1,2}", true},
      {"A1#", true},
      {"A1 B1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(implicit::may_intersect(parse(c.text), sig), c.may) << c.text;
}

// Random trees: wherever the quick check finds nothing to intersect, the
// rewrite gives back the very same tree.
TEST(ImplicitQuickCheck, NeverMissesARewrite) {
  const Sig sig;
  std::mt19937 rng(20261216);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::vector<std::string> leaves = {"A1",   "B$2",    "Sheet2!C3", "A1:B2", "$A:$A", "1",
                                           "\"t\"", "TRUE",  "Name",      "ManyX", "{1;2}", "{3}",
                                           "#N/A", "A1#",    "@A1:A2"};
  const std::vector<std::string> calls = {"SUM", "ROWS", "SUMPRODUCT", "IF", "ROW", "MOD", "OFFSET", "SEQUENCE", "ABS"};
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    // From depth 4 on only leaves are returned, so generation ends; above that, one draw in three
    // stops early.
    if (depth > 3 || below(3) == 0) return leaves[below(static_cast<uint32_t>(leaves.size()))];
    switch (below(4)) {
      case 0: return gen(depth + 1) + (below(2) ? "+" : "&") + gen(depth + 1);
      case 1: return "-(" + gen(depth + 1) + ")";
      // Cases 2 and 3 both land here, so half of the inner nodes are calls, with one to three
      // arguments.
      default: {
        std::string out = calls[below(static_cast<uint32_t>(calls.size()))] + "(";
        for (uint32_t i = 0, n = 1 + below(3); i < n; ++i) out += (i ? "," : "") + gen(depth + 1);
        return out + ")";
      }
    }
  };
  int quick = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = gen(0);
    auto e = parser::parse_top(text, false, false);
    if (!e) continue;
    if (implicit::may_intersect(*e, sig)) continue;
    ++quick;
    // same_node is stricter than eq: an equal but rebuilt tree would fail.
    EXPECT_TRUE(implicit::legacy_form(*e, sig).same_node(*e)) << text;
  }
  // Keeps the test from passing emptily if the check answered true nearly everywhere.
  EXPECT_GT(quick, 300);
}

}  // namespace
}  // namespace implicit_test
