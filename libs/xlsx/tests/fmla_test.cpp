#include "xlsx/parts/fmla.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formula/file_names.h"
#include "formula/printer.h"
#include "formula/shape.h"
#include "model/cell.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/parts/tables.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace fmla_test {
namespace {

namespace file_names = quarn_formula::file_names;

TEST(Tables, FunctionNames) {
  EXPECT_EQ(file_names::file_function_name("xlookup"), "_xlfn.XLOOKUP");
  EXPECT_EQ(file_names::file_function_name("filter"), "_xlfn._xlws.FILTER");
  EXPECT_EQ(file_names::file_function_name("Sort"), "_xlfn._xlws.SORT");
  EXPECT_EQ(file_names::file_function_name("Z.TEST"), "_xlfn.Z.TEST");
  EXPECT_EQ(file_names::file_function_name("SUM"), std::nullopt);
  EXPECT_EQ(file_names::file_function_name("_xlfn.XLOOKUP"), std::nullopt);
}

// The engineering functions added after the first file format carry the
// prefix; the older ones are stored by their plain names.
TEST(Tables, EngineeringFunctionNames) {
  for (std::string_view name : {"BITAND", "BITOR", "BITXOR", "BITLSHIFT", "BITRSHIFT", "ERF.PRECISE", "ERFC.PRECISE",
                                "IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH", "IMSINH", "IMTAN"})
    EXPECT_EQ(file_names::file_function_name(name), "_xlfn." + std::string(name)) << name;
  for (std::string_view name : {"BIN2DEC", "DEC2HEX", "CONVERT", "DELTA", "GESTEP", "ERF", "ERFC", "COMPLEX", "IMSUM",
                                "IMPRODUCT", "IMREAL", "IMCOS", "IMSIN", "BESSELJ", "BESSELK"})
    EXPECT_EQ(file_names::file_function_name(name), std::nullopt) << name;
}

TEST(Tables, NumberFormatsAndPapers) {
  EXPECT_EQ(tables::builtin_format(14), "m/d/yyyy");
  EXPECT_EQ(tables::builtin_format(22), "m/d/yyyy h:mm");
  EXPECT_EQ(tables::builtin_format(13), "# ?\?/??");
  EXPECT_EQ(tables::builtin_format(23), std::nullopt);
  EXPECT_EQ(tables::builtin_format(50), std::nullopt);
  EXPECT_EQ(tables::builtin_id("0.00"), 2u);
  EXPECT_EQ(tables::builtin_id("General"), 0u);
  EXPECT_EQ(tables::builtin_id("general"), std::nullopt);
  EXPECT_EQ(tables::builtin_id(*tables::builtin_format(5)), std::nullopt);
  EXPECT_EQ(tables::builtin_id(*tables::builtin_format(44)), std::nullopt);
  EXPECT_EQ(tables::builtin_id("@"), 49u);

  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> id;
  } papers[] = {{" a4 ", 9},         {"A-4", 9},     {"a_4", 9},        {"Chou #3", 73},   {"B5 (JIS)", 13},
                {"B4 (ISO)", 42},    {"Kaku#2", 71}, {"Postcard", 43},  {"Foolscap", std::nullopt}};
  for (const auto& p : papers) EXPECT_EQ(tables::paper_id(p.name), p.id) << p.name;
  EXPECT_EQ(tables::paper_name(2), std::nullopt);
  EXPECT_EQ(tables::paper_name(88), "B6");
}

