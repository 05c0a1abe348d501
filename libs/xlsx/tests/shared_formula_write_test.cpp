// Columns of one formula moved row by row are saved as shared formulas: the
// markup of the groups, what stays a formula of its own, the same bytes on
// any number of threads, and the formulas read back (by this reader and by
// openpyxl) exactly as they were stored.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "xlsx/ooxml/read.h"
#include "xlsx/tests/sheet_write_support.h"
#include "xlsx/tests/test_data.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::write {
namespace shared_formula_write_test {
namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::workbook::Workbook;
using quarn_xlsx::sheet_write::test_support::has;
using quarn_xlsx::sheet_write::test_support::put_formula;
using quarn_xlsx::sheet_write::test_support::slice;

std::string sheet_xml(const Workbook& wb) { return quarn_xlsx::sheet_write::test_support::write(wb); }

// Every formula of the first sheet by position: its text and flags.
std::map<CellRef, Formula> formulas(const Workbook& wb) {
  std::map<CellRef, Formula> out;
  for (auto item : wb.sheet(0)->cells.iter())
    if (item.cell.formula) out[item.pos] = *item.cell.formula;
  return out;
}

// The package read back by this reader: the formulas of its first sheet.
std::map<CellRef, Formula> read_back(const std::string& bytes) {
  auto imported = quarn_xlsx::read::read_xlsx(bytes, {});
  EXPECT_TRUE(imported.has_value());
  if (!imported) return {};
  return formulas(imported->workbook);
}

// The same texts, trees and array ranges (a file without the dynamic-array
// mark reads back every plain formula as legacy, so that flag is left out).
void expect_same(const std::map<CellRef, Formula>& saved, const std::map<CellRef, Formula>& read) {
  ASSERT_EQ(saved.size(), read.size());
  for (const auto& [pos, f] : saved) {
    const auto it = read.find(pos);
    ASSERT_NE(it, read.end()) << pos.a1();
    EXPECT_EQ(it->second.text_at(pos), f.text_at(pos)) << pos.a1();
    EXPECT_EQ(it->second.held_tree() != nullptr, f.held_tree() != nullptr) << pos.a1();
    if (it->second.held_tree() && f.held_tree()) {
      EXPECT_TRUE(*it->second.expr_arc(pos) == *f.expr_arc(pos)) << pos.a1();
    }
    EXPECT_EQ(it->second.array, f.array) << pos.a1();
    EXPECT_EQ(it->second.dynamic, f.dynamic) << pos.a1();
  }
}

TEST(SharedFormulaWrite, GroupsRunsDownAColumnAndLeavesTheRestAlone) {
  Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 6; ++r) {
    // A: one run of six; B: a run broken by another formula in row 4;
    // C: absolute parts stay put; D: whole columns move in the tree but not
    // in the text, so each stays a formula of its own.
    put_formula(s, fmt::format("A{}", r + 1).c_str(), fmt::format("A{}+1", r + 2).c_str(), Value::number(r));
    put_formula(s, fmt::format("B{}", r + 1).c_str(),
                r == 3 ? "7" : fmt::format("SUM(A{}:A$9)", r + 1).c_str(), Value::number(1));
    put_formula(s, fmt::format("C{}", r + 1).c_str(), fmt::format("$A$1*C{}", r + 7).c_str(), Value::text("t"));
    put_formula(s, fmt::format("D{}", r + 1).c_str(), "SUM(A:A)", Value::number(3));
  }
  // E: a gap between rows 2 and 4 ends the group; F: a dynamic formula.
  put_formula(s, "E1", "A1", Value::number(0));
  put_formula(s, "E2", "A2", Value::number(0));
  put_formula(s, "E4", "A4", Value::number(0));
  put_formula(s, "F1", "A1", Value::number(0), std::nullopt, true);
  put_formula(s, "F2", "A2", Value::number(0), std::nullopt, true);
  // G: one placed record, as a fill writes it; in G1 its reference wraps
  // to the grid's last row, which a group from there could not say.
  const quarn_model::FormulaRef run = quarn_model::FormulaRef::make(Formula::placed_from(Formula::make("A1*2"), {1, 6}));
  for (std::uint32_t r = 0; r < 6; ++r) s.set_cell(r, 6, Cell::with_formula(run));

