#include "formula/shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"

namespace shape_test {
namespace {

using namespace quarn_formula;
using quarn_core::CellRef;

CellRef at(std::string_view a1) { return *CellRef::parse(a1); }

std::optional<std::string> shape_of(std::string_view text, CellRef where) {
  std::string out;
  if (!shape::relative_shape(text, where, out)) return std::nullopt;
  return out;
}

TEST(Shape, EqualShapesAreTheSameFormulaMoved) {
  struct Case {
    std::string_view a;
    std::string_view at_a;
    std::string_view b;
    std::string_view at_b;
    bool same;
  };
  const Case cases[] = {
      {"A1*2+1", "B1", "A2*2+1", "B2", true},
      {"A1*2+1", "B1", "A3*2+1", "B2", false},
      {"SUM(A$1:A5)", "B5", "SUM(A$1:A6)", "B6", true},
      {"SUM(A$1:A5)", "B5", "SUM(A$2:A6)", "B6", false},
      {"$A$1+B1", "C1", "$A$1+C1", "D1", true},
      {"$A$1+B1", "C1", "$A$2+C2", "D2", false},
      {"LOG10(A1)", "B1", "LOG10(A2)", "B2", true},  // a function name is no reference
      {"LOG10(A1)", "B1", "LOG11(A2)", "B2", false},
      {"\"A1\"&A1", "B1", "\"A1\"&A2", "B2", true},  // nor is text
      {"\"A1\"&A1", "B1", "\"A2\"&A2", "B2", false},
      {"Sheet2!A1+1", "B1", "Sheet2!A2+1", "B2", true},
      {"'A1'!A1", "B1", "'A2'!A2", "B2", false},
      {"A1:B2 B2:C3", "D1", "A2:B3 B3:C4", "D2", true},
      {"1E5+A1", "B1", "1E5+A2", "B2", true},
      {"Tbl[Col1]+A1", "B1", "Tbl[Col1]+A2", "B2", true},
  };
  for (const Case& c : cases) {
    auto a = shape_of(c.a, at(c.at_a));
    auto b = shape_of(c.b, at(c.at_b));
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(*a == *b, c.same) << c.a << " at " << c.at_a << " / " << c.b << " at " << c.at_b;
  }
}

TEST(Shape, RefusesReferencesThePrinterSpellsOtherwiseAndTreesItCannotVouchFor) {
  for (std::string_view text : {"a1+1", "A01+1", "SUM($b$2)"}) EXPECT_FALSE(shape_of(text, at("C3"))) << text;
  // Whole columns and rows move without a cell reference in the text, a
  // sheet named like a cell is no reference: the shape cannot vouch.
  for (std::string_view text : {"SUM(A:A)+A1", "SUM(1:1)", "A1:B3!C1", "\"x\"&A1:B3!C1"}) {
    auto tree = parser::parse(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_FALSE(shape::shape_covers(*tree, text)) << text;
  }
  for (std::string_view text : {"A1*2+1", "SUM(A$1:A5)", "IF(A1>0,\"A1\",-B2%)", "Sheet2!A1#"}) {
    auto tree = parser::parse(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_TRUE(shape::shape_covers(*tree, text)) << text;
  }
}

// Random formulas written at two cells from one pattern: wherever the shape
// vouches, the first tree shifted is the second tree and prints as its text.
TEST(Shape, ShiftedTreeEqualsTheParseWhereverTheShapeVouches) {
  const std::string_view patterns[] = {
      "@*2+1",          "SUM(@:@)",           "IF(@>0,\"A1\",@&\"x\")", "LOG10(@)+@%",   "Sheet2!@+'My Sheet'!@",
      "@#",             "-@^2",               "@:@ @:@",                "AVERAGE(@,@,1E5)", "XFE1+@",
      "SUM(@:@)/COUNT(@:@)", "{1,2;3,4}+@",   "Tbl[Col]+@",             "@=TRUE",        "INDEX(@:@,2)+#REF!",
  };
  std::mt19937 rng(21);
  int vouched = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string_view pattern = patterns[round % std::size(patterns)];
    const CellRef p1{static_cast<uint32_t>(rng() % 5000 + 100), static_cast<uint32_t>(rng() % 200 + 30)};
    const CellRef p2{static_cast<uint32_t>(rng() % 5000 + 100), static_cast<uint32_t>(rng() % 200 + 30)};
    std::string t1, t2;
    for (char ch : pattern) {
      if (ch != '@') {
        t1 += ch;
        t2 += ch;
        continue;
      }
      const bool col_abs = rng() % 3 == 0;
      const bool row_abs = rng() % 3 == 0;
      const int64_t dc = static_cast<int64_t>(rng() % 41) - 20;
      const int64_t dr = static_cast<int64_t>(rng() % 81) - 40;
      const auto fixed_col = static_cast<uint32_t>(rng() % 300);
      const auto fixed_row = static_cast<uint32_t>(rng() % 9000);
      auto write = [&](std::string& out, CellRef p) {
        RefAnchor a;
        a.col_abs = col_abs;
        a.row_abs = row_abs;
        a.col = col_abs ? fixed_col : static_cast<uint32_t>(int64_t{p.col} + dc);
        a.row = row_abs ? fixed_row : static_cast<uint32_t>(int64_t{p.row} + dr);
        printer::push_anchor_a1(out, a);
      };
      write(t1, p1);
      write(t2, p2);
    }
    auto s1 = shape_of(t1, p1);
    auto s2 = shape_of(t2, p2);
    ASSERT_TRUE(s1 && s2) << t1;
    ASSERT_EQ(*s1, *s2) << t1 << " / " << t2;
    auto e1 = parser::parse(t1);
    auto e2 = parser::parse(t2);
    ASSERT_TRUE(e1 && e2) << t1;
    if (print(*e1) != t1 || !shape::shape_covers(*e1, t1)) continue;
    ++vouched;
    const Expr moved = adjust::shift_relative(*e1, int64_t{p2.row} - int64_t{p1.row}, int64_t{p2.col} - int64_t{p1.col});
    EXPECT_TRUE(moved.eq(*e2)) << t1 << " -> " << t2;
    EXPECT_EQ(print(moved), t2);
  }
  EXPECT_GT(vouched, 400);
}

// A shared formula's followers take the master's text moved as text: over
// random formulas (relative and absolute parts, ranges, whole lines, names,
// table and 3-D references, R1C1-like names, reference-like strings) moved
// anywhere, off the grid's edges too, the moved text is the printed text of
// the moved tree wherever the master's shape vouches and the move stays on
// the grid, and it is refused wherever the moved tree holds #REF!.
TEST(Shape, ShiftedTextIsThePrintOfTheShiftedTree) {
  const std::string_view patterns[] = {
      "@*2+1",        "SUM(@:@)",          "IF(@>0,\"A1\",@&\"B$2\")", "Sheet2!@+'My Sheet'!@", "Sheet1:Sheet3!@+@",
      "SUM(A:A)+@",   "SUM(1:1)+@",        "Rate*@+R1C1",              "Tbl[Col]+@",             "Tbl[[#This Row],[A1]]+@",
      "@:@ @:@",      "-@^2%",             "LOG10(@)+XFE1",            "\"it's @\"&@",           "INDEX(@:@,2)+#REF!",
      "@#",           "{1,\"A1\";3,4}+@",  "SUM(@,@,@)/COUNT(@:@)",
  };
  std::mt19937 rng(40);
  int vouched = 0;
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string_view pattern = patterns[round % std::size(patterns)];
    // Cells near the grid's edges as well as inside it.
    auto cell = [&] {
      const bool edge = rng() % 4 == 0;
      const auto row = static_cast<uint32_t>(edge ? quarn_core::addr::kLastRow - rng() % 30 : rng() % 40);
      const auto col = static_cast<uint32_t>(edge ? quarn_core::addr::kLastCol - rng() % 10 : rng() % 12);
      return CellRef{row, col};
    };
    const CellRef from = cell();
    const CellRef to = rng() % 3 == 0 ? cell() : CellRef{static_cast<uint32_t>(rng() % 60), static_cast<uint32_t>(rng() % 20)};
    std::string text;
    for (char ch : pattern) {
      if (ch != '@') {
        text += ch;
        continue;
      }
      RefAnchor a;
      a.col_abs = rng() % 3 == 0;
      a.row_abs = rng() % 3 == 0;
      a.col = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(int64_t{from.col} + int64_t(rng() % 9) - 4, 0),
                                                      quarn_core::addr::kLastCol));
      a.row = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(int64_t{from.row} + int64_t(rng() % 9) - 4, 0),
                                                      quarn_core::addr::kLastRow));
      printer::push_anchor_a1(text, a);
    }
    auto tree = parser::parse(text);
    ASSERT_TRUE(tree) << text;
    if (print(*tree) != text || !shape::shape_covers(*tree, text)) continue;
    const Expr moved =
        adjust::shift_relative(*tree, int64_t{to.row} - int64_t{from.row}, int64_t{to.col} - int64_t{from.col});
    std::string out;
    if (!shape::shift_text(text, from, to, out)) {
      ++refused;
      EXPECT_NE(print(moved).find("#REF!"), std::string::npos) << text << " to " << to.a1();
      continue;
    }
    ++vouched;
    EXPECT_EQ(out, print(moved)) << text << " from " << from.a1() << " to " << to.a1();
  }
  EXPECT_GT(vouched, 600);
  EXPECT_GT(refused, 50);
}

