// quarn-cli check as a user runs it: usage errors, exit codes, the JSON
// report and the human summary over files written here.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/json_instances.h"
#include "engine/io/save.h"
#include "model/cell.h"
#include "model/workbook.h"
#include "quarn-cli/cli.h"
#include "quarn-cli/tests/binary.h"
#include "quarn-cli/tests/check_zip.h"

namespace check_e2e_test {
namespace {

using quarn_cli::testing::Outcome;
using quarn_cli::testing::run_cli;
using quarn_cli::testing::TempDir;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;

// Held as a string so that the expected error text can be joined with +.
const std::string kUsageText(quarn_cli::kUsage);

// A package as another program might write it: formulas whose cached value
// is missing, or stored under a type it does not have.
std::string package_with_odd_caches() {
  // A1 is 2, so the formulas give 3, 4, 6, 8, 10 and 12. G1 is the only one whose cached value has
  // both the right type and the right number.
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1">)"
      R"(<c r="A1"><v>2</v></c>)"
      R"(<c r="B1"><f>A1+1</f></c>)"                      // no cached value
      R"(<c r="C1" t="b"><f>A1*2</f><v>7</v></c>)"         // a logical that is 7
      R"(<c r="D1"><f>A1*3</f><v>abc</v></c>)"             // a number that is text
      R"(<c r="E1" t="e"><f>A1*4</f><v>#BOGUS!</v></c>)"   // an error that does not exist
      R"(<c r="F1" t="str"><f>A1*5</f><v>10</v></c>)"      // a number cached as text
      R"(<c r="G1"><f>A1*6</f><v>12</v></c>)"              // right
      R"(</row></sheetData></worksheet>)";
  // The parts form a chain: the root relationships lead to the workbook, whose sheet entry carries
  // an id that the workbook's own relationships resolve to the sheet part. The two ids must stay
  // equal, or the sheet cannot be found.
  return quarn_cli::testing::stored_zip({
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
       R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
       R"(</Types>)"},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
       R"(</Relationships>)"},
      {"xl/workbook.xml",
       R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
       R"(</Relationships>)"},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

// A workbook document with two formulas: one whose cached value is right and
// one whose cached value is wrong.
std::string book_with_a_wrong_cache() {
  // Rows and columns count from zero: A1 is 2, B1 caches the correct 6, and C1 caches 0.5 where
  // ROUND(2/3,2) gives 0.67.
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
  // The word after an option is taken as its value even when it starts with a dash, so "-1" is
  // reported as a bad number and not as an unknown option. A missing value has its own message.
  const Case cases[] = {
      {{"check"}, "missing <file-or-dir>"},
      {{"check", "x.xlsx", "--tolerance"}, "--tolerance needs a value"},
      {{"check", "x.xlsx", "--tolerance", "-1"}, "--tolerance needs a number \u2265 0, not `-1`"},
      {{"check", "x.xlsx", "--tolerance", "abc"}, "--tolerance needs a number \u2265 0, not `abc`"},
      {{"check", "x.xlsx", "--max-report", "2.5"}, "--max-report needs a whole number, not `2.5`"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_cli(c.args);
    // A usage error exits with 2, which keeps it apart from the 1 of a check that found problems.
    // Standard output stays empty, so a caller reading the report there never receives usage text.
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
  // One usable workbook, one broken file and one missing file, with an option placed after the
  // paths to show that the order is free.
  const Outcome r = run_cli({"check", "--json", book, junk, gone, "--max-report", "5"});
  EXPECT_EQ(r.code, 1);
  // Files that cannot be opened are reported inside the JSON document, so standard error stays
  // empty.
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
  // Values in the report keep their JSON type: expected and actual are numbers here, not formatted
  // text.
  EXPECT_EQ(c["mismatches"][0]["cell"], "Sheet1!C1");
  EXPECT_EQ(c["mismatches"][0]["expected"], 0.5);
  EXPECT_EQ(c["mismatches"][0]["actual"], 0.67);
  EXPECT_EQ(c["mismatches"][0]["kind"], "numeric");
  EXPECT_EQ(c["signatures"]["number \u2192 number"], 1);
  EXPECT_EQ(files[1]["opened"], false);
  EXPECT_TRUE(files[1]["error"].is_string());
  // The path stands in front of the system's message, as in the record that the file pipeline
  // returns.
  EXPECT_EQ(files[2]["error"], gone + ": No such file or directory");
  EXPECT_EQ((*doc)["totals"]["files"], 3);
  // The broken and the missing file both count as failed, and both are still part of the total of
  // three.
  EXPECT_EQ((*doc)["totals"]["failedToOpen"], 2);
  EXPECT_EQ((*doc)["tolerance"], 1e-9);

  // Looser tolerance: the wrong cache still differs at 0.17.
  const Outcome human = run_cli({"check", book, "--tolerance", "0.1"});
  EXPECT_EQ(human.code, 1);
  // Matches the file's heading, its counts and its mismatch line as one piece, so their order and
  // spacing are checked too. The two formulas are both checked, one matched and one mismatched,
  // and the mismatch line ends with the functions the formula uses.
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
  // The failure is printed in the summary on standard output and is not lost because there was no
  // file to list.
  EXPECT_NE(r.out.find("can't open: no workbook files were found in the requested inputs"), std::string::npos)
      << r.out;
}

// A folder of good and bad files: every file has its record in walk order,
// a bad one never stops the next, and a clean workbook alone exits 0.
TEST(CheckE2e, BadFilesNeverStopTheOthers) {
  TempDir dir;
  quarn_model::workbook::Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(2));
  Cell f = Cell::with_formula(Formula::make("A1*3"));
  f.value = Value::number(6);
  wb.sheet_mut(0)->set_cell(0, 1, f);
  // The letter at the start of each name fixes the walk order, and the indices into `files`
  // further down depend on it.
  const std::string good = dir.write("a-good.xlsx", *quarn_engine::io::save_bytes(wb, "a-good.xlsx"));
  const std::string odd = dir.write("b-odd-caches.xlsx", package_with_odd_caches());
  // The explicit length keeps the zero bytes: built from the literal alone, the string would end
  // after the eighth byte, at the first zero.
  const std::string text = dir.write("c-picture.xlsx", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string empty = dir.write("d-empty.xlsm", "");
  const std::string locked = dir.write("e-locked.xlsx", "");
  ::chmod(locked.c_str(), 0);
  const bool binding = ::geteuid() != 0;  // permissions do not bind the superuser
  std::filesystem::create_directories(dir.path("f-sub"));
  // Lies in a folder that sorts after the bad files, so finding it in the report proves that the
  // walk went on past them.
  const std::string later = dir.write("f-sub/later.xlsx", *quarn_engine::io::save_bytes(wb, "later.xlsx"));

  // Run on its own first, because the exit code of the whole folder is 1 whatever this workbook
  // gives.
  const Outcome alone = run_cli({"check", good});
  EXPECT_EQ(alone.code, 0) << alone.out;

  const Outcome r = run_cli({"check", "--json", dir.root().string()});
  ::chmod(locked.c_str(), 0600);
  // The locked file's mode is restored before any check on this run, so a failing ASSERT does not
  // leave it unreadable.
  EXPECT_EQ(r.code, 1);
  auto doc = quarn_core::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  const auto& files = (*doc)["files"];
  const std::vector<std::string> order = {good, odd, text, empty, locked, later};
  // Guards the indexing that follows; a missing record would otherwise shift the later files onto
  // the wrong names.
  ASSERT_EQ(files.size(), order.size()) << r.out;
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(files[i]["path"], order[i]);
  // The workbook with odd caches counts as opened: a wrong cached value is a matter for the
  // comparison, not a reason to refuse the file.
  for (std::size_t i : {0u, 1u, 5u}) {
    EXPECT_EQ(files[i]["opened"], true) << order[i] << ": " << files[i]["error"];
  }
  EXPECT_EQ(files[0]["calc"]["mismatched"], 0);
  // Writing the clean workbook and reading it back changes nothing; the differences are streamed
  // out when that stops being true.
  EXPECT_TRUE(files[0]["roundTrip"]["differing"].empty()) << files[0]["roundTrip"]["differing"];

  // The missing cache is not compared; a wrong-typed one is either dropped
  // by the reader (no oracle) or disagrees with the engine's number, but is
  // never taken for agreement.
  const auto& c = files[1]["calc"];
  EXPECT_EQ(c["formulaCells"], 6);
  EXPECT_GE(c["noOracle"], 1);
  // None of the formulas is volatile, so the two groups must add up to all six.
  EXPECT_EQ(c["checked"].get<int>() + c["noOracle"].get<int>(), 6);
  EXPECT_EQ(c["matched"], 1) << c;
  // G1 is the single match, so whatever else was compared must have mismatched. If only B1 had no
  // oracle, five cells would be checked and four of them mismatched.
  EXPECT_EQ(c["mismatched"].get<int>(), c["checked"].get<int>() - 1) << c;

  // The picture and the empty file must be refused with a stated reason; an "internal error" would
  // mean that the failure was not foreseen by the reader.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(files[i]["opened"], false) << order[i];
    const std::string error = files[i]["error"];
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(error.starts_with("internal error")) << error;
  }
  // For the superuser the mode does not block reading, so the message would be a different one and
  // is not compared.
  if (binding) {
    EXPECT_EQ(files[4]["error"], locked + ": Permission denied");
  }
  // The total counts the files that could not be opened as well.
  EXPECT_EQ((*doc)["totals"]["files"], 6);
}

}  // namespace
}  // namespace check_e2e_test