  const std::string xml = sheet_xml(wb);
  EXPECT_TRUE(has(xml, "<c r=\"A1\"><f t=\"shared\" ref=\"A1:A6\" si=\"0\">A2+1</f><v>0</v></c>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"A6\"><f t=\"shared\" si=\"0\"/><v>5</v></c>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"1\">SUM(A1:A$9)</f>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"B4\"><f>7</f>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"B5\"><f t=\"shared\" ref=\"B5:B6\" si=\"")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"C2\" t=\"str\"><f t=\"shared\" si=\"2\"/><v>t</v></c>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"D2\"><f>SUM(A:A)</f>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"E1\"><f t=\"shared\" ref=\"E1:E2\" si=\"3\">A1</f>")) << xml;
  // A group of one cell is a plain formula.
  EXPECT_TRUE(has(xml, "<c r=\"E4\"><f>A4</f>")) << xml;
  EXPECT_TRUE(has(slice(xml, "<c r=\"F2\"", "</c>"), "t=\"array\"")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"G1\"><f>A1048576*2</f>")) << xml;
  EXPECT_TRUE(has(xml, "<c r=\"G2\"><f t=\"shared\" ref=\"G2:G6\" si=\"")) << xml;

  const auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "shared.xlsx", 1);
  ASSERT_TRUE(bytes.has_value());
  expect_same(formulas(wb), read_back(*bytes));
}

// Random columns of a few shapes of formula, with gaps, breaks and other
// cells between them, over enough rows to be written in two blocks (40
// columns of 1,000 rows or more hold more cells than the 32,768 of a block),
// half of the columns filled (a shape's cells holding one placed record):
// the package is the same on one thread and on several, and every formula
// reads back as it was stored.
Workbook random_book(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  const char* shapes[] = {"A{r}+1", "$A$1*B{r}", "SUM(A$1:A{r})", "IF(C{r}>2,\"x\",D{n})", "A{n}&\"-\"&$B{r}",
                          "VLOOKUP(A{r},$C$1:$D$50,2,FALSE)"};
  const std::uint32_t rows = 1000 + pick(200);
  for (std::uint32_t c = 0; c < 40; ++c) {
    std::uint32_t shape = pick(6);
    const bool filled = pick(2) == 0;
    quarn_model::FormulaRef run;
    CellRef run_at;
    std::uint32_t run_shape = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t roll = pick(100);
      if (roll < 3) continue;
      if (roll < 5) {
        s.set_cell(r, c, Cell(Value::number(r)));
        continue;
      }
      if (roll < 7) shape = pick(6);
      std::string text = fmt::format(fmt::runtime(shapes[shape]), fmt::arg("r", r + 1), fmt::arg("n", r + 2));
      Formula f = Formula::make(text);
      f.legacy = pick(2) == 0;
      if (filled && (!run || run_shape != shape)) {
        run = quarn_model::FormulaRef::make(Formula::placed_from(f, {r, c}));
        run_at = {r, c};
        run_shape = shape;
      }
      Cell cell = filled && run->copies_to(run_at, {r, c}) ? Cell::with_formula(run) : Cell::with_formula(std::move(f));
      cell.value = pick(3) == 0 ? Value::text("v") : Value::number(r);
      s.set_cell(r, c, std::move(cell));
    }
  }
  return wb;
}

TEST(SharedFormulaWrite, RandomColumnsReadBackTheSameOnAnyNumberOfThreads) {
  const Workbook wb = random_book(5);
  const auto one = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1);
  ASSERT_TRUE(one.has_value());
  const auto many = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 4);
  ASSERT_TRUE(many.has_value());
  EXPECT_TRUE(*one == *many);
  expect_same(formulas(wb), read_back(*many));
}

// openpyxl, an independent reader, turns each group back into the same
// formula texts.
TEST(SharedFormulaWrite, OpenpyxlReadsTheGroupsAsTheirFormulas) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "openpyxl is missing (scripts/setup installs python3-openpyxl)";
    GTEST_SKIP() << "openpyxl is not installed";
  }
  const Workbook wb = random_book(7);
  const auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 4);
  ASSERT_TRUE(bytes.has_value());
  char dir[] = "/tmp/quarn-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/book.xlsx";
  std::ofstream(path, std::ios::binary) << *bytes;
  const std::string command = "/usr/bin/python3 -c \"import openpyxl,sys\n"
                              "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                              "for row in ws.iter_rows():\n"
                              "  for c in row:\n"
                              "    if c.data_type == 'f': print(c.coordinate, c.value)\n\" " +
                              path + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::map<std::string, std::string> seen;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe.get())) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    seen[line.substr(0, space)] = line.substr(space + 1);
  }
  pipe.reset();
  std::remove(path.c_str());
  ::rmdir(dir);
  const auto want = formulas(wb);
  ASSERT_EQ(seen.size(), want.size());
  for (const auto& [pos, f] : want) EXPECT_EQ(seen[pos.a1()], "=" + f.text_at(pos)) << pos.a1();
}

}  // namespace
}  // namespace shared_formula_write_test
}  // namespace quarn_xlsx::write