// The memo against the plain path: columns of random formulas written as
// a producer writes them (each cell its own text, relative parts moved
// down the column), with absolute, relative and mixed parts, ranges, other
// sheets, functions, quoted texts and sheet names that look like cells,
// near the grid's edges, and now and then a text that breaks the column's
// shape (a part off by one, lower case, a leading zero, another literal).
// Wherever the memo answers, its tree is the parse of the text.
TEST(Shape, MemoAnswersTheParseOfEveryTextItTakes) {
  const std::string_view patterns[] = {
      "@+1",           "@*2+@",                "SUM(@:@)",          "IF(MOD(@,3)=0,\"fizz\",@&\"\")",
      "Sheet2!@-@",    "'My Sheet'!@:@+@",     "\"A1 \"\"@\"\"\"&@", "LOG10(@)+XFD1",
      "VLOOKUP(@,$A$1:$B$9,2,FALSE)", "@:@ @:@", "-@^2%",           "{1,\"A1\"}+@",
      "Tbl[Col]+@",    "SUM(@,@,@)/COUNT(@:@)", "'A1'!@+@",         "@=TRUE",
  };
  std::mt19937 rng(77);
  int hits = 0;
  int takes = 0;
  for (int column = 0; column < 120; ++column) {
    const std::string_view pattern = patterns[column % std::size(patterns)];
    const bool edge = column % 3 == 0;
    const auto col = static_cast<uint32_t>(edge ? quarn_core::addr::kLastCol - rng() % 4 : rng() % 30);
    uint32_t row = static_cast<uint32_t>(edge ? quarn_core::addr::kLastRow - 60 - rng() % 40 : rng() % 50);
    // Each '@' of the pattern: its "$" parts and where it points from the
    // column's first cell.
    struct Part {
      bool col_abs, row_abs;
      int64_t dc, dr;
    };
    std::vector<Part> parts;
    for (char ch : pattern)
      if (ch == '@')
        parts.push_back(Part{rng() % 3 == 0, rng() % 3 == 0, static_cast<int64_t>(rng() % 7) - 3,
                             static_cast<int64_t>(rng() % 9) - 6});
    const CellRef first{row, col};
    shape::Memo memo(4);
    for (int k = 0; k < 40; ++k, row += 1 + (rng() % 5 == 0 ? 1 : 0)) {
      if (row > quarn_core::addr::kLastRow) break;
      const CellRef here{row, col};
      std::string text;
      std::size_t n = 0;
      bool off_grid = false;
      for (char ch : pattern) {
        if (ch != '@') {
          text += ch;
          continue;
        }
        const Part& p = parts[n++];
        const int64_t c = int64_t{first.col} + p.dc + (p.col_abs ? 0 : int64_t{here.col} - first.col);
        const int64_t r = int64_t{first.row} + p.dr + (p.row_abs ? 0 : int64_t{here.row} - first.row);
        if (c < 0 || r < 0 || c > quarn_core::addr::kLastCol || r > quarn_core::addr::kLastRow) off_grid = true;
        RefAnchor a;
        a.col_abs = p.col_abs;
        a.row_abs = p.row_abs;
        a.col = static_cast<uint32_t>(std::clamp<int64_t>(c, 0, quarn_core::addr::kLastCol));
        a.row = static_cast<uint32_t>(std::clamp<int64_t>(r, 0, quarn_core::addr::kLastRow));
        printer::push_anchor_a1(text, a);
      }
      if (off_grid) continue;
      switch (rng() % 12) {
        case 0: {  // a digit one more
          const std::size_t d = text.find_last_of("123456789");
          if (d != std::string::npos && text[d] != '9') ++text[d];
          break;
        }
        case 1:
          for (char& ch : text)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
          break;
        case 2: {
          const std::size_t d = text.find_first_of("123456789");
          if (d != std::string::npos) text.insert(d, "0");
          break;
        }
        case 3: text += "+0"; break;
        default: break;
      }
      auto plain = parser::parse(text);
      if (auto hit = memo.reuse(text, here)) {
        ++hits;
        ASSERT_TRUE(plain) << text;
        EXPECT_TRUE(adjust::shift_relative(hit->tree, hit->rows, hit->cols).eq(*plain)) << text << " at " << here.a1();
        // A formula holding the shared tree moved reads its references so.
        EXPECT_TRUE(adjust::shift_relative_wrapping(hit->tree, hit->rows, hit->cols).eq(*plain))
            << text << " at " << here.a1();
        EXPECT_EQ(print(*plain), text);
        continue;
      }
      if (plain && print(*plain) == text) {
        ++takes;
        memo.remember(text, here, *plain);
      }
    }
  }
  EXPECT_GT(hits, 1500);
  EXPECT_GT(takes, 300);
}

}  // namespace
}  // namespace shape_test
