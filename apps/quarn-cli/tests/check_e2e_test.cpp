// quarn-cli check as a user runs it: usage errors, exit codes, the JSON
// report and the human summary over files written here.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "engine/io/save.h"
#include "model/cell.h"
#include "model/workbook.h"
#include "quarn-cli/cli.h"
#include "quarn-cli/tests/binary.h"

namespace {

using quarn_cli::testing::Outcome;
using quarn_cli::testing::run_cli;
using quarn_cli::testing::TempDir;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;

const std::string kUsageText(quarn_cli::kUsage);

// A workbook document with two formulas: one whose cached value is right and
// one whose cached value is wrong.
std::string book_with_a_wrong_cache() {
  quarn_model::workbook::Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(2));
  Cell right = Cell::with_formula(Formula::make("A1*3"));
  right.value = Value::number(6);
  wb.sheet_mut(0)->set_cell(0, 1, right);
  Cell wrong = Cell::with_formula(Formula::make("ROUND(A1/3,2)"));
  wrong.value = Value::number(0.5);
  wb.sheet_mut(0)->set_cell(0, 2, wrong);
  return *quarn_engine::io::save_bytes(wb, "book.json");
}

TEST(CheckE2e, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"check"}, "missing <file-or-dir>"},
      {{"check", "x.xlsx", "--tolerance"}, "--tolerance needs a value"},
      {{"check", "x.xlsx", "--tolerance", "-1"}, "--tolerance needs a number \u2265 0, not `-1`"},
      {{"check", "x.xlsx", "--tolerance", "abc"}, "--tolerance needs a number \u2265 0, not `abc`"},
      {{"check", "x.xlsx", "--max-report", "2.5"}, "--max-report needs a whole number, not `2.5`"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_cli(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarn-cli: " + c.message + "\n" + kUsageText + "\n");
  }
}

TEST(CheckE2e, JsonReportAndExitCodes) {
  TempDir dir;
  const std::string book = dir.write("book.json", book_with_a_wrong_cache());
  const std::string junk = dir.write("junk.xlsx", std::string("PK\x03\x04broken", 10));
  const std::string gone = dir.path("gone.xlsx");
  const Outcome r = run_cli({"check", "--json", book, junk, gone, "--max-report", "5"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto doc = quarn_core::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ((*doc)["schema"], "quarn-check/1");
  const auto& files = (*doc)["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["path"], book);
  EXPECT_EQ(files[0]["opened"], true);
  const auto& c = files[0]["calc"];
  EXPECT_EQ(c["formulaCells"], 2);
  EXPECT_EQ(c["matched"], 1);
  EXPECT_EQ(c["mismatched"], 1);
  EXPECT_EQ(c["mismatches"][0]["cell"], "Sheet1!C1");
  EXPECT_EQ(c["mismatches"][0]["expected"], 0.5);
  EXPECT_EQ(c["mismatches"][0]["actual"], 0.67);
  EXPECT_EQ(c["mismatches"][0]["kind"], "numeric");
  EXPECT_EQ(c["signatures"]["number \u2192 number"], 1);
  EXPECT_EQ(files[1]["opened"], false);
  EXPECT_TRUE(files[1]["error"].is_string());
  EXPECT_EQ(files[2]["error"], gone + ": No such file or directory");
  EXPECT_EQ((*doc)["totals"]["files"], 3);
  EXPECT_EQ((*doc)["totals"]["failedToOpen"], 2);
  EXPECT_EQ((*doc)["tolerance"], 1e-9);

  // Looser tolerance: the wrong cache still differs at 0.17.
  const Outcome human = run_cli({"check", book, "--tolerance", "0.1"});
  EXPECT_EQ(human.code, 1);
  EXPECT_NE(human.out.find("== " + book + "\n  formulas 2: 2 checked, 1 matched, 1 mismatched, 0 no oracle, 0 volatile\n"
                           "  mismatch Sheet1!C1  =ROUND(A1/3,2)  expected 0.5  got 0.67  [ROUND]\n"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("\nfiles: 1 (1 opened, 0 failed to open)\n"), std::string::npos);
}

TEST(CheckE2e, NothingFoundIsStillReported) {
  TempDir dir;
  dir.write("notes.txt", "x");
  const Outcome r = run_cli({"check", dir.root().string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("can't open: no workbook files were found in the requested inputs"), std::string::npos)
      << r.out;
}

}  // namespace
