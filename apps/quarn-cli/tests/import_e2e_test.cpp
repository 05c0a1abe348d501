// Importing files into tables through the built binary: a CSV file and a
// JSON array become tables on new sheets that openpyxl reads back, and a
// file that cannot be imported fails the run with its message.

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"

namespace quarn_cli::testing {
namespace import_e2e_test {
namespace {

// Puts each command behind its own --cmd, in the order given, so a single run carries them all and
// later commands see the tables made by earlier ones.
Outcome run_cmds(const std::vector<std::string>& cmds, const std::string& out) {
  std::vector<std::string> args = {"run", "--out", out};
  for (const auto& c : cmds) args.insert(args.end(), {"--cmd", c});
  return run_cli(args);
}

TEST(ImportE2e, OpenpyxlReadsTheImportedTables) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  // Only the last extension is dropped for the sheet name, so the inner dot stays and the sheet is
  // called orders.2026.
  const std::string csv = dir.write("orders.2026.csv", "Item;Qty;Price\nPen;3;1.5\nInk;1;4\n");
  // The two records have different keys on purpose: the table takes the union of them, in sorted
  // order (age, name, town), and a key missing from a record leaves an empty cell.
  const std::string json = dir.write("people.json", R"([{"name": "Ann", "age": 34}, {"name": "Bob", "town": "Oslo"}])");
  const Outcome r = run_cmds({R"(data.fromTextCsv={"path": ")" + csv + R"(", "delimiter": ";"})",
                              R"(data.getData={"path": ")" + json + R"("})", "data.queriesConnections"},
                             dir.path("book.xlsx"));
  ASSERT_EQ(r.code, 0) << r.err;
  // Rows counts the header here (1 + 2 lines = 3), while the connection list checked next counts
  // data rows only: 2 for the range A1:C3.
  EXPECT_NE(r.out.find(R"({"cols":3,"rows":3,"sheet":"orders.2026"})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("name":"Table2","range":"A1:C3","rows":2,"sheet":"people")"), std::string::npos) << r.out;

  // The loop starts at the second worksheet because Sheet1 is the empty sheet the new workbook
  // began with.
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                       "print(wb.sheetnames)\n"
                                       "for ws in wb.worksheets[1:]:\n"
                                       "    for t in ws.tables.values():\n"
                                       "        print(ws.title, t.name, t.ref, [c.name for c in t.tableColumns])\n"
                                       "    print([[c.value for c in row] for row in ws.iter_rows()])\n");
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + dir.path("book.xlsx") + " 2>&1"),
            "['Sheet1', 'orders.2026', 'people']\n"
            "orders.2026 Table1 A1:C3 ['Item', 'Qty', 'Price']\n"
            "[['Item', 'Qty', 'Price'], ['Pen', 3, 1.5], ['Ink', 1, 4]]\n"
            "people Table2 A1:C3 ['age', 'name', 'town']\n"
            "[['age', 'name', 'town'], [34, 'Ann', None], [None, 'Bob', 'Oslo']]\n");
}

TEST(ImportE2e, FilesThatCannotBeImportedFailTheRun) {
  TempDir dir;
  const std::string fifo = dir.path("feed.csv");
  // Opening a FIFO for reading normally blocks until something writes to it, and nothing here
  // does, so the path has to be refused by its kind or the run would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = dir.write("empty.csv", "");
  // In the last case the text [{"a": 1}, is 10 characters long and stops where another element
  // must follow, hence column 10.
  const struct {
    std::string cmd;
    std::string error;
  } cases[] = {
      {R"(data.fromTextCsv={"path": ")" + fifo + R"("})", fifo + ": only regular files can be opened"},
      {R"(data.getData={"path": ")" + empty + R"("})", "The file is empty."},
      {R"(data.getData={"text": "[{\"a\": 1},"})",
       "invalid parameters for `data.getData`: EOF while parsing a value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const Outcome r = run_cmds({c.cmd}, dir.path("never.xlsx"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace import_e2e_test
}  // namespace quarn_cli::testing
