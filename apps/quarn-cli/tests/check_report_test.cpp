// The check report over records built here: totals, the JSON document, the
// ranking orders, cutting texts to a width, and the human summary as it is
// written to standard output.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_instances.h"
#include "quarn-cli/check/report.h"
#include "quarn-cli/cli.h"

namespace check_report_test {
namespace {

namespace report = quarn_cli::check::report;
using quarn_cli::check::Category;
using quarn_cli::check::FileReport;
using quarn_cli::check::FnStat;
using quarn_cli::check::Mismatch;
using quarn_cli::check::Settings;
using quarn_core::CellError;
using quarn_core::Value;

// What `print` writes to standard output.
template <class F>
std::string captured(F&& print) {
  // Output still buffered from before the call goes to the real standard output first; otherwise
  // it would end up at the head of the captured text.
  quarn_cli::flush_out();
  char path[] = "/tmp/quarn-check-report-XXXXXX";
  // mkstemp writes the chosen name over the X's, so the path has to be a writable array, and the
  // same array later tells unlink what to remove.
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  // The copy keeps the real standard output reachable while descriptor 1 points at the temporary
  // file, so that it can be put back afterwards.
  const int saved = ::dup(1);
  ::dup2(fd, 1);
  print();
  // This flush has to come before descriptor 1 is restored: text still in the buffer would
  // otherwise go to the real standard output and be absent from the result.
  quarn_cli::flush_out();
  ::dup2(saved, 1);
  ::close(saved);
  // Descriptor 1 was a duplicate of fd and shares its file offset, which now stands at the end of
  // the written text. Reading has to start with a seek back to 0.
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  // A read may return fewer bytes than the buffer holds, so just n bytes are appended. The loop
  // ends at 0, the end of the file, and also at -1, a failed read.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  ::unlink(path);
  return text;
}

// One entry per category name, in the order of kCategoryNames, each with no differences and no
// examples. Callers pick a category by its index, so that order matters to them.
std::vector<Category> all_equal() {
  std::vector<Category> cats;
  for (std::string_view name : quarn_cli::check::kCategoryNames) cats.push_back({name, 0, {}});
  return cats;
}

// One file with two mismatches (one kept), one that did not open and one
// whose round trip failed.
std::vector<FileReport> sample_records() {
  // The counts have to add up, as the expected summary prints them side by side: 5 formulas are 4
  // checked and 1 without an oracle, and the 4 checked are 2 matched and 2 mismatched.
  FileReport a;
  a.path = "books/a.xlsx";
  a.calc.formula_cells = 5;
  a.calc.checked = 4;
  a.calc.matched = 2;
  a.calc.mismatched = 2;
  a.calc.no_oracle = 1;
  a.calc.bool_as_number = 1;
  // The first number of each triple is the checked count: SUM's 3 shows up under "checked" in the
  // summary. PI has no mismatch, which makes it the entry a ranking can drop.
  a.calc.functions = {{"SUM", {3, 1, 1}}, {"ABS", {1, 1, 1}}, {"PI", {2, 0, 0}}};
  a.calc.signatures = {{"number \u2192 #VALUE!", 1}, {"number \u2192 number", 1}};
  Mismatch m;
  m.cell = "Sheet1!B2";
  // The line break is there on purpose: the JSON document keeps it as it is, while the human
  // summary has to print it as \n to stay on one line.
  m.formula = "=SUM(A1,\n1)";
  m.functions = {"SUM"};
  m.expected = Value::number(3.5);
  m.actual = Value::error(CellError::Value);
  m.kind = "error";
  m.primary = true;
  // One record is kept for a mismatched count of 2, so the summary has to add a line saying "1
  // more mismatches".
  a.calc.mismatches = {m};
  a.round_trip.categories = all_equal();
  // Index 1 is "values", the name the tests expect among the differing categories. With 7
  // differences and 3 examples the summary ends the list with "4 more".
  a.round_trip.categories[1].diffs = 7;
  a.round_trip.categories[1].examples = {"Sheet1!A1: 1 \u2192 2", "x\ty", "z"};

  FileReport b;
  b.path = "books/b.xlsx";
  // The error text alone marks the file as not opened. Its counts keep their defaults, and the
  // JSON document still carries them as zeros.
  b.error = "books/b.xlsx: No such\nfile";

  FileReport c;
  c.path = "c.xlsx";
  c.calc.formula_cells = 1;
  c.calc.checked = 1;
  c.calc.matched = 1;
  c.calc.stale_cache = true;
  c.calc.functions = {{"ABS", {1, 0, 0}}};
  // A failed round trip has an error in place of categories. It counts both as failed and as
  // differing, so the totals reach 2 differing files together with the first record.
  c.round_trip.error = "write failed: nope";
  return {a, b, c};
}

TEST(CheckReport, TotalsAndJson) {
  const auto records = sample_records();
  const report::Totals t = report::totals(records);
  EXPECT_EQ(t.files, 3u);
  EXPECT_EQ(t.opened, 2u);
  EXPECT_EQ(t.failed_to_open, 1u);
  EXPECT_EQ(t.formula_cells, 6u);
  EXPECT_EQ(t.round_trip_failed, 1u);
  EXPECT_EQ(t.round_trip_differing, 2u);
  // This counts files, not differences: the 7 differences in "values" all belong to one file and
  // give 1.
  EXPECT_EQ(t.categories_differing, (std::map<std::string, std::uint64_t>{{"values", 1}}));
  // ABS occurs in two files, and its triples are added field by field: {1, 1, 1} and {1, 0, 0}
  // give {2, 1, 1}.
  EXPECT_EQ(t.functions.at("ABS"), (FnStat{2, 1, 1}));

  Settings s;
  const auto doc = report::report_json(records, s);
  const std::string text = quarn_core::json::pretty(doc);
  // Keys of every object come out in byte order.
  std::vector<std::size_t> top;
  // The line break and the indent of exactly two spaces tie the search to top-level keys; a nested
  // key of the same name, such as "functions", stands deeper and can't match.
  for (std::string_view key : {"files", "functions", "schema", "signatures", "tolerance", "totals"})
    top.push_back(text.find("\n  \"" + std::string(key) + "\": "));
  EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
  // A key that isn't found gives npos, the largest value, which would still pass as sorted if it
  // came last. Hence the separate count.
  EXPECT_EQ(std::count(top.begin(), top.end(), std::string::npos), 0);
  EXPECT_EQ(doc["schema"], "quarn-check/1");
  EXPECT_EQ(doc["files"].size(), 3u);
  EXPECT_EQ(doc["files"][1]["opened"], false);
  EXPECT_EQ(doc["files"][1]["calc"]["formulaCells"], 0);
  EXPECT_TRUE(doc["files"][0]["error"].is_null());
  const auto& mm = doc["files"][0]["calc"]["mismatches"][0];
  EXPECT_EQ(mm["expected"], 3.5);
  EXPECT_EQ(mm["actual"]["error"], "#VALUE!");
  EXPECT_EQ(mm["formula"], "=SUM(A1,\n1)");
  const auto& cats = doc["files"][0]["roundTrip"]["categories"];
  EXPECT_EQ(cats.size(), 14u);
  EXPECT_EQ(cats["values"]["equal"], false);
  EXPECT_EQ(cats["sheets"]["equal"], true);
  EXPECT_EQ(doc["files"][0]["roundTrip"]["differing"], nlohmann::json::array({"values"}));
  EXPECT_EQ(doc["files"][2]["roundTrip"]["error"], "write failed: nope");
  EXPECT_EQ(doc["totals"]["categoriesDiffering"]["values"], 1);
  EXPECT_EQ(doc["totals"]["roundTripDiffering"], 2);
  // Ranking: primary, then mismatched, descending, then name.
  std::vector<std::string> order;
  // ABS and SUM tie with 1 primary and 1 mismatched each, so the name decides. PI, with no
  // mismatch, is still listed here, whereas ranked() below leaves it out.
  for (const auto& f : doc["functions"]) order.push_back(f["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"ABS", "SUM", "PI"}));
  EXPECT_EQ(report::ranked(t.functions).size(), 2u);
}

TEST(CheckReport, FitAndEscape) {
  EXPECT_EQ(report::fit("short", 10), "short");
  const std::string long_path(60, 'p');
  // The width is counted in characters, not bytes: of 61 characters the last 49 stay, 48 p's and
  // the two-byte é, and the ellipsis makes 50. The end is kept because it holds a path's file
  // name.
  const std::string fitted = report::fit(long_path + "é", 50);
  EXPECT_TRUE(fitted.starts_with("\u2026"));
  EXPECT_EQ(fitted, "\u2026" + std::string(48, 'p') + "é");
  EXPECT_EQ(report::escape_line("a\nb\rc\td"), "a\\nb\\rc\\td");
}

TEST(CheckReport, HumanSummary) {
  const auto records = sample_records();
  const std::string text = captured([&] { report::print_human(records, Settings{}); });
  // The path column is as wide as the longest path, here the 12 characters of books/a.xlsx, so a
  // longer path in the sample records would shift each column of the table.
  const std::string want =
      "== books/a.xlsx\n"
      "  formulas 5: 4 checked, 2 matched, 2 mismatched, 1 no oracle, 0 volatile\n"
      "  (1 matched TRUE/FALSE results were saved by the producer as 1/0, without t=\"b\")\n"
      "  mismatch Sheet1!B2  =SUM(A1,\\n1)  expected 3.5  got #VALUE!  [SUM]\n"
      "  \u2026 1 more mismatches\n"
      "  round trip values: 7 difference(s)\n"
      "    Sheet1!A1: 1 \u2192 2\n"
      "    x\\ty\n"
      "    z\n"
      "    \u2026 4 more\n"
      "== books/b.xlsx\n"
      "  can't open: books/b.xlsx: No such\\nfile\n"
      "== c.xlsx\n"
      "  formulas 1: 1 checked, 1 matched, 0 mismatched, 0 no oracle, 0 volatile\n"
      "  (the producer asked for a full recalculation on load: its cached values aren't results)\n"
      "  round trip: write failed: nope\n"
      "\n"
      "file          formulas   checked   matched  mismatch  no-oracle  volatile  round trip\n"
      "books/a.xlsx         5         4         2         2          1         0  values\n"
      "books/b.xlsx  can't open: books/b.xlsx: No such\\nfile\n"
      "c.xlsx               1         1         1         0          0         0  FAILED\n"
      "\n"
      "top mismatching functions (primary = no mismatching precedent):\n"
      "  function               primary  mismatched   checked\n"
      "  ABS                          1           1         2\n"
      "  SUM                          1           1         3\n"
      "\n"
      "mismatch signatures (expected \u2192 Quarn):\n"
      "         1  number \u2192 #VALUE!\n"
      "         1  number \u2192 number\n"
      "\n"
      "files: 3 (2 opened, 1 failed to open)\n"
      "formula cells: 6 (5 checked: 3 matched, 2 mismatched; 1 no oracle; 0 volatile)\n"
      "booleans saved as 1/0 by the producer: 1 (counted as matched)\n"
      "round trip: 2 of 2 files differ (1 failed); categories (files): values 1\n";
  EXPECT_EQ(text, want);

  // With no records the path column shrinks to its heading, and the rankings and the line on
  // booleans are left out altogether.
  const std::string empty = captured([] { report::print_human({}, Settings{}); });
  EXPECT_EQ(empty,
            "\n"
            "file  formulas   checked   matched  mismatch  no-oracle  volatile  round trip\n"
            "\n"
            "files: 0 (0 opened, 0 failed to open)\n"
            "formula cells: 0 (0 checked: 0 matched, 0 mismatched; 0 no oracle; 0 volatile)\n"
            "round trip: 0 of 0 files differ\n");

  // A limit of 0 still ranks one entry of each.
  Settings zero;
  zero.max_report = 0;
  const std::string ranked = captured([&] { report::print_rankings(report::totals(records), zero); });
  // ABS wins its tie with SUM by name, so it is the one entry that stays.
  EXPECT_NE(ranked.find("  ABS "), std::string::npos);
  EXPECT_EQ(ranked.find("  SUM "), std::string::npos);
}

}  // namespace
}  // namespace check_report_test
