// The list commands through the built binary, on a list with dates,
// accented texts, numbers, blanks and an error read from CSV: sorting,
// filtering, tables with a totals row and removing duplicates, each saved
// as XLSX and read back; the command listing and MCP reach them; openpyxl
// reads the table and the AutoFilter, and ssconvert shows the same values.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "core/value.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"

namespace quarn_cli::testing {
namespace data_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Sheet;
using quarn_model::workbook::Workbook;

// Five records under a header, so the tests address A1:E6. The last record repeats the first
// except for the case of the customer's name, which makes it a tie when sorting and a duplicate
// when removing. #N/A and the blank both sit in Amount (D3 and D5), and the accented names check
// that text survives CSV and XLSX.
constexpr const char* kList =
    "Date,Customer,City,Amount,Note\n"
    "2024-03-05,Zo\u00eb,M\u00e1laga,120.5,\n"
    "2024-01-17,\u00c2ngela,\u00c9vora,#N/A,late\n"
    "2024-02-29,\u00c9mile,Z\u00fcrich,75,\n"
    "2024-01-03,\u00d3lafur,Reykjav\u00edk,,\n"
    "2024-03-05,zo\u00eb,M\u00e1laga,120.5,\n";

// Writes the list afresh on each call, so a test can save several books from the same starting
// data without one run's commands reaching the next. The result is the path that the readers and
// outside programs are given.
std::string run_and_save(TempDir& dir, const std::vector<std::string>& cmds, const std::string& name) {
  return run_and_save_to(dir.write("list.csv", kList), cmds, dir.path(name));
}

// The parse result is dereferenced unchecked, so a1 must be a valid single-cell reference, as the
// literals in these tests are.
Value value(const Sheet& s, std::string_view a1) {
  const CellRef c = *CellRef::parse(a1);
  return s.value(c.row, c.col);
}

// Column B from row 2 down.
std::vector<std::string> customers(const Sheet& s, std::uint32_t n) {
  std::vector<std::string> out;
  // Rows and columns count from 0 here: r = 1 is sheet row 2 and column 1 is B. A cell that holds
  // no text gives "", so a row emptied by a command still takes its place in the list.
  for (std::uint32_t r = 1; r <= n; ++r) out.emplace_back(s.value(r, 1).is_text() ? s.value(r, 1).as_text() : "");
  return out;
}

TEST(DataE2e, SortByAmountThenCustomer) {
  TempDir dir;
  const Workbook wb = read_saved_xlsx(run_and_save(
      dir, {R"(data.sort={"range": "A1:E6", "keys": [{"column": "D"}, {"column": "B", "order": "desc"}]})"},
      "sorted.xlsx"));
  const Sheet& s = *wb.sheet(0);
  // Numbers first, the same amount by customer descending (case aside, so
  // the tie keeps its order), then the error, the blank last.
  EXPECT_EQ(customers(s, 5), (std::vector<std::string>{"\u00c9mile", "Zo\u00eb", "zo\u00eb", "\u00c2ngela",
                                                        "\u00d3lafur"}));
  // #N/A started in D3 beside the note "late". Finding both in row 5 shows that the sort moves
  // whole records and not just the key column.
  EXPECT_EQ(value(s, "D5"), Value::error(quarn_core::CellError::NA));
  EXPECT_EQ(value(s, "E5"), Value::text("late"));
  EXPECT_TRUE(value(s, "D6").is_empty());

  const Outcome r = run_cli({"run", "--quiet", "--in", dir.write("list.csv", kList), "--cmd",
                             R"(data.sort={"range": "A1:E6", "keys": [{"column": "ZZZZ"}, {"column": "D"}, )"
                             R"({"column": "A", "order": "desc"}, {"row": 0}]})"});
  EXPECT_EQ(r.code, 0) << r.err;  // rows are read only when sorting columns; ZZZZ is skipped
  // The same zero row key is refused once the orientation makes the sort read it, and the failed
  // command turns the exit code to 1.
  const Outcome bad = run_cli({"run", "--quiet", "--in", dir.write("list.csv", kList), "--cmd",
                               R"(data.sort={"range": "A1:E6", "orientation": "columns", "keys": [{"row": 0}]})"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("invalid parameters for `data.sort`: sort key row must be 1 or greater"), std::string::npos)
      << bad.err;
}

TEST(DataE2e, FilterHidesRowsAndIsSaved) {
  TempDir dir;
  // data.filterBy names a column but no range, so data.filter has to run first to set the range it
  // works on.
  const Workbook wb = read_saved_xlsx(run_and_save(
      dir,
      {R"(data.filter={"range": "A1:E6"})", R"(data.filterBy={"column": "C", "custom": {"op": "=", "value": "m*"}})"},
      "filtered.xlsx"));
  const Sheet& s = *wb.sheet(0);
  ASSERT_TRUE(s.autofilter);
  EXPECT_EQ(s.autofilter->range, *RangeRef::parse("A1:E6"));
  ASSERT_EQ(s.autofilter->criteria.size(), 1u);
  std::vector<bool> hidden;
  for (std::uint32_t r = 1; r <= 5; ++r) hidden.push_back(s.is_row_hidden(r));
  EXPECT_EQ(hidden, (std::vector<bool>{false, true, true, true, false}));

  // H lies outside A:E, the columns of the filter set by the command before it, so the second
  // command fails and the run exits with 1.
  const Outcome r = run_cli({"run", "--quiet", "--in", dir.write("list.csv", kList), "--cmd",
                             R"(data.filter={"range": "A1:E6"})", "--cmd",
                             R"(data.filterBy={"column": "H", "values": ["x"]})"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("invalid parameters for `data.filterBy`: column outside the filter range"), std::string::npos)
      << r.err;
}

// The order matters: the table must exist before the next two commands can name it, and the total
// row comes before the function put in it. The last command types over a header cell, which has to
// rename the table's column as well. The openpyxl test below builds its book from the same
// commands.
const char* const kTableCmds[] = {
    R"(insert.table={"range": "A1:E6", "name": "Orders", "style": "TableStyleLight9"})",
    R"(table.totalRow={"table": "Orders"})",
    R"(table.totalFunction={"table": "Orders", "column": "Amount", "function": "max"})",
    R"(cell.set={"cell": "C1", "input": "Town"})",
};

TEST(DataE2e, TableWithTotalsAndARenamedHeader) {
  TempDir dir;
  const Workbook wb = read_saved_xlsx(run_and_save(dir, {std::begin(kTableCmds), std::end(kTableCmds)}, "table.xlsx"));
  const Sheet& s = *wb.sheet(0);
  ASSERT_EQ(s.tables.size(), 1u);
  const quarn_model::Table& t = s.tables[0];
  EXPECT_EQ(t.name, "Orders");
  // The totals row is added below the records, so the table made over A1:E6 now ends at row 7.
  EXPECT_EQ(t.range, *RangeRef::parse("A1:E7"));
  EXPECT_TRUE(t.totals_row);
  // Columns count from 0, so index 2 is C, whose header was City until cell.set wrote Town over
  // it.
  EXPECT_EQ(t.columns[2].name, "Town");
  EXPECT_EQ(value(s, "A7"), Value::text("Total"));
  EXPECT_EQ(value(s, "D7"), Value::error(quarn_core::CellError::NA));  // MAX over an error

  // Refusals: the exact messages, nothing saved.
  const std::string refused = dir.path("refused.xlsx");
  // The first name contains a space and the second reads as a cell reference; a table name may be
  // neither.
  const std::pair<const char*, const char*> bad[] = {
      {R"(insert.table={"range": "A1:E6", "name": "Sales 2024"})", "The name that you entered is not valid."},
      {R"(insert.table={"range": "A1:E6", "name": "C3"})", "The name that you entered is not valid."},
  };
  for (const auto& [cmd, message] : bad) {
    const Outcome r = run_cli({"run", "--quiet", "--in", dir.write("list.csv", kList), "--out", refused, "--cmd", cmd});
    EXPECT_EQ(r.code, 1) << cmd;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // A failing command must stop the run before it writes --out. Both cases share this path, so
    // it has to be absent after each of them.
    EXPECT_FALSE(std::filesystem::exists(refused));
  }
}

TEST(DataE2e, RemoveDuplicatesCaseAside) {
  TempDir dir;
  const std::vector<std::string> cmds = {R"(data.removeDuplicates={"range": "A1:E6", "columns": ["B", "D"]})"};
  // Run without --quiet, unlike the other runs here, because the command's result is read from the
  // standard output below.
  std::vector<std::string> args = {"run", "--in", dir.write("list.csv", kList), "--out", dir.path("dedup.xlsx")};
  for (const auto& c : cmds) args.insert(args.end(), {"--cmd", c});
  const Outcome r = run_cli(args);
  ASSERT_EQ(r.code, 0) << r.err;
  // Only B and D are compared, so the records in rows 2 and 6 match with case aside and the first
  // is kept. The header is not counted: five records give 4 remaining and 1 removed.
  EXPECT_NE(r.out.find(R"("result":{"remaining":4,"removed":1})"), std::string::npos) << r.out;
  const Workbook wb = read_saved_xlsx(dir.path("dedup.xlsx"));
  // Asks for five records although four remain: the closing "" shows that the rows moved up and
  // nothing was left behind in row 6.
  EXPECT_EQ(customers(*wb.sheet(0), 5),
            (std::vector<std::string>{"Zo\u00eb", "\u00c2ngela", "\u00c9mile", "\u00d3lafur", ""}));
}

TEST(DataE2e, CommandsListAndMcpReachThem) {
  // The search may list further commands; the loop below just requires these four ids to be among
  // them.
  const Outcome listed = run_cli({"commands", "--json", "--search", "table."});
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::vector<std::string> ids;
  for (const Json& c : Json::parse(listed.out)) ids.push_back(c["id"]);
  for (const char* id : {"table.totalRow", "table.rename", "table.resize", "table.convertToRange"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;

  TempDir dir;
  // One request per line, all answered by one mcp process on the same workbook. The filter call
  // gives a column but no range, so it depends on what the earlier calls left there.
  const std::string calls =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_table","arguments":)"
      R"({"range":"A1:E6","name":"Orders"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sort_range","arguments":)"
      R"({"range":"A1:E6","keys":[{"column":"A","order":"desc"}]}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"filter","arguments":)"
      R"({"column":"D","top":{"count":1}}}})"
      "\n";
  const Outcome m = run_cli({"mcp", "--in", dir.write("list.csv", kList)}, dir.write("calls.jsonl", calls));
  ASSERT_EQ(m.code, 0) << m.err;
  std::vector<Json> replies;
  std::size_t at = 0;
  while (at < m.out.size()) {
    const std::size_t nl = m.out.find('\n', at);
    // For a last line without a newline, nl is npos: substr then takes the rest of the text, and
    // at moves to the end, which stops the loop.
    replies.push_back(Json::parse(m.out.substr(at, nl - at)));
    at = nl == std::string::npos ? m.out.size() : nl + 1;
  }
  // Must be an ASSERT, since replies are indexed up to 2 below.
  ASSERT_EQ(replies.size(), 3u) << m.out;
  // A result without an isError field counts as a success, hence the default of false.
  for (const Json& r : replies) EXPECT_FALSE(r["result"].value("isError", false)) << r.dump();
  EXPECT_NE(replies[0].dump().find("Orders"), std::string::npos);
  // The request sorted A1:E6, but the reply names A2:E6: the header row was recognised and left in
  // place.
  EXPECT_NE(replies[1].dump().find("A2:E6"), std::string::npos);
  EXPECT_NE(replies[2].dump().find("hiddenRows"), std::string::npos);
}

// ---- real clients ----

TEST(DataClients, OpenpyxlReadsTheTableAndTheAutoFilter) {
  // A working import prints nothing. With stderr merged in, a missing module leaves its traceback
  // in the output, which makes the comparison with "" fail.
  if (!have("/usr/bin/python3") || run_shell("/usr/bin/python3 -c 'import openpyxl' 2>&1") != "") {
    // Under CI a missing openpyxl is a failure, so that the check cannot drop out unnoticed as a
    // skip.
    if (std::getenv("CI")) FAIL() << "openpyxl is missing (scripts/setup installs python3-openpyxl)";
    GTEST_SKIP() << "openpyxl is not installed";
  }
  TempDir dir;
  const std::string table = run_and_save(dir, {std::begin(kTableCmds), std::end(kTableCmds)}, "table.xlsx");
  const std::string filtered = run_and_save(
      dir, {R"(data.filter={"range": "A1:E6"})", R"(data.filterBy={"column": "D", "values": ["75"]})"},
      "filtered.xlsx");
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                       "t = ws.tables['Orders']\n"
                                       "print(t.name, t.ref, t.tableStyleInfo.name, t.totalsRowCount)\n"
                                       "print([c.name for c in t.tableColumns])\n"
                                       "print([c.totalsRowFunction for c in t.tableColumns])\n"
                                       "print(ws['A7'].value, ws['D7'].value, ws['B2'].value)\n"
                                       "f = openpyxl.load_workbook(sys.argv[2]).active\n"
                                       "print(f.auto_filter.ref, [c.colId for c in f.auto_filter.filterColumn])\n"
                                       "print([r for r in range(2, 7) if f.row_dimensions[r].hidden])\n");
  // With stderr merged into the output, a Python error shows up in the failed comparison instead
  // of an unexplained empty string.
  const std::string got = run_shell("/usr/bin/python3 " + script + " " + table + " " + filtered + " 2>&1");
  // openpyxl returns the formula and not its value, so D7 reads as SUBTOTAL with 104, the maximum
  // that leaves out hidden rows. The 'sum' under Note comes from table.totalRow, since no command
  // sets it. colId counts from 0, so 3 is column D, and 75 stands in row 4 alone, which hides the
  // other four records.
  EXPECT_EQ(got,
            "Orders A1:E7 TableStyleLight9 1\n"
            "['Date', 'Customer', 'Town', 'Amount', 'Note']\n"
            "[None, None, None, 'max', 'sum']\n"
            "Total =SUBTOTAL(104,Orders[Amount]) Zo\u00eb\n"
            "A1:E6 [3]\n"
            "[2, 3, 5, 6]\n");
}

TEST(DataClients, SsconvertShowsTheSameValues) {
  QUARN_REQUIRE_PROGRAM("ssconvert");
  TempDir dir;
  const std::string path = run_and_save(
      dir,
      {R"(insert.table={"range": "A1:E6", "name": "Orders"})",
       R"(data.sort={"range": "A1:E6", "keys": [{"column": "A"}, {"column": "B"}]})",
       R"(data.removeDuplicates={"range": "A1:E6"})"},
      "sorted.xlsx");
  const Outcome ours = run_cli({"cat", path, "--range", "A1:E5", "--csv"});
  ASSERT_EQ(ours.code, 0) << ours.err;
  const std::string csv = dir.path("ssconvert.csv");
  run_shell("ssconvert " + path + " " + csv + " >/dev/null 2>&1");
  // ssconvert writes the separators of the dates (the first field) as its
  // locale has them.
  std::string theirs;
  // Slashes are replaced in the first field alone: 2024/01/03 becomes 2024-01-03, while the slash
  // of #N/A in the Amount field has to stay. A comma ends the date field and a newline starts the
  // next one.
  bool in_date = true;
  for (char c : slurp(csv)) {
    // Quotes and carriage returns are dropped because the two programs may quote fields and end
    // lines differently; the quotes of our own output are removed below to match.
    if (c == '\r' || c == '"') continue;
    if (c == ',') in_date = false;
    if (c == '\n') in_date = true;
    theirs += in_date && c == '/' ? '-' : c;
  }
  std::string mine;
  for (char c : ours.out)
    if (c != '"') mine += c;
  EXPECT_EQ(theirs, mine);
}

// The accounting formats of the comma style are built in, but ssconvert
// knows no code for their ids unless the styles part defines it.
TEST(DataClients, SsconvertKnowsTheCommaStyle) {
  QUARN_REQUIRE_PROGRAM("ssconvert");
  TempDir dir;
  // The second command needs the ~ delimiter because its format code contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::string path = run_and_save(
      dir, {R"(home.comma={"range": "D2:D6"})",
            R"~(home.numberFormat={"range": "E2", "code": "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"})~"},
      "comma.xlsx");
  const std::string report = run_shell("ssconvert " + path + " " + dir.path("comma.csv") + " 2>&1");
  EXPECT_EQ(report.find("Undefined number format"), std::string::npos) << report;
  // The message would also be missing if ssconvert had converted nothing, so the CSV must have
  // content for the check above to count.
  EXPECT_FALSE(slurp(dir.path("comma.csv")).empty()) << report;
}

// soffice finds a sheet's AutoFilter by its hidden defined name: without
// it only the hidden rows arrive, with neither buttons nor criteria.
TEST(DataClients, SofficeSeesTheAutoFilter) {
  QUARN_REQUIRE_PROGRAM("soffice");
  TempDir dir;
  const std::string path = run_and_save(
      dir, {R"(data.filter={"range": "A1:E6"})", R"(data.filterBy={"column": "D", "values": ["75"]})"},
      "filtered.xlsx");
  const std::string report = soffice_convert(dir, path, "fods", "fods");
  const std::string flat = slurp(dir.path("fods") + "/filtered.fods");
  ASSERT_FALSE(flat.empty()) << report;
  // The sheet is called list after the CSV file it was read from, so the range is looked up under
  // that name.
  const auto range = flat.find(R"(table:target-range-address="list.A1:list.E6")");
  ASSERT_NE(range, std::string::npos) << report;
  // Cuts out the text from the range address to the end of its element, so that the checks below
  // cannot be met by another database range in the document.
  const std::string entry = flat.substr(range, flat.find("</table:database-range>", range) - range);
  EXPECT_NE(entry.find(R"(table:display-filter-buttons="true")"), std::string::npos) << entry;
  EXPECT_NE(entry.find(R"(table:value="75")"), std::string::npos) << entry;
  // Field numbers count from 0 within the range, so 3 is column D.
  EXPECT_NE(entry.find(R"(table:field-number="3")"), std::string::npos) << entry;
}

}  // namespace
}  // namespace data_e2e_test
}  // namespace quarn_cli::testing