TEST(Fmla, FromFile) {
  struct Case {
    std::string_view file, program;
  } cases[] = {
      {"=_xlfn.XLOOKUP(A1,B:B,C:C)", "XLOOKUP(A1,B:B,C:C)"},
      {"_xlfn._xlws.FILTER(A1:A9,B1:B9>0)", "FILTER(A1:A9,B1:B9>0)"},
      {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "LET(x,1,x+1)"},
      {"_xlfn.LAMBDA(_xlpm.f,_xlpm.f(2))", "LAMBDA(f,F(2))"},
      {"Table1[[#This Row],[Price]]", "Table1[@Price]"},
      {"=SUM(1,", "SUM(1,"},
      {"_xlfn.BYROW({1,2;3,4},_xleta.SUM)", "BYROW({1,2;3,4},SUM)"},
      {"_xlfn.LET(_xlpm.sum,1,SUM(_xlpm.sum))", "LET(sum,1,SUM(sum))"},
      // A prefixed function this system does not know keeps its prefix.
      {"_xlfn.NEWFUNC(\"x\",B1:B3)", "_xlfn.NEWFUNC(\"x\",B1:B3)"},
      {"_xlfn._xlws.NEWSORT(B1:B3)", "_xlfn._xlws.NEWSORT(B1:B3)"},
      {"_xlfn.IFERROR(1/0,2)", "IFERROR(1/0,2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmla::from_file(c.file), c.program) << c.file;
}

// The length limit holds for the formula as shown, so a file's prefixes
// do not push a formula within it past it.
TEST(Fmla, FromFileMeasuresTheTextWithoutPrefixes) {
  std::string program = "LET(x,A1,x";
  std::string file = "_xlfn.LET(_xlpm.x,A1,_xlpm.x";
  while (program.size() < 8000) {
    program += "+x";
    file += "+_xlpm.x";
  }
  program += ")";
  file += ")";
  ASSERT_GT(file.size(), 8192u);
  const auto read = fmla::from_file_parsed("=" + file);
  EXPECT_EQ(read.text, program);
  EXPECT_EQ(fmla::from_file(file), program);
  // Too long as shown too: kept as the file wrote it.
  std::string longer = file.substr(0, file.size() - 1);
  while (longer.size() < 8300 * 5) longer += "+_xlpm.x";
  longer += ")";
  EXPECT_EQ(fmla::from_file(longer), longer);
  const auto kept = fmla::from_file_parsed(longer);
  EXPECT_EQ(kept.text, longer);
  EXPECT_FALSE(kept.tree);
}

// Random formula texts as producers write them: references of every form,
// names, constants, file-spelled functions, lambdas and the operators.
struct RandomFormulas {
  explicit RandomFormulas(unsigned seed) : rng(seed) {}

  const std::string& pick(const std::vector<std::string>& from) { return from[rng() % from.size()]; }
  std::string operator()(int depth = 0) {
    switch (depth > 2 ? 0 : rng() % 5) {
      case 0: return pick(atoms);
      case 1: return (*this)(depth + 1) + pick(ops) + (*this)(depth + 1);
      case 2: return pick(calls) + "(" + (*this)(depth + 1) + "," + (*this)(depth + 1) + ")";
      case 3: return "(" + (*this)(depth + 1) + ")";
      default: return "_xlfn.LAMBDA(_xlpm.x,_xlpm.x+" + (*this)(depth + 1) + ")(" + pick(atoms) + ")";
    }
  }

  std::mt19937 rng;
  const std::vector<std::string> atoms = {
      "A1",        "$B$2",          "C$3",          "$D4",          "XFD1048576",   "A1:B2",         "$A:$A",
      "3:3",       "Sheet2!A1",     "'My Sheet'!B2:C3", "Sheet1:Sheet3!A1", "Table1[Col]", "Table1[[#This Row],[Col]]",
      "Rate",      "_xlpm.x",       "1.5",          "\"t\"\"x\"", "TRUE",         "#REF!",         "a1",
      "A01",       "{1,2;3,4}",     "-A1",          "A1%",          "[1]Sheet1!A1", "R1C1",          "LOG10"};
  const std::vector<std::string> calls = {"SUM",           "_xlfn.XLOOKUP", "_xlfn._xlws.FILTER", "IF",
                                          "_xlfn.SINGLE",  "_xlfn.ANCHORARRAY", "CONCAT", "INDEX"};
  const std::vector<std::string> ops = {"+", "-", "*", "/", "^", "&", "=", "<>", " ", ",", ":"};
};

// Reading a file's formula parses it once: where the program text is the
// file's text the tree comes with it, and it is the tree and text a parse of
// the program text gives, over random formulas as producers write them.
TEST(Fmla, FromFileParsedMatchesAParseOfItsText) {
  RandomFormulas expr(4040);
  int with_tree = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::string written = (expr.rng() % 2 ? "=" : "") + expr();
    const auto read = fmla::from_file_parsed(written);
    EXPECT_EQ(read.text, fmla::from_file(written)) << written;
    if (!read.tree) continue;
    ++with_tree;
    const auto parsed = quarn_model::cell::Formula::make(read.text);
    ASSERT_TRUE(parsed.held_tree()) << written;
    EXPECT_EQ(parsed.text_at({}), read.text) << written;
    EXPECT_TRUE(read.tree->eq(*parsed.held_tree())) << written;
  }
  EXPECT_GT(with_tree, 300);
}

// What a stored formula is saved as: its tree printed with the file
// spellings (the text itself when it has no tree and does not parse).
std::string file_text_of_tree(const quarn_model::Formula& f, quarn_core::CellRef at) {
  const auto e = f.expr_arc(at);
  if (!e) return f.text_at(at);
  return quarn_formula::printer::print(
      fmla::prefix_params(*e, {}).map([](quarn_formula::Expr n) { return fmla::expr_to_file(std::move(n)); }));
}

// A save takes a formula's own text where nothing in it is spelled
// otherwise in files, trusting it to be its tree printed. Over random
// formulas made the ways the model makes them: parsed from program text,
// without a tree, and read from a file, where shared formulas and columns
// of one shape take shifted trees and texts instead of a parse each.
TEST(Fmla, ToFileGivesTheTreePrintedInFileSpelling) {
  RandomFormulas expr(4041);
  std::string scratch;
  const auto check = [&](const quarn_model::Formula& f, quarn_core::CellRef at, std::string_view what) {
    const std::string want = file_text_of_tree(f, at);
    EXPECT_EQ(fmla::to_file(f, at, scratch), want) << what;
    EXPECT_EQ(fmla::to_file(f, at), want) << what;
  };
  constexpr std::uint32_t kRows = 6;  // cells in each column of one shape
  std::string body = "<sheetData>";
  std::vector<std::string> columns;
  for (std::uint32_t col = 0; col < 120; ++col) {
    const std::string written = expr();
    const auto program = quarn_model::Formula::make(fmla::from_file(written));
    check(program, {}, written);
    check(quarn_model::Formula::unparsed(program.text_at({})), {}, written);
    // Placed, at the cell it was typed in and elsewhere.
    const auto placed = quarn_model::Formula::placed_from(program, {3, 3});
    check(placed, {3, 3}, written);
    check(placed, {7, 5}, written);
    columns.push_back(written);
  }
  // Column c holds columns[c] as a shared formula (even columns) or as
  // formulas of their own, each the anchor's text moved to its cell (odd).
  for (std::uint32_t row = 0; row < kRows; ++row) {
    body += fmt::format("<row r=\"{}\">", row + 1);
    for (std::uint32_t col = 0; col < columns.size(); ++col) {
      const quarn_core::CellRef at{row, col};
      body += fmt::format("<c r=\"{}\">", at.a1());
      if (col % 2 == 0) {
        if (row == 0)
          body += fmt::format("<f t=\"shared\" ref=\"{}:{}\" si=\"{}\">{}</f>", at.a1(),
                              quarn_core::CellRef{kRows - 1, col}.a1(), col, xml::esc(columns[col]));
        else
          body += fmt::format("<f t=\"shared\" si=\"{}\"/>", col);
      } else {
        std::string moved;
        if (!quarn_formula::shape::shift_text(columns[col], {0, col}, at, moved)) moved = columns[col];
        body += fmt::format("<f>{}</f>", xml::esc(moved));
      }
      body += "<v>0</v></c>";
    }
    body += "</row>";
  }
  body += "</sheetData>";
  testing::Book book;
  book.sheet("Sheet1", body);
  const auto read = testing::open_book(book);
  ASSERT_EQ(read.workbook.sheets.size(), 1u);
  const auto& cells = read.workbook.sheet(0)->cells;
  int formulas = 0;
  for (std::uint32_t row = 0; row < kRows; ++row)
    for (std::uint32_t col = 0; col < columns.size(); ++col)
      if (const auto* c = cells.get(row, col); c && c->formula) {
        ++formulas;
        check(*c->formula, {row, col}, fmt::format("{} at {}", columns[col], quarn_core::CellRef{row, col}.a1()));
      }
  EXPECT_GT(formulas, 600);
}

// Columns of formulas of their own, as a producer writes them (each cell
// the column's first text moved to it, now and then another formula or a
// spelling of its own), read whole: every cell holds the formula a read of
// its text alone gives, tree and text, at the top of the grid and at its
// bottom edge, where moved references leave it.
TEST(Fmla, ColumnsOfOneShapeReadAsEachCellAlone) {
  RandomFormulas expr(515);
  constexpr std::uint32_t kRows = 24;
  for (const std::uint32_t top : {0u, quarn_core::addr::kLastRow - kRows + 1}) {
    std::vector<std::string> columns;
    for (std::uint32_t col = 0; col < 60; ++col) columns.push_back(expr());
    std::vector<std::vector<std::string>> texts(kRows, std::vector<std::string>(columns.size()));
    std::string body = "<sheetData>";
    for (std::uint32_t row = 0; row < kRows; ++row) {
      body += fmt::format("<row r=\"{}\">", top + row + 1);
      for (std::uint32_t col = 0; col < columns.size(); ++col) {
        const quarn_core::CellRef at{top + row, col};
        std::string& text = texts[row][col];
        if (expr.rng() % 8 == 0) text = expr();
        else if (!quarn_formula::shape::shift_text(columns[col], {top, col}, at, text)) text = columns[col];
        const char* value = expr.rng() % 2 ? "<v></v>" : "<v>1</v>";
        body += fmt::format("<c r=\"{}\"><f>{}</f>{}</c>", at.a1(), xml::esc(text), value);
      }
      body += "</row>";
    }
    body += "</sheetData>";
    testing::Book book;
    book.sheet("Sheet1", body);
    const auto read = testing::open_book(book);
    ASSERT_EQ(read.workbook.sheets.size(), 1u);
    const auto& cells = read.workbook.sheet(0)->cells;
    for (std::uint32_t row = 0; row < kRows; ++row) {
      for (std::uint32_t col = 0; col < columns.size(); ++col) {
        const std::string& text = texts[row][col];
        const auto want = quarn_model::Formula::make(fmla::from_file(text));
        const auto* c = cells.get(top + row, col);
        ASSERT_TRUE(c && c->formula) << text;
        const auto& got = *c->formula;
        const quarn_core::CellRef pos{top + row, col};
        EXPECT_EQ(got.text_at(pos), want.text_at(pos)) << text;
        ASSERT_EQ(got.held_tree() != nullptr, want.held_tree() != nullptr) << text;
        if (want.held_tree()) {
          // A cell of a run may hold the run's record: its own tree is the
          // one it reads as.
          EXPECT_TRUE(got.expr_arc(pos)->eq(*want.held_tree())) << text;
        }
        EXPECT_TRUE(got.legacy && !got.dynamic && !got.array) << text;
      }
    }
  }
}

TEST(Fmla, ToFile) {
  struct Case {
    std::string_view program, file;
  } cases[] = {
      {"LET(x,1,y,x+1,x+y)", "_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+1,_xlpm.x+_xlpm.y)"},
      {"LET(x,x,1)", "_xlfn.LET(_xlpm.x,x,1)"},
      {"LAMBDA(f,f(2))", "_xlfn.LAMBDA(_xlpm.f,_xlpm.F(2))"},
      {"=@A1:A10", "_xlfn.SINGLE(A1:A10)"},
      {"A1#", "_xlfn.ANCHORARRAY(A1)"},
      // The spill operator's call form, on a reference a function gives.
      {"SUM(ANCHORARRAY(OFFSET(A1,1,1)))", "SUM(_xlfn.ANCHORARRAY(OFFSET(A1,1,1)))"},
      {"SUM(A1:.A10)", "SUM(_xlfn.TRIMRANGE(A1:A10,2,2))"},
      {"A1:.A10", "_xlfn.TRIMRANGE(A1:A10,2,2)"},
      {"A1.:.A10", "_xlfn.TRIMRANGE(A1:A10,3,3)"},
      {"Table1[@Price]*2", "Table1[[#This Row],[Price]]*2"},
      {"XLOOKUP(1,A:A,B:B)+SORT(C1:C3)", "_xlfn.XLOOKUP(1,A:A,B:B)+_xlfn._xlws.SORT(C1:C3)"},
      {"SUM(A1:B2)*2", "SUM(A1:B2)*2"},
      {"SUM(1,", "SUM(1,"},
      // A function passed as a value is written as one; a name is not.
      {"BYROW({1,2;3,4},SUM)", "_xlfn.BYROW({1,2;3,4},_xleta.SUM)"},
      {"MAP(A1:A3,abs)+REDUCE(0,A1:A3,Total)", "_xlfn.MAP(A1:A3,_xleta.ABS)+_xlfn.REDUCE(0,A1:A3,Total)"},
      {"BYCOL(A1:B2,edate)", "_xlfn.BYCOL(A1:B2,_xleta.EDATE)"},
      {"SUM", "_xleta.SUM"},
      // A defined name a function has too is the name.
      {"REDUCE(0,A1:A3,Rate)*Days", "_xlfn.REDUCE(0,A1:A3,Rate)*Days"},
      // A bound name a function also has: the call is the function's.
      {"LET(sum,1,SUM(sum))", "_xlfn.LET(_xlpm.sum,1,SUM(_xlpm.sum))"},
      {"LAMBDA(abs,x,abs(x)+ABS(abs))", "_xlfn.LAMBDA(_xlpm.abs,_xlpm.x,ABS(_xlpm.x)+ABS(_xlpm.abs))"},
      {"LET(sum,LAMBDA(x,x),sum)", "_xlfn.LET(_xlpm.sum,_xlfn.LAMBDA(_xlpm.x,_xlpm.x),_xlpm.sum)"},
      {"_xlfn.NEWFUNC(\"x\",B1:B3)", "_xlfn.NEWFUNC(\"x\",B1:B3)"},
  };
  const auto defined = [](std::string_view name) { return name == "Rate" || name == "Days"; };
  for (const auto& c : cases) {
    EXPECT_EQ(fmla::text_to_file(c.program, {}, defined), c.file) << c.program;
    std::string scratch;
    EXPECT_EQ(fmla::to_file(quarn_model::Formula::make(c.program), {}, scratch, [] { return std::string_view(); }, defined),
              c.file)
        << c.program;
  }
  // The spill operator on an error literal (what a moved reference can
  // leave) writes the error alone.
  const auto spilled = quarn_formula::Expr::unary(quarn_formula::ast::kSpill,
                                                  quarn_formula::Expr::error(quarn_core::CellError::Ref));
  EXPECT_EQ(quarn_formula::printer::print(fmla::expr_to_file(spilled)), "#REF!");
  // A table reference without the table's name takes the holding table's.
  EXPECT_EQ(fmla::text_to_file("[@Qty]*[Price]", "T"), "T[[#This Row],[Qty]]*T[Price]");
  EXPECT_EQ(fmla::text_to_file("U[@Qty]", "T"), "U[[#This Row],[Qty]]");
  EXPECT_EQ(fmla::text_to_file("[@Qty]"), "[[#This Row],[Qty]]");
  // Reading back gives the program spelling.
  EXPECT_EQ(fmla::from_file(fmla::text_to_file("Table1[@Price]*2")), "Table1[@Price]*2");
  EXPECT_EQ(fmla::from_file(fmla::text_to_file("LET(x,1,y,x+1,x+y)")), "LET(x,1,y,x+1,x+y)");
  for (std::string_view program : {"BYROW({1,2;3,4},SUM)", "LET(sum,1,SUM(sum))", "_xlfn.NEWFUNC(\"x\",B1:B3)",
                                   "LAMBDA(f,F(2))(LAMBDA(x,x))", "_xlfn._xlws.NEWSORT(B1:B3)+SUM"})
    EXPECT_EQ(fmla::from_file(fmla::text_to_file(program, {}, [](std::string_view) { return false; })), program)
        << program;
  // A long operator chain does not recurse per link.
  std::string chain = "LET(x,1,x";
  for (int i = 0; i < 3000; ++i) chain += "+x";
  chain += ")";
  const std::string file = fmla::text_to_file(chain);
  EXPECT_EQ(file.substr(file.size() - 16), "_xlpm.x+_xlpm.x)");
}

TEST(Fmla, UnwrapsWrappedFormulas) {
  auto known = [](std::string_view name) { return name != "NOPE"; };
  auto not_arrayformula = [](std::string_view name) { return name != "ARRAYFORMULA"; };
  const std::string wrapped = R"x(IFERROR(__xludf.DUMMYFUNCTION("ARRAYFORMULA(A1:A3*2)"),4))x";
  EXPECT_EQ(fmla::unwrap_google_sheets(wrapped, known), "ARRAYFORMULA(A1:A3*2)");
  EXPECT_EQ(fmla::unwrap_google_sheets(wrapped, not_arrayformula), std::nullopt);
  EXPECT_EQ(fmla::unwrap_google_sheets(R"x(1+IFERROR(__xludf.DUMMYFUNCTION("A1+B1"),3))x", known), "1+(A1+B1)");
  EXPECT_EQ(fmla::unwrap_google_sheets(R"x(IFERROR(__xludf.DUMMYFUNCTION("SUM(("),3))x", known), std::nullopt);
  EXPECT_EQ(fmla::unwrap_google_sheets(R"x(IFERROR(__xludf.DUMMYFUNCTION("LAMBDA(_xlpm.x,x)"),3))x", known),
            "LAMBDA(x,x)");
  const std::string huge = "IFERROR(__xludf.DUMMYFUNCTION(\"" + std::string(8193, '1') + "\"),3)";
  EXPECT_EQ(fmla::unwrap_google_sheets(huge, known), std::nullopt);
  EXPECT_EQ(fmla::unwrap_google_sheets("SUM(A1)", known), std::nullopt);
  EXPECT_EQ(fmla::strip_param_prefix("_XLPM.abc"), "abc");
  EXPECT_EQ(fmla::strip_param_prefix("_xlpm"), "_xlpm");
}

}  // namespace
}  // namespace fmla_test
}  // namespace quarn_xlsx
